// ASCII export of chosen properties: one column per property, one line per
// vertex, written by NumPy's savetxt (Python's own % formatting).
//
// What is written reads back as the values in the formats given, or nothing is
// written: every format formats one value, and no cell holds a line end, a NUL
// or the delimiter (with the space delimiter, where a reader tells columns
// apart by runs of blanks, no blank inside a cell, no empty cell and no white
// space but blanks). Each
// refusal names the file and the property, format or header at fault.
#include <cstring>

#include "kit/exact.hpp"
#include "kit/paths.hpp"
#include "kit/replace.hpp"

#include "plugins/gopoint/point/parts.hpp"

namespace py = pybind11;

namespace point_parts {

namespace {

using File = kit::OrFile<kit::Target>;

[[noreturn]] void refuse(PyObject *type, const File &fn, const py::str &text) {
    kit::raise_obj(type, kit::format("cannot write {}: {}", fn.name(), text));
}

bool is_text(py::handle o) { return PyUnicode_Check(o.ptr()); }

bool holds_line_end(const py::str &s) {
    return s.contains(py::str("\n")) || s.contains(py::str("\r")) || s.contains(py::str(std::string(1, '\0')));
}

// The one conversion of a printf format and the literal text around it.
struct Format {
    py::str text;
    py::str key;  // how a refusal names it: formats[j]
    char type = 0;
    bool lead_blank = false;   // padding or the blank flag may begin its output with blanks
    bool trail_blank = false;  // left-justified padding may end it with blanks
    bool precision = false;
    py::str prefix, suffix;
    py::str unpadded;  // the format without its width: the cell of the value alone
};

// A format as UTF-8 bytes, and back: a lone surrogate in it passes through
// (the target's encoding is checked later, for what is written).
std::string bytes_of(const py::str &s) { return py::bytes(s.attr("encode")("utf-8", "surrogatepass")); }
py::str text_of(const std::string &s) {
    return py::reinterpret_steal<py::str>(PyUnicode_DecodeUTF8(s.data(), py::ssize_t(s.size()), "surrogatepass"));
}

// Why `f` is no format of exactly one value, or "" when it is one.
std::string parse(const std::string &f, Format &out) {
    std::string literal[2];
    int seen = 0;
    for (size_t i = 0; i < f.size();) {
        if (f[i] != '%') {
            literal[seen] += f[i++];
            continue;
        }
        if (i + 1 < f.size() && f[i + 1] == '%') {
            literal[seen] += '%';
            i += 2;
            continue;
        }
        if (seen) return "formats more than one value";
        ++i;
        if (i < f.size() && f[i] == '(') return "takes its value by name";
        bool minus = false, blank = false, zero = false, width = false;
        for (; i < f.size() && std::strchr("#0- +", f[i]) != nullptr; ++i) {
            minus |= f[i] == '-';
            blank |= f[i] == ' ';
            zero |= f[i] == '0';
        }
        if (i < f.size() && f[i] == '*') return "takes its width from another value";
        const size_t width_at = i;
        for (; i < f.size() && f[i] >= '0' && f[i] <= '9'; ++i) width = true;
        out.unpadded = text_of(f.substr(0, width_at) + f.substr(i));
        if (i < f.size() && f[i] == '.') {
            out.precision = true;
            ++i;
            if (i < f.size() && f[i] == '*') return "takes its precision from another value";
            while (i < f.size() && f[i] >= '0' && f[i] <= '9') ++i;
        }
        while (i < f.size() && std::strchr("hlL", f[i]) != nullptr) ++i;
        if (i >= f.size()) return "ends inside its conversion";
        const char t = f[i++];
        if (t == '\0' || std::strchr("diouxXeEfFgGcrsa", t) == nullptr) return "holds no conversion";
        const bool numeric = std::strchr("crsa", t) == nullptr;
        out.type = t;
        out.lead_blank = (blank && numeric) || (width && !minus && !(zero && numeric));
        out.trail_blank = width && minus;
        seen = 1;
    }
    if (!seen) return "formats no value";
    out.prefix = text_of(literal[0]);
    out.suffix = text_of(literal[1]);
    return "";
}

// With the space delimiter a reader splits on runs of blanks.
bool splits_on_blanks(const py::str &delimiter) {
    return py::len(delimiter) > 0 && py::len(delimiter.attr("strip")(" ")) == 0;
}

size_t words(py::handle s) { return py::len(s.attr("split")()); }

// Whether the only white space in s is blanks. Readers of a file with the
// space delimiter part a line at runs of blanks, some at tabs or at any white
// space too: a cell that holds other white space reads back as one reader
// has it, and not as the next.
bool blanks_alone(const py::str &s) {
    py::str rest = s.attr("replace")(" ", "");
    return py::len(py::str("").attr("join")(rest.attr("split")())) == py::len(rest);
}

void check_format(const File &fn, const Format &f, const py::str &delimiter) {
    auto bad = [&](const char *why) {
        refuse(PyExc_ValueError, fn, kit::format("{} = {!r} {}", f.key, f.text, why));
    };
    if (holds_line_end(f.prefix) || holds_line_end(f.suffix)) bad("holds a line end or a NUL");
    if (!splits_on_blanks(delimiter)) {
        if (f.prefix.contains(delimiter) || f.suffix.contains(delimiter))
            refuse(PyExc_ValueError, fn, kit::format("{} = {!r} holds the delimiter {!r}", f.key, f.text, delimiter));
        return;
    }
    const bool before = words(f.prefix) > 0, after = words(f.suffix) > 0;
    const bool apart_before = before && (py::len(f.prefix.attr("rstrip")()) < py::len(f.prefix) || f.lead_blank);
    const bool apart_after = after && (py::len(f.suffix.attr("lstrip")()) < py::len(f.suffix) || f.trail_blank);
    if (words(f.prefix) > 1 || words(f.suffix) > 1 || apart_before || apart_after)
        bad("puts blanks inside a column, where the space delimiter splits it");
    if (!blanks_alone(f.prefix) || !blanks_alone(f.suffix)) bad("holds white space other than blanks");
}

// fmt % (value,), a number as the number it is (kit::percent), or a refusal
// naming the property, the format and the value.
py::str cell(const File &fn, const py::handle name, const Format &f, py::handle value) {
    try {
        return kit::percent(f.text, value);
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_TypeError) && !e.matches(PyExc_ValueError) && !e.matches(PyExc_OverflowError)) throw;
        refuse(e.matches(PyExc_TypeError) ? PyExc_TypeError : PyExc_ValueError, fn,
               kit::format("property {!r}: {} = {!r} does not format the value {!r}: {}", name, f.key, f.text,
                           value, e.value()));
    }
}

// Whether Python's % would format a value of the column through the double
// nearest to it where the number it is has more: a fixed or floating point
// conversion of objects (a Decimal, a Fraction, a large int), of long doubles,
// or of 64-bit integers beyond 2**53.
bool needs_exact(const Format &f, const py::array &column) {
    if (std::strchr("eEfFgG", f.type) == nullptr || column.size() == 0) return false;
    const char kind = column.dtype().kind();
    if (kind == 'O') return true;
    if (kind == 'f') return column.itemsize() > 8;
    if ((kind != 'i' && kind != 'u') || column.itemsize() < 8) return false;
    const py::int_ most(int64_t(1) << 53);
    return py::int_(column.attr("max")()) > most || py::int_(column.attr("min")()) < -most;
}

// The cells of such a column, each formatted as the number it is, to be
// written as they are ("%s").
py::array exact_cells(const File &fn, py::handle name, const Format &f, const py::array &column) {
    py::list cells;
    for (py::handle value : column) cells.append(cell(fn, name, f, value));
    return kit::np().attr("array")(cells, py::arg("dtype") = "O");
}

// What savetxt encodes the text with: an open text file's own encoding and
// errors, Latin-1 for an open binary one (as savetxt encodes for it), open()'s
// default for a path. None where any text is taken (a StringIO).
struct Encoding {
    py::object name, errors;
};

Encoding encoding_of(const File &fn) {
    py::module_ io = py::module_::import("io");
    if (fn.is_path()) return {io.attr("TextIOWrapper")(io.attr("BytesIO")()).attr("encoding"), py::str("strict")};
    py::object f = fn.name();
    if (py::hasattr(f, "encoding")) {
        py::object errors = py::getattr(f, "errors", py::none());
        return {f.attr("encoding"), errors.is_none() ? py::str("strict") : errors};
    }
    if (py::isinstance(f, io.attr("TextIOBase"))) return {py::none(), py::none()};
    return {py::str("latin1"), py::str("strict")};
}

// s as the target's encoding takes it. Checked before anything is written: an
// open file would keep what came before the text that fails. The codec's
// error names the target and `what` in its reason.
void check_encodes(const File &fn, const Encoding &enc, const py::str &s, const py::str &what) {
    if (enc.name.is_none()) return;
    try {
        s.attr("encode")(enc.name, enc.errors);
    } catch (py::error_already_set &e) {
        if (e.matches(PyExc_LookupError)) return;  // a codec Python does not know: the file's own write tells
        if (!e.matches(PyExc_UnicodeEncodeError)) throw;
        kit::raise_naming(e, kit::format("{}: {}", fn.name(), what));
    }
}

// Whether the cell of the value alone (its format without a width) begins or
// ends with a blank: the text's own, which the space delimiter takes for its run.
bool edged(const File &fn, py::handle name, const Format &f, py::handle value) {
    Format bare = f;
    bare.text = f.unpadded;
    const py::str own = cell(fn, name, bare, value);
    return py::len(own.attr("strip")(" ")) != py::len(own);
}

// Formats every value of a column whose conversion may write anything (a text,
// a character), and refuses a cell that would not read back as itself, or
// that the target's encoding does not take. With the space delimiter, the
// blanks a width pads a cell with join the run that parts the columns, but a
// text's own blanks at its edges would be lost with them.
void check_cells(const File &fn, py::handle name, const Format &f, const py::array &column,
                 const py::str &delimiter, const Encoding &enc) {
    const bool runs = splits_on_blanks(delimiter);
    for (py::handle value : column) {
        py::str s = cell(fn, name, f, value);
        const py::str what = kit::format("property {!r}: the value {!r} formatted by {} = {!r}", name, value, f.key, f.text);
        const char *why = nullptr;
        if (holds_line_end(s))
            why = "a line end or a NUL";
        else if (runs ? words(s) != 1 : bool(s.contains(delimiter)))
            why = runs ? "no word, or blanks where the space delimiter splits it" : "the delimiter";
        else if (runs && !blanks_alone(s))
            why = "white space other than blanks";
        else if (runs && edged(fn, name, f, value))
            why = "blanks at its edges, which the space delimiter takes for its own (it would read back without them)";
        if (why) refuse(PyExc_ValueError, fn, kit::format("{} holds {}", what, py::str(why)));
        check_encodes(fn, enc, s, what);
    }
}

// Whether the conversion may write a character that no number's text holds.
bool writes_anything(const Format &f, const py::array &column) {
    if (f.type == 'c') return true;
    if (std::strchr("rsa", f.type) == nullptr) return false;
    return std::strchr("biuf", column.dtype().kind()) == nullptr || f.precision;
}

// savetxt of the text file, compressed by the end of its name as savetxt
// compresses (.gz, .bz2, .xz, .lzma), written to `out`: by the open file's
// own path, whose end savetxt would otherwise take for the file's name, where
// one reaches it. A gzip header names the file as the caller named it.
void savetxt_to(py::object savetxt, const py::str &name, kit::Replacing &out, py::object table, py::dict kw) {
    py::module_ os_path = py::module_::import("os.path");
    const std::string end = py::str(os_path.attr("splitext")(name)[py::int_(1)]);
    if (end != ".gz" && end != ".bz2" && end != ".xz" && end != ".lzma") {
        if (out.named())
            savetxt(out.path(), table, **kw);
        else  // in the text encoding savetxt opens a path with
            kit::with_file(out.open("w"), [&](py::object f) { savetxt(f, table, **kw); });
        return;
    }
    kit::with_file(out.open("wb"), [&](py::object raw) {
        py::module_ io = py::module_::import("io");
        py::object text;
        if (end == ".gz") {
            py::object gz = py::module_::import("gzip").attr("GzipFile")(
                py::arg("filename") = os_path.attr("basename")(name), py::arg("mode") = "wb", py::arg("fileobj") = raw);
            text = io.attr("TextIOWrapper")(gz, io.attr("text_encoding")(py::none()));
        } else {
            text = py::module_::import(end == ".bz2" ? "bz2" : "lzma").attr("open")(raw, "wt");
        }
        kit::with_file(text, [&](py::object f) { savetxt(f, table, **kw); });
    });
}

// savetxt into a new file beside fn, then put it in fn's place: a write that
// fails part-way (a format that does not fit a value, a full disk) leaves an
// existing file as it was and no partial file behind.
void savetxt_replacing(const kit::Mod &M, const File &fn, py::object table, py::dict kw) {
    py::object savetxt = M["np"].attr("savetxt");
    if (!fn.is_path()) {  // an open file: written as given
        savetxt(fn.name(), table, **kw);
        return;
    }
    const kit::WriterMessages messages{fn.name()};
    kit::Replacing out(fn.name());
    out.write([&] { savetxt_to(savetxt, fn.path().text(), out, table, kw); });
    out.commit();
}

// The columns as one table. Of one element type, as NumPy stacks them; else
// each column keeps its own type (stacking an int64 column beside a float one
// would round it to the float).
py::object table_of(const kit::Mod &M, const std::vector<py::array> &columns) {
    py::object np = M["np"];
    if (columns.size() == 1) return columns[0];
    bool same = true;
    for (const py::array &c : columns) same = same && c.dtype().equal(columns[0].dtype());
    if (same) return np.attr("column_stack")(py::tuple(py::cast(columns)));
    py::list fields;
    for (size_t j = 0; j < columns.size(); ++j) fields.append(py::make_tuple("f" + std::to_string(j), columns[j].dtype()));
    py::object table = np.attr("empty")(columns[0].shape(0), py::arg("dtype") = fields);
    for (size_t j = 0; j < columns.size(); ++j) table[py::str("f" + std::to_string(j))] = columns[j];
    return table;
}

}  // namespace

void add_export(kit::ClassBuilder &cb) {
    cb.method(
        "write_ascii",
        [](const kit::Mod &M, py::object self, File fn, py::object props, py::object formats, py::object delim,
           py::object headers) {
            py::object prop = self.attr("prop");
            py::object key = self.attr("prop_array_key");
            if (is_text(props) || PyBytes_Check(props.ptr()) || !PySequence_Check(props.ptr()))
                refuse(PyExc_TypeError, fn,
                       kit::format("props must be a list of property names, not {}", py::type::of(props).attr("__name__")));
            const py::ssize_t n = py::len(props);
            if (n == 0) refuse(PyExc_ValueError, fn, py::str("props names no property"));
            std::vector<py::object> names;
            std::vector<py::array> columns;
            for (py::ssize_t j = 0; j < n; ++j) {
                py::object name = props[py::int_(j)], values;
                py::array column;
                const auto named = [&](const std::function<void()> &step) {
                    try {
                        step();
                    } catch (py::error_already_set &e) {
                        // a missing name stays the KeyError of its lookup
                        if (!e.matches(PyExc_TypeError) && !e.matches(PyExc_ValueError)) throw;
                        refuse(e.matches(PyExc_TypeError) ? PyExc_TypeError : PyExc_ValueError, fn,
                               kit::format("props[{}] = {!r}: {}", j, name, e.value()));
                    }
                };
                named([&] { values = prop[name][key]; });
                // before np.asarray, which hands over what a mask hides
                const py::str masked_what = kit::format("cannot write {}: property {!r}", fn.name(), name);
                kit::refuse_masked(values, masked_what);
                named([&] { column = M["np"].attr("asarray")(values); });
                // the objects another kind of sequence holds (a pandas Series)
                if (!py::isinstance<py::array>(values) && !py::isinstance<py::list>(values) &&
                    !py::isinstance<py::tuple>(values))
                    kit::refuse_masked(column, masked_what);
                if (column.ndim() != 1)
                    refuse(PyExc_ValueError, fn,
                           kit::format("property {!r} must hold one value per vertex, not an array of shape {}", name,
                                       column.attr("shape")));
                const char kind = column.dtype().kind();
                // NumPy's array of texts drops the NULs that end one: the text would be written without them
                if ((kind == 'U' || kind == 'S') && !py::isinstance<py::array>(values))
                    for (py::handle v : values)
                        if ((PyUnicode_Check(v.ptr()) || PyBytes_Check(v.ptr())) &&
                            py::reinterpret_borrow<py::object>(v).contains(
                                PyUnicode_Check(v.ptr()) ? py::object(py::str(std::string(1, '\0')))
                                                         : py::object(py::bytes(std::string(1, '\0')))))
                            refuse(PyExc_ValueError, fn,
                                   kit::format("property {!r}: the value {!r} holds a NUL", name, v));
                if (kind == 'c' || kind == 'V')
                    refuse(PyExc_TypeError, fn,
                           kit::format("property {!r} holds {}, which no one format writes", name, column.dtype()));
                if (j > 0 && column.shape(0) != columns[0].shape(0))
                    refuse(PyExc_ValueError, fn,
                           kit::format("property {!r} holds {} values, property {!r} {}", name, column.shape(0),
                                       names[0], columns[0].shape(0)));
                names.push_back(name);
                columns.push_back(column);
            }

            py::object delimiter;
            try {
                delimiter = M["DELIMITER2CHAR"][delim];
            } catch (py::error_already_set &e) {
                if (!e.matches(PyExc_TypeError)) throw;
                refuse(PyExc_TypeError, fn, kit::format("delim {!r} is no delimiter key", delim));
            }

            if (is_text(formats) || PyBytes_Check(formats.ptr()) || !PySequence_Check(formats.ptr()))
                refuse(PyExc_TypeError, fn,
                       kit::format("formats must be a list of formats, not {}", py::type::of(formats).attr("__name__")));
            const py::ssize_t n_formats = py::len(formats);
            if (n_formats != 1 && n_formats != n)
                refuse(PyExc_ValueError, fn, py::str("Number of formats does not match number of properties"));
            std::vector<Format> fmt(static_cast<size_t>(n_formats));
            for (py::ssize_t j = 0; j < n_formats; ++j) {
                Format &f = fmt[size_t(j)];
                py::object text = formats[py::int_(j)];
                f.key = kit::format("formats[{}]", j);
                if (!is_text(text))
                    refuse(PyExc_TypeError, fn,
                           kit::format("{} must be a text, not {}: {!r}", f.key, py::type::of(text).attr("__name__"), text));
                f.text = py::reinterpret_borrow<py::str>(text);
                std::string why = parse(bytes_of(f.text), f);
                if (!why.empty()) refuse(PyExc_ValueError, fn, kit::format("{} = {!r} {}", f.key, f.text, why));
                check_format(fn, f, delimiter);
            }

            if (!is_text(headers))
                refuse(PyExc_TypeError, fn, kit::format("headers must be a text, not {}", py::type::of(headers).attr("__name__")));
            // each header line is written behind "# ": a line end of another
            // kind would start a line without it
            if (py::str(headers).contains(py::str("\r")) || py::str(headers).contains(py::str(std::string(1, '\0'))))
                refuse(PyExc_ValueError, fn, py::str("headers hold a carriage return or a NUL"));

            // numbers format as ASCII; the rest of the text is checked here
            const Encoding enc = encoding_of(fn);
            check_encodes(fn, enc, py::str(headers), py::str("headers"));
            if (columns.size() > 1) check_encodes(fn, enc, delimiter, kit::format("delim {!r}", delim));
            for (const Format &f : fmt) check_encodes(fn, enc, f.prefix + f.suffix, kit::format("{} = {!r}", f.key, f.text));
            auto format_of = [&](size_t j) -> const Format & { return fmt[n_formats == 1 ? 0 : j]; };
            for (size_t j = 0; j < columns.size(); ++j)
                if (writes_anything(format_of(j), columns[j]))
                    check_cells(fn, names[j], format_of(j), columns[j], delimiter, enc);

            py::list fmt_list;
            std::vector<py::array> written = columns;
            for (size_t j = 0; j < columns.size(); ++j) {
                const bool exact = needs_exact(format_of(j), columns[j]);
                if (exact) written[j] = exact_cells(fn, names[j], format_of(j), columns[j]);
                fmt_list.append(exact ? py::str("%s") : format_of(j).text);
            }
            py::dict kw;
            kw["fmt"] = fmt_list;
            kw["delimiter"] = delimiter;
            kw["header"] = headers;
            try {
                savetxt_replacing(M, fn, table_of(M, written), kw);
            } catch (py::error_already_set &e) {
                if (!e.matches(PyExc_TypeError) && !e.matches(PyExc_ValueError) && !e.matches(PyExc_OverflowError))
                    throw;
                // a value its format does not take: name it
                for (size_t j = 0; j < columns.size(); ++j)
                    for (py::handle value : columns[j]) cell(fn, names[j], format_of(j), value);
                throw;
            }
            kit::log(M, "info", kit::format("Written file: {}", fn.name()));
        },
        py::arg("fn"), py::arg("props"), py::arg("formats"), py::arg("delim"),
        py::arg("headers"),
        "Write properties as the columns of a delimited text file, one line per vertex; a value that would not read "
        "back (a line end, a NUL or the delimiter in a cell) is refused before the file is touched.\n\n"
        "fn: the file to write.\n"
        "props: the names of the properties, one per column.\n"
        "formats: the %-formats of the columns: one for all, or one each.\n"
        "delim: the delimiter's key in the host's DELIMITER2CHAR (\"comma\" ...).\n"
        "headers: the header text, written behind '# '.");
}

}  // namespace point_parts
