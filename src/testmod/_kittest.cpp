// Test-only module exercising the kit: classes with Python bases, signals,
// properties, static methods, picklable functions and Python semantics.
#include "kit/kit.hpp"

namespace py = pybind11;

KIT_MODULE(_kittest, m) {
    m.attr("__doc__") = "kit test module";
    m.attr("FACTOR") = 2;

    // make_class(bases, with_signal): a class built at run time on the given bases.
    py::module_ mod = m;
    m.def("make_class", [mod](py::tuple bases, bool with_signal) {
        kit::ClassBuilder cb(mod, "Made", bases);
        cb.doc("a made class");
        cb.attr("KIND", py::str("made"));
        if (with_signal)
            cb.attr("sig", py::module_::import("qtpy.QtCore").attr("Signal")(
                kit::builtins().attr("str"), kit::builtins().attr("int")));
        auto cls = cb.cls_ref();
        cb.init([cls](py::object self, py::args args, py::kwargs kw) {
            kit::super(*cls, self).attr("__init__")(*args, **kw);
            self.attr("value") = 1;
        });
        cb.method("twice", [mod](py::object self, py::object x) {
            // module attribute read when the operation runs
            return x * kit::modattr(mod, "FACTOR");
        }, py::arg("self"), py::arg("x") = 3);
        cb.staticmethod("half", [](double x) { return kit::divide(x, 2.0); });
        cb.property("doubled", py::cpp_function([](py::object self) {
            return py::object(self.attr("value")) * py::int_(2);
        }), py::cpp_function([](py::object self, py::object v) {
            self.attr("value") = kit::to_int(v);
        }));
        return cb.build(false);
    }, py::arg("bases") = py::tuple(), py::arg("with_signal") = false);

    kit::ClassBuilder plain(m, "Plain");
    plain.init([](py::object self) { self.attr("a") = 1; self.attr("b") = 2; });
    plain.build();

    kit::def_picklable(m, "square", py::cpp_function([](double x) { return x * x; }),
                       "square of a number");
    m.def("divide", &kit::divide);
    m.def("empty", [](py::dtype dt, std::vector<py::ssize_t> shape) { return kit::empty_array(dt, shape); });
    m.def("py_int", [](py::object o) { return kit::to_int(o); });
    m.def("py_float", [](py::object o) { return kit::to_float(o); });
    m.def("py_str", [](py::object o) { return kit::to_str(o); });
    m.def("say", [](py::args a) { kit::print(a); });
    m.def("say_items", [](std::string s, int i) { kit::print_items("--Reading--", s, i); });
    m.def("fail", [](std::string kind) {
        if (kind == "zero") kit::raise(PyExc_ZeroDivisionError, "division by zero");
        if (kind == "key") kit::raise_obj(PyExc_KeyError, py::str("IL_FRST"));
        kit::raise(PyExc_ValueError, kind);
    });
    m.def("sibling", [mod](int up, std::string rest) { return kit::import_relative(mod, up, rest); });
}
