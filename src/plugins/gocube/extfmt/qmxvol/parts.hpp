// The qmx module is assembled from several source files: the parm text file,
// the seis samples and the cube made of the pair.
#pragma once
#include "kit/kit.hpp"
#include "kit/paths.hpp"
#include "kit/replace.hpp"

namespace qmxvol_parts {

namespace py = pybind11;

// parm text
py::dict read_parm(kit::TextFile parmfn);
void write_parm(kit::Target parmfn, py::object dict_parm);
// NPANEL, NTRACE and NSAMPLE of a parm file
struct GridCounts {
    long long npanel, ntrace, nsample;
};
// The text of the parm file of dict_parm, each value checked first against
// what read_parm takes back from its line: a missing key is a KeyError, a value
// of another kind a TypeError, one that would not read back (a text that is no
// single word, a number that is not finite, a count below 1 or beyond 64 bits)
// a ValueError naming parmfn and the key. A count is an integer: a float, a
// whole one too, is a TypeError.
struct ParmText {
    GridCounts n;
    py::str text;
};
ParmText parm_text(const kit::Path &parmfn, py::handle dict_parm);
// That text into `out` (the "Writing" line is the caller's).
void write_parm_to(kit::Replacing &out, const py::str &text);
py::tuple read_parm_old(kit::TextFile parmfn);
// The line of a parm file that gives `key` of a dict_parm ("DX" for TRDX), ""
// for a key that no line gives.
std::string line_of(const std::string &key);
// The KeyError of a key that the parm file `fn` gives on no line: "<fn>: no
// <line> line (<key>)", the key named where its line is named otherwise.
[[noreturn]] void no_line(const py::object &fn, const char *key, const char *line);

// seis samples
py::array read_seis(kit::BinaryFile seisfn, kit::Count<> npanel, kit::Count<> ntrace, kit::Count<> nsample);
void write_seis(kit::Target seisfn, py::object array3d);
// The parm file and the seis file beside it, replaced together: both are
// written out before either is moved into place.
void write_pair(const kit::Mod &M, kit::Target parmfn, py::object dict_parm, py::object array3d);

// the cube of a parm file and the seis file beside it
void read_parms(const kit::Mod &M, py::object cube, kit::PassedOn<kit::TextFile> parmfn, py::object survey);
// A cube's property (by default its current one) as a pair: its dict_parm and
// the property's array by write_pair, the cube's grid in line numbers (where
// it has one) checked first as the other cube writers check it: amounts the
// array's sizes, last lines where the first lines and steps lead. The pair
// holds no grid of lines: one that said otherwise would read back as the
// parm file's.
void write_qmx_parms(const kit::Mod &M, py::object cube, kit::PassedOn<kit::Target> outfn, py::object prop_name);

// The seis file of a parm file: its extension (from the last dot of its name
// on) replaced by ".seis".
py::str seis_of(const kit::Path &parmfn);

// Python's "%i"-style formatting of one value
inline py::str pyformat(const char *fmt, py::handle value) { return py::str(fmt).attr("__mod__")(value); }

}  // namespace qmxvol_parts
