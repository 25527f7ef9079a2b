// The XML property sets of a dataset: nested <parset name=...> elements holding
// <par name=... type=...> values, lists separated by white space.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/sysio/errors.hpp"

// A dataset that does not follow the layout (missing or malformed entries)
// throws sysio::FormatError, a refusal of the system sysio::SysError.
namespace js {

struct Par {
    std::string name, type, value;
};

struct Parset {
    std::string name;
    std::vector<Par> pars;
    std::vector<Parset> children;

    const Par *find(const std::string &par) const;
    const Parset *child(const std::string &set) const;
    Parset &add_child(const std::string &set);
    void set(const std::string &par, const std::string &type, const std::string &value);

    // Typed access; `where` names the file in errors.
    std::string text(const std::string &par, const std::string &where) const;
    std::vector<std::string> list(const std::string &par, const std::string &where) const;
    int64_t integer(const std::string &par, const std::string &where) const;
    std::vector<int64_t> ints(const std::string &par, const std::string &where) const;
    std::vector<double> doubles(const std::string &par, const std::string &where) const;
};

// Parse a document whose root element is a parset; `where` names it in errors.
Parset parse_parset(const std::string &xml, const std::string &where);
std::string to_xml(const Parset &root);

// Items of a value list: separated by white space, a double-quoted item kept whole.
std::vector<std::string> split_values(const std::string &value);
// One value list as written: items quoted when they hold blanks.
std::string join_values(const std::vector<std::string> &items, bool one_per_line);

int64_t parse_int(const std::string &s, const std::string &what);
double parse_double(const std::string &s, const std::string &what);
std::string format_double(double v);
std::string format_int(int64_t v);

// Why an XML 1.0 document cannot hold `text` as it is, "holds ..." ("" when it
// can): a byte that is no UTF-8, or a character outside XML's (a control
// character but tab and line ends, a surrogate, U+FFFE, U+FFFF), which no
// conforming parser reads.
std::string xml_fault(const std::string &text);

}  // namespace js
