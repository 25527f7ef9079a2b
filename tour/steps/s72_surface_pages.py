"""Fill the surface gridding, normals and TSurf import pages, and show a grid surface's index table."""
import os

from plugins.gogsurf import sheetidx
from plugins.gogsurf.new import ofscatter, oftrimesh
from plugins.gogsurf.tool import facetaxis
from plugins.gotsurf.impt import meshin
from tour.pages import Named, confirm

TS = os.path.join(os.path.dirname(__file__), "..", "..", "..", "shared", "testdata", "gocad",
                  "opengeode", "2triangles.ts")


def run(ctx):
    points = ctx.shared.get("points") or Named("tour_points", "Point")
    for mod, source in ((oftrimesh, Named("tour_tsurf", "Tsurface")), (ofscatter, points)):
        page = mod.Dialog()
        page.show()
        page.grab(page.grabob, source)
        page.findChildren(oftrimesh.QRadioButton)[2].setChecked(True)
        for name, text in zip(["le_il_frst", "le_il_last", "le_il_ncrt", "le_xl_frst", "le_xl_last",
                               "le_xl_ncrt"], ["1000", "1199", "10", "2000", "2150", "5"]):
            getattr(page, name).setText(text)
        name, gsurf, grid, method = confirm(page)
        ctx.say(mod.Dialog.NAME, "->", name, gsurf, method, grid)
        table = sheetidx.dict_sidx_table(grid)
        ctx.say("index table", [[table.item(r, c).text() for c in range(5)] for r in range(2)])
        table.deleteLater()

    page = facetaxis.Dialog()
    page.grabob.lineedit.edit.setText("top, base")
    ctx.say(page.NAME, "->", confirm(page))

    page = meshin.Dialog()
    page.show()
    page.object_name.edit.setText("tour_ts")
    if os.path.exists(TS):   # the shared sample files, where present
        page.input.lineedit.edit.setText(os.path.abspath(TS))
        page.previewLines.edit.setText("4")
        page.load_lines()
        ctx.say("TSurf starts", repr(page.textBrowser.toPlainText()))
    ctx.say(page.NAME, "->", confirm(page))
