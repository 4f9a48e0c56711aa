#pragma once

// cpio "newc" archives, plain or gzip-compressed, as the kernel unpacks them for the initial
// RAM file system. Archives are built and read whole in memory as lists of entries.

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/io.h"

namespace zelko::initramfs {

// One archive member.
struct Entry {
    std::string Name;   // without a leading "/" or "./"
    uint32_t Mode = 0;  // type and permission bits, as in stat
    uint32_t UID = 0;
    uint32_t GID = 0;
    uint64_t Mtime = 0;  // seconds; only the low 32 bits are stored
    std::string Data;    // content, or a symbolic link's target
    uint32_t Ino = 0;    // entries sharing a non-zero Ino are hard links of one file
    uint32_t Major = 0;
    uint32_t Minor = 0;
};

// Reading refuses archives that would unpack to more than this (entries' names and data
// together, link copies included): a small gzip stream can expand without bound.
inline constexpr uint64_t kMaxArchiveBytes = uint64_t{2} << 30;
// The kernel refuses longer names when it unpacks.
inline constexpr uint32_t kMaxNameBytes = 4096;

// An archive being written to a stream it does not own.
class Writer {
  public:
    explicit Writer(base::Writer& out) : out_(out) {}

    // Writes the entries in order, hard-link groups by Ino sharing one inode with the data
    // on the group's last entry. Fails with the output's error, "initramfs: entry with an
    // empty name", or a name or size newc cannot hold.
    base::Result<void> WriteAll(const std::vector<Entry>& entries);
    // Writes the trailer once; later calls write nothing.
    base::Result<void> Close();
    int64_t BytesWritten() const { return count_; }

  private:
    base::Result<void> writeRecord(const Entry& e, std::string_view name, uint32_t ino,
                                   uint32_t nlink, std::string_view data);
    base::Result<void> put(std::string_view bytes);
    base::Result<void> pad();

    base::Writer& out_;
    int64_t count_ = 0;
    uint32_t nextIno_ = 1;
    bool closed_ = false;
};

Writer NewWriter(base::Writer& out);

// A whole archive with its trailer, gzip-compressed at level 9.
base::Result<void> WriteGz(base::Writer& out, const std::vector<Entry>& entries);

// Every entry of one or more concatenated archives, in order. The input is hostile: names
// with a ".." step, sizes past the end and archives past kMaxArchiveBytes are refused.
base::Result<std::vector<Entry>> Read(base::Reader& in);
// The same for a gzip stream (concatenated members read as one).
base::Result<std::vector<Entry>> ReadGz(base::Reader& in);

// A Reader over bytes held by the caller.
class BytesReader final : public base::Reader {
  public:
    explicit BytesReader(std::string_view bytes) : bytes_(bytes) {}
    base::Result<size_t> Read(char* buf, size_t n) override;

  private:
    std::string_view bytes_;
};

}  // namespace zelko::initramfs
