#include "shell/shell.h"

// Stand-ins until service administration, components, traces, sockets and the host kernel log are
// built.

namespace zelko::shell {

void Shell::cmdSystemctl(const std::vector<std::string>&) {
    notAvailable(currentCommand());
}

void Shell::cmdCrontab(const std::vector<std::string>&) {
    notAvailable(currentCommand());
}

void Shell::cmdComponent(const std::vector<std::string>&) {
    notAvailable(currentCommand());
}

void Shell::cmdTrace(const std::vector<std::string>&) {
    notAvailable(currentCommand());
}

void Shell::cmdSs(const std::vector<std::string>&) {
    notAvailable(currentCommand());
}

void Shell::cmdRealDmesg(const std::vector<std::string>&) {
    notAvailable(currentCommand());
}

void Shell::cmdLinux(const std::vector<std::string>&) {
    notAvailable(currentCommand());
}

}  // namespace zelko::shell
