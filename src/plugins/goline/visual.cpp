// The line plot visual: a VisPy line plot (a line and a marker per vertex) that
// the line object updates with a few keywords and that answers clicks in the
// 3D viewer by drawing its markers in identifier colours.
#include "kit/dob.hpp"
#include "kit/pick.hpp"

namespace py = pybind11;

namespace {

// The order must match the parameters of easy_update after self, because add_updates gives
// SETTINGS[i] as the name of the i-th one: index 3 is connect. All nine are plain Python objects,
// so a swap in one list alone would compile and hand a keyword to the wrong setting.
const char *const SETTINGS[] = {"data",        "color",      "width",      "connect",   "symbol",
                                "marker_size", "edge_color", "face_color", "edge_width"};

// VisPy refuses an empty one-dimensional index array when it draws: segment
// pairs always go to it as (k, 2), k = 0 included.
py::object as_pairs(const kit::Mod &M, py::object connect) {
    // None and VisPy's named modes, such as "strip", are not index arrays and must not go through
    // asarray.
    if (connect.is_none() || py::isinstance<py::str>(connect)) return connect;
    py::array pairs = M["np"].attr("asarray")(connect);
    // A shape of (0,) becomes (0, 2). Pairs such as [[0, 1], [1, 2]] keep their (2, 2) shape, and
    // a flat array that holds values is passed on unreshaped.
    if (pairs.ndim() == 1 && pairs.shape(0) == 0) return pairs.attr("reshape")(0, 2);
    return std::move(pairs);
}

// The data object's vertices in as many columns as the visual draws: a visual
// of a 2D viewer cannot take a third column (its vertex buffer is fixed at two).
py::object positions_of(py::handle self) {
    py::object xyz = self.attr("host_dob").attr("vertexes")["xyz"];
    py::object pos = self.attr("_line").attr("pos");
    // The positions the line already holds tell the column count: (n, 2) means a 2D visual. The
    // isinstance test comes first so that a pos of None is never converted to an array; it falls
    // through to the full coordinates.
    if (py::isinstance<py::array>(pos) && py::array(pos).ndim() == 2 && py::array(pos).shape(1) == 2)
        return kit::xy_columns(xyz);
    return xyz;
}

// The structured array in which VisPy's markers keep one record per vertex. It is a private VisPy
// attribute, as are its a_ field names, so a VisPy upgrade can break the code that reads them.
py::object markers_data(py::handle self) { return self.attr("_markers").attr("_data"); }

// Needs at least one marker: numpy raises IndexError for record 0 of an empty array.
py::object first_marker(py::handle self, const char *field) {
    return markers_data(self)[field][py::int_(0)];
}

// What a pick changes on one visual of the object, to be put back.
struct Look {
    // face, edge and size hold a value per vertex, while edge_width is the first marker's value
    // and stands for them all.
    py::object visual, face, edge, size, edge_width, line_visible;
};

// Indexing a structured array by field gives a view, so the three arrays are copied to keep the
// saved look apart from later writes to the marker data.
Look look_of(py::handle visual) {
    py::object data = markers_data(visual);
    Look l;
    l.visual = py::reinterpret_borrow<py::object>(visual);
    l.face = data["a_bg_color"].attr("copy")();
    l.edge = data["a_fg_color"].attr("copy")();
    l.size = data["a_size"].attr("copy")();
    l.edge_width = data["a_edgewidth"][py::int_(0)];
    l.line_visible = visual.attr("_line").attr("visible");
    return l;
}

// The marker values are passed in full because easy_update would otherwise fill them from the
// first marker, which during a pick carries an identifier colour.
void put_back(const Look &l) {
    l.visual.attr("_line").attr("visible") = l.line_visible;
    l.visual.attr("easy_update")(py::arg("face_color") = l.face, py::arg("edge_color") = l.edge,
                                 py::arg("marker_size") = l.size, py::arg("edge_width") = l.edge_width);
}

// Saves the present state first, then hands kit::pick three steps that swap, restore and report.
// The steps capture this function's locals by reference, so they are valid only until it returns.
void query_in_3d(const kit::Mod &M, py::object self, py::object canvas, py::object event) {
    const size_t n = py::len(markers_data(self)["a_position"]);
    py::object ids = kit::pick_colors(n);
    py::object host = self.attr("host_dob");
    // every 3D visual of the object takes the identifier colours
    std::vector<py::object> visuals;
    // A visual missing from the object's vs3d is still added to the list, once, so that its own
    // look is saved too.
    bool self_listed = false;
    for (py::handle v : host.attr("vs3d").attr("values")()) {
        visuals.push_back(py::reinterpret_borrow<py::object>(v));
        self_listed = self_listed || v.is(self);
    }
    if (!self_listed) visuals.push_back(self);
    std::vector<Look> looks;
    // The looks must be taken before the swap step runs; later they would record the identifier
    // colours as the normal ones.
    for (const py::object &v : visuals) looks.push_back(look_of(v));
    // the blending the pick switches, as it was, on every visual that draws
    std::vector<std::pair<py::object, py::object>> gl_states;
    // A std::function, because the lambda calls itself to descend through compound visuals: the
    // plot itself, then its line and markers, each with its own state.
    std::function<void(py::handle)> keep_state = [&](py::handle v) {
        // VisPy can update this dictionary in place, so a copy is kept rather than a reference.
        gl_states.emplace_back(py::reinterpret_borrow<py::object>(v),
                               v.attr("_vshare").attr("gl_state").attr("copy")());
        if (py::hasattr(v, "_subvisuals"))
            for (py::handle sub : v.attr("_subvisuals")) keep_state(sub);
    };
    keep_state(self);

    kit::PickSteps steps;
    steps.swap = [&]() {
        // the segments would cover the marker centres
        for (const py::object &v : visuals) v.attr("_line").attr("visible") = false;
        host.attr("update_vs3d")(py::arg("face_color") = ids);
    };
    steps.restore = [&]() {
        for (auto &[sub, state] : gl_states) sub.attr("_vshare").attr("gl_state") = state;
        for (const Look &l : looks) put_back(l);
    };
    steps.report = [&](size_t i) { host.attr("print_properties")(py::int_(i)); };
    kit::pick(self, canvas, event, n, steps);
}

// Settles every None first, then makes one set_data call with all nine settings. Marker values
// left out become uniform: with marker sizes 4 and 9, easy_update(width=3) passes 4 for both.
// Callers that need values per vertex must pass the arrays, as put_back does.
void easy_update(const kit::Mod &M, py::object self, py::object data, py::object color, py::object width,
                 py::object connect, py::object symbol, py::object marker_size, py::object edge_color,
                 py::object face_color, py::object edge_width) {
    if (data.is_none()) data = positions_of(self);
    // Segments come from the data object rather than the visual, so any update also picks up
    // changed segments.
    if (connect.is_none()) connect = self.attr("host_dob").attr("vertexes")["segment"];
    py::object line = self.attr("_line");
    if (color.is_none()) color = line.attr("_color");
    if (width.is_none()) width = line.attr("_width");
    if (symbol.is_none()) symbol = self.attr("_markers").attr("_symbol");
    if (marker_size.is_none()) marker_size = first_marker(self, "a_size");
    if (edge_color.is_none()) edge_color = first_marker(self, "a_fg_color");
    if (face_color.is_none()) face_color = first_marker(self, "a_bg_color");
    if (edge_width.is_none()) edge_width = first_marker(self, "a_edgewidth");
    self.attr("set_data")(py::arg("data") = data, py::arg("connect") = as_pairs(M, connect),
                          py::arg("color") = color, py::arg("symbol") = symbol,
                          py::arg("width") = width, py::arg("marker_size") = marker_size,
                          py::arg("edge_color") = edge_color, py::arg("face_color") = face_color,
                          py::arg("edge_width") = edge_width);
}

// The base line plot, made with segment pairs it can draw; the two attributes
// the viewers read.
void add_construction(kit::ClassBuilder &cb) {
    // The constructor needs the class for its super call, but the class is made only by build().
    // The reference is therefore captured now and dereferenced at each construction.
    auto cls = cb.cls_ref();
    cb.init(
        [cls](const kit::Mod &M, py::object self, py::kwargs kwargs) {
            if (kwargs.contains("connect")) kwargs["connect"] = as_pairs(M, kwargs["connect"]);
            kit::super(*cls, self).attr("__init__")(**kwargs);
            self.attr("set_gl_state")(py::arg("depth_test") = true);
            self.attr("interactive") = true;
            // VisPy freezes its visuals against new attributes, so the two added here need the
            // unfreeze and freeze around them. The property setters below later assign to
            // attributes that already exist.
            self.attr("unfreeze")();
            self.attr("_queryable_in_3d") = true;
            self.attr("_host_dob") = py::none();
            self.attr("freeze")();
        },
        "Make the line plot, drawn with depth test and answering clicks in the 3D viewer.\n\n"
        "kwargs: VisPy's LinePlot keywords (data, connect, color, width, symbol, marker_size, edge_color, "
        "face_color, edge_width), the segment pairs of connect taken as (k, 2) vertex indexes.");

    cb.property(
        "queryable_in_3d", py::cpp_function([](py::object self) { return self.attr("_queryable_in_3d"); }),
        py::cpp_function([](py::object self, py::object v) { self.attr("_queryable_in_3d") = v; }),
        "Whether the 3D viewer hands clicks to query_in_3d.");
    // None after construction. It must be set before a pick, and before an easy_update that leaves
    // out data or connect, since both read the data object.
    cb.property(
        "host_dob", py::cpp_function([](py::object self) { return self.attr("_host_dob"); }),
        py::cpp_function([](py::object self, py::object v) { self.attr("_host_dob") = v; }),
        "The data object drawn.");
}

void add_updates(kit::ClassBuilder &cb) {
    cb.method(
        "easy_update", easy_update,
        py::arg(SETTINGS[0]) = py::none(), py::arg(SETTINGS[1]) = py::none(), py::arg(SETTINGS[2]) = py::none(),
        py::arg(SETTINGS[3]) = py::none(), py::arg(SETTINGS[4]) = py::none(), py::arg(SETTINGS[5]) = py::none(),
        py::arg(SETTINGS[6]) = py::none(), py::arg(SETTINGS[7]) = py::none(), py::arg(SETTINGS[8]) = py::none(),
        "Redraw the visual with the given settings; each one left None keeps its current value (positions, in the "
        "columns the visual draws, and segments come from the data object; marker values from the first marker).\n\n"
        "data: the vertex positions, (n, 3) or (n, 2).\n"
        "color: the line colour, RGBA from 0 to 1.\n"
        "width: the line width in pixels.\n"
        "connect: the segment pairs, (k, 2) vertex indexes.\n"
        "symbol: the marker symbol.\n"
        "marker_size: the marker size in pixels.\n"
        "edge_color: the marker outline colour, one or one per vertex.\n"
        "face_color: the marker fill colour, one or one per vertex.\n"
        "edge_width: the marker outline width in pixels.");
}

void add_picking(kit::ClassBuilder &cb) {
    cb.method("query_in_3d", query_in_3d, py::arg("canvas"), py::arg("event"),
              "Report the vertex under a mouse press in the 3D viewer (through print_properties of the data "
              "object), or print that none was clicked; the picking colours are put back after.\n\n"
              "canvas: the viewer's scene canvas.\n"
              "event: the mouse-press event, whose pos is read.");
}

}  // namespace

KIT_MODULE(visual, m) {
    m.attr("__doc__") = "The line plot visual of line objects.";
    // The bindings come before the class: as_pairs looks numpy up as "np", and the base class is
    // reached through "scene".
    kit::bind(m, {{"numpy", nullptr, "np"}, {"vispy", "scene"}});
    kit::Mod M(m);

    // The base is the scene node, not the bare LinePlotVisual, which gives the object the
    // interactive property set in the constructor.
    kit::ClassBuilder cb(m, "LinePlot", py::make_tuple(M["scene"].attr("visuals").attr("LinePlot")));
    cb.doc("A line through the vertices of a data object with a marker at every vertex.");
    add_construction(cb);
    add_updates(cb);
    add_picking(cb);
    cb.build();
}
