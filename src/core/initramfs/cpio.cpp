/*
 * Turns lists of entries into newc cpio archives and parses such archives back into lists. On the
 * way out, WriteAll numbers the inodes, writeRecord lays out header, name and data, and put keeps
 * the byte count that pad aligns by; Close must come last, as it adds the trailer. On the way in,
 * Read pulls bytes through a buffered Input whose offset drives both the alignment and the error
 * messages. Link groups are joined after the whole stream has been parsed, because their data may
 * sit on a later member.
 */
#include "core/initramfs/cpio.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>

#include "base/fmt.h"
#include "core/initramfs/internal/gzip.h"

namespace zelko::initramfs {

namespace {

constexpr char kMagic[] = "070701";
constexpr char kTrailer[] = "TRAILER!!!";
// Six magic characters and 13 fields of 8 hex digits: 6 + 104.
constexpr size_t kHeaderSize = 110;
constexpr size_t kBufferSize = 64u << 10;
constexpr uint32_t kTypeMask = 0170000;
constexpr uint32_t kRegular = 0100000;
constexpr uint32_t kDirBit = 0040000;
// Added to the base once per trailer, so inode 2 of the second archive becomes 0x1000002 and stays
// apart from inode 2 of the first.
constexpr uint64_t kArchiveInoStep = 0x1000000;

// Strips one "./" and then all leading slashes: ".//etc" gives "etc", while "././a" keeps its
// second "./". The result is a view into the argument's bytes and must not outlive them.
std::string_view normalize(std::string_view name) {
    if (name.substr(0, 2) == "./") name.remove_prefix(2);
    while (!name.empty() && name.front() == '/') name.remove_prefix(1);
    return name;
}

// A ".." step would lead whoever unpacks the list out of its target directory.
bool climbs(std::string_view name) {
    while (!name.empty()) {
        size_t slash = name.find('/');
        std::string_view step = name.substr(0, slash);
        // Whole steps are compared, so "a/..b" passes and "a/.." does not.
        if (step == "..") return true;
        if (slash == std::string_view::npos) break;
        name.remove_prefix(slash + 1);
    }
    return false;
}

base::Error unexpectedEOF() {
    return base::Error::New("unexpected EOF", base::ErrorCode::Malformed);
}

// Buffered reading with the byte offset into the (uncompressed) archive.
class Input {
  public:
    explicit Input(base::Reader& in) : in_(in), buf_(kBufferSize, '\0') {}

    uint64_t offset() const { return offset_; }

    // The next byte without taking it; nothing at the end of the input.
    base::Result<std::optional<char>> peek() {
        if (!TRY(fill())) return std::optional<char>();
        return std::optional<char>(buf_[pos_]);
    }
    // Appends exactly n bytes to out, growing it only as bytes arrive.
    base::Result<void> read(uint64_t n, std::string* out) {
        // A request for zero bytes succeeds even at the end of the input. On failure, out keeps
        // the bytes that did arrive.
        while (n > 0) {
            if (!TRY(fill())) return unexpectedEOF();
            size_t k = static_cast<size_t>(std::min<uint64_t>(n, end_ - pos_));
            if (out) out->append(buf_.data() + pos_, k);
            pos_ += k;
            offset_ += k;
            n -= k;
        }
        return {};
    }
    // At offset 119 the remainder is 3, so one byte is dropped; at 120 the outer modulo turns 4
    // into 0. The offset counts from the start of the stream, not of the current archive.
    base::Result<void> skipPadding() { return read((4 - offset_ % 4) % 4, nullptr); }

  private:
    // True means at least one unread byte lies between pos_ and end_. A read of zero bytes counts
    // as the end.
    base::Result<bool> fill() {
        if (pos_ < end_) return true;
        pos_ = end_ = 0;
        size_t n = TRY(in_.Read(buf_.data(), buf_.size()));
        end_ = n;
        return n > 0;
    }

    base::Reader& in_;
    std::string buf_;
    size_t pos_ = 0, end_ = 0;
    uint64_t offset_ = 0;
};

base::Result<uint32_t> parseHex(std::string_view field) {
    uint32_t v = 0;
    for (char c : field) {
        int d;
        if (c >= '0' && c <= '9') {
            d = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            d = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            d = c - 'A' + 10;
        } else {
            return base::Errorf("invalid hexadecimal digit %q", std::string(1, c))
                .WithCode(base::ErrorCode::Malformed);
        }
        // Eight digits fill the 32 bits exactly; a longer field would lose its top digits.
        v = v << 4 | static_cast<uint32_t>(d);
    }
    return v;
}

// Link groups: the data of the group's last member with data, for every member. The copies
// are counted against the cap before any is made.
base::Result<void> joinLinks(std::vector<Entry>& entries, uint64_t total) {
    std::map<uint32_t, size_t> source;
    for (size_t i = 0; i < entries.size(); ++i) {
        // Ino 0 marks an entry outside any link group, so such entries must not be matched with
        // one another.
        if (entries[i].Ino != 0 && !entries[i].Data.empty()) source[entries[i].Ino] = i;
    }
    std::vector<std::pair<size_t, size_t>> copies;  // to, from
    for (size_t i = 0; i < entries.size(); ++i) {
        auto it = source.find(entries[i].Ino);
        if (entries[i].Ino == 0 || it == source.end() || it->second == i) continue;
        total += entries[it->second].Data.size();
        if (total > kMaxArchiveBytes) {
            return base::Errorf("initramfs: link copies exceed %d bytes", kMaxArchiveBytes)
                .WithCode(base::ErrorCode::OutOfRange);
        }
        copies.emplace_back(i, it->second);
    }
    // A source is never itself a target, so the order of the copies does not matter.
    for (auto [to, from] : copies) entries[to].Data = entries[from].Data;
    return {};
}

}  // namespace

Writer NewWriter(base::Writer& out) {
    return Writer(out);
}

base::Result<void> Writer::put(std::string_view bytes) {
    TRY(out_.Write(bytes));
    // Counted after the write succeeds; pad relies on this being the length of the archive so far,
    // before any compression.
    count_ += static_cast<int64_t>(bytes.size());
    return {};
}

base::Result<void> Writer::pad() {
    static const char kZeros[4] = {};
    size_t n = static_cast<size_t>((4 - count_ % 4) % 4);
    if (n == 0) return {};
    return put(std::string_view(kZeros, n));
}

base::Result<void> Writer::writeRecord(const Entry& e, std::string_view name, uint32_t ino,
                                       uint32_t nlink, std::string_view data) {
    // The name's limit is one lower than the data's because its stored size includes the closing
    // NUL.
    if (name.size() >= std::numeric_limits<uint32_t>::max() || data.size() > UINT32_MAX) {
        return base::Errorf("initramfs: %q does not fit newc's 32-bit sizes", name)
            .WithCode(base::ErrorCode::OutOfRange);
    }
    // Read picks these fields by index, so their order is fixed: 0 inode, 1 mode, 4 link count, 6
    // data size, 11 name size. Values are cut to 32 bits because %08X sets only a minimum width,
    // and a longer number would shift every field after it.
    std::string header = base::Sprintf(
        "%s%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X", kMagic, ino, e.Mode, e.UID, e.GID,
        nlink, static_cast<uint32_t>(e.Mtime), static_cast<uint32_t>(data.size()), 0, 0, e.Major,
        e.Minor, static_cast<uint32_t>(name.size() + 1), 0);
    header.append(name);
    header.push_back('\0');
    TRY(put(header));
    TRY(pad());
    if (data.empty()) return {};
    TRY(put(data));
    return pad();
}

base::Result<void> Writer::WriteAll(const std::vector<Entry>& entries) {
    struct Group {
        uint32_t count = 0;
        size_t last = 0;
        uint32_t ino = 0;  // 0 until its first entry is written
    };
    // A first pass is needed because each link's header carries the group's full count, and the
    // data waits for the last member; neither is known while the first member is being written.
    std::map<uint32_t, Group> groups;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].Ino == 0) continue;
        Group& g = groups[entries[i].Ino];
        ++g.count;
        g.last = i;
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        std::string_view name = normalize(e.Name);
        if (name.empty()) {
            return base::Error::New("initramfs: entry with an empty name",
                                    base::ErrorCode::InvalidArgument);
        }
        // A directory counts 2. The test looks at single bits, so a block device (0060000) also
        // gets 2, while a socket (0140000) has the regular bit as well and gets 1.
        uint32_t nlink = (e.Mode & kDirBit) && !(e.Mode & kRegular) ? 2 : 1;
        std::string_view data = e.Data;
        uint32_t ino;
        if (e.Ino != 0) {
            Group& g = groups[e.Ino];
            // The caller's Ino only identifies the group; the number written comes from nextIno_,
            // which runs on across calls.
            if (g.ino == 0) g.ino = nextIno_++;
            ino = g.ino;
            nlink = g.count;
            // Content must be on the group's last entry, since the other members go out with size
            // 0.
            if (i != g.last) data = {};
        } else {
            ino = nextIno_++;
        }
        TRY(writeRecord(e, name, ino, nlink, data));
    }
    return {};
}

base::Result<void> Writer::Close() {
    if (closed_) return {};
    closed_ = true;
    Entry trailer;
    return writeRecord(trailer, kTrailer, 0, 1, {});
}

// The order matters: the trailer has to pass through the compressor before Finish ends the gzip
// stream.
base::Result<void> WriteGz(base::Writer& out, const std::vector<Entry>& entries) {
    auto gz = TRY(internal::GzipWriter::Create(out, Z_BEST_COMPRESSION));
    Writer w(*gz);
    TRY(w.WriteAll(entries));
    TRY(w.Close());
    return gz->Finish();
}

base::Result<std::vector<Entry>> Read(base::Reader& reader) {
    Input in(reader);
    std::vector<Entry> entries;
    uint64_t inoBase = 0;
    uint64_t total = 0;  // names and data kept, against kMaxArchiveBytes
    while (true) {
        std::optional<char> next = TRY(in.peek());
        // The end of the input ends the list, not a trailer, so further archives may follow one.
        if (!next) break;
        // Zero bytes between archives are filler. A record starts with the character '0', not with
        // a zero byte, so none is lost here.
        if (*next == '\0') {
            TRY(in.read(1, nullptr));
            continue;
        }
        uint64_t at = in.offset();
        std::string header;
        if (auto r = in.read(kHeaderSize, &header); !r.ok()) {
            return base::Errorf("initramfs: header at %d: %w", at, r.error());
        }
        if (header.compare(0, 6, kMagic) != 0) {
            return base::Errorf("initramfs: bad magic %q at %d (not newc)", header.substr(0, 6), at)
                .WithCode(base::ErrorCode::Malformed);
        }
        uint32_t f[13];
        for (int k = 0; k < 13; ++k) {
            auto v = parseHex(std::string_view(header).substr(6 + 8 * k, 8));
            if (!v.ok())
                return base::Errorf("initramfs: header field %d at %d: %w", k, at, v.error());
            f[k] = *v;
        }
        const uint32_t ino = f[0], mode = f[1], nlink = f[4], size = f[6], nameSize = f[11];
        if (nameSize > kMaxNameBytes) {
            return base::Errorf("initramfs: name of %d bytes at %d is too long", nameSize, at)
                .WithCode(base::ErrorCode::Malformed);
        }
        uint64_t nameAt = in.offset();
        std::string raw;
        if (auto r = in.read(nameSize, &raw); !r.ok()) {
            return base::Errorf("initramfs: name at %d: %w", nameAt, r.error());
        }
        while (!raw.empty() && raw.back() == '\0') raw.pop_back();
        if (auto r = in.skipPadding(); !r.ok()) {
            return base::Errorf("initramfs: padding at %d: %w", in.offset(), r.error());
        }
        // Up to the cap first: a size past the end of a short input is a data error.
        total += raw.size();
        // With the cap used up, room is 0 and no data is read; the check after the read then
        // refuses any size above 0.
        uint64_t room = total < kMaxArchiveBytes ? kMaxArchiveBytes - total : 0;
        std::string data;
        if (auto r = in.read(std::min<uint64_t>(size, room), &data); !r.ok()) {
            return base::Errorf("initramfs: data of %q: %w", raw, r.error());
        }
        // The declared size is added, not the part read, so a size cut down to room always exceeds
        // the cap here.
        total += size;
        if (total > kMaxArchiveBytes) {
            return base::Errorf("initramfs: archive exceeds %d bytes at %d", kMaxArchiveBytes, at)
                .WithCode(base::ErrorCode::OutOfRange);
        }
        if (auto r = in.skipPadding(); !r.ok()) {
            return base::Errorf("initramfs: padding at %d: %w", in.offset(), r.error());
        }
        // Compared before normalizing, so "./TRAILER!!!" is an ordinary name.
        if (raw == kTrailer) {
            inoBase += kArchiveInoStep;
            continue;
        }
        std::string_view name = normalize(raw);
        // The archive's own top directory, written as ".", "./" or "/", yields no entry.
        if (name.empty() || name == ".") continue;
        if (climbs(name)) {
            return base::Errorf("initramfs: name %q at %d leads outside the archive", raw, at)
                .WithCode(base::ErrorCode::PermissionDenied);
        }
        Entry e;
        e.Name = std::string(name);
        e.Mode = mode;
        e.UID = f[2];
        e.GID = f[3];
        e.Mtime = f[5];
        e.Data = std::move(data);
        e.Major = f[9];
        e.Minor = f[10];
        // Ino is 32 bits wide: the per-archive base wraps after 256 archives in one stream.
        if ((mode & kTypeMask) == kRegular && nlink > 1) {
            e.Ino = static_cast<uint32_t>(inoBase + ino);
        }
        entries.push_back(std::move(e));
    }
    // Needs the complete list: a link may come before the member that holds its data.
    TRY(joinLinks(entries, total));
    return entries;
}

base::Result<std::vector<Entry>> ReadGz(base::Reader& in) {
    auto gz = internal::GzipReader::Open(in);
    if (!gz.ok()) return base::Errorf("initramfs: %w", gz.error());
    return Read(**gz);
}

// Hands out the front of the view and shortens it; 0 signals the end, which Input and GzipReader
// rely on. The caller's bytes must outlive the reader.
base::Result<size_t> BytesReader::Read(char* buf, size_t n) {
    size_t k = std::min(n, bytes_.size());
    std::memcpy(buf, bytes_.data(), k);
    bytes_.remove_prefix(k);
    return k;
}

}  // namespace zelko::initramfs
