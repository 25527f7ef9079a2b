// The qmx binary cube pair: the parm text file (grid, units, map steps) and the
// seis file beside it (headerless big-endian binary32 samples).
#include <cmath>

#include "core/seis/seis.hpp"
#include "kit/core_errors.hpp"
#include "kit/kit.hpp"
#include "loadseq.hpp"

namespace py = pybind11;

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
void for_each_entry(const py::object &parmfn, F &&fn) {
    kit::with_file(kit::builtins().attr("open")(parmfn), [&](py::object f) {
        for (py::handle line : f) {
            py::list cols = line.attr("strip")().attr("split")();
            if (cols.size() == 0) continue;
            fn(cols);
        }
    });
}

double step_length(const py::dict &d, const char *kx, const char *ky) {
    const double x = d[kx].cast<double>(), y = d[ky].cast<double>();
    return std::sqrt(x * x + y * y);
}

// Python's "%i"-style formatting of one value
py::str pyformat(const char *fmt, py::handle value) { return py::str(fmt).attr("__mod__")(value); }

long long as_index(py::handle o) {
    // like NumPy's reshape: integers only, no silent truncation of floats
    py::object idx = py::reinterpret_steal<py::object>(PyNumber_Index(o.ptr()));
    if (!idx) throw py::error_already_set();
    return idx.cast<long long>();
}

// ------------------------------------------------------------------ seis writing

// Feeds the values of an arbitrary array, in row-major order, already converted
// to big-endian binary32 by NumPy's buffered iterator a chunk at a time.
class CastFeed {
public:
    explicit CastFeed(const py::array &a) {
        py::object np = kit::np();
        py::list flags;
        flags.append("external_loop");
        flags.append("buffered");
        flags.append("zerosize_ok");
        py::list op_flags;
        op_flags.append("readonly");
        py::list dtypes;
        dtypes.append(np.attr("dtype")(">f4"));
        py::object it = np.attr("nditer")(a, py::arg("flags") = flags, py::arg("op_flags") = op_flags,
                                          py::arg("op_dtypes") = dtypes, py::arg("casting") = "unsafe",
                                          py::arg("order") = "C",
                                          py::arg("buffersize") = seis::CHUNK_BYTES / 4);
        iter_ = py::iter(it);
    }

    void feed(seis::Writer &w, std::uint64_t n) {
        while (n > 0) {
            if (pos_ == len_) next_chunk();
            const std::uint64_t m = std::min<std::uint64_t>(n, len_ - pos_);
            const char *p = data_ + pos_ * 4;
            {
                py::gil_scoped_release nogil;
                w.write_raw(p, static_cast<size_t>(m * 4));
            }
            pos_ += m;
            n -= m;
        }
    }

private:
    // The iterator reuses its buffer: the next chunk is fetched only once the
    // current one has been written.
    void next_chunk() {
        py::object v = py::reinterpret_steal<py::object>(PyIter_Next(iter_.ptr()));
        if (!v) {
            if (PyErr_Occurred()) throw py::error_already_set();
            kit::raise(PyExc_RuntimeError, "array ended early");
        }
        chunk_ = py::array(v);
        data_ = static_cast<const char *>(chunk_.data());
        len_ = static_cast<std::uint64_t>(chunk_.size());
        pos_ = 0;
    }

    py::object iter_;
    py::array chunk_;
    const char *data_ = nullptr;
    std::uint64_t len_ = 0, pos_ = 0;
};

void write_seis(py::object seisfn, py::object array3d) {
    kit::print_items("Writing", seisfn);
    std::string path = kit::fs_path(seisfn);
    py::object np = kit::np();
    py::array a = np.attr("asarray")(array3d);
    // what NumPy casts element by element is streamed; anything else is
    // converted up front, so a value that cannot become a float fails before writing
    const char kind = a.dtype().kind();
    if (kind != 'b' && kind != 'i' && kind != 'u' && kind != 'f')
        a = a.attr("astype")(np.attr("float32"));

    std::unique_ptr<seis::Writer> w = kit::guard(seisfn, [&] { return std::make_unique<seis::Writer>(path); });
    kit::print_items("Write data type:", np.attr("dtype")("float32"));
    const std::uint64_t npts = static_cast<std::uint64_t>(a.size());
    kit::print_items("Write number of points:", py::int_(npts));

    const bool contiguous = (a.flags() & py::array::c_style) != 0;
    const bool native_f32 = contiguous && a.dtype().is(py::dtype::of<float>());
    const bool native_f64 = contiguous && a.dtype().is(py::dtype::of<double>());
    std::unique_ptr<CastFeed> cast;
    if (!native_f32 && !native_f64) cast = std::make_unique<CastFeed>(a);

    const std::uint64_t nparts = seis::part_count(npts);
    w->stream_to_disk(npts >= seis::SPLIT_POINTS);
    if (npts >= seis::SPLIT_POINTS)
        kit::print_items(pyformat("So many points - Split to %i parts", py::int_(nparts)));
    kit::guard(seisfn, [&] {
        for (std::uint64_t i = 0; i < nparts; ++i) {
            if (npts >= seis::SPLIT_POINTS)
                kit::print_items(pyformat("Writing part %i of %i", py::make_tuple(i, nparts)));
            auto [first, count] = seis::part_range(npts, nparts, i);
            if (cast) {
                cast->feed(*w, count);
            } else {
                py::gil_scoped_release nogil;
                if (native_f32)
                    w->write(static_cast<const float *>(a.data()) + first, static_cast<size_t>(count));
                else
                    w->write(static_cast<const double *>(a.data()) + first, static_cast<size_t>(count));
            }
            if (npts >= seis::SPLIT_POINTS) {
                py::gil_scoped_release nogil;
                w->sync();
            }
        }
        w->close();
    });
    kit::print_items("Write seis is completed.");
}

py::array read_seis(py::object seisfn, py::object npanel, py::object ntrace, py::object nsample) {
    kit::print_items("Reading", seisfn);
    std::string path = kit::fs_path(seisfn);
    const long long dims[3] = {as_index(npanel), as_index(ntrace), as_index(nsample)};
    return kit::guard(seisfn, [&]() -> py::array {
        seis::Reader r(path);
        const std::uint64_t count = r.count();
        bool fits = dims[0] >= 0 && dims[1] >= 0 && dims[2] >= 0;
        if (fits) {
            unsigned __int128 want = static_cast<unsigned __int128>(dims[0]) * dims[1] * dims[2];
            fits = want == count;
        }
        if (!fits)
            kit::raise(PyExc_ValueError, "cannot reshape array of size " + std::to_string(count) +
                                             " into shape (" + std::to_string(dims[0]) + "," +
                                             std::to_string(dims[1]) + "," + std::to_string(dims[2]) + ")");
        py::array_t<float> out = kit::empty_f32({dims[0], dims[1], dims[2]});
        float *dst = out.mutable_data();
        {
            py::gil_scoped_release nogil;
            r.read(dst, count);
        }
        kit::print_items("Return array3d data type:", out.dtype());
        return std::move(out);
    });
}

// ------------------------------------------------------------------ parm file

py::dict read_parm(py::object parmfn) {
    py::dict d;
    d["DATA_PRECISION"] = py::int_(4);
    d["DATA_VEL_TYPE"] = py::str("AVGVEL");
    d["DEPTH_OUTPUT"] = py::str("POSITIVE");
    d["TRACE_UNIT"] = py::str("METERS");
    d["PANEL_UNIT"] = py::str("METERS");
    d["SAMPLE_UNIT"] = py::str("MSECS");
    d["DATA_UNIT"] = py::str("METERSPERSEC");

    kit::print_items("Reading", parmfn);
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

void write_parm(py::object parmfn, py::object dict_parm) {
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
    kit::print_items("Writing", parmfn);
    // shortest text that reads back as the same float
    auto step = [&](const char *k) { return py::str(kit::to_float(dict_parm[py::str(k)])); };
    kit::with_file(kit::builtins().attr("open")(parmfn, "w"), [&](py::object f) {
        for (auto &l : LINES) {
            // a one-item tuple, so "%s" shows a tuple value whole
            f.attr("write")(pyformat(l[1], py::make_tuple(dict_parm[py::str(l[0])])));
        }
        f.attr("write")(py::str("DX {} {}\n").format(step("TRDX"), step("TRDY")));
        f.attr("write")(py::str("DY {} {}\n").format(step("PNDX"), step("PNDY")));
    });
}

py::tuple read_parm_old(py::object parmfn) {
    // NTRACE, NPANEL, NSAMPLE, TRACE_START, PANEL_START, SAMPLE_START, SAMPLE_INC,
    // TRDX, TRDY, PNDX, PNDY
    static const char *const NAMES[11] = {"NTRACE", "NPANEL", "NSAMPLE", "TRACE_START", "PANEL_START",
                                          "SAMPLE_START", "SAMPLE_INC", "TRDX", "TRDY", "PNDX", "PNDY"};
    py::object vals[11];
    kit::print_items("Reading", parmfn);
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

// ------------------------------------------------------------------ pair

void read_parms(const py::module_ &mod, py::object cube, py::object parmfn, py::object survey) {
    py::dict dict_parm = kit::modattr(mod, "read_parm")(parmfn);
    py::object nil = dict_parm["NPANEL"], nxl = dict_parm["NTRACE"], ndp = dict_parm["NSAMPLE"];
    py::object os = kit::modattr(mod, "os");
    py::object stem = os.attr("path").attr("splitext")(parmfn)[py::int_(0)];
    py::object seisfn = stem + py::str(".seis");
    py::object samples = kit::modattr(mod, "read_seis")(seisfn, nil, nxl, ndp);
    py::object dict_vxyz = kit::modattr(mod, "get_vxyz_from_parm")(dict_parm);
    py::object dict_sgmt;
    if (!survey.is_none()) {
        dict_sgmt = survey.attr("geometry");
    } else {
        py::dict s;
        s["P1_ILNO"] = 1;
        s["P1_XLNO"] = 1;
        s["P1_CRSX"] = dict_vxyz["AXIS_ORX"];
        s["P1_CRSY"] = dict_vxyz["AXIS_ORY"];
        s["P2_ILNO"] = 1;
        s["P2_XLNO"] = nxl;
        s["P2_CRSX"] = dict_vxyz["AXIS_XLX"];
        s["P2_CRSY"] = dict_vxyz["AXIS_XLY"];
        s["P3_ILNO"] = nil;
        s["P3_XLNO"] = 1;
        s["P3_CRSX"] = dict_vxyz["AXIS_ILX"];
        s["P3_CRSY"] = dict_vxyz["AXIS_ILY"];
        dict_sgmt = s;
    }
    py::object dict_vidx = kit::modattr(mod, "get_vidx_from_parm")(dict_parm, dict_sgmt);
    cube.attr("add_property")(dict_parm["DATA_VEL_TYPE"], py::arg("array") = samples);
    cube.attr("dict_parm") = dict_parm;
    cube.attr("dict_vidx") = dict_vidx;
    cube.attr("dict_vxyz") = dict_vxyz;
    cube.attr("survey") = survey;
}

}  // namespace

KIT_MODULE(qmxvol, m) {
    m.attr("__doc__") = "The qmx binary cube pair: parm text file and big-endian seis file.";
    m.attr("os") = py::module_::import("os");
    m.attr("struct") = py::module_::import("struct");
    m.attr("sqrt") = py::module_::import("math").attr("sqrt");
    m.attr("np") = py::module_::import("numpy");
    py::module_ cp = py::module_::import("tavra.utils.convert_parms");
    m.attr("get_vidx_from_parm") = cp.attr("get_vidx_from_parm");
    m.attr("get_vxyz_from_parm") = cp.attr("get_vxyz_from_parm");
    py::module_ mod = m;

    m.def("read_parm", &read_parm, py::arg("parmfn"), "Read a parm file into a new dict_parm.");
    m.def("write_parm", &write_parm, py::arg("parmfn"), py::arg("dict_parm"),
          "Write dict_parm to a parm file.");
    m.def("read_parm_old", &read_parm_old, py::arg("parmfn"),
          "Read a parm file into the tuple (NTRACE, NPANEL, NSAMPLE, TRACE_START, PANEL_START, "
          "SAMPLE_START, SAMPLE_INC, TRDX, TRDY, PNDX, PNDY).");
    m.def("read_seis", &read_seis, py::arg("seisfn"), py::arg("npanel"), py::arg("ntrace"),
          py::arg("nsample"), "Read a seis file into a float32 array (npanel, ntrace, nsample).");
    m.def("write_seis", &write_seis, py::arg("seisfn"), py::arg("array3d"),
          "Write an array as big-endian float32 values in row-major order.");
    m.def(
        "read_parms",
        [mod](py::object cube, py::object parmfn, py::object survey) { read_parms(mod, cube, parmfn, survey); },
        py::arg("cube"), py::arg("parmfn"), py::arg("survey") = py::none(),
        "Fill a cube from a parm file and the seis file beside it.");
    m.def(
        "load_cube",
        [mod](py::object fufn, py::object survey, py::object object_name) {
            return loadseq::load_cube(fufn, object_name, [&](py::object cube) {
                kit::modattr(mod, "read_parms")(cube, fufn, survey);
            });
        },
        py::arg("fufn"), py::arg("survey"), py::arg("object_name") = py::none(),
        "Import a parm/seis pair as a new cube.");
}
