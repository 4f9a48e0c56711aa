#include "shell/shell.h"

// Stand-ins until test, expr and printf are built.

namespace zelko::shell {

void Shell::cmdTest(const std::vector<std::string>&) {
    notAvailable(currentCommand());
}

void Shell::cmdExpr(const std::vector<std::string>&) {
    notAvailable(currentCommand());
}

void Shell::cmdPrintf(const std::vector<std::string>&) {
    notAvailable(currentCommand());
}

}  // namespace zelko::shell
