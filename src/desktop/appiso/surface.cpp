#include "desktop/appiso/surface.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "base/fmt.h"
#include "core/svc/sockdir.h"
#include "desktop/appiso/internal/mapguard.h"
#include "desktop/wm/window.h"
#include "graphics/framebuffer/framebuffer.h"

namespace zelko::appiso {

using base::Error;
using base::ErrorCode;
using base::Result;

// The header's words by index; byte offset = 4 × index.
enum class Surface::Word : size_t {
    Magic = 0,
    Version = 1,
    Sequence = 2,
    MaxW = 3,
    MaxH = 4,
    RequestedW = 5,
    RequestedH = 6,
    PresentCount = 7,
    Buf0W = 8,
    Buf0H = 9,
    Buf1W = 10,
    Buf1H = 11,
    Generation = 12,
    NextGeneration = 13,
    AliveCount = 14,
    AppPID = 15,
};

namespace {

constexpr std::string_view kSuffix = ".surface";

Error sizeError(int64_t w, int64_t h) {
    return Error::New("appmanifest: surface size " + std::to_string(w) + "x" + std::to_string(h),
                      ErrorCode::InvalidArgument);
}

Error malformed(std::string text) {
    return Error::New(std::move(text), ErrorCode::Malformed);
}

// maxW × maxH × 8 + 64, or false when that does not fit 64 bits.
bool fileBytesFor(uint64_t maxW, uint64_t maxH, uint64_t* out) {
    uint64_t pixels = 0, bytes = 0;
    return !__builtin_mul_overflow(maxW, maxH, &pixels) &&
           !__builtin_mul_overflow(pixels, uint64_t{8}, &bytes) &&
           !__builtin_add_overflow(bytes, uint64_t{kSurfaceHeaderBytes}, out);
}

// The stale file of an earlier surface: a regular file of ours. A symlink, a directory or
// anything of another user's is left for the exclusive create to refuse.
void removeStale(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return;
    // NOTE: should a symlink replace the file between lstat and unlink, unlink removes the
    // symlink itself; nothing is ever followed.
    ::unlink(path.c_str());
}

// Maps `len` bytes of `fd` shared, readable and writable.
Result<uint8_t*> mapShared(int fd, size_t len, const std::string& path) {
    void* p = ::mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) return Error::FromErrno("appmanifest: map " + path, errno);
    return static_cast<uint8_t*>(p);
}

}  // namespace

Surface::Surface(std::string path, base::Fd fd, uint8_t* mem, size_t mapLen, dev_t dev, ino_t ino)
    : path_(std::move(path)),
      fd_(std::move(fd)),
      mem_(mem),
      mapLen_(mapLen),
      dev_(dev),
      ino_(ino),
      // The other process may shorten the file; a page it took away reads as zeros here.
      guard_(mem != nullptr ? internal::guardMapping(mem, mapLen) : -1) {}

Surface::~Surface() {
    Close();
}

void Surface::Close() {
    if (closed_) return;
    closed_ = true;
    internal::unguardMapping(guard_);
    guard_ = -1;
    if (mem_ != nullptr) ::munmap(mem_, mapLen_);
    mem_ = nullptr;
    fd_.reset();
    if (!owner_) return;
    // The path may name a newer file by now (a later creation under the same name replaced
    // ours); that one is not ours to delete.
    struct stat st;
    if (::lstat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_)
        ::unlink(path_.c_str());
}

uint32_t Surface::load(Word w) const {
    if (mem_ == nullptr) return 0;
    // NOTE: the mapping is page-aligned, so every header word is naturally aligned.
    auto* word = reinterpret_cast<uint32_t*>(mem_ + static_cast<size_t>(w) * 4);
    return std::atomic_ref<uint32_t>(*word).load(std::memory_order_acquire);
}

void Surface::store(Word w, uint32_t v) {
    if (mem_ == nullptr) return;
    auto* word = reinterpret_cast<uint32_t*>(mem_ + static_cast<size_t>(w) * 4);
    std::atomic_ref<uint32_t>(*word).store(v, std::memory_order_release);
}

uint8_t* Surface::buffer(uint32_t i) const {
    return mem_ + kSurfaceHeaderBytes + size_t{i} * size_t(maxW_) * size_t(maxH_) * 4;
}

bool Surface::framefits(uint64_t w, uint64_t h) const {
    return w * h <= uint64_t(maxW_) * uint64_t(maxH_);
}

uint64_t Surface::Bytes() const {
    return uint64_t(maxW_) * uint64_t(maxH_) * 8 + kSurfaceHeaderBytes;
}

bool Surface::Fits(int w, int h) const {
    return w > 0 && w <= maxW_ && h > 0 && h <= maxH_;
}

void Surface::Request(int w, int h) {
    w = std::min(w, maxW_);
    h = std::min(h, maxH_);
    if (w <= 0 || h <= 0) return;
    if (load(Word::RequestedW) != uint32_t(w)) store(Word::RequestedW, uint32_t(w));
    if (load(Word::RequestedH) != uint32_t(h)) store(Word::RequestedH, uint32_t(h));
}

std::pair<uint32_t, uint32_t> Surface::Requested() const {
    return {load(Word::RequestedW), load(Word::RequestedH)};
}

// The two counters have one writer each (the compositor), so a load and a store raise them.
void Surface::Present() {
    store(Word::PresentCount, load(Word::PresentCount) + 1);
}

uint32_t Surface::PresentCount() const {
    return load(Word::PresentCount);
}

void Surface::Alive() {
    store(Word::AliveCount, load(Word::AliveCount) + 1);
}

uint32_t Surface::AliveCount() const {
    return load(Word::AliveCount);
}

uint32_t Surface::NextGen() const {
    return load(Word::NextGeneration);
}

void Surface::SetNextGen(uint32_t gen) {
    store(Word::NextGeneration, gen);
}

uint32_t Surface::Seq() const {
    return load(Word::Sequence);
}

pid_t Surface::AppPID() const {
    return static_cast<pid_t>(load(Word::AppPID));
}

void Surface::SetAppPID(pid_t pid) {
    store(Word::AppPID, static_cast<uint32_t>(pid));
}

std::span<uint8_t> Surface::Back(int w, int h) {
    if (mem_ == nullptr || w < 1 || h < 1 || !framefits(uint64_t(w), uint64_t(h))) return {};
    const uint32_t back = 1 - (load(Word::Sequence) & 1);
    return {buffer(back), size_t(w) * size_t(h) * 4};
}

void Surface::Publish(int i, int w, int h) {
    if ((i != 0 && i != 1) || w < 1 || h < 1 || !framefits(uint64_t(w), uint64_t(h))) return;
    // The size words go first: a reader that sees the new sequence sees the sizes it names.
    store(i == 0 ? Word::Buf0W : Word::Buf1W, uint32_t(w));
    store(i == 0 ? Word::Buf0H : Word::Buf1H, uint32_t(h));
    uint32_t next = (load(Word::Sequence) & ~1u) + 2;
    // After 2^31 frames the count starts again at 1, never at 0: 0 means nothing published.
    if (next == 0) next = 2;
    store(Word::Sequence, next | uint32_t(i));
}

bool Surface::HasNewFrame() const {
    if (internal::mappingFaulted(guard_)) return false;  // nothing whole comes any more
    return (load(Word::Sequence) >> 1) != blitted_;
}

bool Surface::Blit(wm::Canvas& canvas) {
    // 1. The sequence before the size words and the pixels it points at.
    const uint32_t seq = load(Word::Sequence);
    if (mem_ == nullptr || seq == 0 || internal::mappingFaulted(guard_)) return false;
    const uint32_t i = seq & 1;
    // 2. The size words are the application's: trusted only as far as the buffer reaches.
    const uint32_t w = load(i == 0 ? Word::Buf0W : Word::Buf1W);
    const uint32_t h = load(i == 0 ? Word::Buf0H : Word::Buf1H);
    if (w == 0 || h == 0 || !framefits(w, h)) return false;
    // From here w × h ≤ kSurfaceMaxPixels: both sides and the row stride fit an int.
    const size_t len = size_t{w} * size_t{h} * 4;
    auto fb = framebuffer::FB::NewShared({buffer(i), len}, int(w), int(h));
    if (fb == nullptr) return false;
    canvas.BlitFB(fb.get(), 0, 0);
    blitted_ = seq >> 1;
    // The file was shortened while the frame was copied: what was drawn is partly zeros.
    return !internal::mappingFaulted(guard_);
}

Result<std::string> SurfacePath(std::string_view instance, uint32_t gen) {
    if (instance.empty() ||
        instance.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos)
        return Error::New(base::Sprintf("appmanifest: bad instance name %q", instance),
                          ErrorCode::InvalidArgument);
    const std::string dir = TRY(svc::SockDir());
    std::string name = std::string(instance) + std::string(kSuffix);
    if (gen > 0) name += "." + std::to_string(gen);
    return base::JoinPath(dir, name);
}

std::string nextSurfacePath(std::string_view path, uint32_t gen) {
    // Only the file name is looked at: a directory called "x.surface" stays as it is.
    const size_t slash = path.rfind('/');
    const size_t nameAt = slash == std::string_view::npos ? 0 : slash + 1;
    std::string out(path);
    // The last ".surface" is the suffix SurfacePath added, whatever the instance name holds.
    const size_t at = path.rfind(kSuffix);
    if (at != std::string_view::npos && at >= nameAt) out.resize(at + kSuffix.size());
    if (gen > 0) out += "." + std::to_string(gen);
    return out;
}

std::pair<int, int> allocSizeFor(int wantW, int wantH, int screenW, int screenH) {
    auto side = [](int want, int screen) {
        int64_t v = std::max<int64_t>(want, 256);
        v = (v + 127) / 128 * 128;
        if (screen >= 1 && screen < v) v = screen;
        return int(std::min<int64_t>(v, INT32_MAX / 128 * 128));
    };
    return {side(wantW, screenW), side(wantH, screenH)};
}

Result<std::unique_ptr<Surface>> CreateSurface(std::string_view path, int width, int height,
                                               uint32_t gen) {
    // 1. The size.
    if (width <= 0 || height <= 0 || int64_t{width} * int64_t{height} > kSurfaceMaxPixels)
        return sizeError(width, height);
    const std::string p(path);
    // 2. A new file, never one that is there already: a stale surface of ours is removed
    // first; whatever else is at the path makes the exclusive create fail.
    removeStale(p);
    base::Fd fd(::open(p.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) return Error::FromErrno("appmanifest: create " + p, errno);
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) {
        const int err = errno;
        ::unlink(p.c_str());
        return Error::FromErrno("appmanifest: stat " + p, err);
    }
    // 3. Its size, all zero, and the mapping.
    const uint64_t bytes = uint64_t(width) * uint64_t(height) * 8 + kSurfaceHeaderBytes;
    if (::ftruncate(fd.get(), off_t(bytes)) != 0) {
        const int err = errno;
        ::unlink(p.c_str());
        return Error::FromErrno("appmanifest: size " + p, err);
    }
    auto mem = mapShared(fd.get(), size_t(bytes), p);
    if (!mem.ok()) {
        ::unlink(p.c_str());
        return mem.error();
    }
    std::unique_ptr<Surface> s(
        new Surface(p, std::move(fd), mem.value(), size_t(bytes), st.st_dev, st.st_ino));
    s->owner_ = true;
    s->maxW_ = width;
    s->maxH_ = height;
    s->gen_ = gen;
    // 4. The creator's words, the magic last: a reader that sees it sees the rest.
    s->store(Surface::Word::MaxW, uint32_t(width));
    s->store(Surface::Word::MaxH, uint32_t(height));
    s->store(Surface::Word::Generation, gen);
    s->store(Surface::Word::Version, kSurfaceVersion);
    s->store(Surface::Word::Magic, kSurfaceMagic);
    return s;
}

Result<std::unique_ptr<Surface>> OpenSurface(std::string_view path) {
    const std::string p(path);
    // 1. The file itself, never a symlink's target.
    base::Fd fd(::open(p.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return Error::FromErrno("appmanifest: open " + p, errno);
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return Error::FromErrno("appmanifest: stat " + p, errno);
    if (!S_ISREG(st.st_mode)) return malformed("appmanifest: not a surface: " + p);
    if (uint64_t(st.st_size) < kSurfaceHeaderBytes)
        return malformed("appmanifest: surface too small: " + p);
    // 2. The whole file, as long as it is now.
    const size_t len = size_t(st.st_size);
    uint8_t* mem = TRY(mapShared(fd.get(), len, p));
    std::unique_ptr<Surface> s(new Surface(p, std::move(fd), mem, len, st.st_dev, st.st_ino));
    // 3. The header, checked before any of its sizes is used (an early return closes s).
    if (s->load(Surface::Word::Magic) != kSurfaceMagic)
        return malformed("appmanifest: not a surface: " + p);
    if (const uint32_t v = s->load(Surface::Word::Version); v != kSurfaceVersion)
        return malformed("appmanifest: surface version " + std::to_string(v) + ", want " +
                         std::to_string(kSurfaceVersion));
    const uint32_t maxW = s->load(Surface::Word::MaxW);
    const uint32_t maxH = s->load(Surface::Word::MaxH);
    uint64_t need = 0;
    if (maxW == 0 || maxH == 0 || !fileBytesFor(maxW, maxH, &need) || need > len)
        return malformed("appmanifest: surface truncated: " + p);
    if (uint64_t{maxW} * uint64_t{maxH} > uint64_t(kSurfaceMaxPixels)) return sizeError(maxW, maxH);
    // The sizes are kept as read here; the header's copies are never trusted again.
    s->maxW_ = int(maxW);
    s->maxH_ = int(maxH);
    s->gen_ = s->load(Surface::Word::Generation);
    return s;
}

Result<std::unique_ptr<Surface>> AdoptSurface(std::string_view path) {
    auto s = TRY(OpenSurface(path));
    s->owner_ = true;
    return s;
}

}  // namespace zelko::appiso
