"""The module kit, through its test-only module."""
import pickle

import pytest

import _kittest as kt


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


@pytest.mark.parametrize("dtype,shape", [("f4", (3, 5)), ("f8", (2, 1024, 1024)), ("i2", (0, 4))])
def test_empty_array_is_a_writable_c_array_of_its_own(dtype, shape):
    import numpy as np
    a = kt.empty(np.dtype(dtype), list(shape))
    assert a.shape == shape and a.dtype == np.dtype(dtype) and a.flags.c_contiguous
    a[...] = 7
    assert (a == 7).all()
    if a.nbytes >= 2 << 20:  # large arrays: own mapping, aligned for huge pages
        assert a.ctypes.data % (2 << 20) == 0 and a.base is not None
        view = a[1]
        del a
        assert (view == 7).all()  # the mapping lives as long as a view of it
