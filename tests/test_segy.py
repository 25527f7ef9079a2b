"""SEG-Y import into a cube, grid and survey from trace headers, and export of a
cube property; segyio is the peer on both sides."""
import logging
import os
import re
import struct

import numpy as np
import pytest

from proctools import address_space_cap, child_env
from tavra.gocube.cube import Cube
from tavra.gosurvey.survey import Survey

segyio = pytest.importorskip("segyio")
TF = segyio.TraceField


@pytest.fixture(scope="module")
def segy(fresh_import):
    """The module loaded with its library switched on, for this file's tests only."""
    with fresh_import("plugins.gocube.extfmt.segy", {"data_io/segy": "True"}) as mod:
        assert hasattr(mod, "segypy")
        yield mod


def make_file(path, ils=(1, 2, 3), xls=(10, 11, 12, 13), ns=6, dt=4000, order=None, scalar=-10,
              fmt=5, coordinates=True):
    """A post-stack file written by segyio, traces in the given order of (il, xl)
    pairs (inline by inline when none); trace (il, xl) holds il * 100 + xl + k / 10
    and sits at X = 10 * xl, Y = 20 * il before the scalar. Returns the cube array
    in (inline, crossline) order. Without coordinates, X and Y are 0."""
    pairs = order or [(il, xl) for il in ils for xl in xls]
    spec = segyio.spec()
    spec.samples, spec.format = list(range(ns)), fmt
    if len(pairs) == len(set(ils)) * len(set(xls)):
        spec.ilines, spec.xlines, spec.sorting = sorted(set(ils)), sorted(set(xls)), 2
    else:  # not a full grid: segyio writes it unstructured
        spec.tracecount = len(pairs)
    trace = lambda il, xl: (il * 100 + xl + np.arange(ns) / 10).astype("f4")  # noqa: E731
    stored = lambda v: v * 10 if scalar < 0 else (v // scalar if scalar > 0 else v)  # noqa: E731
    with segyio.create(path, spec) as f:
        for t, (il, xl) in enumerate(pairs):
            f.header[t] = {TF.INLINE_3D: il, TF.CROSSLINE_3D: xl, TF.SourceGroupScalar: scalar,
                           TF.CDP_X: stored(10 * xl) if coordinates else 0,
                           TF.CDP_Y: stored(20 * il) if coordinates else 0,
                           TF.TRACE_SAMPLE_COUNT: ns, TF.TRACE_SAMPLE_INTERVAL: dt}
            f.trace[t] = trace(il, xl)
        f.bin.update(hdt=dt, hns=ns)
    return np.array([[trace(il, xl) for xl in sorted(set(xls))] for il in sorted(set(ils))])


def headers(il, xl, ns=None, dt=4000, scalar=0, x=None, y=None):
    n = len(il)
    return {"Inline3D": np.array(il), "Crossline3D": np.array(xl),
            "ns": np.full(n, 50) if ns is None else np.array(ns), "dt": np.full(n, dt),
            "SourceGroupScalar": np.full(n, scalar) if np.isscalar(scalar) else np.array(scalar),
            "cdpX": np.arange(n) * 10 if x is None else np.array(x),
            "cdpY": np.arange(n) ** 2 * 3 if y is None else np.array(y)}


def grid(il_lines, xl_lines):
    il, xl = np.meshgrid(il_lines, xl_lines, indexing="ij")
    return il.ravel(), xl.ravel()


SGMT_KEYS = ["P{}_{}".format(p, k) for p in (1, 2, 3) for k in ("ILNO", "XLNO", "CRSX", "CRSY")]


# ------------------------------------------------------------------ reading


def test_load_matches_segyio(segy, tmp_path, capsys):
    path = str(tmp_path / "north.v2.sgy")
    expect = make_file(path)
    cube = segy.load_cube(path, None)
    assert cube.name == "north.v2"
    array = cube.prop[cube.current_property]["array3d"]
    v = cube.dict_vidx
    with segyio.open(path) as f:
        np.testing.assert_array_equal(array, segyio.tools.cube(f))
        assert segyio.tools.dt(f) == v["DP_NCRT"] * 1000
        assert list(f.ilines) == list(range(v["IL_FRST"], v["IL_LAST"] + 1, v["IL_NCRT"]))
        assert list(f.xlines) == list(range(v["XL_FRST"], v["XL_LAST"] + 1, v["XL_NCRT"]))
    np.testing.assert_array_equal(array, expect)
    assert cube.dict_vidx == {"IL_FRST": 1, "IL_LAST": 3, "IL_NCRT": 1, "IL_AMNT": 3,
                              "XL_FRST": 10, "XL_LAST": 13, "XL_NCRT": 1, "XL_AMNT": 4,
                              "DP_FRST": 0, "DP_LAST": 20, "DP_NCRT": 4, "DP_AMNT": 6}
    g = cube.survey.geometry
    assert cube.survey.name == "survey_from_segy"
    assert [g[k] for k in SGMT_KEYS] == [1, 10, 100.0, 20.0, 1, 13, 130.0, 20.0, 3, 10, 100.0, 60.0]
    assert (cube.dict_vxyz["AXIS_ORX"], cube.dict_vxyz["AXIS_ILY"], cube.dict_vxyz["AXIS_XLX"]) == \
        (100.0, 60.0, 130.0)
    out = capsys.readouterr().out
    assert "Data array shape = (3, 4, 6)\nArray data type = float32\n" in out


@pytest.mark.parametrize("order", ["crossline", "descending", "shuffled"])
def test_other_trace_orders_give_the_same_cube(segy, tmp_path, order):
    ils, xls = (1, 2, 3), (10, 11, 12, 13)
    pairs = [(il, xl) for il in ils for xl in xls]
    if order == "crossline":
        pairs = [(il, xl) for xl in xls for il in ils]
    elif order == "descending":
        pairs = [(il, xl) for il in reversed(ils) for xl in xls]
    else:
        pairs = [pairs[i] for i in np.random.default_rng(3).permutation(len(pairs))]
    path = str(tmp_path / "a.sgy")
    expect = make_file(path, order=pairs)
    cube = segy.load_cube(path, None)
    np.testing.assert_array_equal(cube.prop[cube.current_property]["array3d"], expect)
    g = cube.survey.geometry
    assert [g[k] for k in SGMT_KEYS] == [1, 10, 100.0, 20.0, 1, 13, 130.0, 20.0, 3, 10, 100.0, 60.0]


def test_reordering_does_not_copy_the_samples(segy, tmp_path):
    # large enough for the library's own memory (over 2 MiB): the samples are
    # put in order where they lie, not copied, so a big cube fits twice less often
    import tracemalloc
    ils, xls = range(1, 33), range(1, 33)
    path = str(tmp_path / "a.sgy")
    expect = make_file(path, ils=ils, xls=xls, ns=600, order=[(il, xl) for xl in xls for il in ils])
    cube = Cube("c")
    tracemalloc.start()
    try:
        segy.read_segy(cube, path)
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    np.testing.assert_array_equal(cube.prop["AVGVEL"]["array3d"], expect)
    assert peak < expect.nbytes / 2


def loaded_with_holes(segy, caplog, path, expect, missing, first):
    """load_cube of a file without the traces at `missing` (inline, crossline)
    of the cube `expect`, whose first lines are `first`: the array holds
    zeros there, and the record's "live" says so. Returns (the cube, the
    warnings said)."""
    live = np.ones(expect.shape[:2], bool)
    for il, xl in missing:
        at = (il - first[0], xl - first[1])
        expect[at] = 0
        live[at] = False
    caplog.clear()
    with caplog.at_level(logging.WARNING, logger="tavra"):
        cube = segy.load_cube(path, None)
    record = cube.prop[cube.current_property]
    np.testing.assert_array_equal(record["array3d"], expect)
    np.testing.assert_array_equal(record["live"], live)
    return cube, [r.getMessage() for r in caplog.records if r.levelno == logging.WARNING]


# Real surveys are rarely rectangles: positions of the grid without a trace
# are dead traces, wherever they are and in any trace order; the grid spans the
# line numbers present at the increment every one of them lies on.
@pytest.mark.parametrize("missing, order", [
    ({(1, 10)}, None),                                                      # a corner
    ({(1, 10), (1, 11), (2, 10)}, "shuffled"),                              # a cut corner
    ({(2, 11), (2, 12), (3, 11), (4, 12), (4, 13)}, None),                  # holes inside
    ({(3, xl) for xl in (10, 11, 12, 13)}, "crossline"),                    # a whole inline
    ({(il, 11) for il in (1, 2, 3, 4, 5)} | {(4, 10)}, "descending"),       # a whole crossline and more
    ({(5, 10), (5, 11), (5, 13)}, "shuffled"),                              # all but one trace of an inline
])
def test_missing_positions_are_dead_traces(segy, tmp_path, caplog, missing, order):
    ils, xls = (1, 2, 3, 4, 5), (10, 11, 12, 13)
    pairs = [(il, xl) for il in ils for xl in xls if (il, xl) not in missing]
    if order == "crossline":
        pairs.sort(key=lambda p: (p[1], p[0]))
    elif order == "descending":
        pairs.reverse()
    elif order == "shuffled":
        pairs = [pairs[i] for i in np.random.default_rng(7).permutation(len(pairs))]
    path = str(tmp_path / "cut.sgy")
    expect = make_file(path, ils=ils, xls=xls, order=pairs)
    cube, warned = loaded_with_holes(segy, caplog, path, expect, missing, (1, 10))
    assert cube.dict_vidx == {"IL_FRST": 1, "IL_LAST": 5, "IL_NCRT": 1, "IL_AMNT": 5,
                              "XL_FRST": 10, "XL_LAST": 13, "XL_NCRT": 1, "XL_AMNT": 4,
                              "DP_FRST": 0, "DP_LAST": 20, "DP_NCRT": 4, "DP_AMNT": 6}
    # X = 10 * xl, Y = 20 * il: where a corner has no trace, the fit of the others places it
    g = cube.survey.geometry
    assert [g[k] for k in SGMT_KEYS] == pytest.approx([1, 10, 100, 20, 1, 13, 130, 20, 5, 10, 100, 100])
    assert warned == ["{}: {} of the 20 positions of the grid hold no trace; the cube holds dead traces (zeros) "
                      "there".format(path, len(missing))]
    # a full file says nothing and holds traces everywhere
    caplog.clear()
    make_file(path, ils=ils, xls=xls)
    with caplog.at_level(logging.WARNING, logger="tavra"):
        cube = segy.load_cube(path, None)
    assert cube.prop[cube.current_property]["live"].all() and caplog.records == []


# Line numbers with a line missing: the increment every number lies on (1, 2
# and 4: inline 3 is dead), not the first difference.
def test_a_missing_line_keeps_the_increment(segy, tmp_path):
    path = str(tmp_path / "a.sgy")
    expect = make_file(path, ils=(100, 104, 110), xls=(1, 3, 4), order=[(il, xl) for il in (100, 104, 110)
                                                                         for xl in (1, 3, 4)])
    cube = Cube("c")
    segy.read_segy(cube, path)
    v = cube.dict_vidx
    assert (v["IL_FRST"], v["IL_NCRT"], v["IL_AMNT"], v["XL_FRST"], v["XL_NCRT"], v["XL_AMNT"]) == (100, 2, 6, 1, 1, 4)
    array = cube.prop["AVGVEL"]["array3d"]
    np.testing.assert_array_equal(array[[0, 2, 5]][:, [0, 2, 3]], expect)
    assert not array[[1, 3, 4]].any() and not array[:, 1].any()


def zeroed(raw, size, fields):
    """A file's bytes, traces of `size` bytes, with the given trace-header bytes
    (first, last, counted from 1) set to 0 on every trace."""
    b = bytearray(raw)
    for t in range((len(b) - 3600) // size):
        for first, last in fields:
            b[3600 + t * size + first - 1:3600 + t * size + last] = bytes(last - first + 1)
    return bytes(b)


# What the reader still refuses names where: the file, then the lines and
# traces, the counts, or the bytes; the cube is left as it was.
@pytest.mark.parametrize("pairs, change, says", [
    # a position given twice
    ([(1, 10), (1, 11), (2, 10), (1, 11), (2, 11)], None,
     "inline 1 crossline 11 is held by traces 2 and 4 of the file, counted from 1; a post-stack cube holds one "
     "trace a position."),
    # a pre-stack file: gathers of three traces
    ([(il, xl) for il in (1, 2) for xl in (10, 11) for _ in range(3)], None,
     "a pre-stack file: each of its 4 positions holds 3 traces (inline 1 crossline 10: traces 1 and 2 of the file, "
     "counted from 1); a post-stack cube holds one trace a position."),
    # line numbers that make a grid of 2,000,000,000 positions for three traces
    ([(1, 10), (2, 11), (2000000000, 10)], None,
     "the grid of the traces' line numbers, 2000000000 inlines (1 to 2000000000 by 1) x 2 crosslines (10 to 11 by 1), "
     "has 4000000000 positions for 3 traces: more than 100 positions a trace are refused."),
    # the line numbers at other bytes: 189-196 hold 0 on every trace
    ([(il, xl) for il in (1, 2, 3) for xl in (10, 11)], [(189, 196)],
     "inline 0 crossline 0 is held by traces 1 and 2 of the file, counted from 1; a post-stack cube holds one "
     "trace a position. Bytes 189-192 (Inline3D) and 193-196 (Crossline3D) hold 0 on every trace: a file that keeps its line numbers at other bytes is read with hdr "
     "giving their places, as hdr={'Inline3D': {'pos': 8, 'type': 'int32'}, 'Crossline3D': {'pos': 20, 'type': "
     "'int32'}} for bytes 9-12 and 21-24."),
    ([(il, xl) for il in (1, 2, 3) for xl in (10, 11)], [(189, 192)],
     "inline 0 crossline 10 is held by traces 1 and 3 of the file, counted from 1; a post-stack cube holds one "
     "trace a position. Bytes 189-192 (Inline3D) hold 0 on every trace: a file that keeps its line numbers at other "
     "bytes is read with hdr giving their places, as hdr={'Inline3D': {'pos': 8, 'type': 'int32'}} for bytes 9-12."),
])
def test_grids_that_are_refused_name_where(segy, tmp_path, pairs, change, says):
    path = str(tmp_path / "a.sgy")
    make_file(path, ils=[p[0] for p in pairs], xls=[p[1] for p in pairs], order=pairs,
              coordinates=max(p[0] for p in pairs) < 1000)
    if change:
        with open(path, "rb") as f:
            raw = f.read()
        with open(path, "wb") as f:
            f.write(zeroed(raw, 240 + 4 * 6, change))
    cube = Cube("c")
    with pytest.raises(ValueError) as e:
        segy.read_segy(cube, path)
    assert str(e.value) == "{}: {}".format(path, says)
    assert cube.prop == {} and cube.dict_vidx is None
    with pytest.raises(ValueError, match="^" + re.escape(path) + ": "):
        segy.load_cube(path, None)


# A file whose traces do not lie on one grid cannot have its dead positions
# placed: the trace farthest off is named.
def test_traces_off_their_grid_are_refused(segy, tmp_path):
    path = str(tmp_path / "a.sgy")
    pairs = [(il, xl) for il in (1, 2, 3) for xl in (10, 11, 12) if (il, xl) != (3, 12)]
    make_file(path, ils=(1, 2, 3), xls=(10, 11, 12), order=pairs)  # X = 10 * xl, Y = 20 * il: bins of 10 and 20
    with open(path, "rb") as f:
        raw = bytearray(f.read())
    at = 3600 + 4 * (240 + 24) + 180  # trace 5 (2, 11): its cdpX, decimetres, moved by 100 m
    raw[at:at + 4] = struct.pack(">i", struct.unpack(">i", raw[at:at + 4])[0] + 1000)
    with open(path, "wb") as f:
        f.write(raw)
    with pytest.raises(ValueError) as e:
        segy.read_segy(Cube("c"), path)
    assert re.fullmatch(re.escape(path) + r": the traces do not lie on one grid: trace 5 of the file \(counted from "
                        r"1\), at inline 2 crossline 11, lies \d+\.\d\d from where the fit of all traces places its "
                        r"position \(\d+\.\d\d, \d+\.\d\d\), more than half a bin \(\d\.\d\d\); the positions "
                        r"that no trace holds cannot be placed\.", str(e.value)), str(e.value)
    # with a survey given, the coordinates play no part
    survey = Survey("s")
    survey.set_geometry({"P1_ILNO": 1, "P1_XLNO": 10, "P1_CRSX": 0.0, "P1_CRSY": 0.0,
                         "P2_ILNO": 1, "P2_XLNO": 12, "P2_CRSX": 0.0, "P2_CRSY": 100.0,
                         "P3_ILNO": 3, "P3_XLNO": 10, "P3_CRSX": 100.0, "P3_CRSY": 0.0})
    survey.initialize()
    cube = Cube("c")
    segy.read_segy(cube, path, survey=survey)
    assert cube.prop["AVGVEL"]["live"].sum() == 8


# A cube that a file of a few traces would fill with dead ones beyond the
# memory the process may take is refused before it is allocated.
def test_a_grid_larger_than_the_memory_is_refused_before_allocation(pyrun, tmp_path):
    path = str(tmp_path / "a.sgy")
    # 62 traces on a grid of 60 x 100 positions: 960 MB of cube from a 10 MB file
    pairs = [(il, 10 + (il * 37) % 100) for il in range(1, 61)] + [(1, 10), (60, 109)]
    make_file(path, ils=[p[0] for p in pairs], xls=[p[1] for p in pairs], order=pairs, ns=40000)
    proc = pyrun(address_space_cap("size + (512 << 20)") + """
import os
os.environ["data_io/segy"] = "True"
from plugins.gocube.extfmt import segy
from tavra.gocube.cube import Cube
cube = Cube("c")
try:
    segy.read_segy(cube, {path!r})
except ValueError as e:
    print("refused:", e)
print("cube:", cube.prop)
""".format(path=path), env=child_env())
    assert "cube: {}" in proc.stdout, proc.stdout + proc.stderr
    said = re.search(r"refused: (.*)", proc.stdout).group(1)
    assert re.fullmatch(re.escape(path) + r": the cube filled with dead traces, 6000 positions of 960000000 bytes in "
                        r"all, is larger than the \d+ bytes of memory this process may take; the file holds 62 "
                        r"traces\.", said), said

@pytest.mark.parametrize("crossline_sorted", [False, True])
def test_library_result_shaped_into_the_cube(segy, monkeypatch, crossline_sorted):
    # 2 inlines x 3 crosslines x 4 samples, samples handed over as one flat list
    pairs = [(il, xl) for il in (1, 2) for xl in (1, 2, 3)]
    if crossline_sorted:
        pairs = [(il, xl) for xl in (1, 2, 3) for il in (1, 2)]
    flat = [il * 10 + xl + k / 10 for il, xl in pairs for k in range(4)]
    th = headers([p[0] for p in pairs], [p[1] for p in pairs], ns=[4] * 6,
                 x=[0] * 6, y=[0] * 6)
    th["cdpX"] = np.array([10 * xl for _, xl in pairs])
    th["cdpY"] = np.array([20 * il for il, _ in pairs])
    monkeypatch.setattr(segy.segypy, "readSegy", lambda fn, h: (np.array(flat), {}, th))
    cube = Cube("c")
    segy.read_segy(cube, "x.sgy")
    array = cube.prop["AVGVEL"]["array3d"]
    assert array.shape == (2, 3, 4)
    np.testing.assert_array_equal(array[1, 0, :], [21.0, 21.1, 21.2, 21.3])
    assert cube.survey.geometry["P3_ILNO"] == 2 and cube.survey.geometry["P2_XLNO"] == 3


def test_library_columns_of_different_lengths(segy, monkeypatch):
    th = headers([2, 1, 2, 1], [1, 1, 2, 2])
    th["Crossline3D"] = th["Crossline3D"][:2]
    monkeypatch.setattr(segy.segypy, "readSegy", lambda fn, h: (np.zeros((4, 50), "f4"), {}, th))
    cube = Cube("c")
    with pytest.raises(ValueError, match="different numbers of traces"):
        segy.read_segy(cube, "x.sgy")
    assert cube.prop == {}


def test_hdr_overrides_and_additions(segy, tmp_path, monkeypatch):
    path = str(tmp_path / "a.sgy")
    make_file(path)
    # inline numbers taken from another field: the cdpY holds 200 * il (scalar -10)
    cube = Cube("c")
    segy.read_segy(cube, path, survey=None, hdr={"Inline3D": {"pos": 184, "type": "int32"},
                                                 "Extra": {"pos": 8, "type": "int32"}})
    assert (cube.dict_vidx["IL_FRST"], cube.dict_vidx["IL_NCRT"]) == (200, 200)
    seen = []
    real = segy.segypy.readSegy
    monkeypatch.setattr(segy.segypy, "readSegy", lambda fn, h: seen.append(h) or real(fn, h))
    segy.read_segy(Cube("d"), path, hdr=None)
    segy.read_segy(Cube("e"), path, hdr={})
    assert seen[0] == seen[1] and list(seen[0]) == ["SourceGroupScalar", "ns", "dt", "cdpX", "cdpY",
                                                    "Inline3D", "Crossline3D"]
    with pytest.raises(ValueError, match="does not fit"):
        segy.read_segy(Cube("f"), path, hdr={"Inline3D": {"pos": 238, "type": "int32"}})


def test_load_cube_hands_a_new_empty_hdr_each_time(segy, monkeypatch):
    got = []

    def read_segy(cube, fn, survey, hdr):
        got.append(hdr)
        raise RuntimeError("stop")
    monkeypatch.setattr(segy, "read_segy", read_segy)
    for _ in range(2):
        with pytest.raises(RuntimeError):
            segy.load_cube("x.sgy", None)
    assert got == [{}, {}] and got[0] is not got[1]


# ------------------------------------------------------------------ grid and survey from headers


def test_grid_and_corners_from_headers(segy):
    il, xl = grid([100, 102, 104], [1, 2, 3, 4, 5])
    vidx, survey, vxyz, parm = segy.get_cube_from_sth(headers(il, xl, scalar=0))
    assert vidx == {"IL_FRST": 100, "IL_LAST": 104, "IL_NCRT": 2, "IL_AMNT": 3,
                    "XL_FRST": 1, "XL_LAST": 5, "XL_NCRT": 1, "XL_AMNT": 5,
                    "DP_FRST": 0, "DP_LAST": 196, "DP_NCRT": 4, "DP_AMNT": 50}
    g = survey.geometry
    assert [g[k] for k in SGMT_KEYS] == [100, 1, 0, 0, 100, 5, 40, 48, 104, 1, 100, 300]
    assert parm["DATA_VEL_TYPE"] == "AVGVEL" and "AXIS_ORX" in vxyz


def test_one_inline_and_a_given_survey(segy):
    given = Survey("mine")
    given.set_geometry({"P1_ILNO": 7, "P1_XLNO": 1, "P1_CRSX": 0.0, "P1_CRSY": 0.0,
                        "P2_ILNO": 7, "P2_XLNO": 3, "P2_CRSX": 0.0, "P2_CRSY": 50.0,
                        "P3_ILNO": 9, "P3_XLNO": 1, "P3_CRSX": 50.0, "P3_CRSY": 0.0})
    given.initialize()
    h = headers([7, 7, 7], [1, 2, 3])
    del h["cdpX"], h["cdpY"], h["SourceGroupScalar"]
    vidx, survey, _, _ = segy.get_cube_from_sth(h, survey=given)
    assert survey is given
    assert (vidx["IL_FRST"], vidx["IL_LAST"], vidx["IL_NCRT"], vidx["IL_AMNT"]) == (7, 7, 0, 1)


@pytest.mark.parametrize("scalars, x", [
    ([-100] * 4, [1.0, 2.0, 3.0]),
    ([10] * 4, [1000, 2000, 3000]),
    ([0] * 4, [100, 200, 300]),
    ([10, -10, 10, 10], [1000, 20.0, 3000]),      # each trace by its own scalar
])
def test_coordinate_scalar_per_trace(segy, scalars, x):
    il, xl = grid([1, 2], [5, 6])  # P1 trace 0, P2 trace 1, P3 trace 2
    h = headers(il, xl, scalar=scalars, x=[100, 200, 300, 400], y=[0, 0, 1000, 1000])
    g = segy.get_cube_from_sth(h)[1].geometry
    assert [g["P1_CRSX"], g["P2_CRSX"], g["P3_CRSX"]] == x
    assert [type(g[k]) for k in ("P1_CRSX", "P2_CRSX", "P3_CRSX")] == [type(v) for v in x]


def test_coordinate_scalar_does_not_wrap(segy):
    il, xl = grid([1, 2], [5, 6])
    h = headers(il, xl, scalar=1000, x=np.array([300000000, 300000000, 300000000, 300000000], np.int32),
                y=np.array([0, 1, 2, 3], np.int32))
    h["cdpX"] = np.array([300000000, 300000000, 300000001, 300000001], np.int32)
    g = segy.get_cube_from_sth(h)[1].geometry
    assert g["P1_CRSX"] == 300000000000 and g["P3_CRSX"] == 300000001000


@pytest.mark.parametrize("dt, ncrt, last", [
    (4000, 4, 4000), (2050, 2, 2000), (2100, 2.1, 2.1 * 1000), (333, 0.333, 0.333 * 1000),
    (50, 0.05, 0.05 * 1000),
])
def test_sample_interval(segy, dt, ncrt, last):
    il, xl = grid([1, 2], [1, 2])
    vidx = segy.get_cube_from_sth(headers(il, xl, ns=[1001] * 4, dt=dt))[0]
    assert vidx["DP_NCRT"] == ncrt and type(vidx["DP_NCRT"]) is type(ncrt)
    assert vidx["DP_LAST"] == last and vidx["DP_FRST"] == 0 and vidx["DP_AMNT"] == 1001


@pytest.mark.parametrize("change, words", [
    (dict(dt=0), "sample interval"),
    (dict(ns=[50, 50, 50, 49]), "Not all traces are the same length."),
    (dict(il=[1, 1, 2, 3]), "Not all ILs are the same length."),
    (dict(xl=[1, 1, 1, 2]), "Not all XLs are the same length."),
    (dict(il=[], xl=[], ns=[]), "no traces"),
])
def test_header_errors(segy, change, words):
    il, xl = grid([1, 2], [1, 2])
    args = dict(il=list(il), xl=list(xl))
    args.update(change)
    with pytest.raises(ValueError, match=words):
        segy.get_cube_from_sth(headers(**args))


# Header values arrive as arrays of any type: one that no header word of a
# SEG-Y file holds is refused naming its field, before NumPy's astype wraps it
# (an unsigned 64-bit maximum made inlines -2 to -1).
@pytest.mark.parametrize("field,values,error,says", [
    ("Inline3D", np.array([2 ** 64 - 1] * 2 + [2 ** 64 - 2] * 2, np.uint64), ValueError,
     "trace header Inline3D = 18446744073709551614 does not fit in a signed 32-bit integer"),
    ("Crossline3D", np.array([1, 2, 1, 2 ** 40]), ValueError, "trace header Crossline3D = 1099511627776 does not fit"),
    ("cdpX", np.array([0.0, np.nan, 1.0, 2.0]), ValueError, "trace header cdpX = nan is no whole number"),
    ("Inline3D", np.array([None, 1, 2, 2], dtype=object), TypeError, "trace header Inline3D must hold whole numbers, not object"),
    ("dt", np.array(["4000"] * 4), TypeError, "trace header dt must hold whole numbers, not <U4"),
    ("ns", np.zeros(4, int), ValueError, "trace header ns = 0 is below 1"),
])
def test_header_values_no_word_holds_are_refused_by_field(segy, field, values, error, says):
    h = headers(*grid([1, 2], [1, 2]))
    h[field] = values
    with pytest.raises(error) as e:
        segy.get_cube_from_sth(h)
    assert str(e.value).startswith(says)


# ------------------------------------------------------------------ real files


def real(testdata, name):
    return os.path.join(testdata, "segy", name)


@pytest.mark.parametrize("name", ["small.sgy", "small-lsb.sgy"])
def test_small_files_with_a_survey(segy, testdata, name):
    survey = Survey("s")
    survey.set_geometry({"P1_ILNO": 1, "P1_XLNO": 20, "P1_CRSX": 0.0, "P1_CRSY": 0.0,
                         "P2_ILNO": 1, "P2_XLNO": 24, "P2_CRSX": 0.0, "P2_CRSY": 100.0,
                         "P3_ILNO": 5, "P3_XLNO": 20, "P3_CRSX": 100.0, "P3_CRSY": 0.0})
    survey.initialize()
    with segyio.open(real(testdata, "small.sgy")) as f:
        expect = segyio.tools.cube(f)
    cube = segy.load_cube(real(testdata, name), survey)
    assert cube.survey is survey
    np.testing.assert_array_equal(cube.prop[cube.current_property]["array3d"], expect)
    assert expect.shape == (5, 5, 50)
    with pytest.raises(ValueError, match="IL is parallel to XL."):
        segy.load_cube(real(testdata, name), None)


@pytest.mark.parametrize("name", ["normal", "acute", "right", "obtuse", "straight", "reflex", "left",
                                  "inv-acute"])
def test_rotated_files_corners(segy, testdata, name):
    path = real(testdata, name + "-small.sgy")
    cube = segy.load_cube(path, None)
    g = cube.survey.geometry
    with segyio.open(path) as f:
        def corner(il, xl):
            t = f.index(il, xl) if hasattr(f, "index") else \
                list(f.ilines).index(il) * len(f.xlines) + list(f.xlines).index(xl)
            h = f.header[t]
            s = h[TF.SourceGroupScalar]
            scale = s if s > 0 else (1 / -s if s < 0 else 1)
            return (h[TF.CDP_X] * scale, h[TF.CDP_Y] * scale)
        il, xl = f.ilines, f.xlines
        for p, (a, b) in zip((1, 2, 3), ((il[0], xl[0]), (il[0], xl[-1]), (il[-1], xl[0]))):
            assert (g["P%d_ILNO" % p], g["P%d_XLNO" % p]) == (a, b)
            assert (g["P%d_CRSX" % p], g["P%d_CRSY" % p]) == pytest.approx(corner(a, b))


@pytest.mark.parametrize("n", [1, 2, 3, 5, 8])
@pytest.mark.parametrize("e", ["msb", "lsb"])
def test_multiformat_files(segy, testdata, n, e):
    path = real(testdata, "multiformats/Format{}{}.sgy".format(n, e))
    cube = segy.load_cube(path, None)
    with segyio.open(path, endian="little" if e == "lsb" else "big") as f:
        np.testing.assert_array_equal(cube.prop[cube.current_property]["array3d"],
                                      segyio.tools.cube(f).astype("f4"))
        assert cube.dict_vidx["DP_AMNT"] == len(f.samples) == 75


def f3_traces(testdata):
    """f3.sgy's bytes: (file headers, [(inline, crossline, trace bytes)]),
    the lines read at the standard's bytes 189 and 193."""
    with open(real(testdata, "f3.sgy"), "rb") as f:
        raw = f.read()
    size = 240 + 2 * 75  # 75 samples of format 3
    traces = []
    for at in range(3600, len(raw), size):
        il, xl = struct.unpack(">ii", raw[at + 188:at + 196])
        traces.append((il, xl, raw[at:at + size]))
    return raw[:3600], traces


# The best-known public survey has a cut corner: f3 without the 15 traces of
# one (inlines 111 to 115, a triangle of crosslines 875 to 879) reads with
# dead traces there, and its corner where the other traces' grid puts it
# (f3's coordinates fit one grid to 0.06 m).
def test_the_real_survey_with_a_cut_corner(segy, testdata, tmp_path, caplog):
    head, traces = f3_traces(testdata)
    cut = {(111 + a, 875 + b) for a in range(5) for b in range(5 - a)}
    path = str(tmp_path / "f3-cut.sgy")
    with open(path, "wb") as f:
        f.write(head + b"".join(t for il, xl, t in traces if (il, xl) not in cut))
    with segyio.open(real(testdata, "f3.sgy")) as f:
        expect = segyio.tools.cube(f).astype("f4")
        x0, y0 = f.header[0][TF.CDP_X] / 10, f.header[0][TF.CDP_Y] / 10  # scalar -10
        assert (f.header[0][TF.INLINE_3D], f.header[0][TF.CROSSLINE_3D]) == (111, 875)
    cube, warned = loaded_with_holes(segy, caplog, path, expect, cut, (111, 875))
    assert len(cut) == 15 and cube.prop[cube.current_property]["live"].sum() == 414 - 15
    g = cube.survey.geometry
    assert (g["P1_ILNO"], g["P1_XLNO"]) == (111, 875)
    assert abs(g["P1_CRSX"] - x0) < 0.1 and abs(g["P1_CRSY"] - y0) < 0.1
    assert warned == [path + ": 15 of the 414 positions of the grid hold no trace; the cube holds dead traces (zeros) "
                             "there"]
    # the corners that hold traces are the file's, as the full file gives them
    full = segy.load_cube(real(testdata, "f3.sgy"), None).survey.geometry
    assert {k: g[k] for k in SGMT_KEYS if k[:2] != "P1"} == {k: full[k] for k in SGMT_KEYS if k[:2] != "P1"}


# f3 also keeps its lines as the field record (bytes 9-12) and the CDP number
# (bytes 21-24): with bytes 189-196 cleared, the refusal says so, and hdr reads it.
def test_the_real_survey_with_its_lines_at_other_bytes(segy, testdata, tmp_path):
    path = str(tmp_path / "f3-lines.sgy")
    with open(real(testdata, "f3.sgy"), "rb") as f:
        raw = f.read()
    with open(path, "wb") as f:
        f.write(zeroed(raw, 240 + 2 * 75, [(189, 196)]))
    with pytest.raises(ValueError, match=re.escape(path) + ": inline 0 crossline 0 is held by traces 1 and 2 .* "
                                         "Bytes 189-192 \\(Inline3D\\) and 193-196 \\(Crossline3D\\) hold 0 on every trace: "
                                         ".*read with hdr"):
        segy.load_cube(path, None)
    cube = Cube("f3")
    segy.read_segy(cube, path, hdr={"Inline3D": {"pos": 8, "type": "int32"}, "Crossline3D": {"pos": 20, "type": "int32"}})
    full = segy.load_cube(real(testdata, "f3.sgy"), None)
    np.testing.assert_array_equal(cube.prop["AVGVEL"]["array3d"], full.prop[full.current_property]["array3d"])
    assert cube.dict_vidx == full.dict_vidx


@pytest.mark.parametrize("name, error", [
    ("broken.sgy", "not a whole number"), ("text.sgy", "no traces"),
    # no trace headers: the samples' bytes read as line numbers
    ("long.sgy", "has 1171022614251307064 positions for 3 traces: more than 100 positions a trace"),
    ("small-ps.sgy", r"a pre-stack file: each of its 12 positions holds 2 traces \(inline 1 crossline 1: traces 1 and 2"),
    ("shot-gather.sgy", r"Bytes 189-192 \(Inline3D\) and 193-196 \(Crossline3D\) hold 0 on every trace"),
])
def test_real_bad_files(segy, testdata, name, error):
    cube = Cube("c")
    with pytest.raises(ValueError, match=error):
        segy.read_segy(cube, real(testdata, name))
    assert cube.prop == {}


def test_missing_file(segy, tmp_path):
    with pytest.raises(FileNotFoundError):
        segy.load_cube(str(tmp_path / "none.sgy"), None)


# ------------------------------------------------------------------ writing


@pytest.fixture
def small_cube(segy, tmp_path):
    path = str(tmp_path / "src.sgy")
    make_file(path, ils=(5, 7), xls=(1, 2, 3), ns=4, scalar=1)
    return segy.load_cube(path, None)


def test_written_file_opens_in_segyio(segy, tmp_path, small_cube, capsys):
    out = str(tmp_path / "out.sgy")
    small_cube.write_segy(out, None)
    with segyio.open(out) as f:
        assert list(f.ilines) == [5, 7] and list(f.xlines) == [1, 2, 3] and f.tracecount == 6
        assert segyio.tools.dt(f) == 4000
        np.testing.assert_array_equal(segyio.tools.cube(f),
                                      small_cube.prop[small_cube.current_property]["array3d"])
        assert list(f.attributes(TF.CDP_X)[:]) == [10, 20, 30] * 2
        assert list(f.attributes(TF.CDP_Y)[:]) == [100] * 3 + [140] * 3
        assert f.text[0] == b"Tavra" + b" " * 3195
    text = capsys.readouterr().out
    assert text.startswith("Info of the Segy to be written:\nData min value = ")
    assert "$$Write Segy Start @ " in text and "Time Used is 0:00:" in text
    # and back, with and without a survey
    again = segy.load_cube(out, None)
    assert again.dict_vidx == small_cube.dict_vidx
    assert again.survey.geometry == small_cube.survey.geometry


# A survey of 12.5 m bins whose map coordinates hold centimetres: each trace's
# coordinates go through its scalar, and the file read back gives the corners.
def test_coordinates_with_a_fraction_come_back(segy, tmp_path):
    grid = {"IL_FRST": 1, "IL_LAST": 3, "IL_NCRT": 1, "IL_AMNT": 3, "XL_FRST": 1, "XL_LAST": 4, "XL_NCRT": 1,
            "XL_AMNT": 4, "DP_FRST": 0, "DP_LAST": 20, "DP_NCRT": 4, "DP_AMNT": 6}
    corners = {"P1_ILNO": 1, "P1_XLNO": 1, "P1_CRSX": 1000.0, "P1_CRSY": 612345.67,
               "P2_ILNO": 1, "P2_XLNO": 4, "P2_CRSX": 1037.5, "P2_CRSY": 612345.67,
               "P3_ILNO": 3, "P3_XLNO": 1, "P3_CRSX": 1000.0, "P3_CRSY": 612370.67}
    cube = Cube("c")
    cube.instofgridD(grid, corners, np.zeros((3, 4, 6), "f4"), dataVelType="X")
    out = str(tmp_path / "out.sgy")
    segy.write_segy(cube, out, "X")
    with segyio.open(out, ignore_geometry=True) as f:
        words = np.stack([f.attributes(TF.CDP_X)[:], f.attributes(TF.CDP_Y)[:]], axis=1)
        scalars = f.attributes(TF.SourceGroupScalar)[:]
    # the standard's rule: a negative scalar divides by its magnitude
    assert list(scalars) == [-100] * 12
    np.testing.assert_array_equal(words / 100, np.round(cube.get_traces_xy() * 100) / 100)
    assert list(words[:4, 0]) == [100000, 101250, 102500, 103750]
    back = segy.load_cube(out, None)
    assert back.survey.geometry == corners


def test_a_textual_header_file_beyond_latin1_is_refused_by_its_place(segy, tmp_path, small_cube):
    stfh = tmp_path / "h.txt"
    stfh.write_text("C 1 made here\nC 2 \u00a9 Str\u00f6m \u20ac5\n", encoding="utf-8")
    out = str(tmp_path / "out.sgy")
    with pytest.raises(ValueError) as e:
        segy.write_segy(small_cube, out, stfhfn=str(stfh))
    assert str(e.value) == "{}: {}, line 2, column 13: '\u20ac' (U+20AC) is no character of the textual header, " \
                           "which holds Latin-1 text".format(out, stfh)
    assert not os.path.exists(out)


def test_write_hands_the_library_traces_as_columns(segy, tmp_path, small_cube, monkeypatch):
    got = []
    monkeypatch.setattr(segy.segypy, "writeSegy", lambda *a: got.append(a))
    small_cube.dict_vidx["DP_NCRT"] = 0.5
    segy.write_segy(small_cube, "x.sgy")
    outfn, array2d, dt, text, sth = got[0]
    array = small_cube.prop[small_cube.current_property]["array3d"]
    assert array2d.shape == (4, 6)
    np.testing.assert_array_equal(array2d[:, 4], array[1, 1, :])
    assert dt == 500.0 and text == "Tavra" + " " * 3195
    assert list(sth) == ["cdpX", "cdpY", "Inline3D", "Crossline3D", "TraceSequenceLine",
                         "SourceGroupScalar"]
    assert list(sth["TraceSequenceLine"].values()) == [1, 2, 3, 1, 2, 3]
    assert list(sth["SourceGroupScalar"].values()) == [1] * 6
    assert list(sth["Inline3D"].items()) == [(k, 5 if k < 3 else 7) for k in range(6)]


@pytest.mark.parametrize("lines, text, notices", [
    (["abc", "", "x" * 100], "abc".ljust(80) + " " * 80 + "x" * 80, ["Line longer than 80 will be cut."]),
    (["y" * 80] * 40, "y" * 3200, []),
    (["z"] * 45, "z".ljust(80) * 40, ["Lines after 40th will be ignored."]),
    ([], "", []),
])
def test_textual_header_file(segy, tmp_path, small_cube, monkeypatch, capsys, lines, text, notices):
    stfh = tmp_path / "h.txt"
    stfh.write_text("".join(line + "\n" for line in lines))
    got = []
    monkeypatch.setattr(segy.segypy, "writeSegy", lambda *a: got.append(a))
    segy.write_segy(small_cube, "x.sgy", stfhfn=str(stfh))
    assert got[0][3] == text
    out = capsys.readouterr().out
    assert [n for n in ("Line longer than 80 will be cut.", "Lines after 40th will be ignored.")
            if n in out] == notices
    assert all(out.count(n) == 1 for n in notices)


def test_short_text_is_padded_in_the_file(segy, tmp_path, small_cube):
    stfh = tmp_path / "h.txt"
    stfh.write_text("C 1 made here\n")
    out = str(tmp_path / "out.sgy")
    segy.write_segy(small_cube, out, stfhfn=str(stfh))
    with segyio.open(out) as f:
        assert f.text[0] == b"C 1 made here".ljust(3200)


@pytest.mark.parametrize("change, says", [
    # 0.0004 ms is 0.4 microseconds: a file with an interval of 0 could not be read back
    (lambda c: c.dict_vidx.update(DP_NCRT=0.0004), "rounds to 0"),
    # a 3 x 4 array on a grid of 4 x 3 would be written with its traces on the wrong lines
    (lambda c: c.dict_vidx.update(IL_AMNT=3, XL_AMNT=2), r"out\.sgy: IL_AMNT = 3, but the array of property \w+ holds 2 "
                                                         r"inlines \(its shape is \(2, 3, 4\)\)"),
])
def test_files_that_could_not_be_read_back_are_not_written(segy, tmp_path, small_cube, change, says):
    out = tmp_path / "out.sgy"
    out.write_bytes(b"earlier")
    change(small_cube)
    with pytest.raises(ValueError, match=says):
        segy.write_segy(small_cube, str(out))
    assert out.read_bytes() == b"earlier" and sorted(os.listdir(tmp_path)) == ["out.sgy", "src.sgy"]


# What the file would hold of the grid is checked before the first byte, and a
# refusal names the grid key that the value comes from (a first inline of 2**31
# was blamed on the cdpY of its coordinates).
@pytest.mark.parametrize("change,error,says", [
    (dict(IL_FRST=2 ** 31), ValueError,
     "trace header Inline3D (IL_FRST) = 2147483648 does not fit in a signed 32-bit integer"),
    (dict(XL_FRST=2 ** 31 - 2), ValueError,
     "trace header Crossline3D (XL_FRST + XL_NCRT * (XL_AMNT - 1)) = 2147483648 does not fit"),
    (dict(IL_NCRT=0), ValueError, "IL_NCRT = 0, but the cube has 2 inlines: each would carry the same number"),
    (dict(XL_FRST=1.5), ValueError, "XL_FRST = 1.5 is not a whole number"),
    (dict(IL_FRST="5"), TypeError, "IL_FRST must be a number, not str: '5'"),
    (dict(DP_NCRT=70), ValueError, "DP_NCRT = 70 is a sample interval of 70000 microseconds; a SEG-Y file holds"),
    (dict(DP_NCRT="x"), ValueError, "DP_NCRT = 'x' is not a finite number"),
    (dict(DP_NCRT=float("nan")), ValueError, "DP_NCRT = nan is not a finite number"),
    (dict(DP_NCRT=True), TypeError, "DP_NCRT must be a number, not bool"),
    (dict(IL_AMNT=2.5), ValueError, "IL_AMNT = 2.5 is not a whole number"),
    (dict(XL_AMNT=True), TypeError, "XL_AMNT must be a whole number, not bool"),
    # a text of an amount spells a decimal integer, as the grid's formatting takes it
    (dict(XL_AMNT="3.0"), ValueError, "XL_AMNT = '3.0' is not a whole number"),
    (dict(IL_AMNT="\u0662"), ValueError, "IL_AMNT = '\u0662' is not a whole number"),
    (dict(XL_AMNT="0_3"), ValueError, "XL_AMNT = '0_3' is not a whole number"),
    # the last lines where the first line and the step lead, else the file reads back ending elsewhere
    (dict(IL_LAST=9), ValueError, "IL_LAST = 9 is not the last line: IL_FRST 5 by IL_NCRT 2 over IL_AMNT 2 lines "
                                  "ends at 7"),
    (dict(XL_LAST="3.0"), ValueError, "XL_LAST = '3.0' is not a whole number"),
    # masked: int() and float() would take the value under the mask
    (dict(XL_NCRT=np.ma.array(1, mask=True)), ValueError, "XL_NCRT is masked: it holds no value"),
    (dict(DP_NCRT=np.ma.masked), ValueError, "DP_NCRT is masked: it holds no value"),
    (dict(IL_AMNT=np.ma.array(2, mask=True)), ValueError, "IL_AMNT is masked: it holds no value"),
])
def test_grid_values_no_file_holds_are_refused_by_key(segy, tmp_path, small_cube, change, error, says):
    out = tmp_path / "out.sgy"
    out.write_bytes(b"earlier")
    small_cube.dict_vidx.update(change)
    with pytest.raises(error) as e:
        segy.write_segy(small_cube, str(out))
    assert str(e.value).startswith("{}: {}".format(out, says))
    assert out.read_bytes() == b"earlier" and sorted(os.listdir(tmp_path)) == ["out.sgy", "src.sgy"]


def test_grid_values_as_the_grid_formatting_takes_them(segy, tmp_path, small_cube):
    small_cube.dict_vidx.update(IL_AMNT="2", XL_AMNT=3.0, DP_NCRT="4", IL_FRST=5.0, XL_NCRT=np.int8(1), IL_LAST=" 7 ",
                                XL_LAST=3.0)
    out = str(tmp_path / "out.sgy")
    segy.write_segy(small_cube, out)
    with segyio.open(out) as f:
        assert list(f.ilines) == [5, 7] and list(f.xlines) == [1, 2, 3] and segyio.tools.dt(f) == 4000


def test_a_trace_longer_than_its_field_names_dp_amnt(segy, tmp_path, small_cube):
    small_cube.prop[small_cube.current_property]["array3d"] = np.zeros((2, 3, 70000), "f4")
    small_cube.dict_vidx["DP_AMNT"] = 70000
    out = str(tmp_path / "out.sgy")
    with pytest.raises(ValueError, match="^" + re.escape(out) + ": DP_AMNT = 70000 samples per trace do not fit"):
        segy.write_segy(small_cube, out)
    assert sorted(os.listdir(tmp_path)) == ["src.sgy"]


@pytest.mark.parametrize("array,error,says", [
    (lambda a: a.astype("c8"), TypeError, "property {} must be an array of real numbers, not of complex64"),
    (lambda a: a.astype("f8") + 1e300, ValueError, "property {} holds 1e+300, beyond the range of a 32-bit float"),
    (lambda a: a.astype("U3"), TypeError, "property {} must be an array of real numbers, not of <U3"),
])
def test_samples_no_file_holds_are_refused_naming_the_property(segy, tmp_path, small_cube, array, error, says):
    name = small_cube.current_property
    small_cube.prop[name]["array3d"] = array(small_cube.prop[name]["array3d"])
    out = str(tmp_path / "out.sgy")
    with pytest.raises(error) as e:
        segy.write_segy(small_cube, out)
    assert str(e.value).startswith("{}: {}".format(out, says.format(name)))
    assert sorted(os.listdir(tmp_path)) == ["src.sgy"]


# ------------------------------------------------------------------ the switch


def test_switch_off(pyrun, tmp_path, small_cube):
    path = str(tmp_path / "a.sgy")
    make_file(path)
    out = str(tmp_path / "out.sgy")
    # only "True" exactly switches the library on
    proc = pyrun("""
        import numpy as np
        from plugins.gocube.extfmt import segy
        from tavra.gocube.cube import Cube
        cube = Cube("c")
        try:
            segy.read_segy(cube, {path!r})
        except NameError as e:
            print("read:", e)
        assert cube.prop == {{}} and cube.dict_vidx is None
        il, xl = np.meshgrid([1, 2], [3, 4], indexing="ij")
        h = {{"Inline3D": il.ravel(), "Crossline3D": xl.ravel(), "ns": np.full(4, 9),
              "dt": np.full(4, 2000), "SourceGroupScalar": np.zeros(4, int),
              "cdpX": np.array([0, 0, 50, 50]), "cdpY": np.array([0, 50, 0, 50])}}
        print("grid:", segy.get_cube_from_sth(h)[0]["IL_AMNT"])
    """.format(path=path), env={"data_io/segy": "true"})
    assert proc.stdout.startswith("WARNING: Segy module is not enabled\n")
    assert "read: name 'segypy' is not defined" in proc.stdout and "grid: 2" in proc.stdout
    proc = pyrun("""
        import pickle
        from plugins.gocube.extfmt import segy
        cube = pickle.load(open({src!r}, "rb"))
        try:
            segy.write_segy(cube, {out!r})
        except NameError as e:
            print("write:", e)
    """.format(src=pickle_cube(tmp_path, small_cube), out=out), env={"data_io/segy": None})
    assert "Time Used" not in proc.stdout and "$$Write Segy Start @" in proc.stdout
    assert "write: name 'segypy' is not defined" in proc.stdout
    assert not os.path.exists(out)
    proc = pyrun("""
        from plugins.gocube.extfmt import segy
    """, env={"data_io/segy": "True"})
    assert proc.stdout == "Loading ext: data_io/segy\n"


def pickle_cube(tmp_path, cube):
    import pickle
    path = str(tmp_path / "cube.pkl")
    c = Cube(cube.name)
    c.prop = {k: {"array3d": v["array3d"]} for k, v in cube.prop.items()}
    c.current_property, c.dict_vidx, c.survey = cube.current_property, cube.dict_vidx, cube.survey
    c.dict_vxyz, c.dict_parm = cube.dict_vxyz, cube.dict_parm
    with open(path, "wb") as f:
        pickle.dump(c, f)
    return path


# ------------------------------------------------------------------ the blocks of 1 MiB


@pytest.fixture
def export(qtbot):
    """The job manager's SEG-Y export of a cube of its tree: export(cube, property, file)."""
    from plugins.gocube.ruzevazir import Ruzevazir
    from tavra.widgets.datatree import DataTree
    tree = DataTree()
    qtbot.addWidget(tree)
    rz = Ruzevazir(tree)

    def run(cube, prop_name, path):
        tree.add_object(cube)
        rz.export_segy_worker(cube.name, prop_name, path)
    return run


def traces_of(path, ns):
    """The traces of a file by the standard's layout, from its bytes: (the
    inline numbers of bytes 189-192, the crossline numbers of bytes 193-196,
    the samples as float32, one row a trace)."""
    raw = np.fromfile(path, np.uint8)[3600:].reshape(-1, 240 + 4 * ns)

    def word(byte):
        return np.ascontiguousarray(raw[:, byte - 1:byte + 3]).view(">i4").ravel()
    return word(189), word(193), np.ascontiguousarray(raw[:, 240:]).view(">f4").astype("f4")


# Cubes whose traces end below, at and past the end of the writer's and the
# reader's blocks of 1 MiB (2**20 // (240 + 4 * samples) traces each: 1024 of
# 196 samples, 1638 of 100, 3 of 65535), written by the cube writer and by
# the job manager's export: every trace in its place, read from the file's
# bytes and by the module's reader.
@pytest.mark.parametrize("nil, nxl, ndp", [(1, 1023, 196), (2, 512, 196), (1, 1025, 196), (3, 683, 196),
                                          (2, 819, 100), (1, 1639, 100), (1, 3, 65535), (2, 2, 65535)])
@pytest.mark.parametrize("writer", ["write_segy", "export"])
def test_cubes_across_the_blocks_of_a_mebibyte(segy, export, tmp_path, writer, nil, nxl, ndp):
    grid = {"IL_FRST": 10, "IL_LAST": 10 + 2 * (nil - 1), "IL_NCRT": 2, "IL_AMNT": nil,
            "XL_FRST": 1, "XL_LAST": nxl, "XL_NCRT": 1, "XL_AMNT": nxl,
            "DP_FRST": 0, "DP_LAST": 4 * (ndp - 1), "DP_NCRT": 4, "DP_AMNT": ndp}
    corners = {"P1_ILNO": 10, "P1_XLNO": 1, "P1_CRSX": 1000.0, "P1_CRSY": 2000.0,
               "P2_ILNO": 10, "P2_XLNO": 2, "P2_CRSX": 1000.0, "P2_CRSY": 2012.5,
               "P3_ILNO": 12, "P3_XLNO": 1, "P3_CRSX": 1025.0, "P3_CRSY": 2000.0}
    array = np.arange(nil * nxl * ndp, dtype="f4").reshape(nil, nxl, ndp)
    cube = Cube("c")
    cube.instofgridD(grid, corners, array, dataVelType="X")
    out = str(tmp_path / "out.sgy")
    if writer == "export":
        export(cube, "X", out)
    else:
        segy.write_segy(cube, out, "X")
    il, xl, samples = traces_of(out, ndp)
    np.testing.assert_array_equal(il, np.repeat(10 + 2 * np.arange(nil), nxl))
    np.testing.assert_array_equal(xl, np.tile(np.arange(1, nxl + 1), nil))
    np.testing.assert_array_equal(samples, array.reshape(-1, ndp))
    back = segy.load_cube(out, cube.survey)
    np.testing.assert_array_equal(back.prop[back.current_property]["array3d"], array)
