# Loaded by stand-alone page tests: ends the Qt event loop shortly after it starts,
# so that a page's main() returns by itself.
from qtpy import QtCore, QtWidgets

_orig_exec = QtWidgets.QApplication.exec_


def _exec(*args):
    QtCore.QTimer.singleShot(300, QtWidgets.QApplication.quit)
    return _orig_exec()


QtWidgets.QApplication.exec_ = _exec
