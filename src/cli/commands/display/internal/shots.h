#pragma once

// What the screen commands share with their tests: where a picture of the screen comes from,
// how long webshot's wait lasts, and the size a PNG header gives.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "cli/commands/command.h"
#include "graphics/framebuffer/framebuffer.h"
#include "graphics/image/image.h"

namespace zelko::commands::display::internal {

// The sources of the screen commands other than the services they call, behind one record of
// functions so that tests run them without a display or a framebuffer device.
struct Sources {
    // What the display stack's active display shows (radere::ActiveSnapshot).
    std::function<std::optional<image::RGBA>()> activeSnapshot;
    // The best-ranked framebuffer device (framebuffer::FB::Open with an empty path).
    std::function<base::Result<std::unique_ptr<framebuffer::FB>>()> openFramebuffer;
    // webshot's wait for the page.
    std::function<void(std::chrono::nanoseconds)> sleep;
};

// The machine's own sources.
Sources MachineSources();
// The sources in use: the machine's unless a ScopedSources is alive.
const Sources& CurrentSources();

// Replaces the sources for its lifetime; tests only, made and gone while no command runs.
class ScopedSources {
  public:
    explicit ScopedSources(Sources s);
    ~ScopedSources();
    ScopedSources(const ScopedSources&) = delete;
    ScopedSources& operator=(const ScopedSources&) = delete;

  private:
    Sources saved_;
};

// The width and height in a PNG's header (the signature and the first chunk, IHDR). Errors,
// code Malformed: "png: not a PNG file", "png: truncated header", "png: first chunk is not
// IHDR", "png: invalid size <w>x<h>".
[[nodiscard]] base::Result<std::pair<int, int>> PNGSize(std::string_view png);

// The rows of screenshot, webshot and uiscale.
std::vector<Command> ShotRows();

}  // namespace zelko::commands::display::internal
