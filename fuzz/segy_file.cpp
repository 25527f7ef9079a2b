// A SEG-Y file, byte for byte, through the cube import.
#include "segy_cube.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static fuzz::MemFile file;
    file.set(data, size);
    fuzz::clean([&] { fuzz::import_cube(file.path(), size); });
    return 0;
}
