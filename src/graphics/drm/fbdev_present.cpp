#include "graphics/drm/fbdev_present.h"

#include <fcntl.h>
#include <linux/types.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/strings.h"

namespace zelko::drm {

namespace {

// The kernel's records for the three requests used here.
struct cardRes {
    uint64_t fbIDPtr, crtcIDPtr, connectorIDPtr, encoderIDPtr;
    uint32_t countFbs, countCrtcs, countConnectors, countEncoders;
    uint32_t minWidth, maxWidth, minHeight, maxHeight;
};
struct fbDirtyCmd {
    uint32_t fbID, flags, color, numClips;
    uint64_t clipsPtr;
};
struct clipRect {
    uint16_t x1, y1, x2, y2;
};

constexpr unsigned long kSetMaster = _IO('d', 0x1e);
constexpr unsigned long kDropMaster = _IO('d', 0x1f);
constexpr unsigned long kGetResources = _IOWR('d', 0xA0, cardRes);
constexpr unsigned long kDirtyFB = _IOWR('d', 0xB1, fbDirtyCmd);

int retryIoctl(int fd, unsigned long req, void* arg) {
    int r;
    do {
        r = ::ioctl(fd, req, arg);
    } while (r < 0 && (errno == EINTR || errno == EAGAIN));
    return r;
}

base::Result<uint32_t> primaryFBID(int fd) {
    cardRes res{};
    if (retryIoctl(fd, kGetResources, &res) < 0) {
        return base::Error::New("get resources");
    }
    if (res.countFbs == 0) {
        return base::Error::New("no framebuffers");
    }
    std::vector<uint32_t> ids(res.countFbs);
    cardRes again{};
    again.countFbs = res.countFbs;
    again.fbIDPtr = reinterpret_cast<uintptr_t>(ids.data());
    if (retryIoctl(fd, kGetResources, &again) < 0) {
        return base::Error::New("get fb ids");
    }
    return ids[0];
}

}  // namespace

bool ShadowFBDriver(std::string_view driverName) {
    const std::string n = base::strings::ToLowerASCII(driverName);
    for (std::string_view w : {"simple", "drm", "virtio", "bochs"}) {
        if (n.find(w) != std::string::npos) {
            return true;
        }
    }
    return false;
}

base::Result<std::unique_ptr<FBDEVPresent>> OpenFBDEVPresent() {
    const int fd = ::open("/dev/dri/card0", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return base::Error::FromErrno("open /dev/dri/card0", errno);
    }
    if (retryIoctl(fd, kSetMaster, nullptr) < 0) {
        const int err = errno;
        ::close(fd);
        return base::Error::WithCause("drm: set master: " + std::string(std::strerror(err)),
                                      base::Error::FromErrno("set master", err));
    }
    auto id = primaryFBID(fd);
    if (!id.ok() || *id == 0) {
        (void)retryIoctl(fd, kDropMaster, nullptr);
        ::close(fd);
        const base::Error cause = id.ok() ? base::Error::New("fb id 0") : id.error();
        return base::Error::WithCause("drm: no primary fb: " + cause.Message(), cause);
    }
    return std::unique_ptr<FBDEVPresent>(new FBDEVPresent(fd, *id));
}

FBDEVPresent::~FBDEVPresent() {
    Close();
}

void FBDEVPresent::DirtyRect(int x, int y, int w, int h) {
    if (fd_ < 0 || w <= 0 || h <= 0) {
        return;
    }
    clipRect clip{static_cast<uint16_t>(x), static_cast<uint16_t>(y), static_cast<uint16_t>(x + w),
                  static_cast<uint16_t>(y + h)};
    fbDirtyCmd cmd{};
    cmd.fbID = fbID_;
    cmd.numClips = 1;
    cmd.clipsPtr = reinterpret_cast<uintptr_t>(&clip);
    (void)retryIoctl(fd_, kDirtyFB, &cmd);
}

void FBDEVPresent::DirtyFull() {
    if (fd_ < 0) {
        return;
    }
    fbDirtyCmd cmd{};
    cmd.fbID = fbID_;
    (void)retryIoctl(fd_, kDirtyFB, &cmd);
}

void FBDEVPresent::Close() {
    if (fd_ < 0) {
        return;
    }
    (void)retryIoctl(fd_, kDropMaster, nullptr);
    ::close(fd_);
    fd_ = -1;
}

}  // namespace zelko::drm
