// The two survey-corner import pages (.sgmt and qmcrn) are one page with
// different texts: both are built here.
#pragma once

#include "kit/page.hpp"

namespace cornerpage {

struct Texts {
    const char *title;       // NAME, translated
    const char *caption;     // file chooser caption, translated
    const char *filter;      // own filter text, shown as written
    const char *count_attr;  // attribute of the "Preview lines" row
    const char *view_attr;   // attribute of the preview view
};

inline void build(pybind11::module_ &m, const Texts &t) {
    const kit::Row rows[] = {
        {"input", t.caption, kit::FILE, t.filter},
        {"object_name", "Survey name", kit::TEXT, nullptr, kit::PLAIN},
        {t.count_attr, "Preview lines", kit::PREVIEW, "50", kit::PLAIN},
    };
    kit::PageSpec spec(t.title, rows);
    spec.view = t.view_attr;
    kit::Page(m, spec).build();
}

}  // namespace cornerpage
