#include "storage/diskpart/layout.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "base/crypto.h"
#include "base/fmt.h"
#include "storage/diskpart/gpt.h"
#include "storage/diskpart/internal/gpt_format.h"

namespace zelko::diskpart {

namespace {

using internal::Put32;
using internal::Put64;

constexpr uint64_t kMinSectors = 130;
constexpr uint64_t kSlots = 128;
constexpr uint64_t kArrayBytes = kSlots * internal::kEntrySize;  // 32 sectors
constexpr uint64_t kArraySectors = kArrayBytes / kSectorSize;
constexpr uint64_t kFirstUsable = 2 + kArraySectors;  // 34
constexpr uint64_t kWipeSpan = 2u << 20;
constexpr size_t kWipeChunk = 64u << 10;

constexpr GUID kEFIType = {0x28, 0x73, 0x2A, 0xC1, 0x1F, 0xF8, 0xD2, 0x11,
                           0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B};
constexpr GUID kBasicDataType = {0xA2, 0xA0, 0xD0, 0xEB, 0xE5, 0xB9, 0x33, 0x44,
                                 0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7};

// A disk whose byte size does not fit a signed 64-bit offset cannot be addressed.
base::Result<int64_t> diskBytes(uint64_t sectors) {
    int64_t bytes = 0;
    if (!internal::ByteOffset(sectors, bytes)) {
        return base::Errorf("diskpart: %d sectors exceed the largest byte offset", sectors)
            .WithCode(base::ErrorCode::OutOfRange);
    }
    return bytes;
}

base::Result<GUID> newGUID() {
    std::string raw = TRY(base::crypto::RandomBytes(16));
    GUID g;
    std::memcpy(g.data(), raw.data(), g.size());
    g[6] = (g[6] & 0x0F) | 0x40;
    g[8] = (g[8] & 0x3F) | 0x80;
    return g;
}

std::string protectiveMBR(uint64_t sectors) {
    std::string mbr(kSectorSize, '\0');
    mbr[447] = 0x00;
    mbr[448] = 0x02;
    mbr[449] = 0x00;
    mbr[450] = static_cast<char>(0xEE);
    mbr[451] = mbr[452] = mbr[453] = static_cast<char>(0xFF);
    Put32(mbr.data() + 454, 1);
    uint64_t size = sectors - 1;
    Put32(mbr.data() + 458, size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(size));
    mbr[510] = 0x55;
    mbr[511] = static_cast<char>(0xAA);
    return mbr;
}

void putEntry(std::string& array, int slot, const GUID& type, const GUID& part, uint64_t first,
              uint64_t last, std::string_view name) {
    char* e = array.data() + static_cast<size_t>(slot - 1) * internal::kEntrySize;
    std::memcpy(e, type.data(), 16);
    std::memcpy(e + 16, part.data(), 16);
    Put64(e + 32, first);
    Put64(e + 40, last);
    for (size_t i = 0; i < name.size() && i < 36; ++i) {
        e[56 + 2 * i] = name[i];
        e[57 + 2 * i] = 0;
    }
}

std::string header(uint64_t sectors, uint64_t my, uint64_t alt, uint64_t arrayLBA, const GUID& disk,
                   uint32_t arrayCRC) {
    std::string h(kSectorSize, '\0');
    std::memcpy(h.data(), internal::kSignature, 8);
    Put32(h.data() + 8, 0x00010000);
    Put32(h.data() + 12, internal::kHeaderSize);
    Put64(h.data() + 24, my);
    Put64(h.data() + 32, alt);
    Put64(h.data() + 40, kFirstUsable);
    Put64(h.data() + 48, sectors - 34);
    std::memcpy(h.data() + 56, disk.data(), 16);
    Put64(h.data() + 72, arrayLBA);
    Put32(h.data() + 80, kSlots);
    Put32(h.data() + 84, internal::kEntrySize);
    Put32(h.data() + 88, arrayCRC);
    Put32(h.data() + 16, internal::Crc32(std::string_view(h.data(), internal::kHeaderSize)));
    return h;
}

base::Result<void> zeroRange(fscheck::WriterAt& dst, const std::string& zeros, int64_t from,
                             int64_t to) {
    for (int64_t at = from; at < to; at += static_cast<int64_t>(zeros.size())) {
        size_t n = static_cast<size_t>(std::min<int64_t>(to - at, zeros.size()));
        TRY(dst.WriteAt(std::string_view(zeros.data(), n), at));
    }
    return {};
}

}  // namespace

base::Result<Plan> PlanFullDisk(uint64_t n) {
    if (n < kMinSectors) {
        return base::Error::New("diskpart: disk too small for a GPT",
                                base::ErrorCode::InvalidArgument);
    }
    uint64_t e = n - 67;
    if (e > 204800) e = std::clamp<uint64_t>(n - std::min<uint64_t>(n, 131139), 204800, 1048576);
    Plan plan{e, 0};
    if (n - 34 >= e + 131105) plan.DataSectors = n - 34 - (e + 34) + 1;
    return plan;
}

base::Result<Placement> WriteGPTInstall(fscheck::WriterAt& dst, uint64_t n) {
    Plan plan = TRY(PlanFullDisk(n));
    TRY(diskBytes(n));
    GUID disk = TRY(newGUID());
    GUID esp = TRY(newGUID());
    GUID data = TRY(newGUID());

    TRY(dst.WriteAt(protectiveMBR(n), 0));

    Placement at;
    at.ESPFirst = kFirstUsable;
    at.ESPLast = plan.ESPSectors + 33;
    std::string array(kArrayBytes, '\0');
    putEntry(array, 1, kEFIType, esp, at.ESPFirst, at.ESPLast, kEFIName);
    if (plan.DataSectors > 0) {
        at.DataFirst = plan.ESPSectors + 34;
        at.DataLast = n - 34;
        putEntry(array, 2, kBasicDataType, data, at.DataFirst, at.DataLast, kDataName);
    }
    uint32_t arrayCRC = internal::Crc32(array);
    uint64_t backupArray = n - 33;
    std::string primary = header(n, 1, n - 1, 2, disk, arrayCRC);
    std::string backup = header(n, n - 1, 1, backupArray, disk, arrayCRC);

    TRY(dst.WriteAt(primary, kSectorSize));
    TRY(dst.WriteAt(array, 2 * kSectorSize));
    TRY(dst.WriteAt(array, static_cast<int64_t>(backupArray * kSectorSize)));
    TRY(dst.WriteAt(backup, static_cast<int64_t>((n - 1) * kSectorSize)));
    return at;
}

base::Result<void> WipeForInstall(fscheck::WriterAt& dst, uint64_t n) {
    int64_t size = TRY(diskBytes(n));
    if (size == 0) return {};
    const std::string zeros(kWipeChunk, '\0');
    int64_t span = static_cast<int64_t>(kWipeSpan);
    TRY(zeroRange(dst, zeros, 0, std::min(size, span)));
    return zeroRange(dst, zeros, std::max<int64_t>(0, size - span), size);
}

}  // namespace zelko::diskpart
