// The man command: a page, a keyword search, or the list of every page. No case sets a
// failing status, not even a page that is not found.

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "base/fmt.h"
#include "cli/shell/shell.h"
#include "platform/man/man.h"

namespace zelko::shell {

namespace internal {

// The -l text: a count line, then the names in byte order, four to a line.
std::string manListing(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    std::string out = base::Sprintf("Available man pages (%d):\n", names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        out += base::Sprintf("  %-16s", names[i]);
        if (i % 4 == 3) out += '\n';
    }
    if (names.size() % 4 != 0) out += '\n';
    return out;
}

}  // namespace internal

void Shell::cmdMan(const std::vector<std::string>& args) {
    if (args.empty()) {
        println("Usage: man <command> | man -k <keyword> | man -l");
        return;
    }
    if (args[0] == "-l" || args[0] == "--list") {
        print(internal::manListing(man::List()));
        return;
    }
    // A lone -k is looked up as a page name.
    if (args[0] == "-k" && args.size() > 1) {
        const std::vector<man::Page> found = man::Search(args[1]);
        if (found.empty()) printf("No results for '%s'\n", args[1]);
        for (const man::Page& page : found)
            printf("  %-16s %s\n", page.Name, man::firstLine(page.Desc));
        return;
    }
    man::Display(args[0], Writer());
}

}  // namespace zelko::shell
