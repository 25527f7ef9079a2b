"""New-survey page."""
import pytest

from plugins.gosurvey.new import ofpair

VALID = ["north", " 1250.5 ", "1e3", "-1", "2", "3", "4", "+100", " 200 ", "10", "20"]
ATTRS = ["name", "xOrigin", "yOrigin", "xInlineEnd", "yInlineEnd", "xCrosslineEnd",
         "yCrosslineEnd", "ilMin", "ilMax", "xlMin", "xlMax"]


@pytest.fixture
def page(qtbot):
    dlg = ofpair.Dialog()
    qtbot.addWidget(dlg)
    got = []
    dlg.sig_start.connect(lambda *a: got.append(a))
    return dlg, got


def fill(dlg, texts):
    for attr, text in zip(ATTRS, texts):
        getattr(dlg, attr).edit.setText(text)


def test_title_rows_and_signal(page):
    dlg, _ = page
    assert ofpair.__doc__ == "GUI, from two coordinate systems: XY and IL/XL"
    assert dlg.windowTitle() == ofpair.Dialog.NAME == "New survey from two coordinate systems"
    layout = dlg.layout
    widgets = [layout.itemAt(i).widget() for i in range(layout.count())]
    assert widgets[:11] == [getattr(dlg, a) for a in ATTRS]
    assert widgets[11] is dlg.action
    assert dlg.name.label.wordWrap() and not dlg.xlMax.label.wordWrap()
    assert dlg.xOrigin.label.text() == "X of origin"
    assert all(getattr(dlg, a).edit.text() == "" for a in ATTRS)
    assert not hasattr(dlg, "load_object") and not hasattr(ofpair.Dialog, "HELP_BODY") or \
        ofpair.Dialog.HELP_BODY is None


def test_fresh_apply_raises_and_emits_nothing(page):
    dlg, got = page
    with pytest.raises(ValueError):
        dlg.apply()
    assert got == []


def test_filled_fields_emit_eleven_typed_values_each_time(page):
    dlg, got = page
    fill(dlg, VALID)
    dlg.apply()
    assert got == [("north", 1250.5, 1000.0, -1.0, 2.0, 3.0, 4.0, 100, 200, 10, 20)]
    assert [type(v) for v in got[0]] == [str] + [float] * 6 + [int] * 4
    dlg.name.edit.setText("  ")
    dlg.ilMin.edit.setText("300")  # minimum above maximum passes as typed
    dlg.apply()
    assert got[1][0] == "  " and got[1][7] == 300
    dlg.ilMax.edit.setText("2147483647")  # the widest line number the signal carries intact
    dlg.xlMin.edit.setText("-2147483648")
    dlg.apply()
    assert got[2][8:10] == (2147483647, -2147483648)


@pytest.mark.parametrize("attr,text", [("ilMin", "100.0"), ("xlMax", "word"), ("yOrigin", ""),
                                       ("ilMax", "3000000000"), ("xlMin", "-2147483649")])
def test_bad_field_refused_nothing_emitted_texts_kept(page, attr, text):
    dlg, got = page
    fill(dlg, VALID)
    getattr(dlg, attr).edit.setText(text)
    with pytest.raises(ValueError):
        dlg.apply()
    assert got == [] and getattr(dlg, attr).edit.text() == text


def test_action_widget_shows_error_instead_of_raising(page):
    dlg, got = page
    assert dlg.action.run_apply() is False
    assert isinstance(dlg.action.last_error, ValueError)
    fill(dlg, VALID)
    assert dlg.action.run_apply() is True and len(got) == 1


def test_title_passes_through_translation(pyrun):
    proc = pyrun("""
        from plugins.gosurvey.new import ofpair
        print(ofpair.Dialog.NAME)
    """, env={"TAVRA_TRANSLATE_MARK": "@"})
    assert proc.stdout == "@New survey from two coordinate systems@\n"
