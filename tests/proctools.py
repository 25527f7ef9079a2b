"""Processes that tests start, ended together with all that they started, and
the cap on a child's address space."""
import contextlib
import os
import signal
import subprocess
import time

# A test's child runs NumPy's BLAS on one thread, whichever BLAS the machine has:
# under a cap on its address space OpenBLAS's threads fail to allocate their
# buffers and retry in malloc for ever. Pool workers inherit it (joblib keeps a
# limit that the parent's environment sets).
ONE_BLAS_THREAD = dict.fromkeys(("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS", "BLIS_NUM_THREADS"),
                                "1")


def child_env(env=None):
    """``env`` (by default this process's environment) for a child: one BLAS thread."""
    return {**(os.environ if env is None else env), **ONE_BLAS_THREAD}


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
_resource.setrlimit(_resource.RLIMIT_AS, (int(%s),) * 2)
""" % (sorted(ONE_BLAS_THREAD), limit)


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



def stop_group(pgid, timeout=5):
    """SIGSTOP to group ``pgid``, returning once every thread of every member
    has stopped: the signal only asks, and a process still running when
    kill() returns may yet take a step."""
    os.killpg(pgid, signal.SIGSTOP)
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        running = False
        for pid in _group_members(pgid):
            try:
                tasks = os.listdir("/proc/{}/task".format(pid))
            except OSError:
                continue
            for tid in tasks:
                try:
                    with open("/proc/{}/task/{}/stat".format(pid, tid)) as f:
                        state = f.read().rpartition(")")[2].split()[0]
                except OSError:
                    continue
                running = running or state not in "TtZX"
        if not running:
            return
        time.sleep(0.001)
    raise AssertionError("group {} did not stop within {} s".format(pgid, timeout))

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
