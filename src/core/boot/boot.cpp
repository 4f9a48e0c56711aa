#include "core/boot/boot.h"

#include <cstdlib>

#include "base/strings.h"
#include "core/buildinfo/buildinfo.h"

namespace zelko::boot {

namespace {

bool isBlank(char c) {
    // NUL separates too: /proc/cmdline of some loaders ends in one.
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == '\0';
}

std::string_view trimBlank(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

bool envIsOne(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && std::string_view(v) == "1";
}

struct CmdlineKey {
    std::string_view variable;
    bool flag;  // only "1" counts
};

// Key to variable; keys are case-sensitive.
const std::map<std::string_view, CmdlineKey>& kernelCmdlineKeys() {
    static const std::map<std::string_view, CmdlineKey> keys = {
        {"zelko.insecure_users", {"ZELKO_ALLOW_INSECURE_DEFAULT_USERS", true}},
        {"zelko.skip_provision", {"ZELKO_SKIP_PROVISION", true}},
        {"zelko.wm_log", {"ZELKO_WM_LOG", true}},
        {"zelko.kbridge", {"ZELKO_KBRIDGE", false}},
        {"zelko.mesh", {"ZELKO_MESH", false}},
        {"zelko.rsync", {"ZELKO_RSYNC", false}},
        {"zelko.ping", {"ZELKO_PING", false}},
        {"zelko.tz", {"TZ", false}},
        {"zelko.product", {"ZELKO_PRODUCT", false}},
        {"zelko.console_dev", {"ZELKO_CONSOLE_DEV", false}},
    };
    return keys;
}

}  // namespace

std::string_view String(Profile profile) {
    switch (profile) {
        case ProfileDevHost:
            return "dev-host";
        case ProfileLiveUSB:
            return "live-usb";
        case ProfileInstalledDisk:
            return "installed-disk";
    }
    return "unknown";
}

std::string_view ProductName(Profile profile) {
    switch (profile) {
        case ProfileLiveUSB:
            return "Zelko USB";
        case ProfileInstalledDisk:
            return "RadEre";
        default:
            return "Zelko";
    }
}

const std::vector<MenuItem>& Menu() {
    static const std::vector<MenuItem> menu = {
        {1, "1", "Editor", "kiv-edit code workspace", {"1", "editor", "edit"}},
        {2, "2", "Terminal", "command shell", {"2", "terminal", "shell"}},
        {3, "3", "Console", "kernel / hardware debug", {"3", "console"}},
        {4, "4", "Shutdown", "save state and lock", {"4", "shutdown", "exit"}},
        {5,
         "5",
         "Full disk",
         "erase drive and install Zelko",
         {"5", "install", "setup", "fulldisk"}},
        {6,
         "6",
         "Desktop GUI",
         "graphical desktop (auto: DRM on shadow fb)",
         {"6", "desktop", "gui"}},
        {7, "7", "Desktop GUI", "graphical desktop (force DRM/KMS)", {"7", "drm"}},
        {8, "8", "TUI", "TUI environment (windows + launcher)", {"8", "tui"}},
        {9, "9", "Login GUI", "graphical login", {"9", "login"}},
        {10, "10", "Mobile", "Zelko Mobile (phone-sized UI)", {"10", "mobile"}},
        {11, "11", "WMNEW", "Windows shell (taskbar + Start Menu)", {"11", "wmnew", "winshell"}},
    };
    return menu;
}

std::string_view BootMenu() {
    return buildinfo::DefaultAction();
}

std::map<std::string, std::string> ParseKernelCmdline(std::string_view cmdline) {
    std::map<std::string, std::string> vars;
    const auto& keys = kernelCmdlineKeys();
    size_t i = 0;
    while (i < cmdline.size()) {
        while (i < cmdline.size() && isBlank(cmdline[i])) ++i;
        size_t start = i;
        while (i < cmdline.size() && !isBlank(cmdline[i])) ++i;
        std::string_view field = cmdline.substr(start, i - start);
        size_t eq = field.find('=');
        if (eq == std::string_view::npos) continue;
        auto it = keys.find(field.substr(0, eq));
        if (it == keys.end()) continue;
        std::string_view value = field.substr(eq + 1);
        if (it->second.flag && value != "1") continue;
        vars[std::string(it->second.variable)] = std::string(value);
    }
    return vars;
}

MenuChoice MenuActionFor(std::string_view choice) {
    std::string want = base::strings::ToLowerASCII(trimBlank(choice));
    if (want.empty()) return {};
    for (const MenuItem& item : Menu()) {
        for (std::string_view alias : item.Aliases) {
            if (base::strings::ToLowerASCII(alias) == want) return {item.Action, true};
        }
    }
    return {};
}

bool MenuMatches(std::string_view choice, MenuAction action) {
    MenuChoice c = MenuActionFor(choice);
    return c.found && c.action == action;
}

std::string DefaultMenu(Profile) {
    return internal::defaultMenuFor(BootMenu());
}

std::string ConsoleMenuPrompt() {
    const auto& menu = Menu();
    std::string_view last = menu.empty() ? "1" : menu.back().Key;
    return "[1-" + std::string(last) + "]";
}

bool SkipOwnerWizard(Profile profile) {
    if (envIsOne("ZELKO_SKIP_PROVISION")) return true;
    switch (profile) {
        case ProfileDevHost:
            return true;
        case ProfileLiveUSB:
            return envIsOne("ZELKO_ALLOW_INSECURE_DEFAULT_USERS");
        default:
            return false;
    }
}

namespace internal {

std::string defaultMenuFor(std::string_view bootMenu) {
    MenuChoice c = MenuActionFor(bootMenu);
    if (!c.found) return "";
    for (const MenuItem& item : Menu()) {
        if (item.Action == c.action) return std::string(item.Key);
    }
    return "";
}

}  // namespace internal

}  // namespace zelko::boot
