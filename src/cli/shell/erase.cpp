// The secure-erase command. Every pass is a fixed function of the byte offset, so the verify
// can regenerate any stretch of the last one; the verify reads past the page cache, so what
// it compares is what the medium holds.

#include "cli/shell/erase.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/nvme_ioctl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <regex>
#include <vector>

#include "base/file.h"
#include "base/fmt.h"
#include "cli/shell/shell.h"

namespace zelko::shell {

namespace {

constexpr size_t kBlock = size_t{1} << 20;
// A multiple of kBlock, which lets erasePass detect a new stretch from the start offset of a
// block.
constexpr int64_t kProgressEvery = int64_t{64} << 20;
// Sizes in messages are whole units of 2^20 bytes, rounded down.
constexpr int64_t kMB = int64_t{1} << 20;

void fillZeros(uint64_t, char* buf, size_t n) {
    std::memset(buf, 0x00, n);
}
void fillOnes(uint64_t, char* buf, size_t n) {
    std::memset(buf, 0xFF, n);
}
void fillRandom(uint64_t offset, char* buf, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        // The offset is cut to 32 bits here, which is why the pattern repeats every 4 GiB.
        uint32_t x = static_cast<uint32_t>(offset + i);
        // Unsigned arithmetic wraps, so the result is the same on every run. Offset 0 gives b =
        // 0x42D0D7C4 and the byte 0x42; offset 1 gives 0x48678BC1 and 0x48.
        uint32_t b = x * 0x0596B3FDu + 0x42D0D7C4u;
        buf[i] = static_cast<char>((b ^ (b >> 15)) >> 24);
    }
}

// A buffer aligned for O_DIRECT.
struct alignedBuf {
    // aligned_alloc wants a size that is a multiple of the alignment, so n must be a multiple of
    // 4096, as kBlock is. The pointer is null when memory runs out, and the user of the buffer has
    // to check it.
    explicit alignedBuf(size_t n) : p(static_cast<char*>(std::aligned_alloc(4096, n))) {}
    ~alignedBuf() { std::free(p); }
    alignedBuf(const alignedBuf&) = delete;
    alignedBuf& operator=(const alignedBuf&) = delete;
    char* p;
};

}  // namespace

const erasePattern kEraseZeros{"zeros", fillZeros};
const erasePattern kEraseOnes{"ones (0xFF)", fillOnes};
const erasePattern kEraseRandom{"random", fillRandom};

passResult erasePass(const std::string& device, const erasePattern& p,
                     const eraseProgress& progress) {
    passResult r;
    base::Fd fd(::open(device.c_str(), O_WRONLY | O_CLOEXEC));
    if (!fd.valid()) {
        r.status = base::Error::FromErrno(base::Sprintf("open %s", device), errno);
        return r;
    }
    // Seeking to the end gives the size of a block device as well as of a file. A size of 0 is an
    // error too, reported as EINVAL because the successful seek set no errno.
    off_t size = ::lseek(fd.get(), 0, SEEK_END);
    if (size < 1) {
        r.status = base::Error::FromErrno(base::Sprintf("cannot size %s", device),
                                          size < 0 ? errno : EINVAL);
        return r;
    }
    // Sizing left the position at the end, so it has to go back before the first write.
    if (::lseek(fd.get(), 0, SEEK_SET) != 0) {
        r.status = base::Error::FromErrno("seek", errno);
        return r;
    }
    std::vector<char> buf(kBlock);
    while (r.written < size) {
        // The last block may be short: 1.5 MiB is written as 1 MiB and then 512 KiB.
        size_t n = static_cast<size_t>(std::min<int64_t>(kBlock, size - r.written));
        p.fill(static_cast<uint64_t>(r.written), buf.data(), n);
        if (auto w = base::WriteAll(fd.get(), std::string_view(buf.data(), n), device); !w.ok()) {
            r.status = base::Errorf("write at %d MB: %w", r.written / kMB, w.error());
            return r;
        }
        // After the first block, then after each block that began a new 64 MiB.
        if (progress && r.written % kProgressEvery < static_cast<int64_t>(kBlock))
            progress(r.written + static_cast<int64_t>(n), size);
        // Advanced only after the whole block was written, so a failed pass reports complete
        // blocks. Until here r.written is the start offset of the current block, which the
        // pattern, the error text and the progress test all rely on.
        r.written += static_cast<int64_t>(n);
    }
    // Writes only reach the page cache at first, so an error of the medium may show up no earlier
    // than here.
    if (::fsync(fd.get()) != 0) {
        r.status = base::Error::FromErrno("sync", errno);
        return r;
    }
    // The last block seldom begins a new stretch, so this call makes sure the caller sees done
    // equal to size.
    if (progress) progress(r.written, size);
    return r;
}

base::Result<void> eraseVerify(const std::string& device, int64_t count, const erasePattern& p) {
    // O_DIRECT reads the medium. Where the file cannot be opened so (a file system without
    // direct I/O), the cached pages are written back and dropped before reading.
    bool direct = true;
    base::Fd fd(::open(device.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC));
    // Only EINVAL leads to the cached way; any other failure of the open is reported below.
    if (!fd.valid() && errno == EINVAL) {
        direct = false;
        fd.reset(::open(device.c_str(), O_RDONLY | O_CLOEXEC));
    }
    if (!fd.valid()) return base::Error::FromErrno("reopen", errno);
    // The order matters: POSIX_FADV_DONTNEED drops only clean pages, so data still waiting to be
    // written has to go out first.
    if (!direct) {
        ::fdatasync(fd.get());
        ::ioctl(fd.get(), BLKFLSBUF, 0);  // a block device's buffers; fails on a file
        ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_DONTNEED);
    }
    // Direct reads need aligned memory, which a std::vector does not promise.
    alignedBuf got(kBlock), want(kBlock);
    if (got.p == nullptr || want.p == nullptr)
        return base::Error::New("out of memory", base::ErrorCode::NoMemory);
    int64_t checked = 0;
    while (checked < count) {
        size_t n = static_cast<size_t>(std::min<int64_t>(kBlock, count - checked));
        // Direct reads go in whole 4 KiB pieces; a device's size is a whole number of them.
        size_t ask = direct ? (n + 4095) / 4096 * 4096 : n;
        // The offset is passed explicitly, so an interrupted or short read is simply continued
        // from checked. With 10 bytes left a direct read asks for 4096.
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
        // The device ended before count bytes; the check after the loop turns this into an error.
        if (rd == 0) break;
        // A direct read rounded up can return more than was wanted; what lies beyond count is not
        // compared.
        size_t have = std::min(static_cast<size_t>(rd), n);
        p.fill(static_cast<uint64_t>(checked), want.p, have);
        if (std::memcmp(got.p, want.p, have) != 0) {
            // memcmp has already found a difference within these bytes, so the scan stops before
            // have. Adding i to checked gives the offset on the device.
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

std::string nvmeFormatCommand(uint32_t nsid, int ses) {
    nvme_admin_cmd cmd{};
    // nvmeFormat copies the record back into this struct, and the header promises 72 bytes.
    static_assert(sizeof(cmd) == 72);
    cmd.opcode = 0x80;
    cmd.nsid = nsid;
    // The setting sits in bits 11:9 of dword 10: 1 becomes 0x200 and 2 becomes 0x400.
    cmd.cdw10 = static_cast<uint32_t>(ses) << 9;
    cmd.timeout_ms = 120000;
    return std::string(reinterpret_cast<const char*>(&cmd), sizeof(cmd));
}

base::Result<void> nvmeFormat(const std::string& device, int ses) {
    base::Fd fd(::open(device.c_str(), O_RDWR | O_CLOEXEC));
    if (!fd.valid()) return base::Error::FromErrno(base::Sprintf("open %s", device), errno);
    // The namespace id comes back as the result of the ioctl itself, so a negative value is the
    // failure.
    int nsid = ::ioctl(fd.get(), NVME_IOCTL_ID);
    if (nsid < 0)
        return base::Error::FromErrno(base::Sprintf("NVME_IOCTL_ID on %s", device), errno);
    std::string record = nvmeFormatCommand(static_cast<uint32_t>(nsid), ses);
    nvme_admin_cmd cmd{};
    std::memcpy(&cmd, record.data(), sizeof(cmd));
    // There are three outcomes: negative is a failure of the call with errno set, positive is the
    // status the controller answered, and 0 is success.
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

void Shell::cmdSecErase(const std::vector<std::string>& args) {
    lastExit_ = 1;  // 0 only after a verified overwrite or a Format that succeeded
    bool yes = false, dod = false, random = false;
    int ses = 0;
    std::string device;
    // Flags and device may come in any order. Of several devices the last counts, and so does the
    // later of --crypto and --fmt. An unknown flag ends the command before any device is opened,
    // even after --yes.
    for (const std::string& a : args) {
        if (a == "--yes") {
            yes = true;
        } else if (a == "--random") {
            random = true;
        } else if (a == "--dod") {
            dod = true;
        } else if (a == "--crypto") {
            ses = 2;
        } else if (a == "--fmt" || a == "--format") {
            ses = 1;
        } else if (!a.empty() && a[0] == '-') {
            println("secure-erase: unknown flag " + a);
            return;
        } else {
            device = a;
        }
    }
    if (device.empty()) {
        println(
            "usage: secure-erase /dev/sdX --yes [--random|--dod] | /dev/nvme0n1 --yes "
            "--crypto|--fmt");
        return;
    }
    // rfind with position 0 tests whether the text starts with the prefix; the path is not
    // resolved here.
    if (device.rfind("/dev/", 0) != 0) {
        println("secure-erase: refusing " + device +
                " — only an explicit /dev/... device may be erased");
        return;
    }
    if (!requireRootOrOwner("secure-erase")) return;
    // By device number, after following links: a partition's own path, or a link to the
    // disk, is judged as the device it names.
    if (auto in = diskFree(device, disks_.host); !in.ok()) {
        // Relies on the message of diskFree beginning with "in use: ", whose length is cut off so
        // that the reason follows the dash directly.
        println("secure-erase: refusing " + device + " — " +
                in.error().Message().substr(std::string_view("in use: ").size()));
        return;
    }
    // Branches off before the --yes check because the Format command has its own warning. --random
    // and --dod have no effect on this way.
    if (ses != 0) return cmdNVMeFormat(device, ses, yes);
    if (!yes) {
        printf("secure-erase: this ERASES ALL DATA on %s. Re-run with --yes to proceed.\n", device);
        return;
    }
    // Held exclusively for the whole run: nothing can mount it between the passes.
    base::Fd hold(::open(device.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC));
    // The descriptor stays open until the function returns, which covers the verify too. erasePass
    // opens the device again without O_EXCL, so this hold does not shut out its own writes.
    if (!hold.valid()) {
        printf("secure-erase: refusing %s — %s\n", device, errnoText(errno));
        return;
    }
    std::vector<const erasePattern*> passes = {&kEraseZeros};
    // --dod takes precedence over --random. Its random pass comes last and is therefore the one
    // verified.
    if (dod) {
        passes = {&kEraseZeros, &kEraseOnes, &kEraseRandom};
    } else if (random) {
        passes = {&kEraseRandom};
    }
    int64_t written = 0;
    for (size_t i = 0; i < passes.size(); ++i) {
        auto progress = [&](int64_t done, int64_t size) {
            printf("\r  pass %d/%d (%s) %d/%d MB", i + 1, passes.size(), passes[i]->name,
                   done / kMB, size / kMB);
        };
        passResult r = erasePass(device, *passes[i], progress);
        // The progress text rewrites one line with \r; this ends that line before a message or the
        // next pass, also after a failure.
        println("");
        if (!r.status.ok()) {
            println("secure-erase: " + r.status.error().Message());
            return;
        }
        written = r.written;
    }
    // The list has at least one entry in each branch, so back() is valid. Only the last pass can
    // be read back, since it overwrote those before it.
    const erasePattern& last = *passes.back();
    printf("  wrote %d MB in %d pass(es). verifying last pass (%s)…\n", written / kMB,
           passes.size(), last.name);
    if (auto v = eraseVerify(device, written, last); !v.ok()) {
        println("secure-erase: VERIFY FAILED: " + v.error().Message());
        return;
    }
    printf("secure-erase: %s wiped and verified (%d MB, %d pass, %s)\n", device, written / kMB,
           passes.size(), last.name);
    lastExit_ = 0;
}

void Shell::cmdNVMeFormat(const std::string& device, int ses, bool yes) {
    lastExit_ = 1;
    // Accepts /dev/nvme0n1, but neither the partition /dev/nvme0n1p1 nor the controller
    // /dev/nvme0.
    static const std::regex kNamespace("^/dev/nvme\\d+n\\d+$");
    if (!std::regex_match(device, kNamespace)) {
        println(
            "secure-erase: --crypto/--fmt need a whole NVMe namespace like /dev/nvme0n1, "
            "not " +
            device);
        return;
    }
    std::string text = ses == 2 ? "cryptographic erase (SES=2)" : "user-data erase (SES=1)";
    if (!yes) {
        printf(
            "secure-erase: this issues an NVMe Format %s on %s — ALL DATA gone, "
            "unrecoverable. Re-run with --yes.\n",
            text, device);
        return;
    }
    printf("  NVMe Format %s on %s…\n", text, device);
    // Nothing is read back after a Format; success rests on the controller answering with status
    // 0.
    if (auto r = nvmeFormat(device, ses); !r.ok()) {
        println("secure-erase: " + r.error().Message());
        return;
    }
    printf("secure-erase: %s formatted (%s) — controller reports success\n", device, text);
    lastExit_ = 0;
}

}  // namespace zelko::shell
