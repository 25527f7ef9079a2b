"""Every writer that the bindings record (a function with a target parameter,
and every data object's save to the project database) is held to round trip
or refusal by a property test (tests/roundtrip.py), so that a new writer
without one fails here."""
from bindings import bindings
from roundtrip import is_target, named_writers

# Writers whose file is written by the host, not by this system.
NOT_OURS = {
    "gocube.ruzevazir.Ruzevazir.export_voxet_worker": "the host's cube writes the Voxet file",
}


def writers():
    return sorted(b.id for b in bindings()
                  if any(is_target(p.kind) for p in b.params) or b.qualname.endswith(".save_to_sqlite"))


def test_every_writer_has_a_property_test():
    named = named_writers()
    missing = [w for w in writers() if w not in named and w not in NOT_OURS]
    assert not missing, "writers without a property test (@writes in tests/): {}".format(missing)


def test_every_name_in_writes_is_a_binding():
    # a writer a test names that is gone, or misspelt, would hold nothing
    known = {b.id for b in bindings()}
    stale = {w: files for w, files in named_writers().items() if w not in known}
    assert not stale, "@writes names what no binding records: {}".format(stale)
    assert set(NOT_OURS) <= set(writers())
