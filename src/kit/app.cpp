#include "kit/app.hpp"

#include <sys/socket.h>
#include <unistd.h>

namespace kit {

void def_page_main(py::module_ &m, const char *cls) {
    std::string name = cls;
    def(m, "main", [name](const Mod &M) {
        py::object QApplication = py::module_::import("qtpy.QtWidgets").attr("QApplication");
        py::object app = QApplication(py::list());
        py::object dlg = M[name.c_str()]();
        dlg.attr("show")();
        exec_app(app);
    }, "Show the page on its own: a new Qt application, the page without a parent, and its event loop until the "
       "page closes (Ctrl-C ends it too).");
    run_if_main(m);
}

void exec_app(py::object app) {
    py::module_ signal = py::module_::import("signal");
    py::module_ threading = py::module_::import("threading");
    py::object SIGINT = signal.attr("SIGINT");
    if (!signal.attr("getsignal")(SIGINT).is(signal.attr("default_int_handler")) ||
        !threading.attr("current_thread")().is(threading.attr("main_thread")())) {
        app.attr("exec_")();
        return;
    }
    // Python's own handler writes a byte into the wakeup socket on each signal;
    // a notifier on the other end wakes the loop, whose slot runs the handlers.
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) {
        PyErr_SetFromErrno(PyExc_OSError);
        throw py::error_already_set();
    }
    const int woken = fds[0];
    auto interrupted = std::make_shared<bool>(false);
    py::object quit = py::module_::import("qtpy.QtWidgets").attr("QApplication").attr("quit");
    py::object QSocketNotifier = py::module_::import("qtpy.QtCore").attr("QSocketNotifier");
    py::object notifier, old_wakeup, old_handler;
    bool handled = false;
    auto restore = [&]() {
        if (handled) signal.attr("signal")(SIGINT, old_handler);
        if (old_wakeup) signal.attr("set_wakeup_fd")(old_wakeup);
        if (notifier) notifier.attr("setEnabled")(false);
        ::close(fds[0]);
        ::close(fds[1]);
    };
    try {
        notifier = QSocketNotifier(woken, QSocketNotifier.attr("Read"));
        notifier.attr("activated").attr("connect")(py::cpp_function([woken, interrupted, quit](py::args) {
            char bytes[64];
            while (::read(woken, bytes, sizeof bytes) > 0) {
            }
            if (PyErr_CheckSignals() != 0) throw py::error_already_set();
            // the handler may have run earlier, in Python code, while no loop ran to quit
            if (*interrupted) quit();
        }));
        old_wakeup = signal.attr("set_wakeup_fd")(fds[1], py::arg("warn_on_full_buffer") = false);
        // no KeyboardInterrupt in the middle of a slot: the loop ends and main() raises it
        old_handler = signal.attr("signal")(SIGINT, py::cpp_function([interrupted, quit](py::args) {
            *interrupted = true;
            quit();
        }));
        handled = true;
        if (!*interrupted) app.attr("exec_")();
    } catch (...) {
        try {
            restore();
        } catch (py::error_already_set &) {
        }
        throw;
    }
    restore();
    if (*interrupted) {
        PyErr_SetNone(PyExc_KeyboardInterrupt);
        throw py::error_already_set();
    }
}

}  // namespace kit
