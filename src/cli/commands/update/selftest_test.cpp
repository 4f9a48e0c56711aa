/*
 * Tests the selftest command as a whole and the two probes beneath it. The fixture builds a
 * healthy machine in a scratch folder and points the process-wide ota::CurrentPlaces and the
 * session's hooks at it. One test compares the complete output for that machine; a table then
 * breaks one thing per row and checks the lines, the summary, the status and the unmounting. The
 * last test calls mountInfo and DiscoverInputs directly on small files written for it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/fmt.h"
#include "cli/commands/storage/disks.h"
#include "cli/commands/update/selftest.h"
#include "cli/shell/shell_testing.h"
#include "platform/ota/esp.h"
#include "platform/ota/updates.h"
#include "storage/blockdev/device.h"
#include "storage/tar/archive_testing.h"

namespace zelko::commands::update {

using storage::defaultDisk;
namespace {

using shell::ShellFixture;

using tar::testing::ScratchDir;
using ::testing::HasSubstr;

// Creates the parent folders first, so callers can name a deep path straight away. The stream is a
// temporary that closes at the end of the statement, so the text is on disk before the next line
// runs.
void write(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << text;
}

// A machine below a scratch folder: the data partition (marked as an install, mounted per
// the test's mount table), the EFI system partition as a folder that "mounting" leaves as it
// is, the built-in update key and an update record.
class SelfTestTest : public ::testing::Test {
  public:  // the case table's changes reach the fixture
    // The places are copied before SetUp changes them; the copy serves both the resets and
    // TearDown.
    SelfTestTest() : saved(ota::CurrentPlaces()) {}
    void SetUp() override {
        ota::Places& p = ota::CurrentPlaces();
        // Starts from the saved places again, because the case table calls SetUp once per row and
        // must not inherit the change of the row before.
        p = saved;
        p.DataRoot = scratch / "data";
        p.BuiltinKey = std::string(64, 'a');
        p.ESP.Dev = scratch / "dev";
        p.ESP.Point = scratch / "esp";
        // Reports success without mounting anything and notes the access asked for, so a test can
        // check that the command wants the partition read-only.
        p.ESP.Mount = [this](const std::string&, const std::string&, ota::ESPAccess access) {
            mountedReadOnly = access == ota::ESPAccess::ReadOnly;
            return base::Result<void>();
        };
        // SetUp does not reset this count, so a test that runs the command several times has to do
        // so itself.
        p.ESP.Unmount = [this](const std::string&) { ++unmounts; };
        std::filesystem::remove_all(scratch.path());
        std::filesystem::create_directories(scratch.path());
        write(p.DataRoot + "/.zelko/PERSIST", "");
        write(p.RecordFile(), "{\"version\": \"1.4.0\", \"applied_at\": \"2026-12-01T10:00:00Z\"}");
        // The partition device of whatever disk this machine's default is.
        const std::string dev = blockdev::PartitionDevice(defaultDisk(), 1);
        // The folder takes the place of /dev: for a device such as /dev/vda1, substr(4) leaves
        // "/vda1" to append to it.
        write(p.ESP.Dev + dev.substr(4), "");
        // The sizes come out as round figures: 9 << 20 bytes is 9.0 MB, 7340032 is 7 × 1048576 or
        // 7.0 MB, and 1536 is 1.5 KB.
        write(p.ESP.Point + "/boot/initramfs.gz", std::string(9 << 20, 'i'));
        write(p.ESP.Point + "/boot/vmlinuz", std::string(7340032, 'k'));
        write(p.ESP.Point + "/EFI/BOOT/BOOTX64.EFI", std::string(1536, 'e'));
        // Left empty on purpose: the rollback check asks for presence, not for size.
        write(p.ESP.Point + "/boot/initramfs-prev.gz", "");
        mounts = scratch / "mounts";
        setMountType("ext4");
        inputs = {{"/dev/input/event0", "kbd", false, true},
                  {"/dev/input/event1", "mouse", true, false}};
    }
    // The places outlive the fixture, so leaving them changed would affect tests that run later in
    // the same process.
    void TearDown() override { ota::CurrentPlaces() = saved; }

    std::string data() const { return ota::CurrentPlaces().DataRoot; }
    void setMountType(const std::string& type) {
        // The data root is written into the table as it stands at this call. A later change of
        // DataRoot leaves the table alone, which is how the row with the absent data partition
        // gets a path that is not listed.
        write(mounts, "proc /proc proc rw 0 0\n/dev/vda2 " + data() + " " + type + " rw 0 0\n");
    }
    std::string run(const std::string& line) {
        CommandHooks h;
        // Reads the fixture's list when the command runs, so a row can replace `inputs`
        // beforehand.
        h.selfTest.inputs = [this] { return inputs; };
        h.selfTest.mountsFile = mounts;
        fx.shell().SetCommandHooks(std::move(h));
        return fx.run(line);
    }

    const ota::Places saved;
    ScratchDir scratch;
    std::string mounts;
    std::vector<InputDevice> inputs;
    bool mountedReadOnly = false;
    int unmounts = 0;
    ShellFixture fx;
};

std::string line(const char* status, const char* group, const char* name,
                 const std::string& detail) {
    // Repeats the command's own format, which keeps the expected lines readable; the first test
    // also compares one line with fixed text, so the column widths are pinned as well.
    return base::Sprintf("  [%s] %-9s %-34s %s\n", status, group, name, detail);
}

TEST_F(SelfTestTest, HealthyMachinePassesEveryCheck) {
    const std::string out = run("selftest");
    // Compares the full output, so a check that is missing, added or moved fails the test.
    EXPECT_EQ(
        out,
        line("PASS", "input", "devices discovered", "2 node(s)") +
            line("PASS", "input", "pointer present", "1 pointer(s)") +
            line("PASS", "input", "typing keyboard present", "1 keyboard(s) with letter keys") +
            line("PASS", "persist", "data partition mounted", data() + " type ext4") +
            line("PASS", "persist", "data partition writable", "write+delete a probe file") +
            line("PASS", "persist", "install marker present", ".zelko/PERSIST") +
            line("PASS", "boot", "initramfs on esp", "9.0 MB  boot/initramfs.gz") +
            line("PASS", "boot", "kernel on esp", "7.0 MB  boot/vmlinuz") +
            line("PASS", "boot", "bootloader on esp", "1.5 KB  EFI/BOOT/BOOTX64.EFI") +
            line("PASS", "boot", "rollback image kept", "boot/initramfs-prev.gz") +
            line("PASS", "ota", "fleet key available", "built into this image") +
            line("PASS", "ota", "update record present", "last apply 1.4.0") +
            "\n  12 passed, 0 failed\n");
    EXPECT_EQ(fx.shell().LastExit(), 0);
    EXPECT_TRUE(mountedReadOnly);
    EXPECT_EQ(unmounts, 1);
    // The probe file must be gone once the writable check is done.
    EXPECT_FALSE(std::filesystem::exists(data() + "/.zelko/.selftest"));
    EXPECT_EQ(line("PASS", "input", "devices discovered", "2 node(s)"),
              "  [PASS] input     devices discovered                 2 node(s)\n");
}

TEST_F(SelfTestTest, FailuresAreLinesAndTheStatus) {
    // `change` breaks the machine after SetUp has made it healthy, and `arg` is the group to
    // print, which keeps the counts in `summary` small.
    struct Case {
        std::string what;
        std::function<void(SelfTestTest&)> change;
        std::string arg;
        std::vector<std::string> want;    // lines that must be there
        std::vector<std::string> absent;  // texts that must not
        std::string summary;
        int64_t status;
    };
    // The expected lines are built here, before the loop. They stay right because SetUp sets up
    // the same paths again for each row.
    const std::vector<Case> cases = {
        {"a live medium without data partition",
         [](SelfTestTest& t) { ota::CurrentPlaces().DataRoot = t.scratch / "absent"; },
         "persist",
         {line("FAIL", "persist", "data partition mounted", (scratch / "absent") + " type —"),
          line("FAIL", "persist", "data partition writable", "write+delete a probe file"),
          line("FAIL", "persist", "install marker present", ".zelko/PERSIST")},
         {"[PASS]", "input"},
         "0 passed, 3 failed",
         1},
        {"a tmpfs is no data partition, though it takes the probe",
         [](SelfTestTest& t) { t.setMountType("tmpfs"); },
         "persist",
         {line("FAIL", "persist", "data partition mounted", data() + " type tmpfs"),
          line("PASS", "persist", "data partition writable", "write+delete a probe file")},
         {},
         "2 passed, 1 failed",
         1},
        {"no keyboard",
         [](SelfTestTest& t) {
             // The mouse alone still satisfies two of the three input checks, one node and one
             // pointer, hence "2 passed, 1 failed".
             t.inputs = {{"/dev/input/event1", "mouse", true, false}};
         },
         "input",
         {line("FAIL", "input", "typing keyboard present", "0 keyboard(s) with letter keys")},
         {"persist", "boot"},
         "2 passed, 1 failed",
         1},
        {"an empty kernel fails, an empty rollback image passes",
         [](SelfTestTest&) { write(ota::CurrentPlaces().ESP.Point + "/boot/vmlinuz", ""); },
         "boot",
         {line("FAIL", "boot", "kernel on esp", "0 B  boot/vmlinuz"),
          line("PASS", "boot", "rollback image kept", "boot/initramfs-prev.gz")},
         {"input", "ota"},
         "3 passed, 1 failed",
         1},
        {"a partition that cannot be mounted is one line",
         [](SelfTestTest&) { std::filesystem::remove_all(ota::CurrentPlaces().ESP.Dev); },
         "boot",
         {"  [FAIL] boot      esp reachable                      no boot partition at "},
         {"kernel on esp"},
         "0 passed, 1 failed",
         1},
        {"no update record",
         [](SelfTestTest&) { std::filesystem::remove(ota::CurrentPlaces().RecordFile()); },
         "ota",
         {line("FAIL", "ota", "update record present", "last apply —")},
         {},
         "1 passed, 1 failed",
         1},
        {"a word that is no group prints no checks",
         [](SelfTestTest&) {},
         "nonsense",
         {},
         {"["},
         "0 passed, 0 failed",
         0},
    };
    for (const Case& c : cases) {
        // The framework has called SetUp once already; calling it again undoes the previous row's
        // change, including files it removed.
        SetUp();
        c.change(*this);
        const std::string out = run("selftest " + c.arg);
        for (const std::string& want : c.want) EXPECT_THAT(out, HasSubstr(want)) << c.what;
        for (const std::string& no : c.absent)
            EXPECT_THAT(out, ::testing::Not(HasSubstr(no))) << c.what;
        // The newline and the two spaces in front tie the count to the start of the line, so "2
        // passed" cannot match inside "12 passed".
        EXPECT_THAT(out, HasSubstr("\n  " + c.summary + "\n")) << c.what;
        // The closing hint must appear exactly when the status is 1, so its presence is compared
        // with the status rather than listed per row.
        EXPECT_EQ(out.find("a FAIL here is a real defect") != std::string::npos, c.status == 1)
            << c.what;
        EXPECT_EQ(fx.shell().LastExit(), c.status) << c.what;
        // The partition is mounted and let go whatever lines are shown.
        EXPECT_EQ(unmounts, c.what.starts_with("a partition that cannot") ? 0 : 1) << c.what;
        // Reset by hand, so the next row again expects a single unmount.
        unmounts = 0;
    }
}

TEST(SelfTestProbesTest, MountInfoAndInputDiscovery) {
    ScratchDir dir;
    // The first line has two fields and must be skipped. /x is listed twice, and the first entry,
    // ext4, is the one that counts.
    write(dir / "mounts", "short line\n/dev/a /x ext4 rw 0 0\n/dev/b /x vfat rw 0 0\n");
    EXPECT_EQ(mountInfo("/x", dir / "mounts").type, "ext4");
    EXPECT_TRUE(mountInfo("/x", dir / "mounts").mounted);
    // Being below a mount point is not enough; the table is compared for equal paths.
    EXPECT_FALSE(mountInfo("/x/y", dir / "mounts").mounted);
    // A missing table ends the lookup at once.
    EXPECT_FALSE(mountInfo("/x", dir / "missing").mounted);
    // The root is not in this table, and the fallback compares its device with itself, so it is
    // reported as not mounted.
    EXPECT_FALSE(mountInfo("/", dir / "mounts").mounted);

    // A keyboard with letter keys (KEY_A is bit 30), a mouse, and a power button.
    write(dir / "input/event0/device/name", "AT keyboard\n");
    // Bits 1 to 63 are set, which takes in the letter keys. There are no rel or abs files, and
    // those read as empty, so this device is no pointer.
    write(dir / "input/event0/device/capabilities/key", "fffffffffffffffe\n");
    write(dir / "input/event1/device/name", "mouse\n");
    write(dir / "input/event1/device/capabilities/rel", "103\n");
    // The buttons sit in the fifth word from the right: bits 16 to 20 there are keys 4 × 64 + 16 =
    // 272 to 276. The last word, where the letters are, is 0.
    write(dir / "input/event1/device/capabilities/key", "1f0000 0 0 0 0\n");
    write(dir / "input/event2/device/name", "Power Button\n");
    // The digit is bit 52 of the second word, so key 64 + 52 = 116: a key, but no letter.
    write(dir / "input/event2/device/capabilities/key", "10000000000000 0\n");
    // A name without the "event" prefix, which must not be listed; that is why three devices are
    // expected and not four.
    std::filesystem::create_directories(dir / "input/mouse0");
    const std::vector<InputDevice> found = DiscoverInputs(dir / "input");
    // An assertion, because the lines below index the list.
    ASSERT_EQ(found.size(), 3u);
    // The path is made from the device's name under /dev/input, not from the folder that was
    // searched.
    EXPECT_EQ(found[0].path, "/dev/input/event0");
    EXPECT_EQ(found[0].name, "AT keyboard");
    EXPECT_TRUE(found[0].typingKeys);
    EXPECT_FALSE(found[0].pointer);
    EXPECT_TRUE(found[1].pointer);
    EXPECT_FALSE(found[1].typingKeys);
    EXPECT_FALSE(found[2].pointer);
    EXPECT_FALSE(found[2].typingKeys);
}

}  // namespace
}  // namespace zelko::commands::update
