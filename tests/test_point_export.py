"""Point ASCII export: columns of chosen properties through numpy.savetxt."""
import contextlib
import io
import os
import pathlib
import shutil
import stat
import sys
import warnings
from decimal import Decimal
from fractions import Fraction

import numpy as np
import pytest

import otheruser
from plugins.gopoint.point import Point
from proctools import without_kernel_copies

# the text each delimiter key names, as the test knows it (the host's table
# is where the writer looks it up)
DELIMITERS = {"comma": ",", "tab": "\t", "semicolon": ";", "space": " "}


@pytest.fixture
def point():
    p = Point("P")
    n = 4
    p.set_vertexes(np.zeros((n, 3), np.float32))
    p.add_property("X", array=np.linspace(0.5, 2, n))
    p.add_property("Y", array=np.arange(n, dtype=np.int32) * 3)
    p.add_property("Z", array=-np.linspace(1, 100, n, dtype=np.float32))
    return p


def expected_bytes(p, props, formats, delim, headers):
    """The file by its layout: each header line behind "# ", then a line a
    vertex of its values, each in its column's format, joined by the delimiter."""
    fmt = formats * len(props) if len(formats) == 1 else formats
    lines = ["# " + line for line in headers.split("\n")] if headers else []
    for i in range(len(p.prop[props[0]]["array1d"])):
        lines.append(DELIMITERS[delim].join(f % (p.prop[name]["array1d"][i],) for name, f in zip(props, fmt)))
    return "".join(line + "\n" for line in lines).encode()


@pytest.mark.parametrize("props, formats, delim, headers", [
    (["X"], ["%.3f"], "comma", ""),
    (["X", "Y", "Z"], ["%.18e"], "comma", ""),
    (["X", "Y", "Z"], ["%.2f", "%d", "%10.4g"], "tab", "first line\nsecond line"),
    (["Z", "X", "Z"], ["%s"], "semicolon", "ends with a line feed\n"),
    (["X", "Y", "Z", "X", "Y"], ["%.1f"], "space", "h"),
])
def test_write_ascii_writes_the_layout_of_the_file(tmp_path, caplog, point, props, formats, delim, headers):
    out = tmp_path / "out.txt"
    assert point.write_ascii(str(out), props, formats, delim, headers) is None
    assert out.read_bytes() == expected_bytes(point, props, formats, delim, headers)
    assert [r.getMessage() for r in caplog.records] == ["Written file: {}".format(out)]
    assert os.listdir(tmp_path) == ["out.txt"]  # nothing left beside


@pytest.mark.parametrize("end, module", [(".gz", "gzip"), (".bz2", "bz2"), (".xz", "lzma"), (".lzma", "lzma")])
def test_a_compressed_name_is_written_compressed(tmp_path, point, end, module):
    # as savetxt compresses a file so named; a gzip header names the target, never a file of ours
    import importlib
    out = tmp_path / ("out.txt" + end)
    # in the encoding of a file of that name (UTF-8 here)
    point.write_ascii(str(out), ["X", "Y"], ["%.3f"], "comma", "h \u00e9 \u6f22")
    with importlib.import_module(module).open(out) as f:
        assert f.read() == expected_bytes(point, ["X", "Y"], ["%.3f"], "comma", "h \u00e9 \u6f22")
    if end == ".gz":
        data = out.read_bytes()
        assert data[3] & 0x08 and data[10:data.index(b"\0", 10)] == b"out.txt"
    assert os.listdir(tmp_path) == ["out.txt" + end]


def test_an_error_savetxt_raises_names_the_target(tmp_path, point, monkeypatch):
    # NumPy's own error about the path it was given ("<path> not found.", no errno)
    class NoFileFound:
        def __getattr__(self, name):
            return getattr(np, name)

        @staticmethod
        def savetxt(fname, *args, **kwargs):
            raise FileNotFoundError("{} not found.".format(fname))
    monkeypatch.setattr(sys.modules[Point.__module__], "np", NoFileFound())
    out = str(tmp_path / "out.txt")
    with pytest.raises(FileNotFoundError) as err:
        point.write_ascii(out, ["X"], ["%.3f"], "comma", "")
    assert str(err.value) == out + " not found."
    assert os.listdir(tmp_path) == []


def test_layout_of_header_and_columns(tmp_path, point):
    out = tmp_path / "out.txt"
    point.write_ascii(fn=str(out), props=["Y", "X"], formats=["%d", "%.1f"], delim="comma",
                      headers="a\nb")
    assert out.read_text().splitlines() == ["# a", "# b", "0,0.5", "3,1.0", "6,1.5", "9,2.0"]


@pytest.mark.parametrize("headers, text", [("", ""), ("only header", "# only header\n")])
def test_object_without_vertices(tmp_path, headers, text):
    p = Point()
    p.set_vertexes(np.zeros((0, 3), np.float32))
    p.add_property("X", array=np.zeros(0))
    out = tmp_path / "out.txt"
    p.write_ascii(str(out), ["X", "X"], ["%f"], "comma", headers)
    assert out.read_text() == text


@pytest.mark.parametrize("props, formats, delim, error, message", [
    (["X", "Y", "Z"], ["%f", "%f"], "comma", ValueError,
     "Number of formats does not match number of properties"),
    (["X", "W"], ["%f"], "comma", KeyError, "W"),
    (["X"], ["%f"], "pipe-dream", KeyError, "pipe-dream"),
    ([], ["%f"], "comma", ValueError, "props names no property"),
])
def test_refused_before_any_file_is_touched(tmp_path, caplog, point, props, formats, delim,
                                            error, message):
    out = tmp_path / "out.txt"
    with pytest.raises(error, match=message):
        point.write_ascii(str(out), props, formats, delim, "")
    assert os.listdir(tmp_path) == []
    assert caplog.records == []


def odd_point():
    p = Point("P")
    p.set_vertexes(np.zeros((3, 3)))
    p.add_property("X", array=np.array([0.5, np.nan, np.inf]))
    p.add_property("N", array=np.array([10, 66, 2 ** 60 + 1], np.int64))
    p.add_property("S", array=np.array([0.1, 0.2, 0.3], np.float32))
    p.add_property("I", array=np.array([1.0, 2.0, np.inf]))
    p.prop["T"] = {"array1d": np.array(["a", "b,c", "d\ne"], dtype=object)}
    p.prop["E"] = {"array1d": np.array(["a", "", "c"])}
    p.prop["P"] = {"array1d": np.array(["1", "2\u2029", "3"], dtype=object)}
    p.prop["W"] = {"array1d": np.zeros((3, 2))}
    p.prop["C"] = {"array1d": np.zeros(3, complex)}
    p.prop["Short"] = {"array1d": np.zeros(2)}
    # numbers a double does not hold, and a value a mask leaves out
    p.prop["D"] = {"array1d": np.array([Decimal("1.0005000000000000000001"), Fraction(2001, 2000),
                                        Decimal("1E+400")], dtype=object)}
    p.prop["L"] = {"array1d": np.array([2001, 4000, 2 ** 53 + 1], np.longdouble) /
                   np.array([2000, 2000, 1], np.longdouble) + np.longdouble(2) ** -60}
    p.prop["M"] = {"array1d": np.ma.array([1.0, 2.0, 3.0], mask=[False, True, False])}
    p.prop["ML"] = {"array1d": [1.0, np.ma.masked, 3.0]}
    # 64-bit integers a double does not hold: above 2**53 alone, below -2**53 alone, unsigned
    p.prop["B"] = {"array1d": np.array([10, 2 ** 53 + 1, 3], np.int64)}
    p.prop["G"] = {"array1d": np.array([-(2 ** 53 + 1), 0, 5], np.int64)}
    p.prop["U"] = {"array1d": np.array([2 ** 64 - 1, 1, 2 ** 53 + 1], np.uint64)}
    # finite numbers of more digits than Python turns an int into text of
    p.prop["H"] = {"array1d": np.array([Decimal("1E+5000"), Decimal("-2.5E-5000"), 1], dtype=object)}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # (NumPy says "overflow" of a long double below a double's least)
        p.prop["Q"] = {"array1d": np.array([np.longdouble("1e-4940"), 2.5, np.longdouble("-1e4900")], np.longdouble)}
    # a text whose own blanks stand at its edges; texts with a NUL, in a list
    p.prop["K"] = {"array1d": np.array(["a", " 4", "b"], dtype=object)}
    p.prop["Z0"] = {"array1d": ["a\x00", "c", "d"]}
    return p


# what would not read back as the values in their formats: each refusal names
# the file and the property, format or header at fault
@pytest.mark.parametrize("props, formats, delim, headers, error, message", [
    (["N", "Short"], ["%d"], "comma", "", ValueError, "property 'Short' holds 2 values, property 'N' 3"),
    (["W"], ["%f"], "comma", "", ValueError, r"property 'W' must hold one value per vertex, not .* \(3, 2\)"),
    (["C"], ["%f"], "comma", "", TypeError, "property 'C' holds complex128"),
    (["N"], ["%d"], ["comma"], "", TypeError, r"delim \['comma'\] is no delimiter key"),
    (["N"], "%d", "comma", "", TypeError, "formats must be a list of formats, not str"),
    (["N"], [5], "comma", "", TypeError, r"formats\[0\] must be a text, not int"),
    (["N", "N"], ["%d", "%d %d"], "comma", "", ValueError, r"formats\[1\] = '%d %d' formats more than one value"),
    (["N"], ["%q"], "comma", "", ValueError, r"formats\[0\] = '%q' holds no conversion"),
    (["N"], ["%(a)d"], "comma", "", ValueError, "takes its value by name"),
    (["N"], ["%*d"], "comma", "", ValueError, "takes its width from another value"),
    (["N"], ["N ="], "comma", "", ValueError, "formats no value"),
    (["N"], ["%d\r"], "comma", "", ValueError, "holds a line end or a NUL"),
    (["N"], ["%d,"], "comma", "", ValueError, "holds the delimiter ','"),
    (["N"], ["%d m"], "space", "", ValueError, "puts blanks inside a column"),
    (["N"], ["N=%5d"], "space", "", ValueError, "puts blanks inside a column"),
    (["T"], ["%s"], "comma", "", ValueError, "property 'T': the value 'b,c' formatted by .* holds the delimiter"),
    (["T"], ["%s"], "tab", "", ValueError, r"property 'T': the value 'd\\ne' .* holds a line end"),
    (["E"], ["%s"], "space", "", ValueError, "property 'E': the value '' .* holds no word"),
    # white space other than blanks, which one reader parts a line at and the next does not
    (["P"], ["%s"], "space", "", ValueError,
     r"property 'P': the value '2\\u2029' .* holds white space other than blanks"),
    (["N"], ["\v%d"], "space", "", ValueError, r"formats\[0\] = '\\x0b%d' holds white space other than blanks"),
    (["N"], ["%c"], "comma", "", ValueError, r"property 'N': the value 10 .* holds a line end"),
    (["X"], ["%d"], "comma", "", ValueError, r"property 'X': formats\[0\] = '%d' does not format the value nan"),
    (["N", "I"], ["%d", "%i"], "comma", "", ValueError, r"property 'I': formats\[1\] = '%i' does not format .* inf"),
    (["T"], ["%.2f"], "comma", "", TypeError, "property 'T': .* does not format the value 'a'"),
    (["N"], ["%d"], "comma", "a\rb", ValueError, "headers hold a carriage return or a NUL"),
    (["N"], ["%d"], "comma", None, TypeError, "headers must be a text, not NoneType"),
    (["N", "M"], ["%.1f"], "comma", "", ValueError,
     "property 'M' holds a masked value, at index 1: no value is there to write"),
    # a mask at any depth: the masked constant in a list
    (["N", "ML"], ["%.1f"], "comma", "", ValueError, r"property 'ML'\[1\] is masked: it holds no value"),
    # with the space delimiter a text's own blanks at its edges would read back
    # as part of the run between columns
    (["N", "K"], ["%d", "%s"], "space", "", ValueError,
     "property 'K': the value ' 4' formatted by formats.1. = '%s' holds blanks at its edges"),
    (["K"], ["%5s"], "space", "", ValueError, "property 'K': the value ' 4' .* holds blanks at its edges"),
    # NumPy's array of texts would drop the NUL that ends one
    (["Z0"], ["%s"], "comma", "", ValueError, r"property 'Z0': the value 'a\\x00' holds a NUL"),
])
def test_refusals_name_the_file_and_the_key(tmp_path, caplog, props, formats, delim, headers, error, message):
    out = tmp_path / "out.txt"
    out.write_bytes(b"earlier\n")
    with pytest.raises(error, match=message) as refused:
        odd_point().write_ascii(str(out), props, formats, delim, headers)
    assert str(refused.value).startswith("cannot write {}: ".format(out))
    assert out.read_bytes() == b"earlier\n" and os.listdir(tmp_path) == ["out.txt"]
    assert caplog.records == []


def text_point():
    p = Point("P")
    p.set_vertexes(np.zeros((3, 3)))
    p.add_property("N", array=np.arange(3))
    p.prop["T"] = {"array1d": np.array(["a", "\u00e9", "\u03a9"], dtype=object)}
    p.prop["U"] = {"array1d": np.array(["a", "b", "\udcff"], dtype=object)}
    p.prop["L"] = {"array1d": np.array(["a", "\u00e9", "b"], dtype=object)}
    return p


# Text its target's encoding cannot write is refused before the first byte (an
# open file would keep the lines before it), the codec's error naming the
# target and the property or header. An open binary file takes Latin-1, as
# savetxt encodes for it; a path, open()'s default (UTF-8 here).
@pytest.mark.parametrize("mode, encoding, props, headers, what", [
    ("w", "ascii", ["N", "T"], "", "property 'T': the value '\u00e9' formatted by formats[0] = '%s'"),
    ("wb", None, ["T"], "", "property 'T': the value '\u03a9'"),
    ("w", "latin-1", ["N"], "h \u03a9", "headers"),
    (None, None, ["N", "U"], "", r"property 'U': the value '\udcff'"),
], ids=["text-file", "binary-file", "headers", "path"])
def test_text_the_target_cannot_encode_is_refused_before_writing(tmp_path, caplog, mode, encoding, props, headers,
                                                                 what):
    out = tmp_path / "out.txt"
    out.write_bytes(b"earlier\n")
    with (open(out, mode, encoding=encoding) if mode else contextlib.nullcontext(str(out))) as target:
        with pytest.raises(UnicodeEncodeError) as refused:
            text_point().write_ascii(target, props, ["%s"], "comma", headers)
        assert "(in {}: {}".format(target, what) in str(refused.value)
    assert out.read_bytes() == (b"earlier\n" if mode is None else b"")
    assert os.listdir(tmp_path) == ["out.txt"] and caplog.records == []


def test_an_open_file_takes_what_its_encoding_holds(tmp_path):
    out = tmp_path / "out.txt"
    with open(out, "wb") as f:
        text_point().write_ascii(f, ["N", "L"], ["%s"], "comma", "")
    assert out.read_bytes() == b"0,a\n1,\xe9\n2,b\n"
    text = io.StringIO()
    text_point().write_ascii(text, ["U"], ["%s"], "comma", "\u03a9")
    assert text.getvalue() == "# \u03a9\na\nb\n\udcff\n"


@pytest.mark.parametrize("props, formats, delim, lines", [
    # each column formats its own values, whatever the others hold
    (["N", "X"], ["%d", "%.1f"], "comma", ["10,0.5", "66,nan", "1152921504606846977,inf"]),
    (["S", "X"], ["%s"], "semicolon", ["0.1;0.5", "0.2;nan", "0.3;inf"]),
    (["N", "T"], ["%d", "%r"], "bar", ["10|'a'", "66|'b,c'", "1152921504606846977|'d\\ne'"]),
    # padding at the edges of a column is no blank inside it
    (["N", "S"], ["%6d", "%-6.2f"], "space", ["    10 0.10  ", "    66 0.20  ", "1152921504606846977 0.30  "]),
    (["N"], ["N=%d"], "space", ["N=10", "N=66", "N=1152921504606846977"]),
    # a number in fixed or floating point as the number it is, rounded half to
    # even, not as the double nearest to it
    (["D", "N"], ["%.3f", "%.1e"], "comma",
     ["1.001,1.0e+01", "1.000,6.6e+01", "1" + "0" * 400 + ".000,1.2e+18"]),
    (["L", "N"], ["%.3f", "%.0f"], "tab", ["1.001\t10", "2.000\t66", "9007199254740993.000\t1152921504606846977"]),
    # 64-bit integers of a column where a double does not hold one: its largest
    # between 2**53 and 2**54, its smallest below -2**53, unsigned ones
    (["B", "G", "U"], ["%.0f"], "comma",
     ["10,-9007199254740993,18446744073709551615", "9007199254740993,0,1", "3,5,9007199254740993"]),
    (["B", "U"], ["%.3e"], "comma", ["1.000e+01,1.845e+19", "9.007e+15,1.000e+00", "3.000e+00,9.007e+15"]),
    # a length modifier passed over as Python's % does; the sign flag wins over the blank one
    (["D"], ["%.3Lf"], "comma", ["1.001", "1.000", "1" + "0" * 400 + ".000"]),
    (["D", "B"], ["% +.2e", "%+ .0f"], "comma", ["+1.00e+00,+10", "+1.00e+00,+9007199254740993", "+1.00e+400,+3"]),
    # finite numbers of any size, where Python's % would write the double's inf or 0
    (["H", "Q"], ["%.2e", "%g"], "comma", ["1.00e+5000,1e-4940", "-2.50e-5000,2.5", "1.00e+00,-1e+4900"]),
])
def test_columns_of_other_types_keep_their_values(tmp_path, props, formats, delim, lines):
    out = tmp_path / "out.txt"
    odd_point().write_ascii(str(out), props, formats, delim, "")
    assert out.read_text().split("\n") == lines + [""]


def test_failed_write_keeps_the_earlier_file(tmp_path, caplog, point):
    out = tmp_path / "out.txt"
    out.write_text("earlier export\n")
    os.chmod(out, 0o640)
    with pytest.raises(ValueError):
        point.write_ascii(str(out), ["X"], ["%q"], "comma", "")  # no such conversion
    assert out.read_text() == "earlier export\n"
    assert os.listdir(tmp_path) == ["out.txt"]
    assert caplog.records == []
    point.write_ascii(str(out), ["X"], ["%.1f"], "comma", "")
    assert out.read_text() == "0.5\n1.0\n1.5\n2.0\n"
    assert stat.S_IMODE(os.stat(out).st_mode) == 0o640


def test_write_through_a_link_keeps_the_link(tmp_path, point):
    target = tmp_path / "target.txt"
    target.write_text("old\n")
    link = tmp_path / "link.txt"
    link.symlink_to(target)
    point.write_ascii(str(link), ["Y"], ["%d"], "comma", "")
    assert link.is_symlink()
    assert target.read_text() == "0\n3\n6\n9\n"


@pytest.fixture
def shared_folder():
    """A folder every user may write, its parents open to all (as a test's own
    temporary folder is not)."""
    folder = otheruser.shared_folder("tavra-shared-")
    os.chmod(folder, 0o777)
    yield pathlib.Path(folder)
    shutil.rmtree(folder)


def test_file_that_may_not_be_written_is_never_replaced(pyrun, shared_folder):
    """A protected file is written in place (and so refused), never swapped
    for a new one. Root may write anything: the export runs as another user."""
    folder = shared_folder
    out = folder / "out.txt"
    out.write_text("protected\n")
    os.chmod(out, 0o444)
    inode = os.stat(out).st_ino
    proc = pyrun("""
        import os
        import numpy as np
        from plugins.gopoint.point import Point
        if os.geteuid() == 0:
            os.setuid(65534)
        p = Point("P")
        p.add_property("Y", array=np.arange(3))
        try:
            p.write_ascii({out!r}, ["Y"], ["%d"], "comma", "")
        except PermissionError as e:
            print("refused", e.filename)
    """.format(out=str(out)), check=False)
    assert "refused " + str(out) in proc.stdout, proc.stderr
    assert os.stat(out).st_ino == inode and out.read_text() == "protected\n"
    assert os.listdir(folder) == ["out.txt"]


BUFFER = 8 << 20  # what a copy over the target takes at a time where the kernel copies nothing


def test_a_copy_over_the_target_through_a_buffer_puts_every_line_in_its_place(pyrun):
    """Another user's file in a folder only root may write gets the export as
    a copy over it; where the kernel copies no file, through a buffer of the
    writer's: exports below, at and past the buffer's size, and past two, over
    a smaller and a larger earlier file."""
    if os.geteuid() != 0 or os.uname().machine != "x86_64":
        pytest.skip("needs root (the export runs as another user) on x86-64 (a filter of its system calls)")
    # (where nobody may reach them, whatever TMPDIR is)
    folder, staging = otheruser.shared_folder("tavra-root-"), otheruser.shared_folder("tavra-nobody-")
    try:
        os.chmod(staging, 0o700)
        os.chown(staging, 65534, 65534)
        cases = []  # (target, lines of 128 bytes, the header that makes up the size)
        for k, (earlier, size) in enumerate([(10, BUFFER - 1), (10, BUFFER), (10, BUFFER + 1), (3, 2 * BUFFER + 1),
                                             (BUFFER + 5, BUFFER + 1)]):
            out = os.path.join(folder, "out{}.txt".format(k))
            with open(out, "wb") as f:
                f.write(b"e" * earlier)
            os.chown(out, 65534, 65534)
            header = "h" * ((size - 3) % 128)  # behind "# ", before a line end
            cases.append((out, (size - len(header) - 3) // 128, header))
        pyrun("""
            import os, sys
            import numpy as np
            from plugins.gopoint.point import Point
            os.environ["TMPDIR"] = %r
            os.setgid(65534)
            os.setuid(65534)
            %s
            for out, lines, header in %r:
                p = Point("P")
                p.add_property("N", array=np.arange(lines))
                p.write_ascii(out, ["N"], ["%%0127d"], "comma", header)
        """ % (staging, without_kernel_copies().replace("\n", "\n            "), cases))
        for out, lines, header in cases:
            with open(out, "rb") as f:
                got = f.read().split(b"\n")
            assert got[0] == b"# " + header.encode() and got[-1] == b""
            assert got[1:-1] == [b"%0127d" % i for i in range(lines)], out
        assert sorted(os.listdir(folder)) == sorted(os.path.basename(c[0]) for c in cases)
        assert os.listdir(staging) == []
    finally:
        shutil.rmtree(folder)
        shutil.rmtree(staging)
