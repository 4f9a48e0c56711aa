#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/file.h"
#include "base/time.h"
#include "core/buildinfo/buildinfo.h"
#include "platform/localtime/localtime.h"
#include "platform/mobile/internal/shell.h"

namespace zelko::mobile::internal {
namespace {

using ::testing::ElementsAre;
using ::testing::MatchesRegex;

base::Time localAt(int year, int month, int day, int hour, int minute) {
    return base::Date(year, month, day, hour, minute, 0, 0, localtime::Location());
}

// A folder of the test's own, removed with everything in it.
class TempDir {
  public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "mobile-XXXXXX").string();
        EXPECT_NE(::mkdtemp(tmpl.data()), nullptr);
        path = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    // Writes `text` to the file at `rel`, making its folders.
    void Write(const std::string& rel, const std::string& text) const {
        const std::filesystem::path p = std::filesystem::path(path) / rel;
        std::filesystem::create_directories(p.parent_path());
        ASSERT_TRUE(base::WriteFile(p.string(), text, 0644).ok());
    }
    void Mkdir(const std::string& rel) const {
        std::filesystem::create_directories(std::filesystem::path(path) / rel);
    }
    std::string path;
};

TEST(Ftoa1, TruncatesToOneDecimal) {
    const struct {
        double v;
        const char* want;
    } cases[] = {
        {12.96, "12.9"}, {3, "3.0"},        {0, "0.0"},    {1.7, "1.7"},
        {0.05, "0.0"},   {231.45, "231.4"}, {0.99, "0.9"}, {1023.999, "1023.9"},
    };
    for (const auto& c : cases) EXPECT_EQ(ftoa1(c.v), c.want) << c.v;
}

TEST(Wrap, FillsLinesGreedilyAtBlanks) {
    draw::Font* f = draw::DefaultFont(14);
    ASSERT_NE(f, nullptr);
    const int two = draw::Measure(f, "aa aa");
    const struct {
        const char* text;
        int width;
        std::vector<std::string> want;
    } cases[] = {
        {"aa bb cc", 10000, {"aa bb cc"}},
        {"  aa   bb  ", 10000, {"aa bb"}},
        {"aa aa aa aa", two, {"aa aa", "aa aa"}},
        {"aa aa aa aa", two - 1, {"aa", "aa", "aa", "aa"}},
        // A word wider than the line stands alone.
        {"aa verylongword bb", draw::Measure(f, "aa"), {"aa", "verylongword", "bb"}},
        {"", 100, {}},
        {"    ", 100, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(wrap(c.text, f, c.width), c.want) << c.text;
}

TEST(Wrap, NewsTextsFitANarrowPage) {
    // The page of a 360-wide screen: every item takes more than one line.
    draw::Font* f = draw::DefaultFont(14);
    for (const NewsItem& item : news()) {
        const auto lines = wrap(item.text, f, 320);
        EXPECT_GE(lines.size(), 2u) << item.text;
        std::string joined;
        for (const std::string& line : lines) {
            EXPECT_LE(draw::Measure(f, line), 320) << line;
            joined += (joined.empty() ? "" : " ") + line;
        }
        EXPECT_EQ(joined, item.text);
    }
}

TEST(Texts, GreetingFollowsTheHour) {
    const struct {
        int hour, minute;
        const char* user;
        const char* want;
    } cases[] = {
        {0, 0, "an", "Good morning, an"},    {11, 59, "an", "Good morning, an"},
        {12, 0, "an", "Good afternoon, an"}, {17, 59, "an", "Good afternoon, an"},
        {18, 0, "an", "Good evening, an"},   {23, 59, "an", "Good evening, an"},
        {9, 0, "", "Good morning, quendal"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(greeting(c.user, localAt(2026, 3, 2, c.hour, c.minute)), c.want)
            << c.hour << ":" << c.minute;
    }
}

TEST(Texts, ClockAndDates) {
    const base::Time monday = localAt(2026, 3, 2, 9, 5);
    EXPECT_EQ(clockStr(monday), "09:05");
    EXPECT_EQ(dateLong(monday), "Monday, Mar 2");
    EXPECT_EQ(weekdayShort(monday), "MON");
    const base::Time late = localAt(2026, 12, 26, 23, 59);
    EXPECT_EQ(clockStr(late), "23:59");
    EXPECT_EQ(dateLong(late), "Saturday, Dec 26");
    EXPECT_EQ(weekdayShort(late), "SAT");
}

TEST(Battery, FirstReadableBatteryByName) {
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;  // path, content
        std::vector<std::string> dirs;
        int want;
    } cases[] = {
        {"no folder", {}, {}, -1},
        {"mains only", {{"AC/online", "1\n"}, {"AC/capacity", "100\n"}}, {}, -1},
        {"one battery", {{"BAT0/capacity", "87\n"}}, {}, 87},
        {"white space", {{"BAT0/capacity", " \t64 \n"}}, {}, 64},
        {"name order", {{"BAT1/capacity", "42\n"}, {"BAT0/capacity", "87\n"}}, {}, 87},
        {"unreadable first", {{"BAT1/capacity", "42\n"}}, {"BAT0"}, 42},
        {"not a number first", {{"BAT0/capacity", "full\n"}, {"BAT1/capacity", "9"}}, {}, 9},
        {"no number anywhere", {{"BAT0/capacity", ""}, {"BATX/capacity", "x"}}, {}, -1},
        {"prefix only counts", {{"ADP1/capacity", "55"}, {"hidpp_BAT/capacity", "12"}}, {}, -1},
    };
    for (const auto& c : cases) {
        TempDir dir;
        Env env;
        env.PowerSupply = dir.path + "/power_supply";
        for (const auto& [rel, text] : c.files) dir.Write("power_supply/" + rel, text);
        for (const auto& rel : c.dirs) dir.Mkdir("power_supply/" + rel);
        EXPECT_EQ(batteryPercent(env), c.want) << c.name;
    }
}

TEST(Storage, StatsOfTheRootOrNothing) {
    Env env;
    env.StorageRoot = "/nonexistent-mobile-root";
    const storage none = storageStats(env);
    EXPECT_EQ(none.used, 0);
    EXPECT_EQ(none.total, 0);

    env.StorageRoot = "/";
    const storage root = storageStats(env);
    EXPECT_GT(root.total, 0);
    EXPECT_GE(root.used, 0);
    EXPECT_LE(root.used, root.total);
}

TEST(DeviceRows, FactsInOrder) {
    TempDir dir;
    Env env;
    env.PowerSupply = dir.path + "/none";
    env.StorageRoot = dir.path + "/none";
    EXPECT_THAT(
        deviceRows(env),
        ElementsAre(deviceRow{"Model", "Zelko Mobile"}, deviceRow{"OS", buildinfo::Version()},
                    deviceRow{"Battery", "AC power"}, deviceRow{"Storage", "n/a"}));

    dir.Write("ps/BAT0/capacity", "55\n");
    env.PowerSupply = dir.path + "/ps";
    env.StorageRoot = "/";
    const auto rows = deviceRows(env);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[2].v, "55%");
    EXPECT_THAT(rows[3].v, MatchesRegex("[0-9]+\\.[0-9] / [0-9]+\\.[0-9] GB"));
}

TEST(Tables, DockRowsInDockOrder) {
    std::vector<std::string_view> ids;
    for (const App* a : dockApps()) ids.push_back(a->ID);
    EXPECT_THAT(ids, ElementsAre("terminal", "vorun", "kivcraft", "settings"));
}

}  // namespace
}  // namespace zelko::mobile::internal
