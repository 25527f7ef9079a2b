// The seis file: headerless big-endian binary32 samples, streamed to and from
// the core with the interpreter released.
#include "kit/core_errors.hpp"

#include "core/seis/seis.hpp"
#include "core/sysio/replace.hpp"

#include "plugins/gocube/extfmt/qmxvol/parts.hpp"

namespace qmxvol_parts {

namespace {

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

// The samples of array3d into `out`, with the prints of write_seis after its
// "Writing" line; `out` is finished, not yet moved into place.
void write_samples(py::object seisfn, py::object array3d, kit::Replacing &out) {
    py::object np = kit::np();
    py::array a = np.attr("asarray")(array3d);
    // what NumPy casts element by element is streamed; anything else is
    // converted up front, so a value that cannot become a float fails before writing
    const char kind = a.dtype().kind();
    if (kind != 'b' && kind != 'i' && kind != 'u' && kind != 'f')
        a = a.attr("astype")(np.attr("float32"));

    seis::Writer w(out.core());
    kit::print_items("Write data type:", np.attr("dtype")("float32"));
    const std::uint64_t npts = static_cast<std::uint64_t>(a.size());
    kit::print_items("Write number of points:", py::int_(npts));

    const bool contiguous = (a.flags() & py::array::c_style) != 0;
    const bool native_f32 = contiguous && a.dtype().is(py::dtype::of<float>());
    const bool native_f64 = contiguous && a.dtype().is(py::dtype::of<double>());
    std::unique_ptr<CastFeed> cast;
    if (!native_f32 && !native_f64) cast = std::make_unique<CastFeed>(a);

    const std::uint64_t nparts = seis::part_count(npts);
    w.stream_to_disk(npts >= seis::SPLIT_POINTS);
    kit::guard(seisfn, [&] { w.expect(npts); });
    if (npts >= seis::SPLIT_POINTS)
        kit::print_items(pyformat("So many points - Split to %i parts", py::int_(nparts)));
    kit::guard(seisfn, [&] {
        for (std::uint64_t i = 0; i < nparts; ++i) {
            if (npts >= seis::SPLIT_POINTS)
                kit::print_items(pyformat("Writing part %i of %i", py::make_tuple(i, nparts)));
            auto [first, count] = seis::part_range(npts, nparts, i);
            if (cast) {
                cast->feed(w, count);
            } else {
                py::gil_scoped_release nogil;
                if (native_f32)
                    w.write(static_cast<const float *>(a.data()) + first, static_cast<size_t>(count));
                else
                    w.write(static_cast<const double *>(a.data()) + first, static_cast<size_t>(count));
            }
            if (npts >= seis::SPLIT_POINTS) {
                py::gil_scoped_release nogil;
                w.sync();
            }
        }
        w.close();
    });
}

}  // namespace

void write_seis(py::object seisfn, py::object array3d) {
    kit::print_items("Writing", seisfn);
    kit::Replacing out(seisfn);
    write_samples(seisfn, array3d, out);
    out.commit();
    kit::print_items("Write seis is completed.");
}

void write_pair(const kit::Mod &M, py::object parmfn, py::object dict_parm, py::object array3d) {
    py::object os = M["os"];
    py::object stem = os.attr("path").attr("splitext")(os.attr("fspath")(parmfn))[py::int_(0)];
    py::object seisfn = stem + py::str(".seis");
    if (seisfn.equal(os.attr("fspath")(parmfn)))
        // the samples would be written over the parm file
        kit::raise_obj(PyExc_ValueError, kit::format("A parm file cannot be named like its seis file: {}", parmfn));
    // Links are followed, so the two files written must still be a pair where
    // they land: else the parm file of another pair would be split from its
    // seis file (or its seis file from it), which then no longer loads.
    const auto place = [&](py::object fn) {
        return os.attr("fsdecode")(py::bytes(kit::guard(fn, [&] { return sysio::final_place(kit::fs_path(fn)); })));
    };
    py::object parm_at = place(parmfn), seis_at = place(seisfn);
    py::object pair_at = py::object(os.attr("path").attr("splitext")(parm_at)[py::int_(0)]) + py::str(".seis");
    if (!seis_at.equal(pair_at))
        kit::raise_obj(PyExc_ValueError,
                       kit::format("{}: not written: through links it leads to {}, whose seis file is {}, but {} "
                                   "leads to {}; writing both would split a pair",
                                   parmfn, parm_at, pair_at, seisfn, seis_at));
    kit::print_items("Writing", parmfn);
    kit::Replacing parm(parmfn);
    write_parm_to(parm, dict_parm);
    kit::print_items("Writing", seisfn);
    kit::Replacing seis(seisfn);
    write_samples(seisfn, array3d, seis);
    kit::commit_all({&parm, &seis});
    kit::print_items("Write seis is completed.");
}

py::array read_seis(py::object seisfn, py::object npanel, py::object ntrace, py::object nsample) {
    kit::print_items("Reading", seisfn);
    std::string path = kit::fs_path(seisfn);
    // like NumPy's reshape: integers only, no silent truncation of floats; a
    // count below 1 or beyond 64 bits is refused by name before the file is read
    const py::handle given[3] = {npanel, ntrace, nsample};
    const char *const names[3] = {"npanel", "ntrace", "nsample"};
    long long dims[3] = {};
    for (int i = 0; i < 3; ++i)
        dims[i] = kit::as_count<long long>(given[i], [&] { return kit::format("{}: {}", seisfn, names[i]); },
                                           kit::Whole::INDEX);
    const std::string shape =
        "(" + std::to_string(dims[0]) + "," + std::to_string(dims[1]) + "," + std::to_string(dims[2]) + ")";
    return kit::guard(seisfn, [&]() -> py::array {
        seis::Reader r(path);
        const std::uint64_t count = r.count();
        // the first two counts multiply within 128 bits; the third may not
        unsigned __int128 want = 0;
        const bool fits = !__builtin_mul_overflow(static_cast<unsigned __int128>(dims[0]) * dims[1],
                                                  static_cast<unsigned __int128>(dims[2]), &want) &&
                          want == count;
        if (!fits)
            kit::raise(PyExc_ValueError, "cannot reshape array of size " + std::to_string(count) +
                                             " into shape " + shape);
        // the size must match the grid exactly: a torn value at the end is damage
        if (r.bytes() != count * 4)
            kit::raise_obj(PyExc_ValueError,
                           kit::format("{}: {} bytes after the {} values of the grid {}; a seis file holds "
                                       "whole 4-byte values only",
                                       seisfn, py::int_(r.bytes() - count * 4), py::int_(count), py::str(shape)));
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
