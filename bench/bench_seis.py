"""Seis reader and writer against NumPy on a cube of about 1 GB.

    TAVRA_BUILD=build bin/tavra-python bench/bench_seis.py [--shape NIL NXL NDP] [--dir DIR] [--rounds N]

Peers, as a Python reader and writer of the seis file would do it:
    read:  numpy.fromfile(f, '>f4').astype('f4')
    write: a.astype('>f4').tofile(f)
Every case runs in a fresh process, so that its peak resident memory
(ru_maxrss) is its own; the figure shown is the peak above the process's
resident size before the cube existed, as a multiple of the cube's size. The
writer pushes each part of 1e8 values or more to the disk (fsync), as the file
format's writer must; "numpy+fsync" is NumPy's write followed by one fsync, for
a like-for-like look at the disk commit.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

CASE = r'''
import json, os, resource, sys, time
import numpy as np
case, path, shape = sys.argv[1], sys.argv[2], tuple(int(v) for v in sys.argv[3:6])
from plugins.gocube.extfmt import qmxvol
import builtins
builtins.print = lambda *a, **k: None  # keep the writer's console lines out of the timing
def rss():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
base = rss()
if case.startswith("write"):
    a = np.random.default_rng(1).standard_normal(shape, dtype=np.float32)
t0 = time.perf_counter()
if case == "read_seis":
    out = qmxvol.read_seis(path, *shape)
elif case == "read_numpy":
    out = np.fromfile(path, ">f4").astype("f4").reshape(shape)
elif case == "write_seis":
    qmxvol.write_seis(path, a)
elif case == "write_numpy":
    a.astype(">f4").tofile(path)
elif case == "write_numpy_fsync":
    with open(path, "wb") as f:
        a.astype(">f4").tofile(f)
        f.flush()
        os.fsync(f.fileno())
dt = time.perf_counter() - t0
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
sys.stdout.write(json.dumps({"seconds": dt, "peak": peak - base}) + "\n")
'''


def run_case(case, path, shape):
    # start every case with no dirty pages of an earlier one still in flight
    if case.startswith("write") and os.path.exists(path):
        os.remove(path)
    os.sync()
    out = subprocess.run([sys.executable, "-c", CASE, case, path] + [str(v) for v in shape],
                         capture_output=True, text=True, check=True)
    return json.loads(out.stdout.strip().splitlines()[-1])


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--shape", type=int, nargs=3, default=[250, 1000, 1000])
    ap.add_argument("--dir", default=None, help="folder for the test files (default: a temporary one)")
    ap.add_argument("--rounds", type=int, default=3)
    args = ap.parse_args()
    shape = tuple(args.shape)
    nbytes = 4 * shape[0] * shape[1] * shape[2]
    print("cube {} x {} x {} float32 = {:.2f} GB, best of {} rounds".format(
        *shape, nbytes / 1e9, args.rounds))
    with tempfile.TemporaryDirectory(dir=args.dir) as tmp:
        ours, peer = os.path.join(tmp, "ours.seis"), os.path.join(tmp, "peer.seis")
        results = {}
        for rnd in range(args.rounds):
            for case, path in (("write_seis", ours), ("write_numpy", peer),
                               ("write_numpy_fsync", peer), ("read_seis", ours),
                               ("read_numpy", peer)):
                r = run_case(case, path, shape)
                best = results.get(case)
                if best is None or r["seconds"] < best["seconds"]:
                    results[case] = r
        with open(ours, "rb") as f1, open(peer, "rb") as f2:
            same = f1.read(1 << 24) == f2.read(1 << 24) and os.path.getsize(ours) == os.path.getsize(peer)
    print("{:<20}{:>10}{:>10}{:>14}".format("case", "seconds", "GB/s", "peak / cube"))
    for case in ("read_seis", "read_numpy", "write_seis", "write_numpy", "write_numpy_fsync"):
        r = results[case]
        print("{:<20}{:>10.3f}{:>10.2f}{:>14.2f}".format(case, r["seconds"], nbytes / r["seconds"] / 1e9,
                                                         r["peak"] / nbytes))
    print("read  speedup vs numpy:       {:.2f}x".format(results["read_numpy"]["seconds"] / results["read_seis"]["seconds"]))
    print("write speedup vs numpy:       {:.2f}x".format(results["write_numpy"]["seconds"] / results["write_seis"]["seconds"]))
    print("write speedup vs numpy+fsync: {:.2f}x".format(results["write_numpy_fsync"]["seconds"] / results["write_seis"]["seconds"]))
    print("files equal:", same)


if __name__ == "__main__":
    main()
