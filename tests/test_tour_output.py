"""What the tour shows: on standard output one line a step (its title and its
result) and the summary; whatever the steps, their pool workers and Qt print
goes to the log of the run, named at the end, or with --verbose to the
terminal as it comes."""
import contextlib
import os
import subprocess
import sys
import textwrap

import pytest

from conftest import BUILD, ROOT
from otheruser import mounted_tmpfs
from proctools import child_env, run_ended

# Each way a message reaches the terminal when nothing takes it aside: a
# module's print, the host logger's line on standard error, a C++ library's
# write to descriptor 2 (Qt's warnings), a child process (a pool worker).
TALKING_STEP = '''
    """Talks."""
    import os
    import subprocess
    import sys

    def run(ctx):
        ctx.say("the step says")
        print("a module prints")
        print("INFO the logger writes", file=sys.stderr)
        os.write(2, b"a library warns\\n")
        subprocess.run([sys.executable, "-c", "print('a worker prints')"], check=True)
    '''
BREAKING_STEP = '''
    """Breaks."""
    def run(ctx):
        raise RuntimeError("the step broke")
    '''
MESSAGES = ["    the step says", "a module prints", "INFO the logger writes", "a library warns",
            "a worker prints", "RuntimeError: the step broke"]


def run_main(tmp_path, *args, out=None, steps=("s1_talks", "s2_breaks"), env=None, prelude=""):
    """The tour's main on the two steps above (or ``steps``), output folder
    ``out`` (tmp_path/out), in a fresh process that runs ``prelude`` first."""
    (tmp_path / "s1_talks.py").write_text(textwrap.dedent(TALKING_STEP))
    (tmp_path / "s2_breaks.py").write_text(textwrap.dedent(BREAKING_STEP))
    code = prelude + "\nimport sys; sys.path[:0] = [{!r}, {!r}]; from tour.__main__ import main; " \
        "sys.exit(main(['tour', {}{!r}], {!r}))".format(
            ROOT, str(tmp_path), "".join(repr(a) + ", " for a in args), str(out or tmp_path / "out"), list(steps))
    return run_ended(["/usr/bin/python3", "-c", code], 120, env=child_env(env), stdout=subprocess.PIPE,
                     stderr=subprocess.PIPE, text=True)


def without_times(text):
    return [line.rpartition(" in ")[0] + " in" if "done in" in line else line for line in text.splitlines()]


def test_the_terminal_shows_a_line_a_step_and_the_log_holds_the_rest(tmp_path):
    proc = run_main(tmp_path)
    out = tmp_path / "out"
    assert proc.returncode == 1, proc.stdout + proc.stderr
    assert (without_times(proc.stdout), proc.stderr) == ([
        "tour: outputs go to {}".format(out),
        "== s1_talks - Talks. ... done in",
        "== s2_breaks - Breaks. ... FAILED: the step broke",
        "tour: 2 steps, 1 failed",
        "tour: the steps' messages and tracebacks are in {}".format(out / "tour.log")], "")
    log = (out / "tour.log").read_text().splitlines()
    assert [line for line in log if line in MESSAGES] == MESSAGES, log
    # the steps' lines, around their messages, as --verbose shows them
    assert ["== s1_talks - Talks.", "   FAILED: the step broke", "tour: 2 steps, 1 failed"] == \
        [line for line in log if line.startswith(("== s1", "   FAILED", "tour: 2"))]


def test_verbose_shows_everything_and_keeps_no_log(tmp_path):
    proc = run_main(tmp_path, "--verbose")
    assert proc.returncode == 1, proc.stdout + proc.stderr
    lines = without_times(proc.stdout)
    assert lines[:5] == ["tour: outputs go to {}".format(tmp_path / "out"), "== s1_talks - Talks.",
                         "    the step says", "a module prints", "a worker prints"]
    assert lines[5:] == ["   done in", "== s2_breaks - Breaks.", "   FAILED: the step broke",
                         "tour: 2 steps, 1 failed"]
    assert [line for line in proc.stderr.splitlines() if line in MESSAGES] == MESSAGES[2:4] + MESSAGES[5:]
    assert os.listdir(tmp_path / "out") == []


# What stands at the log's place is never written through, nor waited on: the
# tour says so once and shows the steps' messages instead.
@pytest.mark.parametrize("put", ["a link to a file", "a named pipe", "a folder"])
def test_a_log_that_cannot_be_kept_is_said_and_everything_shown(tmp_path, put):
    out, target = tmp_path / "out", tmp_path / "elsewhere"
    out.mkdir()
    target.write_text("kept\n")
    log = out / "tour.log"
    {"a link to a file": lambda: log.symlink_to(target), "a named pipe": lambda: os.mkfifo(log),
     "a folder": log.mkdir}[put]()
    proc = run_main(tmp_path)
    assert proc.returncode == 1, proc.stdout + proc.stderr
    said = [line for line in proc.stderr.splitlines() if line.startswith("tour: ")]
    assert len(said) == 1 and str(log) in said[0] and "shown here" in said[0], proc.stderr
    assert "a module prints" in proc.stdout.splitlines()
    assert target.read_text() == "kept\n"


# The real tour, as bin/tour runs it: its steps' messages, its pool workers' and
# Qt's stay out of the terminal, or all come with --verbose.
@pytest.mark.parametrize("verbose", [False, True], ids=["quiet", "verbose"])
def test_bin_tour_prints_its_steps_and_the_summary(tmp_path, verbose):
    out = tmp_path / "out"
    steps = sorted(name[:-3] for name in os.listdir(os.path.join(ROOT, "tour", "steps"))
                   if name.startswith("s") and name.endswith(".py"))
    proc = run_ended([os.path.join(ROOT, "bin", "tour"), *(["--verbose"] if verbose else []), str(out)], 600,
                     env=child_env(dict(os.environ, TAVRA_BUILD=BUILD, TAVRA_NO_BUILD="1")),
                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    assert proc.returncode == 0, proc.stdout[-3000:] + proc.stderr[-3000:]
    lines = proc.stdout.splitlines()
    summary = "tour: {} steps, 0 failed".format(len(steps))
    if verbose:
        # a pool worker still starting as the tour ends says which switch it loaded once it is up
        lines = [line for line in lines if not line.startswith("Loading ext: ")]
        assert lines[-1] == summary and "    imported plugins.gopoint.point and gopoint.point" in lines
        assert "INFO " in proc.stderr and not os.path.exists(out / "tour.log")
        return
    assert proc.stderr == ""
    assert lines[0] == "tour: outputs go to {}".format(out)
    assert [line.split()[1] for line in lines[1:-2]] == steps
    assert all(line.startswith("== ") and " ... done in " in line for line in lines[1:-2]), lines
    assert lines[-2:] == [summary, "tour: the steps' messages and tracebacks are in {}".format(out / "tour.log")]
    log = (out / "tour.log").read_text()
    for said in ("    imported plugins.gopoint.point and gopoint.point", "\nINFO ", "\nLoading ext: data_io/javaseis"):
        assert said in log


# A failure outside the steps (a package the tour needs, which a PYTHONHOME of
# the user's may hide) is said on the terminal in one line, naming the log
# that holds its traceback.
def test_a_failure_outside_the_steps_is_said_in_one_line(tmp_path):
    qtpy = tmp_path / "lib" / "qtpy"
    qtpy.mkdir(parents=True)
    (qtpy / "__init__.py").write_text("raise ImportError('no Qt here')\n")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(tmp_path / "lib"), os.environ["PYTHONPATH"]]))
    proc = run_main(tmp_path, env=env)
    log = tmp_path / "out" / "tour.log"
    assert (proc.returncode, proc.stdout.splitlines(), proc.stderr) == (1, [
        "tour: outputs go to {}".format(tmp_path / "out"),
        "tour: failed outside its steps: no Qt here; its traceback is in {}".format(log)], "")
    assert "ImportError: no Qt here" in log.read_text().splitlines()


# The output folder's disk full: before the tour (its log takes not even its
# first line, and everything is shown instead, as for any log that cannot be
# kept), or filled by a step, which then says more than the log's last page
# holds (the tour's next line fails, outside any step).
FILLING_STEP = '''
    """Fills the disk."""
    import os

    def run(ctx):
        fd = os.open(ctx.path("filler"), os.O_WRONLY | os.O_CREAT)
        try:
            while os.write(fd, b"x" * 65536):
                pass
        except OSError:
            pass
        finally:
            os.close(fd)
        print("x" * 8192)
    '''


@pytest.mark.parametrize("when", ["before-the-tour", "during-a-step"])
def test_a_full_disk_is_said_on_the_terminal(tmp_path, when):
    if os.geteuid() != 0:
        pytest.skip("needs root: mounts a small tmpfs")
    (tmp_path / "s0_fills.py").write_text(textwrap.dedent(FILLING_STEP))
    with mounted_tmpfs(str(tmp_path / "disk"), "1m") as disk:
        out = os.path.join(disk, "out")
        os.mkdir(out)
        log = os.path.join(out, "tour.log")
        if when == "before-the-tour":
            with open(os.path.join(disk, "filler"), "wb") as f, contextlib.suppress(OSError):
                while True:
                    f.write(b"x" * 65536)
                    f.flush()
            proc = run_main(tmp_path, out=out)
            assert proc.returncode == 1, proc.stdout + proc.stderr
            said = [line for line in proc.stderr.splitlines() if line.startswith("tour: ")]
            assert said == ["tour: cannot write the log {} (No space left on device): the steps' messages are "
                            "shown here".format(log)], proc.stderr
            assert proc.stdout.splitlines()[-1] == "tour: 2 steps, 1 failed"
        else:
            proc = run_main(tmp_path, out=out, steps=["s0_fills", "s1_talks"])
            assert (proc.returncode, proc.stderr) == (1, ""), proc.stdout + proc.stderr
            assert proc.stdout.splitlines() == [
                "tour: outputs go to " + out, "== s0_fills - Fills the disk.",
                "tour: failed outside its steps: [Errno 28] No space left on device; the log {} took no traceback "
                "(No space left on device)".format(log)]
