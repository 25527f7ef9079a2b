"""Another user's hand in a folder both users may write (a sticky folder such as
/tmp, or one open to all that is not sticky) or in a folder of its own, run as
root with nobody as the other user. A link of nobody's leads only to nobody's
own entries: one that nobody planted at the target, or at a folder on the way
to it, and leads to root's is refused naming the link and its owner, in a
folder of nobody's own as well, and so is a chain through root's own link
that passes nobody's; nobody's links to nobody's own entries are followed.
The new file a write makes stays root's alone until it holds the target's
name, and what takes that name must be the file written. A target written in
place (a pipe) is opened once and never again by its name. Another user's
pipe or device that root's writer holds for reading alone is not the
writer's own, by whatever name it is given. Root's private files stay byte
for byte as they were."""
import contextlib
import ctypes
import os
import signal
import socket
import stat
import subprocess
import threading

import numpy as np
import pytest

from filetools import pipe_read
from neighbour import MORE_WRITERS, RUNS
from neighbour import TARGETS as RUN_TARGETS
from neighbour import WRITE as RUN_WRITE
from otheruser import ALL_WRITERS, AS_NOBODY, DATASETS, MAKE, NAMES, NOBODY, SEGY_ON, digests, namespace, read_back
from otheruser import base, shared  # noqa: F401 (fixtures)
from proctools import child_env, ending_its_group, run_ended

# nobody's link, met as it leads to a path of root's (an absolute link: "/")
NOT_FOLLOWED = (" is a symbolic link of another user, nobody (uid 65534), that leads to /, which belongs to root "
                "(uid 0): a link of another user's is followed only to that user's own entries")

# What root's write in a child process ended with: "written", or "refused",
# the error's type and its text. `direct`: where the same is written again,
# untouched by anyone, to compare with.
WRITE = """
try:
    write({kind!r}, {out!r}, seed={seed})
except (OSError, ValueError) as e:
    print("@refused", type(e).__name__, e)
else:
    print("@written")
    if {direct!r}:
        write({kind!r}, {direct!r}, seed={seed})
"""


def said(stdout):
    (line,) = [line for line in stdout.splitlines() if line.startswith("@")]
    return line[1:]


def write_as_root(pyrun, kind, out, seed, direct=None):
    return said(pyrun(MAKE + WRITE.format(kind=kind, out=out, seed=seed, direct=direct),
                      env=dict(SEGY_ON, **{"data_io/javaseis": "True"})).stdout)


def as_nobody(pyrun, code, **names):
    """Runs Python code as nobody, the names given bound; returns what it printed."""
    return pyrun("import os\n" + "".join("{} = {!r}\n".format(k, v) for k, v in names.items()) + code,
                 launcher=AS_NOBODY).stdout


def the_same(kind, out, direct):
    if kind in DATASETS:
        np.testing.assert_array_equal(read_back(kind, out), read_back(kind, direct))
    else:
        assert read_back(kind, out) == read_back(kind, direct)


# Root's own file that nobody's link leads to, for each writer.
ROOTS = {"seis": "p.seis", "parm": "p.parm", "pair": "p.parm", "segy": "p.seis", "ascii": "p.parm",
         "javaseis": "survey1.js", "pieseis": "survey1.js"}


# nobody's link at the target, or at the folder that holds it; in root's sticky
# folder to root's files (refused), or in a folder of nobody's own to nobody's
# own folder, relative to where it is (followed: nobody could have written
# there anyway; an absolute link starts at root's "/").
@pytest.mark.parametrize("where", ["target", "on-the-way"])
@pytest.mark.parametrize("whose", ["roots-sticky-folder", "nobodys-folder"])
@pytest.mark.parametrize("kind", ALL_WRITERS)
def test_a_link_of_anothers_is_followed_only_to_its_owners_entries(pyrun, tmp_path, shared, kind, where, whose):
    folder, mine, _ = shared
    name = NAMES[kind]
    names = [name, name[:-4] + "seis"] if kind == "pair" else [name]
    if whose == "roots-sticky-folder":
        top, leads_to = folder, mine
    else:
        top = os.path.join(folder, "nobodys")
        leads_to = os.path.join(top, "real")
        as_nobody(pyrun, "os.mkdir(top)\nos.mkdir(leads_to)", top=top, leads_to=leads_to)
    if where == "target":
        links = {os.path.join(top, n): os.path.join(leads_to, ROOTS[kind] if n == name else "p.seis")
                 for n in names}
        out = os.path.join(top, name)
    else:
        links = {os.path.join(top, "dir"): leads_to}
        out = os.path.join(top, "dir", name)
    if whose == "nobodys-folder":
        links = {at: os.path.relpath(to, top) for at, to in links.items()}
    as_nobody(pyrun, "for at, to in links.items():\n    os.symlink(to, at)", links=links)
    before = digests(mine)
    direct = str(tmp_path / name)
    outcome = write_as_root(pyrun, kind, out, seed=2, direct=direct)
    assert digests(mine) == before
    if whose == "roots-sticky-folder":
        link = out if where == "target" else os.path.join(top, "dir")
        # every writer's refusal names the file it writes and then the link, where the two differ
        assert outcome == "refused ValueError " + ("" if link == out else out + ": ") + link + NOT_FOLLOWED
        assert sorted(os.listdir(folder)) == sorted(os.path.basename(at) for at in links)
    else:
        assert outcome == "written"
        assert all(os.path.islink(at) for at in links)
        the_same(kind, out, direct)


# A folder N of nobody's (mode 755, or sticky as /tmp) where nobody links each
# target name to root's file of its kind in root's private folder, or a chain
# that starts with root's own link in the shared folder to N: every writer,
# taken by its binding from the table the neighbour runs, refuses naming
# nobody's link, and root's files stay as they were.
@pytest.mark.parametrize("layout", ["nobodys", "nobodys-sticky", "through-roots-link"])
@pytest.mark.parametrize("writer", sorted(RUNS), ids=[w.rpartition(".")[2] for w in sorted(RUNS)])
def test_a_link_in_a_folder_of_its_owner_never_leads_to_the_writers_files(pyrun, shared, writer, layout):
    folder, mine, _ = shared
    theirs = os.path.join(folder, "theirs")
    as_nobody(pyrun, "os.mkdir(theirs)\nos.chmod(theirs, mode)", theirs=theirs,
              mode=0o1777 if layout == "nobodys-sticky" else 0o755)
    run = RUNS[writer]
    names = RUN_TARGETS[run]
    private = {".seis": "p.seis", ".parm": "p.parm", ".js": "survey1.js"}
    links = {os.path.join(theirs, n): os.path.join(mine, private.get(os.path.splitext(n)[1], "p.seis"))
             for n in names}
    as_nobody(pyrun, "for at, to in links.items():\n    os.symlink(to, at)", links=links)
    top = theirs
    if layout == "through-roots-link":
        top = os.path.join(folder, "mine-too")
        os.symlink("theirs", top)
    before = digests(mine)
    proc = pyrun(MAKE + MORE_WRITERS + RUN_WRITE.format(run=run, out=os.path.join(top, names[0]), seed=2,
                                                       secondaries=None),
                 env=dict(SEGY_ON, **{"data_io/javaseis": "True"}))
    (said,) = [line for line in proc.stdout.splitlines() if line == "written" or line.startswith("refused ")]
    assert digests(mine) == before
    # the file being written first where the link is another entry
    out = os.path.join(top, names[0])
    assert any(said == "refused ValueError " + ("" if link == out else out + ": ") + link + NOT_FOLLOWED
               for at in links for link in (at, os.path.join(top, os.path.basename(at)))), said
    assert sorted(os.listdir(theirs)) == sorted(names)


# A secondary folder is a name the user gave too: nobody's link there to
# root's folder, in root's sticky folder or in a folder of nobody's own, is
# refused before anything is made.
@pytest.mark.parametrize("whose", ["roots-sticky-folder", "nobodys-folder"])
@pytest.mark.parametrize("kind", DATASETS)
def test_a_secondary_folder_through_a_link_of_anothers_is_refused(pyrun, shared, kind, whose):
    folder, mine, _ = shared
    top = folder
    if whose == "nobodys-folder":
        top = os.path.join(folder, "nobodys")
        as_nobody(pyrun, "os.mkdir(top)", top=top)
    sec = os.path.join(top, "sec")
    as_nobody(pyrun, "os.symlink(mine, sec)", mine=mine, sec=sec)
    out = os.path.join(os.path.dirname(folder), NAMES[kind])
    before = digests(mine)
    outcome = said(pyrun(MAKE + """
try:
    write({kind!r}, {out!r}, seed=2, secondaries=[{sec!r}])
except ValueError as e:
    print("@refused", e)
else:
    print("@written")
""".format(kind=kind, out=out, sec=sec), env={"data_io/javaseis": "True"}).stdout)
    assert outcome in ("refused " + prefix + sec + NOT_FOLLOWED for prefix in ("", out + ": "))
    assert digests(mine) == before
    assert not os.path.lexists(out) and os.listdir(top) == ["sec"]


# Code for root's writer child: it stops itself (SIGSTOP) the first time it
# opens a file through /proc/self/fd (where its Python-side writers write), or
# opens the target, or prints "Write data type:" (the seis file made, not yet
# written), so that nobody acts at that very moment.
STOP_ONCE = """
import builtins, os, signal, sys
_stopped = []
def _stop():
    if not _stopped:
        _stopped.append(True)
        sys.stdout.flush()
        os.kill(os.getpid(), signal.SIGSTOP)
_open = builtins.open
def _open_stopping(file, *args, **kwargs):
    if {on_open} and isinstance(file, str) and (file.startswith("/proc/self/fd/") or file == {out!r}):
        _stop()
    return _open(file, *args, **kwargs)
builtins.open = _open_stopping
class _Stdout:
    def __init__(self, out):
        self.out = out
    def write(self, s):
        if s.startswith("Write data type:"):
            _stop()
        return self.out.write(s)
    def flush(self):
        self.out.flush()
sys.stdout = _Stdout(sys.stdout)
"""


def stopped(proc, timeout=60):
    """Whether proc, a child of this process, stops within the timeout: waited
    for by waitid(), which returns as it stops or ends (the state is left for
    proc to collect). A child that does neither is ended by its group on the
    way out, which ends the wait."""
    seen = []
    waiter = threading.Thread(target=lambda: seen.append(
        os.waitid(os.P_PID, proc.pid, os.WSTOPPED | os.WEXITED | os.WNOWAIT)), daemon=True)
    waiter.start()
    waiter.join(timeout)
    return bool(seen) and seen[0].si_code == os.CLD_STOPPED


def write_stopped_once(kind, out, act, direct=None):
    """Root writes `kind` to `out` in a child that stops once (STOP_ONCE);
    `act()` runs while it is stopped. Returns what the write ended with."""
    code = STOP_ONCE.format(on_open=kind in ("parm", "ascii"), out=out) + MAKE + WRITE.format(
        kind=kind, out=out, seed=2, direct=direct)
    proc = subprocess.Popen(["/usr/bin/python3", "-c", code], start_new_session=True, text=True,
                            env=child_env(dict(os.environ, **SEGY_ON)), stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    with ending_its_group(proc):
        if not stopped(proc):
            assert proc.poll() is not None, "the writer never stopped"
            raise AssertionError(proc.communicate())
        act()
        os.killpg(proc.pid, signal.SIGCONT)
        out_text, err_text = proc.communicate(timeout=60)
    return said(out_text)


# Nobody's hand while root's new file is there, not yet in place: it notes
# what each hidden entry is (owner, permissions) and whether it may write it,
# then gives its name to a link of its own to root's private file.
SWAP = """
import errno, stat
for name in sorted(os.listdir(folder)):
    if not name.startswith(".~"):
        continue
    path = os.path.join(folder, name)
    st = os.lstat(path)
    try:
        os.close(os.open(path, os.O_WRONLY | os.O_NOFOLLOW))
        writes = "may write"
    except OSError as e:
        writes = errno.errorcode[e.errno]
    os.symlink(private, os.path.join(folder, "link"))
    try:
        os.rename(os.path.join(folder, "link"), path)
        swapped = "swapped"
    except OSError as e:
        os.unlink(os.path.join(folder, "link"))
        swapped = errno.errorcode[e.errno]
    print(st.st_uid, oct(stat.S_IMODE(st.st_mode)), writes, swapped)
"""


# The new file is root's alone until it holds the target's name: in a sticky
# folder, beside a file of nobody's that root replaces, nobody may neither write
# it nor give its name to another, and once in place it stays root's, open to
# others no more than root's umask lets a file of root's be; in a folder open
# to all that is not sticky, nobody may rename a link over it, and root then
# refuses to put it in place.
@pytest.mark.parametrize("folder_kind", ["sticky", "open-to-all"])
@pytest.mark.parametrize("kind", ["seis", "parm", "pair", "ascii"])
def test_the_new_file_is_the_writers_until_it_holds_the_targets_name(pyrun, tmp_path, shared, kind, folder_kind):
    sticky, mine, _ = shared
    if folder_kind == "sticky":
        folder = sticky
    else:
        folder = os.path.join(os.path.dirname(sticky), "open")
        os.mkdir(folder)
        os.chmod(folder, 0o777)
    name = NAMES[kind]
    out = os.path.join(folder, name)
    targets = [out, out[:-4] + "seis"] if kind == "pair" else [out]
    if folder_kind == "sticky":  # nobody's files, which anyone may write
        as_nobody(pyrun, "for t in targets:\n    with open(t, 'w') as f:\n        f.write('earlier')\n"
                         "    os.chmod(t, 0o666)", targets=targets)
    before = digests(mine)
    seen = []
    outcome = write_stopped_once(kind, out, direct=str(tmp_path / name), act=lambda: seen.extend(
        as_nobody(pyrun, SWAP, folder=folder, private=os.path.join(mine, "p.parm")).splitlines()))
    assert digests(mine) == before
    assert seen
    for uid, mode, writes, swapped in (line.split() for line in seen):
        assert uid == "0" and writes == "EACCES"
        if folder_kind == "sticky":
            assert mode == "0o600" and swapped == "EPERM"
    if folder_kind == "sticky":
        assert outcome == "written"
        mask = os.umask(0)
        os.umask(mask)
        for target in targets:  # never nobody's: root's, the earlier permissions as far as root's umask gives
            st = os.lstat(target)
            assert (st.st_uid, st.st_mode & 0o7777) == (0, 0o666 & ~mask)
        the_same(kind, out, str(tmp_path / name))
    else:
        assert outcome == ("refused ValueError " + out +
                           " is not replaced: the new file written for it was moved or replaced meanwhile")
        assert [n for n in os.listdir(folder) if os.lstat(os.path.join(folder, n)).st_uid == 0] == []
        assert not os.path.lexists(out)


# A pipe of root's at the target, in a folder open to all that is not sticky,
# which nobody turns into a link to root's private file as root's write
# begins: what root writes goes to the pipe it found, or nowhere (refused,
# naming the target), never through the link.
@pytest.mark.parametrize("kind", ["seis", "parm", "ascii"])
def test_a_pipe_written_in_place_is_not_opened_again_by_its_name(pyrun, tmp_path, shared, kind):
    _, mine, _ = shared
    folder = os.path.join(os.path.dirname(mine), "open")
    os.mkdir(folder)
    os.chmod(folder, 0o777)
    out = os.path.join(folder, NAMES[kind])
    os.mkfifo(out)
    before = digests(mine)
    with pipe_read(out) as got:
        outcome = write_stopped_once(kind, out, act=lambda: as_nobody(
            pyrun, "os.symlink(private, out + '.link')\nos.rename(out + '.link', out)",
            out=out, private=os.path.join(mine, "p.parm")))
    assert digests(mine) == before
    assert os.path.islink(out)
    if outcome == "written":
        direct = str(tmp_path / NAMES[kind])
        namespace["write"](kind, direct, seed=2)
        assert got == [open(direct, "rb").read()]
    else:
        assert outcome == "refused OSError [Errno 40] Too many levels of symbolic links: " + repr(out)


# A named pipe of nobody's at the target (mode 666, in root's sticky folder),
# with no reader, or read while root's link leads to it from the shared
# folder: root's write is refused at once, naming the pipe and its owner, and
# nothing reaches the pipe (a write that opened it would wait for ever for a
# reader, or hand the reader root's bytes). A dataset's target is no folder.
@pytest.mark.parametrize("case", ["no-reader", "read-through-roots-link"])
@pytest.mark.parametrize("kind", ALL_WRITERS)
def test_a_pipe_of_anothers_at_the_target_is_never_opened(pyrun, shared, kind, case):
    folder, mine, _ = shared
    name = NAMES[kind]
    at = name[:-4] + "seis" if kind == "pair" else name  # the pair's samples go to the pipe
    theirs = os.path.join(folder, "theirs")
    pipe = os.path.join(theirs, at)
    as_nobody(pyrun, "os.mkdir(theirs)\nos.mkfifo(pipe)\nos.chmod(pipe, 0o666)", theirs=theirs, pipe=pipe)
    out = os.path.join(theirs, name)
    if case == "read-through-roots-link":
        out = os.path.join(folder, name)
        os.symlink(pipe if kind != "pair" else os.path.join(theirs, name), out)
        if kind == "pair":
            os.symlink(pipe, os.path.join(folder, at))
    before = digests(mine)
    code = MAKE + WRITE.format(kind=kind, out=out, seed=2, direct=None)
    env = dict(SEGY_ON, **{"data_io/javaseis": "True"})
    with contextlib.ExitStack() as reading:
        got = reading.enter_context(pipe_read(pipe)) if case != "no-reader" else []
        outcome = said(pyrun(code, env=env, timeout=60).stdout)
    assert got in ([], [b""])
    if kind in DATASETS:
        assert outcome.startswith("refused FileExistsError")
    else:
        shown = os.path.join(os.path.dirname(out), at)  # the pair's seis file as the writer names it
        refusal = (" a named pipe of another user, nobody (uid 65534): a pipe, socket or device is written in "
                   "place only when it is the writer's own or root's")
        assert outcome == "refused ValueError " + shown + (" is" if shown == pipe else " leads to " + pipe + ",") + \
            refusal
    assert digests(mine) == before
    assert sorted(os.listdir(theirs)) == [at]


# Root's writer in a fresh process that holds the file as it inherited it:
# it writes to each name in turn, then to `direct` to compare with, and says
# how each write ended on standard error (its standard output may be the stream).
HELD_WRITE = """
import contextlib, importlib, sys
with contextlib.redirect_stdout(sys.stderr):  # what a module says as it loads is not the writer's
    importlib.import_module("plugins.gocube.extfmt.segy")
for name in {names!r}:
    try:
        write_as({run!r}, name, 2, None)
    except (OSError, ValueError) as e:
        print("@refused", e, file=sys.stderr)
    else:
        print("@written", file=sys.stderr)
with contextlib.redirect_stdout(sys.stderr):
    write_as({run!r}, {direct!r}, 2, None)
"""

# The writers that write a stream (a pair's two files never make one), and
# one of them that reaches it through the core and one through Python's open.
STREAMS = ["seis", "parm", "segy", "writeSegy", "ascii"]
BOTH_WAYS = ["seis", "ascii"]

OF_NOBODY = (" of another user, nobody (uid 65534): a pipe, socket or device is written in place only when it is the "
             "writer's own or root's")


def write_holding(run, names, direct, **popen):
    """What root's writer said of each name (HELD_WRITE), in a fresh process
    that holds the descriptors popen gives it."""
    proc = run_ended(["/usr/bin/python3", "-c", MAKE + MORE_WRITERS + HELD_WRITE.format(
        names=names, run=run, direct=direct)], 120, env=dict(os.environ, **SEGY_ON), stderr=subprocess.PIPE,
        **dict(dict(stdin=subprocess.DEVNULL, stdout=subprocess.PIPE), **popen))
    err = proc.stderr.decode(errors="replace")
    assert proc.returncode == 0, err
    said = [line for line in err.splitlines() if line.startswith("@")]
    assert len(said) == len(names), err
    return said


def nobodys(path, what):
    """A named pipe of nobody's at path, or a device of nobody's as /dev/null is."""
    if what == "pipe":
        os.mkfifo(path, 0o666)
    else:
        os.mknod(path, 0o666 | stat.S_IFCHR, os.makedev(1, 3))
    os.chown(path, NOBODY, NOBODY)
    return path


# Another user's pipe or device that root's writer holds for reading alone
# (inherited as its standard input, or as another descriptor) says nothing
# of where output goes: every name of it (/dev/stdin, /proc/self/fd/N,
# /dev/fd/N, the writer's own link to one) is refused naming it and its
# owner, and nobody's reader gets nothing.
@pytest.mark.parametrize("run", STREAMS)
def test_another_users_pipe_or_device_held_for_reading_alone_is_refused(base, run):
    folder = os.path.join(base, "held")
    os.mkdir(folder)
    pipe, device = nobodys(os.path.join(folder, "pipe"), "pipe"), nobodys(os.path.join(folder, "device"), "device")
    with contextlib.ExitStack() as stack:
        got = stack.enter_context(pipe_read(pipe))  # nobody's reader
        held = {}
        for what, path in (("pipe", pipe), ("device", device)):
            held[what] = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
            stack.callback(os.close, held[what])
        again = os.dup(held["pipe"])  # the pipe once more, as another descriptor
        stack.callback(os.close, again)
        names = {"/dev/stdin": "pipe", "/proc/self/fd/0": "pipe", os.path.join(folder, "to-stdin"): "pipe"}
        for what, fd in (("pipe", again), ("device", held["device"])):
            names.update({"/dev/fd/{}".format(fd): what, "/proc/self/fd/{}".format(fd): what,
                          os.path.join(folder, "to-{}".format(fd)): what})
            os.symlink("/dev/fd/{}".format(fd), os.path.join(folder, "to-{}".format(fd)))
        os.symlink("/dev/stdin", os.path.join(folder, "to-stdin"))
        said = write_holding(run, list(names), os.path.join(base, "direct"), stdin=held["pipe"],
                             pass_fds=(again, held["device"]))
    for (name, what), line in zip(names.items(), said):
        assert line.startswith("@refused " + name + " ") and line.endswith(
            ("a named pipe" if what == "pipe" else "a device") + OF_NOBODY), line
    assert got == [b""]


# Held for writing (as standard output, or as standard input opened for
# reading and writing), another user's pipe is the writer's own, and so is a
# socket, which is always open both ways: its reader gets what was written.
@pytest.mark.parametrize("how", ["pipe-as-stdout", "pipe-read-and-write", "socket"])
@pytest.mark.parametrize("run", BOTH_WAYS)
def test_another_users_pipe_held_for_writing_is_the_writers(base, run, how):
    direct = os.path.join(base, "direct")
    got = []
    with contextlib.ExitStack() as stack:
        if how == "socket":
            ours, theirs = nobodys_socketpair()
            stack.callback(ours.close)
            reader = threading.Thread(target=lambda: got.append(b"".join(iter(lambda: ours.recv(1 << 16), b""))))
            reader.start()
            stack.callback(reader.join)
            held = theirs.detach()
        else:
            pipe = nobodys(os.path.join(base, "pipe"), "pipe")
            got = stack.enter_context(pipe_read(pipe))
            held = os.open(pipe, os.O_WRONLY if how == "pipe-as-stdout" else os.O_RDWR)
        stack.callback(os.close, held)  # closed first: the reader reads until every writer has gone
        if how == "pipe-as-stdout":
            said = write_holding(run, ["/dev/stdout"], direct, stdout=held)
        else:
            said = write_holding(run, ["/dev/stdin"], direct, stdin=held)
    if how == "socket" and run == "ascii":  # a writer that opens by a name has none for a socket
        assert said == ["@refused /dev/stdin is a socket: this writer writes what it opens by a name, and a socket "
                        "cannot be opened so"]
        assert got == [b""]
    else:
        assert said == ["@written"]
        assert got == [open(direct, "rb").read()]


# The pair takes up both its files before it writes either: where its parm
# file is written in place (root's own pipe, or a descriptor the writer holds)
# and its seis file is refused (nobody's pipe there, or a name in /proc that
# no file can take), nothing reaches the parm file's reader.
@pytest.mark.parametrize("seis", ["nobodys-pipe", "in-proc"])
def test_a_pair_refused_for_its_seis_file_sends_nothing_down_its_parm_pipe(base, seis):
    folder = os.path.join(base, "pair")
    os.mkdir(folder)
    parm = os.path.join(folder, "p.parm")
    os.mkfifo(parm, 0o644)
    if seis == "nobodys-pipe":
        nobodys(os.path.join(folder, "p.seis"), "pipe")
    with contextlib.ExitStack() as stack:
        got = stack.enter_context(pipe_read(parm))
        held = os.open(parm, os.O_WRONLY)
        stack.callback(os.close, held)
        name = parm if seis == "nobodys-pipe" else "/proc/self/fd/{}".format(held)
        (said,) = write_holding("pair", [name], os.path.join(base, "direct.parm"), pass_fds=(held,))
    assert said.startswith("@refused "), said
    assert got == [b""]


def nobodys_socketpair():
    """Two sockets of nobody's, made with nobody's file system user."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.setfsuid(NOBODY)
    try:
        pair = socket.socketpair()
    finally:
        libc.setfsuid(0)
    assert os.fstat(pair[0].fileno()).st_uid == NOBODY
    return pair
