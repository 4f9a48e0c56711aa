// The disk commands: df, lsblk, blkid, mount, umount and fsck, over the host's real devices
// and mount table. fsck opens everything read-only.

#include <cstdint>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "base/file.h"
#include "base/fmt.h"
#include "base/utf8.h"
#include "cli/commands/command.h"
#include "cli/commands/files/files.h"
#include "cli/commands/storage/disks.h"
#include "cli/commands/storage/internal.h"
#include "cli/commands/storage/storage.h"
#include "storage/blockdev/device.h"
#include "storage/blockdev/inspect.h"
#include "storage/blockdev/mount.h"
#include "storage/diskpart/gpt.h"

namespace zelko::commands::storage {

namespace {

// A lone "-" counts as an option here and is refused as unknown by the callers. An empty word does
// not count, and the emptiness test comes first so that w[0] is read from a word that has a
// character. cmdDf has its own test, under which "-" is a path.
bool isOption(const std::string& w) {
    return !w.empty() && w[0] == '-';
}

// Printed both for -h and after the complaint about a single operand. It has no newline at the end
// because println adds one.
constexpr char kMountUsage[] =
    "mount                        show what is mounted\n"
    "mount [-t type] [-o opts] [-r] <device> <directory>\n"
    "  -t auto (the default) reads the device's superblock to pick a driver\n"
    "  -o ro,noatime,…       kernel flags; anything else goes to the filesystem\n"
    "  -r                    same as -o ro";

// Turns the operands of lsblk and blkid into inspected devices. With no operands it takes the
// host's whole list, and a failure there comes back as an error whose message is already printed,
// so callers just return. With operands the result is a value even if every one failed, so callers
// must also cope with an empty list.
base::Result<std::vector<blockdev::Device>> diskTargets(CommandContext& ctx, std::string_view cmd,
                                                        const Args& targets) {
    if (targets.empty()) {
        auto all = blockdev::List(ctx.blockHost());
        if (!all.ok()) {
            ctx.printf("%s: %v\n", std::string(cmd), all.error());
            ctx.setExit(1);
        }
        return all;
    }
    std::vector<blockdev::Device> devices;
    for (const std::string& t : targets) {
        // A target that cannot be inspected is reported and left out, while the rest still go
        // through: one good and one bad name give one device and status 1.
        auto dev = blockdev::Inspect(t, ctx.blockHost());
        if (!dev.ok()) {
            ctx.printf("%s: %s: %v\n", std::string(cmd), t, dev.error());
            ctx.setExit(1);
            continue;
        }
        devices.push_back(std::move(*dev));
    }
    return devices;
}

// Reads options and paths first, then the mount table, then prints a row per path. The table is
// needed even when paths are named, because the Filesystem column comes from it.
void cmdDf(CommandContext& ctx) {
    const Args& args = ctx.args();
    bool human = false;
    std::vector<std::string> paths;
    for (const std::string& w : args) {
        // Letters can be grouped, as in -hk. k is accepted without effect because 1 KiB blocks are
        // already the default, so it does not undo an h. A lone "-" fails the length test and is
        // taken as a path.
        if (w.size() > 1 && w[0] == '-') {
            for (char c : w.substr(1)) {
                if (c == 'h') {
                    human = true;
                } else if (c != 'k') {
                    ctx.printf("df: unknown option: -%s\n", std::string(1, c));
                    ctx.setExit(1);
                    return;
                }
            }
            continue;
        }
        if (w.empty()) {
            paths.push_back(ctx.cwd());
        } else if (w[0] != '/') {
            // The root is handled apart to avoid a double slash: "etc" becomes "/etc" in "/" and
            // "/home/etc" in "/home". The join is purely textual, so ".." stays in the path.
            paths.push_back(ctx.cwd() == "/" ? "/" + w : ctx.cwd() + "/" + w);
        } else {
            paths.push_back(w);
        }
    }
    auto mounts = blockdev::Mounts(ctx.blockHost());
    if (!mounts.ok()) {
        ctx.printf("df: cannot read the mount table: %v\n", mounts.error());
        ctx.setExit(1);
        return;
    }
    // With no path named, the mount points of real file systems are shown. Having none is an error
    // here, reported before the heading is printed.
    if (paths.empty()) {
        paths = blockdev::RealMountPoints(*mounts);
        if (paths.empty()) {
            ctx.println("df: no mounted filesystems found");
            ctx.setExit(1);
            return;
        }
    }
    ctx.printf("%-24s %10s %10s %10s %5s  %s\n", "Filesystem", "Size", "Used", "Avail", "Use%",
               "Mounted on");
    for (const std::string& path : paths) {
        // One path that cannot be measured gets its message in place of a row, sets status 1, and
        // the loop goes on.
        auto usage = blockdev::StatFS(path);
        if (!usage.ok()) {
            ctx.printf("df: %s: %v\n", path, usage.error());
            ctx.setExit(1);
            continue;
        }
        // The lookup is by mount point, so an ordinary folder finds no entry and shows "-" as its
        // source, while its sizes are still printed. The %4d and the percent sign together fill
        // the 5 columns of "Use%".
        auto m = blockdev::MountOf(*mounts, path);
        ctx.printf("%-24s %10s %10s %10s %4d%%  %s\n", m ? m->Source : std::string("-"),
                   fmtBlocks(usage->Size, human), fmtBlocks(usage->Used, human),
                   fmtBlocks(usage->Avail, human), usage->UsedPct(), path);
    }
}

void cmdLsblk(CommandContext& ctx) {
    const Args& args = ctx.args();
    bool inBytes = false;
    std::vector<std::string> targets;
    for (const std::string& w : args) {
        // Words are read left to right and the first decisive one wins: "lsblk --help -x" prints
        // the help with status 0, while "lsblk -x --help" is refused.
        if (w == "-h" || w == "--help") {
            ctx.println(
                "lsblk [-b] [device|image ...]   list block devices, partitions and "
                "filesystems");
            return;
        }
        if (w == "-b" || w == "--bytes") {
            inBytes = true;
        } else if (isOption(w)) {
            ctx.printf("lsblk: unknown option: %s\n", w);
            ctx.setExit(1);
            return;
        } else {
            targets.push_back(w);
        }
    }
    auto devices = diskTargets(ctx, "lsblk", targets);
    if (!devices.ok()) return;
    // The list is empty when the host has no devices or when each named target failed. In the
    // second case this line follows the messages diskTargets has already printed.
    if (devices->empty()) {
        ctx.println("lsblk: no block devices found");
        ctx.setExit(1);
        return;
    }
    ctx.print(renderLsblk(*devices, inBytes));
}

void cmdBlkid(CommandContext& ctx) {
    const Args& args = ctx.args();
    std::vector<std::string> targets;
    for (const std::string& w : args) {
        if (w == "-h" || w == "--help") {
            ctx.println(
                "blkid [device|image ...]   print filesystem type, label and UUID per "
                "partition");
            return;
        }
        if (isOption(w)) {
            ctx.printf("blkid: unknown option: %s\n", w);
            ctx.setExit(1);
            return;
        }
        targets.push_back(w);
    }
    auto devices = diskTargets(ctx, "blkid", targets);
    if (!devices.ok()) return;
    // An empty text is the sign that nothing was identified. It covers both an empty device list
    // and devices whose partitions have neither a file-system type nor a partition label.
    std::string text = renderBlkid(*devices);
    if (text.empty()) {
        ctx.println("blkid: no filesystems identified");
        ctx.setExit(1);
        return;
    }
    ctx.print(text);
}

// Collects the options and operands first, then lets the number of operands decide: none prints
// the mount table, one is refused with the usage, and with two the device comes first and the
// directory second.
void cmdMount(CommandContext& ctx) {
    const Args& args = ctx.args();
    std::string type, opts;
    std::vector<std::string> pos;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& w = args[i];
        if (w == "-t" || w == "-o") {
            // This check keeps the ++i below inside args. The next word is taken as the value
            // whatever it looks like, so "mount -t -r" sets the type to "-r". Since w refers to
            // the option word itself, moving i does not change it.
            if (i + 1 >= args.size()) {
                ctx.println(w == "-t" ? "mount: -t needs a filesystem type"
                                      : "mount: -o needs an option list");
                ctx.setExit(1);
                return;
            }
            (w == "-t" ? type : opts) = args[++i];
        } else if (w == "-r") {
            // -r appends to the options while -o replaces them, so the order counts: "-o noatime
            // -r" gives "noatime,ro", but "-r -o noatime" leaves just "noatime".
            opts += opts.empty() ? "ro" : ",ro";
        } else if (w == "-h" || w == "--help") {
            ctx.println(kMountUsage);
            return;
        } else if (isOption(w)) {
            ctx.printf("mount: unknown option: %s\n", w);
            ctx.setExit(1);
            return;
        } else {
            pos.push_back(w);
        }
    }
    if (pos.empty()) {
        auto mounts = blockdev::Mounts(ctx.blockHost());
        if (!mounts.ok()) {
            ctx.printf("mount: %v\n", mounts.error());
            ctx.setExit(1);
            return;
        }
        ctx.print(renderMountTable(*mounts));
        return;
    }
    if (pos.size() == 1) {
        ctx.println("mount: needs a device and a directory");
        ctx.println(kMountUsage);
        ctx.setExit(1);
        return;
    }
    const std::string& dev = pos[0];
    const std::string& dir = pos[1];
    struct stat st {};
    // When stat fails, for whatever reason, the directory is created along with its missing
    // parents. If that fails too, the user sees the error from the creation, not the one from
    // stat.
    if (::stat(dir.c_str(), &st) != 0) {
        if (auto made = base::MkdirAll(dir, 0755); !made.ok()) {
            ctx.printf("mount: %s does not exist and cannot be created: %v\n", dir, made.error());
            ctx.setExit(1);
            return;
        }
        // The directory is reported at once because it stays in place if the mount below fails.
        ctx.printf("mount: created %s\n", dir);
    }
    // On success the result names the file-system type that was used. The final message prints
    // that and not `type`, which is empty when no -t was given.
    auto used = blockdev::MountDevice(dev, dir, type, opts, ctx.blockHost());
    if (!used.ok()) {
        ctx.printf("mount: %v\n", used.error());
        ctx.setExit(1);
        return;
    }
    ctx.printf("mounted %s on %s as %s\n", dev, dir, *used);
}

// The whole line is parsed before anything is detached, so an unknown option after a target, as in
// "umount /mnt -q", leaves that target mounted.
void cmdUmount(CommandContext& ctx) {
    const Args& args = ctx.args();
    bool lazy = false;
    std::vector<std::string> targets;
    for (const std::string& w : args) {
        if (w == "-h" || w == "--help") {
            ctx.println(
                "umount [-l] <directory|device>   detach a filesystem (-l: when the last "
                "user lets go)");
            return;
        }
        if (w == "-l" || w == "--lazy") {
            lazy = true;
        } else if (isOption(w)) {
            ctx.printf("umount: unknown option: %s\n", w);
            ctx.setExit(1);
            return;
        } else {
            targets.push_back(w);
        }
    }
    if (targets.empty()) {
        ctx.println("umount: needs a mount point or a device");
        ctx.setExit(1);
        return;
    }
    // Taken by value because a device path is overwritten with its mount point below.
    for (std::string target : targets) {
        if (target.rfind("/dev/", 0) == 0) {
            // Read afresh for each device, since unmounts earlier in this loop change the table. A
            // table that cannot be read ends the command, whereas a device that is not mounted is
            // just skipped.
            auto mounts = blockdev::Mounts(ctx.blockHost());
            if (!mounts.ok()) {
                ctx.printf("umount: %v\n", mounts.error());
                ctx.setExit(1);
                return;
            }
            auto m = blockdev::MountOfDevice(*mounts, target);
            if (!m) {
                ctx.printf("umount: %s is not mounted\n", target);
                ctx.setExit(1);
                continue;
            }
            // From here on the mount point stands in for the device, in the messages as well: for
            // /dev/sdb1 mounted on /mnt/usb the output is "unmounted /mnt/usb".
            target = m->Point;
        }
        if (auto r = blockdev::Unmount(target, lazy); !r.ok()) {
            ctx.printf("umount: %s: %v\n", target, r.error());
            ctx.setExit(1);
            continue;
        }
        ctx.printf("unmounted %s\n", target);
    }
}

void cmdFsck(CommandContext& ctx) {
    const Args& args = ctx.args();
    std::vector<std::string> targets;
    for (const std::string& w : args) {
        if (w == "-h" || w == "--help") {
            ctx.println(
                "fsck <device|partition|image ...>   verify a filesystem; nothing is ever "
                "written");
            return;
        }
        // Accepted so that customary fsck command lines work; they change nothing, as the check
        // does not write in either case.
        if (w == "-f" || w == "-n") continue;
        if (isOption(w)) {
            ctx.printf("fsck: unknown option: %s\n", w);
            ctx.setExit(1);
            return;
        }
        targets.push_back(w);
    }
    if (targets.empty()) {
        // Naming nothing is an error with status 1, but the candidates are listed as a help. If
        // the device list cannot be read, that part is silently left out. Partitions are offered
        // only when their file-system type was identified.
        ctx.println("fsck: name what to check — a disk, a partition, or a disk image.");
        auto devices = blockdev::List(ctx.blockHost());
        if (devices.ok() && !devices->empty()) {
            ctx.println("On this machine:");
            for (const blockdev::Device& d : *devices) {
                ctx.printf("  fsck %s\n", d.Path);
                for (const blockdev::Part& p : d.Parts)
                    if (!p.FS.Type.empty()) ctx.printf("  fsck %-14s (%s)\n", p.Path, p.FS.Type);
            }
        }
        ctx.setExit(1);
        return;
    }
    // Remembers trouble from any target, so that the remaining ones are still checked and the
    // status is set once at the end.
    bool problem = false;
    for (const std::string& t : targets) {
        auto res = blockdev::Check(t, ctx.blockHost());
        if (!res.ok()) {
            ctx.printf("fsck: %s: %v\n", t, res.error());
            problem = true;
            continue;
        }
        ctx.printf("%s:\n", t);
        // A missing table is no problem in itself: an image or partition may hold a file system
        // directly.
        if (!res->Table) {
            ctx.println("  no partition table");
        } else if (res->Table->Healthy()) {
            ctx.printf("  GPT: healthy, %d partition(s), disk %s\n", res->Table->Parts.size(),
                       diskpart::FormatGUID(res->Table->DiskGUID));
        } else {
            // A damaged table makes the command fail, yet the file systems found are still checked
            // and printed below.
            ctx.printf("  GPT: DAMAGED — %s\n", blockdev::TableProblem(*res->Table));
            problem = true;
        }
        for (const blockdev::CheckTarget& c : res->Targets) {
            if (c.Err) {
                ctx.printf("  %s: %v\n", c.Name, *c.Err);
                continue;
            }
            if (!c.MountedAt.empty()) {
                ctx.printf("  %s — %s  (mounted at %s: read-only check)\n", c.Name, c.FSType,
                           c.MountedAt);
            } else {
                ctx.printf("  %s — %s\n", c.Name, c.FSType);
            }
            // Shifts the report two columns to the right, so that it sits under the target's own
            // line.
            ctx.print(indent(c.Report.String(), "  "));
            if (!c.Report.OK()) problem = true;
        }
    }
    if (problem) ctx.setExit(1);
}

}  // namespace

// Pads by characters, not bytes. "├─a" is 3 characters but 7 bytes in UTF-8, so width 5 adds two
// spaces, where a byte count would add none. Text already at or over the width is returned whole.
std::string pad(std::string_view text, size_t width) {
    std::string out(text);
    for (size_t n = base::utf8::RuneCount(text); n < width; ++n) out += ' ';
    return out;
}

// Drops the newlines at the end, prefixes the lines that have text, and ends the result with
// exactly one newline. Blank lines inside stay without the prefix, so they get no trailing spaces:
// "a\n\nb\n\n\n" with two spaces gives "  a\n\n  b\n".
std::string indent(std::string_view text, std::string_view prefix) {
    while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    std::string out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty()) {
            out += prefix;
            out += line;
        }
        out += '\n';
        // After the last line, end equals the text's size, so start lands one past it and the loop
        // stops.
        start = end + 1;
    }
    // Empty text still goes through the loop once and leaves a lone newline in out, so it is
    // answered with an empty string instead.
    return text.empty() ? std::string() : out;
}

// Without human the figure is in whole 1 KiB blocks, rounded down: 1572864 bytes give "1536", and
// 1023 bytes give "0". With human the same 1572864 bytes read "1.5M".
std::string fmtBlocks(uint64_t bytes, bool human) {
    return human ? files::duHuman(static_cast<int64_t>(bytes)) : std::to_string(bytes / 1024);
}

// The lsblk counterpart of fmtBlocks: its plain form is exact bytes, not blocks, so 1536 gives
// "1536" or "1.5K".
std::string diskSize(uint64_t bytes, bool inBytes) {
    return inBytes ? std::to_string(bytes) : files::duHuman(static_cast<int64_t>(bytes));
}

// Fills the last column of a device's row, always in the order model, read-only, kind of drive,
// for example "Flash, read-only, spinning". With nothing to say it returns an empty string.
std::string diskNote(const blockdev::Device& dev) {
    std::vector<std::string> notes;
    if (!dev.Model.empty()) notes.push_back(dev.Model);
    if (dev.ReadOnly) notes.emplace_back("read-only");
    // Rotational counts only when HWKnown is set; without this test, a device whose kind is
    // unknown would be shown as "ssd".
    if (dev.HWKnown) notes.emplace_back(dev.Rotational ? "spinning" : "ssd");
    std::string out;
    for (const std::string& n : notes) out += (out.empty() ? "" : ", ") + n;
    return out;
}

std::string renderLsblk(const std::vector<blockdev::Device>& devices, bool inBytes) {
    // The heading and the rows share this one format, which keeps them aligned. The name goes
    // through pad because the tree marks take three bytes per column.
    auto row = [](std::string_view name, std::string_view size, std::string_view type,
                  std::string_view fs, std::string_view label, std::string_view last) {
        return base::Sprintf("%s %9s %-5s %-8s %-12s %s\n", pad(name, 14), size, type, fs, label,
                             last);
    };
    std::string out = row("NAME", "SIZE", "TYPE", "FSTYPE", "LABEL", "MOUNTPOINT");
    for (const blockdev::Device& dev : devices) {
        // The order matters: an image file is shown as "image" even if it is also marked
        // removable.
        std::string type = dev.Image ? "image" : dev.Removable ? "usb" : "disk";
        out +=
            row(dev.Name, diskSize(dev.Bytes(), inBytes), type, dev.PartTable, "", diskNote(dev));
        // Goes by index because the last partition needs the closing corner "└─" instead of "├─".
        for (size_t i = 0; i < dev.Parts.size(); ++i) {
            const blockdev::Part& p = dev.Parts[i];
            std::string name = (i + 1 == dev.Parts.size() ? "└─" : "├─") + p.Name;
            // The file system's own label wins over the partition's, and the result is cut to 12
            // bytes to fit the column.
            std::string label = (p.FS.Label.empty() ? p.Label : p.FS.Label).substr(0, 12);
            std::string last;
            // The last column holds one thing, by priority: why the partition could not be read,
            // then where it is mounted, then the free space of an unmounted file system. If none
            // applies it stays empty.
            if (!p.InitErr.empty()) {
                last = p.InitErr;
            } else if (p.Mount) {
                last = p.Mount->Point;
                if (p.Usage) last += base::Sprintf("  (%d%% used)", p.Usage->UsedPct());
                if (p.Mount->ReadOnly()) last += " ro";
            } else if (p.FS.Size > 0 && p.FS.Free >= 0) {
                last = base::Sprintf("(not mounted, %s free)",
                                     diskSize(static_cast<uint64_t>(p.FS.Free), inBytes));
            }
            out += row(name, diskSize(p.Bytes(), inBytes), "part", p.FS.Type, label, last);
        }
        // The PartTable test comes first so that a device without a partition table is not
        // reported as having a damaged one.
        if (!dev.PartTable.empty() && !dev.GPTHealthy)
            out += base::Sprintf("  ! %s: partition table is damaged — %s\n", dev.Name,
                                 dev.GPTProblem);
    }
    return out;
}

std::string renderBlkid(const std::vector<blockdev::Device>& devices) {
    std::string out;
    for (const blockdev::Device& dev : devices) {
        for (const blockdev::Part& p : dev.Parts) {
            // A partition UUID alone is not enough for a line; there must be a file-system type or
            // a partition label.
            if (p.FS.Type.empty() && p.Label.empty()) continue;
            // Partitions inside an image carry the path of the image itself, so the number is
            // added to tell them apart. A partition with a path of its own, such as /dev/sdb1, is
            // printed as it is.
            out += p.Number > 0 && p.Path == dev.Path
                       ? base::Sprintf("%s (partition %d)", p.Path, p.Number)
                       : p.Path;
            out += ":";
            // The order of the pairs is the order of the output. The pointers lead into p and are
            // used within this pass of the loop, so no string is copied. Empty values are dropped
            // when printing.
            const std::pair<const char*, const std::string*> keys[] = {
                {"LABEL", &p.FS.Label},  {"UUID", &p.FS.UUID},      {"TYPE", &p.FS.Type},
                {"PARTLABEL", &p.Label}, {"PARTUUID", &p.PartUUID}, {"PARTTYPE", &p.TypeName}};
            for (const auto& [key, value] : keys)
                if (!value->empty()) out += base::Sprintf(" %s=%q", key, *value);
            out += "\n";
        }
    }
    return out;
}

// Kernel file systems such as proc are left out of the table but counted, and the count is printed
// at the end if there were any, so the reader knows that the list is not complete.
std::string renderMountTable(const std::vector<blockdev::Mount>& mounts) {
    std::string out =
        base::Sprintf("%-22s %-20s %-9s %s\n", "DEVICE", "MOUNTPOINT", "TYPE", "OPTIONS");
    int64_t hidden = 0;
    for (const blockdev::Mount& m : mounts) {
        if (blockdev::IsPseudo(m.FSType)) {
            ++hidden;
            continue;
        }
        out += base::Sprintf("%-22s %-20s %-9s %s\n", m.Source, m.Point, m.FSType, m.Opts);
    }
    if (hidden > 0) out += base::Sprintf("(%d pseudo-filesystem(s) not shown)\n", hidden);
    return out;
}

// Connects the command names and their aliases to the functions above. A command can have several
// help lines: mount has two because cmdMount both shows the table and mounts.
std::vector<Command> Rows() {
    using enum Family;
    // The setup and secure-erase rows at the end differ from the others: their functions come from
    // the internal header, they carry no help lines, and they are marked Builtin::No.
    return {
        {"lsblk",
         {},
         cmdLsblk,
         Storage,
         {Described("lsblk [-b] [dev]", "List block devices and partitions")}},
        {"blkid",
         {},
         cmdBlkid,
         Storage,
         {Described("blkid [dev]", "Show file-system types, labels and UUIDs")}},
        {"mount",
         {},
         cmdMount,
         Storage,
         {Described("mount", "Show the mount table"),
          Described("mount [-t t] [-o o] <dev> <dir>", "Mount a device or image on a directory")}},
        {"umount",
         {"unmount"},
         cmdUmount,
         Storage,
         {Described("umount [-l] <dir|dev>", "Unmount (-l: lazily)")}},
        {"fsck",
         {},
         cmdFsck,
         Storage,
         {Described("fsck <dev|image>", "Check a file system, read-only")}},
        {"df", {}, cmdDf, Storage, {Described("df [-h]", "Disk space of mounted file systems")}},
        {"setup",
         {"install", "fulldisk", "install-disk"},
         internal::cmdSetup,
         Admin,
         {},
         Builtin::No},
        {"secure-erase", {"secerase"}, internal::cmdSecErase, Admin, {}, Builtin::No},
    };
}

}  // namespace zelko::commands::storage
