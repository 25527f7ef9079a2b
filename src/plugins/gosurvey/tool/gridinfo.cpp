// Survey geometry viewer: the binning of the current survey, read-only.
#include "kit/page.hpp"

namespace py = pybind11;

namespace {

struct Row {
    const char *label;
    const char *key;
    bool is_float;  // float: rounded to two decimals; otherwise a whole number
};

const Row ROWS[18] = {
    {"X of origin", "x_origin", true},
    {"Y of origin", "y_origin", true},
    {"Azimuth of inlines", "azimuth_iline", true},
    {"Minimum inline number", "ilno_min", false},
    {"Maximum inline number", "ilno_max", false},
    {"Number of inlines", "il_amnt", false},
    {"Distance between inlines", "il_dist", true},
    {"Azimuth of crosslines", "azimuth_xline", true},
    {"Minimum crossline number", "xlno_min", false},
    {"Maximum crossline number", "xlno_max", false},
    {"Number of crosslines", "xl_amnt", false},
    {"Distance between crosslines", "xl_dist", true},
    {"X of the first inline end", "x_filend", true},
    {"Y of the first inline end", "y_filend", true},
    {"X of the first crossline end", "x_fxlend", true},
    {"Y of the first crossline end", "y_fxlend", true},
    {"X of the last inline end", "x_lilend", true},
    {"Y of the last inline end", "y_lilend", true},
};

// str(round(float(v), 2)) or str(int(v)), as the interpreter writes them.
py::str shown(py::handle value, bool is_float) {
    if (is_float) return kit::to_str(kit::builtins().attr("round")(kit::to_float(value), 2));
    return kit::to_str(kit::to_int(value));
}

// The binning, one read-only row a value.
void setup_page(const kit::Mod &M, py::object self) {
    py::object tr = M["_"];
    py::object QLabel = M["QLabel"], QLineEdit = M["QLineEdit"];
    self.attr("setWindowTitle")(tr("Survey geometry"));
    py::object group = M["QGroupBox"](tr("Binning parameters"));
    py::object form = M["QFormLayout"]();
    py::object binning = self.attr("survey").attr("binning");
    for (const Row &row : ROWS) {
        py::object label = QLabel(tr(row.label));
        py::object field = QLineEdit(shown(binning[row.key], row.is_float));
        field.attr("setReadOnly")(true);
        form.attr("addRow")(label, field);
    }
    group.attr("setLayout")(form);
    py::object box = M["QVBoxLayout"]();
    box.attr("addWidget")(group);
    self.attr("setLayout")(box);
}

// The stand-alone start.
void run_alone(const kit::Mod &M) {
    py::object QApplication = py::module_::import("qtpy.QtWidgets").attr("QApplication");
    py::object QTimer = py::module_::import("qtpy.QtCore").attr("QTimer");
    py::object app = QApplication(py::list());
    // Opened from inside the running loop: without a survey the viewer's
    // modal message box then runs within the application, and quitting the
    // application also ends it.
    py::list keep;
    QTimer.attr("singleShot")(0, py::cpp_function([M, keep]() mutable {
        py::object viewer = M["Gridinfo"]();
        viewer.attr("show")();
        keep.append(viewer);
    }));
    kit::exec_app(app);
}

}  // namespace

KIT_MODULE(gridinfo, m) {
    kit::PageSpec spec(nullptr);
    spec.cls = "Gridinfo";
    spec.base = "QDialog";
    spec.widgets = {"QDialog", "QLabel", "QGroupBox", "QLineEdit", "QFormLayout", "QVBoxLayout", "QMessageBox"};
    spec.main = false;
    kit::Page page(m, spec);

    page.init(
        [](const kit::Mod &M, py::object self, py::object parent) {
            M["QDialog"].attr("__init__")(self, parent);
            self.attr("parent") = parent;
            // No parent (the stand-alone start) or a parent without a survey is
            // the same as no survey loaded.
            self.attr("survey") = kit::builtins().attr("getattr")(parent, "survey", py::none());
            if (py::hasattr(self.attr("survey"), "binning")) {
                self.attr("setup_page")();
                return;
            }
            py::object tr = M["_"];
            M["QMessageBox"].attr("critical")(self, tr("Error"), tr("None survey geometry has been loaded yet."));
        },
        py::arg("parent") = py::none(),
        "Make the survey geometry viewer of the parent's survey; without a survey loaded it says so in a message "
        "box and shows nothing else.\n\n"
        "parent: the host's window whose survey is shown, or None (no survey).");

    page.method("setup_page", setup_page,
                "Lay out the survey's binning, read-only: origin, steps, azimuths, handedness and the ends of the "
                "first inline and crossline.");
    page.build();

    kit::def(m, "main", run_alone,
             "Show the viewer on its own, without a survey, in a new Qt application and its event loop.");
}
