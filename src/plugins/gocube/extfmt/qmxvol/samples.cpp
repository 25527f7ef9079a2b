// The seis file: headerless big-endian binary32 samples, streamed to and from
// the core with the interpreter released.
#include "kit/core_errors.hpp"

#include "core/seis/seis.hpp"
#include "core/sysio/replace.hpp"

#include "plugins/gocube/extfmt/qmxvol/parts.hpp"

namespace qmxvol_parts {

namespace {

// Writes the values of an arbitrary array, in row-major order, converted to
// big-endian binary32 by NumPy's buffered iterator a chunk at a time. The
// iterator reuses its buffer: each chunk is written before the next is fetched.
void write_cast(seis::Writer &w, const py::array &a) {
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
                                      py::arg("order") = "C", py::arg("buffersize") = seis::CHUNK_BYTES / 4);
    for (py::handle item : it) {
        py::array chunk = py::reinterpret_borrow<py::array>(item);
        const void *p = chunk.data();
        const std::size_t nbytes = static_cast<std::size_t>(chunk.nbytes());
        py::gil_scoped_release nogil;
        w.write_raw(p, nbytes);
    }
}

// array3d as the samples of a seis file: an array of numbers of any numeric
// type (booleans as 0 and 1) and 3 dimensions, not empty, of a kind the writer
// streams, each value within the range of a 32-bit float (a wider one would be
// stored as an infinity), none masked. Anything else is refused naming
// `target` and array3d before a byte is written: a seis file holds no other.
py::array samples_of(py::handle target, py::object array3d) {
    py::object np = kit::np();
    // before np.asarray, which hands over the values under a mask
    kit::refuse_masked(array3d, [&] { return kit::format("{}: array3d", target); });
    const bool given_array = py::isinstance<py::array>(array3d);
    py::object made;
    try {
        made = np.attr("asarray")(array3d);
    } catch (py::error_already_set &e) {
        // a ragged list
        if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError)) throw;
    }
    const char kind = made ? py::array(made).dtype().kind() : 'O';
    if (kind != 'b' && kind != 'i' && kind != 'u' && kind != 'f')
        kit::raise_obj(PyExc_TypeError,
                       given_array ? kit::format("{}: array3d must be an array of numbers, not of {}", target,
                                                 made.attr("dtype"))
                                   : kit::format("{}: array3d must be an array of numbers, not {}: {!r}", target,
                                                 py::str(Py_TYPE(array3d.ptr())->tp_name), array3d));
    py::array a = made;
    py::object shape = a.attr("shape");
    if (a.ndim() != 3)
        kit::raise_obj(PyExc_ValueError, kit::format("{}: array3d must have 3 dimensions (panels, traces, samples), "
                                                     "not {} (shape {})",
                                                     target, a.ndim(), shape));
    if (a.size() == 0)
        kit::raise_obj(PyExc_ValueError, kit::format("{}: array3d of shape {} holds no sample", target, shape));
    kit::float32_values(a, kit::format("{}: array3d", target));
    return a;
}

// The samples of `a` (from samples_of) into `out`, with the prints of
// write_seis after its "Writing" line; `out` is finished, not yet moved into place.
void write_samples(py::handle seisfn, py::array a, kit::Replacing &out) {
    py::object np = kit::np();
    seis::Writer w(out.core());
    kit::print_items("Write data type:", np.attr("dtype")("float32"));
    const std::uint64_t npts = static_cast<std::uint64_t>(a.size());
    kit::print_items("Write number of points:", py::int_(npts));

    kit::guard(seisfn, [&] { w.expect(npts); });
    // the split's line and each part's come as the writer reaches the part
    w.in_parts(npts, seis::SPLIT_POINTS, [](std::uint64_t i, std::uint64_t nparts) {
        py::gil_scoped_acquire gil;
        if (i == 0) kit::print_items(pyformat("So many points - Split to %i parts", py::int_(nparts)));
        kit::print_items(pyformat("Writing part %i of %i", py::make_tuple(i, nparts)));
    });

    const bool contiguous = (a.flags() & py::array::c_style) != 0;
    if (contiguous && a.dtype().is(py::dtype::of<float>())) {
        const float *v = static_cast<const float *>(a.data());
        kit::guard_nogil(seisfn, [&] { w.write(v, static_cast<std::size_t>(npts)); });
    } else if (contiguous && a.dtype().is(py::dtype::of<double>())) {
        const double *v = static_cast<const double *>(a.data());
        kit::guard_nogil(seisfn, [&] { w.write(v, static_cast<std::size_t>(npts)); });
    } else {
        kit::guard(seisfn, [&] { write_cast(w, a); });
    }
    kit::guard(seisfn, [&] { w.close(); });
}

}  // namespace

// The shape the pair's counts give the samples (3-D, from samples_of): else
// the pair written would not read back, or would read back in another order.
void check_shape(const kit::Path &parmfn, const GridCounts &n, const py::array &a) {
    const long long want[3] = {n.npanel, n.ntrace, n.nsample};
    const char *keys[3] = {"NPANEL", "NTRACE", "NSAMPLE"};
    for (int i = 0; i < 3; ++i)
        if (a.shape(i) != want[i])
            kit::raise_obj(PyExc_ValueError, kit::format("{}: {} = {} does not match the samples of shape {}",
                                                         parmfn.name(), keys[i], want[i], a.attr("shape")));
}

void write_seis(kit::Target seisfn, py::object array3d) {
    const kit::WriterMessages messages{seisfn.name()};
    kit::print_items("Writing", seisfn.name());
    py::array a = samples_of(seisfn.name(), array3d);
    kit::Replacing out(seisfn.name());
    write_samples(seisfn.name(), a, out);
    out.commit();
    kit::print_items("Write seis is completed.");
}

py::str seis_of(const kit::Path &parmfn) {
    py::object splitext = py::module_::import("os.path").attr("splitext");
    return py::str(splitext(parmfn.text())[py::int_(0)]) + py::str(".seis");
}

void write_pair(const kit::Mod &M, kit::Target parmfn, py::object dict_parm, py::object array3d) {
    py::object os = M["os"];
    py::str seisfn = seis_of(parmfn);
    const kit::WriterMessages messages{parmfn.name(), seisfn};
    if (seisfn.equal(parmfn.text()))
        // the samples would be written over the parm file
        kit::raise_obj(PyExc_ValueError,
                       kit::format("A parm file cannot be named like its seis file: {}", parmfn.name()));
    // all that is given is checked before anything is written: a pair its
    // own reader refuses must not replace a good one
    const ParmText checked = parm_text(parmfn, dict_parm);
    py::array a = samples_of(parmfn.name(), array3d);
    check_shape(parmfn, checked.n, a);
    // Links are followed (those of another user refused here), so the two
    // files written must still be a pair where they land: else the parm file of another pair would be split from its
    // seis file (or its seis file from it), which then no longer loads.
    const auto place = [&](py::object fn) {
        std::string at;
        kit::guard_writing(fn, [&] { at = sysio::final_place(kit::fs_path(fn)); });
        return os.attr("fsdecode")(py::bytes(at));
    };
    py::object parm_at = place(parmfn.text()), seis_at = place(seisfn);
    py::object pair_at = py::object(os.attr("path").attr("splitext")(parm_at)[py::int_(0)]) + py::str(".seis");
    if (parm_at.equal(seis_at))
        kit::raise_obj(PyExc_ValueError,
                       kit::format("{}: not written: through links it leads to {}, its own seis file; writing both "
                                   "would put the parm and the samples in one file",
                                   parmfn.name(), parm_at));
    if (!seis_at.equal(pair_at))
        kit::raise_obj(PyExc_ValueError,
                       kit::format("{}: not written: through links it leads to {}, whose seis file is {}, but {} "
                                   "leads to {}; writing both would split a pair",
                                   parmfn.name(), parm_at, pair_at, seisfn, seis_at));
    // both files are taken up before either is written: what goes out in
    // place (a pipe, standard output) cannot be taken back when the other is
    // refused
    kit::print_items("Writing", parmfn.name());
    kit::Replacing parm(parmfn.name());
    kit::print_items("Writing", seisfn);
    kit::Replacing seis(seisfn);
    write_parm_to(parm, checked.text);
    write_samples(seisfn, a, seis);
    kit::commit_all({&parm, &seis});
    kit::print_items("Write seis is completed.");
}

py::array read_seis(kit::BinaryFile seisfn, kit::Count<> npanel, kit::Count<> ntrace, kit::Count<> nsample) {
    kit::print_items("Reading", seisfn.name());
    const long long dims[3] = {npanel, ntrace, nsample};
    const std::string shape =
        "(" + std::to_string(dims[0]) + "," + std::to_string(dims[1]) + "," + std::to_string(dims[2]) + ")";
    sysio::File file = seisfn.open();
    return kit::guard(seisfn.name(), [&]() -> py::array {
        seis::Reader r(std::move(file));
        const std::uint64_t count = r.count();
        // the first two counts multiply within 128 bits; the third may not
        unsigned __int128 want = 0;
        const bool fits = !__builtin_mul_overflow(static_cast<unsigned __int128>(dims[0]) * dims[1],
                                                  static_cast<unsigned __int128>(dims[2]), &want) &&
                          want == count;
        if (!fits)
            kit::raise_obj(PyExc_ValueError, kit::format("{}: cannot reshape array of size {} into shape {}",
                                                         seisfn.name(), py::int_(count), py::str(shape)));
        // the size must match the grid exactly: a torn value at the end is damage
        if (r.bytes() != count * 4)
            kit::raise_obj(PyExc_ValueError,
                           kit::format("{}: {} bytes after the {} values of the grid {}; a seis file holds "
                                       "whole 4-byte values only",
                                       seisfn.name(), py::int_(r.bytes() - count * 4), py::int_(count), py::str(shape)));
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

}  // namespace qmxvol_parts
