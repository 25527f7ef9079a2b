"""Settings constants of the host."""
import datetime
import math
import os
import re


def _words(path):
    try:
        with open(path) as f:
            return f.read().split()
    except OSError:
        return []


def _quota(words):
    """ceil(quota / period) of a cgroup's quota words, None for no quota."""
    try:
        quota, period = (int(w) for w in words)
    except ValueError:  # "max", or not two numbers
        return None
    return math.ceil(quota / period) if quota > 0 and period > 0 else None


def cgroup_cores(root=""):
    """The cores that the CPU quotas of this process's cgroup and of every
    cgroup above it allow (cgroup v2 cpu.max, v1 cpu.cfs_quota_us over
    cpu.cfs_period_us), rounded up: the smallest of them, None where none is
    set. The files are read under root, the machine's own by default."""
    paths = {}
    with open(root + "/proc/self/cgroup", errors="surrogateescape") as f:
        for line in f.read().splitlines():
            ident, controllers, path = line.split(":", 2)
            if ident == "0" and not controllers:
                paths["cgroup2"] = path
            elif "cpu" in controllers.split(","):
                paths["cgroup"] = path
    with open(root + "/proc/self/mountinfo", errors="surrogateescape") as f:
        mounts = f.read().splitlines()
    least = None
    for line in mounts:
        head, _, tail = line.partition(" - ")
        fields, (kind, _, options) = head.split(" "), (tail.split(" ") + ["", "", ""])[:3]
        if kind not in paths or (kind == "cgroup" and "cpu" not in options.split(",")):
            continue
        # the part of the hierarchy the mount shows, and where
        top, folder = (re.sub(r"\\([0-7]{3})", lambda m: chr(int(m.group(1), 8)), field) for field in fields[3:5])
        below = paths[kind][len(top.rstrip("/")):]
        if not paths[kind].startswith(top.rstrip("/")) or below[:1] not in ("", "/") or ".." in below.split("/"):
            continue
        del paths[kind]
        parts = [p for p in below.split("/") if p]
        for depth in range(len(parts), -1, -1):
            here = os.path.join(root + folder, *parts[:depth])
            cores = _quota(_words(here + "/cpu.max") if kind == "cgroup2" else
                           _words(here + "/cpu.cfs_quota_us") + _words(here + "/cpu.cfs_period_us"))
            if cores is not None and (least is None or cores < least):
                least = cores
    return least


def usable_cores():
    """The cores this process may run on: its CPU affinity, lowered to the CPU
    quota of its cgroups (rounded up); at least 1."""
    try:
        cores = len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        cores = os.cpu_count() or 1
    try:
        quota = cgroup_cores()
    except (OSError, ValueError):
        quota = None
    return max(1, min(cores, quota or cores))


COORDINATE_PROPERTY_NAMES = ["X", "Y", "Z"]
DEFAULT_PROPERTY_NAMES = ["X", "Y", "Z", "IL", "XL"]
DELIMITER2CHAR = {
    "comma": ",",
    "space": " ",
    "tab": "\t",
    "semicolon": ";",
    "colon": ":",
    "bar": "|",
}
FILTER_ALL_FILES = ";;All files (*)"
JAVASEIS_DATA_SECONDARIES = ["."]
LMT_LST_DELTA = datetime.timedelta(seconds=1)
NCORE = usable_cores()
SECTION_TYPES = ["iline", "xline", "depth"]
SURVEY_BOX_LINE = "survey_box_line"
SURVEY_BOX_LABEL = "survey_box_label"
point_in_polygon_use_mpltpath = True
point_in_polygon_use_shapely = True
