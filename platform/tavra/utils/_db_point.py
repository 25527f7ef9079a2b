"""Tables of vertex objects: points, and the lines and labels built on them.

Every record is keyed by the object's name; a per-vertex component (``xyz``
here, ``connect``/``segment``/``label`` of lines and labels) is one row of its
own table holding the value and its last-modified / last-saved stamps, so a
new component is a new table made with ``_ct_component`` and written and read
with ``_save_component`` / ``_load_component``.

The vertex-component and property writers write when either save target is
asked for: ``to_project`` (this is the project database) or ``to_object``
(this is a database file of the object itself, which another project loads).
A project save passes over a vertex component that is as stored.
"""
import datetime


def _stamp(value):
    return value.isoformat() if isinstance(value, datetime.datetime) else None


def _gradient_of(db, gradient, ticks_at, ticks_form, ticks):
    """A stored gradient, its ticks (kept apart) put back where they stood and
    in their form."""
    gradient = db.from_json(gradient)
    if ticks_form is None:
        return gradient
    items = list(gradient.items())
    ticks = [db.from_json(t) for t in ticks]
    items.insert(ticks_at, ("ticks", tuple(ticks) if ticks_form == "tuple" else ticks))
    return dict(items)


class PointTables:
    # ------------------------------------------------------------ helpers
    @staticmethod
    def _key(name):
        # rows under a NULL name could never be found again
        if name is None:
            raise ValueError("a data object needs a name to be stored")
        return name

    def _ct_component(self, table):
        # table names are fixed by the callers, never user text
        self.execute("CREATE TABLE IF NOT EXISTS {} (name TEXT PRIMARY KEY, value, "
                     "lmt TEXT, lst TEXT)".format(table))

    def _save_component(self, table, name, vertexes, key, stamp=None, to_project=True,
                        to_object=False):
        """Write one component (stamped ``<stamp>LMT`` / ``<stamp>LST``, the key
        itself by default). A component whose last save is later than its last
        change is as stored in the project: a project save passes it over, a
        save to the object's own file writes it all the same."""
        if not (to_project or to_object):
            return
        stamp = stamp or key
        lmt, lst = vertexes.get(stamp + "LMT"), vertexes.get(stamp + "LST")
        if not to_object and lmt is not None and lst is not None and lst > lmt:
            return
        value = vertexes.get(key)
        row = (self._key(name), None if value is None else self.encode_value(value),
               _stamp(lmt), _stamp(lst))
        self.execute("INSERT INTO {} (name, value, lmt, lst) VALUES (?, ?, ?, ?) "
                     "ON CONFLICT(name) DO UPDATE SET value = excluded.value, "
                     "lmt = excluded.lmt, lst = excluded.lst".format(table), row)

    def _load_component(self, table, name):
        row = self.execute("SELECT value FROM {} WHERE name = ?".format(table),
                           (name,)).fetchone()
        return None if row is None else self.decode_value(row[0])

    def _save_json(self, table, column, name, value):
        self.execute("INSERT INTO {0} (name, {1}) VALUES (?, ?) "
                     "ON CONFLICT(name) DO UPDATE SET {1} = excluded.{1}".format(table, column),
                     (self._key(name), self.to_json(value)))

    def _load_json(self, table, column, name):
        row = self.execute("SELECT {} FROM {} WHERE name = ?".format(column, table),
                           (name,)).fetchone()
        return None if row is None else self.from_json(row[0])

    # ------------------------------------------------------------ tables
    def ct_atom_style(self):
        self.execute("CREATE TABLE IF NOT EXISTS atom_style (name TEXT PRIMARY KEY, style TEXT)")

    def ct_geometry_type(self):
        self.execute("CREATE TABLE IF NOT EXISTS geometry_type "
                     "(name TEXT PRIMARY KEY, geometry_type TEXT)")

    def ct_current_property(self):
        self.execute("CREATE TABLE IF NOT EXISTS current_property "
                     "(name TEXT PRIMARY KEY, prop_name TEXT)")

    def ct_point_vertexes(self):
        self._ct_component("point_vertexes")

    def ct_property_arrays(self):
        self.execute("CREATE TABLE IF NOT EXISTS property_arrays (name TEXT NOT NULL, "
                     "prop_name TEXT NOT NULL, array BLOB, PRIMARY KEY (name, prop_name))")

    def ct_properties(self):
        # position keeps the order of the object's prop; ticks_at/ticks_form
        # say where the gradient's "ticks" (kept in color_gradient_ticks) go back
        self.execute("CREATE TABLE IF NOT EXISTS properties (name TEXT NOT NULL, "
                     "prop_name TEXT NOT NULL, position INTEGER NOT NULL, clip TEXT, "
                     "gradient TEXT, ticks_at INTEGER, ticks_form TEXT, "
                     "PRIMARY KEY (name, prop_name))")

    def ct_color_gradient_ticks(self):
        self.execute("CREATE TABLE IF NOT EXISTS color_gradient_ticks (name TEXT NOT NULL, "
                     "prop_name TEXT NOT NULL, tick INTEGER NOT NULL, value TEXT, "
                     "PRIMARY KEY (name, prop_name, tick))")

    # ------------------------------------------------------------ writers
    def save_atom(self, name, atom_style):
        self._save_json("atom_style", "style", name, atom_style)

    def save_geom(self, name, geometry_type):
        self._save_json("geometry_type", "geometry_type", name, geometry_type)

    def save_cprop(self, name, current_property):
        self._save_json("current_property", "prop_name", name, current_property)

    def save_vtx(self, name, vertexes, to_project=True, to_object=False):
        self._save_component("point_vertexes", name, vertexes, "xyz",
                             to_project=to_project, to_object=to_object)

    def save_props(self, name, prop, prop_array_key, to_project=True, to_object=False):
        """Store every record of ``prop``; the object's stored properties become
        exactly these (a property dropped from ``prop`` is dropped here too)."""
        if not (to_project or to_object):
            return
        name = self._key(name)
        props, arrays, ticks = [], [], []
        # encode everything first: a value that cannot be stored changes nothing
        for position, (prop_name, record) in enumerate(prop.items()):
            try:
                given = gradient = record.get("gradient")
                ticks_at = ticks_form = None
                tick_texts = []
                # ticks of another kind of sequence stay in the gradient's text
                if type(gradient) is dict and type(gradient.get("ticks")) in (list, tuple):
                    ticks_at = list(gradient).index("ticks")
                    ticks_form = type(gradient["ticks"]).__name__
                    tick_texts = [self.to_json(t, "['gradient']['ticks'][{}]".format(i))
                                  for i, t in enumerate(gradient["ticks"])]
                    gradient = {k: v for k, v in gradient.items() if k != "ticks"}
                gradient = self.to_json(gradient, "['gradient']")
                self.loads_back(given, gradient, lambda text: _gradient_of(self, text, ticks_at, ticks_form,
                                                                           tick_texts), "['gradient']")
                ticks.extend((name, prop_name, i, t) for i, t in enumerate(tick_texts))
                props.append((name, prop_name, position, self.to_json(record.get("clip"), "['clip']"),
                              gradient, ticks_at, ticks_form))
                arrays.append((name, prop_name, self.array_to_blob(record[prop_array_key])))
            except (ValueError, TypeError) as e:
                if type(e) not in (ValueError, TypeError):
                    raise
                # which of the records could not be stored
                raise type(e)("property {!r}: {}".format(prop_name, e)) from e
        for table in ("properties", "property_arrays", "color_gradient_ticks"):
            self.execute("DELETE FROM {} WHERE name = ?".format(table), (name,))
        self.connect.executemany("INSERT INTO properties (name, prop_name, position, clip, "
                                 "gradient, ticks_at, ticks_form) VALUES (?, ?, ?, ?, ?, ?, ?)",
                                 props)
        self.connect.executemany("INSERT INTO property_arrays (name, prop_name, array) "
                                 "VALUES (?, ?, ?)", arrays)
        self.connect.executemany("INSERT INTO color_gradient_ticks (name, prop_name, tick, value) "
                                 "VALUES (?, ?, ?, ?)", ticks)

    def remove_dob_prop(self, name, prop_name):
        """Delete the stored record of one property of one object. The delete
        is made durable here unless it joins writes the caller has not
        committed yet (those are the caller's to commit)."""
        pending = self.connect.in_transaction
        for table in ("properties", "property_arrays", "color_gradient_ticks"):
            self.execute("DELETE FROM {} WHERE name = ? AND prop_name = ?".format(table),
                         (name, prop_name))
        if not pending:
            self.connect.commit()

    # ------------------------------------------------------------ readers
    def load_atom(self, name):
        return self._load_json("atom_style", "style", name)

    def load_cprop(self, name):
        return self._load_json("current_property", "prop_name", name)

    def load_vtx(self, name):
        return self._load_component("point_vertexes", name)

    def load_props(self, name):
        """[(property name, data array, clip, gradient), ...] in the order saved."""
        rows = self.execute(
            "SELECT p.prop_name, a.array, p.clip, p.gradient, p.ticks_at, p.ticks_form "
            "FROM properties AS p JOIN property_arrays AS a "
            "ON a.name = p.name AND a.prop_name = p.prop_name "
            "WHERE p.name = ? ORDER BY p.position", (name,)).fetchall()
        out = []
        for prop_name, blob, clip, gradient, ticks_at, ticks_form in rows:
            ticks = [] if ticks_form is None else [t for (t,) in self.execute(
                "SELECT value FROM color_gradient_ticks WHERE name = ? AND prop_name = ? "
                "ORDER BY tick", (name, prop_name))]
            out.append((prop_name, self.blob_to_array(blob), self.from_json(clip),
                        _gradient_of(self, gradient, ticks_at, ticks_form, ticks)))
        return out
