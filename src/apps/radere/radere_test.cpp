/*
 * Runs the display stack over in-memory screens and fake input and console devices, and checks
 * which display opens, who closes it, what a snapshot shows and how the saved scale is kept. The
 * StackTest fixture installs its fakes as the process's devices; they read the fixture's flags
 * when called and record closes, dirty rectangles and console switches for the test to compare.
 * The device record and the active display are shared by the whole process, so the tests close the
 * displays they open before the fixture goes. The last two tests need no fakes.
 */
#include "apps/radere/radere.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/kd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "apps/radere/internal/devices.h"
#include "base/file.h"
#include "base/testing.h"
#include "hid/input/input.h"

namespace zelko::radere {
namespace {

namespace fs = std::filesystem;
using base::testing::HasErrorText;
using base::testing::IsOk;
using ::testing::ElementsAre;
using ::testing::Pair;

// A file that cannot be opened gives an empty string, so a missing file fails the text comparisons
// instead of stopping the test.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// F_GETFD fails on a closed descriptor. The answer holds only until another open reuses the
// number, so check right after the close.
bool fdOpen(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

// A screen in memory, as an fbdev device or a DRM card would map it, that counts its closes.
struct fakeScreen {
    int w = 0, h = 0;
    std::vector<uint8_t> mem;
    int closes = 0;

    // Four bytes a pixel and no padding between rows, which is why the fakes give w * 4 as the
    // pitch.
    fakeScreen(int width, int height)
        : w(width), h(height), mem(static_cast<size_t>(width) * height * 4) {}
    // The function keeps a pointer to this screen, so the screen must stay at its address for as
    // long as an FB may still close it.
    framebuffer::FB::CloseFn closeFn() {
        return [this]() -> base::Result<void> {
            ++closes;
            return {};
        };
    }
};

// The stack's devices made of fakes, in a settings directory of its own.
class StackTest : public ::testing::Test {
  protected:
    StackTest() {
        // mkdtemp writes the chosen name into its argument, so the template has to be a writable
        // array.
        char tmpl[] = "/tmp/radere_test.XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        scoped_ = std::make_unique<internal::ScopedDevices>(devices());
    }
    ~StackTest() override {
        // The previous devices go back before the members that the fakes' lambdas point to are
        // destroyed.
        scoped_.reset();
        fs::remove_all(dir_);
    }

    // The lambdas capture the fixture, not copies of its flags, so a test can change fbdevOK or
    // inputOK between two opens without installing the devices again.
    internal::Devices devices() {
        internal::Devices d;
        d.openFBDev = [this]() -> base::Result<std::unique_ptr<framebuffer::FB>> {
            if (!fbdevOK) return base::Error::New("framebuffer: no fbdev device");
            return framebuffer::FB::NewMemFB(fbdev.mem, fbdev.w, fbdev.h, fbdev.w * 4,
                                             fbdev.closeFn());
        };
        d.openDRM = [this]() -> base::Result<internal::DRMOutput> {
            if (!drmOK) return drmCause;
            internal::DRMOutput out;
            out.mem = card.mem;
            out.w = card.w;
            out.h = card.h;
            out.pitch = card.w * 4;
            out.rateHz = 75;
            out.dirtyRect = [this](int x, int y, int w, int h) { dirty.push_back({x, y, w, h}); };
            out.close = card.closeFn();
            return out;
        };
        d.bestScanoutIsShadow = [this] { return shadow; };
        d.openInput = [this]() -> base::Result<std::unique_ptr<input::Reader>> {
            if (!inputOK) return base::Error::New("input: no readable /dev/input/event* devices");
            // Success with a null reader: a stack must open and close without input devices.
            return std::unique_ptr<input::Reader>();
        };
        // "/dev/null" gives a real descriptor, so a test can ask fdOpen whether the stack closed
        // it.
        d.openConsole = [this] { return consoleOK ? ::open("/dev/null", O_RDWR) : -1; };
        d.setConsoleMode = [this](int fd, int mode) {
            // Recorded before the result is decided, so a refused switch counts as well. Only the
            // switch to graphics can be refused; the one back to text succeeds.
            modes.push_back({fd, mode});
            return graphicsOK || mode != KD_GRAPHICS ? 0 : -1;
        };
        d.settingsDir = dir_ + "/zelko-data/.zelko";
        return d;
    }

    std::string settingsFile() const { return dir_ + "/zelko-data/.zelko/display.json"; }
    void writeSettings(const std::string& text) {
        fs::create_directories(dir_ + "/zelko-data/.zelko");
        std::ofstream(settingsFile(), std::ios::binary) << text;
    }

    // The two screens differ in size so that a width of 64 or 80 tells which one a display or
    // snapshot came from.
    fakeScreen fbdev{64, 48};
    fakeScreen card{80, 60};
    bool fbdevOK = true, drmOK = true, shadow = false, inputOK = true;
    bool consoleOK = false, graphicsOK = true;
    // Kept as a member so that a test can check that this very error is still found inside the
    // wrapped one.
    base::Error drmCause = base::Error::New("drm: no card");
    std::vector<std::array<int, 4>> dirty;
    std::vector<std::pair<int, int>> modes;  // (fd, mode) of each console switch

  private:
    std::string dir_;
    std::unique_ptr<internal::ScopedDevices> scoped_;
};

TEST_F(StackTest, SettingsFileGivesScale) {
    struct row {
        const char* text;  // null: no file
        int want;
    };
    // Anything but a whole number from 1 up that fits an int gives 1. 2.5 is not rounded, and
    // 4294967298 is 2^32 + 2, which would pass as 2 if it were cut to 32 bits.
    const row rows[] = {
        {nullptr, 1},
        {R"({"scale": 3})", 3},
        {R"({"scale": 0})", 1},
        {R"({"scale": -2})", 1},
        {R"({"scale": )", 1},
        {"not json", 1},
        {R"({"scale": 2.5})", 1},
        {R"({"scale": 1e300})", 1},
        {R"({"scale": 4294967298})", 1},
        {R"({"scale": "3"})", 1},
        {R"([3])", 1},
        {R"({"other": 3})", 1},
        {R"({"scale": null})", 1},
    };
    for (const row& r : rows) {
        // Removes the previous row's file so that a null row really finds none; removing a missing
        // file is no error.
        fs::remove(settingsFile());
        if (r.text != nullptr) writeSettings(r.text);
        EXPECT_EQ(LoadDisplaySettings(), r.want) << (r.text ? r.text : "(no file)");
    }
}

TEST_F(StackTest, SaveWritesTheExactTextAndMakesTheDirectory) {
    ASSERT_THAT(SaveDisplaySettings(0), IsOk());
    EXPECT_EQ(readAll(settingsFile()), "{\n  \"scale\": 1\n}");
    // The text is written beside the file and renamed over it, so no temporary file may remain
    // after a successful save.
    EXPECT_FALSE(fs::exists(settingsFile() + ".tmp"));
    struct stat st {};
    ASSERT_EQ(::stat(settingsFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    ASSERT_THAT(SaveDisplaySettings(12), IsOk());
    EXPECT_EQ(readAll(settingsFile()), "{\n  \"scale\": 12\n}");
    EXPECT_EQ(LoadDisplaySettings(), 12);
    ASSERT_THAT(SaveDisplaySettings(-5), IsOk());
    EXPECT_EQ(LoadDisplaySettings(), 1);
}

TEST_F(StackTest, SaveReportsAnUnwritableDirectory) {
    // A file where the settings directory's parent should be.
    fs::remove_all(fs::path(settingsFile()).parent_path().parent_path());
    // A regular file in the way makes creating the directory fail for root too, which permission
    // bits would not.
    std::ofstream(fs::path(settingsFile()).parent_path().parent_path()) << "x";
    EXPECT_FALSE(SaveDisplaySettings(2).ok());
}

TEST_F(StackTest, OpenDisplayChoosesByModeAndShadow) {
    struct row {
        DisplayMode mode;
        bool shadow, fbdevOK, drmOK;
        std::string_view want;  // a backend, else the error text
    };
    // The shadow flag counts only in automatic mode: kModeFBDev with a shadow still gives fbdev.
    // kModeDRM has no fallback, even when fbdev would open, and an unknown mode such as 7 acts as
    // fbdev first. When both fail, the causes stand in the order tried. The doubled "drm: drm:" is
    // the stack's own prefix followed by the text of drmCause.
    const row rows[] = {
        {kModeAuto, false, true, true, kBackendFB},
        {kModeAuto, true, true, true, kBackendDRM},
        {kModeAuto, true, true, false, kBackendFB},
        {kModeAuto, false, false, true, kBackendDRM},
        {kModeDRM, false, true, true, kBackendDRM},
        {kModeDRM, false, true, false, "radere: drm: drm: no card"},
        {kModeFBDev, true, true, true, kBackendFB},
        {kModeFBDev, false, false, true, kBackendDRM},
        {7, true, true, true, kBackendFB},
        {kModeAuto, false, false, false,
         "radere: no display: fbdev (framebuffer: no fbdev device); drm (radere: drm: drm: no "
         "card)"},
        {kModeAuto, true, false, false,
         "radere: no display: drm (radere: drm: drm: no card); fbdev (framebuffer: no fbdev "
         "device)"},
        {kModeFBDev, true, false, false,
         "radere: no display: fbdev (framebuffer: no fbdev device); drm (radere: drm: drm: no "
         "card)"},
    };
    for (const row& r : rows) {
        shadow = r.shadow;
        fbdevOK = r.fbdevOK;
        drmOK = r.drmOK;
        SCOPED_TRACE(::testing::Message() << "mode " << r.mode << " shadow " << r.shadow
                                          << " fbdev " << r.fbdevOK << " drm " << r.drmOK);
        auto d = OpenDisplay(r.mode);
        // Backend names begin "radere-" and error texts "radere:", so the prefix tells which kind
        // of result the row expects.
        if (r.want.starts_with("radere-")) {
            ASSERT_THAT(d, IsOk());
            EXPECT_EQ((*d)->Backend(), r.want);
            ASSERT_THAT((*d)->Close(), IsOk());
        } else {
            EXPECT_THAT(d, HasErrorText(std::string(r.want)));
        }
    }
}

TEST_F(StackTest, DRMFailureKeepsItsCause) {
    drmOK = false;
    auto d = OpenDisplay(kModeDRM);
    ASSERT_FALSE(d.ok());
    EXPECT_TRUE(d.error().Is(drmCause));
    // Without a shadow fbdev is tried first, so the joint error carries the fbdev error as its
    // cause and the DRM one only in its text. That is why the code is checked here and not
    // drmCause.
    fbdevOK = false;
    auto both = OpenDisplay(kModeAuto);
    ASSERT_FALSE(both.ok());
    EXPECT_EQ(both.error().Code(), base::ErrorCode::Unavailable);
}

TEST_F(StackTest, DRMDisplayPresentsRectanglesAsCornerAndSize) {
    ASSERT_OK_AND_ASSIGN(std::shared_ptr<Display> d, OpenDisplay(kModeDRM));
    EXPECT_EQ(d->Backend(), kBackendDRM);
    EXPECT_EQ(d->rateHz, 75);
    EXPECT_EQ(d->Size(), (std::pair<int, int>{80, 60}));
    d->FB()->FillRect(10, 20, 30, 5, RGB(0x12, 0x34, 0x56));
    d->Flush();
    ASSERT_EQ(dirty.size(), 1u);
    // The FB reports the half-open box (10, 20) to (40, 25), which the display turns into a corner
    // and a size: 40 - 10 = 30 wide and 25 - 20 = 5 high.
    EXPECT_EQ(dirty[0], (std::array<int, 4>{10, 20, 30, 5}));
    // The card's memory holds the pixel as XRGB: blue, green, red bytes.
    const size_t at = (static_cast<size_t>(22) * 80 + 15) * 4;
    // Pixel (15, 22) lies inside the filled box; its offset is (22 * 80 + 15) * 4 = 7100.
    EXPECT_EQ(card.mem[at], 0x56);
    EXPECT_EQ(card.mem[at + 1], 0x34);
    EXPECT_EQ(card.mem[at + 2], 0x12);

    const Output o = d->OutputInfo();
    EXPECT_EQ(o.Name, "RadEre virtual · eDP-1");
    EXPECT_EQ(o.Width, 80);
    EXPECT_EQ(o.Height, 60);
    EXPECT_EQ(o.RateHz, 75);
    EXPECT_EQ(o.Scale, 1.0);
    ASSERT_THAT(d->Close(), IsOk());
    EXPECT_EQ(card.closes, 1);
}

TEST_F(StackTest, SavedScaleAppliesOnlyToLargeScreens) {
    writeSettings(R"({"scale": 3})");
    struct row {
        int w, h, want;
    };
    // Both limits must be met: one pixel less in either height or width leaves the scale at 1
    // although 3 is saved.
    for (const row& r : {row{1920, 1440, 3}, row{1920, 1439, 1}, row{1919, 1440, 1}}) {
        // Assigning keeps the member's address, which the close functions point to, but replaces
        // its memory and sets its close count to 0. The previous row's stack must be closed by
        // then.
        fbdev = fakeScreen(r.w, r.h);
        ASSERT_OK_AND_ASSIGN(Stack st, Open(kModeFBDev));
        EXPECT_EQ(st.display->FB()->Scale(), r.want) << r.w << "x" << r.h;
        ASSERT_THAT(st.Close(), IsOk());
    }
}

TEST_F(StackTest, InputFailureClosesTheDisplayOnlyInOpen) {
    inputOK = false;
    // Open made the display itself, so it closes it when the input fails; the caller gets no stack
    // to close.
    EXPECT_THAT(Open(kModeFBDev), HasErrorText("input: no readable /dev/input/event* devices"));
    EXPECT_EQ(fbdev.closes, 1);

    std::shared_ptr<framebuffer::FB> mine =
        framebuffer::FB::NewMemFB(card.mem, card.w, card.h, card.w * 4, card.closeFn());
    // A handed-in FB still belongs to the caller after a failure, so it must keep its device and
    // stay usable.
    EXPECT_THAT(OpenWithFB(mine), HasErrorText("input: no readable /dev/input/event* devices"));
    EXPECT_EQ(card.closes, 0);
    EXPECT_TRUE(mine->HasDevice());
}

TEST_F(StackTest, OpenWithoutFBIsAutomaticOpen) {
    // With a shadow, automatic mode tries DRM first, so the DRM backend shows that the null FB
    // took the kModeAuto path.
    shadow = true;
    ASSERT_OK_AND_ASSIGN(Stack st, OpenWithFB(nullptr));
    EXPECT_EQ(st.display->Backend(), kBackendDRM);
    // Like Open, it records the display it opened as the active one.
    st.display->Clear(RGB(0, 0, 0xff));
    // The snapshot is taken from the screen's memory, so the colour has to be flushed there first.
    st.display->Flush();
    std::optional<image::RGBA> snap = ActiveSnapshot();
    ASSERT_TRUE(snap.has_value());
    EXPECT_EQ(snap->W(), 80);
    // Blue is the third byte of an RGBA pixel but the first in the card's memory, so this also
    // covers the conversion.
    EXPECT_EQ(snap->At(3, 3)[2], 0xff);
    ASSERT_THAT(st.Close(), IsOk());

    inputOK = false;
    EXPECT_THAT(OpenWithFB(nullptr), HasErrorText("input: no readable /dev/input/event* devices"));
    // One close came from st.Close and one from the failed open, which closes the display here
    // because it opened it itself.
    EXPECT_EQ(card.closes, 2);
}

TEST_F(StackTest, HandedInFBIsNotTheActiveDisplay) {
    ASSERT_OK_AND_ASSIGN(std::shared_ptr<Display> active, OpenDisplay(kModeFBDev));
    std::shared_ptr<framebuffer::FB> boot =
        framebuffer::FB::NewMemFB(card.mem, card.w, card.h, card.w * 4, card.closeFn());
    ASSERT_OK_AND_ASSIGN(Stack st, OpenWithFB(boot));
    // The stack cannot tell what lies behind a handed-in FB, so it reports the fbdev backend even
    // over the card's memory.
    EXPECT_EQ(st.display->Backend(), kBackendFB);
    EXPECT_EQ(st.display->FB(), boot.get());
    std::optional<image::RGBA> snap = ActiveSnapshot();
    ASSERT_TRUE(snap.has_value());
    EXPECT_EQ(snap->W(), 64);  // the fbdev screen's, not the handed-in one's
    // Once the open has succeeded, closing the stack closes the handed-in FB too, although the
    // test still holds a reference to it.
    ASSERT_THAT(st.Close(), IsOk());
    EXPECT_EQ(card.closes, 1);
    // Closing another display leaves the active one recorded; closing it does not.
    EXPECT_TRUE(ActiveSnapshot().has_value());
    ASSERT_THAT(active->Close(), IsOk());
    EXPECT_FALSE(ActiveSnapshot().has_value());
}

TEST_F(StackTest, StackHoldsTheConsoleInGraphicsModeUntilClosed) {
    consoleOK = true;
    ASSERT_OK_AND_ASSIGN(Stack st, Open(kModeFBDev));
    ASSERT_NE(st.console, nullptr);
    // Copied now because the guard is gone after Close, and the number is needed to check the
    // switches and the descriptor.
    const int fd = st.console->Fd();
    EXPECT_THAT(modes, ElementsAre(Pair(fd, KD_GRAPHICS)));
    EXPECT_TRUE(st.input.DeviceList().empty());

    ASSERT_THAT(st.Close(), IsOk());
    // The switch back to text must use the same descriptor, so it has to come before the
    // descriptor is closed.
    EXPECT_THAT(modes, ElementsAre(Pair(fd, KD_GRAPHICS), Pair(fd, KD_TEXT)));
    EXPECT_FALSE(fdOpen(fd));
    EXPECT_EQ(st.display, nullptr);
    EXPECT_EQ(st.console, nullptr);
    EXPECT_EQ(fbdev.closes, 1);
    // A closed display is no longer the one screenshots are taken from.
    EXPECT_FALSE(ActiveSnapshot().has_value());
    // A second Close finds each part already cleared: no further console switch and no second
    // close of the screen.
    ASSERT_THAT(st.Close(), IsOk());
    EXPECT_EQ(modes.size(), 2u);
    EXPECT_EQ(fbdev.closes, 1);
}

TEST_F(StackTest, ConsoleThatRefusesGraphicsIsNotHeld) {
    consoleOK = true;
    graphicsOK = false;
    // The console is optional, so a refused switch leaves it unheld but does not fail the open.
    ASSERT_OK_AND_ASSIGN(Stack st, Open(kModeFBDev));
    EXPECT_EQ(st.console, nullptr);
    // Only the refused graphics attempt is recorded: nothing was switched, so nothing is switched
    // back, but the descriptor must still be closed.
    ASSERT_EQ(modes.size(), 1u);
    EXPECT_FALSE(fdOpen(modes[0].first));
    ASSERT_THAT(st.Close(), IsOk());
    EXPECT_EQ(modes.size(), 1u);

    // Now the console device itself does not open, which must end the same way: a working stack
    // without a guard.
    consoleOK = false;
    ASSERT_OK_AND_ASSIGN(Stack none, Open(kModeFBDev));
    EXPECT_EQ(none.console, nullptr);
    ASSERT_THAT(none.Close(), IsOk());
}

TEST_F(StackTest, ProbeClosesWhatItOpened) {
    EXPECT_THAT(ProbeDisplay(), IsOk());
    // The probe must leave nothing behind: the screen is closed once and is not left as the active
    // display.
    EXPECT_EQ(fbdev.closes, 1);
    EXPECT_FALSE(ActiveSnapshot().has_value());
    fbdevOK = drmOK = false;
    EXPECT_THAT(ProbeDisplay(),
                HasErrorText("radere: no display: fbdev (framebuffer: no fbdev device); drm "
                             "(radere: drm: drm: no card)"));
}

// Process 1 keeps the file where the machine's other processes read it; a developer's host
// session with a state directory keeps it there, not at the host's root.
TEST(SettingsDir, ByProcessAndStateDirectory) {
    // Process 1 ignores a state directory even when one is set, and an empty one counts as none.
    // Otherwise the directory is used as it stands, with nothing appended; 4242 is just a pid
    // other than 1.
    const struct {
        pid_t pid;
        const char* stateDir;
        const char* want;
    } cases[] = {
        {1, "", "/zelko-data/.zelko"},
        {1, "/root/.zelko", "/zelko-data/.zelko"},
        {4242, "", "/zelko-data/.zelko"},
        {4242, "/home/dev/.zelko", "/home/dev/.zelko"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(internal::settingsDirFor(c.pid, c.stateDir), c.want)
            << c.pid << " " << c.stateDir;
    }

    // The machine's devices read this process's environment.
    const char* was = std::getenv("ZELKO_STATE_DIR");
    // Copied before setenv, which may overwrite the old text. The null check on was later tells an
    // unset variable from an empty one.
    const std::string saved = was == nullptr ? "" : was;
    ASSERT_EQ(::setenv("ZELKO_STATE_DIR", "/tmp/radere-state", 1), 0);
    // The variable is read when MachineDevices is called, so it must be set first. The result also
    // needs the test not to run as process 1.
    EXPECT_EQ(internal::MachineDevices().settingsDir, "/tmp/radere-state");
    if (was == nullptr) {
        ::unsetenv("ZELKO_STATE_DIR");
    } else {
        ::setenv("ZELKO_STATE_DIR", saved.c_str(), 1);
    }
}

TEST(InputTest, NoReaderListsNoDevices) {
    Input in;
    EXPECT_EQ(in.Device(), nullptr);
    EXPECT_TRUE(in.DeviceList().empty());
    // Closing without a reader does nothing, and so does closing again.
    in.Close();
    in.Close();
}

}  // namespace
}  // namespace zelko::radere
