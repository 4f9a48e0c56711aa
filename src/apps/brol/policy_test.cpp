#include "apps/brol/policy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace zelko::brol {
namespace {

struct argCase {
    std::string_view key;
    std::vector<std::string_view> words;
    bool readOnly;
};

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
        SCOPED_TRACE(std::string(c.key) + " " + ::testing::PrintToString(c.words));
        const ReadOnlyArgCheck check = FindReadOnlyArgCheck(c.key);
        ASSERT_NE(check, nullptr);
        EXPECT_EQ(check(c.words), c.readOnly);
    }
}

TEST(ReadOnlyArgChecks, OnlyTheNineKeysHaveChecks) {
    for (std::string_view key : {"ls", "git", "git log", "linux", "Find", "find ", "ifconfig eth0"})
        EXPECT_EQ(FindReadOnlyArgCheck(key), nullptr) << key;
}

TEST(PolicyPatterns, ToolName) {
    for (std::string_view ok : {"a", "0", "nginx", "eth0", "web-1.service", "A_b.c-d", "9x"})
        EXPECT_TRUE(IsToolName(ok)) << ok;
    for (std::string_view bad :
         {"", "-x", ".hidden", "_x", "a/b", "a b", " a", "a\n", "a\t", "é", "a;b", "a$"})
        EXPECT_FALSE(IsToolName(bad)) << ::testing::PrintToString(bad);
    EXPECT_FALSE(IsToolName(std::string_view("a\0b", 3)));
}

TEST(PolicyPatterns, ImageReference) {
    const std::string digest(64, 'a');
    for (const std::string& ok : {std::string("alpine"), std::string("library/alpine:3.19"),
                                  std::string("ghcr.io/org/app:v1.2_rc-1"),
                                  "alpine@sha256:" + digest, "repo/app:tag@sha256:" + digest})
        EXPECT_TRUE(IsImageRef(ok)) << ok;
    for (const std::string& bad :
         {std::string(""), std::string("Alpine"), std::string("/alpine"), std::string("alpine:"),
          std::string("alpine:a/b"), "alpine@sha256:" + std::string(63, 'a'),
          "alpine@sha256:" + std::string(64, 'A'), std::string("alpine; rm -rf /"),
          std::string("alpine\n")})
        EXPECT_FALSE(IsImageRef(bad)) << ::testing::PrintToString(bad);
}

ToolCall call(std::string name, std::vector<std::pair<std::string, std::string>> texts = {}) {
    ToolCall c{std::move(name), base::json::Value::Object()};
    for (auto& [key, value] : texts) c.Input.Set(key, base::json::Value::String(value));
    return c;
}

bool allowed(std::string_view mode, const ToolCall& c) {
    const ModeSpec* found = FindMode(mode);
    return found != nullptr && found->allow(c);
}

TEST(BrolModes, RowsInNameOrder) {
    std::vector<std::string_view> names;
    for (const auto& row : Modes()) names.push_back(row.name);
    EXPECT_THAT(names, ::testing::ElementsAre("agent", "ask", "manual", "plan"));
    EXPECT_EQ(FindMode("Agent"), nullptr);
    EXPECT_EQ(FindMode("manual")->about,
              "edit only the files named \u2014 no searching, no commands");
    EXPECT_EQ(FindMode("agent")->note, "[Mode: Agent] All tools are available again.");
}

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
        ask += IsAskModeTool(name);
    EXPECT_EQ(ask, 11);
    EXPECT_FALSE(IsAskModeTool("run_command"));
    EXPECT_FALSE(IsAskModeTool("run_in_sandbox"));
    EXPECT_TRUE(IsManualEditTool("write_file"));
    EXPECT_FALSE(IsManualEditTool("read_file"));

    EXPECT_EQ(TodoMarker("pending"), "[ ]");
    EXPECT_EQ(TodoMarker("in_progress"), "[~]");
    EXPECT_EQ(TodoMarker("completed"), "[x]");
    EXPECT_EQ(TodoMarker("cancelled"), "[-]");
    EXPECT_EQ(TodoMarker("done"), std::nullopt);
}

}  // namespace
}  // namespace zelko::brol
