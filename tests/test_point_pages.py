"""Point pages: the rows, titles and signals of every point page; the behaviour of
ASCII export and of the pages that ask for a new point object (typed coordinates,
random numbers, an existing point, a surface's vertices, merged points). The
edit and inspection pages behave as tests/test_point_edit_pages.py shows."""
import os

import numpy as np
import pytest
from qtpy.QtWidgets import QLabel, QRadioButton, QTextEdit

from plugins.gopoint.edit import fencekeep, gridindex, throwgap, valuetrim
from plugins.gopoint.expt import textout
from plugins.gopoint.new import ofdupe, ofentry, ofnoise, ofskin, unionset
from plugins.gopoint.tool import scatterxy
from plugins.gopoint.point import Point
from tavra.utils.envars import DELIMITER2CHAR

from pagetools import Host, Page, listed

CLIP_HELP = ("If no limit on minimum value, leave it blank.<br>"
             "If no limit on maximum value, leave it blank.<br>")
# module, NAME, HELP_BODY, sig_start's signature, rows in screen order as
# (attribute, caption, starting text) - a row of the layout that is a box lists its rows
PAGES = [
    (textout, "Export ASCII file", None,
     "QString,QString,QVariantList,QVariantList,QString,QString",
     [("output", "File", ""), ("grabob", "Object", ""), ("props", "Properties", "X, Y, Z"),
      ("formats", "Formats", "%.18e"), ("delim", "Delimiter", "comma"),
      (None, "Header lines", None), ("textEdit", None, "")]),
    (ofentry, "New point from coordinates", None, "QString,QString,QString,QString,QString",
     [("newPoint", "New point", ""), ("comment", "Comment", "#"),
      ("delimiter", "Delimiter", "comma"), [(None, "Coordinate system", None)],
      ("textEdit", None, "# Insert X, Y, Z")]),
    (ofnoise, "New point from random numbers", None, "QString,int,double,double",
     [("newPoint", "New point", ""), ("nbVertex", "Number of vertexes", ""),
      [("mean", "Mean", "0.0"), ("std", "Standard deviation", "1.0")]]),
    (ofdupe, "New point from existing point", None, "QString,QString,QString,QString,QString",
     [("grabob", "Input Point", ""), ("newPoint", "Output Point", ""),
      ("propX", "Property X", None), ("propY", "Property Y", None),
      ("propZ", "Property Z", None)]),
    (ofskin, "New point from surface vertexes", None, "QString,QString",
     [("grabob", "Input surface", "tsurface or gsurface"), ("newPoint", "Output Point", "")]),
    (unionset, "New point from merging points", None, "QString,QString",
     [("inputPoints", "Input Points", "points separated by comma"),
      ("newPoint", "Output Point", "")]),
    (throwgap, "Separate vertexes near fault", None, "QString,QString,QString,QString,double,int",
     [("grabob", "Input Point", ""),
      ("faults", "Faults", "point or tsurface separated by comma"),
      ("newPoint", "Output Point", ""), ("distance", "Limit distance", "1000"),
      [(None, "Separation method", None)],
      ("nthread", "Number of threads", str(os.cpu_count()))]),
    (valuetrim, "Subset from property value range", CLIP_HELP,
     "QString,QString,PyQt_PyObject,PyQt_PyObject",
     [("grabob", "Input Point", ""), ("prop", "Property", None),
      ("vmin", "Minimum value", ""), ("vmax", "Maximum value", "")]),
    (fencekeep, "Select vertexes inside of polygon", None, "QString,QString",
     [("grabPoint", "Input Point", ""), ("grabLine", "Polygon", "")]),
    (scatterxy, "Cross plot properties", None, "QString,QString,QString",
     [("grabob", "Input Point", ""), ("propX", "Property X", None),
      ("propY", "Property Y", None)]),
    (gridindex, "Calculate line numbers", "This is applicable to vertex-based objects.<br>",
     "QString,QString,QString",
     [("leObject", "Object", ""), ("propi", "Property I", "ILINE_NO"),
      ("propj", "Property J", "XLINE_NO")]),
]
# the kinds each grab row accepts
GEOMS = [
    (textout, {"grabob": ["Point"]}), (ofdupe, {"grabob": ["Point"]}),
    (ofskin, {"grabob": ["Tsurface", "Gsurface"]}),
    (throwgap, {"grabob": ["Point"], "faults": ["Point", "Tsurface"]}),
    (valuetrim, {"grabob": ["Point"]}), (fencekeep, {"grabPoint": ["Point"], "grabLine": ["Line"]}),
    (scatterxy, {"grabob": ["Point"]}),
    (gridindex, {"leObject": ["Point", "Line", "Tsurface", "Gsurface"]}),
]
GEOM_IDS = [m.__name__.rsplit(".", 1)[1] for m, _ in GEOMS]
MODULES = [p[0] for p in PAGES]
IDS = [m.__name__.rsplit(".", 1)[1] for m in MODULES]


def make_page(mod, qtbot):
    page = Page(mod, qtbot)
    return page.dlg, page.got


def row_texts(dlg, widget):
    """(attribute, caption, starting text) of one row widget."""
    attr = next((a for a, v in vars(dlg).items() if v is widget), None)
    if isinstance(widget, QTextEdit):
        return attr, None, widget.toPlainText()
    if isinstance(widget, QLabel):
        return attr, widget.text(), None
    field = widget.lineedit if hasattr(widget, "lineedit") else widget
    if hasattr(field, "edit"):
        return attr, field.label.text(), field.edit.text()
    return attr, widget.label.text(), None   # a list


def screen(dlg):
    """The rows of the page as PAGES gives them, the action widget last."""
    layout, rows = dlg.layout, []
    for i in range(layout.count()):
        item = layout.itemAt(i)
        if item.widget() is not None:
            rows.append(item.widget())
        else:
            box = item.layout()
            rows.append([box.itemAt(j).widget() for j in range(box.count())])
    assert rows.pop() is dlg.action
    out = []
    for row in rows:
        if isinstance(row, list):
            out.append([row_texts(dlg, w) for w in row if not isinstance(w, QRadioButton)])
        else:
            out.append(row_texts(dlg, row))
    return out


@pytest.mark.parametrize("mod,title,help_body,signature,rows", PAGES, ids=IDS)
def test_title_signal_and_rows(qtbot, mod, title, help_body, signature, rows):
    dlg, _ = make_page(mod, qtbot)
    assert mod.Dialog.NAME == title and dlg.windowTitle() == title
    assert mod.Dialog.HELP_BODY == help_body
    assert mod.Dialog.sig_start.signatures == ("sig_start({})".format(signature),)
    assert screen(dlg) == rows


@pytest.mark.parametrize("mod,geoms", GEOMS, ids=GEOM_IDS)
def test_grab_rows_accept_their_kinds(qtbot, mod, geoms):
    dlg, _ = make_page(mod, qtbot)
    assert {attr: getattr(dlg, attr).geom for attr in geoms} == geoms


def point(name="P", props=("X", "Y", "Z"), n=4):
    p = Point(name)
    p.set_vertexes(np.zeros((n, 3), np.float32))
    for i, prop in enumerate(props):
        p.add_property(prop, array=np.arange(n, dtype=np.float64) * (i + 1) + 0.25)
    return p


@pytest.mark.parametrize("mod,geoms", GEOMS, ids=GEOM_IDS)
def test_grab_of_a_point_without_properties_raises_nothing(qtbot, mod, geoms):
    dlg, got = make_page(mod, qtbot)
    for attr in geoms:
        dlg.grab(getattr(dlg, attr), Point("bare"))
    dlg.apply()
    assert "bare" in got[0]


def test_texts_translated_where_the_page_says(pyrun):
    proc = pyrun("""
        from qtpy.QtWidgets import QApplication
        app = QApplication([])
        from plugins.gopoint.expt import textout
        from plugins.gopoint.new import ofentry, ofnoise, ofdupe, ofskin, unionset
        t, e, n = textout.Dialog(), ofentry.Dialog(), ofnoise.Dialog()
        d, s, u = ofdupe.Dialog(), ofskin.Dialog(), unionset.Dialog()
        print(textout.Dialog.NAME, t.props.label.text(), t.props.edit.text(), t.delim.edit.text())
        print(e.comment.edit.text(), e.delimiter.edit.text(), e.textEdit.toPlainText(), e.method)
        print(n.mean.label.text(), n.mean.edit.text(), d.propZ.label.text())
        print(s.grabob.lineedit.edit.text(), u.inputPoints.edit.text(), u.newPoint.label.text())
        from plugins.gopoint.edit import gridindex, throwgap, valuetrim
        from plugins.gopoint.tool import scatterxy
        g, f = gridindex.Dialog(), throwgap.Dialog()
        print(f.faults.lineedit.edit.text(), f.distance.edit.text(), f.method,
              f.nthread.label.text())
        print(valuetrim.Dialog.HELP_BODY[:8], g.propi.edit.text(), g.propj.edit.text(),
              scatterxy.Dialog.NAME)
    """, env={"TAVRA_TRANSLATE_MARK": "#"})
    assert proc.stdout.splitlines() == [
        "#Export ASCII file# #Properties# X, Y, Z comma",
        "# comma ## Insert X, Y, Z# xy",
        "#Mean# 0.0 #Property Z#",
        "#tsurface or gsurface# #points separated by comma# #Output Point#",
        "#point or tsurface separated by comma# 1000 remove #Number of threads#",
        "#If no l #ILINE_NO# #XLINE_NO# #Cross plot properties#",
    ]


# ------------------------------------------------------------------ ASCII export

@pytest.fixture
def export(qtbot):
    return make_page(textout, qtbot)


def test_export_defaults_and_comma_lists(export):
    dlg, got = export
    assert dlg.textEdit.parent() is dlg and dlg.textEdit.fontFamily() == "monospace"
    dlg.output.lineedit.edit.setText(" out.txt ")
    dlg.grab(dlg.grabob, point(" P "))
    dlg.apply()
    dlg.props.edit.setText(" a, b,,c ")
    dlg.formats.edit.setText("%.3f")
    dlg.delim.edit.setText(" Comma")
    dlg.textEdit.setPlainText("first\nsecond")
    dlg.apply()
    dlg.props.edit.setText("")
    dlg.formats.edit.setText("%d,")
    dlg.apply()
    assert got == [
        (" out.txt ", " P ", ["X", "Y", "Z"], ["%.18e"], "comma", ""),
        (" out.txt ", " P ", ["a", "b", "", "c"], ["%.3f"], " comma", "first\nsecond"),
        (" out.txt ", " P ", [""], ["%d", ""], " comma", "first\nsecond"),
    ]
    assert [type(v) for v in got[0]] == [str, str, list, list, str, str]
    assert dlg.props.edit.text() == "" and dlg.textEdit.toPlainText() == "first\nsecond"


def export_to(fn, ob, props, formats, delim, headers):
    return ob.write_ascii(fn, props, formats, delim, headers)


def test_export_through_the_point_writer(export, tmp_path):
    dlg, _ = export
    p = point("wells", props=("depth", "amp", "code"))
    host = Host([p], lambda ob, fn, *rest: export_to(fn, ob, *rest))
    dlg.sig_start.connect(lambda fn, name, *rest: host(name, fn, *rest))
    out = tmp_path / "out.csv"
    dlg.output.lineedit.edit.setText(str(out))
    dlg.grab(dlg.grabob, p)
    dlg.props.edit.setText("depth , amp")
    dlg.formats.edit.setText(" %.2f ")
    dlg.delim.edit.setText("SEMICOLON")
    dlg.textEdit.setPlainText("wells\ndepth;amp")
    dlg.apply()
    assert host.errors == []
    ref = tmp_path / "ref.csv"
    np.savetxt(str(ref), np.column_stack([p.prop["depth"]["array1d"], p.prop["amp"]["array1d"]]),
               fmt=["%.2f", "%.2f"], delimiter=DELIMITER2CHAR["semicolon"],
               header="wells\ndepth;amp")
    assert out.read_bytes() == ref.read_bytes()
    assert out.read_text().splitlines()[:3] == ["# wells", "# depth;amp", "0.25;0.25"]

    other = tmp_path / "other.csv"
    dlg.output.lineedit.edit.setText(str(other))
    dlg.props.edit.setText("depth, amp, code")
    dlg.formats.edit.setText("%.2f, %d")
    dlg.apply()
    assert [str(e) for e in host.errors] == [
        "cannot write {}: Number of formats does not match number of properties".format(other)]
    assert not other.exists()


# ------------------------------------------------------------------ coordinates

@pytest.fixture
def entry(qtbot):
    return make_page(ofentry, qtbot)


def test_coordinates_payload_as_typed(entry):
    dlg, got = entry
    dlg.apply()
    dlg.newPoint.edit.setText(" New P ")
    dlg.comment.edit.setText(" // ")
    dlg.delimiter.edit.setText("Comma ")
    dlg.textEdit.setPlainText("1, 2, 3\n4, 5, 6\n")
    dlg.apply()
    assert got == [("", "#", "comma", "xy", "# Insert X, Y, Z"),
                   (" New P ", " // ", "comma ", "xy", "1, 2, 3\n4, 5, 6\n")]


def test_coordinates_radio_choice(entry):
    dlg, got = entry
    xy, ln = dlg.findChildren(QRadioButton)
    assert (xy.text(), ln.text()) == ("X,Y", "ILNO,XLNO") and xy.isChecked()
    ln.setChecked(True)
    assert dlg.method == "ln" and not xy.isChecked()
    dlg.set_method(xy)                       # not checked: nothing changes
    assert dlg.method == "ln"
    dlg.apply()
    xy.setChecked(True)
    assert dlg.method == "xy" and not ln.isChecked()
    xy.setText("X Y")
    with pytest.raises(ValueError, match="^unknown value X Y$"):
        dlg.set_method(xy)
    assert dlg.method == "xy" and got[0][3] == "ln"


# ------------------------------------------------------------------ random numbers

@pytest.fixture
def noise(qtbot):
    return make_page(ofnoise, qtbot)


def test_random_numbers_converted(noise):
    dlg, got = noise
    assert not dlg.nbVertex.label.wordWrap() and dlg.newPoint.label.wordWrap()
    dlg.newPoint.edit.setText("rand")
    dlg.nbVertex.edit.setText(" 12 ")
    dlg.apply()
    dlg.mean.edit.setText("-1.5e2")
    dlg.std.edit.setText(" 0 ")
    dlg.nbVertex.edit.setText("-3")
    dlg.apply()
    dlg.nbVertex.edit.setText("2147483647")   # the largest count the signal carries intact
    dlg.apply()
    assert got == [("rand", 12, 0.0, 1.0), ("rand", -3, -150.0, 0.0),
                   ("rand", 2147483647, -150.0, 0.0)]
    assert [type(v) for v in got[0]] == [str, int, float, float]


@pytest.mark.parametrize("count,mean,std", [
    ("", "0.0", "1.0"), ("2.5", "0.0", "1.0"), ("two", "0.0", "1.0"),
    ("3000000000", "0.0", "1.0"),     # would arrive wrapped, as -1294967296
    ("3", "zero", "1.0"), ("3", "0.0", "1,0"),
])
def test_random_numbers_refused(noise, count, mean, std):
    dlg, got = noise
    for row, text in ((dlg.nbVertex, count), (dlg.mean, mean), (dlg.std, std)):
        row.edit.setText(text)
    with pytest.raises(ValueError):
        dlg.apply()
    assert got == []


# ------------------------------------------------------------------ existing point

@pytest.fixture
def dupe(qtbot):
    return make_page(ofdupe, qtbot)


def lists(dlg, attrs):
    return [listed(getattr(dlg, a)) for a in attrs]


def test_existing_point_lists_sorted_properties(dupe):
    dlg, got = dupe
    dlg.apply()
    first = point("first", props=("gone", "also"))
    first.set_current_property(prop_name="also")
    dlg.grab(dlg.grabob, first)
    dlg.newPoint.edit.setText("typed")
    p = point("wells", props=("b", "B", "1a", "Z"))
    p.set_current_property(prop_name="Z")
    dlg.grab(dlg.grabob, p)
    assert dlg.newPoint.edit.text() == "wells_new"
    assert lists(dlg, ["propX", "propY", "propZ"]) == [(["1a", "B", "Z", "b"], "Z")] * 3
    dlg.propY.combobox.setCurrentIndex(3)
    dlg.propZ.combobox.setCurrentIndex(3)
    dlg.newPoint.edit.setText(" copy ")
    dlg.apply()
    assert got == [("", "", "", "", ""), ("wells", "Z", "b", "b", " copy ")]


@pytest.mark.parametrize("current", [None, "gone"])
def test_existing_point_current_property_not_listed(dupe, current):
    dlg, got = dupe
    p = point("wells", props=("b", "a"))
    p.current_property = current
    dlg.grab(dlg.grabob, p)
    assert lists(dlg, ["propX", "propY", "propZ"]) == [(["a", "b"], "a")] * 3   # Qt's own choice
    assert dlg.newPoint.edit.text() == "wells_new"


# ------------------------------------------------------------------ surface vertexes, merge

class Surface:
    def __init__(self, name):
        self.name = name


def test_surface_proposes_its_name(qtbot):
    dlg, got = make_page(ofskin, qtbot)
    assert dlg.grabob.geom == ["Tsurface", "Gsurface"]
    dlg.apply()
    dlg.newPoint.edit.setText("typed")
    dlg.grab(dlg.grabob, Surface("horizon"))
    assert dlg.newPoint.edit.text() == "horizon_pt"
    dlg.apply()
    dlg.newPoint.edit.setText(" mine ")
    dlg.apply()
    dlg.grab(dlg.grabob, Surface("grid"))
    assert dlg.newPoint.edit.text() == "grid_pt"
    assert got == [("tsurface or gsurface", ""), ("horizon", "horizon_pt"), ("horizon", " mine ")]


def test_merge_sends_the_names_text_unsplit(qtbot):
    dlg, got = make_page(unionset, qtbot)
    assert not hasattr(dlg, "load_object")
    dlg.apply()
    dlg.inputPoints.edit.setText(" a ,b,, a")
    dlg.newPoint.edit.setText("merged")
    dlg.apply()
    assert got == [("points separated by comma", ""), (" a ,b,, a", "merged")]
