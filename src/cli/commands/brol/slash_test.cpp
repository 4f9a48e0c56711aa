/*
 * Types slash commands into brolSlash through a small fixture and compares what they write, mostly
 * to the byte, along with the two flags of the result. Where a command changes state, the tests
 * also look at the session and agent behind it, above all for /reset, which replaces the session
 * but keeps the agent object. The usage line is tested by filling in the agent's counters by hand,
 * so no model request is made.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/io.h"
#include "base/linereader.h"
#include "cli/commands/brol/internal/session.h"
#include "cli/shell/shell_testing.h"

namespace zelko::commands::brol {
namespace {

// Owns the state, the shell and the buffer that st->out points to. The same state is given to the
// shell as its agent state, so both see one session.
struct slashFixture {
    slashFixture() : st(std::make_shared<brolState>(newBrolSession())) {
        st->out = &out;
        fx.shell().setAgentState(st);
    }
    // The line as typed at the prompt; what it wrote.
    std::string slash(const std::string& line, slashResult want = {true, false}) {
        // A command that asks something reads from answers. While that is empty, the command meets
        // the end of input at once instead of waiting.
        lineReader reader(base::LineReader::FromString(answers));
        const slashResult got = brolSlash(fx.shell(), *st, line, reader);
        EXPECT_EQ(got.handled, want.handled) << line;
        EXPECT_EQ(got.leave, want.leave) << line;
        // Take also empties the buffer, so each call returns only what its own line wrote.
        return out.Take();
    }
    shell::ShellFixture fx;
    base::StringWriter out;
    std::shared_ptr<brolState> st;
    std::string answers;
};

TEST(BrolSlash, WhatIsACommand) {
    slashFixture f;
    // Without a slash even "exit" and "quit" are ordinary text here: not handled, and nothing
    // written.
    EXPECT_EQ(f.slash("fix the bug", {false, false}), "");
    EXPECT_EQ(f.slash("exit", {false, false}), "");
    EXPECT_EQ(f.slash("quit", {false, false}), "");
    EXPECT_EQ(f.slash("/exit", {true, true}), "");
    EXPECT_EQ(f.slash("/quit now", {true, true}), "");
    // A path is a command word too, and never reaches the model.
    EXPECT_EQ(f.slash("/etc/passwd is odd"),
              "unknown command /etc/passwd \u2014 /help lists them\n");
    EXPECT_EQ(f.slash("/stop"), "\033[2m  nothing is running\033[0m\n");
}

TEST(BrolSlash, HelpText) {
    slashFixture f;
    const std::string help =
        "  /agent /ask /manual /plan   switch mode (/mode shows them)\n"
        "  /stop                       stop the running request (type it while it runs)\n"
        "  /checkpoints                list requests that changed files\n"
        "  /restore [N]                put files back as they were before request N (default: "
        "the last)\n"
        "  /review                     go through the last request's changes file by file, keep "
        "or reject\n"
        "  /todos  /rules  /cost       show the to-do list, loaded rules, token and cost totals\n"
        "  /reset                      new conversation (rules reloaded, checkpoints dropped)\n"
        "  /exit                       leave Brol\n"
        "  While a request runs, other lines you type are queued and run after it.\n";
    // The exact text also fixes the layout: the command column is padded to 28 characters after
    // two blanks, and the closing line about queued input is not part of the table.
    EXPECT_EQ(f.slash("/help"), help);
    EXPECT_EQ(f.slash("/?"), help);
}

TEST(BrolSlash, Modes) {
    slashFixture f;
    // The words after the command have no effect. The mode is switched, and they are not taken as
    // a request.
    EXPECT_EQ(f.slash("/plan and then some words"),
              "\033[2mmode: plan \u2014 investigate read-only, then write plan.md; nothing else "
              "changes\033[0m\n");
    EXPECT_EQ(f.st->session().mode, "plan");
    EXPECT_EQ(f.slash("/mode"),
              "    agent   all tools: search, edit, run commands\n"
              "    ask     read-only: search and read, no changes, no commands\n"
              "    manual  edit only the files named \u2014 no searching, no commands\n"
              "  * plan    investigate read-only, then write plan.md; nothing else changes\n");
    EXPECT_EQ(f.slash("/ask"),
              "\033[2mmode: ask \u2014 read-only: search and read, no changes, no "
              "commands\033[0m\n");
    EXPECT_EQ(f.slash("/agent"),
              "\033[2mmode: agent \u2014 all tools: search, edit, run commands\033[0m\n");
    EXPECT_EQ(f.slash("/manual"),
              "\033[2mmode: manual \u2014 edit only the files named \u2014 no searching, no "
              "commands\033[0m\n");
    // Only the mode changes; its note goes with the next request.
    EXPECT_EQ(f.st->session().sentMode, "agent");
}

TEST(BrolSlash, RestoreReadsItsNumber) {
    slashFixture f;
    // What remains after one "#" must be a number as a whole: "#" leaves nothing, "##3" leaves
    // "#3", and "3x" has a letter behind the digit.
    for (const std::string bad : {"/restore x", "/restore #", "/restore ##3", "/restore 3x"})
        EXPECT_EQ(f.slash(bad), "usage: /restore [N]\n") << bad;
    // The session has no checkpoints, so this shows only that the number was accepted, not that
    // files were put back.
    for (const std::string good : {"/restore", "/restore 3", "/restore #3"})
        EXPECT_EQ(f.slash(good).find("usage:"), std::string::npos) << good;
}

TEST(BrolSlash, TodosAndTheOtherPartsListings) {
    slashFixture f;
    EXPECT_EQ(f.slash("/todos"), "\033[2m  no to-dos\033[0m\n");
    f.st->session().todos = {{"1", "write tests", "pending"}};
    // Compares with renderTodos itself, so the test holds whichever rendering is linked in. The
    // extra line end is the command's own.
    EXPECT_EQ(f.slash("/todos"), renderTodos(f.st->session().todos) + "\n");
    // Checks only that the commands are known; what they print is not compared.
    for (const std::string cmd : {"/checkpoints", "/rules", "/review"})
        EXPECT_EQ(f.slash(cmd).find("unknown command"), std::string::npos) << cmd;
}

TEST(BrolSlash, CostLines) {
    slashFixture f;
    dezaru::Agent& a = f.st->agent;
    a.TotalUsage.Requests = 3;
    a.TotalUsage.InputTokens = 1000000;
    // 999 and 1000 lie on either side of the limit where thousands begin, so one is printed as it
    // is and the other as "1.0k".
    a.TotalUsage.CacheReadTokens = 999;
    a.TotalUsage.CacheWriteTokens = 1000;
    a.TotalUsage.OutputTokens = 123456;
    a.TotalUsage.Compactions = 1;
    a.ContextTokens = 4321;
    EXPECT_EQ(
        f.slash("/cost"),
        "  session: 3 requests \u00b7 in 1000.0k \u00b7 cache read 999 \u00b7 cache write 1.0k "
        "\u00b7 out 123.5k \u00b7 $6.474 (list price)\n"
        "  model: dezaru-opus-5-5 (Dezaru API)\n"
        "  context now: 4.3k tokens; summarized 1 time(s)\n");
    // With another server the agent no longer counts as billed: the price gives way to words,
    // while the token counts stay as they were.
    a.BaseURL = "http://127.0.0.1:11434/v1";
    a.Model = "qwen";
    EXPECT_EQ(
        f.slash("/cost"),
        "  session: 3 requests \u00b7 in 1000.0k \u00b7 cache read 999 \u00b7 cache write 1.0k "
        "\u00b7 out 123.5k \u00b7 price unknown for this server\n"
        "  model: qwen @ http://127.0.0.1:11434/v1\n"
        "  context now: 4.3k tokens; summarized 1 time(s)\n");
}

TEST(BrolSlash, ResetKeepsOnlyApproveAllAndTheSpinner) {
    slashFixture f;
    brolSession& old = f.st->session();
    // The fields get values that a new session does not have, so one that survived the reset by
    // mistake would show up below.
    old.yes = true;
    old.mode = "plan";
    old.always.insert("write_file");
    old.request = 7;
    old.todos = {{"1", "x", "pending"}};
    old.notes = {"restored"};
    old.checkpoints.push_back(checkpoint{});
    old.spin = std::make_shared<spinner>(nullptr);
    // Keeps a pointer of its own for the comparison, because old must not be used once /reset has
    // replaced the session. For the same reason the session is fetched again afterwards.
    const std::shared_ptr<spinner> spin = old.spin;
    f.st->agent.TotalUsage.Requests = 5;
    f.st->agent.LastRun.Requests = 1;
    f.st->agent.ContextTokens = 2500;
    // This must be gone after the reset, which shows that the prompt was built again and not just
    // left in place.
    f.st->agent.System = "a stale prompt";
    old.rules = {brolRule{}};

    EXPECT_EQ(f.slash("/reset"), "\033[2mconversation cleared\033[0m\n");
    const brolSession& s = f.st->session();
    EXPECT_TRUE(s.yes);
    EXPECT_EQ(s.spin, spin);
    EXPECT_EQ(s.mode, "agent");
    EXPECT_EQ(s.sentMode, "agent");
    EXPECT_TRUE(s.always.empty());
    EXPECT_EQ(s.request, 0);
    EXPECT_TRUE(s.todos.empty());
    EXPECT_TRUE(s.notes.empty());
    EXPECT_TRUE(s.checkpoints.empty());
    EXPECT_EQ(f.st->agent.Turns(), 0u);
    // The rules were loaded afresh and the prompt rebuilt.
    EXPECT_EQ(f.st->agent.System, brolSystemPrompt(s.rules));
    EXPECT_TRUE(s.rules.empty());  // this tree has no rule files
    // The totals start again; the last request's context stays until the next request.
    EXPECT_EQ(
        f.slash("/cost"),
        "  session: 0 requests \u00b7 in 0 \u00b7 cache read 0 \u00b7 cache write 0 \u00b7 out 0 "
        "\u00b7 $0.000 (list price)\n"
        "  model: dezaru-opus-5-5 (Dezaru API)\n"
        "  context now: 2.5k tokens; summarized 0 time(s)\n");
}

TEST(BrolUsage, TokensAndTheLineAfterARequest) {
    EXPECT_EQ(kTokens(0), "0");
    EXPECT_EQ(kTokens(999), "999");
    EXPECT_EQ(kTokens(1000), "1.0k");
    EXPECT_EQ(kTokens(123456), "123.5k");

    slashFixture f;
    dezaru::Agent& a = f.st->agent;
    // LastRun is still untouched, with 0 requests.
    brolUsageLine(*f.st, f.out);
    EXPECT_EQ(f.out.Take(), "");  // no model request was made

    a.LastRun.Requests = 1;
    a.LastRun.InputTokens = 1000000;
    // With the totals equal to the last run both prices are the same amount, and only the decimals
    // differ: "$4.000" for the request and "$4.00" for the session.
    a.TotalUsage = a.LastRun;
    a.ContextTokens = 1000000;
    brolUsageLine(*f.st, f.out);
    EXPECT_EQ(f.out.Take(),
              "\033[2m  1 req \u00b7 in 1000.0k (cache 0 read, 0 write) \u00b7 out 0 \u00b7 $4.000 "
              "\u00b7 context 1000.0k \u00b7 session $4.00\033[0m\n");

    // Not billed, so both prices drop out of the line. The single compaction adds the note at the
    // end, and a context of 800 is printed without "k".
    a.BaseURL = "http://127.0.0.1:9/v1";
    a.Model = "m";
    a.LastRun = {};
    a.LastRun.Requests = 2;
    a.LastRun.CacheReadTokens = 1500;
    a.LastRun.CacheWriteTokens = 20;
    a.LastRun.OutputTokens = 42;
    a.LastRun.Compactions = 1;
    a.ContextTokens = 800;
    brolUsageLine(*f.st, f.out);
    EXPECT_EQ(
        f.out.Take(),
        "\033[2m  2 req \u00b7 in 0 (cache 1.5k read, 20 write) \u00b7 out 42 \u00b7 context 800 "
        "\u00b7 older turns summarized\033[0m\n");
}

}  // namespace
}  // namespace zelko::commands::brol
