"""The SEG-Y library: readSegy and writeSegy against segyio, the real files of
../shared/testdata/segy and malformed input."""
import os
import re
from decimal import Decimal
from fractions import Fraction

import numpy as np
import pytest

from conftest import skip_unless_room
from filetools import pipe_read
from proctools import address_space_cap

segyio = pytest.importorskip("segyio")
from segypy import segypy  # noqa: E402

TF = segyio.TraceField
HDR = {"SourceGroupScalar": {"pos": 70, "type": "int16"}, "ns": {"pos": 114, "type": "uint16"},
       "dt": {"pos": 116, "type": "uint16"}, "cdpX": {"pos": 180, "type": "int32"},
       "cdpY": {"pos": 184, "type": "int32"}, "Inline3D": {"pos": 188, "type": "int32"},
       "Crossline3D": {"pos": 192, "type": "int32"}}


# The binary header's fields the library reports, by their first byte in the
# file as the standard (revision 1) has them
READ_BINARY = {"JobID": 3201, "LineNumber": 3205, "ReelNumber": 3209, "DataTracePerEnsemble": 3213,
               "AuxiliaryTracePerEnsemble": 3215, "dt": 3217, "dtOrig": 3219, "ns": 3221, "nsOrig": 3223,
               "DataSampleFormat": 3225, "EnsembleFold": 3227, "TraceSorting": 3229, "VerticalSumCode": 3231,
               "MeasurementSystem": 3255, "ImpulseSignalPolarity": 3257, "SegyFormatRevisionNumber": 3501,
               "FixedLengthTraceFlag": 3503, "NumberOfExtTextualHeaders": 3505}


def binary_of(fmt, ns, dt):
    """The binary header segyio_file writes, each field a value of its own:
    negative where the field is two's complement, beyond 15 bits where it is
    unsigned."""
    b = {name: -100 - k for k, name in enumerate(READ_BINARY)}
    b.update(dt=dt, dtOrig=40000, ns=ns, nsOrig=50000, DataSampleFormat=fmt, TraceSorting=2, MeasurementSystem=1,
             SegyFormatRevisionNumber=0x0100, FixedLengthTraceFlag=1, NumberOfExtTextualHeaders=0)
    return b


def segyio_file(path, fmt=5, endian="big", ils=(10, 12), xls=(1, 2, 3), ns=8, dt=2000):
    """A small post-stack file written by segyio, its binary header that of
    binary_of; returns its samples, trace after trace."""
    spec = segyio.spec()
    spec.ilines, spec.xlines, spec.samples = list(ils), list(xls), list(range(ns))
    spec.format, spec.sorting, spec.endian = fmt, 2, endian
    data = (np.arange(len(ils) * len(xls) * ns, dtype="f4").reshape(-1, ns) - 20.0) * 1.5
    with segyio.create(path, spec) as f:
        t = 0
        for il in ils:
            for xl in xls:
                f.header[t] = {TF.INLINE_3D: il, TF.CROSSLINE_3D: xl, TF.CDP_X: 1000 + t,
                               TF.CDP_Y: -2000 - t, TF.SourceGroupScalar: -100,
                               TF.TRACE_SAMPLE_COUNT: ns, TF.TRACE_SAMPLE_INTERVAL: dt}
                f.trace[t] = data[t]
                t += 1
        f.bin.update({READ_BINARY[name]: v for name, v in binary_of(fmt, ns, dt).items()})
    return data


@pytest.mark.filterwarnings("ignore:Implicit conversion:RuntimeWarning")
@pytest.mark.parametrize("fmt", [1, 2, 3, 5, 8])
@pytest.mark.parametrize("endian", ["big", "little"])
def test_read_matches_segyio(tmp_path, fmt, endian):
    path = str(tmp_path / "a.sgy")
    segyio_file(path, fmt, endian)
    samples, bh, th = segypy.readSegy(path, HDR)
    with segyio.open(path, endian=endian) as f:
        assert samples.dtype == np.float32 and samples.shape == (6, 8)
        np.testing.assert_array_equal(samples, f.trace.raw[:].astype("f4"))
        for name, field in [("Inline3D", TF.INLINE_3D), ("Crossline3D", TF.CROSSLINE_3D),
                            ("cdpX", TF.CDP_X), ("cdpY", TF.CDP_Y)]:
            assert list(th[name]) == list(f.attributes(field)[:])
    assert list(th) == list(HDR)
    assert list(th["SourceGroupScalar"]) == [-100] * 6
    assert list(th["ns"]) == [8] * 6 and list(th["dt"]) == [2000] * 6
    assert bh == binary_of(fmt, 8, 2000)


REAL_FILES = ["small.sgy", "small-lsb.sgy", "f3.sgy", "f3-lsb.sgy", "tiny.sgy", "multi-text.sgy",
              "text-embed-null.sgy", "delay-scalar.sgy"] + \
    ["multiformats/Format{}{}.sgy".format(n, e) for n in (1, 2, 3, 5, 8) for e in ("msb", "lsb")]


@pytest.mark.parametrize("name", REAL_FILES)
def test_real_files_match_segyio(testdata, name):
    path = os.path.join(testdata, "segy", name)
    samples, _, th = segypy.readSegy(path, HDR)
    with segyio.open(path, ignore_geometry=True, endian="little" if "lsb" in path else "big") as f:
        np.testing.assert_array_equal(samples, f.trace.raw[:].astype("f4"))
        assert list(th["Inline3D"]) == list(f.attributes(TF.INLINE_3D)[:])
        # ns and dt report what the samples are, whatever the trace headers hold
        assert set(th["ns"]) == {len(f.samples)}
        assert set(th["dt"]) == {int(segyio.tools.dt(f))}


@pytest.mark.parametrize("name, words", [
    ("broken.sgy", "not a whole number"),
    ("text.sgy", "no traces"),
])
def test_real_malformed_files(testdata, name, words):
    with pytest.raises(ValueError, match=words):
        segypy.readSegy(os.path.join(testdata, "segy", name), HDR)


def test_samples_per_trace_unsigned(testdata):
    samples, _, th = segypy.readSegy(os.path.join(testdata, "segy", "long.sgy"), HDR)
    assert samples.shape == (3, 60000) and th["ns"][0] == 60000


@pytest.mark.parametrize("damage", [
    lambda raw: raw[:-5],
    lambda raw: raw[:2000],
    lambda raw: raw[:3224] + b"\x00\x04" + raw[3226:],
], ids=["short", "headers", "format"])
def test_malformed_synthetic(tmp_path, damage):
    path = str(tmp_path / "a.sgy")
    segyio_file(path)
    raw = open(path, "rb").read()
    with open(path, "wb") as f:
        f.write(damage(raw))
    with pytest.raises(ValueError, match="a.sgy: "):
        segypy.readSegy(path, HDR)


def test_missing_file_and_null_byte(tmp_path):
    path = str(tmp_path / "a.sgy")
    segyio_file(path)
    with pytest.raises(FileNotFoundError):
        segypy.readSegy(str(tmp_path / "none.sgy"), HDR)
    with pytest.raises(ValueError, match="null byte"):
        segypy.readSegy(path + "\0x", HDR)


def test_damaged_copies_of_a_real_file(testdata, tmp_path):
    # cut and scribbled-over copies of small.sgy: each reads whole or raises
    # ValueError naming the file; none reads past its buffers or ends the process
    import random
    raw = open(os.path.join(testdata, "segy", "small.sgy"), "rb").read()
    rng = random.Random(5)
    path = str(tmp_path / "d.sgy")
    outcomes = set()
    for case in range(300):
        b = bytearray(raw)
        for _ in range(rng.randint(1, 8)):
            # mostly the binary header's key fields, the rest anywhere after the text
            pos = 3200 + rng.choice([16, 17, 20, 21, 24, 25, 96, 304, 305]) if rng.random() < 0.5 \
                else rng.randrange(3200, len(b))
            b[pos] = rng.randrange(256)
        if case % 3 == 0:
            del b[rng.randrange(len(b)):]
        with open(path, "wb") as f:
            f.write(b)
        try:
            samples, bh, th = segypy.readSegy(path, HDR)
        except ValueError as e:
            assert str(e).startswith(path + ": ")
            outcomes.add("refused")
            continue
        ntr, ns = samples.shape
        size = {1: 4, 2: 4, 3: 2, 5: 4, 8: 1}[bh["DataSampleFormat"]]
        ext = bh["NumberOfExtTextualHeaders"]
        assert ext < 0 or 3600 + 3200 * ext + ntr * (240 + ns * size) == len(b)
        assert all(len(v) == ntr for v in th.values()) and set(th["ns"]) == {ns}
        outcomes.add("read")
    assert outcomes == {"read", "refused"}


@pytest.mark.parametrize("entry, words", [
    ({"pos": 238, "type": "int32"}, "does not fit"),
    ({"pos": -2, "type": "int16"}, "does not fit"),
    ({"pos": 2**70, "type": "int16"}, "does not fit"),
    ({"pos": 2**63 - 1, "type": "int32"}, "at pos 9223372036854775807 does not fit"),  # not pos -1
    ({"pos": 8, "type": "float32"}, "unknown"),
    ({"pos": 8}, "needs both"),
    ({"pos": 8.0, "type": "int32"}, "must be an integer"),
    ("int32", "expected a mapping"),
])
def test_bad_header_table(tmp_path, entry, words):
    path = str(tmp_path / "a.sgy")
    segyio_file(path)
    with pytest.raises(ValueError, match=words):
        segypy.readSegy(path, dict(HDR, Extra=entry))


def test_custom_position(tmp_path):
    path = str(tmp_path / "a.sgy")
    segyio_file(path)
    _, _, th = segypy.readSegy(path, {"Inline3D": {"pos": 180, "type": "int32"},
                                      "Low": {"pos": 182, "type": "uint16"}})
    assert list(th["Inline3D"]) == [1000 + t for t in range(6)]
    assert list(th["Low"]) == [1000 + t for t in range(6)]


def write_cube(path, samples, dt=4000, text="hello", x=None, **extra):
    ntr = samples.shape[1]
    hdr = {"cdpX": {k: (x[k] if x is not None else 1000 * k) for k in range(ntr)},
           "cdpY": {k: 5 for k in range(ntr)},
           "Inline3D": {k: 7 + k // 2 for k in range(ntr)},
           "Crossline3D": {k: 1 + k % 2 for k in range(ntr)},
           "SourceGroupScalar": {k: 1 for k in range(ntr)}}
    hdr.update(extra)
    segypy.writeSegy(path, samples, dt, text, hdr)


def test_written_file_opens_in_segyio(tmp_path):
    path = str(tmp_path / "w.sgy")
    cube = np.random.default_rng(1).normal(size=(3, 2, 9)).astype("f4")
    # samples x traces, a strided view as the cube writer hands it over
    matrix = cube.transpose(2, 0, 1).reshape(9, 6)
    write_cube(path, matrix, dt=4000.0, x=[0.4, 2.5, 3.5, -2.6, 1e6, 7])
    with segyio.open(path) as f:
        assert list(f.ilines) == [7, 8, 9] and list(f.xlines) == [1, 2]
        assert f.tracecount == 6 and segyio.tools.dt(f) == 4000
        np.testing.assert_array_equal(segyio.tools.cube(f), cube)
        # coordinates with a fraction through their trace's scalar, not rounded away
        assert list(f.attributes(TF.CDP_X)[:]) == [4, 25, 35, -26, 1000000, 7]
        assert list(f.attributes(TF.SourceGroupScalar)[:]) == [-10] * 4 + [1] * 2
        assert f.bin[segyio.BinField.Format] == 5
        assert f.bin[segyio.BinField.SEGYRevision] == 256
        # stored as EBCDIC, which segyio turns back into text
        assert f.text[0] == b"hello" + b" " * 3195
    samples, _, th = segypy.readSegy(path, HDR)
    np.testing.assert_array_equal(samples, matrix.T)


def coordinates_read(path, field):
    """The coordinate of each trace as the standard gives it: segyio's word at
    its bytes, through the scalar of bytes 71-72 (negative: divide by its
    magnitude, positive: multiply, 0 as 1)."""
    with segyio.open(path, ignore_geometry=True) as f:
        words = f.attributes(field)[:]
        scalars = f.attributes(TF.SourceGroupScalar)[:]
    return [w / -s if s < 0 else w * (s or 1) for w, s in zip(words, scalars)], list(scalars)


# Coordinates that are not whole are stored through the coordinate scalar of
# their trace: the smallest negative power of ten that keeps each coordinate
# of the trace to the centimetre (half to even); a trace of whole coordinates
# keeps the scalar given, none where none is given.
@pytest.mark.parametrize("given, back, scalars", [
    # bins of 12.5 m at X 1000
    (dict(cdpX=[1000, 1012.5, 1025.0, 1037.5]), dict(cdpX=[1000, 1012.5, 1025, 1037.5]), [1, -10, 1, -10]),
    # map coordinates with centimetres, the trace's scalar the one its finer coordinate needs
    (dict(cdpX=[612345.67, 612350.0], cdpY=[6123456.5, 6123460.25]),
     dict(cdpX=[612345.67, 612350], cdpY=[6123456.5, 6123460.25]), [-100, -100]),
    # the source and group coordinates share the scalar
    (dict(SourceX=[1.25], GroupY=[3], cdpX=[7]), dict(SourceX=[1.25], GroupY=[3], cdpX=[7]), [-100]),
    # to the centimetre, half to even
    (dict(cdpX=[1000.004, 0.125, -2.675]), dict(cdpX=[1000, 0.12, -2.67]), [1, -100, -100]),
], ids=["bins", "map", "source-group", "centimetres"])
@pytest.mark.parametrize("scalar_given", [True, False])
def test_coordinates_with_a_fraction_are_stored_through_their_traces_scalar(tmp_path, given, back, scalars,
                                                                           scalar_given):
    path = str(tmp_path / "c.sgy")
    n = len(scalars)
    headers = {name: dict(enumerate(values)) for name, values in given.items()}
    if scalar_given:
        headers["SourceGroupScalar"] = [1] * n
    else:  # none given: the traces of whole coordinates have none
        scalars = [0 if s == 1 else s for s in scalars]
    segypy.writeSegy(path, np.zeros((3, n), "f4"), 4000, "", headers)
    fields = {"cdpX": TF.CDP_X, "cdpY": TF.CDP_Y, "SourceX": TF.SourceX, "GroupY": TF.GroupY}
    for name, want in back.items():
        got, stored = coordinates_read(path, fields[name])
        assert got == want and stored == scalars, name
    # the library's reader takes the same words and scalars
    _, _, th = segypy.readSegy(path, HDR)
    with segyio.open(path, ignore_geometry=True) as f:
        assert list(th["cdpX"]) == list(f.attributes(TF.CDP_X)[:])
        assert list(th["SourceGroupScalar"]) == scalars


# The other values the standard scales are stored as the coordinates are: the
# elevations and depths of bytes 41-68 through the scalar of bytes 69-70, the
# shot point through bytes 201-202, the times of bytes 95-114 through bytes
# 215-216 (each a divisor when negative), and the transduction constant and the
# source measurement through their powers of ten (bytes 209-210, 229-230).
@pytest.mark.parametrize("given, words, scalars", [
    # bytes 41-68 share the scalar: each trace's the one its finest value needs
    (dict(ReceiverGroupElevation=[10.25, 10, -3.5], GroupWaterDepth=[7, 0.5, 2], SourceDatumElevation=[1, 2, 3]),
     dict(ReceiverGroupElevation=[1025, 100, -35], GroupWaterDepth=[700, 5, 20], SourceDatumElevation=[100, 20, 30]),
     dict(ElevationScalar=[-100, -10, -10])),
    (dict(ShotPoint=[101.5, 7]), dict(ShotPoint=[1015, 7]), dict(ShotPointScalar=[-10, 0])),
    (dict(DelayRecordingTime=[12.5, 0.04], MuteTimeStart=[3, 200]),
     dict(DelayRecordingTime=[125, 4], MuteTimeStart=[30, 20000]), dict(ScalarTraceHeader=[-10, -100])),
    (dict(TransductionConstantMantissa=[2.5, 3], SourceMeasurementMantissa=[-0.25, 4.1]),
     dict(TransductionConstantMantissa=[25, 3], SourceMeasurementMantissa=[-25, 41]),
     dict(TransductionConstantPower=[-1, 0], SourceMeasurementExponent=[-2, -1])),
], ids=["elevations", "shot-point", "times", "powers-of-ten"])
def test_every_scaled_value_with_a_fraction_is_stored_through_its_scalar(tmp_path, given, words, scalars):
    path = str(tmp_path / "s.sgy")
    n = len(next(iter(given.values())))
    segypy.writeSegy(path, np.zeros((3, n), "f4"), 4000, "", given)
    with segyio.open(path, ignore_geometry=True) as f:
        for name, want in list(words.items()) + list(scalars.items()):
            assert list(f.attributes(getattr(TF, name))[:]) == want, name


@pytest.mark.parametrize("headers, says", [
    # 2147483648 cm at the scalar -100
    (dict(cdpX=[21474836.48]), "trace header field 'cdpX', trace 0: 21474836.48 does not fit the 32-bit field at the "
                               "scalar -100"),
    # a whole coordinate beyond 32 bits at the scalar its trace's other coordinate needs
    (dict(cdpX=[7, 300000000], cdpY=[0, 0.5]), "trace header field 'cdpX', trace 1: 300000000 does not fit the 32-bit "
                                               "field at the scalar -10"),
    # a scalar of the caller's: its coordinates are the words to store
    (dict(cdpX=[10, 1012.5], SourceGroupScalar=[-100, -100]),
     "trace header field 'cdpX', trace 1: 1012.50 is not whole, and the trace's SourceGroupScalar -100"),
    # an elevation as a scalar of the caller's would read it: 10 at -100 is 0.10 m
    (dict(cdpX=[1, 2], ReceiverGroupElevation=[10, 10.25], ElevationScalar=[-100, -100]),
     "trace header field 'ReceiverGroupElevation', trace 1: 10.25 is not whole, and the trace's ElevationScalar -100 "
     "has its elevations and depths stored as given"),
    (dict(cdpX=[1], TransductionConstantMantissa=[2.05], TransductionConstantPower=[3]),
     "trace header field 'TransductionConstantMantissa', trace 0: 2.05 is not whole, and the trace's "
     "TransductionConstantPower 3 has its transduction constant stored as given"),
    # 16 bits of a time hold -327.68 ms to the hundredth
    (dict(cdpX=[1], DelayRecordingTime=[-327.69]), "trace header field 'DelayRecordingTime', trace 0: -327.69 does "
                                                   "not fit the 16-bit field at the scalar -100"),
], ids=["beyond-32-bits", "other-coordinate", "scalar-given", "elevation-scalar-given", "power-given",
        "time-beyond-16-bits"])
def test_a_scaled_value_the_file_cannot_hold_is_refused_naming_trace_and_field(tmp_path, headers, says):
    path = str(tmp_path / "c.sgy")
    n = len(headers["cdpX"])
    with pytest.raises(ValueError) as e:
        segypy.writeSegy(path, np.zeros((3, n), "f4"), 4000, "", headers)
    assert str(e.value).startswith("{}: {}".format(path, says))
    assert not os.path.exists(path)


# A value given exactly (a Decimal, a Fraction, a NumPy long double) is
# rounded from its exact value, half to even, never through the double nearest
# to it: 2.675 is 267.5 hundredths, 2**-1 + 2**-61 more than a half.
HAIR = np.longdouble(2.5) + np.longdouble(2) ** -60     # a double holds it as 2.5
EIGHTH = np.longdouble(0.125) + np.longdouble(2) ** -62  # and this as 0.125
@pytest.mark.parametrize("field, given, word, scalar", [
    ("cdpX", Decimal("2.675"), 268, -100),
    ("cdpX", Decimal("-2.675"), -268, -100),
    ("cdpX", Fraction(2675, 1000), 268, -100),
    ("cdpX", Fraction(1, 8), 12, -100),
    ("cdpX", Fraction(3, 8), 38, -100),
    ("cdpX", Decimal("1012.50"), 10125, -10),
    ("cdpX", Decimal("7.000"), 7, 0),
    ("cdpX", Decimal("21474836.47"), 2147483647, -100),
    ("cdpX", EIGHTH, 13, -100),
    ("offset", Fraction(2 ** 60 + 1, 2 ** 61), 1, None),
    ("offset", Decimal("2.5"), 2, None),
    ("offset", Decimal("3.5"), 4, None),
    ("offset", Decimal("-0.5"), 0, None),
    ("offset", Decimal("2.50000000000000000001"), 3, None),
    ("offset", Fraction(10 ** 30 + 1, 10 ** 30), 1, None),
    ("offset", HAIR, 3, None),
    ("offset", Decimal("-2147483648.4"), -2 ** 31, None),
], ids=["decimal", "negative-decimal", "fraction", "eighth-to-even", "eighth-up", "tenths", "whole-decimal",
        "at-the-end", "long-double-hundredths", "hair-above-a-half", "half-to-even", "half-up", "minus-half",
        "decimal-above-a-half", "fraction-above-one", "long-double", "least"])
def test_an_exact_value_is_rounded_from_its_exact_value(tmp_path, field, given, word, scalar):
    path = str(tmp_path / "e.sgy")
    segypy.writeSegy(path, np.zeros((3, 1), "f4"), 4000, "", {field: [given]})
    with segyio.open(path, ignore_geometry=True) as f:
        assert f.attributes(getattr(TF, {"cdpX": "CDP_X"}.get(field, field)))[0][0] == word
        if scalar is not None:
            assert f.attributes(TF.SourceGroupScalar)[0][0] == scalar


# The interval is rounded as the header values are: half to even, from the
# number given, not from the double nearest to it
@pytest.mark.parametrize("dt, us", [
    (Decimal("1000.50000000000000000001"), 1001), (Decimal("1000.5"), 1000), (Fraction(2001, 2), 1000),
    (Fraction(2001, 2) + Fraction(1, 10 ** 30), 1001), (np.longdouble(1000.5) + np.longdouble(2) ** -50, 1001),
    ("1000.50000000000000000001", 1001), (Decimal("65535.4999999999999999999"), 65535),
])
def test_the_interval_is_rounded_from_its_exact_value(tmp_path, dt, us):
    path = str(tmp_path / "i.sgy")
    segypy.writeSegy(path, np.zeros((3, 2), "f4"), dt, "", {})
    with open(path, "rb") as f:
        data = f.read()
    assert int.from_bytes(data[3216:3218], "big") == us
    assert [int.from_bytes(data[3600 + k * 252 + 116:3600 + k * 252 + 118], "big") for k in range(2)] == [us, us]


@pytest.mark.parametrize("field, given, error, says", [
    ("offset", Decimal("2147483647.5"), ValueError, "does not fit"),
    ("offset", Fraction(-2 ** 33 - 1, 2), ValueError, "does not fit"),
    ("offset", Fraction(2 ** 80, 3), ValueError, "value Fraction(1208925819614629174706176, 3) does not fit its field"),
    ("offset", Decimal("1e400"), ValueError, "value Decimal('1E+400') does not fit its field"),
    ("cdpX", Decimal("21474836.475"), ValueError, "21474836.48 does not fit the 32-bit field at the scalar -100"),
    ("cdpX", Decimal("NaN"), ValueError, "= Decimal('NaN') is not a finite number"),
    ("cdpX", Decimal("sNaN"), ValueError, "= Decimal('sNaN') is not a finite number"),
    ("offset", Decimal("-Infinity"), ValueError, "= Decimal('-Infinity') is not a finite number"),
], ids=["rounds-beyond-32-bits", "below-32-bits", "far-beyond", "decimal-far-beyond", "hundredths-beyond",
        "nan", "signalling-nan", "infinity"])
def test_an_exact_value_its_field_cannot_hold_is_refused(tmp_path, field, given, error, says):
    path = str(tmp_path / "e.sgy")
    with pytest.raises(error) as e:
        segypy.writeSegy(path, np.zeros((3, 1), "f4"), 4000, "", {field: [given]})
    assert str(e.value).startswith(path + ": ") and "trace header field '{}'".format(field) in str(e.value)
    assert says in str(e.value)
    assert not os.path.exists(path)


# The textual header holds Latin-1 text, stored as EBCDIC (code page 037); a
# character beyond it is refused by its line and column of 80, where it would
# be stored as another.
def test_the_textual_header_holds_latin1_and_refuses_other_characters(tmp_path):
    path = str(tmp_path / "t.sgy")
    text = "C 1 Str\u00f6m \u00a9 \u00bd".ljust(80) + "C 2"
    segypy.writeSegy(path, np.zeros((3, 1), "f4"), 4000, text, {})
    with open(path, "rb") as f:
        assert f.read(3200).decode("cp037") == text.ljust(3200)
    os.remove(path)
    for text, place, shown in [("Str\u00f6m \u6f22\u5b57 \u20ac5", "line 1, column 7", "'\u6f22' (U+6F22)"),
                               ("x" * 84 + "\u0100", "line 2, column 5", "'\u0100' (U+0100)"),
                               ("\ud800", "line 1, column 1", "'\\ud800' (U+D800)")]:
        with pytest.raises(ValueError) as e:
            segypy.writeSegy(path, np.zeros((3, 1), "f4"), 4000, text, {})
        assert str(e.value) == "{}: text, {}: {} is no character of the textual header, which holds Latin-1 " \
                               "text".format(path, place, shown)
        assert not os.path.exists(path)


@pytest.mark.parametrize("keys", [[1, 0], [np.int64(1), 0.0]])
def test_header_values_found_by_trace_index(tmp_path, keys):
    # tables keyed otherwise than 0, 1, ... in order are looked up trace by trace
    path = str(tmp_path / "w.sgy")
    x = {k: int(k) * 10 for k in keys}
    write_cube(path, np.zeros((4, 2), "f4"), cdpX=x)
    with segyio.open(path, ignore_geometry=True) as f:
        assert list(f.attributes(TF.CDP_X)[:]) == [0, 10]


@pytest.mark.parametrize("change, words", [
    (dict(dt=70000), "does not fit the 16-bit"),
    (dict(dt=-1), "does not fit the 16-bit"),
    (dict(dt=0.4), "rounds to 0"),
    (dict(text="x" * 3201), "more than 3200"),
    (dict(SourceGroupScalar={k: 40000 for k in range(2)}), "does not fit"),
    (dict(NoSuchField={0: 1, 1: 1}), "unknown trace header field"),
    (dict(Inline3D={0: 1}), "no value for trace 1"),
    (dict(x=[float("nan"), 0]), "not a finite number"),
])
def test_write_refuses_bad_input(tmp_path, change, words):
    path = str(tmp_path / "w.sgy")
    with pytest.raises(ValueError, match=words):
        write_cube(path, np.zeros((4, 2), "f4"), **change)
    assert not os.path.exists(path)


# Refused naming the argument, where the file would hold something else:
# complex samples without their imaginary part, an infinity for a finite
# sample, "None" for a text, a sample count or interval other than the file's.
@pytest.mark.parametrize("change, error, says", [
    (dict(samples=np.zeros((4, 2), "c8")), TypeError, "samples must be an array of real numbers, not of complex64"),
    (dict(samples=np.full((4, 2), 1e39)), ValueError, "samples holds 1e+39, beyond the range of a 32-bit float"),
    (dict(samples=[[1.0, 2.0], [3.0]]), TypeError, "samples must be an array of numbers"),
    (dict(samples=np.zeros((4, 0), "f4")), ValueError, "samples must hold at least one sample of one trace"),
    (dict(text=None), TypeError, "text must be a text (str or bytes), not NoneType"),
    (dict(dt="x"), ValueError, "dt = 'x' is not a finite number"),
    (dict(dt=Decimal("1E+400")), ValueError,
     "dt = 1E+400 microseconds: the sample interval does not fit the 16-bit field (1 to 65535)"),
    (dict(dt=Decimal("65535.5")), ValueError, "dt = 65535.5 microseconds: the sample interval does not fit"),
    (dict(dt=Decimal("NaN")), ValueError, "dt = Decimal('NaN') is not a finite number"),
    # no trace header, and no sample, holds an absent value
    (dict(cdpY=np.ma.array([5, 7], mask=[False, True])), ValueError,
     "trace header field 'cdpY', trace 1 is masked: it holds no value"),
    (dict(samples=np.ma.array(np.zeros((4, 2), "f4"), mask=np.eye(4, 2, -1, bool))), ValueError,
     "samples holds a masked value, at index (1, 0): no value is there to write"),
    # at any depth: a masked row of a list, the masked constant in one, a
    # masked value of no dimensions (int() and NumPy take the value under it)
    (dict(samples=[np.ma.array([1.0, 2.0], mask=[0, 1]), np.ones(2), np.ones(2), np.ones(2)]), ValueError,
     "samples[0] holds a masked value, at index 1: no value is there to write"),
    (dict(samples=[[1.0, 2.0], [3.0, np.ma.masked], [0.0, 0.0], [0.0, 0.0]]), ValueError,
     "samples[1][1] is masked: it holds no value"),
    (dict(cdpY={0: 5, 1: np.ma.array(5, mask=True)}), ValueError,
     "trace header field 'cdpY', trace 1 is masked: it holds no value"),
    (dict(dt=np.ma.array(4000, mask=True)), ValueError, "dt is masked: it holds no value"),
    (dict(dt=True), TypeError, "dt must be a number, not bool"),
    (dict(ns={0: 5, 1: 5}), ValueError, "trace header field 'ns', trace 0: 5 is not the 4 samples per trace"),
    (dict(dt_column={0: 4000, 1: 2000}), ValueError, "trace header field 'dt', trace 1: 2000 is not the 4000"),
    (dict(cdpY={0: "5", 1: 5}), TypeError, "trace header field 'cdpY', trace 0 must be a number, not str"),
    # a date or a time span is no count for a header word, whatever its unit
    (dict(cdpY={0: 5, 1: np.timedelta64(3, "ns")}), TypeError,
     "trace header field 'cdpY', trace 1 must be a number, not numpy.timedelta64"),
    (dict(cdpY={0: np.timedelta64(3), 1: 5}), TypeError,
     "trace header field 'cdpY', trace 0 must be a number, not numpy.timedelta64"),
    (dict(cdpY={0: np.timedelta64(3, "D"), 1: 5}), TypeError,
     "trace header field 'cdpY', trace 0 must be a number, not numpy.timedelta64"),
    (dict(cdpY=np.array([5, 7], "M8[ns]")), TypeError,
     "trace header field 'cdpY', trace 0 must be a number, not numpy.datetime64"),
    (dict(cdpY=5), TypeError, "trace header field 'cdpY' needs one value per trace"),
    (dict(trace_headers=[("cdpX", [1, 2])]), TypeError, "trace_headers must be a mapping of field names"),
    # values for no trace of the samples would be dropped
    (dict(cdpY=[10, 20, 30]), ValueError, "trace header field 'cdpY' has 3 values for the 2 traces of samples"),
    (dict(cdpY={0: 1, 1: 2, 2: 3}), ValueError,
     "trace header field 'cdpY' has a value for 2, which is no trace of the 2 traces of samples"),
    (dict(cdpY={2 ** 70: 9, 0: 1, 1: 2}), ValueError, "trace header field 'cdpY' has a value for 1180591620717411303424,"),
    (dict(cdpY={0: 1, "a": 9, 1: 2}), ValueError, "trace header field 'cdpY' has a value for 'a', which is no trace"),
])
def test_write_refuses_what_the_file_would_not_hold(tmp_path, change, error, says):
    path = str(tmp_path / "w.sgy")
    args = dict(samples=np.zeros((4, 2), "f4"), dt=4000, text="", trace_headers={"cdpX": {0: 1, 1: 2}})
    for key in ("ns", "dt_column", "cdpY"):
        if key in change:
            args["trace_headers"][key.replace("_column", "")] = change.pop(key)
    args.update(change)
    with pytest.raises(error) as e:
        segypy.writeSegy(path, args["samples"], args["dt"], args["text"], args["trace_headers"])
    assert str(e.value).startswith("{}: {}".format(path, says))
    assert not os.path.exists(path)


def test_write_needs_a_matrix(tmp_path):
    with pytest.raises(ValueError, match="2-D"):
        segypy.writeSegy(str(tmp_path / "w.sgy"), np.zeros(4, "f4"), 4000, "", {})
    with pytest.raises(FileNotFoundError):
        segypy.writeSegy(str(tmp_path / "no" / "w.sgy"), np.zeros((4, 1), "f4"), 4000, "", {})


def traces_of(path, ns):
    """The traces of a file by the standard's layout, from its bytes: (the
    inline numbers of bytes 189-192, the CDP X of bytes 181-184, the samples
    as float32, one row a trace)."""
    raw = np.fromfile(path, np.uint8)[3600:].reshape(-1, 240 + 4 * ns)

    def word(byte):
        return np.ascontiguousarray(raw[:, byte - 1:byte + 3]).view(">i4").ravel()
    return word(189), word(181), np.ascontiguousarray(raw[:, 240:]).view(">f4").astype("f4")


# Files whose traces end below, at and past the end of the writer's and the
# reader's blocks of 1 MiB (2**20 // (240 + 4 * samples) traces each: 1024 of
# 196 samples, 1638 of 100, 3 of 65535), of one block and of more, and a pipe
# that takes the blocks in order: every trace in its place, read from the
# file's bytes and by the library's reader.
@pytest.mark.parametrize("ns, ntr", [(196, 1023), (196, 1024), (196, 1025), (196, 2049), (100, 1637), (100, 1638),
                                     (100, 3277), (65535, 3), (65535, 4)])
@pytest.mark.parametrize("target", ["file", "pipe"])
def test_files_across_the_blocks_of_a_mebibyte(tmp_path, ns, ntr, target):
    path = str(tmp_path / "b.sgy")
    traces = np.arange(ns * ntr, dtype="f4").reshape(ntr, ns)
    lines, x = np.arange(1, ntr + 1), [-3 * k for k in range(ntr)]
    headers = {"Inline3D": lines, "cdpX": dict(enumerate(x))}
    if target == "pipe":
        fifo = str(tmp_path / "p.sgy")
        os.mkfifo(fifo)
        with pipe_read(fifo) as got:
            segypy.writeSegy(fifo, traces.T, 4000, "", headers)
        with open(path, "wb") as f:
            f.write(b"".join(got))
    else:
        segypy.writeSegy(path, traces.T, 4000, "", headers)
    il, cdpx, samples = traces_of(path, ns)
    np.testing.assert_array_equal(il, lines)
    np.testing.assert_array_equal(cdpx, x)
    np.testing.assert_array_equal(samples, traces)
    read, _, th = segypy.readSegy(path, {"Inline3D": {"pos": 188, "type": "int32"},
                                         "cdpX": {"pos": 180, "type": "int32"}})
    np.testing.assert_array_equal(read, traces)
    np.testing.assert_array_equal(th["Inline3D"], lines)
    np.testing.assert_array_equal(th["cdpX"], x)


# The shares of the threads at their real size, once, in a child whose memory
# is capped: 2**17 traces of 256 bytes are 32 MiB, two shares of the writer's
# and two of the reader's; every trace read back from the file's bytes and by
# the library's reader.
SHARES = address_space_cap("size + (256 << 20)") + """
import numpy as np
from segypy import segypy
ns, ntr = 4, 1 << 17
traces = np.arange(ns * ntr, dtype="f4").reshape(ntr, ns)
lines = np.arange(1, ntr + 1)
segypy.writeSegy({path!r}, traces.T, 4000, "", {{"Inline3D": lines}})
raw = np.fromfile({path!r}, np.uint8)
assert raw.size == 3600 + (32 << 20), raw.size
raw = raw[3600:].reshape(ntr, 256)
assert (np.ascontiguousarray(raw[:, 188:192]).view(">i4").ravel() == lines).all()
assert (np.ascontiguousarray(raw[:, 240:]).view(">f4") == traces).all()
del raw
read, _, th = segypy.readSegy({path!r}, {{"Inline3D": {{"pos": 188, "type": "int32"}}}})
assert (read == traces).all() and (th["Inline3D"] == lines).all()
print("read back")
"""


def test_a_file_of_two_shares_of_the_threads(pyrun, tmp_path):
    skip_unless_room(tmp_path, 3600 + (33 << 20))
    proc = pyrun(SHARES.format(path=str(tmp_path / "s.sgy")), timeout=300)
    assert proc.stdout.endswith("read back\n"), proc.stdout + proc.stderr
