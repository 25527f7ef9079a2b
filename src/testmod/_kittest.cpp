// Test-only module exercising the kit: classes with Python bases, signals,
// properties, static methods, picklable functions and Python semantics.
#include "kit/exact.hpp"
#include "kit/page.hpp"
#include "kit/paths.hpp"
#include "kit/pick.hpp"

namespace py = pybind11;

KIT_MODULE(_kittest, m) {
    m.attr("__doc__") = "kit test module";
    m.attr("FACTOR") = 2;

    // make_class(bases, with_signal): a class built at run time on the given bases.
    kit::def(m, "make_class", [](const kit::Mod &M, py::tuple bases, bool with_signal) {
        kit::ClassBuilder cb(M.module(), "Made", bases);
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
        // the module attribute is read when the operation runs
        cb.method("twice", [](const kit::Mod &M, py::object self, py::object x) { return x * M["FACTOR"]; },
                  py::arg("x") = 3, "x times the module's FACTOR");
        cb.staticmethod("half", [](double x) { return kit::divide(x, 2.0); }, py::arg("x"));
        cb.property("doubled", py::cpp_function([](py::object self) {
            return py::object(self.attr("value")) * py::int_(2);
        }), py::cpp_function([](py::object self, py::object v) {
            self.attr("value") = kit::to_int(v);
        }));
        return cb.build(false);
    }, py::arg("bases") = py::tuple(), py::arg("with_signal") = false);

    kit::ClassBuilder plain(m, "Plain");
    plain.init([](py::object self) { self.attr("a") = 1; self.attr("b") = 2; });
    // names past the short-string buffer live on the heap while the method is made
    for (const char *name : {"export_parms_manager", "a_method_named_well_past_sixteen_chars"})
        plain.method(name, [](py::object) { return 1; });
    plain.build();

    kit::def_picklable(m, "square", [](double x) { return x * x; }, py::arg("x"), "square of a number");
    // run_pool(calls, n_jobs): square over calls in the kit's pool, through the
    // module's Parallel and delayed (bound here only when a test binds them)
    kit::def(
        m, "run_pool",
        [](const kit::Mod &M, py::list calls, kit::Int<> n_jobs) {
            return kit::run_pool(M, "square", calls, py::int_(n_jobs.get()));
        },
        py::arg("calls"), py::arg("n_jobs"));
    kit::def(m, "divide", &kit::divide, py::arg("a"), py::arg("b"));
    kit::def(
        m, "empty", [](py::dtype dt, std::vector<py::ssize_t> shape) { return kit::empty_array(dt, shape); },
        py::arg("dtype"), py::arg("shape"));
    kit::def(m, "py_int", [](py::object o) { return kit::to_int(o); }, py::arg("o"));
    kit::def(m, "py_float", [](py::object o) { return kit::to_float(o); }, py::arg("o"));
    kit::def(m, "py_str", [](py::object o) { return kit::to_str(o); }, py::arg("o"));
    // typed(count, word, index, text): the kit's parameter types as a binding
    // receives them; returns what each became (the text file's first line)
    kit::def(
        m, "typed",
        [](kit::Count<> count, kit::Int<int16_t> word, kit::Int<> index, kit::Optional<kit::TextFile> text) {
            py::object line = py::none();
            if (text) line = kit::with_file(text->open("r"), [](py::object f) { return f.attr("readline")(); });
            return py::make_tuple(count.get(), word.get(), index.get(), line);
        },
        py::arg("count"), py::arg("word"), py::arg("index") = 0, py::arg("text") = py::none());
    // whole(o, how): the one conversion to a C++ integer; how is "int", "index",
    // "exact", "int32", "count", "grid" (a grid's whole number), "amount" (a grid's
    // count) or "held" (kept within
    // 64 bits); "finite" takes a finite real instead, "nearest" the nearest
    // whole number of one
    kit::def(
        m, "whole", [](py::object o, std::string how) -> py::object {
        if (how == "finite") return py::float_(kit::finite_of(o, "the value"));
        if (how == "nearest") return kit::nearest_whole(o, "the value");
        if (how == "amount") return py::int_(kit::grid_count<long long>(o, "the amount"));
        if (how == "grid") return py::int_(kit::grid_whole<long long>(o, "the value"));
        const kit::Whole from = how == "index" ? kit::Whole::INDEX : how == "exact" ? kit::Whole::EXACT : kit::Whole::INT;
        if (how == "int32") return py::int_(kit::Int<int32_t>::of(o, "the value", kit::Whole::INT));
        if (how == "count") return py::int_(kit::Count<long long>::of(o, "the count", kit::Whole::INT));
        if (how == "held") return py::int_(kit::Int<long long>::held(o, kit::Whole::INT));
        return py::int_(kit::Int<long long>::of(o, [] { return "the value"; }, from));
        },
        py::arg("o"), py::arg("how"));
    kit::def(m, "percent", &kit::percent, py::arg("fmt"), py::arg("value"));
    // unmasked(o): o through the door of values (kit::refuse_masked)
    kit::def(
        m, "unmasked", [](py::object o) { kit::refuse_masked(o, "the value"); return o; }, py::arg("o"));
    kit::def(m, "say", [](py::args a) { kit::print(a); });
    kit::def(
        m, "say_items", [](std::string s, kit::Int<int> i) { kit::print_items("--Reading--", s, i.get()); },
        py::arg("s"), py::arg("i"));
    kit::def(
        m, "fail",
        [](std::string kind) {
            if (kind == "zero") kit::raise(PyExc_ZeroDivisionError, "division by zero");
            if (kind == "key") kit::raise_obj(PyExc_KeyError, py::str("IL_FRST"));
            kit::raise(PyExc_ValueError, kind);
        },
        py::arg("kind"));
    kit::def(
        m, "sibling",
        [](const kit::Mod &M, kit::Int<int> up, std::string rest) { return kit::import_relative(M, up, rest); },
        py::arg("up"), py::arg("rest"));
    kit::def(
        m, "fill_combo",
        [](py::object box, py::object names, py::object current) { kit::fill_combo(box, names, current); },
        py::arg("box"), py::arg("names"), py::arg("current"));
    // bind(module, name, as): one import statement, done at call time
    kit::def(m, "bind", [](const kit::Mod &M, std::string module, py::object name, py::object as) {
        py::module_ mod = M.module();
        std::string n = name.is_none() ? "" : name.cast<std::string>();
        std::string a = as.is_none() ? "" : as.cast<std::string>();
        kit::bind(mod, {{module.c_str(), n.empty() ? nullptr : n.c_str(), a.empty() ? nullptr : a.c_str()}});
    }, py::arg("module"), py::arg("name") = py::none(), py::arg("as_") = py::none());

    kit::def(
        m, "pick_colors", [](kit::Int<> n) { return kit::pick_colors(static_cast<size_t>(n.get())); }, py::arg("n"));
    // pick(visual, canvas, event, n, swap, restore, report): the identifier-colour
    // pick with the visual's steps given as Python callables
    kit::def(
        m, "pick",
        [](py::object visual, py::object canvas, py::object event, kit::Count<> n, py::object swap,
           py::object restore, py::object report) {
            kit::pick(visual, canvas, event, static_cast<size_t>(n.get()),
                      {[swap] { swap(); }, [restore] { restore(); }, [report](size_t i) { report(i); }});
        },
        py::arg("visual"), py::arg("canvas"), py::arg("event"), py::arg("n"), py::arg("swap"), py::arg("restore"),
        py::arg("report"));
}
