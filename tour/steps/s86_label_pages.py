"""Style a label on its graphics page (a one-number anchor is refused), read its information page, and preview and confirm a label CSV on the import page."""
import copy

import numpy as np

from plugins.golabel import looktabs
from plugins.golabel.impt import rowsin
from plugins.golabel.label import Label
from tavra.utils.plotting import TEXT_STYLE


def run(ctx):
    lab = Label("tour_wells")
    lab.set_vertexes(np.array([[1200.0, 2300, -800], [2600, 3100, -1200], [3300, 4200, -950]]))
    lab.set_labels(["W-1", "W-2", "W-3"])
    lab.set_text_style(copy.deepcopy(TEXT_STYLE))
    lab.set_font()
    lab.make_vs2d()
    lab.make_vs3d()

    page = looktabs.GraphicsPage(lab)
    ctx.say("graphics page loaded: opacity", page.opacity.value(), "angle", repr(page.angle.text()),
            "anchor", repr(page.anchor.text()))
    page.opacity.setValue(128)
    page.opacity.sliderMoved.emit(128)
    ctx.say("opacity bar dragged to 128: 2D text alpha",
            round(float(lab.vs2d["viewer"].color.rgba[0, 3]), 3), "- 3D text alpha still",
            float(lab.vs3d["viewer"].color.rgba[0, 3]))
    page.angle.setText("30")
    page.anchor.setText("0.1, 0.9")
    page.apply_changes()
    shown = {k: v for k, v in lab.text_style.items() if k not in ("QFont", "QColor")}
    ctx.say("applied:", shown)
    ctx.say("3D visual now: anchors", lab.vs3d["viewer"].anchors, "rotation",
            round(float(lab.vs3d["viewer"].rotation), 1), "alpha",
            round(float(lab.vs3d["viewer"].color.rgba[0, 3]), 3))
    page.anchor.setText("0.5")
    try:
        page.apply_changes()
    except ValueError as exc:
        ctx.say("a one-number anchor, refused on purpose:", exc, "- style anchor kept", lab.text_style["anchor"])
    page.deleteLater()

    info = looktabs.DataInfoPage(lab)
    form = info.layout().itemAt(0).layout()
    ctx.say("information page:", [form.itemAt(i).widget().text() for i in range(form.count())])
    info.deleteLater()

    fn = ctx.path("wells.csv")
    with open(fn, "w") as f:
        f.write("1200, 2300, -800, W-1\n2600, 3100, -1200, W-2\n3300, 4200, -950, W-3\n")
    dlg = rowsin.Dialog()
    dlg.input.lineedit.edit.setText(fn)
    dlg.object_name.edit.setText("tour_wells")
    dlg.previewLines.edit.setText("2")
    dlg.load_lines()
    ctx.say("CSV preview:", repr(dlg.textBrowser.toPlainText()))
    ctx.say("import page", repr(dlg.windowTitle()), "emitted", ctx.confirm(dlg))
