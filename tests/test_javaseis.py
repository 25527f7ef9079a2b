"""JavaSeis cube reader and writer: round trips through worker pools, the
accepted layout, progress lines, trace headers, secondary storage and the
load-time switch."""
import os
import re
import xml.etree.ElementTree as ET

import numpy as np
import pytest

from conftest import skip_unless_room
from gosurvey.new.new import new_survey_ofgrid
from filetools import edit
from javaseis_disk import (CUBE_WORDS, Dataset, check_dataset, cube_frames, extents_of, java_properties,
                           to_big_endian)
from proctools import address_space_cap, soft_limit
from pieseis.io.jsfile import JavaSeisDataset
from pieseis.io.stock_props import stock_props
from tavra.gocube.cube import Cube

NIL, NXL, NDP = 45, 7, 6


@pytest.fixture(scope="module")
def javaseis(fresh_import):
    """The module loaded with its library switched on, for this file's tests only."""
    with fresh_import("plugins.gocube.extfmt.javaseis", {"data_io/javaseis": "True"}) as mod:
        assert hasattr(mod, "jsfile")
        yield mod


def grid():
    return {"IL_FRST": 2001, "IL_LAST": 2001 + 2 * (NIL - 1), "IL_NCRT": 2, "IL_AMNT": NIL,
            "XL_FRST": 1001, "XL_LAST": 1001 + 3 * (NXL - 1), "XL_NCRT": 3, "XL_AMNT": NXL,
            "DP_FRST": 12.7, "DP_LAST": 12.7 + 4.0 * (NDP - 1), "DP_NCRT": 4.0, "DP_AMNT": NDP}


@pytest.fixture
def cube():
    c = Cube("small")
    samples = np.random.default_rng(7).standard_normal((NIL, NXL, NDP)).astype("f4")
    c.instofgridD(grid(), new_survey_ofgrid(grid()).geometry, samples, dataVelType="INTVEL")
    return c


@pytest.fixture
def ncore(javaseis, monkeypatch, request):
    n = getattr(request, "param", 1)
    monkeypatch.setattr(javaseis, "NCORE", n)
    return n


def hand_made(path, labels, lengths=(NDP, NXL, 3)):
    props = [stock_props["SAMPLE"]] + [stock_props["XLINE_NO"]] * (len(labels) - 1)
    jsd = JavaSeisDataset.open(path, "w", axis_lengths=list(lengths),
                               axis_propdefs=dict(zip(labels, props)))
    for k in range(1, int(np.prod(lengths[2:])) + 1):
        jsd.write_frame(np.full((NXL, NDP), k, "f4"), {}, NXL, k)
    return path


@pytest.mark.parametrize("ncore", [1, 2], indirect=True)
def test_write_then_load_keeps_grid_samples_and_placement(javaseis, cube, ncore, tmp_path):
    path = str(tmp_path / "out.js")
    cube.write_javaseis(path, "INTVEL")
    back = javaseis.load_cube(path, cube.survey)
    assert back.name == "out"
    assert back.dict_vidx == cube.dict_vidx  # DP_FRST 12.7 included
    assert [type(v) for v in back.dict_vidx.values()] == [type(cube.dict_vidx[k]) for k in back.dict_vidx]
    assert back.survey is cube.survey
    assert back.dict_vxyz == cube.dict_vxyz
    # the property is named by the host's default parameters, whatever was written
    assert back.current_property == back.dict_parm["DATA_VEL_TYPE"] == "AVGVEL"
    array = back.prop["AVGVEL"]["array3d"]
    assert array.dtype == np.float32
    np.testing.assert_array_equal(array, cube.prop["INTVEL"]["array3d"])


def test_file_properties_list_what_was_written(javaseis, cube, ncore, tmp_path):
    path = str(tmp_path / "out.js")
    javaseis.write_javaseis(cube, path)
    fp = ET.parse(os.path.join(path, "FileProperties.xml")).getroot().find("parset[@name='FileProperties']")
    pars = {p.get("name"): p.text.split() for p in fp.findall("par")}
    assert pars["DataType"] == ["STACK"]
    assert pars["AxisLabels"] == ["DEPTH", "XLINE_NO", "ILINE_NO"]
    assert pars["AxisUnits"] == ["feet"] * 3 and pars["AxisDomains"] == ["depth", "space", "space"]
    assert [int(v) for v in pars["AxisLengths"]] == [NDP, NXL, NIL]
    assert [int(v) for v in pars["LogicalOrigins"]] == [12, 1001, 2001]
    assert [int(v) for v in pars["LogicalDeltas"]] == [1, 3, 2]
    assert [float(v) for v in pars["PhysicalOrigins"]] == [12.7, 0.0, 0.0]
    assert [float(v) for v in pars["PhysicalDeltas"]] == [4.0, 1.0, 1.0]


def test_trace_headers_of_each_frame(javaseis, cube, ncore, tmp_path):
    path = str(tmp_path / "out.js")
    javaseis.write_javaseis(cube, path)
    root = ET.parse(os.path.join(path, "FileProperties.xml")).getroot()
    hlen = int(root.find(".//par[@name='HeaderLengthBytes']").text)
    offset = {}
    for entry in root.find("parset[@name='TraceProperties']"):
        e = {p.get("name"): p.text.strip() for p in entry}
        offset[e["label"]] = int(e["byteOffset"])
    hdr = np.fromfile(os.path.join(path, "TraceHeaders0"), "u1").reshape(NIL, NXL, hlen)

    def word(label, k, dtype="<i4"):
        return np.frombuffer(hdr[k - 1, :, offset[label]:offset[label] + 4].tobytes(), dtype)

    np.testing.assert_array_equal(word("ILINE_NO", 10), [2019] * NXL)
    np.testing.assert_array_equal(word("FRAME", 10), [10] * NXL)
    np.testing.assert_array_equal(word("ILINE_NO", 1), [2001] * NXL)
    np.testing.assert_array_equal(word("XLINE_NO", 1), 1001 + 3 * np.arange(NXL))
    np.testing.assert_array_equal(word("SEQNO", 45), np.arange(1, NXL + 1))
    np.testing.assert_array_equal(word("TRC_TYPE", 3), [1] * NXL)
    np.testing.assert_array_equal(word("TFULL_S", 3, "<f4"), np.float32(12.7))
    np.testing.assert_array_equal(word("TLIVE_E", 3, "<f4"), np.float32(32.7))
    np.testing.assert_array_equal(np.fromfile(os.path.join(path, "TraceMap"), "<i4"), [NXL] * NIL)


def test_progress_lines_and_timing(javaseis, cube, ncore, tmp_path, capsys, caplog):
    path = str(tmp_path / "out.js")
    javaseis.write_javaseis(cube, path)
    assert capsys.readouterr().out.splitlines() == [
        "Writing: " + path, "writing frame 20 of 45", "writing frame 40 of 45"]
    assert any(r.getMessage().startswith("Time Used is 0:00:") for r in caplog.records)
    jsd = JavaSeisDataset.open(path)
    frame = javaseis.read1frame(40, 45, jsd)
    assert capsys.readouterr().out == "reading frame 40 of 45\n"
    np.testing.assert_array_equal(frame, cube.prop["INTVEL"]["array3d"][39])
    javaseis.read1frame(19, 45, jsd)
    assert capsys.readouterr().out == ""
    javaseis.read_javaseis(Cube("x"), path, cube.survey)
    assert capsys.readouterr().out.splitlines() == [
        "Read JavaSeis: " + path, "reading frame 20 of 45", "reading frame 40 of 45"]
    assert any(r.getMessage().startswith("Time used is 0:00:") for r in caplog.records)


def test_write1frame_sets_its_own_frame_headers(javaseis):
    got = []

    class Jsd:
        def write_frame(self, *args):
            got.append(args)

    shared = {"SEQNO": np.arange(1, 4, dtype="int32"), "TFULL_S": 0.0}
    array2d = np.zeros((3, 2), "f4")
    javaseis.write1frame(10, 45, Jsd(), grid(), shared, 3, array2d)
    javaseis.write1frame(1, 45, Jsd(), grid(), shared, 3, array2d)
    assert "ILINE_NO" not in shared and "FRAME" not in shared
    (a10, h10, f10, k10), (_, h1, _, k1) = got
    assert a10 is array2d and f10 == 3 and (k10, k1) == (10, 1)
    assert (h10["ILINE_NO"], h10["FRAME"], h1["ILINE_NO"], h1["FRAME"]) == (2019, 10, 2001, 1)
    assert h10["SEQNO"] is shared["SEQNO"]


@pytest.mark.parametrize("labels,printed", [
    (("DEPTH", "XLINE_NO", "ILINE_NO", "OTHER"), None),
    (("DEPTH", "XLINE_NO"), None),
    (("DEPTH", "xline_no", "ILINE_NO"), "Axis of trace: xline_no"),
    (("DEPTH", "ILINE_NO", "XLINE_NO"), "Axis of trace: ILINE_NO"),
    (("DEPTH", "CROSSLINE", "iline_no"), "Axis of frame: iline_no"),
])
def test_refused_layouts_leave_the_cube_untouched(javaseis, tmp_path, capsys, labels, printed):
    lengths = (NDP, NXL, 3, 2)[:len(labels)]
    path = hand_made(str(tmp_path / "h.js"), labels, lengths)
    c = Cube("x")
    before = dict(vars(c))
    if printed is None:
        message = "Data dimension {} is not 3".format(len(labels))
    else:
        message = "Cannot handle this data context."
    with pytest.raises(ValueError) as err:
        javaseis.read_javaseis(c, path)
    assert str(err.value) == message
    out = capsys.readouterr().out.splitlines()
    assert out[0] == "Read JavaSeis: " + path
    assert out[1:] == ([printed] if printed else [])
    assert vars(c) == before


def test_crossline_and_inline_labels_and_a_made_survey(javaseis, tmp_path, ncore):
    path = hand_made(str(tmp_path / "h.js"), ("TIME", "CROSSLINE", "INLINE"), (NDP, NXL, 1))
    c = javaseis.load_cube(path + os.sep)
    assert c.name == ""
    v = c.dict_vidx
    assert (v["IL_FRST"], v["IL_LAST"], v["IL_AMNT"]) == (1, 1, 1)
    assert (v["DP_FRST"], v["DP_NCRT"], v["DP_LAST"]) == (0.0, 1.0, float(NDP - 1))
    assert c.survey.geometry == new_survey_ofgrid(v).geometry
    assert c.prop[c.current_property]["array3d"].shape == (1, NXL, NDP)


class FakeLibrary:
    """Records what the writer hands to the library."""

    def __init__(self):
        self.opened = []
        self.JavaSeisDataset = self

    def open(self, *args, **kw):
        self.opened.append((args, kw))
        return self

    def write_frame(self, *args):
        pass


@pytest.mark.parametrize("given,handed", [
    (None, ["/default/store"]),
    (["."], None),
    ([".hidden", "/b"], [".hidden", "/b"]),
    (["/data/js"], ["/data/js"]),
    ("./scratch", None),
    ("/scratch", "/scratch"),
])
def test_secondaries_and_current_property(javaseis, cube, ncore, monkeypatch, given, handed):
    fake = FakeLibrary()
    monkeypatch.setattr(javaseis, "jsfile", fake)
    monkeypatch.setattr(javaseis, "JAVASEIS_DATA_SECONDARIES", ["/default/store"])
    cube.add_property("OTHER", array=np.zeros((NIL, NXL, NDP), "f4"))
    cube.current_property = None
    javaseis.write_javaseis(cube, "/nowhere/x.js", secondaries=given)
    assert cube.current_property == "INTVEL"
    ((args, kw),) = fake.opened
    assert args == ("/nowhere/x.js", "w")
    assert list(kw) == ["data_type", "axis_lengths", "axis_propdefs", "axis_units", "axis_domains",
                        "axis_lstarts", "axis_lincs", "axis_pstarts", "axis_pincs", "secondaries"]
    assert kw["secondaries"] == handed
    assert list(kw["axis_propdefs"]) == ["DEPTH", "XLINE_NO", "ILINE_NO"]
    assert kw["axis_propdefs"]["DEPTH"] is stock_props["SAMPLE"]
    assert kw["axis_lstarts"] == [12, 1001, 2001] and kw["axis_pstarts"] == [12.7, 0.0, 0.0]

def test_an_empty_list_of_secondaries_is_refused(javaseis, cube, ncore, monkeypatch):
    fake = FakeLibrary()
    monkeypatch.setattr(javaseis, "jsfile", fake)
    for given in ([], ()):
        with pytest.raises(ValueError, match="secondaries is empty"):
            javaseis.write_javaseis(cube, "/nowhere/x.js", secondaries=given)
    assert fake.opened == []


@pytest.mark.parametrize("key", ["XL_NCRT", "XL_LAST", "DP_LAST"])
def test_missing_grid_key_creates_nothing(javaseis, cube, ncore, tmp_path, key):
    del cube.dict_vidx[key]
    with pytest.raises(KeyError):
        javaseis.write_javaseis(cube, str(tmp_path / "x.js"))
    assert not os.path.exists(tmp_path / "x.js")


@pytest.mark.parametrize("given", [float(NIL), str(NIL), " {} ".format(NIL), np.int16(NIL), np.float32(NIL)])
def test_amounts_as_the_grid_formatting_takes_them(javaseis, cube, ncore, tmp_path, given):
    cube.dict_vidx["IL_AMNT"] = given
    back = javaseis.load_cube(written(javaseis, cube, str(tmp_path / "x.js")), cube.survey)
    assert back.dict_vidx["IL_AMNT"] == NIL
    np.testing.assert_array_equal(back.prop["AVGVEL"]["array3d"], cube.prop["INTVEL"]["array3d"])


# The amounts of the grid are the array's sizes, taken as the grid's own
# formatting takes them: whole numbers, also as floats and text; another one
# writes nothing at all, not a dataset of fewer or other lines. The other grid
# values as well: each refused by its key before anything is made, where it is
# no number or no dataset word could hold it (line numbers may be given as
# text or as whole floats).
@pytest.mark.parametrize("key,value,error,says", [
    ("IL_AMNT", NIL - 1, ValueError, "IL_AMNT = 44, but the array of property INTVEL holds 45 inlines"),
    ("IL_AMNT", NIL - 0.5, ValueError, "IL_AMNT = 44.5 is not a whole number"),
    ("IL_AMNT", True, TypeError, "IL_AMNT must be a whole number, not bool: True"),
    ("XL_AMNT", NXL + 1, ValueError, "XL_AMNT = 8, but the array of property INTVEL holds 7 crosslines"),
    ("DP_AMNT", "5", ValueError, "DP_AMNT = 5, but the array of property INTVEL holds 6 samples"),
    ("DP_AMNT", "6.0", ValueError, "DP_AMNT = '6.0' is not a whole number"),
    # what int() reads that no grid spells: digits apart, digits of another script
    ("XL_AMNT", "0_7", ValueError, "XL_AMNT = '0_7' is not a whole number"),
    ("IL_FRST", "\u0661", ValueError, "IL_FRST = '\u0661' is not a whole number"),
    ("IL_AMNT", np.ma.array(NIL, mask=True), ValueError, "IL_AMNT is masked: it holds no value"),
    ("DP_FRST", np.ma.masked, ValueError, "DP_FRST is masked: it holds no value"),
    ("IL_AMNT", None, TypeError, "IL_AMNT must be a whole number, not NoneType"),
    ("IL_FRST", "1e3", ValueError, "IL_FRST = '1e3' is not a whole number"),
    ("XL_LAST", "abc", ValueError, "XL_LAST = 'abc' is not a whole number"),
    ("IL_NCRT", float("nan"), ValueError, "IL_NCRT = nan is not a whole number"),
    ("XL_NCRT", [3], TypeError, "XL_NCRT must be a whole number, not list"),
    ("DP_FRST", float("inf"), ValueError, "DP_FRST = inf is not a finite number"),
    ("DP_NCRT", "x", ValueError, "DP_NCRT = 'x' is not a finite number"),
    ("DP_LAST", 1e39, ValueError, "trace header TFULL_E (DP_LAST) holds 1e+39, beyond the range of a 32-bit float"),
    ("DP_FRST", -2 ** 63 - 1, ValueError, "DP_FRST = -9223372036854775809 does not fit"),
    ("XL_NCRT", 0, ValueError, "XL_NCRT = 0, but the axis has 7 lines: it must step"),
])
def test_grid_values_no_dataset_holds_are_refused_by_key(javaseis, cube, ncore, tmp_path, key, value, error, says):
    cube.dict_vidx[key] = value
    out = str(tmp_path / "x.js")
    with pytest.raises(error) as e:
        javaseis.write_javaseis(cube, out)
    assert str(e.value).startswith("{}: {}".format(out, says))
    assert os.listdir(tmp_path) == []


def test_line_numbers_as_text_and_floats(javaseis, cube, ncore, tmp_path):
    cube.dict_vidx.update(IL_FRST="2001", IL_NCRT=2.0, XL_FRST=1001.0, DP_FRST="12.7")
    back = javaseis.load_cube(written(javaseis, cube, str(tmp_path / "x.js")), cube.survey)
    v = back.dict_vidx
    assert (v["IL_FRST"], v["IL_NCRT"], v["XL_FRST"], v["DP_FRST"]) == (2001, 2, 1001, 12.7)
    np.testing.assert_array_equal(back.prop["AVGVEL"]["array3d"], cube.prop["INTVEL"]["array3d"])


@pytest.mark.parametrize("array,error,says", [
    (lambda a: a.astype("c8"), TypeError, "property INTVEL must be an array of real numbers, not of complex64"),
    (lambda a: a.astype("f8") * 1e300, ValueError, "property INTVEL holds "),
    (lambda a: a[0], ValueError, "property INTVEL holds an array of 2 dimensions"),
    (lambda a: None, TypeError, "property INTVEL must be an array of real numbers, not of object"),
])
def test_an_array_no_dataset_holds_writes_nothing(javaseis, cube, ncore, tmp_path, array, error, says):
    cube.prop["INTVEL"]["array3d"] = array(cube.prop["INTVEL"]["array3d"])
    out = str(tmp_path / "x.js")
    with pytest.raises(error) as e:
        javaseis.write_javaseis(cube, out)
    assert str(e.value).startswith("{}: {}".format(out, says))
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize("value", [None, "true", "1"])
def test_switch_off(pyrun, tmp_path, value):
    proc = pyrun("""
        import os, sys
        from plugins.gocube.extfmt import javaseis
        from tavra.gocube.cube import Cube
        c = Cube("x")
        c.dict_vidx = {"IL_AMNT": 2, "XL_AMNT": 2, "DP_AMNT": 2}
        before = dict(vars(c))
        for call in (lambda: javaseis.read_javaseis(c, sys.argv[1]),
                     lambda: javaseis.write_javaseis(c, sys.argv[1])):
            try:
                call()
            except NameError as exc:
                print("NameError", exc)
        assert vars(c) == before and not os.path.exists(sys.argv[1])
        assert not hasattr(javaseis, "jsfile") and javaseis.lib == "data_io/javaseis"
    """.replace("sys.argv[1]", repr(str(tmp_path / "d.js"))), env={"data_io/javaseis": value})
    assert proc.stdout.splitlines()[:2] == ["WARNING: JavaSeis module is not enabled",
                                            "Read JavaSeis: " + str(tmp_path / "d.js")]
    assert "NameError name 'jsfile' is not defined" in proc.stdout
    assert "NameError name 'stock_props' is not defined" in proc.stdout


def test_switch_on_loads_the_library(pyrun):
    proc = pyrun("""
        import gocube.extfmt.javaseis as js
        print(js.jsfile.__name__, sorted(k for k in ("SAMPLE", "XLINE_NO", "ILINE_NO") if k in js.stock_props))
    """, env={"data_io/javaseis": "True"})
    assert proc.stdout.splitlines() == ["Loading ext: data_io/javaseis",
                                        "pieseis.io.jsfile ['ILINE_NO', 'SAMPLE', 'XLINE_NO']"]


# ------------------------------------------------------------------ broken and unfinished datasets


def written(javaseis, cube, path):
    javaseis.write_javaseis(cube, path)
    return path


# The child writes a cube of 400 inlines, frame by frame in its own process
# (`tries` times, each set up by `fresh`).
CHILD = """
import os, signal, sys
import numpy as np
from tavra.gocube.cube import Cube
from gosurvey.new.new import new_survey_ofgrid
from plugins.gocube.extfmt import javaseis
grid = {{"IL_FRST": 1, "IL_LAST": 400, "IL_NCRT": 1, "IL_AMNT": 400,
         "XL_FRST": 1, "XL_LAST": 50, "XL_NCRT": 1, "XL_AMNT": 50,
         "DP_FRST": 0.0, "DP_LAST": 49.0, "DP_NCRT": 1.0, "DP_AMNT": 50}}
cube = Cube("big")
cube.instofgridD(grid, new_survey_ofgrid(grid).geometry, np.ones((400, 50, 50), "f4"))
javaseis.NCORE = {ncore}
fresh = lambda: None
{prepare}
for _ in range({tries}):
    fresh()
    try:
        cube.write_javaseis({out!r}, "AVGVEL")
    except OSError as e:
        print("refused", e.errno, e.filename)
"""

KILL_AFTER_150 = """
real = javaseis.write1frame
def write1frame(iframe, *args):
    real(iframe, *args)
    if iframe == 150:
        sys.stdout.flush()  # what it said so far, which a kill would lose from a buffered stdout
        os.kill(os.getpid(), signal.SIGKILL)
javaseis.write1frame = write1frame
"""

# frames of 10 KB: the eighth fits below the limit, the ninth does not
FULL_DISK = """
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
""" + soft_limit("FSIZE", 85000)

# In the pool, the race that can hide the first failure, set up for each try:
# one frame per task; the frames from the ninth on that the other workers take
# first fail together, so frames still writing meet a dataset given up under
# them; frame 1, the failure that the pool reports, writes only after every
# other frame was tried.
RACE = """
import atexit, functools, joblib, shutil, tempfile, time
javaseis.Parallel = functools.partial(joblib.Parallel, batch_size=1)
scratch = tempfile.mkdtemp()  # not beside the dataset: the test looks for leftovers there
atexit.register(shutil.rmtree, scratch, True)
def fresh():
    global done, at
    done, at = tempfile.mkdtemp(dir=scratch), tempfile.mkdtemp(dir=scratch)
from tavra.utils.envars import usable_cores  # the pool's workers: at most one per core the process may use
together = range(9, 9 + max(1, min(javaseis.NCORE, usable_cores()) - 1))
def wait(condition):
    end = time.monotonic() + 60
    while not condition() and time.monotonic() < end:
        time.sleep(0.001)
def write1frame(iframe, *args):
    try:
        if iframe == 1:
            wait(lambda: len(os.listdir(done)) == 399)
        elif iframe in together:
            open(os.path.join(at, str(iframe)), "w").close()
            wait(lambda: len(os.listdir(at)) == len(together))
        javaseis.write1frame(iframe, *args)  # a worker's own import: the module's task
    finally:
        if iframe != 1:
            open(os.path.join(done, str(iframe)), "w").close()
javaseis.write1frame = write1frame
"""


@pytest.mark.parametrize("earlier", [False, True], ids=["new", "over-earlier"])
@pytest.mark.parametrize("how", ["killed", "full-disk", "full-disk-pool"])
def test_an_interrupted_or_failed_write_never_reads_back(javaseis, cube, ncore, pyrun, tmp_path,
                                                          earlier, how):
    out = str(tmp_path / "out.js")
    if earlier:
        written(javaseis, cube, out)
        before = open(os.path.join(out, "TraceFile0"), "rb").read()
    # in a pool, whichever frame the caller hears of reports the first failure
    # (three tries: the race does not show in every one)
    prepare = {"killed": KILL_AFTER_150, "full-disk": FULL_DISK, "full-disk-pool": FULL_DISK + RACE}[how]
    tries = 3 if how == "full-disk-pool" else 1
    proc = pyrun(CHILD.format(out=out, prepare=prepare, ncore=4 if how == "full-disk-pool" else 1, tries=tries),
                 env={"data_io/javaseis": "True"}, check=False)
    if how == "killed":
        assert proc.returncode == -9 and "writing frame 140 of 400" in proc.stdout
    else:
        # the file as it is named in the dataset's place, never in the folder it was built in
        refused = [line for line in proc.stdout.splitlines() if line.startswith("refused")]
        assert proc.returncode == 0 and refused == ["refused 27 " + os.path.join(out, "TraceFile0")] * tries, \
            proc.stderr
    if earlier:  # the earlier dataset is whole and still loads
        assert open(os.path.join(out, "TraceFile0"), "rb").read() == before
        back = javaseis.load_cube(out, cube.survey)
        np.testing.assert_array_equal(back.prop["AVGVEL"]["array3d"], cube.prop["INTVEL"]["array3d"])
    else:
        with pytest.raises(FileNotFoundError):
            javaseis.load_cube(out, cube.survey)
    left = [name for name in os.listdir(tmp_path) if name != "out.js"]
    if how != "killed":
        assert left == []  # a failure leaves nothing behind
    else:  # a kill cannot clean up; what it left reads as unfinished
        (partial,) = left
        with pytest.raises(ValueError, match="unfinished: 250 of 400 frames were never written"):
            javaseis.load_cube(str(tmp_path / partial), cube.survey)


def test_trace_map_shorter_than_the_frames_is_refused(javaseis, cube, ncore, tmp_path):
    path = written(javaseis, cube, str(tmp_path / "out.js"))
    tracemap = os.path.join(path, "TraceMap")
    with open(tracemap, "r+b") as f:
        f.truncate(8)
    c = Cube("x")
    with pytest.raises(ValueError, match="TraceMap: 2 entries for 45 frames"):
        javaseis.read_javaseis(c, path)
    assert c.prop == {} and c.dict_vidx is None


def test_frames_without_traces_read_as_zeros_and_are_counted(javaseis, cube, ncore, tmp_path, capsys):
    path = written(javaseis, cube, str(tmp_path / "out.js"))
    folds = np.fromfile(os.path.join(path, "TraceMap"), "<i4")
    folds[[3, 9]] = 0
    folds.tofile(os.path.join(path, "TraceMap"))
    capsys.readouterr()
    back = javaseis.load_cube(path, cube.survey)
    array = back.prop["AVGVEL"]["array3d"]
    assert not array[3].any() and not array[9].any()
    np.testing.assert_array_equal(array[4], cube.prop["INTVEL"]["array3d"][4])
    assert "2 of 45 frames hold no traces and read as zeros" in capsys.readouterr().out.splitlines()


@pytest.mark.parametrize("file, old, new, says", [
    # 10,000,000 frames claimed in a folder of a few KB, with extents of 9e18 bytes
    ("FileProperties.xml", "> 6 7 45 <", "> 6 7 10000000 <", "TraceMap: 45 entries for 10000000 frames"),
    ("FileProperties.xml", "> 4.0 1.0 1.0 <", "> nan 1.0 1.0 <", "axis DEPTH has the physical origin"),
    ("FileProperties.xml", "> 4.0 1.0 1.0 <", "> inf 1.0 1.0 <", "axis DEPTH has the physical origin"),
    ("FileProperties.xml", "> 4.0 1.0 1.0 <", "> 0.0 1.0 1.0 <", "neither may be 0"),
    ("FileProperties.xml", "> 1 3 2 <", "> 1 0 2 <", "neither may be 0"),
    ("TraceFile.xml", "> TraceFile <", "> Elsewhere <", "Elsewhere0 is missing"),
])
def test_sizes_and_steps_are_checked_before_any_frame_job(javaseis, cube, ncore, tmp_path, monkeypatch,
                                                          file, old, new, says):
    path = written(javaseis, cube, str(tmp_path / "out.js"))
    for xml in ("TraceFile.xml", "TraceHeaders.xml"):
        edit(os.path.join(path, xml), "VFIO_EXTSIZE\" type=\"long\">", "VFIO_EXTSIZE\" type=\"long\"> 9000000000000000000 <!--")
        edit(os.path.join(path, xml), "</par>\n  <par name=\"VFIO_MAXFILE\"", " --></par>\n  <par name=\"VFIO_MAXFILE\"")
    np.testing.assert_array_equal(javaseis.load_cube(path, cube.survey).prop["AVGVEL"]["array3d"],
                                  cube.prop["INTVEL"]["array3d"])  # only the extent size is odd so far
    edit(os.path.join(path, file), old, new)
    jobs = []
    monkeypatch.setattr(javaseis, "read1frame", lambda *a: jobs.append(a))
    c = Cube("x")
    with pytest.raises(ValueError, match=says):
        javaseis.read_javaseis(c, path)
    assert jobs == [] and c.prop == {} and c.dict_vidx is None


# Line and frame numbers that their 32-bit header words cannot hold: refused
# naming the word before the dataset is made (NumPy would wrap them).
@pytest.mark.parametrize("change,word", [
    (dict(IL_FRST=2 ** 31), "ILINE_NO (IL_FRST) = 2147483648"),
    # the last inline past it
    (dict(IL_FRST=2 ** 31 - NIL + 1, IL_NCRT=1), "ILINE_NO (IL_FRST + IL_NCRT * (IL_AMNT - 1)) = 2147483648"),
    (dict(XL_FRST=2 ** 40), "XLINE_NO (XL_FRST) = 1099511627776"),
    (dict(XL_LAST=-2 ** 31 - 1), "XLINE_NO (XL_LAST) = -2147483649"),
    # line numbers that fit, over more lines than a frame or trace number counts
    (dict(IL_FRST=-2 ** 31, IL_NCRT=1, IL_AMNT=2 ** 31), "FRAME (IL_AMNT) = 2147483648"),
    (dict(XL_FRST=-2 ** 31, XL_NCRT=1, XL_AMNT=2 ** 31, XL_LAST=2 ** 31 - 1), "SEQNO (XL_AMNT) = 2147483648"),
], ids=["first-inline", "last-inline", "first-crossline", "last-crossline", "frames", "traces"])
def test_line_numbers_beyond_their_header_words_make_no_dataset(javaseis, cube, ncore, tmp_path, change, word):
    cube.dict_vidx.update(change)
    out = str(tmp_path / "x.js")
    with pytest.raises(ValueError, match="^" + re.escape(out) + ": trace header " + re.escape(word)):
        javaseis.write_javaseis(cube, out)
    assert os.listdir(tmp_path) == []


LAST_XL = 1001 + 3 * (NXL - 1)


# Line numbers are whole and each axis's last line lies where its first line,
# step and amount lead: else the dataset's axis and its trace headers would
# number the lines apart (a step of 1.5 made an axis of step 1 and crossline
# words 10, 11, 13). Refused naming the key before anything is made.
@pytest.mark.parametrize("change,error,says", [
    (dict(XL_NCRT=1.5, XL_LAST=1001 + 1.5 * (NXL - 1)), ValueError, "XL_NCRT = 1.5 is not a whole number"),
    (dict(XL_FRST=1000.5), ValueError, "XL_FRST = 1000.5 is not a whole number"),
    (dict(IL_FRST="2001.5"), ValueError, "IL_FRST = '2001.5' is not a whole number"),
    (dict(IL_NCRT=np.float32(2.5)), ValueError, "IL_NCRT = 2.5 is not a whole number"),
    (dict(IL_NCRT=True), TypeError, "IL_NCRT must be a whole number, not bool"),
    # a step of 2 with the last line of a step of 3
    (dict(XL_NCRT=2), ValueError, "XL_LAST = {} is not the last line: XL_FRST 1001 by XL_NCRT 2 over XL_AMNT {} lines "
                                  "ends at {}".format(LAST_XL, NXL, 1001 + 2 * (NXL - 1))),
    (dict(XL_LAST=LAST_XL + 0.5), ValueError, "XL_LAST = {} is not a whole number".format(LAST_XL + 0.5)),
    (dict(IL_LAST=2000), ValueError, "IL_LAST = 2000 is not the last line: IL_FRST 2001 by IL_NCRT 2 over IL_AMNT {} "
                                     "lines ends at {}".format(NIL, 2001 + 2 * (NIL - 1))),
], ids=["step", "first", "first-text", "inline-step", "bool", "last-crossline", "last-fraction", "last-inline"])
def test_line_numbers_the_axis_and_headers_would_not_share_make_no_dataset(javaseis, cube, ncore, tmp_path, change,
                                                                          error, says):
    cube.dict_vidx.update(change)
    out = str(tmp_path / "x.js")
    with pytest.raises(error) as e:
        javaseis.write_javaseis(cube, out)
    assert str(e.value).startswith("{}: {}".format(out, says))
    assert os.listdir(tmp_path) == []


def test_a_grid_without_steps_is_not_written(javaseis, cube, ncore, tmp_path):
    cube.dict_vidx["DP_NCRT"] = 0.0
    out = str(tmp_path / "x.js")
    with pytest.raises(ValueError, match="^" + re.escape(out) + ": DP_NCRT = 0, but the axis has 6 lines"):
        javaseis.write_javaseis(cube, out)
    assert os.listdir(tmp_path) == []


# A pooled read that runs out of memory says so naming the dataset, and that
# alone, wherever the memory ran out: here while the pool takes the frames
# back, which joblib reports as a pool broken by a result it could not
# unpickle (and its threads report on standard error). The child first
# reads a small dataset (its imports and the pool's workers are then there),
# and from then on its address space holds the cube once and half of it
# again; its thread stacks are small, so that only the frames count.
OUT_OF_MEMORY = """
import importlib, threading
threading.stack_size(1 << 18)
from tavra.gocube.cube import Cube
js = importlib.import_module("plugins.gocube.extfmt.javaseis")
js.NCORE = 2
js.read_javaseis(Cube("small"), {small!r})
""" + address_space_cap("size + 3 * ({nbytes} >> 1)") + """
try:
    js.read_javaseis(Cube("c"), {path!r})
    print("read")
except BaseException as e:
    print(type(e).__name__, e)
"""


def test_a_pooled_read_out_of_memory_names_the_dataset(pyrun, tmp_path):
    ndp, nxl, nil = 4000, 1000, 8
    paths = {name: str(tmp_path / (name + ".js")) for name in ("small", "big")}
    for name, (ns, ntr, nfr) in (("small", (6, 5, 4)), ("big", (ndp, nxl, nil))):
        jsd = JavaSeisDataset.open(paths[name], "w", axis_lengths=[ns, ntr, nfr], axis_propdefs={
            "DEPTH": stock_props["SAMPLE"], "XLINE_NO": stock_props["XLINE_NO"], "ILINE_NO": stock_props["ILINE_NO"]})
        for k in range(1, nfr + 1):
            jsd.write_frame(np.full((ntr, ns), k, "f4"), {}, ntr, k)
    proc = pyrun(OUT_OF_MEMORY.format(small=paths["small"], path=paths["big"], nbytes=ndp * nxl * nil * 4),
                 env={"data_io/javaseis": "True"}, check=False, timeout=300)
    assert proc.stdout.splitlines()[-1:] == ["MemoryError {}: out of memory reading its {} frames of {} traces of {} "
                                             "samples".format(paths["big"], nil, nxl, ndp)], \
        proc.stdout[-2000:] + proc.stderr[-2000:]
    # and that alone: no traceback of the pool's on standard error, only the
    # log (and a warning that joblib's resource tracker may give as the child ends)
    said = re.sub(r"(?m)^\S+:\d+: \w*Warning: .*\n(  .*\n)?", "", proc.stderr)
    assert [line for line in said.splitlines() if not line.startswith("INFO ")] == [], proc.stderr[-2000:]


def test_paths_are_passed_on_as_bytes(javaseis, cube, ncore, tmp_path):
    # a name that is no valid text, as os.fsdecode hands it over
    path = os.fsdecode(os.fsencode(str(tmp_path)) + b"/caf\xe9.js")
    written(javaseis, cube, path)
    assert os.listdir(os.fsencode(str(tmp_path))) == [b"caf\xe9.js"]
    back = javaseis.load_cube(path, cube.survey)
    np.testing.assert_array_equal(back.prop["AVGVEL"]["array3d"], cube.prop["INTVEL"]["array3d"])
    with open(os.path.join(os.fsencode(path), b"Name.properties"), "rb") as f:
        assert java_properties(f.read()) == {"DescriptiveName": os.fsdecode(b"caf\xe9.js")}


def test_frames_read_in_this_process_land_in_the_cube(javaseis, cube, tmp_path, monkeypatch):
    # no second pass over the cube: every frame a task returns is already its part of it
    path = written(javaseis, cube, str(tmp_path / "out.js"))
    monkeypatch.setattr(javaseis, "NCORE", 1)
    frames = []
    real = javaseis.read1frame
    monkeypatch.setattr(javaseis, "read1frame", lambda *args: frames.append(real(*args)) or frames[-1])
    c = Cube("x")
    javaseis.read_javaseis(c, path, cube.survey)
    array = c.prop["AVGVEL"]["array3d"]
    np.testing.assert_array_equal(array, cube.prop["INTVEL"]["array3d"])
    assert len(frames) == NIL
    assert all(np.shares_memory(f, array) and np.array_equal(f, array[k]) for k, f in enumerate(frames))


# ------------------------------------------------------------------ seams
# Where a write or a read cuts its work, through the writers a user calls
# (write_javaseis, the job manager's export, pieseis), each dataset read by
# the test's own reader: every byte of it, each frame value by value; then
# through the module's reader, its frames in a pool.

def distinct_cube(nil, nxl, ndp):
    """A cube of INTVEL samples no two alike and none NaN (sample i of inline
    k has the bits k + 1 << 23 | i), inlines from 2001 by 2, crosslines from
    1001 by 3."""
    bits = ((np.arange(nil, dtype=np.uint32) + 1) << 23)[:, None, None] + \
        np.arange(nxl * ndp, dtype=np.uint32).reshape(1, nxl, ndp)
    g = {"IL_FRST": 2001, "IL_LAST": 2001 + 2 * (nil - 1), "IL_NCRT": 2, "IL_AMNT": nil,
         "XL_FRST": 1001, "XL_LAST": 1001 + 3 * (nxl - 1), "XL_NCRT": 3, "XL_AMNT": nxl,
         "DP_FRST": 0.0, "DP_LAST": 4.0 * (ndp - 1), "DP_NCRT": 4.0, "DP_AMNT": ndp}
    c = Cube("seams")
    c.instofgridD(g, new_survey_ofgrid(g).geometry, bits.view(np.float32), dataVelType="INTVEL")
    return c


def write_seam(how, javaseis, cube, path, qtbot=None, live=None):
    """The cube written by `how`: "write_javaseis", "export" (the job manager's
    export of the cube in its data tree) or "pieseis" (the library, frame by
    frame as the module writes them, `live` traces of each live); returns the
    frames written."""
    frames = cube_frames(cube.prop["INTVEL"]["array3d"], 2001, 2, 1001, 3, 0.0, 4.0 * (cube.dict_vidx["DP_AMNT"] - 1))
    if live is not None:
        frames = [(traces, headers, live) for traces, headers, _ in frames]
    if how == "write_javaseis":
        javaseis.write_javaseis(cube, path, "INTVEL", ["."])
    elif how == "export":
        from plugins.gocube.ruzevazir import Ruzevazir
        from tavra.widgets.datatree import DataTree
        tree = DataTree()
        qtbot.addWidget(tree)
        tree.add_object(cube)
        Ruzevazir(tree).export_javaseis_worker(cube.name, "INTVEL", path)
    else:
        nil, nxl, ndp = cube.prop["INTVEL"]["array3d"].shape
        jsd = JavaSeisDataset.open(path, "w", data_type="STACK", axis_lengths=[ndp, nxl, nil], axis_propdefs={
            "DEPTH": stock_props["SAMPLE"], "XLINE_NO": stock_props["XLINE_NO"], "ILINE_NO": stock_props["ILINE_NO"]})
        for k, (traces, headers, fold) in enumerate(frames, 1):
            jsd.write_frame(traces, headers, fold, k)
    return frames


def read_back(javaseis, cube, path, frames):
    """The frames of a dataset through pieseis and through the module's reader, as written."""
    jsd = JavaSeisDataset.open(path)
    ntr, ns = jsd.file_properties.axis_lengths[1], jsd.file_properties.axis_lengths[0]
    for k, (traces, _, fold) in enumerate(frames, 1):
        want = np.zeros((ntr, ns), np.float32)
        want[:fold] = traces[:fold]
        np.testing.assert_array_equal(jsd.read_frame_trcs(k).view(np.uint32), want.view(np.uint32),
                                      err_msg="frame {}".format(k))
    back = javaseis.load_cube(path, cube.survey)
    want = np.stack([np.pad(traces[:fold], ((0, ntr - fold), (0, 0))) for traces, _, fold in frames])
    np.testing.assert_array_equal(back.prop["AVGVEL"]["array3d"].view(np.uint32), want.view(np.uint32))


# (writer, inlines, the frames an extent holds and the bytes past them, NCORE):
# datasets of fewer frames than an extent holds, as many, and one more, the
# extent size exactly the bytes of its frames or a byte short of one more or
# of them; written and read by pools of fewer workers than frames, as many,
# and more (and more frames than the threads that gather them)
EXTENT_SEAMS = [
    ("write_javaseis", 1, (2, 0), 1), ("write_javaseis", 2, (2, 0), 2), ("write_javaseis", 3, (2, 0), 3),
    ("write_javaseis", 5, (2, -1), 2), ("write_javaseis", 4, (3, -1), 3), ("write_javaseis", 9, (2, 0), 3),
    ("write_javaseis", 9, None, 4), ("export", 3, (2, 0), 1), ("export", 3, (1, -1), 1),
    ("pieseis", 3, (2, 0), 2), ("pieseis", 4, (1, 0), 1),
]


@pytest.mark.parametrize("how, nil, extents, ncore", EXTENT_SEAMS, ids=repr)
def test_extents_and_pools_cut_no_frame(javaseis, monkeypatch, qtbot, tmp_path, how, nil, extents, ncore):
    monkeypatch.setattr(javaseis, "NCORE", ncore)
    cube = distinct_cube(nil, 5, 7)
    frame = 5 * 7 * 4
    target = None if extents is None else extents[0] * frame + extents[1]
    path = str(tmp_path / "seams.js")
    with extents_of(target) as size:
        frames = write_seam(how, javaseis, cube, path, qtbot)
    ds = check_dataset(path, CUBE_WORDS, frames, size)
    assert ds.streams["TraceFile"]["count"] == (1 if extents is None else
                                                -(-nil // max(1, (extents[0] * frame + extents[1]) // frame)))
    read_back(javaseis, cube, path, frames)


# (traces of 1024 samples, live ones, read as big-endian): frames whose live
# traces end a trace short of a piece of 1 MiB, at it and past it; frames of
# 16 MiB and a trace more, whose threads' shares of a read end at a chunk
# swapped and past it (4 threads: 4 MiB each)
PIECE_SEAMS = [(257, 255, False), (257, 256, False), (257, 257, True), (514, 513, False), (4096, 4096, True),
               (4097, 4097, True)]


@pytest.mark.parametrize("ntr, live, big_endian", PIECE_SEAMS, ids=repr)
def test_frames_are_read_whole_across_pieces_and_chunks(javaseis, tmp_path, ntr, live, big_endian):
    cube = distinct_cube(2, ntr, 1024)
    path = str(tmp_path / "seams.js")
    frames = write_seam("pieseis", javaseis, cube, path, live=live)
    check_dataset(path, CUBE_WORDS, frames)
    if big_endian:
        to_big_endian(path)
    read_back(javaseis, cube, path, frames)


# The real extent size, crossed once: a cube of 513 frames of 1 MiB that
# write_javaseis writes fills an extent of 512 MiB and starts a second one
# with its last frame. In a child whose memory is capped once the cube is
# made; every frame read back by the test's own reader.
REAL_EXTENT = """
import sys
sys.path.insert(0, {tests!r})
import numpy as np
from javaseis_disk import EXTENT_BYTES, Dataset
from test_javaseis import distinct_cube
from plugins.gocube.extfmt import javaseis
javaseis.NCORE = 1
cube = distinct_cube(513, 256, 1024)
array = cube.prop["INTVEL"]["array3d"]
""" + address_space_cap("size + (256 << 20)") + """
javaseis.write_javaseis(cube, {path!r}, "INTVEL", ["."])
ds = Dataset({path!r})
print([(e["size"], e["count"], e["end"]) for e in ds.streams.values()], ds.folds == [256] * 513)
print(all(np.array_equal(ds.traces(k).view("u4"), array[k - 1].view("u4")) for k in range(1, 514)))
for k in (512, 513):
    words = ds.headers(k)
    print(k, list(words["ILINE_NO"][[0, -1]]), list(words["FRAME"][[0, -1]]), list(words["SEQNO"][[0, -1]]))
"""


def test_a_dataset_past_the_real_extent_size(pyrun, tmp_path):
    # 513 MiB of samples, their headers and the descriptions
    skip_unless_room(tmp_path, 560 << 20)
    path = str(tmp_path / "real.js")
    proc = pyrun(REAL_EXTENT.format(tests=os.path.dirname(os.path.abspath(__file__)), path=path),
                 env={"data_io/javaseis": "True"}, check=False, timeout=300)
    header = 256 * Dataset(path).header_length
    assert proc.stdout.splitlines()[-4:] == [
        str([(512 << 20, 2, 513 << 20), (512 * header, 2, 513 * header)]) + " True", "True",
        "512 [3023, 3023] [512, 512] [1, 256]", "513 [3025, 3025] [513, 513] [1, 256]"], proc.stderr[-2000:]
    assert [os.path.getsize(os.path.join(path, "TraceFile" + str(k))) for k in (0, 1)] == [512 << 20, 1 << 20]
