"""Writes the seed corpora of the fuzz targets (fuzz/corpus/<target>/).

Run from the project root with bin/tavra-python fuzz/seeds.py after a build: the
JavaSeis seeds are datasets written by the project's own writer (pieseis), the
SEG-Y and seis seeds are made here byte by byte. Every seed is small (a few KB)
so that the fuzzer spends its runs on the headers rather than on bulk samples.
The SEG-Y test files of ../shared/testdata are added by bin/fuzz at run time,
never copied here.
"""
import codecs
import os
import shutil
import struct
import sys
import tempfile

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CORPUS = os.path.join(ROOT, "fuzz", "corpus")


def put(target, name, data):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


# ------------------------------------------------------------------ SEG-Y

def ibm(values):
    """IBM hexadecimal floats, big-endian words."""
    out = []
    for v in values:
        v = float(v)
        if v == 0.0:
            out.append(0)
            continue
        sign = 0x80000000 if v < 0 else 0
        m, e = abs(v), 64
        while m >= 1.0:
            m /= 16.0
            e += 1
        while m < 1.0 / 16.0:
            m *= 16.0
            e -= 1
        out.append(sign | (e << 24) | int(m * (1 << 24)))
    return out


def samples_bytes(values, fmt, end):
    if fmt == 1:
        return struct.pack(end + "%dI" % len(values), *ibm(values))
    if fmt in (7, 15):  # 3-byte integers
        words = [int(v) & 0xFFFFFF for v in values]
        return b"".join(w.to_bytes(3, "little" if end == "<" else "big") for w in words)
    code = {2: "i", 3: "h", 5: "f", 6: "d", 8: "b", 9: "q", 10: "I", 11: "H", 12: "Q", 16: "B"}[fmt]
    unsigned = fmt in (10, 11, 12, 16)
    return struct.pack(end + "%d%s" % (len(values), code),
                       *[v if fmt in (5, 6) else abs(int(v)) if unsigned else int(v) for v in values])


def segy(fmt=5, little=False, ns=4, lines=((1, 10), (1, 11), (2, 10), (2, 11)), ext=0, ext_blocks=(),
         bin_ns=None, mark=False, ebcdic=True, scalar=-10, dt=4000, rev2=None):
    """A file of revision 1, or of revision 2's layout where rev2 gives its
    fields: extra (additional trace headers), trailers, ext_ns, first (the
    first trace's offset, after `pad` bytes)."""
    end = "<" if little else ">"
    text = "C 1 SMALL FILE FOR THE FUZZ TARGETS".ljust(80) + "".join(
        ("C%2d" % i).ljust(80) for i in range(2, 40)) + "C40 END TEXTUAL HEADER".ljust(80)
    text = codecs.encode(text, "cp037") if ebcdic else text.encode("ascii")
    b = bytearray(400)
    struct.pack_into(end + "H", b, 16, dt)
    struct.pack_into(end + "H", b, 20, ns if bin_ns is None else bin_ns)
    struct.pack_into(end + "h", b, 24, fmt)
    struct.pack_into(end + "H", b, 300, 0x0100)
    struct.pack_into(end + "h", b, 302, 1)
    struct.pack_into(end + "h", b, 304, ext)
    if mark:
        struct.pack_into(end + "I", b, 96, 0x01020304)
    rev2 = rev2 or {}
    if rev2:
        b[300], b[301] = 2, 1
        struct.pack_into(end + "I", b, 96, 0x01020304)
        struct.pack_into(end + "i", b, 68, rev2.get("ext_ns", 0))
        struct.pack_into(end + "i", b, 306, rev2.get("extra", 0))
        struct.pack_into(end + "Q", b, 312, len(lines))
        struct.pack_into(end + "Q", b, 320, 3600 + 3200 * len(ext_blocks) + rev2.get("pad", 0) if "pad" in rev2 else 0)
        struct.pack_into(end + "i", b, 328, rev2.get("trailers", 0))
    out = bytearray(text) + b
    for block in ext_blocks:
        out += codecs.encode(block.ljust(3200), "cp037")
    out += b"\xee" * rev2.get("pad", 0)
    for k, (il, xl) in enumerate(lines):
        h = bytearray(240)
        struct.pack_into(end + "i", h, 0, k + 1)
        struct.pack_into(end + "h", h, 70, scalar)
        struct.pack_into(end + "H", h, 114, ns)
        struct.pack_into(end + "H", h, 116, dt)
        struct.pack_into(end + "i", h, 180, 4500000 + 250 * il)
        struct.pack_into(end + "i", h, 184, 6700000 + 250 * xl)
        struct.pack_into(end + "i", h, 188, il)
        struct.pack_into(end + "i", h, 192, xl)
        out += h + b"\xee" * (240 * rev2.get("extra", 0)) + samples_bytes([(k + 1) * (i - 1.5) for i in range(ns)], fmt, end)
    out += b"\xee" * (3200 * max(rev2.get("trailers", 0), 0))
    return bytes(out)


def segy_seeds():
    grid3 = [(il, xl) for il in (5, 7, 9) for xl in (20, 21)]
    seeds = {
        "ibm-be": segy(fmt=1),
        "int32-le": segy(fmt=2, little=True),
        "int16-be-ascii": segy(fmt=3, ebcdic=False),
        "ieee-be-3x2": segy(fmt=5, lines=grid3, ns=3),
        "int8-le-mark": segy(fmt=8, little=True, mark=True, ns=6),
        "xl-sorted": segy(fmt=5, lines=[(il, xl) for xl in (20, 21) for il in (5, 7, 9)], ns=2),
        "ns-in-trace": segy(fmt=1, bin_ns=0, ns=3),
        "ext-2": segy(fmt=5, ext=2, ext_blocks=["EXTENDED ONE", "EXTENDED TWO"], lines=[(1, 1)], ns=2),
        "ext-variable": segy(fmt=5, ext=-1, ext_blocks=["MORE TEXT", "((SEG: EndText))"], lines=[(1, 1)], ns=2),
        "prestack": segy(fmt=5, lines=[(1, 1), (1, 1), (2, 1), (2, 1)], ns=2),
        "hole": segy(fmt=5, lines=[(1, 1), (1, 2), (2, 1), (3, 2)], ns=2),
        "uneven": segy(fmt=5, lines=[(1, 1), (2, 1), (4, 1)], ns=2),
        "headers-only": segy(lines=[]),
        "double-le-rev2": segy(fmt=6, little=True, rev2={"extra": 1}),
        "int24-be-rev2-trailers": segy(fmt=7, lines=grid3, ns=3, rev2={"trailers": 1}),
        "uint24-le-rev2-offset": segy(fmt=15, little=True, rev2={"pad": 8}),
        "int64-be": segy(fmt=9),
        "uint16-rev2-ext-ns": segy(fmt=11, bin_ns=0, rev2={"ext_ns": 4, "extra": 2}),
        "uint32-cut-corner": segy(fmt=10, lines=[p for p in grid3 if p != (5, 20)], ns=2),
        "uint64-holes-shuffled": segy(fmt=12, lines=[(9, 21), (5, 20), (7, 21), (9, 20)], ns=2),
        "uint8-variable-trailers": segy(fmt=16, rev2={"trailers": -1}),
    }
    seeds["cut-short"] = seeds["ibm-be"][:-5]
    for name, data in seeds.items():
        put("segy_file", name, data)
        put("segy_headers", name, data[3200:])


def grid_seeds():
    # FuzzedDataProvider takes its first choices from the end of the input
    for name, wide, pairs in (("small-grid", 0, [(0, 1), (0, 2), (1, 1), (1, 2)]),
                              ("small-shuffled", 0, [(1, 2), (0, 1), (1, 1), (0, 2)]),
                              ("wide-grid", 1, [(1000, -5), (1000, 7), (2000, -5), (2000, 7)])):
        if wide:
            body = b"".join(struct.pack("<ii", il, xl) for il, xl in pairs)
        else:
            body = bytes(v for p in pairs for v in p)
        put("segy_grid", name, body + bytes([2, wide]))


def seis_seeds():
    put("seis_file", "floats", np.arange(-3, 5, dtype=">f4").tobytes())
    put("seis_file", "specials", np.array([np.nan, np.inf, -0.0, 1e-45], dtype=">f4").tobytes() + b"\x01\x02")


def tabdump_seeds():
    # first byte: lines to skip (value % 8 - 1) and the most of a line held (4 * (value // 8)
    # bytes, 0 for the reader's 1 MiB), second: piece size (1 + value % 7)
    dumps = {
        "dump-lf": "Job north\nfree text\n  Column 1 SOU_X  m\n  Column 2 SOU_Y  m\n\n  1 4500.5 6700\n  2 4510 6710\n",
        "dump-crlf": "head\r\n\r\n  Column 1 ILINE\r\n  Column 2 XLINE\r\n+007 2\r\n3 4\r\n",
        "dump-cr": "head\r\r  Column 1 A\r  Column 2 B\r\r-0 2\r",
        "dump-utf8": "Caf\u00e9 \u2014 \U0001F600\n  Column 1 Tiefe\u00b2 m\n  Column 2 \u00c5 x\n-12 3\n",
        "short-column": "text\n  Column 2\n1 2\n",
        "no-data": "text\n  Column 1 A\n  Column 2 B\n",
    }
    for name, text in dumps.items():
        put("tabdump_scan", name, bytes([0, 2]) + text.encode("utf-8"))
    put("tabdump_scan", "skip-two", bytes([3, 0]) + b"1 2\n3 4\n  Column 1 A\n5 6\n")
    put("tabdump_scan", "bad-bytes", bytes([0, 5]) + b"x\xff\xc3\n  Column 1 \xe2\x82 A\xed\xa0\x80\n1\n")
    # lines held up to 16 bytes: long lines decided at their first words, and lines that run past
    long_ok = b"free " + b"y" * 40 + b"\r\n  Column 1 A " + b"z" * 40 + b"\n\n7 " + b"8 " * 30 + b"\n"
    put("tabdump_scan", "long-lines-decided", bytes([4 * 8, 3]) + long_ok)
    put("tabdump_scan", "long-word", bytes([4 * 8, 2]) + b"head\n" + b"x" * 20 + b"\n5\n")
    put("tabdump_scan", "long-column-name", bytes([4 * 8, 1]) + b"  Column 1 " + b"A" * 20 + b"\n1\n")
    put("tabdump_scan", "long-undecodable", bytes([4 * 8, 4]) + b"h\n" + b"\xff\xc3" * 10 + b"\n1\n")


# ------------------------------------------------------------------ JavaSeis

def pack(folder, secondary=None):
    """A dataset folder in the input format of the JavaSeis targets."""
    def read(name, where=folder):
        p = os.path.join(where, name)
        return open(p, "rb").read() if os.path.exists(p) else b""
    xml = [read(n) for n in ("FileProperties.xml", "TraceFile.xml", "TraceHeaders.xml", "VirtualFolders.xml")]
    blob = b""
    for where, flag in ((folder, 0), (secondary, 0x80)):
        if not where:
            continue
        for name in sorted(os.listdir(where)):
            data = read(name, where)
            if name == "TraceMap":
                kind = 0x40
            elif name.startswith("TraceFile") and name[9:].isdigit():
                kind = int(name[9:])
            elif name.startswith("TraceHeaders") and name[12:].isdigit():
                kind = 0x20 | int(name[12:])
            else:
                continue
            blob += struct.pack("<BH", kind | flag, len(data)) + data
    return b"\0".join(xml), b"\0".join(xml) + b"\0" + blob


def javaseis_seeds():
    from pieseis.io.jsfile import JavaSeisDataset
    from pieseis.io.stock_props import stock_props

    def define(path, lengths, labels=("DEPTH", "XLINE_NO", "ILINE_NO", "FRAME")):
        props = ["SAMPLE", "XLINE_NO", "ILINE_NO", "FRAME"][:len(lengths)]
        return JavaSeisDataset.open(
            path, "w", data_type="STACK", axis_lengths=list(lengths),
            axis_propdefs={lab: stock_props[p] for lab, p in zip(labels, props)},
            axis_units=["feet"] * len(lengths), axis_domains=["depth"] + ["space"] * (len(lengths) - 1),
            axis_lstarts=[0, 1001, 2001, 1][:len(lengths)], axis_lincs=[1, 1, 2, 1][:len(lengths)],
            axis_pstarts=[12.5, 0.0, 0.0, 0.0][:len(lengths)], axis_pincs=[4.0, 1.0, 1.0, 1.0][:len(lengths)])

    tmp = tempfile.mkdtemp()
    try:
        # a post-stack cube of 3 inlines, every frame full
        path = os.path.join(tmp, "full.js")
        jsd = define(path, (3, 2, 3))
        for k in (1, 2, 3):
            jsd.write_frame(np.full((2, 3), k, "f4"), {"ILINE_NO": 2001 + 2 * k, "XLINE_NO": [1001, 1002]}, 2, k)
        xml, whole = pack(path)
        put("javaseis_xml", "full", xml)
        put("javaseis_dataset", "full", whole)

        # frames without traces (fold 0) and one written short
        path = os.path.join(tmp, "sparse.js")
        jsd = define(path, (2, 3, 4))
        for k in (1, 3, 4):
            jsd.write_frame(np.zeros((0, 2), "f4"), {}, 0, k)
        jsd.write_frame(np.ones((1, 2), "f4"), {}, 1, 2)
        _, whole = pack(path)
        put("javaseis_dataset", "sparse", whole)

        # four axes
        path = os.path.join(tmp, "four.js")
        jsd = define(path, (2, 2, 2, 2))
        for k in (1, 2, 3, 4):
            jsd.write_frame(np.full((2, 2), k, "f4"), {}, 2 if k in (1, 4) else 0, k)
        xml, whole = pack(path)
        put("javaseis_xml", "four-axes", xml)
        put("javaseis_dataset", "four-axes", whole)
    finally:
        shutil.rmtree(tmp)

    # hand-written: big-endian, two axes, no header words, extents in two folders
    props = b"""<?xml version="1.0" encoding="UTF-8"?>
<parset name="JavaSeis Metadata">
  <parset name="FileProperties">
    <par name="TraceFormat" type="string"> FLOAT </par>
    <par name="ByteOrder" type="string"> BIG_ENDIAN </par>
    <par name="DataDimensions" type="int"> 3 </par>
    <par name="AxisLabels" type="string"> TIME TRACE "FRAME NO" </par>
    <par name="AxisLengths" type="long"> 2 2 2 </par>
    <par name="LogicalOrigins" type="long"> 0 1 1 </par>
    <par name="LogicalDeltas" type="long"> 1 1 1 </par>
    <par name="PhysicalOrigins" type="double"> 0.0 0.0 0.0 </par>
    <par name="PhysicalDeltas" type="double"> 4.0 1.0 1.0 </par>
    <par name="HeaderLengthBytes" type="int"> 4 </par>
  </parset>
  <parset name="TraceProperties">
    <parset name="entry_0">
      <par name="label" type="string"> TRACE </par>
      <par name="format" type="string"> INTEGER </par>
      <par name="elementCount" type="int"> 1 </par>
      <par name="byteOffset" type="int"> 0 </par>
    </parset>
  </parset>
</parset>
"""

    def extents(name, extsize, maxfile):
        return ("""<?xml version="1.0" encoding="UTF-8"?>
<parset name="ExtentManager">
  <par name="VFIO_EXTSIZE" type="long"> %d </par>
  <par name="VFIO_MAXFILE" type="int"> %d </par>
  <par name="VFIO_EXTNAME" type="string"> %s </par>
</parset>
""" % (extsize, maxfile, name)).encode()
    folders = b"""<parset name="VirtualFolders">
  <par name="NDIR" type="int"> 2 </par>
  <par name="FILESYSTEM-0" type="string"> ".,READ_WRITE" </par>
  <par name="FILESYSTEM-1" type="string"> "sec,READ_WRITE" </par>
</parset>
"""
    xml = b"\0".join([props, extents("TraceFile", 16, 2), extents("TraceHeaders", 8, 2), folders])
    frame = lambda k: np.arange(4, dtype=">f4").tobytes() if k else b""
    blob = (struct.pack("<BH", 0x40, 8) + struct.pack(">ii", 2, 1)
            + struct.pack("<BH", 0, 16) + frame(1) + struct.pack("<BH", 0x81, 16) + frame(2)
            + struct.pack("<BH", 0x20, 8) + struct.pack(">ii", 1, 2) + struct.pack("<BH", 0xa1, 8) + bytes(8))
    put("javaseis_xml", "big-endian-two-folders", xml)
    put("javaseis_dataset", "big-endian-two-folders", xml + b"\0" + blob)


if __name__ == "__main__":
    # seeds are overwritten in place; the regression inputs beside them stay
    segy_seeds()
    grid_seeds()
    seis_seeds()
    tabdump_seeds()
    javaseis_seeds()
