"""Host path of the cube class: the very class of plugins.gocube.cube."""
from plugins.gocube.cube import Cube  # noqa: F401
