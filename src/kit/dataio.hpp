// The environment switch of the optional format libraries.
#pragma once

#include "kit/module.hpp"

namespace kit {

// The environment switch of an optional format library ("data_io/segy"), read
// once at load: binds `lib`, prints "Loading ext: <lib>" and returns true when
// it holds "True", else prints `warning` and returns false.
bool data_io_switch(py::module_ &m, const char *lib, const char *warning);

}  // namespace kit
