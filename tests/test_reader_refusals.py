"""The readers of the files a user picks (corner files, the qmx pair, SEG-Y) refuse a
named pipe, a device or a socket at once, with a ValueError naming it: a pipe
would otherwise hold the reader until a writer comes, and a device feed it for
ever."""
import pytest

from filetools import GROW_AT_MOST_512_MIB, device, named_pipe, unix_socket

# Each reader in a child of bounded memory (and time: a pipe must not hold it).
READS = GROW_AT_MOST_512_MIB + """
import contextlib, io
from plugins.gosurvey.impt import geomparse
from plugins.gocube.extfmt import qmxvol
from segypy import segypy

path = {path!r}
for read in (geomparse.read_sgmt, geomparse.read_qmcrn, qmxvol.read_parm,
             lambda p: qmxvol.read_seis(p, 1, 1, 1),
             lambda p: segypy.readSegy(p, {{"Inline3D": {{"pos": 188, "type": "int32"}}}})):
    try:
        with contextlib.redirect_stdout(io.StringIO()):
            read(path)
        print("returned")
    except Exception as e:
        print(type(e).__name__, path in str(e), str(e).replace(path, "<path>"))
"""


@pytest.mark.parametrize("make,kind", [(named_pipe, "a named pipe"), (unix_socket, "a socket"),
                                       (device, "a device")], ids=["named-pipe", "socket", "device"])
def test_every_reader_refuses_at_once_what_is_no_regular_file(tmp_path, pyrun, make, kind):
    path = tmp_path / "picked by mistake"
    make(path)
    out = pyrun(READS.format(path=str(path)), timeout=60).stdout.splitlines()
    text = ["ValueError True <path> is not a regular file: it is " + kind] * 3   # read as text
    binary = ["ValueError True <path>: not a regular file: it is " + kind] * 2
    assert out == text + binary
