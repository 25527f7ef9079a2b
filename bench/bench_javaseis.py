"""JavaSeis read and write speed of a ~1 GB cube, at NCORE 1 and at the
machine's core count, against numpy.fromfile reading (and ndarray.tofile
writing) the same sample bytes.

    TAVRA_BUILD=build bin/tavra-python bench/bench_javaseis.py [folder] [GB]

Goal: the single-process read at least 0.8 times fromfile; the pooled read and
write no slower than the single-process ones. The reader fills a bare cube
object, so the host cube's own statistics on add_property are not timed.
"""
import glob
import os
import shutil
import sys
import tempfile
import time

os.environ["data_io/javaseis"] = "True"

import numpy as np  # noqa: E402

from gosurvey.new.new import new_survey_ofgrid  # noqa: E402
from plugins.gocube.extfmt import javaseis  # noqa: E402

class Cube:
    """Just what the reader and writer use of the host's cube."""

    def __init__(self, name=None):
        self.name = name
        self.prop = {}
        self.current_property = None

    def add_property(self, name, array=None):
        self.prop[name] = {"array3d": array}

    def set_current_property(self):
        self.current_property = next(iter(self.prop), None)

REPEAT = 3


def best(fn):
    times = []
    for _ in range(REPEAT):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return min(times)


def make_cube(gb):
    nil, nxl = 256, 1024
    ndp = max(16, int(gb * 2**30 / (4 * nil * nxl)))
    vidx = {"IL_FRST": 1, "IL_LAST": nil, "IL_NCRT": 1, "IL_AMNT": nil,
            "XL_FRST": 1, "XL_LAST": nxl, "XL_NCRT": 1, "XL_AMNT": nxl,
            "DP_FRST": 0.0, "DP_LAST": 4.0 * (ndp - 1), "DP_NCRT": 4.0, "DP_AMNT": ndp}
    array = np.random.default_rng(0).standard_normal((nil, nxl, ndp), dtype=np.float32)
    cube = Cube("bench")
    cube.dict_vidx = vidx
    cube.prop = {"AVGVEL": {"array3d": array}}
    cube.current_property = "AVGVEL"
    return cube, vidx


def main(argv):
    base = argv[1] if len(argv) > 1 else tempfile.mkdtemp(prefix="bench_javaseis_")
    gb = float(argv[2]) if len(argv) > 2 else 1.0
    os.makedirs(base, exist_ok=True)
    cube, vidx = make_cube(gb)
    array = cube.prop["AVGVEL"]["array3d"]
    nbytes = array.nbytes
    survey = new_survey_ofgrid(dict(vidx))
    cores = os.cpu_count() or 1
    path = os.path.join(base, "bench.js")
    raw = os.path.join(base, "raw.bin")
    print("cube", array.shape, "{:.3f} GB".format(nbytes / 1e9), "cores", cores, "folder", base)

    t_tofile = best(lambda: array.tofile(raw))
    os.remove(raw)
    rows = []
    for ncore in (1, cores):
        javaseis.NCORE = ncore
        t_write = best(lambda: (shutil.rmtree(path, ignore_errors=True),
                                javaseis.write_javaseis(cube, path)))
        extents = sorted(glob.glob(os.path.join(path, "TraceFile[0-9]*")))
        t_fromfile = best(lambda: [np.fromfile(f, dtype="<f4") for f in extents])

        def read():
            c = Cube("back")
            javaseis.read_javaseis(c, path, survey)
            return c

        t_read = best(read)
        back = next(iter(read().prop.values()))["array3d"]
        assert np.array_equal(back, array)
        rows.append((ncore, t_write, t_read, t_fromfile))
    shutil.rmtree(path, ignore_errors=True)

    # what joblib's process pool itself carries: frames sent to workers, frames sent back
    from joblib import Parallel, delayed
    t_send = best(lambda: Parallel(n_jobs=cores)(delayed(len)(array[k]) for k in range(len(array))))
    t_back = best(lambda: Parallel(n_jobs=cores)(
        delayed(np.zeros)(array.shape[1:], array.dtype) for _ in range(len(array))))

    gbs = lambda t: nbytes / t / 1e9  # noqa: E731
    print("peer  numpy.tofile write {:.2f} GB/s".format(gbs(t_tofile)))
    for ncore, t_write, t_read, t_fromfile in rows:
        print("NCORE {:2d}  write {:.2f} GB/s ({:.2f} x tofile)   read {:.2f} GB/s "
              "({:.2f} x fromfile at {:.2f} GB/s)".format(
                  ncore, gbs(t_write), t_tofile / t_write, gbs(t_read), t_fromfile / t_read,
                  gbs(t_fromfile)))
    print("peer  joblib pool of {}: frames to workers {:.2f} GB/s, frames back {:.2f} GB/s".format(
        cores, gbs(t_send), gbs(t_back)))
    (_, w1, r1, _), (_, wn, rn, _) = rows
    print("pooled / single: write {:.2f}, read {:.2f}".format(w1 / wn, r1 / rn))


if __name__ == "__main__":
    main(sys.argv)
