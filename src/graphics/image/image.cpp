/*
 * Allocates the pixels of RGBA pictures and converts them from and to PNG with libpng's simplified
 * API. Reading takes two steps: the header is read and held against the limits, and only then is
 * memory for the pixels taken. Colours are premultiplied in memory and straight in the file, so
 * decoding multiplies by alpha and encoding divides by it. Freeing a png_image leaves its message
 * in place, which lets pngError run afterwards.
 */
#include "graphics/image/image.h"

#include <png.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/fmt.h"

namespace zelko::image {

RGBA RGBA::New(Rect r) {
    RGBA img;
    if (r.Empty()) {
        // Collapses to the top-left corner: x from 5 to 2 becomes 5 to 5, so W() is 0 rather than
        // -3.
        img.bounds = Rect{r.x0, r.y0, r.x0, r.y0};
        return img;
    }
    img.bounds = r;
    img.stride = r.Dx() * 4;
    AllocPixels(img.pix, static_cast<size_t>(img.stride) * static_cast<size_t>(r.Dy()));
    return img;
}

void ReservePixels(std::vector<uint8_t>& pix, size_t n) {
    // Below this the allocator's own pages serve; the advice only pays on whole huge pages.
    constexpr size_t kLarge = size_t{4} << 20;
    if (n < kLarge || pix.capacity() >= n) {
        pix.clear();
        pix.reserve(n);
        return;
    }
    // Frees the old buffer first, so that two large ones never exist together and reserve has
    // nothing to copy.
    std::vector<uint8_t>().swap(pix);
    pix.reserve(n);
    // Untouched memory of a fresh mapping: advise the page-aligned part of it before the
    // first write. A refusal only costs the speed.
    const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<uintptr_t>(pix.data());
    // madvise needs a page-aligned start. With 4096-byte pages and a buffer 16 bytes into one,
    // skip is 4080; the outer remainder turns a full page into 0 when already aligned.
    const uintptr_t skip = (page - begin % page) % page;
    // Leaves room for a whole page and keeps n - skip from wrapping below zero.
    if (n > skip + page) {
        const size_t len = (n - skip) / page * page;
        (void)::madvise(pix.data() + skip, len, MADV_HUGEPAGE);
    }
}

void AllocPixels(std::vector<uint8_t>& pix, size_t n) {
    ReservePixels(pix, n);
    // Fits the reserved capacity, so the zeros are the first write to the advised memory.
    pix.assign(n, 0);
}

namespace {

base::Error pngError(const png_image& im, std::string_view what) {
    std::string msg = im.message[0] ? std::string(im.message) : std::string(what);
    return base::Error::New("png: " + msg, base::ErrorCode::Malformed);
}

// Reads the header into `im`, which the caller frees; refuses a picture above the limits.
base::Result<void> beginPNG(png_image& im, std::string_view bytes) {
    // libpng expects a zeroed structure, and this also lets the caller free it after a failed
    // read.
    std::memset(&im, 0, sizeof im);
    im.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&im, bytes.data(), bytes.size())) {
        return pngError(im, "not a PNG file");
    }
    const int64_t w = im.width, h = im.height;
    // 16384×4096 is exactly 64 Mi pixels and passes; 16384×4097 is refused. The 64-bit product
    // cannot overflow.
    if (w < 1 || h < 1 || w > kMaxSide || h > kMaxSide || w * h > kMaxPixels) {
        return base::Error::New(base::Sprintf("png: picture of %dx%d is too large", w, h),
                                base::ErrorCode::OutOfRange);
    }
    return {};
}

}  // namespace

base::Result<Rect> PNGBounds(std::string_view bytes) {
    png_image im;
    auto begun = beginPNG(im, bytes);
    png_image_free(&im);  // the header fields stay
    if (!begun.ok()) return begun.error();
    return Rect{0, 0, static_cast<int>(im.width), static_cast<int>(im.height)};
}

base::Result<RGBA> DecodePNG(std::string_view bytes) {
    png_image im;
    if (auto begun = beginPNG(im, bytes); !begun.ok()) {
        png_image_free(&im);
        return begun.error();
    }
    const int64_t w = im.width, h = im.height;
    // Set after the header is read, since that step stores the file's own format here.
    im.format = PNG_FORMAT_RGBA;
    RGBA img = RGBA::New(static_cast<int>(w), static_cast<int>(h));
    if (!png_image_finish_read(&im, nullptr, img.pix.data(), img.stride, nullptr)) {
        png_image_free(&im);
        return pngError(im, "damaged file");
    }
    png_image_free(&im);
    for (size_t i = 0; i + 3 < img.pix.size(); i += 4) {
        const unsigned a = img.pix[i + 3];
        if (a == 255) {
            continue;
        }
        for (size_t k = 0; k < 3; k++) {
            // Adding 127 rounds to nearest: 200 at alpha 128 gives 25727 / 255 = 100.
            img.pix[i + k] = static_cast<uint8_t>((img.pix[i + k] * a + 127) / 255);
        }
    }
    return img;
}

base::Result<std::string> EncodePNG(const RGBA& img) {
    const int w = img.W(), h = img.H();
    if (w < 1 || h < 1) {
        return base::Error::New("png: empty picture", base::ErrorCode::InvalidArgument);
    }
    // Straight alpha, as the file format stores it.
    std::vector<uint8_t> rows(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
    for (int y = 0; y < h; y++) {
        const uint8_t* src = img.At(img.bounds.x0, img.bounds.y0 + y);
        uint8_t* dst = rows.data() + static_cast<size_t>(y) * static_cast<size_t>(w) * 4;
        for (int x = 0; x < w; x++, src += 4, dst += 4) {
            const unsigned a = src[3];
            for (int k = 0; k < 3; k++) {
                // Alpha 0 must skip the division. 100 at alpha 128 gives 25564 / 128 = 199, so a
                // round trip can be off by a little; the cap holds a channel larger than its alpha
                // at 255.
                dst[k] = a == 255 || a == 0
                             ? src[k]
                             : static_cast<uint8_t>(std::min(255u, (src[k] * 255u + a / 2) / a));
            }
            dst[3] = src[3];
        }
    }
    png_image im;
    std::memset(&im, 0, sizeof im);
    im.version = PNG_IMAGE_VERSION;
    im.width = static_cast<png_uint_32>(w);
    im.height = static_cast<png_uint_32>(h);
    im.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // This first pass only measures; the second writes into a buffer of that size and sets size to
    // the bytes used.
    if (!png_image_write_get_memory_size(im, size, 0, rows.data(), 0, nullptr)) {
        return pngError(im, "cannot encode");
    }
    std::string out(size, '\0');
    if (!png_image_write_to_memory(&im, out.data(), &size, 0, rows.data(), 0, nullptr)) {
        return pngError(im, "cannot encode");
    }
    out.resize(size);
    return out;
}

}  // namespace zelko::image
