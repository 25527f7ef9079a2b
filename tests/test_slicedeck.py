"""The section player page: its widgets, loads and the sending of section numbers."""
import pytest
from qtpy import QtCore, QtWidgets

import plugins.gocube.slicedeck as sd
from plugins.gocube.slicedeck import Slicedeck
from section_cube import grid_cube
from tavra.widgets.datatree import DataTree

AXES = ("il", "xl", "dp")


class Tree(DataTree):
    def __init__(self):
        super().__init__()
        self.told = []

    def update_cube_secno(self, object_name, section_type, section_number):
        self.told.append((object_name, section_type, section_number))
        super().update_cube_secno(object_name, section_type, section_number)


def played_cube(name="cube", il=(10, 2, 21), dp=(0.0, 4.0, 6), numbers=(20, 2, 8.0)):
    cube = grid_cube(il=il, xl=(1, 1, 3), dp=dp, name=name)
    cube.section_number = dict(zip(("iline", "xline", "depth"), numbers))
    cube.moved = []
    move = cube.move_section

    def recording_move(section_type, section_number):
        cube.moved.append((section_type, section_number))
        move(section_type, section_number)
    cube.move_section = recording_move
    return cube


@pytest.fixture
def printed(monkeypatch):
    lines = []
    monkeypatch.setattr(sd, "myprint", lines.append)
    return lines


@pytest.fixture
def tree(qtbot):
    t = Tree()
    qtbot.addWidget(t)
    return t


def page_for(tree, qtbot, *cubes):
    for cube in cubes:
        tree.add_object(cube)
    page = Slicedeck(tree)
    qtbot.addWidget(page)
    return page


def shown(page, ax):
    sld, sp = getattr(page, "sld_" + ax), getattr(page, "sp_" + ax)
    return dict(fields=[getattr(page, "le_" + ax + e).text() for e in "01sn"],
                slider=(sld.minimum(), sld.maximum(), sld.tickInterval(), sld.value()),
                spin=(sp.minimum(), sp.maximum(), sp.singleStep(), sp.value()))


def load(page, name):
    page.le_cube.setText(name)
    page.load_cube()


def test_new_page_without_parent_has_the_no_cube_defaults(qtbot, printed):
    page = Slicedeck()
    qtbot.addWidget(page)
    assert page.windowTitle() == "Section player" and Slicedeck.NAME == "Section player"
    for ax in AXES:
        assert shown(page, ax) == dict(fields=["0", "99", "1", "100"], slider=(0, 99, 20, 0),
                                       spin=(0, 99, 1, 0))
        sld = getattr(page, "sld_" + ax)
        assert not sld.hasTracking() and sld.tickPosition() == QtWidgets.QSlider.TicksBelow
        assert sld.singleStep() == 1 and sld.orientation() == QtCore.Qt.Horizontal
        assert all(getattr(page, "le_" + ax + e).isReadOnly() for e in "01sn")
        assert getattr(page, ax + "no_old") == -1
    assert not page.le_cube.isReadOnly()
    assert page.dob is None and not hasattr(page, "treebase") and not hasattr(page, "database")
    assert printed == []
    titles = [g.title() for g in page.findChildren(QtWidgets.QGroupBox)]
    assert titles == ["Select inline", "Select crossline", "Select depth"]


def test_load_shows_the_cube_and_sends_its_own_current_numbers(tree, qtbot, printed):
    cube = played_cube()
    page = page_for(tree, qtbot, cube)
    load(page, "cube")
    assert page.dob is cube and page.database is tree.object_data and page.treebase is tree
    assert shown(page, "il") == dict(fields=["10", "50", "2", "21"], slider=(0, 20, 4, 5),
                                     spin=(10, 50, 2, 20))
    assert shown(page, "dp") == dict(fields=["0.0", "20.0", "4.0", "6"], slider=(0, 5, 1, 2),
                                     spin=(0, 20, 4, 8))
    # every slider moved from 0 to the cube's current section: each number once
    assert cube.moved == [("iline", 20), ("xline", 2), ("depth", 8.0)]
    assert tree.told == [("cube", t, n) for t, n in cube.moved]
    assert printed == ["Section player changes to iline 20", "Section player changes to xline 2",
                       "Section player changes to depth 8"]


def test_slider_and_spin_box_send_each_change_once(tree, qtbot, printed):
    cube = played_cube()
    page = page_for(tree, qtbot, cube)
    load(page, "cube")
    del cube.moved[:], tree.told[:], printed[:]
    page.sld_il.setValue(7)
    assert printed == ["Section player changes to iline 24"]
    assert cube.moved == [("iline", 24)] and tree.told == [("cube", "iline", 24)]
    assert page.sp_il.value() == 24
    page.sp_il.editingFinished.emit()          # the spin box's echo: nothing new
    assert len(cube.moved) == 1
    # typed between two sections: the slider falls to the lower one, which is sent
    page.sp_il.setFocus()
    page.sp_il.selectAll()
    qtbot.keyClicks(page.sp_il, "23")
    qtbot.keyClick(page.sp_il, QtCore.Qt.Key_Return)
    assert cube.moved[1:] == [("iline", 22)] and page.sp_il.value() == 22
    assert page.sld_il.value() == 6


def test_spin_box_number_is_sent_as_typed_when_the_slider_stays(tree, qtbot, printed):
    cube = played_cube(il=(100, 2, 21), numbers=(104, 1, 0.0))
    page = page_for(tree, qtbot, cube)
    load(page, "cube")
    cube.move_section = lambda *args: cube.moved.append(args)   # takes any number
    del cube.moved[:]
    page.sp_il.setValue(105)
    page.spinbox_editing_finished_il()
    assert page.sld_il.value() == 2 and cube.moved == [("iline", 105)]
    page.spinbox_value_changed_il(109)         # the slider moves: the lower section
    assert page.sld_il.value() == 4 and cube.moved[1:] == [("iline", 108)]


def test_depth_from_the_slider_is_real_and_printed_whole(tree, qtbot, printed):
    cube = played_cube(dp=(0.0, 4.5, 6), numbers=(20, 2, 0.0))
    page = page_for(tree, qtbot, cube)
    load(page, "cube")
    del cube.moved[:], printed[:]
    page.sld_dp.setValue(3)
    assert cube.moved == [("depth", 13.5)] and isinstance(cube.moved[0][1], float)
    assert printed == ["Section player changes to depth 13"] and page.sp_dp.value() == 13
    page.dpno = 13.5
    page.check_dpno()                          # the same value is not sent again
    assert len(cube.moved) == 1


def test_a_load_over_a_slider_beyond_the_new_end_sends_only_the_cubes_numbers(tree, qtbot, printed):
    big = played_cube("big")
    small = played_cube("small", il=(100, 2, 6), numbers=(104, 1, 4.0))
    page = page_for(tree, qtbot, big, small)
    load(page, "big")
    page.sld_il.setValue(20)                   # the last of 21 inlines
    page.sld_dp.setValue(5)
    load(page, "small")
    assert small.moved == [("iline", 104), ("xline", 1), ("depth", 4.0)]
    assert shown(page, "il")["slider"] == (0, 5, 1, 2) and page.sp_il.value() == 104


@pytest.mark.parametrize("single", ["il", "dp"])
def test_single_line_axis_has_one_position(tree, qtbot, printed, single):
    axes = dict(il=(10, 2, 21), dp=(0.0, 4.0, 6))
    first = axes[single][0]
    axes[single] = (first, 0, 1)
    cube = played_cube(numbers=(first if single == "il" else 20, 2, first if single == "dp" else 8.0),
                       **axes)
    page = page_for(tree, qtbot, cube)
    load(page, "cube")
    sld, sp = getattr(page, "sld_" + single), getattr(page, "sp_" + single)
    assert (sld.minimum(), sld.maximum(), sld.value()) == (0, 0, 0)
    assert (sp.minimum(), sp.maximum(), sp.singleStep()) == (int(first), int(first), 0)
    getattr(page, "spinbox_editing_finished_" + single)()
    assert sld.value() == 0


def test_names_are_looked_up_as_typed(tree, qtbot, printed):
    cube = played_cube(" spaced ")
    page = page_for(tree, qtbot, cube)
    load(page, "   ")                          # blank: the defaults, no cube
    assert page.dob is None and shown(page, "il")["fields"] == ["0", "99", "1", "100"]
    load(page, " spaced ")
    assert page.dob is cube
    del printed[:]
    load(page, "spaced")                       # unknown: told, the page stays as it was
    assert printed == ["Section player: no cube named 'spaced' in the data tree"]
    assert page.dob is cube and page.ilno_old == -1


def test_grab_takes_the_trees_selected_cube(tree, qtbot, printed):
    cube = played_cube("grabbed")
    page = page_for(tree, qtbot, cube)
    page.grab_cube()
    assert page.cube is cube and page.le_cube.text() == "grabbed" and page.dob is cube
    tree.selected = None
    page.le_cube.setText("kept")
    page.grab_cube()                           # nothing selected: nothing changes
    assert page.le_cube.text() == "kept"
    alone = Slicedeck()
    qtbot.addWidget(alone)
    alone.grab_cube()                          # started alone: there is no tree
    load(alone, "grabbed")
    assert alone.dob is None and printed[-1].endswith("no cube named 'grabbed' in the data tree")


def test_without_a_cube_changes_are_only_printed(qtbot, printed):
    page = Slicedeck()
    qtbot.addWidget(page)
    page.sld_xl.setValue(42)
    page.sld_xl.setValue(42)
    assert printed == ["Section player changes to xline 42"]


def test_a_failing_move_leaves_the_number_unsent(tree, qtbot, printed):
    cube = played_cube()
    page = page_for(tree, qtbot, cube)
    load(page, "cube")
    page.ilno = 21                             # off the grid: the cube refuses it
    with pytest.raises(IndexError):
        page.check_ilno()
    assert page.ilno_old == 20
    cube.section_number["iline"] = 20
    page.ilno = 22
    page.check_ilno()
    assert page.ilno_old == 22 and cube.moved[-1] == ("iline", 22)


def test_help_box(qtbot, monkeypatch):
    shown_boxes = []

    class Box:
        @staticmethod
        def information(parent, title, text):
            shown_boxes.append((parent, title, text))

    monkeypatch.setattr(sd, "QMessageBox", Box)
    page = Slicedeck()
    qtbot.addWidget(page)
    button, = page.findChildren(QtWidgets.QToolButton)
    button.defaultAction().trigger()
    (parent, title, text), = shown_boxes
    assert parent is page and title == "How to use"
    assert text.startswith("To avoid update when type number in the spinbox") and text.endswith("<br>")
