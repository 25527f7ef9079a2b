/*
 * Makes NumPy arrays whose larger blocks sit in memory mappings of their own, grows such arrays,
 * and checks that values fit a 32-bit float. empty_array asks map_huge for a mapping and ties it
 * to the array through a capsule set as the array's base. grown_rows knows such an array by the
 * capsule's name and hands the mapping to a new capsule, and unmap releases it when its owner
 * goes.
 */
#include "kit/numpy.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "kit/py.hpp"
#include "kit/values.hpp"

namespace kit {

py::module_ np() { return py::module_::import("numpy"); }

namespace {

const size_t HUGE_PAGE = size_t(2) << 20;

// A null p marks a mapping whose memory has passed to another capsule.
struct Mapping {
    void *p;
    size_t len;
};

// The name of the capsules that own a mapping, as the array's base.
const char *const MAPPING = "kit.numpy.mapping";

void unmap(PyObject *capsule) {
    auto *map = static_cast<Mapping *>(PyCapsule_GetPointer(capsule, MAPPING));
    if (map && map->p) ::munmap(map->p, map->len);
    delete map;
}

// Empty strides stand for C order, and the base makes the array use mem in place rather than copy
// it.
py::array mapped_array(const py::dtype &dtype, const std::vector<py::ssize_t> &shape, void *mem, size_t len) {
    py::capsule base(new Mapping{mem, len}, MAPPING, unmap);
    return py::array(dtype, shape, std::vector<py::ssize_t>{}, mem, base);
}

// nullptr for small blocks or when mapping fails
void *map_huge(size_t bytes, size_t &len) {
    if (bytes < HUGE_PAGE) return nullptr;
    len = (bytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
    // One huge page more than needed, so an aligned run of len bytes exists wherever the kernel
    // puts the block. With len 4 MiB and a start at 5 MiB, the mapping covers 5 to 11 MiB: the
    // head up to 6 and the tail from 10 are given back.
    void *raw = ::mmap(nullptr, len + HUGE_PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (start + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
    if (aligned > start) ::munmap(raw, aligned - start);
    const uintptr_t end = start + len + HUGE_PAGE;
    if (end > aligned + len) ::munmap(reinterpret_cast<void *>(aligned + len), end - (aligned + len));
    ::madvise(reinterpret_cast<void *>(aligned), len, MADV_HUGEPAGE);
    return reinterpret_cast<void *>(aligned);
}

}  // namespace

py::array empty_array(const py::dtype &dtype, const std::vector<py::ssize_t> &shape) {
    size_t count = 1;
    // No dimensions leave 1, a single element; a zero among them gives 0 bytes, which takes the
    // ordinary path below.
    for (auto n : shape) count *= static_cast<size_t>(n);
    size_t len = 0;
    void *mem = map_huge(count * static_cast<size_t>(dtype.itemsize()), len);
    if (!mem) return py::array(dtype, shape);
    return mapped_array(dtype, shape, mem, len);
}

py::array_t<float> grown_rows(py::object a, py::ssize_t rows) {
    auto *proxy = py::detail::array_proxy(a.ptr());
    const py::ssize_t have = proxy->dimensions[0], cols = proxy->dimensions[1];
    const size_t bytes = size_t(rows) * size_t(cols) * sizeof(float);
    PyObject *base = proxy->base;
    // only where nothing else can reach the old array: the mapping moves
    if (base && PyCapsule_IsValid(base, MAPPING) && Py_REFCNT(a.ptr()) == 1 && Py_REFCNT(base) == 1) {
        auto *map = static_cast<Mapping *>(PyCapsule_GetPointer(base, MAPPING));
        if (map->p == proxy->data) {
            // Not below the present length, so asking for fewer rows does not shrink the mapping.
            const size_t len = std::max(map->len, (bytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE);
            void *q = ::mremap(map->p, map->len, len, MREMAP_MAYMOVE);
            if (q == MAP_FAILED) throw std::bad_alloc();
            ::madvise(q, len, MADV_HUGEPAGE);
            // With p left set, unmap on the old capsule would release an address range it no
            // longer owns.
            map->p = nullptr;  // the old array, about to go, no longer owns it
            map->len = 0;
            return py::reinterpret_steal<py::array_t<float>>(
                mapped_array(py::dtype::of<float>(), {rows, cols}, q, len).release());
        }
    }
    py::array_t<float> out = empty_f32({rows, cols});
    std::memcpy(out.mutable_data(), proxy->data, size_t(std::min(have, rows)) * size_t(cols) * sizeof(float));
    return out;
}

py::array_t<float> empty_f32(const std::vector<py::ssize_t> &shape) {
    return py::reinterpret_steal<py::array_t<float>>(empty_array(py::dtype::of<float>(), shape).release());
}

namespace {

// The first finite value of a float64 array beyond the float32 range, or 0.
double first_too_wide(const double *p, py::ssize_t n) {
    // NaN and infinities pass because a float32 holds them too; 0 can mean none found, since 0
    // itself is in range.
    for (py::ssize_t i = 0; i < n; ++i)
        if (std::isfinite(p[i]) && std::fabs(p[i]) > double(FLT_MAX)) return p[i];
    return 0;
}

}  // namespace

py::array float32_values(py::handle values, py::handle what) {
    py::module_ numpy = np();
    // Comes before asarray, which drops the mask of a masked array.
    refuse_masked(values, what);
    py::array a;
    try {
        a = numpy.attr("asarray")(values);
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError)) throw;
        raise_obj(PyExc_TypeError, format("{} must be an array of numbers: {}", what, e.value()));
    }
    const char kind = a.dtype().kind();
    if (kind != 'b' && kind != 'i' && kind != 'u' && kind != 'f')
        raise_obj(PyExc_TypeError, format("{} must be an array of real numbers, not of {}", what, a.dtype()));
    // Integers need no scan: the largest uint64, about 1.8e19, is far below FLT_MAX, about 3.4e38.
    if (kind != 'f' || a.itemsize() <= 4 || a.size() == 0) return a;
    double bad = 0;
    if (a.itemsize() == 8) {
        py::array_t<double, py::array::c_style> c = numpy.attr("ascontiguousarray")(a);
        const double *p = c.data();
        const py::ssize_t n = c.size();
        // The scan touches no Python object: p and n were read before, and c keeps the buffer
        // alive.
        py::gil_scoped_release nogil;
        bad = first_too_wide(p, n);
    } else {  // long double: rare enough for NumPy's own passes
        py::object finite = a[numpy.attr("isfinite")(a)];
        py::object over = finite[numpy.attr("greater")(numpy.attr("abs")(finite), double(FLT_MAX))];
        if (py::len(over)) bad = py::float_(over.attr("flat")[py::int_(0)]).cast<double>();
    }
    if (bad != 0)
        raise_obj(PyExc_ValueError, format("{} holds {!r}, beyond the range of a 32-bit float (+-{!r})", what,
                                           py::float_(bad), py::float_(double(FLT_MAX))));
    return a;
}

}  // namespace kit
