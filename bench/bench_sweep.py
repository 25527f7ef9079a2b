"""A write into a folder of 100,000 names against the same write into an empty
folder: what looking for the leftovers of killed writes costs every write.

    TAVRA_BUILD=build bin/tavra-python bench/bench_sweep.py [--dir DIR] [--names N] [--rounds N]

Before it writes, every writer looks through the folder of its target (and
TMPDIR) for what killed writes of that target left there. The crowded folder
holds N names: plain files, and one in ten a hidden file of ours made for
another target, which the look must tell from its own by name. Writers, each
round in a fresh process, the write alone timed:
    seis       qmxvol.write_seis of a 1 MB cube (the file written by C++)
    parm       qmxvol.write_parm (the file written by Python's open)
    javaseis   a JavaSeis dataset of 1 MB through pieseis, all its frames
Cases: the target in an empty folder (the peer), in the crowded folder, and in
an empty folder with the crowded one as TMPDIR. Prints the median seconds of
each and the difference to the peer in milliseconds (goal: a few tens at most).
"""
import argparse
import os
import statistics
import tempfile

from benchruns import run_case

CASE = r'''
import json, os, sys, time
import numpy as np
writer, folder = sys.argv[1], sys.argv[2]
from plugins.gocube.extfmt import qmxvol
from pieseis.io.jsfile import JavaSeisDataset
from pieseis.io.stock_props import stock_props
import builtins
builtins.print = lambda *a, **k: None
cube = np.random.default_rng(1).standard_normal((16, 128, 128), dtype=np.float32)
parm = {"NTRACE": 128, "NPANEL": 16, "NSAMPLE": 128, "TRACE_START": 1.0, "PANEL_START": 1.0,
        "SAMPLE_START": 0.0, "TRACE_INC": 1.0, "PANEL_INC": 1.0, "SAMPLE_INC": 4.0, "DATA_PRECISION": 4,
        "DATA_VEL_TYPE": "V", "DEPTH_OUTPUT": "POSITIVE", "TRACE_UNIT": "METERS", "PANEL_UNIT": "METERS",
        "SAMPLE_UNIT": "MSECS", "DATA_UNIT": "M/S", "TRDX": 1.0, "TRDY": 0.0, "PNDX": 0.0, "PNDY": 1.0}
t0 = time.perf_counter()
if writer == "seis":
    qmxvol.write_seis(os.path.join(folder, "out.seis"), cube)
elif writer == "parm":
    qmxvol.write_parm(os.path.join(folder, "out.parm"), parm)
else:
    jsd = JavaSeisDataset.open(os.path.join(folder, "out.js"), "w", axis_lengths=[128, 128, 16], axis_propdefs={
        "DEPTH": stock_props["SAMPLE"], "XLINE_NO": stock_props["XLINE_NO"], "ILINE_NO": stock_props["ILINE_NO"]})
    for k in range(1, 17):
        jsd.write_frame(cube[k - 1], {}, 128, k)
dt = time.perf_counter() - t0
sys.stdout.write(json.dumps({"seconds": dt}) + "\n")
'''


def crowd(folder, n):
    """n names in `folder`: plain files, one in ten a hidden file of ours made for another target."""
    writer = "n.0123abcd.0123456789abcdef.1.2.0123456789abcdef"
    for i in range(n):
        name = ".~{}~other{}.seis".format(writer, i) if i % 10 == 0 else "file{}.dat".format(i)
        os.close(os.open(os.path.join(folder, name), os.O_WRONLY | os.O_CREAT, 0o644))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--dir", default=None, help="folder for the test folders (default: a temporary one)")
    ap.add_argument("--names", type=int, default=100000)
    ap.add_argument("--rounds", type=int, default=7)
    args = ap.parse_args()
    writers = ("seis", "parm", "javaseis")
    cases = ("empty", "crowded", "crowded TMPDIR")
    with tempfile.TemporaryDirectory(dir=args.dir) as tmp:
        empty, crowded, tmpdir = (os.path.join(tmp, n) for n in ("empty", "crowded", "tmp"))
        for f in (empty, crowded, tmpdir):
            os.mkdir(f)
        crowd(crowded, args.names)
        print("{} names in the crowded folder, median of {} rounds".format(len(os.listdir(crowded)), args.rounds))
        runs = {(w, c): [] for w in writers for c in cases}
        saved = os.environ.get("TMPDIR")
        try:
            for _ in range(args.rounds):
                for w in writers:
                    for c in cases:
                        os.environ["TMPDIR"] = crowded if c == "crowded TMPDIR" else tmpdir
                        folder = crowded if c == "crowded" else empty
                        runs[w, c].append(run_case(CASE, w, folder)["seconds"])
        finally:
            if saved is None:
                os.environ.pop("TMPDIR", None)
            else:
                os.environ["TMPDIR"] = saved
    med = {key: statistics.median(r) for key, r in runs.items()}
    print("{:<10}{:>12}{:>12}{:>16}{:>16}{:>18}".format("writer", "empty", "crowded", "crowded TMPDIR",
                                                        "crowded - empty", "TMPDIR - empty"))
    for w in writers:
        print("{:<10}{:>11.4f}s{:>11.4f}s{:>15.4f}s{:>13.1f} ms{:>15.1f} ms".format(
            w, med[w, "empty"], med[w, "crowded"], med[w, "crowded TMPDIR"],
            1000 * (med[w, "crowded"] - med[w, "empty"]), 1000 * (med[w, "crowded TMPDIR"] - med[w, "empty"])))
    worst = max(med[w, c] - med[w, "empty"] for w in writers for c in cases[1:])
    print("worst difference to the empty folder: {:.1f} ms   (goal: a few tens at most)".format(1000 * worst))


if __name__ == "__main__":
    main()
