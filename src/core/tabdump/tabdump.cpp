#include "core/tabdump/tabdump.hpp"

namespace tabdump {

namespace {

void append_utf8(std::string &out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// An optional sign and one or more of 0-9, as a plain decimal text; false otherwise.
bool whole_number(const std::string &word, std::string &out) {
    std::size_t i = 0;
    bool negative = false;
    if (!word.empty() && (word[0] == '+' || word[0] == '-')) {
        negative = word[0] == '-';
        i = 1;
    }
    if (i == word.size()) return false;
    for (std::size_t k = i; k < word.size(); ++k)
        if (word[k] < '0' || word[k] > '9') return false;
    while (i + 1 < word.size() && word[i] == '0') ++i;
    out = word.substr(i);
    if (negative && out != "0") out.insert(out.begin(), '-');
    return true;
}

}  // namespace

bool is_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
           c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

Scanner::Scanner(long long skip_lines, std::size_t max_line) : skip_lines_(skip_lines), max_line_(max_line) {}

bool Scanner::feed(const char *data, std::size_t n) {
    for (std::size_t k = 0; k < n && state_ == State::SCANNING; ++k) put_byte(static_cast<unsigned char>(data[k]));
    return state_ != State::SCANNING;
}

void Scanner::finish() {
    if (state_ != State::SCANNING) return;
    need_ = 0;  // a sequence cut off by the end is dropped
    if (in_line_) end_line(pos_);
    if (state_ == State::SCANNING) state_ = State::NO_DATA;
}

// UTF-8 with undecodable bytes dropped: a sequence that breaks off loses the
// bytes taken so far, and the byte that broke it starts afresh (as Python's
// decoder with errors="ignore" does).
void Scanner::put_byte(unsigned char b) {
    ++pos_;
    // A line still undecided past the bound is refused before this byte is
    // taken. Counted in input bytes, dropped ones too: a line of undecodable
    // bytes holds nothing, but it has to end somewhere.
    if (b != '\n' && b != '\r' && holding() && pos_ - line_start_ > max_line_) {
        stop(State::LONG_LINE);
        return;
    }
    if (need_ > 0) {
        if (b >= lo_ && b <= hi_) {
            cp_ = (cp_ << 6) | (b & 0x3F);
            lo_ = 0x80;
            hi_ = 0xBF;
            if (--need_ == 0) put_char(cp_, pos_);
            return;
        }
        need_ = 0;
    }
    lo_ = 0x80;
    hi_ = 0xBF;
    if (b < 0x80) {
        put_char(b, pos_);
    } else if (b >= 0xC2 && b <= 0xDF) {
        need_ = 1;
        cp_ = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need_ = 2;
        cp_ = b & 0x0F;
        if (b == 0xE0) lo_ = 0xA0;  // no overlong forms
        if (b == 0xED) hi_ = 0x9F;  // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        need_ = 3;
        cp_ = b & 0x07;
        if (b == 0xF0) lo_ = 0x90;
        if (b == 0xF4) hi_ = 0x8F;  // nothing above U+10FFFF
    }
}

void Scanner::put_char(char32_t c, std::uint64_t end) {
    if (after_cr_) {
        after_cr_ = false;
        if (c == '\n') {
            line_start_ = end;
            return;
        }
    }
    if (c == '\n' || c == '\r') {
        after_cr_ = c == '\r';
        end_line(end);
        return;
    }
    in_line_ = true;
    if (holding()) take(c);
}

// One more character of a line not yet decided on.
void Scanner::take(char32_t c) {
    static const char32_t COLUMN[] = {'C', 'o', 'l', 'u', 'm', 'n'};
    const std::size_t at = line_.size();
    append_utf8(line_, c);
    if (chars_ < 8) {
        ++chars_;
        if (chars_ >= 3 && column_ == Column::UNKNOWN) {
            if (c != COLUMN[chars_ - 3])
                column_ = Column::NO;
            else if (chars_ == 8)
                column_ = Column::YES;
        }
    }
    if (is_space(c)) {
        if (in_word_) close_word(at);
    } else if (!in_word_) {
        in_word_ = true;
        word_start_ = at;
    }
    decide(false);
}

// The word being read ends at `end` of line_; words are cut as str.split() cuts them.
void Scanner::close_word(std::size_t end) {
    in_word_ = false;
    ++words_;
    if (words_ == 1) first_[0] = word_start_, first_[1] = end;
    if (words_ == 3) third_[0] = word_start_, third_[1] = end;
}

// Settles the line once what it is can be told: a column header line by its
// third word, any other line by its first. At the line's end every open
// question has its answer.
void Scanner::decide(bool at_end) {
    if (column_ == Column::UNKNOWN && at_end) column_ = Column::NO;
    if (column_ == Column::YES) {
        if (words_ >= 3) {
            names_.push_back(line_.substr(third_[0], third_[1] - third_[0]));
            passed_ = true;
        } else if (at_end) {
            stop(State::SHORT_COLUMN);
        }
    } else if (column_ == Column::NO) {
        if (words_ >= 1) {
            if (whole_number(line_.substr(first_[0], first_[1] - first_[0]), first_number_))
                stop(State::FOUND);
            else
                passed_ = true;
        } else if (at_end) {
            passed_ = true;  // a blank line
        }
    }
    if (passed_) line_.clear();
}

void Scanner::stop(State s) {
    state_ = s;
    ++line_no_;  // the current line's number
}

void Scanner::end_line(std::uint64_t next_start) {
    if (holding()) {
        if (in_word_) close_word(line_.size());
        decide(true);
        if (state_ != State::SCANNING) return;  // keeps the line's start and text
    }
    ++line_no_;
    line_.clear();
    passed_ = false;
    chars_ = 0;
    column_ = Column::UNKNOWN;
    words_ = 0;
    in_word_ = false;
    in_line_ = false;
    line_start_ = next_start;
}

}  // namespace tabdump
