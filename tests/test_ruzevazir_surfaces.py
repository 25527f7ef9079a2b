"""The job manager's property and mask jobs from grid surfaces and their per-inline kernels."""
import contextlib
import json
import logging
import os
import pickle
import signal
import subprocess
import time

import numpy as np
import pytest

from conftest import skip_unless_executable
from gogsurf.surface import make_gsurface
from plugins.gocube import ruzevazir
from plugins.gocube.cube import Cube
from proctools import address_space_cap, child_env, cmdline, descendants, soft_limit, started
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


@pytest.fixture
def on_cores():
    """pin(n) runs this thread on n of the cores it may use (the test skips where
    it has fewer), until the test ends: the pools size themselves by it."""
    was = os.sched_getaffinity(0)

    def pin(n):
        if len(was) < n:
            pytest.skip("the test needs {} cores, the process may run on {}".format(n, len(was)))
        os.sched_setaffinity(0, sorted(was)[:n])

    yield pin
    os.sched_setaffinity(0, was)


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
    kernels = set()  # what delayed was given

    def __init__(self, **kwargs):
        self.kwargs = kwargs

    def __call__(self, tasks):
        tasks = list(tasks)
        Pool.calls.append((self.kwargs, [args[0] for _, args, _ in tasks]))
        Pool.kernels.update(f for f, _, _ in tasks)
        return [f(*args, **kw) for f, args, kw in tasks]


# batches of nthread inlines, each run by a pool of at most one process per core
# the process may run on (3 here)
@pytest.mark.parametrize("nil,nthread,batches,values,pool", [
    (10, 2, [[0, 1], [2, 3], [4, 5], [6, 7], [8, 9]], [2, 4, 6, 8, 10], 2),
    (10, 4, [[0, 1, 2, 3], [4, 5, 6, 7], [8, 9]], [4, 8, 10], 3),
    (3, 5, [[0, 1, 2]], [3], 3),
    (4, 100000, [[0, 1, 2, 3]], [4], 3),
])
def test_pool_runs_in_batches_and_reports_each(job, monkeypatch, on_cores, nil, nthread, batches, values, pool):
    rz, tree, log = job
    Pool.calls = []
    monkeypatch.setattr(ruzevazir, "Parallel", Pool)
    on_cores(3)
    cube = cube_on(tree, nil, 2, [0.0, 5.0, 10.0])
    put(tree, make_gsurface("s", np.full((nil, 2), 5.0), amp=np.arange(nil)[:, None] * [1.0, 2.0]))
    Pool.kernels = set()
    rz.horizonattr_worker("cube", "s", "amp", nthread)
    assert Pool.calls == [({"n_jobs": pool}, b) for b in batches]
    assert Pool.kernels == {ruzevazir.cube_prop_line}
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


@pytest.mark.parametrize("cores,nthread,pool", [(4, 3, 3), (4, 100000, 4), (1, 8, 1)])
def test_mask_pool_is_one_call_over_all_inlines(job, monkeypatch, on_cores, cores, nthread, pool):
    rz, tree, log = job
    Pool.calls = []
    monkeypatch.setattr(ruzevazir, "Parallel", Pool)
    on_cores(cores)
    cube = cube_on(tree, 5, 1, [0.0, 10.0])
    put(tree, make_gsurface("g", np.full((5, 1), 5.0)))
    rz.horizonveil_worker(cube_name="cube", gsurf_name="g", prop_name="m", nthread=nthread)
    assert Pool.calls == [({"n_jobs": pool}, [0, 1, 2, 3, 4])]
    assert samples(cube, "m").tolist() == [[[0.0, 1.0]]] * 5


# ------------------------------------------------------------------ real pools, in a child

# A tree with a cube of 5 inlines and two surfaces between its samples.
CHILD = """
import json, os, sys, threading, time
import numpy as np
from qtpy import QtWidgets
app = QtWidgets.QApplication([])
from gogsurf.surface import make_gsurface
from plugins.gocube import ruzevazir
from plugins.gocube.cube import Cube
from tavra.widgets.datatree import DataTree
tree = DataTree()
cube = Cube("cube")
cube.dict_vidx = {"IL_FRST": 1, "IL_LAST": 5, "IL_NCRT": 1, "IL_AMNT": 5, "XL_FRST": 1, "XL_LAST": 3,
                  "XL_NCRT": 1, "XL_AMNT": 3, "DP_FRST": 0.0, "DP_LAST": 100.0, "DP_NCRT": 20.0, "DP_AMNT": 6}
tree.add_object(cube)
il = np.arange(5.0)[:, None] * np.ones(3)
tree.add_object(make_gsurface("top", 20.0 + il, amp=il))
tree.add_object(make_gsurface("base", 70.0 + il, amp=10.0 - il))
rz = ruzevazir.Ruzevazir(tree)
"""

# The pool workers (loky's worker processes) of this process alive now.
WORKERS = """
def workers():
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/stat" % pid) as f:
                ppid = int(f.read().rpartition(")")[2].split()[1])
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                if ppid == os.getpid() and b"popen_loky" in f.read():
                    found.append(int(pid))
        except (OSError, ValueError, IndexError):
            pass
    return sorted(found)
"""

# The job may run on 2 cores. A pool larger than that is refused before it
# starts (a typed count of 100000 would otherwise fill the machine), and the
# worker processes alive are counted while the jobs run.
BOUNDED = CHILD + WORKERS + """
import joblib
os.sched_setaffinity(0, sorted(os.sched_getaffinity(0))[:2])
given, most = [], [0]
def Parallel(n_jobs):
    given.append(n_jobs)
    if n_jobs > 2:
        raise SystemExit("a pool of %d processes was started" % n_jobs)
    return joblib.Parallel(n_jobs=n_jobs)
ruzevazir.Parallel = Parallel
lines = []
ruzevazir.logger = type("Log", (), {"info": staticmethod(lines.append)})
running = True
def count():
    while running:
        most[0] = max(most[0], len(workers()))
        time.sleep(0.005)
threading.Thread(target=count, daemon=True).start()
got = {}
for nthread in (1, 100000):
    rz.horizonattr_worker("cube", "base,top", "amp", nthread)
    rz.horizonveil_worker("cube", "top", "below", nthread)
    got[nthread] = [cube.prop["amp"]["array3d"], cube.prop["below"]["array3d"]]
running = False
same = [np.array_equal(a.astype("f4"), b) and b.dtype == np.float32 for a, b in zip(got[1], got[100000])]
print(json.dumps({"given": given, "most": most[0], "same": same,
                  "threads": [line for line in lines if "threads" in line]}))
"""


def test_a_typed_thread_count_runs_at_most_one_process_per_core(pyrun):
    if len(os.sched_getaffinity(0)) < 2:
        pytest.skip("the job runs on 2 cores, this process may run on 1")
    proc = pyrun(BOUNDED, env={"QT_QPA_PLATFORM": "offscreen"})
    # the workers write to the same output: what they print as they start may come last
    out = json.loads(next(line for line in reversed(proc.stdout.splitlines()) if line.startswith("{")))
    assert out["given"] == [2, 2]  # one batch of all 5 inlines, and the mask's one call
    assert 1 <= out["most"] <= 2
    assert out["same"] == [True, True]
    # the log keeps the count as typed
    assert out["threads"] == ["Number of threads to run = {}".format(n) for n in (1, 1, 100000, 100000)]


# The mask job on a cube of 3 inlines, then a wait to be killed. With "during"
# each worker holds its inline until the job is killed: the surface's grid goes
# to the workers as an array whose unpickling, in the worker, says which process
# it is and then waits, as a long task would. With "after" the job finishes and
# the pool keeps its workers for the next call. With "starting" the pool's
# workers start slowly: their python (SLOW_PYTHON) waits before it runs until
# the job has been killed. With "growing" a pool of 2 runs first, and only the
# workers that the larger second call adds start slowly. The job runs on 4
# cores, so a typed count of 100000 starts 4 workers. The job and its workers
# (they inherit the limits) get 1 GiB of address space each, and write no core
# file.
KILLED = address_space_cap("1 << 30") + soft_limit("CORE", 0) + CHILD + """
folder, nthread, when = sys.argv[1], int(sys.argv[2]), sys.argv[3]
os.sched_setaffinity(0, sorted(os.sched_getaffinity(0))[:4])
# joblib gives a pool's workers thread limits by the cores this process may use
# and the pool's size, unless this process's environment sets them: set, they
# are alike for every size, so that a larger call adds workers to the pool
# instead of starting a new pool
import joblib.parallel
for name in joblib.parallel.LokyBackend.MAX_NUM_THREADS_VARS:
    os.environ.setdefault(name, "1")
three = Cube("three")
three.dict_vidx = dict(cube.dict_vidx, IL_LAST=3, IL_AMNT=3)
tree.add_object(three)
tree.add_object(make_gsurface("top3", np.full((3, 3), 30.0)))
class Slow(np.ndarray):
    def __setstate__(self, state):
        open(os.path.join(folder, "held", str(os.getpid())), "w").close()
        time.sleep(300)
        super().__setstate__(state)
if when == "during":
    top = tree.object_data["top3"]
    top.gridz["array"] = np.asarray(top.gridz["array"]).view(Slow)
if when == "growing":
    rz.horizonveil_worker("three", "top3", "below", 2)
if when in ("starting", "growing"):
    sys.executable = os.path.join(folder, "python3")
rz.horizonveil_worker("three", "top3", "below", nthread)
open(os.path.join(folder, "done"), "w").close()
time.sleep(300)
"""

# Python for the job's new processes, in which a pool's worker starts only once
# the file "go" is beside this one (after 5 minutes at most).
SLOW_PYTHON = """#!/bin/bash
here="$(dirname "$0")"
if [[ "$*" == *popen_loky* ]]; then
  : > "$here/held/$$"
  for _ in $(seq 3000); do [ -e "$here/go" ] && break; sleep 0.1; done
fi
exec /usr/bin/python3 "$@"
"""


def alive(proc):
    """proc is (pid, start time): still that process, and not a zombie."""
    return started(proc[0]) == proc[1]


def wait_for(condition, seconds):
    """Whether condition() held at some time within the seconds: once seen, it
    is not asked again (a state seen may pass)."""
    end = time.monotonic() + seconds
    while not condition():
        if time.monotonic() >= end:
            return False
        time.sleep(0.05)
    return True


@contextlib.contextmanager
def started_job(tmp_path, args, env=()):
    """Starts python3 -c *args offscreen, its errors in tmp_path/stderr. Yields the
    job and below(), which gives the processes below the job now ({(pid, start
    time): parent pid}). On the way out the job and every process that below()
    ever listed are ended by their pid."""
    with open(tmp_path / "stderr", "wb") as err:
        job = subprocess.Popen(["/usr/bin/python3", "-c", *args], stdout=subprocess.DEVNULL, stderr=err,
                               env=child_env(dict(os.environ, QT_QPA_PLATFORM="offscreen", **dict(env))))
    seen = set()

    def below():
        found = descendants(job.pid)
        seen.update(found)
        return found

    try:
        yield job, below
    finally:
        if job.poll() is None:
            below()
            job.kill()
        job.wait()
        for p in seen:
            if alive(p):
                os.kill(p[0], signal.SIGKILL)


# Killed while two workers hold an inline each; while three of four do and one
# never got one; once the job is done and the pool keeps its four idle workers;
# while the pool's first workers, or those that a larger second call adds, are
# still starting. Every worker, and joblib's resource tracker, goes with the job,
# also while the job is not yet reaped: a parent that reads the job's output to
# its end before it waits for it reaps it only once every process that holds
# that output has ended, the pool's included.
@pytest.mark.parametrize("nthread,when,nworker,nheld,sig", [
    (2, "during", 2, 2, signal.SIGKILL),
    (100000, "during", 4, 3, signal.SIGKILL),
    (100000, "after", 4, 0, signal.SIGKILL),
    (3, "starting", 3, 3, signal.SIGABRT),
    (100000, "growing", 4, 2, signal.SIGKILL),
], ids=["all-busy", "one-never-busy", "idle-after-the-job", "while-they-start", "while-more-start"])
def test_a_killed_job_leaves_no_process_behind(tmp_path, nthread, when, nworker, nheld, sig):
    skip_unless_executable(tmp_path)  # the job's python3
    cores = len(os.sched_getaffinity(0))
    if cores < nworker:  # the job runs on 4 of them at most, a worker on each
        pytest.skip("the job's pool of {} workers needs as many cores, this process may run on {}".format(
            nworker, cores))
    held = tmp_path / "held"
    held.mkdir()
    (tmp_path / "python3").write_text(SLOW_PYTHON)
    (tmp_path / "python3").chmod(0o755)
    with started_job(tmp_path, [KILLED, str(tmp_path), str(nthread), when]) as (job, below):
        def workers(procs):
            # the pool's workers are the job's children: a slow one's launcher
            # forks as it waits, and each fork carries its command line until
            # it execs
            return [p for p, parent in procs.items() if parent == job.pid and "popen_loky" in cmdline(p[0])]

        last = {}

        def ready():
            last.update(workers=len(workers(below())), held=len(os.listdir(held)))
            if when == "after":
                return (tmp_path / "done").exists()
            return last == dict(workers=nworker, held=nheld)

        assert wait_for(lambda: ready() or job.poll() is not None, 120), "last seen: {}".format(last)
        assert job.poll() is None, (tmp_path / "stderr").read_text()
        time.sleep(3)
        procs = below()
        assert len(workers(procs)) == nworker
        assert any("resource_tracker" in cmdline(p[0]) for p in procs)
        job.send_signal(sig)
        assert wait_for(lambda: started(job.pid) is None, 120)  # gone, not yet reaped
        (tmp_path / "go").touch()
        # the held workers now start their python on the job's 2 cores, find the
        # job gone and end: on a busy machine that can take more than 20 s. The
        # bound only ends a stuck run; a worker or tracker left behind would stay
        # for the 300 s of its sleep or of the pool's idle timeout
        assert wait_for(lambda: not any(alive(p) for p in procs), 120), [cmdline(p[0]) for p in procs if alive(p)]
        job.wait()


# The pools of both jobs and of a JavaSeis write one after another, on 2 cores:
# each finds the workers of the one before (what the workers are started with
# is the same for every pool of the process, so joblib keeps its executor).
SHARED = address_space_cap("1 << 30") + CHILD + WORKERS + """
from plugins.gocube.extfmt import javaseis
os.sched_setaffinity(0, sorted(os.sched_getaffinity(0))[:2])
javaseis.NCORE = 2
seen = []
rz.horizonveil_worker("cube", "top", "below", 2)
seen.append(workers())
rz.horizonattr_worker("cube", "base,top", "amp", 2)
seen.append(workers())
javaseis.write_javaseis(cube, os.path.join(sys.argv[1], "out.js"), "below")
seen.append(workers())
rz.horizonveil_worker("cube", "top", "below", 2)
seen.append(workers())
with open(os.path.join(sys.argv[1], "seen.json"), "w") as f:
    json.dump(seen, f)
"""


def test_pools_of_every_module_keep_the_same_workers(tmp_path):
    if len(os.sched_getaffinity(0)) < 2:
        pytest.skip("the jobs run on 2 cores, this process may run on 1")
    with started_job(tmp_path, [SHARED, str(tmp_path)], {"data_io/javaseis": "True"}) as (job, below):
        assert wait_for(lambda: not below() and job.poll() is not None, 120)
    assert job.returncode == 0, (tmp_path / "stderr").read_text()
    first, *rest = json.loads((tmp_path / "seen.json").read_text())
    assert len(first) == 2 and rest == [first] * 3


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


# A count of crosslines or samples below 1 would make an empty inline, or an
# unnamed error: it is refused by name, also as a NumPy integer or a 0-d array.
@pytest.mark.parametrize("name,value", [("NXL", 0), ("NDP", 0), ("NXL", -1), ("NDP", np.int64(-1)),
                                        ("NXL", np.array(0))],
                         ids=["NXL-0", "NDP-0", "NXL--1", "NDP-int64--1", "NXL-0d-array"])
@pytest.mark.parametrize("kernel", ["cube_prop_line", "mask_line"])
def test_kernels_refuse_counts_below_one_by_name(kernel, name, value):
    d, v = stack(2, 3, [-SHIFT, 10.0, SHIFT], [1.0, 2.0, 3.0])
    args = dict(i=0, NXL=3, NDP=2, DP=np.array([0.0, 20.0]))
    args.update(dict(depth_arrays=d, prop_arrays=v) if kernel == "cube_prop_line" else dict(depth_array=d[1]))
    args[name] = value
    with pytest.raises(ValueError, match=r"^{} = {} is below 1$".format(name, int(value))):
        getattr(ruzevazir, kernel)(**args)


def test_kernel_reads_grids_of_any_layout_and_type():
    d, v = stack(3, 4, [-SHIFT, 10.0, 20.0, SHIFT], [1.0, 1.0, 3.0, 3.0])
    d = [np.asfortranarray(g) for g in d[:2]] + [g.astype(np.float32) for g in d[2:]]
    v = [g.tolist() for g in v]
    got = ruzevazir.cube_prop_line(-1, 4, 3, [5.0, 15.0, 25.0], d, v)
    assert got.tolist() == [[1.0, 2.0, 3.0]] * 4
