// The XML descriptions of a JavaSeis dataset (FileProperties.xml, TraceFile.xml,
// TraceHeaders.xml, VirtualFolders.xml; the input holds them in that order,
// separated by NUL bytes), read as the dataset opens them. An accepted
// description must come back from its own state with the same axes, header words
// and extents, as a copy sent to a worker process is rebuilt from it (free text
// such as a description may come back quoted otherwise).
#include <optional>

#include "common.hpp"
#include "core/javaseis/dataset.hpp"

namespace {

bool same_axes(const js::Definition &a, const js::Definition &b) {
    if (a.axes.size() != b.axes.size() || a.headers.size() != b.headers.size()) return false;
    for (size_t i = 0; i < a.axes.size(); ++i) {
        const js::Axis &x = a.axes[i], &y = b.axes[i];
        if (x.label != y.label || x.length != y.length || x.lorigin != y.lorigin || x.ldelta != y.ldelta)
            return false;
    }
    for (size_t i = 0; i < a.headers.size(); ++i) {
        const js::HeaderProp &x = a.headers[i], &y = b.headers[i];
        if (x.label != y.label || x.format != y.format || x.count != y.count || x.offset != y.offset) return false;
    }
    return a.little_endian == b.little_endian && a.header_length == b.header_length && a.folders == b.folders &&
           a.traces.extsize == b.traces.extsize && a.traces.maxfile == b.traces.maxfile &&
           a.trace_headers.extsize == b.trace_headers.extsize && a.trace_headers.maxfile == b.trace_headers.maxfile;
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
    if (!same_axes(d, copy->def())) fuzz::fail("restore: the state of a dataset describes another one");
    return 0;
}
