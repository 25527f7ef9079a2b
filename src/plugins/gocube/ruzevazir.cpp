// The cube job manager: each order of the cube menu opens its page with the
// data tree as parent and sends what the page emits either straight to the
// job's worker (run on the GUI thread) or to its manager, which runs the worker
// on a host WorkerThread.
#include "kit/paths.hpp"

#include "plugins/gocube/cubegrid.hpp"
#include "plugins/gocube/ruzevazir/parts.hpp"

namespace py = pybind11;

namespace ruzevazir_parts {

// Works through Python's own str methods, so the argument has to be a Python str. An empty text
// gives a list holding one empty name, not an empty list, so a caller that loops over the result
// still makes one pass.
py::list split_names(py::handle text) {
    py::list names;
    for (auto piece : py::reinterpret_borrow<py::object>(text).attr("split")(","))
        names.append(piece.attr("strip")());
    return names;
}

}  // namespace ruzevazir_parts

namespace {

using ruzevazir_parts::lookup;
using ruzevazir_parts::split_names;
using ruzevazir_parts::tree;

// order -> its page (a name bound at load), the method its sig_start reaches,
// and the job, for the docstring
struct Order {
    const char *name;
    const char *page;
    // Names a method of the manager object itself. Ending it in _manager or in _worker is what
    // decides whether the job runs on a WorkerThread or in the thread that delivers the signal.
    const char *slot;
    const char *job;
};
// Both names in a row are resolved when the order is run, not at load. A page must therefore match
// a name bound in KIT_MODULE and a slot a method registered on the class, or the mismatch surfaces
// as an error when a user picks the order. The row for import_javaseis names the worker although a
// manager for that job exists, so that import blocks its caller until it is done.
const Order ORDERS[] = {
    {"new_ofgrid", "CubeOfgridDialog", "new_ofgrid_manager", "a new cube from grid indices"},
    {"boxcarve", "ExtractCubeDialog", "boxcarve_worker", "a sub-cube of a cube"},
    {"create_horizonattr", "CubePropGsurfDialog", "horizonattr_worker", "a cube property from grid surfaces"},
    {"create_horizonveil", "CubeMaskDialog", "horizonveil_worker", "a cube mask from a grid surface"},
    {"import_voxet", "ImportVoxetDialog", "import_voxet_manager", "a Voxet import"},
    {"import_javaseis", "ImportJsDialog", "import_javaseis_worker", "a JavaSeis import"},
    {"export_parms", "ExportParmsDialog", "export_parms_manager", "a qmx parm/seis export"},
    {"export_voxet", "ExportVoxetDialog", "export_voxet_manager", "a Voxet export"},
    {"export_segy", "ExportSegyDialog", "export_segy_manager", "a SEG-Y export"},
    {"export_javaseis", "ExportJavaseisDialog", "export_javaseis_worker", "a JavaSeis export"},
    {"cut_aline_section", "CubeArbLineDialog", "cut_aline_section_worker", "a section along a line"},
};

// jobs that have a manager (two of them are reached by no order)
const char *const MANAGED[] = {"new_ofgrid",   "import_voxet", "import_javaseis", "export_parms",
                               "export_voxet", "export_segy",  "export_javaseis"};

// These names stay callable as orders, so a menu entry wired to one gets a definite exception
// instead of a missing attribute.
const char *const REFUSED[] = {"import_parms", "import_segy", "import_zgy", "export_zgy"};

// Each name serves twice: as the method of the manager and as the method called on the tree's
// buds, so the two have to stay spelled alike.
const char *const FORWARDS[] = {"open_copy_property", "object_flip_depth", "object_translate_xyz"};

// the cube's writer of a single-property export, and the format, for the docstring
struct Export {
    const char *job;
    const char *writer;
    const char *format;
};
const Export EXPORTS[] = {
    {"export_segy_worker", "write_segy", "a SEG-Y file"},
    {"export_javaseis_worker", "write_javaseis", "a JavaSeis dataset folder"},
    {"export_parms_worker", "write_qmx_parms", "a qmx parm file and its seis file"},
};

// Delivers a finished object by emitting the tree's signal instead of storing it in object_data
// directly. Workers call it as their last step, so a job that raises earlier announces nothing,
// and whatever listens gets an object that is already filled.
void hand_to_tree(py::handle self, py::handle dob) { tree(self).attr("sigDataObjectLoaded").attr("emit")(dob); }

// Registers the constructor and the methods that are generated from the tables above. Adding a row
// to ORDERS or MANAGED creates a method here, but the worker it refers to has to be registered
// separately by one of the other add_ functions.
void add_frame(kit::ClassBuilder &cb) {
    cb.init(
        [](py::object self, py::object treebase) {
            self.attr("treebase") = treebase;
            // Has to exist before the first manager call, which appends to it without checking.
            self.attr("workerThreads") = py::list();
        },
        py::arg("treebase"),
        "Make the job manager of the data tree; it keeps every thread it starts in workerThreads.\n\n"
        "treebase: the host's data tree: the parent of the pages, where the jobs find and leave their objects.");

    for (const Order &o : ORDERS) {
        std::string page = o.page, slot = o.slot;
        const std::string doc = std::string("Open the page of ") + o.job + " (" + o.page +
                                ") with the data tree as parent; what it emits goes to " + o.slot + ".";
        // The page class is fetched at each call, so every order opens a new page. The names are
        // captured by value, which gives each generated method its own page and slot after the
        // loop variables are gone.
        cb.method(o.name, [page, slot](const kit::Mod &M, py::object self) {
            py::object dlg = M[page.c_str()](self.attr("treebase"));
            // Connected before the page is shown, so no choice of the user can be emitted while
            // nobody listens.
            dlg.attr("sig_start").attr("connect")(self.attr(slot.c_str()));
            dlg.attr("show")();
        }, doc.c_str());
    }

    for (const char *job : MANAGED) {
        // Worker and manager names are both derived from the job: "export_segy" gives
        // export_segy_worker, which is called, and export_segy_manager, which is registered below.
        // A job whose worker does not follow this pattern cannot be listed in MANAGED.
        std::string worker = std::string(job) + "_worker";
        // Accepts positional values alone and does not check their number; a wrong count comes to
        // light when the worker is called with them.
        auto manager = [worker](const kit::Mod &M, py::object self, py::args args) {
            // The worker is looked up on the instance at call time, so a subclass that overrides
            // it has its own version run. The values travel as one tuple, the second argument of
            // WorkerThread.
            py::object thread = M["WorkerThread"](self.attr(worker.c_str()), args);
            thread.attr("start")();
            // Without this reference the thread object would lose its last holder here as soon as
            // the call returns, possibly while the worker is still running.
            self.attr("workerThreads").attr("append")(thread);
        };
        std::string name = std::string(job) + "_manager";
        const std::string doc = "Run " + worker + " with the values given on a new host WorkerThread, kept in "
                                "workerThreads, and return at once.\n\nargs: the values the page emitted, handed to "
                                "the worker in their order.";
        // The other managers get the generated text; this branch changes the docstring and nothing
        // else, since the callable is the same.
        if (name == "new_ofgrid_manager")  // the docstring its users know it by
            cb.method("new_ofgrid_manager", manager, " The manager dispatch the worker to non-GUI thread ");
        else
            cb.method(name.c_str(), manager, doc.c_str());
    }

    for (const char *name : REFUSED)
        cb.method(name, [](py::object) {
            // Sets the Python error without a message. It has to come before the throw, because
            // error_already_set picks up the error that is pending at that moment and carries it
            // back to the caller.
            PyErr_SetNone(PyExc_NotImplementedError);
            throw py::error_already_set();
        }, "Refused: raises NotImplementedError and opens no page.");

    for (const char *name : FORWARDS) {
        std::string op = name;
        const std::string doc = "Call " + op + " of the data tree's buds, without arguments.";
        // buds is read from the tree at each call, so replacing it on the tree takes effect at
        // once. A result of the call is dropped and the method returns None.
        cb.method(name, [op](py::object self) { tree(self).attr("buds").attr(op.c_str())(); }, doc.c_str());
    }
}

// Registers the two jobs that build a cube in memory, one from a bare grid and one from an
// existing cube. Both take the survey from the tree itself, whereas the file imports take it from
// the tree's main window.
void add_cube_jobs(kit::ClassBuilder &cb) {
    cb.method(
        "new_ofgrid_worker",
        [](const kit::Mod &M, py::object self, py::object dict_vidx, py::object cube_name, py::object prop_name,
           py::object prop_method) {
            py::object survey = tree(self).attr("survey");
            // The argument order differs from the worker's own: the survey goes second, between
            // the grid and the names.
            hand_to_tree(self, M["new_cube_ofgrid"](dict_vidx, survey, cube_name, prop_name, prop_method));
        },
        py::arg("dict_vidx"), py::arg("cube_name"), py::arg("prop_name"), py::arg("prop_method"),
        "Make a new cube of the grid, with one property filled as chosen, and hand it to the data tree.\n\n"
        "dict_vidx: the new cube's grid in line numbers (IL_FRST ... DP_AMNT).\n"
        "cube_name: the new cube's name.\n"
        "prop_name: the name of its one property.\n"
        "prop_method: how the property is filled: \"zeros\", \"random\" or \"isum\".");

    cb.method(
        "boxcarve_worker",
        [](const kit::Mod &M, py::object self, py::object cube_name, py::object new_name, py::object dict_vidx) {
            py::object source = lookup(self, cube_name);
            // The three results come in the order properties, coordinates, parameters, while
            // set_grid below takes parameters, line numbers, coordinates. Keep the named variables
            // when changing either call, as a swap would still compile.
            std::vector<py::object> subset = kit::unpack(source.attr("extract_subset")(dict_vidx), 3);
            py::object propData = subset[0], dict_vxyz = subset[1], dict_parm = subset[2];
            py::object survey = tree(self).attr("survey");
            py::object cube = M["Cube"](new_name);
            // The new cube starts with a name alone; its grid is set before any property is added,
            // so the arrays arrive at a cube that already knows its extent.
            cubegrid::set_grid(cube, dict_parm, dict_vidx, dict_vxyz, survey);
            // propData maps each property name to its cut array, so the sub-cube gets the same
            // property names as the source.
            for (auto item : propData.attr("items")()) {
                std::vector<py::object> kv = kit::unpack(item, 2);
                cube.attr("add_property")(kv[0], py::arg("array") = kv[1]);
            }
            // Run in the order listed, after the grid and all properties are in place. Moving this
            // loop above the property loop would make the set-up work on a cube that has no data
            // yet.
            for (const char *setup : {"init_xyz_range", "set_section_number", "init_colormap", "set_current_property"})
                cube.attr(setup)();
            hand_to_tree(self, cube);
        },
        py::arg("cube_name"), py::arg("new_name"), py::arg("dict_vidx"),
        "Cut a sub-cube with every property of a cube out of it and hand it to the data tree.\n\n"
        "cube_name: the source cube's name in the data tree.\n"
        "new_name: the sub-cube's name.\n"
        "dict_vidx: the sub-cube's grid in line numbers, within the source's.");
}

void add_file_jobs(kit::ClassBuilder &cb) {
    cb.method(
        "import_javaseis_worker",
        [](const kit::Mod &M, py::object self, kit::PassedOn<kit::DatasetFolder> fn, py::object object_name) {
            py::object survey = tree(self).attr("main").attr("survey");
            hand_to_tree(self, M["load_cube_javaseis"](fn.name(), survey, object_name));
        },
        py::arg("fn"), py::arg("object_name"),
        "Read a JavaSeis dataset as a new cube on the main window's survey and hand it to the data tree.\n\n"
        "fn: the dataset folder.\n"
        "object_name: the new cube's name.");

    // prop_names is passed to the loader as the single text it came in, unlike the Voxet export
    // below, which splits its names before calling the writer.
    cb.method(
        "import_voxet_worker",
        [](const kit::Mod &M, py::object self, kit::PassedOn<kit::Path> fn, py::object prop_names,
           py::object object_name) {
            py::object survey = tree(self).attr("main").attr("survey");
            hand_to_tree(self, M["load_cube_voxet"](fn.name(), prop_names, survey, object_name));
        },
        py::arg("fn"), py::arg("prop_names"), py::arg("object_name"),
        "Read a Voxet file as a new cube on the main window's survey and hand it to the data tree.\n\n"
        "fn: the Voxet file.\n"
        "prop_names: the properties to read, one comma-separated text.\n"
        "object_name: the new cube's name.");

    // One lambda serves the three exports because their writers share the argument list: file
    // first, then one property. The Voxet export stays out of the table because its writer takes a
    // list of properties.
    for (const Export &e : EXPORTS) {
        std::string writer = e.writer;
        cb.method(
            e.job,
            [writer](py::object self, py::object cube_name, py::object prop_name,
                     kit::PassedOn<kit::Target> file_name) {
                // before the cube's writer, which may load its format module first
                const kit::WriterMessages messages{file_name.name()};
                // messages is a named local so that it lives until the writer has returned; an
                // unnamed temporary would be destroyed at the end of its own statement, before
                // this line runs.
                lookup(self, cube_name).attr(writer.c_str())(file_name.name(), prop_name);
            },
            py::arg("cube_name"), py::arg("prop_name"), py::arg("file_name"),
            (std::string("Write one property of a cube as ") + e.format + ", through the cube's " + e.writer +
             ".\n\ncube_name: the cube's name in the data tree.\nprop_name: the property to write.\nfile_name: the "
             "file to write.")
                .c_str());
    }

    cb.method(
        "export_voxet_worker",
        [](py::object self, py::object cube_name, py::object prop_names, kit::PassedOn<kit::Target> file_name) {
            // "a, b" becomes ["a", "b"]. An empty piece, as after a trailing comma, is kept and
            // reaches the writer as an empty property name.
            py::list names = split_names(prop_names);
            lookup(self, cube_name).attr("write_voxet")(file_name.name(), names);
        },
        py::arg("cube_name"), py::arg("prop_names"), py::arg("file_name"),
        "Write properties of a cube as a Voxet file.\n\n"
        "cube_name: the cube's name in the data tree.\n"
        "prop_names: the properties to write, one comma-separated text.\n"
        "file_name: the Voxet file to write.");
}

// Registers the job that turns a line object into a section: the line's vertexes become line
// numbers, those are laid on the cube's grid, and the resulting record goes to cube and tree.
void add_section_job(kit::ClassBuilder &cb) {
    cb.method(
        "cut_aline_section_worker",
        [](const kit::Mod &M, py::object self, py::object cube_name, py::object line_name, py::object section_name) {
            py::object cube = lookup(self, cube_name);
            py::object line = lookup(self, line_name);
            py::object survey = tree(self).attr("survey");
            // The vertexes are converted to line numbers first because grid_line compares them
            // with dict_vidx, which holds the cube's grid in line numbers and not in map
            // coordinates.
            py::object lines = M["xy2ln"](line.attr("vertexes")["xyz"], py::arg("survey") = survey);
            py::object line_grid = M["grid_line"](lines, cube.attr("dict_vidx"));
            py::dict section;
            section["type"] = py::str("aline");
            // For section_name "A1" the record is named "aline_A1". The name has to be a str, as
            // Python refuses to join a str and a number.
            section["name"] = py::str("aline_") + section_name;
            section["line_grid"] = line_grid;
            // The cube gets the record before the tree is told about it. Both calls receive the
            // same dict object, so anything the first one puts into it is there for the second.
            cube.attr("add_aline_section")(section);
            tree(self).attr("add_cube_section")(cube_name, section);
        },
        py::arg("cube_name"), py::arg("line_name"), py::arg("section_name"),
        "Cut a section of a cube along a line object's trace, keep it on the cube and register it with the data "
        "tree.\n\n"
        "cube_name: the cube's name in the data tree.\n"
        "line_name: the line object's name in the data tree.\n"
        "section_name: the section's name; the record is named \"aline_\" + section_name.");
}

}  // namespace

KIT_MODULE(ruzevazir, m) {
    m.attr("__doc__") = "The cube job manager and the per-inline kernels of its process pools.";
    // Each row gives a module, an attribute and, where needed, the name used with M. The aliases
    // keep apart the many classes called Dialog and the two load_cube functions; numpy has no
    // attribute, so np stands for the module. A name used as M["..."] here or in the surface jobs
    // needs a row in this table.
    kit::bind(m, {{"numpy", nullptr, "np"},
                  {"joblib", "Parallel"},
                  {"joblib", "delayed"},
                  {"tavra.utils.logger", "logger"},
                  {"tavra.utils.worker_thread", "WorkerThread"},
                  {"tavra.utils.convert_grid", "xy2ln"},
                  {"goline.grid", "grid_line"},
                  {".new.ofgrid", "Dialog", "CubeOfgridDialog"},
                  {".new.new", "new_cube_ofgrid"},
                  {".new.boxcarve", "Dialog", "ExtractCubeDialog"},
                  {".cube", "Cube"},
                  {".tool.horizonattr", "Dialog", "CubePropGsurfDialog"},
                  {".tool.horizonveil", "Dialog", "CubeMaskDialog"},
                  {".extfmt.javaseis", "load_cube", "load_cube_javaseis"},
                  {".extfmt.voxet", "load_cube", "load_cube_voxet"},
                  {".expt.parms", "Dialog", "ExportParmsDialog"},
                  {".expt.voxet", "Dialog", "ExportVoxetDialog"},
                  {".expt.javaseis", "Dialog", "ExportJavaseisDialog"},
                  {".expt.segy", "Dialog", "ExportSegyDialog"},
                  {".impt.framesin", "Dialog", "ImportJsDialog"},
                  {".impt.voxet", "Dialog", "ImportVoxetDialog"},
                  {".slabform", "Dialog", "CubeArbLineDialog"}});

    kit::ClassBuilder cb(m, "Ruzevazir");
    cb.doc("Ruzevazir handles orders from the menubar.");
    // All add_ calls contribute methods to the same builder, so a new group of jobs belongs
    // between here and build().
    add_frame(cb);
    add_cube_jobs(cb);
    add_file_jobs(cb);
    add_section_job(cb);
    ruzevazir_parts::add_surface_jobs(cb);
    cb.build();
    // The kernels go on the module and not on the class: a pool process finds a function again by
    // its module and name.
    ruzevazir_parts::def_kernels(m);
}
