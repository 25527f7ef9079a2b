"""Writes as the tests of another user's hand make them: the objects every
writer writes (built alike here and in child processes), the user nobody who
acts in folders root writes, and the folders they share."""
import contextlib
import hashlib
import os
import shutil
import stat
import subprocess
import tempfile

import numpy as np
import pytest

from conftest import BUILD, ROOT

# the objects written, built alike here and in the child processes
MAKE = """
import numpy as np
from plugins.gocube.extfmt import qmxvol
from plugins.gopoint.point import Point
from tavra.gocube.cube import Cube
from gosurvey.new.new import new_survey_ofgrid

def make_cube(seed):
    grid = {"IL_FRST": 1, "IL_LAST": 10, "IL_NCRT": 1, "IL_AMNT": 10,
            "XL_FRST": 1, "XL_LAST": 20, "XL_NCRT": 1, "XL_AMNT": 20,
            "DP_FRST": 0.0, "DP_LAST": 196.0, "DP_NCRT": 4.0, "DP_AMNT": 50}
    cube = Cube("c")
    samples = np.random.default_rng(seed).standard_normal((10, 20, 50)).astype("f4")
    cube.instofgridD(grid, new_survey_ofgrid(grid).geometry, samples, dataVelType="V")
    return cube

def make_point(seed):
    p = Point("P")
    p.set_vertexes(np.zeros((5000, 3), np.float32))
    rng = np.random.default_rng(seed)
    p.add_property("X", array=rng.random(5000))
    p.add_property("Y", array=rng.random(5000))
    return p

def write(kind, out, seed, secondaries=None):
    if kind == "seis":
        qmxvol.write_seis(out, make_cube(seed).prop["V"]["array3d"])
    elif kind == "parm":
        qmxvol.write_parm(out, dict(make_cube(0).dict_parm, SAMPLE_START=float(seed)))
    elif kind in ("pair", "qmx_parms"):
        cube = make_cube(seed)
        cube.dict_parm = dict(cube.dict_parm, SAMPLE_START=float(seed))  # both halves differ
        if kind == "pair":
            qmxvol.write_pair(out, cube.dict_parm, cube.prop["V"]["array3d"])
        else:
            qmxvol.write_qmx_parms(cube, out, "V")
    elif kind == "segy":
        import importlib
        importlib.import_module("plugins.gocube.extfmt.segy").write_segy(make_cube(seed), out)
    elif kind == "javaseis":
        import importlib
        importlib.import_module("plugins.gocube.extfmt.javaseis").write_javaseis(make_cube(seed), out,
                                                                                  secondaries=secondaries)
    elif kind == "pieseis":
        from pieseis.io.jsfile import JavaSeisDataset
        from pieseis.io.stock_props import stock_props
        samples = make_cube(seed).prop["V"]["array3d"]
        jsd = JavaSeisDataset.open(out, "w", axis_lengths=[50, 20, 10], axis_propdefs={
            "DEPTH": stock_props["SAMPLE"], "XLINE_NO": stock_props["XLINE_NO"],
            "ILINE_NO": stock_props["ILINE_NO"]}, secondaries=secondaries)
        try:
            for k in range(1, 11):
                jsd.write_frame(samples[k - 1], {}, 20, k)
        except BaseException:
            jsd.discard()  # as a careful writer does: nothing of a failed dataset stays
            raise
    else:
        make_point(seed).write_ascii(out, ["X", "Y"], ["%.18e"], "comma", "")
"""


namespace = {}
exec(MAKE, namespace)


write = namespace["write"]


SEGY_ON = {"data_io/segy": "True"}


NAMES = {"seis": "out.seis", "parm": "out.parm", "pair": "out.parm", "segy": "out.sgy", "ascii": "out.txt",
         "javaseis": "out.js", "pieseis": "out.js"}


def snapshot(folder):
    return {name: open(os.path.join(folder, name), "rb").read() for name in sorted(os.listdir(folder))}


NOBODY = 65534  # uid and gid of the user who writes there


AS_NOBODY = ("setpriv", "--reuid={}".format(NOBODY), "--regid={}".format(NOBODY), "--clear-groups")


TARGETS = {"pair": ["out.parm", "out.seis"]}


def open_to_all(folder):
    """Whether every user may pass through `folder`: each folder on its way lets others search it."""
    folder = os.path.realpath(folder)
    while True:
        try:
            if not os.stat(folder).st_mode & stat.S_IXOTH:
                return False
        except OSError:
            return False
        if folder == "/":
            return True
        folder = os.path.dirname(folder)


def shared_tmp():
    """Where a test makes what another user must reach: the run's folder for it
    (bin/test names it in TAVRA_SHARED_TMP), else the first of TMPDIR, /tmp,
    /var/tmp and /dev/shm that every user may pass to and this one may write.
    A private TMPDIR (mode 0700) lets no one else through. Skips where there is none."""
    given = os.environ.get("TAVRA_SHARED_TMP")
    for folder in [given] * bool(given) + [tempfile.gettempdir(), "/tmp", "/var/tmp", "/dev/shm"]:
        if os.path.isdir(folder) and os.access(folder, os.W_OK | os.X_OK) and open_to_all(folder):
            return folder
    pytest.skip("no temporary folder that another user may reach: TMPDIR ({}), /tmp, /var/tmp and /dev/shm "
                "are closed to others".format(tempfile.gettempdir()))


def shared_folder(prefix):
    """A new folder of this user's in shared_tmp(), mode 0755 whatever the umask."""
    top = tempfile.mkdtemp(prefix=prefix, dir=shared_tmp())
    os.chmod(top, 0o755)
    return top


def nobodys_folder(path, mode=0o700):
    """Makes the folder `path` nobody's, of `mode` whatever the umask."""
    os.mkdir(path)
    os.chmod(path, mode)
    os.chown(path, NOBODY, NOBODY)


def skip_unless_reached(*folders, words=AS_NOBODY, who="nobody"):
    """Skips, saying why, unless the user that the command ``words`` run as
    reads the checkout and reaches each of ``folders`` (a checkout or build made
    under a umask that closes it to others is none that user may run)."""
    reach = [word for folder in folders for word in ("-a", "-x", folder)]
    if subprocess.run([*words, "test", "-r", os.path.join(ROOT, "bin", "_common.sh"), *reach]).returncode:
        pytest.skip("user {} cannot read the checkout or reach {}".format(who, ", ".join(folders)))


@pytest.fixture
def base():
    """A folder every user reaches, with a TMPDIR and a home of nobody's in it.
    Skips unless root may run a command as nobody."""
    if os.geteuid() != 0:
        pytest.skip("needs root: writes as another user and mounts a tmpfs")
    if not shutil.which("setpriv"):
        pytest.skip("setpriv (util-linux) is missing: cannot write as another user")
    skip_unless_reached(os.path.join(BUILD, "py"), os.path.join(ROOT, "platform"))
    top = shared_folder("replace-")
    try:
        for mine in ("tmp", "home"):
            nobodys_folder(os.path.join(top, mine))
        yield top
    finally:
        shutil.rmtree(top, ignore_errors=True)


@contextlib.contextmanager
def mounted_tmpfs(where, size, options=""):
    """A tmpfs of `size` mounted at the new folder `where` (skips when it cannot
    be), with the mount `options` too ("noexec"), unmounted afterwards."""
    os.mkdir(where)
    proc = subprocess.run(["mount", "-t", "tmpfs", "-o", ",".join(filter(None, ["size=" + size, "mode=0755", options])),
                           "tmpfs", where],
                          capture_output=True, text=True)
    if proc.returncode != 0:
        pytest.skip("cannot mount a tmpfs: " + (proc.stderr.strip() or "mount failed"))
    try:
        yield where
    finally:
        if subprocess.run(["umount", where]).returncode != 0:
            subprocess.run(["umount", "-l", where])


@pytest.fixture
def readonly_folder(base):
    """(disk, folder, tmpdir): a folder on a 4 MiB tmpfs of its own that nobody
    may not write, and a TMPDIR of nobody's (and a home beside it)."""
    with mounted_tmpfs(os.path.join(base, "disk"), "4m") as disk:
        folder = os.path.join(disk, "ro")
        os.mkdir(folder)
        os.chmod(folder, 0o755)
        yield disk, folder, os.path.join(base, "tmp")


# Code for a child process: from here on renameat2 refuses to swap two paths
# (RENAME_EXCHANGE), as a file system without it does, so that the writers'
# fallback of one rename after another runs (x86_64 call numbers).
WITHOUT_EXCHANGE = """
import ctypes, errno
libc = ctypes.CDLL(None, use_errno=True)

class Rule(ctypes.Structure):
    _fields_ = [("code", ctypes.c_ushort), ("jt", ctypes.c_ubyte), ("jf", ctypes.c_ubyte), ("k", ctypes.c_uint32)]

class Rules(ctypes.Structure):
    _fields_ = [("len", ctypes.c_ushort), ("filter", ctypes.POINTER(Rule))]

LOAD, JUMP_IF, RETURN = 0x20, 0x15, 0x06
rules = (Rule * 6)(Rule(LOAD, 0, 0, 0),                          # the call's number
                   Rule(JUMP_IF, 0, 3, 316),                     # renameat2, else allowed
                   Rule(LOAD, 0, 0, 48),                         # its flags
                   Rule(JUMP_IF, 1, 0, 0),                       # none: a plain rename, allowed
                   Rule(RETURN, 0, 0, 0x00050000 | errno.EINVAL),
                   Rule(RETURN, 0, 0, 0x7fff0000))
assert libc.prctl(38, 1, 0, 0, 0) == 0                           # PR_SET_NO_NEW_PRIVS
assert libc.prctl(22, 2, ctypes.byref(Rules(6, rules)), 0, 0) == 0  # PR_SET_SECCOMP, a filter
"""


# Code for a child process, after WITHOUT_EXCHANGE: from here on no file
# takes a second link (link and linkat fail with EPERM), as on a file system
# without hard links, so that the writers' moves are renames alone.
WITHOUT_LINKS = """
links = (Rule * 5)(Rule(LOAD, 0, 0, 0),                          # the call's number
                   Rule(JUMP_IF, 1, 0, 265),                     # linkat
                   Rule(JUMP_IF, 0, 1, 86),                      # link, else allowed
                   Rule(RETURN, 0, 0, 0x00050000 | errno.EPERM),
                   Rule(RETURN, 0, 0, 0x7fff0000))
assert libc.prctl(22, 2, ctypes.byref(Rules(5, links)), 0, 0) == 0
"""


def write_in_child(pyrun, kind, out, seed, launcher=(), env=None, prelude="", secondaries=None):
    """What the write in a child process said, as lines: "refused <errno>
    <filename>" and the error's text, or "written" (only these: the lines of
    pool workers come at any time)."""
    proc = pyrun(prelude + MAKE + """
try:
    write({kind!r}, {out!r}, seed={seed}, secondaries={secondaries!r})
except OSError as e:
    print("refused", e.errno, e.filename)
    print(e)
else:
    print("written")
""".format(kind=kind, out=out, seed=seed, secondaries=secondaries),
                 env=dict(SEGY_ON, **{"data_io/javaseis": "True"}, **(env or {})), launcher=launcher)
    return [line for line in proc.stdout.splitlines() if line == "written" or line.startswith(("refused ", "[Errno "))]


def tree(top):
    """Every file (its bytes) and folder (None) below `top`, by its path there."""
    out = {}
    for folder, dirs, files in os.walk(top):
        for name in dirs:
            out[os.path.relpath(os.path.join(folder, name), top)] = None
        for name in files:
            with open(os.path.join(folder, name), "rb") as f:
                out[os.path.relpath(f.name, top)] = f.read()
    return out


def chmod_tree(top, change):
    """chmod -R: change(mode) for `top` and all below it (a folder first, so it stays reachable)."""
    os.chmod(top, change(stat.S_IMODE(os.stat(top).st_mode)))
    for folder, dirs, files in os.walk(top):
        for path in [os.path.join(folder, name) for name in dirs + files]:
            os.chmod(path, change(stat.S_IMODE(os.stat(path).st_mode)))


def readable_by_all(*tops):
    """All below each of `tops` readable by every user (a+rX), as a write of
    root's leaves it under a umask of 022, whatever the umask."""
    for top in tops:
        chmod_tree(top, lambda mode: mode | 0o444 | (0o111 if mode & 0o100 else 0))


ALL_WRITERS = ["seis", "parm", "pair", "segy", "ascii", "javaseis", "pieseis"]


DATASETS = ["javaseis", "pieseis"]


def ours(folder):
    """The hidden entries of ours in `folder`."""
    return [name for name in os.listdir(folder) if name.startswith(".~")]


def read_back(kind, out):
    """What `out` holds: the bytes of its files, or a dataset's frames."""
    if kind in DATASETS:
        from pieseis.io.jsfile import JavaSeisDataset
        jsd = JavaSeisDataset.open(out)
        return np.stack([jsd.read_frame_trcs(k) for k in range(1, 11)])
    names = [out[:-4] + "parm", out[:-4] + "seis"] if kind == "pair" else [out]
    return [open(name, "rb").read() for name in names]


def digests(top):
    """sha256 of every file below `top`, and what every link there says, by its path there."""
    out = {}
    for folder, dirs, files in os.walk(top):
        for name in dirs + files:
            path = os.path.join(folder, name)
            if os.path.islink(path):
                out[os.path.relpath(path, top)] = "-> " + os.readlink(path)
            elif name in files:
                with open(path, "rb") as f:
                    out[os.path.relpath(path, top)] = hashlib.sha256(f.read()).hexdigest()
    return out


@pytest.fixture
def shared(base, pyrun):
    """(shared, mine, nobody): a sticky folder every user may write, a folder
    of root's alone that holds root's own data (JavaSeis datasets with their
    extents in their own folder and in secondary storage of root's, and a qmx
    pair), and nobody(code) that runs Python code as nobody (MAKE's names and
    `os` at hand)."""
    folder = os.path.join(base, "shared")
    os.mkdir(folder)
    os.chmod(folder, 0o1777)
    mine = os.path.join(base, "mine")
    os.mkdir(mine, 0o700)
    write("pieseis", os.path.join(mine, "survey1.js"), seed=7)
    write("pieseis", os.path.join(mine, "survey2.js"), seed=8, secondaries=[os.path.join(mine, "sec")])
    write("pair", os.path.join(mine, "p.parm"), seed=7)
    env = {"TMPDIR": os.path.join(base, "tmp"), "HOME": os.path.join(base, "home"), "data_io/javaseis": "True"}

    def nobody(code, **names):
        pyrun(MAKE + "import os\n" + "".join("{} = {!r}\n".format(k, v) for k, v in names.items()) + code,
              env=env, launcher=AS_NOBODY)
    yield folder, mine, nobody


def hidden_in(folder):
    return [name for name in os.listdir(folder) if name.startswith(".~")]


def write_frames(jsd, seed):
    """Writes every frame, a worker's way first (a pickled copy); True when
    all were written, False when a frame was refused (a ValueError)."""
    import pickle
    samples = namespace["make_cube"](seed).prop["V"]["array3d"]
    try:
        pickle.loads(pickle.dumps(jsd)).write_frame(samples[0], {}, 20, 1)
        for k in range(1, 11):
            jsd.write_frame(samples[k - 1], {}, 20, k)
    except ValueError:
        jsd.discard()
        return False
    return True


def open_for_writing(out, secondaries):
    from pieseis.io.jsfile import JavaSeisDataset
    from pieseis.io.stock_props import stock_props
    return JavaSeisDataset.open(out, "w", axis_lengths=[50, 20, 10], axis_propdefs={
        "DEPTH": stock_props["SAMPLE"], "XLINE_NO": stock_props["XLINE_NO"],
        "ILINE_NO": stock_props["ILINE_NO"]}, secondaries=secondaries)
