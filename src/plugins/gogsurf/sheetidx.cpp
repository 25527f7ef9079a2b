// The grid of a grid surface in line numbers, as a table of two rows.
#include "kit/kit.hpp"

namespace py = pybind11;

namespace {

// Puts the caption word first, then the four values found under the key prefix: "IL" reads
// IL_FRST, IL_LAST, IL_NCRT and IL_AMNT. A key absent from the dictionary raises, so no partly
// filled row comes back.
py::list axis_row(py::handle dict_sidx, const char *word, const std::string &key) {
    py::list row;
    row.append(word);
    // This order has to match the column names First, Last, Increment, Amount, since values are
    // placed by position alone.
    for (const char *part : {"_FRST", "_LAST", "_NCRT", "_AMNT"}) row.append(dict_sidx[py::str(key + part)]);
    return row;
}

}  // namespace

KIT_MODULE(sheetidx, m) {
    kit::bind(m, {{"tavra.config.base", "_"}, {"tavra.widgets.list2table", "list2table"}});
    kit::def(
        m, "dict_sidx_table",
        [](const kit::Mod &M, py::object dict_sidx) {
            py::list column_names;
            for (const char *c : {"Axis", "First", "Last", "Increment", "Amount"}) column_names.append(c);
            py::list listData;
            listData.append(axis_row(dict_sidx, "iline", "IL"));
            listData.append(axis_row(dict_sidx, "xline", "XL"));
            // Looked up on each call, while the column names stay untranslated.
            py::object table_name = M["_"]("Grid physical index");
            return M["list2table"](listData, column_names, py::arg("table_name") = table_name);
        },
        py::arg("dict_sidx"), py::pos_only(),
        "Return the host's table of a grid surface's grid: first, last, increment and amount of its inlines and "
        "crosslines.\n\n"
        "dict_sidx: the grid in line numbers (IL_FRST ... XL_AMNT).");
}
