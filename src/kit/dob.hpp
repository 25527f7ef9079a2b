// Glue of the data objects: the link to the project database, the stamps of
// the vertex components, their columns and positions, and for the
// vertex-based objects (Point and the objects derived from it) the load
// protocol that walks the components one loader at a time. Their saves are
// in kit/saves.hpp.
#pragma once

#include "kit/kit.hpp"

namespace kit {

// The link to the project database that every data object carries: `name` over
// `_name`, set_database(db_sqlite=None, file=None), commit_sqlite and close_sqlite
// (through the database's `connect`).
void add_database_link(ClassBuilder &cb);

// How the per-vertex component `key` of a vertexes dictionary is stamped, its
// last-modified <key>LMT and last-saved <key>LST.
enum class Stamp {
    // changed now (clock read once): LMT = now, LST one LMT_LST_DELTA earlier,
    // the change still to be saved
    DUE,
    // as stored (just loaded): LMT = now, LST one LMT_LST_DELTA later
    STORED,
    // a new object's: LST = now, then LMT = the clock read again, so that LST
    // is never later (in this key order)
    NEW,
    // changed by other means than its setter, to be saved with the rest: LST one
    // LMT_LST_DELTA before the LMT it keeps
    DUE_AS_OF_LMT,
};
// Uses the module's bound `datetime` (the class) and `LMT_LST_DELTA`.
void stamp(const Mod &M, py::handle vertexes, const std::string &key, Stamp how);
// A setter's stamp: DUE when the change still has to be saved, else STORED.
inline void stamp(const Mod &M, py::handle vertexes, const std::string &key, bool due) {
    stamp(M, vertexes, key, due ? Stamp::DUE : Stamp::STORED);
}

// The key of the column xyz[:, i] of a vertex array.
py::tuple column_key(int i);
// xyz[:, :2]: the X and Y of every vertex, what a 2D viewer draws.
py::object xy_columns(py::handle xyz);

// The viewer a visual is made for: 3 when dim == 3 (tested first), 2 when
// dim == 2; any other dim logs "Unknown dimension" at error level through the
// module's bound `logger` and raises ValueError("Unknown dimension: <repr>").
int viewer_dim(const Mod &M, py::handle dim);

// After xyz changed: each property named like a coordinate (the module's bound
// COORDINATE_PROPERTY_NAMES, X, Y and Z in order) that the object has gets the
// new column of xyz through the object's update_property.
void refresh_coordinate_properties(const Mod &M, py::handle self, py::handle xyz);

// The vertex positions that `index` names: a list, tuple or one-dimensional
// array of integers (not bools, not a mask), each from -n to n - 1, negative
// ones counting from the end. Returns them as positions from 0. What is no
// integer is a TypeError, what does not fit 64 bits a ValueError, a position
// outside an IndexError, each naming the argument and the place in it
// ("index[2]").
py::array_t<py::ssize_t> vertex_positions(py::handle index, py::ssize_t n, const char *what = "index");

// One vertex position given as an integer (not a bool), within 64 bits.
long long vertex_position(py::handle index, const std::string &what = "index");

// One component loader of the object: self.<method>([save=save]).
struct Load {
    const char *method;
    bool takes_save = false;
};

// What every Point loads, in its order.
extern const std::vector<Load> POINT_LOADS;

// The load protocol: logs start_fmt with the name, attaches a given database
// alone (its file name becomes None), runs the loaders, logs done_fmt. When a
// loader fails, the object's attributes and the contents of its dictionaries
// and lists are put back as they were before the load.
void load_components(const Mod &M, py::handle self, py::handle db_sqlite, py::handle save,
                     const char *start_fmt, const char *done_fmt, const std::vector<Load> &loads);

// self.<setter>(self.db_sqlite.<reader>(self.name)[, save=save]): one stored
// component applied through its setter.
void load_component(py::handle self, const char *reader, const char *setter,
                    py::handle save = py::handle());

// set_<what>_style(<what>_style=None, update_plots=False): stores the style itself,
// or a deep copy of the host's default (the module's `copy` and `default_name`),
// and restyles the visuals when asked. `doc` says what it stores; the
// parameters' lines are added.
void add_style_setter(ClassBuilder &cb, const char *method, const char *attr, const char *default_name,
                      const char *doc);

// make_vs2d(parent="viewer") and make_vs3d: self.<builder>(dim=2 or 3) kept in
// vs2d / vs3d under the viewer's name. `doc` says what they make; which
// visual, and the parameter's line, are added.
void add_visual_makers(ClassBuilder &cb, const char *builder, const char *doc);

}  // namespace kit
