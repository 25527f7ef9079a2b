"""JavaSeis read of a ~1 GB cube in one process against the machine's limit and
against NumPy; the pooled read and the writes for comparison.

    TAVRA_BUILD=build bin/tavra-python bench/bench_javaseis.py [--dir DIR] [--gb GB] [--rounds N]

Cases, each in a fresh process so that its peak resident memory (ru_maxrss)
is its own; the peak is shown above the process's size before the read, as a
multiple of the cube's size:
    read_ncore1    read_javaseis with NCORE 1, into a bare cube object (the host
                   cube's statistics on add_property are not timed)
    read_limit     the machine's limit: numpy.fromfile of the dataset's trace
                   file (one call per extent file, the arrays kept apart)
    read_numpy     what NumPy does with the dataset: numpy.fromfile of each
                   frame at its offset, then numpy.stack of the frames
    read_pool      read_javaseis with NCORE = the machine's cores
Every figure is the median of the rounds. The dataset is written once by
write_javaseis (timed too, at NCORE 1 and at the core count, against one
tofile of the samples).
"""
import argparse
import os
import tempfile

from benchruns import report, run_case

CASE = r'''
import glob, json, os, resource, sys, time
os.environ["data_io/javaseis"] = "True"
import numpy as np
from plugins.gocube.extfmt import javaseis
import builtins
builtins.print = lambda *a, **k: None  # progress lines out of the timing
case, path = sys.argv[1], sys.argv[2]

class Cube:
    """Just what the reader and writer use of the host's cube."""
    def __init__(self, name=None):
        self.name, self.prop, self.current_property = name, {}, None
    def add_property(self, name, array=None):
        self.prop[name] = {"array3d": array}
    def set_current_property(self):
        self.current_property = next(iter(self.prop), None)

def rss():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")

result = {}
if case.startswith("write"):
    nil, nxl, ndp = (int(v) for v in sys.argv[3:6])
    vidx = {"IL_FRST": 1, "IL_LAST": nil, "IL_NCRT": 1, "IL_AMNT": nil,
            "XL_FRST": 1, "XL_LAST": nxl, "XL_NCRT": 1, "XL_AMNT": nxl,
            "DP_FRST": 0.0, "DP_LAST": 4.0 * (ndp - 1), "DP_NCRT": 4.0, "DP_AMNT": ndp}
    cube = Cube("bench")
    cube.dict_vidx = vidx
    cube.prop = {"AVGVEL": {"array3d": np.random.default_rng(0).standard_normal((nil, nxl, ndp), dtype=np.float32)}}
    cube.current_property = "AVGVEL"
    javaseis.NCORE = 1 if case == "write_ncore1" else os.cpu_count()
    base = rss()
    t0 = time.perf_counter()
    if case == "write_limit":
        cube.prop["AVGVEL"]["array3d"].tofile(path)
    else:
        javaseis.write_javaseis(cube, path)
else:
    from gosurvey.new.new import new_survey_ofgrid
    jsd = javaseis.jsfile.JavaSeisDataset.open(path)
    fp = jsd.file_properties
    ndp, nxl, nil = fp.axis_lengths
    vidx = {"IL_FRST": 1, "IL_LAST": nil, "IL_NCRT": 1, "IL_AMNT": nil,
            "XL_FRST": 1, "XL_LAST": nxl, "XL_NCRT": 1, "XL_AMNT": nxl,
            "DP_FRST": 0.0, "DP_LAST": 4.0 * (ndp - 1), "DP_NCRT": 4.0, "DP_AMNT": ndp}
    survey = new_survey_ofgrid(vidx)
    extents = sorted(glob.glob(os.path.join(path, "TraceFile[0-9]*")), key=lambda p: int(p.rsplit("File", 1)[1]))
    javaseis.NCORE = 1 if case == "read_ncore1" else os.cpu_count()
    base = rss()
    t0 = time.perf_counter()
    if case == "read_limit":
        parts = [np.fromfile(f, dtype="<f4") for f in extents]
    elif case == "read_numpy":
        frame_bytes = nxl * ndp * 4
        per = os.path.getsize(extents[0]) // frame_bytes
        frames = [np.fromfile(extents[k // per], dtype="<f4", count=nxl * ndp,
                              offset=(k % per) * frame_bytes).reshape(nxl, ndp) for k in range(nil)]
        out = np.stack(frames)
    else:
        c = Cube("back")
        javaseis.read_javaseis(c, path, survey)
        out = c.prop["AVGVEL"]["array3d"]
        result["sum"] = float(out[:: max(1, nil // 8)].sum(dtype=np.float64))
dt = time.perf_counter() - t0
result.update(seconds=dt, peak=resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024 - base)
sys.stdout.write(json.dumps(result) + "\n")
'''


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--dir", default=None, help="folder for the dataset (default: a temporary one)")
    ap.add_argument("--gb", type=float, default=1.0)
    ap.add_argument("--rounds", type=int, default=3)
    args = ap.parse_args()
    nil, nxl = 256, 1024
    ndp = max(16, int(args.gb * 2**30 / (4 * nil * nxl)))
    shape = (nil, nxl, ndp)
    nbytes = 4 * nil * nxl * ndp
    cores = os.cpu_count() or 1
    print("cube {} x {} x {} float32 = {:.3f} GB, {} cores, median of {} rounds".format(
        *shape, nbytes / 1e9, cores, args.rounds))
    with tempfile.TemporaryDirectory(dir=args.dir) as tmp:
        path, raw = os.path.join(tmp, "bench.js"), os.path.join(tmp, "raw.bin")
        cases = ("read_ncore1", "read_limit", "read_numpy", "read_pool", "write_ncore1", "write_pool", "write_limit")
        runs = {case: [] for case in cases}
        for _ in range(args.rounds):
            for case in cases[4:]:
                runs[case].append(run_case(CASE, case, raw if case == "write_limit" else path, *shape, warm=3 * nbytes))
            for case in cases[:4]:
                runs[case].append(run_case(CASE, case, path, warm=3 * nbytes))
        sums = {r["sum"] for case in ("read_ncore1", "read_pool") for r in runs[case]}
    med = report(cases, runs, nbytes)
    print("read_ncore1 speed / read_limit: {:.2f}   (goal 0.9 at least)".format(med["read_limit"] / med["read_ncore1"]))
    print("read_ncore1 speed / read_numpy: {:.2f}".format(med["read_numpy"] / med["read_ncore1"]))
    print("read_pool speed / read_ncore1:  {:.2f}".format(med["read_ncore1"] / med["read_pool"]))
    print("write_ncore1 / write_limit: {:.2f}, write_pool / write_limit: {:.2f}".format(
        med["write_ncore1"] / med["write_limit"], med["write_pool"] / med["write_limit"]))
    print("the reads agree:", len(sums) == 1)


if __name__ == "__main__":
    main()
