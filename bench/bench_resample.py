"""rspCube_Map against a direct scipy.ndimage.map_coordinates call.

A 300^3 float32 cube is resampled onto a 200^3 grid spanning the same lines. The
peer gets the very coordinates rspCube_Map builds, made beforehand outside its
timing, so the ratio is what building the coordinates costs on top of SciPy.

Memory: each case runs once in its own process with the same libraries loaded;
the figures are the peak resident size (ru_maxrss) and its rise above the size
once the input cube exists (the peer's coordinates count there, as rspCube_Map's
own do). Time: one process calls the two in turn, so that the load of a shared
machine falls on both alike; it prints the median and the best of each.

    TAVRA_BUILD=build-resample TAVRA_NO_BUILD=1 bin/tavra-python bench/bench_resample.py [rounds]
"""
import json
import os
import resource
import statistics
import subprocess
import sys
import time

OLD, NEW = 300, 200
AXES = ("IL", "XL", "DP")


def grids():
    old = {}
    new = {}
    for ax, frst in zip(AXES, (1000, 2000, 0)):
        last = frst + OLD - 1
        old.update({ax + "_FRST": frst, ax + "_LAST": last, ax + "_NCRT": 1, ax + "_AMNT": OLD})
        new.update({ax + "_FRST": frst, ax + "_LAST": last,
                    ax + "_NCRT": (last - frst) / (NEW - 1), ax + "_AMNT": NEW})
    return old, new


def rss_mib():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") / 2**20


def setup():
    """The input cube, the grids and the two calls (the peer's coordinates made
    only when the peer is asked for)."""
    import numpy as np
    import scipy.ndimage as ndimage
    from plugins.gocube import resample  # both cases load the same libraries

    resample.myprint = lambda *a, **k: None  # keep the messages out of the timing
    old, new = grids()
    cube = np.empty((OLD, OLD, OLD), np.float32)
    np.random.default_rng(7).random(out=cube, dtype=np.float32)
    base = rss_mib()

    def peer_coords():
        coords = np.empty((3, NEW, NEW, NEW), np.float32)
        for a, ax in enumerate(AXES):
            v = np.linspace((new[ax + "_FRST"] - old[ax + "_FRST"]) / old[ax + "_NCRT"],
                            (new[ax + "_LAST"] - old[ax + "_FRST"]) / old[ax + "_NCRT"],
                            new[ax + "_AMNT"]).astype(np.float32)
            shape = [1, 1, 1]
            shape[a] = NEW
            coords[a] = v.reshape(shape)
        return coords.reshape(3, -1)

    def peer(coords):
        return ndimage.map_coordinates(cube, coords, order=1, mode="nearest")

    def ours():
        return resample.rspCube_Map(cube, old, new)

    return np, base, peer_coords, peer, ours


def memory_case(case):
    np, base, peer_coords, peer, ours = setup()
    if case == "map_coordinates":
        coords = peer_coords()
        t0 = time.perf_counter()
        out = peer(coords)
    else:
        t0 = time.perf_counter()
        out = ours()
    took = time.perf_counter() - t0
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    return {"case": case, "first_s": took, "peak_mib": peak, "rise_mib": peak - base,
            "checksum": float(out.astype(np.float64).sum()), "size": int(out.size)}


def time_case(rounds):
    np, base, peer_coords, peer, ours = setup()
    coords = peer_coords()
    t = {"map_coordinates": [], "rspCube_Map": []}
    for _ in range(rounds):
        for name, call in (("map_coordinates", lambda: peer(coords)), ("rspCube_Map", ours)):
            out = None
            t0 = time.perf_counter()
            out = call()
            t[name].append(time.perf_counter() - t0)
            del out
    return t


def child(argv):
    if argv[2] == "time":
        return time_case(int(argv[3]))
    return memory_case(argv[2])


def run_child(*args):
    proc = subprocess.run([sys.executable, os.path.abspath(__file__), "--child"] + list(args),
                          capture_output=True, text=True, check=True)
    return json.loads(proc.stdout.strip().splitlines()[-1])


def main(argv):
    if len(argv) > 2 and argv[1] == "--child":
        print(json.dumps(child(argv)))
        return 0
    rounds = int(argv[1]) if len(argv) > 1 else 15
    peer, ours = run_child("map_coordinates"), run_child("rspCube_Map")
    times = run_child("time", str(rounds))

    print("resample {}^3 -> {}^3 float32".format(OLD, NEW))
    print("memory, one call per process:")
    for r in (peer, ours):
        print("  {:16s} peak {:6.1f} MiB   rise {:6.1f} MiB   (first call {:.3f} s)".format(
            r["case"], r["peak_mib"], r["rise_mib"], r["first_s"]))
    print("  same values: {}".format(peer["checksum"] == ours["checksum"]
                                     and peer["size"] == ours["size"]))
    print("  memory ratio rspCube_Map / map_coordinates: rise {:.3f}, whole peak {:.3f}".format(
        ours["rise_mib"] / peer["rise_mib"], ours["peak_mib"] / peer["peak_mib"]))
    print("time, {} calls of each in turn in one process:".format(rounds))
    med = {}
    for name, ts in times.items():
        med[name] = statistics.median(ts)
        print("  {:16s} median {:.3f} s   best {:.3f} s".format(name, med[name], min(ts)))
    print("  time ratio rspCube_Map / map_coordinates: median {:.3f}, best {:.3f}".format(
        med["rspCube_Map"] / med["map_coordinates"],
        min(times["rspCube_Map"]) / min(times["map_coordinates"])))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
