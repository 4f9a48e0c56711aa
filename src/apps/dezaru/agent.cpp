/*
 * Carries on a conversation with a model that can call tools, over either of two request formats.
 * Run chooses the format by BaseURL, each with its own stored history, and loops: send the
 * history, store the reply, run the requested tools, store their results, send again, until a
 * reply ends the run. Failures before the first accepted reply take the user's text back out,
 * while later ones keep what was stored so that a following Run can go on from it. RunTool does
 * each call for both formats and turns its failures into result text for the model.
 */
#include "apps/dezaru/agent.h"

#include <cstdlib>
#include <map>

#include "apps/dezaru/internal/model.h"
#include "base/fmt.h"
#include "base/strconv.h"

namespace zelko::dezaru {

namespace {

using base::json::Value;

// The user's text as a content block; its keys in byte order ("text" before "type"), as the
// conversation has always stored it.
std::string userTextBlock(std::string_view text) {
    base::json::Writer w;
    w.BeginObject();
    w.Key("text");
    w.String(text);
    w.Key("type");
    w.String("text");
    w.EndObject();
    return w.Text();
}

std::string toolResultBlock(const std::string& id, const std::string& content, bool isError) {
    base::json::Writer w;
    w.BeginObject();
    w.Key("type");
    w.String("tool_result");
    w.Key("tool_use_id");
    w.String(id);
    w.Key("content");
    w.String(content);
    // The key is written only for failures; a result without it counts as a success.
    if (isError) {
        w.Key("is_error");
        w.Bool(true);
    }
    w.EndObject();
    return w.Text();
}

// A message of the OpenAI-compatible conversation; "content" is always written (null when
// absent), the other two only when set.
std::string oaMessage(std::string_view role, const std::optional<std::string>& content,
                      const std::vector<internal::ToolUse>& calls = {},
                      std::string_view toolCallID = {}) {
    base::json::Writer w;
    w.BeginObject();
    w.Key("role");
    w.String(role);
    w.Key("content");
    if (content) {
        w.String(*content);
    } else {
        w.Null();
    }
    if (!calls.empty()) {
        w.Key("tool_calls");
        w.BeginArray();
        for (const auto& c : calls) {
            w.BeginObject();
            w.Key("id");
            w.String(c.ID);
            w.Key("type");
            w.String("function");
            w.Key("function");
            w.BeginObject();
            w.Key("name");
            w.String(c.Name);
            w.Key("arguments");
            // The format carries arguments as a string holding JSON text, not as a nested object,
            // so the model's raw input goes in unparsed.
            w.String(c.Input);
            w.EndObject();
            w.EndObject();
        }
        w.EndArray();
    }
    if (!toolCallID.empty()) {
        w.Key("tool_call_id");
        w.String(toolCallID);
    }
    w.EndObject();
    return w.Text();
}

// The result stored for a call skipped after a cancel. Both formats expect every tool call to be
// answered under its id, so skipped calls cannot simply be left out.
constexpr std::string_view kNotRun = "not run: the user interrupted";

base::Error pauseError(int64_t calls) {
    return base::Errorf("%w after %d tool calls — say \"continue\" to go on", ErrPaused(), calls);
}

// Asked once a run's tool calls reach its budget: true to go on (the budget then grows by
// another allowance), false to pause.
bool goOn(const Agent& a, int64_t count, int64_t& budget) {
    // Tested after a whole turn, so count may pass the budget. Were the allowance 50, a turn going
    // from 48 to 53 calls would ask once, and a yes would set the next limit to 103, not 100.
    if (count < budget) return true;
    // With no Continue callback set, reaching the budget pauses the run.
    if (!a.Continue || !a.Continue(count)) return false;
    budget = count + internal::kToolBudget;
    return true;
}

}  // namespace

const base::Error& ErrInterrupted() {
    static const base::Error e = base::Error::New("interrupted", base::ErrorCode::Canceled);
    return e;
}

const base::Error& ErrPaused() {
    static const base::Error e = base::Error::New("paused", base::ErrorCode::Unavailable);
    return e;
}

// The variable is read at each call. A value of blanks only counts as unset, and blanks around a
// real value are trimmed.
std::string MessagesBase() {
    const char* env = std::getenv("DEZARU_BASE_URL");
    if (env != nullptr && !base::strconv::TrimSpace(env).empty()) {
        return std::string(base::strconv::TrimSpace(env));
    }
    return std::string(kDefaultMessagesBase);
}

// Sums field by field, so a counter added to Usage must be added here too or it stays out of the
// totals.
void Usage::add(const Usage& o) {
    Requests += o.Requests;
    InputTokens += o.InputTokens;
    CacheWriteTokens += o.CacheWriteTokens;
    CacheReadTokens += o.CacheReadTokens;
    OutputTokens += o.OutputTokens;
    CompactionInputTokens += o.CompactionInputTokens;
    CompactionOutputTokens += o.CompactionOutputTokens;
    Compactions += o.Compactions;
}

// The weights are per million tokens: 100,000 input and 10,000 output tokens give (400,000 +
// 200,000) / 1e6 = 0.6. Compaction tokens weigh the same as ordinary input and output, and the
// request and compaction counts do not enter.
double Usage::Cost() const {
    return (4.0 * double(InputTokens + CompactionInputTokens) + 5.0 * double(CacheWriteTokens) +
            0.2 * double(CacheReadTokens) + 20.0 * double(OutputTokens + CompactionOutputTokens)) /
           1e6;
}

base::Result<void> Agent::Run(const base::CancelToken& ctx, std::string_view text) {
    LastRun = {};
    // Wrapped in a lambda so that every early return still passes the cancel check at the end.
    auto run = [&]() -> base::Result<void> {
        bool progress = false;
        if (!BaseURL.empty()) {
            if (Model.empty()) return base::Errorf("no model named for %s", BaseURL);
            const size_t mark = oa_.size();
            auto r = runOpenAI(ctx, text, progress);
            // Cuts off the user's message when no reply was accepted, so sending the same text
            // again does not store it twice.
            if (!r.ok() && !progress) oa_.resize(mark);
            return r;
        }
        if (base::strconv::TrimSpace(APIKey).empty()) return base::Error::New("no API key");
        // A history that ends with tool results gets the text joined to that message; a
        // failure without progress takes both the message count and its blocks back.
        const size_t mark = history_.size();
        std::optional<size_t> blocks;
        // The case after a pause or an interrupt, when tool results are the last thing stored.
        if (!history_.empty() && history_.back().Role == "user") {
            blocks = history_.back().Content.size();
        }
        auto r = runMessages(ctx, text, progress);
        if (!r.ok() && !progress) {
            // With 4 messages, the last holding 2 results, the new text becomes its third block:
            // the count stays 4 and the block list goes back to 2. If the text was a message of
            // its own, this line alone removes it.
            history_.resize(mark);
            if (blocks) history_.back().Content.resize(*blocks);
        }
        return r;
    };
    auto r = run();
    if (r.ok()) return {};
    // A cancel can surface as some other failure, such as a broken request, and is reported
    // uniformly here. A run that succeeded stays a success even if canceled at the end.
    if (ctx.IsCanceled()) return ErrInterrupted();
    return r;
}

base::Result<void> Agent::runMessages(const base::CancelToken& ctx, std::string_view text,
                                      bool& progress) {
    // Joining the text to the tool results keeps two user messages from following each other.
    if (!history_.empty() && history_.back().Role == "user") {
        history_.back().Content.push_back(userTextBlock(text));
    } else {
        history_.push_back({"user", {userTextBlock(text)}});
    }
    int64_t budget = internal::kToolBudget;
    int64_t count = 0;
    for (;;) {
        if (OnRequest) OnRequest();
        // An error leaves the function here with progress as it stands: false on the first
        // request, so Run undoes the text, and true later, so finished turns remain.
        internal::ModelTurn turn = TRY(internal::Send(*this, ctx, history_));
        if (turn.StopReason == "refusal") {
            return base::Error::New("request declined by the model's safety checks");
        }
        // Returns before the reply is stored, so one that was cut off never enters the history.
        if (turn.StopReason == "max_tokens") {
            return base::Errorf("reply hit the %d-token limit before finishing",
                                internal::kAgentMaxTokens);
        }
        progress = true;
        // NOTE: a reply without any block is not stored: the API refuses an assistant
        // message with empty content in every later request of the conversation.
        if (!turn.Content.empty()) history_.push_back({"assistant", std::move(turn.Content)});
        if (turn.StopReason == "tool_use") {
            agentMessage results{"user", {}};
            // The reply's content was moved into the history above; Calls is a separate member and
            // still whole.
            for (const auto& call : turn.Calls) {
                if (ctx.IsCanceled()) {
                    results.Content.push_back(toolResultBlock(call.ID, std::string(kNotRun), true));
                    continue;
                }
                const internal::CallResult r = internal::RunTool(*this, ctx, call);
                results.Content.push_back(toolResultBlock(call.ID, r.text, r.isError));
            }
            // Stored before the cancel and budget exits below, so the history never ends on tool
            // calls without answers.
            history_.push_back(std::move(results));
            if (ctx.IsCanceled()) return ErrInterrupted();
            count += static_cast<int64_t>(turn.Calls.size());
            if (!goOn(*this, count, budget)) return pauseError(count);
            continue;
        }
        // The turn is not finished: the extended history is sent again, with no tool calls counted
        // against the budget. Any stop reason not handled above ends the run as a success.
        if (turn.StopReason == "compaction" || turn.StopReason == "pause_turn") continue;
        return {};
    }
}

base::Result<void> Agent::runOpenAI(const base::CancelToken& ctx, std::string_view text,
                                    bool& progress) {
    oa_.push_back(oaMessage("user", std::string(text)));
    int64_t budget = internal::kToolBudget;
    int64_t count = 0;
    for (;;) {
        if (OnRequest) OnRequest();
        internal::ModelTurn turn = TRY(internal::SendOpenAI(*this, ctx, oa_));
        if (turn.StopReason == "length") {
            return base::Error::New("reply hit the model's output limit before finishing");
        }
        progress = true;
        std::optional<std::string> content;
        // Content stays null only for a reply of tool calls without text; a reply with neither is
        // stored as an empty string.
        if (!turn.Text.empty() || turn.Calls.empty()) content = turn.Text;
        oa_.push_back(oaMessage("assistant", content, turn.Calls));
        // Unlike runMessages, the end is recognised by the absence of calls, not by the stop
        // reason.
        if (turn.Calls.empty()) return {};
        for (const auto& call : turn.Calls) {
            std::string result(kNotRun);
            // This format's tool message has no error flag, so only the text is kept and a failure
            // must be readable from it.
            if (!ctx.IsCanceled()) result = internal::RunTool(*this, ctx, call).text;
            oa_.push_back(oaMessage("tool", result, {}, call.ID));
        }
        if (ctx.IsCanceled()) return ErrInterrupted();
        count += static_cast<int64_t>(turn.Calls.size());
        if (!goOn(*this, count, budget)) return pauseError(count);
    }
}

void Agent::Reset() {
    history_.clear();
    oa_.clear();
}

// Counts stored messages of both formats, tool results included. A question answered after one
// reply with two calls makes 4 in the first format, where the results share a message, and 5 in
// the other.
size_t Agent::Turns() const {
    return history_.size() + oa_.size();
}

namespace internal {

// An empty base falls back to MessagesBase. Trailing slashes are removed first, so "base//"
// becomes "base/v1/messages".
std::string MessagesURL(std::string_view base) {
    std::string b = base.empty() ? MessagesBase() : std::string(base);
    while (b.ends_with('/')) b.pop_back();
    return b + "/v1/messages";
}

// The request holds ctx as a plain pointer, so the token must outlive the call.
base::Result<base::http::Response> PostLines(const base::CancelToken* ctx, const std::string& url,
                                             base::http::Headers headers, std::string body,
                                             const base::http::LineSink& line) {
    base::http::ClientOptions options;
    options.timeout = kRequestTimeout;
    base::http::Request req;
    req.method = "POST";
    req.url = url;
    req.headers = std::move(headers);
    req.body = std::move(body);
    req.cancel = ctx;
    return base::http::Client(options).DoLines(req, line);
}

// Keeps the start and the end, where the outcome of a command often stands. Were the limit 100, a
// text of 130 bytes would keep its first 50 and last 50 and report 30 cut; the note comes on top
// of the limit.
std::string Clip(std::string text) {
    if (text.size() <= kClipBytes) return text;
    constexpr size_t kHalf = kClipBytes / 2;
    std::string out = text.substr(0, kHalf);
    out += base::Sprintf("\n\n[… %d bytes cut — narrow the command to see them …]\n\n",
                         text.size() - kClipBytes);
    out += text.substr(text.size() - kHalf);
    return out;
}

base::Result<Value> ValidateInput(const Value& schema, std::string_view raw) {
    std::string_view text = base::strconv::TrimSpace(raw);
    // Blank input, like a JSON null further down, is taken as an empty object, so a tool without
    // required fields can be called with no arguments.
    if (text.empty()) text = "{}";
    auto parsed = base::json::Parse(text);
    if (!parsed.ok()) return base::Errorf("input is not a JSON object: %v", parsed.error());
    Value input = std::move(parsed).value();
    if (input.IsNull()) input = Value::Object();
    if (!input.IsObject()) {
        // The decoder's own words for a value of the wrong kind.
        auto asMap = base::json::Unmarshal<std::map<std::string, Value>>(text);
        if (asMap.ok()) return base::Error::New("input is not a JSON object");
        return base::Errorf("input is not a JSON object: %v", asMap.error());
    }
    // Checks presence only; the value's type is looked at below, and only where the schema
    // describes the field.
    if (const Value* required = schema.Find("required"); required && required->IsArray()) {
        for (const Value& name : required->Items()) {
            if (!name.IsString()) continue;
            if (input.Find(name.Text()) == nullptr) {
                return base::Errorf("missing required field %q", name.Text());
            }
        }
    }
    const Value* props = schema.Find("properties");
    if (props == nullptr || !props->IsObject()) return input;
    // Walks the fields given, not those in the schema: one the schema does not describe passes
    // through unchanged.
    for (const auto& m : input.Members()) {
        const Value* prop = props->Find(m.key);
        if (prop == nullptr || !prop->IsObject()) continue;
        const Value* type = prop->Find("type");
        if (type == nullptr || !type->IsString()) continue;
        const std::string& want = type->Text();
        // Starts true, so a type not named below, such as "array", is accepted without a check.
        bool fits = true;
        if (want == "string") {
            fits = m.value.IsString();
        } else if (want == "number" || want == "integer") {
            fits = m.value.IsNumber();
        } else if (want == "boolean") {
            fits = m.value.IsBool();
        }
        if (!fits) return base::Errorf("field %q must be a %s", m.key, want);
    }
    return input;
}

// The steps run in a fixed order: find the tool, check the input, ask Permit, run, report. An
// unknown tool or bad input returns before any callback fires.
CallResult RunTool(Agent& a, const base::CancelToken& ctx, const ToolUse& call) {
    const Tool* tool = nullptr;
    for (const Tool& t : a.Tools) {
        if (t.Name == call.Name) {
            tool = &t;
            break;
        }
    }
    if (tool == nullptr) return {"unknown tool: " + call.Name, true};
    auto input = ValidateInput(tool->Schema, call.Input);
    if (!input.ok()) {
        // Sends back both the reason and the input as received, so the model can see what to
        // correct.
        base::json::Writer w;
        w.BeginObject();
        w.Key("INVALID_INPUT");
        w.String(input.error().Message());
        w.Key("received");
        w.String(call.Input);
        w.EndObject();
        return {w.Text(), true};
    }
    ToolCall tc{call.Name, std::move(input).value()};
    if (a.Permit) {
        if (auto denied = a.Permit(tc)) {
            // A denied call reports an end without a start, so an OnToolEnd handler must not count
            // on an earlier OnToolStart.
            if (a.OnToolEnd) a.OnToolEnd(tc, denied->Message(), true);
            return {denied->Message(), true};
        }
    }
    if (a.OnToolStart) a.OnToolStart(tc);
    ToolResult r = tool->Run(ctx, tc.Input);
    std::string out = std::move(r.Output);
    // Output comes first: "a" with error "x" gives "a\nerror: x".
    if (r.Err) {
        if (!out.empty()) out += "\n";
        out += "error: " + r.Err->Message();
    }
    // Clipped after the error is added, so the error sits at the tail, the part Clip keeps.
    out = Clip(std::move(out));
    const bool isError = r.Err.has_value();
    if (a.OnToolEnd) a.OnToolEnd(tc, out, isError);
    // Filled in after OnToolEnd, so the callback sees the empty text while the model gets the
    // placeholder.
    if (out.empty()) out = "(no output)";
    return {std::move(out), isError};
}

}  // namespace internal

}  // namespace zelko::dezaru
