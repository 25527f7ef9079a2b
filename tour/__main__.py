import importlib
import os
import pkgutil
import signal
import sys
import threading
import time
import traceback

# the tour runs with both format libraries switched on (read when the modules load)
os.environ.setdefault("data_io/segy", "True")
os.environ.setdefault("data_io/javaseis", "True")

from tour import steps  # noqa: E402
from tour.pages import confirm  # noqa: E402


def say_line(*items):
    """print(*items), the line written in one piece: a step's pool workers print
    into the same pipe, and a line written item by item (as an unbuffered
    stdout takes print's items) could be cut by one of theirs."""
    sys.stdout.write(" ".join(map(str, items)) + "\n")
    sys.stdout.flush()


class Context:
    """What the steps share: the output folder, and objects made by earlier steps."""

    def __init__(self, out):
        self.out = out
        self.shared = {}

    def path(self, *names):
        return os.path.join(self.out, *names)

    def say(self, *items):
        say_line("   ", *items)

    confirm = staticmethod(confirm)


# Rounds of delivery after a step: what the step left pending runs in the first,
# what that posted or started at zero in turn in the next ones. A timer that
# restarts itself at zero for ever must not hold the tour, hence a count.
DELIVERY_ROUNDS = 3


def deliver_pending(app):
    """Lets Qt deliver what a step left pending: queued slots, timers now due, and
    the objects handed to deleteLater (an event loop would delete them, but none
    runs between the steps)."""
    from qtpy import QtCore
    for _ in range(DELIVERY_ROUNDS):
        app.processEvents()
        app.sendPostedEvents(None, QtCore.QEvent.DeferredDelete)


def described(exc):
    """The text of a failure line: the message, after the kind of the exception
    where the message alone says little (SystemExit: 3, KeyboardInterrupt)."""
    text = str(exc)
    if isinstance(exc, Exception) and text:
        return text
    return "{}: {}".format(type(exc).__name__, text) if text else type(exc).__name__


def run(out, names):
    """Runs the step modules ``names`` in order, writing into the folder ``out``;
    prints one line per step and the summary, and returns the exit status.

    A step fails on anything raised while it runs, in its import, its code or a
    Qt slot that it sets off, SystemExit and KeyboardInterrupt included, and the
    tour goes on with the next one. Only the user's interrupt (SIGINT) ends the
    tour early: the running step fails, the summary says how far it got, and the
    status is 130.

    An exception raised in a Qt slot never reaches the step: PyQt gives it to
    sys.excepthook (and aborts the process while that is Python's own; a
    SystemExit would end it, see _tourexit), so the hook here prints it and
    charges it to a step:
    - before a step is judged, Qt delivers what the step left pending (queued
      slots, timers due at once, deferred deletes), so their errors are its own;
    - what arrives later still (a timer with an interval, a call queued by a
      thread) arrives while another step runs. It is that step's, unless its
      traceback runs through the code of an earlier step and not the running
      one's, and that code was not running when Qt delivered it (the running
      step may call a helper of an earlier one): then it is a late failure of
      the earlier step, on a line of its own naming that step, which counts as
      failed. An error that shows no step's code stays with the running step,
      the only one known to have been there."""
    from qtpy import QtWidgets
    from _tourexit import report_exits
    app = QtWidgets.QApplication.instance() or QtWidgets.QApplication([])
    ctx = Context(out)
    errors, failed, interrupted = [], set(), []
    step_files, current = {}, None

    def steps_in(frames):
        return [step_files[f.f_code.co_filename] for f, _ in frames if f.f_code.co_filename in step_files]

    def hook(kind, exc, tb):
        traceback.print_exception(kind, exc, tb)
        raised = steps_in(traceback.walk_tb(tb))
        if not raised or current in raised or set(raised) & set(steps_in(traceback.walk_stack(None))):
            errors.append(exc)
            return
        failed.add(raised[-1])
        say_line("   FAILED late, from {}: {}".format(raised[-1], described(exc)))

    def interrupt(signum, frame):
        interrupted.append(signum)
        raise KeyboardInterrupt

    done = 0
    sys.excepthook, plain_hook = hook, sys.excepthook
    plain_exits = report_exits(True)
    # not where the user's shell ignores it, nor off the main thread
    own_interrupt = signal.getsignal(signal.SIGINT) is signal.default_int_handler and \
        threading.current_thread() is threading.main_thread()
    if own_interrupt:
        signal.signal(signal.SIGINT, interrupt)
    try:
        for name in names:
            current = short = name.rpartition(".")[2]
            del errors[:]
            mod, t0 = None, time.time()
            try:
                try:
                    mod = importlib.import_module(name)
                    step_files[mod.__file__] = short
                    say_line("==", short, "-", ((mod.__doc__ or "").strip().splitlines() or [""])[0])
                    mod.run(ctx)
                finally:
                    deliver_pending(app)
            except BaseException as exc:
                if mod is None:   # the import failed: the step's line is still to come
                    say_line("==", short)
                traceback.print_exc()
                errors.append(exc)
            done += 1
            if errors:
                failed.add(short)
                say_line("   FAILED:", described(errors[0]))
            else:
                say_line("   done in {:.2f} s".format(time.time() - t0))
            if interrupted:
                break
    finally:
        if own_interrupt:
            signal.signal(signal.SIGINT, signal.default_int_handler)
        report_exits(plain_exits)
        sys.excepthook = plain_hook
    del app
    if interrupted:
        say_line("tour: interrupted, {} of {} steps run, {} failed".format(done, len(names), len(failed)))
        return 130
    say_line("tour: {} steps, {} failed".format(len(names), len(failed)))
    return 1 if failed else 0


def main(argv):
    out = os.path.abspath(argv[1] if len(argv) > 1 else "tour-output")
    try:
        os.makedirs(out, exist_ok=True)
    except OSError as exc:
        print("tour: cannot make the output folder {} ({}); name a folder of your own: bin/tour FOLDER"
              .format(out, exc.strerror), file=sys.stderr)
        return 1
    say_line("tour: outputs go to", out)
    return run(out, sorted("tour.steps." + m.name for m in pkgutil.iter_modules(steps.__path__)))


if __name__ == "__main__":
    sys.exit(main(sys.argv))
