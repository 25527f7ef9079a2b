"""The launchers: on an up-to-date tree the build step does nothing and says nothing;
a user who may not write the trees runs what is built and writes elsewhere; the
tour fails a step for anything raised in it and runs to its end."""
import contextlib
import json
import os
import pathlib
import pwd
import shutil
import signal
import stat
import subprocess
import sysconfig
import textwrap
import time

import pytest

from conftest import BUILD, ROOT, past_build_wait, skip_unless_executable
from otheruser import shared_folder, shared_tmp, skip_unless_reached
from proctools import child_env, ending_its_group, run_ended
from test_environments import PYTHONS_SETTINGS, pythons_setting

FUZZ_BUILD = os.path.join(ROOT, os.environ.get("TAVRA_FUZZ_BUILD") or "build-fuzz")
SANITIZED = os.environ.get("TAVRA_SANITIZE", "1") != "0"
FUZZ_TARGETS = os.listdir(os.path.join(FUZZ_BUILD, "targets")) if os.path.isdir(os.path.join(FUZZ_BUILD, "targets")) \
    else []


@pytest.mark.skipif(bool(os.environ.get("TAVRA_NO_BUILD")), reason="TAVRA_NO_BUILD: the tree is used as it is")
def test_an_up_to_date_build_is_silent():
    # every launcher (tour, pages, tavra-python) runs this step before it starts
    proc = subprocess.run(["bash", "-c", 'source bin/_common.sh && ensure_build'], cwd=ROOT,
                          env=dict(os.environ, TAVRA_BUILD=BUILD), capture_output=True, text=True,
                          timeout=300)
    assert proc.returncode == 0, proc.stderr
    assert (proc.stdout, past_build_wait(proc.stderr)) == ("", "")
    assert os.path.isfile(os.path.join(BUILD, "build.ninja"))


# What a build adds is as open as its tree, whatever the builder's umask: a tree
# every user may read (root's, for every user to run) stays so, a private one
# stays private.
@pytest.mark.parametrize("tree_mode", [0o755, 0o750, 0o700])
def test_what_a_build_adds_is_as_open_as_its_tree(tmp_path, tree_mode):
    src = tmp_path / "src"
    src.mkdir()
    (src / "CMakeLists.txt").write_text(
        "cmake_minimum_required(VERSION 3.13)\nproject(modes NONE)\n"
        "add_custom_command(OUTPUT made/file COMMAND ${CMAKE_COMMAND} -E make_directory made\n"
        "                   COMMAND ${CMAKE_COMMAND} -E touch made/file)\n"
        "add_custom_target(all_made ALL DEPENDS made/file)\n")
    tree = tmp_path / "tree"
    tree.mkdir()
    tree.chmod(tree_mode)
    proc = subprocess.run(["bash", "-c", 'umask 077; source "$1/bin/_common.sh"; make_tree "$2" "$3"', "-", ROOT,
                           str(src), str(tree)], capture_output=True, text=True, timeout=300)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    for made in ("made", "made/file", "CMakeFiles", "build.ninja", "CMakeCache.txt"):
        mode = stat.S_IMODE(os.stat(tree / made).st_mode)
        others = tree_mode & (0o055 if stat.S_ISDIR(os.stat(tree / made).st_mode) else 0o044)
        assert (made, mode & 0o077) == (made, others), oct(mode)


# A tree of the launchers' own: copies of them beside a small project (the same
# one as the project and as its fuzz/ part) whose one build step notes the
# session of the launcher that runs it and waits until the test lets it end.
# The test never races the suite's own build.
STEP = """#!/bin/sh
read -r pid comm state ppid pgrp session rest </proc/self/stat
echo "$session" >>"$1/runs"
i=0
while [ ! -e "$1/go" ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i + 1)); done
mkdir -p targets
for t in noop0 noop1 noop2; do printf '#!/bin/sh\\n' >targets/$t; chmod +x targets/$t; done
touch made
"""
PROJECT = """cmake_minimum_required(VERSION 3.13)
project(stale NONE)
# what the launchers configure the real project with, read: else CMake warns it went unused
set(given "${CMAKE_BUILD_TYPE}${CMAKE_CXX_COMPILER}")
add_custom_command(OUTPUT made COMMAND sh "${WHERE}/step.sh" "${WHERE}" DEPENDS ${CMAKE_SOURCE_DIR}/source.txt VERBATIM)
add_custom_target(step ALL DEPENDS made)
"""


def lock_waiters():
    """The sessions of the processes that wait for a lock now."""
    sessions = set()
    with open("/proc/locks") as f:
        for words in (line.split() for line in f):
            if words[1] == "->":
                try:
                    with open("/proc/{}/stat".format(words[5])) as stat:
                        sessions.add(int(stat.read().rpartition(")")[2].split()[3]))
                except OSError:
                    pass
    return sessions


# (fuzzing runs of one tree at once share its logs: each fuzzes a target of its own)
@pytest.mark.parametrize("launcher,args,said", [
    ("tavra-python", ["-c", "print('ran {}')"], "ran {}\n"),
    ("fuzz", ["1", "noop{}"], "noop{} "),
], ids=["tavra-python", "fuzz"])
@pytest.mark.parametrize("stale", ["never-built", "source-touched"])
def test_launchers_started_at_once_build_one_after_another(tmp_path, launcher, args, said, stale):
    if launcher == "fuzz":
        skip_unless_executable(tmp_path)  # the targets that bin/fuzz runs
    top = tmp_path / "tree"
    (top / "bin").mkdir(parents=True)
    (top / "fuzz").mkdir()
    for name in ("_common.sh", launcher):
        shutil.copy(os.path.join(ROOT, "bin", name), top / "bin" / name)
    for src in (top, top / "fuzz"):
        (src / "CMakeLists.txt").write_text(PROJECT.replace("${WHERE}", str(tmp_path)))
        (src / "source.txt").write_text("")
    (tmp_path / "step.sh").write_text(STEP)
    env = {k: v for k, v in os.environ.items() if k not in ("TAVRA_BUILD", "TAVRA_FUZZ_BUILD", "TAVRA_NO_BUILD")}
    # (started by bash, as their first line asks: TMPDIR may be mounted noexec)
    command = ["bash", str(top / "bin" / launcher), *args]
    commands = [[word.format(i) for word in command] for i in range(3)]
    runs, go = tmp_path / "runs", tmp_path / "go"
    if stale == "source-touched":
        go.touch()
        first = run_ended(commands[0], 300, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        assert first.returncode == 0, first.stdout + first.stderr
        go.unlink()
        runs.unlink()
        (top / "source.txt").touch()
        (top / "fuzz" / "source.txt").touch()
    with contextlib.ExitStack() as stack:
        procs = [stack.enter_context(ending_its_group(subprocess.Popen(
            words, start_new_session=True, env=child_env(env), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            text=True))) for words in commands]
        stack.callback(go.touch)  # the steps end on any way out
        # until one builds and each other one waits for it, or builds beside it, or has ended
        end = time.monotonic() + 120
        while True:
            built = set(map(int, runs.read_text().split())) if runs.exists() else set()
            waiting = lock_waiters()
            if built and all(p.pid in built | waiting or p.poll() is not None for p in procs):
                break
            assert time.monotonic() < end, "the launchers never came to their build: {} {}".format(built, waiting)
            time.sleep(0.02)
        go.touch()
        ended = [p.communicate(timeout=300) + (p.returncode,) for p in procs]
    # those that waited said so, once, naming the tree; the one that built said nothing
    tree = top / ("build-fuzz" if launcher == "fuzz" else "build")
    for i, (out, err, rc) in enumerate(ended):
        told = "tavra: waiting for the build under way in {}\n".format(tree) if procs[i].pid in waiting else ""
        assert (rc, err) == (0, told), out + err
        assert said.format(i) in out
    assert len(runs.read_text().split()) == 1, runs.read_text()
    assert len(waiting & {p.pid for p in procs}) == len(procs) - 1


# Qt's runtime folder: one of the launcher's own where the user gives none that
# Qt takes, removed however Python ends (a terminal's interrupt reaches the
# whole group; a kill, Python alone); one the user gives is used and kept.
# (a suite started in the background hands SIGINT on ignored: the probe takes
# the disposition a terminal's user gives it)
# (the folder and its mode on one line as JSON: a path may hold blanks, line ends, any byte but NUL;
# the wait is a select that the signal's own byte wakes: a SIGINT that lands after Python last
# looked for one and before a sleep's system call began would leave the sleep to run its course)
RUNTIME_PROBE = """
import json, os, select, signal, sys
signal.signal(signal.SIGINT, signal.default_int_handler)
woken, wake = os.pipe()
os.set_blocking(wake, False)
signal.set_wakeup_fd(wake)
from qtpy import QtCore, QtWidgets
app = QtWidgets.QApplication([])
where = QtCore.QStandardPaths.writableLocation(QtCore.QStandardPaths.RuntimeLocation)
print(json.dumps([where, oct(os.stat(where).st_mode & 0o777)]), flush=True)
if sys.argv[1] == "wait":
    select.select([woken], [], [], 120)
"""


@pytest.mark.parametrize("given,ending", [
    (None, None), (None, "interrupted"), (None, "killed"), (0o755, None), (0o700, None),
], ids=["ends", "interrupted", "killed", "given-open-to-others", "given-fit"])
def test_qt_gets_a_runtime_folder_that_goes_with_the_program(tmp_path, given, ending):
    tmp = tmp_path / "tmp"
    tmp.mkdir()
    env = {k: v for k, v in os.environ.items() if k != "XDG_RUNTIME_DIR"}
    env.update(TMPDIR=str(tmp), TAVRA_BUILD=BUILD, QT_QPA_PLATFORM="offscreen")
    if given is not None:
        (tmp_path / "xdg").mkdir()
        (tmp_path / "xdg").chmod(given)
        env["XDG_RUNTIME_DIR"] = str(tmp_path / "xdg")
    proc = subprocess.Popen([os.path.join(ROOT, "bin", "tavra-python"), "-c", RUNTIME_PROBE,
                             "wait" if ending else "end"], start_new_session=True, env=child_env(env),
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    with ending_its_group(proc):
        where, mode = json.loads(proc.stdout.readline())
        if ending == "interrupted":
            os.killpg(proc.pid, signal.SIGINT)
        elif ending == "killed":
            os.kill(proc.pid, signal.SIGKILL)
        # the output ends as the last process holding it does: the folder's watcher
        out, err = proc.communicate(timeout=120)
    rc = {None: 0, "interrupted": -signal.SIGINT, "killed": -signal.SIGKILL}[ending]
    assert (proc.returncode, out) == (rc, ""), err
    assert "QStandardPaths" not in err, err
    assert mode == "0o700"
    if given == 0o700:
        assert where == env["XDG_RUNTIME_DIR"] and os.path.isdir(where)
    else:
        assert os.path.dirname(where) == str(tmp)
    assert os.listdir(tmp) == []


def runtime_env(tmp):
    """The environment of a launcher whose runtime folder goes to ``tmp``."""
    env = {k: v for k, v in os.environ.items() if k != "XDG_RUNTIME_DIR"}
    env.update(TMPDIR=str(tmp), TAVRA_BUILD=BUILD, QT_QPA_PLATFORM="offscreen")
    return env


def probe_waiting(env):
    """A launcher that has made its runtime folder and waits: (the process, its folder)."""
    proc = subprocess.Popen([os.path.join(ROOT, "bin", "tavra-python"), "-c", RUNTIME_PROBE, "wait"],
                            start_new_session=True, env=child_env(env), stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    return proc, json.loads(proc.stdout.readline())[0]


# A kill of the whole group (kill -9 -PGID, timeout -s KILL) ends the folder's
# watcher with Python: the next launcher removes what such a run left, and
# nothing of a live run's or of another user's.
@pytest.mark.parametrize("whose", ["ours", "another-users"])
def test_a_runtime_folder_left_by_a_killed_group_goes_with_the_next_launch(tmp_path, whose):
    if whose == "another-users":
        as_nobody()
    tmp = tmp_path / "tmp"
    tmp.mkdir()
    env = runtime_env(tmp)
    for _ in range(20):
        killed, left = probe_waiting(env)
        with ending_its_group(killed):
            os.killpg(killed.pid, signal.SIGKILL)
            # its output ends as the last process of its group does
            killed.communicate(timeout=120)
        if os.path.isdir(left):
            break
        # the watcher ran before the kill reached it: not the case under test
    else:
        pytest.fail("the watcher outlived every kill of its group")
    if whose == "another-users":
        os.chown(left, pwd.getpwnam(NOBODY).pw_uid, -1)
    live, kept = probe_waiting(env)
    with ending_its_group(live):
        proc = run_ended([os.path.join(ROOT, "bin", "tavra-python"), "-c", "print('ran')"], 120, env=env,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        assert (proc.returncode, proc.stdout, past_build_wait(proc.stderr)) == (0, "ran\n", "")
        assert sorted(os.listdir(tmp)) == sorted(os.path.basename(d) for d in [kept] + [left] * (whose != "ours"))


# Where no folder can be made in TMPDIR, Python runs without one of the launcher's
# own, said in one line.
@pytest.mark.parametrize("tmpdir", ["missing", "a-file", "not-this-users"])
def test_a_tmpdir_that_cannot_hold_a_folder_is_said_once_and_python_runs(request, tmp_path, tmpdir):
    tmp = tmp_path / "tmp"
    if tmpdir == "a-file":
        tmp.write_text("")
    elif tmpdir == "not-this-users":
        # root's, where nobody may reach it but not write it
        tmp = request.getfixturevalue("open_tmp") / "tmp"
        tmp.mkdir()
        tmp.chmod(0o755)
    env = runtime_env(tmp)
    code = ["-c", "print('ran')"]
    if tmpdir == "not-this-users":
        proc = launch_as_nobody("tavra-python", *code, env=env)
    else:
        proc = run_ended([os.path.join(ROOT, "bin", "tavra-python"), *code], 120, env=env,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    assert (proc.returncode, proc.stdout) == (0, "ran\n"), proc.stderr
    told = past_build_wait(proc.stderr).splitlines()
    assert len(told) == 1 and str(tmp) in told[0] and "runtime folder" in told[0], proc.stderr
    assert not os.path.isdir(tmp) or os.listdir(tmp) == []


# The user's Python settings: every launcher imports the project's own modules
# (a package of the user's named like one of ours is not what it imports), and
# runs under the user's PYTHONHOME or says in one line why it cannot.
@pytest.mark.parametrize("setting", PYTHONS_SETTINGS)
def test_the_launchers_import_our_own_modules_whatever_the_users_python_settings(tmp_path, setting):
    env = dict(runtime_env(tmp_path), PYTHONPATH="")
    pythons_setting(env, str(tmp_path), setting)
    code = "import importlib, json; print(json.dumps([importlib.import_module(m).__file__ for m in " \
        "['plugins.gopoint.point', 'gopoint.point', 'plugins.gopoint.visual', 'tavra']]))"
    proc = run_ended([os.path.join(ROOT, "bin", "tavra-python"), "-c", code], 120, env=env,
                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    assert proc.returncode == 0, proc.stderr
    point = os.path.join(BUILD, "py", "plugins", "gopoint", "point.") + sysconfig.get_config_var("EXT_SUFFIX")[1:]
    assert json.loads(proc.stdout) == [point, point, os.path.join(ROOT, "platform", "plugins", "gopoint", "visual.py"),
                                       os.path.join(ROOT, "platform", "tavra", "__init__.py")]
    said = past_build_wait(proc.stderr).splitlines()
    if setting.startswith("pythonhome"):
        assert len(said) == 1 and said[0].startswith("tavra: PYTHONHOME={} left out: ".format(env["PYTHONHOME"]))
        assert "qtpy" in said[0]
    else:
        assert said == []


NOBODY = "nobody"


def as_nobody(*trees):
    """The command words that run a command as user nobody, or a skip with the
    reason: also where nobody cannot reach the build ``trees`` it runs (the
    suite's own build, and those given)."""
    if os.geteuid() != 0:
        pytest.skip("needs root: runs the launcher as another user")
    if not shutil.which("setpriv"):
        pytest.skip("setpriv (util-linux) is missing: cannot run as another user")
    try:
        user = pwd.getpwnam(NOBODY)
    except KeyError:
        pytest.skip("this machine has no user " + NOBODY)
    words = ["setpriv", "--reuid={}".format(user.pw_uid), "--regid={}".format(user.pw_gid), "--clear-groups"]
    skip_unless_reached(BUILD, *trees, words=words, who=NOBODY)
    return words


def launch_as_nobody(launcher, *args, env=(), timeout=120):
    """Runs bin/<launcher> with ``args`` as nobody, from the checkout, its TMPDIR
    one that nobody may reach unless ``env`` gives another. On the way out the
    launcher and all it started (its process group) are ended by their id."""
    words = as_nobody()
    return run_ended(words + [os.path.join(ROOT, "bin", launcher), *args], timeout, cwd=ROOT,
                     env={**os.environ, "TAVRA_BUILD": BUILD, "TMPDIR": shared_tmp(), **dict(env)},
                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


@pytest.mark.skipif(bool(os.environ.get("TAVRA_NO_BUILD")), reason="TAVRA_NO_BUILD: the tree is used as it is")
def test_a_user_who_cannot_write_the_build_runs_it_as_built():
    proc = launch_as_nobody("tavra-python", "-c", "import plugins.gocube.extfmt.qmxvol; print('ran')")
    assert (proc.returncode, proc.stdout, proc.stderr) == (0, "ran\n", "")


@pytest.fixture
def open_tmp():
    """A fresh folder that every user may read (pytest's own tmp_path is root's alone),
    for launchers run as nobody; where they cannot be, skips before anything is made."""
    as_nobody()
    top = pathlib.Path(shared_folder("tavra-launch-"))
    yield top
    shutil.rmtree(top, ignore_errors=True)


# tavra-python runs what there is; bin/fuzz finds no target to run
@pytest.mark.parametrize("launcher,args,variable,rc,out", [
    ("tavra-python", ["-c", "print('ran')"], "TAVRA_BUILD", 0, "ran\n"),
    ("fuzz", ["10"], "TAVRA_FUZZ_BUILD", 1, ""),
], ids=["tavra-python", "fuzz"])
@pytest.mark.parametrize("log_time", [None, 946684800], ids=["never-built", "built-in-2000"])
def test_a_user_who_cannot_write_an_old_build_is_told_once_how_to_rebuild(open_tmp, log_time, launcher, args,
                                                                           variable, rc, out):
    tree = open_tmp / "build"
    tree.mkdir()
    tree.chmod(0o755)
    (tree / "build.ninja").write_text("rule fail\n  command = false\nbuild all: fail\ndefault all\n")
    if log_time is not None:
        (tree / ".ninja_log").write_text("# ninja log v5\n")
        os.utime(tree / ".ninja_log", (log_time, log_time))
    # (the build step says it whatever the suite's own TAVRA_NO_BUILD: this user never builds the tree)
    proc = launch_as_nobody(launcher, *args, env={variable: str(tree), "TAVRA_NO_BUILD": ""})
    assert (proc.returncode, proc.stdout) == (rc, out)
    said = proc.stderr.splitlines()
    assert len(said) == 1 and str(tree) in said[0] and "bin/test" in said[0], proc.stderr
    assert "set {} to a folder of your own".format(variable) in said[0]
    assert ("no build" if log_time is None else "sources are newer") in said[0]


# What each launcher writes, and where it goes for a user who may not write the
# trees; the rows below run as nobody on the trees as built.
#   every launcher  the build tree                    not built (one line when stale: above)
#   bin/test        ctest's Testing/, both trees      a fresh folder, removed after
#                   pytest's cache                    in its own TMPDIR, removed after (said in one line
#                                                     where a cache option asks for the last run's)
#                   everything temporary (pytest's,   its own TMPDIR, removed after
#                   xvfb-run's, the tests')
#                   what bin/fuzz writes              as bin/fuzz
#   bin/fuzz        corpus, findings, seeds, logs     a fresh folder, kept when something is found
#   bin/tour        its output folder                 one it cannot make: one line and exit 1;
#                                                     one it cannot write: each writing step fails
#                                                     (test_the_whole_tour_ends_as_a_user_who_cannot_write_its_folder)
@pytest.mark.parametrize("launcher,args,rc,said", [
    ("test", ["tests/cpp", "-k", "test_missing_file_raises_after_the_reading_line"], 0,
     ["100% tests passed"] * (1 + SANITIZED) + ["findings 0"] * len(FUZZ_TARGETS) * SANITIZED + ["3 passed"]),
    ("fuzz", ["10", "tabdump_scan"], 0, ["findings 0"]),
    ("tour", ["{tmp}/out/tour"], 1, []),
], ids=["test", "fuzz", "tour-into-a-folder-it-cannot-make"])
def test_a_user_who_cannot_write_the_trees_runs_what_is_built(open_tmp, launcher, args, rc, said):
    args = [a.format(tmp=open_tmp) for a in args]
    if (launcher == "fuzz" or launcher == "test" and SANITIZED) and not FUZZ_TARGETS:
        pytest.skip("the sanitizer tree is not built (bin/test builds it unless TAVRA_SANITIZE=0)")
    if launcher == "test":
        # as linked after the last ctest run (bin/tour and tavra-python build without testing)
        for tree in [BUILD] + [FUZZ_BUILD] * SANITIZED:
            for name in os.listdir(os.path.join(ROOT, "tests", "cpp")):
                exe = os.path.join(tree, name.rpartition(".cpp")[0])
                if name.endswith(".cpp") and os.path.exists(exe):
                    os.utime(exe)
    # (a tree made under a umask that closes it to others is none that nobody may run)
    as_nobody(*[FUZZ_BUILD] * (launcher == "fuzz" or launcher == "test" and SANITIZED))
    # the bound ends a stuck run alone: every C++ stage on a busy machine takes many minutes
    proc = launch_as_nobody(launcher, *args, timeout=1800)
    assert proc.returncode == rc, proc.stdout[-3000:] + proc.stderr[-3000:]
    for words in set(said):
        assert proc.stdout.count(words) == said.count(words), (words, proc.stdout[-3000:])
    if launcher == "tour":
        told = proc.stderr.splitlines()
        assert len(told) == 1 and args[0] in told[0] and "bin/tour FOLDER" in told[0], proc.stderr



# pytest's cache (what the last run found, for --lf and the like) is kept in
# the build folder: a user who may not write it runs without, said in one line.
def test_a_user_who_cannot_write_the_build_runs_without_the_last_runs_cache(open_tmp):
    proc = launch_as_nobody("test", "--lf", "tests/test_geomparse.py::test_sgmt_line_form", timeout=600)
    assert proc.returncode == 0, proc.stdout[-3000:] + proc.stderr[-3000:]
    said = [line for line in proc.stdout.splitlines() if line.startswith("pytest's cache: ")]
    assert said == ["pytest's cache: kept in {}, which this user may not write: this run starts without the last "
                    "run's and keeps none".format(BUILD)], proc.stdout[-3000:]
    assert "\n1 passed" in proc.stdout


# A tree that another user never built: the tour has nothing to run and stops
# after its one line; bin/test leaves out the stage of a sanitizer tree never
# built (the first user ran only bin/tour) and runs the rest as built.
@pytest.mark.parametrize("launcher,args,variable,rc,ran", [
    ("tour", ["{tmp}/out"], "TAVRA_BUILD", 1, None),
    ("test", ["tests/cpp", "-k", "test_missing_file_raises_after_the_reading_line"], "TAVRA_FUZZ_BUILD", 0,
     "3 passed"),
], ids=["tour", "test"])
def test_a_tree_another_user_never_built_is_said_once_and_left_out(open_tmp, launcher, args, variable, rc, ran):
    tree = open_tmp / "never-built"
    tree.mkdir()
    tree.chmod(0o755)
    # (the build step says it whatever the suite's own TAVRA_NO_BUILD: this user never builds the tree)
    proc = launch_as_nobody(launcher, *[a.format(tmp=open_tmp) for a in args],
                            env={variable: str(tree), "TAVRA_NO_BUILD": ""},
                            timeout=1800)
    assert proc.returncode == rc, proc.stdout[-3000:] + proc.stderr[-3000:]
    told = [line for line in proc.stderr.splitlines() if str(tree) in line]
    assert len(told) == 1 and "holds no build" in told[0], proc.stderr[-3000:]
    if ran is None:
        assert (proc.stdout, proc.stderr.splitlines()) == ("", told)
    else:
        assert ran in proc.stdout and "No tests were found" not in proc.stdout + proc.stderr
        assert "sanitizer build:" not in proc.stdout and "findings" not in proc.stdout


# `-m writes` runs the writers' properties alone: no C++ test, sanitizer build or fuzzing first.
def test_the_writers_properties_run_alone(tmp_path):
    env = dict(os.environ, TAVRA_BUILD=BUILD, TAVRA_NO_BUILD="1", TAVRA_EXAMPLES="1")
    proc = run_ended([os.path.join(ROOT, "bin", "test"), "-m", "writes", "-k", "qmxvol"], 600, cwd=ROOT,
                     env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    assert proc.returncode == 0, proc.stdout[-3000:] + proc.stderr[-3000:]
    assert " passed" in proc.stdout and "deselected" in proc.stdout
    for other in ("tests passed", "sanitizer build:", "findings"):
        assert other not in proc.stdout

# The output folder a user names is the user's, taken from the folder bin/tour
# is started in: one that cannot be made there (a file is on its way) stops the
# tour at once, and its line names it. The tour's own package is found by
# bin/tour, not through the folder Python starts in (PYTHONSAFEPATH drops it).
@pytest.mark.parametrize("setting", [{}, {"PYTHONSAFEPATH": "1"}], ids=["plain", "pythonsafepath"])
def test_the_tour_takes_its_output_folder_from_where_it_is_started(tmp_path, setting):
    elsewhere = tmp_path / "else where"
    elsewhere.mkdir()
    (elsewhere / "out").write_text("")
    in_checkout = os.path.join(ROOT, "out")
    made_there = os.path.exists(in_checkout)
    try:
        proc = run_ended([os.path.relpath(os.path.join(ROOT, "bin", "tour"), elsewhere), "out/tour"], 600,
                         cwd=elsewhere, env=dict(os.environ, TAVRA_BUILD=BUILD, PWD=str(elsewhere), **setting),
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    finally:
        if not made_there and os.path.isdir(in_checkout):
            shutil.rmtree(in_checkout)
            pytest.fail("the tour wrote into the checkout's out/")
    assert (proc.returncode, proc.stdout) == (1, ""), proc.stdout[-3000:] + proc.stderr[-3000:]
    told = past_build_wait(proc.stderr).splitlines()
    assert len(told) == 1 and str(elsewhere / "out" / "tour") in told[0], proc.stderr


def test_the_whole_tour_ends_as_a_user_who_cannot_write_its_folder(open_tmp):
    # each writing step fails; the export page fails inside a slot of its confirm
    # signal, and the step after it must still run
    out = open_tmp / "out"
    out.mkdir()
    out.chmod(0o755)
    # and leaves nothing in its temporary folder: Qt's runtime folder goes with it
    tmp = open_tmp / "tmp"
    tmp.mkdir()
    tmp.chmod(0o1777)
    proc = launch_as_nobody("tour", str(out), env={"TMPDIR": str(tmp)}, timeout=300)
    assert proc.returncode == 1, proc.stdout[-3000:] + proc.stderr[-3000:]
    # a pool worker still starting as the tour ends says which switch it loaded
    # once it is up, which may be after the tour's last line
    lines = [line for line in proc.stdout.splitlines() if not line.startswith("Loading ext: ")]
    steps = [line.split()[1] for line in lines if line.startswith("== ")]
    assert steps == sorted(name[:-3] for name in os.listdir(os.path.join(ROOT, "tour", "steps"))
                           if name.startswith("s") and name.endswith(".py"))
    failed = [line for line in lines if line.startswith("   FAILED:")]
    assert lines[-1] == "tour: {} steps, {} failed".format(len(steps), len(failed))
    export, after = [i for i, line in enumerate(lines) if line.startswith(("== s95_", "== s96_"))]
    assert [line for line in lines[export:after] if line.startswith("   FAILED:")] == \
        ["   FAILED: [Errno 13] Permission denied: '{}'".format(out / "page_export.txt")]
    assert [line for line in lines[after:] if line.startswith("   ")][-1].startswith("   done in")
    assert os.listdir(out) == []
    assert os.listdir(tmp) == []


# A step whose signal runs a slot: formatted with the slot's body and what more the
# connection takes.
SIGNAL_STEP = """
    import sys
    from qtpy import QtCore

    class Sender(QtCore.QObject):
        fired = QtCore.Signal()

    def run(ctx):
        def slot():
            {}
        sender = Sender()
        sender.fired.connect(slot{})
        sender.fired.emit()
        ctx.shared["sender"] = sender
    """

# A step that fails in each way: the line of its failure and the last line of its
# traceback; the step after it must still run. The late ones raise only when Qt
# next delivers events, which the tour lets it do before it judges the step.
FAILING_STEPS = {
    "raises": ("the step broke", "RuntimeError: the step broke", """
        def run(ctx):
            raise RuntimeError("the step broke")
        """),
    "raises-in-a-slot": ("the slot broke", "RuntimeError: the slot broke",
                         SIGNAL_STEP.format('raise RuntimeError("the slot broke")', "")),
    "fails-to-import": ("the step cannot load", "ImportError: the step cannot load", """
        raise ImportError("the step cannot load")
        """),
    "exits": ("SystemExit: 3", "SystemExit: 3", """
        import sys

        def run(ctx):
            sys.exit(3)
        """),
    "is-interrupted-by-its-code": ("KeyboardInterrupt", "KeyboardInterrupt", """
        def run(ctx):
            raise KeyboardInterrupt
        """),
    # PyQt prints what escapes a slot with Python's error printer, which ends the
    # process on a SystemExit without asking the hook
    "exits-in-a-slot": ("SystemExit: 3", "SystemExit: 3", SIGNAL_STEP.format("sys.exit(3)", "")),
    "raises-in-a-zero-timer": ("the timer broke", "RuntimeError: the timer broke", """
        from qtpy import QtCore

        def run(ctx):
            def slot():
                raise RuntimeError("the timer broke")
            QtCore.QTimer.singleShot(0, slot)
        """),
    "raises-in-a-queued-slot": ("the queued slot broke", "RuntimeError: the queued slot broke",
                                SIGNAL_STEP.format('raise RuntimeError("the queued slot broke")',
                                                   ", QtCore.Qt.QueuedConnection")),
    "raises-as-its-object-is-deleted": ("the object broke", "RuntimeError: the object broke", """
        from qtpy import QtCore

        def run(ctx):
            def gone():
                raise RuntimeError("the object broke")
            thing = QtCore.QObject()
            thing.destroyed.connect(gone)
            thing.deleteLater()
            ctx.shared["thing"] = thing
        """),
}
NEXT_STEP = """
    \"\"\"Comes next.\"\"\"
    def run(ctx):
        ctx.say("the next step ran")
    """


def run_tour(pyrun, folder, names):
    """Runs the tour's runner on the step modules ``names`` of ``folder``."""
    return pyrun("""
        import sys
        sys.path[:0] = [{!r}, {!r}]
        from tour.__main__ import run
        sys.exit(run({!r}, {!r}))
        """.format(ROOT, str(folder), str(folder), names), check=False)


@pytest.mark.parametrize("case", list(FAILING_STEPS))
def test_a_failure_anywhere_in_a_step_fails_it_and_the_tour_goes_on(tmp_path, pyrun, case):
    message, last_line, source = FAILING_STEPS[case]
    (tmp_path / "s1_failing.py").write_text(textwrap.dedent(source))
    (tmp_path / "s2_next.py").write_text(textwrap.dedent(NEXT_STEP))
    proc = run_tour(pyrun, tmp_path, ["s1_failing", "s2_next"])
    assert proc.returncode == 1, proc.stdout + proc.stderr
    *_, failed, next_step, ran, done, summary = proc.stdout.splitlines()
    assert [failed, next_step, ran, summary] == [
        "   FAILED: " + message, "== s2_next - Comes next.", "    the next step ran", "tour: 2 steps, 1 failed"]
    assert done.startswith("   done in")
    assert last_line in proc.stderr.splitlines()


def test_a_slot_error_later_still_is_charged_to_the_step_whose_code_raised_it(tmp_path, pyrun):
    # the timer outlives its step; it breaks when a later step lets Qt run
    (tmp_path / "s1_ticks.py").write_text(textwrap.dedent("""
        \"\"\"Leaves a timer running.\"\"\"
        from qtpy import QtCore

        def run(ctx):
            timer = QtCore.QTimer()
            def tick():
                if ctx.shared.get("late"):
                    timer.stop()
                    raise RuntimeError("the timer broke")
            timer.timeout.connect(tick)
            timer.start(0)
            ctx.shared["timer"] = timer
        """))
    (tmp_path / "s2_waits.py").write_text(textwrap.dedent("""
        \"\"\"Lets Qt run.\"\"\"
        import time
        from qtpy import QtCore

        def run(ctx):
            ctx.shared["late"] = True
            # until the timer has ticked: on a busy machine one round may not reach it
            deadline = time.monotonic() + 30
            while ctx.shared["timer"].isActive() and time.monotonic() < deadline:
                QtCore.QCoreApplication.processEvents(QtCore.QEventLoop.AllEvents, 50)
            ctx.say("the next step ran")
        """))
    proc = run_tour(pyrun, tmp_path, ["s1_ticks", "s2_waits"])
    assert proc.returncode == 1, proc.stdout + proc.stderr
    lines = [line if not line.startswith("   done in ") else "   done" for line in proc.stdout.splitlines()]
    assert lines[-7:] == ["== s1_ticks - Leaves a timer running.", "   done",
                          "== s2_waits - Lets Qt run.", "   FAILED late, from s1_ticks: the timer broke",
                          "    the next step ran", "   done", "tour: 2 steps, 1 failed"]
    assert "RuntimeError: the timer broke" in proc.stderr.splitlines()


# A step's pool workers print into the tour's pipe as they start ("Loading ext:
# ..."): a line of the tour written item by item, as an unbuffered stdout
# (PYTHONUNBUFFERED) takes print's items, could be cut by one of theirs, and a
# step's line be lost to a reader of the output.
def test_each_line_of_the_tour_is_written_in_one_piece(tmp_path, pyrun):
    (tmp_path / "s1_says.py").write_text(textwrap.dedent(NEXT_STEP))
    proc = pyrun("""
        import json, sys
        sys.path[:0] = [{!r}, {!r}]
        writes = []
        class Unbuffered:
            def write(self, text):
                writes.append(text)
                return len(text)
            def flush(self):
                pass
        sys.stdout = Unbuffered()
        from tour.__main__ import run
        run({!r}, ["s1_says"])
        sys.__stdout__.write(json.dumps(writes))
        """.format(ROOT, str(tmp_path), str(tmp_path)))
    writes = json.loads(proc.stdout)
    assert [w.startswith(("== ", "    ", "   done in ", "tour: ")) and w.count("\n") == 1 and w.endswith("\n")
            for w in writes] == [True] * 4, writes


def test_the_users_interrupt_ends_the_tour_with_its_summary(tmp_path):
    (tmp_path / "s1_waits.py").write_text(textwrap.dedent("""
        \"\"\"Waits for the user.\"\"\"
        import time

        def run(ctx):
            ctx.say("waiting")
            for _ in range(1200):   # a minute at most
                time.sleep(0.05)
        """))
    (tmp_path / "s2_next.py").write_text(textwrap.dedent(NEXT_STEP))
    # a suite started in the background inherits SIGINT ignored, which Python keeps: give the tour the
    # disposition a terminal's user gives it
    code = "import signal, sys; signal.signal(signal.SIGINT, signal.default_int_handler); " \
        "sys.path[:0] = [{!r}, {!r}]; from tour.__main__ import run; sys.exit(run({!r}, {!r}))" \
        .format(ROOT, str(tmp_path), str(tmp_path), ["s1_waits", "s2_next"])
    proc = subprocess.Popen(["/usr/bin/python3", "-c", code], start_new_session=True, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    with ending_its_group(proc):
        for line in proc.stdout:
            if line == "    waiting\n":
                proc.send_signal(signal.SIGINT)
                break
        out, err = proc.communicate(timeout=120)
    assert proc.returncode == 130, out + err
    assert out.splitlines()[-2:] == ["   FAILED: KeyboardInterrupt", "tour: interrupted, 1 of 2 steps run, 1 failed"]
