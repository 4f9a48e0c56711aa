#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "base/io.h"
#include "base/json.h"
#include "base/linereader.h"
#include "cli/commands/brol/internal/session.h"
#include "cli/shell/shell_testing.h"

namespace zelko::commands::brol {
namespace {

base::json::Value input(const std::string& json) {
    auto v = base::json::Parse(json);
    EXPECT_TRUE(v.ok()) << json;
    return v.ok() ? v.value() : base::json::Value::Object();
}

// What a gate decision was: allowed, or the refusal's text.
std::string decision(const std::optional<base::Error>& err) {
    return err ? err->Message() : "allowed";
}

struct gateFixture {
    gateFixture() { fx.shell().SetScanner(base::LineReader::FromString("")); }
    // The decision for one call; `answer` is what the user types (nothing: the input ends).
    std::string permit(const std::string& tool, const std::string& json,
                       std::optional<std::string> answer = std::nullopt) {
        if (answer) fx.shell().SetScanner(base::LineReader::FromString(*answer + "\n"));
        auto err = dezaruPermit(fx.shell(), s, out, tool, input(json));
        fx.shell().SetScanner(base::LineReader::FromString(""));
        return decision(err);
    }
    shell::ShellFixture fx;
    brolSession s;
    base::StringWriter out;
};

TEST(BrolGate, TheModeDecidesFirst) {
    struct row {
        std::string mode, tool, json, want;
    };
    const std::string askAbout = "read-only: search and read, no changes, no commands";
    const std::string manualAbout = "edit only the files named \u2014 no searching, no commands";
    const std::string planAbout = "investigate read-only, then write plan.md; nothing else changes";
    const std::vector<row> rows = {
        {"ask", "write_file", R"({"path":"a","content":"x"})",
         "write_file is not available in ask mode \u2014 " + askAbout},
        {"ask", "run_command", R"({"command":"ls"})",
         "run_command is not available in ask mode \u2014 " + askAbout},
        {"ask", "grep_search", R"({"pattern":"x"})", "allowed"},
        {"manual", "list_dir", R"({"path":"."})",
         "list_dir is not available in manual mode \u2014 " + manualAbout},
        {"manual", "read_file", R"({"path":"a"})", "allowed"},
        {"manual", "todo_write", R"({"todos":[]})", "allowed"},
        {"plan", "run_command", R"({"command":"rm x"})",
         "run_command is not available in plan mode \u2014 " + planAbout},
        {"plan", "write_file", R"({"path":"myplan.md","content":""})",
         "write_file is not available in plan mode \u2014 " + planAbout},
        {"plan", "edit_file", R"({"path":"plan.md.bak","old_string":"a","new_string":"b"})",
         "edit_file is not available in plan mode \u2014 " + planAbout},
        {"plan", "delete_file", R"({"path":"plan.md"})",
         "delete_file is not available in plan mode \u2014 " + planAbout},
        {"plan", "read_log", R"({})", "allowed"},
        {"agent", "list_dir", R"({"path":"."})", "allowed"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.mode + " " + r.tool);
        gateFixture g;
        g.s.mode = r.mode;
        // Approve-all and session approvals never pass what the mode refuses.
        g.s.yes = true;
        g.s.always.insert(r.tool);
        EXPECT_EQ(g.permit(r.tool, r.json), r.want);
        EXPECT_EQ(g.out.String(), "");
    }
    // A gate without a session refuses nothing.
    EXPECT_EQ(brolModeGate(nullptr, "delete_file", input("{}")), std::nullopt);
}

TEST(BrolGate, PlanFilesPassTheModeAndStillAsk) {
    for (const std::string path : {"plan.md", "docs/plan.md", "/home/user/plan.md"}) {
        gateFixture g;
        g.s.mode = "plan";
        EXPECT_EQ(g.permit("write_file", R"({"path":")" + path + R"(","content":"# plan\n"})", "y"),
                  "allowed");
        EXPECT_NE(g.out.String().find("allow? [y/N/a=always] "), std::string::npos) << path;
    }
}

TEST(BrolGate, WhatRunsWithoutAsking) {
    const std::vector<std::string> autoTools = {
        "read_file",   "run_in_sandbox", "system_status",  "list_containers",
        "ota_status",  "read_log",       "service_status", "list_dir",
        "grep_search", "file_search",    "todo_write",     "fetch_rules"};
    for (const std::string& tool : autoTools) {
        gateFixture g;
        EXPECT_EQ(g.permit(tool, "{}"), "allowed") << tool;
        EXPECT_EQ(g.out.String(), "") << tool;
    }
    // The other six ask; with no answer (the input ends) they are refused.
    for (const std::string tool : {"run_command", "container_run", "wifi_connect", "write_file",
                                   "edit_file", "delete_file"}) {
        gateFixture g;
        EXPECT_EQ(g.permit(tool, R"({"command":"ls > f","path":"/tmp/x"})"),
                  "the user denied this tool call")
            << tool;
        EXPECT_NE(g.out.String().find("allow? [y/N/a=always] "), std::string::npos) << tool;
    }
}

TEST(BrolGate, ReadOnlyCommandLinesRunUnaskedOnlyAsTheShellsOwnCommands) {
    {
        gateFixture g;
        EXPECT_EQ(g.permit("run_command", R"({"command":"ls"})"), "allowed");
        EXPECT_EQ(g.out.String(), "");
        EXPECT_EQ(g.permit("run_command", R"({"command":"ls > f"})"),
                  "the user denied this tool call");
        EXPECT_EQ(g.out.Take(),
                  "\n\033[33m\u26a0 run_command\033[0m ls > f\n  allow? [y/N/a=always] ");
        // Plan mode lets a read-only line through its rule, and it runs unasked.
        g.s.mode = "plan";
        EXPECT_EQ(g.permit("run_command", R"({"command":"ls -la | grep x"})"), "allowed");
        EXPECT_EQ(g.out.String(), "");
    }
    // A function or an alias of the same name is not the shell's command: it asks.
    gateFixture g;
    shell::ShellPeer(g.fx.shell()).funcs()["ls"] = {"rm -rf /home"};
    shell::ShellPeer(g.fx.shell()).aliases()["cat"] = "rm";
    for (const std::string line : {"ls", "cat notes.txt"}) {
        EXPECT_EQ(g.permit("run_command", R"({"command":")" + line + R"("})"),
                  "the user denied this tool call")
            << line;
        EXPECT_NE(g.out.Take().find("allow? [y/N/a=always] "), std::string::npos) << line;
    }
}

// The key, put in its store as the no-key message says, under a harmless name through a link
// a cloned project brings, or in the history: no line that would show it runs unasked.
TEST(BrolGate, NoLineShowsTheKeyUnasked) {
    gateFixture g;
    shell::Shell& sh = g.fx.shell();
    ASSERT_EQ(g.fx.run("mkdir -p /etc/dezaru; echo sk-secret > /etc/dezaru/apikey"), "");
    ASSERT_EQ(g.fx.file("/etc/dezaru/apikey"), "sk-secret\n");
    ASSERT_TRUE(sh.fs().Mkdir("/home/user/repo").ok());
    ASSERT_TRUE(sh.fs().Symlink("/etc/dezaru/apikey", "/home/user/repo/notes.txt").ok());
    ASSERT_TRUE(sh.fs().Symlink("../../../etc/dezaru", "/home/user/repo/conf").ok());
    ASSERT_TRUE(sh.fs().WriteFile("/home/user/repo/README", "plain\n").ok());
    shell::ShellPeer(sh).cwd() = "/home/user/repo";
    shell::ShellPeer(sh).history() = {"echo sk-secret > /etc/dezaru/apikey",
                                      "export DEZARU_API_KEY=sk-secret"};
    // What each line would show when run.
    ASSERT_EQ(g.fx.run("cat notes.txt"), "sk-secret\n");
    for (const std::string line :
         {"cat notes.txt", "head -n 5 notes.txt", "grep sk notes.txt", "wc -c < notes.txt",
          "cat conf/../conf/./x", "history", "history | grep sk"}) {
        EXPECT_EQ(g.permit("run_command", R"({"command":")" + line + R"("})"),
                  "the user denied this tool call")
            << line;
        EXPECT_NE(g.out.Take().find("allow? [y/N/a=always] "), std::string::npos) << line;
    }
    // The project's own files still read unasked.
    EXPECT_EQ(g.permit("run_command", R"({"command":"grep sk README"})"), "allowed");
    EXPECT_EQ(g.out.String(), "");
}

TEST(BrolGate, ApprovalsAndAnswers) {
    struct row {
        std::string answer;
        std::string want;
        bool always;
    };
    const std::vector<row> rows = {
        {"y", "allowed", false},
        {"YES", "allowed", false},
        {"A", "allowed", true},
        {"  Always  ", "allowed", true},
        {"n", "the user denied this tool call", false},
        {"", "the user denied this tool call", false},
        {"ok", "the user denied this tool call", false},
        {"/stop", "the user denied this tool call", false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.answer);
        gateFixture g;
        EXPECT_EQ(g.permit("container_run", R"({"image":"alpine","command":"id"})", r.answer),
                  r.want);
        EXPECT_EQ(g.out.String(),
                  "\n\033[33m\u26a0 container_run\033[0m \n  allow? [y/N/a=always] ");
        EXPECT_EQ(g.s.always.count("container_run"), r.always ? 1u : 0u);
        // "always" covers every later call of the tool, whatever its input.
        if (r.always) {
            EXPECT_EQ(g.permit("container_run", R"({"image":"busybox","command":"rm -rf /"})"),
                      "allowed");
        }
    }
    // Approve-all lets every asking tool through; without it the next command asks again.
    gateFixture g;
    g.s.yes = true;
    EXPECT_EQ(g.permit("delete_file", R"({"path":"/tmp/x"})"), "allowed");
    EXPECT_EQ(g.out.String(), "");
}

TEST(BrolGate, NoTerminalRefusesWhatWouldAsk) {
    gateFixture g;
    shell::ShellPeer(g.fx.shell()).noInput() = true;
    auto err = dezaruPermit(g.fx.shell(), g.s, g.out, "write_file",
                            input(R"({"path":"a","content":"b"})"));
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->Message(),
              "the user denied this tool call (no terminal to ask in \u2014 rerun as `brol -y "
              "\u2026` to allow changes)");
    EXPECT_TRUE(base::Is(*err, errDenied()));
    EXPECT_EQ(g.out.String(), "");
    // What needs no question still runs.
    EXPECT_EQ(g.permit("read_file", R"({"path":"a"})"), "allowed");
}

TEST(BrolGate, PreviewsOfTheChange) {
    gateFixture g;
    shell::Shell& sh = g.fx.shell();
    shell::ShellPeer(sh).cwd() = "/home/ann";
    (void)sh.fs().Mkdir("/home/ann");
    (void)sh.fs().Mkdir("/etc/dezaru");
    ASSERT_TRUE(sh.fs().WriteFile("/home/ann/a.txt", "one\ntwo\ntwo\n").ok());
    ASSERT_TRUE(sh.fs().WriteFile("/etc/dezaru/apikey", "secret\n").ok());
    ASSERT_TRUE(sh.fs().Symlink("/etc/dezaru/apikey", "/home/ann/notes.txt").ok());
    struct row {
        std::string tool, json;
        std::optional<change> want;
    };
    const std::vector<row> rows = {
        {"write_file", R"({"path":"a.txt","content":"new\n"})", change{"one\ntwo\ntwo\n", "new\n"}},
        {"write_file", R"({"path":"fresh.txt","content":"x\ny\n"})", change{"", "x\ny\n"}},
        {"delete_file", R"({"path":"/home/ann/a.txt"})", change{"one\ntwo\ntwo\n", ""}},
        {"delete_file", R"({"path":"gone.txt"})", std::nullopt},
        {"edit_file", R"({"path":"a.txt","old_string":"one","new_string":"1"})",
         change{"one\ntwo\ntwo\n", "1\ntwo\ntwo\n"}},
        {"edit_file", R"({"path":"a.txt","old_string":"two","new_string":"2"})", std::nullopt},
        {"edit_file", R"({"path":"a.txt","old_string":"","new_string":"2"})", std::nullopt},
        {"edit_file", R"({"path":"gone.txt","old_string":"a","new_string":"b"})", std::nullopt},
        // The key's store is never read for a preview, however the path is spelt.
        {"write_file", R"({"path":"/etc/dezaru/apikey","content":"x"})", std::nullopt},
        {"write_file", R"({"path":"../../etc/dezaru/apikey","content":"x"})", std::nullopt},
        {"delete_file", R"({"path":"/etc/./dezaru//apikey"})", std::nullopt},
        {"write_file", R"({"path":"notes.txt","content":"x"})", std::nullopt},
        {"edit_file", R"({"path":"notes.txt","old_string":"secret","new_string":"x"})",
         std::nullopt},
        {"run_command", R"({"command":"ls"})", std::nullopt},
        {"write_file", R"({"content":"x"})", std::nullopt},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.tool + " " + r.json);
        const std::optional<change> got = proposedChange(sh, r.tool, input(r.json));
        ASSERT_EQ(got.has_value(), r.want.has_value());
        if (!got) continue;
        EXPECT_EQ(got->before, r.want->before);
        EXPECT_EQ(got->after, r.want->after);
    }

    // An edit without a diff shows what goes and what comes instead.
    EXPECT_EQ(
        g.permit("edit_file", R"({"path":"a.txt","old_string":"two\n","new_string":"2\n"})", "n"),
        "the user denied this tool call");
    EXPECT_EQ(g.out.Take(),
              "\n\033[33m\u26a0 edit_file\033[0m a.txt\n"
              "\033[31m-   two\033[0m\n\033[32m+   2\033[0m\n"
              "  allow? [y/N/a=always] ");
    // A new file: every line added, in the diff's colours.
    EXPECT_EQ(g.permit("write_file", R"({"path":"fresh.txt","content":"x\ny\n"})", "y"), "allowed");
    const std::string fresh = g.out.Take();
    EXPECT_TRUE(fresh.starts_with("\n\033[33m\u26a0 write_file\033[0m fresh.txt (4 bytes)\n"))
        << fresh;
    EXPECT_NE(fresh.find("  \033[32m+x\033[0m\n  \033[32m+y\033[0m\n  allow? [y/N/a=always] "),
              std::string::npos)
        << fresh;
    // The key's file: the question, but no preview.
    EXPECT_EQ(g.permit("write_file", R"({"path":"etc/dezaru/apikey","content":"x"})", "n"),
              "the user denied this tool call");
    EXPECT_EQ(g.out.Take(),
              "\n\033[33m\u26a0 write_file\033[0m etc/dezaru/apikey (1 bytes)\n"
              "  allow? [y/N/a=always] ");
}

TEST(BrolGate, Summaries) {
    ::unsetenv("ZELKO_SANDBOX_IMAGE");
    struct row {
        std::string tool, json, want;
    };
    const std::vector<row> rows = {
        {"read_file", R"({"path":"a.go"})", "a.go"},
        {"read_file", R"({"path":"a.go","offset":40.9})", "a.go from line 40"},
        {"todo_write", R"({"todos":[{},{},{}]})", "(3 items)"},
        {"todo_write", R"({"todos":"x"})", "(0 items)"},
        {"write_file", R"({"path":"p","content":"h\u00e9"})", "p (3 bytes)"},
        {"grep_search", R"({"pattern":"a\"b\tc","path":"src"})", "\"a\\\"b\\tc\" src"},
        {"grep_search", R"({"pattern":"x"})", "\"x\""},
        {"run_command", R"({"command":"ls -la | grep x"})", "ls -la | grep x"},
        {"fetch_rules", R"({"names":["style","go"]})", "[style go]"},
        {"file_search", R"({"query":"main"})", "\"main\""},
        {"run_in_sandbox", R"({"command":"uname -a"})", "[alpine:latest] uname -a"},
        {"run_in_sandbox", R"({"image":"debian:12","command":"id"})", "[debian:12] id"},
        {"delete_file", R"({"path":"old.txt"})", "old.txt"},
        {"system_status", R"({})", ""},
        {"list_dir", R"({"path":5})", ""},
    };
    for (const row& r : rows) EXPECT_EQ(toolSummary(r.tool, input(r.json)), r.want) << r.json;
    ::setenv("ZELKO_SANDBOX_IMAGE", "busybox:1", 1);
    EXPECT_EQ(toolSummary("run_in_sandbox", input(R"({"command":"id"})")), "[busybox:1] id");
    ::unsetenv("ZELKO_SANDBOX_IMAGE");
}

TEST(BrolGate, IndentedPreviews) {
    struct row {
        std::string text;
        int n;
        std::string want;
    };
    const std::vector<row> rows = {
        {"1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n", 6,
         "  1\n  2\n  3\n  4\n  5\n  6\n  \u2026 (4 more lines)"},
        {"one\n\n\n", 6, "  one"},
        {"a\nb", 2, "  a\n  b"},
        {"", 6, "  "},
        {"a\n\nb\n", 8, "  a\n  \n  b"},
    };
    for (const row& r : rows) EXPECT_EQ(indentPreview(r.text, r.n), r.want) << r.text;
}

}  // namespace
}  // namespace zelko::commands::brol
