"""The same verdict wherever the suite runs: a few tests that play another
user, start launchers and make temporary folders, run through bin/test in each
environment a user may have, give the verdict they give in a plain one (TMPDIR
a folder open to all, umask 022, the checkout by its own path and started from
it, no Python setting of the user's and no limit), and bin/test leaves nothing
of its run behind. A test that cannot run in an environment (one that executes
a file it makes in a TMPDIR mounted noexec, or needs more room than TMPDIR has)
skips there, saying why."""
import contextlib
import glob
import os
import resource
import shutil
import subprocess
import xml.etree.ElementTree as ElementTree

import pytest

from conftest import BUILD, PATHS, ROOT, STARTUP
from otheruser import mounted_tmpfs, shared_folder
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
    # the plug-ins imported in the tests' children and pool workers, a full disk
    # made by a file size limit, the tour's steps as bin/tour runs them
    "tests/test_javaseis.py::test_an_interrupted_or_failed_write_never_reads_back[full-disk-pool-new]",
    "tests/test_write_safety.py::test_full_disk_keeps_the_earlier_file[seis-1000-file]",
    "tests/test_tour_output.py::test_bin_tour_prints_its_steps_and_the_summary[quiet]",
    # launchers copied into TMPDIR, a build there that bin/fuzz runs, 32 MiB written there
    "tests/test_launchers.py::test_launchers_started_at_once_build_one_after_another[never-built-tavra-python]",
    "tests/test_launchers.py::test_launchers_started_at_once_build_one_after_another[never-built-fuzz]",
    "tests/test_segypy.py::test_a_file_of_two_shares_of_the_threads",
]

PYTHONS_SETTINGS = ["pythonpath-holds-a-plugins-package", "user-site-holds-a-plugins-package", "pythonsafepath",
                    "pythonhome-without-debians-packages"]
ENVIRONMENTS = ["tmpdir-private", "umask-077", "tmpdir-with-a-space", "checkout-through-a-link",
                "checkout-in-a-path-with-a-space-and-a-non-ascii-letter", "started-from-another-folder",
                "lc-all-c", "another-launcher-holds-the-build-lock",
                # the user's Python settings
                *PYTHONS_SETTINGS,
                # the user's limits
                "hard-file-size-limit-of-1-gib", "tmpdir-mounted-noexec", "tmpdir-of-32-mib"]

# The cases that skip in an environment, and the words of their reason.
SKIPPED = {
    "tmpdir-mounted-noexec": {
        "tests/test_launchers.py::test_launchers_started_at_once_build_one_after_another[never-built-fuzz]":
        "mounted noexec"},
    "tmpdir-of-32-mib": {"tests/test_segypy.py::test_a_file_of_two_shares_of_the_threads": "MiB free"},
}
# What bin/test says once, and only once, in an environment.
SAID = {"pythonhome-without-debians-packages": "tavra: PYTHONHOME="}


def suite_env():
    """This environment without what the suite running now set for itself."""
    env = {k: v for k, v in os.environ.items() if k not in ("XDG_RUNTIME_DIR", "TAVRA_SHARED_TMP", "TAVRA_PATHS")}
    given = [p for p in env.get("PYTHONPATH", "").split(os.pathsep) if p and p not in PATHS + [STARTUP]]
    env.pop("PYTHONPATH", None)
    if given:
        env["PYTHONPATH"] = os.pathsep.join(given)
    return dict(env, TAVRA_BUILD=BUILD, TAVRA_NO_BUILD="1")


def reported(case):
    """A case's name in a JUnit report."""
    path, _, name = case.partition("::")
    return path[:-len(".py")].replace("/", ".") + "::" + name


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


def run_the_suite(top, args, env, cwd=ROOT, command=os.path.join(ROOT, "bin", "test"), umask=0o022, limits=()):
    """bin/test ARGS (and a JUnit report) from ``cwd`` with ``env``, ``umask``
    and ``limits`` (resource.setrlimit's arguments), as a shell there starts it:
    (exit status, each test's outcome, what it printed). Afterwards nothing of
    its run is left: not its run folder in TMPDIR, nor one it made outside."""
    report = os.path.join(top, "report.xml")
    earlier = left_outside()

    def as_a_shell_sets_it():
        os.umask(umask)
        for limit in limits:
            resource.setrlimit(*limit)
    proc = subprocess.Popen([command, *args, "--junitxml", report], cwd=cwd, env=child_env(dict(env, PWD=cwd)),
                            start_new_session=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                            preexec_fn=as_a_shell_sets_it)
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


def a_package(folder, name):
    """A regular package ``name`` (it holds an __init__.py) in ``folder``, as other software puts there."""
    os.makedirs(os.path.join(folder, name))
    with open(os.path.join(folder, name, "__init__.py"), "w") as f:
        f.write("# another program's package\n")


def pythons_setting(env, top, setting):
    """Sets in ``env`` the user's Python setting ``setting`` (one of
    ENVIRONMENTS), what it names made in the folder ``top``."""
    if setting == "pythonpath-holds-a-plugins-package":
        a_package(os.path.join(top, "lib"), "plugins")
        env["PYTHONPATH"] = os.pathsep.join(p for p in [os.path.join(top, "lib"), env.get("PYTHONPATH")] if p)
    elif setting == "user-site-holds-a-plugins-package":
        # as ~/.local/lib/python3.11/site-packages is where no PYTHONUSERBASE is set
        a_package(os.path.join(top, "user", "lib", "python3.11", "site-packages"), "plugins")
        env["PYTHONUSERBASE"] = os.path.join(top, "user")
    elif setting == "pythonsafepath":
        env["PYTHONSAFEPATH"] = "1"
    else:
        assert setting == "pythonhome-without-debians-packages"
        # the standard library is found there, and none of Debian's packages
        os.makedirs(os.path.join(top, "home", "lib"))
        os.symlink("/usr/lib/python3.11", os.path.join(top, "home", "lib", "python3.11"))
        env["PYTHONHOME"] = os.path.join(top, "home")


@pytest.mark.parametrize("environment", ENVIRONMENTS)
def test_each_environment_gives_the_plain_verdict(plain, top, environment):
    with contextlib.ExitStack() as stack:
        if environment in ("tmpdir-mounted-noexec", "tmpdir-of-32-mib"):
            if os.geteuid() != 0:
                pytest.skip("needs root: mounts a tmpfs as TMPDIR")
            stack.enter_context(mounted_tmpfs(os.path.join(top, "tmp"), "32m" if environment == "tmpdir-of-32-mib"
                                              else "1g", "noexec" * (environment == "tmpdir-mounted-noexec")))
        else:
            open_folder(os.path.join(top, "tmp"))
        run_in(plain, top, environment)


def run_in(plain, top, environment):
    """The cases run in ``environment`` give the plain verdicts, but for those that skip there (SKIPPED)."""
    env = dict(suite_env(), TMPDIR=os.path.join(top, "tmp"))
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
    elif environment in PYTHONS_SETTINGS:
        pythons_setting(env, top, environment)
    elif environment == "hard-file-size-limit-of-1-gib":
        how["limits"] = [(resource.RLIMIT_FSIZE, (1 << 30, 1 << 30))]   # ulimit -f 1048576
    elif environment in ("tmpdir-mounted-noexec", "tmpdir-of-32-mib"):
        pass
    else:
        if os.environ.get("TAVRA_NO_BUILD"):
            pytest.skip("TAVRA_NO_BUILD: the tree is used as it is, and no launcher takes its build lock")
        del env["TAVRA_NO_BUILD"]
        args = [BUILD, "--", os.path.join(ROOT, "bin", "test"), *CASES]
        how["command"] = os.path.join(ROOT, "tests", "support", "buildlock")
    rc, outcomes, out = run_the_suite(top, args, env, **how)
    skipped = {reported(case): words for case, words in SKIPPED.get(environment, {}).items()}
    want = {k: "skipped" if k in skipped else v[0] for k, v in plain.items()}
    assert (rc, {k: v[0] for k, v in outcomes.items()}) == (0, want), out[-3000:]
    for case, words in skipped.items():
        assert words in outcomes[case][1], outcomes[case]
    if environment in SAID:
        assert out.count(SAID[environment]) == 1, out[-3000:]
