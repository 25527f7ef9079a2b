/*
 * Tests how a loop is split into ranges over threads, how many threads a loop gets, and how many
 * cores the process may use under its cgroup quotas and affinity mask. The range tests count or
 * sum what the callbacks receive, so a lost or repeated index shows in the result. The quota test
 * builds a small file tree in a temporary folder and has it read in place of the system's root.
 * The affinity test narrows the mask of the running thread and must put it back, or later tests
 * would run on one core.
 */
#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/parallel/cores.hpp"
#include "core/parallel/parallel.hpp"
#include "tempfiles.hpp"
#include "tight_child.hpp"

TEST(Parallel, RangesCoverEverythingOnce) {
    for (int nt : {1, 2, 3, 7}) {
        // 1001 divides by 7 but not by 2 or 3, so equal and unequal shares both occur. The
        // counters are atomic so that an index given to two threads shows as 2 and is no data
        // race.
        std::vector<std::atomic<int>> hits(1001);
        parallel::run_ranges(1001, nt, [&](int64_t a, int64_t b) {
            for (int64_t i = a; i < b; ++i) ++hits[size_t(i)];
        });
        for (auto &h : hits) ASSERT_EQ(h.load(), 1) << "threads " << nt;
    }
}

TEST(Parallel, FirstErrorRethrownAfterAllEnded) {
    std::atomic<int> done{0};
    EXPECT_THROW(parallel::run_ranges(8, 4,
                                      [&](int64_t a, int64_t) {
                                          // Counted before the throw, so the failing range is
                                          // among the 4 as well. A smaller count would mean the
                                          // error came back while ranges were still to run.
                                          ++done;
                                          // Four ranges of two items start at 0, 2, 4 and 6, so
                                          // one range in the middle fails.
                                          if (a == 4) throw std::runtime_error("range failed");
                                      }),
                 std::runtime_error);
    EXPECT_EQ(done.load(), 4);
}

TEST(Parallel, NoThreadToBeHadStillRunsEveryRange) {
    // room for one more thread stack (8 MiB), not for four
    int rc = in_tight_child(10, [] {
        std::atomic<int64_t> sum{0};
        parallel::run_ranges(1000, 4, [&](int64_t a, int64_t b) {
            for (int64_t i = a; i < b; ++i) sum += i;
        });
        // 0 to 999 add up to 499500; a range dropped for want of a thread would leave the sum
        // short.
        return sum == 999 * 1000 / 2;
    });
    EXPECT_EQ(rc, 0);
}

TEST(Parallel, ThreadsFor) {
    EXPECT_EQ(parallel::threads_for(10, 100, 8), 1);
    // 1000 items at 100 a thread would allow 10 threads, above the limit of 8. The exact number
    // depends on the machine's cores, so the test checks bounds.
    EXPECT_GE(parallel::threads_for(1000, 100, 8), 1);
    EXPECT_LE(parallel::threads_for(1000, 100, 8), 8);
    EXPECT_EQ(parallel::threads_for(1 << 30, 1, 1), 1);
}

// ------------------------------------------------------------------ the cores a process may run on

namespace {

// Writes `text` to `root`/`rel`, making the folders on the way.
void put(const TempDir &root, const std::string &rel, const std::string &text) {
    const std::string path = root / rel;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << text;
}

// In a mountinfo line the fourth field is the part of the hierarchy that is mounted, the fifth the
// mount point, and the word after the dash the file system type.
const char *const V2_MOUNT = "30 22 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw\n";

}  // namespace

TEST(Cores, QuotaOfTheCgroupAndOfThoseAboveIt) {
    struct Case {
        const char *name;
        std::string cgroup, mountinfo;
        std::vector<std::pair<std::string, std::string>> files;
        int cores;
    };
    // The expected count is quota over period rounded up: 150000 / 100000 gives 2, 50000 / 100000
    // gives 1. 0 stands for no limit found. Where a part of the hierarchy is mounted, its root is
    // cut from the cgroup's path: /lxc/c1/job under /lxc/c1 is the folder job. There -1 sets no
    // limit, so the 400000 above it gives 4.
    const std::vector<Case> cases = {
        {"v2, a container's own root", "0::/\n", V2_MOUNT, {{"sys/fs/cgroup/cpu.max", "150000 100000\n"}}, 2},
        {"v2, none set", "0::/\n", V2_MOUNT, {{"sys/fs/cgroup/cpu.max", "max 100000\n"}}, 0},
        {"v2, the least on the way up",
         "0::/batch.slice/job 7/step\n",
         V2_MOUNT,
         {{"sys/fs/cgroup/batch.slice/cpu.max", "300000 100000\n"},
          {"sys/fs/cgroup/batch.slice/job 7/cpu.max", "max 100000\n"},
          {"sys/fs/cgroup/batch.slice/job 7/step/cpu.max", "120000 100000\n"}},
         2},
        {"v2, a parent's quota binds its children",
         "0::/batch.slice/job/step\n",
         V2_MOUNT,
         {{"sys/fs/cgroup/batch.slice/cpu.max", "50000 100000\n"},
          {"sys/fs/cgroup/batch.slice/job/step/cpu.max", "max 100000\n"}},
         1},
        {"v1, cpu beside cpuacct, under a mount point with a blank",
         "4:cpu,cpuacct:/docker/abc\n3:cpuset:/docker/abc\n",
         "35 25 0:31 / /sys/fs/cgroup/cpu\\040acct rw - cgroup cgroup rw,cpu,cpuacct\n"
         "36 25 0:32 / /sys/fs/cgroup/cpuset rw - cgroup cgroup rw,cpuset\n",
         {{"sys/fs/cgroup/cpu acct/docker/abc/cpu.cfs_quota_us", "250000\n"},
          {"sys/fs/cgroup/cpu acct/docker/abc/cpu.cfs_period_us", "100000\n"}},
         3},
        {"v1, no quota (-1)",
         "1:cpu:/job\n",
         "32 31 0:29 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n",
         {{"sys/fs/cgroup/cpu/job/cpu.cfs_quota_us", "-1\n"}, {"sys/fs/cgroup/cpu/job/cpu.cfs_period_us", "100000\n"}},
         0},
        {"v1, a mount of a part of the hierarchy",
         "1:cpu:/lxc/c1/job\n",
         "32 31 0:29 /lxc/c1 /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n",
         {{"sys/fs/cgroup/cpu/cpu.cfs_quota_us", "400000\n"},
          {"sys/fs/cgroup/cpu/cpu.cfs_period_us", "100000\n"},
          {"sys/fs/cgroup/cpu/job/cpu.cfs_quota_us", "-1\n"},
          {"sys/fs/cgroup/cpu/job/cpu.cfs_period_us", "100000\n"}},
         4},
        {"v1, a mount that does not reach the process's cgroup",
         "1:cpu:/elsewhere\n",
         "32 31 0:29 /lxc/c1 /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n",
         {{"sys/fs/cgroup/cpu/cpu.cfs_quota_us", "100000\n"}, {"sys/fs/cgroup/cpu/cpu.cfs_period_us", "100000\n"}},
         0},
        {"v1, only cpuacct is mounted",
         "2:cpuacct:/\n",
         "33 31 0:30 / /sys/fs/cgroup/cpuacct rw - cgroup cgroup rw,cpuacct\n",
         {{"sys/fs/cgroup/cpuacct/cpu.cfs_quota_us", "100000\n"}, {"sys/fs/cgroup/cpuacct/cpu.cfs_period_us", "100000\n"}},
         0},
        {"v1 and v2 both: the smaller",
         "1:cpu:/\n0::/\n",
         std::string("32 31 0:29 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n") + V2_MOUNT,
         {{"sys/fs/cgroup/cpu/cpu.cfs_quota_us", "400000\n"},
          {"sys/fs/cgroup/cpu/cpu.cfs_period_us", "100000\n"},
          {"sys/fs/cgroup/cpu.max", "200000 100000\n"}},
         2},
        {"v2, outside the namespace's root", "0::/../../other\n", V2_MOUNT, {{"sys/fs/cgroup/cpu.max", "100000 100000\n"}}, 0},
        {"no cgroup files at all", "", "", {}, 0},
    };
    for (const Case &c : cases) {
        TempDir root;
        // The last case has neither text, so its folder holds no proc files at all instead of
        // empty ones.
        if (!c.cgroup.empty() || !c.mountinfo.empty()) {
            put(root, "proc/self/cgroup", c.cgroup);
            put(root, "proc/self/mountinfo", c.mountinfo);
        }
        for (const auto &[rel, text] : c.files) put(root, rel, text);
        EXPECT_EQ(parallel::quota_cores(root.path), c.cores) << c.name;
    }
}

TEST(Cores, AffinityOfOneCoreGivesOne) {
    cpu_set_t was;
    ASSERT_EQ(::sched_getaffinity(0, sizeof was, &was), 0);
    const int before = parallel::usable_cores();
    EXPECT_GE(before, 1);
    // An upper bound, as a cgroup quota may leave fewer cores than the mask has.
    EXPECT_LE(before, CPU_COUNT(&was));
    // Core 0 may be outside the mask, so the lowest core that is in it is looked up.
    int first = 0;
    while (!CPU_ISSET(first, &was)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(parallel::affinity_cores(), 1);
    EXPECT_EQ(parallel::usable_cores(), 1);
    EXPECT_EQ(parallel::threads_for(1 << 20, 1, 8), 1);  // the threads of a loop follow
    // The checks since the mask was narrowed are EXPECTs, which go on after a failure, so this
    // line is reached even when one of them fails.
    ASSERT_EQ(::sched_setaffinity(0, sizeof was, &was), 0);
    EXPECT_EQ(parallel::usable_cores(), before);
}
