"""SEG-Y import and export of a ~1 GB cube against segyio (Debian's python3-segyio).

    TAVRA_BUILD=build bin/tavra-python bench/bench_segy.py [work-folder] [--gb 1.0] [--repeat 3]

Cases, each in a fresh subprocess so that its peak memory (ru_maxrss) is its own:
  write  write_segy (IEEE)                 vs segyio.tools.from_array (format 5)
  load   load_cube of an IEEE file          vs segyio.tools.cube
  load   load_cube of an IBM file           vs segyio.tools.cube
  read   segypy.readSegy alone (IEEE, IBM)  vs segyio.tools.cube: the library's
         share, without the host cube's own set-up (min/max, percentiles, colour map)
Prints the best seconds of --repeat runs (the machine is shared, so single runs
are noisy), the speed-up over segyio and the highest peak memory as a multiple of
the cube's size. The work folder (default: a temporary one) is removed afterwards.
"""
import json
import os
import subprocess
import sys
import tempfile
import time

NXL, NDP = 500, 2000  # 4 MB per inline


def shape_for(gb):
    nil = max(2, int(round(gb * 1e9 / (NXL * NDP * 4))))
    return nil, NXL, NDP


def make_cube_array(shape):
    """A smooth, non-constant float32 cube, filled inline by inline (no temporaries
    the size of the cube)."""
    import numpy as np
    a = np.empty(shape, dtype="float32")
    ramp = np.sin(np.arange(shape[2], dtype="float32") * 0.01)
    for i in range(shape[0]):
        a[i] = ramp[None, :] * (1.0 + 0.001 * i) + np.arange(shape[1], dtype="float32")[:, None] * 1e-3
    return a


def survey_for(shape):
    from tavra.gosurvey.survey import Survey
    s = Survey("bench")
    s.set_geometry({"P1_ILNO": 1, "P1_XLNO": 1, "P1_CRSX": 1000.0, "P1_CRSY": 2000.0,
                    "P2_ILNO": 1, "P2_XLNO": shape[1], "P2_CRSX": 1000.0 + 25.0 * (shape[1] - 1),
                    "P2_CRSY": 2000.0,
                    "P3_ILNO": shape[0], "P3_XLNO": 1, "P3_CRSX": 1000.0,
                    "P3_CRSY": 2000.0 + 12.5 * (shape[0] - 1)})
    s.initialize()
    return s


def peak_bytes():
    import resource
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024


def case(name, folder, shape):
    """Runs one case in this process; returns (seconds, peak bytes)."""
    import contextlib
    import io
    os.environ["data_io/segy"] = "True"
    import segyio
    import vispy.color  # noqa: F401  (imported by the cube's set-up; not what is timed)
    with contextlib.redirect_stdout(io.StringIO()):
        from plugins.gocube.extfmt import segy
    ieee = os.path.join(folder, "ieee.sgy")
    ibm = os.path.join(folder, "ibm.sgy")
    quiet = contextlib.redirect_stdout(io.StringIO())
    if name == "write_ours":
        from tavra.gocube.cube import Cube
        from tavra.utils import convert_parms
        data = make_cube_array(shape)
        cube = Cube("bench")
        survey = survey_for(shape)
        cube.dict_vidx = {"IL_FRST": 1, "IL_LAST": shape[0], "IL_NCRT": 1, "IL_AMNT": shape[0],
                          "XL_FRST": 1, "XL_LAST": shape[1], "XL_NCRT": 1, "XL_AMNT": shape[1],
                          "DP_FRST": 0, "DP_LAST": 4 * (shape[2] - 1), "DP_NCRT": 4,
                          "DP_AMNT": shape[2]}
        cube.survey = survey
        cube.dict_vxyz = convert_parms.get_vxyz_ofgrid(cube.dict_vidx, survey)
        cube.dict_parm = convert_parms.get_parm_ofgrid(cube.dict_vidx, survey)
        cube.add_property("AVGVEL", array=data)
        t0 = time.perf_counter()
        with quiet:
            segy.write_segy(cube, ieee, "AVGVEL")
        return time.perf_counter() - t0, peak_bytes()
    if name == "write_segyio":
        data = make_cube_array(shape)
        t0 = time.perf_counter()
        segyio.tools.from_array(os.path.join(folder, "segyio.sgy"), data, format=5, dt=4000)
        return time.perf_counter() - t0, peak_bytes()
    if name == "make_ibm":
        segyio.tools.from_array(ibm, make_cube_array(shape), format=1, dt=4000)
        return 0.0, peak_bytes()
    if name.startswith("load_ours"):
        path = ieee if name.endswith("ieee") else ibm
        survey = survey_for(shape)
        t0 = time.perf_counter()
        with quiet:
            cube = segy.load_cube(path, survey)
        dt = time.perf_counter() - t0
        assert cube.prop[cube.current_property]["array3d"].shape == tuple(shape)
        return dt, peak_bytes()
    if name.startswith("read_ours"):
        from segypy import segypy
        path = ieee if name.endswith("ieee") else ibm
        hdr = {"Inline3D": {"pos": 188, "type": "int32"}, "Crossline3D": {"pos": 192, "type": "int32"}}
        t0 = time.perf_counter()
        samples, _, _ = segypy.readSegy(path, hdr)
        return time.perf_counter() - t0, peak_bytes()
    if name.startswith("load_segyio"):
        path = ieee if name.endswith("ieee") else ibm
        t0 = time.perf_counter()
        data = segyio.tools.cube(path)
        dt = time.perf_counter() - t0
        assert data.shape == tuple(shape)
        return dt, peak_bytes()
    raise ValueError(name)


def run_case(name, folder, shape):
    # both writers write a new file, and no case waits on the previous one's dirty pages
    old = {"write_ours": "ieee.sgy", "write_segyio": "segyio.sgy"}.get(name)
    if old and os.path.exists(os.path.join(folder, old)):
        os.unlink(os.path.join(folder, old))
    os.sync()
    proc = subprocess.run([sys.executable, os.path.abspath(__file__), "--case", name, folder,
                           ",".join(map(str, shape))], capture_output=True, text=True)
    if proc.returncode != 0:
        raise RuntimeError("case {} failed:\n{}{}".format(name, proc.stdout, proc.stderr))
    return json.loads(proc.stdout.strip().splitlines()[-1])


def main(argv):
    if argv[1:2] == ["--case"]:
        shape = tuple(int(v) for v in argv[4].split(","))
        sec, peak = case(argv[2], argv[3], shape)
        print(json.dumps([sec, peak]))
        return 0
    gb = 1.0
    if "--gb" in argv:
        gb = float(argv[argv.index("--gb") + 1])
        del argv[argv.index("--gb"):argv.index("--gb") + 2]
    repeat = 3
    if "--repeat" in argv:
        repeat = int(argv[argv.index("--repeat") + 1])
        del argv[argv.index("--repeat"):argv.index("--repeat") + 2]
    shape = shape_for(gb)
    size = shape[0] * shape[1] * shape[2] * 4
    folder = argv[1] if len(argv) > 1 else tempfile.mkdtemp(prefix="bench_segy_")
    os.makedirs(folder, exist_ok=True)
    print("cube {} x {} x {} float32 = {:.2f} GB, files in {}".format(*shape, size / 1e9, folder))
    try:
        rows = [("write IEEE", "write_ours", "write_segyio"),
                ("load IEEE", "load_ours_ieee", "load_segyio_ieee"),
                ("load IBM", "load_ours_ibm", "load_segyio_ibm"),
                ("read IEEE", "read_ours_ieee", "load_segyio_ieee"),
                ("read IBM", "read_ours_ibm", "load_segyio_ibm")]
        for label, ours, peer in rows:
            if label == "load IBM":
                run_case("make_ibm", folder, shape)
            a_sec, a_peak, b_sec, b_peak = float("inf"), 0, float("inf"), 0
            for _ in range(repeat):
                sec, peak = run_case(ours, folder, shape)
                a_sec, a_peak = min(a_sec, sec), max(a_peak, peak)
                sec, peak = run_case(peer, folder, shape)
                b_sec, b_peak = min(b_sec, sec), max(b_peak, peak)
            print("{:<11} ours {:6.2f} s  segyio {:6.2f} s  speed-up {:5.2f}x   "
                  "peak memory / cube: ours {:.2f}  segyio {:.2f}".format(
                      label, a_sec, b_sec, b_sec / a_sec, a_peak / size, b_peak / size), flush=True)
    finally:
        if len(argv) <= 1:
            import shutil
            shutil.rmtree(folder, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
