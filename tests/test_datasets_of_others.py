"""JavaSeis datasets in folders another user may write: nobody (a second user,
uid 65534) acts in a sticky folder, a folder of its own or a secondary
storage folder while root writes and reads. A reader reaches the extents as
their writer did, and refuses a folder of another user's on the way, naming
it; a sweep takes only the folders its record shows it made; nothing of
another user's ends up in the writer's dataset; the folders a write made are
removed through the folders it holds. Root's own data stays byte for byte."""
import errno
import hashlib
import os
import pickle
import shutil
import subprocess

import numpy as np
import pytest

from neighbour import ONE_PROCESS
from otheruser import (DATASETS, MAKE, NOBODY, digests, hidden_in, namespace, open_for_writing, read_back,
                       readable_by_all, write, write_frames)
from proctools import held_at_call
from roundtrip import snapshot
from otheruser import base, shared  # noqa: F401 (fixtures)
from pieseis.io.jsfile import JavaSeisDataset


def samples(seed):
    return namespace["make_cube"](seed).prop["V"]["array3d"]


def frames_of(jsd):
    return np.stack([jsd.read_frame_trcs(k) for k in range(1, 11)])


def folder_of_nobodys(base, name):
    """A folder of nobody's, not sticky: nobody may rename whatever is in it."""
    path = os.path.join(base, name)
    os.mkdir(path, 0o755)
    os.chown(path, NOBODY, NOBODY)
    return path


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
    readable_by_all(path, way)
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


# In a folder of nobody's, root's dataset A.js is renamed by nobody to the name
# of a build of B.js whose writer has ended, or of B.js's earlier data set
# aside. Root's write of B.js neither removes it nor puts it back as B.js.
@pytest.mark.parametrize("kind", ["n", "e"], ids=["build", "set-aside"])
def test_a_sweep_leaves_a_dataset_another_user_renamed(base, shared, kind):
    folder, mine, nobody = shared
    theirs = folder_of_nobodys(base, "theirs")
    write("pieseis", os.path.join(theirs, "A.js"), seed=1)
    # a build of B.js by a process of nobody's that has ended gives the name
    nobody("""
from pieseis.io.jsfile import JavaSeisDataset
from pieseis.io.stock_props import stock_props
JavaSeisDataset.open(os.path.join(theirs, "B.js"), "w", axis_lengths=[5, 2, 1], axis_propdefs={
    "DEPTH": stock_props["SAMPLE"], "XLINE_NO": stock_props["XLINE_NO"], "ILINE_NO": stock_props["ILINE_NO"]})
""", theirs=theirs)
    (build,) = hidden_in(theirs)
    taken = build if kind == "n" else ".~e" + build[3:]
    nobody("""
import shutil
shutil.rmtree(os.path.join(theirs, build))
os.rename(os.path.join(theirs, "A.js"), os.path.join(theirs, taken))
""", theirs=theirs, build=build, taken=taken)
    renamed = os.path.join(theirs, taken)
    before = digests(renamed)

    write("pieseis", os.path.join(theirs, "B.js"), seed=2)
    assert digests(renamed) == before
    assert sorted(os.listdir(theirs)) == sorted(["B.js", taken])
    np.testing.assert_array_equal(read_back("pieseis", os.path.join(theirs, "B.js")), samples(2))
    np.testing.assert_array_equal(read_back("pieseis", renamed), samples(1))


PLANTED = """
os.makedirs(out, exist_ok=True)
with open(os.path.join(out, "README"), "w") as f:
    f.write("nobody's notes\\n")
if not os.path.exists(os.path.join(out, "drop")):
    os.mkdir(os.path.join(out, "drop"))
    os.chmod(os.path.join(out, "drop"), 0o777)
"""


# Nobody keeps a folder of its own at root's target with a README and an open
# drop/ (a dataset of nobody's there before root's write, or a folder made
# while root's dataset is written), or drops them into root's older dataset
# there, which root had left open to all. Root's write is refused, naming what
# is nobody's; nobody's entries and root's older dataset stay as they were,
# and nothing of the write is left.
@pytest.mark.parametrize("when", ["before", "while-written", "in-the-older-dataset"])
def test_nothing_of_another_user_becomes_part_of_the_writers_dataset(shared, when):
    folder, mine, nobody = shared
    out = os.path.join(folder, "out.js")
    named = out
    if when == "in-the-older-dataset":
        write("pieseis", out, seed=1)
        os.chmod(out, 0o777)
        named = os.path.join(out, "README")
    if when == "before":
        nobody("write('pieseis', out, seed=3)\n" + PLANTED, out=out)
    elif when == "in-the-older-dataset":
        nobody(PLANTED, out=out)
    kept = [digests(out), digests(mine)]
    with pytest.raises(PermissionError) as refused:
        jsd = open_for_writing(out, None)
        if when == "while-written":
            nobody(PLANTED, out=out)
            kept = [digests(out), digests(mine)]
        try:
            write_frames(jsd, seed=2)
        finally:
            jsd.discard()
    assert (refused.value.errno, refused.value.filename) == (errno.EPERM, named)
    assert [digests(out), digests(mine)] == kept
    assert os.stat(os.path.join(out, "drop")).st_uid == NOBODY
    assert hidden_in(folder) == [] and hidden_in(out) == []
    if when == "in-the-older-dataset":
        np.testing.assert_array_equal(read_back("pieseis", out), samples(1))


# What of another user's an older dataset of root's holds, at any depth, is
# neither carried on into the new dataset nor removed as the older one's: a
# folder of root's open to all where nobody left a file and a link to root's
# file; nobody's link and folder named as a dataset's extents, in root's
# dataset left open to all. Put there before the write or while it runs, the
# replacement is refused naming the first of them (a folder open to all
# itself, where nothing of nobody's is in it yet: what comes into it cannot be
# told from what the write carries), and they stay where they are, as does
# the older dataset. Root's own private folder moves on.
OLDER = {
    "open-folder": ("""
os.symlink(os.path.join(mine, "p.seis"), os.path.join(out, "keep", "link"))
with open(os.path.join(out, "keep", "note"), "w") as f:
    f.write("nobody's note")
""", {"before": "keep/link", "while-written": "keep"}),
    "extent-names": ("""
os.symlink(os.path.join(mine, "p.seis"), os.path.join(out, "TraceFile7"))
os.mkdir(os.path.join(out, "TraceHeaders7"))
""", {"before": "TraceFile7", "while-written": "TraceFile7"}),
    "own-private-folder": ("", None),
}


@pytest.mark.parametrize("when", ["before", "while-written"])
@pytest.mark.parametrize("case", sorted(OLDER))
def test_an_older_dataset_carries_nothing_of_another_user(shared, case, when):
    folder, mine, nobody = shared
    out = os.path.join(folder, "out.js")
    write("pieseis", out, seed=1)
    os.mkdir(os.path.join(out, "keep"))
    with open(os.path.join(out, "keep", "mine.txt"), "w") as f:
        f.write("root's note")
    os.chmod(os.path.join(out, "keep"), 0o777 if case == "open-folder" else 0o755)
    os.chmod(out, 0o777 if case == "extent-names" else 0o755)
    plant, named = OLDER[case]
    named = named and named[when]
    if when == "before":
        nobody(plant, out=out, mine=mine)
    kept = digests(mine)
    theirs = {}

    def write_it():
        jsd = open_for_writing(out, None)
        try:
            if when == "while-written":
                nobody(plant, out=out, mine=mine)
            theirs.update((rel, entry) for rel, entry in snapshot(out).items()
                          if os.lstat(os.path.join(out, rel)).st_uid == NOBODY)
            return write_frames(jsd, seed=2)
        finally:
            jsd.discard()

    if named is None:
        assert write_it()
        np.testing.assert_array_equal(read_back("pieseis", out), samples(2))
        assert digests(os.path.join(out, "keep")) == {"mine.txt": hashlib.sha256(b"root's note").hexdigest()}
        return
    if when == "before":
        theirs = {rel: entry for rel, entry in snapshot(out).items()
                  if os.lstat(os.path.join(out, rel)).st_uid == NOBODY}
    with pytest.raises(PermissionError) as refused:
        write_it()
    assert (refused.value.errno, refused.value.filename) == (errno.EPERM, os.path.join(out, named))
    assert {rel: entry for rel, entry in snapshot(out).items() if rel in theirs} == theirs
    np.testing.assert_array_equal(read_back("pieseis", out), samples(1))
    assert digests(mine) == kept
    assert hidden_in(folder) == [] and hidden_in(out) == []


# The secondary folder named lies below a folder of nobody's and does not yet
# exist: the write makes it. While the dataset is written, nobody swaps that
# folder for a link to root's own folder, which holds empty folders of the same
# names. Discarding the dataset, by its writer or by a copy of it restored in
# another process, removes the folders the write made and nothing of root's.
@pytest.mark.parametrize("copy", [False, True], ids=["writer", "restored-copy"])
def test_a_discarded_write_removes_the_folders_it_made_and_no_others(base, shared, copy):
    folder, mine, nobody = shared
    theirs = folder_of_nobodys(base, "theirs")
    way = os.path.join(theirs, "way")
    nobody("os.mkdir(way)", way=way)
    os.makedirs(os.path.join(mine, "x", "y"))
    jsd = open_for_writing(os.path.join(folder, "out.js"), [os.path.join(way, "x", "y")])
    assert os.path.isdir(os.path.join(way, "x", "y"))
    nobody("os.rename(way, way + '.moved')\nos.symlink(mine, way)", way=way, mine=mine)

    (pickle.loads(pickle.dumps(jsd)) if copy else jsd).discard()
    assert os.listdir(os.path.join(mine, "x")) == ["y"]
    if copy:
        jsd.discard()  # the writer's own copy holds its folders
    assert os.listdir(way + ".moved") == []
    assert hidden_in(folder) == []
    assert os.path.islink(way)


# Root's write of a dataset in a child, as it ended.
WRITE_HELD = """
try:
    write({kind!r}, {out!r}, seed=2, secondaries={secondaries!r})
except (ValueError, OSError) as e:
    print("refused", type(e).__name__, e)
else:
    print("written")
"""

# what the write imports when it runs, and matplotlib's folders (each made
# where missing when first asked for), before the write is held at a mkdir
PREPARED = """
import importlib
import matplotlib
matplotlib.get_configdir()
matplotlib.get_cachedir()
importlib.import_module("plugins.gocube.extfmt.javaseis")
from pieseis.io.jsfile import JavaSeisDataset
from pieseis.io.stock_props import stock_props
make_cube(0)
"""

EXCHANGE = """
import ctypes
libc = ctypes.CDLL(None, use_errno=True)
assert libc.renameat2(-100, os.fsencode(a), -100, os.fsencode(b), 2) == 0, ctypes.get_errno()
"""


def held_write(kind, out, act, secondaries=None, **hold):
    """Root's write of `kind` to `out`, held by strace at a call while `act()`
    runs: what it ended with ("written", or "refused <type> <text>")."""
    proc = held_at_call(WRITE_HELD.format(kind=kind, out=out, secondaries=secondaries), act=act,
                        prepared=ONE_PROCESS + MAKE + PREPARED,
                        env={"data_io/javaseis": "True", "PYTHONDONTWRITEBYTECODE": "1"}, **hold)
    (said,) = [line for line in proc.stdout.splitlines() if line == "written" or line.startswith("refused ")]
    return said


# A folder a write makes is proven its own before anything goes into it: where
# nobody may rename (a folder of nobody's, or root's open to all and not
# sticky), nobody exchanges the build folder of root's dataset, or the first
# folder its chain in secondary storage makes, as it is made, for a folder of
# its own or for an older empty folder of root's. Root's write is refused,
# nothing of root's goes into either folder, and no dataset appears.
@pytest.mark.parametrize("swapped_in", ["nobodys-folder", "roots-older-folder"])
@pytest.mark.parametrize("where", ["build-in-nobodys", "build-in-open", "chain-in-open"])
@pytest.mark.parametrize("kind", DATASETS)
def test_a_folder_a_write_makes_is_proven_its_own(base, shared, kind, where, swapped_in):
    folder, mine, nobody = shared
    if where == "build-in-nobodys":
        made_in = out_in = folder_of_nobodys(base, "theirs")
    else:
        made_in = os.path.join(base, "open")
        os.mkdir(made_in)
        os.chmod(made_in, 0o777)
        out_in = made_in if where == "build-in-open" else folder
    out = os.path.join(out_in, "out.js")
    secondaries = [made_in] if where == "chain-in-open" else None
    first = out.split(os.sep)[1]  # the first folder of the chain named after the dataset's path
    other = os.path.join(made_in, "other")
    if swapped_in == "roots-older-folder":
        os.mkdir(other)
    before = digests(mine)

    def exchange():
        made = os.path.join(made_in, first if secondaries else hidden_in(made_in)[0])
        if swapped_in == "nobodys-folder":
            nobody("os.mkdir(other)", other=other)
        nobody(EXCHANGE, a=made, b=other)

    said = held_write(kind, out, exchange, secondaries=secondaries, calls="mkdirat", at="exit",
                      when=2 if secondaries else 1, mark='"{}"'.format(first) if secondaries else "~out.js")
    assert said == ("refused ValueError " + out + ": a folder made for it was replaced by another as it was made, "
                    "so nothing is written into it")
    assert not os.path.lexists(out)
    # what nobody put there, and root's folder made, empty both
    made = os.path.join(made_in, first) if secondaries else os.path.join(made_in, hidden_in(made_in)[0])
    assert os.lstat(made).st_uid == (NOBODY if swapped_in == "nobodys-folder" else 0)
    assert os.listdir(made) == [] and os.listdir(other) == []
    assert digests(mine) == before


# The folders missing on the way to a dataset are made one at a time through
# the folders held: with root held at its mkdir of S/a (S a sticky folder of
# root's), nobody plants S/a -> root's private folder. The write is refused
# naming the link, and nothing appears in root's folder.
@pytest.mark.parametrize("kind", DATASETS)
def test_the_folders_on_the_way_are_made_through_the_folders_held(shared, kind):
    folder, mine, nobody = shared
    way = os.path.join(folder, "a")
    out = os.path.join(way, "b", "out.js")
    before = sorted(os.walk(mine))
    said = held_write(kind, out, lambda: nobody("os.symlink(mine, way)", mine=mine, way=way), calls="mkdir,mkdirat",
                      mark='a", 0777')
    assert sorted(os.walk(mine)) == before
    assert said in ("refused ValueError " + prefix + way + " is not a folder: it is a symbolic link"
                    for prefix in ("", out + ": "))
    assert os.listdir(folder) == ["a"] and os.path.islink(way)


# A reader opens what the path it is given leads to, through another user's
# link too (as every reader does); the extents are still reached as their
# writer reached them, so root's dataset with extents in secondary storage reads.
def test_a_reader_follows_a_link_of_anothers_to_a_dataset(shared):
    folder, mine, nobody = shared
    link = os.path.join(folder, "link.js")
    nobody("os.symlink(target, link)", target=os.path.join(mine, "survey2.js"), link=link)
    np.testing.assert_array_equal(read_back("pieseis", link), samples(8))


# Nobody's folder that holds the target is walked and held; with root's write
# held right after the walk, nobody moves it away and puts a link of its own
# in its place, to root's private folder that keeps its names (append-only).
# Nothing of the write reaches that folder by the path again (its flags would
# refuse the write): the dataset is written through the folder held, where
# nobody moved it. Root's folders stay as they were.
@pytest.mark.parametrize("kind", DATASETS)
def test_the_folder_of_the_target_is_not_reached_by_its_path_after_the_walk(shared, kind):
    if not shutil.which("chattr"):
        pytest.skip("chattr (e2fsprogs) is missing: cannot make a folder append-only")
    folder, mine, nobody = shared
    locked = os.path.join(mine, "locked")
    os.mkdir(locked)
    made = subprocess.run(["chattr", "+a", locked], capture_output=True, text=True)
    if made.returncode != 0:
        pytest.skip("cannot make a folder append-only here: " + made.stderr.strip())
    try:
        theirs = os.path.join(folder, "theirs")
        nobody("os.mkdir(theirs)", theirs=theirs)
        out = os.path.join(theirs, "out.js")
        before = digests(mine)
        # the walk opens "/", then each name of the path, the target's last;
        # the cube's writer walks it once before, asking where it leads
        walks = 2 if kind == "javaseis" else 1
        said = held_write(kind, out, lambda: nobody("os.rename(theirs, theirs + '.real')\nos.symlink(locked, theirs)",
                                                    theirs=theirs, locked=locked),
                          calls="openat", at="exit", when=walks * len(out.split(os.sep)), mark='"out.js"')
    finally:
        subprocess.run(["chattr", "-a", locked], check=True)
    assert said == "written"
    assert digests(mine) == before and os.listdir(locked) == []
    np.testing.assert_array_equal(read_back(kind, os.path.join(theirs + ".real", "out.js")), samples(2))
