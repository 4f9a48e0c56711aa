#include "shell/shell.h"

// Stand-ins until the archive command are built.

namespace zelko::shell {

void Shell::cmdTar(const std::vector<std::string>&) {
    notAvailable(currentCommand());
}

}  // namespace zelko::shell
