"""Type a new cube's grid on its page, cut a sub-cube's grid from a grabbed cube, and have a grid without lines refused."""
from plugins.gocube.cube import Cube
from plugins.gocube.new import boxcarve, ofgrid


FIELDS = ["le_il_frst", "le_il_last", "le_il_ncrt", "le_xl_frst", "le_xl_last", "le_xl_ncrt",
          "le_dp_frst", "le_dp_last", "le_dp_ncrt"]


def run(ctx):
    page = ofgrid.Dialog()
    page.show()
    page.cube.edit.setText("tour_new")
    page.property.edit.setText("ones")
    for name, text in zip(FIELDS, ["1000", "1199", "10", "2000", "2150", "5", "0", "1000", "10"]):
        getattr(page.frame, name).setText(text)
    grid, *rest = ctx.confirm(page)
    ctx.say("new cube", rest, "inlines", grid["IL_FRST"], "to", grid["IL_LAST"], "amount",
            grid["IL_AMNT"])

    source = ctx.shared.get("cube")
    if source is None:
        source = Cube("tour_cube")
        source.dict_vidx = {"IL_FRST": 1000, "IL_LAST": 1200, "IL_NCRT": 10, "IL_AMNT": 21,
                            "XL_FRST": 2000, "XL_LAST": 2150, "XL_NCRT": 5, "XL_AMNT": 31,
                            "DP_FRST": 0.0, "DP_LAST": 0.3, "DP_NCRT": 0.1, "DP_AMNT": 4}
    page = boxcarve.Dialog()
    page.show()
    page.grab(page.grabob, source, source.name)
    page.newCube.edit.setText("tour_sub")
    page.frame.le_il_frst.setText("1050")
    page.frame.le_xl_ncrt.setText("10")
    name, new, grid = ctx.confirm(page)
    ctx.say("sub-cube of", name, "as", new, grid)
    if grid["DP_AMNT"] != source.dict_vidx["DP_AMNT"]:
        raise AssertionError("the sub-cube lost samples: {}".format(grid))
    try:
        page = ofgrid.Dialog()
        for name, text in zip(FIELDS, ["100", "50", "10", "1", "1", "1", "1", "1", "1"]):
            getattr(page.frame, name).setText(text)
        page.apply()
    except ValueError as exc:
        ctx.say("a grid typed without lines, refused on purpose:", exc)
    else:
        raise AssertionError("a grid without lines was emitted")
    finally:
        page.deleteLater()
