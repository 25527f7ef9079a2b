import fcntl
import importlib
import os
import pkgutil
import signal
import stat
import sys
import threading
import time
import traceback

# the tour runs with both format libraries switched on (read when the modules load)
os.environ.setdefault("data_io/segy", "True")
os.environ.setdefault("data_io/javaseis", "True")

from tour.pages import confirm  # noqa: E402


LOG_NAME = "tour.log"


def say_line(*items):
    """print(*items), the line written in one piece: a step's pool workers print
    into the same pipe, and a line written item by item (as an unbuffered
    stdout takes print's items) could be cut by one of theirs."""
    sys.stdout.write(" ".join(map(str, items)) + "\n")
    sys.stdout.flush()


class Shown:
    """The terminal's share of the tour's lines while everything else goes to the
    run's log: each step's line, its title and then its result, the late
    failures and the summary. Only the tour writes here (the steps, their pool
    workers and Qt write into the log), so a step's line stays open while the
    step runs and its result ends it."""

    def __init__(self, stream):
        self.stream, self.open = stream, False

    def _write(self, text):
        self.stream.write(text)
        self.stream.flush()

    def title(self, text):
        self.line(None)
        self._write(text)
        self.open = True

    def result(self, text):
        # on a line of its own where a late failure came in between
        self._write((" ... " if self.open else "   ") + text.strip() + "\n")
        self.open = False

    def line(self, text):
        if self.open:
            self._write("\n")
            self.open = False
        if text is not None:
            self._write(text + "\n")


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


def run(out, names, shown=None):
    """Runs the step modules ``names`` in order, writing into the folder ``out``;
    prints each step's line, what the step says and its result, and the summary,
    and returns the exit status. With ``shown`` (a Shown), the step lines, the
    results and the summary go there as well.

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

    def tell(*items):
        say_line(*items)
        if shown is not None:
            shown.line(" ".join(map(str, items)))

    def title(*items):
        say_line(*items)
        if shown is not None:
            shown.title(" ".join(map(str, items)))

    def result(*items):
        say_line(*items)
        if shown is not None:
            shown.result(" ".join(map(str, items)))

    def steps_in(frames):
        return [step_files[f.f_code.co_filename] for f, _ in frames if f.f_code.co_filename in step_files]

    def hook(kind, exc, tb):
        traceback.print_exception(kind, exc, tb)
        raised = steps_in(traceback.walk_tb(tb))
        if not raised or current in raised or set(raised) & set(steps_in(traceback.walk_stack(None))):
            errors.append(exc)
            return
        failed.add(raised[-1])
        tell("   FAILED late, from {}: {}".format(raised[-1], described(exc)))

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
                    title("==", short, "-", ((mod.__doc__ or "").strip().splitlines() or [""])[0])
                    mod.run(ctx)
                finally:
                    deliver_pending(app)
            except BaseException as exc:
                if mod is None:   # the import failed: the step's line is still to come
                    title("==", short)
                traceback.print_exc()
                errors.append(exc)
            done += 1
            if errors:
                failed.add(short)
                result("   FAILED:", described(errors[0]))
            else:
                result("   done in {:.2f} s".format(time.time() - t0))
            if interrupted:
                break
    finally:
        if own_interrupt:
            signal.signal(signal.SIGINT, signal.default_int_handler)
        report_exits(plain_exits)
        sys.excepthook = plain_hook
    del app
    if interrupted:
        tell("tour: interrupted, {} of {} steps run, {} failed".format(done, len(names), len(failed)))
        return 130
    tell("tour: {} steps, {} failed".format(len(names), len(failed)))
    return 1 if failed else 0


def kept_log(path):
    """Opens the run's log ``path`` for writing, empty: a file of this user's,
    made or found there, never through a link nor another kind of file (a pipe
    would hold the tour up). Returns its descriptor; raises OSError."""
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC, 0o644)
    try:
        st = os.fstat(fd)
        if not stat.S_ISREG(st.st_mode) or st.st_uid != os.geteuid():
            raise OSError("not a file of this user's")
        os.ftruncate(fd, 0)
        fcntl.fcntl(fd, fcntl.F_SETFL, fcntl.fcntl(fd, fcntl.F_GETFL) & ~os.O_NONBLOCK)
    except BaseException:
        os.close(fd)
        raise
    return fd


def into_log(fd):
    """Sends standard output and standard error, this process's and its
    children's (pool workers, Qt's warnings written by C++), to the log ``fd``;
    returns a stream on the standard output that was."""
    sys.stdout.flush()
    sys.stderr.flush()
    shown = os.fdopen(os.dup(1), "w", buffering=1)
    os.dup2(fd, 1)
    os.dup2(fd, 2)
    os.close(fd)
    return shown


def opened_log(path, first):
    """kept_log(path) holding the line ``first`` already: a log that cannot take
    it (a full disk) is none that the tour can keep. Raises OSError."""
    fd = kept_log(path)
    try:
        data = first.encode()
        while data:
            data = data[os.write(fd, data):]
    except BaseException:
        os.close(fd)
        raise
    return fd


def failed_outside(exc, log, shown):
    """Says in one line, on the terminal, a failure outside the steps (an
    import the tour needs, Qt's start, a log that stops taking lines as the
    disk fills), and where its traceback went; returns the exit status. What
    the log could not take is dropped, so that Python's exit does not fail on
    it again."""
    kept = None
    try:
        traceback.print_exception(type(exc), exc, exc.__traceback__)
        sys.stderr.flush()
    except OSError as err:
        kept = err
    try:
        sys.stdout.flush()
        sys.stderr.flush()
    except OSError:
        null = os.open(os.devnull, os.O_WRONLY)
        os.dup2(null, 1)
        os.dup2(null, 2)
        os.close(null)
    if shown is None:
        where = ""
    elif kept is None:
        where = "; its traceback is in " + log
    else:
        where = "; the log {} took no traceback ({})".format(log, kept.strerror or kept)
    text = "tour: failed outside its steps: {}{}".format(described(exc), where)
    if shown is not None:
        shown.line(text)
    else:
        print(text, file=sys.stderr, flush=True)
    return 130 if isinstance(exc, KeyboardInterrupt) else 1


def main(argv, names=None):
    """bin/tour [--verbose] [FOLDER]: the tour into FOLDER (tour-output), its
    steps' messages into FOLDER/tour.log, or with --verbose shown as they come.
    ``names``: the step modules, the tour's own by default. A failure outside
    the steps is said in one line on the terminal (failed_outside)."""
    verbose = "--verbose" in argv[1:]
    folders = [a for a in argv[1:] if a != "--verbose"]
    out = os.path.abspath(folders[0] if folders else "tour-output")
    try:
        os.makedirs(out, exist_ok=True)
    except OSError as exc:
        print("tour: cannot make the output folder {} ({}); name a folder of your own: bin/tour FOLDER"
              .format(out, exc.strerror), file=sys.stderr)
        return 1
    # what the steps print keeps its place among what their workers and Qt write
    if hasattr(sys.stdout, "reconfigure"):
        sys.stdout.reconfigure(line_buffering=True)
    first = "tour: outputs go to " + out
    log, shown = os.path.join(out, LOG_NAME), None
    if not verbose:
        try:
            shown = Shown(into_log(opened_log(log, first + "\n")))
        except OSError as exc:
            print("tour: cannot write the log {} ({}): the steps' messages are shown here"
                  .format(log, exc.strerror or exc), file=sys.stderr)
    try:
        if shown is None:
            say_line(first)
        else:
            shown.line(first)
        if names is None:
            from tour import steps
            names = sorted("tour.steps." + m.name for m in pkgutil.iter_modules(steps.__path__))
        status = run(out, names, shown)
    except (Exception, KeyboardInterrupt) as exc:
        return failed_outside(exc, log, shown)
    if shown is not None:
        shown.line("tour: the steps' messages and tracebacks are in " + log)
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
