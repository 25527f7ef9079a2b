// Scan of a trace-header dump up to its first data line.
//
// The dump is text: a header part of free lines and column header lines
// ("  Column <n> <name> ..."), then the data part, one trace a line. The scan
// finds the column names and where the data part starts; the data part itself
// is left to a table reader.
//
// The bytes are taken as UTF-8 with undecodable bytes dropped (they take no
// character position), and lines end at LF, CR LF or a lone CR, as a text-mode
// read with universal newlines sees them. Lines are numbered from 1; every line
// counts, blank ones included.
//
// A line numbered up to `skip_lines` is passed over unseen. Of the others:
//   - a column header line has "Column" as its characters 3 to 8; its name is
//     its third word (words are the runs of non-white-space characters, white
//     space being what Python's str.split() splits at);
//   - the first data line is the first other line whose first word is a whole
//     number: an optional sign and a run of the decimal digits 0-9;
//   - every other line is passed over.
// The scan ends at the first data line, at a column header line with fewer
// than three words, at a line that runs past `max_line` bytes before the scan
// can tell what it is, or at the end of the input.
//
// A line is decided on as soon as its first words are known: a column header
// line once its third word has ended, any other line once its first word has
// ended (and its characters 3 to 8 are known not to be "Column"). Only the part
// of a line before that point is held, so a long data line or a long free line
// costs nothing, and the part held never exceeds `max_line` bytes of input.
//
// Bytes go in by feed() in pieces of any size (a UTF-8 sequence or a CR LF
// may be split between two pieces); nothing here reads a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tabdump {

enum class State {
    SCANNING,        // more input wanted
    FOUND,           // the first data line was found
    NO_DATA,         // the input ended before a first data line
    SHORT_COLUMN,    // a column header line with fewer than three words
    LONG_LINE,       // a line ran past max_line bytes before it was decided on
};

class Scanner {
public:
    Scanner(long long skip_lines, std::size_t max_line);

    // Takes the next bytes. Returns true once the outcome is decided; later
    // bytes are then ignored.
    bool feed(const char *data, std::size_t n);
    // The end of the input (a last line without line end counts).
    void finish();

    State state() const { return state_; }
    // Column names in file order (UTF-8), repeats included.
    const std::vector<std::string> &names() const { return names_; }
    // FOUND: the first data line's number; NO_DATA: the number of lines;
    // SHORT_COLUMN, LONG_LINE: the number of that line.
    long long line_number() const { return line_no_; }
    // FOUND: the byte offset in the input where the first data line starts.
    std::uint64_t data_offset() const { return line_start_; }
    // FOUND: the first word of the first data line as a decimal text, "-" for
    // a negative value, no leading zeros ("+007" gives "7", "-0" gives "0").
    const std::string &first_number() const { return first_number_; }
    // SHORT_COLUMN: the line's text (UTF-8) without its line end. Otherwise
    // the part of the current line held so far (at most max_line bytes).
    const std::string &line_text() const { return line_; }

private:
    void put_byte(unsigned char b);
    void put_char(char32_t c, std::uint64_t end);
    void end_line(std::uint64_t next_start);
    void take(char32_t c);
    void close_word(std::size_t end);
    void decide(bool at_end);
    void stop(State s);
    bool holding() const { return !passed_ && line_no_ + 1 > skip_lines_; }

    long long skip_lines_;
    std::size_t max_line_;
    State state_ = State::SCANNING;
    std::vector<std::string> names_;
    std::string first_number_;

    // decoder
    std::uint64_t pos_ = 0;       // bytes taken so far
    char32_t cp_ = 0;             // the code point being assembled
    int need_ = 0;                // continuation bytes still wanted
    unsigned char lo_ = 0x80, hi_ = 0xBF;  // range of the next continuation byte

    // lines
    long long line_no_ = 0;       // lines ended so far, then the current one
    std::uint64_t line_start_ = 0;
    bool after_cr_ = false;       // a CR ended the last line: a LF next belongs to it
    bool in_line_ = false;        // the current line has a character

    // the current line, while it is examined and not yet decided on
    std::string line_;            // its text so far (UTF-8)
    bool passed_ = false;         // decided on: the rest of the line is not looked at
    int chars_ = 0;               // its characters so far, counted up to 8
    enum class Column { UNKNOWN, YES, NO } column_ = Column::UNKNOWN;
    int words_ = 0;               // words ended so far
    bool in_word_ = false;
    std::size_t word_start_ = 0;  // of the word being read, in line_
    std::size_t first_[2] = {0, 0}, third_[2] = {0, 0};  // start and end in line_
};

// True for the characters at which Python's str.split() splits.
bool is_space(char32_t c);

}  // namespace tabdump
