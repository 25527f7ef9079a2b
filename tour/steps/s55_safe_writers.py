"""Provoke faults on purpose, a full disk and a JavaSeis write that fails half-way, while overwriting a qmx pair, a SEG-Y file and a JavaSeis dataset: the earlier files stay whole; an unfinished dataset is refused."""
import hashlib
import os
import subprocess
import sys
import textwrap

import numpy as np

CHILD = textwrap.dedent("""
    import os, resource, signal, sys
    import numpy as np
    from plugins.gocube.extfmt import javaseis
    from tavra.gocube.cube import Cube
    from gosurvey.new.new import new_survey_ofgrid
    out = sys.argv[1]
    grid = {"IL_FRST": 1, "IL_LAST": 60, "IL_NCRT": 1, "IL_AMNT": 60,
            "XL_FRST": 1, "XL_LAST": 40, "XL_NCRT": 1, "XL_AMNT": 40,
            "DP_FRST": 0.0, "DP_LAST": 396.0, "DP_NCRT": 4.0, "DP_AMNT": 100}
    cube = Cube("bigger")
    cube.instofgridD(grid, new_survey_ofgrid(grid).geometry, np.ones((60, 40, 100), "f4"))
    # a disk that takes no file beyond 100 KB: the soft limit alone, under the
    # hard one of the user's session (which no process may raise)
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    hard = resource.getrlimit(resource.RLIMIT_FSIZE)[1]
    soft = 100000 if hard == resource.RLIM_INFINITY else min(100000, hard)
    resource.setrlimit(resource.RLIMIT_FSIZE, (soft, hard))
    for write in (lambda: cube.write_qmx_parms(out + ".parm"), lambda: cube.write_segy(out + ".sgy"),
                  lambda: cube.write_javaseis(out + ".js")):
        try:
            write()
        except OSError as e:
            print("refused:", e.strerror)
""")


def own_cube():
    from gosurvey.new.new import new_survey_ofgrid
    from tavra.gocube.cube import Cube
    vidx = {"IL_FRST": 1, "IL_LAST": 12, "IL_NCRT": 1, "IL_AMNT": 12,
            "XL_FRST": 1, "XL_LAST": 15, "XL_NCRT": 1, "XL_AMNT": 15,
            "DP_FRST": 0.0, "DP_LAST": 196.0, "DP_NCRT": 4.0, "DP_AMNT": 50}
    cube = Cube("tour_safe_cube")
    array = np.random.default_rng(5).standard_normal((12, 15, 50)).astype(np.float32)
    cube.instofgridD(vidx, new_survey_ofgrid(vidx).geometry, array, dataVelType="VINT")
    return cube


def digest(path):
    h = hashlib.sha256()
    for root, _, files in sorted(os.walk(path)) if os.path.isdir(path) else [("", [], [path])]:
        for name in sorted(files):
            with open(os.path.join(root, name), "rb") as f:
                h.update(f.read())
    return h.hexdigest()[:16]


def run(ctx):
    from plugins.gocube.extfmt import javaseis, qmxvol, segy
    folder = ctx.path("safe_writers")
    os.makedirs(folder, exist_ok=True)
    base = os.path.join(folder, "earlier")
    cube = own_cube()
    prop = cube.current_property
    cube.write_qmx_parms(base + ".parm", prop)
    cube.write_segy(base + ".sgy", prop)
    cube.write_javaseis(base + ".js", prop)
    names = ["earlier.parm", "earlier.seis", "earlier.sgy", "earlier.js"]
    before = {n: digest(os.path.join(folder, n)) for n in names}
    ctx.say("earlier files:", ", ".join("{} {}".format(n, d) for n, d in before.items()))

    full = subprocess.run([sys.executable, "-c", CHILD, base], capture_output=True, text=True, timeout=300)
    refused = [line for line in full.stdout.splitlines() if line.startswith("refused")]
    assert len(refused) == 3, (full.stdout, full.stderr)
    ctx.say("a bigger cube on a disk made full on purpose:", "; ".join(refused))

    def failing(iframe, *args):
        if iframe == 7:
            raise OSError("the disk went away")
        return real(iframe, *args)
    # in this process, where the frame task can be swapped
    real, ncore = javaseis.write1frame, javaseis.NCORE
    javaseis.write1frame, javaseis.NCORE = failing, 1
    try:
        cube.write_javaseis(base + ".js", prop)
        raise AssertionError("the write did not fail")
    except OSError as exc:
        ctx.say("a JavaSeis overwrite made to fail at frame 7 on purpose:", exc)
    finally:
        javaseis.write1frame, javaseis.NCORE = real, ncore

    after = {n: digest(os.path.join(folder, n)) for n in names}
    assert after == before, (before, after)
    samples = cube.prop[prop]["array3d"]
    for back in (qmxvol.load_cube(base + ".parm", cube.survey), segy.load_cube(base + ".sgy", cube.survey),
                 javaseis.load_cube(base + ".js", cube.survey)):
        assert np.array_equal(back.prop[back.current_property]["array3d"], samples)
    ctx.say("the earlier files are byte-identical and load back with their samples")

    assert sorted(os.listdir(folder)) == sorted(names), os.listdir(folder)  # nothing left beside them

    from pieseis.io.jsfile import JavaSeisDataset
    from pieseis.io.stock_props import stock_props
    jsd = JavaSeisDataset.open(os.path.join(folder, "half.js"), "w", axis_lengths=[50, 15, 12],
                               axis_propdefs={"DEPTH": stock_props["SAMPLE"], "XLINE_NO": stock_props["XLINE_NO"],
                                              "ILINE_NO": stock_props["ILINE_NO"]})
    for k in range(1, 7):
        jsd.write_frame(samples[k - 1], {}, 15, k)
    (building,) = [n for n in os.listdir(folder) if n not in names]
    ctx.say("half.js after 6 of its 12 frames: nothing at its name,", building, "beside it")
    try:
        JavaSeisDataset.open(os.path.join(folder, building))
        raise AssertionError("an unfinished dataset opened")
    except ValueError as exc:
        ctx.say("which is refused:", exc)
    jsd.discard()
