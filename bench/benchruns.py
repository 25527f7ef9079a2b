"""What the file benchmarks share: cases run in fresh processes, and the table
of their medians."""
import json
import os
import statistics
import subprocess
import sys


def warm_up(nbytes):
    """Memory that this machine hands out for the first time costs several
    times what reused memory does: a virtual machine backs its memory only when
    touched, and free memory goes back to the host after a few seconds (the
    balloon's free page reporting). Touching as much as a case will use just
    before it runs lets every case meet backed memory."""
    subprocess.run([sys.executable, "-c", "import numpy as np; np.ones({}, np.uint8)".format(int(nbytes))],
                   check=True)


def run_case(code, *args, warm=0):
    """Runs `code` in a fresh process with `args` after its name, `warm` bytes
    of memory touched just before; returns the JSON object of its last line of
    output ("seconds", "peak" ...)."""
    os.sync()  # no dirty pages of an earlier case still in flight
    if warm:
        warm_up(warm)
    out = subprocess.run([sys.executable, "-c", code] + [str(a) for a in args],
                         capture_output=True, text=True, check=True)
    return json.loads(out.stdout.strip().splitlines()[-1])


def report(cases, runs, nbytes):
    """Prints each case's seconds per round, median, speed and peak memory over
    the cube's size; returns the medians by case."""
    med = {case: statistics.median(r["seconds"] for r in runs[case]) for case in cases}
    print("{:<14}{:>28}{:>10}{:>8}{:>14}".format("case", "seconds (each round)", "median", "GB/s", "peak / cube"))
    for case in cases:
        each = " ".join("{:.3f}".format(r["seconds"]) for r in runs[case])
        peak = max(r["peak"] for r in runs[case])
        print("{:<14}{:>28}{:>10.3f}{:>8.2f}{:>14.2f}".format(case, each, med[case], nbytes / med[case] / 1e9,
                                                               peak / nbytes))
    return med
