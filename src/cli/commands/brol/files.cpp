#include <string>
#include <string_view>
#include <vector>

#include "cli/commands/brol/internal/brol.h"

namespace zelko::commands::brol {

std::string resolvePath(const CommandContext& sh, std::string_view path) {
    std::string joined;
    if (path.empty()) {
        joined = sh.cwd();
    } else if (path.front() == '/') {
        joined = std::string(path);
    } else {
        joined = sh.cwd() == "/" ? "/" + std::string(path) : sh.cwd() + "/" + std::string(path);
    }
    // Lexical cleaning: empty and "." elements go, ".." takes the element before it.
    std::vector<std::string_view> parts;
    std::string_view rest = joined;
    while (!rest.empty()) {
        const size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string out;
    for (std::string_view p : parts) {
        out += '/';
        out += p;
    }
    return out.empty() ? "/" : out;
}

base::Result<std::string> agentReadFile(CommandContext& sh, std::string_view path) {
    return sh.fs().ReadFile(path);
}

base::Result<void> agentWriteFile(CommandContext& sh, std::string_view path,
                                  std::string_view content) {
    return sh.fs().WriteFile(path, content);
}

}  // namespace zelko::commands::brol
