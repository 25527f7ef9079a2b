"""The mutants of bin/mutants: every check that a writer makes before its first
byte, each as a small edit that takes it out (a refusal skipped, a condition
inverted, a stricter conversion made a looser one). The property test of the
writer (the test that names it with @writes, tests/roundtrip.py) must fail
with the edit in place.

A mutant is its id, the writers whose checks it takes out (binding ids, as
@writes names them), its file, the exact text of the check and the text put
in its place. The text must stand exactly once in its file: bin/mutants
refuses to run, and tests/test_mutant_table.py fails, when one does not, so
the table cannot rot silently. A mutant whose check a later one makes as well
(the same input refused all the same, naming the same) is marked equivalent,
with that later check named.
"""
import ast
import collections
import glob
import os

Mutant = collections.namedtuple("Mutant", "id writers file text mutated equivalent")


def mutant(id, writers, file, text, mutated, equivalent=""):
    return Mutant(id, tuple(writers.split()), file, text, mutated, equivalent)


QMX = "src/plugins/gocube/extfmt/qmxvol/"

PARM = "gocube.extfmt.qmxvol.write_parm"
SEIS = "gocube.extfmt.qmxvol.write_seis"
PAIR = "gocube.extfmt.qmxvol.write_pair"
EXPORT_PAIR = "gocube.ruzevazir.Ruzevazir.export_parms_worker"

# binding id of a writer: the test files of its module other than its property's
WRITERS = {
    PARM: ["test_qmxvol.py"],
    SEIS: ["test_qmxvol.py"],
    PAIR: ["test_qmxvol.py", "test_write_safety.py"],
    EXPORT_PAIR: ["test_ruzevazir.py"],
}

PARM_ALL = " ".join([PARM, PAIR, EXPORT_PAIR])
PAIR_ALL = " ".join([PAIR, EXPORT_PAIR])
SEIS_ALL = " ".join([SEIS, PAIR, EXPORT_PAIR])

MUTANTS = [
    # -- the parm file: what read_parm takes back from each line
    mutant("parm-mapping", PARM_ALL, QMX + "parm.cpp",
           "if (!py::isinstance(dict_parm, py::module_::import(\"collections.abc\").attr(\"Mapping\")))",
           "if (false)"),
    mutant("parm-count-below-1", PARM_ALL, QMX + "parm.cpp",
           "count ? kit::Count<long long>::of(v, what) :", "count ? kit::Int<long long>::of(v, what) :"),
    mutant("parm-integer-of-float", PARM_ALL, QMX + "parm.cpp",
           ": kit::Int<long long>::of(v, what);", ": kit::Int<long long>::of(v, what, kit::Whole::INT);"),
    mutant("parm-float-finite", PARM_ALL, QMX + "parm.cpp",
           "finite(key, v, kit::to_float(text));", "(void)text;"),
    mutant("parm-float-complex", PARM_ALL, QMX + "parm.cpp",
           "if (py::isinstance(v, complex_) && !py::isinstance(v, real_)) not_a_number(key, v);",
           "(void)v;"),
    mutant("parm-word-text", PARM_ALL, QMX + "parm.cpp",
           "if (!PyUnicode_Check(v.ptr()))\n", "if (false)\n"),
    mutant("parm-word-one-word", PARM_ALL, QMX + "parm.cpp",
           "if (cols.size() != 2 || !py::object(cols[1]).equal(v) || nul)", "if (nul)"),
    mutant("parm-word-nul", PARM_ALL, QMX + "parm.cpp",
           "|| !py::object(cols[1]).equal(v) || nul)", "|| !py::object(cols[1]).equal(v))"),
    mutant("parm-word-line-length", PARM_ALL, QMX + "parm.cpp",
           "if (PyUnicode_GET_LENGTH(line.ptr()) > static_cast<Py_ssize_t>(kit::MAX_LINE))", "if (false)"),
    mutant("parm-word-encoding", PARM_ALL, QMX + "parm.cpp",
           "line.attr(\"encode\")(encoding_);", "(void)encoding_;"),
    mutant("parm-step-component-finite", PARM_ALL, QMX + "parm.cpp",
           "finite(key, v, f);\n        return f;", "return f;"),
    mutant("parm-step-length-finite", PARM_ALL, QMX + "parm.cpp",
           "if (!std::isfinite(step_length(x.cast<double>(), y.cast<double>())))", "if (false)"),
    # -- the seis file: a 3-D array of numbers with a sample
    mutant("seis-numbers", SEIS_ALL, QMX + "samples.cpp",
           "if (kind != 'b' && kind != 'i' && kind != 'u' && kind != 'f')\n        kit::raise_obj(PyExc_TypeError,",
           "if (kind == 'V')\n        kit::raise_obj(PyExc_TypeError,"),
    mutant("seis-three-dimensions", SEIS_ALL, QMX + "samples.cpp", "if (a.ndim() != 3)", "if (a.ndim() > 3)"),
    mutant("seis-a-sample", SEIS_ALL, QMX + "samples.cpp", "if (a.size() == 0)", "if (false)"),
    # -- the pair: counts of the samples, one name each, still a pair through links
    mutant("pair-counts-of-shape", PAIR_ALL, QMX + "samples.cpp", "if (a.shape(i) != want[i])", "if (false)"),
    mutant("pair-own-seis-name", PAIR, QMX + "samples.cpp", "if (seisfn.equal(parmfn.text()))", "if (false)"),
    mutant("pair-link-to-own-seis", PAIR, QMX + "samples.cpp", "if (parm_at.equal(seis_at))", "if (false)"),
    mutant("pair-links-split-pair", PAIR, QMX + "samples.cpp", "if (!seis_at.equal(pair_at))", "if (false)"),
]


def properties(tests):
    """{binding id: ["tests/<file>::<test>", ...]}: the property tests that
    name each writer with @writes."""
    found = {}
    for path in sorted(glob.glob(os.path.join(tests, "test_*.py"))):
        with open(path, encoding="utf-8") as f:
            tree = ast.parse(f.read(), path)
        for node in tree.body:
            if not isinstance(node, ast.FunctionDef):
                continue
            for dec in node.decorator_list:
                if isinstance(dec, ast.Call) and getattr(dec.func, "id", None) == "writes":
                    for arg in dec.args:
                        found.setdefault(ast.literal_eval(arg), []).append(
                            "tests/{}::{}".format(os.path.basename(path), node.name))
    return found


def check_table(root, props):
    """What is wrong with the table: a text that is not exactly once in its
    file, a writer without a property test, an id given twice."""
    problems = []
    seen = set()
    for m in MUTANTS:
        if m.id in seen:
            problems.append("{}: the id is given twice".format(m.id))
        seen.add(m.id)
        for w in m.writers:
            if w not in WRITERS:
                problems.append("{}: {} is not a writer of the table".format(m.id, w))
            elif w not in props:
                problems.append("{}: no property test names {}".format(m.id, w))
        try:
            with open(os.path.join(root, m.file), encoding="utf-8") as f:
                count = f.read().count(m.text)
        except OSError as e:
            problems.append("{}: {}".format(m.id, e))
            continue
        if count != 1:
            problems.append("{}: its check stands {} times in {}, not once: {!r}".format(m.id, count, m.file, m.text))
        if m.text == m.mutated:
            problems.append("{}: the mutant is the check itself".format(m.id))
    return problems


def select(names):
    """The mutants named by id, or by a part of a writer's binding id; all when none."""
    if not names:
        return list(MUTANTS)
    return [m for m in MUTANTS if m.id in names or any(n in w for n in names for w in m.writers)]
