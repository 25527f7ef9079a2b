"""Host paths of the survey-corner file readers."""
