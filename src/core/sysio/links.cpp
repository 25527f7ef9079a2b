#include "core/sysio/links.hpp"

#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <vector>

#include "core/sysio/errors.hpp"
#include "core/sysio/hidden.hpp"

namespace sysio {

struct Way::Held {
    int fd = -1;
    explicit Held(int fd) : fd(fd) {}
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;
    ~Held() {
        if (fd >= 0) ::close(fd);
    }
};

namespace {

constexpr int MOST_LINKS = 40;  // as the kernel counts them (ELOOP)

int open_at(int dirfd, const char *name, int flags) {
    int fd;
    do fd = ::openat(dirfd, name, flags | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// The names of `path` in order, "" and "." left out. `folder`: the path names
// a folder (it ends in "/", "." or "..").
std::deque<std::string> names_of(const std::string &path, bool &folder) {
    std::deque<std::string> out;
    for (size_t at = 0; at <= path.size();) {
        size_t slash = path.find('/', at);
        if (slash == std::string::npos) slash = path.size();
        std::string n = path.substr(at, slash - at);
        if (!n.empty() && n != ".") out.push_back(std::move(n));
        at = slash + 1;
    }
    const std::string tail = path.substr(folder_part(path).size());
    folder = tail.empty() || tail == "." || tail == "..";
    return out;
}

// The user of a link the walk passed that is neither the writer's nor root's:
// that user could have written only to their own entries, so every entry the
// walk reaches after it must be theirs (a path walked in safe mode calls a step
// from one user's entry to another's an unsafe transition).
struct Passed {
    bool on = false;
    uid_t owner = 0;
    std::string link;  // as the path reaches it

    // `entry` (as the path reaches it; none: "not there") reached after the link.
    void reach(const std::string &entry, bool there, uid_t whose) const {
        if (!on || (there && whose == owner)) return;
        throw Refused(link, "is a symbolic link of another user, " + user_named(owner) + ", that leads to " + entry +
                                (there ? ", which belongs to " + user_named(whose) : std::string(", which is not there")) +
                                ": a link of another user's is followed only to that user's own entries");
    }
    void reach(const std::string &entry, int fd) const {
        struct stat st;
        if (!on) return;
        if (::fstat(fd, &st) != 0) throw SysError(errno, entry);
        reach(entry, true, st.st_uid);
    }
};

// A link of /proc that stands for an open file itself (/proc/<pid>/fd/<n>,
// .../cwd, .../exe ...), whatever its text says: "pipe:[N]", "socket:[N]", or
// the path of a file that has since been removed or lives elsewhere.
bool of_proc(int folder) {
    struct statfs fs;
    return ::fstatfs(folder, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

// What the link open at `fd` (O_PATH) says.
std::string link_text(int fd, const struct stat &st, const std::string &shown) {
    size_t size = st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : PATH_MAX;
    for (;;) {
        std::string to(size, '\0');
        const ssize_t n = ::readlinkat(fd, "", &to[0], to.size());
        if (n < 0) throw SysError(errno, shown);
        if (static_cast<size_t>(n) < to.size()) {
            to.resize(static_cast<size_t>(n));
            return to;
        }
        if (size > (size_t(1) << 20)) throw SysError(ENAMETOOLONG, shown);
        size *= 2;  // longer than it said (/proc), or changed meanwhile
    }
}

std::string working_folder() {
    char *cwd = ::getcwd(nullptr, 0);
    if (!cwd) return std::string();  // gone: the path stays relative
    std::string out = cwd;
    std::free(cwd);
    return out == "/" ? out : out + "/";
}

}  // namespace

std::string user_named(uid_t uid) {
    const std::string id = "uid " + std::to_string(uid);
    struct passwd pw, *found = nullptr;
    std::vector<char> buf(16384);
    if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_name)
        return std::string(found->pw_name) + " (" + id + ")";
    return id;
}

bool trusted(uid_t owner) { return owner == ::geteuid() || owner == 0; }

Way Way::of(const std::string &path, bool folder) {
    Way w;
    w.spelt_ = path;
    bool folder_end = false;
    std::deque<std::string> todo = names_of(path, folder_end);
    folder_end = folder_end || folder;
    std::string reached;  // the folder reached, as the path reaches it: for a refusal
    Passed passed;
    const auto start = [&](bool absolute) {
        const int fd = open_at(AT_FDCWD, absolute ? "/" : ".", O_PATH | O_DIRECTORY);
        if (fd < 0) throw SysError(errno, path);
        w.at_ = std::make_shared<const Held>(fd);
        reached = absolute ? "/" : "";
        w.physical_ = absolute ? "/" : working_folder();
        passed.reach(absolute ? "/" : ".", fd);
    };
    const auto stop = [&](int err, const std::string &n) {
        // the folder that would hold what is written is missing: one the
        // writer made there would not be the link owner's
        if (err == ENOENT) passed.reach(reached + n, false, 0);
        w.err_ = err;
        w.rest_ = n;
        for (const std::string &m : todo) w.rest_ += "/" + m;
        if (folder_end) w.rest_ += "/";
        w.name_ = folder_end ? std::string() : todo.empty() ? n : todo.back();
    };
    start(!path.empty() && path[0] == '/');
    int links = 0;
    bool there = false;  // name_ names an entry
    while (!todo.empty()) {
        const std::string n = std::move(todo.front());
        todo.pop_front();
        const bool last = todo.empty() && !folder_end;
        if (n == "..") {
            const int fd = open_at(w.at_->fd, "..", O_PATH | O_DIRECTORY);
            if (fd < 0) {
                stop(errno, n);
                return w;
            }
            w.at_ = std::make_shared<const Held>(fd);
            reached += "../";
            passed.reach(reached, fd);
            if (w.physical_.size() > 1)  // "/a/b/" to "/a/"
                w.physical_.erase(folder_part(w.physical_.substr(0, w.physical_.size() - 1)).size());
            continue;
        }
        int fd = open_at(w.at_->fd, n.c_str(), O_PATH | O_NOFOLLOW);
        struct stat st;
        if (fd >= 0 && ::fstat(fd, &st) != 0) {
            const int err = errno;
            ::close(fd);
            fd = -1;
            errno = err;
        }
        if (fd < 0) {
            if (last) {  // a file to make, or what its writer finds there
                w.name_ = n;
                break;
            }
            stop(errno, n);
            return w;
        }
        if (S_ISLNK(st.st_mode)) {
            const Held link(fd);
            passed.reach(reached + n, true, st.st_uid);
            if (!passed.on && !trusted(st.st_uid)) passed = {true, st.st_uid, reached + n};
            if (last && of_proc(w.at_->fd)) {
                // the file it stands for, as the kernel follows it
                const int to = open_at(w.at_->fd, n.c_str(), O_PATH);
                struct stat file;
                const bool found = to >= 0 && ::fstat(to, &file) == 0;
                if (to >= 0) ::close(to);
                // a pipe, a socket, a device, a file: what the link stands
                // for, never what its text says (a file's old name, which
                // another file may hold now, with " (deleted)" after it
                // where it was removed)
                if (found && !S_ISDIR(file.st_mode)) {
                    passed.reach(reached + n, true, file.st_uid);
                    w.name_ = n;
                    w.proc_link_ = true;
                    there = true;
                    break;
                }
            }
            if (++links > MOST_LINKS) throw SysError(ELOOP, path);
            const std::string to = link_text(fd, st, reached + n);
            if (to.empty()) {
                stop(ENOENT, n);
                return w;
            }
            bool to_folder = false;
            std::deque<std::string> more = names_of(to, to_folder);
            if (last) {
                folder_end = to_folder;
                w.spelt_ = to[0] == '/' ? to : folder_part(w.spelt_) + to;
            }
            todo.insert(todo.begin(), more.begin(), more.end());
            if (to[0] == '/') start(true);
            continue;
        }
        passed.reach(reached + n, true, st.st_uid);
        if (last) {
            ::close(fd);
            w.name_ = n;
            there = true;
            break;
        }
        if (!S_ISDIR(st.st_mode)) {
            ::close(fd);
            stop(ENOTDIR, n);
            return w;
        }
        w.at_ = std::make_shared<const Held>(fd);
        reached += n + "/";
        w.physical_ += n + "/";
    }
    // what is written goes into the folder reached
    if (!there) passed.reach(reached.empty() ? "." : reached, w.at_->fd);
    w.rest_ = w.name_;
    return w;
}

bool Way::stat(struct stat &st) const {
    return !err_ && !name_.empty() &&
           ::fstatat(at_->fd, name_.c_str(), &st, proc_link_ ? 0 : AT_SYMLINK_NOFOLLOW) == 0;
}

Folder Way::folder(const std::string &shown) const {
    if (err_) throw SysError(err_, shown);
    return Folder::opened(at_->fd, ".", shown);
}

}  // namespace sysio
