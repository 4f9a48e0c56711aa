/*
 * Runs the two ends of one file sync over a byte reader and a byte writer. Control messages are
 * JSON values behind a four-byte big-endian length, while a file's contents follow their header
 * frame raw, with the length taken from that header. Push and Receive mirror each other: manifest
 * out, wanted list back, then a header and a body per wanted path. A change to the order of reads
 * or writes in one must be matched in the other, or the stream loses its framing.
 */
#include "storage/filesync/sync.h"

#include <algorithm>
#include <set>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/fmt.h"

namespace zelko::filesync {

namespace {

// The frame ahead of one file's raw bytes.
struct fileHdr {
    std::string Path;
    int64_t Size = 0;
};
ZELKO_JSON_FIELDS(fileHdr, (Path, "path"), (Size, "size"))

constexpr size_t kChunk = 64u << 10;

// Appends exactly n bytes, growing only as they arrive.
base::Result<void> readExact(base::Reader& in, uint64_t n, std::string& out) {
    char buf[kChunk];
    while (n > 0) {
        // The request is capped at what is still due, so bytes of the next frame stay in the
        // stream.
        size_t got = TRY(in.Read(buf, static_cast<size_t>(std::min<uint64_t>(n, sizeof buf))));
        // End of input is an error here because n is still above zero; a count of zero returns
        // success without reading.
        if (got == 0) return ErrUnexpectedEOF();
        out.append(buf, got);
        n -= got;
    }
    return {};
}

base::Result<void> writeFrame(base::Writer& out, std::string_view json) {
    if (json.size() > kMaxFrame) {
        return base::Errorf("filesync: frame of %d bytes exceeds %d", json.size(), kMaxFrame)
            .WithCode(base::ErrorCode::OutOfRange);
    }
    uint32_t n = static_cast<uint32_t>(json.size());
    // Most significant byte first: a payload of 300 bytes gets the prefix 00 00 01 2c.
    std::string frame = {static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                         static_cast<char>(n >> 8), static_cast<char>(n)};
    frame.append(json);
    return out.Write(frame);
}

template <typename T>
base::Result<void> writeValue(base::Writer& out, const T& v) {
    std::string json = TRY(base::json::Marshal(v));
    return writeFrame(out, json);
}

// An empty list travels as null, the encoding of a list never filled.
template <typename T>
base::Result<void> writeList(base::Writer& out, const std::vector<T>& list) {
    if (list.empty()) return writeFrame(out, "null");
    return writeValue(out, list);
}

template <typename T>
base::Result<void> readFrame(base::Reader& in, T& v) {
    std::string len;
    TRY(readExact(in, 4, len));
    // Each char goes through uint8_t first: where char is signed, a byte of 0xff would otherwise
    // widen to 0xffffffff and overwrite the other bytes in the OR.
    uint32_t n = static_cast<uint32_t>(static_cast<uint8_t>(len[0])) << 24 |
                 static_cast<uint32_t>(static_cast<uint8_t>(len[1])) << 16 |
                 static_cast<uint32_t>(static_cast<uint8_t>(len[2])) << 8 |
                 static_cast<uint32_t>(static_cast<uint8_t>(len[3]));
    if (n > kMaxFrame) {
        return base::Errorf("filesync: frame of %d bytes exceeds %d", n, kMaxFrame)
            .WithCode(base::ErrorCode::OutOfRange);
    }
    std::string json;
    TRY(readExact(in, n, json));
    auto r = base::json::Unmarshal(json, v);
    if (!r.ok()) return base::Errorf("filesync: %w", r.error());
    return {};
}

}  // namespace

const base::Error& ErrUnexpectedEOF() {
    // Allocated once and not freed, so the returned reference stays valid even while other statics
    // are being destroyed at exit.
    static const base::Error* err =
        new base::Error(base::Error::New("unexpected EOF", base::ErrorCode::Closed));
    return *err;
}

std::string Hash(std::string_view data) {
    auto digest = base::crypto::Sha256(data);
    return base::HexEncode(std::span<const uint8_t>(digest.data(), digest.size()));
}

base::Result<void> Push(FS& tree, base::Reader& in, base::Writer& out, Counts& counts) {
    counts = {};
    std::vector<FileInfo> manifest = TRY(tree.List());
    TRY(writeList(out, manifest));

    std::vector<std::string> wanted;
    TRY(readFrame(in, wanted));
    // The views point into the manifest's strings, so the manifest must stay alive and unchanged
    // while this set is used.
    std::set<std::string_view> offered;
    for (const FileInfo& f : manifest) offered.insert(f.Path);
    counts.Skipped = static_cast<int64_t>(manifest.size()) - static_cast<int64_t>(wanted.size());
    for (const std::string& path : wanted) {
        // Paths are compared as exact strings, without normalizing. The check runs per path, so
        // files ahead of a refused one have already been sent and counted.
        if (!offered.count(path)) {
            return base::Errorf("filesync: peer asked for %q, which was not offered", path)
                .WithCode(base::ErrorCode::PermissionDenied);
        }
        std::string data = TRY(tree.ReadFile(path));
        // The length just read, not the manifest's: a file that changed still frames right.
        TRY(writeValue(out, fileHdr{path, static_cast<int64_t>(data.size())}));
        TRY(out.Write(data));
        ++counts.Files;
    }
    return {};
}

base::Result<void> Receive(FS& tree, base::Reader& in, base::Writer& out, Counts& counts) {
    counts = {};
    std::vector<FileInfo> offered;
    TRY(readFrame(in, offered));
    std::vector<FileInfo> have = TRY(tree.List());
    // A file counts as held when path, size and hash all agree; a new hash at the same size makes
    // it wanted again. The views borrow from `have`.
    std::set<std::tuple<std::string_view, int64_t, std::string_view>> same;
    for (const FileInfo& f : have) same.emplace(f.Path, f.Size, f.Hash);
    std::vector<std::string> wanted;
    for (const FileInfo& f : offered) {
        if (!same.count({f.Path, f.Size, f.Hash})) wanted.push_back(f.Path);
    }
    TRY(writeList(out, wanted));
    // The wanted list is built from a subset of the offered entries, so this unsigned subtraction
    // cannot wrap.
    counts.Skipped = static_cast<int64_t>(offered.size() - wanted.size());

    for (const std::string& path : wanted) {
        fileHdr hdr;
        TRY(readFrame(in, hdr));
        // Only what was asked for, in the order asked: a sender cannot choose the path.
        if (hdr.Path != path) {
            return base::Errorf("filesync: sender sent %q where %q was wanted", hdr.Path, path)
                .WithCode(base::ErrorCode::Malformed);
        }
        // This has to precede the cast to uint64_t below, where -1 would become
        // 18446744073709551615.
        if (hdr.Size < 0) {
            return base::Errorf("filesync: negative size %d for %q", hdr.Size, path)
                .WithCode(base::ErrorCode::Malformed);
        }
        if (hdr.Size > kMaxFileSize) {
            return base::Errorf("filesync: %q is %d bytes, above the limit of %d", path, hdr.Size,
                                kMaxFileSize)
                .WithCode(base::ErrorCode::OutOfRange);
        }
        // The body is collected in full before WriteFile is called, so a stream cut mid-file
        // leaves that path untouched; files completed earlier stay written.
        std::string data;
        TRY(readExact(in, static_cast<uint64_t>(hdr.Size), data));
        TRY(tree.WriteFile(path, data));
        ++counts.Files;
    }
    return {};
}

}  // namespace zelko::filesync
