"""A JavaSeis dataset as its folder holds it, read by the format's own
declarations and by nothing of the project's (its reader, its description
parser or its tables):
- FileProperties.xml: the axes (labels, units, domains, lengths, logical and
  physical origins and deltas, each list by its parameter's name), the data
  type, the trace format, the byte order, the length of a trace's headers and
  every header word (label, format, element count, byte offset);
- TraceFile.xml and TraceHeaders.xml: the extents of the two streams (their
  file stem, the bytes an extent holds, how many there are);
- VirtualFolders.xml: the folders the extents are spread over, extent k in
  folder k modulo their count ("." the dataset's own);
- TraceMap: the fold of each frame, a 32-bit integer in the declared order.
Frame k (from 1) starts at (k - 1) x traces a frame x bytes a trace in each
stream; its live traces are the first `fold` of them.
"""
import os
import re
import xml.etree.ElementTree as ET

import numpy as np

BYTE_ORDERS = {"LITTLE_ENDIAN": "<", "BIG_ENDIAN": ">"}
# a header word's format, and a sample's, as the type of its stored value
WORD_TYPES = {"INTEGER": "i4", "LONG": "i8", "SHORT": "i2", "FLOAT": "f4", "DOUBLE": "f8"}
TRACE_TYPES = {"FLOAT": "f4"}
# how a parameter's type reads its values
READS = {"int": int, "long": int, "float": float, "double": float, "string": str,
         "boolean": lambda v: {"true": True, "false": False}[v]}
# the type each parameter of a description is declared with
FILE_PROPERTY_TYPES = {"JavaSeisVersion": "string", "DataType": "string", "TraceFormat": "string",
                       "ByteOrder": "string", "Mapped": "boolean", "DataDimensions": "int", "AxisLabels": "string",
                       "AxisUnits": "string", "AxisDomains": "string", "AxisLengths": "long",
                       "LogicalOrigins": "long", "LogicalDeltas": "long", "PhysicalOrigins": "double",
                       "PhysicalDeltas": "double", "HeaderLengthBytes": "int"}
WORD_TYPES_DECLARED = {"label": "string", "description": "string", "format": "string", "elementCount": "int",
                       "byteOffset": "int"}
EXTENT_TYPES = {"VFIO_VERSION": "string", "VFIO_EXTSIZE": "long", "VFIO_MAXFILE": "int", "VFIO_MAXPOS": "long",
                "VFIO_EXTNAME": "string", "VFIO_POLICY": "string"}


def items(text):
    """The values of a parameter: separated by XML's white space (blank, tab,
    line ends); a quoted one as it stands between its quotes."""
    return [m.group(1) if m.group(1) is not None else m.group(2)
            for m in re.finditer(r'"([^"]*)"|([^ \t\r\n"]+)', text or "")]


class Parset:
    """A <parset>: its parameters by name (their values read by their type) and its parsets by name."""

    def __init__(self, element):
        assert element.tag == "parset", element.tag
        self.name = element.get("name")
        self.pars, self.types, self.sets = {}, {}, {}
        for e in element:
            if e.tag == "par":
                name, kind = e.get("name"), e.get("type")
                assert name not in self.pars, "{} given twice in {}".format(name, self.name)
                self.pars[name] = [READS[kind](v) for v in items(e.text)]
                self.types[name] = kind
            elif e.tag == "parset":
                self.sets[e.get("name")] = Parset(e)

    def typed(self, types):
        """Asserts that each parameter of `types` it holds is declared of that type."""
        wrong = {k: v for k, v in self.types.items() if k in types and types[k] != v}
        assert not wrong, "{}: parameters of other types than their own: {}".format(self.name, wrong)
        return self

    def one(self, name):
        values = self.pars[name]
        assert len(values) == 1, "{}: {!r} is not one value".format(name, values)
        return values[0]


def parset(path):
    return Parset(ET.parse(path).getroot())


class Dataset:
    """What the folder of a dataset declares and holds."""

    def __init__(self, folder):
        self.folder = folder
        described = parset(os.path.join(folder, "FileProperties.xml"))
        fp = described.sets["FileProperties"].typed(FILE_PROPERTY_TYPES)
        n = fp.one("DataDimensions")
        self.data_type = fp.one("DataType")
        self.trace_format = fp.one("TraceFormat")
        self.order = BYTE_ORDERS[fp.one("ByteOrder")]
        self.mapped = fp.one("Mapped")
        self.axes = {key: fp.pars[key] for key in ("AxisLabels", "AxisUnits", "AxisDomains", "AxisLengths",
                                                   "LogicalOrigins", "LogicalDeltas", "PhysicalOrigins",
                                                   "PhysicalDeltas")}
        for key, values in self.axes.items():
            assert len(values) == n, "{} holds {} values for {} axes".format(key, len(values), n)
        self.lengths = self.axes["AxisLengths"]
        self.nsamples, self.ntraces = self.lengths[0], self.lengths[1]
        self.nframes = int(np.prod(self.lengths[2:], dtype=object))
        self.header_length = fp.one("HeaderLengthBytes")
        self.sample = np.dtype(self.order + TRACE_TYPES[self.trace_format])
        # label: (format, element count, byte offset), in the order declared
        self.words = {}
        for entry in described.sets["TraceProperties"].sets.values():
            entry.typed(WORD_TYPES_DECLARED)
            label = entry.one("label")
            assert label not in self.words, "header word {} declared twice".format(label)
            self.words[label] = (entry.one("format"), entry.one("elementCount"), entry.one("byteOffset"))
        taken = np.zeros(self.header_length, int)
        for label, (form, count, offset) in self.words.items():
            size = np.dtype(WORD_TYPES[form]).itemsize * count
            assert count >= 1 and 0 <= offset and offset + size <= self.header_length, \
                "header word {} at {} of {} bytes lies outside the {} bytes of a trace's headers".format(
                    label, offset, size, self.header_length)
            taken[offset:offset + size] += 1
        assert taken.max(initial=0) <= 1, "header words overlap: {}".format(self.words)
        vf = parset(os.path.join(folder, "VirtualFolders.xml"))
        self.folders = []
        for i in range(vf.one("NDIR")):
            where = vf.one("FILESYSTEM-{}".format(i))
            self.folders.append(where.rsplit(",", 1)[0] if "," in where else where)
        self.streams = {}
        for stream in ("TraceFile", "TraceHeaders"):
            em = parset(os.path.join(folder, stream + ".xml")).typed(EXTENT_TYPES)
            self.streams[stream] = (em.one("VFIO_EXTNAME"), em.one("VFIO_EXTSIZE"), em.one("VFIO_MAXFILE"))
        self.trace_bytes = self.sample.itemsize * self.nsamples
        self.folds = self.trace_map()

    def trace_map(self):
        """The fold of each frame, as TraceMap holds it in the declared byte order
        (every frame full in a dataset that has none)."""
        if not self.mapped:
            return [self.ntraces] * self.nframes
        with open(os.path.join(self.folder, "TraceMap"), "rb") as f:
            raw = f.read()
        assert len(raw) == 4 * self.nframes, "TraceMap: {} bytes for {} frames".format(len(raw), self.nframes)
        return np.frombuffer(raw, self.order + "i4").tolist()

    def extent(self, stream, k):
        stem, _, _ = self.streams[stream]
        where = self.folders[k % len(self.folders)] if self.folders else "."
        return os.path.join(self.folder if where == "." else where, stem + str(k))

    def read(self, stream, pos, n):
        """n bytes of a stream from pos, across its extents."""
        _, size, count = self.streams[stream]
        out = b""
        while len(out) < n:
            k, off = divmod(pos + len(out), size)
            assert k < count, "{}: byte {} lies past its {} extents".format(stream, pos + len(out), count)
            with open(self.extent(stream, k), "rb") as f:
                f.seek(off)
                got = f.read(min(n - len(out), size - off))
            assert got, "{}: extent {} ends before byte {}".format(stream, k, off)
            out += got
        return out

    def traces(self, frame):
        """The live traces of a frame (from 1): fold x samples, as stored."""
        fold = self.folds[frame - 1]
        raw = self.read("TraceFile", (frame - 1) * self.ntraces * self.trace_bytes, fold * self.trace_bytes)
        return np.frombuffer(raw, self.sample).reshape(fold, self.nsamples)

    def headers(self, frame):
        """{label: the word of each live trace of a frame}, each at its declared
        offset in its declared format (traces x elements for a word of several)."""
        fold = self.folds[frame - 1]
        raw = self.read("TraceHeaders", (frame - 1) * self.ntraces * self.header_length, fold * self.header_length)
        rows = np.frombuffer(raw, np.uint8).reshape(fold, self.header_length)
        out = {}
        for label, (form, count, offset) in self.words.items():
            t = np.dtype(self.order + WORD_TYPES[form])
            words = np.ascontiguousarray(rows[:, offset:offset + t.itemsize * count]).view(t).reshape(fold, count)
            out[label] = words[:, 0] if count == 1 else words
        return out

    def status(self):
        """Status.properties as key: text."""
        with open(os.path.join(self.folder, "Status.properties"), encoding="utf-8") as f:
            return dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line and not line.startswith("#"))
