"""Table editor of the host (stand-in) over a NumPy array.

``data`` is the array itself (one row per table row). Typed edits are held by
the model until ``accept_changes()`` writes them into ``data``; ``model.reset()``
shows what was written into ``data`` directly.
"""
import numpy as np
from qtpy import QtCore, QtWidgets

# columns of the hand-pick table: line numbers of the pick, then the map position
PICK_COLUMNS = ["IL", "XL", "X", "Y", "Z"]


class ArrayModel(QtCore.QAbstractTableModel):
    def __init__(self, editor, headers):
        super().__init__()
        self.editor = editor
        self.headers = list(headers)
        self.pending = {}

    def rowCount(self, parent=QtCore.QModelIndex()):
        return 0 if parent.isValid() else self.editor.data.shape[0]

    def columnCount(self, parent=QtCore.QModelIndex()):
        return 0 if parent.isValid() else self.editor.data.shape[1]

    def data(self, index, role=QtCore.Qt.DisplayRole):
        if not index.isValid() or role not in (QtCore.Qt.DisplayRole, QtCore.Qt.EditRole):
            return None
        key = (index.row(), index.column())
        value = self.pending.get(key, self.editor.data[key])
        return str(value)

    def setData(self, index, value, role=QtCore.Qt.EditRole):
        if role != QtCore.Qt.EditRole or not index.isValid():
            return False
        try:
            number = float(value)
        except (TypeError, ValueError):
            return False  # the cell keeps its value
        self.pending[(index.row(), index.column())] = number
        self.dataChanged.emit(index, index)
        return True

    def flags(self, index):
        return super().flags(index) | QtCore.Qt.ItemIsEditable

    def headerData(self, section, orientation, role=QtCore.Qt.DisplayRole):
        if role != QtCore.Qt.DisplayRole:
            return None
        if orientation == QtCore.Qt.Horizontal and section < len(self.headers):
            return self.headers[section]
        return str(section + 1)

    def reset(self):
        self.beginResetModel()
        self.endResetModel()


class ArrayView(QtWidgets.QTableView):
    def resize_to_contents(self):
        self.resizeColumnsToContents()


class ArrayEditor(QtWidgets.QWidget):
    """``data``, ``view``, ``model`` and ``accept_changes`` as the hand-pick dialog uses them."""

    def __init__(self, data, headers=PICK_COLUMNS, parent=None):
        super().__init__(parent)
        self.data = data
        self.model = ArrayModel(self, headers)
        self.view = ArrayView()
        self.view.setModel(self.model)
        box = QtWidgets.QVBoxLayout(self)
        box.setContentsMargins(0, 0, 0, 0)
        box.addWidget(self.view)

    def accept_changes(self):
        """Write the typed edits into ``data``."""
        for (row, column), value in self.model.pending.items():
            self.data[row, column] = value
        self.model.pending.clear()
        self.model.reset()


def pick_table_editor(rows=100):
    """An editor over an empty hand-pick table."""
    return ArrayEditor(np.zeros((rows, len(PICK_COLUMNS)), dtype=np.float64))
