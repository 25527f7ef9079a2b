// The XML descriptions of a JavaSeis dataset (FileProperties.xml, TraceFile.xml,
// TraceHeaders.xml, VirtualFolders.xml; the input holds them in that order,
// separated by NUL bytes), read as the dataset opens them. An accepted
// description must come back from its own state with the same axes, header words
// and extents, as a copy sent to a worker process is rebuilt from it (free text
// such as a description may come back quoted otherwise).
#include <algorithm>
#include <optional>

#include "common.hpp"
#include "core/javaseis/dataset.hpp"

namespace {

// The first difference between what a reader needs of two definitions, or "".
std::string difference(const js::Definition &a, const js::Definition &b) {
    if (a.axes.size() != b.axes.size()) return "axis count";
    if (a.headers.size() != b.headers.size()) return "header word count";
    for (size_t i = 0; i < a.axes.size(); ++i) {
        const js::Axis &x = a.axes[i], &y = b.axes[i];
        if (x.label != y.label) return "axis label [" + x.label + "] [" + y.label + "]";
        if (x.length != y.length || x.lorigin != y.lorigin || x.ldelta != y.ldelta) return "axis " + x.label;
    }
    for (size_t i = 0; i < a.headers.size(); ++i) {
        const js::HeaderProp &x = a.headers[i], &y = b.headers[i];
        if (x.label != y.label) return "header label [" + x.label + "] [" + y.label + "]";
        if (x.format != y.format) return "header format [" + x.format + "] [" + y.format + "]";
        if (x.count != y.count || x.offset != y.offset) return "header " + x.label;
    }
    if (a.little_endian != b.little_endian || a.mapped != b.mapped) return "byte order or mapping";
    if (a.header_length != b.header_length) return "header length";
    // a folder name with both quotes and blanks has no written form that reads
    // back (the lists have no escapes): such a folder is nonsense either way
    const bool unwritable = std::any_of(a.folders.begin(), a.folders.end(), [](const std::string &f) {
        return f.find('"') != std::string::npos && f.find_first_of(" \t\r\n") != std::string::npos;
    });
    if (a.folders != b.folders && !unwritable) return "folders";
    for (auto e : {std::make_pair(&a.traces, &b.traces), std::make_pair(&a.trace_headers, &b.trace_headers)})
        if (e.first->name != e.second->name || e.first->extsize != e.second->extsize ||
            e.first->maxfile != e.second->maxfile)
            return "extents [" + e.first->name + "] [" + e.second->name + "]";
    return "";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string dir = "/nonexistent/dataset";
    std::optional<js::Dataset> ds;
    fuzz::clean([&] { ds = js::Dataset::restore(dir, fuzz::split_nul(data, size, 4)); });
    if (!ds) return 0;
    const js::Definition &d = ds->def();
    if (d.nsamples() < 1 || d.ntraces() < 1 || d.nframes() < 1) fuzz::fail("restore: accepted an empty axis");
    const std::vector<std::string> state = ds->state();
    std::optional<js::Dataset> copy;
    try {
        copy = js::Dataset::restore(dir, state);
    } catch (const std::exception &e) {
        fuzz::fail(std::string("restore: the state of an accepted dataset is refused: ") + e.what());
    }
    const std::string diff = difference(d, copy->def());
    if (!diff.empty()) fuzz::fail("restore: the state of a dataset describes another one: " + diff);
    return 0;
}
