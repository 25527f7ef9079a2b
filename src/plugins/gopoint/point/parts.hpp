// The Point class is assembled from several source files; each adds its
// operations to the class being built.
#pragma once
#include "kit/kit.hpp"

namespace point_parts {

// marker styles and visuals
void add_styles(kit::ClassBuilder &cb, pybind11::module_ m);
// crop, clip, translate, depth flip, line numbers
void add_edits(kit::ClassBuilder &cb, pybind11::module_ m);
// ASCII export
void add_export(kit::ClassBuilder &cb, pybind11::module_ m);
// module-level functions of the edits (ray_tracing_method)
void add_module_functions(pybind11::module_ m);

}  // namespace point_parts
