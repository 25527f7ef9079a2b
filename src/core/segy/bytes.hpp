// Fixed-width integers in either byte order, from and to unaligned bytes.
#pragma once

#include <cstdint>
#include <cstring>

namespace segy {

// The copy through memcpy allows any alignment of p. Swapping when le is false relies on a
// little-endian host: bytes 00 00 01 00 then read as 256.
inline uint32_t get_u32(const unsigned char *p, bool le) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return le ? v : __builtin_bswap32(v);
}
inline uint16_t get_u16(const unsigned char *p, bool le) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return le ? v : __builtin_bswap16(v);
}
inline int32_t get_i32(const unsigned char *p, bool le) { return static_cast<int32_t>(get_u32(p, le)); }
// The cast reinterprets the 16 bits as signed, so 0xFFFF becomes -1.
inline int16_t get_i16(const unsigned char *p, bool le) { return static_cast<int16_t>(get_u16(p, le)); }

inline void put_be32(unsigned char *p, uint32_t v) {
    v = __builtin_bswap32(v);
    std::memcpy(p, &v, 4);
}
inline void put_be16(unsigned char *p, uint16_t v) {
    v = __builtin_bswap16(v);
    std::memcpy(p, &v, 2);
}

}  // namespace segy
