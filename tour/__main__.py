import importlib
import os
import pkgutil
import sys
import time
import traceback

# the tour runs with both format libraries switched on (read when the modules load)
os.environ.setdefault("data_io/segy", "True")
os.environ.setdefault("data_io/javaseis", "True")

from tour import steps  # noqa: E402
from tour.pages import confirm  # noqa: E402


class Context:
    """What the steps share: the output folder, and objects made by earlier steps."""

    def __init__(self, out):
        self.out = out
        self.shared = {}

    def path(self, *names):
        return os.path.join(self.out, *names)

    def say(self, *items):
        print("   ", *items, flush=True)

    confirm = staticmethod(confirm)


def run(out, names):
    """Runs the step modules ``names`` in order, writing into the folder ``out``;
    prints one line per step and the summary, and returns the exit status.

    A step fails on anything raised while it runs, its import included, and the
    tour goes on with the next one. An exception raised in a Qt slot never
    reaches the step: PyQt hands it to sys.excepthook (and aborts the process
    while that is Python's own), so the hook here prints it and fails the step."""
    from qtpy import QtWidgets
    app = QtWidgets.QApplication.instance() or QtWidgets.QApplication([])
    ctx = Context(out)
    errors = []

    def hook(kind, exc, tb):
        traceback.print_exception(kind, exc, tb)
        errors.append(exc)

    failed = 0
    sys.excepthook, plain_hook = hook, sys.excepthook
    try:
        for name in names:
            del errors[:]
            mod, t0 = None, time.time()
            try:
                mod = importlib.import_module(name)
                print("==", name.rpartition(".")[2], "-", ((mod.__doc__ or "").strip().splitlines() or [""])[0],
                      flush=True)
                mod.run(ctx)
            except Exception as exc:
                if mod is None:   # the import failed: the step's line is still to come
                    print("==", name.rpartition(".")[2], flush=True)
                traceback.print_exc()
                errors.append(exc)
            if errors:
                failed += 1
                print("   FAILED:", errors[0], flush=True)
            else:
                print("   done in {:.2f} s".format(time.time() - t0), flush=True)
    finally:
        sys.excepthook = plain_hook
    del app
    print("tour: {} steps, {} failed".format(len(names), failed), flush=True)
    return 1 if failed else 0


def main(argv):
    out = os.path.abspath(argv[1] if len(argv) > 1 else "tour-output")
    try:
        os.makedirs(out, exist_ok=True)
    except OSError as exc:
        print("tour: cannot make the output folder {} ({}); name a folder of your own: bin/tour FOLDER"
              .format(out, exc.strerror), file=sys.stderr)
        return 1
    print("tour: outputs go to", out, flush=True)
    return run(out, sorted("tour.steps." + m.name for m in pkgutil.iter_modules(steps.__path__)))


if __name__ == "__main__":
    sys.exit(main(sys.argv))
