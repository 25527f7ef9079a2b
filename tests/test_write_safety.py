"""No writer destroys what it replaces: the seis file, the parm file, the pair,
SEG-Y and the point ASCII export all write a new file beside the target and
move it into place when it is complete (a JavaSeis dataset is built in a
folder beside it). Whatever fails, the error names the target the caller gave,
never a file of ours. A full disk (a file size limit in a
child process) leaves the earlier file byte-identical with nothing beside it;
a link is followed and stays a link; a pipe or a device is written in place
and never removed. In a folder the writer may not write, the new content is
written whole elsewhere and copied over the earlier file only once the disk
has room for it (run as root: a small tmpfs, the write made as user nobody).
Earlier data that cannot be removed is never replaced, nor left hidden; a
JavaSeis write that fails leaves nothing in its secondary storage. What a
write killed at any moment leaves hidden goes with the next write of its
target, and a folder that keeps every name made in it (append-only) is
refused before anything is made."""
import contextlib
import errno
import os
import platform
import random
import shutil
import signal
import socket
import stat
import subprocess
import tempfile
import time

import numpy as np
import pytest

from filetools import GROW_AT_MOST_512_MIB, pipe_read
from otheruser import (ALL_WRITERS, AS_NOBODY, DATASETS, MAKE, NAMES, NOBODY, SEGY_ON, TARGETS,
                       WITHOUT_EXCHANGE, chmod_tree, digests, hidden_in, mounted_tmpfs, namespace,
                       open_for_writing, ours, read_back, snapshot, tree, write, write_frames, write_in_child)
from otheruser import base, readonly_folder, shared  # noqa: F401 (fixtures)
from plugins.gocube.extfmt import qmxvol
from neighbour import ONE_PROCESS
from proctools import child_env, ending_its_group, held_at_call, run_ended, soft_limit, stop_group

FILE_WRITERS = ["seis", "parm", "segy", "ascii"]


@pytest.fixture(scope="module", autouse=True)
def segy(fresh_import):
    """The SEG-Y module loaded with its library switched on, for this file's tests only."""
    with fresh_import("plugins.gocube.extfmt.segy", SEGY_ON) as mod:
        yield mod




@pytest.mark.parametrize("via_link", [False, True], ids=["file", "link"])
@pytest.mark.parametrize("kind, limit", [
    ("seis", 1000), ("parm", 100), ("segy", 1000), ("ascii", 1000),
    ("pair", 1000),  # the parm file fits, its seis file does not: neither is replaced
])
def test_full_disk_keeps_the_earlier_file(pyrun, tmp_path, kind, limit, via_link):
    out = str(tmp_path / NAMES[kind])
    if via_link:  # the link stays a link, its target keeps its bytes
        write(kind, str(tmp_path / ("real_" + NAMES[kind])), seed=1)
        os.symlink("real_" + NAMES[kind], out)
        if kind == "pair":  # a pair through links: both halves
            os.symlink("real_out.seis", out[:-4] + "seis")
    else:
        write(kind, out, seed=1)
    before = snapshot(tmp_path)
    proc = pyrun(MAKE + """
import signal, sys
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
""" + soft_limit("FSIZE", limit) + """
try:
    write({kind!r}, {out!r}, seed=2)
except OSError as e:
    print("refused", e.errno, e.filename)
""".format(limit=limit, kind=kind, out=out), env=SEGY_ON)
    # named by its target, never by the new file beside it
    named = out if kind != "pair" else out[:-4] + "seis"
    assert "refused {} {}".format(errno.EFBIG, named) in proc.stdout
    assert snapshot(tmp_path) == before
    assert os.path.islink(out) == via_link


@pytest.mark.parametrize("kind", FILE_WRITERS)
def test_a_link_is_followed_and_stays(tmp_path, kind):
    name = NAMES[kind]
    write(kind, str(tmp_path / ("real_" + name)), seed=1)
    os.symlink("real_" + name, str(tmp_path / name))
    write(kind, str(tmp_path / name), seed=2)
    write(kind, str(tmp_path / ("direct_" + name)), seed=2)
    assert os.path.islink(tmp_path / name)
    assert (tmp_path / ("real_" + name)).read_bytes() == (tmp_path / ("direct_" + name)).read_bytes()
    assert sorted(os.listdir(tmp_path)) == sorted([name, "real_" + name, "direct_" + name])


@pytest.mark.parametrize("kind", FILE_WRITERS)
def test_a_pipe_is_written_in_place(tmp_path, kind):
    name = NAMES[kind]
    fifo = str(tmp_path / name)
    os.mkfifo(fifo)
    with pipe_read(fifo) as got:
        write(kind, fifo, seed=3)
    write(kind, str(tmp_path / ("direct_" + name)), seed=3)
    assert got == [(tmp_path / ("direct_" + name)).read_bytes()]
    assert stat.S_ISFIFO(os.stat(fifo).st_mode)
    assert sorted(os.listdir(tmp_path)) == sorted([name, "direct_" + name])


# Each writer that can write a stream, as a user's program calls it in a
# process that has imported nothing of it before: what the program imports
# first (a module may say that it loads), then the call that writes `target`.
STREAM_WRITERS = {
    "seis": ("", "write('seis', target, seed=3)"),
    "parm": ("", "write('parm', target, seed=3)"),
    "ascii": ("", "write('ascii', target, seed=3)"),
    "segy": ("from plugins.gocube.extfmt import segy", "segy.write_segy(make_cube(3), target)"),
    "writeSegy": ("from segypy import segypy",
                  "segypy.writeSegy(target, make_cube(3).prop['V']['array3d'].reshape(200, 50).T, 4000, 't', {})"),
    # the host's cube loads the SEG-Y module (its load line) as it writes
    "cube": ("", "make_cube(3).write_segy(target)"),
    # the job manager's export on its worker thread, for a cube of a host that
    # loads the SEG-Y module as it writes and sets nothing aside itself
    "job": ("""
from qtpy import QtWidgets
from plugins.gocube.ruzevazir import Ruzevazir
from tavra.widgets.datatree import DataTree
app = QtWidgets.QApplication([])

def export(target):
    cube = make_cube(3)
    def write_segy(outfn, prop_name=None):
        from plugins.gocube.extfmt.segy import write_segy
        write_segy(cube, outfn, prop_name)
    cube.write_segy = write_segy
    tree = DataTree()
    tree.add_object(cube)
    job = Ruzevazir(tree)
    job.export_segy_manager(cube.name, "V", target)
    thread, = job.workerThreads
    thread.wait()
    if thread.error is not None:
        raise thread.error
""", "export(target)"),
}

# what each says on standard error, a load line among it, rather than in the stream
SAID = {"seis": "Write seis is completed.", "segy": "$$Write Segy Ended @", "cube": "Loading ext: data_io/segy",
        "job": "Loading ext: data_io/segy"}


def stream_writer(kind):
    """Code of a fresh process that writes what `kind` writes to sys.argv[1],
    between the lines "@before" and "@after" on its standard output; the pair
    to the parm file of sys.argv[1], its seis file."""
    imports, call = STREAM_WRITERS[kind] if kind != "pair" else ("", "write('pair', target[:-4] + 'parm', seed=3)")
    return MAKE + imports + """
import sys
target = sys.argv[1]
print("@before")
try:
    {call}
except ValueError as e:
    print("@refused", e, file=sys.stderr)
print("@after")
""".format(call=call)


@pytest.fixture(scope="module")
def written_to_disk(tmp_path_factory):
    """The bytes a stream writer writes to a file, by the same code in a fresh process."""
    written = {}

    def of(kind):
        if kind not in written:
            out = str(tmp_path_factory.mktemp("disk") / "out")
            proc = run_ended(["/usr/bin/python3", "-c", stream_writer(kind), out], 120, env=dict(os.environ, **SEGY_ON),
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            assert proc.returncode == 0, proc.stderr.decode(errors="replace")
            with open(out, "rb") as f:
                written[kind] = f.read()
        return written[kind]
    return of


# The process's own standard output as the target, however named (the names
# of it are a table of the C++ tests): a link of /proc that stands for the pipe
# or socket ("pipe:[N]" names nothing), a link of ours to it, or the path of
# the named pipe that it is. It is written in place, a socket through the
# descriptor held (a writer that opens what it writes by a name is refused
# it), and whatever the call prints, the load line of a module it loads and
# a job's worker thread included, goes to standard error: standard output
# holds the file's bytes alone, after what the program printed before and
# before what it prints next.
@pytest.mark.parametrize("output, target", [
    ("pipe", "/dev/stdout"), ("pipe", "link"), ("named-pipe", "itself"), ("socket", "/dev/fd/1")])
@pytest.mark.parametrize("kind", list(STREAM_WRITERS))
def test_standard_output_holds_the_bytes_written_alone(tmp_path, written_to_disk, kind, output, target):
    out = str(tmp_path / "out")
    if target == "link":
        os.symlink("/dev/stdout", out)
    elif output == "named-pipe":
        os.mkfifo(out)
    args = ["/usr/bin/python3", "-c", stream_writer(kind), out if target in ("link", "itself") else target]
    env = child_env(dict(os.environ, **SEGY_ON))
    read = None
    with contextlib.ExitStack() as stack:
        if output == "socket":
            ours, theirs = socket.socketpair()
            stack.callback(ours.close)
            with theirs:
                proc = subprocess.Popen(args, start_new_session=True, env=env,
                                        stdout=theirs.fileno(), stderr=subprocess.PIPE)
            with ending_its_group(proc):
                got = b"".join(iter(lambda: ours.recv(1 << 16), b""))
                err = proc.stderr.read().decode(errors="replace")
                assert proc.wait(timeout=120) == 0, err
        else:
            read = stack.enter_context(pipe_read(out)) if output == "named-pipe" else None
            stdout = os.open(out, os.O_WRONLY) if read is not None else subprocess.PIPE
            try:
                proc = run_ended(args, 120, env=env, stdout=stdout, stderr=subprocess.PIPE)
            finally:
                if read is not None:
                    os.close(stdout)
            err = proc.stderr.decode(errors="replace")
            assert proc.returncode == 0, err
            got = proc.stdout
    if read is not None:
        got = b"".join(read)
    # the program's imports may say what they load, before the write; what it
    # prints after the write goes to standard output again
    _, marker, got = got.partition(b"@before\n")
    assert marker and got.endswith(b"@after\n"), (got[:200], got[-200:])
    got = got[:-len(b"@after\n")]
    if output == "socket" and kind in ("parm", "ascii"):
        assert got == b""
        assert "@refused /dev/fd/1 is a socket: this writer writes what it opens by a name, and a socket cannot be " \
               "opened so" in err
    else:
        assert got == written_to_disk(kind), (got[:200], err)
        assert SAID.get(kind, "") in err
    assert sorted(os.listdir(tmp_path)) == (["out"] if target in ("link", "itself") else [])


# Standard output that is a file, as the shell opens it for `>` and `>>`: the
# bytes go through the shell's own descriptor, at its offset (at the end where
# it appends), as into a pipe. The file then holds what it held before (with
# `>>`), what the program printed before the call, the bytes written and what
# it prints after; the call's messages and the load line of a module it loads
# go to standard error, and nothing is made beside it. The pair's seis file is
# standard output named by its path, its parm file written beside it.
@pytest.mark.parametrize("redirect", [">", ">>"])
@pytest.mark.parametrize("kind", list(STREAM_WRITERS) + ["pair"])
def test_standard_output_that_is_a_file_keeps_what_came_before_and_after(tmp_path, written_to_disk, kind, redirect):
    out = str(tmp_path / "out.seis")
    with open(out, "wb") as f:
        f.write(b"earlier line\n")
    if kind == "pair":
        os.mkdir(str(tmp_path / "ref"))
        write("pair", str(tmp_path / "ref" / "out.parm"), seed=3)
        parm, data = read_back("pair", str(tmp_path / "ref" / "out.parm"))
        target, said = out, "Write seis is completed."
    else:
        data, target, said = written_to_disk(kind), "/dev/stdout", SAID.get(kind, "")
    proc = run_ended(["bash", "-c", 'exec /usr/bin/python3 -c "$1" "$2" {} "$3"'.format(redirect), "bash",
                      stream_writer(kind), target, out], 120, env=dict(os.environ, **SEGY_ON),
                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    err = proc.stderr.decode(errors="replace")
    assert proc.returncode == 0, err
    with open(out, "rb") as f:
        got = f.read()
    earlier = b"earlier line\n" if redirect == ">>" else b""
    assert got.startswith(earlier), got[:200]
    # what the program's imports say of the modules they load comes before the call
    loaded, marker, rest = got[len(earlier):].partition(b"@before\n")
    assert marker and all(line.startswith((b"Loading ext: ", b"WARNING: ")) for line in loaded.splitlines()), got[:200]
    assert rest == data + b"@after\n", (rest[:200], rest[-200:], err)
    assert said in err
    if kind == "pair":
        assert sorted(os.listdir(tmp_path)) == ["out.parm", "out.seis", "ref"]
        assert read_back("pair", out)[0] == parm
    else:
        assert os.listdir(tmp_path) == ["out.seis"]


def loaded_then(got, earlier=b"earlier line\n"):
    """What a stream holds after what it held before and the load lines of
    the program's imports: None where it does not so begin."""
    if not got.startswith(earlier):
        return None
    loaded, marker, rest = got[len(earlier):].partition(b"@before\n")
    if not marker or not all(line.startswith((b"Loading ext: ", b"WARNING: ")) for line in loaded.splitlines()):
        return None
    return rest


# Standard output, a file whose name is gone (a log rotated by a second link
# and the removal of its name, in a folder open to all): /proc gives it as
# "<folder>/log (deleted)", and another file may stand at that name, or at
# its old one. The writer writes through descriptor 1 itself, never by a name
# read back from /proc, and the other file stays as it is; what the write
# says goes to standard error.
@pytest.mark.parametrize("other", ["none", "at-deleted-name", "at-old-name"])
@pytest.mark.parametrize("kind", list(STREAM_WRITERS))
def test_standard_output_whose_name_is_gone_is_written_through_its_descriptor(tmp_path, written_to_disk, kind, other):
    folder = str(tmp_path / "shared")
    os.mkdir(folder)
    os.chmod(folder, 0o1777)
    with open(os.path.join(folder, "log"), "wb") as f:
        f.write(b"earlier line\n")
    os.chmod(os.path.join(folder, "log"), 0o600)
    decoy = {"none": None, "at-deleted-name": "log (deleted)", "at-old-name": "log"}[other]
    # another's file, made once the name is gone (nobody's where root writes)
    made = 'printf "%s" "another\'s" > "$3" && {} '.format('chown 65534:65534 "$3" &&' if os.geteuid() == 0 else "")
    script = 'cd "$2" && exec >>log && ln log log.1 && rm log && {}exec /usr/bin/python3 -c "$1" /dev/stdout'.format(
        made if decoy else "")
    proc = run_ended(["bash", "-c", script, "bash", stream_writer(kind), folder, decoy or ""], 120,
                     env=dict(os.environ, **SEGY_ON), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    err = proc.stderr.decode(errors="replace")
    assert proc.returncode == 0, err
    with open(os.path.join(folder, "log.1"), "rb") as f:
        got = f.read()
    assert loaded_then(got) == written_to_disk(kind) + b"@after\n", (got[:200], got[-200:], err)
    assert SAID.get(kind, "") in err
    assert sorted(os.listdir(folder)) == sorted(["log.1"] + [decoy] * bool(decoy))
    if decoy:
        with open(os.path.join(folder, decoy), "rb") as f:
            assert f.read() == b"another's"


def refused_writer(kind):
    """Code of a fresh process that writes what `kind` writes to sys.argv[1]
    and says on the stream sys.argv[2] names ("@refused" and why, or
    "@written"); with "stderr", everything it prints goes there."""
    imports, call = STREAM_WRITERS[kind]
    return """
import sys
if sys.argv[2] == "stderr":
    sys.stdout = sys.stderr
""" + MAKE + imports + """
target = sys.argv[1]
said = getattr(sys, sys.argv[2])
try:
    {call}
except ValueError as e:
    print("@refused", e, file=said, flush=True)
else:
    print("@written", file=said, flush=True)
""".format(call=call)


NOT_HELD = ("names a file through /proc that this process does not hold open for writing as that descriptor: "
            "such a file is written only through the descriptor, never replaced by a name")
STANDARD_ERROR = ("is this process's standard error: written there, its messages would go among the data, and a new "
                  "file in its place would take those that follow out of sight")


# Descriptors the writer may not write through. Standard output opened for
# reading alone (`1< file`) is refused, as a pipe held so is, and the file
# keeps what it holds. The writer's own standard error, a file (`2>> file`),
# is refused by its path and by its name in /proc: written there, the
# writer's messages would go among the data, and replaced, those that follow
# would go to a file no name holds; it keeps what it held, what the process
# says after it.
@pytest.mark.parametrize("how", ["stdout-for-reading", "stderr-by-path", "stderr-by-proc"])
@pytest.mark.parametrize("kind", list(STREAM_WRITERS))
def test_a_descriptor_the_writer_may_not_write_through_is_refused(tmp_path, written_to_disk, kind, how):
    out = str(tmp_path / "out")
    with open(out, "wb") as f:
        f.write(b"KEEP ME\n")
    if how == "stdout-for-reading":
        target, says, redirect, why = "/dev/stdout", "stderr", '1<"$3"', NOT_HELD
    else:
        target, says, redirect, why = out if how == "stderr-by-path" else "/dev/stderr", "stdout", '2>>"$3"', \
            STANDARD_ERROR
    proc = run_ended(["bash", "-c", 'exec /usr/bin/python3 -c "$1" "$2" {} {}'.format(says, redirect), "bash",
                      refused_writer(kind), target, out], 120, env=dict(os.environ, **SEGY_ON),
                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    said = (proc.stdout if says == "stdout" else proc.stderr).decode(errors="replace")
    assert proc.returncode == 0, proc.stderr
    assert "@refused {} {}".format(target, why) in said, said[-2000:]
    # what it held, then what the process said there (standard error), never the data
    with open(out, "rb") as f:
        got = f.read()
    assert got.startswith(b"KEEP ME\n") and written_to_disk(kind) not in got, got[:200]
    if how == "stdout-for-reading":
        assert got == b"KEEP ME\n"
    assert os.listdir(tmp_path) == ["out"]


# A log that grows while the write to it runs (a second program appends to
# it, as programs that share a log do): standard output opened to append
# (`>> log`) takes the bytes written at its end, after what came meanwhile,
# never over it. The write is held by strace at its first write of data while
# the other program's line comes.
@pytest.mark.parametrize("kind", ["seis", "parm", "ascii"])
def test_standard_output_that_grows_while_written_keeps_what_came(tmp_path, written_to_disk, kind):
    log = str(tmp_path / "log")
    with open(log, "wb") as f:
        f.write(b"earlier line\n")
    imports, call = STREAM_WRITERS[kind]

    def act():
        with open(log, "ab") as f:
            f.write(b"another program's line\n")
    out = os.open(log, os.O_WRONLY | os.O_APPEND)
    try:
        # the calls counted are those about the log, from the call on: its
        # first write is the first of the data
        proc = held_at_call(call + '\nprint("@after", flush=True)\n', "write", act,
                            prepared=MAKE + imports + "\ntarget = '/dev/stdout'\nprint('@before', flush=True)\n",
                            env=SEGY_ON, path=log, stdout=out)
    finally:
        os.close(out)
    assert proc.returncode == 0, proc.stderr
    with open(log, "rb") as f:
        got = f.read()
    assert loaded_then(got) == b"another program's line\n" + written_to_disk(kind) + b"@after\n", \
        (got[:200], got[-200:], proc.stderr)
    assert SAID.get(kind, "") in proc.stderr
    assert os.listdir(tmp_path) == ["log"]


@pytest.mark.skipif(os.geteuid() != 0, reason="making a device node needs root")
@pytest.mark.parametrize("kind", FILE_WRITERS)
def test_a_device_that_refuses_stays(tmp_path, kind):
    # a device that is always full, as /dev/full is
    node = str(tmp_path / NAMES[kind])
    os.mknod(node, 0o666 | stat.S_IFCHR, os.makedev(1, 7))
    with pytest.raises(OSError) as err:
        write(kind, node, seed=4)
    assert err.value.errno == errno.ENOSPC
    assert stat.S_ISCHR(os.stat(node).st_mode)
    assert os.listdir(tmp_path) == [NAMES[kind]]


def test_the_pair_is_written_and_reported_as_its_two_writers_do(tmp_path, capsys):
    fn = str(tmp_path / "p.parm")
    cube = namespace["make_cube"](5)
    cube.write_qmx_parms(fn, "V")
    assert capsys.readouterr().out.splitlines()[-5:] == [
        "Writing " + fn, "Writing " + fn[:-4] + "seis", "Write data type: float32",
        "Write number of points: 10000", "Write seis is completed."]
    assert qmxvol.read_parm(fn) == cube.dict_parm
    assert np.array_equal(qmxvol.read_seis(fn[:-4] + "seis", 10, 20, 50), cube.prop["V"]["array3d"])
    assert sorted(os.listdir(tmp_path)) == ["p.parm", "p.seis"]


# ------------------------------------------------- a folder the writer may not write









def put_earlier(folder, kind, data):
    """The earlier files of `kind` in `folder`, nobody's and writable by nobody alone."""
    for name in TARGETS.get(kind, [NAMES[kind]]):
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(data)
        os.chown(path, NOBODY, NOBODY)
        os.chmod(path, 0o640)


def fill(disk):
    fd = os.open(os.path.join(disk, "filler"), os.O_WRONLY | os.O_CREAT)
    try:
        while True:
            os.write(fd, bytes(4096))
    except OSError as e:
        assert e.errno == errno.ENOSPC
    finally:
        os.close(fd)


def write_as_nobody(pyrun, kind, out, tmpdir, seed, home=None):
    """What the write said: "refused <errno> <filename>" and the error's text
    on the next line, or "written"."""
    return pyrun(MAKE + """
try:
    write({kind!r}, {out!r}, seed={seed})
except OSError as e:
    print("refused", e.errno, e.filename)
    print(e)
else:
    print("written")
""".format(kind=kind, out=out, seed=seed),
                 env=dict(SEGY_ON, TMPDIR=tmpdir, HOME=home or os.path.join(tmpdir, "..", "home"),
                          **{"data_io/javaseis": "True"}),
                 launcher=AS_NOBODY).stdout


@pytest.mark.parametrize("kind", [
    "seis", "segy", "ascii",
    "pair",  # the parm file fits in the room it has, its seis file does not: neither is replaced
])
def test_a_full_disk_keeps_the_earlier_file_in_a_folder_we_may_not_write(pyrun, readonly_folder, kind):
    disk, folder, tmpdir = readonly_folder
    out = os.path.join(folder, NAMES[kind])
    put_earlier(folder, kind, b"earlier\n" * 64)
    fill(disk)
    before = snapshot(folder)
    said = write_as_nobody(pyrun, kind, out, tmpdir, seed=2)
    # the disk's own error, named by the target
    named = out if kind != "pair" else out[:-4] + "seis"
    assert "refused {} {}".format(errno.ENOSPC, named) in said
    assert snapshot(folder) == before
    assert os.listdir(tmpdir) == []


@pytest.mark.parametrize("earlier", [b"e" * 10, b"e" * 400000], ids=["grows", "shrinks"])
@pytest.mark.parametrize("kind", ["seis", "parm", "pair", "segy", "ascii"])
def test_a_folder_we_may_not_write_gets_the_new_content_in_place(pyrun, readonly_folder, tmp_path,
                                                                 kind, earlier):
    disk, folder, tmpdir = readonly_folder
    put_earlier(folder, kind, earlier)
    before = {name: os.stat(os.path.join(folder, name)) for name in os.listdir(folder)}
    said = write_as_nobody(pyrun, kind, os.path.join(folder, NAMES[kind]), tmpdir, seed=2)
    assert said.splitlines()[-1] == "written"
    write(kind, str(tmp_path / NAMES[kind]), seed=2)
    assert snapshot(folder) == snapshot(tmp_path)
    for name, st in before.items():  # the same files, as they were but for their content
        now = os.stat(os.path.join(folder, name))
        assert (now.st_ino, now.st_mode, now.st_uid) == (st.st_ino, st.st_mode, st.st_uid)
    assert os.listdir(tmpdir) == []


@pytest.mark.parametrize("where", ["full-disk", "folder-we-may-not-write"])
@pytest.mark.parametrize("kind", ["seis", "parm", "pair", "segy", "ascii", "javaseis", "pieseis"])
def test_an_error_names_the_target_never_a_file_of_ours(pyrun, readonly_folder, kind, where):
    disk, folder, tmpdir = readonly_folder
    home = os.path.join(tmpdir, "..", "home")
    if where == "full-disk":  # a folder of nobody's on a disk without room
        folder = os.path.join(disk, "mine")
        os.mkdir(folder)
        os.chown(folder, NOBODY, NOBODY)
    else:  # the new file goes to a TMPDIR on the same full disk
        tmpdir = os.path.join(disk, "tmp")
        os.mkdir(tmpdir, 0o700)
        os.chown(tmpdir, NOBODY, NOBODY)
    datasets = kind in ("javaseis", "pieseis")
    if not datasets:
        put_earlier(folder, kind, b"earlier\n" * 64)
    out = os.path.join(folder, NAMES[kind])
    fill(disk)
    before = snapshot(folder)
    said = write_as_nobody(pyrun, kind, out, tmpdir, seed=2, home=home).splitlines()
    refused, message = said[-2:]
    _, err, filename = refused.split(" ", 2)
    # no dataset folder can be made beside the target: refused as such
    assert int(err) == (errno.EACCES if datasets and where != "full-disk" else errno.ENOSPC), said
    # the target, one of the pair, or a file in the dataset folder
    assert filename in [os.path.join(folder, name) for name in TARGETS.get(kind, [NAMES[kind]])] or \
        datasets and filename.startswith(out + os.sep), said
    assert message == "[Errno {}] {}: {!r}".format(err, os.strerror(int(err)), filename)
    assert snapshot(folder) == before
    assert os.listdir(tmpdir) == []


# ------------------------------------------------- earlier data that cannot be removed











# How the earlier target is kept from being removed, by whom it is replaced,
# and the error that refuses it:
# - read-only: its owner wrote it and made it read-only (chmod -R a-w), then
#   writes it again; for the pair, its seis file alone;
# - sticky: another user's in a folder where only owners remove (mode 1777),
#   writable by all; for the pair, the seis file alone, the parm file is the
#   writer's own;
# - read-only-secondary: a dataset whose extents lie in secondary storage
#   that became read-only, replaced by one without it (as root: every other
#   right is there, so nothing else stops it).
@pytest.mark.parametrize("renames", [False, True], ids=["exchange", "renames"])
@pytest.mark.parametrize("how, kind", [("read-only", k) for k in ALL_WRITERS] +
                         [("sticky", k) for k in ALL_WRITERS] +
                         [("read-only-secondary", k) for k in DATASETS])
def test_earlier_data_that_cannot_be_removed_is_not_replaced(pyrun, base, how, kind, renames):
    if renames and platform.machine() != "x86_64":
        pytest.skip("the filter that refuses the swap of two paths knows the x86_64 call numbers only")
    folder = os.path.join(base, "out")
    os.mkdir(folder)
    os.chmod(folder, 0o1777 if how == "sticky" else 0o755)
    out = os.path.join(folder, NAMES[kind])
    locked = os.path.join(folder, "out.seis" if kind == "pair" else NAMES[kind])
    home = os.path.join(base, "home")
    nobody = dict(launcher=AS_NOBODY, env={"TMPDIR": os.path.join(base, "tmp"), "HOME": home})
    with contextlib.ExitStack() as stack:
        secondary = None
        if how == "read-only":
            os.chown(folder, NOBODY, NOBODY)
            assert write_in_child(pyrun, kind, out, 1, **nobody)[-1] == "written"
            chmod_tree(locked, lambda mode: mode & ~0o222)
            writer, err = nobody, errno.EACCES
        elif how == "sticky":
            assert write_in_child(pyrun, kind, out, 1)[-1] == "written"
            chmod_tree(locked, lambda mode: mode | 0o666)
            if kind == "pair":
                os.chown(os.path.join(folder, "out.parm"), NOBODY, NOBODY)
            writer, err = nobody, errno.EPERM
        else:
            secondary = stack.enter_context(mounted_tmpfs(os.path.join(base, "secondary"), "4m"))
            said = write_in_child(pyrun, kind, out, 1, secondaries=[secondary])
            assert said[-1] == "written" and os.listdir(secondary)
            subprocess.run(["mount", "-o", "remount,ro", secondary], check=True)
            writer, err = {}, errno.EROFS
        watched = [folder, os.path.join(base, "tmp")] + ([secondary] if secondary else [])
        before = [tree(top) for top in watched]
        said = write_in_child(pyrun, kind, out, 2, prelude=WITHOUT_EXCHANGE if renames else "",
                              **writer)
        # refused in the target's name; the earlier data whole, nothing hidden beside it
        assert said[-2:] == ["refused {} {}".format(err, locked),
                             "[Errno {}] {}: {!r}".format(err, os.strerror(err), locked)], said
        assert [tree(top) for top in watched] == before


@pytest.mark.parametrize("chain", ["new", "partly-there"])
@pytest.mark.parametrize("kind", DATASETS)
def test_a_write_whose_secondary_fills_up_leaves_nothing(pyrun, base, kind, chain):
    folder = os.path.join(base, "out")
    os.mkdir(folder)
    out = os.path.join(folder, NAMES[kind])
    with mounted_tmpfs(os.path.join(base, "secondary"), "16k") as secondary:
        if chain == "partly-there":  # folders of the chain that were there before stay
            os.makedirs(secondary + base)
        before = [tree(folder), tree(secondary)]
        said = write_in_child(pyrun, kind, out, 2, secondaries=[secondary])
        _, err, filename = said[-2].split(" ", 2)
        # the dataset, or a file in it, as the caller named it
        assert int(err) == errno.ENOSPC and filename.startswith(out + os.sep), said
        assert [tree(folder), tree(secondary)] == before


# ------------------------------------------------- killed writes

# A child that writes `kind` to `out` again and again, until it is killed; it
# says when it begins, and all it prints after goes nowhere (its pool workers'
# lines too), so that no pipe fills and holds it up.
WRITE_FOR_EVER = """
import itertools, os
print("writing", flush=True)
os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
for seed in itertools.count(3):
    write({kind!r}, {out!r}, seed, secondaries={secondaries!r})
"""
LOST_CHILD_ENDS = """
import signal
signal.alarm(120)  # not caught: a child that its test lost ends by itself
"""




def kill_while_writing(kind, out, watched, on_sight, env, launcher=(), secondaries=None):
    """Starts a child that writes `kind` to `out` for ever and kills it (with
    all it started): after a random time, or `on_sight`, stopped at the first
    moment that a hidden entry of ours is in one of the `watched` folders (and
    killed if one still is, else let go on)."""
    code = LOST_CHILD_ENDS + GROW_AT_MOST_512_MIB + MAKE + WRITE_FOR_EVER.format(kind=kind, out=out,
                                                                                 secondaries=secondaries)
    # what the writer said, for a writer that failed (a file: a pipe read by no one fills)
    with tempfile.TemporaryFile() as said:
        proc = subprocess.Popen([*launcher, "/usr/bin/python3", "-c", code], start_new_session=True, text=True,
                                env=child_env(dict(os.environ, **env, **SEGY_ON, **{"data_io/javaseis": "True"})),
                                stdout=subprocess.PIPE, stderr=said)
        with ending_its_group(proc):
            if proc.stdout.readline() == "writing\n":
                if not on_sight:
                    time.sleep(random.uniform(0, 1))
                    return
                end = time.monotonic() + 60
                while time.monotonic() < end and proc.poll() is None:
                    if any(ours(folder) for folder in watched):
                        stop_group(proc.pid)
                        if any(ours(folder) for folder in watched):
                            return
                        os.killpg(proc.pid, signal.SIGCONT)
        said.seek(0)
        raise AssertionError("no hidden file of {} was ever seen: the writer {}: {}".format(
            kind, "ran 60 s" if proc.returncode in (None, -signal.SIGTERM) else "ended ({})".format(proc.returncode),
            said.read()[-3000:].decode(errors="replace")))




def check_only_the_new_extents(secondary):
    """Secondary storage holds the new dataset's extents and the folders on
    the way to them, and nothing hidden of ours."""
    walked = list(os.walk(secondary))
    (own,) = [top for top, _, files in walked if files]
    assert all(own.startswith(str(top)) for top, _, _ in walked)
    assert not [name for _, dirs, files in walked for name in dirs + files if name.startswith(".~")]


# A write killed anywhere leaves its hidden files (beside the target, in TMPDIR,
# in secondary storage) only until the next write of that target, which reads
# back as written. Through a folder the writer may not write, the new file is
# in TMPDIR (as nobody, the file its own); it goes also when the next write is
# made beside the target, the folder then the writer's.
@pytest.mark.parametrize("kind, through", [(k, "folder") for k in ["seis", "pair", "segy"] + DATASETS] +
                         [("seis", "copy-over"), ("seis", "copy-over-then-folder")])
def test_what_a_killed_write_left_goes_with_the_next_write(request, pyrun, tmp_path, kind, through):
    secondary = str(tmp_path / "secondary") if kind in DATASETS else None
    secondaries = [secondary] if secondary else None
    if through.startswith("copy-over"):
        disk, folder, tmpdir = request.getfixturevalue("readonly_folder")
        put_earlier(folder, kind, b"earlier\n")
        writer = dict(launcher=AS_NOBODY)
        watched = [tmpdir]
    else:
        folder, tmpdir = str(tmp_path / "out"), str(tmp_path / "tmp")
        os.mkdir(folder)
        os.mkdir(tmpdir)
        writer = {}
        watched = [folder]
    out = os.path.join(folder, NAMES[kind])
    if through == "folder":
        assert write_in_child(pyrun, kind, out, 1, secondaries=secondaries)[-1] == "written"
    env = {"TMPDIR": tmpdir, "HOME": os.path.join(tmpdir, "..", "home")}
    for on_sight in (False, True, True):
        kill_while_writing(kind, out, watched, on_sight, env, secondaries=secondaries, **writer)
    assert any(ours(f) for f in watched)
    if through == "copy-over-then-folder":
        os.chown(folder, NOBODY, NOBODY)

    assert write_in_child(pyrun, kind, out, 2, secondaries=secondaries, env=env, **writer)[-1] == "written"
    assert sorted(os.listdir(folder)) == TARGETS.get(kind, [NAMES[kind]])
    assert os.listdir(tmpdir) == []
    if secondary:
        check_only_the_new_extents(secondary)
    if kind in DATASETS:
        np.testing.assert_array_equal(read_back(kind, out), namespace["make_cube"](2).prop["V"]["array3d"])
    else:
        direct = str(tmp_path / "direct")
        os.mkdir(direct)
        write(kind, os.path.join(direct, NAMES[kind]), seed=2)
        assert read_back(kind, out) == read_back(kind, os.path.join(direct, NAMES[kind]))


# A dataset write killed as its complete build is about to move to its target
# (held by strace at that rename, on its own or over an older dataset) leaves
# a build that the next write of the target clears away with its extents,
# as it does what a write killed at any other moment left.
@pytest.mark.parametrize("earlier", [False, True], ids=["new", "over-older"])
def test_a_write_killed_as_its_dataset_moves_into_place_leaves_nothing_for_good(pyrun, tmp_path, earlier):
    folder, secondary = tmp_path / "out", tmp_path / "secondary"
    os.mkdir(folder)
    out = str(folder / "out.js")
    if earlier:
        assert write_in_child(pyrun, "pieseis", out, 1, secondaries=[str(secondary)])[-1] == "written"

    def kill_the_writer():
        # the writer is the one process whose code names this target
        for pid in filter(str.isdigit, os.listdir("/proc")):
            with contextlib.suppress(OSError), open("/proc/{}/cmdline".format(pid), "rb") as f:
                if out.encode() in f.read():
                    os.kill(int(pid), signal.SIGKILL)

    # (the write's renames: each of the build's 8 files into place, Status.properties twice, then the build
    # to its target)
    how = "RENAME_EXCHANGE" if earlier else "RENAME_NOREPLACE"
    # (what writes caches of its own, matplotlib's among them, done before strace takes hold)
    prepared = ONE_PROCESS + MAKE + "\nimport matplotlib\nmatplotlib.get_configdir()\nmatplotlib.get_cachedir()\n" \
        "from pieseis.io.jsfile import JavaSeisDataset\nmake_cube(0)\n"
    # (the move is the tenth rename of a write, the eleventh over an older dataset, now and then one later:
    # a write held at another rename is ended, and the next one held a rename later)
    for when in range(11 if earlier else 10, 14):
        try:
            proc = held_at_call("write('pieseis', {!r}, seed=2, secondaries=[{!r}])".format(out, str(secondary)),
                                "renameat2", kill_the_writer, when=when, mark='"out.js", ' + how, prepared=prepared,
                                env={"PYTHONDONTWRITEBYTECODE": "1"})
            break
        except AssertionError as e:
            if "another call than the one meant was held" not in str(e):
                raise
    else:
        raise AssertionError("the write was never held at the move of its build")
    assert proc.returncode == -signal.SIGKILL
    assert ours(str(folder))

    assert write_in_child(pyrun, "pieseis", out, 3, secondaries=[str(secondary)])[-1] == "written"
    assert os.listdir(folder) == ["out.js"]
    check_only_the_new_extents(secondary)
    np.testing.assert_array_equal(read_back("pieseis", out), namespace["make_cube"](3).prop["V"]["array3d"])


# A file given the target's name after the writer looked and before its move
# (the write held by strace as it moves the parm file into place) is swapped
# as an earlier file would be: the pair, refused then (its new seis file taken
# away), puts that file back whole and leaves nothing of its own.
def test_a_file_that_takes_the_name_before_the_move_is_put_back_by_a_refused_write(tmp_path):
    out, other = str(tmp_path / NAMES["pair"]), b"root's other file\n"

    def give_the_name_and_take_the_seis():
        with open(out, "xb") as f:
            f.write(other)
        new_seis, = [n for n in os.listdir(tmp_path) if n.startswith(".~") and n.endswith("~out.seis")]
        os.rename(tmp_path / new_seis, tmp_path / "taken")

    proc = held_at_call("try:\n    write('pair', {!r}, seed=2)\nexcept ValueError as e:\n    print('refused', e)"
                        .format(out), "renameat,renameat2", give_the_name_and_take_the_seis, mark=', "out.parm"',
                        prepared=MAKE)
    assert proc.returncode == 0, proc.stderr
    assert "refused " + out[:-4] + "seis is not replaced" in proc.stdout, proc.stdout
    assert sorted(os.listdir(tmp_path)) == ["out.parm", "taken"]
    assert (tmp_path / "out.parm").read_bytes() == other


# In a folder that keeps every name made in it (chattr +a), no writer could
# move its new file into place or remove it: each is refused before it makes
# anything, in the name of its target.
@pytest.mark.parametrize("kind", ALL_WRITERS)
def test_an_append_only_folder_is_refused_before_anything_is_made(pyrun, tmp_path, kind):
    if os.geteuid() != 0 or not shutil.which("chattr"):
        pytest.skip("needs root and chattr (e2fsprogs): makes a folder append-only")
    folder = str(tmp_path / "out")
    tmpdir = str(tmp_path / "tmp")
    os.mkdir(folder)
    os.mkdir(tmpdir)
    out = os.path.join(folder, NAMES[kind])
    assert write_in_child(pyrun, kind, out, 1)[-1] == "written"
    before = tree(folder)
    made = subprocess.run(["chattr", "+a", folder], capture_output=True, text=True)
    if made.returncode != 0:
        pytest.skip("cannot make a folder append-only here: " + made.stderr.strip())
    try:
        said = write_in_child(pyrun, kind, out, 2, env={"TMPDIR": tmpdir})
    finally:
        subprocess.run(["chattr", "-a", folder], check=True)
    named = out if kind != "pair" else out[:-4] + "parm"
    assert said[-2:] == ["refused {} {}".format(errno.EPERM, named),
                         "[Errno {}] {}: {!r}".format(errno.EPERM, os.strerror(errno.EPERM), named)], said
    assert tree(folder) == before
    assert os.listdir(tmpdir) == []


# ------------------------------------------------- a folder another user may write

# Root writes into a sticky folder (as /tmp is) and a secondary storage folder
# that nobody may write too; nobody prepares what a sweep, a secondary chain or
# a composed path could be turned with. Every file of root's elsewhere stays
# byte for byte as it was, and root's own write completes into its target or is
# refused.







# A build that a writer of nobody's left when it ended, with a description
# naming "secondary" folders that lead, through a link, to root's dataset.
def test_a_forged_build_removes_nothing_of_the_writers(pyrun, shared):
    folder, mine, nobody = shared
    out = os.path.join(folder, NAMES["javaseis"])
    nobody("""
from pieseis.io.jsfile import JavaSeisDataset
from pieseis.io.stock_props import stock_props
JavaSeisDataset.open(out, "w", axis_lengths=[50, 20, 10], axis_propdefs={
    "DEPTH": stock_props["SAMPLE"], "XLINE_NO": stock_props["XLINE_NO"], "ILINE_NO": stock_props["ILINE_NO"]})
""", out=out)
    (build,) = hidden_in(folder)
    evil = os.path.join(folder, "evil") + out
    nobody("""
os.makedirs(os.path.dirname(evil))
os.symlink(mine, evil)
listing = os.path.join(build, "VirtualFolders.xml")
with open(listing) as f:
    text = f.read()
with open(listing, "w") as f:
    f.write(text.replace(".,READ_WRITE", os.path.join(evil, "survey1.js") + ",READ_WRITE"))
""", evil=evil, mine=mine, build=os.path.join(folder, build))
    before = digests(mine)
    assert write_in_child(pyrun, "javaseis", out, 2)[-1] == "written"
    assert digests(mine) == before
    np.testing.assert_array_equal(read_back("javaseis", out), namespace["make_cube"](2).prop["V"]["array3d"])
    np.testing.assert_array_equal(read_back("javaseis", os.path.join(mine, "survey1.js")),
                                  namespace["make_cube"](7).prop["V"]["array3d"])






# The chain of folders named after the dataset's path in a shared secondary
# folder, made by nobody: before root's write (up to the dataset's own folder,
# or the folder above it), or swapped for nobody's own after root's dataset
# was complete. Nobody then puts a link where root's extents go, or went, to
# root's own files.
@pytest.mark.parametrize("how", ["made-before", "swapped-while-written", "swapped-before-a-rewrite"])
def test_a_secondary_chain_of_anothers_costs_the_writer_nothing(pyrun, base, shared, how):
    folder, mine, nobody = shared
    out = os.path.join(folder, NAMES["pieseis"])
    sec = os.path.join(base, "sec")
    os.mkdir(sec)
    os.chmod(sec, 0o1777)
    chain = sec + out  # the dataset's own folder there
    private = os.path.join(mine, "private")  # root's alone, holding files named as extents
    os.mkdir(private, 0o700)
    for name in ("TraceFile0", "TraceHeaders0"):
        with open(os.path.join(private, name), "wb") as f:
            f.write(b"root's own\n")
        os.chmod(os.path.join(private, name), 0o600)
    nobody("os.makedirs(chain)", chain=chain if how == "made-before" else os.path.dirname(chain))
    if how == "swapped-before-a-rewrite":
        assert write_frames(open_for_writing(out, [sec]), seed=1)
        # the folder of root's extents there, in the dataset's own folder that nobody moves aside,
        # leads to where root's other dataset keeps its extents
        (build,) = os.listdir(chain)
        (theirs,) = [top for top, _, files in os.walk(os.path.join(mine, "sec")) if "TraceFile0" in files]
        nobody("""
os.rename(chain, chain + ".moved")
os.mkdir(chain)
os.symlink(theirs, os.path.join(chain, build))
""", chain=chain, build=build, theirs=theirs)
        before = digests(mine)
        written = write_frames(open_for_writing(out, None), seed=2)
        assert written
    else:
        before = digests(mine)
        try:
            jsd = open_for_writing(out, [sec])
        except ValueError as e:
            assert str(e) == chain + " is another user's folder: the folder made for a dataset must be its writer's own"
            written = False
        else:
            # root's extents go to the dataset's own folder there, and the folder of this write below it
            (build,) = [name for name in os.listdir(chain) if not name.endswith(".moved")]
            nobody("""
os.rename(chain, chain + ".moved")
os.mkdir(chain)
os.symlink(private, os.path.join(chain, build))
""", chain=chain, private=private, build=build)
            written = write_frames(jsd, seed=2)
    assert digests(mine) == before
    if written:
        np.testing.assert_array_equal(read_back("pieseis", out), namespace["make_cube"](2).prop["V"]["array3d"])
    else:
        assert not os.path.exists(out) and not hidden_in(folder)


# Earlier data of a.parm set aside by a writer that has ended: so its name
# says, but nobody made it. Root's write of a.parm, refused or not, never
# takes it for root's own.
@pytest.mark.parametrize("refused", [True, False], ids=["refused", "written"])
def test_a_forged_set_aside_never_becomes_the_writers_file(pyrun, shared, refused):
    folder, mine, nobody = shared
    out = os.path.join(folder, "a.parm")
    # a writer's part of a hidden name, of a process of nobody's that has ended
    nobody("""
from pieseis.io.jsfile import JavaSeisDataset
from pieseis.io.stock_props import stock_props
JavaSeisDataset.open(os.path.join(folder, "x.js"), "w", axis_lengths=[5, 2, 1], axis_propdefs={
    "DEPTH": stock_props["SAMPLE"], "XLINE_NO": stock_props["XLINE_NO"], "ILINE_NO": stock_props["ILINE_NO"]})
""", folder=folder)
    (build,) = hidden_in(folder)
    aside = os.path.join(folder, ".~e" + build[3:build.index("~", 2)] + "~a.parm")
    nobody("""
with open(aside, "w") as f:
    f.write("NTRACE 1\\nnobody's text\\n")
""", aside=aside)
    parm = dict(namespace["make_cube"](0).dict_parm, SAMPLE_START=2.0)
    if refused:
        parm["TRACE_START"] = "abc"  # no number: the writer refuses it
    before = digests(mine)
    try:
        qmxvol.write_parm(out, parm)
    except (TypeError, ValueError):
        assert refused
        assert not os.path.exists(out)
    else:
        assert not refused
        assert os.stat(out).st_uid == 0 and qmxvol.read_parm(out) == parm
    assert os.stat(aside).st_uid == NOBODY  # not root's to remove or put back
    assert digests(mine) == before
