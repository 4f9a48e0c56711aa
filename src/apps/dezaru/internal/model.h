#pragma once

// The model client's pieces below the Agent: the request bodies, the stream readers of both
// protocols, the error decoding of error replies, and the checks the loop applies to a tool
// call. Shared by agent.cpp, messages.cpp, openai.cpp and dezaru.cpp, and tested directly.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/dezaru/agent.h"
#include "base/error.h"
#include "base/http.h"
#include "base/json.h"
#include "base/sync.h"

namespace zelko::dezaru::internal {

// The token limit of the agent's requests, also named in the error of a reply that hit it.
inline constexpr int64_t kAgentMaxTokens = 64000;
// The tool calls a run makes before it asks whether to go on, and the size of each further
// allowance.
inline constexpr int64_t kToolBudget = 25;
// Tool output longer than this is cut in its middle before it reaches the model.
inline constexpr size_t kClipBytes = 30000;
// The time limit of one model request, the streamed body included.
inline constexpr base::Duration kRequestTimeout = std::chrono::seconds(300);
// The Messages API's version header.
inline constexpr std::string_view kAPIVersion = "2023-06-01";

// A string member of `v`, empty when `v` is null or the member is absent or not a string.
inline std::string_view text(const base::json::Value* v, std::string_view key) {
    if (v == nullptr) return {};
    const base::json::Value* m = v->Find(key);
    return m != nullptr && m->IsString() ? std::string_view(m->Text()) : std::string_view();
}

// An integer member of `v`, 0 when absent, not a number or out of range.
inline int64_t integer(const base::json::Value* v, std::string_view key) {
    if (v == nullptr) return 0;
    const base::json::Value* m = v->Find(key);
    if (m == nullptr || !m->IsNumber()) return 0;
    return m->AsInt64().value_or(0);
}

// The hooks a stream reader calls while a reply arrives; each may be empty.
struct StreamHooks {
    std::function<void(std::string_view)> onText;
    std::function<void(std::string_view)> onProgress;
    std::function<void(std::string_view kind, std::string_view name)> onBlock;
};

// One tool call of a reply: its id, the tool's name and the raw input text.
struct ToolUse {
    std::string ID;
    std::string Name;
    std::string Input;
};

// A reply of either protocol as the loop gets it.
struct ModelTurn {
    std::vector<std::string> Content;  // Messages API: the finished blocks, raw JSON
    std::string Text;                  // OpenAI-compatible: the answer text
    std::vector<ToolUse> Calls;
    std::string StopReason;  // or the finish reason
    Usage Used;
    int64_t ContextTokens = 0;
};

// The Messages API endpoint under `base` (the setting's value; empty: MessagesBase()).
std::string MessagesURL(std::string_view base);

// Posts `body` as JSON with `headers` and, on status 200, hands every body line to
// `line`. Another status's body is returned in the response.
base::Result<base::http::Response> PostLines(const base::CancelToken* ctx, const std::string& url,
                                             base::http::Headers headers, std::string body,
                                             const base::http::LineSink& line);

// ---- the Messages API ----

// The agent's request body: the tools and the history as the table of fields orders them.
base::Result<std::string> AgentRequestBody(const std::string& system,
                                           const std::vector<Tool>& tools,
                                           const std::vector<agentMessage>& history);
// Its headers; the key goes in unchanged.
base::http::Headers AgentHeaders(const std::string& apiKey);

// Reads the agent's event stream, one line at a time.
class AgentStream {
  public:
    explicit AgentStream(StreamHooks hooks) : hooks_(std::move(hooks)) {}
    // One line of the body; an "error" event fails it, which ends the reading.
    base::Result<void> Line(std::string_view line);
    // The reply, once the body has ended without a read error.
    base::Result<ModelTurn> Finish();

  private:
    struct Block {
        base::json::Value fields;  // the start event's block, an object
        std::string text, thinking, signature, input, compaction;
        bool hasText = false, hasThinking = false, hasSignature = false, hasCompaction = false;
    };
    struct Iteration {
        std::string type;
        int64_t input = 0, output = 0;
    };
    void mergeUsage(const base::json::Value* usage);
    static base::Result<std::string> finish(const Block& b);

    StreamHooks hooks_;
    std::vector<std::pair<int64_t, Block>> blocks_;  // by index, as they started
    std::string stop_;
    int64_t input_ = 0, cacheWrite_ = 0, cacheRead_ = 0, output_ = 0;
    std::vector<Iteration> iterations_;
};

// The error of a Messages API reply with another status than 200: "<type>: <message>" from an
// API error object, else "http <status>: <body trimmed>".
base::Error StatusError(int status, std::string_view body);

// One request of the agent on the Messages API: on success the reply's usage is already in
// TotalUsage and LastRun and ContextTokens set.
base::Result<ModelTurn> Send(Agent& a, const base::CancelToken& ctx,
                             const std::vector<agentMessage>& history);

// ---- the OpenAI-compatible API ----

// The request body and its headers (authorization only with a key).
base::Result<std::string> OpenAIRequestBody(const std::string& model, const std::string& system,
                                            const std::vector<Tool>& tools,
                                            const std::vector<std::string>& messages);
base::http::Headers OpenAIHeaders(const std::string& apiKey);
// The base URL without its trailing slashes, then "/chat/completions".
std::string ChatCompletionsURL(std::string_view base);

class OpenAIStream {
  public:
    explicit OpenAIStream(StreamHooks hooks) : hooks_(std::move(hooks)) {}
    // One line; false once "[DONE]" ends the reading; an error chunk fails it.
    base::Result<bool> Line(std::string_view line);
    base::Result<ModelTurn> Finish();

  private:
    struct Pending {
        int64_t index = 0;
        std::string id, name, arguments;
    };
    StreamHooks hooks_;
    std::vector<Pending> calls_;  // in the order first seen
    std::string text_;
    bool textStarted_ = false;
    bool done_ = false;
    std::string finish_;
    Usage usage_;
    int64_t prompt_ = 0;
};

// "model server: HTTP <status>: <detail>" from the first 4096 bytes of an error reply.
base::Error OAStatusError(int status, std::string_view body);

// One request on the OpenAI-compatible server, with the usage counted as Send counts it.
base::Result<ModelTurn> SendOpenAI(Agent& a, const base::CancelToken& ctx,
                                   const std::vector<std::string>& messages);

// ---- tool calls ----

// Text of at most kClipBytes stays whole; longer text keeps its first and last 15,000 bytes
// around a note of how many bytes were left out.
std::string Clip(std::string text);
// The raw input of a call checked against a tool's schema; the decoded object on success.
base::Result<base::json::Value> ValidateInput(const base::json::Value& schema,
                                              std::string_view raw);
// The result text and error flag of one call.
struct CallResult {
    std::string text;
    bool isError = false;
};
CallResult RunTool(Agent& a, const base::CancelToken& ctx, const ToolUse& call);

}  // namespace zelko::dezaru::internal
