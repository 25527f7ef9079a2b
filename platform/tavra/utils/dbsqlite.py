"""Project database of the host: one SQLite file (or memory when ``file`` is None).

Each data object kind keeps its table makers (``ct_*``), writers (object name
first) and readers (by name) in a mixin of its own module (``_db_point``,
``_db_survey``, ...); the base here holds the connection and the value codecs.
Every statement binds its values: object and property names are user text.
"""
import base64
import io
import json
import sqlite3

import numpy as np

from tavra.utils._db_label import LabelTables
from tavra.utils._db_line import LineTables
from tavra.utils._db_point import PointTables
from tavra.utils._db_survey import SurveyTables


def _tag(value):
    # NumPy first: np.float64 and np.str_ are also float and str
    if isinstance(value, np.ndarray):
        return {"__ndarray__": base64.b64encode(DBBase.array_to_blob(value)).decode("ascii")}
    if isinstance(value, (np.datetime64, np.timedelta64)):
        # item() gives a bare integer for units below the microsecond, a
        # datetime that JSON cannot hold above, and None for NaT: the count
        # of the unit comes back with its unit
        return {"__npscalar__": [value.dtype.str, int(value.view("i8")), "count"]}
    if isinstance(value, np.generic):
        return {"__npscalar__": [value.dtype.str, value.item()]}
    if value is None or isinstance(value, (bool, int, float, str)):
        return value
    if isinstance(value, tuple):
        return {"__tuple__": [_tag(v) for v in value]}
    if isinstance(value, list):
        return [_tag(v) for v in value]
    if isinstance(value, dict):
        plain = all(isinstance(k, str) for k in value) and not (
            len(value) == 1 and next(iter(value)) in _TAGS)
        if plain:
            return {k: _tag(v) for k, v in value.items()}
        return {"__items__": [[_tag(k), _tag(v)] for k, v in value.items()]}
    raise TypeError("cannot store a value of type {}".format(type(value).__name__))


def _untag(obj):
    if len(obj) == 1:
        key, val = next(iter(obj.items()))
        if key == "__ndarray__":
            return DBBase.blob_to_array(base64.b64decode(val))
        if key == "__npscalar__":
            dtype = np.dtype(val[0])
            # a count of its unit; stored before it had a mark, a date below
            # the microsecond held its count alone (and did not load)
            if len(val) == 3 or dtype.kind == "M" and isinstance(val[1], int):
                return np.int64(val[1]).view(dtype)
            return dtype.type(val[1])
        if key == "__tuple__":
            return tuple(val)
        if key == "__items__":
            return {k: v for k, v in val}
    return obj


_TAGS = ("__ndarray__", "__npscalar__", "__tuple__", "__items__")


class DBBase:
    def __init__(self, file=None):
        self.file = file
        self.connect = sqlite3.connect(":memory:" if file is None else file)

    # ------------------------------------------------------------ codecs
    @staticmethod
    def array_to_blob(arr):
        """Exact storage of an array: dtype and shape come back as written."""
        buf = io.BytesIO()
        np.save(buf, np.asarray(arr), allow_pickle=False)
        return buf.getvalue()

    @staticmethod
    def blob_to_array(blob):
        if blob is None:
            return None
        return np.load(io.BytesIO(blob), allow_pickle=False)

    @staticmethod
    def to_json(value):
        """JSON text of a value, keeping what plain JSON loses: tuples stay
        tuples, NumPy scalars and arrays keep their dtype, dictionaries keep
        keys that are not texts."""
        return json.dumps(_tag(value))

    @staticmethod
    def from_json(text):
        return None if text is None else json.loads(text, object_hook=_untag)

    @classmethod
    def encode_value(cls, value):
        """An array as exact NumPy bytes (BLOB), anything else as JSON (TEXT)."""
        if isinstance(value, np.ndarray):
            return cls.array_to_blob(value)
        return cls.to_json(value)

    @classmethod
    def decode_value(cls, stored):
        if isinstance(stored, bytes):
            return cls.blob_to_array(stored)
        return cls.from_json(stored)

    # ------------------------------------------------------------ connection
    def execute(self, sql, params=()):
        return self.connect.execute(sql, params)

    def commit(self):
        self.connect.commit()

    def close(self):
        self.connect.close()


class DBSQLite(DBBase, PointTables, LineTables, LabelTables, SurveyTables):
    """The project database."""
