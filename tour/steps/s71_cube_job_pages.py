"""Fill the cube menu's import, export, surface and section pages and confirm each once; a thread count of 2.5 is refused."""
import os

import numpy as np

from plugins.gocube import slabform
from plugins.gocube.cube import Cube
from plugins.gocube.expt import parms, voxet
from plugins.gocube.impt import framesin
from plugins.gocube.tool import horizonattr, horizonveil
from tour.pages import Named, confirm


def run(ctx):
    cube = ctx.shared.get("cube")
    if cube is None:
        cube = Cube("tour_cube")
        cube.add_property("VINT", array=np.zeros((2, 2, 2), np.float32))
        cube.current_property = "VINT"

    page = framesin.Dialog()
    page.show()
    folder = ctx.path("tour_cube.js")
    page.input.lineedit.edit.setText(folder)
    page.object_name.edit.setText("tour_js")
    if os.path.isdir(folder):   # written by the JavaSeis step
        page.previewLines.edit.setText("3")
        page.load_lines()
        ctx.say("FileProperties.xml starts", repr(page.textBrowser.toPlainText()))
    ctx.say(type(page).NAME, "->", confirm(page))

    page = parms.Dialog()
    page.grab(page.grabob, cube)
    box = page.property.combobox
    ctx.say("properties offered", [box.itemText(i) for i in range(box.count())])
    page.file.lineedit.edit.setText(ctx.path("tour_export.parm"))
    ctx.say(type(page).NAME, "->", confirm(page))

    page = voxet.Dialog()
    page.grab(page.grabob, cube)
    ctx.say(type(page).NAME, "->", confirm(page))

    page = horizonattr.Dialog()
    page.grab(page.grabob, cube)
    page.gsurfs.edit.setText("top, base")
    page.gsurfProps.edit.setText("amp")
    ctx.say(type(page).NAME, "->", confirm(page))

    page = horizonveil.Dialog()
    page.grab(page.grabCube, cube)
    page.grab(page.grabGsurf, Named("top", "Gsurface"))
    page.cubeProp.edit.setText("above_top")
    page.nthread.edit.setText("2.5")
    try:
        page.apply()
    except ValueError as exc:
        ctx.say("a thread count of 2.5, refused on purpose:", exc)
    page.nthread.edit.setText("2")
    ctx.say(type(page).NAME, "->", confirm(page))

    page = slabform.Dialog()
    page.grab(page.grabCube, cube)
    page.grab(page.grabLine, Named("tour_line", "Line"))
    page.section.edit.setText("tour")
    ctx.say(type(page).NAME, "->", confirm(page))
