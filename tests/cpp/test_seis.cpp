#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "core/seis/seis.hpp"
#include "tempfiles.hpp"
#include "tight_child.hpp"

namespace {

using Range = std::pair<std::uint64_t, std::uint64_t>;

std::vector<unsigned char> file_bytes(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

}  // namespace

TEST(SeisParts, SplitRule) {
    const std::uint64_t split = seis::SPLIT_POINTS;
    EXPECT_EQ(seis::part_count(0, split), 1u);
    EXPECT_EQ(seis::part_count(99999999, split), 1u);
    EXPECT_EQ(seis::part_count(100000000, split), 2u);
    EXPECT_EQ(seis::part_count(250000000, split), 3u);
    EXPECT_EQ(seis::part_count(300000000, split), 4u);
    // first parts take the remainder; parts follow one another without a gap
    auto p0 = seis::part_range(250000000, 3, 0), p1 = seis::part_range(250000000, 3, 1),
         p2 = seis::part_range(250000000, 3, 2);
    EXPECT_EQ(p0, Range(0, 83333334));
    EXPECT_EQ(p1, Range(83333334, 83333333));
    EXPECT_EQ(p2, Range(166666667, 83333333));
    auto q0 = seis::part_range(199999999, 2, 0), q1 = seis::part_range(199999999, 2, 1);
    EXPECT_EQ(q0.second, 100000000u);
    EXPECT_EQ(q1, Range(100000000, 99999999));
}

namespace {

// The value at index i of the split tests: every one other than its
// neighbours, and none 0 (what a hole in the file reads as).
float value_at(std::uint64_t i) { return static_cast<float>(i % 8388593) + 1.0f; }

float read_be(const std::vector<unsigned char> &bytes, std::uint64_t i) {
    const std::uint32_t u = (std::uint32_t(bytes[4 * i]) << 24) | (std::uint32_t(bytes[4 * i + 1]) << 16) |
                            (std::uint32_t(bytes[4 * i + 2]) << 8) | bytes[4 * i + 3];
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

struct Split {
    std::uint64_t npts, split;
    std::size_t piece;  // values a write() call is given (0: all at once)
    bool doubles, raw;  // values given as doubles; as bytes already encoded
};

void PrintTo(const Split &c, std::ostream *os) {
    *os << c.npts << " values cut at " << c.split << ", given " << (c.piece ? std::to_string(c.piece) : "all")
        << " at a time" << (c.raw ? " as bytes" : c.doubles ? " as doubles" : "");
}

}  // namespace

// The split at `split` values crossed small: below it, at it and above it, the
// values given in pieces that end inside parts and across them. Each part
// begins (the call that announces it) where the values before it are in the
// file and no more, and the file holds every value at its place.
class SeisSplit : public ::testing::TestWithParam<Split> {};

TEST_P(SeisSplit, PartsBeginWhereTheValuesBeforeThemEndAndEveryValueLandsInPlace) {
    const Split c = GetParam();
    std::vector<float> v(c.npts);
    std::vector<double> d(c.npts);
    std::vector<unsigned char> be(c.npts * 4);
    for (std::uint64_t i = 0; i < c.npts; ++i) {
        v[i] = value_at(i);
        d[i] = v[i];
        std::uint32_t u;
        std::memcpy(&u, &v[i], 4);
        for (int b = 0; b < 4; ++b) be[4 * i + b] = static_cast<unsigned char>(u >> (24 - 8 * b));
    }
    const TempDir dir;
    const std::string path = dir / "split.seis";
    std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;  // (part, nparts)
    std::vector<std::uint64_t> written_then;                   // bytes in the file at each call
    {
        sysio::Replacement out(path);
        seis::Writer w(out);
        w.in_parts(c.npts, c.split, [&](std::uint64_t i, std::uint64_t nparts) {
            calls.emplace_back(i, nparts);
            struct stat st;
            ASSERT_EQ(::fstat(out.file().fd(), &st), 0);
            written_then.push_back(static_cast<std::uint64_t>(st.st_size));
        });
        const std::size_t piece = c.piece ? c.piece : c.npts;
        for (std::uint64_t at = 0; at < c.npts; at += piece) {
            const std::size_t m = static_cast<std::size_t>(std::min<std::uint64_t>(piece, c.npts - at));
            if (c.raw)
                w.write_raw(be.data() + 4 * at, 4 * m);
            else if (c.doubles)
                w.write(d.data() + at, m);
            else
                w.write(v.data() + at, m);
        }
        w.close();
        out.commit();
    }
    const std::uint64_t nparts = seis::part_count(c.npts, c.split);
    if (nparts == 1) {
        EXPECT_TRUE(calls.empty());
    } else {
        ASSERT_EQ(calls.size(), nparts);
        std::uint64_t first = 0;
        for (std::uint64_t i = 0; i < nparts; ++i) {
            // the longer parts first, none longer than the split
            const std::uint64_t len = c.npts / nparts + (i < c.npts % nparts ? 1 : 0);
            EXPECT_LE(len, c.split);
            EXPECT_EQ(calls[i], std::make_pair(i, nparts));
            EXPECT_EQ(written_then[i], 4 * first) << "part " << i;
            first += len;
        }
    }
    const auto bytes = file_bytes(path);
    ASSERT_EQ(bytes.size(), 4 * c.npts);
    std::uint64_t bad = 0, first_bad = 0;
    for (std::uint64_t i = 0; i < c.npts; ++i)
        if (read_be(bytes, i) != value_at(i) && bad++ == 0) first_bad = i;
    EXPECT_EQ(bad, 0u) << "first at " << first_bad;
}

INSTANTIATE_TEST_SUITE_P(
    BelowAtAndAbove, SeisSplit,
    ::testing::Values(Split{999, 1000, 0, false, false}, Split{1000, 1000, 0, false, false},
                      Split{1999, 1000, 0, false, false}, Split{1999, 1000, 7, false, false},
                      Split{2500, 1000, 333, true, false}, Split{3001, 1000, 250, false, true},
                      Split{1000, 1000, 1, false, true},
                      // parts of several write chunks, cut inside chunks
                      Split{250000, 100003, 0, false, false}, Split{250000, 100003, 65536, true, false}),
    [](const ::testing::TestParamInfo<Split> &info) {
        const Split &c = info.param;
        return std::to_string(c.npts) + "_of_" + std::to_string(c.split) + "_in_" +
               (c.piece ? std::to_string(c.piece) : std::string("one")) + (c.raw ? "_bytes" : "") +
               (c.doubles ? "_doubles" : "");
    });

TEST(SeisFile, BigEndianBytesAndRoundTrip) {
    // more than one chunk, and not a whole number of chunks, so chunk seams and
    // the threaded read ranges are crossed
    const std::size_t n = seis::CHUNK_BYTES / 4 * 9 + 123;
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<float>(i) * 0.5f - 7.25f;
    const TempDir dir;
    const std::string path = dir / "roundtrip.seis";
    {
        seis::Writer w(path);
        w.write(v.data(), 1000);  // written in pieces: the bytes do not show the seams
        w.write(v.data() + 1000, n - 1000);
        w.close();
    }
    auto bytes = file_bytes(path);
    ASSERT_EQ(bytes.size(), n * 4);
    // -7.25 is C0 E8 00 00, most significant byte first
    const unsigned char first[4] = {0xC0, 0xE8, 0x00, 0x00};
    EXPECT_EQ(0, std::memcmp(bytes.data(), first, 4));

    seis::Reader r(path);
    ASSERT_EQ(r.count(), n);
    std::vector<float> back(n);
    r.read(back.data(), n);
    EXPECT_EQ(0, std::memcmp(back.data(), v.data(), n * 4));
}

TEST(SeisFile, DoublesRoundToNearestFloatAndTrailingBytesDoNotCount) {
    const std::vector<double> d = {0.1, 1.0 / 3.0, -2.5e38, 1e-46};
    const TempDir dir;
    const std::string path = dir / "doubles.seis";
    {
        seis::Writer w(path);
        w.write(d.data(), d.size());
        w.write_raw("\x01\x02", 2);  // a torn value at the end
        w.sync();
        w.close();
    }
    seis::Reader r(path);
    ASSERT_EQ(r.count(), d.size());
    EXPECT_EQ(r.bytes(), d.size() * 4 + 2);  // for the caller to refuse
    std::vector<float> back(d.size());
    r.read(back.data(), back.size());
    for (std::size_t i = 0; i < d.size(); ++i) EXPECT_EQ(back[i], static_cast<float>(d[i]));
}

TEST(SeisFile, ErrorsKeepErrnoAndPath) {
    const TempDir dir;
    try {
        seis::Reader r(dir / "missing.seis");
        FAIL() << "no error for a missing file";
    } catch (const sysio::SysError &e) {
        EXPECT_EQ(e.err, ENOENT);
        EXPECT_NE(e.path.find("missing.seis"), std::string::npos);
    }
    EXPECT_THROW(seis::Writer(dir / "no-folder/x.seis"), sysio::SysError);
    // a reader asked for more than the file holds reports it, not garbage
    const std::string path = dir / "short.seis";
    {
        seis::Writer w(path);
        const float one = 1.0f;
        w.write(&one, 1);
        w.close();
    }
    seis::Reader r(path);
    std::vector<float> out(2);
    EXPECT_THROW(r.read(out.data(), 2), sysio::SysError);
}

TEST(SeisFile, ReadsWhenNoThreadIsToBeHad) {
    // enough chunks for the read to share out, in a process that cannot start the
    // threads: the ranges run on the calling thread instead of ending the process
    const std::size_t n = seis::CHUNK_BYTES / 4 * 9 + 5;
    std::vector<float> v(n), back(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<float>(i % 1000) - 3.5f;
    const TempDir dir;
    const std::string path = dir / "tight.seis";
    {
        seis::Writer w(path);
        w.write(v.data(), n);
        w.close();
    }
    seis::Reader r(path);
    // room for one more thread, not for two
    const int code = in_tight_child(10, [&] {
        r.read(back.data(), n);
        return std::memcmp(back.data(), v.data(), n * 4) == 0;
    });
    EXPECT_EQ(code, 0);
}

TEST(SeisFile, ManyChunksThroughAPipeArriveInOrder) {
    // written in place, from one thread: a pipe takes no positioned writes
    const std::size_t n = seis::WRITE_CHUNK_BYTES / 4 * 5 + 17;
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<float>(i);
    const TempDir dir;
    const std::string fifo = dir / "pipe.seis";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::vector<unsigned char> got;
    std::thread reader([&] { got = file_bytes(fifo); });
    {
        seis::Writer w(fifo);
        w.expect(n);
        w.write(v.data(), n);
        w.close();
    }
    reader.join();
    ASSERT_EQ(got.size(), n * 4);
    for (std::size_t i = 0; i < n; i += 9973) {
        float back;
        std::uint32_t u = (std::uint32_t(got[4 * i]) << 24) | (std::uint32_t(got[4 * i + 1]) << 16) |
                          (std::uint32_t(got[4 * i + 2]) << 8) | got[4 * i + 3];
        std::memcpy(&back, &u, 4);
        ASSERT_EQ(back, v[i]) << i;
    }
}
