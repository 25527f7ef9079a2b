#include "parts.hpp"

namespace point_parts {
void add_edits(kit::ClassBuilder &, pybind11::module_) {}
void add_module_functions(pybind11::module_) {}
}  // namespace point_parts
