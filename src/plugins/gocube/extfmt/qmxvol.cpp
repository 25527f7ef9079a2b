// The qmx binary cube pair: the parm text file (grid, units, map steps) and the
// seis file beside it (headerless big-endian binary32 samples). The parts are in
// qmxvol/.
#include "kit/kit.hpp"

#include "plugins/gocube/extfmt/loadseq.hpp"
#include "plugins/gocube/extfmt/qmxvol/parts.hpp"

namespace py = pybind11;
using namespace qmxvol_parts;

namespace {

// The shared sequence creates the cube, runs the fill below and only then the set-up steps, which
// work on what the fill stored. With object_name None, a file "north.v2.parm" gives the name
// "north.v2", since only the last extension is dropped.
py::object load_cube(const kit::Mod &M, kit::PassedOn<kit::TextFile> fufn, py::object survey,
                     py::object object_name) {
    // read_parms is looked up by its registered name, so the string must match the one given to
    // kit::def below.
    return loadseq::load_cube(fufn.name(), object_name,
                              [&](py::object cube) { M["read_parms"](cube, fufn.name(), survey); });
}

}  // namespace

KIT_MODULE(qmxvol, m) {
    m.attr("__doc__") = "The qmx binary cube pair: parm text file and big-endian seis file.";
    // read_parms fetches the two convert_parms functions through M under these names to compute
    // the cube's corners and grid.
    kit::bind(m, {{"os"},
                  {"struct"},
                  {"math", "sqrt"},
                  {"numpy", nullptr, "np"},
                  {"tavra.utils.convert_parms", "get_vidx_from_parm"},
                  {"tavra.utils.convert_parms", "get_vxyz_from_parm"}});

    // Unit and type keys start from defaults, but DX, DY, TRACE_INC and PANEL_INC lines are
    // required. An increment that differs at all from its vector's length is replaced: "DX 10 10"
    // with TRACE_INC 14.142 yields 14.14213...
    kit::def(m, "read_parm", read_parm, py::arg("parmfn"),
            "Read a parm file into a new dict_parm.\n\n"
            "parmfn: the parm file.");
    // The whole text is built and checked before the target is replaced. Starts and increments are
    // rounded to three decimals, while step vectors keep full precision, so a reader can recover
    // the increments.
    kit::def(m, "write_parm", write_parm, py::arg("parmfn"), py::arg("dict_parm"),
            "Write a cube's parameters to a parm file, made anew or replaced.\n\n"
            "parmfn: the parm file to write.\n"
            "dict_parm: the parameters under the parm file's keys (the step vectors TRDX, TRDY, PNDX and PNDY "
            "included).");
    // No defaults apply here: a missing value is a KeyError. NTRACE comes before NPANEL in the
    // tuple, the reverse of read_seis's arguments.
    kit::def(m, "read_parm_old", read_parm_old, py::arg("parmfn"),
             "Read a parm file into the tuple (NTRACE, NPANEL, NSAMPLE, TRACE_START, PANEL_START, SAMPLE_START, "
             "SAMPLE_INC, TRDX, TRDY, PNDX, PNDY).\n\n"
             "parmfn: the parm file.");
    kit::def(m, "read_seis", read_seis, py::arg("seisfn"), py::arg("npanel"), py::arg("ntrace"), py::arg("nsample"),
             "Read a seis file into a new float32 array (npanel, ntrace, nsample); its size must be that of the "
             "array.\n\n"
             "seisfn: the seis file.\n"
             "npanel: the number of panels (inlines).\n"
             "ntrace: the number of traces of a panel (crosslines).\n"
             "nsample: the number of samples of a trace.");
    kit::def(m, "write_seis", write_seis, py::arg("seisfn"), py::arg("array3d"),
             "Write an array as big-endian float32 values in row-major order.\n\n"
             "seisfn: the seis file to write.\n"
             "array3d: the samples, (NPANEL, NTRACE, NSAMPLE) of the parm file they go with.");
    kit::def(m, "write_pair", write_pair, py::arg("parmfn"), py::arg("dict_parm"), py::arg("array3d"),
             "Write a parm file and the seis file beside it; an existing pair is replaced only once both new files "
             "are complete.\n\n"
             "parmfn: the parm file to write; the seis file's name follows from it.\n"
             "dict_parm: the parameters under the parm file's keys.\n"
             "array3d: the samples, (NPANEL, NTRACE, NSAMPLE) as dict_parm says.");
    // With prop_name None, a cube lacking a current property gets one set as a side effect. The
    // grid checks run only when dict_vidx is not None; IL_FRST 1, IL_NCRT 2 and three inlines
    // require any IL_LAST to be 5.
    kit::def(m, "write_qmx_parms", write_qmx_parms, py::arg("cube"), py::arg("outfn"), py::arg("prop_name") = py::none(),
             "Write one property of a cube as a parm file and the seis file beside it, the cube's grid checked "
             "first as the other cube writers check it.\n\n"
             "cube: the cube to write.\n"
             "outfn: the parm file to write; the seis file's name follows from it.\n"
             "prop_name: the property to write, or None for the current one.");
    // Counts and coordinates are checked before samples are read, and the property is added only
    // after both grid conversions succeed, so a failure up to there leaves the cube untouched.
    kit::def(m, "read_parms", read_parms, py::arg("cube"), py::arg("parmfn"), py::arg("survey") = py::none(),
             "Fill a cube from a parm file and the seis file beside it: one property named by DATA_VEL_TYPE, and "
             "the grid, corners, parameters and survey.\n\n"
             "cube: the cube to fill.\n"
             "parmfn: the parm file.\n"
             "survey: the Survey whose corners place the grid, or None to place it by the parm file's own "
             "coordinates.");
    // Unlike in read_parms, survey has no default, so a caller without one must pass None
    // explicitly.
    kit::def(m, "load_cube", load_cube, py::arg("fufn"), py::arg("survey"), py::arg("object_name") = py::none(),
             "Import a parm/seis pair as a new cube, set up for display.\n\n"
             "fufn: the parm file; the seis file beside it goes with it.\n"
             "survey: the Survey that places the cube, or None.\n"
             "object_name: the new cube's name; None takes the file's name without its extension.");
}
