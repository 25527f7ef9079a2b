#include "core/parallel/cores.hpp"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

namespace parallel {

namespace {

std::vector<std::string> split(const std::string &s, char sep) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(s);
    while (std::getline(in, part, sep)) parts.push_back(part);
    if (!s.empty() && s.back() == sep) parts.emplace_back();
    return parts;
}

bool has_word(const std::string &list, const std::string &word) {
    for (const std::string &w : split(list, ','))
        if (w == word) return true;
    return false;
}

// A path of mountinfo, whose blanks, tabs, line ends and backslashes are octal
// escapes (\040 ...).
std::string unescaped(const std::string &s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        const auto octal = [&](size_t k) { return k < s.size() && s[k] >= '0' && s[k] <= '7'; };
        if (s[i] == '\\' && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
            out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

// The words of a file, none where it cannot be read.
std::vector<std::string> words_of(const std::string &path) {
    std::ifstream f(path);
    std::vector<std::string> words;
    for (std::string w; f >> w;) words.push_back(w);
    return words;
}

// ceil(quota / period), 0 for no quota ("max", -1, unreadable).
long long cores_of(const std::string &quota, const std::string &period) {
    try {
        size_t used = 0;
        const long long q = std::stoll(quota, &used);
        if (used != quota.size()) return 0;
        const long long p = std::stoll(period, &used);
        if (used != period.size() || q <= 0 || p <= 0) return 0;
        return (q + p - 1) / p;
    } catch (const std::exception &) {
        return 0;
    }
}

long long folder_quota(const std::string &dir, bool v2) {
    if (v2) {
        const std::vector<std::string> w = words_of(dir + "/cpu.max");
        return w.size() == 2 ? cores_of(w[0], w[1]) : 0;
    }
    const std::vector<std::string> q = words_of(dir + "/cpu.cfs_quota_us"), p = words_of(dir + "/cpu.cfs_period_us");
    return q.size() == 1 && p.size() == 1 ? cores_of(q[0], p[0]) : 0;
}

// Where the process's cgroup `path` of a hierarchy lies in a mount of it whose
// own root is `mount_root`: the path below that root ("" for the root itself),
// none where the mount does not reach the cgroup.
std::optional<std::string> below_root(const std::string &path, const std::string &mount_root) {
    if (path.empty() || path[0] != '/') return std::nullopt;
    const std::string top = mount_root == "/" ? "" : mount_root;
    if (path.compare(0, top.size(), top) != 0) return std::nullopt;
    std::string rel = path.substr(top.size());
    if (rel == "/") rel.clear();
    if (!rel.empty() && rel[0] != '/') return std::nullopt;
    // a cgroup outside the namespace shows as a path up from its root
    for (const std::string &part : split(rel, '/'))
        if (part == "..") return std::nullopt;
    return rel;
}

// The smallest quota from the cgroup folder `mount + rel` up to `mount`.
long long walk_up(const std::string &mount, std::string rel, bool v2) {
    long long least = 0;
    for (;;) {
        const long long c = folder_quota(mount + rel, v2);
        if (c > 0 && (least == 0 || c < least)) least = c;
        if (rel.empty()) return least;
        rel.erase(rel.rfind('/'));
    }
}

}  // namespace

int affinity_cores() {
    for (int n = 1024; n <= (1 << 22); n *= 2) {
        cpu_set_t *set = CPU_ALLOC(n);
        if (!set) return 0;
        const size_t size = CPU_ALLOC_SIZE(n);
        CPU_ZERO_S(size, set);
        const int got = ::sched_getaffinity(0, size, set);
        const int count = got == 0 ? CPU_COUNT_S(size, set) : 0;
        CPU_FREE(set);
        if (got == 0) return count;
        if (errno != EINVAL) return 0;  // EINVAL: more CPUs than the set holds
    }
    return 0;
}

int quota_cores(const std::string &root) {
    // the process's cgroup in the unified hierarchy, and in the v1 one of the cpu controller
    std::string v2_path, v1_path;
    std::ifstream groups(root + "/proc/self/cgroup");
    for (std::string line; std::getline(groups, line);) {
        const size_t a = line.find(':'), b = a == std::string::npos ? a : line.find(':', a + 1);
        if (b == std::string::npos) continue;
        const std::string id = line.substr(0, a), controllers = line.substr(a + 1, b - a - 1), path = line.substr(b + 1);
        if (id == "0" && controllers.empty())
            v2_path = path;
        else if (has_word(controllers, "cpu"))
            v1_path = path;
    }
    long long least = 0;
    std::ifstream mounts(root + "/proc/self/mountinfo");
    bool v2_seen = false, v1_seen = false;
    for (std::string line; std::getline(mounts, line);) {
        const size_t dash = line.find(" - ");
        if (dash == std::string::npos) continue;
        const std::vector<std::string> f = split(line.substr(0, dash), ' ');
        const std::vector<std::string> tail = split(line.substr(dash + 3), ' ');
        if (f.size() < 5 || tail.size() < 3) continue;
        const bool v2 = tail[0] == "cgroup2";
        const bool v1 = tail[0] == "cgroup" && has_word(tail[2], "cpu");
        if (!(v2 && !v2_seen) && !(v1 && !v1_seen)) continue;
        const std::optional<std::string> rel = below_root(v2 ? v2_path : v1_path, unescaped(f[3]));
        if (!rel) continue;
        (v2 ? v2_seen : v1_seen) = true;
        const long long c = walk_up(root + unescaped(f[4]), *rel, v2);
        if (c > 0 && (least == 0 || c < least)) least = c;
    }
    return static_cast<int>(std::min<long long>(least, 1 << 30));
}

int usable_cores() {
    long long n = affinity_cores();
    if (n <= 0) n = std::max(1u, std::thread::hardware_concurrency());
    const int quota = quota_cores();
    if (quota > 0) n = std::min<long long>(n, quota);
    return static_cast<int>(std::max<long long>(n, 1));
}

}  // namespace parallel
