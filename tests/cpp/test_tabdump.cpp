#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/tabdump/tabdump.hpp"

namespace {

using tabdump::Scanner;
using tabdump::State;

struct Outcome {
    State state;
    std::vector<std::string> names;
    long long line;
    std::uint64_t offset;
    std::string number, text;

    bool operator==(const Outcome &o) const {
        return state == o.state && names == o.names && line == o.line && number == o.number &&
               text == o.text && (state != State::FOUND || offset == o.offset);
    }
};

// The input in pieces of the given sizes (cycled), then the end.
Outcome scan(const std::string &in, long long skip = -1, std::vector<std::size_t> pieces = {},
             std::size_t max_line = 1 << 20) {
    Scanner s(skip, max_line);
    if (pieces.empty()) pieces = {in.size() + 1};
    std::size_t at = 0, k = 0;
    bool done = false;
    while (at < in.size() && !done) {
        const std::size_t n = std::min(pieces[k++ % pieces.size()], in.size() - at);
        done = s.feed(in.data() + at, n);
        at += n;
    }
    if (!done) s.finish();
    return {s.state(), s.names(), s.line_number(), s.data_offset(), s.first_number(), s.line_text()};
}

const std::string EXAMPLE =
    "free text\nmore text\n  Column 1 A\n  Column 2 B\n\n1 2\n3 4\n5 6\n7 8\n9 10\n";

}  // namespace

TEST(Tabdump, ExampleGivesNamesLineAndOffset) {
    Outcome o = scan(EXAMPLE);
    EXPECT_EQ(o.state, State::FOUND);
    EXPECT_EQ(o.names, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(o.line, 6);
    EXPECT_EQ(EXAMPLE.substr(o.offset, 4), "1 2\n");
    EXPECT_EQ(o.number, "1");
}

TEST(Tabdump, SkipLinesPassesLinesOverUnseen) {
    for (long long skip : {-1LL, 0LL, 1LL, 2LL}) EXPECT_EQ(scan(EXAMPLE, skip).names.size(), 2u);
    EXPECT_EQ(scan(EXAMPLE, 3).names, std::vector<std::string>{"B"});
    EXPECT_TRUE(scan(EXAMPLE, 4).names.empty());
    for (long long skip : {3LL, 4LL, 5LL}) EXPECT_EQ(scan(EXAMPLE, skip).line, 6);
    Outcome o = scan(EXAMPLE, 6);  // the data line itself skipped: the next one is first
    EXPECT_EQ(o.line, 7);
    EXPECT_EQ(o.number, "3");
    o = scan(EXAMPLE, 10);
    EXPECT_EQ(o.state, State::NO_DATA);
    EXPECT_EQ(o.line, 10);
}

TEST(Tabdump, LineEndsAsUniversalNewlinesSeeThem) {
    // text, the first data line's number, the text from the data line's start
    const struct {
        std::string in;
        long long line;
        std::string rest;
    } cases[] = {
        {"a\r\n\r\n1 2\r\n", 3, "1 2\r\n"},
        {"a\r\r1 2\r3 4", 3, "1 2\r3 4"},  // blank lines ended by a lone CR count
        {"a\n\r1 2\r", 3, "1 2\r"},
        {"a\r\n\r1 2", 3, "1 2"},
        {"a\r\xff\n1 2", 2, "1 2"},  // CR, a dropped byte, LF: one line end
        {"a\r\xff""1 2", 2, "\xff""1 2"},
        {"\x0b\x0c\x1c 5\n", 1, "\x0b\x0c\x1c 5\n"},  // white space, but no line end
        {"7", 1, "7"},
    };
    for (const auto &c : cases) {
        Outcome o = scan(c.in);
        ASSERT_EQ(o.state, State::FOUND) << c.in;
        EXPECT_EQ(o.line, c.line) << c.in;
        EXPECT_EQ(c.in.substr(o.offset), c.rest) << c.in;
    }
    Outcome o = scan("a\r\nb\rc\n\n");
    EXPECT_EQ(o.state, State::NO_DATA);
    EXPECT_EQ(o.line, 4);
    EXPECT_EQ(scan("").line, 0);
    EXPECT_EQ(scan("x\ny").line, 2);
}

TEST(Tabdump, ColumnLinesByCharactersThreeToEight) {
    const struct {
        std::string line;
        std::vector<std::string> names;
    } cases[] = {
        {"  Column 1 A", {"A"}},
        {"##Column 1 A x y", {"A"}},
        {"7 Column 1 A", {"1"}},                      // even with a whole number first
        {"Column 1 A", {}},                           // the word at the start: no header line
        {"  column 1 A", {}},                         // lower case
        {"  COLUMN 1 A", {}},
        {"\xc3\xa9\xc3\xa9""Column 1 \xce\xb1", {"\xce\xb1"}},  // a character, not a byte, a position
        {"\xff\xfe  Column 1 A", {"A"}},               // dropped bytes take no position
        {"\xed\xa0\x80\xe0\x80\x80\xf4\x90\x80\x80  Column 1 A", {"A"}},  // surrogate, overlong, too high
        {" \xe2\x82""Column 1 A", {}},                // a cut-off sequence is dropped whole
        {"\xc2\xa0\xc2\xa0""Column\xe2\x80\x83""1\xe3\x80\x80""A", {"A"}},  // Unicode white space
        {"  Column\t1\x1f""A\x0b", {"A"}},
        {"  Colum", {}},
    };
    for (const auto &c : cases) {
        Outcome o = scan(c.line + "\n9\n");
        EXPECT_EQ(o.state, State::FOUND) << c.line;
        EXPECT_EQ(o.names, c.names) << c.line;
    }
}

TEST(Tabdump, ShortColumnLineStopsTheScan) {
    Outcome o = scan("head\n  Column 1 A\n  Column 2\n1 2\n");
    EXPECT_EQ(o.state, State::SHORT_COLUMN);
    EXPECT_EQ(o.line, 3);
    EXPECT_EQ(o.text, "  Column 2");
    o = scan("\xff  Column\r\n");
    EXPECT_EQ(o.state, State::SHORT_COLUMN);
    EXPECT_EQ(o.text, "  Column");
    // below the first data line nothing is examined
    EXPECT_EQ(scan("1 2\n  Column\n").state, State::FOUND);
}

TEST(Tabdump, WholeNumbers) {
    const struct {
        std::string word;
        const char *number;  // nullptr: not a whole number
    } cases[] = {
        {"7", "7"}, {"+7", "7"}, {"-7", "-7"}, {"007", "7"}, {"-000", "0"}, {"+0", "0"},
        {"123456789012345678901234567890", "123456789012345678901234567890"},
        {"12.5", nullptr}, {"1e3", nullptr}, {"12abc", nullptr}, {"+", nullptr}, {"-", nullptr},
        {"--7", nullptr}, {"1_000", nullptr}, {"\xd9\xa3", nullptr}, {"0x1F", nullptr},
    };
    for (const auto &c : cases) {
        Outcome o = scan("  " + c.word + " 1\n");
        if (c.number) {
            EXPECT_EQ(o.state, State::FOUND) << c.word;
            EXPECT_EQ(o.number, c.number) << c.word;
        } else {
            EXPECT_EQ(o.state, State::NO_DATA) << c.word;
        }
    }
}

TEST(Tabdump, PiecesOfAnySizeGiveTheSameOutcome) {
    const std::string inputs[] = {
        EXAMPLE,
        "h\r\n\xc3\xa9\xc3\xa9""Column 1 \xe2\x82\xac\r\n\r\n\xf0\x9f\x98\x80  Column 2 \xf0\x9f\x98\x80\r\r  -12 3\r",
        "x\xed\xa0\x80y\r\xe0\x80\x80\n  Column 1 A\n\xf4\x90\x80\x80\n5",
        "a\n  Column 1\n",
        "only text\r\nno data\r",
    };
    std::mt19937 rng(28);
    for (const std::string &in : inputs) {
        const Outcome whole = scan(in);
        for (std::size_t n = 1; n <= 5; ++n) EXPECT_EQ(scan(in, -1, {n}), whole) << n;
        for (int k = 0; k < 20; ++k) {
            std::vector<std::size_t> pieces;
            for (int i = 0; i < 8; ++i) pieces.push_back(1 + rng() % 7);
            EXPECT_EQ(scan(in, -1, pieces), whole);
        }
    }
}

TEST(Tabdump, FeedStopsOnceDecided) {
    Scanner s(-1, 1 << 20);
    const std::string head = "  Column 1 A\n42 7\n";
    EXPECT_TRUE(s.feed(head.data(), head.size()));
    const std::string more = "  Column 2 B\n";
    EXPECT_TRUE(s.feed(more.data(), more.size()));
    s.finish();
    EXPECT_EQ(s.state(), State::FOUND);
    EXPECT_EQ(s.names(), std::vector<std::string>{"A"});
    EXPECT_EQ(s.data_offset(), 13u);
}

TEST(Tabdump, LineHeldOnlyUntilItsFirstWordsAreKnown) {
    // max_line 16: what a line holds before it is decided on, never the whole line
    const std::string longer(40, 'y');
    const struct {
        std::string in;
        long long skip;
        State state;
        long long line;
        std::vector<std::string> names;
    } cases[] = {
        {std::string(16, 'x') + "\n5\n", -1, State::FOUND, 2, {}},          // up to the bound: fine
        {std::string(17, 'x') + "\n5\n", -1, State::LONG_LINE, 1, {}},      // one word past it
        {"head\n" + std::string(17, ' ') + "\n5\n", -1, State::LONG_LINE, 2, {}},
        {"head\n" + std::string(17, '\xff') + "\n5\n", -1, State::LONG_LINE, 2, {}},  // dropped bytes count
        {"  Column 1 " + longer + "\n5\n", -1, State::LONG_LINE, 1, {}},     // its name never ends
        {"free " + longer + "\n5\n", -1, State::FOUND, 2, {}},               // passed over at its first word
        {"  Column 1 A " + longer + "\n5\n", -1, State::FOUND, 2, {"A"}},    // done at its third word
        {"7 " + longer + "\n", -1, State::FOUND, 1, {}},                     // a data line of any length
        {longer + "\n5\n", 1, State::FOUND, 2, {}},                          // skipped lines are not held
        {"a\r\n" + std::string(16, 'x') + "\r\n5", -1, State::FOUND, 3, {}},
    };
    for (const auto &c : cases) {
        const Outcome whole = scan(c.in, c.skip, {}, 16);
        EXPECT_EQ(whole.state, c.state) << c.in;
        EXPECT_EQ(whole.line, c.line) << c.in;
        EXPECT_EQ(whole.names, c.names) << c.in;
        for (std::size_t n = 1; n <= 5; ++n) EXPECT_EQ(scan(c.in, c.skip, {n}, 16), whole) << c.in;

        Scanner s(c.skip, 16);
        for (char b : c.in) {
            s.feed(&b, 1);
            EXPECT_LE(s.line_text().size(), 16u) << c.in;
        }
    }
}
