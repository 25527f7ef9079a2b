// The cube property and the cube mask computed from grid surfaces, one inline
// at a time: in the calling thread (float64) or in batches handed to a joblib
// pool of nthread processes (float32). The per-inline kernels are module
// functions that pickle by reference; their loops run with the GIL released.
#include "core/strata/strata.hpp"

#include "plugins/gocube/ruzevazir/parts.hpp"

namespace py = pybind11;

namespace ruzevazir_parts {

namespace {

// Distance by which the artificial head and tail surfaces lie beyond the real ones. With a
// shallowest surface at 900 and a deepest at 1200 they lie at -3999100 and 4001200. The sample
// depths have to fall inside that span, since a depth below the tail has no layer to belong to.
const double SURF_SHIFT_Z = 4000000.0;

// Reports the index as the caller gave it, worded like numpy's own error. Being noreturn, it lets
// the checks below continue without a return value for the failing case.
[[noreturn]] void out_of_bounds(long long index, int axis, long long size) {
    kit::raise(PyExc_IndexError, "index " + std::to_string(index) + " is out of bounds for axis " +
                                     std::to_string(axis) + " with size " + std::to_string(size));
}

py::array as_array(const kit::Mod &M, py::handle a) { return M["np"].attr("asarray")(a); }

// True for doubles in the machine's byte order. A float32 or byte-swapped array fails the test and
// is converted instead of being read through a raw pointer.
bool native_f8(const py::array &a) { return a.dtype().equal(py::dtype::of<double>()); }

// Row i of a 2-D grid as n contiguous doubles (the grid's own memory when it
// already is that); what must outlive the pointer goes into keep.
const double *grid_row(const kit::Mod &M, py::handle grid, long long i, long long n, std::vector<py::object> &keep) {
    py::array a = as_array(M, grid);
    // asarray may have built a new array, for instance from nested lists. Storing it before a
    // pointer is taken keeps that memory alive after this function returns.
    keep.push_back(a);
    if (a.ndim() != 2)
        kit::raise(a.ndim() < 2 ? PyExc_IndexError : PyExc_ValueError,
                   "a surface grid must be 2-D, not " + std::to_string(a.ndim()) + "-D");
    const long long rows = a.shape(0), cols = a.shape(1);
    // Negative rows count from the end as in Python: with 10 rows, -1 means row 9, while -11
    // becomes -1 here and is refused.
    const long long at = i < 0 ? i + rows : i;
    if (at < 0 || at >= rows) out_of_bounds(i, 0, rows);
    // A grid wider than n is accepted and its extra columns are ignored. A narrower one is refused
    // with the first missing column: 5 wanted from 3 columns reports index 3.
    if (n > cols) out_of_bounds(cols, 1, cols);
    // The grid can be read in place when neighbouring columns are 8 bytes apart. The distance
    // between rows does not matter, because the row's start is computed from its own stride. A
    // grid sliced with a column step of 2 has a stride of 16 and takes the copying path.
    if (native_f8(a) && (a.strides(1) == sizeof(double) || cols <= 1))
        return reinterpret_cast<const double *>(static_cast<const char *>(a.data()) + at * a.strides(0));
    // Converts the one row needed and not the whole grid, as this runs again for each surface and
    // each inline.
    py::array row = M["np"].attr("ascontiguousarray")(a[py::int_(at)], py::arg("dtype") = "float64");
    keep.push_back(row);
    return static_cast<const double *>(row.data());
}

// The sample depths DP[0 .. n) as contiguous doubles.
const double *depth_axis(const kit::Mod &M, py::handle DP, long long n, std::vector<py::object> &keep) {
    // Returns the array itself when it already is contiguous float64, otherwise a converted copy.
    // Either way keep holds the owner of the pointer handed back.
    py::array a = M["np"].attr("ascontiguousarray")(DP, py::arg("dtype") = "float64");
    keep.push_back(a);
    if (a.ndim() != 1) kit::raise(PyExc_ValueError, "the depth axis must be 1-D");
    // An axis longer than n is fine and its tail goes unread; a shorter one would let the loop run
    // past the end of the array.
    if (n > a.shape(0)) out_of_bounds(a.shape(0), 0, a.shape(0));
    return static_cast<const double *>(a.data());
}

// Logs the inline's index from 0, not its line number. It calls into Python, so the kernels use it
// after they have taken the GIL back.
void log_done(const kit::Mod &M, long long i) { kit::log(M, "info", kit::format("Done IL = {}", i)); }

// One inline of the layer rule written to out (nxl x ndp doubles; both counts
// at least 1).
void prop_line_into(const kit::Mod &M, long long il, long long nxl, long long ndp, py::handle DP,
                    py::handle depth_arrays, py::handle prop_arrays, double *out) {
    // Owns the arrays behind the raw pointers in d, v and z. It has to live until the
    // interpolation has finished, which is why it is declared outside the block that releases the
    // GIL.
    std::vector<py::object> keep;
    py::object list = kit::builtins().attr("list");
    // Going through Python's list() accepts other iterables as well and gives private lists, so a
    // caller changing its own list does not disturb this loop.
    py::list depths = list(depth_arrays), props = list(prop_arrays);
    const size_t nb = depths.size();
    std::vector<const double *> d, v;
    // the first layer's two bounds, and a value for every depth
    if (nb < 2 || props.size() < nb) kit::raise(PyExc_IndexError, "list index out of range");
    // Picks the same inline from every depth grid and its value grid, so d[n] and v[n] describe
    // one surface. Value grids beyond the number of depth grids are ignored.
    for (size_t n = 0; n < nb; ++n) {
        d.push_back(grid_row(M, depths[n], il, nxl, keep));
        v.push_back(grid_row(M, props[n], il, nxl, keep));
    }
    const double *z = depth_axis(M, DP, ndp, keep);
    // Declared outside the block so that the outcome can be checked once the GIL is held again;
    // raising a Python error without it is not allowed. A negative value means success.
    long failed;
    {
        py::gil_scoped_release nogil;
        failed = strata::interpolate_line(d.data(), v.data(), nb, size_t(nxl), z, size_t(ndp), out);
    }
    if (failed >= 0) kit::raise(PyExc_IndexError, "Bottom layer depth is too small.");
    log_done(M, il);
}

// The counterpart of prop_line_into for one surface: it has no layers to order and no failure
// result to check. out needs room for nxl * ndp doubles, written trace by trace.
void mask_line_into(const kit::Mod &M, long long il, long long nxl, long long ndp, py::handle DP,
                    py::handle depth_array, double *out) {
    std::vector<py::object> keep;
    const double *surf = grid_row(M, depth_array, il, nxl, keep);
    const double *z = depth_axis(M, DP, ndp, keep);
    {
        py::gil_scoped_release nogil;
        strata::mask_line(surf, size_t(nxl), z, size_t(ndp), out);
    }
    log_done(M, il);
}

py::array new_f8(std::vector<py::ssize_t> shape) { return kit::empty_array(py::dtype::of<double>(), shape); }

double *f8_data(py::array &a) { return static_cast<double *>(a.mutable_data()); }

// The cube's grid as the jobs read it: amounts and the sample depth axis.
struct Grid {
    // The amounts are held twice: these objects go on unchanged to the kernels, to linspace and to
    // the log, while the checked integers below size arrays and drive loops.
    py::object NIL, NXL, NDP, DP;
    long long nil, nxl, ndp;
};

Grid grid_of(const kit::Mod &M, py::handle cube) {
    py::object vidx = cube.attr("dict_vidx");
    Grid g;
    g.NIL = vidx["IL_AMNT"];
    g.NXL = vidx["XL_AMNT"];
    g.NDP = vidx["DP_AMNT"];
    // counts of lines and samples, refused by name before they size anything
    g.nil = kit::Count<long long>::of(g.NIL, "IL_AMNT", kit::Whole::INDEX);
    g.nxl = kit::Count<long long>::of(g.NXL, "XL_AMNT", kit::Whole::INDEX);
    g.ndp = kit::Count<long long>::of(g.NDP, "DP_AMNT", kit::Whole::INDEX);
    py::object first = vidx["DP_FRST"], last = vidx["DP_LAST"];
    // linspace includes both ends, so the step follows from the three values: 1000 to 2000 with 11
    // samples gives a depth every 100. The grid's own step is not consulted.
    g.DP = M["np"].attr("linspace")(first, last, g.NDP);
    return g;
}

void log_start(const kit::Mod &M, const Grid &g, long long nthread) {
    kit::log(M, "info", kit::format("Number of ILs = {}", g.NIL));
    kit::log(M, "info", kit::format("Number of threads to run = {}", nthread));
}

enum class Mode { LOOP, POOL };

// 1 selects the loop, 2 and above the pool; 0 and negative numbers raise ValueError. per_inline
// asks this before it allocates the cube or reports progress.
Mode mode_of(long long nthread) {
    if (nthread == 1) return Mode::LOOP;
    if (nthread > 1) return Mode::POOL;
    kit::raise(PyExc_ValueError, "Invalid number of threads.");
}

// Stacks one (NXL, NDP) array per inline into a cube whose first axis follows the list order. The
// kernels return float64, so the pooled result loses precision that the plain loop keeps.
py::object stack_f4(const kit::Mod &M, const py::list &results) {
    return M["np"].attr("asarray")(results, py::arg("dtype") = "float32");
}

// Runs the kernel on every inline by the thread-count rule: a plain loop into a
// float64 cube, or the pool, in batches of nthread inlines when `batched`, else
// in one call, stacked as float32. `args` are the kernel's arguments after i;
// `direct` writes inline i of the plain loop in place; `done` hears -1 before
// the first inline, then the number of inlines done (per inline, or per batch).
template <class Direct, class Done>
py::object per_inline(const kit::Mod &M, const char *kernel, const Grid &g, long long nthread, py::tuple args,
                      bool batched, Direct direct, Done done) {
    // The two paths differ in the type of the result: the loop returns float64, the pool float32.
    // Code that uses the cube afterwards has to cope with both.
    if (mode_of(nthread) == Mode::LOOP) {
        py::array array3d = new_f8({g.nil, g.nxl, g.ndp});
        done(-1);
        // the module's own kernel writes straight into the cube; a replaced one is called
        const bool own = kit::is_picklable_fn(M, kernel);
        for (long long i = 0; i < g.nil; ++i) {
            done(i + 1);
            if (own)
                direct(i, f8_data(array3d) + i * g.nxl * g.ndp);
            else
                array3d[py::int_(i)] = M[kernel](py::int_(i), *args);
        }
        return std::move(array3d);
    }
    done(-1);
    // Covers the half-open range begin to end. Each call is a tuple of the inline's index followed
    // by the shared arguments, in the order of the kernel's own parameters.
    auto batch = [&](long long begin, long long end) {
        py::list calls;
        for (long long i = begin; i < end; ++i) {
            py::list call;
            call.append(py::int_(i));
            for (auto a : args) call.append(a);
            calls.append(py::tuple(call));
        }
        // The results have to come back in the order of the calls, since stacking places an inline
        // by its position in the list and no index travels with it.
        return py::list(kit::run_pool(M, kernel, calls, py::int_(nthread)));
    };
    if (!batched) return stack_f4(M, batch(0, g.nil));
    py::list results;
    // With 10 inlines and nthread 4 the batches are 0-3, 4-7 and 8-9; min cuts the last one short,
    // and done hears 4, 8 and 10. Batching exists to have moments at which progress can be
    // reported.
    for (long long b = 0; b < g.nil; b += nthread) {
        for (auto r : batch(b, std::min(b + nthread, g.nil))) results.append(r);
        done(static_cast<long long>(results.size()));
    }
    return stack_f4(M, results);
}

py::list names_of(const py::list &records) {
    py::list names;
    for (auto r : records) names.append(r[py::int_(0)]);
    return names;
}

py::str joined(const py::list &names) { return py::str(", ").attr("join")(names); }

// Builds one cube property per name in prop_names. For each, the surfaces are collected, sorted by
// depth, extended by a head and a tail, and passed to the kernel inline by inline. A name missing
// from a surface stops the job there, with the earlier properties already on the cube.
void horizonattr_worker(const kit::Mod &M, py::object self, py::object cube_name, py::object gsurf_names,
                        py::object prop_names, kit::Int<> nthread) {
    py::list gsurfs = split_names(gsurf_names), props = split_names(prop_names);
    py::object cube = lookup(self, cube_name);
    Grid g = grid_of(M, cube);
    log_start(M, g, nthread);
    py::object np = M["np"];
    py::object by_depth = py::module_::import("operator").attr("itemgetter")(1);
    for (auto prop_name : props) {
        kit::log(M, "info", kit::format("Working on property: {}", prop_name));
        py::list records;
        for (auto name : gsurfs) {
            py::object gsurf = lookup(self, name);
            // Taking the absolute value makes the job indifferent to whether the surface stores
            // depths as negative heights or as positive numbers. It yields a new array, so the
            // surface object is not altered.
            py::object depth = np.attr("abs")(gsurf.attr("gridz")["array"]);
            // The first corner of the grid stands for the whole surface when sorting. One order
            // therefore holds for all traces, which presumes that the surfaces do not cross.
            py::object depthSort = depth[py::make_tuple(0, 0)];
            py::object values = gsurf.attr("prop")[prop_name]["array2d"];
            records.append(py::make_tuple(name, depthSort, depth, values));
        }
        // The key is needed because plain tuples would be compared by name first. Sorting is
        // stable, so surfaces with equal corner depths keep the order in which they were named.
        // Corners at 1200 and 900 put the second surface first.
        py::list sorted = kit::builtins().attr("sorted")(records, py::arg("key") = by_depth);
        py::list depth_arrays, prop_arrays;
        for (auto r : sorted) {
            depth_arrays.append(r[py::int_(2)]);
            prop_arrays.append(r[py::int_(3)]);
        }
        kit::log(M, "info", kit::format("Input gsurf names: {}", joined(gsurfs)));
        kit::log(M, "info", kit::format("Sorted gsurf names: {}", joined(names_of(sorted))));
        // far head and tail surfaces carry the outermost values across the layers beyond
        py::object shift = py::float_(SURF_SHIFT_Z);
        // The subtraction makes a new grid, leaving the real first surface at index 1. With the
        // tail added below, even a single surface gives three bounds, enough for the kernel's
        // minimum of two.
        depth_arrays.insert(0, py::object(depth_arrays[0]) - shift);
        depth_arrays.append(py::object(depth_arrays[py::int_(-1)]) + shift);
        // Repeats the first values for the head, and the next line the last values for the tail.
        // Equal values at both ends of a layer interpolate to a constant: samples above the
        // shallowest surface get its value unchanged. This has to mirror the two depth inserts, or
        // values would belong to the wrong surface.
        prop_arrays.insert(0, py::object(prop_arrays[0]));
        prop_arrays.append(py::object(prop_arrays[py::int_(-1)]));

        py::object bar = tree(self).attr("main").attr("progress_bar");
        // The tuple has to match the parameters of cube_prop_line after i. The lambdas capture by
        // reference, which works because per_inline returns after its last use of them.
        py::object array3d = per_inline(
            M, "cube_prop_line", g, nthread, py::make_tuple(g.NXL, g.NDP, g.DP, depth_arrays, prop_arrays),
            true,
            [&](long long i, double *out) {
                prop_line_into(M, i, g.nxl, g.ndp, g.DP, depth_arrays, prop_arrays, out);
            },
            [&](long long value) {
                // The call with -1 sets the bar's range to the number of inlines; later calls move
                // it.
                if (value < 0)
                    bar.attr("setRange")(0, py::int_(g.nil));
                else
                    bar.attr("setValue")(py::int_(value));
            });
        // The array is stored on the cube before the tree hears of the property, so a listener
        // that reads it at once finds it there.
        cube.attr("add_property")(prop_name, py::arg("array") = array3d);
        tree(self).attr("add_object_property")(cube, prop_name);
    }
}

void horizonveil_worker(const kit::Mod &M, py::object self, py::object cube_name, py::object gsurf_name,
                        py::object prop_name, kit::Int<> nthread) {
    py::object cube = lookup(self, cube_name);
    Grid g = grid_of(M, cube);
    log_start(M, g, nthread);
    py::object gsurf = lookup(self, gsurf_name);
    py::object depth_array = M["np"].attr("abs")(gsurf.attr("gridz")["array"]);
    // Runs the pool in one call and ignores the progress reports, so the progress bar does not
    // move during this job. The tuple again follows the kernel's parameters after i.
    py::object array3d = per_inline(
        M, "mask_line", g, nthread, py::make_tuple(g.NXL, g.NDP, g.DP, depth_array), false,
        [&](long long i, double *out) { mask_line_into(M, i, g.nxl, g.ndp, g.DP, depth_array, out); },
        [](long long) {});
    cube.attr("add_property")(prop_name, py::arg("array") = array3d);
    tree(self).attr("add_object_property")(cube, prop_name);
}

}  // namespace

// Registers the two workers under the names that ORDERS uses as slots. The module handle and self
// come before the named arguments in both functions and are therefore absent from the py::arg
// lists.
void add_surface_jobs(kit::ClassBuilder &cb) {
    cb.method("horizonattr_worker", horizonattr_worker, py::arg("cube_name"), py::arg("gsurf_names"),
              py::arg("prop_names"), py::arg("nthread"),
              "Fill new cube properties from grid surfaces: each sample takes the surface property's value "
              "interpolated linearly in depth between the two surfaces around it (the shallowest's above, the "
              "deepest's below); each property is added to the cube and registered with the data tree.\n\n"
              "cube_name: the cube's name in the data tree.\n"
              "gsurf_names: the grid surfaces' names, one comma-separated text.\n"
              "prop_names: the surface properties to take, one comma-separated text; each names a new cube "
              "property.\n"
              "nthread: the number of processes that share the inlines; 1 computes them in this process.");
    cb.method("horizonveil_worker", horizonveil_worker, py::arg("cube_name"), py::arg("gsurf_name"),
              py::arg("prop_name"), py::arg("nthread"),
              "Add a 0/1 mask property to a cube: 0 at and above a grid surface, 1 below it, trace by trace; "
              "register it with the data tree.\n\n"
              "cube_name: the cube's name in the data tree.\n"
              "gsurf_name: the grid surface's name.\n"
              "prop_name: the new property's name.\n"
              "nthread: the number of processes that share the inlines; 1 computes them in this process.");
}

// The names given here are the strings that per_inline passes to M and to the pool, so renaming a
// kernel means changing both places. Each one allocates its own result and then runs the same code
// as the plain loop, so both paths follow one rule.
void def_kernels(py::module_ &m) {
    kit::def_picklable(
        m, "cube_prop_line",
        [](const kit::Mod &M, kit::Int<> i, kit::Count<> nxl, kit::Count<> ndp, py::object DP,
           py::object depth_arrays, py::object prop_arrays) {
            py::array array2d = new_f8({nxl, ndp});
            prop_line_into(M, i, nxl, ndp, DP, depth_arrays, prop_arrays, f8_data(array2d));
            return array2d;
        },
        py::arg("i"), py::arg("NXL"), py::arg("NDP"), py::arg("DP"), py::arg("depth_arrays"),
        py::arg("prop_arrays"),
        "Return the (NXL, NDP) samples of one inline of the property job: each trace's values interpolated in depth "
        "between the surfaces around each sample.\n\n"
        "i: the inline's index in the grid, from 0 (not its number).\n"
        "NXL: the number of crosslines.\n"
        "NDP: the number of samples of a trace.\n"
        "DP: the samples' depths, NDP of them.\n"
        "depth_arrays: the stacked grids of the surfaces' depths, head and tail included, shallowest first.\n"
        "prop_arrays: the stacked grids of the surfaces' property values, in the same order.");
    kit::def_picklable(
        m, "mask_line",
        [](const kit::Mod &M, kit::Int<> i, kit::Count<> nxl, kit::Count<> ndp, py::object DP,
           py::object depth_array) {
            py::array array2d = new_f8({nxl, ndp});
            // i may be negative, as grid_row counts such rows from the end of the surface grid.
            mask_line_into(M, i, nxl, ndp, DP, depth_array, f8_data(array2d));
            return array2d;
        },
        py::arg("i"), py::arg("NXL"), py::arg("NDP"), py::arg("DP"), py::arg("depth_array"),
        "Return the (NXL, NDP) samples of one inline of the mask job: 0 at and above the surface's depth, 1 below "
        "it.\n\n"
        "i: the inline's index in the grid, from 0 (not its number).\n"
        "NXL: the number of crosslines.\n"
        "NDP: the number of samples of a trace.\n"
        "DP: the samples' depths, NDP of them.\n"
        "depth_array: the grid of the surface's depths.");
}

}  // namespace ruzevazir_parts
