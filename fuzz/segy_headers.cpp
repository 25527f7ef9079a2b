// A SEG-Y file after a textual header of EBCDIC blanks: the input starts at the
// binary header, so mutations go to the binary header, the extended textual
// headers and the traces rather than mostly to the 3200 bytes of text.
#include "segy_cube.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static fuzz::MemFile file;
    std::vector<uint8_t> whole(segy::TEXT_SIZE, 0x40);
    whole.insert(whole.end(), data, data + size);
    file.set(whole.data(), whole.size());
    fuzz::clean([&] { fuzz::import_cube(file.path(), whole.size()); });
    return 0;
}
