// The utility commands: date, sleep, seq, tree, which, type, basename, dirname, read, cal,
// id, yes, sha256sum and sync.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/file.h"
#include "base/json.h"
#include "base/strconv.h"
#include "base/strings.h"
#include "base/time.h"
#include "cli/commands/command.h"
#include "cli/commands/utils/internal.h"
#include "cli/commands/utils/utils.h"
#include "core/svc/fshost/vfs.h"
#include "net/ntp/ntp.h"

namespace zelko::commands::utils {

namespace {

// Returns void so that a handler can write `return usage(...)` and leave in one step; the line
// goes to the command's normal output and the status becomes 1.
void usage(CommandContext& ctx, std::string_view line) {
    ctx.println(line);
    ctx.setExit(1);
}

// --- Clocks ------------------------------------------------------------------------------

base::Result<void> realSetSystemTime(base::Time t) {
    return ntp::SetSystemTime(t);
}

// Kept apart from the system clock call because callers treat a failure here as a note, not as a
// failed command.
base::Result<void> realWriteRTC(base::Time t) {
    return ntp::WriteRTC(t);
}

// Steps the clock through the hooks in force; a process that does not own the machine's
// clock is refused, so that it only learns the offset.
class hookedClock final : public ntp::ClockSetter {
  public:
    // Takes the answer on ownership as a plain bool, fixed for the life of the object; networkTime
    // builds a new one for each query.
    hookedClock(std::function<base::Result<void>(base::Time)> set, bool owns)
        : set_(std::move(set)), owns_(owns) {}
    base::Result<void> SetSystemTime(base::Time t) override {
        // The refusal comes before set_ is touched, so an injected setter is not called either in
        // a process that does not own the clock.
        if (!owns_)
            return base::Error::New("only the init process sets the machine's clock",
                                    base::ErrorCode::PermissionDenied);
        return set_(t);
    }

  private:
    std::function<base::Result<void>(base::Time)> set_;
    bool owns_;
};

// Two kinds of failure leave here by different ways: when the query itself fails, TRY returns its
// error, while a step that failed is part of a successful result, in stepError. Callers must check
// both.
base::Result<TimeSync> networkTime(std::function<base::Result<void>(base::Time)> set, bool owns,
                                   base::Duration timeout, base::Duration threshold) {
    // Lives on this stack frame, which outlasts the Sync call that uses it.
    hookedClock clock(std::move(set), owns);
    ntp::SyncResult r = TRY(ntp::Sync({}, timeout, threshold, clock));
    TimeSync s;
    s.server = std::move(r.Answer.Server);
    s.offset = r.Answer.Offset;
    s.delay = r.Answer.Delay;
    s.serverTime = r.Answer.Time;
    s.stratum = r.Answer.Stratum;
    s.stepped = r.Stepped;
    s.stepError = std::move(r.StepError);
    return s;
}

// An absolute deadline, so signals that interrupt the wait (SIGCHLD in PID 1) do not
// stretch it.
void realSleep(base::Duration d) {
    // CLOCK_MONOTONIC does not jump when the wall clock is set, so `date -s` or a sync during the
    // wait does not shorten or lengthen it.
    struct timespec until {};
    ::clock_gettime(CLOCK_MONOTONIC, &until);
    // The nanosecond parts are added first and the carry moved to the seconds, since tv_nsec must
    // stay below 1000000000. From 700000000 ns, a wait of 1.5 s gives ns = 1200000000: two seconds
    // are added and 200000000 remain.
    const int64_t ns = until.tv_nsec + d.count() % 1000000000;
    until.tv_sec += static_cast<time_t>(d.count() / 1000000000 + ns / 1000000000);
    until.tv_nsec = static_cast<long>(ns % 1000000000);
    // clock_nanosleep returns the error number itself and does not set errno. After a signal the
    // same absolute deadline is used again; any other result ends the wait.
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

// The session's clock calls, the real ones in place of its empty members.
ClockHooks clockCalls(const CommandContext& ctx) {
    // A copy, so filling in the defaults below leaves the session's own hooks as they were.
    ClockHooks h = ctx.hooks().clock;
    if (!h.setSystemTime) h.setSystemTime = realSetSystemTime;
    if (!h.writeRTC) h.writeRTC = realWriteRTC;
    if (!h.sleepFor) h.sleepFor = realSleep;
    // Without a hook the answer is no, so a process has to be told explicitly that it owns the
    // clock before `date -s` or a sync will set it.
    if (!h.ownsMachineClock) h.ownsMachineClock = [] { return false; };
    // Must come after the defaults above: the lambda copies setSystemTime and ownsMachineClock as
    // they are now, and an empty function called later would throw.
    if (!h.sync) {
        h.sync = [set = h.setSystemTime, owns = h.ownsMachineClock](base::Duration timeout,
                                                                    base::Duration threshold) {
            // Ownership is asked at the time of the query, not when the hooks are put together.
            return networkTime(set, owns(), timeout, threshold);
        };
    }
    return h;
}

// Shared by the plain, -u, -s and --sync forms through defaultDate, so they print dates alike.
constexpr std::string_view kDateLayout = "Mon Jan _2 15:04:05 MST 2006";

std::string defaultDate(base::Time t, const base::Zone& zone) {
    return base::Format(t, zone, kDateLayout);
}

// The date format of a "+" argument in the reference-time layout of base::Format.
std::string timeFmtLayout(std::string_view format) {
    // T and F stand for several fields at once, so "%F %T" becomes "2006-01-02 15:04:05".
    static constexpr std::pair<char, std::string_view> kDirectives[] = {
        {'Y', "2006"}, {'m', "01"}, {'d', "02"},       {'H', "15"},
        {'M', "04"},   {'S', "05"}, {'T', "15:04:05"}, {'F', "2006-01-02"}};
    std::string out;
    for (size_t i = 0; i < format.size(); ++i) {
        // A "%" at the very end has no letter after it and is copied as it is. So is one before a
        // letter outside the table: the "%" is copied here and the letter on the next round, which
        // leaves "%q" as "%q".
        if (format[i] == '%' && i + 1 < format.size()) {
            auto it = std::find_if(std::begin(kDirectives), std::end(kDirectives),
                                   [&](const auto& d) { return d.first == format[i + 1]; });
            if (it != std::end(kDirectives)) {
                out += it->second;
                ++i;
                continue;
            }
        }
        out += format[i];
    }
    return out;
}

// The century rule makes 1900 a common year and 2000 a leap year. The remainders are only compared
// with zero, so negative years, which cal accepts, work too.
bool isLeap(int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// The month must be 1 to 12, as it indexes the table; callers check it first. February 2024 gives
// 29, February 2023 gives 28.
int daysIn(int64_t year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeap(year) ? 29 : kDays[month - 1];
}

// Reads exactly `min`..`max` digits at `pos`.
std::optional<int> digits(std::string_view s, size_t& pos, size_t min, size_t max) {
    // Stops at `max` even if more digits follow, leaving those to the caller's next check. The
    // callers ask for at most four, so v cannot overflow.
    size_t n = 0;
    int v = 0;
    while (pos + n < s.size() && n < max && s[pos + n] >= '0' && s[pos + n] <= '9')
        v = v * 10 + (s[pos + n++] - '0');
    // On failure pos stays where it was; it moves past the digits only on success. With 4 and 4,
    // "2026-08" gives 2026 and leaves pos at the "-", while "11:59" gives nothing.
    if (n < min) return std::nullopt;
    pos += n;
    return v;
}

// Steps over one fixed character; at the end of the text or on another character it returns false
// and leaves pos alone.
bool expect(std::string_view s, size_t& pos, char c) {
    if (pos >= s.size() || s[pos] != c) return false;
    ++pos;
    return true;
}

// The zero defaults matter: they are the midnight of a date given without a time, and the seconds
// of "h:mm".
struct clock3 {
    int hour = 0, minute = 0, second = 0;
};

// "h:mm", "hh:mm", and with ":ss" when `seconds` allows or requires it; the whole text.
std::optional<clock3> parseClock(std::string_view s, bool needSeconds, bool allowSeconds) {
    size_t pos = 0;
    clock3 c;
    auto h = digits(s, pos, 1, 2);
    if (!h || !expect(s, pos, ':')) return std::nullopt;
    auto m = digits(s, pos, 2, 2);
    if (!m) return std::nullopt;
    c.hour = *h;
    c.minute = *m;
    // Text left after the minutes has to be exactly ":ss". Both "9:05:7" and "9:05:071" are
    // refused, the first for want of a digit, the second for the one left over.
    if (pos < s.size()) {
        if (!allowSeconds || !expect(s, pos, ':')) return std::nullopt;
        auto sec = digits(s, pos, 2, 2);
        if (!sec || pos != s.size()) return std::nullopt;
        c.second = *sec;
    } else if (needSeconds) {
        return std::nullopt;
    }
    // The digit counts alone would let 99:99 through, so the ranges are checked once the fields
    // are read. A leap second of 60 is refused.
    if (c.hour > 23 || c.minute > 59 || c.second > 59) return std::nullopt;
    return c;
}

// The set forms of date -s, in the local zone: a date with a time (blank or T between), a
// date alone (midnight), or a time of today.
std::optional<base::Time> parseSetTime(std::string_view text, base::Time now) {
    // One zone value serves both the result and the question of which day is today, so the two
    // cannot disagree.
    const base::Zone zone = base::LocalZone();
    size_t pos = 0;
    auto y = digits(text, pos, 4, 4);
    // Four digits and a "-" commit the text to being a date; from here a mistake ends the parse
    // instead of trying it as a time. "11:59" fails at the four digits and goes on to the clock
    // form below.
    if (y && expect(text, pos, '-')) {
        auto mo = digits(text, pos, 2, 2);
        if (!mo || !expect(text, pos, '-')) return std::nullopt;
        auto d = digits(text, pos, 2, 2);
        // The month is checked before daysIn uses it as an index. The day is held to the real
        // length of that month, so 2023-02-29 is refused and does not roll over into March.
        if (!d || *mo < 1 || *mo > 12 || *d < 1 || *d > daysIn(*y, *mo)) return std::nullopt;
        clock3 c;
        if (pos < text.size()) {
            const char sep = text[pos];
            if (sep != ' ' && sep != 'T') return std::nullopt;
            // After a "T" the seconds are required, after a blank they may be left out:
            // "2026-08-09 11:59" is accepted, "2026-08-09T11:59" is not.
            auto parsed = parseClock(text.substr(pos + 1), sep == 'T', true);
            if (!parsed) return std::nullopt;
            c = *parsed;
        }
        return base::Date(*y, *mo, *d, c.hour, c.minute, c.second, 0, zone);
    }
    // Parses the text from its start again, whatever pos has passed, so "1159" fails here for its
    // missing colon.
    auto c = parseClock(text, false, true);
    if (!c) return std::nullopt;
    const base::CivilTime today = base::Civil(now, zone);
    return base::Date(today.year, today.month, today.day, c->hour, c->minute, c->second, 0, zone);
}

// Rounds to the nearest unit, halves away from zero. Integer division cuts toward zero, so the
// half takes the sign of d: with a unit of 1 s, -1.6 s becomes -2.1 s and is cut to -2 s; adding a
// positive half would give -1 s.
base::Duration roundTo(base::Duration d, base::Duration unit) {
    const int64_t u = unit.count();
    const int64_t half = d.count() < 0 ? -u / 2 : u / 2;
    return base::Duration((d.count() + half) / u * u);
}

// --- Calendar ------------------------------------------------------------------------------

// Days from 1970-01-01 of a proleptic Gregorian date.
int64_t daysFromCivil(int64_t y, int m, int d) {
    // Counts the year from March, so that January and February belong to the year before and the
    // leap day falls at its end.
    y -= m <= 2;
    // Rounds down for negative years too, as plain division would cut toward zero; yoe below is
    // then 0 to 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // Days since the first of March: March gives month number 0 and January 10, so January 1 is
    // (1530 + 2) / 5 + 0 = 306.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 146097 is the number of days in 400 years, and 719468 moves day zero to 1970-01-01. For that
    // date era is 4 and doe 135080, so 584388 + 135080 - 719468 = 0.
    return era * 146097 + doe - 719468;
}

// Years the calendar arithmetic covers without overflow.
constexpr int64_t kMaxCalYear = 999999999;

// The first argument alone picks the form; an argument that matches none of them prints the local
// date like a call without arguments.
void cmdDate(CommandContext& ctx) {
    const Args& args = ctx.args();
    const std::string first = args.empty() ? "" : args[0];
    const ClockHooks clock = clockCalls(ctx);
    const base::Zone local = base::LocalZone();

    if (first == "-n" || first == "--sync") {
        // Five seconds for each server; an offset within two seconds leaves the clock as it is.
        auto r = clock.sync(std::chrono::seconds(5), std::chrono::seconds(2));
        if (!r.ok()) {
            ctx.println("date: " + r.error().Message());
            ctx.setExit(1);
            return;
        }
        const TimeSync& s = r.value();
        // Checked before `stepped`, so that a clock that is off but could not be set ends with
        // status 1 and is not reported as correct.
        if (s.stepError) {
            ctx.printf("date: clock is %s off (%s stratum %d), not set: %s\n",
                       base::FormatDuration(roundTo(s.offset, std::chrono::seconds(1))), s.server,
                       s.stratum, s.stepError->Message());
            ctx.setExit(1);
            return;
        }
        if (s.stepped) {
            // The hardware clock follows only a real step of the system clock. Its failure is a
            // note and leaves the status at 0, since the system clock is already right.
            if (auto w = clock.writeRTC(s.serverTime); !w.ok())
                ctx.println("note: hardware clock unchanged: " + w.error().Message());
            ctx.printf("stepped %s \u2192 %s (%s stratum %d)\n",
                       base::FormatDuration(roundTo(s.offset, std::chrono::seconds(1))),
                       defaultDate(s.serverTime, local), s.server, s.stratum);
        } else {
            // In milliseconds, unlike the other two messages: an offset of 0.3 s rounded to
            // seconds would show as zero.
            ctx.printf("clock already correct (%s off, %s stratum %d)\n",
                       base::FormatDuration(roundTo(s.offset, std::chrono::milliseconds(1))),
                       s.server, s.stratum);
        }
        return;
    }
    if (first == "-s" || first == "--set") {
        std::string joined;
        // Joins the remaining arguments with blanks, so a date and a time typed without quotes
        // read the same as one quoted argument.
        for (size_t i = 1; i < args.size(); ++i) {
            if (i > 1) joined += ' ';
            joined += args[i];
        }
        const std::string text(base::strconv::TrimSpace(joined));
        if (text.empty()) {
            usage(ctx, "usage: date -s \"2026-08-09 11:59:00\"   (or HH:MM[:SS] for today)");
            return;
        }
        const std::optional<base::Time> when = parseSetTime(text, base::Now());
        if (!when) {
            ctx.println("date: cannot parse " + base::strconv::Quote(text));
            ctx.setExit(1);
            return;
        }
        // Comes after the parse, so a bad date is reported as such in any process; only a valid
        // one gets as far as the refusal.
        if (!clock.ownsMachineClock()) {
            ctx.println("date: only the init process sets the machine's clock");
            ctx.setExit(1);
            return;
        }
        // The system clock goes first, and the hardware clock is not touched if it fails. The
        // reverse case, system clock set and hardware clock not, prints a message and still counts
        // as success.
        if (auto set = clock.setSystemTime(*when); !set.ok()) {
            ctx.println("date: " + set.error().Message());
            ctx.setExit(1);
            return;
        }
        if (auto rtc = clock.writeRTC(*when); !rtc.ok())
            ctx.println("date: system clock set; hardware clock unchanged: " +
                        rtc.error().Message());
        ctx.println(defaultDate(*when, local));
        return;
    }
    if (first == "-u" || first == "--utc") {
        ctx.println(defaultDate(base::Now(), base::Zone::UTC()));
        return;
    }
    if (first.starts_with("+")) {
        ctx.println(
            base::Format(base::Now(), local, timeFmtLayout(std::string_view(first).substr(1))));
        return;
    }
    ctx.println(defaultDate(base::Now(), local));
}

void cmdSleep(CommandContext& ctx) {
    const Args& args = ctx.args();
    if (args.empty()) return usage(ctx, "usage: sleep <seconds>");
    auto secs = base::strconv::ParseFloat(args[0]);
    // NaN needs its own test, because NaN < 0 is false and would pass the range check.
    if (!secs.ok() || std::isnan(*secs) || *secs < 0) {
        ctx.println("sleep: invalid duration");
        ctx.setExit(1);
        return;
    }
    constexpr double kMaxSeconds = 30;
    // In slices, so that an interrupt ends the wait.
    constexpr base::Duration kSlice = std::chrono::milliseconds(100);
    // Longer waits are cut to 30 seconds. The cut comes before the conversion to nanoseconds,
    // which keeps a huge count from overflowing the integer.
    const double wait = std::min(*secs, kMaxSeconds);
    const auto sleepFor = clockCalls(ctx).sleepFor;
    base::Duration left(static_cast<int64_t>(std::llround(wait * 1e9)));
    // A stop request is seen between slices, so it takes effect within about 100 ms. A wait of
    // 0.25 s runs as slices of 100, 100 and 50 ms.
    while (left > base::Duration::zero() && !ctx.stopRequested()) {
        const base::Duration slice = std::min(left, kSlice);
        sleepFor(slice);
        left -= slice;
    }
}

// "sleep n &": a wait of n seconds (1 without a count) that kill ends early.
void sleepJob(JobContext& job) {
    // Text that does not read as an integer gives 0, which ends the job at once with no wait. The
    // count is not cut to 30 seconds as in cmdSleep.
    const int64_t n =
        job.args().empty() ? 1 : base::strconv::ParseInt(job.args()[0], 10).value_or(0);
    if (n > 0) job.waitFor(std::chrono::seconds(n));
}

void cmdSeq(CommandContext& ctx) {
    const Args& args = ctx.args();
    // Text that is not an integer counts as 0 and is not an error, so an unreadable increment ends
    // in the zero increment message.
    auto num = [&](size_t i) { return base::strconv::ParseInt(args[i]).value_or(0); };
    int64_t first = 1, incr = 1, last = 0;
    switch (args.size()) {
        case 1:
            last = num(0);
            break;
        case 2:
            first = num(0);
            last = num(1);
            // With two numbers the direction follows from them: "seq 5 1" counts down. With three,
            // the sign of the increment decides, and "seq 5 1 1" prints nothing.
            incr = last < first ? -1 : 1;
            break;
        case 3:
            first = num(0);
            incr = num(1);
            last = num(2);
            break;
        default:
            return usage(ctx, "usage: seq [first [incr]] last");
    }
    // A zero increment would leave v where it is and the loop below might never end.
    if (incr == 0) {
        ctx.println("seq: zero increment");
        ctx.setExit(1);
        return;
    }
    std::string out;
    for (int64_t v = first; incr > 0 ? v <= last : v >= last;) {
        base::strconv::AppendInt(out, v);
        out.push_back('\n');
        // Output goes out in blocks of about 64 KiB, so a long sequence does not pile up in
        // memory. The stop request is looked at here too, after the block is printed, so a stop
        // loses no finished lines.
        if (out.size() >= (size_t{64} << 10)) {
            ctx.print(std::exchange(out, {}));
            if (ctx.stopRequested()) return;
        }
        // Checked addition, since signed overflow is undefined. With last at the 64-bit maximum
        // the loop condition never turns false, and this break is what ends the loop.
        if (__builtin_add_overflow(v, incr, &v)) break;  // the next value is past any last
    }
    ctx.print(out);
}

void cmdWhich(CommandContext& ctx) {
    const Args& args = ctx.args();
    if (args.empty()) return usage(ctx, "usage: which <command>");
    const std::string& name = args[0];
    // A built-in is reported ahead of a program of the same name on the path. Aliases and
    // functions are not looked at here; cmdType covers them.
    if (ctx.isBuiltin(name)) {
        ctx.printf("%s: shell built-in\n", name);
        return;
    }
    if (const std::string path = ctx.lookPath(name); !path.empty()) {
        ctx.println(path);
        return;
    }
    ctx.printf("%s: not found\n", name);
    ctx.setExit(1);
}

void cmdType(CommandContext& ctx) {
    const Args& args = ctx.args();
    if (args.empty()) return usage(ctx, "usage: type <command>");
    const std::string& name = args[0];
    // The first match wins, in the order alias, function, built-in, path; a name that is both an
    // alias and a built-in is reported as the alias.
    if (const std::optional<std::string> alias = ctx.aliasFor(name)) {
        ctx.printf("%s is aliased to '%s'\n", name, *alias);
    } else if (ctx.isFunction(name)) {
        ctx.printf("%s is a function\n", name);
    } else if (ctx.isBuiltin(name)) {
        ctx.printf("%s is a shell builtin\n", name);
    } else if (const std::string path = ctx.lookPath(name); !path.empty()) {
        ctx.printf("%s is %s\n", name, path);
    } else {
        ctx.printf("%s: not found\n", name);
        ctx.setExit(1);
    }
}

void cmdBasename(CommandContext& ctx) {
    const Args& args = ctx.args();
    if (args.empty()) return usage(ctx, "usage: basename <path>");
    std::string_view p = args[0];
    while (!p.empty() && p.back() == '/') p.remove_suffix(1);
    // Trailing slashes are gone by now, so "/a/b/" is cut at the slash before "b" and prints "b".
    const size_t slash = p.rfind('/');
    ctx.println(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

void cmdDirname(CommandContext& ctx) {
    const Args& args = ctx.args();
    if (args.empty()) return usage(ctx, "usage: dirname <path>");
    std::string_view p = args[0];
    while (!p.empty() && p.back() == '/') p.remove_suffix(1);
    const size_t slash = p.rfind('/');
    // "/a/b/" prints "/a". For "/a" the slash is at 0, where the part before it would be empty, so
    // the root is printed instead.
    ctx.println(slash == std::string_view::npos || slash == 0 ? "/" : p.substr(0, slash));
}

void cmdRead(CommandContext& ctx) {
    const Args& args = ctx.args();
    if (args.empty()) return usage(ctx, "usage: read <varname>");
    // Takes the first line of piped input without its newline; with no newline, find gives npos
    // and the whole text is taken. An empty pipe counts as none.
    if (const auto pipe = ctx.pipeInput(); pipe && !pipe->empty()) {
        ctx.setVar(args[0], std::string(pipe->substr(0, pipe->find('\n'))));
        return;
    }
    // Only a session that has a console reads from it; Exec and scripts have none.
    if (!ctx.Interactive() || ctx.scanner() == nullptr) return;
    // At the end of input there is no line and the variable keeps its old value.
    if (auto line = ctx.scanner()->ReadLine()) ctx.setVar(args[0], std::move(*line));
}

void cmdCal(CommandContext& ctx) {
    const Args& args = ctx.args();
    static constexpr std::string_view kMonths[] = {"January",   "February", "March",    "April",
                                                   "May",       "June",     "July",     "August",
                                                   "September", "October",  "November", "December"};
    const base::CivilTime now = base::Civil(base::Now(), base::LocalZone());
    int64_t year = now.year;
    int month = now.month;
    // Month and year count only as a pair; fewer arguments show the current month. A value that
    // does not read or is out of range is passed over on its own, so "13 2024" shows the current
    // month number in 2024.
    if (args.size() >= 2) {
        if (auto m = base::strconv::ParseInt(args[0]); m.ok() && *m >= 1 && *m <= 12)
            month = static_cast<int>(*m);
        if (auto y = base::strconv::ParseInt(args[1]);
            y.ok() && *y >= -kMaxCalYear && *y <= kMaxCalYear)
            year = *y;
    }
    std::string out = base::Sprintf("    %s %d\n", kMonths[month - 1], year);
    out += "Su Mo Tu We Th Fr Sa\n";
    // 1970-01-01 was a Thursday.
    const int64_t days = daysFromCivil(year, month, 1);
    // Sunday is 0, so Thursday is 4 and day 0 gives (0 + 7 + 4) % 7 = 4. The 7 keeps dates before
    // 1970 from going negative: day -1 gives 10 % 7 = 3, Wednesday.
    const int firstWeekday = static_cast<int>(((days % 7) + 7 + 4) % 7);
    // A day cell is three characters wide, so each weekday before the first is three blanks.
    out.append(static_cast<size_t>(firstWeekday) * 3, ' ');
    const int count = daysIn(year, month);
    int weekday = firstWeekday;
    for (int d = 1; d <= count; ++d) {
        out += base::Sprintf("%2d ", d);
        if (weekday == 6) out += '\n';
        weekday = (weekday + 1) % 7;
    }
    // A month that ends on a Saturday already had its newline in the loop; a second one would add
    // an empty line.
    if (weekday != 0) out += '\n';
    ctx.print(out);
}

void cmdYes(CommandContext& ctx) {
    const Args& args = ctx.args();
    std::string line = args.empty() ? "y" : base::strings::Join(args, " ");
    line += '\n';
    std::string out;
    // A fixed 100 lines rather than an endless stream, since the output is built up in memory and
    // printed in one go.
    for (int i = 0; i < 100; ++i) out += line;
    ctx.print(out);
}

void cmdSha256sum(CommandContext& ctx) {
    const Args& args = ctx.args();
    std::string data;
    // Piped data comes before a file argument; an empty pipe counts as none, and the file is then
    // required.
    if (const auto pipe = ctx.pipeInput(); pipe && !pipe->empty()) {
        data = *pipe;
    } else {
        if (args.empty()) return usage(ctx, "usage: sha256sum <file>");
        // Read as bytes through the file host, since the digest must cover the exact content.
        auto decoded = ctx.fs().ReadBinary(ctx.absPath(args[0]));
        if (!decoded.ok()) {
            const bool malformed = decoded.error().Code() == base::ErrorCode::Malformed;
            ctx.println((malformed ? "sha256sum: " : "") + decoded.error().Message());
            ctx.setExit(1);
            return;
        }
        data = std::move(decoded).release_value();
    }
    const base::crypto::Sha256Digest sum = base::crypto::Sha256(data);
    ctx.printf("%s  %s\n", base::HexEncode(sum), args.empty() ? std::string("-") : args[0]);
}

void cmdSync(CommandContext& ctx) {
    auto r = ctx.saveState();
    if (!r.ok()) {
        ctx.printf("sync: %v\n", r.error());
        ctx.setExit(1);
        return;
    }
    // A successful call that did not write, any value but Saved::Yes, prints nothing and leaves
    // status 0.
    if (r.value() == Saved::Yes) ctx.println("State saved to disk");
}

}  // namespace

// Ties the handlers to their names; a new command needs a row here. "[" is a second name in the
// row of test, sleep also carries sleepJob for its background form, and false has no help cell of
// its own because the one of true names both.
std::vector<Command> Rows() {
    using enum Family;
    return {
        {"date",
         {},
         cmdDate,
         Utilities,
         {Described("date [+fmt|-u|-s <when>|--sync]", "Show or set the date and time")}},
        {"sleep", {}, cmdSleep, Utilities, {Cell("sleep <n>")}, Builtin::Yes, {sleepJob}},
        {"seq", {}, cmdSeq, Utilities, {Cell("seq [first [incr]] last")}},
        {"test", {"["}, internal::cmdTest, Utilities, {Cell("test / [ expr ]")}},
        {"expr", {}, internal::cmdExpr, Utilities, {Cell("expr <n> <op> <n>")}},
        {"cal", {}, cmdCal, Utilities, {Cell("cal [month year]")}},
        {"printf", {}, internal::cmdPrintf, Utilities, {Cell("printf <fmt>")}},
        {"read", {}, cmdRead, Utilities, {Cell("read <var>")}},
        {"basename", {}, cmdBasename, Utilities, {Cell("basename <path>")}},
        {"dirname", {}, cmdDirname, Utilities, {Cell("dirname <path>")}},
        {"which", {}, cmdWhich, Utilities, {Cell("which <cmd>")}},
        {"type", {}, cmdType, Utilities, {Cell("type <cmd>")}},
        {"sha256sum", {}, cmdSha256sum, Utilities, {Cell("sha256sum [file]")}},
        {"yes", {}, cmdYes, Utilities, {Cell("yes [str]")}},
        {"true", {}, [](CommandContext&) {}, Utilities, {Cell("true / false")}},
        {"false", {}, [](CommandContext& ctx) { ctx.setExit(1); }, Utilities},
        {"sync", {}, cmdSync, Utilities, {Cell("sync")}},
    };
}

}  // namespace zelko::commands::utils
