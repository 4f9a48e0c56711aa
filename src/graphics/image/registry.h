#pragma once

// The picture-format registry: the decoders of still pictures, each known by a name and the
// first bytes of its files. PNG, JPEG and GIF are registered from the start; other decoders
// register themselves (by calling RegisterFormat once, usually from their package's Register()).

#include <string>
#include <string_view>

#include "base/error.h"
#include "graphics/image/image.h"

namespace zelko::image {

using DecodeFunc = base::Result<RGBA> (*)(std::string_view bytes);
// The rectangle the decoder would give, read from the file's header without decoding it.
using BoundsFunc = base::Result<Rect> (*)(std::string_view bytes);

// Registers a format. `magic` is matched against the first bytes of a file, '?' matching any
// byte. `bounds`, when given, lets Decode refuse a picture over its caller's limit before a
// pixel of it is made. A name registered again replaces its earlier entry. Safe from any
// thread.
void RegisterFormat(std::string_view name, std::string_view magic, DecodeFunc decode,
                    BoundsFunc bounds = nullptr);

// The name of the first registered format whose magic the bytes begin with, or "" when none
// matches.
std::string SniffFormat(std::string_view bytes);

struct Decoded {
    RGBA img;            // premultiplied, origin (0, 0)
    std::string format;  // the registered name that decoded it
};

// Decodes a picture by its first bytes, refusing one of more than `maxPixels` pixels: from
// its header when the format reads it, else once decoded. Errors: "image: unknown format"
// (NotFound) when no registered magic matches; "image: picture of WxH is over the limit of N
// pixels" (OutOfRange); otherwise the format's own error.
[[nodiscard]] base::Result<Decoded> Decode(std::string_view bytes, int64_t maxPixels = kMaxPixels);

}  // namespace zelko::image
