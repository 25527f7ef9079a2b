/*
 * Turns a PageSpec table into a Python dialog class. Page's constructor binds the imports the rows
 * need, then adds sig_start and those methods the table calls for, with docstrings made from the
 * same rows. On a living page the constructor calls setup_page, which makes the widgets and stores
 * them under the rows' attribute names; apply reads them back through row_value and emits
 * sig_start, and load_object refills some from a grabbed object. The generated methods share the
 * table through a shared_ptr, and emitted_rows sets the order for both the signal's types and its
 * values.
 */
#include "kit/page.hpp"

#include "kit/preview.hpp"

namespace kit {

namespace {

using Spec = std::shared_ptr<const PageSpec>;

// The pointers lead into spec.rows, so they hold only while spec lives and its rows stay
// unchanged.
std::vector<const Row *> emitted_rows(const PageSpec &spec) {
    std::vector<const Row *> out;
    if (spec.emit.empty()) {
        for (const Row &r : spec.rows)
            if (is_emitted(r)) out.push_back(&r);
        return out;
    }
    // A given list decides alone: is_emitted is not asked, so a QUIET row can be named here. A
    // name without a row throws while the class is being made, since Page's constructor calls
    // this.
    for (const char *attr : spec.emit) {
        auto it = std::find_if(spec.rows.begin(), spec.rows.end(),
                               [&](const Row &r) { return std::string(r.attr) == attr; });
        if (it == spec.rows.end()) throw std::logic_error(std::string("page emits no row ") + attr);
        out.push_back(&*it);
    }
    return out;
}

const Row *find_kind(const PageSpec &spec, RowKind kind) {
    for (const Row &r : spec.rows)
        if (r.kind == kind) return &r;
    return nullptr;
}

// Compares the text, not the pointers: equal literals may have different addresses.
void add_unique(std::vector<const char *> &names, std::initializer_list<const char *> more) {
    for (const char *n : more)
        if (std::none_of(names.begin(), names.end(), [&](const char *x) { return std::string(x) == n; }))
            names.push_back(n);
}

std::vector<Import> page_imports(const PageSpec &spec) {
    std::vector<Import> out;
    if (find_kind(spec, THREADS)) out.push_back({"os"});  // the thread row's processor count
    out.insert(out.end(), spec.first.begin(), spec.first.end());
    // Left out when nothing is emitted, as Page then makes no sig_start.
    if (!emitted_rows(spec).empty()) out.push_back({"qtpy.QtCore", "Signal"});
    std::vector<const char *> widgets = spec.widgets;
    // A list given in the spec replaces the derived one: nothing is added to it for the rows.
    if (spec.widgets.empty()) {
        for (const Row &r : spec.rows) {
            if (r.kind == PREVIEW) add_unique(widgets, {"QTextBrowser", "QPushButton", "QHBoxLayout"});
            if (r.kind == RADIO) add_unique(widgets, {"QLabel", "QRadioButton", "QButtonGroup", "QHBoxLayout"});
            if (r.kind == TEXTBOX) add_unique(widgets, {"QTextEdit"});
            if (r.kind == LABEL) add_unique(widgets, {"QLabel"});
            if (r.flags & BESIDE) add_unique(widgets, {"QHBoxLayout"});
        }
    }
    for (const char *w : widgets) out.push_back({"qtpy.QtWidgets", w});
    out.push_back({"tavra.config.base", "_"});
    if (std::string(spec.base) == "EasyDialog") out.push_back({"tavra.widgets.tavradialog", "EasyDialog"});
    // make_row appends this name to a FILE row's own filter, so it is needed just where a filter
    // is given.
    if (std::any_of(spec.rows.begin(), spec.rows.end(), [](const Row &r) { return r.kind == FILE && r.text; }))
        out.push_back({"tavra.utils.envars", "FILTER_ALL_FILES"});
    out.insert(out.end(), spec.imports.begin(), spec.imports.end());
    return out;
}

// Places the rows from top to bottom, holding back a horizontal box until a row without BESIDE, or
// the end, closes it. Take rows A, B with BESIDE, C with BESIDE and D, none a preview: A goes
// straight into the layout, B opens a box, C joins it, and D closes that box before it is placed
// itself.
void setup_page(const Mod &M, py::object self, const PageSpec &spec) {
    py::object layout = self.attr("layout");
    py::object box = py::none();      // the open horizontal box
    bool view_due = false;            // a preview's view goes below its box
    std::vector<std::pair<const Row *, py::list>> radios;
    // The preview's view waits for the box to close, since rows with BESIDE may still join the
    // count and the Load button; added at once, it would end up above them.
    auto close_box = [&]() {
        if (box.is_none()) return;
        layout.attr("addLayout")(box);
        box = py::none();
        if (view_due) {
            py::object view = preview_view(M["QTextBrowser"], self);
            self.attr(spec.view) = view;
            layout.attr("addWidget")(view);
            view_due = false;
        }
    };
    for (const Row &row : spec.rows) {
        if (!(row.flags & BESIDE)) close_box();
        py::object widget;
        if (row.kind == RADIO) {
            py::object group = M["QButtonGroup"](self);  // the page keeps it, so it stays exclusive
            py::list buttons;
            widget = M["QHBoxLayout"]();
            widget.attr("addWidget")(M["QLabel"](row_caption(M, row)));
            for (const Choice &c : row.choices) {
                // set_method finds the choice by this translated text, so both must translate the
                // caption in the same way.
                py::object rb = M["QRadioButton"](M["_"](c.caption));
                group.attr("addButton")(rb);
                widget.attr("addWidget")(rb);
                buttons.append(rb);
            }
            radios.emplace_back(&row, buttons);
        } else {
            widget = make_row(M, self, row);
            // row_value and load_object find the widget by this name. A radio row stores no
            // widget: its attribute holds the chosen key instead.
            if (row.attr) self.attr(row.attr) = widget;
        }
        // The hook sees the widget before it is put into a layout; for a radio row it gets the
        // horizontal layout that holds the buttons.
        if (row.made) row.made(M, widget);
        const bool is_layout = row.kind == RADIO;
        if (row.flags & BESIDE) {
            if (box.is_none()) box = M["QHBoxLayout"]();
            box.attr(is_layout ? "addLayout" : "addWidget")(widget);
        } else if (row.kind == PREVIEW) {
            py::object button = M["QPushButton"](M["_"]("Load"));
            button.attr("clicked").attr("connect")(relay(self, "load_lines"));
            // Left open, so a following row with BESIDE lands after the button.
            box = M["QHBoxLayout"]();
            box.attr("addWidget")(widget);
            box.attr("addWidget")(button);
            view_due = true;
        } else {
            layout.attr(is_layout ? "addLayout" : "addWidget")(widget);
        }
    }
    // A box still open after the last row would otherwise not reach the layout, and neither would
    // the preview's view.
    close_box();
    layout.attr("addWidget")(self.attr("create_action")());
    // Connected first, then the first choice checked: its slot sets the key.
    for (auto &[row, buttons] : radios) {
        for (py::handle rb : buttons) rb.attr("toggled").attr("connect")(relay(self, "set_method", rb));
        // Checking a button that was off emits toggled, which runs set_method and stores the first
        // key. A radio row therefore needs at least one choice.
        buttons[0].attr("setChecked")(true);
    }
}

void apply(const Mod &M, py::object self, const PageSpec &spec) {
    py::list values;
    // The values are all converted before the emit, so a row that fails raises with nothing sent.
    for (const Row *row : emitted_rows(spec)) values.append(row_value(M, self, *row));
    self.attr("sig_start").attr("emit")(*values);
}

void set_method(const Mod &M, py::object self, py::object rb, const Row &row, const char *unknown) {
    // toggled also comes from the button that goes off; without this test its key could overwrite
    // the new one.
    if (!rb.attr("isChecked")().cast<bool>()) return;
    py::object text = rb.attr("text")();
    for (const Choice &c : row.choices) {
        // Captions must still differ once translated, because the first equal one wins.
        if (text.equal(M["_"](c.caption))) {
            self.attr(row.attr) = py::str(c.key);
            return;
        }
    }
    raise_obj(PyExc_ValueError, format(unknown, text));
}

void load_object(py::object self, const PageSpec &spec) {
    py::object ob = self.attr("object");
    if (spec.name_row) {
        py::object name = ob.attr("name");
        py::str suffix(spec.name_suffix);
        PyObject *joined = PyNumber_Add(name.ptr(), suffix.ptr());  // name + suffix, as Python adds
        if (!joined) throw py::error_already_set();
        self.attr(spec.name_row).attr("edit").attr("setText")(py::reinterpret_steal<py::object>(joined));
    }
    std::vector<const Row *> lists;
    for (const Row &r : spec.rows)
        if (r.kind == COMBO && (r.flags & PROPS)) lists.push_back(&r);
    // Leaves before prop is read, so a page with just a name row does not ask the object for it.
    if (lists.empty()) return;
    py::object keys = builtins().attr("list")(ob.attr("prop").attr("keys")());
    py::object sorted_keys = py::none();
    py::object current = ob.attr("current_property");
    py::object wanted = spec.prefer ? py::object(ob.attr(spec.prefer)) : py::object(py::none());
    // The preferred names count only when there is one per list: with two lists, a sequence of
    // three names is ignored and both lists try current_property.
    const bool use_wanted = !wanted.is_none() && py::isinstance<py::sequence>(wanted) &&
                            py::len(wanted) == lists.size();
    for (size_t i = 0; i < lists.size(); ++i) {
        // Sorted once, at the first list that wants it, and shared with the later ones.
        if ((lists[i]->flags & SORTED) && sorted_keys.is_none()) sorted_keys = builtins().attr("sorted")(keys);
        py::object names = (lists[i]->flags & SORTED) ? sorted_keys : keys;
        py::object choice = current;
        // A preferred name the object no longer has falls back to current_property; fill_combo
        // copes when that is not listed either.
        if (use_wanted && names.contains(wanted[py::int_(i)])) choice = wanted[py::int_(i)];
        fill_combo(self.attr(lists[i]->attr).attr("combobox"), names, choice);
    }
}

// The docstrings of the generated methods, from the page's table.
std::string quoted(const char *caption) { return std::string("\"") + caption + "\""; }

// A row as the user sees it: its caption, else (a frame, a text box) its attribute.
std::string shown(const Row &r) { return r.caption ? quoted(r.caption) : std::string(r.attr ? r.attr : ""); }

// A row with neither caption nor attribute is skipped, so no stray comma appears.
std::string captions(const std::vector<const Row *> &rows) {
    std::string out;
    for (const Row *r : rows)
        if (!shown(*r).empty()) out += (out.empty() ? "" : ", ") + shown(*r);
    return out;
}

std::string apply_doc(const std::vector<const Row *> &out) {
    std::string doc = "Emit sig_start once with the page's values, in this order: ";
    for (size_t i = 0; i < out.size(); ++i) {
        // The row's own type name comes first, as in row_type. A FILE row "TXT file" followed by
        // an INT row "Skip lines", neither with a type of its own, gives: "TXT file" (str), "Skip
        // lines" (int).
        std::string t = out[i]->type ? out[i]->type : std::string(py::str(row_type(*out[i]).attr("__name__")));
        doc += (i ? ", " : "") + shown(*out[i]) + " (" + t + ")";
    }
    return doc + ". A value that does not convert raises before anything is emitted.";
}

std::string load_object_doc(const PageSpec &spec) {
    std::vector<const Row *> lists;
    for (const Row &r : spec.rows)
        if (r.kind == COMBO && (r.flags & PROPS)) lists.push_back(&r);
    std::string doc = "Fill the page from the object the user grabbed (self.object):";
    if (spec.name_row) {
        // Looks up the row to show its caption; when no row has that attribute, the bare attribute
        // name serves.
        auto it = std::find_if(spec.rows.begin(), spec.rows.end(),
                               [&](const Row &r) { return r.attr && std::string(r.attr) == spec.name_row; });
        doc += " its name" + (*spec.name_suffix ? " and \"" + std::string(spec.name_suffix) + "\"" : std::string()) +
               " into " + (it != spec.rows.end() ? shown(*it) : std::string(spec.name_row));
        if (!lists.empty()) doc += ";";
    }
    if (!lists.empty()) doc += " its property names into " + captions(lists) + ", each keeping its current choice";
    return doc + ".";
}

}  // namespace

// The method is looked up by name at each call, so an override on the page's class is the one that
// runs. The name is copied, so the caller's string need not outlive the connection.
py::cpp_function relay(py::handle page, const char *method, py::handle bound) {
    py::object weakref = py::module_::import("weakref").attr("ref");
    py::object page_ref = weakref(page);
    py::object bound_ref = bound ? weakref(bound) : py::object(py::none());
    std::string name = method;
    return py::cpp_function([page_ref, bound_ref, name](py::args) {
        py::object target = page_ref();
        if (target.is_none()) return;
        if (bound_ref.is_none()) {
            target.attr(name.c_str())();
            return;
        }
        py::object arg = bound_ref();
        // A bound object that has died means no call at all, rather than a call without its
        // argument.
        if (!arg.is_none()) target.attr(name.c_str())(arg);
    });
}

py::cpp_function relay_args(py::handle page, const char *method, size_t n) {
    py::object page_ref = py::module_::import("weakref").attr("ref")(page);
    std::string name = method;
    return py::cpp_function([page_ref, name, n](py::args args) {
        py::object target = page_ref();
        if (target.is_none()) return;
        // n is an upper bound: with n at 2, a signal of three arguments passes two, and a signal
        // of one passes that one.
        py::tuple first(std::min(n, args.size()));
        for (size_t i = 0; i < first.size(); ++i) first[i] = args[i];
        target.attr(name.c_str())(*first);
    });
}

// The comma expression runs bind first, because the base may be one of the names it binds, such as
// EasyDialog. ClassBuilder is initialised before spec_, so s is still whole while its imports and
// base are read, and is moved from only afterwards.
Page::Page(py::module_ &m, PageSpec s)
    : ClassBuilder(m, s.cls, (kit::bind(m, page_imports(s)), py::make_tuple(m.attr(s.base)))),
      spec_(std::make_shared<const PageSpec>(std::move(s))) {
    // Captured by value in the methods below, so the table outlives this Page. PageSpec holds its
    // texts as bare pointers, which must last as long as the class; string literals do.
    Spec spec = spec_;
    if (spec->doc) m.attr("__doc__") = spec->doc;
    Mod M(m);
    if (spec->title) attr("NAME", spec->translate_title ? M["_"](spec->title) : py::str(spec->title));
    if (spec->help) attr("HELP_BODY", M["_"](spec->help));
    std::vector<const Row *> out = emitted_rows(*spec);
    if (!out.empty() || !spec->emit.empty()) {
        py::list types;
        // The same rows in the same order as apply's values: the signal's signature and the emit
        // have to match.
        for (const Row *r : out) types.append(row_type(*r));
        attr("sig_start", M["Signal"](*types));
    }

    const std::string base = spec->base;
    const bool has_rows = !spec->rows.empty();
    const std::string init_doc =
        std::string("Make the page") + (spec->title ? " " + quoted(spec->title) : std::string()) +
        (has_rows ? " and lay out its rows." : ".") +
        "\n\nparent: the widget that holds the page (the job manager gives the host's data tree), or None.";
    std::vector<const Row *> every;
    for (const Row &r : spec->rows) every.push_back(&r);
    const std::string setup_doc = "Lay out the page's rows (" + captions(every) + ") above the host's action buttons.";
    const std::string emit_doc = apply_doc(out);
    init(
        [base, has_rows, spec](const Mod &M, py::object self, py::object parent) {
            M[base.c_str()].attr("__init__")(self, parent);
            for (const auto &[attr, text] : spec->before_setup) self.attr(attr) = py::str(text);
            // Called through the Python attribute, so a setup_page that replaces the generated one
            // is used.
            if (has_rows) self.attr("setup_page")();
        },
        py::arg("parent") = py::none(), init_doc.c_str());
    if (has_rows)
        method(
            "setup_page", [spec](const Mod &M, py::object self) { setup_page(M, self, *spec); }, setup_doc.c_str());
    if (!out.empty())
        method("apply", [spec](const Mod &M, py::object self) { apply(M, self, *spec); }, emit_doc.c_str());
    if (const Row *count = find_kind(*spec, PREVIEW)) {
        const std::string count_attr = count->attr;
        // where the preview takes its path, as the tests of hostile files find it
        py::dict preview;
        preview["input"] = py::str(spec->preview_from);
        preview["count"] = py::str(count_attr);
        preview["view"] = py::str(spec->view);
        preview["file"] = spec->preview_file ? py::object(py::str(spec->preview_file)) : py::object(py::none());
        attr("__kit_preview__", preview);
        auto named = [&](const char *attr) {
            for (const Row &r : spec->rows)
                if (r.attr && std::string(r.attr) == attr) return shown(r);
            return std::string(attr);
        };
        const std::string lines_doc =
            "Show in the preview the first lines of the file named in " + named(spec->preview_from) +
            (spec->preview_file ? std::string(" (its file ") + spec->preview_file + ")" : std::string()) +
            ", as many as " + shown(*count) + " says; a file that is no text is refused with a message.";
        method("load_lines", [spec, count_attr](const Mod &M, py::object self) {
            // The path row must be of a kind with a lineedit inside, as row_value reads FILE,
            // FOLDER and GRAB; a plain TEXT row has its edit directly and would fail here.
            py::object path = self.attr(spec->preview_from).attr("lineedit").attr("edit").attr("text")();
            if (spec->preview_file) {
                // the module's own osp where it binds one
                py::object osp = M.has("osp") ? M["osp"] : py::object(py::module_::import("os.path"));
                path = osp.attr("join")(path, spec->preview_file);
            }
            py::object enc = spec->encoding ? py::object(py::str(spec->encoding)) : py::object(py::none());
            py::object err = spec->errors ? py::object(py::str(spec->errors)) : py::object(py::none());
            // The count is handed over as the text the user typed, not as a number.
            load_preview(self.attr(spec->view), path, self.attr(count_attr.c_str()).attr("edit").attr("text")(),
                         enc, err);
        }, lines_doc.c_str());
    }
    if (const Row *radio = find_kind(*spec, RADIO)) {
        std::string choice_doc = "Keep in " + std::string(radio->attr) + " the key of the choice of " +
                                 shown(*radio) + " whose button is checked (";
        for (size_t i = 0; i < radio->choices.size(); ++i)
            choice_doc += (i ? ", " : "") + quoted(radio->choices[i].caption) + ": " + quoted(radio->choices[i].key);
        choice_doc += ").\n\nrb: the radio button whose state changed; one that is not checked changes nothing.";
        // radio points into the rows of spec, so spec is captured beside it to keep it valid.
        method(
            "set_method",
            [spec, radio](const Mod &M, py::object self, py::object rb) {
                set_method(M, self, rb, *radio, spec->unknown_choice);
            },
            py::arg("rb"), choice_doc.c_str());
    }
    // Matches what load_object does: without a name row or a PROPS list it would have nothing to
    // fill.
    const bool fills = spec->name_row || std::any_of(spec->rows.begin(), spec->rows.end(), [](const Row &r) {
                           return r.kind == COMBO && (r.flags & PROPS);
                       });
    if (fills)
        method("load_object", [spec](py::object self) { load_object(self, *spec); }, load_object_doc(*spec).c_str());
}

py::object Page::build() {
    py::object cls = ClassBuilder::build();
    if (spec_->main) def_page_main(m_, spec_->cls);
    return cls;
}

}  // namespace kit
