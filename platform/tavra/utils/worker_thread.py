"""The host's worker thread: runs one job off the GUI thread."""
from qtpy import QtCore

from tavra.utils.logger import logger


class WorkerThread(QtCore.QThread):
    """Runs ``func(*args)`` on a thread of its own once started.

    A job that raises must not look like one that succeeded: the exception is
    logged with its traceback through the host logger and kept in ``error``
    (None after a clean run); what the job returned is kept in ``result``."""

    def __init__(self, func, args=(), parent=None):
        super().__init__(parent)
        self.func = func
        self.args = tuple(args)
        self.result = None
        self.error = None

    def run(self):
        try:
            self.result = self.func(*self.args)
        except BaseException as exc:  # noqa: B902 -- nothing may leave run() unseen
            self.error = exc
            name = getattr(self.func, "__qualname__", None) or repr(self.func)
            logger.error("Job %s failed: %s", name, exc, exc_info=True)
