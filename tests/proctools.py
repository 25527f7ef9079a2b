"""Processes that tests start, ended together with all that they started."""
import contextlib
import os
import signal
import subprocess


@contextlib.contextmanager
def ending_its_group(proc):
    """Yields ``proc``, started with ``start_new_session=True``. On the way out
    ``proc`` and every process of its group are ended by the group's id, and
    ``proc`` is reaped (its pipes, if any, read to their end)."""
    try:
        yield proc
    finally:
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        proc.communicate()


def run_ended(args, timeout, **popen):
    """subprocess.run(args, timeout=timeout, ...) in a session of its own: once it
    has ended, failed or run out of time (TimeoutExpired), every process that it
    started, pool workers and display servers included, is ended as well."""
    proc = subprocess.Popen(args, start_new_session=True, **popen)
    with ending_its_group(proc):
        out, err = proc.communicate(timeout=timeout)
    return subprocess.CompletedProcess(proc.args, proc.returncode, out, err)
