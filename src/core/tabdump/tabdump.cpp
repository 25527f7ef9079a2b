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

// The next code point of text that this file encoded itself (so valid UTF-8).
char32_t next_char(const std::string &s, std::size_t &i) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    int n = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
    char32_t c = n == 0 ? b : n == 1 ? (b & 0x1F) : n == 2 ? (b & 0x0F) : (b & 0x07);
    ++i;
    for (; n > 0; --n, ++i) c = (c << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
    return c;
}

// The words of a line, as str.split() cuts them; at most `most` of them.
std::vector<std::string> words(const std::string &line, std::size_t most) {
    std::vector<std::string> out;
    std::size_t i = 0, start = 0;
    bool in_word = false;
    while (i < line.size()) {
        const std::size_t at = i;
        const char32_t c = next_char(line, i);
        if (is_space(c)) {
            if (in_word) {
                out.push_back(line.substr(start, at - start));
                if (out.size() == most) return out;
            }
            in_word = false;
        } else if (!in_word) {
            in_word = true;
            start = at;
        }
    }
    if (in_word) out.push_back(line.substr(start));
    return out;
}

bool is_column_line(const std::string &line) {
    static const char32_t COLUMN[] = {'C', 'o', 'l', 'u', 'm', 'n'};
    std::size_t i = 0;
    for (int k = 0; k < 8; ++k) {
        if (i >= line.size()) return false;
        const char32_t c = next_char(line, i);
        if (k >= 2 && c != COLUMN[k - 2]) return false;
    }
    return true;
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

Scanner::Scanner(long long skip_lines) : skip_lines_(skip_lines) {}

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
    if (line_no_ + 1 > skip_lines_) append_utf8(line_, c);
}

void Scanner::end_line(std::uint64_t next_start) {
    ++line_no_;
    if (line_no_ > skip_lines_) {
        examine();
        if (state_ != State::SCANNING) return;  // keeps the line's start and text
    }
    line_.clear();
    in_line_ = false;
    line_start_ = next_start;
}

void Scanner::examine() {
    if (is_column_line(line_)) {
        std::vector<std::string> w = words(line_, 3);
        if (w.size() < 3) {
            state_ = State::SHORT_COLUMN;
            return;
        }
        names_.push_back(std::move(w[2]));
        return;
    }
    std::vector<std::string> w = words(line_, 1);
    if (!w.empty() && whole_number(w[0], first_number_)) state_ = State::FOUND;
}

}  // namespace tabdump
