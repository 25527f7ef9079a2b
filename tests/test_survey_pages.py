"""Corner-file import pages (.sgmt and qmcrn) and the survey geometry viewer."""
import builtins
import gc
import locale
import weakref

import os

import pytest
from qtpy import QtWidgets

from plugins.gosurvey.impt import cornerin, edgein
from plugins.gosurvey.tool import gridinfo

# module, title, chooser caption, own filter, count row attribute, view attribute
PAGES = [
    (cornerin, "Load sgmt file", "sgmt file", "SGMT files (*.sgmt)", "previewLines", "textBrowser"),
    (edgein, "Load QMCRN file", "QMCRN file", "DC files (*.dc)", "preview_lines", "text_browser"),
]
TEN_CRLF = b"".join(b"line %d\r\n" % i for i in range(1, 11))


class Page:
    def __init__(self, mod, count_attr, view_attr, qtbot):
        self.dlg = mod.Dialog()
        qtbot.addWidget(self.dlg)
        self.count = getattr(self.dlg, count_attr).edit
        self.view = getattr(self.dlg, view_attr)
        self.got = []
        self.dlg.sig_start.connect(lambda *a: self.got.append(a))

    def preview(self, path, count=None):
        self.dlg.input.lineedit.edit.setText(str(path))
        if count is not None:
            self.count.setText(count)
        self.dlg.load_lines()
        return self.view.toPlainText()


@pytest.fixture(params=PAGES, ids=["cornerin", "edgein"])
def page(request, qtbot):
    mod, _, _, _, count_attr, view_attr = request.param
    return Page(mod, count_attr, view_attr, qtbot)


def write(tmp_path, data, name="corners.txt"):
    path = tmp_path / name
    path.write_bytes(data)
    return path


@pytest.mark.parametrize("mod,title,caption,own_filter,count_attr,view_attr", PAGES,
                         ids=["cornerin", "edgein"])
def test_page_rows_texts_and_order(qtbot, mod, title, caption, own_filter, count_attr, view_attr):
    dlg = mod.Dialog()
    qtbot.addWidget(dlg)
    assert dlg.windowTitle() == mod.Dialog.NAME == title
    assert dlg.input.filters == own_filter + ";;All files (*)"
    assert dlg.input.lineedit.label.text() == caption
    assert dlg.object_name.label.text() == "Survey name" and dlg.object_name.edit.text() == ""
    count, view = getattr(dlg, count_attr), getattr(dlg, view_attr)
    assert count.label.text() == "Preview lines" and count.edit.text() == "50"
    assert isinstance(view, QtWidgets.QTextBrowser) and view.parent() is dlg
    assert view.isReadOnly() and view.toPlainText() == ""
    assert view.currentFont().family() == "monospace"
    layout = dlg.layout
    items = [layout.itemAt(i) for i in range(layout.count())]
    assert [it.widget() for it in items[:2]] == [dlg.input, dlg.object_name]
    bar = items[2].layout()
    assert bar.itemAt(0).widget() is count
    assert bar.itemAt(1).widget().text() == "Load"
    assert [it.widget() for it in items[3:]] == [view, dlg.action]
    other = "previewLines" if count_attr == "preview_lines" else "preview_lines"
    assert not hasattr(dlg, other) and not hasattr(dlg, "load_object")
    assert mod.Dialog.HELP_BODY is None


@pytest.mark.parametrize("data,count,shown", [
    (TEN_CRLF, "3", "line 1\nline 2\nline 3\n"),
    (b"".join(b"r%d\n" % i for i in range(12)), None, "".join("r%d\n" % i for i in range(12))),
    (TEN_CRLF, " 7 ", "".join("line %d\n" % i for i in range(1, 8))),
    (TEN_CRLF, "+2", "line 1\nline 2\n"),
    (b"one\r\ntwo", "1" * 30, "one\ntwo"),
    (b"a\rb\rc\r", "2", "a\nb\n"),
    (b"first\nlast", "5", "first\nlast"),
    (b"", "5", ""),
    (b"<b>bold</b>\n<i>x</i> &amp; y\n", "50", "<b>bold</b>\n<i>x</i> &amp; y\n"),
], ids=["crlf-3-of-10", "default-50-of-12", "blanks", "sign", "huge-count", "lone-cr", "no-last-end",
        "empty-file", "markup-kept"])
def test_preview_shows_first_lines_as_plain_text(page, tmp_path, data, count, shown):
    assert page.preview(write(tmp_path, data), count) == shown
    if shown:  # the fixed-width format survives the replacement
        cursor = page.view.textCursor()
        cursor.setPosition(1)
        assert cursor.charFormat().fontFamily() == "monospace"


@pytest.mark.parametrize("count", ["0", "-5"])
def test_count_zero_or_below_empties_view_but_still_opens(page, tmp_path, count):
    page.preview(write(tmp_path, TEN_CRLF), "2")
    assert page.preview(write(tmp_path, TEN_CRLF), count) == ""
    with pytest.raises(FileNotFoundError):
        page.preview(tmp_path / "missing.sgmt", count)


@pytest.mark.parametrize("count", ["x", "2.5", "", "1e2"])
def test_bad_count_raises_before_open_and_keeps_view(page, tmp_path, monkeypatch, count):
    page.preview(write(tmp_path, TEN_CRLF), "1")
    opened = []
    monkeypatch.setattr(builtins, "open", lambda *a, **k: opened.append(a))
    with pytest.raises(ValueError):
        page.preview(tmp_path / "missing.sgmt", count)
    assert opened == [] and page.view.toPlainText() == "line 1\n"


@pytest.mark.parametrize("path", ["", "missing.sgmt", "."])
def test_unopenable_file_raises_os_error_and_keeps_view(page, tmp_path, path):
    page.preview(write(tmp_path, TEN_CRLF), "1")
    with pytest.raises(OSError):
        page.preview(tmp_path / path if path else "", "3")
    assert page.view.toPlainText() == "line 1\n"


class CountingFile:
    """Stands between the page and a real file: counts reads, sees the close."""

    def __init__(self, real, log):
        self.real, self.log = real, log
        log.append(self)
        self.reads, self.closed = 0, False

    def readline(self, *size):
        self.reads += 1
        return self.real.readline(*size)

    @property
    def buffer(self):       # the bytes looked at first for signs of a binary file
        return self.real.buffer

    def seek(self, *a):
        return self.real.seek(*a)

    def close(self):
        self.closed = True
        self.real.close()


@pytest.fixture
def counting_open(monkeypatch):
    log, real_open = [], builtins.open

    def fake(path, mode="r", **kw):
        assert mode == "r" and kw.get("encoding") is None
        return CountingFile(real_open(path, mode, **kw), log)
    monkeypatch.setattr(builtins, "open", fake)
    return log


def test_preview_reads_only_the_asked_lines_and_closes(page, tmp_path, counting_open):
    page.preview(write(tmp_path, TEN_CRLF), "3")
    assert [(f.reads, f.closed) for f in counting_open] == [(3, True)]


def test_undecodable_bytes_raise_close_file_and_keep_view(page, tmp_path, counting_open):
    if locale.getpreferredencoding(False).lower().replace("-", "") != "utf8":
        pytest.skip("needs a UTF-8 default text encoding")
    page.preview(write(tmp_path, b"kept\n"), "1")
    with pytest.raises(UnicodeDecodeError):
        page.preview(write(tmp_path, b"ok\n\xff\xfe bad\n" * 3000, "bad.sgmt"), "50")
    assert counting_open[-1].closed and page.view.toPlainText() == "kept\n"


def test_load_button_replaces_the_whole_preview(page, tmp_path, qtbot):
    page.dlg.input.lineedit.edit.setText(str(write(tmp_path, TEN_CRLF)))
    page.count.setText("4")
    button = page.dlg.layout.itemAt(2).layout().itemAt(1).widget()
    button.click()
    assert page.view.toPlainText().count("\n") == 4
    page.dlg.input.lineedit.edit.setText(str(write(tmp_path, b"other\n", "b.dc")))
    button.click()
    assert page.view.toPlainText() == "other\n"


def test_load_button_error_reaches_the_host_as_raised(page, qtbot):
    page.count.setText("x")
    button = page.dlg.layout.itemAt(2).layout().itemAt(1).widget()
    with qtbot.capture_exceptions() as caught:
        button.click()
    assert [type(e[1]) for e in caught] == [ValueError]


@pytest.mark.parametrize("mod", [cornerin, edgein])
def test_page_is_freed_once_dropped(qapp, mod):
    ref = weakref.ref(mod.Dialog())
    gc.collect()
    assert ref() is None


def test_apply_emits_texts_as_typed(page, tmp_path):
    page.dlg.apply()
    page.dlg.input.lineedit.edit.setText(" /no/such/file.sgmt ")
    page.dlg.object_name.edit.setText("  north ")
    page.dlg.apply()
    page.preview(write(tmp_path, TEN_CRLF), "2")
    page.dlg.input.lineedit.edit.setText(" /no/such/file.sgmt ")
    page.dlg.apply()
    assert page.got == [("", ""), (" /no/such/file.sgmt ", "  north "),
                        (" /no/such/file.sgmt ", "  north ")]


def test_translated_texts_and_untranslated_ones(pyrun):
    proc = pyrun("""
        from qtpy import QtWidgets
        app = QtWidgets.QApplication([])
        from plugins.gosurvey.impt import cornerin, edgein
        for mod, count in ((cornerin, "previewLines"), (edgein, "preview_lines")):
            d = mod.Dialog()
            button = d.layout.itemAt(2).layout().itemAt(1).widget()
            print(d.NAME, d.input.lineedit.label.text(), d.input.filters, button.text(),
                  d.object_name.label.text(), getattr(d, count).label.text(), sep="|")
    """, env={"TAVRA_TRANSLATE_MARK": "@"})
    assert proc.stdout.splitlines() == [
        "@Load sgmt file@|@sgmt file@|SGMT files (*.sgmt);;All files (*)|@Load@|Survey name|"
        "Preview lines",
        "@Load QMCRN file@|@QMCRN file@|DC files (*.dc);;All files (*)|@Load@|Survey name|"
        "Preview lines",
    ]


def test_stand_alone_page_survives_an_error_in_a_slot(page_main, tmp_path):
    # a count that is no number, loaded from the running page: the error is printed
    # and the program goes on to the end of its event loop
    (tmp_path / "sitecustomize.py").write_text(
        "from qtpy import QtCore, QtWidgets\n"
        "_orig = QtWidgets.QApplication.exec_\n"
        "def _press():\n"
        "    for w in QtWidgets.QApplication.topLevelWidgets():\n"
        "        if hasattr(w, 'load_lines'):\n"
        "            w.preview_lines.edit.setText('x')\n"
        "            for b in w.findChildren(QtWidgets.QPushButton):\n"
        "                if b.text() == 'Load':\n"
        "                    b.click()\n"
        "def _exec(*a):\n"
        "    QtCore.QTimer.singleShot(100, _press)\n"
        "    QtCore.QTimer.singleShot(400, QtWidgets.QApplication.quit)\n"
        "    return _orig()\n"
        "QtWidgets.QApplication.exec_ = _exec\n")
    proc = page_main("plugins.gosurvey.impt.edgein",
                     env={"PYTHONPATH": str(tmp_path) + os.pathsep + os.environ["PYTHONPATH"]})
    assert proc.returncode == 0, proc.stderr
    assert "ValueError" in proc.stderr


# ------------------------------------------------------------------ geometry viewer

LABELS = ["X of origin", "Y of origin", "Azimuth of inlines", "Minimum inline number",
          "Maximum inline number", "Number of inlines", "Distance between inlines",
          "Azimuth of crosslines", "Minimum crossline number", "Maximum crossline number",
          "Number of crosslines", "Distance between crosslines", "X of the first inline end",
          "Y of the first inline end", "X of the first crossline end",
          "Y of the first crossline end", "X of the last inline end", "Y of the last inline end"]
KEYS = ["x_origin", "y_origin", "azimuth_iline", "ilno_min", "ilno_max", "il_amnt", "il_dist",
        "azimuth_xline", "xlno_min", "xlno_max", "xl_amnt", "xl_dist", "x_filend", "y_filend",
        "x_fxlend", "y_fxlend", "x_lilend", "y_lilend"]
# value in binning -> text shown
CASES = [(1000.0, "1000.0"), (2000, "2000.0"), (90.0, "90.0"), (100, "100"), (200, "200"),
         (101.0, "101"), (12.3456, "12.35"), (-30.004, "-30.0"), (-3.9, "-3"), (5, "5"),
         (2.0, "2"), (0.125, "0.12"), (1e16, "1e+16"), (1500.5, "1500.5"), (12.5, "12.5"),
         (-45.0, "-45.0"), (0.005, "0.01"), (123456.789, "123456.79")]


class Survey:
    def __init__(self, binning):
        self.binning = binning


class Parent(QtWidgets.QWidget):
    pass


@pytest.fixture
def critical(monkeypatch):
    calls = []

    class Box:
        @staticmethod
        def critical(*args):
            calls.append(args)
    monkeypatch.setattr(gridinfo, "QMessageBox", Box)
    return calls


def rows(viewer):
    groups = viewer.findChildren(QtWidgets.QGroupBox)
    if not groups:
        return None, []
    form = groups[0].layout()
    out = []
    for i in range(form.rowCount()):
        label = form.itemAt(i, QtWidgets.QFormLayout.LabelRole).widget()
        field = form.itemAt(i, QtWidgets.QFormLayout.FieldRole).widget()
        out.append((label.text(), field.text(), field.isReadOnly()))
    return groups, out


def make_parent(qtbot, **attrs):
    parent = Parent()
    qtbot.addWidget(parent)
    for k, v in attrs.items():
        setattr(parent, k, v)
    return parent


def test_viewer_shows_eighteen_read_only_rows(qtbot, critical):
    np = pytest.importorskip("numpy")
    binning = dict(zip(KEYS, [v for v, _ in CASES]))
    binning["y_filend"] = np.float64(1500.5)
    survey = Survey(binning)
    parent = make_parent(qtbot, survey=survey)
    viewer = gridinfo.Gridinfo(parent)
    assert critical == []
    assert viewer.parent is parent and viewer.survey is survey
    assert viewer.windowTitle() == "Survey geometry"
    groups, got = rows(viewer)
    assert [g.title() for g in groups] == ["Binning parameters"]
    assert got == [(label, text, True) for label, (_, text) in zip(LABELS, CASES)]
    assert viewer.findChildren(QtWidgets.QPushButton) == []
    # a snapshot: later changes of the survey do not reach an open viewer
    binning["x_origin"] = 1.0
    survey.binning = {}
    assert rows(viewer)[1][0][1] == "1000.0"


@pytest.mark.parametrize("parent_attrs", [None, {}, {"survey": None}, {"survey": object()}],
                         ids=["no-parent", "parent-without-survey", "survey-none",
                              "survey-never-initialised"])
def test_viewer_without_survey_geometry_shows_error_box(qtbot, critical, parent_attrs):
    parent = None if parent_attrs is None else make_parent(qtbot, **parent_attrs)
    viewer = gridinfo.Gridinfo(parent)
    qtbot.addWidget(viewer)
    assert critical == [(viewer, "Error", "None survey geometry has been loaded yet.")]
    assert viewer.windowTitle() == "" and rows(viewer) == (None, [])
    assert viewer.survey is (parent_attrs or {}).get("survey")


def test_viewer_texts_pass_through_translation(pyrun):
    proc = pyrun("""
        from qtpy import QtWidgets
        app = QtWidgets.QApplication([])
        from plugins.gosurvey.tool import gridinfo
        calls = []
        class Box:
            critical = staticmethod(lambda *a: calls.append(a[1:]))
        gridinfo.QMessageBox = Box
        gridinfo.Gridinfo(None)
        w = QtWidgets.QWidget()
        w.survey = type("S", (), {})()
        w.survey.binning = {k: 1.0 for k in %r}
        v = gridinfo.Gridinfo(w)
        group = v.findChild(QtWidgets.QGroupBox)
        label = group.layout().itemAt(0, QtWidgets.QFormLayout.LabelRole).widget()
        print(calls, v.windowTitle(), group.title(), label.text(), sep="|")
    """ % KEYS, env={"TAVRA_TRANSLATE_MARK": "@"})
    assert proc.stdout == ("[('@Error@', '@None survey geometry has been loaded yet.@')]|"
                           "@Survey geometry@|@Binning parameters@|@X of origin@\n")


def test_viewer_of_a_real_initialised_survey(qtbot, critical):
    survey_mod = pytest.importorskip("plugins.gosurvey.survey")
    survey = survey_mod.Survey("north")
    survey.set_geometry({"P1_ILNO": 100, "P1_XLNO": 10, "P1_CRSX": 1000.0, "P1_CRSY": 2000.0,
                         "P2_ILNO": 100, "P2_XLNO": 20, "P2_CRSX": 1000.0, "P2_CRSY": 2250.0,
                         "P3_ILNO": 200, "P3_XLNO": 10, "P3_CRSX": 2234.56, "P3_CRSY": 2000.0})
    parent = make_parent(qtbot, survey=survey)
    assert rows(gridinfo.Gridinfo(parent)) == (None, [])  # geometry set, never initialised
    assert len(critical) == 1
    survey.initialize()
    _, got = rows(gridinfo.Gridinfo(parent))
    shown = dict((label, text) for label, text, _ in got)
    assert len(got) == 18 and len(critical) == 1
    assert (shown["X of origin"], shown["Number of inlines"], shown["Number of crosslines"],
            shown["Distance between inlines"], shown["X of the last inline end"]) == \
        ("1000.0", "101", "11", "12.35", "2234.56")
