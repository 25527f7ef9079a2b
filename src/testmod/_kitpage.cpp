// Test-only dialog pages. Dialog is what a plain page costs: a table of five text
// rows and one grab row. Choices adds radio buttons, a preview with a row beside
// its count, a frame and an emission order of its own. Hints has a translated
// default and a row finished by a hook; Bare has no rows at all. Grabs fills its
// lists and a name from a grabbed object, starts its grab row with a translated
// hint and has a label row and a monospace text box.
#include "kit/page.hpp"

namespace py = pybind11;

namespace {

const kit::Row ROWS[] = {
    {"cube", "Cube", kit::GRAB, "Cube,Gsurface"},
    {"name", "Name"},
    {"count", "Count", kit::INT},
    {"scale", "Scale", kit::FLOAT, "1.5"},
    {"note", "Note", kit::TEXT, nullptr, kit::PLAIN},
    {"delimiter", "Delimiter", kit::TEXT, "Comma", kit::LOWER},
};

// the frame's first inline, as an integer
py::object first_inline(const kit::Mod &, const kit::Row &, py::handle, py::handle frame) {
    return kit::to_int(frame.attr("le_il_frst").attr("text")());
}

const kit::Row CHOICE_ROWS[] = {
    {"input", "TXT file", kit::FILE, "TXT files (*.txt)"},
    {"lines", "Preview lines", kit::PREVIEW, "50", kit::PLAIN},
    {"skip", "Skip lines", kit::INT, "-1", kit::PLAIN | kit::BESIDE},
    kit::radio("method", "Coordinate system", {{"X,Y", "xy"}, {"ILNO,XLNO", "ln"}}),
    {"frame", nullptr, kit::FRAME, nullptr, 0, first_inline, "int"},
};

void widen(const kit::Mod &, py::handle row) { row.attr("combobox").attr("setMinimumContentsLength")(20); }

const kit::Row HINT_ROWS[] = {
    {"names", "Names", kit::TEXT, "names seperated by comma", kit::TR_DEFAULT},
    {"plain", "Plain", kit::TEXT, "as written"},
    {"pick", "Pick", kit::COMBO, nullptr, 0, nullptr, nullptr, {}, widen},
};

const kit::Row GRAB_ROWS[] = {
    kit::grab("source", "Source", "Point,Line", "pick one", kit::TR_DEFAULT),
    {"target", "Target", kit::TEXT, "out"},
    {"first", "First", kit::COMBO, nullptr, kit::PROPS},
    {"second", "Second", kit::COMBO, nullptr, kit::PROPS | kit::SORTED},
    {"other", "Other", kit::COMBO},
    {nullptr, "Notes below", kit::LABEL},
    {"notes", nullptr, kit::TEXTBOX, nullptr, kit::MONO},
    kit::radio("mode", "Mode", {{"on", "on"}, {"off", "off"}}),
};

}  // namespace

KIT_MODULE(_kitpage, m) {
    kit::Page(m, kit::PageSpec("Test page", ROWS)).build();

    kit::PageSpec choices("Choice page", CHOICE_ROWS);
    choices.cls = "Choices";
    choices.emit = {"method", "frame", "input", "skip"};
    choices.encoding = "utf-8";
    choices.errors = "ignore";
    choices.main = false;
    kit::Page(m, choices).build();

    kit::PageSpec hints("Hint page", HINT_ROWS);
    hints.cls = "Hints";
    hints.main = false;
    kit::Page(m, hints).build();

    kit::PageSpec bare("Bare page");
    bare.cls = "Bare";
    bare.main = false;
    kit::Page(m, bare).build();

    kit::PageSpec grabs("Grab page", GRAB_ROWS);
    grabs.cls = "Grabs";
    grabs.name_row = "target";
    grabs.name_suffix = "_copy";
    grabs.prefer = "pair";
    grabs.unknown_choice = "Unknown value";
    grabs.main = false;
    kit::Page(m, grabs).build();
}
