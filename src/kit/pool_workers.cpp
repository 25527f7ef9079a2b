#include "kit/pool_workers.hpp"

#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

#include "kit/py.hpp"

namespace kit {

namespace {

// Ends this process once `parent` is no longer its parent. A worker whose job
// was killed would otherwise go on computing, and then wait for more work,
// with no one to take its results. Polled from a thread of its own, so a task
// busy in a long loop is ended too; one watcher per process (a forked worker
// starts its own).
void end_with_parent(pid_t parent) {
    static std::atomic<pid_t> watching{0};
    const pid_t self = ::getpid();
    pid_t was = watching.load();
    if (was == self || !watching.compare_exchange_strong(was, self)) return;
    std::thread([parent] {
        while (::getppid() == parent) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ::_exit(1);
    }).detach();
}

// Whether process `pid` of this pid space has ended: gone, or dead and not yet
// reaped. A parent that reads the job's output to its end before it waits for
// the job reaps it only once every process holding that output has ended, a
// worker of its pool that is still starting included.
bool has_ended(pid_t pid) {
    if (::kill(pid, 0) != 0) return errno == ESRCH;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return ::kill(pid, 0) != 0 && errno == ESRCH;
    const size_t name_end = line.rfind(')');
    if (name_end == std::string::npos || name_end + 2 >= line.size()) return false;
    const char state = line[name_end + 2];
    return state == 'Z' || state == 'X';
}

thread_local bool starting_workers = false;

// What the fork about to run starts; set before it, read in the child.
struct ForkOfWorker {
    bool dies_with_parent = false;
    pid_t parent = 0;
};
ForkOfWorker fork_of_worker;

// Whether the os.fork() about to run starts a pool's worker: its command, in
// the frame of joblib's call that forks, runs loky's worker module.
bool forks_a_worker() {
    py::object frame = import("sys").attr("_getframe")();
    py::object cmd = frame.attr("f_locals").attr("get")("cmd");
    if (!py::isinstance<py::list>(cmd)) return false;
    for (py::handle word : cmd)
        if (py::isinstance<py::str>(word) && py::str(word).attr("endswith")(".popen_loky_posix").cast<bool>())
            return true;
    return false;
}

void watch_forks() {
    static bool registered = false;  // the hooks are the interpreter's, kept by a forked child
    if (registered) return;
    registered = true;
    import("os").attr("register_at_fork")(
        py::arg("before") = py::cpp_function([] {
            fork_of_worker = {};
            if (!starting_workers || ::syscall(SYS_gettid) != ::getpid()) return;
            fork_of_worker.dies_with_parent = forks_a_worker();
            fork_of_worker.parent = ::getpid();
        }),
        py::arg("after_in_child") = py::cpp_function([] {
            const ForkOfWorker fork = fork_of_worker;
            fork_of_worker = {};
            if (!fork.dies_with_parent) return;
            // the signal outlives the exec of the worker's program; a parent
            // gone before it was set is seen here
            if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != fork.parent) ::_exit(1);
        }),
        py::arg("after_in_parent") = py::cpp_function([] { fork_of_worker = {}; }));
}

}  // namespace

// Where a process number names one process: this boot of the machine and this
// process's pid namespace ("" when unknown). Read once: every task pickled or
// unpickled asks for it.
const std::string &pid_space() {
    static const std::string space = [] {
        std::string boot;
        std::ifstream("/proc/sys/kernel/random/boot_id") >> boot;
        char ns[128];
        const ssize_t n = ::readlink("/proc/self/ns/pid", ns, sizeof ns);
        if (boot.empty() || n <= 0) return std::string();
        return boot + " " + std::string(ns, static_cast<size_t>(n));
    }();
    return space;
}

// Runs in a process of a pool that `starter` started: as the worker starts,
// and again as it unpickles a task. A worker of its own ends with it; a worker
// that got here only after the starter had ended (it was still starting when the
// job was killed) ends at once. Workers of a cluster elsewhere run as given.
void join_pool(pid_t pid, const std::string &space) {
    if (::getpid() == pid) return;
    if (::getppid() == pid) {
        end_with_parent(pid);
    } else if (!space.empty() && space == pid_space() && has_ended(pid)) {
        ::_exit(1);
    }
}


void guard_kills_of_reaped_workers() {
    static bool guarded = false;  // the module's attribute is the interpreter's, kept by a forked child
    if (guarded) return;
    guarded = true;
    py::object executor = import("joblib.externals.loky.process_executor");
    py::object kill = executor.attr("kill_process_tree");
    executor.attr("kill_process_tree") = py::cpp_function(
        [kill](py::object process, py::args args, py::kwargs kwargs) -> py::object {
            // its exit code is known once it is reaped (this asks, and reaps one that has ended)
            if (!py::getattr(process, "exitcode", py::none()).is_none()) return py::none();
            return kill(process, *args, **kwargs);
        },
        py::name("kill_process_tree"));
}

StartingWorkers::StartingWorkers() : was_(starting_workers) {
    watch_forks();
    starting_workers = true;
}

StartingWorkers::~StartingWorkers() { starting_workers = was_; }

}  // namespace kit
