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
