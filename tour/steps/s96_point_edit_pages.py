"""Edit and inspect a point object through its pages: clip by a property range, crop by a line, choose the cross-plot pair, take line numbers, ask for a fault separation."""
import numpy as np

from plugins.gopoint.edit import fencekeep, gridindex, throwgap, valuetrim
from plugins.gopoint.point import Point
from plugins.gopoint.tool import scatterxy
from plugins.goline.line import Line
from tavra.gosurvey.survey import Survey
from tavra.utils.convert_grid import ln2xy


def run(ctx):
    survey = Survey("tour_edit_survey")
    survey.set_geometry({"P1_ILNO": 1, "P1_XLNO": 1, "P1_CRSX": 0.0, "P1_CRSY": 0.0,
                         "P2_ILNO": 1, "P2_XLNO": 101, "P2_CRSX": 1000.0, "P2_CRSY": 0.0,
                         "P3_ILNO": 101, "P3_XLNO": 1, "P3_CRSX": 0.0, "P3_CRSY": 1000.0})
    survey.initialize()
    rng = np.random.default_rng(96)
    lines = rng.integers(1, 101, size=(500, 2))
    xy = ln2xy(lines, survey.geometry, survey.step)
    pts = Point("tour_edit_page_points")
    pts.init_property(["X", "Y", "Z"], np.column_stack([xy, -rng.uniform(0, 50, 500)]))
    pts.add_property("amplitude", array=rng.normal(size=500))
    pts.set_axes()
    pts.set_vertexes()
    pts.set_survey(survey)
    ring = Line("tour_fence")
    corners = np.array([[100.0, 100.0, 0.0], [900.0, 150.0, 0.0], [500.0, 900.0, 0.0]])
    ring.init_property(["X", "Y", "Z"], corners)
    ring.set_vertexes(corners.copy())
    objects = {ob.name: ob for ob in (pts, ring)}

    page = valuetrim.Dialog()
    page.grab(page.grabob, pts)
    page.prop.combobox.setCurrentText("amplitude")
    page.vmin.edit.setText("-1")
    page.sig_start.connect(lambda name, prop, vmin, vmax:
                           objects[name].valuetrim(prop, vmin, vmax))
    ctx.say("clip page sends", ctx.confirm(page), "; kept", pts.n_vertexes, "vertices")

    page = fencekeep.Dialog()
    page.grab(page.grabPoint, pts)
    page.grab(page.grabLine, ring)
    page.sig_start.connect(lambda name, line_name: objects[name].fencekeep(
        [tuple(v[:2]) for v in objects[line_name].vertexes["xyz"]]))
    ctx.say("crop page sends", ctx.confirm(page), "; inside the triangle:", pts.n_vertexes)

    page = scatterxy.Dialog()
    page.grab(page.grabob, pts)
    page.propX.combobox.setCurrentText("amplitude")
    page.propY.combobox.setCurrentText("Z")
    page.sig_start.connect(lambda name, px, py: objects[name].set_xplot_prop(px, py))
    ctx.confirm(page)
    ctx.say("cross-plot pair now", pts.xplot_prop)

    page = gridindex.Dialog()
    page.grab(page.leObject, pts)
    found = []
    page.sig_start.connect(lambda name, pi, pj: found.append(objects[name].calc_line_numbers()))
    ctx.say("line-number page sends", ctx.confirm(page), "; first pairs", found[0][:3].tolist())

    page = throwgap.Dialog()
    page.grab(page.grabob, pts)
    page.faults.lineedit.edit.setText("fault_a, fault_b")
    page.newPoint.edit.setText("far_from_faults")
    ctx.say("fault page sends", ctx.confirm(page))
