"""Parameter pages of the cube menu."""
import pytest
from qtpy import QtWidgets

from plugins.gocube.cube import Cube
from plugins.gocube.new import boxcarve, ofgrid

ORDER = ["IL_FRST", "IL_LAST", "IL_NCRT", "IL_AMNT", "XL_FRST", "XL_LAST", "XL_NCRT",
         "XL_AMNT", "DP_FRST", "DP_LAST", "DP_NCRT", "DP_AMNT"]
FIELDS = ["le_il_frst", "le_il_last", "le_il_ncrt", "le_xl_frst", "le_xl_last", "le_xl_ncrt",
          "le_dp_frst", "le_dp_last", "le_dp_ncrt"]
AXES = ["il", "xl", "dp"]


class Page:
    """A page with its emissions collected."""

    def __init__(self, mod, qtbot):
        self.dlg = mod.Dialog()
        qtbot.addWidget(self.dlg)
        self.got = []
        self.dlg.sig_start.connect(lambda *a: self.got.append(a))

    def fill(self, texts):
        for name, text in zip(FIELDS, texts):
            getattr(self.dlg.frame, name).setText(text)

    def texts(self):
        return [getattr(self.dlg.frame, name).text() for name in FIELDS]


def layout_items(dlg):
    return [dlg.layout.itemAt(i) for i in range(dlg.layout.count())]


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
    items = layout_items(dlg)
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


# ------------------------------------------------------------------ sub-cube

@pytest.fixture
def carve_page(qtbot):
    return Page(boxcarve, qtbot)


def test_boxcarve_rows(carve_page):
    dlg = carve_page.dlg
    assert dlg.windowTitle() == boxcarve.Dialog.NAME == "Extract subcube from an existing cube"
    assert [it.widget() for it in layout_items(dlg)] == [dlg.grabob, dlg.newCube, dlg.frame, dlg.action]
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


# ------------------------------------------------------------------ both

def test_only_the_new_cube_title_is_left_untranslated(pyrun):
    proc = pyrun("""
        from qtpy import QtWidgets
        app = QtWidgets.QApplication([])
        from plugins.gocube.new import boxcarve, ofgrid
        print(ofgrid.Dialog.NAME, boxcarve.Dialog.NAME, sep="|")
        d = ofgrid.Dialog()
        buttons = d.findChildren(QtWidgets.QRadioButton)
        buttons[2].setChecked(True)
        print(d.cube.label.text(), [b.text() for b in buttons], d.method, sep="|")
        b = boxcarve.Dialog()
        print(b.grabob.lineedit.label.text(), b.grabob.geom, b.newCube.label.text(), sep="|")
    """, env={"TAVRA_TRANSLATE_MARK": "~"})
    assert proc.stdout.splitlines() == [
        "New cube from volume indexes|~Extract subcube from an existing cube~",
        "~New cube~|['~zeros~', '~random~', '~index sum~']|isum",
        "~Existing cube~|['Cube']|~New cube~",
    ]


@pytest.mark.parametrize("module", ["plugins.gocube.new.ofgrid", "gocube.new.boxcarve"])
def test_stand_alone_start_returns_when_loop_ends(page_main, module):
    proc = page_main(module)
    assert proc.returncode == 0, proc.stderr
