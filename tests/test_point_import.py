"""Readers of point tables: trace-header dumps and space-delimited text."""
import builtins
import io
import os
import random
import re

import numpy as np
import pandas as pd
import pytest

from filetools import SwappedAfterTheDoor, at_most_seconds
from plugins.gopoint.impt import blankcols, gathertab

EXAMPLE = ("free text\nmore text\n  Column 1 A\n  Column 2 B\n\n"
           "1 2\n3 4\n5 6\n7 8\n9 10\n")
A = [1, 3, 5, 7, 9]
B = [2, 4, 6, 8, 10]


def write(tmp_path, data, name="dump.txt"):
    path = tmp_path / name
    path.write_bytes(data.encode() if isinstance(data, str) else data)
    return str(path)


@pytest.fixture
def critical(monkeypatch):
    """The messages logged at critical level by either reader."""
    got = []

    class Logger:
        def critical(self, text):
            got.append(text)
    monkeypatch.setattr(gathertab, "logger", Logger())
    return got


class ReadCsvSpy:
    """Stands in for pandas on a module: records read_csv calls, passes them on."""

    def __init__(self):
        self.calls = []

    def read_csv(self, *args, **kw):
        self.calls.append((args, kw))
        return pd.read_csv(*args, **kw)


@pytest.fixture
def spy(monkeypatch):
    s = ReadCsvSpy()
    monkeypatch.setattr(gathertab, "pd", s)
    monkeypatch.setattr(blankcols, "pd", s)
    return s


class OpenLog:
    """builtins.open that remembers the files it gave out."""

    def __init__(self, monkeypatch):
        self.files = []
        real = builtins.open

        def fake(*a, **k):
            f = real(*a, **k)
            self.files.append(f)
            return f
        monkeypatch.setattr(builtins, "open", fake)


# ------------------------------------------------------------------ header dump

def printed(path, names, line, first, shape):
    return ("--Reading-- {}\nNumber of columns: {}\nColumn names: {}\n"
            "Line number of the first data line: {}\nFirst number at the first data line: {}\n"
            "Pandas data frame shape: {}\n").format(path, len(names), names, line, first, shape)


# skip_lines -> column names found, the expected frame
@pytest.mark.parametrize("skip,names,frame", [
    (-1, ["A", "B"], pd.DataFrame({"A": A, "B": B})),
    (0, ["A", "B"], pd.DataFrame({"A": A, "B": B})),
    (1, ["A", "B"], pd.DataFrame({"A": A, "B": B})),
    (2, ["A", "B"], pd.DataFrame({"A": A, "B": B})),
    # one name for two fields: pandas takes the first as the index
    (3, ["B"], pd.DataFrame({"B": B}, index=A)),
    # no names: pandas numbers every column
    (4, [], pd.DataFrame({0: A, 1: B})),
    (5, [], pd.DataFrame({0: A, 1: B})),
])
def test_example_dump_with_skip_counts(tmp_path, capsys, critical, skip, names, frame):
    path = write(tmp_path, EXAMPLE)
    df = gathertab.read_tabdump(path, skip)
    pd.testing.assert_frame_equal(df, frame)
    assert capsys.readouterr().out == printed(path, names, 6, 1, frame.shape)
    assert critical == ([] if names else ["Header lines may contain bad characters"])


def test_default_skip_and_keywords(tmp_path, capsys):
    path = write(tmp_path, EXAMPLE)
    pd.testing.assert_frame_equal(gathertab.read_tabdump(path), gathertab.read_tabdump(
        filename=path, skip_lines=-1))
    assert gathertab.read_tabdump(path, skip_lines=3.0).columns.tolist() == ["B"]


def test_texts_of_module_and_reader():
    assert gathertab.__doc__.splitlines() == [
        "Read the text file from SeisSpace tool Zeb Header Dump.",
        "ZEB_HDR_DUMP $Revision: 20070726.0 $", "Select header list mode: List"]
    assert gathertab.read_tabdump.__doc__.startswith("Read SeisSpace custom header dump file.")
    assert "Pandas dataframe" in gathertab.read_tabdump.__doc__


def test_pandas_gets_the_data_part_with_the_reader_keywords(tmp_path, capsys, spy):
    path = write(tmp_path, EXAMPLE)
    gathertab.read_tabdump(path)
    [(args, kw)] = spy.calls
    assert kw == {"sep": r"\s+", "header": None, "skipinitialspace": True, "names": ["A", "B"]}
    # handed positioned at the first data line, and closed afterwards
    assert args[0].closed and args[0].name == path


@pytest.mark.parametrize("data,rows", [
    # an odd double quote in a header line: a line count handed to pandas makes
    # it take the quote to run into the data, and the frame comes back empty
    ('Job "north\n  Column 1 A\n  Column 2 B\n1 2\n3 4\n5 6\n', [[1, 2], [3, 4], [5, 6]]),
    # lone CR line ends with a blank header line: pandas' own count of skipped
    # lines comes out one short and the first data row would be dropped
    ("head\r\r  Column 1 A\r  Column 2 B\r\r1 2\r3 4\r", [[1, 2], [3, 4]]),
    ("head\r\n\r\n  Column 1 A\r\n  Column 2 B\r\n1 2\r\n3 4\r\n", [[1, 2], [3, 4]]),
], ids=["odd-quote", "lone-cr-blank-line", "crlf"])
def test_every_data_row_is_read_whatever_the_header_holds(tmp_path, capsys, data, rows):
    df = gathertab.read_tabdump(write(tmp_path, data))
    assert df.columns.tolist() == ["A", "B"] and df.values.tolist() == rows


@pytest.mark.parametrize("data,skip", [
    ("text\n  Column 1 A\n  Column 2 B\n", -1),        # header lines only
    ("  Column 1 A\n1.5 2\n2.5 3\n", -1),              # data begins with fractions
    (EXAMPLE, 10),                                      # skip reaches past the data
    ("", -1),
], ids=["header-only", "fractions", "skip-past-data", "empty"])
def test_no_data_line_raises_value_error_naming_the_file(tmp_path, capsys, spy, data, skip):
    path = write(tmp_path, data)
    with pytest.raises(ValueError, match="^No data line found in {}$".format(re.escape(path))):
        gathertab.read_tabdump(path, skip)
    assert spy.calls == []
    assert capsys.readouterr().out == "--Reading-- {}\n".format(path)


def test_short_column_line_raises_value_error_naming_it_and_closes(tmp_path, capsys, spy,
                                                                     monkeypatch):
    opened = OpenLog(monkeypatch)
    path = write(tmp_path, "head\n  Column 1 A\n  Column 2\n1 2\n")
    with pytest.raises(ValueError, match=r"^{}: column header line 3 has fewer than three words: "
                                         r"'  Column 2'$".format(re.escape(path))):
        gathertab.read_tabdump(path)
    assert [f.closed for f in opened.files] == [True] and spy.calls == []
    assert capsys.readouterr().out == "--Reading-- {}\n".format(path)


def test_without_column_lines_every_column_is_kept_and_numbered(tmp_path, capsys, critical):
    path = write(tmp_path, "a dump without column lines\n\n10 20 30\n11 21 31\n")
    df = gathertab.read_tabdump(path)
    pd.testing.assert_frame_equal(df, pd.DataFrame({0: [10, 11], 1: [20, 21], 2: [30, 31]}))
    assert critical == ["Header lines may contain bad characters"]
    assert "Number of columns: 0\nColumn names: []\n" in capsys.readouterr().out


@pytest.mark.parametrize("path,error", [("missing.txt", FileNotFoundError), (".", IsADirectoryError)])
def test_unopenable_file_raises_the_open_error(tmp_path, capsys, path, error):
    with pytest.raises(error):
        gathertab.read_tabdump(str(tmp_path / path))
    assert capsys.readouterr().out.startswith("--Reading--")


def reference_scan(path, skip=-1):
    """What the scan gives, as the host's own Python would read the file: text
    mode, UTF-8 with undecodable bytes dropped. The text read_tabdump prints or
    raises for it."""
    names, count = [], 0
    with open(path, "r", encoding="utf-8", errors="ignore") as f:
        for count, line in enumerate(f, 1):
            if count <= skip:
                continue
            words = line.strip().split()
            if line[2:8] == "Column":
                if len(words) < 3:
                    return "{}: column header line {} has fewer than three words: {!r}".format(
                        path, count, line.rstrip("\n"))
                names.append(words[2])
            elif words and re.fullmatch(r"[+-]?[0-9]+", words[0]):
                return ("Column names: {}\nLine number of the first data line: {}\n"
                        "First number at the first data line: {}\n").format(
                            names, count, int(words[0]))
    return "No data line found in {}".format(path)


# header lines, line ends and stray bytes as they are mixed below
PIECES = ["  Column 1 A", "  Column 2 B x", "Column 3 C", "  column 4 D", "\t\tColumn 5 E",
          "\xa0\xa0Column\u20036\u3000F", "\u00e9\u00e9Column 7 \u03b1", "  Colum", "",
          "   ", "\x0b\x0c", "text 12", "12.5 1", "1e3 2", "12abc", "+", "\u0663 3",
          "\ufeffheader", "Job \"odd", "  Column 8 G\x85H", "  Column\x1c9\x1fI\u2029", "  Column\u168010\u202fJ",
          "  Column\u200a11\u205fK\x1d", "\x1e12 1"]
# the characters beside Python's white space beyond Latin-1 that are none
# (U+1FFF, U+200B, U+2027, U+3001 ...): a name holding them is one word, and
# a reader that takes one of them for a blank parts it
NEAR_SPACE = sorted({chr(c + d) for c in range(0x100, 0x3001) if chr(c).isspace() for d in (-1, 1)
                     if not chr(c + d).isspace()})
PIECES += ["  Column 13 N" + "".join(NEAR_SPACE[i::3]) for i in range(3)]
# the first and last characters of UTF-8's lead bytes, at each length's edges
UTF8_EDGES = "\x80\u07bf\u07c0\u07ff\u0800\u0fff\u1000\ud7ff\ue000\uefff\uf000\ufffd\U00010000\U0003ffff" \
             "\U00040000\U0010ffff"
PIECES += ["  Column 14 U" + UTF8_EDGES, "  Column 15 " + UTF8_EDGES[::-1] + " V"]
ENDS = ["\n", "\r\n", "\r"]
STRAY = [b"\xff", b"\xe2\x82", b"\xc3", b"\xed\xa0\x80", b"\xf4\x90\x80\x80", b"\xe0\x80"]


def mixed_dump(rng):
    # now and then a free line that takes the rest to the end of the scan's first read
    out = b"free " + b"x" * ((1 << 16) - rng.randint(6, 300)) + b"\n" if rng.random() < 0.15 else b""
    for _ in range(rng.randint(0, 12)):
        line = rng.choice(PIECES).encode()
        if rng.random() < 0.3:
            at = rng.randint(0, len(line))
            line = line[:at] + rng.choice(STRAY) + line[at:]
        out += line + rng.choice(ENDS).encode()
    first = rng.choice(["1 2", "-7 3", "+007 4", "0 5"])
    return out + first.encode() + rng.choice(ENDS).encode() + b"8 9\n"


def test_scan_agrees_with_pythons_own_text_reading(tmp_path, capsys):
    rng = random.Random(28)
    for i in range(400):
        data = mixed_dump(rng)
        skip = rng.choice([-1, -1, 0, 1, 2, 5])
        path = write(tmp_path, data, "mixed{}.txt".format(i))
        error = ""
        try:
            gathertab.read_tabdump(path, skip)
        except ValueError as e:  # ours; or pandas' on repeated names or stray bytes in the data
            error = str(e)
        assert reference_scan(path, skip) in capsys.readouterr().out + error, data


def test_stand_alone_runs_read_their_fixed_files(tmp_path, capsys, monkeypatch):
    monkeypatch.chdir(tmp_path)
    write(tmp_path, EXAMPLE, "header_dump.txt")
    write(tmp_path, "X Y\n1 2\n", "space_delimited.txt")
    assert gathertab.main() is None and blankcols.main() is None
    out = capsys.readouterr().out
    assert "--Reading-- header_dump.txt\n" in out and "Pandas data frame shape: (5, 2)\n" in out
    assert "--Reading-- space_delimited.txt\n" in out and "Pandas data frame shape: (1, 2)\n" in out


# ------------------------------------------------------------------ space-delimited

def sdt_printed(path, header, columns, shape):
    return ("--Reading-- {}\n{}\nPandas data frame columns: {}\nPandas data frame shape: {}\n"
            .format(path, "The first item is not number, so has header." if header else
                    "The first item is number, so no header.", pd.Index(columns), shape))


# file text -> has a header row, expected frame
@pytest.mark.parametrize("data,header,frame", [
    ("X Y Z\n1 2 3\n4 5 6\n", True, pd.DataFrame({"X": [1, 4], "Y": [2, 5], "Z": [3, 6]})),
    ("   1  2\t\t3\n4 5 6\n", False, pd.DataFrame({"X": [1, 4], "Y": [2, 5], "Z": [3, 6]})),
    ("nan 2\nINF 3\n", False, pd.DataFrame({"X": [np.nan, np.inf], "Y": [2, 3]})),
    ("-Infinity 1\n", False, pd.DataFrame({"X": [-np.inf], "Y": [1]})),
    ("1,5 2\n3 4\n", True, pd.DataFrame({"1,5": [3], "2": [4]})),
    ("# a\n1 2\n", True, pd.DataFrame({"#": [1], "a": [2]})),
    # blank lines are no rows; a short row is filled with NaN
    ("1 2 3\n\n4 5 6\n\n7 8\n", False,
     pd.DataFrame({"X": [1, 4, 7], "Y": [2, 5, 8], "Z": [3.0, 6.0, np.nan]})),
    ("1 2 3 4 5\n6 7 8 9 10\n", False,
     pd.DataFrame({"X": [1, 6], "Y": [2, 7], "Z": [3, 8], "IL": [4, 9], "XL": [5, 10]})),
], ids=["header", "blanks-no-header", "nan-inf", "infinity", "decimal-comma", "comment-sign",
        "blank-and-short-rows", "all-default-names"])
def test_sdt_tables(tmp_path, capsys, data, header, frame):
    path = write(tmp_path, data, "t.txt")
    df = blankcols.read_sdt(path)
    pd.testing.assert_frame_equal(df, frame)
    assert capsys.readouterr().out == sdt_printed(path, header, frame.columns, frame.shape)


def test_sdt_call_to_pandas(tmp_path, capsys, spy):
    blankcols.read_sdt(write(tmp_path, "X Y\n1 2\n"))
    blankcols.read_sdt(path := write(tmp_path, "1 2\n", "n.txt"))
    assert [c[1] for c in spy.calls] == [
        {"sep": r"\s+", "skipinitialspace": True},
        {"sep": r"\s+", "header": None, "skipinitialspace": True, "names": ["X", "Y"]}]
    # pandas reads the file the door opened, not the name again
    assert [type(a).__name__ for a in spy.calls[1][0]] == ["TextIOWrapper"] and spy.calls[1][0][0].name == path


def test_sdt_too_many_columns_raises_os_error_before_reading(tmp_path, capsys, spy):
    path = write(tmp_path, "1 2 3 4 5 6\n")
    with pytest.raises(OSError, match="^{}: Has 6 columns. Handle max 5 columns$".format(re.escape(path))):
        blankcols.read_sdt(path)
    assert spy.calls == []


def test_sdt_default_names_looked_up_when_reading(tmp_path, capsys, monkeypatch):
    monkeypatch.setattr(blankcols, "DEFAULT_PROPERTY_NAMES", ["U", "V"])
    assert blankcols.read_sdt(write(tmp_path, "1 2\n")).columns.tolist() == ["U", "V"]
    with pytest.raises(OSError, match="Has 3 columns. Handle max 2 columns"):
        blankcols.read_sdt(write(tmp_path, "1 2 3\n"))


@pytest.mark.parametrize("data", ["", "\n1 2\n", "  \t\n1 2\n"], ids=["empty", "blank", "white"])
def test_sdt_blank_first_line_raises_index_error(tmp_path, capsys, spy, data):
    with pytest.raises(IndexError):
        blankcols.read_sdt(write(tmp_path, data))
    assert spy.calls == []


def test_sdt_row_longer_than_the_first_is_pandas_error(tmp_path, capsys):
    with pytest.raises(pd.errors.ParserError):
        blankcols.read_sdt(write(tmp_path, "1 2\n3 4 5\n"))


def test_sdt_first_line_read_alone_then_closed(tmp_path, capsys, monkeypatch):
    opened = OpenLog(monkeypatch)
    with pytest.raises(FileNotFoundError):
        blankcols.read_sdt(str(tmp_path / "missing.txt"))
    blankcols.read_sdt(write(tmp_path, "X\n1\n"))
    assert [(f.mode, f.closed) for f in opened.files[:1]] == [("r", True)]


# ------------------------------------------------------------------ files that are no text tables

BOUND = 1 << 20  # the most of a line either reader holds before it has accepted the line
NOT_TEXT = "{} is not a text file: it holds a NUL byte"
LONG_DUMP_LINE = "{} is not a header dump: line {} runs past 1048576 bytes before its first words end"
LONG_LINE = "{} is not a text file: line {} is longer than 1048576 bytes"


@pytest.mark.parametrize("data,line", [
    (b"x" * (3 * BOUND), 1),                                   # one endless word
    (b"\xff" * (3 * BOUND) + b"\n1 2\n", 1),                    # bytes that do not decode
    (b"X Y\n" + b"y" * (3 * BOUND) + b"\n1 2\n", 2),            # a fine header row first
], ids=["word", "undecodable", "second-line"])
def test_endless_line_is_refused_naming_the_file(tmp_path, capsys, spy, data, line):
    path = write(tmp_path, data)
    with pytest.raises(ValueError, match="^{}$".format(re.escape(LONG_DUMP_LINE.format(path, line)))):
        gathertab.read_tabdump(path)
    with pytest.raises(ValueError, match="^{}$".format(re.escape(LONG_LINE.format(path, line)))):
        blankcols.read_sdt(path)
    assert spy.calls == []


# What pandas reads passes the door too: past a good start, a line that never
# ends, or NUL bytes, are refused before pandas holds them.
@pytest.mark.parametrize("tail", [
    b"1 2 " * BOUND,        # digits without a line end
    b"\0" * (3 * BOUND),     # NUL bytes past the first 8 KiB: one endless line
], ids=["digits", "nul"])
@pytest.mark.parametrize("read,head", [
    (blankcols.read_sdt, b"X Y\n" + b"1 2\n" * 3000),
    (gathertab.read_tabdump, b"  Column 1 A\n  Column 2 B\n" + b"1 2\n" * 3000),
], ids=["read_sdt", "read_tabdump"])
def test_the_part_pandas_reads_is_looked_at_first(tmp_path, capsys, spy, read, head, tail):
    path = write(tmp_path, head + tail)
    line = head.count(b"\n") + 1
    with pytest.raises(ValueError, match="^{}$".format(re.escape(LONG_LINE.format(path, line)))):
        read(path)
    assert spy.calls == []


@pytest.mark.parametrize("read,module", [(blankcols.read_sdt, blankcols), (gathertab.read_tabdump, gathertab)],
                         ids=["read_sdt", "read_tabdump"])
def test_pandas_reads_the_file_the_door_opened(tmp_path, capsys, monkeypatch, read, module):
    path = write(tmp_path, "  Column 1 A\n  Column 2 B\n1 2\n3 4\n" if module is gathertab else "A B\n1 2\n3 4\n")
    monkeypatch.setattr(module, "pd", SwappedAfterTheDoor(pd, path))
    with at_most_seconds(5):
        assert read(path).values.tolist() == [[1, 2], [3, 4]]


def test_an_error_of_pandas_names_the_file(tmp_path, capsys):
    path = write(tmp_path, "1 2\n3 4 5\n")
    with pytest.raises(pd.errors.ParserError, match="^{}: ".format(re.escape(path))) as raised:
        blankcols.read_sdt(path)
    assert isinstance(raised.value.__cause__, pd.errors.ParserError)


WIDE = 60_000  # columns: a data line of 0.84 MB, under the bound
WIDE_ROW = " ".join(str(10**12 + i) for i in range(WIDE)) + "\n"


@pytest.mark.parametrize("data,skip,shape", [
    # wide data lines; a header line is passed over at its first word
    (WIDE_ROW * 2, -1, (2, WIDE)),
    ("free " + "y" * (3 * BOUND) + "\n  Column 1 A " + "z" * (3 * BOUND) + "\n1\n2\n", -1, (2, 1)),
    # a line that is skipped is not looked at
    ("x" * (3 * BOUND) + "\n  Column 1 A\n1\n", 1, (1, 1)),
], ids=["wide-data", "long-header-lines", "skipped"])
def test_dump_with_long_lines_reads_as_before(tmp_path, capsys, data, skip, shape):
    assert gathertab.read_tabdump(write(tmp_path, data), skip).shape == shape


def test_dump_text_without_data_line_keeps_its_message(tmp_path, capsys):
    # long, but text whose lines are all told apart early: its fault is the missing data
    path = write(tmp_path, "free " + "y" * (3 * BOUND) + "\n1.5 " + "2 " * BOUND + "\n")
    with pytest.raises(ValueError, match="^No data line found in {}$".format(re.escape(path))):
        gathertab.read_tabdump(path)


def test_sdt_wide_header_reads_as_before(tmp_path, capsys):
    header = " ".join("P{}".format(i) for i in range(WIDE)) + "\n"  # 400 KB, under the bound
    df = blankcols.read_sdt(write(tmp_path, header + WIDE_ROW))
    assert df.shape == (1, WIDE) and df.columns[-1] == "P{}".format(WIDE - 1)
    assert df.iloc[0, -1] == 10**12 + WIDE - 1


def test_utf16_text_is_refused_as_not_text(tmp_path, capsys):
    path = write(tmp_path, EXAMPLE.encode("utf-16"))
    for read in (gathertab.read_tabdump, blankcols.read_sdt):
        with pytest.raises(ValueError, match="^{}$".format(re.escape(NOT_TEXT.format(path)))):
            read(path)


# ------------------------------------------------------------------ seams: where the readers cut their work

LOOK = 1 << 20    # the door looks at every line a parser reads a read of this many bytes at a time
PROBE = 8192      # and for a NUL byte among a file's first bytes
CHUNK = 1 << 16   # the header-dump reader scans its header part a read of this many bytes at a time


def own_lines(data):
    """The lines of the bytes as a reader of text ends them (LF, CR, CR LF)."""
    lines = io.StringIO(data.decode("utf-8", "ignore"), newline=None).read().split("\n")
    return lines[:-1] if lines[-1] == "" else lines


def own_rows(data, after):
    """The rows of numbers after the first `after` lines, blank lines left out."""
    return [[int(w) for w in line.split()] for line in own_lines(data)[after:] if line.strip()]


def two_numbers(k, size):
    """A row of the numbers k and -k, `size` bytes without its line end, blanks between them."""
    a, b = b"%d" % k, b"%d" % -k
    return a + b" " * (size - len(a) - len(b)) + b


def rows_with_long_ones(head, long_rows, tail=b"7 -7\n"):
    """head, then rows of two numbers: each long row (size, end, at) `size`
    bytes long, its line end `end` beginning at byte `at`; short rows of 200
    bytes or so fill the bytes between; then tail."""
    out, k = bytearray(head), 0
    for size, end, at in long_rows:
        while len(out) < at - size:
            gap = at - size - len(out)
            assert gap >= 20, "the long rows stand too close"
            k += 1
            out += two_numbers(k, 199 if gap > 400 else gap - 1) + b"\n"
        k += 1
        out += two_numbers(k, size)
        assert len(out) == at
        out += end
    return bytes(out + tail)


# long rows whose ends stand at the door's looks: (size, end, where its end
# begins from a look's first byte); the row ends of each at a second look
AT_MOST_LONG = [
    (BOUND, b"\n", -1), (BOUND, b"\n", 0), (BOUND, b"\n", 1), (BOUND - 1, b"\n", 0),
    (BOUND, b"\r\n", -1),           # its CR the last byte of a look, its LF the first of the next
    (BOUND, b"\r", -1), (BOUND, b"\r", 0),
]
READERS = [
    # (reader, what comes before the rows, the line ends that go with it)
    (blankcols.read_sdt, b"A B\n"),
    (gathertab.read_tabdump, b"  Column 1 A\n  Column 2 B\n"),
]


@pytest.mark.parametrize("read,head", READERS, ids=["read_sdt", "read_tabdump"])
def test_lines_at_the_most_a_line_may_hold_read_across_the_looks_of_the_door(tmp_path, capsys, read, head):
    # the door of read_tabdump looks from the first data row on: its looks start there
    origin = 0 if read is blankcols.read_sdt else len(head)
    data = rows_with_long_ones(head, [(size, end, origin + 2 * (j + 1) * LOOK + at)
                                      for j, (size, end, at) in enumerate(AT_MOST_LONG)])
    df = read(write(tmp_path, data))
    assert df.columns.tolist() == ["A", "B"]
    assert df.values.tolist() == own_rows(data, head.count(b"\n"))


# (the long rows: where the line end of each begins from the start of the
# door's look, or from the first row when None)
@pytest.mark.parametrize("rows", [
    [(BOUND + 1, b"\n", 2 * LOOK - 1)], [(BOUND + 1, b"\n", 2 * LOOK)], [(BOUND + 1, b"\n", 2 * LOOK + 1)],
    [(BOUND + 1, b"\r\n", 2 * LOOK - 1)], [(BOUND + 1, b"", 2 * LOOK)],
    [(BOUND + 1, b"\n", None)],
    # a CR LF cut by the looks before: the long row's number is still its own
    [(BOUND, b"\r\n", 2 * LOOK - 1), (BOUND + 1, b"\n", 4 * LOOK)],
], ids=["end-last-byte", "end-first-byte", "end-second-byte", "crlf-cut", "no-end", "first-row", "after-crlf-cut"])
@pytest.mark.parametrize("read,head", READERS, ids=["read_sdt", "read_tabdump"])
def test_a_line_past_the_most_is_refused_wherever_the_looks_cut_it(tmp_path, capsys, spy, read, head, rows):
    origin = 0 if read is blankcols.read_sdt else len(head)
    end = rows[-1][1]
    data = rows_with_long_ones(head, [(size, e, origin + at if at is not None else len(head) + size)
                                      for size, e, at in rows], tail=b"7 -7\n" if end else b"")
    path = write(tmp_path, data)
    line = len(own_lines(data)) - (1 if end else 0)  # the long row is the last one but the tail
    with pytest.raises(ValueError, match="^{}$".format(re.escape(LONG_LINE.format(path, line)))):
        read(path)
    assert spy.calls == []


def padded_line(text, size):
    """text padded with x to `size` bytes, then a line feed."""
    return text + b"x" * (size - len(text) - 1) + b"\n"


def dump_across_chunks(first_data_at):
    """A header-dump whose header part puts what the scan must carry from one
    read to the next at the end of a read: a column line's name, a character
    of several bytes, the word Column, a CR LF, a blank line's CR; its first
    data line begins at byte `first_data_at`."""
    out = bytearray(b"free text\n")
    cuts = [
        (b"  Column 1 Name_across\n", 12),                      # its name cut after its first letter
        ("  Column 2 \u00e9t\u00e9\n".encode(), 12),            # inside the first é
        ("  Column 3 \U0001f600\n".encode(), 12),               # after the first byte of four
        ("  Column 4 x\U0001f600\n".encode(), 15),              # after the third byte of four
        (b"  Column 5 E\n", 5),                                  # the word Column cut after "Col"
        (b"  Column 6 F\r\n", 13),                              # its CR the last byte, its LF the first of the next
        (b"\r", 1),                                              # a blank line's lone CR, then one more column line
        (b"  Column 7 G\n", 2),
        (b"free 12.5\n", 6),
    ]
    for j, (line, cut) in enumerate(cuts, 1):
        out += padded_line(b"free", j * CHUNK - cut - len(out))
        out += line
    out += padded_line(b"free", first_data_at - len(out))
    return bytes(out + b"1234 1 2 3 4 5 6\n-5 6 7 8 9 10 11\n")


# the first data line begins a byte or two before a read ends (its first word
# then ends in the next), at a read's first byte or at its second
@pytest.mark.parametrize("first_data_at", [10 * CHUNK - 2, 10 * CHUNK - 1, 10 * CHUNK, 10 * CHUNK + 1])
def test_a_header_part_cut_by_the_reads_of_the_scan_reads_as_a_whole(tmp_path, capsys, first_data_at):
    data = dump_across_chunks(first_data_at)
    path = write(tmp_path, data)
    df = gathertab.read_tabdump(path)
    out = capsys.readouterr().out
    assert reference_scan(path) in out
    assert "Column names: ['Name_across', '\u00e9t\u00e9', '\U0001f600', 'x\U0001f600', 'E', 'F', 'G']" in out
    assert df.values.tolist() == own_rows(data, len(own_lines(data[:first_data_at])))


@pytest.mark.parametrize("nul_at", [PROBE - 2, PROBE - 1, PROBE, PROBE + 1])
def test_a_nul_byte_among_the_first_bytes_of_a_dump_refuses_it_and_past_them_is_the_scans(tmp_path, capsys, spy,
                                                                                          nul_at):
    head = bytearray(padded_line(b"free", nul_at + 100))
    head[nul_at] = 0
    data = bytes(head) + b"  Column 1 A\n  Column 2 B\n1 2\n3 4\n"
    path = write(tmp_path, data)
    if nul_at < PROBE:
        with pytest.raises(ValueError, match="^{}$".format(re.escape(NOT_TEXT.format(path)))):
            gathertab.read_tabdump(path)
        assert spy.calls == []
    else:
        df = gathertab.read_tabdump(path)
        assert df.columns.tolist() == ["A", "B"] and df.values.tolist() == own_rows(data, 3)


@pytest.mark.parametrize("size,line", [(BOUND - 1, None), (BOUND, None), (BOUND + 1, 2)])
@pytest.mark.parametrize("fill", [b" ", b"w"], ids=["blanks", "one-word"])
def test_a_header_line_is_held_up_to_the_most_a_line_may_hold_across_the_scans_reads(tmp_path, capsys, spy, size,
                                                                                      line, fill):
    # a line of blanks is decided on at its end, a line of one word at its word's end
    data = b"free\n" + fill * size + b"\n  Column 1 A\n1\n2\n"
    path = write(tmp_path, data)
    if line:
        with pytest.raises(ValueError, match="^{}$".format(re.escape(LONG_DUMP_LINE.format(path, line)))):
            gathertab.read_tabdump(path)
        assert spy.calls == []
    else:
        df = gathertab.read_tabdump(path)
        assert df.columns.tolist() == ["A"] and df.values.tolist() == own_rows(data, 3)
