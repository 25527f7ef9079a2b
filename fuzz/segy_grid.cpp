// The grid checks of the SEG-Y import on header tables of any shape: few
// distinct small line numbers (so that repeats, holes and uneven steps are
// common) or any 32-bit values, as a header field can hold.
#include <fuzzer/FuzzedDataProvider.h>

#include "segy_cube.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    const bool wide = in.ConsumeBool();
    const int64_t row_len = in.ConsumeIntegralInRange<int64_t>(0, 3);
    std::vector<int64_t> il, xl;
    while (in.remaining_bytes() > 0 && il.size() < 4096) {
        if (wide) {
            il.push_back(in.ConsumeIntegral<int32_t>());
            xl.push_back(in.ConsumeIntegral<int32_t>());
        } else {
            il.push_back(in.ConsumeIntegralInRange<int32_t>(-2, 5) * 3 + 100);
            xl.push_back(in.ConsumeIntegralInRange<int32_t>(-1, 6) * 2);
        }
    }
    std::vector<float> samples(il.size() * size_t(row_len));
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = float(i);
    std::vector<double> x(il.size()), y(il.size());
    for (size_t t = 0; t < il.size(); ++t) x[t] = 25.0 * double(il[t]) + double(t % 3), y[t] = 12.5 * double(xl[t]);
    fuzz::place_with_holes(il, xl, x, y, samples, row_len);
    fuzz::place_on_grid(il, xl, samples, row_len);
    return 0;
}
