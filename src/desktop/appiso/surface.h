#pragma once

// The shared surface file of an isolated application: a 64-byte header of sixteen 32-bit
// words and two pixel buffers, mapped by the compositor and by the application's process.
// The application renders into the buffer not on show and publishes it by flipping the
// sequence word; the compositor copies the latest complete frame into the application's
// proxy window. A file never changes size: a window that outgrows it moves, with the
// application, to the file of the next generation.
//
// Every header word has one writing process and is only ever read and written with atomic
// 32-bit accesses; that is the whole protocol between the two processes. A Surface has no
// lock: its user serialises its own calls on it.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/file.h"

namespace zelko::wm {
class Canvas;
}

namespace zelko::appiso {

// The header's magic word: the bytes "FRCS" in the machine's (little-endian) order.
inline constexpr uint32_t kSurfaceMagic = 0x53435246;
inline constexpr uint32_t kSurfaceVersion = 1;
inline constexpr size_t kSurfaceHeaderBytes = 64;
// The most pixels one buffer may hold (16384 × 16384): far beyond any screen, and small enough
// that every frame's byte count and row stride fit an int.
inline constexpr int64_t kSurfaceMaxPixels = int64_t{1} << 28;

// One surface file mapped into this process.
class Surface {
  public:
    ~Surface();  // Close
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;

    // Unmaps and closes the file; an owning Surface also deletes it, unless the path names
    // another file by now. A second call does nothing more. Afterwards the header reads as
    // zeros, writes do nothing, Back is empty and Blit draws nothing.
    void Close();

    const std::string& Path() const { return path_; }
    // The size of each buffer in pixels.
    std::pair<int, int> Max() const { return {maxW_, maxH_}; }
    uint32_t Gen() const { return gen_; }
    // The file's size: maxW × maxH × 8 + 64.
    uint64_t Bytes() const;
    // True when 0 < w ≤ maxW and 0 < h ≤ maxH.
    bool Fits(int w, int h) const;

    // The compositor's words. Request stores the content size it wants, each side lowered to
    // the buffer's, and nothing when either result is below 1.
    void Request(int w, int h);
    std::pair<uint32_t, uint32_t> Requested() const;
    void Present();  // raises the present count by 1
    uint32_t PresentCount() const;
    void Alive();  // raises the alive count by 1 (the heartbeat)
    uint32_t AliveCount() const;
    uint32_t NextGen() const;
    void SetNextGen(uint32_t gen);

    // The application's words.
    uint32_t Seq() const;
    pid_t AppPID() const;
    void SetAppPID(pid_t pid);
    // The first w × h × 4 bytes of the buffer not on show, to draw the next frame into; empty
    // when nothing is mapped, w or h is below 1, or w × h is above maxW × maxH.
    std::span<uint8_t> Back(int w, int h);
    // Publishes the w × h frame just drawn into buffer i: its size words, then the sequence
    // word pointing at it. Nothing unless i is 0 or 1 and the frame fits the buffer.
    void Publish(int i, int w, int h);

    // True when a frame was published since the last Blit of this process; false once the file
    // was shortened under this mapping.
    bool HasNewFrame() const;
    // Copies the latest complete frame to the canvas's top-left corner, clipped to it; false
    // when there is none, its size words do not fit the buffer, or the other process shortened
    // the file under this mapping (its missing pages read as zeros from then on).
    bool Blit(wm::Canvas& canvas);

  private:
    friend base::Result<std::unique_ptr<Surface>> CreateSurface(std::string_view path, int width,
                                                                int height, uint32_t gen);
    friend base::Result<std::unique_ptr<Surface>> OpenSurface(std::string_view path);
    friend base::Result<std::unique_ptr<Surface>> AdoptSurface(std::string_view path);

    enum class Word : size_t;
    Surface(std::string path, base::Fd fd, uint8_t* mem, size_t mapLen, dev_t dev, ino_t ino);

    uint32_t load(Word w) const;
    void store(Word w, uint32_t v);
    uint8_t* buffer(uint32_t i) const;
    bool framefits(uint64_t w, uint64_t h) const;

    std::string path_;
    bool owner_ = false;
    bool closed_ = false;
    base::Fd fd_;
    uint8_t* mem_ = nullptr;  // the shared mapping of the whole file; null once closed
    size_t mapLen_ = 0;
    dev_t dev_ = 0;  // the file's identity, so that Close deletes only this file
    ino_t ino_ = 0;
    int maxW_ = 0, maxH_ = 0;
    uint32_t gen_ = 0;
    uint32_t blitted_ = 0;  // the frame count of the last frame this process blitted
    int guard_ = -1;        // the mapping's SIGBUS guard slot (internal/mapguard.h)
};

// The surface file of generation `gen` of the instance `instance`: "<instance>.surface" for
// generation 0 and "<instance>.surface.<gen>" after it, in the service socket directory.
// Errors: the socket directory's, and InvalidArgument "appmanifest: bad instance name "
// with the name quoted for a name that is empty or holds a slash or a NUL.
base::Result<std::string> SurfacePath(std::string_view instance, uint32_t gen);

// The file of generation `gen` beside `path`: its file name cut after its last ".surface"
// (unchanged without one), then "." and `gen` when gen is above 0.
std::string nextSurfacePath(std::string_view path, uint32_t gen);

// The buffer size to allocate for a wanted content size, each side separately: at least
// 256, rounded up to a multiple of 128, then lowered to the screen's side when that is at
// least 1 and smaller.
std::pair<int, int> allocSizeFor(int wantW, int wantH, int screenW, int screenH);

// A new file of width × height pixels per buffer, owned by the returned Surface. A stale
// surface of ours at the path is replaced by a new file; anything else there (a symlink, a
// directory, another user's file) is refused and left alone. Errors: InvalidArgument
// "appmanifest: surface size <w>x<h>" for a side below 1 or more than kSurfaceMaxPixels;
// "appmanifest: create <path>: <cause>" ("file exists" for what is refused), "appmanifest:
// size <path>: <cause>", "appmanifest: map <path>: <cause>". A failure leaves no file.
base::Result<std::unique_ptr<Surface>> CreateSurface(std::string_view path, int width, int height,
                                                     uint32_t gen);

// Maps an existing file that the returned Surface does not own; a symlink at the path is
// not followed. Errors: "appmanifest: open <path>: <cause>", "appmanifest: stat <path>:
// <cause>", "appmanifest: map <path>: <cause>"; Malformed "appmanifest: surface too small:
// <path>" (below 64 bytes), "appmanifest: not a surface: <path>" (not a regular file, or
// the wrong magic), "appmanifest: surface version <v>, want 1", "appmanifest: surface
// truncated: <path>" (a buffer size of 0, or one the file is too short for); InvalidArgument
// "appmanifest: surface size <w>x<h>" for buffers above kSurfaceMaxPixels.
base::Result<std::unique_ptr<Surface>> OpenSurface(std::string_view path);

// OpenSurface, and the Surface owns the file: how a restarted compositor takes over the file
// of an application that outlived the old one.
base::Result<std::unique_ptr<Surface>> AdoptSurface(std::string_view path);

}  // namespace zelko::appiso
