"""The process pools: a process given two cores, and the end of a killed job's
pool.

    bin/tavra-python bench/bench_pools.py [--rounds N] [cores] [ending]
    tests/support/load 16 -- bin/tavra-python bench/bench_pools.py ending

cores    A JavaSeis write of 5 frames in a fresh process pinned to two cores
         (as a batch job or a container given two cores of the machine), with
         the host's NCORE, from the start of the write to its end (the pool's
         start included), against the same write on a local Dask cluster of
         two worker processes (started before the timing).
ending   A job that runs the mask job in a pool of one worker per core it may
         run on is killed (SIGKILL): while every worker holds an inline, once
         the job is done and its workers idle, and as soon as the pool has
         started its workers. The time from the kill to the end of the last of
         the job's processes (the workers and joblib's resource tracker),
         against the second that docs/jobs.md gives.
Each case runs in fresh processes; the figures are the median and the worst
of the rounds.
"""
import json
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time

# the walk of a job's processes is the suite's own
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests"))
from proctools import cmdline, descendants, started  # noqa: E402

ROUNDS = 5

WRITE = r'''
import json, os, sys, time
os.environ["data_io/javaseis"] = "True"
import numpy as np
import builtins
from plugins.gocube.extfmt import javaseis
from plugins.gocube.cube import Cube
from gosurvey.new.new import new_survey_ofgrid
builtins.print = lambda *a, **k: None  # the progress lines of the frames
path, dask = sys.argv[1], sys.argv[2] == "dask"
vidx = {"IL_FRST": 1, "IL_LAST": 5, "IL_NCRT": 1, "IL_AMNT": 5, "XL_FRST": 1, "XL_LAST": 100, "XL_NCRT": 1,
        "XL_AMNT": 100, "DP_FRST": 0.0, "DP_LAST": 1996.0, "DP_NCRT": 4.0, "DP_AMNT": 500}
cube = Cube("bench")
samples = np.random.default_rng(1).standard_normal((5, 100, 500)).astype("f4")
cube.instofgridD(vidx, new_survey_ofgrid(vidx).geometry, samples, dataVelType="VINT")
if dask:
    import joblib
    from distributed import Client, LocalCluster
    cluster = LocalCluster(n_workers=2, threads_per_worker=1, dashboard_address=None)
    client = Client(cluster)
    scope = joblib.parallel_backend("dask")
    scope.__enter__()
t0 = time.perf_counter()
javaseis.write_javaseis(cube, path, "VINT")
seconds = time.perf_counter() - t0
sys.stdout.write(json.dumps({"seconds": seconds, "ncore": javaseis.NCORE}) + "\n")
'''

# The job: the mask job on a cube of as many inlines as the cores it may run
# on, in a pool of one worker per core. It says when it is ready to be killed
# (the file "ready"), then waits to be killed.
JOB = r'''
import os, sys, time
from types import SimpleNamespace
import numpy as np
import builtins
state, folder = sys.argv[1], sys.argv[2]
from plugins.gocube import ruzevazir
from gogsurf.surface import make_gsurface
builtins.print = lambda *a, **k: None
ruzevazir.logger = SimpleNamespace(info=lambda *a: None)
n = len(os.sched_getaffinity(0))

def mark(name):
    open(os.path.join(folder, name), "w").close()

class Held(np.ndarray):
    # unpickled in a worker: it holds its inline until the job is killed
    def __setstate__(self, state):
        mark("busy-%d" % os.getpid())
        time.sleep(300)

class Cube:
    dict_vidx = {"IL_FRST": 1, "IL_LAST": n, "IL_NCRT": 1, "IL_AMNT": n, "XL_FRST": 1, "XL_LAST": 50,
                 "XL_NCRT": 1, "XL_AMNT": 50, "DP_FRST": 0.0, "DP_LAST": 396.0, "DP_NCRT": 4.0, "DP_AMNT": 100}
    def add_property(self, name, array=None):
        pass
surface = make_gsurface("top", np.full((n, 50), 150.0))
if state == "busy":
    surface.gridz["array"] = np.asarray(surface.gridz["array"]).view(Held)
tree = SimpleNamespace(object_data={"cube": Cube(), "top": surface}, add_object_property=lambda *a: None)
job = ruzevazir.Ruzevazir(tree)
if state == "starting":
    forks = []
    def forked():  # the pool's workers, and joblib's resource tracker
        forks.append(1)
        if len(forks) == n + 1:
            mark("ready")
    os.register_at_fork(after_in_parent=forked)
job.horizonveil_worker("cube", "top", "below", n)
if state == "idle":
    mark("ready")
time.sleep(300)
'''


def ending(state):
    """Seconds from the kill of a job in `state` to the end of its last worker
    and of its last resource tracker (joblib's and multiprocessing's)."""
    n = len(os.sched_getaffinity(0))
    with tempfile.TemporaryDirectory() as folder:
        job = subprocess.Popen([sys.executable, "-c", JOB, state, folder], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
        procs = set()
        try:
            def ready():
                if state == "busy":
                    return sum(name.startswith("busy-") for name in os.listdir(folder)) == n
                return os.path.exists(os.path.join(folder, "ready"))
            end = time.monotonic() + 300
            while not ready():
                if job.poll() is not None or time.monotonic() > end:
                    raise SystemExit("the job ended or never got ready ({})".format(state))
                time.sleep(0.01)
            procs = set(descendants(job.pid))
            kinds = {p: "worker" if "popen_loky" in cmdline(p[0]) else "tracker" for p in procs}
            job.send_signal(signal.SIGKILL)
            t0 = time.monotonic()
            last = {"worker": 0.0, "tracker": 0.0}
            left = set(procs)
            while left and time.monotonic() - t0 < 120:
                for p in [p for p in left if started(p[0]) != p[1]]:
                    left.discard(p)
                    last[kinds[p]] = time.monotonic() - t0
                time.sleep(0.002)
            if left:
                raise SystemExit("{} processes outlived the killed job by 120 s".format(len(left)))
            return last["worker"], last["tracker"], sum(k == "worker" for k in kinds.values())
        finally:
            job.kill()
            job.wait()
            for pid, start in procs:
                if started(pid) == start:
                    os.kill(pid, signal.SIGKILL)


def cores_case(rounds):
    cores = sorted(os.sched_getaffinity(0))
    both = cores[2:4] if len(cores) >= 4 else cores[:2]
    runs = {"two cores": [], "dask, 2 workers": []}
    for _ in range(rounds):
        for case, dask in (("two cores", "pool"), ("dask, 2 workers", "dask")):
            with tempfile.TemporaryDirectory() as folder:
                out = subprocess.run(["taskset", "-c", ",".join(map(str, both)), sys.executable, "-c", WRITE,
                                      os.path.join(folder, "bench.js"), dask],
                                     capture_output=True, text=True, check=True)
            # (the workers print their own lines as they load the module)
            runs[case].append(json.loads(next(line for line in reversed(out.stdout.splitlines())
                                              if line.startswith("{"))))
    med = {case: statistics.median(r["seconds"] for r in runs[case]) for case in runs}
    print("JavaSeis write of 5 frames of 100 x 500 samples, on cores {} of the machine's {}".format(
        ",".join(map(str, both)), os.cpu_count()))
    for case, r in runs.items():
        print("  {:<16} NCORE {:<3} {:>8.3f} s median ({})".format(
            case, r[0]["ncore"], med[case], " ".join("{:.3f}".format(x["seconds"]) for x in r)))
    print("  the pool takes {:.2f}x the time of the Dask cluster".format(med["two cores"] / med["dask, 2 workers"]))


def ending_case(rounds):
    print("a killed job's pool of {} workers: seconds from the kill to the end of its last worker, and of its"
          " last resource tracker".format(len(os.sched_getaffinity(0))))
    worst = 0.0
    for state in ("busy", "idle", "starting"):
        times = [ending(state) for _ in range(rounds)]
        workers, trackers = [t[0] for t in times], [t[1] for t in times]
        worst = max(worst, *workers)
        print("  {:<9} workers: median {:.3f} worst {:.3f}   trackers: median {:.3f} worst {:.3f}".format(
            state, statistics.median(workers), max(workers), statistics.median(trackers), max(trackers)))
    print("  the last worker ended within {:.2f}x the second that docs/jobs.md gives".format(worst / 1.0))


def main():
    args = sys.argv[1:]
    rounds = ROUNDS
    if "--rounds" in args:
        at = args.index("--rounds")
        rounds = int(args[at + 1])
        del args[at:at + 2]
    cases = args or ["cores", "ending"]
    if "cores" in cases:
        cores_case(rounds)
    if "ending" in cases:
        ending_case(rounds)


if __name__ == "__main__":
    main()
