"""Point edits: polygon crop (three methods), property-range clip, translation,
depth flip, positive depths to negative, and the own ray casting."""
import numpy as np
import pytest

import plugins.gopoint.point as pm
from plugins.gopoint.point import Point
from tavra.utils import envars

DELTA = envars.LMT_LST_DELTA
SQUARE = [(0, 0), (10, 0), (10, 10), (0, 10)]
# eight vertices, the ones at rows 0, 1, 3 and 7 inside SQUARE
XYZ = [[1, 1, 0], [5, 5, -1], [11, 5, -2], [9, 9, -3],
       [-1, 3, -4], [5, 12, -5], [20, 20, -6], [3, 3, -7]]
INSIDE = [0, 1, 3, 7]


class Recorder:
    """A visual that records its easy_update calls."""

    def __init__(self):
        self.calls = []

    def easy_update(self, **kw):
        self.calls.append(kw)


@pytest.fixture(params=["mpltpath", "shapely", "own"])
def method(request, monkeypatch):
    monkeypatch.setattr(pm, "point_in_polygon_use_mpltpath", request.param == "mpltpath")
    monkeypatch.setattr(pm, "point_in_polygon_use_shapely", request.param == "shapely")
    return request.param


def make_point(xyz=XYZ, cls=Point):
    p = cls("P")
    p.set_vertexes(np.array(xyz, dtype=np.float32), save=False)  # as stored
    n = len(xyz)
    p.add_property("A", array=np.arange(n, dtype=np.float64) * 10)
    p.add_property("B", array=np.arange(n, dtype=np.int32))
    if n:
        p.set_xyz_range()
    p.vs2d["viewer"] = Recorder()
    p.vs3d["viewer"] = Recorder()
    return p


def assert_marked_to_save(p):
    assert p.vertexes["xyzLMT"] - p.vertexes["xyzLST"] == DELTA


def assert_visuals_show(p):
    xyz = p.vertexes["xyz"]
    (kw2,), (kw3,) = p.vs2d["viewer"].calls, p.vs3d["viewer"].calls
    assert list(kw2) == ["pos"] and list(kw3) == ["pos"]
    assert kw2["pos"].base is xyz and kw2["pos"].shape == (len(xyz), 2)
    assert kw3["pos"] is xyz


# ------------------------------------------------------------------ crop

def test_fencekeep_keeps_the_inside_vertices_by_each_method(method):
    p = make_point()
    old_range = p.xyz_range
    p.fencekeep(SQUARE)
    np.testing.assert_array_equal(p.vertexes["xyz"], np.array(XYZ, np.float32)[INSIDE])
    np.testing.assert_array_equal(p.prop["A"]["array1d"], np.array(INSIDE) * 10.0)
    np.testing.assert_array_equal(p.prop["B"]["array1d"], INSIDE)
    assert p.prop["B"]["percentile"][100] == 7  # refreshed from the trimmed array
    assert p.xyz_range is old_range
    assert_visuals_show(p)
    assert_marked_to_save(p)


@pytest.mark.parametrize("mpl, shp, xyz, expect", [
    (True, True, XYZ, ["mpltpath"]),
    (False, True, XYZ, ["shapely"]),
    (False, False, XYZ[:2], [("own", 1.0, 1.0, SQUARE), ("own", 5.0, 5.0, SQUARE)]),
], ids=["mpltpath", "shapely", "own"])
def test_fencekeep_method_order(monkeypatch, mpl, shp, xyz, expect):
    """Matplotlib first, else Shapely, else the module's ray casting, each read
    from the module at the call."""
    used = []

    class FakePath:
        def __init__(self, poly):
            used.append("mpltpath")

        def contains_points(self, xy):
            return np.ones(len(xy), bool)

    class FakePolygon:
        def __init__(self, poly):
            used.append("shapely")

        def contains(self, pt):
            return True

    monkeypatch.setattr(pm, "mpltpath", type("M", (), {"Path": FakePath}))
    monkeypatch.setattr(pm, "Polygon", FakePolygon)
    monkeypatch.setattr(pm, "ShapelyPoint", lambda x, y: (x, y))
    monkeypatch.setattr(pm, "ray_tracing_method",
                        lambda x, y, poly: used.append(("own", x, y, poly)) or True)
    monkeypatch.setattr(pm, "point_in_polygon_use_mpltpath", mpl)
    monkeypatch.setattr(pm, "point_in_polygon_use_shapely", shp)
    make_point(xyz).fencekeep(SQUARE)
    assert used == expect


@pytest.mark.parametrize("dtype", [np.float32, np.float64, np.int64])
def test_fencekeep_own_test_matches_ray_tracing_method_on_boundaries(monkeypatch, dtype):
    """The whole-array C++ path gives the answer of ray_tracing_method per
    vertex, vertices and edges of the polygon included."""
    monkeypatch.setattr(pm, "point_in_polygon_use_mpltpath", False)
    monkeypatch.setattr(pm, "point_in_polygon_use_shapely", False)
    poly = [(0, 0), (4, 0), (4, 2), (2, 2), (2, 4), (0, 4)]  # an L
    g = np.arange(-1, 5.5, 0.5)
    xx, yy = np.meshgrid(g, g)
    xyz = np.column_stack([xx.ravel(), yy.ravel(), np.zeros(xx.size)]).astype(dtype)
    p = Point()
    p.set_vertexes(xyz)
    p.fencekeep(poly)
    expect = [row for row in xyz.tolist() if pm.ray_tracing_method(row[0], row[1], poly)]
    assert p.vertexes["xyz"].tolist() == expect
    assert p.vertexes["xyz"].dtype == dtype


def test_crop_methods_agree_away_from_the_boundary(monkeypatch):
    rng = np.random.default_rng(5)
    angles = np.sort(rng.uniform(0, 2 * np.pi, 40))
    radii = rng.uniform(2, 10, 40)
    poly = np.column_stack([radii * np.cos(angles), radii * np.sin(angles)])
    xyz = np.column_stack([rng.uniform(-11, 11, (3000, 2)), np.zeros(3000)]).astype(np.float32)
    results = []
    for mpl, shp in [(True, False), (False, True), (False, False)]:
        monkeypatch.setattr(pm, "point_in_polygon_use_mpltpath", mpl)
        monkeypatch.setattr(pm, "point_in_polygon_use_shapely", shp)
        p = Point()
        p.set_vertexes(xyz.copy())
        p.fencekeep(poly)
        results.append(p.vertexes["xyz"])
    assert 0 < len(results[0]) < len(xyz)
    for r in results[1:]:
        np.testing.assert_array_equal(r, results[0])


SHARE = 1 << 17  # the fewest vertices the own crop gives a thread of their own; four threads at most


def inside_by_crossings(x, y, poly):
    """Whether each point is inside the polygon: the edges a ray from it
    toward +X crosses, counted over the arrays (points off every edge and
    vertex height, so no rule for the boundary is needed)."""
    inside = np.zeros(len(x), bool)
    for (x1, y1), (x2, y2) in zip(poly, poly[1:] + poly[:1]):
        if y1 != y2:
            inside ^= ((y1 > y) != (y2 > y)) & (x < x1 + (y - y1) * (x2 - x1) / (y2 - y1))
    return inside


def test_fencekeep_keeps_each_vertex_inside_whichever_thread_tests_it(monkeypatch):
    """Vertex counts below, at and past each count at which the own crop
    splits its vertices among one more thread."""
    monkeypatch.setattr(pm, "point_in_polygon_use_mpltpath", False)
    monkeypatch.setattr(pm, "point_in_polygon_use_shapely", False)
    rng = np.random.default_rng(17)
    angles = np.sort(rng.uniform(0, 2 * np.pi, 12))
    radii = rng.uniform(2, 10, 12)
    poly = [(float(r * np.cos(a)), float(r * np.sin(a))) for r, a in zip(radii, angles)]
    counts = [SHARE - 1, SHARE, 2 * SHARE - 1, 2 * SHARE, 2 * SHARE + 1, 3 * SHARE - 1, 3 * SHARE, 3 * SHARE + 1,
              4 * SHARE - 1, 4 * SHARE, 4 * SHARE + 1, 5 * SHARE + 3]
    xy = rng.uniform(-11, 11, (max(counts), 2))
    for n in counts:
        xyz = np.column_stack([xy[:n], np.arange(n, dtype=np.float64)])
        inside = inside_by_crossings(xyz[:, 0], xyz[:, 1], poly)
        p = Point()
        p.set_vertexes(xyz)
        p.prop["row"] = {"array1d": np.arange(n)}
        p.fencekeep(poly)
        np.testing.assert_array_equal(p.prop["row"]["array1d"], np.flatnonzero(inside), err_msg=str(n))
        np.testing.assert_array_equal(p.vertexes["xyz"], xyz[inside], err_msg=str(n))


def test_fencekeep_without_vertices_reads_no_polygon(monkeypatch):
    monkeypatch.setattr(pm, "point_in_polygon_use_mpltpath", False)
    monkeypatch.setattr(pm, "point_in_polygon_use_shapely", False)
    p = Point()
    p.set_vertexes(np.zeros((0, 3), np.float32))
    p.fencekeep([])
    assert p.vertexes["xyz"].shape == (0, 3)
    with pytest.raises(IndexError):
        make_point().fencekeep([])
    with pytest.raises(ValueError, match="not enough values to unpack"):
        make_point().fencekeep([(0, 0), (1,)])


def test_failed_selection_changes_nothing(method):
    p = make_point()
    p.prop["B"]["array1d"] = np.arange(3)  # does not match the vertices
    before = {k: v["array1d"] for k, v in p.prop.items()}
    xyz, stamps = p.vertexes["xyz"], dict(p.vertexes)
    with pytest.raises(IndexError):
        p.fencekeep(SQUARE)
    assert {k: v["array1d"] for k, v in p.prop.items()} == before
    assert p.vertexes == stamps and p.vertexes["xyz"] is xyz
    assert p.vs2d["viewer"].calls == [] and p.vs3d["viewer"].calls == []


# ------------------------------------------------------------------ subclasses

class Trimmed(Point):
    """A subclass with a per-vertex component of its own and its own 2D update."""

    def keep_vertexes(self, index):
        self.seen = list(index)
        super().keep_vertexes(index)
        self.label = [self.label[i] for i in index]

    def update_vs2d(self, **kw):
        self.vs2d_calls = getattr(self, "vs2d_calls", []) + [sorted(kw)]


@pytest.mark.parametrize("edit, kept", [
    (lambda p: p.fencekeep(SQUARE), INSIDE),
    (lambda p: p.valuetrim("A", 20, 50), [2, 3, 4, 5]),
])
def test_selection_runs_through_the_subclass(edit, kept):
    p = make_point(cls=Trimmed)
    p.label = list("abcdefgh")
    edit(p)
    assert p.seen == kept
    assert p.label == ["abcdefgh"[i] for i in kept]
    assert len(p.vertexes["xyz"]) == len(kept)
    assert p.vs2d_calls == [["pos"]] and p.vs2d["viewer"].calls == []


# ------------------------------------------------------------------ kept positions

def trimmable(kind):
    """A point, line or label of five vertices with every per-vertex component."""
    if kind == "point":
        obj = make_point(XYZ[:5])
    elif kind == "line":
        from plugins.goline.line import Line
        obj = make_point(XYZ[:5], cls=Line)
        obj.set_connect(np.array([1.0, 1, 0, 1, 1]))
        obj.set_segment(obj.make_segment())
    else:
        from plugins.golabel.label import Label
        obj = make_point(XYZ[:5], cls=Label)
        obj.set_labels(list("abcde"))
    return obj


def components(obj):
    v = obj.vertexes
    return ([v["xyz"]] + [r["array1d"] for r in obj.prop.values()] +
            [v.get(k) for k in ("connect", "segment", "label")])


@pytest.mark.parametrize("index, error, message", [
    ([2 ** 70], ValueError, r"index\[0\] = 1180591620717411303424 does not fit"),
    (np.array([1, 2 ** 63], dtype=np.uint64), ValueError, r"index\[1\] = 9223372036854775808 does not fit"),
    (np.array([2 ** 63], dtype=object), ValueError, r"index\[0\] = 9223372036854775808 does not fit"),
    (True, TypeError, "index must be a list or array of vertex positions, not bool"),
    (3, TypeError, "index must be a list or array of vertex positions, not int"),
    ("13", TypeError, "index must be a list or array of vertex positions, not str"),
    ([True, False, True, True, True], TypeError, r"index\[0\] must be an integer, not bool"),
    (np.array([True, False, True, True, True]), TypeError, r"index\[0\] must be an integer, not numpy.bool_"),
    ([0, 1.0], TypeError, r"index\[1\] must be an integer, not float"),
    (np.array([0.0, 2.0]), TypeError, r"index\[0\] must be an integer, not numpy.float64"),
    (np.array([[0, 1]]), ValueError, "index must be a one-dimensional array"),
    ([0, 5], IndexError, r"index\[1\] = 5 is out of range for 5 vertices"),
    (np.array([-6, 0]), IndexError, r"index\[0\] = -6 is out of range for 5 vertices"),
], ids=["huge", "uint64", "object", "bool", "scalar", "text", "bool-list", "mask", "float", "float-array",
        "2d", "past-the-end", "before-the-start"])
@pytest.mark.parametrize("kind", ["point", "line", "label"])
def test_keep_vertexes_takes_positions_only(kind, index, error, message):
    obj = trimmable(kind)
    before = components(obj)
    with pytest.raises(error, match=message):
        obj.keep_vertexes(index)
    assert all(a is b for a, b in zip(components(obj), before))


@pytest.mark.parametrize("index, kept", [
    ([0, -1], [0, 4]), ((2,), [2]), (np.array([1, 3], np.uint8), [1, 3]), ([], []),
    (np.array([-5, np.int64(2)]), [0, 2]),
])
@pytest.mark.parametrize("kind", ["point", "line", "label"])
def test_keep_vertexes_counts_negative_positions_from_the_end(kind, index, kept):
    obj = trimmable(kind)
    xyz, b, labels = obj.vertexes["xyz"], obj.prop["B"]["array1d"], obj.vertexes.get("label")
    obj.keep_vertexes(index)
    assert obj.vertexes["xyz"].tolist() == xyz[kept].tolist()
    assert obj.prop["B"]["array1d"].tolist() == b[kept].tolist()
    if kind == "line":
        assert len(obj.vertexes["connect"]) == len(kept)
        assert all(0 <= i < len(kept) for pair in obj.vertexes["segment"].reshape(-1, 2) for i in pair)
    if kind == "label":
        assert list(obj.vertexes["label"]) == [labels[i] for i in kept]


def test_a_line_keeps_its_last_vertex_without_harm(pyrun):
    # a negative position once reached the line's renumbering unchecked
    proc = pyrun("""
        import numpy as np
        from plugins.goline.line import Line
        line = Line("L")
        line.init_property(["X", "Y", "Z"], np.arange(15.0).reshape(5, 3))
        line.set_axes()
        line.set_vertexes()
        line.set_connect(line.make_connect())
        line.set_segment(line.make_segment())
        line.keep_vertexes([0, -2, -1])
        print(line.vertexes["segment"].tolist(), line.vertexes["connect"].tolist())
    """, check=False, timeout=60)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.split("\n")[0] == "[[1, 2]] [0.0, 1.0, 1.0]"


# ------------------------------------------------------------------ clip

@pytest.mark.parametrize("vmin, vmax, kept", [
    (20, 50, [2, 3, 4, 5]),            # both bounds included
    (None, None, list(range(8))),
    (None, 15, [0, 1]),
    (55, None, [6, 7]),
    (50, 20, []),                      # nothing between
])
def test_valuetrim(vmin, vmax, kept):
    p = make_point()
    old_range = p.xyz_range
    p.valuetrim("A", vmin, vmax)
    assert p.vertexes["xyz"].shape == (len(kept), 3)
    np.testing.assert_array_equal(p.vertexes["xyz"], np.array(XYZ, np.float32)[kept])
    np.testing.assert_array_equal(p.prop["A"]["array1d"], np.array(kept) * 10.0)
    np.testing.assert_array_equal(p.prop["B"]["array1d"], kept)
    assert p.prop["B"]["array1d"].dtype == np.int32
    assert p.xyz_range is old_range
    assert_visuals_show(p)
    assert_marked_to_save(p)


def test_valuetrim_open_bounds_ignore_nan():
    p = make_point()
    p.prop["A"]["array1d"] = np.array([np.nan, 1, 2, np.nan, 4, 5, 6, 7])
    p.valuetrim("A", None, 5)
    np.testing.assert_array_equal(p.prop["B"]["array1d"], [1, 2, 4, 5])
    p.valuetrim("A", 2)
    np.testing.assert_array_equal(p.prop["B"]["array1d"], [2, 4, 5])


def test_valuetrim_failures_leave_the_object():
    p = make_point()
    with pytest.raises(KeyError):
        p.valuetrim("nope", 0, 1)
    empty = make_point(XYZ[:0])
    with pytest.raises(ValueError):
        empty.valuetrim("A")  # no minimum of no values
    assert len(p.vertexes["xyz"]) == 8 and p.vs3d["viewer"].calls == []


# ------------------------------------------------------------------ move

def test_translate_xyz_shifts_in_place_and_refreshes():
    p = make_point()
    p.add_property(envars.COORDINATE_PROPERTY_NAMES[0], array=np.zeros(8))
    xyz = p.vertexes["xyz"]
    p.translate_xyz(x=10, z=-1.5)
    assert p.vertexes["xyz"] is xyz and xyz.dtype == np.float32
    np.testing.assert_array_equal(xyz, np.array(XYZ, np.float32) + [10, 0, -1.5])
    np.testing.assert_array_equal(p.xyz_range, [xyz.min(0), xyz.max(0)])
    x_name = envars.COORDINATE_PROPERTY_NAMES[0]
    np.testing.assert_array_equal(p.prop[x_name]["array1d"], xyz[:, 0])
    assert p.prop[x_name]["clip"] == [9.0, 30.0]   # clip follows the new data
    np.testing.assert_array_equal(p.prop["A"]["array1d"], np.arange(8) * 10.0)
    assert_visuals_show(p)
    assert_marked_to_save(p)


def test_translate_xyz_by_nothing_still_refreshes():
    p = make_point()
    p.xyz_range = None
    p.translate_xyz()
    np.testing.assert_array_equal(p.vertexes["xyz"], XYZ)
    assert p.xyz_range is not None
    assert len(p.vs2d["viewer"].calls) == 1 and len(p.vs3d["viewer"].calls) == 1


def test_flip_depth_twice_restores_z_and_skips_the_2d_visuals():
    p = make_point()
    xyz = p.vertexes["xyz"]
    p.flip_depth()
    assert p.vertexes["xyz"] is xyz
    np.testing.assert_array_equal(xyz[:, 2], -np.array(XYZ, np.float32)[:, 2])
    np.testing.assert_array_equal(p.xyz_range[:, 2], [0, 7])
    assert_marked_to_save(p)
    p.flip_depth()
    np.testing.assert_array_equal(xyz, XYZ)
    assert p.vs2d["viewer"].calls == []
    assert [kw["pos"] is xyz for kw in p.vs3d["viewer"].calls] == [True, True]


@pytest.mark.parametrize("z, expect, warned", [
    ([5, 3], [-5, -3], False),
    ([5, -3], [-5, 3], True),
    ([-5, 0], [-5, 0], False),
])
def test_flip_vertexes_negative(caplog, z, expect, warned):
    arr = np.column_stack([np.ones(2), np.ones(2), z]).astype(np.float64)
    assert Point.flip_vertexes_negative(arr) is None
    np.testing.assert_array_equal(arr[:, 2], expect)
    warnings = [r.getMessage() for r in caplog.records if r.levelname == "WARNING"]
    assert warnings == (["Z has both positive and negative values."] if warned else [])


# ------------------------------------------------------------------ ray casting

SQUARE_CASES = [
    ((0.5, 0.5), True), ((1, 0.5), True), ((0.5, 1), True), ((1, 1), True),
    ((0, 0.5), False), ((0.5, 0), False), ((0, 0), False), ((1, 0), False),
    ((0, 1), False), ((1.5, 0.5), False), ((-0.5, 0.5), False),
]
UNIT = [(0, 0), (1, 0), (1, 1), (0, 1)]


@pytest.mark.parametrize("poly", [UNIT, UNIT[::-1], UNIT + [(0, 0)], np.array(UNIT, float)],
                         ids=["ring", "reversed", "closed", "array"])
def test_ray_tracing_boundaries_of_the_square(poly):
    got = [pm.ray_tracing_method(x, y, poly) for (x, y), _ in SQUARE_CASES]
    assert got == [inside for _, inside in SQUARE_CASES]
    assert all(type(v) is bool for v in got)


def test_ray_tracing_triangle_and_degenerate_polygons():
    tri = [(0, 0), (2, 0), (1, 2)]
    assert [pm.ray_tracing_method(x, y, tri) for x, y in [(1, 2), (1, 1), (0.5, 1), (1.5, 1)]] \
        == [False, True, False, True]
    assert pm.ray_tracing_method(x=3, y=4, poly=[(3, 4)]) is False
    assert pm.ray_tracing_method(np.float32(0.5), np.float64(0.5), UNIT) is True
    with pytest.raises(IndexError):
        pm.ray_tracing_method(0, 0, [])
    with pytest.raises(ValueError, match="too many values to unpack"):
        pm.ray_tracing_method(0, 0, [(0, 0, 0)])


# ------------------------------------------------------------------ line numbers

def test_calc_line_numbers_converts_anew_through_the_host(monkeypatch):
    calls = []
    monkeypatch.setattr(pm, "xy2ln", lambda xyz, survey: calls.append((xyz, survey)) or
                        np.ones((len(xyz), 2), int) * len(calls))
    p = make_point()
    p.set_survey("S")
    first = p.calc_line_numbers()
    second = p.calc_line_numbers()
    assert [(xyz is p.vertexes["xyz"], s) for xyz, s in calls] == [(True, "S"), (True, "S")]
    assert first.shape == (8, 2) and first[0, 0] == 1 and second[0, 0] == 2
