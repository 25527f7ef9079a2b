"""The seams: every size at which a writer or a reader cuts its work (a chunk,
a block, a part, an extent, a piece, a thread's share), with the tests that
cross it below, at and above it, each piece compared value by value with
what was given, by a reader of the test's own.

A seam is its id, the file and the exact text that sets its size (so that the
table follows the code: tests/test_seam_table.py fails when the text no
longer stands exactly once in its file), its size as the code has it, and the
tests that cross it: "tests/test_x.py::test_name" for a Python test,
"tests/cpp/test_x.cpp::Suite.Name" for a C++ one. A seam too costly to cross
at its real size from Python (more than about 64 MB) is a parameter of its
core function: the C++ tests cross it small and one test crosses it once at
its real size.
"""
import collections
import os
import re

Seam = collections.namedtuple("Seam", "id file text size tests")


def seam(id, file, text, size, *tests):
    return Seam(id, file, text, size, tests)


SEAMS = []

# -- the qmx seis file and its pair
SEAMS += [
]

# -- SEG-Y
SEAMS += [
]

# -- JavaSeis
JS_CORE, JS_MODULE = "src/core/javaseis/", "src/plugins/gocube/extfmt/javaseis.cpp"
JS_CPP = "tests/cpp/test_javaseis.cpp::"
JS_EXTENTS = "tests/test_javaseis.py::test_extents_and_pools_cut_no_frame"
JS_READS = "tests/test_javaseis.py::test_frames_are_read_whole_across_pieces_and_chunks"
JS_PROPERTY = "tests/test_cube_writers_roundtrip.py::test_pieseis_round_trip_or_refusal"
JS_CUBE_PROPERTY = "tests/test_cube_writers_roundtrip.py::test_write_javaseis_round_trip_or_refusal"
SEAMS += [
    # the frames an extent holds (at the real size once, in a child)
    seam("javaseis-extent", JS_CORE + "dataset.hpp", "inline constexpr int64_t EXTENT_TARGET = int64_t(512) << 20;",
         512 << 20, JS_EXTENTS, "tests/test_javaseis.py::test_a_dataset_past_the_real_extent_size", JS_PROPERTY,
         JS_CUBE_PROPERTY, JS_CPP + "Seams.ExtentsHoldWholeFramesUpToTheTarget"),
    # a frame's live samples read in pieces, shared out among a few threads
    seam("javaseis-read-piece", JS_CORE + "frames.cpp", "const int64_t READ_PIECE = int64_t(1) << 20;", 1 << 20,
         JS_READS, JS_PROPERTY, JS_CPP + "Seams.FramesAreReadInPiecesAndSwappedInChunks",
         JS_CPP + "Seams.PiecesAndChunksAcrossExtents"),
    seam("javaseis-read-threads", JS_CORE + "frames.cpp", "const int READ_THREADS = 4;", 4, JS_READS, JS_PROPERTY,
         JS_CPP + "Seams.FramesAreReadInPiecesAndSwappedInChunks"),
    # big-endian samples swapped a chunk at a time, of a thread's share of a read or of a frame written
    seam("javaseis-swap-chunk", JS_CORE + "frames.cpp", "const int64_t SWAP_CHUNK = int64_t(4) << 20;", 4 << 20,
         JS_READS, JS_PROPERTY, JS_CPP + "Seams.FramesAreReadInPiecesAndSwappedInChunks",
         JS_CPP + "Seams.PiecesAndChunksAcrossExtents"),
    # each frame's own entry of the trace map, and the header rows of the traces given
    seam("javaseis-trace-map", JS_CORE + "frames.cpp", "map.write_at(b, 4, (iframe - 1) * 4);", 4, JS_EXTENTS,
         JS_PROPERTY, JS_CUBE_PROPERTY, JS_CPP + "Seams.ExtentsHoldWholeFramesUpToTheTarget"),
    seam("javaseis-header-rows", JS_CORE + "frames.cpp",
         "stream_write(def_.trace_headers, (iframe - 1) * ntraces * hl, hdrs, ntr * hl);", "HeaderLengthBytes",
         JS_EXTENTS, JS_READS, JS_PROPERTY, JS_CUBE_PROPERTY, JS_CPP + "Seams.ExtentsHoldWholeFramesUpToTheTarget"),
    # the frames shared out among the pool's workers, and those they read gathered by threads
    seam("javaseis-write-pool", JS_MODULE, 'kit::run_pool(M, "write1frame", calls, M["NCORE"]);', "NCORE", JS_EXTENTS,
         "tests/test_javaseis.py::test_write_then_load_keeps_grid_samples_and_placement"),
    seam("javaseis-read-pool", JS_MODULE, 'kit::run_pool(M, "read1frame", calls, M["NCORE"]);', "NCORE", JS_EXTENTS,
         "tests/test_javaseis.py::test_write_then_load_keeps_grid_samples_and_placement"),
    seam("javaseis-gather", JS_MODULE, "std::min(8u, std::max(1u, std::thread::hardware_concurrency()))", 8,
         JS_EXTENTS, JS_CPP + "Gather.CopiesBlocksInOrder"),
]

# -- text readers, the table dump and the ASCII export
SEAMS += [
]

# -- the kernels' shares among threads
SEAMS += [
]

# -- resampling
SEAMS += [
]


def test_exists(root, node):
    """Whether the test a node names is defined in its file."""
    path, _, name = node.partition("::")
    try:
        with open(os.path.join(root, path), encoding="utf-8") as f:
            text = f.read()
    except OSError:
        return False
    if path.endswith(".cpp"):
        suite, _, case = name.partition(".")
        return re.search(r"\bTEST(_F|_P)?\(\s*{}\s*,\s*{}\s*\)".format(re.escape(suite), re.escape(case)),
                         text) is not None
    return re.search(r"^def {}\(".format(re.escape(name.split("[")[0])), text, re.M) is not None


def check_table(root):
    """What is wrong with the table: a text not exactly once in its file, a
    test that is not there, a seam without tests, an id given twice."""
    problems, seen = [], set()
    for s in SEAMS:
        if s.id in seen:
            problems.append("{}: the id is given twice".format(s.id))
        seen.add(s.id)
        try:
            with open(os.path.join(root, s.file), encoding="utf-8") as f:
                count = f.read().count(s.text)
        except OSError as e:
            problems.append("{}: {}".format(s.id, e))
            continue
        if count != 1:
            problems.append("{}: its size stands {} times in {}, not once: {!r}".format(s.id, count, s.file, s.text))
        if not s.tests:
            problems.append("{}: no test crosses it".format(s.id))
        problems += ["{}: {} is not there".format(s.id, t) for t in s.tests if not test_exists(root, t)]
    return problems
