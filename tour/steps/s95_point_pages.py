"""Ask for new point objects on the creation pages and export a point object to ASCII through its page."""
import numpy as np

from plugins.gopoint.expt import textout
from plugins.gopoint.new import ofdupe, ofentry, ofnoise, ofskin, unionset
from plugins.gopoint.point import Point


def run(ctx):
    rng = np.random.default_rng(95)
    pts = Point("tour_page_points")
    pts.init_property(["X", "Y", "Z"], np.column_stack(
        [rng.uniform(0, 100, 20), rng.uniform(0, 100, 20), -rng.uniform(0, 50, 20)]))
    pts.add_property("amplitude", array=rng.normal(size=20))
    pts.set_current_property(prop_name="amplitude")

    page = ofentry.Dialog()
    page.newPoint.edit.setText("typed")
    page.textEdit.setPlainText("10, 20, -5\n30, 40, -6")
    ctx.say("coordinates page sends", ctx.confirm(page))

    page = ofnoise.Dialog()
    page.newPoint.edit.setText("noise")
    page.nbVertex.edit.setText("100")
    ctx.say("random-numbers page sends", ctx.confirm(page))

    page = ofdupe.Dialog()
    page.grab(page.grabob, pts)
    ctx.say("existing-point page lists", [page.propX.combobox.itemText(i)
                                          for i in range(page.propX.combobox.count())],
            "and sends", ctx.confirm(page))

    page = ofskin.Dialog()
    ctx.say("surface page sends before a grab", ctx.confirm(page))
    page = unionset.Dialog()
    page.inputPoints.edit.setText("a, b")
    page.newPoint.edit.setText("ab")
    ctx.say("merge page sends", ctx.confirm(page))

    page = textout.Dialog()
    fn = ctx.path("page_export.txt")
    page.output.lineedit.edit.setText(fn)
    page.grab(page.grabob, pts)
    page.props.edit.setText("X, Y, amplitude")
    page.formats.edit.setText("%.2f, %.2f, %.4f")
    page.textEdit.setPlainText("exported by its page")
    objects = {pts.name: pts}
    page.sig_start.connect(lambda out, name, props, formats, delim, headers:
                           objects[name].write_ascii(out, props, formats, delim, headers))
    payload = ctx.confirm(page)
    with open(fn) as f:
        head = [next(f).rstrip("\n") for _ in range(2)]
    ctx.say("export page sends", payload[2:5], "; the file begins", head)
