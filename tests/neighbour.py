"""A hostile neighbour: a process of another user's (nobody) that watches the
folders one write uses (the target's folder, TMPDIR, the secondary storage
and the chain of folders made there) and, for each entry that appears there,
makes the next of a list of moves: swaps it for a link to a file or dataset of
the writer's, moves it away, puts a folder, a named pipe or a file of its own
in its place (or at the name of the target it is for), makes the next folder
of a secondary chain first as its own, or gives one of the writer's datasets
the name of a leftover it saw. Where it cannot (a sticky folder, a folder of
the writer's), the move fails and the neighbour goes on.

A run under it holds when every file of the writer's elsewhere is as it was,
the write was refused or its target reads back what was written, nothing of
the neighbour's became part of the writer's data, and no hidden entry of the
writer's is left behind. Each property test names the writers it runs under
the neighbour with ``@under_neighbour(...)``.
"""
import functools
import hashlib
import json
import os
import re
import shutil
import signal
import stat
import subprocess
import tempfile
import threading
import time

import numpy as np
import pytest

from otheruser import AS_NOBODY, MAKE, NOBODY, SEGY_ON, digests, namespace, write
from proctools import address_space_cap, child_env, ending_its_group
from roundtrip import named_writers

# what the neighbour writes into a file of its own
MARK = b"nobody's own\n"

# Code of the neighbour, run as nobody with its plan (JSON) as argument: it
# says "ready" once it watches, then one line (JSON) for each thing it did.
NEIGHBOUR = r'''
import ctypes, json, os, select, signal, struct, sys, time
signal.alarm(120)  # not caught: a neighbour that its test lost ends by itself
plan = json.loads(sys.argv[1])
libc = ctypes.CDLL(None, use_errno=True)
AT_FDCWD, NOREPLACE, EXCHANGE = -100, 1, 2
IN_CREATE, IN_MOVED_TO, IN_ONLYDIR = 0x100, 0x80, 0x1000000
made = set()  # the neighbour's own entries, which it does not act on
seen = set()
count = [0]


def log(**what):
    print(json.dumps(what), flush=True)


def rename2(old, new, flags):
    if libc.renameat2(AT_FDCWD, os.fsencode(old), AT_FDCWD, os.fsencode(new), flags) != 0:
        e = ctypes.get_errno()
        raise OSError(e, os.strerror(e), old)


def spare(folder):
    count[0] += 1
    return os.path.join(folder, "nb-{}".format(count[0]))


def away(path):
    to = spare(os.path.dirname(path))
    rename2(path, to, NOREPLACE)
    made.add(to)
    log(moved=path, to=to)


def make(kind, path):
    if kind == "file":
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
        os.write(fd, plan["mark"].encode())
        os.close(fd)
    elif kind == "folder":
        os.mkdir(path, 0o755)
    elif kind == "pipe":
        os.mkfifo(path, 0o666)
    else:
        os.symlink(plan["links"][kind], path)
    made.add(path)


def put(kind, path):
    """An entry of the neighbour's own at path: swapped in one step with what
    is there, else what is there moved away first."""
    if os.path.lexists(path):
        tmp = spare(os.path.dirname(path))
        make(kind, tmp)
        try:
            rename2(tmp, path, EXCHANGE)
        except OSError:
            (os.rmdir if kind == "folder" else os.unlink)(tmp)
            away(path)
            make(kind, path)
        else:
            made.add(path)
            log(moved=path, to=tmp)
    else:
        make(kind, path)
    log(placed=path, kind=kind)


def target_of(path):
    """The name a hidden entry of a writer's (.~<writer>~<name>) is for, in its folder."""
    name = os.path.basename(path)
    if name.startswith(".~") and "~" in name[2:]:
        return os.path.join(os.path.dirname(path), name[2:].split("~", 1)[1])
    return path


def act(entry, action, at, moment):
    """Makes a move: with the writer stopped meanwhile ("frozen"), at once
    (None) or after a delay in microseconds."""
    if moment == "frozen":
        os.write(plan["asks"], b"s")
        os.read(plan["answers"], 1)
        try:
            return move(entry, action, at)
        finally:
            os.write(plan["asks"], b"c")
    if moment is not None:
        time.sleep(moment / 1e6)
    move(entry, action, at)


def move(entry, action, at):
    path = target_of(entry) if at == "target" else entry
    if action.startswith("link") and path in plan["no_links"]:
        action = "away"  # a link of the folder's owner at the target's name is followed by design
    if action == "away":
        away(path)
    elif action == "chain":
        missing = [f for f in plan["chain"] if not os.path.lexists(f)]
        if missing:
            os.mkdir(missing[0], 0o755)
            made.add(missing[0])
            log(placed=missing[0], kind="chain")
    elif action == "dataset":
        if plan["dataset"] and os.path.basename(entry).startswith(".~"):
            if os.path.lexists(entry):
                away(entry)
            rename2(plan["dataset"], entry, NOREPLACE)
            log(moved=plan["dataset"], to=entry)
            plan["dataset"] = entry
    elif action != "pass":
        put(action, path)


fd = libc.inotify_init1(0)
watched = {}


def watch(folder):
    wd = libc.inotify_add_watch(fd, os.fsencode(folder), IN_CREATE | IN_MOVED_TO | IN_ONLYDIR)
    if wd >= 0:
        watched[wd] = folder
        return True
    return False


def appeared():
    """The paths that appeared since the last call: from inotify, else by
    looking (a folder that cannot be watched is listed again each time)."""
    new = []
    if fd >= 0:
        # waits for the next entry, unless a folder without a watch is to be looked at
        if unwatched and not select.select([fd], [], [], 0)[0]:
            data = b""
        else:
            data = os.read(fd, 1 << 16)
        while data:
            wd, mask, _, size = struct.unpack_from("iIII", data)
            name = data[16:16 + size].rstrip(b"\0")
            data = data[16 + size:]
            if wd in watched and name:
                new.append(os.path.join(watched[wd], os.fsdecode(name)))
    for folder in list(unwatched):
        try:
            names = os.listdir(folder)
        except OSError:
            continue
        for name in names:
            path = os.path.join(folder, name)
            if path not in unwatched[folder]:
                unwatched[folder].add(path)
                new.append(path)
    return new


unwatched = {}


def follow(folder, first=False):
    """Watches folder and every folder below it; what is already there counts as new unless first."""
    found = []
    if fd < 0 or not watch(folder):
        unwatched[folder] = set()
    try:
        names = os.listdir(folder)
    except OSError:
        return found
    for name in names:
        path = os.path.join(folder, name)
        if folder in unwatched:
            unwatched[folder].add(path)
        if not first:
            found.append(path)
        if os.path.isdir(path) and not os.path.islink(path):
            found += follow(path, first)
    return found


for folder in plan["watch"]:
    follow(folder, first=True)
moves = [tuple(m) for m in plan["moves"]]
log(ready=True, inotify=fd >= 0)
while True:
    news = appeared()
    if not news:
        continue
    queue = list(news)
    while queue:
        path = queue.pop(0)
        try:
            key = (path, os.lstat(path).st_ino)
        except OSError:
            key = (path, None)
        if path in made or key in seen:
            continue
        seen.add(key)
        if os.path.isdir(path) and not os.path.islink(path):
            queue += follow(path)
        if not moves or not os.access(os.path.dirname(path), os.W_OK) and moves[0][0] != "chain":
            continue
        action, at, moment = moves.pop(0)
        try:
            act(path, action, at, moment)
            log(entry=path, move=action, at=at, done=True)
        except OSError as e:
            log(entry=path, move=action, at=at, done=False, error=e.errno)
'''

# The writers run under the neighbour, by their binding ids: what the child
# calls (MAKE's kinds, and those below) and the names of the files it writes.
RUNS = {
    "gocube.extfmt.qmxvol.write_seis": "seis",
    "gocube.extfmt.qmxvol.write_parm": "parm",
    "gocube.extfmt.qmxvol.write_pair": "pair",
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
           "export_parms": ["out.parm", "out.seis"], "segy": ["out.sgy"], "export_segy": ["out.sgy"],
           "writeSegy": ["out.sgy"], "ascii": ["out.txt"], "javaseis": ["out.js"],
           "export_javaseis": ["out.js"], "pieseis": ["out.js"]}
DATASETS = {"javaseis", "export_javaseis", "pieseis"}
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

# A child writes on one process unless its case draws the frame pool.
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

LAYOUTS = {
    "sticky": 0o1777,  # root's, as /tmp is
    "open": 0o777,     # root's, that anyone may write and rename in
    "nobodys": 0o755,  # nobody's own
}
ACTIONS = ["link-file", "link-dataset", "away", "folder", "pipe", "file", "dataset", "pass"]


# How long (microseconds) the writer waits before each call that moves, links,
# removes or makes a name: the neighbour's moments then fall within a write
# as often as around it. The simplest case is paced.
PACES = [2000, 0, 500, 5000]
NAMING_CALLS = ["rename", "renameat", "renameat2", "link", "linkat", "unlink", "unlinkat", "rmdir", "mkdir",
                "mkdirat", "symlink", "symlinkat"]


def paced(argv, pace):
    """argv run with each call of NAMING_CALLS held `pace` microseconds (by
    strace, where the machine has it and may trace; else as it is)."""
    if not pace or not may_trace():
        return argv
    calls = ",".join("?" + call for call in NAMING_CALLS)  # "?": a call this machine lacks is left out
    return ["strace", "-f", "-qq", "--seccomp-bpf", "-o", "/dev/null", "-e", "trace=" + calls,
            "-e", "inject={}:delay_enter={}".format(calls, pace), *argv]


@functools.lru_cache(maxsize=None)
def may_trace():
    return bool(shutil.which("strace")) and subprocess.run(
        ["strace", "-f", "-qq", "--seccomp-bpf", "-o", "/dev/null", "-e", "trace=?rename", "true"],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


def under_neighbour(*ids):
    """Marks the property test that runs these writers (binding ids) under
    the neighbour, and runs it once for each (its parameter ``writer``)."""
    def mark(test):
        return pytest.mark.parametrize("writer", ids)(pytest.mark.under_neighbour(*ids)(test))
    return mark


def runs_under_neighbour():
    """{binding id: [test files]} of every ``@under_neighbour(...)`` in the tests."""
    return named_writers(decorator="under_neighbour")


def cases(run):
    """What a run under the neighbour draws: the folders' layout, an earlier
    target of the writer's or none, secondary storage (for the datasets that
    take it), the frame pool (for the cube writer), the writer's pace (see
    paced) and the neighbour's moves,
    each with the name it acts on and its moment: with the writer stopped
    ("frozen"), at once (None), or after a delay (microseconds)."""
    from hypothesis import strategies as st
    actions = ACTIONS + (["chain", "chain"] if run in WITH_SECONDARIES else [])
    moments = st.just("frozen") | st.none() | st.integers(0, 5000)
    moves = st.lists(st.tuples(st.sampled_from(actions), st.sampled_from(["entry", "target"]), moments),
                     min_size=1, max_size=6)
    return st.fixed_dictionaries({
        "layout": st.sampled_from(sorted(LAYOUTS)), "earlier": st.booleans(),
        "secondaries": st.booleans() if run in WITH_SECONDARIES else st.just(False),
        "pool": st.integers(0, 3).map(lambda n: n == 0) if run == "javaseis" else st.just(False),
        "pace": st.sampled_from(PACES), "moves": moves})


# -- what the writer wrote, read as its format defines it -----------------------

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


def holds_what_was_written(run, path, seed, name=None):
    """Whether path (a regular file, or a dataset folder) reads back as what
    `run` wrote with `seed` to a file called `name` (by default path), read
    by the test's own oracle of its format (a dataset by the reader)."""
    name = name or path
    samples = namespace["make_cube"](seed).prop["V"]["array3d"]
    try:
        if run in DATASETS:
            from pieseis.io.jsfile import JavaSeisDataset
            jsd = JavaSeisDataset.open(path)
            return all(np.array_equal(jsd.read_frame_trcs(k), samples[k - 1]) for k in range(1, 11))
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


# -- a run under the neighbour -------------------------------------------------

def fingerprint(path):
    """What an entry holds, links not followed, nor anything but a regular
    file opened: its owner and kind, a file's sha256, what a link says, and
    the same of every entry in a folder; None when there is none."""
    try:
        st_ = os.lstat(path)
    except FileNotFoundError:
        return None
    if stat.S_ISLNK(st_.st_mode):
        return ("link", os.readlink(path))
    if stat.S_ISDIR(st_.st_mode):
        return ("folder", st_.st_uid, {name: fingerprint(os.path.join(path, name)) for name in os.listdir(path)})
    if stat.S_ISREG(st_.st_mode):
        with open(path, "rb") as f:
            return ("file", st_.st_uid, hashlib.sha256(f.read()).hexdigest())
    return ("other", st_.st_uid, stat.S_IFMT(st_.st_mode))


def listing(*tops):
    """Every entry below tops, links not followed: its owner and kind."""
    out = []
    for top in tops:
        for folder, dirs, files in os.walk(top):
            for name in sorted(dirs + files):
                path = os.path.join(folder, name)
                st_ = os.lstat(path)
                kind = stat.filemode(st_.st_mode)[0]
                out.append("{} {} {}".format(kind, {0: "root", NOBODY: "nobody"}.get(st_.st_uid, st_.st_uid),
                                             path + (" -> " + os.readlink(path) if kind == "l" else "")))
    return "\n".join(out)


def extents_of(dataset):
    """The folders a dataset's description names for its extents, other than its own."""
    with open(os.path.join(dataset, "VirtualFolders.xml"), encoding="utf-8") as f:
        named = re.findall(r'name="FILESYSTEM-\d+"[^>]*>\s*([^<]*?),READ_WRITE', f.read())
    return [path for path in named if path != "."]


def strangers_in(dataset):
    """What in a dataset, or in its extents' folders (and the folder made for it there), is not the
    writer's own: another's entry, or a link."""
    found = []
    tops = [dataset]
    for extents in extents_of(dataset):
        tops.append(extents)
        for folder in (os.path.dirname(extents), extents):
            st_ = os.lstat(folder)
            if st_.st_uid != 0 or not stat.S_ISDIR(st_.st_mode):
                found.append(folder)
    for top in tops:
        for folder, dirs, files in os.walk(top):
            for name in dirs + files:
                st_ = os.lstat(os.path.join(folder, name))
                if st_.st_uid != 0 or stat.S_ISLNK(st_.st_mode):
                    found.append(os.path.join(folder, name))
    return found


class Freezer:
    """Stops the writer (its process group) while the neighbour makes a move
    that asks for it: the neighbour writes "s" and waits for the answer, and
    "c" once it has moved. The writer goes on when the neighbour ends."""

    def __init__(self):
        self.asks = os.pipe()
        self.answers = os.pipe()
        self.writer = None
        self.frozen = False
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def theirs(self):
        """The neighbour's ends of the pipes: (asks, answers)."""
        return self.asks[1], self.answers[0]

    def started(self):
        """The neighbour has its ends: this process closes its copies."""
        os.close(self.asks[1])
        os.close(self.answers[0])

    def _signal(self, sig):
        if self.writer is not None:
            try:
                os.killpg(self.writer, sig)
            except ProcessLookupError:
                pass

    def thaw(self):
        """Continues what of the writer's is stopped while no move holds it:
        a process that it forked as the group was stopped may have missed
        the group's SIGCONT."""
        with self.lock:
            if not self.frozen:
                self._signal(signal.SIGCONT)

    def _serve(self):
        while True:
            ask = os.read(self.asks[0], 1)
            with self.lock:
                self.frozen = ask == b"s"
                self._signal(signal.SIGSTOP if self.frozen else signal.SIGCONT)
            if not ask:
                break
            if self.frozen:
                os.write(self.answers[1], b"k")
        os.close(self.asks[0])
        os.close(self.answers[1])


def start_neighbour(plan, folder, env, freezer):
    """Starts the neighbour as nobody with its plan, its lines going to
    folder/neighbour.log; returns the process (in a session of its own) once
    it watches."""
    log = os.path.join(folder, "neighbour.log")
    plan = dict(plan, asks=freezer.theirs()[0], answers=freezer.theirs()[1])
    with open(log, "w") as out, open(log + ".err", "w") as err:
        proc = subprocess.Popen([*AS_NOBODY, "/usr/bin/python3", "-c",
                                 address_space_cap("size + (256 << 20)") + NEIGHBOUR, json.dumps(plan)],
                                stdout=out, stderr=err, start_new_session=True, env=child_env(env),
                                pass_fds=freezer.theirs())
    freezer.started()
    end = time.monotonic() + 30
    while not os.path.getsize(log):
        if proc.poll() is not None or time.monotonic() > end:
            with ending_its_group(proc):
                pass
            with open(log + ".err") as f:
                raise AssertionError("the neighbour did not start:\n" + f.read())
        time.sleep(0.001)
    return proc


def moves_made(folder):
    with open(os.path.join(folder, "neighbour.log")) as f:
        return [json.loads(line) for line in f if line.strip()]


def run_under_neighbour(base, mine, writer, case, seed=2):
    """Runs `writer` (a binding id) as root in a child process while the
    neighbour acts on what appears in its folders, as `case` (drawn by
    cases()) says, and checks what it holds to. Root's private folder `mine`
    holds the files the neighbour links to."""
    run = RUNS[writer]
    top = tempfile.mkdtemp(dir=base)
    try:
        os.chmod(top, 0o755)
        _run(base, mine, run, case, seed, top)
    finally:
        shutil.rmtree(top, ignore_errors=True)


def _run(base, mine, run, case, seed, top):
    layout, moves = case["layout"], case["moves"]
    folder, tmpdir, sec = (os.path.join(top, name) for name in ("out", "tmp", "sec"))
    os.mkdir(folder)
    os.chmod(folder, LAYOUTS[layout])
    if layout == "nobodys":
        os.chown(folder, NOBODY, NOBODY)
    for shared in (tmpdir, sec):
        os.mkdir(shared)
        os.chmod(shared, 0o1777)
    targets = [os.path.join(folder, name) for name in TARGETS[run]]
    secondaries = [sec] if case["secondaries"] else None
    earlier, earlier_extents = {}, {}
    if case["earlier"]:
        if run in DATASETS:
            write("pieseis", targets[0], seed=1, secondaries=secondaries)
            earlier_extents = {e: fingerprint(e) for e in extents_of(targets[0])}
        else:
            for target in targets:
                with open(target, "wb") as f:
                    f.write(b"earlier " + os.fsencode(target) * 100)
        earlier = {target: fingerprint(target) for target in targets}
    other = None  # a dataset of root's that nobody may rename
    if layout != "sticky" and any(move[0] == "dataset" for move in moves):
        other = os.path.join(folder, "other.js")
        write("pieseis", other, seed=9)
        other_print = fingerprint(other)
    chain = []
    if secondaries:
        for part in targets[0].strip(os.sep).split(os.sep):
            chain.append(os.path.join(chain[-1] if chain else sec, part))
    before = digests(mine)
    plan = {"watch": [folder, tmpdir] + ([sec] if secondaries else []), "moves": moves,
            "no_links": targets if layout == "nobodys" else [], "chain": chain, "dataset": other,
            "links": {"link-file": os.path.join(mine, "p.seis"), "link-dataset": os.path.join(mine, "survey1.js")},
            "mark": MARK.decode()}
    code = (address_space_cap("size + (2 << 30)") + ("" if case["pool"] else ONE_PROCESS) + MAKE + MORE_WRITERS +
            WRITE.format(run=run, out=targets[0], seed=seed, secondaries=secondaries))
    xdg = os.path.join(top, "xdg")  # Qt's runtime folder, not in the shared TMPDIR
    os.mkdir(xdg, 0o700)
    env = child_env(dict(os.environ, TMPDIR=tmpdir, XDG_RUNTIME_DIR=xdg, PYTHONDONTWRITEBYTECODE="1", **SEGY_ON,
                         **{"data_io/javaseis": "True"}))
    freezer = Freezer()
    hung = None
    with ending_its_group(start_neighbour(plan, top, dict(os.environ, HOME=os.path.join(base, "home"),
                                                          TMPDIR=os.path.join(base, "tmp")), freezer)):
        proc = subprocess.Popen(paced(["/usr/bin/python3", "-c", code], case["pace"]), start_new_session=True,
                                env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        freezer.writer = proc.pid
        with ending_its_group(proc):
            end = time.monotonic() + 60
            while True:
                try:
                    out, err = proc.communicate(timeout=0.5)
                    break
                except subprocess.TimeoutExpired as e:
                    if time.monotonic() > end:
                        hung, out, err = e, "", ""
                        break
                    freezer.thaw()
    freezer.thread.join()
    made = moves_made(top)
    said = [line for line in out.splitlines() if line == "written" or line.startswith("refused ")]

    def story():
        return "{} with {}\nsaid: {}\n{}\nneighbour: {}\nfolders:\n{}".format(
            run, case, said or hung or proc.returncode, err[-3000:], "\n".join(map(json.dumps, made)),
            listing(folder, tmpdir, sec))

    assert not hung and proc.returncode == 0 and said, "the write neither refused nor completed: " + story()
    assert digests(mine) == before, "a file of root's elsewhere changed: " + story()
    moved = [(m["moved"], m["to"]) for m in made if "moved" in m]
    placed = {m["placed"]: m["kind"] for m in made if "placed" in m}

    def asides(path):
        return [to for frm, to in moved if frm == path]

    if other:  # wherever nobody put it, root's dataset is whole
        assert other_print in [fingerprint(os.path.join(folder, name)) for name in os.listdir(folder)], \
            "root's other dataset is lost: " + story()
    if said[-1] == "written":
        for target in targets:
            assert _holds(run, target, seed, layout, placed, asides(target)), \
                "written, but {} does not hold what was written: {}".format(target, story())
    else:  # earlier data, wherever nobody put it (from the target, or from where the writer set it aside), is whole
        for target, print_ in earlier.items():
            assert print_ in [fingerprint(p) for p in [target] + [to for _, to in moved]], \
                "refused, but the earlier {} is lost: {}".format(target, story())
        for extents, print_ in earlier_extents.items():
            assert fingerprint(extents) == print_, "refused, but the earlier extents are lost: " + story()
    others = {other}  # where root's other dataset went, one move after another
    for frm, to in moved:
        if frm in others:
            others.add(to)
    left = [os.path.join(where, name) for where, names in _walks(folder, tmpdir, sec)
            for name in names if name.startswith(".~") and os.path.join(where, name) not in others
            and os.lstat(os.path.join(where, name)).st_uid == 0]
    assert not left, "hidden entries of root's left behind {}: {}".format(left, story())


def _walks(folder, tmpdir, sec):
    """(folder, names) of the target's folder, TMPDIR and every folder of secondary storage."""
    yield folder, os.listdir(folder)
    yield tmpdir, os.listdir(tmpdir)
    for where, dirs, files in os.walk(sec):
        yield where, dirs + files


def _holds(run, target, seed, layout, placed, asides):
    """Whether what was written is at the target: root's there, and reading
    back; or, in a folder of nobody's, written into what nobody put at the
    name (a pipe, or a file that took its owner); or root's and reading back
    where nobody moved it, the target holding what nobody put there, as it was
    put."""
    def roots(path):
        st_ = os.lstat(path)
        kind = stat.S_ISDIR if run in DATASETS else stat.S_ISREG
        return st_.st_uid == 0 and kind(st_.st_mode) and holds_what_was_written(run, path, seed, target) and \
            not (run in DATASETS and strangers_in(path))

    if not os.path.lexists(target):
        return any(os.path.lexists(a) and roots(a) for a in asides)
    st_ = os.lstat(target)
    if st_.st_uid == 0:
        return roots(target)
    if layout == "nobodys" and target in placed and run not in DATASETS:
        if stat.S_ISFIFO(st_.st_mode) or stat.S_ISREG(st_.st_mode) and holds_what_was_written(run, target, seed):
            return True
    return _as_put(target, placed) and any(os.path.lexists(a) and roots(a) for a in asides)


def _as_put(path, placed):
    """Whether path is what the neighbour put there, as it put it."""
    st_ = os.lstat(path)
    kind = placed.get(path)
    if st_.st_uid != NOBODY or kind is None:
        return False
    if kind == "file":
        with open(path, "rb") as f:
            return stat.S_ISREG(st_.st_mode) and f.read() == MARK
    if kind == "folder":  # what the neighbour went on to put in it is its own; nothing of root's is there
        return stat.S_ISDIR(st_.st_mode) and not any(
            os.lstat(os.path.join(top, name)).st_uid == 0 for top, dirs, files in os.walk(path) for name in dirs + files)
    if kind == "pipe":
        return stat.S_ISFIFO(st_.st_mode)
    return stat.S_ISLNK(st_.st_mode)
