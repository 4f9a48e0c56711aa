/*
 * Tests the key reading and the chat through their public functions. The key tests put a file host
 * of their own behind the desktop's service caller; the chat tests point DEZARU_BASE_URL at a
 * scripted model server, then compare the reply, the streamed pieces and the recorded requests.
 * Both settings reach beyond a single test, so each one is cleared again when its test ends.
 */
#include "apps/dezaru/dezaru.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "apps/dezaru/agent.h"
#include "apps/dezaru/model_server_testing.h"
#include "base/json.h"

#include "core/svc/fshost/client.h"
#include "core/svc/fshost/fshost.h"
#include "core/svc/proto.h"
#include "desktop/deskenv/deskenv.h"

namespace zelko::dezaru {
namespace {

// Gives each test a new file host, since gtest builds a new fixture object per test. The host is a
// member, so it exists before SetUp refers to it and is destroyed only after TearDown has dropped
// the caller.
class KeyFile : public ::testing::Test {
  protected:
    void SetUp() override { deskenv::SetSvc(std::make_shared<svc::DirectCaller>(*host_)); }
    void TearDown() override { deskenv::SetSvc(nullptr); }

    std::unique_ptr<svc::FsHost> host_ = svc::NewFsHost();
};

TEST_F(KeyFile, ReadTrimmedOrTheFolderIsMadeForIt) {
    // No key file: an empty key, and the folder is there for the user to put one in.
    EXPECT_EQ(LoadKey(), "");
    auto dir = svc::FsClient(*deskenv::Svc()).Stat(kKeyDir);
    ASSERT_TRUE(dir.ok()) << dir.error().Message();
    EXPECT_TRUE(dir.value().IsDir);

    // White space on both sides, line breaks included, shows that the key is trimmed at both ends.
    ASSERT_TRUE(host_->EnsureFile(kKeyFile, "  sk-test-123 \n\n").ok());
    EXPECT_EQ(LoadKey(), "sk-test-123");
    // The key and its folder are the owner's alone once read.
    EXPECT_EQ(svc::FsClient(*deskenv::Svc()).Stat(kKeyFile)->Perm, "rw-------");
    EXPECT_EQ(svc::FsClient(*deskenv::Svc()).Stat(kKeyDir)->Perm, "rwx------");

    // Without a service caller nothing is read.
    deskenv::SetSvc(nullptr);
    // The key file is still on the host, so the empty result comes from the missing caller and not
    // from a missing file.
    EXPECT_EQ(LoadKey(), "");
}

// Converse against a server of the test's own, reached through DEZARU_BASE_URL.
class ConverseAt : public ::testing::Test {
  protected:
    // May be called several times in one test: the new server replaces the old one, and the last
    // argument of setenv lets the new address overwrite the old.
    void start(const std::string& script) {
        server_ = std::make_unique<testing::ModelServer>(ZELKO_MODEL_SERVER, script);
        ASSERT_EQ(::setenv("DEZARU_BASE_URL", server_->URL().c_str(), 1), 0);
    }
    void TearDown() override { ::unsetenv("DEZARU_BASE_URL"); }
    Reply ask(const std::vector<Turn>& turns, const base::CancelToken* stop = nullptr) {
        // The pieces add up over all calls in a test, as nothing clears them.
        return Converse(stop, "sk-chat", "be kind", turns,
                        [this](std::string_view p) { pieces_.emplace_back(p); });
    }

    std::unique_ptr<testing::ModelServer> server_;
    std::vector<std::string> pieces_;
};

std::string fixture(std::string_view name) {
    std::ifstream in(std::string(ZELKO_MODEL_SCRIPTS) + "/" + std::string(name));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A value that cannot be encoded becomes a marker text, so the comparison fails with something
// readable.
std::string encode(const base::json::Value& v) {
    auto s = base::json::Marshal(v);
    return s.ok() ? s.value() : "<unencodable>";
}

TEST_F(ConverseAt, StreamsTheAnswerAndSendsTheTurns) {
    start(fixture("ask.json"));
    // Three turns are the shortest list that has an assistant turn and still ends on the user's.
    const Reply r = ask({{"user", "how?"}, {"assistant", "with what?"}, {"user", "C++"}});
    ASSERT_FALSE(r.Err.has_value()) << r.Err->Message();
    EXPECT_EQ(r.Text, "Use a loop.");
    EXPECT_EQ(pieces_, (std::vector<std::string>{"Use ", "a loop."}));  // thinking is not shown
    const auto reqs = server_->Requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].Find("error"), nullptr) << encode(reqs[0]);
    EXPECT_EQ(reqs[0].Find("path")->Text(), "/v1/messages");
    const auto* h = reqs[0].Find("headers");
    // The server records only the key's presence and length; "sk-chat" has 7 characters.
    EXPECT_EQ(encode(*h->Find("x-api-key")), R"({"present":true,"length":7})");
    EXPECT_EQ(h->Find("dezaru-version")->Text(), "2023-06-01");
    EXPECT_EQ(h->Find("dezaru-beta"), nullptr);
    EXPECT_EQ(h->Find("accept")->Text(), "text/event-stream");
    // Compared as text, so the order of the members counts as well as their values. Moving a key
    // in askBody makes this fail.
    EXPECT_EQ(encode(*reqs[0].Find("body")),
              R"({"model":"dezaru-opus-5","max_tokens":16384,"stream":true,"system":"be kind",)"
              R"("thinking":{"type":"adaptive"},"output_config":{"effort":"medium"},)"
              R"("messages":[{"role":"user","content":"how?"},)"
              R"({"role":"assistant","content":"with what?"},{"role":"user","content":"C++"}]})");
}

TEST_F(ConverseAt, AskStreamIsTheEditorsQuestion) {
    start(fixture("ask.json"));
    std::string streamed;
    const Reply r = AskStream("sk-ed", "File contents:\n\nx\n\nQuestion: why?",
                              [&](std::string_view p) { streamed += p; });
    ASSERT_FALSE(r.Err.has_value()) << r.Err->Message();
    EXPECT_EQ(streamed, "Use a loop.");
    const auto reqs = server_->Requests();
    const auto* body = reqs.at(0).Find("body");
    // AskStream takes no system prompt from its caller, so the constant must show up here.
    EXPECT_EQ(body->Find("system")->Text(), kAskSystemPrompt);
    EXPECT_EQ(encode(*body->Find("messages")),
              R"([{"role":"user","content":"File contents:\n\nx\n\nQuestion: why?"}])");
}

// Sends several messages to one echo server, first through Converse and then through the Agent.
TEST(EchoServer, AnswersEveryMessageOnBothProtocols) {
    testing::ModelServer echo(ZELKO_MODEL_SERVER, "fixed answer", /*echo=*/true);
    ASSERT_EQ(::setenv("DEZARU_BASE_URL", echo.URL().c_str(), 1), 0);
    for (int i = 0; i < 2; ++i) {
        // An empty system prompt and a null callback are both allowed; the answer then comes back
        // only in the Reply.
        const Reply r = Converse(nullptr, "k", "", {{"user", "hi"}}, nullptr);
        ASSERT_FALSE(r.Err.has_value()) << r.Err->Message();
        EXPECT_EQ(r.Text, "fixed answer");
    }
    ::unsetenv("DEZARU_BASE_URL");
    // The variable is unset by now, so the agent finds the server through its own BaseURL, which
    // includes "/v1".
    Agent a;
    a.BaseURL = echo.URL() + "/v1";
    a.Model = "m";
    std::string text;
    a.OnText = [&](std::string_view t) { text += t; };
    base::CancelToken ctx;
    ASSERT_TRUE(a.Run(ctx, "hello").ok());
    EXPECT_EQ(text, "fixed answer");
    // Two requests from the loop and one from the agent's run.
    EXPECT_EQ(echo.Requests().size(), 3u);
}

TEST(Converse, RefusedBeforeAnythingIsSent) {
    // Nothing listens at this address: a request would fail with another text.
    ASSERT_EQ(::setenv("DEZARU_BASE_URL", "http://127.0.0.1:1", 1), 0);
    struct Case {
        const char* key;
        std::vector<Turn> turns;
        const char* err;
    };
    // The cases follow the order of the checks: the key, the empty list, the alternation, the last
    // turn. The blank key of spaces and line breaks must fail like the empty one.
    const Case cases[] = {
        {"", {{"user", "hi"}}, "no API key"},
        {" \t\n", {{"user", "hi"}}, "no API key"},
        {"k", {}, "no messages"},
        {"k",
         {{"user", "a"}, {"user", "b"}},
         R"(turn 1 is "user", want "assistant" — turns must start with "user" and alternate)"},
        {"k",
         {{"assistant", "a"}},
         R"(turn 0 is "assistant", want "user" — turns must start with "user" and alternate)"},
        {"k",
         {{"user", "a"}, {"assistant", "b"}},
         "conversation ends on an assistant turn; the last turn must be the user's"},
    };
    for (const Case& c : cases) {
        int pieces = 0;
        // The callback counts its calls, which must stay at 0 because no request is made.
        const Reply r =
            Converse(nullptr, c.key, "system", c.turns, [&](std::string_view) { pieces++; });
        ASSERT_TRUE(r.Err.has_value()) << c.err;
        EXPECT_EQ(r.Err->Message(), c.err);
        EXPECT_EQ(r.Text, "");
        EXPECT_EQ(pieces, 0);
    }
    ::unsetenv("DEZARU_BASE_URL");
}

// Sets the failures that keep the text received so far against those that drop it.
TEST_F(ConverseAt, FailuresKeepOnlyWhatTheyShould) {
    using namespace testing;
    struct Case {
        const char* name;
        std::string entry;
        const char* text;  // what comes back beside the error
        const char* err;
    };
    // An error event keeps the text before it, so "Partial" comes back. A refusal drops its text
    // although the pieces were already streamed. With another status than 200 no line reaches the
    // reader, so there is no text to keep.
    const Case cases[] = {
        {"error event after text",
         Entry({MessageStart(), TextBlock(0, "Partial"),
                R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})"}),
         "Partial", "overloaded_error: Overloaded"},
        {"error event without an object",
         Entry({MessageStart(), TextBlock(0, "P"), R"({"type":"error"})"}), "P", "stream error"},
        {"refusal after text", TextReply("I will not", "refusal"), "",
         "request refused by the model"},
        {"no text", Entry({MessageStart(), MessageDelta("end_turn")}), "",
         "empty response (stop_reason: end_turn)"},
        {"no text, no stop", Entry({MessageStart()}), "", "empty response (stop_reason: )"},
        {"status",
         R"({"protocol":"messages","status":529,"body":{"type":"error",)"
         R"("error":{"type":"overloaded_error","message":"Overloaded"}}})",
         "", "overloaded_error: Overloaded"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each case, so that every script begins with its own first entry.
        start(Script({c.entry}));
        const Reply r = ask({{"user", "hi"}});
        ASSERT_TRUE(r.Err.has_value());
        EXPECT_EQ(r.Err->Message(), c.err);
        EXPECT_EQ(r.Text, c.text);
    }
    // A cut stream is a read error: the text that came before the cut comes back with it.
    start(fixture("cut.json"));
    const Reply cut = ask({{"user", "hi"}});
    // Only the presence of an error is checked, since its wording is the transport's and not set
    // by Converse.
    ASSERT_TRUE(cut.Err.has_value());
    EXPECT_EQ(cut.Text, "Half");
}

TEST_F(ConverseAt, StopEndsTheStreamWithWhatArrived) {
    using namespace testing;
    // The 5000 ms delay is far beyond the 2 s limit checked at the end, so the test passes only if
    // the stop cuts the wait short.
    start(Script({Entry({MessageStart(), TextBlock(0, "so far"), MessageDelta("end_turn")},
                        R"("delays_ms": {"4": 5000})")}));
    base::CancelToken stop;
    const auto t0 = std::chrono::steady_clock::now();
    std::thread canceller;
    const Reply r = Converse(&stop, "k", "", {{"user", "hi"}}, [&](std::string_view) {
        // The callback may run once per piece, and assigning to a thread that is still joinable
        // would end the program.
        if (canceller.joinable()) return;
        // Cancelled from a second thread because the callback runs on the one inside Converse. The
        // 50 ms let that thread return to waiting for the stream, so the stop meets a read in
        // progress.
        canceller = std::thread([&stop] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            stop.Cancel();
        });
    });
    // Joined before the first ASSERT, which may leave the function: destroying a joinable thread
    // ends the program, and the thread still uses the token. Without any text no thread was
    // started, hence the test.
    if (canceller.joinable()) canceller.join();
    ASSERT_TRUE(r.Err.has_value());
    EXPECT_TRUE(base::IsCanceled(*r.Err)) << r.Err->Message();
    EXPECT_EQ(r.Text, "so far");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
}

}  // namespace
}  // namespace zelko::dezaru
