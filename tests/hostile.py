"""The rows of the table of hostile files (tests/test_entry_points_refuse_hostile_files.py),
made from a row's spec in the test and again in the child that runs it."""
import importlib
import os
import random

from bindings import Binding, Param, base_kind, bindings, int_field, module_names
from filetools import device, long_first_line, named_pipe, sparse_nul, unix_socket, unreadable


def random_bytes(path):
    with open(path, "wb") as f:
        f.write(random.Random(35).randbytes(4 << 20))  # a binary file: a NUL byte comes early


def long_second_line(path):
    with open(path, "wb") as f:
        f.write(b"# text\n" + b"x" * (3 << 20) + b"\n")


# a good start of 8 KiB in a few lines: past the NUL probe, before a preview's last line
HEAD = (b"#" + b"x" * 1022 + b"\n") * 8


def nul_after_text(path):
    with open(path, "wb") as f:
        f.write(HEAD)
        f.truncate(2 << 30)  # 2 GiB of NUL bytes past a good start: one endless line


def line_after_text(path):
    with open(path, "wb") as f:
        f.write(HEAD + b"1234 " * (3 << 18))  # 3.75 MiB of digits that never end their line


NOT_TEXT = "{} is not a text file: it holds a NUL byte"
LONG_LINE = r"^{} is not a (text file|header dump): line 9 (is longer than|runs past) 1048576 "
# kind: how it is made, the error that refuses it and what that says ({}: the
# file; a pattern where it starts with ^)
KINDS = {
    "named-pipe": (named_pipe, "ValueError", "{} is not a regular file: it is a named pipe"),
    "dev-zero-link": (device, "ValueError", "{} is not a regular file: it is a device"),
    "socket": (unix_socket, "ValueError", "{} is not a regular file: it is a socket"),
    "nul-2gib": (sparse_nul, "ValueError", NOT_TEXT),
    "random-4mib": (random_bytes, "ValueError", NOT_TEXT),
    "line-3mib": (long_first_line, "ValueError", "{} is not a text file: line 1 is longer than 1048576 "),
    "line2-3mib": (long_second_line, "ValueError", "{} is not a text file: line 2 is longer than 1048576 "),
    "nul-after-text": (nul_after_text, "ValueError", LONG_LINE),
    "line-after-text": (line_after_text, "ValueError", LONG_LINE),
    "folder": (os.mkdir, "IsADirectoryError", "Is a directory: '{}'"),
    "unreadable": (unreadable, "PermissionError", "Permission denied: '{}'"),
}
# the kinds whose files (sparse ones) take more than a small file size limit allows
FILE_SIZES = {"nul-2gib": 2 << 30, "nul-after-text": 2 << 30}
TEXT = list(KINDS)
# A binary reader takes any bytes: what is hostile to it is the kind of file.
# Whether its header or grid fits the bytes is for its own tests...
BINARY = ["named-pipe", "dev-zero-link", "socket", "folder", "unreadable"]
# ... but a SEG-Y header of NUL bytes is refused at once
SEGY = BINARY + ["nul-2gib"]

TEXT_KINDS = ("text file", "text file for a parser")
READ_KINDS = TEXT_KINDS + ("binary file", "dataset folder")


class Row:
    """An entry point: call(env, case, named) hands it the path the user would
    give, for the hostile file `named` that place(case) chose in the case's own
    folder; env is what prepare() made once in the child, which imports
    `modules` before any case too (no import runs in a case's 5 s). `make` and
    `expect` replace a kind's maker, and its error and message, for this row."""

    def __init__(self, call, kinds=TEXT, place=None, prepare=None, make=None, expect=None, modules=()):
        self.call, self.kinds, self.modules = call, kinds, modules
        self.place = place or (lambda case: case / "picked")
        self.prepare = prepare or (lambda: None)
        self.make, self.expect = make or {}, expect or {}


def function(module, name):
    return getattr(importlib.import_module(module), name)


CUBE = "tavra.gocube.cube"


def empty_cube(case):
    return function(CUBE, "Cube")("c")


def cube(case):
    import numpy as np
    from gosurvey.new.new import new_survey_ofgrid
    grid = {"IL_FRST": 1, "IL_LAST": 2, "IL_NCRT": 1, "IL_AMNT": 2,
            "XL_FRST": 1, "XL_LAST": 3, "XL_NCRT": 1, "XL_AMNT": 3,
            "DP_FRST": 0.0, "DP_LAST": 12.0, "DP_NCRT": 4.0, "DP_AMNT": 4}
    c = empty_cube(case)
    c.instofgridD(grid, new_survey_ofgrid(grid).geometry, np.ones((2, 3, 4), "f4"))
    return c


# What a row gives the other parameters of a function whose path is the hostile
# one, by the parameter's name (or "<function>:<name>"), made in the case's
# folder. A parameter with a default is left out.
VALUES = {
    "cube": empty_cube,
    "write_segy:cube": cube,
    "outfn": lambda case: str(case / "out"),
    "survey": lambda case: None,
    "object_name": lambda case: "o",
    "custom_hdr": lambda case: {"Inline3D": {"pos": 188, "type": "int32"}},
}


def job_manager():
    from tavra.widgets.datatree import DataTree
    application()
    return function("plugins.gocube.ruzevazir", "Ruzevazir")(DataTree())


# The object a method is called on, by its class: made once in the child.
INSTANCES = {"Ruzevazir": job_manager}

# Where a reader's own refusal of a kind says more than the door's: each family
# of readers, by the name of the function, whoever hands it the path.
SEGY_NUL = {"nul-2gib": ("ValueError", "{}: unsupported sample format code 0")}
EXPECT = {
    "segypy.segypy.readSegy": SEGY_NUL, "gocube.extfmt.segy.read_segy": SEGY_NUL, "gocube.extfmt.segy.load_cube": SEGY_NUL,
    "gopoint.impt.gathertab.read_tabdump": {
        "line-3mib": ("ValueError", "{} is not a header dump: line 1 runs past 1048576 bytes before its first"),
        "line2-3mib": ("ValueError", "{} is not a header dump: line 2 runs past 1048576 bytes before its first")},
}
# A function that writes as well: the case's folder holds nothing new after a refusal.
WRITERS = {"gocube.extfmt.segy.write_segy"}


def value_for(binding, param, case):
    name = binding.qualname.rpartition(".")[2]
    make = VALUES.get("{}:{}".format(name, param.name)) or VALUES.get(param.name)
    if make is None and int_field(param.kind):
        return 1
    if make is None:
        raise AssertionError("no value for the parameter {} of {}: add one to VALUES".format(param.name, binding.id))
    return make(case)


def call_of(binding, param):
    """call(env, case, path): the function with `path` in the parameter and the
    values of VALUES in the others; env is the instance of a method."""
    def call(env, case, path):
        kw = {p.name: value_for(binding, p, case) for p in binding.own_params()
              if not p.has_default and p.name != param.name}
        kw[param.name] = str(path)
        owner, _, name = binding.qualname.rpartition(".")
        before = set(os.listdir(case))
        try:
            if name == "__init__":
                function(binding.module, owner)(**kw)
            else:
                fn, takes_self = binding.target()
                fn(env, **kw) if takes_self else fn(**kw)
        finally:
            written = set(os.listdir(case)) - before
            if binding.id in WRITERS and written:
                raise AssertionError("written before the file was refused: {}".format(sorted(written)))
    return call


def prepare_of(binding):
    owner, _, name = binding.qualname.rpartition(".")
    if not owner or name == "__init__" or not binding.target()[1]:
        return None
    if owner not in INSTANCES:
        raise AssertionError("no {} to call {} on: add one to INSTANCES".format(owner, binding.id))
    return INSTANCES[owner]


def dataset(path):
    """A small complete dataset at `path`, written by the library."""
    import numpy as np
    from pieseis.io.jsfile import JavaSeisDataset
    from pieseis.io.stock_props import stock_props
    jsd = JavaSeisDataset.open(str(path), "w", axis_lengths=[4, 3, 2], axis_propdefs={
        "DEPTH": stock_props["SAMPLE"], "XLINE_NO": stock_props["XLINE_NO"], "ILINE_NO": stock_props["ILINE_NO"]})
    for k in (1, 2):
        jsd.write_frame(np.ones((3, 4), "f4"), {}, 3, k)
    return path


# A dataset's own files: its descriptions and its trace map. A description is
# refused by its size first, before it is read.
DESCRIPTIONS = ("FileProperties.xml", "TraceFile.xml", "TraceHeaders.xml", "VirtualFolders.xml")
TOO_LARGE = {"nul-2gib": ("ValueError", "{} is not a JavaSeis description: it holds 2147483648 bytes"),
             "nul-after-text": ("ValueError", "{} is not a JavaSeis description: it holds 2147483648 bytes")}
MEMBERS = {**{name: (TEXT, TOO_LARGE) for name in DESCRIPTIONS}, "TraceMap": (BINARY, {})}

# The dataset folder itself: anything but a folder is refused as no folder; an
# empty folder lacks its description, and a folder that may not be read fails
# at its first file (both errors name that file, within the folder given).
NOT_A_FOLDER = dict.fromkeys(TEXT, ("NotADirectoryError", "Not a directory: '{}'"))
NOT_A_FOLDER.update({"folder": ("FileNotFoundError", "No such file or directory: '{}/FileProperties.xml'"),
                     "unreadable": ("PermissionError", "Permission denied: '{}/FileProperties.xml'")})


def parameter_row(module, qualname, name, member):
    """The row of one path parameter (of a dataset folder: the folder itself,
    member None, or one of its files as the hostile one)."""
    binding = next(b for b in bindings_of(module) if b.qualname == qualname)
    param = next(p for p in binding.params if p.name == name)
    call = call_of(binding, param)
    modules = [module, CUBE, "gosurvey.new.new"]
    kind = base_kind(param.kind)
    expect = EXPECT.get(binding.id, {})
    if kind != "dataset folder":
        kinds = TEXT if kind in TEXT_KINDS else SEGY if "nul-2gib" in expect else BINARY
        return Row(call, kinds, prepare=prepare_of(binding), expect=expect, modules=modules)
    modules.append("pieseis.io.jsfile")
    if member is None:
        return Row(lambda env, case, named: call(env, case, named), place=lambda case: case / "a.js",
                   expect=NOT_A_FOLDER, modules=modules, prepare=prepare_of(binding),
                   make={"unreadable": lambda path: os.chmod(dataset(path), 0)})

    def place(case):
        path = dataset(case / "a.js") / member
        os.remove(path)
        return path
    kinds, expect = MEMBERS[member]
    return Row(lambda env, case, named: call(env, case, case / "a.js"), kinds, place=place, expect=expect,
               modules=modules, prepare=prepare_of(binding))


def bindings_of(module):
    mod = importlib.import_module(module)
    return [Binding(module, q, tuple(Param(*p) for p in params)) for q, params in mod.__kit_signatures__.items()]


# ------------------------------------------------------------------ the file previews of the pages

APPS = []


def application():
    """The Qt application, made once and kept for the child's life."""
    from qtpy.QtWidgets import QApplication
    if not APPS:
        APPS.append(QApplication.instance() or QApplication([]))
    return APPS[0]


def preview_row(module, cls):
    """A page's preview: a text file shown first, then the hostile one typed (a
    page that joins a file to the folder typed, as the JavaSeis page joins its
    description, gets the folder); the view must still show the first file."""
    spec = vars(function(module, cls))["__kit_preview__"]
    joined = spec["file"]

    def place(case):
        if not joined:
            return case / "picked"
        (case / "ds").mkdir()
        return case / "ds" / joined

    def call(app, case, named):
        page = function(module, cls)()
        getattr(page, spec["count"]).edit.setText("50")
        kept = case / "kept"
        kept.mkdir()
        (kept / (joined or "k.txt")).write_text("kept\n")
        for typed in (kept if joined else kept / "k.txt", named.parent if joined else named):
            getattr(page, spec["input"]).lineedit.edit.setText(str(typed))
            try:
                page.load_lines()
            finally:
                shown = getattr(page, spec["view"]).toPlainText()
                if shown != "kept\n":
                    raise AssertionError("the view shows {!r}".format(shown[:40]))
    return Row(call, place=place, prepare=application, modules=[module])


# ------------------------------------------------------------------ files that a file names

def parm_beside(case):
    function("plugins.gocube.extfmt.qmxvol", "write_parm")(str(case / "a.parm"), {
        "DATA_PRECISION": 4, "DATA_VEL_TYPE": "VINT", "DEPTH_OUTPUT": "POSITIVE", "TRACE_UNIT": "METERS",
        "PANEL_UNIT": "METERS", "SAMPLE_UNIT": "MSECS", "DATA_UNIT": "METERSPERSEC", "NTRACE": 3, "NPANEL": 2,
        "NSAMPLE": 4, "TRACE_START": 0.0, "PANEL_START": 0.0, "SAMPLE_START": 0.0, "TRACE_INC": 1.0,
        "PANEL_INC": 1.0, "SAMPLE_INC": 4.0, "TRDX": 1.0, "TRDY": 0.0, "PNDX": 0.0, "PNDY": 1.0})
    return case / "a.seis"


def named_inside_row(name):
    # the seis file beside a parm file, named by the parm file's name
    assert name == "qmx-seis"
    return Row(lambda env, case, named: function("plugins.gocube.extfmt.qmxvol", "read_parms")(
        empty_cube(case), str(case / "a.parm")), BINARY, place=parm_beside,
        modules=["plugins.gocube.extfmt.qmxvol", CUBE])


def make_row(spec):
    what, *args = spec
    return {"parameter": parameter_row, "preview": preview_row, "inside": named_inside_row}[what](*args)


def row_specs():
    """{row id: spec}: every path parameter read, from the bindings (a helper of
    pickling, named _..., is no entry point), every page with a preview, and
    the files that a file names."""
    specs = {}
    for b in bindings():
        if b.qualname.rpartition(".")[2].startswith("_") and not b.qualname.endswith(".__init__"):
            continue
        for p in b.own_params():
            kind = base_kind(p.kind)
            if kind not in READ_KINDS:
                continue
            ident = "{}-{}".format(b.id, p.name)
            for member in ([None, *MEMBERS] if kind == "dataset folder" else [None]):
                specs[ident + ("-" + member if member else "")] = ("parameter", b.module, b.qualname, p.name, member)
    for name in module_names():
        for attr, value in vars(importlib.import_module(name)).items():
            if isinstance(value, type) and value.__module__ == name and "__kit_preview__" in vars(value):
                specs["preview-{}.{}".format(name.replace("plugins.", ""), attr)] = ("preview", name, attr)
    specs["gocube.extfmt.qmxvol.read_parms-parmfn-seis"] = ("inside", "qmx-seis")
    readers = {"{}.{}".format(spec[1].replace("plugins.", ""), spec[2]) for spec in specs.values()
               if spec[0] == "parameter"}
    stale = set(EXPECT) - readers
    assert not stale, "EXPECT names no binding with a path: {}".format(sorted(stale))
    return specs


