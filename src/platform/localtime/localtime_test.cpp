/*
 * Checks that the system zone follows TZ, falls back to a fixed UTC+7 for values that name no
 * zone, and shows the current time at that zone's offset. The zone is state shared by the whole
 * process, so each test first sets TZ through a scoped guard, then calls Init() or
 * internal::unload() to drop what an earlier test loaded. The guard's destructor puts both the
 * variable and the loaded zone back.
 */
#include "platform/localtime/localtime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zelko::localtime {
namespace {

class ScopedTZ {
  public:
    explicit ScopedTZ(const char* value) {
        // Copied into a string, because the setenv or unsetenv below may invalidate the pointer
        // getenv gave.
        if (const char* old = std::getenv("TZ")) old_ = old;
        if (value)
            ::setenv("TZ", value, 1);
        else
            ::unsetenv("TZ");
    }
    ~ScopedTZ() {
        if (old_)
            ::setenv("TZ", old_->c_str(), 1);
        else
            ::unsetenv("TZ");
        // Restoring TZ alone would leave this test's zone loaded, so it is loaded again from the
        // restored value.
        Init();
    }

  private:
    std::optional<std::string> old_;
};

// 2026-01-15T12:00:00Z and 2026-07-15T12:00:00Z.
constexpr int64_t kWinter = 1768478400;
constexpr int64_t kSummer = 1784116800;

TEST(LocaltimeTest, Zones) {
    struct Case {
        const char* tz;  // null: unset
        std::string_view name;
        // Offsets in seconds east of UTC: New York is -18000 (-5 h) in January and -14400 (-4 h)
        // in July.
        int32_t winter;
        int32_t summer;
    };
    const Case cases[] = {
        {"Europe/Paris", "Europe/Paris", 3600, 7200},
        {"", "Asia/Ho_Chi_Minh", 25200, 25200},
        {nullptr, "Asia/Ho_Chi_Minh", 25200, 25200},
        {"America/New_York", "America/New_York", -18000, -14400},
        {"UTC", "UTC", 0, 0},
        {"Mars/Base", "UTC+7", 25200, 25200},
        {"Local", "UTC+7", 25200, 25200},
        {"../../etc/passwd", "UTC+7", 25200, 25200},
        {"Europe/paris", "UTC+7", 25200, 25200},
    };
    for (const Case& c : cases) {
        ScopedTZ tz(c.tz);
        Init();
        EXPECT_EQ(ZoneName(), c.name) << (c.tz ? c.tz : "(unset)");
        base::Zone zone = Location();
        EXPECT_EQ(zone.Name(), c.name);
        EXPECT_EQ(zone.Lookup(kWinter).offset, c.winter) << c.name;
        EXPECT_EQ(zone.Lookup(kSummer).offset, c.summer) << c.name;
    }
}

TEST(LocaltimeTest, NowIsShownInTheSystemZone) {
    for (const char* tz : {"Mars/Base", "Europe/Paris", "America/New_York"}) {
        ScopedTZ scoped(tz);
        Init();
        base::Time before = base::Now();
        base::Time now = Now();
        base::Time after = base::Now();
        EXPECT_LE(before, now);
        EXPECT_LE(now, after);
        base::CivilTime shown = base::Civil(now);
        // Looked up at now's own instant, so a daylight saving change cannot make the two offsets
        // differ.
        EXPECT_EQ(shown.offset, Location().Lookup(now.Unix()).offset) << tz;
    }
}

TEST(LocaltimeTest, FallbackIsSevenHoursAhead) {
    ScopedTZ tz("No/Such_Zone");
    Init();
    base::Time t = base::Time::Unix(kSummer);
    EXPECT_EQ(base::FormatRFC3339(t, Location()), "2026-07-15T19:00:00+07:00");
    t = base::Time::Unix(kWinter);
    EXPECT_EQ(base::FormatRFC3339(t, Location()), "2026-01-15T19:00:00+07:00");
}

TEST(LocaltimeTest, FirstUseFromManyThreadsLoadsOneZone) {
    ScopedTZ tz("Europe/Paris");
    // TZ is already set here, so whichever thread asks first loads Paris.
    internal::unload();
    std::vector<std::thread> threads;
    // Sized before the threads start: each writes only its own element, and nothing reallocates
    // under them.
    std::vector<std::string> names(8);
    for (size_t i = 0; i < names.size(); ++i) {
        threads.emplace_back([&names, i] {
            names[i] = ZoneName();
            (void)Now();
        });
    }
    for (auto& t : threads) t.join();
    for (const std::string& n : names) EXPECT_EQ(n, "Europe/Paris");
}

}  // namespace
}  // namespace zelko::localtime
