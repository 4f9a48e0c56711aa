#include "cli/commands/media/media.h"

namespace zelko::commands::media::internal {

std::vector<Command> SoundRows() {
    using enum Family;
    return {
        {"pcmtest", {}, NotBuilt, Display, {Described("pcmtest [hz] [ms]", "Play a test tone")}},
        {"mictest",
         {},
         NotBuilt,
         Display,
         {Described("mictest [ms]", "Record from the microphone and show the level")}},
        {"playwav", {}, NotBuilt, Display, {Described("playwav <path.wav>", "Play a WAV file")}},
        {"putb64",
         {},
         NotBuilt,
         Display,
         {Described("putb64 <path> <base64>", "Write a file from base64 text")}},
        {"play", {}, NotBuilt, Display, {}, Builtin::No},
    };
}

}  // namespace zelko::commands::media::internal
