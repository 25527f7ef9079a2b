// A JavaSeis dataset folder opened and its frames read as the cube import reads
// them. The input holds FileProperties.xml, TraceFile.xml, TraceHeaders.xml and
// VirtualFolders.xml separated by NUL bytes, then records of the binary files:
// one byte naming the file, two bytes (little-endian) of length, the bytes.
// The name byte: 0x80 set puts the file in the folder "sec"; 0x40 set names the
// TraceMap; else 0x20 picks TraceHeaders over TraceFile and the low 5 bits the
// extent number.
#include <algorithm>
#include <optional>

#include "common.hpp"
#include "core/javaseis/dataset.hpp"

namespace {

// Frames read per input: the first few and the last.
const int64_t FRAMES = 4;
// Frame buffers the target allocates at most; a frame the metadata claims to be
// larger is not read.
const int64_t MAX_FRAME_BYTES = int64_t(1) << 20;

void lay_out(const fuzz::ScratchDir &dir, const uint8_t *data, size_t size) {
    const std::vector<std::string> parts = fuzz::split_nul(data, size, 5);
    dir.write(js::FILE_PROPERTIES, parts[0]);
    dir.write(js::TRACE_FILE_XML, parts[1]);
    dir.write(js::TRACE_HEADERS_XML, parts[2]);
    if (!parts[3].empty()) dir.write(js::VIRTUAL_FOLDERS_XML, parts[3]);
    std::filesystem::create_directory(dir.path() / "sec");
    const std::string &blob = parts[4];
    size_t i = 0;
    while (i + 3 <= blob.size()) {
        const unsigned kind = static_cast<unsigned char>(blob[i]);
        const size_t len = static_cast<unsigned char>(blob[i + 1]) | size_t(static_cast<unsigned char>(blob[i + 2])) << 8;
        i += 3;
        const std::string bytes = blob.substr(i, len);
        i += bytes.size();
        std::string name = (kind & 0x40) ? std::string(js::TRACE_MAP)
                                         : std::string(kind & 0x20 ? "TraceHeaders" : "TraceFile") + std::to_string(kind & 0x1f);
        dir.write((kind & 0x80) ? "sec/" + name : name, bytes);
    }
}

void read_frames(const js::Dataset &ds) {
    const js::Definition &d = ds.def();
    const int64_t n = d.nframes(), ntr = d.ntraces(), ns = d.nsamples();
    for (int64_t k = 1; k <= n; k = (k < FRAMES || k == n) ? k + 1 : n) {
        const int32_t fold = ds.fold(k);
        if (fold < 0 || fold > ntr) fuzz::fail("fold: outside 0..ntraces");
        if (ntr * ns * 4 <= MAX_FRAME_BYTES) {
            std::vector<float> trcs(size_t(ntr * ns) + 1, 1.0f);
            trcs.back() = 7.0f;
            ds.read_frame(k, trcs.data());
            if (trcs.back() != 7.0f) fuzz::fail("read_frame: wrote past the frame");
            for (size_t i = size_t(fold) * size_t(ns); i + 1 < trcs.size(); ++i)
                if (trcs[i] != 0.0f) fuzz::fail("read_frame: a trace past the fold is not zero");
        }
        if (ntr * d.header_length <= MAX_FRAME_BYTES) {
            std::vector<char> hdrs(size_t(ntr * d.header_length) + 1, 'x');
            ds.read_frame_headers(k, hdrs.data());
            if (hdrs.back() != 'x') fuzz::fail("read_frame_headers: wrote past the frame");
        }
        if (k == n) break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static fuzz::ScratchDir dir;
    dir.clear();
    lay_out(dir, data, size);
    fuzz::clean([&] { read_frames(js::Dataset::open(dir.path())); });
    return 0;
}
