#include "kit/module.hpp"

#include "kit/py.hpp"

namespace kit {

int run_exec(PyObject *mod, void (*body)(py::module_ &)) {
    try {
        py::detail::get_internals();
        py::module_ m = py::reinterpret_borrow<py::module_>(mod);
        // A docstring is the function's whole __doc__, as in Python code.
        py::options options;
        options.disable_function_signatures();
        body(m);
        return 0;
    } catch (py::error_already_set &e) {
        e.restore();
    } catch (py::builtin_exception &e) {
        e.set_error();
    } catch (std::exception &e) {
        PyErr_SetString(PyExc_ImportError, e.what());
    } catch (...) {
        PyErr_SetString(PyExc_ImportError, "unknown C++ error while loading the module");
    }
    return -1;
}

py::object Mod::global(const char *name) const {
    if (!py::hasattr(m_, name)) raise(PyExc_NameError, std::string("name '") + name + "' is not defined");
    return m_.attr(name);
}

py::object import(const char *dotted) { return py::module_::import(dotted); }

std::string package_of(const py::module_ &m) {
    std::string name = py::str(m.attr("__name__"));
    auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(0, dot);
}

namespace {

// The package `levels` above the module's own ("" past the top).
std::string package_above(const py::module_ &m, size_t levels) {
    std::string pkg = package_of(m);
    for (size_t i = 0; i < levels; ++i) {
        auto dot = pkg.rfind('.');
        pkg = dot == std::string::npos ? std::string() : pkg.substr(0, dot);
    }
    return pkg;
}

// Debian's VisPy warns about itself as it loads (distutils, or its version
// classes, as the machine's distutils has it), and leaves the import hook of
// its bundled six on sys.meta_path, which warns at every later import that
// reaches it (an old hook, without find_spec and exec_module). Where the user
// has made warnings errors (PYTHONWARNINGS=error) either would stop our import,
// and a failed import elsewhere would raise the warning in place of its
// ImportError: both pass, the hook's for good, and nothing else does.
py::module_ import_module(const std::string &full) {
    if (full != "vispy" && full.rfind("vispy.", 0) != 0) return py::module_::import(full.c_str());
    py::module_ warnings = py::module_::import("warnings");
    py::handle deprecation(PyExc_DeprecationWarning), hook(PyExc_ImportWarning);
    const char *hook_said = R"(_SixMetaPathImporter\.\w+\(\) not found; falling back to \w+\(\)$)";
    warnings.attr("filterwarnings")("ignore", py::arg("message") = hook_said, py::arg("category") = hook);
    py::object quiet = warnings.attr("catch_warnings")();
    quiet.attr("__enter__")();
    py::module_ mod;
    try {
        warnings.attr("filterwarnings")("ignore",
                                        py::arg("message") = "(The distutils package|distutils Version classes) "
                                                             "(is|are) deprecated",
                                        py::arg("category") = deprecation, py::arg("module") = R"(vispy\.)");
        mod = py::module_::import(full.c_str());
    } catch (py::error_already_set &) {
        quiet.attr("__exit__")(py::none(), py::none(), py::none());
        throw;
    }
    quiet.attr("__exit__")(py::none(), py::none(), py::none());
    return mod;
}

// "from <module> import <name>", with the ImportError that statement raises.
py::object from_import(const py::module_ &mod, const std::string &module, const char *name) {
    if (py::hasattr(mod, name)) return mod.attr(name);
    // a submodule not imported yet, as the statement would find it
    try {
        return import_module(module + "." + name);
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_ModuleNotFoundError)) throw;
    }
    raise(PyExc_ImportError, std::string("cannot import name '") + name + "' from '" + module + "'");
}

std::string absolute_name(const py::module_ &m, const char *module) {
    std::string s = module;
    size_t dots = 0;
    while (dots < s.size() && s[dots] == '.') ++dots;
    if (dots == 0) return s;
    std::string pkg = package_above(m, dots - 1);
    std::string rest = s.substr(dots);
    if (pkg.empty()) return rest;
    return rest.empty() ? pkg : pkg + "." + rest;
}

}  // namespace

py::module_ import_relative(const py::module_ &m, int levels_up, const std::string &rest) {
    std::string pkg = package_above(m, levels_up > 0 ? size_t(levels_up) : 0);
    std::string full = pkg.empty() ? rest : pkg + "." + rest;
    return py::module_::import(full.c_str());
}

void bind(py::module_ &m, const std::vector<Import> &names) {
    for (const Import &n : names) {
        std::string full = absolute_name(m, n.module);
        py::module_ mod = import_module(full);
        if (n.name) {
            m.attr(n.as ? n.as : n.name) = from_import(mod, full, n.name);
        } else if (n.as) {
            m.attr(n.as) = mod;
        } else {  // "import a.b" binds a
            std::string top = full.substr(0, full.find('.'));
            m.attr(top.c_str()) = py::module_::import(top.c_str());
        }
    }
}

void bind(py::module_ &m, std::initializer_list<Import> names) { kit::bind(m, std::vector<Import>(names)); }

void run_if_main(py::module_ &m) {
    if (py::str(m.attr("__name__")).equal(py::str("__main__"))) m.attr("main")();
}

}  // namespace kit
