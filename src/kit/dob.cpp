#include "kit/dob.hpp"

#include "kit/paths.hpp"

namespace kit {

void add_database_link(ClassBuilder &cb) {
    cb.property(
        "name", py::cpp_function([](py::object self) -> py::object { return self.attr("_name"); }),
        py::cpp_function([](py::object self, py::object value) { self.attr("_name") = value; }),
        "The object's name.");
    cb.method(
        "set_database",
        [](py::object self, py::object db_sqlite, Optional<PassedOn<Path>> file) {
            self.attr("db_sqlite") = db_sqlite;
            self.attr("db_sqlite_file") = file.name_or_none();
        },
        py::arg("db_sqlite") = py::none(), py::arg("file") = py::none(),
        "Attach the project database object and its file name.");
    cb.method(
        "commit_sqlite", [](py::object self) { self.attr("db_sqlite").attr("connect").attr("commit")(); },
        "Make the writes so far durable.");
    cb.method(
        "close_sqlite", [](py::object self) { self.attr("db_sqlite").attr("connect").attr("close")(); },
        "Close the database connection (without committing).");
}

void stamp(const Mod &M, py::handle vertexes, const std::string &key, Stamp how) {
    const py::str lmt(key + "LMT"), lst(key + "LST");
    py::object now = M["datetime"].attr("now");
    switch (how) {
    case Stamp::NEW:
        vertexes[lst] = now();
        vertexes[lmt] = now();
        return;
    case Stamp::DUE_AS_OF_LMT:
        vertexes[lst] = py::object(vertexes[lmt]) - M["LMT_LST_DELTA"];
        return;
    case Stamp::DUE:
    case Stamp::STORED: {
        py::object t = now();
        py::object delta = M["LMT_LST_DELTA"];
        vertexes[lmt] = t;
        vertexes[lst] = how == Stamp::DUE ? t - delta : t + delta;
        return;
    }
    }
}

py::tuple column_key(int i) { return py::make_tuple(py::slice(py::none(), py::none(), py::none()), i); }

py::object xy_columns(py::handle xyz) {
    return py::reinterpret_borrow<py::object>(xyz)[py::make_tuple(
        py::slice(py::none(), py::none(), py::none()), py::slice(py::none(), py::int_(2), py::none()))];
}

int viewer_dim(const Mod &M, py::handle dim) {
    py::object d = py::reinterpret_borrow<py::object>(dim);
    if (d.equal(py::int_(3))) return 3;
    if (d.equal(py::int_(2))) return 2;
    log(M, "error", py::str("Unknown dimension"));
    raise_obj(PyExc_ValueError, format("Unknown dimension: {}", to_repr(dim)));
}

void refresh_coordinate_properties(const Mod &M, py::handle self, py::handle xyz) {
    py::object names = M["COORDINATE_PROPERTY_NAMES"];
    py::object prop = self.attr("prop");
    for (int i = 0; i < 3; ++i) {
        py::object name = names[py::int_(i)];
        if (prop.contains(name))
            self.attr("update_property")(name, py::reinterpret_borrow<py::object>(xyz)[column_key(i)]);
    }
}

const std::vector<Write> POINT_WRITES = {
    {"save_atom", "atom_style"},
    {"save_geom", "geometry_type"},
    {"save_cprop", "current_property"},
    {"save_vtx", "vertexes", nullptr, true, "xyz"},
    {"save_props", "prop", "prop_array_key", true},
};

void check_point_to_save(py::handle self) { check_properties_to_save(self, vertices_to_save(self)); }

const std::vector<Load> POINT_LOADS = {
    {"load_from_sqlite_vtx", true},
    {"load_from_sqlite_props", true},
    {"load_from_sqlite_atom"},
    {"load_from_sqlite_cprop"},
};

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

std::string element(const char *what, py::ssize_t i) { return std::string(what) + "[" + std::to_string(i) + "]"; }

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
    }
}

long long vertex_position(py::handle index, const std::string &what) {
    // NumPy still takes its bool as an index, and an array of one value too
    if (PyBool_Check(index.ptr()) || py::isinstance(index, np().attr("bool_")) || py::isinstance<py::array>(index))
        detail::not_an_integer(py::str(what), index);
    return Int<long long>::of(index, what);
}

py::array_t<py::ssize_t> vertex_positions(py::handle index, py::ssize_t n, const char *what) {
    std::vector<py::ssize_t> out;
    auto keep = [&](long long v, py::ssize_t i) {
        if (v < -n || v >= n)
            raise_obj(PyExc_IndexError, format("{} = {} is out of range for {} vertices", element(what, i), v, n));
        out.push_back(py::ssize_t(v < 0 ? v + n : v));
    };
    const bool is_array = py::isinstance<py::array>(index);
    if (is_array) {
        py::array a = py::reinterpret_borrow<py::array>(index);
        if (a.ndim() != 1)
            raise_obj(PyExc_ValueError, format("{} must be a one-dimensional array of vertex positions, not one of shape {}",
                                               what, a.attr("shape")));
        const char kind = a.dtype().kind();
        // every value of a signed array, or an unsigned one narrower than 64 bits, fits
        if (kind == 'i' || (kind == 'u' && a.itemsize() < 8)) {
            auto v = py::array_t<long long, py::array::c_style | py::array::forcecast>::ensure(a);
            if (!v) throw py::error_already_set();
            const long long *p = v.data();
            bool from_zero = true;
            for (py::ssize_t i = 0; i < v.size(); ++i) {
                if (p[i] < -n || p[i] >= n) keep(p[i], i);  // refused
                from_zero = from_zero && p[i] >= 0;
            }
            // the positions an edit selected are taken as they are, without a copy
            if (from_zero && sizeof(long long) == sizeof(py::ssize_t)) return py::reinterpret_borrow<py::array_t<py::ssize_t>>(v);
            out.reserve(size_t(v.size()));
            for (py::ssize_t i = 0; i < v.size(); ++i) keep(p[i], i);
            return py::array_t<py::ssize_t>(py::ssize_t(out.size()), out.data());
        }
    } else if (PyUnicode_Check(index.ptr()) || PyBytes_Check(index.ptr()) || !PySequence_Check(index.ptr())) {
        raise_obj(PyExc_TypeError, format("{} must be a list or array of vertex positions, not {}", what,
                                          py::type::of(index).attr("__name__")));
    }
    // one by one: the first value that is no position is named
    py::ssize_t i = 0;
    for (py::handle v : index) {
        keep(vertex_position(v, element(what, i)), i);
        ++i;
    }
    return py::array_t<py::ssize_t>(py::ssize_t(out.size()), out.data());
}

namespace {

// What a load may change, kept to be put back when it fails: the instance's
// attributes and the contents of its dictionaries and lists, two levels deep
// (a property record inside prop). Arrays are replaced by a load, never
// written into, so they are kept by reference.
class Snapshot {
public:
    explicit Snapshot(py::handle self) : attrs_(py::dict(self.attr("__dict__")).attr("copy")()) {
        for (auto item : attrs_) keep(item.second, 2);
    }

    void put_back(py::handle self) const {
        for (const auto &kept : contents_) {
            if (PyDict_Check(kept.first.ptr())) {
                kept.first.attr("clear")();
                kept.first.attr("update")(kept.second);
            } else {
                kept.first[py::slice(py::none(), py::none(), py::none())] = kept.second;
            }
        }
        py::dict now = self.attr("__dict__");
        now.clear();
        now.attr("update")(attrs_);
    }

private:
    void keep(py::handle v, int depth) {
        if (!PyDict_Check(v.ptr()) && !PyList_Check(v.ptr())) return;
        py::object copy = v.attr("copy")();
        contents_.emplace_back(py::reinterpret_borrow<py::object>(v), copy);
        if (depth <= 1) return;
        if (PyDict_Check(v.ptr()))
            for (auto item : py::reinterpret_borrow<py::dict>(copy)) keep(item.second, depth - 1);
        else
            for (py::handle item : copy) keep(item, depth - 1);
    }

    py::dict attrs_;
    std::vector<std::pair<py::object, py::object>> contents_;
};

}  // namespace

void load_components(const Mod &M, py::handle self, py::handle db_sqlite, py::handle save,
                     const char *start_fmt, const char *done_fmt, const std::vector<Load> &loads) {
    log(M, "info", format(start_fmt, self.attr("name")));
    // a load that fails leaves the object as it was, not half filled
    const Snapshot before(self);
    try {
        if (!db_sqlite.is_none()) self.attr("set_database")(db_sqlite);
        for (const Load &l : loads) {
            if (l.takes_save)
                self.attr(l.method)(py::arg("save") = save);
            else
                self.attr(l.method)();
        }
    } catch (py::error_already_set &) {
        before.put_back(self);
        throw;
    }
    log(M, "info", format(done_fmt, self.attr("name")));
}

void load_component(py::handle self, const char *reader, const char *setter, py::handle save) {
    py::object value = self.attr("db_sqlite").attr(reader)(self.attr("name"));
    if (save)
        self.attr(setter)(value, py::arg("save") = save);
    else
        self.attr(setter)(value);
}

void add_style_setter(ClassBuilder &cb, const char *method, const char *attr, const char *default_name,
                      const char *doc) {
    std::string a = attr, d = default_name;
    cb.method(
        method,
        [a, d](const Mod &M, py::object self, py::object style, py::object update_plots) {
            self.attr(a.c_str()) = style.is_none() ? M["copy"].attr("deepcopy")(M[d.c_str()]) : style;
            if (truthy(update_plots)) self.attr("update_style_vs")();
        },
        py::arg(attr) = py::none(), py::arg("update_plots") = false, doc);
}

void add_visual_makers(ClassBuilder &cb, const char *builder, const char *doc) {
    std::string b = builder;
    for (int dim : {2, 3}) {
        std::string attr = dim == 2 ? "vs2d" : "vs3d";
        cb.method(
            ("make_" + attr).c_str(),
            [attr, dim, b](py::object self, py::object parent) {
                self.attr(attr.c_str())[parent] = self.attr(b.c_str())(py::arg("dim") = dim);
            },
            py::arg("parent") = "viewer", doc);
    }
}

}  // namespace kit
