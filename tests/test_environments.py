"""The same verdict wherever the suite runs: a few tests that play another
user, start launchers and make temporary folders, run through bin/test in each
environment a user may have, give the verdict they give in a plain one (TMPDIR
a folder open to all, umask 022, the checkout by its own path and started from
it), and bin/test leaves nothing of its run behind."""
import glob
import os
import shutil
import subprocess
import xml.etree.ElementTree as ElementTree

import pytest

from conftest import BUILD, PATHS, ROOT
from otheruser import shared_folder
from proctools import child_env, ending_its_group

# other users' folders and launchers run as nobody (with the umask's modes),
# Qt's runtime folders and the launchers' output, and a launcher's one line
CASES = [
    "tests/test_links_of_others.py::test_a_link_of_anothers_is_followed_only_to_its_owners_entries"
    "[seis-roots-sticky-folder-target]",
    "tests/test_write_safety.py::test_a_folder_we_may_not_write_gets_the_new_content_in_place[seis-grows]",
    "tests/test_launchers.py::test_qt_gets_a_runtime_folder_that_goes_with_the_program[interrupted]",
    "tests/test_launchers.py::test_a_runtime_folder_left_by_a_killed_group_goes_with_the_next_launch[another-users]",
    "tests/test_launchers.py::test_a_tmpdir_that_cannot_hold_a_folder_is_said_once_and_python_runs[not-this-users]",
    "tests/test_page_main.py::test_what_is_no_page_is_said_in_one_line[no-module]",
]

ENVIRONMENTS = ["tmpdir-private", "umask-077", "tmpdir-with-a-space", "checkout-through-a-link",
                "checkout-in-a-path-with-a-space-and-a-non-ascii-letter", "started-from-another-folder",
                "lc-all-c", "another-launcher-holds-the-build-lock"]


def suite_env():
    """This environment without what the suite running now set for itself."""
    env = {k: v for k, v in os.environ.items() if k not in ("XDG_RUNTIME_DIR", "TAVRA_SHARED_TMP")}
    given = [p for p in env.get("PYTHONPATH", "").split(os.pathsep) if p and p not in PATHS]
    env.pop("PYTHONPATH", None)
    if given:
        env["PYTHONPATH"] = os.pathsep.join(given)
    return dict(env, TAVRA_BUILD=BUILD, TAVRA_NO_BUILD="1")


def verdicts(report):
    """Each test's outcome in a JUnit report: passed, failed, error or skipped (and the reason)."""
    out = {}
    for case in ElementTree.parse(report).getroot().iter("testcase"):
        ending = [e for e in case if e.tag in ("failure", "error", "skipped")]
        outcome = ending[0].tag if ending else "passed"
        out[case.get("classname") + "::" + case.get("name")] = (outcome, ending[0].get("message") if ending else None)
    return out


def left_outside():
    """The folders that runs of bin/test made outside their TMPDIR and left,
    whose run is gone."""
    left = set()
    for folder in [f for where in ("/tmp", "/var/tmp", "/dev/shm") for f in glob.glob(where + "/tavra-test-out.*")]:
        words = os.path.basename(folder).split(".")
        if len(words) < 5 or not words[3].isdigit() or not os.path.exists("/proc/" + words[3]):
            left.add(folder)
    return left


def run_the_suite(top, args, env, cwd=ROOT, command=os.path.join(ROOT, "bin", "test"), umask=0o022):
    """bin/test ARGS (and a JUnit report) from ``cwd`` with ``env`` and ``umask``,
    as a shell there starts it: (exit status, each test's outcome, what it
    printed). Afterwards nothing of its run is left: not its run folder in
    TMPDIR, nor one it made outside."""
    report = os.path.join(top, "report.xml")
    earlier = left_outside()
    proc = subprocess.Popen([command, *args, "--junitxml", report], cwd=cwd, env=child_env(dict(env, PWD=cwd)),
                            start_new_session=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                            preexec_fn=lambda: os.umask(umask))
    with ending_its_group(proc):
        out = proc.communicate(timeout=1800)[0]
    assert os.listdir(os.path.join(cwd, env["TMPDIR"])) == [], out[-3000:]
    assert left_outside() - earlier == set(), out[-3000:]
    return proc.returncode, verdicts(report) if os.path.exists(report) else {}, out


def open_folder(path, mode=0o755):
    """The new folder `path`, of `mode` whatever the umask."""
    os.mkdir(path)
    os.chmod(path, mode)
    return path


@pytest.fixture(scope="module")
def plain():
    """What the cases give in a plain environment."""
    top = shared_folder("plain-")
    try:
        rc, outcomes, out = run_the_suite(top, CASES, dict(suite_env(), TMPDIR=open_folder(os.path.join(top, "tmp"))))
    finally:
        shutil.rmtree(top, ignore_errors=True)
    assert rc == 0 and len(outcomes) == len(CASES), out[-3000:]
    return outcomes


@pytest.fixture
def top():
    """A folder of the test's where every user may reach what it holds, removed after."""
    folder = shared_folder("environment-")
    yield folder
    shutil.rmtree(folder, ignore_errors=True)


@pytest.mark.parametrize("environment", ENVIRONMENTS)
def test_each_environment_gives_the_plain_verdict(plain, top, environment):
    env = dict(suite_env(), TMPDIR=open_folder(os.path.join(top, "tmp")))
    how = {}
    args = CASES
    if environment == "tmpdir-private":
        os.chmod(env["TMPDIR"], 0o700)
    elif environment == "umask-077":
        how["umask"] = 0o077
    elif environment == "tmpdir-with-a-space":
        env["TMPDIR"] = open_folder(os.path.join(top, "t m p"))
    elif environment == "checkout-through-a-link":
        link = os.path.join(top, "checkout")
        os.symlink(ROOT, link)
        how.update(cwd=link, command=os.path.join(link, "bin", "test"))
    elif environment == "checkout-in-a-path-with-a-space-and-a-non-ascii-letter":
        # the sources the cases need, beside the build of this checkout
        copy = open_folder(os.path.join(top, "ch\u00e8 ckout"))
        for part in ("bin", "platform", "tests", "tour"):
            shutil.copytree(os.path.join(ROOT, part), os.path.join(copy, part),
                            ignore=shutil.ignore_patterns("__pycache__"))
        how.update(cwd=copy, command=os.path.join(copy, "bin", "test"))
    elif environment == "started-from-another-folder":
        # the test files, bin/test and TMPDIR named from there
        elsewhere = open_folder(os.path.join(top, "elsewhere"))
        open_folder(os.path.join(elsewhere, "tmp"))
        env["TMPDIR"] = "tmp"
        args = [os.path.relpath(os.path.join(ROOT, case), elsewhere) for case in CASES]
        how.update(cwd=elsewhere, command=os.path.relpath(os.path.join(ROOT, "bin", "test"), elsewhere))
    elif environment == "lc-all-c":
        env["LC_ALL"] = "C"
    else:
        if os.environ.get("TAVRA_NO_BUILD"):
            pytest.skip("TAVRA_NO_BUILD: the tree is used as it is, and no launcher takes its build lock")
        del env["TAVRA_NO_BUILD"]
        args = [BUILD, "--", os.path.join(ROOT, "bin", "test"), *CASES]
        how["command"] = os.path.join(ROOT, "tests", "support", "buildlock")
    rc, outcomes, out = run_the_suite(top, args, env, **how)
    assert (rc, {k: v[0] for k, v in outcomes.items()}) == (0, {k: v[0] for k, v in plain.items()}), out[-3000:]
