#pragma once

// The one pixel buffer of the system: the screen (an fbdev device, or device memory such as a
// DRM dumb buffer) or a buffer with no device behind it (window surfaces, shared surface
// files, in-memory screens). Drawing goes into a 32-bit back buffer; Flush copies the changed
// part to the device and presents it. An FB has no lock: its user serialises drawing on it.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "graphics/image/image.h"

namespace zelko::drm {
class FBDEVPresent;
}

namespace zelko::framebuffer {

// 0xAARRGGBB; in memory the little-endian word: blue, green, red, alpha.
using Color = uint32_t;

constexpr Color RGB(uint8_t r, uint8_t g, uint8_t b) {
    return 0xFF000000u | uint32_t{r} << 16 | uint32_t{g} << 8 | uint32_t{b};
}

// Anything a picture can be drawn onto one pixel at a time: the FB, a window's canvas.
class Target {
  public:
    virtual ~Target() = default;
    virtual void Pixel(int x, int y, Color c) = 0;
    virtual std::pair<int, int> Size() const = 0;
};

// A half-open rectangle [x0, x1) × [y0, y1).
struct Box {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool operator==(const Box&) const = default;
};

// One framebuffer device found under /sys/class/graphics.
struct Candidate {
    std::string path;
    std::string name;  // the driver's name
    int score = 0;
};

class FB final : public Target {
  public:
    using CloseFn = std::function<base::Result<void>()>;
    using PresentFn = std::function<void(int x0, int y0, int x1, int y1)>;
    using CursorDrawFn = std::function<void(FB& fb, int x, int y)>;

    // A non-empty path opens that fbdev device; an empty one tries the ranked candidates in
    // order and gives the first that opens, else the last attempt's error. Errors:
    // "framebuffer: open <path>: <cause>", "framebuffer: get var screeninfo: <cause>",
    // "framebuffer: get fix screeninfo: <cause>", "framebuffer: need 32bpp or 24bpp, got
    // <n>bpp", "framebuffer: mmap <n> bytes: <cause>".
    [[nodiscard]] static base::Result<std::unique_ptr<FB>> Open(std::string_view path);
    // A 32-bit device-like FB over caller-owned memory of at least h*stride bytes, with a RAM
    // back buffer of the same layout; closeFn releases the memory.
    static std::unique_ptr<FB> NewMemFB(std::span<uint8_t> mem, int w, int h, int stride,
                                        CloseFn closeFn);
    static std::unique_ptr<FB> NewOffscreen(int w, int h);
    // An FB drawing straight into pix; null when w < 1, h < 1 or pix holds fewer than w*h*4
    // bytes.
    static std::unique_ptr<FB> NewShared(std::span<uint8_t> pix, int w, int h);
    // The same with rows `stride` bytes apart; null when stride < w*4 or pix is short.
    static std::unique_ptr<FB> NewSharedView(std::span<uint8_t> pix, int w, int h, int stride);
    // An FB over the top-left w×h part of this one's back buffer, which must outlive it.
    std::unique_ptr<FB> View(int w, int h);

    ~FB() override;
    FB(const FB&) = delete;
    FB& operator=(const FB&) = delete;

    // Drawing; everything clips to the FB and marks what it wrote dirty.
    void PutPixel(int x, int y, Color c);
    void Pixel(int x, int y, Color c) override { PutPixel(x, y, c); }
    void BlendPixel(int x, int y, uint8_t r, uint8_t g, uint8_t b, uint8_t a);
    void FillRect(int x, int y, int w, int h, Color c);
    void Clear(Color c) { FillRect(0, 0, w_, h_, c); }
    // Copies an RGBA picture unblended (alpha 255) with its top-left pixel at (x, y).
    void DrawImage(int x, int y, const image::RGBA& img);
    // The same, writing only inside clip (a window's canvas).
    void DrawImageClipped(int x, int y, const image::RGBA& img, Box clip);
    // Copies another FB's back buffer to (x, y) unblended; nothing for null or empty.
    void BlitFrom(const FB* src, int x, int y);
    // Copies [x0, x1) × [y0, y1) back from a saved copy of the whole back buffer.
    void RestoreRegion(std::span<const uint8_t> saved, int x0, int y0, int x1, int y1);
    // The back buffer as a picture, alpha 255.
    image::RGBA ToRGBA() const;
    // What device memory holds (what the screen shows), alpha 255; all zero without device.
    image::RGBA ScanoutToRGBA() const;

    std::pair<int, int> Size() const override { return {w_, h_}; }
    int W() const { return w_; }
    int H() const { return h_; }
    int Stride() const { return stride_; }
    int HwStride() const { return hwStride_; }
    bool Bpp24() const { return bpp24_; }
    int DevW() const { return devW_; }
    int DevH() const { return devH_; }
    int Scale() const { return scale_ <= 0 ? 1 : scale_; }
    std::span<uint8_t> BufBytes() { return {buf_, bufLen_}; }
    std::span<const uint8_t> BufBytes() const { return {buf_, bufLen_}; }
    const std::string& DevPath() const { return devPath_; }
    bool HasDevice() const { return !mem_.empty(); }

    // Dirty box and presenting.
    void MarkDirtyRect(int x0, int y0, int x1, int y1);
    void DiscardDirty() { dirty_ = false; }
    // The dirty box, when one is held.
    bool DirtyBox(Box* out) const;
    void Flush();
    void FlushRect(int x0, int y0, int x1, int y1);
    // An integer display scale (refused silently below a 640×480 logical screen); the back
    // buffer is replaced and the caller redraws.
    void SetScale(int n);
    void SetPresentDirtyFn(PresentFn fn) { presentDirtyFn_ = std::move(fn); }
    // Releases the device; the FB keeps working as a RAM buffer. A second call does nothing.
    base::Result<void> Close();

    // The software cursor: the pixels under a 14×14 box at the pointer are saved before the
    // pointer is drawn and put back when it hides or moves.
    void ShowCursor(int x, int y, const CursorDrawFn& draw);
    void HideCursor();
    void MoveCursor(int x, int y, const CursorDrawFn& draw);
    // [x−16, x+16) × [y−16, y+16) clipped to the FB: what every cursor change marks dirty.
    Box CursorDirtyBox(int x, int y) const;
    bool CursorShown() const { return cur_.shown; }

  private:
    FB() = default;
    friend struct FBAccess;  // tests and the fbdev opener

    void flushRegion(int x0, int y0, int x1, int y1);
    void flushScaled(int x0, int y0, int x1, int y1);
    void presentDirty(int x0, int y0, int x1, int y1);
    void useRAM(size_t bytes);
    void saveCursorUnder(int x, int y);
    void restoreCursorUnder();

    struct cursorState {
        int x = 0, y = 0;
        std::vector<uint8_t> under;
        int ux0 = 0, uy0 = 0, ux1 = 0, uy1 = 0;
        bool shown = false;
    };

    std::span<uint8_t> mem_;    // device memory; empty for offscreen, shared and view FBs
    std::vector<uint8_t> ram_;  // the back buffer when it is RAM of our own
    uint8_t* buf_ = nullptr;    // the back buffer: h_ rows of stride_ bytes
    size_t bufLen_ = 0;
    bool bufIsMem_ = false;  // the back buffer is the device mapping itself
    int w_ = 0, h_ = 0;
    int stride_ = 0, hwStride_ = 0;
    bool bpp24_ = false;
    std::string devPath_;
    CloseFn closeFn_;
    PresentFn presentDirtyFn_;
    std::unique_ptr<drm::FBDEVPresent> present_;
    bool dirty_ = false;
    Box dirtyBox_;
    cursorState cur_;
    int devW_ = 0, devH_ = 0;
    int scale_ = 0;
};

// The framebuffer devices, ranked best first (score descending, then path).
std::vector<Candidate> RankCandidates();
// Whether the best-ranked candidate's driver is a DRM shadow.
bool BestScanoutIsShadow();
// One line a candidate on standard output.
void LogCandidates();

}  // namespace zelko::framebuffer
