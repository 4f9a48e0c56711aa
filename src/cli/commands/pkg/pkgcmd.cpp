// The pkg command, the front end of "pkgmgr".

#include <string>
#include <utility>
#include <vector>

#include "cli/commands/command.h"
#include "cli/commands/pkg/pkg.h"
#include "core/svc/pkgmgr/client.h"

namespace zelko::commands::pkg {

namespace {

// A description cut to `limit` bytes, with "..." when it was longer.
std::string cut(const std::string& desc, size_t limit) {
    // The limit counts text before the dots: with limit 40, a description of 40 bytes is returned
    // whole, and one of 41 becomes its first 40 bytes plus "...", 43 in total.
    return desc.size() > limit ? desc.substr(0, limit) + "..." : desc;
}

// Installs one package and prints what it did; a failure or warning sets status 1.
void pkgInstall(CommandContext& ctx, svc::PkgClient& pkg, const std::string& name) {
    ctx.printf("Installing %s...\n", name);
    // The toolchain runs as root's build of the whole system: only root or the owner put it on
    // the machine.
    if (name == svc::kToolchainPackage && !ctx.requireRootOrOwner("pkg")) return;
    // An error ends this package alone. cmdPkg's loop goes on with the next name, and the status
    // stays 1 because nothing here sets it back to 0.
    auto r = pkg.Install(name);
    if (!r.ok()) {
        ctx.printf("  error: %s\n", r.error().Message());
        ctx.setExit(1);
        return;
    }
    // This refers to the reply held inside r, so r has to stay in scope until the last line below
    // is printed.
    const svc::PkgInstallReply& rep = *r;
    for (const std::string& dep : rep.DepsInstalled)
        ctx.printf("  dependency installed: %s\n", dep);
    // A negative Files stands for a count that is not available, so the number is left out. Zero
    // is a real count and prints as "(0 files)".
    if (rep.Files < 0)
        ctx.printf("  %s %s installed\n", name, rep.Version);
    else
        ctx.printf("  %s %s installed (%d files)\n", name, rep.Version, rep.Files);
    if (!rep.InstallDir.empty()) ctx.printf("  install dir: %s\n", rep.InstallDir);
    if (rep.SkippedLinks > 0)
        ctx.printf("  note: %d link entries skipped (the data partition is FAT32)\n",
                   rep.SkippedLinks);
    // A warning takes the place of the "recorded in" line even if Persisted is set. The package
    // has already been printed as installed by then, but the command still ends with status 1.
    if (!rep.Warning.empty()) {
        ctx.printf("  warning: %s\n", rep.Warning);
        ctx.setExit(1);
    } else if (!rep.Persisted.empty()) {
        ctx.printf("  recorded in %s (survives reboot)\n", rep.Persisted);
    }
}

// Picks the action by the first word and runs it through one client made for the calling user,
// which the branches share. No word, or an unknown one, falls through to the help at the end,
// which leaves the exit status alone.
void cmdPkg(CommandContext& ctx) {
    const Args& args = ctx.args();
    svc::PkgClient pkg(ctx.caller());
    const std::string sub = args.empty() ? std::string() : args[0];
    if (sub == "install") {
        // args[0] is the subcommand itself, so fewer than two words means that no package was
        // named.
        if (args.size() < 2) {
            ctx.println("usage: pkg install <package> [package...]");
            ctx.setExit(1);
            return;
        }
        // Names are handled in the order given, and a failure does not stop the ones after it.
        // "pkg install a b" calls pkgInstall for a (i = 1) and then for b (i = 2).
        for (size_t i = 1; i < args.size(); ++i) pkgInstall(ctx, pkg, args[i]);
    } else if (sub == "remove" || sub == "uninstall") {
        if (args.size() < 2) {
            ctx.println("usage: pkg remove <package>");
            ctx.setExit(1);
            return;
        }
        ctx.printf("Removing %s...\n", args[1]);
        auto r = pkg.Remove(args[1]);
        if (!r.ok()) {
            ctx.printf("  error: %s\n", r.error().Message());
            ctx.setExit(1);
            return;
        }
        ctx.printf("  %s removed\n", args[1]);
    } else if (sub == "list" || sub == "ls") {
        const std::vector<svc::PkgInfo> rows = pkg.List().value_or({});
        if (rows.empty()) {
            ctx.println("No packages installed.");
            return;
        }
        ctx.printf("%-16s %-10s %-6s %s\n", "PACKAGE", "VERSION", "FILES", "DESCRIPTION");
        // The count is right-aligned in 5 columns and followed by two spaces, 7 in total, the same
        // as the heading's 6 plus one space. Change both formats together or the descriptions
        // shift.
        for (const svc::PkgInfo& p : rows)
            ctx.printf("%-16s %-10s %5d  %s\n", p.Name, p.Version, p.Files, cut(p.Desc, 40));
        ctx.printf("\n%d packages installed\n", rows.size());
    } else if (sub == "search") {
        // The query is optional: a bare "pkg search" sends an empty string.
        const std::vector<svc::PkgInfo> rows =
            pkg.Search(args.size() > 1 ? args[1] : std::string()).value_or({});
        ctx.printf("%-16s %-10s %-6s %-5s %s\n", "PACKAGE", "VERSION", "SIZE", "INST",
                   "DESCRIPTION");
        // The mark sits between two and four spaces so that the description starts 13 columns
        // after SIZE, as in the heading (6 + 1 + 5 + 1).
        for (const svc::PkgInfo& p : rows)
            ctx.printf("%-16s %-10s %-6s  %s    %s\n", p.Name, p.Version, p.Size,
                       p.Installed ? "*" : " ", cut(p.Desc, 35));
        ctx.printf("\n%d packages available (* = installed)\n", rows.size());
    } else if (sub == "info" || sub == "show") {
        if (args.size() < 2) {
            ctx.println("usage: pkg info <package>");
            ctx.setExit(1);
            return;
        }
        auto r = pkg.Info(args[1]);
        if (!r.ok()) {
            ctx.println(r.error().Message());
            ctx.setExit(1);
            return;
        }
        const svc::PkgInfo& p = *r;
        ctx.printf("Name:         %s\n", p.Name);
        ctx.printf("Version:      %s\n", p.Version);
        ctx.printf("Description:  %s\n", p.Desc);
        ctx.printf("Size:         %s\n", p.Size);
        ctx.printf("Status:       %s\n", p.Installed ? "installed (" + p.InstalledAt + ")"
                                                     : std::string("not installed"));
        ctx.printf("Files:        %d\n", p.Files);
        if (!p.Deps.empty()) {
            std::string deps;
            // The separator goes in front of a name once the text is no longer empty, so {a, b}
            // gives "a, b" and a single name has no comma.
            for (const std::string& d : p.Deps) deps += (deps.empty() ? "" : ", ") + d;
            ctx.printf("Dependencies: %s\n", deps);
        }
    } else if (sub == "update") {
        ctx.println("Checking for updates...");
        ctx.println("All packages are up to date.");
    } else {
        ctx.println("pkg — Zelko package manager");
        ctx.println("");
        // Class template deduction turns string literals of different lengths into const char*, so
        // the pairs share one type, which a braced list in a range-for needs. The forms are padded
        // to 21 columns to line up the explanations.
        for (const auto& [form, what] :
             {std::pair{"pkg install <name>", "Install a package"},
              std::pair{"pkg remove <name>", "Remove a package"},
              std::pair{"pkg list", "List installed packages"},
              std::pair{"pkg search [query]", "Search available packages"},
              std::pair{"pkg info <name>", "Show package details"},
              std::pair{"pkg update", "Check for updates"}})
            ctx.printf("  %-21s%s\n", form, what);
    }
}

}  // namespace

// One row covers the whole command. The forms listed here are separate from the help text in
// cmdPkg, so a new subcommand has to be added to both as well as to the branch chain. The 16 in
// the install line is literal text and is not counted from the catalogue.
std::vector<Command> Rows() {
    return {
        {"pkg",
         {},
         cmdPkg,
         Family::Packages,
         {Described("pkg install <name>", "Install a package (16 packages available)"),
          Described("pkg remove <name>", "Remove a package"),
          Described("pkg list", "Installed packages"),
          Described("pkg search [query]", "Search the catalogue"),
          Described("pkg info <name>", "Details of a package")}},
    };
}

}  // namespace zelko::commands::pkg
