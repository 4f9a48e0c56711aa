/*
 * Drives the setup command through a fixture shell whose block devices, mounts and boot files are
 * plain files in a temporary tree. Real installs and repairs run against sparse image files, and
 * the result is then read back with blockdev::Inspect besides matching the printed text. Refusals
 * are checked for their wording and status and, for a disk in use, for an image left without a
 * partition table. Prompts are answered through a scanner filled from a string; without one the
 * shell counts as unable to answer.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/file.h"
#include "cli/shell/shell_testing.h"
#include "platform/install/data_fs.h"
#include "storage/blockdev/inspect.h"
#include "storage/blockdev/internal/fixture_testing.h"

namespace zelko::commands::storage {
namespace {

using shell::ShellFixture;

using blockdev::internal::TempTree;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// In sectors of 512 bytes, about 195 MiB. The install splits it into an ESP at 34..268894 and a
// data partition of 131072 sectors, numbers the tests below repeat.
constexpr uint64_t kDiskSectors = 400000;  // room for both partitions

// A root shell over fixture views: payload files, an empty sysfs and mount table, and a
// state directory.
class Setup : public ::testing::Test {
  protected:
    // The shell is given the path of the state directory, so the temporary tree must already exist
    // when f is built.
    Setup() : f(t.Path("state")) {
        t.Write("payload/install/BOOTX64.EFI", "the loader");
        t.Write("payload/boot/vmlinuz", "the kernel");
        t.Write("payload/install/initramfs.gz", "the initramfs");
        t.Write("proc/self/mounts", "");
        t.Mkdir("sys/block");
        t.Mkdir("state");
        // From here on the disk listing, the in-use check and the partition lookup read the
        // temporary tree instead of the machine's own /sys and /proc.
        f.peer().disks().host = t.Roots();
        f.peer().disks().payloadRoot = t.Path("payload");
        f.shell().LoginAs("root");
        // Relative image names are resolved from here, which is why the images named that way are
        // created under work/.
        f.peer().cwd() = t.Path("work");
        t.Mkdir("work");
    }
    std::string run(std::string_view line) { return f.run(line); }
    int64_t status() { return f.shell().LastExit(); }
    // Runs setup with `answers` on the shell's input, as at a console.
    std::string typed(const std::vector<std::string>& args, std::string answers) {
        // Clearing noInput makes the shell count as interactive, and it stays so for later
        // commands of the same test. Each line of `answers` serves one prompt: "1\nsdb\n" picks
        // the first disk and then answers the confirmation.
        f.peer().noInput() = false;
        f.shell().SetScanner(base::LineReader::FromString(std::move(answers)));
        return f.shell().captureOutput([&] { f.shell().executeCmd("setup", args); });
    }
    // Sparse, so an image of 400000 sectors takes little room until it is written. The function
    // returns void because the ASSERT macros return from the function they stand in; a failed
    // create ends the helper, not the test.
    void image(std::string_view rel, uint64_t sectors) {
        ASSERT_OK(fscheck::ImageFile::CreateSparse(t.Path(rel), sectors * 512));
    }

    // Declared before f on purpose: members are built in the order of declaration, and f's
    // initializer calls t.Path.
    TempTree t;
    ShellFixture f;
};

// A full install with a relative image name and a product. The image is not in the disk listing,
// so the preview shows "0 B" and no partition sizes.
TEST_F(Setup, InstallsOntoAnImageNamedRelatively) {
    image("work/disk.img", kDiskSectors);
    const std::string img = t.Path("work/disk.img");
    std::string out = run("setup disk.img -y morv");
    EXPECT_EQ(status(), 0) << out;
    // MatchesRegex has to match the whole output, so an extra, missing or reordered line fails.
    // The numbers of checks are left open. The bars pin the rounding: 5% fills one cell and 55%
    // fills six.
    EXPECT_THAT(out, ::testing::MatchesRegex(
                         "\nFULL DISK INSTALL on " + img +
                         " \\(0 B\\)\n"
                         "  The entire drive is erased — no dual-boot, no recovery of old data.\n"
                         "\n--yes: installing on disk.img without prompt\n\n"
                         "  \\[#.........\\]   5%  wiping disk\n"
                         "  \\[#.........\\]  12%  writing partition table\n"
                         "  \\[###.......\\]  30%  formatting ESP \\(FAT32\\)\n"
                         "  \\[######....\\]  55%  installing boot files\n"
                         "  \\[########..\\]  78%  formatting data partition \\(ext2\\)\n"
                         "  \\[##########\\] 100%  done\n"
                         "  note: the kernel kept its old partition table \\(inappropriate ioctl "
                         "for device\\)\n"
                         "        `lsblk` will describe disk.img correctly after a reboot\n\n"
                         "  verified ESP: fat32, [0-9]+ check\\(s\\) passed\n"
                         "  verified Zelko data: ext2, [0-9]+ check\\(s\\) passed\n"
                         "\nFull disk install complete on " +
                         img +
                         ":\n"
                         "  Zelko is now installed — this machine is a RadEre. Reboot from "
                         "internal disk.\n"
                         "  Boot  LBA 34..268894\n"
                         "  Zelko LBA 268895..399966  \\(64 MiB persistent\\)\n"
                         "  Your owner account and state were copied to the disk.\n"
                         "  Product: this box is now \"morv\" \\(disk truth\\).\n"
                         "Reboot and choose this disk in UEFI \\(not the USB\\).\n"));
    // The state carried is the state file the install saved first.
    EXPECT_TRUE(base::ReadFile(t.Path("state/state.json")).ok());

    // Looks at the image by another route than the command's own verify lines: a healthy GPT with
    // two partitions, their file systems and their labels.
    ASSERT_OK_AND_ASSIGN(blockdev::Device d, blockdev::Inspect(img));
    EXPECT_TRUE(d.GPTHealthy);
    ASSERT_EQ(d.Parts.size(), 2u);
    EXPECT_EQ(d.Parts[0].FS.Type, "fat32");
    EXPECT_EQ(d.Parts[0].Label, "Zelko EFI");
    EXPECT_EQ(d.Parts[1].FS.Type, "ext2");
    EXPECT_EQ(d.Parts[1].Label, "VuzorUrav");

    // "base" is the default flavour: no product line; another word is a bootloader file.
    out = run("setup disk.img -y base");
    EXPECT_EQ(status(), 0) << out;
    EXPECT_THAT(out, Not(HasSubstr("Product:")));
    // A word that is no product id is read as a bootloader path. The payload is loaded before the
    // disk is looked at, so the output is the error alone, without a preview.
    expectLines(f, {{"setup disk.img -y missing.efi",
                     "setup: read bootloader missing.efi: file: open missing.efi: no such file or "
                     "directory\n",
                     1}});
}

// At 200000 sectors, about 98 MiB, there is room for the ESP alone. The run still succeeds with
// status 0, but none of the data partition lines may appear.
TEST_F(Setup, SmallDiskGetsOnlyTheESPAndFAT32IsWarnedOf) {
    image("small.img", 200000);
    std::string out = run("setup " + t.Path("small.img") + " -y --data-fat32");
    EXPECT_EQ(status(), 0) << out;
    EXPECT_THAT(out, Not(HasSubstr("formatting data partition")));
    EXPECT_THAT(out, Not(HasSubstr("Zelko LBA")));
    EXPECT_THAT(out, Not(HasSubstr("is now installed")));
    EXPECT_THAT(out, Not(HasSubstr("state were copied")));

    // The FAT32 warning comes in the preview, before anything is written.
    image("big.img", kDiskSectors);
    // Both file system flags are given, here and in the reverse order below, to pin that the last
    // one counts.
    out = run("setup " + t.Path("big.img") + " -y --data-ext2 --data-fat32");
    EXPECT_EQ(status(), 0) << out;
    // The position is compared, not just the presence: the warning has to come before the first
    // step that changes the disk.
    size_t warned = out.find("FAT32 cannot hold hard links or symbolic links");
    ASSERT_NE(warned, std::string::npos) << out;
    EXPECT_LT(warned, out.find("wiping disk"));
    EXPECT_THAT(out, HasSubstr("formatting data partition (fat32)"));
    EXPECT_THAT(out, HasSubstr("  verified Zelko data: fat32, "));
    // Installs again over the image just made, this time expecting ext2 and no FAT32 warning.
    out = run("setup " + t.Path("big.img") + " -y --data-fat32 --data-ext2");
    EXPECT_THAT(out, Not(HasSubstr("FAT32 cannot hold")));
    EXPECT_THAT(out, HasSubstr("formatting data partition (ext2)"));
}

// Goes through the points where setup stops before writing: no input, a cancelled or wrong answer,
// a user without the right, and a missing payload. The disks sda and vdb exist just as sysfs
// entries, so there is nothing behind them to write to.
TEST_F(Setup, RefusalsBeforeAnythingIsWritten) {
    // Sizes are in 512-byte sectors: 1000000 of them are 488.3 MiB, listed as 488 MiB. vdb has no
    // model file and so shows as "disk", and the mount of its partition vdb1 marks the whole disk
    // as in use.
    t.Write("sys/block/sda/size", "1000000\n");
    t.Write("sys/block/sda/device/model", "QEMU HARDDISK\n");
    t.Write("sys/block/vdb/size", "2000000\n");
    t.Write("proc/self/mounts", "/dev/vdb1 /mnt ext4 rw 0 0\n");
    const std::string list =
        "Full disk install — the entire drive is erased for Zelko:\n\n"
        "  1) /dev/sda    488 MiB   QEMU HARDDISK\n"
        "  2) /dev/vdb    976 MiB   disk  (in use)\n";
    // The second row names a listed disk, so here the plan's sizes do appear: 512 and 464 MiB make
    // up the 976. It ends at the confirmation, which this shell cannot answer, before the disk
    // would be opened.
    expectLines(
        f, {
               {"setup",
                list + "\nThis terminal cannot answer a prompt (one command at a time,\n"
                       "no input stream). Name the disk on the command line:\n"
                       "  setup sda -y\n  setup vdb -y\n"
                       "(-y skips the type-the-disk-name confirmation, which also needs input.)\n",
                1},
               {"setup /dev/vdb",
                "\nFULL DISK INSTALL on /dev/vdb (976 MiB)\n"
                "  The entire drive is erased — no dual-boot, no recovery of old data.\n"
                "  Boot  : 512 MiB FAT32 (EFI)\n"
                "  Zelko : 464 MiB ext2 (system + your account)\n"
                "WARNING: /dev/vdb looks like it is in use right now.\n"
                "\nThis terminal cannot answer the confirmation prompt.\n"
                "Run it with the flag instead:  setup vdb -y\n",
                1},
           });
    // Interactive answers.
    EXPECT_EQ(typed({}, "q\n"), list + "\nSelect disk [1-2] (q to cancel): setup: cancelled.\n");
    // Cancelling is the user's choice and leaves status 0; a number off the list, below, is an
    // error with status 1.
    EXPECT_EQ(status(), 0);
    EXPECT_EQ(typed({}, "3\n"),
              list + "\nSelect disk [1-2] (q to cancel): setup: not a choice on the list.\n");
    EXPECT_EQ(status(), 1);
    // Two prompts in one run: "1" picks sda, and "sdb" then fails to match its name.
    EXPECT_THAT(typed({}, "1\nsdb\n"),
                ::testing::EndsWith("\nType the disk name to confirm (sda): setup: name did not "
                                    "match — nothing was changed.\n"));
    EXPECT_EQ(status(), 0);

    // Only root or the owner.
    ShellFixture guest(t.Path("state"));
    // A second shell over the same state directory, so the user is what differs. Both the install
    // and the repair are tried, since the permission check stands before the two part ways.
    guest.shell().LoginAs("guest");
    EXPECT_EQ(guest.run("setup sda -y"),
              "setup: permission denied: only root or the machine's owner may do this\n");
    EXPECT_EQ(guest.shell().LastExit(), 1);
    EXPECT_EQ(guest.run("setup sda --data-only -y"),
              "setup: permission denied: only root or the machine's owner may do this\n");

    // A missing payload is found before any disk is looked at.
    f.peer().disks().payloadRoot = t.Path("nothing");
    // sda is still listed, but the output holds the payload error and no preview, which shows the
    // order of the two steps.
    expectLines(f, {{"setup sda -y",
                     "setup: bootloader not found (need UEFI ISO build with "
                     "/install/BOOTX64.EFI)\n",
                     1}});
    f.peer().disks().payloadRoot = t.Path("payload");
    // Emptied, not removed: a kernel file without content has to count as not found.
    ASSERT_OK(base::WriteFile(t.Path("payload/boot/vmlinuz"), "", 0644));
    expectLines(
        f, {{"setup sda -y", "setup: kernel/initramfs not found under /install/ or /boot/\n", 1}});
}

// The in-use check has to follow links. The command is given work/link.img, while the loop device
// names the image the link points to.
TEST_F(Setup, ADiskInUseIsNotOpened) {
    image("held.img", kDiskSectors);
    const std::string img = t.Path("held.img");
    // A link to the image is judged as the image: a loop device is backed by it.
    ASSERT_EQ(::symlink(img.c_str(), t.Path("work/link.img").c_str()), 0);
    // No loop device is set up; this sysfs entry is all the check needs to see /dev/loop3 as a
    // user of the image.
    t.Write("sys/block/loop3/loop/backing_file", img + "\n");
    std::string out = run("setup link.img -y");
    EXPECT_EQ(status(), 1);
    // With -y there is no prompt, so the refusal comes from the open itself. It names the link, as
    // the user typed it, made absolute.
    EXPECT_THAT(out, ::testing::EndsWith("setup: cannot open " + t.Path("work/link.img") +
                                         ": in use: " + t.Path("work/link.img") +
                                         " is the backing file of /dev/loop3\n"));
    EXPECT_THAT(out, Not(HasSubstr("wiping")));
    // The image must still have no partition table, which shows that the refusal came before any
    // write.
    ASSERT_OK_AND_ASSIGN(blockdev::Device d, blockdev::Inspect(img));
    EXPECT_EQ(d.PartTable, "");
}

// Installs first, then rewrites the second partition several times: refused without a sysfs entry,
// as fat32, back to ext2, and last with a wrong confirmation.
TEST_F(Setup, DataOnlyRewritesPartitionTwo) {
    image("disk.img", kDiskSectors);
    const std::string img = t.Path("disk.img");
    ASSERT_THAT(run("setup " + img + " -y git"), HasSubstr("Full disk install complete"));
    // The install has just made a data partition inside the image, but the lookup goes by sysfs,
    // where disk.img2 does not exist yet.
    expectLines(f, {{"setup " + img + " --data-only -y",
                     "setup: no data partition found for disk.img (looked for disk.img2)\n"
                     "setup: this disk has no Zelko data partition — a full `setup` is what "
                     "creates one.\n",
                     1}});

    // Stands in for the kernel's view of the partition. Start and size must equal what the install
    // wrote, 268895 and 131072, or the repair would format the wrong range of the image.
    t.Write("sys/class/block/disk.img2/start", "268895\n");
    t.Write("sys/class/block/disk.img2/size", "131072\n");
    // Replaces the state saved by the install with a text of known length: its 11 characters are
    // the "11 B" expected below.
    ASSERT_OK(base::WriteFile(t.Path("state/state.json"), "{\"saved\":1}", 0600));
    std::string out = run("setup " + img + " data-only -y --data-fat32");
    EXPECT_EQ(status(), 0) << out;
    // At 64 MiB the cluster is a single sector, so this also covers the branch that prints bytes
    // instead of KB. The bare word data-only is used here, the dashed form above.
    EXPECT_THAT(out, ::testing::MatchesRegex(
                         "\nREFORMAT DATA PARTITION on /dev/disk.img2\n"
                         "  Size      : 64 MiB \\(131072 sectors at LBA 268895\\)\n"
                         "  Format    : fat32\n"
                         "  Clusters  : 512 bytes\n"
                         "  Note      : FAT32 cannot hold hard links or symbolic links; object "
                         "history,\n"
                         "              containers and packages need them \\(ext2 can\\)\n"
                         "  Untouched : partition table, EFI partition, bootloader, kernel, "
                         "initramfs\n"
                         "  Erased    : everything on the data partition \\(packages, accounts, "
                         "box state\\)\n"
                         "\n--yes: reformatting /dev/disk.img2 without prompt\n"
                         "  Carrying over 11 B of current box state\n"
                         "\n✓ /dev/disk.img2 reformatted as fat32\n"
                         "  verified: [0-9]+ check\\(s\\) passed, fat32 is clean\n"
                         "  Reboot, then check it took:  ota status   \\(and `pkg install …` will "
                         "survive now\\)\n"
                         "  If the next boot still says it cannot mount the data partition, say "
                         "so —\n"
                         "  that would mean the cause is not the format.\n"));
    // Two partitions still, the first with its file system intact: the write stayed within the
    // second one.
    ASSERT_OK_AND_ASSIGN(blockdev::Device d, blockdev::Inspect(img));
    ASSERT_EQ(d.Parts.size(), 2u);
    EXPECT_EQ(d.Parts[0].FS.Type, "fat32");  // the ESP is untouched
    EXPECT_EQ(d.Parts[1].FS.Type, "fat32");

    // The other spelling of the flag, with no file system named, so the default ext2 replaces
    // fat32 and the cluster line is gone.
    out = run("setup " + img + " --repair-data -y");
    EXPECT_EQ(status(), 0) << out;
    EXPECT_THAT(out, Not(HasSubstr("Clusters")));
    EXPECT_THAT(out, HasSubstr(", ext2 is clean\n"));
    // Without -y the repair asks for the disk's name as the install does, and a wrong name ends it
    // with status 0.
    EXPECT_THAT(typed({img, "--data-only"}, "nope\n"),
                ::testing::EndsWith("\nType the disk name to confirm (disk.img): setup: name did "
                                    "not match — nothing was changed.\n"));
    EXPECT_EQ(status(), 0);
}

}  // namespace
}  // namespace zelko::commands::storage
