/*
 * Fixed tables drive the pure formatters and parsers, one input and its wanted text or number per
 * row, and a failed row does not stop the rows after it. The readers of the real host that are
 * also called here get only a loose check, such as a pattern or "not empty", because their values
 * differ by machine. The service caller and the screen's login are process-wide state, so the
 * tests that set them must clear them again before the next test runs.
 */
#include "desktop/deskenv/deskenv.h"

#include <net/if.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "desktop/deskenv/deskenv_testing.h"

namespace zelko::deskenv {
namespace {

// A caller that counts what reaches it.
class countingCaller final : public svc::Caller {
  public:
    // Sends the request back as the reply with the service name in Err, so a test can tell from
    // the reply alone that its call arrived here and under which name.
    svc::CallResult Call(std::string_view service, svc::Msg request) override {
        calls.fetch_add(1);
        request.Err = std::string(service);
        return svc::CallResult{std::move(request), std::nullopt};
    }
    // Atomic because SetAndCallFromManyTasks may have several threads inside Call on one caller at
    // once.
    std::atomic<int> calls{0};
};

class SvcSlot : public ::testing::Test {
  protected:
    // The slot outlives each test, so a caller left in it would be seen by whatever test runs next
    // in this process.
    void TearDown() override { SetSvc(nullptr); }
};

TEST_F(SvcSlot, HoldsTheCallerUntilReplaced) {
    SetSvc(nullptr);
    EXPECT_EQ(Svc(), nullptr);

    auto first = std::make_shared<countingCaller>();
    // Watches the caller without owning it, so the test can see when the slot lets go of its
    // reference.
    std::weak_ptr<countingCaller> firstAlive = first;
    SetSvc(first);
    // From here the slot holds the only lasting reference; a slot that kept a plain pointer would
    // leave the caller destroyed by now.
    first.reset();
    ASSERT_NE(Svc(), nullptr);
    EXPECT_EQ(Svc()->Call("fshost", svc::request(3)).reply.Err, "fshost");
    EXPECT_EQ(firstAlive.lock()->calls.load(), 1);

    // Replacing it lets the old one go; taking it away leaves none.
    auto second = std::make_shared<countingCaller>();
    SetSvc(second);
    // Holds only if SetSvc has dropped the old reference by the time it returns.
    EXPECT_TRUE(firstAlive.expired());
    EXPECT_EQ(Svc(), second);
    SetSvc(nullptr);
    EXPECT_EQ(Svc(), nullptr);
    // One reference means just the local variable is left: the slot gave up its own, and the
    // temporaries that Svc() returned ended with their statements.
    EXPECT_EQ(second.use_count(), 1);
}

TEST_F(SvcSlot, SetAndCallFromManyTasks) {
    // Readers call through whatever caller they get while writers replace it: a caller freed
    // under a reader's call shows as a use after free, an unguarded access to the slot as a
    // race under the thread sanitizer.
    constexpr int kTasks = 4, kRounds = 500;
    std::vector<std::thread> tasks;
    for (int t = 0; t < kTasks; ++t) {
        // The task number is captured by value, since the loop variable changes and goes away
        // while the threads still run.
        tasks.emplace_back([t] {
            for (int i = 0; i < kRounds; ++i) {
                // Each task alternates between writing and reading, and odd tasks start on the
                // other foot: at i = 0 tasks 0 and 2 write while 1 and 3 read, which keeps both
                // kinds of access overlapping.
                if ((i + t) % 2 == 0) {
                    // Some of the writes store null, for example task 0 at i = 0 and 14, so
                    // readers also meet an empty slot and must skip their call.
                    SetSvc(i % 7 == 0 ? nullptr : std::make_shared<countingCaller>());
                } else if (auto c = Svc()) {
                    // The reader's own shared_ptr keeps the caller alive through the call even
                    // when another task replaces it meanwhile.
                    EXPECT_EQ(c->Call("x", svc::request(1)).reply.Err, "x");
                }
            }
        });
    }
    for (auto& t : tasks) t.join();
}

// A login on the screen makes the screen that account's for every window; a refused one
// changes nothing, and a second one ends the session it replaces.
TEST_F(SvcSlot, LogInScreen) {
    // The slot is still empty here, so the login fails before it reaches any host.
    EXPECT_EQ(LogInScreen("ann", "pw").error().Message(), "desktop: no service host");
    auto host = std::make_shared<testing::DeskHost>(
        std::vector<testing::DeskHost::Account>{{"ann", "pw-ann", true}, {"bob", "pw-bob", false}});
    SetSvc(host);
    ASSERT_FALSE(ScreenLoggedIn());
    // A host is present but nobody is logged in, and that alone must deny the right.
    EXPECT_FALSE(MayChangeMachine());

    // The text is the one DeskHost puts in its reply, so this also checks that the host's refusal
    // comes through unaltered.
    EXPECT_EQ(LogInScreen("ann", "wrong").error().Message(), "login incorrect");
    EXPECT_FALSE(ScreenLoggedIn());
    EXPECT_EQ(ScreenCaller(), svc::NoLogin());

    ASSERT_TRUE(LogInScreen("ann", "pw-ann").ok());
    EXPECT_TRUE(ScreenLoggedIn());
    EXPECT_EQ(ScreenAccount(), "ann");
    EXPECT_TRUE(MayChangeMachine());
    // The flag follows the host's answer for ann's session, which is true because her account has
    // rootOrOwner set.
    EXPECT_EQ(ScreenCaller(), (svc::CallerID{"ann", true}));

    ASSERT_TRUE(LogInScreen("bob", "pw-bob").ok());
    EXPECT_EQ(ScreenAccount(), "bob");
    EXPECT_FALSE(MayChangeMachine());
    EXPECT_EQ(host->Open(), 1u);  // ann's session was ended, not left behind
    // The fixture's TearDown clears only the caller, so bob's login would otherwise remain on the
    // screen for later tests.
    SetShellSession("");
}

// The unit is chosen before rounding, so 1048575 / 1024 = 1023.999 prints as "1024.0K" and does
// not move up to "1.0M". G is the largest unit, hence 5 TiB gives 5 * 1024 = "5120.0G". Negative
// counts are below 1024 and print as plain bytes; the smallest int64_t is in the table because it
// has no positive counterpart to negate to.
TEST(Bytes, UnitsAndBoundaries) {
    const struct {
        int64_t n;
        const char* want;
    } cases[] = {
        {0, "0B"},
        {1023, "1023B"},
        {1024, "1.0K"},
        {1536, "1.5K"},
        {1048575, "1024.0K"},  // just below a MiB: still counted in KiB
        {1048576, "1.0M"},
        {(int64_t{1} << 30) - 1, "1024.0M"},
        {int64_t{1} << 30, "1.0G"},
        {int64_t{5} << 40, "5120.0G"},
        {std::numeric_limits<int64_t>::max(), "8589934592.0G"},
        {-5, "-5B"},
        {std::numeric_limits<int64_t>::min(), "-9223372036854775808B"},
    };
    for (const auto& c : cases) EXPECT_EQ(Bytes(c.n), c.want) << c.n;
}

// The limit includes the mark, so "abcdef" cut to 4 keeps three letters. Literals with hex escapes
// are split in two because an escape takes in every hex digit that follows: "\xfe" written
// directly before "abc" would be read as one oversized escape.
TEST(Trunc, CutsByCharactersWithAMark) {
    const struct {
        const char* text;
        int n;
        const char* want;
    } cases[] = {
        {"abcdef", 4, "abc…"},
        {"abcdef", 1, "a"},
        {"abcdef", 2, "a…"},
        {"abcdef", 5, "abcd…"},
        {"abcdef", 6, "abcdef"},
        {"abcdef", 7, "abcdef"},
        {"abcdef", 0, ""},
        {"abcdef", -3, ""},
        {"", 0, ""},
        {"", 3, ""},
        // Multi-byte characters count once and are never split.
        {"héllo", 5, "héllo"},
        {"héllo", 3, "hé…"},
        {"日本語テキスト", 3, "日本…"},
        {"日本語テキスト", 1, "日"},
        {"日本語", 3, "日本語"},
        {"a😀b😀c", 4, "a😀b…"},
        // A text that is already cut short: its ellipsis is one character.
        {"abc…", 4, "abc…"},
        {"abc…", 3, "ab…"},
        // Each invalid byte is one character.
        {"\xff\xfe"
         "abc",
         3, "\xff\xfe…"},
        {"\xe6\x97"
         "x",
         2, "\xe6…"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Trunc(c.text, c.n), c.want) << c.text << " to " << c.n;
    }
}

// All n characters are kept because no mark takes a place: "a😀b" cut to 2 keeps both characters,
// which are 1 + 4 bytes.
TEST(TruncHard, CutsByCharactersWithoutAMark) {
    const struct {
        const char* text;
        int n;
        const char* want;
    } cases[] = {
        {"abcdef", 4, "abcd"},
        {"abcdef", 1, "a"},
        {"abcdef", 6, "abcdef"},
        {"abcdef", 9, "abcdef"},
        {"abcdef", 0, ""},
        {"abcdef", -1, ""},
        {"日本語テキスト", 2, "日本"},
        {"a😀b", 2, "a😀"},
        {"\xff"
         "ab",
         2,
         "\xff"
         "a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TruncHard(c.text, c.n), c.want) << c.text << " to " << c.n;
    }
}

TEST(UnameRelease, FieldUpToItsFirstNul) {
    using namespace std::string_view_literals;
    const struct {
        // A string_view made with the sv suffix keeps the NULs inside the literal; a plain const
        // char* would end at the first one and hide the stale bytes behind it.
        std::string_view field;
        const char* want;
    } cases[] = {
        {"6.1.0-18-amd64\0\0\0\0"sv, "6.1.0-18-amd64"},
        {"6.1.0\0stale bytes\0"sv, "6.1.0"},
        {"no nul at all"sv, "no nul at all"},  // a full field: its whole size, no more
        {"\0\0\0"sv, ""},
        {""sv, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(releaseOf(c.field), c.want);
    EXPECT_FALSE(UnameRelease().empty());
}

// Fractions are cut, not rounded, so 3599.99 stays "59m 59s". Hours are never turned into days:
// 86461.7 is 24 * 3600 + 61 seconds, giving "24h 1m 1s". The first field must be a finite,
// non-negative number as a whole, so "12abc" gives an empty text and not 12 seconds.
TEST(Uptime, HoursOnlyFromOneHour) {
    const struct {
        const char* text;
        const char* want;
    } cases[] = {
        {"360000.00 1.00\n", "100h 0m 0s"},
        {"3599.99 10.0\n", "59m 59s"},
        {"3600 0\n", "1h 0m 0s"},
        {"86461.7 0\n", "24h 1m 1s"},
        {"0.50 0.42\n", "0m 0s"},
        {"  61  ", "1m 1s"},
        {"", ""},
        {"\n", ""},
        {"abc 1\n", ""},
        {"12abc 1\n", ""},
        {"inf 0\n", ""},
        {"nan 0\n", ""},
        {"-5 0\n", ""},
        {"1e300 0\n", ""},  // no whole number of seconds to convert to
    };
    for (const auto& c : cases) EXPECT_EQ(uptimeOf(c.text), c.want) << c.text;
}

// The head of a /proc/meminfo, as the kernel writes it.
constexpr const char* kMeminfo =
    "MemTotal:       16318480 kB\n"
    "MemFree:         1204420 kB\n"
    "MemAvailable:    8159240 kB\n"
    "Buffers:          402312 kB\n"
    "SwapTotal:             0 kB\n"
    "HugePages_Total:       0\n"
    "Hugepagesize:       2048 kB\n";

TEST(MeminfoKB, SecondFieldOfTheFirstLineWithTheKey) {
    const std::string base = kMeminfo;
    const struct {
        std::string text;
        const char* key;
        int64_t want;
    } cases[] = {
        {base, "MemTotal:", 16318480},
        {base, "MemAvailable:", 8159240},
        {base, "SwapTotal:", 0},
        {base, "HugePages_Total:", 0},
        {base, "Hugepagesize:", 2048},
        {base, "Cached:", 0},          // missing key
        {base, "MemTotal", 16318480},  // a prefix of the line: the colon is the caller's
        {"", "MemTotal:", 0},
        {"MemTotal:\nMemTotal: 77 kB\n", "MemTotal:", 77},         // a line of one field is passed
        {"MemTotal: lots kB\nMemTotal: 77 kB\n", "MemTotal:", 0},  // unparsable: 0, no retry
        {"MemTotal: 99999999999999999999 kB\n", "MemTotal:", 0},   // out of range
        {" MemTotal: 5 kB\n", "MemTotal:", 0},                     // must begin the line
        {"MemTotal: 5 kB", "MemTotal:", 5},                        // no final newline
    };
    for (const auto& c : cases) EXPECT_EQ(meminfoKBOf(c.text, c.key), c.want) << c.key;
    // The live check asks only for a positive figure, as the amount depends on the machine.
    EXPECT_GT(MeminfoKB("MemTotal:"), 0);
}

// The subtraction comes before the division: 16318480 − 8159240 = 8159240 kB, and 8159240 / 1024
// is cut to 7968. A missing MemAvailable counts as 0, so all memory shows as used. In the extreme
// row the difference is 2^64 − 1, too large for int64_t but within uint64_t.
TEST(Mem, UsedOfTotalInMiB) {
    const struct {
        const char* name;
        std::string text;
        const char* want;
    } cases[] = {
        {"kernel meminfo", kMeminfo, "7968 / 15936 MB used"},
        {"no MemAvailable", "MemTotal: 2097152 kB\n", "2048 / 2048 MB used"},
        {"below a MiB", "MemTotal: 1000 kB\nMemAvailable: 10 kB\n", "0 / 0 MB used"},
        {"no MemTotal", "MemAvailable: 1024 kB\n", ""},
        {"MemTotal 0", "MemTotal: 0 kB\nMemAvailable: 0 kB\n", ""},
        {"unreadable", "", ""},
        // Figures at the ends of the range: the difference does not fit 64 bits.
        {"extreme figures",
         "MemTotal: 9223372036854775807 kB\nMemAvailable: -9223372036854775808 kB\n",
         "18014398509481983 / 9007199254740991 MB used"},
    };
    for (const auto& c : cases) EXPECT_EQ(memOf(c.text), c.want) << c.name;
    EXPECT_TRUE(std::regex_match(Mem(), std::regex(R"(\d+ / \d+ MB used)"))) << Mem();
}

// The search passes over lines that lack the full key or a colon, but stops at the first line that
// has both, even when its value is empty. Only the first colon separates, so later ones stay in
// the name.
TEST(CPUModel, TextAfterTheColonOfTheModelNameLine) {
    // The "model" line comes before "model name" and must not be taken for it; the two spaces at
    // the end of the name check that the value is trimmed.
    const std::string x86 =
        "processor\t: 0\n"
        "vendor_id\t: GenuineIntel\n"
        "cpu family\t: 6\n"
        "model\t\t: 85\n"
        "model name\t: Intel(R) Xeon(R) CPU @ 2.20GHz  \n"
        "stepping\t: 7\n";
    const struct {
        const char* name;
        std::string text;
        const char* want;
    } cases[] = {
        {"x86", x86, "Intel(R) Xeon(R) CPU @ 2.20GHz"},
        {"no model name line", "processor\t: 0\nBogoMIPS\t: 50.00\nCPU part\t: 0xd08\n", ""},
        {"short lines first", "model\nmodel nam\nmodel name\nmodel name: Second\n", "Second"},
        {"no colon", "model name  Foo CPU\nmodel name\t: Bar CPU\n", "Bar CPU"},
        {"colons after the first", "model name : AMD: EPYC 7B12 : 64-Core\n",
         "AMD: EPYC 7B12 : 64-Core"},
        {"empty value ends the search", "model name\t:\nmodel name\t: Later\n", ""},
        {"must begin the line", " model name: Indented\n", ""},
        {"no final newline", "model name: Last", "Last"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(cpuModelOf(c.text), c.want) << c.name;
}

std::string v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    // The braces build a string of exactly four bytes, zeros included, as in 10.0.2.15. The casts
    // are required because a braced list does not allow a narrowing conversion from uint8_t to
    // char.
    return std::string{static_cast<char>(a), static_cast<char>(b), static_cast<char>(c),
                       static_cast<char>(d)};
}

// The 16 bytes of ::ffff:a.b.c.d.
std::string mapped(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    // Ten zero bytes, two of 0xff and the four IPv4 bytes make 16. The zeros come from the count
    // constructor, since a literal of NULs would convert to an empty string.
    return std::string(10, '\0') + "\xff\xff" + v4(a, b, c, d);
}

// fe80::1.
std::string linkLocal6() {
    std::string a(16, '\0');
    a[0] = static_cast<char>(0xfe);
    a[1] = static_cast<char>(0x80);
    a[15] = 1;
    return a;
}

// Links are tried in the order their names first appear, and the first one that is up, not
// loopback and has an IPv4 address wins with its first such address. In "system order" eth0 is
// therefore chosen although wlan0's address is listed earlier. A 16-byte address counts as IPv4
// only with the exact ::ffff: prefix.
TEST(PrimaryNet, FirstUpLinkWithAnIPv4Address) {
    // IFF_UP is the flag that decides: the "link down" row has IFF_RUNNING alone and is passed
    // over.
    const unsigned up = IFF_UP | IFF_RUNNING, lo = IFF_UP | IFF_LOOPBACK | IFF_RUNNING;
    const std::string loAddr = v4(127, 0, 0, 1);
    const struct {
        const char* name;
        std::vector<ifAddr> list;
        const char* want;
    } cases[] = {
        {"nothing listed", {}, "no link"},
        {"loopback skipped",
         {{"lo", lo, loAddr}, {"eth0", up, v4(10, 0, 2, 15)}},
         "eth0 10.0.2.15"},
        {"loopback only", {{"lo", lo, loAddr}}, "no link"},
        {"link down", {{"lo", lo, loAddr}, {"eth0", IFF_RUNNING, v4(10, 0, 2, 15)}}, "no link"},
        {"IPv6 only", {{"eth0", up, linkLocal6()}}, "no link"},
        {"no address", {{"eth0", up, ""}}, "no link"},
        {"IPv4-mapped",
         {{"eth0", up, linkLocal6()}, {"eth0", up, mapped(192, 168, 1, 5)}},
         "eth0 192.168.1.5"},
        {"16 bytes not mapped",
         {{"eth0", up, std::string(10, '\0') + "\xff\xfe" + v4(1, 2, 3, 4)}},
         "no link"},
        {"first of several addresses",
         {{"eth0", up, v4(10, 0, 0, 1)}, {"eth0", up, v4(10, 0, 0, 2)}},
         "eth0 10.0.0.1"},
        // Every link first, then the IPv4 addresses in their own order: the links' order
        // decides.
        {"system order",
         {{"lo", lo, ""},
          {"eth0", up, ""},
          {"wlan0", up, ""},
          {"lo", lo, loAddr},
          {"wlan0", up, v4(192, 168, 1, 2)},
          {"eth0", up, v4(10, 0, 0, 1)}},
         "eth0 10.0.0.1"},
        {"an earlier link without IPv4",
         {{"eth0", up, ""},
          {"wlan0", up, ""},
          {"eth0", up, linkLocal6()},
          {"wlan0", up, v4(192, 168, 1, 2)}},
         "wlan0 192.168.1.2"},
        {"bytes above 127", {{"eth1", up, v4(255, 254, 128, 200)}}, "eth1 255.254.128.200"},
    };
    for (const auto& c : cases) EXPECT_EQ(primaryNetOf(c.list), c.want) << c.name;
    // "no link" is acceptable, as the test machine may have nothing but loopback; only a failure
    // to list the interfaces fails here.
    EXPECT_NE(PrimaryNet(), "n/a");
}

TEST(Uptime, ReadsTheHost) {
    // The hours group is optional because the host may have started less than an hour ago.
    EXPECT_TRUE(std::regex_match(Uptime(), std::regex(R"((\d+h )?\d+m \d+s)"))) << Uptime();
}

}  // namespace
}  // namespace zelko::deskenv
