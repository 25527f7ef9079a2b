"""Stand-alone start of every dialog page: bin/tavra-page imports the module and
calls its main(), which shows the page in a new Qt application and returns when
the event loop ends (tests/support/sitecustomize.py ends it shortly after); what
is no page is said in one line."""
import os

import pytest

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
    ("needs_what_is_missing", "import tavra_nosuch_dependency\n",
     "ModuleNotFoundError: No module named 'tavra_nosuch_dependency'"),
    ("fails_in_main", "def main():\n    raise AttributeError('the page broke')\n", "AttributeError: the page broke"),
], ids=["no-main", "no-module", "no-package", "a-missing-import", "main-raises"])
def test_what_is_no_page_is_said_in_one_line(page_main, tmp_path, module, source, said):
    if source is not None:
        (tmp_path / (module + ".py")).write_text(source)
    proc = page_main(module, env={"PYTHONPATH": str(tmp_path) + os.pathsep + os.environ["PYTHONPATH"]})
    assert (proc.returncode, proc.stdout) == (1, ""), proc.stderr
    if source is None:
        assert proc.stderr == said
    else:
        assert proc.stderr.startswith("Traceback") and proc.stderr.splitlines()[-1] == said, proc.stderr
