"""Every function a module binds goes through the kit, which records its
parameters (their names and kinds) and converts those of the kit's types by
name. A parameter whose name says it is a path or a whole number must be of one
of those types: one of a plain object or a C++ integer would take a pipe, a
float or a number beyond its field past every refusal of the kit, and out of
the derived tables of hostile arguments."""
import importlib
import re
import types

import pytest

from bindings import base_kind, bindings, int_field, module_names

# names that say a path, and names that say a whole number
PATH_NAME = re.compile(r"^(fn|\w+fn|file|file_name|filename|path|folder|dir)$")
COUNT_NAME = re.compile(r"^(n[a-z_]*|N[A-Z_]+|i|iframe|fold|count)$")
NOT_COUNTS = {"name", "names", "new_name"}  # words that begin with n and are no counts

PATH_KINDS = {"path", "target", "text file", "text file for a parser", "binary file", "dataset folder"}

ALL = bindings(private=True)


def is_path_kind(kind):
    return base_kind(kind).replace(" or an open file", "") in PATH_KINDS


def functions_of(name):
    """{qualname: the function} of every function made in C++ that the module
    holds: its own functions and the methods of its own classes. The methods
    that make a picklable function's class pickle and print are its own."""
    mod = importlib.import_module(name)
    found = {}
    for attr, value in vars(mod).items():
        if isinstance(value, types.BuiltinFunctionType) and value.__module__ == name:
            found[attr] = value
        if type(value).__name__ == attr + "_function" and type(value).__module__ == name:
            found[attr] = value  # a picklable function: its class is no class of the module's
        if not isinstance(value, type) or value.__module__ != name or value.__name__ != attr:
            continue
        for key, raw in vars(value).items():
            fn = getattr(raw, "__func__", raw)
            if isinstance(fn, types.BuiltinFunctionType):
                found["{}.{}".format(attr, key)] = fn
    return found


@pytest.mark.parametrize("name", module_names(private=True))
def test_every_function_a_module_binds_is_recorded(name):
    mod = importlib.import_module(name)
    recorded = set(getattr(mod, "__kit_signatures__", {}))
    missing = sorted(q for q in functions_of(name) if q not in recorded)
    assert not missing, "bound past kit::def and the class builder: {}".format(missing)


def offenders():
    """(binding, parameter, why) of every parameter that bypasses the kit's types."""
    out = []
    for b in ALL:
        for p in b.params:
            if p.kind == "c++ integer":
                out.append((b.id, p.name, "a C++ integer converted by pybind11"))
            elif PATH_NAME.match(p.name) and not is_path_kind(p.kind):
                out.append((b.id, p.name, "a path of kind {!r}".format(p.kind)))
            elif COUNT_NAME.match(p.name) and p.name not in NOT_COUNTS and not int_field(base_kind(p.kind)):
                out.append((b.id, p.name, "a whole number of kind {!r}".format(p.kind)))
    return out


def test_paths_and_whole_numbers_are_parameters_of_the_kits_types():
    assert not offenders(), "\n".join("{}({}): {}".format(*o) for o in offenders())


def test_the_rules_see_what_they_are_meant_to():
    # the names of the parameters that the rules hold to a kit type
    assert all(PATH_NAME.match(n) for n in ("fn", "fufn", "seisfn", "stfhfn", "filename", "file_name", "path"))
    assert all(COUNT_NAME.match(n) for n in ("npanel", "nthread", "n_jobs", "NXL", "iframe", "fold", "i"))
    assert not any(PATH_NAME.match(n) for n in ("prop_name", "db_sqlite", "dfn_x", "profile"))
    # and the table of bindings is not empty: every module records its functions
    assert len(ALL) > 150 and {p.kind for b in ALL for p in b.params} >= {"text file", "count:int64", "target"}
