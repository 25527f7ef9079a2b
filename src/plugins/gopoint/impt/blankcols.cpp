// Reader of space-delimited text tables: a first line whose first item is no
// number is the header row; otherwise the columns take the host's default
// property names.
#include "kit/kit.hpp"
#include "kit/paths.hpp"

namespace py = pybind11;

namespace {

const char *const READ_DOC =
    "Read space-delimited text file.\n"
    "The first line must not be blank.\n"
    "It detects if has header or not, and act accordingly.\n"
    "\n"
    ":param filename: the input file name\n"
    ":type filename: str\n"
    ":return: a Pandas dataframe\n"
    ":rtype: dataframe";

// float(item) succeeds; only its ValueError means "not a number".
bool is_number(py::handle item) {
    try {
        kit::to_float(item);
        return true;
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_ValueError)) throw;
        return false;
    }
}

// The table of the open file `f`, its first line read here to tell a header.
py::object read_table(const kit::Mod &M, py::object filename, py::object f) {
    py::str first_line = kit::read_line(f, filename, 1);
    py::list columns = first_line.attr("strip")().attr("split")();
    // a blank first line is an IndexError, as documented
    if (columns.empty()) kit::raise_obj(PyExc_IndexError, kit::format("{}: the first line holds no item", filename));
    py::object first_item = columns[0];
    f.attr("seek")(0);

    py::dict kw;
    kw["sep"] = "\\s+";
    if (!is_number(first_item)) {
        kit::print_items(py::str("The first item is not number, so has header."));
    } else {
        kit::print_items(py::str("The first item is number, so no header."));
        py::object defaults = M["DEFAULT_PROPERTY_NAMES"];
        const size_t n = py::len(columns), most = py::len(defaults);
        if (n > most)
            kit::raise_obj(PyExc_OSError, kit::format("{}: {}", filename,
                                                      py::str("Has %i columns. Handle max %i columns")
                                                          .attr("__mod__")(py::make_tuple(n, most))));
        kw["header"] = py::none();
        kw["names"] = defaults[py::slice(0, static_cast<py::ssize_t>(n), 1)];
    }
    kw["skipinitialspace"] = true;
    py::object df = kit::naming_file(filename, [&] { return M["pd"].attr("read_csv")(f, **kw); });
    kit::print_items(py::str("Pandas data frame columns:"), df.attr("columns"));
    kit::print_items(py::str("Pandas data frame shape:"), df.attr("shape"));
    return df;
}

py::object read_sdt(const kit::Mod &M, kit::ParsedText file) {
    py::object filename = file.name();
    kit::print_items(py::str("--Reading--"), filename);
    // the door looks at every line, the first read here and the rest by
    // pandas, which reads the file the door opened
    py::object f = file.open("r");
    return kit::with_file(f, [&](py::object f) { return read_table(M, filename, f); });
}

}  // namespace

KIT_MODULE(blankcols, m) {
    m.attr("__doc__") = "Read space delimited text file";
    kit::bind(m, {{"pandas", nullptr, "pd"}, {"tavra.utils.envars", "DEFAULT_PROPERTY_NAMES"}});
    kit::def(m, "read_sdt", read_sdt, py::arg("filename"), READ_DOC);
    kit::def_main(
        m, [](const kit::Mod &M) { M["read_sdt"](py::str("space_delimited.txt")); },
        "Stand-alone test run: reads space_delimited.txt of the current folder.");
}
