// Against a real loop device with a GPT (FAT32 in slot 1, ext2 in slot 2, made by the Debian
// tools): inspect and check it, mount both volumes with type detection, see them in the mount
// table, unmount normally and lazily. Run inside a private mount namespace.
//
//   blockdev_loop <loop device> <dir> <dir> <sectors>
#include <algorithm>
#include <cstdio>
#include <string>

#include "storage/blockdev/device.h"
#include "storage/blockdev/inspect.h"
#include "storage/blockdev/mount.h"

namespace bd = zelko::blockdev;

namespace {

// Only expect changes these two counters. main prints both at the end and takes its exit status
// from failed, so a check made without expect would not affect the result.
int passed = 0;
int failed = 0;

void expect(bool ok, const std::string& what) {
    std::printf("%s: %s\n", ok ? "ok" : "FAIL", what.c_str());
    (ok ? passed : failed)++;
}

// Reads the mount table anew on each call, so it shows the state after the latest mount or
// unmount. The result is false when the table cannot be read, when the device has no row, or when
// its row names another point.
bool mountedAt(const std::string& source, const std::string& point) {
    auto m = bd::Mounts();
    if (!m.ok()) return false;
    auto row = bd::MountOfDevice(*m, source);
    return row && row->Point == point;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: blockdev_loop <loop device> <dir> <dir> <sectors>\n");
        return 2;
    }
    const std::string dev = argv[1], a = argv[2], b = argv[3];
    const uint64_t sectors = std::stoull(argv[4]);
    // Linux puts a "p" before the partition number when the disk's name ends in a digit:
    // /dev/loop0 gives /dev/loop0p1.
    const std::string p1 = dev + "p1", p2 = dev + "p2";

    expect(bd::List().ok(), "the machine's sysfs lists");

    auto d = bd::Inspect(dev);
    expect(d.ok() && !d->Image && d->PartTable == "gpt" && d->GPTHealthy,
           "inspect reads the GPT of a block device");
    // expect records a failure but does not stop the program, so the result has to be tested again
    // before it is dereferenced.
    if (d.ok()) {
        expect(d->Sectors == sectors, "a block device's size comes from its backup header");
        expect(d->Parts.size() == 2 && d->Parts[0].FS.Type == "fat32" &&
                   d->Parts[1].FS.Type == "ext2" && d->Parts[1].Label == "VuzorUrav",
               "inspect probes both partitions");
    }

    auto t = bd::MountDevice(p2, a, "auto", "ro,noatime");
    expect(t.ok() && *t == "ext2", "ext2 mounts with type detection as ext2");
    expect(mountedAt(p2, a), "the mount table shows the ext2 mount");
    auto m = bd::Mounts();
    // Looks the row up by mount point, not by device. An unreadable table becomes an empty row,
    // which fails the next check instead of being dereferenced.
    auto row = m.ok() ? bd::MountOf(*m, a) : std::nullopt;
    expect(row && row->ReadOnly(), "the ro option reached the kernel");
    auto u = bd::StatFS(a);
    expect(u.ok() && u->Size > 0 && u->UsedPct() <= 100, "statfs of the mount point");

    // Not every kernel carries vfat; without it the detection still tries it first.
    auto kernel = bd::FSTypes();
    const bool vfat = std::find(kernel.begin(), kernel.end(), "vfat") != kernel.end();
    auto f = bd::MountDevice(p1, b, "", "");
    if (vfat) {
        expect(f.ok() && *f == "vfat", "fat32 mounts as vfat");
    } else {
        expect(!f.ok() &&
                   f.error().Message().rfind("mounting " + p1 + " on " + b + " as vfat/", 0) == 0,
               "fat32 tries vfat first, then the kernel's types");
    }

    // Runs while the volumes are still mounted, because the checks below compare MountedAt with
    // the mount points. Moving it after the unmounts would break them.
    auto c = bd::Check(dev);
    expect(c.ok() && c->Table && c->Targets.size() == 2, "check reads both slots");
    if (c.ok() && c->Targets.size() == 2) {
        const auto& e = c->Targets[1];
        expect(e.MountedAt == a && e.FSType == "ext2" && !e.Err && e.Report.OK(),
               "the mounted ext2 volume checks clean and knows its mount point");
        if (!e.Report.OK()) std::printf("%s", e.Report.String().c_str());
        const auto& v = c->Targets[0];
        // Without vfat the mount on b was expected to fail, so the first slot must then report no
        // mount point.
        expect(v.MountedAt == (vfat ? b : "") && v.FSType == "fat32" && !v.Err && v.Report.OK(),
               "the fat32 volume checks clean");
        if (!v.Report.OK()) std::printf("%s", v.Report.String().c_str());
    }

    // The ext2 volume still sits on a here. A type given by name is tried alone: the expected
    // message has ": " right after nosuchfs, where the detected case above has "/" and further
    // types.
    auto bad = bd::MountDevice(p2, a, "nosuchfs", "");
    expect(!bad.ok() && bad.error().Message().rfind(
                            "mounting " + p2 + " on " + a + " as nosuchfs: ", 0) == 0,
           "an unknown kernel type fails with the summary");

    expect(bd::Unmount(a, false).ok() && !mountedAt(p2, a), "unmount");
    if (vfat) {
        expect(bd::Unmount(b, true).ok() && !mountedAt(p1, b), "lazy unmount");
    } else {
        // Without vfat nothing is mounted on b, so the ext2 partition, free since the unmount
        // above, is mounted there to give the lazy unmount something to detach.
        expect(
            bd::MountDevice(p2, b, "", "").ok() && bd::Unmount(b, true).ok() && !mountedAt(p2, b),
            "lazy unmount");
    }
    // This also needs a to have held just one mount: a second one stacked on it would let this
    // unmount succeed.
    expect(!bd::Unmount(a, false).ok(), "unmounting twice fails");

    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
