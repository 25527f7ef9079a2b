// A piece of a test run in a child process, and what it may bring about there:
// a full disk, a file system that cannot swap two paths in one step.
#pragma once

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>

// body() in a child process; its exit code (0 when body() held, 1 when not, 3
// when it threw), or minus the signal that ended it. Nothing of the child
// reaches the test framework.
template <class F>
int in_child(F body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        try {
            ::_exit(body() ? 0 : 1);
        } catch (...) {
            ::_exit(3);
        }
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1000;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// A full disk: the system takes no more than `bytes` of any file. The soft
// limit alone, under the hard one of the user's session (no process may raise it).
inline void disk_full_at(rlim_t bytes) {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim;
    ::getrlimit(RLIMIT_FSIZE, &lim);
    lim.rlim_cur = std::min(bytes, lim.rlim_max);
    ::setrlimit(RLIMIT_FSIZE, &lim);
}

// From here on every system call of this process goes through `rules`, a
// seccomp filter. False when it cannot be set.
template <size_t N>
bool with_filter(struct sock_filter (&rules)[N]) {
    struct sock_fprog prog = {static_cast<unsigned short>(N), rules};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

// From here on system call `nr` fails with `err` where the low word of its
// argument `arg` (little-endian) is `value` (`equal`), or where it is not.
// False when the filter cannot be set.
inline bool fails_by_word(long nr, int arg, __u32 value, bool equal, int err) {
    const __u32 at = static_cast<__u32>(offsetof(struct seccomp_data, args) + sizeof(__u64) * static_cast<size_t>(arg));
    // the rules skipped where the word is value and where not: 0 to the refusal, 1 past it
    const __u8 if_value = equal ? 0 : 1, if_not = equal ? 1 : 0;
    struct sock_filter rules[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<__u32>(nr), 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, at),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, if_value, if_not),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<__u32>(err) & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    return with_filter(rules);
}

// From here on renameat2 refuses to swap two paths (RENAME_EXCHANGE fails with
// EINVAL, as on a file system without it); a plain rename still works. False
// when the filter cannot be set.
inline bool without_exchange() { return fails_by_word(SYS_renameat2, 4, 0, false, EINVAL); }

// From here on a look at an entry by its name, without following a link
// (fstatat with AT_SYMLINK_NOFOLLOW alone), finds nothing (ENOENT): as if
// what is there came just after the look. False when the filter cannot be set.
inline bool looks_find_nothing() { return fails_by_word(SYS_newfstatat, 3, AT_SYMLINK_NOFOLLOW, true, ENOENT); }

// From here on the kernel copies no file into another (copy_file_range, and
// with `sendfile_too` sendfile, fail with ENOSYS, as on a kernel or file system
// without them): a copy goes the next way, at last through a buffer of this
// process. False when the filter cannot be set.
inline bool without_kernel_copies(bool sendfile_too = true) {
    struct sock_filter rules[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_copy_file_range, 1, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<__u32>(sendfile_too ? SYS_sendfile : SYS_copy_file_range), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    return with_filter(rules);
}

// From here on system call `nr` (read, write, pread64 ...) fails with ENOMEM
// where it asks for more than `most` bytes (its third argument): what a
// reader or a writer asks of the system at once shows. False when the filter
// cannot be set.
inline bool asks_at_most(long nr, __u32 most) {
    struct sock_filter rules[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<__u32>(nr), 0, 5),
        // the count, high word then low word (little-endian)
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[2]) + 4),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 2),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[2])),
        BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, most, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOMEM),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    return with_filter(rules);
}

// From here on a read at an offset (pread) of more than `most` bytes fails with ENOMEM.
inline bool preads_at_most(__u32 most) { return asks_at_most(SYS_pread64, most); }
