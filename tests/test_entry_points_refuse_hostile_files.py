"""One table of every entry point that takes a path from the user (readers,
loaders, file previews, the SEG-Y export's text-header file, the JavaSeis
description files and the dataset folder itself), each run against the same
hostile kinds of file: a named pipe, a link to /dev/zero, a socket, a 2 GiB
sparse file of NUL bytes, a file of random bytes, a file whose first line is
3 MiB and one whose second line is, a folder and a file that may not be read.
Every case must fail at once with an error that names the file the user gave
(a JavaSeis description file: its own path) and says what is wrong with it,
in a child that kills itself after 5 s of one case and whose memory may grow
by 512 MiB only. A new reader adds its row to ROWS."""
import importlib
import json
import os
import random
import shutil
import signal
import subprocess

import pytest

from filetools import (GROW_AT_MOST_512_MIB, device, long_first_line, named_pipe, sparse_nul,
                       unix_socket, unreadable)
from proctools import run_ended

HERE = os.path.dirname(os.path.abspath(__file__))
MODULE = os.path.splitext(os.path.basename(__file__))[0]


def random_bytes(path):
    with open(path, "wb") as f:
        f.write(random.Random(35).randbytes(4 << 20))  # a binary file: a NUL byte comes early


def long_second_line(path):
    with open(path, "wb") as f:
        f.write(b"# text\n" + b"x" * (3 << 20) + b"\n")


NOT_TEXT = "{} is not a text file: it holds a NUL byte"
# kind: how it is made, the error that refuses it and what that says ({}: the file)
KINDS = {
    "named-pipe": (named_pipe, "ValueError", "{} is not a regular file: it is a named pipe"),
    "dev-zero-link": (device, "ValueError", "{} is not a regular file: it is a device"),
    "socket": (unix_socket, "ValueError", "{} is not a regular file: it is a socket"),
    "nul-2gib": (sparse_nul, "ValueError", NOT_TEXT),
    "random-4mib": (random_bytes, "ValueError", NOT_TEXT),
    "line-3mib": (long_first_line, "ValueError", "{} is not a text file: line 1 is longer than 1048576 "),
    "line2-3mib": (long_second_line, "ValueError", "{} is not a text file: line 2 is longer than 1048576 "),
    "folder": (os.mkdir, "IsADirectoryError", "Is a directory: '{}'"),
    "unreadable": (unreadable, "PermissionError", "Permission denied: '{}'"),
}
TEXT = list(KINDS)
# A binary reader takes any bytes: what is hostile to it is the kind of file.
# Whether its header or grid fits the bytes is for its own tests...
BINARY = [k for k in KINDS if k not in ("line-3mib", "line2-3mib", "nul-2gib", "random-4mib")]
# ... but a SEG-Y header of NUL bytes is refused at once
SEGY = BINARY + ["nul-2gib"]
SEGY_NUL = {"nul-2gib": ("ValueError", "{}: unsupported sample format code 0")}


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


def reader(module, name, *args, kinds=TEXT, expect=None):
    return Row(lambda env, case, named: function(module, name)(str(named), *args), kinds, expect=expect,
               modules=[module])


def cube():
    import numpy as np
    from gosurvey.new.new import new_survey_ofgrid
    from tavra.gocube.cube import Cube
    grid = {"IL_FRST": 1, "IL_LAST": 2, "IL_NCRT": 1, "IL_AMNT": 2,
            "XL_FRST": 1, "XL_LAST": 3, "XL_NCRT": 1, "XL_AMNT": 3,
            "DP_FRST": 0.0, "DP_LAST": 12.0, "DP_NCRT": 4.0, "DP_AMNT": 4}
    c = Cube("c")
    c.instofgridD(grid, new_survey_ofgrid(grid).geometry, np.ones((2, 3, 4), "f4"))
    return c


CUBE = "tavra.gocube.cube"


def empty_cube():
    return function(CUBE, "Cube")("c")


def segy_export(env, case, named):
    try:
        function("plugins.gocube.extfmt.segy", "write_segy")(env, str(case / "out.sgy"), stfhfn=str(named))
    finally:
        written = sorted(set(os.listdir(case)) - {named.name})
        if written:
            raise AssertionError("written before the text-header file was refused: {}".format(written))


def parm_beside(case):
    function("plugins.gocube.extfmt.qmxvol", "write_parm")(str(case / "a.parm"), {
        "DATA_PRECISION": 4, "DATA_VEL_TYPE": "VINT", "DEPTH_OUTPUT": "POSITIVE", "TRACE_UNIT": "METERS",
        "PANEL_UNIT": "METERS", "SAMPLE_UNIT": "MSECS", "DATA_UNIT": "METERSPERSEC", "NTRACE": 3, "NPANEL": 2,
        "NSAMPLE": 4, "TRACE_START": 0.0, "PANEL_START": 0.0, "SAMPLE_START": 0.0, "TRACE_INC": 1.0,
        "PANEL_INC": 1.0, "SAMPLE_INC": 4.0, "TRDX": 1.0, "TRDY": 0.0, "PNDX": 0.0, "PNDY": 1.0})
    return case / "a.seis"


def application():
    from qtpy.QtWidgets import QApplication
    return QApplication.instance() or QApplication([])


def preview(module, count, view, joined=None):
    """A page's preview: a text file shown first, then the hostile one typed (a
    JavaSeis page joins its description file to the folder typed); the view must
    still show the first file."""
    def place(case):
        if not joined:
            return case / "picked"
        (case / "ds").mkdir()
        return case / "ds" / joined

    def call(app, case, named):
        page = importlib.import_module(module).Dialog()
        getattr(page, count).edit.setText("50")
        kept = case / "kept"
        kept.mkdir()
        (kept / (joined or "k.txt")).write_text("kept\n")
        for typed in (kept if joined else kept / "k.txt", named.parent if joined else named):
            page.input.lineedit.edit.setText(str(typed))
            try:
                page.load_lines()
            finally:
                shown = getattr(page, view).toPlainText()
                if shown != "kept\n":
                    raise AssertionError("the view shows {!r}".format(shown[:40]))
    return Row(call, place=place, prepare=application, modules=[module])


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


def js_open(env, case, named):
    function("pieseis.io.jsfile", "JavaSeisDataset").open(str(case / "a.js"))


def js_read(env, case, named):
    function("plugins.gocube.extfmt.javaseis", "read_javaseis")(empty_cube(), str(case / "a.js"))


# who opens a dataset: the library, and the cube module's reader
JS_READERS = {"pieseis": (js_open, ["pieseis.io.jsfile"]),
              "read_javaseis": (js_read, ["plugins.gocube.extfmt.javaseis", CUBE])}


def dataset_file(name, who, kinds=TEXT, expect=None):
    """The user gives the dataset folder; its file `name` is the hostile one."""
    def place(case):
        path = dataset(case / "a.js") / name
        os.remove(path)
        return path
    call, modules = JS_READERS[who]
    return Row(call, kinds, place=place, expect=expect, modules=modules)


# a description is refused by its size first, before it is read
TOO_LARGE = {"nul-2gib": ("ValueError", "{} is not a JavaSeis description: it holds 2147483648 bytes")}


# The dataset folder itself: anything but a folder is refused as no folder; an
# empty folder lacks its description, and a folder that may not be read fails
# at its first file (both errors name that file, within the folder given).
NOT_A_FOLDER = dict.fromkeys(TEXT, ("NotADirectoryError", "Not a directory: '{}'"))
NOT_A_FOLDER.update({"folder": ("FileNotFoundError", "No such file or directory: '{}/FileProperties.xml'"),
                     "unreadable": ("PermissionError", "Permission denied: '{}/FileProperties.xml'")})


def dataset_folder(who):
    call, modules = JS_READERS[who]
    return Row(call, place=lambda case: case / "a.js", expect=NOT_A_FOLDER, modules=modules,
               make={"unreadable": lambda path: os.chmod(dataset(path), 0)})


ROWS = {
    # text files read line by line here
    "read_sgmt": reader("plugins.gosurvey.impt.geomparse", "read_sgmt"),
    "read_qmcrn": reader("plugins.gosurvey.impt.geomparse", "read_qmcrn"),
    "read_sgmt_old": reader("plugins.gosurvey.impt.geomparse", "read_sgmt_old"),
    "read_parm": reader("plugins.gocube.extfmt.qmxvol", "read_parm"),
    "read_parm_old": reader("plugins.gocube.extfmt.qmxvol", "read_parm_old"),
    "write_segy-stfhfn": Row(segy_export, prepare=cube, modules=["plugins.gocube.extfmt.segy"]),
    # header lines read here, the rest by pandas (lines passed over are not looked at)
    "read_tabdump": reader("plugins.gopoint.impt.gathertab", "read_tabdump", expect={
        "line-3mib": ("ValueError", "{} is not a header dump: line 1 runs past 1048576 bytes before its first"),
        "line2-3mib": ("ValueError", "{} is not a header dump: line 2 runs past 1048576 bytes before its first")}),
    "read_tabdump-skip-10": reader("plugins.gopoint.impt.gathertab", "read_tabdump", 10, expect=dict.fromkeys(
        ("line-3mib", "line2-3mib"), ("ValueError", "No data line found in {}"))),
    # its data lines, after a header row, may be of any length
    "read_sdt": reader("plugins.gopoint.impt.blankcols", "read_sdt", kinds=[k for k in TEXT if k != "line2-3mib"]),
    # parsers that are not ours
    "load_gocad_pline": reader("plugins.goline.impt.feedpath", "load_gocad_pline"),
    "load_line_csv": reader("plugins.goline.impt.feedpath", "load_line_csv"),
    # file previews of the import pages
    "preview-cornerin": preview("plugins.gosurvey.impt.cornerin", "previewLines", "textBrowser"),
    "preview-edgein": preview("plugins.gosurvey.impt.edgein", "preview_lines", "text_browser"),
    "preview-framesin": preview("plugins.gocube.impt.framesin", "previewLines", "textBrowser",
                                "FileProperties.xml"),
    "preview-polyin": preview("plugins.goline.impt.polyin", "previewLines", "textBrowser"),
    "preview-rowsin": preview("plugins.golabel.impt.rowsin", "previewLines", "textBrowser"),
    "preview-meshin": preview("plugins.gotsurf.impt.meshin", "previewLines", "textBrowser"),
    "preview-trclist": preview("plugins.gopoint.impt.trclist", "preview_lines", "textBrowser"),
    "preview-arrayin": preview("plugins.gopoint.impt.arrayin", "previewLines", "textBrowser"),
    "preview-dotsetin": preview("plugins.gopoint.impt.dotsetin", "previewLines", "textBrowser"),
    # binary files
    "read_seis": reader("plugins.gocube.extfmt.qmxvol", "read_seis", 1, 1, 1, kinds=BINARY),
    "read_parms-seis": Row(lambda env, case, named: function("plugins.gocube.extfmt.qmxvol", "read_parms")(
        empty_cube(), str(case / "a.parm")), BINARY, place=parm_beside,
        modules=["plugins.gocube.extfmt.qmxvol", CUBE]),
    "read_segy": Row(lambda env, case, named: function("plugins.gocube.extfmt.segy", "read_segy")(
        empty_cube(), str(named)), SEGY, expect=SEGY_NUL, modules=["plugins.gocube.extfmt.segy", CUBE]),
    "readSegy": reader("segypy.segypy", "readSegy", {"Inline3D": {"pos": 188, "type": "int32"}}, kinds=SEGY,
                       expect=SEGY_NUL),
    # JavaSeis, through the library and through the cube module's reader
    **{"{}-{}".format(who, name): dataset_file(name, who, expect=TOO_LARGE)
       for who in JS_READERS
       for name in ("FileProperties.xml", "TraceFile.xml", "TraceHeaders.xml", "VirtualFolders.xml")},
    "pieseis-TraceMap": dataset_file("TraceMap", "pieseis", BINARY),
    **{who + "-folder": dataset_folder(who) for who in JS_READERS},
}

# Runs the named kinds of one row, each in a folder of its own; prints "@@" and
# the kind when a case starts, and again with what it met when it ends.
CHILD = """
import contextlib, importlib, io, json, os, pathlib, signal, sys
sys.path.insert(0, {here!r})
from {module} import KINDS, ROWS
row = ROWS[{name!r}]
quiet = contextlib.redirect_stdout(io.StringIO())
with quiet:
    env = row.prepare()
    for module in row.modules:
        importlib.import_module(module)
""" + GROW_AT_MOST_512_MIB + """
for kind in {kinds!r}:
    case = pathlib.Path({folder!r}) / kind
    case.mkdir()
    with quiet:
        named = row.place(case)
        row.make.get(kind, KINDS[kind][0])(named)
    print("@@", json.dumps([kind]), flush=True)
    signal.alarm(5)  # not caught: a case that holds on ends the child
    try:
        with quiet:
            row.call(env, case, named)
        got = ["returned", ""]
    except Exception as e:
        got = [type(e).__name__, str(e)]
    signal.alarm(0)
    print("@@", json.dumps([kind, str(named)] + got), flush=True)
"""

ENV = dict(os.environ, **{"data_io/segy": "True", "data_io/javaseis": "True"})
DROP_DAC = ["setpriv", "--inh-caps=-dac_override,-dac_read_search",
            "--bounding-set=-dac_override,-dac_read_search"]


def run_child(code, launcher, folder, timeout):
    """(exit status, output, errors) of the child, which is ended with every
    process it started (its process group) when it ends or runs out of time."""
    with open(folder / "out", "w+") as out, open(folder / "err", "w+") as err:
        proc = run_ended([*launcher, "/usr/bin/python3", "-c", code], timeout, env=ENV, stdout=out, stderr=err)
        out.seek(0)
        err.seek(0)
        return proc.returncode, out.read(), err.read()


def run_row(name, kinds, folder, launcher):
    """{kind: [named path, error type or "returned", message]} of one row. A child
    that a case killed starts again with the kinds after it."""
    got, left = {}, list(kinds)
    while left:
        code = CHILD.format(here=HERE, module=MODULE, name=name, kinds=left, folder=str(folder))
        returncode, stdout, stderr = run_child(code, launcher, folder, 60 + 10 * len(left))
        started = None
        for line in stdout.splitlines():
            if not line.startswith("@@ "):
                continue
            item = json.loads(line[3:])
            if len(item) == 1:
                started = item[0]
            else:
                got[item[0]], started = item[1:], None
        if started:
            how = "held on for 5 s" if returncode == -signal.SIGALRM else "died ({})".format(returncode)
            got[started] = [None, how, stderr[-2000:]]
        elif not [k for k in left if k in got]:
            raise AssertionError("the child ran no case ({}):\n{}".format(returncode, stderr))
        left = [k for k in left if k not in got]
    return got


@pytest.fixture(scope="module")
def launcher(tmp_path_factory):
    """(command words that run a child which a file's mode stops, None), or
    (None, why not) where no such child can be had."""
    words = []
    if os.geteuid() == 0:
        if not shutil.which("setpriv"):
            return None, "setpriv (util-linux) is missing: root reads a file of mode 000"
        words = DROP_DAC
    path = tmp_path_factory.mktemp("dac") / "f"
    unreadable(path)
    proc = subprocess.run([*words, "/usr/bin/python3", "-c", "open({!r}).read()".format(str(path))],
                          capture_output=True)
    if proc.returncode == 0:
        return None, "a file of mode 000 is read here all the same"
    return words, None


@pytest.fixture(scope="module")
def outcomes(launcher, tmp_path_factory):
    """The outcomes of a row's cases, run once per row."""
    words, why = launcher
    done = {}

    def of(name):
        if name not in done:
            kinds = [k for k in ROWS[name].kinds if why is None or k != "unreadable"]
            # short folder names: a socket's path must fit 108 bytes
            done[name] = run_row(name, kinds, tmp_path_factory.mktemp("r"), words or [])
        return done[name]
    return of


CASES = [(name, kind) for name, row in ROWS.items() for kind in row.kinds]


@pytest.mark.parametrize("name,kind", CASES, ids=["{}-{}".format(*c) for c in CASES])
def test_entry_point_refuses_hostile_file_at_once_naming_it(launcher, outcomes, name, kind):
    if kind == "unreadable" and launcher[1]:
        pytest.skip(launcher[1])
    named, error, message = outcomes(name)[kind]
    expected, says = ROWS[name].expect.get(kind, KINDS[kind][1:])
    assert error == expected and says.format(named) in message, "{}: {}".format(error, message)
