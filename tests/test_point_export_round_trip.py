"""Round trip or refusal of the ASCII export of a point object
(tests/roundtrip.py). Each example writes over an earlier file in a folder of
its own. Either the export is refused, naming the property, format, delimiter
or header at fault, and the earlier file is byte-identical; or the written text
reads back as the header lines behind "# " and one line per vertex whose cells,
split at the delimiter (at runs of blanks for the space delimiter), are each
value in its column's format: the format's own rounding ("%.3f" three decimals,
"%d" the whole part, "%s" the value's own text), nothing else.
"""
import os
import tempfile

import numpy as np
from hypothesis import event, given
from hypothesis import strategies as st
from hypothesis.extra import numpy as hnp

from plugins.gopoint.point import Point
from roundtrip import REFUSED, examples, odd_arrays, odd_texts, round_trip_or_refusal, writes
from tavra.utils.envars import DELIMITER2CHAR

EARLIER = b"earlier export\n"

FLOAT_FORMATS = ["%.3f", "%.18e", "%g", "%10.4g", "%-12.5e", "%+.2f", "%s", "%r", "X=%.1f", "%F", "%E", "%.0f"]
INT_FORMATS = ["%d", "%i", "%5d", "%-5d", "%+d", "%x", "%o", "%s", "%.2f", "%05d", "N%d"]
TEXT_FORMATS = ["%s", "%r", "%-6s", "%8s", "<%s>"]
# words every delimiter, and a line, leave whole
words = st.text(st.sampled_from("abcXYZ019._-\u00e9\u00df\u6f22"), min_size=1, max_size=5)


def spoilt(*parts):
    return st.sampled_from([None] * len(parts) + list(parts))


@st.composite
def column(draw, n):
    """(values, the formats that write them): one property's data."""
    kind = draw(st.sampled_from(["float", "int", "bool", "text", "object"]))
    if kind == "float":
        t = draw(st.sampled_from([np.float64, np.float32, np.float16]))
        values = draw(hnp.arrays(t, n, elements=st.floats(width=np.dtype(t).itemsize * 8)))
        fine = FLOAT_FORMATS + (["%d", "%i"] if np.isfinite(values).all() else [])
        return values, fine
    if kind == "int":
        t = draw(hnp.integer_dtypes() | hnp.unsigned_integer_dtypes())
        return draw(hnp.arrays(t, n)), INT_FORMATS
    if kind == "bool":
        return draw(hnp.arrays(np.bool_, n)), ["%d", "%s", "%r"]
    if kind == "text":
        return np.array(draw(st.lists(words, min_size=n, max_size=n)), dtype="U5"), TEXT_FORMATS
    mixed = draw(st.lists(words | st.integers(-2 ** 70, 2 ** 70) | st.floats(allow_nan=False), min_size=n,
                          max_size=n))
    return np.array(mixed + [None], dtype=object)[:-1], ["%s", "%r"]


@st.composite
def export_case(draw):
    """(point, props, formats, delim, headers, names): a call of write_ascii,
    at most one part spoilt, and the names a refusal of it may give."""
    spoil = draw(spoilt("array", "props", "formats", "format", "delim", "headers", "cell"))
    n = draw(st.integers(0, 5))
    p = Point("P")
    p.vertexes["xyz"] = np.zeros((n, 3))
    names = draw(st.lists(st.sampled_from(["X", "Y", "depth", "a b", ""]), min_size=1, max_size=3, unique=True))
    fitting = []
    for name in names:
        values, fine = draw(column(n))
        p.prop[name] = {"array1d": values}
        fitting.append(fine)
    props = draw(st.lists(st.sampled_from(names), min_size=1, max_size=4))
    formats = [draw(st.sampled_from(fitting[names.index(name)])) for name in props]
    delim = draw(st.sampled_from(sorted(DELIMITER2CHAR)))
    if len(set(formats)) == 1 and draw(st.booleans()):
        formats = formats[:1]                   # one format for every column
    headers = draw(st.sampled_from(["", "x"]) |
                   st.text(st.characters(blacklist_characters="\r\x00", blacklist_categories=("Cs",)), max_size=12))
    refusal = []
    if spoil == "array":
        name = draw(st.sampled_from(props))
        p.prop[name]["array1d"] = draw(odd_arrays(ndim=1, max_side=6) | hnp.arrays(np.complex128, n))
        refusal = ["property {!r}".format(name), "props[{}] = {!r}".format(props.index(name), name)]
    elif spoil == "props":
        props = draw(st.sampled_from([[], "X", ["missing"], [["X"]], props + ["missing"]]))
        refusal = ["props", "missing"]
    elif spoil == "formats":
        formats = draw(st.sampled_from(["%s", None, formats * 2 if len(props) > 1 else ["%s", "%s"],
                                        [5] * len(props), [b"%d"] * len(props)]))
        refusal = ["formats"]
    elif spoil == "format":
        j = draw(st.integers(0, len(formats) - 1))
        formats = list(formats)
        formats[j] = draw(st.sampled_from(["%d %d", "%q", "", "%", "abc", "%d\n", "%s\r", "%(a)s", "%*d",
                                           "%.*f", "%d" + DELIMITER2CHAR[delim], "a b %s", "%s\x00"]) | odd_texts())
        refusal = ["formats[{}]".format(j)]
    elif spoil == "delim":
        delim = draw(st.sampled_from(["pipe-dream", "", ["comma"], None, 5, "Comma"]))
        refusal = ["delim", "pipe-dream", "", None, 5, "Comma"]
    elif spoil == "headers":
        headers = draw(st.sampled_from(["a\rb", "nul\x00", "\r\n", None, b"x", 5, ["a"]]))
        refusal = ["headers"]
    elif spoil == "cell":
        name = draw(st.sampled_from(names))
        texts = draw(st.lists(odd_texts() | words, min_size=max(n, 1), max_size=max(n, 1)))
        p.prop[name]["array1d"] = np.array(texts + [None], dtype=object)[:-1]
        p.vertexes["xyz"] = np.zeros((len(texts), 3))
        for other in names:
            if other != name:
                p.prop[other]["array1d"] = np.resize(p.prop[other]["array1d"], len(texts))
        formats = ["%s"]                        # for every column: any of them may be the one refused
        refusal = ["property {!r}".format(other) for other in names]
    return p, props, formats, delim, headers, refusal, spoil is None


def read_back(fn, p, props, formats, delim, headers):
    """Every line of the file as it must be: the header lines, then each
    vertex's cells, each value in its column's format."""
    with open(fn, encoding="utf-8", newline="") as f:
        text = f.read()
    assert text.endswith("\n") or text == ""
    lines = text.split("\n")[:-1]
    head = ["# " + line for line in headers.split("\n")] if headers else []
    assert lines[:len(head)] == head
    d = DELIMITER2CHAR[delim]
    columns = [np.asarray(p.prop[name]["array1d"]) for name in props]
    fmt = formats * len(props) if len(formats) == 1 else formats
    rows = lines[len(head):]
    assert len(rows) == len(columns[0])
    for i, line in enumerate(rows):
        want = [f % (c[i],) for f, c in zip(fmt, columns)]
        if d.strip(" ") == "":
            assert line.split() == [w.strip() for w in want], (line, want)
        else:
            assert line.split(d) == want, (line, want)
        # a whole number reads back as itself, to its last digit
        for f, c, cell in zip(fmt, columns, line.split(d) if d.strip(" ") else line.split()):
            if f in ("%d", "%i") and c.dtype.kind in "iu":
                assert int(cell) == int(c[i])
    return len(rows)


@writes("gopoint.point.Point.write_ascii")
@examples(150)
@given(case=export_case())
def test_write_ascii_round_trip_or_refusal(case):
    p, props, formats, delim, headers, names, good = case
    with tempfile.TemporaryDirectory() as folder:
        fn = os.path.join(folder, "out.txt")
        with open(fn, "wb") as f:
            f.write(EARLIER)
        got = round_trip_or_refusal(lambda: p.write_ascii(fn, props, formats, delim, headers),
                                    lambda: read_back(fn, p, props, formats, delim, headers), folder, names)
        event("refused" if got is REFUSED else "written")
        assert not (good and got is REFUSED)
