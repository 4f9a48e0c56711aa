#include "core/svc/remote.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>

#include "core/svc/wire.h"

namespace zelko::svc {

namespace {

using base::Error;
using base::ErrorCode;
using base::Result;

// A frame body grows as its bytes arrive (1 MiB, then doubling), so a peer that announces
// 64 MiB and sends nothing does not get 64 MiB reserved for it.
constexpr size_t kReadChunk = size_t{1} << 20;

// Fills `buf` completely; `started` says whether part of a frame was read before.
Result<void> readFull(Reader& r, char* buf, size_t n, bool started) {
    size_t got = 0;
    while (got < n) {
        size_t k = TRY(r.Read(buf + got, n - got));
        if (k == 0) {
            return Error::New(started || got > 0 ? "svc: read frame: unexpected end of stream"
                                                 : "svc: read frame: end of stream",
                              ErrorCode::Closed);
        }
        got += k;
    }
    return {};
}

}  // namespace

Result<void> writeBytes(base::Writer& w, std::string_view body) {
    std::string header;
    internal::putU32(header, static_cast<uint32_t>(body.size()));
    TRY(w.Write(header));
    return w.Write(body);
}

Result<std::string> readBytes(Reader& r) {
    return readBytes(r, [](size_t) { return true; });
}

Result<std::string> readBytes(Reader& r, const std::function<bool(size_t more)>& reserve) {
    char header[4];
    TRY(readFull(r, header, 4, false));
    const uint32_t n = internal::getU32(std::string_view(header, 4));
    if (n > kMaxFrame) return Error::New("frame too large", ErrorCode::OutOfRange);
    std::string body;
    while (body.size() < n) {
        size_t have = body.size();
        const size_t want = std::min<size_t>(n, have + std::max(have, kReadChunk));
        if (!reserve(want - have))
            return Error::New("frame over the memory budget", ErrorCode::NoMemory);
        body.resize(want);
        TRY(readFull(r, body.data() + have, body.size() - have, true));
    }
    return body;
}

Result<void> writeFrame(base::Writer& w, const Msg& msg) {
    return writeBytes(w, encodeWire(msg));
}

Result<Msg> readFrame(Reader& r) {
    WireEnvelope env = TRY(readRequest(r));
    return std::move(env.msg);
}

Result<WireEnvelope> readRequest(Reader& r) {
    std::string body = TRY(readBytes(r));
    return decodeMessage(body);
}

}  // namespace zelko::svc
