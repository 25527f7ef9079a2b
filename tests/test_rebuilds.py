"""A rebuild gives what a fresh build gives: a tree changed as a developer
changes it (a module removed, the last one of its package too, a module that
starts to include and call a core component, a header edited) and built again
by the launchers' build step holds the same modules as a fresh build of the
same sources, and they import and answer alike.

The tree is the project's own build rules (CMakeLists.txt and cmake/) over a
few small sources of the test's: a kit, a core component and modules written
against Python's C API, so that each build takes seconds."""
import json
import os
import shutil
import subprocess
import textwrap

from conftest import ROOT, skip_unless_executable
from proctools import run_ended

MODULE = """
#include <Python.h>
{includes}
static PyObject *answer(PyObject *, PyObject *) {{ return PyFloat_FromDouble({answer}); }}
static PyMethodDef methods[] = {{{{"answer", answer, METH_NOARGS, nullptr}}, {{nullptr, nullptr, 0, nullptr}}}};
static PyModuleDef def = {{PyModuleDef_HEAD_INIT, "{name}", nullptr, 0, methods}};
PyMODINIT_FUNC PyInit_{name}() {{ return PyModuleDef_Init(&def); }}
"""

SOURCES = {
    "src/kit/pch.hpp": "#pragma once\n#include <cstddef>\n",
    "src/kit/kit.cpp": "int kit_here() { return 1; }\n",
    "src/core/geom/geom.hpp": "#pragma once\n#include <cstddef>\n"
                              "namespace geom {\ndouble ray_cast(double x, double y, const double *poly, "
                              "std::size_t n);\n}\n",
    "src/core/geom/geom.cpp": '#include "core/geom/geom.hpp"\n'
                              "namespace geom {\ndouble ray_cast(double x, double y, const double *poly, "
                              "std::size_t n) { return x + y + poly[0] + double(n); }\n}\n",
    "src/plugins/pkg/value.hpp": "#pragma once\nconstexpr double VALUE = 1.0;\n",
    "src/plugins/pkg/a.cpp": MODULE.format(name="a", includes='#include "plugins/pkg/value.hpp"', answer="VALUE"),
    "src/plugins/pkg/b.cpp": MODULE.format(name="b", includes="", answer="2.0"),
    "src/plugins/gone/c.cpp": MODULE.format(name="c", includes="", answer="3.0"),
}

# a developer's changes, each built in turn: b removed, and c with its
# package, and d added (the sources' folders change: the build is configured
# again); then d, new since the last configure, includes and calls the core's
# geom (no folder changes); then a does so too, and the header a includes
# changes
CALLS_GEOM = "[] {{ const double p[1] = {{0.5}}; return geom::ray_cast({x}, 1.0, p, 1); }}()"
CHANGES = [{
    "src/plugins/pkg/b.cpp": None,
    "src/plugins/gone/c.cpp": None,
    "src/plugins/pkg/d.cpp": MODULE.format(name="d", includes="", answer="4.0"),
}, {
    "src/plugins/pkg/d.cpp": MODULE.format(name="d", includes='#include "core/geom/geom.hpp"',
                                           answer=CALLS_GEOM.format(x="2.0")),
}, {
    "src/plugins/pkg/a.cpp": MODULE.format(
        name="a", includes='#include "plugins/pkg/value.hpp"\n#include "core/geom/geom.hpp"',
        answer="VALUE + " + CALLS_GEOM.format(x="2.0")),
    "src/plugins/pkg/value.hpp": "#pragma once\nconstexpr double VALUE = 10.0;\n",
}]

# every module of a build tree, imported by its dotted name in a fresh Python,
# and its answer (or the error of its import)
IMPORT_ALL = """
import importlib, json, os, sys
top = sys.argv[1]
got = {}
for folder, _, files in os.walk(top):
    for f in files:
        if f.endswith(".so"):
            name = os.path.relpath(os.path.join(folder, f.partition(".")[0]), top).replace(os.sep, ".")
            try:
                got[name] = importlib.import_module(name).answer()
            except ImportError as e:
                got[name] = "ImportError: " + str(e).replace(top, "<tree>")
print(json.dumps(got, sort_keys=True))
"""


def write_sources(top, sources):
    for rel, text in sources.items():
        path = os.path.join(top, rel)
        if text is None:  # as git rm leaves it: the file gone, and its folder if that held no more
            os.remove(path)
            if not os.listdir(os.path.dirname(path)):
                os.rmdir(os.path.dirname(path))
            continue
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(textwrap.dedent(text))


def build(src, tree):
    """The launchers' build step (make_tree) of the sources ``src`` into ``tree``."""
    proc = run_ended(["bash", "-c", 'source "$1/bin/_common.sh" && make_tree "$2" "$3" -DCMAKE_BUILD_TYPE=Release '
                      '-DTAVRA_CPP_TESTS=OFF', "-", ROOT, src, tree], 600,
                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    assert proc.returncode == 0, proc.stdout[-3000:]


def what_is_built(tree):
    """(the files and folders of the tree's importable part, each module's import and answer)."""
    top = os.path.join(tree, "py")
    made = sorted(os.path.relpath(os.path.join(folder, name), top)
                  for folder, folders, files in os.walk(top) for name in folders + files)
    proc = run_ended(["/usr/bin/python3", "-c", IMPORT_ALL, top], 120, env={"PYTHONPATH": top},
                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    assert proc.returncode == 0, proc.stderr
    return made, json.loads(proc.stdout)


def test_a_tree_changed_and_rebuilt_holds_what_a_fresh_build_holds(tmp_path):
    skip_unless_executable(tmp_path)  # the modules built there are imported
    src = str(tmp_path / "src")
    os.mkdir(src)
    shutil.copy(os.path.join(ROOT, "CMakeLists.txt"), src)
    shutil.copytree(os.path.join(ROOT, "cmake"), os.path.join(src, "cmake"))
    write_sources(src, SOURCES)
    rebuilt = str(tmp_path / "rebuilt")
    build(src, rebuilt)
    assert what_is_built(rebuilt)[1] == {"plugins.pkg.a": 1.0, "plugins.pkg.b": 2.0, "plugins.gone.c": 3.0}
    for i, change in enumerate(CHANGES):
        write_sources(src, change)
        build(src, rebuilt)
        fresh = str(tmp_path / "fresh{}".format(i))
        build(src, fresh)
        assert what_is_built(rebuilt) == what_is_built(fresh), sorted(change)
    assert what_is_built(rebuilt)[1] == {"plugins.pkg.a": 14.5, "plugins.pkg.d": 4.5}
