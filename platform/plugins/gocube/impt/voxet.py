"""The host's Voxet import page: file, property names, object name."""
from qtpy.QtCore import Signal

from tavra.widgets.tavradialog import EasyDialog


class Dialog(EasyDialog):
    NAME = "Load Voxet file"
    sig_start = Signal(str, str, str)

    def __init__(self, parent=None):
        super().__init__(parent)
        self.input = self.create_browsefile("Voxet file", filters="Voxet files (*.vo)")
        self.props = self.create_lineedit("Properties", default="properties seperated by comma")
        self.object_name = self.create_lineedit("Object name")
        for row in (self.input, self.props, self.object_name, self.create_action()):
            self.layout.addWidget(row)

    def apply(self):
        self.sig_start.emit(self.input.lineedit.edit.text(), self.props.edit.text(),
                            self.object_name.edit.text())
