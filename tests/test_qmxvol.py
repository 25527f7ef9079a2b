"""The qmx pair: parm file, seis file, pair reader and its loading entry."""
import json
import math
import os
import pathlib
import re
import struct
from decimal import Decimal
from fractions import Fraction

import numpy as np
import pytest
from hypothesis import event, given
from hypothesis import strategies as st

import seams
from plugins.gocube.extfmt import qmxvol
from proctools import address_space_cap
from roundtrip import examples, odd_texts

DEFAULT_KEYS = ["DATA_PRECISION", "DATA_VEL_TYPE", "DEPTH_OUTPUT", "TRACE_UNIT", "PANEL_UNIT",
                "SAMPLE_UNIT", "DATA_UNIT"]


def parm(**changes):
    d = {"DATA_PRECISION": 4, "DATA_VEL_TYPE": "VINT", "DEPTH_OUTPUT": "POSITIVE",
         "TRACE_UNIT": "FEET", "PANEL_UNIT": "METERS", "SAMPLE_UNIT": "MSECS",
         "DATA_UNIT": "METERSPERSEC", "NTRACE": 4, "NPANEL": 3, "NSAMPLE": 5,
         "TRACE_START": 1000.25, "PANEL_START": 2000.5, "SAMPLE_START": 100.0,
         "TRACE_INC": 12.5, "PANEL_INC": 25.0, "SAMPLE_INC": 4.0,
         "TRDX": 12.5, "TRDY": 0.0, "PNDX": 0.0, "PNDY": 25.0}
    d.update(changes)
    return d


def lines(capsys):
    return capsys.readouterr().out.splitlines()


# ---------------------------------------------------------------- parm file

def test_parm_round_trip_defaults_first_no_warning(tmp_path, capsys):
    fn = str(tmp_path / "north.parm")
    d = parm(DATA_MIN=-1.0, DATA_MAX=9.0, EXTRA="x")
    assert qmxvol.write_parm(fn, d) is None
    text = open(fn).read()
    assert text.splitlines() == [
        "NTRACE 4", "NPANEL 3", "NSAMPLE 5", "TRACE_START 1000.250", "PANEL_START 2000.500",
        "SAMPLE_START 100.000", "TRACE_INC 12.500", "PANEL_INC 25.000", "SAMPLE_INC 4.000",
        "DATA_PRECISION 4", "DATA_VEL_TYPE VINT", "DEPTH_OUTPUT POSITIVE", "TRACE_UNIT FEET",
        "PANEL_UNIT METERS", "SAMPLE_UNIT MSECS", "DATA_UNIT METERSPERSEC",
        "DX 12.5 0.0", "DY 0.0 25.0"]
    back = qmxvol.read_parm(fn)
    assert list(back)[:7] == DEFAULT_KEYS and len(back) == 20
    expect = {k: v for k, v in d.items() if k not in ("DATA_MIN", "DATA_MAX", "EXTRA")}
    assert back == expect
    assert [type(back[k]) for k in ("NTRACE", "TRACE_START", "TRDX", "DATA_UNIT")] == [int, float, float, str]
    assert lines(capsys) == ["Writing " + fn, "Reading " + fn]


@pytest.mark.parametrize("dx, dy, trace_inc, panel_inc, want_trace, want_panel, warned", [
    ("3 4", "0 25", "4.000", "25.000", 5.0, 25.0, True),      # one increment replaced
    ("3 4", "6 8", "4.000", "1.000", 5.0, 10.0, True),        # both: still one warning
    ("12.5 0", "0 25", "12.500", "25.000", 12.5, 25.0, False),
])
def test_increments_follow_step_vectors(tmp_path, capsys, dx, dy, trace_inc, panel_inc,
                                        want_trace, want_panel, warned):
    fn = tmp_path / "s.parm"
    fn.write_text("DX {}\nDY {}\nTRACE_INC {}\nPANEL_INC {}\n".format(dx, dy, trace_inc, panel_inc))
    d = qmxvol.read_parm(str(fn))
    assert (d["TRACE_INC"], d["PANEL_INC"]) == (want_trace, want_panel)
    warnings = [l for l in lines(capsys) if l.startswith("WARNING")]
    assert warnings == (["WARNING: fixed increment when read file."] if warned else [])


def test_blank_lines_are_skipped(tmp_path, capsys):
    # a blank line used to end the read with IndexError
    fn = tmp_path / "blank.parm"
    fn.write_text("\nNTRACE 4\n\n   \t\nNPANEL 3\r\nDX 3 4\nDY 0 1\nTRACE_INC 5.000\n"
                  "PANEL_INC 1.000\nNSAMPLE 2\nTRACE_START 1\nPANEL_START 2\nSAMPLE_START 3\n"
                  "SAMPLE_INC 4\n\n\n")
    d = qmxvol.read_parm(str(fn))
    assert (d["NTRACE"], d["NPANEL"], d["TRACE_INC"]) == (4, 3, 5.0)
    assert qmxvol.read_parm_old(str(fn)) == (4, 3, 2, 1.0, 2.0, 3.0, 4.0, 3.0, 4.0, 0.0, 1.0)
    assert not [l for l in lines(capsys) if l.startswith("WARNING")]


@pytest.mark.parametrize("extra, key, value", [
    ("ntrace 7\n", "NTRACE", None),                      # lower-case keys are not keys
    ("   NTRACE    7   \n", "NTRACE", 7),
    ("DATA_UNIT METERS PER SEC\n", "DATA_UNIT", "METERS"),
    ("DATA_VEL_TYPE VINT\n", "DATA_VEL_TYPE", "VINT"),
    ("", "DATA_VEL_TYPE", "AVGVEL"),
    ("# NTRACE 7\nDATA_MIN -2.5\n", "DATA_MIN", -2.5),
    ("NTRACE 6\nNTRACE 7\n", "NTRACE", 7),               # the last line wins
])
def test_parm_line_forms(tmp_path, extra, key, value):
    fn = tmp_path / "f.parm"
    fn.write_text("DX 1 0\nDY 0 1\nTRACE_INC 1\nPANEL_INC 1\n" + extra)
    assert qmxvol.read_parm(str(fn)).get(key) == value


@pytest.mark.parametrize("text, exc", [
    ("NTRACE 10.0\n", ValueError),
    ("NTRACE\n", IndexError),
    ("DX 1\n", IndexError),
    ("TRACE_START abc\n", ValueError),
    ("DY 0 1\nTRACE_INC 1\nPANEL_INC 1\n", KeyError),     # no DX line
])
def test_parm_read_failures(tmp_path, text, exc):
    fn = tmp_path / "bad.parm"
    fn.write_text(text + "DX 1 0\n" * ("DX" not in text and "DY 0 1" not in text))
    with pytest.raises(exc):
        qmxvol.read_parm(str(fn))


# A good pair of 3 x 4 x 5 with one line of its parm file changed (or its seis
# file cut short): load_cube refuses it with the error of the step that failed,
# which names the file, and the line where it has one.
PAIR_REFUSALS = {
    "count-as-decimal": ("NTRACE 4", "NTRACE 4.0", ValueError,
                         r"{parm}: line 1: NTRACE: invalid literal for int\(\) with base 10: '4.0'"),
    "count-without-value": ("NPANEL 3", "NPANEL", IndexError, r"{parm}: line 2: NPANEL has 0 values, not 1"),
    "step-with-one-value": ("DX 12.5 0.0", "DX 12.5", IndexError, r"{parm}: line 17: DX has 1 values, not 2"),
    "start-no-number": ("TRACE_START 1000.250", "TRACE_START abc", ValueError,
                        r"{parm}: line 4: TRACE_START: could not convert string to float: 'abc'"),
    "step-no-number": ("DY 0.0 25.0", "DY 0.0 2,5", ValueError,
                       r"{parm}: line 18: DY: could not convert string to float: '2,5'"),
    "no-dx-line": ("DX 12.5 0.0", "", KeyError, r"'{parm}: no DX line \(TRDX\)'"),
    "no-trace-inc-line": ("TRACE_INC 12.500", "", KeyError, r"'{parm}: no TRACE_INC line'"),
    "no-npanel-line": ("NPANEL 3", "", KeyError, r"'{parm}: no NPANEL line'"),
    "npanel-0": ("NPANEL 3", "NPANEL 0", ValueError, r"{parm}: NPANEL = 0 is below 1"),
    "not-utf-8": ("DATA_UNIT METERSPERSEC", b"DATA_UNIT M\xffS", UnicodeDecodeError, r".*\(in {parm}\)"),
    "seis-short": (None, 59, ValueError, r"{seis}: cannot reshape array of size 59 into shape \(3,4,5\)"),
    # the host cannot place a grid whose steps are parallel
    "steps-parallel": ("DY 0.0 25.0", "DY 25.0 0.0", ValueError, r"{parm}: .*parallel.*"),
}


@pytest.mark.parametrize("line, changed, error, message", PAIR_REFUSALS.values(), ids=list(PAIR_REFUSALS))
def test_a_pair_refused_on_reading_names_its_file(tmp_path, line, changed, error, message):
    fn = write_pair(tmp_path, "p", nvalues=changed if line is None else None)
    if line is not None:
        text = open(fn, "rb").read()
        changed = changed if isinstance(changed, bytes) else changed.encode()
        assert line.encode() + b"\n" in text
        open(fn, "wb").write(text.replace(line.encode() + b"\n", changed + b"\n"))
    with pytest.raises(error) as raised:
        qmxvol.load_cube(fn, None)
    assert type(raised.value) is error
    assert re.fullmatch(message.format(parm=re.escape(fn), seis=re.escape(fn[:-4] + "seis")), str(raised.value))


# Each line of a good pair's parm file left out in turn: the pair loads
# without a line that has a default or names a unit, and is refused naming the
# line the reading needs otherwise (the first value of a step's line).
LINES_NEEDED = dict({k: "no {} line".format(k) for k in ["NTRACE", "NPANEL", "NSAMPLE", "TRACE_START", "PANEL_START",
                                                          "SAMPLE_START", "TRACE_INC", "PANEL_INC", "SAMPLE_INC"]},
                    DX="no DX line (TRDX)", DY="no DY line (PNDX)")
LINES_OF_A_PARM = ["NTRACE", "NPANEL", "NSAMPLE", "TRACE_START", "PANEL_START", "SAMPLE_START", "TRACE_INC",
                   "PANEL_INC", "SAMPLE_INC", "DATA_PRECISION", "DATA_VEL_TYPE", "DEPTH_OUTPUT", "TRACE_UNIT",
                   "PANEL_UNIT", "SAMPLE_UNIT", "DATA_UNIT", "DX", "DY"]


def placed(on):
    """The survey a pair is placed on: none (its own grid), or one that holds
    the good pair's grid."""
    if on == "own grid":
        return None
    from tavra.gosurvey.survey import Survey
    survey = Survey("S")
    survey.set_geometry({"P1_ILNO": 1, "P1_XLNO": 1, "P1_CRSX": 1000.25, "P1_CRSY": 2000.5,
                         "P2_ILNO": 1, "P2_XLNO": 4, "P2_CRSX": 1037.75, "P2_CRSY": 2000.5,
                         "P3_ILNO": 3, "P3_XLNO": 1, "P3_CRSX": 1000.25, "P3_CRSY": 2050.5})
    survey.initialize()
    return survey


@pytest.mark.parametrize("key", LINES_OF_A_PARM)
@pytest.mark.parametrize("placed_on", ["own grid", "survey"])
def test_a_pair_without_a_line_it_needs_names_that_line(tmp_path, key, placed_on):
    survey = placed(placed_on)
    fn = write_pair(tmp_path, "p")
    lines = open(fn).read().splitlines(keepends=True)
    assert [l.split()[0] for l in lines] == LINES_OF_A_PARM
    open(fn, "w").write("".join(l for l in lines if l.split()[0] != key))
    if key not in LINES_NEEDED:
        assert qmxvol.load_cube(fn, survey).dict_vidx["IL_AMNT"] == 3
        return
    with pytest.raises(KeyError) as raised:
        qmxvol.load_cube(fn, survey)
    assert str(raised.value) == repr("{}: {}".format(fn, LINES_NEEDED[key]))


# A pair placed from a start or step that is no finite number (1e999 reads as
# an infinity) is refused naming the file and the key, with a survey (where
# the host's placement overflowed) or without.
@pytest.mark.parametrize("line, changed, says", [
    ("PANEL_START 2000.500", "PANEL_START 1e999", "PANEL_START = inf"),
    ("TRACE_START 1000.250", "TRACE_START -1e999", "TRACE_START = -inf"),
    ("DX 12.5 0.0", "DX 1e999 0.0", "TRDX = inf"),
    ("DY 0.0 25.0", "DY 0.0 nan", "PNDY = nan"),
])
@pytest.mark.parametrize("placed_on", ["own grid", "survey"])
def test_a_pair_placed_from_no_finite_number_names_the_key(tmp_path, line, changed, says, placed_on):
    survey = placed(placed_on)
    fn = write_pair(tmp_path, "p")
    assert qmxvol.load_cube(fn, survey).dict_vidx["IL_AMNT"] == 3
    text = open(fn).read()
    assert line + "\n" in text
    open(fn, "w").write(text.replace(line + "\n", changed + "\n"))
    with pytest.raises(ValueError, match="^{}: {} is not a finite number$".format(re.escape(fn), says)) as e:
        qmxvol.load_cube(fn, survey)
    assert type(e.value) is ValueError
    if placed_on == "survey" and line.startswith("PANEL_START"):
        # finite, but placed beyond a float on the survey
        open(fn, "w").write(text.replace(line + "\n", "PANEL_START 1.7e308\n"))
        with pytest.raises(ValueError, match="^{}: TRACE_START, PANEL_START and the steps DX and DY place the "
                                             "grid beyond the range of a float".format(re.escape(fn))) as e:
            qmxvol.load_cube(fn, survey)
        assert type(e.value) is ValueError


KEYS = ["NTRACE", "NPANEL", "NSAMPLE", "TRACE_START", "PANEL_START", "SAMPLE_START", "TRACE_INC", "PANEL_INC",
        "SAMPLE_INC", "DATA_PRECISION", "DATA_VEL_TYPE", "DEPTH_OUTPUT", "TRACE_UNIT", "PANEL_UNIT", "SAMPLE_UNIT",
        "DATA_UNIT", "DX", "DY", "DATA_MIN"]


@st.composite
def damage(draw, lines, seis_size):
    """One to three changes to the lines of a parm file (as bytes) and the size of its seis file."""
    lines = list(lines)
    for _ in range(draw(st.integers(1, 3))):
        how = draw(st.sampled_from(["drop", "word", "add", "bytes", "cut", "seis"]))
        at = draw(st.integers(0, max(len(lines) - 1, 0)))
        if how == "drop" and lines:
            del lines[at]
        elif how == "word" and lines:
            words = lines[at].split(b" ")
            words[draw(st.integers(0, len(words) - 1))] = draw(odd_texts()).encode("utf-8", "surrogatepass")
            lines[at] = b" ".join(words)
        elif how == "add":
            lines.insert(at, draw(st.sampled_from(KEYS)).encode() + b" " + draw(odd_texts()).encode())
        elif how == "bytes" and lines:
            lines[at] += draw(st.sampled_from([b"\xff", b"\x00", b"\r", b"\xc3", b" 1 2"]))
        elif how == "cut":
            lines = lines[:at]
        else:
            seis_size = draw(st.integers(0, seis_size + 8))
    return lines, seis_size


@examples(150)
@given(data=st.data())
def test_a_damaged_pair_is_loaded_or_refused_naming_its_file(data):
    import tempfile
    with tempfile.TemporaryDirectory() as folder:
        fn = write_pair(pathlib.Path(folder), "p")
        seis = fn[:-4] + "seis"
        lines, size = data.draw(damage(open(fn, "rb").read().splitlines(), os.path.getsize(seis)))
        open(fn, "wb").write(b"\n".join(lines) + b"\n")
        os.truncate(seis, size)
        try:
            qmxvol.load_cube(fn, None)
            event("loaded")
        except Exception as e:
            event(type(e).__name__)
            assert fn in str(e) or seis in str(e), "{}: {}".format(type(e).__name__, e)


# Three decimals of the number given, rounded half to even: not of the double
# nearest to it
@pytest.mark.parametrize("value, text", [
    (Decimal("1.0005000000000000000001"), "1.001"), (Decimal("1.0005"), "1.000"), (Decimal("-2.0025"), "-2.002"),
    (Fraction(2001, 2000) + Fraction(1, 10 ** 30), "1.001"), (np.longdouble(2001) / np.longdouble(2000) + np.longdouble(2) ** -60, "1.001"),
    (2 ** 53 + 1, "9007199254740993.000"), (Decimal("-0"), "-0.000"),
])
def test_write_parm_writes_three_decimals_of_the_number_given(tmp_path, value, text):
    fn = str(tmp_path / "d.parm")
    qmxvol.write_parm(fn, parm(SAMPLE_START=value))
    assert "SAMPLE_START " + text in open(fn).read().splitlines()


def test_write_parm_value_forms_and_missing_key(tmp_path):
    fn = str(tmp_path / "w.parm")
    qmxvol.write_parm(fn, parm(NTRACE=np.int32(300), TRDX=-3.25, TRDY=0, PNDX=np.float64(0.1)))
    text = open(fn).read().splitlines()
    assert text[0] == "NTRACE 300" and text[-2:] == ["DX -3.25 0.0", "DY 0.1 25.0"]
    bad = parm()
    del bad["SAMPLE_INC"]
    with pytest.raises(KeyError):
        qmxvol.write_parm(fn, bad)
    # the earlier file stays whole, and nothing is left beside it
    assert open(fn).read().splitlines() == text and os.listdir(tmp_path) == ["w.parm"]


def test_read_parm_old_skips_every_other_line(tmp_path):
    # the old reader reads nine keys; every other line is skipped, the keys of
    # the newer reader and the names of the old reader's own values among them
    fn = tmp_path / "old.parm"
    read = "NTRACE 4\nNPANEL 3\nNSAMPLE 2\nTRACE_START 1.5\nPANEL_START 2\nSAMPLE_START 3\nSAMPLE_INC 4\nDX 3 4\nDY 0 1\n"
    others = ["TRDX", "TRDY", "PNDX", "PNDY", "TRACE_INC", "PANEL_INC", "DATA_PRECISION", "DATA_VEL_TYPE",
              "DEPTH_OUTPUT", "TRACE_UNIT", "PANEL_UNIT", "SAMPLE_UNIT", "DATA_UNIT", "ntrace", "dx", "NTRACES"]
    fn.write_text(read + "".join("{} 99 98\n".format(k) for k in others))
    assert qmxvol.read_parm_old(str(fn)) == (4, 3, 2, 1.5, 2.0, 3.0, 4.0, 3.0, 4.0, 0.0, 1.0)


def test_read_parm_old_needs_all_values(tmp_path):
    fn = tmp_path / "old.parm"
    fn.write_text("NTRACE 4\nNPANEL 3\nNSAMPLE 2\n")
    with pytest.raises(KeyError, match="^'{}: no TRACE_START line'$".format(re.escape(str(fn)))):
        qmxvol.read_parm_old(str(fn))
    fn.write_text("NTRACE 4\nNPANEL 3.5\n")
    with pytest.raises(ValueError, match="^{}: line 2: NPANEL: invalid literal".format(re.escape(str(fn)))):
        qmxvol.read_parm_old(str(fn))


# ---------------------------------------------------------------- seis file

def test_seis_layout_and_round_trip(tmp_path, capsys):
    fn = str(tmp_path / "c.seis")
    a = (np.arange(24, dtype=np.float32) - 3.5).reshape(2, 3, 4)
    assert qmxvol.write_seis(fn, a) is None
    raw = open(fn, "rb").read()
    assert len(raw) == 96
    assert raw[92:] == struct.pack(">f", a[1, 2, 3]) == bytes.fromhex("419c0000")
    assert np.array_equal(np.frombuffer(raw, ">f4"), a.ravel())
    b = qmxvol.read_seis(fn, 2, 3, 4)
    assert b.dtype == np.float32 and b.shape == (2, 3, 4) and np.array_equal(a, b)
    assert lines(capsys) == ["Writing " + fn, "Write data type: float32", "Write number of points: 24",
                             "Write seis is completed.", "Reading " + fn,
                             "Return array3d data type: float32"]


@pytest.mark.parametrize("make", [
    lambda: np.linspace(-1, 1, 60).reshape(3, 4, 5) * np.pi,                 # float64, rounded
    lambda: np.arange(60, dtype=np.int16).reshape(5, 4, 3),
    lambda: np.arange(60.0, dtype=np.float32).reshape(3, 4, 5).transpose(2, 0, 1),  # a view
    lambda: np.arange(60.0).reshape(3, 4, 5)[:, ::2, :],
    lambda: np.arange(6, dtype=">f4").reshape(1, 2, 3),
    lambda: np.array([[[True, False]]]),
    lambda: [[[1, 2.5], [3, 4]]],
])
def test_seis_writes_any_array_as_float32_in_row_major_order(tmp_path, capsys, make):
    a = make()
    fn = str(tmp_path / "any.seis")
    qmxvol.write_seis(fn, a)
    assert np.array_equal(np.fromfile(fn, ">f4"), np.asarray(a).astype(np.float32).ravel())
    assert "Write data type: float32" in lines(capsys)


def test_seis_read_failures(tmp_path, capsys):
    fn = str(tmp_path / "short.seis")
    with open(fn, "wb") as f:
        f.write(np.arange(23, dtype=">f4").tobytes() + b"\x00\x01")   # 23 values and a torn one
    with pytest.raises(ValueError, match="size 23 into shape"):
        qmxvol.read_seis(fn, 2, 3, 4)
    assert lines(capsys) == ["Reading " + fn]
    # the size must match the grid exactly: a torn value is damage, not padding
    with pytest.raises(ValueError, match="2 bytes after the 23 values of the grid"):
        qmxvol.read_seis(fn, 1, 23, 1)
    with pytest.raises(FileNotFoundError):
        qmxvol.read_seis(str(tmp_path / "none.seis"), 1, 1, 1)
    with pytest.raises(FileNotFoundError):
        qmxvol.write_seis(str(tmp_path / "no" / "x.seis"), np.zeros((1, 1, 1)))


SEAM = {s.id: s.size for s in seams.SEAMS}


def seam_value(i):
    """The value at index i of a seam's file: another than its neighbours',
    never 0 (what the reader's fresh buffer holds where it reads nothing)."""
    return (i % 8388593 + 1).astype(np.float32)


@pytest.mark.parametrize("where", ["below", "at", "past"])
def test_read_seis_across_its_threads_shares(tmp_path, capsys, where):
    # below the second reading thread (whole chunks on one), exactly at it (two
    # shares of whole chunks) and past it (three shares, the last ending one
    # value into a chunk): every value where the file has it
    chunk, per_thread = SEAM["seis-read-chunk"] // 4, SEAM["seis-read-threads"]
    n = {"below": (2 * per_thread - 1) * chunk, "at": 2 * per_thread * chunk,
         "past": 3 * per_thread * chunk + 1}[where]
    fn = str(tmp_path / "threads.seis")
    with open(fn, "wb") as f:
        for s in range(0, n, chunk):
            f.write(seam_value(np.arange(s, min(n, s + chunk))).astype(">f4").tobytes())
    got = qmxvol.read_seis(fn, 1, 1, n).reshape(-1)
    for s in range(0, n, chunk):
        bad = np.flatnonzero(got[s:s + chunk] != seam_value(np.arange(s, min(n, s + chunk))))
        assert bad.size == 0, "{} values wrong from {}".format(bad.size, s + bad[0])
    capsys.readouterr()


# The split of a write into parts at its real size, once: 99,999,999 values in
# one block, exactly 100,000,000 and 199,999,999 in two parts. One child under
# a cap on its memory holds the most values (800 MB), of which each write takes
# the first n: each value is the float32 whose bits are its index plus one, so
# that the test reads every one back from the file's bytes by itself and none
# is 0. As each part's line is printed, the file being written must hold the
# values before the part and none of its own (a hole reads as 0).
SPLIT_AT_ITS_REAL_SIZE = """
import json, os, re, sys
import numpy as np
from plugins.gocube.extfmt import qmxvol
""" + address_space_cap("size + (1200 << 20)") + """
folder, sizes = {folder!r}, {sizes!r}
fn = os.path.join(folder, "big.seis")
step = 1 << 22
values = np.empty(max(sizes), np.uint32)
for s in range(0, values.size, step):
    np.add(np.arange(1, min(step, values.size - s) + 1, dtype=np.uint32), s, out=values[s:s + step])

def written():
    # how many values from the first on the file being written holds (it is
    # the one entry beside the target)
    name, = [e for e in os.listdir(folder) if e != "big.seis"]
    with open(os.path.join(folder, name), "rb") as f:
        def holds(i):
            word = os.pread(f.fileno(), 4, 4 * i)
            return len(word) == 4 and int.from_bytes(word, "big") == i + 1
        lo, hi = 0, max(sizes)
        while lo < hi:
            mid = (lo + hi) // 2
            lo, hi = (mid + 1, hi) if holds(mid) else (lo, mid)
        return lo

class Lines:
    def __init__(self):
        self.lines, self.rest = [], ""
    def write(self, text):
        self.rest += text
        while "\\n" in self.rest:
            line, self.rest = self.rest.split("\\n", 1)
            self.lines.append(line)
            if re.fullmatch("Writing part [0-9]+ of [0-9]+", line):
                self.lines.append(written())
    def flush(self):
        pass

for n in sizes:
    sys.stdout = out = Lines()
    qmxvol.write_seis(fn, values[:n].view(np.float32).reshape(1, 1, n))
    sys.stdout = sys.__stdout__
    wrong, first = 0, None
    with open(fn, "rb") as f:
        for s in range(0, n, step):
            got = np.fromfile(f, ">u4", min(step, n - s))
            bad = np.flatnonzero(got != np.arange(s + 1, s + got.size + 1, dtype=np.uint32))
            wrong += bad.size
            first = first if first is not None or not bad.size else s + int(bad[0])
    print(json.dumps(dict(n=n, lines=out.lines, size=os.path.getsize(fn), wrong=wrong, first=first)), flush=True)
    os.remove(fn)
"""


def test_write_seis_split_at_its_real_size(pyrun, tmp_path):
    split = SEAM["seis-split"]
    sizes = [split - 1, split, 2 * split - 1]
    proc = pyrun(SPLIT_AT_ITS_REAL_SIZE.format(folder=str(tmp_path), sizes=sizes), timeout=300)
    runs = [json.loads(line) for line in proc.stdout.splitlines()]
    assert [r["n"] for r in runs] == sizes
    fn = str(tmp_path / "big.seis")
    for r in runs:
        n = r["n"]
        assert (r["size"], r["wrong"], r["first"]) == (4 * n, 0, None), r
        head = ["Writing " + fn, "Write data type: float32", "Write number of points: {}".format(n)]
        if n < split:
            parts = []
        else:
            # parts of near-equal size, the longer first, each line printed as
            # the values before its part are written and none of its own
            nparts = n // split + 1
            q, rest = divmod(n, nparts)
            parts = ["So many points - Split to {} parts".format(nparts)]
            for i in range(nparts):
                parts += ["Writing part {} of {}".format(i, nparts), i * q + min(i, rest)]
        assert r["lines"] == head + parts + ["Write seis is completed."]
    assert runs[1]["lines"][-2] == 50000000 and runs[2]["lines"][-2] == 100000000


# ---------------------------------------------------------------- pair reader

class Recorder:
    """A cube that records what the pair reader and the loader do to it."""
    calls = []

    def __init__(self, name=None):
        self.name = name
        self.props = {}
        Recorder.calls = [("init", name)]

    def add_property(self, name, array=None):
        self.props[name] = array
        Recorder.calls.append(("add_property", name))

    def __setattr__(self, key, value):
        if key in ("dict_parm", "dict_vidx", "dict_vxyz", "survey"):
            Recorder.calls.append(("set", key))
        object.__setattr__(self, key, value)

    def __getattr__(self, name):
        if name in ("calc_prop_percentile", "init_xyz_range", "set_section_number",
                    "init_colormap", "set_current_property"):
            return lambda *a: Recorder.calls.append((name,) + a)
        raise AttributeError(name)


def write_pair(tmp_path, stem, p=None, nvalues=None):
    p = p or parm()
    fn = str(tmp_path / (stem + ".parm"))
    qmxvol.write_parm(fn, p)
    n = p["NPANEL"] * p["NTRACE"] * p["NSAMPLE"] if nvalues is None else nvalues
    np.arange(n, dtype=">f4").tofile(os.path.splitext(fn)[0] + ".seis")
    return fn


def test_load_cube_names_reads_and_sets_up_in_order(tmp_path, monkeypatch, capsys):
    import tavra.gocube.cube
    monkeypatch.setattr(tavra.gocube.cube, "Cube", Recorder)
    fn = write_pair(tmp_path, "north")
    cube = qmxvol.load_cube(fn, None)
    assert cube.name == "north"
    assert Recorder.calls == [("init", "north"), ("add_property", "VINT"), ("set", "dict_parm"),
                              ("set", "dict_vidx"), ("set", "dict_vxyz"), ("set", "survey"),
                              ("calc_prop_percentile",), ("init_xyz_range",), ("set_section_number",),
                              ("init_colormap",), ("set_current_property",)]
    assert ("Reading " + str(tmp_path / "north.seis")) in lines(capsys)
    assert np.array_equal(cube.props["VINT"].ravel(), np.arange(60))
    assert cube.props["VINT"].shape == (3, 4, 5)
    assert qmxvol.load_cube(fn, None, "given").name == "given"
    assert qmxvol.load_cube(fn, survey=None, object_name="").name == ""
    with pytest.raises(TypeError):
        qmxvol.load_cube(fn)


def test_short_seis_file_leaves_cube_untouched(tmp_path):
    from tavra.gocube.cube import Cube
    fn = write_pair(tmp_path, "short", nvalues=59)
    cube = Cube("c")
    with pytest.raises(ValueError):
        qmxvol.read_parms(cube, fn)
    assert cube.prop == {} and cube.dict_parm is None
    with pytest.raises(ValueError):
        qmxvol.load_cube(fn, None)


def test_counts_whose_product_wraps_fail_as_any_count_that_does_not_match(tmp_path):
    from tavra.gocube.cube import Cube
    # each fits 64 bits, but their product wraps to 0 in 128
    counts = {"NPANEL": 2 ** 62, "NTRACE": 2 ** 62, "NSAMPLE": 16}
    fn = write_pair(tmp_path, "huge", parm(**counts), nvalues=0)
    cube = Cube("c")
    seis = re.escape(str(tmp_path / "huge.seis"))
    with pytest.raises(ValueError, match="^" + seis + r": cannot reshape array of size 0 into shape \(") as e:
        qmxvol.read_parms(cube, fn)
    assert all(str(n) in str(e.value) for n in counts.values())
    assert cube.prop == {} and cube.dict_parm is None


def test_pair_without_survey_numbers_lines_from_one(tmp_path):
    from tavra.gocube.cube import Cube
    p = parm(NPANEL=10, NTRACE=20, NSAMPLE=2, TRDX=3.0, TRDY=4.0, TRACE_INC=5.0,
             PNDX=-8.0, PNDY=6.0, PANEL_INC=10.0)
    fn = write_pair(tmp_path, "a.b", p)   # a.b.parm goes with a.b.seis
    cube = qmxvol.load_cube(fn, None)
    assert cube.name == "a.b" and cube.survey is None
    v = cube.dict_vidx
    assert (v["IL_FRST"], v["IL_LAST"], v["IL_NCRT"], v["XL_FRST"], v["XL_LAST"], v["XL_NCRT"]) == \
        (1, 10, 1, 1, 20, 1)
    assert (v["DP_FRST"], v["DP_LAST"], v["DP_AMNT"]) == (100.0, 104.0, 2)
    x = cube.dict_vxyz
    assert (x["AXIS_XLX"], x["AXIS_XLY"]) == (1000.25 + 19 * 3.0, 2000.5 + 19 * 4.0)
    assert (x["AXIS_ILX"], x["AXIS_ILY"]) == (1000.25 - 9 * 8.0, 2000.5 + 9 * 6.0)
    assert cube.get_section("VINT", "xline", 20).shape == (2, 10)


def test_pair_with_survey_passes_geometry_unchanged(tmp_path, monkeypatch):
    from tavra.gocube.cube import Cube
    fn = write_pair(tmp_path, "s")

    class Survey:
        geometry = {"marker": 1}

    seen = []
    monkeypatch.setattr(qmxvol, "get_vidx_from_parm", lambda p, s: seen.append(s) or {"grid": 1})
    survey = Survey()
    cube = Cube("c")
    qmxvol.read_parms(cube, fn, survey)
    assert seen[0] is Survey.geometry and cube.survey is survey and cube.dict_vidx == {"grid": 1}


# ---------------------------------------------------------------- a pair through links

def put_pair(folder, stem, shape, value):
    fn = str(folder / (stem + ".parm"))
    qmxvol.write_parm(fn, parm(NPANEL=shape[0], NTRACE=shape[1], NSAMPLE=shape[2]))
    np.full(shape, value, ">f4").tofile(str(folder / (stem + ".seis")))
    return fn


def listing(top):
    """Every entry below `top`: a link as its target, a file as its bytes."""
    out = {}
    for folder, dirs, files in os.walk(str(top)):
        for name in dirs + files:
            path = os.path.join(folder, name)
            out[os.path.relpath(path, str(top))] = \
                ("->", os.readlink(path)) if os.path.islink(path) else open(path, "rb").read() \
                if os.path.isfile(path) else None
    return out


# B/l.parm written with a new 2 x 2 x 2 grid, beside the pair A/c (3 x 4 x 5) and
# A/d.seis; each entry of B is a link (to its target) or a copy of A's file.
@pytest.mark.parametrize("b, written", [
    ({"l.parm": "../A/c.parm"}, False),  # its seis file would be B/l.seis: A/c.parm split from A/c.seis
    ({"l.parm": "../A/c.parm", "l.seis": "copy of c.seis"}, False),
    ({"l.parm": "copy of c.parm", "l.seis": "../A/c.seis"}, False),
    ({"l.parm": "../A/c.parm", "l.seis": "../A/d.seis"}, False),
    ({"l.parm": "../A/c.parm", "l.seis": "../A/c.seis"}, True),  # both halves lead to one pair
    ({"l.parm": "m.parm", "m.parm": "{A}/c.parm", "l.seis": "../A/c.seis"}, True),
    ("A", True),  # the folder is a link
    ({"l.parm": "l.seis"}, False),  # the parm file is its own seis file: both halves in one file
    ({"l.parm": "l.seis", "l.seis": "copy of c.seis"}, False),
], ids=["parm-linked", "parm-linked-seis-beside", "seis-linked", "halves-of-two-pairs", "both-linked",
        "chain-and-absolute", "folder-linked", "parm-is-its-seis", "parm-is-its-seis-beside"])
@pytest.mark.parametrize("writer", ["write_pair", "write_qmx_parms"])
def test_a_pair_written_through_links_stays_a_pair(tmp_path, capsys, b, written, writer):
    a = tmp_path / "A"
    a.mkdir()
    put_pair(a, "c", (3, 4, 5), 1.0)
    np.full(7, 9.0, ">f4").tofile(str(a / "d.seis"))
    if isinstance(b, str):
        os.symlink(b, str(tmp_path / "B"))
        given = str(tmp_path / "B" / "c.parm")
    else:
        (tmp_path / "B").mkdir()
        for name, target in b.items():
            if target.startswith("copy of "):
                (tmp_path / "B" / name).write_bytes((a / target[8:]).read_bytes())
            else:
                os.symlink(target.format(A=str(a)), str(tmp_path / "B" / name))
        given = str(tmp_path / "B" / "l.parm")
    new = qmxvol.load_cube(put_pair(tmp_path, "new", (2, 2, 2), 5.0), None)
    os.remove(str(tmp_path / "new.parm"))
    os.remove(str(tmp_path / "new.seis"))
    before = listing(tmp_path)
    capsys.readouterr()

    def write():
        if writer == "write_pair":
            qmxvol.write_pair(given, new.dict_parm, new.prop["VINT"]["array3d"])
        else:
            new.write_qmx_parms(given)
    if written:
        write()
        # both names load what was written; nothing else is there
        for fn in (given, str(a / "c.parm")):
            assert np.array_equal(qmxvol.load_cube(fn, None).prop["VINT"]["array3d"], np.full((2, 2, 2), 5.0))
        assert sorted(listing(tmp_path)) == sorted(before)
    else:
        # refused before anything is written, in the name given
        with pytest.raises(ValueError, match="^" + re.escape(given + ": ")):
            write()
        assert listing(tmp_path) == before
        assert capsys.readouterr().out == ""


# ---------------------------------------------------------------- a writer checks before it writes

# Over a good pair, what its reader would refuse is refused before a byte is
# written: the earlier pair stays byte for byte, and nothing else is left.
REFUSED_VALUES = {
    "npanel-0": (dict(NPANEL=0), ValueError, "{}: NPANEL = 0 is below 1"),
    "ntrace-negative": (dict(NTRACE=-1), ValueError, "{}: NTRACE = -1 is below 1"),
    "ntrace-float": (dict(NTRACE=3.5), TypeError, "{}: NTRACE must be an integer, not float"),
    "ntrace-whole-float": (dict(NTRACE=4.0), TypeError, "{}: NTRACE must be an integer, not float"),
    "nsample-beyond-64-bits": (dict(NSAMPLE=2 ** 63), ValueError, "{}: NSAMPLE = 9223372036854775808 does not fit"),
    "npanel-infinite": (dict(NPANEL=math.inf), TypeError, "{}: NPANEL must be an integer, not float"),
    "nsample-text": (dict(NSAMPLE="5"), TypeError, "{}: NSAMPLE must be an integer, not str"),
    "precision-float": (dict(DATA_PRECISION=4.5), TypeError, "{}: DATA_PRECISION must be an integer, not float"),
    "precision-beyond-64-bits": (dict(DATA_PRECISION=-2 ** 63 - 1), ValueError,
                                 "{}: DATA_PRECISION = -9223372036854775809 does not fit"),
    # a line end wrote a second NPANEL line; a blank or an empty value read back otherwise
    "unit-line-end": (dict(DATA_UNIT="MPS\nNPANEL 5"), ValueError,
                      "{}: DATA_UNIT = 'MPS\\nNPANEL 5' is not one word"),
    "unit-empty": (dict(TRACE_UNIT=""), ValueError, "{}: TRACE_UNIT = '' is not one word"),
    "type-two-words": (dict(DATA_VEL_TYPE="A B"), ValueError, "{}: DATA_VEL_TYPE = 'A B' is not one word"),
    "unit-carriage-return": (dict(PANEL_UNIT="M\rX"), ValueError, "{}: PANEL_UNIT = 'M\\rX' is not one word"),
    "unit-nul": (dict(SAMPLE_UNIT="MS\x00"), ValueError, "{}: SAMPLE_UNIT = 'MS\\x00' is not one word"),
    "unit-not-text": (dict(PANEL_UNIT=4), TypeError, "{}: PANEL_UNIT must be text, not int: 4"),
    "output-bytes": (dict(DEPTH_OUTPUT=b"POSITIVE"), TypeError, "{}: DEPTH_OUTPUT must be text, not bytes"),
    "step-infinite": (dict(TRDX=math.inf), ValueError, "{}: TRDX = inf is no finite number"),
    "step-nan-text": (dict(PNDY="nan"), ValueError, "{}: PNDY = 'nan' is no finite number"),
    "step-no-number": (dict(PNDX="abc"), ValueError, "{}: PNDX = 'abc' is no float"),
    "step-none": (dict(TRDY=None), TypeError, "{}: TRDY must be a number, not NoneType"),
    # the reader's step length would be infinite
    "step-length-beyond-a-float": (dict(TRDX=1e200), ValueError,
                                   "{}: TRDX, TRDY = 1e+200, 0.0: the length of this step is beyond a float"),
    "start-nan": (dict(SAMPLE_START=math.nan), ValueError, "{}: SAMPLE_START = nan is no finite number"),
    "start-beyond-a-float": (dict(PANEL_START=10 ** 400), ValueError, "{}: PANEL_START = 1000"),
    # finite, but read back as an infinity
    "start-decimal-beyond-a-float": (dict(TRACE_START=Decimal("1E+400")), ValueError,
                                     "{}: TRACE_START = Decimal('1E+400') is beyond the range of a float, which the "
                                     "reader would read it as"),
    "step-decimal-beyond-a-float": (dict(TRDY=Decimal("-1E+400")), ValueError,
                                    "{}: TRDY = Decimal('-1E+400') is beyond the range of a float"),
    "increment-text": (dict(TRACE_INC="12.5"), TypeError, "{}: TRACE_INC must be a number, not str: '12.5'"),
    # a step a float does not hold: its line holds a float, and would read back as another
    "step-decimal-of-more-digits": (dict(TRDX=Decimal("12.50000000000000000001")), ValueError,
                                    "{}: TRDX = Decimal('12.50000000000000000001') is no 64-bit float, which its "
                                    "line holds: it would read back as 12.5"),
    "step-long-double": (dict(PNDY=np.longdouble(25) + np.longdouble(2) ** -55), ValueError,
                         "{}: PNDY = 25.000000000000000028 is no 64-bit float"),
    "step-int-beyond-a-float": (dict(TRDY=2 ** 53 + 1), ValueError, "{}: TRDY = 9007199254740993 is no 64-bit float"),
    # masked: int(), float() and "%s" would write the value under the mask
    "count-masked": (dict(NTRACE=np.ma.array(4, mask=True)), ValueError, "{}: NTRACE is masked: it holds no value"),
    "unit-masked": (dict(DATA_UNIT=np.ma.masked), ValueError, "{}: DATA_UNIT is masked: it holds no value"),
    "start-masked": (dict(TRACE_START=np.ma.array([1000.25], mask=[1])), ValueError,
                     "{}: TRACE_START holds a masked value, at index 0"),
    "increment-infinite": (dict(PANEL_INC=-math.inf), ValueError, "{}: PANEL_INC = -inf is no finite number"),
    "no-dictionary": ("dict_parm", TypeError, "{}: dict_parm must be a dictionary, not NoneType"),
}
# the pair's counts against its samples (given as an array of this shape)
REFUSED_SHAPES = {
    "npanel-not-the-arrays": (dict(NPANEL=4), ValueError,
                              "{}: NPANEL = 4 does not match the samples of shape (3, 4, 5)"),
    "shape-turned": (dict(shape=(5, 4, 3)), ValueError,
                     "{}: NPANEL = 3 does not match the samples of shape (5, 4, 3)"),
}
# what a seis file cannot hold: refused by both writers of one
REFUSED_ARRAYS = {
    "none": (lambda: None, TypeError, "{}: array3d must be an array of numbers, not NoneType"),
    "0-d": (lambda: np.float32(2.0), ValueError, "{}: array3d must have 3 dimensions (panels, traces, samples), "
                                                 "not 0 (shape ())"),
    "flat": (lambda: np.zeros(60), ValueError, "{}: array3d must have 3 dimensions (panels, traces, samples), "
                                               "not 1 (shape (60,))"),
    "4-d": (lambda: np.zeros((3, 4, 5, 1)), ValueError, "{}: array3d must have 3 dimensions"),
    "empty": (lambda: np.zeros((0, 4, 5)), ValueError, "{}: array3d of shape (0, 4, 5) holds no sample"),
    "complex": (lambda: np.ones((3, 4, 5), complex), TypeError,
                "{}: array3d must be an array of numbers, not of complex128"),
    "objects": (lambda: np.full((3, 4, 5), 1.0, object), TypeError,
                "{}: array3d must be an array of numbers, not of object"),
    "text": (lambda: np.full((3, 4, 5), "1"), TypeError, "{}: array3d must be an array of numbers, not of <U1"),
    "text-given": (lambda: "samples", TypeError, "{}: array3d must be an array of numbers, not str: 'samples'"),
    "ragged-list": (lambda: [[[1.0]], [[1.0, 2.0]]], TypeError, "{}: array3d must be an array of numbers, not list"),
    # stored as infinities, where the other cube writers refuse them
    "beyond-float32": (lambda: np.full((3, 4, 5), 1e39), ValueError,
                       "{}: array3d holds 1e+39, beyond the range of a 32-bit float"),
    "far-below-float32": (lambda: np.r_[np.zeros(59), -1e300].reshape(3, 4, 5), ValueError,
                          "{}: array3d holds -1e+300, beyond the range of a 32-bit float"),
    # masked, at any depth: np.asarray would hand over the values under the mask
    "masked": (lambda: np.ma.array(np.zeros((3, 4, 5)), mask=np.arange(60).reshape(3, 4, 5) == 7), ValueError,
               "{}: array3d holds a masked value, at index (0, 1, 2): no value is there to write"),
    "masked-row": (lambda: [[np.ma.array(np.ones(5), mask=[0, 0, 0, 1, 0])] + [np.ones(5)] * 3] + [np.ones((4, 5))] * 2,
                   ValueError, "{}: array3d[0][0] holds a masked value, at index 3"),
    "masked-constant": (lambda: [np.ones((4, 5))] * 2 + [[[1.0] * 5] * 3 + [[1.0, np.ma.masked, 1.0, 1.0, 1.0]]],
                        ValueError, "{}: array3d[2][3][1] is masked: it holds no value"),
}
REFUSALS = [("write_pair", k, *v) for k, v in {**REFUSED_VALUES, **REFUSED_SHAPES}.items()] + \
    [("write_parm", k, *v) for k, v in REFUSED_VALUES.items()] + \
    [(w, k, dict(array=v[0]), *v[1:]) for w in ("write_pair", "write_seis") for k, v in REFUSED_ARRAYS.items()]


@pytest.mark.parametrize("writer,case,change,error,message", REFUSALS, ids=["-".join(r[:2]) for r in REFUSALS])
def test_a_writer_refuses_what_its_reader_would_before_writing(tmp_path, capsys, writer, case, change, error,
                                                               message):
    fn = put_pair(tmp_path, "p", (3, 4, 5), 1.0)
    before = listing(tmp_path)
    if change == "dict_parm":
        d, change = None, {}
    else:
        change = dict(change)
        d = parm(**{k: v for k, v in change.items() if k not in ("shape", "array")})
    a = change["array"]() if "array" in change else np.zeros(change.get("shape", (3, 4, 5)), "f4")
    target = fn[:-4] + "seis" if writer == "write_seis" else fn
    with pytest.raises(error) as raised:
        if writer == "write_pair":
            qmxvol.write_pair(fn, d, a)
        elif writer == "write_seis":
            qmxvol.write_seis(target, a)
        else:
            qmxvol.write_parm(fn, d)
    assert str(raised.value).startswith(message.format(target))
    assert listing(tmp_path) == before


def test_counts_of_any_integer_type_are_written_and_booleans_are_samples(tmp_path):
    fn = str(tmp_path / "c.parm")
    qmxvol.write_parm(fn, parm(NTRACE=np.uint16(300), NPANEL=np.int8(2), DATA_PRECISION=np.int64(4)))
    assert open(fn).read().splitlines()[:2] == ["NTRACE 300", "NPANEL 2"]
    assert qmxvol.read_parm(fn)["DATA_PRECISION"] == 4
    qmxvol.write_pair(fn, parm(NTRACE=4, NPANEL=np.int8(3), NSAMPLE=5), np.zeros((3, 4, 5), bool))
    assert qmxvol.load_cube(fn, None).prop["VINT"]["array3d"].shape == (3, 4, 5)


def test_a_pair_named_by_bytes_is_written_and_read(tmp_path, capsys):
    from tavra.gocube.cube import Cube
    fn = os.fsencode(str(tmp_path / "b.parm"))
    qmxvol.write_pair(fn, parm(), np.full((3, 4, 5), 2.0, "f4"))
    cube = Cube("c")
    qmxvol.read_parms(cube, fn)
    assert np.array_equal(cube.prop["VINT"]["array3d"], np.full((3, 4, 5), 2.0))
    assert qmxvol.load_cube(fn, None).name == "b"


def test_a_step_a_float_holds_exactly_is_written_however_given(tmp_path):
    fn = str(tmp_path / "c.parm")
    qmxvol.write_parm(fn, parm(TRDX=Decimal("12.5"), TRDY=np.longdouble(0.25), PNDX=2 ** 60, PNDY="25.1"))
    assert open(fn).read().splitlines()[-2:] == ["DX 12.5 0.25", "DY 1.152921504606847e+18 25.1"]


# The cube's writer of the pair judges the cube's grid as the other cube
# writers do, though the pair holds counts and map steps alone: a grid that is
# none is refused before anything is written, naming its key.
@pytest.mark.parametrize("change,error,message", [
    (dict(XL_AMNT="2.0"), ValueError, "XL_AMNT = '2.0' is not a whole number"),
    (dict(XL_AMNT="1_0"), ValueError, "XL_AMNT = '1_0' is not a whole number"),
    (dict(IL_AMNT=4), ValueError, "IL_AMNT = 4, but the array of property VINT holds 3 inlines"),
    (dict(IL_LAST=7), ValueError, "IL_LAST = 7 is not the last line: IL_FRST 1 by IL_NCRT 1 over IL_AMNT 3 lines "
                                  "ends at 3"),
    (dict(XL_LAST="4.5"), ValueError, "XL_LAST = '4.5' is not a whole number"),
    (dict(DP_AMNT=np.ma.array(5, mask=True)), ValueError, "DP_AMNT is masked: it holds no value"),
    ("array", ValueError, "property VINT holds a masked value, at index (0, 0, 1)"),
])
def test_the_cube_writer_of_a_pair_refuses_a_grid_that_is_none(tmp_path, capsys, change, error, message):
    cube = qmxvol.load_cube(put_pair(tmp_path, "c", (3, 4, 5), 1.0), None)
    before = listing(tmp_path)
    if change == "array":
        cube.prop["VINT"]["array3d"] = np.ma.array(cube.prop["VINT"]["array3d"], mask=np.arange(60).reshape(3, 4, 5) == 1)
    else:
        cube.dict_vidx.update(change)
    out = str(tmp_path / "c.parm")
    with pytest.raises(error) as e:
        cube.write_qmx_parms(out)
    assert str(e.value).startswith("{}: {}".format(out, message))
    assert listing(tmp_path) == before


def test_the_cube_writer_of_a_pair_takes_a_grid_in_the_forms_of_its_formatting(tmp_path, capsys):
    cube = qmxvol.load_cube(put_pair(tmp_path, "c", (3, 4, 5), 1.0), None)
    cube.dict_vidx.update(IL_AMNT=" 3 ", XL_AMNT=4.0, DP_AMNT=np.int16(5), XL_LAST="4")
    cube.write_qmx_parms(str(tmp_path / "d.parm"))
    assert qmxvol.load_cube(str(tmp_path / "d.parm"), None).dict_vidx == dict(cube.dict_vidx, IL_AMNT=3, XL_AMNT=4,
                                                                             DP_AMNT=5, XL_LAST=4)
    # a cube without a grid of lines is written as its dict_parm and samples
    cube.dict_vidx = None
    cube.write_qmx_parms(str(tmp_path / "e.parm"))
    assert qmxvol.read_parm(str(tmp_path / "e.parm"))["NPANEL"] == 3
