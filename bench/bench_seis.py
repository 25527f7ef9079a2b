"""Seis writer and reader against the machine's limit and against NumPy.

    TAVRA_BUILD=build bin/tavra-python bench/bench_seis.py [--shape NIL NXL NDP] [--dir DIR] [--rounds N]

Cases, each in a fresh process so that its peak resident memory (ru_maxrss)
is its own; the peak is shown above the process's size before the cube
existed, as a multiple of the cube's size:
    write_seis     qmxvol.write_seis of a float32 cube
    write_limit    the machine's limit: one tofile of the cube already encoded
                   as big-endian bytes (encoded before the clock starts); for
                   1e8 values or more followed by one fsync, as the writer
                   commits its parts to the disk
    write_numpy    what NumPy does: a.astype('>f4').tofile(f) (+ fsync likewise)
    read_seis      qmxvol.read_seis
    read_numpy     numpy.fromfile(f, '>f4').astype('f4')
Every figure is the median of the rounds. write_seis writes a new file beside
its target and renames it over the earlier one (from the round before), so the
rename and the release of the earlier file are in its time, as the truncation
of the earlier file is in the peers'.
"""
import argparse
import os
import tempfile

from benchruns import report, run_case

SPLIT = 100000000

CASE = r'''
import json, os, resource, sys, time
import numpy as np
case, path, shape = sys.argv[1], sys.argv[2], tuple(int(v) for v in sys.argv[3:6])
split = int(np.prod(shape)) >= 100000000
from plugins.gocube.extfmt import qmxvol
import builtins
builtins.print = lambda *a, **k: None  # keep the writer's console lines out of the timing
def rss():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
def tofile(b):
    with open(path, "wb") as f:
        b.tofile(f)
        if split:
            f.flush()
            os.fsync(f.fileno())
base = rss()
if case.startswith("write"):
    a = np.random.default_rng(1).standard_normal(shape, dtype=np.float32)
if case == "write_limit":
    encoded = a.astype(">f4")
t0 = time.perf_counter()
if case == "read_seis":
    out = qmxvol.read_seis(path, *shape)
elif case == "read_numpy":
    out = np.fromfile(path, ">f4").astype("f4").reshape(shape)
elif case == "write_seis":
    qmxvol.write_seis(path, a)
elif case == "write_limit":
    tofile(encoded)
elif case == "write_numpy":
    tofile(a.astype(">f4"))
dt = time.perf_counter() - t0
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
if case == "write_limit":
    base += encoded.nbytes  # the encoded copy is the peer's input, not its work
sys.stdout.write(json.dumps({"seconds": dt, "peak": peak - base}) + "\n")
'''


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--shape", type=int, nargs=3, default=[250, 1000, 250])
    ap.add_argument("--dir", default=None, help="folder for the test files (default: a temporary one)")
    ap.add_argument("--rounds", type=int, default=3)
    args = ap.parse_args()
    shape = tuple(args.shape)
    npts = shape[0] * shape[1] * shape[2]
    nbytes = 4 * npts
    print("cube {} x {} x {} float32 = {:.3f} GB ({} values, {}), median of {} rounds".format(
        *shape, nbytes / 1e9, npts, "split into parts, each synced" if npts >= SPLIT else "one block",
        args.rounds))
    cases = ("write_seis", "write_limit", "write_numpy", "read_seis", "read_numpy")
    with tempfile.TemporaryDirectory(dir=args.dir) as tmp:
        ours, peer = os.path.join(tmp, "ours.seis"), os.path.join(tmp, "peer.seis")
        runs = {case: [] for case in cases}
        for _ in range(args.rounds):
            for case in cases:
                runs[case].append(run_case(CASE, case, ours if case.endswith("seis") else peer, *shape, warm=3 * nbytes))
        with open(ours, "rb") as f1, open(peer, "rb") as f2:
            same = f1.read(1 << 24) == f2.read(1 << 24) and os.path.getsize(ours) == os.path.getsize(peer)
    med = report(cases, runs, nbytes)
    print("write_seis / write_limit: {:.2f}   (goal 1.25 at most)".format(med["write_seis"] / med["write_limit"]))
    print("write_seis / write_numpy: {:.2f}".format(med["write_seis"] / med["write_numpy"]))
    print("read_numpy / read_seis:   {:.2f}x".format(med["read_numpy"] / med["read_seis"]))
    print("files equal:", same)


if __name__ == "__main__":
    main()
