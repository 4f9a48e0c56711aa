#pragma once

// Big-endian reads and writes on byte strings. Readers take a position that the caller has
// already checked against the length.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zelko::tcpip::internal {

inline uint8_t U8(std::string_view s, size_t at) {
    return uint8_t(s[at]);
}
inline uint16_t U16(std::string_view s, size_t at) {
    return uint16_t(uint16_t(U8(s, at)) << 8 | U8(s, at + 1));
}
inline uint32_t U32(std::string_view s, size_t at) {
    return uint32_t(U16(s, at)) << 16 | U16(s, at + 2);
}
inline const uint8_t* Ptr(std::string_view s, size_t at) {
    return reinterpret_cast<const uint8_t*>(s.data() + at);
}

inline void Put8(std::string& out, uint8_t v) {
    out.push_back(char(v));
}
inline void Put16(std::string& out, uint16_t v) {
    out.push_back(char(v >> 8));
    out.push_back(char(v));
}
inline void Put32(std::string& out, uint32_t v) {
    Put16(out, uint16_t(v >> 16));
    Put16(out, uint16_t(v));
}
template <size_t N>
void PutBytes(std::string& out, const std::array<uint8_t, N>& b) {
    out.append(reinterpret_cast<const char*>(b.data()), N);
}
// Stores `v` big-endian at `at`, which must be inside `out`.
inline void Set16(std::string& out, size_t at, uint16_t v) {
    out[at] = char(v >> 8);
    out[at + 1] = char(v);
}

}  // namespace zelko::tcpip::internal
