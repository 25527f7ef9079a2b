"""What every Python the launchers start runs as it starts (this folder leads
the PYTHONPATH they give): the project's own packages come from the project's
folders, whatever the user's PYTHONPATH or user site holds.

The plug-ins' packages (`plugins`, `gopoint`, ...) are namespace packages, and
Python's search takes a regular package of the same name over them wherever
it stands on the path: a `plugins` in the user's PYTHONPATH or user site would
hide all of ours, however late it comes. A finder ahead of Python's own gives
each top-level name that the project's folders (TAVRA_PATHS) hold from those
folders alone; every other name is found as Python finds it.

Then the sitecustomize that this one stands in front of (Debian's, or one of
the user's on PYTHONPATH) runs, as it would have."""
import importlib.machinery
import importlib.util
import os
import sys


class _OwnFolders:
    """A finder of the top-level names that ``folders`` hold, from them alone."""

    def __init__(self, folders):
        self.folders = folders

    def find_spec(self, name, path=None, target=None):
        if path is not None:
            return None  # a package's own part: found along its own __path__
        return importlib.machinery.PathFinder.find_spec(name, self.folders, target)

    def invalidate_caches(self):
        pass


def _install():
    folders = [f for f in os.environ.get("TAVRA_PATHS", "").split(os.pathsep) if f]
    if folders and not any(isinstance(f, _OwnFolders) for f in sys.meta_path):
        at = next((i for i, f in enumerate(sys.meta_path) if f is importlib.machinery.PathFinder),
                  len(sys.meta_path))
        sys.meta_path.insert(at, _OwnFolders(folders))


def _run_the_next():
    # (a folder ahead of this one held none, or Python would have run its own)
    here = os.path.realpath(os.path.dirname(__file__))
    others = [p for p in sys.path if isinstance(p, str) and os.path.realpath(p or ".") != here]
    spec = importlib.machinery.PathFinder.find_spec(__name__, others)
    if spec is not None and spec.loader is not None and spec.has_location:
        module = importlib.util.module_from_spec(spec)
        sys.modules[__name__] = module
        spec.loader.exec_module(module)


_install()
_run_the_next()
