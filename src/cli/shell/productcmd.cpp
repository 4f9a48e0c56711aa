// The product command: the flavour this boot runs as, the one stored for the next boot, and
// storing a new one. Nothing changes in the running system.

#include <sys/stat.h>

#include "apps/product/product.h"
#include "base/fmt.h"
#include "cli/shell/shell.h"

namespace zelko::shell {

namespace {

constexpr std::string_view kInstalledStateDir = "/zelko-data/.zelko";

}  // namespace

// Picks the directory that holds the stored product: the installed one if it exists as a
// directory, otherwise the session's state directory, which may be empty. A plain file at the
// installed path, or a failed stat, also leads to the fallback.
std::string productTarget(std::string_view installedDir, std::string_view stateDir) {
    struct stat st {};
    if (::stat(std::string(installedDir).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return std::string(installedDir);
    return std::string(stateDir);
}

void Shell::cmdProduct(const std::vector<std::string>& args) {
    if (!requireRootOrOwner("product")) return;
    const std::string target = productTarget(kInstalledStateDir, stateDir_);
    // Without an argument the command only reports, and it reads from the same target that a later
    // set would write to.
    if (args.empty()) {
        const std::string stored = product::ReadFile(target);
        const product::Product running = product::Active();
        printf("running as: %s — %s\n", running.Name, running.Tagline);
        printf("on disk:    %s\n", stored.empty() ? "zelko (base — not set on disk)" : stored);
        printf("available:  %v\n", product::IDs());
        println("set with:   product <id>   (takes effect on reboot)");
        return;
    }
    // Reached when there is no installed directory and the session has no state directory either,
    // so there is nowhere to write.
    if (target.empty()) {
        println("product: no persistent state (live session) — install to disk first with setup");
        setExit(1);
        return;
    }
    // Only the first argument is used.
    if (auto stored = product::WriteFile(target, args[0]); !stored.ok()) {
        printf("product: %s\n", stored.error().Message());
        setExit(1);
        return;
    }
    printf("product set to %q on %s — reboot to apply\n", args[0], target);
}

}  // namespace zelko::shell
