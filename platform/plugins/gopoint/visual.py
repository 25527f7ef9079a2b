"""Marker visual of the host (minimal stand-in; replaced by a VisPy visual)."""


class Markers:
    def __init__(self, **kwargs):
        self.settings = dict(kwargs)
        self.queryable_in_3d = False
        self.host_dob = None

    def easy_update(self, **kwargs):
        self.settings.update(kwargs)
