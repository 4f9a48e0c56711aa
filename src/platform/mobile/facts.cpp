// The shell's tables, its texts (clock, date, greeting, wrapped lines) and the device facts
// of the settings page and the status bar.

#include <sys/statfs.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "base/file.h"
#include "base/strconv.h"
#include "core/buildinfo/buildinfo.h"
#include "platform/localtime/localtime.h"
#include "platform/mobile/internal/shell.h"

namespace zelko::mobile::internal {

namespace {

constexpr App kApps[] = {
    {"editor", "Editor", "E", {90, 159, 212, 255}},
    {"terminal", "Terminal", ">", {95, 184, 122, 255}},
    {"vorun", "Vorun", "@", {63, 176, 160, 255}},
    {"veskar", "Files", "F", {31, 156, 82, 255}},
    {"kivcraft", "VirIvidi", "S", {208, 90, 74, 255}},
    {"caro", "Caro", "C", {74, 144, 217, 255}},
    {"monitor", "Monitor", "M", {84, 176, 196, 255}},
    {"kivbox", "RadEre", "B", {63, 176, 160, 255}},
    {"source", "Source", "G", {196, 122, 208, 255}},
    {"settings", "Settings", "#", {107, 122, 144, 255}},
};

constexpr std::string_view kDockIDs[] = {"terminal", "vorun", "kivcraft", "settings"};

constexpr Accent kAccents[] = {
    {"blue", {90, 159, 212, 255}},
    {"green", {95, 184, 122, 255}},
    {"amber", {217, 154, 78, 255}},
    {"magenta", {196, 122, 208, 255}},
};

constexpr NewsItem kNews[] = {
    {"wifi", "First real WPA2 handshake completed on real hardware (KIV-245)", {96, 1, 210, 255}},
    {"kernel",
     "gitd and morv now run as real, separate OS processes (KIV-246)",
     {42, 157, 143, 255}},
    {"net", "dhcp <iface> and wifi disconnect shipped as real commands", {231, 111, 81, 255}},
    {"docs",
     "WiFi/DHCP standards reference added (802.11i, RFC 951/2131/3394)",
     {69, 123, 157, 255}},
};

std::string formatLocal(base::Time t, std::string_view layout) {
    return base::Format(t, localtime::Location(), layout);
}

}  // namespace

std::span<const App> apps() {
    return kApps;
}

std::span<const Accent> accents() {
    return kAccents;
}

std::span<const NewsItem> news() {
    return kNews;
}

std::vector<const App*> dockApps() {
    std::vector<const App*> out;
    for (std::string_view id : kDockIDs) {
        for (const App& a : kApps) {
            if (a.ID == id) {
                out.push_back(&a);
                break;
            }
        }
    }
    return out;
}

draw::Color currentAccent(const State& st) {
    const size_t i = st.accent >= 0 && static_cast<size_t>(st.accent) < std::size(kAccents)
                         ? static_cast<size_t>(st.accent)
                         : 0;
    return kAccents[i].color;
}

base::Time now(const Env& env) {
    return env.Now ? env.Now() : localtime::Now();
}

std::string displayName(std::string_view user) {
    return user.empty() ? std::string("quendal") : std::string(user);
}

std::string greeting(std::string_view user, base::Time t) {
    const int hour = base::Civil(t, localtime::Location()).hour;
    const char* part = hour <= 11 ? "Good morning" : hour >= 18 ? "Good evening" : "Good afternoon";
    return std::string(part) + ", " + displayName(user);
}

std::string clockStr(base::Time t) {
    return formatLocal(t, "15:04");
}

std::string dateLong(base::Time t) {
    return formatLocal(t, "Monday, Jan 2");
}

std::string weekdayShort(base::Time t) {
    std::string day = formatLocal(t, "Mon");
    for (char& c : day) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return day;
}

std::string ftoa1(double v) {
    if (v < 0) return "-" + ftoa1(-v);
    // Tenths first, so that 1.7 is not 1.6999… cut to "1.6".
    const int64_t tenths = static_cast<int64_t>(v * 10);
    return base::strconv::Itoa(tenths / 10) + "." + static_cast<char>('0' + tenths % 10);
}

std::vector<std::string> wrap(std::string_view text, draw::Font* f, int width) {
    std::vector<std::string> lines;
    std::string line;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        const size_t end = std::min(text.find(' ', i), text.size());
        const std::string_view word = text.substr(i, end - i);
        i = end;
        if (line.empty()) {
            line = word;
        } else if (std::string next = line + " " + std::string(word);
                   draw::Measure(f, next) > width) {
            lines.push_back(std::move(line));
            line = word;
        } else {
            line = std::move(next);
        }
    }
    if (!line.empty()) lines.push_back(std::move(line));
    return lines;
}

int batteryPercent(const Env& env) {
    std::error_code ec;
    std::vector<std::string> names;
    for (std::filesystem::directory_iterator it(env.PowerSupply, ec), end; !ec && it != end;
         it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.starts_with("BAT")) names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        auto text = base::ReadFile(env.PowerSupply + "/" + name + "/capacity");
        if (!text.ok()) continue;
        if (auto pct = base::strconv::Atoi(base::strconv::TrimSpace(*text)); pct.ok()) return *pct;
    }
    return -1;
}

storage storageStats(const Env& env) {
    struct statfs fs {};
    if (::statfs(env.StorageRoot.c_str(), &fs) != 0 || fs.f_blocks == 0) return {};
    constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;
    const double bsize = static_cast<double>(fs.f_bsize);
    return {static_cast<double>(fs.f_blocks - fs.f_bfree) * bsize / kGiB,
            static_cast<double>(fs.f_blocks) * bsize / kGiB};
}

std::vector<deviceRow> deviceRows(const Env& env) {
    const int pct = batteryPercent(env);
    const storage st = storageStats(env);
    return {
        {"Model", "Zelko Mobile"},
        {"OS", buildinfo::Version()},
        {"Battery", pct >= 0 ? base::strconv::Itoa(pct) + "%" : "AC power"},
        {"Storage", st.total > 0 ? ftoa1(st.used) + " / " + ftoa1(st.total) + " GB" : "n/a"},
    };
}

}  // namespace zelko::mobile::internal
