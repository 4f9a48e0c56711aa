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

// Registers a format. `magic` is matched against the first bytes of a file, '?' matching any
// byte. A name registered again replaces its earlier decoder. Safe from any thread.
void RegisterFormat(std::string_view name, std::string_view magic, DecodeFunc decode);

// The name of the first registered format whose magic the bytes begin with, or "" when none
// matches.
std::string SniffFormat(std::string_view bytes);

struct Decoded {
    RGBA img;            // premultiplied, origin (0, 0)
    std::string format;  // the registered name that decoded it
};

// Decodes a picture by its first bytes. Errors: "image: unknown format" (NotFound) when no
// registered magic matches; otherwise the format's own error.
[[nodiscard]] base::Result<Decoded> Decode(std::string_view bytes);

}  // namespace zelko::image
