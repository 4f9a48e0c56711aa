/*
 * Tests option splitting, the kernel's type list and the choice of types to mount, without
 * mounting anything. MountDevice runs against a fake MountFn that records each call and succeeds
 * only for one chosen type, so the recorded calls show which types were tried and in what order.
 * The probe is real and reads image files made in a temporary tree, whose proc/filesystems stands
 * in for the kernel's list. Only the Unmount test makes the real system call, and it expects
 * failure.
 */
#include "storage/blockdev/mount.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/testing.h"
#include "storage/blockdev/internal/fixture_testing.h"

namespace zelko::blockdev {
namespace {

using base::testing::HasError;
using base::testing::HasErrorText;
using base::testing::IsOk;
using base::testing::IsOkAndHolds;
using internal::TempTree;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Covers trimming, dropped words, and the split between known flags and everything else, with the
// order kept on both sides.
TEST(SplitMountOpts, FlagsAndData) {
    struct Case {
        std::string_view in;
        std::vector<std::string> flags;
        std::string data;
    } cases[] = {
        {"defaults,ro, noatime ,uid=1000,auto", {"ro", "noatime"}, "uid=1000"},
        {"rw", {"rw"}, ""},
        {"", {}, ""},
        {",,  ,", {}, ""},
        {"uid=0,nosuid,gid=5,\tdata=ordered ", {"nosuid"}, "uid=0,gid=5,data=ordered"},
        {"bind,remount,RO", {"bind", "remount"}, "RO"},  // words are exact
    };
    for (const Case& c : cases) {
        MountOpts o = SplitMountOpts(c.in);
        EXPECT_EQ(o.Flags, c.flags) << c.in;
        EXPECT_EQ(o.Data, c.data) << c.in;
    }
}

TEST(FSTypes, KeepsOnlyBlockDeviceTypes) {
    TempTree t;
    EXPECT_THAT(FSTypes(t.Roots()), IsEmpty());  // unreadable list
    // Only lines with exactly one field count: the "nodev" lines have two, the blank line none and
    // the last line three.
    t.Write("proc/filesystems", "nodev\tsysfs\n\text4\n\nnodev\tproc\n\tvfat\nodd one out\n");
    EXPECT_THAT(FSTypes(t.Roots()), ElementsAre("ext4", "vfat"));
}

// Records every mount call; fails each one unless its type is `accept`.
class MountTest : public ::testing::Test {
  protected:
    // The kernel list is in another order than the ext2 row and has xfs besides, so the tests can
    // tell which source a tried type came from.
    void SetUp() override {
        t.Mkdir("dir");
        t.Write("proc/filesystems", "nodev\tsysfs\n\text3\n\text2\n\text4\n\txfs\n");
        host = t.Roots();
        // The call is recorded before it is judged, so failed tries are in `calls` too. `accept`
        // starts empty, which makes every type fail unless a test sets it.
        host.MountFn = [this](const MountCall& c) -> base::Result<void> {
            calls.push_back(c);
            if (c.Type == accept) return {};
            return busy;
        };
    }
    // Makes a 64 MiB image (131072 sectors of 512 bytes) of the given kind; any other kind leaves
    // it blank. The image is closed on return, before the code under test opens it.
    std::string image(std::string_view name, std::string_view kind) {
        std::string path = t.Path(name);
        auto img = internal::NewImage(path, 131072);
        EXPECT_THAT(img, IsOk());
        if (kind == "ext2") {
            EXPECT_THAT(internal::WriteExt2(**img, 0, 131072), IsOk());
        } else if (kind == "fat32") {
            EXPECT_THAT(internal::WriteFAT32(**img, 0, 131072), IsOk());
        } else if (kind == "swap") {
            // The swap signature fills the last 10 bytes of the first 4096-byte page, 4086 to
            // 4095.
            EXPECT_THAT((*img)->WriteAt("SWAPSPACE2", 4086), IsOk());
        }
        return path;
    }
    // The types in call order, for comparing with the expected list.
    std::vector<std::string> tried() const {
        std::vector<std::string> out;
        for (const MountCall& c : calls) out.push_back(c.Type);
        return out;
    }

    TempTree t;
    Host host;
    std::vector<MountCall> calls;
    std::string accept;
    base::Error busy = base::Error::New("fake: device or resource busy", base::ErrorCode::Io);
};

// The device path does not exist, yet each error is about an argument or the directory, which
// shows that those checks come first.
TEST_F(MountTest, ValidationComesBeforeTheDevice) {
    t.Write("file", "x");
    std::string dev = t.Path("nodev");
    EXPECT_THAT(MountDevice("", t.Path("dir"), "", "", host),
                HasErrorText("blockdev: mount needs a device and a directory"));
    EXPECT_THAT(MountDevice(dev, "", "ext2", "", host),
                HasErrorText("blockdev: mount needs a device and a directory"));
    EXPECT_THAT(MountDevice(dev, t.Path("file"), "ext2", "", host),
                HasErrorText("blockdev: " + t.Path("file") + " is not a directory"));
    EXPECT_THAT(MountDevice(dev, t.Path("gone"), "ext2", "", host),
                HasError(base::ErrorCode::NotFound));
    EXPECT_THAT(calls, IsEmpty());
}

// ext2, ext4 and ext3 come from the probed row. Of the kernel's list only xfs is new, so it comes
// last and nothing is tried twice.
TEST_F(MountTest, ProbedExt2TriesItsRowThenTheKernelsOthers) {
    std::string dev = image("ext2.img", "ext2");
    auto r = MountDevice(dev, t.Path("dir"), "auto", "defaults,ro, noatime ,uid=1000", host);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Message(), "mounting " + dev + " on " + t.Path("dir") +
                                       " as ext2/ext4/ext3/xfs: fake: device or resource busy");
    // The final error wraps the last failure, so it can still be matched as well as read.
    EXPECT_TRUE(r.error().Is(busy));
    EXPECT_THAT(tried(), ElementsAre("ext2", "ext4", "ext3", "xfs"));
    for (const MountCall& c : calls) {
        EXPECT_EQ(c.Source, dev);
        EXPECT_EQ(c.Target, t.Path("dir"));
        // "ro" is 0x1 and "noatime" 0x400; "defaults" adds neither a bit nor data.
        EXPECT_EQ(c.Flags, 0x401u);
        EXPECT_EQ(c.Data, "uid=1000");
    }
}

TEST_F(MountTest, FirstSuccessEndsTheTries) {
    std::string dev = image("ext2.img", "ext2");
    // The field is the superblock's incompatible-feature word, at byte 96 of a superblock that
    // starts at 1024. The length is given because the string holds zero bytes and would otherwise
    // end after the first byte.
    internal::Patch(dev, 1024 + 96, std::string("\x40\x00\x00\x00", 4));  // extents: ext4
    accept = "ext3";
    EXPECT_THAT(MountDevice(dev, t.Path("dir"), "", "rw", host), IsOkAndHolds("ext3"));
    // ext4 comes from the probed row and fails. ext3 heads the kernel's list and succeeds, so ext2
    // and xfs are not tried.
    EXPECT_THAT(tried(), ElementsAre("ext4", "ext3"));
    EXPECT_EQ(calls[0].Flags, 0u);
    EXPECT_EQ(calls[0].Data, "");
}

TEST_F(MountTest, FatVolumeListsEveryTriedType) {
    // Replaces the list from SetUp with one that lacks vfat, so vfat can only come from the probed
    // row.
    t.Write("proc/filesystems", "\text3\n\text2\n");
    std::string dev = image("fat.img", "fat32");
    auto r = MountDevice(dev, t.Path("dir"), "auto", "", host);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Message(), "mounting " + dev + " on " + t.Path("dir") +
                                       " as vfat/ext3/ext2: fake: device or resource busy");
}

// Detection must refuse swap even though the kernel's list offers types that could be tried.
TEST_F(MountTest, SwapIsNeverMountedByDetection) {
    std::string dev = image("swap.img", "swap");
    EXPECT_THAT(MountDevice(dev, t.Path("dir"), "auto", "", host),
                HasErrorText("blockdev: cannot tell what filesystem is on " + dev +
                             " — name it (mount -t <type> …)"));
    EXPECT_THAT(calls, IsEmpty());
    // Naming a type tries that type alone.
    EXPECT_FALSE(MountDevice(dev, t.Path("dir"), "ext4", "", host).ok());
    EXPECT_THAT(tried(), ElementsAre("ext4"));
}

// A device that cannot be opened and one with nothing recognisable end the same way, with the
// kernel's list in its own order.
TEST_F(MountTest, UnreadableOrUnknownDevicesGetTheKernelsTypes) {
    (void)MountDevice(t.Path("nodev"), t.Path("dir"), "", "", host);
    EXPECT_THAT(tried(), ElementsAre("ext3", "ext2", "ext4", "xfs"));
    calls.clear();
    std::string blank = image("blank.img", "");
    (void)MountDevice(blank, t.Path("dir"), "", "", host);
    EXPECT_THAT(tried(), ElementsAre("ext3", "ext2", "ext4", "xfs"));

    // With no kernel list either, there is nothing to try.
    calls.clear();
    // Only a "nodev" type is left, so the list of candidates is empty and the result is NotFound.
    t.Write("proc/filesystems", "nodev\tproc\n");
    EXPECT_THAT(MountDevice(blank, t.Path("dir"), "", "", host),
                HasError(base::ErrorCode::NotFound));
    EXPECT_THAT(calls, IsEmpty());
}

TEST(Unmount, NotAMountPointFails) {
    TempTree t;
    // The tree's root exists but is not a mount point. The cause can depend on the privileges of
    // the test run, so only the start of the message is pinned.
    auto r = Unmount(t.Path(""), false);
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error().Message(), StartsWith("blockdev: unmount " + t.Path("")));
}

}  // namespace
}  // namespace zelko::blockdev
