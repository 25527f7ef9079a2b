"""Settings constants of the host."""
import datetime
import os

COORDINATE_PROPERTY_NAMES = ["X", "Y", "Z"]
DEFAULT_PROPERTY_NAMES = ["X", "Y", "Z", "IL", "XL"]
DELIMITER2CHAR = {
    "comma": ",",
    "space": " ",
    "tab": "\t",
    "semicolon": ";",
    "colon": ":",
    "bar": "|",
}
FILTER_ALL_FILES = ";;All files (*)"
JAVASEIS_DATA_SECONDARIES = ["."]
LMT_LST_DELTA = datetime.timedelta(seconds=1)
NCORE = os.cpu_count() or 1
SECTION_TYPES = ["iline", "xline", "depth"]
SURVEY_BOX_LINE = "survey_box_line"
SURVEY_BOX_LABEL = "survey_box_label"
point_in_polygon_use_mpltpath = True
point_in_polygon_use_shapely = True
