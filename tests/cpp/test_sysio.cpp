// The retry loop under every core read and write, and the error it throws.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/sysio/io.hpp"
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
