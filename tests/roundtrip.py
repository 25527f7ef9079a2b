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
import glob
import hashlib
import math
import os
import stat
import tempfile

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
_QUIET = [HealthCheck.too_slow, HealthCheck.data_too_large, HealthCheck.filter_too_much,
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


def round_trip_or_refusal(write, read_back, folder, names, tmpdir=None):
    """Runs write(). When it raises, the error must be a refusal that names one
    of names, and nothing below folder (nor in tmpdir, TMPDIR where a writer
    may put a new file) may have changed; REFUSED is returned. Otherwise nothing
    of ours may be left below folder, and read_back() is returned for the
    caller to compare with what was written."""
    watched = [folder] + ([tmpdir] if tmpdir else [])
    before = [snapshot(f) for f in watched]
    try:
        write()
    except (ValueError, TypeError, OSError, KeyError) as e:
        if isinstance(e, KeyError) and not isinstance(e, (ValueError, TypeError, OSError)):
            # only a key that is missing: KeyError('NTRACE')
            assert e.args and e.args[0] in names, "KeyError {!r} names none of {!r}".format(e, names)
        else:
            assert names_one_of(e, names), "{}: {!r} names none of {!r}".format(type(e).__name__, str(e), names)
        after = [snapshot(f) for f in watched]
        assert after == before, "refused ({}: {}) but changed {}".format(type(e).__name__, e, changes(before, after))
        return REFUSED
    for f in watched:
        assert not hidden_left(f), "written, but left {}".format(hidden_left(f))
    return read_back()


def changes(before, after):
    out = []
    for b, a in zip(before, after):
        for k in sorted(set(b) | set(a)):
            if b.get(k) != a.get(k):
                out.append((k, b.get(k), a.get(k)))
    return out


# -- what a caller could hand in -----------------------------------------------

NUMPY_TYPES = [np.bool_, np.int8, np.int16, np.int32, np.int64, np.uint8, np.uint16, np.uint32, np.uint64,
               np.float16, np.float32, np.float64, np.longdouble, np.complex128]


@st.composite
def numpy_scalars(draw, values=st.integers(-3, 300) | st.floats(allow_nan=True, allow_infinity=True)):
    t = draw(st.sampled_from(NUMPY_TYPES))
    v = draw(values)
    try:
        with np.errstate(all="ignore"):
            return t(v)
    except (OverflowError, ValueError):
        return t(0)


HUGE = [2 ** 31, -2 ** 31 - 1, 2 ** 32, 2 ** 63 - 1, 2 ** 63, -2 ** 63 - 1, 2 ** 64, 10 ** 30]
ODD_TEXT = ["", " ", "a b", "a\tb", "x\ny", "x\r\ny", "\n", "nul\x00", "4", "-4", "6.0", " 7 ", "1e3", "nan",
            "inf", "abc", "\u00e9t\u00e9", "#", "DX"]


def odd_texts():
    """Texts a reader splits on blanks or line ends, empty ones, NULs, numbers as text."""
    return st.sampled_from(ODD_TEXT) | st.text(st.sampled_from(" \t\n\r\x00\x0bab1.-\u00e9"), max_size=6)


def odd_numbers():
    """Numbers out of any field or without a value: inf, NaN, 2**63, bools, NumPy scalars."""
    return (st.floats(allow_nan=True, allow_infinity=True) | st.sampled_from(HUGE) | st.booleans() |
            st.integers(-2 ** 70, 2 ** 70) | numpy_scalars() | st.sampled_from([math.inf, -math.inf, math.nan,
                                                                                   0.5, -0.0, 1e308]))


def odd_values():
    """Anything in place of a number or a word."""
    return odd_numbers() | odd_texts() | st.sampled_from([None, object(), [], [1, 2], (3,), {}, b"4", 1j])


def odd_arrays(ndim=3, max_side=4):
    """What could be handed in where an array of ndim dimensions belongs: None,
    0-d, empty, other dimensions, object and text arrays, any numeric type."""
    dtypes = (hnp.integer_dtypes() | hnp.unsigned_integer_dtypes() | hnp.floating_dtypes() |
              hnp.boolean_dtypes() | hnp.complex_number_dtypes() | st.just(np.dtype("U3")))
    shapes = hnp.array_shapes(min_dims=0, max_dims=ndim + 1, min_side=0, max_side=max_side)
    return (st.sampled_from([None, 0, 1.5, "abc", [1, 2, 3], [[1.0]], object()]) |
            hnp.arrays(dtypes, shapes) |
            st.builds(lambda s: np.empty(s, dtype=object), shapes))
