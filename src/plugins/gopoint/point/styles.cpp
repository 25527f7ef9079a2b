#include "parts.hpp"

namespace point_parts {
void add_styles(kit::ClassBuilder &, pybind11::module_) {}
}  // namespace point_parts
