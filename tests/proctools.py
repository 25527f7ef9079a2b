"""Processes that tests start, ended together with all that they started, and
the cap on a child's address space."""
import contextlib
import os
import shutil
import signal
import subprocess
import tempfile
import time

# A test's child runs NumPy's BLAS on one thread, whichever BLAS the machine has:
# under a cap on its address space OpenBLAS's threads fail to allocate their
# buffers and retry in malloc for ever. Pool workers inherit it (joblib keeps a
# limit that the parent's environment sets).
ONE_BLAS_THREAD = dict.fromkeys(("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS", "BLIS_NUM_THREADS"),
                                "1")


def child_env(env=None):
    """``env`` (by default this process's environment) for a child: one BLAS
    thread, and Python's own buffered stdout. An unbuffered one (PYTHONUNBUFFERED,
    set in many a shell) writes print's items and its line end one by one, and a
    line of a pool worker that shares the pipe can come between them: "written"
    then reads as "writtenLoading ext: ...", and the test misses the line."""
    env = {**(os.environ if env is None else env), **ONE_BLAS_THREAD}
    env.pop("PYTHONUNBUFFERED", None)
    return env


def address_space_cap(limit):
    """Code for a child process: from there on its address space may not pass
    ``limit``, a Python expression in which ``size`` is the address space it has
    now. It refuses to run with more than one BLAS thread (see ONE_BLAS_THREAD):
    start it through run_ended, or with child_env. The code holds no braces, as
    the tables put it into code that they format."""
    return """
import os as _os, resource as _resource
_many = [v + "=" + str(_os.environ.get(v)) for v in %r if _os.environ.get(v) != "1"]
if _many:
    raise SystemExit("a capped child needs one BLAS thread, and has " + ", ".join(_many))
with open("/proc/self/status") as _f:
    size = next(int(l.split()[1]) * 1024 for l in _f if l.startswith("VmSize:"))
""" % (sorted(ONE_BLAS_THREAD),) + soft_limit("AS", limit)


def soft_limit(name, value):
    """Code for a child process: from there on its soft limit RLIMIT_<name>
    ("FSIZE", "AS", "CORE") is ``value`` (a Python expression), or the hard
    limit where that is lower. The hard limit stays as the user's session set
    it: a process may not raise it, nor raise again one it lowered. Brace-free
    as address_space_cap's code."""
    return """
import resource as _resource
_hard = _resource.getrlimit(_resource.RLIMIT_%s)[1]
_soft = int(%s)
_resource.setrlimit(_resource.RLIMIT_%s, (_soft if _hard == _resource.RLIM_INFINITY else min(_soft, _hard), _hard))
""" % (name, value, name)


def without_kernel_copies():
    """Code for a child process: from there on the kernel copies no file into
    another for it (copy_file_range and sendfile fail with ENOSYS, as on a
    kernel or file system without them), so that a copy goes through a buffer
    of the process. x86-64 only; brace-free as address_space_cap's code."""
    return """
import ctypes as _ctypes, errno as _errno, struct as _struct
_rule = lambda code, k, jt=0, jf=0: _struct.pack("HBBI", code, jt, jf, k)
_rules = b"".join([
    _rule(0x20, 0),                              # the call's number
    _rule(0x15, 326, 1, 0),                      # copy_file_range
    _rule(0x15, 40, 0, 1),                       # sendfile
    _rule(0x06, 0x00050000 | _errno.ENOSYS),     # fails with ENOSYS
    _rule(0x06, 0x7fff0000),                     # the rest runs
])
_held = _ctypes.create_string_buffer(_rules)
_prog = _struct.pack("HxxxxxxQ", len(_rules) // 8, _ctypes.addressof(_held))
_libc = _ctypes.CDLL(None, use_errno=True)
if _libc.prctl(38, 1, 0, 0, 0) != 0 or _libc.prctl(22, 2, _ctypes.c_char_p(_prog), 0, 0) != 0:
    raise OSError(_ctypes.get_errno(), "no filter of system calls")
"""


def _group_members(pgid):
    """The processes of group ``pgid`` that still run (zombies left out)."""
    members = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/{}/stat".format(pid)) as f:
                state, _, group = f.read().rpartition(")")[2].split()[:3]
        except OSError:
            continue
        if int(group) == pgid and state not in "ZX":
            members.append(int(pid))
    return members



# Where the kernel keeps a process that waits in vfork() for its child (by
# kernel version)
_IN_VFORK = ("kernel_clone", "_do_fork", "do_fork")


def _running_tasks(pgid):
    """The threads of group ``pgid``'s members that may yet take a step. A
    stopped or ended one may not, nor one held in vfork() (a pool starting a
    worker, Python starting a command): it waits, uninterruptibly and with its
    signals blocked, until its child has started its program, and that child
    stops with the group before it can, or is still running and listed."""
    running = []
    for pid in _group_members(pgid):
        try:
            tasks = os.listdir("/proc/{}/task".format(pid))
        except OSError:
            continue
        for tid in tasks:
            task = "/proc/{}/task/{}/".format(pid, tid)
            try:
                with open(task + "stat") as f:
                    state = f.read().rpartition(")")[2].split()[0]
                if state == "D":
                    with open(task + "wchan") as f:
                        state += " in " + f.read()
            except OSError:
                continue
            if state[0] not in "TtZX" and not (state[0] == "D" and state.endswith(_IN_VFORK)):
                running.append("{}/{} ({})".format(pid, tid, state))
    return running


def stop_group(pgid, guard=300):
    """SIGSTOP to group ``pgid``, returning once no thread of any member may
    take a further step: the signal only asks, and a process still running
    when kill() returns may yet take one. The threads are looked at until
    then (a parent's waitid() would never tell of one held in vfork());
    ``guard`` seconds fail only a group that is truly stuck."""
    os.killpg(pgid, signal.SIGSTOP)
    end = time.monotonic() + guard
    while True:
        running = _running_tasks(pgid)
        if not running:
            return
        if time.monotonic() > end:
            raise AssertionError("group {} did not stop within {} s: {}".format(pgid, guard, ", ".join(running)))
        time.sleep(0.001)


@contextlib.contextmanager
def ending_its_group(proc, grace=5):
    """Yields ``proc``, started with ``start_new_session=True``. On the way out
    ``proc`` and every process of its group are ended by the group's id, and
    ``proc`` is reaped (its pipes, if any, read to their end). They are asked
    first (SIGTERM), so that an X server or a pool's workers remove their files,
    and killed after ``grace`` seconds."""
    try:
        yield proc
    finally:
        for sig in (signal.SIGTERM, signal.SIGKILL):
            try:
                os.killpg(proc.pid, sig)
            except ProcessLookupError:
                break
            end = time.monotonic() + grace
            while time.monotonic() < end and _group_members(proc.pid):
                time.sleep(0.02)
            if not _group_members(proc.pid):
                break
        proc.communicate()


def run_ended(args, timeout, env=None, **popen):
    """subprocess.run(args, timeout=timeout, ...) in a session of its own, with
    child_env(env): once it has ended, failed or run out of time (TimeoutExpired),
    every process that it started, pool workers and display servers included, is
    ended as well."""
    proc = subprocess.Popen(args, start_new_session=True, env=child_env(env), **popen)
    with ending_its_group(proc):
        out, err = proc.communicate(timeout=timeout)
    return subprocess.CompletedProcess(proc.args, proc.returncode, out, err)


def held_at_call(code, calls, act, when=1, at="enter", mark="", prepared="", env=None, timeout=120, path=None,
                 stdout=None):
    """Runs Python ``code`` in a child that strace holds at the ``when``-th of
    the system ``calls`` it makes (on entering it, or with ``at="exit"`` as it
    returns), and ``act()`` while it is held there; then strace lets it go on.
    The code ``prepared`` (imports) runs before strace takes hold.
    With ``path``, only the calls about that file count (strace -P: by its
    name, or a descriptor of it). ``stdout``, a descriptor, is the child's
    standard output (its output is then read from that file by the caller).
    The strace line of the call held must hold ``mark`` (else the test
    fails: another call was held). Returns the child's CompletedProcess (text).
    Skips where strace is missing or may not trace."""
    import pytest
    if not shutil.which("strace"):
        pytest.skip("strace is missing: no writer can be held at a call")
    logs = tempfile.mkdtemp(prefix="held-")
    log = os.path.join(logs, "strace")
    try:
        # the child says it is prepared, then waits for a line before the code
        # runs: strace is attached by then
        # where standard output is the caller's, it says so on standard error
        says = "sys.stdout" if stdout is None else "sys.stderr"
        writer = subprocess.Popen(["/usr/bin/python3", "-c", prepared + "\nimport sys\nprint('prepared', flush=True, "
                                   "file={})\nsys.stdin.readline()\n".format(says) + code],
                                  start_new_session=True, env=child_env(dict(os.environ, **(env or {}))), text=True,
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE if stdout is None else stdout,
                                  stderr=subprocess.PIPE)
        with ending_its_group(writer):
            said = []  # what it printed as it prepared, for the code's own output
            while not said or said[-1] != "prepared\n":
                told = writer.stdout if stdout is None else writer.stderr
                said.append(told.readline())
                if not said[-1]:
                    writer.wait(timeout=timeout)
                    raise AssertionError("the writer ended ({}) before it was held: {}{}".format(
                        writer.returncode, "".join(said), writer.stderr.read()))
            only = ["-P", path] if path is not None else []
            tracer = subprocess.Popen(["strace", "-f", "-qq", "-o", log, *only, "-e", "trace=" + calls, "-e",
                                       "inject={}:delay_{}=3600s:when={}".format(calls, at, when), "-p",
                                       str(writer.pid)], start_new_session=True, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.PIPE, text=True)
            with ending_its_group(tracer):
                end = time.monotonic() + timeout
                while _tracer_of(writer.pid) == 0:
                    if tracer.poll() is not None:
                        pytest.skip("strace may not trace here: " + tracer.stderr.read().strip())
                    assert time.monotonic() < end, "strace never took hold of the writer"
                    time.sleep(0.01)
                writer.stdin.write("go\n")
                writer.stdin.flush()
                # A line without its return is the held call only once it stays so,
                # with the writer stopped under strace: strace may be writing the
                # line as it is read, and on a busy machine a call that is not held
                # shows such a line for as long as it runs, then completes it.
                held = None
                while True:
                    assert writer.poll() is None and time.monotonic() < end, \
                        "the writer was never held at {}: {}".format(calls, _text_of(log))
                    again = _held_line(log, at)
                    if again is not None and again == held and _traced_stop(again, writer.pid):
                        break
                    held = again
                    time.sleep(0.05 if again is not None else 0.005)
                assert mark in held, "another call than the one meant was held: " + held
                act()
                # strace lets what it holds go on as it ends
                os.kill(tracer.pid, signal.SIGTERM)
                tracer.wait(timeout=30)
            out, err = writer.communicate(timeout=timeout)
            if stdout is None:
                out = "".join(said[:-1]) + out
            else:
                err = "".join(said[:-1]) + err
    finally:
        shutil.rmtree(logs, ignore_errors=True)
    return subprocess.CompletedProcess(writer.args, writer.returncode, out, err)


def _text_of(path):
    try:
        with open(path) as f:
            return f.read()
    except FileNotFoundError:
        return ""


def _tracer_of(pid):
    with open("/proc/{}/status".format(pid)) as f:
        return next(int(line.split()[1]) for line in f if line.startswith("TracerPid:"))


def _traced_stop(line, pid):
    """Whether the thread that made the strace ``line`` (strace -f names it
    first; else a thread of process ``pid``) is stopped by its tracer."""
    first = line.split(None, 1)[0]
    tids = [first] if first.isdigit() else os.listdir("/proc/{}/task".format(pid))
    for tid in tids:
        try:
            with open("/proc/{}/stat".format(tid)) as f:
                if f.read().rpartition(")")[2].split()[0] == "t":
                    return True
        except (OSError, IndexError):
            pass
    return False


def _held_line(log, at):
    """The strace line of the call held: one whose return is held back
    ("DELAYED"), or, held on entering, the one that has no return yet."""
    try:
        with open(log) as f:
            lines = [line for line in f.read().splitlines() if "(" in line and "---" not in line]
    except FileNotFoundError:
        return None
    if at == "exit":
        return next((line for line in lines if line.endswith("(DELAYED)")), None)
    return next((line for line in lines if " = " not in line), None)


def started(pid):
    """The start time of process pid, None when it is gone (or a zombie)."""
    try:
        with open("/proc/{}/stat".format(pid)) as f:
            fields = f.read().rpartition(")")[2].split()
    except OSError:
        return None
    return None if fields[0] == "Z" else fields[19]


def descendants(root):
    """{(pid, start time): parent pid} of every live process below root."""
    children = {}
    for name in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/{}/stat".format(name)) as f:
                ppid = int(f.read().rpartition(")")[2].split()[1])
        except (OSError, ValueError, IndexError):
            continue
        children.setdefault(ppid, []).append(int(name))
    found, todo = {}, [root]
    while todo:
        parent = todo.pop()
        for pid in children.get(parent, []):
            todo.append(pid)
            start = started(pid)
            if start is not None:
                found[pid, start] = parent
    return found


def cmdline(pid):
    """The command line of process pid, its words joined by blanks; "" when it is gone."""
    try:
        with open("/proc/{}/cmdline".format(pid), "rb") as f:
            return f.read().replace(b"\0", b" ").decode(errors="replace")
    except OSError:
        return ""
