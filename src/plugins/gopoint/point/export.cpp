// ASCII export of chosen properties: one column per property, one line per
// vertex, written by NumPy's savetxt (Python's own % formatting).
#include "kit/paths.hpp"
#include "kit/replace.hpp"

#include "plugins/gopoint/point/parts.hpp"

namespace py = pybind11;

namespace point_parts {

namespace {

// savetxt into a new file beside fn, then put it in fn's place: a write that
// fails part-way (a format that does not fit a value, a full disk) leaves an
// existing file as it was and no partial file behind. The new file keeps fn's
// name at its end, so savetxt chooses the same compression (".gz").
void savetxt_replacing(const kit::Mod &M, const kit::OrFile<kit::Target> &fn, py::object table, py::dict kw) {
    py::object savetxt = M["np"].attr("savetxt");
    if (!fn.is_path()) {  // an open file: written as given
        savetxt(fn.name(), table, **kw);
        return;
    }
    kit::Replacing out(fn.name());
    out.write([&](py::object path) { savetxt(path, table, **kw); });
    out.commit();
}

}  // namespace

void add_export(kit::ClassBuilder &cb) {
    cb.method(
        "write_ascii",
        [](const kit::Mod &M, py::object self, kit::OrFile<kit::Target> fn, py::object props, py::object formats,
            py::object delim, py::object headers) {
            py::object np = M["np"];
            py::object prop = self.attr("prop");
            py::object key = self.attr("prop_array_key");
            py::ssize_t n = py::len(props);
            py::object table = prop[props[py::int_(0)]][key];
            for (py::ssize_t i = 1; i < n; ++i) {
                py::object column = prop[props[py::int_(i)]][key];
                table = np.attr("column_stack")(py::make_tuple(table, column));
            }
            py::object delimiter = M["DELIMITER2CHAR"][delim];
            py::ssize_t n_formats = py::len(formats);
            py::object fmt;
            if (n_formats == 1)
                fmt = formats * py::int_(n);
            else if (n_formats == n)
                fmt = formats;
            else
                kit::raise(PyExc_ValueError,
                           "Number of formats does not match number of properties");
            py::dict kw;
            kw["fmt"] = fmt;
            kw["delimiter"] = delimiter;
            kw["header"] = headers;
            savetxt_replacing(M, fn, table, kw);
            kit::log(M, "info", kit::format("Written file: {}", fn.name()));
        },
        py::arg("fn"), py::arg("props"), py::arg("formats"), py::arg("delim"),
        py::arg("headers"),
        "Write the named properties as the columns of a delimited text file, one line per "
        "vertex, with the header text behind '# ' (formats: one for all columns or one each).");
}

}  // namespace point_parts
