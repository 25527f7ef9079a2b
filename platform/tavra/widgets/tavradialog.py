"""Dialog page base of the host.

A page derives from ``EasyDialog``, builds its rows with the factories below,
adds them to ``layout`` and ends with ``create_action()``. The action widget
calls the page's ``apply``; an exception raised there is shown in a message box
instead of ending the program. ``grab`` fills a grab row programmatically (the
grab button asks the data tree for its current object).
"""
import traceback

from qtpy import QtCore, QtWidgets


class LineEditRow(QtWidgets.QWidget):
    """A caption and a one-line text field (``edit``)."""

    def __init__(self, text, default=None, wrap=True, parent=None):
        super().__init__(parent)
        box = QtWidgets.QHBoxLayout(self)
        box.setContentsMargins(0, 0, 0, 0)
        self.label = QtWidgets.QLabel(text)
        self.label.setWordWrap(bool(wrap))
        self.edit = QtWidgets.QLineEdit()
        if default is not None:
            self.edit.setText(str(default))
        box.addWidget(self.label)
        box.addWidget(self.edit, 1)

    def text(self):
        return self.edit.text()


class GrabRow(QtWidgets.QWidget):
    """A grab button and the name field (``lineedit.edit``)."""

    def __init__(self, page, text, geom=None, default=None, parent=None):
        super().__init__(parent)
        self.page = page
        self.geom = list(geom) if geom else []
        box = QtWidgets.QHBoxLayout(self)
        box.setContentsMargins(0, 0, 0, 0)
        self.button = QtWidgets.QPushButton("Grab")
        self.lineedit = LineEditRow(text, default=default)
        box.addWidget(self.lineedit, 1)
        box.addWidget(self.button)
        self.button.clicked.connect(self._grab_from_tree)

    def _grab_from_tree(self):
        tree = getattr(self.page, "tree", None) or self.page.parent()
        getter = getattr(tree, "grab_object", None)
        if getter is None:
            return
        found = getter(self.geom)
        if not found:
            return
        # the tree gives the selected data object; a (name, object) pair is taken too
        name, dob = found if isinstance(found, tuple) else (found.name, found)
        self.page.grab(self, dob, name)


class BrowseRow(QtWidgets.QWidget):
    """A path field (``lineedit.edit``) with a button that opens a chooser."""

    def __init__(self, text, filters=None, new=False, directory=False, parent=None):
        super().__init__(parent)
        self.filters = filters
        self.new = new
        self.directory = directory
        box = QtWidgets.QHBoxLayout(self)
        box.setContentsMargins(0, 0, 0, 0)
        self.lineedit = LineEditRow(text)
        self.button = QtWidgets.QPushButton("Browse")
        box.addWidget(self.lineedit, 1)
        box.addWidget(self.button)
        self.button.clicked.connect(self.browse)

    def browse(self):
        caption = self.lineedit.label.text()
        if self.directory:
            path = QtWidgets.QFileDialog.getExistingDirectory(self, caption)
        elif self.new:
            path, _ = QtWidgets.QFileDialog.getSaveFileName(self, caption, "", self.filters or "")
        else:
            path, _ = QtWidgets.QFileDialog.getOpenFileName(self, caption, "", self.filters or "")
        if path:
            self.lineedit.edit.setText(path)


class ComboRow(QtWidgets.QWidget):
    """A caption and a ``combobox``."""

    def __init__(self, text, parent=None):
        super().__init__(parent)
        box = QtWidgets.QHBoxLayout(self)
        box.setContentsMargins(0, 0, 0, 0)
        self.label = QtWidgets.QLabel(text)
        self.combobox = QtWidgets.QComboBox()
        box.addWidget(self.label)
        box.addWidget(self.combobox, 1)


class CubeFrame(QtWidgets.QGroupBox):
    """Nine fields: first, last and increment of inlines, crosslines and depths."""

    NAMES = ["il_frst", "il_last", "il_ncrt", "xl_frst", "xl_last", "xl_ncrt",
             "dp_frst", "dp_last", "dp_ncrt"]

    def __init__(self, parent=None):
        super().__init__("Grid", parent)
        grid = QtWidgets.QGridLayout(self)
        for col, head in enumerate(["First", "Last", "Increment"]):
            grid.addWidget(QtWidgets.QLabel(head), 0, col + 1)
        for row, axis in enumerate(["Inline", "Crossline", "Depth"]):
            grid.addWidget(QtWidgets.QLabel(axis), row + 1, 0)
            for col in range(3):
                edit = QtWidgets.QLineEdit()
                setattr(self, "le_" + self.NAMES[row * 3 + col], edit)
                grid.addWidget(edit, row + 1, col + 1)


class ActionWidget(QtWidgets.QWidget):
    """Apply and Close buttons. Apply calls the page's ``apply``; an exception
    raised there is shown (and kept in ``last_error``), never propagated into Qt."""

    def __init__(self, page, parent=None):
        super().__init__(parent)
        self.page = page
        self.last_error = None
        box = QtWidgets.QHBoxLayout(self)
        box.setContentsMargins(0, 0, 0, 0)
        self.apply_button = QtWidgets.QPushButton("Apply")
        self.close_button = QtWidgets.QPushButton("Close")
        box.addStretch(1)
        if getattr(page, "HELP_BODY", None):
            self.help_button = QtWidgets.QPushButton("Help")
            self.help_button.clicked.connect(self.show_help)
            box.addWidget(self.help_button)
        box.addWidget(self.apply_button)
        box.addWidget(self.close_button)
        self.apply_button.clicked.connect(self.run_apply)
        self.close_button.clicked.connect(page.close)

    def run_apply(self):
        self.last_error = None
        try:
            self.page.apply()
        except Exception as exc:  # shown to the user, the program goes on
            self.last_error = exc
            traceback.print_exc()
            box = QtWidgets.QMessageBox(QtWidgets.QMessageBox.Critical, "Error",
                                        "{}: {}".format(type(exc).__name__, exc),
                                        parent=self.page)
            box.setAttribute(QtCore.Qt.WA_DeleteOnClose)
            box.show()
            return False
        return True

    def show_help(self):
        box = QtWidgets.QMessageBox(QtWidgets.QMessageBox.Information, "Help",
                                    self.page.HELP_BODY, parent=self.page)
        box.setAttribute(QtCore.Qt.WA_DeleteOnClose)
        box.show()


class EasyDialog(QtWidgets.QDialog):
    """Base of every dialog page."""

    NAME = ""
    HELP_BODY = None

    def __init__(self, parent=None, set_tree=False, set_db=False):
        super().__init__(parent)
        self.object = None
        self.tree = parent if set_tree else None
        if set_db:
            self.database = getattr(parent, "object_data", None)
            if self.database is None:
                self.database = {}
        self.layout = QtWidgets.QVBoxLayout(self)
        self.setLayout(self.layout)
        self.setWindowTitle(str(type(self).NAME or ""))
        self.action = None

    # ------------------------------------------------------------ factories
    def create_lineedit(self, text, default=None, wrap=True):
        return LineEditRow(text, default=default, wrap=wrap)

    def create_grabob(self, text, geom=None, default=None):
        return GrabRow(self, text, geom=geom, default=default)

    def create_browsefile(self, text, filters=None, new=False):
        return BrowseRow(text, filters=filters, new=new)

    def create_browsedir(self, text):
        return BrowseRow(text, directory=True)

    def create_combobox(self, text):
        return ComboRow(text)

    def create_cubeframe(self):
        return CubeFrame()

    def create_action(self):
        self.action = ActionWidget(self)
        return self.action

    # ------------------------------------------------------------ grab
    def grab(self, row, dob, name=None):
        """Put ``dob`` into the grab row as the user's grab does."""
        if name is None:
            name = dob.name if hasattr(dob, "name") else str(dob)
        row.lineedit.edit.setText(str(name))
        self.object = dob
        loader = getattr(self, "load_object", None)
        if callable(loader):
            loader()
