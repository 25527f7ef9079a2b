// Information tables of a cube: its grid, corners, survey corners and qmx
// parameters, each handed to the host's table factory.
#include "kit/kit.hpp"

namespace py = pybind11;

namespace {

// Lets cells of different Python types stand in one row: each item arrives as a py::object, and
// append adds a reference to it, not a copy of the value.
py::list row(std::initializer_list<py::object> items) {
    py::list r;
    for (auto &i : items) r.append(i);
    return r;
}

py::list texts(std::initializer_list<const char *> items) {
    py::list r;
    for (auto i : items) r.append(py::str(i));
    return r;
}

// The title goes through the host's _ at each call, not at module load. Rows and columns are
// passed by position, the name by keyword.
py::object show(const kit::Mod &M, py::list rows, py::list columns, const char *title) {
    py::object name = M["_"](title);
    return M["list2table"](rows, columns, py::arg("table_name") = name);
}

// One table row: the label fills the first column and the keys, in order, the ones after it, so a
// row needs one key fewer than the table has columns; nothing here checks that.
struct RowSpec {
    const char *label;
    std::vector<const char *> keys;
};

// A maker whose rows are a label and the dictionary's values as stored.
void copy_table(py::module_ &m, const char *name, const char *arg, const char *title,
                std::initializer_list<const char *> columns, std::vector<RowSpec> spec, const char *doc) {
    // Built once, when the module loads, and then shared by every call of the maker.
    py::list cols = texts(columns);
    // The lambda outlives this call, so it holds its own copies of cols and spec. The labels, keys
    // and title are still bare pointers: pass string literals, which last as long as the program.
    kit::def(
        m, name,
        [cols, spec, title](const kit::Mod &M, py::object d) {
            py::list rows;
            for (auto &r : spec) {
                py::list row;
                row.append(py::str(r.label));
                // Values are looked up when the table is asked for; a key the dictionary lacks
                // raises here, before the host's factory is called.
                for (auto k : r.keys) row.append(d[py::str(k)]);
                rows.append(row);
            }
            // A fresh copy of the headings for each table, so that a change made to one table's
            // list cannot reach the next.
            return show(M, rows, py::list(cols.attr("copy")()), title);
        },
        py::arg(arg), py::pos_only(), doc);
}

}  // namespace

KIT_MODULE(cubesheet, m) {
    m.attr("__doc__") = "Information tables of a cube's grid dictionaries.";
    // The makers reach these through M by name; a new M["..."] in one of them needs its entry
    // here.
    kit::bind(m, {{"math", "sqrt"}, {"tavra.config.base", "_"}, {"tavra.widgets.list2table", "list2table"}});

    copy_table(m, "dict_vidx_table", "dict_vidx", "Cube physical index",
               {"Axis", "First", "Last", "Increment", "Amount"},
               {{"iline", {"IL_FRST", "IL_LAST", "IL_NCRT", "IL_AMNT"}},
                {"xline", {"XL_FRST", "XL_LAST", "XL_NCRT", "XL_AMNT"}},
                {"depth", {"DP_FRST", "DP_LAST", "DP_NCRT", "DP_AMNT"}}},
               "Return the host's table of a cube's grid in line numbers: first, last, increment and amount of the "
               "inlines, crosslines and samples.\n\n"
               "dict_vidx: the grid (IL_FRST ... DP_AMNT).");

    kit::def(
        m, "dict_vxyz_table",
        [](const kit::Mod &M, py::object d) {
            // Converting to py::object does the lookup at once, so a missing key raises at this
            // point and the caller holds a plain value.
            auto v = [&](const char *k) { return py::object(d[py::str(k)]); };
            py::object sqrt = M["sqrt"];
            // horizontal length from the origin; Python arithmetic keeps the values' types
            auto length = [&](py::object x, py::object y) {
                py::object dx = x - v("AXIS_ORX"), dy = y - v("AXIS_ORY");
                return sqrt(dx * dx + dy * dy);
            };
            py::object il_len = length(v("AXIS_ILX"), v("AXIS_ILY"));
            py::object xl_len = length(v("AXIS_XLX"), v("AXIS_XLY"));
            // A difference of Z alone, with its sign kept: from 0 to 3000 it is 3000, and it is
            // negative where AXIS_DPZ is the smaller.
            py::object dp_len = v("AXIS_DPZ") - v("AXIS_ORZ");
            // The corner opposite the origin, as the sum of both axis ends less the origin. With
            // origin (100, 200), inline end (400, 200) and crossline end (100, 600) it is (400,
            // 600), and its length is sqrt(300² + 400²) = 500.
            py::object dgx = v("AXIS_ILX") + v("AXIS_XLX") - v("AXIS_ORX");
            py::object dgy = v("AXIS_ILY") + v("AXIS_XLY") - v("AXIS_ORY");
            py::object dg_len = length(dgx, dgy);
            py::list rows;
            rows.append(row({py::str("origin"), v("AXIS_ORX"), v("AXIS_ORY"), v("AXIS_ORZ"), py::float_(0.0)}));
            rows.append(row({py::str("iline"), v("AXIS_ILX"), v("AXIS_ILY"), v("AXIS_ILZ"), il_len}));
            rows.append(row({py::str("xline"), v("AXIS_XLX"), v("AXIS_XLY"), v("AXIS_XLZ"), xl_len}));
            // The diagonal has no stored Z, so it shows the origin's.
            rows.append(row({py::str("diagonal"), dgx, dgy, v("AXIS_ORZ"), dg_len}));
            rows.append(row({py::str("depth"), v("AXIS_DPX"), v("AXIS_DPY"), v("AXIS_DPZ"), dp_len}));
            return show(M, rows, texts({"Axis", "X", "Y", "Z", "Length"}), "Cube corner coordinate");
        },
        py::arg("dict_vxyz"), py::pos_only(),
        "Return the host's table of a cube's corners: X, Y, Z and length of the origin, the inline, crossline, "
        "diagonal and depth axes.\n\n"
        "dict_vxyz: the corner coordinates (AXIS_ORX ... AXIS_DPZ).");

    copy_table(m, "dict_sgmt_table", "dict_sgmt", "Survey geometry", {"Corner", "ILNO", "XLNO", "X", "Y"},
               {{"Point A", {"P1_ILNO", "P1_XLNO", "P1_CRSX", "P1_CRSY"}},
                {"Point B", {"P2_ILNO", "P2_XLNO", "P2_CRSX", "P2_CRSY"}},
                {"Point C", {"P3_ILNO", "P3_XLNO", "P3_CRSX", "P3_CRSY"}}},
               "Return the host's table of the three survey corners: line numbers and map X and Y of each.\n\n"
               "dict_sgmt: the corners (P1_ILNO ... P3_CRSY).");

    kit::def(
        m, "dict_parm_table",
        [](const kit::Mod &M, py::object d) {
            auto v = [&](const char *k) { return py::object(d[py::str(k)]); };
            py::list rows;
            rows.append(row({py::str("PANEL"), py::str("iline"), v("PANEL_INC"), v("PANEL_UNIT"), v("PNDX"),
                             v("PNDY")}));
            rows.append(row({py::str("TRACE"), py::str("xline"), v("TRACE_INC"), v("TRACE_UNIT"), v("TRDX"),
                             v("TRDY")}));
            // A step in depth moves nothing on the map, so both displacements are a fixed 0 and no
            // key is read for them.
            rows.append(row({py::str("SAMPLE"), py::str("depth"), v("SAMPLE_INC"), v("SAMPLE_UNIT"), py::int_(0),
                             py::int_(0)}));
            return show(M, rows, texts({"Name", "Axis", "Step", "Unit", "DeltaX", "DeltaY"}),
                        "QMX binary cube parameters");
        },
        py::arg("dict_parm"), py::pos_only(),
        "Return the host's table of a cube's qmx parameters: step, unit and map displacement of the panels, "
        "traces and samples.\n\n"
        "dict_parm: the parameters under the parm file's keys.");
}
