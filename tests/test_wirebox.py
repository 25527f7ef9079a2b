"""The cube cage: its edge table, colours, fit onto a cube and its refusal of 3D clicks."""
from types import SimpleNamespace

import numpy as np
import pytest

from plugins.gocube.wirebox import Cage, CageVisual
from section_cube import grid_cube

YELLOW = (1, 0.8, 0.08, 1)
RGB = [(1, 0, 0, 1)] * 2 + [(0, 1, 0, 1)] * 2 + [(0, 0, 1, 1)] * 2


def worked_cube(thumb="up", azimuth=0.0, **vidx):
    v = dict(IL_AMNT=11, XL_AMNT=21, DP_AMNT=51, DP_NCRT=4)
    v.update(vidx)
    return SimpleNamespace(
        dict_vidx=v, dict_parm=dict(PNDX=0, PNDY=25, TRDX=12.5, TRDY=0),
        dict_vxyz=dict(AXIS_ORX=100, AXIS_ORY=200, AXIS_ORZ=10),
        survey=SimpleNamespace(thumb=thumb, azimuth={"iline": azimuth}))


def fitted(cube, *corners):
    cage = Cage()
    cage.transform_to_cube(cube)
    return cage.transform.map(np.asarray(corners, float))[:, :3]


def test_edges_are_twelve_unit_segments_origin_edges_first():
    cage = Cage()
    pos = cage._pos
    assert pos.dtype == np.float32 and pos.shape == (24, 3)
    seg = pos.reshape(12, 2, 3)
    assert np.all(np.abs(seg[:, 1] - seg[:, 0]).sum(axis=1) == 1)    # unit edges
    np.testing.assert_array_equal(seg[:3, 0], 0)
    np.testing.assert_array_equal(seg[:3, 1], np.eye(3))
    assert len({tuple(sorted(map(tuple, s))) for s in seg}) == 12   # all different
    assert cage._connect == "segments" and cage.method == "gl"


@pytest.mark.parametrize("args, kwargs, rows", [
    ((), {}, RGB + [YELLOW] * 18),
    ((False,), {}, [YELLOW] * 24),
    ((), {"edge_color": (0, 1, 1, 0.5)}, RGB + [(0, 1, 1, 0.5)] * 18),
    ((False, (0.2, 0.4, 0.6, 1)), {}, [(0.2, 0.4, 0.6, 1)] * 24),
])
def test_colours(args, kwargs, rows):
    color = Cage(*args, **kwargs)._color
    assert color.dtype == np.float64
    np.testing.assert_array_equal(color, rows)


def test_further_options_reach_the_line_and_repeats_are_refused():
    assert Cage(width=3)._width == 3
    for name in ("pos", "color", "connect", "method"):
        with pytest.raises(TypeError, match="multiple values for keyword argument '{}'".format(name)):
            Cage(**{name: None})


@pytest.mark.parametrize("thumb, azimuth, corners", [
    ("up", 0, {(0, 0, 0): (100, 200, -10), (1, 0, 0): (350, 200, -10), (0, 1, 0): (100, 450, -10),
               (0, 0, 1): (100, 200, -210), (1, 1, 1): (350, 450, -210)}),
    ("down", 0, {(0, 1, 0): (100, -50, -10), (1, 1, 1): (350, -50, -210),
                 (1, 0, 0): (350, 200, -10), (0, 0, 1): (100, 200, -210)}),
    ("up", 90, {(1, 0, 0): (100, 450, -10), (0, 1, 0): (-150, 200, -10)}),
    ("down", 90, {(0, 1, 0): (350, 200, -10)}),
])
def test_worked_fit(thumb, azimuth, corners):
    got = fitted(worked_cube(thumb, azimuth), *corners)
    np.testing.assert_allclose(got, list(corners.values()), atol=1e-9)


@pytest.mark.parametrize("thumb", ["up", "down"])
def test_corners_are_the_cubes_corners(thumb):
    cube = grid_cube(thumb, 30.0)
    v, p, o = cube.dict_vidx, cube.dict_parm, cube.dict_vxyz
    origin = np.array([o["AXIS_ORX"], o["AXIS_ORY"], -o["AXIS_ORZ"]])
    il = np.array([p["PNDX"], p["PNDY"], 0]) * (v["IL_AMNT"] - 1)
    xl = np.array([p["TRDX"], p["TRDY"], 0]) * (v["XL_AMNT"] - 1)
    dp = np.array([0, 0, -v["DP_NCRT"] * (v["DP_AMNT"] - 1)])
    corners = [(u, w, z) for u in (0, 1) for w in (0, 1) for z in (0, 1)]
    want = [origin + u * xl + w * il + z * dp for u, w, z in corners]
    np.testing.assert_allclose(fitted(cube, *corners), want, atol=1e-9)


def test_fractional_amount_is_truncated_and_refit_does_not_accumulate():
    cube = worked_cube(XL_AMNT=21.7)
    cage = Cage()
    cage.transform_to_cube(cube)
    first = cage.transform.matrix.copy()
    np.testing.assert_allclose(cage.transform.map([1, 0, 0])[:3], (350, 200, -10), atol=1e-9)
    cage.transform_to_cube(cube)
    np.testing.assert_array_equal(cage.transform.matrix, first)
    other = worked_cube(thumb="down")
    cage.transform_to_cube(other)
    assert cage.host_dob is other


@pytest.mark.parametrize("amounts", [dict(IL_AMNT=1), dict(XL_AMNT=1), dict(DP_AMNT=1),
                                     dict(IL_AMNT=1, XL_AMNT=1, DP_AMNT=1)])
def test_a_single_line_gives_a_flat_cage(amounts):
    cube = worked_cube(**amounts)
    axes = {"XL_AMNT": (1, 0, 0), "IL_AMNT": (0, 1, 0), "DP_AMNT": (0, 0, 1)}
    for key, unit in axes.items():
        got = fitted(cube, (0, 0, 0), unit)
        if key in amounts:     # collapsed onto the origin
            np.testing.assert_allclose(got[1], got[0], atol=1e-6)
        else:
            assert np.linalg.norm(got[1] - got[0]) > 100


def test_picking_attributes_appear_with_the_first_fit():
    cage = Cage()
    assert not hasattr(cage, "queryable_in_3d") and not hasattr(cage, "host_dob")
    cube = worked_cube()
    cage.transform_to_cube(cube)
    assert cage.queryable_in_3d is True and cage.interactive is True and cage.host_dob is cube


def test_failed_fit_keeps_the_steps_done_and_the_earlier_attributes():
    cage = Cage()
    broken = worked_cube()
    del broken.survey.azimuth
    with pytest.raises(AttributeError):
        cage.transform_to_cube(broken)
    # installed and scaled, not rotated or moved
    np.testing.assert_allclose(cage.transform.map([1, 1, 1])[:3], (250, 250, -200), atol=1e-9)
    assert not hasattr(cage, "host_dob")
    missing = worked_cube()
    del missing.dict_vidx["DP_AMNT"]
    with pytest.raises(KeyError):
        cage.transform_to_cube(missing)


def test_query_in_3d_is_not_implemented():
    cage = Cage()
    with pytest.raises(NotImplementedError) as info:
        cage.query_in_3d(canvas=None, event=None)
    assert info.value.args == ()
    assert issubclass(Cage, CageVisual) and CageVisual.__doc__ == "Visual that displays a unit cage."


def test_flat_cage_is_drawn_under_x(glrun):
    proc = glrun(r"""
        from types import SimpleNamespace
        import vispy
        vispy.use("pyqt5")
        from vispy import scene
        from plugins.gocube.wirebox import Cage
        cube = SimpleNamespace(
            dict_vidx=dict(IL_AMNT=1, XL_AMNT=21, DP_AMNT=51, DP_NCRT=4),
            dict_parm=dict(PNDX=0, PNDY=0, TRDX=12.5, TRDY=0),
            dict_vxyz=dict(AXIS_ORX=100, AXIS_ORY=200, AXIS_ORZ=10),
            survey=SimpleNamespace(thumb="up", azimuth={"iline": 0}))
        canvas = scene.SceneCanvas(size=(160, 120), bgcolor="black", show=True)
        view = canvas.central_widget.add_view()
        cage = Cage(use_rgb=False, edge_color=(1, 1, 1, 1), parent=view.scene)
        cage.transform_to_cube(cube)
        # looking at the cage's crossline-depth plane, around its middle
        view.camera = scene.TurntableCamera(elevation=30, azimuth=30, fov=0,
                                            center=(225, 200, -110), scale_factor=400)
        print("LIT", int((canvas.render()[:, :, 0] > 128).sum()))
    """)
    lit, = [int(ln.split()[1]) for ln in proc.stdout.splitlines() if ln.startswith("LIT ")]
    assert lit > 50
