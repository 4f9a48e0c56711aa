/*
 * Holds the parts of the command context that need no session internals, each built on the virtual
 * calls the shell implements. Output funnels through print to the current writer, so a capture
 * sees it as the terminal would. Input comes from the pipe first, and only without one from a file
 * argument, made absolute against the working folder and read through readFile. The refusals print
 * their line and set status 1, leaving the caller to return.
 */
#include "cli/commands/command.h"

namespace zelko::commands {

CommandContext::~CommandContext() = default;
SessionState::~SessionState() = default;
JobContext::~JobContext() = default;

void CommandContext::print(std::string_view s) {
    (void)Writer().Write(s);  // a closed terminal is no reason to stop the command
}

void CommandContext::println(std::string_view s) {
    std::string line(s);
    line += '\n';
    print(line);
}

bool CommandContext::requireRootOrOwner(std::string_view cmd) {
    if (isRootOrOwner()) return true;
    printf("%s: %s\n", std::string(cmd), svc::kNotRootOrOwner);
    setExit(1);
    return false;
}

void CommandContext::notAvailable(std::string_view name) {
    printf("%s: not available\n", std::string(name));
    setExit(1);
}

std::string CommandContext::absPath(std::string_view path) const {
    // With cwd "/home", "a" gives "/home/a"; with cwd "/", the separate case gives "/a" rather
    // than "//a".
    const std::string& dir = cwd();
    if (path.empty()) return dir;
    if (path.front() == '/') return std::string(path);
    if (dir == "/") return "/" + std::string(path);
    return dir + "/" + std::string(path);
}

svc::FsClient CommandContext::fs() {
    return svc::FsClient(caller());
}

std::optional<std::string> CommandContext::getInput(const Args& args, size_t index) {
    if (auto pipe = pipeInput()) return std::string(*pipe);
    if (index >= args.size()) return std::nullopt;
    // The view is only good inside the callback, so its bytes are copied out here.
    std::string text;
    if (!readFile(absPath(args[index]), ReadAs::Text, [&](std::string_view s) { text = s; }))
        return std::nullopt;
    return text;
}

bool CommandContext::scanInput(const Args& args, size_t index, ReadAs form,
                               const std::function<void(std::string_view)>& fn) {
    if (auto pipe = pipeInput()) {
        fn(*pipe);
        return true;
    }
    if (index >= args.size()) return false;
    return readFile(absPath(args[index]), form, fn);
}

void NotBuilt(CommandContext& ctx) {
    ctx.notAvailable(ctx.currentCommand());
}

}  // namespace zelko::commands
