#pragma once

// The graphics, camera and input diagnostics (fbtest, gpu, inputdiag, cameratest) and the
// sound commands (pcmtest, playwav, putb64, mictest, play).

#include <vector>

#include "cli/commands/command.h"

namespace zelko::commands::media {

// The registry's rows of the media commands, in the order the help lists them.
std::vector<Command> Rows();

namespace internal {
std::vector<Command> SoundRows();
std::vector<Command> GraphicsRows();
}  // namespace internal

}  // namespace zelko::commands::media
