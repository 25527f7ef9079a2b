"""Helpers of the scripts that render on an X display (they run in a subprocess
with this folder on sys.path)."""


class FailingRender:
    """A canvas whose region renders fail, for a pick that must put everything
    back; whole-canvas renders still work."""

    def __init__(self, canvas):
        self.canvas = canvas
        self.transforms = canvas.transforms

    def render(self, region=None, bgcolor=None):
        if region is None:
            return self.canvas.render()
        raise RuntimeError("render failed")
