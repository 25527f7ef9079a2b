"""The image-toggle page: rows loaded from cubes, and the on/off pair sent at each change of row."""
import pytest

import plugins.gocube.flipview as fv
from section_cube import grid_cube
from tavra.widgets.datatree import DataTree


def cube_named(name, section=100, clip=(1.5, 9.0), opacity=200):
    cube = grid_cube(name=name)
    cube.add_property("second", array=cube.prop["amp"]["array3d"] * 2)
    cube.init_colormap()
    cube.prop["amp"]["colorClip"] = clip
    cube.prop["amp"]["colorGradient"]["ticks"][0] = (0.0, (0, 0, 0, opacity))
    cube.section_number["iline"] = section
    return cube


@pytest.fixture
def page(qtbot):
    tree = DataTree()
    qtbot.addWidget(tree)
    for cube in (cube_named("A"), cube_named("B", section=12, clip=(-2.0, 3.25), opacity=64)):
        tree.add_object(cube)
    dlg = fv.Dialog(tree)
    qtbot.addWidget(dlg)
    dlg.sent = []
    dlg.sig_start.connect(lambda *values: dlg.sent.append(values))
    return dlg


def load_row(dlg, row, name):
    dlg.table.setCurrentCell(row, 0)
    dlg.cube.lineedit.edit.setText(name)
    dlg.load_object()


def take(dlg):
    sent, dlg.sent[:] = list(dlg.sent), []
    return sent


A = ("A", "amp", "iline", 100.0, 1.5, 9.0, 200.0)
B = ("B", "amp", "iline", 12.0, -2.0, 3.25, 64.0)


def test_page_is_built_as_a_two_row_table(page):
    t = page.table
    assert (t.rowCount(), t.columnCount()) == (2, 8)
    assert [t.horizontalHeaderItem(c).text() for c in range(8)] == [
        "Cube", "Property", "Sec-type", "Sec-no", "Clip min", "Clip max", "Colorbar", "Opacity"]
    assert fv.Dialog.NAME == "Face change" and fv.Dialog.HELP_BODY == "To be done<br>"
    assert page.currentRow == 0 and not hasattr(page, "oldRow")
    assert (page.width(), page.height()) == (900, 200)


def test_loaded_row_shows_the_cube(page):
    load_row(page, 0, "A")
    t = page.table
    props, types = t.cellWidget(0, 1), t.cellWidget(0, 2)
    assert [props.itemText(i) for i in range(props.count())] == ["amp", "second"]
    assert props.currentText() == "amp"
    assert [types.itemText(i) for i in range(types.count())] == fv.SECTION_TYPES
    assert types.currentIndex() == 0
    assert [t.item(0, c).text() for c in (0, 3, 4, 5, 7)] == ["A", "100", "1.5", "9.0", "200"]
    assert t.item(0, 6) is None and page.sent == []


def test_each_change_of_row_turns_the_row_left_off_and_the_row_entered_on(page):
    load_row(page, 0, "A")                     # the first focus of row 0 sends nothing
    assert take(page) == []
    load_row(page, 1, "B")                     # row 1 was empty when entered
    assert take(page) == [(False,) + A]
    page.table.setCurrentCell(0, 3)
    sent = take(page)
    assert sent == [(False,) + B, (True,) + A]
    assert all(type(v) is float for v in sent[1][4:])   # "100" in the cell is sent as 100.0
    page.table.setCurrentCell(0, 5)            # same row: nothing
    page.table.setCurrentCell(1, 1)
    assert take(page) == [(False,) + A, (True,) + B]


def test_cells_are_read_at_the_change(page):
    load_row(page, 0, "A")
    load_row(page, 1, "B")
    take(page)
    page.table.item(1, 4).setText("-7")
    page.table.cellWidget(1, 1).setCurrentIndex(1)
    page.table.setCurrentCell(0, 0)
    assert take(page)[0] == (False, "B", "second", "iline", 12.0, -7.0, 3.25, 64.0)


def test_losing_the_current_cell_turns_off_only(page):
    load_row(page, 0, "A")
    load_row(page, 1, "B")
    take(page)
    page.table.setCurrentCell(-1, -1)
    assert take(page) == [(False,) + B] and page.currentRow == -1
    page.table.setCurrentCell(0, 0)
    assert take(page) == [(True,) + A]


def test_a_failed_load_keeps_what_it_wrote(page):
    page.table.setCurrentCell(0, 0)
    page.cube.lineedit.edit.setText("missing")
    with pytest.raises(KeyError):
        page.load_object()
    assert page.table.item(0, 0).text() == "missing" and page.table.cellWidget(0, 1) is None
