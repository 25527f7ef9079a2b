// A cube filled from a parm file and the seis file beside it.
#include "plugins/gocube/cubegrid.hpp"
#include "plugins/gocube/extfmt/qmxvol/parts.hpp"

namespace qmxvol_parts {

void read_parms(const kit::Mod &M, py::object cube, kit::PassedOn<kit::TextFile> parmfn, py::object survey) {
    py::dict dict_parm = M["read_parm"](parmfn.name());
    py::object nil = dict_parm["NPANEL"], nxl = dict_parm["NTRACE"], ndp = dict_parm["NSAMPLE"];
    // a grid of no panel, trace or sample is no cube: refused before any sample is read
    for (const char *key : {"NPANEL", "NTRACE", "NSAMPLE"})
        kit::Count<long long>::of(dict_parm[key], [&] { return kit::format("{}: {}", parmfn.name(), key); });
    py::object seisfn = seis_of(parmfn);
    py::object samples = M["read_seis"](seisfn, nil, nxl, ndp);
    py::object dict_vxyz = M["get_vxyz_from_parm"](dict_parm);
    py::object dict_sgmt;
    if (!survey.is_none()) {
        dict_sgmt = survey.attr("geometry");
    } else {
        py::dict s;
        s["P1_ILNO"] = 1;
        s["P1_XLNO"] = 1;
        s["P1_CRSX"] = dict_vxyz["AXIS_ORX"];
        s["P1_CRSY"] = dict_vxyz["AXIS_ORY"];
        s["P2_ILNO"] = 1;
        s["P2_XLNO"] = nxl;
        s["P2_CRSX"] = dict_vxyz["AXIS_XLX"];
        s["P2_CRSY"] = dict_vxyz["AXIS_XLY"];
        s["P3_ILNO"] = nil;
        s["P3_XLNO"] = 1;
        s["P3_CRSX"] = dict_vxyz["AXIS_ILX"];
        s["P3_CRSY"] = dict_vxyz["AXIS_ILY"];
        dict_sgmt = s;
    }
    py::object dict_vidx = M["get_vidx_from_parm"](dict_parm, dict_sgmt);
    cube.attr("add_property")(dict_parm["DATA_VEL_TYPE"], py::arg("array") = samples);
    cubegrid::set_grid(cube, dict_parm, dict_vidx, dict_vxyz, survey);
}

}  // namespace qmxvol_parts
