/*
 * Checks the formatting, parsing, calendar and arithmetic of times together with the zone parsers
 * beneath them. Many tests run a table of cases through one loop, and the expected texts and Unix
 * seconds are literals, so an error in a formatter cannot hide the same error in a parser. The
 * local zone is shared by the whole process: expectations about local time count on
 * Asia/Ho_Chi_Minh at +07:00, and a test that needs another zone changes it inside a
 * LocalZoneScope, which must close before such expectations run again.
 */
#include "base/time.h"

#include <string>

#include "base/json.h"
#include "base/testing.h"
#include "base/tz.h"

namespace zelko::base {
namespace {

using testing::HasError;
using testing::HasErrorText;
using testing::IsOk;
using testing::IsOkAndHolds;

Zone mustZone(std::string_view name) {
    return MUST(LoadZone(name));
}

// Makes the local zone `name` for one test and puts Asia/Ho_Chi_Minh back afterwards.
class LocalZoneScope {
  public:
    explicit LocalZoneScope(std::string_view name) { MUST(SetLocalZone(name)); }
    // Restores a fixed name and not the zone found on entry, so after a nested scope closes, the
    // rest of the outer one would run in Asia/Ho_Chi_Minh.
    ~LocalZoneScope() { MUST(SetLocalZone("Asia/Ho_Chi_Minh")); }
};

// 20813 whole days (1798243200 s) plus 23400 s, which is 06:30; the date lies in winter, so Berlin
// is at +01:00.
constexpr int64_t kDec26 = 1798266600;  // 2026-12-26T06:30:00Z

TEST(TimeFormat, RFC3339) {
    Zone hcm = mustZone("Asia/Ho_Chi_Minh");
    struct Case {
        Time t;
        Zone zone;
        std::string nano;
        std::string whole;
    };
    // The offset -9000 is -02:30, which turns 06:30 into 04:00. Nanoseconds count upward from the
    // second even before 1970: Unix(-1, 500000000) is half a second before the epoch and prints as
    // 23:59:59.5, and the form with whole seconds cuts the fraction off without rounding. The zero
    // Time prints with Z although +07:00 is asked for.
    const Case cases[] = {
        {Time::Unix(kDec26, 123456789), hcm, "2026-12-26T13:30:00.123456789+07:00",
         "2026-12-26T13:30:00+07:00"},
        {Time::Unix(kDec26, 120000000), hcm, "2026-12-26T13:30:00.12+07:00",
         "2026-12-26T13:30:00+07:00"},
        {Time::Unix(kDec26), Zone::UTC(), "2026-12-26T06:30:00Z", "2026-12-26T06:30:00Z"},
        {Time::Unix(kDec26, 1), Zone::Fixed("", -9000), "2026-12-26T04:00:00.000000001-02:30",
         "2026-12-26T04:00:00-02:30"},
        {Time(), hcm, "0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
        {Time::Unix(-1, 500000000), Zone::UTC(), "1969-12-31T23:59:59.5Z", "1969-12-31T23:59:59Z"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatRFC3339Nano(c.t, c.zone), c.nano);
        EXPECT_EQ(FormatRFC3339(c.t, c.zone), c.whole);
    }
    // The zone the time is shown in: Unix() is local, UTC() and AtOffset() as they say.
    EXPECT_EQ(FormatRFC3339Nano(Time::Unix(kDec26)), "2026-12-26T13:30:00+07:00");
    EXPECT_EQ(FormatRFC3339Nano(Time::Unix(kDec26).UTC()), "2026-12-26T06:30:00Z");
    EXPECT_EQ(FormatRFC3339(Time::Unix(kDec26).AtOffset(3600)), "2026-12-26T07:30:00+01:00");
    EXPECT_TRUE(Time().IsZero());
    EXPECT_FALSE(Time::Unix(0).IsZero());
}

// Takes the last second of one offset and the first of the next. In Berlin 1774745999 reads
// 01:59:59 and one second later 03:00:00, as the clock skips an hour; in October 02:59:59 is
// followed by 02:00:00, as it repeats one.
TEST(TimeZone, Transitions) {
    struct Case {
        const char* zone;
        int64_t at;
        std::string want;
        std::string abbr;
        bool dst;
    };
    const Case cases[] = {
        {"Europe/Berlin", 1774745999, "2026-03-29T01:59:59+01:00", "CET", false},
        {"Europe/Berlin", 1774746000, "2026-03-29T03:00:00+02:00", "CEST", true},
        {"Europe/Berlin", 1792889999, "2026-10-25T02:59:59+02:00", "CEST", true},
        {"Europe/Berlin", 1792890000, "2026-10-25T02:00:00+01:00", "CET", false},
        {"America/New_York", 1772953199, "2026-03-08T01:59:59-05:00", "EST", false},
        {"America/New_York", 1772953200, "2026-03-08T03:00:00-04:00", "EDT", true},
        {"America/New_York", 1793512799, "2026-11-01T01:59:59-04:00", "EDT", true},
        {"America/New_York", 1793512800, "2026-11-01T01:00:00-05:00", "EST", false},
        // Beyond the last transition of the file: the footer rule.
        {"Europe/Berlin", 4109878799, "2100-03-28T01:59:59+01:00", "CET", false},
        {"Europe/Berlin", 4109878800, "2100-03-28T03:00:00+02:00", "CEST", true},
        {"Europe/Berlin", 4118126400, "2100-07-01T14:00:00+02:00", "CEST", true},
        {"Australia/Sydney", 4102444800, "2100-01-01T11:00:00+11:00", "AEDT", true},
        {"Australia/Sydney", 4118083200, "2100-07-01T10:00:00+10:00", "AEST", false},
        {"Asia/Ho_Chi_Minh", kDec26, "2026-12-26T13:30:00+07:00", "+07", false},
        {"Asia/Ho_Chi_Minh", 4118083200, "2100-07-01T07:00:00+07:00", "+07", false},
        {"UTC", kDec26, "2026-12-26T06:30:00Z", "UTC", false},
    };
    for (const Case& c : cases) {
        Zone z = mustZone(c.zone);
        EXPECT_EQ(FormatRFC3339(Time::Unix(c.at), z), c.want) << c.zone;
        ZonePeriod p = z.Lookup(c.at);
        EXPECT_EQ(p.abbr, c.abbr) << c.zone << " " << c.at;
        EXPECT_EQ(p.dst, c.dst) << c.zone << " " << c.at;
        // A period includes its start and excludes its end: at the instant of a change, start
        // equals the time looked up.
        EXPECT_LE(p.start, c.at);
        EXPECT_GT(p.end, c.at);
    }
    // The period of a rule-driven time ends at the next change.
    EXPECT_EQ(mustZone("Europe/Berlin").Lookup(4109878799).end, 4109878800);
}

TEST(TimeZone, Loading) {
    EXPECT_THAT(LoadZone("Mars/Base"), HasErrorText("time: unknown time zone Mars/Base"));
    EXPECT_THAT(LoadZone("Mars/Base"), HasError(ErrorCode::NotFound));
    // A name shaped like a path is absent like any other unknown name, as EmbeddedZone compares
    // names with its index and opens no file.
    EXPECT_THAT(LoadZone("../../etc/passwd"), HasError(ErrorCode::NotFound));
    EXPECT_THAT(LoadZone("posix/Europe/Berlin"), HasError(ErrorCode::NotFound));
    EXPECT_THAT(LoadZone("localtime"), HasError(ErrorCode::NotFound));
    EXPECT_TRUE(mustZone("").IsUTC());
    EXPECT_TRUE(mustZone("UTC").IsUTC());
    EXPECT_EQ(mustZone("Europe/Berlin"), mustZone("Europe/Berlin"));
    EXPECT_EQ(mustZone("Europe/Berlin").Name(), "Europe/Berlin");
    EXPECT_EQ(mustZone("Local"), LocalZone());

    EXPECT_EQ(ZoneFromTZ(nullptr).Name(), "Asia/Ho_Chi_Minh");
    EXPECT_EQ(ZoneFromTZ("").Name(), "Asia/Ho_Chi_Minh");
    EXPECT_EQ(ZoneFromTZ(":Europe/Berlin").Name(), "Europe/Berlin");
    EXPECT_EQ(ZoneFromTZ("America/New_York").Name(), "America/New_York");
    EXPECT_TRUE(ZoneFromTZ("Nowhere/City").IsUTC());
    // "Local" is a name for LoadZone but not for TZ: the local zone may itself come from TZ, so
    // the name would refer back to itself.
    EXPECT_TRUE(ZoneFromTZ("Local").IsUTC());

    EXPECT_THAT(SetLocalZone("Nowhere/City"), HasError(ErrorCode::NotFound));
    {
        LocalZoneScope berlin("Europe/Berlin");
        EXPECT_EQ(LocalZone().Name(), "Europe/Berlin");
        EXPECT_EQ(FormatRFC3339(Time::Unix(kDec26)), "2026-12-26T07:30:00+01:00");
    }
    EXPECT_EQ(LocalZone().Name(), "Asia/Ho_Chi_Minh");
}

TEST(TimeZone, MalformedFiles) {
    std::string_view berlin = *tz::EmbeddedZone("Europe/Berlin");
    EXPECT_THAT(tz::ZoneData::ParseTZif("x", ""), HasErrorText("tz: x: malformed zone file"));
    // These 45 bytes pass the size, magic and version tests. The letters are then read as counts,
    // each above 500 million, so the block to skip is far larger than the one byte left.
    EXPECT_THAT(tz::ZoneData::ParseTZif("x", "TZif2 not really a zone file, just text......"),
                HasError(ErrorCode::Malformed));
    // At 44 bytes nothing follows the first header; the later cuts leave a header whose counts ask
    // for more bytes than remain, or a footer without its closing newline.
    for (size_t cut : {size_t(44), berlin.size() / 2, berlin.size() - 30})
        EXPECT_THAT(tz::ZoneData::ParseTZif("x", berlin.substr(0, cut)),
                    HasError(ErrorCode::Malformed))
            << cut;
    EXPECT_THAT(tz::ZoneData::ParseTZif("x", berlin), IsOk());
}

TEST(TimeZone, PosixRules) {
    EXPECT_THAT(tz::PosixRule::Parse("CET"), HasError(ErrorCode::Malformed));
    EXPECT_THAT(tz::PosixRule::Parse("CET-1CEST,M13.5.0,M10.5.0"),
                HasErrorText("tz: malformed rule \"CET-1CEST,M13.5.0,M10.5.0\""));
    // After the offset a summer-time name must follow, and "x" is shorter than the three letters a
    // bare name needs.
    EXPECT_THAT(tz::PosixRule::Parse("<+07>-7x"), HasError(ErrorCode::Malformed));

    ASSERT_OK_AND_ASSIGN(tz::PosixRule hcm, tz::PosixRule::Parse("<+07>-7"));
    EXPECT_EQ(hcm.stdAbbr, "+07");
    EXPECT_EQ(hcm.stdOffset, 25200);
    EXPECT_FALSE(hcm.hasDst);

    struct Case {
        const char* rule;
        int64_t at;
        int32_t offset;
        const char* abbr;
    };
    // Offsets in a rule count westward, so "XST-1XDT" is 3600 in winter and 7200 in summer. With
    // "/-2" the March change falls two hours before midnight on the last Sunday, at 22:00 on
    // Saturday the 28th; at -03 that is 01:00Z on the 29th, 1774746000.
    const Case cases[] = {
        // No dates: the default United States rule, second Sunday of March to first of November.
        {"EST5EDT", 1772953199, -18000, "EST"},
        {"EST5EDT", 1772953200, -14400, "EDT"},
        // Julian day 60 is March 1 in every year; zero-based day 59 is February 29 in a leap
        // year. 2028-03-01T00:00Z is 1835481600, 2028-02-29T00:00Z is 1835395200; the changes
        // are at 02:00 local, 01:00Z.
        {"XST-1XDT,J60,J300", 1835481600 + 3599, 3600, "XST"},
        {"XST-1XDT,J60,J300", 1835481600 + 3600, 7200, "XDT"},
        {"XST-1XDT,J60,J300", 1835395200 + 3600, 3600, "XST"},
        {"XST-1XDT,59,300", 1835395200 + 3600, 7200, "XDT"},
        // Negative times of day (version 3): both changes at 01:00Z.
        {"<-03>3<-02>,M3.5.0/-2,M10.5.0/-1", 1774746000 - 1, -10800, "-03"},
        {"<-03>3<-02>,M3.5.0/-2,M10.5.0/-1", 1774746000, -7200, "-02"},
        {"<-03>3<-02>,M3.5.0/-2,M10.5.0/-1", 1792890000 - 1, -7200, "-02"},
        {"<-03>3<-02>,M3.5.0/-2,M10.5.0/-1", 1792890000, -10800, "-03"},
    };
    for (const Case& c : cases) {
        ASSERT_OK_AND_ASSIGN(tz::PosixRule r, tz::PosixRule::Parse(c.rule));
        tz::Period p = r.Lookup(c.at);
        EXPECT_EQ(p.offset, c.offset) << c.rule << " " << c.at;
        EXPECT_EQ(p.abbr, c.abbr) << c.rule << " " << c.at;
    }
}

TEST(TimeCivil, FieldsAndDates) {
    CivilTime c = Civil(Time::Unix(kDec26, 5), mustZone("Asia/Ho_Chi_Minh"));
    EXPECT_EQ(c.year, 2026);
    EXPECT_EQ(c.month, 12);
    EXPECT_EQ(c.day, 26);
    EXPECT_EQ(c.hour, 13);
    EXPECT_EQ(c.minute, 30);
    EXPECT_EQ(c.second, 0);
    EXPECT_EQ(c.nanosecond, 5);
    EXPECT_EQ(c.weekday, 6);  // Saturday
    EXPECT_EQ(c.yearday, 360);
    EXPECT_EQ(c.offset, 25200);
    EXPECT_EQ(c.abbr, "+07");

    CivilTime zero = Civil(Time());
    EXPECT_EQ(zero.year, 1);
    EXPECT_EQ(zero.month, 1);
    EXPECT_EQ(zero.day, 1);
    EXPECT_EQ(zero.weekday, 1);  // Monday

    Zone berlin = mustZone("Europe/Berlin");
    Zone ny = mustZone("America/New_York");
    struct Case {
        Time t;
        std::string want;
    };
    // In the gap, 02:30 is read at +01:00, which is 01:30Z and shows as 03:30+02:00. The case with
    // day 0 carries over step by step: March 0 is February 29, hour 24 moves it to March 1, second
    // -1 goes back to 23:59:59, and 1.5 s of nanoseconds end at 00:00:00.5 on March 1.
    const Case cases[] = {
        {Date(2026, 12, 26, 13, 30, 0, 0, LocalZone()), "2026-12-26T13:30:00+07:00"},
        {Date(2026, 7, 1, 12, 0, 0, 0, berlin), "2026-07-01T12:00:00+02:00"},
        // In the spring gap the offset before the gap is taken.
        {Date(2026, 3, 29, 2, 30, 0, 0, berlin), "2026-03-29T03:30:00+02:00"},
        // In the autumn overlap, the first of the two readings.
        {Date(2026, 11, 1, 1, 30, 0, 0, ny), "2026-11-01T01:30:00-04:00"},
        {Date(2026, 13, 1, 0, 0, 0, 0, Zone::UTC()), "2027-01-01T00:00:00Z"},
        {Date(2028, 3, 0, 24, 0, -1, 1'500'000'000, Zone::UTC()), "2028-03-01T00:00:00.5Z"},
        {Date(2026, 1, 1, 0, 0, 0, 0, Zone::Fixed("X", -3600)), "2026-01-01T00:00:00-01:00"},
    };
    // Formatting without a zone argument also checks how Date marks its result: Berlin is neither
    // UTC nor local here, so the time carries the fixed offset that was found.
    for (const Case& c : cases) EXPECT_EQ(FormatRFC3339Nano(c.t), c.want);
    EXPECT_EQ(Date(1, 1, 1, 0, 0, 0, 0, Zone::UTC()), Time());
}

TEST(TimeFormat, Layouts) {
    Time t = Time::Unix(1786251540, 7'500'000);  // 2026-08-09T11:59:00.0075+07:00, a Sunday
    Zone hcm = mustZone("Asia/Ho_Chi_Minh");
    struct Case {
        std::string layout;
        std::string want;
    };
    // A numeric fraction is cut, not rounded: 7.5 ms gives .007 for three digits. Nines drop
    // trailing zeros, and ".9" vanishes with its point because the first digit is 0, which leaves
    // two spaces in a row. "_2006" is an underscore and a year, not a padded day followed by
    // "006", and "Month" and "Janet" are copied because a lower-case letter follows "Mon" and
    // "Jan".
    const Case cases[] = {
        {"Mon Jan _2 15:04:05 MST 2006", "Sun Aug  9 11:59:00 +07 2026"},
        {"02/Jan/2006:15:04:05", "09/Aug/2026:11:59:00"},
        {"Jan _2 15:04", "Aug  9 11:59"},
        {"2006-01-02 15:04", "2026-08-09 11:59"},
        {"Monday, January 2, 06", "Sunday, August 9, 26"},
        {"3:04:05 PM pm 03", "11:59:00 AM am 11"},
        {"1/2 4:5", "8/9 59:0"},
        {"002 __2 _2006", "221 221 _2026"},
        {".000 .999 .999999999 ,00 .9 .000000000", ".007 .007 .0075 ,00  .007500000"},
        {"Z07:00 -0700 -07 Z07 -07:00:00", "+07:00 +0700 +07 +07 +07:00:00"},
        {"Month Janet 15:04h", "Month Janet 11:59h"},
        {"%Y literal", "%Y literal"},
    };
    for (const Case& c : cases) EXPECT_EQ(Format(t, hcm, c.layout), c.want) << c.layout;
    EXPECT_EQ(Format(t, Zone::UTC(), "Z07:00 MST 3PM"), "Z UTC 4AM");
    // A fixed zone without a name has no abbreviation to print, so the numeric offset stands in:
    // -34200 s is -0930.
    EXPECT_EQ(Format(t, Zone::Fixed("", -34200), "MST"), "-0930");
    EXPECT_EQ(FormatRFC1123(t, hcm), "Sun, 09 Aug 2026 11:59:00 +07");
    EXPECT_EQ(FormatRFC1123(t, mustZone("Europe/Berlin")), "Sun, 09 Aug 2026 06:59:00 CEST");
    EXPECT_EQ(FormatHTTPDate(t), "Sun, 09 Aug 2026 04:59:00 GMT");
}

TEST(TimeParse, RFC3339) {
    struct Case {
        std::string in;
        int64_t at;
        int32_t nsec;
        std::string back;  // FormatRFC3339Nano in the zone the parse chose
    };
    // Lower-case "t" and "z" are accepted, a tenth digit of the fraction is dropped, and "-00:00"
    // counts as UTC and is written back as Z. The last column shows that a parsed +02:00 survives
    // although the local zone is +07:00.
    const Case cases[] = {
        {"2026-12-26T06:30:00Z", kDec26, 0, "2026-12-26T06:30:00Z"},
        {"2026-12-26t06:30:00.5z", kDec26, 500000000, "2026-12-26T06:30:00.5Z"},
        {"2026-12-26T13:30:00.123456789+07:00", kDec26, 123456789,
         "2026-12-26T13:30:00.123456789+07:00"},
        {"2026-12-26T08:30:00.1234567891+02:00", kDec26, 123456789,
         "2026-12-26T08:30:00.123456789+02:00"},
        {"2026-12-26T06:30:00-00:00", kDec26, 0, "2026-12-26T06:30:00Z"},
        {"0001-01-01T00:00:00Z", -62135596800, 0, "0001-01-01T00:00:00Z"},
    };
    for (const Case& c : cases) {
        ASSERT_OK_AND_ASSIGN(Time t, ParseRFC3339(c.in));
        EXPECT_EQ(t.Unix(), c.at) << c.in;
        EXPECT_EQ(t.Nanosecond(), c.nsec) << c.in;
        EXPECT_EQ(FormatRFC3339Nano(t), c.back) << c.in;
    }
    // The local offset at that instant keeps the local zone.
    ASSERT_OK_AND_ASSIGN(Time local, ParseRFC3339("2026-12-26T13:30:00+07:00"));
    // Showing the same offset is not enough here: the result must carry the local zone itself, not
    // a fixed zone at 25200.
    EXPECT_EQ(local.ShownZone(), LocalZone());
    EXPECT_TRUE(MUST(ParseRFC3339("0001-01-01T00:00:00Z")).IsZero());

    // A wrong shape gives "not RFC 3339", while a well-formed text with a bad value names the
    // field. The day is checked against its month and year, so February 29 fails in 2026. Hour 24
    // is refused here although Date would carry it over, and second 60 is refused too.
    const std::pair<std::string, std::string> bad[] = {
        {"2026-13-01T00:00:00Z", "parsing time \"2026-13-01T00:00:00Z\": month out of range"},
        {"2026-02-29T00:00:00Z", "parsing time \"2026-02-29T00:00:00Z\": day out of range"},
        {"2026-01-01T24:00:00Z", "parsing time \"2026-01-01T24:00:00Z\": hour out of range"},
        {"2026-01-01T00:60:00Z", "parsing time \"2026-01-01T00:60:00Z\": minute out of range"},
        {"2026-01-01T00:00:60Z", "parsing time \"2026-01-01T00:00:60Z\": second out of range"},
        {"2026-01-01T00:00:00+24:00",
         "parsing time \"2026-01-01T00:00:00+24:00\": time zone offset out of range"},
        {"2026-01-01 00:00:00Z", "parsing time \"2026-01-01 00:00:00Z\": not RFC 3339"},
        {"2026-01-01T00:00:00", "parsing time \"2026-01-01T00:00:00\": not RFC 3339"},
        {"2026-01-01T00:00:00.Z", "parsing time \"2026-01-01T00:00:00.Z\": not RFC 3339"},
        {"2026-01-01T00:00:00Zjunk", "parsing time \"2026-01-01T00:00:00Zjunk\": not RFC 3339"},
        {"2026-01-01T00:00:00+0700", "parsing time \"2026-01-01T00:00:00+0700\": not RFC 3339"},
        {"", "parsing time \"\": not RFC 3339"},
    };
    for (const auto& [in, want] : bad) EXPECT_THAT(ParseRFC3339(in), HasErrorText(want));
    EXPECT_THAT(ParseRFC3339("x"), HasError(ErrorCode::InvalidArgument));
}

TEST(TimeParse, RFC1123) {
    struct Case {
        std::string in;
        int64_t at;
    };
    // Each line but the last names its offset or UTC outright, and the time differs to match:
    // 00:29 at -0430 is 04:59Z. In "GMT+7" the number counts, so 11:59 is 04:59Z as well.
    const Case cases[] = {
        {"Sun, 09 Aug 2026 04:59:00 GMT", 1786251540},
        {"sun, 09 aug 2026 04:59:00 UTC", 1786251540},
        {"Sun, 09 Aug 2026 11:59:00 +0700", 1786251540},
        {"Sun, 09 Aug 2026 00:29:00 -0430", 1786251540},
        {"Sun, 09 Aug 2026 11:59:00 +07", 1786251540},
        {"Sun, 09 Aug 2026 11:59:00 GMT+7", 1786251540},
        // An abbreviation the local zone does not use is read as UTC.
        {"Sun, 09 Aug 2026 04:59:00 PST", 1786251540},
    };
    for (const Case& c : cases) {
        ASSERT_OK_AND_ASSIGN(Time t, ParseRFC1123(c.in));
        EXPECT_EQ(t.Unix(), c.at) << c.in;
    }
    ASSERT_OK_AND_ASSIGN(Time hcm, ParseRFC1123("Sun, 09 Aug 2026 11:59:00 +07"));
    EXPECT_EQ(hcm.ShownZone(), LocalZone());
    {
        LocalZoneScope berlin("Europe/Berlin");
        // CEST has a meaning here because the local zone is Berlin for the moment: 06:59 minus two
        // hours is 04:59Z.
        ASSERT_OK_AND_ASSIGN(Time t, ParseRFC1123("Sun, 09 Aug 2026 06:59:00 CEST"));
        EXPECT_EQ(t.Unix(), 1786251540);
        EXPECT_EQ(FormatRFC1123(t, LocalZone()), "Sun, 09 Aug 2026 06:59:00 CEST");
    }
    // Day and month names may differ in case, but zone abbreviations may not, so "Gmt" fails. The
    // day needs two digits, and +25 is beyond the offsets accepted.
    const std::pair<std::string, std::string> bad[] = {
        {"Sun, 9 Aug 2026 04:59:00 GMT",
         "parsing time \"Sun, 9 Aug 2026 04:59:00 GMT\": not RFC 1123"},
        {"Sux, 09 Aug 2026 04:59:00 GMT",
         "parsing time \"Sux, 09 Aug 2026 04:59:00 GMT\": not RFC 1123"},
        {"Sun, 09 Auf 2026 04:59:00 GMT",
         "parsing time \"Sun, 09 Auf 2026 04:59:00 GMT\": not RFC 1123"},
        {"Sun, 31 Sep 2026 04:59:00 GMT",
         "parsing time \"Sun, 31 Sep 2026 04:59:00 GMT\": day out of range"},
        {"Sun, 09 Aug 2026 04:59:00 Gmt",
         "parsing time \"Sun, 09 Aug 2026 04:59:00 Gmt\": unknown time zone abbreviation"},
        {"Sun, 09 Aug 2026 04:59:00 +25",
         "parsing time \"Sun, 09 Aug 2026 04:59:00 +25\": unknown time zone abbreviation"},
    };
    for (const auto& [in, want] : bad) EXPECT_THAT(ParseRFC1123(in), HasErrorText(want));
}

TEST(TimeArithmetic, AddSubAndUnits) {
    // Nanoseconds are brought into 0 to 999999999 by borrowing from the seconds, so 10 s minus 1
    // ns is stored as 9 and 999999999.
    Time t = Time::Unix(10, -1);
    EXPECT_EQ(t.Unix(), 9);
    EXPECT_EQ(t.Nanosecond(), 999999999);
    EXPECT_EQ(Time::UnixNano(-1).Unix(), -1);
    EXPECT_EQ(Time::UnixNano(-1).Nanosecond(), 999999999);
    EXPECT_EQ(Time::UnixMilli(-1500).UnixMilli(), -1500);
    EXPECT_EQ(Time::UnixMilli(-1500).UnixNano(), -1'500'000'000);
    // 9.999999999 s plus 1.5 s is 11.499999999 s, which carries into the seconds.
    Time u = t.Add(std::chrono::milliseconds(1500));
    EXPECT_EQ(u.Unix(), 11);
    EXPECT_EQ(u.Nanosecond(), 499999999);
    EXPECT_EQ(u.Sub(t), std::chrono::milliseconds(1500));
    EXPECT_EQ(t.Sub(u), std::chrono::milliseconds(-1500));
    EXPECT_EQ(t.Add(std::chrono::nanoseconds(-999999999)).Nanosecond(), 0);
    EXPECT_LT(t, u);
    EXPECT_EQ(u.UTC(), u);  // the instant, whatever zone it is shown in
    // The distance in nanoseconds does not fit a Duration, so Sub stops at the lower bound instead
    // of wrapping to a positive value.
    EXPECT_EQ(Time().Sub(Time::Unix(std::numeric_limits<int64_t>::max() / 2)), Duration::min());
    Time before = Now();
    MonoTime m = MonoNow();
    EXPECT_LE(before, Now());
    EXPECT_LE(m, MonoNow());
    EXPECT_GT(before.Unix(), 1'700'000'000);
}

struct Stamped {
    std::string Name;
    Time At;
    Time Never;
};
ZELKO_JSON_FIELDS(Stamped, (Name, "name"), (At, "at"), (Never, "never", OmitEmpty))

TEST(TimeJson, RecordField) {
    // The zero Time in Never is written out although its field is marked OmitEmpty, so a reader of
    // the JSON gets year 1 and not a missing key.
    Stamped s{"x", Time::Unix(kDec26, 250000000), Time()};
    EXPECT_THAT(
        json::Marshal(s),
        IsOkAndHolds(
            R"({"name":"x","at":"2026-12-26T13:30:00.25+07:00","never":"0001-01-01T00:00:00Z"})"));
    // A parsed offset is written back as it came, so a re-encoded text stays the same.
    const std::string text = R"({"name":"y","at":"2026-01-02T03:04:05.5-02:00","never":null})";
    // A null leaves Never at its zero value. For "at", 03:04:05 at -02:00 is 05:04:05Z, which is
    // 1767330245.
    ASSERT_OK_AND_ASSIGN(Stamped back, json::Unmarshal<Stamped>(text));
    EXPECT_EQ(back.At, Time::Unix(1767330245, 500000000));
    EXPECT_TRUE(back.Never.IsZero());
    EXPECT_THAT(
        json::Marshal(back),
        IsOkAndHolds(
            R"({"name":"y","at":"2026-01-02T03:04:05.5-02:00","never":"0001-01-01T00:00:00Z"})"));

    EXPECT_THAT(json::Unmarshal<Stamped>(R"({"at":5})"),
                HasErrorText("json: cannot unmarshal number into value of type Time"));
    EXPECT_THAT(json::Unmarshal<Stamped>(R"({"at":"yesterday"})"),
                HasErrorText("parsing time \"yesterday\": not RFC 3339"));
    // The JSON form has room for four digits of the year, so year 10000 makes Marshal fail instead
    // of writing a text that ParseRFC3339 could not read.
    EXPECT_THAT(json::Marshal(Stamped{"z", Date(10000, 1, 1, 0, 0, 0, 0, Zone::UTC()), Time()}),
                HasError(ErrorCode::InvalidArgument));
}

}  // namespace
}  // namespace zelko::base
