/*
 * Registers nothing and filters nothing: each handler here hands the name from currentCommand() to
 * notAvailable and returns, so any reporting happens there.
 */
#include "shell/shell.h"

// Stand-ins until text filters are built.

namespace zelko::shell {

// The parameter is unnamed because the arguments are ignored: options and file names given to
// these commands are neither checked nor opened. The handlers also read no input themselves, so
// their place in a pipeline makes no difference here.
void Shell::cmdGrep(const std::vector<std::string>&) {
    notAvailable(currentCommand());
}

void Shell::cmdWc(const std::vector<std::string>&) {
    notAvailable(currentCommand());
}

void Shell::cmdHead(const std::vector<std::string>&) {
    notAvailable(currentCommand());
}

void Shell::cmdTail(const std::vector<std::string>&) {
    notAvailable(currentCommand());
}

void Shell::cmdSort(const std::vector<std::string>&) {
    notAvailable(currentCommand());
}

void Shell::cmdUniq(const std::vector<std::string>&) {
    notAvailable(currentCommand());
}

void Shell::cmdCut(const std::vector<std::string>&) {
    notAvailable(currentCommand());
}

void Shell::cmdTr(const std::vector<std::string>&) {
    notAvailable(currentCommand());
}

void Shell::cmdTee(const std::vector<std::string>&) {
    notAvailable(currentCommand());
}

void Shell::cmdXargs(const std::vector<std::string>&) {
    notAvailable(currentCommand());
}

void Shell::cmdRev(const std::vector<std::string>&) {
    notAvailable(currentCommand());
}

}  // namespace zelko::shell
