#pragma once

// The kernel as this package sees it: the few system calls it makes, behind one interface so
// that tests can stand a fake card in for the real one, and the kernel's records and request
// numbers for the DRM and i915 ioctls, laid out as the kernel lays them out.

#include <linux/ioctl.h>
#include <poll.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "base/error.h"

namespace zelko::drm::internal {

// Each call returns what the system call of the same name returns and sets errno as it does.
class Kernel {
  public:
    virtual ~Kernel() = default;
    virtual int Open(const char* path, int flags) = 0;
    virtual int Close(int fd) = 0;
    virtual ssize_t Read(int fd, void* buf, size_t n) = 0;
    virtual ssize_t Write(int fd, const void* buf, size_t n) = 0;
    // Repeats a request the kernel interrupted (EINTR, EAGAIN), as every DRM client does.
    virtual int Ioctl(int fd, unsigned long request, void* arg) = 0;
    virtual void* Mmap(size_t length, int prot, int flags, int fd, off_t offset) = 0;
    virtual int Munmap(void* addr, size_t length) = 0;
    virtual int Poll(pollfd* fds, nfds_t n, int timeoutMs) = 0;
    virtual int Syslog(int action, char* buf, int len) = 0;
    // Orders the CPU's writes to a device mapping before the reads that follow, so that a
    // read-back reads the device and not what the compiler kept from the writes.
    virtual void SyncMapping(void* addr, size_t length) = 0;
};

// The kernel calls go to: the real one unless a test installed another.
Kernel& CurrentKernel();

// Installs a kernel for the lifetime of this object (tests); the earlier one comes back.
class ScopedKernel {
  public:
    explicit ScopedKernel(Kernel& k);
    ~ScopedKernel();
    ScopedKernel(const ScopedKernel&) = delete;
    ScopedKernel& operator=(const ScopedKernel&) = delete;

  private:
    Kernel* const previous_;
};

// A system error number as an error whose text is the platform's description of it.
base::Error SysError(int err);

// --- The kernel's records ---

struct ModeInfo {  // drm_mode_modeinfo
    uint32_t clock;
    uint16_t hdisplay, hsyncStart, hsyncEnd, htotal, hskew;
    uint16_t vdisplay, vsyncStart, vsyncEnd, vtotal, vscan;
    uint32_t vrefresh;
    uint32_t flags;
    uint32_t type;
    char name[32];
};
static_assert(sizeof(ModeInfo) == 68);

struct CardRes {  // drm_mode_card_res
    uint64_t fbIDPtr, crtcIDPtr, connectorIDPtr, encoderIDPtr;
    uint32_t countFbs, countCrtcs, countConnectors, countEncoders;
    uint32_t minWidth, maxWidth, minHeight, maxHeight;
};
static_assert(sizeof(CardRes) == 64);

struct GetConnector {  // drm_mode_get_connector
    uint64_t encodersPtr, modesPtr, propsPtr, propValuesPtr;
    uint32_t countModes, countProps, countEncoders;
    uint32_t encoderID, connectorID, connectorType, connectorTypeID, connection;
    uint32_t mmWidth, mmHeight, subpixel, pad;
};
static_assert(sizeof(GetConnector) == 80);

struct GetEncoder {  // drm_mode_get_encoder
    uint32_t encoderID, encoderType, crtcID, possibleCrtcs, possibleClones;
};
static_assert(sizeof(GetEncoder) == 20);

struct Crtc {  // drm_mode_crtc
    uint64_t setConnectorsPtr;
    uint32_t countConnectors, crtcID, fbID, x, y, gammaSize, modeValid;
    ModeInfo mode;
};
static_assert(sizeof(Crtc) == 104);

struct CreateDumb {  // drm_mode_create_dumb
    uint32_t height, width, bpp, flags, handle, pitch;
    uint64_t size;
};
static_assert(sizeof(CreateDumb) == 32);

struct MapDumb {  // drm_mode_map_dumb
    uint32_t handle, pad;
    uint64_t offset;
};
static_assert(sizeof(MapDumb) == 16);

struct DestroyDumb {  // drm_mode_destroy_dumb
    uint32_t handle;
};

struct FBCmd {  // drm_mode_fb_cmd
    uint32_t fbID, width, height, pitch, bpp, depth, handle;
};
static_assert(sizeof(FBCmd) == 28);

struct FBDirtyCmd {  // drm_mode_fb_dirty_cmd
    uint32_t fbID, flags, color, numClips;
    uint64_t clipsPtr;
};
static_assert(sizeof(FBDirtyCmd) == 24);

struct ClipRect {  // drm_clip_rect
    uint16_t x1, y1, x2, y2;
};

struct Version {  // drm_version
    int32_t major, minor, patchlevel;
    uint64_t nameLen;  // after four bytes of padding, as the kernel's size_t falls
    uint64_t name;
    uint64_t dateLen, date;
    uint64_t descLen, desc;
};
static_assert(sizeof(Version) == 64);

struct GemClose {  // drm_gem_close
    uint32_t handle, pad;
};

struct I915GetParam {  // drm_i915_getparam
    int32_t param;
    uint64_t value;  // a user pointer to an int
};
static_assert(sizeof(I915GetParam) == 16);

struct I915GemCreate {  // drm_i915_gem_create
    uint64_t size;
    uint32_t handle, pad;
};

struct I915GemMmapOffset {  // drm_i915_gem_mmap_offset
    uint32_t handle, pad;
    uint64_t offset, flags, extensions;
};
static_assert(sizeof(I915GemMmapOffset) == 32);

struct I915ContextCreate {  // drm_i915_gem_context_create
    uint32_t ctxID, pad;
};

struct ExecObject2 {  // drm_i915_gem_exec_object2
    uint32_t handle, relocCount;
    uint64_t relocsPtr, alignment, offset, flags, rsvd1, rsvd2;
};
static_assert(sizeof(ExecObject2) == 56);

struct ExecBuffer2 {  // drm_i915_gem_execbuffer2
    uint64_t buffersPtr;
    uint32_t bufferCount, batchStartOffset, batchLen, dr1, dr4, numCliprects;
    uint64_t cliprectsPtr, flags, rsvd1, rsvd2;
};
static_assert(sizeof(ExecBuffer2) == 64);

// --- Request numbers ---

inline constexpr unsigned long kSetMaster = _IO('d', 0x1e);
inline constexpr unsigned long kDropMaster = _IO('d', 0x1f);
inline constexpr unsigned long kVersion = _IOWR('d', 0x00, Version);
inline constexpr unsigned long kGemClose = _IOW('d', 0x09, GemClose);
inline constexpr unsigned long kGetResources = _IOWR('d', 0xA0, CardRes);
inline constexpr unsigned long kGetCrtc = _IOWR('d', 0xA1, Crtc);
inline constexpr unsigned long kSetCrtc = _IOWR('d', 0xA2, Crtc);
inline constexpr unsigned long kGetEncoder = _IOWR('d', 0xA6, GetEncoder);
inline constexpr unsigned long kGetConnector = _IOWR('d', 0xA7, GetConnector);
inline constexpr unsigned long kAddFB = _IOWR('d', 0xAE, FBCmd);
inline constexpr unsigned long kRmFB = _IOWR('d', 0xAF, unsigned int);
inline constexpr unsigned long kDirtyFB = _IOWR('d', 0xB1, FBDirtyCmd);
inline constexpr unsigned long kCreateDumb = _IOWR('d', 0xB2, CreateDumb);
inline constexpr unsigned long kMapDumb = _IOWR('d', 0xB3, MapDumb);
inline constexpr unsigned long kDestroyDumb = _IOWR('d', 0xB4, DestroyDumb);

// The i915 driver's requests start at the DRM command base, 0x40.
inline constexpr unsigned long kI915GetParam = _IOWR('d', 0x40 + 0x06, I915GetParam);
inline constexpr unsigned long kI915GemCreate = _IOWR('d', 0x40 + 0x1b, I915GemCreate);
inline constexpr unsigned long kI915GemMmapOffset = _IOWR('d', 0x40 + 0x24, I915GemMmapOffset);
inline constexpr unsigned long kI915GemExecBuffer2WR = _IOWR('d', 0x40 + 0x29, ExecBuffer2);
inline constexpr unsigned long kI915GemContextCreate = _IOWR('d', 0x40 + 0x2d, I915ContextCreate);

}  // namespace zelko::drm::internal
