// The parm text file: one "KEY value..." entry a line; grid, units and the map
// steps of the trace and panel axes.
#include <cmath>

#include "kit/exact.hpp"
#include "kit/texthead.hpp"

#include "plugins/gocube/extfmt/qmxvol/parts.hpp"

namespace qmxvol_parts {

namespace {

enum class Kind { Int, Float, Text, Pair, Skip };

Kind key_kind(const std::string &key) {
    static const char *const ints[] = {"NTRACE", "NPANEL", "NSAMPLE", "DATA_PRECISION"};
    static const char *const floats[] = {"TRACE_START", "PANEL_START", "SAMPLE_START", "TRACE_INC",
                                         "PANEL_INC",   "SAMPLE_INC",  "DATA_MIN",     "DATA_MAX"};
    static const char *const texts[] = {"DATA_VEL_TYPE", "DEPTH_OUTPUT", "TRACE_UNIT",
                                        "PANEL_UNIT",    "SAMPLE_UNIT",  "DATA_UNIT"};
    for (auto k : ints)
        if (key == k) return Kind::Int;
    for (auto k : floats)
        if (key == k) return Kind::Float;
    for (auto k : texts)
        if (key == k) return Kind::Text;
    if (key == "DX" || key == "DY") return Kind::Pair;
    return Kind::Skip;
}

// One entry of a parm file: its columns, and where it is for the errors.
struct Entry {
    const py::object &fn;
    long long number;
    py::list cols;

    py::str key() const { return cols[0]; }
    // cols[i]; a missing one is an IndexError naming the line
    py::object column(size_t i) const {
        if (i >= cols.size())
            kit::raise_obj(PyExc_IndexError, kit::format("{}: line {}: {} has {} values, not {}", fn, number, key(),
                                                         cols.size() - 1, i == 1 ? 1 : 2));
        return cols[i];
    }
    // parse(column i); its ValueError raised anew naming the line
    template <class F>
    py::object parsed(size_t i, F &&parse) const {
        py::object text = column(i);
        try {
            return parse(text);
        } catch (py::error_already_set &e) {
            if (!e.matches(PyExc_ValueError)) throw;
            py::object cause = e.value();
            auto again = py::reinterpret_borrow<py::object>(PyExc_ValueError)(
                kit::format("{}: line {}: {}: {}", fn, number, key(), cause));
            again.attr("__cause__") = cause;
            kit::raise_obj(PyExc_ValueError, again);
        }
    }
};

py::object as_int(py::handle text) { return kit::builtins().attr("int")(text, 10); }
py::object as_float(py::handle text) { return kit::to_float(text); }

// Runs fn(entry) for every line of the text file that holds at least one word.
// Blank lines carry nothing and are passed over. What fails in the file (its
// text undecodable included) names it.
template <class F>
void for_each_entry(kit::TextFile &parmfn, F &&fn) {
    const py::object &name = parmfn.name();
    kit::naming_file(name, [&] {
        kit::with_file(parmfn.open("r"), [&](py::object f) {
            long long number = 0;
            kit::each_line(f, name, [&](py::str line) {
                ++number;
                py::list cols = line.attr("strip")().attr("split")();
                if (cols.size() != 0) fn(Entry{name, number, cols});
            });
        });
        return py::none();
    });
}

// The value of a key that only a line of the file gives.
py::object given(const py::object &fn, const py::dict &d, const char *key, const char *line) {
    if (!d.contains(key)) no_line(fn, key, line);
    return d[key];
}

// as read_parm computes it, from the two components of a step
double step_length(double x, double y) { return std::sqrt(x * x + y * y); }

}  // namespace

std::string line_of(const std::string &key) {
    if (key == "TRDX" || key == "TRDY") return "DX";
    if (key == "PNDX" || key == "PNDY") return "DY";
    const Kind kind = key_kind(key);
    return kind == Kind::Int || kind == Kind::Float || kind == Kind::Text ? key : std::string();
}

void no_line(const py::object &fn, const char *key, const char *line) {
    kit::raise_obj(PyExc_KeyError, std::string(key) == line ? kit::format("{}: no {} line", fn, line)
                                                            : kit::format("{}: no {} line ({})", fn, line, key));
}

py::dict read_parm(kit::TextFile parmfn) {
    py::dict d;
    d["DATA_PRECISION"] = py::int_(4);
    d["DATA_VEL_TYPE"] = py::str("AVGVEL");
    d["DEPTH_OUTPUT"] = py::str("POSITIVE");
    d["TRACE_UNIT"] = py::str("METERS");
    d["PANEL_UNIT"] = py::str("METERS");
    d["SAMPLE_UNIT"] = py::str("MSECS");
    d["DATA_UNIT"] = py::str("METERSPERSEC");

    kit::print_items("Reading", parmfn.name());
    for_each_entry(parmfn, [&](const Entry &e) {
        const std::string key = e.key();
        switch (key_kind(key)) {
        case Kind::Int:
            d[e.cols[0]] = e.parsed(1, as_int);
            break;
        case Kind::Float:
            d[e.cols[0]] = e.parsed(1, as_float);
            break;
        case Kind::Text:
            d[e.cols[0]] = e.column(1);
            break;
        case Kind::Pair: {
            const bool dx = key == "DX";
            py::object a = e.parsed(1, as_float), b = e.parsed(2, as_float);
            d[dx ? "TRDX" : "PNDX"] = a;
            d[dx ? "TRDY" : "PNDY"] = b;
            break;
        }
        case Kind::Skip:
            break;
        }
    });

    // the increments follow the step vectors, which are written in full
    const py::object &fn = parmfn.name();
    const double trdx = given(fn, d, "TRDX", "DX").cast<double>(), trdy = given(fn, d, "TRDY", "DX").cast<double>();
    const double pndx = given(fn, d, "PNDX", "DY").cast<double>(), pndy = given(fn, d, "PNDY", "DY").cast<double>();
    const double trace_len = step_length(trdx, trdy), panel_len = step_length(pndx, pndy);
    bool fixed = false;
    if (given(fn, d, "TRACE_INC", "TRACE_INC").cast<double>() != trace_len) {
        d["TRACE_INC"] = py::float_(trace_len);
        fixed = true;
    }
    if (given(fn, d, "PANEL_INC", "PANEL_INC").cast<double>() != panel_len) {
        d["PANEL_INC"] = py::float_(panel_len);
        fixed = true;
    }
    if (fixed) kit::print_items("WARNING: fixed increment when read file.");
    return d;
}

namespace {

// The lines of a parm file, each value checked against what read_parm takes
// back from its line before it is added; refusals name the file and the key.
class ParmLines {
public:
    ParmLines(const kit::Path &parmfn, py::handle dict_parm) : fn_(parmfn.name()), d_(dict_parm) {
        py::module_ numbers = py::module_::import("numbers");
        complex_ = numbers.attr("Complex");
        real_ = numbers.attr("Real");
        // what open() writes a text file in when it is given no encoding
        py::module_ io = py::module_::import("io");
        encoding_ = io.attr("TextIOWrapper")(io.attr("BytesIO")()).attr("encoding");
    }

    // "KEY %i" of an integer. A float, a whole one too, is refused: "%i" would
    // cut 3.5 to another count than the caller's. `count`: 1 at least.
    long long integer(const char *key, bool count) {
        py::object v = value(key);
        auto what = [&] { return kit::format("{}: {}", fn_, key); };
        const long long n = count ? kit::Count<long long>::of(v, what) : kit::Int<long long>::of(v, what);
        add(key, py::str(py::int_(n)));
        return n;
    }

    // "KEY %.3f", of a finite number, rounded from the number it is (a
    // Decimal, a Fraction, a long double as well as a float); the reader's
    // float of the text finite too.
    void fixed3(const char *key) {
        py::object v = value(key);
        py::str text = formatted(key, "%.3f", v);
        finite(key, v, kit::to_float(text));
        add(key, text);
    }

    // "KEY %s", of one word: the reader splits a line at blanks and line ends
    // and keeps the first word of a value.
    void word(const char *key) {
        py::object v = value(key);
        if (!PyUnicode_Check(v.ptr()))
            kit::raise_obj(PyExc_TypeError, kit::format("{}: {} must be text, not {}: {!r}", fn_, key,
                                                        py::str(Py_TYPE(v.ptr())->tp_name), v));
        py::str line = pyformat((std::string(key) + " %s").c_str(), py::make_tuple(v));
        py::list cols = line.attr("split")();
        // a NUL makes the whole file no text file to its reader
        const bool nul = PyUnicode_FindChar(line.ptr(), 0, 0, PyUnicode_GET_LENGTH(line.ptr()), 1) >= 0;
        if (cols.size() != 2 || !py::object(cols[1]).equal(v) || nul)
            kit::raise_obj(PyExc_ValueError,
                           kit::format("{}: {} = {!r} is not one word: a text value of a parm file is not empty "
                                       "and holds no blank, line end or NUL",
                                       fn_, key, v));
        if (PyUnicode_GET_LENGTH(line.ptr()) > static_cast<Py_ssize_t>(kit::MAX_LINE))
            kit::raise_obj(PyExc_ValueError, kit::format("{}: {} is longer than a line of a text file may be "
                                                         "({} characters)",
                                                         fn_, key, kit::MAX_LINE));
        try {
            line.attr("encode")(encoding_);
        } catch (py::error_already_set &e) {
            if (!e.matches(PyExc_UnicodeError)) throw;
            kit::raise_obj(PyExc_ValueError, kit::format("{}: {} = {!r} cannot be written in {}, the encoding of "
                                                         "text files here",
                                                         fn_, key, v, encoding_));
        }
        lines_.append(line + py::str("\n"));
    }

    // "KEY x y": the two components of a step, each in the shortest text that
    // reads back as the same float, and the length the reader makes of them
    // finite. A number a float does not hold exactly (an int beyond 2**53, a
    // Decimal or a long double of more digits) would read back as another.
    void step(const char *key, const char *kx, const char *ky) {
        py::object x = component(kx), y = component(ky);
        if (!std::isfinite(step_length(x.cast<double>(), y.cast<double>())))
            kit::raise_obj(PyExc_ValueError, kit::format("{}: {}, {} = {}, {}: the length of this step is "
                                                         "beyond a float",
                                                         fn_, kx, ky, x, y));
        lines_.append(kit::format("{} {} {}\n", key, py::str(x), py::str(y)));
    }

    py::str text() const { return py::str("").attr("join")(lines_); }

private:
    // The value of `key`: a KeyError naming the key when it is missing, a
    // masked one refused naming it.
    py::object value(const char *key) const {
        py::object v = d_[py::str(key)];
        kit::refuse_masked(v, [&] { return kit::format("{}: {}", fn_, key); });
        return v;
    }

    void add(const char *key, const py::str &text) { lines_.append(kit::format("{} {}\n", key, text)); }

    // fmt % (v,): a TypeError for what Python does not format so, a
    // ValueError for a number it cannot (an infinity as "%i").
    py::str formatted(const char *key, const char *fmt, py::handle v) const {
        real(key, v);
        try {
            return kit::percent(py::str(fmt), v);
        } catch (py::error_already_set &e) {
            if (e.matches(PyExc_TypeError)) not_a_number(key, v);
            if (e.matches(PyExc_ValueError) || e.matches(PyExc_OverflowError))
                kit::raise_obj(PyExc_ValueError,
                               kit::format("{}: {} = {!r} cannot be written as {}", fn_, key, v, fmt));
            throw;
        }
    }

    // float(value), finite
    py::object component(const char *key) const {
        py::object v = value(key);
        real(key, v);
        py::object f;
        try {
            f = kit::to_float(v);
        } catch (py::error_already_set &e) {
            if (e.matches(PyExc_TypeError)) not_a_number(key, v);
            if (e.matches(PyExc_OverflowError)) beyond(key, v);
            if (e.matches(PyExc_ValueError))
                kit::raise_obj(PyExc_ValueError, kit::format("{}: {} = {!r} is no float", fn_, key, v));
            throw;
        }
        finite(key, v, f);
        // the text of a number is read by the reader's own float()
        bool nonfinite = false;
        const py::object exact = PyUnicode_Check(v.ptr()) || PyBytes_Check(v.ptr())
                                     ? py::object(py::none())
                                     : kit::detail::exact_value(v, &nonfinite);
        if (!exact.is_none() && !exact.equal(py::module_::import("fractions").attr("Fraction")(f)))
            kit::raise_obj(PyExc_ValueError, kit::format("{}: {} = {!r} is no 64-bit float, which its line holds: it "
                                                         "would read back as {!r}",
                                                         fn_, key, v, f));
        return f;
    }

    [[noreturn]] void beyond(const char *key, py::handle v) const {
        kit::raise_obj(PyExc_ValueError, kit::format("{}: {} = {!r} is beyond the range of a float, which the reader "
                                                     "would read it as",
                                                     fn_, key, v));
    }

    // A float of the value that is no finite number: a NaN or an infinity, or
    // a finite number beyond the range of a float, which the reader would
    // read as an infinity.
    void finite(const char *key, py::handle v, py::handle f) const {
        if (std::isfinite(f.cast<double>())) return;
        bool nonfinite = false;
        if (!kit::detail::exact_value(v, &nonfinite).is_none()) beyond(key, v);
        kit::raise_obj(PyExc_ValueError, kit::format("{}: {} = {!r} is no finite number", fn_, key, v));
    }

    // NumPy's complex numbers give their real part as a float or an int
    void real(const char *key, py::handle v) const {
        if (py::isinstance(v, complex_) && !py::isinstance(v, real_)) not_a_number(key, v);
    }

    [[noreturn]] void not_a_number(const char *key, py::handle v) const {
        kit::raise_obj(PyExc_TypeError, kit::format("{}: {} must be a number, not {}: {!r}", fn_, key,
                                                    py::str(Py_TYPE(v.ptr())->tp_name), v));
    }

    py::object fn_;
    py::handle d_;
    py::object encoding_, complex_, real_;
    py::list lines_;
};

}  // namespace

ParmText parm_text(const kit::Path &parmfn, py::handle dict_parm) {
    if (!py::isinstance(dict_parm, py::module_::import("collections.abc").attr("Mapping")))
        kit::raise_obj(PyExc_TypeError, kit::format("{}: dict_parm must be a dictionary, not {}", parmfn.name(),
                                                    py::str(Py_TYPE(dict_parm.ptr())->tp_name)));
    // in the order of the file's lines, so a missing key is the first one written
    ParmLines lines(parmfn, dict_parm);
    ParmText out;
    const char *counts[3] = {"NTRACE", "NPANEL", "NSAMPLE"};
    long long *into[3] = {&out.n.ntrace, &out.n.npanel, &out.n.nsample};
    for (int i = 0; i < 3; ++i)
        *into[i] = lines.integer(counts[i], true);
    for (const char *key : {"TRACE_START", "PANEL_START", "SAMPLE_START", "TRACE_INC", "PANEL_INC", "SAMPLE_INC"})
        lines.fixed3(key);
    lines.integer("DATA_PRECISION", false);
    for (const char *key : {"DATA_VEL_TYPE", "DEPTH_OUTPUT", "TRACE_UNIT", "PANEL_UNIT", "SAMPLE_UNIT", "DATA_UNIT"})
        lines.word(key);
    lines.step("DX", "TRDX", "TRDY");
    lines.step("DY", "PNDX", "PNDY");
    out.text = lines.text();
    return out;
}

void write_parm_to(kit::Replacing &out, const py::str &text) {
    out.write([&] { kit::with_file(out.open("w"), [&](py::object f) { f.attr("write")(text); }); });
}

void write_parm(kit::Target parmfn, py::object dict_parm) {
    const kit::WriterMessages messages{parmfn.name()};
    kit::print_items("Writing", parmfn.name());
    // every value checked before anything on disk changes
    const ParmText parm = parm_text(parmfn, dict_parm);
    kit::Replacing out(parmfn.name());
    write_parm_to(out, parm.text);
    out.commit();
}

py::tuple read_parm_old(kit::TextFile parmfn) {
    // NTRACE, NPANEL, NSAMPLE, TRACE_START, PANEL_START, SAMPLE_START, SAMPLE_INC,
    // TRDX, TRDY, PNDX, PNDY
    static const char *const NAMES[11] = {"NTRACE", "NPANEL", "NSAMPLE", "TRACE_START", "PANEL_START",
                                          "SAMPLE_START", "SAMPLE_INC", "TRDX", "TRDY", "PNDX", "PNDY"};
    py::object vals[11];
    kit::print_items("Reading", parmfn.name());
    for_each_entry(parmfn, [&](const Entry &e) {
        const std::string key = e.key();
        if (key == "DX" || key == "DY") {
            const int at = key == "DX" ? 7 : 9;
            vals[at] = e.parsed(1, as_float);
            vals[at + 1] = e.parsed(2, as_float);
            return;
        }
        for (int i = 0; i < 7; ++i) {
            if (key == NAMES[i]) {
                vals[i] = i < 3 ? e.parsed(1, as_int) : e.parsed(1, as_float);
                return;
            }
        }
    });
    py::tuple out(11);
    for (int i = 0; i < 11; ++i) {
        if (!vals[i]) no_line(parmfn.name(), NAMES[i], i < 7 ? NAMES[i] : i < 9 ? "DX" : "DY");
        out[i] = vals[i];
    }
    return out;
}

}  // namespace qmxvol_parts
