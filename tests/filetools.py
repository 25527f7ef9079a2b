"""Small edits of files in tests, and files a user may pick by mistake."""
import os
import socket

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
    with socket.socket(socket.AF_UNIX) as s:
        s.bind(str(path))  # the socket file stays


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
