// New-survey page: the survey's name, the map X and Y of three corners and the
// lowest and highest inline and crossline numbers, emitted once per confirmation.
#include <climits>

#include "kit/kit.hpp"

namespace py = pybind11;

namespace {

struct Row {
    const char *attr;
    const char *caption;
    char kind;  // 's' text, 'f' float, 'i' integer
};

const Row ROWS[11] = {
    {"name", "Name", 's'},
    {"xOrigin", "X of origin", 'f'},
    {"yOrigin", "Y of origin", 'f'},
    {"xInlineEnd", "X of far end of first inline", 'f'},
    {"yInlineEnd", "Y of far end of first inline", 'f'},
    {"xCrosslineEnd", "X of far end of first crossline", 'f'},
    {"yCrosslineEnd", "Y of far end of first crossline", 'f'},
    {"ilMin", "Minimum inline number", 'i'},
    {"ilMax", "Maximum inline number", 'i'},
    {"xlMin", "Minimum crossline number", 'i'},
    {"xlMax", "Maximum crossline number", 'i'},
};

// sig_start carries line numbers as Qt ints: a wider number would arrive wrapped
// (3000000000 as -1294967296), so it is refused like any other bad field.
py::object line_number(const Row &row, py::handle text) {
    py::object n = kit::builtins().attr("int")(text, 10);
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(n.ptr(), &overflow);
    if (overflow == 0 && v == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (overflow != 0 || v < INT_MIN || v > INT_MAX)
        kit::raise(PyExc_ValueError, std::string(row.caption) + ": " + py::str(n).cast<std::string>() +
                                         " is out of range (" + std::to_string(INT_MIN) + " to " +
                                         std::to_string(INT_MAX) + ")");
    return n;
}

}  // namespace

KIT_MODULE(ofpair, m) {
    m.attr("__doc__") = "GUI, from two coordinate systems: XY and IL/XL";
    m.attr("Signal") = py::module_::import("qtpy.QtCore").attr("Signal");
    m.attr("_") = py::module_::import("tavra.config.base").attr("_");
    m.attr("EasyDialog") = py::module_::import("tavra.widgets.tavradialog").attr("EasyDialog");
    py::module_ mod = m;

    py::object b = kit::builtins();
    py::object str_t = b.attr("str"), float_t = b.attr("float"), int_t = b.attr("int");
    kit::ClassBuilder cb(m, "Dialog", py::make_tuple(m.attr("EasyDialog")));
    cb.attr("NAME", m.attr("_")("New survey from two coordinate systems"));
    cb.attr("sig_start", m.attr("Signal")(str_t, float_t, float_t, float_t, float_t, float_t,
                                          float_t, int_t, int_t, int_t, int_t));

    cb.init(
        [mod](py::object self, py::object parent) {
            kit::modattr(mod, "EasyDialog").attr("__init__")(self, parent);
            self.attr("setup_page")();
        },
        py::arg("self"), py::arg("parent") = py::none());

    cb.method("setup_page", [mod](py::object self) {
        py::object tr = kit::modattr(mod, "_");
        for (int i = 0; i < 11; ++i) {
            py::object caption = tr(ROWS[i].caption);
            py::object row = i == 0 ? self.attr("create_lineedit")(caption)
                                    : self.attr("create_lineedit")(caption, py::arg("wrap") = false);
            self.attr(ROWS[i].attr) = row;
        }
        py::object layout = self.attr("layout");
        for (int i = 0; i < 11; ++i) layout.attr("addWidget")(self.attr(ROWS[i].attr));
        layout.attr("addWidget")(self.attr("create_action")());
    });

    cb.method("apply", [](py::object self) {
        py::list values;
        for (int i = 0; i < 11; ++i) {
            py::object text = self.attr(ROWS[i].attr).attr("edit").attr("text")();
            if (ROWS[i].kind == 'f')
                values.append(kit::to_float(text));
            else if (ROWS[i].kind == 'i')
                values.append(line_number(ROWS[i], text));
            else
                values.append(text);
        }
        self.attr("sig_start").attr("emit")(*values);
    });
    cb.build();

    kit::def_page_main(m);
}
