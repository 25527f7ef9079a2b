/*
 * Writes item numbers as colours and reads them back from a rendered patch to answer a click.
 * Numbers start at 1 in the colours, leaving 0 for the background, and are shifted back to
 * zero-based when reported. The visual is restored before the patch is decoded, so report runs on
 * its normal look.
 */
#include "kit/pick.hpp"

#include <exception>

#include "core/pick/idcolor.hpp"

namespace kit {

py::array_t<float> pick_colors(size_t n) {
    py::array_t<float> out({static_cast<py::ssize_t>(n), py::ssize_t(4)});
    float *p = out.mutable_data();
    {
        py::gil_scoped_release nogil;
        // Each item fills four floats: item 2 (i = 1) starts at p + 4.
        for (size_t i = 0; i < n; ++i) pick::id_color(static_cast<uint32_t>(i + 1), p + 4 * i);
    }
    return out;
}

namespace {

// The identifier chosen from a rendered RGBA patch (rows x columns x 4 bytes).
uint32_t patch_id(py::handle img) {
    // Forces contiguous bytes, so that stepping by 4 lands on whole pixels.
    auto a = py::array_t<uint8_t, py::array::c_style | py::array::forcecast>::ensure(img);
    if (!a) throw py::error_already_set();
    const size_t npix = static_cast<size_t>(a.size()) / 4;
    const uint8_t *px = a.data();
    std::vector<uint32_t> ids(npix);
    for (size_t i = 0; i < npix; ++i) ids[i] = pick::pixel_id(px + 4 * i);
    return pick::choose(ids.data(), ids.size());
}

}  // namespace

void pick(py::handle visual, py::handle canvas, py::handle event, size_t n, const PickSteps &steps,
          int click_radius) {
    py::object pos = canvas.attr("transforms").attr("canvas_transform").attr("map")(event.attr("pos"));
    py::object x = pos[py::int_(0)], y = pos[py::int_(1)];
    // With radius 2, a click at (100, 50) renders the 5 x 5 square starting at (98, 48).
    py::int_ r(click_radius), side(2 * click_radius + 1);

    py::object img;
    std::exception_ptr drawing_failed, restore_failed;
    try {
        // Blending would mix neighbouring colours into numbers that belong to no item or a wrong
        // one.
        visual.attr("update_gl_state")(py::arg("blend") = false);
        steps.swap();
        // a region render right after another one comes back empty unless the
        // whole canvas is rendered in between
        canvas.attr("render")();
        img = canvas.attr("render")(py::make_tuple(x - r, y - r, side, side),
                                    py::arg("bgcolor") = py::make_tuple(0, 0, 0, 0));
    } catch (...) {
        drawing_failed = std::current_exception();
    }
    try {
        visual.attr("update_gl_state")(py::arg("blend") = true);
    } catch (...) {
        restore_failed = std::current_exception();
    }
    // A separate try, so that a failure to switch blending back on does not skip the colours.
    try {
        steps.restore();
    } catch (...) {
        if (!restore_failed) restore_failed = std::current_exception();
    }
    if (restore_failed) std::rethrow_exception(restore_failed);
    if (drawing_failed) std::rethrow_exception(drawing_failed);

    const uint32_t id = patch_id(img);
    // With n = 10, id 10 reports item 9, while 0 or 11 counts as a miss.
    if (id > 0 && id <= n)
        steps.report(id - 1);
    else
        print_items("No vertex is clicked");
}

}  // namespace kit
