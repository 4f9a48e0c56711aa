#pragma once

// Drawing helpers shared by the home screen, the menu bar and the HUD.

#include <cstdint>
#include <string_view>

#include "graphics/draw/surface.h"
#include "graphics/draw/text.h"
#include "graphics/framebuffer/framebuffer.h"

namespace zelko::wm::internal {

// The opaque drawing colour of 0xRRGGBB.
constexpr draw::Color opaque(uint32_t rgb) {
    return draw::Color{static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8),
                       static_cast<uint8_t>(rgb), 255};
}

// TrueType text whose box has its top-left corner at (x, y): drawn into a transparent surface
// of (width + 2) × (height + 2) and blitted once, so the FB's dirty box covers only the text.
void blitText(framebuffer::FB& fb, int x, int y, std::string_view text, draw::Color c,
              draw::Font* f);

}  // namespace zelko::wm::internal
