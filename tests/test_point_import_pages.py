"""Point import pages: header dump, array text and GOCAD VSet."""
import builtins
import locale
import os
import re

import pytest
from qtpy import QtWidgets

from plugins.gopoint.impt import arrayin, dotsetin, trclist

import pagetools

HINT = "column number, name; default 3,X;4,Y;5,Z"
HELP = ("Read the text file from SeisSpace tool Zeb Header Dump.<br>"
        "ZEB_HDR_DUMP $Revision: 20070726.0 $<br>Select header list mode: List<br>")

# Screen order of each page: ("row", attr, caption, initial text), ("bar", [rows or
# "Load"]), "view", "action". A file row's initial text is its path.
LAYOUTS = {
    trclist: [("row", "input", "TXT file", ""), ("row", "object_name", "Object name", ""),
              ("bar", [("row", "preview_lines", "Preview lines", "50"), "Load",
                       ("row", "skip_lines", "Skip lines", "-1")]),
              "view", "action"],
    arrayin: [("row", "input", "TXT file", ""), ("row", "fileComment", "Comment", "#"),
              ("row", "fileDelimiter", "Delimiter", "comma"),
              ("row", "columnNames", "Column names", "X,Y,Z"),
              ("row", "object_name", "Object name", ""),
              ("bar", [("row", "previewLines", "Preview lines", "50"), "Load"]),
              "view", "action"],
    dotsetin: [("row", "input", "Gocad vset file", ""), ("row", "columns", "Columns", HINT),
               ("row", "object_name", "Object name", ""),
               ("bar", [("row", "previewLines", "Preview lines", "50"), "Load"]),
               "view", "action"],
}
# module, title, help text, file filter, sig_start's signature, payload of a fresh page
PAGES = [
    (trclist, "Load SeisSpace Header Dump file", HELP, "TXT files (*.txt);;All files (*)",
     "sig_start(QString,QString,int)", ("", "", -1)),
    (arrayin, "Numpy load text file", None, None,
     "sig_start(QString,QString,QString,QString,QString)", ("", "#", "comma", "X,Y,Z", "")),
    (dotsetin, "Load Gocad vset file", None, "VSet files (*.vs);;All files (*)",
     "sig_start(QString,QString,QString)", ("", HINT, "")),
]
IDS = ["trclist", "arrayin", "dotsetin"]
COUNT = {trclist: "preview_lines", arrayin: "previewLines", dotsetin: "previewLines"}


class Page(pagetools.Page):
    def __init__(self, mod, qtbot):
        super().__init__(mod, qtbot)
        self.count = getattr(self.dlg, COUNT[mod]).edit
        self.view = self.dlg.textBrowser

    def set(self, attr, text):
        row = getattr(self.dlg, attr)
        (row.lineedit.edit if attr == "input" else row.edit).setText(text)

    def preview(self, path, count=None):
        # the header-dump page names its count row otherwise
        if count is not None:
            self.count.setText(count)
        return super().preview(path)

    def load_button(self):
        for w in self.dlg.findChildren(QtWidgets.QPushButton):
            if w.text() == "Load":
                return w


@pytest.fixture(params=[trclist, arrayin, dotsetin], ids=IDS)
def page(request, qtbot):
    return Page(request.param, qtbot)


def write(tmp_path, data, name="points.txt"):
    path = tmp_path / name
    path.write_bytes(data)
    return path


def check_items(dlg, layout, expected):
    assert layout.count() == len(expected)
    for i, want in enumerate(expected):
        item = layout.itemAt(i)
        if want == "view":
            view = item.widget()
            assert view is dlg.textBrowser and isinstance(view, QtWidgets.QTextBrowser)
            assert view.parent() is dlg and view.currentFont().family() == "monospace"
            assert view.toPlainText() == ""
        elif want == "action":
            assert item.widget() is dlg.action
        elif want == "Load":
            assert isinstance(item.widget(), QtWidgets.QPushButton) and item.widget().text() == "Load"
        elif want[0] == "bar":
            assert isinstance(item.layout(), QtWidgets.QHBoxLayout)
            check_items(dlg, item.layout(), want[1])
        else:
            _, attr, caption, text = want
            row = getattr(dlg, attr)
            assert item.widget() is row
            edit_row = row.lineedit if attr == "input" else row
            assert (edit_row.label.text(), edit_row.edit.text()) == (caption, text)


@pytest.mark.parametrize("mod,title,help_body,filters,signature,_payload", PAGES, ids=IDS)
def test_rows_titles_and_signal(qtbot, mod, title, help_body, filters, signature, _payload):
    dlg = mod.Dialog()
    qtbot.addWidget(dlg)
    assert dlg.windowTitle() == mod.Dialog.NAME == title
    assert mod.Dialog.HELP_BODY == help_body
    assert dlg.input.filters == filters and not dlg.input.new
    assert mod.Dialog.sig_start.signatures == (signature,)
    check_items(dlg, dlg.layout, LAYOUTS[mod])


@pytest.mark.parametrize("mod,_t,_h,_f,_s,payload", PAGES, ids=IDS)
def test_fresh_page_emits_its_initial_texts_on_each_confirmation(qtbot, mod, _t, _h, _f, _s,
                                                                 payload):
    p = Page(mod, qtbot)
    p.dlg.apply()
    p.dlg.apply()
    assert p.got == [payload, payload]
    assert [type(v) for v in p.got[0]] == [type(v) for v in payload]


@pytest.mark.parametrize("skip,emitted", [(" 3 ", 3), ("+3", 3), ("0", 0), ("-1", -1)])
def test_header_dump_page_emits_skip_count_as_whole_number(qtbot, skip, emitted):
    p = Page(trclist, qtbot)
    p.set("input", " dump.txt ")
    p.set("object_name", " north ")
    p.set("skip_lines", skip)
    p.dlg.apply()
    assert p.got == [(" dump.txt ", " north ", emitted)]


@pytest.mark.parametrize("skip", ["", "1.5", "three"])
def test_header_dump_page_bad_skip_count_raises_and_emits_nothing(qtbot, skip):
    p = Page(trclist, qtbot)
    p.set("skip_lines", skip)
    with pytest.raises(ValueError):
        p.dlg.apply()
    assert p.got == []


def test_array_page_lowers_only_the_delimiter(qtbot):
    p = Page(arrayin, qtbot)
    for attr, text in [("input", " a.txt "), ("fileComment", " ; "), ("fileDelimiter", "Comma"),
                       ("columnNames", " X, Y ,Z "), ("object_name", "Wells A")]:
        p.set(attr, text)
    p.dlg.apply()
    p.set("fileDelimiter", " TAB ")
    p.set("object_name", "")
    p.dlg.apply()
    assert p.got == [(" a.txt ", " ; ", "comma", " X, Y ,Z ", "Wells A"),
                     (" a.txt ", " ; ", " tab ", " X, Y ,Z ", "")]


def test_vset_page_sends_texts_unchanged(qtbot):
    p = Page(dotsetin, qtbot)
    p.set("input", " /no/such/points.vs ")
    p.set("object_name", "  top S1 ")
    p.dlg.apply()
    p.set("columns", "3,X;4,Y;5,Z")
    p.set("object_name", "")
    p.dlg.apply()
    assert p.got == [(" /no/such/points.vs ", HINT, "  top S1 "),
                     (" /no/such/points.vs ", "3,X;4,Y;5,Z", "")]


TEN_CRLF = b"".join(b"line %d\r\n" % i for i in range(1, 11))


@pytest.mark.parametrize("data,count,shown", [
    (TEN_CRLF, None, "".join("line %d\n" % i for i in range(1, 11))),
    (TEN_CRLF, " 3 ", "line 1\nline 2\nline 3\n"),
    (b"first\nlast", "+5", "first\nlast"),
    (b"<html><b>bold</b> &amp;\n<i>x</i>\n", "50", "<html><b>bold</b> &amp;\n<i>x</i>\n"),
], ids=["all-of-ten", "three", "no-last-end", "markup-as-text"])
def test_preview_shows_first_lines_as_plain_text(page, tmp_path, data, count, shown):
    assert page.preview(write(tmp_path, data), count) == shown


@pytest.mark.parametrize("count", ["0", "-2"])
def test_preview_count_zero_or_below_empties_view(page, tmp_path, count):
    page.preview(write(tmp_path, TEN_CRLF), "2")
    assert page.preview(write(tmp_path, TEN_CRLF), count) == ""


@pytest.mark.parametrize("count", ["8.0", "", "x"])
def test_preview_bad_count_raises_before_open_and_keeps_view(page, tmp_path, monkeypatch, count):
    page.preview(write(tmp_path, TEN_CRLF), "1")
    opened = []
    monkeypatch.setattr(builtins, "open", lambda *a, **k: opened.append(a))
    with pytest.raises(ValueError):
        page.preview(tmp_path / "points.txt", count)
    assert opened == [] and page.view.toPlainText() == "line 1\n"


@pytest.mark.parametrize("path", ["", "missing.txt"])
def test_preview_of_unopenable_file_raises_and_keeps_view(page, tmp_path, path):
    page.preview(write(tmp_path, TEN_CRLF), "1")
    with pytest.raises(FileNotFoundError):
        page.preview(tmp_path / path if path else "", "3")
    assert page.view.toPlainText() == "line 1\n"


def test_load_button_previews(page, tmp_path, qtbot):
    page.set("input", str(write(tmp_path, TEN_CRLF)))
    page.count.setText("2")
    page.load_button().click()
    assert page.view.toPlainText() == "line 1\nline 2\n"
    page.count.setText("8.0")
    with qtbot.capture_exceptions() as caught:
        page.load_button().click()
    assert [type(e[1]) for e in caught] == [ValueError]
    assert page.view.toPlainText() == "line 1\nline 2\n"


@pytest.mark.parametrize("end", [b"\n", b"\r\n", b"\r", b""], ids=["lf", "crlf", "cr", "none"])
def test_preview_shows_a_line_of_1mib_whole_and_refuses_a_longer_one(page, tmp_path, end):
    bound = 1 << 20
    shown = "first\n" + "x" * bound + ("\n" if end else "")
    assert page.preview(write(tmp_path, b"first\n" + b"x" * bound + end), "3") == shown
    path = write(tmp_path, b"first\n" + b"x" * (bound + 1) + end, "long.txt")
    with pytest.raises(ValueError, match="^{} is not a text file: line 2 is longer than {} characters$"
                       .format(re.escape(str(path)), bound)):
        page.preview(path)
    assert page.view.toPlainText() == shown


def test_header_dump_preview_drops_bytes_that_are_not_utf8(qtbot, tmp_path):
    p = Page(trclist, qtbot)
    assert p.preview(write(tmp_path, b"a\xffb\xe2\x82\n\xc3\xa9\n"), "5") == "ab\n\u00e9\n"


@pytest.mark.parametrize("mod", [arrayin, dotsetin], ids=IDS[1:])
def test_other_previews_refuse_undecodable_bytes(qtbot, tmp_path, mod):
    if locale.getpreferredencoding(False).lower().replace("-", "") != "utf8":
        pytest.skip("needs a UTF-8 default text encoding")
    p = Page(mod, qtbot)
    p.preview(write(tmp_path, b"kept\n"), "1")
    with pytest.raises(UnicodeDecodeError):
        p.preview(write(tmp_path, b"a\xffb\n", "bad.txt"), "5")
    assert p.view.toPlainText() == "kept\n"


def test_vset_page_previews_a_gocad_vset_file(qtbot, testdata):
    path = os.path.join(testdata, "gocad", "opengeode", "points.vs")
    with open(path) as f:
        lines = f.readlines()
    p = Page(dotsetin, qtbot)
    assert p.preview(path) == "".join(lines[:50])
    assert p.preview(path, "3") == "GOCAD VSet 1 \nHEADER {\nname: points\n"
    p.dlg.apply()
    assert p.got == [(path, HINT, "")]


def test_translated_texts_and_untranslated_ones(pyrun):
    proc = pyrun("""
        from qtpy import QtWidgets
        app = QtWidgets.QApplication([])
        from plugins.gopoint.impt import arrayin, dotsetin, trclist
        for mod in (trclist, arrayin, dotsetin):
            d = mod.Dialog()
            labels = [w.text() for w in d.findChildren(QtWidgets.QLabel)]
            load = [b.text() for b in d.findChildren(QtWidgets.QPushButton) if "Load" in b.text()]
            print(d.NAME, str(d.HELP_BODY)[:5], d.input.filters, *load, *labels, sep="|")
    """, env={"TAVRA_TRANSLATE_MARK": "@"})
    assert proc.stdout.splitlines() == [
        "@Load SeisSpace Header Dump file@|@Read|TXT files (*.txt);;All files (*)|@Load@|"
        "@TXT file@|@Object name@|Preview lines|Skip lines",
        "@Numpy load text file@|None|None|@Load@|@TXT file@|Comment|Delimiter|Column names|"
        "Object name|Preview lines",
        "@Load Gocad vset file@|None|VSet files (*.vs);;All files (*)|@Load@|@Gocad vset file@|"
        "Columns|Object name|Preview lines",
    ]


@pytest.mark.parametrize("nul_at", [8190, 8191, 8192, 8193])
def test_preview_refuses_a_nul_byte_among_the_first_8_kib_and_shows_one_past_them(page, tmp_path, nul_at):
    data = bytearray(b"".join(b"line %04d\n" % i for i in range(900)))
    data[nul_at] = 0
    path = write(tmp_path, bytes(data))
    if nul_at < 8192:
        with pytest.raises(ValueError, match="^{} is not a text file: it holds a NUL byte$".format(
                re.escape(str(path)))):
            page.preview(path, "900")
    else:
        assert page.preview(path, "900") == data.decode()
