"""Small edits of files in tests."""


def edit(path, old, new):
    """Replace `old` (which must be there) by `new` in the text file at `path`."""
    with open(path) as f:
        text = f.read()
    assert old in text
    with open(path, "w") as f:
        f.write(text.replace(old, new))
