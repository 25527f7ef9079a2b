// The qmx module is assembled from several source files: the parm text file,
// the seis samples and the cube made of the pair.
#pragma once
#include "kit/kit.hpp"
#include "kit/replace.hpp"

namespace qmxvol_parts {

namespace py = pybind11;

// parm text
py::dict read_parm(py::object parmfn);
void write_parm(py::object parmfn, py::object dict_parm);
// The lines of a parm file into `out` (the "Writing" line is the caller's).
void write_parm_to(kit::Replacing &out, py::object dict_parm);
py::tuple read_parm_old(py::object parmfn);

// seis samples
py::array read_seis(py::object seisfn, py::object npanel, py::object ntrace, py::object nsample);
void write_seis(py::object seisfn, py::object array3d);
// The parm file and the seis file beside it, replaced together: both are
// written out before either is moved into place.
void write_pair(const kit::Mod &M, py::object parmfn, py::object dict_parm, py::object array3d);

// the cube of a parm file and the seis file beside it
void read_parms(const kit::Mod &M, py::object cube, py::object parmfn, py::object survey);

// Python's "%i"-style formatting of one value
inline py::str pyformat(const char *fmt, py::handle value) { return py::str(fmt).attr("__mod__")(value); }

}  // namespace qmxvol_parts
