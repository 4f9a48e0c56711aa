/*
 * Each command handler here ignores its arguments and passes currentCommand() to notAvailable(),
 * so what gets reported depends on the shell's state at the time of the call and not on a name
 * written in the handler.
 */
#include "shell/shell.h"

// Stand-ins until accounts and sessions are built.

namespace zelko::shell {

void Shell::cmdWhoami(const std::vector<std::string>&) {
    notAvailable(currentCommand());
}

void Shell::cmdUsers(const std::vector<std::string>&) {
    notAvailable(currentCommand());
}

void Shell::cmdUseradd(const std::vector<std::string>&) {
    notAvailable(currentCommand());
}

void Shell::cmdPasswd(const std::vector<std::string>&) {
    notAvailable(currentCommand());
}

void Shell::cmdLock(const std::vector<std::string>&) {
    notAvailable(currentCommand());
}

void Shell::cmdOwner(const std::vector<std::string>&) {
    notAvailable(currentCommand());
}

void Shell::cmdSvcList(const std::vector<std::string>&) {
    notAvailable(currentCommand());
}

}  // namespace zelko::shell
