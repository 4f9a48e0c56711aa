/*
 * Checks the arithmetic that turns two counter samples into rates, and the parsers that take CPU
 * ticks and resident memory from text laid out as in /proc. The parsers are run mostly on files
 * that the fixture writes into a temporary directory, so that malformed and missing input can be
 * tried as well. Such input is expected to give 0 rather than an error.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "base/file.h"
#include "desktop/appiso/client.h"

namespace zelko::appiso {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

TEST(ProcRates, BetweenTwoSamples) {
    // Every sample time is an offset from this one reading, so elapsed times are exact. In the
    // half-second case 150 - 100 counts over 0.5 s give 100, and 40 - 10 give 60. An interval of
    // 250 ms is accepted and one of 249 ms is not.
    const auto t0 = steady_clock::now();
    struct Case {
        const char* name;
        procSample prev, next;
        std::optional<procRates> want;
    } cases[] = {
        {"no baseline", {std::nullopt, 0, 0}, {t0, 50, 30}, std::nullopt},
        {"too soon", {t0, 0, 0}, {t0 + milliseconds(249), 50, 30}, std::nullopt},
        {"half a second", {t0, 100, 10}, {t0 + milliseconds(500), 150, 40}, procRates{100, 60}},
        {"a quarter second", {t0, 0, 0}, {t0 + milliseconds(250), 5, 5}, procRates{20, 20}},
        {"counts went down", {t0, 90, 70}, {t0 + milliseconds(1000), 10, 20}, procRates{0, 0}},
        {"backwards in time", {t0 + milliseconds(1000), 0, 0}, {t0, 5, 5}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = internal::rates(c.prev, c.next);
        // Stops here on a mismatch, so that neither optional is dereferenced below unless both
        // hold a value.
        ASSERT_EQ(got.has_value(), c.want.has_value());
        if (!got) continue;
        EXPECT_DOUBLE_EQ(got->cpu, c.want->cpu);
        EXPECT_DOUBLE_EQ(got->fps, c.want->fps);
    }
}

class ProcFiles : public ::testing::Test {
  protected:
    ProcFiles() {
        char tmpl[] = "/tmp/procs_test.XXXXXX";
        if (::mkdtemp(tmpl) != nullptr) dir_ = tmpl;
    }
    ~ProcFiles() override {
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }
    // A failed ASSERT in SetUp keeps the test body from running; the constructor can't use ASSERT,
    // so it leaves dir_ empty as its signal.
    void SetUp() override { ASSERT_FALSE(dir_.empty()); }
    // A fixture file with `text`.
    std::string put(const std::string& text) {
        // The counter gives each call a new name, so no case reads the text of an earlier one.
        const std::string path = dir_ + "/f" + std::to_string(n_++);
        EXPECT_TRUE(base::WriteFile(path, text, 0600).ok());
        return path;
    }

    std::string dir_;
    int n_ = 0;
};

// A stat line whose 14th and 15th fields (utime, stime) are 1200 and 34.
std::string statLine(const std::string& comm) {
    return "4242 (" + comm +
           ") S 1 4242 4242 0 -1 4194560 900 0 0 0 1200 34 0 0 20 0 3 0 "
           "12345 1000000 250 18446744073709551615\n";
}

TEST_F(ProcFiles, ReadCPUTicks) {
    struct Case {
        std::string text;
        uint64_t want;
    } cases[] = {
        {statLine("terminal"), 1234},
        {statLine("a) S 1 2 3 (b"), 1234},  // ") " in the command name: the last ")" counts
        {statLine("x) 9 9 9 9 9 9 9 9 9 9 9 9 9"), 1234},
        {"4242 (short) S 1 2 3 4 5 6 7 8 9 10 11\n", 0},  // 12 fields after the name
        {"4242 (bad) S 1 2 3 4 5 6 7 8 9 10 -3 34\n", 0},
        {"4242 no name S 1 2 3 4 5 6 7 8 9 10 11 12 13\n", 0},
        {"4242 (end)", 0},
        {"", 0},
    };
    // A good line gives the sum 1200 + 34 = 1234. In the case with the nines, a parser that
    // stopped at the first ")" would take them for fields.
    for (const Case& c : cases)
        EXPECT_EQ(internal::readCPUTicksFrom(put(c.text)), c.want) << c.text;
    EXPECT_EQ(internal::readCPUTicksFrom(dir_ + "/missing"), 0u);
    EXPECT_EQ(internal::readCPUTicks(0), 0u);
    EXPECT_EQ(internal::readCPUTicks(-1), 0u);
}

TEST_F(ProcFiles, ReadRSSKB) {
    // The second field counts pages, expected at 4 KB each: 640 gives 2560 and 7 gives 28.
    struct Case {
        std::string text;
        int64_t want;
    } cases[] = {
        {"5000 640 300 10 0 400 0\n", 2560},
        {"5000\t\t7", 28},
        {"5000\n", 0},
        {"5000 x12 3\n", 0},
        {"5000 -1 3\n", 0},
        {"", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(internal::readRSSKBFrom(put(c.text)), c.want) << c.text;
    EXPECT_EQ(internal::readRSSKBFrom(dir_ + "/missing"), 0);
    EXPECT_EQ(internal::readRSSKB(0), 0);
    // A live process has no fixed size, so only a lower bound can be checked.
    EXPECT_GT(internal::readRSSKB(::getpid()), 0);
}

}  // namespace
}  // namespace zelko::appiso
