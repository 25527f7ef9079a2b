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
// NPANEL, NTRACE and NSAMPLE of a dict_parm to be written, each a count (a
// TypeError when not a whole number, a ValueError naming the key when below
// 1 or beyond 64 bits), DATA_PRECISION a whole number: checked before a byte is written.
struct GridCounts {
    long long npanel, ntrace, nsample;
};
GridCounts check_parm(const kit::Path &parmfn, py::handle dict_parm);
// The lines of a parm file into `out` (the "Writing" line is the caller's).
void write_parm_to(kit::Replacing &out, py::object dict_parm);
py::tuple read_parm_old(kit::TextFile parmfn);

// seis samples
py::array read_seis(kit::BinaryFile seisfn, kit::Count<> npanel, kit::Count<> ntrace, kit::Count<> nsample);
void write_seis(kit::Target seisfn, py::object array3d);
// The parm file and the seis file beside it, replaced together: both are
// written out before either is moved into place.
void write_pair(const kit::Mod &M, kit::Target parmfn, py::object dict_parm, py::object array3d);

// the cube of a parm file and the seis file beside it
void read_parms(const kit::Mod &M, py::object cube, kit::PassedOn<kit::TextFile> parmfn, py::object survey);

// The seis file of a parm file: its extension (from the last dot of its name
// on) replaced by ".seis".
py::str seis_of(const kit::Path &parmfn);

// Python's "%i"-style formatting of one value
inline py::str pyformat(const char *fmt, py::handle value) { return py::str(fmt).attr("__mod__")(value); }

}  // namespace qmxvol_parts
