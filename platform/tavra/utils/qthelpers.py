"""Small Qt widget helpers of the host."""
from qtpy import QtWidgets


def create_toolbutton_help(parent, triggered=None):
    """A "?" tool button for a page's help; triggering it calls ``triggered``."""
    button = QtWidgets.QToolButton(parent)
    action = QtWidgets.QAction("?", button)
    action.setToolTip("Help")
    if triggered is not None:
        action.triggered.connect(triggered)
    button.setDefaultAction(action)
    return button
