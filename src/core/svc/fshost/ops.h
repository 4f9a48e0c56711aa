#pragma once

// The operation numbers of "fshost", the file host, and the records its operations carry; the
// service and its clients name them here.

#include <array>
#include <cstdint>
#include <string>

#include "base/json.h"

namespace zelko::svc::ops::fshost {

inline constexpr uint32_t kReadDir = 100;    // a directory's entries
inline constexpr uint32_t kReadFile = 101;   // a file's text
inline constexpr uint32_t kWriteFile = 102;  // writes or appends text
inline constexpr uint32_t kMkdir = 103;
inline constexpr uint32_t kRemove = 104;
inline constexpr uint32_t kStat = 105;
inline constexpr uint32_t kMove = 106;
inline constexpr uint32_t kCopy = 107;
inline constexpr uint32_t kDiskUsage = 108;  // bytes and files under a path
inline constexpr uint32_t kTouch = 109;
inline constexpr uint32_t kFind = 110;  // paths whose name matches a pattern
inline constexpr uint32_t kChmod = 111;
inline constexpr uint32_t kSymlink = 112;
inline constexpr uint32_t kReadlink = 113;
inline constexpr uint32_t kLink = 114;         // a hard link
inline constexpr uint32_t kReadBinary = 115;   // a file's bytes, base64-encoded
inline constexpr uint32_t kWriteBinary = 116;  // base64-encoded content
inline constexpr uint32_t kExport = 117;       // every node of the root tree
inline constexpr uint32_t kImport = 118;       // replaces the root tree's nodes

// The operations that change nothing, which a read-only grant lets through.
inline constexpr std::array<uint32_t, 8> kReads = {kReadDir, kReadFile, kStat,       kDiskUsage,
                                                   kFind,    kReadlink, kReadBinary, kExport};

}  // namespace zelko::svc::ops::fshost

namespace zelko::svc {

// The arguments of the operations that take an object; the others take a bare path.
struct writeArg {  // WriteFile and WriteBinary
    std::string path;
    std::string content;
    bool append = false;
};
ZELKO_JSON_FIELDS(writeArg, (path, "path"), (content, "content"), (append, "append"))

struct pairArg {  // Move, Copy and Link
    std::string src;
    std::string dst;
};
ZELKO_JSON_FIELDS(pairArg, (src, "src"), (dst, "dst"))

struct findArg {  // Find
    std::string path;
    std::string pattern;
};
ZELKO_JSON_FIELDS(findArg, (path, "path"), (pattern, "pattern"))

struct chmodArg {  // Chmod
    std::string path;
    std::string perm;
};
ZELKO_JSON_FIELDS(chmodArg, (path, "path"), (perm, "perm"))

struct symlinkArg {  // Symlink
    std::string target;
    std::string link;
};
ZELKO_JSON_FIELDS(symlinkArg, (target, "target"), (link, "link"))

// The result of DiskUsage.
struct diskUsageReply {
    int64_t bytes = 0;
    int64_t files = 0;
};
ZELKO_JSON_FIELDS(diskUsageReply, (bytes, "bytes"), (files, "files"))

}  // namespace zelko::svc
