"""Processes that tests start, ended together with all that they started."""
import contextlib
import os
import signal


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
