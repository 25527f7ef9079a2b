// The folder of a dataset: opened, laid out anew (an older dataset in its place
// cleared away, nothing else), and its status kept.
#include "core/javaseis/dataset.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>

#include "core/javaseis/fileio.hpp"

namespace js {

using sysio::FormatError;
using sysio::SysError;

namespace {

namespace fs = std::filesystem;

// Extents hold whole frames and stay below this size where a frame allows.
const int64_t EXTENT_TARGET = int64_t(512) << 20;

std::string properties_escape(const std::string &s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '\\' || c == '=' || c == ':' || c == '#' || c == '!' || (c == ' ' && i == 0))
            out += '\\', out += c;
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

bool digits_after(const std::string &name, const std::string &stem) {
    return name.size() > stem.size() && name.compare(0, stem.size(), stem) == 0 &&
           name.find_first_not_of("0123456789.", stem.size()) == std::string::npos;
}

// A file a dataset of ours may hold (a dataset left half made included).
bool dataset_file(const std::string &name) {
    for (const char *f : {FILE_PROPERTIES, TRACE_FILE_XML, TRACE_HEADERS_XML, VIRTUAL_FOLDERS_XML, TRACE_MAP,
                          NAME_PROPERTIES, STATUS_PROPERTIES}) {
        if (name == f || digits_after(name, std::string(f) + ".tmp")) return true;
    }
    return digits_after(name, "TraceFile") || digits_after(name, "TraceHeaders");
}

bool is_folder(const fs::path &p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

bool is_file(const fs::path &p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

fs::path absolute_path(const fs::path &p) {
    std::error_code ec;
    fs::path abs = fs::absolute(p, ec);
    if (ec) throw SysError(ec.value(), p);
    return abs;
}

// The entries of a folder.
std::vector<fs::path> listing(const fs::path &dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) out.push_back(it->path());
    if (ec) throw SysError(ec.value(), dir);
    return out;
}

void remove_dataset_files(const fs::path &dir) {
    for (const fs::path &p : listing(dir)) {
        std::error_code ec;
        if (dataset_file(p.filename()) && !fs::remove(p, ec) && ec) throw SysError(ec.value(), p);
    }
}

// Empty, or holding nothing but dataset files.
bool only_dataset_files(const fs::path &dir) {
    for (const fs::path &p : listing(dir))
        if (!dataset_file(p.filename())) return false;
    return true;
}

}  // namespace

Dataset Dataset::open(const std::string &dir) {
    const fs::path root = dir;
    if (!is_folder(root)) throw SysError(is_file(root) ? ENOTDIR : ENOENT, dir);
    std::vector<std::string> state{read_file(root / FILE_PROPERTIES), read_file(root / TRACE_FILE_XML),
                                   read_file(root / TRACE_HEADERS_XML),
                                   is_file(root / VIRTUAL_FOLDERS_XML) ? read_file(root / VIRTUAL_FOLDERS_XML)
                                                                       : std::string()};
    return restore(dir, state);
}

Dataset Dataset::restore(const std::string &dir, const std::vector<std::string> &state) {
    if (state.size() != 4) throw FormatError("dataset state of " + std::to_string(state.size()) + " parts");
    Dataset ds;
    ds.dir_ = dir;
    Definition &d = ds.def_;
    parse_file_properties(state[0], d);
    parse_extents(state[1], TRACE_FILE_XML, d.traces);
    parse_extents(state[2], TRACE_HEADERS_XML, d.trace_headers);
    if (!state[3].empty()) parse_virtual_folders(state[3], d);
    validate(d);
    validate_extents(d);
    return ds;
}

std::vector<std::string> Dataset::state() const {
    return {file_properties_xml(def_), extents_xml(def_.traces), extents_xml(def_.trace_headers),
            virtual_folders_xml(def_)};
}

Dataset Dataset::create(const std::string &dir, Definition def, const std::vector<std::string> &secondaries) {
    validate(def);
    const fs::path root = dir;
    if (is_folder(root)) {
        std::error_code ec;
        if (is_file(root / FILE_PROPERTIES)) {
            // replacing a dataset: drop its extents in secondary folders made for
            // it (a folder shared with other datasets is left alone)
            try {
                Dataset old = open(dir);
                const std::string own = absolute_path(root);
                for (size_t f = 0; f < old.def_.folders.size(); ++f) {
                    const fs::path folder = old.folder_path(f);
                    const std::string &name = folder.native();
                    if (name.size() <= own.size() || name.compare(name.size() - own.size(), own.size(), own) != 0)
                        continue;
                    for (const Extents *e : {&old.def_.traces, &old.def_.trace_headers})
                        for (int64_t k = 0; k < e->maxfile; ++k) fs::remove(folder / (e->name + std::to_string(k)), ec);
                }
            } catch (const std::exception &) {
                // an unreadable old description: its own folder is cleared below
            }
            fs::remove(root / FILE_PROPERTIES, ec);
        } else if (!only_dataset_files(root)) {
            throw SysError(EEXIST, dir);  // a folder with other content is never taken over
        }
        remove_dataset_files(root);  // other files (a user's notes) stay
    }
    make_dirs(dir);

    Dataset ds;
    ds.dir_ = root;
    def.folders.clear();
    // a secondary folder holds the extents under the dataset's own absolute path
    const fs::path own = absolute_path(root).relative_path();
    for (const auto &s : secondaries) def.folders.push_back(s == "." ? s : (absolute_path(s) / own).native());
    if (def.folders.empty()) def.folders.push_back(".");
    ds.def_ = def;
    for (size_t f = 0; f < def.folders.size(); ++f) make_dirs(ds.folder_path(f));

    Definition &d = ds.def_;
    const int64_t nfr = d.nframes();
    const int64_t frame_bytes = d.ntraces() * d.trace_bytes();
    const int64_t nfold = static_cast<int64_t>(d.folders.size());
    int64_t per = std::min(nfr, std::max<int64_t>(1, EXTENT_TARGET / frame_bytes));
    int64_t next = (nfr + per - 1) / per;
    if (next < nfold) {
        next = std::min(nfr, nfold);
        per = (nfr + next - 1) / next;
    }
    next = (nfr + per - 1) / per;
    for (Extents *e : {&d.traces, &d.trace_headers}) {
        int64_t bytes_per_frame = e == &d.traces ? frame_bytes : d.ntraces() * d.header_length;
        e->maxpos = nfr * bytes_per_frame;
        e->extsize = per * bytes_per_frame;
        e->maxfile = e->maxpos > 0 ? next : 0;
        for (int64_t k = 0; k < e->maxfile; ++k) {
            int64_t size = std::min(e->extsize, e->maxpos - k * e->extsize);
            create_sized(ds.folder_path(static_cast<size_t>(k % nfold)) / (e->name + std::to_string(k)), size);
        }
    }
    create_sized(root / TRACE_MAP, nfr * 4);
    write_file_atomic(root / TRACE_FILE_XML, extents_xml(d.traces));
    write_file_atomic(root / TRACE_HEADERS_XML, extents_xml(d.trace_headers));
    write_file_atomic(root / VIRTUAL_FOLDERS_XML, virtual_folders_xml(d));
    write_file_atomic(root / NAME_PROPERTIES,
                      "#JavaSeis Name Properties\nDescriptiveName=" + properties_escape(d.name) + "\n");
    write_file_atomic(root / STATUS_PROPERTIES, "#JavaSeis Status Properties\nHasTraces=false\n");
    // last, so a folder is a dataset only once everything it names exists
    write_file_atomic(root / FILE_PROPERTIES, file_properties_xml(d));
    return ds;
}

fs::path Dataset::folder_path(size_t i) const {
    const std::string &f = def_.folders.at(i);
    return f == "." ? dir_ : dir_ / f;
}

fs::path Dataset::extent_path(const Extents &e, int64_t k, bool must_exist) const {
    const std::string name = e.name + std::to_string(k);
    const size_t n = def_.folders.size();
    const size_t first = static_cast<size_t>(k % static_cast<int64_t>(n));
    for (size_t i = 0; i < n; ++i) {
        fs::path p = folder_path((first + i) % n) / name;
        if (is_file(p)) return p;
    }
    fs::path p = folder_path(first) / name;
    if (must_exist) throw SysError(ENOENT, p);
    return p;
}

void Dataset::mark_has_traces() const {
    const fs::path path = dir_ / STATUS_PROPERTIES;
    std::string text;
    try {
        text = read_file(path);
    } catch (const SysError &) {
    }
    if (text.find("HasTraces=true") != std::string::npos) return;
    write_file_atomic(path, "#JavaSeis Status Properties\nHasTraces=true\n");
}

}  // namespace js
