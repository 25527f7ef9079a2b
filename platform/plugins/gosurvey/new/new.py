"""Surveys made by the host for cubes that come without one."""


def new_survey_ofgrid(dict_vidx):
    """A survey for a grid that has no map placement: map X is the crossline
    number and map Y the inline number. An axis of a single line is widened by one
    line so that the corners still span a plane."""
    from tavra.gosurvey.survey import Survey
    il0, il1 = int(float(dict_vidx["IL_FRST"])), int(float(dict_vidx["IL_LAST"]))
    xl0, xl1 = int(float(dict_vidx["XL_FRST"])), int(float(dict_vidx["XL_LAST"]))
    il0, il1 = min(il0, il1), max(il0, il1)
    xl0, xl1 = min(xl0, xl1), max(xl0, xl1)
    if il1 == il0:
        il1 = il0 + 1
    if xl1 == xl0:
        xl1 = xl0 + 1
    dict_sgmt = {
        "P1_ILNO": il0, "P1_XLNO": xl0, "P1_CRSX": float(xl0), "P1_CRSY": float(il0),
        "P2_ILNO": il0, "P2_XLNO": xl1, "P2_CRSX": float(xl1), "P2_CRSY": float(il0),
        "P3_ILNO": il1, "P3_XLNO": xl0, "P3_CRSX": float(xl0), "P3_CRSY": float(il1),
    }
    survey = Survey("survey_of_grid")
    survey.set_geometry(dict_sgmt)
    survey.initialize()
    return survey
