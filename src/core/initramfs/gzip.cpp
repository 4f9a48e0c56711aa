/*
 * Streams gzip data through zlib with a 64 KiB buffer on the compressed side. A writer takes any
 * number of Write calls and needs Finish to complete the stream; a reader is opened on its first
 * block and then decompresses on demand, moving from one member to the next until the input ends.
 */
#include "core/initramfs/internal/gzip.h"

#include "base/fmt.h"

namespace zelko::initramfs::internal {

namespace {

constexpr size_t kChunk = 64u << 10;

// zlib's own message wins when there is one; msg may be null.
base::Error zerr(std::string_view what, const z_stream& z) {
    return base::Errorf("gzip: %s", z.msg ? z.msg : what).WithCode(base::ErrorCode::Malformed);
}

}  // namespace

// The object stays on the heap because zlib's state points back to its z_stream, which therefore
// must not move.
base::Result<std::unique_ptr<GzipWriter>> GzipWriter::Create(base::Writer& out, int level) {
    std::unique_ptr<GzipWriter> w(new GzipWriter(out));
    // 15 + 16: a gzip wrapper rather than zlib's.
    if (deflateInit2(&w->z_, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        return base::Error::New("gzip: cannot start the compressor", base::ErrorCode::NoMemory);
    }
    w->buf_.resize(kChunk);
    return w;
}

// Frees the compressor without flushing it; output still held inside is lost unless Finish ran.
GzipWriter::~GzipWriter() {
    deflateEnd(&z_);
}

base::Result<void> GzipWriter::pump(int flush) {
    int rc = Z_OK;
    do {
        z_.next_out = reinterpret_cast<Bytef*>(buf_.data());
        z_.avail_out = static_cast<uInt>(buf_.size());
        rc = deflate(&z_, flush);
        if (rc == Z_STREAM_ERROR) return zerr("compression failed", z_);
        size_t have = buf_.size() - z_.avail_out;
        if (have > 0) TRY(out_.Write(std::string_view(buf_.data(), have)));
    } while (z_.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
    return {};
}

base::Result<void> GzipWriter::Write(std::string_view bytes) {
    if (finished_) return base::Error::New("gzip: write after finish", base::ErrorCode::Closed);
    while (!bytes.empty()) {
        // avail_in is a 32-bit count on common platforms, so 3 GiB go through in three passes.
        size_t n = std::min<size_t>(bytes.size(), 1u << 30);
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
        z_.avail_in = static_cast<uInt>(n);
        TRY(pump(Z_NO_FLUSH));
        bytes.remove_prefix(n);
    }
    return {};
}

base::Result<void> GzipWriter::Finish() {
    if (finished_) return {};
    finished_ = true;
    z_.next_in = nullptr;
    z_.avail_in = 0;
    return pump(Z_FINISH);
}

base::Result<std::unique_ptr<GzipReader>> GzipReader::Open(base::Reader& in) {
    std::unique_ptr<GzipReader> r(new GzipReader(in));
    // 15 + 16: gzip only; a zlib or raw stream is refused.
    if (inflateInit2(&r->z_, 15 + 16) != Z_OK) {
        return base::Error::New("gzip: cannot start the decompressor", base::ErrorCode::NoMemory);
    }
    r->buf_.resize(kChunk);
    if (!TRY(r->fill())) {
        return base::Error::New("gzip: empty input", base::ErrorCode::Malformed);
    }
    // Only the first byte is tested here; inflate checks the rest of the header on the first Read.
    if (r->z_.avail_in >= 1 && static_cast<uint8_t>(r->z_.next_in[0]) != 0x1f) {
        return base::Error::New("gzip: invalid header", base::ErrorCode::Malformed);
    }
    return r;
}

GzipReader::~GzipReader() {
    inflateEnd(&z_);
}

// Refills the input when it is used up; false at the end of the input.
base::Result<bool> GzipReader::fill() {
    if (z_.avail_in > 0) return true;
    // Once the end was seen, the source is not read again.
    if (eof_) return false;
    size_t n = TRY(in_.Read(buf_.data(), buf_.size()));
    if (n == 0) {
        eof_ = true;
        return false;
    }
    z_.next_in = reinterpret_cast<Bytef*>(buf_.data());
    z_.avail_in = static_cast<uInt>(n);
    return true;
}

base::Result<size_t> GzipReader::Read(char* buf, size_t n) {
    if (done_ || n == 0) return size_t{0};
    z_.next_out = reinterpret_cast<Bytef*>(buf);
    z_.avail_out = static_cast<uInt>(std::min<size_t>(n, 1u << 30));
    // Loops until at least one byte is produced, because a result of 0 means the end to the
    // caller.
    while (z_.avail_out > 0 && z_.next_out == reinterpret_cast<Bytef*>(buf)) {
        if (!TRY(fill())) {
            return base::Error::New("gzip: unexpected EOF", base::ErrorCode::Malformed);
        }
        int rc = inflate(&z_, Z_NO_FLUSH);
        if (rc == Z_STREAM_END) {
            // Another member may follow; only the end of the input ends the stream.
            size_t got = reinterpret_cast<char*>(z_.next_out) - buf;
            if (!TRY(fill())) {
                done_ = true;
                return got;
            }
            // Resets the decoder but keeps the unread input, which already holds the next member's
            // start.
            inflateReset(&z_);
            if (got > 0) return got;
            continue;
        }
        // Z_BUF_ERROR only means no progress was possible; the next round refills the input.
        if (rc != Z_OK && rc != Z_BUF_ERROR) return zerr("invalid data", z_);
    }
    return static_cast<size_t>(reinterpret_cast<char*>(z_.next_out) - buf);
}

}  // namespace zelko::initramfs::internal
