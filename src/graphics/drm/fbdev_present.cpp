#include "graphics/drm/fbdev_present.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "base/fmt.h"
#include "base/strings.h"
#include "graphics/drm/internal/kernel.h"

namespace zelko::drm {

namespace {

// Framebuffers a card may list; a larger count is taken as this many.
constexpr uint64_t kMaxFramebuffers = 256;

base::Result<uint32_t> primaryFBID(internal::Kernel& k, int fd) {
    internal::CardRes res{};
    if (k.Ioctl(fd, internal::kGetResources, &res) < 0) {
        return base::Error::New("get resources");
    }
    if (res.countFbs == 0) {
        return base::Error::New("no framebuffers");
    }
    // The kernel writes no more ids than there is room for; the first is the one wanted.
    std::vector<uint32_t> ids(std::min<uint64_t>(res.countFbs, kMaxFramebuffers));
    internal::CardRes again{};
    again.countFbs = static_cast<uint32_t>(ids.size());
    again.fbIDPtr = reinterpret_cast<uintptr_t>(ids.data());
    if (k.Ioctl(fd, internal::kGetResources, &again) < 0) {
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
    internal::Kernel& k = internal::CurrentKernel();
    const int fd = k.Open("/dev/dri/card0", O_RDWR);
    if (fd < 0) {
        return base::Error::FromErrno("open /dev/dri/card0", errno);
    }
    if (k.Ioctl(fd, internal::kSetMaster, nullptr) < 0) {
        const int err = errno;
        (void)k.Close(fd);
        return base::Errorf("drm: set master: %w", internal::SysError(err));
    }
    auto id = primaryFBID(k, fd);
    if (!id.ok() || *id == 0) {
        (void)k.Ioctl(fd, internal::kDropMaster, nullptr);
        (void)k.Close(fd);
        const base::Error cause = id.ok() ? base::Error::New("fb id 0") : id.error();
        return base::Errorf("drm: no primary fb: %w", cause);
    }
    return std::unique_ptr<FBDEVPresent>(new FBDEVPresent(k, fd, *id));
}

FBDEVPresent::~FBDEVPresent() {
    Close();
}

void FBDEVPresent::DirtyRect(int x, int y, int w, int h) {
    if (fd_ < 0 || w <= 0 || h <= 0) {
        return;
    }
    // The corners are sent as the kernel's 16-bit values, unclipped; the sums are taken in 64
    // bits so that a rectangle at the end of int's range does not overflow.
    internal::ClipRect clip{static_cast<uint16_t>(x), static_cast<uint16_t>(y),
                            static_cast<uint16_t>(int64_t{x} + w),
                            static_cast<uint16_t>(int64_t{y} + h)};
    internal::FBDirtyCmd cmd{};
    cmd.fbID = fbID_;
    cmd.numClips = 1;
    cmd.clipsPtr = reinterpret_cast<uintptr_t>(&clip);
    (void)kernel_->Ioctl(fd_, internal::kDirtyFB, &cmd);
}

void FBDEVPresent::DirtyFull() {
    if (fd_ < 0) {
        return;
    }
    internal::FBDirtyCmd cmd{};
    cmd.fbID = fbID_;
    (void)kernel_->Ioctl(fd_, internal::kDirtyFB, &cmd);
}

void FBDEVPresent::Close() {
    if (fd_ < 0) {
        return;
    }
    (void)kernel_->Ioctl(fd_, internal::kDropMaster, nullptr);
    (void)kernel_->Close(fd_);
    fd_ = -1;
}

}  // namespace zelko::drm
