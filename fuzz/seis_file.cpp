// A qmx seis file (headerless big-endian floats) read as the cube module reads it:
// every whole value of the file.
#include <cstring>

#include "common.hpp"
#include "core/seis/seis.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static fuzz::MemFile file;
    file.set(data, size);
    fuzz::clean([&] {
        seis::Reader r(file.path());
        if (r.count() != size / 4) fuzz::fail("seis::Reader: a count other than the whole values of the file");
        std::vector<float> out(r.count() + 1, 0.0f);
        r.read(out.data(), r.count());
        for (std::size_t i = 0; i < r.count(); ++i) {
            uint32_t be;
            std::memcpy(&be, data + 4 * i, 4);
            float f;
            be = __builtin_bswap32(be);
            std::memcpy(&f, &be, 4);
            if (std::memcmp(&f, &out[i], 4) != 0) fuzz::fail("seis::Reader: a value decoded wrong");
        }
        if (out[r.count()] != 0.0f) fuzz::fail("seis::Reader: wrote past the values asked for");
    });
    return 0;
}
