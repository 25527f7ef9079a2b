// The SEG-Y library the cube readers and writers call: readSegy and writeSegy.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>

#include "kit/core_errors.hpp"
#include "kit/exact.hpp"
#include "kit/kit.hpp"
#include "kit/paths.hpp"

#include "core/segy/segy.hpp"

namespace py = pybind11;

namespace {

// One header-location entry: {"pos": byte offset counted from 0, "type": "int16" | "uint16" | "int32"}.
segy::Field parse_field(py::handle key, py::handle entry) {
    segy::Field f;
    f.name = py::str(key).cast<std::string>();
    if (!PyMapping_Check(entry.ptr()) || PyUnicode_Check(entry.ptr()))
        kit::raise(PyExc_ValueError, "trace header field '" + f.name +
                                         "': expected a mapping with \"pos\" and \"type\"");
    py::object pos, type;
    try {
        pos = entry["pos"];
        type = entry["type"];
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_KeyError)) throw;
        kit::raise(PyExc_ValueError, "trace header field '" + f.name + "' needs both \"pos\" and \"type\"");
    }
    if (!PyIndex_Check(pos.ptr()) || PyBool_Check(pos.ptr()))
        kit::raise(PyExc_ValueError, "trace header field '" + f.name + "': \"pos\" must be an integer, not " +
                                         py::repr(pos).cast<std::string>());
    const long long p =
        kit::Int<long long>::of(pos, [&] { return "trace header field '" + f.name + "' pos"; }, kit::Whole::INDEX);
    if (!py::isinstance<py::str>(type))
        kit::raise(PyExc_ValueError, "trace header field '" + f.name + "': unknown \"type\" " +
                                         py::repr(type).cast<std::string>());
    kit::guard([&] {
        f.type = segy::field_type(type.cast<std::string>());
        segy::check_position(f.name, p, f.type);
        f.pos = static_cast<int>(p);
    });
    return f;
}

// "trace header field '<name>', trace <k>", naming one value of a column
std::string value_name(const segy::Field &f, int64_t k) {
    return "trace header field '" + f.name + "', trace " + std::to_string(k);
}

// NumPy's dates and time spans, which are no numbers of a header word's
// (float() gives the count of their unit for some units and refuses others).
struct Kinds {
    py::object date = kit::np().attr("datetime64"), span = kit::np().attr("timedelta64");
    bool time(py::handle v) const {
        if (PyLong_CheckExact(v.ptr()) || PyFloat_CheckExact(v.ptr())) return false;
        return py::isinstance(v, date) || py::isinstance(v, span);
    }
};

// A header value as the integer to store: whole numbers as they are, other
// real numbers rounded to the nearest (half to even, as Python's round) from
// their exact value. `hundredths` (where given) gets the value in whole
// hundredths, half to even, of one that is not whole, and is left as it is
// for a whole one: a double with a fraction lies below 2**52, so its
// hundredths fit 64 bits, and the product is exact in a long double, so 2.675
// (a little below it as a double) gives 267, not the 268 of d * 100.
int64_t header_value(const segy::Field &f, py::handle v, int64_t k, const Kinds &kinds,
                     std::optional<int64_t> &hundredths) {
    int64_t out = 0;
    auto no_number = [&] {
        kit::raise_obj(PyExc_TypeError, kit::format("{} must be a number, not {}: {!r}", value_name(f, k),
                                                    py::str(Py_TYPE(v.ptr())->tp_name), v));
    };
    auto beyond = [&] {
        kit::raise(PyExc_ValueError, value_name(f, k) + ": value " + py::repr(v).cast<std::string>() +
                                         " does not fit its field");
    };
    kit::refuse_masked(v, [&] { return value_name(f, k); });
    if (PyUnicode_Check(v.ptr()) || PyBytes_Check(v.ptr()))
        no_number();
    if (kinds.time(v)) no_number();
    if (PyIndex_Check(v.ptr())) {
        out = kit::Int<int64_t>::of(v, [&] { return value_name(f, k); }, kit::Whole::INDEX);
    } else if (py::object exact = kit::exact_of(v, value_name(f, k)); !exact.is_none()) {
        auto as_int64 = [&](py::object n) {
            int overflow = 0;
            const long long w = PyLong_AsLongLongAndOverflow(n.ptr(), &overflow);
            if (overflow == 0 && w == -1 && PyErr_Occurred()) throw py::error_already_set();
            if (overflow != 0) beyond();
            return static_cast<int64_t>(w);
        };
        py::object round = kit::builtins().attr("round");
        out = as_int64(round(exact));
        if (!py::int_(exact.attr("denominator")).equal(py::int_(1)))
            hundredths = as_int64(round(exact * py::int_(100)));
    } else {
        const double d = kit::finite_of(v, [&] { return value_name(f, k); });
        if (std::fabs(d) > 9.0e18) beyond();
        out = static_cast<int64_t>(std::nearbyint(d));
        static_assert(std::numeric_limits<long double>::digits >= 60, "a double times 100 exactly");
        if (d != std::floor(d)) hundredths = static_cast<int64_t>(std::nearbyint(static_cast<long double>(d) * 100.0L));
    }
    kit::guard([&] { segy::check_value(f, out); });
    return out;
}

// Values of a scaled field that are not whole, as (trace, the value in whole
// hundredths, half to even).
using Hundredths = std::vector<std::pair<int64_t, int64_t>>;

// The samples per trace and the interval are written from the samples and dt:
// a column of either may only say the same.
void check_written_itself(const segy::Field &f, int64_t k, int64_t v, int64_t ns, uint32_t dt) {
    const int64_t want = f.name == "ns" ? ns : f.name == "dt" ? int64_t(dt) : v;
    if (v != want)
        kit::raise(PyExc_ValueError, value_name(f, k) + ": " + std::to_string(v) + " is not the " +
                                         std::to_string(want) + (f.name == "ns" ? " samples per trace" : " microseconds") +
                                         " the file is written with");
}

// One column of the trace headers; the values of it that are not whole noted
// in `hundredths` when a scalar applies to the field.
segy::WriteColumn header_column(py::handle name, py::handle values, int64_t ntraces, int64_t ns, uint32_t dt,
                                Hundredths &hundredths) {
    segy::WriteColumn c;
    if (!py::isinstance<py::str>(name))
        kit::raise_obj(PyExc_TypeError, kit::format("trace_headers: a field name must be a text, not {}: {!r}",
                                                    py::str(Py_TYPE(name.ptr())->tp_name), name));
    c.field = kit::guard([&] { return segy::standard_field(py::str(name).cast<std::string>()); });
    c.values.resize(size_t(ntraces));
    const bool scaled = segy::scaling_of(c.field.name) != nullptr;
    const Kinds kinds;
    auto take = [&](py::handle v, int64_t k) {
        std::optional<int64_t> h;
        const int64_t w = header_value(c.field, v, k, kinds, h);
        check_written_itself(c.field, k, w, ns, dt);
        c.values[size_t(k)] = static_cast<int32_t>(w);
        if (scaled && h) hundredths.emplace_back(k, *h);
    };
    int64_t k = 0;
    if (PyDict_Check(values.ptr())) {
        // The usual table is built trace by trace, keys 0, 1, 2 ... in order.
        PyObject *key, *val;
        Py_ssize_t it = 0;
        while (k < ntraces && PyDict_Next(values.ptr(), &it, &key, &val)) {
            // a huge key is simply not the next trace
            if (!PyLong_CheckExact(key) || kit::Int<int64_t>::held(key, kit::Whole::INT) != k) break;
            take(val, k);
            ++k;
        }
    } else if (PyUnicode_Check(values.ptr()) || PyBytes_Check(values.ptr()) || !PySequence_Check(values.ptr())) {
        kit::raise_obj(PyExc_TypeError,
                       kit::format("trace header field '{}' needs one value per trace (a dict by trace index or a "
                                   "sequence), not {}",
                                   c.field.name, py::str(Py_TYPE(values.ptr())->tp_name)));
    }
    for (; k < ntraces; ++k) {
        py::object v;
        try {
            v = values[py::int_(k)];
        } catch (py::error_already_set &e) {
            if (!e.matches(PyExc_KeyError) && !e.matches(PyExc_IndexError)) throw;
            kit::raise(PyExc_ValueError, "trace header field '" + c.field.name + "' has no value for trace " +
                                             std::to_string(k) + " of the " + std::to_string(ntraces) +
                                             " traces of samples");
        }
        take(v, k);
    }
    // a value for no trace of the samples would not be written
    if (py::len(values) > size_t(ntraces)) {
        if (PyDict_Check(values.ptr())) {
            py::object traces = kit::builtins().attr("range")(ntraces);
            for (py::handle key : values)
                if (!traces.contains(key))
                    kit::raise_obj(PyExc_ValueError,
                                   kit::format("trace header field '{}' has a value for {!r}, which is no trace of "
                                               "the {} traces of samples",
                                               c.field.name, key, ntraces));
        }
        kit::raise_obj(PyExc_ValueError, kit::format("trace header field '{}' has {} values for the {} traces of samples",
                                                     c.field.name, py::len(values), ntraces));
    }
    return c;
}

// Samples, binary header and the custom_hdr fields, read with the GIL released.
py::tuple read_segy(kit::BinaryFile filename, py::object custom_hdr) {
    std::vector<segy::Field> fields;
    for (auto item : py::reinterpret_borrow<py::dict>(kit::builtins().attr("dict")(custom_hdr)))
        fields.push_back(parse_field(item.first, item.second));

    std::unique_ptr<segy::Reader> reader;
    sysio::File file = filename.open();
    kit::guard_nogil(filename.name(), [&] { reader = std::make_unique<segy::Reader>(std::move(file)); });
    const segy::Layout &L = reader->layout();
    py::array_t<float> samples = kit::empty_f32({py::ssize_t(L.ntraces), py::ssize_t(L.ns)});
    std::vector<py::array_t<int32_t>> cols;
    std::vector<int32_t *> ptrs;
    for (size_t i = 0; i < fields.size(); ++i) {
        cols.emplace_back(py::ssize_t(L.ntraces));
        ptrs.push_back(cols.back().mutable_data());
    }
    float *out = samples.mutable_data();
    kit::guard_nogil(filename.name(), [&] { reader->read(out, fields, ptrs, 0, segy::READ_SHARE); });
    py::dict bh;
    for (const auto &kv : L.binary) bh[py::str(kv.first)] = py::int_(kv.second);
    py::dict th;
    for (size_t i = 0; i < fields.size(); ++i) th[py::str(fields[i].name)] = cols[i];
    return py::make_tuple(samples, bh, th);
}

// "612345.67" of a number of hundredths
std::string hundredths_text(int64_t h) {
    const int64_t a = h < 0 ? -h : h;
    std::string frac = std::to_string(a % 100);
    return (h < 0 ? "-" : "") + std::to_string(a / 100) + "." + (frac.size() < 2 ? "0" : "") + frac;
}

// The decimals (0, 1 or 2) a number of hundredths needs.
int8_t decimals(int64_t h) { return h % 100 == 0 ? 0 : h % 10 == 0 ? 1 : 2; }

// The values of one scaling's fields that are not whole are stored through the
// trace's scalar of them: the negative power of ten of the smallest magnitude
// that keeps each of those values of the trace to the hundredth, its whole
// ones scaled alike. A trace whose values of the scaling are all whole keeps
// the scalar it was given (or none), and so its bytes. A trace given a scalar
// of its own that scales (other than 0 and 1; a power of ten other than 0)
// has those values stored as given, which a fraction cannot be.
void scale_fields(std::vector<segy::WriteColumn> &columns, const std::vector<Hundredths> &hundredths,
                  const segy::Scaling &s, const std::vector<size_t> &group, int64_t ntraces) {
    // the decimals each trace needs (-1: all whole), and each column's
    // hundredths by trace for the values that are not whole
    constexpr int64_t WHOLE = INT64_MIN;
    std::vector<int8_t> need(size_t(ntraces), -1);
    std::vector<std::vector<int64_t>> at(group.size());
    for (size_t g = 0; g < group.size(); ++g) {
        if (hundredths[group[g]].empty()) continue;
        at[g].assign(size_t(ntraces), WHOLE);
        for (const auto &[k, h] : hundredths[group[g]]) {
            at[g][size_t(k)] = h;
            need[size_t(k)] = std::max(need[size_t(k)], decimals(h));
        }
    }
    auto fraction = [&](size_t g, int64_t k) { return !at[g].empty() && at[g][size_t(k)] != WHOLE; };
    size_t si = 0;
    while (si < columns.size() && columns[si].field.name != s.scalar) ++si;
    if (si == columns.size())
        columns.push_back(segy::WriteColumn{segy::standard_field(s.scalar), std::vector<int32_t>(size_t(ntraces), 0)});
    std::vector<int32_t> &scalar = columns[si].values;
    static const int64_t TEN[3] = {1, 10, 100};
    for (int64_t k = 0; k < ntraces; ++k) {
        const int p = need[size_t(k)];
        if (p < 0) continue;
        const int32_t given = scalar[size_t(k)];
        const bool scales = s.power_of_ten ? given != 0 : given != 0 && given != 1;
        for (size_t g = 0; g < group.size(); ++g)
            if (scales && fraction(g, k))
                kit::raise(PyExc_ValueError, value_name(columns[group[g]].field, k) + ": " +
                                                 hundredths_text(at[g][size_t(k)]) + " is not whole, and the trace's " +
                                                 s.scalar + " " + std::to_string(given) + " has its " + s.what +
                                                 " stored as given");
        const std::string at_scalar = s.power_of_ten ? "the power of ten -" + std::to_string(p)
                                                     : "the scalar -" + std::to_string(TEN[p]);
        for (size_t g = 0; g < group.size(); ++g) {
            segy::WriteColumn &c = columns[group[g]];
            const int64_t v = fraction(g, k) ? at[g][size_t(k)] / TEN[2 - p] : int64_t(c.values[size_t(k)]) * TEN[p];
            const int bits = segy::field_size(c.field.type) * 8;
            if (v < -(int64_t(1) << (bits - 1)) || v >= int64_t(1) << (bits - 1))
                kit::raise(PyExc_ValueError,
                           value_name(c.field, k) + ": " +
                               (fraction(g, k) ? hundredths_text(at[g][size_t(k)]) : std::to_string(c.values[size_t(k)])) +
                               " does not fit the " + std::to_string(bits) + "-bit field at " + at_scalar +
                               " that keeps the trace's " + s.what + " to the hundredth");
            c.values[size_t(k)] = static_cast<int32_t>(v);
        }
        if (p > 0) scalar[size_t(k)] = static_cast<int32_t>(s.power_of_ten ? -p : -TEN[p]);
    }
}

void scale_values(std::vector<segy::WriteColumn> &columns, const std::vector<Hundredths> &hundredths,
                  int64_t ntraces) {
    for (const segy::Scaling &s : segy::scalings()) {
        std::vector<size_t> group;
        bool any = false;
        for (size_t i = 0; i < hundredths.size(); ++i)
            if (segy::scaling_of(columns[i].field.name) == &s) {
                group.push_back(i);
                any = any || !hundredths[i].empty();
            }
        if (any) scale_fields(columns, hundredths, s, group, ntraces);
    }
}

// The sample interval in whole microseconds, as the 16-bit field holds it:
// rounded half to even from the number dt is, never through a double.
uint32_t interval_of(py::object dt) {
    const py::object us = kit::nearest_whole(dt, "dt");
    long long interval = 0;
    if (!kit::detail::whole_in(us, 0, 65535, &interval))
        kit::raise(PyExc_ValueError, "dt = " + py::str(dt).cast<std::string>() +
                                         " microseconds: the sample interval does not fit the 16-bit field (1 to 65535)");
    if (interval == 0)
        kit::raise(PyExc_ValueError, "dt = " + py::str(dt).cast<std::string>() +
                                         " microseconds rounds to 0: the file would have no depth axis");
    return static_cast<uint32_t>(interval);
}

// A text as Latin-1 bytes; a character beyond it, which would be stored as
// another, refused by its line and column of 80.
std::string latin1_text(py::handle text) {
    const py::ssize_t at = kit::beyond_latin1(text);
    if (at >= 0)
        kit::raise_obj(PyExc_ValueError, kit::format("text, line {}, column {}: {} is no character of the textual "
                                                     "header, which holds Latin-1 text",
                                                     at / 80 + 1, at % 80 + 1, kit::character_shown(text, at)));
    return text.attr("encode")("latin-1").cast<std::string>();
}

// The textual header as Latin-1 bytes (stored as EBCDIC, of a code page that
// holds Latin-1 and no more), as many as a file holds.
std::string text_of(py::object text) {
    std::string out;
    if (py::isinstance<py::bytes>(text))
        out = text.cast<std::string>();
    else if (py::isinstance<py::str>(text))
        out = latin1_text(text);
    else
        kit::raise_obj(PyExc_TypeError, kit::format("text must be a text (str or bytes), not {}",
                                                    py::str(Py_TYPE(text.ptr())->tp_name)));
    if (out.size() > size_t(segy::TEXT_SIZE))
        kit::raise(PyExc_ValueError, "text holds " + std::to_string(out.size()) + " characters, more than " +
                                         std::to_string(segy::TEXT_SIZE) + " (the textual header)");
    return out;
}

// A samples-by-traces array and its headers, written with the GIL released.
void write_segy_named(const kit::Target &filename, py::object samples, py::object dt, py::object text,
                      py::object trace_headers) {
    py::module_ np = kit::np();
    py::array arr = np.attr("asarray")(kit::float32_values(samples, py::str("samples")), "float32");
    if (arr.ndim() != 2)
        kit::raise(PyExc_ValueError, "samples must be a 2-D array of one column per trace, not " +
                                         std::to_string(arr.ndim()) + "-D");
    if (arr.shape(0) < 1 || arr.shape(1) < 1)
        kit::raise_obj(PyExc_ValueError, kit::format("samples must hold at least one sample of one trace, not the "
                                                     "shape {}", arr.attr("shape")));
    if (arr.strides(0) % 4 || arr.strides(1) % 4) arr = np.attr("ascontiguousarray")(arr);
    segy::SampleView view;
    view.base = static_cast<const float *>(arr.data());
    view.ns = arr.shape(0);
    view.ntraces = arr.shape(1);
    view.sample_stride = arr.strides(0) / 4;
    view.trace_stride = arr.strides(1) / 4;

    kit::refuse_masked(dt, "dt");
    const uint32_t interval = interval_of(dt);
    kit::refuse_masked(text, "text");
    const std::string stext = text_of(text);

    if (!PyDict_Check(trace_headers.ptr()) && !PyObject_HasAttrString(trace_headers.ptr(), "items"))
        kit::raise_obj(PyExc_TypeError, kit::format("trace_headers must be a mapping of field names to values, not {}",
                                                    py::str(Py_TYPE(trace_headers.ptr())->tp_name)));
    std::vector<segy::WriteColumn> columns;
    std::vector<Hundredths> hundredths;
    for (auto item : py::reinterpret_borrow<py::dict>(kit::builtins().attr("dict")(trace_headers))) {
        hundredths.emplace_back();
        columns.push_back(header_column(item.first, item.second, view.ntraces, view.ns, interval, hundredths.back()));
    }
    scale_values(columns, hundredths, view.ntraces);

    kit::guard_nogil(filename.name(), [&] {
        segy::write_file(filename.fs(), stext, view, interval, columns, 0, segy::WRITE_SHARE);
    });
}

// A refusal names the file it refused to write, besides the argument or field at fault.
void write_segy(kit::Target filename, py::object samples, py::object dt, py::object text,
                py::object trace_headers) {
    const kit::WriterMessages messages{filename.name()};
    kit::naming_target(filename.name(), [&] {
        write_segy_named(filename, samples, dt, text, trace_headers);
        return py::none();
    });
}

}  // namespace

KIT_MODULE(segypy, m) {
    m.attr("__doc__") = "SEG-Y reading and writing for post-stack volumes.";

    kit::def(
        m, "readSegy", read_segy,
        py::arg("filename"), py::arg("custom_hdr"),
        "Read a SEG-Y file: return (samples as float32, one row per trace in file order, the binary header, the "
        "trace-header table of one array per field of custom_hdr).\n\n"
        "filename: the SEG-Y file.\n"
        "custom_hdr: the trace-header fields to read: name to {\"pos\": byte offset from 0, \"type\": \"int16\", "
        "\"uint16\" or \"int32\"}.");

    kit::def(
        m, "writeSegy", write_segy,
        py::arg("filename"), py::arg("samples"), py::arg("dt"), py::arg("text"), py::arg("trace_headers"),
        "Write a SEG-Y file (revision 1, IEEE floats, big-endian).\n\n"
        "filename: the SEG-Y file to write.\n"
        "samples: the samples, samples by traces.\n"
        "dt: the sample interval in microseconds.\n"
        "text: the textual header, 3200 Latin-1 characters at most.\n"
        "trace_headers: the trace-header values: field name to one value, or one per trace.");
}
