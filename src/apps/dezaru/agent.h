#pragma once

// The model client's agent: one conversation with a model, driven one user message at a time
// through a tool-calling loop. Run sends the conversation, streams the reply, runs the tools
// the reply asks for, sends their results back, and repeats until the model ends its turn.
// Nothing here starts a thread: everything runs on the caller's thread, and another thread
// stops a run only by cancelling the token the run was given.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/sync.h"

namespace zelko::dezaru {

// The errors a run ends with when it was cancelled, or paused at its tool-call budget. The
// pause error wraps ErrPaused; test with base::Is.
const base::Error& ErrInterrupted();  // "interrupted"
const base::Error& ErrPaused();       // "paused"

// One tool call as the permission hook and the display hooks see it.
struct ToolCall {
    std::string Name;
    base::json::Value Input;  // the decoded input object
};

// What a tool gives back.
struct ToolResult {
    std::string Output;
    std::optional<base::Error> Err;
};

// One tool offered to the model. Schema is the input's JSON schema: "type" "object",
// "properties" (field name to an object with at least "type"), "required" (a list of names).
struct Tool {
    std::string Name;
    std::string Description;
    base::json::Value Schema;
    // The output text and, on failure, an error; both reach the model (the output, a line
    // feed when it is not empty, then "error: " and the error's text).
    std::function<ToolResult(const base::CancelToken& ctx, const base::json::Value& input)> Run;
};

// Token counters. Adding one into another adds them field by field.
struct Usage {
    int64_t Requests = 0;
    int64_t InputTokens = 0;
    int64_t CacheWriteTokens = 0;
    int64_t CacheReadTokens = 0;
    int64_t OutputTokens = 0;
    int64_t CompactionInputTokens = 0;
    int64_t CompactionOutputTokens = 0;
    int64_t Compactions = 0;

    void add(const Usage& other);
    // Dollars at 4 per million input tokens, 5 per million cache writes, 0.2 per million
    // cache reads and 20 per million output tokens; compaction tokens priced as input and
    // output.
    double Cost() const;
};

// One raw JSON content block of the conversation, held as its encoded text.
struct agentMessage {
    std::string Role;                  // "user" or "assistant"
    std::vector<std::string> Content;  // raw JSON content blocks
};

// The Messages API's base address when nothing sets it, and the setting in force:
// DEZARU_BASE_URL of the process environment when it is not empty, else the default.
inline constexpr std::string_view kDefaultMessagesBase = "https://api.dezaru.com";
std::string MessagesBase();

class Agent {
  public:
    std::string APIKey;
    std::string System;
    std::vector<Tool> Tools;
    // Empty: the Messages API. Otherwise an OpenAI-compatible server's base URL.
    std::string BaseURL;
    std::string Model;  // required with BaseURL
    // The Messages API's base address (the DEZARU_BASE_URL setting, which the shell takes
    // from its session first); empty: MessagesBase(). The path and headers never change.
    std::string MessagesURL;

    std::function<std::optional<base::Error>(const ToolCall&)> Permit;
    std::function<bool(int64_t calls)> Continue;
    std::function<void(std::string_view)> OnText;
    std::function<void(std::string_view)> OnProgress;
    std::function<void()> OnRequest;
    std::function<void(std::string_view kind, std::string_view name)> OnBlock;
    std::function<void(const ToolCall&)> OnToolStart;
    std::function<void(const ToolCall&, std::string_view result, bool isError)> OnToolEnd;

    Usage TotalUsage;  // since the agent was made; never reset here
    Usage LastRun;     // of the latest Run; zeroed when a run starts
    int64_t ContextTokens = 0;

    // Runs one user message to the end of the model's turn.
    base::Result<void> Run(const base::CancelToken& ctx, std::string_view text);
    // Forgets both conversations; the counters keep their values.
    void Reset();
    // True when the Messages API (and its prices) is used.
    bool Billed() const { return BaseURL.empty(); }
    // The number of messages in both conversations together.
    size_t Turns() const;

    // The conversations as the loop holds them; the OpenAI-compatible one as encoded
    // message objects.
    const std::vector<agentMessage>& History() const { return history_; }
    const std::vector<std::string>& OpenAIHistory() const { return oa_; }

  private:
    // The two loops; the flag says whether the first request was answered and acted on, so
    // that Run knows whether to roll the conversation back after a failure.
    base::Result<void> runMessages(const base::CancelToken& ctx, std::string_view text,
                                   bool& progress);
    base::Result<void> runOpenAI(const base::CancelToken& ctx, std::string_view text,
                                 bool& progress);

    std::vector<agentMessage> history_;
    std::vector<std::string> oa_;
};

}  // namespace zelko::dezaru
