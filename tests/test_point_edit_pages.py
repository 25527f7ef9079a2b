"""Point edit and inspection pages: fault separation, property-range clip,
polygon crop, cross plot and line numbers, the last four connected to the point
operations their payloads serve."""
import math
import os

import numpy as np
import pytest
from qtpy.QtWidgets import QRadioButton

from plugins.gopoint.edit import fencekeep, gridindex, throwgap, valuetrim
from plugins.gopoint.point import Point
from plugins.gopoint.tool import scatterxy
from plugins.goline.line import Line
from tavra.utils.convert_grid import ln2xy

from pagetools import Host, Page, listed

# eight vertices, those at rows 0, 1, 3 and 7 inside SQUARE
SQUARE = [(0, 0), (10, 0), (10, 10), (0, 10)]
XYZ = [[1, 1, 0], [5, 5, -1], [11, 5, -2], [9, 9, -3],
       [-1, 3, -4], [5, 12, -5], [20, 20, -6], [3, 3, -7]]
INSIDE = [0, 1, 3, 7]
AMP = [3.0, 1.0, 4.0, 1.0, 5.0, 9.0, 2.0, 6.0]


def point(name="P", props=("amp", "rank"), current=None, xyz=XYZ):
    p = Point(name)
    p.set_vertexes(np.array(xyz, np.float32), save=False)
    n = len(xyz)
    for prop in props:
        values = AMP[:n] if prop == "amp" else np.arange(n, dtype=np.float64) * 10
        p.add_property(prop, array=np.asarray(values, np.float64))
    if current:
        p.set_current_property(prop_name=current)
    return p


# ------------------------------------------------------------------ fault separation

@pytest.fixture
def gap(qtbot):
    return Page(throwgap, qtbot)


def test_fault_separation_defaults_and_conversions(gap):
    dlg, got = gap.dlg, gap.got
    dlg.apply()
    dlg.grab(dlg.grabob, point("wells"))
    dlg.faults.lineedit.edit.setText(" f1, tsurf2 ")
    dlg.newPoint.edit.setText(" far ")
    dlg.distance.edit.setText(" -2.5e2 ")
    dlg.nthread.edit.setText(" +3 ")
    dlg.apply()
    dlg.distance.edit.setText("nan")
    dlg.apply()
    assert got[:2] == [
        ("", "point or tsurface separated by comma", "", "remove", 1000.0, os.cpu_count()),
        ("wells", " f1, tsurf2 ", " far ", "remove", -250.0, 3),
    ]
    assert [type(v) for v in got[0]] == [str, str, str, str, float, int]
    assert math.isnan(got[2][4])


@pytest.mark.parametrize("distance,threads", [
    ("abc", "2"), ("", "2"), ("1000", "2.5"), ("1000", ""),
    ("1000", "2147483648"),           # would arrive wrapped
])
def test_fault_separation_refuses_what_does_not_convert(gap, distance, threads):
    gap.dlg.distance.edit.setText(distance)
    gap.dlg.nthread.edit.setText(threads)
    with pytest.raises(ValueError):
        gap.dlg.apply()
    assert gap.got == []


def test_fault_separation_without_a_processor_count(qtbot, monkeypatch):
    monkeypatch.setattr(os, "cpu_count", lambda: None)
    page = Page(throwgap, qtbot)
    assert page.dlg.nthread.edit.text() == "None"
    with pytest.raises(ValueError):
        page.dlg.apply()
    page.dlg.nthread.edit.setText("4")
    page.dlg.apply()
    assert page.got[0][5] == 4


def test_fault_separation_method(gap):
    dlg, got = gap.dlg, gap.got
    remove, keep = dlg.findChildren(QRadioButton)
    assert (remove.text(), keep.text()) == ("remove", "keep") and remove.isChecked()
    keep.setChecked(True)
    assert dlg.method == "keep" and not remove.isChecked()
    dlg.set_method(remove)                 # switched off: nothing changes
    dlg.apply()
    remove.setChecked(True)
    dlg.apply()
    assert [g[3] for g in got] == ["keep", "remove"]
    remove.setText("delete")
    with pytest.raises(ValueError, match="^Unknown value$"):
        dlg.set_method(remove)
    assert dlg.method == "remove"


def test_fault_separation_method_known_before_the_rows(qtbot):
    seen = []

    class Seen(throwgap.Dialog):
        def setup_page(self):
            seen.append(self.method)
            super().setup_page()

    dlg = Seen()
    qtbot.addWidget(dlg)
    assert seen == ["remove"] and dlg.method == "remove"


# ------------------------------------------------------------------ property-range clip

@pytest.fixture
def clip(qtbot):
    return Page(valuetrim, qtbot)


def test_clip_lists_properties_in_the_object_order(clip):
    dlg = clip.dlg
    dlg.grab(dlg.grabob, point("first", props=("gone",), current="gone"))
    dlg.grab(dlg.grabob, point("P", props=("Z", "X", "amplitude"), current="amplitude"))
    assert listed(dlg.prop) == (["Z", "X", "amplitude"], "amplitude")


@pytest.mark.parametrize("current", [None, "renamed"])
def test_clip_grab_with_current_property_not_listed(clip, current):
    p = point(props=("Z", "X"))
    p.current_property = current
    clip.dlg.grab(clip.dlg.grabob, p)
    assert listed(clip.dlg.prop) == (["Z", "X"], "Z")     # Qt's own choice


@pytest.mark.parametrize("vmin,vmax,sent", [
    ("", "", (None, None)),
    (" \t", "  ", (None, None)),
    (" 12.5 ", "1e3", (12.5, 1000.0)),
    ("5", "-inf", (5.0, -math.inf)),                       # above the maximum: sent as it is
])
def test_clip_bounds(clip, vmin, vmax, sent):
    clip.dlg.grab(clip.dlg.grabob, point(current="rank"))
    clip.dlg.vmin.edit.setText(vmin)
    clip.dlg.vmax.edit.setText(vmax)
    clip.dlg.apply()
    assert clip.got == [("P", "rank") + sent]
    assert [type(v) for v in clip.got[0][2:]] == [type(v) for v in sent]


@pytest.mark.parametrize("vmin,vmax,bad", [
    ("abc", "1", "abc"), ("1..2", "x", "1..2"),   # both bad: the minimum is the one refused
    ("1", "2,5", "2,5"),
])
def test_clip_refuses_a_bound_that_is_no_number(clip, vmin, vmax, bad):
    clip.dlg.vmin.edit.setText(vmin)
    clip.dlg.vmax.edit.setText(vmax)
    with pytest.raises(ValueError, match=bad):
        clip.dlg.apply()
    assert clip.got == []


@pytest.mark.parametrize("vmin,vmax,kept", [
    ("1", "4", [0, 1, 2, 3, 6]),          # values equal to a bound stay
    ("", "2", [1, 3, 6]),
    ("5", "", [4, 5, 7]),
    ("", "", list(range(8))),
    ("6", "5", []),
])
def test_clip_through_the_point_operation(clip, vmin, vmax, kept):
    dlg = clip.dlg
    p = point("wells", current="rank")
    host = Host([p], lambda ob, *args: ob.valuetrim(*args))
    dlg.sig_start.connect(host)
    dlg.grab(dlg.grabob, p)
    dlg.prop.combobox.setCurrentText("amp")
    dlg.vmin.edit.setText(vmin)
    dlg.vmax.edit.setText(vmax)
    dlg.apply()
    assert host.errors == [] and host.results == [None]
    np.testing.assert_array_equal(p.prop["amp"]["array1d"], np.array(AMP)[kept])
    np.testing.assert_array_equal(p.prop["rank"]["array1d"], np.array(kept) * 10.0)
    np.testing.assert_array_equal(p.vertexes["xyz"],
                                  np.array(XYZ, np.float32)[kept].reshape(-1, 3))


# ------------------------------------------------------------------ polygon crop

def square_line(name="square"):
    line = Line(name)
    xyz = np.array([(x, y, 0.0) for x, y in SQUARE])
    line.init_property(["X", "Y", "Z"], xyz)
    line.set_vertexes(xyz.copy())
    return line


def crop(ob, line):
    """The host's receiver: the line's vertices, in order, make the polygon."""
    return ob.fencekeep([tuple(v[:2]) for v in line.vertexes["xyz"]])


def test_crop_sends_point_then_line(qtbot):
    page = Page(fencekeep, qtbot)
    dlg = page.dlg
    dlg.apply()
    dlg.grab(dlg.grabLine, square_line())
    dlg.grab(dlg.grabPoint, point("wells"))
    dlg.apply()
    dlg.apply()
    assert page.got == [("", "")] + [("wells", "square")] * 2


def test_crop_through_the_point_operation(qtbot):
    page = Page(fencekeep, qtbot)
    p, line = point("wells"), square_line()
    host = Host([p], lambda ob, line_name: crop(ob, lines[line_name]))
    lines = {line.name: line}
    page.dlg.sig_start.connect(host)
    page.dlg.grab(page.dlg.grabPoint, p)
    page.dlg.grab(page.dlg.grabLine, line)
    page.dlg.apply()
    assert host.errors == []
    np.testing.assert_array_equal(p.vertexes["xyz"], np.array(XYZ, np.float32)[INSIDE])
    np.testing.assert_array_equal(p.prop["amp"]["array1d"], np.array(AMP)[INSIDE])
    np.testing.assert_array_equal(p.prop["rank"]["array1d"], np.array(INSIDE) * 10.0)


# ------------------------------------------------------------------ cross plot

@pytest.fixture
def xplot(qtbot):
    return Page(scatterxy, qtbot)


def zam(current="A"):
    return point("zam", props=("Z", "A", "M"), current=current)


@pytest.mark.parametrize("pair,shown", [
    (None, ("A", "A")),
    (("M", "Z"), ("M", "Z")),
    (("M", "M"), ("M", "M")),
    (("gone", "Z"), ("A", "Z")),          # per name: the current property
    (("M", "gone"), ("M", "A")),
])
def test_cross_plot_selects_the_pair_else_the_current_property(xplot, pair, shown):
    p = zam()
    if pair:
        p.set_xplot_prop(*pair)
    xplot.dlg.grab(xplot.dlg.grabob, p)
    assert listed(xplot.dlg.propX) == (["Z", "A", "M"], shown[0])
    assert listed(xplot.dlg.propY) == (["Z", "A", "M"], shown[1])
    xplot.dlg.apply()
    assert xplot.got == [("zam",) + shown]


def test_cross_plot_through_the_point_operation(xplot):
    dlg = xplot.dlg
    p = zam()
    host = Host([p], lambda ob, px, py: ob.set_xplot_prop(px, py))
    dlg.sig_start.connect(host)
    dlg.apply()
    dlg.grab(dlg.grabob, p)
    dlg.propX.combobox.setCurrentText("M")
    dlg.propY.combobox.setCurrentText("Z")
    dlg.apply()
    assert p.xplot_prop == ("M", "Z") and isinstance(host.errors[0], KeyError)  # "" names none
    del p.prop["M"]                          # removed; the pair still names it
    dlg.grab(dlg.grabob, point("other", props=("B",), current="B"))
    dlg.grab(dlg.grabob, p)
    assert listed(dlg.propX) == (["Z", "A"], "A") and listed(dlg.propY) == (["Z", "A"], "Z")
    del p.prop["A"]
    p.current_property = None
    dlg.grab(dlg.grabob, p)
    assert listed(dlg.propX) == (["Z"], "Z") and listed(dlg.propY) == (["Z"], "Z")


def test_cross_plot_close_prints_once(xplot, capsys):
    dlg = xplot.dlg
    dlg.show()
    assert dlg.close() and not dlg.isVisible()
    dlg.show()
    dlg.close()
    assert capsys.readouterr().out == "closing dialog\n" * 2


# ------------------------------------------------------------------ line numbers

def test_line_numbers_names_as_typed(qtbot):
    page = Page(gridindex, qtbot)
    dlg = page.dlg
    dlg.apply()
    dlg.grab(dlg.leObject, point("wells"))
    dlg.apply()
    dlg.propi.edit.setText(" IL ")
    dlg.propj.edit.setText(" IL ")
    dlg.apply()
    dlg.propj.edit.setText("")
    dlg.apply()
    assert page.got == [("", "ILINE_NO", "XLINE_NO"), ("wells", "ILINE_NO", "XLINE_NO"),
                        ("wells", " IL ", " IL "), ("wells", " IL ", "")]


@pytest.fixture
def survey():
    from tavra.gosurvey.survey import Survey
    s = Survey("rotated")
    s.set_geometry({"P1_ILNO": 100, "P1_XLNO": 200, "P1_CRSX": 1000.0, "P1_CRSY": 2000.0,
                    "P2_ILNO": 100, "P2_XLNO": 300, "P2_CRSX": 1000.0 + 100 * 6.0,
                    "P2_CRSY": 2000.0 + 100 * 8.0,
                    "P3_ILNO": 150, "P3_XLNO": 200, "P3_CRSX": 1000.0 - 50 * 16.0,
                    "P3_CRSY": 2000.0 + 50 * 12.0})
    s.initialize()
    return s


def keep_line_numbers(ob, pi_name, pj_name):
    """The host's receiver: the two columns become the two named properties."""
    ln = ob.calc_line_numbers()
    ob.add_property(pi_name, array=ln[:, 0])
    ob.add_property(pj_name, array=ln[:, 1])
    return ln


@pytest.mark.parametrize("cls", [Point, Line])
def test_line_numbers_through_the_object(qtbot, survey, cls):
    lines = np.array([[100, 200], [125, 250], [150, 300], [101, 299], [149, 201]])
    xy = ln2xy(lines, survey.geometry, survey.step)
    ob = cls("wells")
    ob.set_vertexes(np.column_stack([xy, -np.arange(len(xy))]))
    ob.set_survey(survey)
    page = Page(gridindex, qtbot)
    host = Host([ob], keep_line_numbers)
    page.dlg.sig_start.connect(host)
    page.dlg.grab(page.dlg.leObject, ob)
    page.dlg.apply()
    assert host.errors == []
    np.testing.assert_array_equal(host.results[0], lines)
    np.testing.assert_array_equal(ob.prop["ILINE_NO"]["array1d"], lines[:, 0])
    np.testing.assert_array_equal(ob.prop["XLINE_NO"]["array1d"], lines[:, 1])
