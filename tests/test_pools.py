"""The process pools: sized to the cores the process may run on (its CPU
affinity and its cgroups' CPU quota)."""
import json
import os
import shutil

import pytest

from tavra.utils import envars

# The host's NCORE, which sizes the JavaSeis pools, and the pool that the kit
# gives a count of 8 typed on a page.
PROBE = """
import json
if procs:
    with open(procs, "w") as f:   # into the cgroup made for this process
        f.write(str(__import__("os").getpid()))
import joblib
import _kittest as kt
from tavra.utils.envars import NCORE
from plugins.gocube.extfmt import javaseis
given = []
kt.bind("joblib", "delayed")
kt.Parallel = lambda n_jobs: given.append(n_jobs) or joblib.Parallel(n_jobs=n_jobs)
assert kt.run_pool([(2,), (3,)], 8) == [4.0, 9.0]
print(json.dumps({"NCORE": NCORE, "javaseis": javaseis.NCORE, "pool": given}))
"""


def probe(pyrun, procs=None, launcher=()):
    """What PROBE prints, run after `launcher` (and in the cgroup of `procs`)."""
    proc = pyrun("procs = {!r}\n".format(procs) + PROBE, launcher=launcher)
    return json.loads(proc.stdout.splitlines()[-1])


def test_one_core_of_affinity_gives_pools_of_one(pyrun):
    if not shutil.which("taskset"):
        pytest.skip("taskset (util-linux) is not installed")
    cpu = min(os.sched_getaffinity(0))
    assert probe(pyrun, launcher=("taskset", "-c", str(cpu))) == {"NCORE": 1, "javaseis": 1, "pool": [1]}


def cpu_cgroup():
    """(the folder of this process's cgroup that holds its CPU quota, cgroup v2)."""
    with open("/proc/self/cgroup") as f:
        groups = [line.rstrip("\n").split(":", 2) for line in f]
    with open("/proc/self/mountinfo") as f:
        for line in f:
            head, _, tail = line.partition(" - ")
            fields, (kind, _, options) = head.split(), tail.split()[:3]
            v1 = kind == "cgroup" and "cpu" in options.split(",")
            if not (v1 or kind == "cgroup2") or fields[3] != "/" or "\\" in fields[4]:
                continue
            path = next((p for ident, controllers, p in groups
                         if ("cpu" in controllers.split(",") if v1 else ident == "0")), None)
            if path is not None:
                return os.path.join(fields[4], path.lstrip("/")), not v1
    return None, None


# A quota of 1.5 cores on the cgroup above the process's own: 2 cores, whatever
# the affinity (at least 2 cores here). The cgroups are made for the test, the
# child moves itself into the inner one, and both go once it has ended.
def test_a_cgroup_cpu_quota_above_the_process_rounds_up(pyrun, tmp_path):
    if os.geteuid() != 0:
        pytest.skip("only root makes cgroups")
    if len(os.sched_getaffinity(0)) < 3:
        pytest.skip("the quota must be below the cores the process may run on (3 or more)")
    folder, v2 = cpu_cgroup()
    if folder is None:
        pytest.skip("no cgroup hierarchy with the cpu controller is mounted whole")
    outer = os.path.join(folder, "tavra-test-{}".format(os.getpid()))
    inner = os.path.join(outer, "job")
    try:
        os.makedirs(inner)
    except OSError as e:
        pytest.skip("no cgroup can be made here: {}".format(e))
    try:
        quota = os.path.join(outer, "cpu.max" if v2 else "cpu.cfs_quota_us")
        if not os.path.exists(quota):
            pytest.skip("the cpu controller is not enabled for the cgroups below " + folder)
        if v2:
            with open(quota, "w") as f:
                f.write("150000 100000")
        else:
            with open(os.path.join(outer, "cpu.cfs_period_us"), "w") as f:
                f.write("100000")
            with open(quota, "w") as f:
                f.write("150000")
        assert probe(pyrun, os.path.join(inner, "cgroup.procs")) == {"NCORE": 2, "javaseis": 2, "pool": [2]}
    finally:
        for cgroup in (inner, outer):
            if os.path.isdir(cgroup):
                os.rmdir(cgroup)


def put(root, rel, text):
    path = root / rel
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)


V2_MOUNT = "30 22 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw\n"


# The host's own reading of the quota files, as a machine lays them out.
@pytest.mark.parametrize("cgroup,mountinfo,files,cores", [
    ("0::/\n", V2_MOUNT, {"sys/fs/cgroup/cpu.max": "150000 100000\n"}, 2),
    ("0::/\n", V2_MOUNT, {"sys/fs/cgroup/cpu.max": "max 100000\n"}, None),
    ("0::/batch/job 7\n", V2_MOUNT, {"sys/fs/cgroup/batch/cpu.max": "50000 100000\n",
                                     "sys/fs/cgroup/batch/job 7/cpu.max": "300000 100000\n"}, 1),
    ("4:cpu,cpuacct:/docker/abc\n",
     "35 25 0:31 / /sys/fs/cgroup/cpu\\040acct rw - cgroup cgroup rw,cpu,cpuacct\n",
     {"sys/fs/cgroup/cpu acct/docker/abc/cpu.cfs_quota_us": "250000\n",
      "sys/fs/cgroup/cpu acct/docker/abc/cpu.cfs_period_us": "100000\n"}, 3),
    ("1:cpu:/lxc/c1/job\n", "32 31 0:29 /lxc/c1 /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n",
     {"sys/fs/cgroup/cpu/cpu.cfs_quota_us": "400000\n", "sys/fs/cgroup/cpu/cpu.cfs_period_us": "100000\n",
      "sys/fs/cgroup/cpu/job/cpu.cfs_quota_us": "-1\n", "sys/fs/cgroup/cpu/job/cpu.cfs_period_us": "100000\n"}, 4),
    ("1:cpu:/elsewhere\n", "32 31 0:29 /lxc/c1 /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n",
     {"sys/fs/cgroup/cpu/cpu.cfs_quota_us": "100000\n", "sys/fs/cgroup/cpu/cpu.cfs_period_us": "100000\n"}, None),
    ("2:cpuacct:/\n", "33 31 0:30 / /sys/fs/cgroup/cpuacct rw - cgroup cgroup rw,cpuacct\n",
     {"sys/fs/cgroup/cpuacct/cpu.cfs_quota_us": "100000\n",
      "sys/fs/cgroup/cpuacct/cpu.cfs_period_us": "100000\n"}, None),
], ids=["v2", "v2-max", "v2-above", "v1-blank", "v1-part-mounted", "v1-not-reached", "v1-cpuacct-only"])
def test_the_hosts_count_reads_the_quota_files(tmp_path, cgroup, mountinfo, files, cores):
    put(tmp_path, "proc/self/cgroup", cgroup)
    put(tmp_path, "proc/self/mountinfo", mountinfo)
    for rel, text in files.items():
        put(tmp_path, rel, text)
    assert envars.cgroup_cores(str(tmp_path)) == cores
