"""Tables of the survey geometry."""


class SurveyTables:
    pass
