// The desktop's application table and its pinned rows.

#include <algorithm>
#include <array>

#include "desktop/wmnew/internal/desktop.h"

namespace zelko::wmnew::internal {

namespace {

// Rows live in one fixed table, and everything else here is a lookup by ID into it. The pinned
// list holds IDs only, in display order, so "vorun" and "kivbox" exist without being pinned.
constexpr std::array<std::string_view, 5> kPinned = {"editor", "terminal", "source", "monitor",
                                                     "settings"};

}  // namespace

const std::vector<App>& appTable() {
    // Built once, on the first call. A row's index is also its place among the desktop icons and
    // start menu tiles, so reordering rows moves both.
    static const std::vector<App> table = {
        {"editor", "Editor", "E", {79, 157, 255, 255}},
        {"terminal", "Terminal", ">", {84, 208, 126, 255}},
        {"source", "Source", "G", {176, 109, 216, 255}},
        {"monitor", "Monitor", "M", {74, 176, 192, 255}},
        {"vorun", "Vorun", "@", {63, 176, 160, 255}},
        {"kivbox", "RadEre", "B", {224, 154, 62, 255}},
        {"settings", "Settings", "#", {107, 122, 144, 255}},
    };
    return table;
}

const App* appByID(std::string_view id) {
    const std::vector<App>& table = appTable();
    const auto it =
        std::find_if(table.begin(), table.end(), [&](const App& a) { return a.ID == id; });
    // The pointer stays valid because the table is static and const.
    return it == table.end() ? nullptr : &*it;
}

std::vector<App> pinnedApps() {
    std::vector<App> rows;
    for (std::string_view id : kPinned) {
        if (const App* a = appByID(id)) {
            rows.push_back(*a);
        }
    }
    return rows;
}

}  // namespace zelko::wmnew::internal
