#include "shell/shell.h"

// Stand-ins until browse and the text applications are built.

namespace zelko::shell {

void Shell::cmdBrowse(const std::vector<std::string>&) {
    notAvailable(currentCommand());
}

void Shell::cmdApps(const std::vector<std::string>&) {
    notAvailable(currentCommand());
}

void Shell::cmdOpen(const std::vector<std::string>&) {
    notAvailable(currentCommand());
}

void Shell::launchApp(std::string_view, const std::vector<std::string>&) {
    notAvailable(currentCommand());
}

}  // namespace zelko::shell
