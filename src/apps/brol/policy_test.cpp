/*
 * Checks the rules that decide whether a shell line only reads and whether a mode lets a tool call
 * through. Argument checks look at the words after a command, CommandIsReadOnly judges whole lines
 * against a LineShell, and the modes judge tool calls, with plan using the text-only classifier
 * for run_command. A LineShell says which names are the shell's own, in which folder the line runs
 * and where links lead; shellWith and shellWithLinks build one from plain values. Many tables set
 * an accepted input beside a near miss that must be refused, so a loosened rule shows up as a
 * failing row.
 */
#include "apps/brol/policy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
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

// The key is not among the words: for "git branch -d x" the check sees only "-d" and "x". For ss
// and dmesg, short options are read letter by letter, so "-Tc" fails for its "c", while long
// options are matched as words.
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
        // ASSERT rather than EXPECT, because the next line calls through the pointer. It ends the
        // whole test, so rows after a key without a check are not run.
        ASSERT_NE(check, nullptr);
        EXPECT_EQ(check(c.words), c.readOnly);
    }
}

// Lookup is by the exact key: "Find" differs in case, "find " has a trailing space, "ifconfig
// eth0" carries an argument, and each gives null. "git" has no check although "git branch" has, so
// a two-word key must be looked up as a whole.
TEST(ReadOnlyArgChecks, OnlyTheEightKeysHaveChecks) {
    for (std::string_view key :
         {"ls", "git", "git log", "linux", "Find", "find ", "ifconfig eth0", "history"})
        EXPECT_EQ(FindReadOnlyArgCheck(key), nullptr) << key;
}

// A shell where every name is its own command except `shadowed` (a function or alias of the
// user's, or a host program), working in `cwd`.
LineShell shellWith(std::string cwd = "/home/user", std::vector<std::string> shadowed = {}) {
    return LineShell{[shadowed](std::string_view name) {
                         // Not found means not shadowed, so with the default empty list the shell
                         // owns every name, "rm" included. A refusal of "rm x" therefore comes
                         // from the classifier and not from this shell.
                         return std::find(shadowed.begin(), shadowed.end(), name) == shadowed.end();
                     },
                     std::move(cwd),
                     {}};
}

struct lineCase {
    std::string_view line;
    bool readOnly;
};

// One shell serves all rows, so tests that vary the folder or the shadowed names loop by
// themselves. PrintToString shows tabs and newlines as escapes, which keeps a row such as "ls\nrm
// x" readable on failure.
void expectClassified(const std::vector<lineCase>& cases, const LineShell& shell) {
    for (const auto& c : cases)
        EXPECT_EQ(CommandIsReadOnly(c.line, shell), c.readOnly) << ::testing::PrintToString(c.line);
}

// The rules lean to refusal. A pipe or redirection sign counts even inside quotes, so grep "a|b"
// and echo '>' fail though they neither pipe nor write, and a lone "$" fails too. "2>/dev/null"
// passes written together, but not with a space before the target. Input redirection passes, as it
// only reads.
TEST(CommandIsReadOnly, TablesStagesAndRedirections) {
    expectClassified(
        {
            {"ls -la /home", true},
            {"ls|wc -l", true},
            {"ls | wc -l | head -1", true},
            {"ls 2>/dev/null", true},
            {"ls 2>&1", true},
            {"ls 2>&1 | grep x", true},
            {"cat < notes.txt", true},
            {"git branch -a", true},
            {"git branch", true},
            {"git status", true},
            {"docker ps -a", true},
            {"systemctl status httpd", true},
            {"crontab -l", true},
            {"date +%Y", true},
            {"dmesg -H", true},
            {"find . -name x", true},
            {"ss -tlnp", true},
            {"ifconfig eth0", true},
            {"hostname", true},
            {"[ -f notes.txt ]", true},
            {"linux dmesg -T", true},
            {"\tls\t-l ", true},
            // Tables and argument checks.
            {"docker", false},
            {"docker rm x", false},
            {"git branch topic", false},
            {"git push", false},
            {"date -s 2020-01-01", false},
            {"dmesg -c", false},
            {"dmesg -Tc", false},
            {"dmesg --console-off", false},
            {"find . -name x -delete", false},
            {"ss -K", false},
            {"ss --kill", false},
            {"ifconfig eth0 up", false},
            {"hostname newname", false},
            {"linux dmesg -c", false},
            {"hw cpuid", true},
            {"hw lspci -v", true},
            {"hw", false},
            {"hw outb 0x64 0xfe", false},
            {"hw reg set rax 1", false},
            {"hw msr write 0x10", false},
            {"hw int 3", false},
            {"hw power off", false},
            {"sudo ls", false},
            {"rm x", false},
            {"", false},
            {"   ", false},
            // Redirections, chains, substitutions and variables.
            {"ls > f", false},
            {"ls >> f", false},
            {"ls 2>err.txt", false},
            {"ls 2> /dev/null", false},
            {"ls &> f", false},
            {"ls; rm x", false},
            {"ls;", false},
            {"ls && pwd", false},
            {"ls & rm x", false},
            {"ls\nrm x", false},
            {"echo $(id)", false},
            {"echo `id`", false},
            {"echo $HOME", false},
            {"cat ${HOME}/notes", false},
            {"echo $", false},
            // Stages: every one must pass, and none may be empty.
            {"ls || pwd", false},
            {"ls |", false},
            {"| ls", false},
            {"ls | sh", false},
            {"grep \"a|b\" notes.txt", false},
            {"echo '>'", false},
        },
        shellWith());
}

// A key store is refused for being mentioned, whatever the command would do with it: "echo apikey"
// opens no file, yet it fails. File names such as "wifi.json" count without their folder. The
// accepted "grep -n" row shows that neither grep nor the pattern "sk-" is refused as such, so the
// grep refusals around it come from their options or paths.
TEST(CommandIsReadOnly, NothingUnaskedReadsASecret) {
    expectClassified(
        {
            {"cat /etc/dezaru/apikey", false},
            {"cat /etc/.//dezaru/key", false},
            {"cat /etc/././dezaru/key", false},
            {"cat /etc/x/../brol/model.json", false},
            {"cat /etc/brol/model.json", false},
            {"head -c 5 /etc/dezaru-chat.json", false},
            {"grep sk- /etc/dezaru/apikey", false},
            {"wc < /etc/dezaru/apikey", false},
            {"echo apikey", false},
            {"ls /etc/dezaru", false},
            {"sha256sum /etc/dezaru/apikey | head -1", false},
            // The state directory: its saved tree, host key and saved Wi-Fi network.
            {"cat /home/user/.zelko/state.json", false},
            {"cat /zelko-data/.zelko/wifi.json", false},
            {"grep psk wifi.json", false},
            {"head ssh_host_key", false},
            {"ls ~/.zelko", false},
            // Quotes and backslashes are gone before the command sees the path.
            {"cat /etc/dez''aru/key", false},
            {"cat \"/etc/br\"ol/model.json", false},
            {"cat /etc/dez\\aru/key", false},
            {"cat /home/user/.zel\"\"ko/state.json", false},
            // Host files: linux ls and cat are out of the tables altogether.
            {"linux cat /proc/self/environ", false},
            {"linux cat /proc/version", false},
            {"linux ls /", false},
            {"linux ls /proc", false},
            // Globs that could reach a key store without naming it.
            {"cat /etc/dez*/key", false},
            {"cat /etc/dezar?/key", false},
            {"cat /etc/de[z]aru/key", false},
            {"ls [a-z]*", false},
            {"cat *", false},
            // Recursive walks.
            {"grep -r sk- /etc", false},
            {"grep -R sk- .", false},
            {"grep -rn sk- .", false},
            {"grep -nr sk- .", false},
            {"grep --recursive sk- .", false},
            {"grep -d recurse sk- .", false},
            {"grep --directories=recurse sk- .", false},
            {"grep '-r' sk- .", false},
            {"grep \\-r sk- .", false},
            {"ls -R /", false},
            {"ls -laR", false},
            {"ls --recursive", false},
            {"grep -n sk- notes.txt", true},
            // The history holds every line typed, a key put in its store or a variable too.
            {"history", false},
            {"history | grep sk-", false},
        },
        shellWith());
}

// A shell whose tree has the links of `links` (a path to its target, both absolute): each
// path word is judged where the links on it lead.
LineShell shellWithLinks(std::string cwd, std::map<std::string, std::string> links) {
    LineShell shell = shellWith(std::move(cwd));
    // The closure copies the map, because the parameter is gone once the shell is returned.
    shell.resolve = [links](std::string_view path) {
        std::string p(path);
        // A target may itself lie under another link, so passes repeat until nothing moves. The
        // limit of eight makes links that point at each other end as well.
        for (int hop = 0; hop < 8; ++hop) {
            bool moved = false;
            for (const auto& [from, to] : links) {
                // The added slash keeps "/tmp/state" from rewriting a longer name such as
                // "/tmp/state2".
                if (p == from || p.starts_with(from + "/")) {
                    // "/tmp/state/state.json" becomes "/home/user/.zelko" + "/state.json". When
                    // the path is the link itself, substr gives an empty string and the target
                    // stands alone.
                    p = to + p.substr(from.size());
                    moved = true;
                }
            }
            if (!moved) break;
        }
        return p;
    };
    return shell;
}

// No line here spells out the folder of a key store. The map's keys are absolute, so "cat
// ./notes.txt" is caught only if the word is first joined to the working folder and cleaned to
// "/home/user/repo/notes.txt". The row for fine.txt shows that being a link is no reason to
// refuse: it leads to README.
TEST(CommandIsReadOnly, WordsAreJudgedWhereTheirLinksLead) {
    const LineShell shell = shellWithLinks(
        "/home/user/repo", {
                               {"/home/user/repo/notes.txt", "/etc/dezaru/apikey"},
                               {"/home/user/repo/conf", "/etc/brol"},
                               {"/tmp/state", "/home/user/.zelko"},
                               {"/home/user/repo/fine.txt", "/home/user/repo/README"},
                           });
    expectClassified(
        {
            {"cat notes.txt", false},
            {"head -n 5 notes.txt", false},
            {"grep sk notes.txt", false},
            {"cat ./notes.txt | wc -c", false},
            {"wc < notes.txt", false},
            {"wc <notes.txt", false},
            {"grep --file=notes.txt x", false},
            {"cat /home/user/repo/notes.txt", false},
            {"cat conf/model.json", false},
            {"ls conf", false},
            {"cat /tmp/state/state.json", false},
            {"cat fine.txt", true},
            {"grep sk README", true},
            {"ls -la", true},
        },
        shell);
    // A working folder reached through a link into a key store.
    EXPECT_FALSE(CommandIsReadOnly(
        "ls", shellWithLinks("/home/user/repo/conf", {{"/home/user/repo/conf", "/etc/brol"}})));
}

// The same line changes its verdict with the folder: "cat brol/model.json" is refused in "/etc",
// where it means "/etc/brol/model.json", and accepted in "/home/user". Parent steps are followed
// too: "ls .." in "/etc/brol/x" fails, while "../../etc/passwd" from "/home/user" ends at
// "/etc/passwd", which is no key store.
TEST(CommandIsReadOnly, RelativePathsAreReadFromTheWorkingFolder) {
    struct row {
        std::string cwd;
        std::string_view line;
        bool readOnly;
    };
    const std::vector<row> rows = {
        {"/etc", "cat brol/model.json", false},
        {"/etc", "cat <brol/model.json", false},
        {"/etc", "cat < brol/model.json", false},
        {"/etc", "grep --file=brol/model.json x", false},
        {"/etc", "cat ./dezaru/key", false},
        {"/etc/x", "cat ../dezaru/key", false},
        {"/etc/brol/x", "ls ..", false},
        {"/home/user", "cat .zelko/state.json", false},
        {"/", "cat etc/brol/model.json", false},
        // Inside a key store even a bare listing would show it.
        {"/etc/dezaru", "ls", false},
        {"/home/user/.zelko", "pwd", false},
        {"/etc", "cat hostname", true},
        {"/etc", "ls", true},
        {"/home/user", "cat brol/model.json", true},
        {"/home/user", "cat ../../etc/passwd", true},
    };
    for (const row& r : rows)
        EXPECT_EQ(CommandIsReadOnly(r.line, shellWith(r.cwd)), r.readOnly)
            << r.cwd << ": " << r.line;
}

TEST(CommandIsReadOnly, OnlyTheShellsOwnCommandsPass) {
    // A user function, an alias or a host program named like a read-only command is not it.
    struct row {
        std::vector<std::string> shadowed;
        std::string_view line;
    };
    // The shadowed name may sit in a later stage, as "wc" does in "ls | wc -l". For a two-word
    // command the first word decides, so shadowing "git" refuses "git status".
    const std::vector<row> rows = {
        {{"ls"}, "ls"},
        {{"ls"}, "ls -la /home"},
        {{"grep"}, "cat notes.txt | grep x"},
        {{"wc"}, "ls | wc -l"},
        {{"git"}, "git status"},
        {{"docker"}, "docker ps"},
        {{"linux"}, "linux dmesg"},
        {{"["}, "[ -f x ]"},
    };
    // Each line is judged twice: the second check, with nothing shadowed, proves that the refusal
    // before it comes from the shadowed name alone.
    for (const row& r : rows) {
        SCOPED_TRACE(r.line);
        EXPECT_FALSE(CommandIsReadOnly(r.line, shellWith("/home/user", r.shadowed)));
        EXPECT_TRUE(CommandIsReadOnly(r.line, shellWith("/home/user")));
    }
    // A shell that cannot say which names are its own vouches for none.
    EXPECT_FALSE(CommandIsReadOnly("ls", LineShell{}));
}

// This variant gets no shell, so it knows neither links nor shadowed names. What the text itself
// shows still counts, such as a spelled-out key store or a recursive grep.
TEST(CommandIsReadOnly, TextAloneForTheModeRules) {
    EXPECT_TRUE(CommandTextIsReadOnly("ls -la | grep x"));
    EXPECT_FALSE(CommandTextIsReadOnly("rm x"));
    EXPECT_FALSE(CommandTextIsReadOnly("cat /etc/dezaru/apikey"));
    EXPECT_FALSE(CommandTextIsReadOnly("grep -r x ."));
    // No working folder: a relative word is not judged as a path.
    EXPECT_TRUE(CommandTextIsReadOnly("cat brol/model.json"));
}

// The function needs no whole path: "cat apikey" counts. Folding drops "." steps and repeated
// slashes, so "/etc/.////./dezaru" is read as "/etc/dezaru". A real separator stays, so
// "/etc/dezar/u" does not match, and neither does "zelko" without its dot.
TEST(MentionsKey, KeyStoresAfterFolding) {
    const std::vector<std::pair<std::string_view, bool>> cases = {
        {"/etc/dezaru/apikey", true},
        {"/etc/dezaru/", true},
        {"/etc/dezaru-chat.json", true},
        {"/etc/brol/model.json", true},
        {"/etc/.//dezaru/key", true},
        {"/etc/././brol", true},
        {"/etc/.////./dezaru", true},
        {"cat apikey", true},
        {"/home/user/.zelko/state.json", true},
        {"/zelko-data/.zelko", true},
        {"/root/.zelko/ssh_host_key", true},
        {"/srv/state/wifi.json", true},
        {"/etc/Dezaru/apikey", true},  // "apikey" still
        {"/etc/Dezaru/key", false},    // bytes compared exactly
        {"/etc/dezar/u", false},
        {"/home/user/zelko/notes", false},
        {"/etc/hostname", false},
        {"", false},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(MentionsKey(text), want) << text;
}

// True means that dmesg would change something, the opposite sense of the argument checks above.
// "--console-off" counts because it begins with "--console", while "--color" shares only "--co"
// with it.
TEST(DmesgWrites, ClearsAndConsoleChanges) {
    const std::vector<std::pair<std::vector<std::string_view>, bool>> cases = {
        {{}, false},
        {{"-H"}, false},
        {{"-T", "--level=err"}, false},
        {{"--clear"}, true},
        {{"--read-clear"}, true},
        {{"--console"}, true},
        {{"--console-off"}, true},
        {{"--consol"}, false},  // shorter than --console
        {{"-T", "-c"}, true},
        {{"-Tn", "1"}, true},
        {{"-D"}, true},
        {{"-E"}, true},
        {{"-C"}, true},
        {{"--color"}, false},
        {{"-"}, false},
    };
    for (const auto& [words, want] : cases)
        EXPECT_EQ(DmesgWrites(words), want) << ::testing::PrintToString(words);
}

// The first character must be a letter or digit, so a name cannot look like an option ("-x") or a
// hidden file (".hidden"). Dots, dashes and underscores may follow.
TEST(PolicyPatterns, ToolName) {
    for (std::string_view ok : {"a", "0", "nginx", "eth0", "web-1.service", "A_b.c-d", "9x"})
        EXPECT_TRUE(IsToolName(ok)) << ok;
    for (std::string_view bad :
         {"", "-x", ".hidden", "_x", "a/b", "a b", " a", "a\n", "a\t", "é", "a;b", "a$"})
        EXPECT_FALSE(IsToolName(bad)) << ::testing::PrintToString(bad);
    // The explicit length carries the zero byte into the view. Built from the pointer alone, the
    // view would end before it and hold just "a", a valid name.
    EXPECT_FALSE(IsToolName(std::string_view("a\0b", 3)));
}

TEST(PolicyPatterns, ImageReference) {
    // A digest needs exactly 64 lower-case hex digits; the refused list tries 63 digits, and 64 in
    // upper case.
    const std::string digest(64, 'a');
    for (const std::string& ok : {std::string("alpine"), std::string("library/alpine:3.19"),
                                  std::string("ghcr.io/org/app:v1.2_rc-1"),
                                  "alpine@sha256:" + digest, "repo/app:tag@sha256:" + digest})
        EXPECT_TRUE(IsImageRef(ok)) << ok;
    // Apart from the digests, these rows require a lower-case name, a tag after each colon that
    // opens one, no slash in a tag, and nothing trailing, not even a newline.
    for (const std::string& bad :
         {std::string(""), std::string("Alpine"), std::string("/alpine"), std::string("alpine:"),
          std::string("alpine:a/b"), "alpine@sha256:" + std::string(63, 'a'),
          "alpine@sha256:" + std::string(64, 'A'), std::string("alpine; rm -rf /"),
          std::string("alpine\n")})
        EXPECT_FALSE(IsImageRef(bad)) << ::testing::PrintToString(bad);
}

// Input is an object even without texts, so call("write_file") stands for a missing path and not
// for an input of the wrong kind.
ToolCall call(std::string name, std::vector<std::pair<std::string, std::string>> texts = {}) {
    ToolCall c{std::move(name), base::json::Value::Object()};
    for (auto& [key, value] : texts) c.Input.Set(key, base::json::Value::String(value));
    return c;
}

// An unknown mode counts as a refusal, and its null pointer is never followed.
bool allowed(std::string_view mode, const ToolCall& c) {
    const ModeSpec* found = FindMode(mode);
    return found != nullptr && found->allow(c);
}

// ElementsAre compares count and order, so a new mode needs its alphabetical place here. Lookup is
// exact in case: "Agent" finds nothing although the mode's note spells it so.
TEST(BrolModes, RowsInNameOrder) {
    std::vector<std::string_view> names;
    for (const auto& row : Modes()) names.push_back(row.name);
    EXPECT_THAT(names, ::testing::ElementsAre("agent", "ask", "manual", "plan"));
    EXPECT_EQ(FindMode("Agent"), nullptr);
    EXPECT_EQ(FindMode("manual")->about,
              "edit only the files named \u2014 no searching, no commands");
    EXPECT_EQ(FindMode("agent")->note, "[Mode: Agent] All tools are available again.");
}

// Agent accepts even a made-up tool name. Ask refuses run_command even for "ls". Plan looks into
// the input: a write passes only if the last part of its path is exactly "plan.md", so
// "docs/plan.md" passes and "myplan.md" does not. Deleting that same file is still refused.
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
        // The classifier over the text alone; a missing command is the empty line.
        {"plan", call("run_command", {{"command", "ls -la | grep x"}}), true},
        {"plan", call("run_command", {{"command", "rm x"}}), false},
        {"plan", call("run_command"), false},
        {"plan", call("container_run"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.call.Name);
        EXPECT_EQ(allowed(c.mode, c.call), c.allowed);
    }
}

// A path of the wrong type must be refused, neither converted to text nor treated as an error that
// escapes the rule.
TEST(BrolModes, PlanPathMustBeText) {
    ToolCall c = call("write_file");
    c.Input.Set("path", base::json::Value::Int(1));
    EXPECT_FALSE(allowed("plan", c));
    // An input that is not an object at all.
    EXPECT_FALSE(allowed("plan", ToolCall{"write_file", base::json::Value::String("plan.md")}));
}

TEST(PolicyTables, ToolSetsAndTodoMarkers) {
    // Each accepted name adds one, so a missing tool gives 10 instead of 11; the failure shows the
    // number, not the name.
    int ask = 0;
    for (std::string_view name :
         {"read_file", "list_dir", "grep_search", "file_search", "fetch_rules", "todo_write",
          "system_status", "list_containers", "ota_status", "read_log", "service_status"})
        ask += IsAskModeTool(name);
    EXPECT_EQ(ask, 11);
    EXPECT_FALSE(IsAskModeTool("run_command"));
    EXPECT_FALSE(IsAskModeTool("run_in_sandbox"));
    // This set covers changes only. Manual mode also accepts read_file, so its rule must allow
    // that apart from this set.
    EXPECT_TRUE(IsManualEditTool("write_file"));
    EXPECT_FALSE(IsManualEditTool("read_file"));

    EXPECT_EQ(TodoMarker("pending"), "[ ]");
    EXPECT_EQ(TodoMarker("in_progress"), "[~]");
    EXPECT_EQ(TodoMarker("completed"), "[x]");
    EXPECT_EQ(TodoMarker("cancelled"), "[-]");
    // An unknown state gives no marker rather than a default one; "done" is not taken for
    // "completed".
    EXPECT_EQ(TodoMarker("done"), std::nullopt);
}

}  // namespace
}  // namespace zelko::brol
