#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands/brol/internal/brol.h"

namespace zelko::commands::brol {

namespace {

// The elements of an absolute path, cleaned as resolvePath cleans.
std::vector<std::string> elements(std::string_view path) {
    std::vector<std::string> parts;
    while (!path.empty()) {
        const size_t slash = path.find('/');
        const std::string_view part = path.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.emplace_back(part);
    }
    return parts;
}

}  // namespace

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
    std::string out;
    for (const std::string& p : elements(joined)) {
        out += '/';
        out += p;
    }
    return out.empty() ? "/" : out;
}

std::string followLinks(CommandContext& sh, std::string_view path) {
    svc::FsClient fs = sh.fs();
    std::vector<std::string> todo = elements(path);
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
        std::vector<std::string_view> more;
        std::string_view rest = *target;
        while (!rest.empty()) {
            const size_t slash = rest.find('/');
            more.push_back(rest.substr(0, slash));
            rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        }
        for (auto it = more.rbegin(); it != more.rend(); ++it) {
            if (!it->empty() && *it != ".") todo.emplace_back(*it);
        }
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
