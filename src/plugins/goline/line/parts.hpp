// What line.cpp shares with its part in this folder: the line plots, added to
// the Line class being built.
#pragma once
#include "kit/kit.hpp"

namespace line_parts {

// one line plot per viewer: make, restyle, update
void add_plots(kit::ClassBuilder &cb);

}  // namespace line_parts
