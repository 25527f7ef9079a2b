"""Every path a user names, against the hostile kinds of file: a named pipe, a
link to /dev/zero, a socket, a 2 GiB sparse file of NUL bytes, a file of random
bytes, a file whose first line is 3 MiB and one whose second line is, a good
start of 8 KiB followed by 2 GiB of NUL bytes or by a line that never ends, a
folder and a file that may not be read. Every case must fail at once with an
error that names the file the user gave (a JavaSeis dataset's file: its own
path) and says what is wrong with it, in a child that kills itself after 5 s of
one case and whose memory may grow by 512 MiB only.

The rows come from the bindings: every parameter that the kit converts as a
file or folder that is read (a text file, a binary file, a dataset folder, also
where a loader passes it on to its reader), and every page with a file preview.
A new reader has its rows without anyone writing them; what it needs to be
called (a cube, a job manager) is found in VALUES and INSTANCES by name."""
import json
import os
import re
import shutil
import signal
import subprocess

import pytest

from conftest import file_size_allowed, skip_unless_file_size
from filetools import GROW_AT_MOST_512_MIB, unreadable
from hostile import FILE_SIZES, KINDS, make_row, row_specs
from proctools import run_ended

HERE = os.path.dirname(os.path.abspath(__file__))


# Runs the named kinds of one row, each in a folder of its own; prints "@@" and
# the kind when a case starts, and again with what it met when it ends.
CHILD = """
import contextlib, importlib, io, json, os, pathlib, signal, sys
sys.path.insert(0, {here!r})
from hostile import KINDS, make_row
quiet = contextlib.redirect_stdout(io.StringIO())
with quiet:
    row = make_row({spec!r})
    env = row.prepare()
    for module in row.modules:
        importlib.import_module(module)
""" + GROW_AT_MOST_512_MIB + """
for kind in {kinds!r}:
    case = pathlib.Path({folder!r}) / kind
    case.mkdir()
    with quiet:
        named = row.place(case)
        row.make.get(kind, KINDS[kind][0])(named)
    print("@@", json.dumps([kind]), flush=True)
    signal.alarm(5)  # not caught: a case that holds on ends the child
    try:
        with quiet:
            row.call(env, case, named)
        got = ["returned", ""]
    except Exception as e:
        got = [type(e).__name__, str(e)]
    signal.alarm(0)
    print("@@", json.dumps([kind, str(named)] + got), flush=True)
"""

ENV = dict(os.environ, **{"data_io/segy": "True", "data_io/javaseis": "True"})
DROP_DAC = ["setpriv", "--inh-caps=-dac_override,-dac_read_search",
            "--bounding-set=-dac_override,-dac_read_search"]


def run_child(code, launcher, folder, timeout):
    """(exit status, output, errors) of the child, which is ended with every
    process it started (its process group) when it ends or runs out of time."""
    with open(folder / "out", "w+") as out, open(folder / "err", "w+") as err:
        proc = run_ended([*launcher, "/usr/bin/python3", "-c", code], timeout, env=ENV, stdout=out, stderr=err)
        out.seek(0)
        err.seek(0)
        return proc.returncode, out.read(), err.read()


def run_row(spec, kinds, folder, launcher):
    """{kind: [named path, error type or "returned", message]} of one row. A child
    that a case killed starts again with the kinds after it."""
    got, left = {}, list(kinds)
    while left:
        code = CHILD.format(here=HERE, spec=spec, kinds=left, folder=str(folder))
        returncode, stdout, stderr = run_child(code, launcher, folder, 60 + 10 * len(left))
        started = None
        for line in stdout.splitlines():
            if not line.startswith("@@ "):
                continue
            item = json.loads(line[3:])
            if len(item) == 1:
                started = item[0]
            else:
                got[item[0]], started = item[1:], None
        if started:
            how = "held on for 5 s" if returncode == -signal.SIGALRM else "died ({})".format(returncode)
            got[started] = [None, how, stderr[-2000:]]
        elif not [k for k in left if k in got]:
            raise AssertionError("the child ran no case ({}):\n{}".format(returncode, stderr))
        left = [k for k in left if k not in got]
    return got


@pytest.fixture(scope="module")
def launcher(tmp_path_factory):
    """(command words that run a child which a file's mode stops, None), or
    (None, why not) where no such child can be had."""
    words = []
    if os.geteuid() == 0:
        if not shutil.which("setpriv"):
            return None, "setpriv (util-linux) is missing: root reads a file of mode 000"
        words = DROP_DAC
    path = tmp_path_factory.mktemp("dac") / "f"
    unreadable(path)
    proc = subprocess.run([*words, "/usr/bin/python3", "-c", "open({!r}).read()".format(str(path))],
                          capture_output=True)
    if proc.returncode == 0:
        return None, "a file of mode 000 is read here all the same"
    return words, None


SPECS = row_specs()
ROWS = {name: make_row(spec) for name, spec in SPECS.items()}


@pytest.fixture(scope="module")
def outcomes(launcher, tmp_path_factory):
    """The outcomes of a row's cases, run once per row."""
    words, why = launcher
    done = {}

    def of(name):
        if name not in done:
            kinds = [k for k in ROWS[name].kinds if (why is None or k != "unreadable")
                     and file_size_allowed(FILE_SIZES.get(k, 0))]
            # short folder names: a socket's path must fit 108 bytes
            done[name] = run_row(SPECS[name], kinds, tmp_path_factory.mktemp("r"), words or [])
        return done[name]
    return of


CASES = [(name, kind) for name, row in ROWS.items() for kind in row.kinds]


@pytest.mark.parametrize("name,kind", CASES, ids=["{}-{}".format(*c) for c in CASES])
def test_entry_point_refuses_hostile_file_at_once_naming_it(launcher, outcomes, name, kind):
    if kind == "unreadable" and launcher[1]:
        pytest.skip(launcher[1])
    skip_unless_file_size(FILE_SIZES.get(kind, 0))
    named, error, message = outcomes(name)[kind]
    expected, says = ROWS[name].expect.get(kind, KINDS[kind][1:])
    if says.startswith("^"):
        ok = re.match(says.format(re.escape(named)), message or "")
    else:
        ok = says.format(named) in (message or "")
    assert error == expected and ok, "{}: {}".format(error, message)
