// A cube's grid as its readers and jobs hand it over: the parameter, line-number
// and map dictionaries and the survey they were made with, set on the cube
// together and in one order.
#pragma once

#include "kit/kit.hpp"

namespace cubegrid {

namespace py = pybind11;

inline void set_grid(py::handle cube, py::handle dict_parm, py::handle dict_vidx, py::handle dict_vxyz,
                     py::handle survey) {
    cube.attr("dict_parm") = dict_parm;
    cube.attr("dict_vidx") = dict_vidx;
    cube.attr("dict_vxyz") = dict_vxyz;
    cube.attr("survey") = survey;
}

}  // namespace cubegrid
