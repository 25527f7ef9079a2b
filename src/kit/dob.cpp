/*
 * Shared pieces for Python classes whose objects hold vertexes and load from a project database:
 * methods added to a ClassBuilder, time stamps, coordinate columns, checks of vertex positions,
 * and the loading itself. State lives in the attributes of the Python instance, so set_database
 * must have stored db_sqlite before a commit, a close or a component load uses it. load_components
 * drives a load by calling the object's own methods by name in the listed order, and restores the
 * object if one of them raises; load_component reads one value and hands it to one setter.
 */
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
        "Attach the project database object and its file name; nothing is checked or opened.\n\n"
        "db_sqlite: the host's DBSQLite object.\n"
        "file: the database's file name, from which open_sqlite opens the object again.");
    cb.method(
        "commit_sqlite", [](py::object self) { self.attr("db_sqlite").attr("connect").attr("commit")(); },
        "Commit the database connection: make the writes so far durable.");
    cb.method(
        "close_sqlite", [](py::object self) { self.attr("db_sqlite").attr("connect").attr("close")(); },
        "Close the database connection without committing; db_sqlite still names that object.");
}

// Writes the two entries "<key>LMT" and "<key>LST" of `vertexes`. With a clock at 12:00 and a
// delta of 8 hours, DUE stores LMT 12:00 and LST 04:00, and STORED stores LMT 12:00 and LST 20:00.
void stamp(const Mod &M, py::handle vertexes, const std::string &key, Stamp how) {
    const py::str lmt(key + "LMT"), lst(key + "LST");
    py::object now = M["datetime"].attr("now");
    switch (how) {
    case Stamp::NEW:
        vertexes[lst] = now();
        vertexes[lmt] = now();
        return;
    case Stamp::DUE_AS_OF_LMT:
        // The LMT entry must already be there; it is read and left unchanged, and the clock is not
        // consulted.
        vertexes[lst] = py::object(vertexes[lmt]) - M["LMT_LST_DELTA"];
        return;
    case Stamp::DUE:
    case Stamp::STORED: {
        // One clock reading serves both entries, so they differ by exactly the delta.
        py::object t = now();
        py::object delta = M["LMT_LST_DELTA"];
        vertexes[lmt] = t;
        vertexes[lst] = how == Stamp::DUE ? t - delta : t + delta;
        return;
    }
    }
}

// The key of a whole column: column_key(1) is what Python writes as [:, 1].
py::tuple column_key(int i) { return py::make_tuple(py::slice(py::none(), py::none(), py::none()), i); }

// Indexes with [:, :2]. On a NumPy array this gives a view, so writing into the result changes
// xyz.
py::object xy_columns(py::handle xyz) {
    return py::reinterpret_borrow<py::object>(xyz)[py::make_tuple(
        py::slice(py::none(), py::none(), py::none()), py::slice(py::none(), py::int_(2), py::none()))];
}

// Compares by Python equality, so 3.0 or a NumPy 3 is accepted as well as 3. Any other number is
// logged and then raised as a ValueError.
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
        // Column i belongs to name i. A coordinate property missing from prop is skipped, not
        // created.
        if (prop.contains(name))
            self.attr("update_property")(name, py::reinterpret_borrow<py::object>(xyz)[column_key(i)]);
    }
}

// load_components calls these from top to bottom; true marks a method that is passed the save
// argument.
const std::vector<Load> POINT_LOADS = {
    {"load_from_sqlite_vtx", true},
    {"load_from_sqlite_props", true},
    {"load_from_sqlite_atom"},
    {"load_from_sqlite_cprop"},
};

namespace {

std::string element(const char *what, py::ssize_t i) { return std::string(what) + "[" + std::to_string(i) + "]"; }

}  // namespace

// Converts a single value without knowing how many vertices there are: a negative number passes,
// and the caller checks the range.
long long vertex_position(py::handle index, const std::string &what) {
    // NumPy still takes its bool as an index, and an array of one value too
    if (PyBool_Check(index.ptr()) || py::isinstance(index, np().attr("bool_")) || py::isinstance<py::array>(index))
        detail::not_an_integer(py::str(what), index);
    return Int<long long>::of(index, what);
}

// Returns positions from 0 to n - 1 in the order given, duplicates kept. Negative ones count from
// the end: with n = 5, -1 becomes 4, while 5 and -6 raise an IndexError. The result may be the
// caller's own array, so writing into it could change the input.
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
        // Other arrays go through the loop at the end: a float or bool element is refused there,
        // so a mask is no list of positions, but an empty float array, as np.array([]) makes,
        // gives an empty result.
        const char kind = a.dtype().kind();
        // every value of a signed array, or an unsigned one narrower than 64 bits, fits
        if (kind == 'i' || (kind == 'u' && a.itemsize() < 8)) {
            auto v = py::array_t<long long, py::array::c_style | py::array::forcecast>::ensure(a);
            if (!v) throw py::error_already_set();
            const long long *p = v.data();
            bool from_zero = true;
            for (py::ssize_t i = 0; i < v.size(); ++i) {
                // keep() raises here, since the condition is its own refusal test; nothing is
                // collected during this scan.
                if (p[i] < -n || p[i] >= n) keep(p[i], i);  // refused
                from_zero = from_zero && p[i] >= 0;
            }
            // the positions an edit selected are taken as they are, without a copy
            if (from_zero && sizeof(long long) == sizeof(py::ssize_t)) return py::reinterpret_borrow<py::array_t<py::ssize_t>>(v);
            // Reached with a valid array that holds a negative position: the second pass rewrites
            // each one to count from the start.
            out.reserve(size_t(v.size()));
            for (py::ssize_t i = 0; i < v.size(); ++i) keep(p[i], i);
            return py::array_t<py::ssize_t>(py::ssize_t(out.size()), out.data());
        }
    } else if (PyUnicode_Check(index.ptr()) || PyBytes_Check(index.ptr()) || !PySequence_Check(index.ptr())) {
        // Text and bytes count as sequences in Python, so they are ruled out by type; a lone
        // number, a set, a dict or a generator fails the sequence check.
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
    // The attribute dictionary is copied shallowly, then each value that is a dictionary or list
    // is recorded by keep().
    explicit Snapshot(py::handle self) : attrs_(py::dict(self.attr("__dict__")).attr("copy")()) {
        for (auto item : attrs_) keep(item.second, 2);
    }

    void put_back(py::handle self) const {
        // Contents are restored inside the original containers, so anything else that refers to
        // the same dictionary or list sees the old values again.
        for (const auto &kept : contents_) {
            if (PyDict_Check(kept.first.ptr())) {
                kept.first.attr("clear")();
                kept.first.attr("update")(kept.second);
            } else {
                kept.first[py::slice(py::none(), py::none(), py::none())] = kept.second;
            }
        }
        py::dict now = self.attr("__dict__");
        // Clearing first also removes attributes that the failed load added.
        now.clear();
        now.attr("update")(attrs_);
    }

private:
    // Records a container with a shallow copy, then its direct children. For prop = {"z":
    // {"value": a}}, both prop and the "z" record are kept, but a dictionary inside that record is
    // not, so changes made in place there would remain.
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
        // Runs after the snapshot, so a failed load also brings back the previous database link.
        // With None, the database already attached is used.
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

// Reads the value stored under the object's name and passes it to the setter. Only a null handle
// leaves `save` out; Python's None or False is still passed on.
void load_component(py::handle self, const char *reader, const char *setter, py::handle save) {
    py::object value = self.attr("db_sqlite").attr(reader)(self.attr("name"));
    if (save)
        self.attr(setter)(value, py::arg("save") = save);
    else
        self.attr(setter)(value);
}

void add_style_setter(ClassBuilder &cb, const char *method, const char *attr, const char *default_name,
                      const char *doc) {
    // Copied into strings that the lambda owns, because the method is called long after this
    // function has returned.
    std::string a = attr, d = default_name;
    const std::string text = std::string(doc) + "\n\n" + a + ": the style dictionary, stored itself; None stores a " +
                             "deep copy of the host's " + d + ".\nupdate_plots: true to restyle every visual at once.";
    cb.method(
        method,
        [a, d](const Mod &M, py::object self, py::object style, py::object update_plots) {
            // The deep copy keeps a later edit of this object's style from changing the host's
            // default, whereas a style given by the caller stays shared with the caller.
            self.attr(a.c_str()) = style.is_none() ? M["copy"].attr("deepcopy")(M[d.c_str()]) : style;
            if (truthy(update_plots)) self.attr("update_style_vs")();
        },
        py::arg(attr) = py::none(), py::arg("update_plots") = false, text.c_str());
}

// Adds make_vs2d and make_vs3d. Calling make_vs2d("viewer") runs the method named by `builder`
// with dim=2 and stores the result in self.vs2d["viewer"], replacing an earlier visual under that
// key.
void add_visual_makers(ClassBuilder &cb, const char *builder, const char *doc) {
    std::string b = builder;
    for (int dim : {2, 3}) {
        std::string attr = dim == 2 ? "vs2d" : "vs3d";
        const std::string text = std::string(doc) + (dim == 2 ? " A 2D visual: X and Y." : " A 3D visual: X, Y and Z.") +
                                 "\n\nparent: the name of the viewer that is to hold the visual, its key in " + attr + ".";
        cb.method(
            ("make_" + attr).c_str(),
            [attr, dim, b](py::object self, py::object parent) {
                self.attr(attr.c_str())[parent] = self.attr(b.c_str())(py::arg("dim") = dim);
            },
            py::arg("parent") = "viewer", text.c_str());
    }
}

}  // namespace kit
