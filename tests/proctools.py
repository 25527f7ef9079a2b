"""Processes that tests start, ended together with all that they started."""
import contextlib
import os
import signal
import subprocess
import time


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


def run_ended(args, timeout, **popen):
    """subprocess.run(args, timeout=timeout, ...) in a session of its own: once it
    has ended, failed or run out of time (TimeoutExpired), every process that it
    started, pool workers and display servers included, is ended as well."""
    proc = subprocess.Popen(args, start_new_session=True, **popen)
    with ending_its_group(proc):
        out, err = proc.communicate(timeout=timeout)
    return subprocess.CompletedProcess(proc.args, proc.returncode, out, err)
