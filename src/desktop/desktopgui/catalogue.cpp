// The application catalogue: the 33 applications the desktop offers, registered in every
// process of the program before anything of the desktop runs, and the one function that
// opens an application, in its own process when it is isolated.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "apps/devtools/devtools.h"
#include "apps/dezaruchat/dezaruchat.h"
#include "apps/docs/docs.h"
#include "apps/files/files.h"
#include "apps/media/media.h"
#include "apps/nuvel/nuvel.h"
#include "apps/reminder/reminder.h"
#include "apps/services/services.h"
#include "apps/settings/settings.h"
#include "apps/storage/diskapp.h"
#include "apps/sysmon/processes.h"
#include "apps/sysmon/sysmon.h"
#include "apps/virividi/virividi.h"
#include "desktop/appiso/app.h"
#include "desktop/deskenv/deskenv.h"
#include "desktop/desktopgui/catalogue.h"
#include "desktop/desktopgui/session.h"
#include "desktop/desktopgui/small_apps.h"
#include "desktop/wm/wm.h"
#include "platform/appmanifest/manifest.h"

namespace zelko::desktopgui {

namespace {

using Ctor = std::function<std::unique_ptr<wm::Window>(wm::WM*)>;

// One capability of the catalogue's table by its short name: "zelko." + name, from that
// service, read-only when `ro`.
svc::Capability cap(std::string_view name, std::string_view from, bool ro = false) {
    svc::Capability c;
    c.Type = "protocol";
    c.Name = "zelko." + std::string(name);
    c.From = std::string(from);
    if (ro) c.Mode = "ro";
    return c;
}

// A folder of the file host and everything below it, under the name the application knows it
// by: read-write, or read-only when `ro`.
svc::Capability folder(std::string_view name, std::string_view path, bool ro = false) {
    svc::Capability c;
    c.Type = "directory";
    c.Name = std::string(name);
    c.Path = std::string(path);
    c.From = "fshost";
    c.Mode = ro ? "ro" : "rw";
    return c;
}

// A constructor that takes nothing, behind the adapter that ignores the window manager.
template <typename Fn>
Ctor plain(Fn fn) {
    return [fn](wm::WM*) -> std::unique_ptr<wm::Window> { return fn(); };
}

struct row {
    const char* name;
    const char* service;
    const char* desc;
    const char* category;
    int w = 0, h = 0;  // isolated when both are set
    int animHz = 0;    // animated when set
    std::vector<svc::Capability> use;
    Ctor make;
};

appmanifest::Manifest manifestOf(row r) {
    appmanifest::Manifest m;
    m.Name = r.name;
    m.Service = r.service;
    m.Desc = r.desc;
    m.Category = r.category;
    if (r.w > 0 && r.h > 0) {
        m.Isolate = true;
        m.W = r.w;
        m.H = r.h;
    }
    if (r.animHz > 0) {
        m.Animated = true;
        m.AnimHz = r.animHz;
    }
    m.Use = std::move(r.use);
    m.New = std::move(r.make);
    return m;
}

// Registers the catalogue and hands an isolated application's process its caller, before
// main runs, in every process of the program.
const bool registered = [] {
    appmanifest::ProcessRegistry().Register(appCatalog());
    appiso::RegisterCallerSink([](svc::Caller* caller) { SetServiceHost(caller); });
    return true;
}();

}  // namespace

std::vector<appmanifest::Manifest> appCatalog() {
    // The capabilities of the table, by the names its rows use.
    const svc::Capability fsAdmin = cap("fs.Admin", "fshost");
    const svc::Capability fsAdminRO = cap("fs.Admin", "fshost", true);
    const svc::Capability netStack = cap("net.Stack", "netstack");
    const svc::Capability shellExec = cap("ui.shell.Exec", "svchost");
    const svc::Capability debugLog = cap("kernel.DebugLog", "svchost");
    const svc::Capability compositor = cap("ui.radere.Compositor", "display");
    const svc::Capability httpServer = cap("net.http.Server", "httpd");
    const svc::Capability morvStore = cap("morv.Store", "morv");
    const svc::Capability gitDaemon = cap("git.Daemon", "gitd");
    const svc::Capability deviceManager = cap("device.Manager", "devmgr");
    const svc::Capability launcher = cap("session.Launcher", "compositor");
    const svc::Capability realm = cap("component.Realm", "component_mgr");
    const svc::Capability surface = cap("ui.app.Surface", "compositor");
    // A web browser's folders: its settings, the downloads, and the media it may open. There
    // is no media folder yet: the home folder, read-only, stands in for it.
    const svc::Capability browserSettings = folder("config", "/etc/nuvel");
    const svc::Capability downloads = folder("downloads", "/home/user/Downloads");
    const svc::Capability media = folder("media", "/home/user", true);
    std::vector<row> rows = {
        {"Hello", "hello", "my first app", "", 0, 0, 0, {}, plain(newHello)},
        {"Editor",
         "editor",
         "code editor",
         "dev",
         0,
         0,
         0,
         {fsAdmin, compositor},
         plain(devtools::NewEditor)},
        {"Brol",
         "dezaruapp",
         "ask Brol, keep the code",
         "dev",
         0,
         0,
         0,
         {fsAdmin, netStack, compositor},
         plain(dezaruchat::New)},
        {"Terminal",
         "terminal",
         "command shell",
         "system",
         520,
         320,
         0,
         {shellExec, surface},
         plain(newTerminal)},
        {"Vorun", "vorun", "web browser", "network", 0, 0, 0, {netStack}, plain(nuvel::NewVorun)},
        {"Nuvel",
         "nuvel",
         "web browser (tabs, bookmarks, history)",
         "network",
         760,
         540,
         0,
         {netStack, browserSettings, downloads, media, surface},
         plain(nuvel::New)},
        {"Files",
         "veskar",
         "browse files & folders (Go-aware viewer)",
         "system",
         0,
         0,
         0,
         {fsAdmin},
         plain(files::New)},
        {"Image Viewer",
         "imageviewer",
         "view PNG/JPEG/GIF files",
         "media",
         0,
         0,
         0,
         {fsAdminRO},
         plain(mediaapps::NewImageViewer)},
        {"VirIvidi",
         "virividi",
         "2D survival craft",
         "games",
         820,
         480,
         55,
         {surface},
         plain(virividi::NewCraftWin)},
        {"Source",
         "source",
         "code browser",
         "dev",
         0,
         0,
         0,
         {fsAdminRO},
         plain(devtools::NewSource)},
        {"Git",
         "git",
         "version control",
         "dev",
         0,
         0,
         0,
         {gitDaemon, fsAdmin},
         plain(devtools::NewGit)},
        {"httpd",
         "httpdapp",
         "web server control",
         "network",
         0,
         0,
         0,
         {httpServer},
         plain(services::NewHTTPD)},
        {"Monitor",
         "monitor",
         "RadEre compositor",
         "system",
         0,
         0,
         0,
         {debugLog},
         plain(sysmon::NewMonitor)},
        {"Processes",
         "procmgr",
         "app processes & components",
         "system",
         0,
         0,
         0,
         {realm},
         plain(sysmon::NewProcMgr)},
        {"Settings",
         "settings",
         "system settings",
         "system",
         0,
         0,
         0,
         {fsAdmin, deviceManager, netStack},
         plain(settings::New)},
        {"Disks",
         "disks",
         "disks, partitions & filesystems",
         "system",
         0,
         0,
         0,
         {deviceManager},
         plain(diskapp::New)},
        {"2048", "g2048", "sliding-tile game", "games", 300, 340, 0, {surface}, plain(newG2048Win)},
        {"Caro", "caro", "five-in-a-row", "games", 0, 0, 0, {}, plain(newCaroWin)},
        {"Snake", "snake", "classic snake", "games", 0, 0, 0, {}, plain([] {
             return newSnakeWin();
         })},
        {"Shapes", "shapes", "2D graphics demo", "", 0, 0, 0, {}, plain(newShapes)},
        {"Fractal", "fractal", "mandelbrot zoom", "", 0, 0, 0, {}, plain(newMandelbrot)},
        {"Clock", "clockapp", "analog clock", "", 0, 0, 0, {}, plain([] { return newClock(); })},
        {"Reminder",
         "reminder",
         "things to be reminded of, at a time",
         "system",
         0,
         0,
         0,
         {fsAdmin},
         plain(reminder::New)},
        {"Counter", "counter", "ui widget demo", "", 0, 0, 0, {}, plain(newCounter)},
        {"Wi-Fi",
         "wifiapp",
         "scan & connect",
         "",
         0,
         0,
         0,
         {netStack, deviceManager},
         plain(settings::NewWifi)},
        {"Video",
         "video",
         "play video from a URL or a file",
         "media",
         480,
         340,
         55,
         {fsAdmin, netStack, surface},
         plain(mediaapps::NewPlayer)},
        {"Lurrel",
         "lurrel",
         "PC-speaker music",
         "media",
         0,
         0,
         0,
         {deviceManager},
         plain(mediaapps::NewLurrel)},
        {"Debug",
         "debugapp",
         "kernel log viewer",
         "dev",
         0,
         0,
         0,
         {debugLog},
         plain(sysmon::NewLogViewer)},
        {"About", "about", "about Zelko", "system", 0, 0, 0, {}, plain([] { return newAbout(); })},
        {"Store",
         "store",
         "app catalog",
         "system",
         0,
         0,
         0,
         {launcher},
         [](wm::WM* w) -> std::unique_ptr<wm::Window> { return w ? newStore(*w) : nullptr; }},
        {"Morv",
         "morvapp",
         "object-store box",
         "network",
         0,
         0,
         0,
         {morvStore},
         plain(services::NewMorv)},
        {"Zuzerir",
         "zuzerir",
         "module dashboard",
         "dev",
         0,
         0,
         0,
         {fsAdmin},
         [](wm::WM* w) -> std::unique_ptr<wm::Window> { return sysmon::NewZuzerir(w); }},
        {"Docs",
         "docs",
         "browse man pages & docs",
         "system",
         0,
         0,
         0,
         {fsAdmin, launcher},
         [](wm::WM* w) -> std::unique_ptr<wm::Window> { return docs::New(w); }},
    };
    std::vector<appmanifest::Manifest> out;
    out.reserve(rows.size());
    for (row& r : rows) out.push_back(manifestOf(std::move(r)));
    return out;
}

std::shared_ptr<wm::Window> openApp(wm::WM* w, const appmanifest::Manifest& m) {
    if (m.Isolate && w != nullptr) {
        const auto [sw, sh] = w->ScreenSize();
        if (auto win = appiso::Launch(deskenv::Svc().get(), sw, sh, m)) return win;
    }
    if (!m.New) return nullptr;
    return m.New(w);
}

}  // namespace zelko::desktopgui
