// The parm text file: one "KEY value..." entry a line; grid, units and the map
// steps of the trace and panel axes.
#include <cmath>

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

// cols[i] with Python's own error for a missing column
py::object column(const py::list &cols, size_t i) {
    if (i >= cols.size()) kit::raise(PyExc_IndexError, "list index out of range");
    return cols[i];
}

// Runs fn(cols) for every line of the text file that holds at least one word.
// Blank lines carry nothing and are passed over.
template <class F>
void for_each_entry(kit::TextFile &parmfn, F &&fn) {
    kit::with_file(parmfn.open("r"), [&](py::object f) {
        kit::each_line(f, parmfn.name(), [&](py::str line) {
            py::list cols = line.attr("strip")().attr("split")();
            if (cols.size() != 0) fn(cols);
        });
    });
}

double step_length(const py::dict &d, const char *kx, const char *ky) {
    const double x = d[kx].cast<double>(), y = d[ky].cast<double>();
    return std::sqrt(x * x + y * y);
}

}  // namespace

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
    py::object int_t = kit::builtins().attr("int");
    for_each_entry(parmfn, [&](const py::list &cols) {
        const std::string key = py::str(cols[0]);
        switch (key_kind(key)) {
        case Kind::Int:
            d[cols[0]] = int_t(column(cols, 1), 10);
            break;
        case Kind::Float:
            d[cols[0]] = kit::to_float(column(cols, 1));
            break;
        case Kind::Text:
            d[cols[0]] = column(cols, 1);
            break;
        case Kind::Pair: {
            const bool dx = key == "DX";
            py::object a = kit::to_float(column(cols, 1)), b = kit::to_float(column(cols, 2));
            d[dx ? "TRDX" : "PNDX"] = a;
            d[dx ? "TRDY" : "PNDY"] = b;
            break;
        }
        case Kind::Skip:
            break;
        }
    });

    // the increments follow the step vectors, which are written in full
    const double trace_len = step_length(d, "TRDX", "TRDY");
    const double panel_len = step_length(d, "PNDX", "PNDY");
    bool fixed = false;
    if (d["TRACE_INC"].cast<double>() != trace_len) {
        d["TRACE_INC"] = py::float_(trace_len);
        fixed = true;
    }
    if (d["PANEL_INC"].cast<double>() != panel_len) {
        d["PANEL_INC"] = py::float_(panel_len);
        fixed = true;
    }
    if (fixed) kit::print_items("WARNING: fixed increment when read file.");
    return d;
}

GridCounts check_parm(const kit::Path &parmfn, py::handle dict_parm) {
    // what the reader takes as a whole number must be one: "%i" would cut 3.5 to 3
    // in the order of the file's lines, so a missing key is the first one written
    GridCounts n;
    const char *keys[3] = {"NTRACE", "NPANEL", "NSAMPLE"};
    long long *into[3] = {&n.ntrace, &n.npanel, &n.nsample};
    for (int i = 0; i < 3; ++i)
        *into[i] = kit::Count<long long>::of(dict_parm[py::str(keys[i])],
                                             [&] { return kit::format("{}: {}", parmfn.name(), keys[i]); });
    kit::Int<long long>::of(dict_parm[py::str("DATA_PRECISION")],
                            [&] { return kit::format("{}: DATA_PRECISION", parmfn.name()); });
    return n;
}

void write_parm_to(kit::Replacing &out, py::object dict_parm) {
    static const char *const LINES[16][2] = {
        {"NTRACE", "NTRACE %i\n"},           {"NPANEL", "NPANEL %i\n"},
        {"NSAMPLE", "NSAMPLE %i\n"},         {"TRACE_START", "TRACE_START %.3f\n"},
        {"PANEL_START", "PANEL_START %.3f\n"}, {"SAMPLE_START", "SAMPLE_START %.3f\n"},
        {"TRACE_INC", "TRACE_INC %.3f\n"},   {"PANEL_INC", "PANEL_INC %.3f\n"},
        {"SAMPLE_INC", "SAMPLE_INC %.3f\n"}, {"DATA_PRECISION", "DATA_PRECISION %i\n"},
        {"DATA_VEL_TYPE", "DATA_VEL_TYPE %s\n"}, {"DEPTH_OUTPUT", "DEPTH_OUTPUT %s\n"},
        {"TRACE_UNIT", "TRACE_UNIT %s\n"},   {"PANEL_UNIT", "PANEL_UNIT %s\n"},
        {"SAMPLE_UNIT", "SAMPLE_UNIT %s\n"}, {"DATA_UNIT", "DATA_UNIT %s\n"},
    };
    // shortest text that reads back as the same float
    auto step = [&](const char *k) { return py::str(kit::to_float(dict_parm[py::str(k)])); };
    out.write([&](py::object path) {
        kit::with_file(kit::builtins().attr("open")(path, "w"), [&](py::object f) {
            for (auto &l : LINES) {
                // a one-item tuple, so "%s" shows a tuple value whole
                f.attr("write")(pyformat(l[1], py::make_tuple(dict_parm[py::str(l[0])])));
            }
            f.attr("write")(py::str("DX {} {}\n").format(step("TRDX"), step("TRDY")));
            f.attr("write")(py::str("DY {} {}\n").format(step("PNDX"), step("PNDY")));
        });
    });
}

void write_parm(kit::Target parmfn, py::object dict_parm) {
    kit::print_items("Writing", parmfn.name());
    check_parm(parmfn, dict_parm);
    kit::Replacing out(parmfn.name());
    write_parm_to(out, dict_parm);
    out.commit();
}

py::tuple read_parm_old(kit::TextFile parmfn) {
    // NTRACE, NPANEL, NSAMPLE, TRACE_START, PANEL_START, SAMPLE_START, SAMPLE_INC,
    // TRDX, TRDY, PNDX, PNDY
    static const char *const NAMES[11] = {"NTRACE", "NPANEL", "NSAMPLE", "TRACE_START", "PANEL_START",
                                          "SAMPLE_START", "SAMPLE_INC", "TRDX", "TRDY", "PNDX", "PNDY"};
    py::object vals[11];
    kit::print_items("Reading", parmfn.name());
    py::object int_t = kit::builtins().attr("int");
    for_each_entry(parmfn, [&](const py::list &cols) {
        const std::string key = py::str(cols[0]);
        if (key == "DX" || key == "DY") {
            const int at = key == "DX" ? 7 : 9;
            vals[at] = kit::to_float(column(cols, 1));
            vals[at + 1] = kit::to_float(column(cols, 2));
            return;
        }
        for (int i = 0; i < 7; ++i) {
            if (key == NAMES[i]) {
                vals[i] = i < 3 ? int_t(column(cols, 1), 10) : kit::to_float(column(cols, 1));
                return;
            }
        }
    });
    py::tuple out(11);
    for (int i = 0; i < 11; ++i) {
        if (!vals[i]) kit::raise_obj(PyExc_KeyError, py::str(NAMES[i]));
        out[i] = vals[i];
    }
    return out;
}

}  // namespace qmxvol_parts
