"""The job manager's property and mask jobs from grid surfaces and their per-inline kernels."""
import logging
import pickle

import numpy as np
import pytest

from gogsurf.surface import make_gsurface
from plugins.gocube import ruzevazir
from plugins.gocube.cube import Cube
from tavra.widgets.datatree import DataTree

SHIFT = 4000000.0


def grid(nil, nxl, dp):
    """dict_vidx of nil x nxl traces with the sample depths dp (evenly spaced)."""
    return {"IL_FRST": 1, "IL_LAST": nil, "IL_NCRT": 1, "IL_AMNT": nil,
            "XL_FRST": 1, "XL_LAST": nxl, "XL_NCRT": 1, "XL_AMNT": nxl,
            "DP_FRST": float(dp[0]), "DP_LAST": float(dp[-1]),
            "DP_NCRT": float(dp[1] - dp[0]) if len(dp) > 1 else 1.0, "DP_AMNT": len(dp)}


class Bar:
    def __init__(self, log):
        self.log = log

    def setRange(self, *args):
        self.log.append(("setRange",) + args)

    def setValue(self, *args):
        self.log.append(("setValue",) + args)


@pytest.fixture
def job(qtbot):
    """(Ruzevazir, tree, log): the tree's progress bar and registrations write into log."""
    tree = DataTree()
    qtbot.addWidget(tree)
    log = []
    tree.main.progress_bar = Bar(log)
    tree.add_object_property = lambda cube, name: log.append(("registered", cube.name, name))
    return ruzevazir.Ruzevazir(tree), tree, log


def put(tree, *objects):
    for dob in objects:
        tree.add_object(dob)
    return objects[0]


def cube_on(tree, nil, nxl, dp, name="cube"):
    cube = Cube(name)
    cube.dict_vidx = grid(nil, nxl, dp)
    return put(tree, cube)


def samples(cube, name):
    return cube.prop[name]["array3d"]


# ------------------------------------------------------------------ property from surfaces

@pytest.mark.parametrize("nthread", [1, 2])
def test_a_step_past_three_surfaces_takes_the_deepest_value(job, nthread):
    rz, tree, log = job
    cube = cube_on(tree, 2, 3, [0.0, 50.0, 100.0, 150.0])
    put(tree, *[make_gsurface(n, np.full((2, 3), d), amp=v)
                for n, d, v in (("a", 100.0, 1.0), ("b", 105.0, 2.0), ("c", 110.0, 3.0))])
    rz.horizonattr_worker("cube", "a,b,c", "amp", nthread)
    # one layer per sample would have extrapolated the first layer to 11 at 150
    assert np.array_equal(samples(cube, "amp"), np.broadcast_to([1.0, 1.0, 1.0, 3.0], (2, 3, 4)))


def random_stack(rng, nil, nxl, m):
    """m surfaces, the same order at every node, every layer thicker than 1."""
    base = 70.0 + np.cumsum(rng.uniform(3.0, 30.0, m))
    depth = base[:, None, None] + rng.uniform(-0.9, 0.9, (m, nil, nxl))
    values = rng.uniform(-50.0, 50.0, (m, nil, nxl))
    return depth, values


@pytest.mark.parametrize("seed", range(4))
def test_random_monotonic_stacks_match_interp_per_trace(job, seed):
    rz, tree, log = job
    rng = np.random.default_rng(seed)
    nil, nxl, m = 3, 4, 3 + seed
    depth, values = random_stack(rng, nil, nxl, m)
    # traces start below some surfaces, and sample steps pass several layers
    dp = np.linspace(90.0, 420.0, 30)
    cube = cube_on(tree, nil, nxl, dp)
    names = ["s%d" % k for k in range(m)]
    put(tree, *[make_gsurface(n, -depth[k], amp=values[k]) for k, n in enumerate(names)])
    rz.horizonattr_worker("cube", ",".join(reversed(names)), "amp", 1)
    got = samples(cube, "amp")
    assert got.dtype == np.float64 and got.shape == (nil, nxl, 30)
    for i in range(nil):
        for j in range(nxl):
            want = np.interp(dp, depth[:, i, j], values[:, i, j])
            np.testing.assert_allclose(got[i, j], want, rtol=0, atol=1e-6)
    rz.horizonattr_worker("cube", ",".join(names), "amp", 2)
    pooled = samples(cube, "amp")
    assert pooled.dtype == np.float32 and np.array_equal(pooled, got.astype(np.float32))


def test_layers_one_or_less_thick_and_crossed_surfaces(job):
    rz, tree, log = job
    cube = cube_on(tree, 1, 2, [0.0, 100.5, 201.0])
    # node 0: a layer exactly 1 thick; node 1: the middle surface lies above the top one
    put(tree, make_gsurface("top", [[100.0, 100.0]], amp=1.0),
        make_gsurface("mid", [[101.0, 99.0]], amp=5.0),
        make_gsurface("base", [[300.0, 300.0]], amp=9.0))
    rz.horizonattr_worker("cube", "top, mid , base", "amp", 1)
    got = samples(cube, "amp")
    assert got[0, 0].tolist() == [1.0, 1.0, 5.0 + 4.0 * (100.0 / 199.0)]
    # below both crossed surfaces: the layer under them, not the crossed one
    assert got[0, 1].tolist() == [1.0, 5.0 + 4.0 * (1.5 / 201.0), 5.0 + 4.0 * (102.0 / 201.0)]


def test_a_sample_on_a_surface_belongs_to_the_layer_above(job):
    rz, tree, log = job
    cube = cube_on(tree, 1, 1, [50.0, 100.0, 150.0, 200.0, 250.0])
    put(tree, make_gsurface("a", [[100.0]], amp=1.0), make_gsurface("b", [[200.0]], amp=3.0))
    rz.horizonattr_worker("cube", "b,a", "amp", 1)
    assert samples(cube, "amp")[0, 0].tolist() == [1.0, 1.0, 2.0, 3.0, 3.0]


def test_logs_sorting_and_registration(job, caplog):
    rz, tree, log = job
    cube = cube_on(tree, 2, 2, [0.0, 10.0])
    put(tree, make_gsurface("deep", np.full((2, 2), -50.0), amp=3.0, vel=30.0),
        make_gsurface("flat1", np.full((2, 2), 20.0), amp=1.0, vel=10.0),
        make_gsurface("flat2", [[20.0, 0.0], [0.0, 0.0]], amp=2.0, vel=20.0))
    with caplog.at_level(logging.INFO, logger="tavra"):
        rz.horizonattr_worker("cube", " deep,flat2 ,flat1", "vel , amp", 1)
    assert [r.getMessage() for r in caplog.records] == [
        "Number of ILs = 2", "Number of threads to run = 1",
        "Working on property: vel",
        "Input gsurf names: deep, flat2, flat1", "Sorted gsurf names: flat2, flat1, deep",
        "Done IL = 0", "Done IL = 1",
        "Working on property: amp",
        "Input gsurf names: deep, flat2, flat1", "Sorted gsurf names: flat2, flat1, deep",
        "Done IL = 0", "Done IL = 1"]
    assert list(cube.prop) == ["vel", "amp"]
    assert [e for e in log if e[0] == "registered"] == [("registered", "cube", "vel"),
                                                        ("registered", "cube", "amp")]


def test_a_failure_on_the_second_property_keeps_the_first(job):
    rz, tree, log = job
    cube = cube_on(tree, 1, 1, [0.0])
    put(tree, make_gsurface("s", [[10.0]], amp=1.0))
    with pytest.raises(KeyError):
        rz.horizonattr_worker("cube", "s", "amp,missing", 1)
    assert list(cube.prop) == ["amp"] and log[-1] == ("registered", "cube", "amp")


@pytest.mark.parametrize("nthread", [1, 2])
def test_below_the_tail_is_refused_and_adds_nothing(job, nthread):
    rz, tree, log = job
    cube = cube_on(tree, 2, 1, [0.0, 100.0 + SHIFT + 1.0])
    put(tree, make_gsurface("s", [[100.0], [50.0]], amp=1.0))
    with pytest.raises(IndexError, match="^Bottom layer depth is too small.$"):
        rz.horizonattr_worker("cube", "s", "amp", nthread)
    assert cube.prop == {} and not [e for e in log if e[0] == "registered"]


@pytest.mark.parametrize("nthread", [0, -2])
@pytest.mark.parametrize("worker,surfaces", [("horizonattr_worker", "s"), ("horizonveil_worker", "s")])
def test_thread_counts_below_one_are_refused(job, worker, surfaces, nthread):
    rz, tree, log = job
    cube = cube_on(tree, 2, 2, [0.0, 1.0])
    put(tree, make_gsurface("s", np.zeros((2, 2)), amp=1.0))
    with pytest.raises(ValueError, match=r"^Invalid number of threads\.$"):
        getattr(rz, worker)("cube", surfaces, "amp", nthread)
    assert cube.prop == {} and log == []


class Pool:
    """Stands for joblib's Parallel: records n_jobs and the tasks of each call."""

    calls = []

    def __init__(self, **kwargs):
        self.kwargs = kwargs

    def __call__(self, tasks):
        tasks = list(tasks)
        Pool.calls.append((self.kwargs, [args[0] for _, args, _ in tasks]))
        return [f(*args, **kw) for f, args, kw in tasks]


@pytest.mark.parametrize("nil,nthread,batches,values", [
    (10, 4, [[0, 1, 2, 3], [4, 5, 6, 7], [8, 9]], [4, 8, 10]),
    (3, 5, [[0, 1, 2]], [3]),
])
def test_pool_runs_in_batches_and_reports_each(job, monkeypatch, nil, nthread, batches, values):
    rz, tree, log = job
    Pool.calls = []
    monkeypatch.setattr(ruzevazir, "Parallel", Pool)
    cube = cube_on(tree, nil, 2, [0.0, 5.0, 10.0])
    put(tree, make_gsurface("s", np.full((nil, 2), 5.0), amp=np.arange(nil)[:, None] * [1.0, 2.0]))
    rz.horizonattr_worker("cube", "s", "amp", nthread)
    assert Pool.calls == [({"n_jobs": nthread}, b) for b in batches]
    assert log == [("setRange", 0, nil)] + [("setValue", v) for v in values] + \
        [("registered", "cube", "amp")]
    got = samples(cube, "amp")
    assert got.dtype == np.float32 and got.shape == (nil, 2, 3)
    assert np.array_equal(got[:, 1, 0], 2.0 * np.arange(nil))


def test_plain_loop_reports_before_each_inline(job, monkeypatch):
    rz, tree, log = job
    cube = cube_on(tree, 3, 2, [0.0, 5.0])
    put(tree, make_gsurface("s", np.full((3, 2), 1.0), amp=7.0))
    own = ruzevazir.cube_prop_line

    def kernel(i, *args):
        log.append(("kernel", i))
        return own(i, *args)
    monkeypatch.setattr(ruzevazir, "cube_prop_line", kernel)
    rz.horizonattr_worker("cube", "s", "amp", 1)
    assert log == [("setRange", 0, 3), ("setValue", 1), ("kernel", 0), ("setValue", 2),
                   ("kernel", 1), ("setValue", 3), ("kernel", 2), ("registered", "cube", "amp")]
    assert samples(cube, "amp").dtype == np.float64 and (samples(cube, "amp") == 7.0).all()


# ------------------------------------------------------------------ mask

@pytest.mark.parametrize("nthread", [1, 2, 8])
@pytest.mark.parametrize("sign", [1.0, -1.0])
def test_mask_below_the_surface(job, nthread, sign):
    rz, tree, log = job
    cube = cube_on(tree, 3, 2, [0.0, 25.0, 50.0, 75.0, 100.0])
    depth = np.array([[60.0, 100.0], [10.0, 100.0], [500.0, 0.0]]) * sign
    put(tree, make_gsurface("g", depth))
    rz.horizonveil_worker("cube", "g", "below", nthread)
    got = samples(cube, "below")
    assert got.dtype == (np.float64 if nthread == 1 else np.float32)
    assert got.tolist() == [[[0, 0, 0, 1, 1], [0, 0, 0, 0, 0]],
                            [[0, 1, 1, 1, 1], [0, 0, 0, 0, 0]],
                            [[0, 0, 0, 0, 0], [0, 1, 1, 1, 1]]]
    assert log == [("registered", "cube", "below")]      # no progress


def test_mask_pool_is_one_call_over_all_inlines(job, monkeypatch):
    rz, tree, log = job
    Pool.calls = []
    monkeypatch.setattr(ruzevazir, "Parallel", Pool)
    cube = cube_on(tree, 5, 1, [0.0, 10.0])
    put(tree, make_gsurface("g", np.full((5, 1), 5.0)))
    rz.horizonveil_worker(cube_name="cube", gsurf_name="g", prop_name="m", nthread=3)
    assert Pool.calls == [({"n_jobs": 3}, [0, 1, 2, 3, 4])]
    assert samples(cube, "m").tolist() == [[[0.0, 1.0]]] * 5


# ------------------------------------------------------------------ kernels

def stack(nil, nxl, levels, values):
    d = [np.full((nil, nxl), z) for z in levels]
    v = [np.full((nil, nxl), x) for x in values]
    return d, v


def test_kernels_pickle_by_reference_and_take_keywords(caplog):
    for kernel in (ruzevazir.cube_prop_line, ruzevazir.mask_line):
        assert pickle.loads(pickle.dumps(kernel)) is kernel
    d, v = stack(2, 3, [-SHIFT, 10.0, SHIFT], [1.0, 1.0, 1.0])
    dp = np.array([0.0, 20.0])
    with caplog.at_level(logging.INFO, logger="tavra"):
        a = ruzevazir.cube_prop_line(prop_arrays=v, depth_arrays=d, DP=dp, NDP=2, NXL=3, i=1)
        b = ruzevazir.mask_line(1, 3, 2, dp, np.full((2, 3), 10.0))
    assert a.dtype == np.float64 and a.shape == (3, 2) and (a == 1.0).all()
    assert b.tolist() == [[0.0, 1.0]] * 3
    assert [r.getMessage() for r in caplog.records] == ["Done IL = 1", "Done IL = 1"]


@pytest.mark.parametrize("call,error", [
    (lambda d, v, dp: ruzevazir.cube_prop_line(0, 3, 2, dp, d), TypeError),
    (lambda d, v, dp: ruzevazir.mask_line(0, 3, 2, dp, d[0], d[0]), TypeError),
    (lambda d, v, dp: ruzevazir.cube_prop_line(2, 3, 2, dp, d, v), IndexError),   # inline 2 of 2
    (lambda d, v, dp: ruzevazir.cube_prop_line(0, 4, 2, dp, d, v), IndexError),   # crossline 3 of 3
    (lambda d, v, dp: ruzevazir.cube_prop_line(0, 3, 3, dp, d, v), IndexError),   # sample 2 of 2
    (lambda d, v, dp: ruzevazir.cube_prop_line(0, 3, 2, dp, d, v[:2]), IndexError),
    (lambda d, v, dp: ruzevazir.mask_line(0, 3, 2, dp, d[0][0]), IndexError),      # not a grid
    (lambda d, v, dp: ruzevazir.mask_line(0, 2.0, 2, dp, d[0]), TypeError),
])
def test_kernels_refuse_what_they_cannot_read(call, error):
    d, v = stack(2, 3, [-SHIFT, 10.0, SHIFT], [1.0, 2.0, 3.0])
    with pytest.raises(error):
        call(d, v, np.array([0.0, 20.0]))


def test_kernel_reads_grids_of_any_layout_and_type():
    d, v = stack(3, 4, [-SHIFT, 10.0, 20.0, SHIFT], [1.0, 1.0, 3.0, 3.0])
    d = [np.asfortranarray(g) for g in d[:2]] + [g.astype(np.float32) for g in d[2:]]
    v = [g.tolist() for g in v]
    got = ruzevazir.cube_prop_line(-1, 4, 3, [5.0, 15.0, 25.0], d, v)
    assert got.tolist() == [[1.0, 2.0, 3.0]] * 4
