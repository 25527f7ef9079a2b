"""Round trip or refusal of the qmx writers (tests/roundtrip.py): the parm
file, the seis file, the pair, and the job manager's export of a cube to the
pair. Each example writes over an earlier file or pair in a folder of its own.

What the writers are given is judged here by the format's definition, one
value at a time (parm_lines, samples_faults): a count is an integer of 64 bits
and at least 1 (a float, a whole one too, is refused: "%i" would cut it),
DATA_PRECISION an integer of 64 bits, the starts and increments what "%.3f"
writes as a finite number (of the number given: a Decimal or a Fraction
rounded half to even from its exact value), a text value one word (not empty,
no blank, line end or NUL, no longer than a line, in the encoding of text
files here), a step
component a finite float whose step has a finite length; the samples a 3-D
array of real numbers (booleans as 0 and 1) with a sample, each within the
range of a 32-bit float, and for a pair of the shape the counts give; the pair
one parm file and the seis file beside it, also where links lead. What holds
a fault must be refused, naming the target and the key at fault; what holds
none must be written, and then:
- the parm file's text is the lines the definition gives, to the character;
- read_parm gives back every key: the defaults first, then those of the file
  in its order, each value of its type, the increments the step lengths where
  the three decimals of the file differ from them (and the warning then);
- the seis file's bytes are the samples as big-endian 32-bit floats, row by
  row, and read_seis gives them back;
- a pair loads as a cube (where the host can place its grid).

Now and then the samples are many, their number below, at or just past a size
at which the writer or the reader cuts its work (tests/seams.py): a write
chunk, the share of a second writing thread, a read chunk, a chunk NumPy
converts. Their values are made by a formula that gives every value another
than its neighbours' and none 0, what a hole in a file reads as.
"""
import collections
import io
import math
import numbers
import operator
import os
import tempfile
import types
import warnings
from decimal import Decimal
from fractions import Fraction

import numpy as np
import pytest
from hypothesis import event, given, note
from hypothesis import strategies as st
from hypothesis.extra import numpy as hnp

import seams
from plugins.gocube.extfmt import qmxvol
from roundtrip import (REFUSED, examples, exact_percent, exact_value, fault, float32_faults, hostile_texts,
                       masked_within, numpy_scalars, object_arrays, odd_arrays, odd_scalars, odd_values,
                       round_trip_or_refusal, whole, writes)

COUNTS = ("NTRACE", "NPANEL", "NSAMPLE")
DECIMALS = ("TRACE_START", "PANEL_START", "SAMPLE_START", "TRACE_INC", "PANEL_INC", "SAMPLE_INC")
WORDS = ("DATA_VEL_TYPE", "DEPTH_OUTPUT", "TRACE_UNIT", "PANEL_UNIT", "SAMPLE_UNIT", "DATA_UNIT")
STEPS = {"DX": ("TRDX", "TRDY"), "DY": ("PNDX", "PNDY")}
INCS = {"TRACE_INC": "DX", "PANEL_INC": "DY"}
WRITTEN = COUNTS + DECIMALS + ("DATA_PRECISION",) + WORDS + ("TRDX", "TRDY", "PNDX", "PNDY")
# what read_parm holds before it reads a line
DEFAULTS = {"DATA_PRECISION": 4, "DATA_VEL_TYPE": "AVGVEL", "DEPTH_OUTPUT": "POSITIVE", "TRACE_UNIT": "METERS",
            "PANEL_UNIT": "METERS", "SAMPLE_UNIT": "MSECS", "DATA_UNIT": "METERSPERSEC"}
# the pair's own shape: the counts of the parm file
SHAPE_KEYS = ("NPANEL", "NTRACE", "NSAMPLE")
# what open() writes a text file in here, and how long a line a reader takes
ENCODING = io.TextIOWrapper(io.BytesIO()).encoding
MAX_LINE = 1 << 20

EARLIER_PARM = b"NTRACE 3\nNPANEL 2\nNSAMPLE 2\nDX 3.0 4.0\nDY -4.0 3.0\nTRACE_INC 5.000\nPANEL_INC 5.000\n"
EARLIER_SEIS = np.arange(12, dtype=">f4").tobytes()


# -- the format's definition ---------------------------------------------------------

class Refused(Exception):
    """A value that the definition refuses: the fault of its key."""

    def __init__(self, key, error):
        super().__init__(key)
        self.fault = fault(key, error)


def is_complex(v):
    return isinstance(v, numbers.Complex) and not isinstance(v, numbers.Real)


def integer_text(key, v, least=None):
    """"%i" of an integer: what operator.index() takes, within 64 bits."""
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)
            n = operator.index(v)
    except TypeError:
        raise Refused(key, TypeError)
    if not -2 ** 63 <= n < 2 ** 63 or least is not None and n < least:
        raise Refused(key, ValueError)
    return str(n)


def judged(key, make):
    """make(), its TypeError the key's TypeError, a ValueError or an
    OverflowError (a number beyond a float) the key's ValueError."""
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            return make()
    except TypeError:
        raise Refused(key, TypeError)
    except (ValueError, OverflowError):
        raise Refused(key, ValueError)


def decimal_text(key, v):
    """"%.3f" of a real number as the number it is (a Decimal, a Fraction, a
    long double, an int beyond 2**53 rounded half to even from its exact
    value, not from the double nearest to it), whose text the reader reads as
    a finite number."""
    if is_complex(v):
        raise Refused(key, TypeError)
    text = judged(key, lambda: exact_percent("%.3f", v))
    if not math.isfinite(float(text)):
        raise Refused(key, ValueError)
    return text


def word_text(key, v):
    """"%s" of a text that its line keeps as its one word."""
    if not isinstance(v, str):
        raise Refused(key, TypeError)
    line = "{} {}".format(key, str.__str__(v))
    if line.split() != [key, v] or "\x00" in line or len(line) > MAX_LINE:
        raise Refused(key, ValueError)
    try:
        line.encode(ENCODING)
    except UnicodeError:
        raise Refused(key, ValueError)
    return str.__str__(v)


def component(key, v):
    """float() of a real number, finite, and the number given (a text as the
    reader's float() reads it): the line holds a float, so an int beyond
    2**53, a Decimal, a Fraction or a long double that no float holds
    exactly would read back as another."""
    if is_complex(v):
        raise Refused(key, TypeError)
    f = judged(key, lambda: float(v))
    if not math.isfinite(f):
        raise Refused(key, ValueError)
    exact = None if isinstance(v, (str, bytes)) else exact_value(v)
    if exact is not None and exact != Fraction(f):
        raise Refused(key, ValueError)
    return f


def step_length(x, y):
    # the length read_parm gives a step, as the format defines it
    return math.sqrt(x * x + y * y)


def parm_lines(d):
    """(the lines of the parm file of d, its faults): every key judged by the
    definition; lines only when there is no fault."""
    if not isinstance(d, collections.abc.Mapping):
        return None, [fault("dict_parm", TypeError)]
    lines, faults = [], []

    def judge(key, make):
        if key not in d:
            faults.append(fault(key, KeyError))
            return None
        try:
            if masked_within(d[key]):
                # "%i", "%.3f", "%s" and float() would write the value under a mask
                raise Refused(key, ValueError)
            value = make(key, d[key])
        except Refused as r:
            faults.append(r.fault)
            return None
        return value

    for key in COUNTS:
        lines.append((key, judge(key, lambda k, v: integer_text(k, v, least=1))))
    for key in DECIMALS:
        lines.append((key, judge(key, decimal_text)))
    lines.append(("DATA_PRECISION", judge("DATA_PRECISION", integer_text)))
    for key in WORDS:
        lines.append((key, judge(key, word_text)))
    for line, (kx, ky) in STEPS.items():
        x, y = judge(kx, component), judge(ky, component)
        if x is not None and y is not None:
            if not math.isfinite(step_length(x, y)):
                faults.append(fault((kx, ky), ValueError))
            lines.append((line, "{!r} {!r}".format(x, y)))
    if faults:
        return None, faults
    return ["{} {}".format(k, v) for k, v in lines], []


def read_back_of(lines):
    """What read_parm gives of these lines: the defaults first, then the keys
    in the order of the lines, each of its type; an increment whose three
    decimals differ from the length of its step becomes that length."""
    got = dict(DEFAULTS)
    for line in lines:
        key, value = line.split(" ", 1)
        if key in STEPS:
            x, y = map(float, value.split())
            got.update(zip(STEPS[key], (x, y)))
        elif key in COUNTS or key == "DATA_PRECISION":
            got[key] = int(value)
        elif key in DECIMALS:
            got[key] = float(value)
        else:
            got[key] = value
    fixed = False
    for inc, line in INCS.items():
        length = step_length(*(got[k] for k in STEPS[line]))
        if got[inc] != length:
            got[inc], fixed = length, True
    return got, fixed


def samples_faults(a, key="array3d"):
    """What a seis file cannot hold of `a`, by the definition."""
    arr, faults = float32_faults(a, key)
    if not faults and (arr.ndim != 3 or arr.size == 0):
        faults = [fault(key, ValueError)]
    return faults


def seis_bytes(a):
    """The seis file of `a`: big-endian 32-bit floats, row by row."""
    with np.errstate(all="ignore"):
        return np.asarray(a).astype(">f4").tobytes(order="C")


def read_seis(fn, *shape):
    """qmxvol.read_seis into memory that held NaNs just before (the allocator
    hands a block of the size just freed out again): a value it leaves unread
    then shows, where an earlier example's like values, or a fresh page's 0,
    may not."""
    np.full(shape, np.nan, np.float32)
    return qmxvol.read_seis(fn, *shape)


def same(a, b):
    """Equal values of one type (NaN equal to NaN, -0.0 apart from 0.0)."""
    if type(a) is not type(b):
        return False
    if isinstance(a, float):
        return a.hex() == b.hex() or math.isnan(a) and math.isnan(b)
    return a == b


def same_items(got, want):
    return list(got) == list(want) and all(same(got[k], want[k]) for k in want)


# -- what a caller could hand in -------------------------------------------------

def as_forms(values, *kinds):
    """The values as they are and converted to each of the kinds."""
    out = values
    for kind in kinds:
        out = out | values.map(kind)
    return out


good_counts = as_forms(st.integers(1, 4) | st.integers(1, 2 ** 63 - 1), np.int64, np.uint64) | \
    st.integers(1, 2 ** 15 - 1).map(np.int16) | st.just(True)
good_integers = as_forms(st.integers(-2 ** 63, 2 ** 63 - 1), np.int64) | st.just(4) | \
    numpy_scalars([np.int8, np.uint32, np.bool_])
good_decimals = (as_forms(st.floats(-1e7, 1e7), np.float64) | st.floats(allow_nan=False, allow_infinity=False) |
                 st.floats(-1e30, 1e30).map(np.float32) | st.integers(-2 ** 70, 2 ** 70) |
                 numpy_scalars([np.int8, np.int64, np.uint64, np.float16, np.bool_]).filter(
                     lambda v: np.isfinite(v)) |
                 # numbers a double does not hold, halves of the third decimal among them
                 st.decimals(-10 ** 9, 10 ** 9, allow_nan=False, allow_infinity=False) |
                 st.fractions(-10 ** 6, 10 ** 6, max_denominator=10 ** 30) |
                 st.floats(-1e6, 1e6).map(lambda f: np.longdouble(f) / np.longdouble(3)) |
                 st.sampled_from([Decimal("1.0005000000000000000001"), Decimal("0.0005"), Decimal("-2.0025"),
                                  Decimal("-0"), Fraction(2001, 2000), Fraction(2 ** 60 + 1, 2 ** 63), 2 ** 53 + 1,
                                  np.longdouble(1) + np.longdouble(2) ** -60]))
# words of letters, digits and signs, any alphabet the file's encoding holds,
# delimiters of other files included
good_words = st.text(st.sampled_from([c for c in "AZaz09_-.#+/%:,;|\u00e9\u00c5\u00df\u03a9\u0436\u6f22\U0001f600"
                                      if c.encode(ENCODING, "ignore")]), min_size=1, max_size=12) | \
    st.sampled_from(["AVGVEL", "VINT", "METERS", "FEET", "MSECS", "4", "nan", "DX", "#"]) | \
    st.sampled_from(["FEET", "VINT"]).map(np.str_)


@st.composite
def good_steps(draw, placed=True):
    """Trace and panel steps. placed: neither parallel nor zero, as a survey's
    grid has them (the host places a pair's grid by them); else any finite
    components with a step of finite length."""
    if placed:
        angle = draw(st.floats(0, 2 * math.pi))
        length = draw(st.floats(0.5, 100))
        ratio = draw(st.floats(0.5, 2))
        x, y = length * math.cos(angle), length * math.sin(angle)
        values = (x, y, -y * ratio, x * ratio)
    else:
        values = draw(st.lists(st.floats(-1e150, 1e150), min_size=4, max_size=4))
    kind = draw(st.sampled_from([float, np.float64, np.float32, float]))
    return dict(zip(("TRDX", "TRDY", "PNDX", "PNDY"), map(kind, values)))


# beside odd_values(), what each kind of value is refused for, one list per check
SPOILERS = {
    "count": [[0, -1, np.int64(0), -2 ** 63, False], [3.0, np.float64(2.0), 3.5, np.float32(1)],
              [2 ** 63, 2 ** 64, np.uint64(2 ** 64 - 1), 10 ** 30], ["4", np.str_("4"), None, b"4", [3]],
              [1j, np.complex128(2), np.timedelta64(3), np.datetime64("2020-01-02")]],
    "integer": [[2 ** 63, -2 ** 63 - 1, np.uint64(2 ** 64 - 1)], [4.0, np.float32(4), 4.5, "4", None],
                [np.complex64(4), np.timedelta64(4, "D"), np.datetime64(4, "D")]],
    "decimal": [[math.nan, math.inf, -math.inf, np.float32("nan"), Decimal("NaN"), Decimal("-Infinity")],
                [10 ** 400, -10 ** 400, Decimal("1E+400"), np.longdouble("1e4000"), Fraction(10 ** 400, 3)],
                ["1.5", np.str_("1.5"), None, b"1", [1.0]], [1j, np.complex128(1 + 2j), np.complex64(3)],
                [np.datetime64("2020-01-02"), np.timedelta64(2, "D")]],
    "word": [["", " ", "\n", "\t"], ["A B", "a\tb", "x\ny", "x\ry", "MPS\nNPANEL 5", " lead", "trail "],
             ["nul\x00", "\x00"], ["a\x0bb", "a\x1cb", "a\x85b", "a\u2028b", "a\u3000b", "\x0c"],
             ["\ud800", "a\udfffb"], ["W" * MAX_LINE], [b"METERS", 4, None, np.float64(1), ["METERS"]]],
    "step": [[math.nan, math.inf, -math.inf, np.float32("inf"), "nan", np.longdouble("1e4000")],
             [10 ** 400, "1e999"], ["abc", None, [1.0], object()], [1j, np.complex128(1), np.complex64(1 + 1j)],
             [np.datetime64("2020-01-02"), np.timedelta64(2, "D")], [1e200, -1e300, 1.5e154, -1e160],
             # numbers no float holds, which the line's float would read back as another
             [Decimal("12.50000000000000000001"), np.longdouble(1) + np.longdouble(2) ** -60, 2 ** 53 + 1,
              Fraction(1, 3), -(2 ** 80) - 1]],
    # masked, at any depth: no line holds an absent value (one of no dimensions
    # is the number under its mask to int(), NaN to float())
    "masked": [[np.ma.array(4, mask=True), np.ma.array(2, mask=True)], [np.ma.masked, [np.ma.masked]],
               [np.ma.array([4.0], mask=[True]), (1, np.ma.array(3, mask=True))]],
}
KIND = {**{k: "count" for k in COUNTS}, "DATA_PRECISION": "integer", **{k: "decimal" for k in DECIMALS},
        **{k: "word" for k in WORDS}, **{k: "step" for k in ("TRDX", "TRDY", "PNDX", "PNDY")}}
# what one spoilt key is given: a value of one of the lists of its kind, no
# value at all, or anything
SPOILS = [(kind, i) for kind, lists in SPOILERS.items() for i in range(len(lists))] + [("missing", 0), ("odd", 0)]
MISSING = object()


@st.composite
def spoilt_key(draw, d):
    """d with one key spoilt, each check of each kind as likely as another."""
    kind, i = draw(st.sampled_from(SPOILS))
    # (a masked value mostly where int() would take the number under its mask)
    keys = [k for k in WRITTEN if kind in (KIND[k], "missing", "odd", "masked")]
    key = draw(st.sampled_from(keys + list(COUNTS) * 4 + ["DATA_PRECISION"] * 3 if kind == "masked" else keys))
    if kind == "missing":
        del d[key]
    elif kind == "odd":
        d[key] = draw(odd_values() | odd_scalars() | hostile_texts())
    else:
        d[key] = draw(st.sampled_from(SPOILERS[kind][i]))
    return key


@st.composite
def parm_dicts(draw, shape=None, spoil=None):
    """(dict_parm, whether the host can place its grid): counts of `shape`
    (else any), good values of many kinds. spoil (drawn when None): one key
    spoilt or left out, several, no mapping at all, or nothing."""
    d = {}
    for k, n in zip(SHAPE_KEYS, shape or (None,) * 3):
        # (a count past uint8's range is no uint8: NumPy deprecates the cast that wraps it)
        d[k] = draw(good_counts if n is None else as_forms(st.just(n), np.int64, *[np.uint8] * (n <= 255)))
    for k in DECIMALS:
        d[k] = draw(good_decimals)
    d["DATA_PRECISION"] = draw(good_integers)
    for k in WORDS:
        d[k] = draw(good_words)
    placed = shape is not None and draw(st.integers(0, 2)) == 0
    d.update(draw(good_steps(placed)))
    for inc, line in INCS.items():
        x, y = (float(d[k]) for k in STEPS[line])
        # an increment of three decimals, the step's length, or another
        d[inc] = draw(st.sampled_from([step_length(x, y), round(step_length(x, y), 3)]) | good_decimals)
    if placed:
        for k in ("TRACE_START", "PANEL_START", "SAMPLE_START"):
            d[k] = draw(st.floats(-1e6, 1e6))
    # not written: ignored whatever they hold
    d.update(draw(st.dictionaries(st.sampled_from(["DATA_MIN", "DATA_MAX", "EXTRA", "dx", "DX"]), odd_values(),
                                  max_size=2)))
    if spoil is None:
        spoil = draw(st.sampled_from(["none"] * 9 + ["one"] * 8 + ["several"] * 2 + ["mapping"]))
    if spoil == "one" and draw(st.integers(0, len(SPOILS))) == 0:
        spoil = "mapping"                       # as likely as one kind of spoilt key
    spoilt = []
    if spoil == "one":
        spoilt = [draw(spoilt_key(d))]
    elif spoil == "several":
        spoilt = [draw(spoilt_key(d)) for _ in range(draw(st.integers(2, 3)))]
    placed = placed and not set(spoilt) & set(("TRDX", "TRDY", "PNDX", "PNDY", "TRACE_START", "PANEL_START"))
    if spoil == "mapping":
        return draw(st.sampled_from([None, list(d.items()), "NTRACE 3", 5, tuple(d)])), False
    return draw(st.sampled_from([dict] * 8 + [collections.OrderedDict, types.MappingProxyType]))(d), placed


def numeric_arrays(shape):
    """Arrays of `shape` of every numeric type, either byte order, values of any
    magnitude, in C or Fortran order or transposed."""
    dtypes = (hnp.integer_dtypes(endianness="?") | hnp.unsigned_integer_dtypes(endianness="?") |
              hnp.floating_dtypes(endianness="?") | hnp.boolean_dtypes())
    arrays = hnp.arrays(dtypes, shape)
    return arrays | arrays.map(np.asfortranarray) | hnp.arrays(dtypes, shape[::-1]).map(lambda a: a.transpose(2, 1, 0))


SAMPLE_SPOILS = ["list", "kind", "dimensions", "empty", "range", "shape", "masked", "odd"]
# what many samples are spoilt by: one value beyond a 32-bit float, another shape
MANY_SPOILS = ["range", "shape"]

# -- the seams of the seis file: numbers of values below, at and just past each
# size at which the writer or the reader cuts its work
SEAM = {s.id: s.size for s in seams.SEAMS}
WRITE_CHUNK = SEAM["seis-write-chunk"] // 4   # values
READ_CHUNK = SEAM["seis-read-chunk"] // 4
# a second writing thread from 2 * (chunks a thread takes) chunks on, a fourth from twice that
SECOND_THREAD = (2 * SEAM["seis-write-threads"] - 1) * WRITE_CHUNK + 1
FOURTH_THREAD = (4 * SEAM["seis-write-threads"] - 1) * WRITE_CHUNK + 1
SEAM_SIZES = sorted({n + d for n in (WRITE_CHUNK, READ_CHUNK, SEAM["seis-cast-chunk"]) for d in (-1, 0, 1)} |
                    {SECOND_THREAD - 1, SECOND_THREAD, FOURTH_THREAD})
# from this many values on, samples are made by a formula, not drawn one by one
MANY = 4096
# kinds of many samples: C-ordered native float32 and float64 go to the writer
# as they are, the others through NumPy's conversion a chunk at a time
MANY_KINDS = ["<f4", "<f4", "<f8", ">f4", ">f8", "<i2", ">i4", "u1", "<u8", "<f2"]


def spoils_of(shape):
    return MANY_SPOILS if np.prod(shape) > MANY else SAMPLE_SPOILS


@st.composite
def shapes(draw):
    """Mostly a few samples; one time in five, as many as a seam's size, in
    three dimensions of its factors."""
    if draw(st.integers(0, 4)):
        return draw(st.tuples(*[st.integers(1, 4)] * 3))
    n = draw(st.sampled_from(SEAM_SIZES))
    a = draw(st.sampled_from([d for d in range(1, 33) if n % d == 0]))
    b = draw(st.sampled_from([d for d in range(1, 33) if n // a % d == 0]))
    return tuple(draw(st.permutations([a, b, n // a // b])))


@st.composite
def many_samples(draw, shape):
    """Samples of `shape`, each other than its neighbours and none 0, of a
    kind and in a memory order drawn."""
    dtype = np.dtype(draw(st.sampled_from(MANY_KINDS)))
    # what the kind holds exactly
    top = {2: 2048, 4: 1 << 24, 8: 1 << 24}[dtype.itemsize] if dtype.kind == "f" else np.iinfo(dtype).max
    start = draw(st.integers(1, 50))
    period = min(draw(st.sampled_from([97, 65521, 1 << 22])), int(top) - start)
    values = np.arange(int(np.prod(shape)), dtype=np.int64) % period + start
    if dtype.kind != "u" and draw(st.booleans()):
        values = -values
    if dtype.kind == "f" and dtype.itemsize > 2:
        values = values * draw(st.sampled_from([1, 0.5, 0.375]))
    order = draw(st.sampled_from(["C", "C", "F", "transposed"]))
    if order == "transposed":
        return values.reshape(shape[::-1]).astype(dtype).transpose(2, 1, 0)
    a = values.reshape(shape).astype(dtype)
    return np.asfortranarray(a) if order == "F" else a


@st.composite
def samples(draw, shape, spoil=None):
    """Samples of shape; spoil (drawn when None): of numbers of no real kind,
    of another number of dimensions, empty, beyond the range of a 32-bit
    float, of another shape, anything; or good ones, also as a nested list.
    Many samples are good ones, or spoilt by a value or their shape."""
    many = np.prod(shape) > MANY
    if spoil is None:
        spoil = draw(st.sampled_from(["none"] * 8 + spoils_of(shape)))
    if spoil == "none":
        return draw(many_samples(shape) if many else numeric_arrays(shape))
    if spoil == "list":
        return np.arange(np.prod(shape), dtype="f4").reshape(shape).tolist()
    if spoil == "kind":
        dtypes = hnp.complex_number_dtypes() | st.sampled_from(["U3", "S2", "M8[D]", "m8[s]"])
        return draw(hnp.arrays(dtypes, shape) | object_arrays(st.just(shape)))
    if spoil == "dimensions":
        return draw(hnp.arrays(hnp.floating_dtypes() | hnp.integer_dtypes(),
                               st.sampled_from([(), shape[:1], shape[:2], shape + (2,)])))
    if spoil == "empty":
        return np.zeros(draw(st.sampled_from([(0, 1, 2), (2, 0, 1), (1, 1, 0)])), draw(st.sampled_from(["f4", "i2"])))
    if spoil == "range":
        a = np.asarray(draw(many_samples(shape) if many else numeric_arrays(shape)),
                       dtype=draw(st.sampled_from([">f8", "<f8", "g"])))
        a.flat[draw(st.integers(0, a.size - 1))] = draw(st.sampled_from([3.5e38, -1e39, 1e300, -1.7e308]))
        return a
    if spoil == "shape":
        return draw(st.tuples(*[st.integers(1, 3)] * 3).filter(lambda s: s != shape).flatmap(numeric_arrays))
    if spoil == "masked":
        # a masked array that masks a value, a masked row in a list, the masked constant in one
        a = draw(numeric_arrays(shape))
        at = tuple(draw(st.integers(0, n - 1)) for n in shape)
        mask = np.zeros(shape, bool)
        mask[at] = True
        how = draw(st.sampled_from(["array", "row", "constant"]))
        if how == "array":
            return np.ma.array(a, mask=mask)
        rows = a.tolist()
        rows[at[0]][at[1]] = np.ma.array(a[at[:2]], mask=mask[at[:2]]) if how == "row" else \
            [np.ma.masked if k == at[2] else v for k, v in enumerate(rows[at[0]][at[1]])]
        return rows
    return draw(odd_arrays())


# -- the parm file -----------------------------------------------------------------

def check_parm_back(fn, lines, capsys):
    """The file holds `lines`; read_parm gives back what they say."""
    with open(fn, "rb") as f:
        assert f.read() == "".join(line + "\n" for line in lines).encode(ENCODING)
    capsys.readouterr()
    back = qmxvol.read_parm(fn)
    want, fixed = read_back_of(lines)
    assert same_items(back, want), (back, want)
    warned = "WARNING: fixed increment when read file." in capsys.readouterr().out.splitlines()
    assert warned == fixed
    return back


@writes("gocube.extfmt.qmxvol.write_parm")
@examples(400)
@given(made=parm_dicts())
def test_write_parm_round_trip_or_refusal(capsys, made):
    d, _ = made
    lines, faults = parm_lines(d)
    with tempfile.TemporaryDirectory() as folder:
        fn = os.path.join(folder, "p.parm")
        with open(fn, "wb") as f:
            f.write(EARLIER_PARM)
        back = round_trip_or_refusal(lambda: qmxvol.write_parm(fn, d), lambda: fn, folder, fn, faults)
        event("refused" if back is REFUSED else "written")
        if back is not REFUSED:
            check_parm_back(fn, lines, capsys)
    capsys.readouterr()


# -- the seis file ------------------------------------------------------------------

@writes("gocube.extfmt.qmxvol.write_seis")
@examples(200)
@given(a=shapes().flatmap(samples))
def test_write_seis_round_trip_or_refusal(capsys, a):
    faults = samples_faults(a)
    with tempfile.TemporaryDirectory() as folder:
        fn = os.path.join(folder, "c.seis")
        with open(fn, "wb") as f:
            f.write(EARLIER_SEIS)
        back = round_trip_or_refusal(lambda: qmxvol.write_seis(fn, a), lambda: fn, folder, fn, faults)
        event("refused" if back is REFUSED else "written")
        if back is not REFUSED:
            want = seis_bytes(a)
            with open(fn, "rb") as f:
                assert f.read() == want
            got = read_seis(fn, *np.shape(a))
            assert got.dtype == np.float32 and got.shape == np.shape(a)
            assert got.astype(">f4").tobytes() == want
    capsys.readouterr()


# -- the pair ----------------------------------------------------------------------

# Where the parm file given lies and what its name and links make of the pair:
# the folder's entries (a link: ("link", where it points); a file: "file") and
# the parm path given.
LAYOUTS = {
    "plain": ({}, "p.parm"),
    "no extension": ({}, "p"),
    "two dots": ({}, "p.old.parm"),
    "named like its seis": ({}, "p.seis"),
    "both linked": ({"sub": "folder", "sub/q.parm": "file", "sub/q.seis": "file", "p.parm": ("link", "sub/q.parm"),
                     "p.seis": ("link", "sub/q.seis")}, "p.parm"),
    "parm linked alone": ({"sub": "folder", "sub/q.parm": "file", "p.parm": ("link", "sub/q.parm")}, "p.parm"),
    "linked to its seis": ({"p.seis": "file", "p.parm": ("link", "p.seis")}, "p.parm"),
}


def make_layout(folder, layout, earlier):
    entries, name = LAYOUTS[layout]
    for rel, what in entries.items():
        path = os.path.join(folder, rel)
        if what == "folder":
            os.mkdir(path)
        elif what == "file":
            with open(path, "wb") as f:
                f.write(EARLIER_SEIS if rel.endswith(".seis") else EARLIER_PARM)
        else:
            os.symlink(what[1], path)
    fn = os.path.join(folder, name)
    if earlier and not entries:
        with open(fn, "wb") as f:
            f.write(EARLIER_PARM)
        if not name.endswith(".seis"):
            with open(os.path.splitext(fn)[0] + ".seis", "wb") as f:
                f.write(EARLIER_SEIS)
    return fn


def pair_faults(fn):
    """The definition's pair: a seis file of its own name beside the parm
    file, also where links lead."""
    seis = os.path.splitext(fn)[0] + ".seis"
    parm_at, seis_at = os.path.realpath(fn), os.path.realpath(seis)
    if seis == fn or parm_at == seis_at or os.path.splitext(parm_at)[0] + ".seis" != seis_at:
        return [fault("seis file", ValueError)]
    return []


@st.composite
def pairs(draw):
    """(dict_parm, array3d, layout, earlier pair, whether the host can place the grid)."""
    shape = draw(shapes())
    # one part spoilt at most, mostly: a fault then shows alone; many samples
    # are written more often than not, their faults being few
    part = draw(st.sampled_from(["none"] * 3 + ["parm"] * 5 + ["samples"] * 2 + ["names", "several"]
                                if np.prod(shape) <= MANY else ["none"] * 3 + ["parm", "samples"]))
    d, placed = draw(parm_dicts(shape, {"parm": "one", "several": None}.get(part, "none")))
    a = draw(samples(shape, draw(st.sampled_from(spoils_of(shape))) if part == "samples" else
                     None if part == "several" else "none"))
    layout = draw(st.sampled_from(sorted(LAYOUTS) if part in ("names", "several") else ["plain", "no extension",
                                                                                          "two dots"]))
    return d, a, layout, draw(st.booleans()), placed


def pair_expectation(fn, d, a):
    """(parm lines, faults) of a pair: those of the parm, the samples, their
    shape against the counts, and the names."""
    lines, faults = parm_lines(d)
    of_samples = samples_faults(a)
    if not faults and not of_samples:
        counts = [int(d[k]) for k in SHAPE_KEYS]
        faults = [fault(k, ValueError) for k, n, m in zip(SHAPE_KEYS, counts, np.shape(a)) if n != m]
    return lines, faults + of_samples + pair_faults(fn)


def check_pair(write, fn, case, folder, capsys, first=()):
    """`first`: the faults found before the pair's (a cube's grid), the only ones then."""
    d, a, _, _, placed = case
    lines, faults = pair_expectation(fn, d, a)
    faults = list(first) or faults
    back = round_trip_or_refusal(write, lambda: fn, folder, fn, faults)
    event("refused" if back is REFUSED else "written and loaded" if placed else "written")
    if back is REFUSED:
        return
    parm = check_parm_back(fn, lines, capsys)
    seisfn = os.path.splitext(fn)[0] + ".seis"
    want = seis_bytes(a)
    with open(seisfn, "rb") as f:
        assert f.read() == want
    got = read_seis(seisfn, parm["NPANEL"], parm["NTRACE"], parm["NSAMPLE"])
    assert got.shape == np.shape(a) and got.astype(">f4").tobytes() == want
    if placed:
        cube = qmxvol.load_cube(fn, None)
        assert same_items(cube.dict_parm, parm) and cube.name == os.path.splitext(os.path.basename(fn))[0]
        assert cube.prop[parm["DATA_VEL_TYPE"]]["array3d"].astype(">f4").tobytes() == want


@writes("gocube.extfmt.qmxvol.write_pair")
@examples(400)
@given(case=pairs())
def test_write_pair_round_trip_or_refusal(capsys, case):
    d, a, layout, earlier, _ = case
    with tempfile.TemporaryDirectory() as folder:
        fn = make_layout(folder, layout, earlier)
        note("layout {}: {}".format(layout, fn))
        check_pair(lambda: qmxvol.write_pair(fn, d, a), fn, case, folder, capsys)
    capsys.readouterr()


@pytest.fixture
def export(qtbot):
    """A job manager whose data tree holds the cube "c", to be given a dict_parm and a property."""
    from plugins.gocube import ruzevazir
    from plugins.gocube.cube import Cube
    from tavra.widgets.datatree import DataTree
    tree = DataTree()
    qtbot.addWidget(tree)
    cube = Cube("c")
    tree.add_object(cube)
    return ruzevazir.Ruzevazir(tree), cube


@writes("gocube.ruzevazir.Ruzevazir.export_parms_worker")
@examples(400)
@given(case=pairs())
def test_export_parms_worker_round_trip_or_refusal(export, capsys, case):
    rz, cube = export
    d, a, layout, earlier, _ = case
    cube.dict_parm = d
    cube.prop = {"V": {"array3d": a}}
    with tempfile.TemporaryDirectory() as folder:
        fn = make_layout(folder, layout, earlier)
        check_pair(lambda: rz.export_parms_worker("c", "V", fn), fn, case, folder, capsys)
    capsys.readouterr()


# -- the cube's writer of the pair ----------------------------------------------------

AMOUNTS = ("IL_AMNT", "XL_AMNT", "DP_AMNT")


@st.composite
def cube_grids(draw, shape):
    """A cube's grid in line numbers for samples of `shape`: none at all now
    and then (a cube placed by its dict_parm alone), else one of that shape,
    its whole numbers in the forms the grid's formatting takes; in about half
    of them one key spoilt: an amount of another size or form, a last line
    elsewhere, a value masked, a key missing."""
    if draw(st.integers(0, 4)) == 0:
        return None
    grid = {}
    for ax, n in zip(("IL", "XL", "DP"), shape):
        first, step = draw(st.integers(-3000, 3000)), draw(st.sampled_from([1, 2, -1, 3]))
        if ax == "DP":
            first, step = draw(st.sampled_from([0.0, 12.5, -4])), draw(st.sampled_from([4.0, 0.5, 2]))
        grid.update({ax + "_FRST": first, ax + "_LAST": first + step * (n - 1), ax + "_NCRT": step, ax + "_AMNT": n})
    for key in draw(st.lists(st.sampled_from(["IL_FRST", "IL_LAST", "IL_NCRT", "XL_FRST", "XL_LAST", "XL_NCRT"] +
                                             list(AMOUNTS)), max_size=3, unique=True)):
        v = grid[key]
        grid[key] = draw(st.sampled_from([v, float(v), str(v), " {}\n".format(v), np.int64(v), "{:+d}".format(v)]))
    spoil = draw(st.sampled_from(["none"] * 4 + ["amount", "last", "masked", "missing"]))
    if spoil == "amount":
        key = draw(st.sampled_from(AMOUNTS))
        n = shape[AMOUNTS.index(key)]
        grid[key] = draw(st.sampled_from([n + 1, n - 1, n + 0.5, "{}.0".format(n), "0_{}".format(n),
                                          chr(0x660 + n % 10), True, None, "x"]))
    elif spoil == "last":
        ax = draw(st.sampled_from(["IL", "XL"]))
        last = int(grid[ax + "_FRST"]) + int(grid[ax + "_NCRT"]) * (shape[ax == "XL"] - 1)
        grid[ax + "_LAST"] = draw(st.sampled_from([last + 1, last - 1, last + 0.5, "{}.0".format(last), "x", None]))
    elif spoil == "masked":
        key = draw(st.sampled_from(sorted(grid)))
        grid[key] = draw(st.sampled_from([np.ma.masked, np.ma.array(grid[key], mask=True)]))
    elif spoil == "missing":
        del grid[draw(st.sampled_from(sorted(grid)))]
    return grid


def cube_grid_faults(grid, a):
    """The faults of a cube's grid, which the cube's writer finds before the
    pair's: its property's array one of real numbers a 32-bit float holds, in
    three dimensions; the amounts whole (texts spelling decimal integers), the
    array's sizes; each last line given where its first line and step lead."""
    if grid is None:
        return []
    arr, faults = float32_faults(a, "V")
    if not faults and arr.ndim != 3:
        faults = [fault("V", ValueError)]
    if faults:
        return faults
    for key, n in zip(AMOUNTS, arr.shape):
        if key not in grid:
            faults.append(fault(key, KeyError))
            continue
        w = whole(grid[key])
        if w is None:
            faults.append(fault(key, (TypeError, ValueError)))
        elif not 1 <= w < 2 ** 63 or w != n:
            faults.append(fault(key, ValueError))
    if faults:
        return faults
    for ax, n in zip(("IL", "XL"), arr.shape):
        if ax + "_LAST" not in grid:
            continue
        got = []
        for key in (ax + "_FRST", ax + "_NCRT", ax + "_LAST"):
            w = whole(grid[key]) if key in grid else None
            if key not in grid:
                faults.append(fault(key, KeyError))
            elif w is None:
                faults.append(fault(key, (TypeError, ValueError)))
            elif not -2 ** 63 <= w < 2 ** 63:
                faults.append(fault(key, ValueError))
            else:
                got.append(w)
        if len(got) == 3 and got[2] != got[0] + got[1] * (n - 1):
            faults.append(fault(ax + "_LAST", ValueError))
        if faults:
            return faults
    return faults


@writes("gocube.extfmt.qmxvol.write_qmx_parms")
@examples(300)
@given(case=pairs(), data=st.data())
def test_write_qmx_parms_round_trip_or_refusal(capsys, case, data):
    from tavra.gocube.cube import Cube
    d, a, layout, earlier, _ = case
    cube = Cube("c")
    cube.dict_parm = d
    cube.prop = {"V": {"array3d": a}}
    cube.current_property = "V"
    # the grid of the parm's counts where they are whole, else of the samples'
    counts = [v if isinstance(v, int) and not isinstance(v, bool) and 0 < v < 50 else None
              for v in (d.get(k) if isinstance(d, dict) else None for k in SHAPE_KEYS)]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # (NumPy's shape of a list that holds the masked constant)
        given = np.shape(a) if np.ndim(a) == 3 else (1, 1, 1)
    shape = tuple(c or given[i] for i, c in enumerate(counts))
    cube.dict_vidx = data.draw(cube_grids(shape))
    note("grid {!r}".format(cube.dict_vidx))
    with tempfile.TemporaryDirectory() as folder:
        fn = make_layout(folder, layout, earlier)
        check_pair(lambda: qmxvol.write_qmx_parms(cube, fn, data.draw(st.sampled_from([None, "V"]))), fn, case,
                   folder, capsys, first=cube_grid_faults(cube.dict_vidx, a))
    capsys.readouterr()
