/*
 * Reads and writes byte ranges at explicit offsets, in memory or through a file descriptor. Both
 * readers and the file writer first pass their range through CheckRange, which makes the later
 * offset arithmetic safe from overflow. The file paths then loop until the full count is done,
 * since one pread or pwrite may transfer less. For sparse images, writes are split into zero and
 * non-zero runs, with the zero runs punched as holes and plain writing as the fallback.
 */
#include "storage/fscheck/image_io.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "base/fmt.h"

namespace zelko::fscheck {

namespace {

// Both the unit in which sparse writes look for zeros and the size of the zero block compared
// against.
constexpr size_t kPiece = 4096;

bool allZero(const char* p, size_t n) {
    static const char kZeros[kPiece] = {};
    while (n > 0) {
        size_t k = n < kPiece ? n : kPiece;
        if (std::memcmp(p, kZeros, k) != 0) return false;
        p += k;
        n -= k;
    }
    return true;
}

}  // namespace

base::Result<void> CheckRange(int64_t offset, uint64_t n) {
    if (offset < 0) {
        return base::Errorf("image: negative offset %d", offset)
            .WithCode(base::ErrorCode::InvalidArgument);
    }
    // Subtracting from the maximum avoids the overflow that offset + n could cause. At the largest
    // offset the room left is 0, so n = 2 is refused and n = 0 passes.
    if (n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max() - offset)) {
        return base::Errorf("image: %d bytes at offset %d lie past the largest offset", n, offset)
            .WithCode(base::ErrorCode::OutOfRange);
    }
    return {};
}

base::Result<void> BytesReader::ReadAt(char* buf, size_t n, int64_t offset) {
    TRY(CheckRange(offset, n));
    uint64_t off = static_cast<uint64_t>(offset);
    // The first test guards the subtraction in the second from wrapping. With 6 bytes held, 2 at
    // offset 5 fails because 1 is left, while 0 at offset 6 succeeds.
    if (off > bytes_.size() || n > bytes_.size() - off) {
        return base::Errorf("image: read of %d bytes at %d: past the end", n, offset)
            .WithCode(base::ErrorCode::OutOfRange);
    }
    if (n > 0) std::memcpy(buf, bytes_.data() + off, n);
    return {};
}

base::Result<std::unique_ptr<ImageFile>> ImageFile::Open(const std::string& path, Access access) {
    int flags = (access == Access::ReadOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC;
    if (access == Access::ReadWriteExclusive) flags |= O_EXCL;
    int fd = ::open(path.c_str(), flags);
    if (fd < 0) return base::Error::FromErrno(base::Sprintf("image: open %s", path), errno);
    // Files opened here are not sparse, so zeros are written out like other data. Plain new is
    // used because the constructor is private.
    return std::unique_ptr<ImageFile>(new ImageFile(fd, false));
}

base::Result<std::unique_ptr<ImageFile>> ImageFile::CreateSparse(const std::string& path,
                                                                 uint64_t size) {
    if (size > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) {
        return base::Errorf("image: size %d is too large", size)
            .WithCode(base::ErrorCode::InvalidArgument);
    }
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return base::Error::FromErrno(base::Sprintf("image: create %s", path), errno);
    // Truncating to zero first drops every old block, so the whole file reads as zeros.
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
        // close may change errno, so the cause is saved first.
        int err = errno;
        ::close(fd);
        return base::Error::FromErrno(base::Sprintf("image: size %s", path), err);
    }
    return std::unique_ptr<ImageFile>(new ImageFile(fd, true));
}

ImageFile::~ImageFile() {
    ::close(fd_);
}

base::Result<void> ImageFile::ReadAt(char* buf, size_t n, int64_t offset) {
    TRY(CheckRange(offset, n));
    size_t done = 0;
    while (done < n) {
        ssize_t r = ::pread(fd_, buf + done, n - done, offset + static_cast<int64_t>(done));
        if (r < 0) {
            // A signal interrupted the call before any data moved; the same range is tried again.
            if (errno == EINTR) continue;
            return base::Error::FromErrno(base::Sprintf("image: read at %d", offset), errno);
        }
        // pread returns 0 at the end of the file. Reading 8 bytes from 4 before the end gets 4,
        // then 0, and fails although part of the buffer is already filled.
        if (r == 0) {
            return base::Errorf("image: read of %d bytes at %d: past the end", n, offset)
                .WithCode(base::ErrorCode::OutOfRange);
        }
        done += static_cast<size_t>(r);
    }
    return {};
}

base::Result<void> ImageFile::WriteAt(std::string_view bytes, int64_t offset) {
    TRY(CheckRange(offset, bytes.size()));
    if (!sparse_) return writeAll(bytes, offset);
    // Runs of non-zero pieces are written, each in one call; zero runs become holes, which
    // also clears whatever was written there before.
    size_t pos = 0;
    while (pos < bytes.size()) {
        // Pieces are counted from the start of `bytes`, not from file offset 0, and the last may
        // be shorter. For 12288 bytes with just byte 5000 set, the loop punches 4096, writes 4096
        // and punches 4096.
        bool zero = allZero(bytes.data() + pos, std::min(kPiece, bytes.size() - pos));
        // The scan starts again at the piece just classified, which matches itself, so each run
        // covers at least one piece and the outer loop advances.
        size_t end = pos;
        while (end < bytes.size()) {
            size_t m = std::min(kPiece, bytes.size() - end);
            if (allZero(bytes.data() + end, m) != zero) break;
            end += m;
        }
        int64_t at = offset + static_cast<int64_t>(pos);
        if (zero) {
            TRY(punch(bytes.substr(pos, end - pos), at));
        } else {
            TRY(writeAll(bytes.substr(pos, end - pos), at));
        }
        pos = end;
    }
    return {};
}

base::Result<void> ImageFile::Sync() {
    if (::fsync(fd_) != 0) return base::Error::FromErrno("image: sync", errno);
    return {};
}

// Takes the zero bytes themselves and not just a length, so that the fallback has something to
// write.
base::Result<void> ImageFile::punch(std::string_view zeros, int64_t offset) {
    // Linux requires KEEP_SIZE together with PUNCH_HOLE, hence the separate size check afterwards.
    if (::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, offset,
                    static_cast<off_t>(zeros.size())) == 0) {
        // Past the end of the file a hole does not extend it, but a write would.
        struct stat st;
        if (::fstat(fd_, &st) != 0) {
            return base::Error::FromErrno("image: stat", errno);
        }
        uint64_t end = static_cast<uint64_t>(offset) + zeros.size();
        // The file is only ever grown here; truncating to `end` when the file is already longer
        // would cut off data behind the hole.
        if (static_cast<uint64_t>(st.st_size) < end &&
            ::ftruncate(fd_, static_cast<off_t>(end)) != 0) {
            return base::Error::FromErrno("image: extend", errno);
        }
        return {};
    }
    // These two codes mean that hole punching is unavailable, so real zeros are written instead
    // and count in written_. Other failures are reported.
    if (errno != EOPNOTSUPP && errno != ENOSYS) {
        return base::Error::FromErrno(base::Sprintf("image: punch at %d", offset), errno);
    }
    return writeAll(zeros, offset);
}

base::Result<void> ImageFile::writeAll(std::string_view bytes, int64_t offset) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t r = ::pwrite(fd_, bytes.data() + done, bytes.size() - done,
                             offset + static_cast<int64_t>(done));
        if (r < 0) {
            if (errno == EINTR) continue;
            return base::Error::FromErrno(base::Sprintf("image: write at %d", offset), errno);
        }
        // Without this check a pwrite that keeps returning 0 would loop forever.
        if (r == 0) {
            return base::Errorf("image: write at %d made no progress", offset)
                .WithCode(base::ErrorCode::Io);
        }
        done += static_cast<size_t>(r);
        // Counted after each successful call, so the total includes bytes written before a later
        // failure.
        written_ += static_cast<uint64_t>(r);
    }
    return {};
}

}  // namespace zelko::fscheck
