#pragma once

// Positioned access to disks and image files: the probes, checkers and image writers of the
// disk layer read and write by byte offset and never share a file position.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zelko::fscheck {

// Reads exactly n bytes at a byte offset; a short read is an error (code OutOfRange).
class ReaderAt {
  public:
    virtual ~ReaderAt() = default;
    virtual base::Result<void> ReadAt(char* buf, size_t n, int64_t offset) = 0;
};

// Writes all of the bytes at a byte offset or fails; a failure may leave part written.
class WriterAt {
  public:
    virtual ~WriterAt() = default;
    virtual base::Result<void> WriteAt(std::string_view bytes, int64_t offset) = 0;
    // Makes every write so far durable: the image writers call it before they report success,
    // and the installer relies on that.
    virtual base::Result<void> Sync() = 0;
};

// Reads from bytes held in memory (fuzzing, tests); the bytes outlive the reader.
class BytesReader final : public ReaderAt {
  public:
    explicit BytesReader(std::string_view bytes) : bytes_(bytes) {}
    base::Result<void> ReadAt(char* buf, size_t n, int64_t offset) override;

  private:
    std::string_view bytes_;
};

// A disk device or image file, through pread and pwrite.
class ImageFile final : public ReaderAt, public WriterAt {
  public:
    // ReadWriteExclusive adds O_EXCL: Linux then refuses a block device that is mounted, or
    // whose partitions are, or that another device holds (EBUSY).
    enum class Access { ReadOnly, ReadWrite, ReadWriteExclusive };

    // Opens an existing file or device; errors carry errno's code.
    static base::Result<std::unique_ptr<ImageFile>> Open(const std::string& path, Access access);
    // Creates (or truncates) a sparse image file of `size` bytes. Writes turn every all-zero
    // 4096-byte piece into a hole instead of writing it, so only the rest reaches the disk.
    static base::Result<std::unique_ptr<ImageFile>> CreateSparse(const std::string& path,
                                                                 uint64_t size);
    ~ImageFile() override;
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;

    base::Result<void> ReadAt(char* buf, size_t n, int64_t offset) override;
    base::Result<void> WriteAt(std::string_view bytes, int64_t offset) override;
    // fsync: the data on the disk or in the file, holes included; errors carry errno's code.
    base::Result<void> Sync() override;
    // Bytes handed to pwrite so far (zero pieces of a sparse image are not counted).
    uint64_t BytesWritten() const { return written_; }
    // The descriptor, for the ioctls of a block device; owned by this object.
    int fd() const { return fd_; }

  private:
    ImageFile(int fd, bool sparse) : fd_(fd), sparse_(sparse) {}
    base::Result<void> writeAll(std::string_view bytes, int64_t offset);
    base::Result<void> punch(std::string_view zeros, int64_t offset);

    const int fd_;
    const bool sparse_;
    uint64_t written_ = 0;
};

// Checks that [offset, offset + n) is a valid non-negative range of int64 offsets.
base::Result<void> CheckRange(int64_t offset, uint64_t n);

}  // namespace zelko::fscheck
