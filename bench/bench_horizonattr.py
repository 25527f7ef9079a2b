"""Cube property from grid surfaces (Ruzevazir.horizonattr_worker) against a
vectorised NumPy implementation of the same rule (per-trace searchsorted, then
whole-array arithmetic on one inline slab at a time), on a cube of
300 x 300 x 800 samples with three surfaces; then the process pool at 2, 4 and
the core count (batches of nthread inlines, every task shipping the whole
surface stack, as the job does).

Run: bin/tavra-python bench/bench_horizonattr.py [--quick]
"""
import contextlib
import os
import sys
import time
from types import SimpleNamespace

import numpy as np

from gogsurf.surface import make_gsurface
from plugins.gocube import ruzevazir
from plugins.gocube.cube import Cube

SHIFT = 4000000.0
REPEAT = 3


class Quiet:
    def setRange(self, *args):
        pass

    def setValue(self, *args):
        pass


def setting(nil, nxl, ndp):
    """A job manager on a tree holding the cube and three dipping, undulating surfaces."""
    vidx = {"IL_FRST": 1, "IL_LAST": nil, "IL_NCRT": 1, "IL_AMNT": nil,
            "XL_FRST": 1, "XL_LAST": nxl, "XL_NCRT": 1, "XL_AMNT": nxl,
            "DP_FRST": 0.0, "DP_LAST": 10.0 * (ndp - 1), "DP_NCRT": 10.0, "DP_AMNT": ndp}
    cube = Cube("bench")
    cube.dict_vidx = vidx
    i, j = np.meshgrid(np.arange(nil), np.arange(nxl), indexing="ij")
    rng = np.random.default_rng(11)
    objects = {"bench": cube}
    for k, (top, value) in enumerate(((1500.0, 2000.0), (3800.0, 3000.0), (6000.0, 4500.0))):
        depth = top + 2.0 * i - 1.5 * j + 80.0 * np.sin(i / 23.0 + k) * np.cos(j / 31.0)
        amp = value + 50.0 * np.cos(i / 17.0) + rng.uniform(-5, 5, depth.shape)
        objects["s%d" % k] = make_gsurface("s%d" % k, -depth, amp=amp)
    tree = SimpleNamespace(object_data=objects, main=SimpleNamespace(progress_bar=Quiet()),
                           add_object_property=lambda cube, name: None)
    return ruzevazir.Ruzevazir(tree), cube


def stack(job):
    """The framed surface stack as the job builds it (surfaces sorted by depth)."""
    grids = sorted(((np.abs(s.gridz["array"]), s.prop["amp"]["array2d"])
                    for name, s in job.treebase.object_data.items() if name != "bench"),
                   key=lambda g: g[0][0, 0])
    depth = [g[0] for g in grids]
    props = [g[1] for g in grids]
    return ([depth[0] - SHIFT] + depth + [depth[-1] + SHIFT],
            [props[0]] + props + [props[-1]])


def numpy_rule(dp, depth_arrays, prop_arrays):
    """The same rule, vectorised: for each sample the layer whose bottom is the
    first bound at or below it, then the straight-line blend (weight 0 in a
    layer of 1 or less)."""
    D = np.stack(depth_arrays, axis=-1)
    V = np.stack(prop_arrays, axis=-1)
    nil, nxl, nb = D.shape
    out = np.empty((nil, nxl, len(dp)))
    layer = np.empty((nxl, len(dp)), np.intp)
    for i in range(nil):
        Di, Vi = D[i], V[i]
        for j in range(nxl):
            layer[j] = np.searchsorted(Di[j], dp, side="left")
        top = np.maximum(layer - 1, 0)
        if (top >= nb - 1).any():
            raise IndexError("Bottom layer depth is too small.")
        topZ = np.take_along_axis(Di, top, axis=1)
        botZ = np.take_along_axis(Di, top + 1, axis=1)
        topV = np.take_along_axis(Vi, top, axis=1)
        botV = np.take_along_axis(Vi, top + 1, axis=1)
        thickness = botZ - topZ
        weight = np.divide(dp - topZ, thickness, out=np.zeros_like(thickness), where=thickness > 1)
        out[i] = topV + (botV - topV) * weight
    return out


@contextlib.contextmanager
def quiet_workers():
    """Pool processes started here write their "Done IL" lines to nowhere."""
    saved = os.dup(2)
    null = os.open(os.devnull, os.O_WRONLY)
    os.dup2(null, 2)
    try:
        yield
    finally:
        os.dup2(saved, 2)
        os.close(null)
        os.close(saved)


def best(run, repeat=REPEAT):
    """Shortest of `repeat` runs, each after the last one's result was freed (the
    first touch of memory the process never had is timed once at most)."""
    times, result = [], None
    for _ in range(repeat):
        result = None
        t0 = time.perf_counter()
        result = run()
        times.append(time.perf_counter() - t0)
    return min(times), result


def main():
    quick = "--quick" in sys.argv
    nil, nxl, ndp = (60, 60, 200) if quick else (300, 300, 800)
    job, cube = setting(nil, nxl, ndp)
    ruzevazir.logger.setLevel("WARNING")  # a "Done IL" line per inline is not what is timed
    ncore = os.cpu_count() or 1
    print("cube {} x {} x {} ({:,} samples), 3 surfaces, {} cores, best of {}".format(
        nil, nxl, ndp, nil * nxl * ndp, ncore, REPEAT))

    def plain():
        job.horizonattr_worker("bench", "s2,s0,s1", "amp", 1)
        return cube.prop.pop("amp")["array3d"]
    t_own, own = best(plain)
    dp = np.linspace(0.0, 10.0 * (ndp - 1), ndp)
    depth_arrays, prop_arrays = stack(job)
    t_np, ref = best(lambda: numpy_rule(dp, depth_arrays, prop_arrays))
    same = np.array_equal(own, ref)
    print("{:<34} {:>9.3f} s".format("NumPy, same rule", t_np))
    print("{:<34} {:>9.3f} s   {:.1f}x the NumPy time, identical values: {}".format(
        "horizonattr_worker, nthread 1", t_own, t_np / t_own, same))
    for n in sorted({2, 4, ncore}):
        def pool():
            job.horizonattr_worker("bench", "s2,s0,s1", "amp", n)
            return cube.prop.pop("amp")["array3d"]
        with quiet_workers():
            t_pool, got = best(pool, 1)
        print("{:<34} {:>9.3f} s   {:.2f}x the plain loop, float32 of the same values: {}".format(
            "horizonattr_worker, nthread {}".format(n), t_pool, t_own / t_pool,
            np.array_equal(got, own.astype(np.float32))))


if __name__ == "__main__":
    main()
