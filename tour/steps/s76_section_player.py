"""Step a cube's inline through the section player and flip between two section displays."""
from plugins.gocube.flipview import Dialog as FlipView
from plugins.gocube.planetex import Planetex
from plugins.gocube.slicedeck import Slicedeck
from tavra.widgets.datatree import DataTree
from tour.steps.s75_section_display import rounded, tour_cube


def run(ctx):
    cube = tour_cube(ctx)
    tree = DataTree()
    tree.add_object(cube)
    image = Planetex(cube, "iline")
    cube.section_visuals = {"iline": [image]}

    player = Slicedeck(tree)
    player.grab_cube()
    ctx.say("player on", player.le_cube.text(), "inline fields",
            [player.le_il0.text(), player.le_il1.text(), player.le_ils.text(), player.le_iln.text()],
            "slider", player.sld_il.value(), "of", player.sld_il.maximum())
    before = image.transform.map([0.5, 0.5, 0])[:3]
    target = 0 if player.sld_il.value() else player.sld_il.maximum()
    player.sld_il.setValue(target)             # as a release of the handle does
    after = image.transform.map([0.5, 0.5, 0])[:3]
    ctx.say("slider to", target, ": cube shows inline", cube.section_number["iline"],
            "the tree shows", tree.cube_secno.get((cube.name, "iline")),
            "; the image moved from", rounded(before), "to", rounded(after))
    v = cube.dict_vidx
    assert cube.section_number["iline"] == v["IL_FRST"] + v["IL_NCRT"] * target

    flip = FlipView(tree)
    sent = []
    flip.sig_start.connect(lambda *values: sent.append(values))
    for row in (0, 1):
        flip.table.setCurrentCell(row, 0)
        flip.cube.lineedit.edit.setText(cube.name)
        flip.load_object()
    flip.table.cellWidget(1, 2).setCurrentIndex(2)    # row 1 shows the depth slice
    flip.table.item(1, 3).setText("500.0")
    del sent[:]
    flip.table.setCurrentCell(0, 0)
    for values in sent:
        ctx.say("toggle:", "on " if values[0] else "off", values[1:])
    assert [v[0] for v in sent] == [False, True]
