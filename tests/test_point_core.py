"""Point object: loading the module, the constructor, coordinates and stamps,
and the property operations."""
import copy
import logging

import numpy as np
import pytest

import plugins.gopoint.point as pm
from plugins.gopoint.point import Point
from tavra.utils import envars
from tavra.utils.plotting import ATOM_STYLE

DELTA = envars.LMT_LST_DELTA


# ------------------------------------------------------------------ loading

LOAD = """
import sys, types
{block}
import tavra.utils.envars as envars
envars.point_in_polygon_use_mpltpath = "host"
envars.point_in_polygon_use_shapely = "host"
import plugins.gopoint.point as pm
print("RESULT", pm.point_in_polygon_use_mpltpath, pm.point_in_polygon_use_shapely,
      pm.mpltpath is None, pm.Polygon is None, pm.ShapelyPoint is None,
      envars.point_in_polygon_use_mpltpath, envars.point_in_polygon_use_shapely)
"""
NO_MPL = "sys.modules['matplotlib.path'] = None"
NO_SHAPELY = "sys.modules['shapely.geometry.polygon'] = None"
# the polygon class imports, the point class does not
NO_SHAPELY_POINT = ("import shapely.geometry.polygon\n"
                    "sys.modules['shapely.geometry'] = types.ModuleType('shapely.geometry')")


@pytest.mark.parametrize("block, warnings, flags", [
    ("", [], "True True False False False"),
    (NO_MPL, ["WARNING: matplotlib not found"], "False True True False False"),
    (NO_SHAPELY, ["WARNING: shapely not found"], "True False False True True"),
    (NO_SHAPELY_POINT, ["WARNING: shapely not found"], "True False False True True"),
    (NO_MPL + "\n" + NO_SHAPELY, ["WARNING: matplotlib not found", "WARNING: shapely not found"],
     "False False True True True"),
])
def test_optional_libraries_set_the_module_flags_only(pyrun, block, warnings, flags):
    out = pyrun(LOAD.format(block=block)).stdout.splitlines()
    assert out[:-1] == warnings
    assert out[-1] == "RESULT " + flags + " host host"


@pytest.mark.parametrize("block", [
    "sys.modules['plugins.gopoint.visual'] = types.ModuleType('plugins.gopoint.visual')",
    "sys.modules['plugins.gopoint.visual'] = None",
])
def test_module_does_not_load_without_markers(pyrun, block):
    proc = pyrun("import sys, types\n" + block + "\nimport plugins.gopoint.point\n", check=False)
    assert proc.returncode != 0
    assert "ImportError" in proc.stderr or "ModuleNotFoundError" in proc.stderr


def test_module_namespace_and_second_import_name():
    import gopoint.point as other
    assert other.Point is not Point and other.Point.__module__ == "gopoint.point"
    assert pm.np is np and pm.copy is copy and pm.datetime.__name__ == "datetime"
    assert pm.ATOM_STYLE is ATOM_STYLE and pm.LMT_LST_DELTA is DELTA
    assert pm.DELIMITER2CHAR is envars.DELIMITER2CHAR
    assert pm.Markers is __import__("plugins.gopoint.visual", fromlist=["Markers"]).Markers
    for name in ("logger", "xy2ln", "COORDINATE_PROPERTY_NAMES", "add_property", "set_clip",
                 "set_gradient", "make_colormap", "set_current_property",
                 "add_array_percentile", "DBSQLite"):
        assert hasattr(pm, name), name
    assert (Point.NAME, Point.geometry_type, Point.prop_array_key) == ("Point", "Point", "array1d")


# ------------------------------------------------------------------ constructor


def test_new_point_attributes_in_order_and_own_containers():
    a, b = Point(), Point("P")
    assert list(vars(a)) == ["_name", "vertexes", "prop", "current_property", "db_sqlite",
                             "xplot_prop", "vs2d", "vs3d", "atom_style", "survey", "axes",
                             "xyz_range"]
    assert list(a.vertexes) == ["xyz", "xyzLST", "xyzLMT"]
    assert a.vertexes["xyz"] is None and a.vertexes["xyzLST"] <= a.vertexes["xyzLMT"]
    assert a.name is None and b.name == "P"
    assert a.prop == {} and a.vs2d == {} and a.vs3d == {}
    assert a.prop is not b.prop and a.vs2d is not b.vs2d and a.vs3d is not b.vs3d
    for attr in ("current_property", "db_sqlite", "xplot_prop", "survey", "axes", "xyz_range"):
        assert getattr(a, attr) is None
    assert not hasattr(a, "db_sqlite_file")
    assert a.atom_style == ATOM_STYLE and a.atom_style is not ATOM_STYLE
    a.atom_style["face_color"][0] = 1
    assert b.atom_style["face_color"][0] == ATOM_STYLE["face_color"][0] != 1


def test_name_property_and_subclass_constructor():
    class Line(Point):
        geometry_type = "Line"

        def __init__(self, name=None):
            Point.__init__(self, name)
            self.vertexes["connect"] = None

        def set_atom_style(self, atom_style=None, update_plots=False):
            self.atom_style = "line style"

    line = Line("L")
    assert line.atom_style == "line style" and line.NAME == "Point"
    line.name = 5
    assert line.name == 5 and line._name == 5


# ------------------------------------------------------------------ coordinates


def xyz_point(n=4, dtype=np.float64):
    p = Point("P")
    for i, key in enumerate("XYZ"):
        p.add_property(key, array=(np.arange(n) * (i + 1) - 10 * i).astype(dtype))
    p.set_axes()
    return p


@pytest.mark.parametrize("save, due", [(True, True), (1, True), ("x", True),
                                       (False, False), (0, False), (None, False), ("", False),
                                       ([], False)])
def test_set_vertexes_stores_array_itself_and_stamps_by_save(save, due):
    p = Point()
    arr = np.ones((3, 3))
    p.set_vertexes(arr, save=save)
    v = p.vertexes
    assert v["xyz"] is arr and p.get_vertexes() is arr and p.n_vertexes == 3
    assert (v["xyzLMT"] - v["xyzLST"] if due else v["xyzLST"] - v["xyzLMT"]) == DELTA


def test_set_vertexes_without_array_builds_float32_in_axes_order():
    p = xyz_point()
    p.set_axes(["Z", "X", "Y"])
    p.set_vertexes()
    xyz = p.get_vertexes()
    assert xyz.dtype == np.float32 and xyz.shape == (4, 3)
    np.testing.assert_array_equal(xyz[:, 0], p.prop["Z"]["array1d"])
    np.testing.assert_array_equal(xyz[:, 1], p.prop["X"]["array1d"])
    p.prop["X"]["array1d"][:] = 99
    assert not np.any(xyz == 99)
    assert xyz_point(dtype=np.float32).make_vertexes().dtype == np.float32


@pytest.mark.parametrize("axes, error", [
    (None, TypeError), (["X", "Y"], ValueError), (["X", "Y", "Z", "X"], ValueError),
    (["X", "Y", "nope"], KeyError),
])
def test_failed_build_leaves_coordinates_and_stamps(axes, error):
    p = xyz_point()
    p.axes = axes
    before = dict(p.vertexes)
    with pytest.raises(error):
        p.set_vertexes()
    assert p.vertexes == before


def test_axes_range_and_vertex_count():
    p = Point()
    p.set_axes()
    assert p.axes is envars.COORDINATE_PROPERTY_NAMES
    names = ("a", "b", "c")
    p.set_axes(names)
    assert p.axes is names
    with pytest.raises(AttributeError):
        p.n_vertexes
    p.set_vertexes(np.zeros((0, 3)))
    assert p.n_vertexes == 0
    with pytest.raises(ValueError):
        p.set_xyz_range()
    assert p.xyz_range is None
    one = np.array([[1, 2, -3]], dtype=np.float32)
    p.set_vertexes(one)
    rng = p.make_xyz_range()
    assert rng.dtype == np.float32 and rng.tolist() == [[1, 2, -3], [1, 2, -3]]
    p.set_vertexes(np.array([[0, 5, -1], [2, 1, -9.0]]))
    p.set_xyz_range()
    assert p.xyz_range.tolist() == [[0, 1, -9], [2, 5, -1]]
    given = np.zeros((2, 3))
    p.set_xyz_range(given)
    assert p.xyz_range is given


def test_survey_link_and_cross_plot_names_are_stored_unchecked():
    p = Point()
    p.set_survey("any")
    assert p.survey == "any"
    p.set_xplot_prop("B", py_name="nope")
    assert p.xplot_prop == ("B", "nope") and p.prop == {}


# ------------------------------------------------------------------ properties


@pytest.fixture
def host(monkeypatch):
    """Records the calls to the host's property operations."""
    calls = []

    def fake(name):
        def f(*args, **kwargs):
            calls.append((name, args, kwargs))
            return "host result"
        monkeypatch.setattr(pm, name, f)

    for name in ("add_property", "set_clip", "set_gradient", "make_colormap",
                 "set_current_property", "add_array_percentile"):
        fake(name)
    return calls


def test_forwards_pass_the_object_first_and_return_none(host):
    p = Point()
    p.prop["A"] = rec = {"array1d": [1]}
    assert p.add_property("A", array=1, save=False) is None
    assert p.set_clip("A") is None and p.set_clip("A", [0, 1]) is None
    assert p.set_gradient(prop_name="A", gradient={"g": 1}) is None
    assert p.make_colormap("A") is None
    assert p.set_current_property(prop_name="A") is None and p.set_current_property() is None
    assert p.update_prop_percentiles("A") is None
    assert host == [
        ("add_property", (p, "A"), {"array": 1, "save": False}),
        ("set_clip", (p, "A"), {"clip": None}), ("set_clip", (p, "A"), {"clip": [0, 1]}),
        ("set_gradient", (p, "A"), {"gradient": {"g": 1}}),
        ("make_colormap", (p, "A"), {}),
        ("set_current_property", (p,), {"prop_name": "A"}), ("set_current_property", (p,), {}),
        ("add_array_percentile", (rec,), {}),
    ]
    assert host[-1][1][0] is rec
    with pytest.raises(TypeError):
        p.set_current_property("A")
    with pytest.raises(TypeError):
        p.make_colormap("A", "B")
    assert len(host) == 8


def test_init_property_adds_columns_as_views_then_asks_host(host):
    p = Point()
    table = np.arange(12.0).reshape(4, 3)
    p.init_property(["X", "Y", "X"], table)
    assert [c[0] for c in host] == ["add_property"] * 3 + ["set_current_property"]
    assert [c[1][1] for c in host[:3]] == ["X", "Y", "X"]
    assert host[3][1] == (p,) and host[3][2] == {}
    for i, call in enumerate(host[:3]):
        col = call[2]["array"]
        assert np.shares_memory(col, table)
        np.testing.assert_array_equal(col, table[:, i])


def test_init_property_empty_and_errors(host):
    p = Point()
    p.init_property([], np.zeros((5, 0)))
    assert [c[0] for c in host] == ["set_current_property"]
    host.clear()
    with pytest.raises(ValueError) as exc:
        p.init_property(["X", "Y", "Z"], np.zeros((4, 2)))
    assert str(exc.value) == ("The number of properties is not equal to the number of data "
                              "columns: 3 != 2")
    with pytest.raises(IndexError):
        p.init_property(["X"], np.zeros(4))
    assert host == [] and p.prop == {} and p.current_property is None


def test_init_property_with_real_host_builds_records():
    p = Point("P")
    p.init_property(["X", "Y", "Z"], np.arange(12.0).reshape(4, 3))
    assert list(p.prop) == ["X", "Y", "Z"] and p.current_property in p.prop
    colors = p.prop["Y"]["colormap"].map(p.prop["Y"]["array1d"], mode="float")
    assert colors.shape == (4, 4) and colors.min() >= 0 and colors.max() <= 1


def test_update_property_replaces_array_then_clip_then_colormap(host):
    p = Point()
    p.prop["A"] = {"array1d": np.zeros(2), "percentile": "old"}
    new = np.ones(2)
    p.update_property("A", new)
    assert p.prop["A"]["array1d"] is new and p.prop["A"]["percentile"] == "old"
    assert [(c[0], c[1][1:], c[2]) for c in host] == [("set_clip", ("A",), {"clip": None}),
                                                      ("make_colormap", ("A",), {})]
    with pytest.raises(KeyError):
        p.update_property("missing", new)


def test_print_properties_sorted_by_code_point(caplog):
    p = Point("P")
    for name, values in (("b", [0, 1, 2.5]), ("A", [0, 1, 7]), ("a", [0, 1, -1])):
        p.prop[name] = {"array1d": np.array(values)}
    with caplog.at_level(logging.INFO, logger="tavra"):
        p.print_properties(2)
    assert caplog.messages == ["Object name: P", "Vertex index = 2", "A = 7", "a = -1",
                               "b = 2.5"]
    caplog.clear()
    with caplog.at_level(logging.INFO, logger="tavra"):
        with pytest.raises(IndexError):
            p.print_properties(3)
    assert caplog.messages == ["Object name: P", "Vertex index = 3"]
    caplog.clear()
    with caplog.at_level(logging.INFO, logger="tavra"):
        Point("E").print_properties(0)
    assert caplog.messages == ["Object name: E", "Vertex index = 0"]


@pytest.mark.parametrize("index, error, message", [
    (2 ** 70, ValueError, "index = 1180591620717411303424 does not fit in a signed 64-bit integer"),
    (np.uint64(2 ** 63), ValueError, "index = 9223372036854775808 does not fit"),
    (True, TypeError, "index must be an integer, not bool"),
    (np.bool_(False), TypeError, "index must be an integer, not numpy.bool_"),
    ([1, 2], TypeError, "index must be an integer, not list"),
    (np.array([1]), TypeError, "index must be an integer, not numpy.ndarray"),
    (1.0, TypeError, "index must be an integer, not float"),
    ("1", TypeError, "index must be an integer, not str"),
])
def test_print_properties_takes_one_position(caplog, index, error, message):
    p = Point("P")
    p.prop["a"] = {"array1d": np.array([0.5, 1.5, 2.5])}
    with caplog.at_level(logging.INFO, logger="tavra"):
        with pytest.raises(error, match=message):
            p.print_properties(index)
        assert caplog.messages == []
        p.print_properties(np.int8(-1))         # NumPy's own meaning of a negative position
    assert caplog.messages == ["Object name: P", "Vertex index = -1", "a = 2.5"]
