#pragma once

// The icon reader's pieces that tests and the fuzzer drive.

#include <string_view>

#include "base/error.h"
#include "graphics/image/image.h"

namespace zelko::icons::internal {

// An icon file decoded into an RGBA picture of its own bounds; a PNG's errors otherwise.
[[nodiscard]] base::Result<image::RGBA> DecodeIcon(std::string_view png);
// How many times Get has looked a name up in the icon set (cache misses).
int SetLookups();

}  // namespace zelko::icons::internal
