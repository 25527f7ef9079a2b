"""The SEG-Y reader's memory: what reading a file adds to the process's peak,
as a multiple of the cube it returns, against segyio and the raw read.

    TAVRA_BUILD=build bin/tavra-python bench/bench_segy_memory.py [--mb 200]

Two files of about --mb MB of IEEE samples: a full grid, and the same grid
with a tenth of its positions empty (a cut corner and holes). Each case runs
in a fresh process, which first reads a small file of the same kind (so that
every module the read imports is loaded, and their memory is the process's),
then measures its peak resident memory (VmHWM) before and after the read of
the large file alone:

  read_segy   the module's reader (library call, grid, samples on the grid)
  load_cube   the whole import, the cube's set-up calls included
  segyio      segyio.tools.cube (full file); for the sparse file, segyio's
              traces put one by one into a cube of zeros, as its users do
  raw read    numpy.fromfile of the whole file: one copy of its bytes

The goal: read_segy adds at most 1.10 times the cube, for both files.
"""
import json
import os
import subprocess
import sys
import tempfile

NXL, NDP = 400, 1000  # 1.6 MB per inline


def hwm():
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) * 1024 for line in f if line.startswith("VmHWM:"))


def make(path, nil, nxl, sparse):
    """Writes the file through the library; returns the count of traces."""
    import numpy as np
    from segypy import segypy
    keep = [(il, xl) for il in range(1, nil + 1) for xl in range(1, nxl + 1)
            if not sparse or not (il + xl < nil // 3 or (il * 7 + xl * 13) % 17 == 0)]
    samples = np.empty((NDP, len(keep)), "f4")
    ramp = np.sin(np.arange(NDP, dtype="f4") * 0.01)
    for k, (il, xl) in enumerate(keep):
        samples[:, k] = ramp * il + xl
    segypy.writeSegy(path, samples, 4000, "bench", {
        "Inline3D": [il for il, _ in keep], "Crossline3D": [xl for _, xl in keep],
        "cdpX": [1000 + 25 * xl for _, xl in keep], "cdpY": [2000 + 25 * il for il, _ in keep]})
    return len(keep)


def read(name, path):
    """The case's read of the file: what it returns."""
    import numpy as np
    import segyio
    from plugins.gocube.extfmt import segy
    from tavra.gocube.cube import Cube
    if name == "read_segy":
        cube = Cube("c")
        segy.read_segy(cube, path)
        return cube.array3d
    if name == "load_cube":
        return segy.load_cube(path, None).array3d
    if name == "segyio":
        try:
            return segyio.tools.cube(path)
        except (RuntimeError, ValueError):  # not a full grid: trace by trace, as a user of segyio does
            with segyio.open(path, ignore_geometry=True) as f:
                il = f.attributes(segyio.TraceField.INLINE_3D)[:]
                xl = f.attributes(segyio.TraceField.CROSSLINE_3D)[:]
                out = np.zeros((il.max() - il.min() + 1, xl.max() - xl.min() + 1, len(f.samples)), "f4")
                for t in range(f.tracecount):
                    out[il[t] - il.min(), xl[t] - xl.min()] = f.trace[t]
                return out
    if name == "raw":
        return np.fromfile(path, np.uint8)
    raise ValueError(name)


def case(name, path, warm):
    """Runs one case in this process; returns (bytes added to the peak, cube bytes)."""
    import contextlib
    import io
    import logging
    os.environ["data_io/segy"] = "True"
    logging.getLogger("tavra").setLevel(logging.ERROR)
    with contextlib.redirect_stdout(io.StringIO()):
        read(name, warm)
        before = hwm()
        out = read(name, path)
    return hwm() - before, out.nbytes


def run(name, path, warm):
    """(bytes added to the peak, bytes of the result), or None where the read
    is refused (a reader that does not take the file)."""
    proc = subprocess.run([sys.executable, os.path.abspath(__file__), "--case", name, path, warm],
                          capture_output=True, text=True)
    if proc.returncode != 0:
        if "ValueError" in proc.stderr:
            return None
        raise RuntimeError("case {} failed:\n{}{}".format(name, proc.stdout, proc.stderr))
    return json.loads(proc.stdout.strip().splitlines()[-1])


def main(argv):
    if argv[1:2] == ["--case"]:
        print(json.dumps(case(argv[2], argv[3], argv[4])))
        return 0
    mb = 200.0
    if "--mb" in argv:
        mb = float(argv[argv.index("--mb") + 1])
    nil = max(4, int(round(mb * 1e6 / (NXL * NDP * 4))))
    folder = tempfile.mkdtemp(prefix="bench_segy_memory_")
    try:
        print("grid {} x {} x {} float32 = {:.0f} MB".format(nil, NXL, NDP, nil * NXL * NDP * 4 / 1e6))
        for label, sparse in (("full", False), ("sparse", True)):
            path, warm = os.path.join(folder, label + ".sgy"), os.path.join(folder, label + "-small.sgy")
            for p, n, nxl in ((path, nil, NXL), (warm, 4, 8)):
                subprocess.run([sys.executable, os.path.abspath(__file__), "--make", p, str(n), str(nxl),
                                str(int(sparse))], check=True)
            row = []
            for name in ("read_segy", "load_cube", "segyio", "raw"):
                got = run(name, path, warm)
                row.append("{} {}".format(name, "refused" if got is None else "{:.2f}".format(got[0] / got[1])))
            print("{:<7} added peak / result:  {}".format(label, "   ".join(row)), flush=True)
    finally:
        import shutil
        shutil.rmtree(folder, ignore_errors=True)
    return 0


if __name__ == "__main__":
    if sys.argv[1:2] == ["--make"]:
        n = make(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5] == "1")
        sys.exit(0)
    sys.exit(main(sys.argv))
