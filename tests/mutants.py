"""The mutants of bin/mutants: every check that a writer makes before its first
byte, each as a small edit that takes it out (a refusal skipped, a condition
inverted, a stricter conversion made a looser one); and, of a second kind,
changes of what is written that the writer's own reader does not see (see
"mutants of what is written" below). The property test of the writer (the
test that names it with @writes, tests/roundtrip.py) must fail with the edit
in place.

A mutant is its id, the writers whose checks it takes out (binding ids, as
@writes names them), its file, the exact text of the check and the text put
in its place. The text must stand exactly once in its file: bin/mutants
refuses to run, and tests/test_mutant_table.py fails, when one does not, so
the table cannot rot silently. A mutant whose check a later one makes as well
(the same input refused all the same, naming the same) is marked equivalent,
with that later check named.
"""
import ast
import collections
import glob
import os

import seams

Mutant = collections.namedtuple("Mutant", "id writers file text mutated equivalent")


def mutant(id, writers, file, text, mutated, equivalent=""):
    return Mutant(id, tuple(writers.split()), file, text, mutated, equivalent)


QMX = "src/plugins/gocube/extfmt/qmxvol/"

PARM = "gocube.extfmt.qmxvol.write_parm"
SEIS = "gocube.extfmt.qmxvol.write_seis"
PAIR = "gocube.extfmt.qmxvol.write_pair"
EXPORT_PAIR = "gocube.ruzevazir.Ruzevazir.export_parms_worker"
ASCII = "gopoint.point.Point.write_ascii"
POINT_SAVE = "gopoint.point.Point.save_to_sqlite"
LINE_SAVE = "goline.line.Line.save_to_sqlite"
LABEL_SAVE = "golabel.label.Label.save_to_sqlite"
SURVEY_SAVE = "gosurvey.survey.Survey.save_to_sqlite"
SEGY = "gocube.extfmt.segy.write_segy"
EXPORT_SEGY = "gocube.ruzevazir.Ruzevazir.export_segy_worker"
JAVASEIS = "gocube.extfmt.javaseis.write_javaseis"
EXPORT_JAVASEIS = "gocube.ruzevazir.Ruzevazir.export_javaseis_worker"
WRITESEGY = "segypy.segypy.writeSegy"
PIESEIS = "pieseis.io.jsfile.JavaSeisDataset.open"

# binding id of a writer: the test files of its module other than its property's
WRITERS = {
    PARM: ["test_qmxvol.py"],
    SEIS: ["test_qmxvol.py"],
    PAIR: ["test_qmxvol.py"],
    EXPORT_PAIR: ["test_ruzevazir.py"],
    "gocube.extfmt.qmxvol.write_qmx_parms": ["test_qmxvol.py", "test_cube.py"],
    ASCII: ["test_point_export.py", "test_point_core.py"],
    POINT_SAVE: ["test_point_persist.py", "test_saves_are_one_unit.py"],
    LINE_SAVE: ["test_line.py", "test_saves_are_one_unit.py"],
    LABEL_SAVE: ["test_label.py", "test_saves_are_one_unit.py"],
    SURVEY_SAVE: ["test_survey.py", "test_saves_are_one_unit.py"],
    SEGY: ["test_segy.py"],
    EXPORT_SEGY: ["test_ruzevazir.py"],
    JAVASEIS: ["test_javaseis.py"],
    EXPORT_JAVASEIS: ["test_ruzevazir.py"],
    WRITESEGY: ["test_segypy.py"],
    PIESEIS: ["test_pieseis.py"],
}

EXPORT = "src/plugins/gopoint/point/export.cpp"

SAVES = "src/kit/saves.cpp"
SURVEY = "src/plugins/gosurvey/survey.cpp"
VERTEX_SAVES = " ".join([POINT_SAVE, LINE_SAVE, LABEL_SAVE])
PROPERTY_SAVES = " ".join([POINT_SAVE, LINE_SAVE])
ALL_SAVES = " ".join([POINT_SAVE, LINE_SAVE, LABEL_SAVE, SURVEY_SAVE])

LOADSEQ = "src/plugins/gocube/extfmt/loadseq.hpp"
SEGY_CPP = "src/plugins/gocube/extfmt/segy.cpp"
JAVASEIS_CPP = "src/plugins/gocube/extfmt/javaseis.cpp"
SEGYPY = "src/ext/segypy/segypy.cpp"
JSFILE = "src/ext/pieseis/io/jsfile.cpp"
CUBES = " ".join([SEGY, EXPORT_SEGY, JAVASEIS, EXPORT_JAVASEIS])
SEGY_ALL = " ".join([SEGY, EXPORT_SEGY])
JAVASEIS_ALL = " ".join([JAVASEIS, EXPORT_JAVASEIS])

PARM_ALL = " ".join([PARM, PAIR, EXPORT_PAIR])
PAIR_ALL = " ".join([PAIR, EXPORT_PAIR])
SEIS_ALL = " ".join([SEIS, PAIR, EXPORT_PAIR])
QMX_CUBE = "gocube.extfmt.qmxvol.write_qmx_parms"

MUTANTS = [
    # -- the parm file: what read_parm takes back from each line
    mutant("parm-mapping", PARM_ALL, QMX + "parm.cpp",
           "if (!py::isinstance(dict_parm, py::module_::import(\"collections.abc\").attr(\"Mapping\")))",
           "if (false)"),
    # (a pair's counts are those of its samples, of one at least: the check of
    # the shape refuses a count below 1 of a pair all the same)
    mutant("parm-count-below-1", PARM, QMX + "parm.cpp",
           "count ? kit::Count<long long>::of(v, what) :", "count ? kit::Int<long long>::of(v, what) :"),
    mutant("parm-integer-of-float", PARM_ALL, QMX + "parm.cpp",
           ": kit::Int<long long>::of(v, what);", ": kit::Int<long long>::of(v, what, kit::Whole::INT);"),
    mutant("parm-float-finite", PARM_ALL, QMX + "parm.cpp",
           "finite(key, v, kit::to_float(text));", "(void)text;"),
    mutant("parm-float-complex", PARM_ALL, QMX + "parm.cpp",
           "if (py::isinstance(v, complex_) && !py::isinstance(v, real_)) not_a_number(key, v);",
           "(void)v;"),
    mutant("parm-word-text", PARM_ALL, QMX + "parm.cpp",
           "if (!PyUnicode_Check(v.ptr()))\n", "if (false)\n"),
    mutant("parm-word-one-word", PARM_ALL, QMX + "parm.cpp",
           "if (cols.size() != 2 || !py::object(cols[1]).equal(v) || nul)", "if (nul)"),
    mutant("parm-word-nul", PARM_ALL, QMX + "parm.cpp",
           "|| !py::object(cols[1]).equal(v) || nul)", "|| !py::object(cols[1]).equal(v))"),
    mutant("parm-word-line-length", PARM_ALL, QMX + "parm.cpp",
           "if (PyUnicode_GET_LENGTH(line.ptr()) > static_cast<Py_ssize_t>(kit::MAX_LINE))", "if (false)"),
    mutant("parm-word-encoding", PARM_ALL, QMX + "parm.cpp",
           "line.attr(\"encode\")(encoding_);", "(void)encoding_;"),
    mutant("parm-step-component-finite", PARM_ALL, QMX + "parm.cpp",
           "        finite(key, v, f);\n        // the text of a number", "        // the text of a number",
           equivalent="a step with a component that is no finite number has no finite length: the check of the "
                      "length refuses it all the same, naming the component"),
    mutant("parm-step-length-finite", PARM_ALL, QMX + "parm.cpp",
           "if (!std::isfinite(step_length(x.cast<double>(), y.cast<double>())))", "if (false)"),
    # -- the seis file: a 3-D array of numbers with a sample
    mutant("seis-numbers", SEIS_ALL, QMX + "samples.cpp",
           "if (kind != 'b' && kind != 'i' && kind != 'u' && kind != 'f')\n        kit::raise_obj(PyExc_TypeError,",
           "if (kind == 'V')\n        kit::raise_obj(PyExc_TypeError,"),
    mutant("seis-three-dimensions", SEIS_ALL, QMX + "samples.cpp", "if (a.ndim() != 3)", "if (a.ndim() > 3)"),
    mutant("seis-a-sample", SEIS_ALL, QMX + "samples.cpp", "if (a.size() == 0)", "if (false)"),
    mutant("seis-float32-range", SEIS_ALL, QMX + "samples.cpp",
           "kit::float32_values(a, kit::format(\"{}: array3d\", target));", ""),
    # -- the pair: counts of the samples, one name each, still a pair through links
    mutant("pair-counts-of-shape", PAIR_ALL, QMX + "samples.cpp", "if (a.shape(i) != want[i])", "if (false)"),
    mutant("pair-own-seis-name", PAIR, QMX + "samples.cpp", "if (seisfn.equal(parmfn.text()))", "if (false)",
           equivalent="a parm file named like its seis file leads to its own seis file: the check of the places "
                      "the two files land in refuses it all the same, naming the parm file and its seis file"),
    mutant("pair-link-to-own-seis", PAIR, QMX + "samples.cpp", "if (parm_at.equal(seis_at))", "if (false)"),
    mutant("pair-links-split-pair", PAIR, QMX + "samples.cpp", "if (!seis_at.equal(pair_at))", "if (false)"),
    # -- the ASCII export: the arguments of their kinds, each format of one
    # value, no cell or header that would not read back, all in the encoding
    mutant("ascii-props-list", ASCII, EXPORT,
           "if (is_text(props) || PyBytes_Check(props.ptr()) || !PySequence_Check(props.ptr()))",
           "if (!PySequence_Check(props.ptr()))"),
    mutant("ascii-props-empty", ASCII, EXPORT, "if (n == 0) refuse(", "if (false) refuse("),
    mutant("ascii-props-named", ASCII, EXPORT,
           "if (!e.matches(PyExc_TypeError) && !e.matches(PyExc_ValueError)) throw;\n                        refuse(",
           "throw;\n                        refuse("),
    mutant("ascii-property-one-dimension", ASCII, EXPORT, "if (column.ndim() != 1)", "if (column.ndim() > 2)"),
    mutant("ascii-property-real", ASCII, EXPORT, "if (kind == 'c' || kind == 'V')", "if (kind == 'V')"),
    mutant("ascii-property-length", ASCII, EXPORT, "if (j > 0 && column.shape(0) != columns[0].shape(0))",
           "if (false)"),
    mutant("ascii-delim-key", ASCII, EXPORT,
           "if (!e.matches(PyExc_TypeError)) throw;\n                refuse(PyExc_TypeError, fn, kit::format(\"delim",
           "throw;\n                refuse(PyExc_TypeError, fn, kit::format(\"delim"),
    mutant("ascii-formats-list", ASCII, EXPORT,
           "if (is_text(formats) || PyBytes_Check(formats.ptr()) || !PySequence_Check(formats.ptr()))",
           "if (!PySequence_Check(formats.ptr()))"),
    mutant("ascii-formats-count", ASCII, EXPORT, "if (n_formats != 1 && n_formats != n)",
           "if (n_formats < 1)"),
    mutant("ascii-format-text", ASCII, EXPORT, "if (!is_text(text))\n", "if (text.is_none())\n"),
    mutant("ascii-format-one-value", ASCII, EXPORT,
           "if (!why.empty()) refuse(PyExc_ValueError, fn,", "if (false) refuse(PyExc_ValueError, fn,"),
    mutant("ascii-format-line-end", ASCII, EXPORT,
           "if (holds_line_end(f.prefix) || holds_line_end(f.suffix)) bad(", "if (false) bad("),
    mutant("ascii-format-delimiter", ASCII, EXPORT,
           "if (f.prefix.contains(delimiter) || f.suffix.contains(delimiter))", "if (false)"),
    mutant("ascii-format-blanks", ASCII, EXPORT,
           "if (words(f.prefix) > 1 || words(f.suffix) > 1 || apart_before || apart_after)", "if (false)"),
    mutant("ascii-headers-text", ASCII, EXPORT, "if (!is_text(headers))\n", "if (headers.is_none())\n"),
    mutant("ascii-headers-cr-nul", ASCII, EXPORT,
           "if (py::str(headers).contains(py::str(\"\\r\")) || py::str(headers).contains(py::str(std::string(1, '\\0'))))",
           "if (false)"),
    mutant("ascii-headers-encoding", ASCII, EXPORT,
           "check_encodes(fn, enc, py::str(headers), py::str(\"headers\"));", ""),
    mutant("ascii-format-encoding", ASCII, EXPORT,
           "for (const Format &f : fmt) check_encodes(", "for (const Format &f : fmt) if (false) check_encodes("),
    mutant("ascii-cells-checked", ASCII, EXPORT, "if (writes_anything(format_of(j), columns[j]))", "if (false)"),
    mutant("ascii-cell-line-end", ASCII, EXPORT, "if (holds_line_end(s))\n            why =",
           "if (false)\n            why ="),
    mutant("ascii-cell-delimiter", ASCII, EXPORT, "else if (runs ? words(s) != 1 : bool(s.contains(delimiter)))",
           "else if (runs ? words(s) != 1 : false)"),
    mutant("ascii-cell-one-word", ASCII, EXPORT, "else if (runs ? words(s) != 1 : bool(s.contains(delimiter)))",
           "else if (runs ? false : bool(s.contains(delimiter)))"),
    mutant("ascii-cell-blanks-alone", ASCII, EXPORT, "else if (runs && !blanks_alone(s))", "else if (false)"),
    mutant("ascii-format-blanks-alone", ASCII, EXPORT,
           "if (!blanks_alone(f.prefix) || !blanks_alone(f.suffix)) bad(", "if (false) bad("),
    mutant("ascii-cell-encoding", ASCII, EXPORT, "check_encodes(fn, enc, s, what);", ""),
    mutant("ascii-cell-named", ASCII, EXPORT,
           "for (py::handle value : columns[j]) cell(fn, names[j], format_of(j), value);", ""),
    # -- the saves to the project database: what the load takes back, as one
    # unit, each refusal naming the object and the part
    mutant("save-xyz-none", VERTEX_SAVES, SAVES, "if (xyz.is_none()) refuse(", "if (false) refuse("),
    mutant("save-xyz-array", VERTEX_SAVES, SAVES,
           "if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError)) throw;\n        refuse(",
           "throw;\n        refuse("),
    mutant("save-xyz-real", VERTEX_SAVES, SAVES, "if (kind != 'i' && kind != 'u' && kind != 'f')", "if (false)"),
    mutant("save-xyz-shape", VERTEX_SAVES, SAVES, "if (a.ndim() != 2 || a.shape(1) != 3)", "if (a.ndim() != 2)"),
    mutant("save-property-named-by-text", PROPERTY_SAVES, SAVES, "if (!PyUnicode_Check(name.ptr()))\n",
           "if (false)\n"),
    mutant("save-property-name-encoding", PROPERTY_SAVES, SAVES,
           "name.attr(\"encode\")(\"utf-8\");\n        } catch (py::error_already_set &e) {\n"
           "            if (!e.matches(PyExc_UnicodeEncodeError)) throw;\n"
           "            raise_naming(e, format(\"{}: {}\", object_named(self), what));",
           "(void)0;\n        } catch (py::error_already_set &e) {\n"
           "            if (!e.matches(PyExc_UnicodeEncodeError)) throw;\n"
           "            raise_naming(e, format(\"{}: {}\", object_named(self), what));"),
    mutant("save-object-name-encoding", ALL_SAVES, SAVES,
           "name.attr(\"encode\")(\"utf-8\");\n        } catch (py::error_already_set &e) {\n"
           "            if (!e.matches(PyExc_UnicodeEncodeError)) throw;\n            raise_naming(e, object_named(self));",
           "(void)0;\n        } catch (py::error_already_set &e) {\n"
           "            if (!e.matches(PyExc_UnicodeEncodeError)) throw;\n            raise_naming(e, object_named(self));"),
    mutant("save-property-one-dimension", PROPERTY_SAVES, SAVES, "if (a.ndim() != 1)\n", "if (false)\n"),
    mutant("save-property-per-vertex", PROPERTY_SAVES, SAVES, "if (a.shape(0) != n) refuse(", "if (false) refuse("),
    # (a survey's save checks every value the host's writers refuse: no writer
    # of it refuses after another wrote)
    mutant("save-refusal-named", VERTEX_SAVES, SAVES,
           "if (type != PyExc_ValueError && type != PyExc_TypeError) throw std::move(e);", "throw std::move(e);"),
    mutant("save-one-unit", VERTEX_SAVES, SAVES,
           "exec(\"ROLLBACK TO tavra_save\");\n                exec(\"RELEASE tavra_save\");",
           "exec(\"RELEASE tavra_save\");"),
    mutant("save-one-unit-begun", VERTEX_SAVES, SAVES, "exec(\"ROLLBACK\");  // holds nothing but this save",
           "exec(\"COMMIT\");"),
    # the host's codec decodes what it is about to store and compares it with
    # what it was given (a structured NumPy value does not decode; a named
    # tuple, an ordered dictionary or an enumeration decodes as another type)
    mutant("save-value-loads-back", VERTEX_SAVES, "platform/tavra/utils/dbsqlite.py",
           "        _loads_back(value, text, DBBase.from_json, at)\n", ""),
    mutant("save-value-decodes", VERTEX_SAVES, "platform/tavra/utils/dbsqlite.py",
           "        where, leaf, error = _leaf_not_loading(value, at) or (at, value, e)\n", "        return\n"),
    mutant("save-value-compared", VERTEX_SAVES, "platform/tavra/utils/dbsqlite.py",
           "    found = _differs(value, back, at)\n", "    found = None\n"),
    mutant("save-array-loads-back", VERTEX_SAVES, "platform/tavra/utils/dbsqlite.py",
           "        _loads_back(arr, blob, DBBase.blob_to_array)\n", "",
           equivalent="np.save without pickles gives back every array it takes, of its dtype and shape, byte for "
                      "byte"),
    mutant("save-gradient-loads-back", PROPERTY_SAVES, "platform/tavra/utils/_db_point.py",
           "self.loads_back(given, gradient, lambda text:", "(lambda *_: None)(given, gradient, lambda text:",
           equivalent="the ticks are kept apart only as the list or tuple of a plain dictionary, each of them and "
                      "the rest of the gradient checked as it is encoded: put back where they stood, in their "
                      "form, they give the gradient as given"),
    mutant("label-texts-kind", LABEL_SAVE, "src/plugins/golabel/label.cpp",
           "if (PyUnicode_Check(texts.ptr()) || PyBytes_Check(texts.ptr()) || !PySequence_Check(texts.ptr()))",
           "if (!PySequence_Check(texts.ptr()))"),
    mutant("label-texts-one-dimension", LABEL_SAVE, "src/plugins/golabel/label.cpp",
           "if (py::isinstance<py::array>(texts) && py::reinterpret_borrow<py::array>(texts).ndim() != 1)",
           "if (false)"),
    mutant("label-texts-per-vertex", LABEL_SAVE, "src/plugins/golabel/label.cpp",
           "if (have != n) kit::refuse(", "if (false) kit::refuse("),
    # a style's font and colour come back equal, or the save is refused
    mutant("label-style-font-loads-back", LABEL_SAVE, "platform/tavra/utils/_db_label.py",
           'if kind == "QFont" and _font_attributes(back) != _font_attributes(value):', "if False:"),
    mutant("label-style-colour-loads-back", LABEL_SAVE, "platform/tavra/utils/_db_label.py",
           'if kind == "QColor" and back != value:', "if False:"),
    mutant("survey-line-number-64-bits", SURVEY_SAVE, SURVEY,
           "kit::Int<std::int64_t>::of(v, kit::format(\"{}: {}\", kit::object_named(self), key));", ""),
    mutant("survey-corner-real", SURVEY_SAVE, SURVEY, "if (!is_real(v))\n", "if (false)\n"),
    mutant("survey-corner-float", SURVEY_SAVE, SURVEY,
           "if (e.matches(PyExc_TypeError))\n            kit::refuse(", "if (false)\n            kit::refuse("),
    mutant("survey-corner-beyond-float", SURVEY_SAVE, SURVEY,
           "if (!e.matches(PyExc_OverflowError)) throw;\n        kit::refuse(", "throw;\n        kit::refuse("),
    mutant("survey-corner-finite", SURVEY_SAVE, SURVEY,
           "if (!std::isfinite(d)) kit::refuse(", "if (false) kit::refuse("),
    mutant("survey-line-number-whole", SURVEY_SAVE, SURVEY,
           "kit::format(\"{}: {}\", kit::object_named(self), key), kit::Whole::EXACT);",
           "kit::format(\"{}: {}\", kit::object_named(self), key), kit::Whole::INT);",
           equivalent="the host's save_sgmt refuses a line number with a fraction all the same (a Fraction too: "
                      "it compares the int of it with it), naming the key, and the unit is rolled back"),
    mutant("survey-line-number-within-64-bits", SURVEY_SAVE, SURVEY,
           "kit::Int<std::int64_t>::of(v, kit::format(\"{}: {}\", kit::object_named(self), key), kit::Whole::EXACT);",
           "(void)v;"),
    mutant("survey-loadable", SURVEY_SAVE, SURVEY, "check_loadable(M, self);", ""),
    # -- a cube's property as SEG-Y or JavaSeis: the array of the grid's
    # amounts, of numbers a 32-bit float holds
    mutant("cube-samples-float32", CUBES, LOADSEQ,
           "py::array a = kit::float32_values(array, kit::format(\"property {}\", prop_name));",
           "py::array a = kit::np().attr(\"asarray\")(array);"),
    mutant("cube-samples-three-dimensions", CUBES, LOADSEQ, "if (a.ndim() != 3)", "if (a.ndim() > 3)"),
    mutant("cube-amounts-of-shape", CUBES, LOADSEQ, "if (n != a.shape(axis))", "if (false)"),
    mutant("cube-amount-whole", CUBES + " " + QMX_CUBE, LOADSEQ,
           "{ return kit::grid_count<long long>(grid[key], key); }",
           "{ return kit::Count<long long>::of(grid[key], key, kit::Whole::INT); }"),
    mutant("cube-amount-at-least-one", CUBES + " " + QMX_CUBE, LOADSEQ,
           "{ return kit::grid_count<long long>(grid[key], key); }",
           "{ return kit::grid_whole<long long>(grid[key], key); }"),
    # -- write_segy: what the trace headers and the interval hold
    mutant("segy-samples-per-trace", SEGY_ALL, SEGY_CPP, "if (ndp > 65535)", "if (false)"),
    mutant("segy-interval-range", SEGY_ALL, SEGY_CPP, "if (us < py::int_(1) || us > py::int_(65535))", "if (false)"),
    mutant("segy-interval-finite", SEGY_ALL, SEGY_CPP,
           "const py::object us = kit::nearest_whole(dt, \"DP_NCRT\");",
           "const py::object us = kit::builtins().attr(\"round\")(py::float_(dt));"),
    mutant("segy-lines-no-text", SEGY_ALL, SEGY_CPP,
           "if (PyUnicode_Check(o.ptr()) || PyBytes_Check(o.ptr()))\n            kit::raise_obj(PyExc_TypeError, kit::format(\"{} must be a number",
           "if (false)\n            kit::raise_obj(PyExc_TypeError, kit::format(\"{} must be a number"),
    mutant("segy-lines-whole", SEGY_ALL, SEGY_CPP, "v[i] = kit::Int<long long>::of(o, keys[i], kit::Whole::EXACT);",
           "v[i] = kit::Int<long long>::of(o, keys[i], kit::Whole::INT);"),
    mutant("segy-lines-step", SEGY_ALL, SEGY_CPP, "if (v[1] == 0 && amount > 1)", "if (false)"),
    mutant("segy-lines-first-32-bits", SEGY_ALL, SEGY_CPP,
           "kit::word_of(py::int_(v[0]), 32, true, py::str(what + keys[0] + \")\"));", ""),
    mutant("segy-lines-last-32-bits", SEGY_ALL, SEGY_CPP, "kit::word_of(last, 32, true,", "if (false) kit::word_of(last, 32, true,"),
    # -- writeSegy: what a SEG-Y file holds of the samples, the interval, the
    # text and the trace headers (the cube writer's coordinates among them)
    mutant("segypy-samples-float32", WRITESEGY, SEGYPY,
           "np.attr(\"asarray\")(kit::float32_values(samples, py::str(\"samples\")), \"float32\")",
           "np.attr(\"asarray\")(samples, \"float32\")"),
    mutant("segypy-samples-two-dimensions", WRITESEGY, SEGYPY, "if (arr.ndim() != 2)", "if (arr.ndim() > 2)"),
    mutant("segypy-samples-some", WRITESEGY, SEGYPY, "if (arr.shape(0) < 1 || arr.shape(1) < 1)", "if (false)"),
    mutant("segypy-dt-finite", WRITESEGY, SEGYPY, "const py::object us = kit::nearest_whole(dt, \"dt\");",
           "const py::object us = kit::builtins().attr(\"round\")(dt);"),
    mutant("segypy-dt-range", WRITESEGY, SEGYPY, "kit::detail::whole_in(us, 0, 65535, &interval)",
           "kit::detail::whole_in(us, INT32_MIN, INT32_MAX, &interval)"),
    mutant("segypy-dt-zero", WRITESEGY, SEGYPY, "if (interval == 0)", "if (false)"),
    mutant("segypy-text-kind", WRITESEGY, SEGYPY, "    else\n        kit::raise_obj(PyExc_TypeError, kit::format(\"text must",
           "    else if (false)\n        kit::raise_obj(PyExc_TypeError, kit::format(\"text must"),
    mutant("segypy-text-size", WRITESEGY, SEGYPY, "if (out.size() > size_t(segy::TEXT_SIZE))", "if (false)"),
    mutant("segypy-headers-mapping", WRITESEGY, SEGYPY,
           "if (!PyDict_Check(trace_headers.ptr()) && !PyObject_HasAttrString(trace_headers.ptr(), \"items\"))",
           "if (false)"),
    mutant("segypy-field-name-text", WRITESEGY, SEGYPY, "if (!py::isinstance<py::str>(name))", "if (false)"),
    mutant("segypy-value-no-text", WRITESEGY, SEGYPY, "if (PyUnicode_Check(v.ptr()) || PyBytes_Check(v.ptr()))",
           "if (false)"),
    mutant("segypy-value-size", WRITESEGY, SEGYPY, "if (std::fabs(d) > 9.0e18)", "if (false)",
           equivalent="no trace-header field is wider than 32 bits: the check of the field's width refuses such a "
                      "value all the same (cut to 64 bits it is the lowest of them here), naming the field"),
    mutant("segypy-value-field-width", WRITESEGY + " " + SEGY_ALL, SEGYPY,
           "kit::guard([&] { segy::check_value(f, out); });", ""),
    mutant("segypy-ns-dt-columns", WRITESEGY, SEGYPY, "check_written_itself(c.field, k, w, ns, dt);", ""),
    mutant("segypy-values-sequence", WRITESEGY, SEGYPY,
           "} else if (PyUnicode_Check(values.ptr()) || PyBytes_Check(values.ptr()) || !PySequence_Check(values.ptr())) {",
           "} else if (false) {"),
    mutant("segypy-value-per-trace", WRITESEGY, SEGYPY,
           "if (!e.matches(PyExc_KeyError) && !e.matches(PyExc_IndexError)) throw;", "throw;"),
    mutant("segypy-values-for-no-trace", WRITESEGY, SEGYPY, "if (py::len(values) > size_t(ntraces)) {",
           "if (false) {"),
    # -- write_javaseis: the grid as the dataset's axes and header words
    mutant("javaseis-depth-finite", JAVASEIS_ALL, JAVASEIS_CPP,
           "auto real = [&](const char *key) { return kit::finite_of(loadseq::grid_value(v, key), key); };",
           "auto real = [&](const char *key) { return py::float_(v[key]).cast<double>(); };"),
    mutant("javaseis-axis-steps", JAVASEIS_ALL, JAVASEIS_CPP, "if (step == 0 && n > 1)", "if (false)"),
    mutant("javaseis-header-words", JAVASEIS_ALL, JAVASEIS_CPP, "check_header_words(stock, g);", ""),
    mutant("javaseis-secondaries-empty", JAVASEIS, JAVASEIS_CPP, "else if (py::len(secondaries) == 0)",
           "else if (false)"),
    # -- pieseis: a definition of one value per axis, of the kinds the
    # description holds, frames the machine holds; a frame as the dataset's
    mutant("pieseis-axis-lists", PIESEIS, JSFILE,
           "if (!PyUnicode_Check(value.ptr()) && !PyBytes_Check(value.ptr()) && !PyDict_Check(value.ptr()))",
           "if (true)"),
    mutant("pieseis-two-axes", PIESEIS, JSFILE, "if (n < 2)", "if (false)"),
    mutant("pieseis-propdefs-mapping", PIESEIS, JSFILE,
           "if (!PyMapping_Check(propdefs.ptr()) || !py::hasattr(propdefs, \"items\") || PyUnicode_Check(propdefs.ptr()))",
           "if (false)"),
    mutant("pieseis-propdefs-per-axis", PIESEIS, JSFILE, "if (py::len(propdefs) != n)", "if (false)"),
    mutant("pieseis-text-kind", PIESEIS, JSFILE, "if (!py::isinstance<py::str>(item))", "if (false)"),
    mutant("pieseis-text-characters", PIESEIS, JSFILE, "if (c < 0x20 || c == '\"')", "if (false)"),
    mutant("pieseis-text-xml", PIESEIS, JSFILE,
           "if (!fault.empty())\n        kit::raise_obj(PyExc_ValueError, kit::format(\"{} = {!r} {}: no XML parser",
           "if (false)\n        kit::raise_obj(PyExc_ValueError, kit::format(\"{} = {!r} {}: no XML parser"),
    mutant("pieseis-secondary-listed", PIESEIS, "src/core/javaseis/layout.cpp",
           "if (!roots[i].path.empty()) check_listed(roots[i].path, target, secondaries[i]);",
           "if (false) check_listed(roots[i].path, target, secondaries[i]);"),
    mutant("pieseis-values-per-axis", PIESEIS, JSFILE, "if (items.size() != n)", "if (false)"),
    mutant("pieseis-propdef-attributes", PIESEIS, JSFILE, "if (!py::hasattr(propdef, a))", "if (false)"),
    mutant("pieseis-axis-steps", PIESEIS, JSFILE, "if (a.length > 1 && (a.ldelta == 0 || a.pdelta == 0))",
           "if (false)"),
    mutant("pieseis-frame-in-memory", PIESEIS, JSFILE, "check_frame_size(d);", ""),
    mutant("pieseis-frame-float32", PIESEIS, JSFILE,
           "a(kit::float32_values(trcs, py::str(\"trcs\")));", "a(trcs);"),
    mutant("pieseis-frame-shape", PIESEIS, JSFILE,
           "if (a.ndim() != 2 || a.shape(1) != d.nsamples() || a.shape(0) > d.ntraces())",
           "if (a.ndim() != 2 || a.shape(0) > d.ntraces())"),
    mutant("pieseis-frame-fold", PIESEIS, JSFILE, "if (f < 0 || f > ntr)", "if (false)"),
    mutant("pieseis-headers-mapping", PIESEIS, JSFILE,
           "if (!PyMapping_Check(headers.ptr()) || !py::hasattr(headers, \"items\") || PyUnicode_Check(headers.ptr()))",
           "if (false)"),
    mutant("pieseis-header-known", PIESEIS, JSFILE, "if (!h) kit::raise(PyExc_KeyError,",
           "if (false) kit::raise(PyExc_KeyError,"),
    mutant("pieseis-header-numbers", PIESEIS, JSFILE,
           "if (kind != 'b' && kind != 'i' && kind != 'u' && kind != 'f' && !(kind == 'O' && field.bits))",
           "if (false)"),
    mutant("pieseis-header-word-width", PIESEIS, JSFILE,
           "if (field.bits) kit::check_words(v, field.bits, field.is_signed, what);", ""),
    mutant("pieseis-header-shape", PIESEIS, JSFILE,
           "if (!e.matches(PyExc_ValueError)) throw;\n            kit::raise_obj(PyExc_ValueError, kit::format(\"{} holds values of the shape",
           "throw;\n            kit::raise_obj(PyExc_ValueError, kit::format(\"{} holds values of the shape"),
    # -- values the file would hold only as others
    mutant("pieseis-header-word-whole", PIESEIS, JSFILE, "if (field.bits) kit::check_whole(v, what);", ""),
    mutant("pieseis-header-reals-whole", PIESEIS, "src/kit/args.cpp",
           "if (truthy(np.attr(\"any\")(cut))) word_of(", "if (false) word_of("),
    mutant("pieseis-header-objects-whole", PIESEIS, "src/kit/args.cpp",
           "if (fault == detail::Fault::VALUE && finite != detail::Fault::VALUE) detail::not_whole(",
           "if (false) detail::not_whole("),
    mutant("segypy-text-latin1", WRITESEGY, SEGYPY, "if (at >= 0)", "if (false)"),
    # (the export writes the default text, which is Latin-1)
    mutant("segy-text-latin1", SEGY, SEGY_CPP, "if (at >= 0)", "if (false)"),
    mutant("segypy-value-time", WRITESEGY, SEGYPY, "if (kinds.time(v)) no_number();", ""),
    mutant("segypy-coordinate-fits", " ".join([WRITESEGY, SEGY_ALL]), SEGYPY,
           "if (v < -(int64_t(1) << (bits - 1)) || v >= int64_t(1) << (bits - 1))", "if (false)"),
    mutant("segypy-coordinate-own-scalar", WRITESEGY, SEGYPY, "if (scales && fraction(g, k))", "if (false)"),
    # every value the standard scales, not the coordinates alone, is kept
    # through its scalar (an elevation of 10.25 was stored as 10)
    mutant("segypy-every-scaling", WRITESEGY, "src/core/segy/fields.cpp", "if (f == field) return &s;",
           "if (f == field && s.scalar == \"SourceGroupScalar\") return &s;"),
    mutant("segypy-power-of-ten-scales", WRITESEGY, SEGYPY,
           "const bool scales = s.power_of_ten ? given != 0 : given != 0 && given != 1;",
           "const bool scales = given != 0 && given != 1;"),
    mutant("javaseis-line-numbers-whole", JAVASEIS_ALL, JAVASEIS_CPP,
           "auto line = [&](const char *key) { return loadseq::grid_line(v, key); };",
           "auto line = [&](const char *key) { return kit::Int<long long>::of(v[key], key, kit::Whole::INT); };"),
    # (the last lines: every cube writer's, see the rows of grids that are none below)
    mutant("cube-last-crossline", CUBES + " " + QMX_CUBE, LOADSEQ, '= {{"IL", nil}, {"XL", nxl}};',
           '= {{"IL", nil}, {"IL", nil}};'),
    mutant("cube-last-inline", CUBES + " " + QMX_CUBE, LOADSEQ, '= {{"IL", nil}, {"XL", nxl}};',
           '= {{"XL", nxl}, {"XL", nxl}};'),
    mutant("save-property-colour-map", PROPERTY_SAVES, SAVES, "check_colour_map(self, record, what);", ""),
]


# -- mutants of what is written: a change in a table or a codec that a writer
# shares with its reader (a byte position, a byte-order flag, a key or column
# name, a trace map's fold, a binary header word, a rounding), so that the
# project's own reader reads the file back as before. Only a reader of the
# test's own, from the format's definition, tells them.
WRITTEN = set()


def written(id, writers, file, text, mutated, equivalent=""):
    """A mutant of what is written (see above)."""
    WRITTEN.add(id)
    return mutant(id, writers, file, text, mutated, equivalent)


def kind(m):
    """"written" for a mutant of what is written, "seam" for one at a seam,
    "check" for one of a check."""
    if m.id in WRITTEN:
        return "written"
    return "seam" if m.id in SEAM_OF else "check"


SEGY_CORE = "src/core/segy/"
JAVASEIS_CORE = "src/core/javaseis/"
HOST = "platform/tavra/utils/"
SEGY_WRITERS = " ".join([WRITESEGY, SEGY, EXPORT_SEGY])
JAVASEIS_WRITERS = " ".join([JAVASEIS, EXPORT_JAVASEIS, PIESEIS])

MUTANTS += [
    # the parm file: three decimals, and its lines in the order of the format
    # (read_parm takes a key wherever it stands, a value of any precision)
    written("written-parm-decimals", PARM_ALL, QMX + "parm.cpp", '"%.3f", v);', '"%.4f", v);'),
    written("written-parm-line-order", PARM_ALL, QMX + "parm.cpp",
            'const char *counts[3] = {"NTRACE", "NPANEL", "NSAMPLE"};\n'
            '    long long *into[3] = {&out.n.ntrace, &out.n.npanel, &out.n.nsample};',
            'const char *counts[3] = {"NPANEL", "NTRACE", "NSAMPLE"};\n'
            '    long long *into[3] = {&out.n.npanel, &out.n.ntrace, &out.n.nsample};'),
    # the ASCII export: lines ended by a line feed, the header behind "# "
    # (the reader of space-delimited tables takes any line end, any comment mark)
    written("written-ascii-line-end", ASCII, EXPORT, 'kw["delimiter"] = delimiter;',
            'kw["delimiter"] = delimiter;\n            kw["newline"] = "\\r\\n";'),
    written("written-ascii-comment-mark", ASCII, EXPORT, 'kw["header"] = headers;',
            'kw["header"] = headers;\n            kw["comments"] = "#";'),
    # the saves: the codec's marks kept apart from a caller's keys, the form of
    # a gradient's ticks, the unit of a time span, the survey's corners in
    # columns of their kinds
    written("written-save-codec-marks", VERTEX_SAVES, HOST + "dbsqlite.py",
            "len(value) == 1 and next(iter(value)) in _TAGS)", "len(value) == 1 and False)"),
    written("written-save-ticks-form", PROPERTY_SAVES, HOST + "_db_point.py",
            'ticks_form = type(gradient["ticks"]).__name__', 'ticks_form = "list"'),
    written("written-save-time-unit", VERTEX_SAVES, HOST + "dbsqlite.py",
            'return {"__npscalar__": [value.dtype.str, int(value.view("i8")), "count"]}',
            'return {"__npscalar__": ["<m8" if value.dtype.kind == "m" else value.dtype.str, '
            'int(value.view("i8")), "count"]}'),
    written("written-save-corner-columns", SURVEY_SAVE, HOST + "_db_survey.py",
            '"INTEGER" if k in SGMT_LINE_KEYS else "REAL"', '"REAL" if k in SGMT_LINE_KEYS else "INTEGER"'),
    # SEG-Y: the trace header's byte positions, the binary header's revision
    # and fixed-length flag, the file's byte order and code page, the samples
    # per trace in each trace header (the reader takes the binary header's,
    # finds the byte order and the code page itself)
    written("written-segy-field-position", WRITESEGY, SEGY_CORE + "fields.cpp", '{"ShotPoint", 196, T::Int32},',
            '{"ShotPoint", 232, T::Int32},'),
    written("written-segy-cdp-position", SEGY_WRITERS, SEGY_CORE + "fields.cpp", '{"cdpX", 180, T::Int32},',
            '{"cdpX", 176, T::Int32},'),
    written("written-segy-revision", SEGY_WRITERS, SEGY_CORE + "writer.cpp", "put_be16(bin + 300, 0x0100);",
            "put_be16(bin + 300, 0x0200);"),
    written("written-segy-fixed-length", SEGY_WRITERS, SEGY_CORE + "writer.cpp", "put_be16(bin + 302, 1);",
            "put_be16(bin + 302, 0);"),
    written("written-segy-byte-order", SEGY_WRITERS, SEGY_CORE + "writer.cpp",
            "void put_be32(unsigned char *p, uint32_t v) { endian::put_u32(p, v, false); }\n"
            "void put_be16(unsigned char *p, uint16_t v) { endian::put_u16(p, v, false); }",
            "void put_be32(unsigned char *p, uint32_t v) { endian::put_u32(p, v, true); }\n"
            "void put_be16(unsigned char *p, uint16_t v) { endian::put_u16(p, v, true); }"),
    written("written-segy-code-page", SEGY_WRITERS, SEGY_CORE + "writer.cpp", "head[size_t(i)] = latin1_to_ebcdic(c);",
            "head[size_t(i)] = c;"),
    written("written-segy-trace-samples", SEGY_WRITERS, SEGY_CORE + "writer.cpp",
            "put_be16(out + 114, static_cast<uint16_t>(s.ns));", "put_be16(out + 114, 0);"),
    # a coordinate that is not whole: to the centimetre, rounded; its scalar
    # negative, so that it divides (the cube's reader, given a survey, reads
    # no coordinate)
    written("written-segy-coordinate-rounding", SEGY_WRITERS, SEGYPY,
            "static_cast<int64_t>(std::nearbyint(static_cast<long double>(d) * 100.0L))",
            "static_cast<int64_t>(static_cast<long double>(d) * 100.0L)"),
    written("written-segy-scalar-sign", SEGY_WRITERS, SEGYPY,
            "scalar[size_t(k)] = static_cast<int32_t>(s.power_of_ten ? -p : -TEN[p]);",
            "scalar[size_t(k)] = static_cast<int32_t>(s.power_of_ten ? p : TEN[p]);"),
    # JavaSeis: the trace map in the declared byte order, the formats of the
    # standard header words, the axis labels, the declared types of the
    # description, the status (the reader takes a fold in either order, reads
    # no header word nor the status, and takes either label)
    written("written-javaseis-trace-map-order", JAVASEIS_WRITERS, JAVASEIS_CORE + "frames.cpp",
            "endian::put_u32(b, static_cast<uint32_t>(fold), def_.little_endian);",
            "endian::put_u32(b, static_cast<uint32_t>(fold), !def_.little_endian);"),
    written("written-javaseis-word-format", JAVASEIS_WRITERS, JAVASEIS_CORE + "stock.cpp",
            '{"TRC_TYPE", "Trace type (1 live data)", "INTEGER", 1, 0},',
            '{"TRC_TYPE", "Trace type (1 live data)", "FLOAT", 1, 0},'),
    written("written-javaseis-axis-label", JAVASEIS_ALL, JAVASEIS_CPP, 'propdefs["XLINE_NO"] = stock["XLINE_NO"];',
            'propdefs["CROSSLINE"] = stock["XLINE_NO"];'),
    written("written-javaseis-declared-type", JAVASEIS_WRITERS, JAVASEIS_CORE + "metadata.cpp",
            'fp.set("LogicalOrigins", "long",', 'fp.set("LogicalOrigins", "double",'),
    written("written-javaseis-status", PIESEIS, JAVASEIS_CORE + "builds.cpp", '(has_traces ? "true" : "false")',
            '"true"'),
]

# -- numbers as the numbers they are, masked values, and the names a file
# holds: each check and each codec's part, with the property that kills it
KIT = "src/kit/"
LAYOUT = JAVASEIS_CORE + "layout.cpp"
MUTANTS += [
    # a Fraction, a Decimal or a long double judged whole, and rounded, through the double nearest to it
    mutant("kit-exact-whole", PIESEIS, KIT + "args.cpp", "py::object exact = exact_value(o, &nonfinite);",
           "py::object exact = py::none();"),
    mutant("segypy-dt-exact", WRITESEGY, SEGYPY, "const py::object us = kit::nearest_whole(dt, \"dt\");",
           "const py::object us = kit::nearest_whole(py::float_(dt), \"dt\");"),
    mutant("segy-interval-exact", SEGY_ALL, SEGY_CPP, "fault == kit::detail::Fault::NONE && exact.equal(",
           "true || exact.equal("),
    written("written-parm-exact-decimals", PARM_ALL, QMX + "parm.cpp", "return kit::percent(py::str(fmt), v);",
            "return pyformat(fmt, py::make_tuple(v));"),
    written("written-ascii-exact-numbers", ASCII, EXPORT, "const bool exact = needs_exact(format_of(j), columns[j]);",
            "const bool exact = false;"),
    # a masked value written as the value under its mask
    mutant("segypy-samples-masked", WRITESEGY, KIT + "numpy.cpp", "    refuse_masked(values, what);\n", "\n"),
    mutant("segypy-value-masked", WRITESEGY, SEGYPY, "kit::refuse_masked(v, [&] { return value_name(f, k); });", ""),
    mutant("pieseis-header-masked", PIESEIS, JSFILE, "kit::refuse_masked(item[1], what);", ""),
    mutant("ascii-masked", ASCII, EXPORT, "kit::refuse_masked(values, masked_what);", ""),
    # the saves: an array of a class the load would not make again, a name
    # that is no text, a negative zero SQLite keeps as 0.0; the codec's parts
    # of a masked array (each dropped, the save's own check refuses what
    # would come back without it)
    mutant("save-array-class", VERTEX_SAVES, HOST + "dbsqlite.py", "if type(back) is not kind:", "if False:"),
    mutant("save-name-text", ALL_SAVES, SAVES, "if (!name.is_none() && !PyUnicode_Check(name.ptr()))", "if (false)"),
    mutant("survey-negative-zero", SURVEY_SAVE, SURVEY, "if (d == 0 && std::signbit(d))", "if (false)"),
    written("written-save-mask", VERTEX_SAVES, HOST + "dbsqlite.py", 'parts["mask"] = np.ma.getmask(arr)',
            "pass"),
    written("written-save-masked-constant", VERTEX_SAVES, HOST + "dbsqlite.py", "if arr is np.ma.masked:",
            "if False:"),
    written("written-save-fill-value", PROPERTY_SAVES, HOST + "dbsqlite.py", 'parts["fill_value"] = fill', "pass"),
    written("written-save-hard-mask", PROPERTY_SAVES, HOST + "dbsqlite.py",
            "hard_mask=bool(parts[\"hardmask\"]), shrink=False)", "shrink=False)"),
    # the name file: the bytes of a name judged as UTF-8 at its edges (an
    # overlong form of E0 and of F0, the lead byte C0, the third byte of a
    # sequence), so that a byte of no sequence comes back as itself
    written("written-javaseis-name-overlong-e0", PIESEIS, LAYOUT,
            "n = 3, lo = c == 0xE0 ? 0xA0 : 0x80,", "n = 3, lo = 0x80,"),
    written("written-javaseis-name-overlong-f0", PIESEIS, LAYOUT,
            "n = 4, lo = c == 0xF0 ? 0x90 : 0x80,", "n = 4, lo = 0x80,"),
    written("written-javaseis-name-lead-c0", PIESEIS, LAYOUT, "if (c >= 0xC2 && c <= 0xDF) n = 2;",
            "if (c >= 0xC0 && c <= 0xDF) n = 2;"),
    written("written-javaseis-name-third-byte", PIESEIS, LAYOUT, "if (k > 1 && (b(i + k) & 0xC0) != 0x80) return -1;",
            "if (k > 2 && (b(i + k) & 0xC0) != 0x80) return -1;"),
    # the ASCII export: a compressed file in the encoding of a file of its
    # name; a width or a precision with a 9
    written("written-ascii-compressed-encoding", ASCII, EXPORT, 'io.attr("text_encoding")(py::none())',
            'py::str("latin-1")'),
    mutant("ascii-format-width-digits", ASCII, EXPORT,
           "for (; i < f.size() && f[i] >= '0' && f[i] <= '9'; ++i) width = true;",
           "for (; i < f.size() && f[i] >= '0' && f[i] <= '8'; ++i) width = true;"),
    mutant("ascii-format-precision-digits", ASCII, EXPORT, "while (i < f.size() && f[i] >= '0' && f[i] <= '9') ++i;",
           "while (i < f.size() && f[i] >= '0' && f[i] <= '8') ++i;"),
    # the sample count and interval of a trace header are unsigned
    written("written-segy-interval-unsigned", WRITESEGY, SEGY_CORE + "fields.cpp", '{"dt", 116, T::UInt16},',
            '{"dt", 116, T::Int16},'),
    written("written-segy-samples-unsigned", WRITESEGY, SEGY_CORE + "fields.cpp", '{"ns", 114, T::UInt16},',
            '{"ns", 114, T::Int16},'),
]


def properties(tests):
    """{binding id: ["tests/<file>::<test>", ...]}: the property tests that
    name each writer with @writes."""
    return named_by(tests, "writes", "tests/{file}::{test}")


def check_table(root, props):
    """What is wrong with the table: a text that is not exactly once in its
    file, a writer without a property test, an id given twice."""
    problems = []
    seen = set()
    for m in MUTANTS:
        if m.id in seen:
            problems.append("{}: the id is given twice".format(m.id))
        seen.add(m.id)
        for w in m.writers:
            if w not in WRITERS:
                problems.append("{}: {} is not a writer of the table".format(m.id, w))
            elif w not in props:
                problems.append("{}: no property test names {}".format(m.id, w))
        try:
            with open(os.path.join(root, m.file), encoding="utf-8") as f:
                count = f.read().count(m.text)
        except OSError as e:
            problems.append("{}: {}".format(m.id, e))
            continue
        if count != 1:
            problems.append("{}: its check stands {} times in {}, not once: {!r}".format(m.id, count, m.file, m.text))
        if m.text == m.mutated:
            problems.append("{}: the mutant is the check itself".format(m.id))
        if m.id in SEAM_OF and SEAM_OF[m.id] not in {s.id for s in seams.SEAMS}:
            problems.append("{}: its seam {} is not in tests/seams.py".format(m.id, SEAM_OF[m.id]))
        problems += ["{}: {} is not there".format(m.id, t) for t in FIXED_BY.get(m.id, ())
                     if not seams.test_exists(root, t)]
    return problems


# -- the guards of shared folders: taken out one at a time, each must fail the
# runs of its writers under the hostile neighbour (tests/neighbour.py: the
# tests that name them with @under_neighbour) at their default number of
# examples, not only a fixed case. bin/mutants runs those for these. A guard
# that the neighbour cannot reach names no writer and is killed by the fixed
# tests it names instead (FIXED_BY), its row saying why.

SYSIO = "src/core/sysio/"
JAVASEIS_CORE = "src/core/javaseis/"
# writers of a stream through the core and through Python's open
STREAM_WRITERS = " ".join([SEIS, PARM, ASCII])
FIXED_BY = {}  # mutant id: the tests that kill it, as a seam names its tests


def fixed(id, tests, file, text, mutated):
    """A guard mutant that the neighbour cannot reach, killed by `tests`."""
    FIXED_BY[id] = tuple(tests)
    return mutant(id, "", file, text, mutated)


SHARED_FOLDER_MUTANTS = [
    # a link of another user's followed to anything, the writer's own files included
    mutant("shared-walk-link-rule", " ".join([SEIS, PAIR, PIESEIS]), SYSIO + "links.cpp",
           "        if (!on || (there && whose == owner)) return;", "        return;"),
    # a folder just made used as whatever its name holds then (not a link)
    mutant("shared-folder-made-proof", " ".join([PIESEIS, EXPORT_JAVASEIS]), SYSIO + "folder.cpp",
           "        refuse(\"another entry was put in its place\");\n    }\n    struct statx sx;",
           "        refuse(\"another entry was put in its place\");\n    }\n    return f;\n    struct statx sx;"),
    # the new file takes the earlier file's group and mode before it is
    # written (the new file never gets another user as its owner, so nobody
    # may write it either way: the tests that look at its mode as it is
    # written kill it)
    fixed("shared-owner-after-move",
          ["tests/cpp/test_sysio.cpp::Replacement.TheNewFileIsTheWritersUntilItHoldsTheTargetsName",
           "tests/test_links_of_others.py::test_the_new_file_is_the_writers_until_it_holds_the_targets_name"],
          SYSIO + "replace.cpp", "        earlier_mode_ = st.st_mode & 07777;\n    }",
          "        earlier_mode_ = st.st_mode & 07777;\n        hand_over();\n    }"),
    # a folder counts as a leftover of ours without the record that names it
    mutant("shared-sweep-record", " ".join([PIESEIS, EXPORT_JAVASEIS]), SYSIO + "hidden.cpp",
           "    if (fd < 0) return false;\n    struct stat st;\n    std::string text;",
           "    if (fd < 0) return true;\n    struct stat st;\n    std::string text;"),
    # the reader follows every link from the secondary folder to the extents
    # (the reader is JavaSeisDataset.open, whose runs it is killed by)
    mutant("shared-reader-reach", PIESEIS, JAVASEIS_CORE + "opened.cpp",
           "                s.folder = sysio::Chain::reach(sysio::Folder::followed(sec->root), sec->names, false, "
           "sec->own(),\n                                               std::string(), out.owner)\n"
           "                               .leaf();",
           "                s.folder = sysio::Folder::followed(f);"),
    # a refused replacement puts the earlier file back over what came to its name
    mutant("shared-move-back-no-replace", " ".join([SEIS, PAIR]), SYSIO + "replace.cpp",
           "        return rename_new(df, from, dt, to, to);",
           "        return ::renameat(df.fd(), from.c_str(), dt.fd(), to.c_str()) == 0;"),
    # the build moved into place as whatever folder its name holds, and the
    # target taken for it after the move whatever folder it holds
    mutant("shared-build-proof", " ".join([PIESEIS, EXPORT_JAVASEIS]), JAVASEIS_CORE + "builds.cpp",
           "        return p.parent.lstat(entry, st) && S_ISDIR(st.st_mode) && st.st_dev == ours.dev && "
           "st.st_ino == ours.ino;",
           "        return p.parent.lstat(entry, st) && S_ISDIR(st.st_mode);"),
    # the walk holds a link of another user's to that user's entries only for
    # the first entry after it: a relative link through that user's own
    # folder climbs out with ".." to the writer's private files
    mutant("shared-walk-first-entry-only", " ".join([SEIS, PAIR, PIESEIS]), SYSIO + "links.cpp",
           "    bool on = false;\n    uid_t owner = 0;\n    std::string link;  // as the path reaches it\n\n"
           "    // `entry` (as the path reaches it; none: \"not there\") reached after the link.\n"
           "    void reach(const std::string &entry, bool there, uid_t whose) const {\n"
           "        if (!on || (there && whose == owner)) return;",
           "    mutable bool on = false;\n    uid_t owner = 0;\n    std::string link;  // as the path reaches it\n\n"
           "    // `entry` (as the path reaches it; none: \"not there\") reached after the link.\n"
           "    void reach(const std::string &entry, bool there, uid_t whose) const {\n"
           "        if (!on) return;\n        on = false;\n        if (there && whose == owner) return;"),
    # a link of another user's reached through a link of root's (or the
    # writer's own) is trusted as the first link was
    mutant("shared-walk-later-links-trusted", " ".join([SEIS, PAIR, PIESEIS]), SYSIO + "links.cpp",
           "            if (!passed.on && !trusted(st.st_uid)) passed = {true, st.st_uid, reached + n};",
           "            if (!passed.on && !trusted(st.st_uid) && links == 0) passed = {true, st.st_uid, reached + n};"),
    # ".." after another user's link not checked on its own
    mutant("shared-walk-dotdot", " ".join([SEIS, PIESEIS]), SYSIO + "links.cpp",
           "            reached += \"../\";\n            passed.reach(reached, fd);",
           "            reached += \"../\";",
           equivalent="a \"..\" is always followed by a named entry (a folder, a link, the target) or by the folder "
                      "that will hold the target, each checked: the walk refuses the same path at the next entry"),
    # a folder reached from a folder held follows a link there (a chain in
    # secondary storage, the extents' folder a reader reaches)
    mutant("shared-held-folder-follows", " ".join([PIESEIS, JAVASEIS]), SYSIO + "folder.cpp",
           "    h->fd = open_folder(fd(), name.c_str(), O_NOFOLLOW);", "    h->fd = open_folder(fd(), name.c_str(), 0);"),
    # the flags of the folder that holds a new dataset read on that folder
    # opened by its path again after the walk held it: a folder of another
    # user's on the way flipped to a link meanwhile leads the open anywhere
    mutant("shared-flags-by-path", PIESEIS, JAVASEIS_CORE + "layout.cpp",
           "    if (parent) sysio::refuse_locked(parent, given);",
           "    if (parent) sysio::refuse_locked(sysio::Folder::followed(target.parent_path()), given);"),
    # a folder just made taken for the writer's own whoever owns it
    mutant("shared-made-owner", " ".join([PIESEIS, EXPORT_JAVASEIS]), SYSIO + "folder.cpp",
           "    if (sx.stx_uid != ::geteuid()) refuse(\"a folder of another user's was put in its place\");\n", ""),
    # a folder just made taken for new however old it is (an older empty one of the writer's own)
    mutant("shared-made-new", " ".join([PIESEIS, EXPORT_JAVASEIS]), SYSIO + "folder.cpp",
           "        if (born_before(sx.stx_btime, before)) refuse(\"an older folder was put in its place\");",
           "        (void)before;"),
    # the folders of a secondary chain that must be the writer's own taken
    # whoever owns them: another user's folder made after the check of the
    # secondary folder then takes root's extents
    mutant("shared-secondary-owner", " ".join([PIESEIS, JAVASEIS]), SYSIO + "folder.cpp",
           "        if (i + 1 >= own_from && next.stat().st_uid != owner)", "        if (false)"),
    # the check of the secondary folder before the build leaves out the owner
    # of the folder named after the dataset
    mutant("shared-secondary-owner-checked-first", " ".join([PIESEIS, JAVASEIS]), JAVASEIS_CORE + "chains.cpp",
           "            if (i + 1 == names.size() && at.stat().st_uid != ::geteuid())", "            if (false)",
           equivalent="the chain made below the secondary folder refuses the same folder, naming it with the same "
                      "words, before anything of the dataset goes into it, and the build is removed"),
    # the reader opens each extent by its path, every link on the way followed,
    # not in the folder it reached as the writer did
    mutant("shared-reader-extents-by-path", PIESEIS, JAVASEIS_CORE + "opened.cpp",
           "        sysio::File f = s.folder.reading(name);", "        sysio::File f = sysio::File::reading(shown);"),
    # a sweep takes another user's entry with a hidden name of a gone writer for its own
    mutant("shared-sweep-owner", " ".join([SEIS, ASCII, PIESEIS]), SYSIO + "hidden.cpp",
           "        if (!writer_gone(h) || !dir.lstat(entry, st) || !own_entry(st)) continue;",
           "        if (!writer_gone(h) || !dir.lstat(entry, st)) continue;"),
    # another user's pipe (or socket, or device) at the target written in
    # place: its reader takes what is written, or the write waits for one for good
    mutant("shared-pipe-of-another", " ".join([SEIS, PAIR, ASCII]), SYSIO + "replace.cpp",
           "            if (held_ < 0 && !trusted(st.st_uid)) {", "            if (false) {"),
    # an older dataset at the target replaced whoever owns its folder (an
    # empty folder of another user's goes)
    mutant("shared-older-owner", " ".join([PIESEIS, EXPORT_JAVASEIS]), JAVASEIS_CORE + "builds.cpp",
           "    if (st.st_uid != ::geteuid()) throw SysError(EPERM, given);\n    const sysio::Folder old = "
           "parent.folder(name);\n    const struct stat now = old.stat();\n    if (now.st_uid != ::geteuid() || ",
           "    const sysio::Folder old = parent.folder(name);\n    const struct stat now = old.stat();\n    if ("),
    # the rule for pipes alone: another user's device at the target written in place
    mutant("shared-pipe-rule-pipes-only", STREAM_WRITERS, SYSIO + "replace.cpp",
           "            if (held_ < 0 && !trusted(st.st_uid)) {",
           "            if (held_ < 0 && !trusted(st.st_uid) && S_ISFIFO(st.st_mode)) {"),
    # another user's pipe that the writer holds as its standard output
    # refused as one it does not hold
    mutant("shared-held-exemption", STREAM_WRITERS, SYSIO + "replace.cpp",
           "            if (held_ < 0 && !trusted(st.st_uid)) {", "            if (!trusted(st.st_uid)) {"),
    # another user's pipe held for reading alone (the writer's standard input
    # fed from it) taken for one held for writing: its reader takes what is written
    mutant("shared-held-for-reading", STREAM_WRITERS, SYSIO + "replace.cpp",
           "    return mode == O_WRONLY || mode == O_RDWR ? fd : -1;", "    return fd;"),
    # whatever the writer holds under the number of a descriptor named in
    # /proc taken for the file named: another process's pipe at a number the
    # writer holds for writing (nobody's descriptor 2, the writer's standard
    # error) is written
    mutant("shared-held-same-file", STREAM_WRITERS, SYSIO + "replace.cpp",
           "    if (::fstat(fd, &held) != 0 || held.st_dev != st.st_dev || held.st_ino != st.st_ino) return -1;",
           "    if (::fstat(fd, &held) != 0) return -1;"),
    # the writer's messages printed on its standard output while it writes there
    # (the ASCII export's neighbour run misses it: its writers of seis and parm kill it)
    mutant("shared-stdout-messages", " ".join([SEIS, PARM]), SYSIO + "replace.cpp",
           "        return Way::of(path).stat(st) && st.st_dev == out.st_dev && st.st_ino == out.st_ino;",
           "        return false;"),
    # any file on the disk of standard output taken for it, its messages sent
    # to standard error (the neighbour's writer has its standard output and
    # error in one file, on the disk it writes: there they land alike)
    fixed("shared-stdout-same-disk", ["tests/cpp/test_sysio.cpp::Replacement.StandardOutputIsKnownHoweverNamed",
                                      "tests/test_write_safety.py::"
                                      "test_the_pair_is_written_and_reported_as_its_two_writers_do"],
          SYSIO + "replace.cpp",
          "        return Way::of(path).stat(st) && st.st_dev == out.st_dev && st.st_ino == out.st_ino;",
          "        return Way::of(path).stat(st) && st.st_dev == out.st_dev;"),
    # a refused replacement whose earlier data could not go back to its name
    # (another user's entry took it, where the moves are renames alone) says
    # nothing of where that data is
    mutant("shared-earlier-left-unsaid", " ".join([SEIS, PIESEIS]), SYSIO + "replace.cpp",
           "    if (moves.left().empty()) throw;\n", "    throw;\n"),
    # the new file given the owner of another user's earlier file (one that
    # user put at the target's name): that user may then change what root wrote
    mutant("shared-owner-of-another", " ".join([SEIS, ASCII]), SYSIO + "replace.cpp",
           "        (void)!::fchmod(kept_->fd(), earlier_mode_ & 0777 & ~umask_now());",
           "        (void)!::fchown(kept_->fd(), earlier_uid_, earlier_gid_);\n"
           "        (void)!::fchmod(kept_->fd(), earlier_mode_);"),
    # a writer whose process runs taken for gone: a second writer of the same
    # target sweeps the first one's new file (or build) away
    mutant("shared-sweep-live-writer", " ".join([SEIS, PAIR, ASCII, PIESEIS]), SYSIO + "hidden.cpp",
           "    return start_time(pid, now) && now != start;  // the id taken by a later process",
           "    return start_time(pid, now);  // the id taken by a later process"),
]
UNDER_NEIGHBOUR = {m.id for m in SHARED_FOLDER_MUTANTS}
MUTANTS += SHARED_FOLDER_MUTANTS


def neighbour_runs(tests):
    """{binding id: ["tests/<file>::<test>[<binding id>]", ...]}: the runs
    under the neighbour of each writer (@under_neighbour)."""
    return named_by(tests, "under_neighbour", "tests/{file}::{test}[{writer}]")


def named_by(tests, decorator, node):
    """{binding id: [node, ...]}: the tests at the top of the test files in
    tests that name each writer with @decorator(...), each spelt as node
    says (of file, test and writer)."""
    found = {}
    for path in sorted(glob.glob(os.path.join(tests, "test_*.py"))):
        with open(path, encoding="utf-8") as f:
            tree = ast.parse(f.read(), path)
        for test in tree.body:
            if not isinstance(test, ast.FunctionDef):
                continue
            for dec in test.decorator_list:
                if isinstance(dec, ast.Call) and getattr(dec.func, "id", None) == decorator:
                    for arg in dec.args:
                        writer = ast.literal_eval(arg)
                        found.setdefault(writer, []).append(
                            node.format(file=os.path.basename(path), test=test.name, writer=writer))
    return found


def property_nodes(m, writer, props, runs):
    """The tests that must kill mutant m for this writer of it: the writer's
    runs under the neighbour for a guard of shared folders, else its property."""
    return runs.get(writer, []) if m.id in UNDER_NEIGHBOUR else props.get(writer, [])


def check_shared_folder_table(runs):
    """What is wrong with the shared-folder mutants beside check_table: a
    writer that does not run under the neighbour."""
    return ["{}: {} does not run under the neighbour (@under_neighbour)".format(m.id, w)
            for m in SHARED_FOLDER_MUTANTS for w in m.writers if w not in runs]


def select(names):
    """The mutants named by id, by their kind ("check", "written"), or by a part
    of a writer's binding id; all when none."""
    if not names:
        return list(MUTANTS)
    return [m for m in MUTANTS if m.id in names or kind(m) in names or any(n in w for n in names for w in m.writers)]


# -- mutants at the seams (tests/seams.py): a piece's first or last element, a
# block's index, a part's start or a share's end moved, so that the bytes of
# one piece go astray where the work is cut. Each names its seam; it must fail
# its writers' properties (which draw sizes past the cheap seams) or the tests
# that cross its seam.
SEAM_OF = {}


def seamed(id, seam, writers, file, text, mutated, equivalent=""):
    """A mutant at the seam of that id (see above)."""
    SEAM_OF[id] = seam
    return mutant(id, writers, file, text, mutated, equivalent)


# the qmx seis file and its pair (the properties draw sizes past a write
# chunk and a read chunk; the read's threads and the split into parts are
# crossed by the seam's own tests only, so those mutants name no writer)
SEIS_CORE = "src/core/seis/seis.cpp"
MUTANTS += [
    # a 0 at the last sample of every full write chunk
    seamed("seam-seis-write-chunk-last", "seis-write-chunk", SEIS_ALL, SEIS_CORE, "m = std::min(per, n - first);",
           "m = std::min(per - 1, n - first);"),
    # the first sample of every read chunk after the first left unread
    seamed("seam-seis-read-chunk-first", "seis-read-chunk", SEIS_ALL, SEIS_CORE, "        from += want;\n",
           "        from += want + 4;\n"),
    # every reading thread's share but the last ends a sample early
    seamed("seam-seis-read-share-end", "seis-read-threads", "", SEIS_CORE,
           "to = std::min(total, std::uint64_t(b) * CHUNK_BYTES);",
           "to = std::min(total, std::uint64_t(b) * CHUNK_BYTES - 4 * (std::uint64_t(b) < chunks));"),
    # every part after the first starts a sample late
    seamed("seam-seis-part-start", "seis-split", "", SEIS_CORE, "const std::uint64_t first = i * q + std::min(i, r);",
           "const std::uint64_t first = i * q + std::min(i, r) + (i > 0);"),
    # the values of every part after the first taken a sample late
    seamed("seam-seis-part-values", "seis-split", "", SEIS_CORE, "v += m / 4;", "v += m / 4 + 1;"),
]

# SEG-Y
MUTANTS += [
    # the writer's blocks: a later block's first trace not encoded (the
    # buffer keeps the block before's), its traces those of the share's first
    # block, a block's last trace left out
    seamed("segy-write-block-first-trace", "segy-write-block", SEGY_WRITERS, SEGY_CORE + "writer.cpp",
           "for (int64_t t = a; t < b; ++t) encode_trace(", "for (int64_t t = a + (a > t0); t < b; ++t) encode_trace("),
    seamed("segy-write-block-index", "segy-write-block", SEGY_WRITERS, SEGY_CORE + "writer.cpp",
           "encode_trace(buf.get() + (t - a) * trace_bytes, t, s, dt, columns);",
           "encode_trace(buf.get() + (t - a) * trace_bytes, t - a + t0, s, dt, columns);"),
    seamed("segy-write-block-last-trace", "segy-write-block", SEGY_WRITERS, SEGY_CORE + "writer.cpp",
           "int64_t b = std::min(t1, a + per);", "int64_t b = std::min(t1, a + per - 1);"),
    # the reader's blocks: a later block's first trace not decoded, every
    # block read from the share's first
    seamed("segy-read-block-first-trace", "segy-read-block", SEGY_WRITERS, SEGY_CORE + "reader.cpp",
           "for (int64_t t = a; t < b; ++t) {", "for (int64_t t = a + (a > t0); t < b; ++t) {"),
    seamed("segy-read-block-index", "segy-read-block", SEGY_WRITERS, SEGY_CORE + "reader.cpp",
           "L.data_offset + a * L.trace_bytes);", "L.data_offset + t0 * L.trace_bytes);"),
    # the threads' shares: each share but the last one trace short (crossed
    # at its real size by the library's test of two shares, and small by the
    # C++ tests; no property writes 32 MiB)
    seamed("segy-write-share-end", "segy-write-share", WRITESEGY, SEGY_CORE + "writer.cpp",
           "int64_t b = std::min(t1, a + per);", "int64_t b = std::min(t1 - (t1 < n), a + per);"),
    seamed("segy-read-share-end", "segy-read-share", WRITESEGY, SEGY_CORE + "reader.cpp",
           "int64_t b = std::min(t1, a + per);", "int64_t b = std::min(t1 - (t1 < n), a + per);"),
]

# JavaSeis
JS_FRAMES = JAVASEIS_CORE + "frames.cpp"
MUTANTS += [
    # an extent holds one frame more than fits, one fewer where they fit exactly
    seamed("seam-javaseis-extent-over", "javaseis-extent", " ".join([JAVASEIS, PIESEIS]), JAVASEIS_CORE + "layout.cpp",
           "std::max<int64_t>(1, extent_target / frame_bytes));",
           "std::max<int64_t>(1, extent_target / frame_bytes + 1));"),
    seamed("seam-javaseis-extent-at", "javaseis-extent", " ".join([JAVASEIS, PIESEIS]), JAVASEIS_CORE + "layout.cpp",
           "std::max<int64_t>(1, extent_target / frame_bytes));",
           "std::max<int64_t>(1, (extent_target - 1) / frame_bytes));"),
    # a frame that begins an extent written into the extent before it
    seamed("seam-javaseis-extent-index", "javaseis-extent", " ".join([JAVASEIS, PIESEIS]), JS_FRAMES,
           "open(e.name + std::to_string(k), O_WRONLY);",
           "open(e.name + std::to_string(off == 0 && k > 0 ? k - 1 : k), O_WRONLY);"),
    # the last sample of each thread's share of a read, and the first of each but the first, left out
    seamed("seam-javaseis-read-share-end", "javaseis-read-piece", PIESEIS, JS_FRAMES,
           "const int64_t end = std::min(n, b * READ_PIECE);", "const int64_t end = std::min(n, b * READ_PIECE - 4);"),
    seamed("seam-javaseis-read-share-start", "javaseis-read-piece", PIESEIS, JS_FRAMES,
           "for (int64_t off = a * READ_PIECE; off < end; off += step) {",
           "for (int64_t off = a * READ_PIECE + (a ? 4 : 0); off < end; off += step) {"),
    # the last sample of each whole chunk of a read, and of a frame written, not swapped (only the
    # C++ tests write big-endian frames)
    seamed("seam-javaseis-read-chunk-end", "javaseis-swap-chunk", PIESEIS, JS_FRAMES,
           "if (!def_.little_endian) swap_samples(buf + off, len);",
           "if (!def_.little_endian) swap_samples(buf + off, std::min(len, SWAP_CHUNK - 4));"),
    seamed("seam-javaseis-write-chunk-end", "javaseis-swap-chunk", PIESEIS, JS_FRAMES,
           "swap_samples(tmp.data(), len);", "swap_samples(tmp.data(), std::min<int64_t>(len, SWAP_CHUNK - 4));"),
    # the header row of the last trace given, and the last frame's trace map entry, missed
    seamed("seam-javaseis-header-rows", "javaseis-header-rows", " ".join([JAVASEIS, PIESEIS]), JS_FRAMES,
           "stream_write(def_.trace_headers, (iframe - 1) * ntraces * hl, hdrs, ntr * hl);",
           "stream_write(def_.trace_headers, (iframe - 1) * ntraces * hl, hdrs, (ntr - (ntr > 1)) * hl);"),
    seamed("seam-javaseis-trace-map", "javaseis-trace-map", " ".join([JAVASEIS, PIESEIS]), JS_FRAMES,
           "map.write_at(b, 4, (iframe - 1) * 4);",
           "map.write_at(b, 4, (iframe - (iframe > 1 && iframe == def_.nframes() ? 2 : 1)) * 4);"),
    # the last frame of each thread's share of those the pool's workers read, not gathered
    seamed("seam-javaseis-gather-share-end", "javaseis-gather", JAVASEIS, JAVASEIS_CORE + "gather.cpp",
           "for (int64_t i = a; i < b; ++i) {", "for (int64_t i = a; i < b - (b - a > 1); ++i) {"),
]

# text readers, the table dump and the ASCII export (their killers are the
# tests that cross their seams: the readers and the kernels have no property,
# ASCII's only reads back what it writes)
TEXT = "src/core/sysio/text.cpp"
GATHERTAB = "src/plugins/gopoint/impt/gathertab.cpp"
MUTANTS += [
    # a look's last byte not looked at: a line end there missed
    seamed("seam-look-last-byte", "text-look-every-line", ASCII, TEXT,
           "if (lines_due) scan.chunk(buf.data(), n, at, lines == Lines::first);",
           "if (lines_due) scan.chunk(buf.data(), n - (n == chunk), at, lines == Lines::first);"),
    # the LF of a CR LF cut by two looks taken for a line of its own
    seamed("seam-look-crlf-cut", "text-look-every-line", ASCII, TEXT,
           "if (after_cr_ && n > 0 && buf[0] == '\\n') {", "if (false) {"),
    # the look at the part a parser reads begins a byte late
    seamed("seam-look-start", "text-look-every-line", ASCII, GATHERTAB,
           "file.check_rest(f, scanner.data_offset(), scanner.line_number());",
           "file.check_rest(f, scanner.data_offset() + 1, scanner.line_number());"),
    # the probe's last byte not looked at for a NUL
    seamed("seam-probe-last-byte", "text-probe", ASCII, TEXT,
           "std::memchr(buf.data(), 0, std::min(n, TEXT_PROBE - at))",
           "std::memchr(buf.data(), 0, std::min(n, TEXT_PROBE - at - 1))"),
    # a read's last byte of a dump's header part not scanned
    seamed("seam-scan-read-last-byte", "tabdump-scan-read", ASCII, GATHERTAB,
           "if (scanner.feed(data, static_cast<std::size_t>(n))) return;",
           "if (scanner.feed(data, static_cast<std::size_t>(n) - (n == CHUNK))) return;"),
    # a character whose bytes two reads part dropped
    seamed("seam-scan-read-character", "tabdump-scan-read", ASCII, "src/core/tabdump/tabdump.cpp",
           "bool Scanner::feed(const char *data, std::size_t n) {\n",
           "bool Scanner::feed(const char *data, std::size_t n) {\n    need_ = 0;\n"),
    # a line read one character short of the most and one past it
    seamed("seam-read-line-most", "read-line", ASCII, "src/kit/texthead.cpp",
           'line = f.attr("readline")(MAX_LINE + 1);', 'line = f.attr("readline")(MAX_LINE);'),
    # a full buffer's last byte not copied over the target
    seamed("seam-copy-buffer-last-byte", "copy-buffer", ASCII, "src/core/sysio/replace.cpp",
           "if (k > 0) to.write_at(buf.get(), static_cast<std::size_t>(k), at);",
           "if (k > 0) to.write_at(buf.get(), static_cast<std::size_t>(k) - (k == ssize_t(BUFFER_BYTES)), at);"),
]

# the kernels' shares among threads, and resampling (a mutant of no writer is
# crossed by its seam's own tests only)
RAY_CASTING = "src/core/geom/ray_casting.cpp"
RAY_SHARE = "classify_range<T>(s, xs, x_stride, ys, y_stride, std::size_t(begin), std::size_t(end), out);"
RESAMPLE_CORE = "src/core/resample/grid.cpp"
MUTANTS += [
    # the crop's shares: the last vertex of each but the last left untested,
    # the first of each but the first
    seamed("seam-crop-share-end", "crop-share", ASCII, RAY_CASTING, RAY_SHARE,
           RAY_SHARE.replace("std::size_t(end)", "std::size_t(end) - (end < int64_t(n))")),
    seamed("seam-crop-share-start", "crop-share", ASCII, RAY_CASTING, RAY_SHARE,
           RAY_SHARE.replace("std::size_t(begin)", "std::size_t(begin) + (begin > 0)")),
    # the node rows' every share among threads but the last ends a node early
    seamed("seam-resample-rows-share-end", "resample-node-rows-threads", "", RESAMPLE_CORE,
           "std::size_t(first), std::size_t(last), out);",
           "std::size_t(first), std::size_t(last) - (std::size_t(last) < n), out);"),
    # every part of rspCube_RGI's nodes after the first starts a node late
    seamed("seam-resample-rgi-part-start", "resample-rgi-split", "", RESAMPLE_CORE, "out.push_back({at, at + len});",
           "out.push_back({at + (p > 0), at + len});"),
]

# standard output that is a file, moves where the file system cannot refuse
# in one step, the most one system call moves, and where a write lands past
# folders not there yet (killed by the tests each names)
WRITE_SAFETY = "tests/test_write_safety.py::"
STDOUT_FILE = WRITE_SAFETY + "test_standard_output_that_is_a_file_keeps_what_came_before_and_after"
STDOUT_STREAM = WRITE_SAFETY + "test_standard_output_holds_the_bytes_written_alone"
SYSIO_TESTS = "tests/cpp/test_sysio.cpp::"
MUTANTS += [
    # standard output that is a file replaced as any file: what was printed
    # before, and after, goes with the file the shell opened
    fixed("stdout-file-replaced", [STDOUT_FILE], SYSIO + "replace.cpp",
          "            if (held >= 0) {\n", "            if (false) {\n"),
    # the file opened again through /proc, which begins at its start: the
    # bytes written over what was printed before
    fixed("stdout-file-opened-again", [STDOUT_FILE], SYSIO + "replace.cpp",
          "            const int fd = ::fcntl(held_, F_DUPFD_CLOEXEC, 0);",
          "            const int fd = ::open((\"/proc/self/fd/\" + std::to_string(held_)).c_str(), O_WRONLY | O_CLOEXEC);"),
    # a writer through Python given the file by a name, which none opens at its offset
    fixed("stdout-file-python-by-name", [STDOUT_FILE], "src/kit/replace.cpp",
          "    if (named()) return builtins().attr(\"open\")(path(), mode);",
          "    return builtins().attr(\"open\")(path(), mode);"),
    fixed("stdout-file-savetxt-by-name", [STDOUT_FILE], EXPORT,
          "        if (out.named())\n            savetxt(out.path(), table, **kw);",
          "        if (true)\n            savetxt(out.path(), table, **kw);"),
    # a module's load line printed on standard output while a write that
    # loads the module writes there: the job's export sets nothing aside
    # before the cube's writer loads it, or the line goes to the real stream
    fixed("stdout-load-line-job", [STDOUT_STREAM, STDOUT_FILE], "src/plugins/gocube/ruzevazir.cpp",
          "                const kit::WriterMessages messages{file_name.name()};", "                (void)0;"),
    fixed("stdout-load-line-real-stream", [STDOUT_STREAM, STDOUT_FILE], "src/kit/dataio.cpp",
          "        print_items(\"Loading ext:\", m.attr(\"lib\"));",
          "        py::module_::import(\"builtins\").attr(\"print\")(\"Loading ext:\", m.attr(\"lib\"), "
          "py::arg(\"file\") = py::module_::import(\"sys\").attr(\"__stdout__\"));"),
    # where the file system cannot refuse in one step: a file moved once
    # nothing is seen at its new name, over what came there after the look;
    # and another user's file linked where its first name cannot go, which
    # leaves its second link
    fixed("move-new-look-only", [SYSIO_TESTS + "Folder.AMoveNeverReplacesAFileThatCameToItsNameAfterTheLook"],
          SYSIO + "folder.cpp", "    if (::linkat(from.fd(), a.c_str(), to.fd(), b.c_str(), 0) == 0) {",
          "    errno = EPERM;\n    if (false) {"),
    fixed("move-new-second-link-stays", [SYSIO_TESTS + "Folder.AMoveNeverReplacesAFileThatCameToItsNameAfterTheLook"],
          SYSIO + "folder.cpp",
          "    if (from.lstat(a, st) && !S_ISDIR(st.st_mode) && !removable(from, st)) throw SysError(EPERM, shown);",
          "    (void)removable;"),
    # the most one call moves: a call asks a byte more, and a byte is lost
    # where a transfer, or a copy over a target, is cut
    seamed("seam-max-call-asks-more", "sysio-max-call", "", SYSIO + "io.hpp",
           "const std::size_t want = n - done < most ? n - done : most;",
           "const std::size_t want = n - done < most ? n - done : most + 1;"),
    seamed("seam-max-call-byte-lost", "sysio-max-call", "", SYSIO + "io.hpp",
           "        done += static_cast<std::size_t>(k);",
           "        done += static_cast<std::size_t>(k) + (static_cast<std::size_t>(k) == most);"),
    seamed("seam-max-call-copy-byte-lost", "sysio-max-call", "", SYSIO + "replace.cpp", "        done += k;",
           "        done += k + (static_cast<std::size_t>(k) == most);"),
    # standard output that is a file: its description's O_APPEND cleared (a
    # log another program adds to as the write runs loses those lines under
    # the data); descriptor 2's file taken for descriptor 1's; the file that
    # descriptor 1 holds as the write begins not checked to be the one seen
    fixed("stdout-file-append-cleared",
          [WRITE_SAFETY + "test_standard_output_that_grows_while_written_keeps_what_came"], SYSIO + "replace.cpp",
          "            const int fd = ::fcntl(held_, F_DUPFD_CLOEXEC, 0);\n            if (fd < 0) throw SysError(errno, "
          "target_);",
          "            const int fd = ::fcntl(held_, F_DUPFD_CLOEXEC, 0);\n            if (fd < 0) throw SysError(errno, "
          "target_);\n            (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_APPEND);"),
    fixed("stdout-file-descriptor-2", [WRITE_SAFETY + "test_a_descriptor_the_writer_may_not_write_through_is_refused",
                                       SYSIO_TESTS + "Replacement.AFileThatADescriptorHoldsIsWrittenThroughItAlone"],
          SYSIO + "replace.cpp", "            const bool out = held_for_writing(1, st) == 1;",
          "            const bool out = held_for_writing(2, st) == 2;"),
    fixed("stdout-file-identity-unchecked",
          [SYSIO_TESTS + "Replacement.AFileThatADescriptorHoldsIsWrittenThroughItAlone"], SYSIO + "replace.cpp",
          "            struct stat now;\n            if (::fstat(held_, &now) != 0 || now.st_dev != seen_st_.st_dev || "
          "now.st_ino != seen_st_.st_ino)\n                throw Refused(target_, \"was replaced by another file as its "
          "write began: nothing is written to it\");\n            const int fd",
          "            const int fd"),
    # a file that a link of /proc stands for (/dev/stdout) reached by the
    # text of the link, its name as it was; one that the process does not
    # hold for writing (standard output opened for reading) replaced; the
    # process's own standard error, a file, replaced
    fixed("stdout-proc-text-followed",
          [WRITE_SAFETY + "test_standard_output_whose_name_is_gone_is_written_through_its_descriptor",
           SYSIO_TESTS + "Replacement.AFileThatADescriptorHoldsIsWrittenThroughItAlone"], SYSIO + "links.cpp",
          "                if (found && !S_ISDIR(file.st_mode)) {",
          "                if (found && !S_ISREG(file.st_mode) && !S_ISDIR(file.st_mode)) {"),
    fixed("stdout-held-for-reading-replaced",
          [WRITE_SAFETY + "test_a_descriptor_the_writer_may_not_write_through_is_refused",
           SYSIO_TESTS + "Replacement.AFileThatADescriptorHoldsIsWrittenThroughItAlone"], SYSIO + "replace.cpp",
          "            if (proc_link_ && held < 0)\n", "            if (false)\n"),
    fixed("stderr-file-replaced",
          [WRITE_SAFETY + "test_a_descriptor_the_writer_may_not_write_through_is_refused",
           SYSIO_TESTS + "Replacement.AFileThatADescriptorHoldsIsWrittenThroughItAlone"], SYSIO + "replace.cpp",
          "            if (!out && held_for_writing(2, st) == 2)\n", "            if (false)\n"),
    # where the file system cannot refuse in one step: the first name that
    # cannot go once the second link is made leaves the second link; a folder
    # moved over a folder that came there, not empty, taken for a failure;
    # the check of a folder where only owners remove that ignores the owner
    # (the writer's own file refused), and one that refuses folders too (a
    # folder of another user's whose new name is taken refused, not found
    # taken); the last two change nothing where root writes
    fixed("move-new-second-link-left",
          [SYSIO_TESTS + "Folder.AMoveNeverReplacesAFileThatCameToItsNameAfterTheLook"], SYSIO + "folder.cpp",
          "        (void)::unlinkat(to.fd(), b.c_str(), 0);\n        throw SysError(err, shown);",
          "        throw SysError(err, shown);"),
    fixed("move-new-folder-not-empty-throws",
          [SYSIO_TESTS + "Folder.AMoveNeverReplacesAFileThatCameToItsNameAfterTheLook"], SYSIO + "folder.cpp",
          "    if (errno == ENOTEMPTY || errno == EEXIST) return false;", "    if (errno == EEXIST) return false;"),
    fixed("move-new-sticky-owner-ignored",
          [SYSIO_TESTS + "Folder.AMoveNeverReplacesAFileThatCameToItsNameAfterTheLook"], SYSIO + "folder.cpp",
          "    if (me == 0 || st.st_uid == me) return true;", "    if (me == 0) return true;"),
    fixed("move-new-sticky-folder-refused",
          [SYSIO_TESTS + "Folder.AMoveNeverReplacesAFileThatCameToItsNameAfterTheLook"], SYSIO + "folder.cpp",
          "    if (from.lstat(a, st) && !S_ISDIR(st.st_mode) && !removable(from, st)) throw SysError(EPERM, shown);",
          "    if (from.lstat(a, st) && !removable(from, st)) throw SysError(EPERM, shown);"),
    # without an exchange: the earlier file moved aside and the new one in by
    # one rename after another (the target's name free between them); a sweep
    # that removes earlier data while another user's entry holds its name
    fixed("swap-name-freed", [SYSIO_TESTS + "Replacement.WithoutAnExchangeTheTargetsNameIsNeverFree"],
          SYSIO + "replace.cpp", "    if (linked_over(da, a, db, b, aside, shown)) return {db, aside};\n", ""),
    fixed("sweep-earlier-under-anothers-name",
          [SYSIO_TESTS + "Hidden.EarlierDataStaysWhileAnotherUsersEntryHoldsItsName"], SYSIO + "hidden.cpp",
          "        if (h.earlier && !alone && t.st_uid != ::geteuid()) continue;\n", ""),
    # where a write lands past a folder not there yet loses the first missing
    # name: a secondary folder inside a dataset not made yet is taken
    fixed("walk-rest-first-missing-name", [SYSIO_TESTS + "Links.LeadOnlyWhereTheirOwnersCouldHaveWritten",
                                           "tests/cpp/test_javaseis.cpp::"
                                           "Dataset.SecondaryFoldersThatCannotServeAreRefusedBeforeAnythingChanges"],
          SYSIO + "links.cpp", "        w.rest_ = n;\n", ""),
]

# the SEG-Y reader: the grid its traces span, the dead traces, the fit of the
# corners, each sample format and revision 2's layout (no writer's: killed by
# the reader's property of the files users bring, and the tests each names)
SEGY_GRID = SEGY_CORE + "grid.cpp"
SEGY_READ = SEGY_CORE + "reader.cpp"
WILD = "tests/test_segy_layouts.py::test_files_in_the_wild_read_back_as_drawn"
SEGY_TESTS = "tests/test_segy.py::"
SEGY_CPP_TESTS = "tests/cpp/test_segy.cpp::"
EVERY_FORMAT = SEGY_CPP_TESTS + "SegyFormats.EverySampleFormatOfRevision2"
MUTANTS += [
    # the increment of an axis: the smallest step from the first line, not the
    # one every line lies on (100, 104 and 110 by 4)
    fixed("segy-read-grid-increment", [WILD, SEGY_TESTS + "test_a_missing_line_keeps_the_increment",
                                       SEGY_CPP_TESTS + "SegyGrid.AxesAtTheIncrementEveryLineLiesOn"],
          SEGY_GRID, "    for (int64_t v : lines) a.step = std::gcd(a.step, v - a.first);",
          "    for (int64_t v : lines)\n        if (v != a.first && (a.step == 0 || v - a.first < a.step)) "
          "a.step = v - a.first;"),
    # the fill: a dead position keeps what its row held before; the traces
    # moved from the first, over rows not moved yet
    fixed("segy-read-dead-zeroed", [WILD, SEGY_TESTS + "test_missing_positions_are_dead_traces",
                                    SEGY_CPP_TESTS + "SegyGrid.SpreadRows"],
          SEGY_GRID, "        if (p > next) std::memset(row(next), 0, size_t(p - next) * bytes);",
          "        if (p > next) (void)0;"),
    fixed("segy-read-traces-moved-forward", [WILD, SEGY_TESTS + "test_missing_positions_are_dead_traces",
                                             SEGY_CPP_TESTS + "SegyGrid.SpreadRows"],
          SEGY_GRID, "    for (int64_t t = n - 1; t >= 0; --t)", "    for (int64_t t = 0; t < n; ++t)"),
    # the fit: the plane's origin without its crossline term; a trace off
    # the grid by more than half a bin taken
    fixed("segy-read-fit-origin", [WILD, SEGY_TESTS + "test_the_real_survey_with_a_cut_corner",
                                   SEGY_CPP_TESTS + "SegyGrid.FitOfTheCoordinates"],
          SEGY_GRID, "    f.x0 = mx - f.xi * mi - f.xx * mj;", "    f.x0 = mx - f.xi * mi;"),
    fixed("segy-read-fit-half-bin", [SEGY_TESTS + "test_traces_off_their_grid_are_refused"],
          SEGY_CPP, "        } else if (fit.off > fit.half_bin) {", "        } else if (false) {"),
    # each sample format of revision 2 decoded wrong: the other byte order,
    # the sign of a 3-byte or 8-byte integer lost or made up, an unsigned
    # word read as signed
    fixed("segy-read-format-6", [WILD, EVERY_FORMAT], SEGY_READ,
          "            const uint64_t u = endian::get_u64(src + 8 * i, le);",
          "            const uint64_t u = endian::get_u64(src + 8 * i, !le);"),
    fixed("segy-read-format-7", [WILD, EVERY_FORMAT], SEGY_READ,
          "dst[i] = static_cast<float>(static_cast<int32_t>(endian::get_u24(src + 3 * i, le) << 8) >> 8);",
          "dst[i] = static_cast<float>(endian::get_u24(src + 3 * i, le));"),
    fixed("segy-read-format-9", [WILD, EVERY_FORMAT], SEGY_READ,
          "dst[i] = static_cast<float>(static_cast<int64_t>(endian::get_u64(src + 8 * i, le)));",
          "dst[i] = static_cast<float>(endian::get_u64(src + 8 * i, le));"),
    fixed("segy-read-format-10", [WILD, EVERY_FORMAT], SEGY_READ,
          "for (uint32_t i = 0; i < ns; ++i) dst[i] = static_cast<float>(endian::get_u32(src + 4 * i, le));",
          "for (uint32_t i = 0; i < ns; ++i) dst[i] = static_cast<float>(endian::get_u32(src + 4 * i, !le));"),
    fixed("segy-read-format-11", [WILD, EVERY_FORMAT], SEGY_READ,
          "for (uint32_t i = 0; i < ns; ++i) dst[i] = static_cast<float>(endian::get_u16(src + 2 * i, le));",
          "for (uint32_t i = 0; i < ns; ++i) dst[i] = static_cast<float>(endian::get_i16(src + 2 * i, le));"),
    fixed("segy-read-format-12", [WILD, EVERY_FORMAT], SEGY_READ,
          "for (uint32_t i = 0; i < ns; ++i) dst[i] = static_cast<float>(endian::get_u64(src + 8 * i, le));",
          "for (uint32_t i = 0; i < ns; ++i) dst[i] = static_cast<float>(endian::get_u64(src + 8 * i, !le));"),
    fixed("segy-read-format-15", [WILD, EVERY_FORMAT], SEGY_READ,
          "for (uint32_t i = 0; i < ns; ++i) dst[i] = static_cast<float>(endian::get_u24(src + 3 * i, le));",
          "for (uint32_t i = 0; i < ns; ++i)\n"
          "            dst[i] = static_cast<float>(static_cast<int32_t>(endian::get_u24(src + 3 * i, le) << 8) >> 8);"),
    fixed("segy-read-format-16", [WILD, EVERY_FORMAT], SEGY_READ,
          "for (uint32_t i = 0; i < ns; ++i) dst[i] = static_cast<float>(src[i]);",
          "for (uint32_t i = 0; i < ns; ++i) dst[i] = static_cast<float>(static_cast<int8_t>(src[i]));"),
    # revision 2's layout: the samples read from the end of the first trace
    # header, over the additional ones; the first trace's offset not taken;
    # the trailer records read as traces
    fixed("segy-read-additional-headers", [WILD, SEGY_CPP_TESTS + "SegyRead.Revision2Layout"], SEGY_READ,
          "decode_samples(tr + L.header_bytes, samples", "decode_samples(tr + TRACE_HEADER_SIZE, samples"),
    fixed("segy-read-first-trace-offset", [WILD, SEGY_CPP_TESTS + "SegyRead.Revision2Layout"], SEGY_READ,
          "        off = int64_t(first_trace);", "        (void)first_trace;"),
    fixed("segy-read-trailer-records", [WILD, SEGY_CPP_TESTS + "SegyRead.Revision2Layout"], SEGY_READ,
          "        data -= lay_.trailer_bytes;", "        (void)data;"),
]


# -- masks at any depth, numbers a file would hold as others, grids that are
# none, and the ASCII export's exact cells (the changes the suite let pass),
# each with the property that kills it and, where a property may miss it at
# its default number of examples, the fixed tests that do
EXPORT_TESTS = "tests/test_point_export.py::"
EXACT_CELLS = EXPORT_TESTS + "test_columns_of_other_types_keep_their_values"
KIT_CPP = KIT + "exact.cpp"
QMX_REFUSES = "tests/test_qmxvol.py::test_a_writer_refuses_what_its_reader_would_before_writing"
MUTANTS += [
    # the door of values: a masked row of a list, a masked value of no
    # dimensions, the masked constant in an array of objects, an argument of
    # the kit's types, the samples before np.asarray, a parm value
    mutant("door-lists", " ".join([SEIS, PAIR, WRITESEGY]), KIT + "values.cpp",
           "if (PyList_Check(v.ptr()) || PyTuple_Check(v.ptr())) {", "if (false) {"),
    mutant("door-no-dimensions", PARM_ALL + " " + WRITESEGY, KIT + "values.cpp",
           "if (py::int_(v.attr(\"ndim\")).cast<int>() == 0) return true;",
           "if (py::int_(v.attr(\"ndim\")).cast<int>() == 0) return false;"),
    mutant("door-object-arrays", ASCII, KIT + "values.cpp",
           "if (py::isinstance(v, ndarray_)) return elements(v, where, index);", ""),
    mutant("door-arguments", PIESEIS, KIT + "module.hpp",
           "        refuse_masked(v, names[i]);", "        (void)0;"),
    mutant("seis-masked-before-asarray", SEIS_ALL, QMX + "samples.cpp",
           "kit::refuse_masked(array3d, [&] { return kit::format(\"{}: array3d\", target); });", ""),
    mutant("parm-value-masked", PARM_ALL, QMX + "parm.cpp",
           "kit::refuse_masked(v, [&] { return kit::format(\"{}: {}\", fn_, key); });", ""),
    mutant("cube-grid-value-masked", CUBES, LOADSEQ, "    kit::refuse_masked(v, key);\n    return v;",
           "    return v;",
           equivalent="the keys it guards alone are the depth axis's reals, and float() of a masked value (of no "
                      "dimensions, or the masked constant) is NaN with NumPy's warning: refused as no finite number, "
                      "naming the key, all the same; the line numbers and amounts pass the door in kit::grid_whole"),
    mutant("survey-corner-masked", SURVEY_SAVE, SURVEY,
           "kit::refuse_masked(v, [&] { return kit::format(\"{}: {}\", kit::object_named(self), key); });", ""),
    # a number no 64-bit float holds, where the file holds one: a step of a
    # parm file, a survey's map X and Y
    mutant("parm-step-exact", PARM_ALL, QMX + "parm.cpp",
           "if (!exact.is_none() && !exact.equal(py::module_::import(\"fractions\").attr(\"Fraction\")(f)))",
           "if (false)"),
    mutant("survey-corner-exact", SURVEY_SAVE, SURVEY,
           "if (!exact.is_none() && !exact.equal(py::module_::import(\"fractions\").attr(\"Fraction\")(d)))",
           "if (false)"),
    # a grid's whole number as int() reads a text ("1_0", "\\u0662"), and the
    # last lines of a cube the SEG-Y and qmx writers write
    mutant("grid-text-spelt", CUBES + " " + QMX_CUBE + " " + PIESEIS, KIT + "values.hpp",
           "    if (!detail::spells_whole(o)) detail::not_whole(", "    if (false) detail::not_whole("),
    mutant("segy-last-lines", SEGY_ALL, SEGY_CPP, "    loadseq::check_last_lines(grid, nil, nxl);\n", ""),
    mutant("qmx-cube-last-lines", QMX_CUBE, QMX + "cube.cpp",
           "loadseq::check_last_lines(grid, a.shape(0), a.shape(1));", ""),
    mutant("qmx-cube-grid", QMX_CUBE, QMX + "cube.cpp", "    if (!grid.is_none())\n", "    if (false)\n"),
    # the ASCII export: a text's own blanks at a cell's edges with the space
    # delimiter, a NUL that NumPy drops from a list's text
    mutant("ascii-cell-edge-blanks", ASCII, EXPORT, "else if (runs && edged(fn, name, f, value))", "else if (false)"),
    mutant("ascii-list-nul", ASCII, EXPORT, "if ((kind == 'U' || kind == 'S') && !py::isinstance<py::array>(values))",
           "if (false)"),
    # the exact cells: an int64 or a uint64 column through the double,
    # exactness kept only above 2**54, a negative column through the double,
    # length modifiers not passed over (by the formatting and by the export's
    # parse), the blank flag before the sign, numbers of more digits than
    # Python turns an int into text of
    written("written-ascii-exact-int64", ASCII, EXPORT,
            "if ((kind != 'i' && kind != 'u') || column.itemsize() < 8) return false;",
            "if (kind != 'u' || column.itemsize() < 8) return false;"),
    written("written-ascii-exact-uint64", ASCII, EXPORT,
            "if ((kind != 'i' && kind != 'u') || column.itemsize() < 8) return false;",
            "if (kind != 'i' || column.itemsize() < 8) return false;"),
    written("written-ascii-exact-above-2**54", ASCII, EXPORT, "const py::int_ most(int64_t(1) << 53);",
            "const py::int_ most(int64_t(1) << 54);"),
    written("written-ascii-exact-negative", ASCII, EXPORT,
            "return py::int_(column.attr(\"max\")()) > most || py::int_(column.attr(\"min\")()) < -most;",
            "return py::int_(column.attr(\"max\")()) > most;"),
    written("written-exact-length-modifiers", ASCII, KIT_CPP,
            "        while (i < f.size() && std::strchr(\"hlL\", f[i]) != nullptr) ++i;\n        if (i >= f.size()",
            "        if (i >= f.size()"),
    mutant("ascii-format-length-modifiers", ASCII, EXPORT,
           "        while (i < f.size() && std::strchr(\"hlL\", f[i]) != nullptr) ++i;\n        if (i >= f.size()) return",
           "        if (i >= f.size()) return"),
    written("written-exact-blank-before-sign", ASCII, KIT_CPP,
            "const std::string sign = negative ? \"-\" : c.plus ? \"+\" : c.blank ? \" \" : \"\";",
            "const std::string sign = negative ? \"-\" : c.blank ? \" \" : c.plus ? \"+\" : \"\";"),
    written("written-exact-many-digits", ASCII, KIT_CPP,
            "if (py::int_(n.attr(\"bit_length\")()).cast<long long>() < 14000)",
            "if (true)"),
]
FIXED_BY.update({
    "written-ascii-exact-int64": (EXACT_CELLS,),
    "written-ascii-exact-uint64": (EXACT_CELLS,),
    "written-ascii-exact-above-2**54": (EXACT_CELLS,),
    "written-ascii-exact-negative": (EXACT_CELLS,),
    "written-exact-length-modifiers": (EXACT_CELLS,),
    "ascii-format-length-modifiers": (EXACT_CELLS,),
    "written-exact-blank-before-sign": (EXACT_CELLS,),
    "written-exact-many-digits": (EXACT_CELLS,),
    "ascii-cell-edge-blanks": (EXPORT_TESTS + "test_refusals_name_the_file_and_the_key",),
    "ascii-list-nul": (EXPORT_TESTS + "test_refusals_name_the_file_and_the_key",),
    "door-object-arrays": ("tests/test_kit.py::test_the_door_of_values_refuses_a_mask_at_any_depth",),
    # the dataset property draws no masked argument: a 0-d masked fold
    "door-arguments": ("tests/test_pieseis.py::test_a_real_value_for_an_integer_word_is_refused_not_cut",),
    # the neighbour's runs reach it through write_seis; a dataset's refused
    # replacement is held to it by the C++ test
    "shared-earlier-left-unsaid": (SYSIO_TESTS + "Replacement.EarlierDataThatCannotGoBackIsSaidWhereItStays",),
    "door-no-dimensions": (QMX_REFUSES + "[write_parm-count-masked]", QMX_REFUSES + "[write_pair-count-masked]"),
    "parm-value-masked": (QMX_REFUSES + "[write_parm-count-masked]", QMX_REFUSES + "[write_parm-unit-masked]",
                          QMX_REFUSES + "[write_pair-start-masked]"),
})
