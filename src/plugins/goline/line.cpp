// The Line data object: a Point whose vertices are joined in order into
// segments and drawn with a line style. Two vertex components of its own, the
// connection flags (`connect`, stamped con*) and the segment pairs (`segment`,
// stamped seg*), are kept beside `xyz`; the caller rebuilds them after the
// vertices change, except in the point object's crop and clip, which trim them
// with the kept vertices.
#include "kit/dob.hpp"
#include "kit/saves.hpp"

#include "plugins/goline/line/parts.hpp"

namespace py = pybind11;

namespace {

using kit::truthy;

// Half-open range [start, stop) along the first axis. Slicing keeps that axis, so rows(0, 1) on an
// (n, 3) array gives shape (1, 3), which can be concatenated to the array it came from; plain
// indexing with 0 would drop the axis.
py::slice rows(py::ssize_t start, py::ssize_t stop) {
    return py::slice(py::int_(start), py::int_(stop), py::none());
}

// a == b of Python for two coordinates, without the identity shortcut (a NaN is
// not equal to itself)
bool same_coordinate(py::handle a, py::handle b) {
    // The full comparison is asked for because PyObject_RichCompareBool answers true at once for
    // one and the same object, which would make a NaN equal to itself.
    PyObject *r = PyObject_RichCompare(a.ptr(), b.ptr(), Py_EQ);
    // A null result means that the comparison raised; the Python error is already set and is
    // passed on.
    if (r == nullptr) throw py::error_already_set();
    return truthy(py::reinterpret_steal<py::object>(r));
}

// Two vertices are the same when every coordinate is equal or NaN in both: a
// NaN vertex must not make every closing append one more vertex.
bool same_vertex(py::handle a, py::handle b) {
    py::object first = py::reinterpret_borrow<py::object>(a);
    py::object last = py::reinterpret_borrow<py::object>(b);
    const size_t k = py::len(first);
    // Vertices of different length differ, and the test also keeps last[i] in range in the loop
    // below.
    if (py::len(last) != k) return false;
    for (size_t i = 0; i < k; ++i) {
        py::object x = first[py::int_(i)], y = last[py::int_(i)];
        // Only a NaN is unequal to itself, so the two self-comparisons detect it. NaN against NaN:
        // all three comparisons are false and the loop goes on. NaN against 2.0: the second
        // coordinate equals itself, so the vertices differ.
        if (!same_coordinate(x, y) && (same_coordinate(x, x) || same_coordinate(y, y))) return false;
    }
    return true;
}

// Flat vertex pairs as an int32 (k, 2) array; an empty 1-D int32 array when
// there is none.
py::object pairs_array(const kit::Mod &M, const std::vector<std::int32_t> &flat) {
    // This result has no second axis, so a reader must not index a column without looking first;
    // kept_segment reshapes it to (0, 2) before use.
    if (flat.empty()) {
        py::object np = M["np"];
        return np.attr("empty")(0, py::arg("dtype") = np.attr("int32"));
    }
    // The array is row-major, so a straight copy fills it pair by pair: [0, 1, 1, 2] becomes [[0,
    // 1], [1, 2]]. The flat list must hold an even number of values.
    py::array_t<std::int32_t> out({py::ssize_t(flat.size() / 2), py::ssize_t(2)});
    std::copy(flat.begin(), flat.end(), out.mutable_data());
    return std::move(out);
}

// [[i, i + 1] for each set flag i < n - 1] as int32 (k, 2); an empty 1-D int32
// array when there is none.
py::object segments_of(const kit::Mod &M, py::handle connect, py::ssize_t n) {
    py::object np = M["np"];
    py::array flags = np.attr("asarray")(connect);
    // The last vertex has no successor, so n vertices need n - 1 flags. The lower bound of 0
    // matters for an empty line: a stop of -1 would mean "all but the last" to the slice below.
    const py::ssize_t need = std::max<py::ssize_t>(n - 1, 0);
    const py::ssize_t have = flags.ndim() == 0 ? 0 : flags.shape(0);
    // A slice past the end would be shortened silently and the unchecked loop would then read
    // beyond it, so too few flags are refused here. Surplus flags, such as the one of the last
    // vertex, are simply not read.
    if (have < need)
        kit::raise(PyExc_IndexError, "index " + std::to_string(have) +
                                         " is out of bounds for axis 0 with size " + std::to_string(have));
    py::object head = flags[rows(0, need)];
    // Comparing with 0 makes any nonzero flag count as set, whatever the number type of the stored
    // array; the conversion gives the loop plain contiguous bools.
    auto set = py::array_t<bool, py::array::c_style | py::array::forcecast>::ensure(
        head.attr("__ne__")(py::int_(0)));
    if (!set) throw py::error_already_set();
    auto f = set.unchecked<1>();
    std::vector<std::int32_t> pairs;
    // With n = 4 and flags [1, 0, 1, 1], need is 3 and the pairs are [0, 1] and [2, 3]; the fourth
    // flag is never looked at.
    for (py::ssize_t i = 0; i < need; ++i)
        if (f(i)) {
            pairs.push_back(std::int32_t(i));
            pairs.push_back(std::int32_t(i + 1));
        }
    return pairs_array(M, pairs);
}

// The connection flags of the kept vertices: a flag stays only while the next
// kept vertex is the one it joined before.
py::object kept_connect(const kit::Mod &M, py::handle connect, py::array_t<py::ssize_t> kept, py::ssize_t n) {
    // Indexing by an array of positions copies in numpy, so clearing flags below leaves the stored
    // ones as they were while keep_vertexes is still preparing.
    py::object flags = M["np"].attr("asarray")(connect)[kept];  // a new array
    auto k = kept.unchecked<1>();
    const py::ssize_t m = k.shape(0);
    py::array_t<bool> apart(m);
    auto a = apart.mutable_unchecked<1>();
    // Marks each kept vertex whose old successor is gone. With n = 5 and kept [0, 1, 3, 4], only i
    // = 1 is marked, because 3 is not 1 + 1. The last kept vertex is marked unless it was the
    // line's last vertex, whose flag passes through unchanged.
    for (py::ssize_t i = 0; i < m; ++i) a(i) = i + 1 < m ? k(i + 1) != k(i) + 1 : k(i) != n - 1;
    // Flags are only cleared here, never set, so a break that the line already had between two
    // kept neighbours survives the trim.
    flags[apart] = py::int_(0);
    return flags;
}

// The segments between kept vertices, renumbered; a stored pair that names no
// vertex of the line goes too.
py::object kept_segment(const kit::Mod &M, py::handle segment, py::array_t<py::ssize_t> kept, py::ssize_t n) {
    py::object np = M["np"];
    // The reshape takes the empty 1-D array of pairs_array as well as a (k, 2) one. The wide
    // integer type lets an index be tested against n before it is narrowed to int32.
    auto pairs = py::array_t<long long, py::array::c_style | py::array::forcecast>::ensure(
        np.attr("asarray")(segment).attr("reshape")(-1, 2));
    if (!pairs) throw py::error_already_set();
    // Maps an old vertex position to its new one, with -1 for a vertex that is dropped: n = 5 and
    // kept [0, 1, 3, 4] give [0, 1, -1, 2, 3].
    std::vector<py::ssize_t> renumber(size_t(std::max<py::ssize_t>(n, 0)), -1);
    auto k = kept.unchecked<1>();
    // Neither access is bounds-tested, so the kept positions must already lie in 0..n - 1, with
    // negative ones resolved; keep_vertexes passes what kit::vertex_positions returned.
    for (py::ssize_t i = 0; i < k.shape(0); ++i) renumber[size_t(k(i))] = i;
    auto p = pairs.unchecked<2>();
    std::vector<std::int32_t> out;
    for (py::ssize_t r = 0; r < p.shape(0); ++r) {
        long long a = p(r, 0), b = p(r, 1);
        // Has to come before the lookups, since a and b index the renumber table directly.
        if (a < 0 || b < 0 || a >= n || b >= n) continue;
        // A segment needs both its ends. With the table [0, 1, -1, 2, 3], the pair [1, 2] is
        // dropped, [3, 4] becomes [2, 3], and a pair [1, 3] would stay as [1, 2], because stored
        // segments may join vertices that are not neighbours.
        if (renumber[size_t(a)] < 0 || renumber[size_t(b)] < 0) continue;
        out.push_back(std::int32_t(renumber[size_t(a)]));
        out.push_back(std::int32_t(renumber[size_t(b)]));
    }
    return pairs_array(M, out);
}

void add_line_construction(kit::ClassBuilder &cb) {
    auto cls = cb.cls_ref();
    cb.attr("geometry_type", py::str("Line"));

    cb.init(
        [cls](py::object self, py::object name, py::object connect) {
            // The point object's part is built first, because set_connect below works on
            // self.vertexes. The call is resolved from the captured class rather than from the
            // type of self, which in a subclass would lead back to this initializer.
            kit::super(*cls, self).attr("__init__")(name);
            self.attr("line_style") = py::none();
            // None is left out here on purpose: set_connect(None) would store default flags,
            // whereas a new line is to have no "connect" entry at all, a state that keep_vertexes
            // tests for.
            if (!connect.is_none()) self.attr("set_connect")(connect, py::arg("save") = true);
            // Replaces the None set above by a real style; make_connect reads line_style["closed"]
            // and could not work without one.
            self.attr("set_line_style")();
        },
        py::arg("name") = py::none(), py::arg("connect") = py::none(),
        "Make an empty line: a point object with the default line style and no segments.\n\n"
        "name: the line's name, stored unchanged.\n"
        "connect: the connection flags, one per vertex (set_connect), or None for none yet.");

    kit::add_style_setter(cb, "set_line_style", "line_style", "LINE_STYLE",
                          "Store the line style: colour, width, opacity and whether the line is closed.");

    cb.staticmethod(
        "get_tuple_line",
        [](py::object line_style) {
            // The colour is spread into separate entries, so the tuple has five: width 2, colorRGB
            // (0, 255, 0) and opacity 1 give (2, 0, 255, 0, 1).
            std::vector<py::object> rgb = kit::unpack(line_style["colorRGB"], 3);
            py::object alpha = line_style["opacity"];
            return py::make_tuple(line_style["width"], rgb[0], rgb[1], rgb[2], alpha);
        },
        py::arg("line_style"),
        "Return (width, r, g, b, alpha) of a line style dictionary: its width, colorRGB and opacity.\n\n"
        "line_style: a line style dictionary.");
}

// The connection flags and the segment pairs: made from the vertices, stored and stamped.
void add_line_connection(kit::ClassBuilder &cb) {
    // First step of a fixed sequence: make_connect, set_connect, make_segment, set_segment. It may
    // lengthen the vertices, so flags made earlier would be one short, and make_segment reads only
    // flags that are already stored.
    cb.method(
        "make_connect",
        [](const kit::Mod &M, py::object self) {
            py::object np = M["np"];
            py::object vertexes = self.attr("vertexes");
            py::ssize_t n = kit::Int<py::ssize_t>::of(self.attr("n_vertexes"), "n_vertexes", kit::Whole::INDEX);
            py::object xyz = vertexes["xyz"];
            // The size test comes before xyz is indexed, so short lines never get that far. The
            // vertex test makes a repeated call harmless: A, B, C becomes A, B, C, A with four
            // flags, and a second call finds A at both ends and adds nothing.
            if (truthy(self.attr("line_style")["closed"]) && n > 2 &&
                !same_vertex(xyz[py::int_(0)], xyz[py::int_(-1)])) {
                // build every lengthened array before replacing any
                py::object key = self.attr("prop_array_key");
                // The list fixes the order, so that grown[i] goes back to the record it was made
                // from. The records are the line's own, so assigning to them below changes the
                // properties in place.
                py::list records = py::list(self.attr("prop").attr("values")());
                std::vector<py::object> grown;
                for (py::handle record : records) {
                    py::object values = record[key];
                    // The first value is taken as a slice to keep its axis, which lets the same
                    // line extend a 1-D property and one with several columns. If a concatenation
                    // raises here, nothing on the line has changed yet.
                    grown.push_back(np.attr("concatenate")(py::make_tuple(values, values[rows(0, 1)])));
                }
                py::object closed = np.attr("concatenate")(py::make_tuple(xyz, xyz[rows(0, 1)]));
                for (size_t i = 0; i < grown.size(); ++i) records[i][key] = grown[i];
                // Both xyz and the properties now have one row more. The added vertex repeats an
                // existing one, so the extent of the line stays the same.
                vertexes["xyz"] = closed;
                // the grown properties are saved with the project: so must the vertices be
                kit::stamp(M, vertexes, "xyz", kit::Stamp::DUE_AS_OF_LMT);
                // Counted up by hand so that the flags returned below match the lengthened xyz.
                ++n;
            }
            return np.attr("ones")(n);
        },
        "Close the line when its style asks for it (the first vertex repeated at the end of xyz and of every "
        "property), then return one connection flag (1.0) per vertex; nothing is stored.");

    cb.method(
        "make_segment",
        [](const kit::Mod &M, py::object self) {
            // The flags come from the line and not from an argument, so set_connect has to run
            // first. If the vertices have grown since, segments_of raises an IndexError instead of
            // guessing the missing flags.
            py::object connect = self.attr("vertexes")["connect"];
            py::ssize_t n = kit::Int<py::ssize_t>::of(self.attr("n_vertexes"), "n_vertexes", kit::Whole::INDEX);
            return segments_of(M, connect, n);
        },
        "Return the int32 (k, 2) pairs [i, i + 1] of the vertices that the stored connection joins; nothing is "
        "stored.");

    cb.method(
        "set_connect",
        [](const kit::Mod &M, py::object self, py::object connect, py::object save) {
            if (connect.is_none()) {
                // without vertices two flags; with vertices all joined in order
                py::object xyz = self.attr("vertexes")["xyz"];
                // The two flags without vertices describe the same single segment as the [[0, 1]]
                // that set_segment stores for None.
                connect = xyz.is_none() ? M["np"].attr("array")(py::make_tuple(1.0, 1.0))
                                        : M["np"].attr("ones")(self.attr("n_vertexes"));
            }
            // The length is not tested here: flags that are too few show up only in make_segment.
            // The segments are not rebuilt either, so a caller that changes the flags has to
            // follow with make_segment and set_segment.
            self.attr("vertexes")["connect"] = connect;
            kit::stamp(M, self.attr("vertexes"), "con", truthy(save));
        },
        py::arg("connect"), py::arg("save") = true,
        "Store the connection flags as given and stamp them.\n\n"
        "connect: one flag per vertex, 1 where the vertex is joined to the next; None stores two ones.\n"
        "save: true when the flags still have to be saved with the project, false when they are as stored.");

    cb.method(
        "set_segment",
        [](const kit::Mod &M, py::object self, py::object segment, py::object save) {
            if (segment.is_none())
                segment = M["np"].attr("array")(py::make_tuple(py::make_tuple(0, 1)));
            // The pairs are not compared with the vertices here; kept_segment is where pairs
            // outside 0..n - 1 fall away.
            self.attr("vertexes")["segment"] = segment;
            kit::stamp(M, self.attr("vertexes"), "seg", truthy(save));
        },
        py::arg("segment"), py::arg("save") = true,
        "Store the segment pairs as given and stamp them.\n\n"
        "segment: a (k, 2) array of the vertex indexes that segments join; None stores [[0, 1]].\n"
        "save: true when the segments still have to be saved with the project, false when they are as stored.");
}

// The point object's crop and clip keep vertices; the flags and segments follow.
void add_line_trim(kit::ClassBuilder &cb) {
    auto cls = cb.cls_ref();
    cb.method(
        "keep_vertexes",
        [cls](const kit::Mod &M, py::object self, py::object index) {
            py::object np = M["np"];
            py::object vertexes = self.attr("vertexes");
            // Read before the point object trims the vertices: both helpers need the old count to
            // judge the old positions.
            py::ssize_t n = kit::Int<py::ssize_t>::of(self.attr("n_vertexes"), "n_vertexes", kit::Whole::INDEX);
            py::array_t<py::ssize_t> kept = kit::vertex_positions(index, n);
            // trim nothing until every trimmed component is known
            py::object connect, segment;
            // A component the line does not have stays absent. The py::object is then a null
            // handle, and that is what the tests after the trim look at, not the truth value of an
            // array.
            if (vertexes.contains("connect")) connect = kept_connect(M, vertexes["connect"], kept, n);
            if (vertexes.contains("segment")) segment = kept_segment(M, vertexes["segment"], kept, n);
            // The resolved positions are passed on instead of the caller's index, so the vertices
            // are trimmed by the same list as the flags and segments.
            kit::super(*cls, self).attr("keep_vertexes")(kept);
            // Stored through the setters so that the stamps follow; save is left at its default,
            // which marks the trimmed flags and segments as still to be saved.
            if (connect) self.attr("set_connect")(connect);
            if (segment) self.attr("set_segment")(segment);
        },
        py::arg("index"),
        "Keep only the vertices at the given positions; the connection flags and segments follow, joining only kept "
        "vertices that were joined before.\n\n"
        "index: the positions kept, a list or array of integers, negative ones counting from the end.");
}

// set_pg3d_lines: the callers (hand picking, section cuts) hand over the new
// positions and refresh or rely on the visuals afterwards.
void add_line_redraw(kit::ClassBuilder &cb) {
    cb.method(
        "set_pg3d_lines",
        [](const kit::Mod &M, py::object self, py::object pos) {
            py::object np = M["np"];
            py::object vertexes = self.attr("vertexes");
            py::object xyz = vertexes["xyz"];
            py::object given = np.attr("array")(pos);  // the line's own copy
            const py::ssize_t n = py::len(given);
            // a closed line holds the positions and one repeated vertex more
            bool held = !xyz.is_none() && py::len(xyz) >= size_t(n) &&
                        truthy(np.attr("array_equal")(xyz[rows(0, n)], given));
            if (!held) {
                // Must be worked out before set_vertexes replaces xyz, after which the lengths
                // would agree. Moving a vertex of a five-vertex line keeps its flags and segments,
                // breaks included; going from four to five rebuilds them.
                bool recount = xyz.is_none() || py::len(xyz) != size_t(n);
                self.attr("set_vertexes")(given);
                self.attr("set_xyz_range")();
                kit::refresh_coordinate_properties(M, self, given);
                if (recount) {
                    // With vertices stored, None gives one flag per vertex, and make_segment then
                    // reads those flags, hence the order. make_connect is not called, so no
                    // closing vertex is appended here even when the style is closed.
                    self.attr("set_connect")(py::none());
                    self.attr("set_segment")(self.attr("make_segment")());
                }
            }
            // Runs even when the positions were already held: a caller that filled the line
            // beforehand, as the hand-pick dialog does, comes here only for the redraw.
            self.attr("translate_plot")();
        },
        py::arg("pos"),
        "Take new vertex positions (a copy): unless the line already starts with them, replace the vertices, the "
        "range and the coordinate properties, joining the vertices in order when their number changed; then redraw "
        "every visual.\n\n"
        "pos: the new (n, 3) positions.");
}

void add_line_persistence(kit::ClassBuilder &cb) {
    auto cls = cb.cls_ref();
    cb.method(
        "create_sqlite_tables",
        [cls](py::object self) {
            kit::super(*cls, self).attr("create_sqlite_tables")();
            py::object db = self.attr("db_sqlite");
            db.attr("ct_line_style")();
            db.attr("ct_line_connection")();
        },
        "Make the tables of a point object, then those of the line style and the connection, in the attached "
        "database.");

    cb.method(
        "save_to_sqlite",
        [](const kit::Mod &M, py::object self, py::object db_sqlite, py::object to_project, py::object to_object) {
            // Built once, on the first call, from a copy of the point object's list, so that list
            // itself is not extended.
            static const std::vector<kit::Write> writes = [] {
                std::vector<kit::Write> w = kit::POINT_WRITES;
                w.push_back({"save_lsty", "line_style"});
                // No entry is added for the segment pairs: they can be made again from the flags,
                // as make_line_visual does when the line has none.
                w.push_back({"save_lcon", "vertexes", nullptr, true, "connect"});
                return w;
            }();
            kit::save_components(M, self, db_sqlite, writes, to_project, to_object,
                                 [&] { kit::check_point_to_save(self); });
        },
        py::arg("db_sqlite") = py::none(), py::arg("to_project") = true, py::arg("to_object") = false,
        "Save what a point object saves, then the line style and the connection, as one unit; a refused save writes "
        "nothing.\n\n"
        "db_sqlite: the database to write to for this call only; None writes to the attached one.\n"
        "to_project: the database writer's flag: save for the project, writing only what its stamps say is unsaved.\n"
        "to_object: the database writer's flag: save the object itself, whatever its stamps say.");

    cb.method(
        "load_from_sqlite",
        [](const kit::Mod &M, py::object self, py::object db_sqlite, py::object save) {
            // The point object's loads come first because the flags depend on the vertices: with
            // none stored, set_connect counts the vertices, and before these are loaded it would
            // store just two flags.
            static const std::vector<kit::Load> loads = [] {
                std::vector<kit::Load> l = kit::POINT_LOADS;
                l.push_back({"load_from_sqlite_lsty"});
                l.push_back({"load_from_sqlite_lcon", true});
                return l;
            }();
            kit::load_components(M, self, db_sqlite, save, "Start load {}", "Complete load {}", loads);
        },
        py::arg("db_sqlite") = py::none(), py::arg("save") = true,
        "Load what a point object loads, then the line style and the connection stored under the line's name.\n\n"
        "db_sqlite: the database to read; None reads the attached one (a given one stays attached).\n"
        "save: true when what is loaded still has to be saved with the project, false when it is as stored.");

    cb.method(
        "load_from_sqlite_lsty",
        [](py::object self) { kit::load_component(self, "load_lsty", "set_line_style"); },
        "Load the stored line style through set_line_style (none stored: the default style).");

    // Only the flags are set. The segments are left alone, so a freshly loaded line gets them when
    // its first plot is made or when a caller runs make_segment and set_segment.
    cb.method(
        "load_from_sqlite_lcon",
        [](py::object self, py::object save) { kit::load_component(self, "load_lcon", "set_connect", save); },
        py::arg("save") = true,
        "Load the stored connection flags (none stored: every vertex joined in order).\n\n"
        "save: true when the flags still have to be saved with the project, false when they are as stored.");
}

}  // namespace

KIT_MODULE(line, m) {
    m.attr("__doc__") = "The Line data object: a point object whose vertices are joined into segments.";
    // These names are looked up at run time, as M["np"] here and M["LinePlot"] in the plots, so
    // renaming an entry breaks code that the compiler cannot check.
    kit::bind(m, {{"copy"},
                  {"datetime", "datetime"},
                  {"numpy", nullptr, "np"},
                  {"gopoint.point", "Point"},
                  {".visual", "LinePlot"},
                  {"tavra.utils.plotting", "LINE_STYLE"},
                  {"tavra.utils.envars", "LMT_LST_DELTA"},
                  {"tavra.utils.envars", "COORDINATE_PROPERTY_NAMES"},
                  {"tavra.utils.logger", "logger"}});

    // Comes after the binding, since the base class Point is taken from the module; build() comes
    // last, once every part has added its methods.
    kit::ClassBuilder cb(m, "Line", py::make_tuple(m.attr("Point")));
    add_line_construction(cb);
    add_line_connection(cb);
    add_line_trim(cb);
    line_parts::add_plots(cb);
    add_line_redraw(cb);
    add_line_persistence(cb);
    cb.build();
}
