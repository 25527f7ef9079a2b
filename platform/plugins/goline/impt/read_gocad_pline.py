"""PLine parser of the host (stand-in): the first object of a GOCAD PLine file.

Returns ``(prop_names, arrayVertexes, connect, segment)``:
- ``prop_names``: "X", "Y", "Z", then the names of ``PROPERTIES``;
- ``arrayVertexes``: float64 (n, 3 + k), one row per ``VRTX``/``PVRTX``/``ATOM``
  in file order (an ``ATOM`` repeats the row of the vertex it names); a missing
  property value, or one equal to its ``NO_DATA_VALUES`` entry, is NaN;
- ``connect``: float64 (n,), 1.0 where a ``SEG`` joins a vertex to the next row;
- ``segment``: int32 (k, 2), the ``SEG`` pairs as row indexes, in file order.

Z comes out negative downward: with ``ZPOSITIVE Depth`` the Z values are
negated. Header blocks (``HEADER {...}``, ``PROPERTY_CLASS_HEADER ... {...}``,
the coordinate-system block) are skipped; reading stops at the first ``END``.
"""
import numpy as np


class PLineError(ValueError):
    """A PLine file that cannot be read: its file name and line number say where."""


def _fail(fufn, lineno, text):
    raise PLineError("{}:{}: {}".format(fufn, lineno, text))


def read_gocad_pline(fufn):
    names = []
    no_data = []
    rows = []
    row_of_id = {}
    pairs = []
    depth_positive = False
    in_block = False
    in_crs = False
    with open(fufn, "r", encoding="utf-8", errors="replace") as f:
        for lineno, raw in enumerate(f, 1):
            line = raw.strip()
            if not line or line.startswith("#"):
                continue
            if in_block:
                if line.endswith("}"):
                    in_block = False
                continue
            words = line.split()
            key = words[0]
            if in_crs:
                if key == "END_ORIGINAL_COORDINATE_SYSTEM":
                    in_crs = False
                elif key == "ZPOSITIVE" and len(words) > 1:
                    depth_positive = words[1].lower() == "depth"
                continue
            if line.endswith("{") or ("{" in line and "}" not in line):
                in_block = True
                continue
            if key == "GOCAD_ORIGINAL_COORDINATE_SYSTEM":
                in_crs = True
            elif key == "ZPOSITIVE" and len(words) > 1:
                depth_positive = words[1].lower() == "depth"
            elif key == "PROPERTIES":
                names = words[1:]
            elif key == "NO_DATA_VALUES":
                no_data = [_number(fufn, lineno, w) for w in words[1:]]
            elif key in ("VRTX", "PVRTX"):
                if len(words) < 5:
                    _fail(fufn, lineno, "a vertex needs an id and three coordinates")
                values = [_number(fufn, lineno, w) for w in words[2:5 + len(names)]]
                values += [np.nan] * (3 + len(names) - len(values))
                _add_row(fufn, lineno, words[1], values, rows, row_of_id)
            elif key == "ATOM":
                if len(words) < 3 or words[2] not in row_of_id:
                    _fail(fufn, lineno, "an atom must name an earlier vertex")
                _add_row(fufn, lineno, words[1], list(rows[row_of_id[words[2]]]), rows, row_of_id)
            elif key == "SEG":
                if len(words) < 3 or words[1] not in row_of_id or words[2] not in row_of_id:
                    _fail(fufn, lineno, "a segment must join two earlier vertices")
                pairs.append((row_of_id[words[1]], row_of_id[words[2]]))
            elif key == "END":
                break
    width = 3 + len(names)
    table = np.array(rows, dtype=np.float64).reshape(len(rows), width)
    for i, value in enumerate(no_data[:len(names)]):
        column = table[:, 3 + i]
        column[column == value] = np.nan
    if depth_positive:
        table[:, 2] = -table[:, 2]
    segment = np.array(pairs, dtype=np.int32).reshape(len(pairs), 2)
    connect = np.zeros(len(rows), dtype=np.float64)
    joined = segment[segment[:, 1] == segment[:, 0] + 1, 0]
    connect[joined] = 1.0
    return ["X", "Y", "Z"] + list(names), table, connect, segment


def _number(fufn, lineno, word):
    try:
        return float(word)
    except ValueError:
        _fail(fufn, lineno, "not a number: {!r}".format(word))


def _add_row(fufn, lineno, vid, values, rows, row_of_id):
    if vid in row_of_id:
        _fail(fufn, lineno, "vertex id {} given twice".format(vid))
    row_of_id[vid] = len(rows)
    rows.append(values)
