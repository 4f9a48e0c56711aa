/*
 * Runs an Agent against a scripted local model server and checks what it sent, what it stored and
 * what its hooks saw. In the AgentAt tests, start launches a ModelServer with a JSON script and
 * points agent_ at it; Run then uses up one script entry per request. The outcome is read from
 * three places: events_, which the hooks and test tools append to, the requests the server
 * recorded, and the agent's own history. Most comparisons are on encoded JSON text, so key order
 * counts as well as content. The tests at the end need no server: they cover refusals before
 * sending, the endpoint setting, output clipping and input validation.
 */
#include "apps/dezaru/agent.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "apps/dezaru/internal/model.h"
#include "apps/dezaru/model_server_testing.h"
#include "base/testing.h"

namespace zelko::dezaru {
namespace {

using base::json::Value;
using base::testing::HasErrorText;
using base::testing::IsOk;
using namespace std::chrono_literals;
using namespace testing;  // the model server's helpers

// The stream is not checked: a file that cannot be opened gives an empty string, and the trouble
// shows only when the script is used.
std::string readFixture(std::string_view name) {
    std::ifstream in(std::string(ZELKO_MODEL_SCRIPTS) + "/" + std::string(name));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Bad JSON marks the test as failed but lets it go on with a default Value. ASSERT_TRUE would not
// compile here, because it returns without a value and this function has to return one.
Value parse(std::string_view text) {
    auto v = base::json::Parse(text);
    EXPECT_TRUE(v.ok()) << text;
    return v.ok() ? std::move(v).value() : Value();
}

// A value that cannot be encoded becomes a text that is not valid JSON, so a comparison with
// expected JSON fails and shows the reason.
std::string encode(const Value& v) {
    auto s = base::json::Marshal(v);
    return s.ok() ? s.value() : "<unencodable>";
}

// The keys of an object, in order.
std::vector<std::string> keys(const Value* v) {
    // A null pointer gives an empty list, so a failed Find can be passed straight in and shows up
    // as a mismatch instead of a crash.
    std::vector<std::string> out;
    if (v != nullptr) {
        for (const auto& m : v->Members()) out.push_back(m.key);
    }
    return out;
}

// The content blocks of every message of a conversation, one encoded text per message.
std::vector<std::string> blocksOf(const std::vector<agentMessage>& history) {
    std::vector<std::string> out;
    for (const auto& m : history) {
        // A message with blocks A and B becomes "user: A B". Because the text holds the role and
        // the full blocks, two such lists also serve as before-and-after snapshots of a
        // conversation.
        std::string s = m.Role + ":";
        for (const auto& b : m.Content) s += " " + b;
        out.push_back(s);
    }
    return out;
}

Value schema(std::string_view text) {
    return parse(text);
}

// A server of the test's own and an agent pointed at it, with a record of every hook call.
class AgentAt : public ::testing::Test {
  protected:
    // May be called again within a test: the new server is built first, then the old one is
    // destroyed. Only the key, the address and the hooks set here are renewed. History, counters,
    // Tools, Permit, Continue and events_ carry over, so a test that starts twice has to clear
    // what it does not want.
    void start(const std::string& script) {
        server_ = std::make_unique<ModelServer>(ZELKO_MODEL_SERVER, script);
        agent_.APIKey = kKey;
        agent_.MessagesURL = server_->URL();
        agent_.OnRequest = [this] { events_.push_back("request"); };
        // A block without a name leaves a trailing space, as in "block text ", and the expected
        // lists include it.
        agent_.OnBlock = [this](std::string_view kind, std::string_view name) {
            events_.push_back("block " + std::string(kind) + " " + std::string(name));
        };
        agent_.OnText = [this](std::string_view t) { events_.push_back("text " + std::string(t)); };
        agent_.OnProgress = [this](std::string_view t) {
            events_.push_back("progress " + std::string(t));
        };
        agent_.OnToolStart = [this](const ToolCall& c) {
            events_.push_back("start " + c.Name + " " + encode(c.Input));
        };
        // The suffix " !" marks a result flagged as an error, so the flag is compared together
        // with the text.
        agent_.OnToolEnd = [this](const ToolCall& c, std::string_view out, bool isError) {
            events_.push_back("end " + c.Name + " " + std::string(out) + (isError ? " !" : ""));
        };
    }
    // A tool that records its input and answers with `out`.
    Tool echoTool(std::string name, std::string out = "ok") {
        // The schema makes "path" required, so a call without it is turned away before Run is
        // reached. Tests that need other input or behaviour replace Schema or Run on the returned
        // tool.
        Tool t;
        t.Name = name;
        t.Description = "answers " + out;
        t.Schema = schema(R"({"type":"object","properties":{"path":{"type":"string"},
            "limit":{"type":"integer"}},"required":["path"]})");
        // Name and output are captured by value because the function outlives this call. Its "run"
        // event is separate from the "start" and "end" events of the hooks, which lets a test see
        // the order of all three.
        t.Run = [this, name, out](const base::CancelToken&, const Value& input) {
            events_.push_back("run " + name + " " + encode(input));
            return ToolResult{out, std::nullopt};
        };
        return t;
    }
    // Returns the list by value. Callers keep it in a local before taking references or Find
    // pointers into it, since those would dangle once a temporary was gone.
    std::vector<Value> requests() const { return server_->Requests(); }

    // Twenty-two characters long; the header test expects the server to report exactly that
    // length, so the two must change together.
    static constexpr const char* kKey = "sk-test-key-0123456789";
    std::unique_ptr<ModelServer> server_;
    Agent agent_;
    // GoogleTest builds a new fixture for each test, so a token cancelled in one test does not
    // affect the next.
    base::CancelToken ctx_;
    std::vector<std::string> events_;
};

TEST_F(AgentAt, StreamsTextAndThinkingAndCountsUsage) {
    start(readFixture("text.json"));
    ASSERT_THAT(agent_.Run(ctx_, "hi"), IsOk());
    EXPECT_EQ(events_, (std::vector<std::string>{"request", "block thinking ", "progress Let me ",
                                                 "progress think.", "block text ", "text llo, ",
                                                 "text w!"}));
    // The text block's start already held "He"; the empty delta reached no hook.
    EXPECT_EQ(blocksOf(agent_.History()),
              (std::vector<std::string>{
                  R"(user: {"text":"hi","type":"text"})",
                  R"(assistant: {"signature":"c2ln","thinking":"Let me think.","type":"thinking"} )"
                  R"({"text":"Hello, w!","type":"text"})"}));
    // message_start's usage stays where message_delta's is zero.
    for (const Usage* u : {&agent_.TotalUsage, &agent_.LastRun}) {
        // Both counters agree only because this is the agent's first run; TotalUsage goes on
        // adding across runs, while LastRun starts from zero.
        EXPECT_EQ(u->Requests, 1);
        EXPECT_EQ(u->InputTokens, 10);
        EXPECT_EQ(u->CacheReadTokens, 500);
        EXPECT_EQ(u->OutputTokens, 42);
        EXPECT_EQ(u->CacheWriteTokens, 0);
    }
    // 10 input tokens plus 500 read from the cache make 510; the 42 output tokens are not part of
    // it.
    EXPECT_EQ(agent_.ContextTokens, 510);
    EXPECT_EQ(agent_.Turns(), 2u);
}

TEST_F(AgentAt, RequestBodyAndHeadersAsTheServerGotThem) {
    start(readFixture("text.json"));
    agent_.System = "be brief";
    agent_.Tools = {echoTool("read_file")};
    ASSERT_THAT(agent_.Run(ctx_, "hi"), IsOk());
    const auto reqs = requests();
    ASSERT_EQ(reqs.size(), 1u);
    const Value& r = reqs[0];
    EXPECT_EQ(r.Find("error"), nullptr) << encode(r);
    EXPECT_EQ(r.Find("path")->Text(), "/v1/messages");
    const Value* h = r.Find("headers");
    // The server records that the key was present and how long it was, not the key itself.
    EXPECT_EQ(encode(*h->Find("x-api-key")), R"({"present":true,"length":22})");
    EXPECT_EQ(h->Find("dezaru-version")->Text(), "2023-06-01");
    EXPECT_EQ(h->Find("dezaru-beta")->Text(),
              "server-side-fallback-2026-07-01,thinking-display-updates-2026-08-18,"
              "compact-2026-01-12");
    EXPECT_EQ(h->Find("content-type")->Text(), "application/json");
    EXPECT_EQ(h->Find("accept")->Text(), "text/event-stream");
    const Value* body = r.Find("body");
    // The full key list is compared in order, so adding, dropping or moving a field in the request
    // body fails here.
    EXPECT_EQ(keys(body),
              (std::vector<std::string>{"model", "max_tokens", "stream", "system", "thinking",
                                        "output_config", "cache_control", "fallbacks",
                                        "context_management", "tools", "messages"}));
    EXPECT_EQ(body->Find("model")->Text(), "dezaru-opus-5-5");
    EXPECT_EQ(body->Find("max_tokens")->Text(), "64000");
    EXPECT_EQ(body->Find("system")->Text(), "be brief");
    EXPECT_EQ(encode(*body->Find("thinking")), R"({"type":"adaptive","display":"updates"})");
    EXPECT_EQ(encode(*body->Find("output_config")), R"({"effort":"high"})");
    EXPECT_EQ(encode(*body->Find("cache_control")), R"({"type":"ephemeral"})");
    EXPECT_EQ(body->Find("fallbacks")->Text(), "default");
    EXPECT_EQ(encode(*body->Find("context_management")),
              R"({"edits":[{"type":"compact_20260112"}]})");
    const Value& tool = body->Find("tools")->Items().at(0);
    EXPECT_EQ(keys(&tool), (std::vector<std::string>{"name", "description", "input_schema",
                                                     "eager_input_streaming"}));
    EXPECT_EQ(tool.Find("input_schema")->Find("required")->Items().at(0).Text(), "path");
    EXPECT_EQ(encode(*body->Find("messages")),
              R"([{"role":"user","content":[{"text":"hi","type":"text"}]}])");
    // The key is in no log line, only its length.
    EXPECT_EQ(server_->LogText().find(kKey), std::string::npos);

    // Without tools and system prompt both keys are left out.
    start(readFixture("text.json"));
    // The same agent is used again, so the prompt and tools of the first half have to be cleared
    // by hand, and Reset drops the first conversation.
    agent_.System.clear();
    agent_.Tools.clear();
    agent_.Reset();
    ASSERT_THAT(agent_.Run(ctx_, "again"), IsOk());
    const auto again = requests();
    // Index 0 again, because the second start replaced the server and the new one has recorded
    // only its own request.
    const Value* second = again.at(0).Find("body");
    EXPECT_EQ(second->Find("system"), nullptr);
    EXPECT_EQ(second->Find("tools"), nullptr);
}

TEST_F(AgentAt, ToolInputSplitAcrossDeltasRunsAndGoesBack) {
    start(readFixture("tool_split.json"));
    agent_.Tools = {echoTool("read_file", "motd text")};
    std::vector<std::string> permitted;
    // Returning no error allows the call. The event it records shows that permission is asked
    // after the reply has streamed and before OnToolStart.
    agent_.Permit = [&](const ToolCall& c) -> std::optional<base::Error> {
        events_.push_back("permit " + c.Name);
        return std::nullopt;
    };
    // The block event for the tool comes while the reply is still streaming, but permit, start and
    // run follow only once the input is complete, here as one object joined from its pieces.
    ASSERT_THAT(agent_.Run(ctx_, "read it"), IsOk());
    EXPECT_EQ(events_, (std::vector<std::string>{
                           "request", "block text ", "text Reading.", "block tool_use read_file",
                           "permit read_file", R"(start read_file {"path":"/etc/motd","limit":5})",
                           R"(run read_file {"path":"/etc/motd","limit":5})",
                           "end read_file motd text", "request", "block text ", "text Done."}));
    const auto reqs = requests();
    ASSERT_EQ(reqs.size(), 2u);
    // The second request repeats the whole conversation: the user's text, the reply with its
    // tool_use block, then the result in a new user message, tied to the call by its id. A
    // successful result carries no is_error key.
    EXPECT_EQ(encode(*reqs[1].Find("body")->Find("messages")),
              R"([{"role":"user","content":[{"text":"read it","type":"text"}]},)"
              R"({"role":"assistant","content":[{"text":"Reading.","type":"text"},)"
              R"({"id":"toolu_01","input":{"path":"/etc/motd","limit":5},"name":"read_file",)"
              R"("type":"tool_use"}]},)"
              R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"toolu_01",)"
              R"("content":"motd text"}]}])");
    EXPECT_EQ(agent_.TotalUsage.Requests, 2);
    EXPECT_EQ(agent_.LastRun.Requests, 2);
}

TEST_F(AgentAt, ToolFailuresBecomeErrorResults) {
    // One reply asks for an unknown tool, one with input that fails validation, one that is
    // denied, one whose tool fails with output and one with no output at all.
    start(
        Script({Entry({MessageStart(), ToolBlock(0, "t1", "nope", "{}"),
                       ToolBlock(1, "t2", "read_file", R"({"limit": 1})"),
                       ToolBlock(2, "t3", "secret", R"({"path": "/etc/dezaru/apikey"})"),
                       ToolBlock(3, "t4", "failing", R"({"path": "x"})"),
                       ToolBlock(4, "t5", "silent", R"({"path": "y"})"), MessageDelta("tool_use")}),
                TextReply("ok")}));
    Tool failing = echoTool("failing");
    // Replacing Run also drops the recording of echoTool, so there is no "run failing" event in
    // the expected list.
    failing.Run = [](const base::CancelToken&, const Value&) {
        return ToolResult{"partial", base::Error::New("boom")};
    };
    Tool silent = echoTool("silent", "");
    agent_.Tools = {echoTool("read_file"), echoTool("secret"), failing, silent};
    agent_.Permit = [](const ToolCall& c) -> std::optional<base::Error> {
        if (c.Name == "secret") return base::Error::New("denied: that file holds the key");
        return std::nullopt;
    };
    events_.clear();
    // The first request and its five tool_use blocks make six events, and the second request with
    // its text reply makes three more. The check below therefore skips six events at the front and
    // three at the back.
    ASSERT_THAT(agent_.Run(ctx_, "go"), IsOk());
    // Unknown and invalid calls reach no hook; the denial reaches OnToolEnd only.
    EXPECT_EQ(std::vector<std::string>(events_.begin() + 6, events_.end() - 3),
              (std::vector<std::string>{
                  "end secret denied: that file holds the key !", R"(start failing {"path":"x"})",
                  "end failing partial\nerror: boom !", R"(start silent {"path":"y"})",
                  R"(run silent {"path":"y"})", "end silent "}));
    const auto reqs = requests();
    const Value* msgs = reqs.at(1).Find("body")->Find("messages");
    // Message 0 is the user's text, 1 the reply and 2 the results. All five calls are answered in
    // that one message, in the order they were made, whether or not the tool ran.
    const auto& results = msgs->Items().at(2).Find("content")->Items();
    ASSERT_EQ(results.size(), 5u);
    auto result = [&](size_t i) { return encode(results[i]); };
    EXPECT_EQ(result(0),
              R"({"type":"tool_result","tool_use_id":"t1","content":"unknown tool: nope",)"
              R"("is_error":true})");
    // The received field quotes the input as the model wrote it, with the space after the colon,
    // and not a re-encoded form, so the model sees its own text next to the complaint.
    EXPECT_EQ(result(1), R"({"type":"tool_result","tool_use_id":"t2","content":)"
                         R"("{\"INVALID_INPUT\":\"missing required field \\\"path\\\"\",)"
                         R"(\"received\":\"{\\\"limit\\\": 1}\"}","is_error":true})");
    EXPECT_EQ(result(2), R"({"type":"tool_result","tool_use_id":"t3",)"
                         R"("content":"denied: that file holds the key","is_error":true})");
    // The output "partial", a line feed and "error: boom" are joined into one text; the output is
    // not lost when a tool fails.
    EXPECT_EQ(result(3), R"({"type":"tool_result","tool_use_id":"t4",)"
                         R"("content":"partial\nerror: boom","is_error":true})");
    // The placeholder is only for the model: the hook above was given the empty text, as "end
    // silent " shows.
    EXPECT_EQ(result(4), R"x({"type":"tool_result","tool_use_id":"t5","content":"(no output)"})x");
}

TEST_F(AgentAt, ReplyFailuresAndTheirTexts) {
    struct Case {
        const char* name;
        std::string script;
        std::string err;
        int64_t billed = 0;  // requests whose reply arrived whole, and were counted
    };
    // The cases cover errors inside a stream, HTTP error bodies with and without JSON, and replies
    // that end badly. A tool_use stop without any call is an error too, since there would be no
    // result to send back. The HTML body loses its surrounding line feeds in the message.
    const Case cases[] = {
        {"error event", readFixture("error_event.json"), "overloaded_error: Overloaded"},
        {"api error object", readFixture("status_errors.json"), "overloaded_error: Overloaded"},
        {"html page",
         Script({R"({"protocol":"messages","status":502,"content_type":"text/html",)"
                 R"("body":"\n<html><body>Bad Gateway</body></html>\n"})"}),
         "http 502: <html><body>Bad Gateway</body></html>"},
        {"error event without an object",
         Script({Entry({MessageStart(), TextBlock(0, "hi"), R"({"type":"error"})"})}),
         "stream error"},
        {"no stop reason", Script({Entry({MessageStart(), TextBlock(0, "hi")})}),
         "stream ended without a stop reason"},
        {"tool_use without a call", Script({TextReply("hm", "tool_use")}),
         "stop_reason tool_use with no tool call"},
        {"refusal", Script({TextReply("no", "refusal")}),
         "request declined by the model's safety checks", 1},
        {"max tokens", Script({TextReply("long", "max_tokens")}),
         "reply hit the 64000-token limit before finishing", 1},
        {"bad key",
         Script({R"({"protocol":"messages","status":401,"body":{"type":"error",)"
                 R"("error":{"type":"authentication_error","message":"invalid x-api-key"}}})"}),
         "authentication_error: invalid x-api-key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.script);
        agent_.Reset();
        // Reset leaves the counters alone, so the total is zeroed by hand; otherwise the requests
        // counted in one case would show up in the next.
        agent_.TotalUsage = {};
        auto r = agent_.Run(ctx_, "hi");
        EXPECT_THAT(r, HasErrorText(c.err));
        // A failure of the first request leaves no trace in the conversation; only a reply
        // that arrived whole is counted.
        EXPECT_TRUE(agent_.History().empty());
        // Refusal and token limit expect 1 although Run fails, because their replies arrived with
        // a stop reason; the other cases expect 0.
        EXPECT_EQ(agent_.TotalUsage.Requests, c.billed);
    }

    // A cut stream is the transport's read error.
    start(readFixture("cut.json"));
    agent_.Reset();
    auto r = agent_.Run(ctx_, "hi");
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().Message().starts_with("http: read response from 127.0.0.1:"))
        << r.error().Message();
    EXPECT_TRUE(agent_.History().empty());
}

TEST_F(AgentAt, LaterFailuresKeepWhatCameBefore) {
    // After one round of tools the next reply fails: the earlier reply and its results stay,
    // and so does the count of the reply that hit the limit.
    const std::string overLong = "data: " + std::string((1 << 20) + 10, 'x');
    struct Case {
        const char* name;
        std::string second;
        std::string err;
    };
    const Case cases[] = {
        {"max tokens", TextReply("long", "max_tokens"),
         "reply hit the 64000-token limit before finishing"},
        {"line over 1 MiB", Entry({MessageStart(), Quote(overLong)}),
         "http: response line from 127.0.0.1 longer than 1048576 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases share a first reply that calls a tool successfully, so the failure falls on
        // the second request, when the first has already been acted on.
        start(Script({Entry({MessageStart(), ToolBlock(0, "t1", "read_file", R"({"path":"a"})"),
                             MessageDelta("tool_use")}),
                      c.second}));
        agent_.Reset();
        agent_.Tools = {echoTool("read_file")};
        EXPECT_THAT(agent_.Run(ctx_, "go"), HasErrorText(c.err));
        const auto kept = blocksOf(agent_.History());
        // The user's text, the first reply and its tool result make three. The failed second reply
        // adds no message, not even the text that did arrive with the token limit.
        ASSERT_EQ(kept.size(), 3u);
        EXPECT_EQ(kept[2], R"(user: {"type":"tool_result","tool_use_id":"t1","content":"ok"})");
    }
}

TEST_F(AgentAt, FallbackDropsTheAbandonedAttempt) {
    start(readFixture("fallback.json"));
    agent_.Tools = {echoTool("read_file")};
    ASSERT_THAT(agent_.Run(ctx_, "hi"), IsOk());
    // The stored reply opens with the fallback block and goes on with the final answer; nothing
    // ahead of that block is kept.
    EXPECT_EQ(blocksOf(agent_.History()).at(1),
              R"(assistant: {"model":"dezaru-opus-5","type":"fallback"} )"
              R"({"text":"Fallback answer.","type":"text"})");
    EXPECT_EQ(requests().size(), 1u);  // no tool call survived, so nothing more was sent
}

TEST_F(AgentAt, EmptyToolInputIsStoredAsAnEmptyObject) {
    start(Script({Entry({MessageStart(), ToolBlock(0, "t1", "opt", ""), MessageDelta("tool_use")}),
                  TextReply("done")}));
    Tool opt = echoTool("opt");
    // No field is required here, so empty input passes validation; with echoTool's own schema it
    // would be refused for lacking "path".
    opt.Schema = schema(R"({"type":"object","properties":{}})");
    agent_.Tools = {opt};
    ASSERT_THAT(agent_.Run(ctx_, "hi"), IsOk());
    // The empty input text is stored as {}, so the block sent back in the next request is valid
    // JSON with an object as its input.
    EXPECT_EQ(agent_.History().at(1).Content.at(0),
              R"({"id":"t1","input":{},"name":"opt","type":"tool_use"})");
    EXPECT_NE(std::find(events_.begin(), events_.end(), "run opt {}"), events_.end());
}

TEST_F(AgentAt, FailedFirstRequestTakesBackTheJoinedText) {
    // The first run pauses after its tool results (budget of 25 reached in one reply).
    std::vector<std::string> calls;
    std::string many;
    for (int i = 0; i < 25; ++i) {
        many +=
            (i ? ", " : "") + ToolBlock(i, "t" + std::to_string(i), "read_file", R"({"path":"a"})");
    }
    // The string many already holds 25 events joined by commas, so this entry is put together as
    // text.
    const std::string pausing = R"({"protocol":"messages","events":[)" + MessageStart() + "," +
                                many + "," + MessageDelta("tool_use") + "]}";
    // One entry for each of the three runs below: the first pauses, the second fails, the third
    // succeeds.
    start(Script({pausing,
                  R"({"protocol":"messages","status":529,"body":{"type":"error",)"
                  R"("error":{"type":"overloaded_error","message":"Overloaded"}}})",
                  TextReply("done")}));
    agent_.Tools = {echoTool("read_file")};
    auto paused = agent_.Run(ctx_, "first");
    ASSERT_FALSE(paused.ok());
    EXPECT_TRUE(base::Is(paused.error(), ErrPaused()));
    // The pause comes after the tools have run and their results are stored, so the conversation
    // ends with a user message and can be carried on as it is.
    ASSERT_EQ(agent_.History().size(), 3u);
    const auto before = blocksOf(agent_.History());

    // The last message is already a user message, so the new text joins it instead of starting
    // another. When the request fails, just that text has to go again while the 25 results stay,
    // which the comparison with the snapshot proves.
    EXPECT_THAT(agent_.Run(ctx_, "second"), HasErrorText("overloaded_error: Overloaded"));
    EXPECT_EQ(blocksOf(agent_.History()), before);

    ASSERT_THAT(agent_.Run(ctx_, "third"), IsOk());
    const auto reqs = requests();
    // Index 2 is the third request: the server has also recorded the paused one and the one it
    // answered with an error.
    const Value* msgs = reqs.at(2).Find("body")->Find("messages");
    ASSERT_EQ(msgs->Items().size(), 3u);
    const auto& last = msgs->Items()[2].Find("content")->Items();
    ASSERT_EQ(last.size(), 26u);  // 25 results and the new text, in one user message
    EXPECT_EQ(encode(last[25]), R"({"text":"third","type":"text"})");
}

// A reply of `n` calls of read_file.
std::string callsReply(int n, int& next) {
    std::string blocks;
    // The block index starts at 0 in each reply, but next belongs to the caller and keeps
    // counting, so ids stay unique over a conversation: two replies of 3 calls use t0 to t2, then
    // t3 to t5.
    for (int i = 0; i < n; ++i) {
        blocks += (i ? ", " : "") +
                  ToolBlock(i, "t" + std::to_string(next++), "read_file", R"({"path":"a"})");
    }
    return R"({"protocol":"messages","events":[)" + MessageStart() + "," + blocks + "," +
           MessageDelta("tool_use") + "]}";
}

TEST_F(AgentAt, ToolCallBudgetPausesOrAsks) {
    // Without a Continue hook: 8 replies of 3 calls (24), then one more of 3 pauses at 27.
    int next = 0;
    std::vector<std::string> entries;
    for (int i = 0; i < 9; ++i) entries.push_back(callsReply(3, next));
    start(Script(entries));
    agent_.Tools = {echoTool("read_file")};
    auto r = agent_.Run(ctx_, "go");
    // The budget is 25 but is checked only after all calls of a reply have run: 24 calls after
    // eight replies are still under it, and the ninth takes the count to 27. The message differs
    // from plain "paused", hence the separate base::Is check.
    EXPECT_THAT(r, HasErrorText("paused after 27 tool calls — say \"continue\" to go on"));
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(base::Is(r.error(), ErrPaused()));
    EXPECT_EQ(requests().size(), 9u);
    EXPECT_EQ(agent_.History().back().Role, "user");

    // With a hook that agrees, it is asked at 25 and then at 50; one that refuses pauses.
    for (const bool agree : {true, false}) {
        SCOPED_TRACE(agree);
        next = 0;
        entries.clear();
        // 51 single-call replies pass 25 and 50 but stay short of 75, so a hook that agrees is
        // asked exactly twice. The closing text reply makes 52 requests.
        for (int i = 0; i < 51; ++i) entries.push_back(callsReply(1, next));
        entries.push_back(TextReply("done"));
        start(Script(entries));
        agent_.Reset();
        std::vector<int64_t> asked;
        // The hook refers to this pass's locals, so it is set anew before each run. The count
        // starts over as well: the second pass is asked at 25 although the first made 51 calls.
        agent_.Continue = [&](int64_t n) {
            asked.push_back(n);
            return agree;
        };
        auto run = agent_.Run(ctx_, "go");
        if (agree) {
            EXPECT_THAT(run, IsOk());
            EXPECT_EQ(asked, (std::vector<int64_t>{25, 50}));
            EXPECT_EQ(requests().size(), 52u);
        } else {
            EXPECT_THAT(run,
                        HasErrorText("paused after 25 tool calls — say \"continue\" to go on"));
            EXPECT_EQ(asked, (std::vector<int64_t>{25}));
        }
    }
}

TEST_F(AgentAt, CompactionAndPauseTurnSendAgain) {
    start(Script({TextReply("part one", "pause_turn"), TextReply("part two", "compaction"),
                  TextReply("end")}));
    ASSERT_THAT(agent_.Run(ctx_, "go"), IsOk());
    EXPECT_EQ(requests().size(), 3u);
    // One user message and three assistant messages: after pause_turn or compaction the
    // conversation is sent again without a new user message in between.
    EXPECT_EQ(agent_.History().size(), 4u);
    EXPECT_EQ(agent_.LastRun.Requests, 3);
}

TEST_F(AgentAt, CancelWhileStreamingIsInterrupted) {
    // The reply's text comes, then the server stalls for 5 s before the end.
    start(Script({Entry({MessageStart(), TextBlock(0, "so far"), MessageDelta("end_turn")},
                        R"("delays_ms": {"4": 5000})")}));
    // The first text piece starts a canceller on another thread, as Ctrl-C would.
    std::thread canceller;
    agent_.OnText = [&](std::string_view) {
        // Text may arrive in several pieces, and assigning to a std::thread that is still joinable
        // ends the program, so only the first piece starts one.
        if (canceller.joinable()) return;
        canceller = std::thread([this] {
            // The short wait lets this hook return first, so the cancel most likely lands while
            // Run is waiting on the stalled stream.
            std::this_thread::sleep_for(50ms);
            ctx_.Cancel();
        });
    };
    const auto t0 = std::chrono::steady_clock::now();
    auto r = agent_.Run(ctx_, "hi");
    // Joined before the first ASSERT, which may leave the test early: destroying a joinable thread
    // would end the program. If no text came, there is no thread to join.
    if (canceller.joinable()) canceller.join();
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(base::Is(r.error(), ErrInterrupted()));
    EXPECT_EQ(r.error().Message(), "interrupted");
    // Well under the server's 5 s stall, so this holds only if cancelling breaks off the wait for
    // the stream.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    // The text already shown is not kept, and the user's message goes with it, as after other
    // failures of a first request.
    EXPECT_TRUE(agent_.History().empty());
}

TEST_F(AgentAt, CancelDuringToolsMarksTheRestNotRun) {
    start(Script(
        {Entry({MessageStart(), ToolBlock(0, "t1", "stopper", R"({"path":"a"})"),
                ToolBlock(1, "t2", "read_file", R"({"path":"b"})"),
                ToolBlock(2, "t3", "read_file", R"({"path":"c"})"), MessageDelta("tool_use")})}));
    Tool stopper = echoTool("stopper", "stopped");
    // Cancels from inside the tool, on the thread that is running the loop, so the token is
    // already set when the next call's turn comes.
    stopper.Run = [this](const base::CancelToken&, const Value&) {
        ctx_.Cancel();
        return ToolResult{"stopped", std::nullopt};
    };
    agent_.Tools = {stopper, echoTool("read_file")};
    auto r = agent_.Run(ctx_, "hi");
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(base::Is(r.error(), ErrInterrupted()));
    EXPECT_EQ(requests().size(), 1u);
    const auto& results = agent_.History().back().Content;
    // Each of the three calls gets a result, so no tool_use in the stored reply is left
    // unanswered. The history survives here because the first reply had already been acted on.
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0], R"({"type":"tool_result","tool_use_id":"t1","content":"stopped"})");
    EXPECT_EQ(results[2], R"({"type":"tool_result","tool_use_id":"t3",)"
                          R"("content":"not run: the user interrupted","is_error":true})");
}

TEST(AgentRun, RefusesBeforeSending) {
    base::CancelToken ctx;
    Agent a;
    // A key of nothing but blanks counts as no key.
    a.APIKey = " \t";
    a.MessagesURL = "http://127.0.0.1:1";  // nothing listens; nothing may be sent
    EXPECT_THAT(a.Run(ctx, "hi"), HasErrorText("no API key"));
    a.BaseURL = "http://127.0.0.1:1/v1";
    // The key is still blank, yet the missing model is what is reported: with BaseURL set, Run
    // takes the other path.
    EXPECT_THAT(a.Run(ctx, "hi"), HasErrorText("no model named for http://127.0.0.1:1/v1"));
    EXPECT_EQ(a.Turns(), 0u);
    EXPECT_TRUE(a.Billed() == false);
}

TEST(AgentSettings, MessagesEndpointFromTheSettingOrTheDefault) {
    // The variable may be set in the environment the tests run in, so it is removed before the
    // default is checked.
    ASSERT_EQ(::unsetenv("DEZARU_BASE_URL"), 0);
    EXPECT_EQ(MessagesBase(), "https://api.dezaru.com");
    EXPECT_EQ(internal::MessagesURL(""), "https://api.dezaru.com/v1/messages");
    ASSERT_EQ(::setenv("DEZARU_BASE_URL", " http://127.0.0.1:8080/ ", 1), 0);
    // Blanks around the setting and its trailing slash are removed before the path is added.
    EXPECT_EQ(internal::MessagesURL(""), "http://127.0.0.1:8080/v1/messages");
    // A base passed in wins over the environment, which is still set here, and both of its
    // trailing slashes go.
    EXPECT_EQ(internal::MessagesURL("http://other:1//"), "http://other:1/v1/messages");
    // The environment belongs to the whole process, so a value left behind would reach later tests
    // in the same run.
    ASSERT_EQ(::unsetenv("DEZARU_BASE_URL"), 0);
}

TEST(ToolOutput, ClipKeepsBothEnds) {
    struct Case {
        size_t size;
        bool cut;
    };
    for (const Case c :
         {Case{0, false}, Case{30000, false}, Case{30001, true}, Case{100000, true}}) {
        std::string text;
        // Cycling through the alphabet makes neighbouring bytes differ, so a cut that is off by
        // one shows up in the comparison.
        for (size_t i = 0; i < c.size; ++i) text += char('a' + i % 26);
        const std::string got = internal::Clip(text);
        if (!c.cut) {
            EXPECT_EQ(got, text);
            continue;
        }
        const std::string marker = "\n\n[… " + std::to_string(c.size - 30000) +
                                   " bytes cut — narrow the command to see them …]\n\n";
        // The limit of 30000 is inclusive: 30001 bytes are cut to 15000 at each end with a marker
        // for 1 byte, and 100000 bytes leave out 70000. The marker comes on top, so a clipped text
        // is longer than 30000 bytes.
        EXPECT_EQ(got, text.substr(0, 15000) + marker + text.substr(c.size - 15000)) << c.size;
    }
}

TEST(ToolInput, ValidateAgainstTheSchema) {
    // The field "free" has no type, so any value fits it. The cases also fix how loose the check
    // is: an integer field takes 2.5, an array field takes 1, and names not listed in the schema
    // pass through.
    const Value s = schema(R"({"type":"object","required":["path"],"properties":{
        "path":{"type":"string"},"n":{"type":"integer"},"x":{"type":"number"},
        "all":{"type":"boolean"},"any":{"type":"array"},"free":{}}})");
    const Value none = schema(R"({"type":"object"})");
    struct Case {
        const Value* schema;
        const char* input;
        const char* want;  // the decoded object, or the error text
        bool ok;
    };
    // Blank input and null are both read as an empty object before the required fields are
    // checked. The same input can therefore pass with one schema and fail with the other.
    const Case cases[] = {
        {&s, R"({"path":"a","n":2.5})", R"({"path":"a","n":2.5})", true},
        {&s, R"({"path":"a","n":"2"})", R"(field "n" must be a integer)", false},
        {&s, R"({"path":7})", R"(field "path" must be a string)", false},
        {&s, R"({"path":"a","all":"yes"})", R"(field "all" must be a boolean)", false},
        {&s, R"({"path":"a","x":true})", R"(field "x" must be a number)", false},
        {&s, R"({"path":"a","any":1,"free":[],"other":{}})",
         R"({"path":"a","any":1,"free":[],"other":{}})", true},
        {&s, " \n\t", R"(missing required field "path")", false},
        {&s, "null", R"(missing required field "path")", false},
        {&none, "", "{}", true},
        {&none, "null", "{}", true},
        {&none, R"({"a":)", "input is not a JSON object: unexpected end of JSON input", false},
        {&none, "[1]",
         "input is not a JSON object: json: cannot unmarshal array into value of type "
         "map[string]value",
         false},
    };
    for (const Case& c : cases) {
        auto got = internal::ValidateInput(*c.schema, c.input);
        if (c.ok) {
            // ASSERT rather than EXPECT, because the next line reads the value, which exists only
            // on success.
            ASSERT_TRUE(got.ok()) << c.input << ": " << got.error().Message();
            EXPECT_EQ(encode(got.value()), c.want) << c.input;
        } else {
            EXPECT_THAT(got, HasErrorText(c.want)) << c.input;
        }
    }
}

}  // namespace
}  // namespace zelko::dezaru
