"""JavaSeis datasets in folders another user may write: nobody (a second user,
uid 65534) acts in a sticky folder, a folder of its own or a secondary
storage folder while root writes and reads. A reader reaches the extents as
their writer did, and refuses a folder of another user's on the way, naming
it. Root's own data stays byte for byte."""
import errno
import os
import pickle

import numpy as np
import pytest

from otheruser import digests, namespace, write
from otheruser import base, shared  # noqa: F401 (fixtures)
from pieseis.io.jsfile import JavaSeisDataset


def samples(seed):
    return namespace["make_cube"](seed).prop["V"]["array3d"]


def frames_of(jsd):
    return np.stack([jsd.read_frame_trcs(k) for k in range(1, 11)])


READ_AS_NOBODY = """
from pieseis.io.jsfile import JavaSeisDataset
import pickle
jsd = JavaSeisDataset.open(path)
for reader in (jsd, pickle.loads(pickle.dumps(jsd))):
    got = np.stack([reader.read_frame_trcs(k) for k in range(1, 11)])
    assert np.array_equal(got, make_cube(1).prop["V"]["array3d"])
"""

# The chain of folders below `way` made again as nobody's own, down to the
# extents' folder, with files of the same names and sizes as root's extents.
REBUILT_BY_NOBODY = """
os.rename(way, way + ".moved")
os.makedirs(leaf)
for name in os.listdir(leaf.replace(way, way + ".moved", 1)):
    size = os.path.getsize(os.path.join(leaf.replace(way, way + ".moved", 1), name))
    with open(os.path.join(leaf, name), "wb") as f:
        f.write(b"\\x3f" * size)
"""


# Root's dataset keeps its extents in a shared secondary folder whose first
# folder of the chain is nobody's; a copy of root's dataset moved with mv lists
# the same folders, no longer spelt after its own path. Nobody reads root's
# dataset. Then nobody moves the first folder away and builds the same chain
# with extents of its own: root's reader, a copy of it in another process and
# a new open all refuse, naming the folder that is nobody's.
@pytest.mark.parametrize("moved", [False, True], ids=["as-written", "moved"])
def test_a_reader_refuses_extents_reached_through_anothers_folder(base, shared, moved):
    folder, mine, nobody = shared
    sec = os.path.join(base, "sec")
    os.mkdir(sec)
    os.chmod(sec, 0o1777)
    out = os.path.join(folder, "out.js")
    way = os.path.join(sec, out.split(os.sep)[1])
    nobody("os.mkdir(way)", way=way)
    write("pieseis", out, seed=1, secondaries=[sec])
    path = out
    if moved:
        path = os.path.join(folder, "moved.js")
        os.rename(out, path)
    (leaf,) = [top for top, _, files in os.walk(sec) if "TraceFile0" in files]
    jsd = JavaSeisDataset.open(path)
    copy = pickle.loads(pickle.dumps(jsd))
    for reader in (jsd, copy):
        np.testing.assert_array_equal(frames_of(reader), samples(1))
    nobody(READ_AS_NOBODY, path=path)

    roots = digests(way)
    nobody(REBUILT_BY_NOBODY, way=way, leaf=leaf)
    if moved:
        said = leaf + " is another user's folder: the extents of a dataset are read only from folders of the " \
                      "dataset's owner"
    else:
        said = sec + out + " is another user's folder: the folder made for a dataset must be its writer's own"
    for read in (jsd.read_frame_trcs, copy.read_frame_trcs, lambda k: JavaSeisDataset.open(path)):
        with pytest.raises(ValueError) as refused:
            read(1)
        assert str(refused.value) == said
    assert digests(way + ".moved") == roots
