// The stand-alone start of a Qt program: a page's main(), and the event loop
// that the user's Ctrl-C ends.
#pragma once

#include "kit/module.hpp"

namespace kit {

// The stand-alone start of a dialog page: main() makes a Qt application with an
// empty argument list, shows the module's class `cls` made without a parent and
// runs the event loop (exec_app). Called as __main__, it runs.
void def_page_main(py::module_ &m, const char *cls = "Dialog");

// Runs the event loop of the Qt application `app` until it ends (its result
// dropped). The user's interrupt (SIGINT: Ctrl-C) ends it too, and then raises
// KeyboardInterrupt: Python runs its handler only when Python code next runs,
// which an idle loop never does. Where SIGINT is ignored (a program started in
// the background) or off the main thread, the loop runs as it is.
void exec_app(py::object app);

}  // namespace kit
