#pragma once

// Directory-entry names of the FAT writer: the 8.3 short name, its alias when a long name is
// needed, and the long-name (VFAT) entries that carry the name itself.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zelko::fat32::internal {

// The most code points one long name holds.
constexpr size_t kMaxNameChars = 255;

// Refuses a path component that no FAT directory can hold: empty, "." or "..", not UTF-8,
// control characters, any of " * / : < > ? \ |, code points above U+FFFF (one 16-bit slot
// each) or more than 255 characters. Error code InvalidArgument.
base::Result<void> ValidName(std::string_view name);

// True when the name cannot stand as a short name alone.
bool NeedsLFN(std::string_view name);

// The 11-byte short name of a name that needs no long name.
std::string Encode83(std::string_view name);

// The next free "BASE~n" alias for a name that needs long names; `taken` holds the short
// names already in the directory and receives the new one. Error when every tail is used.
base::Result<std::string> MakeShortAlias(std::string_view name, std::set<std::string>& taken);

// The checksum that ties long-name entries to their short entry.
uint8_t LFNChecksum(std::string_view short_name);

// Number of long-name entries for a name of `chars` code points.
inline size_t LFNCount(size_t chars) {
    return (chars + 12) / 13;
}

// The long-name entries of `name` in on-disk order (last part first), 32 bytes each.
std::string LFNEntries(std::string_view name, std::string_view short_name);

}  // namespace zelko::fat32::internal
