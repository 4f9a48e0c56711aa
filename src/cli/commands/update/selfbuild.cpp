// The selfbuild command: build, repack, install (the steps are platform/ota/selfbuild.h).
// Every failure is one line and status 1; the boot partition, once mounted, is unmounted on
// every path.

#include <unistd.h>

#include <chrono>
#include <optional>

#include "base/duration.h"
#include "base/file.h"
#include "base/fmt.h"
#include "base/time.h"
#include "cli/commands/command.h"
#include "cli/commands/storage/disks.h"
#include "cli/commands/update/internal.h"
#include "core/buildinfo/buildinfo.h"
#include "core/svc/pkgmgr/ops.h"
#include "platform/ota/esp.h"
#include "platform/ota/selfbuild.h"
#include "platform/ota/updates.h"

namespace zelko::commands::update {

using storage::defaultDisk;
using storage::humanBytes;

namespace {

using base::Error;
using base::ErrorCode;
using base::Result;

constexpr std::string_view kUsage[] = {
    "usage: selfbuild [-n] [src-dir] [disk]",
    "  build Zelko from src-dir (default: the current directory if it is the Zelko tree,",
    "  else /zelko-data/src), put it into the boot image, install it; reboot to run it.",
    "  -n  build the image into /zelko-data/selfbuild and stop; the ESP is not touched",
};

// Rounds to the nearest whole second, so 1.6 s counts as 2 s. The clock is monotonic, so setting
// the wall clock during a long build does not distort the figure.
std::string elapsed(base::MonoTime since) {
    auto d = std::chrono::round<std::chrono::seconds>(base::MonoNow() - since);
    return base::FormatDuration(d);
}

// cmake, a C++ compiler and ninja (when there is one) on the session's PATH.
Result<ota::Toolchain> findToolchain(const CommandContext& ctx) {
    const std::string path = ctx.getVar("PATH");
    ota::Toolchain tools;
    tools.CMake = ctx.lookPath("cmake");
    // The first name found wins: c++ goes before g++, and g++ before clang++. Once CXX is set, the
    // later names are not looked up.
    for (const char* name : {"c++", "g++", "clang++"})
        if (tools.CXX.empty()) tools.CXX = ctx.lookPath(name);
    if (tools.CMake.empty() || tools.CXX.empty())
        return Error::New(base::Sprintf("no toolchain on PATH: cmake and a C++ compiler are "
                                        "needed (`pkg install %s`)",
                                        std::string(svc::kToolchainPackage).c_str()),
                          ErrorCode::NotFound);
    // Ninja is looked up after the check above because it is optional: an empty path here does not
    // fail the command.
    tools.Ninja = ctx.lookPath("ninja");
    return tools;
}

// Runs the toolchain on the session's PATH, its output on the session's writer.
Result<void> compile(CommandContext& ctx, const std::string& src, const std::string& work,
                     std::vector<std::string> settings) {
    // A missing tool returns from here, before a job is formed, and reaches the user behind
    // "selfbuild: build failed: ".
    ota::Toolchain tools = TRY(findToolchain(ctx));
    ota::BuildJob job{src, work, std::move(settings), ctx.buildEnv(), std::move(tools)};
    // The stop request is handed over as a callback rather than a value, so it can be asked again
    // while the build runs.
    return ota::SelfBuildCompile(job, ctx.Writer(), [&ctx] { return ctx.stopRequested(); });
}

}  // namespace

// Goes from what is cheap to refuse to what changes the machine: rights, arguments, source tree,
// compile, check of the program, and then the boot partition. A failed step returns through
// `fail`, so the partition is not opened for a build that did not succeed. The rights come first,
// so even `--help` needs them.
void internal::cmdSelfBuild(CommandContext& ctx) {
    const Args& args = ctx.args();
    if (!ctx.requireRootOrOwner("selfbuild")) return;
    // Returns void, so `return fail(...)` prints the line, sets the status and leaves the command
    // in one statement.
    auto fail = [&ctx](std::string_view line) {
        ctx.println(line);
        ctx.setExit(1);
    };
    bool dryRun = false;
    std::vector<std::string> positional;
    // A word that is no known option, even `-x`, is kept as a positional. The first is the source,
    // the second the disk, and later ones are ignored.
    for (const auto& a : args) {
        if (a == "-h" || a == "--help") {
            for (auto line : kUsage) ctx.println(line);
            return;
        }
        if (a == "-n" || a == "--dry-run")
            dryRun = true;
        else
            positional.push_back(a);
    }

    // 1-2: the source tree, the disk, the work directory.
    const std::string src = ota::SelfBuildSource(
        ctx.cwd(), positional.empty() ? std::nullopt : std::optional<std::string>(positional[0]));
    // An empty string is the answer for "no tree found"; it covers a bad argument as well as a
    // missing default.
    if (src.empty())
        return fail(
            "selfbuild: no Zelko source tree here or in /zelko-data/src (its CMakeLists.txt "
            "must declare project(zelko ...) and build it)");
    // A disk can be named only after a source: `selfbuild vda` takes vda for the source directory.
    const std::string disk = positional.size() > 1 ? positional[1] : defaultDisk();
    const std::string work = ota::CurrentPlaces().DataRoot + "/selfbuild";
    if (auto r = base::MkdirAll(work, 0755); !r) return fail("selfbuild: " + r.error().Message());
    const std::string out = work + "/tarmun";
    // Taken once, then used for the build settings, the record and the messages, so all of them
    // carry the same version.
    const std::string version = ota::SelfBuildVersion();

    // 3-6: build and check the new executable.
    ctx.printf("selfbuild: [1/3] cmake --build %s → %s (%s)\n", src, out, version);
    const auto buildStart = base::MonoNow();
    ::unlink(out.c_str());  // a failed build must not leave the last one to be taken for it
    if (auto r = compile(ctx, src, work, ota::SelfBuildSettings(version, buildinfo::Stamped())); !r)
        return fail("selfbuild: build failed: " + r.error().Message());
    // The limit is 2^30 bytes, 1 GiB. Since the previous program was unlinked, a build that
    // reports success but leaves no tarmun in the work directory fails here.
    auto binary = base::ReadRegularFile(out, size_t{1} << 30);
    if (!binary) return fail("selfbuild: " + binary.error().Message());
    // Checked while the boot partition is still closed, so a program that is refused costs no
    // mount.
    if (auto r = ota::CheckOSBinary(*binary); !r) return fail("selfbuild: " + r.error().Message());
    ctx.printf("selfbuild:       %s in %s\n", humanBytes(static_cast<int64_t>(binary->size())),
               elapsed(buildStart));
    ctx.println("selfbuild: [2/3] repacking the boot image with the new binary");

    // 8-11: repack the running boot image.
    auto esp = ota::OpenESP(disk, dryRun ? ota::ESPAccess::ReadOnly : ota::ESPAccess::ReadWrite,
                            ota::CurrentPlaces().ESP);
    // The handle belongs to this function's scope, so the returns below need no unmount call of
    // their own.
    if (!esp) return fail("selfbuild: boot partition: " + esp.error().Message());
    const auto packStart = base::MonoNow();
    auto image = (*esp)->fs().ReadFile("boot/initramfs.gz");
    if (!image) return fail("selfbuild: read boot/initramfs.gz: " + image.error().Message());
    // Works on the two byte strings in memory. Nothing has been written to the partition yet, so a
    // failure here leaves the boot files as they were.
    auto rebuilt = ota::RebuildBootImage(*image, *binary);
    if (!rebuilt) return fail("selfbuild: " + rebuilt.error().Message());
    std::string names;
    // The separator goes in front of each name but the first: "/init" and "/bin/tarmun" become
    // "/init, /bin/tarmun".
    for (const auto& n : rebuilt->Replaced) names += (names.empty() ? "" : ", ") + n;
    ctx.printf("selfbuild:       replaced %s; image %s → %s in %s\n", names,
               humanBytes(static_cast<int64_t>(image->size())),
               humanBytes(static_cast<int64_t>(rebuilt->Image.size())), elapsed(packStart));

    // 12-13: leave the image (dry run) or install it and write the record.
    if (dryRun) {
        const std::string left = work + "/initramfs.gz";
        if (auto r = base::WriteFileDurable(left, rebuilt->Image, 0644); !r)
            return fail("selfbuild: " + r.error().Message());
        ctx.printf("selfbuild: [3/3] skipped (-n) — image left at %s; the ESP is unchanged\n",
                   left);
        return;
    }
    ctx.println("selfbuild: [3/3] installing (the running image is kept for `ota rollback`)");
    if (auto r = ota::Install((*esp)->fs(), rebuilt->Image); !r)
        return fail("selfbuild: " + r.error().Message());
    // Saved after the install, so a failed install leaves no record of an image that is not there.
    // If saving fails, the new image is already in place, which is why the message speaks of the
    // record.
    if (auto r = ota::SaveSelfBuilt(version, src); !r)
        return fail("selfbuild: update record not saved: " + r.error().Message());
    ctx.printf("selfbuild: %s installed — reboot to run it; `ota rollback` undoes it\n", version);
}

}  // namespace zelko::commands::update
