// The retry loop under every core read and write, and the error it throws.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits.h>
#include <linux/fs.h>
#include <pthread.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/sysio/folder.hpp"
#include "core/sysio/hidden.hpp"
#include "core/sysio/io.hpp"
#include "core/sysio/replace.hpp"
#include "child.hpp"
#include "core/sysio/text.hpp"
#include "tempfiles.hpp"

namespace {

std::atomic<int> interrupts{0};
extern "C" void count_interrupt(int) { ++interrupts; }

}  // namespace

TEST(Transfer, GoesOnAfterShortCountsAndInterrupts) {
    // what a system call might answer, one reply per call
    std::vector<std::pair<ssize_t, int>> replies = {{3, 0}, {-1, EINTR}, {4, 0}, {-1, EINTR}, {3, 0}};
    std::vector<std::pair<size_t, size_t>> asked;  // (done, want) of every call
    size_t call = 0;
    const size_t got = sysio::transfer("f", 10, [&](size_t done, size_t want) {
        asked.emplace_back(done, want);
        errno = replies[call].second;
        return replies[call++].first;
    });
    EXPECT_EQ(got, 10u);
    const std::vector<std::pair<size_t, size_t>> expected = {{0, 10}, {3, 7}, {3, 7}, {7, 3}, {7, 3}};
    EXPECT_EQ(asked, expected);

    // the end of the file stops the loop with what was moved
    call = 0;
    replies = {{4, 0}, {0, 0}};
    EXPECT_EQ(sysio::transfer("f", 10, [&](size_t, size_t) { return replies[call++].first; }), 4u);

    // any other failure carries its errno and the path
    try {
        sysio::transfer("/data/cube.seis", 10, [](size_t, size_t) -> ssize_t {
            errno = EIO;
            return -1;
        });
        FAIL() << "no error";
    } catch (const sysio::SysError &e) {
        EXPECT_EQ(e.err, EIO);
        EXPECT_EQ(e.path, "/data/cube.seis");
        EXPECT_EQ(std::string(e.what()), std::string("/data/cube.seis: ") + std::strerror(EIO));
    }
}

// A transfer asks one call for MAX_CALL bytes at the most: crossed small
// through its parameter, below, at and above it and past two calls, each byte
// landing in its place on the way out and back.
TEST(Transfer, CallsCutSmallThroughTheParameterPutEveryByteInPlace) {
    constexpr size_t MOST = 4;
    for (const size_t n : {MOST - 1, MOST, MOST + 1, 2 * MOST + 1}) {
        TempFile t;
        const sysio::File f(t.path, O_RDWR);
        std::string out(n, '\0'), back(n, '\0');
        for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>('a' + i);
        std::vector<std::pair<size_t, size_t>> asked;
        const auto moved = [&](auto call) {
            return sysio::transfer(
                t.path, n,
                [&](size_t done, size_t want) {
                    asked.emplace_back(done, want);
                    return call(done, std::min(want, n - done));
                },
                MOST);
        };
        EXPECT_EQ(moved([&](size_t done, size_t want) {
                      return ::pwrite(f.fd(), out.data() + done, want, static_cast<off_t>(done));
                  }),
                  n);
        EXPECT_EQ(moved([&](size_t done, size_t want) {
                      return ::pread(f.fd(), &back[done], want, static_cast<off_t>(done));
                  }),
                  n);
        std::vector<std::pair<size_t, size_t>> expected;
        for (size_t at = 0; at < n; at += MOST) expected.emplace_back(at, std::min(MOST, n - at));
        const auto out_calls = expected;  // and the same back
        expected.insert(expected.end(), out_calls.begin(), out_calls.end());
        EXPECT_EQ(asked, expected) << n;
        EXPECT_EQ(back, out) << n;
        EXPECT_EQ(file_text(t.path), out) << n;
    }
}

// Once at its real size: a write into a pipe a byte past the cut and a page
// more, no call asking for more than MAX_CALL (a filter refuses it), the bytes
// about the cut arriving in order.
TEST(Transfer, AtItsRealSizeNoCallAsksForMoreThanTheMostAndTheBytesAboutTheCutArriveInOrder) {
    // the source is pages never touched (they cost no memory) but for marks
    // about the cut and at both ends
    const size_t n = sysio::MAX_CALL + 4097;
    void *map = ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    unsigned char *src = static_cast<unsigned char *>(map);
    for (const size_t at : {size_t(0), sysio::MAX_CALL - 2, sysio::MAX_CALL - 1, sysio::MAX_CALL,
                            sysio::MAX_CALL + 1, n - 1})
        src[at] = static_cast<unsigned char>(1 + at % 251);
    int p[2];
    ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
    (void)::fcntl(p[0], F_SETPIPE_SZ, 1 << 20);
    size_t got = 0, wrong_at = SIZE_MAX;
    std::thread reader([&] {
        std::vector<unsigned char> buf(1 << 20);
        while (got < n) {
            const ssize_t k = ::read(p[0], buf.data(), buf.size());
            if (k <= 0) break;
            const size_t m = std::min(static_cast<size_t>(k), n - got);
            if (wrong_at == SIZE_MAX && std::memcmp(buf.data(), src + got, m) != 0) wrong_at = got;
            got += static_cast<size_t>(k);
        }
    });
    EXPECT_EQ(in_child([&] {
                  ::close(p[0]);
                  if (!asks_at_most(SYS_write, static_cast<__u32>(sysio::MAX_CALL))) return false;
                  sysio::File::adopt(p[1], "pipe").write(src, n);
                  return true;
              }),
              0);
    ::close(p[1]);
    reader.join();
    EXPECT_EQ(got, n);
    EXPECT_EQ(wrong_at, SIZE_MAX);
    ::close(p[0]);
    ::munmap(map, n);
}

TEST(File, ReadOfAPipeSurvivesSignalsAndPiecemealData) {
    // a handler without SA_RESTART: a blocked read() fails with EINTR
    struct sigaction sa = {}, old = {};
    sa.sa_handler = count_interrupt;
    ASSERT_EQ(::sigaction(SIGUSR1, &sa, &old), 0);
    void (*old_pipe)(int) = ::signal(SIGPIPE, SIG_IGN);  // a reader that gave up must not end the test
    TempDir t;
    const std::string fifo = t / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    std::atomic<bool> reading{false}, finished{false};
    char got[8] = {};
    size_t n = 0;
    std::string failure;
    std::thread reader([&] {
        try {
            sysio::File f(fifo, O_RDONLY);  // waits for the writer
            reading = true;
            n = f.read(got, sizeof got);
        } catch (const std::exception &e) {
            failure = e.what();
        }
        finished = true;
    });
    // each signal is handled before the next is sent
    auto interrupt = [&](int times) {
        for (int i = 0; i < times && !finished; ++i) {
            const int before = interrupts;
            ::pthread_kill(reader.native_handle(), SIGUSR1);
            while (interrupts == before && !finished) std::this_thread::yield();
        }
    };
    interrupt(3);  // while opening
    int w = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(w, 0);
    while (!reading && !finished) std::this_thread::yield();
    interrupt(5);
    (void)!::write(w, "abcd", 4);
    interrupt(5);
    (void)!::write(w, "efgh", 4);
    reader.join();
    ::close(w);
    ::sigaction(SIGUSR1, &old, nullptr);
    ::signal(SIGPIPE, old_pipe);

    EXPECT_EQ(failure, "");
    EXPECT_EQ(n, 8u);
    EXPECT_EQ(std::string(got, sizeof got), "abcdefgh");
}

TEST(File, ReadingRefusesWhatIsNoRegularFileWithoutAWait) {
    TempDir t;
    const std::string fifo = t / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);  // no writer ever comes
    const std::pair<std::string, std::string> cases[] = {{fifo, "a named pipe"}, {"/dev/null", "a device"}};
    for (const auto &[path, kind] : cases) {
        try {
            sysio::File::reading(path);
            ADD_FAILURE() << path << " was opened";
        } catch (const sysio::Refused &e) {
            EXPECT_EQ(e.path, path);
            EXPECT_EQ(std::string(e.what()), path + " is not a regular file: it is " + kind);
        }
    }
    EXPECT_THROW(sysio::File::reading(t.path), sysio::SysError);  // a folder: EISDIR, as before
    const std::string file = t / "text";
    ASSERT_EQ(::close(::open(file.c_str(), O_WRONLY | O_CREAT, 0600)), 0);
    EXPECT_EQ(::fcntl(sysio::File::reading(file).fd(), F_GETFL) & O_NONBLOCK, 0);  // a regular file reads as ever
}

namespace {

// What probe_text says of `content` from byte `from` on, its line `line`
// there ("" when it lets the file through), and that it leaves the file's
// offset where it was.
std::string probed(const std::string &content, sysio::Lines lines, int64_t from = 0, int64_t line = 1) {
    TempFile t;
    sysio::File f(t.path, O_RDWR);
    f.write(content.data(), content.size());
    try {
        sysio::probe_text(f.fd(), f.path(), lines, from, line);
    } catch (const sysio::Refused &e) {
        EXPECT_EQ(e.path, t.path);
        return e.why;
    }
    EXPECT_EQ(::lseek(f.fd(), 0, SEEK_CUR), static_cast<off_t>(content.size()));
    return "";
}

}  // namespace

TEST(Text, ProbeRefusesANulByteUpFrontAndTheLinesItIsAskedFor) {
    using L = sysio::Lines;
    const std::string nul = "is not a text file: it holds a NUL byte";
    const auto longer = [](int n) { return "is not a text file: line " + std::to_string(n) + " is longer than 1048576 bytes"; };
    const std::string line(sysio::MAX_LINE, 'x');  // as long as a line may be
    const std::string head(sysio::TEXT_PROBE - 1, 'a');
    const struct {
        std::string content;
        L lines;
        std::string says;
    } cases[] = {
        {"", L::all, ""},
        {head + '\0', L::none, nul},
        {head + "a" + '\0', L::all, ""},  // past the probe a NUL byte is the parser's affair
        {line + "\n" + line, L::all, ""},
        {line + "x", L::none, ""},
        {line + "x", L::first, longer(1)},
        {line + "x\nshort", L::first, longer(1)},
        {"short\n" + line + "x", L::first, ""},
        // the first line looked at in reads of 64 KiB: its end the first byte of
        // a read, or its CR the last and its LF the first of the next
        {line + "\n" + line + "xx", L::first, ""},
        {line.substr(1) + "\r\n" + line + "xx", L::first, ""},
        {"short\n" + line + "x", L::all, longer(2)},
        // CR LF ends one line, a lone CR one too
        {"a\r\nb\r\n" + line + "x\r\n", L::all, longer(3)},
        {"a\rb\r" + line + "x", L::all, longer(3)},
        {std::string(3 << 20, '\r'), L::all, ""},
        {line + "\r\n" + line + "\r\n", L::all, ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(probed(c.content, c.lines), c.says) << c.content.substr(0, 20) << " " << int(c.lines);

    // from a byte past the start (the part a parser reads after a header):
    // what comes before is not looked at, the probe and the lines count from there
    const std::string before(100, '\0');
    EXPECT_EQ(probed(before + head + '\0', L::none, 100), nul);
    EXPECT_EQ(probed(before + head + "a" + '\0', L::none, 100), "");
    EXPECT_EQ(probed(before + line + "\n", L::all, 100, 7), "");
    EXPECT_EQ(probed(before + line + "x\n", L::all, 100, 7), longer(7));
}

// The number of the first line longer than MAX_LINE (line ends: LF, CR, CR LF),
// byte by byte, from line `first` on; 0 when there is none.
int64_t first_long_line(const std::string &s, int64_t first) {
    int64_t line = first;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= s.size(); ++i) {
        const bool ends = i == s.size() || s[i] == '\n' || s[i] == '\r';
        if (!ends) continue;
        if (i - start > sysio::MAX_LINE) return line;
        if (i == s.size()) return 0;
        ++line;
        if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
        start = i + 1;
    }
    return 0;
}

TEST(Text, ProbeOfEveryLineFindsTheLineAByteByByteScanFinds) {
    // line ends of every kind, many of them at and around the reads' bounds
    std::srand(45);
    const std::size_t bounds[] = {std::size_t(1) << 16, std::size_t(1) << 20, std::size_t(2) << 20};
    const char *const ends[] = {"\n", "\r", "\r\n"};
    for (int round = 0; round < 40; ++round) {
        std::string s;
        const std::size_t target = (std::size_t(5) << 19) + std::rand() % 4096;
        const std::size_t long_at = round % 4 == 0 ? std::string::npos : std::rand() % target;
        while (s.size() < target) {
            std::size_t len = std::rand() % 200;
            for (std::size_t b : bounds)  // end a line just before, at or past a bound
                if (s.size() < b && s.size() + len + 3 > b) len = b - s.size() - 1 + std::rand() % 3;
            if (long_at != std::string::npos && s.size() <= long_at && long_at < s.size() + len + 2)
                len = sysio::MAX_LINE + std::rand() % 3 - 1;  // one at, one past the most
            s += std::string(len, 'x') + ends[std::rand() % 3];
        }
        if (round % 5 == 1) s.resize(s.size() - 1);  // a CR LF cut, or a last line without an end
        TempFile t;
        sysio::File f(t.path, O_RDWR);
        f.write(s.data(), s.size());
        const int64_t first = 1 + round;  // the line that the look starts at
        const int64_t want = first_long_line(s, first);
        try {
            sysio::probe_text(f.fd(), t.path, sysio::Lines::all, 0, first);
            EXPECT_EQ(want, 0) << "round " << round;
        } catch (const sysio::Refused &e) {
            EXPECT_EQ(e.why, "is not a text file: line " + std::to_string(want) + " is longer than 1048576 bytes")
                << "round " << round;
        }
    }
}

TEST(Text, ProbeStopsAtAnEndlessLineWithoutReadingOn) {
    struct rlimit lim;
    if (::getrlimit(RLIMIT_FSIZE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY && lim.rlim_cur < (rlim_t(1) << 40))
        GTEST_SKIP() << "makes a sparse file of 1 TiB, past this session's file size limit (ulimit -f)";
    TempFile t;
    std::string head;
    for (int i = 0; i < 3000; ++i) head += "ok\n";  // past the NUL probe
    {
        sysio::File f(t.path, O_WRONLY);
        f.write(head.data(), head.size());
        ASSERT_EQ(::ftruncate(f.fd(), int64_t(1) << 40), 0);  // then 1 TiB of NUL bytes and no line end
    }
    sysio::File f = sysio::File::reading(t.path);
    try {
        sysio::probe_text(f, sysio::Lines::all);
        ADD_FAILURE() << "let through";
    } catch (const sysio::Refused &e) {
        EXPECT_EQ(e.why, "is not a text file: line 3001 is longer than 1048576 bytes");
    }
}

TEST(Text, ProbeReadsOnPastTheSizeTheFileSaid) {
    // A file that holds more than its size said when the probe began (one that
    // grows meanwhile; a /proc file, which says 0 bytes, holds more from the
    // start): what comes past that size is looked at as ever.
    sysio::File f = sysio::File::reading("/proc/self/cmdline");  // the arguments, each ended by a NUL byte
    for (sysio::Lines lines : {sysio::Lines::none, sysio::Lines::first, sysio::Lines::all}) {
        try {
            sysio::probe_text(f, lines);
            ADD_FAILURE() << "let through " << int(lines);
        } catch (const sysio::Refused &e) {
            EXPECT_EQ(e.why, "is not a text file: it holds a NUL byte");
        }
    }
}

TEST(Text, ProbeOfASmallFileAsksForNoMoreThanTheFileHolds) {
    // Every description of a dataset is probed on every open: a chunk's MiB
    // asked for (and a buffer of it filled) each time made an open of a few KB
    // cost as much as a MiB. Here a read of more than 16 KiB fails.
    TempFile t;
    const std::string text = std::string(5000, 'a') + "\n";
    {
        sysio::File f(t.path, O_WRONLY);
        f.write(text.data(), text.size());
    }
    for (sysio::Lines lines : {sysio::Lines::none, sysio::Lines::first, sysio::Lines::all})
        EXPECT_EQ(in_child([&] {
                      const sysio::File f = sysio::File::reading(t.path);
                      if (!preads_at_most(16384)) return false;
                      sysio::probe_text(f, lines);
                      return true;
                  }),
                  0)
            << int(lines);
    // a read that large does fail: the filter took hold
    EXPECT_EQ(in_child([&] {
                  const sysio::File f = sysio::File::reading(t.path);
                  char big[16385];
                  return preads_at_most(16384) && ::pread(f.fd(), big, sizeof big, 0) < 0 && errno == ENOMEM;
              }),
              0);
}

TEST(Text, ReadTextRefusesAFileLargerThanItsKindBeforeReadingIt) {
    TempFile t;
    {
        sysio::File f(t.path, O_WRONLY);
        f.write("<a/>\n", 5);
    }
    EXPECT_EQ(sysio::read_text(sysio::File::reading(t.path), 5, "a note"), "<a/>\n");
    try {
        sysio::read_text(sysio::File::reading(t.path), 4, "a note");
        ADD_FAILURE() << "read";
    } catch (const sysio::Refused &e) {
        EXPECT_EQ(e.why, "is not a note: it holds 5 bytes, and none holds more than 4");
    }
}

TEST(File, WriteTheSystemCutsShortGoesOnAndThenReportsTheRefusal) {
    // A file size limit makes the system take part of a write and refuse the
    // rest (EFBIG): a loop that took the short count for success would lose data
    // without a word.
    TempDir t;
    struct rlimit old_lim;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_lim), 0);
    void (*old_sig)(int) = ::signal(SIGXFSZ, SIG_IGN);
    const std::vector<char> data(10000, 'x');
    const std::vector<std::pair<const char *, std::function<void(sysio::File &)>>> ways = {
        {"positioned", [&](sysio::File &f) { f.write_at(data.data(), data.size(), 0); }},
        {"sequential", [&](sysio::File &f) {
             f.write(data.data(), 3000);
             f.write(data.data(), 7000);
         }},
    };
    for (const auto &way : ways) {
        const std::string path = t / way.first;
        sysio::File f(path, O_WRONLY | O_CREAT | O_TRUNC);
        struct rlimit lim = {4096, old_lim.rlim_max};
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lim), 0);
        int err = 0;
        std::string named;
        try {
            way.second(f);
        } catch (const sysio::SysError &e) {
            err = e.err;
            named = e.path;
        }
        ::setrlimit(RLIMIT_FSIZE, &old_lim);
        EXPECT_EQ(err, EFBIG) << way.first;
        EXPECT_EQ(named, path) << way.first;
        EXPECT_EQ(std::filesystem::file_size(path), 4096u) << way.first;
    }
    ::signal(SIGXFSZ, old_sig);
}

// ------------------------------------------------------------------ Replacement

namespace {

void put(const std::string &path, const std::string &text) {
    sysio::File f(path, O_WRONLY | O_CREAT | O_TRUNC);
    f.write(text.data(), text.size());
    f.close();
}

std::vector<std::string> names_in(const std::string &dir) {
    std::vector<std::string> out;
    for (const auto &e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(Replacement, TheTargetChangesOnlyOnCommit) {
    TempDir t;
    const std::string target = t / "out.dat";
    put(target, "earlier");
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    {
        sysio::Replacement r(target);
        EXPECT_FALSE(r.in_place());
        r.file().write("half", 4);
        EXPECT_EQ(file_text(target), "earlier");
    }  // dropped uncommitted
    EXPECT_EQ(file_text(target), "earlier");
    EXPECT_EQ(names_in(t.path), std::vector<std::string>{"out.dat"});

    sysio::Replacement r(target);
    r.file().write("the new content", 15);
    r.commit();
    EXPECT_EQ(file_text(target), "the new content");
    struct stat st;
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(names_in(t.path), std::vector<std::string>{"out.dat"});

    // a new file, and a folder that is not there
    sysio::Replacement fresh(t / "new.dat");
    fresh.file().write("x", 1);
    fresh.commit();
    EXPECT_EQ(file_text(t / "new.dat"), "x");
    try {
        sysio::Replacement none(t / "no/such.dat");
        FAIL() << "made a file in a missing folder";
    } catch (const sysio::SysError &e) {
        EXPECT_EQ(e.err, ENOENT);
        EXPECT_EQ(e.path, t / "no/such.dat");
    }
    EXPECT_THROW(sysio::Replacement(t.path), sysio::SysError);  // a folder
}

TEST(Replacement, AFullDiskOrAKillLeavesTheEarlierFile) {
    TempDir t;
    const std::string target = t / "out.dat", other = t / "other.dat";
    const std::string earlier(30000, 'e');
    put(target, earlier);
    put(other, "other");
    const std::string big(50000, 'n');
    // the write is refused part-way: the error names the target, nothing is left beside it
    EXPECT_EQ(in_child([&] {
                  disk_full_at(40000);
                  sysio::Replacement r(target);
                  try {
                      r.file().write(big.data(), big.size());
                  } catch (const sysio::SysError &e) {
                      return e.err == EFBIG && e.path == target;
                  }
                  return false;
              }),
              0);
    EXPECT_EQ(file_text(target), earlier);
    EXPECT_EQ(names_in(t.path), (std::vector<std::string>{"other.dat", "out.dat"}));

    // files replaced together: the second one fails, neither is replaced
    EXPECT_EQ(in_child([&] {
                  sysio::Replacement a(other), b(target);
                  a.file().write("new", 3);
                  disk_full_at(40000);
                  try {
                      b.file().write(big.data(), big.size());
                      sysio::commit_all({&a, &b});
                  } catch (const sysio::SysError &) {
                      return true;
                  }
                  return false;
              }),
              0);
    EXPECT_EQ(file_text(other), "other");
    EXPECT_EQ(file_text(target), earlier);
    EXPECT_EQ(names_in(t.path), (std::vector<std::string>{"other.dat", "out.dat"}));

    // killed half-way through the write: its file is gone with the next write
    EXPECT_EQ(in_child([&] {
                  sysio::Replacement r(target);
                  r.file().write(big.data(), big.size() / 2);
                  ::raise(SIGKILL);
                  return false;
              }),
              -SIGKILL);
    EXPECT_EQ(file_text(target), earlier);
    EXPECT_EQ(names_in(t.path).size(), 3u);
    sysio::Replacement next(target);
    next.file().write("next", 4);
    next.commit();
    EXPECT_EQ(names_in(t.path), (std::vector<std::string>{"other.dat", "out.dat"}));
}

// Append-only and immutable folders keep every name made in them, and such a
// file cannot be replaced: a write is refused before it makes anything.
TEST(Replacement, WhatKeepsItsNamesIsRefusedBeforeAnythingIsMade) {
    TempDir t;
    put(t / "out.dat", "earlier");
    for (const int flag : {FS_APPEND_FL, FS_IMMUTABLE_FL}) {
        for (const std::string &locked : {t.path, t / "out.dat"}) {
            if (!set_inode_flag(locked, flag, true))
                GTEST_SKIP() << "cannot set append-only or immutable here (needs root and a file system that keeps them)";
            for (const std::string name : {"out.dat", "new.dat"}) {
                if (locked != t.path && name == "new.dat") continue;
                try {
                    sysio::Replacement r(t / name);
                    ADD_FAILURE() << "a replacement of " << name << " begun under flag " << flag;
                } catch (const sysio::SysError &e) {
                    EXPECT_EQ(e.err, EPERM);
                    EXPECT_EQ(e.path, t / name);
                }
            }
            EXPECT_TRUE(set_inode_flag(locked, flag, false));
            EXPECT_EQ(names_in(t.path), std::vector<std::string>{"out.dat"}) << flag << " " << locked;
            EXPECT_EQ(file_text(t / "out.dat"), "earlier");
        }
    }
}

// ------------------------------------------------------------------ hidden names

namespace {

// A hidden name of ours with field i of its writer (0 kind, 1 host, 2 boot,
// 3 process id, 4 start time, 5 random) put as `value`.
std::string with_field(const std::string &hidden, int i, const std::string &value) {
    const size_t tilde = hidden.find('~', 2);
    std::vector<std::string> f;
    std::string writer = hidden.substr(2, tilde - 2) + ".", out;
    for (size_t at = 0, dot; (dot = writer.find('.', at)) != std::string::npos; at = dot + 1)
        f.push_back(writer.substr(at, dot - at));
    f.at(static_cast<size_t>(i)) = value;
    for (const std::string &part : f) out += (out.empty() ? "" : ".") + part;
    return ".~" + out + hidden.substr(tilde);
}

std::string field(const std::string &hidden, int i) {
    std::string w = hidden.substr(2, hidden.find('~', 2) - 2);
    for (; i > 0; --i) w = w.substr(w.find('.') + 1);
    return w.substr(0, w.find('.'));
}

std::string other_hex(const std::string &hex) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%0*llx", static_cast<int>(hex.size()), std::stoull(hex, nullptr, 16) ^ 1);
    return buf;
}

}  // namespace

TEST(Hidden, NamesSayWhoMadeThemForWhatWithinNameMax) {
    const std::string long_name = std::string(240, 'x') + ".seis";
    const std::string made = std::filesystem::path(sysio::name_beside("/some/folder/" + long_name)).filename();
    EXPECT_LE(made.size(), static_cast<size_t>(NAME_MAX));
    const sysio::HiddenName h = sysio::hidden_name(made);
    EXPECT_TRUE(h.ours && !h.earlier);
    EXPECT_EQ(long_name.substr(long_name.size() - h.end.size()), h.end);  // its end, ".seis" included
    EXPECT_FALSE(sysio::writer_gone(h));  // this very process
    EXPECT_NE(sysio::name_beside("a.dat"), sysio::name_beside("a.dat"));
    EXPECT_TRUE(sysio::hidden_name(sysio::name_aside("/f/a.dat").substr(3)).earlier);
    EXPECT_EQ(sysio::name_aside("/f/a.dat").substr(0, 5), "/f/.~");

    // nothing else is ours, whatever it looks like
    const std::string mine = sysio::name_beside("a.dat");
    for (const std::string &other :
         {std::string(".~0123456789abcdef~a.dat"), std::string(".~~a.dat"), std::string("~") + mine,
          mine.substr(0, mine.find('~', 2) + 1), with_field(mine, 0, "x"), with_field(mine, 1, "ABCDEF01"),
          with_field(mine, 2, "0123"), with_field(mine, 3, ""), with_field(mine, 5, field(mine, 5) + ".3"),
          ".~" + mine.substr(mine.find('.', 2) + 1)})
        EXPECT_FALSE(sysio::hidden_name(other).ours) << other;
    // the process id and start of a writer at the edges of their widths (a
    // start of 0 where this machine's boot is not known); one digit more is none
    for (const std::string &edge : {with_field(with_field(mine, 3, "1"), 4, "0"),
                                    with_field(with_field(mine, 3, "ffffffff"), 4, std::string(16, 'f'))})
        EXPECT_TRUE(sysio::hidden_name(edge).ours) << edge;
    for (const std::string &over : {with_field(mine, 3, std::string(9, '1')), with_field(mine, 4, std::string(17, '1'))})
        EXPECT_FALSE(sysio::hidden_name(over).ours) << over;
}

// What a sweep of a target removes: the hidden files of ours made for it whose
// writer is gone (ended, or its id taken by a later process, or of an earlier
// boot); never those of a live writer, of another target, of another machine
// or of no scheme of ours, never a link, and a folder of ours is only named.
TEST(Hidden, ASweepRemovesWhatGoneWritersLeftOfItsTargetAlone) {
    TempDir t, elsewhere;
    const std::string target = t / "out.dat";
    put(target, "target");
    const std::string live = std::filesystem::path(sysio::name_beside(target)).filename();
    put(t / live, "a live writer's");
    // made by a process that has ended, for this target and for another
    ASSERT_EQ(in_child([&] {
                  put(sysio::name_beside(target), "ended");
                  put(sysio::name_beside(t / "other.dat"), "another target's");
                  return true;
              }),
              0);
    std::string others;
    for (const std::string &n : names_in(t.path))
        if (n.size() > 10 && n.substr(n.size() - 10) == "~other.dat") others = n;
    const std::string reused = with_field(live, 4, other_hex(field(live, 4)));
    const std::string earlier_boot = with_field(live, 2, other_hex(field(live, 2)));
    const std::string away = with_field(live, 1, other_hex(field(live, 1)));
    const std::string unknown = with_field(reused, 1, "00000000");
    const std::string link = with_field(earlier_boot, 5, "0123456789abcdef");
    const std::string folder = with_field(reused, 5, "0123456789abcdef");
    put(t / reused, "a reused process id's");
    put(t / earlier_boot, "an earlier boot's");
    put(t / away, "another machine's");
    put(t / unknown, "no one's to judge");
    put(t / ".~foreign~out.dat", "not ours");
    put(elsewhere / "kept", "kept");
    ASSERT_EQ(::symlink((elsewhere / "kept").c_str(), (t / link).c_str()), 0);
    ASSERT_EQ(::mkdir((t / folder).c_str(), 0755), 0);
    put(t / folder + "/data", "a build's");
    sysio::write_record(sysio::Folder::named(t / folder), {folder}, "out.dat");

    EXPECT_EQ(sysio::sweep(sysio::Folder::named(t.path), "out.dat"), std::vector<std::string>{folder});
    std::vector<std::string> left{".~foreign~out.dat", away, folder, link, live, others, "out.dat", unknown};
    // without a machine id, an earlier boot cannot be told from another machine
    const auto has_text = [](const char *path) {
        std::error_code ec;
        const auto n = std::filesystem::file_size(path, ec);
        return !ec && n > 1;
    };
    if (!has_text("/etc/machine-id") && !has_text("/var/lib/dbus/machine-id")) left.push_back(earlier_boot);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(names_in(t.path), left);
    EXPECT_EQ(file_text(elsewhere / "kept"), "kept");

    // earlier data moved aside by a writer killed between its renames: back
    // where nothing is, and gone where its replacement stands
    const std::string aside = with_field(reused, 0, "e");
    put(t / aside, "earlier");
    sysio::sweep(sysio::Folder::named(t.path), "out.dat");
    EXPECT_FALSE(std::filesystem::exists(t / aside));
    EXPECT_EQ(file_text(target), "target");
    ASSERT_EQ(::unlink(target.c_str()), 0);
    put(t / aside, "earlier");
    sysio::sweep(sysio::Folder::named(t.path), "out.dat");
    EXPECT_FALSE(std::filesystem::exists(t / aside));
    EXPECT_EQ(file_text(target), "earlier");
}

TEST(Replacement, LinksAreFollowedAndOtherFilesWrittenInPlace) {
    TempDir t;
    const std::string target = t / "target.dat", link = t / "link.dat";
    put(target, "old");
    ASSERT_EQ(::symlink("target.dat", link.c_str()), 0);
    sysio::Replacement r(link);
    r.file().write("new", 3);
    r.commit();
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(file_text(target), "new");
    // a link whose target does not exist yet makes it
    ASSERT_EQ(::symlink("later.dat", (t / "dangling").c_str()), 0);
    sysio::Replacement d(t / "dangling");
    d.file().write("made", 4);
    d.commit();
    EXPECT_EQ(file_text(t / "later.dat"), "made");
    EXPECT_TRUE(std::filesystem::is_symlink(t / "dangling"));

    // a pipe is written in place, and stays a pipe
    const std::string fifo = t / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string got;
    std::thread reader([&] { got = file_text(fifo); });
    {
        sysio::Replacement p(fifo);
        EXPECT_TRUE(p.in_place());
        p.file().write("through", 7);
        p.commit(true);
    }
    reader.join();
    EXPECT_EQ(got, "through");
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
}

TEST(Replacement, AFileWeMayNotWriteIsNeverSwapped) {
    // another user must reach the file: its refusal is then the file's own
    if (::geteuid() == 0 && tempfiles::shared_root().empty()) GTEST_SKIP() << tempfiles::no_shared_root();
    TempDir t(tempfiles::shared);
    ASSERT_EQ(::chmod(t.path.c_str(), 0777), 0);
    const std::string target = t / "protected.dat";
    put(target, "protected");
    ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
    struct stat before;
    ASSERT_EQ(::stat(target.c_str(), &before), 0);
    // root may write anything: the refusal is seen by another user
    EXPECT_EQ(in_child([&] {
                  if (::geteuid() == 0 && ::setuid(65534) != 0) return false;
                  try {
                      sysio::Replacement r(target);
                      r.file().write("swapped", 7);
                      r.commit();
                  } catch (const sysio::SysError &e) {
                      return e.err == EACCES;
                  }
                  return false;
              }),
              0);
    struct stat after;
    ASSERT_EQ(::stat(target.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(file_text(target), "protected");
    EXPECT_EQ(names_in(t.path), std::vector<std::string>{"protected.dat"});
}

TEST(Replacement, AFolderWeMayNotWriteGetsTheNewContentCopiedOver) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: writes as another user in a folder it may not write";
    if (tempfiles::shared_root().empty()) GTEST_SKIP() << tempfiles::no_shared_root();
    constexpr uid_t NOBODY = 65534;
    TempDir t(tempfiles::shared), staging(tempfiles::shared);  // the folder nobody may not write, and nobody's TMPDIR
    ASSERT_EQ(::chmod(t.path.c_str(), 0755), 0);
    ASSERT_EQ(::chown(staging.path.c_str(), NOBODY, NOBODY), 0);
    const std::string target = t / "out.dat";
    const std::string earlier(30000, 'e');
    put(target, earlier);
    ASSERT_EQ(::chown(target.c_str(), NOBODY, NOBODY), 0);
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    struct stat before;
    ASSERT_EQ(::stat(target.c_str(), &before), 0);
    // larger than one call of any copy, with no two chunks alike
    std::string big(20 << 20, '\0');
    for (size_t i = 0; i < big.size(); i += 4) std::memcpy(&big[i], &i, 4);
    auto as_nobody = [&](auto body) {
        return in_child([&] {
            ::setenv("TMPDIR", staging.path.c_str(), 1);
            return ::setgid(NOBODY) == 0 && ::setuid(NOBODY) == 0 && body();
        });
    };

    // dropped, or refused where the part past the earlier end is copied (a file
    // size limit): the earlier file as it was, its space given back
    EXPECT_EQ(as_nobody([&] {
                  sysio::Replacement r(target);
                  if (r.in_place() || !r.elsewhere() || r.path().rfind(staging.path + "/.~", 0) != 0) return false;
                  r.reserve(static_cast<int64_t>(big.size()));
                  r.file().write(big.data(), big.size());
                  return file_text(target) == earlier;
              }),
              0);
    EXPECT_EQ(as_nobody([&] {
                  sysio::Replacement r(target);
                  r.file().write(big.data(), 50000);
                  r.finish();
                  disk_full_at(40000);
                  try {
                      r.install();
                  } catch (const sysio::SysError &e) {
                      return e.err == EFBIG && e.path == target;
                  }
                  return false;
              }),
              0);
    EXPECT_TRUE(file_text(target) == earlier) << "the earlier content changed";
    struct stat st;
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_LE(st.st_blocks, before.st_blocks);
    EXPECT_EQ(st.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(st.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

    // it grows, then shrinks; two together; the same file throughout
    EXPECT_EQ(as_nobody([&] {
                  sysio::Replacement r(target);
                  r.file().write(big.data(), big.size());
                  r.commit();
                  return file_text(target) == big;
              }),
              0);
    EXPECT_EQ(as_nobody([&] {
                  sysio::Replacement r(target);
                  r.file().write("short", 5);
                  r.commit();
                  return file_text(target) == "short";
              }),
              0);
    const std::string second = t / "second.dat";
    put(second, "second");
    ASSERT_EQ(::chown(second.c_str(), NOBODY, NOBODY), 0);
    EXPECT_EQ(as_nobody([&] {
                  sysio::Replacement a(target), b(second);
                  a.file().write("first new", 9);
                  b.file().write("second new", 10);
                  sysio::commit_all({&a, &b});
                  return file_text(target) == "first new" && file_text(second) == "second new";
              }),
              0);
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, before.st_ino);
    EXPECT_EQ(st.st_mode, before.st_mode);
    EXPECT_EQ(st.st_uid, NOBODY);
    EXPECT_EQ(names_in(t.path), (std::vector<std::string>{"out.dat", "second.dat"}));
    EXPECT_EQ(names_in(staging.path), std::vector<std::string>{});

    // no room for the new content in TMPDIR, or nowhere to put it: refused with
    // the system's errno, named by the target (never a file of ours), which is untouched
    EXPECT_EQ(as_nobody([&] {
                  sysio::Replacement r(target);
                  disk_full_at(40000);
                  try {
                      r.file().write(big.data(), 50000);
                  } catch (const sysio::SysError &e) {
                      return e.err == EFBIG && e.path == target;
                  }
                  return false;
              }),
              0);
    ASSERT_EQ(::chmod(staging.path.c_str(), 0500), 0);
    EXPECT_EQ(as_nobody([&] {
                  try {
                      sysio::Replacement r(target);
                  } catch (const sysio::SysError &e) {
                      return e.err == EACCES && e.path == target;
                  }
                  return false;
              }),
              0);
    EXPECT_EQ(file_text(target), "first new");
    EXPECT_EQ(names_in(staging.path), std::vector<std::string>{});
}

// Where the kernel copies nothing, the new content goes over the target
// through a buffer of 8 MiB: every byte lands at its place, whatever buffer or
// piece it falls in (the part past the earlier end is copied first, the rest
// from the start). The same where only sendfile copies.
TEST(Replacement, ACopyThroughTheBufferPutsEveryByteInItsPlace) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: writes as another user in a folder it may not write";
    if (tempfiles::shared_root().empty()) GTEST_SKIP() << tempfiles::no_shared_root();
    constexpr uid_t NOBODY = 65534;
    constexpr std::size_t BUFFER = std::size_t(8) << 20;
    TempDir t(tempfiles::shared), staging(tempfiles::shared);
    ASSERT_EQ(::chmod(t.path.c_str(), 0755), 0);
    ASSERT_EQ(::chown(staging.path.c_str(), NOBODY, NOBODY), 0);
    const std::string target = t / "out.dat";
    // no two places alike, the earlier content other than the new one at each
    std::string earlier(2 * BUFFER + 1, '\0'), new_content(2 * BUFFER + 1, '\0');
    for (std::size_t i = 0; i < earlier.size(); ++i) {
        earlier[i] = static_cast<char>((i * 2654435761u + 7) >> 13);
        new_content[i] = static_cast<char>((i * 2654435761u + 11) >> 13);
    }
    auto held = [&] {  // the target's bytes, in one read
        sysio::File f = sysio::File::reading(target);
        std::string got(static_cast<std::size_t>(f.size()), '\0');
        got.resize(f.read_at(&got[0], got.size(), 0));
        return got;
    };
    const struct {
        std::size_t earlier, size;
    } cases[] = {
        {10, BUFFER - 1}, {10, BUFFER}, {10, BUFFER + 1}, {3, 2 * BUFFER + 1},
        {BUFFER + 5, BUFFER + 1}, {2 * BUFFER + 1, BUFFER - 1},
    };
    for (const bool sendfile_too : {true, false}) {
        for (const auto &c : cases) {
            put(target, earlier.substr(0, c.earlier));
            ASSERT_EQ(::chown(target.c_str(), NOBODY, NOBODY), 0);
            const std::string want = new_content.substr(0, c.size);
            EXPECT_EQ(in_child([&] {
                          ::setenv("TMPDIR", staging.path.c_str(), 1);
                          if (::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0 || !without_kernel_copies(sendfile_too))
                              return false;
                          sysio::Replacement r(target);
                          if (!r.elsewhere()) return false;
                          r.file().write(want.data(), want.size());
                          r.commit();
                          return true;
                      }),
                      0)
                << c.earlier << " then " << c.size << (sendfile_too ? "" : " by sendfile");
            EXPECT_TRUE(held() == want) << c.earlier << " then " << c.size << (sendfile_too ? "" : " by sendfile");
        }
    }
    EXPECT_EQ(names_in(staging.path), std::vector<std::string>{});
}

// A copy over a target asks one call for MAX_CALL bytes at the most: crossed
// small through its parameter in each of its ways (copy_file_range, sendfile,
// a buffer), below, at and above it and past two calls, from an offset, every
// byte in its place and none beside the range.
TEST(Replacement, ACopyCutSmallThroughItsParameterPutsEveryByteInPlace) {
    constexpr size_t MOST = 7, OFF = 3;
    TempFile src, dst;
    std::string from(OFF + 2 * MOST + 4, '\0');
    for (size_t i = 0; i < from.size(); ++i) from[i] = static_cast<char>('A' + i);
    put(src.path, from);
    for (const int way : {0, 1, 2}) {
        for (const size_t len : {MOST - 1, MOST, MOST + 1, 2 * MOST + 1}) {
            const std::string earlier(from.size(), '.');
            put(dst.path, earlier);
            EXPECT_EQ(in_child([&] {
                          if (way > 0 && !without_kernel_copies(way == 2)) return false;
                          const sysio::File in(src.path, O_RDONLY), out(dst.path, O_WRONLY);
                          sysio::copy_range(in.fd(), out, OFF, static_cast<int64_t>(len), MOST);
                          return true;
                      }),
                      0)
                << way << " " << len;
            EXPECT_EQ(file_text(dst.path), earlier.substr(0, OFF) + from.substr(OFF, len) + earlier.substr(OFF + len))
                << way << " " << len;
        }
    }
}

// Files replaced together go all or none: in a folder where only owners remove
// (mode 1777), another user's file is refused at its move, and the files moved
// before it get their earlier content back; with or without the swap of two
// paths in one step.
TEST(Replacement, FilesReplacedTogetherGoAllOrNone) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: writes as another user beside a file of root's";
    if (tempfiles::shared_root().empty()) GTEST_SKIP() << tempfiles::no_shared_root();
    constexpr uid_t NOBODY = 65534;
    TempDir t(tempfiles::shared);
    ASSERT_EQ(::chmod(t.path.c_str(), 01777), 0);
    const std::string mine = t / "mine.dat", roots = t / "roots.dat";
    for (const bool exchange : {true, false}) {
        put(mine, "earlier mine");
        put(roots, "earlier root's");
        ASSERT_EQ(::chown(mine.c_str(), NOBODY, NOBODY), 0);
        ASSERT_EQ(::chmod(roots.c_str(), 0666), 0);
        EXPECT_EQ(in_child([&] {
                      if (!(exchange || without_exchange()) || ::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0)
                          return false;
                      sysio::Replacement a(mine), b(roots);
                      a.file().write("new mine", 8);
                      b.file().write("new root's", 10);
                      try {
                          sysio::commit_all({&a, &b});
                      } catch (const sysio::SysError &e) {
                          return e.err == EPERM && e.path == roots;
                      }
                      return false;
                  }),
                  0)
            << exchange;
        EXPECT_EQ(file_text(mine), "earlier mine") << exchange;
        EXPECT_EQ(file_text(roots), "earlier root's") << exchange;
        EXPECT_EQ(names_in(t.path), (std::vector<std::string>{"mine.dat", "roots.dat"})) << exchange;

        // where every file may go, all do, and nothing is left beside them
        EXPECT_EQ(in_child([&] {
                      if (!(exchange || without_exchange())) return false;
                      sysio::Replacement a(mine), b(roots), c(t / "new.dat");
                      a.file().write("new mine", 8);
                      b.file().write("new root's", 10);
                      c.file().write("new", 3);
                      sysio::commit_all({&a, &b, &c});
                      return true;
                  }),
                  0)
            << exchange;
        EXPECT_EQ(file_text(mine) + file_text(roots) + file_text(t / "new.dat"), "new minenew root'snew") << exchange;
        EXPECT_EQ(names_in(t.path), (std::vector<std::string>{"mine.dat", "new.dat", "roots.dat"})) << exchange;
        ::unlink((t / "new.dat").c_str());
    }
}

// A move of earlier data (to its hidden name, or a new file to a name just
// freed) never replaces what came to its name meanwhile: that stays, and the
// moves made before it are undone. So too where the file system cannot refuse
// to replace in one step (the filter that refuses every renameat2 with flags).
TEST(Replacement, AMoveNeverReplacesWhatCameToItsName) {
    for (const bool refusing_fs : {true, false}) {
        TempDir t;
        put(t / "a", "a");
        put(t / "b", "b");
        put(t / "c", "came");
        EXPECT_EQ(in_child([&] {
                      if (!refusing_fs && !without_exchange()) return false;
                      const sysio::Folder dir = sysio::Folder::named(t.path);
                      sysio::Moves moves;
                      moves.move(dir, "b", dir, "aside", t / "b");
                      moves.move(dir, "a", dir, "b", t / "b");
                      try {
                          moves.move(dir, "c", dir, "b", t / "b");
                      } catch (const sysio::SysError &e) {
                          return e.err == EEXIST && e.path == t / "b" && file_text(t / "b") == "a" &&
                                 file_text(t / "c") == "came" && moves.undo();
                      }
                      return false;
                  }),
                  0)
            << refusing_fs;
        ASSERT_EQ(names_in(t.path), (std::vector<std::string>{"a", "b", "c"})) << refusing_fs;
        EXPECT_EQ(file_text(t / "a") + file_text(t / "b") + file_text(t / "c"), "abcame") << refusing_fs;
    }
}

// ------------------------------------------------------------------ folders held open

namespace {

constexpr uid_t NOBODY = 65534;

// What a Refused said: "<path> <why>", or "" when fn() was not refused.
std::string refusal(const std::function<void()> &fn) {
    try {
        fn();
    } catch (const sysio::Refused &e) {
        return e.path + " " + e.why;
    }
    return std::string();
}

}  // namespace

// Where the file system cannot refuse to replace in one step nor swap two
// entries (the filter that refuses every renameat2 with flags), the earlier
// file keeps a second, hidden name while the new file takes the target's in
// one rename: the target's name is never free for another to take, not as
// the new file goes in, nor where a refused write puts the earlier one back
// (the folder's events say so: the name is never removed nor moved away).
TEST(Replacement, WithoutAnExchangeTheTargetsNameIsNeverFree) {
    TempDir t;
    const std::string target = t / "out.dat", two = t / "two.dat";
    put(target, "earlier");
    put(two, "earlier two");
    // the events of the target's name: what became of it
    const auto events_of = [&](int watch) {
        std::vector<uint32_t> out;
        alignas(struct inotify_event) char buf[8192];
        ssize_t n;
        while ((n = ::read(watch, buf, sizeof buf)) > 0)
            for (char *p = buf; p < buf + n;) {
                const auto *e = reinterpret_cast<const struct inotify_event *>(p);
                if (e->len && std::string(e->name) == "out.dat") out.push_back(e->mask);
                p += sizeof(struct inotify_event) + e->len;
            }
        return out;
    };
    const uint32_t freed = IN_DELETE | IN_MOVED_FROM;
    EXPECT_EQ(in_child([&] {
                  if (!without_exchange()) return false;
                  const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
                  if (watch < 0 || ::inotify_add_watch(watch, t.path.c_str(), IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO) < 0)
                      return false;
                  // refused for the second file (its new file's name given to
                  // another): the first goes back
                  {
                      sysio::Replacement a(target), b(two);
                      a.file().write("new", 3);
                      b.file().write("new two", 7);
                      put(t / "other", "another file");
                      if (::rename((t / "other").c_str(), b.path().c_str()) != 0) return false;
                      if (refusal([&] { sysio::commit_all({&a, &b}); }) !=
                          two + " is not replaced: the new file written for it was moved or replaced meanwhile")
                          return false;
                      if (file_text(target) != "earlier") return false;
                      ::unlink(b.path().c_str());
                  }
                  std::vector<uint32_t> seen = events_of(watch);
                  if (seen.size() != 2 || std::any_of(seen.begin(), seen.end(), [&](uint32_t m) { return m & freed; }))
                      return false;
                  sysio::Replacement r(target);
                  r.file().write("new", 3);
                  r.commit();
                  seen = events_of(watch);
                  return seen == std::vector<uint32_t>{IN_MOVED_TO};
              }),
              0);
    EXPECT_EQ(file_text(target), "new");
    EXPECT_EQ(file_text(two), "earlier two");
    EXPECT_EQ(names_in(t.path), (std::vector<std::string>{"out.dat", "two.dat"}));
}

// Earlier data that a refused replacement cannot put back (another entry came
// to its name, which is never replaced) is said where it stays: the refusal
// names the path given and the place of the earlier data.
TEST(Replacement, EarlierDataThatCannotGoBackIsSaidWhereItStays) {
    TempDir t;
    put(t / "out.dat", "earlier");
    put(t / "new", "new");
    const sysio::Folder dir = sysio::Folder::named(t.path);
    sysio::Moves moves;
    moves.set_aside(dir, "out.dat", t / "out.dat");
    std::vector<std::string> names = names_in(t.path);
    ASSERT_EQ(names.size(), 2u);
    const std::string aside = names[0] == "new" ? names[1] : names[0];
    put(t / "out.dat", "came");
    std::string said;
    try {
        try {
            moves.move(dir, "new", dir, "out.dat", t / "out.dat");
        } catch (...) {
            EXPECT_FALSE(moves.undo());
            sysio::rethrow_saying_where(moves);
        }
    } catch (const sysio::Refused &e) {
        said = e.path + " " + e.why;
    }
    EXPECT_EQ(said, t / "out.dat is not replaced (File exists), and its earlier data could not go back to its name, "
                        "which another entry holds now: it is kept as " + t / aside);
    EXPECT_EQ(file_text(t / aside) + "," + file_text(t / "out.dat") + "," + file_text(t / "new"), "earlier,came,new");
    // where nothing was left aside, the failure goes on as it was
    sysio::Moves none;
    try {
        try {
            none.move(dir, "new", dir, "out.dat", t / "out.dat");
        } catch (...) {
            EXPECT_TRUE(none.undo());
            sysio::rethrow_saying_where(none);
        }
        ADD_FAILURE() << "moved over what came";
    } catch (const sysio::SysError &e) {
        EXPECT_EQ(e.err, EEXIST);
    }
}

// Where the file system cannot refuse to replace in one step (the filter that
// refuses every renameat2 with flags), a file's move never replaces what came
// to its name after the look (the second filter: a look finds nothing, as
// when the entry comes just after it): a second link refuses a name taken, and
// only then does the first go. So too where an undo puts a file back. A
// folder, which takes no second link, is moved once nothing is seen there.
TEST(Folder, AMoveNeverReplacesAFileThatCameToItsNameAfterTheLook) {
    TempDir t;
    put(t / "a", "a");
    put(t / "came", "came");
    put(t / "x", "x");
    ASSERT_EQ(::mkdir((t / "d").c_str(), 0755), 0);
    // a folder that came, not empty: the move of a folder over it is no
    // failure, only a name taken
    ASSERT_EQ(::mkdir((t / "full").c_str(), 0755), 0);
    put(t / "full/in", "in");
    EXPECT_EQ(in_child([&] {
                  const sysio::Folder dir = sysio::Folder::named(t.path);
                  if (!without_exchange() || !looks_find_nothing()) return false;
                  if (sysio::rename_new(dir, "a", dir, "came", t / "came")) return false;
                  try {
                      sysio::Moves moves;
                      moves.move(dir, "a", dir, "came", t / "came");
                      return false;
                  } catch (const sysio::SysError &e) {
                      if (e.err != EEXIST || e.path != t / "came") return false;
                  }
                  sysio::Moves moves;
                  moves.move(dir, "x", dir, "y", t / "x");
                  put(t / "x", "came to x");
                  return !moves.undo() && sysio::rename_new(dir, "a", dir, "new", t / "new") &&
                         !sysio::rename_new(dir, "d", dir, "full", t / "full") &&
                         sysio::rename_new(dir, "d", dir, "e", t / "e");
              }),
              0);
    EXPECT_EQ(names_in(t.path), (std::vector<std::string>{"came", "e", "full", "new", "x", "y"}));
    EXPECT_EQ(file_text(t / "came") + "," + file_text(t / "new") + "," + file_text(t / "x") + "," + file_text(t / "y"),
              "came,a,came to x,x");
    EXPECT_EQ(names_in(t / "full"), std::vector<std::string>{"in"});

    // a folder that came after the look and after the second link was refused
    // (a file system without them): the rename finds it not empty, a name taken
    ASSERT_EQ(::mkdir((t / "g").c_str(), 0755), 0);
    EXPECT_EQ(in_child([&] {
                  const sysio::Folder dir = sysio::Folder::named(t.path);
                  if (!without_exchange() || !looks_find_nothing() || !fails_by_word(SYS_linkat, 4, 0, true, EPERM))
                      return false;
                  return !sysio::rename_new(dir, "g", dir, "full", t / "full");
              }),
              0);
    EXPECT_EQ(names_in(t / "full"), std::vector<std::string>{"in"});
    EXPECT_EQ(names_in(t / "g"), std::vector<std::string>{});

    // the first name that cannot go once the second link is made: the
    // second goes again, and the move fails as a rename would
    TempDir from, to;
    put(from / "a", "a");
    EXPECT_EQ(in_child([&] {
                  const sysio::Folder f = sysio::Folder::named(from.path), g = sysio::Folder::named(to.path);
                  if (!without_exchange() || !fails_by_word(SYS_unlinkat, 0, static_cast<__u32>(f.fd()), true, EPERM))
                      return false;
                  try {
                      sysio::rename_new(f, "a", g, "b", to / "b");
                  } catch (const sysio::SysError &e) {
                      return e.err == EPERM && e.path == to / "b";
                  }
                  return false;
              }),
              0);
    EXPECT_EQ(names_in(from.path), std::vector<std::string>{"a"});
    EXPECT_EQ(names_in(to.path), std::vector<std::string>{});

    // another user's file in a folder where only owners remove: refused, as
    // its rename would be, and no second link of it stays
    if (::geteuid() != 0) return;
    if (tempfiles::shared_root().empty()) GTEST_SKIP() << tempfiles::no_shared_root();
    TempDir shared(tempfiles::shared);
    ASSERT_EQ(::chmod(shared.path.c_str(), 01777), 0);
    put(shared / "theirs", "theirs");
    ASSERT_EQ(::chmod((shared / "theirs").c_str(), 0666), 0);
    EXPECT_EQ(in_child([&] {
                  if (::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0) return false;
                  const sysio::Folder dir = sysio::Folder::named(shared.path);
                  if (!without_exchange()) return false;
                  try {
                      sysio::rename_new(dir, "theirs", dir, "moved", shared / "theirs");
                  } catch (const sysio::SysError &e) {
                      return e.err == EPERM && e.path == shared / "theirs";
                  }
                  return false;
              }),
              0);
    EXPECT_EQ(names_in(shared.path), std::vector<std::string>{"theirs"});

    // a user's own file and folder move there as they would by a rename; another
    // user's folder whose new name is taken is a name taken, as for anything
    // (the kernel refuses its rename where its name is free)
    ASSERT_EQ(::mkdir((shared / "roots").c_str(), 0755), 0);
    EXPECT_EQ(in_child([&] {
                  if (::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0) return false;
                  const sysio::Folder dir = sysio::Folder::named(shared.path);
                  if (::mkdir((shared / "folder").c_str(), 0755) != 0) return false;
                  put(shared / "file", "nobody's");
                  if (!without_exchange()) return false;
                  return sysio::rename_new(dir, "file", dir, "file moved", shared / "file moved") &&
                         sysio::rename_new(dir, "folder", dir, "folder moved", shared / "folder moved") &&
                         !sysio::rename_new(dir, "roots", dir, "theirs", shared / "theirs");
              }),
              0);
    EXPECT_EQ(names_in(shared.path), (std::vector<std::string>{"file moved", "folder moved", "roots", "theirs"}));
}

// A chain of folders is reached one name at a time from the folder held, and
// passes no link and nothing but folders; it says which folders it made, and
// removes only those it may: empty, its user's own, still the folder reached.
TEST(Folder, AChainPassesNoLinkAndRemovesOnlyWhatItMayRemove) {
    TempDir t, elsewhere;
    ASSERT_EQ(::mkdir((t / "a").c_str(), 0755), 0);
    ASSERT_EQ(::symlink(elsewhere.path.c_str(), (t / "link").c_str()), 0);
    ASSERT_EQ(::mkfifo((t / "a/pipe").c_str(), 0600), 0);
    put(t / "a/file", "a file");
    const sysio::Folder root = sysio::Folder::named(t.path);
    for (const bool make : {false, true}) {
        EXPECT_EQ(refusal([&] { sysio::Chain::reach(root, {"link", "x"}, make); }),
                  t / "link is not a folder: it is a symbolic link");
        EXPECT_EQ(refusal([&] { sysio::Chain::reach(root, {"a", "pipe", "x"}, make); }),
                  t / "a/pipe is not a folder: it is a named pipe");
        EXPECT_EQ(refusal([&] { sysio::Chain::reach(root, {"a", "file"}, make); }),
                  t / "a/file is not a folder: it is a regular file");
    }
    EXPECT_TRUE(names_in(elsewhere.path).empty());
    try {
        sysio::Chain::reach(root, {"a", "b"}, false);
        FAIL() << "reached a folder not there";
    } catch (const sysio::SysError &e) {
        EXPECT_EQ(e.err, ENOENT);
        EXPECT_EQ(e.path, t / "a/b");
    }

    const sysio::Chain made = sysio::Chain::reach(root, {"a", "b", "c"}, true);
    EXPECT_EQ(made.made(), "011");
    EXPECT_EQ(made.leaf().path(), t / "a/b/c");
    EXPECT_EQ(sysio::Chain::reach(root, {"a", "b", "c"}, true).made(), "000");
    // a folder moved away and another put in its place stays, as does the moved one
    const sysio::Chain again = sysio::Chain::reach(root, {"a", "b", "c"}, false);
    ASSERT_EQ(::rename((t / "a/b/c").c_str(), (t / "a/b/moved").c_str()), 0);
    ASSERT_EQ(::mkdir((t / "a/b/c").c_str(), 0755), 0);
    again.remove_empty(1);
    EXPECT_EQ(names_in(t / "a/b"), (std::vector<std::string>{"c", "moved"}));
    ASSERT_EQ(::rmdir((t / "a/b/c").c_str()), 0);
    ASSERT_EQ(::rename((t / "a/b/moved").c_str(), (t / "a/b/c").c_str()), 0);
    // only those it made, from the leaf upward; "a" was there before
    made.remove_empty(1, true);
    EXPECT_EQ(names_in(t / "a"), (std::vector<std::string>{"file", "pipe"}));
    // all empty ones below the first kept, up to one that holds anything else
    ASSERT_EQ(::mkdir((t / "a/b").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((t / "a/b/c").c_str(), 0755), 0);
    sysio::Chain::reach(root, {"a", "b", "c"}, false).remove_empty(1);
    EXPECT_EQ(names_in(t / "a"), (std::vector<std::string>{"file", "pipe"}));
    // toward a folder not there: from the nearest one there, the rest made
    const sysio::Chain toward = sysio::Chain::toward(t / "a/b/c");
    EXPECT_EQ(toward.at(0).path(), t / "a");
    EXPECT_EQ(toward.made(), "11");
    EXPECT_EQ(toward.leaf().path(), t / "a/b/c");
    toward.remove_empty(1, true);
    EXPECT_EQ(names_in(t / "a"), (std::vector<std::string>{"file", "pipe"}));

    if (::geteuid() != 0) GTEST_SKIP() << "needs root: gives a folder to another user";
    // another user's folder on the way is passed; from `own_from` on it is refused
    ASSERT_EQ(::mkdir((t / "a/b").c_str(), 0755), 0);
    ASSERT_EQ(::chown((t / "a/b").c_str(), NOBODY, NOBODY), 0);
    const sysio::Chain shared = sysio::Chain::reach(root, {"a", "b"}, false, 3);
    EXPECT_EQ(refusal([&] { sysio::Chain::reach(root, {"a", "b"}, true, 2); }),
              t / "a/b is another user's folder: the folder made for a dataset must be its writer's own");
    shared.remove_empty(1);  // nor removed, empty as it is
    EXPECT_TRUE(std::filesystem::is_directory(t / "a/b"));
}

// A folder a write makes is proven the one made before anything goes into
// it: where another user may rename, what is exchanged for it right after the
// mkdir (another user's folder, an older one of the writer's own, one holding
// entries, an entry of another kind) is refused naming the name made.
TEST(Folder, AFolderMadeIsProvenTheOneMade) {
    TempDir t;
    const sysio::Folder held = sysio::Folder::named(t.path);
    const auto coarse_now = [] {
        struct timespec now;
        ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
        return now;
    };
    // the writer's own empty folder, made before any mkdir below
    ASSERT_EQ(::mkdir((t / "older").c_str(), 0755), 0);
    struct statx older;
    ASSERT_EQ(::statx(AT_FDCWD, (t / "older").c_str(), 0, STATX_BTIME, &older), 0);
    if (!(older.stx_mask & STATX_BTIME)) GTEST_SKIP() << "this file system keeps no birth time";
    // the clock past its birth (it ticks every few milliseconds; a birth time
    // finer than its ticks may lie in the second after the clock's)
    for (struct timespec now = coarse_now();
         now.tv_sec < older.stx_btime.tv_sec ||
         (now.tv_sec == older.stx_btime.tv_sec && now.tv_nsec <= static_cast<long>(older.stx_btime.tv_nsec));
         now = coarse_now())
        std::this_thread::yield();
    const std::string made = t / "made", why = made + " is not the folder just made there: ";
    // what is put in its place, made after the mkdir (but for "older"), and what the proof says
    struct Case {
        std::string in_its_place, refused;
    };
    std::vector<Case> cases{
        {"", ""},
        {"older", why + "an older folder was put in its place, so nothing goes into it"},
        {"full", why + "the folder in its place holds entries, so nothing goes into it"},
        {"link", why + "another entry was put in its place, so nothing goes into it"},
        {"file", why + "another entry was put in its place, so nothing goes into it"},
    };
    if (::geteuid() == 0) cases.push_back({"nobodys", why + "a folder of another user's was put in its place, so nothing goes into it"});
    for (const Case &c : cases) {
        const struct timespec before = coarse_now();
        ASSERT_EQ(::mkdirat(held.fd(), "made", 0755), 0);
        const std::string other = c.in_its_place.empty() ? "" : t / c.in_its_place;
        if (c.in_its_place == "full") {
            ASSERT_EQ(::mkdir(other.c_str(), 0755), 0);
            put(other + "/x", "x");
        } else if (c.in_its_place == "link") {
            ASSERT_EQ(::symlink("older", other.c_str()), 0);
        } else if (c.in_its_place == "file") {
            put(other, "a file");
        } else if (c.in_its_place == "nobodys") {
            ASSERT_EQ(::mkdir(other.c_str(), 0755), 0);
            ASSERT_EQ(::chown(other.c_str(), NOBODY, NOBODY), 0);
        }
        if (!other.empty()) ASSERT_EQ(::renameat2(AT_FDCWD, made.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE), 0);
        EXPECT_EQ(refusal([&] { sysio::made_here(held, "made", before); }), c.refused) << c.in_its_place;
        // the one made, wherever it went, is left as it was: empty
        EXPECT_EQ(names_in(other.empty() ? made : other), std::vector<std::string>{}) << c.in_its_place;
        std::filesystem::remove_all(made);
        if (!other.empty() && c.in_its_place != "older") std::filesystem::remove_all(other);
    }
}

// A sweep takes nothing of another user's for a leftover of its own, whatever
// its name: neither removes it nor puts it back as the target.
TEST(Hidden, ASweepTakesNothingOfAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: makes files of another user";
    TempDir t;
    ASSERT_EQ(::chmod(t.path.c_str(), 01777), 0);
    std::string ended;
    ASSERT_EQ(in_child([&] {
                  ended = std::filesystem::path(sysio::name_beside(t / "out.dat")).filename();
                  put(t / ended, "nobody's");
                  return ::chown((t / ended).c_str(), NOBODY, NOBODY) == 0;
              }),
              0);
    for (const std::string &n : names_in(t.path)) ended = n;
    // the same writer's earlier data moved aside, and a folder of its
    const std::string aside = with_field(ended, 0, "e"), folder = with_field(ended, 5, "0123456789abcdef");
    put(t / aside, "nobody's earlier data");
    ASSERT_EQ(::mkdir((t / folder).c_str(), 0755), 0);
    for (const std::string &n : {aside, folder}) ASSERT_EQ(::chown((t / n).c_str(), NOBODY, NOBODY), 0);
    const std::vector<std::string> before = names_in(t.path);
    ASSERT_EQ(before.size(), 3u);
    EXPECT_EQ(sysio::sweep(sysio::Folder::named(t.path), "out.dat"), std::vector<std::string>{});
    EXPECT_EQ(names_in(t.path), before);
    EXPECT_FALSE(std::filesystem::exists(t / "out.dat"));
}

// Earlier data that a gone writer set aside is the only copy of it while
// another user's entry holds its name (one that took the name as a refused
// replacement tried to put it back): it stays, and goes only once the name
// holds the writer's own file again (a replacement that stood), or goes back
// where nothing is.
TEST(Hidden, EarlierDataStaysWhileAnotherUsersEntryHoldsItsName) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: makes files of another user";
    TempDir t;
    ASSERT_EQ(::chmod(t.path.c_str(), 01777), 0);
    std::string ended;
    ASSERT_EQ(in_child([&] {
                  put(sysio::name_aside(t / "out.dat"), "earlier");
                  return true;
              }),
              0);
    for (const std::string &n : names_in(t.path)) ended = n;
    ASSERT_TRUE(sysio::hidden_name(ended).earlier);
    for (const bool folder : {false, true}) {
        put(t / "out.dat", "nobody's");
        if (folder) {
            ASSERT_EQ(::unlink((t / "out.dat").c_str()), 0);
            ASSERT_EQ(::mkdir((t / "out.dat").c_str(), 0755), 0);
        }
        ASSERT_EQ(::chown((t / "out.dat").c_str(), NOBODY, NOBODY), 0);
        EXPECT_EQ(sysio::sweep(sysio::Folder::named(t.path), "out.dat"), std::vector<std::string>{});
        EXPECT_EQ(names_in(t.path), (std::vector<std::string>{ended, "out.dat"})) << folder;
        EXPECT_EQ(file_text(t / ended), "earlier") << folder;
        (void)(folder ? ::rmdir((t / "out.dat").c_str()) : ::unlink((t / "out.dat").c_str()));
    }
    put(t / "out.dat", "the writer's own");
    EXPECT_EQ(sysio::sweep(sysio::Folder::named(t.path), "out.dat"), std::vector<std::string>{});
    EXPECT_EQ(names_in(t.path), std::vector<std::string>{"out.dat"});
    EXPECT_EQ(file_text(t / "out.dat"), "the writer's own");
}

// A folder is a leftover of ours by its record alone: one that names the name
// it has. A folder of ours renamed to a hidden name of ours stays whole, but
// for an empty one (its writer killed before the record was written); one set
// aside goes back where nothing is, and loses its record there.
TEST(Hidden, AFolderIsALeftoverOfOursByItsRecordAlone) {
    TempDir t;
    std::string ended;
    ASSERT_EQ(in_child([&] {
                  put(sysio::name_beside(t / "out.dat"), "ended");
                  return true;
              }),
              0);
    for (const std::string &n : names_in(t.path)) ended = n;
    ASSERT_EQ(::unlink((t / ended).c_str()), 0);
    const auto named = [&](int serial, const char *kind) {
        return with_field(with_field(ended, 5, "000000000000000" + std::to_string(serial)), 0, kind);
    };
    // folder, what it holds, the names its record gives (none: no record)
    struct Case {
        std::string name;
        bool holds;
        std::vector<std::string> record;
    };
    const std::vector<Case> cases{
        {named(1, "n"), true, {named(1, "n")}},                 // a build: named for its writer to remove
        {named(2, "n"), true, {}},                              // a user's folder renamed: stays
        {named(3, "n"), true, {named(9, "n"), named(9, "e")}},  // another folder's record: stays
        {named(4, "n"), false, {}},                             // made, killed before its record: goes
        {named(5, "e"), true, {}},                              // a user's folder renamed: not put back
    };
    for (const Case &c : cases) {
        ASSERT_EQ(::mkdir((t / c.name).c_str(), 0755), 0);
        if (c.holds) put(t / c.name + "/data", c.name);
        if (!c.record.empty()) sysio::write_record(sysio::Folder::named(t / c.name), c.record, c.name);
    }
    EXPECT_EQ(sysio::sweep(sysio::Folder::named(t.path), "out.dat"), std::vector<std::string>{named(1, "n")});
    std::vector<std::string> left{named(1, "n"), named(2, "n"), named(3, "n"), named(5, "e")};
    std::sort(left.begin(), left.end());
    EXPECT_EQ(names_in(t.path), left);
    for (const std::string &n : left) EXPECT_EQ(file_text(t / n + "/data"), n);

    // set aside with its record: back where nothing is, without it
    const std::string aside = named(6, "e");
    ASSERT_EQ(::mkdir((t / aside).c_str(), 0755), 0);
    put(t / aside + "/data", "earlier");
    sysio::write_record(sysio::Folder::named(t / aside), {named(6, "n"), aside}, "out.dat");
    EXPECT_TRUE(sysio::holds_record(sysio::Folder::named(t / aside), aside));
    EXPECT_TRUE(sysio::sweep(sysio::Folder::named(t.path), "out.dat").size() == 1);
    EXPECT_FALSE(std::filesystem::exists(t / aside));
    EXPECT_EQ(names_in(t / "out.dat"), std::vector<std::string>{"data"});
}

// The new file is made, moved into place and removed in the folder held
// since the write began: a folder renamed meanwhile, and a link put in its
// place, change nothing of where the bytes go.
TEST(Replacement, TheNewFileStaysInTheFolderHeld) {
    TempDir t, elsewhere;
    ASSERT_EQ(::mkdir((t / "d").c_str(), 0755), 0);
    put(t / "d/out.dat", "earlier");
    put(elsewhere / "out.dat", "elsewhere");
    {
        sysio::Replacement r(t / "d/out.dat");
        ASSERT_EQ(::rename((t / "d").c_str(), (t / "moved").c_str()), 0);
        ASSERT_EQ(::symlink(elsewhere.path.c_str(), (t / "d").c_str()), 0);
        // as a library that writes by name reaches it
        std::FILE *f = std::fopen(r.through().c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("the new content", f);
        std::fclose(f);
        r.commit();
    }
    EXPECT_EQ(file_text(t / "moved/out.dat"), "the new content");
    EXPECT_EQ(names_in(t / "moved"), std::vector<std::string>{"out.dat"});
    EXPECT_EQ(names_in(elsewhere.path), std::vector<std::string>{"out.dat"});
    EXPECT_EQ(file_text(elsewhere / "out.dat"), "elsewhere");
}

// What a killed copy over a target left in TMPDIR goes with the next write of
// a target of that name, also one beside its target; a live writer's file and
// another target's stay.
TEST(Replacement, AWriteSweepsWhatKilledWritesOfItsNameLeftInTmpdir) {
    TempDir t, staging;
    EXPECT_EQ(in_child([&] {
                  ::setenv("TMPDIR", staging.path.c_str(), 1);
                  // made by processes that have ended
                  if (in_child([&] {
                          put(sysio::name_beside(staging / "out.dat"), "a killed copy's");
                          put(sysio::name_beside(staging / "other.dat"), "another name's");
                          return true;
                      }) != 0)
                      return false;
                  const std::string live = sysio::name_beside(staging / "out.dat");
                  put(live, "a live writer's");
                  sysio::Replacement r(t / "out.dat");
                  if (r.elsewhere()) return false;
                  r.file().write("new", 3);
                  r.commit();
                  std::vector<std::string> left = names_in(staging.path);
                  return left.size() == 2 && std::count(left.begin(), left.end(), std::filesystem::path(live).filename()) == 1;
              }),
              0);
    EXPECT_EQ(file_text(t / "out.dat"), "new");
}

// A link of /proc that stands for an open pipe, socket or device (as
// /dev/stdout does) is written through, in place, as a pipe named by its path
// is: its text ("pipe:[N]") names nothing. One that stands for a file since
// removed is written through the descriptor that holds it for writing, and
// nothing is made by its text ("<path> (deleted)").
TEST(Replacement, ALinkOfProcIsTheOpenFileItStandsFor) {
    int p[2];
    ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
    const auto written = [&](const std::string &target, const char *text) {
        sysio::Replacement r(target);
        if (!r.in_place()) return false;
        r.file().write(text, std::strlen(text));
        r.commit();
        return true;
    };
    EXPECT_TRUE(written("/proc/self/fd/" + std::to_string(p[1]), "through fd;"));
    // standard output, a pipe
    EXPECT_EQ(in_child([&] { return ::dup2(p[1], 1) == 1 && written("/dev/stdout", "through /dev/stdout"); }), 0);
    ::close(p[1]);
    std::string got(64, '\0');
    got.resize(static_cast<size_t>(std::max<ssize_t>(0, ::read(p[0], &got[0], got.size()))));
    EXPECT_EQ(got, "through fd;through /dev/stdout");
    ::close(p[0]);

    // the errno a write to `target` fails with, naming it (0: written)
    const auto failed = [&](const std::string &target) {
        try {
            written(target, "x");
        } catch (const sysio::SysError &e) {
            return e.path == target ? e.err : -1;
        }
        return 0;
    };
    // a socket, which nothing opens, is written through the descriptor held:
    // named by /proc, and as standard output; a library that writes by a name
    // is refused it
    int s[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, s), 0);
    EXPECT_TRUE(written("/proc/self/fd/" + std::to_string(s[0]), "socket;"));
    EXPECT_EQ(in_child([&] { return ::dup2(s[0], 1) == 1 && written("/dev/stdout", "socket /dev/stdout"); }), 0);
    ::close(s[0]);
    got.assign(64, '\0');
    got.resize(static_cast<size_t>(std::max<ssize_t>(0, ::recv(s[1], &got[0], got.size(), MSG_DONTWAIT))));
    EXPECT_EQ(got, "socket;socket /dev/stdout");
    EXPECT_EQ(in_child([&] {
                  return ::dup2(s[1], 1) == 1 && refusal([&] { sysio::Replacement("/dev/stdout").through(); }) ==
                                                     "/dev/stdout is a socket: this writer writes what it opens by a "
                                                     "name, and a socket cannot be opened so";
              }),
              0);
    ::close(s[1]);

    TempDir t;
    const int gone = ::open((t / "gone").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(gone, 0);
    ASSERT_EQ(::unlink((t / "gone").c_str()), 0);
    EXPECT_EQ(failed("/proc/self/fd/" + std::to_string(gone)), 0);
    got.assign(8, '\0');
    EXPECT_EQ(::pread(gone, &got[0], got.size(), 0), 1);
    EXPECT_EQ(got.substr(0, 1), "x");
    ::close(gone);
    EXPECT_EQ(names_in(t.path), std::vector<std::string>{});
}

// A file that a link of /proc stands for (/dev/stdout, /dev/fd/N) is the file
// its descriptor holds, whatever its name now: written through that
// descriptor, at its offset, and only where this process holds it so for
// writing. The link's text (the file's name as it was, with " (deleted)"
// after it where that name is gone) is never followed: another file may hold
// it. Standard output held for reading alone is refused as a pipe held so
// is; standard output changed after the write began refuses the write; the
// process's standard error, a file, is refused however named, unless it is
// its standard output too.
TEST(Replacement, AFileThatADescriptorHoldsIsWrittenThroughItAlone) {
    TempDir t;
    const std::string log = t / "log";
    const auto open_at = [](const std::string &path, int flags, int fd) {
        const int f = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
        return f >= 0 && ::dup2(f, fd) == fd && ::close(f) == 0;
    };
    const auto written = [](const std::string &target, const std::string &text) {
        sysio::Replacement r(target);
        if (!r.in_place() || !r.at_offset()) return false;
        r.file().write(text.data(), text.size());
        r.commit();
        return true;
    };
    const std::string not_held = " names a file through /proc that this process does not hold open for writing as "
                                 "that descriptor: such a file is written only through the descriptor, never "
                                 "replaced by a name";
    const std::string stderr_why = " is this process's standard error: written there, its messages would go among "
                                   "the data, and a new file in its place would take those that follow out of sight";
    // a log rotated by a second link and the removal of its name, another
    // file then at the name its descriptor's link says: written through
    // the descriptor, the other file left alone
    for (const bool decoy : {false, true}) {
        put(log, "earlier\n");
        EXPECT_EQ(in_child([&] {
                      if (!open_at(log, O_WRONLY | O_APPEND, 1) || ::link(log.c_str(), (log + ".1").c_str()) != 0 ||
                          ::unlink(log.c_str()) != 0)
                          return false;
                      if (decoy) put(log + " (deleted)", "another's");
                      return written("/dev/stdout", "data\n") && written("/proc/self/fd/1", "more\n");
                  }),
                  0)
            << decoy;
        EXPECT_EQ(file_text(log + ".1"), "earlier\ndata\nmore\n") << decoy;
        EXPECT_EQ(names_in(t.path), (decoy ? std::vector<std::string>{"log (deleted)", "log.1"}
                                           : std::vector<std::string>{"log.1"}));
        if (decoy) EXPECT_EQ(file_text(log + " (deleted)"), "another's");
        for (const std::string &n : names_in(t.path)) ::unlink((t / n).c_str());
    }
    // any descriptor held for writing, at its offset; one held for reading
    // alone, and a file of another process, are refused, and nothing changes
    put(log, "KEEP ME\n");
    EXPECT_EQ(in_child([&] {
                  if (!open_at(log, O_RDWR, 5) || ::lseek(5, 5, SEEK_SET) != 5 || !written("/dev/fd/5", "AT 5\n"))
                      return false;
                  return open_at(log, O_RDONLY, 1) && open_at(log, O_RDONLY, 0) &&
                         refusal([] { sysio::Replacement("/dev/stdout"); }) == "/dev/stdout" + not_held &&
                         refusal([] { sysio::Replacement("/dev/stdin"); }) == "/dev/stdin" + not_held;
              }),
              0);
    EXPECT_EQ(file_text(log), "KEEP AT 5\n");
    const std::string theirs = "/proc/" + std::to_string(::getppid()) + "/exe";
    EXPECT_EQ(refusal([&] { sysio::Replacement r(theirs); }), theirs + not_held);
    EXPECT_EQ(names_in(t.path), std::vector<std::string>{"log"});

    // standard output changed as the write began: refused, neither file changed
    put(t / "other", "other\n");
    EXPECT_EQ(in_child([&] {
                  if (!open_at(log, O_WRONLY | O_APPEND, 1)) return false;
                  sysio::Replacement r("/dev/stdout");
                  return open_at(t / "other", O_WRONLY | O_APPEND, 1) &&
                         refusal([&] { r.file(); }) ==
                             "/dev/stdout was replaced by another file as its write began: nothing is written to it";
              }),
              0);
    EXPECT_EQ(file_text(log) + file_text(t / "other"), "KEEP AT 5\nother\n");

    // standard error a file: refused by its path and by its name in /proc,
    // unless standard output is that file as well (then written through it)
    EXPECT_EQ(in_child([&] {
                  if (!open_at(t / "other", O_WRONLY | O_APPEND, 1) || !open_at(log, O_WRONLY | O_APPEND, 2))
                      return false;
                  return refusal([&] { sysio::Replacement r(log); }) == log + stderr_why &&
                         refusal([&] { sysio::Replacement r("/dev/stderr"); }) == "/dev/stderr" + stderr_why &&
                         open_at(log, O_WRONLY | O_APPEND, 1) && written(log, "through 1\n");
              }),
              0);
    EXPECT_EQ(file_text(log) + file_text(t / "other"), "KEEP AT 5\nthrough 1\nother\n");
    EXPECT_EQ(names_in(t.path), (std::vector<std::string>{"log", "other"}));
}

// A write lands on standard output however it is named: through /proc, a
// link to it, or the path of the very file that descriptor 1 is; nothing else does.
TEST(Replacement, StandardOutputIsKnownHoweverNamed) {
    TempDir t;
    put(t / "out.txt", "");
    put(t / "other.txt", "");
    ASSERT_EQ(::symlink("/dev/stdout", (t / "link").c_str()), 0);
    ASSERT_EQ(::symlink("out.txt", (t / "to-out").c_str()), 0);
    int p[2], q[2];
    ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(q, O_CLOEXEC), 0);
    // its read end is the same pipe; another pipe is not
    const std::string same_pipe = "/proc/self/fd/" + std::to_string(p[0]);
    const std::string other_pipe = "/proc/self/fd/" + std::to_string(q[1]);
    // descriptor 1 a pipe, then a file: which paths are it
    const auto known = [&](bool file) {
        return in_child([&] {
            const int fd = file ? ::open((t / "out.txt").c_str(), O_WRONLY | O_CLOEXEC) : p[1];
            if (fd < 0 || ::dup2(fd, 1) != 1) return false;
            std::vector<std::string> yes{"/dev/stdout", "/proc/self/fd/1", "/dev/fd/1", t / "link"};
            if (file)
                yes.insert(yes.end(), {t / "out.txt", t / "to-out"});
            else
                yes.push_back(same_pipe);
            const std::vector<std::string> no{other_pipe, t / "other.txt", t / "missing", "/dev/null", t.path};
            for (const std::string &y : yes)
                if (!sysio::standard_output(y)) return false;
            for (const std::string &n : no)
                if (sysio::standard_output(n)) return false;
            // none at all
            ::close(1);
            return !sysio::standard_output("/dev/stdout");
        });
    };
    EXPECT_EQ(known(false), 0);
    EXPECT_EQ(known(true), 0);
    EXPECT_FALSE(sysio::standard_output(t / "out.txt"));
    for (int fd : {p[0], p[1], q[0], q[1]}) ::close(fd);
}

// ------------------------------------------------------------------ links of others

// A path a user names for writing is walked one name at a time; a link on the
// way or at its end is followed as it stands when its owner is the writer or
// root. A link of another user's leads only where that user could have
// written: every entry after it (folders, "/" of an absolute link, "..",
// further links, and the target, or the folder that will hold it) must be
// that user's; the owner of the folder that holds a link earns no trust. Every
// way of reaching a target a user named walks so.
TEST(Links, LeadOnlyWhereTheirOwnersCouldHaveWritten) {
    TempDir t;
    ASSERT_EQ(::mkdir((t / "mine").c_str(), 0700), 0);
    put(t / "mine/notes.txt", "root's own");
    // the writer's own links, at the end and on the way, relative and absolute
    ASSERT_EQ(::symlink("mine/notes.txt", (t / "own").c_str()), 0);
    ASSERT_EQ(::symlink((t / "mine").c_str(), (t / "own-dir").c_str()), 0);
    EXPECT_EQ(sysio::follow_links(t / "own"), t / "mine/notes.txt");
    EXPECT_EQ(sysio::follow_links(t / "own-dir/new.txt"), t / "own-dir/new.txt");  // the folders as spelt
    // one place, one text, however reached (the file need not exist)
    const std::string place = sysio::final_place(t / "mine/new.txt");
    EXPECT_EQ(sysio::final_place(t / "own-dir/../own-dir/./new.txt"), place);
    EXPECT_EQ(sysio::final_place(t / "own-dir/new.txt"), place);
    // every name past a folder that is not there (yet: a write or a secondary
    // chain makes it) or past a file stays: two such places are two texts
    const std::string mine = place.substr(0, place.size() - std::strlen("new.txt"));
    EXPECT_EQ(sysio::final_place(t / "own-dir/a/b/new.txt"), mine + "a/b/new.txt");
    EXPECT_EQ(sysio::final_place(t / "own-dir/notes.txt/new.txt"), mine + "notes.txt/new.txt");
    EXPECT_EQ(sysio::Folder::named(t / "own-dir").identity().ino, sysio::Folder::named(t / "mine").identity().ino);
    // a loop ends in ELOOP, at the end or on the way, named by the path given
    ASSERT_EQ(::symlink("b", (t / "a").c_str()), 0);
    ASSERT_EQ(::symlink("a", (t / "b").c_str()), 0);
    for (const std::string &p : {t / "a", t / "a/x"}) {
        try {
            sysio::follow_links(p);
            ADD_FAILURE() << "a loop was walked: " << p;
        } catch (const sysio::SysError &e) {
            EXPECT_EQ(e.err, ELOOP);
            EXPECT_EQ(e.path, p);
        }
    }

    if (::geteuid() != 0) GTEST_SKIP() << "needs root: makes links of another user";
    ASSERT_EQ(::chmod(t.path.c_str(), 01777), 0);  // a sticky folder of root's, as /tmp
    const auto nobodys = [&](const std::string &at) { ASSERT_EQ(::lchown(at.c_str(), NOBODY, NOBODY), 0); };
    const auto link = [&](const std::string &to, const std::string &at) {
        ASSERT_EQ(::symlink(to.c_str(), at.c_str()), 0);
        nobodys(at);
    };
    // a folder of nobody's, holding nobody's own folder and file, and a folder
    // and a link of root's
    for (const char *d : {"nobodys", "nobodys/real"}) {
        ASSERT_EQ(::mkdir((t / d).c_str(), 0755), 0);
        nobodys(t / d);
    }
    put(t / "nobodys/real/file.txt", "nobody's own");
    nobodys(t / "nobodys/real/file.txt");
    ASSERT_EQ(::mkdir((t / "nobodys/roots").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("real/file.txt", (t / "nobodys/roots-link").c_str()), 0);
    ASSERT_EQ(::symlink("nobodys", (t / "to-nobodys").c_str()), 0);  // root's, in the shared folder
    // nobody's links
    link("real/file.txt", t / "nobodys/out.txt");
    link("real/new.txt", t / "nobodys/new.txt");
    link("real", t / "nobodys/dir");
    link(t / "mine/notes.txt", t / "nobodys/to-mine");
    link("../mine/notes.txt", t / "nobodys/up-to-mine");
    link("roots/x.txt", t / "nobodys/into-roots");
    link("roots-link", t / "nobodys/to-roots-link");
    link("real/missing/x.txt", t / "nobodys/deep");
    link(t / "nobodys/real/file.txt", t / "nobodys/absolute");
    link("nobodys/real/file.txt", t / "theirs");
    link("mine/notes.txt", t / "theirs-to-mine");
    link("new.txt", t / "theirs-new");
    ASSERT_EQ(::symlink("theirs-to-mine", (t / "own-to-theirs").c_str()), 0);

    const std::string nobody = "nobody (uid 65534)", root = "root (uid 0)";
    const auto led = [&](const std::string &link, const std::string &to, const std::string &whose) {
        return link + " is a symbolic link of another user, " + nobody + ", that leads to " + to +
               (whose.empty() ? ", which is not there" : ", which belongs to " + whose) +
               ": a link of another user's is followed only to that user's own entries";
    };
    // path written, and where the write lands ("" where refused) or the refusal
    struct Case {
        std::string path, lands, refused;
    };
    const std::vector<Case> cases{
        // to nobody's own entries: followed, in nobody's folder and in root's shared one
        {t / "nobodys/out.txt", t / "nobodys/real/file.txt", ""},
        {t / "nobodys/new.txt", t / "nobodys/real/new.txt", ""},
        {t / "nobodys/dir/x.txt", t / "nobodys/real/x.txt", ""},
        {t / "theirs", t / "nobodys/real/file.txt", ""},
        {t / "to-nobodys/out.txt", t / "nobodys/real/file.txt", ""},
        // a link of root's in nobody's folder is root's
        {t / "nobodys/roots-link", t / "nobodys/real/file.txt", ""},
        // to root's entries, in the folder of the link's owner as well
        {t / "nobodys/to-mine", "", led(t / "nobodys/to-mine", "/", root)},
        {t / "nobodys/absolute", "", led(t / "nobodys/absolute", "/", root)},
        {t / "nobodys/up-to-mine", "", led(t / "nobodys/up-to-mine", t / "nobodys/../", root)},
        {t / "nobodys/into-roots", "", led(t / "nobodys/into-roots", t / "nobodys/roots", root)},
        {t / "nobodys/to-roots-link", "", led(t / "nobodys/to-roots-link", t / "nobodys/roots-link", root)},
        {t / "nobodys/deep", "", led(t / "nobodys/deep", t / "nobodys/real/missing", "")},
        {t / "theirs-to-mine", "", led(t / "theirs-to-mine", t / "mine", root)},
        // a missing target goes into the folder that holds the link: root's
        {t / "theirs-new", "", led(t / "theirs-new", t.path + "/", root)},
        // a chain from root's own link through nobody's
        {t / "own-to-theirs", "", led(t / "theirs-to-mine", t / "mine", root)},
        {t / "to-nobodys/to-mine", "", led(t / "nobodys/to-mine", "/", root)},
    };
    for (const Case &c : cases) {
        if (c.refused.empty()) {
            EXPECT_EQ(sysio::final_place(c.path), sysio::final_place(c.lands)) << c.path;
            continue;
        }
        EXPECT_EQ(refusal([&] { sysio::Replacement r(c.path); }), c.refused) << c.path;
        EXPECT_EQ(refusal([&] { sysio::final_place(c.path); }), c.refused) << c.path;
    }
    // a folder named through nobody's link: the same
    EXPECT_EQ(sysio::Folder::named(t / "nobodys/dir").identity().ino,
              sysio::Folder::named(t / "nobodys/real").identity().ino);
    EXPECT_EQ(refusal([&] { sysio::Folder::named(t / "nobodys/up-to-mine/.."); }),
              led(t / "nobodys/up-to-mine", t / "nobodys/../", root));
    EXPECT_EQ(file_text(t / "mine/notes.txt"), "root's own");
    EXPECT_EQ(names_in(t / "mine"), std::vector<std::string>{"notes.txt"});
    EXPECT_EQ(names_in(t / "nobodys/roots"), std::vector<std::string>{});
}

// A pipe, socket or device at the target is written in place only when it is
// the writer's own or root's, as a link is followed: another user's (nobody's
// pipe that nobody reads, or that would hand what is written to nobody) is
// refused naming it and its owner before anything opens it, also at the end
// of root's link. What the process holds as a descriptor already is its own.
TEST(Replacement, APipeSocketOrDeviceOfAnothersIsNeverOpened) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: makes pipes and devices of another user";
    if (tempfiles::shared_root().empty()) GTEST_SKIP() << tempfiles::no_shared_root();
    TempDir t(tempfiles::shared);
    ASSERT_EQ(::chmod(t.path.c_str(), 01777), 0);
    const auto nobodys = [&](const std::string &at) { ASSERT_EQ(::lchown(at.c_str(), NOBODY, NOBODY), 0); };
    ASSERT_EQ(::mkfifo((t / "pipe").c_str(), 0666), 0);
    ASSERT_EQ(::mknod((t / "null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
    const std::string sock = t / "socket";
    const int bound = bound_socket(t.path, "socket");
    for (const char *n : {"pipe", "null", "socket"}) nobodys(t / n);
    ASSERT_EQ(::symlink("pipe", (t / "roots-link").c_str()), 0);

    const std::string rule = ": a pipe, socket or device is written in place only when it is the writer's own or root's";
    const std::string of_nobody = " of another user, nobody (uid 65534)";
    // nothing reads the pipe: a write that opened it would wait for ever
    EXPECT_EQ(in_child([&] {
                  ::alarm(20);
                  return refusal([&] { sysio::Replacement(t / "pipe").file(); }) ==
                             t / "pipe is a named pipe" + of_nobody + rule &&
                         refusal([&] { sysio::Replacement(t / "roots-link").file(); }) ==
                             t / "roots-link leads to " + t / "pipe, a named pipe" + of_nobody + rule &&
                         refusal([&] { sysio::Replacement(t / "null").file(); }) ==
                             t / "null is a device" + of_nobody + rule &&
                         refusal([&] { sysio::Replacement(t / "socket").file(); }) ==
                             t / "socket is a socket" + of_nobody + rule;
              }),
              0);
    ::close(bound);

    // held open by this process: its own, whoever made it
    const int held = ::open((t / "pipe").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(held, 0);
    {
        sysio::Replacement r("/proc/self/fd/" + std::to_string(held));
        r.file().write("held", 4);
        r.commit();
    }
    char got[8] = {};
    EXPECT_EQ(::read(held, got, sizeof got), 4);
    EXPECT_EQ(std::string(got), "held");
    ::close(held);
    // held by another process as a descriptor whose number this one holds
    // too, of another file: not this process's own
    int ready[2], done[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(done, O_CLOEXEC), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        const int fd = ::open((t / "pipe").c_str(), O_RDWR | O_CLOEXEC);
        char c;
        const bool held_there = fd >= 0 && ::dup2(fd, 100) == 100 && ::write(ready[1], "h", 1) == 1;
        ::close(done[1]);
        ::_exit(held_there && ::read(done[0], &c, 1) >= 0 ? 0 : 1);  // until the test is done
    }
    ::close(ready[1]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    const int other = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::dup2(other, 100), 100);
    ::close(other);
    const std::string theirs = "/proc/" + std::to_string(holder) + "/fd/100";
    EXPECT_EQ(refusal([&] { sysio::Replacement(theirs).file(); }), theirs + " is a named pipe" + of_nobody + rule);
    for (int fd : {100, ready[0], done[0], done[1]}) ::close(fd);
    int status = 0;
    EXPECT_EQ(::waitpid(holder, &status, 0), holder);

    // root's own, and nobody's own, written by nobody; a socket of root's not
    // held is none to open
    ASSERT_EQ(::unlink((t / "socket").c_str()), 0);
    ASSERT_EQ(::mkfifo((t / "roots").c_str(), 0666), 0);
    ASSERT_EQ(::chmod((t / "roots").c_str(), 0666), 0);
    const int reader = ::open((t / "roots").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const int own_reader = ::open((t / "pipe").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ASSERT_GE(own_reader, 0);
    EXPECT_EQ(in_child([&] {
                  if (::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0) return false;
                  for (const char *n : {"roots", "pipe"}) {
                      sysio::Replacement r(t / n);
                      r.file().write(n, std::strlen(n));
                      r.commit();
                  }
                  return true;
              }),
              0);
    for (const auto &[fd, text] : {std::make_pair(reader, "roots"), std::make_pair(own_reader, "pipe")}) {
        std::memset(got, 0, sizeof got);
        EXPECT_EQ(::read(fd, got, sizeof got), static_cast<ssize_t>(std::strlen(text)));
        EXPECT_EQ(std::string(got), text);
        ::close(fd);
    }
    const int bound_again = bound_socket(t.path, "socket");
    EXPECT_EQ(refusal([&] { sysio::Replacement(sock).file(); }),
              sock + " is a socket: it is written only through a descriptor of it that this process holds (its "
                     "standard output), and this process holds none");
    ::close(bound_again);
    EXPECT_EQ(names_in(t.path), (std::vector<std::string>{"null", "pipe", "roots", "roots-link", "socket"}));
}

// A pipe or device of another user's that this process holds is its own only
// where it holds it for writing (as standard output, or for reading and
// writing); held for reading alone (standard input fed from that user's pipe)
// it is refused by every name of it, as any other of theirs. Root's own is
// written however it is held.
TEST(Replacement, APipeOrDeviceOfAnothersHeldForReadingIsNotTheWritersOwn) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: makes pipes and devices of another user";
    TempDir t;
    ASSERT_EQ(::mkfifo((t / "pipe").c_str(), 0666), 0);
    ASSERT_EQ(::mkfifo((t / "roots").c_str(), 0666), 0);
    ASSERT_EQ(::mknod((t / "null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
    for (const char *n : {"pipe", "null"}) ASSERT_EQ(::chown((t / n).c_str(), NOBODY, NOBODY), 0);
    // the writer's own links to the names of a descriptor
    ASSERT_EQ(::symlink("/dev/stdin", (t / "to-0").c_str()), 0);
    ASSERT_EQ(::symlink("/dev/fd/3", (t / "to-3").c_str()), 0);
    // the pipes' readers: what reaches each
    const int nobodys_reader = ::open((t / "pipe").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const int roots_reader = ::open((t / "roots").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(nobodys_reader, 0);
    ASSERT_GE(roots_reader, 0);
    const std::string rule = " of another user, nobody (uid 65534): a pipe, socket or device is written in place "
                             "only when it is the writer's own or root's";
    std::string to_nobody, to_root;
    for (const std::string file : {"pipe", "null", "roots"})
        for (const int fd : {0, 3})
            for (const int mode : {O_RDONLY, O_WRONLY, O_RDWR}) {
                const std::string n = std::to_string(fd);
                std::vector<std::string> names{"/proc/self/fd/" + n, "/dev/fd/" + n, t / ("to-" + n)};
                if (fd == 0) names.push_back("/dev/stdin");
                const bool written = mode != O_RDONLY || file == "roots";
                SCOPED_TRACE(file + " held as descriptor " + n + (mode == O_RDONLY ? " for reading" : " for writing"));
                EXPECT_EQ(in_child([&] {
                              ::alarm(20);  // a write that waits on a pipe ends here
                              const int held = ::open((t / file).c_str(), mode | O_NONBLOCK);
                              if (held < 0 || ::dup2(held, fd) != fd) return false;
                              for (const std::string &name : names) {
                                  if (!written) {
                                      const std::string why = refusal([&] { sysio::Replacement(name).file(); });
                                      if (why.rfind(name + " ", 0) != 0 || why.size() < rule.size() ||
                                          why.compare(why.size() - rule.size(), rule.size(), rule) != 0)
                                          return false;
                                      continue;
                                  }
                                  sysio::Replacement r(name);
                                  if (!r.in_place()) return false;
                                  r.file().write(name.data(), name.size());
                                  r.commit();
                              }
                              return true;
                          }),
                          0);
                if (written && file != "null")
                    for (const std::string &name : names) (file == "pipe" ? to_nobody : to_root) += name;
            }
    const auto all_of = [](int fd) {
        std::string got;
        char buf[4096];
        ssize_t k;
        while ((k = ::read(fd, buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(k));
        ::close(fd);
        return got;
    };
    EXPECT_EQ(all_of(nobodys_reader), to_nobody);
    EXPECT_EQ(all_of(roots_reader), to_root);
    EXPECT_EQ(names_in(t.path), (std::vector<std::string>{"null", "pipe", "roots", "to-0", "to-3"}));
}

// The new file is the writer's alone (mode 0600 beside an earlier file) until
// it holds the target's name: only then does it get the earlier file's group
// and permissions. It never gets another user as its owner: beside another
// user's earlier file it stays the writer's, and takes the earlier
// permissions only as far as the writer's umask gives them, set-id bits
// never. The entry moved into place must be the file written.
TEST(Replacement, TheNewFileIsTheWritersUntilItHoldsTheTargetsName) {
    TempDir t;
    const std::string target = t / "out.dat";
    const bool root = ::geteuid() == 0;
    // the earlier file's owner, group and mode; what the new file gets
    struct Case {
        uid_t uid;
        gid_t gid;
        mode_t mode;
        uid_t new_uid;
        gid_t new_gid;
        mode_t new_mode;
    };
    const uid_t me = ::geteuid();
    const gid_t my_group = ::getegid();
    std::vector<Case> cases{{me, my_group, 0664, me, my_group, 0664}, {me, my_group, 0640, me, my_group, 0640}};
    if (root)
        cases.insert(cases.end(), {// the writer's own file of another group keeps its group
                                   {0, NOBODY, 02750, 0, NOBODY, 02750},
                                   // another user's: the writer's, as its umask gives
                                   {NOBODY, NOBODY, 0666, 0, my_group, 0644},
                                   {NOBODY, NOBODY, 0640, 0, my_group, 0640},
                                   {NOBODY, NOBODY, 06777, 0, my_group, 0755}});
    for (const Case &c : cases) {
        put(target, "earlier");
        ASSERT_EQ(::chown(target.c_str(), c.uid, c.gid), 0);
        ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
        EXPECT_EQ(in_child([&] {
                      ::umask(022);
                      sysio::Replacement r(target);
                      struct stat st;
                      if (::stat(r.path().c_str(), &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 07777) != 0600)
                          return false;
                      r.file().write("new", 3);
                      r.commit();
                      return true;
                  }),
                  0);
        struct stat st;
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.new_mode) << std::oct << c.mode << " " << std::dec << c.uid;
        EXPECT_EQ(st.st_uid, c.new_uid) << c.uid;
        EXPECT_EQ(st.st_gid, c.new_gid) << c.uid;
        EXPECT_EQ(file_text(target), "new");
    }
    ASSERT_EQ(::chmod(target.c_str(), 0664), 0);

    // its hidden name given to another file meanwhile: refused, the earlier
    // file kept, and the other file left where it was put (not the writer's
    // to remove: in a folder others may write, it may be the earlier file)
    put(t / "other", "another file");
    std::vector<std::string> left{"other", "out.dat"};
    for (const bool together : {false, true}) {
        sysio::Replacement r(target);
        r.file().write("swapped", 7);
        ASSERT_EQ(::rename((t / "other").c_str(), r.path().c_str()), 0);
        EXPECT_EQ(refusal([&] {
                      if (together)
                          sysio::commit_all({&r});
                      else
                          r.commit();
                  }),
                  target + " is not replaced: the new file written for it was moved or replaced meanwhile")
            << together;
        EXPECT_EQ(file_text(target), "new");
        // the other file stays at the hidden name when the write is dropped
        left.push_back(std::filesystem::path(r.path()).filename());
        put(t / "other", "another file");
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(names_in(t.path), left);
    for (const std::string &n : left)
        if (n != "out.dat") EXPECT_EQ(file_text(t / n), "another file") << n;
}

// A target written in place is opened once, without following a link, and
// only when it is still what the write found there.
TEST(Replacement, WhatIsWrittenInPlaceIsOpenedOnceAndNeverThroughALink) {
    TempDir t;
    const std::string fifo = t / "pipe", kept = t / "kept.dat";
    put(kept, "kept");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    {
        sysio::Replacement r(fifo);
        ASSERT_TRUE(r.in_place());
        ASSERT_EQ(::unlink(fifo.c_str()), 0);
        ASSERT_EQ(::symlink("kept.dat", fifo.c_str()), 0);
        try {
            r.file();
            ADD_FAILURE() << "opened through a link";
        } catch (const sysio::SysError &e) {
            EXPECT_EQ(e.err, ELOOP);
            EXPECT_EQ(e.path, fifo);
        }
    }
    ASSERT_EQ(::unlink(fifo.c_str()), 0);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    {
        sysio::Replacement r(fifo);
        // another pipe (made while the first is there, so not on its inode):
        // it would wait for a reader of its own
        ASSERT_EQ(::mkfifo((t / "another").c_str(), 0600), 0);
        ASSERT_EQ(::rename((t / "another").c_str(), fifo.c_str()), 0);
        const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        EXPECT_EQ(refusal([&] { r.file(); }),
                  fifo + " was replaced by another file as its write began: nothing is written to it");
        ::close(reader);
    }
    EXPECT_EQ(file_text(kept), "kept");
    EXPECT_EQ(names_in(t.path), (std::vector<std::string>{"kept.dat", "pipe"}));
}
