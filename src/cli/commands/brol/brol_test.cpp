/*
 * Drives the brol command through a shell fixture and checks the exact text printed, the exit
 * status and the agent state the shell keeps between commands. Tests on the command fixture run
 * whole command lines, against a loopback port where requests fail or a scripted local model
 * server. Tests on stateFixture skip the command line: they put a ready state in the shell's agent
 * slot and call the request functions and agent hooks directly, reading what was printed from a
 * string writer. The hooks exist only after brolConfigure has run, so those tests call it first.
 * Settings come from two separate places, the shell's own variables and the process environment,
 * and the latter is put back after each test.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "apps/dezaru/agent.h"
#include "apps/dezaru/model_server_testing.h"
#include "base/io.h"
#include "base/linereader.h"
#include "cli/commands/brol/internal/session.h"
#include "cli/shell/shell_testing.h"

namespace zelko::commands::brol {
namespace {

// Sets a process variable for the test's length, putting back what was there.
class scopedEnv {
  public:
    // A null value unsets the variable for the scope, which is not the same as setting it to an
    // empty string.
    scopedEnv(const char* name, const char* value) : name_(name) {
        // The old value is copied into a string before the change, because the pointer getenv
        // returns may not survive a later setenv or unsetenv.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value == nullptr) {
            ::unsetenv(name);
        } else {
            ::setenv(name, value, 1);
        }
    }
    // A variable that was absent is removed again, while one that was set but empty goes back to
    // being set and empty.
    ~scopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

  private:
    // Only the pointer is kept, so the name must outlive this object. Callers pass literals, or
    // the key of a map that lives longer.
    const char* name_;
    // Nothing here means the variable was not set before.
    std::optional<std::string> old_;
};

// A loopback port where nothing answers: no test reaches a model beyond this machine.
constexpr const char* kDeadServer = "http://127.0.0.1:9";
// How a failed request begins.
constexpr std::string_view kFailed = "\n\n\033[31mbrol: ";

// A shell without any model setting of the process in the way.
class BrolCommand : public ::testing::Test {
  protected:
    shell::Shell& sh() { return fx.shell(); }
    // These are the shell session's variables, not the process environment, so changing them needs
    // no restoring: they go away with the fixture's shell.
    std::map<std::string, std::string>& vars() { return shell::ShellPeer(sh()).env(); }
    void writeFile(const std::string& path, const std::string& text) {
        (void)sh().fs().Mkdir(path.substr(0, path.rfind('/')));
        // The Mkdir result above is dropped, since the folder may already exist. A failed
        // assertion here ends only this helper, and the calling test goes on. The path must
        // contain a slash, as its folder is what comes before the last one.
        ASSERT_TRUE(sh().fs().WriteFile(path, text).ok()) << path;
    }
    // Null until some command has got far enough to make an agent. Tests hold on to the returned
    // pointer to tell later whether the same state is still in use.
    std::shared_ptr<brolState> state() { return stateOf(sh()); }

    // Members are built in declaration order and destroyed in reverse, so these settings are in
    // place before the shell is made and are put back only after it is gone. Keep them above fx.
    scopedEnv base_{"BROL_BASE_URL", nullptr};
    scopedEnv model_{"BROL_MODEL", nullptr};
    scopedEnv key_{"BROL_API_KEY", nullptr};
    scopedEnv dezaruKey_{"DEZARU_API_KEY", nullptr};
    // A test that supplies a key but no server of its own ends up at this port instead of the
    // public endpoint.
    scopedEnv dezaruBase_{"DEZARU_BASE_URL", kDeadServer};
    shell::ShellFixture fx;
};

TEST_F(BrolCommand, HelpAndOptionsAreReadFromTheFrontOnly) {
    const std::string usage =
        "usage: brol [-y] [task\u2026]   (no task = interactive; /help inside)\n"
        "  -y  approve every tool call this session without asking (auto-run)\n"
        "  model: the Dezaru API by default \u2014 key in /etc/dezaru/apikey (one line) or "
        "$DEZARU_API_KEY;\n"
        "         or any OpenAI-compatible server (Ollama, vLLM, llama.cpp, OpenAI, "
        "OpenRouter\u2026):\n"
        "         export BROL_BASE_URL=http://HOST:11434/v1 BROL_MODEL=name "
        "[BROL_API_KEY=\u2026],\n"
        "         or /etc/brol/model.json "
        "{\"base_url\":\u2026,\"model\":\u2026,\"api_key\":\u2026}\n"
        "  rules: ~/.brol/rules.md, AGENTS.md, .brol/rules/*.mdc, .cursor/rules/*.mdc\n";
    // The help option is still recognised after another option, because reading goes on until the
    // first word that is not one.
    EXPECT_EQ(fx.run("brol -y -h"), usage);
    EXPECT_EQ(sh().LastExit(), 0);
    EXPECT_EQ(fx.run("brol --help"), usage);
    // Help needs no key and makes no agent.
    EXPECT_EQ(state(), nullptr);

    // With a key present the command gets past its settings check, so an agent is made and its
    // session can be looked at even though the request then fails.
    vars()["DEZARU_API_KEY"] = "k";
    vars()["DEZARU_BASE_URL"] = kDeadServer;
    struct row {
        std::string line;
        std::string task;
        bool yes;
    };
    // The first ordinary word ends the options: in `fix it -y` the last word is part of the task
    // and yes stays false. Repeated flags are harmless, and the words of the task are joined by
    // single spaces, so `tidy   up` becomes `tidy up`.
    const row rows[] = {
        {"brol fix it -y", "fix it -y", false},
        {"brol -y --yes -y fix it", "fix it", true},
        {"brol --yes tidy   up", "tidy up", true},
        {"brol /cost", "/cost", false},  // slash commands exist only in the loop
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.line);
        const std::string out = fx.run(r.line);
        ASSERT_NE(state(), nullptr);
        EXPECT_EQ(state()->session().task, r.task);
        // The settings do not change between rows, so the session carries over. The last row
        // expecting false after two rows of true shows that the flag is set anew by each command.
        EXPECT_EQ(state()->session().yes, r.yes);
        // Nothing answers on the model's port: the request fails.
        EXPECT_TRUE(out.starts_with(kFailed)) << out;
        EXPECT_EQ(sh().LastExit(), 1);
    }
}

TEST_F(BrolCommand, SettingsComeFromTheSessionThenTheProcessThenTheModelFile) {
    struct row {
        std::string name;
        std::map<std::string, std::string> session;
        std::map<std::string, std::string> process;
        std::optional<std::string> modelFile;
        std::string base, model, key;
        std::string err;
    };
    // Each variable is looked up on its own: in the row where the session wins, the server and
    // model come from the session while the key `pk` still comes from the process. Variables are
    // trimmed but file values are not. Once a variable names a server the file plays no part: a
    // complete file does not fill in a missing model, and a file that is not JSON causes no error.
    const std::vector<row> rows = {
        {"nothing: the default endpoint", {}, {}, std::nullopt, "", "", "", ""},
        {"session variables",
         {{"BROL_BASE_URL", " http://s:1/v1 "}, {"BROL_MODEL", "m1"}, {"BROL_API_KEY", "sk"}},
         {},
         std::nullopt,
         "http://s:1/v1",
         "m1",
         "sk",
         ""},
        {"the session wins over the process",
         {{"BROL_BASE_URL", "http://s/v1"}, {"BROL_MODEL", "ms"}},
         {{"BROL_BASE_URL", "http://p/v1"}, {"BROL_MODEL", "mp"}, {"BROL_API_KEY", "pk"}},
         std::nullopt,
         "http://s/v1",
         "ms",
         "pk",
         ""},
        {"blanks count as unset",
         {{"BROL_BASE_URL", "   "}},
         {{"BROL_BASE_URL", "http://p/v1"}, {"BROL_MODEL", "mp"}},
         std::nullopt,
         "http://p/v1",
         "mp",
         "",
         ""},
        {"a server without a model",
         {{"BROL_BASE_URL", "http://s/v1"}},
         {},
         R"({"base_url":"http://f/v1","model":"mf"})",
         "",
         "",
         "",
         "BROL_BASE_URL is set but BROL_MODEL is not \u2014 name the model to use"},
        {"the variables win over the file",
         {{"BROL_BASE_URL", "http://s/v1"}, {"BROL_MODEL", "ms"}},
         {},
         "not json",
         "http://s/v1",
         "ms",
         "",
         ""},
        {"the file, untrimmed",
         {},
         {},
         R"({"base_url":" http://f/v1","model":"mf ","api_key":"fk"})",
         " http://f/v1",
         "mf ",
         "fk",
         ""},
        {"a file with only a model", {}, {}, R"({"model":"mf"})", "", "mf", "", ""},
        {"a file with a server and no model",
         {},
         {},
         R"({"base_url":"http://f/v1"})",
         "",
         "",
         "",
         "/etc/brol/model.json names a server but no \"model\""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // A new shell for each row, so that neither variables nor a model file leak from one row
        // to the next.
        shell::ShellFixture f;
        for (const auto& [k, v] : r.session) shell::ShellPeer(f.shell()).env()[k] = v;
        // Held by pointer because a growing vector would otherwise copy its elements and destroy
        // the old ones, and each such destructor would put the process variable back while the row
        // still needs it.
        std::vector<std::unique_ptr<scopedEnv>> env;
        for (const auto& [k, v] : r.process)
            env.push_back(std::make_unique<scopedEnv>(k.c_str(), v.c_str()));
        if (r.modelFile) {
            (void)f.shell().fs().Mkdir("/etc/brol");
            ASSERT_TRUE(f.shell().fs().WriteFile("/etc/brol/model.json", *r.modelFile).ok());
        }
        auto cfg = brolModelConfig(f.shell());
        if (!r.err.empty()) {
            ASSERT_FALSE(cfg.ok());
            EXPECT_EQ(cfg.error().Message(), r.err);
            // A row that expects an error leaves its base, model and key columns empty, and they
            // are not compared.
            continue;
        }
        ASSERT_TRUE(cfg.ok()) << cfg.error().Message();
        EXPECT_EQ(cfg.value().baseURL, r.base);
        EXPECT_EQ(cfg.value().model, r.model);
        EXPECT_EQ(cfg.value().key, r.key);
    }
    // A file that does not decode names itself and the decoder's complaint.
    writeFile("/etc/brol/model.json", "{\"model\": 5}");
    // The file is valid JSON with a number where the model's name belongs, so this is a failure of
    // type and not of syntax. Only the start of the message is fixed here, the rest being the
    // decoder's own words.
    auto bad = brolModelConfig(sh());
    ASSERT_FALSE(bad.ok());
    EXPECT_TRUE(bad.error().Message().starts_with("/etc/brol/model.json: "))
        << bad.error().Message();
    // And the command reports it without making an agent.
    const std::string out = fx.run("brol hello");
    EXPECT_EQ(out, "brol: " + bad.error().Message() + "\n");
    EXPECT_EQ(sh().LastExit(), 1);
    EXPECT_EQ(state(), nullptr);
}

// The sources are added from the weakest to the strongest, and the weaker ones stay set, so each
// new answer shows that the added source wins.
TEST_F(BrolCommand, TheKeyFileThenTheSessionThenTheProcess) {
    EXPECT_EQ(dezaruKey(sh()), "");
    // Replaces the fixture's unset value for this test only. It is destroyed at the end of the
    // body, before the fixture's own guard puts back the value from outside.
    scopedEnv processKey("DEZARU_API_KEY", " pk ");
    EXPECT_EQ(dezaruKey(sh()), "pk");
    vars()["DEZARU_API_KEY"] = " sk\t";
    EXPECT_EQ(dezaruKey(sh()), "sk");
    writeFile("/etc/dezaru/apikey", "  \n\t\n");  // only blanks: falls through
    EXPECT_EQ(dezaruKey(sh()), "sk");
    // Blank lines and spaces around the key are dropped, so `\n  fk-123  \n` reads as `fk-123`.
    writeFile("/etc/dezaru/apikey", "\n  fk-123  \n");
    EXPECT_EQ(dezaruKey(sh()), "fk-123");
    // Once read, the key file is its owner's alone.
    EXPECT_EQ(sh().fs().Stat("/etc/dezaru/apikey")->Perm, "rw-------");
}

// On a fresh system the line the no-key message suggests works: the key's folder is there.
TEST_F(BrolCommand, TheKeyGoesWhereTheNoKeyMessageSaysOnAFreshSystem) {
    EXPECT_NE(fx.run("brol hello").find("brol: no API key"), std::string::npos);
    // Empty output means the redirection itself raised no complaint, so the folder existed by
    // then.
    EXPECT_EQ(fx.run("echo sk-fresh > /etc/dezaru/apikey"), "");
    EXPECT_EQ(dezaruKey(sh()), "sk-fresh");
    EXPECT_EQ(sh().fs().Stat("/etc/dezaru")->Perm, "rwx------");
}

TEST_F(BrolCommand, RefusalsChangeNothing) {
    const std::string noKey =
        "brol: no API key \u2014 put your Dezaru key in /etc/dezaru/apikey (one line) or set "
        "DEZARU_API_KEY,\n"
        "      or point Brol at another model server: brol --help\n";
    EXPECT_EQ(fx.run("brol hello"), noKey);
    EXPECT_EQ(sh().LastExit(), 1);
    EXPECT_EQ(state(), nullptr);

    // An OpenAI-compatible server needs no key; one-command execution has no terminal.
    vars()["BROL_BASE_URL"] = "http://127.0.0.1:9/v1";
    vars()["BROL_MODEL"] = "m";
    // Without a task the command wants its interactive loop, which needs a terminal. The refusal
    // comes after the settings check, which is why an agent exists below although nothing ran.
    EXPECT_EQ(fx.run("brol"),
              "brol: no terminal input here \u2014 pass the task as arguments: brol <task>\n");
    EXPECT_EQ(sh().LastExit(), 1);
    const std::shared_ptr<brolState> made = state();
    ASSERT_NE(made, nullptr);
    // A mark that differs from the default mode, so that a session made anew would be noticed
    // below.
    made->session().mode = "plan";

    // A failed check keeps the agent and its session as they were.
    vars()["BROL_MODEL"] = "";
    // The empty session value counts as unset and the process has none either, so the server is
    // left without a model and the check fails before the existing agent is touched.
    EXPECT_EQ(fx.run("brol hi"),
              "brol: BROL_BASE_URL is set but BROL_MODEL is not \u2014 name the model to use\n");
    EXPECT_EQ(state(), made);
    EXPECT_EQ(state()->session().mode, "plan");
}

TEST_F(BrolCommand, ANewModelMakesANewAgentAndSession) {
    vars()["BROL_BASE_URL"] = "http://127.0.0.1:9/v1";
    vars()["BROL_MODEL"] = "one";
    (void)fx.run("brol -y first");
    // Holding this pointer keeps the old state alive, so a later state cannot land at the same
    // address and the pointer comparisons below can be relied on.
    const std::shared_ptr<brolState> first = state();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->agent.BaseURL, "http://127.0.0.1:9/v1");
    EXPECT_EQ(first->agent.Model, "one");
    EXPECT_EQ(first->agent.System, brolSystemPrompt(first->session().rules));
    EXPECT_TRUE(first->session().yes);
    first->session().mode = "ask";
    // A standing approval, planted to show below that approvals given under one model do not carry
    // over to the next.
    first->session().always.insert("write_file");

    // Same server and model: the same agent and session; without -y it asks again.
    (void)fx.run("brol second");
    EXPECT_EQ(state(), first);
    EXPECT_FALSE(state()->session().yes);
    EXPECT_EQ(state()->session().mode, "ask");
    // The count belongs to the session: the first command made it 1 and this one 2. After the
    // model changes it starts again at 1.
    EXPECT_EQ(state()->session().request, 2);

    vars()["BROL_MODEL"] = "two";
    (void)fx.run("brol third");
    ASSERT_NE(state(), first);
    EXPECT_EQ(state()->agent.Model, "two");
    EXPECT_EQ(state()->session().mode, "agent");
    EXPECT_TRUE(state()->session().always.empty());
    EXPECT_EQ(state()->session().request, 1);
}

TEST_F(BrolCommand, OneConversationAcrossCommandsUntilTheModelChanges) {
    namespace mt = dezaru::testing;
    // The raw string holds a JSON escape, so the content decodes to an x and a newline: the 2
    // bytes the tool line reports.
    const std::string write = R"({"path":"/tmp/a.txt","content":"x\n"})";
    // The replies are used in order. The first two commands take two each, one that asks for the
    // tool and one that answers after its result, and the third command takes the last.
    mt::ModelServer server(
        ZELKO_MODEL_SERVER,
        mt::Script({
            mt::Entry({mt::MessageStart(), mt::ToolBlock(0, "t1", "write_file", write),
                       mt::MessageDelta("tool_use")}),
            mt::TextReply("Wrote it."),
            mt::Entry({mt::MessageStart(), mt::ToolBlock(0, "t2", "write_file", write),
                       mt::MessageDelta("tool_use")}),
            mt::TextReply("Refused."),
            mt::TextReply("Fresh start."),
        }));
    vars()["DEZARU_API_KEY"] = "k";
    vars()["DEZARU_BASE_URL"] = server.URL();

    // With -y the change is made without a question, and the request's checkpoint says so.
    std::string out = fx.run("brol -y write a.txt");
    EXPECT_EQ(sh().LastExit(), 0) << out;
    EXPECT_NE(out.find("\n\033[36m\u23fa write_file\033[0m /tmp/a.txt (2 bytes)\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Wrote it.\n"), std::string::npos) << out;
    // Two requests for one command: the one answered with a tool call, and the one that sends back
    // the tool's result.
    EXPECT_NE(out.find("\033[2m  2 req \u00b7 in "), std::string::npos) << out;
    EXPECT_TRUE(out.ends_with(
        "\033[2m  1 file(s) changed \u2014 /review to inspect, /restore 1 to undo\033[0m\n"))
        << out;
    EXPECT_EQ(fx.file("/tmp/a.txt"), "x\n");
    const std::shared_ptr<brolState> first = state();
    ASSERT_NE(first, nullptr);
    EXPECT_GT(first->agent.Turns(), 0u);

    // The same conversation goes on; its rules are not loaded again. Without -y and without a
    // terminal the change is refused, and the model is told why.
    first->session().rules = {brolRule{"kept", "", "", {}, true, "", ""}};
    out = fx.run("brol write it again");
    EXPECT_EQ(state(), first);
    // The rule planted above is still there; loading the rules again would have replaced it.
    EXPECT_EQ(first->session().rules.size(), 1u);
    EXPECT_NE(out.find("\033[31m  the user denied this tool call (no terminal to ask in \u2014 "
                       "rerun as `brol -y \u2026` to allow changes)\033[0m\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Refused.\n"), std::string::npos) << out;
    // Two commands with two requests each make four, so index 2 is the first request of the second
    // command.
    const std::vector<base::json::Value> sent = server.Requests();
    ASSERT_EQ(sent.size(), 4u);
    // The second command's message carries the whole conversation before it.
    const base::json::Value* messages = sent[2].Find("body")->Find("messages");
    ASSERT_NE(messages, nullptr);
    // The first task, the tool call, its result, the reply `Wrote it.` and the second task make
    // five.
    EXPECT_EQ(messages->Items().size(), 5u);

    // Another model: a new conversation, said so first.
    (void)sh().fs().Mkdir("/etc/brol");
    writeFile("/etc/brol/model.json", R"({"model":"other"})");
    // The file names only a model, so the server and key still come from the variables and the
    // same scripted server answers. A change of model name alone is enough to start over.
    out = fx.run("brol hello");
    EXPECT_TRUE(
        out.starts_with("\033[2mbrol: model changed \u2014 starting a new conversation\033[0m\n"))
        << out;
    EXPECT_NE(state(), first);
    EXPECT_EQ(state()->agent.Model, "other");
    EXPECT_NE(out.find("Fresh start.\n"), std::string::npos) << out;
}

// At a terminal, a request whose output is piped on, substituted or redirected cannot show its
// question: the gate refuses instead, and the line the user types next answers nothing.
TEST_F(BrolCommand, CapturedOutputLeavesNobodyToAsk) {
    namespace mt = dezaru::testing;
    const std::string write = R"({"path":"/tmp/a.txt","content":"x\n"})";
    std::vector<std::string> entries;
    const std::string lines[] = {"brol write a.txt | cat", "echo \"$(brol write a.txt)\"",
                                 "brol write a.txt > /tmp/out.txt; cat /tmp/out.txt"};
    // Each line uses up two replies, a tool call and then a closing text, so the script holds six
    // entries for the three lines.
    for (size_t i = 0; i < std::size(lines); ++i) {
        entries.push_back(mt::Entry({mt::MessageStart(),
                                     mt::ToolBlock(0, "t" + std::to_string(i), "write_file", write),
                                     mt::MessageDelta("tool_use")}));
        entries.push_back(mt::TextReply("Refused."));
    }
    mt::ModelServer server(ZELKO_MODEL_SERVER, mt::Script(entries));
    vars()["DEZARU_API_KEY"] = "k";
    vars()["DEZARU_BASE_URL"] = server.URL();
    // One line of pretend typing. It would approve the write if a question were asked, so the
    // missing file and the unread line both prove that none was.
    sh().SetScanner(base::LineReader::FromString("y\n"));
    ASSERT_TRUE(sh().Interactive());
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        // Goes through processLine because fx.run counts as having no terminal, which would bring
        // the refusal for a different reason.
        const std::string out = sh().captureOutput([&] { sh().processLine(line); });
        EXPECT_NE(out.find("the user denied this tool call (no terminal to ask in \u2014 rerun "
                           "as `brol -y \u2026` to allow changes)"),
                  std::string::npos)
            << out;
        EXPECT_EQ(out.find("allow? [y/N/a=always]"), std::string::npos) << out;
        EXPECT_NE(out.find("Refused."), std::string::npos) << out;
        EXPECT_EQ(fx.file("/tmp/a.txt"), "<missing>");
        // The shell is still interactive after each line, so the refusal came from the captured
        // output and not from a terminal that had gone away.
        EXPECT_TRUE(sh().Interactive());
    }
    // After three commands the typed line is still waiting, so none of them read from the user's
    // input.
    EXPECT_EQ(sh().scanner()->ReadLine().value_or("<none>"), "y");
}

// A state ready for requests, writing into `out`.
struct stateFixture {
    // Fills in by hand what the command would set up: where to write, the server and the model. It
    // also puts the state in the shell's agent slot, where the interrupt test looks it up.
    stateFixture() : st(std::make_shared<brolState>(newBrolSession())) {
        st->out = &out;
        st->agent.BaseURL = std::string(kDeadServer) + "/v1";
        st->agent.Model = "m";
        fx.shell().setAgentState(st);
    }
    shell::ShellFixture fx;
    base::StringWriter out;
    std::shared_ptr<brolState> st;
};

// brolPrepare counts the request and records the bare task in the session, then returns the
// message for the model with any notes in front. Notes are used once: the pending ones are joined
// by newlines, followed by a blank line, and then cleared.
TEST(BrolPrepare, NotesAndTheModeNoteGoInFront) {
    stateFixture f;
    brolSession& s = f.st->session();
    EXPECT_EQ(brolPrepare(f.fx.shell(), *f.st, "plain"), "plain");
    EXPECT_EQ(s.request, 1);
    EXPECT_EQ(s.task, "plain");

    s.notes = {"note one", "note two"};
    EXPECT_EQ(brolPrepare(f.fx.shell(), *f.st, "t"), "note one\nnote two\n\nt");
    EXPECT_TRUE(s.notes.empty());

    // Every message of ask mode carries its note; the first after going back to agent too.
    s.mode = "ask";
    const std::string ask =
        "[Mode: Ask] Read-only. Answer with the search and read tools only; editing tools and "
        "commands are disabled in this mode.\n\n";
    EXPECT_EQ(brolPrepare(f.fx.shell(), *f.st, "a"), ask + "a");
    EXPECT_EQ(brolPrepare(f.fx.shell(), *f.st, "b"), ask + "b");
    s.mode = "agent";
    EXPECT_EQ(brolPrepare(f.fx.shell(), *f.st, "c"),
              "[Mode: Agent] All tools are available again.\n\nc");
    // The note about leaving ask mode goes out once, so the second message in agent mode is bare.
    EXPECT_EQ(brolPrepare(f.fx.shell(), *f.st, "d"), "d");
    // The six calls above make six requests, whatever the mode or notes were.
    EXPECT_EQ(s.request, 6);
}

TEST(BrolOutcome, EachErrorItsLineAndStatus) {
    struct row {
        std::optional<base::Error> err;
        std::string out;
        int64_t status;
    };
    // An interrupt gives 130, the shell convention of 128 plus signal 2. A pause is recognised by
    // its cause, so the wrapping error's own message is printed, and it counts as success because
    // the user may simply go on. Other errors are printed in red and give 1.
    const row rows[] = {
        {std::nullopt, "\n", 0},
        {dezaru::ErrInterrupted(),
         "\n\033[33m\u25a0 stopped \u2014 the conversation is kept; say what to do next\033[0m\n",
         130},
        {base::Error::WithCause("paused after 50 tool calls \u2014 say \"continue\" to go on",
                                dezaru::ErrPaused()),
         "\n\033[33m\u25a0 paused after 50 tool calls \u2014 say \"continue\" to go on\033[0m\n",
         0},
        {base::Error::New("HTTP 401: invalid key"),
         "\n\033[31mbrol: HTTP 401: invalid key\033[0m\n", 1},
    };
    for (const row& r : rows) {
        base::StringWriter w;
        EXPECT_EQ(brolOutcome(w, r.err), r.status);
        EXPECT_EQ(w.String(), r.out);
    }
}

TEST(BrolRunOnce, TheChangedFilesLineNamesTheRequest) {
    stateFixture f;
    brolSession& s = f.st->session();
    // brolRunOnce counts the request before running it, so this one becomes number 4.
    s.request = 3;
    checkpoint cp;
    // Planted under the number the coming request will get, so it is taken for that request's own
    // checkpoint. It stands in for three files changed by tools.
    cp.request = 4;
    cp.order = {"/a", "/b", "/c"};
    s.checkpoints.push_back(cp);
    (void)brolRunOnce(f.fx.shell(), *f.st, "change three", nullptr);
    std::string out = f.out.Take();
    EXPECT_TRUE(out.starts_with(kFailed)) << out;
    EXPECT_TRUE(out.ends_with(
        "\033[2m  3 file(s) changed \u2014 /review to inspect, /restore 4 to undo\033[0m\n"))
        << out;
    // The next request changed nothing: no line.
    (void)brolRunOnce(f.fx.shell(), *f.st, "nothing", nullptr);
    // This was request 5. The checkpoint of request 4 is still in the session, but it does not
    // count for a later request.
    out = f.out.Take();
    EXPECT_TRUE(out.starts_with(kFailed)) << out;
    EXPECT_EQ(out.find("file(s) changed"), std::string::npos) << out;
    // No request runs now: the interrupt is not the agent's.
    EXPECT_FALSE(f.st->Interrupt());
}

TEST(BrolInterrupt, CancelsOnlyARunningRequest) {
    stateFixture f;
    // What the shell's interrupt watcher asks through the agent slot.
    auto slot = [&f] { return f.fx.shell().agentState()->Interrupt(); };
    EXPECT_FALSE(slot());
    int calls = 0;
    {
        brolSession& s = f.st->session();
        // The cancel function is set under the session's mutex, and the block lets go of the lock
        // before the slot is asked.
        base::MutexLock lock(s.mu);
        s.cancel = [&calls] { ++calls; };
    }
    EXPECT_TRUE(slot());
    EXPECT_TRUE(f.st->Interrupt());
    // Each of the two interrupts called the function once: an interrupt does not clear it.
    EXPECT_EQ(calls, 2);
    // At the interactive loop's prompt the interrupt is the loop's, with nothing to cancel.
    {
        brolSession& s = f.st->session();
        base::MutexLock lock(s.mu);
        s.cancel = nullptr;
    }
    EXPECT_FALSE(slot());
    // While the loop runs, an interrupt is claimed even when there is nothing to cancel, so the
    // answer is true and the count stays at 2.
    f.st->looping = true;
    EXPECT_TRUE(slot());
    EXPECT_EQ(calls, 2);
}

TEST(BrolHooks, TextProgressAndToolLines) {
    stateFixture f;
    brolConfigure(f.fx.shell(), *f.st);
    dezaru::Agent& a = f.st->agent;
    a.OnProgress("thinking ");
    a.OnProgress("more");
    a.OnText("Hello");
    a.OnText(" there");
    // Consecutive progress pieces share one dim run, opened by the first piece. The first piece of
    // the answer closes it and starts a new line, and later text follows without any decoration.
    EXPECT_EQ(f.out.Take(), "\n\033[2mthinking more\033[0m\nHello there");

    dezaru::ToolCall call{"run_command", base::json::Value::Object()};
    call.Input.Set("command", base::json::Value::String("ls -la"));
    a.OnToolStart(call);
    // Eight lines of result: the first six are shown, and the other two are only counted in the
    // closing line.
    a.OnToolEnd(call, "1\n2\n3\n4\n5\n6\n7\n8\n", false);
    a.OnToolEnd(call, "boom\nerror: exit status 1", true);
    dezaru::ToolCall todo{"todo_write", base::json::Value::Object()};
    a.OnToolEnd(todo, "[ ] one\n[x] two\n", false);
    EXPECT_EQ(f.out.Take(),
              "\n\033[36m\u23fa run_command\033[0m ls -la\n"
              "\033[2m  1\n  2\n  3\n  4\n  5\n  6\n  \u2026 (2 more lines)\033[0m\n"
              "\033[31m  boom\n  error: exit status 1\033[0m\n"
              "  [ ] one\n  [x] two\n");

    // Progress left open is closed before a tool line.
    a.OnProgress("p");
    a.OnToolStart(call);
    EXPECT_EQ(f.out.Take(), "\n\033[2mp\033[0m\n\n\033[36m\u23fa run_command\033[0m ls -la\n");
}

TEST(BrolHooks, TheContinueQuestion) {
    struct row {
        std::optional<std::string> input;  // nothing: the end of input
        bool yes;
    };
    // An empty line takes the default, which is yes, while the end of input means no. Case and
    // surrounding blanks do not matter, but a word other than y or yes counts as no.
    const row rows[] = {
        {"\n", true},   {" Y \n", true},   {"yes\n", true},
        {"n\n", false}, {"sure\n", false}, {std::nullopt, false},
    };
    for (const row& r : rows) {
        stateFixture f;
        // An absent input becomes an empty reader, which is at its end at once. That differs from
        // the first row, where the reader holds one empty line.
        f.fx.shell().SetScanner(base::LineReader::FromString(r.input.value_or("")));
        brolConfigure(f.fx.shell(), *f.st);
        EXPECT_EQ(f.st->agent.Continue(50), r.yes) << r.input.value_or("<end>");
        EXPECT_EQ(f.out.Take(), "\n\033[33m50 tool calls so far \u2014 continue? [Y/n] \033[0m");
    }
    // Without a terminal: no, at once, printing nothing.
    stateFixture f;
    // An answer is waiting here, so the refusal below can only come from the missing terminal.
    f.fx.shell().SetScanner(base::LineReader::FromString("y\n"));
    shell::ShellPeer(f.fx.shell()).noInput() = true;
    brolConfigure(f.fx.shell(), *f.st);
    EXPECT_FALSE(f.st->agent.Continue(50));
    EXPECT_EQ(f.out.Take(), "");
}

TEST(BrolSpinner, AnimatesUntilStoppedAndErasesItsLine) {
    base::StringWriter w;
    auto s = std::make_shared<spinner>(&w);
    s->Start("thinking");
    // Long enough for at least three frames. Only the beginning and the end of the output are
    // compared, so the number of frames in between may vary with the machine's load.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    s->Stop();
    const std::string shown = w.Take();
    EXPECT_TRUE(
        shown.starts_with("\r\033[2m| thinking 0s\033[0m\033[K"
                          "\r\033[2m/ thinking 0s\033[0m\033[K"
                          "\r\033[2m- thinking 0s\033[0m\033[K"))
        << shown;
    // A frame ends by clearing the rest of its line, and Stop then returns to the start of the
    // line and clears it whole.
    EXPECT_TRUE(shown.ends_with("\033[K\r\033[K")) << shown;
    // Stopped: nothing more is written, and a second Stop does nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    s->Stop();
    EXPECT_EQ(w.Take(), "");
    // A new start erases the animation before it, under a new label.
    s->Start("preparing read_file");
    s->Start("summarizing older turns");
    s->Stop();
    // Start draws its first frame at once, and each new start begins again at the first figure and
    // at 0s. The exact match relies on these calls following each other faster than one frame.
    EXPECT_EQ(w.Take(),
              "\r\033[2m| preparing read_file 0s\033[0m\033[K\r\033[K"
              "\r\033[2m| summarizing older turns 0s\033[0m\033[K\r\033[K");
    // A spinner made by one command writes where the next command writes: the first one's
    // writer (a redirection, say) may be gone by then.
    stateFixture f;
    brolConfigure(f.fx.shell(), *f.st);
    const std::shared_ptr<spinner> made = f.st->session().spin;
    ASSERT_NE(made, nullptr);
    base::StringWriter second;
    f.st->out = &second;
    brolConfigure(f.fx.shell(), *f.st);
    EXPECT_EQ(f.st->session().spin, made);
    // OnRequest starts the spinner and the first text stops it, so the animation is erased before
    // the answer is printed over it.
    f.st->agent.OnRequest();
    f.st->agent.OnText("hi");
    EXPECT_EQ(f.out.Take(), "");
    EXPECT_EQ(second.Take(), "\r\033[2m| thinking 0s\033[0m\033[K\r\033[Khi");
    // An absent spinner: nothing at all.
    spinStart(nullptr, "x");
    // Both helpers must accept a null spinner, so callers need not check for one.
    spinStop(nullptr);
}

}  // namespace
}  // namespace zelko::commands::brol
