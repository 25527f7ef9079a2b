"""Every writer under a hostile neighbour (tests/neighbour.py): a process of
nobody's acts on each entry that appears in the folders a write of root's
uses, with moves Hypothesis draws, in a sticky folder of root's, a folder of
root's that anyone may write, or a folder of nobody's. Root's files elsewhere
stay byte for byte, the write is refused or its target reads back what was
written, nothing of nobody's becomes root's data, and nothing hidden of
root's is left behind. A new writer without a run under the neighbour fails
here."""
import pytest
from hypothesis import given
from hypothesis import strategies as st

import test_every_writer_has_a_property as every
from bindings import bindings
from neighbour import cases, run_under_neighbour, runs_under_neighbour, under_neighbour, RUNS
from otheruser import base, shared  # noqa: F401 (fixtures)
from roundtrip import examples

SQLITE = "writes through the host's sqlite3 connection into a database file that the host opened: no path of ours"

NOT_UNDER_NEIGHBOUR = {
    **every.NOT_OURS,
    "gopoint.point.Point.save_to_sqlite": SQLITE,
    "goline.line.Line.save_to_sqlite": SQLITE,
    "golabel.label.Label.save_to_sqlite": SQLITE,
    "gosurvey.survey.Survey.save_to_sqlite": SQLITE,
}

# written frame by frame by its callers, so not a target parameter of its own
PIESEIS = "pieseis.io.jsfile.JavaSeisDataset.open"


@under_neighbour("gocube.extfmt.qmxvol.write_seis", "gocube.extfmt.qmxvol.write_parm",
                 "gocube.extfmt.qmxvol.write_pair", "gocube.ruzevazir.Ruzevazir.export_parms_worker",
                 "gocube.extfmt.segy.write_segy", "gocube.ruzevazir.Ruzevazir.export_segy_worker",
                 "segypy.segypy.writeSegy", "gopoint.point.Point.write_ascii")
@examples(8)
@given(data=st.data())
def test_a_neighbour_costs_a_file_writer_nothing(base, shared, writer, data):
    _, mine, _ = shared
    run_under_neighbour(base, mine, writer, data.draw(cases(RUNS[writer]), label="case"))


@under_neighbour("gocube.extfmt.javaseis.write_javaseis", "gocube.ruzevazir.Ruzevazir.export_javaseis_worker",
                 "pieseis.io.jsfile.JavaSeisDataset.open")
@examples(8)
@given(data=st.data())
def test_a_neighbour_costs_a_dataset_writer_nothing(base, shared, writer, data):
    _, mine, _ = shared
    run_under_neighbour(base, mine, writer, data.draw(cases(RUNS[writer]), label="case"))



# Cases the neighbour found, kept as they were drawn (the writer paced 2 ms
# before each call that names an entry, and stopped while each move is made):
# its new file swapped for a link, then the target that the exchange gave the
# link moved away, so that putting the earlier file back meets no target; the
# build of a dataset swapped for a link or a folder of nobody's before its move
# into place.
FOUND = [
    ("gocube.extfmt.qmxvol.write_seis", "nobodys", True, [("link-file", "entry", "frozen")] * 2),
    ("gocube.extfmt.qmxvol.write_parm", "nobodys", True, [("link-file", "entry", "frozen")] * 2),
    ("pieseis.io.jsfile.JavaSeisDataset.open", "nobodys", False, [("link-file", "entry", "frozen")]),
    ("gocube.extfmt.javaseis.write_javaseis", "open", False, [("folder", "entry", "frozen")]),
]


@pytest.mark.parametrize("writer, layout, earlier, moves", FOUND, ids=[w.rpartition(".")[2] for w, *_ in FOUND])
def test_what_the_neighbour_found_stays_mended(base, shared, writer, layout, earlier, moves):
    _, mine, _ = shared
    run_under_neighbour(base, mine, writer, {"layout": layout, "earlier": earlier, "secondaries": False,
                                             "pool": False, "pace": 2000, "moves": moves})

def test_every_writer_runs_under_the_neighbour():
    named = runs_under_neighbour()
    missing = [w for w in every.writers() + [PIESEIS] if w not in named and w not in NOT_UNDER_NEIGHBOUR]
    assert not missing, "writers without a run under the neighbour (@under_neighbour in tests/): {}".format(missing)
    known = {b.id for b in bindings()}
    stale = {w: files for w, files in named.items() if w not in known or w not in RUNS}
    assert not stale, "@under_neighbour names what no binding records, or what the neighbour cannot run: {}".format(
        stale)
