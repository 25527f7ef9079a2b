"""The host's cube data object (the class lives in the plug-in module plugins.gocube.cube)."""
