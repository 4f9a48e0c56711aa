/*
 * Reads a GUID partition table from a ReaderAt and reports how intact it is. ReadTable takes the
 * sector at LBA 1, has parseHeader bound its sizes, and only then reads the partition array and
 * decodes the used slots. Wrong checksums do not stop the reading: they end up as flags in the
 * Table, and checkBackup adds two more from the header at the other LBA. The little-endian and CRC
 * helpers in the internal namespace also serve code that builds tables. Type names are looked up
 * by the text that FormatGUID produces.
 */
#include "storage/diskpart/gpt.h"

#include <zlib.h>

#include <cstring>
#include <limits>
#include <map>

#include "base/fmt.h"
#include "storage/diskpart/internal/gpt_format.h"

namespace zelko::diskpart {

namespace internal {

uint32_t Crc32(std::string_view bytes) {
    // With a null buffer zlib returns its starting value, 0, which is also the result for empty
    // input.
    uLong crc = crc32(0L, Z_NULL, 0);
    // zlib takes a 32-bit length; feed large buffers in pieces.
    while (!bytes.empty()) {
        uInt n = static_cast<uInt>(std::min<size_t>(bytes.size(), 1u << 30));
        crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), n);
        bytes.remove_prefix(n);
    }
    return static_cast<uint32_t>(crc);
}

// Reads little-endian bytes one at a time, so p needs no alignment and the host's byte order does
// not matter. The uint8_t cast stops bytes of 0x80 and above from being sign-extended over the
// higher bits.
uint32_t Get32(const char* p) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(p[i]);
    return v;
}

uint64_t Get64(const char* p) {
    return static_cast<uint64_t>(Get32(p)) | static_cast<uint64_t>(Get32(p + 4)) << 32;
}

void Put32(char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<char>(v >> (8 * i));
}

void Put64(char* p, uint64_t v) {
    Put32(p, static_cast<uint32_t>(v));
    Put32(p + 4, static_cast<uint32_t>(v >> 32));
}

bool ByteOffset(uint64_t lba, int64_t& offset) {
    // The largest LBA accepted is 2^54 - 1, since 2^54 * 512 is 2^63, one past the largest
    // int64_t. On false, offset is left untouched.
    if (lba > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) / kSectorSize) {
        return false;
    }
    offset = static_cast<int64_t>(lba * kSectorSize);
    return true;
}

}  // namespace internal

namespace {

using internal::Get32;
using internal::Get64;

const std::map<std::string, std::string, std::less<>>& typeNames() {
    // Built on first use and never freed, so lookups stay valid even while static objects are
    // being destroyed. Keys must be upper-case, as FormatGUID writes them, or they will never be
    // found.
    static const auto* names = new std::map<std::string, std::string, std::less<>>{
        {"C12A7328-F81F-11D2-BA4B-00A0C93EC93B", "EFI System"},
        {"EBD0A0A2-B9E5-4433-87C0-68B6B72699C7", "Microsoft basic data"},
        {"0FC63DAF-8483-4772-8E79-3D69D8477DE4", "Linux filesystem"},
        {"0657FD6D-A4AB-43C4-84E5-0933C84B4F4F", "Linux swap"},
        {"933AC7E1-2EB4-4F13-B844-0E14E2AEF915", "Linux home"},
        {"4F68BCE3-E8CD-4DB1-96E7-FBCAF984B709", "Linux root (x86-64)"},
        {"E6D6D379-F507-44C2-A23C-238F2A3DF928", "Linux LVM"},
        {"A19D880F-05FC-4D3B-A006-743F0F84911E", "Linux RAID"},
        {"21686148-6449-6E6F-744E-656564454649", "BIOS boot"},
        {"E3C9E316-0B5C-4DB8-817D-F92DF00215AE", "Microsoft reserved"},
        {"DE94BBA4-06D1-4D40-A16A-BFD50179D6AC", "Windows recovery"},
        {"48465300-0000-11AA-AA11-00306543ECAC", "Apple HFS+"},
        {"7C3457EF-0000-11AA-AA11-00306543ECAC", "Apple APFS"},
        {"426F6F74-0000-11AA-AA11-00306543ECAC", "Apple boot"},
    };
    return *names;
}

GUID guidAt(const char* p) {
    GUID g;
    std::memcpy(g.data(), p, g.size());
    return g;
}

// A header sector as far as the checks before use need it.
struct Header {
    uint32_t size = 0;
    uint32_t crc = 0;
    uint64_t myLBA = 0, altLBA = 0, firstUsable = 0, lastUsable = 0, arrayLBA = 0;
    GUID disk{};
    uint32_t entries = 0, entrySize = 0, arrayCRC = 0;
    // Kept as a flag rather than an error, so that a header with a wrong checksum can still be
    // shown.
    bool crcOK = false;
};

base::Error noGPT() {
    return base::Error::New("diskpart: no GPT found", base::ErrorCode::NotFound);
}

// The order matters: the signature decides whether this is a GPT at all (NotFound), then the sizes
// are bounded (Malformed), and only then are they used for the checksum here and the array read in
// ReadTable.
base::Result<Header> parseHeader(const char* sector, size_t n) {
    if (n < internal::kHeaderSize || std::memcmp(sector, internal::kSignature, 8) != 0) {
        return noGPT();
    }
    Header h;
    h.size = Get32(sector + 12);
    // The checksum below covers h.size bytes of the sector, so a size above n would read past its
    // end.
    if (h.size < internal::kHeaderSize || h.size > n) {
        return base::Errorf("diskpart: implausible GPT header size %d", h.size)
            .WithCode(base::ErrorCode::Malformed);
    }
    h.entries = Get32(sector + 80);
    h.entrySize = Get32(sector + 84);
    // The lower bound on the entry size keeps the fixed offsets that ReadTable uses inside each
    // slot; the upper bounds limit how much memory it allocates.
    if (h.entrySize < internal::kEntrySize || h.entrySize > 4096 || h.entries < 1 ||
        h.entries > 1024) {
        return base::Errorf("diskpart: implausible partition array (%d entries of %d bytes)",
                            h.entries, h.entrySize)
            .WithCode(base::ErrorCode::Malformed);
    }
    h.crc = Get32(sector + 16);
    h.myLBA = Get64(sector + 24);
    h.altLBA = Get64(sector + 32);
    h.firstUsable = Get64(sector + 40);
    h.lastUsable = Get64(sector + 48);
    h.disk = guidAt(sector + 56);
    h.arrayLBA = Get64(sector + 72);
    h.arrayCRC = Get32(sector + 88);
    std::string copy(sector, h.size);
    // The header checksum is defined with its own field taken as zero. Clearing it in a copy
    // leaves the caller's sector as read.
    std::memset(copy.data() + 16, 0, 4);
    h.crcOK = internal::Crc32(copy) == h.crc;
    return h;
}

std::string decodeName(const char* p, size_t n) {
    std::string out;
    for (size_t i = 0; i + 1 < n; i += 2) {
        uint32_t unit = static_cast<uint8_t>(p[i]) | static_cast<uint8_t>(p[i + 1]) << 8;
        if (unit == 0) break;
        // Surrogates are not paired up: each half becomes U+FFFD, so a character outside the basic
        // plane gives two replacement characters.
        if (unit >= 0xD800 && unit <= 0xDFFF) unit = 0xFFFD;
        if (unit < 0x80) {
            out += static_cast<char>(unit);
        } else if (unit < 0x800) {
            out += static_cast<char>(0xC0 | unit >> 6);
            out += static_cast<char>(0x80 | (unit & 0x3F));
        } else {
            // Three-byte UTF-8: unit 0x4E2D gives E4, then B8 and AD in the two lines below.
            out += static_cast<char>(0xE0 | unit >> 12);
            out += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (unit & 0x3F));
        }
    }
    const char* blanks = " \t\n\r\v\f";
    size_t b = out.find_first_not_of(blanks);
    if (b == std::string::npos) return "";
    size_t e = out.find_last_not_of(blanks);
    return out.substr(b, e - b + 1);
}

void checkBackup(fscheck::ReaderAt& src, const Header& primary, Table& t) {
    // Both flags start false, so each early return below means there is no usable backup. None of
    // these failures reaches the caller as an error.
    t.BackupOK = false;
    t.BackupAgrees = false;
    int64_t offset = 0;
    if (primary.altLBA == 0 || !internal::ByteOffset(primary.altLBA, offset)) return;
    char sector[kSectorSize];
    if (!src.ReadAt(sector, sizeof sector, offset).ok()) return;
    auto backup = parseHeader(sector, sizeof sector);
    if (!backup.ok() || !backup->crcOK) return;
    t.BackupOK = true;
    // Only the array checksums stored in the two headers are compared; the backup's own array is
    // not read.
    t.BackupAgrees = backup->arrayCRC == primary.arrayCRC;
}

}  // namespace

base::Result<Table> ReadTable(fscheck::ReaderAt& src) {
    char sector[kSectorSize];
    // A source too short to hold LBA 1, or one that fails to read, is reported as having no GPT.
    if (!src.ReadAt(sector, sizeof sector, kSectorSize).ok()) return noGPT();
    Header h = TRY(parseHeader(sector, sizeof sector));

    // Both factors are bounded by parseHeader, so the array is at most 4 MiB.
    size_t arrayBytes = static_cast<size_t>(h.entries) * h.entrySize;
    int64_t arrayOffset = 0;
    std::string array(arrayBytes, '\0');
    base::Result<void> read =
        internal::ByteOffset(h.arrayLBA, arrayOffset)
            ? src.ReadAt(array.data(), array.size(), arrayOffset)
            : base::Result<void>(base::Error::New("offset past the largest byte offset",
                                                  base::ErrorCode::OutOfRange));
    if (!read.ok()) {
        return base::Errorf("diskpart: partition array at LBA %d unreadable: %w", h.arrayLBA,
                            read.error());
    }

    Table t;
    t.DiskGUID = h.disk;
    t.FirstUsable = h.firstUsable;
    t.LastUsable = h.lastUsable;
    t.MyLBA = h.myLBA;
    t.AltLBA = h.altLBA;
    t.NumEntries = h.entries;
    t.EntrySize = h.entrySize;
    t.HeaderCRCOK = h.crcOK;
    // Covers the whole array, unused slots included, so a change in an empty slot also clears the
    // flag.
    t.EntriesCRCOK = internal::Crc32(array) == h.arrayCRC;
    for (size_t i = 0; (i + 1) * h.entrySize <= array.size(); ++i) {
        const char* e = array.data() + i * h.entrySize;
        GUID type = guidAt(e);
        // An all-zero type GUID marks an unused slot. It is skipped, but later slots keep their
        // numbers because Index comes from i.
        bool unused = true;
        for (uint8_t b : type) unused = unused && b == 0;
        if (unused) continue;
        Partition p;
        p.Index = static_cast<int>(i + 1);
        p.TypeGUID = type;
        p.PartGUID = guidAt(e + 16);
        p.FirstLBA = Get64(e + 32);
        p.LastLBA = Get64(e + 40);
        p.Attrs = Get64(e + 48);
        // The name field is 72 bytes, or 36 UTF-16 units, and may fill the slot without a
        // terminating zero.
        p.Name = decodeName(e + 56, 72);
        t.Parts.push_back(std::move(p));
    }
    checkBackup(src, h, t);
    return t;
}

std::string FormatGUID(const GUID& g) {
    // The first three groups are stored little-endian and so printed back to front: stored bytes
    // 28 73 2A C1 read C12A7328. The last eight bytes are printed in order.
    return base::Sprintf("%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                         g[3], g[2], g[1], g[0], g[5], g[4], g[7], g[6], g[8], g[9], g[10], g[11],
                         g[12], g[13], g[14], g[15]);
}

std::string Partition::TypeName() const {
    std::string text = FormatGUID(TypeGUID);
    const auto& names = typeNames();
    auto it = names.find(text);
    return it == names.end() ? text : it->second;
}

uint64_t Partition::Sectors() const {
    return LastLBA < FirstLBA ? 0 : LastLBA - FirstLBA + 1;
}

std::string Table::DiskGUIDString() const {
    return FormatGUID(DiskGUID);
}

bool Table::Healthy() const {
    return HeaderCRCOK && EntriesCRCOK && BackupOK && BackupAgrees;
}

}  // namespace zelko::diskpart
