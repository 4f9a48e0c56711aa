/*
 * Tests the Disks window in layers: first the functions that turn devices, partitions and check
 * results into text and bars, then the window fed by scripted backends, and last the checks run on
 * image files made by sgdisk, mke2fs and mkfs.fat. A backend supplies two callbacks, list and
 * check, which the window runs on a background task set. Their results land in an app object
 * guarded by its mutex, so a test joins the tasks, or polls, before it reads state under that
 * lock. Tests with a blocked callback must open it before they join, or the join would not return.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "apps/storage/diskapp.h"
#include "apps/storage/internal/disks.h"
#include "base/fmt.h"
#include "base/proc.h"
#include "base/sync.h"
#include "desktop/wm/canvas_testing.h"
#include "graphics/framebuffer/framebuffer.h"
#include "storage/blockdev/inspect.h"
#include "storage/diskpart/gpt.h"

namespace zelko::diskapp::internal {
namespace {

using namespace std::chrono_literals;

// Linux input event key codes, the numbers OnKey compares against.
constexpr uint16_t kEsc = 1, kUp = 103, kDown = 108, kKeyR = 19, kKeyV = 47, kKeyX = 45;

// Type 1 marks a key event. The value tells a press (1) from an auto-repeat (2) and a release (0);
// the selection test sends all three.
input::Event press(uint16_t code, int32_t value = 1) {
    input::Event ev;
    ev.Type = 1;
    ev.Code = code;
    ev.Value = value;
    return ev;
}

// A canvas of W × H in memory and readers of what it shows.
using Screen = wm::testing::ShotScreen;

// Number and StartLBA are those of a first partition, so a caller building a later one must
// overwrite both, as twoDisks does for sda2.
blockdev::Part partOf(std::string name, uint64_t sectors) {
    blockdev::Part p;
    p.Name = name;
    p.Path = "/dev/" + name;
    p.Number = 1;
    p.StartLBA = 2048;
    p.Sectors = sectors;
    return p;
}

// Two disks: sda with a healthy table and two partitions (one mounted, one not), sdb with a
// damaged table and none.
std::vector<blockdev::Device> twoDisks() {
    blockdev::Device a;
    a.Name = "sda";
    a.Path = "/dev/sda";
    // Sizes are in 512-byte sectors: 2097152 of them make 1 GiB, which the row test expects as
    // "1.0G", and sdb's 4096 make "2M".
    a.Sectors = 2097152;
    a.Model = "QEMU HARDDISK";
    a.PartTable = "gpt";
    a.GPTHealthy = true;
    a.DiskGUID = "0A0B0C0D-0000-0000-0000-000000000001";
    blockdev::Part boot = partOf("sda1", 204800);
    boot.FS.Type = "fat32";
    boot.Mount = blockdev::Mount{"/dev/sda1", "/boot", "vfat", "ro,noatime"};
    // Half used, so the bar of sda1 fills 44 of its 88 pixels in the drawing test.
    boot.Usage = blockdev::Usage{100, 50, 50};
    blockdev::Part data = partOf("sda2", 1048576);
    data.Number = 2;
    // Follows directly on sda1: 2048 + 204800 = 206848.
    data.StartLBA = 206848;
    data.FS.Type = "ext4";
    a.Parts = {boot, data};
    blockdev::Device b;
    b.Name = "sdb";
    b.Path = "/dev/sdb";
    b.Sectors = 4096;
    b.Model = "USB STICK";
    b.Removable = true;
    b.PartTable = "gpt";
    // Healthy is false although the table kind is still known, so the row can say "gpt DAMAGED"
    // and the detail line can show the problem text.
    b.GPTHealthy = false;
    b.GPTProblem = "primary header checksum";
    return {a, b};
}

// A check that answers every path with one fixed result.
backend fixedBackend(std::vector<blockdev::Device> devs, blockdev::CheckResult res = {}) {
    // Both callbacks capture copies, so the backend can outlive the arguments and gives the same
    // answer on every call, from whichever thread asks.
    backend be;
    be.list = [devs] { return base::Result<std::vector<blockdev::Device>>(devs); };
    be.check = [res](const std::string&) { return base::Result<blockdev::CheckResult>(res); };
    return be;
}

// ---- texts ----

TEST(DiskHuman, Sizes) {
    // K and M are cut to whole units while G and T keep one decimal. So 1536 gives "1K", and one
    // byte short of 1 MiB gives "1023K" rather than rounding up into the next unit.
    struct {
        uint64_t bytes;
        const char* want;
    } cases[] = {
        {1000204886016, "931.5G"},
        {2147483648, "2.0G"},
        {1048576, "1M"},
        {1536, "1K"},
        {512, "512B"},
        {1023, "1023B"},
        {1024, "1K"},
        {uint64_t{3} << 40, "3.0T"},
        {(uint64_t{1} << 20) - 1, "1023K"},
        {0, "0B"},
        {(uint64_t{1} << 30) - 1, "1023M"},
    };
    for (const auto& c : cases) EXPECT_EQ(diskHuman(c.bytes), c.want) << c.bytes;
}

TEST(RowText, Partitions) {
    blockdev::Part p = partOf("sda1", 2048);
    // An unknown file system shows a dash and a missing label keeps its 10 blank columns, so the
    // mount text starts at the same place in each row.
    EXPECT_EQ(partRowText(p, false),
              " ├sda1             1M  —      " + std::string(10, ' ') + " not mounted");
    p.Label = "ABCDEFGHIJ";  // 10 characters: whole
    p.FS.Type = "ext4";
    EXPECT_EQ(partRowText(p, true), " └sda1             1M  ext4   ABCDEFGHIJ not mounted");
    // The width is counted in characters, not bytes: the mark takes three bytes in UTF-8 but one
    // column, so nine letters and the mark fill the same 10 columns.
    p.FS.Label = "ABCDEFGHIJK";  // 11: nine and a mark; the file system's label wins
    EXPECT_EQ(partRowText(p, true), " └sda1             1M  ext4   ABCDEFGHI… not mounted");
    // The "ro" option stands second on purpose: the whole option list has to be searched, not just
    // its start.
    p.Mount = blockdev::Mount{"/dev/sda1", "/mnt/x", "ext4", "rw,ro"};
    EXPECT_EQ(partRowText(p, true), " └sda1             1M  ext4   ABCDEFGHI… /mnt/x (ro)");
    // The mount is still set here, so this also fixes the precedence: a partition's own error
    // replaces the mount text.
    p.InitErr = "cannot open device: permission denied";
    EXPECT_EQ(partRowText(p, true),
              " └sda1             1M  ext4   ABCDEFGHI… cannot open device: permission denied");
}

TEST(RowText, Devices) {
    std::vector<blockdev::Device> d = twoDisks();
    EXPECT_EQ(deviceRowText(d[0]), "sda              1.0G  disk  QEMU HARDDISK · gpt");
    EXPECT_EQ(deviceRowText(d[1]), "sdb                2M  usb   USB STICK · gpt DAMAGED");
    // Removable and the failed health flag are still set. Image wins over "usb" in the kind
    // column, and with no table kind the damage note goes as well.
    d[1].Image = true;
    d[1].PartTable.clear();
    EXPECT_EQ(deviceRowText(d[1]), "sdb                2M  image USB STICK");
}

TEST(Detail, PartitionsAndDevices) {
    std::vector<blockdev::Device> d = twoDisks();
    blockdev::Part p = d[0].Parts[0];
    // Empty fields are left out together with their separators, so a partition with no type name
    // or UUIDs shrinks to its path and start.
    EXPECT_EQ(diskDetail(p), "/dev/sda1 · LBA 2048");
    p.TypeName = "EFI System";
    p.FS.UUID = "1234-ABCD";
    p.PartUUID = "C12A7328-F81F-11D2-BA4B-00A0C93EC93B";
    EXPECT_EQ(diskDetail(p),
              "/dev/sda1 · EFI System · UUID 1234-ABCD · PARTUUID "
              "C12A7328-F81F-11D2-BA4B-00A0C93EC93B · LBA 2048");
    EXPECT_EQ(diskDetail(d[0]), "/dev/sda  disk 0A0B0C0D-0000-0000-0000-000000000001");
    EXPECT_EQ(diskDetail(d[1]), "/dev/sdb  ! primary header checksum");
}

TEST(Usage, BarsAndColours) {
    blockdev::Part p = partOf("sda1", 2048);
    EXPECT_FALSE(partUsagePct(p).has_value());  // no mount, no usage: no bar
    // 1000 − 250 = 750 used of 1000, so 75 %.
    p.FS.Size = 1000;
    p.FS.Free = 250;  // not mounted, but the file system says how full it is
    EXPECT_EQ(partUsagePct(p), 75u);
    p.FS.Free = -1;
    EXPECT_FALSE(partUsagePct(p).has_value());
    p.FS.Free = 5000;  // more free than there is: nothing used, not a wrapped count
    EXPECT_EQ(partUsagePct(p), 0u);
    // Usage from the mount takes over from the file system's own numbers, which would still give
    // 0. The divisor is used plus available, not the total: 1 / (1 + 2) is 33.3 %, rounded up to
    // 34.
    p.Usage = blockdev::Usage{100, 1, 2};
    EXPECT_EQ(partUsagePct(p), 34u);  // rounded up

    // The rows sit on both sides of each colour change, at 75 and at 90. The filled width is 88 ×
    // pct / 100 rounded down, so 74 gives 65.12 and thus 65 pixels, and 250 is held at the full
    // 88.
    struct {
        uint64_t pct;
        uint32_t colour;
        int filled;  // of 88 pixels
    } cases[] = {
        {74, kGood, 65},    {75, kDisk, 66},     {89, kDisk, 78},
        {90, kDamaged, 79}, {250, kDamaged, 88}, {0, kGood, 0},
    };
    for (const auto& c : cases) {
        Screen s(100, 10);
        wm::Canvas cv = s.canvas();
        drawUsageBar(cv, 4, 2, 88, 6, c.pct);
        s.shot();
        EXPECT_EQ(s.count(4, 2, 88, 6, c.colour), c.filled * 6) << c.pct;
        // Filled and empty pixels must add up to the whole 88 × 6 area, which shows that the bar
        // leaves no gap and paints no third colour.
        EXPECT_EQ(s.count(4, 2, 88, 6, kBarBack), (88 - c.filled) * 6) << c.pct;
    }
}

// ---- the report ----

blockdev::CheckTarget target(std::string name, std::string fs, fscheck::Report rep) {
    // Err stays at its default, meaning the volume was checked; a test that wants an unreadable
    // volume sets Err itself.
    blockdev::CheckTarget t;
    t.Name = std::move(name);
    t.FSType = std::move(fs);
    t.Report = std::move(rep);
    return t;
}

fscheck::Report cleanReport(const std::string& fs) {
    // One fact, one pass and one skip. The skip matters to the expected texts: it adds "1 check(s)
    // not run" to a clean verdict without making it a failure.
    fscheck::Report r;
    r.FS = fs;
    r.Fact("label %s", "data");
    r.Pass("superblock magic");
    r.Skip("directory contents");
    return r;
}

std::vector<std::string> texts(const std::vector<reportLine>& lines) {
    // Drops the tones, so that a mismatch in wording is reported apart from one in colour.
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back(l.text);
    return out;
}

TEST(VerifyLines, Reports) {
    diskpart::Table healthy;
    // Bytes 0 to 15 make the GUID's byte order visible: the first three groups are stored
    // little-endian and so read reversed, 03020100-0504-0706, while the rest keep their order.
    for (int i = 0; i < 16; i++) healthy.DiskGUID[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    healthy.Parts.resize(2);
    healthy.HeaderCRCOK = healthy.EntriesCRCOK = healthy.BackupOK = healthy.BackupAgrees = true;
    // Both variants are copied from the healthy table, so each differs from it only in the fields
    // set below.
    diskpart::Table healthyEmpty = healthy;
    healthyEmpty.Parts.clear();
    // Two flags fail, and the report names both reasons on one line. They still count as one
    // problem: with the one failed file system check the verdict says 2, not 3.
    diskpart::Table damaged = healthy;
    damaged.HeaderCRCOK = false;
    damaged.BackupOK = false;

    fscheck::Report bad = cleanReport("ext2");
    bad.Fail("group 0: bitmap has 5 free blocks, descriptor says 7");

    // A volume with an error has no report to print. It gets a single bad line, and the verdict
    // then avoids the word "clean", since part of the disk was not looked at, yet it counts no
    // problem either.
    blockdev::CheckTarget noFS = target("disk.img partition 2", "", {});
    noFS.Err = base::Error::New("no filesystem recognized");

    struct Case {
        const char* name;
        blockdev::CheckResult res;
        std::vector<std::string> want;
        std::vector<tone> tones;
    };
    // Texts and tones run in parallel, one tone per expected line. Adding or removing a line in a
    // case means changing both lists.
    Case cases[] = {
        {"clean, no table",
         {std::nullopt, {target("disk.img", "ext4", cleanReport("ext4"))}},
         {"/x/disk.img", "no partition table", "", "disk.img — ext4", "  label data",
          "  1 check(s) passed", "  – not checked: directory contents", "  ext4: clean", "",
          "verdict: clean — no problems found · 1 check(s) not run"},
         {tone::plain, tone::plain, tone::plain, tone::plain, tone::plain, tone::plain, tone::dim,
          tone::good, tone::plain, tone::good}},
        {"healthy table, one volume without a file system",
         {healthy, {target("disk.img partition 1 (esp)", "fat32", cleanReport("fat32")), noFS}},
         {"/x/disk.img",
          "GPT: healthy · 2 partition(s) · disk 03020100-0504-0706-0809-0A0B0C0D0E0F", "",
          "disk.img partition 1 (esp) — fat32", "  label data", "  1 check(s) passed",
          "  – not checked: directory contents", "  fat32: clean",
          "disk.img partition 2: no filesystem recognized", "",
          "verdict: no problems found, but 1 volume(s) could not be checked"},
         {tone::plain, tone::good, tone::plain, tone::plain, tone::plain, tone::plain, tone::dim,
          tone::good, tone::bad, tone::plain, tone::plain}},
        {"healthy table without partitions",
         {healthyEmpty, {}},
         {"/x/disk.img",
          "GPT: healthy · 0 partition(s) · disk 03020100-0504-0706-0809-0A0B0C0D0E0F", "",
          "verdict: clean — no problems found"},
         {tone::plain, tone::good, tone::plain, tone::good}},
        {"damaged table and a damaged file system",
         {damaged, {target("disk.img partition 1", "ext2", bad)}},
         {"/x/disk.img", "GPT: DAMAGED — primary header checksum, backup header unreadable", "",
          "disk.img partition 1 — ext2", "  label data",
          "  ✗ group 0: bitmap has 5 free blocks, descriptor says 7", "  1 check(s) passed",
          "  – not checked: directory contents", "  ext2: 1 PROBLEM(S) — nothing was repaired", "",
          "verdict: 2 PROBLEM(S) found — nothing was repaired"},
         {tone::plain, tone::bad, tone::plain, tone::plain, tone::plain, tone::bad, tone::plain,
          tone::dim, tone::bad, tone::plain, tone::bad}},
    };
    for (const Case& c : cases) {
        // The device list is empty because the report is built from the check result and the given
        // path alone.
        auto lines = verifyLines(fixedBackend({}, c.res), "/x/disk.img");
        EXPECT_EQ(texts(lines), c.want) << c.name;
        std::vector<tone> got;
        for (const auto& l : lines) got.push_back(l.tone);
        EXPECT_EQ(got, c.tones) << c.name;
    }
}

TEST(VerifyLines, OpenFailureAndOnePartitionOfAnImage) {
    // Only check is set. A failed check gives one bad line with path and error, and no verdict,
    // because nothing was examined.
    backend be;
    be.check = [](const std::string&) -> base::Result<blockdev::CheckResult> {
        return base::Error::New("open /dev/sdz: no such file or directory");
    };
    auto lines = verifyLines(be, "/dev/sdz");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "/dev/sdz: open /dev/sdz: no such file or directory");
    EXPECT_EQ(lines[0].tone, tone::bad);

    blockdev::CheckResult res;
    fscheck::Report bad = cleanReport("ext2");
    bad.Fail("root inode unreadable");
    // The names are chosen to trip a loose match on the number: "partition 1" is also the start of
    // "partition 12", and "partition 2" is followed by a name in brackets. If 12 were taken in
    // with 1, its failed report would spoil the clean verdict expected below.
    res.Targets = {target("disk.img partition 1", "fat32", cleanReport("fat32")),
                   target("disk.img partition 12", "ext2", bad),
                   target("disk.img partition 2 (data)", "ext2", bad)};
    auto one = texts(verifyLines(fixedBackend({}, res), "/x/disk.img", 1));
    ASSERT_GE(one.size(), 4u);
    EXPECT_EQ(one[3], "disk.img partition 1 — fat32");
    EXPECT_EQ(one.back(), "verdict: clean — no problems found · 1 check(s) not run");
    auto two = texts(verifyLines(fixedBackend({}, res), "/x/disk.img", 2));
    EXPECT_EQ(two[3], "disk.img partition 2 (data) — ext2");
    EXPECT_EQ(two.back(), "verdict: 1 PROBLEM(S) found — nothing was repaired");
}

// ---- the window ----

// A window over a scripted backend whose first scan has been stored.
struct Win {
    // Building the window starts the first scan in the background; joining here means a test sees
    // its rows, or its error, from the first statement on.
    explicit Win(backend be) : b(buildDisks(std::move(be))) { b.tasks->joinAll(); }
    // Waits for running tasks, since the scripted callbacks may refer to locals of the test. Those
    // locals must be declared before the Win, so that they are destroyed after it.
    ~Win() { b.tasks->joinAll(); }
    // Sends one event and waits for whatever work it started, so the next line can check the
    // outcome. With a blocked backend this would hang, which is why those tests call buildDisks
    // and OnKey themselves.
    void key(uint16_t code, int32_t value = 1) {
        b.window->OnKey(press(code, value));
        b.tasks->joinAll();
    }
    int sel() {
        base::MutexLock lock(b.app->mu);
        return b.app->sel;
    }
    // Returns a copy, which stays valid after the lock is released and after the window closes its
    // report.
    std::optional<std::vector<reportLine>> report() {
        base::MutexLock lock(b.app->mu);
        return b.app->report;
    }
    builtDisks b;
};

TEST(Window, Record) {
    auto w = New();
    EXPECT_EQ(w->X, 90);
    EXPECT_EQ(w->Y, 60);
    EXPECT_EQ(w->W, 620);
    EXPECT_EQ(w->H, 420);
    EXPECT_EQ(w->Title, "Disks");
    EXPECT_TRUE(w->Animated);
    EXPECT_TRUE(w->Buffered);
    EXPECT_TRUE(w->Draw && w->NeedsRedraw && w->OnRefresh && w->OnKey && w->OnClick);
}

TEST(Window, SelectionKeysAndClicks) {
    Win w(fixedBackend(twoDisks()));
    {
        // The lock lives in its own block and must be gone before the next key call: that call
        // waits for tasks, and a task needing this mutex to store its result could not finish.
        base::MutexLock lock(w.b.app->mu);
        ASSERT_EQ(w.b.app->rows.size(), 4u);  // sda, sda1, sda2, sdb
        EXPECT_TRUE(w.b.app->rows[2].isPart);
        // Rows are one flat list that points back into the devices: dev and part are zero-based
        // indexes, so part 1 is sda2 and dev 1 is sdb.
        EXPECT_EQ(w.b.app->rows[2].part, 1);
        EXPECT_EQ(w.b.app->rows[3].dev, 1);
    }
    w.key(kDown);
    w.key(kDown, 2);  // repeats move too
    w.key(kDown, 0);  // releases do not
    EXPECT_EQ(w.sel(), 2);
    // From row 2 the first press reaches row 3, the last one; the second must stay there instead
    // of wrapping round.
    w.key(kDown);
    w.key(kDown);
    EXPECT_EQ(w.sel(), 3);
    for (int i = 0; i < 6; i++) w.key(kUp);
    EXPECT_EQ(w.sel(), 0);
    w.key(kKeyX);  // no command
    w.key(kEsc);   // no report: nothing
    EXPECT_FALSE(w.report().has_value());
    EXPECT_EQ(w.sel(), 0);

    // The area inside the frame of the 620 × 420 window: 2 pixels narrower and 27 lower.
    Screen s(618, 393);
    wm::Canvas c = s.canvas();
    w.b.window->Draw(c);
    struct {
        int y;
        // Rows start at y = 44 and are 14 high. So 91 falls in row 3 and 59 in row 1, while 43 is
        // just above the list and 100 just below the fourth row; both of those leave the selection
        // at 1.
        int want;
    } clicks[] = {{44 + 14 * 3 + 5, 3}, {44 + 14 + 1, 1}, {43, 1}, {44 + 14 * 4, 1}, {44, 0}};
    for (const auto& k : clicks) {
        w.b.window->OnClick(20, k.y);
        EXPECT_EQ(w.sel(), k.want) << k.y;
    }
}

TEST(Window, NoRowsAndAFailingListing) {
    // With no rows there is no index to move to, so the selection must stay at 0 rather than
    // become −1 or 1.
    Win empty(fixedBackend({}));
    empty.key(kDown);
    empty.key(kUp);
    EXPECT_EQ(empty.sel(), 0);
    {
        base::MutexLock lock(empty.b.app->mu);
        EXPECT_EQ(empty.b.app->msg, "no disks reported by the kernel");
    }
    std::atomic<int> calls{0};
    backend be = fixedBackend(twoDisks());
    be.list = [&calls]() -> base::Result<std::vector<blockdev::Device>> {
        // The first call is the window's opening scan and fails; later ones succeed, so pressing R
        // shows the recovery. The counter is atomic because listing runs on a background thread.
        if (calls++ == 0) return base::Error::New("blockdev: open /sys/block: permission denied");
        return twoDisks();
    };
    Win w(be);
    Screen s(618, 393);
    wm::Canvas c = s.canvas();
    w.b.window->Draw(c);
    s.shot();
    {
        base::MutexLock lock(w.b.app->mu);
        EXPECT_EQ(w.b.app->err, "blockdev: open /sys/block: permission denied");
        EXPECT_TRUE(w.b.app->rows.empty());
    }
    // An 8-pixel strip that starts 28 above the bottom edge, well below the four rows, which end
    // at y = 100. Red from sdb's row can't be mistaken for the error line.
    EXPECT_GT(s.count(0, 393 - 28, 618, 8, kDamaged), 0);  // the footer's error line
    // A successful rescan has to clear the old error as well as fill the rows.
    w.key(kKeyR);
    {
        base::MutexLock lock(w.b.app->mu);
        EXPECT_EQ(w.b.app->err, "");
        EXPECT_EQ(w.b.app->rows.size(), 4u);
    }
    w.b.window->Draw(c);
    s.shot();
    EXPECT_EQ(s.count(0, 393 - 28, 618, 8, kDamaged), 0);
    // sdb's damaged table colours its row; sda's healthy one does not.
    EXPECT_GT(s.count(0, 44 + 14 * 3, 618, 14, kDamaged), 0);
    EXPECT_EQ(s.count(0, 44, 618, 14, kDamaged), 0);
    EXPECT_GT(s.count(0, 44, 618, 14, kDisk), 0);
    // sda1 is mounted and 50 % full: its bar is drawn in the good colour at W − 96.
    EXPECT_EQ(s.count(618 - 96, 44 + 14 + 4, 88, 6, kGood), 44 * 6);
}

TEST(Window, VerifyOpensAReportThatStaysUntilEsc) {
    blockdev::CheckResult res;
    res.Targets = {target("sda1", "fat32", cleanReport("fat32"))};
    std::vector<std::string> paths;
    // The check runs on a background thread, so the recorded paths need their own lock; the app's
    // mutex does not cover them.
    base::Mutex pathsMu;
    backend be = fixedBackend(twoDisks(), res);
    be.check = [&](const std::string& p) {
        base::MutexLock lock(pathsMu);
        paths.push_back(p);
        return base::Result<blockdev::CheckResult>(res);
    };
    Win w(be);
    ASSERT_TRUE(w.b.window->WantsEscape);
    EXPECT_FALSE(w.b.window->WantsEscape());  // Esc closes the window
    // Selects the row whose path the check must receive.
    w.key(kDown);                             // sda1
    w.key(kKeyV);
    auto rep = w.report();
    ASSERT_TRUE(rep.has_value());
    EXPECT_TRUE(w.b.window->WantsEscape());  // Esc closes the report
    EXPECT_EQ(rep->front().text, "/dev/sda1");
    EXPECT_EQ(rep->back().text, "verdict: clean — no problems found · 1 check(s) not run");
    {
        base::MutexLock lock(w.b.app->mu);
        EXPECT_EQ(w.b.app->reportTitle, "verify sda1");
        // The progress message and the busy flag must both be reset once the report is stored, or
        // the window would go on looking occupied.
        EXPECT_EQ(w.b.app->msg, "");
        EXPECT_FALSE(w.b.app->busy);
    }
    Screen s(618, 393);
    wm::Canvas c = s.canvas();
    w.b.window->Draw(c);
    s.shot();
    EXPECT_GT(s.count(0, 44, 618, 393 - 60, kGood), 0);  // the clean lines read as success

    // Scrolling is held within the report; clicks and rescans leave it open.
    const int n = static_cast<int>(rep->size());
    // Three presses more than there are lines: the top line stops at n − 1, so at least the last
    // line stays in view.
    for (int i = 0; i < n + 3; i++) w.key(kDown);
    {
        base::MutexLock lock(w.b.app->mu);
        EXPECT_EQ(w.b.app->reportTop, n - 1);
    }
    // One step back to n − 2, a value that a click or a rescan resetting the scroll position would
    // visibly change.
    w.key(kUp);
    w.b.window->OnClick(10, 44 + 14 * 3);
    w.key(kKeyR);
    EXPECT_TRUE(w.report().has_value());
    EXPECT_EQ(w.sel(), 1);
    {
        base::MutexLock lock(w.b.app->mu);
        // Still n − 2, and the selection above is still 1: the click on row 3 and the rescan
        // touched neither.
        EXPECT_EQ(w.b.app->reportTop, n - 2);
    }
    w.key(kEsc);
    EXPECT_FALSE(w.report().has_value());
    EXPECT_FALSE(w.b.window->WantsEscape());
    {
        base::MutexLock lock(w.b.app->mu);
        // Closing resets position and title, so the next report starts at its top.
        EXPECT_EQ(w.b.app->reportTop, 0);
        EXPECT_EQ(w.b.app->reportTitle, "");
    }
    // With the report gone, Up moves the selection again, from sda1 to sda; the second recorded
    // path proves it.
    w.key(kUp);  // the list again
    w.key(kKeyV);
    base::MutexLock lock(pathsMu);
    EXPECT_EQ(paths, (std::vector<std::string>{"/dev/sda1", "/dev/sda"}));
}

// A check that blocks until the test lets it go, counting its calls.
struct Gate {
    // Used as a one-shot latch: Wait blocks until Cancel is called, and calls after that pass
    // straight through.
    base::CancelToken open;
    std::atomic<int> calls{0};
    backend wrap(backend be) {
        // Holds a plain pointer to the gate, so the gate must outlive each check that goes through
        // it.
        be.check = [this](const std::string&) {
            // Counted before the wait, so a test can poll the counter to learn that a verify has
            // reached the gate.
            calls++;
            open.Wait();
            return base::Result<blockdev::CheckResult>(blockdev::CheckResult{});
        };
        return be;
    }
};

TEST(Window, SlowVerifyKeepsTheWindowResponsiveAndRunsOnce) {
    Gate gate;
    // Not a Win, whose key method joins the tasks and would hang on the closed gate.
    auto b = buildDisks(gate.wrap(fixedBackend(twoDisks())));
    b.tasks->joinAll();
    b.window->OnKey(press(kKeyV));
    b.window->OnKey(press(kKeyV));  // ignored: one verify at a time
    // Waits at most 200 × 5 ms = 1 s for the background thread to start; if it doesn't, the next
    // check fails instead of the test hanging.
    for (int i = 0; i < 200 && gate.calls.load() == 0; i++) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(gate.calls.load(), 1);
    // Keys, draws and the redraw query go on while the disk is slow.
    auto t0 = std::chrono::steady_clock::now();
    b.window->OnKey(press(kDown));
    Screen s(618, 393);
    wm::Canvas c = s.canvas();
    b.window->Draw(c);
    // The query uses up the pending change: the first call reports it, and the second, with
    // nothing new in between, returns false.
    EXPECT_TRUE(b.window->NeedsRedraw());
    EXPECT_FALSE(b.window->NeedsRedraw());
    // The gate opens only further down, so a call that waited for the verify would hang here; the
    // bound catches calls that are merely slow.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    {
        base::MutexLock lock(b.app->mu);
        EXPECT_TRUE(b.app->busy);
        EXPECT_EQ(b.app->msg, "verifying sda — reading, never writing");
        EXPECT_EQ(b.app->sel, 1);
        EXPECT_FALSE(b.app->report.has_value());
    }
    // A third press, now that the verify is certainly running, must be ignored too.
    b.window->OnKey(press(kKeyV));
    // Must come before the join, which waits for the blocked check.
    gate.open.Cancel();
    b.tasks->joinAll();
    // Counted again after the join, when a wrongly queued second verify would have run as well.
    EXPECT_EQ(gate.calls.load(), 1);
    base::MutexLock lock(b.app->mu);
    EXPECT_FALSE(b.app->busy);
    ASSERT_TRUE(b.app->report.has_value());
    // The title still names sda although the selection moved to sda1 meanwhile: the target is
    // fixed when V is pressed.
    EXPECT_EQ(b.app->reportTitle, "verify sda");
}

TEST(Window, SlowListingDoesNotHoldTheConstructor) {
    base::CancelToken open;
    backend be = fixedBackend(twoDisks());
    be.list = [&open]() -> base::Result<std::vector<blockdev::Device>> {
        open.Wait();
        return twoDisks();
    };
    auto t0 = std::chrono::steady_clock::now();
    // Has to return while list is still blocked, and the draw below must cope with a window that
    // has no rows yet.
    auto b = buildDisks(be);
    Screen s(618, 393);
    wm::Canvas c = s.canvas();
    b.window->Draw(c);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    {
        base::MutexLock lock(b.app->mu);
        EXPECT_FALSE(b.app->listed);
        // Counts scans under way; together with listed it tells "still loading" from "no disks".
        EXPECT_EQ(b.app->scans, 1);
    }
    open.Cancel();
    b.tasks->joinAll();
    base::MutexLock lock(b.app->mu);
    EXPECT_TRUE(b.app->listed);
    EXPECT_EQ(b.app->scans, 0);
    EXPECT_EQ(b.app->rows.size(), 4u);
}

TEST(Window, ClosingWhileAVerifyRunsDoesNotWait) {
    auto gate = std::make_shared<Gate>();
    // Keeps the state alive past the window, so the test can see what the verify stores
    // afterwards.
    std::shared_ptr<disksApp> app;
    {
        // A Win would not do: its destructor joins the tasks, which is the very wait that must not
        // happen here.
        auto b = buildDisks(gate->wrap(fixedBackend(twoDisks())));
        b.tasks->joinAll();
        app = b.app;
        b.window->OnKey(press(kKeyV));
        // Makes sure the close below happens during the check and not before it has begun.
        for (int i = 0; i < 200 && gate->calls.load() == 0; i++) std::this_thread::sleep_for(5ms);
    }  // the window and its task set go; the verify still runs
    // Opened only after the window is gone. Had closing it waited for the verify, this line would
    // not be reached.
    gate->open.Cancel();
    for (int i = 0; i < 400; i++) {
        {
            // There is no task set left to join, so the test polls for up to 400 × 5 ms = 2 s. The
            // lock covers just the look, not the sleep, to let the verify store its report.
            base::MutexLock lock(app->mu);
            if (app->report) break;
        }
        std::this_thread::sleep_for(5ms);
    }
    base::MutexLock lock(app->mu);
    EXPECT_TRUE(app->report.has_value());  // it finished and stored its result
}

// ---- real images beside the peers ----

// A temporary folder of image files made by the system's own disk tools.
class Images : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* tool : {"/usr/sbin/sgdisk", "/usr/sbin/mke2fs", "/usr/sbin/mkfs.fat",
                                 "/usr/sbin/e2fsck", "/usr/sbin/fsck.fat"}) {
            // Skipping in SetUp leaves out the test body, but TearDown still runs; dir_ is then
            // empty, hence the check there.
            if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not installed";
        }
        char tmpl[] = "/tmp/diskapp_test_XXXXXX";
        // mkdtemp writes the final name into the buffer, so it has to be a writable array.
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code form keeps a failed cleanup from throwing.
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    // The tool's exit code; stdout and stderr go nowhere.
    int run(std::vector<std::string> argv) {
        base::SpawnOptions opts;
        opts.path = argv[0];
        opts.argv = argv;
        auto child = base::Spawn(opts);
        // −1 covers a failed start, a failed wait and an end by signal. Real exit codes are not
        // negative, so callers can tell the two apart.
        if (!child.ok()) return -1;
        auto st = child->Wait();
        if (!st.ok()) return -1;
        return st->kind == base::ExitStatus::Kind::Exited ? st->code : -1;
    }
    void sparse(const std::string& p, uint64_t bytes) {
        // Cutting to zero first drops old contents; growing the file again yields zeros without
        // writing them out.
        std::filesystem::resize_file(p, 0);
        std::filesystem::resize_file(p, bytes);
    }
    void create(const std::string& p, uint64_t bytes) {
        // resize_file needs an existing file, so an empty one is made first.
        std::ofstream(p).close();
        sparse(p, bytes);
    }
    // Overwrites `bytes` at `offset` of the file.
    void poke(const std::string& p, uint64_t offset, const std::string& bytes) {
        // Opening for both reading and writing keeps the rest of the file; writing alone would
        // truncate it.
        std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(offset));
        f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    // Copies a file system image into the disk image at `offset`.
    void place(const std::string& fs, const std::string& disk, uint64_t offset) {
        std::ifstream in(fs, std::ios::binary);
        std::string bytes(static_cast<size_t>(std::filesystem::file_size(fs)), '\0');
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        poke(disk, offset, bytes);
    }
    // The window over these images: listed by inspecting them, checked as the machine would.
    backend imageBackend(std::vector<std::string> images) {
        // Keeps the real check and swaps only the listing, so the window shows the test's images
        // instead of the machine's own disks.
        backend be = machineBackend();
        be.list = [images]() -> base::Result<std::vector<blockdev::Device>> {
            std::vector<blockdev::Device> out;
            for (const auto& p : images) out.push_back(TRY(blockdev::Inspect(p)));
            return out;
        };
        return be;
    }
    std::string verdictOf(const std::string& image) {
        auto lines = verifyLines(machineBackend(), image);
        return lines.empty() ? std::string() : lines.back().text;
    }

    std::string dir_;
};

// Each verdict beside the peer checker's exit code (0: clean, 4 or 1: errors left).
TEST_F(Images, VerdictsAgreeWithThePeerCheckers) {
    const std::string ext2Clean = path("clean.ext2"), ext2Bad = path("bad.ext2");
    const std::string fatClean = path("clean.fat"), fatBad = path("bad.fat");
    for (const auto& p : {ext2Clean, ext2Bad}) {
        // 16 MiB. The fixed block size of 1024 below is what puts the group descriptor at byte
        // 2048.
        create(p, 16 << 20);
        ASSERT_EQ(run({"/usr/sbin/mke2fs", "-q", "-F", "-t", "ext2", "-b", "1024", p}), 0);
    }
    for (const auto& p : {fatClean, fatBad}) {
        create(p, 40 << 20);
        // At one sector per cluster, 40 MiB gives about 80,000 clusters, above the 65,525 that
        // FAT32 needs.
        ASSERT_EQ(run({"/usr/sbin/mkfs.fat", "-F", "32", "-s", "1", "-n", "EFI", p}), 0);
    }
    // ext2 with 1 KiB blocks: group 0's descriptor at byte 2048, its free-block count at +12.
    poke(ext2Bad, 2048 + 12, std::string("\x07\x00", 2));
    // FAT32: entry 10 of the first FAT, which starts after the reserved sectors (a 16-bit
    // count at byte 14 of the boot sector), made to point past the volume.
    {
        std::ifstream in(fatBad, std::ios::binary);
        char rs[2];
        in.seekg(14);
        in.read(rs, 2);
        // The casts stop bytes of 0x80 and above from turning negative before they are combined.
        uint64_t reserved = static_cast<uint8_t>(rs[0]) | static_cast<uint8_t>(rs[1]) << 8;
        // Entries are 4 bytes each: with 32 reserved sectors, for example, this is 32 × 512 + 40 =
        // 16424. The value 0x0FFFFFF0 lies below the bad-cluster and end-of-chain marks, so it
        // reads as a link to a cluster that doesn't exist.
        poke(fatBad, reserved * 512 + 4 * 10, std::string("\xf0\xff\xff\x0f", 4));
    }

    struct {
        std::string image;
        std::vector<std::string> peer;
    } cases[] = {
        {ext2Clean, {"/usr/sbin/e2fsck", "-n", "-f", ext2Clean}},
        {ext2Bad, {"/usr/sbin/e2fsck", "-n", "-f", ext2Bad}},
        {fatClean, {"/usr/sbin/fsck.fat", "-n", fatClean}},
        {fatBad, {"/usr/sbin/fsck.fat", "-n", fatBad}},
    };
    for (const auto& c : cases) {
        // The peer goes first, so it must not repair anything: -n makes both tools leave the image
        // as it is, and -f makes e2fsck look even at a volume marked clean.
        int peer = run(c.peer);
        ASSERT_GE(peer, 0) << c.image;
        std::string verdict = verdictOf(c.image);
        // Compares two yes-or-no answers, so a false alarm fails as surely as a missed error. The
        // next check does the same for the word PROBLEM, which rules out a verdict that is
        // neither.
        EXPECT_EQ(verdict.starts_with("verdict: clean — no problems found"), peer == 0)
            << c.image << ": " << verdict << " beside exit code " << peer;
        EXPECT_EQ(verdict.find("PROBLEM") != std::string::npos, peer != 0) << c.image;
    }
}

// A GPT disk made with sgdisk holding both kinds, verified from its row in the window, and
// the same disk with a damaged primary header.
TEST_F(Images, PartitionedDiskThroughTheWindow) {
    const std::string disk = path("disk.img"), esp = path("esp.fat"), data = path("data.ext2");
    create(disk, 64 << 20);
    // Start 0 lets sgdisk choose the second partition's first sector, so the offsets are read back
    // with Inspect below. Only partition 1 gets a name, which is why just its heading carries
    // brackets.
    ASSERT_EQ(run({"/usr/sbin/sgdisk", "-n", "1:2048:+40M", "-t", "1:ef00", "-c", "1:esp", "-n",
                   "2:0:+16M", "-t", "2:8300", disk}),
              0);
    create(esp, 40 << 20);
    ASSERT_EQ(run({"/usr/sbin/mkfs.fat", "-F", "32", "-s", "1", esp}), 0);
    create(data, 16 << 20);
    ASSERT_EQ(run({"/usr/sbin/mke2fs", "-q", "-F", "-t", "ext2", "-b", "1024", "-L", "data", data}),
              0);
    auto table = blockdev::Inspect(disk);
    ASSERT_TRUE(table.ok());
    ASSERT_EQ(table->Parts.size(), 2u);
    // The images are exactly as large as their partitions, 40 and 16 MiB, and must be in place
    // before the window's first scan.
    place(esp, disk, table->Parts[0].StartLBA * 512);
    place(data, disk, table->Parts[1].StartLBA * 512);

    Win w(imageBackend({disk}));
    {
        base::MutexLock lock(w.b.app->mu);
        ASSERT_EQ(w.b.app->rows.size(), 3u);
        // The label "data" is the file system's, set with mke2fs -L, as the partition itself has
        // no name.
        EXPECT_TRUE(partRowText(w.b.app->devs[0].Parts[1], true)
                        .starts_with(" └disk.img2       16M  ext2   data       not mounted"));
    }
    w.key(kKeyV);  // the disk row: both partitions
    auto rep = w.report();
    ASSERT_TRUE(rep.has_value());
    std::vector<std::string> lines = texts(*rep);
    EXPECT_EQ(lines[0], disk);
    EXPECT_TRUE(lines[1].starts_with("GPT: healthy · 2 partition(s) · disk ")) << lines[1];
    EXPECT_EQ(lines[3], "disk.img partition 1 (esp) — fat32");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "disk.img partition 2 — ext2"), lines.end());
    EXPECT_TRUE(lines.back().starts_with("verdict: clean — no problems found")) << lines.back();

    // The report has to close first; while it is open, Down would scroll it instead of moving to
    // row 2.
    w.key(kEsc);
    w.key(kDown);
    w.key(kDown);
    w.key(kKeyV);  // the second partition alone
    lines = texts(*w.report());
    // Counts volume headings: the healthy table line mentions partitions but has no dash, and the
    // verdict has a dash but no "partition". One match means that partition 1 was left out.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) {
                                return l.find(" — ") != std::string::npos &&
                                       l.find("partition") != std::string::npos;
                            }),
              1);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "disk.img partition 2 — ext2"), lines.end());

    // A damaged primary header: flagged on the row, in the detail and in the report.
    poke(disk, 512 + 16, std::string("\xde\xad", 2));
    w.key(kEsc);
    // The row text comes from the last scan, so the damage shows there only after a rescan.
    w.key(kKeyR);
    {
        base::MutexLock lock(w.b.app->mu);
        ASSERT_FALSE(w.b.app->devs.empty());
        EXPECT_NE(deviceRowText(w.b.app->devs[0]).find("gpt DAMAGED"), std::string::npos);
        EXPECT_NE(diskDetail(w.b.app->devs[0]).find("  ! primary header checksum"),
                  std::string::npos);
    }
    // Back from row 2 to the disk row; the spare press stops at the top.
    for (int i = 0; i < 3; i++) w.key(kUp);
    w.key(kKeyV);
    lines = texts(*w.report());
    EXPECT_TRUE(lines[1].starts_with("GPT: DAMAGED — primary header checksum")) << lines[1];
    EXPECT_NE(lines.back().find("PROBLEM(S) found"), std::string::npos);
}

}  // namespace
}  // namespace zelko::diskapp::internal
