// Reader of trace-header dumps: the header part is scanned here up to the first
// data line, for the column names; the data part goes to pandas as it stands.
//
// pandas is handed the file positioned at the first data line rather than the
// file name and a count of lines to skip: its own count of skipped lines goes
// astray on a header line with an odd double quote (the quote runs on into the
// data) and on blank lines ended by a lone CR, and rows would silently go missing.
//
// The scan holds a header line only until its first words are known, and at
// most kit::MAX_LINE bytes of it: a line that runs on past that is refused
// before much of it is read. A pipe, a device or a file that is plainly not
// text never gets here: the door (kit::TextFile) refuses it. The part pandas
// reads passes the door's look at every line before pandas holds any.
#include <climits>
#include <cmath>

#include "kit/kit.hpp"
#include "kit/paths.hpp"

#include "core/tabdump/tabdump.hpp"

namespace py = pybind11;

namespace {

const char *const MODULE_DOC =
    "Read the text file from SeisSpace tool Zeb Header Dump.\n"
    "ZEB_HDR_DUMP $Revision: 20070726.0 $\n"
    "Select header list mode: List";

const char *const READ_DOC =
    "Read SeisSpace custom header dump file.\n"
    "\n"
    ":param filename: the input file name\n"
    ":type filename: str\n"
    ":param skip_lines: number of lines to skip; lines numbered up to it are not examined\n"
    ":type skip_lines: int\n"
    ":return: a Pandas dataframe, one column per column header line\n"
    ":rtype: dataframe";

constexpr Py_ssize_t CHUNK = 1 << 16;

// How many leading lines `skip_lines` passes over: those numbered <= it.
long long skip_count(py::handle skip_lines) {
    if (PyFloat_Check(skip_lines.ptr())) {
        const double v = PyFloat_AS_DOUBLE(skip_lines.ptr());
        if (std::isnan(v) || v < 0) return 0;
        return v >= 9.0e18 ? LLONG_MAX : static_cast<long long>(std::floor(v));
    }
    // any whole number counts: one beyond 64 bits passes over every line, or none
    return kit::Int<long long>::held(skip_lines, kit::Whole::INDEX);
}

py::str utf8(const std::string &s) { return py::str(s.data(), s.size()); }

// Feeds the open file to the scanner until the outcome is known.
void scan(py::handle f, tabdump::Scanner &scanner) {
    for (;;) {
        py::bytes chunk = f.attr("read")(CHUNK);
        char *data = nullptr;
        Py_ssize_t n = 0;
        if (PyBytes_AsStringAndSize(chunk.ptr(), &data, &n) != 0) throw py::error_already_set();
        if (n == 0) {
            scanner.finish();
            return;
        }
        if (scanner.feed(data, static_cast<std::size_t>(n))) return;
    }
}

py::object read_tabdump(const kit::Mod &M, kit::TextFile file, py::object skip_lines) {
    py::object filename = file.name();
    kit::print_items(py::str("--Reading--"), filename);
    // the scanner bounds the header lines, the door those pandas reads
    tabdump::Scanner scanner(skip_count(skip_lines), kit::MAX_LINE);
    py::object f = file.open("rb");
    py::object df = kit::with_file(f, [&](py::object f) -> py::object {
        scan(f, scanner);
        if (scanner.state() == tabdump::State::LONG_LINE)
            kit::raise_obj(PyExc_ValueError,
                           kit::format("{} is not a header dump: line {} runs past {} bytes before its first "
                                       "words end",
                                       filename, scanner.line_number(), kit::MAX_LINE));
        if (scanner.state() == tabdump::State::SHORT_COLUMN)
            kit::raise_obj(PyExc_ValueError,
                           kit::format("{}: column header line {} has fewer than three words: {!r}",
                                       filename, scanner.line_number(), utf8(scanner.line_text())));
        if (scanner.state() != tabdump::State::FOUND)
            kit::raise_obj(PyExc_ValueError, kit::format("No data line found in {}", filename));

        py::list names;
        for (const std::string &n : scanner.names()) names.append(utf8(n));
        if (names.empty()) kit::log(M, "critical", py::str("Header lines may contain bad characters"));
        kit::print_items(py::str("Number of columns:"), py::len(names));
        kit::print_items(py::str("Column names:"), names);
        kit::print_items(py::str("Line number of the first data line:"), scanner.line_number());
        // printed from its decimal text: Python's int() caps the digits it converts
        kit::print_items(py::str("First number at the first data line:"), py::str(scanner.first_number()));

        file.check_rest(f, scanner.data_offset(), scanner.line_number());
        f.attr("seek")(scanner.data_offset());
        // No names: pandas numbers the columns (an empty list would move fields into the index).
        py::object col_names = names.empty() ? py::object(py::none()) : py::object(names);
        return kit::naming_file(filename, [&] {
            return M["pd"].attr("read_csv")(f, py::arg("sep") = "\\s+", py::arg("header") = py::none(),
                                            py::arg("skipinitialspace") = true, py::arg("names") = col_names);
        });
    });
    kit::print_items(py::str("Pandas data frame shape:"), df.attr("shape"));
    return df;
}

}  // namespace

KIT_MODULE(gathertab, m) {
    m.attr("__doc__") = MODULE_DOC;
    kit::bind(m, {{"pandas", nullptr, "pd"}, {"tavra.utils.logger", "logger"}});
    kit::def(m, "read_tabdump", read_tabdump, py::arg("filename"), py::arg("skip_lines") = -1, READ_DOC);
    kit::def_main(
        m, [](const kit::Mod &M) { M["read_tabdump"](py::str("header_dump.txt")); },
        "Stand-alone test run: reads header_dump.txt of the current folder.");
}
