/*
 * Turns XML text into a tree of Parset nodes and back through pugixml, and converts between the
 * raw text of an entry and strings, integers and doubles. parse_parset() fills the tree by way of
 * load(); the typed getters then all go through list(), which finds the entry and splits its text,
 * and numbers end in parse_number(). A missing entry or malformed number becomes a FormatError
 * naming its place. For writing, set() and add_child() build the tree and to_xml() passes it to
 * save(). Values are written without asking xml_fault(), so a caller with doubtful text has to ask
 * first.
 */
#include "core/javaseis/parset.hpp"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <sstream>

#include <pugixml.hpp>

namespace js {

using sysio::FormatError;

// The first of several entries with one name wins. The pointer goes into `pars`, so a later set()
// that appends may leave it dangling.
const Par *Parset::find(const std::string &par) const {
    for (const auto &p : pars)
        if (p.name == par) return &p;
    return nullptr;
}

const Parset *Parset::child(const std::string &set) const {
    for (const auto &c : children)
        if (c.name == set) return &c;
    return nullptr;
}

// The reference holds until the next child is added, which may move the vector. load() finishes
// filling one child before it adds its sibling.
Parset &Parset::add_child(const std::string &set) {
    children.push_back(Parset{set, {}, {}});
    return children.back();
}

// An existing entry keeps its place in the order, so rewriting a value does not reshuffle the XML.
void Parset::set(const std::string &par, const std::string &type, const std::string &value) {
    for (auto &p : pars)
        if (p.name == par) {
            p.type = type;
            p.value = value;
            return;
        }
    pars.push_back(Par{par, type, value});
}

// A single item comes back without its quotes. Several are joined again with a blank at both ends,
// so a value of two words a and b gives " a b ".
std::string Parset::text(const std::string &par, const std::string &where) const {
    auto items = list(par, where);
    if (items.empty()) return std::string();
    if (items.size() == 1) return items[0];
    return join_values(items, false);
}

// An absent entry throws, while one that is there with blank text gives an empty list.
std::vector<std::string> Parset::list(const std::string &par, const std::string &where) const {
    const Par *p = find(par);
    if (!p) throw FormatError(where + ": no entry " + par + " in parset " + name);
    return split_values(p->value);
}

// Exactly one item is needed: no item gives empty text and several give text starting with a
// blank, and parse_int() refuses both.
int64_t Parset::integer(const std::string &par, const std::string &where) const {
    return parse_int(text(par, where), where + ": " + par);
}

std::vector<int64_t> Parset::ints(const std::string &par, const std::string &where) const {
    std::vector<int64_t> out;
    for (const auto &s : list(par, where)) out.push_back(parse_int(s, where + ": " + par));
    return out;
}

std::vector<double> Parset::doubles(const std::string &par, const std::string &where) const {
    std::vector<double> out;
    for (const auto &s : list(par, where)) out.push_back(parse_double(s, where + ": " + par));
    return out;
}

namespace {

// Descriptions nest a few levels; a hand-made document nested deeper than this
// is refused rather than walked into a stack overflow.
const int MAX_DEPTH = 64;

// The root is depth 0. The name is set here, which is why children are added nameless before the
// recursion. Absent attributes read as empty strings, and elements other than par and parset are
// passed over.
void load(const pugi::xml_node &node, Parset &ps, int depth, const std::string &where) {
    if (depth > MAX_DEPTH) throw FormatError(where + ": parsets nested too deep");
    ps.name = node.attribute("name").value();
    for (pugi::xml_node c : node.children()) {
        if (c.type() != pugi::node_element) continue;
        std::string tag = c.name();
        if (tag == "par")
            ps.pars.push_back(Par{c.attribute("name").value(), c.attribute("type").value(),
                                  c.text().get()});
        else if (tag == "parset")
            load(c, ps.add_child(std::string()), depth + 1, where);
    }
}

// `node` is the element already appended for this set. Entries go before nested sets, as the tree
// does not record how the two were interleaved in a document read.
void save(const Parset &ps, pugi::xml_node node) {
    node.append_attribute("name") = ps.name.c_str();
    for (const auto &p : ps.pars) {
        pugi::xml_node e = node.append_child("par");
        e.append_attribute("name") = p.name.c_str();
        e.append_attribute("type") = p.type.c_str();
        e.append_child(pugi::node_pcdata).set_value(p.value.c_str());
    }
    for (const auto &c : ps.children) save(c, node.append_child("parset"));
}

// The same four characters make join_values() quote an item; the two must agree for a list to read
// back as written.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

Parset parse_parset(const std::string &xml, const std::string &where) {
    pugi::xml_document doc;
    pugi::xml_parse_result res = doc.load_buffer(xml.data(), xml.size());
    if (!res)
        throw FormatError(where + ": not well-formed XML (" + res.description() + " at byte " +
                          std::to_string(res.offset) + ")");
    pugi::xml_node root = doc.document_element();
    if (std::string(root.name()) != "parset") throw FormatError(where + ": root element is not a parset");
    Parset ps;
    load(root, ps, 0, where);
    return ps;
}

std::string to_xml(const Parset &root) {
    pugi::xml_document doc;
    pugi::xml_node decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "UTF-8";
    save(root, doc.append_child("parset"));
    std::ostringstream out;
    doc.save(out, "  ", pugi::format_indent, pugi::encoding_utf8);
    return out.str();
}

// A quote counts only at the start of an item, so a"b stays one plain item. "" yields an empty
// item, and an unclosed quote takes the rest of the text.
std::vector<std::string> split_values(const std::string &value) {
    std::vector<std::string> out;
    size_t i = 0, n = value.size();
    while (i < n) {
        while (i < n && is_blank(value[i])) ++i;
        if (i >= n) break;
        if (value[i] == '"') {
            size_t end = value.find('"', i + 1);
            if (end == std::string::npos) end = n;
            out.push_back(value.substr(i + 1, end - i - 1));
            i = end + 1;
        } else {
            size_t start = i;
            while (i < n && !is_blank(value[i])) ++i;
            out.push_back(value.substr(start, i - start));
        }
    }
    return out;
}

// An empty item is quoted too, or it would vanish on reading: the items a b, nothing and c become
// "a b" "" c, with a blank or line end before and after the whole.
std::string join_values(const std::vector<std::string> &items, bool one_per_line) {
    std::string out = one_per_line ? "\n" : " ";
    for (const auto &it : items) {
        bool quote = it.empty() || it.find_first_of(" \t\r\n") != std::string::npos;
        out += quote ? "\"" + it + "\"" : it;
        out += one_per_line ? "\n" : " ";
    }
    return out;
}

namespace {

// The whole text as a number (a leading '+' allowed), else FormatError "what: <kind><text>".
template <class T>
T parse_number(const std::string &s, const std::string &what, const char *kind) {
    T v = 0;
    const char *b = s.data(), *e = s.data() + s.size();
    // from_chars() takes a minus sign but no plus, so the plus is stepped over. It skips no blanks
    // either and reports overflow, and the test below also refuses leftovers such as the x of 12x.
    if (b != e && *b == '+') ++b;
    auto r = std::from_chars(b, e, v);
    if (r.ec != std::errc() || r.ptr != e) throw FormatError(what + ": " + kind + s);
    return v;
}

}  // namespace

int64_t parse_int(const std::string &s, const std::string &what) {
    return parse_number<int64_t>(s, what, "not an integer: ");
}

double parse_double(const std::string &s, const std::string &what) {
    return parse_number<double>(s, what, "not a number: ");
}

// to_chars() gives the shortest text that reads back to the same double, whatever the locale. 3
// becomes 3.0, 1e+20 stays as it is, and the n in the search set keeps inf and nan from gaining a
// ".0".
std::string format_double(double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    std::string s(buf, r.ptr);
    // keep a decimal point so the value reads back as a floating value anywhere
    if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
    return s;
}

std::string format_int(int64_t v) { return std::to_string(v); }

// Decodes one character per round and returns at the first fault. The bytes E2 82 AC give 2, then
// 0x82, then U+20AC, which is allowed.
std::string xml_fault(const std::string &text) {
    const auto hex = [](uint32_t c) {
        char b[16];
        std::snprintf(b, sizeof b, "U+%04X", c);
        return std::string(b);
    };
    for (size_t i = 0; i < text.size();) {
        const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
        const unsigned char b = byte(i);
        // The lead byte tells the length; 0 marks a byte that cannot start a character.
        size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
        uint32_t c = n == 1 ? b : n == 2 ? b & 0x1Fu : n == 3 ? b & 0x0Fu : b & 0x07u;
        for (size_t k = 1; n && k < n; ++k) {
            // A sequence cut off by the end of the text or by a wrong byte sets n to 0, which also
            // ends the loop.
            if (i + k >= text.size() || (byte(i + k) & 0xC0) != 0x80) n = 0;
            else c = (c << 6) | (byte(i + k) & 0x3Fu);
        }
        // the shortest form only, and no more than Unicode holds
        static const uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
        // `least` refuses overlong forms: C0 80 decodes to 0, below the 0x80 that two bytes must
        // reach.
        if (!n || c < least[n] || c > 0x10FFFF)
            return "holds a byte that is no UTF-8 (at byte " + std::to_string(i) + ")";
        // Surrogates pass the decoding above, so ED A0 80 is reported here as U+D800 and not as a
        // bad byte.
        const bool allowed = c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
                             (c >= 0xE000 && c <= 0xFFFD) || c >= 0x10000;
        if (!allowed) return "holds " + hex(c) + ", a character XML 1.0 does not allow";
        i += n;
    }
    return std::string();
}

}  // namespace js
