"""Project database of the host: one SQLite file (or memory when ``file`` is None).

Each data object kind keeps its table makers (``ct_*``), writers (object name
first) and readers (by name) in a mixin of its own module (``_db_point``,
``_db_survey``, ...); the base here holds the connection and the value codecs.
Every statement binds its values: object and property names are user text.

An encoder decodes what it made and compares it with what it was given before
any writer stores it: a value that would not come back the same (of its type,
a NumPy value of its dtype, a masked array with its mask, NaN as NaN) is
refused with a TypeError naming where in the value it lies, so that no save
stores what no load can read.

An array is stored as NumPy's .npy bytes; a masked array (and the masked
constant) as a zip of such parts, the .npz form, which np.load tells from the
.npy form by its first bytes, so that what was stored before loads as it did.
"""
import base64
import io
import json
import reprlib
import sqlite3
import zipfile

import numpy as np

from tavra.utils._db_label import LabelTables
from tavra.utils._db_line import LineTables
from tavra.utils._db_point import PointTables
from tavra.utils._db_survey import SurveyTables


def _tag(value):
    # NumPy first: np.float64 and np.str_ are also float and str
    if isinstance(value, np.ndarray):
        return {"__ndarray__": base64.b64encode(_array_bytes(value)).decode("ascii")}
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
        # a key of another kind of text (np.str_) keeps its kind among the items
        plain = all(type(k) is str for k in value) and not (
            len(value) == 1 and next(iter(value)) in _TAGS)
        if plain:
            return {k: _tag(v) for k, v in value.items()}
        return {"__items__": [[_tag(k), _tag(v)] for k, v in value.items()]}
    raise TypeError("the database keeps no value of type {}".format(type(value).__name__))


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


def _array_bytes(arr):
    buf = io.BytesIO()
    if not isinstance(arr, np.ma.MaskedArray):
        np.save(buf, arr, allow_pickle=False)
        return buf.getvalue()
    # the parts of a masked array: its data, its mask where it has one, its
    # fill value where it is not its type's default, and whether its mask is
    # hard; the masked constant by its name
    if arr is np.ma.masked:
        parts = {"masked": np.True_}
    else:
        parts = {"data": np.ma.getdata(arr), "hardmask": np.bool_(arr.hardmask)}
        if np.ma.getmask(arr) is not np.ma.nomask:
            parts["mask"] = np.ma.getmask(arr)
        fill, default = np.asarray(arr.fill_value), np.asarray(np.ma.default_fill_value(arr))
        if fill.dtype != default.dtype or fill.tobytes() != default.tobytes():
            parts["fill_value"] = fill
    with zipfile.ZipFile(buf, "w") as z:
        for name, part in parts.items():
            with z.open(name + ".npy", "w") as f:
                np.lib.format.write_array(f, np.asanyarray(part), allow_pickle=False)
    return buf.getvalue()


def _masked_of(parts):
    """The masked array of the parts _array_bytes stored."""
    if "masked" in parts.files:
        return np.ma.masked
    return np.ma.MaskedArray(parts["data"], mask=parts["mask"] if "mask" in parts.files else np.ma.nomask,
                             fill_value=parts["fill_value"][()] if "fill_value" in parts.files else None,
                             hard_mask=bool(parts["hardmask"]), shrink=False)


def _same_bytes(a, b):
    a, b = (np.ascontiguousarray(x).reshape(-1).view(np.uint8) for x in (a, b))
    # a piece at a time: no array of the whole size beside the two
    step = 1 << 24
    return a.size == b.size and all(np.array_equal(a[i:i + step], b[i:i + step]) for i in range(0, a.size, step))


def _differs(value, back, at=""):
    """Where `back` is not `value` as given, or None: (a path such as
    "['size'][1]", "" for the whole; the item given there; the item back). Of
    the same type, a NumPy value of the same dtype, an array of the same class
    (a memory map counts as an array), shape and bytes, a masked array with its
    mask, fill value and hardness, containers item by item (a dictionary's
    keys too, in order), NaN (and NaT) equal to itself."""
    if isinstance(value, np.ndarray):
        # (a matrix or a record array would come back as an array)
        kind = np.ndarray if type(value) is np.memmap else type(value)
        if type(back) is not kind:
            return at, value, back
        if isinstance(value, np.ma.MaskedArray):
            if value is np.ma.masked or back is np.ma.masked:
                return None if value is back else (at, value, back)
            mask, back_mask = np.ma.getmask(value), np.ma.getmask(back)
            same = ((mask is np.ma.nomask) == (back_mask is np.ma.nomask) and value.hardmask == back.hardmask and
                    not _differs(np.ma.getdata(value), np.ma.getdata(back)) and
                    not _differs(np.asarray(value.fill_value), np.asarray(back.fill_value)) and
                    (mask is np.ma.nomask or not _differs(mask, back_mask)))
            return None if same else (at, value, back)
        same = back.dtype == value.dtype and back.shape == value.shape and _same_bytes(value, back)
        return None if same else (at, value, back)
    if type(back) is not type(value) or isinstance(value, np.generic) and back.dtype != value.dtype:
        return at, value, back
    if isinstance(value, dict):
        if len(back) != len(value):
            return at, value, back
        for (k, v), (bk, bv) in zip(value.items(), back.items()):
            found = _differs(k, bk, at) or _differs(v, bv, "{}[{!r}]".format(at, k))
            if found:
                return found
        return None
    if isinstance(value, (list, tuple)):
        if len(back) != len(value):
            return at, value, back
        for i, (v, b) in enumerate(zip(value, back)):
            found = _differs(v, b, "{}[{}]".format(at, i))
            if found:
                return found
        return None
    # NaN and NaT are not equal to themselves
    return None if bool(value == back) or bool(value != value) and bool(back != back) else (at, value, back)


_short = reprlib.Repr()
_short.maxstring = _short.maxother = 60


def _named(value, at):
    dtype = getattr(value, "dtype", None)
    return "{} ({}{}){}".format(_short.repr(value), type(value).__name__,
                                "" if dtype is None else " of dtype {}".format(dtype), " at " + at if at else "")


def _leaf_not_loading(value, at=""):
    """(where, the leaf, its error) of the first leaf of a value that JSON
    holds no form of or whose own JSON text does not decode, or None. A key of
    a dictionary is a leaf at its own place, before its value."""
    if type(value) in (list, tuple):
        items = (("{}[{}]".format(at, i), v) for i, v in enumerate(value))
    elif type(value) is dict:
        items = (("{}[{!r}]".format(at, k), part) for k, v in value.items() for part in (k, v))
    else:
        try:
            DBBase.from_json(json.dumps(_tag(value)))
        except MemoryError:
            raise
        except Exception as e:
            return at, value, e
        return None
    for where, v in items:
        found = _leaf_not_loading(v, where)
        if found:
            return found
    return None


def _loads_back(value, stored, decode, at=""):
    """Refuses (TypeError) what `decode` would not give back from `stored` as
    `value` was given, naming where in the value it lies (below `at`, where
    the value itself lies in what a writer was given)."""
    try:
        back = decode(stored)
    except MemoryError:
        raise
    except Exception as e:
        where, leaf, error = _leaf_not_loading(value, at) or (at, value, e)
        raise TypeError("{} would not load back: {}: {}".format(_named(leaf, where), type(error).__name__,
                                                                 error)) from e
    found = _differs(value, back, at)
    if found:
        at, given, got = found
        raise TypeError("{} would not load back as given: it would come back as {}".format(
            _named(given, at), _named(got, "")))


class DBBase:
    def __init__(self, file=None):
        self.file = file
        self.connect = sqlite3.connect(":memory:" if file is None else file)

    # ------------------------------------------------------------ codecs
    loads_back = staticmethod(_loads_back)

    @staticmethod
    def array_to_blob(arr):
        """Exact storage of an array: dtype and shape come back as written, a
        masked array's mask too."""
        arr = np.asanyarray(arr)
        blob = _array_bytes(arr)
        _loads_back(arr, blob, DBBase.blob_to_array)
        return blob

    @staticmethod
    def blob_to_array(blob):
        if blob is None:
            return None
        got = np.load(io.BytesIO(blob), allow_pickle=False)
        if isinstance(got, np.lib.npyio.NpzFile):
            with got:
                return _masked_of(got)
        return got

    @staticmethod
    def to_json(value, at=""):
        """JSON text of a value, keeping what plain JSON loses: tuples stay
        tuples, NumPy scalars and arrays keep their dtype, dictionaries keep
        keys that are not texts. What would not come back as given is refused
        (`at`: where the value lies in what the writer was given)."""
        try:
            text = json.dumps(_tag(value))
        except (TypeError, ValueError) as e:
            # what JSON holds no form of (a float wider than 64 bits, a
            # complex number, bytes, a pandas value), named where it lies
            at, leaf, error = _leaf_not_loading(value, at) or (at, value, e)
            raise TypeError("{} cannot be stored: {}".format(_named(leaf, at), error)) from e
        _loads_back(value, text, DBBase.from_json, at)
        return text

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
