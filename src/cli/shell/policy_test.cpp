/*
 * Pins down the policy tables by running lists of accepted and refused inputs through them.
 * Command words go through the check found for their key, names and paths through the pattern
 * functions, and tool calls through the rule of a mode found by name. The erase patterns are
 * compared with literal bytes and with themselves, filled whole and in pieces. Small helpers build
 * the tool calls and buffers, and the tests share no state, so they can run in any order.
 */
#include "cli/shell/policy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace zelko::shell {
namespace {

// One row of the table below: the key to look up, the words that follow it on the command line,
// and whether the check should call the result read-only. The key itself is not repeated in the
// words.
struct argCase {
    std::string_view key;
    std::vector<std::string_view> words;
    bool readOnly;
};

// Rows come in near pairs that mark where a rule ends. For ss, "-tK" is refused because K sits in
// a cluster of short letters, while "--Kx" passes as a long option; for dmesg, "-Tc" is refused
// and "--color" passes for the same reason.
TEST(ReadOnlyArgChecks, AcceptOnlyWordsThatDoNotWrite) {
    const std::vector<argCase> cases = {
        {"find", {".", "-name", "x"}, true},
        {"find", {}, true},
        {"find", {".", "-exec", "rm", "{}"}, false},
        {"find", {".", "-delete"}, false},
        {"find", {"/", "-fprint0", "out"}, false},
        {"find", {".", "-execute"}, true},  // whole words only
        {"date", {}, true},
        {"date", {"+%s"}, true},
        {"date", {"-u"}, true},
        {"date", {"--utc", "-R", "+%F"}, true},
        {"date", {"-s", "2020"}, false},
        {"date", {"-u", "-s"}, false},
        {"hostname", {}, true},
        {"hostname", {"box"}, false},
        {"history", {}, true},
        {"history", {"-c"}, false},
        {"ifconfig", {}, true},
        {"ifconfig", {"eth0"}, true},
        {"ifconfig", {"eth0", "down"}, false},
        {"ss", {"-tln"}, true},
        {"ss", {"-tK"}, false},
        {"ss", {"--kill"}, false},
        {"ss", {"--Kx"}, true},  // a long option is not a cluster of letters
        {"dmesg", {}, true},
        {"dmesg", {"-T", "--level=err"}, true},
        {"dmesg", {"-c"}, false},
        {"dmesg", {"-Tc"}, false},
        {"dmesg", {"-n", "1"}, false},
        {"dmesg", {"-D"}, false},
        {"dmesg", {"-E"}, false},
        {"dmesg", {"-C"}, false},
        {"dmesg", {"--clear"}, false},
        {"dmesg", {"--read-clear"}, false},
        {"dmesg", {"--console"}, false},
        {"dmesg", {"--console-level", "3"}, false},
        {"dmesg", {"--color"}, true},  // "c" in a long option does not count
        {"dmesg", {"-"}, true},
        {"linux dmesg", {"-c"}, false},
        {"linux dmesg", {"-T"}, true},
        {"git branch", {}, true},
        {"git branch", {"--show-current"}, true},
        {"git branch", {"-a", "-vv", "--remotes"}, true},
        {"git branch", {"-d", "x"}, false},
        {"git branch", {"new"}, false},
    };
    for (const auto& c : cases) {
        // Names the row in a failure message, since every row fails at the same source line.
        SCOPED_TRACE(std::string(c.key) + " " + ::testing::PrintToString(c.words));
        const readOnlyArgCheck check = findReadOnlyArgCheck(c.key);
        // Must stop the test rather than just record a failure, because the next line calls
        // through the pointer. It also means that rows after a missing key are not tried.
        ASSERT_NE(check, nullptr);
        EXPECT_EQ(check(c.words), c.readOnly);
    }
}

// The lookup is exact: "Find" differs in case, "find " has a trailing blank, and "git" alone or
// with another subcommand is not "git branch".
TEST(ReadOnlyArgChecks, OnlyTheNineKeysHaveChecks) {
    for (std::string_view key : {"ls", "git", "git log", "linux", "Find", "find ", "ifconfig eth0"})
        EXPECT_EQ(findReadOnlyArgCheck(key), nullptr) << key;
}

TEST(PolicyPatterns, ToolName) {
    for (std::string_view ok : {"a", "0", "nginx", "eth0", "web-1.service", "A_b.c-d", "9x"})
        EXPECT_TRUE(isToolName(ok)) << ok;
    // The entries with a final newline or tab matter because a pattern that checks only the start
    // of the text, or whose end anchor tolerates a last newline, would let them through.
    for (std::string_view bad :
         {"", "-x", ".hidden", "_x", "a/b", "a b", " a", "a\n", "a\t", "é", "a;b", "a$"})
        EXPECT_FALSE(isToolName(bad)) << ::testing::PrintToString(bad);
    // The length is given because a view built from the bare literal would stop at the NUL and
    // hold just "a", which is a valid name.
    EXPECT_FALSE(isToolName(std::string_view("a\0b", 3)));
}

TEST(PolicyPatterns, ImageReference) {
    // A digest needs exactly 64 lower-case hex digits; the refused list below tries 63 digits and
    // 64 upper-case ones.
    const std::string digest(64, 'a');
    for (const std::string& ok : {std::string("alpine"), std::string("library/alpine:3.19"),
                                  std::string("ghcr.io/org/app:v1.2_rc-1"),
                                  "alpine@sha256:" + digest, "repo/app:tag@sha256:" + digest})
        EXPECT_TRUE(isImageRef(ok)) << ok;
    for (const std::string& bad :
         {std::string(""), std::string("Alpine"), std::string("/alpine"), std::string("alpine:"),
          std::string("alpine:a/b"), "alpine@sha256:" + std::string(63, 'a'),
          "alpine@sha256:" + std::string(64, 'A'), std::string("alpine; rm -rf /"),
          std::string("alpine\n")})
        EXPECT_FALSE(isImageRef(bad)) << ::testing::PrintToString(bad);
}

TEST(PolicyPatterns, NVMeNamespace) {
    for (std::string_view ok : {"/dev/nvme0n1", "/dev/nvme12n3"}) EXPECT_TRUE(isNVMeNamespace(ok));
    // The refused paths each miss in one way: no namespace part, a partition suffix, another kind
    // of disk, no controller number, no leading slash, a trailing newline, and a path that climbs
    // back out.
    for (std::string_view bad : {"/dev/nvme0", "/dev/nvme0n1p1", "/dev/sda", "/dev/nvmen1",
                                 "dev/nvme0n1", "/dev/nvme0n1\n", "/dev/nvme0n1/../sda"})
        EXPECT_FALSE(isNVMeNamespace(bad)) << ::testing::PrintToString(bad);
}

// Builds a tool call whose input object holds text values only. A test that needs another type
// sets it on the result afterwards, as PlanPathMustBeText does. Without texts the input is an
// empty object, which stands for a call with its arguments missing.
ToolCall call(std::string name, std::vector<std::pair<std::string, std::string>> texts = {}) {
    ToolCall c{std::move(name), base::json::Value::Object()};
    for (auto& [key, value] : texts) c.Input.Set(key, base::json::Value::String(value));
    return c;
}

// An unknown mode counts as a refusal. The null test must come first because the rule is reached
// through the pointer.
bool allowed(std::string_view mode, const ToolCall& c) {
    const brolModeSpec* found = findBrolMode(mode);
    return found != nullptr && found->allow(c);
}

TEST(BrolModes, RowsInNameOrder) {
    std::vector<std::string_view> names;
    for (const auto& row : brolModes()) names.push_back(row.name);
    EXPECT_THAT(names, ::testing::ElementsAre("agent", "ask", "manual", "plan"));
    EXPECT_EQ(findBrolMode("Agent"), nullptr);
    EXPECT_EQ(findBrolMode("manual")->about,
              "edit only the files named \u2014 no searching, no commands");
    EXPECT_EQ(findBrolMode("agent")->note, "[Mode: Agent] All tools are available again.");
}

// In plan mode the last path component must be exactly "plan.md": "docs/plan.md" is allowed, while
// "myplan.md", "plan.md.bak" and "./plan.md/x" are not. The path opens the way for write_file and
// edit_file, but not for delete_file.
TEST(BrolModes, AllowRules) {
    struct modeCase {
        std::string_view mode;
        ToolCall call;
        bool allowed;
    };
    const std::vector<modeCase> cases = {
        {"agent", call("delete_file"), true},
        {"agent", call("anything_at_all"), true},
        {"ask", call("read_file"), true},
        {"ask", call("service_status"), true},
        {"ask", call("run_command", {{"command", "ls"}}), false},
        {"ask", call("write_file"), false},
        {"manual", call("read_file"), true},
        {"manual", call("todo_write"), true},
        {"manual", call("edit_file"), true},
        {"manual", call("delete_file"), true},
        {"manual", call("list_dir"), false},
        {"manual", call("run_command"), false},
        {"plan", call("grep_search"), true},
        {"plan", call("write_file", {{"path", "plan.md"}}), true},
        {"plan", call("edit_file", {{"path", "docs/plan.md"}}), true},
        {"plan", call("write_file", {{"path", "/home/user/plan.md"}}), true},
        {"plan", call("write_file", {{"path", "plan.md.bak"}}), false},
        {"plan", call("write_file", {{"path", "myplan.md"}}), false},
        {"plan", call("write_file", {{"path", "./plan.md/x"}}), false},
        {"plan", call("write_file"), false},
        {"plan", call("delete_file", {{"path", "plan.md"}}), false},
        // Until the classifier lands every command is refused, missing ones included.
        {"plan", call("run_command", {{"command", "ls"}}), false},
        {"plan", call("run_command"), false},
        {"plan", call("container_run"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.call.Name);
        EXPECT_EQ(allowed(c.mode, c.call), c.allowed);
    }
}

// The rule has to check types before it reads the path: a number under "path", or an input that is
// a bare string, must end in a refusal even when that string is "plan.md".
TEST(BrolModes, PlanPathMustBeText) {
    ToolCall c = call("write_file");
    c.Input.Set("path", base::json::Value::Int(1));
    EXPECT_FALSE(allowed("plan", c));
    // An input that is not an object at all.
    EXPECT_FALSE(allowed("plan", ToolCall{"write_file", base::json::Value::String("plan.md")}));
}

TEST(PolicyTables, ToolSetsAndTodoMarkers) {
    int ask = 0;
    for (std::string_view name :
         {"read_file", "list_dir", "grep_search", "file_search", "fetch_rules", "todo_write",
          "system_status", "list_containers", "ota_status", "read_log", "service_status"})
        ask += isAskModeTool(name);
    // Each accepted name adds 1, so 11 means that the whole list passed. A lower sum tells how
    // many were refused, not which.
    EXPECT_EQ(ask, 11);
    EXPECT_FALSE(isAskModeTool("run_command"));
    EXPECT_FALSE(isAskModeTool("run_in_sandbox"));
    EXPECT_TRUE(isManualEditTool("write_file"));
    EXPECT_FALSE(isManualEditTool("read_file"));

    EXPECT_EQ(todoMarker("pending"), "[ ]");
    EXPECT_EQ(todoMarker("in_progress"), "[~]");
    EXPECT_EQ(todoMarker("completed"), "[x]");
    EXPECT_EQ(todoMarker("cancelled"), "[-]");
    EXPECT_EQ(todoMarker("done"), std::nullopt);
}

// The buffer starts as 0x5A, which is neither 0x00 nor 0xFF, so a byte that a fixed fill failed to
// write shows up in the comparison.
std::vector<uint8_t> filled(const erasePattern& p, uint64_t offset, size_t size) {
    std::vector<uint8_t> buffer(size, 0x5A);
    p.fill(offset, buffer);
    return buffer;
}

TEST(ErasePatterns, NamesAndFixedFills) {
    const auto patterns = erasePatterns();
    // Stops the test on a wrong size, since the lines below index the first three entries.
    ASSERT_EQ(patterns.size(), 3u);
    EXPECT_EQ(patterns[0].name, "zeros");
    EXPECT_EQ(patterns[1].name, "ones (0xFF)");
    EXPECT_EQ(patterns[2].name, "random");
    EXPECT_EQ(filled(patterns[0], 7, 5), std::vector<uint8_t>(5, 0x00));
    EXPECT_EQ(filled(patterns[1], 7, 5), std::vector<uint8_t>(5, 0xFF));
    // Literal bytes pin the sequence itself. The split test below would still pass if the formula
    // changed to another one that depends on the offset alone.
    EXPECT_EQ(filled(patterns[2], 0, 8),
              (std::vector<uint8_t>{0x42, 0x48, 0x4d, 0x53, 0x59, 0x5e, 0x64, 0x69}));
    EXPECT_EQ(filled(patterns[2], 1000, 4), (std::vector<uint8_t>{0x17, 0x1d, 0x22, 0x28}));
    // Only the low 32 bits of the offset count.
    EXPECT_EQ(filled(patterns[2], uint64_t{1} << 32, 8), filled(patterns[2], 0, 8));
    EXPECT_TRUE(filled(patterns[2], 3, 0).empty());
}

// Fills the same stretch once whole and once in two calls, and expects equal bytes. This is what
// lets a verifying pass use buffers of a different size from those of the writing pass.
TEST(ErasePatterns, RandomBytesDependOnTheOffsetAlone) {
    const erasePattern& random = erasePatterns()[2];
    constexpr size_t kMiB = 1 << 20;
    const std::vector<uint8_t> whole = filled(random, 0, kMiB);
    std::vector<uint8_t> halves = filled(random, 0, kMiB / 2);
    const std::vector<uint8_t> second = filled(random, kMiB / 2, kMiB / 2);
    halves.insert(halves.end(), second.begin(), second.end());
    EXPECT_EQ(whole, halves);

    // An odd split, far along the device.
    const uint64_t base = (uint64_t{5} << 32) + 12345;
    // The pieces hold 3 and 4093 bytes, together the 4096 of the single fill. The low 32 bits of
    // the offset are 12345 at the start and 12348 at the split, neither a multiple of 8, so a fill
    // that restarted a block at each buffer would fail here.
    std::vector<uint8_t> pieces = filled(random, base, 3);
    const std::vector<uint8_t> rest = filled(random, base + 3, 4093);
    pieces.insert(pieces.end(), rest.begin(), rest.end());
    EXPECT_EQ(filled(random, base, 4096), pieces);
}

}  // namespace
}  // namespace zelko::shell
