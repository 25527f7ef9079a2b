// How the worker processes of a pool end with the process that started it: a
// killed job leaves none behind, whether a worker got a task or not, idles or
// is still starting.
#pragma once

#include <sys/types.h>

#include <string>

#include "kit/module.hpp"

namespace kit {

// Where a process number names one process: this boot of the machine and this
// process's pid namespace ("" when unknown).
const std::string &pid_space();

// Runs in a process of a pool that `starter` (of pid space `space`) started: as
// the worker starts, and again as it unpickles a task. A worker of its own ends
// with the starter; a worker that got here only after the starter had ended (it
// was still starting when the job was killed) ends at once. Workers of a
// cluster elsewhere run as given.
void join_pool(pid_t starter, const std::string &space);

// While one lives, the worker processes that this thread starts are a pool's.
// Those that the process's main thread starts so get SIGKILL from the kernel as
// it, and so the process, ends: also one still starting, before any code of
// ours runs in it. (Where another thread starts a worker, the end of that
// thread is not the process's: the worker ends with the process once it has
// started, through join_pool.) joblib's resource tracker gets no signal: it
// ends as the last worker does, once it has removed what the pool left.
class StartingWorkers {
public:
    StartingWorkers();
    ~StartingWorkers();
    StartingWorkers(const StartingWorkers &) = delete;
    StartingWorkers &operator=(const StartingWorkers &) = delete;

private:
    bool was_;
};

// joblib's loky pool, once broken (a worker died), kills its other workers by
// their process ids, one by one (slowly on a busy machine), and also the one
// that died, which it has reaped by then: its id may name another process by
// that time (any of this user's, a worker of another pool), which would get
// SIGKILL. From the first pool call of the process on, the pool kills only the
// workers it has not reaped.
void guard_kills_of_reaped_workers();

}  // namespace kit
