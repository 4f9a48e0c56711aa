#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/file.h"
#include "core/svc/service_mode.h"
#include "desktop/appiso/app.h"
#include "desktop/deskenv/deskenv.h"
#include "desktop/desktopgui/catalogue.h"
#include "desktop/wm/chrome_testing.h"
#include "desktop/wm/wm.h"
#include "platform/appmanifest/manifest.h"

namespace zelko::desktopgui {
namespace {

// Started as an isolated application's process, the test binary serves the application as
// the program does, and never runs a test.
[[maybe_unused]] const bool kIsChild = [] {
    const char* name = ::getenv("ZELKO_SVC");
    if (name == nullptr) return false;
    auto cmdline = base::ReadFile("/proc/self/cmdline");
    if (!cmdline.ok() || std::count(cmdline->begin(), cmdline->end(), '\0') > 1) return false;
    // This runs among the binary's initialisers, perhaps before the catalogue's own.
    if (appmanifest::ProcessRegistry().All().empty()) {
        appmanifest::ProcessRegistry().Register(appCatalog());
    }
    appiso::InstallHooks();
    const char* sock = ::getenv("ZELKO_SVC_SOCK");
    ::_exit(svc::RunServiceMode(name, sock == nullptr ? "" : sock,
                                [](std::string_view n, svc::Caller* caller, std::string_view arg) {
                                    return appmanifest::ProcessRegistry().BuildApp(n, caller, arg);
                                }));
}();

std::string caps(const appmanifest::Manifest& m) {
    std::string out;
    for (const svc::Capability& c : m.Use) {
        if (!out.empty()) out += ",";
        out += c.Type + ":" + c.Name + (c.Path.empty() ? "" : "=" + c.Path) + "@" + c.From +
               (c.Mode.empty() ? "" : "/" + c.Mode);
    }
    return out;
}

TEST(Catalogue, TheProcessRegistryHoldsItInTableOrder) {
    appmanifest::Registry& reg = appmanifest::ProcessRegistry();
    const std::vector<appmanifest::Manifest> all = reg.All();
    ASSERT_EQ(all.size(), 33u);
    EXPECT_TRUE(reg.Errors().empty());
    std::vector<std::string> names, isolated;
    for (const auto& m : all) {
        names.push_back(m.Name);
        if (m.Isolate) isolated.push_back(m.Name);
        EXPECT_TRUE(m.Realm.empty() && m.Expose.empty()) << m.Name;
        EXPECT_TRUE(m.New) << m.Name;
    }
    EXPECT_THAT(names, ::testing::ElementsAre(
                           "Hello", "Editor", "Brol", "Terminal", "Vorun", "Nuvel", "Files",
                           "Image Viewer", "VirIvidi", "Source", "Git", "httpd", "Monitor",
                           "Processes", "Settings", "Disks", "2048", "Caro", "Snake", "Shapes",
                           "Fractal", "Clock", "Reminder", "Counter", "Wi-Fi", "Video", "Lurrel",
                           "Debug", "About", "Store", "Morv", "Zuzerir", "Docs"));
    EXPECT_THAT(isolated, ::testing::ElementsAre("Terminal", "Nuvel", "VirIvidi", "2048", "Video"));
    for (const char* name : {"VIRIVIDI", "virividi", "VirIvidi"}) {
        auto m = reg.Find(name);
        ASSERT_TRUE(m) << name;
        EXPECT_EQ(m->Service, "virividi");
    }
}

TEST(Catalogue, RowsCarryTheirWindowsAndCapabilities) {
    struct Case {
        const char* name;
        const char* service;
        const char* category;
        int w, h, animHz;
        const char* use;
    } cases[] = {
        {"Hello", "hello", "", 0, 0, 0, ""},
        {"Terminal", "terminal", "system", 520, 320, 0,
         "protocol:zelko.ui.shell.Exec@svchost,protocol:zelko.ui.app.Surface@compositor"},
        // The web browsers: never the file host's administration; the isolated one gets its
        // settings and the downloads read-write, the home folder read-only.
        {"Vorun", "vorun", "network", 0, 0, 0, "protocol:zelko.net.Stack@netstack"},
        {"Nuvel", "nuvel", "network", 760, 540, 0,
         "protocol:zelko.net.Stack@netstack,directory:config=/etc/nuvel@fshost/rw,"
         "directory:downloads=/home/user/Downloads@fshost/rw,directory:media=/home/user@fshost/ro,"
         "protocol:zelko.ui.app.Surface@compositor"},
        {"Image Viewer", "imageviewer", "media", 0, 0, 0, "protocol:zelko.fs.Admin@fshost/ro"},
        {"VirIvidi", "virividi", "games", 820, 480, 55, "protocol:zelko.ui.app.Surface@compositor"},
        {"Video", "video", "media", 480, 340, 55,
         "protocol:zelko.fs.Admin@fshost,protocol:zelko.net.Stack@netstack,"
         "protocol:zelko.ui.app.Surface@compositor"},
        {"Settings", "settings", "system", 0, 0, 0,
         "protocol:zelko.fs.Admin@fshost,protocol:zelko.device.Manager@devmgr,"
         "protocol:zelko.net.Stack@netstack"},
        {"Processes", "procmgr", "system", 0, 0, 0, "protocol:zelko.component.Realm@component_mgr"},
        {"Docs", "docs", "system", 0, 0, 0,
         "protocol:zelko.fs.Admin@fshost,protocol:zelko.session.Launcher@compositor"},
        {"Monitor", "monitor", "system", 0, 0, 0, "protocol:zelko.kernel.DebugLog@svchost"},
        {"Wi-Fi", "wifiapp", "", 0, 0, 0,
         "protocol:zelko.net.Stack@netstack,protocol:zelko.device.Manager@devmgr"},
    };
    for (const Case& c : cases) {
        auto m = appmanifest::ProcessRegistry().Find(c.name);
        ASSERT_TRUE(m) << c.name;
        EXPECT_EQ(m->Service, c.service);
        EXPECT_EQ(m->Category, c.category) << c.name;
        EXPECT_EQ(m->Isolate, c.w > 0) << c.name;
        EXPECT_EQ(m->W, c.w) << c.name;
        EXPECT_EQ(m->H, c.h) << c.name;
        EXPECT_EQ(m->Animated, c.animHz > 0) << c.name;
        EXPECT_EQ(m->AnimHz, c.animHz) << c.name;
        EXPECT_EQ(caps(*m), c.use) << c.name;
    }
}

TEST(Catalogue, EachCallGivesFreshManifests) {
    auto a = appCatalog();
    a[3].Use.clear();
    EXPECT_EQ(appCatalog()[3].Use.size(), 2u);
}

// Every row opens a window of its own title; in an application's own process (no window
// manager) an isolated row is built here, never started as a process.
TEST(Catalogue, EveryRowOpens) {
    std::shared_ptr<wm::WM> w = wm::WM::New(framebuffer::FB::NewOffscreen(1024, 768));
    for (const appmanifest::Manifest& m : appmanifest::ProcessRegistry().All()) {
        const bool needsWM = m.Name == "Store";
        std::shared_ptr<wm::Window> win;
        if (m.Isolate || needsWM) {
            win = openApp(needsWM ? w.get() : nullptr, m);
        } else {
            win = openApp(w.get(), m);
        }
        ASSERT_NE(win, nullptr) << m.Name;
        EXPECT_GT(win->W, 0) << m.Name;
        EXPECT_TRUE(win->Draw) << m.Name;
        if (!win->Draw) continue;
        auto fb = framebuffer::FB::NewOffscreen(win->W, win->H);
        wm::Canvas c(fb.get(), 0, 0, win->W, win->H);
        win->Draw(c);
        // No row shows the placeholder of an application not built: the line it drew, pixel
        // for pixel, on the plain background.
        auto ref = framebuffer::FB::NewOffscreen(win->W, win->H);
        wm::Canvas rc(ref.get(), 0, 0, win->W, win->H);
        rc.Fill(deskenv::ColBg);
        rc.Text(16, 60, "not available in this build yet", deskenv::ColMuted, 1);
        bool saysSo = true;
        for (int y = 56; y < 72 && saysSo; y++) {
            for (int x = 0; x < win->W && saysSo; x++) {
                saysSo = wm::chrome_testing::PixelAt(*fb, x, y) ==
                         wm::chrome_testing::PixelAt(*ref, x, y);
            }
        }
        EXPECT_FALSE(saysSo) << m.Name;
    }
    EXPECT_TRUE(appiso::Processes().empty());
}

// An isolated application whose process cannot start opens as a window of this process.
TEST(Catalogue, AnIsolatedRowThatCannotStartOpensHere) {
    const std::string blocker = ::testing::TempDir() + "/not-a-dir-" + std::to_string(::getpid());
    { std::ofstream(blocker) << "x"; }
    const char* old = std::getenv("TMPDIR");
    const std::string saved = old ? old : "";
    ::setenv("TMPDIR", blocker.c_str(), 1);
    std::shared_ptr<wm::WM> w = wm::WM::New(framebuffer::FB::NewOffscreen(1024, 768));
    auto m = appmanifest::ProcessRegistry().Find("terminal");
    ASSERT_TRUE(m);
    std::shared_ptr<wm::Window> win = openApp(w.get(), *m);
    if (old)
        ::setenv("TMPDIR", saved.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    ASSERT_NE(win, nullptr);
    EXPECT_EQ(win->Title, "Kiv terminal");
    EXPECT_TRUE(win->OnKey && win->OnPaste);
    EXPECT_TRUE(appiso::Processes().empty());
    std::filesystem::remove(blocker);
}

// With a window manager, every isolated row starts its own process and gives its proxy
// window, which shows what the process draws.
TEST(Catalogue, IsolatedRowsStartTheirProcesses) {
    char tmpl[] = "/tmp/desktopgui-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const char* old = std::getenv("TMPDIR");
    const std::string saved = old ? old : "";
    ::setenv("TMPDIR", tmpl, 1);
    std::shared_ptr<wm::WM> w = wm::WM::New(framebuffer::FB::NewOffscreen(1024, 768));
    std::vector<std::shared_ptr<wm::Window>> wins;
    std::vector<std::string> apps;
    for (const appmanifest::Manifest& m : appmanifest::ProcessRegistry().All()) {
        if (!m.Isolate) continue;
        std::shared_ptr<wm::Window> win = openApp(w.get(), m);
        ASSERT_NE(win, nullptr) << m.Name;
        EXPECT_EQ(win->Title, m.Name);
        EXPECT_EQ(appiso::Running(m.Service), 1) << m.Name;
        wins.push_back(win);
        apps.push_back(m.Name);
    }
    EXPECT_EQ(apps.size(), 5u);
    // Each child draws: its frames reach its proxy window.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    auto framesOf = [] {
        std::vector<std::string> drawn;
        for (const auto& p : appiso::Processes())
            if (p.Frames > 0) drawn.push_back(p.App);
        std::sort(drawn.begin(), drawn.end());
        return drawn;
    };
    std::sort(apps.begin(), apps.end());
    while (framesOf() != apps && std::chrono::steady_clock::now() < deadline) {
        for (const auto& win : wins) {
            auto fb = framebuffer::FB::NewOffscreen(win->W, win->H);
            wm::Canvas c(fb.get(), 0, 0, win->W, win->H);
            win->Draw(c);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(framesOf(), apps);
    appiso::StopAll();
    EXPECT_TRUE(appiso::Processes().empty());
    if (old)
        ::setenv("TMPDIR", saved.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    std::filesystem::remove_all(tmpl);
}

}  // namespace
}  // namespace zelko::desktopgui
