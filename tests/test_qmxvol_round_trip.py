"""Round trip or refusal of the qmx writers (tests/roundtrip.py): the parm
file, the seis file, the pair, and the job manager's export of a cube to the
pair. Each example writes over an earlier good file or pair in a folder of its
own; a refusal must name what was wrong in what was given, a good example must
be written, and what is written reads back within the format's rounding:
- counts and DATA_PRECISION: exactly (they are integers: a float, a whole one
  too, is refused, as "%i" would cut it);
- TRACE_START, PANEL_START, SAMPLE_START, SAMPLE_INC: three decimals;
- text values and the four step components: exactly;
- TRACE_INC, PANEL_INC: the lengths of the two steps, as the reader takes them;
- samples: the 32-bit float of each (float32 bits equal, NaN and -0.0 too).
"""
import io
import math
import os
import tempfile

import numpy as np
import pytest
from hypothesis import event, given
from hypothesis import strategies as st
from hypothesis.extra import numpy as hnp

from plugins.gocube.extfmt import qmxvol
from roundtrip import REFUSED, examples, odd_arrays, odd_values, round_trip_or_refusal, writes

COUNTS = ("NTRACE", "NPANEL", "NSAMPLE")
DECIMALS = ("TRACE_START", "PANEL_START", "SAMPLE_START", "SAMPLE_INC")
INCS = {"TRACE_INC": ("TRDX", "TRDY"), "PANEL_INC": ("PNDX", "PNDY")}
WORDS = ("DATA_VEL_TYPE", "DEPTH_OUTPUT", "TRACE_UNIT", "PANEL_UNIT", "SAMPLE_UNIT", "DATA_UNIT")
STEPS = ("TRDX", "TRDY", "PNDX", "PNDY")
WRITTEN = COUNTS + DECIMALS + tuple(INCS) + ("DATA_PRECISION",) + WORDS + STEPS
# the pair's own shape: the counts of the parm file
SHAPE_KEYS = ("NPANEL", "NTRACE", "NSAMPLE")

EARLIER = {"NTRACE": 3, "NPANEL": 2, "NSAMPLE": 2, "TRACE_START": 10.0, "PANEL_START": 20.0,
           "SAMPLE_START": 0.0, "TRACE_INC": 5.0, "PANEL_INC": 5.0, "SAMPLE_INC": 4.0, "DATA_PRECISION": 4,
           "DATA_VEL_TYPE": "OLD", "DEPTH_OUTPUT": "POSITIVE", "TRACE_UNIT": "METERS", "PANEL_UNIT": "METERS",
           "SAMPLE_UNIT": "MSECS", "DATA_UNIT": "METERSPERSEC", "TRDX": 3.0, "TRDY": 4.0, "PNDX": -4.0,
           "PNDY": 3.0}
EARLIER_SAMPLES = np.arange(12, dtype=np.float32).reshape(2, 3, 2)

# what open() writes text in here: a good word is one it can write
ENCODING = io.TextIOWrapper(io.BytesIO()).encoding


# -- what a caller could hand in -------------------------------------------------

def as_number_types(values):
    """The values as Python numbers and as NumPy scalars of a type that holds them."""
    return values | values.map(np.float64) | values.map(np.float32)


def whole(lo, hi):
    """An integer as an int or a NumPy integer."""
    n = st.integers(lo, hi)
    return n | n.map(np.int64) | st.integers(max(lo, 0), min(hi, 2 ** 16 - 1)).map(np.uint16)


# words of letters, digits and signs, any alphabet the file's encoding holds
good_words = st.text(st.sampled_from([c for c in "AZaz09_-.#+/%:\u00e9\u00c5\u00df\u03a9\u0436\u6f22"
                                      if c.encode(ENCODING, "ignore")]), min_size=1, max_size=8) | \
    st.sampled_from(["AVGVEL", "VINT", "METERS", "FEET", "MSECS", "4"])
good_floats = as_number_types(st.floats(-1e7, 1e7)) | st.integers(-10 ** 7, 10 ** 7)


@st.composite
def good_steps(draw):
    """Trace and panel steps that are neither parallel nor zero, as a survey's grid has them
    (the host places a pair's grid by them)."""
    angle = draw(st.floats(0, 2 * math.pi))
    length = draw(st.floats(0.5, 100))
    ratio = draw(st.floats(0.5, 2))
    x, y = length * math.cos(angle), length * math.sin(angle)
    kind = draw(st.sampled_from([float, np.float64, np.float32]))
    return dict(zip(STEPS, map(kind, (x, y, -y * ratio, x * ratio))))


@st.composite
def good_parm(draw, shape=None):
    """A dict_parm a caller means: counts of `shape` (else any), numbers of any
    kind, one-word texts, steps and maybe their lengths as increments."""
    d = {}
    if shape is None:
        for k in COUNTS:
            d[k] = draw(whole(1, 2 ** 63 - 1))
    else:
        for k, n in zip(SHAPE_KEYS, shape):
            d[k] = draw(whole(n, n))
    for k in DECIMALS:
        d[k] = draw(good_floats)
    d["DATA_PRECISION"] = draw(st.integers(-2 ** 63, 2 ** 63 - 1) | st.just(4))
    for k in WORDS:
        d[k] = draw(good_words)
    d.update(draw(good_steps()))
    for inc, (kx, ky) in INCS.items():
        x, y = float(d[kx]), float(d[ky])
        d[inc] = draw(st.just(math.sqrt(x * x + y * y)) | good_floats)
    # not written: ignored whatever they hold
    d.update(draw(st.dictionaries(st.sampled_from(["DATA_MIN", "DATA_MAX", "EXTRA", "dx"]), odd_values(),
                                  max_size=2)))
    return d


MISSING = object()


@st.composite
def spoilt(draw, d, keys=WRITTEN):
    """d with none, one or two of its written keys given a value of another
    type or out of range, or left out: (d, the keys spoilt). Most examples are
    left good."""
    how_many = draw(st.sampled_from([0] * 6 + [1] * 3 + [2]))
    chosen = draw(st.lists(st.sampled_from(keys), min_size=how_many, max_size=how_many, unique=True))
    d = dict(d)
    for k in chosen:
        value = draw(st.one_of(st.just(MISSING), odd_values(), odd_values(), st.sampled_from(SPOILT[k]),
                               st.sampled_from(SPOILT[k])))
        if value is MISSING:
            del d[k]
        else:
            d[k] = value
    return d, chosen


# beside odd_values(), the values of each kind that the writers once wrote and
# read back otherwise, or refused naming nothing
SPOILT = {
    **{k: ["MPS\nNPANEL 5", "", "A B", "nul\x00", " ", "x\ry", "a\x0bb", "\u2028", b"METERS", 4, None]
       for k in WORDS},
    **{k: [math.inf, -math.inf, math.nan, "1.5", 10 ** 400, None, 1j] for k in DECIMALS + tuple(INCS)},
    **{k: [math.inf, math.nan, "6.0", "abc", 1e200, -1e300, 10 ** 400, None] for k in STEPS},
    **{k: [0, -1, 0.5, 2 ** 63, math.inf, math.nan, "4", 3.5, None] for k in COUNTS + ("DATA_PRECISION",)},
}


def numeric_arrays(shape):
    """Arrays of `shape` of every numeric type, either byte order, in C or Fortran order or transposed."""
    dtypes = (hnp.integer_dtypes(endianness="?") | hnp.unsigned_integer_dtypes(endianness="?") |
              hnp.floating_dtypes(endianness="?") | hnp.boolean_dtypes())
    arrays = hnp.arrays(dtypes, shape)
    # views in another order than their memory's
    return arrays | arrays.map(lambda a: np.asfortranarray(a)) | \
        hnp.arrays(dtypes, shape[::-1]).map(lambda a: a.transpose(2, 1, 0))


def mostly(good, odd):
    """good two times in three, else odd."""
    return st.integers(0, 2).flatmap(lambda i: good if i < 2 else odd)


def is_samples(a):
    """What a seis file holds: a 3-D array of numbers with a sample, each finite
    one within the range of a 32-bit float."""
    if not (isinstance(a, np.ndarray) and a.dtype.kind in "biuf" and a.ndim == 3 and a.size > 0):
        return False
    if a.dtype.kind != "f":
        return True
    finite = a[np.isfinite(a)]
    return bool(np.all(np.abs(finite) <= np.finfo(np.float32).max))


def float32_bits(a):
    with np.errstate(all="ignore"):
        return np.asarray(a).astype(np.float32).view(np.uint32)


def same_float(a, b):
    return float(a).hex() == float(b).hex()


def assert_parm_read_back(back, d):
    """back, read_parm's dictionary of the file written from d, within the format's rounding."""
    assert set(back) == set(WRITTEN)
    for k in COUNTS + ("DATA_PRECISION",):
        assert type(back[k]) is int and back[k] == d[k], k
    for k in DECIMALS:
        assert back[k] == round(float(d[k]), 3), k
    for k in WORDS:
        assert type(back[k]) is str and back[k] == d[k], k
    for k in STEPS:
        assert same_float(back[k], d[k]), k
    for inc, (kx, ky) in INCS.items():
        x, y = float(d[kx]), float(d[ky])
        assert back[inc] == math.sqrt(x * x + y * y), inc


# -- the parm file -----------------------------------------------------------------

@writes("gocube.extfmt.qmxvol.write_parm")
@examples(200)
@given(case=good_parm().flatmap(spoilt))
def test_write_parm_round_trip_or_refusal(case):
    d, culprits = case
    with tempfile.TemporaryDirectory() as folder:
        fn = os.path.join(folder, "p.parm")
        qmxvol.write_parm(fn, EARLIER)
        back = round_trip_or_refusal(lambda: qmxvol.write_parm(fn, d), lambda: qmxvol.read_parm(fn), folder,
                                     culprits)
        event("refused" if back is REFUSED else "written")
        if back is not REFUSED:
            assert_parm_read_back(back, d)


# -- the seis file ------------------------------------------------------------------

@writes("gocube.extfmt.qmxvol.write_seis")
@examples(150)
@given(a=mostly(st.tuples(st.integers(1, 4), st.integers(1, 4), st.integers(1, 4)).flatmap(numeric_arrays),
              odd_arrays()))
def test_write_seis_round_trip_or_refusal(a):
    with tempfile.TemporaryDirectory() as folder:
        fn = os.path.join(folder, "c.seis")
        EARLIER_SAMPLES.astype(">f4").tofile(fn)
        # a good array is written; anything else is refused naming array3d
        names = [] if is_samples(a) else ["array3d"]
        back = round_trip_or_refusal(lambda: qmxvol.write_seis(fn, a), lambda: qmxvol.read_seis(fn, *a.shape),
                                     folder, names)
        event("refused" if back is REFUSED else "written")
        if back is not REFUSED:
            assert back.dtype == np.float32 and back.shape == a.shape
            assert np.array_equal(back.view(np.uint32), float32_bits(a))


# -- the pair ----------------------------------------------------------------------

@st.composite
def pairs(draw):
    """(dict_parm, array3d, the names a refusal may give, whether the host can
    place the grid): a good pair, or one with keys spoilt, or with an array of
    another shape, type or dimension."""
    shape = draw(st.tuples(st.integers(1, 4), st.integers(1, 4), st.integers(1, 4)))
    d, culprits = draw(good_parm(shape).flatmap(spoilt))
    a = draw(mostly(numeric_arrays(shape), st.just(None) | odd_arrays()))
    if not (is_samples(a) and a.shape == shape):
        culprits = culprits + ["array3d"] + list(SHAPE_KEYS)
    # load_cube places the grid through the host's conversions, which need
    # steps that are neither parallel nor zero and starts near enough to them
    placed = not set(culprits) & set(STEPS + ("TRACE_START", "PANEL_START"))
    return d, a, culprits, placed


def read_pair(fn, placed):
    """The pair's dict_parm and samples as the pair reader's two steps read
    them, and as load_cube makes a cube of them where the host can place it."""
    back = qmxvol.read_parm(fn)
    samples = qmxvol.read_seis(fn[:-len("parm")] + "seis", back["NPANEL"], back["NTRACE"], back["NSAMPLE"])
    if placed:
        cube = qmxvol.load_cube(fn, None)
        assert cube.dict_parm == back and cube.name == "p"
        assert np.array_equal(cube.prop[back["DATA_VEL_TYPE"]]["array3d"].view(np.uint32), samples.view(np.uint32))
    return back, samples


def check_pair(write, fn, case, folder):
    d, a, culprits, placed = case
    back = round_trip_or_refusal(write, lambda: read_pair(fn, placed), folder, culprits)
    event("refused" if back is REFUSED else "written and loaded" if placed else "written")
    if back is not REFUSED:
        back, samples = back
        assert_parm_read_back(back, d)
        assert samples.shape == a.shape and np.array_equal(samples.view(np.uint32), float32_bits(a))


@writes("gocube.extfmt.qmxvol.write_pair")
@examples(150)
@given(case=pairs())
def test_write_pair_round_trip_or_refusal(case):
    d, a = case[:2]
    with tempfile.TemporaryDirectory() as folder:
        fn = os.path.join(folder, "p.parm")
        qmxvol.write_pair(fn, EARLIER, EARLIER_SAMPLES)
        check_pair(lambda: qmxvol.write_pair(fn, d, a), fn, case, folder)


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
@examples(60)
@given(case=pairs())
def test_export_parms_worker_round_trip_or_refusal(export, case):
    rz, cube = export
    cube.dict_parm, a = case[:2]
    cube.prop = {"V": {"array3d": a}}
    with tempfile.TemporaryDirectory() as folder:
        fn = os.path.join(folder, "p.parm")
        qmxvol.write_pair(fn, EARLIER, EARLIER_SAMPLES)
        check_pair(lambda: rz.export_parms_worker("c", "V", fn), fn, case, folder)
