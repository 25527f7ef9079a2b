"""The JavaSeis library stand-in: datasets created, written frame by frame from
several processes, read back, and their on-disk layout read independently; a
file of a dataset that is no regular file, found at open or at a later read."""
import errno
import json
import os
import re
import pickle
import signal
import xml.etree.ElementTree as ET
from decimal import Decimal
from fractions import Fraction

import numpy as np
import pytest
from joblib import Parallel, delayed

from conftest import skip_unless_file_size
from filetools import GROW_AT_MOST_512_MIB, device, edit, named_pipe, sparse_nul, unix_socket
from javaseis_disk import STANDARD_WORDS, Dataset, java_properties
from otheruser import mounted_tmpfs
from pieseis.io.jsfile import JavaSeisDataset
from pieseis.io.stock_props import stock_props

NS, NTR, NFR = 6, 5, 4


def define(path, lengths=(NS, NTR, NFR), labels=("DEPTH", "XLINE_NO", "ILINE_NO"), **kw):
    props = ["SAMPLE", "XLINE_NO", "ILINE_NO", "FRAME"]
    args = dict(data_type="STACK", axis_lengths=list(lengths),
                axis_propdefs={lab: stock_props[p] for lab, p in zip(labels, props)},
                axis_units=["feet"] * len(lengths), axis_domains=["depth"] + ["space"] * (len(lengths) - 1),
                axis_lstarts=[12, 1001, 2001, 1][:len(lengths)], axis_lincs=[1, 1, 2, 1][:len(lengths)],
                axis_pstarts=[12.7, 0.0, 0.0, 0.0][:len(lengths)], axis_pincs=[4.0, 1.0, 1.0, 1.0][:len(lengths)],
                secondaries=None)
    args.update(kw)
    return JavaSeisDataset.open(path, "w", **args)


def frame(k, ntr=NTR, ns=NS):
    return (np.arange(ntr * ns, dtype="f4").reshape(ntr, ns) + 100 * k) * 0.5


def headers(k):
    return {"SEQNO": np.arange(1, NTR + 1, dtype="int32"),
            "XLINE_NO": np.arange(1001, 1001 + NTR, dtype="int32"),
            "TFULL_S": 12.7, "ILINE_NO": 2001 + 2 * (k - 1), "FRAME": k}


def write(jsd, k):
    jsd.write_frame(frame(k), headers(k), NTR, k)


@pytest.fixture
def written(tmp_path):
    path = str(tmp_path / "a.js")
    jsd = define(path)
    for k in range(1, NFR + 1):
        write(jsd, k)
    return path


def props_xml(path):
    root = ET.parse(os.path.join(path, "FileProperties.xml")).getroot()
    fp = root.find("parset[@name='FileProperties']")
    pars = {p.get("name"): p.text.split() for p in fp.findall("par")}
    trace = {}
    for entry in root.find("parset[@name='TraceProperties']"):
        e = {p.get("name"): p.text.strip().strip('"') for p in entry.findall("par")}
        trace[e["label"]] = e
    return pars, trace


def extents(path, stem):
    """The bytes of a file the dataset spreads over its extents, in order."""
    ext = ET.parse(os.path.join(path, stem + ".xml")).getroot()
    n = int(ext.find("par[@name='VFIO_MAXFILE']").text)
    assert ext.find("par[@name='VFIO_EXTNAME']").text.strip() == stem
    return b"".join(open(os.path.join(path, stem + str(i)), "rb").read() for i in range(n))


def header_words(path, label, k):
    """The word `label` of each trace of frame k, read where and as the
    description declares it: its byte offset and format, the byte order."""
    pars, trace = props_xml(path)
    ntr, hlen = int(pars["AxisLengths"][1]), int(pars["HeaderLengthBytes"][0])
    code = {"INTEGER": "i4", "FLOAT": "f4", "DOUBLE": "f8", "LONG": "i8"}[trace[label]["format"]]
    order = {"LITTLE_ENDIAN": "<", "BIG_ENDIAN": ">"}[pars["ByteOrder"][0]]
    rows = np.frombuffer(extents(path, "TraceHeaders"), "u1").reshape(-1, ntr, hlen)[k - 1]
    off = int(trace[label]["byteOffset"])
    return np.frombuffer(rows[:, off:off + np.dtype(code).itemsize].tobytes(), order + code)


def test_stock_props_are_the_standard_properties():
    # each as the test's own table of the format's standard properties has it
    for label, (form, description) in STANDARD_WORDS.items():
        p = stock_props[label]
        assert (p.label, p.format, p.count, p.description) == (label, form, 1, description)


def test_round_trip_and_file_properties(written):
    jsd = JavaSeisDataset.open(written)
    fp = jsd.file_properties
    assert fp.nr_dimensions == 3
    assert fp.axis_labels == ["DEPTH", "XLINE_NO", "ILINE_NO"]
    assert fp.axis_lengths == [NS, NTR, NFR]
    assert fp.logical_origins == [12, 1001, 2001] and fp.logical_deltas == [1, 1, 2]
    assert fp.physical_origins == [12.7, 0.0, 0.0] and fp.physical_deltas == [4.0, 1.0, 1.0]
    assert fp.data_type == "STACK" and fp.trace_format == "FLOAT" and fp.byte_order == "LITTLE_ENDIAN"
    for k in range(1, NFR + 1):
        got = jsd.read_frame_trcs(k)
        assert got.dtype == np.float32 and got.shape == (NTR, NS)
        np.testing.assert_array_equal(got, frame(k))
    with pytest.raises(IndexError):
        jsd.read_frame_trcs(NFR + 1)
    with pytest.raises(ValueError):
        jsd.write_frame(frame(1), {}, NTR, 1)  # opened for reading


def test_frames_land_in_a_given_array(written):
    jsd = JavaSeisDataset.open(written)
    cube = np.zeros((NFR, NTR, NS), "f4")
    jsd.frames_into(cube)
    third = jsd.read_frame_trcs(3)
    assert np.shares_memory(third, cube) and third.shape == (NTR, NS)
    np.testing.assert_array_equal(cube[2], frame(3))
    assert not cube[1].any()  # only what was read
    with pytest.raises(IndexError):
        jsd.read_frame_trcs(NFR + 1)
    # a copy in another process reads into arrays of its own
    copy = pickle.loads(pickle.dumps(jsd))
    assert not np.shares_memory(copy.read_frame_trcs(2), cube)
    for wrong in (np.zeros((NFR, NTR, NS + 1), "f4"), np.zeros((NFR, NTR, NS), "f8"),
                  np.zeros((NFR, NS, NTR), "f4").transpose(0, 2, 1), [[0.0]]):
        with pytest.raises(ValueError, match="frames_into needs"):
            jsd.frames_into(wrong)
    jsd.frames_into(None)
    assert not np.shares_memory(jsd.read_frame_trcs(1), cube)


def test_layout_read_without_the_library(written):
    pars, trace = props_xml(written)
    assert pars["AxisLabels"] == ["DEPTH", "XLINE_NO", "ILINE_NO"]
    assert pars["AxisLengths"] == [str(NS), str(NTR), str(NFR)]
    assert pars["ByteOrder"] == ["LITTLE_ENDIAN"] and pars["TraceFormat"] == ["FLOAT"]
    assert [float(v) for v in pars["PhysicalOrigins"]] == [12.7, 0.0, 0.0]
    hlen = int(pars["HeaderLengthBytes"][0])
    samples = np.frombuffer(extents(written, "TraceFile"), "<f4").reshape(NFR, NTR, NS)
    np.testing.assert_array_equal(samples[2], frame(3))
    hdr = np.frombuffer(extents(written, "TraceHeaders"), "u1").reshape(NFR, NTR, hlen)

    def word(label, dtype, k):
        off = int(trace[label]["byteOffset"])
        return np.frombuffer(hdr[k - 1, :, off:off + 4].tobytes(), dtype)

    assert trace["ILINE_NO"]["format"] == "INTEGER"
    np.testing.assert_array_equal(word("ILINE_NO", "<i4", 3), [2005] * NTR)
    np.testing.assert_array_equal(word("SEQNO", "<i4", 1), np.arange(1, NTR + 1))
    np.testing.assert_array_equal(word("TFULL_S", "<f4", 4), np.float32(12.7))
    np.testing.assert_array_equal(np.fromfile(os.path.join(written, "TraceMap"), "<i4"), [NTR] * NFR)
    folders = ET.parse(os.path.join(written, "VirtualFolders.xml")).getroot()
    assert folders.find("par[@name='NDIR']").text.strip() == "1"
    assert folders.find("par[@name='FILESYSTEM-0']").text.strip() == ".,READ_WRITE"
    assert "DescriptiveName=a.js" in open(os.path.join(written, "Name.properties")).read()
    assert "HasTraces=true" in open(os.path.join(written, "Status.properties")).read()


# The name file holds the dataset's name as a Java properties reader (ISO
# 8859-1, escapes) reads it back: white space it would skip, characters it
# splits at, what ISO 8859-1 cannot hold (a character beyond the BMP as a
# UTF-16 pair) and a name of bytes that are no UTF-8 (as os.fsdecode gives it).
@pytest.mark.parametrize("name", [
    "\tlead.js", "\flead.js", " lead.js", "  \t two.js", "a=b:c#d!e\\f g.js", "#x.js", "!x.js", "line\nend\r.js",
    "\r\n.js", "\u00c5sgard.js", "\x85\x0b\x1c.js", "\u4e95 \u20ac.js", "\U0001f600.js", "trail \\",
    os.fsdecode(b"caf\xe9.js"), os.fsdecode(b"\xed\xa0\x80\xf4\x90\x80\x80\xc3.js"),
], ids=["tab", "form-feed", "blank", "blanks", "separators", "hash", "bang", "line-ends", "crlf", "latin-1",
        "controls", "bmp", "beyond-bmp", "trailing-backslash", "no-utf8", "invalid-utf8"])
def test_the_name_file_reads_back_as_the_dataset_name(tmp_path, name):
    path = os.path.join(os.fsencode(str(tmp_path)), os.fsencode(name))
    jsd = define(os.fsdecode(path))
    for k in range(1, NFR + 1):
        write(jsd, k)
    with open(os.path.join(path, b"Name.properties"), "rb") as f:
        raw = f.read()
    assert java_properties(raw) == {"DescriptiveName": name}
    # one line a property: the comment and the name
    assert len(re.split(rb"\r\n|\r|\n", raw.rstrip(b"\n"))) == 2


# A copy in another process that starts on a frame after another frame filled
# the secondary storage finds the dataset given up, its secondary folders gone:
# it reports the failure that gave it up, as the frames still running do.
def test_a_frame_begun_after_one_filled_the_secondary_reports_that(tmp_path):
    with mounted_tmpfs(str(tmp_path / "secondary"), "16k") as secondary:
        jsd = define(str(tmp_path / "p.js"), lengths=(1000, 4, 3), secondaries=[secondary])
        later = pickle.loads(pickle.dumps(jsd))  # as a worker gets it: no folder of it reached yet
        with pytest.raises(OSError) as first:
            for k in (3, 2):
                jsd.write_frame(frame(k, ntr=4, ns=1000), {}, 4, k)
        assert first.value.errno == errno.ENOSPC
        with pytest.raises(OSError) as then:
            later.write_frame(frame(1, ntr=4, ns=1000), {}, 4, 1)
        assert (then.value.errno, then.value.filename) == (errno.ENOSPC, first.value.filename)
        jsd.discard()
        assert os.listdir(tmp_path) == ["secondary"] and os.listdir(secondary) == []


@pytest.mark.parametrize("ncore", [1, 2])
def test_copies_in_other_processes_write_and_read(tmp_path, ncore):
    path = str(tmp_path / "p.js")
    jsd = define(path)
    copy = pickle.loads(pickle.dumps(jsd))
    assert (copy.path, copy.mode, copy.file_properties.axis_lengths) == (path, "w", [NS, NTR, NFR])
    Parallel(n_jobs=ncore)(delayed(write)(jsd, k) for k in range(NFR, 0, -1))
    reader = JavaSeisDataset.open(path)
    got = Parallel(n_jobs=ncore)(delayed(reader.read_frame_trcs)(k) for k in range(1, NFR + 1))
    np.testing.assert_array_equal(np.stack(got), np.stack([frame(k) for k in range(1, NFR + 1)]))


def test_header_values_and_frames_checked(tmp_path):
    jsd = define(str(tmp_path / "h.js"))
    with pytest.raises(KeyError):
        jsd.write_frame(frame(1), {"NO_SUCH": 1}, NTR, 1)
    with pytest.raises(ValueError):
        jsd.write_frame(frame(1), {"SEQNO": [1, 2]}, NTR, 1)  # neither one value nor one per trace
    with pytest.raises(ValueError):
        jsd.write_frame(frame(1, ns=NS + 1), {}, NTR, 1)
    with pytest.raises(ValueError):
        jsd.write_frame(frame(1), {}, NTR + 1, 1)
    with pytest.raises(IndexError):
        jsd.write_frame(frame(1), {}, NTR, 0)
    # float64 samples are stored as the dataset's floats; a partial fold leaves dead traces zero
    jsd.write_frame(frame(2).astype("f8")[:3], {"SEQNO": 7}, 3, 2)
    for k in (1, 3, 4):
        write(jsd, k)
    got = JavaSeisDataset.open(jsd.path).read_frame_trcs(2)
    np.testing.assert_array_equal(got[:3], frame(2)[:3])
    assert not got[3:].any()
    with pytest.raises(ValueError, match="no longer being written"):
        write(jsd, 1)  # complete: in place now


# A value its header word cannot hold is refused naming the word, before the
# frame is written: NumPy would store 2**63 - 1 as -1.
@pytest.mark.parametrize("value,shown", [
    (2 ** 63 - 1, "9223372036854775807"), (2 ** 31, "2147483648"), (-2 ** 31 - 1, "-2147483649"),
    (np.array([5] * (NTR - 1) + [2 ** 40]), "1099511627776"), (1e20, "100000000000000000000"),
    (float("nan"), "nan"), ([2 ** 70] * NTR, str(2 ** 70)),
], ids=["int64-max", "int32-max+1", "int32-min-1", "array-with-one", "float", "nan", "python-ints"])
def test_a_header_word_that_does_not_fit_its_field_is_refused(tmp_path, value, shown):
    jsd = define(str(tmp_path / "h.js"))
    with pytest.raises(ValueError, match=r"^{}: trace header XLINE_NO = {}".format(re.escape(jsd.path), re.escape(shown))):
        jsd.write_frame(frame(1), {"XLINE_NO": value}, NTR, 1)
    # within the field: written as given
    jsd.write_frame(frame(1), {"XLINE_NO": 2 ** 31 - 1, "SEQNO": np.arange(NTR) - 2 ** 31}, NTR, 1)


# a long double a double would take for 5
LONG_FRACTION = np.longdouble(5) + np.longdouble(2) ** -60


# A real value for an integer word is refused naming the word, where the word
# would hold it cut toward zero (2.9999 as 2, -3.75 as -3); a whole float (a
# Fraction, a Decimal) is the number it is.
def test_a_real_value_for_an_integer_word_is_refused_not_cut(tmp_path):
    jsd = define(str(tmp_path / "r.js"))
    for value, shown in [(2.9999, "2.9999"), (-3.75, "-3.75"), (np.float32(7.5), "7.5"),
                         (np.arange(NTR) + 0.5, "0.5"), ([1, 2.0, 3.25, 4, 5], "3.25"),
                         # judged as the numbers they are, not as the doubles nearest them
                         (Fraction(5 * 10 ** 17 + 1, 10 ** 17), "Fraction(500000000000000001, 100000000000000000)"),
                         (Decimal("5.00000000000000000001"), "Decimal('5.00000000000000000001')"),
                         (Decimal("5.5"), "Decimal('5.5')"), (LONG_FRACTION, repr(LONG_FRACTION))]:
        with pytest.raises(ValueError) as e:
            jsd.write_frame(frame(1), {"LINE_NO": value}, NTR, 1)
        assert str(e.value) == "{}: trace header LINE_NO = {} is not a whole number".format(jsd.path, shown)
    with pytest.raises(ValueError, match="trace header LINE_NO holds a masked value, at index 1"):
        jsd.write_frame(frame(1), {"LINE_NO": np.ma.array(np.arange(NTR), mask=np.arange(NTR) == 1)}, NTR, 1)
    # a mask at any depth: in a list, of no dimensions, of the traces' rows, of the fold
    for headers, trcs, fold, says in [
            ({"LINE_NO": [1, 2, np.ma.masked, 4, 5]}, frame(1), NTR, "trace header LINE_NO[2] is masked"),
            ({"LINE_NO": np.ma.array(7, mask=True)}, frame(1), NTR, "trace header LINE_NO is masked"),
            ({}, [np.ma.array(np.ones(NS), mask=np.arange(NS) == 3)] + [np.ones(NS)] * (NTR - 1), NTR,
             "trcs[0] holds a masked value, at index 3"),
            ({}, frame(1), np.ma.array(NTR, mask=True), "fold is masked")]:
        with pytest.raises(ValueError) as e:
            jsd.write_frame(trcs, headers, fold, 1)
        assert says in str(e.value)
    for k in range(1, NFR + 1):
        jsd.write_frame(frame(k), {"LINE_NO": Fraction(4000 + 2 * k, 2) if k % 2 else Decimal(2000 + k),
                                   "XLINE_NO": np.arange(NTR) - 1001.0}, NTR, k)
    np.testing.assert_array_equal(header_words(jsd.path, "LINE_NO", 3), [2003] * NTR)
    np.testing.assert_array_equal(header_words(jsd.path, "LINE_NO", 2), [2002] * NTR)
    np.testing.assert_array_equal(header_words(jsd.path, "XLINE_NO", 2), np.arange(NTR) - 1001)


# Every list that defines a new dataset is checked item by item, each refusal
# naming the keyword and the index, before anything is made: a length or a
# logical value is a whole number (4.5 is not cut to 4), a physical one a
# finite number, a text one that reads back from the description as it was
# written.
@pytest.mark.parametrize("change,error,says", [
    (dict(lengths=(NS, NTR, 4.5)), ValueError, "axis_lengths[2] = 4.5 is not a whole number"),
    (dict(lengths=(NS, True, NFR)), TypeError, "axis_lengths[1] must be a whole number, not bool"),
    # a text that spells a decimal integer, as a grid's amount; not what int() reads otherwise
    (dict(lengths=(NS, "5.0", NFR)), ValueError, "axis_lengths[1] = '5.0' is not a whole number"),
    (dict(lengths=(NS, "\u0665", NFR)), ValueError, "axis_lengths[1] = '\u0665' is not a whole number"),
    (dict(axis_lstarts=[1, "1_001", 2001]), ValueError, "axis_lstarts[1] = '1_001' is not a whole number"),
    (dict(lengths=(NS, NTR, np.ma.array(NFR, mask=True))), ValueError, "axis_lengths[2] is masked"),
    (dict(lengths=(NS,)), ValueError, "axis_lengths holds 1 lengths; a dataset has at least 2 axes"),
    (dict(axis_lengths=6), TypeError, "axis_lengths must be a list of one value per axis, not int"),
    (dict(axis_units=[1, 2, 3]), TypeError, "axis_units[0] must be a text, not int: 1"),
    (dict(axis_units="feet"), TypeError, "axis_units must be a list of one value per axis, not str"),
    (dict(axis_domains=["depth", "a\nb", "space"]), ValueError, "axis_domains[1] = 'a\\nb': a double quote"),
    # the last control character
    (dict(axis_domains=["depth", "space", "us\x1f"]), ValueError, "axis_domains[2] = 'us\\x1f': a double quote"),
    (dict(axis_units=["feet", 'say "ft"', "feet"]), ValueError, "axis_units[1] = 'say \"ft\"': a double quote"),
    (dict(axis_units=["feet", "\ud800", "feet"]), ValueError, "axis_units[1] = '\\ud800' is no valid text"),
    # (text to Python, but outside XML's characters: no XML parser would read the description)
    (dict(axis_units=["feet", "ft\ufffe", "feet"]), ValueError,
     "axis_units[1] = 'ft\\ufffe' holds U+FFFE, a character XML 1.0 does not allow"),
    (dict(data_type="STACK\uffff"), ValueError, "data_type = 'STACK\\uffff' holds U+FFFF, a character XML"),
    (dict(labels=("DEPTH", "X\ufffe", "ILINE_NO")), ValueError,
     "axis_propdefs: the label of axis 1 = 'X\\ufffe' holds"),
    (dict(axis_propdefs={"DEPTH": stock_props["SAMPLE"], "XLINE_NO": type(stock_props["SEQNO"])(
        "XLINE_NO", "crossline\uffff", "INTEGER"), "ILINE_NO": stock_props["ILINE_NO"]}),
     ValueError, "axis_propdefs['XLINE_NO'].description = 'crossline\\uffff' holds U+FFFF"),
    (dict(axis_lstarts=[12, 1001.5, 2001]), ValueError, "axis_lstarts[1] = 1001.5 is not a whole number"),
    (dict(axis_lstarts=[12, Fraction(5 * 10 ** 17 + 1, 10 ** 17), 2001]), ValueError,
     "axis_lstarts[1] = Fraction(500000000000000001, 100000000000000000) is not a whole number"),
    (dict(axis_lstarts=[Decimal("12.0000000000000000001"), 1, 2001]), ValueError,
     "axis_lstarts[0] = Decimal('12.0000000000000000001') is not a whole number"),
    (dict(axis_pstarts=[Decimal("1E+400"), 0.0, 0.0]), ValueError,
     "axis_pstarts[0] = Decimal('1E+400') is beyond the range of a 64-bit float"),
    (dict(axis_lincs=[1, 1, 2 ** 63]), ValueError, "axis_lincs[2] = 9223372036854775808 does not fit"),
    (dict(axis_lincs=[1, 0, 2]), ValueError, "axis_lincs[1] = 0, but axis 1 has 5 positions: it must step"),
    (dict(axis_pstarts=[float("nan"), 0.0, 0.0]), ValueError, "axis_pstarts[0] = nan is not a finite number"),
    (dict(axis_pincs=[4.0, None, 1.0]), TypeError, "axis_pincs[1] must be a number, not NoneType"),
    (dict(axis_pincs=[4.0, 1.0]), ValueError, "axis_pincs holds 2 values for 3 axes"),
    (dict(data_type=7), TypeError, "data_type must be a text, not int: 7"),
    (dict(labels=("DEPTH", 'X"L', "ILINE_NO")), ValueError, "axis_propdefs: the label of axis 1 = 'X\"L'"),
    (dict(axis_propdefs=[1, 2, 3]), TypeError, "axis_propdefs must be a mapping of axis labels"),
    (dict(axis_propdefs={"DEPTH": stock_props["SAMPLE"], "XLINE_NO": "XLINE_NO", "ILINE_NO": stock_props["ILINE_NO"]}),
     TypeError, "axis_propdefs['XLINE_NO'] must be a property definition"),
], ids=lambda v: v if isinstance(v, str) else None)
def test_every_list_of_a_new_dataset_is_checked_by_keyword_and_index(tmp_path, change, error, says):
    kw = dict(change)
    lengths, labels = kw.pop("lengths", (NS, NTR, NFR)), kw.pop("labels", ("DEPTH", "XLINE_NO", "ILINE_NO"))
    out = str(tmp_path / "d.js")
    with pytest.raises(error) as e:
        define(out, lengths=lengths, labels=labels, **kw)
    assert str(e.value).startswith("{}: {}".format(out, says))
    assert os.listdir(tmp_path) == []


def test_lengths_and_texts_as_they_read_back(tmp_path):
    # whole numbers as floats or text, and texts with blanks, quoted in the description
    jsd = define(str(tmp_path / "d.js"), lengths=(float(NS), str(NTR), np.uint8(NFR)),
                 axis_units=["feet", "m per s", ""], axis_domains=["<depth>", "sp&ce", "\u00e9t\u00e9"],
                 axis_lstarts=[12.0, np.int64(1001), "2001"])
    for k in range(1, NFR + 1):
        write(jsd, k)
    fp = JavaSeisDataset.open(jsd.path).file_properties
    assert fp.axis_lengths == [NS, NTR, NFR] and fp.logical_origins == [12, 1001, 2001]
    assert fp.axis_units == ["feet", "m per s", ""] and fp.axis_domains == ["<depth>", "sp&ce", "\u00e9t\u00e9"]


# A dataset larger than the free space of its folders is refused before a file
# of it is made; unchecked, 2**40 frames made half a million extent files before
# the trace map ran out of memory. The child's memory and time are capped.
def test_a_dataset_larger_than_the_free_space_makes_nothing(pyrun, tmp_path):
    free = os.statvfs(tmp_path)
    code = """
import errno, os, sys
""" + GROW_AT_MOST_512_MIB + """
from pieseis.io.jsfile import JavaSeisDataset
from pieseis.io.stock_props import stock_props
props = {{"DEPTH": stock_props["SAMPLE"], "XLINE_NO": stock_props["XLINE_NO"], "ILINE_NO": stock_props["ILINE_NO"]}}
for frames in ({frames}, 2 ** 40):
    try:
        JavaSeisDataset.open({path!r}, "w", axis_lengths=[6, 5, frames], axis_propdefs=props,
                             secondaries=[{sec!r}])
        print("made", frames)
    except OSError as e:
        print(errno.errorcode[e.errno], e.filename == {path!r}, sorted(os.listdir({top!r})))
""".format(frames=free.f_bavail * free.f_frsize // (5 * 24) + 1, path=str(tmp_path / "big.js"),
           sec=str(tmp_path / "scratch"), top=str(tmp_path))
    proc = pyrun(code, check=False, timeout=60)
    assert proc.stdout.splitlines() == ["ENOSPC True []"] * 2, proc.stderr[-2000:]


# The room is counted on every file system a dataset goes to: one larger than
# the small disk of its folder fits there with its extents in secondary
# storage elsewhere, and is refused without.
def test_the_room_of_the_secondary_storage_counts(tmp_path):
    with mounted_tmpfs(str(tmp_path / "disk"), "1m") as disk:
        lengths = (1000, 100, 4)  # 1.6 MB of samples
        with pytest.raises(OSError) as refused:
            define(os.path.join(disk, "alone.js"), lengths=lengths)
        assert refused.value.errno == errno.ENOSPC
        define(os.path.join(disk, "p.js"), lengths=lengths, secondaries=[str(tmp_path / "sec")]).discard()
        assert os.listdir(disk) == []


def test_header_values_no_word_holds_are_refused_by_label(tmp_path):
    jsd = define(str(tmp_path / "h.js"))
    for headers, error, says in [
        ({"TFULL_S": 1e39}, ValueError, "trace header TFULL_S holds 1e+39, beyond the range of a 32-bit float"),
        ({"TFULL_S": "12.7"}, TypeError, "trace header TFULL_S must be an array of real numbers, not of <U4"),
        ({"SEQNO": None}, TypeError, "trace header SEQNO must be a whole number, not NoneType"),
        ({"SEQNO": 1j}, TypeError, "trace header SEQNO must hold numbers, not complex128"),
        ({"SEQNO": [1, 2]}, ValueError, "trace header SEQNO holds values of the shape (2,): give one value"),
        ([("SEQNO", 1)], TypeError, "headers must be a mapping of header labels to values, not list"),
    ]:
        with pytest.raises(error) as e:
            jsd.write_frame(frame(1), headers, NTR, 1)
        assert str(e.value).startswith("{}: {}".format(jsd.path, says))
    for trcs, error, says in [
        (frame(1).astype("c8"), TypeError, "trcs must be an array of real numbers, not of complex64"),
        (frame(1).astype("f8") * 1e300, ValueError, "trcs holds "),
        (None, TypeError, "trcs must be an array of real numbers, not of object"),
    ]:
        with pytest.raises(error) as e:
            jsd.write_frame(trcs, {}, NTR, 1)
        assert str(e.value).startswith("{}: {}".format(jsd.path, says))
    jsd.discard()
    assert os.listdir(tmp_path) == []


# Frame numbers and folds are whole numbers: a float or a text is not cut or read as one.
@pytest.mark.parametrize("call", [
    lambda jsd: jsd.write_frame(frame(1), {}, 2.9, 1), lambda jsd: jsd.write_frame(frame(1), {}, NTR, 1.9),
    lambda jsd: jsd.write_frame(frame(1), {}, NTR, "1"),
], ids=["fold-float", "iframe-float", "iframe-text"])
def test_frame_numbers_and_folds_are_integers(tmp_path, call):
    jsd = define(str(tmp_path / "f.js"))
    with pytest.raises(TypeError, match="^(fold|iframe) must be an integer, not "):
        call(jsd)


def test_a_frame_read_by_a_float_or_a_text_is_refused(written):
    reader = JavaSeisDataset.open(written)
    for k in (2.0, "2"):
        with pytest.raises(TypeError, match="^iframe must be an integer"):
            reader.read_frame_trcs(k)


def test_big_endian_dataset_from_elsewhere(written):
    # rewrite the dataset as a big-endian one, by hand
    edit(os.path.join(written, "FileProperties.xml"), "LITTLE_ENDIAN", "BIG_ENDIAN")
    for name, dtype in [("TraceFile0", "f4"), ("TraceMap", "i4")]:
        f = os.path.join(written, name)
        np.fromfile(f, "<" + dtype).astype(">" + dtype).tofile(f)
    jsd = JavaSeisDataset.open(written)
    assert jsd.file_properties.byte_order == "BIG_ENDIAN"
    np.testing.assert_array_equal(jsd.read_frame_trcs(4), frame(4))


def test_four_axes_and_refused_datasets(tmp_path, written):
    four = define(str(tmp_path / "four.js"), lengths=(NS, NTR, 2, 3),
                  labels=("TIME", "CHANNEL", "SHOT", "LINE"))
    for k in range(1, 7):
        four.write_frame(frame(k), {}, NTR, k)
    back = JavaSeisDataset.open(four.path)
    assert back.file_properties.nr_dimensions == 4
    np.testing.assert_array_equal(back.read_frame_trcs(6), frame(6))

    edit(os.path.join(written, "FileProperties.xml"), "> FLOAT <", "> COMPRESSED_INT16 <")
    with pytest.raises(ValueError, match="COMPRESSED_INT16"):
        JavaSeisDataset.open(written)
    with pytest.raises(FileNotFoundError):
        JavaSeisDataset.open(str(tmp_path / "none.js"))
    with pytest.raises(ValueError):
        JavaSeisDataset.open(written, "x")
    other = tmp_path / "notes"
    other.mkdir()
    (other / "keep.txt").write_text("keep")
    with pytest.raises(FileExistsError):
        define(str(other))
    assert (other / "keep.txt").read_text() == "keep"


# A description refused on reading names the dataset, the file and, where there
# is one, the entry; bytes that are no UTF-8 are shown escaped.
@pytest.mark.parametrize("file, old, new, says", [
    ("VirtualFolders.xml", b'"NDIR" type="int"> 1 <', b'"NDIR" type="int"> 1 \xff <',
     r"VirtualFolders.xml: NDIR: not an integer:  1 \\xff $"),
    ("FileProperties.xml", b"> 6 5 4 <", b"> 6 \xfe 4 <", r"FileProperties.xml: AxisLengths: not an integer: \\xfe$"),
    ("FileProperties.xml", b"</parset>", b"</parse>", r"FileProperties.xml: not well-formed XML \("),
    ("TraceFile.xml", b"VFIO_EXTSIZE", b"VFIO_EXT", r"TraceFile.xml: no entry VFIO_EXTSIZE in parset ExtentManager$"),
], ids=["number-not-utf-8", "length-not-utf-8", "not-xml", "entry-missing"])
def test_a_refused_description_names_the_dataset_and_the_file(written, file, old, new, says):
    path = os.path.join(written, file)
    raw = open(path, "rb").read()
    assert old in raw
    open(path, "wb").write(raw.replace(old, new, 1))
    with pytest.raises(ValueError, match="^" + re.escape(written) + ": " + says):
        JavaSeisDataset.open(written)


def test_secondary_storage(tmp_path):
    sec = tmp_path / "scratch"
    jsd = define(str(tmp_path / "s.js"), secondaries=[str(sec)])
    for k in range(1, NFR + 1):
        write(jsd, k)
    assert not os.path.exists(tmp_path / "s.js" / "TraceFile0")
    # below the dataset's own path there, in the folder of this write
    (build,) = os.listdir(str(sec) + str(tmp_path / "s.js"))
    assert os.path.exists(str(sec) + str(tmp_path / "s.js") + "/" + build + "/TraceFile0")
    np.testing.assert_array_equal(JavaSeisDataset.open(jsd.path).read_frame_trcs(2), frame(2))


def test_secondaries_are_paths(tmp_path, monkeypatch):
    """Bytes and os.PathLike name folders as text does; what is no path is
    refused naming its place in the list, before anything is made."""
    monkeypatch.chdir(tmp_path)
    sec = tmp_path / "scratch"
    for given in ([os.fsencode(sec)], [sec], os.fsencode(sec)):
        jsd = define(str(tmp_path / "s.js"), secondaries=given)
        for k in range(1, NFR + 1):
            write(jsd, k)
        listed = ET.parse(tmp_path / "s.js" / "VirtualFolders.xml").getroot().find(".//par[@name='FILESYSTEM-0']")
        assert listed.text.strip().strip('"').startswith(str(sec) + str(tmp_path / "s.js") + "/")
    assert sorted(os.listdir(tmp_path)) == ["s.js", "scratch"]
    for given, named in [([123], "secondaries[0]"), ([str(sec), None], "secondaries[1]"), (123, "secondaries")]:
        with pytest.raises(TypeError, match=re.escape(named) + " must be a path"):
            define(str(tmp_path / "t.js"), secondaries=given)
    assert sorted(os.listdir(tmp_path)) == ["s.js", "scratch"]


def test_secondary_folders_that_cannot_hold_extents_are_refused_naming_them(tmp_path):
    """A secondary folder that is no folder, or whose chain of folders named
    after the dataset's path passes a link or a file, or whose extents would
    lie inside the dataset itself, is refused with what it is, and nothing is
    made."""
    out = str(tmp_path / "a.js")
    jsd = define(out)
    for k in range(1, NFR + 1):
        write(jsd, k)
    (tmp_path / "file").write_text("a file")
    named_pipe(str(tmp_path / "pipe"))
    os.symlink("nowhere", str(tmp_path / "dangling"))
    first = out.split(os.sep)[1]
    os.makedirs(str(tmp_path / "linked"))
    os.symlink(str(tmp_path), str(tmp_path / "linked" / first))
    inside = " cannot hold the dataset's extents: they would lie inside the dataset itself"
    cases = [
        ("/", "/" + inside),
        (out, out + inside),
        (out + "/sub", out + "/sub" + inside),
        (str(tmp_path / "file"), str(tmp_path / "file") + " is not a folder: it is a regular file"),
        (str(tmp_path / "file" / "x"), str(tmp_path / "file") + " is not a folder: it is a regular file"),
        (str(tmp_path / "pipe"), str(tmp_path / "pipe") + " is not a folder: it is a named pipe"),
        (str(tmp_path / "dangling"),
         str(tmp_path / "dangling") + " is not a folder: it is a symbolic link that leads nowhere"),
        (str(tmp_path / "linked"), str(tmp_path / "linked" / first) +
         " is a symbolic link: the folders of a secondary chain are reached without following one"),
    ]
    before = sorted(os.walk(tmp_path))
    for given, said in cases:
        with pytest.raises(ValueError) as err:
            define(out, secondaries=[str(tmp_path / "ok"), given])
        # named the dataset as well, where the folder given does not
        assert str(err.value) == (said if out in said else "{}: {}".format(out, said))
        assert sorted(os.walk(tmp_path)) == before
    np.testing.assert_array_equal(JavaSeisDataset.open(out).read_frame_trcs(2), frame(2))


# A secondary folder is listed in VirtualFolders.xml, with the dataset's own
# path below it: one that XML cannot hold, or that the list would read back as
# another folder, is refused naming it before anything is made; any other is
# listed so that a conforming parser reads it as it is.
@pytest.mark.parametrize("name, fault", [
    ('a"b', "holds a double quote, which a list of the description does not keep"),
    ("cr\rx", "would read back from the description as another folder"),
    (b"lat\xe9", "holds a byte that is no UTF-8"),
    ("ff\ufffe", "holds U+FFFE, a character XML 1.0 does not allow"),
    ("ctl\x01x", "holds U+0001, a character XML 1.0 does not allow"),
    ("tab\tx", None), ("line\nx", None), (" blanks ", None), ("\U0001fffe\u2028\x85", None),
], ids=repr)
def test_secondary_folders_are_listed_as_they_read_back(tmp_path, name, fault):
    sec = os.path.join(os.fsencode(tmp_path), name if isinstance(name, bytes) else name.encode())
    out = str(tmp_path / "d.js")
    if fault:
        with pytest.raises(ValueError) as e:
            define(out, secondaries=[sec])
        assert os.fsdecode(sec) in str(e.value) and fault in str(e.value)
        assert os.listdir(tmp_path) == []
        return
    jsd = define(out, secondaries=[sec])
    for k in range(1, NFR + 1):
        write(jsd, k)
    (listed,) = Dataset(out).folders
    assert listed.startswith(os.fsdecode(sec) + out + "/")
    np.testing.assert_array_equal(JavaSeisDataset.open(out).read_frame_trcs(3), frame(3))


def test_large_frames_are_arrays_of_their_own(tmp_path):
    ntr, ns = 512, 1024  # 2 MiB frames: memory mapped apart from the heap
    jsd = define(str(tmp_path / "big.js"), lengths=(ns, ntr, 2))
    data = np.random.default_rng(3).standard_normal((2, ntr, ns)).astype("f4")
    for k in (1, 2):
        jsd.write_frame(data[k - 1], {}, ntr, k)
    reader = JavaSeisDataset.open(jsd.path)
    frames = [reader.read_frame_trcs(k) for k in (1, 2)]
    del reader, jsd
    frames[0][:] = 0  # writable, and changes nothing else
    np.testing.assert_array_equal(frames[1], data[1])
    np.testing.assert_array_equal(JavaSeisDataset.open(str(tmp_path / "big.js")).read_frame_trcs(1), data[0])
    view = frames[1][5]
    del frames
    np.testing.assert_array_equal(view, data[1][5])


def test_paths_as_bytes_or_path_objects_name_the_same_folder(tmp_path, written):
    jsd = JavaSeisDataset.open(os.fsencode(written))
    np.testing.assert_array_equal(jsd.read_frame_trcs(2), frame(2))
    made = define(tmp_path / "b.js")
    for k in range(1, NFR + 1):
        write(made, k)
    assert os.path.isfile(tmp_path / "b.js" / "FileProperties.xml")
    with pytest.raises(ValueError, match="null"):
        JavaSeisDataset.open(written + "\0x")


# What a file of a dataset has become since it was written, and how a read
# refuses it ({}: the file's path within the folder given)
SPOILED = {
    "named-pipe": (named_pipe, "ValueError", "{} is not a regular file: it is a named pipe"),
    "dev-zero-link": (device, "ValueError", "{} is not a regular file: it is a device"),
    "socket": (unix_socket, "ValueError", "{} is not a regular file: it is a socket"),
    "folder": (os.mkdir, "IsADirectoryError", "Is a directory: '{}'"),
    "nul-2gib": (sparse_nul, "ValueError", "{}: 536870912 entries for %d frames" % NFR),
}
IRREGULAR = ["named-pipe", "dev-zero-link", "socket", "folder"]
# (who reads, which file, spoiled before the open or after it, kinds). The trace
# map at open is a row of the entry points' table; a read of samples never
# opens a header extent.
SPOILED_ROWS = [
    ("pieseis", "TraceMap", "open", ["nul-2gib"]),
    ("pieseis", "TraceMap", "later", IRREGULAR + ["nul-2gib"]),
    ("pieseis", "TraceFile0", "open", IRREGULAR),
    ("pieseis", "TraceFile0", "later", IRREGULAR),
    ("pieseis", "TraceHeaders0", "open", IRREGULAR),
    ("read_javaseis", "TraceMap", "later", ["named-pipe"]),
]


def written_at(folder):
    path = os.path.join(folder, "a.js")
    jsd = define(path)
    for k in range(1, NFR + 1):
        write(jsd, k)
    return path


def prepare(who, folder):
    """In the child, before its memory is capped: the cube module's reader with
    a pool of 2 workers, started by a first read (no case waits for them)."""
    if who == "read_javaseis":
        import plugins.gocube.extfmt.javaseis as javaseis
        from tavra.gocube.cube import Cube
        javaseis.NCORE = 2
        javaseis.read_javaseis(Cube("c"), written_at(folder))


def spoiled_read(case, who, name, when, kind):
    """[error type, message] of a read by `who` of a dataset written in `case`
    whose file `name` becomes `kind` before it is opened or once it is open."""
    path = written_at(case)

    def spoil():
        os.remove(os.path.join(path, name))
        SPOILED[kind][0](os.path.join(path, name))

    if when == "open":
        spoil()
    signal.alarm(5)  # not caught: a read that holds on ends the child
    try:
        if who == "pieseis":
            opened = JavaSeisDataset.open(path)
            if when == "later":
                spoil()
                opened.read_frame_trcs(1)
        else:  # the frames read by the pool's workers, from copies of the dataset opened here
            import plugins.gocube.extfmt.javaseis as javaseis
            from tavra.gocube.cube import Cube

            class Library:
                class JavaSeisDataset:
                    @staticmethod
                    def open(p):
                        opened = JavaSeisDataset.open(p)
                        spoil()
                        return opened
            javaseis.jsfile = Library
            javaseis.read_javaseis(Cube("c"), path)
        return ["returned", ""]
    except Exception as e:
        return [type(e).__name__, str(e)]
    finally:
        signal.alarm(0)


SPOILED_CHILD = """
import contextlib, io, json, os, sys
sys.path.insert(0, {here!r})
from test_pieseis import prepare, spoiled_read
quiet = contextlib.redirect_stdout(io.StringIO())
with quiet:
    prepare({who!r}, {folder!r})
""" + GROW_AT_MOST_512_MIB + """
for kind in {kinds!r}:
    case = os.path.join({folder!r}, kind)
    os.mkdir(case)
    with quiet:
        got = spoiled_read(case, {who!r}, {name!r}, {when!r}, kind)
    print("@@", json.dumps([kind] + got), flush=True)
"""


@pytest.mark.parametrize("who, name, when, kinds", SPOILED_ROWS, ids=["-".join(r[:3]) for r in SPOILED_ROWS])
def test_a_dataset_file_that_is_no_regular_file_is_refused_at_once_naming_it(pyrun, tmp_path_factory,
                                                                             who, name, when, kinds):
    if "nul-2gib" in kinds:
        skip_unless_file_size(2 << 30)
    folder = str(tmp_path_factory.mktemp("s"))  # short: a socket's path must fit 108 bytes
    code = SPOILED_CHILD.format(here=os.path.dirname(os.path.abspath(__file__)), who=who, name=name, when=when,
                                kinds=kinds, folder=folder)
    proc = pyrun(code, env={"data_io/javaseis": "True"}, check=False, timeout=60)
    got = {}
    for line in proc.stdout.splitlines():
        if line.startswith("@@ "):
            kind, error, message = json.loads(line[3:])
            got[kind] = error, message
    for kind in kinds:
        assert kind in got, "{}: held on or died ({}):\n{}".format(kind, proc.returncode, proc.stderr[-2000:])
        error, says = SPOILED[kind][1:]
        if kind == "dev-zero-link" and name != "TraceMap":  # an extent is reached through no link
            says = "{} is not a regular file: it is a symbolic link"
        named = os.path.join(folder, kind, "a.js", name)
        assert got[kind][0] == error and says.format(named) in got[kind][1], "{}: {}".format(kind, got[kind])
