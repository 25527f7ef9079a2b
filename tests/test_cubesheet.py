"""Cube information tables."""
import pytest

from plugins.gocube import cubesheet


@pytest.fixture
def shown(monkeypatch):
    """What the makers hand to the host's table factory; titles marked as translated."""
    calls = []

    def list2table(listData, column_names, table_name=None):
        calls.append((listData, column_names, table_name))
        return "widget"

    monkeypatch.setattr(cubesheet, "list2table", list2table)
    monkeypatch.setattr(cubesheet, "_", lambda t: "tr:" + t)
    return calls


VXYZ = {"AXIS_ORX": 0, "AXIS_ORY": 0, "AXIS_ORZ": 100, "AXIS_ILX": 0, "AXIS_ILY": 250,
        "AXIS_ILZ": 100, "AXIS_XLX": 400, "AXIS_XLY": 0, "AXIS_XLZ": 100, "AXIS_DPX": 0,
        "AXIS_DPY": 0, "AXIS_DPZ": 2100}
PARM = {"PANEL_INC": 25.0, "PANEL_UNIT": "METERS", "PNDX": 0.0, "PNDY": 25.0,
        "TRACE_INC": 12.5, "TRACE_UNIT": "FEET", "TRDX": 12.5, "TRDY": 0.0,
        "SAMPLE_INC": 4.0, "SAMPLE_UNIT": "MSECS"}
SGMT = {"P1_ILNO": 1, "P1_XLNO": 10, "P1_CRSX": 1.5, "P1_CRSY": 2.5, "P2_ILNO": 1, "P2_XLNO": 20,
        "P2_CRSX": 3.5, "P2_CRSY": 4.5, "P3_ILNO": 5, "P3_XLNO": 10, "P3_CRSX": 5.5, "P3_CRSY": 6.5}


def test_corner_table(shown):
    assert cubesheet.dict_vxyz_table(VXYZ) == "widget"
    rows, columns, title = shown[0]
    assert columns == ["Axis", "X", "Y", "Z", "Length"] and title == "tr:Cube corner coordinate"
    assert rows == [["origin", 0, 0, 100, 0.0], ["iline", 0, 250, 100, 250.0],
                    ["xline", 400, 0, 100, 400.0], ["diagonal", 400, 250, 100, 471.6990566028302],
                    ["depth", 0, 0, 2100, 2000]]
    # number types follow the inputs: the depth length stays an integer
    assert type(rows[4][4]) is int and type(rows[0][4]) is float


def test_corner_table_upward_depth_and_skewed_axes(shown):
    v = dict(VXYZ, AXIS_DPZ=50.0, AXIS_ILX=100.0)
    cubesheet.dict_vxyz_table(v)
    rows = shown[0][0]
    assert rows[4][4] == -50.0
    diag = rows[3][4]
    assert rows[3][1:3] == [500.0, 250]
    assert diag == pytest.approx((500.0 ** 2 + 250 ** 2) ** 0.5)
    assert diag != pytest.approx((rows[1][4] ** 2 + rows[2][4] ** 2) ** 0.5)


def test_other_tables(shown):
    vidx = {"IL_FRST": "100", "IL_LAST": 200, "IL_NCRT": 2, "IL_AMNT": 51, "XL_FRST": 1,
            "XL_LAST": 9, "XL_NCRT": 1, "XL_AMNT": 9, "DP_FRST": 0.0, "DP_LAST": 8.0,
            "DP_NCRT": 4.0, "DP_AMNT": 3, "OTHER": 1}
    cubesheet.dict_vidx_table(vidx)
    cubesheet.dict_sgmt_table(SGMT)
    cubesheet.dict_parm_table(PARM)
    assert shown[0] == ([["iline", "100", 200, 2, 51], ["xline", 1, 9, 1, 9], ["depth", 0.0, 8.0, 4.0, 3]],
                        ["Axis", "First", "Last", "Increment", "Amount"], "tr:Cube physical index")
    assert shown[1] == ([["Point A", 1, 10, 1.5, 2.5], ["Point B", 1, 20, 3.5, 4.5],
                         ["Point C", 5, 10, 5.5, 6.5]],
                        ["Corner", "ILNO", "XLNO", "X", "Y"], "tr:Survey geometry")
    rows, columns, title = shown[2]
    assert rows == [["PANEL", "iline", 25.0, "METERS", 0.0, 25.0],
                    ["TRACE", "xline", 12.5, "FEET", 12.5, 0.0],
                    ["SAMPLE", "depth", 4.0, "MSECS", 0, 0]]
    assert type(rows[2][4]) is int
    assert columns == ["Name", "Axis", "Step", "Unit", "DeltaX", "DeltaY"]
    assert title == "tr:QMX binary cube parameters"


@pytest.mark.parametrize("maker, d, key", [
    ("dict_parm_table", PARM, "PNDY"),
    ("dict_vxyz_table", VXYZ, "AXIS_DPZ"),
    ("dict_sgmt_table", SGMT, "P3_CRSY"),
    ("dict_vidx_table", {"IL_FRST": 1}, "IL_LAST"),
])
def test_missing_key_fails_before_the_table(shown, maker, d, key):
    d = {k: v for k, v in d.items() if k != key}
    with pytest.raises(KeyError):
        getattr(cubesheet, maker)(d)
    assert shown == []


def test_positional_only_and_host_widget(qtbot):
    with pytest.raises(TypeError):
        cubesheet.dict_parm_table(dict_parm=PARM)
    table = cubesheet.dict_parm_table(PARM)
    qtbot.addWidget(table)
    assert (table.rowCount(), table.columnCount()) == (3, 6)
    assert table.item(1, 3).text() == "FEET"
