#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "base/file.h"
#include "cli/commands/brol/internal/brol.h"

namespace zelko::commands::brol {

std::string resolvePath(const CommandContext& sh, std::string_view path) {
    // Cleaned lexically (which also folds the slash a root folder doubles), and rooted
    // whatever the working folder holds.
    if (!path.empty() && path.front() == '/') return base::CleanPath(path);
    return base::CleanPath("/" + sh.cwd() + "/" + std::string(path));
}

std::string followLinks(CommandContext& sh, std::string_view path) {
    svc::FsClient fs = sh.fs();
    std::vector<std::string> todo;
    for (std::string_view part : base::PathElements(path)) todo.emplace_back(part);
    std::reverse(todo.begin(), todo.end());  // next element at the back
    std::string done;                        // the resolved prefix, "" for the root
    int links = 0;
    while (!todo.empty()) {
        const std::string part = std::move(todo.back());
        todo.pop_back();
        if (part == "..") {
            const size_t slash = done.rfind('/');
            done.erase(slash == std::string::npos ? 0 : slash);
            continue;
        }
        const std::string next = done + "/" + part;
        auto target = links < 40 ? fs.Readlink(next) : base::Result<std::string>(std::string());
        if (!target.ok() || target->empty()) {
            done = next;
            continue;
        }
        ++links;
        // The target's elements come next; an absolute target starts again from the root.
        if (target->front() == '/') done.clear();
        const std::vector<std::string_view> more = base::PathElements(*target);
        for (auto it = more.rbegin(); it != more.rend(); ++it) todo.emplace_back(*it);
    }
    return done.empty() ? "/" : done;
}

base::Result<std::string> agentReadFile(CommandContext& sh, std::string_view path) {
    return sh.fs().ReadFile(path);
}

base::Result<void> agentWriteFile(CommandContext& sh, std::string_view path,
                                  std::string_view content) {
    return sh.fs().WriteFile(path, content);
}

}  // namespace zelko::commands::brol
