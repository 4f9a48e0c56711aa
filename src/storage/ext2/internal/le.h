#pragma once

// Little-endian fields of on-disk records, read and written by byte offset.

#include <cstddef>
#include <cstdint>
#include <string>

namespace zelko::ext2::internal {

inline void Put16(char* p, uint16_t v) {
    p[0] = static_cast<char>(v);
    p[1] = static_cast<char>(v >> 8);
}
inline void Put32(char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<char>(v >> (8 * i));
}
inline uint16_t Get16(const char* p) {
    return static_cast<uint16_t>(static_cast<uint8_t>(p[0]) | static_cast<uint8_t>(p[1]) << 8);
}
inline uint32_t Get32(const char* p) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(p[i]);
    return v;
}

// Bit i of a bitmap, least significant bit of byte i / 8 first.
inline bool TestBit(const std::string& map, uint64_t i) {
    return (static_cast<uint8_t>(map[i / 8]) >> (i % 8)) & 1;
}
inline void SetBit(std::string& map, uint64_t i) {
    map[i / 8] = static_cast<char>(static_cast<uint8_t>(map[i / 8]) | 1u << (i % 8));
}

}  // namespace zelko::ext2::internal
