"""The process pools: sized to the cores the process may run on (its CPU
affinity and its cgroups' CPU quota), and a pooled job that fails only for its
own reasons while another runs beside it."""
import json
import os
import shutil
import subprocess
import time

import pytest

from proctools import address_space_cap, child_env, ending_its_group
from tavra.utils import envars

# The host's NCORE, which sizes the JavaSeis pools, and the pool that the kit
# gives a count of 8 typed on a page.
PROBE = """
import json
if procs:
    with open(procs, "w") as f:   # into the cgroup made for this process
        f.write(str(__import__("os").getpid()))
import joblib
import _kittest as kt
from tavra.utils.envars import NCORE
from plugins.gocube.extfmt import javaseis
given = []
kt.bind("joblib", "delayed")
kt.Parallel = lambda n_jobs: given.append(n_jobs) or joblib.Parallel(n_jobs=n_jobs)
assert kt.run_pool([(2,), (3,)], 8) == [4.0, 9.0]
print(json.dumps({"NCORE": NCORE, "javaseis": javaseis.NCORE, "pool": given}))
"""


def probe(pyrun, procs=None, launcher=()):
    """What PROBE prints, run after `launcher` (and in the cgroup of `procs`)."""
    proc = pyrun("procs = {!r}\n".format(procs) + PROBE, launcher=launcher)
    return json.loads(proc.stdout.splitlines()[-1])


def test_one_core_of_affinity_gives_pools_of_one(pyrun):
    if not shutil.which("taskset"):
        pytest.skip("taskset (util-linux) is not installed")
    cpu = min(os.sched_getaffinity(0))
    assert probe(pyrun, launcher=("taskset", "-c", str(cpu))) == {"NCORE": 1, "javaseis": 1, "pool": [1]}


def cpu_cgroup():
    """(the folder of this process's cgroup that holds its CPU quota, cgroup v2)."""
    with open("/proc/self/cgroup") as f:
        groups = [line.rstrip("\n").split(":", 2) for line in f]
    with open("/proc/self/mountinfo") as f:
        for line in f:
            head, _, tail = line.partition(" - ")
            fields, (kind, _, options) = head.split(), tail.split()[:3]
            v1 = kind == "cgroup" and "cpu" in options.split(",")
            if not (v1 or kind == "cgroup2") or fields[3] != "/" or "\\" in fields[4]:
                continue
            path = next((p for ident, controllers, p in groups
                         if ("cpu" in controllers.split(",") if v1 else ident == "0")), None)
            if path is not None:
                return os.path.join(fields[4], path.lstrip("/")), not v1
    return None, None


# A quota of 1.5 cores on the cgroup above the process's own: 2 cores, whatever
# the affinity (3 cores or more here; on a machine of 2, half a core gives 1).
# The cgroups are made for the test, the child moves itself into the inner one,
# and both go once it has ended.
def test_a_cgroup_cpu_quota_above_the_process_rounds_up(pyrun, tmp_path):
    if os.geteuid() != 0:
        pytest.skip("only root makes cgroups")
    cores = len(os.sched_getaffinity(0))
    if cores < 2:
        pytest.skip("the quota must be below the cores the process may run on (2 or more)")
    share, want = (150000, 2) if cores >= 3 else (50000, 1)
    folder, v2 = cpu_cgroup()
    if folder is None:
        pytest.skip("no cgroup hierarchy with the cpu controller is mounted whole")
    outer = os.path.join(folder, "tavra-test-{}".format(os.getpid()))
    inner = os.path.join(outer, "job")
    try:
        os.makedirs(inner)
    except OSError as e:
        pytest.skip("no cgroup can be made here: {}".format(e))
    try:
        quota = os.path.join(outer, "cpu.max" if v2 else "cpu.cfs_quota_us")
        if not os.path.exists(quota):
            pytest.skip("the cpu controller is not enabled for the cgroups below " + folder)
        if v2:
            with open(quota, "w") as f:
                f.write("{} 100000".format(share))
        else:
            with open(os.path.join(outer, "cpu.cfs_period_us"), "w") as f:
                f.write("100000")
            with open(quota, "w") as f:
                f.write(str(share))
        assert probe(pyrun, os.path.join(inner, "cgroup.procs")) == {"NCORE": want, "javaseis": want, "pool": [want]}
    finally:
        for cgroup in (inner, outer):
            if os.path.isdir(cgroup):
                os.rmdir(cgroup)


def put(root, rel, text):
    path = root / rel
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)


V2_MOUNT = "30 22 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw\n"


# The host's own reading of the quota files, as a machine lays them out.
@pytest.mark.parametrize("cgroup,mountinfo,files,cores", [
    ("0::/\n", V2_MOUNT, {"sys/fs/cgroup/cpu.max": "150000 100000\n"}, 2),
    ("0::/\n", V2_MOUNT, {"sys/fs/cgroup/cpu.max": "max 100000\n"}, None),
    ("0::/batch/job 7\n", V2_MOUNT, {"sys/fs/cgroup/batch/cpu.max": "50000 100000\n",
                                     "sys/fs/cgroup/batch/job 7/cpu.max": "300000 100000\n"}, 1),
    ("4:cpu,cpuacct:/docker/abc\n",
     "35 25 0:31 / /sys/fs/cgroup/cpu\\040acct rw - cgroup cgroup rw,cpu,cpuacct\n",
     {"sys/fs/cgroup/cpu acct/docker/abc/cpu.cfs_quota_us": "250000\n",
      "sys/fs/cgroup/cpu acct/docker/abc/cpu.cfs_period_us": "100000\n"}, 3),
    ("1:cpu:/lxc/c1/job\n", "32 31 0:29 /lxc/c1 /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n",
     {"sys/fs/cgroup/cpu/cpu.cfs_quota_us": "400000\n", "sys/fs/cgroup/cpu/cpu.cfs_period_us": "100000\n",
      "sys/fs/cgroup/cpu/job/cpu.cfs_quota_us": "-1\n", "sys/fs/cgroup/cpu/job/cpu.cfs_period_us": "100000\n"}, 4),
    ("1:cpu:/elsewhere\n", "32 31 0:29 /lxc/c1 /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n",
     {"sys/fs/cgroup/cpu/cpu.cfs_quota_us": "100000\n", "sys/fs/cgroup/cpu/cpu.cfs_period_us": "100000\n"}, None),
    ("2:cpuacct:/\n", "33 31 0:30 / /sys/fs/cgroup/cpuacct rw - cgroup cgroup rw,cpuacct\n",
     {"sys/fs/cgroup/cpuacct/cpu.cfs_quota_us": "100000\n",
      "sys/fs/cgroup/cpuacct/cpu.cfs_period_us": "100000\n"}, None),
], ids=["v2", "v2-max", "v2-above", "v1-blank", "v1-part-mounted", "v1-not-reached", "v1-cpuacct-only"])
def test_the_hosts_count_reads_the_quota_files(tmp_path, cgroup, mountinfo, files, cores):
    put(tmp_path, "proc/self/cgroup", cgroup)
    put(tmp_path, "proc/self/mountinfo", mountinfo)
    for rel, text in files.items():
        put(tmp_path, rel, text)
    assert envars.cgroup_cores(str(tmp_path)) == cores


# Two jobs on one cube tree, each the mask job with a pool of 2 (the process
# runs on 2 cores, so both use joblib's one executor). Job A runs on a worker
# thread; its one task holds in its worker (its surface grid, unpickled there,
# waits for the word "release-a"), so the pool's second worker is free. Then
# job B: on another worker thread, failing in its worker (its surface has a
# crossline too few); or on the main thread, its task held in its worker too,
# interrupted (Ctrl-C) once that task runs, or once B waits for A's pool. A
# is let go on once B has failed or ended, or waits. The events are files that
# the workers make and the log line of a job that waits.
TWO_JOBS = address_space_cap("1 << 30") + """
import json, logging, os, signal, sys, threading, time
import numpy as np
from qtpy import QtWidgets
app = QtWidgets.QApplication([])
from gogsurf.surface import make_gsurface
from plugins.gocube import ruzevazir
from plugins.gocube.cube import Cube
from tavra.utils.logger import logger
from tavra.utils.worker_thread import WorkerThread
from tavra.widgets.datatree import DataTree
signal.signal(signal.SIGINT, signal.default_int_handler)
os.sched_setaffinity(0, sorted(os.sched_getaffinity(0))[:2])

def there(name):
    return os.path.exists(os.path.join(folder, name))

def mark(name):
    open(os.path.join(folder, name), "w").close()

def held(tag):
    class Held(np.ndarray):
        def __setstate__(self, state):
            mark(tag + "-running")
            while not there("release-" + tag):
                time.sleep(0.01)
            super().__setstate__(state)
    return Held

tree = DataTree()
for name, surface, grid in (("a", "top_a", np.full((1, 3), 30.0)), ("b", "top_b", np.full((1, 3), 30.0)),
                            ("b", "bad", np.full((1, 1), 30.0))):
    if name not in tree.object_data:
        cube = Cube(name)
        cube.dict_vidx = {"IL_FRST": 1, "IL_LAST": 1, "IL_NCRT": 1, "IL_AMNT": 1, "XL_FRST": 1, "XL_LAST": 3,
                          "XL_NCRT": 1, "XL_AMNT": 3, "DP_FRST": 0.0, "DP_LAST": 100.0, "DP_NCRT": 20.0, "DP_AMNT": 6}
        tree.add_object(cube)
    tree.add_object(make_gsurface(surface, grid))
rz = ruzevazir.Ruzevazir(tree)
rz.horizonveil_worker("a", "top_a", "plain", 1)
for surface in ("top_a", "top_b"):
    gridz = tree.object_data[surface].gridz
    gridz["array"] = np.asarray(gridz["array"]).view(held(surface[-1]))

waiting = threading.Event()
class Said(logging.Handler):
    def emit(self, record):
        if record.getMessage() == "Waiting for the pool of another job to end":
            waiting.set()
logger.addHandler(Said())

a = WorkerThread(rz.horizonveil_worker, ("a", "top_a", "mask", 2))
a.start()
while not there("a-running"):
    time.sleep(0.01)
if how == "fails":
    b = WorkerThread(rz.horizonveil_worker, ("b", "bad", "mask", 2))
    b.start()
    while not (b.isFinished() or waiting.is_set()):
        time.sleep(0.01)
    mark("release-a")
    b.wait()
    b_error = repr(b.error)
else:
    def interrupt():
        while not (there("b-running") or waiting.is_set()):
            time.sleep(0.01)
        os.kill(os.getpid(), signal.SIGINT)
    threading.Thread(target=interrupt, daemon=True).start()
    try:
        rz.horizonveil_worker("b", "top_b", "mask", 2)
        b_error = None
    except KeyboardInterrupt:
        b_error = "KeyboardInterrupt"
    mark("release-a")
    mark("release-b")
a.wait()
mask, plain = (tree.object_data["a"].prop.get(name, {}).get("array3d") for name in ("mask", "plain"))
print(json.dumps({"a": repr(a.error) if a.error else None, "b": b_error,
                  "a whole": mask is not None and np.array_equal(mask, plain.astype("f4"))}))
"""


@pytest.mark.parametrize("how,b", [
    ("fails", "IndexError('index 1 is out of bounds for axis 1 with size 1')"),
    ("interrupted", "KeyboardInterrupt"),
])
def test_a_pooled_job_that_fails_or_is_interrupted_leaves_another_whole(pyrun, tmp_path, how, b):
    if len(os.sched_getaffinity(0)) < 2:
        pytest.skip("the jobs run on 2 cores, this process may run on 1")
    proc = pyrun("folder, how = {!r}, {!r}\n".format(str(tmp_path), how) + TWO_JOBS,
                 env={"QT_QPA_PLATFORM": "offscreen"}, timeout=300)
    out = json.loads(next(line for line in reversed(proc.stdout.splitlines()) if line.startswith("{")))
    assert out == {"a": None, "b": b, "a whole": True}, proc.stderr


# A worker that dies breaks its pool, and joblib's pool then kills its other
# workers, one by one (slowly on a busy machine), by their process ids. The
# dead worker, already reaped when the pool found it dead, is on its list too:
# by then its id may be another process's (a machine of 32768 ids that starts
# processes all the time soon hands it out again), a worker of another pool
# among them, and that one gets SIGKILL. Here joblib's kill of each worker is
# held (after a first pool of the kit's has run), and while it is held the
# test starts a process of its own under the id of the worker that died, then
# lets the kill go on: that process lives on, and the pool fails for its own
# reason, the worker that died.
REAPED = address_space_cap("1 << 30") + """
import json, os, sys, time
import _kittest as kt
from joblib.externals.loky import process_executor
kt.bind("joblib", "delayed")
kt.bind("joblib", "Parallel")
assert kt.run_pool([(2,), (3,)], 2) == [4.0, 9.0]
kill = process_executor.kill_process_tree

def held(process, *args, **kwargs):
    with open(os.path.join(folder, "kill-%d" % process.pid), "w") as f:
        f.write("reaped" if process._popen.returncode is not None else "alive")
    while not os.path.exists(os.path.join(folder, "go-%d" % process.pid)):
        time.sleep(0.01)
    return kill(process, *args, **kwargs)

process_executor.kill_process_tree = held

def square(x):
    if x == 0:
        os._exit(3)
    return x * x

kt.square = square
try:
    kt.run_pool([(0,), (1,)], 2)
except Exception as e:
    print(json.dumps([type(e).__name__, str(e).splitlines()[-1]]))
"""


def start_under_id(pid):
    """A process of the test's (sleep) under the id `pid`: the next id is set,
    and another process that starts first may take it, so it is tried again."""
    for _ in range(2000):
        with open("/proc/sys/kernel/ns_last_pid", "w") as f:
            f.write(str(pid - 1))
        proc = subprocess.Popen(["sleep", "300"])
        if proc.pid == pid:
            return proc
        proc.kill()
        proc.wait()
    raise AssertionError("no process could be started under the id {}".format(pid))


def test_a_broken_pool_kills_no_process_that_took_the_id_of_a_worker_it_reaped(tmp_path):
    if not os.access("/proc/sys/kernel/ns_last_pid", os.W_OK):
        pytest.skip("only root may choose the id of the next process")
    # On a busy machine the pool may find its dead worker before the system has
    # made it a zombie: then the pool kills it unreaped, and its id is still
    # its own. The run is made again until the pool has reaped it first.
    for attempt in range(10):
        folder = tmp_path / str(attempt)
        folder.mkdir()
        if broken_pool_killed_only_its_own(folder):
            return
    raise AssertionError("in 10 runs the pool never reaped its dead worker before it killed its workers")


def broken_pool_killed_only_its_own(folder):
    """Runs REAPED in `folder`; False when the pool found no worker reaped."""
    proc = subprocess.Popen(["/usr/bin/python3", "-c", "folder = {!r}\n".format(str(folder)) + REAPED],
                            start_new_session=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            env=child_env())
    victims, seen = [], set()
    with ending_its_group(proc):
        try:
            while proc.poll() is None:
                for name in sorted(n for n in set(os.listdir(folder)) - seen if n.startswith("kill-")):
                    seen.add(name)
                    pid = int(name[len("kill-"):])
                    if (folder / name).read_text() == "reaped":
                        victims.append(start_under_id(pid))
                    (folder / "go-{}".format(pid)).touch()
                time.sleep(0.01)
            out, err = proc.communicate(timeout=120)
            assert json.loads(out.splitlines()[-1]) == ["TerminatedWorkerError",
                                                         "The exit codes of the workers are {EXIT(3)}"], err
            assert len(victims) <= 1, (seen, err)
            assert all(victim.poll() is None for victim in victims), "the pool killed process {} (signal {})".format(
                victims[0].pid, -victims[0].returncode)
            return len(victims) == 1
        finally:
            for victim in victims:
                victim.kill()
                victim.wait()
