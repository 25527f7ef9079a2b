"""Label pages: the graphics and information pages of the style editor, and the
label CSV import page."""
import copy

import numpy as np
import pytest
from qtpy import QtWidgets
from qtpy.QtGui import QColor, QFont, QIcon

from plugins.golabel import looktabs
from plugins.golabel.impt import rowsin
from plugins.golabel.label import Label
from tavra.utils import icon_manager, plotting
from tavra.widgets.style_page import StylePage

import pagetools

XYZ = np.array([[0.0, 0, -1], [1, 1, -2], [2, 2, -3]])


@pytest.fixture
def lab(qapp):
    lab = Label("lab1")
    lab.set_vertexes(XYZ.copy())
    lab.set_labels(["a", "b", "c"])
    lab.set_text_style(dict(copy.deepcopy(plotting.TEXT_STYLE), color=(0, 0, 255, 255), opacity=128,
                            angle=0, anchor=(0.5, 0.5), font_size=12))
    lab.set_font(QFont("DejaVu Sans", 12))
    lab.make_vs2d()
    lab.make_vs3d()
    return lab


@pytest.fixture
def page(lab, qtbot):
    page = looktabs.GraphicsPage(lab)
    qtbot.addWidget(page)
    return page


def rgba(visual):
    return visual.color.rgba[0].tolist()


def form_texts(group):
    form = group.layout()
    out = []
    for row in range(form.rowCount()):
        cells = []
        for role in (QtWidgets.QFormLayout.LabelRole, QtWidgets.QFormLayout.FieldRole):
            w = form.itemAt(row, role).widget()
            cells.append(w.text() if hasattr(w, "text") else type(w).__name__)
        out.append(tuple(cells))
    return out


# ------------------------------------------------------------------ graphics page

def test_pages_are_style_pages_with_titles_and_icons():
    assert issubclass(looktabs.GraphicsPage, StylePage) and issubclass(looktabs.DataInfoPage, StylePage)
    assert looktabs.GraphicsPage.NAME == "Graphics" and looktabs.DataInfoPage.NAME == "Information"
    assert looktabs.GraphicsPage.ICON is icon_manager.icon("genprefs")
    assert looktabs.DataInfoPage.ICON is icon_manager.icon("DataInformation")
    assert isinstance(looktabs.GraphicsPage.ICON, QIcon)
    assert [n for n in vars(looktabs) if not n.startswith("__")] == [
        "Qt", "QColor", "QLabel", "QVBoxLayout", "QFormLayout", "QGroupBox", "QLineEdit",
        "QPushButton", "QColorDialog", "QFontDialog", "QScrollBar", "_", "ima", "StylePage",
        "GraphicsPage", "DataInfoPage"]


def test_import_needs_no_application_and_translates_one_title(pyrun):
    proc = pyrun("""
        from plugins.golabel import looktabs
        from qtpy import QtWidgets
        assert QtWidgets.QApplication.instance() is None
        app = QtWidgets.QApplication([])
        print(looktabs.GraphicsPage.NAME, looktabs.DataInfoPage.NAME,
              looktabs.GraphicsPage.ICON.pixmap(16, 16).isNull())
    """, env={"TAVRA_TRANSLATE_MARK": "@"})
    assert proc.stdout.split() == ["@Graphics@", "Information", "False"]


def test_layout_of_the_graphics_page(page):
    box = page.layout()
    text, geometry = box.itemAt(0).widget(), box.itemAt(1).widget()
    assert (box.count(), text.title(), geometry.title()) == (2, "Text", "Geometry")
    assert form_texts(text) == [("Opacity", "QScrollBar"), ("Pick color", "Pick font")]
    assert form_texts(geometry) == [("Angle", "0"), ("Anchor", "0.5, 0.5"), ("Text Width", "TODO"),
                                    ("Border", "TODO"), ("Fill", "TODO")]
    assert (page.opacity.minimum(), page.opacity.maximum()) == (0, 255)
    assert page.angle.validator() is None and page.anchor.placeholderText() == ""


def test_load_fills_the_page_from_the_labels_own_style(page, lab):
    assert page.text_style is lab.text_style and page.font is lab.text_style["QFont"]
    assert page.opacity.value() == 128
    assert page.qcolor.getRgb() == (0, 0, 255, 128)   # the stored alpha is passed over
    assert (page.angle.text(), page.anchor.text()) == ("0", "0.5, 0.5")


def test_apply_without_changes_writes_every_entry_and_restyles(page, lab):
    style = lab.text_style
    page.apply_changes()
    assert lab.text_style is style
    assert style["color"] == (0, 0, 255, 128) and style["opacity"] == 128
    assert style["angle"] == 0.0 and isinstance(style["angle"], float)
    assert style["anchor"] == [0.5, 0.5]
    assert style["QColor"] == QColor(0, 0, 255, 128) and style["QColor"] is not page.qcolor
    assert style["QFont"] is page.font and style["font_size"] == 12
    for visual in (lab.vs2d["viewer"], lab.vs3d["viewer"]):
        assert rgba(visual) == pytest.approx([0, 0, 1, 128 / 255])
    first = dict(style)
    page.apply_changes()
    assert {k: v for k, v in style.items() if k != "QColor"} == \
        {k: v for k, v in first.items() if k != "QColor"} and style["QColor"] == first["QColor"]
    page.load_style()
    assert page.angle.text() == "0.0"


def test_apply_writes_changed_values(page, lab, monkeypatch):
    monkeypatch.setattr(looktabs, "QColorDialog", type("D", (), {
        "getColor": staticmethod(lambda initial: QColor(255, 51, 0))}))
    monkeypatch.setattr(looktabs, "QFontDialog", type("D", (), {
        "getFont": staticmethod(lambda initial: (QFont("DejaVu Serif", 30), True))}))
    page.color_picker()
    page.font_picker()
    assert lab.text_style["color"] == (0, 0, 255, 255)   # nothing before the apply
    page.opacity.setValue(255)          # by the arrows: no preview, still applied
    page.angle.setText(" 4.5e1 ")
    page.anchor.setText("0.2 ,0.8")
    page.apply_changes()
    style = lab.text_style
    assert (style["color"], style["opacity"], style["angle"]) == ((255, 51, 0, 255), 255, 45.0)
    assert style["anchor"] == [0.2, 0.8] and style["font_size"] == 30
    assert style["QFont"].family() == "DejaVu Serif"
    for visual in (lab.vs2d["viewer"], lab.vs3d["viewer"]):
        assert rgba(visual) == pytest.approx([1.0, 0.2, 0.0, 1.0])
        assert visual.font_size == 30 and visual.anchors == ("left", "top")
        assert visual.rotation == pytest.approx(45)


@pytest.mark.parametrize("angle, anchor", [
    ("abc", "0.5, 0.5"), ("", "0.5, 0.5"), ("0", ""), ("0", "0.2, 0.8,"), ("0", ",0.2"),
    ("0", "0.3"), ("0", "0.1, 0.2, 0.3"),
], ids=["angle-text", "angle-empty", "anchor-empty", "trailing-comma", "leading-comma",
        "one-number", "three-numbers"])
def test_bad_fields_raise_before_anything_is_written(page, lab, angle, anchor):
    style = lab.text_style
    before = dict(style)
    page.angle.setText(angle)
    page.anchor.setText(anchor)
    page.opacity.setValue(3)
    with pytest.raises(ValueError):
        page.apply_changes()
    assert style == before and all(style[k] is before[k] for k in before)
    assert rgba(lab.vs3d["viewer"]) == [0.0, 0.0, 1.0, 1.0]
    page.load_style()                       # the label's style still loads
    assert page.anchor.text() == "0.5, 0.5"


def test_a_font_without_point_size_keeps_the_drawn_size(page, lab, monkeypatch):
    pixel = QFont("DejaVu Sans")
    pixel.setPixelSize(20)
    monkeypatch.setattr(looktabs, "QFontDialog", type("D", (), {
        "getFont": staticmethod(lambda initial: (pixel, True))}))
    page.font_picker()
    page.apply_changes()
    assert lab.text_style["QFont"] is pixel and lab.text_style["font_size"] == 12
    assert lab.vs3d["viewer"].font_size == 12


def test_cancelled_pickers_change_nothing(page, lab, qtbot, monkeypatch):
    asked = []
    monkeypatch.setattr(looktabs, "QColorDialog", type("D", (), {
        "getColor": staticmethod(lambda initial: asked.append(initial) or QColor())}))
    monkeypatch.setattr(looktabs, "QFontDialog", type("D", (), {
        "getFont": staticmethod(lambda initial: asked.append(initial) or (QFont("Serif", 40), False))}))
    colour, font = page.qcolor, page.font
    for caption in ("Pick color", "Pick font"):
        button = next(b for b in page.findChildren(QtWidgets.QPushButton) if b.text() == caption)
        qtbot.mouseClick(button, 1)   # left button, through the page's connection
    assert asked == [colour, font] and page.qcolor is colour and page.font is font
    assert page.qcolor.getRgb() == (0, 0, 255, 128)


def test_dragging_the_bar_previews_on_2d_texts_only(page, lab):
    page.opacity.setValue(60)
    page.opacity.sliderMoved.emit(7)   # the position carried is not used: the bar's value is
    assert rgba(lab.vs2d["viewer"]) == pytest.approx([0, 0, 1, 60 / 255])
    assert rgba(lab.vs3d["viewer"]) == [0.0, 0.0, 1.0, 1.0]
    assert lab.text_style["color"] == (0, 0, 255, 255) and lab.text_style["opacity"] == 128
    page.apply_changes()
    stored = lab.text_style["QColor"]
    page.opacity.setValue(5)
    page.opacity.sliderMoved.emit(5)
    assert stored.alpha() == 60   # the stored colour does not follow the bar


def test_2d_items_of_a_label(lab, qtbot):
    items = lab.pg2d_labels
    assert [i.visual for i in items] == [lab.vs2d["viewer"]] and lab.pg2d_labels is not items
    items[0].setColor(QColor(255, 0, 0, 51))
    assert rgba(lab.vs2d["viewer"]) == pytest.approx([1, 0, 0, 0.2])
    bare = Label("bare")
    bare.set_vertexes(XYZ.copy())
    bare.set_labels(["a", "b", "c"])
    bare.set_text_style(dict(copy.deepcopy(plotting.TEXT_STYLE), color=[0, 0, 0, 255]))
    bare.set_font()
    assert bare.pg2d_labels == []
    page = looktabs.GraphicsPage(bare)
    qtbot.addWidget(page)
    page.opacity.sliderMoved.emit(1)   # nothing to preview, no error


@pytest.mark.parametrize("change, error", [
    (lambda s: s.pop("opacity"), KeyError), (lambda s: s.update(color=(1, 2, 3)), ValueError),
    (lambda s: s.update(anchor=[0.3]), ValueError),
])
def test_a_style_that_cannot_be_loaded(lab, change, error):
    change(lab.text_style)
    with pytest.raises(error):
        looktabs.GraphicsPage(lab)


# ------------------------------------------------------------------ information page

def test_information_page_shows_name_and_count_once(qtbot):
    lab = Label("lab1")
    lab.set_vertexes(np.zeros((12, 3)))
    page = looktabs.DataInfoPage(lab)
    qtbot.addWidget(page)
    form = page.layout().itemAt(0).layout()
    rows = [(form.itemAt(r, QtWidgets.QFormLayout.LabelRole).widget().text(),
             form.itemAt(r, QtWidgets.QFormLayout.FieldRole).widget().text()) for r in range(2)]
    assert rows == [("Object name", "lab1"), ("Number of labels", "12")]
    before = set(vars(page))
    for _ in range(2):
        page.load_style()
        page.apply_changes()
    lab.name = "other"
    lab.set_vertexes(np.zeros((2, 3)))
    assert set(vars(page)) == before == {"dob"}
    assert form.itemAt(0, QtWidgets.QFormLayout.FieldRole).widget().text() == "lab1"
    assert form.itemAt(1, QtWidgets.QFormLayout.FieldRole).widget().text() == "12"


def test_information_page_of_a_label_without_vertices(qapp):
    with pytest.raises(AttributeError):
        looktabs.DataInfoPage(Label("empty"))


# ------------------------------------------------------------------ CSV import page

EXAMPLE = b"1, 2, 3, labela\r\n4, 5, 6, labelb\n"


@pytest.fixture
def csv_page(qtbot):
    return pagetools.Page(rowsin, qtbot)


def test_csv_page_rows(csv_page):
    d = csv_page.dlg
    assert d.windowTitle() == d.NAME == "Load CSV file"
    assert d.HELP_BODY == "<b>Example</b> <br>1, 2, 3, labela <br>4, 5, 6, labelb <br>"
    assert d.input.filters == "CSV files (*.csv);;All files (*)"
    assert d.input.lineedit.label.text() == "CSV file"
    assert (d.object_name.label.text(), d.object_name.edit.text()) == ("Object name", "")
    assert (d.previewLines.label.text(), d.previewLines.edit.text()) == ("Preview lines", "50")
    bar = d.layout.itemAt(2).layout()
    assert bar.itemAt(0).widget() is d.previewLines and bar.itemAt(1).widget().text() == "Load"
    assert d.layout.itemAt(3).widget() is d.textBrowser and d.textBrowser.parent() is d
    assert d.textBrowser.fontFamily() == "monospace" and d.textBrowser.isReadOnly()
    assert d.layout.itemAt(4).widget() is d.action and d.layout.count() == 5


def test_csv_preview(csv_page, tmp_path):
    path = tmp_path / "labels.csv"
    path.write_bytes(EXAMPLE)
    assert csv_page.preview(path) == "1, 2, 3, labela\n4, 5, 6, labelb\n"
    assert csv_page.preview(path, "1") == "1, 2, 3, labela\n"   # replaced, not added
    path.write_bytes(b"<b>x</b>, 1, 2, 3\n")
    assert csv_page.preview(path) == "<b>x</b>, 1, 2, 3\n"        # plain text, never parsed
    for count in ("0", " -3 "):
        assert csv_page.preview(path, count) == ""
    with pytest.raises(FileNotFoundError):
        csv_page.preview(tmp_path / "missing.csv", "0")


@pytest.mark.parametrize("count", ["1.5", "", "ten"])
def test_csv_preview_refuses_a_bad_count_and_keeps_the_view(csv_page, tmp_path, count):
    path = tmp_path / "labels.csv"
    path.write_bytes(EXAMPLE)
    csv_page.preview(path, "1")
    with pytest.raises(ValueError):
        csv_page.preview(tmp_path / "missing.csv", count)   # refused before the open
    assert csv_page.dlg.textBrowser.toPlainText() == "1, 2, 3, labela\n"


def test_csv_page_emits_texts_as_typed(csv_page):
    d = csv_page.dlg
    d.apply()
    d.input.lineedit.edit.setText(" /data/wells.csv ")
    d.object_name.edit.setText(" wells ")
    d.apply()
    assert csv_page.got == [("", ""), (" /data/wells.csv ", " wells ")]
    assert all(type(v) is str for pair in csv_page.got for v in pair)


def test_csv_page_translates_what_it_should(pyrun):
    proc = pyrun("""
        from qtpy import QtWidgets
        app = QtWidgets.QApplication([])
        from plugins.golabel.impt import rowsin
        d = rowsin.Dialog()
        button = d.layout.itemAt(2).layout().itemAt(1).widget()
        print(d.NAME, d.HELP_BODY[:4], d.input.lineedit.label.text(), d.input.filters, button.text(),
              d.object_name.label.text(), d.previewLines.label.text(), sep="|")
    """, env={"TAVRA_TRANSLATE_MARK": "@"})
    assert proc.stdout.strip() == ("@Load CSV file@|@<b>|@CSV file@|CSV files (*.csv);;All files (*)|"
                                   "@Load@|Object name|Preview lines")
