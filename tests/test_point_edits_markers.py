"""The host's marker visual as the point edits use it: a VisPy Markers scene
visual whose easy_update changes only the settings named."""
import numpy as np
import pytest
from vispy import scene

from plugins.gopoint.point import Point
from plugins.gopoint.visual import Markers


def bg(m):
    return m._data["a_bg_color"]


def test_construction_and_picking_attributes():
    m = Markers(pos=np.zeros((3, 3), np.float32), symbol="disc", size=6,
                face_color=[1.0, 0.0, 0.2, 1.0], edge_width=0)
    assert isinstance(m, scene.visuals.Markers)
    assert (m.queryable_in_3d, m.host_dob) == (False, None)
    m.queryable_in_3d, m.host_dob = True, "dob"  # settable although the visual is frozen
    assert m.symbol == "disc"
    np.testing.assert_allclose(bg(m), [[1, 0, 0.2, 1]] * 3)
    with pytest.raises(TypeError):
        Markers(pos=None, colour="red")


def test_easy_update_changes_only_what_is_named():
    m = Markers(pos=np.zeros((3, 2)), symbol="disc", size=6, face_color=[1, 0, 0, 1],
                edge_width=1)
    m.easy_update(size=9, edge_color=[0, 0, 1, 1])
    assert m.symbol == "disc"
    np.testing.assert_allclose(m._data["a_size"], 9)
    np.testing.assert_allclose(m._data["a_fg_color"], [[0, 0, 1, 1]] * 3)
    np.testing.assert_allclose(bg(m), [[1, 0, 0, 1]] * 3)
    np.testing.assert_allclose(m._data["a_edgewidth"], 1)
    data = m._data
    m.easy_update()
    assert m._data is data
    with pytest.raises(TypeError):
        m.easy_update(colour="red")


def test_positions_with_another_row_count():
    colors = np.array([[1, 0, 0, 1], [0, 1, 0, 1], [0, 0, 1, 1]], float)
    m = Markers(pos=np.zeros((3, 3)), symbol="disc", size=6, face_color=colors, edge_width=0)
    m.easy_update(pos=np.ones((2, 3)))  # the per-vertex colours no longer fit
    np.testing.assert_allclose(m._data["a_position"], np.ones((2, 3)))
    np.testing.assert_allclose(bg(m), [[1, 0, 0, 1]] * 2)
    m.easy_update(pos=np.zeros((0, 3)), face_color=np.zeros((0, 4)))
    assert len(m._data) == 0


def test_crop_moves_real_markers():
    p = Point("P")
    p.set_vertexes(np.array([[1, 1, -1], [20, 1, -2], [2, 2, -3]], np.float32))
    p.make_vs2d()
    p.make_vs3d()
    assert p.vs3d["viewer"].queryable_in_3d and not p.vs2d["viewer"].queryable_in_3d
    assert p.vs2d["viewer"].host_dob is p
    p.fencekeep([(0, 0), (10, 0), (10, 10), (0, 10)])
    np.testing.assert_allclose(p.vs3d["viewer"]._data["a_position"], [[1, 1, -1], [2, 2, -3]])
    np.testing.assert_allclose(p.vs2d["viewer"]._data["a_position"], [[1, 1, 0], [2, 2, 0]])
