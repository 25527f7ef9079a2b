#include "core/sysio/hidden.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/fs.h>
#include <signal.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "core/sysio/errors.hpp"

namespace sysio {

namespace {

// A small file of the system whole ("" when it cannot be read).
std::string small_file(const std::string &path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::string();
    char buf[1024];
    ssize_t n;
    do n = ::read(fd, buf, sizeof buf);
    while (n < 0 && errno == EINTR);
    ::close(fd);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

std::string hex(unsigned long long v, int width = 0) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%0*llx", width, v);
    return buf;
}

bool is_hex(const std::string &s, size_t least, size_t most) {
    if (s.size() < least || s.size() > most) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// When process `pid` started, in clock ticks after boot (field 22 of its stat):
// with the process id it tells a process from a later one given the same id.
bool start_time(pid_t pid, unsigned long long &ticks) {
    const std::string s = small_file("/proc/" + std::to_string(pid) + "/stat");
    size_t at = s.rfind(')');  // the command name may hold blanks and brackets
    if (at == std::string::npos) return false;
    for (int field = 2; field < 22 && at != std::string::npos; ++field) at = s.find(' ', at + 1);
    if (at == std::string::npos) return false;
    char *end = nullptr;
    ticks = std::strtoull(s.c_str() + at + 1, &end, 10);
    return end != s.c_str() + at + 1;
}

std::string random_hex() {
    static std::atomic<std::uint64_t> serial{0};
    std::uint64_t r = 0;
    if (::getrandom(&r, sizeof r, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof r)) {
        // no entropy yet: unique enough with the clock, the process and a counter
        r = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
            (static_cast<std::uint64_t>(::getpid()) << 40) ^ (serial++ * 0x9e3779b97f4a7c15ull);
    }
    return hex(r, 16);
}

// This process as its hidden names say it.
struct Self {
    pid_t pid = 0;
    bool known = false;          // boot id and start time read
    bool machine_known = false;  // a machine id read: an earlier boot can be told
    std::string host, boot;      // 8 and 16 hex digits
    unsigned long long start = 0;
};

// "<kind>.<host>.<boot>.<pid>.<start>.<random>": the host a short hash of the
// machine id and the process namespace (the ids of the processes of one
// namespace mean nothing in another), the boot the start of the boot id.
Self find_self() {
    Self s;
    s.pid = ::getpid();
    std::string machine = trimmed(small_file("/etc/machine-id"));
    if (machine.empty()) machine = trimmed(small_file("/var/lib/dbus/machine-id"));
    s.machine_known = !machine.empty();
    char ns[64] = {};
    (void)!::readlink("/proc/self/ns/pid", ns, sizeof ns - 1);
    std::uint64_t h = 1469598103934665603ull;  // FNV-1a
    for (char c : machine + "\n" + ns) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    const std::uint32_t host = static_cast<std::uint32_t>(h ^ (h >> 32));
    s.host = hex(host ? host : 1, 8);  // zero: a writer no one can judge
    std::string boot;
    for (char c : small_file("/proc/sys/kernel/random/boot_id"))
        if (c != '-' && c != '\n') boot += c;
    s.known = boot.size() >= 16 && is_hex(boot.substr(0, 16), 16, 16) && start_time(s.pid, s.start);
    s.boot = s.known ? boot.substr(0, 16) : std::string(16, '0');
    if (!s.known) s.host = std::string(8, '0'), s.start = 0;
    return s;
}

// Per thread, and found anew in a forked child (another process).
const Self &self() {
    thread_local Self s;
    if (s.pid != ::getpid()) s = find_self();
    return s;
}

std::string new_writer(char kind) {
    const Self &s = self();
    return std::string(1, kind) + "." + s.host + "." + s.boot + "." + hex(static_cast<unsigned long long>(s.pid)) +
           "." + hex(s.start) + "." + random_hex();
}

// What a hidden name keeps of its target's name: the end that fits NAME_MAX
// beside a writer part of `writer_size` bytes.
std::string kept_end(const std::string &name, size_t writer_size) {
    const size_t room = writer_size < NAME_MAX - 3 ? NAME_MAX - 3 - writer_size : 0;
    return name.size() <= room ? name : name.substr(name.size() - room);
}

std::string hidden_beside(const std::string &path, char kind) {
    const std::string folder = folder_part(path);
    const std::string writer = new_writer(kind);
    return folder + ".~" + writer + "~" + kept_end(path.substr(folder.size()), writer.size());
}

// Earlier data moved aside goes back to `name`, where nothing is now; never
// over something that came meanwhile. True when it did.
bool put_back(int dfd, const std::string &entry, const std::string &name, bool folder) {
    if (::renameat2(dfd, entry.c_str(), dfd, name.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (folder || !(errno == EINVAL || errno == ENOSYS || errno == ENOTSUP)) return false;
    // a file system without it: a second link, which refuses a name taken
    return ::linkat(dfd, entry.c_str(), dfd, name.c_str(), 0) == 0 && (::unlinkat(dfd, entry.c_str(), 0), true);
}

}  // namespace

std::string folder_part(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string name_beside(const std::string &path) { return hidden_beside(path, 'n'); }

std::string name_aside(const std::string &path) { return hidden_beside(path, 'e'); }

HiddenName hidden_name(const std::string &entry) {
    HiddenName h;
    if (entry.compare(0, 2, ".~") != 0) return h;
    const size_t tilde = entry.find('~', 2);
    if (tilde == std::string::npos || tilde + 1 == entry.size()) return h;
    const std::string writer = entry.substr(2, tilde - 2);
    std::vector<std::string> f;
    for (size_t at = 0;;) {
        const size_t dot = writer.find('.', at);
        f.push_back(writer.substr(at, dot == std::string::npos ? std::string::npos : dot - at));
        if (dot == std::string::npos) break;
        at = dot + 1;
    }
    if (f.size() != 6 || (f[0] != "n" && f[0] != "e") || !is_hex(f[1], 8, 8) || !is_hex(f[2], 16, 16) ||
        !is_hex(f[3], 1, 8) || !is_hex(f[4], 1, 16) || !is_hex(f[5], 16, 16))
        return h;
    h.ours = true;
    h.earlier = f[0] == "e";
    h.writer = writer;
    h.end = entry.substr(tilde + 1);
    return h;
}

bool writer_gone(const HiddenName &h) {
    if (!h.ours) return false;
    const Self &me = self();
    // fields: kind, host, boot, pid, start, random
    const std::string host = h.writer.substr(2, 8), boot = h.writer.substr(11, 16);
    if (!me.known || host != me.host) return false;
    if (boot != me.boot) return me.machine_known;
    const size_t pid_at = 28, start_at = h.writer.find('.', pid_at) + 1;
    const pid_t pid = static_cast<pid_t>(std::strtoll(h.writer.c_str() + pid_at, nullptr, 16));
    const unsigned long long start = std::strtoull(h.writer.c_str() + start_at, nullptr, 16);
    if (pid <= 0 || ::kill(pid, 0) != 0) return pid > 0 && errno == ESRCH;
    unsigned long long now;
    return start_time(pid, now) && now != start;  // the id taken by a later process
}

std::string this_boot() {
    const Self &me = self();
    return me.known ? me.host + "." + me.boot : std::string();
}

const char *const RECORD = "HiddenNames";

namespace {

// A record names a few hidden names, each within NAME_MAX.
const int64_t RECORD_MOST = 4096;

}  // namespace

void write_record(const Folder &dir, const std::vector<std::string> &names, const std::string &shown) {
    std::string text;
    for (const std::string &n : names) text += n + "\n";
    remove_record(dir);
    // a file without a name, given one once whole: a kill leaves no record cut short
    int fd;
    do fd = ::openat(dir.fd(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
        File f = File::adopt(fd, shown);
        f.write(text.data(), text.size());
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        if (::linkat(AT_FDCWD, self.c_str(), dir.fd(), RECORD, AT_SYMLINK_FOLLOW) == 0) return;
        if (errno != ENOENT) throw SysError(errno, shown);  // ENOENT: no /proc to link it through
    } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        throw SysError(errno, shown);
    }
    File f = dir.open(RECORD, O_WRONLY | O_CREAT | O_EXCL, 0644, shown);
    f.write(text.data(), text.size());
    f.close();
}

bool holds_record(const Folder &dir, const std::string &name) noexcept {
    const int fd = ::openat(dir.fd(), RECORD, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    std::string text;
    if (::fstat(fd, &st) == 0 && own_entry(st, false) && st.st_size <= RECORD_MOST) {
        text.resize(static_cast<size_t>(st.st_size));
        ssize_t n;
        do n = ::pread(fd, &text[0], text.size(), 0);
        while (n < 0 && errno == EINTR);
        text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    }
    ::close(fd);
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        if (text.compare(at, end - at, name) == 0) return true;
    return false;
}

void remove_record(const Folder &dir) noexcept {
    struct stat st;
    if (dir.lstat(RECORD, st) && own_entry(st, false)) (void)dir.remove(RECORD);
}

namespace {

// A folder of ours set aside, `held`, back at `name` where nothing is: only
// while it is still the folder at `entry` (else what came there goes back).
// It then loses its record.
void put_folder_back(const Folder &dir, const std::string &entry, const std::string &name, const Folder &held) {
    if (!put_back(dir.fd(), entry, name, true)) return;
    struct stat st;
    const Identity id = held.identity();
    if (dir.lstat(name, st) && st.st_dev == id.dev && st.st_ino == id.ino) {
        remove_record(held);
        return;
    }
    (void)put_back(dir.fd(), name, entry, true);
}

}  // namespace

std::vector<std::string> sweep(const Folder &dir, const std::string &name) {
    std::vector<std::string> folders;
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return folders;
    // the listing first, then the changes, which a listing need not survive
    std::vector<std::pair<std::string, HiddenName>> found;
    const int lfd = ::openat(dir.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (DIR *d = lfd >= 0 ? ::fdopendir(lfd) : nullptr) {
        while (const struct dirent *e = ::readdir(d)) {
            // the name's end first: a folder may hold many hidden files of other targets
            const char *n = e->d_name, *tilde = n[0] == '.' && n[1] == '~' ? std::strchr(n + 2, '~') : nullptr;
            if (!tilde || kept_end(name, static_cast<size_t>(tilde - n - 2)) != tilde + 1) continue;
            HiddenName h = hidden_name(n);
            if (h.ours) found.emplace_back(n, std::move(h));
        }
        ::closedir(d);
    } else if (lfd >= 0) {
        ::close(lfd);
    }
    for (const auto &[entry, h] : found) {
        struct stat st;
        // another user's entry is no leftover of ours, whatever its name says
        if (!writer_gone(h) || !dir.lstat(entry, st) || !own_entry(st)) continue;
        // earlier data alone: nothing at its place (or nothing that can be looked at)
        struct stat t;
        const bool alone = h.earlier && !dir.lstat(name, t);
        const bool nothing_there = alone && errno == ENOENT;
        // earlier data whose name another user's entry took (a replacement
        // refused as it came) is still the only copy of it: it stays
        if (h.earlier && !alone && t.st_uid != ::geteuid()) continue;
        if (S_ISDIR(st.st_mode)) {
            // a folder of ours by its record alone
            bool recorded = false;
            Folder held;
            try {
                held = dir.folder(entry);
                recorded = own_entry(held.stat()) && holds_record(held, entry);
            } catch (const std::exception &) {
                continue;
            }
            if (!recorded)
                (void)dir.remove_folder(entry);  // only an empty one goes
            else if (nothing_there)
                put_folder_back(dir, entry, name, held);
            else if (!alone)
                folders.push_back(entry);
            continue;
        }
        if (nothing_there)
            put_back(dir.fd(), entry, name, false);  // the only copy of the earlier data, which goes back (or stays)
        else if (!alone)
            (void)dir.remove(entry);
    }
    return folders;
}

namespace {

void refuse_locked_fd(int fd, const std::string &name) {
    if (fd < 0) return;  // what follows says what is wrong
    int flags = 0;
    const int r = ::ioctl(fd, FS_IOC_GETFLAGS, &flags);
    ::close(fd);
    if (r == 0 && (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL))) throw SysError(EPERM, name);
}

const int ASKING = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

}  // namespace

void refuse_locked(const Folder &dir, const std::string &name, const std::string &entry) {
    if (entry.empty()) {
        refuse_locked_fd(::openat(dir.fd(), ".", ASKING), name);
        return;
    }
    // only a file or a folder keeps such flags: what else came to the name
    // (a pipe, a device of another user's) is not opened to ask
    const int at = ::openat(dir.fd(), entry.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (at < 0) return;
    struct stat st;
    int fd = -1;
    if (::fstat(at, &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
        fd = ::open(("/proc/self/fd/" + std::to_string(at)).c_str(), ASKING);
        if (fd < 0 && (errno == ENOENT || errno == EACCES))  // no /proc to reopen it through
            fd = ::openat(dir.fd(), entry.c_str(), ASKING | O_NOFOLLOW);
    }
    ::close(at);
    refuse_locked_fd(fd, name);
}

}  // namespace sysio
