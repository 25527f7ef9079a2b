"""Cube resampling: the two kernels, the slab step, the cube wrapper and the stand-alone run."""
import copy
import datetime
import sys
import types

import numpy as np
import pytest
import scipy.ndimage

import seams
from plugins.gocube import resample


def vidx(il=(1000, 1008, 4, 3), xl=(20, 23, 1, 4), dp=(0.0, 20.0, 5.0, 5)):
    d = {}
    for ax, vals in (("IL", il), ("XL", xl), ("DP", dp)):
        d.update(zip([ax + k for k in ("_FRST", "_LAST", "_NCRT", "_AMNT")], vals))
    return d


OLD = vidx()


@pytest.fixture
def cube():
    return np.random.default_rng(3).random((3, 4, 5))  # float64 on purpose


@pytest.fixture
def said(monkeypatch):
    got = []
    monkeypatch.setattr(resample, "myprint", lambda *a: got.append(a))
    return got


def reference_map(array3d, old, new):
    """The index kernel written out step by step with NumPy and SciPy."""
    vec = [np.linspace((new[a + "_FRST"] - old[a + "_FRST"]) / old[a + "_NCRT"],
                       (new[a + "_LAST"] - old[a + "_FRST"]) / old[a + "_NCRT"],
                       new[a + "_AMNT"]).astype(np.float32) for a in ("IL", "XL", "DP")]
    grids = [g.astype(np.float32).flatten() for g in np.meshgrid(*vec, indexing="ij")]
    vals = scipy.ndimage.map_coordinates(array3d.astype(np.float32), grids, order=1,
                                         mode="nearest")
    return vals.astype(np.float32).reshape(new["IL_AMNT"], new["XL_AMNT"], new["DP_AMNT"])


def test_import_prints_nothing_and_binds_its_names(pyrun):
    proc = pyrun("""
        import plugins.gocube.resample as r
        from tavra.gosurvey.impt.geomparse import read_sgmt
        from tavra.utils.print_overload import myprint
        import datetime, numpy, scipy.ndimage, scipy.interpolate
        assert r.read_sgmt is read_sgmt and r.myprint is myprint
        assert r.datetime is datetime.datetime and r.np is numpy and r.ndimage is scipy.ndimage
        assert r.RegularGridInterpolator is scipy.interpolate.RegularGridInterpolator
        assert {n for n in vars(r) if not n.startswith("_")} == {
            "datetime", "np", "RegularGridInterpolator", "ndimage", "read_sgmt", "myprint",
            "main", "rspCube_wrap", "rspCube_Map", "rspCube_RGI", "rspSlab"}
        """)
    assert proc.stdout == "" and proc.stderr == ""


def test_map_identity_gives_input_as_float32(cube, said):
    out = resample.rspCube_Map(cube, OLD, copy.deepcopy(OLD))
    assert out.dtype == np.float32 and out.shape == cube.shape
    assert np.array_equal(out, cube.astype(np.float32))
    assert [m[0] for m in said] == ["$$Interpolation Start @", "Number of points to interpolate =",
                                    "Number of points interpolated =", "$$Interpolation Ended @"]
    assert isinstance(said[0][1], datetime.datetime) and isinstance(said[3][1], datetime.datetime)
    assert said[1][1] == said[2][1] == 60


def test_map_half_inline_step_is_mean_and_beyond_edges_is_nearest(cube, said):
    half = vidx(il=(1000, 1008, 2, 5))
    out = resample.rspCube_Map(cube, OLD, half)
    c = cube.astype(np.float32)
    assert np.allclose(out[1], (c[0] + c[1]) / 2, rtol=1e-6)
    assert np.allclose(out[3], (c[1] + c[2]) / 2, rtol=1e-6)
    assert np.array_equal(out[::2], c)
    # three old increments past the last inline, and one before the first
    wide = vidx(il=(996, 1020, 4, 7))
    out = resample.rspCube_Map(cube, OLD, wide)
    assert np.array_equal(out[0], c[0]) and np.array_equal(out[1:4], c)
    assert all(np.array_equal(out[k], c[2]) for k in (4, 5, 6))


@pytest.mark.parametrize("new", [
    vidx(il=(1002, 1010, 2, 5), xl=(19.5, 24, 1.5, 4), dp=(2.5, 17.5, 2.5, 7)),
    vidx(il=(1001, 1007, 3, 3), xl=(21, 21, 1, 1), dp=(-5.0, 25.0, 1.0, 31)),
    vidx(il=(1004, 9999, 4, 1), xl=(20, 23, 1, 4), dp=(0.0, 20.0, 5.0, 5)),
])
def test_map_matches_the_stepwise_reference(cube, said, new):
    out = resample.rspCube_Map(cube, OLD, new)
    assert out.dtype == np.float32
    assert np.array_equal(out, reference_map(cube, OLD, new))


def test_map_makes_one_call_on_the_float32_input_itself(monkeypatch, said):
    arr = np.arange(60, dtype=np.float32).reshape(3, 4, 5)
    calls = []

    def fake(inp, coords, **kw):
        calls.append((inp, np.array(coords), kw))
        return np.zeros(np.shape(coords)[1:], np.float64)

    monkeypatch.setattr(resample, "ndimage", types.SimpleNamespace(map_coordinates=fake))
    # the worked example: old inlines 1000 by 4, new 1002 to 1010 in five steps
    out = resample.rspCube_Map(arr, OLD, vidx(il=(1002, 1010, 2, 5)))
    assert len(calls) == 1 and calls[0][0] is arr and calls[0][2] == {"order": 1, "mode": "nearest"}
    coords = calls[0][1]
    assert coords.shape == (3, 5 * 4 * 5) and coords.dtype == np.float32
    assert list(coords[0].reshape(5, 4, 5)[:, 0, 0]) == [0.5, 1.0, 1.5, 2.0, 2.5]
    assert out.dtype == np.float32 and out.shape == (5, 4, 5)


def without(d, key):
    return {k: v for k, v in d.items() if k != key}


@pytest.mark.parametrize("old, new, exc", [
    (dict(OLD, XL_NCRT=0), OLD, ZeroDivisionError),
    (without(OLD, "DP_NCRT"), OLD, KeyError),
    (OLD, without(OLD, "IL_LAST"), KeyError),
])
def test_map_failures(cube, said, old, new, exc):
    with pytest.raises(exc):
        resample.rspCube_Map(cube, old, new)


def test_rgi_keeps_fractional_depths_and_increments(said):
    # values equal to the depth, on an old depth axis with increment 0.5
    old = vidx(dp=(0.0, 6.0, 0.5, 13))
    arr = np.broadcast_to(np.linspace(0.0, 6.0, 13), (3, 4, 13)).copy()
    new = vidx(il=(1000, 1008, 2, 5), dp=(0.0, 5.0, 2.5, 3))
    out = resample.rspCube_RGI(arr, old, new)
    assert out.dtype == np.float32 and out.shape == (5, 4, 3)
    assert np.array_equal(out[3, 2], np.float32([0.0, 2.5, 5.0]))
    assert "So many points - Split to %i parts" not in [m[0] for m in said]
    assert said[1] == ("Number of points to interpolate =", 60)
    assert said[2] == ("Number of points interpolated =", 60)


def test_rgi_agrees_with_map_inside_the_grid(cube, said):
    new = vidx(il=(1002, 1006, 2, 3), xl=(20.5, 22.5, 1, 3), dp=(1.0, 19.0, 3.0, 7))
    assert np.allclose(resample.rspCube_RGI(cube, OLD, new), resample.rspCube_Map(cube, OLD, new),
                       rtol=1e-5)


def test_rgi_point_outside_the_old_grid_fails(cube, said):
    with pytest.raises(ValueError, match="out of bounds"):
        resample.rspCube_RGI(cube, OLD, vidx(il=(999, 1008, 3, 4)))


def test_slab_keeps_fractions_and_returns_what_f_returns(said):
    got = []
    marker = object()
    assert resample.rspSlab(7, [2.9, 1], (3, 4.5), np.array([0.0, 2.5]),
                            lambda p: got.append(p) or marker) is marker
    assert said == [("Interpolating", 7)]
    assert got[0].shape == (2, 3)
    assert got[0].tolist() == [[2.9, 3.0, 0.0], [1.0, 4.5, 2.5]]

    def boom(p):
        raise RuntimeError("f failed")
    with pytest.raises(RuntimeError, match="f failed"):
        resample.rspSlab(i=0, xv=[1], yv=[1], zv=[1], f=boom)


PARM = {"NPANEL": 3, "DATA_PRECISION": 4, "DATA_VEL_TYPE": "AVGVEL", "DEPTH_OUTPUT": "POSITIVE",
        "TRACE_UNIT": "METERS", "PANEL_UNIT": "FEET", "SAMPLE_UNIT": "MSECS",
        "DATA_UNIT": "METERSPERSEC"}


@pytest.fixture
def fake_cube(monkeypatch):
    """A recording Cube class under the host path, for the wrapper and the run."""
    made = []

    class Cube:
        def __init__(self):
            self.calls = []
            made.append(self)

        def instofgridD(self, *args, **kw):
            self.calls.append(("instofgridD", args, kw))

        def instfromParmF(self, *args):
            self.calls.append(("instfromParmF", args, {}))
            self.array3d = np.ones((3, 4, 5), np.float32)
            self.dict_vidx = vidx()
            self.dict_parm = dict(PARM)

    mod = types.ModuleType("tavra.gocube.cube")
    mod.Cube = Cube
    monkeypatch.setitem(sys.modules, "tavra.gocube.cube", mod)
    return made


def test_wrap_makes_a_new_cube_and_leaves_qel_alone(cube, said, fake_cube):
    qel = types.SimpleNamespace(array3d=cube, dict_vidx=vidx(), dict_parm=dict(PARM))
    before = copy.deepcopy(vars(qel))
    held = dict(vars(qel))
    new, sgmt = vidx(il=(1000, 1008, 2, 5)), {"P1_ILNO": 1000}
    got = resample.rspCube_wrap(qel=qel, dict_vidx_new=new, dict_sgmt=sgmt)
    assert got is fake_cube[0] and got is not qel
    (name, args, kw), = got.calls
    assert name == "instofgridD" and args[0] is new and args[1] is sgmt
    assert np.array_equal(args[2], resample.rspCube_Map(cube, vidx(), new))
    assert kw == {"dataPrecision": 4, "dataVelType": "AVGVEL", "depthOutput": "POSITIVE",
                  "traceUnit": "METERS", "panelUnit": "FEET", "sampleUnit": "MSECS",
                  "dataUnit": "METERSPERSEC"}
    assert vars(qel) == held  # same objects
    assert np.array_equal(qel.array3d, before["array3d"])
    assert qel.dict_vidx == before["dict_vidx"] and qel.dict_parm == before["dict_parm"]


@pytest.mark.parametrize("shape", [(8, 512, 1023), (8, 512, 1024), (9, 511, 1025)],
                         ids=["below", "at", "past"])
def test_wrap_across_the_threads_shares_of_the_node_rows(said, fake_cube, shape):
    # new nodes below the second thread's share of the node rows, exactly at it
    # and past it (a share then ends inside a run of one inline and of one
    # crossline), each at a whole inline and half crossline and depth steps of
    # the old grid. Old values linear in the indices make every node's value
    # exact and another than any other node's.
    per_thread = {s.id: s.size for s in seams.SEAMS}["resample-node-rows-threads"]
    ni, nx, nd = shape
    threads = min(4, ni * nx * nd // per_thread)
    assert threads == (1 if shape == (8, 512, 1023) else 2)
    i, j, k = np.arange(9), np.arange(257), np.arange(513)
    old = ((i * 2 ** 19)[:, None, None] + (j * 2 ** 11)[None, :, None] + k[None, None, :]).astype(np.float32)
    qel = types.SimpleNamespace(array3d=old, dict_vidx=vidx(il=(100, 116, 2, 9), xl=(20, 276, 1, 257),
                                                         dp=(0, 2048, 4, 513)), dict_parm=dict(PARM))
    new = vidx(il=(100, 100 + 2 * (ni - 1), 2, ni), xl=(20, 20 + (nx - 1) / 2, 0.5, nx),
               dp=(0, 2 * (nd - 1), 2, nd))
    resample.rspCube_wrap(qel, new, {})
    got = fake_cube[0].calls[0][1][2]
    want = (np.float32(2 ** 19) * np.arange(ni, dtype=np.float32))[:, None, None] + \
        (np.float32(2 ** 10) * np.arange(nx, dtype=np.float32))[None, :, None] + \
        (np.arange(nd, dtype=np.float32) / 2)[None, None, :]
    assert got.dtype == np.float32 and got.shape == shape
    bad = np.flatnonzero(got != want)
    assert bad.size == 0, "{} nodes wrong from node {}".format(bad.size, bad[0])


def test_wrap_without_a_parameter_fails_after_resampling(cube, said, fake_cube):
    parm = {k: v for k, v in PARM.items() if k != "DATA_UNIT"}
    qel = types.SimpleNamespace(array3d=cube, dict_vidx=vidx(), dict_parm=parm)
    with pytest.raises(KeyError, match="DATA_UNIT"):
        resample.rspCube_wrap(qel, vidx(), {})
    assert said[-1][0] == "$$Interpolation Ended @" and fake_cube == []


def test_main_reads_its_files_resamples_and_exits(tmp_path, monkeypatch, said, fake_cube):
    (tmp_path / "survey.sgmt").write_text("P1_ILNO 4000\nP1_CRSX 12.5\nOTHER x\n")
    monkeypatch.chdir(tmp_path)
    monkeypatch.setattr(resample, "read_sgmt", lambda f, real=resample.read_sgmt:
                        said.append(("read_sgmt", f)) or real(f))
    wrapped = []
    monkeypatch.setattr(resample, "rspCube_wrap",
                        lambda *a: said.append(("rspCube_wrap",)) or wrapped.append(a))
    with pytest.raises(SystemExit) as ex:
        resample.main()
    assert ex.value.code is None
    assert said == [("read_sgmt", "survey.sgmt"), ("rspCube_wrap",), ("stop here",)]
    (qel, new, sgmt), = wrapped
    assert qel is fake_cube[0]
    assert qel.calls == [("instfromParmF", ("velocity.parm", "survey.sgmt"), {})]
    assert sgmt == {"P1_ILNO": 4000, "P1_CRSX": 12.5}
    assert list(new.items()) == [
        ("IL_FRST", 4100), ("IL_LAST", 6300), ("IL_NCRT", 1), ("IL_AMNT", 2201),
        ("XL_FRST", 3800), ("XL_LAST", 5550), ("XL_NCRT", 1), ("XL_AMNT", 1751),
        ("DP_FRST", 0), ("DP_LAST", 5400), ("DP_NCRT", 4), ("DP_AMNT", 1351)]
    assert all(type(v) is int for v in new.values())
