#pragma once

// On-disk helpers shared by the GPT reader and the layout writer.

#include <cstdint>
#include <string_view>

namespace zelko::diskpart::internal {

inline constexpr char kSignature[] = "EFI PART";
inline constexpr uint32_t kHeaderSize = 92;
inline constexpr uint32_t kEntrySize = 128;

// IEEE CRC-32, as zlib computes it.
uint32_t Crc32(std::string_view bytes);
uint32_t Get32(const char* p);
uint64_t Get64(const char* p);
void Put32(char* p, uint32_t v);
void Put64(char* p, uint64_t v);
// lba * 512 as a byte offset; false when it does not fit a signed 64-bit offset.
bool ByteOffset(uint64_t lba, int64_t& offset);

}  // namespace zelko::diskpart::internal
