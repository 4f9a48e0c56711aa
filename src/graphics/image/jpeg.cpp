#include <csetjmp>
#include <cstdio>
// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>
// After jpeglib.h: the message codes of the library's warnings.
#include <jerror.h>

#include <cctype>
#include <cstring>

#include "base/fmt.h"
#include "graphics/image/image.h"

// The library reports a fatal error by calling error_exit, which must not return; ours
// jumps back to the decoder's setjmp. Between that setjmp and any jump only the library's
// own frames run, so no C++ object is skipped: the output buffer lives in the caller.

namespace zelko::image {

namespace {

// A progressive file may hold any number of scans, each a full pass over the picture's
// coefficients; more than this many is refused rather than decoded for ever.
constexpr int kMaxScans = 1000;
// The library's own working memory (a progressive picture's coefficients) stays below this.
constexpr long kMaxLibraryMemory = long{1} << 30;

struct errorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    bool tooLarge;
    // The file's bytes ran out: the library then goes on as if its end marker came.
    bool endedEarly;
    // After that, the decoder needed data that was not there and made it up as zeros.
    bool shortOfData;
};

[[noreturn]] void errorExit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<errorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);  // NOLINT(cert-err52-cpp): the library's own error path
}

// Warnings about damaged data are not printed; the decode goes on as the library decides,
// except when the file ended early (below).
void outputMessage(j_common_ptr) {}

// Notes the warnings that tell a file that ends early.
void emitMessage(j_common_ptr cinfo, int level) {
    if (level != -1) return;
    auto* err = reinterpret_cast<errorManager*>(cinfo->err);
    if (err->pub.msg_code == JWRN_JPEG_EOF) err->endedEarly = true;
    if (err->pub.msg_code == JWRN_HIT_MARKER && err->endedEarly) err->shortOfData = true;
}

// Whether the file ended before the picture's data did. A Huffman-coded file says so when its
// decoder runs short; one that lacks only its end marker reaches the end while reading ahead,
// and its picture is whole. An arithmetic decoder runs short without a word, so for such a file
// the early end alone counts.
bool truncated(const jpeg_decompress_struct& cinfo, const errorManager& err) {
    return err.endedEarly && (err.shortOfData || cinfo.arith_code);
}

void progress(j_common_ptr cinfo) {
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (d->input_scan_number > kMaxScans) {
        auto* err = reinterpret_cast<errorManager*>(cinfo->err);
        std::snprintf(err->message, sizeof err->message, "more than %d scans", kMaxScans);
        std::longjmp(err->jump, 1);  // NOLINT(cert-err52-cpp): as errorExit
    }
}

bool failTruncated(jpeg_decompress_struct& cinfo, errorManager* err) {
    std::snprintf(err->message, sizeof err->message, "truncated file");
    jpeg_destroy_decompress(&cinfo);
    return false;
}

// Decodes into `out` (RGBA rows of w × 4 bytes), or reads only the header when `out` is
// null. Returns false with err->message set on failure. Only plain data lives in this frame.
bool decode(std::string_view bytes, errorManager* err, std::vector<uint8_t>* out, int* wOut,
            int* hOut) {
    jpeg_decompress_struct cinfo;
    std::memset(&cinfo, 0, sizeof cinfo);
    jpeg_progress_mgr prog;
    std::memset(&prog, 0, sizeof prog);
    cinfo.err = jpeg_std_error(&err->pub);
    err->pub.error_exit = errorExit;
    err->pub.output_message = outputMessage;
    err->pub.emit_message = emitMessage;
    // An exception could not cross the library's C frames; a jump can.
    if (setjmp(err->jump)) {  // NOLINT(cert-err52-cpp)
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    cinfo.mem->max_memory_to_use = kMaxLibraryMemory;
    prog.progress_monitor = progress;
    cinfo.progress = &prog;
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()),
                 static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    const int64_t w = cinfo.image_width, h = cinfo.image_height;
    if (w < 1 || h < 1 || w > kMaxSide || h > kMaxSide || w * h > kMaxPixels) {
        err->tooLarge = true;
        std::snprintf(err->message, sizeof err->message, "picture of %lldx%lld is too large",
                      static_cast<long long>(w), static_cast<long long>(h));
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    *wOut = static_cast<int>(w);
    *hOut = static_cast<int>(h);
    if (out == nullptr) {
        jpeg_destroy_decompress(&cinfo);
        return true;
    }
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    // A progressive file is read whole here.
    jpeg_start_decompress(&cinfo);
    if (truncated(cinfo, *err)) return failTruncated(cinfo, err);
    // The rows are made as they are decoded, so a file that ends early costs only the rows
    // before its end, not the picture its header claims.
    const size_t stride = static_cast<size_t>(w) * 4;
    ReservePixels(*out, stride * static_cast<size_t>(h));
    while (cinfo.output_scanline < cinfo.output_height) {
        const size_t at = static_cast<size_t>(cinfo.output_scanline) * stride;
        out->resize(at + stride);
        JSAMPROW row = out->data() + at;
        jpeg_read_scanlines(&cinfo, &row, 1);
        if (truncated(cinfo, *err)) return failTruncated(cinfo, err);
    }
    if (cmyk) {
        // Files with an Adobe marker store the inks inverted.
        const bool inverted = cinfo.saw_Adobe_marker;
        for (size_t i = 0; i < out->size(); i += 4) {
            uint8_t* p = out->data() + i;
            unsigned c = p[0], m = p[1], y = p[2], k = p[3];
            if (!inverted) {
                c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
            }
            p[0] = static_cast<uint8_t>((c * k + 127) / 255);
            p[1] = static_cast<uint8_t>((m * k + 127) / 255);
            p[2] = static_cast<uint8_t>((y * k + 127) / 255);
            p[3] = 255;
        }
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

base::Error jpegError(errorManager& err) {
    // The library's texts start with a capital; ours do not (but "JPEG" stays).
    if (std::islower(static_cast<unsigned char>(err.message[1]))) {
        err.message[0] =
            static_cast<char>(std::tolower(static_cast<unsigned char>(err.message[0])));
    }
    return base::Error::New(std::string("jpeg: ") + err.message, err.tooLarge
                                                                     ? base::ErrorCode::OutOfRange
                                                                     : base::ErrorCode::Malformed);
}

}  // namespace

base::Result<Rect> JPEGBounds(std::string_view bytes) {
    errorManager err;
    std::memset(&err, 0, sizeof err);
    int w = 0, h = 0;
    if (!decode(bytes, &err, nullptr, &w, &h)) {
        return jpegError(err);
    }
    return Rect{0, 0, w, h};
}

base::Result<RGBA> DecodeJPEG(std::string_view bytes) {
    errorManager err;
    std::memset(&err, 0, sizeof err);
    std::vector<uint8_t> pix;
    int w = 0, h = 0;
    if (!decode(bytes, &err, &pix, &w, &h)) {
        return jpegError(err);
    }
    RGBA img;
    img.bounds = Rect{0, 0, w, h};
    img.stride = w * 4;
    img.pix = std::move(pix);
    return img;
}

}  // namespace zelko::image
