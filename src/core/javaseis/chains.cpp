// Where a dataset's folders lie: the paths it spells, the chains of folders
// named after it in secondary storage (checked before a build, reached again
// after), and the folders a build made, recorded for a copy to reach again.
#include "core/javaseis/parts.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <mutex>

#include "core/sysio/hidden.hpp"
#include "core/sysio/links.hpp"
#include "core/sysio/replace.hpp"

namespace js {

using namespace folder_parts;
using sysio::FormatError;
using sysio::SysError;

namespace {

// A string equal to the tail does not count: something must stand before it, so the root that
// secondary_of cuts off is never empty.
bool ends_with(const std::string &s, const std::string &tail) {
    return s.size() > tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

namespace folder_parts {

// The error_code overload turns a failed lookup into false instead of an exception.
bool is_folder(const fs::path &p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

fs::path absolute_path(const fs::path &p) {
    std::error_code ec;
    fs::path abs = fs::absolute(p, ec);
    if (ec) throw SysError(ec.value(), p);
    abs = abs.lexically_normal();
    // Normalising "/a/b/" keeps the final slash as an empty last name, so the parent path "/a/b"
    // is taken; "/" itself has to stay as it is.
    if (abs.filename().empty() && abs.has_parent_path() && abs != abs.root_path()) abs = abs.parent_path();
    return abs;
}

fs::path spelt_target(const std::string &dir) {
    std::string given = dir;
    while (given.size() > 1 && given.back() == '/') given.pop_back();
    return absolute_path(sysio::follow_links(given));
}

// One entry per path component. An absolute path would give "/" as its first name, so callers pass
// relative ones.
std::vector<std::string> names_of(const fs::path &relative) {
    std::vector<std::string> out;
    for (const fs::path &p : relative) out.push_back(p.native());
    return out;
}

// Recognises a folder named after the target by its ending. For target /data/a, the folder
// /sec/data/a gives root /sec and names data, a; /sec/data/a/x gives the same root with `extra`
// set and x as a third name.
std::optional<Secondary> secondary_of(const std::string &folder, const fs::path &target) {
    const fs::path f = folder;
    // Only an absolute path in normal form is taken, since the match below compares plain text.
    if (!f.is_absolute() || f != f.lexically_normal()) return std::nullopt;
    const std::string &t = target.native();
    Secondary s;
    if (ends_with(f.native(), t)) {
        s.root = f.native().substr(0, f.native().size() - t.size());
    } else if (ends_with(f.parent_path().native(), t)) {
        s.root = f.parent_path().native().substr(0, f.parent_path().native().size() - t.size());
        s.extra = true;
    } else {
        return std::nullopt;
    }
    s.names = names_of(fs::path(f.native().substr(s.root.size())).relative_path());
    return s;
}

// Every failure comes back as an empty result, be it a name that does not fit the target or a
// folder that cannot be reached. The callers decide what that means: finish gives the dataset up,
// set_aside_replaced passes on to the next folder.
std::optional<sysio::Chain> reach_listed(const std::string &folder, const fs::path &target) {
    const std::optional<Secondary> s = secondary_of(folder, target);
    if (!s) return std::nullopt;
    try {
        return sysio::Chain::reach(sysio::Folder::named(s->root), s->names, false, s->own());
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// Vets one secondary root before anything is made in it, and returns the folders held on the way:
// the nearest one that is there, what is missing below it, and the deepest existing folder of the
// chain.
SecondaryRoot check_secondary(const std::string &given, const fs::path &target, const fs::path &resolved,
                              const std::string &name) {
    SecondaryRoot out;
    // its links are followed only where their owners may be trusted (a Way)
    const sysio::Way way = sysio::Way::of(given, true);
    out.path = absolute_path(given);
    // where its extents would lie, every link resolved
    const fs::path chain = fs::path(way.physical()).lexically_normal() / target.relative_path();
    // Relative to the dataset's resolved folder, a path outside it starts with "..", while one
    // inside, or the folder itself, does not; that first component decides the refusal below.
    const fs::path inside = chain.lexically_relative(resolved);
    // the folder, or the nearest one above it that is there, held; what
    // stands where a folder should be is refused naming it
    out.nearest = sysio::Folder::nearest(given, out.missing);
    if (!inside.empty() && *inside.begin() != "..")
        throw sysio::Refused(given, "cannot hold the dataset's extents: they would lie inside the dataset itself");
    sysio::Folder at = out.nearest;
    if (out.missing.empty()) {
        // the chain as far as it is there, from the folder held
        const std::vector<std::string> names = names_of(target.relative_path());
        // Goes down one name at a time from a folder already held, checking each entry before
        // stepping into it, so that a link is refused rather than followed.
        for (size_t i = 0; i < names.size(); ++i) {
            struct stat st;
            if (!at.lstat(names[i], st)) {
                // A name that is not there ends the walk without an error, and `at` stays at the
                // last folder found.
                if (errno != ENOENT) throw SysError(errno, at / names[i]);
                break;
            }
            if (S_ISLNK(st.st_mode))
                throw sysio::Refused(at / names[i],
                                     "is a symbolic link: the folders of a secondary chain are reached without following one");
            if (!S_ISDIR(st.st_mode))
                throw sysio::Refused(at / names[i], std::string("is not a folder: it is ") + sysio::kind_of(st.st_mode));
            at = at.folder(names[i]);
            // Ownership is asked of the last folder alone; those above it may be shared with other
            // users.
            if (i + 1 == names.size() && at.stat().st_uid != ::geteuid())
                throw sysio::Refused(at.path(),
                                     "is another user's folder: the folder made for a dataset must be its writer's own");
        }
    }
    sysio::refuse_locked(at, name);
    out.deepest = at;
    return out;
}

// Only ENOENT leads to the second attempt by the full path; other errors are reported against
// `path`, not against the component that failed.
sysio::Chain made_way(const sysio::Folder &nearest, const std::vector<std::string> &missing, const std::string &path) {
    try {
        return sysio::Chain::reach(nearest, missing, true);
    } catch (const SysError &e) {
        if (e.err != ENOENT) throw SysError(e.err, path);
    }
    return sysio::Chain::toward(path);
}

// Each part is ended by a NUL, not merely separated by one, so empty parts survive, the last
// included: {"a", ""} becomes a, NUL, NUL, and split gives both back. A part must hold no NUL
// itself.
std::string joined(const std::vector<std::string> &parts) {
    std::string out;
    for (const std::string &p : parts) out += p + '\0';
    return out;
}

// The inverse of joined. Text after the last NUL is dropped, and an empty string gives no parts.
std::vector<std::string> split(const std::string &s) {
    std::vector<std::string> out;
    for (size_t at = 0, end; (end = s.find('\0', at)) != std::string::npos; at = end + 1) out.push_back(s.substr(at, end - at));
    return out;
}

std::vector<std::string> split(const std::string &s, char sep) {
    std::vector<std::string> out;
    // An empty string means no parts, not one empty part: place() compares the count of identities
    // with the count of names, and both are zero for a way without folders.
    if (s.empty()) return out;
    for (size_t at = 0;;) {
        const size_t end = s.find(sep, at);
        out.push_back(s.substr(at, end == std::string::npos ? end : end - at));
        if (end == std::string::npos) return out;
        at = end + 1;
    }
}

// The form "device inode" is what same_folder scans back, so the two must change together.
std::string identity_text(const sysio::Folder &f) {
    const sysio::Identity id = f.identity();
    return std::to_string(id.dev) + " " + std::to_string(id.ino);
}

// Appends the four entries that place() reads as m[2] to m[5]: the starting folder, the names
// joined by slashes, the flags of those made, and the identities joined by commas. Index 0 of the
// way is its start, hence at(i + 1) for name i.
void record_way(const sysio::Chain &way, std::vector<std::string> &made) {
    std::string names, ids;
    for (size_t i = 0; i < way.names().size(); ++i) {
        names += (i ? "/" : "") + way.names()[i];
        ids += (i ? "," : "") + identity_text(way.at(i + 1));
    }
    made.insert(made.end(), {way.at(0).path(), names, way.made(), ids});
}

bool same_folder(const sysio::Folder &f, const std::string &was, const std::string &boot) {
    const struct stat st = f.stat();
    unsigned long long dev = 0, ino = 0;
    if (std::sscanf(was.c_str(), "%llu %llu", &dev, &ino) != 2) return false;
    // Device numbers can change when the system restarts, so they are compared only within the
    // boot that recorded them. Owner and inode must match in either case.
    const bool comparable = !boot.empty() && boot == sysio::this_boot();
    return st.st_uid == ::geteuid() && st.st_ino == ino && (!comparable || st.st_dev == dev);
}

FormatError no_longer_made(const std::string &given, const std::string &folder, const char *so) {
    return FormatError(given + ": " + folder + " is no longer the folder made for this dataset (it was moved or "
                                               "replaced meanwhile), so " + so);
}

}  // namespace folder_parts

// made_: the boot, the build's identity, then for each folder its identity
// and which of its chain's folders were made, and the way to its secondary
// folder (record_way; "." and empty ones for the build itself).
const Dataset::Place &Dataset::place() const {
    // The folders are reached and checked once, then kept. The lock covers the whole of it, so
    // threads asking together share one result, and a failure stores nothing, which lets a later
    // call try again.
    std::lock_guard<std::mutex> hold(held_->lock);
    if (held_->place) return *held_->place;
    const std::vector<std::string> made = split(made_);
    const size_t n = def_.folders.size(), per = 2 + WAY_PARTS;
    // This exact count is what makes the indexing by `per` below stay within `made`.
    if (made.size() != 2 + per * n) throw FormatError(given_ + ": dataset state without the folders it was made in");
    const auto moved = [&](const sysio::Folder &f) {
        return no_longer_made(given_, f.path(), "no frame is written through it");
    };
    auto p = std::make_unique<Place>();
    p->parent = sysio::Folder::named(target_.parent_path());
    p->build = p->parent.folder(dir_.filename());
    if (!same_folder(p->build, made[1], made[0])) throw moved(p->build);
    for (size_t i = 0; i < n; ++i) {
        const std::string *m = &made[2 + per * i];
        // Empty chains hold the slot of the build itself, so that index i means the same folder in
        // chains, ways and def_.folders; finish and remove_made count on it.
        if (def_.folders[i] == ".") {
            p->chains.emplace_back();
            p->ways.emplace_back();
            continue;
        }
        const std::optional<Secondary> s = secondary_of(def_.folders[i], target_);
        if (!s) throw FormatError(given_ + ": " + def_.folders[i] + " is no secondary folder made for this dataset");
        // the folders made on the way, each the very one made
        std::vector<std::string> names;
        if (!m[3].empty()) names = names_of(fs::path(m[3]));
        const sysio::Chain way = sysio::Chain::reach(sysio::Folder::named(m[2]), names, false, SIZE_MAX, m[4]);
        const std::vector<std::string> ids = split(m[5], ',');
        if (ids.size() != names.size()) throw FormatError(given_ + ": dataset state without the folders it was made in");
        for (size_t j = 0; j < names.size(); ++j)
            if (way.made()[j] == '1' && !same_folder(way.at(j + 1), ids[j], made[0])) throw moved(way.at(j + 1));
        p->chains.push_back(sysio::Chain::reach(way.leaf(), s->names, false, s->own(), m[1]));
        p->ways.push_back(way);
        if (!same_folder(p->chains.back().leaf(), m[0], made[0])) throw moved(p->chains.back().leaf());
    }
    // Stored last, once every folder has passed.
    held_->place = std::move(p);
    return *held_->place;
}

// The build folder alone, the very one made, without the secondary folders
// that place() reaches too: where a frame that gave the dataset up left its note.
sysio::Folder Dataset::build_folder() const {
    const std::vector<std::string> made = split(made_);
    // The boot and the build's identity are enough here, so unlike place() this does not ask for
    // the entries of the secondary folders.
    if (made.size() < 2) throw FormatError(given_ + ": dataset state without the folders it was made in");
    sysio::Folder build = sysio::Folder::named(target_.parent_path()).folder(dir_.filename());
    if (!same_folder(build, made[1], made[0]))
        throw no_longer_made(given_, build.path(), "no frame is written through it");
    return build;
}

}  // namespace js
