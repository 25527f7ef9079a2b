"""Import every built deliverable under both of its names."""
import importlib
import os

import plugins


def deliverables():
    names = []
    for base in plugins.__path__:
        for dirpath, _, files in os.walk(base):
            for f in files:
                if f.endswith(".so"):
                    rel = os.path.relpath(os.path.join(dirpath, f.split(".")[0]), base)
                    names.append(rel.replace(os.sep, "."))
    return sorted(set(names))


def run(ctx):
    for name in deliverables():
        a = importlib.import_module("plugins." + name)
        b = importlib.import_module(name)
        assert a is not b
        ctx.say("imported plugins.{0} and {0}".format(name))
