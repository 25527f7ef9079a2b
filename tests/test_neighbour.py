"""Every writer under a hostile neighbour (tests/neighbour.py): a process of
nobody's prepares the folders a write of root's uses and acts on every
occasion the write gives it, with moves Hypothesis draws, in a sticky folder
of root's, a folder of root's that anyone may write, or a folder of nobody's.
Root's files elsewhere stay byte for byte, the write is refused or its target
reads back what was written, nothing of nobody's becomes root's data, and
nothing hidden of root's is left behind. A new writer without a run under
the neighbour fails here."""
import json
import os

import pytest
from hypothesis import given
from hypothesis import strategies as st

import test_every_writer_has_a_property as every
from bindings import bindings
from neighbour import RUNS, Hand, Writer, case, cases, may_trace, run_under_neighbour, runs_under_neighbour, \
    told, under_neighbour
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


@pytest.fixture
def processes(base):
    """(root's writer process, the neighbour's process), shared by the examples of a test."""
    writer = Writer(os.path.join(base, "writer"))
    hand = Hand(os.path.join(base, "neighbour"), dict(os.environ, HOME=os.path.join(base, "home"),
                                                      TMPDIR=os.path.join(base, "tmp")))
    try:
        yield writer, hand
    finally:
        hand.close()
        writer.close()


def told_then_drawn(shared, processes, writer, n):
    """Every case that told before (neighbour.TOLD), each once and first,
    then n drawn: a draw meets some rows rarely or never at the default
    number of examples, however they are weighted. A case drawn again once
    it has held is not run again."""
    _, mine, _ = shared
    held = set()
    for known in told(RUNS[writer]):
        run_under_neighbour(mine, *processes, writer, known)
        held.add(json.dumps(known, sort_keys=True))

    @examples(n)
    @given(data=st.data())
    def drawn(data):
        case = data.draw(cases(RUNS[writer]), label="case")
        key = json.dumps(case, sort_keys=True)
        if key not in held:
            run_under_neighbour(mine, *processes, writer, case)
            held.add(key)
    drawn()


@under_neighbour("gocube.extfmt.qmxvol.write_seis", "gocube.extfmt.qmxvol.write_parm",
                 "gocube.extfmt.qmxvol.write_pair", "gocube.extfmt.qmxvol.write_qmx_parms",
                 "gocube.ruzevazir.Ruzevazir.export_parms_worker",
                 "gocube.extfmt.segy.write_segy", "gocube.ruzevazir.Ruzevazir.export_segy_worker",
                 "segypy.segypy.writeSegy", "gopoint.point.Point.write_ascii")
def test_a_neighbour_costs_a_file_writer_nothing(shared, processes, writer):
    told_then_drawn(shared, processes, writer, 140)


@under_neighbour("gocube.extfmt.javaseis.write_javaseis", "gocube.ruzevazir.Ruzevazir.export_javaseis_worker",
                 "pieseis.io.jsfile.JavaSeisDataset.open")
def test_a_neighbour_costs_a_dataset_writer_nothing(shared, processes, writer):
    told_then_drawn(shared, processes, writer, 85)


# Cases the neighbour found, as drawn, those with a move at a call of the
# writer's held right after the call:
FOUND = {
    # a link of nobody's in its own folder, at the target and on the way, and
    # after root's own link in a sticky folder: it leads to root's private
    # files, where nobody cannot write, so the write through it is refused
    "link-of-the-folders-owner": ("gocube.extfmt.qmxvol.write_seis", case(layout="nobodys", way="link-at-target")),
    "link-of-the-folders-owner-on-the-way": ("gocube.extfmt.qmxvol.write_pair",
                                             case(layout="nobodys", way="link-on-the-way")),
    "roots-link-then-nobodys": ("pieseis.io.jsfile.JavaSeisDataset.open",
                                case(layout="sticky", way="roots-then-nobodys")),
    # the build of a dataset exchanged for a folder of nobody's right after
    # its mkdir, in a folder of nobody's: the write must not go on in it
    "build-exchanged-as-made": ("gocube.ruzevazir.Ruzevazir.export_javaseis_worker",
                                case(layout="nobodys", after_make=[("own", "entry", "file")])),
    # root's exchange of its new file with the earlier one: nobody takes the
    # target's name at once (the new file is not there to be checked, and
    # the exchange back fails), and puts root's other file there once the
    # exchange back has failed: putting the earlier file back must not
    # replace it
    "earlier-file-put-back": ("gocube.extfmt.qmxvol.write_seis",
                              case(earlier="roots", after_move=[("usurp", "entry", "file")])),
    # the build swapped for a folder of nobody's as the writer removes its
    # record from it, before its move into place: it must not become the dataset
    "build-swapped-before-its-move": ("pieseis.io.jsfile.JavaSeisDataset.open",
                                      case(after_remove=[("own", "folder", "file")])),
    "build-swapped-before-replacing": ("gocube.ruzevazir.Ruzevazir.export_javaseis_worker",
                                       case(layout="nobodys", earlier="roots",
                                            after_remove=[("own", "folder", "file")])),
    # a pair named by the writer's standard output in /proc, nobody's pipe
    # held there: its seis file, which no name in /proc can take, was refused
    # only once the parm file had gone down the pipe
    "pair-half-down-its-output": ("gocube.extfmt.qmxvol.write_pair", case(way="its-pipe-as-stdout", fdname="proc")),
    # where renameat2 takes no flags, the earlier file was moved aside by a
    # second link and the removal of its name, and nobody took the name
    # between: the write was refused, and the earlier file stayed under a
    # hidden name that nothing said
    "fallback-name-free-between-moves": ("gocube.extfmt.qmxvol.write_seis", case(
        layout="sticky", earlier="roots", fallback="renames", after_remove=[("own", "target", "file")])),
    # the same where no second link can be made (the moves renames alone),
    # for a file and for a dataset: the refusal must say where the earlier
    # data stays
    "fallback-renames-alone-file": ("gocube.extfmt.qmxvol.write_seis", case(
        earlier="roots", fallback="links", after_move=[("own", "target", "file")])),
    "fallback-renames-alone-dataset": ("pieseis.io.jsfile.JavaSeisDataset.open", case(
        earlier="roots", fallback="renames", after_move=[("own", "target", "file")])),
}


# a move at a call of the writer's comes right after it only where this
# machine may trace the writer, which holds it there
NOT_HELD = "this machine may not trace the writer (strace)"
held = pytest.mark.skipif(not may_trace(), reason=NOT_HELD)


@pytest.mark.parametrize("found", sorted(FOUND))
def test_what_the_neighbour_found_stays_mended(shared, processes, found):
    _, mine, _ = shared
    writer, drawn = FOUND[found]
    if not may_trace() and any(drawn["moves"][kind] for kind in drawn["moves"] if kind != "appear"):
        pytest.skip(NOT_HELD)
    run_under_neighbour(mine, *processes, writer, drawn)


# Found by the neighbour: a pair whose earlier seis file cannot be put back
# (nobody took the seis target's name after the exchange, then put root's
# other file there once the exchange back had failed) kept the new parm file
# at its hidden name, although the parm's exchange back succeeded.
@held
@pytest.mark.parametrize("writer", ["gocube.extfmt.qmxvol.write_pair",
                                    "gocube.ruzevazir.Ruzevazir.export_parms_worker"])
def test_a_refused_pair_leaves_nothing_hidden(shared, processes, writer):
    _, mine, _ = shared
    run_under_neighbour(mine, *processes, writer, case(layout="nobodys", earlier="roots", after_move=[
        ("pass", "entry", "file"), ("usurp", "entry", "file")]))


def test_every_writer_runs_under_the_neighbour():
    named = runs_under_neighbour()
    missing = [w for w in every.writers() + [PIESEIS] if w not in named and w not in NOT_UNDER_NEIGHBOUR]
    assert not missing, "writers without a run under the neighbour (@under_neighbour in tests/): {}".format(missing)
    known = {b.id for b in bindings()}
    stale = {w: files for w, files in named.items() if w not in known or w not in RUNS}
    assert not stale, "@under_neighbour names what no binding records, or what the neighbour cannot run: {}".format(
        stale)
