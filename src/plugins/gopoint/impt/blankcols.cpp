// Reader of space-delimited text tables: a first line whose first item is no
// number is the header row; otherwise the columns take the host's default
// property names.
#include "kit/kit.hpp"
#include "kit/texthead.hpp"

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

py::object read_sdt(const kit::Mod &M, py::object filename) {
    kit::print_items(py::str("--Reading--"), filename);
    // the door looks at the first line too: it is read whole here; the data
    // lines, of any length, are pandas'
    py::object first_line = kit::with_file(kit::open_text(filename, "r", kit::Lines::first),
                                           [&](py::object f) { return py::object(f.attr("readline")()); });
    py::list columns = first_line.attr("strip")().attr("split")();
    py::object first_item = columns[0];  // IndexError on a blank first line, as documented

    py::object read_csv = M["pd"].attr("read_csv");
    py::object df;
    if (!is_number(first_item)) {
        kit::print_items(py::str("The first item is not number, so has header."));
        df = read_csv(filename, py::arg("sep") = "\\s+", py::arg("skipinitialspace") = true);
    } else {
        kit::print_items(py::str("The first item is number, so no header."));
        py::object defaults = M["DEFAULT_PROPERTY_NAMES"];
        const size_t n = py::len(columns), most = py::len(defaults);
        if (n > most)
            kit::raise_obj(PyExc_OSError, py::str("Has %i columns. Handle max %i columns")
                                              .attr("__mod__")(py::make_tuple(n, most)));
        py::object names = defaults[py::slice(0, static_cast<py::ssize_t>(n), 1)];
        df = read_csv(filename, py::arg("sep") = "\\s+", py::arg("header") = py::none(),
                      py::arg("skipinitialspace") = true, py::arg("names") = names);
    }
    kit::print_items(py::str("Pandas data frame columns:"), df.attr("columns"));
    kit::print_items(py::str("Pandas data frame shape:"), df.attr("shape"));
    return df;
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
