"""Round trip or refusal of the SEG-Y and JavaSeis writers: the cube writers
write_segy and write_javaseis (also reached as the job manager's exports) and
the writers of their two libraries, segypy's writeSegy and pieseis's
JavaSeisDataset.open with write_frame. Each is handed generated grids, arrays,
header tables and axis lists, good ones and odd ones; it either refuses naming
what it refused, every earlier file as it was, or its reader gives back what
was written within the format's own rounding, named where it is compared."""
import os
import tempfile
from collections.abc import Hashable

import numpy as np
import pytest
from hypothesis import event, given, note, reject
from hypothesis import strategies as st
from hypothesis.extra import numpy as hnp

from gosurvey.new.new import new_survey_ofgrid
from pieseis.io.jsfile import JavaSeisDataset
from pieseis.io.stock_props import stock_props
from roundtrip import REFUSED, examples, odd_arrays, odd_texts, odd_values, round_trip_or_refusal, writes
from segypy import segypy
from tavra.gocube.cube import Cube
from tavra.utils import convert_parms

segyio = pytest.importorskip("segyio")

PROP = "VINT"
INT_KEYS = ["IL_FRST", "IL_LAST", "IL_NCRT", "IL_AMNT", "XL_FRST", "XL_LAST", "XL_NCRT", "XL_AMNT", "DP_AMNT"]
REAL_KEYS = ["DP_FRST", "DP_LAST", "DP_NCRT"]
INT32 = (-2 ** 31, 2 ** 31 - 1)
# any character but a lone surrogate, which no file holds
CHARS = st.integers(0, 0x10FFFF).filter(lambda c: not 0xD800 <= c < 0xE000).map(chr)
PRINTABLE = st.integers(32, 126).map(chr)


@pytest.fixture(scope="module")
def segy(fresh_import):
    with fresh_import("plugins.gocube.extfmt.segy", {"data_io/segy": "True"}) as mod:
        yield mod


@pytest.fixture(scope="module")
def javaseis(fresh_import):
    with fresh_import("plugins.gocube.extfmt.javaseis", {"data_io/javaseis": "True"}) as mod:
        mod.NCORE = 1  # frames in this process: the pools have tests of their own
        yield mod


# ------------------------------------------------------------------ cubes

def as_given(draw, value):
    """A value in one of the forms a grid's formatting takes for it: as it is,
    or (a whole number) as a float, a text or a NumPy scalar."""
    if isinstance(value, int):
        return draw(st.sampled_from([value, value, value, float(value), str(value), np.int64(value)]))
    return draw(st.sampled_from([value, value, np.float64(value), repr(value)]))


@st.composite
def cubes(draw):
    """(cube, the keys given in another form or made odd, the property's array
    made odd or not). Most grids are good, with lines within the 32-bit words of
    both formats; one key in three is given in another form, one grid in three
    has an odd value or a key missing, one array in four is odd."""
    nil, nxl, ndp = draw(st.integers(1, 4)), draw(st.integers(1, 4)), draw(st.integers(1, 6))
    edge = st.sampled_from([INT32[0] + 20, INT32[1] - 20])
    il0, xl0 = draw(st.integers(-3000, 3000) | edge), draw(st.integers(-3000, 3000) | edge)
    il_step, xl_step = draw(st.sampled_from([1, 2, -1, 3, -4])), draw(st.sampled_from([1, 2, -2, 5]))
    dp_step = draw(st.sampled_from([4, 1, 2.0, 0.5, 4.05, 2.1, 0.333]) | st.floats(0.001, 65.0))
    dp0 = draw(st.sampled_from([0.0, 12.7, -4.0]) | st.floats(-1e6, 1e6))
    meant = {"IL_FRST": il0, "IL_LAST": il0 + il_step * (nil - 1), "IL_NCRT": il_step, "IL_AMNT": nil,
             "XL_FRST": xl0, "XL_LAST": xl0 + xl_step * (nxl - 1), "XL_NCRT": xl_step, "XL_AMNT": nxl,
             "DP_FRST": dp0, "DP_LAST": dp0 + dp_step * (ndp - 1), "DP_NCRT": dp_step, "DP_AMNT": ndp}
    grid, odd = dict(meant), []
    for key in draw(st.lists(st.sampled_from(sorted(meant)), max_size=2, unique=True)):
        if draw(st.integers(0, 2)) == 0:
            grid[key] = as_given(draw, meant[key])
            if grid[key] is not meant[key]:
                odd.append(key)
    if draw(st.integers(0, 2)) == 0:
        key = draw(st.sampled_from(sorted(meant)))
        odd.append(key)
        if draw(st.integers(0, 9)) == 0:
            del grid[key]
        else:
            grid[key] = draw(odd_values() | st.integers(-2 ** 65, 2 ** 65) | st.floats())
    if draw(st.integers(0, 3)) == 0:
        array, odd_array = draw(odd_arrays(ndim=3)), True
    else:
        dtype = draw(st.sampled_from(["f4", "f4", "f8", "i2", "u1", "f2", "?"]))
        elements = (st.floats(-6e4, 6e4, width=16) if dtype == "f2" else
                    st.floats(-1e6, 1e6, width=32) | st.sampled_from([np.nan, np.inf]) if dtype[0] == "f" else None)
        array, odd_array = draw(hnp.arrays(dtype, (nil, nxl, ndp), elements=elements)), False
    note("grid {!r} odd {} array {!r}".format(grid, odd, array))
    survey = new_survey_ofgrid(meant)  # the survey the cube was made with
    cube = Cube("c")
    cube.dict_vidx, cube.survey = grid, survey
    cube.dict_vxyz = convert_parms.get_vxyz_ofgrid(meant, survey)
    cube.dict_parm = convert_parms.get_parm_ofgrid(meant, survey, dataVelType=PROP)
    cube.prop = {PROP: {"array3d": array}}
    cube.current_property = PROP
    return cube, odd, odd_array


def refusal_names(odd, odd_array, *more):
    """What a refusal must name: a key made odd, the property when its array is."""
    return list(odd) + ([PROP] if odd_array else []) + list(more)


def with_earlier(draw_earlier, folder, name, make):
    """The target, with an earlier file or dataset made there when asked for."""
    path = os.path.join(folder, name)
    if draw_earlier:
        make(path)
    return path


# ------------------------------------------------------------------ SEG-Y cubes

def expected_segy(grid, array):
    """The cube a written SEG-Y file reads back as (with the cube's survey):
    lines ascending (the reader sorts the traces), samples as 32-bit floats, the
    depth axis from 0 (the file carries no start), the interval in whole
    microseconds (half to even) and taken back as milliseconds, a whole number
    of them when within 0.1 of one."""
    vidx = {}
    a = np.asarray(array).astype(np.float32)
    for axis, ax in enumerate(("IL", "XL")):
        first, step, n = int(float(grid[ax + "_FRST"])), int(float(grid[ax + "_NCRT"])), a.shape[axis]
        lines = [first + step * k for k in range(n)]
        vidx.update({ax + "_FRST": min(lines), ax + "_LAST": max(lines),
                     ax + "_NCRT": abs(step) if n > 1 else 0, ax + "_AMNT": n})
        if step < 0 and n > 1:
            a = np.flip(a, axis)
    ncrt = grid["DP_NCRT"]
    us = ncrt * 1000 if type(ncrt) is int else round(float(ncrt) * 1000)
    ms = us * 0.001
    ms = int(round(ms)) if abs(round(ms) - ms) < 0.1 and round(ms) >= 1 else ms
    vidx.update({"DP_FRST": 0, "DP_LAST": ms * (a.shape[2] - 1), "DP_NCRT": ms, "DP_AMNT": a.shape[2]})
    return vidx, a


def textual_header(stfh):
    """The textual header written from a file, as the file holds it: its first
    40 lines, line ends gone, each cut or filled to 80 characters; Latin-1 (a
    character outside it as "?"), 3200 wide."""
    text = "Tavra"
    if stfh is not None:
        text = ""
        with open(stfh) as f:
            for _, line in zip(range(40), f):
                text += line.strip("\r\n")[:80].ljust(80)
    return text.encode("latin-1", "replace").ljust(3200, b" ")


def check_segy_back(segy, cube, path, stfh=None):
    with open(path, "rb") as f:
        assert f.read(3200).decode("cp037").encode("latin-1") == textual_header(stfh)
    back = segy.load_cube(path, cube.survey)
    vidx, array = expected_segy(cube.dict_vidx, cube.prop[PROP]["array3d"])
    assert back.dict_vidx == vidx
    np.testing.assert_array_equal(back.prop[back.current_property]["array3d"], array)
    # coordinates with the scalar 1: whole map units, half to even
    xy = np.asarray(cube.get_traces_xy(), dtype=float)
    _, _, th = segypy.readSegy(path, {"cdpX": {"pos": 180, "type": "int32"}, "cdpY": {"pos": 184, "type": "int32"}})
    np.testing.assert_array_equal(np.stack([th["cdpX"], th["cdpY"]], axis=1), np.round(xy))


def earlier_segy(path):
    with open(path, "wb") as f:
        f.write(b"earlier file\n")


# the lines of a textual-header file, and their ends
header_files = st.none() | st.lists(st.tuples(st.text(CHARS, max_size=100) | odd_texts(), st.sampled_from(["\n", "\r\n"])),
                                    max_size=45)


@writes("gocube.extfmt.segy.write_segy")
@examples(150)
@given(cubes(), st.booleans(), header_files)
def test_write_segy_round_trip_or_refusal(segy, capsys, made, earlier, lines):
    cube, odd, odd_array = made
    with tempfile.TemporaryDirectory() as folder:
        path = with_earlier(earlier, folder, "out.sgy", earlier_segy)
        stfh = None
        if lines is not None:
            stfh = os.path.join(folder, "header.txt")
            with open(stfh, "w", encoding="utf-8", newline="") as f:
                f.write("".join(line + end for line, end in lines))
        got = round_trip_or_refusal(lambda: segy.write_segy(cube, path, PROP, stfh), lambda: path, folder,
                                    refusal_names(odd, odd_array, "cdpX", "cdpY", path, stfh or path))
        event("refused" if got is REFUSED else "read back")
        if got is not REFUSED:
            check_segy_back(segy, cube, path, stfh)
    capsys.readouterr()


# ------------------------------------------------------------------ JavaSeis cubes

def expected_javaseis(grid, array):
    """The cube a written dataset reads back as: its lines as int() takes them
    (the dataset's logical values are whole numbers), the depth start, step and
    count as float() takes them (the physical values are doubles), samples as
    32-bit floats in the grid's order."""
    vidx = {}
    for ax in ("IL", "XL"):
        first, step, n = int(grid[ax + "_FRST"]), int(grid[ax + "_NCRT"]), int(grid[ax + "_AMNT"])
        vidx.update({ax + "_FRST": first, ax + "_LAST": first + step * (n - 1), ax + "_NCRT": step, ax + "_AMNT": n})
    first, step, n = float(grid["DP_FRST"]), float(grid["DP_NCRT"]), int(grid["DP_AMNT"])
    vidx.update({"DP_FRST": first, "DP_LAST": first + step * (n - 1), "DP_NCRT": step, "DP_AMNT": n})
    return vidx, np.asarray(array).astype(np.float32)


def check_javaseis_back(javaseis, cube, path):
    back = javaseis.load_cube(path, cube.survey)
    vidx, array = expected_javaseis(cube.dict_vidx, cube.prop[PROP]["array3d"])
    assert back.dict_vidx == vidx
    np.testing.assert_array_equal(back.prop[back.current_property]["array3d"], array)


def earlier_dataset(path):
    jsd = JavaSeisDataset.open(path, "w", axis_lengths=[2, 2, 1],
                               axis_propdefs={"DEPTH": stock_props["SAMPLE"], "XLINE_NO": stock_props["XLINE_NO"],
                                              "ILINE_NO": stock_props["ILINE_NO"]})
    jsd.write_frame(np.ones((2, 2), "f4"), {}, 2, 1)


@writes("gocube.extfmt.javaseis.write_javaseis")
@examples(150)
@given(cubes(), st.booleans())
def test_write_javaseis_round_trip_or_refusal(javaseis, capsys, made, earlier):
    cube, odd, odd_array = made
    with tempfile.TemporaryDirectory() as folder:
        path = with_earlier(earlier, folder, "out.js", earlier_dataset)
        got = round_trip_or_refusal(lambda: javaseis.write_javaseis(cube, path, PROP), lambda: path, folder,
                                    refusal_names(odd, odd_array, path))
        event("refused" if got is REFUSED else "read back")
        if got is not REFUSED:
            check_javaseis_back(javaseis, cube, path)
    capsys.readouterr()


# ------------------------------------------------------------------ the job manager's exports

@pytest.fixture
def job(qtbot):
    from plugins.gocube.ruzevazir import Ruzevazir
    from tavra.widgets.datatree import DataTree
    tree = DataTree()
    qtbot.addWidget(tree)
    return tree, Ruzevazir(tree)


@writes("gocube.ruzevazir.Ruzevazir.export_segy_worker", "gocube.ruzevazir.Ruzevazir.export_javaseis_worker")
@pytest.mark.parametrize("fmt", ["segy", "javaseis"])
@examples(60)
@given(cubes(), st.sampled_from(["c"] * 7 + ["absent"]), st.sampled_from([PROP] * 7 + ["absent"]))
def test_export_round_trip_or_refusal(segy, javaseis, job, capsys, fmt, made, cube_name, prop_name):
    tree, rz = job
    cube, odd, odd_array = made
    tree.add_object(cube)
    export = getattr(rz, "export_{}_worker".format(fmt))
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "out." + {"segy": "sgy", "javaseis": "js"}[fmt])
        got = round_trip_or_refusal(lambda: export(cube_name, prop_name, path), lambda: path, folder,
                                    refusal_names(odd, odd_array, "cdpX", "cdpY", "absent"))
        event("refused" if got is REFUSED else "read back")
        if got is not REFUSED and fmt == "segy":
            check_segy_back(segy, cube, path)
        elif got is not REFUSED:
            check_javaseis_back(javaseis, cube, path)
    capsys.readouterr()


# ------------------------------------------------------------------ segypy

FIELDS = {"cdpX": INT32, "cdpY": INT32, "Inline3D": INT32, "Crossline3D": INT32, "offset": INT32,
          "SourceGroupScalar": (-2 ** 15, 2 ** 15 - 1), "TraceIdentificationCode": (-2 ** 15, 2 ** 15 - 1)}
POSITIONS = {f["name"]: f for f in [
    {"name": "cdpX", "pos": 180, "type": "int32"}, {"name": "cdpY", "pos": 184, "type": "int32"},
    {"name": "Inline3D", "pos": 188, "type": "int32"}, {"name": "Crossline3D", "pos": 192, "type": "int32"},
    {"name": "offset", "pos": 36, "type": "int32"}, {"name": "SourceGroupScalar", "pos": 70, "type": "int16"},
    {"name": "TraceIdentificationCode", "pos": 28, "type": "int16"}]}


@st.composite
def segy_tables(draw):
    """(samples, dt, text, trace_headers, what was made odd)"""
    odd = []
    ns, ntr = draw(st.integers(1, 8)), draw(st.integers(1, 6))
    if draw(st.integers(0, 4)) == 0:
        samples = draw(odd_arrays(ndim=2, max_side=5))
        odd.append("samples")
    else:
        dtype = draw(st.sampled_from(["f4", "f8", "i4", "u2", "?"]))
        elements = {"f4": st.floats(width=32), "f8": st.floats(-1e30, 1e30) | st.sampled_from([np.nan, -np.inf])}
        samples = draw(hnp.arrays(dtype, (ns, ntr), elements=elements.get(dtype)))
    dt = draw(st.integers(1, 65535) | st.floats(0.6, 65535.4))
    if draw(st.integers(0, 5)) == 0:
        dt = draw(odd_values() | st.integers(-2 ** 40, 2 ** 40))
        odd.append("dt")
    text = draw(st.text(PRINTABLE, max_size=100))
    if draw(st.integers(0, 5)) == 0:
        text = draw(odd_texts() | st.text(CHARS, max_size=3300) | st.none() | st.binary(max_size=50)
                    | st.integers() | st.just("x" * 3201))
        odd.append("text")
    headers = {}
    for name in draw(st.lists(st.sampled_from(sorted(FIELDS)), max_size=4, unique=True)):
        lo, hi = FIELDS[name]
        values = draw(st.lists(st.integers(lo, hi) | st.floats(lo + 0.5, hi - 0.5), min_size=ntr, max_size=ntr))
        headers[name] = draw(st.sampled_from([dict(enumerate(values)), values]))
    if draw(st.integers(0, 4)) == 0:
        name = draw(st.sampled_from(sorted(FIELDS) + ["ns", "dt", "NoSuchField"]))
        odd.append(name)
        if draw(st.booleans()):
            headers[name] = draw(odd_values())
        else:
            values = draw(st.lists(odd_values() | st.integers(-2 ** 40, 2 ** 40), min_size=ntr, max_size=ntr + 1))
            headers[name] = dict(enumerate(values))
    note("samples {!r} dt {!r} text {!r} headers {!r} odd {}".format(samples, dt, text, headers, odd))
    return samples, dt, text, headers, odd


# what segyio reads of the code page 037 bytes of "!", "[", "]", "^" and "|"
PEER_EBCDIC = bytes.maketrans("]\u00e2\u00e3\u00d8!".encode("latin-1"), b"![]^|")


def latin1(text):
    """The textual header as the file holds it: Latin-1 (others as "?"), 3200 wide."""
    raw = text if isinstance(text, bytes) else text.encode("latin-1", "replace")
    return raw.ljust(3200, b" ")


@writes("segypy.segypy.writeSegy")
@examples(200)
@given(segy_tables(), st.booleans())
def test_writesegy_round_trip_or_refusal(table, earlier):
    samples, dt, text, headers, odd = table
    with tempfile.TemporaryDirectory() as folder:
        path = with_earlier(earlier, folder, "out.sgy", earlier_segy)
        got = round_trip_or_refusal(lambda: segypy.writeSegy(path, samples, dt, text, headers), lambda: path,
                                    folder, odd + [path])
        event("refused" if got is REFUSED else "read back")
        if got is REFUSED:
            return
        # samples as 32-bit floats, one row per trace in the read
        matrix = np.asarray(samples).astype(np.float32)
        ns, ntr = matrix.shape
        fields = [POSITIONS[name] for name in headers]
        table = {f["name"]: {"pos": f["pos"], "type": f["type"]} for f in fields}
        table.update({"ns": {"pos": 114, "type": "uint16"}, "dt": {"pos": 116, "type": "uint16"}})
        read, _, th = segypy.readSegy(path, table)
        np.testing.assert_array_equal(read, matrix.T)
        # header words and the interval: whole numbers, the others rounded half to even
        assert list(th["ns"]) == [ns] * ntr and list(th["dt"]) == [round(float(dt))] * ntr
        for name, values in headers.items():
            values = [values[k] for k in range(ntr)]
            assert list(th[name]) == [int(v) if isinstance(v, (int, np.integer, np.bool_)) else round(v)
                                      for v in values], name
        # and what the peer reads of it
        with segyio.open(path, ignore_geometry=True) as f:
            assert f.tracecount == ntr and len(f.samples) == ns
            np.testing.assert_array_equal(f.trace.raw[:], matrix.T)
            # the peer's EBCDIC table differs from code page 037 on five characters,
            # and it reads no further than a NUL
            if all(32 <= c < 127 for c in latin1(text)):
                assert bytes(f.text[0]).translate(PEER_EBCDIC) == latin1(text)
        with open(path, "rb") as f:
            assert f.read(3200).decode("cp037").encode("latin-1") == latin1(text)


# ------------------------------------------------------------------ pieseis

STOCK = ["SAMPLE", "XLINE_NO", "ILINE_NO", "FRAME", "OFFSET", "CDP"]


@st.composite
def definitions(draw):
    """(open's keywords, the frames to write as (traces, headers, fold), what
    was made odd). Three axes mostly, small; one keyword in three odd (the whole
    list, or one of its items)."""
    n = draw(st.sampled_from([3, 3, 3, 2, 4]))
    lengths = [draw(st.integers(1, 5)), draw(st.integers(1, 4))] + [draw(st.integers(1, 3)) for _ in range(n - 2)]
    word = st.text(st.integers(32, 0x2fff).filter(lambda c: c != ord('"')).map(chr), max_size=8)
    labels = draw(st.lists(st.sampled_from(["DEPTH", "XLINE_NO", "ILINE_NO", "TIME"]) | word, min_size=n, max_size=n,
                           unique=True))
    kw = {"axis_lengths": list(lengths),
          "axis_propdefs": {lab: stock_props[STOCK[i]] for i, lab in enumerate(labels)}}
    values = {"axis_units": word, "axis_domains": word, "axis_lstarts": st.integers(-2 ** 63, 2 ** 63 - 1),
              "axis_lincs": st.integers(-5, 5).filter(bool),
              "axis_pstarts": st.floats(allow_nan=False, allow_infinity=False),
              "axis_pincs": st.floats(allow_nan=False, allow_infinity=False).filter(bool)}
    for key in draw(st.lists(st.sampled_from(sorted(values)), unique=True)):
        kw[key] = draw(st.lists(values[key], min_size=n, max_size=n))
    if draw(st.booleans()):
        kw["data_type"] = draw(word)
    odd = []
    if draw(st.integers(0, 2)) == 0:
        key = draw(st.sampled_from(sorted(values) + ["axis_lengths", "axis_propdefs", "data_type"]))
        odd.append(key)
        how = draw(st.integers(0, 3))
        if how == 0 or key == "data_type":
            kw[key] = draw(odd_values())
        elif how == 1 and key != "axis_propdefs":
            kw[key] = list(kw.get(key) or [0] * n) + draw(st.lists(odd_values(), max_size=2))
            kw[key] = kw[key][:draw(st.integers(0, len(kw[key])))]
        elif key == "axis_propdefs":
            label = draw(odd_texts() | odd_values().filter(lambda v: isinstance(v, Hashable)))
            defs = list(kw[key].values())
            kw[key] = dict(zip([label] + labels[1:], [draw(st.sampled_from(defs) | odd_values())] + defs[1:]))
        else:
            items = list(kw.get(key) or [draw(values[key]) if key in values else 1 for _ in range(n)])
            items[draw(st.integers(0, n - 1))] = draw(odd_values() | odd_texts() | st.floats())
            kw[key] = items
    note("keywords {!r} odd {}".format(kw, odd))
    # the frames, made once the dataset says how many and how large
    plan = {"seed": draw(st.integers(0, 2 ** 32 - 1)), "folds": draw(st.lists(st.floats(0, 1), max_size=3)),
            "lines": draw(st.booleans())}
    if draw(st.integers(0, 4)) == 0:
        which = draw(st.sampled_from(["trcs", "trace header", "fold"]))
        odd.append(which)
        plan[which] = draw({"trcs": odd_arrays(ndim=2, max_side=6), "fold": odd_values(),
                            "trace header": st.tuples(st.sampled_from(["LINE_NO", "SEQNO", "TFULL_S"]),
                                                      odd_values())}[which])
    if "axis_lengths" in odd:
        odd.append("trcs")  # frames of the sizes meant need not fit the dataset made
    return kw, plan, odd


def frames_of(fp, plan):
    """The frames to write as (traces, headers, fold): random 32-bit floats of
    any magnitude, some folds short of the frame, line numbers in some
    headers, and where the plan says so one frame with an odd array, header
    value or fold."""
    rng = np.random.default_rng(plan["seed"])
    ns, ntr = fp.axis_lengths[0], fp.axis_lengths[1]
    frames = []
    for k in range(int(np.prod(fp.axis_lengths[2:]))):
        fold = ntr if k >= len(plan["folds"]) else int(plan["folds"][k] * ntr)
        traces = rng.standard_normal((fold, ns)).astype("f4") * np.float32(10.0) ** rng.integers(-30, 30)
        frames.append((traces, {"LINE_NO": 1000 + k, "TFULL_S": 0.5 * k} if plan["lines"] else {}, fold))
    k = plan["seed"] % len(frames)
    traces, headers, fold = frames[k]
    if "trcs" in plan:
        traces = plan["trcs"]
    if "trace header" in plan:
        headers = dict([plan["trace header"]])
    if "fold" in plan:
        fold = plan["fold"]
    frames[k] = (traces, headers, fold)
    return frames


def pieseis_write(path, kw, plan, written):
    """open's dataset with every frame written, or given up after a failed one
    (discard), as its callers do. A dataset of hundreds of frames is not what
    this property is about: given up, and the example with it."""
    jsd = JavaSeisDataset.open(path, "w", **kw)
    try:
        if np.prod(jsd.file_properties.axis_lengths[2:]) > 200:
            reject()
        written[:] = frames_of(jsd.file_properties, plan)
        for k, (traces, headers, fold) in enumerate(written, 1):
            jsd.write_frame(traces, headers, fold, k)
    except BaseException:
        jsd.discard()
        raise


def listed(kw, key, n, default):
    return [default] * n if kw.get(key) is None else list(kw[key])


@writes("pieseis.io.jsfile.JavaSeisDataset.open")
@examples(200)
@given(definitions(), st.booleans())
def test_pieseis_round_trip_or_refusal(definition, earlier):
    kw, plan, odd = definition
    frames = []
    with tempfile.TemporaryDirectory() as folder:
        path = with_earlier(earlier, folder, "out.js", earlier_dataset)
        got = round_trip_or_refusal(lambda: pieseis_write(path, kw, plan, frames),
                                    lambda: JavaSeisDataset.open(path), folder, odd + [path])
        event("refused" if got is REFUSED else "read back")
        if got is REFUSED:
            return
        fp, n = got.file_properties, len(kw["axis_lengths"])
        # descriptions as given; logical values whole, physical ones doubles
        assert fp.axis_lengths == [int(v) for v in kw["axis_lengths"]]
        assert fp.axis_labels == list(kw["axis_propdefs"])
        assert fp.data_type == kw.get("data_type", "CUSTOM")
        assert fp.axis_units == listed(kw, "axis_units", n, "UNKNOWN")
        assert fp.axis_domains == listed(kw, "axis_domains", n, "UNKNOWN")
        assert fp.logical_origins == [int(v) for v in listed(kw, "axis_lstarts", n, 1)]
        assert fp.logical_deltas == [int(v) for v in listed(kw, "axis_lincs", n, 1)]
        assert fp.physical_origins == [float(v) for v in listed(kw, "axis_pstarts", n, 0.0)]
        assert fp.physical_deltas == [float(v) for v in listed(kw, "axis_pincs", n, 1.0)]
        # traces as 32-bit floats; those past a frame's fold are zero
        for k, (traces, _, fold) in enumerate(frames, 1):
            want = np.zeros((fp.axis_lengths[1], fp.axis_lengths[0]), np.float32)
            want[:fold] = np.asarray(traces, np.float32)[:fold]
            np.testing.assert_array_equal(got.read_frame_trcs(k), want)
