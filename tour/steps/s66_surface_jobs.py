"""Job manager: a property between three grid surfaces (plain loop and pool) and a mask below one.

The surfaces lie on the new cube's index grid; values are checked against a
straight-line reference at a few traces."""
import numpy as np

from gogsurf.surface import make_gsurface

GRID = {"IL_FRST": 500, "IL_LAST": 540, "IL_NCRT": 4, "IL_AMNT": 11,
        "XL_FRST": 20, "XL_LAST": 44, "XL_NCRT": 2, "XL_AMNT": 13,
        "DP_FRST": 0, "DP_LAST": 400, "DP_NCRT": 20, "DP_AMNT": 21}
TRACES = [(0, 0), (5, 7), (10, 12), (3, 11)]


def own_setting():
    """The job manager step's tree and cube, for when that step did not run."""
    from plugins.gocube.new.new import new_cube_ofgrid
    from plugins.gocube.ruzevazir import Ruzevazir
    from tavra.widgets.datatree import DataTree
    tree = DataTree()
    tree.add_object(new_cube_ofgrid(dict(GRID), None, "tour_grid", "isum", "isum"))
    return tree, Ruzevazir(tree)


def run(ctx):
    tree, jobs = ctx.shared.get("tree"), ctx.shared.get("jobs")
    if tree is None:
        tree, jobs = own_setting()
    cube = tree.object_data["tour_grid"]
    nil, nxl = cube.dict_vidx["IL_AMNT"], cube.dict_vidx["XL_AMNT"]
    i, j = np.meshgrid(np.arange(nil), np.arange(nxl), indexing="ij")
    depths, values = [], []
    for name, top, value in (("tour_top", 95.0, 1500.0), ("tour_mid", 205.0, 2500.0),
                             ("tour_base", 310.0, 3200.0)):
        depth = top + 1.5 * i - 0.8 * j          # gently dipping
        vel = value + 10.0 * i + 5.0 * j
        tree.add_object(make_gsurface(name, -depth, vel=vel), select=False)  # stored negative
        depths.append(depth)
        values.append(vel)
    dp = np.linspace(cube.dict_vidx["DP_FRST"], cube.dict_vidx["DP_LAST"], cube.dict_vidx["DP_AMNT"])

    jobs.horizonattr_worker("tour_grid", "tour_base, tour_top, tour_mid", "vel", 1)
    plain = cube.prop["vel"]["array3d"]
    for a, b in TRACES:
        want = np.interp(dp, [d[a, b] for d in depths], [v[a, b] for v in values])
        assert np.allclose(plain[a, b], want, atol=1e-9), (a, b, plain[a, b], want)
    ctx.say("property vel, plain loop:", plain.dtype, plain.shape, "trace (5, 7) at",
            dp[[4, 10, 16]].tolist(), "->", plain[5, 7, [4, 10, 16]].round(2).tolist())

    jobs.horizonattr_worker("tour_grid", "tour_base, tour_top, tour_mid", "vel", 2)
    pooled = cube.prop["vel"]["array3d"]
    assert pooled.dtype == np.float32 and np.array_equal(pooled, plain.astype(np.float32))
    ctx.say("property vel, pool of 2 processes:", pooled.dtype, "same values")

    jobs.horizonveil_worker("tour_grid", "tour_mid", "below_mid", 2)
    mask = cube.prop["below_mid"]["array3d"]
    for a, b in TRACES:
        assert np.array_equal(mask[a, b], (dp > depths[1][a, b]).astype(np.float32)), (a, b)
    ctx.say("mask below tour_mid:", int(mask.sum()), "of", mask.size, "samples are 1")
    ctx.say("registered with the tree:", [(c.name, p) for c, p in tree.object_properties])
