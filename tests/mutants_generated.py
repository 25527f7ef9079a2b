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
    equivalent('src/plugins/gocube/extfmt/segy.cpp: {"tavra.utils.convert_parms", "get_vxyz_ofgrid"}, [rows exchanged]',
               "two names of one module bound in the other order: each under its own name, the module imported by "
               "the first either way"),
    equivalent('src/plugins/gocube/extfmt/qmxvol.cpp: {"numpy", nullptr, "np"}, [rows exchanged]',
               "numpy bound as np after the host's convert_parms rather than before: distinct names, and "
               "convert_parms imports numpy itself"),
    equivalent('src/core/javaseis/stock.cpp: {"TOT_STAT", "Total static of the trace", "FLOAT", 1, 0}, [0 to 1]',
               "the stock table's byte offsets are never read: a dataset's header words are laid out afresh "
               "(lay_out_headers) before anything uses an offset, and stock_props carries none"),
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
