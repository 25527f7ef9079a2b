"""The process pools are plain joblib calls, so they run on a Dask cluster under
joblib.parallel_backend("dask"): the surface property job and a JavaSeis write
and read, on a local cluster of two worker processes."""
import joblib
import numpy as np
import pytest

from gogsurf.surface import make_gsurface
from gosurvey.new.new import new_survey_ofgrid
from plugins.gocube import ruzevazir
from plugins.gocube.cube import Cube
from tavra.widgets.datatree import DataTree

distributed = pytest.importorskip("distributed", reason="python3-distributed is not installed")

VIDX = {"IL_FRST": 1, "IL_LAST": 7, "IL_NCRT": 1, "IL_AMNT": 7,
        "XL_FRST": 1, "XL_LAST": 5, "XL_NCRT": 1, "XL_AMNT": 5,
        "DP_FRST": 0.0, "DP_LAST": 300.0, "DP_NCRT": 10.0, "DP_AMNT": 31}


@pytest.fixture(scope="module")
def client():
    with pytest.MonkeyPatch.context() as mp:
        # the workers load the JavaSeis module with its library, as this process does
        mp.setenv("data_io/javaseis", "True")
        cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                           dashboard_address=None)
    with distributed.Client(cluster) as c:
        yield c
    cluster.close()


def on_cluster(client, run):
    """run() under the Dask backend; the tasks the cluster ran along with its result."""
    with distributed.get_task_stream(client) as stream:
        with joblib.parallel_backend("dask"):
            result = run()
    return result, len(stream.data)


def test_property_job_on_the_cluster(client, qtbot):
    tree = DataTree()
    qtbot.addWidget(tree)
    cube = Cube("cube")
    cube.dict_vidx = dict(VIDX)
    tree.add_object(cube)
    rng = np.random.default_rng(3)
    for k, name in enumerate(("a", "b", "c")):
        tree.add_object(make_gsurface(name, 60.0 + 70.0 * k + rng.uniform(-5, 5, (7, 5)),
                                      amp=rng.uniform(0, 9, (7, 5))))
    job = ruzevazir.Ruzevazir(tree)
    job.horizonattr_worker("cube", "c,a,b", "amp", 1)
    plain = cube.prop["amp"]["array3d"]
    _, tasks = on_cluster(client, lambda: job.horizonattr_worker("cube", "c,a,b", "amp", 2))
    pooled = cube.prop["amp"]["array3d"]
    assert tasks >= 7 and pooled.dtype == np.float32
    assert np.array_equal(pooled, plain.astype(np.float32))


def test_javaseis_write_and_read_on_the_cluster(client, fresh_import, monkeypatch, tmp_path):
    with fresh_import("plugins.gocube.extfmt.javaseis", {"data_io/javaseis": "True"}) as js:
        monkeypatch.setattr(js, "NCORE", 2)
        cube = Cube("js")
        samples = np.random.default_rng(5).standard_normal((7, 5, 31)).astype("f4")
        cube.instofgridD(dict(VIDX), new_survey_ofgrid(VIDX).geometry, samples, dataVelType="VINT")
        path = str(tmp_path / "js.js")
        _, written = on_cluster(client, lambda: js.write_javaseis(cube, path, "VINT"))
        back, read = on_cluster(client, lambda: js.load_cube(path, cube.survey))
    assert written >= 7 and read >= 7
    assert np.array_equal(back.prop[back.current_property]["array3d"], samples)
