"""Every refusal of a file names the file: the text readers, handed files that
are a good one with a few bytes changed (Hypothesis), either read them or raise
an error whose message names the path given (and a refusal of a value, its
key: checked where the reader knows the key, in the listed cases)."""
import contextlib
import io

import pytest
from hypothesis import given
from hypothesis import strategies as st

from plugins.gopoint.impt import blankcols, gathertab
from plugins.goline.impt import feedpath
from plugins.gosurvey.impt import geomparse
from roundtrip import examples, names_one_of
from test_geomparse import QMCRN_FULL, SGMT_FULL
from test_line_loaders import SAMPLE
from test_point_import import EXAMPLE

SGMT, QMCRN = SGMT_FULL.encode(), QMCRN_FULL.encode()
LINE_CSV = b"X, Y, Z, Connect, V\n1, 2, -3, 1, 0.5\n4, 5, -6, 0, 1.5\n7, 8, -9, 1, 2.5\n"

PLINE = SAMPLE.encode()
SDT_HEADER = b"X Y Z Amp\n1 2 3 0.5\n4 5 6 1.5\n7 8 9 2.5\n"
SDT_BARE = b"  1 2 3\n4 5 6\n7 8 9\n"
DUMP = EXAMPLE.encode()


def quietly(read):
    def call(path):
        with contextlib.redirect_stdout(io.StringIO()):
            return read(path)
    return call


# What each reader refuses a file with, besides the door's and the open's errors.
READERS = {
    "read_sgmt": (quietly(geomparse.read_sgmt), SGMT, (ValueError, IndexError)),
    "read_sgmt_old": (quietly(geomparse.read_sgmt_old), SGMT, (ValueError, IndexError)),
    "read_qmcrn": (quietly(geomparse.read_qmcrn), QMCRN, (ValueError, IndexError)),
    "load_line_csv": (feedpath.load_line_csv, LINE_CSV, (ValueError, KeyError)),
    "load_gocad_pline": (feedpath.load_gocad_pline, PLINE, (ValueError,)),
    "read_sdt-header": (quietly(blankcols.read_sdt), SDT_HEADER, (ValueError, IndexError, OSError)),
    "read_sdt-bare": (quietly(blankcols.read_sdt), SDT_BARE, (ValueError, IndexError, OSError)),
    "read_tabdump": (quietly(gathertab.read_tabdump), DUMP, (ValueError,)),
}

# Pieces a mutation puts in: the formats' own words and marks, numbers that no
# field takes, line ends of every kind and bytes that do not decode.
PIECES = [b" ", b"\t", b"\n", b"\r", b"\r\n", b"\n\n", b"  \n", b",", b",,", b'"', b"'", b"#", b"{", b"}",
          b"\xff", b"\xc3", b"\xe9", b"\xed\xa0\x80", b"x", b"-", b"+", b".", b"e", b"1.5", b"nan", b"inf",
          b"9" * 40, b"9" * 5000, b"1e999", b"100", b"P1_ILNO", b"P2_CRSX", b"MINIMUM_INLINE_NUMBER",
          b"X_ORIGIN", b"X", b"Z", b"Connect", b"VRTX 1 0 0", b"PVRTX 30 1 2 3", b"ATOM 40 99", b"SEG 10 99",
          b"SEG 1", b"PROPERTIES A", b"END", b"ILINE", b"  Column 3", b"  Column 3 C", b"Column", b"\x00"]


@st.composite
def mutated(draw, good):
    data = bytearray(good)
    for _ in range(draw(st.integers(1, 4))):
        at = draw(st.integers(0, len(data)))
        how = draw(st.sampled_from(["insert", "delete", "replace", "repeat", "cut"]))
        if how == "cut":
            del data[at:]
            continue
        end = min(len(data), at + draw(st.integers(1, 12)))
        if how == "repeat":
            data[at:at] = data[at:end]
            continue
        piece = draw(st.sampled_from(PIECES)) if how != "delete" else b""
        data[at:at if how == "insert" else end] = piece
    return bytes(data)


@pytest.fixture(scope="module")
def folder(tmp_path_factory):
    # braces, a percent sign and a blank: a message that formats the path as a
    # template would lose it
    path = tmp_path_factory.mktemp("r") / "my {} 50% files"
    path.mkdir()
    return path


@pytest.mark.parametrize("reader", READERS, ids=list(READERS))
@examples(150)
@given(data=st.data())
def test_every_error_a_mutated_file_makes_names_the_file(folder, reader, data):
    read, good, refusals = READERS[reader]
    path = folder / "f.{}".format(reader)
    path.write_bytes(data.draw(mutated(good), label="file"))
    try:
        read(str(path))
    except Exception as e:
        assert isinstance(e, refusals), "{}: {}".format(type(e).__name__, e)
        assert names_one_of(e, [str(path)]), "{}: {!r} does not name the file".format(type(e).__name__, str(e))


@pytest.mark.parametrize("reader", READERS, ids=list(READERS))
def test_the_files_mutated_are_read_as_they_stand(folder, reader):
    read, good, _ = READERS[reader]
    path = folder / "good.txt"
    path.write_bytes(good)
    read(str(path))


@pytest.mark.parametrize("reader,text,error,says", [
    (geomparse.read_sgmt, SGMT + b"P1_ILNO 100.0\n", ValueError,
     ", line 13: P1_ILNO: invalid literal for int() with base 10: '100.0'"),
    (geomparse.read_sgmt, SGMT.replace(b"P2_CRSY 2.0e3", b"P2_CRSY north"), ValueError,
     ", line 8: P2_CRSY: could not convert string to float: 'north'"),
    (geomparse.read_qmcrn, QMCRN.replace(b"X_ORIGIN 1000.0", b"X_ORIGIN"), IndexError,
     ", line 1: X_ORIGIN has no value"),
    (geomparse.read_sgmt, b"P1_ILNO 1\n\xff\n", UnicodeDecodeError, ")"),
    (geomparse.read_sgmt_old, SGMT.replace(b"P2_CRSX 3500\n", b""), ValueError, ": no P2_CRSX line"),
    (blankcols.read_sdt, b" \n1 2\n", IndexError, ": the first line holds no item"),
    (blankcols.read_sdt, b"\xff 1\n", UnicodeDecodeError, ")"),
    (feedpath.load_line_csv, b"X,Y,V\n1,2,3\n", KeyError, ": "),
    (feedpath.load_line_csv, b"X,Y,Z\n1,2,a\n", ValueError, ": could not convert string to float: 'a'"),
    (feedpath.load_gocad_pline, b"GOCAD PLine 1\nVRTX 1 0 x 0\n", ValueError, ":2: not a number: 'x'"),
    (feedpath.load_gocad_pline, b"GOCAD PLine 1\nVRTX 1 0 0 0\nPROPERTIES A\nPVRTX 2 0 0 0 1\n", ValueError, ": "),
], ids=["sgmt-int", "sgmt-float", "qmcrn-no-value", "sgmt-undecodable", "sgmt-old-missing-key", "sdt-blank",
        "sdt-undecodable", "csv-no-z", "csv-text-z", "pline-not-a-number",
        "pline-rows-of-two-widths"])
def test_refusals_name_the_file_and_the_line_or_key(folder, capsys, reader, text, error, says):
    path = folder / "bad.txt"
    path.write_bytes(text)
    with pytest.raises(error) as raised:
        reader(str(path))
    shown = str(raised.value) if not isinstance(raised.value, KeyError) else raised.value.args[0]
    if isinstance(raised.value, UnicodeDecodeError):
        assert raised.value.reason.endswith("(in {}{}".format(path, says))
    else:
        assert shown.startswith(str(path) + says), shown
    assert "/proc/self/fd" not in shown
