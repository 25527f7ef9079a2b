"""bin/test narrowed by its arguments: Python tests named (files, node ids, -k)
run alone, C++ tests named run the C++ stages alone, and each stage run says
its time. What it is given is taken as the user gives it, and what in the
user's environment would change its verdicts is said in one line."""
import contextlib
import os
import re
import signal
import subprocess
import threading

import pytest

from conftest import BUILD, ROOT
from proctools import child_env, ending_its_group, run_ended

ONE = "tests/test_geomparse.py::test_sgmt_line_form"
PROGRESS = re.compile(r"\[ *\d+%\]$")
CPP_STAGES = ("Test project ", "sanitizer build:", "fuzzing:")


def run_test_command(args, env, want, timeout=900, cwd=ROOT, command=os.path.join(ROOT, "bin", "test")):
    """The lines bin/test ARGS prints, read as they come: a stage the arguments
    left out stops the run at once (its whole group is ended), and the lines so
    far are returned with None for the exit status; so does, with "chosen", the
    start of the C++ unit tests where ``want`` is "cpp-chosen". Started from
    ``cwd`` as a shell there starts it, on the suite's build unless ``env``
    names another."""
    proc = subprocess.Popen([command, *args], cwd=cwd, start_new_session=True,
                            env=child_env({"TAVRA_BUILD": BUILD, **env, "TAVRA_NO_BUILD": "1", "PWD": cwd}),
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    lines = []
    with ending_its_group(proc):
        watchdog = threading.Timer(timeout, os.killpg, (proc.pid, signal.SIGKILL))
        watchdog.start()
        try:
            for line in proc.stdout:
                lines.append(line.rstrip("\n"))
                if want == "cpp-chosen" and lines[-1].startswith("Test project "):
                    return lines, "chosen"
                unwanted = lines[-1].startswith(CPP_STAGES) if want == "python" \
                    else bool(PROGRESS.search(lines[-1]))
                if unwanted:
                    return lines, None
        finally:
            watchdog.cancel()
    return lines, proc.returncode


@pytest.mark.parametrize("args,env,want", [
    # a node id: that test alone, without the C++ suite, sanitizer build or fuzzing first
    ((ONE,), {}, "python"),
    # -k selects over the whole folder, and narrows the same way
    (("-k", "test_sgmt_line_form and geomparse"), {}, "python"),
    # a C++ test file: the C++ unit tests, and no Python test after them
    (("tests/cpp/test_geom.cpp",), {"TAVRA_SANITIZE": "0"}, "cpp"),
], ids=["node-id", "-k", "cpp-file"])
def test_arguments_that_select_tests_narrow_the_stages(args, env, want):
    lines, rc = run_test_command(args, dict(os.environ, **env), want)
    out = "\n".join(lines[-60:])
    assert rc == 0, out
    times = [line.split(":")[0] for line in lines if re.fullmatch(r"[\w+ ]+: \d+ s", line)]
    if want == "python":
        assert "C++ unit tests, sanitizer build and fuzzing: off (the arguments select Python tests alone)" \
            in lines, out
        assert re.search(r"^1 passed", out, re.M), out
        assert times == ["build", "pytest", "total"], out
    else:
        assert any(re.search(r"100% tests passed, 0 tests failed", line) for line in lines), out
        assert times == ["build", "C++ unit tests", "total"], out


# A kill of bin/test's whole group (kill -9 -PGID, timeout -s KILL) leaves its
# run folder, with what its tests made in it: the next bin/test in the same
# TMPDIR removes it, and nothing of a live run's.
def test_a_run_folder_left_by_a_killed_group_goes_with_the_next_run(tmp_path):
    tmp = tmp_path / "tmp"
    tmp.mkdir()
    env = child_env(dict(os.environ, TMPDIR=str(tmp), TAVRA_BUILD=BUILD, TAVRA_NO_BUILD="1"))
    killed = subprocess.Popen([os.path.join(ROOT, "bin", "test"), ONE], cwd=ROOT, start_new_session=True,
                              env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    with ending_its_group(killed):
        # its run folder is made before the build is looked at
        next(line for line in killed.stdout if line.startswith("build: "))
        os.killpg(killed.pid, signal.SIGKILL)
        killed.communicate(timeout=120)
    (left,) = os.listdir(tmp)
    locked = tmp / left / "locked"
    locked.mkdir(mode=0o000)
    lines, rc = run_test_command([ONE], dict(env), "python")
    assert rc == 0, "\n".join(lines[-60:])
    assert os.listdir(tmp) == []


# The paths a user gives are the user's, taken from the folder bin/test is
# started in, through a link to the checkout as by its own path: a C++ test
# file chooses the C++ stages, a node id its test, a relative TMPDIR holds the
# run's folder (and nothing of it afterwards).
@pytest.mark.parametrize("how", ["through-a-link", "from-another-folder"])
@pytest.mark.parametrize("named", ["cpp-file", "node-id"])
def test_what_the_user_names_is_taken_from_where_bin_test_is_started(tmp_path, how, named):
    tmp = tmp_path / "tmp"
    tmp.mkdir()
    if how == "through-a-link":
        where = tmp_path / "link"
        where.symlink_to(ROOT)
        command, test = "bin/test", {"cpp-file": "tests/cpp/test_geom.cpp", "node-id": ONE}[named]
        env = dict(os.environ, TMPDIR=str(tmp))
    else:
        where = tmp_path / "elsewhere"
        where.mkdir()
        command = os.path.relpath(os.path.join(ROOT, "bin", "test"), where)
        test = os.path.relpath(os.path.join(ROOT, {"cpp-file": "tests/cpp/test_geom.cpp", "node-id": ONE}[named]),
                               where)
        env = dict(os.environ, TMPDIR=os.path.relpath(tmp, where))
    lines, rc = run_test_command([test], env, "cpp-chosen" if named == "cpp-file" else "python", cwd=str(where),
                                 command=command)
    out = "\n".join(lines[-60:])
    if named == "cpp-file":
        assert rc == "chosen", out
    else:
        assert rc == 0 and re.search(r"^1 passed", out, re.M), out
    assert os.listdir(tmp) == []


# What the user's environment holds that would change the run's verdicts is
# said in one line, and the run goes on: warning filters that make errors of
# the warnings of libraries (left out of the run), no xvfb-run on PATH (the
# tests that render with OpenGL skip, saying why; the rest run).
GL_TEST = "tests/test_wirebox.py::test_flat_cage_is_drawn_under_x"


@pytest.mark.parametrize("case", ["PYTHONWARNINGS=error", "no-xvfb-run"])
def test_what_would_change_the_verdicts_is_said_once_and_the_run_goes_on(tmp_path, case):
    env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    if case == "no-xvfb-run":
        # PATH's programs, xvfb-run left out (its package still installed)
        path = tmp_path / "bin"
        path.mkdir()
        for folder in os.environ["PATH"].split(os.pathsep):
            for name in os.listdir(folder) if os.path.isdir(folder) and os.access(folder, os.R_OK) else []:
                if name != "xvfb-run" and os.access(os.path.join(folder, name), os.X_OK):
                    with contextlib.suppress(FileExistsError):
                        os.symlink(os.path.join(folder, name), path / name)
        env["PATH"] = str(path)
        said = "xvfb-run: not on PATH"
    else:
        env["PYTHONWARNINGS"] = "error"
        said = "PYTHONWARNINGS=error: left out of the run"
    lines, rc = run_test_command([ONE, GL_TEST, "-rs"], env, "python")
    out = "\n".join(lines[-60:])
    assert rc == 0, out
    assert len([line for line in lines if line.startswith(said)]) == 1, out
    if case == "no-xvfb-run":
        assert re.search(r"^1 passed, 1 skipped", out, re.M), out
        assert any("SKIPPED" in line and "xvfb-run is missing" in line for line in lines), out
    else:
        assert re.search(r"^2 passed", out, re.M), out


# A TMPDIR in which no folder for the run can be made: bin/test's own line,
# naming it, and the run's total.
@pytest.mark.parametrize("tmpdir", ["missing", "a-file"])
def test_a_tmpdir_that_takes_no_run_folder_is_said_with_the_total(tmp_path, tmpdir):
    tmp = tmp_path / "tmp"
    if tmpdir == "a-file":
        tmp.write_text("")
    proc = run_ended([os.path.join(ROOT, "bin", "test"), ONE], 600,
                     env=dict(os.environ, TMPDIR=str(tmp), TAVRA_BUILD=BUILD, TAVRA_NO_BUILD="1"),
                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    assert proc.returncode == 1, proc.stdout + proc.stderr
    assert re.fullmatch(r"total: \d+ s\n", proc.stdout), proc.stdout
    (said,) = proc.stderr.splitlines()
    assert said.startswith("bin/test: no folder for the run can be made in {} (".format(tmp)), said


# pytest's cache options: the last run's failures are kept (in the build
# folder) for the next run, and the options that choose by them choose Python
# tests alone. A test file of the test's own, with a build folder of its own,
# so that nothing of it goes into the suite's cache.
CACHED = """
import os

def test_fails_once():
    assert not os.path.exists({flag!r})

def test_passes():
    pass
"""


@pytest.mark.parametrize("option,then", [
    ("--lf", "1 passed, 1 deselected"), ("--sw", "2 passed"), ("--ff", "2 passed"), ("--nf", "2 passed"),
])
def test_the_cache_options_choose_by_the_last_run(tmp_path, option, then):
    flag = tmp_path / "flag"
    flag.touch()
    (tmp_path / "test_cached.py").write_text(CACHED.format(flag=str(flag)))
    env = dict(os.environ, TAVRA_BUILD=str(tmp_path / "build"))
    first, rc = run_test_command([str(tmp_path / "test_cached.py")], env, "python")
    assert rc == 1 and any(re.match(r"1 failed, 1 passed", line) for line in first), "\n".join(first[-30:])
    flag.unlink()
    lines, rc = run_test_command([option, str(tmp_path / "test_cached.py")], env, "python")
    assert rc == 0 and any(line.startswith(then + " in ") for line in lines), "\n".join(lines[-30:])
