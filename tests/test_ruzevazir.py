"""The cube job manager: orders, managers, refused orders, forwards and the jobs of
new cubes, sub-cubes, file imports and exports and sections along a line."""
import gc
import logging
import re
import threading
from types import SimpleNamespace

import numpy as np
import pytest
from qtpy import QtWidgets

from gosurvey.new.new import new_survey_ofgrid
from plugins.gocube import ruzevazir
from plugins.gocube.cube import Cube
from plugins.gocube.extfmt import qmxvol
from tavra.utils.worker_thread import WorkerThread
from tavra.widgets.datatree import DataTree

Ruzevazir = ruzevazir.Ruzevazir

BOUND = ["np", "Parallel", "delayed", "logger", "WorkerThread", "xy2ln", "grid_line",
         "CubeOfgridDialog", "new_cube_ofgrid", "ExtractCubeDialog", "Cube", "CubePropGsurfDialog",
         "CubeMaskDialog", "load_cube_javaseis", "load_cube_voxet", "ExportParmsDialog",
         "ExportVoxetDialog", "ExportJavaseisDialog", "ExportSegyDialog", "ImportJsDialog",
         "ImportVoxetDialog", "CubeArbLineDialog"]

# order, page (bound name), method its sig_start reaches
ORDERS = [
    ("new_ofgrid", "CubeOfgridDialog", "new_ofgrid_manager"),
    ("boxcarve", "ExtractCubeDialog", "boxcarve_worker"),
    ("create_horizonattr", "CubePropGsurfDialog", "horizonattr_worker"),
    ("create_horizonveil", "CubeMaskDialog", "horizonveil_worker"),
    ("import_voxet", "ImportVoxetDialog", "import_voxet_manager"),
    ("import_javaseis", "ImportJsDialog", "import_javaseis_worker"),
    ("export_parms", "ExportParmsDialog", "export_parms_manager"),
    ("export_voxet", "ExportVoxetDialog", "export_voxet_manager"),
    ("export_segy", "ExportSegyDialog", "export_segy_manager"),
    ("export_javaseis", "ExportJavaseisDialog", "export_javaseis_worker"),
    ("cut_aline_section", "CubeArbLineDialog", "cut_aline_section_worker"),
]
MANAGED = ["new_ofgrid", "import_voxet", "import_javaseis", "export_parms", "export_voxet",
           "export_segy", "export_javaseis"]

VIDX = {"IL_FRST": 100, "IL_LAST": 106, "IL_NCRT": 2, "IL_AMNT": 4,
        "XL_FRST": 10, "XL_LAST": 14, "XL_NCRT": 1, "XL_AMNT": 5,
        "DP_FRST": 0.0, "DP_LAST": 40.0, "DP_NCRT": 10.0, "DP_AMNT": 5}


def make_cube(name="src", props=("a",), vidx=VIDX):
    survey = new_survey_ofgrid(vidx)
    cube = Cube(name)
    shape = tuple(vidx[ax + "_AMNT"] for ax in ("IL", "XL", "DP"))
    base = np.arange(np.prod(shape), dtype=np.float32).reshape(shape)
    cube.instofgridD(dict(vidx), survey.geometry, base, dataVelType=props[0])
    for k, p in enumerate(props[1:], 1):
        cube.add_property(p, array=base + 1000 * k)
    return cube


def put(tree, dob):
    tree.add_object(dob)
    return dob


@pytest.fixture
def tree(qtbot):
    t = DataTree()
    qtbot.addWidget(t)
    return t


@pytest.fixture
def rz(tree):
    job = Ruzevazir(tree)
    yield job
    for thread in job.workerThreads:  # no thread may outlive its test
        if isinstance(thread, WorkerThread):
            assert thread.wait(30000)


def finished(thread, qtbot):
    assert thread.wait(30000)
    qtbot.wait(1)  # deliver what the thread emitted (queued to this thread)
    return thread


class Recorder:
    """Stands for a job's callee: records each call (and on which thread)."""

    def __init__(self, result=None):
        self.calls = []
        self.result = result

    def __call__(self, *args, **kwargs):
        self.calls.append((args, kwargs, threading.current_thread()))
        return self.result


# ------------------------------------------------------------------ module and frame

def test_names_bound_in_order_before_the_class():
    names = [k for k in vars(ruzevazir) if not k.startswith("__")]
    assert names[:len(BOUND) + 1] == BOUND + ["Ruzevazir"]
    from plugins.gocube.extfmt import javaseis
    from plugins.gocube.new import boxcarve, ofgrid
    from tavra.utils.convert_grid import xy2ln
    assert ruzevazir.CubeOfgridDialog is ofgrid.Dialog
    assert ruzevazir.ExtractCubeDialog is boxcarve.Dialog
    assert ruzevazir.load_cube_javaseis is javaseis.load_cube
    assert ruzevazir.xy2ln is xy2ln and ruzevazir.WorkerThread is WorkerThread
    assert Ruzevazir.__doc__ == "Ruzevazir handles orders from the menubar."
    assert Ruzevazir.__bases__ == (object,)
    assert Ruzevazir.new_ofgrid_manager.__doc__ == \
        " The manager dispatch the worker to non-GUI thread "


def test_a_missing_outside_module_fails_the_load(pyrun):
    proc = pyrun("""
        import sys
        for name in ["goline.grid", "plugins.gocube.new.new", "plugins.gocube.cube",
                     "plugins.gocube.extfmt.voxet", "plugins.gocube.impt.voxet",
                     "plugins.gocube.expt.segy", "plugins.gocube.expt.javaseis"]:
            kept = sys.modules.get(name)
            sys.modules[name] = None          # import of it raises ImportError
            try:
                import plugins.gocube.ruzevazir
            except ImportError as exc:
                print("@", name, isinstance(exc, ImportError) and name in str(exc))
            else:
                print("@", name, "loaded")
            sys.modules.pop("plugins.gocube.ruzevazir", None)
            if kept is None:
                sys.modules.pop(name)
            else:
                sys.modules[name] = kept
    """)
    lines = [line for line in proc.stdout.splitlines() if line.startswith("@")]
    assert len(lines) == 7 and all(line.endswith(" True") for line in lines), lines


def test_constructor_state(tree):
    job = Ruzevazir(tree)
    assert vars(job) == {"treebase": tree, "workerThreads": []}
    assert list(vars(job)) == ["treebase", "workerThreads"]
    with pytest.raises(TypeError):
        Ruzevazir()


class FakePage:
    made = []

    def __init__(self, *args, **kwargs):
        self.args, self.kwargs, self.slots, self.shown = args, kwargs, [], 0
        self.sig_start = SimpleNamespace(connect=self.slots.append)
        FakePage.made.append(self)

    def show(self, *args):
        self.shown += 1
        assert not args


@pytest.mark.parametrize("order,page,slot", ORDERS)
def test_order_builds_its_page_connects_and_shows(rz, tree, monkeypatch, order, page, slot):
    FakePage.made = []
    monkeypatch.setattr(ruzevazir, page, FakePage)
    assert getattr(rz, order)() is None
    assert getattr(rz, order)() is None            # a second call: a second page
    assert len(FakePage.made) == 2
    for made in FakePage.made:
        assert made.args == (tree,) and made.kwargs == {} and made.shown == 1
        assert made.slots == [getattr(rz, slot)]
    assert rz.workerThreads == []


def test_an_open_page_stays_connected_after_its_order_returned(rz, tree, qtbot, monkeypatch):
    calls = Recorder()
    monkeypatch.setattr(Ruzevazir, "export_parms_worker", lambda self, *a: calls(*a))
    rz.export_parms()
    rz.export_parms()
    gc.collect()
    pages = tree.findChildren(ruzevazir.ExportParmsDialog)
    assert len(pages) == 2 and all(p.isVisible() for p in pages)
    for k, page in enumerate(pages):
        page.sig_start.emit("c%d" % k, "p", "f")
    for thread in rz.workerThreads:
        finished(thread, qtbot)
    assert sorted(c[0] for c in calls.calls) == [("c0", "p", "f"), ("c1", "p", "f")]


@pytest.mark.parametrize("order,page,worker", [
    ("import_voxet", "ImportVoxetDialog", "import_voxet_worker"),
    ("export_segy", "ExportSegyDialog", "export_segy_worker"),
    ("export_javaseis", "ExportJavaseisDialog", "export_javaseis_worker"),
])
def test_outside_pages_reach_their_worker_with_three_values(rz, tree, qtbot, monkeypatch,
                                                            order, page, worker):
    calls = Recorder()
    monkeypatch.setattr(Ruzevazir, worker, lambda self, *a: calls(*a))
    getattr(rz, order)()
    dlg, = tree.findChildren(getattr(ruzevazir, page))
    if order == "import_voxet":
        dlg.input.lineedit.edit.setText("in.vo")
        dlg.props.edit.setText("a, b")
        dlg.object_name.edit.setText("vox")
        want = ("in.vo", "a, b", "vox")
    else:
        dlg.grab(dlg.grabob, make_cube("cube", ("a", "b")))
        dlg.property.combobox.setCurrentIndex(1)
        dlg.file.lineedit.edit.setText("out")
        want = ("cube", "b", "out")
    dlg.apply()
    for thread in rz.workerThreads:
        finished(thread, qtbot)
    assert [c[0] for c in calls.calls] == [want]


class FakeThread:
    log = []

    def __init__(self, *args, **kwargs):
        self.args, self.kwargs = args, kwargs

    def start(self, *args):
        assert not args
        FakeThread.log.append(("start", self))


@pytest.mark.parametrize("job", MANAGED)
def test_manager_starts_one_thread_then_keeps_it(rz, monkeypatch, job):
    FakeThread.log = []
    monkeypatch.setattr(ruzevazir, "WorkerThread", FakeThread)

    class Threads(list):
        def append(self, item):
            FakeThread.log.append(("append", item))
            super().append(item)
    rz.workerThreads = Threads()
    manager = getattr(rz, job + "_manager")
    assert manager("x", 2, {"k": 1}) is None
    assert manager() is None
    first, second = rz.workerThreads
    assert first.args == (getattr(rz, job + "_worker"), ("x", 2, {"k": 1})) and first.kwargs == {}
    assert second.args[1] == ()
    assert FakeThread.log == [("start", first), ("append", first), ("start", second),
                              ("append", second)]


def test_a_thread_that_cannot_start_is_not_kept(rz, monkeypatch):
    class NoStart(FakeThread):
        def start(self):
            raise RuntimeError("no thread left")
    monkeypatch.setattr(ruzevazir, "WorkerThread", NoStart)
    with pytest.raises(RuntimeError):
        rz.export_segy_manager("c", "p", "f")
    assert rz.workerThreads == []


def test_manager_runs_the_worker_off_the_gui_thread_with_its_values(rz, qtbot, monkeypatch):
    calls = Recorder()
    monkeypatch.setattr(Ruzevazir, "export_parms_worker", lambda self, *a: calls(*a))
    rz.export_parms_manager("c", "p", "f")
    rz.export_parms_manager("d", "q", "g")
    assert [type(t) for t in rz.workerThreads] == [WorkerThread, WorkerThread]
    for thread in rz.workerThreads:
        finished(thread, qtbot)
        assert thread.error is None
    assert sorted(c[0] for c in calls.calls) == [("c", "p", "f"), ("d", "q", "g")]
    assert all(c[2] is not threading.main_thread() for c in calls.calls)


@pytest.mark.parametrize("order", ["import_parms", "import_segy", "import_zgy", "export_zgy"])
def test_refused_orders(rz, tree, order):
    with pytest.raises(NotImplementedError) as e:
        getattr(rz, order)()
    assert str(e.value) == "" and e.value.args == ()
    assert rz.workerThreads == [] and tree.findChildren(QtWidgets.QDialog) == []


@pytest.mark.parametrize("op", ["open_copy_property", "object_flip_depth", "object_translate_xyz"])
def test_forwards_call_the_tree_operation_and_return_nothing(rz, tree, monkeypatch, op):
    assert getattr(rz, op)() is None
    assert tree.buds.calls == [op]
    called = Recorder(result="something")
    monkeypatch.setattr(tree.buds, op, called)
    assert getattr(rz, op)() is None
    assert [c[:2] for c in called.calls] == [((), {})]
    del tree.buds
    with pytest.raises(AttributeError):
        getattr(rz, op)()


@pytest.mark.parametrize("worker,args", [
    ("new_ofgrid_worker", ("v", "c", "p")),
    ("boxcarve_worker", ("c", "n", "v", "extra")),
    ("import_javaseis_worker", ("f",)),
    ("import_voxet_worker", ("f", "p")),
    ("export_segy_worker", ("c", "p")),
    ("export_voxet_worker", ("c", "p", "f", "x")),
    ("cut_aline_section_worker", ("c", "l")),
])
def test_workers_refuse_missing_or_surplus_arguments(rz, worker, args):
    with pytest.raises(TypeError):
        getattr(rz, worker)(*args)


def test_worker_thread_keeps_a_failure_and_logs_its_traceback(qtbot, caplog):
    def job(x):
        raise KeyError(x)
    thread = WorkerThread(job, ("missing",))
    with caplog.at_level(logging.ERROR, logger="tavra"):
        thread.start()
        finished(thread, qtbot)
    assert isinstance(thread.error, KeyError) and thread.result is None
    record, = [r for r in caplog.records if r.levelno == logging.ERROR]
    assert record.exc_info and record.exc_info[0] is KeyError and "job" in record.getMessage()
    ok = WorkerThread(lambda a, b: a + b, (2, 3))
    ok.start()
    finished(ok, qtbot)
    assert ok.error is None and ok.result == 5


# ------------------------------------------------------------------ new cube and sub-cube

FRAME = ["le_il_frst", "le_il_last", "le_il_ncrt", "le_xl_frst", "le_xl_last", "le_xl_ncrt",
         "le_dp_frst", "le_dp_last", "le_dp_ncrt"]


def test_new_cube_from_its_page_on_a_worker_thread(rz, tree, qtbot):
    rz.new_ofgrid()
    page, = tree.findChildren(ruzevazir.CubeOfgridDialog)
    page.cube.edit.setText("fresh")
    page.property.edit.setText("isum_prop")
    page.findChildren(QtWidgets.QRadioButton)[2].setChecked(True)     # index sum
    for name, text in zip(FRAME, ["10", "16", "2", "1", "3", "1", "0", "30", "10"]):
        getattr(page.frame, name).setText(text)
    with qtbot.waitSignal(tree.sigDataObjectLoaded, timeout=30000) as got:
        page.apply()
        assert len(rz.workerThreads) == 1           # started, not waited for
    cube, = got.args
    finished(rz.workerThreads[0], qtbot)
    assert rz.workerThreads[0].error is None
    assert tree.loaded == [cube] and tree.object_data["fresh"] is cube
    i, j, k = np.ogrid[:4, :3, :4]
    assert np.array_equal(cube.prop["isum_prop"]["array3d"], i + j + k)
    assert cube.current_property == "isum_prop" and cube.dict_vidx["IL_LAST"] == 16


@pytest.mark.parametrize("survey", [None, "tree survey"])
def test_new_cube_worker_passes_the_tree_survey(rz, tree, monkeypatch, survey):
    tree.survey = survey
    made = Recorder(result=SimpleNamespace(name="made"))
    monkeypatch.setattr(ruzevazir, "new_cube_ofgrid", made)
    vidx = dict(VIDX)
    rz.new_ofgrid_worker(prop_method="random", prop_name="p", cube_name="c", dict_vidx=vidx)
    assert [c[:2] for c in made.calls] == [((vidx, survey, "c", "p", "random"), {})]
    assert made.calls[0][0][0] is vidx and tree.loaded == [made.result]


def test_sub_cube_end_to_end(rz, tree, qtbot):
    source = make_cube("src", ("a", "b", "c"))
    put(tree, source)
    tree.survey = new_survey_ofgrid(VIDX)            # not the source cube's survey
    emitted = []
    rz.boxcarve()
    page, = tree.findChildren(ruzevazir.ExtractCubeDialog)
    page.sig_start.connect(lambda *a: emitted.append(a))
    page.grab(page.grabob, source)
    page.newCube.edit.setText("sub")
    for name, text in zip(FRAME, ["102", "106", "4", "11", "13", "2", "10", "30", "10"]):
        getattr(page.frame, name).setText(text)
    page.apply()                                    # returns once the tree has the sub-cube
    sub = tree.object_data["sub"]
    assert tree.loaded == [sub] and rz.workerThreads == []
    assert sub.dict_vidx is emitted[0][2]
    assert sub.survey is tree.survey and sub.survey is not source.survey
    assert list(sub.prop) == ["a", "b", "c"]
    for name in "abc":
        want = source.prop[name]["array3d"][1:4:2, 1:4:2, 1:4]
        assert np.array_equal(sub.prop[name]["array3d"], want)
    assert sub.current_property == "a" and set(sub.section_number) == {"iline", "xline", "depth"}
    assert sub.dict_vxyz["AXIS_ORZ"] == 10.0 and sub.dict_parm["NPANEL"] == 2


class Source:
    """A source cube whose extract_subset returns what a test gives it."""

    def __init__(self, subset):
        self.subset, self.asked = subset, []

    def extract_subset(self, dict_vidx):
        self.asked.append(dict_vidx)
        return self.subset


class Made:
    """A new cube that records the calls it gets, in order."""

    made = []

    def __init__(self, *args):
        self.args, self.log = args, []
        Made.made.append(self)

    def __setattr__(self, name, value):
        if name not in ("args", "log"):
            self.log.append(("set", name))
        object.__setattr__(self, name, value)

    def __getattr__(self, name):
        return lambda *a, **k: self.log.append((name, a, k))


def test_sub_cube_sets_up_in_order_without_percentiles(rz, tree, monkeypatch):
    Made.made = []
    monkeypatch.setattr(ruzevazir, "Cube", Made)
    arrays = {"x": np.zeros((1, 1, 1)), "y": np.ones((1, 1, 1))}
    put(tree, SimpleNamespace(name="src", extract_subset=Source((arrays, "vxyz", "parm")).extract_subset))
    rz.boxcarve_worker("src", "new", "vidx")
    cube, = Made.made
    assert cube.args == ("new",)
    assert cube.log == [("set", "dict_parm"), ("set", "dict_vidx"), ("set", "dict_vxyz"),
                        ("set", "survey"),
                        ("add_property", ("x",), {"array": arrays["x"]}),
                        ("add_property", ("y",), {"array": arrays["y"]}),
                        ("init_xyz_range", (), {}), ("set_section_number", (), {}),
                        ("init_colormap", (), {}), ("set_current_property", (), {})]
    assert tree.loaded == [cube]


@pytest.mark.parametrize("subset,error,constructed", [
    (({}, "vxyz"), ValueError, False),                 # not three values
    (({}, "vxyz", "parm", "more"), ValueError, False),
    ((None, "vxyz", "parm"), AttributeError, True),    # no mapping: half-made cube dropped
])
def test_sub_cube_failures_emit_nothing(rz, tree, monkeypatch, subset, error, constructed):
    Made.made = []
    monkeypatch.setattr(ruzevazir, "Cube", Made)
    put(tree, SimpleNamespace(name="src", extract_subset=Source(subset).extract_subset))
    with pytest.raises(error):
        rz.boxcarve_worker("src", "new", "vidx")
    with pytest.raises(KeyError):
        rz.boxcarve_worker("absent", "new", "vidx")
    assert len(Made.made) == int(constructed) and tree.loaded == []


def test_sub_cube_of_an_empty_mapping_is_still_set_up_and_emitted(rz, tree):
    source = make_cube()
    source.prop.clear()
    put(tree, source)
    rz.boxcarve_worker("src", "empty", dict(VIDX))
    assert tree.loaded[0].name == "empty" and tree.loaded[0].prop == {}


# ------------------------------------------------------------------ imports and exports

@pytest.mark.parametrize("object_name", ["", "named", None])
def test_javaseis_import_passes_main_window_survey_and_name_as_given(rz, tree, monkeypatch,
                                                                     object_name):
    tree.survey = "tree survey"
    tree.main.survey = None
    loader = Recorder(result=SimpleNamespace(name="loaded"))
    monkeypatch.setattr(ruzevazir, "load_cube_javaseis", loader)
    rz.import_javaseis_worker("/data/set.js", object_name)
    assert [c[:2] for c in loader.calls] == [(("/data/set.js", None, object_name), {})]
    assert tree.loaded == [loader.result]


def test_javaseis_import_reads_what_the_export_wrote(rz, tree, fresh_import, monkeypatch, tmp_path):
    with fresh_import("plugins.gocube.extfmt.javaseis", {"data_io/javaseis": "True"}) as js:
        monkeypatch.setattr(js, "NCORE", 2)
        monkeypatch.setattr(ruzevazir, "load_cube_javaseis", js.load_cube)
        cube = put(tree, make_cube("out", ("VINT",)))
        path = str(tmp_path / "out.js")
        rz.export_javaseis_worker("out", "VINT", path)
        tree.main.survey = cube.survey
        rz.import_javaseis_worker(path, "")
    back, = tree.loaded
    assert back.name == "" and back.survey is cube.survey and back.dict_vidx == cube.dict_vidx
    assert np.array_equal(back.prop[back.current_property]["array3d"],
                          cube.prop["VINT"]["array3d"])


def test_voxet_import_on_a_thread_refused_and_recorded(rz, tree, qtbot, monkeypatch):
    rz.import_voxet_manager("f.vo", "a,b", "vox")
    thread = finished(rz.workerThreads[0], qtbot)
    assert isinstance(thread.error, NotImplementedError) and tree.loaded == []
    loader = Recorder(result=SimpleNamespace(name="vox"))
    monkeypatch.setattr(ruzevazir, "load_cube_voxet", loader)
    tree.main.survey = "main survey"
    rz.import_voxet_worker("f.vo", " a, b", "vox")
    assert [c[:2] for c in loader.calls] == [(("f.vo", " a, b", "main survey", "vox"), {})]
    assert tree.loaded == [loader.result]


class Writers:
    """A cube whose writers record their arguments."""

    def __init__(self, name="c"):
        self.name, self.calls = name, []
        for w in ("write_segy", "write_javaseis", "write_qmx_parms", "write_voxet"):
            setattr(self, w, lambda *a, w=w, **k: self.calls.append((w, a, k)))


@pytest.mark.parametrize("worker,writer", [("export_segy_worker", "write_segy"),
                                           ("export_javaseis_worker", "write_javaseis"),
                                           ("export_parms_worker", "write_qmx_parms")])
def test_export_passes_file_then_property(rz, tree, worker, writer):
    cube = put(tree, Writers())
    assert getattr(rz, worker)(file_name="out.f", prop_name="VINT", cube_name="c") is None
    assert cube.calls == [(writer, ("out.f", "VINT"), {})]
    with pytest.raises(KeyError):
        getattr(rz, worker)("absent", "VINT", "out.f")
    assert len(cube.calls) == 1


@pytest.mark.parametrize("text,names", [
    (" a , b\t,c ", ["a", "b", "c"]),
    ("a,,b", ["a", "", "b"]),
    ("", [""]),
    ("one", ["one"]),
])
def test_voxet_export_splits_the_property_names(rz, tree, text, names):
    cube = put(tree, Writers())
    rz.export_voxet_worker("c", text, "out.vo")
    assert cube.calls == [("write_voxet", ("out.vo", names), {})]


def test_threaded_exports_record_a_missing_cube_and_write_nothing(rz, tree, qtbot, tmp_path):
    cube = put(tree, Writers())
    rz.export_parms_manager("absent", "VINT", str(tmp_path / "x.parm"))
    rz.export_voxet_manager("absent", "VINT", str(tmp_path / "x.vo"))
    rz.export_segy_manager("absent", "VINT", str(tmp_path / "x.sgy"))
    for thread in rz.workerThreads:
        assert isinstance(finished(thread, qtbot).error, KeyError)
    assert cube.calls == [] and list(tmp_path.iterdir()) == []


def test_threaded_parm_export_reads_back_equal(rz, tree, qtbot, tmp_path):
    cube = put(tree, make_cube("out", ("VINT", "other")))
    parmfn = str(tmp_path / "out.parm")
    rz.export_parms_manager("out", "other", parmfn)
    assert finished(rz.workerThreads[0], qtbot).error is None
    back = qmxvol.load_cube(parmfn, cube.survey)
    assert back.dict_vidx == cube.dict_vidx
    assert np.array_equal(back.prop[back.current_property]["array3d"],
                          cube.prop["other"]["array3d"])


def test_parm_export_refuses_values_beyond_float32_and_writes_nothing(rz, tree, tmp_path):
    cube = put(tree, make_cube("out"))
    a = cube.prop["a"]["array3d"].astype("f8")
    a[1, 2, 3] = -1e300
    cube.add_property("wide", array=a)
    parmfn = str(tmp_path / "out.parm")
    # (named by the property, as the other cube writers name it: the cube's grid is checked first)
    with pytest.raises(ValueError, match="^" + re.escape(parmfn + ": property wide holds -1e+300, beyond the range")):
        rz.export_parms_worker("out", "wide", parmfn)
    assert list(tmp_path.iterdir()) == []


# ------------------------------------------------------------------ section along a line

def line(xyz, survey="line's own survey"):
    return SimpleNamespace(name="ln", vertexes={"xyz": xyz}, survey=survey)


@pytest.mark.parametrize("section,name", [("north", "aline_north"), ("", "aline_"),
                                          (" a b ", "aline_ a b ")])
def test_section_record_reaches_cube_and_tree(rz, tree, monkeypatch, section, name):
    cube = put(tree, make_cube("cube"))
    xyz = np.array([[10.0, 100.0, -5.0]])              # one vertex
    put(tree, line(xyz))
    tree.survey = "tree survey"
    xy2ln = Recorder(result="line numbers")
    grid_line = Recorder(result="line grid")
    monkeypatch.setattr(ruzevazir, "xy2ln", xy2ln)
    monkeypatch.setattr(ruzevazir, "grid_line", grid_line)
    assert rz.cut_aline_section_worker("cube", section_name=section, line_name="ln") is None
    (args, kwargs, _), = xy2ln.calls
    assert args[0] is xyz and kwargs == {"survey": "tree survey"}
    assert [c[:2] for c in grid_line.calls] == [(("line numbers", cube.dict_vidx), {})]
    assert grid_line.calls[0][0][1] is cube.dict_vidx
    (cube_name, record), = tree.cube_sections
    assert cube_name == "cube" and list(record.items()) == [
        ("type", "aline"), ("name", name), ("line_grid", "line grid")]
    assert cube.aline_sections[name] is record


def test_section_through_the_host_conversion_and_grid(rz, tree):
    cube = put(tree, make_cube("cube"))
    tree.survey = cube.survey                          # map X = crossline, Y = inline
    put(tree, line(np.array([[10.0, 100.0, 0.0], [14.0, 104.0, 0.0]])))
    rz.cut_aline_section_worker("cube", "ln", "diag")
    record = cube.aline_sections["aline_diag"]
    assert record["line_grid"].tolist() == [[100, 10], [102, 11], [102, 12], [104, 13], [104, 14]]
    assert tree.cube_sections == [("cube", record)]


def test_section_lookups_fail_cube_first_and_register_nothing(rz, tree, monkeypatch):
    put(tree, line(np.zeros((2, 3))))
    with pytest.raises(KeyError) as e:
        rz.cut_aline_section_worker("absent", "also absent", "s")
    assert e.value.args == ("absent",)
    put(tree, make_cube("cube"))
    with pytest.raises(KeyError) as e:
        rz.cut_aline_section_worker("cube", "also absent", "s")
    assert e.value.args == ("also absent",) and tree.cube_sections == []
