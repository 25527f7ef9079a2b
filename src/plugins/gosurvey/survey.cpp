// The survey-geometry data object: three corner points tie inline and crossline
// numbers to map X and Y; steps, azimuths, handedness and binning derive from them.
//
// Values are kept as the Python objects they came in as (ints stay ints, NumPy
// scalars stay NumPy scalars) and all arithmetic is Python arithmetic on them,
// so derived values have the types a caller reading the corners would expect.
#include <cmath>

#include "kit/dob.hpp"
#include "kit/exact.hpp"
#include "kit/saves.hpp"

namespace py = pybind11;

namespace {

py::object geom_get(const py::object &geometry, const char *key) { return geometry[py::str(key)]; }

// The corner keys in their stored order: line numbers, then map X and Y.
const char *const CORNER_KEYS[12] = {"P1_ILNO", "P1_XLNO", "P1_CRSX", "P1_CRSY", "P2_ILNO", "P2_XLNO",
                                     "P2_CRSX", "P2_CRSY", "P3_ILNO", "P3_XLNO", "P3_CRSX", "P3_CRSY"};

const std::vector<kit::Write> SURVEY_WRITES = {{"save_geom", "geometry_type"}, {"save_sgmt", "geometry"}};

bool is_real(py::handle v) {
    return !PyBool_Check(v.ptr()) && py::isinstance(v, py::module_::import("numbers").attr("Real"));
}

bool is_line_number(const char *key) { return std::string(key).find("NO") != std::string::npos; }

// float(v) of a real number: one beyond the range of a double (an integer of
// 400 digits) is a ValueError naming the survey and the key, where Python's
// OverflowError would name neither; a number float() does not take (a NumPy
// time span of days, Real to the numbers ABCs) the TypeError of any other.
double as_double(py::handle self, const char *key, py::handle v) {
    try {
        return kit::as_double(v);
    } catch (py::error_already_set &e) {
        if (e.matches(PyExc_TypeError))
            kit::refuse(PyExc_TypeError, self, kit::format("{} must be a real number, not {}: {!r}", key,
                                                           py::type::of(v).attr("__name__"), v));
        if (!e.matches(PyExc_OverflowError)) throw;
        kit::refuse(PyExc_ValueError, self, kit::format("{} = {!r} is beyond the range of a float", key, v));
    }
}

// What the database stores of a corner dictionary comes back as given: line
// numbers whole (a whole float is its number) within 64 bits, map X and Y
// finite real numbers that a 64-bit float holds exactly (its REAL column keeps
// the nearest one: 2**60 + 1 would load as 2**60) and no negative zero. A
// bool, a text or NaN is none of these.
void check_corners(py::handle self) {
    py::object geometry = self.attr("geometry");
    for (const char *key : CORNER_KEYS) {
        py::object v = geom_get(geometry, key);
        kit::refuse_masked(v, [&] { return kit::format("{}: {}", kit::object_named(self), key); });
        const bool line_number = is_line_number(key);
        if (line_number && PyIndex_Check(v.ptr()) && !PyBool_Check(v.ptr()) &&
            !py::isinstance(v, kit::np().attr("bool_"))) {
            kit::Int<std::int64_t>::of(v, kit::format("{}: {}", kit::object_named(self), key));
            continue;
        }
        if (!is_real(v))
            kit::refuse(PyExc_TypeError, self,
                   kit::format("{} must be {}, not {}: {!r}", key, line_number ? "a whole number" : "a real number",
                               py::type::of(v).attr("__name__"), v));
        if (line_number) {
            // whole as the number it is (a Fraction, a Decimal), not as its double
            kit::Int<std::int64_t>::of(v, kit::format("{}: {}", kit::object_named(self), key), kit::Whole::EXACT);
            continue;
        }
        const double d = as_double(self, key, v);
        if (!std::isfinite(d)) kit::refuse(PyExc_ValueError, self, kit::format("{} = {!r} is not a finite number", key, v));
        // an int, a Fraction or a long double as the number it is
        bool nonfinite = false;
        const py::object exact = kit::detail::exact_value(v, &nonfinite);
        if (!exact.is_none() && !exact.equal(py::module_::import("fractions").attr("Fraction")(d)))
            kit::refuse(PyExc_ValueError, self,
                        kit::format("{} = {!r} is no 64-bit float, which the database keeps a coordinate as: it "
                                    "would load as {!r}",
                                    key, v, py::float_(d)));
        // SQLite stores a whole REAL as an integer, and the sign of a zero with it
        if (d == 0 && std::signbit(d))
            kit::refuse(PyExc_ValueError, self,
                        kit::format("{} = {!r} is a negative zero, which the database keeps as 0.0: give 0.0", key, v));
    }
}

// What initialize derives from a corner dictionary.
struct Derived {
    py::dict step, azimuth, binning;
    py::str thumb;
};

// The derived values of `geometry`, the survey's or another: raises what
// initialize raises (a corner that float() cannot take names the survey and
// the key), and logs the thumb when asked.
Derived derive(const kit::Mod &M, py::handle self, py::object geometry, bool log_thumb) {
    for (const char *key : CORNER_KEYS) {
        if (!geometry.contains(key)) continue;  // the KeyError of the step that needs it
        py::object v = geometry[key];
        // the arithmetic mixes every corner with floats: a Decimal, a text or
        // None would fail in it naming neither the survey nor the key
        if (!PyBool_Check(v.ptr()) && !is_real(v))
            kit::refuse(PyExc_TypeError, self, kit::format("{} must be a real number, not {}: {!r}", key,
                                                           py::type::of(v).attr("__name__"), v));
        as_double(self, key, v);
    }
    auto s = kit::unpack(M["get_step"](geometry), 4);
    py::object ildx = s[0], ildy = s[1], xldx = s[2], xldy = s[3];
    py::dict step;
    step["iline"] = py::make_tuple(ildx, ildy);
    step["xline"] = py::make_tuple(xldx, xldy);

    py::object np = M["np"];
    py::object deg = py::float_(180.0), pi = np.attr("pi");
    py::object az_il = np.attr("arctan2")(xldy, xldx) * deg / pi;
    py::object az_xl = np.attr("arctan2")(ildy, ildx) * deg / pi;
    py::dict azimuth;
    azimuth["iline"] = az_il;
    azimuth["xline"] = az_xl;

    // 2-D cross product of the crossline step and the inline step, in that order.
    py::object cross = xldx * ildy - xldy * ildx;
    if (log_thumb) kit::log(M, "info", kit::format("Survey thumb = {}", cross));
    py::object zero = py::int_(0);
    const char *thumb;
    if (cross > zero)
        thumb = "up";
    else if (cross < zero)
        thumb = "down";
    else
        kit::raise(PyExc_ValueError, "IL is parallel to XL.");

    py::object x_origin = geom_get(geometry, "P1_CRSX");
    py::object y_origin = geom_get(geometry, "P1_CRSY");
    py::object ilno_min = geom_get(geometry, "P1_ILNO");
    py::object xlno_min = geom_get(geometry, "P1_XLNO");
    py::object x_filend = geom_get(geometry, "P2_CRSX");
    py::object y_filend = geom_get(geometry, "P2_CRSY");
    py::object xlno_max = geom_get(geometry, "P2_XLNO");
    py::object x_fxlend = geom_get(geometry, "P3_CRSX");
    py::object y_fxlend = geom_get(geometry, "P3_CRSY");
    py::object ilno_max = geom_get(geometry, "P3_ILNO");

    // Line numbers are taken to advance by one on both axes.
    py::object one = py::int_(1);
    py::object sqrt = M["sqrt"];
    py::object il_amnt = (ilno_max - ilno_min) / one + one;
    py::object il_dist = sqrt(ildx * ildx + ildy * ildy);
    py::object xl_amnt = (xlno_max - xlno_min) / one + one;
    py::object xl_dist = sqrt(xldx * xldx + xldy * xldy);
    py::object x_lilend = (x_filend + x_fxlend) - x_origin;
    py::object y_lilend = (y_filend + y_fxlend) - y_origin;

    py::dict binning;
    binning["x_origin"] = x_origin;
    binning["y_origin"] = y_origin;
    binning["azimuth_iline"] = az_il;
    binning["ilno_min"] = ilno_min;
    binning["ilno_max"] = ilno_max;
    binning["il_amnt"] = il_amnt;
    binning["il_dist"] = il_dist;
    binning["azimuth_xline"] = az_xl;
    binning["xlno_min"] = xlno_min;
    binning["xlno_max"] = xlno_max;
    binning["xl_amnt"] = xl_amnt;
    binning["xl_dist"] = xl_dist;
    binning["x_filend"] = x_filend;
    binning["y_filend"] = y_filend;
    binning["x_fxlend"] = x_fxlend;
    binning["y_fxlend"] = y_fxlend;
    binning["x_lilend"] = x_lilend;
    binning["y_lilend"] = y_lilend;

    return Derived{step, azimuth, binning, py::str(thumb)};
}

void initialize(const kit::Mod &M, py::object self) {
    Derived d = derive(M, self, self.attr("geometry"), true);
    // Everything is checked by now: a failed call leaves the object as it was.
    self.attr("step") = d.step;
    self.attr("azimuth") = d.azimuth;
    self.attr("thumb") = d.thumb;
    self.attr("binning") = d.binning;
}

// The corners as the load gives them back (line numbers int, X and Y float,
// after check_corners) must be ones the load takes: else the survey saved
// could not be loaded again. The load's refusal names the survey here.
void check_loadable(const kit::Mod &M, py::handle self) {
    py::object geometry = self.attr("geometry");
    py::dict stored;
    for (const char *key : CORNER_KEYS)
        stored[key] = is_line_number(key) ? kit::builtins().attr("int")(geometry[key]) : kit::to_float(geometry[key]);
    try {
        derive(M, self, stored, false);
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_ValueError)) throw;
        const std::string message = py::str(kit::format("{}: {}", kit::object_named(self), e.value()));
        py::raise_from(e, PyExc_ValueError, message.c_str());
        throw py::error_already_set();
    }
}

py::tuple make_plot(const kit::Mod &M, py::object self) {
    py::object b = self.attr("binning");
    py::object x_origin = b["x_origin"], y_origin = b["y_origin"];
    py::object x_filend = b["x_filend"], y_filend = b["y_filend"];
    py::object x_lilend = b["x_lilend"], y_lilend = b["y_lilend"];
    py::object x_fxlend = b["x_fxlend"], y_fxlend = b["y_fxlend"];

    py::object np = M["np"];
    py::object pd = M["pd"];
    py::object z = py::float_(0.0);
    py::list outline;
    outline.append(py::make_tuple(x_origin, y_origin, z));
    outline.append(py::make_tuple(x_filend, y_filend, z));
    outline.append(py::make_tuple(x_lilend, y_lilend, z));
    outline.append(py::make_tuple(x_fxlend, y_fxlend, z));
    // A fresh list each time: pybind11's py::list(obj) would alias the host constant.
    py::object to_list = kit::builtins().attr("list");
    py::object columns = to_list(M["COORDINATE_PROPERTY_NAMES"]);
    py::object df_line = pd.attr("DataFrame")(np.attr("array")(outline), py::arg("columns") = columns);
    py::object dob_line = M["init_line"](M["SURVEY_BOX_LINE"], df_line);

    py::object ilno_min = b["ilno_min"], ilno_max = b["ilno_max"];
    py::object xlno_min = b["xlno_min"], xlno_max = b["xlno_max"];
    py::object half = py::float_(0.5);
    auto mid = [&half](const py::object &a, const py::object &c) { return (a + c) * half; };
    py::str il("IL = "), xl("XL = ");
    py::list rows;
    rows.append(py::make_tuple(mid(x_origin, x_filend), mid(y_origin, y_filend), z, il + py::str(ilno_min)));
    rows.append(py::make_tuple(mid(x_fxlend, x_lilend), mid(y_fxlend, y_lilend), z, il + py::str(ilno_max)));
    rows.append(py::make_tuple(mid(x_origin, x_fxlend), mid(y_origin, y_fxlend), z, xl + py::str(xlno_min)));
    rows.append(py::make_tuple(mid(x_filend, x_lilend), mid(y_filend, y_lilend), z, xl + py::str(xlno_max)));
    rows.append(py::make_tuple(x_origin, y_origin, z, py::str("Origin")));
    py::list label_columns = to_list(M["COORDINATE_PROPERTY_NAMES"]);
    label_columns.append(py::str("Label"));
    // One array of mixed rows: NumPy makes every cell text.
    py::object df_label = pd.attr("DataFrame")(np.attr("array")(rows), py::arg("columns") = label_columns);
    py::object dob_label = M["init_label"](M["SURVEY_BOX_LABEL"], df_label);
    return py::make_tuple(dob_line, dob_label);
}

}  // namespace

KIT_MODULE(survey, m) {
    m.attr("__doc__") = "Survey geometry: inline and crossline numbers tied to map XY by three corners.";
    kit::bind(m, {{"math", "sqrt"},
                  {"numpy", nullptr, "np"},
                  {"pandas", nullptr, "pd"},
                  {"tavra.utils.logger", "logger"},
                  {"tavra.utils.convert_grid", "get_step"},
                  {"tavra.utils.envars", "SURVEY_BOX_LINE"},
                  {"tavra.utils.envars", "SURVEY_BOX_LABEL"},
                  {"tavra.utils.envars", "COORDINATE_PROPERTY_NAMES"},
                  {"goline.new.new", "init_dob_from_dframe", "init_line"},
                  {"golabel.new.new", "init_dob_from_dframe", "init_label"}});

    kit::ClassBuilder cb(m, "Survey");
    cb.doc("Geometry of a 3D seismic survey, from three corner points.");
    cb.attr("geometry_type", py::str("Survey"));

    cb.init(
        [](py::object self, py::object name) {
            self.attr("_name") = name;
            self.attr("geometry_type") = self.attr("__class__").attr("geometry_type");
            self.attr("db_sqlite") = py::none();
        },
        py::arg("name") = py::none(),
        "Make a survey without a geometry yet (set_geometry, then initialize).\n\n"
        "name: the survey's name, stored unchanged.");
    kit::add_database_link(cb);

    cb.method(
        "set_geometry", [](py::object self, py::object dict_sgmt) { self.attr("geometry") = dict_sgmt; },
        py::arg("dict_sgmt"),
        "Store three survey corners as the geometry, without a copy or a check; the derived attributes follow only "
        "at initialize.\n\n"
        "dict_sgmt: the corners: P1_ILNO, P1_XLNO, P1_CRSX, P1_CRSY (the origin) and the same four keys of P2 (far "
        "end of the first inline) and P3 (far end of the first crossline).");
    cb.method("initialize", initialize,
            "Derive the steps, azimuths, handedness (thumb) and the eighteen binning values from the geometry.");
    cb.method("make_plot", make_plot,
            "Return (line, label): a new line object of the survey's outline and a new label object of its corners' "
            "line numbers.");

    cb.method("create_sqlite_tables", [](py::object self) {
        py::object db = self.attr("db_sqlite");
        db.attr("ct_geometry_type")();
        db.attr("ct_survey_geometry")();
    },
            "Make the tables of a survey (kind, geometry) in the attached database.");

    cb.method("save_to_sqlite", [](const kit::Mod &M, py::object self) {
        kit::log(M, "info", kit::format("Saving object: {}", self.attr("name")));
        kit::write_components(self, self.attr("db_sqlite"), SURVEY_WRITES, py::none(), py::none(),
                              [&] {
                                  check_corners(self);
                                  check_loadable(M, self);
                              });
    },
            "Save the survey's kind and geometry in the attached database, without a commit.");

    cb.method(
        "load_from_sqlite",
        [](const kit::Mod &M, py::object self, py::object db_sqlite, py::object /*save: no effect*/) {
            kit::log(M, "info", kit::format("Start load {}", self.attr("name")));
            if (!db_sqlite.is_none()) self.attr("set_database")(db_sqlite);
            py::object dict_sgmt = self.attr("db_sqlite").attr("load_sgmt")(self.attr("name"));
            self.attr("set_geometry")(dict_sgmt);
            self.attr("initialize")();
            kit::log(M, "info", kit::format("Complete load {}", self.attr("name")));
        },
        py::arg("db_sqlite") = py::none(), py::arg("save") = true,
        "Load the geometry stored under the survey's name and initialize from it.\n\n"
        "db_sqlite: the database to read, attached from then on; None reads the attached one.\n"
        "save: taken and without effect: a survey keeps no save stamps.");
    cb.build();
}
