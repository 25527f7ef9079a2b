// Process pools: module functions that pickle by reference, and the joblib call
// that runs them in worker processes, which end with the process that started them.
#pragma once

#include "kit/module.hpp"

namespace kit {

// A module function that pickles by reference (for process pools): an instance of
// a small class whose __reduce__ names the module attribute. Pickled for a task
// of run_pool, it also carries the process that runs the pool, and a worker
// process of that one that unpickles it ends when it does. The first one of a
// module also gives it the initializer that run_pool hands the pool's executor.
// Its __doc__ is doc, else the function's own.
py::object def_picklable_fn(py::module_ &m, const char *name, py::cpp_function fn, const char *doc);
inline py::object def_picklable(py::module_ &m, const char *name, py::cpp_function fn, const char *doc = nullptr) {
    return def_picklable_fn(m, name, std::move(fn), doc);
}
template <class F, class... Extra>
py::object def_picklable(py::module_ &m, const char *name, F &&f, const Extra &...extra) {
    py::options options;
    options.disable_function_signatures();
    py::cpp_function fn(
        detail::adapt<0, Extra...>(m, name, detail::with_mod(m, std::forward<F>(f)), detail::arg_names(extra...)),
        py::name(name), extra...);
    detail::sign(m, name, fn, name);
    return def_picklable_fn(m, name, std::move(fn), nullptr);
}

// True while the module's attribute `name` is still the picklable function the
// module defined under that name (a caller or a test may have put another in
// its place): then its C++ may be run directly.
bool is_picklable_fn(const Mod &M, const char *name);

// Parallel(n_jobs=n_jobs)(delayed(<module's task>)(*args) for args in calls), with
// Parallel, delayed and the task looked up on the module when it runs. Results in
// the order of calls. The pool gets at most one process per core the process
// may run on (parallel::usable_cores) whatever n_jobs says, and its workers end
// when the calling process does (a killed job leaves none behind): under joblib's loky backend each watches it from its
// start, so one that never gets a task, or idles after the job, ends too, and
// one that is still starting when the job ends goes once it has started.
py::object run_pool(const Mod &M, const char *task, const py::list &calls, py::handle n_jobs);

// Whether the error of a pool's run says that memory ran out: a MemoryError
// (raised here, or in a worker and sent back), or a broken pool whose cause is
// one, also where the pool keeps only its text (loky, when a result could not
// be unpickled here for want of memory).
bool ran_out_of_memory(py::error_already_set &e);

}  // namespace kit
