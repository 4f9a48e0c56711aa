// Secure erase. Every pass is a fixed function of the byte offset, so the verify can
// regenerate any stretch of the last one; the verify reads past the page cache, so what it
// compares is what the medium holds.

#include "platform/install/erase.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/nvme_ioctl.h>
#include <re2/re2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/fmt.h"

namespace zelko::install {

namespace {

constexpr size_t kBlock = size_t{1} << 20;
constexpr int64_t kProgressEvery = int64_t{64} << 20;
constexpr int64_t kMB = int64_t{1} << 20;

// The constants of the "random" pattern; the fill and its verification share them.
constexpr uint32_t kEraseMultiplier = 0x0596B3FD;
constexpr uint32_t kEraseAddend = 0x42D0D7C4;

void fillZeros(uint64_t, std::span<uint8_t> buffer) {
    std::fill(buffer.begin(), buffer.end(), uint8_t{0x00});
}

void fillOnes(uint64_t, std::span<uint8_t> buffer) {
    std::fill(buffer.begin(), buffer.end(), uint8_t{0xFF});
}

void fillRandom(uint64_t offset, std::span<uint8_t> buffer) {
    for (size_t i = 0; i < buffer.size(); ++i) {
        const uint32_t x = static_cast<uint32_t>(offset + i) * kEraseMultiplier + kEraseAddend;
        buffer[i] = static_cast<uint8_t>((x ^ (x >> 15)) >> 24);
    }
}

std::span<uint8_t> bytesOf(char* p, size_t n) {
    return {reinterpret_cast<uint8_t*>(p), n};
}

// A buffer aligned for O_DIRECT.
struct alignedBuf {
    explicit alignedBuf(size_t n) : p(static_cast<char*>(std::aligned_alloc(4096, n))) {}
    ~alignedBuf() { std::free(p); }
    alignedBuf(const alignedBuf&) = delete;
    alignedBuf& operator=(const alignedBuf&) = delete;
    char* p;
};

}  // namespace

const ErasePattern kEraseZeros{"zeros", fillZeros};
const ErasePattern kEraseOnes{"ones (0xFF)", fillOnes};
const ErasePattern kEraseRandom{"random", fillRandom};

std::span<const ErasePattern> ErasePatterns() {
    static const ErasePattern patterns[] = {kEraseZeros, kEraseOnes, kEraseRandom};
    return patterns;
}

PassResult ErasePass(const std::string& device, const ErasePattern& p,
                     const EraseProgress& progress) {
    PassResult r;
    base::Fd fd(::open(device.c_str(), O_WRONLY | O_CLOEXEC));
    if (!fd.valid()) {
        r.Status = base::Error::FromErrno(base::Sprintf("open %s", device), errno);
        return r;
    }
    off_t size = ::lseek(fd.get(), 0, SEEK_END);
    if (size < 1) {
        r.Status = base::Error::FromErrno(base::Sprintf("cannot size %s", device),
                                          size < 0 ? errno : EINVAL);
        return r;
    }
    if (::lseek(fd.get(), 0, SEEK_SET) != 0) {
        r.Status = base::Error::FromErrno("seek", errno);
        return r;
    }
    std::vector<char> buf(kBlock);
    while (r.Written < size) {
        size_t n = static_cast<size_t>(std::min<int64_t>(kBlock, size - r.Written));
        p.fill(static_cast<uint64_t>(r.Written), bytesOf(buf.data(), n));
        if (auto w = base::WriteAll(fd.get(), std::string_view(buf.data(), n), device); !w.ok()) {
            r.Status = base::Errorf("write at %d MB: %w", r.Written / kMB, w.error());
            return r;
        }
        // After the first block, then after each block that began a new 64 MiB.
        if (progress && r.Written % kProgressEvery < static_cast<int64_t>(kBlock))
            progress(r.Written + static_cast<int64_t>(n), size);
        r.Written += static_cast<int64_t>(n);
    }
    if (::fsync(fd.get()) != 0) {
        r.Status = base::Error::FromErrno("sync", errno);
        return r;
    }
    if (progress) progress(r.Written, size);
    return r;
}

base::Result<void> EraseVerify(const std::string& device, int64_t count, const ErasePattern& p) {
    // O_DIRECT reads the medium. Where the file cannot be opened so (a file system without
    // direct I/O), the cached pages are written back and dropped before reading.
    bool direct = true;
    base::Fd fd(::open(device.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC));
    if (!fd.valid() && errno == EINVAL) {
        direct = false;
        fd.reset(::open(device.c_str(), O_RDONLY | O_CLOEXEC));
    }
    if (!fd.valid()) return base::Error::FromErrno("reopen", errno);
    if (!direct) {
        ::fdatasync(fd.get());
        ::ioctl(fd.get(), BLKFLSBUF, 0);  // a block device's buffers; fails on a file
        ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_DONTNEED);
    }
    alignedBuf got(kBlock), want(kBlock);
    if (got.p == nullptr || want.p == nullptr)
        return base::Error::New("out of memory", base::ErrorCode::NoMemory);
    int64_t checked = 0;
    while (checked < count) {
        size_t n = static_cast<size_t>(std::min<int64_t>(kBlock, count - checked));
        // Direct reads go in whole 4 KiB pieces; a device's size is a whole number of them.
        size_t ask = direct ? (n + 4095) / 4096 * 4096 : n;
        ssize_t rd = ::pread(fd.get(), got.p, ask, checked);
        if (rd < 0 && errno == EINTR) continue;
        if (rd < 0 && direct && errno == EINVAL) {
            direct = false;  // a tail the device cannot read directly
            ::posix_fadvise(fd.get(), checked, 0, POSIX_FADV_DONTNEED);
            continue;
        }
        if (rd < 0) {
            int err = errno;
            return base::Error::FromErrno(base::Sprintf("read at %d MB", checked / kMB), err);
        }
        if (rd == 0) break;
        size_t have = std::min(static_cast<size_t>(rd), n);
        p.fill(static_cast<uint64_t>(checked), bytesOf(want.p, have));
        if (std::memcmp(got.p, want.p, have) != 0) {
            size_t i = 0;
            while (got.p[i] == want.p[i]) ++i;
            return base::Errorf("mismatch at offset %d (got 0x%02x, want 0x%02x)", checked + i,
                                static_cast<unsigned char>(got.p[i]),
                                static_cast<unsigned char>(want.p[i]));
        }
        checked += static_cast<int64_t>(have);
    }
    if (checked < count) return base::Errorf("read back only %d of %d bytes", checked, count);
    return {};
}

base::Result<base::Fd> HoldExclusive(const std::string& device) {
    base::Fd hold(::open(device.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC));
    if (!hold.valid()) return base::Error::FromErrno(base::Sprintf("open %s", device), errno);
    return hold;
}

bool IsNVMeNamespace(std::string_view path) {
    static const re2::RE2 re(R"(^/dev/nvme\d+n\d+$)");
    return re2::RE2::FullMatch(re2::StringPiece(path.data(), path.size()), re);
}

std::string NVMeFormatCommand(uint32_t nsid, int ses) {
    nvme_admin_cmd cmd{};
    static_assert(sizeof(cmd) == 72);
    cmd.opcode = 0x80;
    cmd.nsid = nsid;
    cmd.cdw10 = static_cast<uint32_t>(ses) << 9;
    cmd.timeout_ms = 120000;
    return std::string(reinterpret_cast<const char*>(&cmd), sizeof(cmd));
}

base::Result<void> NVMeFormat(const std::string& device, int ses) {
    base::Fd fd(::open(device.c_str(), O_RDWR | O_CLOEXEC));
    if (!fd.valid()) return base::Error::FromErrno(base::Sprintf("open %s", device), errno);
    int nsid = ::ioctl(fd.get(), NVME_IOCTL_ID);
    if (nsid < 0)
        return base::Error::FromErrno(base::Sprintf("NVME_IOCTL_ID on %s", device), errno);
    std::string record = NVMeFormatCommand(static_cast<uint32_t>(nsid), ses);
    nvme_admin_cmd cmd{};
    std::memcpy(&cmd, record.data(), sizeof(cmd));
    int status = ::ioctl(fd.get(), NVME_IOCTL_ADMIN_CMD, &cmd);
    if (status < 0)
        return base::Error::FromErrno(base::Sprintf("NVMe Format NVM (SES=%d) on %s", ses, device),
                                      errno);
    if (status > 0)
        return base::Errorf(
            "NVMe Format NVM (SES=%d) on %s: the controller answered status "
            "0x%x",
            ses, device, status);
    return {};
}

}  // namespace zelko::install
