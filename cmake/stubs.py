"""Writes the stub (.pyi) of each built module beside it, from what the module
records of its functions (__kit_signatures__) and what it holds once imported.

    python3 -E -s -B stubs.py PY_TREE ROOT

PY_TREE is the build's tree of modules, ROOT the checkout (for the host's
stand-ins). A stub is made again when its module is newer, or this script is;
a stub whose module is gone is removed. A module that does not import gets no
stub, said in one line, and the build goes on: its tests say why.
"""
import importlib
import inspect
import io
import os
import sys
import types

HEADER = "# Made by the build from the module's __kit_signatures__; do not edit.\n"

# What the kit's parameter types take (kit/args.hpp, kit/paths.hpp)
PATH_KINDS = {"path", "target", "text file", "text file for a parser", "binary file", "dataset folder"}
PLAIN = {"float": "float", "bool": "bool", "str": "str", "c++ integer": "int"}
SCALARS = (bool, int, float, str, bytes, type(None))


def kind_type(kind):
    """The annotation of a parameter of the kit's kind, or None where the kit takes any object."""
    if kind.startswith("optional "):
        inner = kind_type(kind[len("optional "):])
        return inner and inner + " | None"
    if kind.startswith("passed on: "):
        return kind_type(kind[len("passed on: "):])
    if kind.endswith(" or an open file"):
        inner = kind_type(kind[:-len(" or an open file")])
        return inner and inner + " | IO[Any]"
    if kind in PATH_KINDS:
        return "_Path"
    if kind.partition(":")[0] in ("int", "count") and ":" in kind:
        return "SupportsIndex"
    return PLAIN.get(kind)


def literal(value):
    """The text of a default a stub may show as it is, else "..."."""
    if isinstance(value, SCALARS) and (not isinstance(value, float) or value == value and abs(value) != float("inf")):
        text = repr(value)
        if len(text) <= 60:
            return text
    return "..."


def value_type(value):
    """The annotation of a value the module holds."""
    if value is None:
        return "None"
    t = type(value)
    if t in (bool, int, float, str, bytes, dict, list, tuple, set):
        return t.__name__
    return "Any"


class Writer:
    def __init__(self, mod):
        self.mod = mod
        self.modname = mod.__name__
        self.imports = set()
        self.lines = []

    def ref(self, cls):
        """How the stub names a class of another module (a base)."""
        if cls.__module__ == "builtins":
            return cls.__qualname__
        if cls.__module__ == self.modname:
            return cls.__qualname__
        target = sys.modules.get(cls.__module__)
        obj = target
        for part in cls.__qualname__.split("."):
            obj = getattr(obj, part, None)
        if obj is not cls:
            return None
        self.imports.add("import " + cls.__module__)
        return cls.__module__ + "." + cls.__qualname__

    def params(self, table, drop_first=False):
        """The parameter list of a stub's def from the table's entries."""
        out, star_done, last_pos_only = [], False, -1
        entries = list(table)
        for i, e in enumerate(entries):
            if e[4] == "POSITIONAL_ONLY":
                last_pos_only = i
        for i, (name, kind, has_default, default, how) in enumerate(entries):
            if how == "KEYWORD_ONLY" and not star_done:
                out.append("*")
                star_done = True
            if how == "VAR_POSITIONAL":
                star_done = True
            prefix = {"VAR_POSITIONAL": "*", "VAR_KEYWORD": "**"}.get(how, "")
            text = prefix + name
            ann = None if i == 0 and drop_first else kind_type(kind)
            if ann and has_default and default is None and not ann.endswith("| None"):
                ann += " | None"
            if ann and how not in ("VAR_POSITIONAL", "VAR_KEYWORD"):
                text += ": " + ann
            if has_default:
                text += (" = " if ann else "=") + literal(default)
            out.append(text)
            if i == last_pos_only:
                out.append("/")
        return ", ".join(out)

    def function(self, indent, name, table, decorator=None, self_first=False):
        if decorator:
            self.lines.append("{}@{}".format(indent, decorator))
        ret = " -> None" if name == "__init__" else ""
        self.lines.append("{}def {}({}){}: ...".format(indent, name, self.params(table, self_first), ret))

    def klass(self, name, cls, signatures):
        bases = [self.ref(b) for b in cls.__bases__ if b is not object]
        if any(b is None for b in bases):
            self.imports.add("from typing import Any")
            bases = [b or "Any" for b in bases]
        self.lines.append("class {}{}:".format(name, "({})".format(", ".join(bases)) if bases else ""))
        n = len(self.lines)
        for key, raw in vars(cls).items():
            qual = "{}.{}".format(name, key)
            if key.startswith("_") and not (key.startswith("__") and qual in signatures):
                continue  # private, or the class's own data (__module__, __kit_preview__ ...)
            fn = getattr(raw, "__func__", raw)
            if qual in signatures:
                if isinstance(raw, staticmethod):
                    self.function("    ", key, signatures[qual], "staticmethod")
                elif isinstance(raw, classmethod):
                    self.function("    ", key, signatures[qual], "classmethod", self_first=True)
                else:
                    self.function("    ", key, signatures[qual], self_first=True)
            elif isinstance(raw, property):
                self.lines.append("    @property")
                self.lines.append("    def {}(self): ...".format(key))
                if raw.fset is not None:
                    self.lines.append("    @{}.setter".format(key))
                    self.lines.append("    def {}(self, value) -> None: ...".format(key))
            elif isinstance(fn, types.BuiltinFunctionType):
                raise RuntimeError("{}.{}: a method the kit did not record".format(self.modname, qual))
            else:
                t = value_type(raw)
                if t == "Any":
                    self.imports.add("from typing import Any")
                self.lines.append("    {}: {}".format(key, t))
        if len(self.lines) == n:
            self.lines.append("    ...")

    def module(self, mod):
        """Its constants, then its classes, then its functions, each group by name."""
        signatures = getattr(mod, "__kit_signatures__", {})
        groups = ([], [], [])
        for name, value in sorted(vars(mod).items()):
            if isinstance(value, type) and value.__name__ == name and value.__module__ == self.modname:
                groups[1].append((name, value))
            elif name in signatures and callable(value):
                groups[2].append((name, value))
            else:
                groups[0].append((name, value))
        for name, value in groups[0] + groups[1] + groups[2]:
            if name.startswith("_") or isinstance(value, types.ModuleType):
                continue
            own = getattr(value, "__module__", None) == self.modname
            if isinstance(value, type):
                if not own:
                    continue  # a class it imports
                if value.__name__ != name:
                    self.lines.append("{} = {}".format(name, value.__name__))
                else:
                    self.lines.append("")
                    self.klass(name, value, signatures)
                    self.lines.append("")
            elif name in signatures and callable(value):
                self.function("", name, signatures[name])
            elif callable(value) and not isinstance(value, SCALARS + (dict, list, tuple, set)):
                if own:
                    raise RuntimeError("{}.{}: a function the kit did not record".format(self.modname, name))
                continue  # a function it imports
            else:
                t = value_type(value)
                if t == "Any":
                    self.imports.add("from typing import Any")
                self.lines.append("{}: {}".format(name, t))

    def text(self):
        body = "\n".join(self.lines)
        if "_Path" in body:
            self.imports.add("from os import PathLike")
            self.imports.add("from typing import TypeAlias")
        for name in ("Any", "IO", "SupportsIndex"):
            if name + "[" in body or ": " + name in body or "| " + name in body:
                self.imports.add("from typing import " + name)
        head = [HEADER]
        doc = inspect.getdoc(self.mod)
        if doc:
            head.append('"""{}"""\n'.format(doc.replace("\\", "\\\\").replace('"""', '\\"\\"\\"')))
        typing = sorted(i[len("from typing import "):] for i in self.imports if i.startswith("from typing import "))
        others = sorted(i for i in self.imports if not i.startswith("from typing import "))
        if typing:
            others.append("from typing import " + ", ".join(typing))
        head.extend(line + "\n" for line in sorted(others))
        if "_Path" in body:
            head.append("\n_Path: TypeAlias = str | bytes | PathLike[str] | PathLike[bytes]\n")
        out = "".join(head) + "\n" + body.strip("\n") + "\n"
        while "\n\n\n\n" in out:
            out = out.replace("\n\n\n\n", "\n\n\n")
        return out


def stub_of(modname):
    mod = importlib.import_module(modname)
    w = Writer(mod)
    w.module(mod)
    return w.text()


def modules(tree):
    """(dotted name, the module's file, its stub's path) of every module of the tree."""
    for folder, dirs, files in os.walk(tree):
        dirs.sort()
        for f in sorted(files):
            if f.endswith(".so"):
                rel = os.path.relpath(os.path.join(folder, f), tree)
                name = rel.split(".")[0].replace(os.sep, ".")
                yield name, os.path.join(folder, f), os.path.join(folder, f.split(".")[0] + ".pyi")


def write(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            same = f.read() == text
    except OSError:
        same = False
    if same:
        os.utime(path)
        return
    tmp = path + ".new"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)


def main(tree, root):
    tree, root = os.path.abspath(tree), os.path.abspath(root)
    sys.path[0:0] = [tree, os.path.join(tree, "plugins"), os.path.join(root, "platform"),
                     os.path.join(root, "platform", "plugins")]
    # the switches change only which libraries a module binds, never what it defines
    for switch in ("data_io/segy", "data_io/javaseis"):
        os.environ.pop(switch, None)
    os.environ.setdefault("QT_QPA_PLATFORM", "offscreen")
    me = os.path.getmtime(__file__)
    stale = []
    for name, so, pyi in modules(tree):
        try:
            made = os.path.getmtime(pyi)
        except OSError:
            made = None
        if made is None or made < os.path.getmtime(so) or made < me:
            stale.append((name, pyi))
    have = {pyi for _, _, pyi in modules(tree)}
    for folder, _, files in os.walk(tree):
        for f in files:
            p = os.path.join(folder, f)
            if f.endswith(".pyi") and p not in have:
                os.unlink(p)  # its module is gone
    failed = 0
    for name, pyi in stale:
        # what a module prints as it loads is no part of the build's output
        saved = os.dup(1), os.dup(2)
        null = os.open(os.devnull, os.O_WRONLY)
        os.dup2(null, 1)
        os.dup2(null, 2)
        out, err = sys.stdout, sys.stderr
        sys.stdout = sys.stderr = io.StringIO()
        try:
            text = stub_of(name)
            error = None
        except Exception as e:  # noqa: BLE001 - said below, the build goes on
            text, error = None, e
        finally:
            sys.stdout, sys.stderr = out, err
            os.dup2(saved[0], 1)
            os.dup2(saved[1], 2)
            for fd in (null,) + saved:
                os.close(fd)
        if text is None:
            failed += 1
            print("stubs: no stub for {}: {}: {}".format(name, type(error).__name__, error), file=sys.stderr)
            if os.path.exists(pyi):
                os.unlink(pyi)
            continue
        write(pyi, text)
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:3]))
