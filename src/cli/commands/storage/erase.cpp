// The secure-erase command: the device named, checked and held, then the engine's passes
// and the verify of the last one, or an NVMe Format (platform/install/erase.h).

#include <vector>

#include "base/fmt.h"
#include "cli/commands/command.h"
#include "cli/commands/storage/disks.h"
#include "cli/commands/storage/internal.h"
#include "cli/commands/storage/storage.h"
#include "platform/install/disks.h"
#include "platform/install/erase.h"

namespace zelko::commands::storage {

namespace {

// Bytes shown as one MB. Division by it rounds down, so 1572864 bytes print as 1 MB.
constexpr int64_t kMB = int64_t{1} << 20;

// The status is set to 1 first, so each early return reports failure, and it becomes 0 only after
// NVMeFormat succeeds. The namespace check comes before the --yes check: /dev/nvme0n1p1 is refused
// with or without the flag.
void cmdNVMeFormat(CommandContext& ctx, const std::string& device, int ses, bool yes) {
    ctx.setExit(1);
    if (!install::IsNVMeNamespace(device)) {
        ctx.println(
            "secure-erase: --crypto/--fmt need a whole NVMe namespace like /dev/nvme0n1, "
            "not " +
            device);
        return;
    }
    std::string text = ses == 2 ? "cryptographic erase (SES=2)" : "user-data erase (SES=1)";
    if (!yes) {
        ctx.printf(
            "secure-erase: this issues an NVMe Format %s on %s — ALL DATA gone, "
            "unrecoverable. Re-run with --yes.\n",
            text, device);
        return;
    }
    ctx.printf("  NVMe Format %s on %s…\n", text, device);
    if (auto r = install::NVMeFormat(device, ses); !r.ok()) {
        ctx.println("secure-erase: " + r.error().Message());
        return;
    }
    ctx.printf("secure-erase: %s formatted (%s) — controller reports success\n", device, text);
    ctx.setExit(0);
}

}  // namespace

void internal::cmdSecErase(CommandContext& ctx) {
    const Args& args = ctx.args();
    ctx.setExit(1);  // 0 only after a verified overwrite or a Format that succeeded
    bool yes = false, dod = false, random = false;
    int ses = 0;
    std::string device;
    // Flags and device may come in any order, and a later --crypto or --fmt replaces an earlier
    // one: "--crypto --format" ends with ses 1. An unknown flag ends the run at once, before any
    // device is looked at.
    for (const std::string& a : args) {
        if (a == "--yes") {
            yes = true;
        } else if (a == "--random") {
            random = true;
        } else if (a == "--dod") {
            dod = true;
        } else if (a == "--crypto") {
            ses = 2;
        } else if (a == "--fmt" || a == "--format") {
            ses = 1;
        } else if (!a.empty() && a[0] == '-') {
            ctx.println("secure-erase: unknown flag " + a);
            return;
        } else {
            device = a;
        }
    }
    if (device.empty()) {
        ctx.println(
            "usage: secure-erase /dev/sdX --yes [--random|--dod] | /dev/nvme0n1 --yes "
            "--crypto|--fmt");
        return;
    }
    // rfind with position 0 tests the prefix alone. A bare name such as sda is refused, not
    // completed to /dev/sda.
    if (device.rfind("/dev/", 0) != 0) {
        ctx.println("secure-erase: refusing " + device +
                    " — only an explicit /dev/... device may be erased");
        return;
    }
    if (!ctx.requireRootOrOwner("secure-erase")) return;
    // By device number, after following links: a partition's own path, or a link to the
    // disk, is judged as the device it names.
    if (auto in = install::DiskFree(device, ctx.blockHost()); !in.ok()) {
        // The message must begin with "in use: ", whose eight characters are cut because "refusing
        // ... —" already leads the line. If DiskFree's wording changes, this must change with it.
        ctx.println("secure-erase: refusing " + device + " — " +
                    in.error().Message().substr(std::string_view("in use: ").size()));
        return;
    }
    // The Format path leaves here, before the hold and the overwrite passes, so --random and --dod
    // have no effect next to --crypto or --fmt.
    if (ses != 0) return cmdNVMeFormat(ctx, device, ses, yes);
    if (!yes) {
        ctx.printf("secure-erase: this ERASES ALL DATA on %s. Re-run with --yes to proceed.\n",
                   device);
        return;
    }
    // Held exclusively for the whole run: nothing can mount it between the passes.
    auto hold = install::HoldExclusive(device);
    if (!hold.ok()) {
        ctx.printf("secure-erase: refusing %s — %s\n", device, errnoText(hold.error().Errno()));
        return;
    }
    // Pointers to the engine's own pattern constants; nothing is owned here. There is at least one
    // entry in each case, which passes.back() below relies on.
    std::vector<const install::ErasePattern*> passes = {&install::kEraseZeros};
    if (dod) {
        // --dod wins when --random is given too. Its last pass is the random one, so that is the
        // pattern verified.
        passes = {&install::kEraseZeros, &install::kEraseOnes, &install::kEraseRandom};
    } else if (random) {
        passes = {&install::kEraseRandom};
    }
    int64_t written = 0;
    for (size_t i = 0; i < passes.size(); ++i) {
        // The leading \r redraws the same line on each call, and the println after the pass ends
        // that line. The lambda refers to i and passes, so it must not outlive this round of the
        // loop.
        auto progress = [&](int64_t done, int64_t size) {
            ctx.printf("\r  pass %d/%d (%s) %d/%d MB", i + 1, passes.size(), passes[i]->name,
                       done / kMB, size / kMB);
        };
        install::PassResult r = install::ErasePass(device, *passes[i], progress);
        ctx.println("");
        if (!r.Status.ok()) {
            ctx.println("secure-erase: " + r.Status.error().Message());
            return;
        }
        // Replaced, not summed: three passes over a 100 MB device are reported as "100 MB in 3
        // pass(es)". The verify needs the length of the last pass.
        written = r.Written;
    }
    const install::ErasePattern& last = *passes.back();
    ctx.printf("  wrote %d MB in %d pass(es). verifying last pass (%s)…\n", written / kMB,
               passes.size(), last.name);
    // Each pass overwrites the one before, so the last pattern is the one that can still be read
    // back.
    if (auto v = install::EraseVerify(device, written, last); !v.ok()) {
        ctx.println("secure-erase: VERIFY FAILED: " + v.error().Message());
        return;
    }
    ctx.printf("secure-erase: %s wiped and verified (%d MB, %d pass, %s)\n", device, written / kMB,
               passes.size(), last.name);
    ctx.setExit(0);
}

}  // namespace zelko::commands::storage
