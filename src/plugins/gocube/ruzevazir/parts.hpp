// Parts of the cube job manager module, registered by its body in ruzevazir.cpp.
#pragma once

#include "kit/kit.hpp"

namespace ruzevazir_parts {

namespace py = pybind11;

// "a, b ,,c" -> ["a", "b", "", "c"]: split at every comma, blanks stripped
// from both ends of each piece, empty pieces kept.
py::list split_names(py::handle text);

// The job manager's data tree, and a data object of it by name.
inline py::object tree(py::handle self) { return self.attr("treebase"); }
inline py::object lookup(py::handle self, py::handle name) { return tree(self).attr("object_data")[name]; }

// The property and mask jobs from grid surfaces (methods of Ruzevazir).
void add_surface_jobs(kit::ClassBuilder &cb);
// Their per-inline kernels, module functions that pickle by reference.
void def_kernels(py::module_ &m);

}  // namespace ruzevazir_parts
