/*
 * Checks the reading of reminder lines and the wording of the time left, with tables of cases that
 * carry their own expected results. The moment of typing is passed in as a fixed value, so no
 * result depends on when the tests run. Expected times come from two sources: wall times built
 * with the same base library that the parser uses, and the system's date program, which gives an
 * independent answer around clock changes. The zone helper turns a name into the zone that both
 * the expected times and the parser work in.
 */
#include "apps/reminder/entry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/proc.h"
#include "base/strconv.h"
#include "base/testing.h"

namespace zelko::reminder {
namespace {

using base::testing::HasErrorText;

// These texts repeat the ones in entry.cpp, where an unnamed namespace keeps them out of reach, so
// a change of wording has to be made in both places.
constexpr std::string_view kNothingToSay = "a reminder needs something to say";
constexpr std::string_view kDateNeedsTime = "a date needs a time after it: \"2026-08-20 09:30\"";
constexpr std::string_view kStartWithTime =
    "start with a time: \"09:30\", \"9h30\", \"+15m\" or \"2026-08-20 09:30\"";

base::Zone zone(std::string_view name) {
    base::Result<base::Zone> z = base::LoadZone(name);
    // An EXPECT, since gtest's ASSERT macros return void and cannot stand in a function that
    // returns a value. A zone that fails to load marks the test as failed, and UTC lets it run on.
    EXPECT_TRUE(z.ok()) << name;
    return z.ok() ? z.value() : base::Zone::UTC();
}

// A wall time in `zone`, "2026-08-20 10:00:30".
base::Time wall(const base::Zone& z, int64_t y, int mo, int d, int h, int mi, int s = 0) {
    return base::Date(y, mo, d, h, mi, s, 0, z);
}

// The text tells how far the parser got: a line whose time was read lacks only its words, a valid
// date fixes the second text, and anything else falls through to the advice on how to start.
TEST(ParseLine, RefusesWithTheText) {
    const base::Zone hcm = zone("Asia/Ho_Chi_Minh");
    const base::Time now = wall(hcm, 2026, 8, 20, 10, 0);
    struct Case {
        std::string line;
        std::string_view err;
    };
    // "+99999999999d" is refused because its count exceeds 9223372036 / 86400 = 106751 days.
    // "2026-02-30" fails as a date since that February has 28 days; it is then tried as a clock
    // time, has neither ":" nor "h", and so gets the start text rather than the one about dates.
    const std::vector<Case> cases = {
        {"", kNothingToSay},
        {"   \t ", kNothingToSay},
        {"+15m", kNothingToSay},
        {"+15m    ", kNothingToSay},
        {"09:30", kNothingToSay},
        {"2026-08-20 09:30", kNothingToSay},
        {"2026-08-20 09:30   ", kNothingToSay},
        {"2026-08-20 tea", kDateNeedsTime},
        {"2026-08-20", kDateNeedsTime},
        {"2026-08-20 24:00 tea", kDateNeedsTime},
        {"+0m tea", kStartWithTime},
        {"+m tea", kStartWithTime},
        {"+ tea", kStartWithTime},
        {"+1.5h tea", kStartWithTime},
        {"+-5m tea", kStartWithTime},
        {"+15x tea", kStartWithTime},
        {"+99999999999d tea", kStartWithTime},  // beyond the clock's range
        {"24:00 tea", kStartWithTime},
        {"9:60 tea", kStartWithTime},
        {"9: tea", kStartWithTime},
        {":30 tea", kStartWithTime},
        {"h30 tea", kStartWithTime},
        {"9h30m tea", kStartWithTime},
        {"9:30:00 tea", kStartWithTime},
        {"+9:30 tea", kStartWithTime},
        {"tea at 9", kStartWithTime},
        {"2026-02-30 09:30 tea", kStartWithTime},  // no such day: not a date
        {"2026-13-01 09:30 tea", kStartWithTime},
        {"26-08-20 09:30 tea", kStartWithTime},
    };
    for (const Case& c : cases) {
        EXPECT_THAT(ParseLine(c.line, now, hcm), HasErrorText(std::string(c.err))) << c.line;
    }
    // One check of the code is enough, as each refusal in ParseLine is built by the same helper.
    EXPECT_EQ(ParseLine("", now, hcm).error().Code(), base::ErrorCode::InvalidArgument);
}

TEST(ParseLine, ReadsEachForm) {
    const base::Zone hcm = zone("Asia/Ho_Chi_Minh");
    // At 10:00 the table can hold clock times on both sides of now: 09:30 and 10:00 itself go to
    // the 21st, 10:01 stays on the 20th.
    const base::Time now = wall(hcm, 2026, 8, 20, 10, 0);
    struct Case {
        std::string line;
        base::Time at;
        std::string text;
    };
    // Blanks around the time and the text are dropped, but those inside the text are kept, hence
    // "tea  for  two" with its double blanks.
    const std::vector<Case> cases = {
        {"+15m pha trà", now.Add(std::chrono::minutes(15)), "pha trà"},
        {"+15 tea", now.Add(std::chrono::minutes(15)), "tea"},
        {"+2h tea", now.Add(std::chrono::hours(2)), "tea"},
        {"+3d tea", now.Add(std::chrono::hours(72)), "tea"},
        {"+45s tea", now.Add(std::chrono::seconds(45)), "tea"},
        {"  +15m   tea  for  two  ", now.Add(std::chrono::minutes(15)), "tea  for  two"},
        {"09:30 call", wall(hcm, 2026, 8, 21, 9, 30), "call"},
        {"10:00 call", wall(hcm, 2026, 8, 21, 10, 0), "call"},
        {"10:01 call", wall(hcm, 2026, 8, 20, 10, 1), "call"},
        {"9h30 call", wall(hcm, 2026, 8, 21, 9, 30), "call"},
        {"9h5 call", wall(hcm, 2026, 8, 21, 9, 5), "call"},
        {"9:5 call", wall(hcm, 2026, 8, 21, 9, 5), "call"},
        {"23h call", wall(hcm, 2026, 8, 20, 23, 0), "call"},
        {"0:00 call", wall(hcm, 2026, 8, 21, 0, 0), "call"},
        {"2026-08-20 09:30 go", wall(hcm, 2026, 8, 20, 9, 30), "go"},  // a past date is taken
        {"2024-02-29   7h  leap day", wall(hcm, 2024, 2, 29, 7, 0), "leap day"},
    };
    for (const Case& c : cases) {
        base::Result<Entry> e = ParseLine(c.line, now, hcm);
        // An ASSERT, because the lines after it take the value, which a failed result does not
        // have.
        ASSERT_TRUE(e.ok()) << c.line << ": " << e.error().Message();
        EXPECT_EQ(e.value().At, c.at) << c.line;
        EXPECT_EQ(e.value().Text, c.text) << c.line;
    }
}

// The clock-time forms against the moment they are typed: a clock time that equals now is
// tomorrow's, a second later than now is today's.
TEST(ParseLine, ClockTimeAtTheSecond) {
    const base::Zone utc = base::Zone::UTC();
    ASSERT_OK_AND_ASSIGN(Entry e, ParseLine("10:00 x", wall(utc, 2026, 8, 20, 9, 59, 59), utc));
    EXPECT_EQ(e.At, wall(utc, 2026, 8, 20, 10, 0));
    ASSERT_OK_AND_ASSIGN(e, ParseLine("10:00 x", wall(utc, 2026, 8, 20, 10, 0), utc));
    EXPECT_EQ(e.At, wall(utc, 2026, 8, 21, 10, 0));
    // One nanosecond before ten is still today's ten o'clock, so the comparison with now must use
    // the full instant and not whole seconds.
    ASSERT_OK_AND_ASSIGN(
        e,
        ParseLine("10:00 x", wall(utc, 2026, 8, 20, 10, 0).Add(std::chrono::nanoseconds(-1)), utc));
    EXPECT_EQ(e.At, wall(utc, 2026, 8, 20, 10, 0));
}

// The Unix seconds `date -d expr` gives in `zone`.
base::Result<int64_t> peerDate(const std::string& zone, const std::string& expr) {
    // TZ makes date read the expression as a wall time of that zone. The output ends in a newline,
    // which has to go before the number is parsed.
    std::string out = TRY(base::RunCapture({"/usr/bin/date", "-d", expr, "+%s"}, {"TZ=" + zone},
                                           std::chrono::seconds(10)));
    return base::strconv::ParseInt(base::strconv::TrimSpace(out));
}

// Due times as GNU date reads the same wall time in the same zone, around daylight-saving
// changes too: a clock time is the time on the wall that day, not a span after midnight.
TEST(ParseLine, AgreesWithDate) {
    if (access("/usr/bin/date", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/date";
    struct Case {
        std::string zone;
        std::string now;  // a wall time in the zone
        std::string line;
        std::string want;  // the expression `date -d` reads for the due time
    };
    // Spans are written as "24 hours", not "1 day", which date would take as the same wall time on
    // the next day: from 09:30 on 2026-03-28 in Berlin, 24 hours lead to 10:30. The skipped 02:30
    // is read with the smaller offset, one hour, giving 01:30 UTC, which is 03:30 on the wall.
    const std::vector<Case> cases = {
        {"Asia/Ho_Chi_Minh", "2026-08-20 10:00", "+15m tea", "2026-08-20 10:00 15 minutes"},
        {"Asia/Ho_Chi_Minh", "2026-08-20 10:00", "+15 tea", "2026-08-20 10:00 15 minutes"},
        {"Asia/Ho_Chi_Minh", "2026-08-20 10:00", "+2h tea", "2026-08-20 10:00 2 hours"},
        {"Asia/Ho_Chi_Minh", "2026-08-20 10:00", "+90s tea", "2026-08-20 10:00 90 seconds"},
        {"Asia/Ho_Chi_Minh", "2026-08-20 10:00", "09:30 tea", "2026-08-21 09:30"},
        {"Asia/Ho_Chi_Minh", "2026-08-20 10:00", "10:00 tea", "2026-08-21 10:00"},
        {"Asia/Ho_Chi_Minh", "2026-08-20 10:00", "10:01 tea", "2026-08-20 10:01"},
        {"Asia/Ho_Chi_Minh", "2026-08-20 10:00", "9h30 tea", "2026-08-21 09:30"},
        {"Asia/Ho_Chi_Minh", "2026-08-20 10:00", "9h5 tea", "2026-08-21 09:05"},
        {"Asia/Ho_Chi_Minh", "2026-08-20 10:00", "2026-08-20 09:30 tea", "2026-08-20 09:30"},
        {"Asia/Ho_Chi_Minh", "2026-12-31 23:50", "00:10 tea", "2027-01-01 00:10"},
        {"Asia/Ho_Chi_Minh", "2028-02-28 22:00", "21h tea", "2028-02-29 21:00"},
        {"UTC", "2026-08-20 23:59:30", "23:59 tea", "2026-08-21 23:59"},
        {"UTC", "2026-08-20 23:59:30", "+1m tea", "2026-08-20 23:59:30 1 minute"},
        {"UTC", "2026-08-20 12:00", "+1d tea", "2026-08-20 12:00 24 hours"},
        {"UTC", "2026-08-20 12:00", "2026-08-20 09:30 tea", "2026-08-20 09:30"},
        // Berlin moves from 02:00 CET to 03:00 CEST on 2026-03-29.
        {"Europe/Berlin", "2026-03-28 22:00", "09:30 tea", "2026-03-29 09:30"},
        {"Europe/Berlin", "2026-03-28 12:00", "11:00 tea", "2026-03-29 11:00"},
        {"Europe/Berlin", "2026-03-29 01:30", "03:00 tea", "2026-03-29 03:00"},
        {"Europe/Berlin", "2026-03-29 01:30", "+1h tea", "2026-03-29 01:30 1 hour"},
        {"Europe/Berlin", "2026-03-28 09:30", "+1d tea", "2026-03-28 09:30 24 hours"},
        {"Europe/Berlin", "2026-03-20 08:00", "2026-03-29 09:30 tea", "2026-03-29 09:30"},
        // 02:30 does not happen that night (date refuses it): the due time moves on by the
        // hour the clocks skip.
        {"Europe/Berlin", "2026-03-29 01:30", "02:30 tea", "2026-03-29 03:30"},
        // And from 03:00 CEST back to 02:00 CET on 2026-10-25; 02:30 happens twice, and both
        // take the second (CET).
        {"Europe/Berlin", "2026-10-24 20:00", "09:30 tea", "2026-10-25 09:30"},
        {"Europe/Berlin", "2026-10-24 12:00", "11:00 tea", "2026-10-25 11:00"},
        {"Europe/Berlin", "2026-10-25 01:00", "02:30 tea", "2026-10-25 02:30"},
        {"Europe/Berlin", "2026-10-25 01:00", "2026-10-25 02:30 tea", "2026-10-25 02:30"},
        {"Europe/Berlin", "2026-10-24 23:00", "+3h tea", "2026-10-24 23:00 3 hours"},
        // West of UTC too, a skipped clock time moves on (New York skips 02:00 to 03:00 on
        // 2026-03-08).
        {"America/New_York", "2026-03-07 22:00", "02:30 tea", "2026-03-08 03:30"},
        {"America/New_York", "2026-03-07 22:00", "2026-03-08 2h tea", "2026-03-08 03:00"},
        {"America/New_York", "2026-03-07 22:00", "09:30 tea", "2026-03-08 09:30"},
        {"America/New_York", "2026-11-01 00:30", "01:30 tea", "2026-11-01 01:30"},
    };
    for (const Case& c : cases) {
        // Names the row in failures that carry no message of their own, such as a date call that
        // fails.
        SCOPED_TRACE(c.zone + " at " + c.now + ": " + c.line);
        const base::Zone z = zone(c.zone);
        // The starting moment comes from date as well, so an error in the library's own wall time
        // conversion cannot shift both sides alike.
        ASSERT_OK_AND_ASSIGN(int64_t nowSec, peerDate(c.zone, c.now));
        ASSERT_OK_AND_ASSIGN(int64_t want, peerDate(c.zone, c.want));
        ASSERT_OK_AND_ASSIGN(Entry e, ParseLine(c.line, base::Time::Unix(nowSec), z));
        EXPECT_EQ(e.At.Unix(), want) << base::FormatRFC3339(e.At, z);
        EXPECT_EQ(e.Text, "tea");
    }
}

TEST(Until, RoundsToTheMinute) {
    // The half second exposes a difference taken from whole seconds: 29.999 s ahead ends at .499
    // of the 30th second, which would count as 30 and give "1m" instead of "now".
    const base::Time now = base::Time::Unix(1'790'000'000, 500'000'000);
    struct Case {
        base::Duration ahead;
        std::string text;
    };
    using namespace std::chrono;
    // Rounding comes before the choice of unit: 59 min 30 s becomes 60 minutes and so "1h", and 23
    // h 59 min 30 s becomes 1440 minutes and so "1d". Days are then cut, so 71 hours give "2d".
    const std::vector<Case> cases = {
        {seconds(0), "now"},
        {seconds(29), "now"},
        {milliseconds(29'999), "now"},
        {seconds(30), "1m"},
        {-seconds(29), "now"},
        {-seconds(30), "-1m"},
        {minutes(15), "15m"},
        {minutes(59), "59m"},
        {minutes(59) + seconds(30), "1h"},
        {hours(1), "1h"},
        {hours(2) + minutes(5), "2h05"},
        {hours(23) + minutes(59), "23h59"},
        {hours(23) + minutes(59) + seconds(30), "1d"},
        {hours(25), "1d"},
        {hours(71), "2d"},
        {-minutes(3), "-3m"},
        {-(hours(2) + minutes(5)), "-2h05"},
        {-hours(49), "-2d"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Until(now.Add(c.ahead), now), c.text) << c.ahead.count();
    }
    // The span saturates instead of overflowing.
    EXPECT_EQ(Until(base::Time::Unix(-62135596800), base::Time::Unix(int64_t{1} << 40)),
              "-106751d");
}

}  // namespace
}  // namespace zelko::reminder
