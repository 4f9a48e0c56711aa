/*
 * Runs the agent against a scripted chat-completions server and checks both sides of the exchange.
 * The fixture's hooks and tools write to one list, events_, so a test can compare the order of
 * requests, streamed pieces and tool runs. What was sent is read back from the server's log. The
 * last test needs no server and calls OAStatusError directly.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "apps/dezaru/agent.h"
#include "apps/dezaru/internal/model.h"
#include "apps/dezaru/model_server_testing.h"
#include "base/testing.h"

namespace zelko::dezaru {
namespace {

using base::json::Value;
using base::testing::HasErrorText;
using base::testing::IsOk;
using namespace std::chrono_literals;
using testing::ModelServer;
using testing::Script;

// A file that cannot be opened gives an empty string, so a wrong name shows up later as a server
// or test failure.
std::string fixture(std::string_view name) {
    std::ifstream in(std::string(ZELKO_MODEL_SCRIPTS) + "/" + std::string(name));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Gives a marker text instead of failing, so it can be used inside failure messages.
std::string encode(const Value& v) {
    auto s = base::json::Marshal(v);
    return s.ok() ? s.value() : "<unencodable>";
}

// Keeps the order of the members, which lets a test check the order in which keys were written. A
// null value gives an empty list.
std::vector<std::string> keys(const Value* v) {
    std::vector<std::string> out;
    if (v != nullptr) {
        for (const auto& m : v->Members()) out.push_back(m.key);
    }
    return out;
}

// Each test calls start before Run, since that sets the server address and the hooks. Tools must
// be set by the test itself.
class OpenAIAt : public ::testing::Test {
  protected:
    void start(const std::string& script) {
        // May be called again within a test: the new server starts first, and the assignment then
        // stops the old one.
        server_ = std::make_unique<ModelServer>(ZELKO_MODEL_SERVER, script);
        // The two slashes at the end are there on purpose, to exercise the trimming in
        // ChatCompletionsURL.
        agent_.BaseURL = server_->URL() + "/v1//";
        agent_.Model = "local-coder";
        agent_.OnRequest = [this] { events_.push_back("request"); };
        agent_.OnBlock = [this](std::string_view kind, std::string_view name) {
            // The name is empty for text blocks, so their entry reads "block text " with a space
            // at the end.
            events_.push_back("block " + std::string(kind) + " " + std::string(name));
        };
        agent_.OnText = [this](std::string_view t) { events_.push_back("text " + std::string(t)); };
        agent_.OnProgress = [this](std::string_view t) {
            events_.push_back("progress " + std::string(t));
        };
    }
    Tool echoTool() {
        Tool t;
        t.Name = "echo";
        t.Description = "says its text";
        t.Schema =
            base::json::Parse(
                R"({"type":"object","properties":{"text":{"type":"string"}},"required":["text"]})")
                .value();
        t.Run = [this](const base::CancelToken&, const Value& input) {
            events_.push_back("run echo " + encode(input));
            // Reads "text" without a null check, so scripts that call this tool must supply that
            // member.
            return ToolResult{input.Find("text")->Text(), std::nullopt};
        };
        return t;
    }
    Tool readTool() {
        Tool t;
        t.Name = "read_file";
        t.Description = "reads";
        t.Schema = base::json::Parse(R"({"type":"object","properties":{"path":{"type":"string"}}})")
                       .value();
        t.Run = [this](const base::CancelToken&, const Value& input) {
            events_.push_back("run read_file " + encode(input));
            // Always fails, to show how a tool's error is sent back to the model.
            return ToolResult{"", base::Error::New("no such file")};
        };
        return t;
    }

    std::unique_ptr<ModelServer> server_;
    Agent agent_;
    base::CancelToken ctx_;
    std::vector<std::string> events_;
};

TEST_F(OpenAIAt, TextReasoningAndUsage) {
    start(fixture("openai_text.json"));
    agent_.System = "be brief";
    ASSERT_THAT(agent_.Run(ctx_, "hi"), IsOk());
    // Reasoning goes to the progress hook and opens no block; the text block is announced once,
    // before the first of its two pieces.
    EXPECT_EQ(events_, (std::vector<std::string>{"request", "progress thinking...", "block text ",
                                                 "text Hello", "text , world"}));
    EXPECT_EQ(agent_.LastRun.Requests, 1);
    // The 1200 prompt tokens split into 1000 cached and 200 uncached, while the context size
    // counts all of them.
    EXPECT_EQ(agent_.LastRun.InputTokens, 200);
    EXPECT_EQ(agent_.LastRun.CacheReadTokens, 1000);
    EXPECT_EQ(agent_.LastRun.OutputTokens, 7);
    EXPECT_EQ(agent_.ContextTokens, 1200);
    EXPECT_FALSE(agent_.Billed());
    // The history holds neither the system prompt nor the reasoning text.
    EXPECT_EQ(agent_.OpenAIHistory(),
              (std::vector<std::string>{R"({"role":"user","content":"hi"})",
                                        R"({"role":"assistant","content":"Hello, world"})"}));

    const auto reqs = server_->Requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].Find("error"), nullptr) << encode(reqs[0]);
    // Both trailing slashes of the base go.
    EXPECT_EQ(reqs[0].Find("path")->Text(), "/v1/chat/completions");
    const Value* h = reqs[0].Find("headers");
    EXPECT_EQ(h->Find("authorization"), nullptr);  // no key, no header at all
    EXPECT_EQ(h->Find("content-type")->Text(), "application/json");
    EXPECT_EQ(h->Find("accept")->Text(), "text/event-stream");
    const Value* body = reqs[0].Find("body");
    // No tools were set, so the key is missing altogether and not an empty list.
    EXPECT_EQ(keys(body),
              (std::vector<std::string>{"model", "stream", "stream_options", "messages"}));
    EXPECT_EQ(encode(*body),
              R"({"model":"local-coder","stream":true,"stream_options":{"include_usage":true},)"
              R"("messages":[{"role":"system","content":"be brief"},)"
              R"({"role":"user","content":"hi"}]})");
}

// Covers three requests: one call whose tool fails, then two calls in one reply, then a closing
// text.
TEST_F(OpenAIAt, ToolCallsAssembledByIndexAndSentBack) {
    start(fixture("openai_tools.json"));
    agent_.APIKey = "local-token";
    agent_.Tools = {readTool(), echoTool()};
    ASSERT_THAT(agent_.Run(ctx_, "go"), IsOk());
    // Three pieces at index 0 make one call named once and numbered call_0; the calls at
    // indices 1 and 0 run as 0, 1.
    EXPECT_EQ(events_,
              (std::vector<std::string>{
                  "request", "block tool_use read_file", R"(run read_file {"path":"/etc/motd"})",
                  "request", "block text ", "text Two at once.", "block tool_use echo",
                  "block tool_use echo", R"(run echo {"text":"first"})",
                  R"(run echo {"text":"second"})", "request", "block text ", "text All done."}));
    const auto reqs = server_->Requests();
    ASSERT_EQ(reqs.size(), 3u);
    // The log keeps only the presence and length of this header: "Bearer " has 7 characters and
    // "local-token" 11, which makes 18.
    EXPECT_EQ(encode(*reqs[0].Find("headers")->Find("authorization")),
              R"({"present":true,"length":18})");
    EXPECT_EQ(encode(reqs[0].Find("body")->Find("tools")->Items().at(0)),
              R"({"type":"function","function":{"name":"read_file","description":"reads",)"
              R"("parameters":{"type":"object","properties":{"path":{"type":"string"}}}}})");
    const auto& msgs = reqs[2].Find("body")->Find("messages")->Items();
    // The third request carries the user's message, the first call and its result, then the two
    // calls and their two results: 1 + 2 + 3 = 6.
    ASSERT_EQ(msgs.size(), 6u);
    std::vector<std::string> got;
    for (const auto& m : msgs) got.push_back(encode(m));
    // With no text beside the call, content is null. The id call_0 was made up by Finish, and the
    // result below must use the same one. The arguments keep the space after the colon, since the
    // model's text is sent back and not a new encoding.
    const std::string firstCall =
        R"({"role":"assistant","content":null,"tool_calls":[{"id":"call_0",)"
        R"("type":"function","function":{"name":"read_file",)"
        R"("arguments":"{\"path\": \"/etc/motd\"}"}}]})";
    // These ids came from the server and are kept. The calls stand in index order although the
    // second was streamed first.
    const std::string twoCalls = R"({"role":"assistant","content":"Two at once.","tool_calls":[)"
                                 R"({"id":"call_a","type":"function","function":{"name":"echo",)"
                                 R"("arguments":"{\"text\": \"first\"}"}},)"
                                 R"({"id":"call_b","type":"function","function":{"name":"echo",)"
                                 R"("arguments":"{\"text\": \"second\"}"}}]})";
    EXPECT_EQ(got, (std::vector<std::string>{
                       R"({"role":"user","content":"go"})", firstCall,
                       R"({"role":"tool","content":"error: no such file","tool_call_id":"call_0"})",
                       twoCalls, R"({"role":"tool","content":"first","tool_call_id":"call_a"})",
                       R"({"role":"tool","content":"second","tool_call_id":"call_b"})"}));
    EXPECT_EQ(agent_.OpenAIHistory().back(), R"({"role":"assistant","content":"All done."})");
    // The six messages of the last request and the closing reply make 7.
    EXPECT_EQ(agent_.Turns(), 7u);
    // This route keeps its messages in OpenAIHistory and leaves the Messages API history alone.
    EXPECT_TRUE(agent_.History().empty());
}

TEST_F(OpenAIAt, FailuresAndTheirTexts) {
    // Each entry of openai_errors.json in turn, then a reply cut short by its output limit.
    const std::string errors = fixture("openai_errors.json");
    // The order must match the replies in the fixture, since each Run uses up one of them. The
    // first three fail by status, the fourth by an error inside the stream, and the fifth by a
    // stream that just ends.
    const std::string cases[] = {
        "model server: HTTP 400: model 'x' not found",
        "model server: HTTP 500: " + std::string(300, 'E') + "…",
        "model server: HTTP 429: rate limited",
        "model server: backend crashed",
        "stream ended without a finish reason",
    };
    start(errors);
    for (const std::string& want : cases) {
        EXPECT_THAT(agent_.Run(ctx_, "hi"), HasErrorText(want));
        // A failure of the first request takes the user's message back.
        EXPECT_TRUE(agent_.OpenAIHistory().empty()) << want;
    }
    // The stream itself is complete here, with a finish reason and the end marker, so Finish
    // accepts it and the failure comes from the reason "length".
    start(Script({R"({"protocol":"openai","events":[{"choices":[{"delta":{"content":"cut"},)"
                  R"("finish_reason":"length"}]},"data: [DONE]"]})"}));
    EXPECT_THAT(agent_.Run(ctx_, "hi"),
                HasErrorText("reply hit the model's output limit before finishing"));
    EXPECT_TRUE(agent_.OpenAIHistory().empty());
    // No reply brought a usage object, and the failed ones never got as far as adding their usage.
    EXPECT_EQ(agent_.TotalUsage.Requests, 0);
}

// Shows that a cancel ends a request that is waiting for more data, and that the unfinished
// exchange leaves no trace in the history.
TEST_F(OpenAIAt, CancelMidStreamIsInterrupted) {
    start(Script({R"({"protocol":"openai","delays_ms":{"1":5000},"events":[)"
                  R"({"choices":[{"delta":{"content":"so far"}}]},"data: [DONE]"]})"}));
    // The first text piece starts a canceller on another thread, as Ctrl-C would.
    std::thread canceller;
    agent_.OnText = [&](std::string_view) {
        // Assigning to a thread that is still joinable would end the program, so later pieces must
        // not start another.
        if (canceller.joinable()) return;
        canceller = std::thread([this] {
            std::this_thread::sleep_for(50ms);
            ctx_.Cancel();
        });
    };
    const auto t0 = std::chrono::steady_clock::now();
    auto r = agent_.Run(ctx_, "hi");
    // Joined before the assertions, because ASSERT_FALSE may leave the function and destroying a
    // joinable thread ends the program. If no text came, no thread was started and join would
    // throw.
    if (canceller.joinable()) canceller.join();
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(base::Is(r.error(), ErrInterrupted()));
    // The script holds a delay of 5 seconds, so finishing within 2 shows that the cancel cut the
    // wait short.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    EXPECT_TRUE(agent_.OpenAIHistory().empty());
}

TEST_F(OpenAIAt, BudgetPausesWithoutContinue) {
    std::vector<std::string> entries;
    // Each reply holds one call, so 25 replies use the budget exactly. The ids run from c0 to c24.
    for (int i = 0; i < 25; ++i) {
        entries.push_back(
            R"({"protocol":"openai","events":[{"choices":[{"delta":{"tool_calls":[{"index":0,)"
            R"("id":"c)" +
            std::to_string(i) +
            R"(","function":{"name":"echo","arguments":"{\"text\":\"x\"}"}}]}}]},)"
            R"({"choices":[{"delta":{},"finish_reason":"tool_calls"}]},"data: [DONE]"]})");
    }
    start(Script(entries));
    agent_.Tools = {echoTool()};
    auto r = agent_.Run(ctx_, "go");
    EXPECT_THAT(r, HasErrorText("paused after 25 tool calls — say \"continue\" to go on"));
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(base::Is(r.error(), ErrPaused()));
    // Shows that the agent stopped before asking for a 26th reply.
    EXPECT_EQ(server_->Requests().size(), 25u);
    // The conversation keeps everything: the user's message, 25 calls and 25 results.
    EXPECT_EQ(agent_.OpenAIHistory().size(), 51u);
}

// The usage comes in a chunk of its own with empty choices, which Line must still read. Its 10
// prompt tokens less 50 cached would give -40, and the clamp makes that 0.
TEST_F(OpenAIAt, MoreCachedThanPromptTokensCountsNoInput) {
    start(Script({R"({"protocol":"openai","events":[{"choices":[{"delta":{"content":"x"},)"
                  R"("finish_reason":"stop"}]},{"choices":[],"usage":{"prompt_tokens":10,)"
                  R"("completion_tokens":2,"prompt_tokens_details":{"cached_tokens":50}}},)"
                  R"("data: [DONE]"]})"}));
    ASSERT_THAT(agent_.Run(ctx_, "hi"), IsOk());
    EXPECT_EQ(agent_.LastRun.InputTokens, 0);
    // The cached count is kept as the server gave it; only the uncached part is limited.
    EXPECT_EQ(agent_.LastRun.CacheReadTokens, 50);
    EXPECT_GE(agent_.LastRun.Cost(), 0.0);
}

// The cases cover an object error, an empty message that falls back to the raw body, a string
// error, trimmed plain text, exactly 300 bytes without an ellipsis, and a body over the read
// limit.
TEST(OpenAIStatus, ErrorBodies) {
    // These 21 bytes open the long JSON body and also count towards the 300 that are shown, so 279
    // letters follow them in the expected text.
    const std::string kPrefix = R"({"error":{"message":")";
    struct Case {
        int status;
        std::string body;
        std::string want;
    };
    const Case cases[] = {
        {400, R"({"error":{"message":"bad model"}})", "model server: HTTP 400: bad model"},
        {400, R"({"error":{"message":""}})", R"(model server: HTTP 400: {"error":{"message":""}})"},
        {503, R"({"error":"busy"})", "model server: HTTP 503: busy"},
        {502, "  \n<html>gateway</html>\n", "model server: HTTP 502: <html>gateway</html>"},
        {500, std::string(300, 'x'), "model server: HTTP 500: " + std::string(300, 'x')},
        // Only the first 4096 bytes are read: a longer JSON body no longer decodes.
        {500, kPrefix + std::string(5000, 'm') + R"("}})",
         "model server: HTTP 500: " + kPrefix + std::string(300 - kPrefix.size(), 'm') + "…"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(internal::OAStatusError(c.status, c.body).Message(), c.want);
    }
}

}  // namespace
}  // namespace zelko::dezaru
