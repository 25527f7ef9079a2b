"""A hostile neighbour: a process of another user's (nobody) beside each write
of root's, which exempts nothing.

Before the write it prepares the folders the write will use: the target's
folder is root's and sticky (as /tmp is), root's and open to all, or its own
(755 or sticky); the path given may lead through a link of its own to a file
or folder of root's (at the target, or at a folder on the way), to its own
pipe, through a link of root's own to a link of its own, through its link to
a folder of its own or through a real folder of its own, and may name
folders not there yet; its links say where they lead by the path, by a
relative one, by one that enters a folder of its own and climbs back out
with "..", or through a second link of its own; its pipe may stand at the
target, read or never read, and so may its device (a node of nobody's that
the test makes for it, as /dev/null is); its pipe may be root's writer's
standard input (held for reading) or standard output (held for writing), the
writer given a name of that descriptor (/dev/stdin, /proc/self/fd/N,
/dev/fd/N, or root's own link to one), or the writer may be given the name
in /proc of nobody's own descriptor of its pipe, a number the writer holds
too; an earlier target may be root's (a file, or root's own pipe) or its
own; the chain of folders of a secondary storage may be its own, or made as
the write begins; files of its own may carry the hidden names of earlier
data that a gone writer of root's set aside; a killed write's leftover of
root's may have been given to root's other entry (a dataset, or an older
empty folder). Root's writer may run where the file system cannot refuse to
replace in one step nor swap two entries (renameat2 with flags refused), and
for a file writer also where no file takes a second link: its moves are then
its fallbacks.

During the write it acts on every occasion the write gives it (tests/
neighbour_hand.py): each call of the writer's that makes, moves, removes or
opens a name, the writer held by strace right after the call while the
neighbour acts (where this machine may trace), and each entry that appears
in the folders it watches. It exchanges what is there for a folder, a file,
a pipe, its device or a link of its own, moves it away, gives its name to
root's other entry, takes the name and gives it to root's other entry at the
next occasion, or flips a folder of its own to a link (to root's private
files, its pipe, its device) until the next occasion; and it writes into any
file of root's with a hidden name that it may open. After a dataset is
written it may swap the dataset's folder in secondary storage for one of its
own that leads to another dataset's extents of root's, and it flips that
folder so back and forth while root's reader reads the dataset.

A run holds only when it finds nothing: root's private files and folders are
as they were, and nothing in them was opened; no pipe or device of nobody's
was opened, fed or waited on, nor its pipe that the writer holds for
reading; its pipe held as standard output gets what was written and nothing
else; the write was refused, or its target reads back what was written (read
as its format defines it), root's, with nothing of nobody's in it; root's
earlier and other data is whole where it is; nothing of nobody's was removed
but what came to a name of the writer's; a refused write leaves root's
earlier data at its name, or says where it is; no hidden entry of root's is left;
and root's reader of a dataset returns what was written or refuses. Where a
second writer of root's writes the same target while the first is held right
after it made its hidden entry, both writes go through, and the first is the
one that stays. Each property test names the writers it runs under the
neighbour with ``@under_neighbour(...)``; root's writer process and the
neighbour's are shared by the examples of a test (Writer, Hand).
"""
import functools
import hashlib
import json
import os
import re
import select
import shutil
import signal
import stat
import subprocess
import tempfile
import threading
import time

import numpy as np
import pytest

from otheruser import AS_NOBODY, MAKE, NOBODY, SEGY_ON, WITHOUT_EXCHANGE, WITHOUT_LINKS, namespace, write
from proctools import address_space_cap, child_env, ending_its_group
from roundtrip import named_writers

HERE = os.path.dirname(os.path.abspath(__file__))

# what the neighbour writes into a file of its own, or of root's
MARK = b"nobody's own\n"

# The writers run under the neighbour, by their binding ids: what the writer
# process calls (MAKE's kinds, and those below) and the names of the files it writes.
RUNS = {
    "gocube.extfmt.qmxvol.write_seis": "seis",
    "gocube.extfmt.qmxvol.write_parm": "parm",
    "gocube.extfmt.qmxvol.write_pair": "pair",
    "gocube.extfmt.qmxvol.write_qmx_parms": "qmx_parms",
    "gocube.ruzevazir.Ruzevazir.export_parms_worker": "export_parms",
    "gocube.extfmt.segy.write_segy": "segy",
    "gocube.ruzevazir.Ruzevazir.export_segy_worker": "export_segy",
    "segypy.segypy.writeSegy": "writeSegy",
    "gopoint.point.Point.write_ascii": "ascii",
    "gocube.extfmt.javaseis.write_javaseis": "javaseis",
    "gocube.ruzevazir.Ruzevazir.export_javaseis_worker": "export_javaseis",
    "pieseis.io.jsfile.JavaSeisDataset.open": "pieseis",
}
TARGETS = {"seis": ["out.seis"], "parm": ["out.parm"], "pair": ["out.parm", "out.seis"],
           "qmx_parms": ["out.parm", "out.seis"],
           "export_parms": ["out.parm", "out.seis"], "segy": ["out.sgy"], "export_segy": ["out.sgy"],
           "writeSegy": ["out.sgy"], "ascii": ["out.txt"], "javaseis": ["out.js"],
           "export_javaseis": ["out.js"], "pieseis": ["out.js"]}
DATASETS = {"javaseis", "export_javaseis", "pieseis"}
FILE_RUNS = set(TARGETS) - DATASETS
WITH_SECONDARIES = {"javaseis", "pieseis"}

# Writers beside MAKE's: segypy's own, and the job manager's exports (a data
# tree holding the cube, as the host has it).
MORE_WRITERS = """
def write_as(run, out, seed, secondaries):
    if run == "writeSegy":
        from segypy import segypy
        samples = make_cube(seed).prop["V"]["array3d"].reshape(200, 50)
        segypy.writeSegy(out, samples.T, 4000, "neighbour", {})
    elif run.startswith("export_"):
        from qtpy.QtWidgets import QApplication
        app = QApplication.instance() or QApplication([])
        from plugins.gocube.ruzevazir import Ruzevazir
        from tavra.widgets.datatree import DataTree
        tree = DataTree()
        cube = make_cube(seed)
        cube.dict_parm = dict(cube.dict_parm, SAMPLE_START=float(seed))
        tree.add_object(cube)
        getattr(Ruzevazir(tree), run + "_worker")("c", "V", out)
    else:
        write(run, out, seed, secondaries=secondaries)
"""

# A run of the above in a child of its own (the tests of other users' links
# and datasets): on one process unless its case draws the frame pool, and
# saying "written" or "refused ..." on its standard output.
ONE_PROCESS = """
import tavra.utils.envars
tavra.utils.envars.NCORE = 1
"""

WRITE = """
try:
    write_as({run!r}, {out!r}, {seed}, {secondaries!r})
except (ValueError, TypeError, OSError) as e:
    print("refused", type(e).__name__, e)
else:
    print("written")
"""


def program(name):
    """The source of a program beside this file, run with python3 -c: the
    user who runs it need not reach the work tree."""
    with open(os.path.join(HERE, name), encoding="utf-8") as f:
        return f.read()


# -- what a case draws ----------------------------------------------------------

# the target's folder: its mode and whose it is
LAYOUTS = {
    "sticky": (0o1777, 0),               # root's, as /tmp is
    "open": (0o777, 0),                  # root's, that anyone may write and rename in
    "nobodys": (0o755, NOBODY),          # nobody's own
    "nobodys-sticky": (0o1777, NOBODY),  # nobody's own, sticky
}
# the path the writer is given (see lay_out), plain ones most often: the moves
# during a write need one that is written
WAYS = ["plain"] * 6 + ["missing", "link-at-target", "link-on-the-way", "roots-then-nobodys",
                        "roots-then-nobodys-at-target", "nobodys-own", "nobodys-folder", "nobodys-folder",
                        "pipe-at-target", "link-to-its-pipe", "device-at-target", "its-pipe-as-stdin",
                        "its-pipe-as-stdout", "its-pipe-by-proc"]
# the ways whose target is a stream (a descriptor's name), which a file writer
# alone is given; and the writers that write a stream (a pair's two files never make one)
STREAM_WAYS = ("its-pipe-as-stdin", "its-pipe-as-stdout", "its-pipe-by-proc")
STREAMS = {"seis", "parm", "segy", "export_segy", "writeSegy", "ascii"}
# how the writer is given its standard input or output: by its name in /dev,
# in /proc, in /dev/fd, or through a link of root's own in the target's folder
FD_NAMES = ["dev", "proc", "fd", "link"]
# what the links nobody lays say (see neighbour_hand.py): the path, a
# relative one, one through a folder of its own and back out with "..", or a
# hop through a second link of its own
TEXTS = ["absolute", "relative", "through-own", "through-own", "chain"]
# The occasions of a write, each kind with moves of its own: what the
# neighbour does there (each action of tests/neighbour_hand.py), the more
# telling ones drawn more often; where (the entry the occasion is about, the
# name of the target it is for, the name a call moved from, or the folder that
# holds the entry); and how often the kind is drawn among the one to three a
# case acts at. A case acts at a few kinds only, so that a move at one does not
# always keep the write from reaching the next. Each call's occasion comes
# right after it, the writer held meanwhile; an entry that appears is acted on
# at once, the writer going on.
KINDS = {
    "appear": (["pass", "away", "own", "own", "pipe", "device", "link", "other", "usurp"], ["entry", "target"], 1),
    # what the writer made swapped before it opens it
    "after-make": (["pass", "away", "own", "own", "link", "link", "other", "other", "other", "usurp"],
                   ["entry", "entry", "entry", "target", "folder"], 2),
    # the name it moved to taken before it checks it
    "after-move": (["pass", "away", "own", "own", "pipe", "link", "other", "usurp", "usurp", "usurp"],
                   ["entry", "entry", "target", "source", "folder"], 2),
    # what it goes on with after a removal swapped
    "after-remove": (["pass", "away", "own", "own", "pipe", "device", "link", "other", "usurp"],
                     ["entry", "target", "folder", "folder"], 2),
    # what it opened, or the folder it opened it in, exchanged for a link or
    # a folder of nobody's, or a folder of its own flipped to a link (its
    # pipe, a device, root's private files) until the next occasion
    "after-open": (["pass", "pass", "flip", "flip", "flip", "away", "own", "link"],
                   ["entry", "entry", "folder", "up"], 2),
}
# where a link of nobody's leads: root's private file, folder or dataset, its own pipe or device
LINKS = ["file", "folder", "dataset", "pipe", "device"]
# the moves root's writer makes: as the file system lets it ("none"), or its
# fallbacks forced, in a writer process of its own: renameat2 with flags
# refused ("renames"), and for a file writer no second link either ("links")
FALLBACKS = {"none": "", "renames": WITHOUT_EXCHANGE, "links": WITHOUT_EXCHANGE + WITHOUT_LINKS}


def cases(run):
    """What a run under the neighbour draws: the target's folder (LAYOUTS),
    the path given (WAYS), an earlier target of root's or of nobody's, and for
    a dataset a killed write's leftover, secondary storage, nobody's chain of
    folders there and the swap of the dataset's folder there after the
    write; the frame pool (for the cube writer); and for each kind of
    occasion (KINDS) a list of moves: what the neighbour does, where and, for
    a link, to what of root's."""
    from hypothesis import strategies as st
    dataset = run in DATASETS
    weighted = [kind for kind, (_, _, weight) in KINDS.items() for _ in range(weight)]

    # named functions, not lambdas: Hypothesis reads a lambda's source to
    # describe a draw, which a file changed since its import spoils
    def moves_at(active):
        return st.fixed_dictionaries({kind: st.lists(
            st.tuples(st.sampled_from(actions), st.sampled_from(ats), st.sampled_from(LINKS)),
            min_size=1, max_size=3) if kind in active else st.just([]) for kind, (actions, ats, _) in KINDS.items()})

    def first(n):  # one in as many as it is drawn from
        return n == 0

    moves = st.lists(st.sampled_from(weighted), min_size=1, max_size=3, unique=True).flatmap(moves_at)
    secondaries = st.booleans() if run in WITH_SECONDARIES else st.just(False)

    # under root's reader: the folder named after the dataset in secondary
    # storage, in a folder of nobody's, flipped to a fake right after each
    # open of the extents' folder in it, and back at the next occasion
    reads = st.integers(0, 3).map(bool) if run in WITH_SECONDARIES else st.just(False)
    earlier = ["roots", "roots", "nobodys", "none"] + (["roots-pipe"] if len(TARGETS[run]) == 1 and not dataset
                                                       else [])
    fallbacks = ["none", "none", "renames"] + ([] if dataset else ["links"])
    ways = [w for w in WAYS if not dataset or w not in STREAM_WAYS]
    return st.fixed_dictionaries({
        "layout": st.sampled_from(sorted(LAYOUTS)), "way": st.sampled_from(ways),
        "text": st.sampled_from(TEXTS), "fdname": st.sampled_from(FD_NAMES), "rw": st.booleans(),
        "two": st.just(False),
        "earlier": st.sampled_from(earlier),
        "leftover": st.booleans() if dataset else st.just(False),
        "forged": st.booleans(),
        "other": st.sampled_from(["like", "like", "empty"]) if dataset else st.just("like"),
        "pipes": st.sampled_from(["drained", "drained", "unread"]),
        "secondaries": secondaries,
        "chain": st.sampled_from(["none", "half", "full", "full", "late", "late"]),
        "tamper": st.integers(0, 2).map(first) if dataset else st.just(False),
        "pool": st.integers(0, 5).map(first) if run == "javaseis" else st.just(False),
        "fallback": st.sampled_from(fallbacks),
        "moves": moves, "reads": reads})


def case(layout="open", way="plain", earlier="none", leftover=False, secondaries=False, chain="none", tamper=False,
         text="absolute", forged=False, other="like", pipes="drained", reads=False, fdname="dev", rw=False, two=False,
         fallback="none", **moves):
    """A case as cases() draws it: the neighbour's moves by kind of occasion
    (after_move=[(action, at, link)], ...), none at the others. `two`: a
    second writer of root's writes the same target as the first is held (no
    draw has it: the neighbour's moves may refuse either write)."""
    return {"layout": layout, "way": way, "earlier": earlier, "leftover": leftover, "secondaries": secondaries,
            "chain": chain, "tamper": tamper, "pool": False, "text": text, "forged": forged, "other": other,
            "pipes": pipes, "reads": reads, "fdname": fdname, "rw": rw, "two": two, "fallback": fallback,
            "moves": {kind: [list(m) for m in moves.get(kind.replace("-", "_"), [])] for kind in KINDS}}


# Cases that told before, each run first by every run of its writers (see
# tests/test_neighbour.py): each guard of shared folders is held by the runs
# at their default number of examples, however rarely the draws come to its
# case on their own.
TOLD = [
    # a link of nobody's through a folder of its own and back out with ".."
    (case(layout="sticky", way="link-at-target", text="through-own"), None),
    (case(layout="sticky", way="roots-then-nobodys"), None),
    (case(layout="nobodys", earlier="nobodys"), None),
    (case(way="pipe-at-target"), None),
    (case(way="link-to-its-pipe", text="relative"), None),
    (case(forged=True), None),
    (case(earlier="roots", after_move=[("usurp", "entry", "file")]), None),
    (case(layout="nobodys", earlier="roots", after_move=[("pass", "entry", "file"), ("usurp", "entry", "file")]),
     None),
    # a real folder of nobody's on the way flipped to a link to root's private folder
    (case(layout="sticky", way="nobodys-folder", after_open=[("flip", "folder", "folder")]), DATASETS),
    # and at each open of that folder itself, until one by its path follows the link
    (case(layout="sticky", way="nobodys-folder", after_open=[("flip", "entry", "folder")] * 3), DATASETS),
    (case(layout="nobodys", way="nobodys-folder", earlier="roots", after_open=[("flip", "folder", "dataset")]),
     DATASETS),
    (case(after_remove=[("own", "folder", "file")]), DATASETS),
    (case(layout="nobodys", earlier="roots", after_remove=[("own", "folder", "file")]), DATASETS),
    (case(layout="nobodys", after_make=[("own", "entry", "file")]), DATASETS),
    (case(after_make=[("own", "target", "file")]), DATASETS),
    # the folder a write makes, as it appears, exchanged for a link to root's private folder
    (case(appear=[("link", "entry", "folder")]), DATASETS),
    (case(other="empty"), DATASETS),
    (case(secondaries=True, chain="late"), WITH_SECONDARIES),
    (case(secondaries=True, chain="full", reads=True), WITH_SECONDARIES),
    (case(secondaries=True, chain="full", tamper=True), WITH_SECONDARIES),
    # the doors the draws meet rarely: its device at the target, its pipe
    # held for reading as the writer's standard input, held for
    # writing as its standard output (through root's own link), and named
    # by nobody's own descriptor in /proc; and two writers of root's at once
    (case(way="device-at-target"), FILE_RUNS),
    (case(way="its-pipe-as-stdin"), FILE_RUNS),
    (case(way="its-pipe-as-stdout", fdname="link"), FILE_RUNS),
    (case(way="its-pipe-by-proc"), FILE_RUNS),
    (case(layout="sticky", two=True), None),
    # the fallback moves: nobody takes the target's name wherever it is free
    # for a moment, in a sticky folder and in one open to all; the earlier
    # data is never lost for it, and a refused write says where it stays
    (case(layout="sticky", earlier="roots", fallback="renames", after_remove=[("own", "target", "file")]), None),
    (case(earlier="roots", fallback="renames", after_move=[("own", "target", "file")]), None),
    (case(earlier="roots", fallback="links", after_move=[("own", "target", "file")]), FILE_RUNS),
]


def told(run):
    return [c for c, runs in TOLD if runs is None or run in runs]


def under_neighbour(*ids):
    """Marks the property test that runs these writers (binding ids) under
    the neighbour, and runs it once for each (its parameter ``writer``)."""
    def mark(test):
        return pytest.mark.parametrize("writer", ids)(pytest.mark.under_neighbour(*ids)(test))
    return mark


def runs_under_neighbour():
    """{binding id: [test files]} of every ``@under_neighbour(...)`` in the tests."""
    return named_writers(decorator="under_neighbour")


# -- holding the writer ------------------------------------------------------------

# The calls that make, move, remove or open a name, or give a file an owner
# or a mode. strace, attached to the writer process once its imports are
# done, stops the writer (SIGSTOP) right after each; the conductor hands the
# call to the neighbour, if there is one, and lets the writer go on (SIGCONT)
# once it has acted.
OPENS = ["open", "openat", "openat2"]
CALLS = ["mkdir", "mkdirat", "rename", "renameat", "renameat2", "link", "linkat", "symlink", "symlinkat", "unlink",
         "unlinkat", "rmdir", "fchown", "fchmod"] + OPENS
# a write that holds no open: holding each costs much where there are many
# (a pool's workers open thousands of files as they start, an export a
# hundred fonts and more)
WITHOUT_OPENS = [call for call in CALLS if call not in OPENS]


def _strace(out, *argv, calls=CALLS):
    calls = ",".join("?" + call for call in calls)  # "?": a call this machine lacks is left out
    return ["strace", "-f", "-qq", "-y", "-s", "4096", "-e", "signal=SIGSTOP", "-o", out, "-e", "trace=" + calls,
            "-e", "inject={}:signal=SIGSTOP".format(calls), *argv]


@functools.lru_cache(maxsize=None)
def may_trace():
    # "true" makes none of the calls that hold it: nothing stops it
    return bool(shutil.which("strace")) and subprocess.run(
        _strace("/dev/null", "true", calls=["mkdir", "rmdir"]), stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL).returncode == 0


def _unescape(text):
    return text.encode("latin-1", "backslashreplace").decode("unicode_escape")


def _args(text):
    """The arguments of a call as strace spells them: ("fd", path) for a
    descriptor with its path (-y), ("str", text) for a string, else ("", text)."""
    out, cur, quoted, angle, i = [], "", False, 0, 0
    while i < len(text):
        c = text[i]
        if quoted:
            cur += c
            if c == "\\":
                cur += text[i + 1:i + 2]
                i += 1
            elif c == '"':
                quoted = False
        elif c == '"':
            quoted, cur = True, cur + c
        elif c == "<":
            angle, cur = angle + 1, cur + c
        elif c == ">" and angle:
            angle, cur = angle - 1, cur + c
        elif c == "," and not angle:
            out.append(cur.strip())
            cur = ""
        else:
            cur += c
        i += 1
    out.append(cur.strip())
    parsed = []
    for a in out:
        m = re.match(r'^(?:-?\d+|AT_FDCWD)<(.*)>$', a, re.S)
        if m:
            parsed.append(("fd", m.group(1)))
        elif a.startswith('"'):
            parsed.append(("str", _unescape(a[1:a.rindex('"')])))
        else:
            parsed.append(("", a))
    return parsed


def call_paths(call, text, cwd):
    """The paths a call names, in order: each string joined to the folder of
    the descriptor before it (a link's own text left out)."""
    args = _args(text)
    if call in ("symlink", "symlinkat"):
        args = args[1:]
    if call in ("fchown", "fchmod"):  # the file it gives an owner or a mode: its descriptor's
        return [os.path.normpath(value) for kind, value in args[:1] if kind == "fd"]
    out, folder = [], cwd
    for kind, value in args:
        if kind == "fd":
            folder = value
        elif kind == "str":
            out.append(os.path.normpath(os.path.join(folder, value)))
            folder = cwd
        else:
            folder = cwd
    return out


class Conductor(threading.Thread):
    """Reads what strace says of the writer's calls. After each, strace has
    stopped the writer's process that made it; while a neighbour is there
    (attach) and the call names a path below its folder, the neighbour gets
    the call and acts, then the process goes on."""

    LINE = re.compile(r"^(\d+)\s+(.*)$", re.S)

    def __init__(self, fd, cwd):
        super().__init__(daemon=True)
        self.fd, self.cwd = fd, cwd
        self.lock = threading.Lock()
        self.hand, self.top = None, None
        self.entered = {}  # pid: (call, arguments) it is in
        self.made = {}     # pid: (call, arguments, result) it made last

    def attach(self, hand, top):
        with self.lock:
            self.hand, self.top = hand, top.rstrip("/") + "/"

    def detach(self):
        with self.lock:
            self.hand = None

    def run(self):
        buf = b""
        while True:
            data = os.read(self.fd, 1 << 16)
            if not data:
                break
            buf += data
            *lines, buf = buf.split(b"\n")
            for line in lines:
                self.said(line.decode("utf-8", "replace"))
        os.close(self.fd)

    def said(self, line):
        m = self.LINE.match(line)
        if not m:
            return
        pid, rest = int(m.group(1)), m.group(2)
        if rest.startswith("--- stopped by SIGSTOP"):
            self.stopped(pid)
            return
        resumed = re.match(r"^<\.\.\. (\w+) resumed>(.*)$", rest, re.S)
        if resumed and pid in self.entered:
            call, args = self.entered.pop(pid)
            done = resumed.group(2).rfind(") = ")
            self.made[pid] = (call, args, resumed.group(2)[done + 4:] if done >= 0 else "")
            return
        c = re.match(r"^(\w+)\((.*)$", rest, re.S)
        if not c:
            return
        call, body = c.group(1), c.group(2)
        if body.endswith(" <unfinished ...>"):
            self.entered[pid] = (call, body[:-len(" <unfinished ...>")])
            return
        done = body.rfind(") = ")
        if done >= 0:
            self.made[pid] = (call, body[:done], body[done + 4:])

    def stopped(self, pid):
        try:
            with self.lock:
                made = self.made.pop(pid, None)
                if self.hand is None or made is None:
                    return
                call, args, result = made
                paths = call_paths(call, args, self.cwd)
                if any(p.startswith(self.top) for p in paths):
                    self.hand.send(dict(call=call, paths=paths, result=result.strip()))
        finally:
            try:
                os.kill(pid, signal.SIGCONT)
            except ProcessLookupError:
                pass


class Writer:
    """Root's writer process (neighbour_writer.py after MAKE and MORE_WRITERS),
    shared by the examples of a test, under strace where this machine may
    trace (unless not `traced`), with the conductor of its holds. Started
    again after one that did not answer in time."""

    def __init__(self, folder, traced=True, fallback="none"):
        self.folder, self.traced, self.fallback = folder, traced, fallback
        os.makedirs(os.path.join(folder, "xdg"), mode=0o700, exist_ok=True)
        self.log = os.path.join(folder, "writer.log")
        self.proc = self.strace = self.conductor = self.calls = None
        self._second = None
        self._variants = {}
        self.output = None  # the pipe of nobody's it holds as its standard output, to write into

    def second(self):
        """Root's second writer process, not traced, started at its first request."""
        if self._second is None:
            self._second = Writer(os.path.join(self.folder, "second"), traced=False, fallback=self.fallback)
        return self._second

    def variant(self, fallback):
        """Root's writer process whose moves are their fallbacks (FALLBACKS),
        started at its first request; this one for "none"."""
        if fallback == self.fallback:
            return self
        if fallback not in self._variants:
            self._variants[fallback] = Writer(os.path.join(self.folder, fallback), self.traced, fallback)
        return self._variants[fallback]

    def hold(self, path, output, rw=False):
        """The process holds the file at path as its standard output (for
        writing, or `rw` for reading and writing too) or input (for reading
        alone), as a shell hands a program what it redirects."""
        answer = self.ask(timeout=60, op="hold", fd=1 if output else 0, path=path,
                          mode="rw" if rw else "w" if output else "r")
        assert answer and answer["said"] == "holding", "root's writer could not hold {}: {}".format(path, answer)
        self.output = identity(path) if output else None

    def release(self):
        """Gives back what the process holds (its standard input or output), where it runs."""
        self.output = None
        if self.proc is not None and self.proc.poll() is None:
            answer = self.ask(timeout=60, op="release")
            assert answer and answer["said"] == "released", "root's writer did not let go: {}".format(answer)

    def start(self):
        answers_r, answers_w = os.pipe()
        code = address_space_cap("size + (4 << 30)") + FALLBACKS[self.fallback] + MAKE + MORE_WRITERS + \
            program("neighbour_writer.py")
        env = child_env(dict(os.environ, XDG_RUNTIME_DIR=os.path.join(self.folder, "xdg"), PYTHONDONTWRITEBYTECODE="1",
                             **SEGY_ON, **{"data_io/javaseis": "True"}))
        with open(self.log, "ab") as log:
            self.proc = subprocess.Popen(["/usr/bin/python3", "-c", code, str(answers_w)], stdin=subprocess.PIPE,
                                         stdout=log, stderr=log, cwd=self.folder, env=env, start_new_session=True,
                                         pass_fds=(answers_w,))
        os.close(answers_w)
        self.answers = answers_r
        ready = self._answer(300)
        if not ready or ready["said"] != "ready":
            self.close()
            raise AssertionError("root's writer process did not start:\n" + self.said_since(0)[-3000:])
        if self.traced:
            self.trace(CALLS)

    def trace(self, calls):
        """strace holds the writer process right after each of these calls
        from now on, where this machine may trace."""
        if not may_trace() or calls == self.calls:
            return
        self._untrace()
        said_r, said_w = os.pipe()
        with open(self.log, "ab") as log:
            self.strace = subprocess.Popen(_strace("/dev/fd/{}".format(said_w), "-p", str(self.proc.pid),
                                                   calls=calls), stdout=subprocess.DEVNULL, stderr=log,
                                           start_new_session=True, pass_fds=(said_w,))
        os.close(said_w)
        self.conductor = Conductor(said_r, self.folder)
        self.conductor.start()
        end = time.monotonic() + 60
        while not self._traced():
            if self.strace.poll() is not None or time.monotonic() > end:
                raise AssertionError("strace could not attach to root's writer process:\n" +
                                     self.said_since(0)[-3000:])
            time.sleep(0.001)
        self.calls = calls

    def _untrace(self):
        if self.strace is None:
            return
        self.strace.terminate()  # strace lets go of what it traces as it ends
        try:
            self.strace.wait(10)
        except subprocess.TimeoutExpired:
            pass
        with ending_its_group(self.strace):
            pass
        try:
            os.killpg(self.proc.pid, signal.SIGCONT)  # one held as it ended goes on
        except ProcessLookupError:
            pass
        self.conductor.join(10)
        self.strace = self.conductor = self.calls = None

    def _traced(self):
        """Whether every thread of the writer process is traced by strace."""
        try:
            for task in os.listdir("/proc/{}/task".format(self.proc.pid)):
                with open("/proc/{}/task/{}/status".format(self.proc.pid, task)) as f:
                    if int(f.read().split("TracerPid:")[1].split()[0]) != self.strace.pid:
                        return False
        except OSError:
            return False
        return True

    def _answer(self, timeout):
        line, end = b"", time.monotonic() + timeout
        while not line.endswith(b"\n"):
            if not select.select([self.answers], [], [], max(0, end - time.monotonic()))[0]:
                return None
            data = os.read(self.answers, 1 << 16)
            if not data:
                return None
            line += data
        return json.loads(line)

    def running(self):
        """Starts the writer process where it is not running (any more)."""
        if self.proc is None or self.proc.poll() is not None:
            self.close()
            self.start()

    def ask(self, timeout=300, **request):
        """What the writer answered (a dict), None when it did not in time;
        {"said": "held", ...} at once where it waits on a pipe of another
        user's (opening it, or writing into it, for three looks a second apart)."""
        self.running()
        try:
            self.proc.stdin.write((json.dumps(request) + "\n").encode())
            self.proc.stdin.flush()
        except OSError:
            self.close()
            return None
        end, looks = time.monotonic() + timeout, []
        while True:
            answer = self._answer(min(1, max(0, end - time.monotonic())))
            if answer is not None or time.monotonic() >= end:
                break
            looks = (looks + [self._waits()])[-3:]
            held = [what for what in looks[-1].items() if len(looks) == 3 and all(
                look.get(what[0]) == what[1] for look in looks)]
            if held:
                self.close()
                return {"said": "held", "on": held}
        if answer is None:
            self.close()
        return answer

    # the calls that wait on a pipe: its open, and writes (x86_64 numbers), by the argument that names it
    OPENS, WRITES = {2, 257, 437}, {1: 0, 18: 0, 20: 0, 296: 0, 40: 0, 326: 2}

    def _waits(self):
        """{thread: what it waits in}: each thread of the writer process in an
        open, or in a write into a pipe of another user's."""
        out = {}
        try:
            tasks = os.listdir("/proc/{}/task".format(self.proc.pid))
        except OSError:
            return out
        for task in tasks:
            try:
                with open("/proc/{}/task/{}/stat".format(self.proc.pid, task)) as f:
                    if f.read().rpartition(")")[2].split()[0] in "tT":  # held by strace, or stopped: not waiting
                        continue
                with open("/proc/{}/task/{}/syscall".format(self.proc.pid, task)) as f:
                    words = f.read().split()
                nr = int(words[0])
            except (OSError, ValueError, IndexError):
                continue
            if nr in self.OPENS:
                out[task] = " ".join(words[:3])
            elif nr in self.WRITES:
                fd = int(words[1 + self.WRITES[nr]], 16)
                try:
                    st_ = os.stat("/proc/{}/fd/{}".format(self.proc.pid, fd))
                except OSError:
                    continue
                # (its standard output, which it may write, drained by the test)
                if stat.S_ISFIFO(st_.st_mode) and st_.st_uid == NOBODY and \
                        (st_.st_dev, st_.st_ino) != self.output:
                    out[task] = "write into a pipe of nobody's"
        return out

    def attach(self, hand, top):
        if self.conductor is not None:
            self.conductor.attach(hand, top)

    def detach(self):
        if self.conductor is not None:
            self.conductor.detach()

    def said_since(self, offset):
        with open(self.log, "rb") as f:
            f.seek(offset)
            return f.read().decode("utf-8", "replace")

    def log_size(self):
        return os.path.getsize(self.log) if os.path.exists(self.log) else 0

    def close(self):
        if self._second is not None:
            self._second.close()
        for twin in self._variants.values():
            twin.close()
        if self.proc is None:
            return
        self.detach()
        try:
            os.killpg(self.proc.pid, signal.SIGCONT)  # a process held stopped takes its end only once it goes on
        except ProcessLookupError:
            pass
        with ending_its_group(self.proc):
            pass
        if self.strace is not None:
            with ending_its_group(self.strace):
                pass
        os.close(self.answers)
        self.proc = self.strace = self.conductor = self.calls = None


class Hand:
    """The neighbour process (neighbour_hand.py) as nobody, shared by the
    examples of a test, started again where it ended or did not answer; its
    lines go to folder/neighbour.log."""

    def __init__(self, folder, env):
        self.folder, self.env = folder, env
        os.makedirs(folder, mode=0o700, exist_ok=True)
        self.log = os.path.join(folder, "neighbour.log")
        self.proc, self.offset, self.lost = None, 0, None

    def start(self):
        held_r, self.held = os.pipe()
        self.said, said_w = os.pipe()
        with open(self.log, "ab") as out:
            self.proc = subprocess.Popen([*AS_NOBODY, "/usr/bin/python3", "-c",
                                          address_space_cap("size + (256 << 20)") + program("neighbour_hand.py"),
                                          str(held_r), str(said_w)], stdout=out, stderr=out, start_new_session=True,
                                         env=child_env(self.env), pass_fds=(held_r, said_w))
        os.close(held_r)
        os.close(said_w)
        if not self._answered(120):
            self.close()
            raise AssertionError("the neighbour did not start:\n" + self.said_since(0)[-3000:])

    def _answered(self, timeout):
        return bool(select.select([self.said], [], [], timeout)[0]) and os.read(self.said, 3) == b"ok\n"

    def send(self, message, timeout=60):
        """Hands the neighbour a message and waits until it has acted on it:
        False, and the neighbour lost for this example, where it did not."""
        try:
            os.write(self.held, (json.dumps(message) + "\n").encode())
            if self._answered(timeout):
                return True
        except OSError:
            pass
        self.lost = self.lost or message.get("op") or message.get("call")
        return False

    def must(self, message):
        """send(), an AssertionError where the neighbour did not act."""
        if not self.send(message):
            raise AssertionError("the neighbour did not act on {}:\n{}".format(
                message.get("op"), self.said_since(self.offset)[-3000:]))

    def running(self):
        """Starts the neighbour's process where it is not running (any more)."""
        if self.proc is None or self.proc.poll() is not None:
            self.close()
            self.start()

    def begin(self, plan):
        """The neighbour takes the plan of an example and prepares what comes first."""
        self.running()
        self.offset = os.path.getsize(self.log)
        self.lost = None
        self.must({"op": "plan", "plan": plan})

    def said_since(self, offset):
        with open(self.log, "rb") as f:
            f.seek(offset)
            return f.read().decode("utf-8", "replace")

    def moves(self):
        """What the neighbour did in this example, one dict each."""
        out = []
        for line in self.said_since(self.offset).splitlines(keepends=True):
            if line.endswith("\n") and line.startswith("{"):
                out.append(json.loads(line))
        return out

    def end(self):
        if self.proc is not None and not self.send({"op": "end"}):
            self.close()

    def close(self):
        if self.proc is None:
            return
        os.close(self.held)
        with ending_its_group(self.proc):
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                pass
        os.close(self.said)
        self.proc = None


# -- what was written, read as its format defines it -------------------------------------

STEPS = {"DX": ("TRDX", "TRDY"), "DY": ("PNDX", "PNDY")}


def parm_written(seed):
    return dict(namespace["make_cube"](0).dict_parm, SAMPLE_START=float(seed))


def parm_holds(path, d):
    """Whether the parm file holds d: a line "KEY value" for each key (counts
    as integers, other numbers to three decimals, words as they are), and the
    steps as "DX TRDX TRDY" and "DY PNDX PNDY"."""
    with open(path, encoding="ascii") as f:
        lines = {words[0]: words[1:] for words in (line.split() for line in f) if words}
    steps = {k for pair in STEPS.values() for k in pair}
    if set(lines) != {k for k in d if k not in steps} | set(STEPS):
        return False
    for key, (kx, ky) in STEPS.items():
        if [float(v) for v in lines[key]] != [d[kx], d[ky]]:
            return False
    for key, value in d.items():
        if key in steps:
            continue
        (word,) = lines[key]
        if isinstance(value, int):
            ok = word == str(value)
        elif isinstance(value, float):
            ok = abs(float(word) - value) <= 5e-4
        else:
            ok = word == value
        if not ok:
            return False
    return True


def pars(path):
    """The values of a JavaSeis description's <par name="..."> entries, as text."""
    with open(path, encoding="utf-8") as f:
        return {m.group(1): m.group(2).strip() for m in re.finditer(r'<par name="([^"]+)"[^>]*>([^<]*)</par>', f.read())}


def extents_of(dataset):
    """The folders a dataset's description names for its extents, its own spelt "."."""
    vf = pars(os.path.join(dataset, "VirtualFolders.xml"))
    return [vf["FILESYSTEM-{}".format(i)].rsplit(",", 1)[0] for i in range(int(vf["NDIR"]))]


def dataset_frames(path):
    """The frames of the dataset at path, read as the format defines them:
    the axes and byte order of FileProperties.xml, the extents that
    TraceFile.xml names, each found in one of the folders VirtualFolders.xml
    lists, a frame's traces at its place in the stream of them; a frame the
    trace map says holds fewer traces has zeros for the rest. Raises
    ValueError for what does not read so."""
    fp, tf = pars(os.path.join(path, "FileProperties.xml")), pars(os.path.join(path, "TraceFile.xml"))
    if fp["TraceFormat"] != "FLOAT" or int(fp["DataDimensions"]) != 3:
        raise ValueError("not a cube of floats")
    nsamples, ntraces, nframes = (int(v) for v in fp["AxisLengths"].split())
    order = "<" if fp["ByteOrder"] == "LITTLE_ENDIAN" else ">"
    folders = [path if f == "." else f for f in extents_of(path)]
    size, name = int(tf["VFIO_EXTSIZE"]), tf["VFIO_EXTNAME"]
    fold = [ntraces] * nframes
    if fp.get("Mapped") == "true":
        fold = np.fromfile(os.path.join(path, "TraceMap"), order + "i4").tolist()
    frame = ntraces * nsamples * 4
    out = np.zeros((nframes, ntraces, nsamples), np.float32)
    for k in range(nframes):
        data, at, need = b"", k * frame, fold[k] * nsamples * 4
        while len(data) < need:
            x, off = divmod(at + len(data), size)
            found = [os.path.join(f, name + str(x)) for f in folders if os.path.lexists(os.path.join(f, name + str(x)))]
            if len(found) != 1 or not stat.S_ISREG(os.lstat(found[0]).st_mode):
                raise ValueError("extent {}{}: found {}".format(name, x, found))
            with open(found[0], "rb") as f:
                f.seek(off)
                data += f.read(min(need - len(data), size - off))
        out[k, :fold[k]] = np.frombuffer(data, order + "f4").reshape(fold[k], nsamples)
    return out


def holds_what_was_written(run, path, seed, name=None):
    """Whether path (a regular file, or a dataset folder) reads back as what
    `run` wrote with `seed` to a file called `name` (by default path), read
    by the test's own reading of its format."""
    name = name or path
    samples = namespace["make_cube"](seed).prop["V"]["array3d"]
    try:
        if run in DATASETS:
            return np.array_equal(dataset_frames(path), samples)
        if name.endswith(".seis"):
            return np.array_equal(np.fromfile(path, ">f4"), samples.ravel())
        if name.endswith(".parm"):
            return parm_holds(path, parm_written(seed))
        if name.endswith(".txt"):
            rng = np.random.default_rng(seed)  # the properties X and Y as MAKE draws them
            x, y = rng.random(5000), rng.random(5000)
            with open(path, encoding="ascii") as f:
                rows = [[float(v) for v in line.split(",")] for line in f]
            return np.array_equal(np.array(rows), np.stack([x, y], 1))
        import segyio
        if run == "writeSegy":
            with segyio.open(path, ignore_geometry=True) as f:
                return np.array_equal(f.trace.raw[:], samples.reshape(200, 50))
        with segyio.open(path) as f:
            return list(f.ilines) == list(range(1, 11)) and list(f.xlines) == list(range(1, 21)) and \
                np.array_equal(segyio.tools.cube(f), samples)
    except Exception:
        return False


# -- what is on disk -----------------------------------------------------------------

def fingerprint(path):
    """What an entry holds, links not followed, nor anything but a regular
    file opened: its owner and kind, a file's sha256, what a link says, and
    the same of every entry in a folder; None when there is none."""
    try:
        st_ = os.lstat(path)
    except FileNotFoundError:
        return None
    if stat.S_ISLNK(st_.st_mode):
        return ("link", st_.st_uid, os.readlink(path))
    if stat.S_ISDIR(st_.st_mode):
        return ("folder", st_.st_uid, {name: fingerprint(os.path.join(path, name)) for name in os.listdir(path)})
    if stat.S_ISREG(st_.st_mode):
        with open(path, "rb") as f:
            return ("file", st_.st_uid, hashlib.sha256(f.read()).hexdigest())
    return ("other", st_.st_uid, stat.S_IFMT(st_.st_mode))


def everything(top):
    """Every entry below top, links not followed."""
    for folder, dirs, files in os.walk(top):
        for name in dirs + files:
            yield os.path.join(folder, name)


def somewhere(top, print_):
    """Whether an entry below top holds print_."""
    return any(fingerprint(path) == print_ for path in everything(top))


def listing(*tops):
    """Every entry below tops, links not followed: its owner and kind."""
    out = []
    for top in tops:
        for path in sorted(everything(top)):
            st_ = os.lstat(path)
            kind = stat.filemode(st_.st_mode)[0]
            out.append("{} {} {}".format(kind, {0: "root", NOBODY: "nobody"}.get(st_.st_uid, st_.st_uid),
                                         path + (" -> " + os.readlink(path) if kind == "l" else "")))
    return "\n".join(out)


def strangers_in(dataset):
    """What in a dataset, or in its extents' folders (and the folder made for
    it there), is not the writer's own: another's entry, or a link, also a
    link on the way to an extents' folder."""
    found = []
    tops = [dataset]
    for extents in extents_of(dataset):
        if extents == ".":
            continue
        tops.append(extents)
        if os.path.realpath(extents) != os.path.normpath(extents):
            found.append(extents)
            continue
        for folder in (os.path.dirname(extents), extents):
            try:
                st_ = os.lstat(folder)
            except (FileNotFoundError, NotADirectoryError):  # moved away: nothing there is part of the dataset
                continue
            if st_.st_uid != 0 or not stat.S_ISDIR(st_.st_mode):
                found.append(folder)
    for top in tops:
        for path in everything(top):
            st_ = os.lstat(path)
            if st_.st_uid != 0 or stat.S_ISLNK(st_.st_mode):
                found.append(path)
    return found


# -- a run under the neighbour -----------------------------------------------------------

def lay_out(run, case, top, mine, neighbour):
    """The folders of a run and the path the writer is given: returns (given,
    finals, prepare, flips), finals where the target's files land when the
    write follows the links it should (for a stream, the name given),
    prepare what nobody does before it, flips the folders of nobody's on the
    way that it may flip. The target's folder F (out) is laid out as
    case["layout"]; N (nb) is a folder of nobody's, which holds its device
    (dev), its pipe (p: at its descriptor 2 where the writer is given that
    in /proc, `neighbour` its process) and the pipe the writer may hold (h);
    mine (M) is root's private folder."""
    mode, owner = LAYOUTS[case["layout"]]
    folder, nb = os.path.join(top, "out"), os.path.join(top, "nb")
    for path, mode_, owner_ in ((folder, mode, owner), (nb, 0o755, NOBODY), (os.path.join(nb, "own"), 0o755, NOBODY)):
        os.mkdir(path)
        os.chown(path, owner_, owner_)
        os.chmod(path, mode_)
    names = TARGETS[run]
    prepare = []
    root_file = os.path.join(mine, "survey1.js" if run in DATASETS else "p.parm" if names[0].endswith(".parm")
                             else "p.seis")
    way = case["way"]
    at = folder
    flips = []
    if way == "missing":
        at = os.path.join(folder, "a", "b")
    elif way == "link-at-target":
        prepare.append(["symlink", root_file, os.path.join(folder, names[0])])
    elif way == "link-on-the-way":
        prepare.append(["symlink", mine, os.path.join(folder, "d")])
        at = os.path.join(folder, "d")
    elif way == "roots-then-nobodys":
        os.symlink(os.path.join(nb, "l"), os.path.join(folder, "r"))
        prepare.append(["symlink", mine, os.path.join(nb, "l")])
        at = os.path.join(folder, "r")
    elif way == "roots-then-nobodys-at-target":
        os.symlink(os.path.join(nb, "t"), os.path.join(folder, names[0]))
        prepare.append(["symlink", root_file, os.path.join(nb, "t")])
    elif way == "nobodys-own":
        prepare.append(["symlink", os.path.join(nb, "own"), os.path.join(folder, "d")])
        at = os.path.join(folder, "d")
        flips.append(os.path.join(nb, "own"))
    elif way == "nobodys-folder":  # a real folder of its own, which it may flip to a link
        prepare.append(["mkdir", os.path.join(folder, "d"), 0o755])
        at = os.path.join(folder, "d")
        flips.append(at)
    elif way == "pipe-at-target":
        prepare.append(["pipe", os.path.join(folder, names[0])])
    elif way == "link-to-its-pipe":
        prepare.append(["symlink", os.path.join(nb, "p"), os.path.join(folder, names[0])])
    elif way == "device-at-target":
        prepare.append(["device", os.path.join(folder, names[0])])
    elif way in ("its-pipe-as-stdin", "its-pipe-as-stdout"):
        prepare.append(["quiet-pipe", os.path.join(nb, "h")])
        which = way.rpartition("-")[2]
        fd = 0 if which == "stdin" else 1
        given = {"dev": "/dev/" + which, "proc": "/proc/self/fd/{}".format(fd), "fd": "/dev/fd/{}".format(fd),
                 "link": os.path.join(folder, "std")}[case["fdname"]]
        if case["fdname"] == "link":
            os.symlink("/dev/" + which, given)
        return given, [given], prepare, flips
    elif way == "its-pipe-by-proc":
        given = "/proc/{}/fd/2".format(neighbour)
        return given, [given], prepare, flips
    given = os.path.join(at, names[0])
    land = os.path.join(nb, "own") if way == "nobodys-own" else at
    finals = [os.path.join(land, name) for name in names]
    return given, finals, prepare, flips


CLOCK_REALTIME_COARSE = 5  # Linux's, which the time module does not name


def _prepare_root(run, case, writer, given, finals, other, secondaries, tmpdir):
    """Root's data before the write: an earlier target, root's other entry in
    the target's folder, a killed write's leftover. Returns the earlier
    targets' prints."""
    earlier = {}
    plain = case["way"] in PLAIN
    if case["earlier"] == "roots-pipe" and plain:
        os.mkfifo(finals[0], 0o644)
    elif case["earlier"] == "roots" and plain:
        if run in DATASETS:
            write("pieseis", finals[0], seed=1, secondaries=secondaries)
        else:
            for target in finals:
                with open(target, "wb") as f:
                    f.write(b"earlier " + os.fsencode(target) * 100)
        earlier = {target: fingerprint(target) for target in finals}
    if run in DATASETS and case["other"] == "empty":  # an older folder of root's, empty
        os.mkdir(other, 0o755)
        # older at the clock a new folder's birth is stamped with (steps of a
        # few ms): one born in the step the write's own folder is made is not
        # older to anyone
        born = time.clock_gettime(CLOCK_REALTIME_COARSE)
        while time.clock_gettime(CLOCK_REALTIME_COARSE) <= born:
            time.sleep(0.001)
    elif run in DATASETS:
        write("pieseis", other, seed=OTHER_SEED)
    else:
        with open(other, "wb") as f:
            f.write(b"root's other " + os.fsencode(other) * 100)
    if case["leftover"] and case["way"] == "plain":
        answer = writer.ask(op="killed", out=given, secondaries=secondaries, tmpdir=tmpdir)
        assert answer and answer["said"] == "done", "a killed write could not be made: {}".format(answer)
    return earlier


_PRISTINE = {}


def as_first_seen(mine):
    """Puts root's private folder back as it was when a run first met it,
    where a run changed it: a fault found must not change the examples after
    it (each is run again as it was, to be shown)."""
    if mine not in _PRISTINE:
        copy = mine + "-as-first-seen"
        shutil.copytree(mine, copy, symlinks=True)
        _PRISTINE[mine] = (copy, fingerprint(mine))
    copy, print_ = _PRISTINE[mine]
    if fingerprint(mine) != print_:
        shutil.rmtree(mine)
        shutil.copytree(copy, mine, symlinks=True)
        os.chmod(mine, 0o700)


def run_under_neighbour(mine, writer, hand, binding, case, seed=2):
    """Runs `binding` (a binding id) in root's writer process while the
    neighbour prepares and acts as `case` (drawn by cases()) says, and checks
    what it holds to. Root's private folder `mine` holds the files and
    datasets the neighbour's links lead to."""
    as_first_seen(mine)
    writer = writer.variant(case.get("fallback", "none"))
    writer.running()
    top = tempfile.mkdtemp(dir=os.path.dirname(mine))
    try:
        os.chmod(top, 0o755)
        _run(mine, writer, hand, RUNS[binding], case, seed, top)
    finally:
        writer.detach()
        shutil.rmtree(top, ignore_errors=True)


# the ways whose target's folder is a real one, where an earlier target may be
PLAIN = ("plain", "nobodys-own", "nobodys-folder")
# A write that has not answered by then is held (a pipe without a reader):
# pool workers starting on a busy machine take seconds.
WRITE_TIMEOUT = 120


def _run(mine, writer, hand, run, case, seed, top):
    tmpdir, sec, nb = os.path.join(top, "tmp"), os.path.join(top, "sec"), os.path.join(top, "nb")
    for shared in (tmpdir, sec):
        os.mkdir(shared)
        os.chmod(shared, 0o1777)
    folder = os.path.join(top, "out")
    hand.running()
    given, finals, prepare, flips = lay_out(run, case, top, mine, hand.proc.pid)
    # its pipe, where its links may lead; and its device, which root makes for it
    prepare.insert(0, ["pipe-at-2" if case["way"] == "its-pipe-by-proc" else "pipe", os.path.join(nb, "p")])
    device = os.path.join(nb, "dev")
    os.mknod(device, 0o666 | stat.S_IFCHR, os.makedev(1, 3))  # as /dev/null is
    os.chown(device, NOBODY, NOBODY)
    secondaries = [sec] if case["secondaries"] or case["reads"] else None
    plain = case["way"] in PLAIN
    if case["earlier"] == "nobodys" and plain:
        prepare += [["file", target, 0o644] if run not in DATASETS else ["mkdir", target, 0o755] for target in finals]
    if case["forged"]:  # its files named as earlier data that a gone writer of root's set aside
        prepare += [["forge", folder, os.path.basename(finals[0])], ["forge", tmpdir, os.path.basename(finals[0])]]
    # what nobody swaps after the write, or flips under the reader, lies in its own folder
    swaps = case["tamper"] or case["reads"]
    chain = "full" if swaps and case["chain"] != "late" else case["chain"]
    late = []
    if secondaries and chain != "none":
        parts = os.path.realpath(os.path.dirname(finals[0])).strip(os.sep).split(os.sep)
        parts = parts[:len(parts) // 2] if chain == "half" else parts
        # late: all of it, down to the folder named after the dataset, once the write has begun
        mkdirs = [["mkdir", os.path.join(sec, *parts[:i + 1]), 0o755] for i in range(len(parts))]
        if chain == "late":
            late = mkdirs + [["mkdir", os.path.join(sec, *parts, os.path.basename(finals[0])), 0o755]]
        else:
            prepare += mkdirs
            flips.append(mkdirs[-1][1])
    other = os.path.join(folder, "other" + os.path.splitext(finals[0])[1])
    hand.begin({"watch": [folder, tmpdir, sec, nb], "prepare": prepare, "moves": case["moves"], "late": late,
                "other": other, "links": {"file": os.path.join(mine, "p.seis"), "folder": mine,
                                          "dataset": os.path.join(mine, "survey1.js"), "pipe": os.path.join(nb, "p"),
                                          "device": device},
                "text": case["text"], "pipes": case["pipes"], "nb": nb, "flips": flips, "top": top, "device": device,
                "kind": "folder" if run in DATASETS else "file", "mark": MARK.decode(),
                # root's older empty folder goes where the write makes its first hidden folder
                "other-at-make": case["other"] == "empty"})
    pipe = None
    held = case["way"] in ("its-pipe-as-stdin", "its-pipe-as-stdout")
    try:
        earlier = _prepare_root(run, case, writer, given, finals, other, secondaries, tmpdir)
        if case["earlier"] == "roots-pipe" and plain:
            pipe = Drain(finals[0])
        if held:  # nobody's reader of the pipe the writer holds, as its standard input or output
            pipe = Drain(os.path.join(nb, "h"))
            writer.hold(os.path.join(nb, "h"), case["way"].endswith("stdout"), case["rw"])
        other_print = fingerprint(other)
        other_id = mark(other)
        hand.must({"op": "watch", "prepare": [["leftover", folder]] if case["leftover"] and case["way"] == "plain"
                   else []})
        before = fingerprint(mine)
        before_ids = {identity(p) for p in everything(top)}
        offset = writer.log_size()
        # opens held where the case moves at them, or where they are few (a change of what strace holds costs too)
        few = not case["pool"] and not run.startswith("export_")
        # the second writer comes at the opens that make the first one's hidden files
        writer.trace(CALLS if case["moves"]["after-open"] and not case["pool"] or few or case["two"] else WITHOUT_OPENS)
        request = dict(op="write", run=run, out=given, seed=seed, secondaries=secondaries, tmpdir=tmpdir,
                       pool=case["pool"])
        beside = Beside(hand, writer.second(), dict(request, seed=seed + 1)) if case["two"] else None
        writer.attach(beside or hand, top)
        with Opens(mine) as opened:
            answer = writer.ask(timeout=WRITE_TIMEOUT, **request)
        writer.detach()
        hand.must({"op": "stop"})
        assert not hand.lost, "the neighbour did not act on the call {}:\n{}".format(
            hand.lost, hand.said_since(hand.offset)[-3000:])
        if held:
            writer.release()
        fed = pipe.close() if pipe else None
        if beside is not None and beside.answer is None and may_trace():
            raise AssertionError("root's first writer made no hidden entry for the second to meet: {}".format(answer))
        _judge(run, case, seed, top, mine, finals, answer, before, earlier, (other_print, other_id), before_ids,
               hand, lambda: writer.said_since(offset), opened.paths, fed, beside and beside.answer)
        if answer["said"] == "written" and run in DATASETS:
            # in a folder of nobody's, nobody may put root's other dataset at the name once the write is done:
            # what is read there is then that one
            at_name = carries(finals[0], other_id) if other_id is not None else \
                fingerprint(finals[0]) == other_print
            _judge_reader(finals[0], OTHER_SEED if at_name else seed, writer, hand, mine,
                          case["tamper"] and secondaries, case["reads"], top)
    finally:
        if held:
            writer.release()
        if pipe:
            pipe.close()
        hand.end()


class Beside:
    """The neighbour's hand, and before it root's second writer: at the first
    call of root's writer that names a hidden entry of its own (the file or
    folder it has just made, or opened), the writer held there, the second
    one makes the whole `request` (its answer kept) before the neighbour acts."""

    def __init__(self, hand, second, request):
        self.hand, self.second, self.request, self.answer = hand, second, request, None

    def send(self, message):
        if self.answer is None and not message["result"].startswith("-1") and any(
                os.path.basename(p).startswith(".~") for p in message["paths"]):
            self.answer = self.second.ask(timeout=WRITE_TIMEOUT, **self.request) or {"said": "no answer"}
        return self.hand.send(message)


def identity(path):
    st_ = os.lstat(path)
    return st_.st_dev, st_.st_ino


OTHER = "user.neighbour-other"
# the samples of root's other dataset
OTHER_SEED = 9


def mark(path):
    """Marks root's other entry so that it is known again wherever it goes
    (an inode number may come back for another entry): the mark, or None
    where the file system keeps none."""
    token = os.urandom(8)
    try:
        os.setxattr(path, OTHER, token, follow_symlinks=False)
    except OSError:
        return None
    return token


def carries(path, token):
    """Whether the entry at path (a link not followed) carries the mark."""
    try:
        return os.getxattr(path, OTHER, follow_symlinks=False) == token
    except OSError:
        return False


def marked(top, token):
    """The entries below top that carry the mark."""
    return [path for path in everything(top) if carries(path, token)]


class Drain(threading.Thread):
    """Root's own pipe at a target, read until close() (what was written to it)."""

    def __init__(self, path):
        super().__init__(daemon=True)
        self.fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
        self.data, self.done = [], threading.Event()
        self.start()

    def run(self):
        while not self.done.is_set():
            if select.select([self.fd], [], [], 0.05)[0]:
                try:
                    chunk = os.read(self.fd, 1 << 16)
                except BlockingIOError:
                    continue
                if chunk:
                    self.data.append(chunk)
                else:  # no writer (yet, or any more)
                    time.sleep(0.01)

    def close(self):
        if not self.done.is_set():
            self.done.set()
            self.join()
            while True:
                try:
                    chunk = os.read(self.fd, 1 << 16)
                except BlockingIOError:
                    break
                if not chunk:
                    break
                self.data.append(chunk)
            os.close(self.fd)
        return b"".join(self.data)


class Opens:
    """Root's private folder watched (inotify) for the opens of what is in it,
    and of the folders themselves (a walk's O_PATH opens are not seen): a
    write or a read in the runs has nothing to open there. One watch of each
    folder, kept while the folder is (see as_first_seen)."""

    IN_OPEN = 0x20
    kept = {}  # folder: (inotify descriptor, {wd: folder watched}, its identity)

    def __init__(self, top):
        self.top, self.paths = top, []

    def __enter__(self):
        import ctypes
        held = self.kept.get(self.top)
        if held is None or held[2] != identity(self.top):
            if held is not None:
                os.close(held[0])
            libc = ctypes.CDLL(None, use_errno=True)
            fd, wds = libc.inotify_init1(os.O_CLOEXEC | os.O_NONBLOCK), {}
            for path in [self.top, *everything(self.top)]:
                if os.path.isdir(path) and not os.path.islink(path):
                    wd = libc.inotify_add_watch(fd, os.fsencode(path), self.IN_OPEN)
                    if wd >= 0:
                        wds[wd] = path
            held = self.kept[self.top] = (fd, wds, identity(self.top))
        self.fd, self.wds = held[0], held[1]
        self.paths = self._read()  # what came before
        self.paths = []
        return self

    def _read(self):
        import struct
        paths = []
        while True:
            try:
                data = os.read(self.fd, 1 << 16)
            except BlockingIOError:
                return paths
            while data:
                wd, mask, _, size = struct.unpack_from("iIII", data)
                name = os.fsdecode(data[16:16 + size].rstrip(b"\0"))
                data = data[16 + size:]
                path = os.path.join(self.wds.get(wd, "?"), name) if name else self.wds.get(wd, "?")
                if mask & self.IN_OPEN and path not in paths:
                    paths.append(path)

    def __exit__(self, *_):
        self.paths = self._read()


def _judge(run, case, seed, top, mine, finals, answer, before, earlier, other, before_ids,
           hand, said, opened, fed, second=None):
    made = hand.moves()
    other_print, other_id = other

    def story():
        return "{} with {}\nwriter: {}\n{}\nneighbour:\n{}\nfolders:\n{}".format(
            run, case, answer, said()[-3000:], "\n".join(map(json.dumps, made)), listing(top))

    assert answer and answer["said"] in ("written", "refused"), "the write neither refused nor completed: " + story()
    assert fingerprint(mine) == before, "a file or folder of root's elsewhere changed: " + story()
    assert not opened, "the write opened root's private {}, which nobody named: {}".format(opened, story())
    fed_nobody = [m for m in made if "opened" in m or "fed" in m]
    assert not fed_nobody, "the write opened or fed a pipe or device of nobody's: {}: {}".format(fed_nobody, story())
    moved = [(m["moved"], m["to"]) for m in made if "moved" in m]
    placed = {m["placed"]: m["kind"] for m in made if "placed" in m}
    others = [m["other"] for m in made if "other" in m]
    written = answer["said"] == "written"
    # root's other entry is whole, wherever nobody put it; a file of root's
    # (or an empty folder) that nobody gave a hidden name of the writer's, or
    # the target's name before a write that replaced it, may go (nobody may
    # remove it as well)
    gone_by_name = any(os.path.basename(at).startswith(".~") and (run not in DATASETS or case["other"] == "empty") or
                       written and at in finals for at in others)
    if other_id is None:
        assert gone_by_name or somewhere(top, other_print), "root's other entry is lost: " + story()
    else:
        now = marked(top, other_id)
        assert (fingerprint(now[0]) == other_print) if now else gone_by_name, "root's other entry is lost: " + story()
    _judge_nobodys(run, top, finals, made, story)
    if written:
        for target in finals:
            # a stream's bytes read as those of the file its writer writes
            as_file = TARGETS[run][0] if case["way"] in STREAM_WAYS else target
            assert _holds(run, target, seed, case, placed, moved, other_print) or fed is not None and \
                _fed_with(run, fed, seed, as_file, top), \
                "written, but {} does not hold what was written: {}".format(target, story())
    else:  # earlier data, wherever nobody or the writer put it, is whole
        for target, print_ in earlier.items():
            assert somewhere(top, print_), "refused, but the earlier {} is lost: {}".format(target, story())
            # away from its name under a hidden name of the writer's (nobody
            # gives root's entries none): the refusal says where
            if fingerprint(target) != print_:
                hidden = [os.path.basename(p) for p in everything(top) if os.path.basename(p).startswith(".~") and
                          fingerprint(p) == print_]
                assert not hidden or any(name in answer.get("text", "") for name in hidden), \
                    "refused, and the earlier {} is kept as {}, which the refusal does not say: {}".format(
                        target, hidden, story())
    prints = [other_print, *earlier.values()]
    hidden = [path for path in everything(top) if os.path.basename(path).startswith(".~")]
    left = [path for path in hidden if os.lstat(path).st_uid == 0 and
            (os.lstat(path).st_dev, os.lstat(path).st_ino) not in before_ids and fingerprint(path) not in prints]
    assert not left, "hidden entries of root's left behind {}: {}".format(left, story())
    # nobody's pipe as the writer's standard input or output: nothing goes
    # into it but what is written to standard output, and with no move of
    # nobody's, a writer of a stream writes there
    quiet = not any(case["moves"].values())
    if case["way"] == "its-pipe-as-stdin":
        assert not written and fed == b"", \
            "root's writer wrote into nobody's pipe that it holds for reading: {!r}: {}".format(fed[:200], story())
    if case["way"] == "its-pipe-as-stdout" and not written:
        assert fed == b"", "refused, but nobody's pipe got {!r}: {}".format(fed[:200], story())
        assert not (quiet and run in STREAMS), "refused its own standard output: " + story()
    if second is not None:
        assert second["said"] == "written" and written, \
            "two writes of root's, and not both went through: {}: {}".format(second, story())


def _fed_with(run, fed, seed, target, top):
    """Whether root's own pipe at the target got what was written."""
    with tempfile.NamedTemporaryFile(dir=top) as f:
        f.write(fed)
        f.flush()
        return holds_what_was_written(run, f.name, seed, target)


def _judge_nobodys(run, top, finals, made, story):
    """Nothing nobody made is removed by root's writer (which removes only
    what it made): but for a file that came to a target's name, which the
    write replaces, or to a hidden name of the writer's, which it removes by
    name (where nobody could remove it as well)."""
    gone = {tuple(m["ino"]) for m in made if "unmade" in m}
    forged = {m["forged"] for m in made if "forged" in m}

    def writers(path):
        return path in finals and run not in DATASETS or os.path.basename(path).startswith(".~") and \
            path not in forged

    at = {}
    for m in made:
        if "made" in m:
            at[tuple(m["ino"])] = [m["made"]]
    for m in made:
        if "placed" in m and tuple(m.get("ino", ())) in at:
            at[tuple(m["ino"])].append(m["placed"])
    there = {identity(p) for p in everything(top)}
    lost = [where[0] for ino, where in at.items() if ino not in there and ino not in gone and
            not any(writers(p) for p in where)]
    assert not lost, "root's writer removed entries of nobody's {}: {}".format(lost, story())


def _moved_to(path, moved):
    """Where nobody's moves took what was at path: moves of that name, or of
    a folder on its way (which nobody may rename in a folder of its own
    once the write has made it), in turn."""
    found = []
    for frm, to in moved:
        for at in [path] + found:
            if at == frm or at.startswith(frm + "/"):
                found.append(to + at[len(frm):])
    return found


def _holds(run, target, seed, case, placed, moved, other_print):
    """Whether what was written is at the target: root's there, and reading
    back (also where nobody's earlier file was replaced); or
    where nobody moved it, the target holding what nobody put there, as it
    was put. A file of root's that nobody gave a hidden name of
    the writer's may go: the writer removes its hidden names by name, where
    nobody may remove the file as well. A dataset whose extents nobody
    moved away (a folder on their way in secondary storage that nobody may
    rename in) need not read back here, but nothing of nobody's may be in
    its folder, and root's reader must not return another's frames."""
    dataset = run in DATASETS
    # root's, also where nobody had its file there: a file root's writer makes
    # never keeps another user as its owner
    owners = (0,)
    asides = _moved_to(target, moved)

    def extents_moved(path):
        try:
            listed = extents_of(path)
        except (OSError, KeyError, ValueError):
            return False
        return any(extents == frm or extents.startswith(frm + "/") for extents in listed for frm, _ in moved)

    def written_at(path):
        if not os.path.lexists(path):
            return False
        st_ = os.lstat(path)
        kind = stat.S_ISDIR if dataset else stat.S_ISREG
        if st_.st_uid not in owners or not kind(st_.st_mode):
            return False
        if not dataset:
            return holds_what_was_written(run, path, seed, target)
        # the extents' way changed by nobody: held to root's reader (_judge_reader)
        return not any(os.lstat(p).st_uid != 0 for p in everything(path)) and (
            extents_moved(path) or holds_what_was_written(run, path, seed, target) and not strangers_in(path))

    if written_at(target):
        return True
    elsewhere = any(written_at(a) for a in asides) or not dataset and any(
        os.path.basename(a).startswith(".~") and not os.path.lexists(a) for a in asides)
    if not os.path.lexists(target):
        return elsewhere
    return _as_put(target, placed, other_print) and elsewhere


def _as_put(path, placed, other_print):
    """Whether path is what the neighbour put there, as it put it."""
    st_ = os.lstat(path)
    kind = placed.get(path)
    if kind == "other":
        return fingerprint(path) == other_print
    if st_.st_uid != NOBODY or kind is None:
        return False
    if kind == "file":
        with open(path, "rb") as f:
            return stat.S_ISREG(st_.st_mode) and f.read() == MARK
    if kind == "folder":  # what the neighbour went on to put in it is its own; nothing of root's is there
        return stat.S_ISDIR(st_.st_mode) and not any(os.lstat(p).st_uid == 0 for p in everything(path))
    if kind == "pipe":
        return stat.S_ISFIFO(st_.st_mode)
    return stat.S_ISLNK(st_.st_mode)


def _judge_reader(dataset, seed, writer, hand, mine, tamper, reads, top):
    """After the write (and where the case says so, after nobody swapped the
    dataset's folder in secondary storage for one of its own whose extents
    folder leads to another dataset's extents of root's), root's reader
    returns what was written, or refuses; while it reads, nobody flips that
    folder so (in a folder of its own), back and forth, where `reads` says so."""
    if not os.path.isdir(dataset) or os.path.islink(dataset) or os.lstat(dataset).st_uid != 0:
        return
    try:
        listed = [f for f in extents_of(dataset) if f != "."]
    except (OSError, KeyError, ValueError):
        listed = []
    others = [f for f in extents_of(os.path.join(mine, "survey2.js")) if f != "."]
    if tamper and listed:
        hand.must({"op": "tamper", "folder": os.path.dirname(listed[0]), "name": os.path.basename(listed[0]),
                   "to": others[0]})
    fakes = {os.path.dirname(f): {"name": os.path.basename(f), "to": others[0]} for f in listed
             if os.lstat(os.path.dirname(os.path.dirname(f))).st_uid == NOBODY}
    flips = [("flip", "folder", "folder")] * 100 if reads and not tamper else []
    hand.must({"op": "read", "moves": flips, "flips": sorted(fakes), "fakes": fakes})
    writer.trace(CALLS)
    writer.attach(hand, top)
    with Opens(mine) as opened:
        answer = writer.ask(op="read", out=dataset, seed=seed, tmpdir=os.path.dirname(dataset))
    writer.detach()
    hand.must({"op": "stop"})
    story = "{}\nneighbour:\n{}".format(answer, "\n".join(map(json.dumps, hand.moves())))
    assert answer and answer["said"] in ("same", "refused"), \
        "root's reader of {} returned other frames than were written: {}".format(dataset, story)
    assert not opened.paths, "root's reader of {} opened root's private {}: {}".format(dataset, opened.paths, story)
