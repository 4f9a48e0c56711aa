#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "base/fmt.h"
#include "base/json.h"
#include "cli/commands/brol/internal/brol.h"
#include "cli/shell/shell_testing.h"

namespace zelko::commands::brol {

namespace {

using base::json::Value;

// A shell with a session record, the base tools over them and a request under way (so that
// file changes have a checkpoint to go into).
class BaseTools : public ::testing::Test {
  protected:
    BaseTools() {
        s.request = 1;
        checkpoint cp;
        cp.request = 1;
        cp.task = "task";
        s.checkpoints.push_back(std::move(cp));
        peer().cwd() = "/tmp";
    }

    shell::Shell& sh() { return fx.shell(); }
    shell::ShellPeer peer() { return fx.peer(); }
    Env env() { return Env{sh(), s}; }

    const dezaru::Tool& tool(std::string_view name) {
        if (tools.empty()) tools = dezaruTools(env());
        for (const dezaru::Tool& t : tools)
            if (t.Name == name) return t;
        ADD_FAILURE() << "no tool " << name;
        return tools.front();
    }

    // Runs the tool `name` with the JSON input `input`.
    dezaru::ToolResult call(std::string_view name, std::string_view input) {
        auto v = base::json::Unmarshal<Value>(input);
        EXPECT_TRUE(v.ok()) << input;
        base::CancelToken ctx;
        return tool(name).Run(ctx, v.ok() ? *v : Value::Object());
    }

    void put(std::string_view path, std::string_view text) {
        ASSERT_TRUE(agentWriteFile(sh(), path, text).ok()) << path;
    }

    shell::ShellFixture fx;
    brolSession s;
    std::vector<dezaru::Tool> tools;
};

std::string errOf(const dezaru::ToolResult& r) {
    return r.Err ? r.Err->Message() : "<none>";
}

// "1\n2\n...\nn\n".
std::string numbered(int n) {
    std::string out;
    for (int i = 1; i <= n; ++i) out += std::to_string(i) + "\n";
    return out;
}

TEST_F(BaseTools, TwelveToolsInOrderWithTheirSchemas) {
    ::unsetenv("ZELKO_SANDBOX_IMAGE");
    tools = dezaruTools(env());
    std::vector<std::string> names;
    for (const auto& t : tools) names.push_back(t.Name);
    ASSERT_GE(names.size(), 12u);
    names.resize(12);
    EXPECT_THAT(
        names, ::testing::ElementsAre("run_command", "run_in_sandbox", "read_file", "system_status",
                                      "list_containers", "ota_status", "read_log", "container_run",
                                      "wifi_connect", "service_status", "write_file", "edit_file"));

    struct row {
        std::string_view tool;
        std::string required;
        std::string props;  // name:type, in order
    };
    const std::vector<row> rows = {
        {"run_command", R"(["command"])", "command:string"},
        {"run_in_sandbox", R"(["command"])", "command:string image:string network:boolean"},
        {"read_file", R"(["path"])", "path:string offset:integer limit:integer"},
        {"system_status", "[]", ""},
        {"list_containers", "[]", ""},
        {"ota_status", "[]", ""},
        {"read_log", R"(["source"])", "source:string lines:integer"},
        {"container_run", R"(["image"])", "image:string name:string args:array"},
        {"wifi_connect", R"(["interface","ssid"])", "interface:string ssid:string"},
        {"service_status", R"(["name"])", "name:string"},
        {"write_file", R"(["path","content"])", "path:string content:string"},
        {"edit_file", R"(["path","old_string","new_string"])",
         "path:string old_string:string new_string:string"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.tool);
        const Value& schema = tool(r.tool).Schema;
        EXPECT_EQ(schema.Find("type")->Text(), "object");
        EXPECT_EQ(base::json::Marshal(*schema.Find("required")).value(), r.required);
        std::string props;
        for (const auto& m : schema.Find("properties")->Members()) {
            if (!props.empty()) props += ' ';
            props += m.key + ":" + m.value.Find("type")->Text();
            EXPECT_FALSE(m.value.Find("description")->Text().empty());
        }
        EXPECT_EQ(props, r.props);
        EXPECT_FALSE(tool(r.tool).Description.empty());
    }
    const Value& args = *tool("container_run").Schema.Find("properties")->Find("args");
    EXPECT_EQ(base::json::Marshal(*args.Find("items")).value(), R"({"type":"string"})");

    auto description = [&](std::string_view t, std::string_view p) {
        return tool(t).Schema.Find("properties")->Find(p)->Find("description")->Text();
    };
    EXPECT_EQ(description("run_command", "command"),
              "The command line, e.g. `docker ps -a` or `systemctl status httpd`.");
    EXPECT_EQ(description("read_log", "lines"),
              "How many of the newest lines, 1-500. Default 100.");
    EXPECT_EQ(description("edit_file", "old_string"), "Exact text to replace, unique in the file.");
    EXPECT_EQ(description("run_in_sandbox", "image"), "Image to run in. Default: alpine:latest.");
    EXPECT_EQ(tool("system_status").Description,
              "Uptime, memory, disk usage and network interfaces of this box in one call. Prefer "
              "it to run_command for a first look at the box.");

    // The default image is read when the list is built.
    ::setenv("ZELKO_SANDBOX_IMAGE", "busybox:latest", 1);
    tools = dezaruTools(env());
    ::unsetenv("ZELKO_SANDBOX_IMAGE");
    EXPECT_EQ(description("run_in_sandbox", "image"), "Image to run in. Default: busybox:latest.");
}

TEST_F(BaseTools, ReadFileShowsNumberedLines) {
    put("/tmp/ten.txt", numbered(10));
    put("/tmp/big.txt", numbered(1000));
    put("/tmp/empty.txt", "");
    put("/tmp/two.txt", "a\nb");
    put("/tmp/three.txt", "a\nb\n\n");
    struct row {
        std::string input;
        std::string out;
        std::string err;
    };
    const std::vector<row> rows = {
        {R"({"path":"ten.txt","offset":9})",
         "/tmp/ten.txt: lines 9-10 of 10\n     9\t9\n    10\t10\n", "<none>"},
        {R"({"path":"ten.txt","offset":11})", "", "offset 11 is past the end (10 lines)"},
        {R"({"path":"ten.txt","offset":-5,"limit":1})",
         "/tmp/ten.txt: lines 1-1 of 10\n     1\t1\n[9 more lines \u2014 read_file with offset "
         "2]\n",
         "<none>"},
        {R"({"path":"ten.txt","offset":0,"limit":1})",
         "/tmp/ten.txt: lines 1-1 of 10\n     1\t1\n[9 more lines \u2014 read_file with offset "
         "2]\n",
         "<none>"},
        {R"({"path":"ten.txt","offset":2.9,"limit":1.7})",
         "/tmp/ten.txt: lines 2-2 of 10\n     2\t2\n[8 more lines \u2014 read_file with offset "
         "3]\n",
         "<none>"},
        {R"({"path":"/tmp/empty.txt"})", "/tmp/empty.txt: empty file", "<none>"},
        {R"({"path":"empty.txt","offset":5})", "/tmp/empty.txt: empty file", "<none>"},
        {R"({"path":"two.txt"})", "/tmp/two.txt: lines 1-2 of 2\n     1\ta\n     2\tb\n", "<none>"},
        {R"({"path":"three.txt","offset":3})", "/tmp/three.txt: lines 3-3 of 3\n     3\t\n",
         "<none>"},
        {R"({"path":"none.txt"})", "", "not found: /tmp/none.txt"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.input);
        const auto res = call("read_file", r.input);
        EXPECT_EQ(res.Output, r.out);
        EXPECT_EQ(errOf(res), r.err);
    }

    // The default window, and the limit's bounds.
    const auto whole = call("read_file", R"({"path":"big.txt"})");
    EXPECT_THAT(whole.Output, ::testing::StartsWith("/tmp/big.txt: lines 1-250 of 1000\n"));
    EXPECT_THAT(whole.Output,
                ::testing::EndsWith("   250\t250\n[750 more lines \u2014 read_file with offset "
                                    "251]\n"));
    EXPECT_THAT(call("read_file", R"({"path":"big.txt","limit":0})").Output,
                ::testing::StartsWith("/tmp/big.txt: lines 1-250 of 1000\n"));
    EXPECT_THAT(call("read_file", R"({"path":"big.txt","limit":1000})").Output,
                ::testing::StartsWith("/tmp/big.txt: lines 1-750 of 1000\n"));
    EXPECT_THAT(call("read_file", R"({"path":"big.txt","offset":900,"limit":750})").Output,
                ::testing::StartsWith("/tmp/big.txt: lines 900-1000 of 1000\n"));
}

TEST_F(BaseTools, ReadFileRefusesKeyStoresWithoutReading) {
    put("/tmp/apikey", "sk-secret");
    ASSERT_TRUE(sh().fs().Mkdir("/home/user/.zelko").ok());
    put("/home/user/.zelko/wifi.json", "{\"psk\":\"x\"}");
    struct row {
        std::string cwd, path, shown;
    };
    const std::vector<row> rows = {
        {"/tmp", "/etc/dezaru/apikey", "/etc/dezaru/apikey"},
        {"/tmp", "/etc/dezaru/other", "/etc/dezaru/other"},
        {"/tmp", "/etc/brol/model.json", "/etc/brol/model.json"},
        {"/etc", "dezaru/./apikey", "/etc/dezaru/apikey"},
        {"/tmp", "../etc/x/../dezaru//apikey", "/etc/dezaru/apikey"},
        {"/tmp", "apikey", "/tmp/apikey"},
        {"/home/user", ".zelko/wifi.json", "/home/user/.zelko/wifi.json"},
        {"/tmp", "/zelko-data/.zelko/ssh_host_key", "/zelko-data/.zelko/ssh_host_key"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.path);
        peer().cwd() = r.cwd;
        const auto res = call("read_file", base::Sprintf(R"({"path":%q})", r.path));
        EXPECT_EQ(res.Output, "");
        EXPECT_EQ(errOf(res), "refused: " + r.shown + " holds the API key");
    }
}

// A link whose own name says nothing (one a cloned repository brings, say) does not lead a
// read to the key; a link elsewhere is read as its target.
TEST_F(BaseTools, ReadFileFollowsLinksBeforeTheKeyCheck) {
    ASSERT_TRUE(sh().fs().Mkdir("/etc/dezaru").ok());
    put("/etc/dezaru/apikey", "sk-secret");
    put("/tmp/notes.txt", "plain\n");
    ASSERT_TRUE(sh().fs().Mkdir("/home/user/repo").ok());
    ASSERT_TRUE(sh().fs().Symlink("/etc/dezaru/apikey", "/home/user/repo/README").ok());
    ASSERT_TRUE(sh().fs().Symlink("../../../etc/dezaru/apikey", "/home/user/repo/doc.txt").ok());
    ASSERT_TRUE(sh().fs().Symlink("/home/user/repo/README", "/tmp/chain").ok());
    ASSERT_TRUE(sh().fs().Symlink("/etc/dezaru", "/home/user/repo/conf").ok());
    ASSERT_TRUE(sh().fs().Symlink("notes.txt", "/tmp/fine").ok());
    peer().cwd() = "/home/user/repo";
    for (const std::string path :
         {"README", "doc.txt", "/tmp/chain", "conf/apikey", "./conf/../README"}) {
        SCOPED_TRACE(path);
        const auto res = call("read_file", base::Sprintf(R"({"path":%q})", path));
        EXPECT_EQ(res.Output, "");
        EXPECT_EQ(errOf(res), "refused: " + resolvePath(sh(), path) + " holds the API key");
    }
    EXPECT_EQ(followLinks(sh(), "/home/user/repo/conf/apikey"), "/etc/dezaru/apikey");
    const auto fine = call("read_file", R"({"path":"/tmp/fine"})");
    EXPECT_EQ(fine.Output, "/tmp/fine: lines 1-1 of 1\n     1\tplain\n");
}

TEST_F(BaseTools, RunCommandReportsOutputAndStatus) {
    auto res = call("run_command", R"({"command":"echo hi"})");
    EXPECT_EQ(res.Output, "hi\n");
    EXPECT_EQ(errOf(res), "<none>");
    // A command that asks for input gets its end at once; the status starts at 0.
    sh().setExit(5);
    res = call("run_command", R"({"command":"read answer; echo [$answer]"})");
    EXPECT_EQ(res.Output, "[]\n");
    EXPECT_EQ(errOf(res), "<none>");
    res = call("run_command", R"({"command":"echo partial; false"})");
    EXPECT_EQ(res.Output, "partial\n");
    EXPECT_EQ(errOf(res), "exit status 1");
}

TEST(BrolLastLines, KeepsTheNewest) {
    struct row {
        std::string text;
        int64_t n;
        std::string want;
    };
    const std::vector<row> rows = {
        {"a\nb\nc\n", 2, "b\nc"}, {"a\nb\nc\n\n\n", 5, "a\nb\nc"},
        {"a\nb", 1, "b"},         {"", 3, ""},
        {"\n\n", 3, ""},          {"a\n\nb", 2, "\nb"},
    };
    for (const row& r : rows)
        EXPECT_EQ(lastLines(r.text, r.n), r.want) << ::testing::PrintToString(r.text) << r.n;
}

TEST_F(BaseTools, FixedBatchesShowEveryBlockAndNameTheFailures) {
    const auto ok = runFixed(sh(), {"echo a", "echo b"});
    EXPECT_EQ(ok.Output, "$ echo a\na\n$ echo b\nb\n");
    EXPECT_EQ(errOf(ok), "<none>");
    // A failing command keeps its block, and the model is told it failed.
    const auto bad = runFixed(sh(), {"echo one", "nosuchcmd-zelko", "false"});
    EXPECT_THAT(bad.Output, ::testing::StartsWith("$ echo one\none\n$ nosuchcmd-zelko\n"));
    EXPECT_THAT(bad.Output, ::testing::EndsWith("$ false\n\n"));
    EXPECT_EQ(errOf(bad), "nosuchcmd-zelko: exit status 127; false: exit status 1");

    const auto status = call("system_status", "{}");
    std::vector<std::string> heads;
    for (std::string_view rest = status.Output; !rest.empty();) {
        const size_t nl = rest.find('\n');
        const std::string_view line = rest.substr(0, nl);
        if (line.starts_with("$ ")) heads.emplace_back(line);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    }
    EXPECT_THAT(heads, ::testing::ElementsAre("$ uptime", "$ free", "$ df", "$ ifconfig"));
}

TEST_F(BaseTools, ReadLogChecksItsInput) {
    struct row {
        std::string input;
        std::string err;
    };
    const std::vector<row> rows = {
        {R"({"source":"Kernel"})", "source must be \"kernel\" or \"zelko\""},
        {R"({"source":""})", "source must be \"kernel\" or \"zelko\""},
        {R"({"source":"zelko","lines":0})", "lines must be 1-500"},
        {R"({"source":"zelko","lines":501})", "lines must be 1-500"},
        {R"({"source":"kernel","lines":-3})", "lines must be 1-500"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.input);
        const auto res = call("read_log", r.input);
        EXPECT_EQ(res.Output, "");
        EXPECT_EQ(errOf(res), r.err);
    }
    // The system's own log, cut to its newest lines.
    const CapturedRun klog = sh().runCaptured("klog");
    ASSERT_EQ(klog.status, 0) << klog.output;
    EXPECT_EQ(call("read_log", R"({"source":"zelko","lines":500})").Output,
              lastLines(klog.output, 500));
    EXPECT_EQ(call("read_log", R"({"source":"zelko","lines":1})").Output,
              lastLines(klog.output, 1));
}

TEST_F(BaseTools, ServiceAndInterfaceNamesAreCheckedBeforeAnythingRuns) {
    for (std::string_view bad : {"a b", "x;reboot", "-x", ".x", "_x", ""}) {
        SCOPED_TRACE(bad);
        const std::string json = base::json::Marshal(std::string(bad)).value();
        const auto service = call("service_status", R"({"name":)" + json + "}");
        EXPECT_EQ(errOf(service), base::Sprintf("not a service name: %q", bad));
        const auto wifi = call("wifi_connect", R"({"interface":)" + json + R"(,"ssid":"home"})");
        EXPECT_EQ(errOf(wifi), base::Sprintf("not an interface name: %q", bad));
    }
    // A service the system does not know: the command's message, and its failure.
    const auto unknown = call("service_status", R"({"name":"nosuch-zelko"})");
    EXPECT_THAT(unknown.Output, ::testing::StartsWith("$ systemctl status nosuch-zelko\n"));
    EXPECT_THAT(errOf(unknown),
                ::testing::StartsWith("systemctl status nosuch-zelko: exit status "));
}

TEST_F(BaseTools, WifiConnectNeedsATerminal) {
    peer().noInput() = true;
    const auto res = call("wifi_connect", R"({"interface":"wlan0","ssid":"home"})");
    EXPECT_EQ(res.Output, "");
    EXPECT_EQ(errOf(res), "no terminal for the user to type the passphrase in");
    // With one, the shell's wifi command runs with the network name as one word, whatever it
    // holds; its failure here (no such interface) is the tool's.
    peer().noInput() = false;
    const auto ran = call("wifi_connect", R"({"interface":"wlan0","ssid":"my net; reboot"})");
    EXPECT_NE(ran.Output, "");
    EXPECT_THAT(errOf(ran), ::testing::StartsWith("exit status "));
}

TEST_F(BaseTools, WriteFileRecordsThenWrites) {
    put("/tmp/a.txt", "old\n");
    const auto res = call("write_file", R"({"path":"a.txt","content":"new é\n"})");
    EXPECT_EQ(res.Output, "wrote 7 bytes to /tmp/a.txt");
    EXPECT_EQ(errOf(res), "<none>");
    EXPECT_EQ(fx.file("/tmp/a.txt"), "new é\n");
    ASSERT_NE(s.current(), nullptr);
    EXPECT_EQ(s.current()->order, std::vector<std::string>{"/tmp/a.txt"});
    EXPECT_EQ(s.current()->orig["/tmp/a.txt"], "old\n");

    const auto refused = call("write_file", R"({"path":"/nodir/x.txt","content":"x"})");
    EXPECT_EQ(refused.Output, "");
    EXPECT_EQ(errOf(refused), "parent directory not found: /nodir");
}

TEST_F(BaseTools, EditFileReplacesExactlyOneOccurrence) {
    struct row {
        std::string before;
        std::string input;
        std::string out;
        std::string err;
        std::string after;
    };
    const std::vector<row> rows = {
        {"a\nfoo\nb\n", R"({"path":"e.txt","old_string":"foo","new_string":"bar"})",
         "edited /tmp/e.txt", "<none>", "a\nbar\nb\n"},
        // The new text may hold the old one: only the one occurrence changes.
        {"x foo y", R"({"path":"e.txt","old_string":"foo","new_string":"foo foo"})",
         "edited /tmp/e.txt", "<none>", "x foo foo y"},
        {"a foo b foo", R"({"path":"e.txt","old_string":"foo","new_string":"bar"})", "",
         "old_string appears 2 times in /tmp/e.txt \u2014 add context to make it unique",
         "a foo b foo"},
        {"aaaa", R"({"path":"e.txt","old_string":"aa","new_string":"b"})", "",
         "old_string appears 2 times in /tmp/e.txt \u2014 add context to make it unique", "aaaa"},
        {"abc", R"({"path":"e.txt","old_string":"zzz","new_string":"b"})", "",
         "old_string not found in /tmp/e.txt", "abc"},
        {"abc", R"({"path":"e.txt","old_string":"","new_string":"b"})", "", "old_string is empty",
         "abc"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.input + " on " + r.before);
        s.checkpoints.back().orig.clear();
        s.checkpoints.back().order.clear();
        put("/tmp/e.txt", r.before);
        const auto res = call("edit_file", r.input);
        EXPECT_EQ(res.Output, r.out);
        EXPECT_EQ(errOf(res), r.err);
        EXPECT_EQ(fx.file("/tmp/e.txt"), r.after);
        // Only an edit that is made is recorded.
        EXPECT_EQ(s.current()->order.size(), r.err == "<none>" ? 1u : 0u);
    }
    const auto missing =
        call("edit_file", R"({"path":"gone.txt","old_string":"a","new_string":"b"})");
    EXPECT_EQ(errOf(missing), "not found: /tmp/gone.txt");
}

TEST_F(BaseTools, EditFileLeavesFilesThatAreNotUtf8) {
    const std::string bytes = "name=caf\xE9\nkey=old\n";
    ASSERT_TRUE(sh().fs().WriteBinary("/tmp/latin1.txt", bytes).ok());
    const auto res =
        call("edit_file", R"({"path":"latin1.txt","old_string":"old","new_string":"new"})");
    EXPECT_EQ(res.Output, "");
    EXPECT_EQ(errOf(res),
              "/tmp/latin1.txt is not valid UTF-8 text: edit_file would corrupt its other bytes, "
              "so leave this file to the user");
    EXPECT_EQ(sh().fs().ReadBinary("/tmp/latin1.txt").value(), bytes);
    EXPECT_TRUE(s.current()->order.empty());
    // A file that holds the replacement character itself is text like any other.
    put("/tmp/fffd.txt", "\xEF\xBF\xBD old");
    EXPECT_EQ(
        errOf(call("edit_file", R"({"path":"fffd.txt","old_string":"old","new_string":"new"})")),
        "<none>");
    EXPECT_EQ(fx.file("/tmp/fffd.txt"), "\xEF\xBF\xBD new");
}

TEST_F(BaseTools, OwnCommandsOfTheSession) {
    EXPECT_TRUE(ownCommand(sh(), "ls"));
    EXPECT_TRUE(ownCommand(sh(), "git"));
    EXPECT_FALSE(ownCommand(sh(), "nosuchcmd-zelko"));
    EXPECT_TRUE(lineIsReadOnly(sh(), "ls -la | grep x"));
    EXPECT_TRUE(lineIsReadOnly(sh(), "git status"));

    peer().funcs()["ls"] = {"echo shadowed"};
    peer().aliases()["cat"] = "rm -f";
    peer().funcs()["git"] = {"echo shadowed"};
    EXPECT_FALSE(ownCommand(sh(), "ls"));
    EXPECT_FALSE(ownCommand(sh(), "cat"));
    EXPECT_FALSE(lineIsReadOnly(sh(), "ls"));
    EXPECT_FALSE(lineIsReadOnly(sh(), "echo x | cat"));
    EXPECT_FALSE(lineIsReadOnly(sh(), "git status"));
    EXPECT_TRUE(lineIsReadOnly(sh(), "pwd"));

    // Relative words are read from the session's working folder.
    peer().cwd() = "/etc";
    EXPECT_FALSE(lineIsReadOnly(sh(), "head brol/model.json"));
    EXPECT_TRUE(lineIsReadOnly(sh(), "head hostname"));
}

}  // namespace
}  // namespace zelko::commands::brol
