// SEG-Y 3-D post-stack volumes: import into a cube, grid and survey from the
// trace headers, and export of one cube property.
#include <algorithm>
#include <cmath>

#include "kit/dataio.hpp"
#include "kit/exact.hpp"
#include "kit/kit.hpp"
#include "kit/paths.hpp"

#include "core/segy/grid.hpp"
#include "core/segy/segy.hpp"

#include "plugins/gocube/cubegrid.hpp"
#include "plugins/gocube/extfmt/loadseq.hpp"

namespace py = pybind11;

namespace {

// Trace-header fields the reader needs and where the standard puts them.
const struct {
    const char *name;
    int pos;
    const char *type;
} DEFAULT_HDR[] = {
    {"SourceGroupScalar", 70, "int16"}, {"ns", 114, "uint16"},      {"dt", 116, "uint16"},
    {"cdpX", 180, "int32"},             {"cdpY", 184, "int32"},     {"Inline3D", 188, "int32"},
    {"Crossline3D", 192, "int32"},
};

// A column of the trace-header table: whole numbers, each a word of at most 32
// bits as a SEG-Y trace header holds them; refused naming the field before
// NumPy's astype could wrap one (an unsigned 64-bit maximum as -1).
std::vector<int64_t> column(const kit::Mod &M, py::handle headers, const char *key) {
    py::object col = headers[py::str(key)];
    const std::string what = std::string("trace header ") + key;
    py::array a = M["np"].attr("asarray")(col);
    const char kind = a.dtype().kind();
    if (kind != 'b' && kind != 'i' && kind != 'u' && kind != 'f')
        kit::raise_obj(PyExc_TypeError, kit::format("{} must hold whole numbers, not {}", what, a.dtype()));
    kit::check_words(a, 32, true, py::str(what));
    py::array_t<int64_t, py::array::c_style | py::array::forcecast> v = a.attr("astype")("int64").attr("ravel")();
    return std::vector<int64_t>(v.data(), v.data() + v.size());
}

py::array order_array(const std::vector<int64_t> &order) {
    py::array_t<int64_t> a(py::ssize_t(order.size()));
    std::copy(order.begin(), order.end(), a.mutable_data());
    return std::move(a);
}

struct Axis {
    std::vector<int64_t> lines;  // distinct, ascending
    py::dict put(py::dict d, const char *prefix) const {
        std::string p(prefix);
        int64_t ncrt = lines.size() > 1 ? lines[1] - lines[0] : 0;
        d[py::str(p + "_FRST")] = py::int_(lines.front());
        d[py::str(p + "_LAST")] = py::int_(lines.back());
        d[py::str(p + "_NCRT")] = py::int_(ncrt);
        d[py::str(p + "_AMNT")] = py::int_(lines.size());
        return d;
    }
};

// A coordinate with its own trace's scalar: positive multiplies, negative
// divides by the magnitude, zero leaves it as stored; in 64-bit, so it cannot wrap.
py::object scaled(int64_t value, int64_t scalar) {
    if (scalar > 0) return py::int_(value * scalar);
    if (scalar < 0) return py::float_(double(value) / double(-scalar));
    return py::int_(value);
}
py::object scaled(double value, int64_t scalar) {
    if (scalar > 0) return py::float_(value * double(scalar));
    if (scalar < 0) return py::float_(value / double(-scalar));
    return py::float_(value);
}

// A coordinate column: whole numbers as column() takes them, or the values of
// a float array that holds finite values with a fraction, as they stand (a
// table completed with coordinates between the traces holds such).
struct Coordinates {
    std::vector<int64_t> whole;
    std::vector<double> real;
    size_t size() const { return real.empty() ? whole.size() : real.size(); }
    py::object at(size_t k, int64_t scalar) const {
        return real.empty() ? scaled(whole[k], scalar) : scaled(real[k], scalar);
    }
};

Coordinates coordinates(const kit::Mod &M, py::handle headers, const char *key) {
    py::array a = M["np"].attr("asarray")(headers[py::str(key)]);
    Coordinates c;
    if (a.dtype().kind() == 'f') {
        py::array_t<double, py::array::c_style | py::array::forcecast> v = a.attr("ravel")();
        const double *d = v.data();
        const bool finite = std::all_of(d, d + v.size(), [](double x) { return std::isfinite(x); });
        if (finite && std::any_of(d, d + v.size(), [](double x) { return x != std::floor(x); })) {
            c.real.assign(d, d + v.size());
            return c;
        }
    }
    c.whole = column(M, headers, key);
    return c;
}

py::tuple get_cube_from_sth(const kit::Mod &M, py::object headers, py::object survey, py::kwargs kwargs) {
    std::vector<int64_t> il = column(M, headers, "Inline3D");
    std::vector<int64_t> xl = column(M, headers, "Crossline3D");
    std::vector<int64_t> ns = column(M, headers, "ns");
    std::vector<int64_t> dt = column(M, headers, "dt");
    if (il.empty()) kit::raise(PyExc_ValueError, "The trace headers hold no traces.");
    if (xl.size() != il.size() || ns.size() != il.size() || dt.size() != il.size())
        kit::raise(PyExc_ValueError, "The trace-header fields hold different numbers of traces.");

    // Files sorted otherwise (crossline by crossline, descending lines) are taken
    // in (inline, crossline) order, so the corners are the grid's corners.
    // Millions of traces take a while: checked without the GIL.
    std::vector<int64_t> order;
    Axis ila, xla;
    std::string err;
    {
        py::gil_scoped_release nogil;
        if (!segy::equal_counts(il)) err = "Not all ILs are the same length.";
        else if (!segy::equal_counts(xl)) err = "Not all XLs are the same length.";
        else if (std::any_of(ns.begin(), ns.end(), [&](int64_t v) { return v != ns[0]; }))
            err = "Not all traces are the same length.";
        if (err.empty()) {
            order = segy::grid_order(il, xl);
            err = segy::grid_fill_error(il, xl, order);
        }
        if (err.empty()) {
            ila.lines = segy::distinct(il);
            xla.lines = segy::distinct(xl);
            err = segy::spacing_error(ila.lines, "Inline");
        }
        if (err.empty()) err = segy::spacing_error(xla.lines, "Crossline");
    }
    if (!err.empty()) kit::raise(PyExc_ValueError, err);

    if (dt[0] <= 0)
        kit::raise(PyExc_ValueError, "The sample interval of the first trace is " + std::to_string(dt[0]) +
                                         " microseconds; it must be positive.");
    const double ncrt = double(dt[0]) * 0.001;
    const double whole = std::nearbyint(ncrt);
    // a whole number of milliseconds when near one; below 1 ms the value stays
    py::object dp_ncrt = (std::fabs(whole - ncrt) < 0.1 && whole >= 1) ? py::object(py::int_(int64_t(whole)))
                                                                          : py::object(py::float_(ncrt));
    const int64_t amnt = kit::Count<int64_t>::of(py::int_(ns[0]), "trace header ns");
    py::object dp_last = py::reinterpret_steal<py::object>(
        PyNumber_Multiply(dp_ncrt.ptr(), py::int_(amnt - 1).ptr()));
    if (!dp_last) throw py::error_already_set();

    py::dict vidx;
    ila.put(vidx, "IL");
    xla.put(vidx, "XL");
    vidx["DP_FRST"] = py::int_(0);
    vidx["DP_LAST"] = dp_last;
    vidx["DP_NCRT"] = dp_ncrt;
    vidx["DP_AMNT"] = py::int_(amnt);

    if (survey.is_none()) {
        std::vector<int64_t> scalar = column(M, headers, "SourceGroupScalar");
        const Coordinates cx = coordinates(M, headers, "cdpX"), cy = coordinates(M, headers, "cdpY");
        if (scalar.size() != il.size() || cx.size() != il.size() || cy.size() != il.size())
            kit::raise(PyExc_ValueError, "The trace-header fields hold different numbers of traces.");
        const size_t nxl = xla.lines.size(), nil = ila.lines.size();
        py::dict sgmt;
        const size_t places[3] = {0, nxl - 1, (nil - 1) * nxl};
        const char *names[3] = {"P1", "P2", "P3"};
        for (int c = 0; c < 3; ++c) {
            size_t k = order.empty() ? places[c] : size_t(order[places[c]]);
            std::string p(names[c]);
            sgmt[py::str(p + "_ILNO")] = py::int_(il[k]);
            sgmt[py::str(p + "_XLNO")] = py::int_(xl[k]);
            sgmt[py::str(p + "_CRSX")] = cx.at(k, scalar[k]);
            sgmt[py::str(p + "_CRSY")] = cy.at(k, scalar[k]);
        }
        py::object Survey = py::module_::import("tavra.gosurvey.survey").attr("Survey");
        survey = Survey("survey_from_segy");
        survey.attr("set_geometry")(sgmt);
        survey.attr("initialize")();
    }
    py::object vxyz = M["get_vxyz_ofgrid"](vidx, survey);
    py::object parm = M["get_parm_ofgrid"](vidx, survey, **kwargs);
    return py::make_tuple(vidx, survey, vxyz, parm);
}

// A grid whose positions outnumber its traces by more than this is refused:
// line numbers read from the wrong bytes, or two surveys in one file, rather
// than a survey with holes.
constexpr uint64_t MOST_POSITIONS_PER_TRACE = 100;

// Where the traces stand on the grid their line numbers span.
struct TraceGrid {
    bool placed = false;         // false: the columns are left to get_cube_from_sth to judge
    segy::LineAxis il, xl;
    int64_t positions = 0;
    std::vector<int64_t> order;  // grid_order's
    std::vector<int64_t> place;  // each trace's position
    bool sparse() const { return placed && positions > int64_t(place.size()); }
};

// The bytes, counted from 1, at which the header-location table puts a field
// ("bytes 189-192"); empty where its entry is not of the table's form.
std::string field_bytes(py::handle custom_hdr, const char *name) {
    try {
        py::object e = custom_hdr[py::str(name)];
        const long long pos = e["pos"].cast<long long>();
        const int size = segy::field_size(segy::field_type(e["type"].cast<std::string>()));
        return "bytes " + std::to_string(pos + 1) + "-" + std::to_string(pos + size);
    } catch (py::error_already_set &) {
    } catch (py::cast_error &) {
    } catch (sysio::FormatError &) {
    }
    return {};
}

// Where every trace holds the same line number at a field, the way out: the
// line numbers may stand at other bytes, which hdr names.
std::string constant_fields_hint(py::handle custom_hdr, const std::vector<int64_t> &il,
                                 const std::vector<int64_t> &xl) {
    const char *names[2] = {"Inline3D", "Crossline3D"};
    const std::vector<int64_t> *cols[2] = {&il, &xl};
    const int example[2] = {8, 20};
    std::string where, values, hdr, bytes;
    for (int f = 0; f < 2; ++f) {
        const std::vector<int64_t> &c = *cols[f];
        if (std::any_of(c.begin(), c.end(), [&](int64_t v) { return v != c[0]; })) continue;
        const std::string b = field_bytes(custom_hdr, names[f]);
        const std::string sep = where.empty() ? "" : " and ";
        where += sep + (b.empty() ? std::string() : (where.empty() ? b : b.substr(6)) + " ") + "(" + names[f] + ")";
        values += sep + std::to_string(c[0]);
        hdr += (hdr.empty() ? "" : ", ") + std::string("'") + names[f] + "': {'pos': " + std::to_string(example[f]) +
               ", 'type': 'int32'}";
        bytes += sep + std::to_string(example[f] + 1) + "-" + std::to_string(example[f] + 4);
    }
    if (where.empty()) return {};
    if (values.find(" and ") != std::string::npos && il[0] == xl[0]) values = std::to_string(il[0]);
    where[0] = char(std::toupper(static_cast<unsigned char>(where[0])));
    return " " + where + " hold " + values + " on every trace: a file that keeps its line numbers at other bytes is "
           "read with hdr giving their places, as hdr={" + hdr + "} for bytes " + bytes + ".";
}

std::string axis_text(const segy::LineAxis &a, const char *what) {
    return std::to_string(a.count) + " " + what + " (" + std::to_string(a.first) + " to " + std::to_string(a.last) +
           " by " + std::to_string(a.step) + ")";
}

// The grid of a trace-header table, refused (a ValueError) where it holds a
// position twice, is a pre-stack file's, is far larger than the traces, or
// would be larger filled than the memory this process may take. `row_bytes`:
// the bytes of one trace's samples.
TraceGrid trace_grid(const kit::Mod &M, py::handle headers, py::handle custom_hdr, double row_bytes) {
    TraceGrid g;
    const std::vector<int64_t> il = column(M, headers, "Inline3D"), xl = column(M, headers, "Crossline3D");
    const size_t n = il.size();
    if (n == 0 || xl.size() != n) return g;
    std::string err;
    segy::Repeats rep;
    {
        py::gil_scoped_release nogil;
        g.il = segy::line_axis(il);
        g.xl = segy::line_axis(xl);
        const uint64_t npos = segy::positions(g.il, g.xl);
        if (npos > uint64_t(n) * MOST_POSITIONS_PER_TRACE) {
            err = "the grid of the traces' line numbers, " + axis_text(g.il, "inlines") + " x " +
                  axis_text(g.xl, "crosslines") + ", has " +
                  (npos == UINT64_MAX ? std::string("more than 2**64") : std::to_string(npos)) + " positions for " +
                  std::to_string(n) + " traces: more than " + std::to_string(MOST_POSITIONS_PER_TRACE) +
                  " positions a trace are refused.";
        } else {
            g.positions = int64_t(npos);
            g.place = segy::places(il, xl, g.il, g.xl);
            g.order = segy::grid_order(il, xl);
            rep = segy::repeats(g.place, g.order);
        }
    }
    // where a field holds one number on every trace, that is said rather than a pre-stack file
    const std::string hint = n > 1 ? constant_fields_hint(custom_hdr, il, xl) : std::string();
    if (err.empty() && rep.any()) {
        const int64_t a = il[size_t(rep.first)], b = xl[size_t(rep.first)];
        const std::string held = "inline " + std::to_string(a) + " crossline " + std::to_string(b);
        const std::string traces = "traces " + std::to_string(rep.first + 1) + " and " +
                                   std::to_string(rep.second + 1) + " of the file, counted from 1";
        if (rep.per_position > 1 && hint.empty())
            err = "a pre-stack file: each of its " + std::to_string(int64_t(n) / rep.per_position) +
                  " positions holds " + std::to_string(rep.per_position) + " traces (" + held + ": " + traces +
                  "); a post-stack cube holds one trace a position.";
        else
            err = held + " is held by " + traces + "; a post-stack cube holds one trace a position.";
    }
    if (err.empty() && g.positions > int64_t(n)) {
        const double bytes = double(g.positions) * row_bytes;
        const uint64_t most = segy::memory_limit();
        if (bytes > double(most))
            err = "the cube filled with dead traces, " + std::to_string(g.positions) + " positions of " +
                  kit::format("{:.0f}", bytes).cast<std::string>() + " bytes in all, is larger than the " +
                  std::to_string(most) + " bytes of memory this process may take; the file holds " +
                  std::to_string(n) + " traces.";
    }
    if (!err.empty()) kit::raise(PyExc_ValueError, err + hint);
    g.placed = true;
    return g;
}

// A trace's coordinate as the standard scales it by the trace's own scalar.
double by_scalar(double v, int64_t scalar) {
    return scalar > 0 ? v * double(scalar) : scalar < 0 ? v / double(-scalar) : v;
}
// The stored value that a scalar scales to v.
double before_scalar(double v, int64_t scalar) {
    return scalar > 0 ? v / double(scalar) : scalar < 0 ? v * double(-scalar) : v;
}

py::array int64_array(const std::vector<int64_t> &v) {
    py::array_t<int64_t> a(py::ssize_t(v.size()));
    std::copy(v.begin(), v.end(), a.mutable_data());
    return std::move(a);
}

py::array double_array(const std::vector<double> &v) {
    py::array_t<double> a(py::ssize_t(v.size()));
    std::copy(v.begin(), v.end(), a.mutable_data());
    return std::move(a);
}

// The trace-header table of a grid with positions that no trace holds, made
// whole in grid order for get_cube_from_sth: a position without a trace
// carries its line numbers, the first trace's samples and interval, and,
// where the corners come from the headers, the coordinates where the traces'
// grid puts it (at the scalar of the first trace in grid order); its other
// fields hold 0. The traces must lie on one grid: a trace farther than half a
// bin from where the fit of all of them places it is refused.
py::dict completed_table(const kit::Mod &M, py::handle headers, const TraceGrid &g, bool corners) {
    py::object np = M["np"];
    const size_t n = g.place.size();
    const int64_t npos = g.positions;
    const int64_t first = g.order.empty() ? 0 : g.order[0];
    std::vector<double> dead_x, dead_y;
    int64_t ref_scalar = 0;
    if (corners) {
        const std::vector<int64_t> scalar = column(M, headers, "SourceGroupScalar");
        const Coordinates cx = coordinates(M, headers, "cdpX"), cy = coordinates(M, headers, "cdpY");
        if (scalar.size() != n || cx.size() != n || cy.size() != n)
            kit::raise(PyExc_ValueError, "The trace-header fields hold different numbers of traces.");
        const std::vector<int64_t> il = column(M, headers, "Inline3D"), xl = column(M, headers, "Crossline3D");
        std::vector<double> x(n), y(n);
        for (size_t t = 0; t < n; ++t) {
            x[t] = by_scalar(cx.real.empty() ? double(cx.whole[t]) : cx.real[t], scalar[t]);
            y[t] = by_scalar(cy.real.empty() ? double(cy.whole[t]) : cy.real[t], scalar[t]);
        }
        segy::GridFit fit;
        {
            py::gil_scoped_release nogil;
            fit = segy::fit_grid(il, xl, x, y, g.il, g.xl);
        }
        const int64_t nxl = g.xl.count, corner[3] = {0, nxl - 1, (g.il.count - 1) * nxl};
        if (!fit.determined) {
            std::vector<bool> live(size_t(npos), false);
            for (int64_t p : g.place) live[size_t(p)] = true;
            for (int64_t c : corner)
                if (!live[size_t(c)])
                    kit::raise(PyExc_ValueError, "no trace holds the corner at inline " +
                                                     std::to_string(g.il.line(c / nxl)) + " crossline " +
                                                     std::to_string(g.xl.line(c % nxl)) +
                                                     ", and the traces present lie on one line of the grid, which "
                                                     "leaves its place open.");
        } else if (fit.off > fit.half_bin) {
            const size_t w = size_t(fit.worst);
            const double i = double(g.il.index(il[w])), j = double(g.xl.index(xl[w]));
            kit::raise_obj(PyExc_ValueError,
                           kit::format("the traces do not lie on one grid: trace {} of the file (counted from 1), at "
                                       "inline {} crossline {}, lies {:.2f} from where the fit of all traces places "
                                       "its position ({:.2f}, {:.2f}), more than half a bin ({:.2f}); the positions "
                                       "that no trace holds cannot be placed.",
                                       w + 1, il[w], xl[w], fit.off, fit.x(i, j), fit.y(i, j), fit.half_bin));
        }
        ref_scalar = scalar[size_t(first)];
        dead_x.resize(size_t(npos));
        dead_y.resize(size_t(npos));
        for (int64_t p = 0; p < npos; ++p) {
            const double i = double(p / nxl), j = double(p % nxl);
            dead_x[size_t(p)] = before_scalar(fit.determined ? fit.x(i, j) : 0.0, ref_scalar);
            dead_y[size_t(p)] = before_scalar(fit.determined ? fit.y(i, j) : 0.0, ref_scalar);
        }
    }
    std::vector<int64_t> il_of(static_cast<size_t>(npos)), xl_of(static_cast<size_t>(npos));
    for (int64_t p = 0; p < npos; ++p) {
        il_of[size_t(p)] = g.il.line(p / g.xl.count);
        xl_of[size_t(p)] = g.xl.line(p % g.xl.count);
    }
    const py::array where = int64_array(g.place);
    py::dict out;
    for (auto item : py::reinterpret_borrow<py::dict>(kit::builtins().attr("dict")(headers))) {
        const std::string key = py::str(item.first);
        py::array col = np.attr("asarray")(item.second);
        if (col.ndim() != 1 || size_t(col.shape(0)) != n) {
            out[item.first] = item.second;  // get_cube_from_sth judges it
            continue;
        }
        py::object full;
        if (key == "Inline3D") {
            full = int64_array(il_of);
        } else if (key == "Crossline3D") {
            full = int64_array(xl_of);
        } else if (corners && (key == "cdpX" || key == "cdpY")) {
            full = double_array(key == "cdpX" ? dead_x : dead_y);
            col = col.attr("astype")("float64");
        } else if (corners && key == "SourceGroupScalar") {
            full = np.attr("full")(npos, py::int_(ref_scalar), col.dtype());
        } else if (key == "ns" || key == "dt") {
            full = np.attr("full")(npos, col[py::int_(first)], col.dtype());
        } else {
            full = np.attr("zeros")(npos, col.dtype());
        }
        full[where] = col;
        out[item.first] = full;
    }
    return out;
}

// The samples, file order, put on the grid: the traces in grid order, each at
// its position, and a trace of zeros at every position without one. An array
// of the library's own grows in place; another is copied.
py::object samples_on_grid(const kit::Mod &M, py::object samples, const TraceGrid &g) {
    const int64_t n = int64_t(g.place.size());
    if (py::array_t<float>::check_(samples)) {
        auto *a = py::detail::array_proxy(samples.ptr());
        if (a->nd == 2 && a->dimensions[0] == n && (a->flags & py::detail::npy_api::NPY_ARRAY_C_CONTIGUOUS_) &&
            (a->flags & py::detail::npy_api::NPY_ARRAY_WRITEABLE_)) {
            const int64_t row = a->dimensions[1];
            py::array_t<float> grid = kit::grown_rows(std::move(samples), py::ssize_t(g.positions));
            float *data = grid.mutable_data();
            py::gil_scoped_release nogil;
            segy::spread_rows(data, n, row, g.order, g.place, g.positions);
            return std::move(grid);
        }
    }
    py::object np = M["np"];
    py::array rows = np.attr("reshape")(np.attr("asarray")(samples), py::make_tuple(n, -1));
    py::object out = np.attr("zeros")(py::make_tuple(g.positions, rows.shape(1)), rows.dtype());
    out[int64_array(g.place)] = rows;
    return out;
}

void read_segy(const kit::Mod &M, py::object cube, kit::PassedOn<kit::BinaryFile> segyfn, py::object survey,
               py::object hdr, py::kwargs kwargs) {
    py::dict custom_hdr;
    for (const auto &f : DEFAULT_HDR) {
        py::dict e;
        e["pos"] = py::int_(f.pos);
        e["type"] = py::str(f.type);
        custom_hdr[py::str(f.name)] = e;
    }
    if (!hdr.is_none())
        for (py::handle key : hdr) custom_hdr[key] = hdr[key];

    py::object samples, trace_headers;
    {
        std::vector<py::object> got = kit::unpack(M.global("segypy").attr("readSegy")(segyfn.name(), custom_hdr), 3);
        samples = std::move(got[0]);
        trace_headers = std::move(got[2]);
    }  // the samples now held here alone: a grid with holes grows them in place

    // The traces' grid: refused naming the file, or its header table put in
    // grid order (made whole where positions hold no trace) for the grid and
    // survey. The samples follow once those are accepted.
    TraceGrid g;
    py::object grid = kit::naming_file(segyfn.name(), [&] {
        double row_bytes = 0;
        if (py::isinstance<py::array>(samples)) {
            py::array a = py::reinterpret_borrow<py::array>(samples);
            if (a.ndim() >= 1 && a.shape(0) > 0) row_bytes = double(a.nbytes()) / double(a.shape(0));
        }
        g = trace_grid(M, trace_headers, custom_hdr, row_bytes);
        if (g.sparse()) {
            trace_headers = completed_table(M, trace_headers, g, survey.is_none());
        } else if (g.placed && !g.order.empty()) {
            py::object np = M["np"];
            py::array idx = order_array(g.order);
            py::dict sorted;
            for (auto item : py::reinterpret_borrow<py::dict>(kit::builtins().attr("dict")(trace_headers)))
                sorted[item.first] = np.attr("take")(item.second, idx);
            trace_headers = sorted;
        }
        return M["get_cube_from_sth"](trace_headers, py::arg("survey") = survey, **kwargs);
    });
    trace_headers = py::none();
    std::vector<py::object> res = kit::unpack(grid, 4);
    grid = py::none();
    py::object dict_vidx = res[0], dict_vxyz = res[2], dict_parm = res[3];
    survey = res[1];

    py::object np = M["np"];
    py::object nil = dict_vidx["IL_AMNT"], nxl = dict_vidx["XL_AMNT"], ndp = dict_vidx["DP_AMNT"];
    const std::vector<int64_t> &order = g.order;
    if (g.sparse()) {
        samples = samples_on_grid(M, std::move(samples), g);
    } else if (!order.empty()) {
        py::array a = np.attr("asarray")(samples);
        const auto n = py::ssize_t(order.size());
        // Only memory no other array can see: NumPy's own, or the library's
        // mapping, which it hands over with a capsule as the array's base.
        py::object base = a.base();
        bool own = a.owndata() || PyCapsule_CheckExact(base.ptr());
        bool in_place = a.ndim() == 2 && a.shape(0) == n && py::isinstance<py::array_t<float>>(a) &&
                        (a.flags() & py::array::c_style) && a.writeable() && own;
        if (in_place) {
            float *data = static_cast<float *>(a.mutable_data());
            const int64_t row = a.shape(1);
            py::gil_scoped_release nogil;
            segy::permute_rows(data, n, row, order);
        } else {
            a = np.attr("take")(np.attr("reshape")(a, py::make_tuple(n, -1)), order_array(order), py::arg("axis") = 0);
        }
        samples = a;
    }
    py::object array = np.attr("reshape")(samples, py::make_tuple(nil, nxl, ndp));
    samples = py::none();

    // which positions hold a trace of the file, kept with the property
    const py::ssize_t rows = nil.cast<py::ssize_t>(), cols = nxl.cast<py::ssize_t>();
    py::array_t<bool> live({rows, cols});
    bool *lv = live.mutable_data();
    const int64_t dead = g.sparse() ? g.positions - int64_t(g.place.size()) : 0;
    std::fill(lv, lv + rows * cols, dead == 0);
    if (dead)
        for (int64_t p : g.place) lv[p] = true;

    py::object prop_name = dict_parm["DATA_VEL_TYPE"];
    cube.attr("add_property")(prop_name, py::arg("array") = array);
    py::object rec = cube.attr("prop")[prop_name];
    rec["live"] = live;
    cubegrid::set_grid(cube, dict_parm, dict_vidx, dict_vxyz, survey);
    if (dead)
        kit::log(M, "warning",
                 kit::format("{}: {} of the {} positions of the grid hold no trace; the cube holds dead traces "
                             "(zeros) there",
                             segyfn.name(), dead, g.positions));

    kit::print_items("Data min/max value =", rec["colorClip"]);
    kit::print_items("Data array shape =", rec["array3d"].attr("shape"));
    kit::print_items("Array data type =", rec["array3d"].attr("dtype"));
}

// One column of a trace table (get_traces_ln, get_traces_xy) as the Python
// numbers it holds, read straight from the array rather than row by row.
struct TableColumn {
    std::vector<int64_t> ints;
    std::vector<double> floats;
    py::list objects;
    py::object at(int64_t k) const {
        if (!ints.empty()) return py::int_(ints[size_t(k)]);
        if (!floats.empty()) return py::float_(floats[size_t(k)]);
        return objects[size_t(k)];
    }
};

TableColumn table_column(const py::object &np, const py::object &table, int c, int64_t ntr) {
    py::array a = np.attr("asarray")(table);
    if (a.ndim() != 2 || a.shape(0) < ntr)
        kit::raise(PyExc_IndexError, "index " + std::to_string(a.ndim() ? a.shape(0) : 0) +
                                         " is out of bounds for the trace table of " + std::to_string(ntr) +
                                         " traces");
    py::object col = a[py::make_tuple(py::slice(0, ntr, 1), c)];
    const char kind = a.dtype().kind();
    TableColumn out;
    if (kind == 'i' || kind == 'u' || kind == 'b') {
        py::array_t<int64_t, py::array::c_style | py::array::forcecast> v = col;
        out.ints.assign(v.data(), v.data() + ntr);
    } else if (kind == 'f') {
        py::array_t<double, py::array::c_style | py::array::forcecast> v = col;
        out.floats.assign(v.data(), v.data() + ntr);
    } else {
        out.objects = col.attr("tolist")();
    }
    return out;
}

// The textual header holds Latin-1 text: a character of a line beyond it is
// refused by its place in the file, where it would be stored as another.
void check_latin1(py::handle outfn, kit::TextFile &stfhfn, int line, const py::str &s) {
    const py::ssize_t at = kit::beyond_latin1(s);
    if (at >= 0)
        kit::raise_obj(PyExc_ValueError, kit::format("{}: {}, line {}, column {}: {} is no character of the textual "
                                                     "header, which holds Latin-1 text",
                                                     outfn, stfhfn.name(), line, at + 1, kit::character_shown(s, at)));
}

// The textual header from the first 40 lines of a file, each cut or filled to 80 characters.
py::str text_from_file(py::handle outfn, kit::TextFile &stfhfn) {
    std::string text;
    kit::with_file(stfhfn.open("r"), [&](py::object f) {
        for (int count = 1;; ++count) {
            py::str line = kit::read_line(f, stfhfn.name(), count);
            if (py::len(line) == 0) break;
            if (count == 41) {
                kit::print_items("Lines after 40th will be ignored.");
                break;
            }
            py::str s = line.attr("strip")("\r\n");
            if (py::len(s) > 80) {
                kit::print_items("Line longer than 80 will be cut.");
                s = s[py::slice(0, 80, 1)];
            } else {
                s = s.attr("ljust")(80);
            }
            check_latin1(outfn, stfhfn, count, s);
            text += s.cast<std::string>();
        }
    });
    return py::str(text);
}

// The sample interval handed to the library: DP_NCRT x 1000 (milliseconds to
// microseconds; an integer stays one, a number a double does not hold, such
// as a Decimal of many digits, is kept exact as a Fraction), refused by its
// key unless it rounds to a whole number of microseconds that the 16-bit
// field holds.
py::object sample_interval(py::handle grid) {
    py::object ncrt = loadseq::grid_value(grid, "DP_NCRT");
    py::object dt;
    if (PyLong_CheckExact(ncrt.ptr())) {
        dt = ncrt * py::int_(1000);
    } else if (py::object exact = PyUnicode_Check(ncrt.ptr()) ? py::none() : kit::exact_of(ncrt, "DP_NCRT");
               exact.is_none()) {
        dt = py::float_(kit::finite_of(ncrt, "DP_NCRT") * 1000.0);
    } else {
        kit::detail::Fault fault = kit::detail::Fault::NONE;
        const double ms = kit::detail::finite_number(ncrt, &fault);
        const bool held =
            fault == kit::detail::Fault::NONE && exact.equal(py::module_::import("fractions").attr("Fraction")(ms));
        dt = held ? py::object(py::float_(ms * 1000.0)) : exact * py::int_(1000);
    }
    const py::object us = kit::nearest_whole(dt, "DP_NCRT");
    if (us < py::int_(1) || us > py::int_(65535))
        kit::raise_obj(PyExc_ValueError,
                       kit::format("DP_NCRT = {!r} is a sample interval of {} microseconds{}; a SEG-Y file holds 1 "
                                   "to 65535",
                                   ncrt, dt, us.equal(py::int_(0)) ? ", which rounds to 0" : ""));
    return dt;
}

// The line numbers the traces of one axis carry (the cube's trace tables
// count them from <ax>_FRST by <ax>_NCRT): whole numbers that the 32-bit
// header word holds, each refused by its grid key. The tables are computed
// from the values as they stand, so a text there is no number.
void check_lines(py::handle grid, const char *ax, const char *field, long long amount) {
    const std::string p(ax);
    long long v[2];
    const std::string keys[2] = {p + "_FRST", p + "_NCRT"};
    for (int i = 0; i < 2; ++i) {
        py::object o = loadseq::grid_value(grid, keys[i].c_str());
        if (PyUnicode_Check(o.ptr()) || PyBytes_Check(o.ptr()))
            kit::raise_obj(PyExc_TypeError, kit::format("{} must be a number, not {}: {!r}", keys[i],
                                                        py::str(Py_TYPE(o.ptr())->tp_name), o));
        v[i] = kit::Int<long long>::of(o, keys[i], kit::Whole::EXACT);
    }
    if (v[1] == 0 && amount > 1)
        kit::raise_obj(PyExc_ValueError, kit::format("{}_NCRT = 0, but the cube has {} {}: each would carry the "
                                                     "same number",
                                                     ax, amount, p == "IL" ? "inlines" : "crosslines"));
    const std::string what = std::string("trace header ") + field + " (";
    kit::word_of(py::int_(v[0]), 32, true, py::str(what + keys[0] + ")"));
    py::object last = py::int_(v[0]) + py::int_(v[1]) * py::int_(amount - 1);
    kit::word_of(last, 32, true, py::str(what + p + "_FRST + " + p + "_NCRT * (" + p + "_AMNT - 1))"));
}

void write_segy_named(const kit::Mod &M, py::object cube, const kit::PassedOn<kit::Target> &outfn, py::object prop_name,
                      kit::Optional<kit::TextFile> &stfhfn) {
    prop_name = loadseq::chosen_property(cube, prop_name);
    py::object grid = cube.attr("dict_vidx");
    // all that the file is made of, checked before anything is written
    py::array array = loadseq::exported_array(grid, cube.attr("prop")[prop_name]["array3d"], prop_name);
    const int64_t nil = array.shape(0), nxl = array.shape(1), ndp = array.shape(2);
    if (ndp > 65535)
        kit::raise(PyExc_ValueError, "DP_AMNT = " + std::to_string(ndp) +
                                         " samples per trace do not fit the 16-bit field of a SEG-Y file (at most 65535)");
    py::object dt = sample_interval(grid);
    check_lines(grid, "IL", "Inline3D", nil);
    check_lines(grid, "XL", "Crossline3D", nxl);
    loadseq::check_last_lines(grid, nil, nxl);

    py::object np = M["np"];
    kit::print_items("Data min value =", np.attr("min")(array));
    kit::print_items("Data max value =", np.attr("max")(array));
    kit::print_items("Data array shape =", array.attr("shape"));
    kit::print_items("Array data type =", array.attr("dtype"));
    py::object now = M["datetime"].attr("now");
    py::object start = now();
    kit::print_items("$$Write Segy Start @", start);

    const int64_t ntr = nil * nxl;
    // A view when the cube array is contiguous: one column per trace, no copy.
    py::object array2d = np.attr("transpose")(array, py::make_tuple(2, 0, 1)).attr("reshape")(ndp, ntr);

    py::object ln = cube.attr("get_traces_ln")(), xy = cube.attr("get_traces_xy")();
    TableColumn cols[4] = {table_column(np, xy, 0, ntr), table_column(np, xy, 1, ntr),
                           table_column(np, ln, 0, ntr), table_column(np, ln, 1, ntr)};
    const char *fields[6] = {"cdpX", "cdpY", "Inline3D", "Crossline3D", "TraceSequenceLine", "SourceGroupScalar"};
    py::object sth = M["OrderedDict"]();
    std::vector<py::dict> per(6);
    for (int f = 0; f < 6; ++f) sth[py::str(fields[f])] = per[size_t(f)];
    auto put = [](py::dict &d, const py::object &key, const py::object &v) {
        if (PyDict_SetItem(d.ptr(), key.ptr(), v.ptr()) != 0) throw py::error_already_set();
    };
    py::int_ one(1);
    for (int64_t k = 0; k < ntr; ++k) {
        py::int_ key(k);
        for (int f = 0; f < 4; ++f) put(per[size_t(f)], key, cols[f].at(k));
        put(per[4], key, py::int_(k % nxl + 1));
        put(per[5], key, one);
    }

    py::str text = stfhfn ? text_from_file(outfn.name(), *stfhfn) : py::str(std::string("Tavra") + std::string(3195, ' '));
    M.global("segypy").attr("writeSegy")(outfn.name(), array2d, dt, text, sth);

    py::object end = now();
    kit::print_items("$$Write Segy Ended @", end);
    kit::print_items("Time Used is", end - start);
}

// A refusal names the file it refused to write, besides the key, field or
// property at fault.
void write_segy(const kit::Mod &M, py::object cube, kit::PassedOn<kit::Target> outfn, py::object prop_name,
                kit::Optional<kit::TextFile> stfhfn) {
    const kit::WriterMessages messages{outfn.name()};
    kit::print_items("Info of the Segy to be written:");
    kit::naming_target(
        outfn.name(),
        [&] {
            write_segy_named(M, cube, outfn, prop_name, stfhfn);
            return py::none();
        },
        stfhfn ? stfhfn->name() : py::object(py::none()));
}

py::object load_cube(const kit::Mod &M, kit::PassedOn<kit::BinaryFile> fufn, py::object survey,
                     py::object object_name) {
    return loadseq::load_cube(fufn.name(), object_name, [&](py::object cube) {
        M["read_segy"](cube, fufn.name(), py::arg("survey") = survey, py::arg("hdr") = py::dict());
    });
}

}  // namespace

KIT_MODULE(segy, m) {
    m.attr("__doc__") = "SEG-Y 3-D post-stack volumes: cube import, grid from trace headers, export.";
    kit::bind(m, {{"os"},
                  {"collections", "OrderedDict"},
                  {"datetime", "datetime"},
                  {"numpy", nullptr, "np"},
                  {"tavra.utils.convert_parms", "get_vxyz_ofgrid"},
                  {"tavra.utils.convert_parms", "get_parm_ofgrid"},
                  {"tavra.utils.logger", "logger"}});
    if (kit::data_io_switch(m, "data_io/segy", "WARNING: Segy module is not enabled"))
        kit::bind(m, {{"segypy.segypy", nullptr, "segypy"}});

    kit::def(m, "load_cube", load_cube, py::arg("fufn"), py::arg("survey"), py::arg("object_name") = py::none(),
             "Import a SEG-Y file as a new cube, its grid and survey from the trace headers, its one property named "
             "AVGVEL, set up for display.\n\n"
             "fufn: the SEG-Y file.\n"
             "survey: the Survey that places the cube, or None to build one named \"survey_from_segy\" from the "
             "headers.\n"
             "object_name: the new cube's name; None takes the file's name without its extension.");
    kit::def(m, "read_segy", read_segy, py::arg("cube"), py::arg("segyfn"), py::arg("survey") = py::none(),
             py::arg("hdr") = py::none(),
             "Fill a cube from a SEG-Y file: its samples become one property, named by the DATA_VEL_TYPE the grid's "
             "parameters give (AVGVEL unless dataVelType names another), and its grid, survey, corner coordinates and "
             "parameters come from the trace headers; positions without a trace read as dead traces (zeros), which "
             "the property's live array marks.\n\n"
             "cube: the cube to fill.\n"
             "segyfn: the SEG-Y file.\n"
             "survey: the Survey that places the grid, or None to build one named \"survey_from_segy\" from the "
             "headers.\n"
             "hdr: trace-header locations ({field: {\"pos\": byte offset from 0, \"type\": \"int16\", \"uint16\" or "
             "\"int32\"}}) that replace or add to the seven defaults, or None.\n"
             "kwargs: handed on to get_cube_from_sth, and by it to the host's get_parm_ofgrid (dataVelType, the "
             "property's name, and the units).");
    kit::def(m, "get_cube_from_sth", get_cube_from_sth, py::arg("headers"), py::arg("survey") = py::none(),
             "Return (dict_vidx, survey, dict_vxyz, dict_parm) of a post-stack trace-header table, traces stored "
             "inline by inline.\n\n"
             "headers: the table: one array per field (Inline3D, Crossline3D, ns, dt, and SourceGroupScalar, cdpX, "
             "cdpY when a survey is built), one value per trace in file order.\n"
             "survey: the Survey that places the grid, or None to build one named \"survey_from_segy\" from the "
             "corner traces.\n"
             "kwargs: handed on to the host's get_parm_ofgrid.");
    kit::def(m, "write_segy", write_segy, py::arg("cube"), py::arg("outfn"), py::arg("prop_name") = py::none(),
             py::arg("stfhfn") = py::none(),
             "Write one property of a cube as a SEG-Y file (revision 1, IEEE floats), one trace per grid position, "
             "line numbers and map coordinates in the trace headers.\n\n"
             "cube: the cube to write.\n"
             "outfn: the SEG-Y file to write.\n"
             "prop_name: the property to write; None takes the cube's current property.\n"
             "stfhfn: a text file of the textual header (40 lines of 80 Latin-1 characters at most), or None for a "
             "blank one.");
}
