/*
 * Recognises a FAT32 volume inside a larger image, checks its structures against each other, and
 * can clear its dirty flag. Probe turns the boot sector into an Info, and the later steps take
 * their geometry from it. CheckOpts works from the boot sector to the FAT, the root directory's
 * chain and FSInfo, collecting findings in a report and returning early when the next step would
 * have nothing usable to work on. ClearDirtyIfClean is the one function that writes, and only
 * after such a check has come out OK. No state is kept between calls, so each reads the image
 * again.
 */
#include "storage/fat32/check.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

#include "base/fmt.h"
#include "base/strconv.h"
#include "storage/fat32/layout.h"
#include "storage/fat32/writer.h"

namespace zelko::fat32 {

namespace {

using internal::Get16;
using internal::Get32;

// A multiple of 4, so a 4-byte FAT entry never straddles two pieces.
constexpr size_t kPiece = 65536;
// Clusters are numbered from 2, so this count makes the highest number 268435446, or 0x0FFFFFF6,
// just below the bad-cluster mark.
constexpr uint32_t kMaxClusters = 268435445;
// A FAT32 entry uses 28 bits. The top four are reserved and must be masked off before any
// comparison.
constexpr uint32_t kEntryMask = 0x0FFFFFFF;
constexpr uint32_t kBad = 0x0FFFFFF7;
// This value and all above it, up to 0x0FFFFFFF, end a chain.
constexpr uint32_t kEndOfChain = 0x0FFFFFF8;

// Reads n bytes at offset + rel; an image can name positions no offset holds.
base::Result<void> readAt(fscheck::ReaderAt& r, char* buf, size_t n, int64_t offset, uint64_t rel) {
    // Compares by subtraction because the sum itself could overflow. The test for a negative
    // offset has to come first, as it keeps max - offset in range.
    if (offset < 0 || rel > static_cast<uint64_t>(std::numeric_limits<int64_t>::max() - offset)) {
        return base::Errorf("fat32: position %d past offset %d is out of range", rel, offset)
            .WithCode(base::ErrorCode::OutOfRange);
    }
    return r.ReadAt(buf, n, offset + static_cast<int64_t>(rel));
}

// On success the string has exactly n bytes, so callers index fixed positions below n without
// checking the length.
base::Result<std::string> readString(fscheck::ReaderAt& r, size_t n, int64_t offset, uint64_t rel) {
    std::string b(n, '\0');
    TRY(readAt(r, b.data(), n, offset, rel));
    return b;
}

// With read false, the sector is absent or unreadable and the other fields hold their defaults.
struct FSInfoSector {
    bool read = false;
    bool leadSig = false;
    bool structSig = false;
    bool tailSig = false;
    // The default equals the on-disk value for "unknown", so an unread sector never looks like a
    // real count.
    uint32_t free = 0xFFFFFFFF;
    uint32_t nextFree = 0xFFFFFFFF;

    bool signaturesHold() const { return leadSig && structSig && tailSig; }
};

// Counted from the start of the volume; the caller still has to add the volume's offset.
uint64_t fsInfoPos(const Info& info) {
    return uint64_t{info.FSInfoSector} * info.BytesPerSector;
}

FSInfoSector readFSInfo(fscheck::ReaderAt& r, int64_t offset, const Info& info) {
    FSInfoSector s;
    // Sector 0 is the boot sector, so a 0 here means the volume has no FSInfo.
    if (info.FSInfoSector == 0 || info.FSInfoSector >= info.TotalSectors) return s;
    auto b = readString(r, 512, offset, fsInfoPos(info));
    if (!b.ok()) return s;
    s.read = true;
    s.leadSig = Get32(*b, 0) == 0x41615252;
    s.structSig = Get32(*b, 484) == 0x61417272;
    s.tailSig = static_cast<uint8_t>((*b)[510]) == 0x55 && static_cast<uint8_t>((*b)[511]) == 0xAA;
    // The counts are taken whether or not the signatures match. A caller that depends on them asks
    // signaturesHold.
    s.free = Get32(*b, 488);
    s.nextFree = Get32(*b, 492);
    return s;
}

// A failed read gives nothing, so an unreadable volume and one that is not FAT32 look the same to
// callers of Probe.
std::optional<std::string> readBootSector(fscheck::ReaderAt& r, int64_t offset) {
    auto b = readString(r, 512, offset, 0);
    if (!b.ok()) return std::nullopt;
    return std::move(b).release_value();
}

bool printable(std::string_view s) {
    // Bytes from 0x80 up fail whether char is signed or not: they are either negative or above
    // 0x7E.
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

base::Error noBootSector(int64_t offset) {
    return base::Errorf("fat32: no FAT32 boot sector at offset %d", offset)
        .WithCode(base::ErrorCode::NotFound);
}

// Each scanned entry lands in exactly one of the four counters. firstIndex and firstValue mean
// something only when outside is above 0.
struct Scan {
    uint64_t used = 0;
    uint64_t free = 0;
    uint64_t bad = 0;
    uint64_t outside = 0;
    uint64_t firstIndex = 0;
    uint32_t firstValue = 0;
};

// Classifies entries 2 to Clusters + 1, never reading past the FAT's own length.
base::Result<Scan> scanFAT(fscheck::ReaderAt& r, int64_t fatStart, const Info& info) {
    Scan s;
    uint64_t fatBytes = uint64_t{info.FATSectors} * info.BytesPerSector;
    // Takes the smaller of what the clusters need and what the FAT holds in whole entries. With
    // one 512-byte sector, 100 clusters need 408 bytes and are read in full, while 200 need 808
    // and stop at 512.
    uint64_t end = std::min<uint64_t>((uint64_t{info.Clusters} + 2) * 4, fatBytes / 4 * 4);
    std::string buf(kPiece, '\0');
    // Starts at byte 8 to pass over the two reserved entries. Both this start and the end are
    // multiples of 4, so the inner loop never reads a partial entry.
    for (uint64_t pos = 8; pos < end;) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(kPiece, end - pos));
        TRY(readAt(r, buf.data(), n, fatStart, pos));
        for (size_t i = 0; i < n; i += 4) {
            uint32_t v = Get32(buf, i) & kEntryMask;
            // With 100 clusters, the values 2 to 101 are links to real clusters, while 1 and 102
            // count as outside.
            if (v == 0) {
                ++s.free;
            } else if (v == kBad) {
                ++s.bad;
            } else if (v >= kEndOfChain || (v >= 2 && v <= uint64_t{info.Clusters} + 1)) {
                ++s.used;
            } else {
                // The old value is 0 only for the first hit, so later ones raise the count but
                // leave the example alone. Byte 8 gives entry 2.
                if (s.outside++ == 0) {
                    s.firstIndex = (pos + i) / 4;
                    s.firstValue = v;
                }
            }
        }
        pos += n;
    }
    return s;
}

// Number of differing bytes between the two FAT copies.
base::Result<uint64_t> compareFATs(fscheck::ReaderAt& r, int64_t fatStart, uint64_t fatBytes) {
    std::string a(kPiece, '\0');
    std::string b(kPiece, '\0');
    uint64_t diff = 0;
    for (uint64_t pos = 0; pos < fatBytes;) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(kPiece, fatBytes - pos));
        TRY(readAt(r, a.data(), n, fatStart, pos));
        // The second copy follows directly after the first, so this is valid only for a volume
        // with two FATs. The whole copies are compared, including any space after the last
        // cluster's entry.
        TRY(readAt(r, b.data(), n, fatStart, fatBytes + pos));
        for (size_t i = 0; i < n; ++i) diff += a[i] != b[i];
        pos += n;
    }
    return diff;
}

struct Chain {
    bool terminated = false;
    uint64_t steps = 0;
};

// Follows the root directory's chain, bounded by the cluster count so that a loop ends.
// The entries are read a piece at a time; a link is never looked up outside the FAT.
Chain chainLength(fscheck::ReaderAt& r, int64_t fatStart, const Info& info) {
    Chain ch;
    uint64_t fatBytes = uint64_t{info.FATSectors} * info.BytesPerSector;
    uint64_t last = uint64_t{info.Clusters} + 1;
    std::string buf(kPiece, '\0');
    uint64_t bufStart = 0;
    uint64_t bufLen = 0;
    uint64_t c = info.RootCluster;
    // A chain without repeats visits each cluster at most once, so passing this bound proves a
    // loop. With 100 clusters, last is 101 and a loop is given up after 103 steps.
    while (c >= 2 && c <= last && ch.steps <= last + 1) {
        uint64_t pos = c * 4;
        if (pos + 4 > fatBytes) return ch;
        // bufLen starts at 0, so the first lookup always loads a piece. After that, links within
        // the same piece need no further read.
        if (pos < bufStart || pos + 4 > bufStart + bufLen) {
            // Entry 20000 sits at byte 80000, so the piece from 65536 is loaded and the entry is
            // at 14464 in it.
            bufStart = pos / kPiece * kPiece;
            bufLen = std::min<uint64_t>(kPiece, fatBytes - bufStart);
            if (!readAt(r, buf.data(), static_cast<size_t>(bufLen), fatStart, bufStart).ok()) {
                return ch;
            }
        }
        uint32_t v = Get32(buf, static_cast<size_t>(pos - bufStart)) & kEntryMask;
        ++ch.steps;
        if (v >= kEndOfChain) {
            ch.terminated = true;
            return ch;
        }
        // A free, bad or out-of-range value fails the loop condition, and the chain then comes
        // back as not terminated.
        c = v;
    }
    return ch;
}

bool powerOfTwoUpTo128(uint32_t n) {
    // A power of two has a single bit set, so 8 & 7 is 0 while 12 & 11 is 8.
    return n != 0 && n <= 128 && (n & (n - 1)) == 0;
}

}  // namespace

// In sectors, not bytes. The 64-bit arithmetic matters because two FATs of a corrupt 32-bit size
// can exceed 32 bits.
uint64_t Info::dataStart() const {
    return uint64_t{NumFATs} * FATSectors + ReservedSectors;
}
uint64_t Info::Bytes() const {
    return uint64_t{TotalSectors} * BytesPerSector;
}
uint64_t Info::ClusterBytes() const {
    return uint64_t{SectorsPerCluster} * BytesPerSector;
}
int64_t Info::FreeBytes() const {
    // A negative count stands for "unknown" and must not be multiplied into a size.
    if (FreeClusters < 0) return -1;
    return FreeClusters * static_cast<int64_t>(ClusterBytes());
}

std::optional<Info> Probe(fscheck::ReaderAt& r, int64_t offset) {
    std::optional<std::string> boot = readBootSector(r, offset);
    if (!boot) return std::nullopt;
    const std::string& b = *boot;
    if (static_cast<uint8_t>(b[510]) != 0x55 || static_cast<uint8_t>(b[511]) != 0xAA) {
        return std::nullopt;
    }
    Info info;
    info.BytesPerSector = Get16(b, 11);
    info.SectorsPerCluster = static_cast<uint8_t>(b[13]);
    info.ReservedSectors = Get16(b, 14);
    info.NumFATs = static_cast<uint8_t>(b[16]);
    info.FATSectors = Get32(b, 36);
    info.TotalSectors = Get32(b, 32);
    info.RootCluster = Get32(b, 44);
    info.FSInfoSector = Get16(b, 48);
    info.BackupBootSector = Get16(b, 50);
    std::string_view name(b.data() + 3, 8);
    // The zero tests protect the divisions and sizes computed later. The 16-bit fields at 17 and
    // 22 are zero on FAT32 but set on FAT12 and FAT16, and NTFS and exFAT boot sectors end in the
    // same two signature bytes, so they are told apart by name.
    if (info.BytesPerSector == 0 || info.SectorsPerCluster == 0 || info.FATSectors == 0 ||
        Get16(b, 17) != 0 || Get16(b, 22) != 0 || name == "NTFS    " || name == "EXFAT   " ||
        (info.NumFATs != 1 && info.NumFATs != 2) || info.TotalSectors == 0) {
        return std::nullopt;
    }
    uint64_t start = info.dataStart();
    // Without this test the unsigned subtraction would wrap for a data region beyond the end.
    // Sectors that do not fill a cluster are dropped: 900 sectors at 8 per cluster give 112.
    if (start < info.TotalSectors) {
        info.Clusters = static_cast<uint32_t>((info.TotalSectors - start) / info.SectorsPerCluster);
    }
    if (static_cast<uint8_t>(b[66]) == 0x29) {
        std::string_view label(b.data() + 71, 11);
        // An unprintable label is left out, but the serial number is still taken.
        if (printable(label)) info.Label = std::string(base::strconv::TrimSpace(label));
        uint32_t serial = Get32(b, 67);
        info.Serial = base::Sprintf("%04X-%04X", serial >> 16, serial & 0xFFFF);
    }
    // Has to follow the geometry, since the sector's position and its range check are computed
    // from it.
    FSInfoSector fs = readFSInfo(r, offset, info);
    if (fs.read && fs.free != 0xFFFFFFFF) info.FreeClusters = fs.free;
    return info;
}

base::Result<fscheck::Report> CheckOpts(fscheck::ReaderAt& r, int64_t offset, Mounted mounted,
                                        UncleanUnmount unclean) {
    fscheck::Report rep;
    rep.FS = "fat32";
    std::optional<Info> found = Probe(r, offset);
    if (!found) return noBootSector(offset);
    const Info& in = *found;

    // 1. What the boot sector says.
    rep.Fact("label %s  serial %s", fscheck::OrNone(in.Label), fscheck::OrNone(in.Serial));
    rep.Fact("%d sectors of %d bytes (%s), %d clusters of %s", in.TotalSectors, in.BytesPerSector,
             fscheck::Human(in.Bytes()), in.Clusters, fscheck::Human(in.ClusterBytes()));
    rep.Fact("%d FAT(s) of %d sectors, reserved %d, data starts at sector %d", in.NumFATs,
             in.FATSectors, in.ReservedSectors, in.dataStart());

    // 2. Geometry.
    uint32_t bps = in.BytesPerSector;
    // A failed Want does not return, so one run can report several geometry faults.
    rep.Want(bps == 512 || bps == 1024 || bps == 2048 || bps == 4096,
             "sector size %d is one FAT32 allows", bps);
    rep.Want(powerOfTwoUpTo128(in.SectorsPerCluster),
             "sectors per cluster (%d) is a power of two ≤ 128", in.SectorsPerCluster);
    rep.Want(in.NumFATs == 1 || in.NumFATs == 2, "FAT copies (%d) is 1 or 2", in.NumFATs);
    rep.Want(in.ReservedSectors != 0, "reserved sectors (%d) leaves room for the boot sector",
             in.ReservedSectors);
    rep.Want(in.dataStart() < in.TotalSectors,
             "the data region starts inside the volume (sector %d of %d)", in.dataStart(),
             in.TotalSectors);
    rep.Want(in.Clusters >= 65525, "cluster count (%d) is above FAT32's 65,525 floor", in.Clusters);
    rep.Want(in.Clusters <= kMaxClusters,
             "cluster count (%d) is inside FAT32's 28-bit ceiling of %d", in.Clusters,
             kMaxClusters);
    // Beyond this limit cluster numbers would collide with the bad and end-of-chain marks, and the
    // FAT scan could not tell them apart.
    if (in.Clusters > kMaxClusters) {
        rep.Fail("this volume cannot be mounted by Linux; it needs %d sectors per cluster, not %d",
                 ClusterBytesFor(in.TotalSectors) / 512, in.SectorsPerCluster);
        rep.Skip(
            "the FAT, the root directory and FSInfo — an unaddressable geometry makes them "
            "moot");
        return rep;
    }
    rep.Want(
        in.RootCluster >= 2 && (in.Clusters == 0 || in.RootCluster < uint64_t{in.Clusters} + 2),
        "root directory cluster (%d) is a real cluster", in.RootCluster);
    uint64_t fatBytes = uint64_t{in.FATSectors} * bps;
    // The 2 covers the reserved entries. 65525 clusters need 65527 entries, or 262108 bytes, which
    // takes 512 sectors of 512 bytes.
    rep.Want(fatBytes / 4 >= uint64_t{in.Clusters} + 2,
             "the FAT (%d sectors) is large enough for %d clusters", in.FATSectors, in.Clusters);
    if (in.Clusters == 0 || in.FATSectors == 0) return rep;

    // 3. The FAT's reserved entries, every entry's range, and the second copy.
    uint64_t fatRel = uint64_t{in.ReservedSectors} * bps;
    // Only the two reserved entries are read here, before any larger read of the FAT.
    auto head = readString(r, 8, offset, fatRel);
    if (!head.ok()) {
        rep.Fail("FAT unreadable: %v", head.error());
        return rep;
    }
    // The FAT start lies within reach of int64: the read above succeeded.
    int64_t fatStart = offset + static_cast<int64_t>(fatRel);
    uint32_t fat0 = Get32(*head, 0) & kEntryMask;
    uint32_t fat1 = Get32(*head, 4) & kEntryMask;
    rep.Want(fat0 == 0x0FFFFFF8, "FAT[0] media descriptor is 0x0FFFFFF8 (got %#08x)", fat0);
    rep.Want(fat1 == 0x0FFFFFFF, "FAT[1] end-of-chain marker is 0x0FFFFFFF (got %#08x)", fat1);

    auto scanned = scanFAT(r, fatStart, in);
    // Ends the check, because the FSInfo step compares against this scan's free count.
    if (!scanned.ok()) {
        rep.Fail("FAT scan failed: %v", scanned.error());
        return rep;
    }
    const Scan& scan = *scanned;
    if (scan.outside > 0) {
        rep.Fail("%d FAT entry(ies) point outside the volume; first is entry %d → %#08x",
                 scan.outside, scan.firstIndex, scan.firstValue);
    } else {
        rep.Pass("every FAT entry names a cluster that exists or a legal reserved value");
    }
    rep.Fact("%d cluster(s) in use, %d free, %d marked bad", scan.used, scan.free, scan.bad);

    if (in.NumFATs == 1) {
        rep.Skip("second FAT (this volume has only one)");
    } else {
        auto diff = compareFATs(r, fatStart, fatBytes);
        if (!diff.ok()) {
            // A failed read during the comparison, unlike a difference, is recorded as a skip and
            // the check goes on.
            rep.Skip("second FAT comparison: %v", diff.error());
        } else if (*diff > 0) {
            rep.Fail("the two FAT copies differ in %d byte(s) — one of them is wrong", *diff);
        } else {
            rep.Pass("both FAT copies are identical");
        }
    }

    // 4. The root directory's chain.
    Chain chain = chainLength(r, fatStart, in);
    if (chain.terminated) {
        rep.Pass("root directory chain is %d cluster(s) and terminates", chain.steps);
    } else {
        rep.Fail("root directory chain does not terminate (followed %d clusters)", chain.steps);
    }

    // 5. FSInfo, whose free count is a cache that only a clean unmount brings up to date.
    FSInfoSector fs = readFSInfo(r, offset, in);
    if (!fs.read) {
        rep.Skip("FSInfo sector (not present at sector %d)", in.FSInfoSector);
    } else {
        rep.Want(fs.signaturesHold(), "FSInfo signatures are intact");
        // The order of these cases matters: an unknown or matching count is settled before the
        // options are looked at, and Mounted::Yes wins over UncleanUnmount::Yes. Only a mismatch
        // that neither option explains is a fault.
        if (fs.free == 0xFFFFFFFF) {
            rep.Skip("FSInfo free-cluster count (it records 'unknown')");
        } else if (fs.free == scan.free) {
            rep.Pass("FSInfo free-cluster count (%d) matches the FAT", fs.free);
        } else if (mounted == Mounted::Yes) {
            rep.Fact("FSInfo says %d free clusters, the FAT has %d (expected while mounted)",
                     fs.free, scan.free);
            rep.Skip("the FSInfo free-cluster cache, which is only written on unmount");
        } else if (unclean == UncleanUnmount::Yes) {
            rep.Fact(
                "FSInfo says %d free clusters, the FAT has %d (stale after an unclean "
                "unmount)",
                fs.free, scan.free);
            rep.Skip("the FSInfo free-cluster cache, which an unclean unmount leaves stale");
        } else {
            rep.Fail(
                "FSInfo says %d free clusters, the FAT has %d (stale after an unclean "
                "unmount)",
                fs.free, scan.free);
        }
        if (fs.nextFree != 0xFFFFFFFF) {
            // With 100 clusters the hint may be 2 to 101. The value 0xFFFFFFFF means there is no
            // hint and is not tested.
            rep.Want(fs.nextFree >= 2 && fs.nextFree < uint64_t{in.Clusters} + 2,
                     "FSInfo next-free hint (%d) is a real cluster", fs.nextFree);
        }
    }
    rep.Skip("directory entry contents and per-file chains");
    return rep;
}

// The strictest setting: a stale FSInfo free count is reported as a fault.
base::Result<fscheck::Report> Check(fscheck::ReaderAt& r, int64_t offset) {
    return CheckOpts(r, offset, Mounted::No, UncleanUnmount::No);
}

base::Result<bool> Dirty(fscheck::ReaderAt& r, int64_t offset) {
    // Probing first makes sure that byte 65 really belongs to a FAT32 boot sector.
    if (!Probe(r, offset)) return noBootSector(offset);
    char state = 0;
    TRY(readAt(r, &state, 1, offset, 65));
    return (state & 1) != 0;
}

// The volume must not be mounted when this is called; the code assumes so and does not test it.
base::Result<ClearResult> ClearDirtyIfClean(ReadWriterAt rw, int64_t offset) {
    ClearResult out;
    // A volume with its dirty flag set is likely to have a stale free count. With
    // UncleanUnmount::Yes that alone does not block the clearing.
    out.Report = TRY(CheckOpts(rw.reader, offset, Mounted::No, UncleanUnmount::Yes));
    // With any fault found, nothing is written and the caller gets the report that says why.
    if (!out.Report.OK()) return out;
    // The check succeeded, so the probe does again and the offset arithmetic is in range.
    std::optional<Info> info = Probe(rw.reader, offset);
    if (!info) return noBootSector(offset);
    FSInfoSector fs = readFSInfo(rw.reader, offset, *info);
    if (fs.read && fs.signaturesHold()) {
        // Free count and next-free hint become unknown: Linux recounts rather than trust them.
        TRY(rw.writer.WriteAt(std::string(8, '\xFF'),
                              offset + static_cast<int64_t>(fsInfoPos(*info) + 488)));
    }
    char state = 0;
    TRY(readAt(rw.reader, &state, 1, offset, 65));
    // Clears bit 0 and keeps the others, so 0x03 becomes 0x02.
    state = static_cast<char>(state & ~1);
    TRY(rw.writer.WriteAt(std::string_view(&state, 1), offset + 65));
    // Also set when the flag was already clear, since the old value is not compared.
    out.Cleared = true;
    return out;
}

}  // namespace zelko::fat32
