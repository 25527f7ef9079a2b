"""Cube grid dictionary helpers."""
import pytest

from plugins.gocube.function import vidx_dict2list, vidx_format_dtype

ORDER = ["IL_FRST", "IL_LAST", "IL_NCRT", "IL_AMNT", "XL_FRST", "XL_LAST", "XL_NCRT",
         "XL_AMNT", "DP_FRST", "DP_LAST", "DP_NCRT", "DP_AMNT"]


def mixed():
    return {"IL_FRST": "100", "IL_LAST": 200.0, "IL_NCRT": 2, "IL_AMNT": 51.0,
            "XL_FRST": " -5 ", "XL_LAST": 12.9, "XL_NCRT": 1, "XL_AMNT": 18,
            "DP_FRST": 0, "DP_LAST": "2000", "DP_NCRT": "4", "DP_AMNT": 501.0, "OTHER": "x"}


def test_format_dtype_converts_in_place_and_is_idempotent():
    d = mixed()
    assert vidx_format_dtype(d) is None
    assert [d[k] for k in ORDER] == [100, 200, 2, 51, -5, 12, 1, 18, 0.0, 2000.0, 4.0, 501]
    assert [type(d[k]) for k in ORDER] == [int] * 8 + [float] * 3 + [int]
    assert d["OTHER"] == "x"
    before = dict(d)
    vidx_format_dtype(d)
    assert d == before and [type(d[k]) for k in ORDER] == [type(before[k]) for k in ORDER]
    assert vidx_format_dtype({**mixed(), "IL_FRST": -2.5}) is None


def test_format_dtype_missing_key_leaves_partial_state():
    d = mixed()
    del d["XL_NCRT"]
    with pytest.raises(KeyError):
        vidx_format_dtype(d)
    assert d["XL_LAST"] == 12 and d["XL_AMNT"] == 18 and d["DP_LAST"] == "2000"


@pytest.mark.parametrize("bad, exc", [("10.5", ValueError), ("", ValueError), ([1], TypeError)])
def test_format_dtype_bad_value_leaves_partial_state(bad, exc):
    d = mixed()
    d["XL_FRST"] = bad
    with pytest.raises(exc):
        vidx_format_dtype(d)
    assert d["IL_AMNT"] == 51 and d["XL_LAST"] == 12.9


def test_dict2list_order_and_no_conversion():
    d = mixed()
    rev = dict(reversed(list(d.items())))
    assert vidx_dict2list(d) == vidx_dict2list(rev) == [d[k] for k in ORDER]
    assert vidx_dict2list(d)[0] == "100"
    assert d == mixed()
    del d["DP_AMNT"]
    with pytest.raises(KeyError):
        vidx_dict2list(d)


def test_positional_only():
    with pytest.raises(TypeError):
        vidx_format_dtype(dict_vidx=mixed())
    with pytest.raises(TypeError):
        vidx_dict2list(dict_vidx=mixed())
