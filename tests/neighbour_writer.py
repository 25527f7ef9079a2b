"""The writer the neighbour runs against: a process of root's that takes one
request (JSON) a line on standard input and answers each with one line (JSON)
on the descriptor named by its argument, so that the examples of a property
share one interpreter and its imports. tests/neighbour.py starts it after the
code of tests/otheruser.py's MAKE and its own MORE_WRITERS.

Requests: "write" (the run of a writer, MORE_WRITERS's write_as), "killed"
(a JavaSeis write whose process ends before it finishes: its leftover stays)
and "read" (a dataset through the project's reader, against what was written).
"""
import json
import os
import sys
import tempfile
import traceback

import numpy as np
import tavra.utils.envars

answers = os.fdopen(int(sys.argv[1]), "w")
NCORE = tavra.utils.envars.NCORE


def answer(**what):
    answers.write(json.dumps(what) + "\n")
    answers.flush()


def refused(e):
    return dict(said="refused", type=type(e).__name__, text=str(e))


def killed(out, secondaries):
    """A dataset begun at out by a process that then ends: its build stays."""
    pid = os.fork()
    if pid == 0:
        try:
            from pieseis.io.jsfile import JavaSeisDataset
            from pieseis.io.stock_props import stock_props
            jsd = JavaSeisDataset.open(out, "w", axis_lengths=[50, 20, 10], axis_propdefs={
                "DEPTH": stock_props["SAMPLE"], "XLINE_NO": stock_props["XLINE_NO"],
                "ILINE_NO": stock_props["ILINE_NO"]}, secondaries=secondaries)
            jsd.write_frame(make_cube(1).prop["V"]["array3d"][0], {}, 20, 1)  # noqa: F821 (MAKE's)
        finally:
            os._exit(0)
    os.waitpid(pid, 0)


def read(path, seed):
    from pieseis.io.jsfile import JavaSeisDataset
    samples = make_cube(seed).prop["V"]["array3d"]  # noqa: F821 (MAKE's)
    jsd = JavaSeisDataset.open(path)
    same = all(np.array_equal(jsd.read_frame_trcs(k), samples[k - 1]) for k in range(1, 11))
    return "same" if same else "differs"


answer(said="ready")
for line in sys.stdin:
    req = json.loads(line)
    os.environ["TMPDIR"] = req["tmpdir"]
    tempfile.tempdir = None
    tavra.utils.envars.NCORE = NCORE if req.get("pool") else 1
    try:
        if req["op"] == "write":
            write_as(req["run"], req["out"], req["seed"], req["secondaries"])  # noqa: F821 (MORE_WRITERS's)
            result = dict(said="written")
        elif req["op"] == "killed":
            killed(req["out"], req["secondaries"])
            result = dict(said="done")
        else:
            result = dict(said=read(req["out"], req["seed"]))
    except (ValueError, TypeError, OSError) as e:
        result = refused(e)
    except BaseException:
        result = dict(said="error", text=traceback.format_exc())
    sys.stdout.flush()
    sys.stderr.flush()
    answer(**result)
