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
SEIS_PROPERTIES = ("tests/test_qmxvol_round_trip.py::test_write_seis_round_trip_or_refusal",
                   "tests/test_qmxvol_round_trip.py::test_write_pair_round_trip_or_refusal",
                   "tests/test_qmxvol_round_trip.py::test_export_parms_worker_round_trip_or_refusal")
SEAMS += [
    # bytes encoded and written at a time
    seam("seis-write-chunk", "src/core/seis/seis.hpp", "WRITE_CHUNK_BYTES = std::size_t(256) << 10;", 256 << 10,
         *SEIS_PROPERTIES, "tests/cpp/test_seis.cpp::SeisFile.ManyChunksThroughAPipeArriveInOrder",
         "tests/cpp/test_seis.cpp::SeisSplit.PartsBeginWhereTheValuesBeforeThemEndAndEveryValueLandsInPlace"),
    # write chunks a thread takes at least
    seam("seis-write-threads", "src/core/seis/seis.cpp", "threads_for(static_cast<int64_t>(chunks), 2, WRITE_THREADS)",
         2, *SEIS_PROPERTIES, "tests/cpp/test_seis.cpp::SeisFile.BigEndianBytesAndRoundTrip"),
    # values NumPy converts at a time for the writer (any array but C-ordered native float32 and float64)
    seam("seis-cast-chunk", "src/plugins/gocube/extfmt/qmxvol/samples.cpp",
         'py::arg("buffersize") = seis::CHUNK_BYTES / 4', 1 << 20, *SEIS_PROPERTIES),
    # bytes read at a time
    seam("seis-read-chunk", "src/core/seis/seis.hpp", "CHUNK_BYTES = std::size_t(4) << 20;", 4 << 20,
         *SEIS_PROPERTIES, "tests/test_qmxvol.py::test_read_seis_across_its_threads_shares",
         "tests/cpp/test_seis.cpp::SeisFile.BigEndianBytesAndRoundTrip",
         "tests/cpp/test_seis.cpp::SeisFile.ReadsWhenNoThreadIsToBeHad"),
    # read chunks a thread takes at least: 32 MiB for two threads
    seam("seis-read-threads", "src/core/seis/seis.cpp", "threads_for(static_cast<int64_t>(chunks), 4, READ_THREADS)",
         4, "tests/test_qmxvol.py::test_read_seis_across_its_threads_shares",
         "tests/cpp/test_seis.cpp::SeisFile.BigEndianBytesAndRoundTrip",
         "tests/cpp/test_seis.cpp::SeisFile.ReadsWhenNoThreadIsToBeHad"),
    # values from which a write is cut into parts, each pushed to the disk: the
    # writer takes it as a parameter, crossed small in C++, once at its real size
    seam("seis-split", "src/core/seis/seis.hpp", "SPLIT_POINTS = 100000000;", 100000000,
         "tests/test_qmxvol.py::test_write_seis_split_at_its_real_size",
         "tests/cpp/test_seis.cpp::SeisParts.SplitRule",
         "tests/cpp/test_seis.cpp::SeisSplit.PartsBeginWhereTheValuesBeforeThemEndAndEveryValueLandsInPlace"),
]

# -- SEG-Y
SEGY_PROPERTIES = ("tests/test_cube_writers_roundtrip.py::test_writesegy_round_trip_or_refusal",
                   "tests/test_cube_writers_roundtrip.py::test_write_segy_round_trip_or_refusal",
                   "tests/test_cube_writers_roundtrip.py::test_export_round_trip_or_refusal")
SEAMS += [
    # whole traces of about 1 MiB, encoded and written at a time within a thread's share
    seam("segy-write-block", "src/core/segy/writer.cpp",
         "const int64_t per = std::max<int64_t>(1, (1ll << 20) / trace_bytes);", 1 << 20,
         "tests/test_segypy.py::test_files_across_the_blocks_of_a_mebibyte",
         "tests/test_segy.py::test_cubes_across_the_blocks_of_a_mebibyte", *SEGY_PROPERTIES,
         "tests/cpp/test_segy.cpp::SegySeams.BlocksOfAMebibyte"),
    # whole traces of about 1 MiB, read and decoded at a time within a thread's share
    seam("segy-read-block", "src/core/segy/reader.cpp",
         "const int64_t per = std::max<int64_t>(1, (1ll << 20) / L.trace_bytes);", 1 << 20,
         "tests/test_segypy.py::test_files_across_the_blocks_of_a_mebibyte",
         "tests/test_segy.py::test_cubes_across_the_blocks_of_a_mebibyte", *SEGY_PROPERTIES,
         "tests/cpp/test_segy.cpp::SegySeams.BlocksOfAMebibyte"),
    # a thread for each 32 MiB of traces written (a parameter of write_file)
    seam("segy-write-share", "src/core/segy/segy.hpp", "constexpr int64_t WRITE_SHARE = int64_t(32) << 20;", 32 << 20,
         "tests/test_segypy.py::test_a_file_of_two_shares_of_the_threads",
         "tests/cpp/test_segy.cpp::SegySeams.SharesOfTheThreads"),
    # a thread for each 32 MiB of traces read (a parameter of Reader::read)
    seam("segy-read-share", "src/core/segy/segy.hpp", "constexpr int64_t READ_SHARE = int64_t(32) << 20;", 32 << 20,
         "tests/test_segypy.py::test_a_file_of_two_shares_of_the_threads",
         "tests/cpp/test_segy.cpp::SegySeams.SharesOfTheThreads"),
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
    seam("javaseis-gather", JS_MODULE, "std::min(8, parallel::usable_cores())", 8,
         JS_EXTENTS, JS_CPP + "Gather.CopiesBlocksInOrder"),
]

# -- text readers, the table dump and the ASCII export
POINT_IMPORT = "tests/test_point_import.py::"
POINT_PAGES = "tests/test_point_import_pages.py::"
DOOR_LOOKS = [POINT_IMPORT + "test_lines_at_the_most_a_line_may_hold_read_across_the_looks_of_the_door",
         POINT_IMPORT + "test_a_line_past_the_most_is_refused_wherever_the_looks_cut_it"]
SEAMS += [
    # the door looks for a NUL byte among a file's first bytes (a dump's
    # header, a preview; the part a parser reads from where it begins)
    seam("text-probe", "src/core/sysio/text.hpp", "constexpr std::size_t TEXT_PROBE = 8192;", 8192,
         POINT_IMPORT + "test_a_nul_byte_among_the_first_bytes_of_a_dump_refuses_it_and_past_them_is_the_scans",
         POINT_PAGES + "test_preview_refuses_a_nul_byte_among_the_first_8_kib_and_shows_one_past_them",
         "tests/cpp/test_sysio.cpp::Text.ProbeRefusesANulByteUpFrontAndTheLinesItIsAskedFor"),
    # the most of a line a reader holds before it has accepted it
    seam("text-max-line", "src/core/sysio/text.hpp", "constexpr std::size_t MAX_LINE = std::size_t(1) << 20;",
         1 << 20, *DOOR_LOOKS,
         POINT_IMPORT + "test_a_header_line_is_held_up_to_the_most_a_line_may_hold_across_the_scans_reads",
         POINT_PAGES + "test_preview_shows_a_line_of_1mib_whole_and_refuses_a_longer_one",
         "tests/cpp/test_sysio.cpp::Text.ProbeOfEveryLineFindsTheLineAByteByByteScanFinds",
         "tests/cpp/test_tabdump.cpp::Tabdump.LineHeldOnlyUntilItsFirstWordsAreKnown"),
    # the door's reads where it looks at every line a parser reads (the
    # space-delimited reader's file, a dump's data part)
    seam("text-look-every-line", "src/core/sysio/text.cpp", "lines == Lines::all ? std::size_t(1) << 20", 1 << 20,
         *DOOR_LOOKS, "tests/cpp/test_sysio.cpp::Text.ProbeOfEveryLineFindsTheLineAByteByByteScanFinds"),
    # its reads where it looks at the first line alone (no reader of a page
    # asks for it; the core's own)
    seam("text-look-first-line", "src/core/sysio/text.cpp", ": std::size_t(1) << 16;", 1 << 16,
         "tests/cpp/test_sysio.cpp::Text.ProbeRefusesANulByteUpFrontAndTheLinesItIsAskedFor"),
    # the header-dump reader scans its header part a read at a time
    seam("tabdump-scan-read", "src/plugins/gopoint/impt/gathertab.cpp", "constexpr Py_ssize_t CHUNK = 1 << 16;",
         1 << 16, POINT_IMPORT + "test_a_header_part_cut_by_the_reads_of_the_scan_reads_as_a_whole",
         POINT_IMPORT + "test_a_header_line_is_held_up_to_the_most_a_line_may_hold_across_the_scans_reads",
         "tests/cpp/test_tabdump.cpp::Tabdump.PiecesOfAnySizeGiveTheSameOutcome"),
    # a line read by a preview or a reader of lines: one character past the most
    seam("read-line", "src/kit/texthead.cpp", 'line = f.attr("readline")(MAX_LINE + 1);', (1 << 20) + 1,
         POINT_PAGES + "test_preview_shows_a_line_of_1mib_whole_and_refuses_a_longer_one"),
    # a new file copied over its target (the ASCII export's too) where the
    # kernel copies nothing: through a buffer
    seam("copy-buffer", "src/core/sysio/replace.cpp", "constexpr std::size_t BUFFER_BYTES = std::size_t(8) << 20;",
         8 << 20,
         "tests/test_point_export.py::test_a_copy_over_the_target_through_a_buffer_puts_every_line_in_its_place",
         "tests/cpp/test_sysio.cpp::Replacement.ACopyThroughTheBufferPutsEveryByteInItsPlace"),
]

# -- the system calls of every read, write and copy
SYSIO_CPP = "tests/cpp/test_sysio.cpp::"
SEAMS += [
    # the most one call asks of the system: a parameter of the loop under every
    # read and write and of the copy over a target, crossed small in C++, and
    # once at its real size by a write
    seam("sysio-max-call", "src/core/sysio/io.hpp", "constexpr std::size_t MAX_CALL = std::size_t(1) << 30;",
         1 << 30, SYSIO_CPP + "Transfer.CallsCutSmallThroughTheParameterPutEveryByteInPlace",
         SYSIO_CPP + "Transfer.AtItsRealSizeNoCallAsksForMoreThanTheMostAndTheBytesAboutTheCutArriveInOrder",
         SYSIO_CPP + "Replacement.ACopyCutSmallThroughItsParameterPutsEveryByteInPlace"),
]

# -- the kernels' shares among threads
CROP_TESTS = ["tests/test_point_edits.py::test_fencekeep_keeps_each_vertex_inside_whichever_thread_tests_it",
        "tests/cpp/test_geom.cpp::RayCasting.ClassifyLargeArraysInParts"]
SEAMS += [
    # the polygon crop's own test: a thread for every 2^17 vertices, four at most
    seam("crop-share", "src/core/geom/ray_casting.cpp", "constexpr int64_t kMinPointsPerThread = 1 << 17;", 1 << 17,
         *CROP_TESTS),
    seam("crop-threads", "src/core/geom/ray_casting.cpp", "constexpr int kMaxThreads = 4;", 4, *CROP_TESTS),
]

# -- resampling
SEAMS += [
    # nodes whose coordinates a thread fills at least (rspCube_Map, so the wrapper):
    # a parameter of the fill, crossed small in C++ and at its real size once
    seam("resample-node-rows-threads", "src/core/resample/grid.hpp",
         "NODES_PER_THREAD = std::size_t(1) << 21;", 1 << 21,
         "tests/test_resample.py::test_wrap_across_the_threads_shares_of_the_node_rows",
         "tests/cpp/test_resample.cpp::NodeGrid.RowsSharedAmongThreadsLeaveNoGap",
         "tests/cpp/test_resample.cpp::NodeGrid.RowsFilledWhenNoThreadIsToBeHad"),
    # nodes from which rspCube_RGI evaluates in parts: a parameter of the core's
    # evaluation, crossed small in C++ only (a billion nodes are far beyond a test)
    seam("resample-rgi-split", "src/plugins/gocube/resample.cpp", "NPTS_CAP = 1000000000;", 1000000000,
         "tests/cpp/test_resample.cpp::EvaluateInParts.BelowAtAndAboveTheCap"),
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
