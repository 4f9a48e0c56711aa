// The full-disk installer and its data-partition repair: the setup command's dialogue over
// the install engine (platform/install/installer.h). Nothing on the disk changes before the
// confirmation and the exclusive open.

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "apps/product/product.h"
#include "base/file.h"
#include "base/fmt.h"
#include "base/strconv.h"
#include "cli/commands/command.h"
#include "cli/commands/storage/disks.h"
#include "cli/commands/storage/internal.h"
#include "cli/commands/storage/storage.h"
#include "core/kernel/kernel.h"
#include "platform/install/data_fs.h"
#include "platform/install/disks.h"
#include "platform/install/installer.h"
#include "storage/diskpart/layout.h"
#include "storage/fat32/check.h"
#include "storage/fat32/writer.h"
#include "storage/fscheck/image_io.h"

namespace zelko::commands::storage {

namespace {

// Exact match against the known ids. Setup uses it to tell whether its second word is a product or
// a bootloader file.
bool isProduct(std::string_view word) {
    const std::vector<std::string_view> ids = product::IDs();
    return std::find(ids.begin(), ids.end(), word) != ids.end();
}

// The warning a FAT32 data partition needs before it is written.
constexpr char kFAT32Warning[] =
    "  Note      : FAT32 cannot hold hard links or symbolic links; object history,\n"
    "              containers and packages need them (ext2 can)\n";

// "[###.......]": fraction clamped to 0..1, rounded to whole cells.
std::string progressBar(int width, double fraction) {
    // The clamp keeps n within 0..width; a negative width - n would turn into a huge string
    // length. With width 10, 0.05 gives 0.5, which lround takes away from zero to one cell, and
    // 0.12 gives 1.2, also one cell.
    fraction = std::clamp(fraction, 0.0, 1.0);
    const int n = static_cast<int>(std::lround(fraction * width));
    return "[" + std::string(n, '#') + std::string(width - n, '.') + "]";
}

// The numbered list of the pick prompt.
std::string renderPickList(const std::vector<install::Disk>& disks) {
    // Numbers start at 1, and chooseDisk subtracts the one again. A disk in use is still listed,
    // with a mark; the refusal comes later, at openTarget.
    std::string out = "Full disk install — the entire drive is erased for Zelko:\n\n";
    for (size_t i = 0; i < disks.size(); ++i) {
        const install::Disk& d = disks[i];
        out += base::Sprintf("  %d) %-9s %9s   %s%s\n", i + 1, d.Path, d.SizeLabel(),
                             d.Model.empty() ? std::string("disk") : d.Model,
                             d.InUse ? "  (in use)" : "");
    }
    return out;
}

// The disk `word` names, or the one the user picks; none when the run ends here (what was
// printed says why and the status is set).
std::optional<install::Disk> chooseDisk(CommandContext& ctx, std::string_view word) {
    std::vector<install::Disk> disks = install::ListDisks(ctx.blockHost());
    // A word on the command line never leads to the pick prompt. It matches a listed disk by path
    // or by name, so "/dev/sda" and "sda" give the same entry with its size and model.
    if (!word.empty()) {
        for (const install::Disk& d : disks)
            if (d.Path == word || d.Name == word) return d;
        // A disk the listing leaves out, or an image file; a relative word is taken from the
        // shell's working directory, like every other path the shell is given.
        install::Disk d;
        // Just Path and Name are filled in; size, model and the in-use mark keep their defaults.
        // The preview therefore shows "0 B" for an image file, and the real size is measured after
        // the open. For "disk.img" the path is the working directory plus that name, and the name
        // is what follows the last slash.
        d.Path = word[0] == '/' ? std::string(word) : ctx.absPath(word);
        d.Name = d.Path.substr(d.Path.rfind('/') + 1);
        return d;
    }
    if (disks.empty()) {
        ctx.println("setup: no disks found to install onto.");
        ctx.setExit(1);
        return std::nullopt;
    }
    ctx.print(renderPickList(disks));
    // Without an input stream the run ends with status 1, after printing a ready command for each
    // listed disk.
    if (!ctx.Interactive()) {
        ctx.println("\nThis terminal cannot answer a prompt (one command at a time,");
        ctx.println("no input stream). Name the disk on the command line:");
        for (const install::Disk& d : disks) ctx.printf("  setup %s -y\n", d.Name);
        ctx.println("(-y skips the type-the-disk-name confirmation, which also needs input.)");
        ctx.setExit(1);
        return std::nullopt;
    }
    ctx.printf("\nSelect disk [1-%d] (q to cancel): ", disks.size());
    // A shell without a scanner is treated like one whose input has ended: no line, so no disk.
    auto line = ctx.scanner() != nullptr ? ctx.scanner()->ReadLine() : std::nullopt;
    if (!line) return std::nullopt;
    std::string answer(base::strconv::TrimSpace(*line));
    // An empty answer cancels just like "q". The status is left alone, since cancelling is not a
    // failure.
    if (answer.empty() || answer == "q") {
        ctx.println("setup: cancelled.");
        return std::nullopt;
    }
    // The tests run in this order so that *n is read only after a successful parse, and 0 is
    // turned away before *n - 1 could wrap. The digit scan refuses any other spelling the parser
    // might accept. With two disks, "1" and "2" pass, while "0", "3" and "x" do not.
    auto n = base::strconv::ParseUint(answer, 10, 64);
    if (!n.ok() || *n < 1 || *n > disks.size() ||
        answer.find_first_not_of("0123456789") != std::string::npos) {
        ctx.println("setup: not a choice on the list.");
        ctx.setExit(1);
        return std::nullopt;
    }
    return disks[*n - 1];
}

// Asks for the disk's name; false when the run ends here (printed, status set).
// The dialogue's confirmation: --yes, or the disk's name typed; false when the run ends.
bool confirmDisk(CommandContext& ctx, const install::Disk& d, bool yes, std::string_view yesNote,
                 std::string_view flagHint) {
    // yesNote completes the sentence: "installing on sda" prints as "--yes: installing on sda
    // without prompt".
    if (yes) {
        ctx.printf("\n--yes: %s without prompt\n", yesNote);
        return true;
    }
    // A prompt nobody can answer is a failure, with status 1. flagHint holds the words to add, so
    // the advice for vdb reads "setup vdb -y", or "setup vdb --data-only -y" from the repair.
    if (!ctx.Interactive()) {
        ctx.print("\nThis terminal cannot answer the confirmation prompt.\n");
        ctx.printf("Run it with the flag instead:  setup %s %s\n", d.Name, flagHint);
        ctx.setExit(1);
        return false;
    }
    ctx.printf("\nType the disk name to confirm (%s): ", d.Name);
    auto line = ctx.scanner() != nullptr ? ctx.scanner()->ReadLine() : std::nullopt;
    // Compared with the name, not the path: for /dev/sda the answer must be "sda". Blanks around
    // it are trimmed. A mismatch ends the run but leaves the status as it was.
    if (!line || base::strconv::TrimSpace(*line) != d.Name) {
        ctx.println("setup: name did not match — nothing was changed.");
        return false;
    }
    return true;
}

// The disk opened for writing, exclusively, after install::DiskFree found nothing using it;
// a refusal is printed ("setup: cannot open ...") with status 1.
base::Result<std::unique_ptr<fscheck::ImageFile>> openTarget(CommandContext& ctx,
                                                             const std::string& path) {
    auto opened = install::OpenTarget(path, ctx.blockHost());
    if (!opened.ok()) {
        ctx.printf("setup: cannot open %s: %v\n", path, opened.error());
        ctx.setExit(1);
    }
    // The failed result is returned as well. Callers test ok() and return, because the message and
    // the status are already taken care of.
    return opened;
}

// Rewrites the data partition and leaves the rest of the disk as it is. Finding the extent,
// confirming, reading the state and building the file system image all come before openTarget, so
// a failure in any of them leaves the disk unwritten. Once WriteTo has begun, a failure can leave
// the partition partly written.
void repairDataPartition(CommandContext& ctx, std::string_view word, bool yes,
                         std::string_view kind) {
    auto chosen = chooseDisk(ctx, word);
    if (!chosen) return;
    const install::Disk& d = *chosen;
    // The lookup goes by the disk's name through the host's block device view, not by reading the
    // disk. An image file that holds a data partition but has no entry there is refused.
    auto ext = install::DataPartitionExtent(d.Name, ctx.blockHost());
    if (!ext.ok()) {
        ctx.printf("setup: %v\n", ext.error());
        ctx.println(
            "setup: this disk has no Zelko data partition — a full `setup` is what creates "
            "one.");
        ctx.setExit(1);
        return;
    }
    // Refused before the preview and the prompt, so nobody is asked to confirm a format that
    // cannot be made.
    if (ext->Sectors > install::kMaxRepairSectors) {
        ctx.printf("setup: %s is %d sectors — beyond what this formatter addresses\n", ext->Path,
                   ext->Sectors);
        ctx.setExit(1);
        return;
    }
    ctx.printf("\nREFORMAT DATA PARTITION on %s\n", ext->Path);
    ctx.printf("  Size      : %s (%d sectors at LBA %d)\n", humanSize(ext->Sectors * 512),
               ext->Sectors, ext->First);
    ctx.printf("  Format    : %s\n", std::string(kind));
    if (kind == "fat32") {
        uint32_t cluster = fat32::ClusterBytesFor(ext->Sectors);
        // A one-sector cluster is half a kilobyte, which whole kilobytes cannot show.
        if (cluster < 1024) {
            ctx.printf("  Clusters  : %d bytes\n", cluster);
        } else {
            ctx.printf("  Clusters  : %d KB\n", cluster / 1024);
        }
        ctx.print(kFAT32Warning);
    }
    ctx.println("  Untouched : partition table, EFI partition, bootloader, kernel, initramfs");
    ctx.println("  Erased    : everything on the data partition (packages, accounts, box state)");
    if (!confirmDisk(ctx, d, yes, "reformatting " + ext->Path, "--data-only -y")) return;

    std::string state;
    // The state file is taken as it stands; unlike a full install, the repair does not save first.
    // A missing or unreadable file gives an empty state, and the partition is then made without
    // one.
    if (!ctx.stateDir().empty())
        state = base::ReadFile(ctx.stateDir() + "/state.json", size_t{1} << 30).value_or("");
    if (!state.empty()) {
        // BindToDisk reads the target disk, so a read-only handle is enough here, and it lives
        // just for this if statement, ending before the exclusive open below. If the open fails,
        // the state goes along unbound.
        if (auto table = fscheck::ImageFile::Open(d.Path, fscheck::ImageFile::Access::ReadOnly);
            table.ok())
            state = install::BindToDisk(std::move(state), ctx.machineBinding().machineID, **table);
    }
    // Built before the disk is opened for writing: an error here costs nothing on the disk.
    auto data = install::NewDataImage(kind, state);
    if (!data.ok()) {
        ctx.printf("setup: %v\n", data.error());
        ctx.setExit(1);
        return;
    }
    if (!state.empty())
        ctx.printf("  Carrying over %s of current box state\n", humanSize(state.size()));
    // The first writable open of the run. It looks again for users of the disk, as one may have
    // appeared while the prompt was waiting.
    auto opened = openTarget(ctx, d.Path);
    if (!opened.ok()) return;
    fscheck::ImageFile& disk = **opened;
    // The handle covers the whole disk, so the partition's start is passed in bytes: LBA 268895
    // becomes 137674240. A wrong offset would overwrite a neighbouring partition or the table.
    const auto offset = static_cast<int64_t>(ext->First * 512);
    if (auto w = (*data)->WriteTo(disk, offset, ext->Sectors); !w.ok()) {
        ctx.printf("setup: formatting %s failed: %v\n", ext->Path, w.error());
        ctx.setExit(1);
        return;
    }
    // Success is announced after the flush, so a write error that shows up late still ends with
    // status 1.
    if (auto s = disk.Sync(); !s.ok()) {
        ctx.printf("setup: flushing %s failed: %v\n", d.Path, s.error());
        ctx.setExit(1);
        return;
    }
    ctx.printf("\n✓ %s reformatted as %s\n", ext->Path, std::string(kind));
    fscheck::Report report;
    // Three outcomes: the check could not run, it ran and found faults, or all checks passed. The
    // first two set status 1, although the partition has been written by then.
    if (auto c = install::CheckDataFS(kind, disk, offset, report); !c.ok()) {
        ctx.printf("  ! wrote it, but cannot verify it: %v\n", c.error());
        ctx.setExit(1);
    } else if (!report.OK()) {
        ctx.print(indent(report.String(), "  "));
        ctx.println(
            "  ! the partition was written but does NOT verify — do not reboot expecting "
            "persistence");
        ctx.setExit(1);
    } else {
        ctx.printf("  verified: %d check(s) passed, %s is clean\n", report.Checks.size(),
                   report.FS);
    }
    ctx.println(
        "  Reboot, then check it took:  ota status   (and `pkg install …` will survive now)");
    ctx.println("  If the next boot still says it cannot mount the data partition, say so —");
    ctx.println("  that would mean the cause is not the format.");
}

}  // namespace

// The full install, or the data-partition repair when asked for. The first word that is no flag
// names the disk and the second a product or a bootloader. The permission check comes before the
// words are read, so it covers both uses.
void Setup(CommandContext& ctx, const Args& args) {
    if (!ctx.requireRootOrOwner("setup")) return;
    bool yes = false, repair = false;
    std::string kind = "ext2";
    std::vector<std::string> pos;
    // A later file system flag replaces an earlier one: "--data-ext2 --data-fat32" gives fat32.
    // Words that match no flag are kept in order as positions.
    for (const std::string& w : args) {
        if (w == "-y" || w == "--yes" || w == "--assume-yes") {
            yes = true;
        } else if (w == "data-only" || w == "--data-only" || w == "--repair-data") {
            // Accepted without dashes too, so this bare word is never taken for a disk name.
            repair = true;
        } else if (w == "--data-ext2") {
            kind = "ext2";
        } else if (w == "--data-fat32") {
            kind = "fat32";
        } else {
            pos.push_back(w);
        }
    }
    std::string word = pos.empty() ? "" : pos[0];
    // Leaves before the payload is loaded, so a repair works on a system that has no boot files to
    // install. A second word is not used.
    if (repair) return repairDataPartition(ctx, word, yes, kind);
    std::string product, bootloader;
    // The conditional picks which of the two strings is assigned, and the other stays empty:
    // "setup sda morv" sets the product, "setup sda missing.efi" the bootloader.
    if (pos.size() > 1) (isProduct(pos[1]) ? product : bootloader) = pos[1];

    // 1. The payload, before any disk is looked at.
    auto payload = install::LoadPayload(bootloader, ctx.payloadRoot());
    if (!payload.ok()) {
        ctx.printf("setup: %v\n", payload.error());
        ctx.setExit(1);
        return;
    }
    // 2. The disk.
    auto chosen = chooseDisk(ctx, word);
    if (!chosen) return;
    const install::Disk& d = *chosen;

    // 3. The preview.
    diskpart::Plan plan = diskpart::PlanFullDisk(d.Sectors).value_or(diskpart::Plan{});
    ctx.printf("\nFULL DISK INSTALL on %s (%s)\n", d.Path, d.SizeLabel());
    ctx.println("  The entire drive is erased — no dual-boot, no recovery of old data.");
    // The plan serves the preview alone; the install gets the sector count measured on the opened
    // disk. An unlisted image has no size yet, so neither size line is printed.
    if (plan.ESPSectors > 0)
        ctx.printf("  Boot  : %s FAT32 (EFI)\n", humanSize(plan.ESPSectors * 512));
    if (plan.DataSectors > 0)
        ctx.printf("  Zelko : %s %s (system + your account)\n", humanSize(plan.DataSectors * 512),
                   kind);
    // A disk not in the listing has no plan yet: warn whenever FAT32 is asked for.
    if (kind == "fat32") ctx.print(kFAT32Warning);
    // Just a warning, drawn from the listing. The refusal itself is left to openTarget, which
    // looks again.
    if (d.InUse) ctx.printf("WARNING: %s looks like it is in use right now.\n", d.Path);

    // 4. The confirmation; nothing was written before it.
    if (!confirmDisk(ctx, d, yes, "installing on " + d.Name, "-y")) return;

    // 5. The exclusive open: refused while anything on the disk is mounted, swap or held.
    auto opened = openTarget(ctx, d.Path);
    if (!opened.ok()) return;
    fscheck::ImageFile& disk = **opened;
    // Measured on the open file, because d.Sectors comes from the listing and is not filled in for
    // an image file.
    auto sectors = install::DeviceSectors(disk.fd());
    if (!sectors.ok()) {
        ctx.printf("setup: cannot size %s: %v\n", d.Path, sectors.error());
        ctx.setExit(1);
        return;
    }
    ctx.println("");

    // 8. The state to carry: saved now, then read back as the file it became.
    std::string state;
    // The save has to come first, or the file would hold an older state. If nothing was saved,
    // state stays empty, and the closing line about the copied account is left out.
    if (auto saved = ctx.saveState(); saved.ok() && saved.value() == Saved::Yes)
        state = base::ReadFile(ctx.stateDir() + "/state.json", size_t{1} << 30).value_or("");

    // The installed machine takes its disk's GUID as its machine id, the one its owner is
    // bound to; the state carried over is bound to it, or the owner who installed would not
    // be the installed machine's owner.
    auto carry = [&]() -> std::string {
        // Passed as a callback, so the binding is done when InstallDisk asks for it, against the
        // disk as it is at that moment and not as it was before the install. The result is also
        // kept in state, which the closing lines test.
        state = install::BindToDisk(std::move(state), ctx.machineBinding().machineID, disk);
        return state;
    };
    // Turns the engine's step and fraction into one line: 0.3 prints as three filled cells and
    // 30%.
    auto progress = [&ctx](std::string_view text, double fraction) {
        ctx.printf("  %s %3.0f%%  %s\n", progressBar(10, fraction), fraction * 100, text);
    };
    auto at = install::InstallDisk(disk, *sectors, carry, product, progress, *payload, kind,
                                   kernel::Version());
    // The engine may have written part of the disk by now, so the message does not claim that
    // nothing was changed.
    if (!at.ok()) {
        ctx.printf("setup: %v\n", at.error());
        ctx.setExit(1);
        return;
    }
    if (auto synced = disk.Sync(); !synced.ok()) ctx.printf("setup: sync: %v\n", synced.error());
    // A refusal here is a note, not a failure: an image file has no partition table for the kernel
    // to re-read, and a plain file answers with "inappropriate ioctl for device".
    if (auto reread = install::RereadPartitions(disk.fd()); reread.ok()) {
        ctx.printf("  the kernel re-read the partition table: %s and %s are visible now\n",
                   install::PartitionName(d.Name, 1), install::PartitionName(d.Name, 2));
    } else {
        ctx.printf("  note: the kernel kept its old partition table (%s)\n",
                   errnoText(reread.error().Errno()));
        ctx.printf("        `lsblk` will describe %s correctly after a reboot\n", d.Name);
    }
    ctx.println("");

    // 13, 14. Both file systems read back through the same file.
    bool clean = true;
    // Check takes a byte offset: an ESP that starts at LBA 34 is read from byte 17408. A bad
    // result clears the flag without returning, so the data partition is still checked and both
    // reports are printed.
    auto esp = fat32::Check(disk, static_cast<int64_t>(at->ESPFirst * 512));
    if (!esp.ok()) {
        ctx.printf("  ! ESP written but not verifiable: %v\n", esp.error());
        clean = false;
    } else if (!esp->OK()) {
        ctx.print(indent(esp->String(), "  "));
        clean = false;
    } else {
        ctx.printf("  verified ESP: fat32, %d check(s) passed\n", esp->Checks.size());
    }
    // Zero means that no data partition was made, as on a disk too small for one. Sector 0 holds
    // the start of the partition table, so no real partition can begin there.
    if (at->DataFirst != 0) {
        fscheck::Report report;
        auto checked =
            install::CheckDataFS(kind, disk, static_cast<int64_t>(at->DataFirst * 512), report);
        if (!checked.ok()) {
            ctx.printf("  ! data partition written but not verifiable: %v\n", checked.error());
            clean = false;
        } else if (!report.OK()) {
            ctx.print(indent(report.String(), "  "));
            clean = false;
        } else {
            ctx.printf("  verified Zelko data: %s, %d check(s) passed\n", kind,
                       report.Checks.size());
        }
    }
    // Both checks end here, before the completion text, so a disk that does not verify is never
    // announced as installed.
    if (!clean) {
        ctx.println("\nsetup: the disk was written but does NOT verify — do not reboot expecting");
        ctx.println("       this install to work. Say what is printed above.");
        ctx.setExit(1);
        return;
    }
    ctx.printf("\nFull disk install complete on %s:\n", d.Path);
    if (at->DataFirst != 0)
        ctx.println(
            "  Zelko is now installed — this machine is a RadEre. Reboot from internal disk.");
    // First and last sectors are both part of the partition, hence the + 1 in the size below:
    // 268895..399966 is 131072 sectors, or 64 MiB.
    ctx.printf("  Boot  LBA %d..%d\n", at->ESPFirst, at->ESPLast);
    if (at->DataFirst != 0)
        ctx.printf("  Zelko LBA %d..%d  (%s persistent)\n", at->DataFirst, at->DataLast,
                   humanSize((at->DataLast - at->DataFirst + 1) * 512));
    if (at->DataFirst != 0 && !state.empty())
        ctx.println("  Your owner account and state were copied to the disk.");
    // "base" is the default flavour, so naming it prints the same as naming no product.
    if (!product.empty() && product != "base")
        ctx.printf("  Product: this box is now %q (disk truth).\n", product);
    ctx.println("Reboot and choose this disk in UEFI (not the USB).");
}

// The table's handler signature has just the context; Setup takes the words as a separate
// argument.
void internal::cmdSetup(CommandContext& ctx) {
    Setup(ctx, ctx.args());
}

}  // namespace zelko::commands::storage
