"""GOCAD Voxet reader entry of the host: not available here."""


def load_cube(fn, prop_names, survey=None, object_name=None):
    raise NotImplementedError("Voxet import is not available.")
