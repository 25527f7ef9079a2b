"""Job manager: new cube and parm export on worker threads, sub-cube, JavaSeis import.

The jobs run against the host's data tree, which receives the new cubes."""
import os
import time

import numpy as np
from qtpy import QtWidgets

from plugins.gocube.extfmt import qmxvol
from plugins.gocube.ruzevazir import Ruzevazir
from tavra.widgets.datatree import DataTree

GRID = {"IL_FRST": 500, "IL_LAST": 540, "IL_NCRT": 4, "IL_AMNT": 11,
        "XL_FRST": 20, "XL_LAST": 44, "XL_NCRT": 2, "XL_AMNT": 13,
        "DP_FRST": 0, "DP_LAST": 400, "DP_NCRT": 20, "DP_AMNT": 21}


def wait_for(thread, tree, count):
    """Wait for the thread, then for the tree to have received ``count`` objects."""
    if not thread.wait(120000):
        raise AssertionError("the job did not end")
    if thread.error is not None:
        raise AssertionError("the job failed: {!r}".format(thread.error))
    deadline = time.time() + 30
    while len(tree.loaded) < count and time.time() < deadline:
        QtWidgets.QApplication.processEvents()
    if len(tree.loaded) < count:
        raise AssertionError("nothing reached the tree")


def run(ctx):
    tree = DataTree(survey=ctx.shared.get("survey"))
    tree.main.survey = tree.survey
    jobs = Ruzevazir(tree)
    ctx.shared["tree"], ctx.shared["jobs"] = tree, jobs

    jobs.new_ofgrid_manager(dict(GRID), "tour_grid", "isum", "isum")
    wait_for(jobs.workerThreads[-1], tree, 1)
    grid_cube = tree.object_data["tour_grid"]
    i, j, k = np.ogrid[:11, :13, :21]
    assert np.array_equal(grid_cube.prop["isum"]["array3d"], i + j + k)
    ctx.say("new cube on a worker thread:", grid_cube.name, grid_cube.prop["isum"]["array3d"].shape,
            "survey", getattr(tree.survey, "name", None))

    sub_grid = dict(GRID, IL_FRST=508, IL_LAST=524, IL_AMNT=5, XL_NCRT=4, XL_LAST=44,
                    XL_AMNT=7, DP_FRST=100.0, DP_LAST=200.0, DP_NCRT=20.0, DP_AMNT=6)
    jobs.boxcarve_worker("tour_grid", "tour_grid_sub", sub_grid)
    sub = tree.object_data["tour_grid_sub"]
    want = grid_cube.prop["isum"]["array3d"][2:7, ::2, 5:11]
    assert sub.dict_vidx is sub_grid and np.array_equal(sub.prop["isum"]["array3d"], want)
    ctx.say("sub-cube on the GUI thread:", sub.name, sub.prop["isum"]["array3d"].shape,
            "first sample", sub.prop["isum"]["array3d"][0, 0, 0])

    parmfn = ctx.path("tour_grid_sub.parm")
    jobs.export_parms_manager("tour_grid_sub", "isum", parmfn)
    thread = jobs.workerThreads[-1]
    wait_for(thread, tree, len(tree.loaded))
    back = qmxvol.load_cube(parmfn, sub.survey)
    assert np.array_equal(back.prop[back.current_property]["array3d"], sub.prop["isum"]["array3d"])
    ctx.say("parm/seis export on a worker thread read back equal:", os.path.basename(parmfn))

    folder = ctx.path("tour_cube.js")
    written = ctx.shared.get("cube")
    if written is None or not os.path.isdir(folder):  # the JavaSeis step did not run
        written = grid_cube
        jobs.export_javaseis_worker("tour_grid", "isum", folder)
    jobs.import_javaseis_worker(folder, "tour_js_import")
    cube = tree.object_data["tour_js_import"]
    assert np.array_equal(cube.prop[cube.current_property]["array3d"],
                          written.prop[written.current_property]["array3d"])
    ctx.say("JavaSeis import:", os.path.basename(folder), "->", cube.name, cube.current_property,
            cube.prop[cube.current_property]["array3d"].shape)
    ctx.say("threads kept:", len(jobs.workerThreads), "all ended:",
            all(t.isFinished() for t in jobs.workerThreads))
