"""Parameter pages of the cube menu."""
import builtins
import os

import numpy as np
import pytest
from qtpy import QtWidgets

from plugins.gocube import slabform
from plugins.gocube.cube import Cube
from plugins.gocube.expt import parms, voxet
from plugins.gocube.impt import framesin
from plugins.gocube.new import boxcarve, ofgrid
from plugins.gocube.tool import horizonattr, horizonveil
from plugins.gogsurf.new import ofscatter, oftrimesh
from plugins.gopoint.edit import throwgap
from tavra.widgets.tavradialog import EasyDialog

import pagetools

ORDER = ["IL_FRST", "IL_LAST", "IL_NCRT", "IL_AMNT", "XL_FRST", "XL_LAST", "XL_NCRT",
         "XL_AMNT", "DP_FRST", "DP_LAST", "DP_NCRT", "DP_AMNT"]
FIELDS = ["le_il_frst", "le_il_last", "le_il_ncrt", "le_xl_frst", "le_xl_last", "le_xl_ncrt",
          "le_dp_frst", "le_dp_last", "le_dp_ncrt"]
AXES = ["il", "xl", "dp"]


class Page(pagetools.Page):
    def fill(self, texts):
        for name, text in zip(FIELDS, texts):
            getattr(self.dlg.frame, name).setText(text)

    def texts(self):
        return [getattr(self.dlg.frame, name).text() for name in FIELDS]


def cube(name, il=(1000, 1100, 2, 51), xl=(10, 30, 5, 5), dp=(0.0, 2000.0, 4.0, 501)):
    c = Cube(name)
    c.dict_vidx = dict(zip(ORDER, il + xl + dp))
    return c


# ------------------------------------------------------------------ new cube from grid indices

@pytest.fixture
def grid_page(qtbot):
    return Page(ofgrid, qtbot)


def test_ofgrid_rows_and_default_method(grid_page):
    dlg = grid_page.dlg
    assert dlg.windowTitle() == ofgrid.Dialog.NAME == "New cube from volume indexes"
    assert dlg.method == "zeros" and ofgrid.Dialog.HELP_BODY is None
    items = grid_page.items()
    assert [items[i].widget() for i in (0, 1, 3, 4)] == [dlg.cube, dlg.property, dlg.frame, dlg.action]
    line = items[2].layout()
    assert [line.itemAt(i).widget().text() for i in range(4)] == [
        "Property method", "zeros", "random", "index sum"]
    assert [line.itemAt(i).widget().isChecked() for i in (1, 2, 3)] == [True, False, False]
    assert dlg.cube.edit.text() == dlg.property.edit.text() == "" and grid_page.texts() == [""] * 9


@pytest.mark.parametrize("axis", AXES)
@pytest.mark.parametrize("typed,amount,last", [
    (("100", "300", "4"), 51, 300),
    (("100", "299", "4"), 50, 296),        # between grid lines: back to the last one
    (("300", "100", "-4"), 51, 100),
    (("0", "1000", "3"), 334, 999),
    ((" +7 ", "7", "5"), 1, 7),             # first equal to last, whatever the increment
    (("7", "7", "-5"), 1, 7),
    (("10", "12", "50"), 1, 10),            # increment beyond the range
])
def test_ofgrid_snaps_every_axis_in_integers(grid_page, axis, typed, amount, last):
    texts = ["1", "1", "1"] * 3
    i = AXES.index(axis) * 3
    texts[i:i + 3] = typed
    grid_page.fill(texts)
    grid_page.dlg.apply()
    (grid, *_), = grid_page.got
    assert list(grid) == ORDER and all(type(v) is int for v in grid.values())
    key = axis.upper()
    assert [grid[key + s] for s in ("_FRST", "_LAST", "_NCRT", "_AMNT")] == [
        int(typed[0]), last, int(typed[2]), amount]


def test_ofgrid_emits_names_method_key_and_two_equal_payloads(grid_page):
    dlg = grid_page.dlg
    grid_page.fill(["100", "299", "4", "300", "100", "-4", "0", "2000", "4"])
    dlg.cube.edit.setText(" new ")
    buttons = dlg.findChildren(QtWidgets.QRadioButton)
    buttons[2].setChecked(True)
    assert dlg.method == "isum"
    dlg.apply()
    dlg.apply()
    grid = {"IL_FRST": 100, "IL_LAST": 296, "IL_NCRT": 4, "IL_AMNT": 50,
            "XL_FRST": 300, "XL_LAST": 100, "XL_NCRT": -4, "XL_AMNT": 51,
            "DP_FRST": 0, "DP_LAST": 2000, "DP_NCRT": 4, "DP_AMNT": 501}
    assert grid_page.got == [(grid, " new ", "", "isum")] * 2
    assert [type(v) for v in grid_page.got[0]] == [dict, str, str, str]
    assert grid_page.got[0][0] is not grid_page.got[1][0]   # a new dictionary each time
    buttons[1].setChecked(True)
    assert dlg.method == "random"
    dlg.set_method(buttons[0])              # not checked: no change
    buttons[1].setText("other")
    with pytest.raises(ValueError, match="^unknown value other$"):
        dlg.set_method(buttons[1])
    assert dlg.method == "random"


GOOD = ["100", "300", "4", "10", "20", "1", "0", "2000", "4"]


@pytest.mark.parametrize("mod", [ofgrid, boxcarve])
@pytest.mark.parametrize("field,text,error,match", [
    ("le_il_frst", "", ValueError, None),
    ("le_xl_ncrt", "4.0", ValueError, None),
    ("le_il_last", "1e2", ValueError, None),
    ("le_dp_last", "x", ValueError, None),
    ("le_xl_ncrt", "0", ZeroDivisionError, None),
    ("le_il_last", "50", ValueError, "^inline axis: amount -11 is below 1"),
    ("le_xl_last", "9", ValueError, "^crossline axis: amount 0 is below 1"),
    ("le_dp_frst", "2004", ValueError, "^sample axis: amount 0 is below 1"),
])
def test_bad_grid_refused_before_anything_is_emitted(qtbot, mod, field, text, error, match):
    page = Page(mod, qtbot)
    page.fill(GOOD)
    getattr(page.dlg.frame, field).setText(text)
    with pytest.raises(error, match=match):
        page.dlg.apply()
    assert page.got == [] and getattr(page.dlg.frame, field).text() == text


@pytest.mark.parametrize("mod", [ofgrid, boxcarve])
def test_amount_below_one_example_and_action_widget(qtbot, mod):
    page = Page(mod, qtbot)
    page.fill(["100", "50", "10", "10", "20", "1", "0", "8", "4"])
    assert page.dlg.action.run_apply() is False
    assert isinstance(page.dlg.action.last_error, ValueError)
    assert "inline" in str(page.dlg.action.last_error) and page.got == []
    assert page.texts()[:3] == ["100", "50", "10"]


# ------------------------------------------------------------------ 64-bit grids on the four grid pages

# the integer axes of each page: the sample axis is one on ofgrid only (boxcarve's is real)
INT_AXES = {ofgrid: AXES, boxcarve: AXES[:2], oftrimesh: AXES[:2], ofscatter: AXES[:2]}
AXIS_NAMES = {"il": "inline", "xl": "crossline", "dp": "sample"}
BIG = 2 ** 63
# (first, last, increment) typed on one axis: the value refused, or the (last, amount) emitted
GRID_CASES = [
    ((BIG, 10, 1), "first"),
    ((0, 2 ** 64, 2), "last"),                # emitted an amount of 2**63 through a float
    ((0, BIG + 1, 1), "last"),                # arrived as 2**63
    ((-BIG, -BIG - 1, -1), "last"),
    ((0, 10, -BIG - 1), "increment"),
    ((0, BIG - 1, 1), "amount"),
    ((-BIG, BIG - 1, 1), "amount"),
    ((0, BIG - 2, 3), (BIG - 2, (BIG + 1) // 3)),
    ((BIG - 1, 1, -3), (1, (BIG + 1) // 3)),
    ((-BIG, BIG - 1, 2 ** 62), (2 ** 62, 4)),  # a float quotient made it 5 and the last 2**63
    ((-BIG, BIG - 1, BIG - 1), (BIG - 2, 3)),
    ((BIG - 1, BIG - 1, -7), (BIG - 1, 1)),
]


def grid_fill(mod, qtbot, axis, typed):
    """A grid page with `typed` on `axis` and 1, 1, 1 on the others."""
    page = Page(mod, qtbot)
    holder = getattr(page.dlg, "frame", page.dlg)
    for a in AXES:
        for k, which in enumerate(("frst", "last", "ncrt")):
            edit = getattr(holder, "le_%s_%s" % (a, which), None)
            if edit is not None:
                edit.setText(str(typed[k]) if a == axis else "1")
    return page


@pytest.mark.parametrize("mod,axis,typed,outcome", [
    pytest.param(mod, axis, typed, outcome, id="%s-%s-%d" % (mod.__name__.rpartition(".")[2], axis, i))
    for mod, axes in INT_AXES.items() for axis in axes for i, (typed, outcome) in enumerate(GRID_CASES)
] + [pytest.param(boxcarve, "dp", ("0.0", "1e30", "1.0"), "amount", id="boxcarve-dp-count")])
def test_grid_numbers_fit_64_bits_and_arrive_exact(qtbot, mod, axis, typed, outcome):
    page = grid_fill(mod, qtbot, axis, typed)
    if isinstance(outcome, str):
        with pytest.raises(ValueError, match="^%s axis: %s = -?[0-9]+ does not fit in a signed 64-bit integer"
                           % (AXIS_NAMES[axis], outcome)):
            page.dlg.apply()
        assert page.got == []
        return
    page.dlg.apply()
    (grid,), = [[v for v in got if isinstance(v, dict)] for got in page.got]
    key = axis.upper()
    values = [grid[key + s] for s in ("_FRST", "_LAST", "_NCRT", "_AMNT")]
    assert values == [typed[0], outcome[0], typed[2], outcome[1]]
    assert all(type(v) is int for v in values)


# ------------------------------------------------------------------ sub-cube

@pytest.fixture
def carve_page(qtbot):
    return Page(boxcarve, qtbot)


def test_boxcarve_rows(carve_page):
    dlg = carve_page.dlg
    assert dlg.windowTitle() == boxcarve.Dialog.NAME == "Extract subcube from an existing cube"
    assert [it.widget() for it in carve_page.items()] == [dlg.grabob, dlg.newCube, dlg.frame, dlg.action]
    assert dlg.grabob.geom == ["Cube"] and dlg.grabob.lineedit.label.text() == "Existing cube"
    assert dlg.newCube.label.text() == "New cube" and not hasattr(dlg, "cube")


def test_boxcarve_grab_fills_frame_and_confirm_emits_the_grid(carve_page):
    dlg = carve_page.dlg
    first = cube("big", dp=(0.0, 0.3, 0.1, 4))
    dlg.grab(dlg.grabob, first, "big")
    assert dlg.cube is first
    assert carve_page.texts() == ["1000", "1100", "2", "10", "30", "5", "0.0", "0.3", "0.1"]
    dlg.newCube.edit.setText("small")
    dlg.apply()
    (name, new, grid), = carve_page.got
    assert (name, new) == ("big", "small") and list(grid) == ORDER
    # the sample axis keeps its last sample: 0.3 / 0.1 is just below 3
    assert grid == dict(zip(ORDER, [1000, 1100, 2, 51, 10, 30, 5, 5, 0.0, 0.3, 0.1, 4]))
    assert [type(grid[k]) for k in ORDER] == [int] * 8 + [float] * 3 + [int]

    dlg.frame.le_il_ncrt.setText("7")
    second = cube("other", il=(1, 9, 1, 9), xl=(2, 8, 3, 3), dp=(4.0, 0.002, 1e-05, 7))
    dlg.grab(dlg.grabob, second, "other")   # overwrites all nine, edits included
    assert carve_page.texts() == ["1", "9", "1", "2", "8", "3", "4.0", "0.002", "1e-05"]
    assert dlg.newCube.edit.text() == "small"


@pytest.mark.parametrize("typed,grid", [
    # first between the source's grid lines: emitted as typed, last onto the new grid
    (["1001", "1100", "2", "15", "30", "10", "4.0", "2000.0", "8.0"],
     [1001, 1099, 2, 50, 15, 25, 10, 2, 4.0, 1996.0, 8.0, 250]),
    # increment beyond the range: one line, last equal to first
    (["1000", "1100", "500", "10", "30", "5", "0.5", "0.7", "1.0"],
     [1000, 1000, 500, 1, 10, 30, 5, 5, 0.5, 0.5, 1.0, 1]),
    # integer axes truncate as typed; a real quotient well off a whole number too
    (["1000", "1199", "2", "10", "30", "5", "0.0", "0.25", "0.1"],
     [1000, 1198, 2, 100, 10, 30, 5, 5, 0.0, 0.2, 0.1, 3]),
    (["10", "20", "1", "10", "30", "5", "0.1", "0.7", "0.2"],
     [10, 20, 1, 11, 10, 30, 5, 5, 0.1, 0.7, 0.2, 4]),
    (["10", "20", "1", "10", "30", "5", "3000.0", "0.0", "-0.6"],
     [10, 20, 1, 11, 10, 30, 5, 5, 3000.0, 0.0, -0.6, 5001]),
])
def test_boxcarve_snaps_typed_ranges(carve_page, typed, grid):
    carve_page.fill(typed)
    carve_page.dlg.apply()
    assert carve_page.got[0][2] == dict(zip(ORDER, grid))


@pytest.mark.parametrize("field,text,error", [
    ("le_dp_frst", "nan", ValueError), ("le_dp_ncrt", "nan", ValueError),
    ("le_dp_last", "inf", OverflowError), ("le_dp_ncrt", "0.0", ZeroDivisionError),
])
def test_boxcarve_sample_values_that_give_no_amount(carve_page, field, text, error):
    carve_page.fill(GOOD)
    getattr(carve_page.dlg.frame, field).setText(text)
    with pytest.raises(error):
        carve_page.dlg.apply()
    assert carve_page.got == []


def test_boxcarve_grab_of_a_grid_missing_a_key_changes_no_field(carve_page):
    dlg = carve_page.dlg
    carve_page.fill(GOOD)
    broken = cube("broken")
    del broken.dict_vidx["DP_AMNT"]
    with pytest.raises(KeyError):
        dlg.grab(dlg.grabob, broken, "broken")
    assert carve_page.texts() == GOOD


def test_boxcarve_emits_the_grab_rows_text_unchecked(carve_page):
    carve_page.fill(GOOD)
    carve_page.dlg.apply()
    assert carve_page.got[0][:2] == ("", "")


# ------------------------------------------------------------------ the six pages without a grid

class Thing:
    """A data object of some kind, as the data tree hands it to a grab."""

    def __init__(self, name, kind):
        self.name, self.geometry_type = name, kind


# module, title, rows (attribute, kind of row, caption, grab kinds or initial text), emitted types
PAGES = [
    (framesin, "Load JavaSeis dataset",
     [("input", "dir", "JavaSeis dataset", None), ("object_name", "text", "Object name", "")],
     [str, str]),
    (parms, "Export cube to parms file",
     [("grabob", "grab", "Output cube", ["Cube"]), ("property", "combo", "Property", None),
      ("file", "newfile", "Parms name", None)], [str, str, str]),
    (voxet, "Export cube to voxet file",
     [("grabob", "grab", "Output cube", ["Cube"]),
      ("properties", "text", "Properties", "properties seperated by comma"),
      ("file", "newfile", "Voxet name", None)], [str, str, str]),
    (horizonattr, "Create property from gsurface",
     [("grabob", "grab", "Input cube", ["Cube"]),
      ("gsurfs", "text", "Input gsurfaces", "gsurfaces seperated by comma"),
      ("gsurfProps", "text", "Gsurface properties", "properties seperated by comma"),
      ("nthread", "text", "Number of threads", str(os.cpu_count()))], [str, str, str, int]),
    (horizonveil, "Create mask by gsurface",
     [("grabCube", "grab", "Input cube", ["Cube"]), ("grabGsurf", "grab", "Input gsurface", ["Gsurface"]),
      ("cubeProp", "text", "Cube property", ""),
      ("nthread", "text", "Number of threads", str(os.cpu_count()))], [str, str, str, int]),
    (slabform, "Cube section by arbitrary line",
     [("grabCube", "grab", "Input cube", ["Cube"]), ("grabLine", "grab", "Input line", ["Line"]),
      ("section", "text", "Output section", "")], [str, str, str]),
]
IDS = [p[0].__name__.rpartition(".")[2] for p in PAGES]


def caption_of(row, kind):
    return (row.label if kind in ("text", "combo") else row.lineedit.label).text()


@pytest.mark.parametrize("mod,title,rows,types", PAGES, ids=IDS)
def test_rows_titles_and_emitted_types(qtbot, mod, title, rows, types):
    page = Page(mod, qtbot)
    dlg = page.dlg
    assert dlg.windowTitle() == mod.Dialog.NAME == title and mod.Dialog.HELP_BODY is None
    widgets = [it.widget() for it in page.items()]
    assert widgets[:len(rows)] == [getattr(dlg, attr) for attr, *_ in rows]
    assert widgets[-1] is dlg.action
    for attr, kind, caption, extra in rows:
        row = getattr(dlg, attr)
        assert caption_of(row, kind) == caption
        if kind == "grab":
            assert row.geom == extra and row.lineedit.edit.text() == ""
        elif kind == "text":
            assert row.edit.text() == extra
        elif kind in ("dir", "newfile"):
            assert row.directory == (kind == "dir") and row.new == (kind == "newfile")
            assert row.filters is None
    assert hasattr(dlg, "load_object") == (mod is parms)
    dlg.apply()
    dlg.apply()
    assert len(page.got) == 2 and page.got[0] == page.got[1]
    assert [type(v) for v in page.got[0]] == types


# every grab row takes an object of its kind; the texts go out as shown or typed
@pytest.mark.parametrize("mod,typed,emitted", [
    (voxet, {"properties": " a, b "}, ("cube 1", " a, b ", " out.vo ")),
    (voxet, {"properties": ""}, ("cube 1", "", " out.vo ")),
    (horizonattr, {"gsurfs": "top, base", "gsurfProps": "amp ,phase", "nthread": " 3 "},
     ("cube 1", "top, base", "amp ,phase", 3)),
    (horizonattr, {"nthread": "-2"},
     ("cube 1", "gsurfaces seperated by comma", "properties seperated by comma", -2)),
    (horizonveil, {"cubeProp": " mask ", "nthread": "+1"}, ("cube 1", "gs 1", " mask ", 1)),
    (horizonveil, {"nthread": "2"}, ("cube 1", "gs 1", "", 2)),
    (slabform, {"section": "  s  "}, ("cube 1", "line 1", "  s  ")),
    (slabform, {}, ("cube 1", "line 1", "")),
], ids=["voxet", "voxet-empty", "horizonattr", "horizonattr-negative", "horizonveil",
        "horizonveil-nothing-typed", "slabform", "slabform-no-name"])
def test_grabbed_names_and_typed_texts_are_emitted(qtbot, mod, typed, emitted):
    page = Page(mod, qtbot)
    dlg = page.dlg
    names = {"Cube": "cube 1", "Gsurface": "gs 1", "Line": "line 1"}
    for attr in ("grabob", "grabCube", "grabGsurf", "grabLine"):
        row = getattr(dlg, attr, None)
        if row is not None:
            kind, = row.geom
            dlg.grab(row, Thing(names[kind], kind))
    if hasattr(dlg, "file"):
        dlg.file.lineedit.edit.setText(" out.vo ")
    for attr, text in typed.items():
        getattr(dlg, attr).edit.setText(text)
    dlg.apply()
    assert page.got == [emitted]


@pytest.mark.parametrize("mod", [horizonattr, horizonveil])
@pytest.mark.parametrize("text", ["2.5", "", "two", "1e1", "3000000000", "-2147483649"])
def test_thread_count_that_is_no_qt_int_is_refused(qtbot, mod, text):
    page = Page(mod, qtbot)
    page.dlg.nthread.edit.setText(text)
    with pytest.raises(ValueError):
        page.dlg.apply()
    assert page.got == [] and page.dlg.nthread.edit.text() == text


@pytest.mark.parametrize("mod", [horizonattr, horizonveil])
def test_thread_row_when_the_processor_count_is_unknown(qtbot, monkeypatch, mod):
    monkeypatch.setattr(os, "cpu_count", lambda: None)
    page = Page(mod, qtbot)
    assert page.dlg.nthread.edit.text() == "1"
    page.dlg.apply()
    assert page.got[0][3] == 1


# the fault page's thread row is the same row, with its own text for an unknown count
@pytest.mark.parametrize("mod,count,default", [
    (horizonattr, 6, "6"), (horizonattr, None, "1"), (horizonveil, 6, "6"), (horizonveil, None, "1"),
    (throwgap, 6, "6"), (throwgap, None, "None"),
])
def test_thread_row_is_made_with_the_processor_count_as_its_default(qtbot, monkeypatch, mod, count, default):
    made = []
    make = EasyDialog.create_lineedit

    def create_lineedit(self, text, *args, **kwargs):
        made.append((text, args, kwargs))
        return make(self, text, *args, **kwargs)

    monkeypatch.setattr(EasyDialog, "create_lineedit", create_lineedit)
    monkeypatch.setattr(os, "cpu_count", lambda: count)
    page = Page(mod, qtbot)
    assert ("Number of threads", (), {"default": default}) in made
    assert page.dlg.nthread.edit.text() == default and mod.os is os


# ------------------------------------------------------------------ parm export: the property list

def prop_cube(name, props, current):
    c = Cube(name)
    for p in props:
        c.add_property(p, array=np.zeros((1, 1, 1), np.float32))
    c.current_property = current
    return c


def combo_state(box):
    return [box.itemText(i) for i in range(box.count())], box.currentIndex()


@pytest.mark.parametrize("props,current,state", [
    (["A", "B", "C"], "B", (["A", "B", "C"], 1)),
    (["C", "A"], "A", (["C", "A"], 1)),       # the order the properties were added in
    ([], None, ([], -1)),                      # a cube without properties
    (["A", "B"], None, (["A", "B"], 0)),       # no current property: Qt's own choice
    (["A", "B"], "gone", (["A", "B"], 0)),
])
def test_parms_grab_lists_the_cubes_properties_and_never_raises(qtbot, props, current, state):
    page = Page(parms, qtbot)
    box = page.dlg.property.combobox
    assert box.minimumContentsLength() == 20 and combo_state(box) == ([], -1)
    page.dlg.grab(page.dlg.grabob, prop_cube("first", ["X", "Y"], "Y"))
    page.dlg.grab(page.dlg.grabob, prop_cube("second", props, current))
    assert combo_state(box) == state
    page.dlg.file.lineedit.edit.setText("out")
    page.dlg.apply()
    assert page.got == [("second", state[0][state[1]] if state[0] else "", "out")]


def test_parms_confirm_before_any_grab_emits_empty_texts(qtbot):
    page = Page(parms, qtbot)
    page.dlg.apply()
    assert page.got == [("", "", "")]


def test_parms_grab_from_the_data_tree_is_a_slot_that_never_raises(qtbot):
    class Tree(QtWidgets.QWidget):
        def grab_object(self, kinds):
            assert kinds == ["Cube"]
            return "bare", prop_cube("bare", [], None)

    tree = Tree()
    qtbot.addWidget(tree)
    dlg = parms.Dialog(tree)
    with qtbot.capture_exceptions() as caught:
        dlg.grabob.button.click()
    assert caught == [] and dlg.grabob.lineedit.edit.text() == "bare"
    assert dlg.property.combobox.count() == 0


# ------------------------------------------------------------------ JavaSeis import: the preview

@pytest.fixture
def js_page(qtbot):
    return Page(framesin, qtbot)


def dataset(tmp_path, lines, name="d.js"):
    folder = tmp_path / name
    folder.mkdir()
    (folder / "FileProperties.xml").write_text("".join("<line n='%d'/>\n" % i for i in range(lines)))
    return folder


def test_framesin_preview_rows(js_page):
    dlg = js_page.dlg
    items = js_page.items()
    bar = items[2].layout()
    assert [bar.itemAt(0).widget(), bar.itemAt(1).widget().text()] == [dlg.previewLines, "Load"]
    assert [items[i].widget() for i in (0, 1, 3, 4)] == [dlg.input, dlg.object_name, dlg.textBrowser,
                                                         dlg.action]
    assert dlg.previewLines.label.text() == "Preview lines" and dlg.previewLines.edit.text() == "80"
    assert dlg.textBrowser.parent() is dlg and dlg.textBrowser.toPlainText() == ""
    assert dlg.textBrowser.currentFont().family() == "monospace"


@pytest.mark.parametrize("lines,count,shown", [(200, None, 80), (10, None, 10), (200, " 3 ", 3),
                                                (200, "0", 0), (200, "-4", 0)])
def test_framesin_preview_shows_the_first_lines_of_the_property_file(js_page, tmp_path, lines, count,
                                                                   shown):
    text = js_page.preview(dataset(tmp_path, lines), count)
    assert text == "".join("<line n='%d'/>\n" % i for i in range(shown))


def test_framesin_preview_replaced_and_path_joined_like_osp(js_page, tmp_path, monkeypatch):
    folder = dataset(tmp_path, 5)
    once = js_page.preview(folder, "2")
    assert js_page.preview(folder, "2") == once and once.count("\n") == 2
    assert js_page.preview(str(folder) + os.sep, "4") == js_page.preview(folder, "4")
    monkeypatch.chdir(folder)     # an empty folder field: the working directory's file
    assert js_page.preview("", "1") == "<line n='0'/>\n"


@pytest.mark.parametrize("count", ["8.0", "", "eight"])
def test_framesin_bad_count_raises_before_the_file_is_opened(js_page, tmp_path, monkeypatch, count):
    folder = dataset(tmp_path, 5)
    kept = js_page.preview(folder, "1")
    opened = []
    monkeypatch.setattr(builtins, "open", lambda *a, **k: opened.append(a))
    with pytest.raises(ValueError):
        js_page.preview(folder, count)
    assert opened == [] and js_page.dlg.textBrowser.toPlainText() == kept


def test_framesin_folder_without_property_file_fails_and_keeps_the_view(js_page, tmp_path):
    kept = js_page.preview(dataset(tmp_path, 5), "1")
    with pytest.raises(FileNotFoundError):
        js_page.preview(tmp_path, "1")
    assert js_page.dlg.textBrowser.toPlainText() == kept


def test_framesin_emits_folder_and_name_unchanged_without_a_preview(js_page):
    js_page.dlg.apply()
    js_page.dlg.input.lineedit.edit.setText(" /no/such.js/ ")
    js_page.dlg.object_name.edit.setText(" cube ")
    js_page.dlg.previewLines.edit.setText("x")
    js_page.dlg.apply()
    assert js_page.got == [("", ""), (" /no/such.js/ ", " cube ")]


# ------------------------------------------------------------------ all eight

def test_titles_captions_and_hints_under_a_translator(pyrun):
    proc = pyrun("""
        from qtpy import QtWidgets
        app = QtWidgets.QApplication([])
        from plugins.gocube.new import boxcarve, ofgrid
        from plugins.gocube.impt import framesin
        from plugins.gocube.expt import parms, voxet
        from plugins.gocube.tool import horizonattr, horizonveil
        from plugins.gocube import slabform
        print(ofgrid.Dialog.NAME, boxcarve.Dialog.NAME, sep="|")
        d = ofgrid.Dialog()
        buttons = d.findChildren(QtWidgets.QRadioButton)
        buttons[2].setChecked(True)
        print(d.cube.label.text(), [b.text() for b in buttons], d.method, sep="|")
        b = boxcarve.Dialog()
        print(b.grabob.lineedit.label.text(), b.grabob.geom, b.newCube.label.text(), sep="|")
        f = framesin.Dialog()
        print(framesin.Dialog.NAME, f.input.lineedit.label.text(), f.previewLines.label.text(),
              f.layout.itemAt(2).layout().itemAt(1).widget().text(), sep="|")
        v = voxet.Dialog()
        print(parms.Dialog.NAME, parms.Dialog().property.label.text(), v.properties.edit.text(), sep="|")
        h = horizonattr.Dialog()
        print(h.gsurfs.edit.text(), h.nthread.label.text(), h.nthread.edit.text() == str(__import__("os").cpu_count()),
              horizonveil.Dialog().grabGsurf.geom, slabform.Dialog.NAME, sep="|")
    """, env={"TAVRA_TRANSLATE_MARK": "~"})
    assert proc.stdout.splitlines() == [
        "New cube from volume indexes|~Extract subcube from an existing cube~",
        "~New cube~|['~zeros~', '~random~', '~index sum~']|isum",
        "~Existing cube~|['Cube']|~New cube~",
        "~Load JavaSeis dataset~|~JavaSeis dataset~|Preview lines|~Load~",
        "~Export cube to parms file~|~Property~|~properties seperated by comma~",
        "~gsurfaces seperated by comma~|~Number of threads~|True|['Gsurface']|"
        "~Cube section by arbitrary line~",
    ]
