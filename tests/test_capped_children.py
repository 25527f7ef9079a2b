"""A test's child whose address space is capped runs to its end with either BLAS
that Debian gives NumPy. OpenBLAS starts a thread per core as NumPy loads, and
each allocates a buffer of its own: past the cap they retry for ever, and the
child never ends. So every capped child runs one BLAS thread, and the cap
refuses a child started without that."""
import os
import subprocess

import pytest

from filetools import GROW_AT_MOST_512_MIB
from proctools import ONE_BLAS_THREAD, ending_its_group

LIBS = "/usr/lib/x86_64-linux-gnu"
# each BLAS through the loader's path, whichever the machine's alternative is
BLAS = {"reference": ["blas", "lapack"], "openblas": ["openblas-pthread"]}

# NumPy loads after the cap, as it does in a table's child that imports a
# module which takes NumPy only when it is first used
CAPPED = GROW_AT_MOST_512_MIB + """
import os
import numpy as np
a = np.ones((200, 200))
print((a @ a).sum())
with open("/proc/self/maps") as f:
    print(sorted({os.path.dirname(l.split()[-1]) for l in f if "blas" in l or "lapack" in l}))
"""


@pytest.mark.parametrize("blas", BLAS)
def test_a_capped_child_that_loads_numpy_ends(pyrun, blas):
    folders = [os.path.join(LIBS, name) for name in BLAS[blas]]
    if not all(os.path.isdir(f) for f in folders):
        pytest.skip("{} is not installed here".format(blas))
    proc = pyrun(CAPPED, env={"LD_LIBRARY_PATH": os.pathsep.join(folders)}, timeout=60)
    assert proc.stdout.splitlines() == ["8000000.0", str(folders)]


def test_the_cap_refuses_a_child_with_more_blas_threads():
    env = {k: v for k, v in os.environ.items() if k not in ONE_BLAS_THREAD}
    proc = subprocess.Popen(["/usr/bin/python3", "-c", CAPPED], env=dict(env, OPENBLAS_NUM_THREADS="4"),
                            start_new_session=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    with ending_its_group(proc):
        out, err = proc.communicate(timeout=60)
    assert proc.returncode == 1 and out == ""
    assert "a capped child needs one BLAS thread" in err and "OPENBLAS_NUM_THREADS=4" in err
