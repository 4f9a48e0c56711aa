/*
 * Runs the disk commands through a shell whose host paths point into a temporary tree, and
 * compares their text and exit status with what a user should see. The tests prepare that tree,
 * with a disk image, a mount table or a replaced mount call, before they run a line. The last test
 * needs no shell: it builds devices by hand and calls the formatting functions directly. Since the
 * expected texts include the padding, a change to a column width shows up here at once.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <string>
#include <vector>

#include "cli/commands/storage/disks.h"
#include "cli/shell/shell_testing.h"
#include "storage/blockdev/internal/fixture_testing.h"

namespace zelko::commands::storage {
namespace {

using shell::ShellFixture;

using blockdev::internal::TempTree;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// A shell whose disk commands read a fixture tree for /sys and /proc.
class DiskCmds : public ::testing::Test {
  protected:
    // The empty mount table makes "nothing is mounted" the starting point; tests that need mounts
    // overwrite the file. sys/block is deliberately absent from this setup, which RefusalsAndUsage
    // relies on.
    DiskCmds() {
        f.peer().disks().host = t.Roots();
        t.Write("proc/self/mounts", "");
    }
    std::string run(std::string_view line) { return f.run(line); }
    // Belongs to the line run last, so it has to be read before the next run().
    int64_t status() { return f.shell().LastExit(); }

    // Declared before f and therefore destroyed after it: the shell is gone before the tree it
    // reads from.
    TempTree t;
    ShellFixture f;
};

// One image serves the whole test: first healthy, through all three commands, then with its backup
// header wiped. The healthy checks must therefore come first.
TEST_F(DiskCmds, LsblkBlkidAndFsckOfAnImage) {
    const std::string img = t.Path("disk.img");
    ASSERT_OK(blockdev::internal::WriteGPTDisk(img));
    EXPECT_EQ(run("lsblk " + img),
              "NAME                SIZE TYPE  FSTYPE   LABEL        MOUNTPOINT\n"
              "disk.img            195M image gpt                   \n"
              "├─disk.img1         131M part  fat32    ZELKO        (not mounted, 129M free)\n"
              "└─disk.img2          64M part  ext2     VUZORURAV    (not mounted, 63M free)\n");
    EXPECT_EQ(status(), 0);
    // 67108864 is 64 * 1024 * 1024, the same partition that reads 64M above. The match stops
    // before the free space, which is in bytes here too.
    EXPECT_THAT(run("lsblk -b " + img),
                HasSubstr("\n└─disk.img2     67108864 part  ext2     VUZORURAV    (not mounted, "));

    // Accepts hex digits and dashes of any length, so one pattern serves file-system UUIDs,
    // partition GUIDs and the disk's GUID.
    const std::string id = "[0-9A-Fa-f-]+";
    // Both partitions show the image's path with a number, as renderBlkid does when a partition
    // has no path of its own.
    EXPECT_THAT(run("blkid " + img),
                MatchesRegex(img + " \\(partition 1\\): LABEL=\"ZELKO\" UUID=\"" + id +
                             "\" TYPE=\"fat32\" PARTLABEL=\"Zelko EFI\" PARTUUID=\"" + id +
                             "\" PARTTYPE=\"EFI System\"\n" + img +
                             " \\(partition 2\\): LABEL=\"VUZORURAV\" UUID=\"" + id +
                             "\" TYPE=\"ext2\" PARTLABEL=\"VuzorUrav\" PARTUUID=\"" + id +
                             "\" PARTTYPE=\"Microsoft basic data\"\n"));

    // -n is accepted and changes nothing; the later run without it goes through the same check.
    std::string out = run("fsck -n " + img);
    EXPECT_EQ(status(), 0) << out;
    EXPECT_THAT(out, ContainsRegex("^" + img + ":\n  GPT: healthy, 2 partition\\(s\\), disk " + id +
                                   "\n  disk.img partition 1 \\(Zelko EFI\\) — fat32\n    "));
    // Of the four spaces before "fat32: clean", two are added by cmdFsck through indent and two
    // belong to the report.
    EXPECT_THAT(out, HasSubstr("\n    fat32: clean\n  disk.img partition 2 (VuzorUrav) — ext2\n"));
    EXPECT_THAT(out, HasSubstr("\n    ext2: clean\n"));

    // A damaged backup header fails the disk even with both file systems clean.
    blockdev::internal::Patch(img, (blockdev::internal::kGPTDiskSectors - 1) * 512,
                              std::string(512, '\0'));
    out = run("fsck " + img);
    EXPECT_EQ(status(), 1);
    // The exact problem text is expected from both fsck and lsblk, and the ext2 line shows that
    // the check went on after the damaged table.
    EXPECT_THAT(out, HasSubstr("\n  GPT: DAMAGED — backup header unreadable\n"));
    EXPECT_THAT(out, HasSubstr("ext2: clean\n"));
    EXPECT_THAT(run("lsblk " + img),
                HasSubstr("  ! disk.img: partition table is damaged — backup header unreadable\n"));
}

TEST_F(DiskCmds, RefusalsAndUsage) {
    const std::string missing = t.Path("none.img");
    // A row holds the line to run, its complete output and its exit status. "lsblk --help -x"
    // succeeds because the help comes first, and the missing image gives two lines, one from
    // diskTargets and one from cmdLsblk.
    expectLines(
        f,
        {
            {"lsblk -x", "lsblk: unknown option: -x\n", 1},
            {"lsblk --help -x",
             "lsblk [-b] [device|image ...]   list block devices, partitions and filesystems\n", 0},
            {"lsblk " + missing,
             "lsblk: " + missing + ": image: open " + missing +
                 ": no such file or directory\nlsblk: no block devices found\n",
             1},
            {"blkid -q", "blkid: unknown option: -q\n", 1},
            {"blkid",
             "blkid: blockdev: read " + t.Path("sys/block") + ": no such file or directory\n", 1},
            {"fsck -x", "fsck: unknown option: -x\n", 1},
            {"fsck", "fsck: name what to check — a disk, a partition, or a disk image.\n", 1},
            {"fsck " + missing,
             "fsck: " + missing + ": image: open " + missing + ": no such file or directory\n", 1},
            {"umount", "umount: needs a mount point or a device\n", 1},
            {"umount -q /x", "umount: unknown option: -q\n", 1},
            {"umount /dev/sdz9", "umount: /dev/sdz9 is not mounted\n", 1},
            {"mount -t", "mount: -t needs a filesystem type\n", 1},
            {"mount -r -o", "mount: -o needs an option list\n", 1},
            {"mount -z", "mount: unknown option: -z\n", 1},
            {"mount /dev/sdb1",
             "mount: needs a device and a directory\n"
             "mount                        show what is mounted\n"
             "mount [-t type] [-o opts] [-r] <device> <directory>\n"
             "  -t auto (the default) reads the device's superblock to pick a driver\n"
             "  -o ro,noatime,…       kernel flags; anything else goes to the filesystem\n"
             "  -r                    same as -o ro\n",
             1},
            {"df -x", "df: unknown option: -x\n", 1},
            {"df", "df: no mounted filesystems found\n", 1},
        });
    // Now the folder exists but is empty, so listing succeeds with no devices and blkid changes
    // from a read error to "no filesystems identified". This has to stay after the rows above,
    // which expect the folder to be missing.
    t.Mkdir("sys/block");
    expectLines(f, {{"blkid", "blkid: no filesystems identified\n", 1}});
}

TEST_F(DiskCmds, MountOptionsAndTheMountTable) {
    std::vector<blockdev::MountCall> calls;
    // Stands in for the real mount call: it records the request and reports success, so nothing is
    // mounted. It refers to the local `calls`, so no mount may be run after this test body ends.
    f.peer().disks().host.MountFn = [&](const blockdev::MountCall& c) -> base::Result<void> {
        calls.push_back(c);
        return {};
    };
    // The folder does not exist yet, so the first mount reports creating it. The second finds it
    // there and prints a single line.
    const std::string dir = t.Path("mnt/new");
    // -r before -o is replaced by the list; after it, ro is added.
    EXPECT_EQ(run("mount -t ext2 -r -o noatime /dev/sdb1 " + dir),
              "mount: created " + dir + "\nmounted /dev/sdb1 on " + dir + " as ext2\n");
    EXPECT_EQ(run("mount -t ext2 -o noatime,user_xattr -r /dev/sdb1 " + dir),
              "mounted /dev/sdb1 on " + dir + " as ext2\n");
    // Must be an ASSERT: with fewer calls, the indexing below would read past the end of the
    // vector.
    ASSERT_EQ(calls.size(), 2u);
    // MS_RDONLY is missing here because the later -o replaced the "ro" that -r had set.
    EXPECT_EQ(calls[0].Flags, static_cast<unsigned long>(MS_NOATIME));
    EXPECT_EQ(calls[1].Flags, static_cast<unsigned long>(MS_NOATIME | MS_RDONLY));
    // user_xattr is not a kernel flag, so it is handed to the file system as data, while noatime
    // and ro became flag bits.
    EXPECT_EQ(calls[1].Data, "user_xattr");

    // The kernel writes a space in a mount path as the octal escape \040; the table must show it
    // as a real space. proc and sysfs are the two entries that end up in the hidden count.
    t.Write("proc/self/mounts",
            "/dev/sda1 / ext4 rw,relatime 0 0\nproc /proc proc rw 0 0\n"
            "/dev/sdb1 /mnt/my\\040disk vfat ro 0 0\nsysfs /sys sysfs rw 0 0\n");
    expectLines(f, {{"mount",
                     "DEVICE                 MOUNTPOINT           TYPE      OPTIONS\n"
                     "/dev/sda1              /                    ext4      rw,relatime\n"
                     "/dev/sdb1              /mnt/my disk         vfat      ro\n"
                     "(2 pseudo-filesystem(s) not shown)\n",
                     0}});
}

TEST_F(DiskCmds, DfRowsBySourceAndPath) {
    t.Write("proc/self/mounts", "/dev/root / ext4 rw 0 0\nproc /proc proc rw 0 0\n");
    const std::string header =
        "Filesystem                     Size       Used      Avail  Use%  Mounted on\n";
    // The sizes come from the machine the test runs on, as StatFS is given just a path and no
    // fixture host, so only their form can be checked.
    const std::string num = " +[0-9]+";
    EXPECT_THAT(run("df"), MatchesRegex(header + "/dev/root               " + num + num + num +
                                        " +[0-9]+%  /\n"));
    // A folder that is not a mount point has no source; relative words join the working
    // directory; h and k together are one valid group.
    f.peer().cwd() = t.Path("");
    // Removes the slash at the end of the path, as cmdDf puts one between the working directory
    // and a relative word; otherwise the printed path would hold two.
    f.peer().cwd().pop_back();
    EXPECT_THAT(run("df -hk proc"),
                MatchesRegex(header +
                             "- +[0-9.]+[BKMGTP]? +[0-9.]+[BKMGTP]? +[0-9.]+[BKMGTP]? +"
                             "[0-9]+%  " +
                             t.Path("proc") + "\n"));
    // Only the start of the message is compared, since the system's error text follows it.
    // HasSubstr is needed because the heading is printed before the path fails.
    EXPECT_THAT(run("df " + t.Path("gone")), HasSubstr("df: " + t.Path("gone") + ": "));
    EXPECT_EQ(status(), 1);
}

// The devices are filled in by hand to reach cases the image does not show: a removable drive, a
// mounted partition, one that could not be opened, and a drive with no partitions.
TEST(DiskFormat, RowsOfListedDevices) {
    blockdev::Device usb;
    usb.Name = "sdb";
    // With 512-byte sectors this is 1 MiB, shown as 1.0M; the 1024 sectors of the partition give
    // 512K.
    usb.Sectors = 2048;
    usb.Model = "Flash";
    usb.Removable = true;
    usb.HWKnown = true;
    usb.Rotational = true;
    usb.ReadOnly = true;
    blockdev::Part p;
    p.Name = "sdb1";
    p.Path = "/dev/sdb1";
    p.Sectors = 1024;
    p.FS.Type = "ext4";
    // Longer than the 12-byte column: lsblk cuts it to "a-label-long", while blkid prints it in
    // full. It is used because the file system has no label of its own.
    p.Label = "a-label-longer-than-twelve";
    p.Mount = blockdev::Mount{"/dev/sdb1", "/media/stick", "ext4", "ro,noatime"};
    p.Usage = blockdev::Usage{1000, 1, 2};
    blockdev::Part bad;
    bad.Name = "sdb2";
    // The error takes the whole last column. With neither type nor label, this partition also
    // drops out of the blkid text below.
    bad.InitErr = "cannot open device: Permission denied";
    usb.Parts = {p, bad};
    blockdev::Device ssd;
    ssd.Name = "nvme0n1";
    // Rotational is left unset, so the known hardware is described as "ssd".
    ssd.HWKnown = true;
    EXPECT_EQ(renderLsblk({usb, ssd}, false),
              "NAME                SIZE TYPE  FSTYPE   LABEL        MOUNTPOINT\n"
              "sdb                 1.0M usb                         Flash, read-only, spinning\n"
              "├─sdb1              512K part  ext4     a-label-long /media/stick  (34% used) ro\n"
              "└─sdb2                0B part                        cannot open device: "
              "Permission denied\n"
              "nvme0n1               0B disk                        ssd\n");
    EXPECT_EQ(renderBlkid({usb}),
              "/dev/sdb1: TYPE=\"ext4\" PARTLABEL=\"a-label-longer-than-twelve\"\n");

    // Three characters in a width of 5 leave two spaces, although the text is 7 bytes long; the
    // next line shows that longer text is not cut.
    EXPECT_EQ(pad("├─a", 5), "├─a  ");
    EXPECT_EQ(pad("toolong", 3), "toolong");
    // The blank line in the middle is kept without a prefix, and the three newlines at the end
    // become one.
    EXPECT_EQ(indent("a\n\nb\n\n\n", "  "), "  a\n\n  b\n");
    EXPECT_EQ(fmtBlocks(1536 * 1024, false), "1536");
    EXPECT_EQ(fmtBlocks(1536 * 1024, true), "1.5M");
    // The same 1536 bytes in both forms, exact for -b and scaled otherwise.
    EXPECT_EQ(diskSize(1536, true), "1536");
    EXPECT_EQ(diskSize(1536, false), "1.5K");
}

}  // namespace
}  // namespace zelko::commands::storage
