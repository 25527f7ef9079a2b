"""The hand-pick dialog: rows, open/closed choice, picked points, the line it
makes and changes, and the table editor it works on."""
import logging

import numpy as np
import pytest
from qtpy import QtWidgets

from plugins.goline.new import pick
from plugins.goline.line import Line
from tavra.utils import plotting
from tavra.widgets.array_editor import pick_table_editor


class Visual:
    def __init__(self):
        self.calls = []

    def easy_update(self, **kw):
        self.calls.append(sorted(kw))


@pytest.fixture
def dialog(qtbot, monkeypatch):
    def make(rows=6):
        monkeypatch.setattr(pick.HandPick, "editor", pick_table_editor(rows))
        dlg = pick.HandPick()
        qtbot.addWidget(dlg)
        dlg.added = []
        dlg.sigAddLine.connect(lambda line, flag: dlg.added.append((line, flag)))
        return dlg
    return make


def point(x, y=0.0, z=-1.0):
    return np.array([7.0, 8.0, x, y, z])


def buttons(dlg):
    return {b.text(): b for b in dlg.findChildren(QtWidgets.QPushButton)}


def test_new_dialog(dialog):
    dlg = dialog()
    assert pick.HandPick.NAME == "New line by hand picking" == dlg.windowTitle()
    assert dlg.isClosed is True and dlg.rbClosed.isChecked() and not dlg.rbOpen.isChecked()
    assert dlg.currentRow == 0 and not hasattr(dlg, "line") and dlg.le_line.text() == ""
    layout = dlg.layout()
    assert layout.itemAt(2).widget() is dlg.editor
    assert list(buttons(dlg)) == ["Start picking", "Apply table", "Close", "Help"]
    assert isinstance(dlg, QtWidgets.QDialog)


def test_points_make_the_line_once_then_change_it(dialog, caplog):
    dlg = dialog()
    dlg.le_line.setText(" pick 1 ")
    with caplog.at_level(logging.INFO, logger="tavra"):
        dlg.insert_point(point(1.0))
    assert dlg.currentRow == 1 and dlg.added == [] and caplog.messages == ["Number of points = 1"]
    assert dlg.editor.data[0].tolist() == [7, 8, 1, 0, -1]
    dlg.insert_point(point(2.0, 1.0))
    assert len(dlg.added) == 1
    line, flag = dlg.added[0]
    assert flag is True and isinstance(line, Line) and dlg.line is line
    assert line.name == " pick 1 " and line.line_style["colorRGB"] == (0, 255, 0)
    assert line.line_style["closed"] == plotting.LINE_STYLE["closed"]
    assert line.line_style["color"] == plotting.LINE_STYLE["color"]
    assert line.vertexes["xyz"].tolist() == [[1, 0, -1], [2, 1, -1]]
    assert list(line.prop) == ["X", "Y", "Z"] and line.vertexes["segment"].tolist() == [[0, 1]]

    line.vs2d["viewer"], line.vs3d["viewer"] = Visual(), Visual()
    dlg.le_line.setText("renamed")
    dlg.insert_point(point(3.0, 5.0))                  # "Closed" is checked
    assert len(dlg.added) == 1 and dlg.line is line and line.name == " pick 1 "
    assert line.line_style["closed"] is True and line.n_vertexes == 4
    assert line.vertexes["xyz"][3].tolist() == [1, 0, -1]
    assert line.prop["Y"]["array1d"].tolist() == [0, 1, 5, 0]
    assert line.vertexes["segment"].tolist() == [[0, 1], [1, 2], [2, 3]]
    assert line.vs2d["viewer"].calls and line.vs3d["viewer"].calls

    dlg.rbOpen.setChecked(True)
    assert dlg.isClosed is False and line.n_vertexes == 4   # nothing until the next update
    dlg.apply()
    assert line.n_vertexes == 3 and line.line_style["closed"] is False and len(dlg.added) == 1


def test_the_emitted_line_owns_its_vertices(dialog):
    dlg = dialog()
    dlg.rbOpen.setChecked(True)
    for x in (1.0, 2.0):
        dlg.insert_point(point(x))
    line = dlg.added[0][0]
    dlg.editor.data[0, 2:5] = [50, 50, 50]             # the table changes afterwards
    assert line.vertexes["xyz"][0].tolist() == [1, 0, -1]
    assert line.prop["X"]["array1d"].tolist() == [1, 2]
    line.vertexes["xyz"][0, 0] = 9                      # and the vertices do not move the properties
    assert line.prop["X"]["array1d"][0] == 1


def test_full_table_drops_the_point(dialog, caplog):
    dlg = dialog(rows=2)
    dlg.insert_point(point(1.0))
    dlg.insert_point(point(2.0))
    caplog.clear()
    with caplog.at_level(logging.INFO, logger="tavra"):
        dlg.insert_point(point(3.0))
        dlg.insert_point(point(4.0))
    assert [(r.levelname, r.message) for r in caplog.records] == [
        ("ERROR", "Too many points. Ask the developer.")] * 2
    assert dlg.currentRow == 2 and dlg.editor.data[:, 2].tolist() == [1, 2]
    assert len(dlg.added) == 1 and dlg.line.n_vertexes == 2


def test_typed_table_applied_before_any_line(dialog):
    dlg = dialog()
    model = dlg.editor.model
    for row, (x, y) in enumerate([(1, 0), (2, 2), (3, 0)]):
        model.setData(model.index(row, 2), str(x))
        model.setData(model.index(row, 3), str(y))
    assert dlg.editor.data[:, 2].tolist() == [0] * 6    # typed, not accepted yet
    dlg.rbOpen.setChecked(True)
    buttons(dlg)["Apply table"].click()
    assert len(dlg.added) == 1 and dlg.added[0][1] is True
    line = dlg.added[0][0]
    assert line.n_vertexes == 3 and line.vertexes["xyz"][:, 1].tolist() == [0, 2, 0]
    assert line.line_style["closed"] is False and dlg.line is line
    dlg.insert_point(point(4.0))                        # fills row 0 again: currentRow was never raised
    assert len(dlg.added) == 1


@pytest.mark.parametrize("xs, count", [
    ([0, 0, 0], 0), ([1, 0, 0], 1), ([1, 0, 2], 3), ([0, 0, np.nan], 3), ([1, 2, 0], 2),
])
def test_point_count_is_the_last_row_with_an_x(dialog, xs, count):
    dlg = dialog(rows=3)
    dlg.editor.data[:, 2] = xs
    assert dlg.get_npoints() == count


def test_a_zero_x_row_between_points_is_a_vertex(dialog):
    dlg = dialog()
    dlg.rbOpen.setChecked(True)
    dlg.insert_point(point(1.0))
    dlg.insert_point(point(0.0, 4.0))                  # not counted yet
    assert dlg.added == []
    dlg.insert_point(point(3.0))
    line = dlg.line
    assert line.vertexes["xyz"].tolist() == [[1, 0, -1], [0, 4, -1], [3, 0, -1]]


def test_apply_with_two_points_makes_another_line(dialog, caplog):
    dlg = dialog()
    dlg.insert_point(point(1.0))
    dlg.insert_point(point(2.0))
    first = dlg.line
    dlg.apply()
    assert len(dlg.added) == 2 and dlg.line is not first
    dlg.insert_point(point(3.0))
    assert first.n_vertexes == 2 and dlg.line.n_vertexes == 4
    dlg2 = dialog()
    with caplog.at_level(logging.INFO, logger="tavra"):
        dlg2.apply()
    assert dlg2.added == [] and caplog.messages[-1] == "Number of points = 0"


def test_start_close_and_signals(dialog, qtbot):
    dlg = dialog()
    dlg.show()
    got = []
    dlg.sig_start.connect(lambda: got.append("start"))
    dlg.sigClose.connect(lambda: got.append("close"))
    b = buttons(dlg)
    b["Start picking"].click()
    b["Start picking"].click()
    assert got == ["start", "start"] and dlg.currentRow == 0
    dlg.reject()                                        # Escape: no sigClose
    assert got == ["start", "start"]
    dlg.show()
    assert dlg.close() is None
    assert got[-1] == "close" and not dlg.isVisible()


def test_radio_set_method_refuses_an_unknown_text(dialog):
    dlg = dialog()
    dlg.rbOpen.setText("Half")
    dlg.rbOpen.blockSignals(True)
    dlg.rbOpen.setChecked(True)
    dlg.rbOpen.blockSignals(False)
    with pytest.raises(ValueError, match="^unknown value Half$"):
        dlg.set_method(dlg.rbOpen)
    dlg.rbClosed.setChecked(True)
    dlg.set_method(dlg.rbOpen)                          # not checked: no change
    assert dlg.isClosed is True


def test_help_box(dialog, monkeypatch):
    shown = []
    monkeypatch.setattr(pick.QMessageBox, "information", lambda *a: shown.append(a))
    dlg = dialog()
    buttons(dlg)["Help"].click()
    assert shown == [(dlg, "How to use", "Input name of the new line, click <i>Start picking</i> "
                            "<br>The line is not created until 2+ points are picked.")]


def test_editor_accepts_typed_edits_only_when_asked():
    editor = pick_table_editor(3)
    model = editor.model
    assert model.setData(model.index(1, 2), "4.5") and not model.setData(model.index(1, 3), "x")
    assert model.data(model.index(1, 2)) == "4.5" and editor.data[1, 2] == 0
    editor.accept_changes()
    assert editor.data[1].tolist() == [0, 0, 4.5, 0, 0] and model.pending == {}


def test_picked_points_redraw_the_host_made_visuals(dialog):
    dlg = dialog()
    dlg.sigAddLine.connect(lambda line, flag: (line.make_vs2d(), line.make_vs3d()))
    for x in (1.0, 2.0, 3.0):
        dlg.insert_point(point(x, x * x))
    line = dlg.line
    v2, v3 = line.vs2d["viewer"], line.vs3d["viewer"]
    assert np.asarray(v2._line.pos).tolist() == line.vertexes["xyz"][:, :2].tolist()
    assert np.asarray(v3._line.pos).tolist() == line.vertexes["xyz"].tolist()
    assert len(v3._markers._data) == 4 and v3._line.connect.tolist() == [[0, 1], [1, 2], [2, 3]]
