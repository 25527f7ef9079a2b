"""Stand-alone start of every dialog page: bin/tavra-page imports the module and
calls its main(), which shows the page in a new Qt application and returns when
the event loop ends (tests/support/sitecustomize.py ends it shortly after)."""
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
