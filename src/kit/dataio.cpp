/*
 * Decides from an environment variable whether an optional library loads: only the exact text
 * "True" does it; "1" or unset prints the warning.
 */
#include "kit/dataio.hpp"

#include "kit/py.hpp"

namespace kit {

bool data_io_switch(py::module_ &m, const char *lib, const char *warning) {
    m.attr("lib") = py::str(lib);
    py::object value = py::module_::import("os").attr("environ").attr("get")(m.attr("lib"));
    if (value.equal(py::str("True"))) {
        print_items("Loading ext:", m.attr("lib"));
        return true;
    }
    print_items(warning);
    return false;
}

}  // namespace kit
