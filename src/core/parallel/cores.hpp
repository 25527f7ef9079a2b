// The cores a process may run on: what sizes its pools and threads.
#pragma once

#include <string>

namespace parallel {

// The cores this process may run on: its CPU affinity, lowered to the CPU quota
// of its cgroup and of every cgroup above it, rounded up; at least 1. A batch
// job or a container given two cores of a large machine gets 2.
int usable_cores();

// The count of the process's CPU affinity, 0 where the system cannot tell.
int affinity_cores();

// The cores that the CPU quotas of the process's cgroups allow (cgroup v2
// cpu.max, v1 cpu.cfs_quota_us over cpu.cfs_period_us), rounded up: the
// smallest of its own cgroup's and of those above it; 0 where none is set. The
// files are read under `root` ("" for the machine's own): proc/self/cgroup,
// proc/self/mountinfo, and the cgroup folders where mountinfo mounts them.
int quota_cores(const std::string &root = "");

}  // namespace parallel
