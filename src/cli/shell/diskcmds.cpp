// The disk commands: df, lsblk, blkid, mount, umount and fsck, over the host's real devices
// and mount table. fsck opens everything read-only.

#include <cstdint>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "base/file.h"
#include "base/fmt.h"
#include "base/utf8.h"
#include "cli/commands/files/files.h"
#include "cli/shell/disks.h"
#include "cli/shell/shell.h"
#include "storage/blockdev/device.h"
#include "storage/blockdev/inspect.h"
#include "storage/blockdev/mount.h"
#include "storage/diskpart/gpt.h"

namespace zelko::shell {

namespace {

// A lone "-" counts as an option here, while an empty word does not and goes on to the caller's
// list of targets.
bool isOption(const std::string& w) {
    return !w.empty() && w[0] == '-';
}

constexpr char kMountUsage[] =
    "mount                        show what is mounted\n"
    "mount [-t type] [-o opts] [-r] <device> <directory>\n"
    "  -t auto (the default) reads the device's superblock to pick a driver\n"
    "  -o ro,noatime,…       kernel flags; anything else goes to the filesystem\n"
    "  -r                    same as -o ro";

}  // namespace

// Counts characters, not bytes: "├─sda1" is 6 characters in 10 bytes, so at width 14 it gets 8
// blanks. Text already at or over the width comes back uncut.
std::string pad(std::string_view text, size_t width) {
    std::string out(text);
    for (size_t n = base::utf8::RuneCount(text); n < width; ++n) out += ' ';
    return out;
}

// Line ends at the end are trimmed before the split, so they add no lines. With a prefix of two
// blanks, "a\n\nb\n" is first cut to "a\n\nb" and comes out as "  a\n\n  b\n": the blank line gets
// no prefix and the result ends in one line end.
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
        // On the last line end equals text.size(), so start moves past it and the loop stops.
        start = end + 1;
    }
    // Text with nothing left after trimming still goes through the loop once and leaves a lone
    // line end in out, so that case returns an empty string instead.
    return text.empty() ? std::string() : out;
}

// The division drops the remainder: 1536 bytes show as 1, and 1023 bytes as 0.
std::string fmtBlocks(uint64_t bytes, bool human) {
    return human ? commands::files::duHuman(static_cast<int64_t>(bytes))
                 : std::to_string(bytes / 1024);
}

std::string diskSize(uint64_t bytes, bool inBytes) {
    return inBytes ? std::to_string(bytes) : commands::files::duHuman(static_cast<int64_t>(bytes));
}

// A read-only, rotating disk whose model is "X1" gives "X1, read-only, spinning"; with nothing
// known the note is empty.
std::string diskNote(const blockdev::Device& dev) {
    std::vector<std::string> notes;
    if (!dev.Model.empty()) notes.push_back(dev.Model);
    if (dev.ReadOnly) notes.emplace_back("read-only");
    // Rotational is used only when HWKnown is set, so a device without that information is not
    // passed off as an ssd.
    if (dev.HWKnown) notes.emplace_back(dev.Rotational ? "spinning" : "ssd");
    std::string out;
    for (const std::string& n : notes) out += (out.empty() ? "" : ", ") + n;
    return out;
}

// Builds one row per device, then one per partition, and then a warning if the table is damaged.
// It only formats what the Device values already hold and reads nothing from the host.
std::string renderLsblk(const std::vector<blockdev::Device>& devices, bool inBytes) {
    auto row = [](std::string_view name, std::string_view size, std::string_view type,
                  std::string_view fs, std::string_view label, std::string_view last) {
        // The name goes through pad because partition names start with branch glyphs, which take
        // three bytes each but one column.
        return base::Sprintf("%s %9s %-5s %-8s %-12s %s\n", pad(name, 14), size, type, fs, label,
                             last);
    };
    std::string out = row("NAME", "SIZE", "TYPE", "FSTYPE", "LABEL", "MOUNTPOINT");
    for (const blockdev::Device& dev : devices) {
        // The order matters when several flags are set: an image is called "image" even if it is
        // also marked removable.
        std::string type = dev.Image ? "image" : dev.Removable ? "usb" : "disk";
        out +=
            row(dev.Name, diskSize(dev.Bytes(), inBytes), type, dev.PartTable, "", diskNote(dev));
        for (size_t i = 0; i < dev.Parts.size(); ++i) {
            const blockdev::Part& p = dev.Parts[i];
            // The last partition closes the tree, so it gets the corner glyph instead of the tee.
            std::string name = (i + 1 == dev.Parts.size() ? "└─" : "├─") + p.Name;
            // The filesystem's own label wins over the partition's. The cut to 12 is needed
            // because the column format pads short text but would let a longer label push the
            // mount point to the right.
            std::string label = (p.FS.Label.empty() ? p.Label : p.FS.Label).substr(0, 12);
            std::string last;
            // One remark per partition, in order of weight: an error text hides the mount point,
            // and free space is given only for a partition with neither.
            if (!p.InitErr.empty()) {
                last = p.InitErr;
            } else if (p.Mount) {
                last = p.Mount->Point;
                // Usage is tested apart from Mount, so a mounted partition without usage figures
                // still shows its mount point.
                if (p.Usage) last += base::Sprintf("  (%d%% used)", p.Usage->UsedPct());
                if (p.Mount->ReadOnly()) last += " ro";
            } else if (p.FS.Size > 0 && p.FS.Free >= 0) {
                last = base::Sprintf("(not mounted, %s free)",
                                     diskSize(static_cast<uint64_t>(p.FS.Free), inBytes));
            }
            out += row(name, diskSize(p.Bytes(), inBytes), "part", p.FS.Type, label, last);
        }
        // A device with no partition table at all is not reported as damaged, so a disk that holds
        // a bare filesystem or nothing gets no warning.
        if (!dev.PartTable.empty() && !dev.GPTHealthy)
            out += base::Sprintf("  ! %s: partition table is damaged — %s\n", dev.Name,
                                 dev.GPTProblem);
    }
    return out;
}

// Gives one line per identified partition, made of its path, a colon and key="value" pairs. The
// result stays empty when nothing qualifies, and cmdBlkid takes that as a failure.
std::string renderBlkid(const std::vector<blockdev::Device>& devices) {
    std::string out;
    for (const blockdev::Device& dev : devices) {
        for (const blockdev::Part& p : dev.Parts) {
            if (p.FS.Type.empty() && p.Label.empty()) continue;
            // A partition can share its device's path. Several lines would then start alike, so
            // the number tells them apart, as in "disk.img (partition 2)". A partition with a path
            // of its own, or with number 0, is printed by path alone.
            out += p.Number > 0 && p.Path == dev.Path
                       ? base::Sprintf("%s (partition %d)", p.Path, p.Number)
                       : p.Path;
            out += ":";
            // Holds pointers into p to avoid copying the strings. The array must not outlive this
            // turn of the loop. Its order is the order of the keys on the line.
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

// Pseudo-filesystems are counted instead of listed, and the closing line gives that count so the
// reader knows the table is not complete.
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

// Finds the devices for lsblk and blkid: the host's whole list when no target is named, else one
// Inspect per target. It prints errors itself under the name in cmd and sets lastExit_, so callers
// just return on a failed result. Only a failed listing gives one; named targets that fail are
// left out and the result may be empty.
base::Result<std::vector<blockdev::Device>> Shell::diskTargets(
    std::string_view cmd, const std::vector<std::string>& targets) {
    if (targets.empty()) {
        auto all = blockdev::List(disks_.host);
        if (!all.ok()) {
            printf("%s: %v\n", std::string(cmd), all.error());
            lastExit_ = 1;
        }
        return all;
    }
    std::vector<blockdev::Device> devices;
    for (const std::string& t : targets) {
        auto dev = blockdev::Inspect(t, disks_.host);
        if (!dev.ok()) {
            printf("%s: %s: %v\n", std::string(cmd), t, dev.error());
            lastExit_ = 1;
            // The remaining targets are still shown; lastExit_ keeps the failure because nothing
            // later in this method resets it.
            continue;
        }
        devices.push_back(std::move(*dev));
    }
    return devices;
}

// Sorts the words into options and paths, reads the mount table once and then prints one row per
// path. That one table supplies both the default paths and the device name in each row.
void Shell::cmdDf(const std::vector<std::string>& args) {
    bool human = false;
    std::vector<std::string> paths;
    for (const std::string& w : args) {
        // A lone "-" fails the size test and is taken as a path.
        if (w.size() > 1 && w[0] == '-') {
            // Letters may be joined, as in "-hk". The letter k is accepted but changes nothing,
            // since KiB is the default, so "-hk" and "-kh" both give the human form.
            for (char c : w.substr(1)) {
                if (c == 'h') {
                    human = true;
                } else if (c != 'k') {
                    printf("df: unknown option: -%s\n", std::string(1, c));
                    lastExit_ = 1;
                    return;
                }
            }
            continue;
        }
        if (w.empty()) {
            paths.push_back(cwd_);
        } else if (w[0] != '/') {
            // Relative paths are resolved against the shell's own cwd_. The root is handled apart
            // so that "etc" in "/" becomes "/etc" and not "//etc".
            paths.push_back(cwd_ == "/" ? "/" + w : cwd_ + "/" + w);
        } else {
            paths.push_back(w);
        }
    }
    auto mounts = blockdev::Mounts(disks_.host);
    if (!mounts.ok()) {
        printf("df: cannot read the mount table: %v\n", mounts.error());
        lastExit_ = 1;
        return;
    }
    // Without paths the mount points of the real filesystems are used. This is settled before the
    // header is printed, so a failure here leaves no header without rows.
    if (paths.empty()) {
        paths = blockdev::RealMountPoints(*mounts);
        if (paths.empty()) {
            println("df: no mounted filesystems found");
            lastExit_ = 1;
            return;
        }
    }
    printf("%-24s %10s %10s %10s %5s  %s\n", "Filesystem", "Size", "Used", "Avail", "Use%",
           "Mounted on");
    for (const std::string& path : paths) {
        auto usage = blockdev::StatFS(path);
        if (!usage.ok()) {
            printf("df: %s: %v\n", path, usage.error());
            lastExit_ = 1;
            // A path that cannot be read costs its own row only; the others still follow.
            continue;
        }
        auto m = blockdev::MountOf(*mounts, path);
        // The number takes four columns and the percent sign one, which fills the five of the
        // "Use%" heading. A path with no entry in the mount table shows "-" as its device.
        printf("%-24s %10s %10s %10s %4d%%  %s\n", m ? m->Source : std::string("-"),
               fmtBlocks(usage->Size, human), fmtBlocks(usage->Used, human),
               fmtBlocks(usage->Avail, human), usage->UsedPct(), path);
    }
}

// Options may stand before, between or after the targets. The whole line is parsed before any
// device is looked at, so an unknown option stops the command without output from a device.
void Shell::cmdLsblk(const std::vector<std::string>& args) {
    bool inBytes = false;
    std::vector<std::string> targets;
    for (const std::string& w : args) {
        if (w == "-h" || w == "--help") {
            println(
                "lsblk [-b] [device|image ...]   list block devices, partitions and "
                "filesystems");
            return;
        }
        if (w == "-b" || w == "--bytes") {
            inBytes = true;
        } else if (isOption(w)) {
            printf("lsblk: unknown option: %s\n", w);
            lastExit_ = 1;
            return;
        } else {
            targets.push_back(w);
        }
    }
    auto devices = diskTargets("lsblk", targets);
    // diskTargets has already printed the error and set lastExit_.
    if (!devices.ok()) return;
    // Also reached when each named target failed; this line then follows their own messages.
    if (devices->empty()) {
        println("lsblk: no block devices found");
        lastExit_ = 1;
        return;
    }
    print(renderLsblk(*devices, inBytes));
}

// Parses its words as cmdLsblk does, but has no options besides help.
void Shell::cmdBlkid(const std::vector<std::string>& args) {
    std::vector<std::string> targets;
    for (const std::string& w : args) {
        if (w == "-h" || w == "--help") {
            println(
                "blkid [device|image ...]   print filesystem type, label and UUID per "
                "partition");
            return;
        }
        if (isOption(w)) {
            printf("blkid: unknown option: %s\n", w);
            lastExit_ = 1;
            return;
        }
        targets.push_back(w);
    }
    auto devices = diskTargets("blkid", targets);
    if (!devices.ok()) return;
    std::string text = renderBlkid(*devices);
    // Devices may have been found and still give no text, because renderBlkid leaves out
    // partitions with neither a filesystem type nor a label.
    if (text.empty()) {
        println("blkid: no filesystems identified");
        lastExit_ = 1;
        return;
    }
    print(text);
}

// With no device and directory it prints the mount table; with both it mounts, first creating the
// directory if needed. An empty type is passed on when -t is not given.
void Shell::cmdMount(const std::vector<std::string>& args) {
    std::string type, opts;
    std::vector<std::string> pos;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& w = args[i];
        if (w == "-t" || w == "-o") {
            // Both options take the next word as their value, so one at the end of the line has
            // nothing to take. The check must come before args[++i], which would read past the
            // end.
            if (i + 1 >= args.size()) {
                println(w == "-t" ? "mount: -t needs a filesystem type"
                                  : "mount: -o needs an option list");
                lastExit_ = 1;
                return;
            }
            (w == "-t" ? type : opts) = args[++i];
        } else if (w == "-r") {
            // Joins on to options already collected: "-o noatime -r" gives "noatime,ro".
            opts += opts.empty() ? "ro" : ",ro";
        } else if (w == "-h" || w == "--help") {
            println(kMountUsage);
            return;
        } else if (isOption(w)) {
            printf("mount: unknown option: %s\n", w);
            lastExit_ = 1;
            return;
        } else {
            pos.push_back(w);
        }
    }
    if (pos.empty()) {
        auto mounts = blockdev::Mounts(disks_.host);
        if (!mounts.ok()) {
            printf("mount: %v\n", mounts.error());
            lastExit_ = 1;
            return;
        }
        print(renderMountTable(*mounts));
        return;
    }
    if (pos.size() == 1) {
        println("mount: needs a device and a directory");
        println(kMountUsage);
        lastExit_ = 1;
        return;
    }
    const std::string& dev = pos[0];
    const std::string& dir = pos[1];
    struct stat st {};
    // Only the success of stat counts here, not what kind of file it found. When it fails, missing
    // parent directories are created as well, and the user is told about the new directory.
    if (::stat(dir.c_str(), &st) != 0) {
        if (auto made = base::MkdirAll(dir, 0755); !made.ok()) {
            printf("mount: %s does not exist and cannot be created: %v\n", dir, made.error());
            lastExit_ = 1;
            return;
        }
        printf("mount: created %s\n", dir);
    }
    auto used = blockdev::MountDevice(dev, dir, type, opts, disks_.host);
    if (!used.ok()) {
        printf("mount: %v\n", used.error());
        lastExit_ = 1;
        return;
    }
    // The last word comes from MountDevice's result, not from -t, so it is filled in even when no
    // type was given.
    printf("mounted %s on %s as %s\n", dev, dir, *used);
}

// Takes mount points and devices mixed. A device is first turned into its mount point through the
// mount table, because Unmount is given a directory.
void Shell::cmdUmount(const std::vector<std::string>& args) {
    bool lazy = false;
    std::vector<std::string> targets;
    for (const std::string& w : args) {
        if (w == "-h" || w == "--help") {
            println(
                "umount [-l] <directory|device>   detach a filesystem (-l: when the last "
                "user lets go)");
            return;
        }
        if (w == "-l" || w == "--lazy") {
            lazy = true;
        } else if (isOption(w)) {
            printf("umount: unknown option: %s\n", w);
            lastExit_ = 1;
            return;
        } else {
            targets.push_back(w);
        }
    }
    if (targets.empty()) {
        println("umount: needs a mount point or a device");
        lastExit_ = 1;
        return;
    }
    // Takes a copy, since target is overwritten below with the mount point.
    for (std::string target : targets) {
        if (target.rfind("/dev/", 0) == 0) {
            // The table is read again for each device, because an earlier turn of this loop may
            // have detached something and changed it.
            auto mounts = blockdev::Mounts(disks_.host);
            if (!mounts.ok()) {
                printf("umount: %v\n", mounts.error());
                lastExit_ = 1;
                return;
            }
            auto m = blockdev::MountOfDevice(*mounts, target);
            if (!m) {
                printf("umount: %s is not mounted\n", target);
                lastExit_ = 1;
                continue;
            }
            // From here on the messages name the mount point, even if the user gave the device.
            target = m->Point;
        }
        if (auto r = blockdev::Unmount(target, lazy); !r.ok()) {
            printf("umount: %s: %v\n", target, r.error());
            lastExit_ = 1;
            continue;
        }
        printf("unmounted %s\n", target);
    }
}

// Runs Check on each target and prints its partition table state, then a report per filesystem.
// Findings are gathered in problem, so one bad target does not keep the next from being checked,
// and the exit status is set once at the end.
void Shell::cmdFsck(const std::vector<std::string>& args) {
    std::vector<std::string> targets;
    for (const std::string& w : args) {
        if (w == "-h" || w == "--help") {
            println(
                "fsck <device|partition|image ...>   verify a filesystem; nothing is ever "
                "written");
            return;
        }
        // Accepted for the sake of habit and scripts written for the usual fsck; neither changes
        // anything here.
        if (w == "-f" || w == "-n") continue;
        if (isOption(w)) {
            printf("fsck: unknown option: %s\n", w);
            lastExit_ = 1;
            return;
        }
        targets.push_back(w);
    }
    if (targets.empty()) {
        println("fsck: name what to check — a disk, a partition, or a disk image.");
        // With no target it checks nothing, but suggests commands that can be typed as shown. If
        // the listing fails or is empty, the suggestions are left out without a further error.
        auto devices = blockdev::List(disks_.host);
        if (devices.ok() && !devices->empty()) {
            println("On this machine:");
            for (const blockdev::Device& d : *devices) {
                printf("  fsck %s\n", d.Path);
                for (const blockdev::Part& p : d.Parts)
                    if (!p.FS.Type.empty()) printf("  fsck %-14s (%s)\n", p.Path, p.FS.Type);
            }
        }
        lastExit_ = 1;
        return;
    }
    bool problem = false;
    for (const std::string& t : targets) {
        auto res = blockdev::Check(t, disks_.host);
        if (!res.ok()) {
            printf("fsck: %s: %v\n", t, res.error());
            problem = true;
            continue;
        }
        printf("%s:\n", t);
        // A missing table is not a problem, since a single partition or a bare filesystem image
        // has none.
        if (!res->Table) {
            println("  no partition table");
        } else if (res->Table->Healthy()) {
            printf("  GPT: healthy, %d partition(s), disk %s\n", res->Table->Parts.size(),
                   diskpart::FormatGUID(res->Table->DiskGUID));
        } else {
            printf("  GPT: DAMAGED — %s\n", blockdev::TableProblem(*res->Table));
            problem = true;
        }
        for (const blockdev::CheckTarget& c : res->Targets) {
            if (c.Err) {
                printf("  %s: %v\n", c.Name, *c.Err);
                continue;
            }
            if (!c.MountedAt.empty()) {
                printf("  %s — %s  (mounted at %s: read-only check)\n", c.Name, c.FSType,
                       c.MountedAt);
            } else {
                printf("  %s — %s\n", c.Name, c.FSType);
            }
            // The report may have several lines; indent sets them all under the filesystem's name.
            print(indent(c.Report.String(), "  "));
            if (!c.Report.OK()) problem = true;
        }
    }
    if (problem) lastExit_ = 1;
}

}  // namespace zelko::shell
