#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/strconv.h"
#include "cli/commands/kobj/internal.h"
#include "cli/shell/shell_testing.h"

namespace zelko::commands::kobj {

namespace {

using shell::lineCase;
using shell::ShellFixture;

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

class KobjTest : public ::testing::Test {
  protected:
    std::string run(const std::string& line) { return f.run(line); }
    int64_t status() { return f.shell().LastExit(); }
    void expectCases(const std::vector<lineCase>& cases) { expectLines(f, cases); }
    // The number after `key` in `text` ("handle=" in "... handle=12 ...").
    static int64_t numberAfter(const std::string& text, const std::string& key) {
        const size_t at = text.find(key);
        if (at == std::string::npos) return -1;
        const size_t begin = at + key.size();
        const size_t end = text.find_first_not_of("0123456789", begin);
        auto v = base::strconv::ParseInt(text.substr(begin, end - begin));
        return v.ok() ? v.value() : -1;
    }
    static size_t lineCount(const std::string& text) {
        return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    }

    ShellFixture f;
};

TEST_F(KobjTest, UsageAndInvalidHandlesMakeNoCallAndFail) {
    expectCases({
        {"kill abc", "kill: invalid handle: abc\n", 1},
        {"threads", "usage: threads <proc-handle>\n", 1},
        {"threads 1x", "threads: invalid handle: 1x\n", 1},
        {"handles ' 3'", "handles: invalid handle:  3\n", 1},
        {"vmo-write 5", "usage: vmo-write <handle> <data>\n", 1},
        {"vmo-write x abc", "vmo-write: invalid handle: x\n", 1},
        {"vmo-read", "usage: vmo-read <handle> [size]\n", 1},
        {"vmo-read 0x10", "vmo-read: invalid handle: 0x10\n", 1},
        {"channel-write 5", "usage: channel-write <handle> <message>\n", 1},
        {"channel-write h hi", "channel-write: invalid handle: h\n", 1},
        {"channel-read", "usage: channel-read <handle>\n", 1},
        {"channel-read 99999999999", "channel-read: invalid handle: 99999999999\n", 1},
        // Well formed but naming nothing: the kernel's refusal.
        {"threads 999999", "error: bad handle\n", 1},
        {"handles -7", "error: bad handle\n", 1},
    });
    // "kill" alone is the job command's; its handle form checks too.
    EXPECT_EQ(f.shell().captureOutput([&] { internal::cmdKillHandle(f.shell()); }),
              "usage: kill <handle>\n");
    EXPECT_EQ(status(), 1);
}

TEST_F(KobjTest, HandlesDescribesTheSessionProcessByDefault) {
    EXPECT_THAT(run("handles"),
                MatchesRegex("Handle [0-9]+: type=process koid=[0-9]+ name=root rights=0x1fe\n"));
    EXPECT_EQ(status(), 0);
}

TEST_F(KobjTest, SpawnThreadsAndKill) {
    const std::string spawned = run("spawn");
    ASSERT_THAT(spawned, MatchesRegex("Process created: koid=[0-9]+ handle=[0-9]+\n"));
    const int64_t koid = numberAfter(spawned, "koid="), h = numberAfter(spawned, "handle=");
    const std::string row = base::Sprintf("%-8d %-20s %-10s", koid, "user-process", "running");

    const std::string ps = run("ps");
    EXPECT_THAT(ps, ::testing::StartsWith("KOID     NAME                 STATE        THRD   HNDL  "
                                          "MEM(KB)\n"));
    EXPECT_THAT(ps, HasSubstr(row));
    EXPECT_EQ(run(base::Sprintf("threads %d", h)),
              base::Sprintf("Process: user-process (koid=%d)\n  Threads: 0\n  Handles: 0\n"
                            "  State:   running\n",
                            koid));
    EXPECT_EQ(
        run(base::Sprintf("handles %d", h)),
        base::Sprintf("Handle %d: type=process koid=%d name=user-process rights=0x1fe\n", h, koid));

    EXPECT_EQ(run(base::Sprintf("kill %d", h)), "");
    EXPECT_EQ(status(), 0);
    EXPECT_THAT(run("ps"), Not(HasSubstr(base::Sprintf("%-8d ", koid))));

    EXPECT_THAT(run("spawn worker"), MatchesRegex("Process created: koid=[0-9]+ handle=[0-9]+\n"));
    EXPECT_THAT(run("ps"), HasSubstr(" worker "));
}

TEST_F(KobjTest, ChannelCarriesOneMessagePerRead) {
    const std::string made = run("channel-create pipe");
    ASSERT_THAT(made, MatchesRegex("Channel pair created: h0=[0-9]+ h1=[0-9]+\n"));
    const int64_t h0 = numberAfter(made, "h0="), h1 = numberAfter(made, "h1=");

    EXPECT_THAT(run(base::Sprintf("handles %d", h1)),
                MatchesRegex("Handle [0-9]+: type=channel koid=[0-9]+ name=pipe:1 rights=0x1fe\n"));
    expectCases({
        {base::Sprintf("channel-write %d hello world", h0), "Sent 11 bytes\n", 0},
        {base::Sprintf("channel-write %d second", h0), "Sent 6 bytes\n", 0},
        {base::Sprintf("channel-read %d", h1), "Received: hello world\n", 0},
        {base::Sprintf("channel-read %d", h1), "Received: second\n", 0},
        {base::Sprintf("channel-read %d", h1), "error: buffer too small\n", 1},
        // Only process handles can be killed.
        {base::Sprintf("kill %d", h0), "error: bad handle\n", 1},
        {base::Sprintf("threads %d", h0), "error: bad handle\n", 1},
    });
    EXPECT_THAT(run("channel-create"), MatchesRegex("Channel pair created: h0=[0-9]+ h1=[0-9]+\n"));
}

TEST_F(KobjTest, VMOWriteAndReadBack) {
    const std::string made = run("vmo-create 16");
    ASSERT_THAT(made, MatchesRegex("VMO created: handle=[0-9]+ koid=[0-9]+ size=16\n"));
    const int64_t h = numberAfter(made, "handle=");
    expectCases({
        {base::Sprintf("vmo-write %d abc", h), "Wrote 3 bytes to VMO\n", 0},
        // The default 64 bytes reach past the 16-byte object.
        {base::Sprintf("vmo-read %d", h), "error: buffer too small\n", 1},
        {base::Sprintf("vmo-read %d 16", h), "abc\n", 0},
        {base::Sprintf("vmo-read %d 0", h), "abc\n", 0},
        // Writing grows the object.
        {base::Sprintf("vmo-write %d %s", h, std::string(20, 'x')), "Wrote 20 bytes to VMO\n", 0},
        {base::Sprintf("vmo-read %d 0", h), std::string(20, 'x') + "\n", 0},
    });

    // Size 0 is printed as asked while the kernel makes 4096 bytes; a first word that is
    // not a number only falls back to the default size.
    const std::string zero = run("vmo-create 0 scratch");
    ASSERT_THAT(zero, MatchesRegex("VMO created: handle=[0-9]+ koid=[0-9]+ size=0\n"));
    const int64_t hz = numberAfter(zero, "handle=");
    EXPECT_EQ(run(base::Sprintf("vmo-read %d 4096", hz)), "(empty)\n");
    EXPECT_EQ(run(base::Sprintf("vmo-read %d 4097", hz)), "error: buffer too small\n");

    const std::string word = run("vmo-create buf");
    ASSERT_THAT(word, MatchesRegex("VMO created: handle=[0-9]+ koid=[0-9]+ size=4096\n"));
    EXPECT_THAT(run(base::Sprintf("handles %d", numberAfter(word, "handle="))),
                HasSubstr(" type=vmo "));
    EXPECT_THAT(run(base::Sprintf("handles %d", numberAfter(word, "handle="))),
                HasSubstr(" name=user-vmo "));
}

TEST_F(KobjTest, KlogCountsEntries) {
    // Enough entries that every count below cuts the log; their echo is not wanted here.
    base::StringWriter echo;
    f.kernel().SetEchoWriter(&echo);
    for (int i = 0; i < 120; ++i) f.kernel().Klog("test", base::Sprintf("entry %d", i));
    const std::string last = run("klog 1");
    EXPECT_THAT(last, MatchesRegex("\\[ *[0-9]+\\.[0-9]{3}\\] INFO +test +entry 119\n"));
    EXPECT_EQ(lineCount(run("klog 0")), 100u);
    EXPECT_EQ(lineCount(run("klog")), 50u);
    EXPECT_EQ(lineCount(run("klog many")), 50u);
    EXPECT_GE(lineCount(run("klog 100000")), 120u);
    EXPECT_EQ(status(), 0);
    f.kernel().SetEchoWriter(nullptr);
}

TEST(FormatUptime, Forms) {
    constexpr int64_t s = 1'000'000'000;
    const struct {
        int64_t ns;
        std::string text;
    } cases[] = {
        {0, "0.0 seconds"},
        {59 * s + s / 2, "59.5 seconds"},
        {60 * s - 1, "60.0 seconds"},
        {60 * s, "1 min 0 sec"},
        {3599 * s, "59 min 59 sec"},
        {3600 * s, "1:00 hours"},
        {(23 * 3600 + 59 * 60 + 59) * s, "23:59 hours"},
        {86400 * s, "1 days, 0:00"},
        {(3 * 86400 + 5 * 3600 + 7 * 60) * s, "3 days, 5:07"},
    };
    for (const auto& c : cases) EXPECT_EQ(internal::formatUptime(c.ns), c.text) << c.ns;
}

TEST(FreeTable, UnitsAndFallbacks) {
    const std::string full =
        "MemTotal:       16384 kB\n"
        "MemFree:         4096 kB\n"
        "MemAvailable:    8192 kB\n"
        "Buffers:         1024 kB\n"
        "Cached:          2048 kB\n"
        "SwapTotal:       2048 kB\n"
        "SwapFree:        1024 kB\n";
    const std::string header = "                total       used       free  available\n";
    EXPECT_EQ(internal::freeTable(full, {}),
              header +
                  "Mem:           16384K      8192K      4096K      8192K\n"
                  "Swap:           2048K      1024K      1024K\n");
    // Only an exact first flag counts.
    EXPECT_EQ(internal::freeTable(full, {"-x"}), internal::freeTable(full, {}));
    EXPECT_EQ(internal::freeTable(full, {"-k", "-m"}), internal::freeTable(full, {}));
    EXPECT_EQ(internal::freeTable(full, {"-m"}),
              header +
                  "Mem:              16M         8M         4M         8M\n"
                  "Swap:              2M         1M         1M\n");
    EXPECT_EQ(internal::freeTable(full, {"-b"}),
              header +
                  "Mem:        16777216B   8388608B   4194304B   8388608B\n"
                  "Swap:        2097152B   1048576B   1048576B\n");
    EXPECT_EQ(internal::freeTable(full, {"-g"}),
              header +
                  "Mem:               0G         0G         0G         0G\n"
                  "Swap:              0G         0G         0G\n");

    // Without MemAvailable, used leaves out buffers and cache; without SwapTotal no swap row;
    // lines that do not parse are skipped and a later line of the same key wins.
    const std::string old =
        "MemTotal: 10000 kB\n"
        "MemFree: 1000 kB\n"
        "Buffers: 500 kB\n"
        "Cached: 2500 kB\n"
        "garbage line\n"
        "Cached: x\n"
        "MemFree: 2000 kB\n";
    EXPECT_EQ(internal::freeTable(old, {}),
              header + "Mem:           10000K      5000K      2000K         0K\n");
}

TEST_F(KobjTest, HostReports) {
    EXPECT_THAT(run("uptime"), MatchesRegex("up [^\n]+\n"));
    EXPECT_EQ(status(), 0);
    const std::string free = run("free -m");
    EXPECT_THAT(free, ::testing::StartsWith("                total       used       free  "
                                            "available\nMem:  "));
    EXPECT_EQ(status(), 0);
    EXPECT_THAT(run("nproc"), MatchesRegex("[1-9][0-9]*\n"));
}

}  // namespace
}  // namespace zelko::commands::kobj
