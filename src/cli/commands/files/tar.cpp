// The tar command: lists or unpacks archives that lie on the real file system of the machine
// (not in the system's own file tree) through the tar package's reader.

#include <string>
#include <string_view>
#include <vector>

#include "base/file.h"
#include "cli/commands/command.h"
#include "cli/commands/files/files.h"
#include "cli/commands/files/internal.h"
#include "storage/tar/archive.h"

namespace zelko::commands::files {

namespace {

// The home directory the user sees lives on the data partition of the host.
std::string mapHome(const std::string& path) {
    constexpr std::string_view kShown = "/home/user", kReal = "/zelko-data/home/user";
    if (path == kShown) return std::string(kReal);
    if (path.starts_with(std::string(kShown) + "/"))
        return std::string(kReal) + path.substr(kShown.size());
    return path;
}

}  // namespace

void internal::cmdTar(CommandContext& ctx) {
    const Args& args = ctx.args();
    bool extract = false, list = false;
    std::string archive, dest = ".";
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool more = i + 1 < args.size();
        if (a == "-xf" || a == "xf" || a == "-tf" || a == "tf") {
            (a.find('x') != std::string::npos ? extract : list) = true;
            if (more) archive = args[++i];
        } else if (a == "-x") {
            extract = true;
        } else if (a == "-t") {
            list = true;
        } else if (a == "-C") {
            if (more) dest = args[++i];
        } else if (a == "-f") {
            if (more) archive = args[++i];
        } else if (archive.empty()) {
            archive = a;
        }
    }
    if (archive.empty() || (!extract && !list)) {
        ctx.println("usage: tar -xf <archive.tar[.gz]> [-C dir]   |   tar -tf <archive>");
        ctx.println("  paths are on the real filesystem (like `pkg install`), not the VFS");
        ctx.setExit(1);
        return;
    }
    archive = mapHome(archive);
    auto fail = [&ctx](const base::Error& err) {
        ctx.println("tar: " + err.Message());
        ctx.setExit(1);
    };

    if (list) {
        const tar::Listing listing = tar::List(archive);
        if (listing.error) return fail(*listing.error);
        std::string out;
        for (const std::string& name : listing.names) out.append(name).push_back('\n');
        ctx.print(out);
        return;
    }

    dest = mapHome(dest);
    if (auto made = base::MkdirAll(dest, 0755); !made.ok()) return fail(made.error());
    const tar::ExtractResult r = tar::Extract(archive, dest);
    if (r.error) return fail(*r.error);
    ctx.printf("tar: extracted into %s\n", dest);
    if (r.skippedLinks > 0)
        ctx.printf("tar: %d link entr(ies) skipped \u2014 the filesystem here has no symlinks\n",
                   r.skippedLinks);
}

}  // namespace zelko::commands::files
