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
SEAMS += [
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
