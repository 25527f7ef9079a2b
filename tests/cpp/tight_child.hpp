// Runs a piece of a test in a child process whose address space has only a few
// MiB to spare, so that no further thread (8 MiB of stack) can be started.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

// body() returns true on success. The result is the child's exit code (0 when
// body() held, 1 when not, 2 when the limit could not be set, 3 when it threw)
// or minus the signal that ended it.
template <class F>
int in_tight_child(long spare_mib, F body) {
    pid_t pid = fork();
    if (pid == 0) {
        long pages = 0;
        if (FILE *f = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
            std::fclose(f);
        }
        rlim_t room = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(spare_mib) << 20);
        // the soft limit alone, under the hard one of the user's session (no process may raise it)
        struct rlimit lim;
        if (pages == 0 || getrlimit(RLIMIT_AS, &lim) != 0) _exit(2);
        lim.rlim_cur = std::min(room, lim.rlim_max);
        if (setrlimit(RLIMIT_AS, &lim) != 0) _exit(2);
        // nothing may reach the test framework from the child
        try {
            _exit(body() ? 0 : 1);
        } catch (...) {
            _exit(3);
        }
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1000;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}
