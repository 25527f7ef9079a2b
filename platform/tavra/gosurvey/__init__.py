"""Host paths of the survey-geometry plug-ins."""
