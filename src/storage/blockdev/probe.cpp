// Recognising the file system at an offset: ext2 and FAT32 through their own probes, the
// other kinds by their signatures only.

#include <cstring>
#include <string>

#include "base/fmt.h"
#include "storage/blockdev/device.h"
#include "storage/blockdev/internal/common.h"
#include "storage/ext2/check.h"
#include "storage/fat32/check.h"

namespace zelko::blockdev {

namespace {

constexpr size_t kHeadBytes = 4096;
constexpr int64_t kISODescriptor = 32768;
constexpr size_t kISOBytes = 2048;

// Reads n bytes at offset + skip, or nothing when the range is invalid or the read fails.
std::optional<std::string> readAt(fscheck::ReaderAt& r, int64_t offset, int64_t skip, size_t n) {
    if (!fscheck::CheckRange(offset, static_cast<uint64_t>(skip) + n).ok()) return std::nullopt;
    std::string buf(n, '\0');
    if (!r.ReadAt(buf.data(), n, offset + skip).ok()) return std::nullopt;
    return buf;
}

// The 16 bytes as 8-4-4-4-12 lower-case hex in stored order; empty when all are zero.
std::string lowerUUID(std::string_view b) {
    if (b.find_first_not_of('\0') == std::string_view::npos) return {};
    std::string out;
    static constexpr int kGroups[] = {4, 2, 2, 2, 6};
    size_t at = 0;
    for (int g : kGroups) {
        if (!out.empty()) out.push_back('-');
        for (int i = 0; i < g; ++i, ++at)
            out += base::Sprintf("%02x", static_cast<unsigned>(static_cast<uint8_t>(b[at])));
    }
    return out;
}

std::string upToZero(std::string_view b) {
    return std::string(b.substr(0, b.find('\0')));
}

}  // namespace

FS ProbeFS(fscheck::ReaderAt& r, int64_t offset) {
    if (auto sb = ext2::Probe(r, offset)) {
        return FS{sb->Name(), sb->Label, sb->UUID, sb->Bytes(),
                  static_cast<int64_t>(sb->FreeBytes())};
    }
    if (auto info = fat32::Probe(r, offset))
        return FS{"fat32", info->Label, info->Serial, info->Bytes(), info->FreeBytes()};
    if (auto head = readAt(r, offset, 0, kHeadBytes)) {
        std::string_view h = *head;
        if (h.substr(4086, 10) == "SWAPSPACE2") {
            return FS{"swap", std::string(internal::Trim(upToZero(h.substr(1052, 16)))),
                      lowerUUID(h.substr(1036, 16)), 0, 0};
        }
        if (h.substr(3, 8) == "NTFS    ") return FS{"ntfs", {}, {}, 0, 0};
        if (h.substr(3, 8) == "EXFAT   ") return FS{"exfat", {}, {}, 0, 0};
        if (h.substr(0, 4) == "hsqs") return FS{"squashfs", {}, {}, 0, 0};
    }
    if (auto pvd = readAt(r, offset, kISODescriptor, kISOBytes)) {
        std::string_view d = *pvd;
        if (d.substr(1, 5) == "CD001")
            return FS{"iso9660", std::string(internal::Trim(d.substr(40, 32))), {}, 0, 0};
    }
    return FS{};
}

}  // namespace zelko::blockdev
