// The input row of the gridding pages: a grab row for objects of one kind.
#pragma once

#include "kit/kit.hpp"

namespace inputrow {

inline void add_input_row(const kit::Mod &M, pybind11::object self, const char *caption, const char *kind) {
    pybind11::list kinds;
    kinds.append(kind);
    pybind11::object row = self.attr("create_grabob")(M["_"](caption), pybind11::arg("geom") = kinds);
    self.attr("grabob") = row;
    self.attr("layout").attr("addWidget")(row);
}

}  // namespace inputrow
