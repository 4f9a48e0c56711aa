#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "apps/nuvel/internal/serve_testing.h"
#include "apps/radere/internal/devices.h"
#include "apps/radere/radere.h"
#include "base/encoding.h"
#include "base/testing.h"
#include "cli/commands/display/display.h"
#include "cli/commands/display/internal/shots.h"
#include "cli/shell/shell_testing.h"
#include "core/svc/compositor/ops.h"
#include "core/svc/fshost/ops.h"
#include "desktop/wm/window.h"
#include "desktop/wm/wm.h"
#include "graphics/image/image.h"

namespace zelko::commands::display {
namespace {

namespace fs = std::filesystem;
using shell::ShellFixture;
using shell::ShellPeer;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A picture of one colour, opaque, as a screen copy gives it.
image::RGBA solid(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    image::RGBA img = image::RGBA::New(w, h);
    for (size_t i = 0; i + 3 < img.pix.size(); i += 4) {
        img.pix[i] = r;
        img.pix[i + 1] = g;
        img.pix[i + 2] = b;
        img.pix[i + 3] = 255;
    }
    return img;
}

std::string pngOf(const image::RGBA& img) {
    auto png = image::EncodePNG(img);
    EXPECT_TRUE(png.ok());
    return png.value_or("");
}

// A framebuffer device in memory, one colour, that counts its closes.
struct fakeDevice {
    int w = 6, h = 1;
    std::vector<uint8_t> mem;
    int opens = 0, closes = 0;

    fakeDevice() : mem(static_cast<size_t>(w) * h * 4) {
        for (size_t i = 0; i < mem.size(); i += 4) {
            mem[i] = 0xff;  // blue, green, red, alpha in memory
            mem[i + 3] = 0xff;
        }
    }
    std::unique_ptr<framebuffer::FB> open() {
        ++opens;
        return framebuffer::FB::NewMemFB(mem, w, h, w * 4, [this]() -> base::Result<void> {
            ++closes;
            return {};
        });
    }
};

// "fshost" as the commands reach it: every request kept, refused with `refusal` when that is
// set, otherwise handed to a real file host of its own.
class recordingFiles final : public svc::Service {
  public:
    recordingFiles() : real_(svc::NewFsHost()) {}
    svc::Msg Handle(svc::Msg request) override {
        requests.push_back(request);
        if (!refusal.empty()) return svc::errorReply(refusal);
        return real_->Handle(std::move(request));
    }
    std::string Name() const override { return "fshost"; }

    // A file of the tree, or "<missing>".
    std::string file(std::string_view path) {
        auto r = real_->root().ReadFile(path);
        return r.ok() ? r.value() : "<missing>";
    }

    // The last write's argument.
    svc::writeArg lastWrite() const {
        svc::writeArg arg;
        EXPECT_FALSE(requests.empty());
        if (!requests.empty()) {
            EXPECT_TRUE(base::json::Unmarshal(requests.back().Data.str(), arg).ok());
        }
        return arg;
    }

    std::vector<svc::Msg> requests;
    std::string refusal;

  private:
    std::unique_ptr<svc::FsHost> real_;
};

// The desktop's compositor in its own process: answers a screenshot with `png`, or refuses it
// with `refusal`; counts the requests.
class fakeCompositor final : public svc::Service {
  public:
    svc::Msg Handle(svc::Msg request) override {
        ++calls;
        if (request.Ordinal != svc::ops::compositor::kScreenshot)
            return svc::errorReply("compositor: unknown operation");
        if (!refusal.empty()) return svc::errorReply(refusal);
        return svc::reply(request.Ordinal, base::Base64Encode(png));
    }
    std::string Name() const override { return "compositor"; }

    std::string png, refusal;
    int calls = 0;
};

// A session whose screen sources are fakes: no active display, no framebuffer device and no
// compositor until a test gives them; its files are reached through a recording "fshost" that
// takes the place of the fixture's.
class ShotsTest : public ::testing::Test {
  protected:
    ShotsTest() : f("", nullptr, false), files_(std::make_shared<recordingFiles>()) {
        f.host().Register(files_);
        internal::Sources s;
        s.activeSnapshot = [this] { return active; };
        s.openFramebuffer = [this]() -> base::Result<std::unique_ptr<framebuffer::FB>> {
            if (!deviceThere) return base::Error::New("framebuffer: no fbdev nodes");
            return device.open();
        };
        s.sleep = [this](std::chrono::nanoseconds d) {
            waits.push_back(d);
            if (duringWait) duringWait();
        };
        sources_ = std::make_unique<internal::ScopedSources>(std::move(s));
        ShellPeer(f.shell()).cwd() = "/tmp";
    }

    std::shared_ptr<fakeCompositor> startCompositor() {
        auto c = std::make_shared<fakeCompositor>();
        f.host().Register(c);
        return c;
    }

    ShellFixture f;
    std::shared_ptr<recordingFiles> files_;
    std::optional<image::RGBA> active;
    bool deviceThere = false;
    fakeDevice device;
    std::vector<std::chrono::nanoseconds> waits;
    std::function<void()> duringWait;

  private:
    std::unique_ptr<internal::ScopedSources> sources_;
};

TEST_F(ShotsTest, UsageLines) {
    shell::expectLines(
        f, {
               {"screenshot", "usage: screenshot <path.png> [-b64]\n", 1},
               {"webshot", "usage: webshot <url> <path.png> [seconds]\n", 1},
               {"webshot http://a.test/", "usage: webshot <url> <path.png> [seconds]\n", 1},
           });
    EXPECT_TRUE(files_->requests.empty());
    EXPECT_TRUE(waits.empty());
}

TEST_F(ShotsTest, PathsAreMadeAbsoluteAgainstTheWorkingDirectory) {
    active = solid(2, 2, 1, 2, 3);
    struct pathCase {
        std::string cwd, arg, path;
    };
    const std::vector<pathCase> cases = {
        {"/tmp", "shot.png", "/tmp/shot.png"},
        {"/tmp", "", "/tmp"},
        {"/", "shot.png", "/shot.png"},
        {"/", "", "/"},
        {"/tmp", "/home/a.png", "/home/a.png"},
        // Not cleaned here: the file host cleans it.
        {"/tmp", "../x/./b.png", "/tmp/../x/./b.png"},
    };
    files_->refusal = "refused";  // only the request is looked at
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cwd + " " + c.arg);
        ShellPeer(f.shell()).cwd() = c.cwd;
        const std::string out =
            f.shell().captureOutput([&] { f.shell().executeCmd("screenshot", {c.arg}); });
        EXPECT_EQ(out, "screenshot: write failed: refused\n");
        EXPECT_EQ(files_->lastWrite().path, c.path);
    }
}

TEST_F(ShotsTest, ScreenshotWritesOneRequestAndListsBase64OnlyForB64) {
    active = solid(4, 3, 0xd0, 0x20, 0x10);
    const std::string png = pngOf(*active);
    const std::string sizeLine =
        "screenshot: 4x3, " + std::to_string(png.size()) + " bytes -> /tmp/shot.png\n";
    const std::string listing = "BASE64-BEGIN\n" + base::Base64Encode(png) + "\nBASE64-END\n";
    shell::expectLines(f, {
                              {"screenshot shot.png", sizeLine, 0},
                              {"screenshot shot.png -b64", sizeLine + listing, 0},
                              {"screenshot shot.png -B64", sizeLine, 0},
                              {"screenshot shot.png b64", sizeLine, 0},
                              {"screenshot shot.png extra -b64", sizeLine, 0},
                              {"screenshot shot.png -b64 extra", sizeLine + listing, 0},
                          });
    // Each write is one request to the file host, with the whole PNG in base64.
    ASSERT_EQ(files_->requests.size(), 6u);
    const svc::Msg& last = files_->requests.back();
    EXPECT_EQ(last.Ordinal, svc::ops::fshost::kWriteBinary);
    EXPECT_EQ(last.TxID, 0u);
    EXPECT_EQ(last.Data.str(), R"({"path":"/tmp/shot.png","content":")" + base::Base64Encode(png) +
                                   R"(","append":false})");
    EXPECT_EQ(files_->file("/tmp/shot.png"), png);
}

// The capture takes the first source that has a picture: the active display, the compositor,
// then the framebuffer device, which is closed again on every path.
TEST_F(ShotsTest, CaptureOrder) {
    const image::RGBA shown = solid(4, 3, 0xff, 0, 0);
    const std::string desktopPNG = pngOf(solid(5, 2, 0, 0xff, 0));
    const std::string devicePNG = pngOf(solid(6, 1, 0, 0, 0xff));
    enum class Desktop { Refuses, Answers, BadPNG, Denies };
    const std::string denied = "screenshot: " + std::string(svc::ops::compositor::kNotScreenUser);
    struct orderCase {
        std::string name;
        bool active;
        Desktop desktop;
        bool device;
        std::string out;  // "" where the size line of `written` is expected
        std::string written;
        int compositorCalls;
        int deviceOpens;
    };
    const std::vector<orderCase> cases = {
        {"active display first", true, Desktop::Answers, true, "", pngOf(shown), 0, 0},
        {"compositor next, its bytes kept", false, Desktop::Answers, true, "", desktopPNG, 1, 0},
        {"a refusing compositor selects the device", false, Desktop::Refuses, true, "", devicePNG,
         1, 1},
        {"an unreadable PNG selects the device", false, Desktop::BadPNG, true, "", devicePNG, 1, 1},
        // A caller the desktop refuses its screen is not handed the device's picture of it.
        {"a compositor that refuses the caller opens no device", false, Desktop::Denies, true,
         denied + "\n", "", 1, 0},
        {"nothing at all", false, Desktop::Refuses, false,
         "screenshot: cannot open framebuffer: framebuffer: no fbdev nodes\n", "", 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ShotsTest::active = c.active ? std::optional(shown) : std::nullopt;
        deviceThere = c.device;
        device.opens = device.closes = 0;
        std::shared_ptr<fakeCompositor> desktop = startCompositor();
        desktop->png = c.desktop == Desktop::BadPNG ? std::string("GIF89a....") : desktopPNG;
        if (c.desktop == Desktop::Refuses) desktop->refusal = "screenshot: no desktop surface yet";
        if (c.desktop == Desktop::Denies) desktop->refusal = denied;
        const std::string out = f.run("screenshot order.png");
        if (c.written.empty()) {
            EXPECT_EQ(out, c.out);
            EXPECT_EQ(f.shell().LastExit(), 1);
        } else {
            ASSERT_OK_AND_ASSIGN(auto size, internal::PNGSize(c.written));
            EXPECT_EQ(out, base::Sprintf("screenshot: %dx%d, %d bytes -> /tmp/order.png\n",
                                         size.first, size.second, c.written.size()));
            EXPECT_EQ(f.shell().LastExit(), 0);
            EXPECT_EQ(files_->file("/tmp/order.png"), c.written);
        }
        EXPECT_EQ(desktop->calls, c.compositorCalls);
        EXPECT_EQ(device.opens, c.deviceOpens);
        EXPECT_EQ(device.closes, device.opens);
    }
}

TEST_F(ShotsTest, WithoutACompositorServiceTheDeviceIsRead) {
    // The session has never had "compositor": its call fails in the host, unseen.
    deviceThere = true;
    const std::string devicePNG = pngOf(solid(6, 1, 0, 0, 0xff));
    EXPECT_EQ(f.run("screenshot fb.png"),
              base::Sprintf("screenshot: 6x1, %d bytes -> /tmp/fb.png\n", devicePNG.size()));
    EXPECT_EQ(device.closes, 1);
    deviceThere = false;
    EXPECT_EQ(f.run("screenshot fb.png"),
              "screenshot: cannot open framebuffer: framebuffer: no fbdev nodes\n");
    EXPECT_EQ(f.shell().LastExit(), 1);
}

// A source that reads no pixel (a display whose device is gone) is reported, and nothing is
// written.
TEST_F(ShotsTest, ACaptureThatReadsNothingFails) {
    for (const bool fromDevice : {false, true}) {
        SCOPED_TRACE(fromDevice ? "the device" : "the active display");
        if (fromDevice) {
            device.mem.clear();  // a framebuffer without its memory
            deviceThere = true;
        } else {
            active = image::RGBA::New(4, 3);
        }
        shell::expectLines(
            f, {{"screenshot none.png", "screenshot: the capture read no pixels\n", 1}});
        EXPECT_TRUE(files_->requests.empty());
        EXPECT_EQ(device.closes, device.opens);
        active.reset();
    }
}

TEST_F(ShotsTest, FailuresOfEncodingAndWriting) {
    deviceThere = true;
    active = image::RGBA::New(0, 0);
    shell::expectLines(
        f, {{"screenshot a.png", "screenshot: encode failed: png: empty picture\n", 1}});
    active = solid(2, 1, 9, 9, 9);
    files_->refusal = "fshost: no space left on device";
    shell::expectLines(f, {{"screenshot a.png -b64",
                            "screenshot: write failed: fshost: no space left on device\n", 1}});
    // A device that was opened is closed on a failing path as well.
    active.reset();
    EXPECT_EQ(f.run("screenshot a.png"),
              "screenshot: write failed: fshost: no space left on device\n");
    EXPECT_EQ(device.opens, 1);
    EXPECT_EQ(device.closes, 1);
}

// The written file decodes to the picture that was captured, and the listing is that file.
TEST_F(ShotsTest, WrittenPNGHoldsTheCapturedPixels) {
    image::RGBA img = image::RGBA::New(7, 5);
    for (int y = 0; y < 5; y++) {
        for (int x = 0; x < 7; x++) {
            uint8_t* p = img.At(x, y);
            p[0] = static_cast<uint8_t>(x * 36);
            p[1] = static_cast<uint8_t>(y * 60);
            p[2] = static_cast<uint8_t>((x + y) * 20);
            p[3] = 255;
        }
    }
    active = img;
    const std::string out = f.run("screenshot pix.png -b64");
    const std::string file = files_->file("/tmp/pix.png");
    ASSERT_OK_AND_ASSIGN(image::RGBA back, image::DecodePNG(file));
    EXPECT_EQ(back.W(), 7);
    EXPECT_EQ(back.H(), 5);
    EXPECT_EQ(back.pix, img.pix);
    EXPECT_THAT(out, HasSubstr("BASE64-BEGIN\n" + base::Base64Encode(file) + "\nBASE64-END\n"));
}

// Real tools read the file as a PNG: pngcheck checks every chunk, and the imaging library of
// Debian's python reads the same pixels.
TEST_F(ShotsTest, PeersReadTheWrittenPNG) {
    auto exitOf = [](const std::string& cmd) {
        const int st = std::system(cmd.c_str());
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    };
    const bool pngcheck = ::access("/usr/bin/pngcheck", X_OK) == 0;
    const bool pil = exitOf("/usr/bin/python3 -c 'import PIL' 2>/dev/null") == 0;
    if (!pngcheck && !pil) GTEST_SKIP() << "neither pngcheck nor python3-pil is installed";
    image::RGBA img = solid(9, 4, 0x12, 0x34, 0x56);
    img.At(8, 3)[0] = 0xfe;
    active = img;
    ASSERT_EQ(f.run("screenshot peer.png"),
              base::Sprintf("screenshot: 9x4, %d bytes -> /tmp/peer.png\n", pngOf(img).size()));
    char tmpl[] = "/tmp/shots_test.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    const std::string path = dir + "/peer.png";
    std::ofstream(path, std::ios::binary) << files_->file("/tmp/peer.png");
    if (pngcheck) {
        EXPECT_EQ(exitOf("/usr/bin/pngcheck -q " + path + " >/dev/null"), 0);
    }
    if (pil) {
        const std::string out = dir + "/pixels.txt";
        ASSERT_EQ(exitOf("/usr/bin/python3 -c 'import sys; from PIL import Image; "
                         "im = Image.open(sys.argv[1]); "
                         "print(im.size, im.mode, im.getpixel((0, 0)), im.getpixel((8, 3)))' " +
                         path + " > " + out),
                  0);
        std::ifstream in(out);
        std::string line;
        std::getline(in, line);
        EXPECT_EQ(line, "(9, 4) RGBA (18, 52, 86, 255) (254, 52, 86, 255)");
    }
    fs::remove_all(dir);
}

// Without fakes the picture is the display stack's: a display opened in this process is
// taken before the compositor is asked.
TEST(ShotsMachineSources, TakeTheActiveDisplay) {
    fakeDevice screen;
    radere::internal::Devices d = radere::internal::MachineDevices();
    d.openFBDev = [&]() -> base::Result<std::unique_ptr<framebuffer::FB>> { return screen.open(); };
    radere::internal::ScopedDevices devices(std::move(d));
    ASSERT_OK_AND_ASSIGN(std::shared_ptr<radere::Display> display,
                         radere::OpenDisplay(radere::kModeFBDev));
    ShellFixture f("", nullptr, false);
    auto files = std::make_shared<recordingFiles>();
    f.host().Register(files);
    auto desktop = std::make_shared<fakeCompositor>();
    desktop->png = pngOf(solid(5, 2, 0, 0xff, 0));
    f.host().Register(desktop);

    const std::string out = f.run("screenshot /shot.png");
    const std::string want = pngOf(solid(6, 1, 0, 0, 0xff));
    EXPECT_EQ(out, base::Sprintf("screenshot: 6x1, %d bytes -> /shot.png\n", want.size()));
    EXPECT_EQ(files->file("/shot.png"), want);
    EXPECT_EQ(desktop->calls, 0);
    // The record of the active display outlives the device; closed, it shows nothing of it.
    ASSERT_TRUE(display->Close().ok());
    EXPECT_EQ(screen.closes, 1);
}

TEST(PNGSizeTest, ReadsTheHeader) {
    const std::string good = pngOf(solid(300, 2, 0, 0, 0));
    ASSERT_OK_AND_ASSIGN(auto size, internal::PNGSize(good));
    EXPECT_EQ(size, (std::pair<int, int>{300, 2}));
    std::string zeroWide = good;
    zeroWide[16] = zeroWide[17] = zeroWide[18] = zeroWide[19] = 0;
    std::string notIHDR = good;
    notIHDR[12] = 'i';
    struct badCase {
        std::string bytes, err;
    };
    const std::vector<badCase> cases = {
        {"", "png: not a PNG file"},
        {"GIF89a", "png: not a PNG file"},
        {good.substr(0, 23), "png: truncated header"},
        {notIHDR, "png: first chunk is not IHDR"},
        {zeroWide, "png: invalid size 0x2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.err);
        auto r = internal::PNGSize(c.bytes);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().Message(), c.err);
        EXPECT_EQ(r.error().Code(), base::ErrorCode::Malformed);
    }
}

// uiscale over a settings directory of its own, made by the first save.
class UIScaleTest : public ::testing::Test {
  protected:
    UIScaleTest() {
        char tmpl[] = "/tmp/uiscale_test.XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        radere::internal::Devices d = radere::internal::MachineDevices();
        d.settingsDir = dir_ + "/.zelko";
        devices_ = std::make_unique<radere::internal::ScopedDevices>(std::move(d));
    }
    ~UIScaleTest() override {
        devices_.reset();
        fs::remove_all(dir_);
    }
    std::string settings() {
        std::ifstream in(dir_ + "/.zelko/display.json");
        if (!in) return "<missing>";
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    ShellFixture f;
    std::string dir_;
    std::unique_ptr<radere::internal::ScopedDevices> devices_;
};

std::string shown(int n) {
    return base::Sprintf("ui scale: %dx\n", n) +
           "  usage: uiscale <1|2|3>   (applies when the desktop next starts)\n"
           "  1x = native panel pixels; 2x = every UI pixel drawn as a 2x2 block\n"
           "  resolution is set before Zelko starts — pick it in the boot menu\n";
}

std::string changed(int from, int to) {
    return base::Sprintf("ui scale: %dx → %dx, saved\n", from, to) +
           "  restart the desktop to apply (boot menu 9, or reboot)\n"
           "  a scale that would leave less than 640x480 of desktop is refused at open\n";
}

TEST_F(UIScaleTest, ShowsChecksAndStores) {
    const std::string refused = "uiscale: give a whole number 1-4\n";
    shell::expectLines(f, {
                              {"uiscale", shown(1), 0},
                              {"uiscale 5", refused, 1},
                              {"uiscale 0", refused, 1},
                              {"uiscale 2.5", refused, 1},
                              {"uiscale -1", refused, 1},
                              {"uiscale two", refused, 1},
                          });
    EXPECT_EQ(settings(), "<missing>");
    shell::expectLines(f, {
                              {"uiscale 2", changed(1, 2), 0},
                              {"uiscale", shown(2), 0},
                              {"uiscale 4 extra", changed(2, 4), 0},
                          });
    EXPECT_EQ(settings(), "{\n  \"scale\": 4\n}");
    EXPECT_EQ(radere::LoadDisplaySettings(), 4);
    // The same scale is stored again, whatever the file held beside it.
    std::ofstream(dir_ + "/.zelko/display.json") << R"({"scale":4,"kept":"no"})";
    shell::expectLines(f, {{"uiscale 4", "ui scale: already 4x\n", 0}});
    EXPECT_EQ(settings(), "{\n  \"scale\": 4\n}");
    // A file that holds no scale reads as 1.
    std::ofstream(dir_ + "/.zelko/display.json") << "[1]";
    shell::expectLines(f, {{"uiscale", shown(1), 0}, {"uiscale 1", "ui scale: already 1x\n", 0}});
}

TEST_F(UIScaleTest, AFailedSaveSaysWhy) {
    // The settings directory's place is taken by a file.
    std::ofstream(dir_ + "/.zelko") << "x";
    const std::string out = f.run("uiscale 3");
    EXPECT_THAT(out, StartsWith("uiscale: "));
    EXPECT_THAT(out, HasSubstr(".zelko"));
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
    EXPECT_EQ(f.shell().LastExit(), 1);
}

TEST_F(ShotsTest, WebshotWithoutADesktop) {
    ASSERT_EQ(wm::CurrentWM(), nullptr);
    active = solid(2, 2, 0, 0, 0);
    shell::expectLines(f, {{"webshot http://a.test/ web.png",
                            "webshot: no desktop running (start the GUI first)\n", 1}});
    EXPECT_TRUE(waits.empty());
    EXPECT_TRUE(files_->requests.empty());
}

// A desktop in this process: a window manager over a screen in memory.
class WebshotTest : public ShotsTest {
  protected:
    WebshotTest()
        : mem_(static_cast<size_t>(kW) * kH * 4),
          screen_(framebuffer::FB::NewMemFB(mem_, kW, kH, kW * 4, nullptr)),
          desk_(wm::WM::New(screen_)) {
        desk_->kmsgPath = "/nonexistent/kmsg";
    }

    std::vector<std::string> windows() {
        base::MutexLock lock(desk_->mu);
        std::vector<std::string> out;
        for (const auto& w : desk_->wins)
            out.push_back(base::Sprintf("%s %d,%d %dx%d", w->Title, w->X, w->Y, w->W, w->H));
        return out;
    }
    // The colour the screen shows at (x, y), as 0xAARRGGBB; read under the window manager's
    // lock, which its painting holds.
    framebuffer::Color shownAt(int x, int y) {
        base::MutexLock lock(desk_->mu);
        const uint8_t* p = mem_.data() + (static_cast<size_t>(y) * kW + x) * 4;
        return uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
    }

    static constexpr int kW = 800, kH = 600;
    std::vector<uint8_t> mem_;
    std::shared_ptr<framebuffer::FB> screen_;
    std::shared_ptr<wm::WM> desk_;
};

TEST_F(WebshotTest, WaitsTheGivenSecondsOrThree) {
    struct waitCase {
        std::string arg;
        std::chrono::nanoseconds wait;
    };
    using std::chrono::milliseconds;
    const std::vector<waitCase> cases = {
        {"", std::chrono::seconds(3)},        {"0", std::chrono::seconds(3)},
        {"-1", std::chrono::seconds(3)},      {"x", std::chrono::seconds(3)},
        {"2s", std::chrono::seconds(3)},      {"0.5", milliseconds(500)},
        {"2 extra", std::chrono::seconds(2)}, {"1e3", std::chrono::seconds(3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg);
        waits.clear();
        // Without a surface to read, the wait is still taken first.
        shell::expectLines(f, {{"webshot http://a.test/ w.png " + c.arg,
                                "webshot: no compositor surface to capture\n", 1}});
        EXPECT_EQ(waits, std::vector<std::chrono::nanoseconds>{c.wait});
    }
    // Each run left its window open.
    EXPECT_EQ(windows().size(), cases.size());
    EXPECT_TRUE(files_->requests.empty());
}

TEST_F(WebshotTest, FailuresOfEncodingAndWriting) {
    active = image::RGBA::New(0, 0);
    shell::expectLines(
        f, {{"webshot http://a.test/ w.png 1", "webshot: encode: png: empty picture\n", 1}});
    active = solid(3, 3, 1, 1, 1);
    files_->refusal = "fshost: read-only file system";
    shell::expectLines(f, {{"webshot http://a.test/ w.png 1",
                            "webshot: write: fshost: read-only file system\n", 1}});
}

// The browser window loads and paints the page while the command waits; the shot is the whole
// screen as the device shows it.
TEST_F(WebshotTest, CapturesTheScreenWithTheLoadedPage) {
    const std::map<std::string, std::string> pages = {
        {"index.html",
         "<html><head><title>Shot</title></head><body style=\"margin:0\">"
         "<div style=\"background:#2a7fd0;width:200px;height:120px\"></div></body></html>"}};
    const nuvel::testing::PageServer server(pages);
    if (server.Port() == 0) GTEST_SKIP() << "python3 is not installed: no HTTP peer";
    base::Chan<input::Event> events(1);
    std::thread desktop([&] { desk_->Run(events, {0, 0}); });
    // The page area starts 12 pixels right of and 26 below the content area's corner at
    // (65, 66): a point inside the div, and one beside it on the white page.
    const int pageX = 64 + 1 + 12, pageY = 40 + wm::kTitleH + 26;
    const int divX = pageX + 100, divY = pageY + 60, besideX = pageX + 400;
    duringWait = [&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (shownAt(divX, divY) != 0xFF2A7FD0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    internal::Sources s = internal::CurrentSources();
    std::optional<image::RGBA> taken;  // the desktop goes on painting after the shot
    s.activeSnapshot = [&] {
        base::MutexLock lock(desk_->mu);
        taken = screen_->ScanoutToRGBA();
        return taken;
    };
    internal::ScopedSources screen(std::move(s));

    const std::string url = server.URL("index.html");
    const std::string out = f.run("webshot " + url + " web.png");
    events.Close();
    desktop.join();

    EXPECT_EQ(windows(), std::vector<std::string>{"Vorun 64,40 720x500"});
    const std::string file = files_->file("/tmp/web.png");
    EXPECT_EQ(out, base::Sprintf("webshot: %s → /tmp/web.png (800x600, %d "
                                 "bytes)\nBASE64-BEGIN\n%s\nBASE64-END\n",
                                 url, file.size(), base::Base64Encode(file)));
    EXPECT_EQ(f.shell().LastExit(), 0);
    ASSERT_OK_AND_ASSIGN(image::RGBA back, image::DecodePNG(file));
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(back.W(), kW);
    EXPECT_EQ(back.pix, taken->pix);
    const auto rgba = [&back](int x, int y) {
        const uint8_t* p = back.At(x, y);
        return std::vector<int>{p[0], p[1], p[2], p[3]};
    };
    EXPECT_EQ(rgba(divX, divY), (std::vector<int>{0x2a, 0x7f, 0xd0, 255}));
    EXPECT_EQ(rgba(pageX, pageY), (std::vector<int>{0x2a, 0x7f, 0xd0, 255}));
    EXPECT_EQ(rgba(besideX, divY), (std::vector<int>{255, 255, 255, 255}));
    // Left of the page area: the browser's own background.
    EXPECT_EQ(rgba(pageX - 6, divY), (std::vector<int>{0x12, 0x18, 0x20, 255}));
}

TEST_F(WebshotTest, OpensTheBrowserWindowOfTheHook) {
    std::vector<std::string> asked;
    SetBrowserWindow([&asked](const std::string& address) {
        asked.push_back(address);
        // Added as it comes: its place and size are the browser's own.
        auto w = std::make_unique<wm::Window>();
        w->Title = "browser";
        w->W = 300;
        w->H = 200;
        return w;
    });
    active = solid(1, 1, 0, 0, 0);
    EXPECT_THAT(f.run("webshot 'example.test/a b' w.png 0.25"),
                StartsWith("webshot: example.test/a b → /tmp/w.png (1x1, "));
    SetBrowserWindow(nullptr);
    EXPECT_EQ(asked, std::vector<std::string>{"example.test/a b"});
    EXPECT_EQ(windows(), std::vector<std::string>{"browser 0,0 300x200"});
}

}  // namespace
}  // namespace zelko::commands::display
