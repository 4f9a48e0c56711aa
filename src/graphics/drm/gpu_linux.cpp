/*
 * Exercises an i915 GPU through the current Kernel and reports what happened as values or text.
 * The probe and the GEM round trip go through onFirstNode, which tries the device nodes in order
 * until one succeeds; the blitter copy and the dump use renderD128 alone. Buffers come from
 * createMappedBO and submissions go through pinnedExec. A node owns its descriptor and a bo only
 * borrows it, so a node has to outlive the buffers made on it.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/fmt.h"
#include "base/strings.h"
#include "graphics/drm/gpu.h"
#include "graphics/drm/internal/kernel.h"

namespace zelko::drm {

using internal::Kernel;

namespace {

// The order matters: the first node that succeeds is the one reported, and when all fail it is
// card0's error that the caller sees.
constexpr std::array<const char*, 3> kNodes = {"/dev/dri/renderD128", "/dev/dri/renderD129",
                                               "/dev/dri/card0"};
constexpr const char* kRenderNode = "/dev/dri/renderD128";
constexpr const char* kDebugSwitch = "/sys/module/drm/parameters/debug";

constexpr int kParamChipsetID = 4;
constexpr int kParamHasBLT = 11;
constexpr int kParamHasLLC = 17;
constexpr uint64_t kMmapWriteBack = 2;

// The low bits of the execbuffer flags choose the ring and the higher ones are options, so a ring
// number can be combined with options by OR.
constexpr uint64_t kExecRender = 1;
constexpr uint64_t kExecNoReloc = 0x800;
constexpr uint64_t kExecHandleLUT = 0x1000;
constexpr uint64_t kExecFenceOut = 0x20000;
// 16 for pinned plus 8 for 48-bit addresses.
constexpr uint64_t kObjectPinned48 = 24;  // EXEC_OBJECT_PINNED | EXEC_OBJECT_SUPPORTS_48B_ADDRESS

constexpr uint32_t kBatchEnd = 0x05000000;
// The zero after the end command pads the batch to 8 bytes; i915 refuses a batch length that is
// not a multiple of 8.
constexpr std::array<uint32_t, 2> kNoopBatch = {kBatchEnd, 0};
// The words 0x00100000 and 0x00200000 are the addresses at which BLTSelfTest pins the destination
// and the source, so both places have to change together. The twelve words make 48 bytes, again a
// multiple of 8.
constexpr std::array<uint32_t, 12> kBlitBatch = {
    0x54F00008, 0x03CC0040, 0, 0x00100010, 0x00100000, 0, 0, 64, 0x00200000, 0, kBatchEnd, 0};
constexpr uint64_t kBlitBytes = 16 * 16 * 4;

// A signal arriving again and again cannot keep the fence wait going for ever.
constexpr int kMaxPollTries = 16;

uint64_t userPtr(const void* p) {
    return reinterpret_cast<uintptr_t>(p);
}

// An open device node, closed when it goes.
class node {
  public:
    // Takes over the descriptor. Copying is deleted so that it is closed just once.
    node(Kernel& k, int fd) : k_(k), fd_(fd) {}
    ~node() { (void)k_.Close(fd_); }
    node(const node&) = delete;
    node& operator=(const node&) = delete;
    int fd() const { return fd_; }

  private:
    Kernel& k_;
    const int fd_;
};

base::Result<std::unique_ptr<node>> openNode(Kernel& k, const std::string& path) {
    const int fd = k.Open(path.c_str(), O_RDWR);
    if (fd < 0) return base::Error::FromErrno("open " + path, errno);
    return std::make_unique<node>(k, fd);
}

// A GEM buffer mapped for the CPU; closeBO's work is done when it goes.
struct bo {
    // The kernel and the descriptor are borrowed. The destructor still issues an ioctl on fd, so
    // the node must be open until then; callers get this by declaring the node before the buffer.
    Kernel& k;
    int fd;
    uint32_t handle = 0;
    uint8_t* mem = nullptr;
    size_t size = 0;

    bo(Kernel& kernel, int nodeFD) : k(kernel), fd(nodeFD) {}
    ~bo() {
        // Both steps are guarded because a bo may be dropped half built: handle is 0 until
        // GEM_CREATE succeeds and mem is null until the mapping does.
        if (mem != nullptr) (void)k.Munmap(mem, size);
        if (handle != 0) {
            internal::GemClose c{handle, 0};
            (void)k.Ioctl(fd, internal::kGemClose, &c);
        }
    }
    bo(const bo&) = delete;
    bo& operator=(const bo&) = delete;

    // Needs a mapped buffer at least as large as the words; nothing is checked here. Callers write
    // 8 or 48 bytes into 4096.
    void Write(std::span<const uint32_t> words) {
        std::memcpy(mem, words.data(), words.size_bytes());
    }
};

// createMappedBO; `mapWhat` names the mapping step in its error.
base::Result<std::unique_ptr<bo>> createMappedBO(Kernel& k, int fd, uint64_t size,
                                                 std::string_view mapWhat) {
    // The owner exists before the first ioctl, so each early return below releases whatever has
    // been obtained by then.
    auto b = std::make_unique<bo>(k, fd);
    internal::I915GemCreate create{};
    create.size = size;
    if (k.Ioctl(fd, internal::kI915GemCreate, &create) < 0) {
        return base::Errorf("GEM_CREATE: %w", internal::SysError(errno));
    }
    // Stored at once, so that a failure in the mapping steps still closes the handle.
    b->handle = create.handle;
    // The offset that comes back is a token for mmap on this descriptor, not a position in the
    // buffer.
    internal::I915GemMmapOffset off{};
    off.handle = b->handle;
    off.flags = kMmapWriteBack;
    if (k.Ioctl(fd, internal::kI915GemMmapOffset, &off) < 0) {
        return base::Errorf("GEM_MMAP_OFFSET: %w", internal::SysError(errno));
    }
    // GEMSelfTest can get here with a huge size: INT64_MAX rounds up to 2^63, one more than
    // SIZE_MAX / 2 where size_t has 64 bits, and is answered with ENOMEM without calling mmap.
    if (size > SIZE_MAX / 2) return base::Errorf("%s: %w", mapWhat, internal::SysError(ENOMEM));
    void* mem =
        k.Mmap(size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, static_cast<off_t>(off.offset));
    if (mem == MAP_FAILED) return base::Errorf("%s: %w", mapWhat, internal::SysError(errno));
    b->mem = static_cast<uint8_t*>(mem);
    b->size = size;
    return b;
}

// The context belongs to the open descriptor, and the kernel frees it when that is closed.
base::Result<uint32_t> createContext(Kernel& k, int fd) {
    internal::I915ContextCreate c{};
    if (k.Ioctl(fd, internal::kI915GemContextCreate, &c) < 0) {
        return base::Errorf("GEM_CONTEXT_CREATE: %w", internal::SysError(errno));
    }
    return c.ctxID;
}

// Submits the objects (the batch last); the system error number, 0 on success. The out-fence,
// when asked for, goes to *fence (-1 when none came back).
int pinnedExec(Kernel& k, int fd, std::span<internal::ExecObject2> objects, uint32_t batchLen,
               uint64_t flags, uint32_t ctx, int* fence = nullptr) {
    // i915 takes the last object as the batch, which is why the order of the list matters. The
    // context id travels in rsvd1.
    internal::ExecBuffer2 eb{};
    eb.buffersPtr = userPtr(objects.data());
    eb.bufferCount = static_cast<uint32_t>(objects.size());
    eb.batchLen = batchLen;
    eb.flags = flags;
    eb.rsvd1 = ctx;
    // Set before the ioctl, so a refused submission leaves -1 and not a stale descriptor.
    if (fence != nullptr) *fence = -1;
    if (k.Ioctl(fd, internal::kI915GemExecBuffer2WR, &eb) < 0) return errno;
    // The out-fence is in the upper half of rsvd2: 0x0000000700000000 gives descriptor 7. It is
    // read back only with the WR form of the ioctl. The caller then owns it; waitFence closes it.
    if (fence != nullptr && (flags & kExecFenceOut) != 0) *fence = static_cast<int>(eb.rsvd2 >> 32);
    return 0;
}

std::string errText(int err) {
    return internal::SysError(err).Message();
}

// Asks twice: the first call has no buffer and yields only the length, the second fills a string
// of that length.
base::Result<std::string> drmDriverName(Kernel& k, int fd) {
    internal::Version v{};
    if (k.Ioctl(fd, internal::kVersion, &v) < 0) {
        return base::Errorf("DRM_IOCTL_VERSION: %w", internal::SysError(errno));
    }
    // Bounds the allocation below, since the length comes from the driver.
    if (v.nameLen == 0 || v.nameLen > 256) {
        return base::Errorf("gpu: implausible driver name length %d", v.nameLen);
    }
    std::string name(v.nameLen, '\0');
    internal::Version again{};
    again.nameLen = v.nameLen;
    again.name = userPtr(name.data());
    if (k.Ioctl(fd, internal::kVersion, &again) < 0) {
        return base::Errorf("DRM_IOCTL_VERSION(name): %w", internal::SysError(errno));
    }
    // The second answer may give another length. A shorter one cuts the name; a longer one cannot
    // add bytes that were never stored.
    name.resize(std::min(v.nameLen, again.nameLen));
    return name;
}

base::Result<int> i915GetParam(Kernel& k, int fd, int param) {
    int value = 0;
    internal::I915GetParam p{};
    p.param = param;
    p.value = userPtr(&value);
    if (k.Ioctl(fd, internal::kI915GetParam, &p) < 0) {
        return base::Errorf("I915_GETPARAM(%d): %w", param, internal::SysError(errno));
    }
    return value;
}

// Only a failed version query or another driver is an error. A parameter that cannot be read
// becomes 0 or false, so a chipset id of 0 can also mean that the query failed.
base::Result<GPUInfo> probeNode(Kernel& k, int fd, const std::string& path) {
    const std::string driver = TRY(drmDriverName(k, fd));
    // Checked before the parameters are read, because driver-private ioctl numbers mean different
    // things to different drivers.
    if (driver != "i915") return base::Errorf("gpu: driver %q is not i915", driver);
    GPUInfo info;
    info.DevicePath = path;
    info.Driver = driver;
    info.ChipsetID = i915GetParam(k, fd, kParamChipsetID).value_or(0);
    info.HasBLT = i915GetParam(k, fd, kParamHasBLT).value_or(0) != 0;
    info.HasLLC = i915GetParam(k, fd, kParamHasLLC).value_or(0) != 0;
    return info;
}

base::Result<GEMResult> gemRoundtrip(Kernel& k, int fd, const std::string& path, uint64_t size) {
    auto b = TRY(createMappedBO(k, fd, size, "mmap GPU buffer"));
    // The pattern runs through all 256 byte values before it repeats, as 7 is odd: byte 0 is 90
    // and byte 24 is 258, stored as 2. A mapping of zeros therefore fails at byte 0.
    for (size_t i = 0; i < b->size; i++) b->mem[i] = static_cast<uint8_t>(i * 7 + 90);
    k.SyncMapping(b->mem, b->size);
    GEMResult r;
    r.DevicePath = path;
    r.Handle = b->handle;
    r.Size = static_cast<int64_t>(size);
    r.Correct = true;
    for (size_t i = 0; i < b->size; i++) {
        if (b->mem[i] != static_cast<uint8_t>(i * 7 + 90)) {
            r.Correct = false;
            r.FirstWrong = static_cast<int64_t>(i);
            break;
        }
    }
    if (!r.Correct) {
        r.AllZero = std::all_of(b->mem, b->mem + b->size, [](uint8_t c) { return c == 0; });
    }
    return r;
}

// Submits a batch that does nothing, to show whether submission works at all apart from the blit.
// Failures come back as text, so BLTSelfTest carries on and quotes them if its own submission gets
// nowhere.
std::string minimalExec(Kernel& k, int fd) {
    auto b = createMappedBO(k, fd, 4096, "mmap");
    if (!b.ok()) return "minimal: " + b.error().Message();
    auto ctx = createContext(k, fd);
    if (!ctx.ok()) return "minimal: " + ctx.error().Message();
    (*b)->Write(kNoopBatch);
    std::array<internal::ExecObject2, 1> objects{};
    objects[0].handle = (*b)->handle;
    const int err = pinnedExec(k, fd, objects, 8, kExecRender, *ctx);
    return "minimal(noop batch, ctx, pinned)=" + (err == 0 ? std::string("ok") : errText(err));
}

// Takes over the descriptor and closes it after polling. Zero and below count as no fence.
std::string waitFence(Kernel& k, int fd) {
    if (fd <= 0) return "fence=none";
    pollfd p{fd, POLLIN, 0};
    int r = -1;
    int err = 0;
    // Each retry after EINTR waits a full 1000 ms again, so 16 tries bound the wait at about 16
    // seconds. errno means something only when r is negative, hence the test of r first.
    for (int tries = 0; tries < kMaxPollTries; tries++) {
        r = k.Poll(&p, 1, 1000);
        err = errno;
        if (r >= 0 || err != EINTR) break;
    }
    (void)k.Close(fd);
    if (r < 0) return "fence-poll=" + errText(err);
    return r > 0 ? "fence=signalled" : "fence=timeout";
}

// Action 3 reads the log without clearing it. A refused or empty read gives no lines, not an
// error.
std::vector<std::string> syslogTail(Kernel& k) {
    constexpr int kSyslogReadAll = 3;
    constexpr size_t kLogBytes = 262144;
    constexpr size_t kTailLines = 40;
    std::vector<char> buf(kLogBytes);
    const int n = k.Syslog(kSyslogReadAll, buf.data(), static_cast<int>(buf.size()));
    if (n <= 0) return {};
    std::string_view text(buf.data(), std::min<size_t>(static_cast<size_t>(n), buf.size()));
    while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    std::vector<std::string> lines;
    size_t start = 0;
    // The bound is inclusive, and start moves past the end after the last line: for "a\nb" it goes
    // 0, 2, 4 and stops with two lines.
    while (start <= text.size()) {
        const size_t end = std::min(text.find('\n', start), text.size());
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    // The cut comes before diagDevice filters by word, so the dump may show far fewer than 40
    // lines.
    if (lines.size() > kTailLines) lines.erase(lines.begin(), lines.end() - kTailLines);
    return lines;
}

base::Result<std::string> readFile(Kernel& k, const std::string& path) {
    const int fd = k.Open(path.c_str(), O_RDONLY);
    if (fd < 0) return base::Error::FromErrno("open " + path, errno);
    std::string text;
    char buf[256];
    for (;;) {
        const ssize_t n = k.Read(fd, buf, sizeof buf);
        if (n < 0) {
            // Saved first, because Close may change errno.
            const int err = errno;
            (void)k.Close(fd);
            return base::Error::FromErrno("read " + path, err);
        }
        // The size is tested before the append, so the text can reach 4096 + 256 = 4352 bytes
        // before reading stops.
        if (n == 0 || text.size() > 4096) break;
        text.append(buf, std::min<size_t>(static_cast<size_t>(n), sizeof buf));
    }
    (void)k.Close(fd);
    return text;
}

base::Result<void> writeFile(Kernel& k, const std::string& path, std::string_view text) {
    const int fd = k.Open(path.c_str(), O_WRONLY);
    if (fd < 0) return base::Error::FromErrno("open " + path, errno);
    const ssize_t n = k.Write(fd, text.data(), text.size());
    // A short write sets no errno, so it is reported as EIO.
    const int err = n < 0 ? errno : EIO;
    (void)k.Close(fd);
    if (n != static_cast<ssize_t>(text.size())) return base::Error::FromErrno("write " + path, err);
    return {};
}

// The submission variants of the dump: twelve runs of the no-op batch.
void diagSubmissions(Kernel& k, int fd, const bo& batch, uint32_t ctx,
                     std::vector<std::string>& lines) {
    // Two batch lengths, three flag sets and two contexts make the twelve. A length of 0 lets i915
    // take the whole buffer as the batch.
    struct variant {
        const char* name;
        uint64_t flag;
    };
    constexpr std::array<variant, 3> variants = {
        variant{"none", 0}, variant{"NORELOC", kExecNoReloc}, variant{"LUT", kExecHandleLUT}};
    for (uint32_t blen : {0u, 8u}) {
        for (const variant& v : variants) {
            for (const auto& [ctxName, ctxID] : {std::pair<const char*, uint32_t>{"ctx0", 0},
                                                 std::pair<const char*, uint32_t>{"ctx", ctx}}) {
                // Built anew for each run, since the kernel may write an offset back into the
                // list.
                std::array<internal::ExecObject2, 1> objects{};
                objects[0].handle = batch.handle;
                const int err = pinnedExec(k, fd, objects, blen, kExecRender | v.flag, ctxID);
                lines.push_back(base::Sprintf("  blen=%-2d flags=RENDER|%-8s %-4s => %s", blen,
                                              v.name, ctxName, err == 0 ? "ok" : errText(err)));
            }
        }
    }
}

// Runs `step` on each node in turn, opened for it and closed after it: the first success,
// else the last node's error.
template <typename T, typename Step>
base::Result<T> onFirstNode(Kernel& k, Step step) {
    // Each failing node sets this and kNodes is not empty, so it holds an error whenever the loop
    // ends without a return.
    std::optional<base::Error> last;
    for (const char* path : kNodes) {
        auto n = openNode(k, path);
        if (!n.ok()) {
            last = n.error();
            continue;
        }
        // The node closes at the end of this round, so a step must return plain results and
        // release its buffers before it returns.
        base::Result<T> r = step((*n)->fd(), std::string(path));
        if (r.ok()) return r;
        last = r.error();
    }
    return *last;
}

// The dump from its fifth line on.
void diagDevice(Kernel& k, std::vector<std::string>& lines) {
    auto n = openNode(k, kRenderNode);
    if (!n.ok()) {
        lines.push_back(base::Sprintf("open render node: %v", n.error()));
        return;
    }
    const int fd = (*n)->fd();
    // A failed context does not end the dump: its id is taken as 0, and the "ctx" variants then
    // run on the default context like "ctx0". A missing node or batch does end it, before the
    // kernel log.
    auto ctx = createContext(k, fd);
    lines.push_back(base::Sprintf("context create: id=%d err=%s", ctx.value_or(0),
                                  ctx.ok() ? "<nil>" : ctx.error().Message()));
    auto batch = createMappedBO(k, fd, 4096, "mmap");
    if (!batch.ok()) {
        lines.push_back(base::Sprintf("batch bo: %v", batch.error()));
        return;
    }
    (*batch)->Write(kNoopBatch);
    diagSubmissions(k, fd, **batch, ctx.value_or(0), lines);
    lines.push_back("--- kernel log (i915/drm/gem/exec) ---");
    for (const std::string& line : syslogTail(k)) {
        const std::string lower = base::strings::ToLowerASCII(line);
        // Words match anywhere in the line, so "management" is kept for its "gem". The break keeps
        // a line with several of the words from being listed twice.
        for (std::string_view word : {"i915", "drm", "gem", "exec"}) {
            if (lower.find(word) != std::string::npos) {
                lines.push_back("  " + line);
                break;
            }
        }
    }
}

}  // namespace

std::string GPUInfo::String() const {
    return base::Sprintf("%s %s · chipset 0x%04x · %s (compositor still software)", DevicePath,
                         Driver, ChipsetID, HasBLT ? "BLT" : "no BLT");
}

base::Result<GPUInfo> ProbeGPU() {
    Kernel& k = internal::CurrentKernel();
    auto info = onFirstNode<GPUInfo>(
        k, [&](int fd, const std::string& path) { return probeNode(k, fd, path); });
    if (!info.ok()) return base::Errorf("gpu: probe: %w", info.error());
    return info;
}

// Rounding example: 1 gives 4096, 4096 stays as it is and 4097 gives 8192.
base::Result<GEMResult> GEMSelfTest(int64_t size) {
    Kernel& k = internal::CurrentKernel();
    // Rounded in 64 unsigned bits: no size a caller can give wraps.
    const uint64_t used = size <= 0 ? 4096 : (static_cast<uint64_t>(size) + 4095) / 4096 * 4096;
    auto r = onFirstNode<GEMResult>(
        k, [&](int fd, const std::string& path) { return gemRoundtrip(k, fd, path, used); });
    if (!r.ok()) return base::Errorf("gpu: gem: %w", r.error());
    return r;
}

// Only the node and the three buffers can produce an error. A refused context or submission
// returns a result with Correct still false and the reason in Detail.
base::Result<BLTResult> BLTSelfTest() {
    Kernel& k = internal::CurrentKernel();
    auto n = openNode(k, kRenderNode);
    if (!n.ok()) return base::Errorf("gpu: open render node: %w", n.error());
    const int fd = (*n)->fd();
    BLTResult r;
    r.DevicePath = kRenderNode;
    r.Width = 16;
    r.Height = 16;
    const std::string minimal = minimalExec(k, fd);

    auto src = createMappedBO(k, fd, 4096, "mmap");
    if (!src.ok()) return base::Errorf("src bo: %w", src.error());
    auto dst = createMappedBO(k, fd, 4096, "mmap");
    if (!dst.ok()) return base::Errorf("dst bo: %w", dst.error());
    auto batch = createMappedBO(k, fd, 4096, "mmap");
    if (!batch.ok()) return base::Errorf("batch bo: %w", batch.error());

    uint8_t* s = (*src)->mem;
    // Each of the 256 pixels gets four bytes; pixel 0 is 33, 123, 52, 255. None of those is 0, so
    // a destination that was never written differs at byte 0.
    for (uint32_t i = 0; i < 256; i++) {
        const auto v = static_cast<uint8_t>(i * 7 + 33);
        s[i * 4] = v;
        s[i * 4 + 1] = v ^ 0x5A;
        s[i * 4 + 2] = static_cast<uint8_t>(i * 7 + 52);
        s[i * 4 + 3] = 255;
    }
    std::memset((*dst)->mem, 0, (*dst)->size);
    (*batch)->Write(kBlitBatch);

    // The list must not move while the kernel reads it: a fixed array on this frame.
    std::array<internal::ExecObject2, 3> objects{};
    // The batch goes last. The addresses are 1 MiB apart, so the 4096-byte buffers cannot overlap,
    // and the first two are the ones written into kBlitBatch.
    objects[0].handle = (*dst)->handle;
    objects[0].offset = 0x100000;
    objects[1].handle = (*src)->handle;
    objects[1].offset = 0x200000;
    objects[2].handle = (*batch)->handle;
    objects[2].offset = 0x300000;
    // With no relocations the batch's addresses are used as they stand, so the kernel has to place
    // the buffers exactly there or refuse.
    for (auto& o : objects) o.flags = kObjectPinned48;

    auto ctx = createContext(k, fd);
    if (!ctx.ok()) {
        r.Detail = minimal + " | " + ctx.error().Message();
        return r;
    }
    struct ring {
        const char* name;
        uint64_t flag;
    };
    // The blitter ring comes first because the batch is a blit; the others are tried only while
    // submissions are refused.
    constexpr std::array<ring, 4> rings = {ring{"BLT", 3}, ring{"DEFAULT", 0}, ring{"RENDER", 1},
                                           ring{"BSD", 2}};
    std::vector<std::string> records;
    for (const ring& rg : rings) {
        int fence = -1;
        const int err = pinnedExec(k, fd, objects, sizeof kBlitBatch,
                                   rg.flag | kExecNoReloc | kExecFenceOut, *ctx, &fence);
        records.push_back(std::string(rg.name) + "=" +
                          (err == 0 ? std::string("ok") : errText(err)));
        // A refusal moves on to the next ring. The first accepted submission settles the result,
        // whether or not the bytes match.
        if (err != 0) continue;
        // The copy runs on after the ioctl returns, so the bytes are compared only after this
        // wait. A timeout does not stop the comparison; it just appears in Detail.
        const std::string fenceText = waitFence(k, fence);
        const std::string joined = base::strings::Join(records, ", ");
        const uint8_t* d = (*dst)->mem;
        for (uint64_t i = 0; i < kBlitBytes; i++) {
            if (d[i] != s[i]) {
                r.Detail =
                    base::Sprintf("submitted [%s] %s but byte %d differs (src %02x dst %02x)",
                                  joined, fenceText, i, s[i], d[i]);
                return r;
            }
        }
        r.Correct = true;
        r.Detail = "blitter copied all bytes correctly [" + joined + "] " + fenceText;
        return r;
    }
    r.Detail = minimal + " | no ring accepted: " + base::strings::Join(records, ", ");
    return r;
}

std::vector<std::string> GPUDiag() {
    Kernel& k = internal::CurrentKernel();
    std::vector<std::string> lines;
    // The wanted values are printed for the reader to compare; nothing here acts on a difference.
    lines.push_back(base::Sprintf("ioctl EXECBUFFER2 = 0x%08x  (want 0xc0406469)",
                                  internal::kI915GemExecBuffer2WR));
    lines.push_back(
        base::Sprintf("ioctl VERSION     = 0x%08x  (want 0xc0406400)", internal::kVersion));
    lines.push_back(base::Sprintf("ioctl CTX_CREATE  = 0x%08x", internal::kI915GemContextCreate));
    lines.push_back(base::Sprintf("sizeof execbuffer2 = %d (want 64), exec_object2 = %d (want 56)",
                                  sizeof(internal::ExecBuffer2), sizeof(internal::ExecObject2)));

    // The debug switch is turned on for the dump's kernel log and back to what it was after.
    const auto before = readFile(k, kDebugSwitch);
    // The old value has to be read before this write, or the restore would put back 0x1ff.
    const auto enabled = writeFile(k, kDebugSwitch, "0x1ff\n");
    lines.push_back(enabled.ok()
                        ? std::string("drm.debug: enabled 0x1ff")
                        : base::Sprintf("drm.debug: could not enable (%v)", enabled.error()));
    diagDevice(k, lines);
    // Written back only when the old value is known and the switch was really changed. diagDevice
    // reports its failures as lines and returns, so this step is reached after them too.
    if (before.ok() && !before->empty() && enabled.ok()) (void)writeFile(k, kDebugSwitch, *before);
    return lines;
}

}  // namespace zelko::drm
