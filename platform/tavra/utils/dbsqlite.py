"""Project database of the host: one SQLite file (or memory when ``file`` is None).

Each data object kind keeps its table makers (``ct_*``), writers (object name
first) and readers (by name) in a mixin of its own module (``_db_point``,
``_db_survey``, ...); the base here holds the connection and the value codecs.
Every statement binds its values: object and property names are user text.
"""
import io
import json
import sqlite3

import numpy as np

from tavra.utils._db_point import PointTables
from tavra.utils._db_survey import SurveyTables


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
        return json.dumps(value)

    @staticmethod
    def from_json(text):
        return None if text is None else json.loads(text)

    # ------------------------------------------------------------ connection
    def execute(self, sql, params=()):
        return self.connect.execute(sql, params)

    def commit(self):
        self.connect.commit()

    def close(self):
        self.connect.close()


class DBSQLite(DBBase, PointTables, SurveyTables):
    """The project database."""
