/*
 * Keeps a per-module table of how each bound function takes its parameters, and turns an entry
 * into the signature text that Python reads from a docstring. record() fills the table, held as an
 * attribute of the module itself; sign() looks an entry up, has signature_text() render it, and
 * writes the result into the function's own PyMethodDef. So record() must run before sign() for
 * the same qualname, or the lookup raises KeyError.
 */
#include "kit/signatures.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>

namespace kit {

namespace detail {

namespace {

const char *how_text(How how) {
    switch (how) {
    case How::POSITIONAL_ONLY: return "POSITIONAL_ONLY";
    case How::KEYWORD_ONLY: return "KEYWORD_ONLY";
    default: return "POSITIONAL_OR_KEYWORD";
    }
}

// Whether repr(v) is a literal that Python's ast.literal_eval, and so
// inspect's reading of a signature, reads back as an equal value.
bool literal(py::handle v) {
    PyObject *o = v.ptr();
    if (o == Py_None || PyBool_Check(o) || PyLong_Check(o) || PyUnicode_Check(o) || PyBytes_Check(o)) return true;
    // inf and nan print as bare names, which are no literals.
    if (PyFloat_Check(o)) return std::isfinite(PyFloat_AsDouble(o));
    if (PyTuple_Check(o) || PyList_Check(o)) {
        for (py::handle item : v)
            if (!literal(item)) return false;
        return true;
    }
    if (PyDict_Check(o)) {
        for (auto kv : py::reinterpret_borrow<py::dict>(v))
            if (!literal(kv.first) || !literal(kv.second)) return false;
        return true;
    }
    return false;
}

}  // namespace

void record(const py::module_ &m, const std::string &qualname, const std::vector<Name> &names,
            const std::vector<std::string> &kinds) {
    py::dict table;
    if (py::hasattr(m, "__kit_signatures__")) {
        table = m.attr("__kit_signatures__");
    } else {
        // The module holds this same dict, so the entry stored at the end reaches it.
        m.attr("__kit_signatures__") = table;
    }
    py::list params;
    // Indexes names, which has no entry for *args or **kwargs, so it falls behind the position in
    // kinds: with kinds (object, *args, bool) and names (a, b), the bool is b, at index 1.
    size_t named = 0;
    bool after_args = false;
    for (const std::string &kind : kinds) {
        if (kind == "*args" || kind == "**kwargs") {
            const bool args = kind == "*args";
            after_args = after_args || args;
            params.append(py::make_tuple(py::str(args ? "args" : "kwargs"), py::str(kind), false, py::none(),
                                         py::str(args ? "VAR_POSITIONAL" : "VAR_KEYWORD")));
            continue;
        }
        // Where names runs out, the parameter is recorded with an empty name and no default.
        Name n = named < names.size() ? names[named] : Name{};
        ++named;
        if (after_args) n.how = How::KEYWORD_ONLY;
        params.append(py::make_tuple(py::str(n.name), py::str(kind), py::bool_(n.has_default),
                                     n.has_default ? n.value : py::object(py::none()), py::str(how_text(n.how))));
    }
    // Recording a qualname again replaces its earlier entry.
    table[py::str(qualname)] = py::tuple(params);
}

std::string signature_text(py::handle params) {
    std::string out = "(";
    bool star = false;  // a bare * or *args is written
    const size_t n = py::len(params);
    for (size_t i = 0; i < n; ++i) {
        py::tuple p = py::reinterpret_borrow<py::tuple>(params[py::int_(i)]);
        const std::string name = py::str(p[0]), how = py::str(p[4]);
        if (i) out += ", ";
        // A preceding *args already makes what follows keyword-only, and a second star would be a
        // syntax error: (*args, b), but (a, *, b) without it.
        if (how == "KEYWORD_ONLY" && !star) {
            out += "*, ";
            star = true;
        }
        if (how == "VAR_POSITIONAL") {
            out += "*" + name;
            star = true;
        } else if (how == "VAR_KEYWORD") {
            out += "**" + name;
        } else {
            out += name;
        }
        // The flag decides, since None is stored both for a default of None and for no default.
        if (p[2].cast<bool>()) {
            if (!literal(p[3]))
                throw std::logic_error("the default of " + name + " is no literal a signature can show: " +
                                       std::string(py::str(py::repr(p[3]))));
            out += "=" + std::string(py::str(py::repr(p[3])));
        }
        // The slash goes once, after the last of the positional-only run: a and b so passed, then
        // c, give (a, b, /, c).
        const bool next_positional_only =
            i + 1 < n && std::string(py::str(params[py::int_(i + 1)][py::int_(4)])) == "POSITIONAL_ONLY";
        if (how == "POSITIONAL_ONLY" && !next_positional_only) out += ", /";
    }
    return out + ")";
}

void sign(const py::module_ &m, const std::string &qualname, py::handle fn, const char *name) {
    if (!PyCFunction_Check(fn.ptr())) throw std::logic_error(qualname + " is no function that pybind11 made");
    PyMethodDef *def = reinterpret_cast<PyCFunctionObject *>(fn.ptr())->m_ml;
    if (std::strcmp(def->ml_name, name) != 0) {
        // pybind11 frees the name it made, never ml_name: the Python name
        // lives as long as the library
        static std::set<std::string> names;
        // Set nodes never move and none is erased, so the pointer stays valid.
        def->ml_name = names.insert(name).first->c_str();
    }
    py::object params = m.attr("__kit_signatures__")[py::str(qualname)];
    std::string doc = std::string(name) + signature_text(params) + "\n--\n\n";
    if (def->ml_doc) doc += def->ml_doc;
    // Copied before the old text is freed, so a failed allocation leaves ml_doc intact.
    char *copy = strdup(doc.c_str());  // pybind11 frees ml_doc with free()
    if (!copy) throw std::bad_alloc();
    std::free(const_cast<char *>(def->ml_doc));
    def->ml_doc = copy;
}

}  // namespace detail

}  // namespace kit
