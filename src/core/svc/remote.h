#pragma once

// Framing of envelopes on a byte stream: a 4-byte big-endian length, then that many bytes.
// A connection carries one request and then its reply, in strict alternation.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/io.h"
#include "core/svc/proto.h"
#include "core/svc/wire.h"

namespace zelko::svc {

// The largest frame body a reader accepts: exactly 64 MiB is read, one byte more refused.
inline constexpr uint32_t kMaxFrame = uint32_t{64} << 20;

using base::FdReader;
using base::Reader;

// Writes the 4-byte length of `body` and then `body`, as two writes; gives the first write
// error. The 64 MiB cap is the reader's to enforce.
base::Result<void> writeBytes(base::Writer& w, std::string_view body);
// One frame body. The length is checked against kMaxFrame before anything is allocated
// ("frame too large", OutOfRange); the end of the stream before a whole frame is Closed
// ("svc: read frame: end of stream", or "...: unexpected end of stream" inside a frame).
base::Result<std::string> readBytes(Reader& r);
// readBytes that asks `reserve` for every growth of the body before it allocates it; a
// refusal ends the read with "frame over the memory budget" (NoMemory). The caller gives back
// what it granted.
base::Result<std::string> readBytes(Reader& r, const std::function<bool(size_t more)>& reserve);

// writeBytes of the kind 'M' envelope of `msg`.
base::Result<void> writeFrame(base::Writer& w, const Msg& msg);
// readBytes, then decodeWire.
base::Result<Msg> readFrame(Reader& r);
// readFrame that keeps the whole kind 'M' envelope: the request and the account it is made
// for. Fails as readFrame does.
base::Result<WireEnvelope> readRequest(Reader& r);

}  // namespace zelko::svc
