/*
 * Tests the kernel log both as a bare klog, fed with chosen times so that the rendered bytes are
 * exact, and through a booted kernel's calls and echo writer. The bare tests stamp entries
 * relative to the log's own boot time, while the booted ones match real stamps by pattern or look
 * only at the text after them. Capacity tests set the environment variable before they boot.
 * Expected level names depend on the locale, which the guards return to English after each use.
 */
#include "core/kernel/klog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "base/io.h"
#include "core/kernel/i18n.h"
#include "core/kernel/kernel.h"
#include "core/kernel/kernel_testing.h"

namespace zelko::kernel {
namespace {

using std::chrono::milliseconds;

// Sets an environment variable for one scope (tests run on one thread here).
class EnvGuard {
  public:
    // The old value is copied before setenv runs, since that call may invalidate the pointer
    // getenv returned. A null value unsets the variable for the scope.
    EnvGuard(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) saved_ = old;
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    // An empty saved_ means the variable was unset before, which differs from having been set to
    // an empty string.
    ~EnvGuard() {
        if (saved_)
            setenv(name_, saved_->c_str(), 1);
        else
            unsetenv(name_);
    }

  private:
    // Not copied, so the name must outlive the guard; the tests pass string literals.
    const char* name_;
    std::optional<std::string> saved_;
};

// ECMAScript regular expressions, where \n is a line end.
bool matches(const std::string& text, const std::string& pattern) {
    // The whole text has to match, and a dot does not match a line end, so a pattern must spell
    // out each newline.
    return std::regex_match(text, std::regex(pattern));
}

// Counts line ends, so a dropped-entries note counts as a line and an unterminated tail would not.
int lines(const std::string& text) {
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

TEST(KlogTest, CapacitySetting) {
    // 256 and 200000 are the accepted ends, 255 and 200001 their first neighbours outside. A
    // rejected value gives the default, not the nearest bound.
    const std::pair<const char*, int> cases[] = {
        {nullptr, 8192}, {"", 8192},
        {"256", 256},    {"200000", 200000},
        {"255", 8192},   {"200001", 8192},
        {"-5", 8192},    {"1e4", 8192},
        {"abc", 8192},   {" 300", 8192},
        {"300 ", 8192},  {"4096", 4096},
        {"0x200", 8192}, {"99999999999999999999", 8192},
    };
    for (const auto& [setting, want] : cases)
        EXPECT_EQ(klogCapacity(setting), want) << (setting ? setting : "(unset)");
}

TEST(KlogTest, BootTakesCapacityFromEnvironment) {
    {
        EnvGuard env("ZELKO_KLOG_MAX_ENTRIES", "300");
        EXPECT_EQ(Boot().kernel->kernelLog().maxEntries(), 300);
    }
    EnvGuard env("ZELKO_KLOG_MAX_ENTRIES", "1e4");
    EXPECT_EQ(Boot().kernel->kernelLog().maxEntries(), 8192);
}

TEST(KlogTest, FullRingDropsOldestAndSaysSo) {
    klog log(256);
    logTime boot = log.bootTime();
    // Entry i is stamped i milliseconds after boot, so text and stamp can be checked against each
    // other. Entries 0 to 43 are overwritten, which leaves m44 at 0.044 as the oldest.
    for (int i = 0; i < 300; ++i)
        log.logAt({boot.wall, boot.mono + milliseconds(i)}, logLevel::Info, "t",
                  "m" + std::to_string(i));
    EXPECT_EQ(log.size(), 256u);
    EXPECT_EQ(log.dropped(), 44u);
    const std::string note = "[  NOTE  ] dropped=44 oldest entries (ring buffer)\n";
    EXPECT_EQ(log.format(1), note + "[   0.299] INFO  t            m299\n");
    std::string all = log.format(0);
    EXPECT_TRUE(all.starts_with(note + "[   0.044] INFO  t            m44\n"))
        << all.substr(0, 200);
    EXPECT_TRUE(all.ends_with("[   0.299] INFO  t            m299\n"));
    // 256 entries and the note line.
    EXPECT_EQ(lines(all), 257);
    EXPECT_EQ(log.format(1000), all);
}

TEST(KlogTest, EmptyLogRendersNothing) {
    klog log(256);
    EXPECT_EQ(log.format(0), "");
    EXPECT_EQ(log.format(5), "");
}

TEST(KlogTest, RenderIsByteExactInBothLocales) {
    klog log(256);
    logTime boot = log.bootTime();
    logTime at{boot.wall, boot.mono + milliseconds(1500)};
    log.logAt(at, logLevel::Info, "kernel", "hello");
    log.logAt({boot.wall, boot.mono + milliseconds(12345678)}, logLevel::Warn, "fshost", "x");
    // A level outside the enum renders as a question mark. The subsystem column pads to twelve but
    // does not cut, so this longer name pushes its message to the right.
    log.logAt(at, static_cast<logLevel>(7), "a-subsystem-over-12", "long");
    // Padding goes by characters, not bytes, so the accented name still lines up with the ASCII
    // ones.
    log.logAt(at, logLevel::Debug, "hệ", "ü");
    {
        LocaleGuard locale("en");
        EXPECT_EQ(log.format(0),
                  "[   1.500] INFO  kernel       hello\n"
                  "[12345.678] WARN  fshost       x\n"
                  "[   1.500] ?     a-subsystem-over-12 long\n"
                  "[   1.500] DEBUG hệ           ü\n");
    }
    // The same stored entries now render with translated levels and subsystems, because
    // translation happens in format. Subsystem names without a translation pass through unchanged.
    LocaleGuard locale("vi");
    EXPECT_EQ(log.format(0),
              "[   1.500] THÔNG TIN nhân         hello\n"
              "[12345.678] CẢNH BÁO hệ thống tập tin x\n"
              "[   1.500] ?     a-subsystem-over-12 long\n"
              "[   1.500] GỠ LỖI hệ           ü\n");
}

class DebugCallTest : public BootedKernelTest {
  protected:
    // Constructed with the fixture, before SetUp boots the kernel, and held through the test body.
    LocaleGuard locale{"en"};
};

TEST_F(DebugCallTest, DebugLogUsesTheCallerName) {
    Handle p = call(kSysProcessCreate, SyscallArgs{.Str = "svc:netstack"}).H0;
    ASSERT_EQ(call(kSysProcessStart, SyscallArgs{.H0 = p}).Status, Status::OK);
    // Takes the handle right after p as the started process's own, so this depends on the order in
    // which creation and start hand out handles.
    Handle self = p + 1;
    ASSERT_EQ(k->Syscall(self, kSysDebugLog, SyscallArgs{.Str = "ui: launched Files"}).Status,
              Status::OK);
    std::string last = call(kSysDebugRead, SyscallArgs{.U0 = 1}).Str;
    EXPECT_TRUE(matches(last, R"(\[ *[0-9]+\.[0-9]{3}\] INFO  svc:netstack ui: launched Files\n)"))
        << last;
}

TEST_F(DebugCallTest, DebugReadCounts) {
    // Boot wrote three entries; nine more make twelve.
    for (int i = 0; i < 9; ++i) call(kSysDebugLog, SyscallArgs{.Str = "line " + std::to_string(i)});
    struct Case {
        int64_t u0;
        int lines;
    };
    for (Case c : {Case{0, 12}, Case{-1, 12}, Case{5, 5}, Case{100000, 12}, Case{12, 12},
                   Case{1, 1}, Case{INT64_MIN, 12}}) {
        // U0 is unsigned, so a negative count travels as its two's complement bits; -1 becomes the
        // largest 64-bit value.
        SyscallResult r = call(kSysDebugRead, SyscallArgs{.U0 = static_cast<uint64_t>(c.u0)});
        ASSERT_EQ(r.Status, Status::OK);
        EXPECT_EQ(lines(r.Str), c.lines) << c.u0;
    }
    EXPECT_THAT(call(kSysDebugRead, SyscallArgs{.U0 = 5}).Str,
                ::testing::EndsWith("INFO  root         line 8\n"));
}

TEST_F(DebugCallTest, DefaultReadIsTheNewestHundred) {
    for (int i = 0; i < 150; ++i) call(kSysDebugLog, SyscallArgs{.Str = "n" + std::to_string(i)});
    std::string text = call(kSysDebugRead).Str;
    EXPECT_EQ(lines(text), 100);
    // Messages run from n0 to n149, so the newest hundred start at n50. The leading space and the
    // line end tie each search to a whole message.
    EXPECT_THAT(text, ::testing::HasSubstr(" root         n50\n"));
    EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr(" n49\n")));
}

TEST(KlogDropTest, CapacityOfTheBootedLog) {
    EnvGuard env("ZELKO_KLOG_MAX_ENTRIES", "256");
    BootResult b = Boot();
    // Boot's three entries and these 297 make 300, which is 44 more than the ring holds.
    for (int i = 0; i < 297; ++i) b.kernel->Syscall(b.root, kSysDebugLog, SyscallArgs{.Str = "x"});
    std::string one = b.kernel->Syscall(b.root, kSysDebugRead, SyscallArgs{.U0 = 1}).Str;
    EXPECT_TRUE(one.starts_with("[  NOTE  ] dropped=44 oldest entries (ring buffer)\n")) << one;
    // The note comes on top of the requested count, so asking for one entry gives two lines.
    EXPECT_EQ(lines(one), 2);
}

// Keeps each Write apart: the console's colouring echo takes one Write for one entry.
class writeRecorder final : public base::Writer {
  public:
    base::Result<void> Write(std::string_view bytes) override {
        // Copies the bytes, since the view need not stay valid after the call returns.
        writes.emplace_back(bytes);
        return {};
    }
    std::vector<std::string> writes;
};

TEST_F(DebugCallTest, KlogEchoesOnePlainWritePerEntry) {
    writeRecorder out;
    k->SetEchoWriter(&out);
    k->Klog("init", "Restored filesystem + users from disk");
    k->Klog("svchost", "");
    std::string logged = call(kSysDebugRead, SyscallArgs{.U0 = 2}).Str;
    // An empty message still leaves the padded subsystem column and its separating space before
    // the line end.
    EXPECT_TRUE(matches(logged, R"(.*INFO  init         Restored.*\n.*INFO  svchost      \n)"))
        << logged;
    k->Klog("fshost", "two\nlines");
    // Detached before the first ASSERT, which may return early: the recorder ends with the test
    // body, while the kernel belongs to the fixture and lives longer.
    k->SetEchoWriter(nullptr);
    ASSERT_EQ(out.writes.size(), 3u);
    // Echoed lines have a layout of their own, with a two-space indent and no level column.
    EXPECT_TRUE(
        matches(out.writes[0],
                R"(  \[[ 0-9]{3}\.[0-9]{3}\] init {9}Restored filesystem \+ users from disk\n)"))
        << out.writes[0];
    EXPECT_TRUE(matches(out.writes[1], R"(  \[[ 0-9]{3}\.[0-9]{3}\] svchost {6}\n)"))
        << out.writes[1];
    // The line end inside the message is kept as it is, so this entry spans two lines yet arrives
    // in a single Write.
    EXPECT_TRUE(matches(out.writes[2], "  \\[[ 0-9]{3}\\.[0-9]{3}\\] fshost {7}two\nlines\n"))
        << out.writes[2];
}

}  // namespace
}  // namespace zelko::kernel
