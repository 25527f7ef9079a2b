/*
 * Gives pybind11 extension modules the manners of Python ones. run_exec runs a module's body and
 * turns C++ exceptions into Python errors; bind puts imported names into the module, where Mod
 * looks them up again at each use, so names must be bound before the functions that read them run.
 * ClassBuilder gathers a class namespace that takes effect when build() calls the metaclass. For
 * process pools, run_pool marks this process through InPool, functions made by def_picklable_fn
 * see the mark while being pickled and send the process number along, and unpickling them in a
 * worker leads to join_pool. The rest converts values and allocates array memory.
 */
#include "kit/kit.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <mutex>
#include <thread>

namespace kit {

// Returns 0, or -1 with a Python error set, as the interpreter expects of a module's exec step. No
// C++ exception may cross into the interpreter's C code, hence the final catch of everything.
int run_exec(PyObject *mod, void (*body)(py::module_ &)) {
    try {
        py::detail::get_internals();
        py::module_ m = py::reinterpret_borrow<py::module_>(mod);
        // A docstring is the function's whole __doc__, as in Python code.
        py::options options;
        options.disable_function_signatures();
        body(m);
        return 0;
    } catch (py::error_already_set &e) {
        // The exception object carries the Python error it took over; this hands it back to the
        // interpreter with its own type and traceback.
        e.restore();
    } catch (py::builtin_exception &e) {
        e.set_error();
    } catch (std::exception &e) {
        PyErr_SetString(PyExc_ImportError, e.what());
    } catch (...) {
        PyErr_SetString(PyExc_ImportError, "unknown C++ error while loading the module");
    }
    return -1;
}

py::object builtins() { return py::module_::import("builtins"); }
py::object import(const char *dotted) { return py::module_::import(dotted); }

// Python's own int() does the work, so text such as "12" is parsed and 2.9 becomes 2; its errors
// reach the caller unchanged.
py::object to_int(py::handle o) { return builtins().attr("int")(o); }
py::object to_float(py::handle o) { return builtins().attr("float")(o); }
py::str to_str(py::handle o) { return py::str(o); }
py::str to_repr(py::handle o) { return py::repr(o); }
double as_double(py::handle o) { return to_float(o).cast<double>(); }
// Truncates toward zero as int() does; a number beyond 64 bits makes the cast throw rather than
// wrap.
long long as_ll(py::handle o) { return to_int(o).cast<long long>(); }

void print(py::args args, py::kwargs kwargs) { builtins().attr("print")(*args, **kwargs); }

// Follows Python's a, b = value: exactly n items or an error in Python's wording.
std::vector<py::object> unpack(py::handle value, size_t n) {
    PyObject *it = PyObject_GetIter(value.ptr());
    if (it == nullptr) {
        // A TypeError is reworded as the statement words it; another error raised by the object's
        // __iter__ passes through as it is.
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
        PyErr_Clear();
        raise(PyExc_TypeError, std::string("cannot unpack non-iterable ") + Py_TYPE(value.ptr())->tp_name + " object");
    }
    py::object iter = py::reinterpret_steal<py::object>(it);
    std::vector<py::object> out;
    // Reads at most n + 1 items: the extra one proves there are too many, and an endless iterator
    // still ends here. With n = 2, a third item stops the loop and raises.
    while (out.size() <= n) {
        PyObject *item = PyIter_Next(iter.ptr());
        if (item == nullptr) {
            if (PyErr_Occurred()) throw py::error_already_set();
            break;
        }
        out.push_back(py::reinterpret_steal<py::object>(item));
    }
    if (out.size() > n) raise(PyExc_ValueError, "too many values to unpack (expected " + std::to_string(n) + ")");
    if (out.size() < n)
        raise(PyExc_ValueError, "not enough values to unpack (expected " + std::to_string(n) + ", got " +
                                    std::to_string(out.size()) + ")");
    return out;
}

// Gives the path in the file system's encoding, for C calls. A null byte is refused because a C
// string would end there and name another file.
std::string fs_path(py::handle path) {
    py::object os = py::module_::import("os");
    std::string s = py::bytes(os.attr("fsencode")(os.attr("fspath")(path)));
    if (s.find('\0') != std::string::npos) raise(PyExc_ValueError, "embedded null byte");
    return s;
}

void raise(PyObject *type, const std::string &msg) {
    PyErr_SetString(type, msg.c_str());
    throw py::error_already_set();
}

// Takes the argument as a Python object, so text that std::string could not carry unchanged
// survives. A tuple would be spread over the exception's arguments.
void raise_obj(PyObject *type, py::handle arg) {
    PyErr_SetObject(type, arg.ptr());
    throw py::error_already_set();
}

// C++ would quietly give an infinity or NaN here; Python's float division raises. The test catches
// -0.0 too, which compares equal to 0.0.
double divide(double a, double b) {
    if (b == 0.0) raise(PyExc_ZeroDivisionError, "float division by zero");
    return a / b;
}

py::object super(py::handle cls, py::handle self) { return builtins().attr("super")(cls, self); }

// A negative result means the object's __bool__ or __len__ raised, which must not be read as true
// or false.
bool truthy(py::handle obj) {
    int r = PyObject_IsTrue(obj.ptr());
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

// The clock is read once, so the two stamps lie exactly one delta apart. With due the save stamp
// falls before the change stamp, otherwise after it.
void stamp(const Mod &M, py::handle vertexes, const std::string &key, bool due) {
    py::object now = M["datetime"].attr("now")();
    py::object delta = M["LMT_LST_DELTA"];
    vertexes[py::str(key + "LMT")] = now;
    vertexes[py::str(key + "LST")] = due ? now - delta : now + delta;
}

// "a.b.c" gives "a.b", and a top-level module gives "". It goes by __name__ alone, so for a
// package's own module it gives the parent package.
std::string package_of(const py::module_ &m) {
    std::string name = py::str(m.attr("__name__"));
    auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(0, dot);
}

// Zero levels means the module's own package. From "a.b.c", one level up with rest "d.e" imports
// "a.d.e"; climbing past the top leaves rest as an absolute name.
py::module_ import_relative(const py::module_ &m, int levels_up, const std::string &rest) {
    std::string pkg = package_of(m);
    for (int i = 0; i < levels_up; ++i) {
        auto dot = pkg.rfind('.');
        pkg = dot == std::string::npos ? std::string() : pkg.substr(0, dot);
    }
    std::string full = pkg.empty() ? rest : pkg + "." + rest;
    return py::module_::import(full.c_str());
}

// Reads the module attribute at the time of the call, so a name rebound later is seen. Builtins
// are not searched, unlike in Python code.
py::object Mod::global(const char *name) const {
    if (!py::hasattr(m_, name)) raise(PyExc_NameError, std::string("name '") + name + "' is not defined");
    return m_.attr(name);
}

void log(const Mod &M, const char *level, py::handle text) { M["logger"].attr(level)(text); }

namespace {

// "from <module> import <name>", with the ImportError that statement raises.
py::object from_import(const py::module_ &mod, const std::string &module, const char *name) {
    if (py::hasattr(mod, name)) return mod.attr(name);
    // a submodule not imported yet, as the statement would find it
    try {
        return py::module_::import((module + "." + name).c_str());
    } catch (py::error_already_set &e) {
        // A missing submodule becomes the ImportError below; other errors, such as one raised
        // while the submodule runs, are passed on.
        if (!e.matches(PyExc_ModuleNotFoundError)) throw;
    }
    raise(PyExc_ImportError, std::string("cannot import name '") + name + "' from '" + module + "'");
}

// Resolves the leading dots of an import statement: from "a.b.c", ".x" is "a.b.x" and "..x" is
// "a.x". A name without dots is already absolute.
std::string absolute_name(const py::module_ &m, const char *module) {
    std::string s = module;
    size_t dots = 0;
    while (dots < s.size() && s[dots] == '.') ++dots;
    if (dots == 0) return s;
    std::string pkg = package_of(m);
    // Starts at 1 because the first dot stands for the module's own package, which package_of has
    // already found.
    for (size_t i = 1; i < dots; ++i) {
        auto dot = pkg.rfind('.');
        pkg = dot == std::string::npos ? std::string() : pkg.substr(0, dot);
    }
    std::string rest = s.substr(dots);
    if (pkg.empty()) return rest;
    return rest.empty() ? pkg : pkg + "." + rest;
}

}  // namespace

// Imports in list order and stores the results as module attributes, where Mod finds them. An
// error leaves the names bound before it in place.
void bind(py::module_ &m, const std::vector<Import> &names) {
    for (const Import &n : names) {
        std::string full = absolute_name(m, n.module);
        py::module_ mod = py::module_::import(full.c_str());
        if (n.name) {
            m.attr(n.as ? n.as : n.name) = from_import(mod, full, n.name);
        } else if (n.as) {
            m.attr(n.as) = mod;
        } else {  // "import a.b" binds a
            // The full path was imported above, so a.b is loaded and reachable through the a that
            // is bound here.
            std::string top = full.substr(0, full.find('.'));
            m.attr(top.c_str()) = py::module_::import(top.c_str());
        }
    }
}

// The qualified call switches off argument-dependent lookup, which would bring in std::bind
// through the std::vector argument.
void bind(py::module_ &m, std::initializer_list<Import> names) { kit::bind(m, std::vector<Import>(names)); }

// Leaves the variable's name in the module as `lib`. Just the exact text "True" switches on;
// "true", "1" or an unset variable give false.
bool data_io_switch(py::module_ &m, const char *lib, const char *warning) {
    m.attr("lib") = py::str(lib);
    py::object value = py::module_::import("os").attr("environ").attr("get")(m.attr("lib"));
    if (value.equal(py::str("True"))) {
        print_items("Loading ext:", m.attr("lib"));
        return true;
    }
    print_items(warning);
    return false;
}

namespace {

// Ends this process once `parent` is no longer its parent. A worker whose job
// was killed would otherwise go on computing, and then wait for more work,
// with no one to take its results. Polled from a thread of its own, so a task
// busy in a long loop is ended too; one watcher per process (a forked worker
// starts its own).
void end_with_parent(pid_t parent) {
    // Holds the process number, not a flag: a forked child inherits the value but not the thread,
    // and the mismatch tells it to start its own.
    static std::atomic<pid_t> watching{0};
    const pid_t self = ::getpid();
    pid_t was = watching.load();
    // When two threads arrive together, the exchange lets one of them through, so a second watcher
    // is not started.
    if (was == self || !watching.compare_exchange_strong(was, self)) return;
    // The thread touches no Python object and needs no interpreter lock, so it runs even while a
    // task holds that lock. It ends the process with _exit, which skips exit handlers and waits
    // for no other thread.
    std::thread([parent] {
        while (::getppid() == parent) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ::_exit(1);
    }).detach();
}

// Where a process number names one process: this boot of the machine and this
// process's pid namespace ("" when unknown).
std::string pid_space() {
    std::string boot;
    std::ifstream("/proc/sys/kernel/random/boot_id") >> boot;
    char ns[128];
    // readlink adds no terminating null, so the length it returns is what bounds the text.
    const ssize_t n = ::readlink("/proc/self/ns/pid", ns, sizeof ns);
    if (boot.empty() || n <= 0) return std::string();
    return boot + " " + std::string(ns, static_cast<size_t>(n));
}

// Runs in the process that gets a pool task from `starter`, the process that
// started the pool. A worker of its own ends with it; a worker that took the
// task only after the starter was gone (it was still starting when the job was
// killed) ends at once. Workers of a cluster elsewhere run the task as given.
void join_pool(long long starter, const std::string &space) {
    const pid_t pid = static_cast<pid_t>(starter);
    // A task may be unpickled in the starting process itself, which must not watch its own parent.
    if (::getpid() == pid) return;
    // A direct child watches its parent. For others the number means something only in the same
    // pid space; there signal 0 sends nothing and just tests for existence, and ESRCH says the
    // process is gone, while a refusal for lack of rights means it lives.
    if (::getppid() == pid) {
        end_with_parent(pid);
    } else if (!space.empty() && space == pid_space() && ::kill(pid, 0) != 0 && errno == ESRCH) {
        ::_exit(1);
    }
}

// The pool calls running in this process. While one runs, a module function
// pickled for a task carries the process that started the pool, so the worker
// that unpickles it can end with that process.
struct PoolCalls {
    std::mutex lock;
    pid_t pid = 0;  // the process the count belongs to (a forked child starts at none)
    // A count rather than a flag, since pool calls may overlap in several threads: the first to
    // finish must not clear the mark of the others.
    int running = 0;
};
PoolCalls &pool_calls() {
    static PoolCalls calls;
    return calls;
}

// Marks a pool call for the lifetime of the object, so the count also drops when the call throws.
// A copy would drop it twice, hence no copying.
class InPool {
public:
    InPool() {
        PoolCalls &c = pool_calls();
        std::lock_guard<std::mutex> hold(c.lock);
        // After a fork the count is the parent's, whose calls do not run here, so it starts again
        // at zero.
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

// The process check keeps a forked child from taking its parent's inherited count for its own.
bool in_pool() {
    PoolCalls &c = pool_calls();
    std::lock_guard<std::mutex> hold(c.lock);
    return c.pid == ::getpid() && c.running > 0;
}

// At most one worker process per core, whatever count was asked for: more only
// queue up, each with its own memory. None and the negative counts that joblib
// reads against the core count pass as given; an unknown core count allows one.
py::object pool_size(py::handle n_jobs) {
    // On 8 cores, 32 becomes 8, while 4 and -1 stay as they are.
    py::object n = py::reinterpret_borrow<py::object>(n_jobs);
    // A bool also passes as an index in Python, so it is let through by name along with None.
    if (!PyIndex_Check(n.ptr()) || py::isinstance<py::bool_>(n)) return n;
    py::object cores = import("os").attr("cpu_count")();
    if (cores.is_none()) cores = py::int_(1);
    py::object count = py::reinterpret_steal<py::object>(PyNumber_Index(n.ptr()));
    if (!count) throw py::error_already_set();
    return count > cores ? cores : n;
}

}  // namespace

// Each entry of calls is the argument tuple of one task. The task is looked up by its global name
// in the module, as are `delayed` and `Parallel`, so all three must be bound there.
py::object run_pool(const Mod &M, const char *task, const py::list &calls, py::handle n_jobs) {
    py::object delayed = M["delayed"];
    py::object fn = M[task];
    py::list jobs;
    for (auto args : calls) jobs.append(delayed(fn)(*py::reinterpret_borrow<py::tuple>(args)));
    py::object pool = M["Parallel"](py::arg("n_jobs") = pool_size(n_jobs));
    InPool running;  // the tasks are pickled while the pool runs
    return pool(jobs);
}

void add_database_link(ClassBuilder &cb) {
    cb.property(
        "name", py::cpp_function([](py::object self) -> py::object { return self.attr("_name"); }),
        py::cpp_function([](py::object self, py::object value) { self.attr("_name") = value; }),
        "The object's name.");
    cb.method(
        "set_database",
        [](py::object self, py::object db_sqlite, py::object file) {
            // Both attributes are replaced together, so giving a database alone clears the old
            // file name, and a call without arguments detaches both.
            self.attr("db_sqlite") = db_sqlite;
            self.attr("db_sqlite_file") = file;
        },
        py::arg("db_sqlite") = py::none(), py::arg("file") = py::none(),
        "Attach the project database object and its file name.");
    cb.method(
        "commit_sqlite", [](py::object self) { self.attr("db_sqlite").attr("connect").attr("commit")(); },
        "Make the writes so far durable.");
    cb.method(
        "close_sqlite", [](py::object self) { self.attr("db_sqlite").attr("connect").attr("close")(); },
        "Close the database connection (without committing).");
}

// Makes the function an instance of a class of its own, since a plain pybind11 function cannot be
// pickled by its global name this way. Pickle looks the name up in __module__ and demands the very
// same object, so the instance must stay bound in the module under `name`.
py::object def_picklable_fn(py::module_ &m, const char *name, py::cpp_function fn, const char *doc) {
    py::object modname = m.attr("__name__");
    std::string fname = name;
    py::dict ns;
    ns["__module__"] = modname;
    ns["__qualname__"] = py::str(fname + "_function");
    ns["__doc__"] = doc ? py::object(py::str(doc)) : py::object(fn.attr("__doc__"));
    // Without an instance dictionary, no attributes can be set on the function object.
    ns["__slots__"] = py::tuple();
    // Calls drop the holder object and forward everything else.
    py::object target = fn;
    // The holder arrives as the first argument because the call is bound like a method, so args
    // has at least one item.
    py::cpp_function call(
        [target](py::args args, py::kwargs kwargs) {
            py::tuple rest(args.size() - 1);
            for (size_t i = 1; i < args.size(); ++i) rest[i - 1] = args[i];
            return target(*rest, **kwargs);
        },
        py::name("_call"));
    // A built-in function does not bind to an instance when looked up on it; this wrapper makes it
    // receive the holder as a method would.
    ns["__call__"] = py::reinterpret_steal<py::object>(PyInstanceMethod_New(call.ptr()));
    // By its global name; for a pool's task also with the process that started
    // the pool, which the worker's __setstate__ hears.
    py::cpp_function reduce(
        [fname, modname](py::handle) -> py::object {
            // A string from __reduce__ tells pickle to store just a global name, with no state, so
            // unpickling then starts no watcher.
            if (!in_pool()) return py::str(fname);
            // The worker resolves "module:name" to its own function object, then passes it the
            // state tuple of process number and pid space through __setstate__.
            py::object resolve = import("pkgutil").attr("resolve_name");
            return py::make_tuple(resolve, py::make_tuple(std::string(py::str(modname)) + ":" + fname),
                                  py::make_tuple(py::int_(::getpid()), pid_space()));
        },
        py::name("_reduce"));
    ns["__reduce__"] = py::reinterpret_steal<py::object>(PyInstanceMethod_New(reduce.ptr()));
    // pybind11 treats a function named __setstate__ as a constructor, so it gets another name
    // inside while the class keeps the real one.
    py::cpp_function setstate(
        [](py::handle, py::tuple state) { join_pool(state[0].cast<long long>(), state[1].cast<std::string>()); },
        py::name("_kit__setstate__"));
    ns["__setstate__"] = py::reinterpret_steal<py::object>(PyInstanceMethod_New(setstate.ptr()));
    py::cpp_function repr(
        [fname, modname](py::handle) {
            return py::str("<function {}.{}>").format(modname, fname);
        },
        py::name("_repr"));
    ns["__repr__"] = py::reinterpret_steal<py::object>(PyInstanceMethod_New(repr.ptr()));
    py::object type = builtins().attr("type");
    py::object cls = type(py::str(fname + "_function"), py::make_tuple(builtins().attr("object")), ns);
    py::object obj = cls();
    m.attr(name) = obj;
    return obj;
}

// The class is looked up when main runs, but run_if_main below may run it at once, so the class
// must already be bound in the module by then.
void def_page_main(py::module_ &m, const char *cls) {
    std::string name = cls;
    def(m, "main", [name](const Mod &M) {
        py::object QApplication = py::module_::import("qtpy.QtWidgets").attr("QApplication");
        // Qt needs the application object before the first widget, and it must live until the
        // event loop returns.
        py::object app = QApplication(py::list());
        py::object dlg = M[name.c_str()]();
        dlg.attr("show")();
        app.attr("exec_")();
    });
    run_if_main(m);
}

void run_if_main(py::module_ &m) {
    if (py::str(m.attr("__name__")).equal(py::str("__main__"))) m.attr("main")();
}

// ------------------------------------------------------------------ ClassBuilder

ClassBuilder::ClassBuilder(py::module_ m, std::string name, py::tuple bases, std::string qualname)
    : m_(std::move(m)),
      name_(std::move(name)),
      qualname_(qualname.empty() ? name_ : std::move(qualname)),
      bases_(std::move(bases)),
      cls_(std::make_shared<py::object>()) {
    // Does what a class statement does first: finds the metaclass from the bases and asks it for
    // the namespace to fill.
    py::tuple prepared = py::module_::import("types").attr("prepare_class")(name_, bases_);
    meta_ = prepared[0];
    ns_ = prepared[1];
    // Set by hand, since otherwise type would take the module name from whatever Python code is
    // running.
    ns_["__module__"] = m_.attr("__name__");
    ns_["__qualname__"] = qualname_;
}

// pybind11 gives functions named __init__ or __setstate__ constructor handling, which these
// classes, made by a Python metaclass, must not get. The prefix hides the name from it.
std::string ClassBuilder::internal_name(const char *name) const {
    std::string n = name;
    if (n == "__init__" || n == "__setstate__" || n == "__new__") return "_kit" + n;
    return n;
}

ClassBuilder &ClassBuilder::doc(const std::string &text) {
    ns_["__doc__"] = py::str(text);
    return *this;
}

// An entry added later under the same name replaces the earlier one, as in a class body.
ClassBuilder &ClassBuilder::attr(const char *name, py::object value) {
    ns_[name] = std::move(value);
    return *this;
}

// Wrapped so that the function binds to the instance and receives self; a bare built-in function
// would not.
ClassBuilder &ClassBuilder::add_method(const char *name, py::cpp_function fn) {
    ns_[name] = py::reinterpret_steal<py::object>(PyInstanceMethod_New(fn.ptr()));
    return *this;
}

ClassBuilder &ClassBuilder::add_static(const char *name, py::cpp_function fn) {
    ns_[name] = builtins().attr("staticmethod")(fn);
    return *this;
}

ClassBuilder &ClassBuilder::add_classmethod(const char *name, py::cpp_function fn) {
    ns_[name] = builtins().attr("classmethod")(fn);
    return *this;
}

// A setter of None makes the property read-only, and deleting is refused in any case. Without doc,
// Python falls back on the getter's docstring.
ClassBuilder &ClassBuilder::property(const char *name, py::cpp_function getter, py::object setter,
                                     const char *doc) {
    ns_[name] = builtins().attr("property")(getter, setter, py::none(),
                                            doc ? py::object(py::str(doc)) : py::none());
    return *this;
}

// Calls the metaclass with the gathered namespace and fills the shared holder, so copies of that
// pointer taken earlier now reach the class. Entries should be added before this, as type copies
// the namespace.
py::object ClassBuilder::build(bool store_in_module) {
    *cls_ = meta_(name_, bases_, ns_);
    if (store_in_module) m_.attr(name_.c_str()) = *cls_;
    return *cls_;
}

// ------------------------------------------------------------------ NumPy

py::module_ np() { return py::module_::import("numpy"); }

namespace {

// 2 MiB, the size and alignment that the mapping below works in.
const size_t HUGE_PAGE = size_t(2) << 20;

// What munmap needs later; it is kept alive by the capsule that serves as the array's base.
struct Mapping {
    void *p;
    size_t len;
};

// nullptr for small blocks or when mapping fails
void *map_huge(size_t bytes, size_t &len) {
    if (bytes < HUGE_PAGE) return nullptr;
    // Rounds up to whole huge pages: 3 MiB becomes 4 MiB.
    len = (bytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
    // mmap promises only ordinary page alignment, so one huge page more is mapped to be sure that
    // an aligned block of len bytes lies inside.
    void *raw = ::mmap(nullptr, len + HUGE_PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (start + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
    // Gives back the part before the aligned start; the part after the block follows. If the start
    // is 0.5 MiB past a boundary, 1.5 MiB goes here and 0.5 MiB at the end.
    if (aligned > start) ::munmap(raw, aligned - start);
    const uintptr_t end = start + len + HUGE_PAGE;
    if (end > aligned + len) ::munmap(reinterpret_cast<void *>(aligned + len), end - (aligned + len));
    ::madvise(reinterpret_cast<void *>(aligned), len, MADV_HUGEPAGE);
    // The advice is a hint whose result is not needed: if the kernel declines, the block works
    // with ordinary pages.
    return reinterpret_cast<void *>(aligned);
}

}  // namespace

// The caller must fill the array, since small blocks come uninitialized. Sizes must not be
// negative, as they are multiplied unsigned; an empty shape counts one element, and a zero size
// takes the ordinary path.
py::array empty_array(const py::dtype &dtype, const std::vector<py::ssize_t> &shape) {
    size_t count = 1;
    for (auto n : shape) count *= static_cast<size_t>(n);
    size_t len = 0;
    void *mem = map_huge(count * static_cast<size_t>(dtype.itemsize()), len);
    if (!mem) return py::array(dtype, shape);
    // Owns the mapping: when the last array or view using it is gone, the capsule's destructor
    // unmaps the memory.
    py::capsule base(new Mapping{mem, len}, [](void *m) {
        auto *map = static_cast<Mapping *>(m);
        ::munmap(map->p, map->len);
        delete map;
    });
    // Empty strides mean C order. Passing a base makes the array use the memory in place, where
    // pybind11 would otherwise copy it.
    return py::array(dtype, shape, std::vector<py::ssize_t>{}, mem, base);
}

// The dtype is already float, so the reference is retyped without conversion or copy.
py::array_t<float> empty_f32(const std::vector<py::ssize_t> &shape) {
    return py::reinterpret_steal<py::array_t<float>>(empty_array(py::dtype::of<float>(), shape).release());
}

}  // namespace kit
