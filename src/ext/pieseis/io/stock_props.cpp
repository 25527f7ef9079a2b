// Stock property definitions: the standard trace header words and axis
// properties, by label.
#include "kit/kit.hpp"

#include "core/javaseis/dataset.hpp"

namespace py = pybind11;

// Builds a Python class at import, then calls it for each row of the C++ stock table to fill a
// dict keyed by label. The stock entries are thus ordinary instances, made by the same constructor
// that Python callers use.
KIT_MODULE(stock_props, m) {
    m.attr("__doc__") = "Stock property definitions of trace headers and axes, by label.";

    kit::ClassBuilder cb(m, "PropertyDefinition");
    cb.doc("A trace property: label, description, format (INTEGER, FLOAT, DOUBLE, LONG, ...) and element count.");
    cb.init(
        [](py::object self, py::str label, py::str description, py::str format, kit::Count<int32_t> count) {
            self.attr("label") = label;
            self.attr("description") = description;
            self.attr("format") = format;
            self.attr("count") = py::int_(count.get());
        },
        py::arg("label"), py::arg("description"), py::arg("format"), py::arg("count") = 1,
        "Make a property definition.\n\n"
        "label: the property's label (\"ILINE_NO\" ...).\n"
        "description: what it holds, in words.\n"
        "format: its element format: \"INTEGER\", \"FLOAT\", \"DOUBLE\", \"LONG\" ...\n"
        "count: the number of elements, at least 1.");
    cb.method("__repr__", [](py::object self) {
        // The attributes are read at call time and shown by repr, so texts are quoted and a count
        // of 1 prints as a bare 1.
        return kit::format("PropertyDefinition({!r}, {!r}, {!r}, {!r})", self.attr("label"),
                           self.attr("description"), self.attr("format"), self.attr("count"));
    },
            "Return \"PropertyDefinition(label, description, format, count)\".");
    // The class has to be built before the loop below, which calls it.
    py::object cls = cb.build();

    py::dict table;
    // If two rows shared a label, the later one would replace the earlier in the dict.
    for (const auto &h : js::stock_table())
        table[py::str(h.label)] = cls(h.label, h.description, h.format, h.count);
    m.attr("stock_props") = table;
}
