"""Helpers of the dialog page tests."""


class Page:
    """A page made without a parent, with its sig_start emissions in ``got``."""

    def __init__(self, mod, qtbot):
        self.dlg = mod.Dialog()
        qtbot.addWidget(self.dlg)
        self.got = []
        self.dlg.sig_start.connect(lambda *a: self.got.append(a))

    def items(self):
        """The items of the page's layout, top to bottom."""
        layout = self.dlg.layout
        return [layout.itemAt(i) for i in range(layout.count())]

    def preview(self, path, count=None):
        """Press "Load" on ``path`` (and the count, when given); the text shown."""
        self.dlg.input.lineedit.edit.setText(str(path))
        if count is not None:
            self.dlg.previewLines.edit.setText(count)
        self.dlg.load_lines()
        return self.dlg.textBrowser.toPlainText()


def listed(row):
    """The entries of a combo-box row and the one it shows."""
    box = row.combobox
    return [box.itemText(i) for i in range(box.count())], box.currentText()


class Host:
    """The host's side of a page: finds the object named first in the payload and
    runs ``run(object, *rest)``; the results are kept, and so is an error, which
    the host shows instead of letting it leave the Qt slot."""

    def __init__(self, objects, run):
        self.objects = {ob.name: ob for ob in objects}
        self.run = run
        self.results, self.errors = [], []

    def __call__(self, name, *args):
        try:
            self.results.append(self.run(self.objects[name], *args))
        except Exception as exc:
            self.errors.append(exc)
