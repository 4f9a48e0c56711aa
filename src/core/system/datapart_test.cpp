/*
 * Exercises the data partition code without real disks or mounts. The GPT and UTF-16 tests work on
 * images built in memory. The DataPartTest fixture lays out a temporary tree with sys/block, dev
 * and proc/self/mounts, points the host roots at it, and replaces mount(2) with a function that
 * records its calls. A test puts disks and volumes into the tree, sets the answer for each file
 * system type, runs the code, then looks at the recorded calls, the text in `errors` and the dirty
 * flag left on the image.
 */
#include "core/system/datapart.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <map>

#include "base/file.h"
#include "base/testing.h"
#include "core/boot/boot.h"
#include "platform/install/manifest.h"
#include "storage/blockdev/internal/fixture_testing.h"
#include "storage/fat32/check.h"

namespace zelko::system {
namespace {

using base::testing::HasError;
using base::testing::IsOk;
using blockdev::internal::kGPTDiskSectors;
using blockdev::internal::Patch;
using blockdev::internal::TempTree;
using blockdev::internal::WriteGPTDisk;
using internal::mountAttempt;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The primary header sits in the second sector; the disk GUID is 56 bytes into it, at byte 568 of
// the image.
constexpr int64_t kHeader = 512;
constexpr int64_t kDiskGUID = kHeader + 56;

// Writes the low byte of each unit first whatever the host's byte order, as the names lie on disk.
std::string u16(std::u16string_view s) {
    std::string out;
    for (char16_t c : s) {
        out += static_cast<char>(c & 0xFF);
        out += static_cast<char>(c >> 8);
    }
    return out;
}

// The inverse of the reader's le32: 128 becomes the bytes 80 00 00 00.
std::string le32(uint32_t v) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(v >> (8 * i));
    return out;
}

// A disk image held in memory: a GPT header whose array starts at LBA 2, with the named
// entries in the given slots (every other slot unused).
std::string gptImage(const std::map<int, std::string>& named, uint32_t count = 128,
                     uint32_t size = 128) {
    // Two sectors before the array, the array, and one sector after it: 1024 + 128 * 128 + 512 =
    // 17920 bytes with the defaults.
    std::string img(512 * 2 + static_cast<size_t>(count) * size + 512, '\0');
    img.replace(kHeader, 8, "EFI PART");
    // One non-zero byte is enough for the disk GUID not to count as missing.
    img[kDiskGUID] = 0x11;
    // The array's LBA is an eight-byte field; the upper four bytes are already zero.
    img.replace(kHeader + 72, 4, le32(2));
    img.replace(kHeader + 80, 4, le32(count));
    img.replace(kHeader + 84, 4, le32(size));
    for (const auto& [slot, utf16] : named) {
        // Slots count from 0 here, while gptPartitionIndex answers from 1: slot 2 starts at 1024 +
        // 256 = 1280 and is partition 3.
        const size_t at = 1024 + static_cast<size_t>(slot) * size;
        img[at] = 0x0F;  // any non-zero type GUID marks the slot used
        // Cut to the 72 bytes of the name field, and as many bytes replaced as put in, so the
        // image keeps its length and the next entry is not overwritten.
        img.replace(at + 56, std::min<size_t>(utf16.size(), 72), utf16.substr(0, 72));
    }
    return img;
}

TEST(DecodeUTF16LETest, Cases) {
    struct Case {
        const char* what;
        std::string in;
        std::string want;
    };
    // The raw bytes 3D D8 are the high surrogate D83D, and 00 DC the low surrogate DC00. The
    // latter needs an explicit length, as its first byte is zero and would end a C string.
    const Case cases[] = {
        {"ascii", u16(u"VuzorUrav"), "VuzorUrav"},
        {"stops at the first zero unit", u16(u"ab") + std::string(2, '\0') + u16(u"cd"), "ab"},
        {"empty when the first unit is zero", std::string(4, '\0') + u16(u"x"), ""},
        {"a surrogate pair is one character", u16(u"\U0001F600!"), "\xF0\x9F\x98\x80!"},
        {"lone high surrogate", u16(u"a") + "\x3D\xD8" + u16(u"b"),
         "a\xEF\xBF\xBD"
         "b"},
        {"lone low surrogate", std::string("\x00\xDC", 2) + u16(u"b"),
         "\xEF\xBF\xBD"
         "b"},
        {"high surrogate at the end", u16(u"a") + "\x3D\xD8", "a\xEF\xBF\xBD"},
        {"a trailing odd byte is ignored", u16(u"\u00e9") + "x", "\xC3\xA9"},
    };
    for (const Case& c : cases) EXPECT_EQ(internal::decodeUTF16LE(c.in), c.want) << c.what;
}

TEST(GPTPartitionIndexTest, Cases) {
    struct Case {
        const char* what;
        std::string img;
        int want;
    };
    const std::string name = u16(u"VuzorUrav");
    // The limits are tried from both sides: entry size 4096 and count 1024 pass, 4097 and 1025 do
    // not. The image cut to 1100 bytes keeps a whole header, so there it is the read of the array
    // that fails.
    const Case cases[] = {
        {"slot 3 behind two unused slots", gptImage({{2, name}}), 3},
        {"another case and trailing blanks", gptImage({{0, u16(u"vuzorURAV  ")}}), 1},
        {"first of two", gptImage({{1, u16(u"Zelko EFI")}, {4, name}, {5, name}}), 5},
        {"a name whose first unit is zero", gptImage({{0, std::string(2, '\0') + name}}), 0},
        {"an unused slot is not looked at",
         [&] {
             std::string img = gptImage({{0, name}});
             // This is the only non-zero byte of the slot's type GUID. The name stays in place, so
             // the 0 expected here comes from the slot being unused.
             img[1024] = 0;
             return img;
         }(),
         0},
        {"entry size 127", gptImage({{0, name}}, 128, 127), 0},
        {"entry size 4097", gptImage({{0, name}}, 1, 4097), 0},
        {"entry size 4096", gptImage({{0, name}}, 1, 4096), 1},
        {"count 0", gptImage({}, 0), 0},
        {"count 1025", gptImage({{0, name}}, 1025), 0},
        {"count 1024", gptImage({{1023, name}}, 1024), 1024},
        {"no signature", std::string(4096, '\0'), 0},
        {"too short for a header", std::string(600, '\0'), 0},
        {"array past the end", gptImage({{0, name}}).substr(0, 1100), 0},
    };
    for (const Case& c : cases) {
        fscheck::BytesReader r(c.img);
        EXPECT_EQ(internal::gptPartitionIndex(r, "VuzorUrav"), c.want) << c.what;
    }
}

TEST(GPTDiskGUIDTest, RawBytesOnlyWhenNotAllZero) {
    std::string img = gptImage({});
    // Sixteen different bytes, so that any reordering of the GUID's fields would show.
    img.replace(kDiskGUID, 16, "0123456789abcdef");
    fscheck::BytesReader r(img);
    auto guid = internal::gptDiskGUID(r);
    ASSERT_TRUE(guid.has_value());
    EXPECT_EQ(std::string(guid->begin(), guid->end()), "0123456789abcdef");

    img.replace(kDiskGUID, 16, std::string(16, '\0'));
    fscheck::BytesReader zero(img);
    EXPECT_FALSE(internal::gptDiskGUID(zero).has_value());
    // Without the signature there is no header at all, a different path to nullopt from the zeroed
    // GUID above.
    const std::string blank(2048, '\0');
    fscheck::BytesReader none(blank);
    EXPECT_FALSE(internal::gptDiskGUID(none).has_value());
}

// A fixture machine: disks listed in sys/block with their nodes in dev/, a mount table, and
// a mount function that records its calls and answers from `answers` by type.
class DataPartTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The table lists no disk, so clearFATDirty takes the volumes for unmounted unless a test
        // rewrites it.
        t.Write("proc/self/mounts", "proc /proc proc rw 0 0\n");
        t.Mkdir("dev");
        disks.host = t.Roots();
        // This directory is not made here; mountVuzorUrav has to create it.
        disks.mountPoint = t.Path("mnt/zelko-data");
        disks.host.MountFn = [this](const blockdev::MountCall& c) -> base::Result<void> {
            calls.push_back(c);
            auto it = answers.find(c.Type);
            // A type without an entry in `answers` fails with EINVAL, so a test names just the
            // types that succeed or fail in another way. An entry of 0 means success.
            const int err = it == answers.end() ? EINVAL : it->second;
            if (err != 0) return base::Error::FromErrno("mount", err);
            return {};
        };
    }

    // A whole disk named `name` with the install layout (empty partitions).
    void installDisk(const std::string& name) {
        // The directory makes the scan list the disk and the image in dev lets it open; a test
        // that wants a listed disk without a node makes the directory alone.
        t.Mkdir("sys/block/" + name);
        // A failed ASSERT leaves this helper but not the test that called it.
        ASSERT_THAT(WriteGPTDisk(t.Path("dev/" + name), false), IsOk());
    }
    // A partition node holding a FAT32 volume, its dirty flag set when asked.
    void fatNode(const std::string& name, bool dirty) {
        auto img = blockdev::internal::NewImage(t.Path("dev/" + name), kFATSectors);
        ASSERT_THAT(img, IsOk());
        ASSERT_THAT(blockdev::internal::WriteFAT32(**img, 0, kFATSectors), IsOk());
        // Bit 0 of byte 65 in the boot sector is the FAT32 dirty flag, the one fat32::Dirty reads.
        if (dirty) Patch(t.Path("dev/" + name), 65, "\x01");
    }
    // Opens the image anew each time, so it reports what has reached the file rather than what a
    // test wrote earlier.
    base::Result<bool> dirty(const std::string& name) {
        auto img =
            fscheck::ImageFile::Open(t.Path("dev/" + name), fscheck::ImageFile::Access::ReadOnly);
        if (!img.ok()) return img.error();
        return fat32::Dirty(**img, 0);
    }
    std::vector<std::string> types() const {
        std::vector<std::string> out;
        for (const auto& c : calls) out.push_back(c.Type);
        return out;
    }
    std::string mount() { return internal::mountVuzorUrav(disks, errors); }

    static constexpr uint64_t kFATSectors = 66589;
    TempTree t;
    DataDisks disks;
    std::vector<blockdev::MountCall> calls;
    std::map<std::string, int> answers;
    base::StringWriter errors;
};

TEST_F(DataPartTest, GPTScanSkipsLeftOutKindsAndBadTables) {
    installDisk("loop0");  // would match, but loop devices are never scanned
    installDisk("sda");
    // The data partition is still in the array, but 127 is below the smallest entry size accepted,
    // so the scan must pass over this disk and go on.
    Patch(t.Path("dev/sda"), kHeader + 84, le32(127));  // entry size out of range
    t.Mkdir("sys/block/sdb");                           // listed, but no node opens
    installDisk("sdc");
    EXPECT_EQ(internal::findVuzorUravPartition(disks.host), "/dev/sdc2");
    // The same disk answers with its first partition, and the name is given in lower case to show
    // that case does not count in the scan either.
    EXPECT_EQ(internal::scanGPTForLabel(disks.host, "zelko efi"), "/dev/sdc1");
    EXPECT_EQ(internal::scanGPTForLabel(disks.host, "other"), "");
}

TEST_F(DataPartTest, NVMeDisksNameTheirPartitionsWithP) {
    installDisk("nvme0n1");
    // A disk name that ends in a digit takes a "p" before the partition number, as "nvme0n12"
    // would read as another disk.
    EXPECT_EQ(internal::findVuzorUravPartition(disks.host), "/dev/nvme0n1p2");
}

TEST_F(DataPartTest, ByNameLinkComesFirstAndADanglingOneIsSkipped) {
    installDisk("sda");
    // sdb is not listed in sys/block, so a scan cannot find this node; the answer "/dev/sdb3"
    // below can only come from the link.
    t.Write("dev/sdb3", "");
    t.Mkdir("dev/disk/by-partlabel");
    // The target is relative to by-partlabel, so two levels up is dev, where no "gone" exists.
    ASSERT_EQ(::symlink("../../gone", t.Path("dev/disk/by-partlabel/VuzorUrav").c_str()), 0);
    EXPECT_EQ(internal::byPartlabel(disks.host, "VuzorUrav"), "");
    EXPECT_EQ(internal::findVuzorUravPartition(disks.host), "/dev/sda2");

    // Differs from the dangling link only in case and sorts after it, so the search must get past
    // the broken entry to reach this one.
    ASSERT_EQ(::symlink("../../sdb3", t.Path("dev/disk/by-partlabel/vuzorurav").c_str()), 0);
    EXPECT_EQ(internal::findVuzorUravPartition(disks.host), "/dev/sdb3");
}

TEST_F(DataPartTest, NoDataPartitionMountsNothingAndSaysNothing) {
    // An empty list of disks and no by-partlabel directory: both ways of searching come back with
    // nothing.
    t.Mkdir("sys/block");
    EXPECT_EQ(mount(), "");
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(errors.String(), "");
}

TEST_F(DataPartTest, AttemptOrderFollowsTheProbe) {
    installDisk("sda");
    fatNode("sdb1", false);
    // Zero bytes hold no file system signature, so the probe recognises nothing and the native
    // types go first.
    t.Write("dev/sdc1", std::string(8192, '\0'));
    ASSERT_THAT(blockdev::internal::NewImage(t.Path("dev/sdd1"), 8192), IsOk());
    {
        // The inner block closes the writable image before dataMountAttempts opens the same file
        // to probe it.
        auto img =
            fscheck::ImageFile::Open(t.Path("dev/sdd1"), fscheck::ImageFile::Access::ReadWrite);
        ASSERT_THAT(img, IsOk());
        ASSERT_THAT(blockdev::internal::WriteExt2(**img, 0, 8192), IsOk());
    }
    const std::vector<mountAttempt> fatFirst = {
        {"vfat", "errors=continue,umask=0000"}, {"ext4", ""}, {"ext2", ""}};
    const std::vector<mountAttempt> nativeFirst = {
        {"ext4", ""}, {"ext2", ""}, {"vfat", "errors=continue,umask=0000"}};
    EXPECT_EQ(internal::dataMountAttempts(disks.host, "/dev/sdb1"), fatFirst);
    EXPECT_EQ(internal::dataMountAttempts(disks.host, "/dev/sdc1"), nativeFirst);
    EXPECT_EQ(internal::dataMountAttempts(disks.host, "/dev/sdd1"), nativeFirst);
    // A node that does not open gives the same order as an unknown volume, not an empty list.
    EXPECT_EQ(internal::dataMountAttempts(disks.host, "/dev/missing"), nativeFirst);
}

TEST_F(DataPartTest, MountsWithTheFirstAttemptThatWorks) {
    installDisk("sda");
    t.Write("dev/sda2", std::string(4096, '\0'));
    // ext4 has no entry and fails with EINVAL, ext2 then succeeds, and vfat must not be tried any
    // more.
    answers["ext2"] = 0;
    EXPECT_EQ(mount(), disks.mountPoint);
    ASSERT_THAT(types(), ElementsAre("ext4", "ext2"));
    EXPECT_EQ(calls[1].Source, "/dev/sda2");
    EXPECT_EQ(calls[1].Target, disks.mountPoint);
    EXPECT_EQ(calls[1].Flags, 0u);
    EXPECT_EQ(::access(disks.mountPoint.c_str(), F_OK), 0);
    // The failed ext4 attempt leaves no message, since a later one worked.
    EXPECT_EQ(errors.String(), "");
}

TEST_F(DataPartTest, BusyMeansAlreadyMountedAndTheFlagIsLeftAlone) {
    installDisk("sda");
    fatNode("sda2", true);
    // The volume is dirty but listed as mounted, so clearFATDirty must leave it alone although its
    // check would pass.
    t.Write("proc/self/mounts", "/dev/sda2 " + disks.mountPoint + " vfat rw 0 0\n");
    // EBUSY counts as success: the mount point is returned after a single attempt.
    answers["vfat"] = EBUSY;
    EXPECT_EQ(mount(), disks.mountPoint);
    EXPECT_THAT(types(), ElementsAre("vfat"));
    EXPECT_THAT(dirty("sda2"), base::testing::IsOkAndHolds(true));
    EXPECT_EQ(errors.String(), "");
}

TEST_F(DataPartTest, EveryAttemptFailingIsReportedInFourLines) {
    installDisk("sda");
    fatNode("sda2", false);
    // The other two types fail with EINVAL. ext2 is tried last, so its ENODEV is the reason the
    // message has to show.
    answers["ext2"] = ENODEV;
    EXPECT_EQ(mount(), "");
    EXPECT_THAT(types(), ElementsAre("vfat", "ext4", "ext2"));
    // The text keeps its "mount: " prefix because the fixture returns the plain errno error;
    // sysMount is what strips it.
    EXPECT_EQ(errors.String(),
              "boot: found the Zelko data partition at /dev/sda2 but CANNOT MOUNT it: mount: no "
              "such device\n"
              "boot: tried vfat, ext4, ext2\n"
              "boot: continuing without persistence — installed packages, the trusted OTA key "
              "and box state will NOT survive reboot\n"
              "boot: see `dmesg | grep -i -e fat -e ext4` for the kernel's reason; `setup <disk> "
              "--data-only` rewrites just this partition\n");
}

TEST_F(DataPartTest, DirtyCleanVolumeHasItsFlagClearedBeforeTheMount) {
    installDisk("sda");
    fatNode("sda2", true);
    // vfat is the first type tried on a FAT volume, so one successful answer is enough.
    answers["vfat"] = 0;
    EXPECT_EQ(mount(), disks.mountPoint);
    EXPECT_THAT(dirty("sda2"), base::testing::IsOkAndHolds(false));
    EXPECT_EQ(errors.String(),
              "boot: /dev/sda2 was not cleanly unmounted; check passed, flag cleared\n");
}

TEST_F(DataPartTest, DirtyDamagedVolumeKeepsItsFlagAndIsStillMounted) {
    installDisk("sda");
    fatNode("sda2", true);
    std::optional<fat32::Info> info;
    {
        // The volume's geometry is read here and the image closed again before the patch below
        // writes to the file.
        auto img =
            fscheck::ImageFile::Open(t.Path("dev/sda2"), fscheck::ImageFile::Access::ReadOnly);
        ASSERT_THAT(img, IsOk());
        info = fat32::Probe(**img, 0);
        ASSERT_TRUE(info.has_value());
    }
    // Entry 100 of the second FAT copy differs from the first in three bytes.
    const int64_t second = (info->ReservedSectors + info->FATSectors) * 512;
    // A FAT32 entry is four bytes, so entry 100 starts 400 bytes into the second copy. The three
    // bytes changed are the "3 byte(s)" the report must count.
    Patch(t.Path("dev/sda2"), second + 100 * 4, "\xFF\xFF\xFF");
    answers["vfat"] = 0;
    // A failed check does not stop the boot: the volume is mounted all the same, with the flag
    // still set.
    EXPECT_EQ(mount(), disks.mountPoint);
    ASSERT_THAT(types(), ElementsAre("vfat"));
    EXPECT_EQ(calls[0].Data, "errors=continue,umask=0000");
    EXPECT_THAT(dirty("sda2"), base::testing::IsOkAndHolds(true));
    const std::string out = errors.String();
    EXPECT_THAT(out, StartsWith("boot: /dev/sda2 was not cleanly unmounted and its check found "
                                "problems; flag left set:\n"));
    // The details come from the check's own report, which clearFATDirty appends after its heading
    // line.
    EXPECT_THAT(out, HasSubstr("  \u2717 the two FAT copies differ in 3 byte(s) — one of them is "
                               "wrong\n"));
    EXPECT_THAT(out, HasSubstr("PROBLEM(S) \u2014 nothing was repaired\n"));
}

TEST_F(DataPartTest, NoMountTableMeansTheFlagIsNotTouched) {
    installDisk("sda");
    fatNode("sda2", true);
    // Without the table it cannot be known whether the device is mounted, so a dirty volume that
    // would pass the check stays as it is.
    ASSERT_EQ(::unlink(t.Path("proc/self/mounts").c_str()), 0);
    // Called directly, without the search and the mount around it, so the unchanged flag is down
    // to this function alone.
    internal::clearFATDirty(disks.host, "/dev/sda2", errors);
    EXPECT_THAT(dirty("sda2"), base::testing::IsOkAndHolds(true));
    EXPECT_EQ(errors.String(), "");
}

TEST_F(DataPartTest, DeviceMountedByItsPathOrItsLinkTarget) {
    t.Write("dev/sda2", "");
    t.Mkdir("dev/disk/by-partlabel");
    ASSERT_EQ(::symlink("../../sda2", t.Path("dev/disk/by-partlabel/VuzorUrav").c_str()), 0);
    const std::string link = "/dev/disk/by-partlabel/VuzorUrav";
    const std::string table = "/dev/sda2 /zelko-data ext4 rw 0 0\n";
    EXPECT_TRUE(internal::deviceMounted(table, "/dev/sda2", disks.host));
    // The link resolves to a node inside the temporary tree, which has to be turned back into
    // "/dev/sda2" before it can match the table.
    EXPECT_TRUE(internal::deviceMounted(table, link, disks.host));
    // The names must match in full: neither the disk for its partition, nor partition 2 for
    // partition 20. The last check has the device in the mount point field, which is not looked
    // at.
    EXPECT_FALSE(internal::deviceMounted(table, "/dev/sda", disks.host));
    EXPECT_FALSE(internal::deviceMounted("/dev/sda20 /x ext4 rw 0 0\n", "/dev/sda2", disks.host));
    EXPECT_FALSE(internal::deviceMounted("x /dev/sda2 ext4 rw 0 0\n", "/dev/sda2", disks.host));
}

TEST_F(DataPartTest, InstallDiskGUIDPassesOverAnAllZeroGUID) {
    installDisk("sda");
    installDisk("sdb");
    // Both disks hold the data partition and sda comes first by name, so only its zeroed GUID
    // makes the search go on to sdb.
    Patch(t.Path("dev/sda"), kDiskGUID, std::string(16, '\0'));
    std::string guid(16, '\x42');
    guid[0] = 0x20;
    guid[3] = 0x17;
    Patch(t.Path("dev/sdb"), kDiskGUID, guid);
    auto got = InstallDiskGUID(disks.host);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(std::string(got->begin(), got->end()), guid);
    EXPECT_EQ(InstallHostName(disks.host), "kiv-amber-tide");
    // The fingerprint takes its label from the same GUID, so the host name and the machine's label
    // agree.
    EXPECT_EQ(hwidentity::Fingerprint(IdentitySources(disks.host)).Label, "kiv-amber-tide");

    // Now neither disk has a usable GUID, although both still hold the partition, and the host
    // name falls back to the fixed one.
    Patch(t.Path("dev/sdb"), kDiskGUID, std::string(16, '\0'));
    EXPECT_FALSE(InstallDiskGUID(disks.host).has_value());
    EXPECT_EQ(InstallHostName(disks.host), "zelko");
}

TEST_F(DataPartTest, ResolveGetsTheMountAndTheManifestCheck) {
    installDisk("sda");
    // An empty node probes as nothing, so ext4 is tried first and its answer of 0 ends the
    // attempts.
    t.Write("dev/sda2", "");
    answers["ext4"] = 0;
    const boot::DataPartition data = NewDataPartition(disks, errors);
    // Resolve puts the state directory under the mount point; the manifest is written there to be
    // found by validateManifest.
    const std::string stateDir = disks.mountPoint + "/.zelko";
    const std::string manifest = stateDir + "/" + install::kManifestFile;
    boot::internal::ProcessFacts init;
    init.pid = 1;

    struct Case {
        const char* what;
        const char* manifest;  // nullptr: none
        std::string lines;
    };
    // Only the unsupported layout gives a message. A missing manifest is accepted without one, as
    // is a valid one.
    const Case cases[] = {
        {"no manifest", nullptr, ""},
        {"a valid manifest",
         R"({"schema":1,"layout":"fulldisk-v1","esp_lba":[2048,4095],"data_lba":[4096,8191]})", ""},
        {"another layout", R"({"schema":1,"layout":"other","esp_lba":[2048,4095]})",
         "boot: install manifest: unsupported layout \"other\"\n"},
    };
    for (const Case& c : cases) {
        (void)::unlink(manifest.c_str());
        if (c.manifest != nullptr) {
            // The first case has no manifest and skips this, so it runs with no state directory at
            // all.
            ASSERT_THAT(base::MkdirAll(stateDir, 0700), IsOk());
            ASSERT_THAT(base::WriteFile(manifest, c.manifest, 0644), IsOk());
        }
        boot::Resolved got = boot::internal::resolveWith(init, data, errors);
        // Expected in each case, the refused manifest included: a bad manifest is reported but
        // does not keep the installed disk from being used.
        EXPECT_EQ(got.profile, boot::ProfileInstalledDisk) << c.what;
        EXPECT_EQ(got.stateDir, stateDir) << c.what;
        EXPECT_EQ(errors.Take(), c.lines) << c.what;
    }

    ASSERT_THAT(base::WriteFile(manifest, "{not json", 0644), IsOk());
    // Calls the check by itself to see the error code; resolveWith below turns the same failure
    // into a boot line.
    EXPECT_THAT(data.validateManifest(stateDir), HasError(base::ErrorCode::Malformed));
    (void)boot::internal::resolveWith(init, data, errors);
    EXPECT_THAT(errors.Take(), StartsWith("boot: install manifest: "));
}

}  // namespace
}  // namespace zelko::system
