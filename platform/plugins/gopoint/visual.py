"""Marker visual of the host: one marker per vertex, in a 2D or 3D viewer."""
import numpy as np

from tavra.utils.quiet_imports import vispy_loading

with vispy_loading():
    from vispy import scene
    from vispy.color import ColorArray

# keyword -> default, in the order set_data takes them
_SETTINGS = {
    "pos": None,
    "symbol": "disc",
    "size": 10.0,
    "edge_width": 1.0,
    "edge_color": "black",
    "face_color": "white",
}


class Markers(scene.visuals.Markers):
    """VisPy markers that the data object made (``host_dob``) and updates
    through ``easy_update``; ``queryable_in_3d`` tells the 3D viewer whether
    the markers answer picks."""

    def __init__(self, parent=None, **kwargs):
        unknown = set(kwargs) - set(_SETTINGS)
        if unknown:
            raise TypeError("unknown marker settings: {}".format(sorted(unknown)))
        super().__init__(parent=parent)
        self.unfreeze()
        self.queryable_in_3d = False
        self.host_dob = None
        self._settings = dict(_SETTINGS)
        self.freeze()
        self.easy_update(**kwargs)

    def easy_update(self, **kwargs):
        """Change the named settings only; the others keep their values."""
        unknown = set(kwargs) - set(_SETTINGS)
        if unknown:
            raise TypeError("unknown marker settings: {}".format(sorted(unknown)))
        if not kwargs:
            return
        settings = self._settings
        settings.update(kwargs)
        pos = settings["pos"]
        if pos is not None:
            pos = np.asarray(pos)
        n = None if pos is None else len(pos)
        # Per-vertex colours left from before a crop no longer match the
        # rows: the markers keep the first of them.
        for key in ("face_color", "edge_color"):
            settings[key] = _fit_colors(settings[key], n)
        self.set_data(pos=pos, symbol=settings["symbol"], size=settings["size"],
                      edge_width=settings["edge_width"], edge_color=settings["edge_color"],
                      face_color=settings["face_color"])


def _fit_colors(color, n):
    if not isinstance(color, str) and np.size(color) == 0:
        color = _SETTINGS["face_color"]  # colours of no vertex at all
    rgba = ColorArray(color).rgba
    if len(rgba) == 1:
        return rgba[0]
    if n is None or len(rgba) == n:
        return rgba
    return rgba[0]
