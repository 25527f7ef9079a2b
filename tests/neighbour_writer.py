"""The writer the neighbour runs against: a process of root's that takes one
request (JSON) a line on standard input and answers each with one line (JSON)
on the descriptor named by its argument, so that the examples of a property
share one interpreter and its imports. tests/neighbour.py starts it after the
code of tests/otheruser.py's MAKE and its own MORE_WRITERS.

Requests: "write" (the run of a writer, MORE_WRITERS's write_as), "killed"
(a JavaSeis write whose process ends before it finishes: its leftover stays),
"read" (a dataset through the project's reader, against what was written),
and "hold" and "release": a file opened as standard input or output, as a
shell opens what it hands the program it starts, until the next "release".
The requests come on a copy of its first standard input, which "hold" may
take. The modules that say something as they load are loaded first, so that
nothing of theirs lands in a standard output held.
"""
import json
import os
import sys
import tempfile
import traceback

import numpy as np
import tavra.utils.envars

answers = os.fdopen(int(sys.argv[1]), "w")
requests = os.fdopen(os.dup(0), "r")
NCORE = tavra.utils.envars.NCORE
for _name in ("plugins.gocube.extfmt.segy", "plugins.gocube.extfmt.javaseis"):
    __import__(_name)
held = {}  # descriptor: a copy of what it was before "hold"
OPEN_FOR = {"r": os.O_RDONLY | os.O_NONBLOCK, "w": os.O_WRONLY, "rw": os.O_RDWR}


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


def hold(fd, path, mode):
    sys.stdout.flush()  # what was said before goes where it was said
    held.setdefault(fd, os.dup(fd))
    f = os.open(path, OPEN_FOR[mode])
    os.dup2(f, fd)
    os.close(f)


def release():
    try:
        sys.stdout.flush()
    except OSError:
        pass
    for fd, was in held.items():
        os.dup2(was, fd)
        os.close(was)
    held.clear()


def read(path, seed):
    from pieseis.io.jsfile import JavaSeisDataset
    samples = make_cube(seed).prop["V"]["array3d"]  # noqa: F821 (MAKE's)
    jsd = JavaSeisDataset.open(path)
    same = all(np.array_equal(jsd.read_frame_trcs(k), samples[k - 1]) for k in range(1, 11))
    return "same" if same else "differs"


answer(said="ready")
for line in requests:
    req = json.loads(line)
    if "tmpdir" in req:
        os.environ["TMPDIR"] = req["tmpdir"]
        tempfile.tempdir = None
    tavra.utils.envars.NCORE = NCORE if req.get("pool") else 1
    try:
        if req["op"] == "write":
            write_as(req["run"], req["out"], req["seed"], req["secondaries"])  # noqa: F821 (MORE_WRITERS's)
            result = dict(said="written")
        elif req["op"] == "hold":
            hold(req["fd"], req["path"], req["mode"])
            result = dict(said="holding")
        elif req["op"] == "release":
            release()
            result = dict(said="released")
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
