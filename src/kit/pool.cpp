#include "kit/pool.hpp"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/parallel/cores.hpp"
#include "kit/pool_workers.hpp"
#include "kit/py.hpp"

namespace kit {

namespace {

// The pool calls running in this process. While one runs, a module function
// pickled for a task carries the process that started the pool, so the worker
// that unpickles it can end with that process.
struct PoolCalls {
    std::mutex lock;
    pid_t pid = 0;  // the process the count belongs to (a forked child starts at none)
    int running = 0;
};
PoolCalls &pool_calls() {
    static PoolCalls calls;
    return calls;
}

class InPool {
public:
    InPool() {
        PoolCalls &c = pool_calls();
        std::lock_guard<std::mutex> hold(c.lock);
        if (c.pid != ::getpid()) {
            c.pid = ::getpid();
            c.running = 0;
        }
        ++c.running;
    }
    ~InPool() {
        PoolCalls &c = pool_calls();
        std::lock_guard<std::mutex> hold(c.lock);
        --c.running;
    }
    InPool(const InPool &) = delete;
    InPool &operator=(const InPool &) = delete;
};

bool in_pool() {
    PoolCalls &c = pool_calls();
    std::lock_guard<std::mutex> hold(c.lock);
    return c.pid == ::getpid() && c.running > 0;
}

// At most one worker process per core the process may run on, whatever count
// was asked for: more only queue up, each with its own memory. None and the
// negative counts that joblib reads against the core count pass as given.
py::object pool_size(py::handle n_jobs) {
    py::object n = py::reinterpret_borrow<py::object>(n_jobs);
    if (!PyIndex_Check(n.ptr()) || py::isinstance<py::bool_>(n)) return n;
    const long long asked = Int<long long>::of(n, "n_jobs", Whole::INDEX);
    const int cores = parallel::usable_cores();
    return asked > cores ? py::int_(cores) : n;
}

// One pool call of this process at a time under joblib's loky backend: joblib
// keeps one executor of worker processes for the whole process, and a call that
// fails kills its workers (one with other settings replaces it) under any other
// call that is using them. A call on another thread meanwhile waits, saying so
// in the log; a pool call made inside one (on the same thread) runs on.
class PoolTurn {
public:
    explicit PoolTurn(const Mod &M) {
        Turn &t = turn();
        const std::thread::id me = std::this_thread::get_id();
        bool said = false;
        for (;;) {
            {
                std::lock_guard<std::mutex> hold(t.lock);
                if (t.pid != ::getpid()) {  // a forked child holds no turn of its parent's
                    t.pid = ::getpid();
                    t.depth = 0;
                }
                if (t.depth == 0 || t.owner == me) {
                    t.owner = me;
                    ++t.depth;
                    return;
                }
            }
            if (!said && M.has("logger")) log(M, "info", py::str("Waiting for the pool of another job to end"));
            said = true;
            {
                py::gil_scoped_release nogil;
                std::unique_lock<std::mutex> hold(t.lock);
                t.ended.wait_for(hold, std::chrono::milliseconds(100), [&] { return t.depth == 0; });
            }
            if (PyErr_CheckSignals() != 0) throw py::error_already_set();  // Ctrl-C while waiting
        }
    }
    ~PoolTurn() {
        Turn &t = turn();
        std::lock_guard<std::mutex> hold(t.lock);
        if (--t.depth == 0) t.ended.notify_all();
    }
    PoolTurn(const PoolTurn &) = delete;
    PoolTurn &operator=(const PoolTurn &) = delete;

private:
    struct Turn {
        std::mutex lock;
        std::condition_variable ended;
        pid_t pid = 0;
        std::thread::id owner;
        int depth = 0;
    };
    static Turn &turn() {
        static Turn t;
        return t;
    }
};

// The class of the picklable function `name`.
std::string picklable_class(const std::string &name) { return name + "_function"; }

py::object instance_method(py::cpp_function fn) {
    return py::reinterpret_steal<py::object>(PyInstanceMethod_New(fn.ptr()));
}

// An object stored in the module under `name` that pickles by that name: an
// instance of a class made for it, with `ns` for the rest of its namespace.
py::object def_by_name(py::module_ &m, const std::string &name, py::dict ns) {
    py::object modname = m.attr("__name__");
    ns["__module__"] = modname;
    ns["__qualname__"] = py::str(picklable_class(name));
    ns["__slots__"] = py::tuple();
    if (!ns.contains("__reduce__"))
        ns["__reduce__"] = instance_method(py::cpp_function([name](py::handle) { return name; }, py::name("_reduce")));
    ns["__repr__"] = instance_method(py::cpp_function(
        [name, modname](py::handle) { return py::str("<function {}.{}>").format(modname, name); },
        py::name("_repr")));
    py::object type = builtins().attr("type");
    py::object obj = type(py::str(picklable_class(name)), py::make_tuple(builtins().attr("object")), ns)();
    m.attr(name.c_str()) = obj;
    return obj;
}

// The initializer of a pool's executor: every worker process runs it as it
// starts, so one that never gets a task, or idles after the job for the next
// one, ends with the starter as well. One per module that has pool tasks; they
// all do the same and compare equal, so joblib keeps one executor for the pools
// of every module rather than starting new workers when the module changes.
const char *const WORKER_START = "_pool_worker_start";

void def_worker_start(py::module_ &m) {
    if (py::hasattr(m, WORKER_START)) return;
    const std::string qualname = picklable_class(WORKER_START);
    py::dict ns;
    ns["__doc__"] = py::str("Run by each worker process of a pool as it starts: it ends with the pool's starter.");
    ns["__call__"] = instance_method(py::cpp_function(
        detail::adapt<1, py::arg, py::arg>(
            m, WORKER_START, [](py::handle, Int<pid_t> starter, const std::string &space) { join_pool(starter, space); },
            {{"starter"}, {"space"}}),
        py::name("_call"), py::arg("self"), py::arg("starter"), py::arg("space")));
    ns["__eq__"] = instance_method(py::cpp_function(
        [qualname](py::handle, py::handle other) -> py::object {
            if (std::string(py::str(py::type::of(other).attr("__qualname__"))) == qualname) return py::bool_(true);
            return py::reinterpret_borrow<py::object>(Py_NotImplemented);
        },
        py::name("_eq")));
    ns["__hash__"] = instance_method(
        py::cpp_function([qualname](py::handle) { return py::hash(py::str(qualname)); }, py::name("_hash")));
    def_by_name(m, WORKER_START, ns);
}

// The scope (joblib's parallel_backend) of a loky backend of our own, made as
// the one in force is, whose executor starts every worker with WORKER_START:
// where the backend in force is joblib's own loky one (default or chosen by
// parallel_backend("loky")). None under any other (a Dask cluster, threads, a
// backend of the caller's own), or where joblib is not there: the pool call
// runs as it is.
py::object loky_scope(const Mod &M) {
    py::object parallel;
    try {
        parallel = import("joblib.parallel");
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_ImportError)) throw;
        return py::none();  // the module's Parallel is not joblib's
    }
    py::object loky = py::getattr(parallel, "LokyBackend", py::none());
    py::tuple active = parallel.attr("get_active_backend")();
    py::object backend = active[0];
    if (loky.is_none() || !py::type::of(backend).is(loky) || !M.has(WORKER_START)) return py::none();
    // a backend of our own: the active one may be the caller's, shared by other pools
    py::object own = loky(py::arg("nesting_level") = backend.attr("nesting_level"),
                          py::arg("inner_max_num_threads") = backend.attr("inner_max_num_threads"));
    // configure() passes these on to the executor; the values compare equal
    // from call to call, so the reusable executor and its workers are kept
    own.attr("configure") = import("functools").attr("partial")(
        own.attr("configure"), py::arg("initializer") = M[WORKER_START],
        py::arg("initargs") = py::make_tuple(py::int_(::getpid()), pid_space()));
    return parallel.attr("parallel_backend")(own, py::arg("n_jobs") = active[1]);
}

// Runs pool() under `scope` (none: as it is).
template <class F>
py::object in_scope(py::object scope, F &&pool) {
    if (scope.is_none()) return pool();
    scope.attr("__enter__")();
    py::object result;
    try {
        result = pool();
    } catch (...) {
        scope.attr("__exit__")(py::none(), py::none(), py::none());
        throw;
    }
    scope.attr("__exit__")(py::none(), py::none(), py::none());
    return result;
}

// What threads other than the caller's report while a pool runs, held back:
// the pool's own threads print an object freed in a broken state
// (sys.excepthook) and log a callback that failed ("concurrent.futures") when
// the memory runs out as a result comes back. A pool that ran out of memory
// says so through the caller's error alone; after any other run what was held
// is passed on as it would have been. A hook that another one has wrapped
// meanwhile stays in place, and passes everything on from then on.
class HeldReports {
public:
    HeldReports() : sys_(import("sys")), logger_(import("logging").attr("getLogger")("concurrent.futures")) {
        const py::object caller = import("threading").attr("get_ident")();
        const py::object get_ident = import("threading").attr("get_ident");
        for (const char *name : {"last_type", "last_value", "last_traceback"})
            last_.append(py::getattr(sys_, name, py::none()));
        hook_ = sys_.attr("excepthook");
        py::list held = held_;
        std::shared_ptr<bool> on = on_;
        py::object hook = hook_;
        wrapper_ = py::cpp_function(
            [held, on, hook, get_ident, caller](py::object type, py::object value, py::object tb) mutable {
                if (*on && !get_ident().equal(caller)) held.append(py::make_tuple(type, value, tb));
                else hook(type, value, tb);
            });
        filter_ = py::cpp_function([held, on, caller](py::object record) mutable {
            if (!*on || py::getattr(record, "thread", py::none()).equal(caller)) return true;
            held.append(record);
            return false;
        });
        sys_.attr("excepthook") = wrapper_;
        logger_.attr("addFilter")(filter_);
    }
    ~HeldReports() {
        try {
            stop();
        } catch (py::error_already_set &) {
        }
    }
    HeldReports(const HeldReports &) = delete;
    HeldReports &operator=(const HeldReports &) = delete;

    // Stops holding; what was held is passed on, or dropped (`drop`).
    void release(bool drop) {
        stop();
        py::list held = held_;
        held_ = py::list();
        if (drop) {
            // the last exception printed is one of those dropped: back to the one before
            const py::object last = py::getattr(sys_, "last_value", py::none());
            for (py::handle h : held)
                if (py::isinstance<py::tuple>(h) && py::object(py::reinterpret_borrow<py::tuple>(h)[1]).is(last)) {
                    const char *names[] = {"last_type", "last_value", "last_traceback"};
                    for (size_t i = 0; i < 3; ++i) sys_.attr(names[i]) = last_[i];
                }
            return;
        }
        for (py::handle h : held) {
            if (py::isinstance<py::tuple>(h)) {
                py::tuple t = py::reinterpret_borrow<py::tuple>(h);
                hook_(t[0], t[1], t[2]);
            } else {
                logger_.attr("handle")(h);
            }
        }
    }

private:
    void stop() {
        if (!*on_) return;
        *on_ = false;
        logger_.attr("removeFilter")(filter_);
        if (py::object(sys_.attr("excepthook")).is(wrapper_)) sys_.attr("excepthook") = hook_;
    }

    py::object sys_, logger_, hook_, wrapper_, filter_;
    py::list held_, last_;
    std::shared_ptr<bool> on_ = std::make_shared<bool>(true);
};

}  // namespace

py::object run_pool(const Mod &M, const char *task, const py::list &calls, py::handle n_jobs) {
    py::object delayed = M["delayed"];
    py::object fn = M[task];
    py::list jobs;
    for (auto args : calls) jobs.append(delayed(fn)(*py::reinterpret_borrow<py::tuple>(args)));
    py::object scope = loky_scope(M);
    std::optional<PoolTurn> turn;
    if (!scope.is_none()) {
        turn.emplace(M);
        guard_kills_of_reaped_workers();
    }
    HeldReports reports;
    py::object out;
    try {
        out = in_scope(scope, [&] {
            py::object pool = M["Parallel"](py::arg("n_jobs") = pool_size(n_jobs));
            InPool running;  // the tasks are pickled while the pool runs
            std::optional<StartingWorkers> starting;
            if (!scope.is_none()) starting.emplace();
            return pool(jobs);
        });
    } catch (py::error_already_set &e) {
        reports.release(ran_out_of_memory(e));
        throw;
    }
    reports.release(false);
    return out;
}

bool ran_out_of_memory(py::error_already_set &e) {
    if (e.matches(PyExc_MemoryError)) return true;
    py::object broken = import("concurrent.futures.process").attr("BrokenProcessPool");
    if (!e.matches(broken)) return false;
    py::object cause = e.value().attr("__cause__");
    for (int depth = 0; depth < 8 && !cause.is_none(); ++depth, cause = cause.attr("__cause__")) {
        if (py::isinstance(cause, py::handle(PyExc_MemoryError))) return true;
        // a traceback in text: its last line names the exception
        py::list lines = py::str(cause).attr("strip")(" \n\"").attr("splitlines")();
        if (py::len(lines) && py::str(lines[py::len(lines) - 1]).attr("startswith")("MemoryError").cast<bool>())
            return true;
    }
    return false;
}

py::object def_picklable_fn(py::module_ &m, const char *name, py::cpp_function fn, const char *doc) {
    def_worker_start(m);
    py::object modname = m.attr("__name__");
    std::string fname = name;
    py::dict ns;
    // The function's own: help() leaves out a docstring that an object shares
    // with its class, and shows a routine (one that, as a class attribute,
    // stays itself) with the signature it finds through __wrapped__.
    py::object text = doc ? py::object(py::str(doc)) : py::object(fn.attr("__doc__"));
    ns["__doc__"] = builtins().attr("property")(py::cpp_function([text](py::handle) { return text; }));
    ns["__wrapped__"] = fn;
    ns["__name__"] = py::str(fname);
    ns["__get__"] = instance_method(py::cpp_function([](py::object self, py::handle, py::handle) { return self; },
                                                     py::name("_get"), py::arg("self"), py::arg("instance"),
                                                     py::arg("owner") = py::none()));
    // Calls drop the holder object and forward everything else.
    py::object target = fn;
    ns["__call__"] = instance_method(py::cpp_function(
        [target](py::args args, py::kwargs kwargs) {
            py::tuple rest(args.size() - 1);
            for (size_t i = 1; i < args.size(); ++i) rest[i - 1] = args[i];
            return target(*rest, **kwargs);
        },
        py::name("_call")));
    // By its global name; for a pool's task also with the process that started
    // the pool, which the worker's __setstate__ hears.
    ns["__reduce__"] = instance_method(py::cpp_function(
        [fname, modname](py::handle) -> py::object {
            if (!in_pool()) return py::str(fname);
            py::object resolve = import("pkgutil").attr("resolve_name");
            return py::make_tuple(resolve, py::make_tuple(std::string(py::str(modname)) + ":" + fname),
                                  py::make_tuple(py::int_(::getpid()), pid_space()));
        },
        py::name("_reduce")));
    ns["__setstate__"] = instance_method(py::cpp_function(
        [](py::handle, py::tuple state) {
            join_pool(Int<pid_t>::of(state[0], "the pool's starter"), state[1].cast<std::string>());
        },
        py::name("_kit__setstate__")));
    return def_by_name(m, fname, ns);
}

bool is_picklable_fn(const Mod &M, const char *name) {
    py::object type = py::type::of(M[name]);
    return std::string(py::str(type.attr("__qualname__"))) == picklable_class(name) &&
           py::object(type.attr("__module__")).equal(M.name());
}

}  // namespace kit
