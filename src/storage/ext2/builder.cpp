#include "storage/ext2/builder.h"

#include <algorithm>
#include <ctime>
#include <map>

#include "base/crypto.h"
#include "base/fmt.h"
#include "storage/ext2/internal/le.h"

namespace zelko::ext2 {

namespace internal {

// One file or directory of the tree.
struct node {
    std::string name;
    bool isDir = false;
    std::string_view data;                        // the caller's bytes, not copied
    std::vector<std::unique_ptr<node>> children;  // in the order they were added
    std::map<std::string_view, node*> byName;     // the same children, in byte order of names
    node* parent = nullptr;
    uint32_t ino = 0;
    std::vector<uint32_t> blocks;  // data or entry blocks; the indirect block is not here

    uint32_t indirect() const { return blocks.back() + 1; }

    // Deep trees are torn down without recursion.
    ~node() {
        std::vector<std::unique_ptr<node>> pending = std::move(children);
        while (!pending.empty()) {
            std::unique_ptr<node> n = std::move(pending.back());
            pending.pop_back();
            for (auto& c : n->children) pending.push_back(std::move(c));
            n->children.clear();
        }
    }
};

}  // namespace internal

namespace {

using internal::node;
using internal::Put16;
using internal::Put32;

constexpr uint32_t kBlockSize = 4096;
constexpr uint32_t kBlocksPerGroup = 32768;
constexpr uint32_t kInodesPerGroup = 8192;
constexpr uint32_t kInodeSize = 128;
constexpr uint32_t kInodeTableBlocks = kInodesPerGroup * kInodeSize / kBlockSize;  // 256
constexpr uint32_t kDirectBlocks = 12;
constexpr uint32_t kMaxFileBlocks = kDirectBlocks + kBlockSize / 4;        // 1036
constexpr uint64_t kMaxFileBytes = uint64_t{kMaxFileBlocks} * kBlockSize;  // 4,243,456
constexpr uint32_t kFirstIno = 11;
constexpr uint32_t kRootIno = 2;
constexpr size_t kMaxName = 255;
constexpr char kLabel[] = "VUZORURAV";

// One directory entry being laid out.
struct ent {
    uint32_t ino;
    std::string_view name;
    uint8_t ft;  // 1 regular file, 2 directory
};

struct groupDesc {
    uint32_t blockBitmap = 0;
    uint32_t inodeBitmap = 0;
    uint32_t inodeTable = 0;
    uint16_t freeBlocks = 0;
    uint16_t freeInodes = 0;
    uint16_t usedDirs = 0;
};

// Geometry and allocator of one write. Blocks are handed out in order, so the allocated set
// is the range [firstFree, nextFree).
struct layout {
    uint32_t blocks = 0;
    uint32_t groups = 0;
    uint32_t descBlocks = 0;
    uint32_t itBlocks = kInodeTableBlocks;
    uint32_t firstFree = 0;
    uint32_t inodes = 0;
    uint32_t dirs = 0;
    uint32_t nextFree = 0;
    uint32_t nextIno = kFirstIno;

    base::Result<uint32_t> alloc() {
        if (nextFree >= kBlocksPerGroup || nextFree >= blocks) {
            return base::Error::New("ext2: contents do not fit in the first group",
                                    base::ErrorCode::OutOfRange);
        }
        return nextFree++;
    }
};

uint32_t descBlocksFor(uint32_t groups) {
    return static_cast<uint32_t>((uint64_t{groups} * 32 + kBlockSize - 1) / kBlockSize);
}

bool isPowerOf(uint32_t n, uint32_t base) {
    while (n > 1 && n % base == 0) n /= base;
    return n == 1;
}

// Groups 1 and the powers of 3, 5 and 7 keep a copy of the superblock and descriptors.
bool hasSuperBackup(uint32_t j) {
    return j == 1 || (j > 1 && (isPowerOf(j, 3) || isPowerOf(j, 5) || isPowerOf(j, 7)));
}

uint16_t recLen(size_t nameLen) {
    return static_cast<uint16_t>((8 + nameLen + 3) & ~size_t{3});
}

std::vector<ent> entriesOf(const node& dir) {
    std::vector<ent> ents;
    ents.reserve(dir.byName.size() + 2);
    ents.push_back({dir.ino, ".", 2});
    ents.push_back({dir.parent != nullptr ? dir.parent->ino : dir.ino, "..", 2});
    for (const auto& [name, child] : dir.byName) {
        ents.push_back({child->ino, name, static_cast<uint8_t>(child->isDir ? 2 : 1)});
    }
    return ents;
}

// Packs a directory's entries into blocks; returns the block count and, when `out` is not
// null, the directory's image.
uint32_t dirBlock(const node& dir, std::string* out) {
    std::vector<ent> ents = entriesOf(dir);
    uint32_t nblocks = 1;
    size_t off = 0;
    size_t lastOff = 0;  // offset of the last record in the current block
    if (out != nullptr) out->assign(kBlockSize, '\0');
    auto stretchLast = [&] {
        if (out != nullptr) {
            Put16(out->data() + (nblocks - 1) * size_t{kBlockSize} + lastOff + 4,
                  static_cast<uint16_t>(kBlockSize - lastOff));
        }
    };
    for (const ent& e : ents) {
        uint16_t len = recLen(e.name.size());
        if (off + len > kBlockSize) {
            stretchLast();
            ++nblocks;
            off = 0;
            if (out != nullptr) out->append(kBlockSize, '\0');
        }
        if (out != nullptr) {
            char* p = out->data() + (nblocks - 1) * size_t{kBlockSize} + off;
            Put32(p, e.ino);
            Put16(p + 4, len);
            p[6] = static_cast<char>(e.name.size());
            p[7] = static_cast<char>(e.ft);
            std::copy(e.name.begin(), e.name.end(), p + 8);
        }
        lastOff = off;
        off += len;
    }
    stretchLast();
    return nblocks;
}

std::string pathOf(const node& n) {
    std::vector<const node*> chain;
    for (const node* p = &n; p->parent != nullptr; p = p->parent) chain.push_back(p);
    if (chain.empty()) return "/";
    std::string path;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) path += "/" + (*it)->name;
    return path;
}

// The tree in pre-order, children in the order they were added; no recursion, so a deep
// tree cannot exhaust the stack.
std::vector<node*> preOrder(node& root) {
    std::vector<node*> order;
    std::vector<node*> stack{&root};
    while (!stack.empty()) {
        node* n = stack.back();
        stack.pop_back();
        order.push_back(n);
        for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) {
            stack.push_back(it->get());
        }
    }
    return order;
}

// Numbers the inodes and allocates every block, before anything is written.
base::Result<void> assign(const std::vector<node*>& order, layout& lay) {
    for (node* n : order) {
        if (n->parent != nullptr) {
            if (lay.nextIno > kInodesPerGroup) {
                return base::Error::New("ext2: contents do not fit in the first group",
                                        base::ErrorCode::OutOfRange);
            }
            n->ino = lay.nextIno++;
        }
        uint32_t count;
        if (n->isDir) {
            ++lay.dirs;
            count = dirBlock(*n, nullptr);
            // Directories get no indirect block.
            if (count > kDirectBlocks) {
                return base::Errorf(
                           "ext2: directory %s needs %d blocks; this writer handles up "
                           "to %d",
                           pathOf(*n), count, kDirectBlocks)
                    .WithCode(base::ErrorCode::OutOfRange);
            }
        } else {
            count = static_cast<uint32_t>((n->data.size() + kBlockSize - 1) / kBlockSize);
        }
        n->blocks.reserve(count);
        for (uint32_t i = 0; i < count; ++i) n->blocks.push_back(TRY(lay.alloc()));
        if (count > kDirectBlocks) TRY(lay.alloc());  // the indirect block, right after
    }
    return {};
}

void putInode(char* p, const node& n, uint32_t now) {
    Put16(p + 0, n.isDir ? 040755 : 0100644);
    uint32_t size = n.isDir ? static_cast<uint32_t>(n.blocks.size() * kBlockSize)
                            : static_cast<uint32_t>(n.data.size());
    Put32(p + 4, size);
    Put32(p + 8, now);
    Put32(p + 12, now);
    Put32(p + 16, now);
    uint16_t links = 1;
    if (n.isDir) {
        links = 2;
        for (const auto& c : n.children) links += c->isDir ? 1 : 0;
    }
    Put16(p + 26, links);
    bool ind = n.blocks.size() > kDirectBlocks;
    Put32(p + 28, static_cast<uint32_t>(8 * n.blocks.size() + (ind ? 8 : 0)));
    for (size_t i = 0; i < n.blocks.size() && i < kDirectBlocks; ++i) {
        Put32(p + 40 + 4 * i, n.blocks[i]);
    }
    if (ind) Put32(p + 88, n.indirect());
}

std::string superblock(const layout& lay, const std::vector<groupDesc>& gds, uint32_t now,
                       const std::string& uuid) {
    uint32_t freeBlocks = 0;
    uint32_t freeInodes = 0;
    for (const auto& g : gds) {
        freeBlocks += g.freeBlocks;
        freeInodes += g.freeInodes;
    }
    std::string sb(1024, '\0');
    char* p = sb.data();
    Put32(p + 0, lay.inodes);
    Put32(p + 4, lay.blocks);
    Put32(p + 8, lay.blocks / 100);
    Put32(p + 12, freeBlocks);
    Put32(p + 16, freeInodes);
    Put32(p + 20, 0);
    Put32(p + 24, 2);
    Put32(p + 28, 2);
    Put32(p + 32, kBlocksPerGroup);
    Put32(p + 36, kBlocksPerGroup);
    Put32(p + 40, kInodesPerGroup);
    Put32(p + 44, now);
    Put32(p + 48, now);
    Put16(p + 54, 0xFFFF);
    Put16(p + 56, 0xEF53);
    Put16(p + 58, 1);
    Put16(p + 60, 1);
    Put32(p + 64, now);
    Put32(p + 76, 1);
    Put32(p + 84, kFirstIno);
    Put16(p + 88, kInodeSize);
    Put32(p + 96, 0x0002);   // file type in directory entries
    Put32(p + 100, 0x0001);  // sparse superblocks
    std::copy(uuid.begin(), uuid.end(), p + 104);
    std::copy(kLabel, kLabel + sizeof kLabel - 1, p + 120);
    return sb;
}

int64_t at(int64_t offset, uint64_t block) {
    return offset + static_cast<int64_t>(block * kBlockSize);
}

}  // namespace

Builder::Builder() : root(std::make_unique<node>()) {
    root->isDir = true;
}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

Builder New() {
    return Builder();
}

base::Result<void> Builder::AddFile(std::string_view path, std::string_view data) {
    auto invalid = [](std::string text) {
        return base::Error::New(std::move(text), base::ErrorCode::InvalidArgument);
    };
    std::string_view rest = path;
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    if (rest.empty()) return invalid("ext2: empty path");
    if (data.size() > kMaxFileBytes) {
        return base::Errorf("ext2: %s is %d bytes; this writer handles up to %d", path, data.size(),
                            kMaxFileBytes)
            .WithCode(base::ErrorCode::OutOfRange);
    }
    std::vector<std::string_view> parts;
    for (size_t start = 0;;) {
        size_t slash = rest.find('/', start);
        std::string_view part = rest.substr(start, slash - start);
        if (part.empty())
            return invalid(base::Sprintf("ext2: %s has an empty path component", path));
        if (part.size() > kMaxName) {
            return invalid(
                base::Sprintf("ext2: %s: a name is longer than %d bytes", path, kMaxName));
        }
        if (part == "." || part == ".." || part.find('\0') != std::string_view::npos) {
            return invalid(base::Sprintf("ext2: %s: %q is not a valid name", path, part));
        }
        parts.push_back(part);
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }

    // Check the whole path first, so a failure leaves the tree unchanged.
    node* cur = root.get();
    size_t i = 0;
    for (; i < parts.size(); ++i) {
        auto it = cur->byName.find(parts[i]);
        if (it == cur->byName.end()) break;
        if (i + 1 == parts.size()) {
            return base::Errorf("ext2: %s already exists", path)
                .WithCode(base::ErrorCode::AlreadyExists);
        }
        if (!it->second->isDir) {
            std::string_view prefix(parts[0].data(),
                                    parts[i].data() + parts[i].size() - parts[0].data());
            return base::Errorf("ext2: %s: %s is a file, not a directory", path, prefix)
                .WithCode(base::ErrorCode::AlreadyExists);
        }
        cur = it->second;
    }
    for (; i < parts.size(); ++i) {
        auto n = std::make_unique<node>();
        n->name = std::string(parts[i]);
        n->parent = cur;
        n->isDir = i + 1 < parts.size();
        if (!n->isDir) n->data = data;
        node* raw = n.get();
        cur->byName.emplace(raw->name, raw);
        cur->children.push_back(std::move(n));
        cur = raw;
    }
    return {};
}

base::Result<void> Builder::WriteTo(fscheck::WriterAt& w, int64_t offset, uint64_t sectors) {
    if (sectors > static_cast<uint64_t>(INT64_MAX) / 512) {
        return base::Errorf("ext2: region of %d sectors is too large", sectors)
            .WithCode(base::ErrorCode::OutOfRange);
    }
    TRY(fscheck::CheckRange(offset, sectors * 512));
    // Geometry.
    uint64_t blocks64 = sectors / 8;
    if (blocks64 < 64) {
        return base::Error::New("ext2: region too small", base::ErrorCode::OutOfRange);
    }
    if (blocks64 > UINT32_MAX) {
        return base::Errorf(
                   "ext2: region of %d sectors is too large; ext2 holds at most %d "
                   "blocks of %d bytes",
                   sectors, UINT32_MAX, kBlockSize)
            .WithCode(base::ErrorCode::OutOfRange);
    }
    layout lay;
    lay.blocks = static_cast<uint32_t>(blocks64);
    lay.groups = static_cast<uint32_t>((blocks64 + kBlocksPerGroup - 1) / kBlocksPerGroup);
    lay.descBlocks = descBlocksFor(lay.groups);
    uint32_t tail = lay.blocks % kBlocksPerGroup;
    if (lay.groups > 1 && tail != 0 && tail <= lay.descBlocks + 259) {
        // Too short to hold its own metadata: the file system ends at the last whole group.
        lay.blocks -= tail;
        lay.groups -= 1;
        lay.descBlocks = descBlocksFor(lay.groups);
    }
    lay.inodes = lay.groups * kInodesPerGroup;
    lay.firstFree = lay.descBlocks + 259;
    lay.nextFree = lay.firstFree;

    std::vector<node*> order = preOrder(*root);
    root->ino = kRootIno;
    TRY(assign(order, lay));

    uint32_t now = static_cast<uint32_t>(std::time(nullptr));
    std::string uuid = TRY(base::crypto::RandomBytes(16));

    // Bitmaps and descriptors, one group at a time.
    std::vector<groupDesc> gds(lay.groups);
    const std::string zeroTable(size_t{kInodeTableBlocks} * kBlockSize, '\0');
    for (uint32_t j = 0; j < lay.groups; ++j) {
        uint64_t s = uint64_t{j} * kBlocksPerGroup;
        uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kBlocksPerGroup, lay.blocks - s));
        uint32_t c = (j == 0 || hasSuperBackup(j)) ? lay.descBlocks + 1 : 0;
        groupDesc& g = gds[j];
        g.blockBitmap = static_cast<uint32_t>(s + c);
        g.inodeBitmap = g.blockBitmap + 1;
        g.inodeTable = g.blockBitmap + 2;

        std::string bbm(kBlockSize, '\0');
        for (uint32_t i = 0; i <= c + 257; ++i) internal::SetBit(bbm, i);
        if (j == 0) {
            for (uint32_t b = lay.firstFree; b < lay.nextFree; ++b) internal::SetBit(bbm, b);
        }
        for (uint32_t i = n; i < kBlocksPerGroup; ++i) internal::SetBit(bbm, i);
        uint32_t used = 0;
        for (uint32_t i = 0; i < n; ++i) used += internal::TestBit(bbm, i) ? 1 : 0;

        std::string ibm(kBlockSize, '\0');
        uint32_t usedInodes = j == 0 ? lay.nextIno - 1 : 0;
        for (uint32_t i = 0; i < usedInodes; ++i) internal::SetBit(ibm, i);
        for (uint32_t i = kInodesPerGroup; i < kBlockSize * 8; ++i) internal::SetBit(ibm, i);

        g.freeBlocks = static_cast<uint16_t>(n - used);
        g.freeInodes = static_cast<uint16_t>(kInodesPerGroup - usedInodes);
        g.usedDirs = static_cast<uint16_t>(j == 0 ? lay.dirs : 0);

        TRY(w.WriteAt(bbm, at(offset, g.blockBitmap)));
        TRY(w.WriteAt(ibm, at(offset, g.inodeBitmap)));
        TRY(w.WriteAt(zeroTable, at(offset, g.inodeTable)));
    }

    // Group 0's inode table, now with the root and every node.
    std::string table(zeroTable.size(), '\0');
    for (const node* n : order) putInode(table.data() + (n->ino - 1) * size_t{kInodeSize}, *n, now);
    TRY(w.WriteAt(table, at(offset, gds[0].inodeTable)));

    // The nodes' blocks, in pre-order. A node's blocks are consecutive.
    std::string buf;
    for (const node* n : order) {
        if (n->isDir) {
            dirBlock(*n, &buf);
            TRY(w.WriteAt(buf, at(offset, n->blocks.front())));
            continue;
        }
        if (n->blocks.empty()) continue;
        size_t whole = n->data.size() / kBlockSize * kBlockSize;
        if (whole > 0) TRY(w.WriteAt(n->data.substr(0, whole), at(offset, n->blocks.front())));
        if (whole < n->data.size()) {
            buf.assign(n->data.substr(whole));
            buf.resize(kBlockSize, '\0');
            TRY(w.WriteAt(buf, at(offset, n->blocks.back())));
        }
        if (n->blocks.size() > kDirectBlocks) {
            buf.assign(kBlockSize, '\0');
            for (size_t i = kDirectBlocks; i < n->blocks.size(); ++i) {
                Put32(buf.data() + 4 * (i - kDirectBlocks), n->blocks[i]);
            }
            TRY(w.WriteAt(buf, at(offset, n->indirect())));
        }
    }

    // Superblock, descriptor table and their backups.
    std::string desc(size_t{lay.descBlocks} * kBlockSize, '\0');
    for (uint32_t j = 0; j < lay.groups; ++j) {
        char* p = desc.data() + size_t{j} * 32;
        Put32(p + 0, gds[j].blockBitmap);
        Put32(p + 4, gds[j].inodeBitmap);
        Put32(p + 8, gds[j].inodeTable);
        Put16(p + 12, gds[j].freeBlocks);
        Put16(p + 14, gds[j].freeInodes);
        Put16(p + 16, gds[j].usedDirs);
    }
    std::string sb = superblock(lay, gds, now, uuid);
    std::string block0(kBlockSize, '\0');
    std::copy(sb.begin(), sb.end(), block0.begin() + 1024);
    TRY(w.WriteAt(block0, offset));
    TRY(w.WriteAt(desc, at(offset, 1)));
    for (uint32_t k = 1; k < lay.groups; ++k) {
        if (!hasSuperBackup(k)) continue;
        std::string copy(kBlockSize, '\0');
        std::copy(sb.begin(), sb.end(), copy.begin());
        Put16(copy.data() + 90, static_cast<uint16_t>(k));
        uint64_t first = uint64_t{k} * kBlocksPerGroup;
        TRY(w.WriteAt(copy, at(offset, first)));
        TRY(w.WriteAt(desc, at(offset, first + 1)));
    }
    return w.Sync();
}

}  // namespace zelko::ext2
