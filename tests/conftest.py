"""Puts the built plug-ins and the host stand-ins on the import path (for this
process and for the subprocesses and pool workers it starts)."""
import contextlib
import importlib
import os
import resource
import shutil
import subprocess
import sys
import textwrap

import pytest

import roundtrip  # noqa: F401  (the Hypothesis profile of the suite)
from proctools import run_ended

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.environ.get("TAVRA_BUILD") or os.path.join(ROOT, "build")
if not os.path.isabs(BUILD):
    BUILD = os.path.join(ROOT, BUILD)
# what a launcher says first where another launcher of the tree builds it meanwhile
WAITED = "tavra: waiting for the build under way in {}\n".format(BUILD)
PATHS = [os.path.join(BUILD, "py"), os.path.join(BUILD, "py", "plugins"),
         os.path.join(ROOT, "platform"), os.path.join(ROOT, "platform", "plugins")]
# what leads the path the launchers give: the names PATHS hold come from them alone
STARTUP = os.path.join(ROOT, "bin", "startup")
TESTDATA = os.path.join(ROOT, "..", "shared", "testdata")

for p in reversed(PATHS):
    if p not in sys.path:
        sys.path.insert(0, p)
_old = os.environ.get("PYTHONPATH")
os.environ["PYTHONPATH"] = os.pathsep.join([STARTUP] + PATHS + ([_old] if _old else []))
os.environ["TAVRA_PATHS"] = os.pathsep.join(PATHS)
os.environ.setdefault("QT_QPA_PLATFORM", "offscreen")


_MISSING = object()


def past_build_wait(err):
    """A launcher's standard error without the line it may rightly begin with:
    that it waited for a build of the tree under way in another launcher."""
    return err[len(WAITED):] if err.startswith(WAITED) else err


def own_modules():
    """A pattern of the names of the project's own modules (the plug-ins, the host's
    stand-ins, the tour and the tests), as a warning filter takes it."""
    names = {"tour"}
    for folder in PATHS + [os.path.join(ROOT, "tests")]:
        for entry in os.listdir(folder) if os.path.isdir(folder) else []:
            name, _, rest = entry.partition(".")
            if name.isidentifier() and not name.startswith("__") and (rest in ("py", "") or rest.endswith("so")):
                names.add(name)
    return "({})($|\\.)".format("|".join(sorted(names)))


def pytest_configure(config):
    config.addinivalue_line("markers", "writes(*ids): the property test of these bound writers (tests/roundtrip.py)")
    config.addinivalue_line("markers", "under_neighbour(*ids): the run of these bound writers under a hostile "
                                       "neighbour (tests/neighbour.py)")
    # What the next NumPy or Python makes an error is one in our own code now: a
    # DeprecationWarning raised on behalf of it (and of a NumPy callable that one
    # of our strategies maps values through, which runs in Hypothesis's frame).
    # Those of libraries that warn about themselves stay warnings.
    config.addinivalue_line("filterwarnings", "error::DeprecationWarning:" + own_modules())
    config.addinivalue_line("filterwarnings",
                            "error::DeprecationWarning:hypothesis\\.strategies\\._internal\\.strategies$")


def _put_back(table, key, value):
    if value is _MISSING:
        table.pop(key, None)
    else:
        table[key] = value


@contextlib.contextmanager
def imported_afresh(name, env):
    """Imports the module ``name`` anew with the environment variables ``env`` set,
    for the switches it reads when it loads. Afterwards the environment, the entry
    in sys.modules and the parent package's attribute are as they were, so no
    other test meets this copy or the switches."""
    parent_name, _, attr = name.rpartition(".")
    parent = importlib.import_module(parent_name)
    old_module = sys.modules.get(name, _MISSING)
    old_attr = vars(parent).get(attr, _MISSING)
    with pytest.MonkeyPatch.context() as mp:
        for key, value in env.items():
            mp.setenv(key, value)
        sys.modules.pop(name, None)
        try:
            yield importlib.import_module(name)
        finally:
            _put_back(sys.modules, name, old_module)
            _put_back(vars(parent), attr, old_attr)


def run_python(code, env=None, check=True, timeout=120, launcher=()):
    """Run ``code`` in a fresh Debian python3 with the project's paths (after the
    ``launcher`` command words, if any). Returns the CompletedProcess (text mode)."""
    full_env = dict(os.environ)
    if env:
        for k, v in env.items():
            if v is None:
                full_env.pop(k, None)
            else:
                full_env[k] = v
    proc = run_ended([*launcher, "/usr/bin/python3", "-c", textwrap.dedent(code)], timeout, env=full_env,
                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if check and proc.returncode != 0:
        raise AssertionError("subprocess failed ({}):\n{}\n{}".format(
            proc.returncode, proc.stdout, proc.stderr))
    return proc


@pytest.fixture
def pyrun():
    return run_python


def run_gl(code, timeout=120):
    """Run ``code`` like ``run_python``, on an X display with OpenGL (Qt's xcb
    platform; VisPy's PyQt5 backend): this session's display, else a virtual one
    started by xvfb-run. Skips when neither can be had. The pytest process itself
    stays on the offscreen platform, which has no OpenGL."""
    launcher = ()
    if not os.environ.get("DISPLAY"):
        if not shutil.which("xvfb-run"):
            pytest.skip("OpenGL rendering needs an X display: none is set and xvfb-run is missing")
        launcher = ("xvfb-run", "-a")
    return run_python(code, env={"QT_QPA_PLATFORM": "xcb"}, timeout=timeout, launcher=launcher)


@pytest.fixture
def glrun():
    return run_gl


@pytest.fixture(scope="session")
def fresh_import():
    return imported_afresh


@pytest.fixture
def testdata():
    """Path of the shared third-party test files; skips when they are absent."""
    if not os.path.isdir(TESTDATA):
        pytest.skip("shared test data not present")
    return TESTDATA


def skip_unless_executable(folder):
    """Skips, saying why, where a file made in ``folder`` cannot be executed: a
    file system mounted noexec, as a user's TMPDIR may be."""
    if os.statvfs(folder).f_flag & os.ST_NOEXEC:
        pytest.skip("{} is on a file system mounted noexec: the test executes a file it makes there".format(folder))


def skip_unless_room(folder, size):
    """Skips, saying why, where the file system of ``folder`` has fewer than
    ``size`` bytes free (a TMPDIR on a small tmpfs)."""
    st = os.statvfs(folder)
    free = st.f_bavail * st.f_frsize
    if free < size:
        pytest.skip("the test needs {} MiB free in {}, which has {} MiB".format(
            -(-size >> 20), folder, free >> 20))


def file_size_allowed(size):
    """Whether this session's file size limit (ulimit -f) lets a process make a
    file of ``size`` bytes (a sparse one too)."""
    soft = resource.getrlimit(resource.RLIMIT_FSIZE)[0]
    return soft == resource.RLIM_INFINITY or soft >= size


def skip_unless_file_size(size):
    """Skips, saying why, where this session's file size limit is below ``size`` bytes."""
    if not file_size_allowed(size):
        pytest.skip("the test makes a file of {} MiB, past this session's file size limit of {} MiB (ulimit -f)"
                    .format(-(-size >> 20), resource.getrlimit(resource.RLIMIT_FSIZE)[0] >> 20))


def run_page(module, env=None, timeout=120):
    """Start ``bin/tavra-page module`` offscreen; its event loop ends by itself.
    Its standard error is given without the line that it waited for a build."""
    full_env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    # its sitecustomize runs after the launchers' own (STARTUP)
    full_env["PYTHONPATH"] = os.pathsep.join([STARTUP, os.path.join(ROOT, "tests", "support"),
                                              full_env["PYTHONPATH"]])
    if env:
        full_env.update(env)
    proc = run_ended([os.path.join(ROOT, "bin", "tavra-page"), module], timeout, env=full_env,
                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    proc.stderr = past_build_wait(proc.stderr)
    return proc


@pytest.fixture
def page_main():
    return run_page


class RecordingDB:
    """A project database that records every call; readers answer from ``answers``."""

    def __init__(self, **answers):
        self.calls = []
        self.answers = answers
        outer = self

        class Conn:
            def commit(self):
                outer.calls.append(("commit",))

            def close(self):
                outer.calls.append(("close",))
        self.connect = Conn()

    def __getattr__(self, name):
        def f(*args, **kwargs):
            self.calls.append((name, args, kwargs))
            return self.answers.get(name)
        return f


@pytest.fixture
def recording_db():
    """The class RecordingDB: ``recording_db(load_vtx=...)`` makes one."""
    return RecordingDB
