/*
 * Collects files into a tree of Nodes held in memory and lays that tree out as a FAT32 or FAT16
 * volume. AddFile checks a path and grows the tree; write does the rest in two phases. It first
 * plans: short names, cluster numbers, the FAT and the boot sector are worked out in memory, with
 * the per-node results kept in the Nodes. Only then does it write to the region, ending with a
 * sync. Because the plan lives in the tree, two writes of one Builder must not overlap.
 */
#include "storage/fat32/writer.h"

#include <limits>
#include <set>
#include <string>
#include <vector>

#include "base/crypto.h"
#include "base/fmt.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "storage/fat32/layout.h"
#include "storage/fat32/names.h"

namespace zelko::fat32 {

// Children are held by pointer, so a Node keeps its address when its parent's list grows and the
// raw parent pointers stay valid. A node with clusters occupies the consecutive run from first to
// first + clusters - 1.
struct Node {
    std::string name;  // one path component, in the caller's spelling
    bool isDir = false;
    std::string_view data;  // a file's bytes, owned by the caller
    std::vector<std::unique_ptr<Node>> children;
    Node* parent = nullptr;  // none for the root
    uint32_t first = 0;      // first cluster, 0 when the node has none
    uint32_t clusters = 0;

    // Set while laying out.
    std::string shortName;
    // True when the name needs long-name entries. entryCount and dirTable read it, so nameChildren
    // has to run on the directory before either of them.
    bool lfn = false;
};

namespace {

using internal::Geometry;
using internal::Put16;
using internal::Put32;

// A directory entry records a file's size in 32 bits, so this is the largest size it can hold.
constexpr uint64_t kMaxFileBytes = 0xFFFFFFFFu;
// Directory entries one directory may hold (its table is at most 2 MiB).
constexpr uint64_t kMaxDirEntries = 65536;
// At 32 bytes an entry this is 16,384 bytes, or 32 sectors, lying between the second FAT and the
// first data cluster.
constexpr uint64_t kFAT16RootEntries = 512;
// Must stay 11 characters, padded with spaces: with another length, replace() would shift the
// bytes after the label in the boot sector or directory entry.
constexpr char kLabel[] = "ZELKO      ";

std::string fold(std::string_view name) {
    return base::unicode::ToLower(name);
}

// `folded` must already have gone through fold(). The match may be a file or a directory, so a
// caller that needs a directory has to check isDir.
Node* findChild(Node& dir, std::string_view folded) {
    for (auto& c : dir.children) {
        if (fold(c->name) == folded) return c.get();
    }
    return nullptr;
}

// name11 must be 11 bytes, or replace() would change the entry's length of 32. The cluster number
// is stored in two halves: 0x00012345 puts 0x0001 at offset 20 and 0x2345 at offset 26.
std::string shortEntry(std::string_view name11, uint8_t attr, uint32_t cluster, uint32_t size) {
    std::string e(32, '\0');
    e.replace(0, 11, name11);
    e[11] = static_cast<char>(attr);
    Put16(e, 20, static_cast<uint16_t>(cluster >> 16));
    Put16(e, 26, static_cast<uint16_t>(cluster & 0xFFFF));
    Put32(e, 28, size);
    return e;
}

// Entries of a directory's table, "." ".." or the label included.
uint64_t entryCount(const Node& dir) {
    uint64_t n = dir.parent == nullptr ? 1 : 2;
    for (const auto& c : dir.children) {
        n += 1;
        if (c->lfn) n += internal::LFNCount(base::utf8::RuneCount(c->name));
    }
    return n;
}

// Gives every child of `dir` its short name: plain names first, so that no alias can take
// a short name that a plain entry already stands under, whatever the order of adding.
base::Result<void> nameChildren(Node& dir) {
    std::set<std::string> taken;
    for (auto& c : dir.children) {
        c->lfn = internal::NeedsLFN(c->name);
        if (!c->lfn) {
            c->shortName = internal::Encode83(c->name);
            if (!taken.insert(c->shortName).second) {
                return base::Errorf("fat32: %s collides with another short name", c->name)
                    .WithCode(base::ErrorCode::AlreadyExists);
            }
        }
    }
    // Nothing here adds the aliases to `taken`; MakeShortAlias is relied on to do so, which is why
    // longname1.txt and longname2.txt in one directory end up as LONGNA~1TXT and LONGNA~2TXT.
    for (auto& c : dir.children) {
        if (c->lfn) c->shortName = TRY(internal::MakeShortAlias(c->name, taken));
    }
    return {};
}

std::string pathOf(const Node& n) {
    if (n.parent == nullptr) return "/";
    std::string p;
    // Climbs from the node towards the root, putting each name in front of what is there; the loop
    // stops before the root, whose name is empty.
    for (const Node* at = &n; at->parent != nullptr; at = at->parent) p = "/" + at->name + p;
    return p;
}

std::string dirTable(const Node& dir, uint64_t bytes) {
    std::string t;
    t.reserve(bytes);
    if (dir.parent == nullptr) {
        t += shortEntry(kLabel, 0x08, 0, 0);
    } else {
        t += shortEntry(internal::Encode83("."), 0x10, dir.first, 0);
        // A directory directly below the root records 0 for "..", even on FAT32, where the root
        // does have a cluster of its own.
        uint32_t up = dir.parent->parent == nullptr ? 0 : dir.parent->first;
        t += shortEntry(internal::Encode83(".."), 0x10, up, 0);
    }
    for (const auto& c : dir.children) {
        // Long-name entries belong to the short entry that follows them, so they have to come
        // directly before it.
        if (c->lfn) t += internal::LFNEntries(c->name, c->shortName);
        // Directories record size 0; their length follows from their cluster chain.
        uint32_t size = c->isDir ? 0 : static_cast<uint32_t>(c->data.size());
        t += shortEntry(c->shortName, c->isDir ? 0x10 : 0x20, c->first, size);
    }
    // The zero fill also ends the listing: a reader stops at the first entry whose name begins
    // with a zero byte.
    t.resize(bytes, '\0');
    return t;
}

// `serial` must be 4 bytes, or replace() would move the fields behind it. The two forms share the
// layout up to offset 36, apart from the fields at 17, 19 and 22, which stay zero for FAT32.
std::string bootSector(const Geometry& g, uint32_t hidden, std::string_view serial) {
    std::string b(512, '\0');
    bool fat16 = g.fat16;
    b.replace(0, 3, fat16 ? "\xEB\x3C\x90" : "\xEB\x58\x90");
    b.replace(3, 8, "MSWIN4.1");
    Put16(b, 11, 512);
    b[13] = static_cast<char>(g.sectorsPerCluster);
    Put16(b, 14, static_cast<uint16_t>(g.reserved));
    b[16] = 2;
    b[21] = static_cast<char>(0xF8);
    Put16(b, 24, 32);
    Put16(b, 26, 64);
    Put32(b, 28, hidden);
    uint32_t total = static_cast<uint32_t>(g.sectors);
    if (fat16) {
        Put16(b, 17, kFAT16RootEntries);
        // The sector count goes into the 16-bit field if it fits and otherwise into the 32-bit
        // one, with the other left zero: 8401 is stored at offset 19, 66589 at offset 32.
        if (total <= 0xFFFF) {
            Put16(b, 19, static_cast<uint16_t>(total));
        } else {
            Put32(b, 32, total);
        }
        Put16(b, 22, static_cast<uint16_t>(g.fatSectors));
        b[36] = static_cast<char>(0x80);
        b[38] = 0x29;
        b.replace(39, 4, serial);
        b.replace(43, 11, kLabel);
        b.replace(54, 8, "FAT16   ");
    } else {
        Put32(b, 32, total);
        Put32(b, 36, static_cast<uint32_t>(g.fatSectors));
        // The root's first cluster. It holds because write lays the root out first and numbers
        // clusters from 2.
        Put32(b, 44, 2);
        // FSInfo in sector 1 and the backup boot sector in sector 6; write must put them at these
        // same sectors.
        Put16(b, 48, 1);
        Put16(b, 50, 6);
        b[64] = static_cast<char>(0x80);
        b[66] = 0x29;
        b.replace(67, 4, serial);
        b.replace(71, 11, kLabel);
        b.replace(82, 8, "FAT32   ");
    }
    b[510] = 0x55;
    b[511] = static_cast<char>(0xAA);
    return b;
}

// `free` is the number of unused clusters and `next` a cluster number at which to look for one, or
// 0xFFFFFFFF when there is none to name.
std::string fsInfoSector(uint32_t free, uint32_t next) {
    std::string s(512, '\0');
    Put32(s, 0, 0x41615252);
    Put32(s, 484, 0x61417272);
    Put32(s, 488, free);
    Put32(s, 492, next);
    s[510] = 0x55;
    s[511] = static_cast<char>(0xAA);
    return s;
}

}  // namespace

// The root is the one node without a parent, and the code here recognises it by that alone.
Builder::Builder() : root_(std::make_unique<Node>()) {
    root_->isDir = true;
}
// Defined here because unique_ptr needs the complete Node to destroy it, and the header only
// declares the type. A moved-from Builder has no root, so it may only be assigned to or destroyed.
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

Builder New() {
    return Builder();
}

uint32_t ClusterBytesFor(uint64_t sectors) {
    return internal::SectorsPerClusterFor(sectors) * 512;
}

base::Result<void> Builder::AddFile(std::string_view path, std::string_view data) {
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    if (path.empty()) {
        return base::Error::New("fat32: empty path", base::ErrorCode::InvalidArgument);
    }
    std::vector<std::string_view> parts;
    for (size_t start = 0;;) {
        // For the last part slash is npos, and substr cuts the oversized length down to what
        // remains. A doubled slash yields an empty part, which ValidName refuses below.
        size_t slash = path.find('/', start);
        parts.push_back(path.substr(start, slash - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    for (std::string_view p : parts) TRY(internal::ValidName(p));
    if (data.size() > kMaxFileBytes) {
        return base::Errorf("fat32: %s is %d bytes; FAT holds files up to %d", path, data.size(),
                            kMaxFileBytes)
            .WithCode(base::ErrorCode::OutOfRange);
    }
    // Walk what exists first: every check is done before the tree changes.
    Node* dir = root_.get();
    // Outlives the loop: it counts the leading directories that already exist, and the creating
    // loop further down carries on from there.
    size_t i = 0;
    for (; i + 1 < parts.size(); ++i) {
        Node* next = findChild(*dir, fold(parts[i]));
        if (next == nullptr) break;
        if (!next->isDir) {
            return base::Errorf("fat32: %s is a file, not a directory", next->name)
                .WithCode(base::ErrorCode::AlreadyExists);
        }
        dir = next;
    }
    // Only when all parent directories exist can the last name already be taken; below a directory
    // yet to be made there is nothing to clash with.
    if (i + 1 == parts.size() && findChild(*dir, fold(parts.back())) != nullptr) {
        return base::Errorf("fat32: %s already exists", path)
            .WithCode(base::ErrorCode::AlreadyExists);
    }
    for (; i + 1 < parts.size(); ++i) {
        auto d = std::make_unique<Node>();
        d->name = std::string(parts[i]);
        d->isDir = true;
        d->parent = dir;
        dir->children.push_back(std::move(d));
        dir = dir->children.back().get();
    }
    auto f = std::make_unique<Node>();
    f->name = std::string(parts.back());
    f->data = data;
    f->parent = dir;
    dir->children.push_back(std::move(f));
    return {};
}

base::Result<void> Builder::WriteTo(fscheck::WriterAt& w, int64_t offset, uint64_t sectors) {
    return write(w, offset, sectors, Kind::FAT32);
}

base::Result<void> Builder::WriteFAT16To(fscheck::WriterAt& w, int64_t offset, uint64_t sectors) {
    return write(w, offset, sectors, Kind::FAT16);
}

base::Result<void> Builder::write(fscheck::WriterAt& w, int64_t offset, uint64_t sectors,
                                  Kind kind) {
    bool fat16 = kind == Kind::FAT16;
    Geometry g = TRY(internal::ComputeGeometry(sectors, fat16));
    TRY(fscheck::CheckRange(offset, sectors * 512));
    // The boot sector stores the region's starting sector in 32 bits, so this has to be checked
    // before the cast below.
    if (offset / 512 > std::numeric_limits<uint32_t>::max()) {
        return base::Errorf(
                   "fat32: a region at byte %d lies beyond the 32-bit sector numbers "
                   "of the boot sector",
                   offset)
            .WithCode(base::ErrorCode::OutOfRange);
    }
    uint32_t hidden = static_cast<uint32_t>(offset / 512);
    uint64_t clusterBytes = uint64_t{g.sectorsPerCluster} * 512;

    // 1. Short names and cluster needs, then clusters in pre-order from cluster 2.
    std::vector<Node*> order;
    // A stack replaces recursion. Since the last node pushed is taken first, children are pushed
    // in reverse so that they come off in the order they were added.
    std::vector<Node*> stack{root_.get()};
    uint64_t next = 2;
    while (!stack.empty()) {
        Node* n = stack.back();
        stack.pop_back();
        order.push_back(n);
        uint64_t need = 0;
        if (n->isDir) {
            // Must come before entryCount, which needs to know which names take long-name entries.
            TRY(nameChildren(*n));
            uint64_t entries = entryCount(*n);
            bool fixedRoot = fat16 && n->parent == nullptr;
            if (fixedRoot && entries > kFAT16RootEntries) {
                return base::Error::New("fat32: too many entries for a FAT16 root directory",
                                        base::ErrorCode::OutOfRange);
            }
            if (entries > kMaxDirEntries) {
                return base::Errorf("fat32: directory %s holds %d entries; FAT allows %d",
                                    pathOf(*n), entries, kMaxDirEntries)
                    .WithCode(base::ErrorCode::OutOfRange);
            }
            // Rounds up: 17 entries are 544 bytes and need two 512-byte clusters. A lone label
            // still needs one, so a directory outside the fixed root has at least one cluster.
            if (!fixedRoot) need = (entries * 32 + clusterBytes - 1) / clusterBytes;
            for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) {
                stack.push_back(it->get());
            }
        } else {
            // Rounds up as well: 1300 bytes need (1300 + 511) / 512 = 3 clusters of 512 bytes, and
            // an empty file needs none.
            need = (n->data.size() + clusterBytes - 1) / clusterBytes;
        }
        // Both stay below 2^32 while next - 2 stays within the cluster count.
        n->first = need == 0 ? 0 : static_cast<uint32_t>(std::min<uint64_t>(next, UINT32_MAX));
        n->clusters = static_cast<uint32_t>(std::min<uint64_t>(need, UINT32_MAX));
        next += need;
        // Checked after each node so that `next` stays bounded. With 65,525 clusters, a root of 1
        // and a file of 65,524 give next - 2 = 65,525, which just fits.
        if (next - 2 > g.clusters) {
            return base::Error::New("fat32: contents exceed the region",
                                    base::ErrorCode::OutOfRange);
        }
    }

    // 2. The FAT: one chain of consecutive clusters per node.
    uint64_t fatBytes = g.fatSectors * 512;
    std::string fat(fatBytes, '\0');
    auto setEntry = [&](uint64_t c, uint32_t v) {
        if (fat16) {
            Put16(fat, c * 2, static_cast<uint16_t>(v));
        } else {
            Put32(fat, c * 4, v);
        }
    };
    uint32_t eoc = fat16 ? 0xFFFF : 0x0FFFFFFF;
    // The first two entries are reserved and belong to no cluster. The low byte of entry 0 repeats
    // the media byte 0xF8 from the boot sector.
    setEntry(0, fat16 ? 0xFFF8 : 0x0FFFFFF8);
    setEntry(1, eoc);
    for (const Node* n : order) {
        for (uint64_t k = 0; k < n->clusters; ++k) {
            uint64_t c = n->first + k;
            // A run of three clusters from 8 gives 8 -> 9, 9 -> 10 and 10 -> end of chain.
            setEntry(c, k + 1 == n->clusters ? eoc : static_cast<uint32_t>(c + 1));
        }
    }

    // Drawn before the first WriteAt, so that a failing random source leaves the region untouched.
    std::string serial = TRY(base::crypto::RandomBytes(4));
    std::string boot = bootSector(g, hidden, serial);
    auto at = [&](uint64_t sector) { return offset + static_cast<int64_t>(sector * 512); };
    // Data clusters are numbered from 2, so `c` must be at least 2; a node without clusters has no
    // place here.
    auto clusterAt = [&](uint32_t c) {
        return at(g.dataStart + (uint64_t{c} - 2) * g.sectorsPerCluster);
    };

    // 3. Boot sector (and for FAT32 its backup and FSInfo), the FAT copies, then the tree.
    TRY(w.WriteAt(boot, at(0)));
    if (!fat16) {
        TRY(w.WriteAt(boot, at(6)));
        uint32_t free = static_cast<uint32_t>(g.clusters - (next - 2));
        // A full volume has no next free cluster: say so rather than name one past the end.
        uint32_t hint = next < g.clusters + 2 ? static_cast<uint32_t>(next) : 0xFFFFFFFF;
        TRY(w.WriteAt(fsInfoSector(free, hint), at(1)));
    }
    TRY(w.WriteAt(fat, at(g.reserved)));
    TRY(w.WriteAt(fat, at(g.reserved + g.fatSectors)));
    for (const Node* n : order) {
        if (n->isDir) {
            // The FAT16 root has no clusters and no chain: it goes into the fixed area right
            // behind the second FAT.
            if (fat16 && n->parent == nullptr) {
                TRY(w.WriteAt(dirTable(*n, kFAT16RootEntries * 32),
                              at(g.reserved + 2 * g.fatSectors)));
            } else {
                TRY(w.WriteAt(dirTable(*n, uint64_t{n->clusters} * clusterBytes),
                              clusterAt(n->first)));
            }
        } else if (n->clusters > 0) {
            // An empty file has first == 0, for which clusterAt gives no valid position, so it
            // must be skipped.
            TRY(w.WriteAt(n->data, clusterAt(n->first)));
        }
    }
    return w.Sync();
}

}  // namespace zelko::fat32
