"""Every module of the build has a stub (.pyi) beside it, made by the build
from what the module records of its functions (__kit_signatures__) and holds
once imported: the stub names every function, class, method and constant the
module defines, as the module has them, and nothing else."""
import ast
import importlib
import inspect
import os
import types

import pytest

from bindings import module_names
from conftest import BUILD

EVERY = module_names(private=True)
EMPTY = inspect.Parameter.empty

def stub_params(args):
    """(name, kind, default) of each parameter of a stub's def; a default of ... is any."""
    out = []
    positional = args.posonlyargs + args.args
    defaults = [EMPTY] * (len(positional) - len(args.defaults)) + list(args.defaults)
    for i, a in enumerate(positional):
        kind = "POSITIONAL_ONLY" if i < len(args.posonlyargs) else "POSITIONAL_OR_KEYWORD"
        out.append((a.arg, kind, defaults[i]))
    if args.vararg:
        out.append((args.vararg.arg, "VAR_POSITIONAL", EMPTY))
    for a, d in zip(args.kwonlyargs, args.kw_defaults):
        out.append((a.arg, "KEYWORD_ONLY", EMPTY if d is None else d))
    if args.kwarg:
        out.append((args.kwarg.arg, "VAR_KEYWORD", EMPTY))
    return [(n, k, d if d is EMPTY else ast.literal_eval(d)) for n, k, d in out]


def same_params(stub, sig):
    """Whether a stub's parameters are the signature's: a default of ... in the stub stands for any."""
    have = [(p.name, p.kind.name, p.default) for p in sig.parameters.values()]
    if len(stub) != len(have):
        return False
    for (n, k, d), (rn, rk, rd) in zip(stub, have):
        if (n, k) != (rn, rk) or (d is EMPTY) != (rd is EMPTY):
            return False
        if d is not EMPTY and d is not Ellipsis and (type(d), d) != (type(rd), rd):
            return False
    return True


def decorators(node):
    return {ast.unparse(d) for d in node.decorator_list}


def runtime_names(mod):
    """What a stub must name: every public attribute but the modules and the
    functions and classes that the module imports from others."""
    names = set()
    for name, value in vars(mod).items():
        if name.startswith("_") or isinstance(value, types.ModuleType):
            continue
        if callable(value) and getattr(value, "__module__", mod.__name__) != mod.__name__:
            continue
        names.add(name)
    return names


def check_function(faults, where, node, fn, raw):
    if isinstance(raw, classmethod):
        fn = raw.__func__
    if "staticmethod" in decorators(node) and not isinstance(raw, staticmethod):
        faults.append("{}: a static method in the stub alone".format(where))
    if "classmethod" in decorators(node) and not isinstance(raw, classmethod):
        faults.append("{}: a class method in the stub alone".format(where))
    if not callable(fn) or isinstance(fn, type):
        faults.append("{}: a def in the stub, {} in the module".format(where, type(fn).__name__))
        return
    sig = inspect.signature(fn)
    if not same_params(stub_params(node.args), sig):
        faults.append("{}: the stub says ({}), the module {}".format(where, ast.unparse(node.args), sig))


def check_class(faults, mod, node, cls):
    where = "{}.{}".format(mod.__name__, node.name)
    if not isinstance(cls, type):
        faults.append("{}: a class in the stub, {} in the module".format(where, type(cls).__name__))
        return
    bases = [ast.unparse(b) for b in node.bases]
    want = [b.__qualname__ if b.__module__ in ("builtins", mod.__name__) else b.__module__ + "." + b.__qualname__
            for b in cls.__bases__ if b is not object]
    if bases != want:
        faults.append("{}: bases {} in the stub, {} in the module".format(where, bases, want))
    members = {}
    for item in node.body:
        if isinstance(item, ast.FunctionDef):
            if "property" in decorators(item) or any(d.endswith(".setter") for d in decorators(item)):
                members.setdefault(item.name, ("property", []))[1].append(item)
            else:
                members[item.name] = ("def", item)
        elif isinstance(item, ast.AnnAssign):
            members[item.target.id] = ("attribute", item)
    # its public names, and the special methods the kit made (__init__, __repr__ ...)
    table = mod.__kit_signatures__
    have = {k for k in vars(cls) if not k.startswith("_") or "{}.{}".format(node.name, k) in table}
    for missing in sorted(have - set(members)):
        faults.append("{}.{}: in the module, not in the stub".format(where, missing))
    for extra in sorted(set(members) - have):
        faults.append("{}.{}: in the stub, not in the module".format(where, extra))
    for key in sorted(have & set(members)):
        what, item = members[key]
        raw = vars(cls)[key]
        if what == "def":
            check_function(faults, where + "." + key, item, getattr(cls, key), raw)
        elif what == "property":
            setter = any(any(d.endswith(".setter") for d in decorators(i)) for i in item)
            if not isinstance(raw, property) or setter != (raw.fset is not None):
                faults.append("{}.{}: a property as the stub says it is not".format(where, key))
        elif isinstance(raw, (property, staticmethod, classmethod, types.BuiltinFunctionType)) or \
                isinstance(getattr(raw, "__func__", None), types.BuiltinFunctionType):
            faults.append("{}.{}: an attribute in the stub, a {} in the module".format(where, key, type(raw).__name__))


@pytest.mark.parametrize("name", EVERY)
def test_the_stub_beside_each_module_names_what_it_defines_as_it_is(name):
    mod = importlib.import_module(name)
    path = os.path.join(BUILD, "py", *name.split(".")) + ".pyi"
    assert os.path.isfile(path), "no stub beside " + name
    with open(path, encoding="utf-8") as f:
        tree = ast.parse(f.read(), path)
    faults = []
    stubbed = {}
    for node in tree.body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            stubbed[node.name] = node
        elif isinstance(node, ast.AnnAssign):
            stubbed[node.target.id] = node
        elif isinstance(node, ast.Assign):
            stubbed.update((t.id, node) for t in node.targets)
    stubbed = {k: v for k, v in stubbed.items() if not k.startswith("_")}
    want = runtime_names(mod)
    for missing in sorted(want - set(stubbed)):
        faults.append("{}.{}: in the module, not in the stub".format(name, missing))
    for extra in sorted(set(stubbed) - want):
        faults.append("{}.{}: in the stub, not in the module".format(name, extra))
    for key in sorted(want & set(stubbed)):
        node, value = stubbed[key], getattr(mod, key)
        if isinstance(node, ast.ClassDef):
            check_class(faults, mod, node, value)
        elif isinstance(node, ast.FunctionDef):
            check_function(faults, "{}.{}".format(name, key), node, value, None)
        elif isinstance(node, ast.Assign):
            if getattr(mod, ast.unparse(node.value), None) is not value:
                faults.append("{}.{}: not the alias the stub says".format(name, key))
        elif inspect.isroutine(value) or isinstance(value, type):
            faults.append("{}.{}: a constant in the stub, a {} in the module".format(name, key, type(value).__name__))
    assert not faults, "\n".join(faults)
