"""Whole numbers from a caller that no C++ integer, or no field, holds.

Every parameter of a bound function that the kit converts as an integer (a
count, an index, a header word of its width) takes its rows from the bindings
themselves: each refuses what is not an integer with a TypeError, what does
not fit with a ValueError naming the parameter and the value, and a count
below 1 with a ValueError naming it. A new parameter has its rows without
anyone writing them.

The integers a caller hands in inside something else (a grid dictionary's
amounts, a dataset's axis lengths, a parm file's counts, typed text) are listed
in ROWS: each refuses them with a ValueError (or Python's OverflowError) that
names the value and what it is, and a count below 1 with a ValueError naming
the key (and, for the qmx pair, the file). A cube passed in stays as it was.

Every row runs in a child of bounded memory and time: a value taken at its word
could ask for terabytes, or loop for ever."""
import json
from collections import namedtuple

import pytest

from bindings import bindings, int_field
from conftest import run_python
from filetools import GROW_AT_MOST_512_MIB

BEYOND = [2 ** 63, 2 ** 64 + 4, 10 ** 30, -2 ** 63 - 1]
BELOW_ONE = [0, -1]

# kind: "count" takes BEYOND and BELOW_ONE, "int" BEYOND only.
# names: what the message must name besides the value ({path} is the file the row reads).
# below: for a count below 1, a fixed message that the row keeps instead.
# code: defines call(V) and, where a cube or a folder could be changed, untouched().
Row = namedtuple("Row", "id kind names code below", defaults=(None,))

QT = """
from qtpy.QtWidgets import QApplication
app = QApplication([])
"""

JS_LIB = """
from pieseis.io.jsfile import JavaSeisDataset
from pieseis.io.stock_props import stock_props
PROPS = {"DEPTH": stock_props["SAMPLE"], "XLINE_NO": stock_props["XLINE_NO"], "ILINE_NO": stock_props["ILINE_NO"]}
def dataset(path, **kw):
    return JavaSeisDataset.open(path, "w", **dict(dict(axis_lengths=[4, 3, 2], axis_propdefs=PROPS), **kw))
WRITTEN = os.path.join(TMP, "written.js")
jsd = dataset(WRITTEN)
for k in (1, 2):
    jsd.write_frame(np.ones((3, 4), "f4"), {}, 3, k)
"""


def pieseis_open(key, axis, kind):
    values = {"axis_lengths": "[4, 3, 2]", "axis_lstarts": "[1, 1, 1]", "axis_lincs": "[1, 1, 1]"}[key]
    return Row("pieseis-open-{}[{}]".format(key, axis), kind, ["{}[{}]".format(key, axis)], JS_LIB + """
def call(V):
    values = {values}
    values[{axis}] = V
    path = os.path.join(TMP, "new.js")
    return dataset(path, {key}=values)
""".format(values=values, axis=axis, key=key))


JS_MODULE = """
os.environ["data_io/javaseis"] = "True"
from plugins.gocube.extfmt import javaseis
from tavra.gocube.cube import Cube
from gosurvey.new.new import new_survey_ofgrid
javaseis.NCORE = 1
GRID = {"IL_FRST": 2001, "IL_LAST": 2003, "IL_NCRT": 2, "IL_AMNT": 2,
        "XL_FRST": 1001, "XL_LAST": 1003, "XL_NCRT": 1, "XL_AMNT": 3,
        "DP_FRST": 0.0, "DP_LAST": 12.0, "DP_NCRT": 4.0, "DP_AMNT": 4}
"""


def javaseis_write(key, kind):
    return Row("javaseis-write_javaseis-" + key, kind, [key], JS_MODULE + """
OUT = os.path.join(TMP, "out.js")
def call(V):
    cube = Cube("c")
    cube.instofgridD(GRID, new_survey_ofgrid(GRID).geometry, np.zeros((2, 3, 4), "f4"), dataVelType="V")
    cube.dict_vidx["{key}"] = V
    javaseis.write_javaseis(cube, OUT)
def untouched():
    return not os.path.exists(OUT)
""".format(key=key))


def javaseis_read(axis):
    return Row("javaseis-read_javaseis-axis_lengths[{}]".format(axis), "count",
               ["axis_lengths[{}]".format(axis), "{path}"], JS_MODULE + """
from types import SimpleNamespace
path = os.path.join(TMP, "any.js")
class Dataset:
    def __init__(self, lengths):
        self.file_properties = SimpleNamespace(
            nr_dimensions=3, axis_labels=["DEPTH", "XLINE_NO", "ILINE_NO"], axis_lengths=lengths,
            physical_origins=[0.0, 0.0, 0.0], physical_deltas=[4.0, 1.0, 1.0],
            logical_origins=[1, 1001, 2001], logical_deltas=[1, 1, 2])
    def read_frame_trcs(self, iframe):
        return np.zeros(self.file_properties.axis_lengths[1:0:-1], "f4")
lengths = [4, 3, 2]
javaseis.jsfile = SimpleNamespace(JavaSeisDataset=SimpleNamespace(open=lambda p: Dataset(list(lengths))))
def call(V):
    global cube
    cube = Cube("c")
    lengths[{axis}] = V
    javaseis.read_javaseis(cube, path)
def untouched():
    return cube.dict_vidx is None and cube.prop == {{}}
""".format(axis=axis))


QMX = """
from plugins.gocube.extfmt import qmxvol
from tavra.gocube.cube import Cube
COUNTS = {"NPANEL": 3, "NTRACE": 4, "NSAMPLE": 5}
def pair(**counts):
    # the seis file holds as many values as the counts ask for, where that is a few
    p = {"DATA_PRECISION": 4, "DATA_VEL_TYPE": "V", "DEPTH_OUTPUT": "POSITIVE", "TRACE_UNIT": "M",
         "PANEL_UNIT": "M", "SAMPLE_UNIT": "MS", "DATA_UNIT": "MPS", "TRACE_START": 0.0,
         "PANEL_START": 0.0, "SAMPLE_START": 0.0, "TRACE_INC": 1.0, "PANEL_INC": 1.0, "SAMPLE_INC": 4.0,
         "TRDX": 1.0, "TRDY": 0.0, "PNDX": 0.0, "PNDY": 1.0}
    p.update(COUNTS, **counts)
    qmxvol.write_parm(PARM, p)
    n = p["NPANEL"] * p["NTRACE"] * p["NSAMPLE"]
    np.zeros(n if 0 <= n < 10 ** 6 else 60, ">f4").tofile(SEIS)
PARM, SEIS = os.path.join(TMP, "pair.parm"), os.path.join(TMP, "pair.seis")
"""


def qmx_read_parms(key):
    return Row("qmx-read_parms-" + key, "count", [key, "{path}"], QMX + """
def call(V):
    global cube
    cube = Cube("c")
    pair({key}=V)
    qmxvol.read_parms(cube, PARM)
def untouched():
    return cube.prop == {{}} and cube.dict_parm is None and cube.dict_vidx is None
""".format(key=key))


def qmx_load_cube(key):
    return Row("qmx-load_cube-" + key, "count", [key, "{path}"], QMX + """
def call(V):
    pair({key}=V)
    return qmxvol.load_cube(PARM, None)
""".format(key=key))


def cage(key):
    return Row("wirebox-transform_to_cube-" + key, "count", [key], QT + """
from types import SimpleNamespace
from plugins.gocube.wirebox import Cage
def call(V):
    v = dict(IL_AMNT=11, XL_AMNT=21, DP_AMNT=51, DP_NCRT=4)
    v["{key}"] = V
    cube = SimpleNamespace(dict_vidx=v, dict_parm=dict(PNDX=0, PNDY=25, TRDX=12.5, TRDY=0),
                           dict_vxyz=dict(AXIS_ORX=100, AXIS_ORY=200, AXIS_ORZ=10),
                           survey=SimpleNamespace(thumb="up", azimuth={{"iline": 0.0}}))
    Cage().transform_to_cube(cube)
""".format(key=key))


SEGY = """
from segypy import segypy
path = os.path.join(TMP, "a.sgy")
def write(dt=4000, **headers):
    hdr = {"Inline3D": {0: 1, 1: 1}, "Crossline3D": {0: 1, 1: 2}}
    hdr.update(headers)
    segypy.writeSegy(path, np.zeros((4, 2), "f4"), dt, "", hdr)
"""


RESAMPLE = """
from plugins.gocube import resample
resample.myprint = lambda *a: None
OLD = {"IL_FRST": 1, "IL_LAST": 3, "IL_NCRT": 1, "IL_AMNT": 3, "XL_FRST": 1, "XL_LAST": 4, "XL_NCRT": 1,
       "XL_AMNT": 4, "DP_FRST": 0.0, "DP_LAST": 20.0, "DP_NCRT": 5.0, "DP_AMNT": 5}
"""


def resample(fn, key):
    return Row("resample-{}-{}".format(fn, key), "count", [key], RESAMPLE + """
def call(V):
    new = dict(OLD, {key}=V)
    return resample.{fn}(np.zeros((3, 4, 5)), OLD, new)
""".format(fn=fn, key=key))


SURFACES = QT + """
from gogsurf.surface import make_gsurface
from plugins.gocube import ruzevazir
from plugins.gocube.cube import Cube
from tavra.widgets.datatree import DataTree
tree = DataTree()
tree.main.progress_bar = type("Bar", (), {"setRange": lambda *a: None, "setValue": lambda *a: None})()
tree.add_object_property = lambda *a: None
tree.add_object(make_gsurface("top", np.full((2, 3), 5.0), amp=1.0))
rz = ruzevazir.Ruzevazir(tree)
GRID = {"IL_FRST": 1, "IL_LAST": 2, "IL_NCRT": 1, "IL_AMNT": 2, "XL_FRST": 1, "XL_LAST": 3, "XL_NCRT": 1,
        "XL_AMNT": 3, "DP_FRST": 0.0, "DP_LAST": 12.0, "DP_NCRT": 4.0, "DP_AMNT": 4}
def new_cube(**change):
    global cube
    cube = Cube("c%d" % len(tree.object_data))
    cube.dict_vidx = dict(GRID, **change)
    tree.add_object(cube)
    return cube.name
def untouched():
    return cube.prop == {}
"""


def surface_job(worker, key):
    names = {"horizonattr_worker": '"top", "amp"', "horizonveil_worker": '"top", "mask"'}[worker]
    return Row("ruzevazir-{}-{}".format(worker, key), "count", [key], SURFACES + """
def call(V):
    rz.{worker}(new_cube({key}=V), {names}, 1)
""".format(worker=worker, names=names, key=key))


def page(mod, fill, names):
    return Row("page-{}-{}".format(mod.rpartition(".")[2], names[0].replace(" ", "_")), "int", names, QT + """
from {mod} import Dialog
dlg = Dialog()
dlg.sig_start.connect(lambda *a: None)
def call(V):
    {fill}
""".format(mod=mod, fill=fill))


ROWS = [
    *[pieseis_open("axis_lengths", axis, "count") for axis in (0, 1, 2)],
    pieseis_open("axis_lstarts", 1, "int"), pieseis_open("axis_lincs", 2, "int"),
    Row("pieseis-open-propdef-count", "count", ["XLINE_NO", "count"], JS_LIB + """
from types import SimpleNamespace
def call(V):
    xl = stock_props["XLINE_NO"]
    propdef = SimpleNamespace(label=xl.label, description=xl.description, format=xl.format, count=V)
    return dataset(os.path.join(TMP, "new.js"), axis_propdefs=dict(PROPS, XLINE_NO=propdef))
"""),
    *[javaseis_write(key, "count") for key in ("IL_AMNT", "XL_AMNT", "DP_AMNT")],
    *[javaseis_write(key, "int") for key in ("IL_FRST", "XL_NCRT", "DP_FRST")],
    *[javaseis_read(axis) for axis in (0, 1, 2)],
    *[qmx_read_parms(key) for key in ("NPANEL", "NTRACE", "NSAMPLE")],
    qmx_load_cube("NPANEL"),
    *[cage(key) for key in ("IL_AMNT", "XL_AMNT", "DP_AMNT")],
    Row("segypy-readSegy-pos", "int", ["Extra", "pos"], SEGY + """
write()
def call(V):
    return segypy.readSegy(path, {"Extra": {"pos": V, "type": "int32"}})
"""),
    Row("segypy-writeSegy-header-value", "int", ["cdpX", "trace 1"], SEGY + """
def call(V):
    write(cdpX={0: 5, 1: V})
"""),
    Row("segypy-writeSegy-header-list-value", "int", ["cdpY", "trace 0"], SEGY + """
def call(V):
    write(cdpY=[V, 5])
"""),
    Row("segypy-writeSegy-dt", "int", ["sample interval"], SEGY + """
def call(V):
    write(dt=V)
"""),
    *[resample(fn, key) for fn in ("rspCube_Map", "rspCube_RGI") for key in ("IL_AMNT", "XL_AMNT", "DP_AMNT")],
    *[surface_job(w, key) for w in ("horizonattr_worker", "horizonveil_worker")
      for key in ("IL_AMNT", "XL_AMNT", "DP_AMNT")],
    # Not rows: a preview's count of lines and the header-dump reader's lines to
    # pass over, where any whole number means something (every line, or none).
    page("plugins.gopoint.new.ofnoise", """dlg.nbVertex.edit.setText(str(V))
    dlg.apply()""", ["Number of vertexes"]),
    page("plugins.gopoint.edit.throwgap", """dlg.nthread.edit.setText(str(V))
    dlg.apply()""", ["Number of threads"]),
    page("plugins.gocube.new.ofgrid", """for k, name in enumerate(("frst", "last", "ncrt")):
        for axis in ("il", "xl", "dp"):
            getattr(dlg.frame, "le_%s_%s" % (axis, name)).setText(str(V) if (axis, k) == ("il", 0) else "1")
    dlg.apply()""", ["inline axis: first"]),
]

CHILD = """
import contextlib, io, json, os, sys
import numpy as np
TMP = {tmp!r}
{code}
""" + GROW_AT_MOST_512_MIB + """
for V in {values!r}:
    print("@start", V, flush=True)
    try:
        with contextlib.redirect_stdout(io.StringIO()):
            call(V)
        outcome = ["returned", ""]
    except Exception as e:
        outcome = [type(e).__name__, str(e)]
    kept = untouched() if "untouched" in globals() else True
    print("@done", json.dumps([V] + outcome + [kept]), flush=True)
"""


def outcomes(pyrun, row, tmp_path):
    """{value: (error type, message, whether the cube or folder stayed as it was)}"""
    values = BEYOND + (BELOW_ONE if row.kind == "count" else [])
    proc = pyrun(CHILD.format(tmp=str(tmp_path), code=row.code, values=values), check=False, timeout=90)
    got = {}
    for line in proc.stdout.splitlines():
        if line.startswith("@done "):
            value, kind, message, kept = json.loads(line[6:])
            got[value] = (kind, message, kept)
    missing = [v for v in values if v not in got]
    assert not missing, "the child ended (code {}) at {}:\n{}".format(proc.returncode, missing[0], proc.stderr[-3000:])
    return got


@pytest.mark.parametrize("row", ROWS, ids=[r.id for r in ROWS])
def test_whole_numbers_that_do_not_fit_are_refused_by_name(pyrun, tmp_path, row):
    names = [n.format(path=tmp_path) for n in row.names]
    wrong = {}
    for value, (kind, message, kept) in outcomes(pyrun, row, tmp_path).items():
        if value < 1 and row.below and value in BELOW_ONE:
            ok = kind == "ValueError" and message == row.below
        else:
            ok = kind in ("ValueError", "OverflowError") and str(value) in message and \
                all(n in message for n in names)
            if value in BELOW_ONE:
                ok = ok and kind == "ValueError"
        if not (ok and kept):
            wrong[value] = (kind, message[:300], "kept" if kept else "CHANGED")
    assert not wrong, "\n".join("{}: {}".format(v, w) for v, w in wrong.items())



# ------------------------------------------------------------------ parameters, from the bindings

TYPED = [(b, p) for b in bindings() for p in b.own_params() if int_field(p.kind)]
NOT_INTEGERS = [2.9, "2"]

TYPED_CHILD = """
import contextlib, io, json, sys
sys.path.insert(0, {here!r})
from bindings import bindings, plain_value
ROWS = [(b, p) for b in bindings() for p in b.own_params() if (b.id, p.name) in {wanted!r}]
""" + GROW_AT_MOST_512_MIB + """
for b, param in ROWS:
    fn, takes_self = b.target()
    for V in {values!r}[param.kind]:
        kw = {{p.name: plain_value(p) for p in b.own_params() if not p.has_default}}
        kw[param.name] = V
        try:
            with contextlib.redirect_stdout(io.StringIO()):
                fn(None, **kw) if takes_self else fn(**kw)
            got = ["returned", ""]
        except Exception as e:
            got = [type(e).__name__, str(e)]
        print("@done", json.dumps([b.id, param.name, V] + got), flush=True)
"""


def typed_values(kind):
    lo, hi = int_field(kind)
    values = [hi + 1, lo - 1, 2 ** 64 + 4, 10 ** 30, -10 ** 30]
    return values + (BELOW_ONE if kind.startswith("count:") else [])


@pytest.fixture(scope="module")
def typed_outcomes():
    """{(binding id, parameter, value): (error type, message)}, all rows run by one
    child: the kit refuses before the function's body runs."""
    import os
    values = {p.kind: typed_values(p.kind) + NOT_INTEGERS for _, p in TYPED}
    wanted = {(b.id, p.name) for b, p in TYPED}
    here = os.path.dirname(os.path.abspath(__file__))
    proc = run_python(TYPED_CHILD.format(here=here, wanted=wanted, values=values), check=False, timeout=120)
    got = {}
    for line in proc.stdout.splitlines():
        if line.startswith("@done "):
            ident, name, value, kind, message = json.loads(line[6:])
            got[ident, name, value if not isinstance(value, list) else tuple(value)] = (kind, message)
    assert got, "the child ran no row ({}):\n{}".format(proc.returncode, proc.stderr[-3000:])
    return got


@pytest.mark.parametrize("binding,param", TYPED, ids=["{}-{}".format(b.id, p.name) for b, p in TYPED])
def test_integer_parameters_refuse_what_they_cannot_hold_by_name(typed_outcomes, binding, param):
    wrong = {}
    for value in typed_values(param.kind) + NOT_INTEGERS:
        kind, message = typed_outcomes.get((binding.id, param.name, value), (None, "no outcome"))
        if value in NOT_INTEGERS:
            ok = kind == "TypeError" and message.startswith("{} must be an integer".format(param.name))
        elif value in BELOW_ONE and param.kind.startswith("count:"):
            ok = kind == "ValueError" and message == "{} = {} is below 1".format(param.name, value)
        else:
            ok = kind == "ValueError" and message.startswith("{} = {} does not fit".format(param.name, value))
        if not ok:
            wrong[value] = (kind, message[:300])
    assert not wrong, "\n".join("{!r}: {}".format(v, w) for v, w in wrong.items())
