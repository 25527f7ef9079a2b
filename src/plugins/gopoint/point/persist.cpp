// Saving and loading through the host's project database, component by
// component, and the property operations that delete a stored record.
// Nothing here commits: the host decides when writes are kept.
#include "kit/dob.hpp"
#include "kit/saves.hpp"

#include "plugins/gopoint/point/parts.hpp"

namespace py = pybind11;

namespace point_parts {

namespace {

// Names of database methods, called without arguments and in this order by create_sqlite_tables.
// They are looked up as strings at run time, so a misspelt entry raises AttributeError only when
// the loop reaches it, after the tables before it have been requested.
const char *const TABLE_MAKERS[] = {"ct_atom_style",      "ct_geometry_type", "ct_current_property",
                                    "ct_point_vertexes",  "ct_property_arrays", "ct_properties",
                                    "ct_color_gradient_ticks"};

// Delete the stored record of one property through a database opened anew on
// the object's file and closed afterwards (db_sqlite stays that closed one).
// An object given a database without a file name deletes through that
// attached database instead: a new one over no file is an empty one in memory.
void remove_stored_property(py::object self, py::object property_name) {
    // Both values are read before open_sqlite runs, because that call overwrites db_sqlite. Read
    // afterwards, the attached database would no longer be reachable from the object, and an
    // object without a file name would delete from the new empty database.
    py::object attached = self.attr("db_sqlite");
    const bool no_file = self.attr("db_sqlite_file").is_none();
    self.attr("open_sqlite")();
    py::object target = no_file ? attached : py::object(self.attr("db_sqlite"));
    target.attr("remove_dob_prop")(self.attr("name"), property_name);
    self.attr("close_sqlite")();
}

}  // namespace

void add_persistence(kit::ClassBuilder &cb) {
    kit::add_database_link(cb);

    cb.method(
        "create_sqlite_tables",
        [](py::object self) {
            // Works on whatever db_sqlite holds and opens nothing itself, so a database has to be
            // attached, or open_sqlite called, beforehand.
            py::object db = self.attr("db_sqlite");
            for (const char *maker : TABLE_MAKERS) db.attr(maker)();
        },
        "Make the tables a point object is saved in (style, kind, current property, vertices, properties, "
        "gradients) in the attached database.");

    cb.method(
        "open_sqlite",
        [](const kit::Mod &M, py::object self) {
            py::object file = self.attr("db_sqlite_file");
            // The previous db_sqlite is replaced without a close call. A caller that still needs
            // it has to take its own reference first, as remove_stored_property does with
            // attached.
            self.attr("db_sqlite") = M["DBSQLite"](py::arg("file") = file);
        },
        "Replace db_sqlite by a new database object opened on db_sqlite_file.");

    cb.method(
        "save_to_sqlite",
        [](const kit::Mod &M, py::object self, py::object db_sqlite, py::object to_project, py::object to_object) {
            // The check is handed over as a callback, so save_components decides when it runs. It
            // captures self by reference and is therefore valid only for the duration of this
            // call; it must not be stored for later.
            kit::save_components(M, self, db_sqlite, kit::POINT_WRITES, to_project, to_object,
                                 [&] { kit::check_point_to_save(self); });
        },
        py::arg("db_sqlite") = py::none(), py::arg("to_project") = true,
        py::arg("to_object") = false,
        "Save style, kind, current property, coordinates and properties as one unit; a refused save writes nothing.\n\n"
        "db_sqlite: the database to write to for this call only; None writes to the attached one.\n"
        "to_project: the database writer's flag: save for the project, writing only what its stamps say is unsaved.\n"
        "to_object: the database writer's flag: save the object itself, whatever its stamps say.");

    cb.method(
        "load_from_sqlite",
        [](const kit::Mod &M, py::object self, py::object db_sqlite, py::object save) {
            kit::load_components(M, self, db_sqlite, save, "Start load object: {}",
                                 "Complete load object: {}", kit::POINT_LOADS);
        },
        py::arg("db_sqlite") = py::none(), py::arg("save") = true,
        "Load the coordinates, properties, marker style and current property stored under the object's name.\n\n"
        "db_sqlite: the database to read; None reads the attached one (a given one stays attached).\n"
        "save: true when what is loaded still has to be saved with the project, false when it is as stored.");

    cb.method(
        "load_from_sqlite_vtx",
        [](const kit::Mod &M, py::object self, py::object save) {
            py::object db = self.attr("db_sqlite");
            py::object xyz = db.attr("load_vtx")(self.attr("name"));
            // None means that no such object is stored, which differs from an empty array: that is
            // a stored object without vertices and loads normally. Raising here, before
            // set_vertexes, leaves the object's present coordinates as they were.
            if (xyz.is_none()) {
                // Picks what the message names: the object's own file, else the database's, else
                // plain words. For an object called P1 with neither, it reads "The database of the
                // project holds no object named 'P1'." The None defaults keep a missing attribute
                // from hiding the real error.
                py::object file = py::getattr(self, "db_sqlite_file", py::none());
                if (file.is_none()) file = py::getattr(db, "file", py::none());
                kit::raise_obj(PyExc_KeyError,
                               kit::format("The database {} holds no object named {!r}.",
                                           file.is_none() ? py::object(py::str("of the project")) : file,
                                           self.attr("name")));
            }
            // The vertices go in before the range is refreshed, since set_xyz_range gets no
            // argument here and can work only from the object's own state.
            self.attr("set_vertexes")(py::arg("vertexes") = xyz, py::arg("save") = save);
            // no vertices (all cropped away): no extent either
            py::tuple shape = M["np"].attr("shape")(xyz);
            // An array of shape (0, 3) sets the range to None, while (5, 3) goes on to
            // set_xyz_range. The size test comes first because a scalar has the shape (), which
            // has no first entry to compare.
            if (shape.size() > 0 && py::object(shape[0]).equal(py::int_(0)))
                self.attr("xyz_range") = py::none();
            else
                self.attr("set_xyz_range")();
        },
        py::arg("save") = true,
        "Load the stored coordinates through set_vertexes, then refresh the range.\n\n"
        "save: true when the coordinates still have to be saved with the project, false when they are as stored.");

    cb.method(
        "load_from_sqlite_props",
        [](py::object self, py::object save) {
            py::object items = self.attr("db_sqlite").attr("load_props")(self.attr("name"));
            // Each item is read by position as name, data, clip, gradient. Properties already on
            // the object are not cleared first, and with nothing stored the loop leaves it
            // unchanged. The call goes through self, so a subclass's add_property is used.
            for (py::handle item : items) {
                std::vector<py::object> v = kit::unpack(item, 4);
                self.attr("add_property")(v[0], py::arg("array") = v[1], py::arg("clip") = v[2],
                                          py::arg("gradient") = v[3], py::arg("save") = save);
            }
        },
        py::arg("save") = true,
        "Re-create every stored property (data, clip, gradient) through add_property.\n\n"
        "save: true when the properties still have to be saved with the project, false when they are as stored.");

    cb.method(
        "load_from_sqlite_atom",
        [](py::object self) { kit::load_component(self, "load_atom", "set_atom_style"); },
        "Load the stored marker style through set_atom_style (none stored: the default style).");

    cb.method(
        "load_from_sqlite_cprop",
        [](py::object self) {
            // The name refers to an entry of prop, so load the properties before calling this: the
            // styling code looks up prop[current_property] and raises KeyError when that entry is
            // absent. The loaded value is passed on unchecked, even if it is None.
            py::object cprop = self.attr("db_sqlite").attr("load_cprop")(self.attr("name"));
            self.attr("set_current_property")(py::arg("prop_name") = cprop);
        },
        "Make the stored current property current again.");

    cb.method(
        "rename_property",
        [](py::object self, py::object property_name, py::object new_name) {
            // Only the name changes, not the data or colours, so it is assigned directly instead
            // of going through set_current_property.
            if (py::object(self.attr("current_property")).equal(property_name))
                self.attr("current_property") = new_name;
            py::object prop = self.attr("prop");
            // Without a default, pop raises KeyError for an unknown name, and the stored records
            // are then left alone.
            py::object record = prop.attr("pop")(property_name);
            // the record goes last even when new_name was present before
            prop.attr("pop")(new_name, py::none());
            // With a, b, c in prop, renaming a to c gives b, c, where c now holds the record of a
            // and the old c is gone.
            prop[new_name] = record;
            // This deletes the old record only. Nothing is written under new_name here; that takes
            // a later save.
            remove_stored_property(self, property_name);
        },
        py::arg("property_name"), py::arg("new_name"),
        "Give a property a new name and delete the record stored under the old one.\n\n"
        "property_name: an existing property's name.\n"
        "new_name: its new name.");

    cb.method(
        "remove_property",
        [](py::object self, py::object property_name) {
            // Remembered now because the next call may move current_property, and the check after
            // the deletion still needs to know.
            bool was_current = py::object(self.attr("current_property")).equal(property_name);
            if (was_current) self.attr("set_current_property")();
            // The stored record goes first: if the database raises, the property is still present
            // in the object.
            remove_stored_property(self, property_name);
            self.attr("prop").attr("__delitem__")(property_name);
            // the host chose while the record was still there: never keep
            // naming a property that is gone
            if (was_current && py::object(self.attr("current_property")).equal(property_name)) {
                // Second choice, made with the entry gone. If au was the only property, the first
                // call could only settle on au again; should this one leave au in place too,
                // current_property ends as None.
                self.attr("set_current_property")();
                if (py::object(self.attr("current_property")).equal(property_name))
                    self.attr("current_property") = py::none();
            }
        },
        py::arg("property_name"),
        "Delete the property's stored record, then drop the property from the object.\n\n"
        "property_name: an existing property's name.");
}

}  // namespace point_parts
