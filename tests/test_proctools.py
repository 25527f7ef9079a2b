"""The tools that tests stop and end their processes with (proctools)."""
import os
import subprocess
import time

from proctools import child_env, ending_its_group, stop_group

# A process held in vfork() by a child that stopped before it started a
# program, as a writer is when its group is stopped while Python starts a
# command or a pool a worker: the process waits uninterruptibly, never enters
# the stopped state, and can take no step until the child goes on. (The child
# runs on its parent's memory and stack, and touches them no further once it
# has stopped.)
HELD_IN_VFORK = """
import ctypes, signal
libc = ctypes.CDLL(None)
if libc.vfork() == 0:
    libc.kill(libc.getpid(), signal.SIGSTOP)
"""


def state(pid):
    try:
        with open("/proc/{}/stat".format(pid)) as f:
            return f.read().rpartition(")")[2].split()[0]
    except OSError:
        return None


def children(pid):
    with open("/proc/{0}/task/{0}/children".format(pid)) as f:
        return [int(c) for c in f.read().split()]


def test_a_process_held_in_vfork_by_its_stopped_child_is_stopped_with_its_group():
    proc = subprocess.Popen(["/usr/bin/python3", "-c", HELD_IN_VFORK], start_new_session=True, env=child_env())
    with ending_its_group(proc):
        end = time.monotonic() + 120  # a guard: the child stops at once
        while not any(state(c) == "T" for c in children(proc.pid)):
            assert proc.poll() is None and time.monotonic() < end, "the child never stopped"
            time.sleep(0.001)
        assert state(proc.pid) == "D"
        stop_group(proc.pid)
        assert state(proc.pid) == "D" and proc.poll() is None
