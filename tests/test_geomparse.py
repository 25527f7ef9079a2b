"""Readers of the survey-corner files."""
import builtins
import re

import pytest

from plugins.gosurvey.impt import geomparse

SGMT_FULL = """\
P1_ILNO 100
P1_XLNO 300
P1_CRSX 1000.0
P1_CRSY 2000.5
P2_ILNO 100
P2_XLNO 400
P2_CRSX 3500
P2_CRSY 2.0e3
P3_ILNO 200
P3_XLNO 300
P3_CRSX 1000.0
P3_CRSY 4500.0
"""
SGMT_EXPECTED = {"P1_ILNO": 100, "P1_XLNO": 300, "P1_CRSX": 1000.0, "P1_CRSY": 2000.5,
                 "P2_ILNO": 100, "P2_XLNO": 400, "P2_CRSX": 3500.0, "P2_CRSY": 2000.0,
                 "P3_ILNO": 200, "P3_XLNO": 300, "P3_CRSX": 1000.0, "P3_CRSY": 4500.0}

QMCRN_FULL = """\
X_ORIGIN 1000.0
Y_ORIGIN 2000.5
MINIMUM_INLINE_NUMBER 100
MAXIMUM_INLINE_NUMBER 200
MINIMUM_CROSSLINE_NUMBER 300
MAXIMUM_CROSSLINE_NUMBER 400
X_FIRST_INLINE_END 3500
Y_FIRST_INLINE_END 2.0e3
X_FIRST_CROSSLINE_END 1000.0
Y_FIRST_CROSSLINE_END 4500.0
"""


@pytest.fixture
def printed(monkeypatch):
    got = []
    monkeypatch.setattr(geomparse, "myprint", lambda *a: got.append(a))
    return got


@pytest.fixture
def write(tmp_path):
    def _write(text, name="corners.txt"):
        path = tmp_path / name
        path.write_text(text)
        return str(path)
    return _write


def check_types(d):
    for key, value in d.items():
        assert type(value) is (int if key.endswith("NO") else float), key


@pytest.mark.parametrize("reader,text", [(geomparse.read_sgmt, SGMT_FULL),
                                         (geomparse.read_qmcrn, QMCRN_FULL)])
def test_full_files_give_twelve_typed_entries(reader, text, write, printed):
    fn = write(text)
    got = reader(fn)
    assert got == SGMT_EXPECTED
    check_types(got)
    assert printed == [("--Reading--", fn)]


def test_sgmt_line_form(write, printed):
    text = ("  P1_ILNO\t100   trailing words\n"
            "p1_xlno 999\n"           # keys are case-sensitive
            "# P1_XLNO 999\n"         # a comment is a line of another key
            "OTHER_TOOL_KEY\n"        # unknown key without value: never looked at
            "P1_XLNO 300\n"
            "P1_ILNO 200\n")          # the last duplicate wins
    assert geomparse.read_sgmt(write(text)) == {"P1_ILNO": 200, "P1_XLNO": 300}


@pytest.mark.parametrize("text", [
    SGMT_FULL + "\n",                          # editor's empty last line
    SGMT_FULL.replace("P2_ILNO", "\n  \t\nP2_ILNO"),  # blank lines inside
    "\n" + SGMT_FULL + "   \n",
])
def test_blank_lines_are_skipped(text, write, printed):
    assert geomparse.read_sgmt(write(text)) == SGMT_EXPECTED


def test_qmcrn_shared_keys_fill_two_corners_and_last_wins(write, printed):
    text = QMCRN_FULL + "MINIMUM_INLINE_NUMBER 150\n\n"
    got = geomparse.read_qmcrn(write(text))
    assert got["P1_ILNO"] == got["P2_ILNO"] == 150
    assert got["P1_XLNO"] == got["P3_XLNO"] == 300


@pytest.mark.parametrize("text,expected", [
    ("", {}),
    (SGMT_FULL.replace("P3_CRSY 4500.0\n", ""),
     {k: v for k, v in SGMT_EXPECTED.items() if k != "P3_CRSY"}),
])
def test_incomplete_files_give_what_they_hold(text, expected, write, printed):
    fn = write(text)
    assert geomparse.read_sgmt(fn) == expected
    assert printed == [("--Reading--", fn)]


def test_formats_do_not_share_keys(write, printed):
    assert geomparse.read_qmcrn(write(SGMT_FULL)) == {}
    assert geomparse.read_sgmt(write(QMCRN_FULL)) == {}


@pytest.mark.parametrize("reader,line,exc", [
    (geomparse.read_sgmt, "P1_ILNO 100.0", ValueError),
    (geomparse.read_sgmt, "P3_XLNO 1e2", ValueError),
    (geomparse.read_sgmt, "P1_CRSX east", ValueError),
    (geomparse.read_sgmt, "P1_ILNO", IndexError),
    (geomparse.read_qmcrn, "MAXIMUM_INLINE_NUMBER 200.0", ValueError),
    (geomparse.read_qmcrn, "X_ORIGIN", IndexError),
    (geomparse.read_sgmt_old, "P2_CRSY north", ValueError),
])
def test_bad_values_raise_and_the_file_is_closed(reader, line, exc, write, printed, monkeypatch):
    opened = []
    real_open = builtins.open

    def spy_open(*args, **kwargs):
        f = real_open(*args, **kwargs)
        opened.append(f)
        return f

    monkeypatch.setattr(builtins, "open", spy_open)
    with pytest.raises(exc):
        reader(write(SGMT_FULL + line + "\n"))
    assert len(opened) == 1 and opened[0].closed


@pytest.mark.parametrize("reader", [geomparse.read_sgmt, geomparse.read_qmcrn,
                                    geomparse.read_sgmt_old])
def test_missing_file_raises_after_the_reading_line(reader, tmp_path, printed):
    fn = str(tmp_path / "nothing.sgmt")
    with pytest.raises(OSError):
        reader(fn)
    assert printed == [("--Reading--", fn)]


def test_old_reader_returns_tuple_and_prints_corners(write, printed):
    fn = write(SGMT_FULL + "\n")
    got = geomparse.read_sgmt_old(fn)
    assert got == (100, 300, 1000.0, 2000.5, 100, 400, 3500.0, 2000.0, 200, 300, 1000.0, 4500.0)
    assert [type(v) for v in got] == [int, int, float, float] * 3
    assert printed == [
        ("--Reading--", fn),
        ("P1_ILNO, P1_XLNO, P1_CRSX, P1_CRSY =", 100, 300, 1000.0, 2000.5),
        ("P2_ILNO, P2_XLNO, P2_CRSX, P2_CRSY =", 100, 400, 3500.0, 2000.0),
        ("P3_ILNO, P3_XLNO, P3_CRSX, P3_CRSY =", 200, 300, 1000.0, 4500.0),
    ]


def test_old_reader_missing_key_after_earlier_corners_printed(write, printed):
    fn = write(SGMT_FULL.replace("P2_CRSX 3500\n", ""))
    with pytest.raises(ValueError, match="^{}: no P2_CRSX line$".format(re.escape(fn))) as e:
        geomparse.read_sgmt_old(fn)
    assert type(e.value) is ValueError
    assert [p[0] for p in printed] == ["--Reading--", "P1_ILNO, P1_XLNO, P1_CRSX, P1_CRSY ="]


def test_host_path_and_default_myprint(write, capsys):
    from tavra.gosurvey.impt.geomparse import read_sgmt
    assert read_sgmt is geomparse.read_sgmt
    fn = write("P1_ILNO 7\n")
    assert read_sgmt(fn) == {"P1_ILNO": 7}
    assert capsys.readouterr().out == "--Reading-- {}\n".format(fn)
