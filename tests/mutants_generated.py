"""The generated mutants of bin/mutants (`--generated N --seed S`): the code
their sites are drawn from, and the table of those shown equivalent.

Sites are drawn from the code the writers and readers run (tests/
mutation_sites.py reads it and names each mutant by its file, the text of its
line and its operator). A generated mutant shown equivalent (no input of any
writer or reader can tell it from the code as it is) stands in EQUIVALENT by
its name, with the reason; bin/mutants counts it as equivalent and does not
run it. tests/test_mutant_table.py fails when a name no longer finds its site,
so that the table follows the code.
"""
import collections

import mutation_sites

# a pattern relative to the root ("**" for any depth), or a file with the
# parts of it drawn from: (first text, text after the last part)
SOURCES = [
    "src/core/**",
    "src/ext/**",
    "src/plugins/gocube/extfmt/**",
    # the cube job manager's imports and exports
    ("src/plugins/gocube/ruzevazir.cpp", [("// the cube's writer of a single-property export", "void hand_to_tree"),
                                          ("void add_file_jobs", "void add_section_job")]),
    "src/plugins/gopoint/point/export.cpp",
    "src/kit/saves.cpp",
    "platform/tavra/utils/dbsqlite.py",
    "platform/tavra/utils/_db_*.py",
]

Equivalent = collections.namedtuple("Equivalent", "name reason")


def equivalent(name, reason):
    return Equivalent(name, reason)


EQUIVALENT = [
    equivalent("src/core/javaseis/builds.cpp: moves.remove_folders_when_kept(*chain, 1); [1 to 0]",
               "the chain is emptied by Chain::remove_empty, which never removes a chain's first folder, whatever "
               "the number kept below two says"),
    equivalent("src/kit/saves.cpp: if (!e.matches(PyExc_UnicodeEncodeError)) throw; [statement removed #1]",
               "a text's encoding to UTF-8 raises nothing but UnicodeEncodeError, short of memory, and a "
               "MemoryError named by the object is still a MemoryError"),
    equivalent("src/core/sysio/replace.hpp: gid_t earlier_gid_ = 0; [0 to 1]",
               "the earlier file's group is set together with the copy of it that is handed over, before any use"),
    equivalent("src/core/tabdump/tabdump.cpp: } else if (b >= 0xE0 && b <= 0xEF) { [0xE0 to 0xDF]",
               "0xDF is a lead byte of two, taken by the branch before this one"),
    equivalent("src/core/javaseis/frames.cpp: int64_t k = (pos + done) / e.extsize, off = (pos + done) % e.extsize; "
               "[+ to - #3]",
               "the extent of a write's later piece: a dataset being written has extents of whole frames, and each "
               "write lies within one frame, so a write is never cut into pieces"),
    equivalent("src/core/javaseis/builds.cpp: if (!p.chains[i].empty()) p.chains[i].remove_empty(1, true); [1 to 0]",
               "a chain's first folder is never removed, whatever the number kept below two says"),
    equivalent("src/ext/pieseis/io/jsfile.cpp: if (pages <= 0 || page <= 0) return; [0 to 1 #1]",
               "a machine that says it has one page of memory, none that runs Python"),
    equivalent("src/core/sysio/text.cpp: const std::size_t chunk = lines == Lines::all ? std::size_t(1) << 20 : "
               "std::size_t(1) << 16; [16 to 17]",
               "the size of the reads of a look at a file's start: the same bytes are judged, a line's end found "
               "across reads as within one"),
    equivalent('src/ext/pieseis/io/jsfile.cpp: static const char *const known[] = {"data_type", "axis_lengths", '
               '"axis_propdefs", "axis_units", [rows exchanged #1]',
               "the keywords a new dataset takes, only searched for a name: their order says nothing"),
    equivalent("src/core/javaseis/opened.cpp: at_size = f ? f->size() : -1; [1 to 2]",
               "a missing extent's size is any number below zero: it is only compared with the bytes a frame "
               "needs (at least one) and with zero"),
    equivalent("src/core/sysio/replace.cpp: if ((in_place_flags_ & O_TRUNC) && ::ftruncate(f.fd(), 0) != 0) "
               "throw SysError(errno, target_); [0 to 1 #2]",
               "the file is written in place with O_TRUNC only where access() said it may not be written, and then "
               "its open for writing fails before the truncation; only a mode changed between the two calls (or a "
               "caller whose real and effective users differ) reaches it, and only a write of no bytes then shows "
               "the byte kept: unobservable rather than strictly equivalent"),
    equivalent('src/plugins/gocube/extfmt/segy.cpp: {"tavra.utils.convert_parms", "get_vxyz_ofgrid"}, [rows exchanged]',
               "two names of one module bound in the other order: each under its own name, the module imported by "
               "the first either way"),
    equivalent('src/plugins/gocube/extfmt/qmxvol.cpp: {"numpy", nullptr, "np"}, [rows exchanged]',
               "numpy bound as np after the host's convert_parms rather than before: distinct names, and "
               "convert_parms imports numpy itself"),
    equivalent('src/core/javaseis/stock.cpp: {"TOT_STAT", "Total static of the trace", "FLOAT", 1, 0}, [0 to 1]',
               "the stock table's byte offsets are never read: a dataset's header words are laid out afresh "
               "(lay_out_headers) before anything uses an offset, and stock_props carries none"),
    equivalent("src/core/javaseis/chains.cpp: if (e.err != ENOENT) throw SysError(e.err, path); [statement removed]",
               "the error then reaches Chain::toward, which walks the same names again, meets the same error and "
               "throws it under the same path"),
    equivalent("src/core/javaseis/frames.cpp: const int64_t READ_PIECE = int64_t(1) << 20; [20 to 19]",
               "the size of the pieces a frame's read is shared in among threads: any whole number of words reads "
               "the same bytes to the same places"),
    equivalent("src/core/segy/segy.hpp: constexpr int64_t READ_SHARE = int64_t(32) << 20; [20 to 21]",
               "the bytes each thread reads: the shares only part the traces among threads, each trace read whole "
               "into its own place whatever their size"),
    equivalent("src/core/sysio/replace.cpp: if (k > 0) to.write_at(buf.get(), static_cast<std::size_t>(k), at); "
               "[> to >=]", "a write of no bytes writes nothing"),
    equivalent("src/core/parallel/parallel.cpp: pool.reserve(static_cast<size_t>(nt - 1)); [1 to 0]",
               "room reserved for one thread more than is started: the threads started are the same"),
    equivalent("src/core/javaseis/room.cpp: Wide room = 0; [0 to 1]",
               "one byte more of free space counted: free space is whole blocks, and only a dataset needing exactly "
               "one byte more than the free blocks of a file system nothing else writes meanwhile could tell"),
    equivalent("src/core/segy/segy.hpp: int format = 0; [0 to 1]",
               "the one Layout is the reader's, whose constructor sets the format from the binary header (or "
               "refuses the file) before anything reads it"),
    equivalent("src/core/sysio/hidden.cpp: if (fd < 0) return false; [0 to 1]",
               "descriptor 0 is standard input, open in every process that writes (the host's and its workers'): "
               "an open of the record never returns it"),
    equivalent("src/core/sysio/replace.hpp: int held_ = -1; [1 to 2]",
               "every use asks whether the descriptor is below 0: -1 and -2 both say none is held"),
    equivalent("src/core/segy/fields.cpp: unsigned char t[256]; [256 to 257]",
               "the inverse table is filled and read only at an unsigned char's values: a byte more at its end is "
               "never touched"),
    equivalent("src/core/seis/seis.hpp: constexpr std::size_t WRITE_CHUNK_BYTES = std::size_t(256) << 10; "
               "[10 to 11]",
               "only how much is encoded before each write: chunks of 512 KiB write the same bytes in the same "
               "places (the seam's tests pass across both sizes); tests/test_seam_table.py refuses it, as the size "
               "the seam's tests are drawn around moved"),
    equivalent('src/core/javaseis/stock.cpp: {"FRAME", "Frame number in the dataset", "INTEGER", 1, 0}, [0 to 1]',
               "as TOT_STAT's offset above: the stock table's byte offsets are never read"),
    equivalent("src/core/sysio/replace.cpp: while (dir.size() > 1 && dir.back() == '/') dir.pop_back(); [> to >=]",
               "the two differ only where TMPDIR is made of slashes alone: left \"/\", or emptied and given its "
               "\"/\" back by the line after, the folder is the root either way"),
    equivalent("src/core/sysio/io.cpp: while (f.fd_ < 0 && errno == EINTR); [< to <=]",
               "an open returns descriptor 0 only where standard input is closed, as in no process that writes "
               "(see hidden.cpp's descriptor above), and loops again only where errno still holds an EINTR of "
               "before: unobservable rather than equivalent"),
]


def reasons():
    """{name: why it is equivalent}."""
    return {e.name: e.reason for e in EQUIVALENT}


def check_table(root):
    """What is wrong with the table: a name given twice, a name that finds no
    site in the code drawn from, a source or a part of a file that is not
    there."""
    problems, seen = [], set()
    files = dict(mutation_sites.expand(root, SOURCES))
    for src in SOURCES:
        pattern = src if isinstance(src, str) else src[0]
        if not mutation_sites.expand(root, [pattern]):
            problems.append("{}: no file of the code is there".format(pattern))
        if not isinstance(src, str):
            rel, regions = src
            try:
                with open("{}/{}".format(root, rel), encoding="utf-8") as f:
                    text = f.read()
            except OSError as e:
                problems.append("{}: {}".format(rel, e))
                continue
            for first, after in regions:
                if text.count(first) != 1 or text.count(after) != 1 or text.find(first) > text.find(after):
                    problems.append("{}: the part from {!r} to {!r} is not there once".format(rel, first, after))
    by_file = {}
    for e in EQUIVALENT:
        if e.name in seen:
            problems.append("{}: the name is given twice".format(e.name))
        seen.add(e.name)
        rel = e.name.split(": ", 1)[0]
        if rel not in files:
            problems.append("{}: {} is not a file the sites are drawn from".format(e.name, rel))
            continue
        if rel not in by_file:
            by_file[rel] = {m.name for m in mutation_sites.file_mutants(root, rel, files[rel])}
        if e.name not in by_file[rel]:
            problems.append("{}: no such site in {}".format(e.name, rel))
        if not e.reason.strip():
            problems.append("{}: no reason given".format(e.name))
    return problems
