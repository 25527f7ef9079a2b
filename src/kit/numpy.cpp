#include "kit/numpy.hpp"

#include <sys/mman.h>

namespace kit {

py::module_ np() { return py::module_::import("numpy"); }

namespace {

const size_t HUGE_PAGE = size_t(2) << 20;

struct Mapping {
    void *p;
    size_t len;
};

// nullptr for small blocks or when mapping fails
void *map_huge(size_t bytes, size_t &len) {
    if (bytes < HUGE_PAGE) return nullptr;
    len = (bytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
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
    for (auto n : shape) count *= static_cast<size_t>(n);
    size_t len = 0;
    void *mem = map_huge(count * static_cast<size_t>(dtype.itemsize()), len);
    if (!mem) return py::array(dtype, shape);
    py::capsule base(new Mapping{mem, len}, [](void *m) {
        auto *map = static_cast<Mapping *>(m);
        ::munmap(map->p, map->len);
        delete map;
    });
    return py::array(dtype, shape, std::vector<py::ssize_t>{}, mem, base);
}

py::array_t<float> empty_f32(const std::vector<py::ssize_t> &shape) {
    return py::reinterpret_steal<py::array_t<float>>(empty_array(py::dtype::of<float>(), shape).release());
}

}  // namespace kit
