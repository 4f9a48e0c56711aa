/*
 * Drives Date through the entry points a script reaches: newDate for construction, dateMember for
 * a function bound to one Date, and the functions stored on the constructor object. Results are
 * compared with literal milliseconds and literal text, so an instant and the way a zone shows it
 * are checked separately. The local zone is shared state that the code under test reads while it
 * runs, so a test that depends on it holds a LocalZone guard, set before the Date is made. Most
 * tests are tables whose rows run in a loop, with non-fatal checks so that one failing row does
 * not hide the next.
 */
#include "web/js/date.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "base/time.h"
#include "web/js/convert.h"
#include "web/js/heap.h"
#include "web/js/value.h"

namespace zelko::js {
namespace {

using ::testing::AnyOfArray;

// Serves as an argument and, in the tables, as the mark of a row without a valid time. NaN equals
// nothing, itself included, so such rows are tested with std::isnan and not with EXPECT_EQ.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Minus 2 to the 63rd is a power of two and so exact as a double, which lets tests compare against
// it with plain equality.
constexpr double kInt64Min = -9223372036854775808.0;

// Makes `name` the local zone for the life of the scope. The expected rows of the zone tables
// come from testdata/date_oracle.py.
class LocalZone {
  public:
    // The old name has to be saved before the body replaces the zone. A name that cannot be set is
    // reported without stopping the test, which then goes on in the zone that was there before.
    explicit LocalZone(std::string_view name) : saved_(base::LocalZone().Name()) {
        EXPECT_TRUE(base::SetLocalZone(name).ok()) << name;
    }
    // Guards nest: the inner one puts back the zone of the outer one, which then restores the zone
    // from before the test. This relies on scopes ending in reverse order of construction.
    ~LocalZone() { EXPECT_TRUE(base::SetLocalZone(saved_).ok()) << saved_; }

  private:
    // An owned copy, because the zone it was read from is replaced while the guard lives.
    std::string saved_;
};

Value N(double d) {
    return Value::Num(d);
}
Value S(std::string_view s) {
    return Value::String(s);
}

// Gives each test its own heap and calls members by name, the way a script does. The typed helpers
// check the kind of the result before converting it.
class DateTest : public ::testing::Test {
  protected:
    Ref<dateVal> Make(std::vector<Value> args) { return newDate(heap_, args); }

    // Looks the member up anew for each call. A name the Date lacks is recorded as a failure and
    // answered with undefined, so the rest of the test runs on instead of calling through a null
    // pointer.
    Value Call(const Ref<dateVal>& d, std::string_view member, std::vector<Value> args = {}) {
        Value fn = dateMember(heap_, d, member);
        nativeFn* f = fn.as<nativeFn>();
        EXPECT_NE(f, nullptr) << member;
        if (f == nullptr) return Value();
        return f->Call(args);
    }
    // The kind is checked first because toNum also converts texts, which would let a member that
    // wrongly answers "5" pass as the number 5.
    double Num(const Ref<dateVal>& d, std::string_view member, std::vector<Value> args = {}) {
        Value v = Call(d, member, std::move(args));
        EXPECT_EQ(v.kind(), Kind::kNumber) << member;
        return toNum(v);
    }
    // Like Num, guards against conversion hiding a wrong kind: toStr on a number would give a
    // plausible text.
    std::string Text(const Ref<dateVal>& d, std::string_view member) {
        Value v = Call(d, member);
        EXPECT_EQ(v.kind(), Kind::kString) << member;
        return toStr(v);
    }

    // Belongs to the fixture, so it outlives the Refs that a test body holds as local variables.
    Heap heap_;
};

// One instant, the zone it is read in, and the readings expected there.
struct Reading {
    const char* zone;
    // Milliseconds since 1970 in UTC; negative before it.
    int64_t ms;
    const char* text;
    const char* locale;
    // Minutes to add to local time to reach UTC, so the sign is opposite to the offset in the
    // text: GMT+0100 gives -60 and GMT-0500 gives 300.
    int tzo;
};

// From testdata/date_oracle.py: instants on both sides of each zone's changes of 2024.
constexpr Reading kReadings[] = {
    {"UTC", 1709622429250, "Tue Mar 05 2024 07:07:09 GMT+0000 (UTC)", "3/5/2024, 7:07:09 AM", 0},
    {"UTC", -1, "Wed Dec 31 1969 23:59:59 GMT+0000 (UTC)", "12/31/1969, 11:59:59 PM", 0},
    {"UTC", -59029905600000, "Mon Jun 01 0099 12:00:00 GMT+0000 (UTC)", "6/1/0099, 12:00:00 PM", 0},
    {"Europe/Berlin", 1711846799000, "Sun Mar 31 2024 01:59:59 GMT+0100 (CET)",
     "3/31/2024, 1:59:59 AM", -60},
    {"Europe/Berlin", 1711846800000, "Sun Mar 31 2024 03:00:00 GMT+0200 (CEST)",
     "3/31/2024, 3:00:00 AM", -120},
    {"Europe/Berlin", 1729990799000, "Sun Oct 27 2024 02:59:59 GMT+0200 (CEST)",
     "10/27/2024, 2:59:59 AM", -120},
    {"Europe/Berlin", 1729990800000, "Sun Oct 27 2024 02:00:00 GMT+0100 (CET)",
     "10/27/2024, 2:00:00 AM", -60},
    {"Europe/Berlin", 1719828000000, "Mon Jul 01 2024 12:00:00 GMT+0200 (CEST)",
     "7/1/2024, 12:00:00 PM", -120},
    {"Europe/Berlin", -631152000000, "Sun Jan 01 1950 01:00:00 GMT+0100 (CET)",
     "1/1/1950, 1:00:00 AM", -60},
    {"America/New_York", 1710053999000, "Sun Mar 10 2024 01:59:59 GMT-0500 (EST)",
     "3/10/2024, 1:59:59 AM", 300},
    {"America/New_York", 1710054000000, "Sun Mar 10 2024 03:00:00 GMT-0400 (EDT)",
     "3/10/2024, 3:00:00 AM", 240},
    {"America/New_York", 1730613599000, "Sun Nov 03 2024 01:59:59 GMT-0400 (EDT)",
     "11/3/2024, 1:59:59 AM", 240},
    {"America/New_York", 1730613600000, "Sun Nov 03 2024 01:00:00 GMT-0500 (EST)",
     "11/3/2024, 1:00:00 AM", 300},
    {"America/New_York", 1704085199000, "Sun Dec 31 2023 23:59:59 GMT-0500 (EST)",
     "12/31/2023, 11:59:59 PM", 300},
    {"America/New_York", 2225030400000, "Wed Jul 04 2040 12:00:00 GMT-0400 (EDT)",
     "7/4/2040, 12:00:00 PM", 240},
    {"Australia/Lord_Howe", 1712415599000, "Sun Apr 07 2024 01:59:59 GMT+1100 (+11)",
     "4/7/2024, 1:59:59 AM", -660},
    {"Australia/Lord_Howe", 1712415600000, "Sun Apr 07 2024 01:30:00 GMT+1030 (+1030)",
     "4/7/2024, 1:30:00 AM", -630},
    {"Australia/Lord_Howe", 1728142199000, "Sun Oct 06 2024 01:59:59 GMT+1030 (+1030)",
     "10/6/2024, 1:59:59 AM", -630},
    {"Australia/Lord_Howe", 1728142200000, "Sun Oct 06 2024 02:30:00 GMT+1100 (+11)",
     "10/6/2024, 2:30:00 AM", -660},
    {"Australia/Lord_Howe", 1735648200000, "Tue Dec 31 2024 23:30:00 GMT+1100 (+11)",
     "12/31/2024, 11:30:00 PM", -660},
    // The seven-hours-ahead zone whose abbreviation is "+07".
    {"Asia/Ho_Chi_Minh", 1709622429250, "Tue Mar 05 2024 14:07:09 GMT+0700 (+07)",
     "3/5/2024, 2:07:09 PM", -420},
};

// Neighbouring rows straddle a change of offset. In Berlin 1711846799000 shows 01:59:59 at +0100
// and 1711846800000, one second later, shows 03:00:00 at +0200, so using the offset from the wrong
// side of the change fails a row.
TEST_F(DateTest, ReadsTimeValuesInTheLocalZone) {
    for (const Reading& r : kReadings) {
        SCOPED_TRACE(std::string(r.zone) + " " + std::to_string(r.ms));
        // Has to come before Make, since a Date made from a number takes the local zone of that
        // moment as its own.
        LocalZone zone(r.zone);
        // The conversion to double is exact: the table's values stay far below 2 to the 53rd, so
        // the equality checks on the time value need no tolerance.
        Ref<dateVal> d = Make({N(double(r.ms))});
        EXPECT_EQ(Num(d, "getTime"), double(r.ms));
        EXPECT_EQ(Num(d, "valueOf"), double(r.ms));
        EXPECT_EQ(Text(d, "toString"), r.text);
        // Ties the combined text to its two halves, so a change to the date or time format must
        // show up in both places.
        EXPECT_EQ(Text(d, "toString"), Text(d, "toDateString") + " " + Text(d, "toTimeString"));
        EXPECT_EQ(Text(d, "toLocaleString"), r.locale);
        EXPECT_EQ(Text(d, "toLocaleString"),
                  Text(d, "toLocaleDateString") + ", " + Text(d, "toLocaleTimeString"));
        EXPECT_EQ(Num(d, "getTimezoneOffset"), r.tzo);
        // The text does not read back.
        EXPECT_FALSE(dateParse(r.text).has_value());
    }
}

// The same Date is read through both families of getters. Date and minutes agree in the two zones
// at this instant, so the hours, 23 against 12, are what tells them apart.
TEST_F(DateTest, GettersReadOwnZoneAndUTC) {
    LocalZone zone("Australia/Lord_Howe");
    // 2024-12-31T12:30:00.987Z is 23:30:00.987 on a Tuesday at +11.
    Ref<dateVal> d = Make({N(1735648200987)});
    struct {
        const char* member;
        double want;
    } cases[] = {
        {"getFullYear", 2024}, {"getMonth", 11},         {"getDate", 31},
        {"getDay", 2},         {"getHours", 23},         {"getMinutes", 30},
        {"getSeconds", 0},     {"getMilliseconds", 987}, {"getUTCFullYear", 2024},
        {"getUTCMonth", 11},   {"getUTCDate", 31},       {"getUTCHours", 12},
        {"getUTCMinutes", 30}, {"getUTCSeconds", 0},     {"getTimezoneOffset", -660},
    };
    for (const auto& c : cases) EXPECT_EQ(Num(d, c.member), c.want) << c.member;
    // The ISO text is in UTC whatever zone the Date has, hence 12:30 here and not 23:30, and it
    // keeps the milliseconds.
    EXPECT_EQ(Text(d, "toISOString"), "2024-12-31T12:30:00.987Z");
    EXPECT_EQ(Text(d, "toJSON"), "2024-12-31T12:30:00.987Z");
}

// Constructor arguments and the instants accepted for them. Berlin's 02:30 on 31 March 2024 is
// skipped by the clocks: read at +0200 it is 1711845000000, read at +0100 it is 1711848600000, and
// either answer passes.
struct FromFields {
    const char* zone;
    // In constructor order: year, month from 0, day, hour, minute, second, millisecond.
    int64_t fields[7];
    std::vector<int64_t> right;  // two where the fields fall into a gap or an overlap
};

// The UTC rows show the rolling over: month 12 of 2024 is January 2025, day 0 of January is 31
// December 2023, and 1500 milliseconds after 28 February 23:59:59 is half a second into the 29th.
// Lord Howe moves its clocks by 30 minutes, so its two accepted answers lie 1800000 apart and not
// 3600000.
TEST_F(DateTest, BuildsFromCalendarFieldsInTheLocalZone) {
    // From testdata/date_oracle.py.
    const FromFields cases[] = {
        {"UTC", {2024, 0, 15, 0, 0, 0, 0}, {1705276800000LL}},
        {"UTC", {2024, 12, 1, 0, 0, 0, 0}, {1735689600000LL}},
        {"UTC", {2024, 0, 0, 0, 0, 0, 0}, {1703980800000LL}},
        {"UTC", {99, 0, 1, 0, 0, 0, 0}, {-59042995200000LL}},
        {"UTC", {2024, 1, 28, 23, 59, 59, 1500}, {1709164800500LL}},
        {"UTC", {2024, -1, 1, 0, 0, 0, 0}, {1701388800000LL}},
        {"UTC", {2024, 0, 1, -1, 0, 0, 0}, {1704063600000LL}},
        {"UTC", {2024, 0, 1, 0, 90, 0, 0}, {1704072600000LL}},
        {"UTC", {-1, 0, 1, 0, 0, 0, 0}, {-62198755200000LL}},
        {"Europe/Berlin", {2024, 0, 15, 0, 0, 0, 0}, {1705273200000LL}},
        {"Europe/Berlin", {2024, 6, 1, 12, 0, 0, 0}, {1719828000000LL}},
        {"Europe/Berlin", {2024, 2, 31, 2, 30, 0, 0}, {1711845000000LL, 1711848600000LL}},
        {"Europe/Berlin", {2024, 9, 27, 2, 30, 0, 0}, {1729989000000LL, 1729992600000LL}},
        {"Europe/Berlin", {2024, 2, 31, 1, 59, 59, 999}, {1711846799999LL}},
        {"Europe/Berlin", {2024, 2, 31, 3, 0, 0, 0}, {1711846800000LL}},
        {"America/New_York", {2024, 0, 15, 0, 0, 0, 0}, {1705294800000LL}},
        {"America/New_York", {2024, 6, 4, 12, 0, 0, 0}, {1720108800000LL}},
        {"America/New_York", {2024, 2, 10, 2, 30, 0, 0}, {1710052200000LL, 1710055800000LL}},
        {"America/New_York", {2024, 10, 3, 1, 30, 0, 0}, {1730611800000LL, 1730615400000LL}},
        {"America/New_York", {2024, 10, 3, 2, 0, 0, 0}, {1730617200000LL}},
        {"Australia/Lord_Howe", {2024, 0, 15, 0, 0, 0, 0}, {1705237200000LL}},
        {"Australia/Lord_Howe", {2024, 6, 1, 12, 0, 0, 0}, {1719797400000LL}},
        {"Australia/Lord_Howe", {2024, 3, 7, 1, 45, 0, 0}, {1712414700000LL, 1712416500000LL}},
        {"Australia/Lord_Howe", {2024, 9, 6, 2, 15, 0, 0}, {1728141300000LL, 1728143100000LL}},
        {"Australia/Lord_Howe", {2024, 9, 6, 2, 30, 0, 0}, {1728142200000LL}},
    };
    // Made once, before any row sets its zone. The rows pass only if "UTC" looks up the local zone
    // when it is called and not when the constructor object is built.
    Ref<natObj> ctor = NewDateCtor(heap_);
    // A raw pointer to a function that the property table holds, so ctor must stay alive as long
    // as it is used.
    nativeFn* utc = ctor->props->Get("UTC").as<nativeFn>();
    ASSERT_NE(utc, nullptr);
    for (const FromFields& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.fields[0]) + "," +
                     std::to_string(c.fields[1]) + "," + std::to_string(c.fields[2]) + " " +
                     std::to_string(c.fields[3]) + ":" + std::to_string(c.fields[4]));
        LocalZone zone(c.zone);
        std::vector<Value> args;
        for (int64_t f : c.fields) args.push_back(N(double(f)));
        // Converted to double to match what Num and toNum return.
        std::vector<double> right(c.right.begin(), c.right.end());
        // With a single entry this is plain equality; with two, either reading of a skipped or
        // repeated hour passes. Make takes its arguments by value, so args is still whole for the
        // call to "UTC" below.
        EXPECT_THAT(Num(Make(args), "getTime"), AnyOfArray(right));
        // "UTC" takes the fields in the local zone too.
        EXPECT_THAT(toNum(utc->Call(args)), AnyOfArray(right));
    }
}

// The second case shows truncation and rolling together: 1.9 becomes month 1, -0.9 becomes day 0,
// which is 31 January, and 25.5 becomes hour 25, which is 01:00 on 1 February.
TEST_F(DateTest, FieldArgumentsConvertTruncateAndDefault) {
    LocalZone zone("Europe/Berlin");
    // Two arguments: day 1, midnight local. Fractions truncate toward zero; texts convert.
    EXPECT_EQ(Text(Make({N(2024), N(0)}), "toString"), "Mon Jan 01 2024 00:00:00 GMT+0100 (CET)");
    // Month 1, day 0 (January 31), 25 hours.
    EXPECT_EQ(Text(Make({S("2024"), N(1.9), N(-0.9), N(25.5)}), "toString"),
              "Thu Feb 01 2024 01:00:00 GMT+0100 (CET)");
    // Arguments after the seventh are ignored; the year 99 stays 99.
    Ref<dateVal> d = Make({N(99), N(0), N(1), N(0), N(0), N(0), N(5), N(123456)});
    // No century is added to a two-digit year.
    EXPECT_EQ(Num(d, "getFullYear"), 99);
    EXPECT_EQ(Num(d, "getMilliseconds"), 5);
    // The year 1 January 1 at midnight in UTC is the invalid date's point.
    LocalZone utc("UTC");
    // This depends on the UTC guard just above: in a zone with another offset the same fields name
    // another instant, and the Date would be valid.
    EXPECT_TRUE(std::isnan(Num(Make({N(1), N(0), N(1)}), "getTime")));
    // A negative year prints as a sign followed by at least four digits.
    EXPECT_EQ(Text(Make({N(-1), N(0), N(1)}), "toISOString"), "-0001-01-01T00:00:00.000Z");
}

// Overflowing input has to end at a bound of the range, not wrap round, and the Date it makes must
// still be readable and settable.
TEST_F(DateTest, HostileFieldsAndNumbersStayInRange) {
    LocalZone zone("America/New_York");
    // A double cannot hold this value and rounds it up to 2 to the 63rd. The largest 64-bit time
    // value rounds the same way when returned as a number, so the comparison is still exact.
    const double kMax = 9223372036854775807.0;
    // 9e18 fits in a signed 64-bit integer and keeps its sign. 1e300 does not fit and counts, like
    // NaN, as the most negative integer, which is why a huge positive year lands at the low end.
    // In the rows with opposite signs the year settles which end is reached, and the day does not
    // pull the result back. Year 292277026596 is about a thousand times past the last year that
    // milliseconds can reach.
    struct {
        std::vector<Value> args;
        double want;
    } cases[] = {
        // Non-finite and out-of-range single numbers are the most negative 64-bit count.
        {{N(kNaN)}, kInt64Min},
        {{N(std::numeric_limits<double>::infinity())}, kInt64Min},
        {{N(1e300)}, kInt64Min},
        {{N(kInt64Min)}, kInt64Min},
        // Fields that overflow 64 bits in any step are held at the ends of the range.
        {{N(1e300), N(0)}, kInt64Min},
        {{N(9e18), N(9e18), N(9e18), N(9e18), N(9e18), N(9e18), N(9e18)}, kMax},
        {{N(-9e18), N(-9e18), N(-9e18), N(-9e18), N(-9e18), N(-9e18), N(-9e18)}, kInt64Min},
        {{N(9e18), N(0), N(-9e18)}, kMax},
        {{N(-9e18), N(0), N(9e18)}, kInt64Min},
        {{N(292277026596), N(0)}, kMax},
    };
    for (const auto& c : cases) {
        Ref<dateVal> d = Make(c.args);
        EXPECT_EQ(Num(d, "getTime"), c.want) << toStr(c.args[0]);
        // Every reading of the ends works.
        EXPECT_FALSE(std::isnan(Num(d, "getFullYear")));
        // For the ends of the range just the kind is checked here; the exact ISO text of two
        // extreme points is compared after the loop.
        EXPECT_EQ(Call(d, "toString").kind(), Kind::kString);
        EXPECT_EQ(Call(d, "toISOString").kind(), Kind::kString);
        // Last in the loop because it changes the Date. The month converts to the most negative
        // integer, so the result drops to the low end even from a Date at the high end.
        EXPECT_EQ(Num(d, "setMonth", {N(1e300)}), kInt64Min);
    }
    EXPECT_EQ(Text(Make({N(kNaN)}), "toISOString"), "-292275055-05-16T16:47:04.192Z");
    // The argument is the largest double below 2 to the 63rd, as doubles are 1024 apart there, so
    // it is the latest time a single number can give.
    EXPECT_EQ(Text(Make({N(9223372036854774784.0)}), "toISOString"),
              "292278994-08-17T07:12:54.784Z");
}

// One argument is taken by its kind: a text is parsed, a Date is copied, and the other kinds here
// convert to a count of milliseconds. So "1000" is no time at all, while true is 1.
TEST_F(DateTest, SingleArgument) {
    LocalZone zone("Europe/Berlin");
    Ref<dateVal> parsed = Make({S("2024-01-15")});
    // An explicit undefined is still an argument and gives 0, not the current time. Fractions drop
    // toward zero, so -1.9 gives -1. The offset of a row whose time is NaN is not looked at.
    struct {
        const char* name;
        Value arg;
        double want;
        int tzo;
    } cases[] = {
        {"undefined", Value(), 0, -60},
        {"fraction", N(1.9), 1, -60},
        {"negative fraction", N(-1.9), -1, -60},
        {"true", Value::Bool(true), 1, -60},
        {"a text is parsed", S("1000"), kNaN, 0},
        {"a Date is copied with its zone", Value(parsed), 1705276800000, 0},
    };
    for (const auto& c : cases) {
        Ref<dateVal> d = Make({c.arg});
        if (std::isnan(c.want)) {
            EXPECT_TRUE(std::isnan(Num(d, "getTime"))) << c.name;
            continue;
        }
        EXPECT_EQ(Num(d, "getTime"), c.want) << c.name;
        EXPECT_EQ(Num(d, "getTimezoneOffset"), c.tzo) << c.name;
    }
    // The copy is a new Date.
    Ref<dateVal> copy = Make({Value(parsed)});
    EXPECT_NE(copy.get(), parsed.get());
    // Setters change the Date in place, so if the copy shared its state with the original, the
    // year read from parsed on the next line would be 2000.
    Num(copy, "setFullYear", {N(2000)});
    EXPECT_EQ(Num(parsed, "getFullYear"), 2024);
    // No argument: now, to the nanosecond, in the local zone.
    base::Time before = base::Now();
    Ref<dateVal> now = Make({});
    // The Time objects are compared directly, since a comparison in milliseconds would not notice
    // a lost sub-millisecond part.
    EXPECT_GE(now->t, before);
    EXPECT_LE(now->t, base::Now());
    EXPECT_EQ(now->zone, base::LocalZone());
}

// One text with the time and toString it must give. For a text that no form matches, shown is null
// and is never read.
struct Parse {
    const char* text;
    double ms;          // NaN: no form matches
    const char* shown;  // toString
};

// The forms differ in how strict they are. An ISO hour may have one digit, as in 9:05:00, but
// 2024-1-05 fails. A fraction may follow a point or a comma and run to any of the lengths shown,
// yet needs at least one digit.
TEST_F(DateTest, ParsesTheTenFormsWithTheirZones) {
    LocalZone zone("Europe/Berlin");
    // An abbreviation carries an offset if Berlin uses it at that instant. CEST in July is +0200,
    // so noon is 10:00 in UTC, 1719828000000. CET in July names a zone at offset zero, so noon
    // stays noon in UTC, 1719835200000. GMT with a signed hour brings its own offset: GMT+3 puts
    // noon at 09:00 in UTC, 1719824400000.
    const Parse cases[] = {
        // 1: ISO with a zone; an offset the local zone has at that instant is the local zone.
        {"2024-07-01T12:00:00Z", 1719835200000, "Mon Jul 01 2024 12:00:00 GMT+0000 (UTC)"},
        {"2024-07-01T12:00:00+02:00", 1719828000000, "Mon Jul 01 2024 12:00:00 GMT+0200 (CEST)"},
        {"2024-01-01T12:00:00+02:00", 1704103200000, "Mon Jan 01 2024 12:00:00 GMT+0200 (+0200)"},
        {"2024-07-01T12:00:00-03:30", 1719847800000, "Mon Jul 01 2024 12:00:00 GMT-0330 (-0330)"},
        {"2024-07-01T9:05:00.5Z", 1719824700500, "Mon Jul 01 2024 09:05:00 GMT+0000 (UTC)"},
        {"2024-07-01T12:00:00,123456789999Z", 1719835200123,
         "Mon Jul 01 2024 12:00:00 GMT+0000 (UTC)"},
        // 2 to 5: no zone, UTC.
        {"2024-07-01T12:00:00.25", 1719835200250, "Mon Jul 01 2024 12:00:00 GMT+0000 (UTC)"},
        {"2024-07-01T12:00", 1719835200000, "Mon Jul 01 2024 12:00:00 GMT+0000 (UTC)"},
        {" \t2024-01-15\n", 1705276800000, "Mon Jan 15 2024 00:00:00 GMT+0000 (UTC)"},
        {"2024-02-29", 1709164800000, "Thu Feb 29 2024 00:00:00 GMT+0000 (UTC)"},
        {"2024/07/01", 1719792000000, "Mon Jul 01 2024 00:00:00 GMT+0000 (UTC)"},
        // 6: an abbreviation; the weekday need not agree, names match in any case.
        {"Mon, 01 Jul 2024 12:00:00 CEST", 1719828000000,
         "Mon Jul 01 2024 12:00:00 GMT+0200 (CEST)"},
        {"fri, 01 JUL 2024 2:00:00 UTC", 1719799200000, "Mon Jul 01 2024 02:00:00 GMT+0000 (UTC)"},
        {"Mon, 01 Jul 2024 12:00:00 CET", 1719835200000, "Mon Jul 01 2024 12:00:00 GMT+0000 (CET)"},
        {"Mon, 01 Jul 2024 12:00:00 EST", 1719835200000, "Mon Jul 01 2024 12:00:00 GMT+0000 (EST)"},
        {"Mon, 01 Jul 2024 12:00:00 AEST", 1719835200000,
         "Mon Jul 01 2024 12:00:00 GMT+0000 (AEST)"},
        {"Mon, 01 Jul 2024 12:00:00 GMT", 1719835200000, "Mon Jul 01 2024 12:00:00 GMT+0000 (GMT)"},
        {"Mon, 01 Jul 2024 12:00:00 GMT+3", 1719824400000,
         "Mon Jul 01 2024 12:00:00 GMT+0300 (GMT+3)"},
        {"Mon, 01 Jul 2024 12:00:00 GMT-11", 1719874800000,
         "Mon Jul 01 2024 12:00:00 GMT-1100 (GMT-11)"},
        {"Mon, 01 Jul 2024 12:00:00 +5", 1719835200000, "Mon Jul 01 2024 12:00:00 GMT+0000 (+5)"},
        // 7: a numeric zone.
        {"Mon, 01 Jul 2024 12:00:00 +0200", 1719828000000,
         "Mon Jul 01 2024 12:00:00 GMT+0200 (CEST)"},
        {"Mon, 01 Jul 2024 12:00:00 -0430", 1719851400000,
         "Mon Jul 01 2024 12:00:00 GMT-0430 (-0430)"},
        // 8 to 10.
        {"July 4, 2024", 1720051200000, "Thu Jul 04 2024 00:00:00 GMT+0000 (UTC)"},
        {"SEPTEMBER 30, 2024", 1727654400000, "Mon Sep 30 2024 00:00:00 GMT+0000 (UTC)"},
        {"Jul 04, 2024", 1720051200000, "Thu Jul 04 2024 00:00:00 GMT+0000 (UTC)"},
        {"07/04/2024", 1720051200000, "Thu Jul 04 2024 00:00:00 GMT+0000 (UTC)"},
        // No form matches.
        {"2023-02-29", kNaN, nullptr},
        {"2024-13-01", kNaN, nullptr},
        {"2024-04-31", kNaN, nullptr},
        {"2024-01-01T24:00:00Z", kNaN, nullptr},
        {"2024-01-01T12:60Z", kNaN, nullptr},
        {"2024-01-01T12:00:60Z", kNaN, nullptr},
        {"2024-01-01T123:00:00Z", kNaN, nullptr},
        {"2024-01-01T12:00:00.Z", kNaN, nullptr},
        {"2024-01-01T12:00:00+0200", kNaN, nullptr},
        {"2024-01-01T12:00:00Zx", kNaN, nullptr},
        {"2024-1-05", kNaN, nullptr},
        {"24-01-05", kNaN, nullptr},
        {"2024-01-05 12:00:00", kNaN, nullptr},
        {"Mon Jul 01 2024 12:00:00 GMT+0200 (CEST)", kNaN, nullptr},
        {"Mon, 01 Jul 2024 12:00:00", kNaN, nullptr},
        {"Mon, 1 Jul 2024 12:00:00 UTC", kNaN, nullptr},
        {"Mox, 01 Jul 2024 12:00:00 UTC", kNaN, nullptr},
        {"Mon, 01 Jul 2024 12:00:00 ABCD", kNaN, nullptr},
        {"Mon, 01 Jul 2024 12:00:00 cest", kNaN, nullptr},
        {"Mon, 01 Jul 2024 12:00:00 GMT+24", kNaN, nullptr},
        {"Mon, 01 Jul 2024 12:00:00 +24", kNaN, nullptr},
        {"Mon, 01 Jul 2024 12:00:00 +020", kNaN, nullptr},
        {"Jully 4, 2024", kNaN, nullptr},
        {"July 4 2024", kNaN, nullptr},
        {"Feb 30, 2024", kNaN, nullptr},
        {"13/01/2024", kNaN, nullptr},
        {"7/4/2024", kNaN, nullptr},
        {"", kNaN, nullptr},
        {"undefined", kNaN, nullptr},
    };
    Ref<natObj> ctor = NewDateCtor(heap_);
    nativeFn* parse = ctor->props->Get("parse").as<nativeFn>();
    ASSERT_NE(parse, nullptr);
    // Each text goes through the constructor and through "parse", which must agree on the time; on
    // a text that no form matches, dateParse itself is checked as well.
    for (const Parse& c : cases) {
        SCOPED_TRACE(c.text);
        Ref<dateVal> d = Make({S(c.text)});
        Value parsed = parse->Call(std::vector<Value>{S(c.text)});
        if (std::isnan(c.ms)) {
            EXPECT_FALSE(dateParse(c.text).has_value());
            EXPECT_FALSE(d->valid());
            EXPECT_TRUE(std::isnan(toNum(parsed)));
            // Skips the comparisons below, which would fail on NaN and would build a string from
            // the null shown.
            continue;
        }
        EXPECT_EQ(Num(d, "getTime"), c.ms);
        EXPECT_EQ(toNum(parsed), c.ms);
        EXPECT_EQ(Text(d, "toString"), c.shown);
    }
    // "parse" answers the point itself, also the one an invalid Date holds, which the
    // constructor's Date cannot show.
    std::vector<Value> zero{S("0001-01-01T00:00:00Z")};
    EXPECT_EQ(toNum(parse->Call(zero)), -62135596800000);
    // The same argument gives a number from "parse" and an invalid Date here, because a Date
    // holding exactly this point counts as invalid.
    EXPECT_FALSE(newDate(heap_, zero)->valid());
    // A missing argument reads as "undefined".
    EXPECT_TRUE(std::isnan(toNum(parse->Call({}))));
}

// Repeats the zone matching outside Berlin, with numeric abbreviations such as "+11" and with a
// repeated hour. New York shows 01:30 twice on 3 November 2024, and the offset in the text decides
// which one is meant: -04:00 is the first, EDT, and -05:00 the second, EST.
TEST_F(DateTest, AbbreviationsAndOffsetsOfOtherLocalZones) {
    const struct {
        const char* zone;
        const char* text;
        const char* shown;
    } cases[] = {
        {"America/New_York", "Tue, 05 Mar 2024 10:00:00 EST",
         "Tue Mar 05 2024 10:00:00 GMT-0500 (EST)"},
        // EDT is not what New York uses on that day: a zone of that name at offset zero.
        {"America/New_York", "Tue, 05 Mar 2024 10:00:00 EDT",
         "Tue Mar 05 2024 10:00:00 GMT+0000 (EDT)"},
        {"America/New_York", "2024-11-03T01:30:00-05:00",
         "Sun Nov 03 2024 01:30:00 GMT-0500 (EST)"},
        {"America/New_York", "2024-11-03T01:30:00-04:00",
         "Sun Nov 03 2024 01:30:00 GMT-0400 (EDT)"},
        {"Australia/Lord_Howe", "Mon, 01 Jan 2024 10:00:00 +11",
         "Mon Jan 01 2024 10:00:00 GMT+1100 (+11)"},
        {"Australia/Lord_Howe", "2024-07-01T10:00:00+10:30",
         "Mon Jul 01 2024 10:00:00 GMT+1030 (+1030)"},
        {"Asia/Ho_Chi_Minh", "Tue, 05 Mar 2024 14:07:09 +07",
         "Tue Mar 05 2024 14:07:09 GMT+0700 (+07)"},
        {"UTC", "2024-03-05T07:07:09+00:00", "Tue Mar 05 2024 07:07:09 GMT+0000 (UTC)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Needed before the text is parsed, since parsing compares abbreviations and offsets with
        // the local zone.
        LocalZone zone(c.zone);
        EXPECT_EQ(Text(Make({S(c.text)}), "toString"), c.shown);
    }
}

// A starting Date, one setter call on it and the text it must show afterwards.
struct Setter {
    const char* name;
    std::vector<double> start;  // fields in the local zone
    const char* member;
    std::vector<Value> args;
    const char* shown;  // toString afterwards
};

TEST_F(DateTest, SettersReplaceOneFieldInTheOwnZone) {
    LocalZone zone("Europe/Berlin");
    // The other fields stay as they were and the whole set is then rolled into a real date.
    // Setting month 1 on 31 January asks for 31 February, which is 2 March in 2024 with its 29
    // days and 3 March in 2023 with 28.
    const Setter cases[] = {
        {"month 13 rolls into the next year",
         {2024, 2, 5, 10, 20, 30},
         "setMonth",
         {N(13)},
         "Wed Feb 05 2025 10:20:30 GMT+0100 (CET)"},
        {"February has no 31st in a leap year",
         {2024, 0, 31},
         "setMonth",
         {N(1)},
         "Sat Mar 02 2024 00:00:00 GMT+0100 (CET)"},
        {"nor in another",
         {2023, 0, 31},
         "setMonth",
         {N(1)},
         "Fri Mar 03 2023 00:00:00 GMT+0100 (CET)"},
        {"day 0 is the last of the month before",
         {2024, 2, 5},
         "setDate",
         {N(0)},
         "Thu Feb 29 2024 00:00:00 GMT+0100 (CET)"},
        {"only the first argument counts",
         {2024, 2, 5, 10, 20, 30},
         "setHours",
         {N(5), N(6), N(7), N(8)},
         "Tue Mar 05 2024 05:20:30 GMT+0100 (CET)"},
        {"minutes roll into hours",
         {2024, 2, 5, 10, 20, 30},
         "setMinutes",
         {N(90)},
         "Tue Mar 05 2024 11:30:30 GMT+0100 (CET)"},
        {"seconds roll back",
         {2024, 0, 1},
         "setSeconds",
         {N(-1)},
         "Sun Dec 31 2023 23:59:59 GMT+0100 (CET)"},
        {"across a change the wall time is kept",
         {2024, 0, 15, 12},
         "setMonth",
         {N(6)},
         "Mon Jul 15 2024 12:00:00 GMT+0200 (CEST)"},
        {"the year of February 29",
         {2024, 1, 29},
         "setFullYear",
         {N(2023)},
         "Wed Mar 01 2023 00:00:00 GMT+0100 (CET)"},
        {"a text converts",
         {2024, 0, 1},
         "setDate",
         {S("10")},
         "Wed Jan 10 2024 00:00:00 GMT+0100 (CET)"},
    };
    for (const Setter& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Value> start;
        for (double f : c.start) start.push_back(N(f));
        // For starts of three, four and six fields the zero lands on the hour, the minute or the
        // millisecond, where it equals the default, so it does not alter the Date.
        start.push_back(N(0));  // pad two-field starts
        Ref<dateVal> d = Make(start);
        // The setter has to run before the text is read, as it changes the Date in place; its
        // answer is kept to compare with the new time value.
        double answer = Num(d, c.member, c.args);
        EXPECT_EQ(Text(d, "toString"), c.shown);
        EXPECT_EQ(answer, Num(d, "getTime"));
    }

    // Without an argument nothing changes; the sub-second part survives a setter.
    Ref<dateVal> d = Make({N(2024), N(2), N(5), N(10), N(20), N(30), N(250)});
    double before = Num(d, "getTime");
    EXPECT_EQ(Num(d, "setHours"), before);
    EXPECT_EQ(Num(d, "setTime"), before);
    // From 10:20:30 to 11:20:30 is one hour, 3600000 milliseconds, with no change of offset in
    // between.
    EXPECT_EQ(Num(d, "setHours", {N(11)}), before + 3600000);
    EXPECT_EQ(Num(d, "getMilliseconds"), 250);

    // A Date parsed at a fixed offset keeps it through setters.
    Ref<dateVal> fixed = Make({S("2024-01-01T12:00:00+05:00")});
    Num(fixed, "setMonth", {N(6)});
    EXPECT_EQ(Text(fixed, "toString"), "Mon Jul 01 2024 12:00:00 GMT+0500 (+0500)");
}

// Unlike the field setters, which keep the Date's zone, setTime replaces the zone along with the
// instant.
TEST_F(DateTest, SetTimeMovesIntoTheLocalZone) {
    LocalZone zone("America/New_York");
    Ref<dateVal> d = Make({S("2024-01-15")});
    EXPECT_EQ(Num(d, "getHours"), 0);
    EXPECT_EQ(Num(d, "getTimezoneOffset"), 0);
    // Apart from the dropped fraction this is the instant the Date already had, so the hour going
    // from 0 to 19 comes from the zone alone: midnight in UTC is 19:00 the evening before at
    // -0500.
    EXPECT_EQ(Num(d, "setTime", {N(1705276800000.9)}), 1705276800000);
    EXPECT_EQ(Num(d, "getHours"), 19);
    EXPECT_EQ(Num(d, "getTimezoneOffset"), 300);
    // NaN is converted like any number that does not fit and gives the low end of the range, so
    // the Date does not become invalid.
    EXPECT_EQ(Num(d, "setTime", {N(kNaN)}), kInt64Min);
}

// Covers both ways to an invalid Date: a text that no form matches, and a number that is exactly
// midnight of 1 January of year 1 in UTC.
TEST_F(DateTest, InvalidDate) {
    LocalZone zone("Europe/Berlin");
    for (const Ref<dateVal>& d : {Make({S("nonsense")}), Make({N(-62135596800000)})}) {
        for (const char* m :
             {"getTime", "valueOf", "getFullYear", "getMonth", "getDate", "getDay", "getHours",
              "getMinutes", "getSeconds", "getMilliseconds", "getUTCFullYear", "getUTCMonth",
              "getUTCDate", "getUTCHours", "getUTCMinutes", "getUTCSeconds", "getTimezoneOffset"})
            EXPECT_TRUE(std::isnan(Num(d, m))) << m;
        for (const char* m : {"toString", "toDateString", "toTimeString", "toLocaleString",
                              "toLocaleDateString", "toLocaleTimeString"})
            EXPECT_EQ(Text(d, m), "Invalid Date") << m;
        // With no time to show, the ISO forms answer undefined, while the other formatters give a
        // text.
        EXPECT_EQ(Call(d, "toISOString").kind(), Kind::kUndefined);
        EXPECT_EQ(Call(d, "toJSON").kind(), Kind::kUndefined);
        // A setter without an argument changes nothing, so the Date stays invalid and the answer
        // is NaN.
        EXPECT_TRUE(std::isnan(Num(d, "setTime")));
        EXPECT_TRUE(std::isnan(Num(d, "setMonth")));
        // A copy is invalid too.
        EXPECT_FALSE(Make({Value(d)})->valid());
    }
    // A setter with an argument makes it valid, in UTC.
    Ref<dateVal> d = Make({S("nonsense")});
    // The setter works on the point an invalid Date holds, 1 January of year 1 at midnight in UTC.
    // Replacing the year alone gives 2020-01-01T00:00:00Z, which is 1577836800000.
    EXPECT_EQ(Num(d, "setFullYear", {N(2020)}), 1577836800000);
    EXPECT_EQ(Text(d, "toString"), "Wed Jan 01 2020 00:00:00 GMT+0000 (UTC)");
    // Berlin is the local zone here, so 0 shows that the setter did not move the Date into it.
    EXPECT_EQ(Num(d, "getTimezoneOffset"), 0);
    // The zero point with a sub-second part is valid.
    EXPECT_EQ(Text(Make({N(-62135596799999)}), "toISOString"), "0001-01-01T00:00:00.001Z");
}

TEST_F(DateTest, ISOTextTruncatesInUTC) {
    LocalZone zone("Australia/Lord_Howe");
    EXPECT_EQ(Text(Make({S("2024-03-05T07:07:09.9999Z")}), "toISOString"),
              "2024-03-05T07:07:09.999Z");
    // Before 1970 the milliseconds still count forward within the second: -1 is .999 of the second
    // before, not a negative fraction.
    EXPECT_EQ(Text(Make({N(-1)}), "toISOString"), "1969-12-31T23:59:59.999Z");
    // Midnight at +1100 is 13:00 on the day before in UTC, so the ISO date differs from the fields
    // given.
    EXPECT_EQ(Text(Make({N(2024), N(0), N(1)}), "toJSON"), "2023-12-31T13:00:00.000Z");
    // A year of more than four digits is written in full.
    EXPECT_EQ(Text(Make({N(12345), N(0), N(1)}), "toDateString"), "Mon Jan 01 12345");
}

// Needs no LocalZone guard, since neither the set of names nor the time value depends on the zone.
TEST_F(DateTest, MemberTable) {
    Ref<dateVal> d = Make({N(0)});
    for (const char* m : {"setMilliseconds", "getUTCDay", "getUTCMilliseconds", "setUTCHours",
                          "toUTCString", "getYear", "constructor", ""})
        EXPECT_EQ(dateMember(heap_, d, m).kind(), Kind::kUndefined) << m;
    // Each read makes a new function, bound to the Date it was read from.
    Value getTime = dateMember(heap_, d, "getTime");
    // The first function is still held by getTime, so its address cannot be reused and different
    // pointers really mean two functions.
    EXPECT_NE(getTime.as<nativeFn>(), dateMember(heap_, d, "getTime").as<nativeFn>());
    Value setTime = dateMember(heap_, d, "setTime");
    // Drops the test's own reference, leaving the two bound functions to keep the Date alive
    // through the collection that follows.
    d.reset();
    heap_.Collect();
    std::vector<Value> args{N(42)};
    setTime.as<nativeFn>()->Call(args);
    // Reading 42 through one function after setting it through the other shows that both are bound
    // to the same Date and not to copies.
    EXPECT_EQ(toNum(getTime.as<nativeFn>()->Call({})), 42);
}

TEST_F(DateTest, Constructor) {
    LocalZone zone("Europe/Berlin");
    Ref<natObj> ctor = NewDateCtor(heap_);
    EXPECT_EQ(ctor->name, "Date");
    nativeFn* call = ctor->call.as<nativeFn>();
    // Stops the test here, because the calls below go through this pointer.
    ASSERT_NE(call, nullptr);
    // A call gives a Date, never a text.
    std::vector<Value> fields{N(2024), N(0), N(15)};
    Value made = call->Call(fields);
    ASSERT_NE(made.as<dateVal>(), nullptr);
    EXPECT_EQ(Num(made.ref<dateVal>(), "getTimezoneOffset"), -60);
    // The fields are read in Berlin time by "UTC" as well, so it must give the same instant as the
    // constructor.
    EXPECT_EQ(toNum(ctor->props->Get("UTC").as<nativeFn>()->Call(fields)),
              Num(made.ref<dateVal>(), "getTime"));

    double before = double(base::Now().UnixMilli());
    double now = toNum(ctor->props->Get("now").as<nativeFn>()->Call({}));
    // Without arguments "UTC" answers the current time, so it fits into the same chain of clock
    // readings as "now".
    double utcNow = toNum(ctor->props->Get("UTC").as<nativeFn>()->Call({}));
    // The four readings are taken in this order and must not decrease, which bounds both answers
    // without knowing the actual time.
    EXPECT_LE(before, now);
    EXPECT_LE(now, utcNow);
    EXPECT_LE(utcNow, double(base::Now().UnixMilli()));
    // The clock runs to the nanosecond, but "now" has to answer whole milliseconds.
    EXPECT_EQ(now, std::floor(now));
    ASSERT_NE(call->Call({}).as<dateVal>(), nullptr);
}

}  // namespace
}  // namespace zelko::js
