/*
 * Reads an ext2 volume without changing it and gathers what it finds in a report. Probe decodes
 * the superblock; CheckOpts judges its counts and stops early when they could not drive the later
 * steps. A checker then loads the descriptor table, compares each group's bitmaps with its
 * descriptor, looks at the root inode, and walks the allocated inodes to see that their blocks are
 * in range, marked in use and claimed once. The later steps index the loaded descriptors, so the
 * table must be read first. Damage goes into the report as failures; an error is returned when
 * there is no superblock to judge.
 */
#include "storage/ext2/check.h"

#include <algorithm>
#include <array>
#include <limits>
#include <unordered_map>
#include <vector>

#include "base/fmt.h"
#include "base/strconv.h"
#include "storage/ext2/internal/le.h"

namespace zelko::ext2 {

namespace {

using internal::Get16;
using internal::Get32;
using internal::TestBit;

// Any one of these incompatible-feature bits makes Name() return "ext4" and ends the check after
// the superblock. Together they are 0x2C8, so a volume with only 0x2 set still counts as ext2.
constexpr uint32_t kExt4Only = 0x8 | 0x40 | 0x80 | 0x200;
// Bounds the memory of the map of claimed blocks. With 4096-byte blocks, this many cover 16 GiB of
// claimed data.
constexpr size_t kMaxClaimed = 4194304;
constexpr int kShownProblems = 8;
// A descriptor table beyond this (a million groups) is a corrupt superblock, not a volume.
constexpr uint64_t kMaxDescBytes = uint64_t{32} << 20;

// Reads n bytes at offset + rel, refusing a position past the largest offset.
base::Result<void> readAt(fscheck::ReaderAt& r, char* buf, size_t n, int64_t offset, uint64_t rel) {
    // Compares by subtraction because the sum itself could overflow. The offset must not be
    // negative, or the subtraction would overflow instead; Probe rejects negative offsets before
    // its first read.
    if (rel > static_cast<uint64_t>(std::numeric_limits<int64_t>::max() - offset)) {
        return base::Errorf("ext2: position %d past offset %d is out of range", rel, offset)
            .WithCode(base::ErrorCode::OutOfRange);
    }
    return r.ReadAt(buf, n, offset + static_cast<int64_t>(rel));
}

// Formats 16 raw bytes as hex in the usual 8-4-4-4-12 grouping, and returns an empty string when
// all of them are zero, which means that no UUID was set.
std::string uuidText(const char* p) {
    if (std::all_of(p, p + 16, [](char c) { return c == 0; })) return "";
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        // Where char is signed, a byte of 0x80 or more would shift to a negative index into the
        // digits.
        uint8_t b = static_cast<uint8_t>(p[i]);
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

// The fields used from one 32-byte group descriptor. The three positions are block numbers counted
// from the start of the volume, not from the group.
struct desc {
    uint32_t blockBitmap, inodeBitmap, inodeTable;
    uint16_t freeBlocks, freeInodes, dirs;
};

// The fields used from one on-disk inode. Pointers 0 to 11 name data blocks, 12 an indirect block,
// and 13 and 14 the double and triple indirect blocks; zero means no block.
struct inode {
    uint16_t mode = 0;
    uint32_t size = 0;
    uint16_t links = 0;
    std::array<uint32_t, 15> block{};
};

// One check run: the superblock, the descriptor table and the report being filled.
class checker {
  public:
    // Keeps references to the reader, superblock and report, so all three must outlive the
    // checker.
    checker(fscheck::ReaderAt& r, int64_t offset, const Super& sb, fscheck::Report& rep)
        : r_(r), offset_(offset), sb_(sb), rep_(rep) {}

    // Must return true before the other steps run: checkGroups indexes the table by group number
    // without testing its length.
    bool readDescriptors();
    void checkGroups();
    void checkRoot();
    void walkInodes();

  private:
    // The 64-bit block number makes the product 64 bits wide; a 32-bit one would wrap at 4 GiB,
    // which is block 1048576 at 4096 bytes.
    base::Result<std::string> readBlock(uint64_t block) {
        std::string buf(sb_.BlockSize, '\0');
        TRY(readAt(r_, buf.data(), buf.size(), offset_, block * sb_.BlockSize));
        return buf;
    }
    base::Result<inode> readInode(uint64_t n);
    // Counts a group-level problem; its line is shown while fewer than 8 came before it.
    template <typename... Args>
    void groupProblem(std::string_view format, const Args&... args) {
        // The count goes on after the eighth line, so that the end of the step can say how many
        // more there were.
        if (groupProblems_++ < kShownProblems) rep_.Fail(format, args...);
    }
    template <typename... Args>
    void walkProblem(std::string_view format, const Args&... args) {
        if (++walkProblems_ <= kShownProblems) rep_.Fail(format, args...);
    }
    // The caller passes the bitmap of the group being walked, so a block in that same group, the
    // usual case, costs no read.
    bool inUse(uint64_t b, uint64_t group, const std::string& bitmap);
    void claim(uint64_t b, uint64_t ino, const char* kind, uint64_t group,
               const std::string& bitmap);

    fscheck::ReaderAt& r_;
    const int64_t offset_;
    const Super& sb_;
    fscheck::Report& rep_;
    std::vector<desc> descs_;
    int groupProblems_ = 0;
    int walkProblems_ = 0;
    std::unordered_map<uint32_t, uint32_t> claimed_;  // block -> first inode that claimed it
    // Set when the claimed map is full; both loops of the inode walk stop on it.
    bool bounded_ = false;
};

bool checker::readDescriptors() {
    uint64_t n = uint64_t{sb_.Groups} * 32;
    std::string table(n, '\0');
    // The table starts in the block after the superblock's. With 1024-byte blocks the first data
    // block is 1 and the table is at byte 2048; with 4096-byte blocks it is 0 and the table is at
    // byte 4096.
    auto read = readAt(r_, table.data(), n, offset_,
                       uint64_t{sb_.BlockSize} * (uint64_t{sb_.FirstDataBlock} + 1));
    if (!read.ok()) {
        rep_.Fail("group descriptor table unreadable: %v", read.error());
        return false;
    }
    descs_.reserve(sb_.Groups);
    for (uint32_t k = 0; k < sb_.Groups; ++k) {
        const char* p = table.data() + size_t{k} * 32;
        descs_.push_back(
            {Get32(p), Get32(p + 4), Get32(p + 8), Get16(p + 12), Get16(p + 14), Get16(p + 16)});
    }
    return true;
}

void checker::checkGroups() {
    const uint64_t bs = sb_.BlockSize;
    // Blocks in one group's inode table, rounded up: 8192 inodes of 128 bytes take 256 blocks of
    // 4096.
    const uint64_t t = (uint64_t{sb_.InodesPerGroup} * sb_.InodeSize + bs - 1) / bs;
    // 64 bits wide because up to 1048576 groups can each add 65535, which passes 32 bits.
    uint64_t sumBlocks = 0;
    uint64_t sumInodes = 0;
    for (uint32_t k = 0; k < sb_.Groups; ++k) {
        const desc& d = descs_[k];
        // Signed, since a group past the end would give a negative rest. The last group may be
        // short: with 33100 blocks and 32768 per group, group 1 has 332.
        int64_t rest = int64_t{sb_.Blocks} - int64_t{k} * sb_.BlocksPerGroup - sb_.FirstDataBlock;
        uint64_t n = static_cast<uint64_t>(std::clamp<int64_t>(rest, 0, sb_.BlocksPerGroup));
        if (d.blockBitmap >= sb_.Blocks || d.inodeBitmap >= sb_.Blocks ||
            d.inodeTable >= sb_.Blocks || uint64_t{d.inodeTable} + t - 1 >= sb_.Blocks) {
            groupProblem(
                "group %d: metadata outside the device (bitmaps %d/%d, inode table "
                "%d+%d, device has %d blocks)",
                k, d.blockBitmap, d.inodeBitmap, d.inodeTable, t, sb_.Blocks);
            continue;
        }
        // Added before the bitmaps are read, so a bitmap that cannot be read does not disturb the
        // totals. A group skipped above is left out of both sums, so its free counts will be
        // missing from the comparison with the superblock.
        sumBlocks += d.freeBlocks;
        sumInodes += d.freeInodes;
        auto bbm = readBlock(d.blockBitmap);
        if (!bbm.ok()) {
            rep_.Fail("group %d: block bitmap unreadable: %v", k, bbm.error());
            continue;
        }
        uint64_t clear = 0;
        for (uint64_t i = 0; i < n; ++i) clear += TestBit(*bbm, i) ? 0 : 1;
        // Bits past the last real block must be set, or an allocator could hand out blocks that do
        // not exist. In a 332-block tail group these are bits 332 to 32767. The loop stops at the
        // first clear one, so a group reports this once.
        for (uint64_t i = n; i < sb_.BlocksPerGroup; ++i) {
            if (!TestBit(*bbm, i)) {
                groupProblem(
                    "group %d: padding past block %d is free in the bitmap, but those "
                    "blocks do not exist",
                    k, n);
                break;
            }
        }
        if (clear != d.freeBlocks) {
            groupProblem("group %d: bitmap has %d free blocks, descriptor says %d", k, clear,
                         d.freeBlocks);
        }
        auto ibm = readBlock(d.inodeBitmap);
        if (!ibm.ok()) {
            rep_.Fail("group %d: inode bitmap unreadable: %v", k, ibm.error());
            continue;
        }
        uint64_t freeInodes = 0;
        for (uint64_t i = 0; i < sb_.InodesPerGroup; ++i) freeInodes += TestBit(*ibm, i) ? 0 : 1;
        if (freeInodes != d.freeInodes) {
            groupProblem("group %d: bitmap has %d free inodes, descriptor says %d", k, freeInodes,
                         d.freeInodes);
        }
    }
    if (groupProblems_ == 0) rep_.Pass("every group's bitmaps agree with its descriptor");
    if (groupProblems_ > kShownProblems) {
        rep_.Fail("\u2026 and %d more group-level problems", groupProblems_ - kShownProblems);
    }
    rep_.Want(sb_.FreeBlocks == sumBlocks, "group free blocks sum to the superblock's %d (got %d)",
              sb_.FreeBlocks, sumBlocks);
    rep_.Want(sb_.FreeInodes == sumInodes, "group free inodes sum to the superblock's %d (got %d)",
              sb_.FreeInodes, sumInodes);
}

base::Result<inode> checker::readInode(uint64_t n) {
    if (n < 1 || n > sb_.Inodes) {
        return base::Errorf("inode %d out of range", n).WithCode(base::ErrorCode::OutOfRange);
    }
    // Inode numbers start at 1. With 8192 per group, inode 8192 is the last of group 0 and 8193
    // the first of group 1.
    uint64_t g = (n - 1) / sb_.InodesPerGroup;
    // A total inode count that disagrees with the number of groups is reported but does not stop
    // the check, so a number within the total can still point past the table.
    if (g >= descs_.size()) {
        return base::Errorf("inode %d names group %d, which does not exist", n, g)
            .WithCode(base::ErrorCode::OutOfRange);
    }
    std::string buf(sb_.InodeSize, '\0');
    // Inode 2, with the table at block 4, 4096-byte blocks and 128-byte inodes, lies at 16384 +
    // 128 = byte 16512.
    uint64_t rel = uint64_t{sb_.BlockSize} * descs_[g].inodeTable +
                   (n - 1) % sb_.InodesPerGroup * sb_.InodeSize;
    TRY(readAt(r_, buf.data(), buf.size(), offset_, rel));
    inode in;
    in.mode = Get16(buf.data());
    in.size = Get32(buf.data() + 4);
    in.links = Get16(buf.data() + 26);
    // The last of the 15 pointers ends at byte 100, which is why CheckOpts turns away inodes
    // smaller than that.
    for (size_t i = 0; i < in.block.size(); ++i) in.block[i] = Get32(buf.data() + 40 + 4 * i);
    return in;
}

void checker::checkRoot() {
    auto root = readInode(2);
    if (!root.ok()) {
        rep_.Fail("root inode unreadable: %v", root.error());
        return;
    }
    // The top four bits of the mode hold the file type: 040755 is 0x41ED, and the mask leaves
    // 0x4000, a directory.
    if ((root->mode & 0xF000) != 0x4000) {
        rep_.Fail("inode 2 (root) has mode %#o \u2014 it is not a directory", root->mode);
    } else if (root->links > 1) {
        rep_.Pass("root inode is a directory with %d links and %d byte(s)", root->links,
                  root->size);
    } else {
        rep_.Fail(
            "root directory has %d link(s); a directory has at least 2 ('.' and its "
            "parent)",
            root->links);
    }
}

// Answers true whenever the bit cannot be looked up: a block before the first data block, a group
// without a descriptor, or an unreadable bitmap. The walk thus reports a block as free only when a
// bitmap says so.
bool checker::inUse(uint64_t b, uint64_t group, const std::string& bitmap) {
    if (b < sb_.FirstDataBlock) return true;
    uint64_t g = (b - sb_.FirstDataBlock) / sb_.BlocksPerGroup;
    // With 1024-byte blocks, 8192 per group and first data block 1, block 8193 is bit 0 of group
    // 1.
    uint64_t bit = b - sb_.FirstDataBlock - g * sb_.BlocksPerGroup;
    if (g == group) return TestBit(bitmap, bit);
    if (g >= descs_.size()) return true;
    auto other = readBlock(descs_[g].blockBitmap);
    return !other.ok() || TestBit(*other, bit);
}

void checker::claim(uint64_t b, uint64_t ino, const char* kind, uint64_t group,
                    const std::string& bitmap) {
    // Comes first so that the casts to 32 bits below lose nothing.
    if (b >= sb_.Blocks) {
        walkProblem("inode %d claims %s block %d, past the end of the device (%d blocks)", ino,
                    kind, b, sb_.Blocks);
        return;
    }
    // The map keeps the first owner, so a third claim is also reported against the first. The
    // bitmap was already consulted at that first claim and is not asked again.
    auto it = claimed_.find(static_cast<uint32_t>(b));
    if (it != claimed_.end()) {
        walkProblem("block %d is claimed by inode %d and inode %d", b, it->second, ino);
        return;
    }
    // The block that meets the full map is not recorded. The rest of the current inode still
    // passes through here and is tested for range and duplicates before the walk ends.
    if (claimed_.size() >= kMaxClaimed) {
        bounded_ = true;
        return;
    }
    claimed_.emplace(static_cast<uint32_t>(b), static_cast<uint32_t>(ino));
    if (!inUse(b, group, bitmap)) {
        walkProblem("inode %d claims block %d, but the block bitmap says it is free", ino, b);
    }
}

void checker::walkInodes() {
    uint64_t walked = 0;
    for (uint64_t j = 0; j < descs_.size() && !bounded_; ++j) {
        auto ibm = readBlock(descs_[j].inodeBitmap);
        auto bbm = readBlock(descs_[j].blockBitmap);
        if (!ibm.ok() || !bbm.ok()) continue;  // the group-level check reported it
        for (uint64_t k = 0; k < sb_.InodesPerGroup && !bounded_; ++k) {
            if (!TestBit(*ibm, k)) continue;
            // Turns a group and a bit back into a number that counts from 1: group 1, bit 0 is
            // inode 8193 with 8192 per group.
            uint64_t ino = j * sb_.InodesPerGroup + k + 1;
            // Inodes 1 to 10 are reserved; of these, just the root directory is walked.
            if (ino <= 10 && ino != 2) continue;
            auto in = readInode(ino);
            if (!in.ok()) {
                walkProblem("inode %d unreadable: %v", ino, in.error());
                continue;
            }
            if (in->mode == 0) continue;
            ++walked;
            for (int i = 0; i < 12; ++i) {
                if (in->block[i] != 0) claim(in->block[i], ino, "direct", j, *bbm);
            }
            if (in->block[12] != 0) {
                // The indirect block takes up space itself, so it is claimed like the data blocks
                // it maps.
                claim(in->block[12], ino, "indirect", j, *bbm);
                auto ind = readBlock(in->block[12]);
                if (ind.ok()) {
                    // Each entry is 4 bytes, so a 4096-byte block maps up to 1024 blocks. Zero
                    // entries are holes and claim nothing.
                    for (size_t p = 0; p + 4 <= ind->size(); p += 4) {
                        uint32_t b = Get32(ind->data() + p);
                        if (b != 0) claim(b, ino, "indirect-mapped", j, *bbm);
                    }
                }
            }
            if (in->block[13] != 0 || in->block[14] != 0) {
                rep_.Skip(
                    "inode %d uses double/triple indirect blocks, which this walk does not "
                    "follow",
                    ino);
            }
        }
    }
    if (walkProblems_ > kShownProblems) {
        rep_.Fail("\u2026 and %d more block-accounting problems", walkProblems_ - kShownProblems);
    }
    rep_.Fact("%d allocated inode(s) walked, %d block(s) claimed", walked, claimed_.size());
    if (walkProblems_ == 0)
        rep_.Pass("every block claimed by a file is in range, in use, and claimed once");
    if (bounded_)
        rep_.Skip("blocks past the first %d claimed \u2014 the walk was bounded", kMaxClaimed);
}

}  // namespace

std::string Super::Name() const {
    return (FeatureIncompat & kExt4Only) != 0 ? "ext4" : "ext2";
}

std::optional<Super> Probe(fscheck::ReaderAt& r, int64_t offset) {
    char b[1024];
    // The offset is tested before readAt, which needs it to be non-negative. The superblock is
    // 1024 bytes into the volume whatever the block size.
    if (offset < 0 || !readAt(r, b, sizeof b, offset, 1024).ok()) return std::nullopt;
    // The limit keeps the shift below within 32 bits: 1024 << 16 is 64 MiB. Sizes above 65536
    // still pass here, so that CheckOpts can report them as illegal instead of finding no file
    // system.
    if (Get16(b + 56) != 0xEF53 || Get32(b + 24) > 16) return std::nullopt;
    Super sb;
    const char* label = b + 120;
    // A label may fill all 16 bytes without a terminator, so the search for one is bounded.
    sb.Label = std::string(base::strconv::TrimSpace(
        std::string_view(label, std::find(label, label + 16, '\0') - label)));
    sb.UUID = uuidText(b + 104);
    sb.BlockSize = 1024u << Get32(b + 24);
    sb.Blocks = Get32(b + 4);
    sb.FreeBlocks = Get32(b + 12);
    sb.Inodes = Get32(b + 0);
    sb.FreeInodes = Get32(b + 16);
    sb.BlocksPerGroup = Get32(b + 32);
    sb.InodesPerGroup = Get32(b + 40);
    sb.FirstDataBlock = Get32(b + 20);
    sb.RevLevel = Get32(b + 76);
    // Revision 0 has no inode size field; its inodes are 128 bytes.
    sb.InodeSize = sb.RevLevel == 0 ? 128 : Get16(b + 88);
    sb.State = Get16(b + 58);
    sb.FeatureIncompat = Get32(b + 96);
    sb.FeatureROCompat = Get32(b + 100);
    // Guards the division against zero and the unsigned subtraction against wrapping. The quotient
    // rounds up so that a short last group counts: 33100 blocks of 32768 per group give 65867 /
    // 32768 = 2.
    if (sb.BlocksPerGroup != 0 && sb.Blocks >= sb.FirstDataBlock) {
        sb.Groups = static_cast<uint32_t>(
            (uint64_t{sb.Blocks} - sb.FirstDataBlock + sb.BlocksPerGroup - 1) / sb.BlocksPerGroup);
    }
    return sb;
}

base::Result<fscheck::Report> CheckOpts(fscheck::ReaderAt& r, int64_t offset, Mounted mounted) {
    fscheck::Report rep;
    rep.FS = "ext2";
    std::optional<Super> found = Probe(r, offset);
    if (!found) {
        return base::Errorf("ext2: no ext2 superblock at offset %d", offset)
            .WithCode(base::ErrorCode::NotFound);
    }
    const Super& sb = *found;
    rep.FS = sb.Name();
    rep.Fact("label %s  uuid %s", fscheck::OrNone(sb.Label), fscheck::OrNone(sb.UUID));
    rep.Fact("%d blocks of %d bytes (%s), %d free (%s)", sb.Blocks, sb.BlockSize,
             fscheck::Human(sb.Bytes()), sb.FreeBlocks, fscheck::Human(sb.FreeBytes()));
    rep.Fact("%d inodes, %d free, %d group(s) of %d blocks", sb.Inodes, sb.FreeInodes, sb.Groups,
             sb.BlocksPerGroup);

    // A bitmap is one block, so a 4096-byte block limits a group to 32768 blocks and as many
    // inodes.
    const uint64_t bits = uint64_t{sb.BlockSize} * 8;
    const bool sizeOK = sb.BlockSize >= 1024 && sb.BlockSize <= 65536;
    const bool bpgOK = sb.BlocksPerGroup != 0 && sb.BlocksPerGroup <= bits;
    const bool ipgOK = sb.InodesPerGroup != 0 && sb.InodesPerGroup <= bits;
    // These tests add to the report but do not end the check. The flags are used again below,
    // where a bad value does end it.
    rep.Want(sizeOK, "block size %d is a legal ext2 size", sb.BlockSize);
    rep.Want(bpgOK, "blocks per group (%d) fits one bitmap block (%d bits)", sb.BlocksPerGroup,
             bits);
    rep.Want(ipgOK, "inodes per group (%d) fits one bitmap block", sb.InodesPerGroup);
    rep.Want(sb.FreeBlocks <= sb.Blocks, "free blocks (%d) \u2264 total blocks (%d)", sb.FreeBlocks,
             sb.Blocks);
    rep.Want(sb.FreeInodes <= sb.Inodes, "free inodes (%d) \u2264 total inodes (%d)", sb.FreeInodes,
             sb.Inodes);
    rep.Want(sb.Groups != 0 && uint64_t{sb.Groups} * sb.InodesPerGroup == sb.Inodes,
             "inode count (%d) = groups (%d) \u00d7 inodes per group (%d)", sb.Inodes, sb.Groups,
             sb.InodesPerGroup);

    if (sb.Clean()) {
        rep.Pass("state = clean");
    } else if (mounted == Mounted::Yes) {
        rep.Fact("state = %d (the clean flag is cleared while mounted \u2014 not a fault)",
                 sb.State);
        rep.Skip("the clean-unmount flag, which only means something unmounted");
    } else {
        rep.Fail("state = %d: the filesystem was not unmounted cleanly", sb.State);
    }

    if (sb.Groups == 0 || sb.BlockSize == 0) return rep;
    // Returns before the geometry tests, because the rules below describe ext2 structures and
    // could report faults in a sound ext4 volume.
    if (sb.Name() == "ext4") {
        rep.Skip(
            "%s features (extents, 64-bit, flex groups) \u2014 this checker reads ext2 "
            "structures only",
            "ext4");
        return rep;
    }
    // Later steps divide by these counts, index bitmaps by them and read inodes of this size.
    if (!sizeOK || !bpgOK || !ipgOK || sb.InodeSize < 100 || sb.InodeSize > sb.BlockSize ||
        uint64_t{sb.Groups} * 32 > kMaxDescBytes) {
        rep.Fail(
            "the superblock's geometry is unusable; groups, inodes and blocks were not "
            "checked");
        return rep;
    }

    // A block count larger than the device would have every group walked against blocks
    // that are not there: read the last claimed byte first.
    const uint64_t lastByte = uint64_t{sb.Blocks} * sb.BlockSize - 1;
    char last = 0;
    if (sb.Blocks == 0 || offset < 0 ||
        lastByte > static_cast<uint64_t>(std::numeric_limits<int64_t>::max() - offset) ||
        !r.ReadAt(&last, 1, offset + static_cast<int64_t>(lastByte)).ok()) {
        rep.Fail(
            "the superblock's %d blocks of %d bytes do not fit the device; groups, inodes and "
            "blocks were not checked",
            sb.Blocks, sb.BlockSize);
        return rep;
    }

    checker c(r, offset, sb, rep);
    if (!c.readDescriptors()) return rep;
    c.checkGroups();
    c.checkRoot();
    c.walkInodes();
    // Puts the limits of the check in the report, so that a pass is not read as covering directory
    // entries.
    rep.Skip("directory contents and link counts below the root");
    return rep;
}

// Treats the volume as unmounted, so a missing clean flag counts as a failure here.
base::Result<fscheck::Report> Check(fscheck::ReaderAt& r, int64_t offset) {
    return CheckOpts(r, offset, Mounted::No);
}

}  // namespace zelko::ext2
