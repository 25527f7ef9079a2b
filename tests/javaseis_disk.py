"""A JavaSeis dataset as its folder holds it, read by the format's own
declarations and by nothing of the project's (its reader, its description
parser or its tables), each description by a conforming XML parser (expat):
- FileProperties.xml: the format's version, the axes (labels, units,
  domains, lengths, logical and physical origins and deltas, each list by
  its parameter's name), the data type, the trace format, the byte order,
  the length of a trace's headers and every header word (label, description,
  format, element count, byte offset);
- TraceFile.xml and TraceHeaders.xml: the extents of the two streams (their
  file stem, the bytes an extent holds, how many there are, the bytes of the
  whole stream, the version and policy of the extent manager);
- VirtualFolders.xml: the folders the extents are spread over and how they
  are used, extent k in folder k modulo their count ("." the dataset's own);
- TraceMap: the fold of each frame, a 32-bit integer in the declared order;
- Name.properties and Status.properties: Java properties files, the
  dataset's name and whether it holds traces.
Frame k (from 1) starts at (k - 1) x traces a frame x bytes a trace in each
stream; its live traces are the first `fold` of them. Every byte of a
stream is in its extents, each extent the bytes of the stream from k x its
size on: a complete dataset's extents hold every byte of every frame.

The test's own table of the format's standard trace properties is here
(STANDARD_WORDS), its own writer of a big-endian dataset from a
little-endian one (to_big_endian: datasets from other programs), and
check_dataset: a new dataset, all it holds, against what it was given.
"""
import contextlib
import os
import re
import xml.etree.ElementTree as ET

import numpy as np

BYTE_ORDERS = {"LITTLE_ENDIAN": "<", "BIG_ENDIAN": ">"}
# a header word's format, and a sample's, as the type of its stored value
WORD_TYPES = {"INTEGER": "i4", "LONG": "i8", "SHORT": "i2", "FLOAT": "f4", "DOUBLE": "f8"}
TRACE_TYPES = {"FLOAT": "f4"}
# The format's standard trace properties that datasets here carry, by label:
# the format of their one value and their description. Counts and indexes
# (sequence numbers, flags, trace types, line, frame and bin numbers) are
# integers, times, statics, factors and offsets reals, map coordinates double
# reals.
STANDARD_WORDS = {label: (form, description) for label, form, description in [
    ("SEQNO", "INTEGER", "Sequence number in ensemble"), ("END_ENS", "INTEGER", "End of ensemble flag"),
    ("EOJ", "INTEGER", "End of job flag"), ("TRACE", "INTEGER", "Trace number in line"),
    ("TRC_TYPE", "INTEGER", "Trace type (1 live data)"), ("TLIVE_S", "FLOAT", "Start of live samples"),
    ("TFULL_S", "FLOAT", "Start of full samples"), ("TFULL_E", "FLOAT", "End of full samples"),
    ("TLIVE_E", "FLOAT", "End of live samples"), ("LEN_SURG", "FLOAT", "Length of surgical mute taper"),
    ("TOT_STAT", "FLOAT", "Total static of the trace"), ("NA_STAT", "FLOAT", "Static not yet applied"),
    ("AMP_NORM", "FLOAT", "Amplitude normalisation factor"), ("TR_FOLD", "FLOAT", "Trace fold"),
    ("SKEWSTAT", "FLOAT", "Multiplex skew static"), ("LINE_NO", "INTEGER", "Line number"),
    ("LSEG_END", "INTEGER", "Line segment end"), ("LSEG_SEQ", "INTEGER", "Line segment sequence number"),
    ("FRAME", "INTEGER", "Frame number in the dataset"), ("SAMPLE", "INTEGER", "Sample index"),
    ("ILINE_NO", "INTEGER", "3D inline number"), ("XLINE_NO", "INTEGER", "3D crossline number"),
    ("CDP", "INTEGER", "CDP bin number"), ("CDP_X", "DOUBLE", "X coordinate of the CDP"),
    ("CDP_Y", "DOUBLE", "Y coordinate of the CDP"), ("OFFSET", "FLOAT", "Signed source-receiver offset"),
    ("TIME", "FLOAT", "Time axis"), ("DEPTH", "FLOAT", "Depth axis")]}
# the header words every new dataset carries before its axes' words, standard
# ones of the format (STANDARD_WORDS: their formats and descriptions)
NEW_DATASET_WORDS = ["SEQNO", "END_ENS", "EOJ", "TRACE", "TRC_TYPE", "TLIVE_S", "TFULL_S", "TFULL_E", "TLIVE_E",
                     "LEN_SURG", "TOT_STAT", "NA_STAT", "AMP_NORM", "TR_FOLD", "SKEWSTAT", "LINE_NO", "LSEG_END",
                     "LSEG_SEQ", "FRAME"]
# the bytes an extent of a new dataset holds at most, where a frame allows
EXTENT_BYTES = 512 << 20
# the version of the format a dataset is written in, and of its extent manager
VERSION, EXTENTS_VERSION = "2006.3", "2006.2"
# the files of a dataset's folder besides its extents
DATASET_FILES = {"FileProperties.xml", "TraceFile.xml", "TraceHeaders.xml", "VirtualFolders.xml", "TraceMap",
                 "Name.properties", "Status.properties"}
STREAMS = ("TraceFile", "TraceHeaders")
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
FOLDER_TYPES = {"NDIR": "int"}


def standard_word(label):
    """(format, element count, description) of a standard header word."""
    form, description = STANDARD_WORDS[label]
    return form, 1, description


# the header words of a dataset the cube writers write
CUBE_WORDS = {label: standard_word(label) for label in NEW_DATASET_WORDS + ["XLINE_NO", "ILINE_NO"]}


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

    def typed(self, types, every=False):
        """Asserts that each parameter of `types` it holds is declared of that
        type (`every`: that it holds them all, and no other)."""
        wrong = {k: v for k, v in self.types.items() if k in types and types[k] != v}
        assert not wrong, "{}: parameters of other types than their own: {}".format(self.name, wrong)
        assert not every or set(self.types) == set(types), "{}: parameters {}, not {}".format(
            self.name, sorted(self.types), sorted(types))
        return self

    def one(self, name):
        values = self.pars[name]
        assert len(values) == 1, "{}: {!r} is not one value".format(name, values)
        return values[0]


def parset(path):
    return Parset(ET.parse(path).getroot())


def java_properties(raw):
    """{key: value} of a Java properties file (bytes, ISO 8859-1 as the
    format has it): lines end at \\n, \\r or \\r\\n alone (a Latin-1
    \\x85 or \\x0c inside a line is a character of it), comment lines
    begin with # or !, a key ends at the first = or : not escaped, blanks
    (blank, tab, form feed) before a key and a value are not part of it, and
    a backslash escapes the next character (\\n, \\r, \\t, \\f and
    \\uXXXX name one; two \\uXXXX of a UTF-16 surrogate pair one character
    beyond the BMP, a lone surrogate stays as it is)."""
    out = {}
    for line in re.split(r"\r\n|\r|\n", raw.decode("latin-1")):
        line = line.lstrip(" \t\f")
        if not line or line[0] in "#!":
            continue
        m = re.match(r"((?:[^\\=:]|\\.)*)[=:][ \t\f]*(.*)$", line, re.S)
        assert m, "not a property: {!r}".format(line)
        key, value = (re.sub(r"\\u([0-9a-fA-F]{4})|\\(.)", lambda e: chr(int(e.group(1), 16)) if e.group(1) else
                             {"n": "\n", "r": "\r", "t": "\t", "f": "\f"}.get(e.group(2), e.group(2)), part,
                             flags=re.S)
                      for part in m.groups())
        # UTF-16 code units as Java holds them, a pair joined into its character
        out[key] = value.encode("utf-16-le", "surrogatepass").decode("utf-16-le", "surrogatepass")
    return out


class Dataset:
    """What the folder of a dataset declares and holds."""

    def __init__(self, folder):
        self.folder = folder
        described = parset(os.path.join(folder, "FileProperties.xml"))
        fp = described.sets["FileProperties"].typed(FILE_PROPERTY_TYPES)
        n = fp.one("DataDimensions")
        self.version = fp.one("JavaSeisVersion")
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
        self.words, self.descriptions = {}, {}
        for entry in described.sets["TraceProperties"].sets.values():
            entry.typed(WORD_TYPES_DECLARED, every=True)
            label = entry.one("label")
            assert label not in self.words, "header word {} declared twice".format(label)
            self.words[label] = (entry.one("format"), entry.one("elementCount"), entry.one("byteOffset"))
            self.descriptions[label] = entry.one("description")
        taken = np.zeros(self.header_length, int)
        for label, (form, count, offset) in self.words.items():
            size = np.dtype(WORD_TYPES[form]).itemsize * count
            assert count >= 1 and 0 <= offset and offset + size <= self.header_length, \
                "header word {} at {} of {} bytes lies outside the {} bytes of a trace's headers".format(
                    label, offset, size, self.header_length)
            taken[offset:offset + size] += 1
        assert taken.max(initial=0) <= 1, "header words overlap: {}".format(self.words)
        vf = parset(os.path.join(folder, "VirtualFolders.xml")).typed(FOLDER_TYPES)
        self.folders, self.access = [], []
        for i in range(vf.one("NDIR")):
            assert vf.types["FILESYSTEM-{}".format(i)] == "string"
            where, _, access = vf.one("FILESYSTEM-{}".format(i)).rpartition(",")
            self.folders.append(where)
            self.access.append(access)
        assert len(vf.pars) == 1 + len(self.folders), "VirtualFolders.xml: {}".format(sorted(vf.pars))
        self.trace_bytes = self.sample.itemsize * self.nsamples
        # stream: {name, size (of an extent), count, end (the stream's bytes), version, policy}
        self.streams = {}
        for stream in STREAMS:
            em = parset(os.path.join(folder, stream + ".xml")).typed(EXTENT_TYPES, every=True)
            self.streams[stream] = {"name": em.one("VFIO_EXTNAME"), "size": em.one("VFIO_EXTSIZE"),
                                    "count": em.one("VFIO_MAXFILE"), "end": em.one("VFIO_MAXPOS"),
                                    "version": em.one("VFIO_VERSION"), "policy": em.one("VFIO_POLICY")}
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

    def properties(self, name):
        """Name.properties or Status.properties, {key: value as text}."""
        with open(os.path.join(self.folder, name), "rb") as f:
            return java_properties(f.read())

    def status(self):
        """Status.properties as key: text."""
        return self.properties("Status.properties")

    def extent(self, stream, k):
        where = self.folders[k % len(self.folders)] if self.folders else "."
        return os.path.join(self.folder if where == "." else where, self.streams[stream]["name"] + str(k))

    def stray_files(self):
        """The files in the dataset's folder and in its secondary folders that
        are none of the dataset's own: its descriptions, trace map and
        properties, and the extents of its streams, each in its folder."""
        own = {os.path.join(self.folder, name) for name in DATASET_FILES}
        own |= {self.extent(s, k) for s in STREAMS for k in range(self.streams[s]["count"])}
        found = set()
        for where in {self.folder} | {f for f in self.folders if f != "."}:
            found |= {os.path.join(where, name) for name in os.listdir(where)}
        return sorted(found - own)

    def stream(self, stream):
        """Every byte of a stream, from its extents, each holding the stream
        from k x the extent size on, to the stream's end or the next extent."""
        s = self.streams[stream]
        assert s["count"] * s["size"] >= s["end"] > (s["count"] - 1) * s["size"] or s["end"] == s["count"] == 0, \
            "{}: {} extents of {} bytes for {} bytes".format(stream, s["count"], s["size"], s["end"])
        parts = []
        for k in range(s["count"]):
            with open(self.extent(stream, k), "rb") as f:
                parts.append(f.read())
            want = min(s["size"], s["end"] - k * s["size"])
            assert len(parts[-1]) == want, "{}: extent {} holds {} bytes, not {}".format(stream, k, len(parts[-1]),
                                                                                          want)
        return b"".join(parts)

    def read(self, stream, pos, n):
        """n bytes of a stream from pos, across its extents."""
        size, count = self.streams[stream]["size"], self.streams[stream]["count"]
        out = []
        done = 0
        while done < n:
            k, off = divmod(pos + done, size)
            assert k < count, "{}: byte {} lies past its {} extents".format(stream, pos + done, count)
            with open(self.extent(stream, k), "rb") as f:
                f.seek(off)
                got = f.read(min(n - done, size - off))
            assert got, "{}: extent {} ends before byte {}".format(stream, k, off)
            out.append(got)
            done += len(got)
        return b"".join(out)

    def traces(self, frame):
        """The live traces of a frame (from 1): fold x samples, as stored."""
        fold = self.folds[frame - 1]
        raw = self.read("TraceFile", (frame - 1) * self.ntraces * self.trace_bytes, fold * self.trace_bytes)
        return np.frombuffer(raw, self.sample).reshape(fold, self.nsamples)

    def words_of(self, rows):
        """{label: the word of each row of trace headers} (rows x elements for a
        word of several), each at its declared offset in its declared format."""
        out = {}
        for label, (form, count, offset) in self.words.items():
            t = np.dtype(self.order + WORD_TYPES[form])
            words = np.ascontiguousarray(rows[:, offset:offset + t.itemsize * count]).view(t).reshape(-1, count)
            out[label] = words[:, 0] if count == 1 else words
        return out

    def headers(self, frame):
        """{label: the word of each live trace of a frame}."""
        fold = self.folds[frame - 1]
        raw = self.read("TraceHeaders", (frame - 1) * self.ntraces * self.header_length, fold * self.header_length)
        return self.words_of(np.frombuffer(raw, np.uint8).reshape(fold, self.header_length))


def to_big_endian(folder):
    """The little-endian dataset in `folder` rewritten as the big-endian one a
    program of that order would write: the byte order declared, every sample,
    every header word by its format and every trace map entry swapped."""
    ds = Dataset(folder)
    assert ds.order == "<"
    path = os.path.join(folder, "FileProperties.xml")
    with open(path, "rb") as f:
        text = f.read()
    text, n = re.subn(rb'(name="ByteOrder"[^>]*>)\s*LITTLE_ENDIAN\s*<', rb"\1 BIG_ENDIAN <", text)
    assert n == 1
    with open(path, "wb") as f:
        f.write(text)
    samples = np.frombuffer(ds.stream("TraceFile"), "<f4").astype(">f4").tobytes()
    rows = np.frombuffer(ds.stream("TraceHeaders"), np.uint8).reshape(-1, ds.header_length).copy()
    for form, count, offset in ds.words.values():
        size = np.dtype(WORD_TYPES[form]).itemsize
        for i in range(count):
            at = offset + i * size
            rows[:, at:at + size] = rows[:, at:at + size][:, ::-1]
    for stream, raw in (("TraceFile", samples), ("TraceHeaders", rows.tobytes())):
        size = ds.streams[stream]["size"]
        for k in range(ds.streams[stream]["count"]):
            with open(ds.extent(stream, k), "wb") as f:
                f.write(raw[k * size:(k + 1) * size])
    if ds.mapped:
        np.asarray(ds.folds, ">i4").tofile(os.path.join(folder, "TraceMap"))


@contextlib.contextmanager
def extents_of(target):
    """New datasets made with extents of `target` bytes at most where a frame
    allows, through the library's test-only setting (None: its own size)."""
    from pieseis.io import jsfile
    if target is None:
        yield EXTENT_BYTES
        return
    was = jsfile._extent_target
    jsfile._extent_target = target
    try:
        yield target
    finally:
        jsfile._extent_target = was


def extent_frames(nframes, frame_bytes, folders, target):
    """The frames an extent holds: as many whole frames as `target` bytes hold
    (one at least); where that leaves a folder of the dataset without an
    extent, the frames spread over as many extents as there are folders, or
    frames."""
    per = min(nframes, max(1, target // frame_bytes))
    if -(-nframes // per) < folders:
        per = -(-nframes // min(nframes, folders))
    return per


def stored(value, t, count, n):
    """The value given to a header word for n traces (one value, of its
    `count` elements, or one per trace) as words of type t hold it."""
    v = np.asarray(value).astype(t)
    if v.ndim == 1 and count == 1:
        v = v.reshape(-1, 1)
    return np.ascontiguousarray(np.broadcast_to(v, (n, count)))


def check_dataset(path, words, frames, target=EXTENT_BYTES):
    """The folder of a dataset and all it holds, read by its own declarations
    (a conforming XML parser reads each description): no file but its own;
    the format's version; the header words `words` ({label: (format, element
    count, description)}) declared, in that order and one after the other;
    extents of both streams holding the same whole frames each, as many as
    `target` bytes hold; of each frame (traces, headers, fold) of `frames`
    its fold and every byte: the traces given as 32-bit floats and zeros past
    them, in the headers of each trace given every word at its offset in its
    format (the value given, else 0) and zeros elsewhere, zeros past them; the
    dataset's name and whether it holds traces. Returns the Dataset."""
    ds = Dataset(path)
    assert ds.stray_files() == []
    assert (ds.version, ds.trace_format, ds.mapped) == (VERSION, "FLOAT", True)
    assert ds.access == ["READ_WRITE"] * len(ds.folders)
    assert {label: (form, count) for label, (form, count, _) in ds.words.items()} == \
        {label: (form, count) for label, (form, count, _) in words.items()}
    # declared in the order given, each word in the bytes right after the one before
    assert list(ds.words) == list(words), "header words declared as {}".format(list(ds.words))
    ends = np.cumsum([0] + [np.dtype(WORD_TYPES[form]).itemsize * count for form, count, _ in words.values()])
    assert [offset for _, _, offset in ds.words.values()] == ends[:-1].tolist(), ds.words
    assert ds.header_length == -(-int(ends[-1]) // 4) * 4, ds.header_length
    assert ds.descriptions == {label: description for label, (_, _, description) in words.items()}
    frame_bytes = {"TraceFile": ds.ntraces * ds.trace_bytes, "TraceHeaders": ds.ntraces * ds.header_length}
    per = extent_frames(ds.nframes, frame_bytes["TraceFile"], len(ds.folders), target)
    for stream, e in ds.streams.items():
        assert (e["name"], e["version"], e["policy"]) == (stream, EXTENTS_VERSION, "RANDOM")
        assert (e["size"], e["count"], e["end"]) == (per * frame_bytes[stream], -(-ds.nframes // per),
                                                     ds.nframes * frame_bytes[stream]), (stream, e, per)
    assert ds.folds == [fold for _, _, fold in frames]
    samples = np.frombuffer(ds.stream("TraceFile"), ds.sample).reshape(ds.nframes, ds.ntraces, ds.nsamples)
    rows = np.frombuffer(ds.stream("TraceHeaders"), np.uint8).reshape(ds.nframes, ds.ntraces, ds.header_length)
    for k, (traces, headers, _) in enumerate(frames):
        given = np.asarray(traces, np.float32)
        n = len(given)
        np.testing.assert_array_equal(samples[k, :n], given, err_msg="frame {}".format(k + 1))
        assert not samples[k, n:].view(np.uint32).any(), "frame {}: traces past those given".format(k + 1)
        want = np.zeros((n, ds.header_length), np.uint8)
        for label, (form, count, offset) in ds.words.items():
            t = np.dtype(ds.order + WORD_TYPES[form])
            want[:, offset:offset + t.itemsize * count] = stored(headers.get(label, 0), t, count, n).view(np.uint8)
        if not np.array_equal(rows[k, :n], want):
            got = ds.words_of(rows[k, :n])
            for label, values in ds.words_of(want).items():
                np.testing.assert_array_equal(got[label], values, err_msg="frame {} word {}".format(k + 1, label))
            np.testing.assert_array_equal(rows[k, :n], want, err_msg="frame {}: the bytes of no word".format(k + 1))
        assert not rows[k, n:].any(), "frame {}: headers past the traces given".format(k + 1)
    assert ds.properties("Name.properties") == {"DescriptiveName": os.fsdecode(os.path.basename(path))}
    assert ds.status() == {"HasTraces": "true" if any(fold for _, _, fold in frames) else "false"}
    return ds


def cube_frames(array, first, step, xl_first, xl_step, dp_first, dp_last):
    """The frames (traces, headers, fold) a cube writer writes of a cube
    array: inline k of the array as frame k + 1, every trace live, with the
    headers every frame carries (sequence and crossline numbers, trace type,
    the full and live depth range) and its own inline and frame number."""
    nil, nxl = array.shape[:2]
    return [(array[k], {"SEQNO": range(1, nxl + 1), "XLINE_NO": [xl_first + j * xl_step for j in range(nxl)],
                        "TRC_TYPE": 1, "TFULL_S": dp_first, "TLIVE_S": dp_first, "TFULL_E": dp_last,
                        "TLIVE_E": dp_last, "ILINE_NO": first + k * step, "FRAME": k + 1}, nxl) for k in range(nil)]
