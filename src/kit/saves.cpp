#include "kit/saves.hpp"

#include "kit/paths.hpp"

namespace kit {

const std::vector<Write> POINT_WRITES = {
    {"save_atom", "atom_style"},
    {"save_geom", "geometry_type"},
    {"save_cprop", "current_property"},
    {"save_vtx", "vertexes", nullptr, true, "xyz"},
    {"save_props", "prop", "prop_array_key", true},
};

void check_point_to_save(py::handle self) { check_properties_to_save(self, vertices_to_save(self)); }

namespace {

// The sqlite3 connection behind a database object, else None. A program that
// never imported sqlite3 holds no such connection, so it is not imported here.
py::object sqlite_connection(py::handle db) {
    py::object conn = py::getattr(db, "connect", py::none());
    if (conn.is_none()) return conn;
    py::object sqlite3 = py::module_::import("sys").attr("modules").attr("get")("sqlite3");
    if (sqlite3.is_none() || !py::isinstance(conn, sqlite3.attr("Connection"))) return py::none();
    return conn;
}

// Whether the connection itself begins a transaction at the first write and
// leaves it to commit(): its isolation_level is set and, where Python knows
// the attribute, its autocommit is not True.
bool begins_on_write(py::handle conn) {
    py::object autocommit = py::getattr(conn, "autocommit", py::none());
    return !conn.attr("isolation_level").is_none() && autocommit.ptr() != Py_True;
}

// A writer's refusal, of its type, naming the object and the component; other
// errors (the database's own, an interrupt) are left as they are.
[[noreturn]] void refused(py::error_already_set &e, py::handle self, const char *what) {
    PyObject *type = e.type().ptr();
    if (type != PyExc_ValueError && type != PyExc_TypeError) throw std::move(e);
    std::string message = py::str(format("{}: {} not saved: {}", object_named(self), what, e.value()));
    py::raise_from(e, type, message.c_str());
    throw py::error_already_set();
}

// np.asarray(value); what NumPy cannot take names the component.
py::array array_of(py::handle value, py::handle self, const py::str &what) {
    try {
        return np().attr("asarray")(value);
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError)) throw;
        refuse(e.matches(PyExc_TypeError) ? PyExc_TypeError : PyExc_ValueError, self,
               format("{} is no array: {}", what, e.value()));
    }
}

// A loaded property is added back with its clip and gradient, which make its
// colour map there: a record they make none of would be saved and then fail
// every load of the object, so it is refused now. None is the host's default.
void check_colour_map(py::handle self, py::handle record, const py::str &what) {
    py::object clip = record.attr("get")("clip"), gradient = record.attr("get")("gradient");
    if (clip.is_none() && gradient.is_none()) return;
    py::module_ host = py::module_::import("tavra.utils.property_operations");
    try {
        host.attr("ColorMap")(gradient.is_none() ? host.attr("DEFAULT_GRADIENT") : gradient,
                              clip.is_none() ? py::object(py::make_tuple(0.0, 1.0)) : clip);
    } catch (py::error_already_set &e) {
        bool type_error = e.matches(PyExc_TypeError);
        if (!type_error && !e.matches(PyExc_ValueError) && !e.matches(PyExc_IndexError) && !e.matches(PyExc_KeyError))
            throw;
        refuse(type_error ? PyExc_TypeError : PyExc_ValueError, self,
               format("{}: its clip {!r} and gradient {!r} make no colour map: {}", what, clip, gradient, e.value()));
    }
}

}  // namespace

py::str object_named(py::handle self) {
    return format("{} {!r}", py::type::of(self).attr("__name__"), self.attr("name"));
}

void refuse(PyObject *type, py::handle self, const py::str &text) {
    raise_obj(type, format("{}: {}", object_named(self), text));
}

void as_one_unit(py::handle db, const std::function<void()> &writes) {
    py::object conn = sqlite_connection(db);
    if (conn.is_none()) {
        writes();
        return;
    }
    auto exec = [&conn](const std::string &sql) { conn.attr("execute")(sql); };
    // A savepoint opened outside a transaction would commit when released.
    const bool began = !truthy(conn.attr("in_transaction")) && begins_on_write(conn);
    if (began) exec("BEGIN " + std::string(py::str(conn.attr("isolation_level"))));
    exec("SAVEPOINT tavra_save");
    try {
        writes();
    } catch (...) {
        try {
            if (began) {
                exec("ROLLBACK");  // holds nothing but this save
            } else {
                exec("ROLLBACK TO tavra_save");
                exec("RELEASE tavra_save");
            }
        } catch (py::error_already_set &) {
            // SQLite ended the transaction itself (a full disk): the first error tells why
        }
        throw;
    }
    try {
        exec("RELEASE tavra_save");
    } catch (py::error_already_set &e) {
        // a writer that committed has released it with everything else
        if (!e.matches(py::module_::import("sqlite3").attr("OperationalError").ptr()) ||
            std::string(py::str(e.value())).find("no such savepoint") == std::string::npos)
            throw;
    }
}

void write_components(py::handle self, py::handle db, const std::vector<Write> &writes, py::handle to_project,
                      py::handle to_object, const std::function<void()> &check) {
    struct Call {
        py::object writer;
        py::list args;
        py::dict kwargs;
        const char *what;
    };
    py::object name = self.attr("name");
    std::vector<Call> calls;
    for (const Write &w : writes) {
        Call c{db.attr(w.writer), py::list(), py::dict(), w.what ? w.what : w.attr};
        c.args.append(name);
        c.args.append(self.attr(w.attr));
        if (w.attr2) c.args.append(self.attr(w.attr2));
        if (w.flagged) {
            c.kwargs["to_project"] = to_project;
            c.kwargs["to_object"] = to_object;
        }
        calls.push_back(std::move(c));
    }
    // the rows of the object are keyed by its name, a text (None is the database's to refuse)
    if (!name.is_none() && !PyUnicode_Check(name.ptr()))
        refuse(PyExc_TypeError, self,
               format("a data object is named by a text, not {}", py::type::of(name).attr("__name__")));
    // a lone surrogate: no text a database stores holds it
    if (PyUnicode_Check(name.ptr())) {
        try {
            name.attr("encode")("utf-8");
        } catch (py::error_already_set &e) {
            if (!e.matches(PyExc_UnicodeEncodeError)) throw;
            raise_naming(e, object_named(self));
        }
    }
    if (check) check();
    as_one_unit(db, [&] {
        for (Call &c : calls) {
            try {
                c.writer(*c.args, **c.kwargs);
            } catch (py::error_already_set &e) {
                refused(e, self, c.what);
            }
        }
    });
}

void save_components(const Mod &M, py::handle self, py::handle db_sqlite, const std::vector<Write> &writes,
                     py::handle to_project, py::handle to_object, const std::function<void()> &check) {
    log(M, "info", format("Start save object: {}", self.attr("name")));
    py::object db = db_sqlite.is_none() ? self.attr("db_sqlite") : py::reinterpret_borrow<py::object>(db_sqlite);
    write_components(self, db, writes, to_project, to_object, check);
    log(M, "info", format("Done save object: {}", self.attr("name")));
}

py::ssize_t vertices_to_save(py::handle self) {
    py::object xyz = self.attr("vertexes")["xyz"];
    if (xyz.is_none()) refuse(PyExc_ValueError, self, py::str("no vertices to save (xyz is None)"));
    py::array a = array_of(xyz, self, py::str("xyz"));
    const char kind = a.dtype().kind();
    if (kind != 'i' && kind != 'u' && kind != 'f')
        refuse(PyExc_TypeError, self, format("xyz must hold real numbers, not {}", a.dtype()));
    if (a.ndim() != 2 || a.shape(1) != 3)
        refuse(PyExc_ValueError, self, format("xyz must be an (n, 3) array, not one of shape {}", a.attr("shape")));
    return a.shape(0);
}

void check_properties_to_save(py::handle self, py::ssize_t n) {
    py::object key = self.attr("prop_array_key");
    for (py::handle item : self.attr("prop").attr("items")()) {
        py::object name = item[py::int_(0)], record = item[py::int_(1)];
        if (!PyUnicode_Check(name.ptr()))
            refuse(PyExc_TypeError, self,
                   format("a property is named by a text, not {}: {!r}", py::type::of(name).attr("__name__"), name));
        py::str what = format("property {!r}", name);
        // a lone surrogate: no text a database stores holds it
        try {
            name.attr("encode")("utf-8");
        } catch (py::error_already_set &e) {
            if (!e.matches(PyExc_UnicodeEncodeError)) throw;
            raise_naming(e, format("{}: {}", object_named(self), what));
        }
        py::array a = array_of(record[key], self, what);
        if (a.ndim() != 1)
            refuse(PyExc_ValueError, self,
                   format("{} must hold one value per vertex, not an array of shape {}", what, a.attr("shape")));
        if (a.shape(0) != n) refuse(PyExc_ValueError, self, format("{} holds {} values for {} vertices", what, a.shape(0), n));
        check_colour_map(self, record, what);
    }
}

}  // namespace kit
