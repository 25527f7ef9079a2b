// The JavaSeis dataset core: XML descriptions, extents, trace map, frames.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "core/endian/endian.hpp"
#include "core/javaseis/dataset.hpp"
#include "core/javaseis/fileio.hpp"
#include "core/javaseis/gather.hpp"
#include "core/javaseis/parset.hpp"
#include "core/sysio/hidden.hpp"
#include "child.hpp"
#include "tempfiles.hpp"

namespace {

js::Definition small_def(int64_t ns = 5, int64_t ntr = 4, int64_t nfr = 3) {
    js::Definition d;
    d.data_type = "STACK";
    d.axes = {{"DEPTH", "feet", "depth", ns, 12, 1, 12.7, 4.0},
              {"XLINE_NO", "feet", "space", ntr, 1001, 1, 0.0, 1.0},
              {"ILINE_NO", "feet", "space", nfr, 2001, 2, 0.0, 1.0}};
    d.headers = js::stock_headers();
    for (const char *l : {"XLINE_NO", "ILINE_NO"})
        for (const auto &h : js::stock_table())
            if (h.label == l) d.headers.push_back(h);
    d.header_length = js::lay_out_headers(d.headers);
    d.name = "small";
    return d;
}

std::vector<float> frame_values(const js::Definition &d, int64_t iframe) {
    std::vector<float> v(static_cast<size_t>(d.ntraces() * d.nsamples()));
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>(iframe * 1000 + i) + 0.25f;
    return v;
}

std::vector<char> headers_with_seqno(const js::Definition &d, int64_t ntr) {
    std::vector<char> h(static_cast<size_t>(ntr * d.header_length), 0);
    const js::HeaderProp *seq = d.header("SEQNO");
    for (int32_t t = 0; t < ntr; ++t) {
        int32_t v = t + 1;
        std::memcpy(h.data() + t * d.header_length + seq->offset, &v, 4);
    }
    return h;
}

void write_all(const js::Dataset &ds) {
    const js::Definition &d = ds.def();
    for (int64_t k = d.nframes(); k >= 1; --k) {  // any order
        auto v = frame_values(d, k);
        auto h = headers_with_seqno(d, d.ntraces());
        ds.write_frame(k, v.data(), d.ntraces(), h.data(), static_cast<int32_t>(d.ntraces()));
    }
}

void expect_frames(const js::Dataset &ds) {
    const js::Definition &d = ds.def();
    std::vector<float> got(static_cast<size_t>(d.ntraces() * d.nsamples()));
    for (int64_t k = 1; k <= d.nframes(); ++k) {
        ds.read_frame(k, got.data());
        EXPECT_EQ(got, frame_values(d, k)) << "frame " << k;
    }
}

}  // namespace

TEST(Parset, ValueListsAndNumbers) {
    EXPECT_EQ(js::split_values("\n  DEPTH\n XLINE_NO  \"two words\" x"),
              (std::vector<std::string>{"DEPTH", "XLINE_NO", "two words", "x"}));
    EXPECT_EQ(js::split_values(js::join_values({"a b", "c", ""}, true)), (std::vector<std::string>{"a b", "c", ""}));
    for (double v : {0.0, 12.7, -4.0, 1e-300, 0.1 + 0.2, 123456789.125})
        EXPECT_EQ(js::parse_double(js::format_double(v), "v"), v);
    EXPECT_EQ(js::format_double(4.0), "4.0");
    EXPECT_EQ(js::parse_int("+17", "v"), 17);
    EXPECT_THROW(js::parse_int("1.5", "v"), sysio::FormatError);
    EXPECT_THROW(js::parse_double("1,5", "v"), sysio::FormatError);
    EXPECT_THROW(js::parse_parset("<parset name='a'><par>", "x.xml"), sysio::FormatError);
    EXPECT_THROW(js::parse_parset("<other/>", "x.xml"), sysio::FormatError);
    // what XML 1.0 holds: UTF-8 of its characters, none but the shortest form
    for (const char *ok : {"", " a\tb\n\r", "\x7f\xc2\x80\xc2\x85", "\xe0\xa0\x80", "\xed\x9f\xbf", "\xee\x80\x80",
                           "\xef\xbf\xbd", "\xf0\x90\x80\x80", "\xf0\x9f\x98\x80", "\xf4\x8f\xbf\xbf"})
        EXPECT_EQ(js::xml_fault(ok), "") << ok;
    EXPECT_EQ(js::xml_fault("ab\xef\xbf\xbe"), "holds U+FFFE, a character XML 1.0 does not allow");
    EXPECT_EQ(js::xml_fault("\xef\xbf\xbf"), "holds U+FFFF, a character XML 1.0 does not allow");
    EXPECT_EQ(js::xml_fault("\x01"), "holds U+0001, a character XML 1.0 does not allow");
    EXPECT_EQ(js::xml_fault("\x1f"), "holds U+001F, a character XML 1.0 does not allow");
    EXPECT_EQ(js::xml_fault("\xed\xa0\x80"), "holds U+D800, a character XML 1.0 does not allow");
    for (const char *bad : {"\xe9", "a\xc0\x80", "\xc1\xbf", "\xe0\x80\x80", "\xf0\x80\x80\x80", "\xf4\x90\x80\x80",
                            "\xe2\x82", "\xc3\x28", "\xf8\x88\x80\x80\x80"})
        EXPECT_NE(js::xml_fault(bad).find("holds a byte that is no UTF-8"), std::string::npos) << bad;
    EXPECT_EQ(js::xml_fault("ok\xe9"), "holds a byte that is no UTF-8 (at byte 2)");
}

TEST(Dataset, BuiltBesideAndMovedInPlaceByTheLastFrame) {
    TempDir t;
    js::Dataset ds = js::Dataset::create(t / "a.js", small_def(), {});
    // nothing at the target until the dataset is complete
    EXPECT_FALSE(std::filesystem::exists(t / "a.js"));
    EXPECT_EQ(ds.dir().parent_path(), std::filesystem::path(t.path));
    EXPECT_EQ(ds.dir().filename().native().rfind(".~", 0), 0u);
    for (const char *f : {"FileProperties.xml", "TraceFile.xml", "TraceHeaders.xml", "VirtualFolders.xml",
                          "TraceMap", "Name.properties", "Status.properties", "TraceFile0", "TraceHeaders0"})
        EXPECT_TRUE(std::filesystem::is_regular_file(ds.dir() / f)) << f;
    const std::filesystem::path building = ds.dir();
    write_all(ds);
    EXPECT_FALSE(std::filesystem::exists(building));
    EXPECT_FALSE(std::filesystem::exists(t / "a.js/Unfinished"));

    js::Dataset back = js::Dataset::open(t / "a.js");
    const js::Definition &d = back.def();
    ASSERT_EQ(d.axes.size(), 3u);
    EXPECT_EQ(d.axes[0].label, "DEPTH");
    EXPECT_EQ(d.axes[0].porigin, 12.7);
    EXPECT_EQ(d.axes[0].lorigin, 12);
    EXPECT_EQ(d.axes[2].ldelta, 2);
    EXPECT_EQ(d.axes[1].unit, "feet");
    EXPECT_EQ(d.data_type, "STACK");
    EXPECT_TRUE(d.little_endian);
    EXPECT_EQ(d.header_length, ds.def().header_length);
    EXPECT_EQ(d.header("SEQNO")->description, "Sequence number in ensemble");
    EXPECT_EQ(back.fold(3), 4);
    EXPECT_EQ(back.empty_frames(), 0);
    expect_frames(back);

    std::vector<char> h(static_cast<size_t>(d.ntraces() * d.header_length));
    back.read_frame_headers(2, h.data());
    int32_t seq;
    std::memcpy(&seq, h.data() + 3 * d.header_length + d.header("SEQNO")->offset, 4);
    EXPECT_EQ(seq, 4);
    EXPECT_NE(file_text(t / "a.js/Status.properties").find("HasTraces=true"), std::string::npos);
    // frame k starts at (k-1) x traces x bytes-per-trace of its stream
    EXPECT_EQ(file_text(t / "a.js/TraceFile0").size(), size_t(3 * 4 * 5 * 4));
    float first;
    std::memcpy(&first, file_text(t / "a.js/TraceFile0").data() + 2 * 4 * 5 * 4, 4);
    EXPECT_EQ(first, frame_values(d, 3)[0]);

    // a pickled copy works from its state alone
    js::Dataset copy = js::Dataset::restore(t / "a.js", back.state());
    expect_frames(copy);
    // a complete dataset takes no more frames
    auto v = frame_values(d, 1);
    EXPECT_THROW(ds.write_frame(1, v.data(), 4, h.data(), 4), sysio::FormatError);
    EXPECT_THROW(back.write_frame(1, v.data(), 4, h.data(), 4), std::logic_error);
}

TEST(Dataset, PartialFoldsRewritesAndEmptyFrames) {
    TempDir t;
    js::Dataset ds = js::Dataset::create(t / "a.js", small_def(5, 4, 4), {});
    const js::Definition &d = ds.def();
    auto v = frame_values(d, 9);
    auto h = headers_with_seqno(d, 4);
    ds.write_frame(2, v.data(), 4, h.data(), 4);
    ds.write_frame(2, v.data(), 2, h.data(), 2);  // written again before the dataset is complete
    ds.write_frame(3, v.data(), 4, h.data(), 0);  // a frame without live traces
    ds.write_frame(1, v.data(), 4, h.data(), 4);
    EXPECT_FALSE(std::filesystem::exists(t / "a.js"));  // frame 4 is still to come
    ds.write_frame(4, v.data(), 4, h.data(), 4);
    js::Dataset back = js::Dataset::open(t / "a.js");
    EXPECT_EQ(back.fold(2), 2);
    EXPECT_EQ(back.empty_frames(), 1);
    std::vector<float> got(static_cast<size_t>(d.ntraces() * d.nsamples()));
    back.read_frame(2, got.data());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], i < 10 ? v[i] : 0.0f) << i;
    back.read_frame(3, got.data());
    EXPECT_EQ(got, std::vector<float>(got.size(), 0.0f));  // sparse: zeros, as the format defines
    EXPECT_THROW(ds.write_frame(5, v.data(), 4, h.data(), 4), std::out_of_range);
    EXPECT_THROW(ds.write_frame(1, v.data(), 5, h.data(), 4), std::invalid_argument);
    EXPECT_THROW(ds.write_frame(1, v.data(), 2, h.data(), 3), std::invalid_argument);
}

TEST(Dataset, UnfinishedDatasetsAreRefused) {
    TempDir t;
    js::Dataset ds = js::Dataset::create(t / "a.js", small_def(5, 4, 3), {});
    auto v = frame_values(ds.def(), 1);
    auto h = headers_with_seqno(ds.def(), 4);
    ds.write_frame(3, v.data(), 4, h.data(), 4);
    EXPECT_FALSE(std::filesystem::exists(t / "a.js"));
    try {
        js::Dataset::open(ds.dir());
        FAIL() << "an unfinished dataset opened";
    } catch (const sysio::FormatError &e) {
        EXPECT_NE(std::string(e.what()).find("unfinished: 2 of 3 frames were never written"), std::string::npos)
            << e.what();
    }
    // a copy restored from its state does not read a frame never written
    std::vector<float> got(20);
    js::Dataset copy = js::Dataset::restore(t / "a.js", ds.state());
    EXPECT_THROW(copy.read_frame(1, got.data()), sysio::FormatError);
    copy.read_frame(3, got.data());
    EXPECT_EQ(got, v);
    ds.discard();
    EXPECT_FALSE(std::filesystem::exists(ds.dir()));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(t.path), {}), 0);
}

// Each refusal names the file, within the folder given.
TEST(Dataset, SizesAreCheckedAgainstTheFiles) {
    TempDir t;
    js::Dataset ds = js::Dataset::create(t / "a.js", small_def(5, 4, 5), {});
    write_all(ds);
    const std::string map = file_text(t / "a.js/TraceMap");
    auto refused = [&](const std::string &says) {
        try {
            js::Dataset::open(t / "a.js");
            ADD_FAILURE() << "opened; expected: " << says;
        } catch (const sysio::FormatError &e) {
            EXPECT_NE(std::string(e.what()).find(says), std::string::npos) << e.what();
        }
    };
    const std::string at = t / "a.js/";
    js::write_file_atomic(t / "a.js/TraceMap", map.substr(0, 8));
    refused(at + "TraceMap: 2 entries for 5 frames");
    js::write_file_atomic(t / "a.js/TraceMap", map + "xy");
    refused(at + "TraceMap: 5 entries and 2 bytes for 5 frames");
    ::unlink((t / "a.js/TraceMap").c_str());
    refused(at + "TraceMap: missing");
    js::write_file_atomic(t / "a.js/TraceMap", map);
    const std::string samples = file_text(t / "a.js/TraceFile0");
    js::write_file_atomic(t / "a.js/TraceFile0", samples.substr(0, samples.size() - 4));
    refused(at + "TraceFile0 holds 396 bytes, but frame 5 needs 400 of it");
    js::write_file_atomic(t / "a.js/TraceFile0", samples);
    // the header stream holds a header for every live trace as well
    const std::string headers = file_text(t / "a.js/TraceHeaders0");
    const std::string all = std::to_string(headers.size());
    js::write_file_atomic(t / "a.js/TraceHeaders0", headers.substr(0, headers.size() - 4));
    refused(at + "TraceHeaders0 holds " + std::to_string(headers.size() - 4) + " bytes, but frame 5 needs " + all);
    ::unlink((t / "a.js/TraceHeaders0").c_str());
    refused(at + "TraceHeaders0 is missing, but frame 1 needs");
    js::write_file_atomic(t / "a.js/TraceHeaders0", headers);
    // a frame without live traces needs no bytes
    std::string sparse = map;
    std::memset(&sparse[16], 0, 4);
    js::write_file_atomic(t / "a.js/TraceMap", sparse);
    js::write_file_atomic(t / "a.js/TraceFile0", samples.substr(0, samples.size() - 80));
    js::write_file_atomic(t / "a.js/TraceHeaders0", headers.substr(0, headers.size() / 5 * 4));
    EXPECT_EQ(js::Dataset::open(t / "a.js").empty_frames(), 1);
    ::unlink((t / "a.js/TraceFile0").c_str());
    refused(at + "TraceFile0 is missing");

    // frames claimed by the millions in a tiny folder: refused at once, before any frame is read
    js::write_file_atomic(t / "a.js/TraceFile0", samples);
    js::write_file_atomic(t / "a.js/TraceHeaders0", headers);
    js::write_file_atomic(t / "a.js/TraceMap", map);
    const std::string fp = file_text(t / "a.js/FileProperties.xml");
    std::string huge = fp;
    huge.replace(huge.find("> 5 4 5 <"), 9, "> 5 4 10000000 <");
    js::write_file_atomic(t / "a.js/FileProperties.xml", huge);
    js::Extents e;
    e.name = "TraceFile";
    e.extsize = int64_t(9000000000000000000);
    e.maxfile = 1;
    e.maxpos = 800000000;
    js::write_file_atomic(t / "a.js/TraceFile.xml", js::extents_xml(e));
    e.name = "TraceHeaders";
    js::write_file_atomic(t / "a.js/TraceHeaders.xml", js::extents_xml(e));
    refused(at + "TraceMap: 5 entries for 10000000 frames");
    std::string unmapped = huge;  // every frame then counts as full
    unmapped.replace(unmapped.find("> true <"), 8, "> false <");
    js::write_file_atomic(t / "a.js/FileProperties.xml", unmapped);
    refused(at + "TraceFile0 holds 400 bytes, but frame 6 needs 480 of it");
}

TEST(Dataset, DeltasMustStep) {
    for (double bad : {std::nan(""), HUGE_VAL, 0.0}) {
        js::Definition d = small_def();
        d.axes[0].pdelta = bad;
        EXPECT_THROW(js::Dataset::create("/nonexistent/a.js", d, {}), sysio::FormatError) << bad;
    }
    js::Definition d = small_def();
    d.axes[2].ldelta = 0;
    EXPECT_THROW(js::validate(d), sysio::FormatError);
    d.axes[2].length = 1;  // one frame has no step to take
    js::validate(d);
    d.axes[1].porigin = -HUGE_VAL;
    EXPECT_THROW(js::validate(d), sysio::FormatError);
}

TEST(Dataset, BigEndianAndUnalignedExtents) {
    TempDir t;
    js::Definition def = small_def();
    def.little_endian = false;
    js::Dataset ds = js::Dataset::create(t / "be.js", def, {});
    write_all(ds);
    float first;
    std::string raw = file_text(t / "be.js/TraceFile0");
    uint32_t u = endian::get_u32(raw.data(), false);
    std::memcpy(&first, &u, 4);
    EXPECT_EQ(first, frame_values(def, 1)[0]);
    expect_frames(js::Dataset::open(t / "be.js"));

    // cut the sample stream into extents of 52 bytes: frames straddle files
    const int64_t ext = 52;
    int64_t n = static_cast<int64_t>(raw.size()), files = (n + ext - 1) / ext;
    for (int64_t k = 0; k < files; ++k)
        js::write_file_atomic(t / ("be.js/TraceFile" + std::to_string(k)), raw.substr(k * ext, ext));
    js::Extents e;
    e.name = "TraceFile";
    e.extsize = ext;
    e.maxfile = files;
    e.maxpos = n;
    js::write_file_atomic(t / "be.js/TraceFile.xml", js::extents_xml(e));
    js::Dataset opened = js::Dataset::open(t / "be.js");
    expect_frames(opened);

    // frame 2 spans bytes 80..160: extents 1 to 3
    ::unlink((t / "be.js/TraceFile3").c_str());
    std::vector<float> got(20);
    EXPECT_THROW(js::Dataset::open(t / "be.js"), sysio::FormatError);
    EXPECT_THROW(opened.read_frame(2, got.data()), sysio::SysError);  // gone since it was opened
    js::write_file_atomic(t / "be.js/TraceFile3", "xy");  // cut short
    EXPECT_THROW(js::Dataset::open(t / "be.js"), sysio::FormatError);
    EXPECT_THROW(opened.read_frame(2, got.data()), sysio::FormatError);
    opened.read_frame(1, got.data());
    EXPECT_EQ(got, frame_values(def, 1));
}

TEST(Dataset, LargeFramesAreReadInPiecesInBothByteOrders) {
    // frames of a few MiB are read by several threads, each piece swapped on its own
    TempDir t;
    for (bool le : {true, false}) {
        js::Definition def = small_def(2001, 300, 3);
        def.little_endian = le;
        const std::string path = t / (le ? "le.js" : "be.js");
        js::Dataset ds = js::Dataset::create(path, def, {});
        write_all(ds);
        expect_frames(js::Dataset::open(path));
    }
}

TEST(Dataset, RefusesWhatItCannotRead) {
    TempDir t;
    write_all(js::Dataset::create(t / "a.js", small_def(), {}));
    std::string fp = file_text(t / "a.js/FileProperties.xml");
    std::string packed = fp;
    packed.replace(packed.find("> FLOAT <"), 9, "> COMPRESSED_INT16 <");
    js::write_file_atomic(t / "a.js/FileProperties.xml", packed);
    try {
        js::Dataset::open(t / "a.js");
        FAIL() << "compressed dataset opened";
    } catch (const sysio::FormatError &e) {
        EXPECT_NE(std::string(e.what()).find("COMPRESSED_INT16"), std::string::npos);
    }
    js::Extents e;
    e.name = "../TraceFile";
    e.extsize = 80;
    e.maxfile = 1;
    js::write_file_atomic(t / "a.js/FileProperties.xml", fp);
    js::write_file_atomic(t / "a.js/TraceFile.xml", js::extents_xml(e));
    EXPECT_THROW(js::Dataset::open(t / "a.js"), sysio::FormatError);  // extents outside the folders
    EXPECT_THROW(js::Dataset::open(t / "missing.js"), sysio::SysError);
}

TEST(Dataset, RefusesMalformedDescriptions) {
    TempDir t;
    write_all(js::Dataset::create(t / "a.js", small_def(), {}));
    const std::string fp = file_text(t / "a.js/FileProperties.xml");
    auto refused = [&](const std::string &text, const char *why) {
        js::write_file_atomic(t / "a.js/FileProperties.xml", text);
        EXPECT_THROW(js::Dataset::open(t / "a.js"), sysio::FormatError) << why;
    };
    auto edited = [&](const std::string &old, const std::string &repl) {
        std::string s = fp;
        size_t at = s.find(old);
        EXPECT_NE(at, std::string::npos) << old;
        return at == std::string::npos ? s : s.replace(at, old.size(), repl);
    };
    std::string deep;
    for (int i = 0; i < 1000000; ++i) deep += "<parset name='x'>";
    for (int i = 0; i < 1000000; ++i) deep += "</parset>";
    refused(deep, "nested a million deep");
    // (a million is more than a description may hold) inside a description
    // whole otherwise, of the size one may have: a few levels are read, half
    // a million refused
    auto nested = [&](int levels) {
        std::string s = fp, inner;
        for (int i = 0; i < levels; ++i) inner += "<parset>\n";
        for (int i = 0; i < levels; ++i) inner += "</parset>\n";
        return s.insert(s.rfind("</parset>"), inner);
    };
    js::write_file_atomic(t / "a.js/FileProperties.xml", nested(8));
    EXPECT_NO_THROW(js::Dataset::open(t / "a.js"));
    js::write_file_atomic(t / "a.js/FileProperties.xml", nested(500000));
    try {
        js::Dataset::open(t / "a.js");
        ADD_FAILURE() << "nested half a million deep in a whole description: opened";
    } catch (const sysio::FormatError &e) {
        EXPECT_NE(std::string(e.what()).find("nested too deep"), std::string::npos) << e.what();
    }
    refused(edited("\"DataDimensions\" type=\"int\"> 3 <", "\"DataDimensions\" type=\"int\"> 1 <"), "one axis");
    refused(edited("\"elementCount\" type=\"int\"> 1 <", "\"elementCount\" type=\"int\"> -9 <"), "negative count");
    refused(edited("\"elementCount\" type=\"int\"> 1 <", "\"elementCount\" type=\"int\"> 4294967297 <"), "count past int");
    refused(edited("\"byteOffset\" type=\"int\"> 4 <", "\"byteOffset\" type=\"int\"> 2147483647 <"), "offset at the limit");
    refused(edited("\"HeaderLengthBytes\" type=\"int\"> ", "\"HeaderLengthBytes\" type=\"int\"> -"), "negative length");
    refused(edited("> 4.0 1.0 1.0 <", "> nan 1.0 1.0 <"), "a delta that is no number");
    refused(edited("> 4.0 1.0 1.0 <", "> 4.0 0.0 1.0 <"), "a trace axis without a step");
}

// A frame's fold is a 32-bit count: more traces a frame would read back as a
// negative fold (and a frame buffer cleared from before its start).
TEST(Dataset, AFoldOrAFrameThatIsNoLongerThereNamesItsFile) {
    TempDir t;
    js::Dataset ds = js::Dataset::create(t / "a.js", small_def(5, 4, 5), {});
    write_all(ds);
    const std::string at = t / "a.js/";
    const auto says = [](const std::function<void()> &fn) {
        try {
            fn();
        } catch (const sysio::FormatError &e) {
            return std::string(e.what());
        }
        return std::string("nothing");
    };
    // cut short once open: the extent a later read meets
    const js::Dataset opened = js::Dataset::open(t / "a.js");
    const std::string samples = file_text(t / "a.js/TraceFile0");
    js::write_file_atomic(t / "a.js/TraceFile0", samples.substr(0, samples.size() - 4));
    std::vector<float> out(20);
    EXPECT_EQ(says([&] { opened.read_frame(5, out.data()); }),
              at + "TraceFile0: frame 5 is cut short (the dataset is truncated)");
    js::write_file_atomic(t / "a.js/TraceFile0", samples);
    // a fold that is none in either byte order
    std::string map = file_text(t / "a.js/TraceMap");
    std::memset(&map[4], 0x7f, 4);
    js::write_file_atomic(t / "a.js/TraceMap", map);
    EXPECT_EQ(says([&] { opened.fold(2); }), at + "TraceMap: frame 2 has an impossible fold");
    EXPECT_EQ(says([&] { js::Dataset::open(t / "a.js"); }), at + "TraceMap: frame 2 has an impossible fold");
}

TEST(Dataset, RefusesMoreTracesThanTheTraceMapCounts) {
    TempDir t;
    std::vector<std::string> state = js::Dataset::create(t / "a.js", small_def(), {}).state();
    auto replace = [](std::string &s, const std::string &old, const std::string &repl) {
        ASSERT_NE(s.find(old), std::string::npos) << old;
        s.replace(s.find(old), old.size(), repl);
    };
    replace(state[0], "\"AxisLengths\" type=\"long\"> 5 4 3 <", "\"AxisLengths\" type=\"long\"> 1 3000000000 1 <");
    replace(state[0], "\"Mapped\" type=\"boolean\"> true <", "\"Mapped\" type=\"boolean\"> false <");
    for (int i : {1, 2}) replace(state[i], "\"VFIO_MAXFILE\" type=\"int\"> 1 <", "\"VFIO_MAXFILE\" type=\"int\"> 1000000000 <");
    EXPECT_THROW(js::Dataset::restore(t / "a.js", state), sysio::FormatError);
}

// A copy sent to a worker is rebuilt from state(): texts with blanks or quotes
// must come back as they were read.
TEST(Dataset, StateKeepsTextsWithBlanksAndQuotes) {
    TempDir t;
    js::Definition def = small_def();
    def.headers.push_back({"CDP X", "X of the CDP", "DOUBLE", 1, 0});
    def.header_length = js::lay_out_headers(def.headers);
    write_all(js::Dataset::create(t / "a.js", def, {}));
    // a format cut at an unclosed quote reads as "INTEGER " (a format unknown here)
    std::string fp = file_text(t / "a.js/FileProperties.xml");
    const std::string old = "\"format\" type=\"string\"> INTEGER <";
    ASSERT_NE(fp.find(old), std::string::npos);
    fp.replace(fp.find(old), old.size(), "\"format\" type=\"string\">\"INTEGER <");
    js::write_file_atomic(t / "a.js/FileProperties.xml", fp);

    js::Dataset ds = js::Dataset::open(t / "a.js");
    ASSERT_NE(ds.def().header("CDP X"), nullptr);
    EXPECT_EQ(ds.def().header("CDP X")->description, "X of the CDP");
    EXPECT_EQ(ds.def().headers[0].format, "INTEGER ");
    js::Dataset copy = js::Dataset::restore(t / "a.js", ds.state());
    ASSERT_EQ(copy.def().headers.size(), ds.def().headers.size());
    for (size_t i = 0; i < ds.def().headers.size(); ++i) {
        const js::HeaderProp &a = ds.def().headers[i], &b = copy.def().headers[i];
        EXPECT_EQ(b.label, a.label);
        EXPECT_EQ(b.description, a.description);
        EXPECT_EQ(b.format, a.format);
        EXPECT_EQ(b.offset, a.offset);
    }
    EXPECT_EQ(copy.state(), ds.state());
}

TEST(Dataset, ReplacesDatasetsButNoOtherFolder) {
    TempDir t;
    js::write_file_atomic(t / "notes.txt", "keep");
    EXPECT_THROW(js::Dataset::create(t.path, small_def(), {}), sysio::SysError);
    EXPECT_EQ(file_text(t / "notes.txt"), "keep");
    EXPECT_THROW(js::Dataset::create(t / "notes.txt", small_def(), {}), sysio::SysError);

    write_all(js::Dataset::create(t / "a.js", small_def(5, 4, 9), {}));
    js::write_file_atomic(t / "a.js/TraceFile7", "stale");
    js::write_file_atomic(t / "a.js/README", "a user's notes");
    js::Dataset ds = js::Dataset::create(t / "a.js", small_def(), {});
    // the older dataset stays whole until the new one is complete
    EXPECT_EQ(js::Dataset::open(t / "a.js").def().nframes(), 9);
    write_all(ds);
    EXPECT_FALSE(std::filesystem::is_regular_file(t / "a.js/TraceFile7"));
    EXPECT_EQ(file_text(t / "a.js/README"), "a user's notes");
    EXPECT_EQ(js::Dataset::open(t / "a.js").def().nframes(), 3);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(t.path), {}), 2);  // notes.txt, a.js

    // one left half made (no FileProperties.xml) is taken over too
    ::unlink((t / "a.js/README").c_str());
    ::unlink((t / "a.js/FileProperties.xml").c_str());
    js::write_file_atomic(t / "a.js/Status.properties.tmp12.3", "");
    write_all(js::Dataset::create(t / "a.js", small_def(), {}));
    EXPECT_FALSE(std::filesystem::is_regular_file(t / "a.js/Status.properties.tmp12.3"));
    js::write_file_atomic(t / "a.js/mine.txt", "keep");
    ::unlink((t / "a.js/FileProperties.xml").c_str());
    EXPECT_THROW(js::Dataset::create(t / "a.js", small_def(), {}), sysio::SysError);

    // through a link to the folder that it names: the link stays
    write_all(js::Dataset::create(t / "b.js", small_def(), {}));
    ASSERT_EQ(::symlink("b.js", (t / "link.js").c_str()), 0);
    write_all(js::Dataset::create(t / "link.js", small_def(5, 4, 2), {}));
    EXPECT_TRUE(std::filesystem::is_symlink(t / "link.js"));
    EXPECT_EQ(js::Dataset::open(t / "b.js").def().nframes(), 2);
}

TEST(Dataset, AFailedWriteKeepsTheOlderDataset) {
    TempDir t;
    write_all(js::Dataset::create(t / "a.js", small_def(5, 4, 9), {}));
    const std::string before = file_text(t / "a.js/TraceFile0");
    js::Dataset ds = js::Dataset::create(t / "a.js", small_def(300, 50, 16), {});
    // a full disk: the system refuses what goes past 20 KB
    pid_t pid = ::fork();
    if (pid == 0) {
        disk_full_at(20000);
        try {
            write_all(ds);
        } catch (const sysio::SysError &e) {
            ::_exit(e.err == EFBIG ? 0 : 1);
        }
        ::_exit(2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(file_text(t / "a.js/TraceFile0"), before);
    EXPECT_EQ(js::Dataset::open(t / "a.js").def().nframes(), 9);
    // what was built is gone, but for the note of the failure
    EXPECT_FALSE(std::filesystem::exists(ds.dir() / "TraceFile0"));
    // a frame another process writes reports the failure that gave the dataset
    // up; so does one that was past its check then, and fails on what was
    // removed (a count of frames put back stands for its view of the build)
    const js::Definition &d = ds.def();
    auto v = frame_values(d, 1);
    auto h = headers_with_seqno(d, d.ntraces());
    for (const bool in_flight : {false, true, false}) {
        if (in_flight) {
            std::filesystem::create_directories(ds.dir());
            js::write_file_atomic(ds.dir() / js::UNFINISHED, std::string("\x10\0\0\0\0\0\0\0", 8));
        }
        try {
            ds.write_frame(1, v.data(), d.ntraces(), h.data(), static_cast<int32_t>(d.ntraces()));
            ADD_FAILURE() << "a frame of a given-up dataset was written";
        } catch (const sysio::SysError &e) {
            EXPECT_EQ(e.err, EFBIG) << in_flight << " " << e.path;
            // named in the dataset's place, never in the folder it was built in
            EXPECT_EQ(e.path, t / "a.js/TraceFile0");
        }
    }
    // the writer that gives up too leaves nothing beside the dataset
    ds.discard();
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(t.path), {}), 1);

    // a disk too full to lay a new one out: refused in the dataset's name, nothing left
    pid = ::fork();
    if (pid == 0) {
        disk_full_at(10);
        try {
            js::Dataset::create(t / "b.js", small_def(), {});
        } catch (const sysio::SysError &e) {
            ::_exit(e.err == EFBIG && e.path.rfind(t / "b.js/", 0) == 0 ? 0 : 1);
        }
        ::_exit(2);
    }
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(t.path), {}), 1);
}

TEST(Dataset, SecondaryFolders) {
    TempDir t;
    js::Dataset ds = js::Dataset::create(t / "a.js", small_def(5, 4, 3), {t / "sec1", t / "sec2"});
    write_all(ds);
    js::Dataset back = js::Dataset::open(t / "a.js");
    ASSERT_EQ(back.def().folders.size(), 2u);
    const std::string abs = std::filesystem::absolute(t / "a.js");
    // below the dataset's own path, in a folder of this build
    const std::filesystem::path sec1 = back.def().folders[0];
    EXPECT_EQ(sec1.parent_path(), t / "sec1" + abs);
    EXPECT_TRUE(std::filesystem::is_regular_file(sec1 / "TraceFile0"));
    EXPECT_TRUE(std::filesystem::is_regular_file(back.def().folders[1] + "/TraceFile1"));
    EXPECT_FALSE(std::filesystem::is_regular_file(t / "a.js/TraceFile0"));
    expect_frames(back);

    // replaced: extents in the folders made for it go, and the empty folders on
    // the way to them but for the secondary folder given; a folder that holds
    // another dataset's stays, and so does one shared with others
    write_all(js::Dataset::create(t / "b.js", small_def(), {t / "sec2"}));
    write_all(js::Dataset::create(t / "a.js", small_def(), {}));
    EXPECT_TRUE(std::filesystem::is_empty(t / "sec1"));
    EXPECT_TRUE(std::filesystem::is_directory(t / "sec2" + t.path));
    EXPECT_FALSE(std::filesystem::exists(t / "sec2" + abs));
    std::filesystem::create_directories(t / "shared");
    js::write_file_atomic(t / "shared/TraceFile0", "another dataset's");
    js::Definition foreign = small_def();
    foreign.folders = {t / "shared"};
    js::write_file_atomic(t / "a.js/VirtualFolders.xml", js::virtual_folders_xml(foreign));
    write_all(js::Dataset::create(t / "a.js", small_def(), {}));
    EXPECT_EQ(file_text(t / "shared/TraceFile0"), "another dataset's");

    // a build given up takes its secondary extents along, and the folders made for them
    js::Dataset given_up = js::Dataset::create(t / "c.js", small_def(), {t / "sec1"});
    const std::string c_abs = std::filesystem::absolute(t / "c.js");
    EXPECT_TRUE(std::filesystem::is_directory(t / "sec1" + c_abs));
    given_up.discard();
    EXPECT_TRUE(std::filesystem::is_empty(t / "sec1"));
}

namespace {

// Every entry below `dir`, as its path there (a file with a hash of its bytes).
std::vector<std::string> tree(const std::string &dir) {
    std::vector<std::string> out;
    for (const auto &e : std::filesystem::recursive_directory_iterator(dir)) {
        std::string p = e.path().lexically_relative(dir);
        if (e.is_regular_file()) p += "=" + std::to_string(std::hash<std::string>{}(file_text(e.path())));
        out.push_back(p);
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

// An earlier dataset that cannot be removed whole (here a file in it that not
// even root may remove, met only once the new dataset is complete) stays, and
// the new one goes: with or without the swap of two folders in one step.
TEST(Dataset, AnEarlierDatasetThatCannotBeRemovedStays) {
    TempDir t;
    for (const bool exchange : {true, false}) {
        write_all(js::Dataset::create(t / "a.js", small_def(5, 4, 9), {t / "sec"}));
        js::write_file_atomic(t / "a.js/notes.txt", "a user's notes");
        const std::vector<std::string> before = tree(t.path);
        js::Dataset ds = js::Dataset::create(t / "a.js", small_def(), {});
        if (!set_inode_flag(t / "a.js/TraceMap", FS_IMMUTABLE_FL, true))
            GTEST_SKIP() << "cannot make a file immutable here (needs root and a file system that keeps the flag)";
        EXPECT_EQ(in_child([&] {
                      if (!exchange && !without_exchange()) return false;
                      try {
                          write_all(ds);
                      } catch (const sysio::SysError &e) {
                          return e.err == EPERM && e.path == t / "a.js";
                      }
                      return false;
                  }),
                  0)
            << exchange;
        // the build, back under its own name, carries its record again: a
        // writer killed now leaves a folder a sweep knows for its own
        EXPECT_TRUE(sysio::holds_record(sysio::Folder::named(ds.dir()), ds.dir().filename())) << exchange;
        ds.discard();
        EXPECT_TRUE(set_inode_flag(t / "a.js/TraceMap", FS_IMMUTABLE_FL, false));
        EXPECT_EQ(tree(t.path), before) << exchange;
        EXPECT_EQ(js::Dataset::open(t / "a.js").def().nframes(), 9);

        // once it can be removed, it is, whole: its extents on the secondary too
        write_all(js::Dataset::create(t / "a.js", small_def(), {}));
        EXPECT_EQ(file_text(t / "a.js/notes.txt"), "a user's notes");
        EXPECT_EQ(js::Dataset::open(t / "a.js").def().nframes(), 3);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(t.path), {}), 2);  // a.js, sec
        for (const std::string &p : tree(t / "sec")) EXPECT_EQ(p.find('='), std::string::npos) << p;
        std::filesystem::remove_all(t / "a.js");
        std::filesystem::remove_all(t / "sec");
    }
}

// A write that fails on secondary storage names the file in the dataset, and
// leaves nothing there but the folders that were there before it.
TEST(Dataset, AWriteThatFailsOnASecondaryLeavesNothingThere) {
    TempDir t;
    std::filesystem::create_directories(t / "sec" + t.path);  // the beginning of the dataset's chain of folders there
    const std::vector<std::string> before = tree(t.path);
    js::Dataset ds = js::Dataset::create(t / "a.js", small_def(300, 50, 16), {t / "sec"});
    EXPECT_EQ(in_child([&] {
                  disk_full_at(20000);
                  try {
                      write_all(ds);
                  } catch (const sysio::SysError &e) {
                      return e.err == EFBIG && e.path == t / "a.js/TraceFile0";
                  }
                  return false;
              }),
              0);
    ds.discard();
    EXPECT_EQ(tree(t.path), before);

    // the folders of a write that fails at its layout go too
    std::filesystem::remove_all(t / "sec");
    EXPECT_EQ(in_child([&] {
                  disk_full_at(10);
                  try {
                      js::Dataset::create(t / "b.js", small_def(), {t / "sec"});
                  } catch (const sysio::SysError &e) {
                      return e.err == EFBIG && e.path.rfind(t / "b.js/", 0) == 0;
                  }
                  return false;
              }),
              0);
    EXPECT_EQ(tree(t.path), std::vector<std::string>{});
}

TEST(Dataset, ProcessesWriteFramesAtOnce) {
    TempDir t;
    js::Dataset ds = js::Dataset::create(t / "a.js", small_def(300, 50, 16), {});
    std::vector<std::string> state = ds.state();
    std::vector<pid_t> kids;
    for (int w = 0; w < 4; ++w) {
        pid_t pid = ::fork();
        if (pid == 0) {
            js::Dataset mine = js::Dataset::restore(t / "a.js", state);
            const js::Definition &d = mine.def();
            for (int64_t k = 1 + w; k <= d.nframes(); k += 4) {
                auto v = frame_values(d, k);
                auto h = headers_with_seqno(d, d.ntraces());
                mine.write_frame(k, v.data(), d.ntraces(), h.data(), static_cast<int32_t>(d.ntraces()));
            }
            ::_exit(0);
        }
        kids.push_back(pid);
    }
    for (pid_t k : kids) {
        int status = 0;
        ::waitpid(k, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    expect_frames(js::Dataset::open(t / "a.js"));
}

// A write killed at any point leaves its build beside the dataset and its
// extents in secondary storage; the next write of that dataset removes them
// (with the folders made for them), but never a build whose writer lives.
TEST(Dataset, WhatAKilledWriteLeftGoesWithTheNextWrite) {
    TempDir t;
    const std::string out = t / "a.js";
    const auto hidden = [&] {
        int n = 0;
        for (const auto &e : std::filesystem::directory_iterator(t.path)) n += e.path().filename().native()[0] == '.';
        return n;
    };
    write_all(js::Dataset::create(out, small_def(5, 4, 9), {t / "sec"}));
    for (const int64_t frames : {0, 2, 9}) {  // laid out, part written, given up: one build left each time
        EXPECT_EQ(in_child([&] {
                      js::Dataset ds = js::Dataset::create(out, small_def(5, 4, 9), {t / "sec", t / "sec2"});
                      const js::Definition &d = ds.def();
                      auto v = frame_values(d, 1);
                      auto h = headers_with_seqno(d, d.ntraces());
                      for (int64_t k = 1; k <= frames && k < d.nframes(); ++k)
                          ds.write_frame(k, v.data(), d.ntraces(), h.data(), static_cast<int32_t>(d.ntraces()));
                      if (frames == d.nframes()) {  // a frame that fails gives it up; no discard() follows
                          disk_full_at(static_cast<rlim_t>(8 * d.ntraces() * d.trace_bytes()));  // its note fits
                          std::vector<float> big(1000);
                          try {
                              ds.write_frame(9, big.data(), d.ntraces(), h.data(), 1);
                          } catch (const std::exception &) {
                          }
                      }
                      ::raise(SIGKILL);
                      return false;
                  }),
                  -SIGKILL);
        EXPECT_EQ(hidden(), 1) << frames;
    }
    js::Dataset live = js::Dataset::create(out, small_def(), {t / "sec2"});
    write_all(js::Dataset::create(out, small_def(), {t / "sec2"}));
    EXPECT_TRUE(std::filesystem::is_directory(live.dir()));
    live.discard();

    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(t.path)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.js", "sec", "sec2"}));
    EXPECT_TRUE(std::filesystem::is_empty(t / "sec"));
    // in the second secondary folder, the new dataset's extents and the way to them
    js::Dataset back = js::Dataset::open(out);
    expect_frames(back);
    const std::string own = back.def().folders.at(0);
    for (const std::string &p : tree(t / "sec2")) {
        const std::string path = (t / "sec2") + "/" + p.substr(0, p.find('='));
        EXPECT_TRUE(own.rfind(path, 0) == 0 || path.rfind(own + "/Trace", 0) == 0) << p;
    }
}

// A dataset whose build or extents would be made in a folder that keeps its
// names (append-only), or whose earlier folder does, is refused before anything is made.
TEST(Dataset, WhatKeepsItsNamesIsRefusedBeforeAnythingIsMade) {
    TempDir t;
    std::filesystem::create_directories(t / "out");
    std::filesystem::create_directories(t / "sec");
    write_all(js::Dataset::create(t / "out/a.js", small_def(), {}));
    const std::vector<std::string> before = tree(t.path);
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases{
        {t / "out", {"a.js", "b.js"}}, {t / "sec", {"a.js", "b.js"}}, {t / "out/a.js", {"a.js"}}};
    for (const auto &[locked, names] : cases) {
        if (!set_inode_flag(locked, FS_APPEND_FL, true))
            GTEST_SKIP() << "cannot make a folder append-only here (needs root and a file system that keeps it)";
        for (const std::string &name : names) {
            try {
                js::Dataset::create(t / ("out/" + name), small_def(), {t / "sec"});
                ADD_FAILURE() << name << " begun with " << locked << " append-only";
            } catch (const sysio::SysError &e) {
                EXPECT_EQ(e.err, EPERM) << locked;
                EXPECT_EQ(e.path, t / ("out/" + name));
            }
        }
        EXPECT_TRUE(set_inode_flag(locked, FS_APPEND_FL, false));
        EXPECT_EQ(tree(t.path), before) << locked;
    }
}

namespace {

// A build that a writer left when it ended (killed, or gone without a word):
// its path.
std::string left_by_an_ended_writer(const std::string &out, const std::vector<std::string> &secondaries) {
    EXPECT_EQ(in_child([&] {
                  js::Dataset::create(out, small_def(), secondaries);
                  return true;
              }),
              0);
    const std::filesystem::path folder = std::filesystem::path(out).parent_path();
    for (const auto &e : std::filesystem::directory_iterator(folder))
        if (e.path().filename().native().rfind(".~", 0) == 0) return e.path();
    ADD_FAILURE() << "no build left beside " << out;
    return std::string();
}

// The folder of a build's extents in its first secondary folder, as its
// description lists it.
std::string first_listed(const std::string &build) {
    js::Definition d;
    js::parse_virtual_folders(file_text(build + "/VirtualFolders.xml"), d);
    return d.folders.at(0);
}

}  // namespace

// Secondary folders are checked before anything changes on disk (a leftover
// build is not swept either): what is no folder, a chain that passes a link or
// a file, one whose extents would lie inside the dataset, and (as root) a
// folder of the dataset's own path that another user made are refused,
// naming them and what they are.
TEST(Dataset, SecondaryFoldersThatCannotServeAreRefusedBeforeAnythingChanges) {
    TempDir t;
    const std::string out = t / "a.js", abs = std::filesystem::absolute(out);
    write_all(js::Dataset::create(out, small_def(5, 4, 2), {}));
    left_by_an_ended_writer(out, {});
    js::write_file_atomic(t / "file", "a file");
    ASSERT_EQ(::mkfifo((t / "pipe").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("nowhere", (t / "dangling").c_str()), 0);
    // a chain whose first folder is a link
    const std::string first = std::filesystem::path(abs).relative_path().begin()->native();
    std::filesystem::create_directories(t / "linked");
    ASSERT_EQ(::symlink(t.path.c_str(), (t / "linked/" + first).c_str()), 0);
    const std::string inside = "cannot hold the dataset's extents: they would lie inside the dataset itself";
    std::vector<std::pair<std::string, std::string>> cases{
        {"/", "/ " + inside},
        {out, out + " " + inside},
        {t / "a.js/sub", t / "a.js/sub " + inside},
        {t / "file", t / "file is not a folder: it is a regular file"},
        {t / "file/below", t / "file is not a folder: it is a regular file"},
        {t / "pipe", t / "pipe is not a folder: it is a named pipe"},
        {t / "dangling", t / "dangling is not a folder: it is a symbolic link that leads nowhere"},
        {t / "linked", t / "linked/" + first +
                           " is a symbolic link: the folders of a secondary chain are reached without following one"},
    };
    if (::geteuid() == 0) {
        std::filesystem::create_directories(t / "shared" + abs);
        ASSERT_EQ(::chown((t / "shared" + abs).c_str(), 65534, 65534), 0);
        cases.push_back({t / "shared", t / "shared" + abs +
                                           " is another user's folder: the folder made for a dataset must be its writer's own"});
    }
    const std::vector<std::string> before = tree(t.path);
    for (const auto &[secondary, said] : cases) {
        try {
            js::Dataset::create(out, small_def(), {t / "ok", secondary});
            ADD_FAILURE() << secondary << " taken";
        } catch (const sysio::Refused &e) {
            EXPECT_EQ(e.path + " " + e.why, said);
        }
        EXPECT_EQ(tree(t.path), before) << secondary;
    }
    // inside a dataset not made yet, as well
    try {
        js::Dataset::create(t / "new.js", small_def(), {t / "new.js/sub"});
        ADD_FAILURE() << "a secondary folder inside a new dataset taken";
    } catch (const sysio::Refused &e) {
        EXPECT_EQ(e.path + " " + e.why, t / "new.js/sub " + inside);
    }
    EXPECT_EQ(tree(t.path), before);
}

// Another user makes the dataset's own folder in a shared secondary folder
// after the check made before anything changes, while the build is laid out:
// the chain made for the extents refuses it as it reaches it, and nothing of
// the dataset goes there. The writer is stopped as its build appears (the
// check is behind it then); a try in which it had made anything in the
// secondary folder by the time it stopped is made again, unjudged: the folders
// handed to nobody would then be its own, just made, which it refuses for
// another reason.
TEST(Dataset, ASecondaryFolderOfAnothersMadeAfterTheCheckIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to make a folder another user's";
    TempDir t;
    const std::string out = t / "a.js", sec = t / "sec";
    const std::string theirs = sec + std::filesystem::absolute(out).native();  // the dataset's own folder there
    const std::string said = theirs + " is another user's folder: the folder made for a dataset must be its writer's own";
    bool raced = false;
    for (int attempt = 0; attempt < 100 && !raced; ++attempt) {
        std::filesystem::remove_all(sec);
        std::filesystem::create_directories(sec);
        const int watch = ::inotify_init1(IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(::inotify_add_watch(watch, t.path.c_str(), IN_CREATE), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            try {
                write_all(js::Dataset::create(out, small_def(), {sec}));
            } catch (const sysio::Refused &e) {
                ::_exit(e.path + " " + e.why == said ? 10 : 11);
            } catch (...) {
                ::_exit(12);
            }
            ::_exit(0);
        }
        // a writer left stopped or running by a failed assertion is ended
        struct Ended {
            pid_t pid;
            bool reaped = false;
            ~Ended() {
                if (reaped) return;
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        } writer{pid};
        // the build's folder, made after the check (or the writer's end)
        alignas(struct inotify_event) char buf[4096];
        int status = 0;
        bool stopped = false;
        while (!stopped && !writer.reaped) {
            struct pollfd pf = {watch, POLLIN, 0};
            if (::poll(&pf, 1, 50) <= 0) {
                writer.reaped = ::waitpid(pid, &status, WNOHANG) == pid;
                continue;
            }
            const ssize_t n = ::read(watch, buf, sizeof buf);
            ASSERT_GT(n, 0);
            for (ssize_t at = 0; at < n;) {
                const auto *ev = reinterpret_cast<const struct inotify_event *>(buf + at);
                if ((ev->mask & IN_ISDIR) && ev->len && std::string(ev->name).rfind(".~n.", 0) == 0) stopped = true;
                at += static_cast<ssize_t>(sizeof(struct inotify_event) + ev->len);
            }
        }
        ::close(watch);
        if (stopped) {
            ASSERT_EQ(::kill(pid, SIGSTOP), 0);
            ASSERT_EQ(::waitpid(pid, &status, WUNTRACED), pid);
            stopped = WIFSTOPPED(status);
            writer.reaped = !stopped;
        }
        if (stopped && std::filesystem::is_empty(sec)) {
            raced = true;
            std::filesystem::create_directories(theirs);
            for (std::filesystem::path p = theirs; p != sec; p = p.parent_path())
                ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0) << p;
        }
        if (stopped) ASSERT_EQ(::kill(pid, SIGCONT), 0);
        if (!writer.reaped) {
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            writer.reaped = true;
        }
        if (raced) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 10) << status;
            EXPECT_TRUE(std::filesystem::is_empty(theirs));
            EXPECT_EQ(tree(t.path).front(), "sec");  // no dataset, no build left
        }
        std::filesystem::remove_all(out);
    }
    EXPECT_TRUE(raced) << "the writer reached the secondary folder first in every try";
}

// A build writes its frames through the folders it holds: a folder of its
// chain renamed and a link (or another folder) put in its place receives
// nothing. A copy restored in another process reaches its folders again
// without following a link, and writes only into the very folders made; the
// last frame finds the folders the description names moved, and the dataset
// is given up rather than moved into place.
TEST(Dataset, FramesGoThroughTheFoldersHeldNeverThroughALink) {
    TempDir t;
    const std::string out = t / "a.js";
    js::Dataset ds = js::Dataset::create(out, small_def(5, 4, 3), {t / "sec"});
    const std::filesystem::path leaf = ds.def().folders.at(0), own = leaf.parent_path();
    // another folder holding files named as the extents
    const std::string decoyed = t / ("decoy/" + leaf.filename().native());
    std::filesystem::create_directories(decoyed);
    for (const char *n : {"/TraceFile0", "/TraceHeaders0"}) js::write_file_atomic(decoyed + n, "decoy");
    const std::vector<std::string> decoy = tree(t / "decoy");
    ASSERT_EQ(::rename(own.c_str(), (own.native() + ".moved").c_str()), 0);
    ASSERT_EQ(::symlink((t / "decoy").c_str(), own.c_str()), 0);
    const js::Definition &d = ds.def();
    auto v = frame_values(d, 1);
    auto h = headers_with_seqno(d, d.ntraces());
    const auto write_first = [&](const js::Dataset &copy) {
        copy.write_frame(1, v.data(), d.ntraces(), h.data(), static_cast<int32_t>(d.ntraces()));
    };
    EXPECT_THROW(write_first(js::Dataset::restore(out, ds.state())), sysio::Refused);
    // a folder of the writer's own in its place is not the one made either
    ASSERT_EQ(::unlink(own.c_str()), 0);
    std::filesystem::create_directories(leaf);
    try {
        write_first(js::Dataset::restore(out, ds.state()));
        ADD_FAILURE() << "written through a folder not made for it";
    } catch (const sysio::FormatError &e) {
        EXPECT_NE(std::string(e.what()).find(leaf.native() + " is no longer the folder made"), std::string::npos) << e.what();
    }
    std::filesystem::remove_all(own);
    ASSERT_EQ(::symlink((t / "decoy").c_str(), own.c_str()), 0);
    // the copy that made them writes into them wherever they went
    write_first(ds);
    EXPECT_GT(std::filesystem::file_size(own.native() + ".moved/" + leaf.filename().native() + "/TraceFile0"), 0u);
    try {
        write_all(ds);
        ADD_FAILURE() << "completed with its extents where its description does not say";
    } catch (const sysio::FormatError &e) {
        EXPECT_NE(std::string(e.what()).find("is no longer the folder made for this dataset"), std::string::npos) << e.what();
    }
    ds.discard();
    EXPECT_EQ(tree(t / "decoy"), decoy);
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(t.path), {}), 2);  // sec, decoy
    EXPECT_TRUE(std::filesystem::is_empty(own.native() + ".moved"));
}

// What a sweep or a replacement removes in secondary storage is reached
// without following a link: a leftover build, or a replaced dataset, whose
// listed folder now leads through a link on its way to files named as its
// extents costs those files nothing.
TEST(Dataset, NothingIsRemovedThroughALinkInASecondaryChain) {
    TempDir t;
    const std::string out = t / "a.js";
    // the folder above the dataset's own one in the chain becomes a link to
    // another folder that holds files under the listed folder's names
    const auto through_a_link = [&](const std::filesystem::path &listed, const std::string &decoy) {
        const std::filesystem::path own = listed.parent_path(), above = own.parent_path();
        const std::string held = decoy + "/" + own.filename().native() + "/" + listed.filename().native();
        std::filesystem::create_directories(held);
        for (const char *n : {"/TraceFile0", "/TraceHeaders0", "/TraceFile1"}) js::write_file_atomic(held + n, "decoy");
        ASSERT_EQ(::rename(above.c_str(), (above.native() + ".real").c_str()), 0);
        ASSERT_EQ(::symlink(decoy.c_str(), above.c_str()), 0);
    };
    // a leftover build, swept
    const std::string left = left_by_an_ended_writer(out, {t / "sec"});
    through_a_link(first_listed(left), t / "decoy1");
    const std::vector<std::string> decoy1 = tree(t / "decoy1");
    write_all(js::Dataset::create(out, small_def(5, 4, 3), {t / "sec2"}));
    EXPECT_FALSE(std::filesystem::exists(left));
    EXPECT_EQ(tree(t / "decoy1"), decoy1);
    // the dataset, replaced
    through_a_link(js::Dataset::open(out).def().folders.at(0), t / "decoy2");
    const std::vector<std::string> decoy2 = tree(t / "decoy2");
    write_all(js::Dataset::create(out, small_def(5, 4, 2), {}));
    EXPECT_EQ(js::Dataset::open(out).def().nframes(), 2);
    EXPECT_EQ(tree(t / "decoy1"), decoy1);
    EXPECT_EQ(tree(t / "decoy2"), decoy2);
}

// A dataset moved with mv lists folders no longer spelt after its path: they
// are read by those paths, but only an extent, and a folder of extents, of the
// dataset's owner; another user's is refused naming it, at open and at each
// later read.
TEST(Dataset, AReaderTakesOnlyExtentsOfTheDatasetsOwner) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: gives files to another user";
    TempDir t;
    write_all(js::Dataset::create(t / "a.js", small_def(5, 4, 3), {t / "sec", "."}));
    ASSERT_EQ(::rename((t / "a.js").c_str(), (t / "moved.js").c_str()), 0);
    const js::Dataset opened = js::Dataset::open(t / "moved.js");
    expect_frames(opened);
    const std::string listed = opened.def().folders.at(0);
    const std::string file = " is another user's file: the extents of a dataset are read only when they are the "
                             "dataset's owner's";
    const std::string folder = " is another user's folder: the extents of a dataset are read only from folders "
                               "of the dataset's owner";
    // frame 1 lies in the first extent, in the secondary folder; frame 3 in the second, in the dataset's own
    for (const auto &[theirs, frame, said] : std::vector<std::tuple<std::string, int64_t, std::string>>{
             {listed + "/TraceFile0", 1, listed + "/TraceFile0" + file},
             {listed, 1, listed + folder},
             {t / "moved.js/TraceFile1", 3, t / "moved.js/TraceFile1" + file}}) {
        ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
        for (const bool later : {false, true}) {
            try {
                std::vector<float> got(20);
                later ? opened.read_frame(frame, got.data()) : (void)js::Dataset::open(t / "moved.js");
                ADD_FAILURE() << theirs << " read";
            } catch (const sysio::Refused &e) {
                EXPECT_EQ(e.path + " " + e.why, said) << later;
            }
        }
        ASSERT_EQ(::chown(theirs.c_str(), 0, 0), 0);
    }
    expect_frames(js::Dataset::restore(t / "moved.js", opened.state()));
}

// ------------------------------------------------------------------ seams

namespace {

// Samples no two alike, no NaN: sample i of frame k has the bits k << 23 | i.
std::vector<float> distinct_frame(int64_t iframe, int64_t n) {
    std::vector<float> v(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) {
        const uint32_t bits = (static_cast<uint32_t>(iframe) << 23) + static_cast<uint32_t>(i);
        std::memcpy(&v[size_t(i)], &bits, 4);
    }
    return v;
}

// Headers of ntr traces, every byte of each distinct from the same byte of another frame's.
std::vector<char> distinct_headers(const js::Definition &d, int64_t iframe, int64_t ntr) {
    std::vector<char> h(static_cast<size_t>(ntr * d.header_length));
    for (size_t i = 0; i < h.size(); ++i) h[i] = static_cast<char>(iframe * 7 + i % 251);
    return h;
}

// The bytes of a stream, its extents read whole from `dir` (all in the dataset's folder).
std::string stream_bytes(const std::string &dir, const js::Extents &e) {
    std::string out;
    for (int64_t k = 0; k < e.maxfile; ++k) out += file_text(dir + "/" + e.name + std::to_string(k));
    return out;
}

// Writes frames of ntr traces, `live` of them live, in an order that crosses
// extents both ways, and checks every byte of both streams and every frame
// read back.
void write_and_check(const js::Dataset &ds, const std::string &dir, int64_t live) {
    const js::Definition &d = ds.def();
    const int64_t nfr = d.nframes(), ntr = d.ntraces(), ns = d.nsamples(), hl = d.header_length;
    for (int64_t k : {int64_t(2), int64_t(1)})
        if (k <= nfr) {
            auto v = distinct_frame(k, ntr * ns);
            auto h = distinct_headers(d, k, ntr);
            ds.write_frame(k, v.data(), ntr, h.data(), static_cast<int32_t>(live));
        }
    for (int64_t k = nfr; k >= 3; --k) {
        auto v = distinct_frame(k, ntr * ns);
        auto h = distinct_headers(d, k, ntr);
        ds.write_frame(k, v.data(), ntr, h.data(), static_cast<int32_t>(live));
    }
    const js::Dataset back = js::Dataset::open(dir);
    const std::string samples = stream_bytes(dir, back.def().traces);
    const std::string headers = stream_bytes(dir, back.def().trace_headers);
    ASSERT_EQ(samples.size(), size_t(nfr * ntr * ns * 4));
    ASSERT_EQ(headers.size(), size_t(nfr * ntr * hl));
    std::vector<float> got(static_cast<size_t>(ntr * ns));
    for (int64_t k = 1; k <= nfr; ++k) {
        const auto v = distinct_frame(k, ntr * ns);
        std::vector<uint32_t> stored(v.size());  // in the dataset's order (this machine's is little-endian)
        std::memcpy(stored.data(), v.data(), v.size() * 4);
        if (!d.little_endian) endian::swap32(stored.data(), stored.size());
        EXPECT_EQ(std::memcmp(samples.data() + (k - 1) * ntr * ns * 4, stored.data(), stored.size() * 4), 0)
            << "frame " << k << " as stored";
        const auto h = distinct_headers(d, k, ntr);
        EXPECT_EQ(headers.substr(size_t((k - 1) * ntr * hl), h.size()), std::string(h.begin(), h.end())) << k;
        back.read_frame(k, got.data());
        EXPECT_EQ(std::memcmp(got.data(), v.data(), size_t(live * ns * 4)), 0) << "frame " << k << " read";
        EXPECT_TRUE(std::all_of(got.begin() + live * ns, got.end(), [](float f) { return f == 0.0f; })) << k;
    }
}

}  // namespace

// Extents hold as many whole frames as the target holds, one at least:
// datasets of a frame fewer than an extent holds, as many and one more, the
// target exactly the bytes of its frames or short of one more by a byte, or
// short of them by a byte; in both byte orders, and spread over folders.
TEST(Seams, ExtentsHoldWholeFramesUpToTheTarget) {
    TempDir t;
    const int64_t frame = 4 * 5 * 4;  // 4 traces of 5 samples
    struct Case {
        int64_t target, nframes, per;
        size_t folders;
    };
    int n = 0;
    for (bool le : {true, false})
        for (Case c : {Case{2 * frame, 1, 1, 0}, Case{2 * frame, 2, 2, 0}, Case{2 * frame, 3, 2, 0},
                       Case{3 * frame - 1, 5, 2, 0}, Case{2 * frame - 1, 2, 1, 0}, Case{1, 3, 1, 0},
                       Case{2 * frame, 5, 2, 2}, Case{9 * frame, 3, 2, 2}, Case{9 * frame, 1, 1, 3}}) {
            js::Definition def = small_def(5, 4, c.nframes);
            def.little_endian = le;
            const std::string dir = t / ("d" + std::to_string(n++) + ".js");
            std::vector<std::string> secondaries;
            for (size_t i = 0; i < c.folders; ++i) secondaries.push_back(t / ("sec" + std::to_string(i)));
            const js::Dataset ds = js::Dataset::create(dir, def, secondaries, c.target);
            const js::Definition &d = ds.def();
            const std::string what = dir + " of " + std::to_string(c.nframes) + " frames";
            EXPECT_EQ(d.traces.extsize, c.per * frame) << what;
            EXPECT_EQ(d.trace_headers.extsize, c.per * 4 * d.header_length) << what;
            EXPECT_EQ(d.traces.maxfile, (c.nframes + c.per - 1) / c.per) << what;
            EXPECT_EQ(d.trace_headers.maxfile, d.traces.maxfile) << what;
            if (c.folders) {
                write_all(ds);
                expect_frames(js::Dataset::open(dir));
                continue;
            }
            write_and_check(ds, dir, 3);
            for (int64_t k = 0; k < d.traces.maxfile; ++k)  // each extent its frames' bytes, the last its own
                EXPECT_EQ(file_text(dir + "/TraceFile" + std::to_string(k)).size(),
                          size_t(std::min(c.per, c.nframes - k * c.per) * frame)) << what << " extent " << k;
        }
    EXPECT_THROW(js::Dataset::create(t / "none.js", small_def(), {}, 0), std::invalid_argument);
}

// Frames are read in pieces of 1 MiB, a few threads at a time, and big-endian
// ones swapped in chunks of 4 MiB of each thread's share (written in chunks
// of 4 MiB too): live traces ending a trace short of a piece's end, at it and
// past it; big-endian frames of 4 MiB and a trace more or less, and of 16 MiB
// and a trace more, whose threads' shares are chunks and a little more.
TEST(Seams, FramesAreReadInPiecesAndSwappedInChunks) {
    TempDir t;
    int n = 0;
    struct Case {
        int64_t ntr, live;
        bool le;
    };
    for (Case c : {Case{257, 255, true}, Case{257, 256, false}, Case{257, 257, true}, Case{1023, 1023, false},
                   Case{1024, 1024, false}, Case{1025, 1025, false}, Case{4096, 4096, false},
                   Case{4352, 4097, false}}) {
        js::Definition def = small_def(1024, c.ntr, 2);
        def.little_endian = c.le;
        const std::string dir = t / ("d" + std::to_string(n++) + ".js");
        write_and_check(js::Dataset::create(dir, def, {}), dir, c.live);
        std::filesystem::remove_all(dir);
    }
}

// Pieces, chunks and extents that do not meet: the sample stream of a
// big-endian dataset cut by another program into extents of a piece and a
// few samples more, so that extents end within pieces and chunks.
TEST(Seams, PiecesAndChunksAcrossExtents) {
    TempDir t;
    js::Definition def = small_def(1024, 1100, 2);
    def.little_endian = false;
    const std::string dir = t / "be.js";
    write_and_check(js::Dataset::create(dir, def, {}), dir, 1100);
    const std::string raw = file_text(dir + "/TraceFile0");
    js::Extents e;
    e.name = "TraceFile";
    e.extsize = (int64_t(1) << 20) + 12;
    e.maxpos = static_cast<int64_t>(raw.size());
    e.maxfile = (e.maxpos + e.extsize - 1) / e.extsize;
    for (int64_t k = 0; k < e.maxfile; ++k)
        js::write_file_atomic(dir + "/TraceFile" + std::to_string(k),
                              raw.substr(size_t(k * e.extsize), size_t(e.extsize)));
    js::write_file_atomic(dir + "/TraceFile.xml", js::extents_xml(e));
    const js::Dataset back = js::Dataset::open(dir);
    std::vector<float> got(size_t(1100 * 1024));
    for (int64_t k = 1; k <= 2; ++k) {
        back.read_frame(k, got.data());
        EXPECT_EQ(std::memcmp(got.data(), distinct_frame(k, 1100 * 1024).data(), got.size() * 4), 0) << k;
    }
}

TEST(Gather, CopiesBlocksInOrder) {
    std::vector<std::vector<char>> blocks(7, std::vector<char>(1000));
    std::vector<const char *> ptrs;
    for (size_t i = 0; i < blocks.size(); ++i) {
        std::fill(blocks[i].begin(), blocks[i].end(), static_cast<char>('a' + i));
        ptrs.push_back(blocks[i].data());
    }
    std::vector<char> out(7000);
    js::gather(ptrs, 1000, out.data(), 3);
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], static_cast<char>('a' + i / 1000));
}
