#include "cli/commands/media/media.h"

namespace zelko::commands::media::internal {

std::vector<Command> GraphicsRows() {
    using enum Family;
    return {
        {"cameratest",
         {},
         NotBuilt,
         Display,
         {Described("cameratest [dev]", "Capture one frame from a camera")}},
        {"gpu", {}, NotBuilt, Display},
        {"inputdiag", {}, NotBuilt, Display},
        {"fbtest", {"display-test"}, NotBuilt, Display, {}, Builtin::No},
    };
}

}  // namespace zelko::commands::media::internal
