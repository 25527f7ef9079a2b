"""Parameter pages of the surface menu and the grid-index table."""
import builtins
import os

import pytest
from qtpy import QtWidgets

from plugins.gogsurf import sheetidx
from plugins.gogsurf.new import ofscatter, oftrimesh
from plugins.gogsurf.tool import facetaxis
from plugins.gotsurf.impt import meshin

import pagetools

FIELDS = ["le_il_frst", "le_il_last", "le_il_ncrt", "le_xl_frst", "le_xl_last", "le_xl_ncrt"]
SIDX = ["IL_FRST", "IL_LAST", "IL_NCRT", "IL_AMNT", "XL_FRST", "XL_LAST", "XL_NCRT", "XL_AMNT"]


class Page(pagetools.Page):
    def fill(self, texts):
        for name, text in zip(FIELDS, texts):
            getattr(self.dlg, name).setText(text)


class Thing:
    def __init__(self, name, kind):
        self.name, self.geometry_type = name, kind


def radio_buttons(dlg):
    return dlg.findChildren(QtWidgets.QRadioButton)


# ------------------------------------------------------------------ gridding pages

@pytest.fixture(params=[oftrimesh, ofscatter], ids=["oftrimesh", "ofscatter"])
def grid_page(request, qtbot):
    return Page(request.param, qtbot)


def test_point_gridding_page_derives_from_the_surface_gridding_page(qtbot):
    assert issubclass(ofscatter.Dialog, oftrimesh.Dialog)
    assert ofscatter.BaseDialog is oftrimesh.Dialog and not hasattr(ofscatter, "main")
    own = set(vars(ofscatter.Dialog)) - {"__module__", "__qualname__", "__doc__", "__dict__",
                                          "__weakref__"}
    assert own == {"NAME", "__init__", "setup_page_input"}
    assert ofscatter.Dialog.sig_start is oftrimesh.Dialog.sig_start


@pytest.mark.parametrize("mod,title,caption,kind", [
    (oftrimesh, "Create Gsurf from Tsurf", "Input Tsurf", "Tsurface"),
    (ofscatter, "Create Gsurf from Point", "Input Point", "Point"),
])
def test_gridding_rows_and_start_state(qtbot, mod, title, caption, kind):
    page = Page(mod, qtbot)
    dlg = page.dlg
    assert dlg.windowTitle() == mod.Dialog.NAME == title and mod.Dialog.HELP_BODY is None
    assert dlg.grabob.geom == [kind] and dlg.grabob.lineedit.label.text() == caption
    items = page.items()
    assert [items[i].widget() for i in (0, 1)] == [dlg.grabob, dlg.gsurf]
    assert dlg.gsurf.label.text() == "Output Gsurf" and dlg.gsurf.edit.text() == ""
    line = items[2].layout()
    assert [line.itemAt(i).widget().text() for i in range(4)] == [
        "Interpolation method", "nearest", "linear", "cubic"]
    assert [b.isChecked() for b in radio_buttons(dlg)] == [False, True, False]
    assert dlg.method == "linear"
    ln_group, xy_group = items[3].widget(), items[4].widget()
    assert ln_group.title() == "Output gsurf range (in LN domain)"
    grid = ln_group.layout()
    assert [grid.itemAtPosition(r, 0).widget().text() for r in (0, 1)] == [
        "Iline first, last, step", "Xline first, last, step"]
    assert [grid.itemAtPosition(r, c).widget() for r in (0, 1) for c in (1, 2, 3)] == [
        getattr(dlg, f) for f in FIELDS]
    assert all(getattr(dlg, f).text() == "" for f in FIELDS)
    assert xy_group.title() == "Output gsurf range (in XY domain)"
    assert xy_group.findChildren(QtWidgets.QLineEdit) == []
    assert items[5].widget() is dlg.action and len(items) == 6


@pytest.mark.parametrize("axis", [0, 1])
@pytest.mark.parametrize("typed,amount,last", [
    (("0", "100", "10"), 11, 100),
    (("100", "300", "2"), 101, 300),
    (("1", "100", "2"), 50, 99),
    ((" 5 ", "5", "5"), 1, 5),
    (("200", "100", "-5"), 21, 100),
])
def test_gridding_snaps_both_axes(grid_page, axis, typed, amount, last):
    texts = ["1", "1", "1"] * 2
    texts[axis * 3:axis * 3 + 3] = typed
    grid_page.fill(texts)
    grid_page.dlg.apply()
    (_, _, grid, _), = grid_page.got
    assert list(grid) == SIDX and all(type(v) is int for v in grid.values())
    key = SIDX[axis * 4][:2]
    assert [grid[key + s] for s in ("_FRST", "_LAST", "_NCRT", "_AMNT")] == [
        int(typed[0]), last, int(typed[2]), amount]


@pytest.mark.parametrize("field,text,error,match", [
    ("le_il_last", "5", ValueError, "^inline axis: amount -1 is below 1"),
    ("le_xl_last", "5", ValueError, "^crossline axis: amount -1 is below 1"),
    ("le_xl_ncrt", "0", ZeroDivisionError, None),
    ("le_il_ncrt", "", ValueError, None),
    ("le_xl_frst", "10.5", ValueError, None),
    ("le_il_frst", "ten", ValueError, None),
])
def test_gridding_refuses_before_emitting(grid_page, field, text, error, match):
    grid_page.fill(["10", "20", "2", "10", "20", "2"])
    getattr(grid_page.dlg, field).setText(text)
    with pytest.raises(error, match=match):
        grid_page.dlg.apply()
    assert grid_page.got == [] and getattr(grid_page.dlg, field).text() == text


def test_gridding_grab_names_the_output_and_confirm_emits_in_order(grid_page):
    dlg = grid_page.dlg
    grid_page.fill(["1", "100", "2", "1", "100", "2"])
    dlg.gsurf.edit.setText("typed before")
    radio_buttons(dlg)[2].setChecked(True)
    kind, = dlg.grabob.geom
    dlg.grab(dlg.grabob, Thing("Wells", kind))
    assert dlg.gsurf.edit.text() == "Wells_gs" and dlg.method == "cubic"
    assert dlg.le_il_last.text() == "100"
    dlg.apply()
    dlg.apply()
    grid = dict(zip(SIDX, [1, 99, 2, 50, 1, 99, 2, 50]))
    assert grid_page.got == [("Wells", "Wells_gs", grid, "cubic")] * 2


def test_gridding_method_follows_the_checked_button(grid_page):
    dlg = grid_page.dlg
    nearest, linear, cubic = radio_buttons(dlg)
    cubic.setChecked(True)
    assert dlg.method == "cubic"
    cubic.click()                       # the checked button again: no change
    assert dlg.method == "cubic" and cubic.isChecked()
    dlg.set_method(nearest)             # not checked: no change
    assert dlg.method == "cubic"
    cubic.setText("spline")
    with pytest.raises(ValueError, match="^Unknown value$"):
        dlg.set_method(cubic)
    assert dlg.method == "cubic"


# ------------------------------------------------------------------ grid-index table

GRID = {"IL_FRST": 10, "IL_LAST": 20, "IL_NCRT": 2, "IL_AMNT": 6,
        "XL_FRST": 100, "XL_LAST": 150, "XL_NCRT": 5, "XL_AMNT": 11}


@pytest.fixture
def table_calls(monkeypatch):
    calls = []

    def list2table(listData, column_names, table_name=None):
        calls.append((listData, column_names, table_name))
        return "the table"
    monkeypatch.setattr(sheetidx, "list2table", list2table)
    return calls


@pytest.mark.parametrize("extra,rows", [
    ({}, [["iline", 10, 20, 2, 6], ["xline", 100, 150, 5, 11]]),
    ({"DP_FRST": 0.0, "DP_LAST": 4.0, "DP_NCRT": 1.0, "DP_AMNT": 5},
     [["iline", 10, 20, 2, 6], ["xline", 100, 150, 5, 11]]),
    ({"IL_FRST": 10.0, "XL_NCRT": 5.5},
     [["iline", 10.0, 20, 2, 6], ["xline", 100, 150, 5.5, 11]]),
])
def test_grid_index_table_rows(table_calls, extra, rows):
    assert sheetidx.dict_sidx_table({**GRID, **extra}) == "the table"
    (data, columns, title), = table_calls
    assert data == rows and columns == ["Axis", "First", "Last", "Increment", "Amount"]
    assert [type(v) for v in data[0] + data[1]] == [type(v) for v in rows[0] + rows[1]]
    assert title == "Grid physical index"


def test_grid_index_table_missing_key_makes_no_table(table_calls, monkeypatch):
    said = []
    monkeypatch.setattr(sheetidx, "_", lambda t: said.append(t) or t)
    broken = dict(GRID)
    del broken["XL_AMNT"]
    with pytest.raises(KeyError, match="XL_AMNT"):
        sheetidx.dict_sidx_table(broken)
    assert table_calls == [] and said == []
    with pytest.raises(TypeError):
        sheetidx.dict_sidx_table(dict_sidx=GRID)


def test_grid_index_table_widget(qtbot):
    table = sheetidx.dict_sidx_table(GRID)
    qtbot.addWidget(table)
    assert [table.horizontalHeaderItem(c).text() for c in range(5)] == [
        "Axis", "First", "Last", "Increment", "Amount"]
    assert [[table.item(r, c).text() for c in range(5)] for r in range(table.rowCount())] == [
        ["iline", "10", "20", "2", "6"], ["xline", "100", "150", "5", "11"]]


# ------------------------------------------------------------------ normals page

def test_normals_page_rows_and_emission(qtbot):
    page = Page(facetaxis, qtbot)
    dlg = page.dlg
    assert dlg.windowTitle() == facetaxis.Dialog.NAME == "Gsurface calculate normal"
    assert facetaxis.Dialog.HELP_BODY is None and not hasattr(dlg, "load_object")
    items = [it.widget() for it in page.items()]
    assert items[0] is dlg.grabob and items[2] is dlg.action and len(items) == 3
    assert isinstance(items[1], QtWidgets.QLabel) and items[1].text() == "Not work yet"
    assert dlg.grabob.geom == ["Gsurface"] and dlg.grabob.lineedit.label.text() == "Gsurface"
    assert dlg.grabob.lineedit.edit.text() == "gsurfaces seperated by comma"
    dlg.apply()
    dlg.grabob.lineedit.edit.setText(" top , base ")
    dlg.apply()
    dlg.grabob.lineedit.edit.setText("")
    dlg.apply()
    assert page.got == [("gsurfaces seperated by comma",), (" top , base ",), ("",)]


# ------------------------------------------------------------------ TSurf import page

@pytest.fixture
def ts_page(qtbot):
    return Page(meshin, qtbot)


def test_tsurf_page_rows(ts_page):
    dlg = ts_page.dlg
    assert dlg.windowTitle() == meshin.Dialog.NAME == "Load Gocad tsurf file"
    items = ts_page.items()
    assert [items[i].widget() for i in (0, 1, 2)] == [dlg.input, dlg.columns, dlg.object_name]
    bar = items[3].layout()
    assert [bar.itemAt(0).widget(), bar.itemAt(1).widget().text()] == [dlg.previewLines, "Load"]
    assert [items[4].widget(), items[5].widget()] == [dlg.textBrowser, dlg.action]
    assert dlg.input.lineedit.label.text() == "Gocad tsurf file"
    assert dlg.input.filters == "TS files (*.ts);;All files (*)"
    assert dlg.columns.edit.text() == "column number, name; default 3,X;4,Y;5,Z"
    assert dlg.columns.isEnabled() and not dlg.columns.edit.isReadOnly()
    assert dlg.object_name.edit.text() == "" and dlg.previewLines.edit.text() == "50"
    assert dlg.textBrowser.isReadOnly() and dlg.textBrowser.currentFont().family() == "monospace"


def test_tsurf_page_emits_texts_unchanged(ts_page):
    dlg = ts_page.dlg
    dlg.apply()
    dlg.input.lineedit.edit.setText(" a.ts")
    dlg.columns.edit.setText(" 3,X;4,Y;5,Z ")
    dlg.object_name.edit.setText("fault ")
    dlg.apply()
    assert ts_page.got == [("", "column number, name; default 3,X;4,Y;5,Z", ""),
                           (" a.ts", " 3,X;4,Y;5,Z ", "fault ")]


def head(path, n):
    with open(path) as f:
        return "".join(f.readline() for _ in range(n))


@pytest.mark.parametrize("name", ["2triangles.ts", "Fault_without_crs.ts", "ts-2props.ts",
                                  "surf2d_multi.ts"])
@pytest.mark.parametrize("count", [None, "7"])
def test_tsurf_preview_shows_the_first_lines_exactly(ts_page, testdata, name, count):
    path = os.path.join(testdata, "gocad", "opengeode", name)
    shown = ts_page.preview(path, count)
    n = int(count or 50)
    assert shown == head(path, n) and shown.startswith("GOCAD TSurf")
    assert "\r" not in shown
    with open(path) as f:
        lines = f.read().splitlines(True)
    assert len(shown.splitlines()) == min(n, len(lines))


def test_tsurf_preview_counts_and_failures(ts_page, tmp_path, monkeypatch):
    path = tmp_path / "s.ts"
    path.write_bytes(b"GOCAD TSurf 1\r\nHEADER {\r\nname:s\r\n}\r\n")
    assert ts_page.preview(path, "2") == "GOCAD TSurf 1\nHEADER {\n"
    assert ts_page.preview(path, "1") == "GOCAD TSurf 1\n"      # replaced, not added to
    for count in ("0", "-3"):
        assert ts_page.preview(path, count) == ""
        with pytest.raises(FileNotFoundError):
            ts_page.preview(tmp_path / "missing.ts", count)
    ts_page.preview(path, "1")
    opened = []
    monkeypatch.setattr(builtins, "open", lambda *a, **k: opened.append(a))
    for count in ("1.5", "", "ten"):
        with pytest.raises(ValueError):
            ts_page.preview(path, count)
    assert opened == [] and ts_page.dlg.textBrowser.toPlainText() == "GOCAD TSurf 1\n"


# ------------------------------------------------------------------ all pages

def test_translated_and_untranslated_texts(pyrun):
    proc = pyrun("""
        from qtpy import QtWidgets
        app = QtWidgets.QApplication([])
        from plugins.gogsurf.new import ofscatter, oftrimesh
        from plugins.gogsurf.tool import facetaxis
        from plugins.gogsurf import sheetidx
        from plugins.gotsurf.impt import meshin
        d = oftrimesh.Dialog()
        buttons = d.findChildren(QtWidgets.QRadioButton)
        buttons[0].setChecked(True)
        print(oftrimesh.Dialog.NAME, ofscatter.Dialog.NAME, d.gsurf.label.text(),
              [b.text() for b in buttons], d.method, ofscatter.Dialog().grabob.lineedit.label.text(),
              sep="|")
        f = facetaxis.Dialog()
        print(facetaxis.Dialog.NAME, f.grabob.lineedit.label.text(), f.grabob.lineedit.edit.text(),
              f.layout.itemAt(1).widget().text(), f.grabob.geom, sep="|")
        m = meshin.Dialog()
        print(meshin.Dialog.NAME, m.input.lineedit.label.text(), m.input.filters, m.columns.label.text(),
              m.columns.edit.text(), m.previewLines.label.text(),
              m.layout.itemAt(3).layout().itemAt(1).widget().text(), sep="|")
        print(sheetidx.dict_sidx_table(dict(IL_FRST=1, IL_LAST=1, IL_NCRT=1, IL_AMNT=1, XL_FRST=1,
                                            XL_LAST=1, XL_NCRT=1, XL_AMNT=1)).table_name)
    """, env={"TAVRA_TRANSLATE_MARK": "^"})
    assert proc.stdout.splitlines() == [
        "^Create Gsurf from Tsurf^|^Create Gsurf from Point^|^Output Gsurf^|"
        "['^nearest^', '^linear^', '^cubic^']|nearest|^Input Point^",
        "^Gsurface calculate normal^|^Gsurface^|^gsurfaces seperated by comma^|^Not work yet^|"
        "['Gsurface']",
        "^Load Gocad tsurf file^|^Gocad tsurf file^|TS files (*.ts);;All files (*)|Columns|"
        "column number, name; default 3,X;4,Y;5,Z|Preview lines|^Load^",
        "^Grid physical index^",
    ]
