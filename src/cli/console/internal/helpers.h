#pragma once

// The console's parsers and formatters, apart from the Console record so that tests reach
// them directly.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelko::console::internal {

// A number in the console's syntax: decimal, "0x", "0o" or a leading "0", "0b", underscores
// between digits and after the prefix, no sign. Nothing for text that is no number or a value
// wider than `bits`.
std::optional<uint64_t> parseNumber(std::string_view text, int bits);
// The same with the error ignored: 0 for text that is no number, the width's largest value
// for a number too large.
uint64_t numberOr(std::string_view text, int bits);
// An optionally signed decimal number; nothing when it is none or leaves 64 bits.
std::optional<int64_t> parseDecimal(std::string_view text);

// What the host tells about its processors and memory.
struct hostInfo {
    std::string vendor;
    std::string brand;
    std::string family;
    std::string model;
    std::string stepping;
    double mhz = 0;
    std::string cache;
    int cores = 0;
    int threads = 0;
    std::vector<std::string> flags;
    uint64_t memTotalKB = 0;
    std::string source;
};

// The fields of the first processor block and the count of "processor" lines of a
// /proc/cpuinfo text; memTotalKB and source stay empty.
hostInfo parseCPUInfo(std::string_view text);
// The MemTotal figure of a /proc/meminfo text in KiB; 0 when there is none.
uint64_t parseMemTotalKB(std::string_view text);
// Reads both files fresh; a missing cpuinfo gives the "unavailable: " source and leaves the
// memory unread.
hostInfo readHostInfo(const std::string& cpuinfoPath, const std::string& meminfoPath);

// Rows of 16 bytes: offset from `base`, hex bytes, printable characters.
std::string hexDump(const std::vector<uint8_t>& bytes, uint64_t base);
// Hex pairs of `text` (blanks removed; other pairs skipped); the text's own bytes when it
// holds no pair.
std::vector<uint8_t> parseHexBytes(std::string_view text);

}  // namespace zelko::console::internal
