"""Host path of the survey-geometry object."""
from plugins.gosurvey.survey import Survey

__all__ = ["Survey"]
