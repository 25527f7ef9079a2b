// Helpers of the cube grid dictionary dict_vidx.
#include "kit/kit.hpp"

namespace py = pybind11;

namespace {

// The position in this table is the layout of the list vidx_dict2list returns: four values per
// axis, so boxcarve.cpp reads axis * 4 + k, and XL_LAST is 1 * 4 + 1 = 5. Reordering it also
// breaks the indices in is_float_key.
const char *const VIDX_ORDER[12] = {"IL_FRST", "IL_LAST", "IL_NCRT", "IL_AMNT",
                                    "XL_FRST", "XL_LAST", "XL_NCRT", "XL_AMNT",
                                    "DP_FRST", "DP_LAST", "DP_NCRT", "DP_AMNT"};

// Indices into VIDX_ORDER: 8 to 10 are the depth first, last and increment, which may be
// fractional; 11, DP_AMNT, is a count and stays an integer.
bool is_float_key(int i) { return i == 8 || i == 9 || i == 10; }

py::object get_key(const py::dict &d, const char *key) {
    // d[key] with the mapping's own missing-key error
    return d[py::str(key)];
}

}  // namespace

KIT_MODULE(function, m) {
    m.attr("__doc__") = "Helpers of the cube grid dictionary dict_vidx.";

    kit::def(
        m, "vidx_format_dtype",
        [](py::dict dict_vidx) {
            // Values are replaced one key at a time, so when a key is missing or a value does not
            // convert, the keys before it stay converted.
            for (int i = 0; i < 12; ++i) {
                py::str key(VIDX_ORDER[i]);
                py::object v = dict_vidx[key];
                // Python's int() cuts a float toward zero and parses decimal text;
                // float() takes numbers and numeric text.
                dict_vidx[key] = is_float_key(i) ? kit::to_float(v) : kit::to_int(v);
            }
        },
        py::arg("dict_vidx"), py::pos_only(),
        "Convert the twelve values of a grid in place: DP_FRST, DP_LAST and DP_NCRT to float, the others to int "
        "(as int() takes them).\n\n"
        "dict_vidx: the grid (IL_FRST ... DP_AMNT), changed in place.");

    kit::def(
        m, "vidx_dict2list",
        [](py::dict dict_vidx) {
            py::list out;
            // A missing key throws here, so the caller gets all twelve values or none.
            for (int i = 0; i < 12; ++i) out.append(get_key(dict_vidx, VIDX_ORDER[i]));
            return out;
        },
        py::arg("dict_vidx"), py::pos_only(),
        "Return the twelve values of a grid in the fixed order inline, crossline, depth, each first, last, "
        "increment, amount.\n\n"
        "dict_vidx: the grid (IL_FRST ... DP_AMNT).");
}
