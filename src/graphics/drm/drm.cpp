#include "graphics/drm/drm.h"

#include <fcntl.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/fmt.h"
#include "graphics/drm/internal/kernel.h"

// Opening a card, in steps:
//  1. open the card and take DRM master;
//  2. learn the CRTC and connector ids (two GETRESOURCES: counts, then ids);
//  3. per connector: its best mode, an encoder and a CRTC that encoder can drive;
//  4. save what the CRTC shows, allocate a dumb buffer of the mode's size, show it.
// Close undoes 4 and 1: the saved configuration comes back before the buffer goes, so the
// console the CRTC showed before is shown again.

namespace zelko::drm {

using internal::Kernel;
using internal::ModeInfo;

namespace {

// Upper bounds for counts the kernel reports, checked before anything is allocated for them:
// real cards have a handful of each.
constexpr uint64_t kMaxObjects = 256;
constexpr uint64_t kMaxModes = 1024;
constexpr uint64_t kMaxEncoders = 32;
// A connector whose mode list keeps changing is asked this many times for it.
constexpr int kModeTries = 3;

// The mode taken when a connector lists none that can be read.
constexpr ModeInfo mode1080p60 = {
    .clock = 148500,
    .hdisplay = 1920,
    .hsyncStart = 2008,
    .hsyncEnd = 2052,
    .htotal = 2200,
    .hskew = 0,
    .vdisplay = 1080,
    .vsyncStart = 1084,
    .vsyncEnd = 1089,
    .vtotal = 1125,
    .vscan = 0,
    .vrefresh = 60,
    .flags = 0,
    .type = 0,
    .name = "1920x1080",
};

uint64_t userPtr(const void* p) {
    return reinterpret_cast<uintptr_t>(p);
}

// One allocated scan-out buffer.
struct dumbBuf {
    uint8_t* mem = nullptr;
    uint32_t fbID = 0;
    uint32_t handle = 0;
    uint32_t pitch = 0;
    uint64_t size = 0;
};

void freeBuffer(Kernel& k, int fd, dumbBuf& b) {
    if (b.fbID != 0) {
        uint32_t id = b.fbID;
        (void)k.Ioctl(fd, internal::kRmFB, &id);
    }
    if (b.mem != nullptr) (void)k.Munmap(b.mem, b.size);
    if (b.handle != 0) {
        internal::DestroyDumb d{b.handle};
        (void)k.Ioctl(fd, internal::kDestroyDumb, &d);
    }
    b = {};
}

base::Result<dumbBuf> allocateBuffer(Kernel& k, int fd, uint32_t width, uint32_t height) {
    internal::CreateDumb create{};
    create.height = height;
    create.width = width;
    create.bpp = 32;
    if (k.Ioctl(fd, internal::kCreateDumb, &create) < 0 || create.handle == 0 || create.size == 0) {
        return base::Error::New("drm: create dumb buffer failed");
    }
    dumbBuf b;
    b.handle = create.handle;
    b.pitch = create.pitch;
    b.size = create.size;
    // The buffer must hold its rows as they are laid out and fit this address space.
    if (uint64_t{b.pitch} < uint64_t{width} * 4 || b.pitch > INT32_MAX ||
        b.size < uint64_t{b.pitch} * height || b.size > SIZE_MAX / 2) {
        freeBuffer(k, fd, b);
        return base::Error::New("drm: create dumb buffer failed");
    }
    internal::MapDumb map{};
    map.handle = b.handle;
    if (k.Ioctl(fd, internal::kMapDumb, &map) < 0) {
        freeBuffer(k, fd, b);
        return base::Error::New("drm: map dumb buffer failed");
    }
    void* mem =
        k.Mmap(b.size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, static_cast<off_t>(map.offset));
    if (mem == MAP_FAILED) {
        const int err = errno;
        freeBuffer(k, fd, b);
        return base::Errorf("drm: mmap dumb buffer: %w", internal::SysError(err));
    }
    b.mem = static_cast<uint8_t*>(mem);
    internal::FBCmd fb{};
    fb.width = width;
    fb.height = height;
    fb.pitch = b.pitch;
    fb.bpp = 32;
    fb.depth = 24;
    fb.handle = b.handle;
    if (k.Ioctl(fd, internal::kAddFB, &fb) < 0) {
        freeBuffer(k, fd, b);
        return base::Error::New("drm: add framebuffer failed");
    }
    b.fbID = fb.fbID;
    return b;
}

// The connector's first mode of the highest refresh rate; the built-in 1080p mode when it
// lists none that can be read.
ModeInfo pickBestMode(Kernel& k, int fd, uint32_t connectorID, uint64_t count) {
    for (int tries = 0; tries < kModeTries; tries++) {
        if (count == 0 || count > kMaxModes) return mode1080p60;
        std::vector<ModeInfo> modes(count);
        internal::GetConnector conn{};
        conn.connectorID = connectorID;
        conn.countModes = static_cast<uint32_t>(count);
        conn.modesPtr = userPtr(modes.data());
        if (k.Ioctl(fd, internal::kGetConnector, &conn) < 0 || conn.countModes == 0) {
            return mode1080p60;
        }
        // NOTE: the kernel fills the list only when all of its modes fit; a list that grew
        // since the count was taken came back unfilled and is asked for again.
        if (conn.countModes > count) {
            count = conn.countModes;
            continue;
        }
        size_t best = 0;
        for (size_t i = 1; i < conn.countModes; i++) {
            if (modes[i].vrefresh > modes[best].vrefresh) best = i;
        }
        return modes[best];
    }
    return mode1080p60;
}

// The connector's encoders to try: its current one, else those it could use.
std::vector<uint32_t> encoderCandidates(Kernel& k, int fd, const internal::GetConnector& conn) {
    if (conn.encoderID != 0) return {conn.encoderID};
    const uint64_t count = conn.countEncoders;
    if (count == 0 || count > kMaxEncoders) return {};
    std::vector<uint32_t> ids(count);
    internal::GetConnector again{};
    again.connectorID = conn.connectorID;
    again.countEncoders = static_cast<uint32_t>(count);
    again.encodersPtr = userPtr(ids.data());
    if (k.Ioctl(fd, internal::kGetConnector, &again) < 0 || again.countEncoders == 0 ||
        again.countEncoders > count) {
        return {};
    }
    ids.resize(again.countEncoders);
    return ids;
}

// The encoder's current CRTC, else the first listed CRTC its mask allows; 0 when none.
uint32_t crtcForEncoder(Kernel& k, int fd, uint32_t encoderID, const std::vector<uint32_t>& crtcs) {
    internal::GetEncoder enc{};
    enc.encoderID = encoderID;
    if (k.Ioctl(fd, internal::kGetEncoder, &enc) < 0) return 0;
    if (enc.crtcID != 0) return enc.crtcID;
    for (size_t i = 0; i < crtcs.size() && i < 32; i++) {
        if (crtcs[i] != 0 && (enc.possibleCrtcs & (1u << i)) != 0) return crtcs[i];
    }
    return 0;
}

struct output {
    uint32_t connectorID = 0;
    uint32_t crtcID = 0;
    ModeInfo mode{};
};

// What an open Surface holds.
struct surfaceState {
    Kernel* kernel = nullptr;  // the kernel the card was opened on, for every later call
    std::string path;
    int fd = -1;
    uint32_t fbID = 0, handle = 0, crtcID = 0, connectorID = 0;
    ModeInfo mode{};
    dumbBuf buf;
    std::optional<internal::Crtc> saved;  // what the CRTC showed before, when it was known
};

}  // namespace

struct Surface::State : surfaceState {};

struct SurfaceAccess {
    static std::unique_ptr<Surface> New(surfaceState st) {
        std::unique_ptr<Surface> s(new Surface());
        s->Mem = {st.buf.mem, static_cast<size_t>(st.buf.size)};
        s->W = st.mode.hdisplay;
        s->H = st.mode.vdisplay;
        s->Pitch = static_cast<int>(st.buf.pitch);
        s->Rate = static_cast<int>(st.mode.vrefresh);
        s->st_ = std::make_unique<Surface::State>();
        static_cast<surfaceState&>(*s->st_) = std::move(st);
        return s;
    }
};

namespace {

// Steps 2 and 3: the first connector with a mode, an encoder and a CRTC for it.
base::Result<output> findOutput(Kernel& k, int fd) {
    internal::CardRes res{};
    if (k.Ioctl(fd, internal::kGetResources, &res) < 0) {
        return base::Error::New("drm: get resources failed");
    }
    if (res.countConnectors == 0 || res.countCrtcs == 0) {
        return base::Errorf("drm: no outputs (%d connectors, %d CRTCs)", res.countConnectors,
                            res.countCrtcs);
    }
    std::vector<uint32_t> crtcs(std::min<uint64_t>(res.countCrtcs, kMaxObjects));
    std::vector<uint32_t> connectors(std::min<uint64_t>(res.countConnectors, kMaxObjects));
    internal::CardRes ids{};
    ids.countCrtcs = static_cast<uint32_t>(crtcs.size());
    ids.crtcIDPtr = userPtr(crtcs.data());
    ids.countConnectors = static_cast<uint32_t>(connectors.size());
    ids.connectorIDPtr = userPtr(connectors.data());
    if (k.Ioctl(fd, internal::kGetResources, &ids) < 0) {
        return base::Error::New("drm: get resource IDs failed");
    }
    // The kernel writes no more ids than there was room for, but may report more.
    crtcs.resize(std::min<uint64_t>(crtcs.size(), ids.countCrtcs));
    connectors.resize(std::min<uint64_t>(connectors.size(), ids.countConnectors));

    for (uint32_t connectorID : connectors) {
        if (connectorID == 0) continue;
        ModeInfo first{};
        internal::GetConnector conn{};
        conn.connectorID = connectorID;
        conn.countModes = 1;
        conn.modesPtr = userPtr(&first);
        if (k.Ioctl(fd, internal::kGetConnector, &conn) < 0 || conn.countModes == 0) continue;
        const ModeInfo mode = pickBestMode(k, fd, connectorID, conn.countModes);
        for (uint32_t encoderID : encoderCandidates(k, fd, conn)) {
            if (encoderID == 0) continue;
            const uint32_t crtcID = crtcForEncoder(k, fd, encoderID, crtcs);
            if (crtcID != 0) return output{connectorID, crtcID, mode};
        }
    }
    return base::Error::New("drm: no connected output with a usable CRTC");
}

// Steps 2 to 4 on a card held as master; the caller drops master and closes on an error.
base::Result<surfaceState> setUp(Kernel& k, int fd) {
    const output out = TRY(findOutput(k, fd));
    surfaceState st;
    st.kernel = &k;
    st.fd = fd;
    st.crtcID = out.crtcID;
    st.connectorID = out.connectorID;
    st.mode = out.mode;
    internal::Crtc saved{};
    saved.crtcID = out.crtcID;
    if (k.Ioctl(fd, internal::kGetCrtc, &saved) == 0) st.saved = saved;

    st.buf = TRY(allocateBuffer(k, fd, out.mode.hdisplay, out.mode.vdisplay));
    uint32_t connectorID = out.connectorID;
    internal::Crtc set{};
    set.crtcID = out.crtcID;
    set.fbID = st.buf.fbID;
    set.setConnectorsPtr = userPtr(&connectorID);
    set.countConnectors = 1;
    set.modeValid = 1;
    set.mode = out.mode;
    if (k.Ioctl(fd, internal::kSetCrtc, &set) < 0) {
        freeBuffer(k, fd, st.buf);
        return base::Error::New("drm: set CRTC failed (mode not supported?)");
    }
    st.fbID = st.buf.fbID;
    st.handle = st.buf.handle;
    return st;
}

base::Result<std::unique_ptr<Surface>> openCard(const std::string& path) {
    Kernel& k = internal::CurrentKernel();
    const int fd = k.Open(path.c_str(), O_RDWR);
    if (fd < 0) return base::Errorf("drm: open %s: %w", path, internal::SysError(errno));
    if (k.Ioctl(fd, internal::kSetMaster, nullptr) < 0) {
        const int err = errno;
        (void)k.Close(fd);
        if (err == EBUSY) return base::Errorf("drm: %s busy (a compositor holds DRM master)", path);
        return base::Errorf("drm: set master on %s: %w", path, internal::SysError(err));
    }
    auto st = setUp(k, fd);
    if (!st.ok()) {
        (void)k.Ioctl(fd, internal::kDropMaster, nullptr);
        (void)k.Close(fd);
        return std::move(st).error();
    }
    st->path = path;
    return SurfaceAccess::New(std::move(*st));
}

}  // namespace

base::Result<std::unique_ptr<Surface>> Open(std::string_view cardPath) {
    if (!cardPath.empty()) return openCard(std::string(cardPath));
    std::optional<base::Error> last;
    for (const char* path : {"/dev/dri/card0", "/dev/dri/card1"}) {
        auto s = openCard(path);
        if (s.ok()) return s;
        last = std::move(s).error();
    }
    return *last;
}

Surface::~Surface() {
    (void)Close();
}

void Surface::DirtyRect(int x, int y, int w, int h) {
    if (!st_ || st_->fd < 0 || w <= 0 || h <= 0) return;
    // In 64 bits: a large screen's area times 9 passes int's range.
    int64_t x0 = x, y0 = y, cw = w, ch = h;
    if (x0 < 0) {
        cw += x0;
        x0 = 0;
    }
    if (y0 < 0) {
        ch += y0;
        y0 = 0;
    }
    cw = std::min<int64_t>(cw, int64_t{W} - x0);
    ch = std::min<int64_t>(ch, int64_t{H} - y0);
    if (cw <= 0 || ch <= 0) return;

    internal::FBDirtyCmd cmd{};
    cmd.fbID = st_->fbID;
    internal::ClipRect clip{};
    if (cw * ch < int64_t{W} * H * 9 / 10) {
        clip = {static_cast<uint16_t>(x0), static_cast<uint16_t>(y0),
                static_cast<uint16_t>(x0 + cw), static_cast<uint16_t>(y0 + ch)};
        cmd.numClips = 1;
        cmd.clipsPtr = userPtr(&clip);
    }
    (void)st_->kernel->Ioctl(st_->fd, internal::kDirtyFB, &cmd);
}

base::Result<void> Surface::Close() {
    if (!st_ || st_->fd < 0) return {};
    Kernel& k = *st_->kernel;
    const int fd = st_->fd;
    if (st_->saved && st_->saved->modeValid != 0) {
        internal::Crtc restore = *st_->saved;
        uint32_t connectorID = st_->connectorID;
        restore.setConnectorsPtr = userPtr(&connectorID);
        restore.countConnectors = 1;
        (void)k.Ioctl(fd, internal::kSetCrtc, &restore);
    }
    freeBuffer(k, fd, st_->buf);
    Mem = {};
    (void)k.Ioctl(fd, internal::kDropMaster, nullptr);
    st_->fd = -1;
    if (k.Close(fd) < 0)
        return base::Errorf("drm: close %s: %w", st_->path, internal::SysError(errno));
    return {};
}

}  // namespace zelko::drm
