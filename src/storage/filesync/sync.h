#pragma once

// File-tree sync: a sender offers a manifest of its files with sizes and SHA-256, the
// receiver answers with the paths it lacks or holds in another version, and the sender
// streams those files. Nothing is ever deleted. One exchange per two-way stream.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "base/json.h"

namespace zelko::filesync {

// The TCP port of the boot-time sync demo.
inline constexpr int kPort = 8731;
// A frame longer than this is refused before its bytes are read.
inline constexpr uint32_t kMaxFrame = 64u << 20;
// A file larger than this is refused by the receiver before its bytes are read.
inline constexpr int64_t kMaxFileSize = int64_t{1} << 30;

// One manifest entry.
struct FileInfo {
    std::string Path;  // relative to the tree's top, "/" separated
    int64_t Size = 0;
    std::string Hash;  // SHA-256, 64 lower-case hex digits
    bool operator==(const FileInfo&) const = default;
};
ZELKO_JSON_FIELDS(FileInfo, (Path, "path"), (Size, "size"), (Hash, "hash"))

// A tree of files that can be listed, read and written.
class FS {
  public:
    virtual ~FS() = default;
    virtual base::Result<std::vector<FileInfo>> List() = 0;
    virtual base::Result<std::string> ReadFile(std::string_view path) = 0;
    virtual base::Result<void> WriteFile(std::string_view path, std::string_view data) = 0;
};

// A local directory. Paths are cleaned lexically beneath it and opened so that no symbolic
// link leads out of it; parents are made 0755, files written 0644.
std::unique_ptr<FS> OSDir(std::string root);

// Progress of one side, kept when the exchange fails part-way.
struct Counts {
    int64_t Files = 0;    // files completely sent or written
    int64_t Skipped = 0;  // manifest entries not wanted, once the wanted list is known
};

// Sends the tree; a wanted path that was not offered ends the push before anything of it
// is read.
base::Result<void> Push(FS& tree, base::Reader& in, base::Writer& out, Counts& counts);
// Receives into the tree; only the wanted paths, in order, are written.
base::Result<void> Receive(FS& tree, base::Reader& in, base::Writer& out, Counts& counts);

// Every regular file below `dir`, in lexical order, with its size and hash.
base::Result<std::vector<FileInfo>> Manifest(const std::string& dir);
// The lower-case hex SHA-256 of `data`.
std::string Hash(std::string_view data);

// What a stream that ends before a declared count gives (code Closed).
const base::Error& ErrUnexpectedEOF();

}  // namespace zelko::filesync
