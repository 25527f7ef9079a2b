// The Line class is assembled from several source files; each adds its
// operations to the class being built.
#pragma once
#include "kit/kit.hpp"

namespace line_parts {

// one line plot per viewer: make, restyle, update
void add_plots(kit::ClassBuilder &cb);

}  // namespace line_parts
