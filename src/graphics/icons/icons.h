#pragma once

// The application icons carried in the program, handed out decoded by application name.

#include <memory>
#include <string_view>

#include "graphics/image/image.h"

namespace zelko::icons {

// The icon of the application `name` (exactly as the catalogue spells it, case included),
// shared and never to be changed; null when it has none. Each name is looked up and decoded
// once per process, its answer (null included) kept for good.
std::shared_ptr<const image::RGBA> Get(std::string_view name);

}  // namespace zelko::icons
