// The tree command: the file tree below a folder, drawn with box characters, and its counts.

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "cli/commands/command.h"
#include "cli/commands/files/files.h"
#include "cli/commands/files/internal.h"
#include "core/svc/fshost/vfs.h"

namespace zelko::commands::files {

namespace {

struct treeCounts {
    int64_t dirs = 0;
    int64_t files = 0;
};

std::vector<svc::DirEntry> listSorted(CommandContext& ctx, const std::string& path) {
    auto listed = ctx.fs().List(path);
    if (!listed.ok()) return {};
    std::vector<svc::DirEntry> entries = std::move(listed).release_value();
    std::sort(entries.begin(), entries.end(),
              [](const svc::DirEntry& a, const svc::DirEntry& b) { return a.Name < b.Name; });
    return entries;
}

// Walks the tree depth first with its own stack, so a deep tree cannot exhaust the thread's.
void treeRecurse(CommandContext& ctx, const std::string& root, treeCounts& counts) {
    struct level {
        std::string path;
        std::string prefix;
        std::vector<svc::DirEntry> entries;
        size_t next = 0;
    };
    std::vector<level> stack;
    stack.push_back({root, "", listSorted(ctx, root)});
    std::string out;
    while (!stack.empty()) {
        level& top = stack.back();
        if (top.next == top.entries.size()) {
            stack.pop_back();
            continue;
        }
        const svc::DirEntry entry = top.entries[top.next++];
        const bool last = top.next == top.entries.size();
        out.append(top.prefix).append(last ? "\u2514\u2500\u2500 " : "\u251c\u2500\u2500 ");
        out.append(entry.Name).push_back('\n');
        if (out.size() >= (size_t{64} << 10)) ctx.print(std::exchange(out, {}));
        if (!entry.IsDir) {
            ++counts.files;
            continue;
        }
        ++counts.dirs;
        std::string child = (top.path == "/" ? "" : top.path) + "/" + entry.Name;
        std::string prefix = top.prefix + (last ? "    " : "\u2502   ");
        std::vector<svc::DirEntry> children = listSorted(ctx, child);
        stack.push_back({std::move(child), std::move(prefix), std::move(children)});
    }
    ctx.print(out);
}

}  // namespace

void internal::cmdTree(CommandContext& ctx) {
    const Args& args = ctx.args();
    const std::string root = ctx.absPath(args.empty() ? "" : args[0]);
    ctx.println(root);
    treeCounts counts;
    treeRecurse(ctx, root, counts);
    ctx.printf("\n%d directories, %d files\n", counts.dirs, counts.files);
}

}  // namespace zelko::commands::files
