// The agent's request on the Messages API and the reading of its event stream.

#include <algorithm>
#include <map>

#include "apps/dezaru/internal/model.h"
#include "base/fmt.h"
#include "base/strconv.h"

namespace zelko::dezaru::internal {

namespace {

using base::json::Value;

// Send passes no model name, so this constant alone picks the model on this route, while
// SendOpenAI reads a.Model.
constexpr std::string_view kAgentModel = "dezaru-opus-5-5";
// One header value, its names joined by commas without spaces. They go with three parts of the
// body below: "fallbacks", the thinking display "updates" and the compaction edit, so change
// header and body together.
constexpr std::string_view kBeta =
    "server-side-fallback-2026-07-01,thinking-display-updates-2026-08-18,compact-2026-01-12";

}  // namespace

// Keys come out in the order of the calls, and each Begin needs its End. An empty system text or
// tool list leaves its key out instead of sending an empty value.
base::Result<std::string> AgentRequestBody(const std::string& system,
                                           const std::vector<Tool>& tools,
                                           const std::vector<agentMessage>& history) {
    base::json::Writer w;
    w.BeginObject();
    w.Key("model");
    w.String(kAgentModel);
    w.Key("max_tokens");
    w.Int(kAgentMaxTokens);
    w.Key("stream");
    w.Bool(true);
    if (!system.empty()) {
        w.Key("system");
        w.String(system);
    }
    w.Key("thinking");
    w.BeginObject();
    w.Key("type");
    w.String("adaptive");
    w.Key("display");
    w.String("updates");
    w.EndObject();
    w.Key("output_config");
    w.BeginObject();
    w.Key("effort");
    w.String("high");
    w.EndObject();
    w.Key("cache_control");
    w.BeginObject();
    w.Key("type");
    w.String("ephemeral");
    w.EndObject();
    w.Key("fallbacks");
    w.String("default");
    w.Key("context_management");
    w.BeginObject();
    w.Key("edits");
    w.BeginArray();
    w.BeginObject();
    w.Key("type");
    w.String("compact_20260112");
    w.EndObject();
    w.EndArray();
    w.EndObject();
    if (!tools.empty()) {
        w.Key("tools");
        w.BeginArray();
        for (const Tool& t : tools) {
            w.BeginObject();
            w.Key("name");
            w.String(t.Name);
            w.Key("description");
            w.String(t.Description);
            w.Key("input_schema");
            base::json::Encode(w, t.Schema);
            w.Key("eager_input_streaming");
            w.Bool(true);
            w.EndObject();
        }
        w.EndArray();
    }
    w.Key("messages");
    w.BeginArray();
    for (const agentMessage& m : history) {
        w.BeginObject();
        w.Key("role");
        w.String(m.Role);
        w.Key("content");
        w.BeginArray();
        // Each block is already one JSON text, as finish returns it, and goes in unchanged. A
        // string that is not valid JSON would spoil the whole body.
        for (const std::string& block : m.Content) w.Raw(block);
        w.EndArray();
        w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    return std::move(w).Finish();
}

// The accept value matches "stream": true in the body. The key header goes out even when apiKey is
// empty, whereas OpenAIHeaders then leaves its own out.
base::http::Headers AgentHeaders(const std::string& apiKey) {
    return {{"x-api-key", apiKey},
            {"dezaru-version", std::string(kAPIVersion)},
            {"dezaru-beta", std::string(kBeta)},
            {"content-type", "application/json"},
            {"accept", "text/event-stream"}};
}

// Usage comes at message_start and again at message_delta, and later figures replace earlier ones
// instead of adding to them. With input 200 and output 1 at the start, then only output 7 in the
// delta, the result is input 200 and output 7.
void AgentStream::mergeUsage(const Value* usage) {
    if (usage == nullptr || !usage->IsObject()) return;
    auto take = [&](std::string_view key, int64_t& into) {
        // A zero does not overwrite, so a later report with a zero count keeps the figure already
        // known.
        if (const int64_t v = integer(usage, key); v != 0) into = v;
    };
    take("input_tokens", input_);
    take("cache_creation_input_tokens", cacheWrite_);
    take("cache_read_input_tokens", cacheRead_);
    take("output_tokens", output_);
    const Value* its = usage->Find("iterations");
    if (its != nullptr && its->IsArray() && !its->Items().empty()) {
        // The newest non-empty list replaces the old one whole; appending would make Finish count
        // an iteration twice.
        iterations_.clear();
        for (const Value& it : its->Items()) {
            iterations_.push_back({std::string(text(&it, "type")), integer(&it, "input_tokens"),
                                   integer(&it, "output_tokens")});
        }
    }
}

// Takes one line and updates the state that Finish reads. Lines without the data prefix,
// unreadable JSON and event types with no branch here, such as content_block_stop, pass without
// effect; only an error event makes the call fail.
base::Result<void> AgentStream::Line(std::string_view line) {
    if (!line.starts_with("data: ")) return {};
    auto parsed = base::json::Parse(line.substr(6));
    if (!parsed.ok() || !parsed->IsObject()) return {};
    const Value& ev = parsed.value();
    const std::string_view type = text(&ev, "type");
    if (type == "message_start") {
        const Value* message = ev.Find("message");
        if (message != nullptr) mergeUsage(message->Find("usage"));
    } else if (type == "message_delta") {
        mergeUsage(ev.Find("usage"));
        const std::string_view stop = text(ev.Find("delta"), "stop_reason");
        if (!stop.empty()) stop_ = std::string(stop);
    } else if (type == "content_block_start") {
        const Value* cb = ev.Find("content_block");
        // finish walks the members of this value, so a block that is not an object is not stored.
        if (cb == nullptr || !cb->IsObject()) return {};
        const int64_t index = integer(&ev, "index");
        Block b;
        b.fields = *cb;
        // Blocks are found by the event's index and not by arrival, so deltas of interleaved
        // blocks each reach their own.
        auto at = std::find_if(blocks_.begin(), blocks_.end(),
                               [&](const auto& e) { return e.first == index; });
        if (at != blocks_.end()) {
            // A second start at the same index begins the block afresh and drops what it had
            // gathered.
            at->second = std::move(b);
        } else {
            blocks_.emplace_back(index, std::move(b));
        }
        // The views point into this event, which is gone when Line returns; a hook that keeps them
        // must copy.
        if (hooks_.onBlock) hooks_.onBlock(text(cb, "type"), text(cb, "name"));
    } else if (type == "content_block_delta") {
        const int64_t index = integer(&ev, "index");
        auto at = std::find_if(blocks_.begin(), blocks_.end(),
                               [&](const auto& e) { return e.first == index; });
        // A delta whose block was never started has nowhere to go and is dropped.
        if (at == blocks_.end()) return {};
        Block& b = at->second;
        const Value* delta = ev.Find("delta");
        const std::string_view kind = text(delta, "type");
        if (kind == "text_delta") {
            const std::string_view piece = text(delta, "text");
            b.text += piece;
            // Set even for an empty piece, so that finish still writes the field; the hook hears
            // only non-empty pieces.
            b.hasText = true;
            if (!piece.empty() && hooks_.onText) hooks_.onText(piece);
        } else if (kind == "thinking_delta") {
            const std::string_view piece = text(delta, "thinking");
            b.thinking += piece;
            b.hasThinking = true;
            if (!piece.empty() && hooks_.onProgress) hooks_.onProgress(piece);
        } else if (kind == "signature_delta") {
            b.signature += text(delta, "signature");
            b.hasSignature = true;
        } else if (kind == "compaction_delta") {
            b.compaction += text(delta, "content");
            b.hasCompaction = true;
        } else if (kind == "input_json_delta") {
            // The pieces are fragments such as {"te and xt":"x"}, which parse only once joined, so
            // decoding waits for finish.
            b.input += text(delta, "partial_json");
        }
    } else if (type == "error") {
        const Value* err = ev.Find("error");
        if (err == nullptr || !err->IsObject()) return base::Error::New("stream error");
        // The TRY in Send's sink passes this on, so the reply fails even if some of its text has
        // already reached the hooks.
        return base::Errorf("%s: %s", text(err, "type"), text(err, "message"));
    }
    return {};
}

// Rebuilds one block as JSON: the fields of its start event, overlaid with what the deltas
// gathered. A start of {"type":"text","text":""} with the pieces "Hel" and "lo" gives a block
// whose text is "Hello".
base::Result<std::string> AgentStream::finish(const Block& b) {
    std::map<std::string, Value> fields;
    for (const auto& m : b.fields.Members()) fields[m.key] = m.value;
    auto join = [&](const char* key, const std::string& acc) {
        // Text already present in the start event stays in front of the pieces.
        fields[key] = Value::String(std::string(text(&b.fields, key)) + acc);
    };
    // A block that got no deltas of a kind keeps that field as it arrived, or stays without it.
    if (b.hasText) join("text", b.text);
    if (b.hasThinking) join("thinking", b.thinking);
    if (b.hasSignature) join("signature", b.signature);
    if (b.hasCompaction) join("content", b.compaction);
    if (text(&b.fields, "type") == "tool_use") {
        auto input = base::json::Parse(base::strconv::TrimSpace(b.input));
        // The start event's input is replaced here. Text that does not parse, such as a call cut
        // off halfway, becomes an empty object so that the block stays valid JSON.
        fields["input"] = input.ok() ? std::move(input).value() : Value::Object();
    }
    base::json::Writer w;
    base::json::Encode(w, fields);
    return std::move(w).Finish();
}

base::Result<ModelTurn> AgentStream::Finish() {
    // Without a stop reason the stream broke off early, and a partial reply must not pass for a
    // whole one.
    if (stop_.empty()) return base::Error::New("stream ended without a stop reason");
    ModelTurn turn;
    turn.StopReason = stop_;
    turn.Used.Requests = 1;
    turn.Used.InputTokens = input_;
    turn.Used.CacheWriteTokens = cacheWrite_;
    turn.Used.CacheReadTokens = cacheRead_;
    turn.Used.OutputTokens = output_;
    for (const Iteration& it : iterations_) {
        // Only compaction passes are added up here, apart from the main token counts.
        if (it.type != "compaction") continue;
        turn.Used.Compactions++;
        turn.Used.CompactionInputTokens += it.input;
        turn.Used.CompactionOutputTokens += it.output;
    }
    // Cached tokens fill the context too: input 200, cache write 0 and cache read 1000 make 1200.
    turn.ContextTokens = input_ + cacheWrite_ + cacheRead_;

    // Sorting comes first because the fallback test below compares positions in the list, which
    // must follow the blocks' indices.
    std::stable_sort(blocks_.begin(), blocks_.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    // A fallback block means the reply restarted on another model: the thinking and tool
    // calls streamed before it belong to the abandoned attempt.
    std::optional<size_t> fallback;
    for (size_t i = 0; i < blocks_.size(); ++i) {
        // The last fallback wins, so the attempts before it are all treated as abandoned.
        if (text(&blocks_[i].second.fields, "type") == "fallback") fallback = i;
    }
    for (size_t i = 0; i < blocks_.size(); ++i) {
        const Block& b = blocks_[i].second;
        const std::string_view type = text(&b.fields, "type");
        // With thinking, tool_use, fallback, text, the first two are dropped and the last two
        // kept. Text streamed before the fallback stays as well.
        if (fallback && i < *fallback &&
            (type == "thinking" || type == "redacted_thinking" || type == "tool_use")) {
            continue;
        }
        turn.Content.push_back(TRY(finish(b)));
        if (type == "tool_use") {
            // The call carries the raw argument text, while the block in Content has it parsed;
            // bad JSON is thus still visible here although the block shows an empty object.
            turn.Calls.push_back({std::string(text(&b.fields, "id")),
                                  std::string(text(&b.fields, "name")),
                                  std::string(base::strconv::TrimSpace(b.input))});
        }
    }
    // Can also arise when the only tool calls stood before a fallback block and were dropped
    // above.
    if (turn.StopReason == "tool_use" && turn.Calls.empty()) {
        return base::Error::New("stop_reason tool_use with no tool call");
    }
    return turn;
}

// Prefers the error object in the body, giving "type: message" without the status number. Any
// other body is shown trimmed after the status, as in "http 502: bad gateway".
base::Error StatusError(int status, std::string_view body) {
    auto parsed = base::json::Parse(body);
    if (parsed.ok() && parsed->IsObject()) {
        const Value* err = parsed->Find("error");
        if (err != nullptr && err->IsObject()) {
            return base::Errorf("%s: %s", text(err, "type"), text(err, "message"));
        }
    }
    return base::Errorf("http %d: %s", status, base::strconv::TrimSpace(body));
}

// Sends the history and feeds each line of the reply to the stream as it arrives, so the hooks
// fire during PostLines and the turn is put together afterwards.
base::Result<ModelTurn> Send(Agent& a, const base::CancelToken& ctx,
                             const std::vector<agentMessage>& history) {
    std::string body = TRY(AgentRequestBody(a.System, a.Tools, history));
    AgentStream stream({a.OnText, a.OnProgress, a.OnBlock});
    base::http::LineSink sink = [&](std::string_view line) -> base::Result<bool> {
        TRY(stream.Line(line));
        return true;
    };
    const base::http::Response resp = TRY(
        PostLines(&ctx, MessagesURL(a.MessagesURL), AgentHeaders(a.APIKey), std::move(body), sink));
    // Checked before Finish, which would otherwise report a missing stop reason and hide the
    // server's own error.
    if (resp.status != 200) return StatusError(resp.status, resp.body);
    ModelTurn turn = TRY(stream.Finish());
    // Reached only by a complete turn; a failed request leaves the agent's totals and context size
    // as they were.
    a.TotalUsage.add(turn.Used);
    a.LastRun.add(turn.Used);
    a.ContextTokens = turn.ContextTokens;
    return turn;
}

}  // namespace zelko::dezaru::internal
