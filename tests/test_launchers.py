"""The launchers' build step: on an up-to-date tree it does nothing and says nothing;
for a user who may not write the tree it runs what is built."""
import os
import pathlib
import pwd
import shutil
import subprocess
import tempfile

import pytest

from conftest import BUILD, ROOT


@pytest.mark.skipif(bool(os.environ.get("TAVRA_NO_BUILD")), reason="TAVRA_NO_BUILD: the tree is used as it is")
def test_an_up_to_date_build_is_silent():
    # every launcher (tour, pages, tavra-python) runs this step before it starts
    proc = subprocess.run(["bash", "-c", 'source bin/_common.sh && ensure_build'], cwd=ROOT,
                          env=dict(os.environ, TAVRA_BUILD=BUILD), capture_output=True, text=True,
                          timeout=300)
    assert proc.returncode == 0, proc.stderr
    assert (proc.stdout, proc.stderr) == ("", "")
    assert os.path.isfile(os.path.join(BUILD, "build.ninja"))


NOBODY = "nobody"


def as_nobody():
    """The command words that run a command as user nobody, or a skip with the reason."""
    if os.geteuid() != 0:
        pytest.skip("needs root: runs the launcher as another user")
    if not shutil.which("setpriv"):
        pytest.skip("setpriv (util-linux) is missing: cannot run as another user")
    try:
        user = pwd.getpwnam(NOBODY)
    except KeyError:
        pytest.skip("this machine has no user " + NOBODY)
    words = ["setpriv", "--reuid={}".format(user.pw_uid), "--regid={}".format(user.pw_gid), "--clear-groups"]
    if subprocess.run(words + ["test", "-r", os.path.join(ROOT, "bin", "_common.sh"), "-a", "-x", BUILD]).returncode:
        pytest.skip("user {} cannot read the checkout or its build tree".format(NOBODY))
    return words


def launch_as_nobody(build, code):
    return subprocess.run(as_nobody() + [os.path.join(ROOT, "bin", "tavra-python"), "-c", code],
                          env=dict(os.environ, TAVRA_BUILD=build), capture_output=True, text=True, timeout=120)


@pytest.mark.skipif(bool(os.environ.get("TAVRA_NO_BUILD")), reason="TAVRA_NO_BUILD: the tree is used as it is")
def test_a_user_who_cannot_write_the_build_runs_it_as_built():
    proc = launch_as_nobody(BUILD, "import plugins.gocube.extfmt.qmxvol; print('ran')")
    assert (proc.returncode, proc.stdout, proc.stderr) == (0, "ran\n", "")


@pytest.fixture
def open_tmp():
    """A fresh folder that every user may read (pytest's own tmp_path is root's alone)."""
    top = pathlib.Path(tempfile.mkdtemp(prefix="tavra-launch-"))
    top.chmod(0o755)
    yield top
    shutil.rmtree(top, ignore_errors=True)


@pytest.mark.parametrize("log_time", [None, 946684800])   # never built; built in 2000
def test_a_user_who_cannot_write_an_old_build_is_told_once_how_to_rebuild(open_tmp, log_time):
    tree = open_tmp / "build"
    tree.mkdir(mode=0o755)
    (tree / "build.ninja").write_text("rule fail\n  command = false\nbuild all: fail\ndefault all\n")
    if log_time is not None:
        (tree / ".ninja_log").write_text("# ninja log v5\n")
        os.utime(tree / ".ninja_log", (log_time, log_time))
    proc = launch_as_nobody(str(tree), "print('ran')")
    assert (proc.returncode, proc.stdout) == (0, "ran\n")
    said = proc.stderr.splitlines()
    assert len(said) == 1 and str(tree) in said[0] and "bin/test" in said[0], proc.stderr
    assert ("no build" if log_time is None else "sources are newer") in said[0]
