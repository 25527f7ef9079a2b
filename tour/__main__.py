import importlib
import os
import pkgutil
import sys
import time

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


def main(argv):
    out = os.path.abspath(argv[1] if len(argv) > 1 else "tour-output")
    os.makedirs(out, exist_ok=True)
    print("tour: outputs go to", out, flush=True)
    from qtpy import QtWidgets
    app = QtWidgets.QApplication.instance() or QtWidgets.QApplication([])
    ctx = Context(out)
    names = sorted(m.name for m in pkgutil.iter_modules(steps.__path__))
    failed = 0
    for name in names:
        mod = importlib.import_module("tour.steps." + name)
        print("==", name, "-", (mod.__doc__ or "").strip().splitlines()[0], flush=True)
        t0 = time.time()
        try:
            mod.run(ctx)
            print("   done in {:.2f} s".format(time.time() - t0), flush=True)
        except Exception as exc:  # report and go on with the next step
            failed += 1
            import traceback
            traceback.print_exc()
            print("   FAILED:", exc, flush=True)
    del app
    print("tour: {} steps, {} failed".format(len(names), failed), flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
