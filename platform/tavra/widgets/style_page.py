"""Style page base of the host's style editor.

The editor makes one page per tab for the data object it edits: the base keeps
the object as ``dob``, lets the page build its widgets (``setup_page``) and fill
them from the object (``load_style``); the editor's apply calls
``apply_changes``. A page shows under its class attributes ``NAME`` and ``ICON``.
"""
from qtpy import QtWidgets


class StylePage(QtWidgets.QWidget):
    NAME = ""
    ICON = None

    def __init__(self, dob, parent=None):
        super().__init__(parent)
        self.dob = dob
        self.setup_page()
        self.load_style()

    def setup_page(self):
        pass

    def load_style(self):
        pass

    def apply_changes(self):
        pass
