// A cube filled from a parm file and the seis file beside it.
#include "plugins/gocube/cubegrid.hpp"
#include "plugins/gocube/extfmt/loadseq.hpp"
#include "plugins/gocube/extfmt/qmxvol/parts.hpp"

namespace qmxvol_parts {

namespace {

// fn(), where a key it needs that no line of the parm file `parmfn` gave is
// that line's KeyError.
py::object key_of_a_line(const py::object &parmfn, const py::dict &dict_parm, const std::function<py::object()> &fn) {
    try {
        return fn();
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_KeyError)) throw;
        py::tuple args = e.value().attr("args");
        if (args.size() != 1 || !py::isinstance<py::str>(args[0]) || dict_parm.contains(args[0])) throw;
        const std::string key = py::str(args[0]), line = line_of(key);
        if (line.empty()) throw;
        py::object cause = e.value();
        try {
            no_line(parmfn, key.c_str(), line.c_str());
        } catch (py::error_already_set &again) {
            again.value().attr("__cause__") = cause;
            throw;
        }
        throw;  // no_line raises
    }
}

// fn(), a host conversion of dict_parm, the parm file `parmfn`'s: what it
// refuses names the file, a key that no line gave as key_of_a_line says.
py::object of_parm(const py::object &parmfn, const py::dict &dict_parm, const std::function<py::object()> &fn) {
    try {
        return kit::naming_file(parmfn, [&] { return key_of_a_line(parmfn, dict_parm, fn); });
    } catch (py::error_already_set &e) {
        // finite starts and steps that place the grid beyond what a float
        // holds: values out of range, refused as the reader refuses one
        if (e.matches(PyExc_OverflowError)) {
            const std::string message = py::str(kit::format(
                "{}: TRACE_START, PANEL_START and the steps DX and DY place the grid beyond the range of a "
                "float ({})",
                parmfn, e.value().attr("args")[py::int_(0)]));
            py::raise_from(e, PyExc_ValueError, message.c_str());
            throw py::error_already_set();
        }
        throw;
    }
}

}  // namespace

void read_parms(const kit::Mod &M, py::object cube, kit::PassedOn<kit::TextFile> parmfn, py::object survey) {
    const py::object &fn = parmfn.name();
    py::dict dict_parm = M["read_parm"](fn);
    // a grid of no panel, trace or sample is no cube: refused before any sample is read
    for (const char *key : {"NPANEL", "NTRACE", "NSAMPLE"}) {
        if (!dict_parm.contains(key)) no_line(fn, key, key);
        kit::Count<long long>::of(dict_parm[key], [&] { return kit::format("{}: {}", fn, key); });
    }
    // the host places the grid from these: one that is not finite (1e999 reads
    // as an infinity) places nothing
    for (const char *key : {"TRACE_START", "PANEL_START", "TRDX", "TRDY", "PNDX", "PNDY"})
        if (dict_parm.contains(key)) kit::finite_of(dict_parm[key], [&] { return kit::format("{}: {}", fn, key); });
    py::object nil = dict_parm["NPANEL"], nxl = dict_parm["NTRACE"], ndp = dict_parm["NSAMPLE"];
    py::object seisfn = seis_of(parmfn);
    py::object samples = M["read_seis"](seisfn, nil, nxl, ndp);
    // the host's grid of a parm file it cannot place names the file
    py::object dict_vxyz = of_parm(fn, dict_parm, [&] { return M["get_vxyz_from_parm"](dict_parm); });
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
    py::object dict_vidx = of_parm(fn, dict_parm, [&] { return M["get_vidx_from_parm"](dict_parm, dict_sgmt); });
    cube.attr("add_property")(dict_parm["DATA_VEL_TYPE"], py::arg("array") = samples);
    cubegrid::set_grid(cube, dict_parm, dict_vidx, dict_vxyz, survey);
}

void write_qmx_parms(const kit::Mod &M, py::object cube, kit::PassedOn<kit::Target> outfn, py::object prop_name) {
    prop_name = loadseq::chosen_property(cube, prop_name);
    py::object array = cube.attr("prop")[prop_name]["array3d"];
    py::object grid = cube.attr("dict_vidx");
    if (!grid.is_none())
        kit::naming_target(outfn.name(), [&] {
            const py::array a = loadseq::exported_array(grid, array, prop_name);
            loadseq::check_last_lines(grid, a.shape(0), a.shape(1));
            return py::none();
        });
    M["write_pair"](outfn.name(), cube.attr("dict_parm"), array);
}

}  // namespace qmxvol_parts
