// The saves of the data objects to the project database: each writes its
// components one writer at a time, as one unit, after the checks that keep
// what its load takes back the same as what was saved.
#pragma once

#include <functional>

#include "kit/kit.hpp"

namespace kit {

// One component writer: db.<writer>(name, self.<attr>[, self.<attr2>]), with
// to_project / to_object as keywords when `flagged`; `what` names the
// component in a refusal (default: attr).
struct Write {
    const char *writer;
    const char *attr;
    const char *attr2 = nullptr;
    bool flagged = false;
    const char *what = nullptr;
};

// What every Point writes, in its order.
extern const std::vector<Write> POINT_WRITES;

// Runs `writes` as one unit of the database object `db`. Over SQLite (its
// `connect` a sqlite3 connection) they run inside a savepoint that a failure
// rolls back, so a refused save leaves the stored object as it was, also after
// the host's next commit. The host's transaction stays the host's: what it
// wrote before stays pending, and where none is open one is begun as the
// connection would begin it at the first write, so nothing is committed here.
// Any other database object is written as it is.
void as_one_unit(py::handle db, const std::function<void()> &writes);

// Writes the components of `self` on `db` as one unit: every writer is looked
// up and every value read first (a missing database fails there, before
// anything is written), the object's name must be a text (a TypeError naming
// the object), then `check` runs, then the writers in order. A
// writer's ValueError or TypeError (the host's database refuses what its load
// would not give back as given) comes back of its type, naming the object and
// the component.
void write_components(py::handle self, py::handle db, const std::vector<Write> &writes,
                      py::handle to_project, py::handle to_object,
                      const std::function<void()> &check = {});

// The save protocol: logs "Start save object: {}", writes every component on
// the given database (else the object's own; a given one is not kept) as
// write_components does, logs "Done save object: {}".
void save_components(const Mod &M, py::handle self, py::handle db_sqlite,
                     const std::vector<Write> &writes, py::handle to_project,
                     py::handle to_object, const std::function<void()> &check = {});

// "<class> <name!r>", how a refusal names a data object.
py::str object_named(py::handle self);
// Raises `type` with "<class> <name!r>: <text>".
[[noreturn]] void refuse(PyObject *type, py::handle self, const py::str &text);

// What a vertex object's save checks first, so that what its load takes back
// is what was saved: xyz is an (n, 3) array of real numbers (returns n), and
// every property is named by a text that UTF-8 encodes (a lone surrogate is
// the codec's error, naming the object and the property) and holds one value
// per vertex.
py::ssize_t vertices_to_save(py::handle self);
void check_properties_to_save(py::handle self, py::ssize_t n);
// Both: what a Point's save checks.
void check_point_to_save(py::handle self);

}  // namespace kit
