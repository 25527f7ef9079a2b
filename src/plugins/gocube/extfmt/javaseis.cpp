// JavaSeis datasets to and from cubes: frames are inlines, traces crosslines,
// samples the depth axis; frames are read and written by a pool of processes.
#include <array>
#include <tuple>

#include "kit/dataio.hpp"
#include "kit/kit.hpp"
#include "kit/paths.hpp"

#include "core/javaseis/gather.hpp"
#include "core/javaseis/metadata.hpp"
#include "core/parallel/cores.hpp"

#include "plugins/gocube/extfmt/loadseq.hpp"

namespace py = pybind11;

namespace {

py::object now() { return py::module_::import("datetime").attr("datetime").attr("now")(); }

bool every_20th(py::handle iframe) {
    return py::reinterpret_borrow<py::object>(iframe).attr("__mod__")(20).equal(py::int_(0));
}

bool is_one_of(py::handle label, const char *a, const char *b) {
    py::object l = py::reinterpret_borrow<py::object>(label);
    return l.equal(py::str(a)) || l.equal(py::str(b));
}

// first + increment x (amount - 1), in Python arithmetic on the stored values
py::object last_of(py::handle first, py::handle inc, py::handle amount) {
    py::object n = py::reinterpret_borrow<py::object>(amount) - py::int_(1);
    return py::reinterpret_borrow<py::object>(first) + py::reinterpret_borrow<py::object>(inc) * n;
}

// np.stack(frames). Frames that the library read into their place in `landing`
// (one array of every frame) are stacked already: only the others are copied
// there, by several threads with the GIL released. Frames of another shape or
// type, or no landing, go to NumPy's stack.
py::object stack_frames(py::object np, py::object frames, py::object landing) {
    py::list list(frames);
    bool plain = !landing.is_none() && list.size() > 0;
    py::array out;
    if (plain) {
        out = py::reinterpret_borrow<py::array>(landing);
        plain = out.shape(0) == static_cast<py::ssize_t>(list.size());
    }
    std::vector<const char *> blocks;
    for (size_t i = 0; plain && i < list.size(); ++i) {
        if (!py::isinstance<py::array>(list[i]) || !list[i].get_type().is(np.attr("ndarray"))) {
            plain = false;
            break;
        }
        py::array a = py::reinterpret_borrow<py::array>(list[i]);
        plain = (a.flags() & py::array::c_style) && a.dtype().equal(out.dtype()) && a.ndim() == out.ndim() - 1 &&
                std::equal(a.shape(), a.shape() + a.ndim(), out.shape() + 1);
        blocks.push_back(static_cast<const char *>(a.data()));
    }
    if (!plain) return np.attr("stack")(list);
    char *dst = static_cast<char *>(out.mutable_data());
    const size_t bytes = static_cast<size_t>(out.nbytes()) / list.size();
    {
        py::gil_scoped_release nogil;
        js::gather(blocks, bytes, dst, std::min(8, parallel::usable_cores()));
    }
    return std::move(out);
}

// Three axes: samples, then crosslines (traces), then inlines (frames).
void check_axes(py::object fp) {
    py::object ndim = fp.attr("nr_dimensions");
    if (!ndim.equal(py::int_(3)))
        kit::raise_obj(PyExc_ValueError, kit::format("Data dimension {} is not 3", ndim));
    py::object labels = fp.attr("axis_labels");
    py::object trace_label = labels[py::int_(1)], frame_label = labels[py::int_(2)];
    if (!is_one_of(trace_label, "XLINE_NO", "CROSSLINE")) {
        kit::print_items("Axis of trace:", trace_label);
        kit::raise(PyExc_ValueError, "Cannot handle this data context.");
    }
    if (!is_one_of(frame_label, "ILINE_NO", "INLINE")) {
        kit::print_items("Axis of frame:", frame_label);
        kit::raise(PyExc_ValueError, "Cannot handle this data context.");
    }
}

// The cube's grid in line numbers (dict_vidx) from the dataset's axes: depth
// from the physical axis values, lines from the logical ones.
py::dict grid_of(py::object fp) {
    auto at = [&](const char *list, int axis) { return fp.attr(list)[py::int_(axis)]; };
    py::dict v;
    v["DP_AMNT"] = at("axis_lengths", 0);
    v["XL_AMNT"] = at("axis_lengths", 1);
    v["IL_AMNT"] = at("axis_lengths", 2);
    v["DP_FRST"] = at("physical_origins", 0);
    v["XL_FRST"] = at("logical_origins", 1);
    v["IL_FRST"] = at("logical_origins", 2);
    v["DP_NCRT"] = at("physical_deltas", 0);
    v["XL_NCRT"] = at("logical_deltas", 1);
    v["IL_NCRT"] = at("logical_deltas", 2);
    for (const char *ax : {"DP", "XL", "IL"}) {
        std::string a(ax);
        v[py::str(a + "_LAST")] = last_of(v[py::str(a + "_FRST")], v[py::str(a + "_NCRT")],
                                          v[py::str(a + "_AMNT")]);
    }
    return v;
}

// The samples, traces and frames of the three axes; a length below 1 is
// refused before the cube changes.
std::array<long long, 3> axis_lengths(py::object fp, py::handle jsfn) {
    std::array<long long, 3> n{};
    for (int axis = 0; axis < 3; ++axis)
        n[axis] = kit::Count<long long>::of(fp.attr("axis_lengths")[py::int_(axis)],
                                           [&] { return kit::format("{}: axis_lengths[{}]", jsfn, axis); }, kit::Whole::INT);
    return n;
}

// The grid and the survey first, then every frame through the pool, stacked.
void read_javaseis(const kit::Mod &M, py::object cube, kit::PassedOn<kit::DatasetFolder> jsfn, py::object survey) {
    kit::print_items("Read JavaSeis:", jsfn.name());
    py::object jsd = M.global("jsfile").attr("JavaSeisDataset").attr("open")(jsfn.name());
    py::object fp = jsd.attr("file_properties");
    check_axes(fp);
    const std::array<long long, 3> lengths = axis_lengths(fp, jsfn.name());
    py::dict v = grid_of(fp);
    if (survey.is_none()) survey = M["new_survey_ofgrid"](v);
    M["vidx_format_dtype"](v);

    cube.attr("dict_vidx") = v;
    cube.attr("survey") = survey;
    cube.attr("dict_vxyz") = M["get_vxyz_ofgrid"](v, survey);
    cube.attr("dict_parm") = M["get_parm_ofgrid"](v, survey);

    // frames without traces are legal (a sparse dataset) and read as zeros
    py::object nframe = fp.attr("axis_lengths")[py::int_(2)];
    py::object empty = py::getattr(jsd, "empty_frames", py::int_(0));
    if (kit::truthy(empty))
        kit::print_items(kit::format("{} of {} frames hold no traces and read as zeros", empty, nframe));

    py::object array;
    try {
        // frames read in this process land in their place in the cube: no
        // second pass over it (frames read by worker processes are copied there)
        py::object landing = py::none();
        if (py::hasattr(jsd, "frames_into")) {
            landing = kit::empty_array(py::dtype::of<float>(), {lengths[2], lengths[1], lengths[0]});
            jsd.attr("frames_into")(landing);
        }

        py::object t0 = now();
        py::list calls;
        for (long long k = 1; k <= lengths[2]; ++k)
            calls.append(py::make_tuple(k, nframe, jsd));
        py::object frames = kit::run_pool(M, "read1frame", calls, M["NCORE"]);
        M["logger"].attr("info")(kit::format("Time used is {}", now() - t0));
        array = stack_frames(M["np"], frames, landing);
    } catch (py::error_already_set &e) {
        // wherever the memory ran out (here, in a worker, or while the pool
        // took a frame back), the reader says so naming the dataset, and that
        // alone: the pool's error holds the frames read so far
        if (!kit::ran_out_of_memory(e)) throw;
        kit::raise_obj(PyExc_MemoryError,
                       kit::format("{}: out of memory reading its {} frames of {} traces of {} samples", jsfn.name(),
                                   lengths[2], lengths[1], lengths[0]));
    }
    cube.attr("add_property")(cube.attr("dict_parm")["DATA_VEL_TYPE"], py::arg("array") = array);
}

// The trace headers every frame shares: sequence and crossline numbers, trace
// type and the full and live depth range. The crossline words are the axis's
// own line numbers, those the dataset's description gives its traces.
py::dict frame_headers(py::object np, py::object ntrace, long long xl_frst, long long xl_ncrt, py::object dp_frst,
                       py::object dp_last) {
    py::dict headers;
    headers["SEQNO"] = np.attr("arange")(1, ntrace + py::int_(1), py::arg("dtype") = "int32");
    py::object j = np.attr("arange")(ntrace, py::arg("dtype") = "int64");
    headers["XLINE_NO"] = (j * py::int_(xl_ncrt) + py::int_(xl_frst)).attr("astype")("int32");
    headers["TRC_TYPE"] = np.attr("ones")(ntrace, py::arg("dtype") = "int32");
    headers["TFULL_S"] = dp_frst;
    headers["TFULL_E"] = dp_last;
    headers["TLIVE_S"] = dp_frst;
    headers["TLIVE_E"] = dp_last;
    return headers;
}

// The grid values a dataset is defined by, as the grid's own formatting takes
// them (whole numbers and reals also given as text), each refused by its key
// where it is no number, or no dataset or header word could hold it. Line
// numbers are whole: the axis and the headers could not both hold 2.5.
struct Grid {
    long long nsample, ntrace, nframe;                          // whole, and the array's sizes
    long long il_frst = 0, il_ncrt = 0, xl_frst = 0, xl_ncrt = 0, xl_last = 0;
    double dp_frst = 0, dp_last = 0, dp_ncrt = 0;

    explicit Grid(py::handle v) {
        nsample = loadseq::grid_amount(v, "DP_AMNT");
        ntrace = loadseq::grid_amount(v, "XL_AMNT");
        nframe = loadseq::grid_amount(v, "IL_AMNT");
    }

    void take_values(py::handle v) {
        auto line = [&](const char *key) { return loadseq::grid_line(v, key); };
        auto real = [&](const char *key) { return kit::finite_of(loadseq::grid_value(v, key), key); };
        dp_frst = real("DP_FRST");
        xl_frst = line("XL_FRST");
        il_frst = line("IL_FRST");
        xl_ncrt = line("XL_NCRT");
        il_ncrt = line("IL_NCRT");
        dp_ncrt = real("DP_NCRT");
        // the header values too, so a missing grid key creates no dataset
        dp_last = real("DP_LAST");
        xl_last = line("XL_LAST");
        // an axis of several lines that does not step has no extent
        for (auto [key, step, n] : {std::tuple{"DP_NCRT", dp_ncrt, nsample}, std::tuple{"XL_NCRT", double(xl_ncrt), ntrace},
                                    std::tuple{"IL_NCRT", double(il_ncrt), nframe}})
            if (step == 0 && n > 1)
                kit::raise_obj(PyExc_ValueError, kit::format("{} = 0, but the axis has {} lines: it must step", key, n));
    }

};

// The header words the frames will hold, each (its lowest and highest value)
// checked against its field before the dataset is made: NumPy would wrap a
// whole number that does not fit and store a huge real as an infinity, and
// every trace would carry a wrong line number or depth.
void check_header_words(py::object stock, const Grid &g) {
    const auto core_format = [](const char *label) {
        for (const js::HeaderProp &h : js::stock_headers())
            if (h.label == label) return h.format;
        return std::string("INTEGER");
    };
    const auto check = [](const char *label, const std::string &format, const char *from, py::object value) {
        const std::string what = std::string("trace header ") + label + " (" + from + ")";
        const js::HeaderProp::IntField f = js::HeaderProp::integer_field(format);
        if (f.bits)
            kit::check_words(value, f.bits, f.is_signed, py::str(what));
        else if (format == "FLOAT")
            kit::float32_values(value, py::str(what));
    };
    const std::string il = py::str(stock["ILINE_NO"].attr("format")), xl = py::str(stock["XLINE_NO"].attr("format"));
    const py::int_ il_last = py::int_(g.il_frst) + py::int_(g.il_ncrt) * py::int_(g.nframe - 1);
    check("ILINE_NO", il, "IL_FRST", py::int_(g.il_frst));
    check("ILINE_NO", il, "IL_FRST + IL_NCRT * (IL_AMNT - 1)", il_last);
    check("XLINE_NO", xl, "XL_FRST", py::int_(g.xl_frst));
    check("XLINE_NO", xl, "XL_LAST", py::int_(g.xl_last));
    check("FRAME", core_format("FRAME"), "IL_AMNT", py::int_(g.nframe));
    check("SEQNO", core_format("SEQNO"), "XL_AMNT", py::int_(g.ntrace));
    for (const char *label : {"TFULL_S", "TLIVE_S"}) check(label, core_format(label), "DP_FRST", py::float_(g.dp_frst));
    for (const char *label : {"TFULL_E", "TLIVE_E"}) check(label, core_format(label), "DP_LAST", py::float_(g.dp_last));
}

// The dataset is created from the grid once all of it was checked, then its
// frames are written through the pool; a failure discards the dataset.
void write_javaseis_named(const kit::Mod &M, py::object cube, const kit::Target &outfn, py::object prop_name,
                          py::object secondaries) {
    py::object t0 = now();
    py::object v = cube.attr("dict_vidx");
    Grid g(v);
    py::object stock = M.global("stock_props");
    g.take_values(v);
    check_header_words(stock, g);
    prop_name = loadseq::chosen_property(cube, prop_name);
    py::object array3d = loadseq::exported_array(v, cube.attr("prop")[prop_name]["array3d"], prop_name);
    // else the headers and the axis would number the lines apart (the
    // inlines' last line is not written: a grid without one is whole still)
    loadseq::check_last_lines(v, g.nframe, g.ntrace);

    py::dict propdefs;
    propdefs["DEPTH"] = stock["SAMPLE"];
    propdefs["XLINE_NO"] = stock["XLINE_NO"];
    propdefs["ILINE_NO"] = stock["ILINE_NO"];
    py::object nsample = py::int_(g.nsample), ntrace = py::int_(g.ntrace), nframe = py::int_(g.nframe);
    py::list lengths = py::make_tuple(nsample, ntrace, nframe);
    py::list units = py::make_tuple("feet", "feet", "feet");
    py::list domains = py::make_tuple("depth", "space", "space");
    // int() of a whole DP_FRST as it stands, else of its float: a depth start of
    // 1e300 has no whole number a dataset could hold
    py::object dp_frst = loadseq::grid_value(v, "DP_FRST");
    const long long dp_lstart =
        PyIndex_Check(dp_frst.ptr()) ? kit::Int<long long>::of(dp_frst, "DP_FRST", kit::Whole::INDEX)
                                     : kit::Int<long long>::of(py::float_(g.dp_frst), "DP_FRST", kit::Whole::INT);
    py::list lstarts = py::make_tuple(dp_lstart, g.xl_frst, g.il_frst);
    py::list lincs = py::make_tuple(1, g.xl_ncrt, g.il_ncrt);
    // the sample axis starts where the cube does, so the depth placement survives
    py::list pstarts = py::make_tuple(g.dp_frst, 0.0, 0.0);
    py::list pincs = py::make_tuple(g.dp_ncrt, 1.0, 1.0);

    if (secondaries.is_none())
        secondaries = M.global("JAVASEIS_DATA_SECONDARIES");
    else if (py::len(secondaries) == 0)
        kit::raise(PyExc_ValueError, "secondaries is empty: give None for the default secondary storage, or "
                                     "[\".\"] for none");
    else if (py::object(secondaries[py::int_(0)]).equal(py::str(".")))
        secondaries = py::none();

    py::object jsd = M.global("jsfile").attr("JavaSeisDataset").attr("open")(
        outfn.name(), "w", py::arg("data_type") = "STACK", py::arg("axis_lengths") = lengths,
        py::arg("axis_propdefs") = propdefs, py::arg("axis_units") = units,
        py::arg("axis_domains") = domains, py::arg("axis_lstarts") = lstarts,
        py::arg("axis_lincs") = lincs, py::arg("axis_pstarts") = pstarts, py::arg("axis_pincs") = pincs,
        py::arg("secondaries") = secondaries);

    try {
        py::object headers =
            frame_headers(M["np"], ntrace, g.xl_frst, g.xl_ncrt, py::float_(g.dp_frst), py::float_(g.dp_last));
        py::list calls;
        for (long long k = 1; k <= g.nframe; ++k)
            calls.append(py::make_tuple(k, nframe, jsd, v, headers, ntrace, array3d[py::int_(k - 1)]));
        kit::run_pool(M, "write1frame", calls, M["NCORE"]);
    } catch (py::error_already_set &) {
        // a dataset that will never be complete is not left half built
        if (py::hasattr(jsd, "discard")) jsd.attr("discard")();
        throw;
    }
    M["logger"].attr("info")(kit::format("Time Used is {}", now() - t0));
}

// A refusal names the dataset it refused to write, besides the key, index or
// property at fault.
void write_javaseis(const kit::Mod &M, py::object cube, kit::Target outfn, py::object prop_name,
                    py::object secondaries) {
    const kit::WriterMessages messages{outfn.name()};
    kit::print_items("Writing:", outfn.name());
    kit::naming_target(outfn.name(), [&] {
        write_javaseis_named(M, cube, outfn, prop_name, secondaries);
        return py::none();
    });
}

// The import: the loading entry, the reader and the pool's per-frame task.
void add_reader(py::module_ &m) {
    kit::def(
        m, "load_cube",
        [](const kit::Mod &M, kit::PassedOn<kit::DatasetFolder> fufn, py::object survey, py::object object_name) {
            return loadseq::load_cube(fufn.name(), object_name, [&](py::object cube) {
                M["read_javaseis"](cube, fufn.name(), survey);
            });
        },
        py::arg("fufn"), py::arg("survey") = py::none(), py::arg("object_name") = py::none(),
        "Import a post-stack JavaSeis dataset as a new cube, its one property named AVGVEL, set up for display.\n\n"
        "fufn: the dataset folder.\n"
        "survey: the Survey that places the cube, or None to make one for the grid.\n"
        "object_name: the new cube's name; None takes the folder's name without its extension.");

    kit::def(
        m, "read_javaseis", read_javaseis, py::arg("cube"), py::arg("jsfn"), py::arg("survey") = py::none(),
        "Fill a cube from a post-stack JavaSeis dataset (samples, crosslines, inlines), its frames read by a pool "
        "of NCORE processes.\n\n"
        "cube: the cube to fill.\n"
        "jsfn: the dataset folder.\n"
        "survey: the Survey that places the grid, or None to make one for the grid.");

    kit::def_picklable(
        m, "read1frame",
        [](kit::Int<int64_t> iframe, kit::Count<> nframe, py::object jsd) {
            py::int_ k(iframe.get());
            if (every_20th(k)) kit::print_items(kit::format("reading frame {} of {}", k, nframe.get()));
            return jsd.attr("read_frame_trcs")(k);
        },
        py::arg("iframe"), py::arg("nframe"), py::arg("jsd"),
        "Return the traces of one frame of a dataset, as the library gives them (a pool's task).\n\n"
        "iframe: the frame's number, from 1.\n"
        "nframe: the number of frames, for the progress line.\n"
        "jsd: the dataset object, open for reading.");
}

// The export: the writer and the pool's per-frame task.
void add_writer(py::module_ &m) {
    kit::def(
        m, "write_javaseis", write_javaseis, py::arg("cube"), py::arg("outfn"), py::arg("prop_name") = py::none(),
        py::arg("secondaries") = py::none(),
        "Write one property of a cube as a new post-stack JavaSeis dataset, its frames written by a pool of NCORE "
        "processes.\n\n"
        "cube: the cube to write.\n"
        "outfn: the dataset folder to make.\n"
        "prop_name: the property to write; None takes the cube's current property.\n"
        "secondaries: the folders of secondary storage; None takes the host's JAVASEIS_DATA_SECONDARIES.");

    kit::def_picklable(
        m, "write1frame",
        [](kit::Int<int64_t> iframe, kit::Count<> nframe, py::object jsd, py::object dict_vidx, py::object headers,
           kit::Int<> fold, py::object array2d) {
            py::int_ k(iframe.get());
            if (every_20th(k)) kit::print_items(kit::format("writing frame {} of {}", k, nframe.get()));
            // whole, as the writer defined the inline axis with them
            py::int_ first(loadseq::grid_line(dict_vidx, "IL_FRST")), step(loadseq::grid_line(dict_vidx, "IL_NCRT"));
            py::object ilno = first + (k - py::int_(1)) * step;
            py::dict own = kit::builtins().attr("dict")(headers);  // per-frame values stay in this task
            own["ILINE_NO"] = ilno;
            own["FRAME"] = k;
            jsd.attr("write_frame")(array2d, own, py::int_(fold.get()), k);
        },
        py::arg("iframe"), py::arg("nframe"), py::arg("jsd"), py::arg("dict_vidx"), py::arg("headers"),
        py::arg("fold"), py::arg("array2d"),
        "Write one inline as a frame of a dataset, with its trace headers (a pool's task).\n\n"
        "iframe: the frame's number, from 1.\n"
        "nframe: the number of frames, for the progress line.\n"
        "jsd: the dataset object, open for writing.\n"
        "dict_vidx: the cube's grid, which gives the frame's inline number.\n"
        "headers: the trace headers of a frame: label to one value, or one per trace.\n"
        "fold: the number of live traces of the frame.\n"
        "array2d: the frame's samples, traces by samples.");
}

}  // namespace

KIT_MODULE(javaseis, m) {
    m.attr("__doc__") = "JavaSeis post-stack datasets: reader, writer and loading entry.";
    kit::bind(m, {{"numpy", nullptr, "np"},
                  {"joblib", "Parallel"},
                  {"joblib", "delayed"},
                  {"tavra.utils.convert_parms", "get_vxyz_ofgrid"},
                  {"tavra.utils.convert_parms", "get_parm_ofgrid"},
                  {"tavra.utils.logger", "logger"},
                  {"tavra.utils.envars", "NCORE"},
                  {"gosurvey.new.new", "new_survey_ofgrid"},
                  {"..function", "vidx_format_dtype"}});
    if (kit::data_io_switch(m, "data_io/javaseis", "WARNING: JavaSeis module is not enabled"))
        kit::bind(m, {{"tavra.utils.envars", "JAVASEIS_DATA_SECONDARIES"},
                      {"pieseis.io.jsfile", nullptr, "jsfile"},
                      {"pieseis.io.stock_props", "stock_props"}});

    add_reader(m);
    add_writer(m);
}
