"""Another user's hand in a folder both users may write (a sticky folder such as
/tmp), run as root with nobody as the other user. A link nobody planted at the
target, or at a folder on the way to it, is refused naming the link and its
owner, while nobody's links in a folder of nobody's own are followed. Root's
private files stay byte for byte as they were."""
import os

import numpy as np
import pytest

from otheruser import ALL_WRITERS, AS_NOBODY, DATASETS, MAKE, NAMES, SEGY_ON, digests, read_back
from otheruser import base, shared  # noqa: F401 (fixtures)

NOT_FOLLOWED = (" is a symbolic link of another user, nobody (uid 65534): only a link of the writer's own, "
                "or of the owner of the folder that holds it, is followed")

# What root's write in a child process ended with: "written", or "refused",
# the error's type and its text. `direct`: where the same is written again,
# untouched by anyone, to compare with.
WRITE = """
try:
    write({kind!r}, {out!r}, seed={seed})
except (OSError, ValueError) as e:
    print("@refused", type(e).__name__, e)
else:
    print("@written")
    if {direct!r}:
        write({kind!r}, {direct!r}, seed={seed})
"""


def said(stdout):
    (line,) = [line for line in stdout.splitlines() if line.startswith("@")]
    return line[1:]


def write_as_root(pyrun, kind, out, seed, direct=None):
    return said(pyrun(MAKE + WRITE.format(kind=kind, out=out, seed=seed, direct=direct),
                      env=dict(SEGY_ON, **{"data_io/javaseis": "True"})).stdout)


def as_nobody(pyrun, code, **names):
    """Runs Python code as nobody, the names given bound; returns what it printed."""
    return pyrun("import os\n" + "".join("{} = {!r}\n".format(k, v) for k, v in names.items()) + code,
                 launcher=AS_NOBODY).stdout


def the_same(kind, out, direct):
    if kind in DATASETS:
        np.testing.assert_array_equal(read_back(kind, out), read_back(kind, direct))
    else:
        assert read_back(kind, out) == read_back(kind, direct)


# Root's own file that nobody's link leads to, for each writer.
ROOTS = {"seis": "p.seis", "parm": "p.parm", "pair": "p.parm", "segy": "p.seis", "ascii": "p.parm",
         "javaseis": "survey1.js", "pieseis": "survey1.js"}


# nobody's link at the target, or at the folder that holds it; in root's sticky
# folder (refused) or in a folder of nobody's own there (followed: the folder's
# owner may make its names lead anywhere anyway).
@pytest.mark.parametrize("where", ["target", "on-the-way"])
@pytest.mark.parametrize("whose", ["roots-sticky-folder", "nobodys-folder"])
@pytest.mark.parametrize("kind", ALL_WRITERS)
def test_a_link_of_anothers_is_followed_only_in_a_folder_of_its_owner(pyrun, tmp_path, shared, kind, where,
                                                                      whose):
    folder, mine, _ = shared
    name = NAMES[kind]
    names = [name, name[:-4] + "seis"] if kind == "pair" else [name]
    if whose == "roots-sticky-folder":
        top, leads_to = folder, mine
    else:
        top = os.path.join(folder, "nobodys")
        leads_to = os.path.join(top, "real")
        as_nobody(pyrun, "os.mkdir(top)\nos.mkdir(leads_to)", top=top, leads_to=leads_to)
    if where == "target":
        links = {os.path.join(top, n): os.path.join(leads_to, ROOTS[kind] if n == name else "p.seis")
                 for n in names}
        out = os.path.join(top, name)
    else:
        links = {os.path.join(top, "dir"): leads_to}
        out = os.path.join(top, "dir", name)
    as_nobody(pyrun, "for at, to in links.items():\n    os.symlink(to, at)", links=links)
    before = digests(mine)
    direct = str(tmp_path / name)
    outcome = write_as_root(pyrun, kind, out, seed=2, direct=direct)
    assert digests(mine) == before
    if whose == "roots-sticky-folder":
        link = out if where == "target" else os.path.join(top, "dir")
        assert outcome == "refused ValueError " + link + NOT_FOLLOWED
        assert sorted(os.listdir(folder)) == sorted(os.path.basename(at) for at in links)
    else:
        assert outcome == "written"
        assert all(os.path.islink(at) for at in links)
        the_same(kind, out, direct)


# A secondary folder is a name the user gave too: nobody's link there, in
# root's sticky folder, is refused before anything is made.
@pytest.mark.parametrize("kind", DATASETS)
def test_a_secondary_folder_through_a_link_of_anothers_is_refused(pyrun, shared, kind):
    folder, mine, _ = shared
    sec = os.path.join(folder, "sec")
    as_nobody(pyrun, "os.symlink(mine, sec)", mine=mine, sec=sec)
    out = os.path.join(os.path.dirname(folder), NAMES[kind])
    before = digests(mine)
    outcome = said(pyrun(MAKE + """
try:
    write({kind!r}, {out!r}, seed=2, secondaries=[{sec!r}])
except ValueError as e:
    print("@refused", e)
else:
    print("@written")
""".format(kind=kind, out=out, sec=sec), env={"data_io/javaseis": "True"}).stdout)
    assert outcome == "refused " + sec + NOT_FOLLOWED
    assert digests(mine) == before
    assert not os.path.lexists(out) and os.listdir(folder) == ["sec"]
