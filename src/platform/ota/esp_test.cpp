/*
 * Checks the boot file system on a temporary directory, and the lock, mount and unmount order of
 * OpenESP with no real partition. FakePlace puts hooks in place of the mount calls and logs them
 * as text, so a test can compare the whole sequence. The flock calls are real, made on a lock file
 * in the same temporary directory.
 */
#include "platform/ota/esp.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "base/file.h"
#include "base/testing.h"
#include "platform/ota/esp_testing.h"

namespace zelko::ota {
namespace {

using base::testing::HasError;
using base::testing::HasErrorText;
using base::testing::IsOk;
using base::testing::IsOkAndHolds;

TEST(EspFS, WritesReadsRenamesAndStaysBelowItsRoot) {
    TmpDir dir;
    ESPFS fs(dir.path());
    ASSERT_THAT(fs.WriteFile("boot/initramfs-next.gz", "new"), IsOk());
    EXPECT_THAT(fs.Stat("boot/initramfs-next.gz"), IsOkAndHolds(3));
    // The leading and doubled slashes are cleaned away, so the read below finds the file as
    // "boot/initramfs.gz".
    ASSERT_THAT(fs.Rename("boot/initramfs-next.gz", "/boot//initramfs.gz"), IsOk());
    EXPECT_THAT(fs.ReadFile("boot/initramfs.gz"), IsOkAndHolds(std::string("new")));
    EXPECT_THAT(fs.Stat("boot/initramfs-next.gz"), HasError(base::ErrorCode::NotFound));
    // A write replaces the whole file, shorter or not.
    ASSERT_THAT(fs.WriteFile("boot/initramfs.gz", "n"), IsOk());
    // One byte written over "new" must read back as "n"; without truncation the old tail would
    // still be there.
    EXPECT_THAT(fs.ReadFile("boot/initramfs.gz"), IsOkAndHolds(std::string("n")));
    // ".." never leaves the root.
    ASSERT_THAT(fs.WriteFile("../../escape", "x"), IsOk());
    // Both ".." steps stop at the root, so the file lands directly in the temporary directory.
    EXPECT_TRUE(std::filesystem::exists(dir.path() + "/escape"));
    EXPECT_THAT(fs.Remove("boot/initramfs.gz"), IsOk());
    // The second removal finds no file and still succeeds.
    EXPECT_THAT(fs.Remove("boot/initramfs.gz"), IsOk());
    EXPECT_THAT(fs.ReadFile("boot/initramfs.gz"), HasError(base::ErrorCode::NotFound));
}

// A place whose "device" is a file in a fixture /dev and whose mount records its calls.
struct FakePlace {
    TmpDir dir;
    std::vector<std::string> calls;
    ESPPlace place;
    FakePlace() {
        std::filesystem::create_directory(dir.path() + "/dev");
        // An empty file is enough, because OpenESP only stats the device before it calls the mount
        // hook.
        EXPECT_THAT(base::WriteFile(dir.path() + "/dev/vda1", "", 0600), IsOk());
        place.Dev = dir.path() + "/dev";
        place.Point = dir.path() + "/esp";
        // The hooks hold `this`, and OpenESP copies them into the ESP, so the fixture must stay
        // where it is and outlive any ESP opened from it.
        place.Mount = [this](const std::string& dev, const std::string&, ESPAccess access) {
            calls.push_back("mount " + dev.substr(dir.path().size()) +
                            (access == ESPAccess::ReadOnly ? " ro" : " rw"));
            return base::Result<void>();
        };
        place.Unmount = [this](const std::string&) {
            // The lock is still held while the partition is unmounted.
            base::Fd fd(::open(ESPLockPath(place).c_str(), O_RDWR | O_CLOEXEC));
            // flock belongs to the open file, not the process, so this second open conflicts with
            // the ESP's lock even within one process.
            bool held = ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0;
            calls.push_back(held ? "umount (locked)" : "umount (unlocked)");
        };
    }
};

TEST(OpenESP, MountsPartitionOneUnderTheMachineWideLock) {
    FakePlace f;
    {
        ASSERT_OK_AND_ASSIGN(auto esp, OpenESP("vda", ESPAccess::ReadOnly, f.place));
        EXPECT_EQ(esp->fs().Root(), f.place.Point);
        // A second command, in this session or another, is refused while the first holds it.
        auto second = OpenESP("vda", ESPAccess::ReadWrite, f.place);
        EXPECT_THAT(second, HasErrorText("the EFI system partition is in use by another "
                                         "command; try again when it ends"));
        EXPECT_THAT(second, HasError(base::ErrorCode::Unavailable));
    }
    ASSERT_OK_AND_ASSIGN(auto again, OpenESP("vda", ESPAccess::ReadWrite, f.place));
    again.reset();
    // Two opens succeeded, giving two mount and unmount pairs; the refused one left no entry
    // because the lock is tried before the mount.
    EXPECT_EQ(f.calls, (std::vector<std::string>{"mount /dev/vda1 ro", "umount (locked)",
                                                 "mount /dev/vda1 rw", "umount (locked)"}));
}

TEST(OpenESP, FailuresMountNothingAndReleaseTheLock) {
    FakePlace f;
    // A disk name that ends in a digit takes a "p" before the partition number, unlike "vda1".
    EXPECT_THAT(OpenESP("nvme0n1", ESPAccess::ReadOnly, f.place),
                HasErrorText("no boot partition at " + f.place.Dev +
                             "/nvme0n1p1 (installed disk required)"));
    // This hook fails without logging, so the empty `calls` checked below shows that the unmount
    // hook did not run either.
    f.place.Mount = [](const std::string&, const std::string&, ESPAccess) {
        return base::Result<void>(base::Error::New("unknown filesystem type 'vfat'"));
    };
    EXPECT_THAT(OpenESP("vda", ESPAccess::ReadOnly, f.place),
                HasErrorText("mount " + f.place.Dev + "/vda1: unknown filesystem type 'vfat'"));
    EXPECT_TRUE(f.calls.empty());
    // Nothing holds the lock after a failed mount.
    base::Fd fd(::open(ESPLockPath(f.place).c_str(), O_RDWR | O_CLOEXEC));
    EXPECT_EQ(::flock(fd.get(), LOCK_EX | LOCK_NB), 0);
}

}  // namespace
}  // namespace zelko::ota
