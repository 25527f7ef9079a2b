"""The SEG-Y reader against the files users bring: grids with holes and
missing lines in any trace order, every sample format of revision 2.1 in both
byte orders, revision 2's layout and line numbers at other bytes. Each file is
written here byte by byte from the standard's byte positions, and what the
reader gives back is compared with what the test drew."""
import logging
import math
import os
import struct

import numpy as np
import pytest
from hypothesis import given
from hypothesis import strategies as st

from roundtrip import examples
from tavra.gocube.cube import Cube
from tavra.gosurvey.survey import Survey

# Binary header bytes (counted from 1, as the standard counts them)
INTERVAL, SAMPLES, FORMAT = 3217, 3221, 3225
EXT_SAMPLES, EXT_INTERVAL, BYTE_ORDER = 3269, 3273, 3297
REVISION, FIXED_LENGTH, EXT_TEXT, EXTRA_HEADERS = 3501, 3503, 3505, 3507
TRACE_COUNT, FIRST_TRACE, TRAILERS = 3513, 3521, 3529
# Trace header bytes
T_SCALAR, T_SAMPLES, T_INTERVAL, T_CDP_X, T_CDP_Y, T_INLINE, T_CROSSLINE = 71, 115, 117, 181, 185, 189, 193

# The sample formats of revision 2.1: NumPy's type of each (a 3-byte integer:
# its own), and the values drawn, all of which a 32-bit float holds exactly
INT24, UINT24 = "int24", "uint24"
FORMATS = {1: "ibm", 2: "i4", 3: "i2", 5: "f4", 6: "f8", 7: INT24, 8: "i1", 9: "i8", 10: "u4", 11: "u2",
           12: "u8", 15: UINT24, 16: "u1"}
RANGES = {2: (-2 ** 24, 2 ** 24), 3: (-2 ** 15, 2 ** 15 - 1), 7: (-2 ** 23, 2 ** 23 - 1), 8: (-128, 127),
          9: (-2 ** 24, 2 ** 24), 10: (0, 2 ** 24), 11: (0, 2 ** 16 - 1), 12: (0, 2 ** 24),
          15: (0, 2 ** 24 - 1), 16: (0, 255)}

# Where the line numbers stand: the standard's bytes 189 and 193, or the
# field record and CDP numbers (bytes 9 and 21), or the energy source point
# and trace numbers (17 and 13), which hdr names
LINE_BYTES = [(189, 193), (9, 21), (17, 13)]


@pytest.fixture(scope="module")
def segy(fresh_import):
    with fresh_import("plugins.gocube.extfmt.segy", {"data_io/segy": "True"}) as mod:
        yield mod


def ibm_words(values):
    """IBM hexadecimal floats of values that hold at most 21 significant bits."""
    v = np.asarray(values, dtype="f8")
    m, x = np.frexp(np.abs(v))           # |v| = m * 2**x, m in [0.5, 1)
    e16 = (x + 3) // 4                    # 16**e16 > |v| >= 16**(e16 - 1)
    mant = np.ldexp(np.abs(v), 24 - 4 * e16)
    assert np.all(mant == np.floor(mant)), "a value IBM floats do not hold exactly"
    words = (np.signbit(v).astype("u8") << 31) | ((e16 + 64).astype("u8") << 24) | mant.astype("u8")
    return np.where(v == 0, 0, words).astype("u8")


def encoded(values, fmt, little):
    """The samples of a trace as the file stores them."""
    end = "<" if little else ">"
    code = FORMATS[fmt]
    if code == "ibm":
        return ibm_words(values).astype(end + "u4").tobytes()
    if code in (INT24, UINT24):
        words = np.asarray(values, dtype="i8") & 0xFFFFFF
        b = np.stack([(words >> 16) & 0xFF, (words >> 8) & 0xFF, words & 0xFF], axis=-1).astype("u1")
        return (b[..., ::-1] if little else b).tobytes()
    return np.asarray(values).astype(end + code).tobytes()


def draw_values(draw, fmt, shape):
    rng = np.random.default_rng(draw(st.integers(0, 2 ** 32 - 1)))
    if fmt == 1:
        return rng.integers(-2 ** 20, 2 ** 20, shape) / 2.0 ** draw(st.integers(0, 12))
    if fmt in (5, 6):
        return (rng.standard_normal(shape) * 10 ** draw(st.integers(-20, 20))).astype("f4").astype("f8")
    lo, hi = RANGES[fmt]
    values = rng.integers(lo, hi, shape, endpoint=True)
    values.flat[:2] = (lo, hi)[:values.size]  # the ends of the range
    return values


@st.composite
def surveys(draw):
    """A post-stack file of a grid with positions removed: (the file's bytes,
    hdr, what the reader must give back)."""
    nil, nxl = draw(st.integers(2, 6)), draw(st.integers(2, 6))
    il_step, xl_step = draw(st.sampled_from([1, 2, 5, 1000])), draw(st.sampled_from([1, 3, 10]))
    il_first = draw(st.integers(-2 ** 31, 2 ** 31 - 1 - il_step * (nil - 1)))
    xl_first = draw(st.one_of(st.integers(-2 ** 31, 2 ** 31 - 1 - xl_step * (nxl - 1)), st.integers(-5, 5)))
    positions = [(i, j) for i in range(nil) for j in range(nxl)]
    removed = draw(st.one_of(
        st.sets(st.sampled_from([(0, 0), (0, nxl - 1), (nil - 1, 0), (nil - 1, nxl - 1)])),        # corners
        st.sets(st.sampled_from(positions), max_size=len(positions) - 1),                            # holes
        st.sets(st.integers(0, nil - 1), max_size=nil - 1).map(                                      # inlines
            lambda lines: {(i, j) for i in lines for j in range(nxl)}),
        st.sets(st.integers(0, nxl - 1), max_size=nxl - 1).map(                                      # crosslines
            lambda lines: {(i, j) for j in lines for i in range(nil)}),
        st.integers(0, nil - 1).flatmap(lambda i: st.integers(0, nxl - 1).map(                      # all but one
            lambda j: {(i, k) for k in range(nxl) if k != j})),
    ))
    present = [p for p in positions if p not in removed]
    order = draw(st.sampled_from(["inline", "crossline", "shuffled", "descending"]))
    if order == "crossline":
        present.sort(key=lambda p: (p[1], p[0]))
    elif order == "descending":
        present.reverse()
    elif order == "shuffled":
        present = draw(st.permutations(present))

    fmt = draw(st.sampled_from(sorted(FORMATS)))
    little = draw(st.booleans())
    revision = draw(st.sampled_from([1, 2]))
    ns, dt = draw(st.integers(1, 5)), draw(st.sampled_from([500, 1000, 2000, 4000, 3000]))
    values = draw_values(draw, fmt, (len(present), ns))

    # a rotated grid of bins of 12.5 to 50, its coordinates stored through a scalar
    x0, y0 = draw(st.floats(1e5, 9e5)), draw(st.floats(1e6, 7e6))
    azimuth = draw(st.floats(0, 2 * math.pi))
    il_bin, xl_bin = draw(st.sampled_from([12.5, 25.0, 50.0])), draw(st.sampled_from([12.5, 25.0]))
    scalar = draw(st.sampled_from([-100, -10, 0, 1]))
    ca, sa = math.cos(azimuth), math.sin(azimuth)

    def xy(i, j):
        return (x0 + i * il_bin * ca - j * xl_bin * sa, y0 + i * il_bin * sa + j * xl_bin * ca)

    def stored(v):
        return int(round(v * -scalar)) if scalar < 0 else int(round(v))

    def as_read(v):
        return v / -scalar if scalar < 0 else v

    lines = draw(st.sampled_from(LINE_BYTES))
    layout = {"extra": 0, "ext_text": 0, "pad": 0, "trailers": 0, "ext_ns": False, "ext_dt": False,
              "first": False, "word": revision == 2}
    if revision == 2:
        layout.update(extra=draw(st.integers(0, 2)), ext_text=draw(st.integers(0, 1)), trailers=draw(st.integers(0, 2)),
                      ext_ns=draw(st.booleans()), ext_dt=draw(st.booleans()), first=draw(st.booleans()))
        layout["pad"] = draw(st.sampled_from([0, 16])) if layout["first"] else 0
    trace_ns_dt = draw(st.booleans())  # the trace headers give ns and dt, or leave them 0

    end = "<" if little else ">"
    head = bytearray(b"\x40" * 3200 + bytes(400))

    def put(buf, byte, fmt_code, value):
        struct.pack_into(end + fmt_code, buf, byte - 1, value)

    put(head, FORMAT, "h", fmt)
    put(head, INTERVAL, "H", 0 if layout["ext_dt"] else dt)
    put(head, SAMPLES, "H", 0 if layout["ext_ns"] else ns)
    put(head, FIXED_LENGTH, "h", 1)
    put(head, EXT_TEXT, "h", layout["ext_text"])
    if revision == 2:
        head[REVISION - 1], head[REVISION] = 2, 1
        put(head, BYTE_ORDER, "I", 0x01020304)
        put(head, EXT_SAMPLES, "i", ns if layout["ext_ns"] else 0)
        put(head, EXT_INTERVAL, "d", float(dt) if layout["ext_dt"] else 0.0)
        put(head, EXTRA_HEADERS, "i", layout["extra"])
        put(head, TRACE_COUNT, "Q", len(present))
        put(head, TRAILERS, "i", layout["trailers"])
        first = 3600 + 3200 * layout["ext_text"] + layout["pad"]
        put(head, FIRST_TRACE, "Q", first if layout["first"] else 0)
    else:
        put(head, REVISION, "H", 0x0100)
    out = bytearray(head) + b"\x40" * (3200 * layout["ext_text"]) + b"\xee" * layout["pad"]
    for k, (i, j) in enumerate(present):
        h = bytearray(240)
        put(h, lines[0], "i", il_first + i * il_step)
        put(h, lines[1], "i", xl_first + j * xl_step)
        x, y = xy(i, j)
        put(h, T_SCALAR, "h", scalar)
        put(h, T_CDP_X, "i", stored(x))
        put(h, T_CDP_Y, "i", stored(y))
        put(h, T_SAMPLES, "H", ns if trace_ns_dt else 0)
        put(h, T_INTERVAL, "H", dt if trace_ns_dt else 0)
        out += h + b"\xee" * (240 * layout["extra"]) + encoded(values[k], fmt, little)
    out += b"\xee" * (3200 * layout["trailers"])

    # what the reader must give back: the grid that the traces present span
    ii = sorted({i for i, _ in present})
    jj = sorted({j for _, j in present})
    gi = gj = 0
    for v in ii:
        gi = math.gcd(gi, v - ii[0])
    for v in jj:
        gj = math.gcd(gj, v - jj[0])
    amnt_i = (ii[-1] - ii[0]) // gi + 1 if gi else 1
    amnt_j = (jj[-1] - jj[0]) // gj + 1 if gj else 1
    cube = np.zeros((amnt_i, amnt_j, ns), "f4")
    live = np.zeros((amnt_i, amnt_j), bool)
    index = {}
    for k, (i, j) in enumerate(present):
        a, b = (i - ii[0]) // (gi or 1), (j - jj[0]) // (gj or 1)
        cube[a, b] = values[k]
        live[a, b] = True
        index[(a, b)] = (i, j)
    ms = dt * 0.001
    ncrt = int(round(ms)) if abs(round(ms) - ms) < 0.1 and round(ms) >= 1 else ms
    vidx = {"IL_FRST": il_first + ii[0] * il_step, "IL_LAST": il_first + ii[-1] * il_step,
            "IL_NCRT": gi * il_step, "IL_AMNT": amnt_i,
            "XL_FRST": xl_first + jj[0] * xl_step, "XL_LAST": xl_first + jj[-1] * xl_step,
            "XL_NCRT": gj * xl_step, "XL_AMNT": amnt_j,
            "DP_FRST": 0, "DP_LAST": ncrt * (ns - 1), "DP_NCRT": ncrt, "DP_AMNT": ns}
    # the corners: where a trace stands there, its own coordinates; else
    # where the least-squares plane of the line numbers to the coordinates
    # of all traces present puts them
    at = np.array([(1, il_first + i * il_step, xl_first + j * xl_step) for i, j in present], dtype="f8")
    read = np.array([(as_read(stored(xy(i, j)[0])), as_read(stored(xy(i, j)[1]))) for i, j in present])
    plane = np.linalg.lstsq(at - [0, at[0, 1], at[0, 2]], read, rcond=None)[0]
    corners = {}
    for p, (a, b) in (("P1", (0, 0)), ("P2", (0, amnt_j - 1)), ("P3", (amnt_i - 1, 0))):
        i, j = ii[0] + a * (gi or 1), jj[0] + b * (gj or 1)
        il, xl = il_first + i * il_step, xl_first + j * xl_step
        if (a, b) in index:
            x, y = as_read(stored(xy(i, j)[0])), as_read(stored(xy(i, j)[1]))
        else:
            x, y = np.array([1, il - at[0, 1], xl - at[0, 2]]) @ plane
        corners[p] = (il, xl, x, y, 0 if (a, b) in index else 1e-4)
    # traces on one line of the grid leave its plane open: those files are
    # read with a survey given
    flat = amnt_i < 2 or amnt_j < 2 or np.linalg.matrix_rank(at[:, 1:] - at[0, 1:]) < 2
    hdr = None if lines == (189, 193) else {"Inline3D": {"pos": lines[0] - 1, "type": "int32"},
                                              "Crossline3D": {"pos": lines[1] - 1, "type": "int32"}}
    return bytes(out), hdr, {"cube": cube, "live": live, "vidx": vidx, "corners": corners, "flat": flat,
                             "dead": int(live.size - live.sum())}


@examples(120)
@given(case=surveys())
def test_files_in_the_wild_read_back_as_drawn(segy, tmp_path_factory, case, caplog):
    data, hdr, want = case
    path = str(tmp_path_factory.mktemp("wild") / "a.sgy")
    with open(path, "wb") as f:
        f.write(data)
    survey = None
    if want["flat"]:
        survey = Survey("given")
        survey.set_geometry({"P1_ILNO": 0, "P1_XLNO": 0, "P1_CRSX": 0.0, "P1_CRSY": 0.0,
                             "P2_ILNO": 0, "P2_XLNO": 1, "P2_CRSX": 0.0, "P2_CRSY": 1.0,
                             "P3_ILNO": 1, "P3_XLNO": 0, "P3_CRSX": 1.0, "P3_CRSY": 0.0})
        survey.initialize()
    cube = Cube("c")
    caplog.clear()
    with caplog.at_level(logging.WARNING, logger="tavra"):
        segy.read_segy(cube, path, survey=survey, hdr=hdr)
    (record,) = cube.prop.values()
    np.testing.assert_array_equal(record["array3d"], want["cube"])
    assert record["array3d"].dtype == np.float32
    np.testing.assert_array_equal(record["live"], want["live"])
    assert cube.dict_vidx == want["vidx"]
    assert all(type(cube.dict_vidx[k]) is type(want["vidx"][k]) for k in want["vidx"])
    said = [r.getMessage() for r in caplog.records if "hold no trace" in r.getMessage()]
    if want["dead"]:
        assert said == ["{}: {} of the {} positions of the grid hold no trace; the cube holds dead traces (zeros) "
                        "there".format(path, want["dead"], want["live"].size)]
    else:
        assert said == []
    if survey is None:
        g = cube.survey.geometry
        for p, (il, xl, x, y, tol) in want["corners"].items():
            assert (g[p + "_ILNO"], g[p + "_XLNO"]) == (il, xl)
            assert abs(g[p + "_CRSX"] - x) <= tol and abs(g[p + "_CRSY"] - y) <= tol, (p, g, want["corners"])
