"""Line loaders (GOCAD PLine through the host's parser, line CSV through the
host's maker), the parser stand-in on real files, and the PLine import page."""
import os
import random
import re
import subprocess

import numpy as np
import pandas as pd
import pytest
from qtpy import QtWidgets

from plugins.goline.impt import feedpath, polyin
from plugins.goline.impt.read_gocad_pline import PLineError, read_gocad_pline
from plugins.goline.line import Line

import pagetools
from filetools import SwappedAfterTheDoor, at_most_seconds

PLINES = ["closed_lines.pl", "normal_lines.pl"]

SAMPLE = """GOCAD PLine 1
HEADER {
name: sample
}
HEADER {*solid*color: 1 0 0 1}
GOCAD_ORIGINAL_COORDINATE_SYSTEM
NAME Default
ZPOSITIVE Depth
END_ORIGINAL_COORDINATE_SYSTEM
PROPERTIES Amp Code
NO_DATA_VALUES -99999 -1
PROPERTY_CLASS_HEADER Amp {
kind: Amplitude
}
ILINE
PVRTX 10 100.0 200.0 5.0 0.5 3
PVRTX 11 110.0 200.0 6.0 -99999 4
PVRTX 12 120.0 210.0 7.0 1.5 -1
SEG 10 11
SEG 11 12
ILINE
PVRTX 20 300.0 300.0 1.0 2.5 7
ATOM 21 10
SEG 20 21
SEG 21 20
END
GOCAD PLine 1
ILINE
VRTX 1 0 0 0
END
"""


def own_reading(path):
    """What the file says, read here without the stand-in: the VRTX rows and the SEG count."""
    vertices, segments = [], 0
    with open(path) as f:
        for line in f:
            words = line.split()
            if words and words[0] == "VRTX":
                vertices.append([float(w) for w in words[2:5]])
            elif words and words[0] == "SEG":
                segments += 1
    return np.array(vertices), segments


@pytest.mark.parametrize("name", PLINES)
def test_real_plines_load_as_the_file_says(testdata, name):
    path = os.path.join(testdata, "gocad", "opengeode", name)
    vertices, segments = own_reading(path)
    line = feedpath.load_gocad_pline(path)
    assert isinstance(line, Line) and line.name == name[:-3]
    assert line.n_vertexes == len(vertices) and list(line.prop) == ["X", "Y", "Z"]
    np.testing.assert_array_equal(line.vertexes["xyz"][[0, -1]], vertices[[0, -1]])
    np.testing.assert_array_equal(line.prop["Z"]["array1d"], vertices[:, 2])
    seg = line.vertexes["segment"]
    assert seg.shape == (segments, 2) and seg.dtype == np.int32
    # the flags join exactly the consecutive pairs among the segments
    joined = seg[seg[:, 1] == seg[:, 0] + 1]
    assert line.vertexes["connect"].sum() == len(joined)
    np.testing.assert_array_equal(line.make_segment(), joined)
    assert line.xyz_range.tolist() == [vertices.min(0).tolist(), vertices.max(0).tolist()]
    v = line.vertexes
    assert v["xyzLST"] < v["xyzLMT"] and v["conLST"] < v["conLMT"] and v["segLST"] < v["segLMT"]


def test_parser_reads_properties_atoms_and_depth(tmp_path):
    path = tmp_path / "w1.old.pl"
    path.write_text(SAMPLE)
    names, table, connect, segment = read_gocad_pline(str(path))
    assert names == ["X", "Y", "Z", "Amp", "Code"]
    assert table.shape == (5, 5) and table.dtype == np.float64
    assert table[:, 2].tolist() == [-5, -6, -7, -1, -5]          # Z positive downward in the file
    np.testing.assert_array_equal(table[:, 3], [0.5, np.nan, 1.5, 2.5, 0.5])
    np.testing.assert_array_equal(table[:, 4], [3, 4, np.nan, 7, 3])
    assert table[4, :2].tolist() == [100, 200]                   # the atom repeats vertex 10
    assert segment.tolist() == [[0, 1], [1, 2], [3, 4], [4, 3]] and segment.dtype == np.int32
    assert connect.tolist() == [1, 1, 0, 1, 0]

    line = feedpath.load_gocad_pline(str(path))
    assert line.name == "w1.old" and list(line.prop) == names
    np.testing.assert_array_equal(line.prop["Code"]["array1d"], table[:, 4])


@pytest.mark.parametrize("text, where", [
    ("GOCAD PLine 1\nVRTX 1 0 0\n", ":2:"),
    ("GOCAD PLine 1\nVRTX 1 0 x 0\n", ":2:"),
    ("GOCAD PLine 1\nVRTX 1 0 0 0\nSEG 1 2\n", ":3:"),
    ("GOCAD PLine 1\nVRTX 1 0 0 0\nVRTX 1 1 1 1\n", ":3:"),
])
def test_parser_refuses_bad_records(tmp_path, text, where):
    path = tmp_path / "bad.pl"
    path.write_text(text)
    with pytest.raises(PLineError, match=where):
        read_gocad_pline(str(path))


def fake_parser(monkeypatch, result):
    monkeypatch.setattr(feedpath, "read_gocad_pline", lambda fufn: result)


def text_file(tmp_path, name):
    """A file for the loader to look at before the parser reads it."""
    path = tmp_path / name
    path.write_text("GOCAD PLine 1\n")
    return str(path)


def test_loader_takes_names_and_columns_from_the_parser(monkeypatch, tmp_path):
    table = np.arange(25, dtype=np.float64).reshape(5, 5)
    connect, segment = np.ones(5), np.array([[0, 1], [3, 4]], dtype=np.int32)
    fake_parser(monkeypatch, (["X", "Y", "Z", "A", "B"], table, connect, segment))
    path, hidden = text_file(tmp_path, "w1.pl"), text_file(tmp_path, ".hidden")
    line = feedpath.load_gocad_pline(path, columns="3,X;4,Y;5,Z")
    same = feedpath.load_gocad_pline(path)
    for got in (line, same):
        assert got.name == "w1" and list(got.prop) == ["X", "Y", "Z", "A", "B"]
        assert got.vertexes["xyz"].tolist() == table[:, :3].tolist()
        assert got.prop["B"]["array1d"].tolist() == table[:, 4].tolist()
        assert got.vertexes["connect"] is connect and got.vertexes["segment"] is segment
    assert feedpath.load_gocad_pline(hidden, object_name="").name == ""
    assert feedpath.load_gocad_pline(hidden).name == ".hidden"


@pytest.mark.parametrize("result, error", [
    ((["X", "Y", "Z"], np.zeros((2, 4)), np.ones(2), None), ValueError),
    ((["X", "Y", "Z"], np.zeros((2, 3)), np.ones(2)), ValueError),
    ((["X", "Y", "Z"], np.zeros(3), np.ones(2), None), IndexError),
    ((["X", "Y", "Z"], np.zeros((0, 3)), np.ones(0), None), ValueError),
], ids=["names-vs-columns", "three-items", "not-2d", "no-rows"])
def test_loader_errors(monkeypatch, tmp_path, result, error):
    fake_parser(monkeypatch, result)
    with pytest.raises(error):
        feedpath.load_gocad_pline(text_file(tmp_path, "w1.pl"))


@pytest.mark.parametrize("data, says", [
    (b"", "holds no line vertex"),
    (random.Random(35).randbytes(4096), "is not a text file: it holds a NUL byte"),
    (b"X,Y,Z\n1,2,3\n4,5,6\n", "holds no line vertex"),
    (b"GOCAD PLine 1\nHEADER {\nname: none\n}\nPROPERTIES Amp\nILINE\nEND\n", "holds no line vertex"),
], ids=["empty", "binary", "csv", "pline-without-vertex"])
def test_file_without_a_vertex_is_refused_naming_it(tmp_path, data, says):
    path = tmp_path / "w1.pl"
    path.write_bytes(data)
    with pytest.raises(ValueError, match="^{} {}$".format(re.escape(str(path)), says)):
        feedpath.load_gocad_pline(str(path))


def write_csv(tmp_path, text, name="trace.line.csv"):
    path = tmp_path / name
    path.write_text(text)
    return str(path)


def test_line_csv_with_blanks_and_a_property(tmp_path):
    path = write_csv(tmp_path, "X, Y, Z, V\n1, 2, -3, 0.5\n4, 5, -6, 1.5\n7, 8, -9, 2.5\n")
    line = feedpath.load_line_csv(path)
    assert isinstance(line, Line) and line.name == "trace.line"
    assert list(line.prop) == ["X", "Y", "Z", "V"] and line.prop["V"]["array1d"].tolist() == [0.5, 1.5, 2.5]
    assert line.vertexes["xyz"].tolist() == [[1, 2, -3], [4, 5, -6], [7, 8, -9]]
    assert line.vertexes["segment"].tolist() == [[0, 1], [1, 2]]
    assert feedpath.load_line_csv(path, object_name="named").name == "named"


def test_line_csv_connect_column(tmp_path):
    path = write_csv(tmp_path, "X,Y,Z,Connect\n0,0,0,1\n1,0,0,0\n2,0,0,1\n3,0,0,1\n")
    line = feedpath.load_line_csv(path)
    assert "Connect" not in line.prop and line.vertexes["connect"].tolist() == [1, 0, 1, 1]
    assert line.vertexes["segment"].tolist() == [[0, 1], [2, 3]]


def test_line_csv_is_parsed_from_the_file_the_door_opened(tmp_path, monkeypatch):
    path = tmp_path / "l.csv"
    path.write_text("X,Y,Z\n1,2,3\n4,5,6\n")
    monkeypatch.setattr(feedpath, "pd", SwappedAfterTheDoor(pd, path))
    with at_most_seconds(5):
        line = feedpath.load_line_csv(str(path))
    assert line.vertexes["xyz"].tolist() == [[1, 2, 3], [4, 5, 6]]


# Once the door has looked at a PLine file, another program swaps its path for
# a named pipe: the host's parser, which takes a name, reads the file the door
# opened, not the pipe, which would hold it for ever. In a child ended after
# its time.
SWAP_BEFORE_PARSING = """
import os, stat
from plugins.goline.impt import feedpath
path = {path!r}
parse = feedpath.read_gocad_pline
def swapped(fufn):
    os.replace(path, path + ".was")
    os.mkfifo(path)
    return parse(fufn)
feedpath.read_gocad_pline = swapped
line = feedpath.load_gocad_pline(path)
assert stat.S_ISFIFO(os.lstat(path).st_mode)
print("@", line.name, line.vertexes["xyz"].tolist())
"""


def test_pline_is_parsed_from_the_file_the_door_opened(tmp_path, pyrun):
    path = tmp_path / "w1.pl"
    path.write_text("GOCAD PLine 1\nILINE\nVRTX 1 0 0 0\nVRTX 2 1 2 3\nSEG 1 2\nEND\n")
    try:
        proc = pyrun(SWAP_BEFORE_PARSING.format(path=str(path)), timeout=60)
    except subprocess.TimeoutExpired:
        pytest.fail("the parser opened the path again and waited on the pipe")
    assert [line for line in proc.stdout.splitlines() if line.startswith("@")] == \
        ["@ w1 [[0.0, 0.0, 0.0], [1.0, 2.0, 3.0]]"]


@pytest.mark.parametrize("text, error", [
    ("X,Y,V\n1,2,3\n", KeyError),
    ("X,Y,Z\n", ValueError),
    ("", pd.errors.EmptyDataError),
], ids=["no-z", "header-only", "empty-file"])
def test_line_csv_errors(tmp_path, text, error):
    with pytest.raises(error):
        feedpath.load_line_csv(write_csv(tmp_path, text))


# ------------------------------------------------------------------ the PLine import page


@pytest.fixture
def page(qtbot):
    return pagetools.Page(polyin, qtbot)


def test_page_rows_and_payload(page):
    dlg = page.dlg
    assert polyin.Dialog.NAME == dlg.windowTitle() == "Load Gocad pline file"
    assert polyin.Dialog.HELP_BODY is None
    assert dlg.input.filters == "PLine files (*.pl);;All files (*)"
    assert dlg.input.lineedit.label.text() == "Gocad pline file"
    assert dlg.columns.label.text() == "Columns" and not dlg.columns.isEnabled()
    assert dlg.columns.edit.text() == "column number, name; default 3,X;4,Y;5,Z"
    assert dlg.object_name.label.text() == "Object name" and dlg.object_name.edit.text() == ""
    assert dlg.previewLines.edit.text() == "50"
    layout = dlg.layout
    assert [layout.itemAt(i).widget() for i in range(3)] == [dlg.input, dlg.columns, dlg.object_name]
    bar = layout.itemAt(3).layout()
    assert bar.itemAt(0).widget() is dlg.previewLines and bar.itemAt(1).widget().text() == "Load"
    assert isinstance(dlg.textBrowser, QtWidgets.QTextBrowser) and dlg.textBrowser.parent() is dlg
    assert [layout.itemAt(i).widget() for i in (4, 5)] == [dlg.textBrowser, dlg.action]

    dlg.apply()
    dlg.columns.edit.setText("1,A")
    dlg.input.lineedit.edit.setText(" /data/w1.pl ")
    dlg.object_name.edit.setText("w 1")
    dlg.apply()
    assert page.got == [("", "3,X;4,Y;5,Z", ""), (" /data/w1.pl ", "3,X;4,Y;5,Z", "w 1")]


def test_page_preview(page, tmp_path):
    path = tmp_path / "w1.pl"
    path.write_bytes(b"GOCAD PLine 1\r\nILINE\r\nVRTX 1 0 0 0\r\n")
    assert page.preview(path, " 2 ") == "GOCAD PLine 1\nILINE\n"
    with pytest.raises(ValueError):
        page.preview(path, "2.5")
    assert page.dlg.textBrowser.toPlainText() == "GOCAD PLine 1\nILINE\n"
