// The Point class is assembled from several source files; each adds its
// operations to the class being built.
#pragma once
#include "kit/dob.hpp"

namespace point_parts {

// marker styles and visuals
void add_styles(kit::ClassBuilder &cb);
// crop, clip, translate, depth flip, line numbers
void add_edits(kit::ClassBuilder &cb);
// ASCII export
void add_export(kit::ClassBuilder &cb);
// module-level functions of the edits (ray_tracing_method)
void add_module_functions(pybind11::module_ &m);

// named per-vertex properties
void add_properties(kit::ClassBuilder &cb);
// save and load through the project database
void add_persistence(kit::ClassBuilder &cb);

using kit::truthy;

}  // namespace point_parts
