"""Polygon crop without Matplotlib and Shapely (Point.fencekeep on the C++
ray casting) against Matplotlib's Path.contains_points, on the same
1,000,000 points and polygons of 4, 64 and 1,024 vertices.

Run: bin/tavra-python bench/bench_crop.py
"""
import time

import numpy as np
from matplotlib.path import Path

import plugins.gopoint.point as pm

N_POINTS = 1_000_000
REPEAT = 3


def polygon(n, rng):
    """A ring of n vertices around the origin (non-convex from 64 on)."""
    if n == 4:
        return np.array([[-6.0, -5.0], [7.0, -6.0], [5.0, 6.5], [-5.5, 4.0]])
    angles = np.sort(rng.uniform(0, 2 * np.pi, n))
    radii = rng.uniform(3, 10, n)
    return np.column_stack([radii * np.cos(angles), radii * np.sin(angles)])


def distance_to_ring(pts, ring):
    a, b = ring, np.roll(ring, -1, axis=0)
    ab = b - a
    t = np.clip(((pts[:, None, :] - a) * ab).sum(-1) / (ab * ab).sum(-1), 0, 1)
    closest = a + t[..., None] * ab
    return np.sqrt(((pts[:, None, :] - closest) ** 2).sum(-1)).min(axis=1)


def crop(xyz, poly, with_index=False):
    """fencekeep on a copy; its time, and the kept vertex indexes when asked
    (an index property, whose trimming and percentiles then count too)."""
    p = pm.Point("bench")
    p.set_vertexes(xyz.copy())
    if with_index:
        p.add_property("index", array=np.arange(len(xyz)))
    t0 = time.perf_counter()
    p.fencekeep(poly)
    return time.perf_counter() - t0, p.prop["index"]["array1d"] if with_index else None


def main():
    rng = np.random.default_rng(2024)
    xyz = np.column_stack([rng.uniform(-11, 11, (N_POINTS, 2)),
                           rng.uniform(-3, 0, N_POINTS)]).astype(np.float32)
    xy = xyz[:, :2]
    pm.point_in_polygon_use_mpltpath = False
    pm.point_in_polygon_use_shapely = False
    print("{:,} points, best of {}".format(N_POINTS, REPEAT))
    print("{:>8} {:>19} {:>13} {:>8} {:>9} {:>13}".format(
        "vertices", "contains_points (s)", "crop C++ (s)", "speedup", "disagree",
        "off boundary"))
    for n in (4, 64, 1024):
        poly = polygon(n, rng)
        t_mpl = float("inf")
        for _ in range(REPEAT):
            t0 = time.perf_counter()
            mask = Path(poly).contains_points(xy)
            t_mpl = min(t_mpl, time.perf_counter() - t0)
        t_own = min(crop(xyz, poly)[0] for _ in range(REPEAT))
        own = np.zeros(N_POINTS, bool)
        own[crop(xyz, poly, with_index=True)[1]] = True
        differ = np.flatnonzero(own != mask)
        # same answers away from the boundary: a disagreement must lie on it
        off = int((distance_to_ring(xy[differ].astype(float), poly) > 1e-6).sum()) if len(differ) else 0
        print("{:>8} {:>19.4f} {:>13.4f} {:>7.1f}x {:>9} {:>13}".format(
            n, t_mpl, t_own, t_mpl / t_own, len(differ), off))


if __name__ == "__main__":
    main()
