"""Round trip or refusal of the ASCII export of a point object
(tests/roundtrip.py). Each example writes over an earlier file in a folder of
its own.

What write_ascii is given is judged here by the file's definition (the text
that NumPy's savetxt writes: "# " before each header line, each vertex a line
of its cells, each value in its column's format, joined by the delimiter) and
by what its readers take back: a cell must hold no line end, no NUL and not
the delimiter (with the space delimiter, where columns are told apart by runs
of blanks, it must be one word, and hold no white space but blanks), a format
must format one value, the header no carriage return or NUL, and all of it
must be text the file's encoding holds; the arguments must be of their kinds (export_faults). What holds a
fault must be refused, naming the file and the argument, format, property or
header at fault; what holds none must be written, and then the file is that
text to the character, and reads back, header and cells, through a reader:
the project's own reader of space-delimited tables where it reads the file,
else one that splits lines only at line ends and cells only at the delimiter.
"""
import bz2
import gzip
import io
import lzma
import math
import os
import tempfile
from decimal import Decimal
from fractions import Fraction
from unittest import mock

import numpy as np
from hypothesis import event, given, note
from hypothesis import strategies as st
from hypothesis.extra import numpy as hnp

from plugins.gopoint.impt import blankcols
from plugins.gopoint.point import Point
from roundtrip import (PERCENT, REFUSED, examples, exact_percent, fault, hostile_texts, masked_within, odd_arrays,
                       round_trip_or_refusal, writes)

# The delimiter keys and the texts their words name: "comma", the key every
# host's table holds (the export page's default), and the host's others. The
# writer looks them up in the host's table, never in this one.
DELIMITERS = {"comma": ",", "space": " ", "tab": "\t", "semicolon": ";", "colon": ":", "bar": "|"}
# The names the reader of space-delimited tables gives the columns of a file
# without a header row are the host's to choose: these, while it reads back.
COLUMN_NAMES = ["first", "second", "third", "fourth"]

EARLIER = b"earlier export\n"
ENCODING = io.TextIOWrapper(io.BytesIO()).encoding

# (every digit in a width and a precision: 9 as well as the others)
FLOAT_FORMATS = ["%.3f", "%.18e", "%g", "%10.4g", "%-12.5e", "%+.2f", "%s", "%r", "X=%.1f", "%F", "%E", "%.0f",
                 "%d", "%x", "%lf", "%8.3fm", "%.0s", "%.1s", "%9.3f", "%.9e", "%19.9g", "%#.9G",
                 # length modifiers, which Python's % passes over; the sign flag beside the blank one
                 "%.3Lf", "%hg", "% +.2e", "%+ .1f"]
INT_FORMATS = ["%d", "%i", "%5d", "%-5d", "%+d", "%x", "%o", "%s", "%.2f", "%05d", "N%d", "%c", "%u", "%#x", "%ld",
               "N%05d", "%3dm", "%-d", "%9d", "%-29d", "%.9f", "%09.9x"]
TEXT_FORMATS = ["%s", "%r", "%-6s", "%8s", "<%s>", "%.2s", "%a", "%d", "%9s", "%.9s"]
# numbers a double does not hold: halves of a last decimal among them
EXACT_NUMBERS = (st.decimals(allow_nan=False, allow_infinity=False) | st.fractions(max_denominator=10 ** 25) |
                 st.integers(-2 ** 70, 2 ** 70) |
                 st.sampled_from([Decimal("1.0005000000000000000001"), Decimal("0.0005"), Decimal("-0"),
                                  Decimal("2.5"), Fraction(2 ** 60 + 1, 2 ** 61), 2 ** 53 + 1, -(2 ** 63) + 1,
                                  Decimal("1E+400"), Decimal("NaN"),
                                  # more digits than Python turns an int into text of
                                  Decimal("1E+5000"), Decimal("-2.5E-5000")]))
# 64-bit integers, some that a double does not hold: a column's largest may lie
# between 2**53 and 2**54, its smallest below -2**53, alone
WIDE_INTEGERS = {np.int64: [0, 7, -3, 2 ** 53 + 1, 2 ** 54 - 1, -(2 ** 53) - 1, -(2 ** 54) + 3, 2 ** 63 - 1],
                 np.uint64: [0, 7, 2 ** 53 + 1, 2 ** 54 - 1, 2 ** 64 - 1]}
WIDE_FORMATS = ["%.0f", "%.3e", "%.17g", "%f", "%+.1f", "%d"]
# words every delimiter, and a line, leave whole
words = st.text(st.sampled_from("abcXYZ019._-#\u00e9\u00df\u6f22"), min_size=1, max_size=5)


# -- the file's definition ---------------------------------------------------------

def formatted(f, v):
    """f % (v,) of the number v is (roundtrip.exact_percent: a Decimal, a
    Fraction, a long double or an int beyond 2**53 rounded from its exact
    value), or the fault of the value's error (TypeError, else ValueError)."""
    try:
        return exact_percent(f, v), None
    except TypeError:
        return None, TypeError
    except (ValueError, OverflowError):
        return None, ValueError


def the_conversion(f):
    """The one conversion of a format of one value (roundtrip.PERCENT's match)."""
    return next(m for m in PERCENT.finditer(f) if m.group(0) != "%%")


def unpadded(f):
    """The format without its width: the cell of the value alone."""
    m = the_conversion(f)
    return f[:m.start(2)] + f[m.end(2):]


def writes_text(f, column):
    """Whether the conversion writes a text of its own of the column's values
    (a character; a value's str, repr or ascii but of a number's in full)."""
    m = the_conversion(f)
    return m.group(4) == "c" or m.group(4) in "rsa" and (column.dtype.kind not in "biuf" or m.group(3) is not None)


def splits_on_blanks(d):
    return d.strip(" ") == "" and d != ""


def cell_fault(s, d):
    """Why a cell would not read back as itself, or None."""
    if any(c in s for c in "\n\r\x00"):
        return "line end"
    if splits_on_blanks(d):
        if len(s.split()) != 1:
            return "not one word"
        # readers part such a line at runs of blanks, some at any white space
        return "white space" if any(c.isspace() for c in s if c != " ") else None
    return "delimiter" if d in s else None


def encodes(s):
    try:
        s.encode(ENCODING)
        return True
    except UnicodeError:
        return False


def export_faults(p, props, formats, delim, headers):
    """(the columns, the formats one per column, the delimiter text, faults)
    of a call of write_ascii, judged in the order of its arguments' checks."""
    faults = []
    if isinstance(props, (str, bytes)) or not isinstance(props, (list, tuple)):
        return None, None, None, [fault("props", TypeError)]
    if not props:
        return None, None, None, [fault("props", ValueError)]
    columns = []
    for j, name in enumerate(props):
        try:
            record = p.prop[name]
        except TypeError:
            return None, None, None, [fault("props[{}]".format(j), TypeError)]
        except KeyError:
            return None, None, None, [fault(name, KeyError)]
        what = "property {!r}".format(name)
        # a masked value, at any depth, has no text: the value under it is no value of the property
        if masked_within(record["array1d"]):
            return None, None, None, [fault(what, ValueError)]
        try:
            column = np.asarray(record["array1d"])
        except (ValueError, TypeError) as e:
            return None, None, None, [fault("props[{}]".format(j), type(e))]
        if column.ndim != 1:
            return None, None, None, [fault(what, ValueError)]
        # NumPy's array of the texts of a list drops a NUL that ends one
        if not isinstance(record["array1d"], np.ndarray) and column.dtype.kind in "US" and \
                any(isinstance(x, (str, bytes)) and ("\x00" in x if isinstance(x, str) else b"\x00" in x)
                    for x in record["array1d"]):
            return None, None, None, [fault(what, ValueError)]
        if column.dtype.kind in "cV":
            return None, None, None, [fault(what, TypeError)]
        if columns and len(column) != len(columns[0][1]):
            return None, None, None, [fault(what, ValueError)]
        columns.append((name, column))
    try:
        d = DELIMITERS[delim]
    except TypeError:
        return None, None, None, [fault("delim", TypeError)]
    except KeyError:
        return None, None, None, [fault(delim, KeyError)]
    if isinstance(formats, (str, bytes)) or not isinstance(formats, (list, tuple)):
        return None, None, None, [fault("formats", TypeError)]
    if len(formats) not in (1, len(props)):
        return None, None, None, [fault("formats", ValueError)]
    for j, f in enumerate(formats):
        key = "formats[{}]".format(j)
        if not isinstance(f, str):
            faults.append(fault(key, TypeError))
            continue
        # a format of one value; what it writes besides the value alone is a cell too
        sample, error = formatted(f, 1)
        why = error or cell_fault(sample, d)
        if why == "not one word" and not sample.strip():
            why = None                          # the value alone writes nothing (%.0s): its cells are refused
        if why:
            faults.append(fault(key, ValueError))
        elif not encodes(f):
            faults.append(fault(key, UnicodeEncodeError))
    if not isinstance(headers, str):
        faults.append(fault("headers", TypeError))
    elif "\r" in headers or "\x00" in headers:
        faults.append(fault("headers", ValueError))
    elif not encodes(headers):
        faults.append(fault("headers", UnicodeEncodeError))
    if faults:
        return None, None, None, faults
    fmts = list(formats) * len(props) if len(formats) == 1 else list(formats)
    for (name, column), f in zip(columns, fmts):
        what = "property {!r}".format(name)
        bare = unpadded(f) if splits_on_blanks(d) and writes_text(f, column) else None
        for v in column:
            s, error = formatted(f, v)
            if error:
                faults.append(fault(what, error))
            elif cell_fault(s, d):
                faults.append(fault(what, ValueError))
            elif bare is not None and formatted(bare, v)[0] != formatted(bare, v)[0].strip(" "):
                # a text's own blanks at its edges: the space delimiter would take them for its run
                faults.append(fault(what, ValueError))
            elif not encodes(s):
                faults.append(fault(what, UnicodeEncodeError))
    return columns, fmts, d, faults


def expected_text(columns, fmts, d, headers):
    """The file: the header lines behind "# ", then a line of cells per vertex."""
    head = "# " + headers.replace("\n", "\n# ") + "\n" if headers else ""
    n = len(columns[0][1])
    return head + "".join(d.join(exact_percent(f, column[i]) for (_, column), f in zip(columns, fmts)) + "\n"
                          for i in range(n))


# -- reading it back ------------------------------------------------------------------

# a target named so is compressed, as savetxt compresses it
COMPRESSED = {".gz": gzip.decompress, ".bz2": bz2.decompress, ".xz": lzma.decompress, ".lzma": lzma.decompress}


def file_bytes(fn):
    """The text's bytes: the file's, decompressed where its name asks for it.
    A gzip header names the file as the target does, without its ".gz"."""
    with open(fn, "rb") as f:
        data = f.read()
    end = os.path.splitext(fn)[1]
    if end == ".gz":
        # RFC 1952: ID1 ID2 CM FLG, FLG's FNAME bit, the name after the ten bytes of the header
        assert data[:3] == b"\x1f\x8b\x08" and data[3] & 0x08, "no gzip header naming the file"
        name = data[10:data.index(b"\x00", 10)]
        assert name == os.fsencode(os.path.basename(fn))[:-3], name
    return COMPRESSED[end](data) if end in COMPRESSED else data


def read_lines(fn):
    """The lines of the file as a reader of text takes them: a NUL refuses the
    file; lines end at a line feed, a carriage return or both, nothing else."""
    text = file_bytes(fn).decode(ENCODING)
    assert "\x00" not in text, "a NUL: no reader of text takes the file"
    lines = io.StringIO(text, newline=None).read().split("\n")
    assert lines[-1] == ""
    return lines[:-1]


def read_cells(fn, d, n_head):
    """(header lines, rows of cells): cells split at the delimiter, with the
    space delimiter at runs of blanks."""
    lines = read_lines(fn)
    rows = [line.split() if splits_on_blanks(d) else line.split(d) for line in lines[n_head:]]
    return lines[:n_head], rows


def read_by_blankcols(fn, capsys):
    """The table as the project's reader of space-delimited files reads it,
    given the test's column names for a file without a header row."""
    with mock.patch.object(blankcols, "DEFAULT_PROPERTY_NAMES", COLUMN_NAMES):
        table = blankcols.read_sdt(fn)
    capsys.readouterr()
    return table


def same_cell(got, cell):
    """A value pandas read of the cell: its text, or the number it writes."""
    if isinstance(got, str):
        return got == cell
    if isinstance(got, (bool, np.bool_)):
        return str(bool(got)) == cell
    want = float(cell)
    got = float(got)
    return got == want or math.isnan(got) and math.isnan(want) or math.isclose(got, want, rel_tol=1e-15)


def check_read_back(fn, columns, fmts, d, headers, capsys):
    head = ["# " + line for line in headers.split("\n")] if headers else []
    got_head, rows = read_cells(fn, d, len(head))
    assert got_head == head
    want = [[exact_percent(f, column[i]) for (_, column), f in zip(columns, fmts)] for i in range(len(columns[0][1]))]
    if splits_on_blanks(d):
        want = [[c.strip() for c in row] for row in want]
    assert rows == want
    # the project's reader of space-delimited tables, where the file is one it
    # reads: not compressed, no header block, a number first, at most as many
    # columns as it names
    if splits_on_blanks(d) and not headers and want and len(want[0]) <= len(COLUMN_NAMES) and \
            os.path.splitext(fn)[1] not in COMPRESSED:
        try:
            float(want[0][0])
        except ValueError:
            return
        table = read_by_blankcols(fn, capsys)
        assert table.columns.tolist() == COLUMN_NAMES[:len(want[0])]
        assert table.shape == (len(want), len(want[0]))
        got = [table.iloc[:, j].tolist() for j in range(table.shape[1])]
        for i, row in enumerate(want):
            for j, cell in enumerate(row):
                assert same_cell(got[j][i], cell), (i, j, got[j][i], cell)
        event("read back by blankcols")


# -- what a caller could hand in ---------------------------------------------------

@st.composite
def column(draw, n):
    """(values, formats that write them, formats that may not): one property's data."""
    kind = draw(st.sampled_from(["float", "int", "bool", "text", "object", "time", "exact", "wide"]))
    if kind == "float":
        t = draw(st.sampled_from([np.float64, np.float32, np.float16, np.longdouble]))
        values = draw(hnp.arrays(t, n, elements=st.floats(width=min(np.dtype(t).itemsize, 8) * 8)))
        if t is np.longdouble and draw(st.booleans()):
            with np.errstate(all="ignore"):
                values = values / np.longdouble(3)          # long doubles no double holds
        return values, FLOAT_FORMATS
    if kind == "exact":
        return np.array(draw(st.lists(EXACT_NUMBERS, min_size=n, max_size=n)) + [None], dtype=object)[:-1], \
            FLOAT_FORMATS
    if kind == "int":
        return draw(hnp.arrays(hnp.integer_dtypes() | hnp.unsigned_integer_dtypes(), n)), INT_FORMATS
    if kind == "wide":
        t = draw(st.sampled_from(sorted(WIDE_INTEGERS, key=str)))
        return np.array(draw(st.lists(st.sampled_from(WIDE_INTEGERS[t]), min_size=n, max_size=n)), t), WIDE_FORMATS
    if kind == "bool":
        return draw(hnp.arrays(np.bool_, n)), ["%d", "%s", "%r", "%5.1f"]
    if kind == "text":
        return np.array(draw(st.lists(words, min_size=n, max_size=n)), dtype="U5"), TEXT_FORMATS
    if kind == "time":
        return draw(hnp.arrays(st.sampled_from(["M8[D]", "M8[s]", "m8[h]"]), n)), ["%s", "%r", "%d"]
    mixed = draw(st.lists(words | st.integers(-2 ** 70, 2 ** 70) | st.floats(allow_nan=False), min_size=n,
                          max_size=n))
    return np.array(mixed + [None], dtype=object)[:-1], ["%s", "%r", "%.3s"]


SPOILS = ["props type", "props empty", "props missing", "props unhashable", "array", "masked", "length",
          "delim missing",
          "delim unhashable", "formats type", "formats count", "format type", "format syntax", "format line end",
          "format delimiter", "format blanks", "format encoding", "headers type", "headers line end", "headers encoding",
          "cell line end", "cell delimiter", "cell blanks", "cell encoding", "cell type"]


@st.composite
def export_case(draw):
    """(point, props, formats, delim, headers): a call of write_ascii; about
    half of them with one part spoilt, each kind of spoilage as likely as another."""
    spoil = draw(st.sampled_from(["none"] * len(SPOILS) + SPOILS))
    n = draw(st.integers(0, 5))
    p = Point("P")
    p.vertexes["xyz"] = np.zeros((n, 3))
    names = draw(st.lists(st.sampled_from(["X", "Y", "depth", "a b", "", "\u00e9\u6f22"]), min_size=1, max_size=3,
                          unique=True))
    fitting = []
    for name in names:
        values, fine = draw(column(n))
        p.prop[name] = {"array1d": values}
        fitting.append(fine)
    props = draw(st.lists(st.sampled_from(names), min_size=1, max_size=4))
    formats = [draw(st.sampled_from(fitting[names.index(name)])) for name in props]
    # the space delimiter as often as the others together: its reader is the project's own
    delim = draw(st.sampled_from(sorted(DELIMITERS) + ["space"] * (len(DELIMITERS) - 1)))
    if spoil in ("cell delimiter", "format delimiter"):
        delim = draw(st.sampled_from([k for k, d in sorted(DELIMITERS.items()) if d.strip()]))
    elif spoil in ("cell blanks", "format blanks"):
        delim = "space"                         # what splits at blanks is no fault under another delimiter
    d = DELIMITERS[delim]
    if len(set(formats)) == 1 and draw(st.booleans()):
        formats = formats[:1]                   # one format for every column
    headers = draw(st.sampled_from(["", "", "", "", "x", "X Y Z", "a\nb", "ends\n", "#", "\u00e9\u6f22,;:|"]) |
                   st.text(st.characters(blacklist_characters="\r\x00", blacklist_categories=("Cs",)), max_size=12))
    if d == " " and draw(st.booleans()):
        headers = ""                            # a file the reader of space-delimited tables reads
    j = draw(st.integers(0, len(props) - 1))
    if spoil == "props type":
        # (a text or bytes is a sequence too: of characters, of numbers)
        props = draw(st.sampled_from([props[0], props[0] * 2, "X", b"X", None, 5, {"X": 1}, iter(["X"])]))
    elif spoil == "props empty":
        props = draw(st.sampled_from([[], ()]))
    elif spoil == "props missing":
        props = props + [draw(st.sampled_from(["missing", "x", " X"]))]
    elif spoil == "props unhashable":
        props = list(props)
        props[j] = draw(st.sampled_from([["X"], {"X": 1}, {1}]))
    elif spoil == "array":
        name = props[j]
        p.prop[name]["array1d"] = draw(odd_arrays(ndim=1, max_side=6) | hnp.arrays(np.complex128, n) |
                                       st.sampled_from([[[1.0], [2.0, 3.0]], [1, "a", None]]))
    elif spoil == "masked":
        # a masked array, or the masked constant in a list or an array of objects
        name = props[j]
        values = p.prop[name]["array1d"]
        mask = np.zeros(len(values), bool)
        if len(values):
            mask[draw(st.integers(0, len(values) - 1))] = True
        how = draw(st.sampled_from(["array", "list", "objects"]))
        if how == "array":
            p.prop[name]["array1d"] = np.ma.array(values, mask=mask)
        else:
            items = [np.ma.masked if masked else v for v, masked in zip(values.tolist(), mask)]
            p.prop[name]["array1d"] = items if how == "list" else np.array(items + [None], dtype=object)[:-1]
    elif spoil == "length":
        # a property of one value more or less than the vertices, among the others
        p.prop["odd length"] = {"array1d": np.arange(n + 1 if n == 0 or draw(st.booleans()) else n - 1)}
        props = list(props)
        props.insert(draw(st.integers(0, len(props))), "odd length")
        formats = [formats[0]] if len(formats) == 1 else formats + ["%d"]
    elif spoil == "delim missing":
        delim = draw(st.sampled_from(["pipe-dream", "", "Comma", " comma", None, 5, ","]))
    elif spoil == "delim unhashable":
        delim = draw(st.sampled_from([["comma"], {"comma": 1}]))
    elif spoil == "formats type":
        formats = draw(st.sampled_from(["%s", b"%d", None, 5, {"%d": 1}]))
    elif spoil == "formats count":
        formats = (list(formats) * 3)[:draw(st.sampled_from([k for k in range(6) if k not in (1, len(props))]))]
    elif spoil.startswith("format "):
        formats = list(formats)
        k = draw(st.integers(0, len(formats) - 1))
        formats[k] = draw(st.sampled_from({
            "format type": [5, None, b"%d", ["%d"]],
            "format syntax": ["%d %d", "%q", "", "%", "abc", "%(a)s", "%*d", "%.*f", "%%", "%5", "%l"],
            "format line end": ["%d\n", "%s\r", "%s\x00", "\n%d", "%d\r\n"],
            "format delimiter": ["%d" + d, d + "%s", "a" + d + "%d"] if d != " " else ["a b %s", "%d m"],
            "format blanks": ["a b %s", "%d m", "N=%5d", "x % d", "%-5dm", "x %s", "\t%d", "%s\x0c", "\u3000%d",
                              "%s\x85"],
            "format encoding": ["\ud800%d", "%s\udfff", "a\udfffb%s"],
        }[spoil]))
    elif spoil == "headers type":
        headers = draw(st.sampled_from([None, b"x", 5, ["a"]]))
    elif spoil == "headers line end":
        headers = draw(st.sampled_from(["a\rb", "nul\x00", "\r\n", "\r", "x\n\x00"]))
    elif spoil == "headers encoding":
        headers = draw(st.sampled_from(["\ud800", "a\udfffb\nc"]))
    elif spoil.startswith("cell "):
        # one text column, its format for every column: any of them may be refused
        name = props[j]
        texts = draw(st.lists(words, min_size=max(n, 1), max_size=max(n, 1)))
        bad = {"cell line end": ["a\nb", "\r", "x\x00", "\r\n"], "cell delimiter": [d, "a" + d + "b", ",;:|\t"],
               "cell blanks": ["", "a b", " ", "a\x0bb", "a\u2028b", "a\u2029", "\x1fb", "a\t", "\u3000a", "b\x85",
                               " 4", "b ", "  a"],
               "cell encoding": ["\ud800", "a\udfffb"], "cell type": []}[spoil]
        if bad:
            texts[draw(st.integers(0, len(texts) - 1))] = draw(st.sampled_from(bad) | hostile_texts())
            # as an array of objects, or (a text of no NUL, or one that ends in one) a list
            listed = draw(st.booleans()) and all("\x00" not in t[:-1] for t in texts)
            p.prop[name]["array1d"] = texts if listed else np.array(texts + [None], dtype=object)[:-1]
        else:
            p.prop[name]["array1d"] = np.array(texts)
            formats = list(formats) if len(formats) > 1 else list(formats) * len(props)
            for k, other in enumerate(props):
                if other == name:
                    formats[k] = draw(st.sampled_from(["%d", "%.2f", "%x", "%c"]))
        p.vertexes["xyz"] = np.zeros((len(texts), 3))
        for other in names:
            if other != name:
                p.prop[other]["array1d"] = np.resize(p.prop[other]["array1d"], len(texts))
        if bad:
            formats = [draw(st.sampled_from(["%s", "%.9s", "%-3s", "%5s"]))]
    # now and then a table past the first 8 KiB of its file, where the door of
    # the readers stops looking for a NUL byte: the values drawn, over and over
    repeat = draw(st.sampled_from([1] * 9 + [1200]))
    for record in p.prop.values():
        values = record["array1d"]
        if repeat > 1 and isinstance(values, np.ndarray) and values.ndim == 1:
            record["array1d"] = np.ma.array(np.tile(values.data, repeat), mask=np.tile(np.ma.getmaskarray(values),
                                                                                     repeat)) \
                if isinstance(values, np.ma.MaskedArray) else np.tile(values, repeat)
        elif spoil == "none" and isinstance(values, np.ndarray) and values.ndim == 1 and draw(st.integers(0, 5)) == 0:
            record["array1d"] = np.ma.array(values)          # masking nothing: its values
    note("spoilt: {}; {} times the properties {!r}".format(spoil, repeat,
                                                           {k: v["array1d"] for k, v in p.prop.items()}))
    return p, props, formats, delim, headers


@writes("gopoint.point.Point.write_ascii")
@examples(600)
@given(case=export_case(), name=st.sampled_from(["out.txt"] * 6 + ["out.txt.gz", "out.gz", "out.bz2", "out.xz",
                                                                     "out.lzma"]))
def test_write_ascii_round_trip_or_refusal(capsys, case, name):
    p, props, formats, delim, headers = case
    columns, fmts, d, faults = export_faults(p, props, formats, delim, headers)
    with tempfile.TemporaryDirectory() as folder:
        fn = os.path.join(folder, name)
        with open(fn, "wb") as f:
            f.write(EARLIER)
        got = round_trip_or_refusal(lambda: p.write_ascii(fn, props, formats, delim, headers), lambda: fn, folder,
                                    fn, faults)
        event("refused" if got is REFUSED else "written")
        if got is not REFUSED:
            data = file_bytes(fn)
            assert data == expected_text(columns, fmts, d, headers).encode(ENCODING)
            if len(data) > 8192:
                event("written past the first 8 KiB")
            check_read_back(fn, columns, fmts, d, headers, capsys)
    capsys.readouterr()
