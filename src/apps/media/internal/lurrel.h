#pragma once

// The tune player's pieces, shared by the window and the tests.
//
// Threads: button callbacks and draws run on the window's callback thread, one at a time, and
// own the widgets. The speaker and the stop callback of the tune playing are package state
// under one package lock, so presses in two windows never interleave a stop and a start.
// A render task writes its outcome into the window's renderSlot under the slot's lock; the
// next draw (or click) moves it into the status label. Tasks hold the slot, never the
// window, so a task may outlive its window.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/sync.h"
#include "base/thread_annotations.h"
#include "desktop/ui/ui.h"
#include "desktop/wm/window.h"
#include "media/audio/audio.h"

namespace zelko::mediaapps::internal {

inline constexpr std::string_view kLurrelTitle = "Lurrel — Zelko sings through the PC speaker";
inline constexpr std::string_view kLurrelFirstStatus = "pick a tune";
inline constexpr std::string_view kMorvNotListening =
    "Morv not listening — start it in the Morv app";
// The object store's HTTP port on the loopback address.
inline constexpr uint16_t kMorvPort = 9000;

// Plays `notes` on the package's speaker, stopping the tune before; opens the speaker first
// when none is open, and plays nothing when it cannot be opened (the next call tries again).
void lurrelPlay(std::vector<audio::Note> notes);
// Stops the tune playing, if any.
void lurrelSilence();

// How the package opens its speaker: audio::Open unless a test set another. Setting it also
// drops the speaker opened before, so each test starts without one.
using SpeakerOpener = std::function<base::Result<std::unique_ptr<audio::Speaker>>()>;
void setSpeakerOpener(SpeakerOpener open);

// Where the rendered tunes go.
struct RenderTarget {
    uint16_t port = kMorvPort;
    // Sent as a bearer credential when not empty: the store takes writes only with one.
    std::string token;
};

// Renders every tune of the tune table, in byte order of the names, to a WAV file and PUTs it
// to "/o/music/<name>.wav" on the loopback address; the text for the status label. Stops at
// the first request without an answer (kMorvNotListening) or when `stop` fires; answers other
// than 201 are not counted.
std::string renderAll(const RenderTarget& target, const base::CancelToken* stop);

// A render's outcome on its way from the task to the status label.
struct renderSlot {
    base::Mutex mu;
    std::optional<std::string> done GUARDED_BY(mu);
};

// One Lurrel window's state besides its widgets.
class lurrelApp {
  public:
    using Render = std::function<std::string(const base::CancelToken&)>;
    explicit lurrelApp(Render render) : render_(std::move(render)) {}
    // Hands the render tasks still running to the reaper, which asks them to stop.
    ~lurrelApp();

    ui::Label* status = nullptr;  // owned by the window's column

    // Sets the status label and starts a render task.
    void startRender();
    // Moves a finished render's text into the status label.
    void collect();
    // Whether a render's text waits for the next draw; asked without the callback lock.
    bool pending() const;
    // Waits for every render task started so far, then collects (tests).
    void waitRendered();

  private:
    Render render_;
    std::shared_ptr<renderSlot> slot_ = std::make_shared<renderSlot>();
    std::vector<base::Task> tasks_;
};

// The window with a render function of the caller's; `app` receives its state.
std::unique_ptr<wm::Window> newLurrel(lurrelApp::Render render, std::shared_ptr<lurrelApp>* app);

}  // namespace zelko::mediaapps::internal
