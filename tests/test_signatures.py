"""The modules as Python's tools see them: every public function and method
has the signature that inspect.signature and help() show, the one its module
records (__kit_signatures__), and a docstring that says what it does and what
each parameter is."""
import importlib
import inspect
import pydoc
import re

import pytest

from bindings import module_names

PUBLIC = module_names()
# docstrings that stand as the host's callers have always read them
KNOWN_DOCS = {("plugins.gocube.ruzevazir", "Ruzevazir.new_ofgrid_manager"):
              " The manager dispatch the worker to non-GUI thread "}
EMPTY = inspect.Parameter.empty


def public(name):
    return not name.startswith("_") or (name.startswith("__") and name.endswith("__"))


def own_class(mod, name, value):
    return isinstance(value, type) and value.__module__ == mod.__name__ and value.__name__ == name


def functions(name):
    """{qualname: (the function as Python finds it, the raw class attribute or None)} of
    every public function of the module and public method of its own classes."""
    mod = importlib.import_module(name)
    table = getattr(mod, "__kit_signatures__", {})
    found = {}
    for attr, value in vars(mod).items():
        if public(attr) and attr in table and callable(value):
            found[attr] = (value, None)
        if not own_class(mod, attr, value):
            continue
        for key, raw in vars(value).items():
            q = "{}.{}".format(attr, key)
            if public(key) and q in table:
                found[q] = (getattr(value, key), raw)
    return found


def recorded(entry):
    """What inspect should show of a recorded signature: (name, kind, default) each."""
    return [(p[0], p[4], p[3] if p[2] else EMPTY) for p in entry]


def shown(sig, first=()):
    return list(first) + [(p.name, p.kind.name, p.default) for p in sig.parameters.values()]


@pytest.mark.parametrize("name", PUBLIC)
def test_every_public_function_has_the_recorded_signature_and_says_what_it_takes(name):
    mod = importlib.import_module(name)
    table = mod.__kit_signatures__
    faults = []
    for q, (fn, raw) in functions(name).items():
        try:
            sig = inspect.signature(fn)
        except ValueError as e:
            faults.append("{}: no signature: {}".format(q, e))
            continue
        want = recorded(table[q])
        # a class method's bound form has left out its first parameter
        first = want[:1] if isinstance(raw, classmethod) else []
        if shown(sig, first) != want:
            faults.append("{}: inspect shows {}, the record {}".format(q, sig, want))
        if (name, q) in KNOWN_DOCS:
            if fn.__doc__ != KNOWN_DOCS[name, q]:
                faults.append("{}: not the docstring its callers know: {!r}".format(q, fn.__doc__))
            continue
        doc = inspect.getdoc(fn) or ""
        if not re.match(r"[A-Z(\"'`_a-z].*\S", doc):
            faults.append("{}: no docstring".format(q))
            continue
        skip = 1 if "." in q and not isinstance(raw, staticmethod) else 0
        for pname, _, _ in want[skip:]:
            if not re.search(r"^(\*{{0,2}}{0}|:param {0}): \S".format(re.escape(pname)), doc, re.M):
                faults.append("{}: the docstring says nothing of {}".format(q, pname))
        if "{}{}".format(q.rpartition(".")[2], sig) not in pydoc.render_doc(fn, renderer=pydoc.plaintext):
            faults.append("{}: help() does not show {}".format(q, sig))
    assert not faults, "\n".join(faults)


@pytest.mark.parametrize("module, qualname, text", [
    ("plugins.gocube.extfmt.segy", "read_segy", "(cube, segyfn, survey=None, hdr=None, **kwargs)"),
    ("plugins.gopoint.point", "Point.fencekeep", "(self, polygon)"),
    ("plugins.gopoint.point", "Point.valuetrim", "(self, prop_name, vmin=None, vmax=None)"),
    ("plugins.gopoint.point", "ray_tracing_method", "(x, y, poly)"),
    ("plugins.gocube.extfmt.javaseis", "read1frame", "(iframe, nframe, jsd)"),
    ("plugins.gopoint.point", "Point.__init__", "(self, name=None)"),
    ("plugins.gopoint.point", "Point.get_tuple_atom", "(atom_style, /)"),
    ("plugins.gocube.ruzevazir", "Ruzevazir.horizonattr_worker",
     "(self, cube_name, gsurf_names, prop_names, nthread)"),
])
def test_signatures_as_python_shows_them(module, qualname, text):
    obj = importlib.import_module(module)
    for part in qualname.split("."):
        obj = getattr(obj, part)
    assert str(inspect.signature(obj)) == text
    shown_by_help = pydoc.render_doc(obj, renderer=pydoc.plaintext)
    assert qualname.rpartition(".")[2] + text in shown_by_help
    assert inspect.getdoc(obj).splitlines()[0] in shown_by_help


def test_a_bound_method_shows_its_signature_without_self():
    from plugins.gopoint.point import Point
    assert str(inspect.signature(Point().valuetrim)) == "(prop_name, vmin=None, vmax=None)"
    assert Point.__init__.__name__ == "__init__"
