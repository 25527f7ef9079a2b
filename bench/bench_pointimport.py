"""Point import: the header-dump reader and the file previews of the three
import pages.

- read_tabdump on a dump of 1,000,000 data lines of 8 columns under a 40-line
  header, against pandas.read_csv of the same file with the same arguments
  (skiprows=40, the call the reader stands for) and against read_csv of the
  data part alone (a file handle at the first data line, which is what the
  reader hands pandas). Goal: within 1.1 times read_csv.
- load_lines of the header-dump, array text and VSet import pages with the
  count 50 on a 1 GB file. Goal: under 50 ms.

Run: bin/tavra-python bench/bench_pointimport.py [folder for the test files]
"""
import contextlib
import io
import os
import sys
import tempfile
import time

import numpy as np
import pandas as pd
from qtpy import QtWidgets

from plugins.gopoint.impt import arrayin, dotsetin, gathertab, trclist

N_ROWS = 1_000_000
NAMES = ["FFID", "CHAN", "OFFSET", "CDP", "SOU_X", "SOU_Y", "REC_X", "REC_Y"]
HEADER_LINES = 40
PREVIEW_BYTES = 1 << 30
REPEAT = 5


def write_dump(path):
    rng = np.random.default_rng(28)
    head = ["ZEB_HDR_DUMP $Revision: 20070726.0 $", "Header list mode: List"]
    head += ["  Column {} {} header word".format(i + 1, n) for i, n in enumerate(NAMES)]
    head += ["  comment line {}".format(i) for i in range(HEADER_LINES - len(head) - 1)] + [""]
    assert len(head) == HEADER_LINES
    ints = np.column_stack([np.arange(N_ROWS) // 240 + 1, np.arange(N_ROWS) % 240 + 1,
                            rng.integers(-3000, 3000, N_ROWS), rng.integers(1000, 9000, N_ROWS)])
    coords = rng.uniform(400000, 700000, (N_ROWS, 4)).round(1)
    with open(path, "w") as f:
        f.write("\n".join(head) + "\n")
        body = io.StringIO()
        np.savetxt(body, np.column_stack([ints, coords]), fmt=["%8d"] * 4 + ["%12.1f"] * 4)
        f.write(body.getvalue())


def write_big(path):
    line = "  ".join("{:12.3f}".format(v) for v in range(1, 9)) + "\n"
    block = (line * (1 << 20 // len(line) + 1)).encode()
    with open(path, "wb") as f:
        written = 0
        while written < PREVIEW_BYTES:
            f.write(block)
            written += len(block)


def best(*fns):
    """Best time of each function, the runs taken in turns so that a change in
    the machine's load falls on all of them alike."""
    times = [float("inf")] * len(fns)
    for _ in range(REPEAT):
        for i, fn in enumerate(fns):
            t0 = time.perf_counter()
            fn()
            times[i] = min(times[i], time.perf_counter() - t0)
    return times


def bench_reader(folder):
    path = os.path.join(folder, "dump.txt")
    write_dump(path)
    kw = dict(sep=r"\s+", header=None, skipinitialspace=True, names=NAMES)

    def ours():
        with contextlib.redirect_stdout(io.StringIO()):
            return gathertab.read_tabdump(path)

    def by_name():
        return pd.read_csv(path, skiprows=HEADER_LINES, **kw)

    with open(path, "rb") as f:
        for _ in range(HEADER_LINES):
            f.readline()
        offset = f.tell()

    def data_part():
        with open(path, "rb") as f:
            f.seek(offset)
            return pd.read_csv(f, **kw)

    pd.testing.assert_frame_equal(ours(), by_name())
    t = dict(zip(("read_tabdump", "read_csv(name, skiprows)", "read_csv(data part)"),
                 best(ours, by_name, data_part)))
    print("header dump: {:,} rows x {} columns, {:.0f} MB, best of {}".format(
        N_ROWS, len(NAMES), os.path.getsize(path) / 1e6, REPEAT))
    for name, s in t.items():
        print("  {:<26} {:7.3f} s".format(name, s))
    for peer in ("read_csv(name, skiprows)", "read_csv(data part)"):
        print("  read_tabdump / {:<26} {:5.3f}".format(peer, t["read_tabdump"] / t[peer]))


def bench_previews(folder):
    path = os.path.join(folder, "big.txt")
    write_big(path)
    app = QtWidgets.QApplication.instance() or QtWidgets.QApplication([])
    print("preview of 50 lines of a {:.2f} GB file, best of {}".format(
        os.path.getsize(path) / 1e9, REPEAT))
    for mod, count in ((trclist, "preview_lines"), (arrayin, "previewLines"),
                       (dotsetin, "previewLines")):
        page = mod.Dialog()
        page.input.lineedit.edit.setText(path)
        getattr(page, count).edit.setText("50")
        s = best(page.load_lines)[0]
        assert page.textBrowser.toPlainText().count("\n") == 50
        print("  {:<10} load_lines {:7.2f} ms".format(mod.__name__.rsplit(".", 1)[1], s * 1e3))
        page.deleteLater()
    del app


def main():
    with tempfile.TemporaryDirectory(dir=sys.argv[1] if len(sys.argv) > 1 else None) as folder:
        bench_reader(folder)
        bench_previews(folder)


if __name__ == "__main__":
    main()
