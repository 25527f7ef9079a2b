"""Icons of the host by name.

``icon(name)`` may be called while a module loads, before any Qt application
exists: the icon's picture is drawn only when Qt first asks for a pixmap.
"""
import zlib

from qtpy import QtCore, QtGui

_ICONS = {}


class _NamedIconEngine(QtGui.QIconEngine):
    """A rounded tile in a colour of its own with the name's first letter."""

    def __init__(self, name):
        super().__init__()
        self.name = name

    def paint(self, painter, rect, mode, state):
        hue = zlib.crc32(self.name.encode("utf-8")) % 360
        painter.save()
        painter.setRenderHint(QtGui.QPainter.Antialiasing)
        painter.setPen(QtCore.Qt.NoPen)
        painter.setBrush(QtGui.QColor.fromHsv(hue, 140, 200))
        painter.drawRoundedRect(QtCore.QRectF(rect).adjusted(1, 1, -1, -1), 3, 3)
        painter.setPen(QtGui.QColor("white"))
        painter.drawText(rect, QtCore.Qt.AlignCenter, self.name[:1].upper())
        painter.restore()

    def pixmap(self, size, mode, state):
        pix = QtGui.QPixmap(size)
        pix.fill(QtCore.Qt.transparent)
        painter = QtGui.QPainter(pix)
        self.paint(painter, QtCore.QRect(QtCore.QPoint(0, 0), size), mode, state)
        painter.end()
        return pix

    def clone(self):
        return _NamedIconEngine(self.name)


def icon(name):
    """The icon of ``name``; the same QIcon for every call with one name."""
    found = _ICONS.get(name)
    if found is None:
        found = _ICONS[name] = QtGui.QIcon(_NamedIconEngine(name))
    return found
