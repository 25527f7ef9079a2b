"""The host's page base of a one-property cube export: cube, property, output."""
from qtpy.QtCore import Signal

from tavra.widgets.tavradialog import EasyDialog


class CubeExportPage(EasyDialog):
    """Emits the cube name, the chosen property and the output name; a page
    gives its output row in ``file_row``."""

    sig_start = Signal(str, str, str)

    def __init__(self, parent=None):
        super().__init__(parent)
        self.grabob = self.create_grabob("Output cube", geom=["Cube"])
        self.property = self.create_combobox("Property")
        self.file = self.file_row()
        for row in (self.grabob, self.property, self.file, self.create_action()):
            self.layout.addWidget(row)

    def file_row(self):
        raise NotImplementedError

    def load_object(self):
        box = self.property.combobox
        box.clear()
        box.addItems([str(name) for name in self.object.prop])

    def apply(self):
        self.sig_start.emit(self.grabob.lineedit.edit.text(), self.property.combobox.currentText(),
                            self.file.lineedit.edit.text())
