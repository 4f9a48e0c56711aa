#pragma once

// The process-wide hooks the desktop's windows read: the shell that runs a terminal line in
// this process, and the sound effects on the PC speaker. Safe from any task.

#include <functional>
#include <string>
#include <vector>

#include "media/audio/audio.h"

namespace zelko::desktopgui {

// Runs one shell line and gives what it printed.
using ShellExecFn = std::function<std::string(const std::string& line)>;

// Sets the shell the terminal windows of this process run their lines in (PID 1 sets its
// console shell); an empty function takes it away.
void SetShellExec(ShellExecFn fn);
// The shell hook; empty when none is set.
ShellExecFn ShellExec();

// Plays the notes on the speaker on a task of its own, after the effects queued before; the
// speaker is opened at the first effect, and when it does not open nothing is ever played.
// An effect that finds the queue full is dropped.
void playFX(std::vector<audio::Note> notes);

namespace internal {
// Where playFX hands its notes instead of the speaker, called on the caller's task (tests);
// an empty function gives the speaker back.
void setFXSink(std::function<void(std::vector<audio::Note>)> sink);
}  // namespace internal

}  // namespace zelko::desktopgui
