"""rspCube_Map against a direct scipy.ndimage.map_coordinates call.

A 300^3 float32 cube is resampled onto a 200^3 grid spanning the same lines. The
peer gets the very coordinates rspCube_Map builds, made beforehand outside its
timing, so the ratio is what building the coordinates costs on top of SciPy.
Each case runs in its own process with the same libraries loaded; memory is the
peak resident size (ru_maxrss) and its rise above the size once the input cube
exists (the peer's coordinates count there, as rspCube_Map's own do).

    TAVRA_BUILD=build-resample TAVRA_NO_BUILD=1 bin/tavra-python bench/bench_resample.py [repeats]
"""
import json
import os
import resource
import subprocess
import sys
import time

OLD, NEW = 300, 200
CASES = ["map_coordinates", "rspCube_Map"]


def grids():
    old = {}
    new = {}
    for ax, frst in (("IL", 1000), ("XL", 2000), ("DP", 0)):
        last = frst + OLD - 1
        old.update({ax + "_FRST": frst, ax + "_LAST": last, ax + "_NCRT": 1, ax + "_AMNT": OLD})
        new.update({ax + "_FRST": frst, ax + "_LAST": last,
                    ax + "_NCRT": (last - frst) / (NEW - 1), ax + "_AMNT": NEW})
    return old, new


def rss_mib():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") / 2**20


def run_case(case, repeats):
    import numpy as np
    import scipy.ndimage as ndimage
    from plugins.gocube import resample  # both cases load the same libraries

    old, new = grids()
    cube = np.empty((OLD, OLD, OLD), np.float32)
    np.random.default_rng(7).random(out=cube, dtype=np.float32)
    base = rss_mib()

    if case == "map_coordinates":
        coords = np.empty((3, NEW, NEW, NEW), np.float32)
        for a, ax in enumerate(("IL", "XL", "DP")):
            v = np.linspace((new[ax + "_FRST"] - old[ax + "_FRST"]) / old[ax + "_NCRT"],
                            (new[ax + "_LAST"] - old[ax + "_FRST"]) / old[ax + "_NCRT"],
                            new[ax + "_AMNT"]).astype(np.float32)
            shape = [1, 1, 1]
            shape[a] = NEW
            coords[a] = v.reshape(shape)
        coords = coords.reshape(3, -1)

        def call():
            return ndimage.map_coordinates(cube, coords, order=1, mode="nearest")
    else:
        resample.myprint = lambda *a, **k: None  # keep the messages out of the timing

        def call():
            return resample.rspCube_Map(cube, old, new)

    times = []
    out = None
    for _ in range(repeats):
        out = None
        t0 = time.perf_counter()
        out = call()
        times.append(time.perf_counter() - t0)
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    return {"case": case, "best_s": min(times), "first_s": times[0], "peak_mib": peak, "rise_mib": peak - base,
            "checksum": float(out.astype(np.float64).sum()), "size": int(out.size)}


def main(argv):
    if len(argv) > 2 and argv[1] == "--case":
        print(json.dumps(run_case(argv[2], int(argv[3]))))
        return 0
    repeats = int(argv[1]) if len(argv) > 1 else 3
    res = {}
    for case in CASES:
        proc = subprocess.run([sys.executable, os.path.abspath(__file__), "--case", case,
                               str(repeats)], capture_output=True, text=True, check=True)
        res[case] = json.loads(proc.stdout.strip().splitlines()[-1])
    peer, ours = res["map_coordinates"], res["rspCube_Map"]
    print("resample {}^3 -> {}^3 float32, best of {}".format(OLD, NEW, repeats))
    for r in (peer, ours):
        print("  {:16s} best {:6.3f} s  first {:6.3f} s   peak {:6.1f} MiB   rise {:6.1f} MiB"
              .format(r["case"], r["best_s"], r["first_s"], r["peak_mib"], r["rise_mib"]))
    print("  same values: {}".format(peer["checksum"] == ours["checksum"]
                                     and peer["size"] == ours["size"]))
    print("  time ratio rspCube_Map / map_coordinates:  {:.3f} (first call {:.3f})".format(
        ours["best_s"] / peer["best_s"], ours["first_s"] / peer["first_s"]))
    print("  memory ratio (rise above input):          {:.3f}".format(
        ours["rise_mib"] / peer["rise_mib"]))
    print("  memory ratio (whole-process peak):         {:.3f}".format(
        ours["peak_mib"] / peer["peak_mib"]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
