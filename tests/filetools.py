"""Small edits of files in tests, and files a user may pick by mistake."""
import contextlib
import os
import signal
import socket
import threading
import time

from proctools import address_space_cap


def edit(path, old, new):
    """Replace `old` (which must be there) by `new` in the text file at `path`."""
    with open(path) as f:
        text = f.read()
    assert old in text
    with open(path, "w") as f:
        f.write(text.replace(old, new))


def sparse_nul(path):
    with open(path, "wb") as f:
        f.truncate(2 << 30)  # 2 GiB of NUL bytes that take no disk


def named_pipe(path):
    os.mkfifo(path)  # no writer ever comes: opening it to read would wait for ever


def device(path):
    os.symlink("/dev/zero", path)  # endless NUL bytes, under the name the user picked


def unix_socket(path):
    # bound through its folder held open: an address holds 108 bytes, less
    # than a user's TMPDIR may take
    folder = os.open(os.path.dirname(os.path.abspath(path)), os.O_PATH | os.O_DIRECTORY | os.O_CLOEXEC)
    try:
        with socket.socket(socket.AF_UNIX) as s:
            s.bind("/proc/self/fd/{}/{}".format(folder, os.path.basename(path)))  # the socket file stays
    finally:
        os.close(folder)


def long_first_line(path):
    with open(path, "wb") as f:
        f.write(b"x" * (3 << 20) + b"\n")  # 3 MiB before the first line ends


def unreadable(path):
    with open(path, "w") as f:
        f.write("text\n")
    os.chmod(path, 0)  # stops root only where its DAC capabilities are dropped


# Code for a child process: from here on, its address space may grow by 512 MiB
# only, so that code which takes a large file whole fails there instead of
# filling the machine.
GROW_AT_MOST_512_MIB = address_space_cap("size + (512 << 20)")


class SwappedAfterTheDoor:
    """Stands for a module's pandas: before read_csv runs, the file at `path`
    is swapped for a named pipe, as another program could do once the door
    has looked at it. A parser that opens the name again then waits for ever."""

    def __init__(self, pandas, path):
        self.pandas, self.path = pandas, str(path)

    def __getattr__(self, name):
        return getattr(self.pandas, name)

    def read_csv(self, source, *args, **kwargs):
        os.replace(self.path, self.path + ".was")
        os.mkfifo(self.path)
        return self.pandas.read_csv(source, *args, **kwargs)


@contextlib.contextmanager
def at_most_seconds(n):
    """Raises TimeoutError in the block after n seconds (a wait on a pipe included)."""
    def expire(*_):
        raise TimeoutError("held on for {} s".format(n))
    old = signal.signal(signal.SIGALRM, expire)
    signal.alarm(n)
    try:
        yield
    finally:
        signal.alarm(0)
        signal.signal(signal.SIGALRM, old)


@contextlib.contextmanager
def pipe_read(path):
    """Reads the named pipe at `path` while the block runs; yields a list that
    then holds all the bytes read. The reading end is open before the block
    begins, so a writer that fails cannot leave a reader waiting, and it is
    read until the block is done and every writer has gone."""
    fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
    done = threading.Event()
    chunks, got = [], []

    def read_all():
        while True:
            # asked before the read: an end of file read after the writer was
            # done is the end of what it wrote, one read before may not be
            ended = done.is_set()
            try:
                data = os.read(fd, 1 << 16)
            except BlockingIOError:
                data = None
            if data:
                chunks.append(data)
            elif ended and data is not None:
                return
            else:
                time.sleep(0.001)
    reader = threading.Thread(target=read_all)
    reader.start()
    try:
        yield got
    finally:
        done.set()
        reader.join()
        os.close(fd)
        got.append(b"".join(chunks))
