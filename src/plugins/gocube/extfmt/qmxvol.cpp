// The qmx binary cube pair: the parm text file (grid, units, map steps) and the
// seis file beside it (headerless big-endian binary32 samples). The parts are in
// qmxvol/.
#include "kit/kit.hpp"
#include "loadseq.hpp"
#include "qmxvol/parts.hpp"

namespace py = pybind11;
using namespace qmxvol_parts;

KIT_MODULE(qmxvol, m) {
    m.attr("__doc__") = "The qmx binary cube pair: parm text file and big-endian seis file.";
    m.attr("os") = py::module_::import("os");
    m.attr("struct") = py::module_::import("struct");
    m.attr("sqrt") = py::module_::import("math").attr("sqrt");
    m.attr("np") = py::module_::import("numpy");
    py::module_ cp = py::module_::import("tavra.utils.convert_parms");
    m.attr("get_vidx_from_parm") = cp.attr("get_vidx_from_parm");
    m.attr("get_vxyz_from_parm") = cp.attr("get_vxyz_from_parm");
    py::module_ mod = m;

    m.def("read_parm", &read_parm, py::arg("parmfn"), "Read a parm file into a new dict_parm.");
    m.def("write_parm", &write_parm, py::arg("parmfn"), py::arg("dict_parm"),
          "Write dict_parm to a parm file.");
    m.def("read_parm_old", &read_parm_old, py::arg("parmfn"),
          "Read a parm file into the tuple (NTRACE, NPANEL, NSAMPLE, TRACE_START, PANEL_START, "
          "SAMPLE_START, SAMPLE_INC, TRDX, TRDY, PNDX, PNDY).");
    m.def("read_seis", &read_seis, py::arg("seisfn"), py::arg("npanel"), py::arg("ntrace"),
          py::arg("nsample"), "Read a seis file into a float32 array (npanel, ntrace, nsample).");
    m.def("write_seis", &write_seis, py::arg("seisfn"), py::arg("array3d"),
          "Write an array as big-endian float32 values in row-major order.");
    m.def(
        "read_parms",
        [mod](py::object cube, py::object parmfn, py::object survey) { read_parms(mod, cube, parmfn, survey); },
        py::arg("cube"), py::arg("parmfn"), py::arg("survey") = py::none(),
        "Fill a cube from a parm file and the seis file beside it.");
    m.def(
        "load_cube",
        [mod](py::object fufn, py::object survey, py::object object_name) {
            return loadseq::load_cube(fufn, object_name, [&](py::object cube) {
                kit::modattr(mod, "read_parms")(cube, fufn, survey);
            });
        },
        py::arg("fufn"), py::arg("survey"), py::arg("object_name") = py::none(),
        "Import a parm/seis pair as a new cube.");
}
