"""The module kit, through its test-only module."""
import logging
import math
import pickle
import sys
import threading
import warnings
from decimal import Decimal
from fractions import Fraction
from types import SimpleNamespace

import numpy as np
import pytest
from hypothesis import example, given
from hypothesis import strategies as st

import _kittest as kt
from roundtrip import exact_percent, examples


def test_class_on_python_base_with_init_property_and_module_attribute():
    class Base:
        def __init__(self, a=0):
            self.a = a

    Made = kt.make_class((Base,))
    assert Made.__module__ == "_kittest" and Made.__qualname__ == "Made"
    assert Made.__doc__ == "a made class" and Made.KIND == "made"
    obj = Made(5)
    assert obj.a == 5 and obj.value == 1          # base __init__ through super()
    assert obj.twice(4) == 8 and obj.twice() == 6  # keyword default
    kt.FACTOR = 10                                 # read when the method runs
    try:
        assert obj.twice(4) == 40
    finally:
        kt.FACTOR = 2
    obj.doubled = "7"
    assert obj.value == 7 and obj.doubled == 14
    assert Made.half(3) == 1.5

    class Sub(Made):                               # subclassable from Python
        def twice(self, x=3):
            return "override"
    assert Sub().twice() == "override"


def test_qt_class_with_signal(qtbot):
    from qtpy import QtWidgets
    Made = kt.make_class((QtWidgets.QDialog,), True)
    dlg = Made()
    qtbot.addWidget(dlg)
    got = []
    dlg.sig.connect(lambda s, i: got.append((s, i)))
    dlg.sig.emit("a", 3)
    assert got == [("a", 3)]


def test_instance_dict_order():
    assert list(vars(kt.Plain())) == ["a", "b"]


@pytest.mark.parametrize("name", ["export_parms_manager", "a_method_named_well_past_sixteen_chars"])
def test_long_method_names_are_kept(name):
    method = getattr(kt.Plain(), name)
    assert method() == 1 and method.__func__.__name__ == name


# What threads other than the caller's report while the pool runs (its own
# threads: an object freed in a broken state, a callback that failed) is held
# back: dropped when the pool ran out of memory, whose error says so alone,
# else passed on once the pool is done.
@pytest.mark.parametrize("error", [MemoryError, ValueError])
def test_a_pool_that_ran_out_of_memory_reports_that_alone(monkeypatch, caplog, error):
    def report():
        try:
            raise KeyError("printed by a thread of the pool")
        except KeyError:
            sys.excepthook(*sys.exc_info())
        logging.getLogger("concurrent.futures").error("logged by a thread of the pool")

    def parallel(n_jobs):
        def run(jobs):
            assert [job[1] for job in jobs] == [(3,)]
            thread = threading.Thread(target=report)
            thread.start()
            thread.join()
            raise error("the pool")
        return run

    kt.bind("joblib", "delayed")
    monkeypatch.setattr(kt, "Parallel", parallel, raising=False)
    printed = []
    monkeypatch.setattr(sys, "excepthook", lambda *exc: printed.append(str(exc[1])))
    hook = sys.excepthook
    with pytest.raises(error, match="^the pool$"):
        kt.run_pool([(3,)], 1)
    assert sys.excepthook is hook
    passed_on = error is not MemoryError
    assert printed == (["'printed by a thread of the pool'"] if passed_on else [])
    assert ("logged by a thread of the pool" in caplog.text) == passed_on
    # the caller's own thread is never held
    logging.getLogger("concurrent.futures").error("logged by the caller")
    assert "logged by the caller" in caplog.text


def test_picklable_function_round_trip_and_pool():
    f = pickle.loads(pickle.dumps(kt.square))
    assert f is kt.square and f(3) == 9
    from joblib import Parallel, delayed
    assert Parallel(n_jobs=2)(delayed(kt.square)(i) for i in range(4)) == [0, 1, 4, 9]


@pytest.mark.parametrize("fn,arg,expected", [
    (kt.py_int, " +100 ", 100), (kt.py_int, 12.9, 12), (kt.py_int, -2.5, -2),
    (kt.py_float, " 1250.5 ", 1250.5), (kt.py_float, "1e3", 1000.0), (kt.py_float, "1_0", 10.0),
    (kt.py_str, 101.0, "101.0"),
])
def test_python_conversions(fn, arg, expected):
    out = fn(arg)
    assert out == expected and type(out) is type(expected)


@pytest.mark.parametrize("fn,arg", [(kt.py_int, "100.0"), (kt.py_int, ""), (kt.py_float, "x")])
def test_python_conversions_refuse(fn, arg):
    with pytest.raises(ValueError):
        fn(arg)


BIG = 2 ** 63
# a long double a double would take for 5
LONG_FRACTION = np.longdouble(5) + np.longdouble(2) ** -60
with warnings.catch_warnings():
    warnings.simplefilter("ignore")
    TINY = np.longdouble("1e-4940")  # a long double below a double's least


@pytest.mark.parametrize("value,how,expected", [
    # int() takes what it takes in Python; operator.index() whole numbers only
    (12.9, "int", 12), (" -7 ", "int", -7), (np.float32(3.5), "int", 3), (True, "int", 1),
    (np.int64(-BIG), "index", -BIG), (np.uint8(200), "index", 200), (False, "index", 0),
    (BIG - 1, "index", BIG - 1), (-2 ** 31, "int32", -2 ** 31), (1, "count", 1), (2.5, "count", 2),
    # a bound that is only compared with keeps its side of the range
    (10 ** 30, "held", BIG - 1), (-10 ** 30, "held", -BIG), (5, "held", 5),
    # as a grid's values come: whole numbers, also as floats or text, nothing cut off
    (6.0, "exact", 6), (" -4 ", "exact", -4), (np.float32(2.0), "exact", 2), (np.uint64(2 ** 64 - 1), "held", BIG - 1),
    (np.int16(-3), "exact", -3), (b"12", "exact", 12), (2.0 ** 62, "exact", 2 ** 62), ("7", "amount", 7),
    # a grid's, where a text spells a decimal integer
    (" -4\n", "grid", -4), ("+12", "grid", 12), (b" 6 ", "grid", 6), (6.0, "grid", 6), (Decimal("5"), "grid", 5),
    (np.uint8(3), "amount", 3),
    (" 1.5 ", "finite", 1.5), (np.float32(0.25), "finite", 0.25), (3, "finite", 3.0),
    # a number a double does not hold, as the number it is
    (Decimal("5"), "exact", 5), (Fraction(10, 2), "exact", 5), (np.longdouble(2) ** 62 + 1, "exact", 2 ** 62 + 1),
    (Decimal("1000.50000000000000000001"), "nearest", 1001), (Fraction(2001, 2), "nearest", 1000),
    (np.longdouble(1000.5) + np.longdouble(2) ** -50, "nearest", 1001), (2.5, "nearest", 2), (-0.5, "nearest", 0),
    (Decimal("1E+400"), "nearest", 10 ** 400), ("1000.50000000000000000001", "nearest", 1001), (np.int64(7), "nearest", 7),
    # NumPy's bool as Python's, whatever NumPy's version says of its __index__
    (np.bool_(True), "index", 1), (np.bool_(False), "index", 0), (True, "index", 1),
])
def test_whole_numbers_convert_as_python_takes_them(value, how, expected):
    got = kt.whole(value, how)
    assert got == expected and type(got) is type(expected)


@pytest.mark.parametrize("value,how,error,message", [
    (BIG, "index", ValueError,
     "the value = 9223372036854775808 does not fit in a signed 64-bit integer "
     "(-9223372036854775808 to 9223372036854775807)"),
    (-2.0 ** 64, "int", ValueError, "the value = -18446744073709551616 does not fit in"),  # int() first
    (np.uint64(2 ** 64 - 1), "index", ValueError, "the value = 18446744073709551615 does not fit"),
    (2 ** 31, "int32", ValueError, "the value = 2147483648 does not fit in a signed 32-bit integer "
                                   "(-2147483648 to 2147483647)"),
    (0, "count", ValueError, "the count = 0 is below 1"),
    (0.9, "count", ValueError, "the count = 0 is below 1"),
    (-BIG - 1, "count", ValueError, "the count = -9223372036854775809 does not fit"),
    (2.0, "index", TypeError, "the value must be an integer, not float: 2.0"),
    # what int() does not take, named
    (float("inf"), "int", ValueError, "the value = inf is not a whole number"),
    ("12.5", "int", ValueError, "the value = '12.5' is not a whole number"),
    (None, "int", TypeError, "the value must be a whole number, not NoneType: None"),
    # what it would cut, or takes only as a bool
    (3.5, "exact", ValueError, "the value = 3.5 is not a whole number"),
    (np.float64("nan"), "exact", ValueError, "the value = nan is not a whole number"),
    ("4.0", "exact", ValueError, "the value = '4.0' is not a whole number"),
    (True, "exact", TypeError, "the value must be a whole number, not bool: True"),
    (np.bool_(True), "exact", TypeError, "the value must be a whole number, not numpy.bool_"),
    (1j, "exact", TypeError, "the value must be a whole number, not complex"),
    ([4], "exact", TypeError, "the value must be a whole number, not list"),
    (2.0 ** 64, "exact", ValueError, "the value = 18446744073709551616 does not fit"),
    (0.0, "amount", ValueError, "the amount = 0 is below 1"),
    # texts int() reads otherwise than the grid's own formatting, or cuts
    ("6.0", "grid", ValueError, "the value = '6.0' is not a whole number"),
    ("1_0", "grid", ValueError, "the value = '1_0' is not a whole number"),
    ("\u0662", "amount", ValueError, "the amount = '\u0662' is not a whole number"),
    (b"1_0", "amount", ValueError, "the amount = b'1_0' is not a whole number"),
    ("", "grid", ValueError, "the value = '' is not a whole number"),
    ("-", "grid", ValueError, "the value = '-' is not a whole number"),
    ("4\x1c", "grid", ValueError, "the value = '4\\x1c' is not a whole number"),
    ("0", "amount", ValueError, "the amount = 0 is below 1"),
    (np.ma.array(5, mask=True), "amount", ValueError, "the amount is masked: it holds no value"),
    (True, "amount", TypeError, "the amount must be a whole number, not bool"),
    # a finite real: a number or its text
    (float("nan"), "finite", ValueError, "the value = nan is not a finite number"),
    ("-inf", "finite", ValueError, "the value = '-inf' is not a finite number"),
    (10 ** 400, "finite", ValueError, "the value = 1000"),
    ("x", "finite", ValueError, "the value = 'x' is not a finite number"),
    (False, "finite", TypeError, "the value must be a number, not bool: False"),
    (np.complex64(1), "finite", TypeError, "the value must be a number, not numpy.complex64"),
    (None, "finite", TypeError, "the value must be a number, not NoneType"),
    # judged as the number it is: not whole where its double is, finite beyond a double's range
    (Fraction(5 * 10 ** 17 + 1, 10 ** 17), "exact", ValueError,
     "the value = Fraction(500000000000000001, 100000000000000000) is not a whole number"),
    (Decimal("5.00000000000000000001"), "exact", ValueError,
     "the value = Decimal('5.00000000000000000001') is not a whole number"),
    (LONG_FRACTION, "exact", ValueError, "the value = {!r} is not a whole number".format(LONG_FRACTION)),
    (Decimal("NaN"), "exact", ValueError, "the value = Decimal('NaN') is not a whole number"),
    (Decimal("1E+400"), "finite", ValueError,
     "the value = Decimal('1E+400') is beyond the range of a 64-bit float (+-1.7976931348623157e+308)"),
    ("1e400", "finite", ValueError, "the value = '1e400' is beyond the range of a 64-bit float"),
    (-10 ** 400, "finite", ValueError, "the value = -1000"),
    (Decimal("NaN"), "finite", ValueError, "the value = Decimal('NaN') is not a finite number"),
    (np.longdouble("inf"), "finite", ValueError, "the value = inf is not a finite number"),
    (np.array(5.5), "index", TypeError, "the value must be an integer, not numpy.ndarray: array(5.5)"),
    (True, "nearest", TypeError, "the value must be a number, not bool"),
    (Decimal("-Infinity"), "nearest", ValueError, "the value = Decimal('-Infinity') is not a finite number"),
    (np.longdouble("nan"), "nearest", ValueError, "the value = nan is not a finite number"),
    ("x", "nearest", ValueError, "the value = 'x' is not a finite number"),
])
def test_whole_numbers_that_do_not_convert_or_fit(value, how, error, message):
    with pytest.raises(error) as e:
        kt.whole(value, how)
    assert str(e.value).startswith(message)
    if "beyond the range" in message:
        assert "finite" not in str(e.value)


MASKED_ROW = np.ma.array([1.0, 2.0, 3.0], mask=[0, 1, 0])


# The door of values: a mask at any depth, named by where it lies; what masks
# nothing passes as it is.
@pytest.mark.parametrize("value,message", [
    (np.ma.masked, "the value is masked: it holds no value"),
    (np.ma.array(5, mask=True), "the value is masked: it holds no value"),
    (MASKED_ROW, "the value holds a masked value, at index 1: no value is there to write"),
    (np.ma.array([[1, 2], [3, 4]], mask=[[0, 0], [0, 1]]), "the value holds a masked value, at index (1, 1)"),
    ([MASKED_ROW, np.ones(3)], "the value[0] holds a masked value, at index 1"),
    ([1.0, np.ma.masked, 3.0], "the value[1] is masked"),
    ((1, (2, np.ma.array(7, mask=True))), "the value[1][1] is masked"),
    ({"cdpX": [1, 2], "cdpY": {0: 1, 1: np.ma.masked}}, "the value['cdpY'][1] is masked"),
    (np.array([1, None, np.ma.masked], dtype=object), "the value[2] is masked"),
    (np.array([[1, 2], [3, MASKED_ROW]], dtype=object), "the value[1, 1] holds a masked value, at index 1"),
    (np.ma.array(np.array([1, np.ma.masked], dtype=object)), "the value[1] is masked"),
])
def test_the_door_of_values_refuses_a_mask_at_any_depth(value, message):
    with pytest.raises(ValueError) as e:
        kt.unmasked(value)
    assert str(e.value).startswith(message)


def test_the_door_of_values_lets_what_masks_nothing_pass():
    loop = [1, 2]
    loop.append(loop)
    for value in [5, 2.5, "x", None, np.ma.array([1, 2]), np.ones((2, 2)), [np.ma.array([1.0]), (2, {"a": 3})],
                  np.array([1, "a", None], dtype=object), loop, {"k": np.ma.array(5)}]:
        assert kt.unmasked(value) is value
    # an argument of the kit's types passes it too: a 0-d masked count is none
    with pytest.raises(ValueError, match="^count is masked: it holds no value$"):
        kt.typed(np.ma.array(5, mask=True), 1)


# %-formats of fixed and floating point, every flag, width and precision
PERCENT_FORMATS = ["%.3f", "%f", "%.0f", "%#.0f", "%e", "%.0e", "%#.0e", "%E", "%.18e", "%g", "%G", "%#g", "%.0g",
                   "%.1g", "%10.4g", "%-12.5e", "%+.2f", "% .3f", "%010.3f", "%-010.3f", "X=%.1f%%", "%F", "%.20g",
                   "%#.3g", "%+08.2e", "%lf", "%.30f", "%5.0f", "%#10.2G", "%9.9f", "%19.9e",
                   # Python's % passes length modifiers over; the sign flag wins over the blank one
                   "%Lf", "%.3Le", "%hg", "% +.3f", "%+ e", "% -+9.2f"]


@examples(300)
@given(x=st.floats(allow_nan=False, allow_infinity=False), fmt=st.sampled_from(PERCENT_FORMATS))
@example(x=2.675, fmt="%.2f")
@example(x=0.125, fmt="%.2f")
@example(x=9.5, fmt="%.0f")
@example(x=-0.0, fmt="%+.1f")
@example(x=999999.5, fmt="%g")
@example(x=5e-324, fmt="%.30e")
def test_percent_formats_a_double_given_exactly_as_python_formats_the_double(x, fmt):
    # a double's exact value as a Fraction (a negative zero as a Decimal's),
    # and the tests' own reference of it, are formatted as Python formats the double
    exact = Fraction(x) if x or math.copysign(1, x) > 0 else Decimal("-0")
    assert kt.percent(fmt, exact) == fmt % x
    assert exact_percent(fmt, exact) == fmt % x


@examples(300)
@given(v=st.decimals(allow_nan=False, allow_infinity=False) | st.fractions() | st.integers(-2 ** 80, 2 ** 80) |
       st.floats(-1e300, 1e300).map(lambda f: np.longdouble(f) / np.longdouble(3)) |
       st.sampled_from([Decimal("1.0005000000000000000001"), Decimal("0.0005"), Decimal("-0"), 2 ** 53 + 1,
                        Fraction(2 ** 60 + 1, 2 ** 61), Decimal("1E+400"), np.longdouble("1e4000"),
                        np.uint64(2 ** 64 - 1), np.int64(-2 ** 63), Decimal("1E+5000"), Decimal("-7E-5000"),
                        TINY]) | st.sampled_from([4400, 5000]).map(lambda e: -10 ** e - 1),
       fmt=st.sampled_from(PERCENT_FORMATS))
def test_percent_formats_the_number_a_value_is(v, fmt):
    assert kt.percent(fmt, v) == exact_percent(fmt, v)


# A finite number of more digits than Python turns an int into text of
# (4300): formatted all the same, where Python's % gives the double's inf or 0.
@pytest.mark.parametrize("fmt,value,expected", [
    ("%e", Decimal("1E+5000"), "1.000000e+5000"), ("%g", TINY, "1e-4940"),
    ("%.2e", -(10 ** 5000) - 10 ** 4990, "-1.00e+5000"), ("%.0f", Decimal("1E+4400"), "1" + "0" * 4400),
    ("%+.3G", Fraction(1, 10 ** 6000), "+1E-6000"),
], ids=["decimal-e", "long-double-g", "int-e", "decimal-f", "fraction-G"])
def test_percent_of_numbers_of_many_digits(fmt, value, expected):
    assert kt.percent(fmt, value) == expected == exact_percent(fmt, value)


@pytest.mark.parametrize("fmt,value,expected", [
    ("%.3f", Decimal("1.0005000000000000000001"), "1.001"), ("%.3f", Decimal("1.0005"), "1.000"),
    ("%.0f", 2 ** 53 + 1, "9007199254740993"), ("%.2e", Fraction(2 ** 60 + 1, 2 ** 61), "5.00e-01"),
    ("%.3f", np.longdouble(1) + np.longdouble(2) ** -11, "1.000"), ("%5.1f%%", Decimal("-0"), " -0.0%"),
    # what is no number of these kinds, or no such conversion: Python's own
    ("%.3f", Decimal("NaN"), "nan"), ("%.1f", 0.25, "0.2"), ("%d", Decimal("5.5"), "5"), ("%s", Fraction(1, 3), "1/3"),
    ("%r", Decimal("2"), "Decimal('2')"),
])
def test_percent_of_values_that_need_their_exact_number(fmt, value, expected):
    assert kt.percent(fmt, value) == expected


@pytest.mark.parametrize("fmt,value,error", [("%.3f", "1.5", TypeError), ("%x", Decimal(5), TypeError),
                                             ("%f %f", Decimal(1), TypeError), ("%(a)f", Decimal(1), TypeError)])
def test_percent_fails_as_python_does(fmt, value, error):
    with pytest.raises(error):
        kt.percent(fmt, value)


# The parameter types of a binding: each refusal names the parameter, the
# first bad one of a call (left to right).
@pytest.mark.parametrize("args,error,message", [
    ((2.9, 1), TypeError, "count must be an integer, not float: 2.9"),
    (("2", 1), TypeError, "count must be an integer, not str: '2'"),
    ((0, 2 ** 15), ValueError, "count = 0 is below 1"),
    ((1, 2 ** 15), ValueError, "word = 32768 does not fit in a signed 16-bit integer (-32768 to 32767)"),
    ((1, 1, 2 ** 63), ValueError, "index = 9223372036854775808 does not fit in a signed 64-bit integer"),
    ((1, 1, 0, 7), TypeError, "text must be a path (str, bytes or os.PathLike), not int"),
    ((1, 1, 0, "a\0b"), ValueError, "embedded null byte"),
])
def test_parameter_types_refuse_naming_the_parameter(args, error, message):
    with pytest.raises(error) as e:
        kt.typed(*args)
    assert str(e.value).startswith(message)


def test_parameter_types_take_what_they_should(tmp_path):
    (tmp_path / "t.txt").write_text("first\nsecond\n")
    assert kt.typed(np.int64(3), True, -5) == (3, 1, -5, None)
    for path in (str(tmp_path / "t.txt"), tmp_path / "t.txt", bytes(tmp_path / "t.txt")):
        assert kt.typed(count=1, word=-2 ** 15, text=path) == (1, -2 ** 15, 0, "first\n")
    # the recorded signature, from which the tests derive their tables
    assert kt.__kit_signatures__["typed"] == (
        ("count", "count:int64", False, None, "POSITIONAL_OR_KEYWORD"),
        ("word", "int:int16", False, None, "POSITIONAL_OR_KEYWORD"),
        ("index", "int:int64", True, 0, "POSITIONAL_OR_KEYWORD"),
        ("text", "optional text file", True, None, "POSITIONAL_OR_KEYWORD"))


class Writes:
    """A stream that keeps each write."""

    def __init__(self):
        self.writes = []

    def write(self, text):
        self.writes.append(text)

    def flush(self):
        pass


def test_a_line_is_printed_in_one_write(monkeypatch):
    # pool workers print into the parent's pipe: a line written in pieces
    # (an unbuffered stream writes each item of print on its own) could be cut
    stream = Writes()
    monkeypatch.setattr("sys.stdout", stream)
    kt.say("Loading ext:", "data_io/javaseis")
    kt.say_items("f.sgmt", 3)
    assert [w for w in stream.writes if w] == ["Loading ext: data_io/javaseis\n", "--Reading-- f.sgmt 3\n"]


# A module's line is out when it is said, where standard output is a pipe or a
# file too: a pool worker's would otherwise wait in its buffer until the worker
# ends (after what its caller printed later), and be lost with a worker that
# ends without flushing.
def test_a_line_is_out_when_it_is_said(pyrun):
    proc = pyrun("""
        import os, _kittest as kt
        kt.say("Loading ext:", "data_io/javaseis")
        kt.say_items("f.sgmt", 3)
        os._exit(0)
        """)
    assert proc.stdout == "Loading ext: data_io/javaseis\n--Reading-- f.sgmt 3\n"


def test_exceptions_of_exact_type(capsys):
    with pytest.raises(ZeroDivisionError):
        kt.divide(1.0, 0.0)
    with pytest.raises(ZeroDivisionError):
        kt.fail("zero")
    with pytest.raises(KeyError) as e:
        kt.fail("key")
    assert e.value.args == ("IL_FRST",)
    with pytest.raises(ValueError, match="^boom$"):
        kt.fail("boom")
    kt.say("a", 1, 2.5)
    assert capsys.readouterr().out == "a 1 2.5\n"
    kt.say_items("f.sgmt", 3)
    assert capsys.readouterr().out == "--Reading-- f.sgmt 3\n"


def test_two_names_give_two_modules(pyrun):
    proc = pyrun("""
        import plugins.gocube.function as a, gocube.function as b
        assert a is not b and a.vidx_dict2list is not b.vidx_dict2list
        import plugins.gosurvey.new.ofpair as p, gosurvey.new.ofpair as q
        assert p.Dialog is not q.Dialog
        assert p.Dialog.__module__ == "plugins.gosurvey.new.ofpair"
        assert q.Dialog.__module__ == "gosurvey.new.ofpair"
        print("ok")
    """)
    assert proc.returncode == 0 and proc.stdout == "ok\n"


# below, at and past a huge page (2 MiB), where an array gets a mapping of its
# own rounded up to whole huge pages, and past several
@pytest.mark.parametrize("dtype,shape", [("f4", (3, 5)), ("f8", (2, 1024, 1024)), ("i2", (0, 4)),
                                         ("f4", (2, 262143)), ("f4", (2, 262144)), ("f4", (2, 262145)),
                                         ("f8", (3, 131073))])
def test_empty_array_is_a_writable_c_array_of_its_own(dtype, shape):
    import numpy as np
    a = kt.empty(np.dtype(dtype), list(shape))
    assert a.shape == shape and a.dtype == np.dtype(dtype) and a.flags.c_contiguous
    want = np.arange(a.size).astype(dtype).reshape(shape)  # every value its own, up to the last
    a[...] = want
    assert (a == want).all()
    if a.nbytes >= 2 << 20:  # large arrays: own mapping, aligned for huge pages
        assert a.ctypes.data % (2 << 20) == 0 and a.base is not None
        view = a[1]
        del a
        assert (view == want[1]).all()  # the mapping lives as long as a view of it


def test_module_function_docstring_is_the_whole_doc():
    assert kt.make_class.__doc__ is None or "make_class(" not in kt.make_class.__doc__
    assert kt.square.__doc__ == "square of a number"
    Made = kt.make_class()
    assert Made.twice.__doc__ == "x times the module's FACTOR"


def test_method_with_named_arguments_takes_self_first():
    obj = kt.make_class()()
    assert obj.twice(x=5) == 10
    with pytest.raises(TypeError):
        obj.twice(y=5)


@pytest.mark.parametrize("module,name,as_,bound,expected", [
    ("os", None, None, "os", "os"),
    ("os.path", None, None, "os", "os"),
    ("os.path", None, "osp", "osp", "posixpath"),
    ("math", "sqrt", None, "sqrt", "sqrt"),
    ("json", "decoder", "dec", "dec", "json.decoder"),      # a submodule not imported yet
    ("..function", "vidx_dict2list", None, "vidx_dict2list", "vidx_dict2list"),
])
def test_bind_works_as_the_import_statement(pyrun, module, name, as_, bound, expected):
    # relative names resolve against the module's own package: run a module whose
    # name has one, as plug-ins do
    proc = pyrun("""
        import sys, types, importlib.util, _kittest
        kt = _kittest
        if {rel!r}:
            import plugins.gocube.function  # the sibling exists under both names
            spec = importlib.util.find_spec("_kittest")
            kt = importlib.util.module_from_spec(spec)
            kt.__name__ = "plugins.gocube.extfmt._kittest"
            spec.loader.exec_module(kt)
        kt.bind({module!r}, {name!r}, {as_!r})
        value = getattr(kt, {bound!r})
        print(getattr(value, "__name__", value))
    """.format(rel=module.startswith("."), module=module, name=name, as_=as_, bound=bound))
    assert proc.stdout.strip().split(".")[-1] == expected.split(".")[-1]


def test_bind_refuses_a_missing_name_as_the_import_statement_does():
    with pytest.raises(ImportError, match="cannot import name 'nothing_here' from 'math'"):
        kt.bind("math", "nothing_here")
    with pytest.raises(ModuleNotFoundError):
        kt.bind("no_such_module_anywhere")


# Where the user makes warnings errors (PYTHONWARNINGS=error), the warnings that
# VisPy gives about itself as it loads, and those of the import hook it leaves
# behind, stop no import: whichever loads it first (the kit binding it for a
# plug-in, or the host's own visual), whichever distutils it meets (setuptools'
# own or the standard library's, which warn each their own way); a module that
# is missing is still an ImportError.
@pytest.mark.parametrize("distutils", ["local", "stdlib"])
@pytest.mark.parametrize("first", ["plugins.goline.visual", "plugins.gopoint.point", "plugins.gocube.cube"])
def test_a_library_that_warns_about_itself_stops_no_import_where_warnings_are_errors(pyrun, first, distutils):
    proc = pyrun("""
        import importlib
        importlib.import_module({!r})
        from plugins.gocube.cube import Cube
        Cube("c").init_colormap()
        import plugins.gocube.planetex, plugins.gocube.wirebox, plugins.golabel.label
        try:
            import tavra_no_such_module
        except ImportError as e:
            print(type(e).__name__)
        """.format(first), env={"PYTHONWARNINGS": "error", "SETUPTOOLS_USE_DISTUTILS": distutils}, check=False)
    assert (proc.returncode, proc.stdout) == (0, "ModuleNotFoundError\n"), proc.stderr


# ------------------------------------------------------------------ pages

import _kitpage  # noqa: E402


def made(qtbot, cls):
    dlg = cls()
    qtbot.addWidget(dlg)
    return dlg


@pytest.fixture
def page(qtbot):
    return made(qtbot, _kitpage.Dialog)


def emitted(dlg):
    got = []
    dlg.sig_start.connect(lambda *a: got.append(a))
    return got


def test_page_from_a_table(page):
    P = _kitpage.Dialog
    assert P.NAME == "Test page" and P.__module__ == "_kitpage"
    assert [page.layout.itemAt(i).widget() for i in range(6)] == [
        page.cube, page.name, page.count, page.scale, page.note, page.delimiter]
    assert page.layout.itemAt(6).widget() is page.action
    assert page.cube.geom == ["Cube", "Gsurface"] and page.scale.edit.text() == "1.5"
    got = emitted(page)
    page.grab(page.cube, object(), "c1")
    page.name.edit.setText(" a b ")
    page.count.edit.setText(" 7 ")
    page.delimiter.edit.setText(" Space")
    page.apply()
    page.apply()
    assert got == [("c1", " a b ", 7, 1.5, "", " space")] * 2
    assert [type(v) for v in got[0]] == [str, str, int, float, str, str]


@pytest.mark.parametrize("field,text", [("count", "7.0"), ("count", ""), ("count", "4294967298"), ("scale", "x")])
def test_page_refuses_a_field_that_does_not_convert(page, field, text):
    got = emitted(page)
    page.count.edit.setText("1")
    getattr(page, field).edit.setText(text)
    with pytest.raises(ValueError):
        page.apply()
    assert got == [] and getattr(page, field).edit.text() == text


def test_page_title_translated_when_loaded(pyrun):
    proc = pyrun("""
        import _kitpage
        print(_kitpage.Dialog.NAME, _kitpage.Choices.NAME)
    """, env={"TAVRA_TRANSLATE_MARK": "#"})
    assert proc.stdout == "#Test page# #Choice page#\n"


def test_page_translated_default_and_row_hook(pyrun):
    proc = pyrun("""
        from qtpy import QtWidgets
        app = QtWidgets.QApplication([])
        import _kitpage
        d = _kitpage.Hints()
        print(d.names.edit.text(), d.plain.edit.text(), d.pick.combobox.minimumContentsLength(),
              sep="|")
    """, env={"TAVRA_TRANSLATE_MARK": "#"})
    assert proc.stdout == "#names seperated by comma#|as written|20\n"


def test_page_without_rows_only_calls_its_base(qtbot):
    dlg = _kitpage.Bare()
    qtbot.addWidget(dlg)
    assert dlg.NAME == "Bare page" and dlg.layout.count() == 0
    assert not hasattr(dlg, "setup_page") and not hasattr(dlg, "sig_start")


@pytest.fixture
def choices(qtbot):
    return made(qtbot, _kitpage.Choices)


def test_page_radio_choice_and_emission_order(choices):
    assert choices.method == "xy"
    got = emitted(choices)
    choices.frame.le_il_frst.setText("100")
    choices.skip.edit.setText("3")
    from qtpy.QtWidgets import QRadioButton
    buttons = choices.findChildren(QRadioButton)
    buttons[1].setChecked(True)
    assert choices.method == "ln" and not buttons[0].isChecked()
    choices.apply()
    assert got == [("ln", 100, "", 3)]
    buttons[0].setChecked(True)
    assert choices.method == "xy"
    choices.set_method(buttons[1])          # not checked: no change
    assert choices.method == "xy"
    buttons[0].setText("other")
    with pytest.raises(ValueError, match="^unknown value other$"):
        choices.set_method(buttons[0])
    assert choices.method == "xy"


def test_page_preview_beside_its_count(choices, tmp_path):
    box = choices.layout.itemAt(1).layout()
    assert [box.itemAt(i).widget() for i in (0, 2)] == [choices.lines, choices.skip]
    assert choices.layout.itemAt(2).widget() is choices.textBrowser
    f = tmp_path / "a.txt"
    f.write_bytes(b"<b>one</b>\n\xfftwo\nthree\n")
    choices.input.lineedit.edit.setText(str(f))
    choices.lines.edit.setText("2")
    choices.load_lines()
    choices.load_lines()
    assert choices.textBrowser.toPlainText() == "<b>one</b>\ntwo\n"   # markup shown, bad byte dropped
    choices.lines.edit.setText("8.0")
    with pytest.raises(ValueError):
        choices.load_lines()
    assert choices.textBrowser.toPlainText() == "<b>one</b>\ntwo\n"


@pytest.mark.parametrize("names,current,index", [
    (["A", "B", "C"], "B", 1),
    (["A", "B"], None, 0),        # Qt's own choice stays: the first entry
    (["A", "B"], "gone", 0),
    ([], None, -1),
])
def test_fill_combo_selects_a_listed_current_name_and_never_fails(qtbot, names, current, index):
    from qtpy.QtWidgets import QComboBox
    box = QComboBox()
    qtbot.addWidget(box)
    box.addItems(["old"])
    kt.fill_combo(box, iter(names), current)
    assert [box.itemText(i) for i in range(box.count())] == names
    assert box.currentIndex() == index


# ---------------------------------------------------------------- picking by identifier colours

class _PickCanvas:
    """Canvas double: records the calls, returns a given patch for a region render."""

    def __init__(self, log, patch, fail=None):
        self.log, self.patch, self.fail = log, patch, fail
        self.transforms = SimpleNamespace(canvas_transform=SimpleNamespace(
            map=lambda p: np.array([p[0] + 0.5, p[1] - 0.5, 0.0, 1.0])))

    def render(self, region=None, bgcolor=None):
        self.log.append(("render", region, bgcolor))
        if region is None:
            return np.zeros((7, 9, 4), np.uint8)
        if self.fail:
            raise self.fail
        return self.patch


class _PickVisual:
    def __init__(self, log):
        self.log = log

    def update_gl_state(self, **kw):
        self.log.append(("gl", kw))


def _patch(ids):
    return np.asarray(ids, "<u4").reshape(5, 5).view(np.uint8).reshape(5, 5, 4)


def _run_pick(patch, n, fail=None, restore_fail=None, log=None):
    log = [] if log is None else log

    def restore():
        log.append("restore")
        if restore_fail:
            raise restore_fail

    canvas = _PickCanvas(log, patch, fail)
    kt.pick(_PickVisual(log), canvas, SimpleNamespace(pos=(40, 30)), n,
            lambda: log.append("swap"), restore, lambda i: log.append(("report", i)))
    return log


def test_pick_colors_encode_ids_from_one():
    c = kt.pick_colors(3)
    assert c.dtype == np.float32 and c.shape == (3, 4)
    want = np.arange(1, 4, dtype="<u4").view(np.uint8).reshape(3, 4) / 255.0
    np.testing.assert_array_equal(c, want.astype(np.float32))
    assert kt.pick_colors(0).shape == (0, 4)


def test_pick_draws_renders_the_patch_restores_then_reports(capsys):
    ids = np.zeros(25, int)
    ids[12] = 6
    log = _run_pick(_patch(ids), n=12)
    assert log[:3] == [("gl", {"blend": False}), "swap", ("render", None, None)]
    (_, region, bg), = [e for e in log if e[0] == "render" and e[1] is not None]
    assert region == (38.5, 27.5, 5, 5) and bg == (0, 0, 0, 0)
    assert log[4:] == [("gl", {"blend": True}), "restore", ("report", 5)]
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("ids, n, reported", [
    ([0] * 15 + [7] * 10, 12, 6),                    # beside the items: the most frequent one
    ([0] * 12 + [5] * 12 + [3], 12, 4),              # ties with the background and wins
    ([4] * 6 + [0] * 13 + [9] * 6, 12, 8),           # equal counts: the greatest id
    ([0] * 12 + [2 ** 24 + 2] + [0] * 12, 2 ** 24 + 2, 2 ** 24 + 1),  # top byte in alpha
    ([0] * 25, 12, None),                            # all background
    ([3] * 12 + [13] + [3] * 12, 12, None),          # centre colour that is no item
])
def test_pick_choice_of_the_item(capsys, ids, n, reported):
    log = _run_pick(_patch(ids), n)
    reports = [e[1] for e in log if e[0] == "report"]
    if reported is None:
        assert reports == [] and capsys.readouterr().out == "No vertex is clicked\n"
    else:
        assert reports == [reported] and capsys.readouterr().out == ""


@pytest.mark.parametrize("restore_fail, raised", [
    (None, ZeroDivisionError),               # the drawing's failure, after the restore
    (KeyError("restore"), KeyError),         # a failing restore wins
])
def test_pick_restores_whatever_happens(capsys, restore_fail, raised):
    log = []
    with pytest.raises(raised):
        _run_pick(None, 12, fail=ZeroDivisionError("render"), restore_fail=restore_fail, log=log)
    assert log[-2:] == [("gl", {"blend": True}), "restore"]
    assert capsys.readouterr().out == ""


def test_pick_restore_runs_after_a_failed_drawing_and_nothing_is_reported(capsys):
    log = []

    def swap():
        log.append("swap")
        raise ZeroDivisionError("swap")

    canvas = _PickCanvas(log, None)
    with pytest.raises(ZeroDivisionError):
        kt.pick(_PickVisual(log), canvas, SimpleNamespace(pos=(1, 1)), 4, swap,
                lambda: log.append("restore"), lambda i: log.append(("report", i)))
    assert log == [("gl", {"blend": False}), "swap", ("gl", {"blend": True}), "restore"]
    assert capsys.readouterr().out == ""


class Grabbed:
    """What a grab hands the page: a name, property names, the current one and a pair."""

    def __init__(self, name, props, current=None, pair=None):
        self.name = name
        self.prop = {p: {} for p in props}
        self.current_property = current
        self.pair = pair


@pytest.fixture
def grabs(qtbot):
    return made(qtbot, _kitpage.Grabs)


def items(row):
    box = row.combobox
    return [box.itemText(i) for i in range(box.count())], box.currentText()


def test_page_grab_hint_label_and_text_box(grabs):
    from qtpy.QtWidgets import QLabel, QTextEdit
    assert grabs.source.lineedit.edit.text() == "pick one" and grabs.source.geom == ["Point", "Line"]
    label = grabs.layout.itemAt(5).widget()
    assert isinstance(label, QLabel) and label.text() == "Notes below"
    assert grabs.layout.itemAt(6).widget() is grabs.notes
    assert isinstance(grabs.notes, QTextEdit) and grabs.notes.parent() is grabs
    assert grabs.notes.toPlainText() == "" and grabs.notes.fontFamily() == "monospace"
    got = emitted(grabs)
    grabs.notes.setPlainText("a\nb")
    grabs.apply()
    assert got == [("pick one", "out", "", "", "", "a\nb", "on")]


def test_page_grab_hint_translated_when_built(pyrun):
    proc = pyrun("""
        from qtpy.QtWidgets import QApplication
        app = QApplication([])
        import _kitpage
        p = _kitpage.Grabs()
        print(p.source.lineedit.edit.text(), p.target.edit.text())
    """, env={"TAVRA_TRANSLATE_MARK": "#"})
    assert proc.stdout == "#pick one# out\n"


@pytest.mark.parametrize("props,current,pair,first,second", [
    (["b", "B", "1a"], "b", None, "b", "b"),
    (["b", "B", "1a"], "B", ("1a", "b"), "1a", "b"),
    (["b", "B", "1a"], "b", ("gone", "B"), "b", "B"),     # per name: the current property
    (["b", "B", "1a"], None, ("gone", "gone"), "b", "1a"),  # else Qt's own: the first entry
    (["b", "B", "1a"], "gone", None, "b", "1a"),
    (["b", "B", "1a"], "b", ("b",), "b", "b"),            # not one name per list: no pair
    ([], None, ("x", "y"), "", ""),
])
def test_page_grab_fills_lists_and_never_fails(grabs, props, current, pair, first, second):
    grabs.other.combobox.addItems(["kept"])
    grabs.target.edit.setText("typed")
    grabs.grab(grabs.source, Grabbed("old", ["x", "y"], "x"), "old")
    grabs.grab(grabs.source, Grabbed("P", props, current, pair), "P")
    assert grabs.target.edit.text() == "P_copy"
    assert items(grabs.first) == (props, first)
    assert items(grabs.second) == (sorted(props), second)
    assert items(grabs.other) == (["kept"], "kept")


def test_page_choice_error_of_its_own(grabs):
    from qtpy.QtWidgets import QRadioButton
    buttons = grabs.findChildren(QRadioButton)
    buttons[1].setChecked(True)
    assert grabs.mode == "off"
    buttons[1].setText("other")
    with pytest.raises(ValueError, match="^Unknown value$"):
        grabs.set_method(buttons[1])
    assert grabs.mode == "off"


def test_page_without_lists_or_name_row_has_no_grab_hook():
    assert not hasattr(_kitpage.Dialog, "load_object") and not hasattr(_kitpage.Choices, "load_object")


def test_the_kit_keeps_each_job_in_a_source_and_header_of_under_450_lines():
    # the kit is split by job: a pair that grows past this holds two jobs
    import glob
    import os
    from conftest import ROOT
    kit = os.path.join(ROOT, "src", "kit")
    jobs = {os.path.splitext(p)[0] for p in glob.glob(os.path.join(kit, "*.[ch]pp"))}
    assert len(jobs) > 10
    sizes = {}
    for job in sorted(jobs):
        lines = 0
        for ext in (".cpp", ".hpp"):
            if os.path.exists(job + ext):
                with open(job + ext) as f:
                    lines += sum(1 for _ in f)
        sizes[os.path.basename(job)] = lines
    assert {job: n for job, n in sizes.items() if n >= 450} == {}
