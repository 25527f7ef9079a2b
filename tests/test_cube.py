"""The host's cube object, the grid conversions and the cube's writers."""
import math
import sys
import types

import numpy as np
import pytest

from plugins.gocube.extfmt import qmxvol
from tavra.gocube.cube import Cube
from tavra.utils import convert_parms as cp
from tavra.utils.convert_grid import ln2xy

# a rotated survey: crosslines step 10 m at 30 degrees, inlines 20 m at 120 degrees
XLD = (10 * math.cos(math.radians(30)), 10 * math.sin(math.radians(30)))
ILD = (-20 * math.sin(math.radians(30)), 20 * math.cos(math.radians(30)))


def sgmt():
    return {"P1_ILNO": 100, "P1_XLNO": 200, "P1_CRSX": 1000.0, "P1_CRSY": 2000.0,
            "P2_ILNO": 100, "P2_XLNO": 300, "P2_CRSX": 1000.0 + 100 * XLD[0],
            "P2_CRSY": 2000.0 + 100 * XLD[1],
            "P3_ILNO": 150, "P3_XLNO": 200, "P3_CRSX": 1000.0 + 50 * ILD[0],
            "P3_CRSY": 2000.0 + 50 * ILD[1]}


@pytest.fixture
def survey():
    from tavra.gosurvey.survey import Survey
    s = Survey("rotated")
    s.set_geometry(sgmt())
    s.initialize()
    return s


def vidx(il=(104, 2, 4), xl=(210, 3, 5), dp=(500.0, 4.0, 6)):
    d = {}
    for ax, (first, inc, amnt) in (("IL", il), ("XL", xl), ("DP", dp)):
        d.update({ax + "_FRST": first, ax + "_LAST": first + inc * (amnt - 1), ax + "_NCRT": inc,
                  ax + "_AMNT": amnt})
    return d


def samples(v):
    shape = (v["IL_AMNT"], v["XL_AMNT"], v["DP_AMNT"])
    return np.arange(np.prod(shape), dtype=np.float32).reshape(shape) * 0.5


@pytest.fixture
def cube(survey):
    c = Cube("c")
    v = vidx()
    c.instofgridD(v, survey.geometry, samples(v), dataVelType="VINT", traceUnit="FEET")
    return c


def test_one_class_on_both_paths():
    import plugins.gocube.cube
    import tavra.gocube.cube
    assert tavra.gocube.cube.Cube is plugins.gocube.cube.Cube


@pytest.mark.parametrize("grid", [
    vidx(),
    vidx(il=(100, 1, 51), xl=(200, 1, 101), dp=(0.0, 2.5, 3)),
    vidx(il=(130, 1, 1)),                 # a single inline
    vidx(xl=(250, 7, 1), il=(101, 5, 3)),  # a single crossline
    vidx(il=(90, 4, 3), xl=(190, 2, 4)),   # partly outside the survey's corners
])
def test_grid_to_parm_to_grid(survey, grid):
    vxyz = cp.get_vxyz_ofgrid(grid, survey)
    parm = cp.get_parm_ofgrid(grid, survey)
    ln = [[grid["IL_FRST"], grid["XL_FRST"]], [grid["IL_LAST"], grid["XL_FRST"]],
          [grid["IL_FRST"], grid["XL_LAST"]]]
    xy = ln2xy(ln, survey.geometry, survey.step)
    assert [vxyz[k] for k in ("AXIS_ORX", "AXIS_ORY", "AXIS_ILX", "AXIS_ILY", "AXIS_XLX", "AXIS_XLY")] == \
        pytest.approx(xy.ravel().tolist())
    assert (vxyz["AXIS_ORZ"], vxyz["AXIS_DPZ"]) == (grid["DP_FRST"], grid["DP_LAST"])
    assert parm["TRACE_INC"] == pytest.approx(10 * grid["XL_NCRT"])
    assert parm["PANEL_INC"] == pytest.approx(20 * grid["IL_NCRT"])
    assert cp.get_vxyz_from_parm(parm) == pytest.approx(vxyz)
    assert cp.get_vidx_from_parm(parm, survey.geometry) == grid


def test_parm_off_the_survey_grid_is_refused(survey):
    parm = cp.get_parm_ofgrid(vidx(), survey)
    parm["TRACE_START"] += XLD[0] / 2
    parm["PANEL_START"] += XLD[1] / 2
    with pytest.raises(ValueError, match="line grid"):
        cp.get_vidx_from_parm(parm, survey.geometry)


def test_cube_from_grid(cube, survey):
    assert cube.survey.geometry == survey.geometry
    assert list(cube.prop) == ["VINT"] and cube.current_property == "VINT"
    rec = cube.prop["VINT"]
    assert rec["colorClip"] == (0.0, float(rec["array3d"].max()))
    assert rec["colorGradient"]["ticks"][0][1][3] == 255 and rec["colormap_vs"] is not None
    assert cube.dict_parm["TRACE_UNIT"] == "FEET" and cube.dict_parm["DATA_VEL_TYPE"] == "VINT"
    assert cube.section_number == {"iline": 108, "xline": 216, "depth": 512.0}
    assert cube.array3d is rec["array3d"]
    ln = cube.get_traces_ln()
    assert ln[:6].tolist() == [[104, 210], [104, 213], [104, 216], [104, 219], [104, 222], [106, 210]]
    assert np.allclose(cube.get_traces_xy(), ln2xy(ln, survey.geometry, survey.step))


def test_qmx_export_loads_back_on_the_same_grid(cube, survey, tmp_path):
    fn = str(tmp_path / "out.parm")
    cube.write_qmx_parms(fn, "VINT")
    back = qmxvol.load_cube(fn, survey)
    assert back.name == "out" and back.dict_vidx == cube.dict_vidx
    assert back.dict_vxyz == pytest.approx(cube.dict_vxyz, abs=1e-3)
    assert np.array_equal(back.prop["VINT"]["array3d"], cube.prop["VINT"]["array3d"])
    # without a survey the lines are renumbered from 1, the traces stay where they were
    alone = qmxvol.load_cube(fn, None)
    assert (alone.dict_vidx["IL_FRST"], alone.dict_vidx["XL_LAST"]) == (1, 5)
    assert np.allclose(alone.get_traces_xy(), cube.get_traces_xy(), atol=1e-3)


def test_sections(cube):
    a = cube.prop["VINT"]["array3d"]
    assert np.array_equal(cube.get_section("VINT", "iline", 106), a[1].T)       # samples x crosslines
    assert np.array_equal(cube.get_section("VINT", "xline", 222), a[:, 4].T)    # samples x inlines
    assert np.array_equal(cube.get_section("VINT", "depth", 504.0), a[:, :, 1].T)  # crosslines x inlines


@pytest.mark.parametrize("stype, number, exc", [
    ("iline", 105, IndexError), ("xline", 225, IndexError), ("depth", 499.0, IndexError),
    ("slab", 1, ValueError),
])
def test_section_off_the_grid_or_of_no_kind(cube, stype, number, exc):
    with pytest.raises(exc):
        cube.get_section("VINT", stype, number)


@pytest.mark.parametrize("with_survey", [True, False])
def test_extract_subset(cube, survey, with_survey):
    if not with_survey:
        cube.survey = None
    sub = vidx(il=(106, 4, 2), xl=(213, 3, 3), dp=(504.0, 8.0, 2))
    props, vxyz, parm = cube.extract_subset(sub)
    a = cube.prop["VINT"]["array3d"]
    assert np.array_equal(props["VINT"], a[1:4:2, 1:4, 1:4:2])
    assert vxyz == pytest.approx(cp.get_vxyz_ofgrid(sub, cube.survey or survey))
    assert parm["DATA_VEL_TYPE"] == "VINT" and parm["TRACE_UNIT"] == "FEET"
    assert (parm["NPANEL"], parm["NTRACE"], parm["NSAMPLE"]) == (2, 3, 2)
    assert parm["PANEL_INC"] == pytest.approx(80.0) and parm["TRACE_INC"] == pytest.approx(30.0)
    with pytest.raises(ValueError):
        cube.extract_subset(vidx(il=(105, 2, 2)))
    with pytest.raises(ValueError):
        cube.extract_subset(vidx(il=(104, 2, 5)))


def test_writers_bound_to_the_format_modules(cube, monkeypatch):
    seen = []
    for mod, fn in (("segy", "write_segy"), ("javaseis", "write_javaseis"), ("qmxvol", "write_qmx_parms")):
        fake = types.ModuleType("plugins.gocube.extfmt." + mod)
        setattr(fake, fn, lambda *a, _fn=fn: seen.append((_fn,) + a))
        monkeypatch.setitem(sys.modules, "plugins.gocube.extfmt." + mod, fake)
    cube.write_segy("a.sgy", "VINT")
    cube.write_javaseis("a.js", "VINT")
    cube.write_qmx_parms("a.parm", "VINT")
    assert seen == [("write_segy", cube, "a.sgy", "VINT"), ("write_javaseis", cube, "a.js", "VINT"),
                    ("write_qmx_parms", cube, "a.parm", "VINT")]
    with pytest.raises(NotImplementedError):
        cube.write_voxet("a.vo", ["VINT"])


def test_qmx_writer_takes_the_current_property(cube, tmp_path):
    cube.add_property("other", array=np.ones((4, 5, 6)))
    cube.current_property = None
    fn = str(tmp_path / "cur.parm")
    cube.write_qmx_parms(fn)
    assert cube.current_property == "VINT"
    assert np.array_equal(qmxvol.read_seis(str(tmp_path / "cur.seis"), 4, 5, 6),
                          cube.prop["VINT"]["array3d"])


def test_qmx_writer_refuses_a_parm_named_like_its_seis_file(cube, tmp_path):
    fn = tmp_path / "c.seis"
    fn.write_bytes(b"old")
    with pytest.raises(ValueError, match="seis file"):
        cube.write_qmx_parms(str(fn), "VINT")
    assert fn.read_bytes() == b"old"


def test_move_print_and_aline(cube, capsys):
    moved = []

    class Visual:
        def move_section(self, a, b):
            moved.append((a, b))

        def update_texture(self):
            moved.append("texture")

    cube.section_visuals["iline"] = [Visual()]
    cube.move_section("iline", 110)
    assert cube.section_number["iline"] == 110 and moved == [(108, 110), "texture"]
    with pytest.raises(IndexError):
        cube.move_section("iline", 111)
    cube.print_section_val("iline", (2, 1))
    a = cube.prop["VINT"]["array3d"]
    assert capsys.readouterr().out.strip() == \
        "Cube c VINT: iline 110 xline 213 depth 508.0 value {}".format(a[3, 1, 2])
    rec = {"type": "aline", "name": "aline_n", "line_grid": [1]}
    cube.add_aline_section(rec)
    assert cube.aline_sections["aline_n"] is rec


def test_cube_from_parm_and_corner_files(cube, tmp_path):
    cube.write_qmx_parms(str(tmp_path / "f.parm"), "VINT")
    with open(tmp_path / "f.sgmt", "w") as f:
        for key, value in sgmt().items():
            f.write("{} {}\n".format(key, value))
    c = Cube()
    c.instfromParmF(str(tmp_path / "f.parm"), str(tmp_path / "f.sgmt"))
    assert c.name == "f" and c.dict_vidx == cube.dict_vidx and c.current_property == "VINT"
    assert c.survey.geometry == pytest.approx(sgmt())


def test_survey_of_a_bare_grid():
    from gosurvey.new.new import new_survey_ofgrid
    s = new_survey_ofgrid(vidx(il=(7, 1, 1), xl=(3.0, 2.0, 4)))
    assert s.geometry["P1_ILNO"] == 7 and s.geometry["P3_ILNO"] == 8   # widened by one line
    assert s.geometry["P2_XLNO"] == 9 and s.geometry["P2_CRSX"] == 9.0
    assert s.thumb == "up"


@pytest.mark.parametrize("threaded", [False, True])
def test_property_clip_ignores_nan_whole_or_chunked(monkeypatch, threaded):
    from plugins.gocube import cube as cube_mod
    if threaded:
        monkeypatch.setattr(cube_mod, "_THREADED_REDUCE", 10)
    a = np.arange(4 * 5 * 6, dtype=np.float32).reshape(4, 5, 6) - 7
    a[0, 0, 0] = np.nan
    a[3, :, :] = np.nan  # whole chunks of NaN
    c = cube_mod.Cube("c")
    c.add_property("p", a)
    assert c.prop["p"]["colorClip"] == (-6.0, float(np.nanmax(a)))
    c.add_property("q", np.full((2, 3, 4), np.nan, np.float32))
    assert all(np.isnan(v) for v in c.prop["q"]["colorClip"])


# The host's new cube takes the amounts as the grid's own formatting does,
# and names the one it cannot take (int() said "invalid literal for int()").
@pytest.mark.parametrize("amount,error,says", [
    ("6.0", ValueError, "IL_AMNT = '6.0' is not a whole number"),
    ("1_0", ValueError, "IL_AMNT = '1_0' is not a whole number"),
    ("\u0662", ValueError, "IL_AMNT = '\u0662' is not a whole number"),
    (4.5, ValueError, "IL_AMNT = 4.5 is not a whole number"),
    (True, TypeError, "IL_AMNT must be a whole number, not bool: True"),
    (None, TypeError, "IL_AMNT must be a whole number, not NoneType: None"),
    ("0", ValueError, "IL_AMNT = 0 is below 1"),
])
def test_new_cube_ofgrid_names_an_amount_it_cannot_take(amount, error, says):
    from plugins.gocube.new.new import new_cube_ofgrid
    with pytest.raises(error) as e:
        new_cube_ofgrid(dict(vidx(), IL_AMNT=amount), None, "c", "VINT", "zeros")
    assert str(e.value) == says


def test_new_cube_ofgrid_takes_amounts_as_the_grid_formatting_does():
    from plugins.gocube.new.new import new_cube_ofgrid
    cube = new_cube_ofgrid(dict(vidx(), IL_AMNT=" 4 ", XL_AMNT=5.0, DP_AMNT=np.int16(6)), None, "c", "VINT", "zeros")
    assert cube.array3d.shape == (4, 5, 6)
