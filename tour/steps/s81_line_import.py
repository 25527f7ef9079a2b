"""Load lines from a GOCAD PLine file and a line CSV table, pick one by hand, and confirm the PLine import page."""
import numpy as np

from plugins.goline.impt import feedpath, polyin
from plugins.goline.new import pick
from tavra.widgets.array_editor import pick_table_editor

PLINE = """GOCAD PLine 1
HEADER {
name: tour_fault_trace
}
PROPERTIES Throw
ILINE
PVRTX 1 1000.0 2000.0 -500.0 12.5
PVRTX 2 1100.0 2050.0 -520.0 14.0
PVRTX 3 1200.0 2080.0 -545.0 15.5
SEG 1 2
SEG 2 3
ILINE
PVRTX 4 1500.0 2500.0 -600.0 3.0
PVRTX 5 1600.0 2600.0 -610.0 2.0
SEG 4 5
END
"""


def run(ctx):
    pl = ctx.path("fault_trace.pl")
    with open(pl, "w") as f:
        f.write(PLINE)
    line = feedpath.load_gocad_pline(pl)
    ctx.say("PLine", line.name, ":", line.n_vertexes, "vertices, properties", list(line.prop),
            ", segments", line.vertexes["segment"].tolist())

    csv = ctx.path("well_path.csv")
    with open(csv, "w") as f:
        f.write("X, Y, Z, MD\n500, 500, 0, 0\n505, 498, -250, 250\n520, 490, -500, 501\n")
    well = feedpath.load_line_csv(csv)
    ctx.say("CSV", well.name, ":", well.n_vertexes, "vertices, properties", list(well.prop))

    page = polyin.Dialog()
    page.input.lineedit.edit.setText(pl)
    page.object_name.edit.setText("trace")
    page.previewLines.edit.setText("3")
    page.load_lines()
    ctx.say("import page preview:", page.textBrowser.toPlainText().splitlines(), "- emitted",
            ctx.confirm(page))

    pick.HandPick.editor = pick_table_editor(rows=10)
    dlg = pick.HandPick()
    added = []
    dlg.sigAddLine.connect(lambda obj, flag: added.append(obj))
    dlg.le_line.setText("tour_picked")
    for x, y in [(0, 0), (100, 0), (100, 100), (0, 100)]:
        dlg.insert_point(np.array([0.0, 0.0, x + 1.0, y, -10.0]))
    picked = added[0]
    ctx.say("hand-picked", picked.name, ": emitted", len(added), "time,", picked.n_vertexes,
            "vertices (closed)", "colorRGB", picked.line_style["colorRGB"])
    dlg.close()
    pick.HandPick.editor = None
