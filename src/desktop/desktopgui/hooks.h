#pragma once

// The process-wide hooks the desktop's windows read: the shell that runs a terminal line in
// this process, and the sound effects on the PC speaker. Safe from any task.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/sync.h"
#include "media/audio/audio.h"

namespace zelko::desktopgui {

// Runs one shell line and gives what it printed.
using ShellExecFn = std::function<std::string(const std::string& line)>;

// Sets the shell the terminal windows of this process run their lines in (PID 1 sets its
// console shell); an empty function takes it away.
void SetShellExec(ShellExecFn fn);
// The shell hook; empty when none is set.
ShellExecFn ShellExec();

// Plays the notes on the speaker on a task of its own; the speaker is opened at the first
// effect, and when it does not open nothing is ever played. An effect asked for while another
// still plays is dropped.
void playFX(std::vector<audio::Note> notes);

namespace internal {
// Where playFX hands its notes instead of the speaker, called on the caller's task (tests);
// an empty function gives the speaker back.
void setFXSink(std::function<void(std::vector<audio::Note>)> sink);

// What plays one effect, on the player's task.
using PlayFn = std::function<void(const std::vector<audio::Note>&)>;

// The task that plays effects, one at a time: one asked for while another plays (or waits
// to) is dropped. playFX's runs on the speaker.
class fxPlayer {
  public:
    // Null when the task does not start.
    static std::unique_ptr<fxPlayer> Start(PlayFn play);
    ~fxPlayer();
    fxPlayer(const fxPlayer&) = delete;
    fxPlayer& operator=(const fxPlayer&) = delete;
    // False when the notes were dropped.
    bool Play(std::vector<audio::Note> notes);

  private:
    explicit fxPlayer(PlayFn play) : play_(std::move(play)), queue_(1) {}
    void run();

    PlayFn play_;
    std::atomic<bool> playing_{false};
    base::Chan<std::vector<audio::Note>> queue_;
    base::Task task_;
};
}  // namespace internal

}  // namespace zelko::desktopgui
