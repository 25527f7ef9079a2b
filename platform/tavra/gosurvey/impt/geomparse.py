"""Host path of the survey-corner file reader."""
from plugins.gosurvey.impt.geomparse import read_sgmt

__all__ = ["read_sgmt"]
