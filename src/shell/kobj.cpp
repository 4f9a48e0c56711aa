/*
 * Answers the process, memory-object, channel and kernel-status commands with the same refusal,
 * made by passing currentCommand() to notAvailable.
 */
#include "shell/shell.h"

// Stand-ins until kernel objects are built.

namespace zelko::shell {

// The name is asked for at call time instead of being written into each handler, so the bodies
// stay identical and a handler need not know the word it was called by.
void Shell::cmdPs(const std::vector<std::string>&) {
    notAvailable(currentCommand());
}

void Shell::cmdSpawn(const std::vector<std::string>&) {
    notAvailable(currentCommand());
}

void Shell::cmdThreads(const std::vector<std::string>&) {
    notAvailable(currentCommand());
}

void Shell::cmdHandles(const std::vector<std::string>&) {
    notAvailable(currentCommand());
}

void Shell::cmdDmesg(const std::vector<std::string>&) {
    notAvailable(currentCommand());
}

void Shell::cmdUptime(const std::vector<std::string>&) {
    notAvailable(currentCommand());
}

void Shell::cmdFree(const std::vector<std::string>&) {
    notAvailable(currentCommand());
}

void Shell::cmdNproc(const std::vector<std::string>&) {
    notAvailable(currentCommand());
}

// No object is made here, so there is no handle to pass on to the write and read handlers below;
// each of them refuses independently, whatever its arguments and whatever ran before.
void Shell::cmdVMOCreate(const std::vector<std::string>&) {
    notAvailable(currentCommand());
}

void Shell::cmdVMOWrite(const std::vector<std::string>&) {
    notAvailable(currentCommand());
}

void Shell::cmdVMORead(const std::vector<std::string>&) {
    notAvailable(currentCommand());
}

void Shell::cmdChannelCreate(const std::vector<std::string>&) {
    notAvailable(currentCommand());
}

void Shell::cmdChannelWrite(const std::vector<std::string>&) {
    notAvailable(currentCommand());
}

void Shell::cmdChannelRead(const std::vector<std::string>&) {
    notAvailable(currentCommand());
}

void Shell::cmdKill(const std::vector<std::string>&) {
    notAvailable(currentCommand());
}

}  // namespace zelko::shell
