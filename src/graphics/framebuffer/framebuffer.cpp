/*
 * Drawing methods clip to the logical size, write 32-bit pixels into the back buffer, and grow one
 * dirty box. Flush takes that box, copies it from the back buffer to device memory, repeating
 * pixels when a scale is set or packing them for 24-bit devices, and then presents it. The back
 * buffer may be the FB's own RAM, a caller's memory or the device mapping itself, and that choice
 * decides whether a flush has anything to copy. SetScale and Close both swap the buffer, so
 * pointers taken from BufBytes and views made earlier do not survive a swap.
 */
#include "graphics/framebuffer/framebuffer.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "graphics/drm/fbdev_present.h"

namespace zelko::framebuffer {

namespace {

// Widens both factors before multiplying, so a large buffer can't overflow int. y must already be
// clipped: a negative row would wrap to a huge offset.
size_t rowOff(int y, int stride) {
    return static_cast<size_t>(y) * static_cast<size_t>(stride);
}

// Cuts a half-open box to w×h. A box wholly outside comes back empty or inverted, which is why
// callers test x0 >= x1 || y0 >= y1 before using it.
void clip(int& x0, int& y0, int& x1, int& y1, int w, int h) {
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, w);
    y1 = std::min(y1, h);
}

// Writes blue, green, red, alpha byte by byte, giving the same memory layout on any host byte
// order.
void putWord(uint8_t* p, Color c) {
    p[0] = static_cast<uint8_t>(c);
    p[1] = static_cast<uint8_t>(c >> 8);
    p[2] = static_cast<uint8_t>(c >> 16);
    p[3] = static_cast<uint8_t>(c >> 24);
}

}  // namespace

std::unique_ptr<FB> FB::NewMemFB(std::span<uint8_t> mem, int w, int h, int stride,
                                 CloseFn closeFn) {
    std::unique_ptr<FB> fb(new FB);
    w = std::max(w, 0);
    h = std::max(h, 0);
    // Rows can't be narrower than their pixels; a smaller stride is raised to w * 4. The length of
    // mem isn't checked here, so the flush code tests each row against it.
    stride = std::max(stride, w * 4);
    fb->mem_ = mem;
    fb->w_ = fb->devW_ = w;
    fb->h_ = fb->devH_ = h;
    fb->stride_ = fb->hwStride_ = stride;
    fb->useRAM(rowOff(h, stride));
    fb->closeFn_ = std::move(closeFn);
    return fb;
}

std::unique_ptr<FB> FB::NewOffscreen(int w, int h) {
    std::unique_ptr<FB> fb(new FB);
    fb->w_ = std::max(w, 0);
    fb->h_ = std::max(h, 0);
    // devW_ and devH_ stay 0 here, which makes SetScale take the current size as the device size
    // when it is first called.
    fb->stride_ = fb->hwStride_ = fb->w_ * 4;
    fb->useRAM(rowOff(fb->h_, fb->stride_));
    return fb;
}

std::unique_ptr<FB> FB::NewShared(std::span<uint8_t> pix, int w, int h) {
    if (w < 1 || h < 1) {
        return nullptr;
    }
    return NewSharedView(pix, w, h, w * 4);
}

std::unique_ptr<FB> FB::NewSharedView(std::span<uint8_t> pix, int w, int h, int stride) {
    // The sizes are compared in 64 bits so that h * stride can't overflow. For 5×5 with stride 20,
    // exactly 100 bytes are enough; 2×2 with stride 7 is refused because a row needs 8.
    if (w < 1 || h < 1 || int64_t{stride} < int64_t{w} * 4 ||
        static_cast<int64_t>(pix.size()) < int64_t{h} * int64_t{stride}) {
        return nullptr;
    }
    std::unique_ptr<FB> fb(new FB);
    fb->w_ = w;
    fb->h_ = h;
    fb->stride_ = fb->hwStride_ = stride;
    fb->buf_ = pix.data();
    fb->bufLen_ = rowOff(h, stride);
    return fb;
}

std::unique_ptr<FB> FB::View(int w, int h) {
    // Keeps this FB's stride, so the view's rows land on the same bytes as the parent's. A size
    // below 1 gives null. The view has its own dirty box: drawing on it doesn't mark the parent.
    return NewSharedView(BufBytes(), std::min(w, w_), std::min(h, h_), stride_);
}

FB::~FB() {
    (void)Close();
}

// Points the back buffer at zeroed memory of our own. buf_ and bufLen_ must be set again after
// each change to ram_, since assign may move the storage.
void FB::useRAM(size_t bytes) {
    ram_.assign(bytes, 0);
    buf_ = ram_.data();
    bufLen_ = ram_.size();
    bufIsMem_ = false;
}

void FB::PutPixel(int x, int y, Color c) {
    if (x < 0 || y < 0 || x >= w_ || y >= h_) {
        return;
    }
    putWord(buf_ + rowOff(y, stride_) + static_cast<size_t>(x) * 4, c);
    MarkDirtyRect(x, y, x + 1, y + 1);
}

void FB::BlendPixel(int x, int y, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    if (a == 0 || x < 0 || y < 0 || x >= w_ || y >= h_) {
        return;
    }
    uint8_t* p = buf_ + rowOff(y, stride_) + static_cast<size_t>(x) * 4;
    if (a == 255) {
        p[0] = b;
        p[1] = g;
        p[2] = r;
    } else {
        const unsigned ia = 255u - a;
        // Integer division rounds down: white at alpha 128 over black gives 255 * 128 / 255 = 128.
        // The weights a and ia add up to 255, so the result fits a byte.
        p[0] = static_cast<uint8_t>((unsigned{b} * a + unsigned{p[0]} * ia) / 255u);
        p[1] = static_cast<uint8_t>((unsigned{g} * a + unsigned{p[1]} * ia) / 255u);
        p[2] = static_cast<uint8_t>((unsigned{r} * a + unsigned{p[2]} * ia) / 255u);
    }
    p[3] = 255;
    MarkDirtyRect(x, y, x + 1, y + 1);
}

void FB::FillRect(int x, int y, int w, int h, Color c) {
    int x0 = x, y0 = y;
    // The far edge is computed in 64 bits because x + w may exceed int: x = 2 with w = INT32_MAX
    // clamps to INT32_MAX and is then clipped. A negative size leaves x1 < x0 and draws nothing.
    int x1 = static_cast<int>(std::clamp<int64_t>(int64_t{x} + w, INT32_MIN, INT32_MAX));
    int y1 = static_cast<int>(std::clamp<int64_t>(int64_t{y} + h, INT32_MIN, INT32_MAX));
    clip(x0, y0, x1, y1, w_, h_);
    if (x0 >= x1 || y0 >= y1) {
        return;
    }
    uint8_t* first = buf_ + rowOff(y0, stride_) + static_cast<size_t>(x0) * 4;
    const size_t n = static_cast<size_t>(x1 - x0);
    auto* row = reinterpret_cast<uint32_t*>(first);
    // A whole word can be stored only where its native layout is already blue first; other hosts
    // go through putWord. The finished first row then serves as the source for the rows below.
    if constexpr (std::endian::native == std::endian::little) {
        std::fill_n(row, n, c);
    } else {
        for (size_t i = 0; i < n; i++) {
            putWord(first + i * 4, c);
        }
    }
    for (int yy = y0 + 1; yy < y1; yy++) {
        std::memcpy(buf_ + rowOff(yy, stride_) + static_cast<size_t>(x0) * 4, first, n * 4);
    }
    MarkDirtyRect(x0, y0, x1, y1);
}

void FB::DrawImage(int x, int y, const image::RGBA& img) {
    DrawImageClipped(x, y, img, Box{0, 0, w_, h_});
}

void FB::DrawImageClipped(int x, int y, const image::RGBA& img, Box clip) {
    const image::Rect& r = img.bounds;
    // Where the picture lands, cut to the clip and to the FB.
    const int64_t dx0 = std::max<int64_t>({x, clip.x0, 0});
    const int64_t dy0 = std::max<int64_t>({y, clip.y0, 0});
    const int64_t dx1 = std::min<int64_t>({int64_t{x} + r.Dx(), clip.x1, w_});
    const int64_t dy1 = std::min<int64_t>({int64_t{y} + r.Dy(), clip.y1, h_});
    if (dx0 >= dx1 || dy0 >= dy1) {
        return;
    }
    for (int64_t dy = dy0; dy < dy1; dy++) {
        const uint8_t* s =
            img.At(r.x0 + static_cast<int>(dx0 - x), r.y0 + static_cast<int>(dy - y));
        uint8_t* d = buf_ + rowOff(static_cast<int>(dy), stride_) + static_cast<size_t>(dx0) * 4;
        for (int64_t dx = dx0; dx < dx1; dx++, s += 4, d += 4) {
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
            d[3] = 255;
        }
    }
    MarkDirtyRect(static_cast<int>(dx0), static_cast<int>(dy0), static_cast<int>(dx1),
                  static_cast<int>(dy1));
}

void FB::BlitFrom(const FB* src, int x, int y) {
    if (src == nullptr || src->bufLen_ == 0) {
        return;
    }
    // Source columns and rows [sx0, sx1) × [sy0, sy1) land on x + sx, y + sy.
    const int sx0 = std::max(0, -x), sy0 = std::max(0, -y);
    const int sx1 = std::min(src->w_, w_ - x), sy1 = std::min(src->h_, h_ - y);
    if (sx0 >= sx1 || sy0 >= sy1) {
        return;
    }
    const size_t n = static_cast<size_t>(sx1 - sx0) * 4;
    for (int sy = sy0; sy < sy1; sy++) {
        // memmove, because the two row ranges may overlap when src shares this FB's pixels, as a
        // view does.
        std::memmove(buf_ + rowOff(y + sy, stride_) + static_cast<size_t>(x + sx0) * 4,
                     src->buf_ + rowOff(sy, src->stride_) + static_cast<size_t>(sx0) * 4, n);
    }
    MarkDirtyRect(x + sx0, y + sy0, x + sx1, y + sy1);
}

void FB::RestoreRegion(std::span<const uint8_t> saved, int x0, int y0, int x1, int y1) {
    clip(x0, y0, x1, y1, w_, h_);
    if (x0 >= x1 || y0 >= y1) {
        return;
    }
    const size_t n = static_cast<size_t>(x1 - x0) * 4;
    for (int yy = y0; yy < y1; yy++) {
        // The same offset indexes both buffers, so the saved copy must have been taken with the
        // current stride.
        const size_t off = rowOff(yy, stride_) + static_cast<size_t>(x0) * 4;
        if (off + n > saved.size()) {
            break;  // a saved copy shorter than the buffer restores what it holds
        }
        std::memcpy(buf_ + off, saved.data() + off, n);
    }
    MarkDirtyRect(x0, y0, x1, y1);
}

image::RGBA FB::ToRGBA() const {
    image::RGBA img = image::RGBA::New(w_, h_);
    for (int y = 0; y < h_; y++) {
        const uint8_t* s = buf_ + rowOff(y, stride_);
        uint8_t* d = img.At(0, y);
        for (int x = 0; x < w_; x++, s += 4, d += 4) {
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
            d[3] = 255;
        }
    }
    return img;
}

image::RGBA FB::ScanoutToRGBA() const {
    image::RGBA img = image::RGBA::New(w_, h_);
    if (mem_.empty()) {
        return img;
    }
    const size_t bpp = bpp24_ ? 3 : 4;
    for (int y = 0; y < h_; y++) {
        const size_t row = rowOff(y, hwStride_);
        uint8_t* d = img.At(0, y);
        for (int x = 0; x < w_; x++, d += 4) {
            const size_t off = row + static_cast<size_t>(x) * bpp;
            // A mapping shorter than its rows ends the read; the pixels not reached keep the
            // picture's initial value.
            if (off + bpp > mem_.size()) {
                return img;
            }
            d[0] = mem_[off + 2];
            d[1] = mem_[off + 1];
            d[2] = mem_[off];
            d[3] = 255;
        }
    }
    return img;
}

void FB::MarkDirtyRect(int x0, int y0, int x1, int y1) {
    clip(x0, y0, x1, y1, w_, h_);
    if (x0 >= x1 || y0 >= y1) {
        return;
    }
    if (!dirty_) {
        dirtyBox_ = Box{x0, y0, x1, y1};
        dirty_ = true;
        return;
    }
    // Only one box is kept, so distant changes also cover what lies between: (0, 0)–(2, 2) and (5,
    // 5)–(6, 6) become (0, 0)–(6, 6).
    dirtyBox_.x0 = std::min(dirtyBox_.x0, x0);
    dirtyBox_.y0 = std::min(dirtyBox_.y0, y0);
    dirtyBox_.x1 = std::max(dirtyBox_.x1, x1);
    dirtyBox_.y1 = std::max(dirtyBox_.y1, y1);
}

bool FB::DirtyBox(Box* out) const {
    if (dirty_ && out != nullptr) {
        *out = dirtyBox_;
    }
    return dirty_;
}

void FB::Flush() {
    if (mem_.empty()) {
        dirty_ = false;
        return;
    }
    if (!dirty_) {
        return;
    }
    const Box b = dirtyBox_;
    // The box is released before presenting, so anything a present callback draws starts a new box
    // instead of being lost.
    dirty_ = false;
    flushRegion(b.x0, b.y0, b.x1, b.y1);
    presentDirty(b.x0, b.y0, b.x1, b.y1);
}

void FB::FlushRect(int x0, int y0, int x1, int y1) {
    if (mem_.empty()) {
        return;
    }
    clip(x0, y0, x1, y1, w_, h_);
    if (x0 >= x1 || y0 >= y1) {
        return;
    }
    flushRegion(x0, y0, x1, y1);
    presentDirty(x0, y0, x1, y1);
}

void FB::flushRegion(int x0, int y0, int x1, int y1) {
    clip(x0, y0, x1, y1, w_, h_);
    if (x0 >= x1 || y0 >= y1) {
        return;
    }
    // Scaling is tested first because a scaled buffer never has the device's layout and must be
    // expanded.
    if (scale_ >= 2) {
        flushScaled(x0, y0, x1, y1);
        return;
    }
    if (bufIsMem_) {
        return;  // drawing went straight into the mapping
    }
    const size_t memLen = mem_.size();
    if (bpp24_) {
        for (int y = y0; y < y1; y++) {
            const uint8_t* s = buf_ + rowOff(y, stride_) + static_cast<size_t>(x0) * 4;
            const size_t row = rowOff(y, hwStride_);
            if (row + static_cast<size_t>(x1) * 3 > memLen) {
                return;
            }
            uint8_t* d = mem_.data() + row + static_cast<size_t>(x0) * 3;
            for (int x = x0; x < x1; x++, s += 4, d += 3) {
                d[0] = s[0];
                d[1] = s[1];
                d[2] = s[2];
            }
        }
        return;
    }
    const size_t n = static_cast<size_t>(x1 - x0) * 4;
    for (int y = y0; y < y1; y++) {
        const size_t dst = rowOff(y, hwStride_) + static_cast<size_t>(x0) * 4;
        if (dst + n > memLen) {
            return;  // a device that maps less than its rows need is written as far as it goes
        }
        std::memcpy(mem_.data() + dst, buf_ + rowOff(y, stride_) + static_cast<size_t>(x0) * 4, n);
    }
}

void FB::flushScaled(int x0, int y0, int x1, int y1) {
    const int s = scale_;
    const size_t p = bpp24_ ? 3 : 4;
    // Each logical row is widened once and copied to s device rows. With scale 2, columns 10 to 20
    // at 32 bits fill 80 bytes, starting 80 bytes into the device row. For 24-bit devices p = 3
    // drops the alpha byte.
    std::vector<uint8_t> line(static_cast<size_t>(x1 - x0) * static_cast<size_t>(s) * p);
    const size_t memLen = mem_.size();
    for (int y = y0; y < y1; y++) {
        const uint8_t* src = buf_ + rowOff(y, stride_) + static_cast<size_t>(x0) * 4;
        uint8_t* d = line.data();
        for (int x = x0; x < x1; x++, src += 4) {
            for (int k = 0; k < s; k++, d += p) {
                std::memcpy(d, src, p);
            }
        }
        for (int k = 0; k < s; k++) {
            const int row = y * s + k;
            if (row >= devH_) {
                break;
            }
            const size_t off =
                rowOff(row, hwStride_) + static_cast<size_t>(x0) * static_cast<size_t>(s) * p;
            if (off + line.size() > memLen) {
                break;
            }
            std::memcpy(mem_.data() + off, line.data(), line.size());
        }
    }
}

void FB::presentDirty(int x0, int y0, int x1, int y1) {
    // From here on the box is in device pixels, for the callback as well as for present_. An
    // installed callback takes the place of present_.
    if (scale_ >= 2) {
        x0 *= scale_;
        y0 *= scale_;
        x1 *= scale_;
        y1 *= scale_;
    }
    if (presentDirtyFn_) {
        presentDirtyFn_(x0, y0, x1, y1);
        return;
    }
    if (present_) {
        const int64_t area = devW_ != 0 ? int64_t{devW_} * devH_ : int64_t{w_} * h_;
        if (int64_t{x1 - x0} * int64_t{y1 - y0} < area * 9 / 10) {
            present_->DirtyRect(x0, y0, x1 - x0, y1 - y0);
        } else {
            present_->DirtyFull();
        }
    }
}

void FB::SetScale(int n) {
    if (devW_ == 0) {
        devW_ = w_;
        devH_ = h_;
    }
    if (n <= 0) {
        n = 1;
    }
    // 1920×1080 accepts 2 (960×540) but refuses 3, since 1080 / 3 = 360 is under 480.
    if (n >= 2 && (devW_ / n < 640 || devH_ / n < 480)) {
        return;
    }
    if ((scale_ <= 0 ? 1 : scale_) == n) {
        return;
    }
    // The saved pixels under the cursor fit the old buffer's layout, so they are put back and
    // forgotten before the size changes. The old dirty box goes too, as its coordinates no longer
    // apply.
    HideCursor();
    cur_ = cursorState{};
    scale_ = n;
    w_ = devW_ / n;
    h_ = devH_ / n;
    stride_ = w_ * 4;
    useRAM(rowOff(h_, stride_));
    dirty_ = false;
}

base::Result<void> FB::Close() {
    if (!closeFn_) {
        return {};
    }
    if (bufIsMem_) {
        // The mapping goes away: keep drawing into RAM that holds what the screen showed.
        std::vector<uint8_t> copy(buf_, buf_ + bufLen_);
        ram_ = std::move(copy);
        buf_ = ram_.data();
        bufLen_ = ram_.size();
        bufIsMem_ = false;
    }
    // Taking the function out first makes a later Close, including the destructor's, return at
    // once. The presenter and mem_ are dropped before it runs, so nothing here still refers to the
    // memory being released.
    CloseFn fn = std::move(closeFn_);
    closeFn_ = nullptr;
    present_.reset();
    mem_ = {};
    return fn();
}

}  // namespace zelko::framebuffer
