// Byte order: fixed-width integers read and stored in either order at any
// address, and runs of 32-bit words swapped in place. Header-only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the byte order helpers assume a little-endian machine"
#endif

namespace endian {

// The value stored at p: little-endian when `le`, else big-endian.
inline uint32_t get_u32(const void *p, bool le) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return le ? v : __builtin_bswap32(v);
}
inline uint16_t get_u16(const void *p, bool le) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return le ? v : __builtin_bswap16(v);
}
inline uint64_t get_u64(const void *p, bool le) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return le ? v : __builtin_bswap64(v);
}
// A 3-byte word, as SEG-Y's 24-bit samples are stored.
inline uint32_t get_u24(const void *p, bool le) {
    const unsigned char *b = static_cast<const unsigned char *>(p);
    return le ? uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16
              : uint32_t(b[0]) << 16 | uint32_t(b[1]) << 8 | uint32_t(b[2]);
}
inline int32_t get_i32(const void *p, bool le) { return static_cast<int32_t>(get_u32(p, le)); }
inline int16_t get_i16(const void *p, bool le) { return static_cast<int16_t>(get_u16(p, le)); }

// Stores v at p: little-endian when `le`, else big-endian.
inline void put_u32(void *p, uint32_t v, bool le) {
    if (!le) v = __builtin_bswap32(v);
    std::memcpy(p, &v, 4);
}
inline void put_u16(void *p, uint16_t v, bool le) {
    if (!le) v = __builtin_bswap16(v);
    std::memcpy(p, &v, 2);
}

// Reverses the bytes of n 32-bit words in place: a plain loop the compiler
// turns into vector shuffles.
inline void swap32(uint32_t *words, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) words[i] = __builtin_bswap32(words[i]);
}

}  // namespace endian
