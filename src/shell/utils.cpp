/*
 * Covers assorted date, path, sequence and lookup commands with handlers that only forward the
 * current command's name to notAvailable.
 */
#include "shell/shell.h"

// Stand-ins until utilities are built.

namespace zelko::shell {

void Shell::cmdDate(const std::vector<std::string>&) {
    notAvailable(currentCommand());
}

// Returns without waiting, since the duration argument is never looked at.
void Shell::cmdSleep(const std::vector<std::string>&) {
    notAvailable(currentCommand());
}

void Shell::cmdSeq(const std::vector<std::string>&) {
    notAvailable(currentCommand());
}

void Shell::cmdTree(const std::vector<std::string>&) {
    notAvailable(currentCommand());
}

void Shell::cmdWhich(const std::vector<std::string>&) {
    notAvailable(currentCommand());
}

void Shell::cmdType(const std::vector<std::string>&) {
    notAvailable(currentCommand());
}

void Shell::cmdBasename(const std::vector<std::string>&) {
    notAvailable(currentCommand());
}

void Shell::cmdDirname(const std::vector<std::string>&) {
    notAvailable(currentCommand());
}

// Consumes no input and sets no variable; the names passed as arguments are ignored.
void Shell::cmdRead(const std::vector<std::string>&) {
    notAvailable(currentCommand());
}

void Shell::cmdCal(const std::vector<std::string>&) {
    notAvailable(currentCommand());
}

void Shell::cmdId(const std::vector<std::string>&) {
    notAvailable(currentCommand());
}

// Has no output loop, so it returns at once like its neighbours.
void Shell::cmdYes(const std::vector<std::string>&) {
    notAvailable(currentCommand());
}

void Shell::cmdSha256sum(const std::vector<std::string>&) {
    notAvailable(currentCommand());
}

// Flushes nothing itself: a caller must not take its return as a sign that data has reached the
// disk.
void Shell::cmdSync(const std::vector<std::string>&) {
    notAvailable(currentCommand());
}

}  // namespace zelko::shell
