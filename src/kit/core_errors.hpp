// The errors of the C++ core raised in Python as Python itself raises them.
#pragma once

#include <exception>

#include "kit/kit.hpp"

namespace kit {

// Raises the exception being handled (call it in a catch block, holding the GIL):
// - sysio::SysError: the OSError subclass its errno names (FileNotFoundError ...)
//   with errno, strerror and filename set as open() sets them. The filename is
//   `filename`, the object the caller gave, when the error is about that file;
//   otherwise (or when `filename` is None) the path the error names.
// - sysio::Refused: ValueError "<file> <why>", the file named as above.
// - sysio::FormatError: ValueError; std::bad_alloc: MemoryError. Their message
//   starts with "<filename>: " when a filename is given.
// Anything else is rethrown as it is.
[[noreturn]] void rethrow_core(py::handle filename = py::none());

// fn() with the core's errors raised as above.
template <class F>
auto guard(py::handle filename, F &&fn) -> decltype(fn()) {
    try {
        return fn();
    } catch (...) {
        rethrow_core(filename);
    }
}

template <class F>
auto guard(F &&fn) -> decltype(fn()) {
    return guard(py::none(), std::forward<F>(fn));
}

// fn() run without the GIL; its errors are raised as above once the GIL is back.
template <class F>
void guard_nogil(py::handle filename, F &&fn) {
    std::exception_ptr err;
    {
        py::gil_scoped_release nogil;
        try {
            fn();
        } catch (...) {
            err = std::current_exception();
        }
    }
    if (err) guard(filename, [&] { std::rethrow_exception(err); });
}

}  // namespace kit
