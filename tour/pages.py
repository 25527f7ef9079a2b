"""What the page steps share: confirming a page, and data objects for its grab rows."""


class Named:
    """A data object of some kind, as far as a grab row reads it."""

    def __init__(self, name, kind):
        self.name, self.geometry_type = name, kind


def confirm(page):
    """Confirm the page once and close it; returns what it emitted."""
    got = []
    page.sig_start.connect(lambda *a: got.append(a))
    page.apply()
    page.close()
    page.deleteLater()
    return got[0]
