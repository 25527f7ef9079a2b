"""What the kit records of every function a module binds (its
__kit_signatures__): each parameter's name, kind, whether it has a default,
the default, and how it is passed (as inspect.Parameter names its kinds).
The tables of hostile arguments take their rows from here, so a new reader or
count has its rows without anyone writing them."""
import importlib
import inspect
import os
from collections import namedtuple

from conftest import BUILD

Param = namedtuple("Param", "name kind has_default default how", defaults=(None, "POSITIONAL_OR_KEYWORD"))


class Binding(namedtuple("Binding", "module qualname params")):
    """One bound function: module name, qualified name ("f" or "Class.f") and
    its parameters (self, or a class method's cls, included)."""

    @property
    def id(self):
        return "{}.{}".format(self.module.replace("plugins.", ""), self.qualname)

    def target(self):
        """(the callable, whether its first parameter is self that the caller gives)."""
        mod = importlib.import_module(self.module)
        owner, _, name = self.qualname.rpartition(".")
        if not owner:
            return getattr(mod, name), False
        cls = getattr(mod, owner)
        raw = inspect.getattr_static(cls, name)
        if isinstance(raw, (staticmethod, classmethod)):
            return getattr(cls, name), False
        return getattr(cls, name), True

    def own_params(self):
        """The parameters a caller gives by name: all but a method's self or cls."""
        owner = "." in self.qualname or (self.params and self.params[0].name == "self")
        return [p for i, p in enumerate(self.params) if not (owner and i == 0)
                and p.kind not in ("*args", "**kwargs")]


def module_names(private=False):
    """Every module of the build, the kit's and the tour's own (named _...) only when `private`."""
    root = os.path.join(BUILD, "py")
    names = []
    for folder, _, files in os.walk(root):
        for f in files:
            if f.endswith(".so"):
                rel = os.path.relpath(os.path.join(folder, f), root)
                names.append(rel.split(".")[0].replace(os.sep, "."))
    return sorted(n for n in names if private or not n.rpartition(".")[2].startswith("_"))


def bindings(private=False):
    out = []
    for name in module_names(private):
        mod = importlib.import_module(name)
        for qualname, params in getattr(mod, "__kit_signatures__", {}).items():
            out.append(Binding(name, qualname, tuple(Param(*p) for p in params)))
    return out


def base_kind(kind):
    """What a path names, past "optional " and "passed on: "."""
    for prefix in ("optional ", "passed on: "):
        if kind.startswith(prefix):
            return base_kind(kind[len(prefix):])
    return kind


def int_field(kind):
    """(lowest, highest) of an integer kind ("int:int32", "count:int64", "int:uint16"), else None."""
    what, _, field = kind.partition(":")
    if what not in ("int", "count") or not field:
        return None
    bits = int(field.lstrip("uint"))
    if field.startswith("uint"):
        return 0, 2 ** bits - 1
    return -2 ** (bits - 1), 2 ** (bits - 1) - 1


# A value of each kind of parameter that its conversion takes: what the tables
# give the parameters they do not test, where the call never reaches the body.
def plain_value(param):
    kind = base_kind(param.kind)
    if int_field(kind):
        return 1
    if kind in ("text file", "text file for a parser", "binary file", "dataset folder", "target", "path"):
        return "x"
    return {"str": "r", "float": 1.0, "bool": False}.get(kind)
