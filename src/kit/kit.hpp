// The glue between the C++ of a deliverable and the host's Python. A module is
// written as
//
//     #include "kit/kit.hpp"
//
//     KIT_MODULE(point, m) {
//         kit::bind(m, {{"numpy", nullptr, "np"}, {"tavra.utils.logger", "logger"}});
//         kit::ClassBuilder cb(m, "Point");
//         cb.method("flip", [](const kit::Mod &M, py::object self) { ... M["np"] ... });
//         cb.build();
//     }
//
// A function or method that wants its module takes a `const kit::Mod &` first
// and looks up there, when it runs, the names the module bound at load; no C++
// static holds a Python object (one library serves every import of the module).
//
// This header brings in the five that nearly every module uses:
//   kit/module.hpp   KIT_MODULE, kit::Mod, kit::bind and its Import table, kit::import,
//                    package_of / import_relative, kit::def, def_main;
//                    with kit/args.hpp, the parameter types the kit converts:
//                    Int<T> and Count<T>, the one way from a Python integer to a
//                    C++ one (Int<T>::of for a value that is no argument), and
//                    kit/signatures.hpp, every function's parameters recorded in
//                    __kit_signatures__ and shown from there as its signature
//   kit/py.hpp       Python semantics: to_int / to_float / to_str, unpack, fs_path,
//                    raise, divide, truthy, super, print / format, with_file, log,
//                    index, cpu_count
//   kit/classes.hpp  ClassBuilder
//   kit/pool.hpp     process pools: def_picklable, is_picklable_fn, run_pool, and the
//                    watch that ends each worker with the process that started it
//   kit/numpy.hpp    np(), empty_array / empty_f32 (arrays written once)
//   kit/values.hpp   the door every value a writer takes passes (refuse_masked:
//                    a mask at any depth refused, naming where); every argument
//                    of the kit's types passes it too
// and these are included where they are used:
//   kit/page.hpp         dialog pages built from a table of rows (PageSpec, Page);
//                        with kit/app.hpp, a page's stand-alone main() and exec_app,
//                        the Qt event loop that Ctrl-C ends
//   kit/page_rows.hpp    the rows of a page: their kinds, flags and converters
//   kit/preview.hpp      the file preview of import pages
//   kit/dob.hpp          data objects: database link, stamps, columns and vertex
//                        positions, load, styles, visuals per viewer
//   kit/saves.hpp        data objects saved to the project database as one unit,
//                        after the checks that keep the load's result the saved one
//   kit/pick.hpp         picking in the 3D viewer by identifier colours
//   kit/dataio.hpp       the environment switch of an optional format library
//   kit/grid_axis.hpp    grid axes typed as first, last and increment, snapped
//   kit/replace.hpp      files written beside their target and moved into place
//   kit/core_errors.hpp  the core's errors raised as Python raises them
//   kit/exact.hpp        real numbers as the numbers they are: the exact value of a
//                        Decimal, a Fraction or a long double, the nearest whole
//                        number from it, and Python's %-formats of it (percent)
//   kit/texthead.hpp     the door of a text file a user names: open_text (no pipes,
//                        no devices, the core's text probe), read_line / each_line (no
//                        line past MAX_LINE)
//   kit/paths.hpp        the paths a user names as parameter types: TextFile,
//                        ParsedText (for a parser not ours), BinaryFile, DatasetFolder,
//                        Target, PassedOn<K>, Optional<K>, each opened through the door;
//                        naming_file for the errors of a parser not ours
#pragma once

#include "kit/classes.hpp"
#include "kit/module.hpp"
#include "kit/numpy.hpp"
#include "kit/pool.hpp"
#include "kit/py.hpp"
