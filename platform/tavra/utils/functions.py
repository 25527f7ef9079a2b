"""Small host helpers."""


def myprint(*args, **kwargs):
    """Print-like output of the host: the items separated by blanks, one line."""
    print(*args, **kwargs)
