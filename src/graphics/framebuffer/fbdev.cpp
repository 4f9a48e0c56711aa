// Opening the screen from a Linux fbdev device, and ranking the devices there are.

#include <fcntl.h>
#include <linux/fb.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "base/file.h"
#include "base/fmt.h"
#include "base/io.h"
#include "base/strconv.h"
#include "base/strings.h"
#include "graphics/drm/fbdev_present.h"
#include "graphics/framebuffer/fbdev_internal.h"
#include "graphics/framebuffer/framebuffer.h"

namespace zelko::framebuffer {

namespace internal {

int Sys::Open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    return fd < 0 ? -errno : fd;
}

// A call interrupted by a signal is repeated, so callers never see -EINTR.
int Sys::Ioctl(int fd, unsigned long request, void* arg) {
    int r;
    do {
        r = ::ioctl(fd, request, arg);
    } while (r < 0 && errno == EINTR);
    return r < 0 ? -errno : r;
}

void* Sys::Map(int fd, size_t len, int* err) {
    void* p = ::mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        *err = errno;
        return nullptr;
    }
    return p;
}

void Sys::Unmap(void* p, size_t len) {
    ::munmap(p, len);
}

void Sys::Close(int fd) {
    ::close(fd);
}

namespace {
Sys realSys;
Sys* current = &realSys;
}  // namespace

Sys& CurrentSys() {
    return *current;
}

// Remembers the Sys that was current, so scopes can nest as long as they end in reverse order.
ScopedSys::ScopedSys(Sys& s) : prev_(current) {
    current = &s;
}
ScopedSys::~ScopedSys() {
    current = prev_;
}

// Groups are tried from the top and the first match wins, so a name that fits several takes the
// earliest: "virtiodrmfb" scores 90, not 70, and "EFI VGA" scores 100, not 10. An unknown or empty
// name gets 50, which still ranks above the plain EFI drivers.
int ScoreDriver(std::string_view name) {
    const std::string n = base::strings::ToLowerASCII(name);
    auto has = [&n](std::initializer_list<std::string_view> words) {
        return std::any_of(words.begin(), words.end(),
                           [&n](std::string_view w) { return n.find(w) != std::string::npos; });
    };
    if (has({"bochs", "qemu", "vga"})) {
        return 100;
    }
    if (has({"virtio"})) {
        return 90;
    }
    if (has({"simple", "drm"})) {
        return 70;
    }
    if (has({"efi", "gop"})) {
        return 10;
    }
    return 50;
}

}  // namespace internal

namespace {

std::string baseName(std::string_view path) {
    const size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Errors go into ec instead of being thrown: an unreadable directory ends the loop, and names
// gathered before the error are kept. The result is never empty, since /dev/fb0 stands in when
// nothing was found.
std::vector<std::string> listFBDevs() {
    std::vector<std::string> paths;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(internal::CurrentSys().graphicsRoot, ec), end;
         !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with("fb")) {
            paths.push_back("/dev/" + name);
        }
    }
    if (paths.empty()) {
        return {"/dev/fb0"};
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Maps a device path to its sysfs entry by the last component, so "/dev/fb0" reads fb0/name under
// graphicsRoot. A failed read gives an empty name, not an error.
std::string driverName(std::string_view path) {
    auto text =
        base::ReadFile(internal::CurrentSys().graphicsRoot + "/" + baseName(path) + "/name", 4096);
    return text.ok() ? std::string(base::strconv::TrimSpace(*text)) : std::string();
}

// The system's text of an error number alone, as the cause of a framebuffer error.
base::Error sysError(int negErr) {
    return base::Error::FromErrno("", -negErr);
}

}  // namespace

// Fills in what the fbdev opener sets beside the public constructors.
struct FBAccess {
    // Until closeFn_ is set, each failing step has to close fd itself; after that the descriptor
    // and the mapping belong to the FB's close function.
    static base::Result<std::unique_ptr<FB>> openDev(const std::string& path) {
        internal::Sys& sys = internal::CurrentSys();
        const int fd = sys.Open(path);
        if (fd < 0) {
            return base::Errorf("framebuffer: open %s: %w", path, sysError(fd));
        }
        fb_var_screeninfo var{};
        if (const int r = sys.Ioctl(fd, FBIOGET_VSCREENINFO, &var); r < 0) {
            sys.Close(fd);
            return base::Errorf("framebuffer: get var screeninfo: %w", sysError(r));
        }
        fb_fix_screeninfo fix{};
        if (const int r = sys.Ioctl(fd, FBIOGET_FSCREENINFO, &fix); r < 0) {
            sys.Close(fd);
            return base::Errorf("framebuffer: get fix screeninfo: %w", sysError(r));
        }
        const uint32_t bpp = var.bits_per_pixel;
        if (bpp != 32 && bpp != 24) {
            sys.Close(fd);
            return base::Errorf("framebuffer: need 32bpp or 24bpp, got %dbpp", bpp);
        }
        // A device larger than any screen is a damaged report, not something to map.
        const int64_t xres = var.xres, yres = var.yres;
        // These bounds also keep the later arithmetic in range: at most 16384 * 4 = 65536 bytes a
        // row, which fits the int strides, and 1 GiB for a whole RAM buffer.
        if (xres < 1 || yres < 1 || xres > 16384 || yres > 16384) {
            sys.Close(fd);
            return base::Errorf("framebuffer: implausible mode %dx%d", xres, yres);
        }
        int64_t lineLen = fix.line_length;
        // A driver that reports no line length is taken to pack its rows: 1024 pixels at 24bpp
        // make 3072 bytes.
        if (lineLen == 0) {
            lineLen = xres * (bpp == 32 ? 4 : 3);
        }
        // The mapping covers at least the visible rows even if the driver reports less memory:
        // 1024x768 with 4096-byte lines needs 3145728 bytes, whatever smem_len says.
        const int64_t mapLen = std::max<int64_t>(fix.smem_len, lineLen * yres);
        int err = 0;
        void* p = sys.Map(fd, static_cast<size_t>(mapLen), &err);
        if (p == nullptr) {
            sys.Close(fd);
            return base::Errorf("framebuffer: mmap %d bytes: %w", mapLen, sysError(-err));
        }
        std::unique_ptr<FB> fb(new FB);
        fb->mem_ = std::span<uint8_t>(static_cast<uint8_t*>(p), static_cast<size_t>(mapLen));
        fb->w_ = fb->devW_ = static_cast<int>(xres);
        fb->h_ = fb->devH_ = static_cast<int>(yres);
        fb->scale_ = 1;
        // stride_ describes the buffer that is drawn into, at four bytes a pixel whatever the
        // device's depth; hwStride_ is the device's own row length. They differ at 24bpp or when
        // the device pads its rows.
        fb->stride_ = static_cast<int>(xres * 4);
        fb->hwStride_ = static_cast<int>(lineLen);
        fb->bpp24_ = bpp == 24;
        fb->devPath_ = path;
        const bool shadow = drm::ShadowFBDriver(driverName(path));
        // Drawing goes straight into device memory only if its layout is exactly that of the back
        // buffer. A 1366-pixel row takes 5464 bytes, so a device with 5504-byte lines gets a RAM
        // buffer, as do 24bpp modes and shadow drivers.
        if (!shadow && bpp == 32 && fb->stride_ == lineLen && mapLen >= lineLen * yres) {
            fb->buf_ = fb->mem_.data();
            fb->bufLen_ = static_cast<size_t>(lineLen * yres);
            fb->bufIsMem_ = true;
        } else {
            fb->useRAM(static_cast<size_t>(xres * yres * 4));
        }
        fb->closeFn_ = [p, mapLen, fd]() -> base::Result<void> {
            internal::CurrentSys().Unmap(p, static_cast<size_t>(mapLen));
            internal::CurrentSys().Close(fd);
            return {};
        };
        // A presenter that cannot be opened is not an error: the FB is still returned, without
        // present_ being set here.
        if (shadow) {
            auto present = drm::OpenFBDEVPresent();
            if (present.ok()) {
                fb->present_ = std::move(*present);
            }
        }
        return fb;
    }
};

std::vector<Candidate> RankCandidates() {
    std::vector<Candidate> out;
    for (const std::string& p : listFBDevs()) {
        Candidate c{p, driverName(p), 0};
        c.score = internal::ScoreDriver(c.name);
        out.push_back(std::move(c));
    }
    // Highest score first, equal scores by path, so the order does not depend on the directory
    // listing. With efifb on fb0 (10) and a virtio driver on fb1 (90), fb1 leads. Paths compare as
    // text, which puts fb10 before fb2.
    std::stable_sort(out.begin(), out.end(), [](const Candidate& a, const Candidate& b) {
        return a.score != b.score ? a.score > b.score : a.path < b.path;
    });
    return out;
}

// Judges the top-ranked candidate by name without opening it; Open may settle on a lower one if
// that device fails.
bool BestScanoutIsShadow() {
    const std::vector<Candidate> c = RankCandidates();
    return !c.empty() && drm::ShadowFBDriver(c.front().name);
}

void LogCandidates() {
    for (const Candidate& c : RankCandidates()) {
        (void)base::Stdout().Write(
            base::Sprintf("  fb candidate: %s (%s, score %d)\n", c.path, c.name, c.score));
    }
}

// A given path is the only one tried, with no fallback to other devices. With an empty path the
// candidates are opened in rank order until one succeeds; if all fail, the caller gets the error
// of the last one, not of the best-ranked.
base::Result<std::unique_ptr<FB>> FB::Open(std::string_view path) {
    if (!path.empty()) {
        return FBAccess::openDev(std::string(path));
    }
    base::Result<std::unique_ptr<FB>> last = base::Error::New("framebuffer: no fbdev nodes");
    for (const Candidate& c : RankCandidates()) {
        last = FBAccess::openDev(c.path);
        if (last.ok()) {
            return last;
        }
    }
    return last;
}

}  // namespace zelko::framebuffer
