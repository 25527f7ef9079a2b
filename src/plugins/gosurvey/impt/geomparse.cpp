// Readers of the survey-corner text files: the .sgmt file and the qmcrn corner file.
//
// Each line is "KEY VALUE [anything]"; unknown keys are skipped, a later line wins.
// Blank lines carry nothing and are skipped too (an editor's trailing newline must
// not break a valid file); a known key without a value still fails.
#include "kit/kit.hpp"
#include "kit/paths.hpp"

namespace py = pybind11;

namespace {

enum Kind { LINE_NO, COORD };

// A key of the file, the dict_sgmt entry it fills and how its value converts.
struct Key {
    const char *file_key;
    const char *sgmt_key;
    Kind kind;
};

// The .sgmt file uses the dict_sgmt keys themselves, in the order of read_sgmt_old's tuple.
const Key SGMT[12] = {
    {"P1_ILNO", "P1_ILNO", LINE_NO}, {"P1_XLNO", "P1_XLNO", LINE_NO},
    {"P1_CRSX", "P1_CRSX", COORD},   {"P1_CRSY", "P1_CRSY", COORD},
    {"P2_ILNO", "P2_ILNO", LINE_NO}, {"P2_XLNO", "P2_XLNO", LINE_NO},
    {"P2_CRSX", "P2_CRSX", COORD},   {"P2_CRSY", "P2_CRSY", COORD},
    {"P3_ILNO", "P3_ILNO", LINE_NO}, {"P3_XLNO", "P3_XLNO", LINE_NO},
    {"P3_CRSX", "P3_CRSX", COORD},   {"P3_CRSY", "P3_CRSY", COORD},
};

// Each line is matched against all twelve keys, so one key may fill two corners.
const Key QMCRN[12] = {
    {"X_ORIGIN", "P1_CRSX", COORD},
    {"Y_ORIGIN", "P1_CRSY", COORD},
    {"MINIMUM_INLINE_NUMBER", "P1_ILNO", LINE_NO},
    {"MINIMUM_CROSSLINE_NUMBER", "P1_XLNO", LINE_NO},
    {"X_FIRST_INLINE_END", "P2_CRSX", COORD},
    {"Y_FIRST_INLINE_END", "P2_CRSY", COORD},
    {"MINIMUM_INLINE_NUMBER", "P2_ILNO", LINE_NO},
    {"MAXIMUM_CROSSLINE_NUMBER", "P2_XLNO", LINE_NO},
    {"X_FIRST_CROSSLINE_END", "P3_CRSX", COORD},
    {"Y_FIRST_CROSSLINE_END", "P3_CRSY", COORD},
    {"MAXIMUM_INLINE_NUMBER", "P3_ILNO", LINE_NO},
    {"MINIMUM_CROSSLINE_NUMBER", "P3_XLNO", LINE_NO},
};

// The value word of line `number`, whose key is known, converted as Python's
// int() or float() would; a refusal names the file, the line and the key.
py::object value_of(py::handle fn, long long number, const std::string &key, const py::list &words, Kind kind) {
    if (py::len(words) < 2)
        kit::raise_obj(PyExc_IndexError, kit::format("{}, line {}: {} has no value", fn, number, key));
    py::object word = words[1];
    try {
        return kind == LINE_NO ? kit::to_int(word) : kit::to_float(word);
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_ValueError)) throw;
        kit::raise_obj(PyExc_ValueError, kit::format("{}, line {}: {}: {}", fn, number, key, e.value()));
    }
}

// Print "--Reading--", open fn as text and hand every non-blank line, cut into
// words, to `each` with its number; the file is closed on every way out.
template <class F>
void read_lines(const kit::Mod &M, kit::TextFile &fn, F &&each) {
    M["myprint"](py::str("--Reading--"), fn.name());
    kit::with_file(fn.open("r"), [&](py::object f) {
        long long number = 0;
        kit::each_line(f, fn.name(), [&](py::str line) {
            ++number;
            py::list words = line.attr("split")();
            if (py::len(words) != 0) each(number, py::str(words[0]).cast<std::string>(), words);
        });
    });
}

py::dict read_dict(const kit::Mod &M, kit::TextFile &fn, const Key (&keys)[12]) {
    py::dict out;
    py::object name = fn.name();
    read_lines(M, fn, [&](long long number, const std::string &key, const py::list &words) {
        for (const Key &t : keys)
            if (key == t.file_key) out[t.sgmt_key] = value_of(name, number, key, words, t.kind);
    });
    return out;
}

py::tuple read_sgmt_old(const kit::Mod &M, kit::TextFile fn) {
    py::dict found = read_dict(M, fn, SGMT);
    py::object myprint = M["myprint"];
    const char *heads[3] = {"P1_ILNO, P1_XLNO, P1_CRSX, P1_CRSY =", "P2_ILNO, P2_XLNO, P2_CRSX, P2_CRSY =",
                            "P3_ILNO, P3_XLNO, P3_CRSX, P3_CRSY ="};
    py::tuple out(12);
    for (int c = 0; c < 3; ++c) {
        for (int i = 4 * c; i < 4 * c + 4; ++i) {
            // a file without one of the corner values is no survey-corner file it can read
            if (!found.contains(SGMT[i].sgmt_key))
                kit::raise_obj(PyExc_ValueError, kit::format("{}: no {} line", fn.name(), SGMT[i].sgmt_key));
            out[i] = found[SGMT[i].sgmt_key];
        }
        myprint(py::str(heads[c]), out[4 * c], out[4 * c + 1], out[4 * c + 2], out[4 * c + 3]);
    }
    return out;
}

py::dict read_sgmt(const kit::Mod &M, kit::TextFile fn) { return read_dict(M, fn, SGMT); }
py::dict read_qmcrn(const kit::Mod &M, kit::TextFile fn) { return read_dict(M, fn, QMCRN); }

}  // namespace

KIT_MODULE(geomparse, m) {
    m.attr("__doc__") = "Readers of the survey-corner files (.sgmt and qmcrn).";
    kit::bind(m, {{"tavra.utils.functions", "myprint"}});
    kit::def(m, "read_sgmt", read_sgmt, py::arg("fn"),
             "Read a .sgmt survey-geometry file into a new corner dictionary (dict_sgmt).\n\n"
             "fn: the .sgmt file.");
    kit::def(m, "read_qmcrn", read_qmcrn, py::arg("fn"),
             "Read a qmcrn corner file (.dc) into a new corner dictionary (dict_sgmt).\n\n"
             "fn: the qmcrn file.");
    kit::def(m, "read_sgmt_old", read_sgmt_old, py::arg("fn"),
             "Read a .sgmt file into a tuple of the twelve corner values (P1, P2, P3), printing them.\n\n"
             "fn: the .sgmt file.");
}
