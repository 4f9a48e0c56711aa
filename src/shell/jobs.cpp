/*
 * Turns down job control: the command handlers pass their name to notAvailable, while
 * startBackground prints its own message and sets the exit status itself.
 */
#include "shell/shell.h"

// Stand-ins until background jobs are built.

namespace zelko::shell {

void Shell::cmdJobs(const std::vector<std::string>&) {
    notAvailable(currentCommand());
}

void Shell::cmdFg(const std::vector<std::string>&) {
    notAvailable(currentCommand());
}

void Shell::cmdBg(const std::vector<std::string>&) {
    notAvailable(currentCommand());
}

void Shell::cmdKillJob(const std::vector<std::string>&) {
    notAvailable(currentCommand());
}

void Shell::cmdWait(const std::vector<std::string>&) {
    notAvailable(currentCommand());
}

void Shell::cmdTime(const std::vector<std::string>&) {
    notAvailable(currentCommand());
}

void Shell::cmdTop(const std::vector<std::string>&) {
    notAvailable(currentCommand());
}

// The command text is dropped and nothing is started. The function returns void, so lastExit_ is
// what carries the failure.
void Shell::startBackground(std::string_view) {
    println("vez: background jobs are not available");
    lastExit_ = 1;
}

}  // namespace zelko::shell
