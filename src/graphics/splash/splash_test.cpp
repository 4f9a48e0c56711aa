/*
 * Runs the splash against a fake machine and checks the pixels it presents, the lines it records
 * and what it does to the console. The fixture installs that machine before each test: temporary
 * proc and sys trees, a framebuffer over a byte vector, and a pipe in place of the console. Its
 * callbacks read the fixture's fields when called, so a test sets a field or writes a file and
 * then opens a splash or asks for the hardware lines. Pixels are checked by counting a colour
 * inside a rectangle, which leaves the glyph shapes free to change.
 */
#include "graphics/splash/splash.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/kd.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "base/testing.h"
#include "graphics/splash/internal/machine.h"

namespace zelko::splash {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr framebuffer::Color kBackground = 0xFF05060A;
constexpr framebuffer::Color kRule = 0xFF1E2A1E;
constexpr framebuffer::Color kText = 0xFFCBD3C0;
constexpr framebuffer::Color kStatus = 0xFF8FB87A;

// A hardware tree of its own (proc/ and sys/), an in-memory screen whose memory shows what
// was presented, and a console that is a pipe.
class SplashTest : public ::testing::Test {
  protected:
    SplashTest() {
        char tmpl[] = "/tmp/splash_test.XXXXXX";
        // mkdtemp fills in the X's of the local buffer and returns a pointer to it; dir_ keeps its
        // own copy of the path.
        dir_ = ::mkdtemp(tmpl);
        fs::create_directories(dir_ + "/proc");
        fs::create_directories(dir_ + "/sys/class/net");
        fs::create_directories(dir_ + "/sys/block");
        internal::Machine m;
        // The lambdas capture the fixture and look at its fields at each call, so a test can
        // change fbOK, consoleOK or cpus after construction.
        m.openFB = [this]() -> base::Result<std::unique_ptr<framebuffer::FB>> {
            if (!fbOK) return base::Error::New("framebuffer: open /dev/fb0: no such device");
            // The framebuffer presents into the fixture's own vector, at kW * 4 bytes a row, where
            // shown() reads it back.
            return framebuffer::FB::NewMemFB(screen, kW, kH, kW * 4, nullptr);
        };
        m.procDir = dir_ + "/proc";
        m.sysDir = dir_ + "/sys";
        m.logicalCPUs = [this] { return cpus; };
        m.openConsole = [this] {
            if (!consoleOK) return -1;
            int p[2];
            // The splash gets the write end as its console and closes it in Stop; the fixture
            // keeps the read end. Without O_NONBLOCK, reading while the pipe is empty and its
            // write end open would hang the test.
            if (::pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
            consoleRead = p[0];
            return p[1];
        };
        // Records each mode in order and reports success, so a test can check both which switches
        // were made and how many.
        m.setConsoleMode = [this](int, int mode) {
            modes.push_back(mode);
            return 0;
        };
        scoped_ = std::make_unique<internal::ScopedMachine>(std::move(m));
    }
    ~SplashTest() override {
        // The earlier machine goes back first, because the installed one holds lambdas that point
        // into this fixture.
        scoped_.reset();
        if (consoleRead >= 0) ::close(consoleRead);
        fs::remove_all(dir_);
    }

    // Replaces earlier content. The stream is a temporary, closed at the end of the statement, so
    // the text is on disk before the next read.
    void put(const std::string& rel, const std::string& text) {
        fs::create_directories(fs::path(dir_ + "/" + rel).parent_path());
        std::ofstream(dir_ + "/" + rel) << text;
    }
    std::vector<std::string> hardware() {
        return internal::HardwareLines(internal::CurrentMachine());
    }
    // What the screen shows at (x, y).
    framebuffer::Color shown(int x, int y) const {
        const uint8_t* p = screen.data() + (static_cast<size_t>(y) * kW + x) * 4;
        // The bytes lie in memory as blue, green, red and a fourth that is ignored; alpha is
        // forced to 0xFF so that the result compares equal to the constants above.
        return 0xFF000000u | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
    }
    // How many pixels of colour c the screen shows in [x0, x1) × [y0, y1).
    int count(int x0, int y0, int x1, int y1, framebuffer::Color c) const {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) n += shown(x, y) == c;
        return n;
    }
    // One read of up to 64 bytes, which uses up what it returns. An empty pipe, a closed one and a
    // failed read all give "".
    std::string consoleBytes() const {
        char buf[64];
        const ssize_t n = ::read(consoleRead, buf, sizeof buf);
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
    }

    // Small, yet tall enough for ten text rows: they start at y 70, 88 and so on to 232, and the
    // last ends exactly at 240.
    static constexpr int kW = 320, kH = 240;
    std::vector<uint8_t> screen = std::vector<uint8_t>(kW * kH * 4);
    bool fbOK = true, consoleOK = true;
    int cpus = 4;
    int consoleRead = -1;
    std::vector<int> modes;
    std::string dir_;

  private:
    std::unique_ptr<internal::ScopedMachine> scoped_;
};

TEST_F(SplashTest, CPULine) {
    struct row {
        const char* cpuinfo;  // null: no file
        const char* want;
    };
    // In order: no model name, so the count comes from cpus; two models, where the first wins and
    // is trimmed; a model without processors, so cpus again; keys that must match whole after
    // trimming, with an empty model that still counts as found; and no file.
    const row rows[] = {
        {"processor\t: 0\nvendor_id : X\n\nprocessor\t: 1\n\nprocessor : 2\n\nprocessor:3\n",
         "CPU: 4 logical threads"},
        {"processor\t: 0\nmodel name\t: Zen Core 7  \nprocessor\t: 1\nmodel name\t: Other\n",
         "CPU: Zen Core 7 (2 threads)"},
        {"model name : Lone\n", "CPU: Lone (4 threads)"},
        {"processors : 9\n processor : 1\nmodel name:\n", "CPU:  (1 threads)"},
        {nullptr, "CPU: 4 logical threads"},
    };
    for (const row& r : rows) {
        // Removes the previous row's file, which the row without one would otherwise read.
        fs::remove(dir_ + "/proc/cpuinfo");
        if (r.cpuinfo) put("proc/cpuinfo", r.cpuinfo);
        std::vector<std::string> lines = hardware();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], r.want) << (r.cpuinfo ? r.cpuinfo : "(no file)");
    }
}

// Each source has entries to be passed over before the one expected. By name, eth0 comes first but
// has no address, so eth1 is taken ahead of wlan0; nvme0n1 has size 0, so vda is the first disk.
// 16384000 kB gives 16000 MB, and the second MemTotal is never reached.
TEST_F(SplashTest, HardwareLinesInOrderWithoutGaps) {
    put("proc/cpuinfo", "processor : 0\n");
    put("proc/meminfo", "MemFree: 5 kB\nMemTotal:       16384000 kB\nMemTotal: 1 kB\n");
    put("sys/class/net/lo/address", "00:00:00:00:00:00\n");
    put("sys/class/net/wlan0/address", "aa:bb:cc:dd:ee:ff\n");
    put("sys/class/net/eth1/address", " 52:54:00:12:34:56 \n");
    fs::create_directories(dir_ + "/sys/class/net/eth0");  // no address file
    put("sys/block/loop0/size", "41943040\n");
    put("sys/block/ram0/size", "41943040\n");
    put("sys/block/sr0/size", "41943040\n");
    put("sys/block/nvme0n1/size", "0\n");
    put("sys/block/vda/size", "41943040\n");
    put("sys/block/vdb/size", "1000\n");
    EXPECT_THAT(hardware(), ElementsAre("CPU: 4 logical threads", "DRAM: 16000 MB detected",
                                        "NIC: eth1 (52:54:00:12:34:56)", "DISK: /dev/vda (20 GB)"));

    // Now a MemTotal without a number and a missing net directory each drop their line and leave
    // no gap. vdb has only 1000 sectors, which rounds down to 0 GB but still counts as a disk.
    fs::remove_all(dir_ + "/sys/block/vda");
    put("proc/meminfo", "MemTotal:\n");
    fs::remove_all(dir_ + "/sys/class/net");
    EXPECT_THAT(hardware(), ElementsAre("CPU: 4 logical threads", "DISK: /dev/vdb (0 GB)"));
}

TEST_F(SplashTest, BannerShowsFillRuleAndHardwareLines) {
    ASSERT_OK_AND_ASSIGN(std::unique_ptr<Splash> sp, Splash::Open());
    EXPECT_EQ(shown(0, 0), kBackground);
    EXPECT_EQ(shown(kW - 1, kH - 1), kBackground);
    // The rule: one row at y 58 from x 30, w − 60 wide.
    EXPECT_EQ(count(0, 58, kW, 59, kRule), kW - 60);
    // The same count as over the full row, so no pixel of the rule lies outside its 30-pixel
    // margins.
    EXPECT_EQ(count(30, 58, kW - 30, 59, kRule), kW - 60);
    EXPECT_EQ(count(0, 57, kW, 58, kRule) + count(0, 59, kW, 60, kRule), 0);

    // The fixture's trees are empty, so only the CPU line is left, with its count taken from cpus.
    ASSERT_THAT(sp->Lines(), ElementsAre(Line{"CPU: 4 logical threads", "OK"}));
    // The line at y 70, its "OK" right-aligned ending 30 pixels from the right edge.
    EXPECT_GT(count(30, 70, kW - 46, 78, kText), 0);
    EXPECT_GT(count(kW - 46, 70, kW - 30, 78, kStatus), 0);
    // "OK" is 16 pixels wide and must stay within x 274 to 290; no pixel of its colour may appear
    // on either side.
    EXPECT_EQ(count(0, 60, kW - 46, kH, kStatus) + count(kW - 30, 60, kW, kH, kStatus), 0);
    EXPECT_EQ(count(0, 78, kW, kH, kText), 0);
}

TEST_F(SplashTest, MarkAppendsPhaseLines) {
    ASSERT_OK_AND_ASSIGN(std::unique_ptr<Splash> sp, Splash::Open());
    const std::vector<uint8_t> before = screen;
    // An unknown phase must change neither the pixels nor the list.
    sp->Mark("storage", "mounted");
    EXPECT_EQ(screen, before);
    EXPECT_EQ(sp->Lines().size(), 1u);

    // Deliberately not in boot order: the lines follow the order of the calls.
    sp->Mark("services", "19 up");
    sp->Mark("network", "online");
    sp->Mark("kernel", "ready");
    sp->Mark("ready", "");
    EXPECT_THAT(
        sp->Lines(),
        ElementsAre(Line{"CPU: 4 logical threads", "OK"}, Line{"svchost: 19 up", "OK"},
                    Line{"NIC: eth0 — online", "OK"}, Line{"ZelkoKernel: ready", "OK"},
                    Line{"All phases initialized", "OK"}, Line{"Handing off to desktop", ""}));
    // Rows at 70, 88, 106, ...: each shown with its status, the last without one.
    for (int row = 0; row < 6; ++row) {
        const int y = 70 + 18 * row;
        EXPECT_GT(count(30, y, kW - 46, y + 8, kText), 0) << "row " << row;
        // Only the sixth line, row 5, has an empty status, so its status columns must stay bare.
        EXPECT_EQ(count(kW - 46, y, kW - 30, y + 8, kStatus) > 0, row < 5) << "row " << row;
    }
}

// Three threads add 20 lines each to the one CPU line, 61 in all. Two marks sharing a row would
// leave another row without its status.
TEST_F(SplashTest, ConcurrentMarksGetRowsOfTheirOwn) {
    ASSERT_OK_AND_ASSIGN(std::unique_ptr<Splash> sp, Splash::Open());
    std::vector<std::thread> markers;
    for (const char* phase : {"kernel", "services", "network"}) {
        markers.emplace_back([&sp, phase] {
            for (int i = 0; i < 20; ++i) sp->Mark(phase, "x");
        });
    }
    // All threads must end before the pixels are read, since shown() takes no lock.
    for (std::thread& t : markers) t.join();
    EXPECT_EQ(sp->Lines().size(), 61u);
    // Rows below the bottom are not shown; every one on screen has its status.
    for (int y = 70; y + 8 <= kH; y += 18) {
        EXPECT_GT(count(kW - 46, y, kW - 30, y + 8, kStatus), 0) << "y " << y;
    }
}

TEST_F(SplashTest, StopReleasesTheConsoleOnce) {
    ASSERT_OK_AND_ASSIGN(std::unique_ptr<Splash> sp, Splash::Open());
    EXPECT_THAT(modes, ElementsAre(KD_GRAPHICS));
    const std::vector<uint8_t> shownBefore = screen;
    sp->Stop();
    EXPECT_THAT(modes, ElementsAre(KD_GRAPHICS, KD_TEXT));
    // The splash has closed its end by now, but bytes already written to a pipe can still be read.
    EXPECT_EQ(consoleBytes(), "\x1b[2J\x1b[H");
    // Stop clears the text console only; the picture stays for whoever takes the framebuffer next.
    EXPECT_EQ(screen, shownBefore);
    sp->Stop();
    EXPECT_EQ(modes.size(), 2u);
    EXPECT_EQ(consoleBytes(), "");
}

TEST_F(SplashTest, HandoffGivesTheFramebufferAway) {
    ASSERT_OK_AND_ASSIGN(std::unique_ptr<Splash> sp, Splash::Open());
    std::unique_ptr<framebuffer::FB> fb = sp->Handoff();
    ASSERT_NE(fb, nullptr);
    EXPECT_EQ(fb->W(), kW);
    EXPECT_THAT(modes, ElementsAre(KD_GRAPHICS, KD_TEXT));
    const std::vector<uint8_t> before = screen;
    // After the handoff the screen belongs to the new owner, so a late Mark must not draw on it,
    // and its lines are not recorded either.
    sp->Mark("ready", "");
    EXPECT_EQ(screen, before);
    EXPECT_EQ(sp->Lines().size(), 1u);
    EXPECT_EQ(sp->Handoff(), nullptr);
    // Handoff has already stopped the splash, so no third mode switch may follow.
    sp->Stop();
    EXPECT_EQ(modes.size(), 2u);
}

TEST_F(SplashTest, WorksWithoutConsoleAndFailsWithoutFramebuffer) {
    consoleOK = false;
    ASSERT_OK_AND_ASSIGN(std::unique_ptr<Splash> sp, Splash::Open());
    EXPECT_THAT(modes, IsEmpty());
    sp->Stop();
    EXPECT_THAT(modes, IsEmpty());

    // The console would open this time, so an empty mode list shows that a failed framebuffer ends
    // Open before the console is tried.
    fbOK = false;
    consoleOK = true;
    auto none = Splash::Open();
    EXPECT_THAT(none, base::testing::HasErrorText("framebuffer: open /dev/fb0: no such device"));
    EXPECT_THAT(modes, IsEmpty());
}

}  // namespace
}  // namespace zelko::splash
