// The two survey-corner import pages (.sgmt and qmcrn) are one page with
// different texts: both are built here.
#pragma once

#include "kit/kit.hpp"
#include "kit/preview.hpp"

namespace cornerpage {

namespace py = pybind11;

struct Texts {
    const char *title;       // NAME, translated
    const char *caption;     // file chooser caption, translated
    const char *filter;      // own filter text, shown as written
    const char *count_attr;  // attribute of the "Preview lines" row
    const char *view_attr;   // attribute of the preview view
};

inline void build(py::module_ &m, const Texts &t) {
    m.attr("Signal") = py::module_::import("qtpy.QtCore").attr("Signal");
    py::module_ qtw = py::module_::import("qtpy.QtWidgets");
    for (const char *name : {"QTextBrowser", "QPushButton", "QHBoxLayout"})
        m.attr(name) = qtw.attr(name);
    m.attr("_") = py::module_::import("tavra.config.base").attr("_");
    m.attr("EasyDialog") = py::module_::import("tavra.widgets.tavradialog").attr("EasyDialog");
    m.attr("FILTER_ALL_FILES") = py::module_::import("tavra.utils.envars").attr("FILTER_ALL_FILES");
    py::module_ mod = m;

    py::object str_t = kit::builtins().attr("str");
    kit::ClassBuilder cb(m, "Dialog", py::make_tuple(m.attr("EasyDialog")));
    cb.attr("NAME", m.attr("_")(t.title));
    cb.attr("sig_start", m.attr("Signal")(str_t, str_t));

    cb.init(
        [mod](py::object self, py::object parent) {
            kit::modattr(mod, "EasyDialog").attr("__init__")(self, parent);
            self.attr("setup_page")();
        },
        py::arg("self"), py::arg("parent") = py::none());

    cb.method("setup_page", [mod, t](py::object self) {
        py::object tr = kit::modattr(mod, "_");
        py::object layout = self.attr("layout");
        py::object filters = py::str(t.filter) + kit::modattr(mod, "FILTER_ALL_FILES");
        self.attr("input") = self.attr("create_browsefile")(tr(t.caption), py::arg("filters") = filters);
        layout.attr("addWidget")(self.attr("input"));
        self.attr("object_name") = self.attr("create_lineedit")("Survey name");
        layout.attr("addWidget")(self.attr("object_name"));
        self.attr(t.count_attr) = self.attr("create_lineedit")("Preview lines", py::arg("default") = "50");
        layout.attr("addLayout")(kit::preview_bar(self, kit::modattr(mod, "QHBoxLayout"),
                                                  kit::modattr(mod, "QPushButton"), tr("Load"),
                                                  self.attr(t.count_attr)));
        self.attr(t.view_attr) = kit::preview_view(kit::modattr(mod, "QTextBrowser"), self);
        layout.attr("addWidget")(self.attr(t.view_attr));
        layout.attr("addWidget")(self.attr("create_action")());
    });

    cb.method("load_lines", [t](py::object self) {
        kit::load_preview(self.attr(t.view_attr), self.attr("input").attr("lineedit").attr("edit").attr("text")(),
                          self.attr(t.count_attr).attr("edit").attr("text")());
    });

    cb.method("apply", [](py::object self) {
        py::object file = self.attr("input").attr("lineedit").attr("edit").attr("text")();
        py::object name = self.attr("object_name").attr("edit").attr("text")();
        self.attr("sig_start").attr("emit")(file, name);
    });
    cb.build();

    kit::def_page_main(m);
}

}  // namespace cornerpage
