// What the tour needs of the interpreter that Python itself does not offer.
//
// PyQt hands an exception that escapes a slot to Python's error printer
// (PyErr_Print). The printer gives every exception to sys.excepthook but a
// SystemExit, which ends the process there and then, deep in the slot: the
// tour would stop without its summary. With the interpreter's "inspect" setting
// on (what `python -i` sets, so that an exit leaves one at the prompt), the
// printer gives a SystemExit to the hook as well. Nothing else reads the
// setting before the interpreter's main returns, and the tour puts it back
// before then.
#include "kit/kit.hpp"

namespace py = pybind11;

KIT_MODULE(_tourexit, m) {
    m.attr("__doc__") = "the tour's switch of how Python's error printer treats a SystemExit";
    kit::def(m, "report_exits", [](bool on) {
        // written in place, as CPython's own main does for -i and PYTHONINSPECT
        auto *config = const_cast<PyConfig *>(_PyInterpreterState_GetConfig(PyInterpreterState_Get()));
        const bool was = config->inspect != 0;
        config->inspect = on;
        return was;
    }, py::arg("on"),
       "With on, a SystemExit that reaches Python's error printer goes to sys.excepthook instead of "
       "ending the process; returns the setting before.");
}
