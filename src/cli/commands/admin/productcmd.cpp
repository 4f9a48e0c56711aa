// The product command: the flavour this boot runs as, the one stored for the next boot, and
// storing a new one. Nothing changes in the running system.

#include <sys/stat.h>

#include "apps/product/product.h"
#include "base/fmt.h"
#include "cli/commands/admin/admin.h"
#include "cli/commands/admin/internal.h"
#include "cli/commands/command.h"

namespace zelko::commands::admin {

namespace {

// This path is tried on each run of the command, ahead of the session's own state directory.
constexpr std::string_view kInstalledStateDir = "/zelko-data/.zelko";

}  // namespace

std::string productTarget(std::string_view installedDir, std::string_view stateDir) {
    struct stat st {};
    // stat needs a terminated string, hence the copy of the view. A path that does not exist and
    // one that names a plain file both fall through to stateDir, which may be empty.
    if (::stat(std::string(installedDir).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return std::string(installedDir);
    return std::string(stateDir);
}

void internal::cmdProduct(CommandContext& ctx) {
    const Args& args = ctx.args();
    // The check stands before the listing too, so even a bare "product" needs root or the owner.
    if (!ctx.requireRootOrOwner("product")) return;
    const std::string target = productTarget(kInstalledStateDir, ctx.stateDir());
    if (args.empty()) {
        const std::string stored = product::ReadFile(target);
        const product::Product running = product::Active();
        ctx.printf("running as: %s — %s\n", running.Name, running.Tagline);
        ctx.printf("on disk:    %s\n", stored.empty() ? "zelko (base — not set on disk)" : stored);
        ctx.printf("available:  %v\n", product::IDs());
        ctx.println("set with:   product <id>   (takes effect on reboot)");
        return;
    }
    // Only storing needs a target. The listing above works without one and then reports the base
    // flavour as not set on disk.
    if (target.empty()) {
        ctx.println(
            "product: no persistent state (live session) — install to disk first with setup");
        ctx.setExit(1);
        return;
    }
    // WriteFile also checks the id: an unknown one comes back as an error and the stored flavour
    // stays as it was. Words after the first are ignored.
    if (auto stored = product::WriteFile(target, args[0]); !stored.ok()) {
        ctx.printf("product: %s\n", stored.error().Message());
        ctx.setExit(1);
        return;
    }
    ctx.printf("product set to %q on %s — reboot to apply\n", args[0], target);
}

}  // namespace zelko::commands::admin
