"""Stand-alone start of every dialog page: bin/tavra-page imports the module and
calls its main(), which shows the page in a new Qt application and returns when
the event loop ends (tests/support/sitecustomize.py ends it shortly after); what
is no page is said in one line; the user's Ctrl-C ends a page that idles."""
import os
import select
import signal
import subprocess

import pytest

from conftest import ROOT
from proctools import child_env, ending_its_group

# Two pages are started by the name without the "plugins." prefix, which imports too.
PAGES = [
    "plugins.gopoint.expt.textout", "plugins.gopoint.impt.trclist", "plugins.gopoint.impt.arrayin",
    "plugins.gopoint.impt.dotsetin", "plugins.gopoint.new.ofentry", "plugins.gopoint.new.ofnoise",
    "plugins.gopoint.new.ofdupe", "plugins.gopoint.new.ofskin", "plugins.gopoint.new.unionset",
    "plugins.gopoint.edit.throwgap", "plugins.gopoint.edit.valuetrim", "plugins.gopoint.edit.fencekeep",
    "plugins.gopoint.edit.gridindex", "plugins.gopoint.tool.scatterxy",
    "plugins.gosurvey.new.ofpair", "plugins.gosurvey.impt.cornerin", "plugins.gosurvey.impt.edgein",
    "plugins.gosurvey.tool.gridinfo",
    "plugins.gocube.new.ofgrid", "gocube.new.boxcarve", "plugins.gocube.impt.framesin",
    "plugins.gocube.expt.parms", "plugins.gocube.expt.voxet", "plugins.gocube.tool.horizonattr",
    "plugins.gocube.tool.horizonveil", "plugins.gocube.slabform", "plugins.gocube.slicedeck",
    "plugins.gocube.flipview",
    "plugins.goline.impt.polyin", "plugins.goline.new.pick", "plugins.golabel.impt.rowsin",
    "plugins.gogsurf.new.oftrimesh", "gogsurf.tool.facetaxis", "plugins.gotsurf.impt.meshin",
    "_kitpage",  # the kit's own test page
]


@pytest.mark.parametrize("module", PAGES)
def test_stand_alone_start_returns_when_loop_ends(page_main, module):
    proc = page_main(module)
    assert proc.returncode == 0, proc.stderr


# A name that is no module, or a module that is no page, is said in one line; what
# fails as a module loads, or in a page's main(), keeps its traceback.
@pytest.mark.parametrize("module,source,said", [
    ("plugins.gocube.function", None, "tavra-page: plugins.gocube.function has no page: it defines no main()\n"),
    ("plugins.gocube.nosuch", None, "tavra-page: no module named plugins.gocube.nosuch\n"),
    ("nosuchpackage.page", None, "tavra-page: no module named nosuchpackage.page\n"),
    ("", None, "tavra-page: '' names no module: give its full dotted name\n"),
    (".gocube.function", None, "tavra-page: '.gocube.function' names no module: give its full dotted name\n"),
    ("needs_what_is_missing", "import tavra_nosuch_dependency\n",
     "ModuleNotFoundError: No module named 'tavra_nosuch_dependency'"),
    ("fails_in_main", "def main():\n    raise AttributeError('the page broke')\n", "AttributeError: the page broke"),
], ids=["no-main", "no-module", "no-package", "empty-name", "relative-name", "a-missing-import", "main-raises"])
def test_what_is_no_page_is_said_in_one_line(page_main, tmp_path, module, source, said):
    if source is not None:
        (tmp_path / (module + ".py")).write_text(source)
    proc = page_main(module, env={"PYTHONPATH": str(tmp_path) + os.pathsep + os.environ["PYTHONPATH"]})
    assert (proc.returncode, proc.stdout) == (1, ""), proc.stderr
    if source is None:
        assert proc.stderr == said
    else:
        assert proc.stderr.startswith("Traceback") and proc.stderr.splitlines()[-1] == said, proc.stderr


# Says "up" from inside the page's event loop: by then main() has set up all it
# sets up, and the loop idles after the line, with no Python code left to run.
LOOP_UP = """
from qtpy import QtCore, QtWidgets

_exec = QtWidgets.QApplication.exec_


def _exec_saying_up(*args):
    QtCore.QTimer.singleShot(0, lambda: print("up", flush=True))
    return _exec()


QtWidgets.QApplication.exec_ = _exec_saying_up
"""


def first_line(proc, guard=120):
    """The first line that ``proc`` writes on its standard output (a binary pipe),
    or what it wrote before it ended; fails after ``guard`` seconds of silence."""
    said = b""
    while not said.endswith(b"\n"):
        assert select.select([proc.stdout], [], [], guard)[0], "nothing said in {} s: {!r}".format(guard, said)
        more = os.read(proc.stdout.fileno(), 4096)
        if not more:
            break
        said += more
    return said


# The kit's page main(), and the pages that start on their own: the survey viewer
# opens a modal box inside the loop (no survey), the hand-pick dialog a table.
@pytest.mark.parametrize("module", ["plugins.gosurvey.new.ofpair", "plugins.gosurvey.tool.gridinfo",
                                    "plugins.goline.new.pick"])
@pytest.mark.parametrize("to", ["process", "group"])
def test_ctrl_c_ends_a_page_with_status_130(tmp_path, module, to):
    (tmp_path / "sitecustomize.py").write_text(LOOP_UP)
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen",
               PYTHONPATH=str(tmp_path) + os.pathsep + os.environ["PYTHONPATH"])
    # SIGINT as a terminal's user has it: a suite started in the background inherits it ignored
    proc = subprocess.Popen([os.path.join(ROOT, "bin", "tavra-page"), module], start_new_session=True,
                            env=child_env(env), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    with ending_its_group(proc):
        assert first_line(proc) == b"up\n"
        (os.kill if to == "process" else os.killpg)(proc.pid, signal.SIGINT)
        try:
            out, err = proc.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            pytest.fail("still running 60 s after SIGINT")
    assert (proc.returncode, out) == (130, b""), err.decode()
    assert b"Traceback" not in err, err.decode()
