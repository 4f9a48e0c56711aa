// The power commands (reboot, shutdown) and the update command (ota status, key, apply,
// rollback) over the update engine (platform/ota). Every one is for root or the machine's
// owner, and every failure sets status 1.

#include "base/encoding.h"
#include "base/file.h"
#include "base/fmt.h"
#include "base/strconv.h"
#include "cli/commands/command.h"
#include "cli/commands/storage/disks.h"
#include "cli/commands/update/internal.h"
#include "cli/commands/update/update.h"
#include "core/buildinfo/buildinfo.h"
#include "core/svc/svchost/client.h"
#include "platform/ota/esp.h"
#include "platform/ota/ota.h"
#include "platform/ota/updates.h"

namespace zelko::commands::update {

using storage::defaultDisk;
using storage::humanBytes;

namespace {

// --- The power commands -------------------------------------------------------------------

// Asks PID 1 over the service host, for a process without power hooks.
void powerViaPID1(CommandContext& ctx, PowerAction action) {
    // The action picks the name, so halt and poweroff are reported as "shutdown" too. An error
    // that carries its own prefix then shows two, as in "shutdown: shutdown: pid1 has no power
    // hook".
    const std::string name = action == PowerAction::Reboot ? "reboot" : "shutdown";
    svc::SvcHostClient client(ctx.caller());
    auto res = action == PowerAction::Reboot ? client.Reboot() : client.Halt();
    if (!res) {
        ctx.printf("%s: %s\n", name, res.error().Message());
        ctx.setExit(1);
        return;
    }
    // Success means only that PID 1 took the request. The command returns with its status
    // untouched, and the machine may go down some time later.
    ctx.printf("%s: accepted by pid1 — this session ends now\n", name);
}

// Permission comes first, then the shell's own hook. A true from powerHook means the request was
// handled here, and only a false goes on to PID 1, so one command never asks twice.
void cmdReboot(CommandContext& ctx) {
    if (!ctx.requireRootOrOwner("reboot")) return;
    if (ctx.powerHook(PowerAction::Reboot)) return;
    powerViaPID1(ctx, PowerAction::Reboot);
}

void cmdShutdown(CommandContext& ctx) {
    // The refusal names the word the user typed, such as "poweroff: permission denied".
    // currentCommand() can be empty, and then the row's main name stands in.
    if (!ctx.requireRootOrOwner(ctx.currentCommand().empty() ? "shutdown" : ctx.currentCommand()))
        return;
    if (ctx.powerHook(PowerAction::Halt)) return;
    powerViaPID1(ctx, PowerAction::Halt);
}

// --- ota ----------------------------------------------------------------------------------

constexpr std::string_view kUsage =
    "usage: ota status [disk] | ota key <hex-pubkey> | ota apply <url> [disk] | ota rollback "
    "[disk]";

// "2026-12-27 06:50:00" in the time's own zone.
std::string appliedText(base::Time t) {
    auto c = base::Civil(t);
    return base::Sprintf("%04d-%02d-%02d %02d:%02d:%02d", c.year, c.month, c.day, c.hour, c.minute,
                         c.second);
}

// A missing key or record is just a line of the report and leaves the status alone; only a
// partition that cannot be opened sets 1. The partition is read last, so the other lines are
// printed even for a wrong disk name.
void otaStatus(CommandContext& ctx, const std::string& disk) {
    ctx.printf("running:      %s\n", buildinfo::Full());
    if (auto key = ota::LoadTrustedKey()) {
        std::string hex = base::HexEncode(key->Bytes);
        // The second cut starts at hex.size() - 4, so it relies on a loaded key having at least
        // four digits. A 32-byte key has 64, of which digits 0 to 7 and 60 to 63 are shown.
        ctx.printf("trusted key:  %s…%s (%s)\n", hex.substr(0, 8), hex.substr(hex.size() - 4),
                   key->Source);
    } else {
        ctx.printf("trusted key:  %s\n", key.error().Message());
    }
    ota::Record st = ota::LoadRecord();
    if (!st.Present()) {
        ctx.println("last update:  no record — this install has never applied one");
    } else {
        std::string line =
            "last update:  " + (st.Version.empty() ? std::string("(unknown)") : st.Version);
        if (!st.Channel.empty()) line += " (" + st.Channel + ")";
        if (st.Action == "rollback") line += " [rollback]";
        ctx.println(line);
        if (!st.URL.empty()) ctx.printf("              from %s\n", st.URL);
        line = "              applied " + appliedText(st.AppliedAt);
        // A zero boot time means it is not known, and then nothing is claimed. With a boot at
        // 10:00 and an update at 10:05 the mark shows; after a reboot at 10:10 the boot is the
        // later of the two and the mark goes.
        base::Time boot = ota::BootTime();
        if (!boot.IsZero() && st.AppliedAt > boot)
            line += "  ← REBOOT PENDING (this boot started before it)";
        ctx.println(line);
    }
    // Status only looks, so it asks for read-only access; apply and rollback ask for read-write.
    auto esp = ota::OpenESP(disk, ota::ESPAccess::ReadOnly, ota::CurrentPlaces().ESP);
    if (!esp) {
        ctx.printf("esp:          %s\n", esp.error().Message());
        ctx.setExit(1);
        return;
    }
    ctx.printf("esp:          %s partition 1\n", disk);
    ota::BootFS& fs = (*esp)->fs();
    // A slot names up to three files: the running one, the previous one for rollback and a staged
    // one. When the running file is absent the loop moves on, so a previous or staged copy of that
    // slot is not reported.
    for (const auto& slot : ota::kSlots) {
        auto cur = ota::StatFile(fs, slot.Running);
        if (!cur.Present) {
            ctx.printf("  %-11s absent (%s)\n", slot.Label, slot.Running);
            continue;
        }
        auto prev = ota::StatFile(fs, slot.Previous);
        ctx.printf("  %-11s %9s  %s  %s\n", slot.Label, humanBytes(cur.Size),
                   ota::FileHash(fs, slot.Running, cur.Size),
                   prev.Present ? "rollback " + humanBytes(prev.Size)
                                : std::string("no rollback copy yet"));
        if (auto staged = ota::StatFile(fs, slot.Staged); staged.Present)
            ctx.printf("  %-11s ⚠ staged copy left over: %s (%s) — an apply was interrupted\n", "",
                       humanBytes(staged.Size), slot.Staged);
    }
    // This record lies on the boot partition and is separate from the update record printed above.
    // Finding it is a warning only and does not change the status.
    if (ota::StatFile(fs, ota::kSwapRecord).Present)
        ctx.printf(
            "  ⚠ a swap of the boot files was interrupted; the next ota apply or rollback finishes "
            "it\n");
}

// The permission check comes before the usage text, so a guest typing a bare "ota" is refused, not
// helped. Each subcommand's branch returns, and the last line is reached only when none matched.
void cmdOTA(CommandContext& ctx) {
    const Args& args = ctx.args();
    if (!ctx.requireRootOrOwner("ota")) return;
    // It returns nothing, so "return fail(...)" prints the line, sets status 1 and leaves the
    // handler in one statement.
    auto fail = [&ctx](std::string_view line) {
        ctx.println(line);
        ctx.setExit(1);
    };
    if (args.empty()) return fail(kUsage);
    const std::string& sub = args[0];
    // The index counts the subcommand as 0. The disk is therefore argument 1 for status and
    // rollback but 2 for apply, whose address sits at 1.
    auto diskArg = [&](size_t i) { return args.size() > i ? args[i] : defaultDisk(); };

    if (sub == "status") return otaStatus(ctx, diskArg(1));

    if (sub == "key") {
        if (args.size() != 2)
            return fail("usage: ota key <hex-ed25519-pubkey> | ota key <url-to-.pub>");
        // From here text holds the key's hex digits or an address. A fetched body replaces the
        // address, so both routes pass the same decoding below.
        std::string text = args[1];
        if (text.starts_with("http://"))
            return fail("ota: a key is trusted only over https: " + text);
        if (text.starts_with("https://")) {
            auto body = ota::FetchKey(text);
            if (!body) return fail("ota: fetch key: " + body.error().Message());
            text = *body;
        }
        auto key = ota::DecodeKey(text);
        if (!key) return fail("ota: key must be 64 hex chars (ed25519 public key)");
        // Decoded keys are compared, not their text, so a newline after the fetched digits makes
        // no difference. With no key pinned yet, the new one is stored without a question.
        std::optional<std::string> pinned = ota::PinnedKey();
        if (pinned && *pinned == *key) return ctx.println("ota: fleet key trusted");
        // Replacing a pinned key is a decision: both keys are shown for it.
        if (pinned) {
            ctx.printf("ota: key fingerprint %s\n", ota::KeyFingerprint(*key));
            ctx.printf("ota: this replaces the pinned key %s\n", ota::KeyFingerprint(*pinned));
            // The fingerprints are already printed at this point, so a script's output still shows
            // which keys were at stake.
            if (!ctx.Interactive() || ctx.scanner() == nullptr)
                return fail("ota: not replacing the pinned key without a yes at the terminal");
            ctx.print("ota: replace it? [y/N] ");
            // End of input or a failed read becomes an empty answer, which counts as no. Blanks
            // around the word are trimmed, but "Yes" and "YES" are refused.
            auto answer = ctx.scanner()->ReadLine();
            std::string a = answer ? std::string(base::strconv::TrimSpace(*answer)) : "";
            if (a != "y" && a != "Y" && a != "yes") return fail("ota: key left as it was");
        }
        if (auto r = ota::PinKey(text); !r) return fail("ota: " + r.error().Message());
        ctx.println("ota: fleet key trusted");
        return;
    }

    if (sub == "apply") {
        if (args.size() < 2) return fail("usage: ota apply <base-url> [disk]");
        const std::string& url = args[1];
        // The key is loaded before the partition is opened, so a machine without a usable key
        // fails with nothing mounted.
        auto key = ota::LoadTrustedKey();
        if (!key) return fail("ota: " + key.error().Message());
        ctx.printf("ota: verifying with the fleet key %s\n", key->Source);
        auto esp = ota::OpenESP(diskArg(2), ota::ESPAccess::ReadWrite, ota::CurrentPlaces().ESP);
        if (!esp) return fail("ota: " + esp.error().Message());
        // Apply gets its downloads through the function passed here and checks the manifest's
        // signature with key->Bytes. No record is saved when it reports an error.
        auto res = ota::Apply((*esp)->fs(), [](const std::string& u) { return ota::FetchURL(u); },
                              url, key->Bytes);
        if (res.Err) return fail("ota: " + res.Err->Message());
        ctx.printf("ota: %s (%s) staged and swapped — reboot to run it\n", res.Applied.Version,
                   res.Applied.Channel);
        ctx.println("ota: previous image kept; `ota rollback` undoes this");
        // The boot files are already swapped here, so status 1 from a failed save does not mean
        // that nothing changed. That is why the success lines are printed first.
        if (auto r = ota::SaveApplied(res.Applied, url); !r)
            return fail("ota: update record not saved: " + r.error().Message());
        return;
    }

    if (sub == "rollback") {
        // No key is needed: rollback works on the files already on the partition and downloads
        // nothing.
        auto esp = ota::OpenESP(diskArg(1), ota::ESPAccess::ReadWrite, ota::CurrentPlaces().ESP);
        if (!esp) return fail("ota: " + esp.error().Message());
        if (auto r = ota::Rollback((*esp)->fs()); !r) return fail("ota: " + r.error().Message());
        ctx.println("ota: previous image restored — reboot to run it");
        if (auto r = ota::SaveRolledBack(); !r)
            return fail("ota: update record not saved: " + r.error().Message());
        return;
    }

    fail("ota: unknown subcommand " + sub);
}

}  // namespace

// The three power-off names share one handler, which is why it asks for the current command's
// name.
std::vector<Command> Rows() {
    using enum Family;
    return {
        {"ota", {}, cmdOTA, Admin},
        {"reboot", {}, cmdReboot, Admin},
        {"shutdown", {"halt", "poweroff"}, cmdShutdown, Admin},
        {"selfbuild", {}, internal::cmdSelfBuild, Admin},
        {"selftest", {}, internal::cmdSelfTest, Admin, {}, Builtin::No},
    };
}

}  // namespace zelko::commands::update
