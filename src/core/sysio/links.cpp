#include "core/sysio/links.hpp"

#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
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

std::string user_named(uid_t uid) {
    const std::string id = "uid " + std::to_string(uid);
    struct passwd pw, *found = nullptr;
    std::vector<char> buf(16384);
    if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_name)
        return std::string(found->pw_name) + " (" + id + ")";
    return id;
}

// A link is followed only as the kernel's protected_symlinks rule follows one
// in a sticky folder: its owner is the user who follows it, or the folder's.
void trust(int folder, const struct stat &link, const std::string &shown) {
    if (link.st_uid == ::geteuid()) return;
    struct stat f;
    if (::fstat(folder, &f) == 0 && f.st_uid == link.st_uid) return;
    throw Refused(shown, "is a symbolic link of another user, " + user_named(link.st_uid) +
                             ": only a link of the writer's own, or of the owner of the folder that holds it, "
                             "is followed");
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

Way Way::of(const std::string &path, bool folder) {
    Way w;
    w.spelt_ = path;
    bool folder_end = false;
    std::deque<std::string> todo = names_of(path, folder_end);
    folder_end = folder_end || folder;
    std::string reached;  // the folder reached, as the path reaches it: for a refusal
    const auto start = [&](bool absolute) {
        const int fd = open_at(AT_FDCWD, absolute ? "/" : ".", O_PATH | O_DIRECTORY);
        if (fd < 0) throw SysError(errno, path);
        w.at_ = std::make_shared<const Held>(fd);
        reached = absolute ? "/" : "";
        w.physical_ = absolute ? "/" : working_folder();
    };
    const auto stop = [&](int err, const std::string &n) {
        w.err_ = err;
        w.rest_ = n;
        for (const std::string &m : todo) w.rest_ += "/" + m;
        if (folder_end) w.rest_ += "/";
        w.name_ = folder_end ? std::string() : todo.empty() ? n : todo.back();
    };
    start(!path.empty() && path[0] == '/');
    int links = 0;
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
            trust(w.at_->fd, st, reached + n);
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
        if (last) {
            ::close(fd);
            w.name_ = n;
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
    w.rest_ = w.name_;
    return w;
}

Folder Way::folder(const std::string &shown) const {
    if (err_) throw SysError(err_, shown);
    return Folder::opened(at_->fd, ".", shown);
}

}  // namespace sysio
