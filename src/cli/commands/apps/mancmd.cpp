// The man command: a page, a keyword search, or the list of every page. No case sets a
// failing status, not even a page that is not found.

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "base/fmt.h"
#include "cli/commands/apps/internal.h"
#include "cli/commands/command.h"
#include "platform/man/man.h"

namespace zelko::commands::apps {

void internal::cmdMan(CommandContext& ctx) {
    const Args& args = ctx.args();
    if (args.empty()) {
        ctx.println("Usage: man <command> | man -k <keyword> | man -l");
        return;
    }
    if (args[0] == "-l" || args[0] == "--list") {
        ctx.print(internal::manListing(man::List()));
        return;
    }
    // A lone -k is looked up as a page name.
    if (args[0] == "-k" && args.size() > 1) {
        const std::vector<man::Page> found = man::Search(args[1]);
        if (found.empty()) ctx.printf("No results for '%s'\n", args[1]);
        for (const man::Page& page : found)
            ctx.printf("  %-16s %s\n", page.Name, man::firstLine(page.Desc));
        return;
    }
    man::Display(args[0], ctx.Writer());
}

// The -l text: a count line, then the names in byte order, four to a line.
std::string internal::manListing(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    std::string out = base::Sprintf("Available man pages (%d):\n", names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        out += base::Sprintf("  %-16s", names[i]);
        if (i % 4 == 3) out += '\n';
    }
    if (names.size() % 4 != 0) out += '\n';
    return out;
}

}  // namespace zelko::commands::apps
