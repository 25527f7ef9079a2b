"""Round trip or refusal: what every writer is held to by a property test.

A writer either refuses what it is given (a ValueError, TypeError or OSError
naming the key, the index or the target; a KeyError naming a key that is
missing) and leaves every earlier file byte-identical with nothing hidden of
ours left beside it, or its reader gives back what was written, within the
format's own rounding. The property tests generate what a caller could hand in
(Hypothesis): values of another type or out of range inside dictionaries and
lists, arrays of other shapes, types and dimensions, and good ones.

Each property test names the bound writers it holds with ``@writes(...)``;
tests/test_every_writer_has_a_property.py finds every writer in the bindings'
records (a function with a target parameter) and fails for one that no test
names.

The suite runs a fixed number of examples from a fixed seed, so that a run is
the same every time; TAVRA_EXAMPLES=N runs N examples of each property from a
fresh seed (``TAVRA_EXAMPLES=2000 bin/test -m writes``).
"""
import ast
import collections
import collections.abc
import decimal
import glob
import hashlib
import math
import os
import re
import stat
import tempfile
import warnings
from decimal import Decimal
from fractions import Fraction

import numpy as np
import pytest
from hypothesis import HealthCheck, configuration, settings
from hypothesis import strategies as st
from hypothesis.extra import numpy as hnp

# Hypothesis keeps a cache (the Unicode tables behind text arrays) in a folder
# of its own: in the run's temporary folder, not in the work tree
if not os.environ.get("HYPOTHESIS_STORAGE_DIRECTORY"):
    configuration.set_hypothesis_home_dir(os.path.join(tempfile.gettempdir(), "tavra-hypothesis"))

MORE = int(os.environ.get("TAVRA_EXAMPLES") or 0)
_QUIET = [HealthCheck.too_slow, HealthCheck.data_too_large, HealthCheck.filter_too_much, HealthCheck.large_base_example,
          HealthCheck.function_scoped_fixture]
# no example database: a run leaves nothing behind and depends on nothing left
settings.register_profile("suite", max_examples=25, derandomize=True, deadline=None, database=None,
                          suppress_health_check=_QUIET, print_blob=True)
settings.register_profile("more", max_examples=max(MORE, 1), derandomize=False, deadline=None,
                          database=None, suppress_health_check=_QUIET, print_blob=True)
settings.load_profile("more" if MORE else "suite")


def examples(n):
    """Settings of a property that runs n examples in the suite (TAVRA_EXAMPLES
    overrides it)."""
    return settings(max_examples=MORE or n)


def writes(*ids):
    """Marks the property test of the writers named by their binding ids
    ("gocube.extfmt.qmxvol.write_parm", "gopoint.point.Point.write_ascii")."""
    return pytest.mark.writes(*ids)


def is_target(kind):
    """Whether a parameter of this kind names a file or folder the function writes."""
    from bindings import base_kind  # not at import: the suite's conftest imports this module
    return base_kind(kind) in ("target", "target or an open file")


def named_writers(folder=os.path.dirname(os.path.abspath(__file__)), decorator="writes"):
    """{binding id: [test files]} of every ``@writes(...)`` in the tests (or
    of another decorator that names writers so)."""
    found = {}
    for path in sorted(glob.glob(os.path.join(folder, "test_*.py"))):
        with open(path, encoding="utf-8") as f:
            tree = ast.parse(f.read(), path)
        for node in ast.walk(tree):
            if not isinstance(node, (ast.FunctionDef, ast.ClassDef)):
                continue
            for dec in node.decorator_list:
                if isinstance(dec, ast.Call) and getattr(dec.func, "id", getattr(dec.func, "attr", None)) == decorator:
                    for arg in dec.args:
                        found.setdefault(ast.literal_eval(arg), []).append(os.path.basename(path))
    return found


# -- what is on disk ----------------------------------------------------------

def snapshot(folder):
    """Every entry below folder, links not followed: its kind and, for a file,
    the sha256 of its bytes and its mode; for a link, where it points."""
    out = {}
    for top, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(top, name)
            rel = os.path.relpath(path, folder)
            st_ = os.lstat(path)
            if stat.S_ISLNK(st_.st_mode):
                out[rel] = ("link", os.readlink(path))
            elif stat.S_ISDIR(st_.st_mode):
                out[rel] = ("folder", stat.S_IMODE(st_.st_mode))
            elif stat.S_ISREG(st_.st_mode):
                h = hashlib.sha256()
                with open(path, "rb") as f:
                    for block in iter(lambda: f.read(1 << 20), b""):
                        h.update(block)
                out[rel] = ("file", h.hexdigest(), stat.S_IMODE(st_.st_mode))
            else:
                out[rel] = ("other", stat.S_IFMT(st_.st_mode))
    return out


def hidden_left(folder):
    """Names of ours (".~...") anywhere below folder."""
    return sorted(rel for rel in snapshot(folder) if any(p.startswith(".~") for p in rel.split(os.sep)))


# -- the property -------------------------------------------------------------

REFUSED = object()


def names_one_of(err, names):
    """Whether the error names one of names (a key, an index, a path)."""
    text = str(err)
    given = [getattr(err, "filename", None), getattr(err, "filename2", None)]
    return any(str(n) in text or os.fsdecode(n) in map(str, filter(None, given))
               if isinstance(n, (str, bytes, os.PathLike)) else str(n) in text for n in names)


class Fault(collections.namedtuple("Fault", "keys error target")):
    """A fault of what a writer is given, by the format's definition: a
    refusal of it is an `error` (a type, or a tuple of them) that names the
    target and one of `keys` (none: the target alone). An argument that the
    binding converts before the writer runs (the kit's integer types in its
    signature) is refused naming the argument alone: target False."""


def fault(keys, error, target=True):
    return Fault(tuple(keys) if isinstance(keys, (list, tuple)) else (keys,), error, target)


def names(text, name):
    """Whether text names `name`: as a word of its own, not inside a longer one
    (NTRACE is not named by NTRACE_X)."""
    return re.search(r"(?<![A-Za-z0-9_]){}(?![A-Za-z0-9_])".format(re.escape(str(name))), text) is not None


def names_target(err, target):
    """Whether the error names the target: in its text, or as its filename."""
    given = [getattr(err, "filename", None), getattr(err, "filename2", None)]
    return str(target) in str(err) or any(g is not None and os.fsdecode(g) == os.fsdecode(target) for g in given)


def says_fault(err, target, faults):
    """Whether err is the refusal of one of faults: of its type, naming the
    target and the fault's key; a KeyError may instead be that of the missing
    key itself (KeyError('NTRACE'))."""
    text = str(err)
    for f in faults:
        if not isinstance(err, f.error):
            continue
        if isinstance(err, KeyError) and err.args and any(err.args[0] == k for k in f.keys):
            return True
        if (names_target(err, target) or not f.target) and (not f.keys or any(names(text, k) for k in f.keys)):
            return True
    return False


def round_trip_or_refusal(write, read_back, folder, target, faults, tmpdir=None):
    """Runs write(), given what the format's definition says is wrong in what
    it is given: `faults` (Fault), none when all is good. With faults, write()
    must refuse: an error that says_fault, nothing below folder (nor in tmpdir,
    TMPDIR where a writer may put a new file) changed; REFUSED is returned.
    Without, it must write, leave nothing of ours below folder, and
    read_back() is returned for the caller to compare with what was written."""
    watched = [folder] + ([tmpdir] if tmpdir else [])
    before = [snapshot(f) for f in watched]
    try:
        write()
    except Exception as e:
        if not faults:
            raise AssertionError("refused what is good: {}: {}".format(type(e).__name__, e)) from e
        if not says_fault(e, target, faults):
            raise AssertionError("refused {} with {}: {!r}, which is not the refusal of any of {}".format(
                target, type(e).__name__, str(e), describe(faults))) from e
        after = [snapshot(f) for f in watched]
        assert after == before, "refused ({}: {}) but changed {}".format(type(e).__name__, e, changes(before, after))
        return REFUSED
    assert not faults, "written, but should have been refused: {}".format(describe(faults))
    for f in watched:
        assert not hidden_left(f), "written, but left {}".format(hidden_left(f))
    return read_back()


FLOAT32_MAX = float(np.finfo(np.float32).max)


def masked_within(value, seen=()):
    """Whether a value is masked at any depth: np.ma.masked, a masked array
    that masks a value (one of no dimensions too), or either of them in a
    list, a tuple, a mapping's values or an array of objects, however deep.
    A masked array that masks nothing holds its values."""
    if value is np.ma.masked:
        return True
    if isinstance(value, np.ma.MaskedArray):
        if np.ma.getmaskarray(value).any():
            return True
        value = np.ma.getdata(value)
    if id(value) in seen:
        return False
    seen = seen + (id(value),)
    if isinstance(value, np.ndarray):
        return value.dtype == object and any(masked_within(v, seen) for v in value.flat)
    if isinstance(value, (list, tuple)):
        return any(masked_within(v, seen) for v in value)
    if isinstance(value, collections.abc.Mapping):
        return any(masked_within(v, seen) for v in value.values())
    return False


def masked_faults(value, key):
    """A value masked at any depth (masked_within): no file holds an absent
    value (a ValueError naming `key`). What masks nothing is its values."""
    if masked_within(value):
        return [fault(key, ValueError)]
    return []


def float32_faults(value, key):
    """(the array, faults): what a writer of 32-bit float samples refuses of
    `value`, naming `key`: a masked value, what NumPy makes no array of, or one
    of no real numbers (a TypeError), one holding a finite value beyond the
    range of a 32-bit float (a ValueError)."""
    if masked_faults(value, key):
        return None, masked_faults(value, key)
    try:
        a = np.asarray(value)
    except (TypeError, ValueError):
        return None, [fault(key, TypeError)]
    if a.dtype.kind not in "biuf":
        return None, [fault(key, TypeError)]
    if a.dtype.kind == "f" and a.dtype.itemsize > 4 and a.size:
        finite = a[np.isfinite(a)]
        if finite.size and np.max(np.abs(finite)) > FLOAT32_MAX:
            return None, [fault(key, ValueError)]
    return a, []


def exact_value(v):
    """The number a real value is, as a Fraction, where a double may not hold
    it: an int (NumPy's too), a Fraction, a Decimal, a NumPy float wider than
    64 bits; None for anything else (a float, a bool, a text), and for a NaN
    or an infinity."""
    if isinstance(v, (bool, np.bool_, np.timedelta64)):
        return None
    if isinstance(v, (int, np.integer)):
        return Fraction(int(v))
    if isinstance(v, Fraction):
        return v
    if isinstance(v, Decimal) or isinstance(v, np.floating) and v.dtype.itemsize > 8:
        try:
            return Fraction(*v.as_integer_ratio())
        except (ValueError, OverflowError):
            return None
    return None


# a whole number as a grid's text spells it: a decimal integer of ASCII
# digits, white space around it (not "6.0", "1_0" or "\u0662", which int() reads)
WHOLE_TEXT = re.compile(r"[ \t\n\r\f\v]*[+-]?[0-9]+[ \t\n\r\f\v]*")


def whole(v):
    """The whole number a value is without cutting anything off (ints, NumPy
    integers, whole floats, digits as text; a Fraction, a Decimal, a long
    double whole as the number it is, not as the double nearest to it; not a
    bool, not a complex number, nothing masked), else None."""
    if isinstance(v, (bool, np.bool_, complex, np.complexfloating)) or masked_within(v):
        return None
    if isinstance(v, (str, bytes)):
        text = v.decode("latin-1") if isinstance(v, bytes) else v
        return int(text) if WHOLE_TEXT.fullmatch(text) else None
    exact = exact_value(v)
    if exact is not None:
        return int(exact) if exact.denominator == 1 else None
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            if isinstance(v, (int, np.integer)):
                return int(v)
            f = float(v)
    except (TypeError, ValueError, OverflowError):
        return None
    return int(f) if math.isfinite(f) and f == int(f) else None


# one conversion of a %-format, or a "%%"
PERCENT = re.compile(r"%(?:%|([#0\- +]*)(\d*)(?:\.(\d*))?[hlL]*(.?))")


def exact_percent(fmt, v):
    """fmt % (v,) as C's printf defines a conversion to fixed or floating point
    (e, E, f, F, g, G) of the number v is (rounded half to even), where
    Python's % would format the double nearest to it (an int beyond 2**53, a
    Fraction, a Decimal, a long double); anything else as Python's %."""
    r = exact_value(v)
    found = [m for m in PERCENT.finditer(fmt) if m.group(0) != "%%"]
    if r is None or len(found) != 1 or found[0].group(4) not in tuple("eEfFgG"):
        return fmt % (v,)
    m = found[0]
    flags, width, conv = m.group(1), int(m.group(2) or 0), m.group(4)
    p = 6 if m.group(3) is None else int(m.group(3) or 0)
    alt = "#" in flags
    # a zero keeps its sign (Decimal("-0"), a long double's -0.0)
    negative = r < 0 or r == 0 and (v.is_signed() if isinstance(v, Decimal) else
                                    isinstance(v, np.floating) and bool(np.signbit(v)))
    with decimal.localcontext() as ctx:
        # room for every digit of a value whose expansion ends, and for the rounding
        # (digits counted from the bits: str() refuses an int of more than 4300 digits)
        ctx.prec = abs(r.numerator).bit_length() * 30103 // 100000 + 2 + 4 * r.denominator.bit_length() + p + 20
        ctx.rounding = decimal.ROUND_HALF_EVEN
        d = abs(Decimal(r.numerator) / Decimal(r.denominator))

        def fixed(places):
            text = "{:f}".format(d.quantize(Decimal(1).scaleb(-places)))
            return text + "." if places == 0 and alt else text

        def scientific(places):
            e = d.adjusted() if d else 0
            q = d.scaleb(-e).quantize(Decimal(1).scaleb(-places))
            if q >= 10:
                e += 1
                q = d.scaleb(-e).quantize(Decimal(1).scaleb(-places))
            text = "{:f}".format(q) + ("." if places == 0 and alt else "")
            return "{}{}{}{:02d}".format(text, "E" if conv.isupper() else "e", "-" if e < 0 else "+", abs(e)), e

        if conv in "fF":
            body = fixed(p)
        elif conv in "eE":
            body = scientific(p)[0]
        else:
            precision = p or 1
            x = scientific(precision - 1)[1]
            body = fixed(precision - 1 - x) if precision > x >= -4 else scientific(precision - 1)[0]
            if not alt:
                mantissa, e, rest = body.partition("E" if conv.isupper() else "e")
                if "." in mantissa:
                    mantissa = mantissa.rstrip("0").rstrip(".")
                body = mantissa + e + rest
    sign = "-" if negative else "+" if "+" in flags else " " if " " in flags else ""
    pad = max(0, width - len(sign) - len(body))
    if "-" in flags:
        cell = sign + body + " " * pad
    elif "0" in flags:
        cell = sign + "0" * pad + body
    else:
        cell = " " * pad + sign + body
    return fmt[:m.start()].replace("%%", "%") + cell + fmt[m.end():].replace("%%", "%")


def describe(faults):
    return "; ".join("{} naming {}".format(
        "/".join(t.__name__ for t in (f.error if isinstance(f.error, tuple) else (f.error,))),
        " or ".join(map(repr, f.keys)) or "the target") for f in faults)


def changes(before, after):
    out = []
    for b, a in zip(before, after):
        for k in sorted(set(b) | set(a)):
            if b.get(k) != a.get(k):
                out.append((k, b.get(k), a.get(k)))
    return out


# -- what a caller could hand in -----------------------------------------------

NUMPY_TYPES = [np.bool_, np.int8, np.int16, np.int32, np.int64, np.uint8, np.uint16, np.uint32, np.uint64,
               np.float16, np.float32, np.float64, np.longdouble, np.complex64, np.complex128]
# NumPy scalars that are no numbers, or numbers of another kind
OTHER_SCALARS = [np.datetime64("2020-01-02"), np.datetime64("NaT"), np.datetime64(7, "s"), np.timedelta64(5, "D"),
                 np.timedelta64(3), np.str_("4"), np.str_("abc"), np.bytes_(b"4")]
HUGE = [2 ** 31, -2 ** 31 - 1, 2 ** 32, 2 ** 63 - 1, 2 ** 63, -2 ** 63 - 1, 2 ** 64, 10 ** 30]


@st.composite
def numpy_scalars(draw, types=NUMPY_TYPES):
    """A NumPy scalar of any of the types, of any value it holds: small ones,
    its edges, NaN and the infinities."""
    t = draw(st.sampled_from(types))
    if t is np.bool_:
        return t(draw(st.booleans()))
    if issubclass(t, np.integer):
        info = np.iinfo(t)
        return t(draw(st.integers(-3, 300).filter(lambda v: info.min <= v <= info.max) |
                      st.integers(int(info.min), int(info.max)) | st.sampled_from([int(info.min), int(info.max)])))
    if t is np.longdouble:
        # beyond the range of a double too
        return draw(st.sampled_from([np.longdouble("1e4000"), np.longdouble("-1e400")]) |
                    st.floats(allow_nan=True, allow_infinity=True).map(t))
    real = st.floats(allow_nan=True, allow_infinity=True, width=32 if t in (np.float16, np.complex64) else 64)
    if issubclass(t, np.complexfloating):
        return t(complex(draw(real), draw(real | st.just(0.0))))
    with np.errstate(all="ignore"):
        return t(draw(real | st.integers(-3, 300)))


def odd_scalars():
    """NumPy scalars of every kind: numbers of any type and value, dates, times and texts."""
    return numpy_scalars() | st.sampled_from(OTHER_SCALARS)


# texts a reader splits, reads otherwise or cannot read: blanks, line ends,
# NULs, delimiters, numbers as text
ODD_TEXT = ["", " ", "a b", "a\tb", "x\ny", "x\r\ny", "\n", "nul\x00", "4", "-4", "6.0", " 7 ", "1e3", "nan",
            "inf", "abc", "\u00e9t\u00e9", "#", "DX"]
# what no file of text holds (a lone surrogate), and what str.split() splits
# at besides blanks and line ends
HOSTILE_TEXT = ["\ud800", "a\udfffb", "a\x0bb", "a\x0cb", "a\x1cb", "a\x85b", "a\u2028b", "a\u3000b", "a,b",
                "a;b", "a:b", "a|b", ",", "\r", "a\rb", "\x00"]


def odd_texts():
    """Texts a reader splits on blanks or line ends, empty ones, NULs, numbers as text."""
    return st.sampled_from(ODD_TEXT) | st.text(st.sampled_from(" \t\n\r\x00\x0bab1.-\u00e9"), max_size=6)


def hostile_texts():
    """odd_texts, and texts with lone surrogates, delimiters and the rarer separators of str.split."""
    return odd_texts() | st.sampled_from(HOSTILE_TEXT) | st.text(
        st.sampled_from(" \t\r\x00,;:|\x1e\u2029\ud800ab1.-"), max_size=5)


def odd_numbers():
    """Numbers out of any field or without a value: inf, NaN, 2**63, bools, NumPy scalars."""
    return (st.floats(allow_nan=True, allow_infinity=True) | st.sampled_from(HUGE) | st.booleans() |
            st.integers(-2 ** 70, 2 ** 70) | odd_scalars() | st.sampled_from([math.inf, -math.inf, math.nan,
                                                                                 0.5, -0.0, 1e308]))


def odd_values():
    """Anything in place of a number or a word."""
    return odd_numbers() | hostile_texts() | st.sampled_from([None, object(), [], [1, 2], (3,), {}, b"4", 1j])


def object_arrays(shapes):
    """Arrays of Python objects: None, numbers, texts, a mix."""
    items = st.none() | st.integers(-2 ** 70, 2 ** 70) | st.floats() | hostile_texts() | st.sampled_from([1j, b"x"])

    @st.composite
    def made(draw):
        shape = draw(shapes)
        values = draw(st.lists(items, min_size=int(np.prod(shape)), max_size=int(np.prod(shape))))
        a = np.empty(len(values), dtype=object)
        a[:] = values
        return a.reshape(shape)
    return made()


def odd_arrays(ndim=3, max_side=4):
    """What could be handed in where an array of ndim dimensions belongs: None,
    0-d, empty, other dimensions, object, text, date and time arrays, any
    numeric type."""
    dtypes = (hnp.integer_dtypes() | hnp.unsigned_integer_dtypes() | hnp.floating_dtypes() |
              hnp.boolean_dtypes() | hnp.complex_number_dtypes() |
              st.sampled_from([np.dtype("U3"), np.dtype("S2"), np.dtype("M8[D]"), np.dtype("m8[s]")]))
    shapes = hnp.array_shapes(min_dims=0, max_dims=ndim + 1, min_side=0, max_side=max_side)
    return (st.sampled_from([None, 0, 1.5, "abc", [1, 2, 3], [[1.0]], object()]) |
            hnp.arrays(dtypes, shapes) | object_arrays(shapes))
