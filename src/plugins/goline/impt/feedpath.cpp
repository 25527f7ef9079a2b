// Line loaders: a GOCAD PLine file through the host's PLine parser, and a line
// CSV table through pandas and the host's table-to-line maker. Both parsers
// would hold any line whole and wait on a pipe: the kit's door looks at the
// whole file first, and each parser reads the file the door opened.
#include "kit/kit.hpp"
#include "kit/paths.hpp"

namespace py = pybind11;

namespace {

// The file name without folder and last extension (os.path rules), for a
// name left as None; any other name, the empty text too, stays.
py::object object_name_of(const kit::Mod &M, py::object fufn, py::object object_name) {
    if (!object_name.is_none()) return object_name;
    py::object path = M["os"].attr("path");
    return path.attr("splitext")(path.attr("basename")(fufn))[py::int_(0)];
}

py::object load_gocad_pline(const kit::Mod &M, kit::ParsedText file, py::object object_name,
                            py::object /*columns*/) {
    py::object fufn = file.name();
    // the host's parser takes a name: the name of the file the door opened
    py::object result = file.read_by_name([&](py::str opened) { return M["read_gocad_pline"](opened); });
    std::vector<py::object> parsed = kit::unpack(result, 4);
    py::object prop_names = parsed[0], table = parsed[1], connect = parsed[2], segment = parsed[3];
    py::object xyz = table[py::make_tuple(py::slice(py::none(), py::none(), py::none()),
                                          py::slice(py::int_(0), py::int_(3), py::none()))];
    // An empty file, a file of another kind or a PLine without a vertex parses to
    // no rows; said here, before a line exists, rather than by NumPy's range of nothing.
    if (py::len(xyz) == 0) kit::raise_obj(PyExc_ValueError, kit::format("{} holds no line vertex", fufn));
    py::object name = object_name_of(M, fufn, object_name);
    py::object line = M["Line"](name, connect);
    line.attr("set_atom_style")();
    line.attr("set_line_style")();
    line.attr("set_vertexes")(xyz);
    line.attr("set_segment")(segment);
    line.attr("init_property")(prop_names, table);
    line.attr("set_xyz_range")();
    return line;
}

py::object load_line_csv(const kit::Mod &M, kit::ParsedText file, py::object object_name) {
    py::object fufn = file.name();
    py::object table = kit::with_file(file.open("rb"), [&](py::object f) {
        return kit::naming_file(fufn, [&] { return M["pd"].attr("read_csv")(f, py::arg("skipinitialspace") = true); });
    });
    py::object name = object_name_of(M, fufn, object_name);
    // the maker's refusal of the table is one of the file
    return kit::naming_file(fufn, [&] { return M["init_dob_from_dframe"](name, table); });
}

}  // namespace

KIT_MODULE(feedpath, m) {
    m.attr("__doc__") = "Line loaders: GOCAD PLine files and line CSV tables.";
    kit::bind(m, {{"os"},
                  {"pandas", nullptr, "pd"},
                  {".read_gocad_pline", "read_gocad_pline"},
                  {"..line", "Line"},
                  {"..new.new", "init_dob_from_dframe"}});
    kit::def(m, "load_gocad_pline", load_gocad_pline, py::arg("fufn"), py::arg("object_name") = py::none(),
             py::arg("columns") = py::none(),
             "Return a new Line read from a GOCAD PLine file: its vertices, connection, segments and one property "
             "per column of the vertex table (X, Y and Z included).\n\n"
             "fufn: the PLine file.\n"
             "object_name: the new line's name; None takes the file's name without its last extension.\n"
             "columns: the page's column map (\"3,X;4,Y;5,Z\"), accepted and not used.");
    kit::def(m, "load_line_csv", load_line_csv, py::arg("fufn"), py::arg("object_name") = py::none(),
             "Return a new Line read from a CSV table with a header row (X, Y, Z and an optional Connect column), "
             "made by the host's table-to-line maker.\n\n"
             "fufn: the CSV file.\n"
             "object_name: the new line's name.");
}
