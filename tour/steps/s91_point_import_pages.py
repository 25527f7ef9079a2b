"""Open the three point import pages, preview a file in each and confirm."""
from plugins.gopoint.impt import arrayin, dotsetin, trclist


def run(ctx):
    path = ctx.path("points_import.txt")
    with open(path, "w") as f:
        f.write("# X,Y,Z\n" + "".join("{},{},{}\n".format(i, 2 * i, -i) for i in range(100)))
    for mod, edits in ((trclist, {"object_name": "tour_dump", "skip_lines": "2"}),
                       (arrayin, {"fileDelimiter": "Comma", "object_name": "tour_array"}),
                       (dotsetin, {"object_name": "tour_vset"})):
        page = mod.Dialog()
        page.show()
        page.input.lineedit.edit.setText(path)
        for attr, text in edits.items():
            getattr(page, attr).edit.setText(text)
        count = page.preview_lines if mod is trclist else page.previewLines
        count.edit.setText("3")
        page.load_lines()
        title, shown = repr(page.windowTitle()), page.textBrowser.toPlainText().splitlines()
        ctx.say(title, "previews", shown, "emitted", ctx.confirm(page)[1:])
