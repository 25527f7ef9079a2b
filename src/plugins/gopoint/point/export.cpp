#include "parts.hpp"

namespace point_parts {
void add_export(kit::ClassBuilder &, pybind11::module_) {}
}  // namespace point_parts
