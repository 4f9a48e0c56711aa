#pragma once

// The video player's record and the steps that work on it, shared by the window and the tests.
//
// Threads: the window's callbacks (draw, key, click, the redraw query) and a load's finish
// take playerApp::mu; reading, probing and decoding run on the load's own task outside it.
// A load task holds the player only weakly, so a closed player is never kept alive or
// called into by a load that is still running.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "base/error.h"
#include "base/sync.h"
#include "base/thread_annotations.h"
#include "desktop/wm/window.h"
#include "graphics/framebuffer/framebuffer.h"
#include "hid/input/input.h"
#include "media/video/video.h"

namespace zelko::mediaapps::internal {

namespace playerColors {
using framebuffer::Color;
inline constexpr Color kBackground = 0xff06080c, kBar = 0xff0c1016, kAccent = 0xff4f9dff;
inline constexpr Color kDim = 0xff6a7c90, kText = 0xffe7eef6, kFailure = 0xffff7a7a;
inline constexpr Color kTrack = 0xff1c2633;
}  // namespace playerColors

inline constexpr std::string_view kPlayerPrompt = "type a URL or a path, then Enter";
// The most bytes the keyboard adds to the address.
inline constexpr size_t kMaxAddress = 500;
// The animation rate before any clip has loaded, and the highest a clip gets.
inline constexpr int kPlayerHz = 55;

using playerClock = std::chrono::steady_clock;

// The bytes of a clip. A web address (one holding "://", or one not starting with "/" that
// holds both a "." and a "/") is downloaded; anything else is a file of the file tree read
// through the file service, a relative name taken from "/". Errors: "nothing to load" for a
// blank address; the download's (a file past the download budget gives its first part
// instead); "no filesystem service in this session"; "PATH: TEXT" for the file service's
// refusal; a call that did not get through or a reply that does not decode, as the client
// gives them.
[[nodiscard]] base::Result<std::string> readSource(std::string_view address);

// Whether a clip of the probed size fits the decoder's budget once decoded; errors wrap
// video::ErrClipTooLarge and say how much it would take.
[[nodiscard]] base::Result<void> clipBudget(const video::Info& info);

// What one load found: a clip (with the probe result), or a failure text (with the probe
// result when the file was recognised).
struct loadResult {
    std::optional<video::Clip> clip;
    std::optional<video::Info> info;
    std::string failed;
};

// Reads, probes and decodes one address; gives up early, with nothing, once `stop` is
// cancelled (a newer load made this one stale).
loadResult loadClip(std::string_view address, base::CancelToken* stop);

// The rate to animate a clip at: its frames per second rounded, within 1 and 55; 30 when it
// has no frames or no duration.
int clipHz(const video::Clip& clip);
// Whole seconds of d (negative as 0) as "M:SS", minutes not split into hours.
std::string shortTime(base::Duration d);
// The words of `text` joined with single blanks into lines of at most `width` bytes (at
// least 8); a longer word stays whole on a line of its own.
std::vector<std::string> wrap(std::string_view text, int width);
// The probe's details as the failure view lists them, one line each: container, codec, size,
// duration, the frame count when known and the sound's codec when there is sound.
std::vector<std::string> probeLines(const video::Info& info);

struct playerApp : std::enable_shared_from_this<playerApp> {
    playerApp() = default;
    playerApp(const playerApp&) = delete;
    playerApp& operator=(const playerApp&) = delete;
    // A load still running is handed to the reaper: closing the player never waits for it.
    ~playerApp();

    mutable base::Mutex mu;
    std::string addr GUARDED_BY(mu);
    bool editing GUARDED_BY(mu) = false;
    bool shift GUARDED_BY(mu) = false;
    bool caps GUARDED_BY(mu) = false;
    std::optional<video::Info> info GUARDED_BY(mu);
    std::optional<video::Clip> clip GUARDED_BY(mu);
    std::string status GUARDED_BY(mu){kPlayerPrompt};
    std::string failed GUARDED_BY(mu);
    std::string source GUARDED_BY(mu);
    bool playing GUARDED_BY(mu) = false;
    base::Duration pos GUARDED_BY(mu){0};
    // The time of the previous advance; the epoch when there was none.
    playerClock::time_point last GUARDED_BY(mu){};
    // The player's window, whose animation rate a finished load sets; null once the window
    // has closed or gone.
    wm::Window* win GUARDED_BY(mu) = nullptr;
    uint64_t loading GUARDED_BY(mu) = 0;
    // The content size of the last draw, which clicks are measured against.
    int viewW GUARDED_BY(mu) = 478, viewH GUARDED_BY(mu) = 313;
    // The newest load's task; older ones have been handed to the reaper.
    base::Task task GUARDED_BY(mu);

    // Starts loading `address` on a task of its own; an older load's result becomes stale.
    void loadLocked(const std::string& address) REQUIRES(mu);
    // Takes a load's result, unless a newer load has started since load number `seq`.
    void finish(uint64_t seq, std::optional<video::Clip> newClip,
                std::optional<video::Info> newInfo, std::string failure) EXCLUDES(mu);
    // Advances the position by the time since the last advance while playing.
    void tickLocked(playerClock::time_point now) REQUIRES(mu);
    // Sets the position, within 0 and the clip's length.
    void seekLocked(base::Duration p) REQUIRES(mu);
    void key(const input::Event& ev) EXCLUDES(mu);
    void click(int x, int y) EXCLUDES(mu);
    void draw(wm::Canvas& c) EXCLUDES(mu);
    // The redraw query: whether the player is playing.
    bool needsRedraw() const EXCLUDES(mu);
    // The header's and the footer's texts for a canvas w wide.
    std::string headerTextLocked(int w) const REQUIRES(mu);
    std::string footerTextLocked(int w) const REQUIRES(mu);
    // Forgets the window (it closed or is going): no later load touches it.
    void detachWindow() EXCLUDES(mu);
    // Blocks until the newest load has finished and been taken in (tests).
    void waitLoaded() EXCLUDES(mu);

  private:
    void keyLocked(const input::Event& ev) REQUIRES(mu);
    void drawFailureLocked(wm::Canvas& c) REQUIRES(mu);
    void drawFooterLocked(wm::Canvas& c) REQUIRES(mu);
};

// The player's window over its record.
struct builtPlayer {
    std::shared_ptr<playerApp> app;
    std::unique_ptr<wm::Window> window;
};
builtPlayer buildPlayerApp(const std::string& address);

}  // namespace zelko::mediaapps::internal
