// The agent's request on an OpenAI-compatible chat-completions server and the reading of its
// streamed chunks.

#include <algorithm>

#include "apps/dezaru/internal/model.h"
#include "base/fmt.h"
#include "base/strconv.h"

namespace zelko::dezaru::internal {

namespace {

using base::json::Value;

// How much of an error reply is read, and how much of a plain-text one is shown.
constexpr size_t kErrorBodyBytes = 4096;
// Counted in bytes after trimming. A message taken from a JSON error is not cut to this length.
constexpr size_t kErrorDetailBytes = 300;

}  // namespace

// Each message is a finished JSON text and goes in unchanged. The system prompt is not part of
// that list; it is written as the first message of each request, or left out when empty.
base::Result<std::string> OpenAIRequestBody(const std::string& model, const std::string& system,
                                            const std::vector<Tool>& tools,
                                            const std::vector<std::string>& messages) {
    base::json::Writer w;
    w.BeginObject();
    w.Key("model");
    w.String(model);
    w.Key("stream");
    w.Bool(true);
    // Asks for the usage figures that Line reads; without them usage_ stays at its defaults.
    w.Key("stream_options");
    w.BeginObject();
    w.Key("include_usage");
    w.Bool(true);
    w.EndObject();
    w.Key("messages");
    w.BeginArray();
    if (!system.empty()) {
        w.BeginObject();
        w.Key("role");
        w.String("system");
        w.Key("content");
        w.String(system);
        w.EndObject();
    }
    for (const std::string& m : messages) w.Raw(m);
    w.EndArray();
    if (!tools.empty()) {
        w.Key("tools");
        w.BeginArray();
        for (const Tool& t : tools) {
            w.BeginObject();
            w.Key("type");
            w.String("function");
            w.Key("function");
            w.BeginObject();
            w.Key("name");
            w.String(t.Name);
            w.Key("description");
            w.String(t.Description);
            w.Key("parameters");
            base::json::Encode(w, t.Schema);
            w.EndObject();
            w.EndObject();
        }
        w.EndArray();
    }
    w.EndObject();
    return std::move(w).Finish();
}

base::http::Headers OpenAIHeaders(const std::string& apiKey) {
    base::http::Headers h = {{"content-type", "application/json"}, {"accept", "text/event-stream"}};
    // A local server may need no key, and then the header is absent instead of holding an empty
    // token.
    if (!apiKey.empty()) h.emplace_back("authorization", "Bearer " + apiKey);
    return h;
}

std::string ChatCompletionsURL(std::string_view base) {
    while (base.ends_with('/')) base.remove_suffix(1);
    // Trailing slashes are gone by now, so host/v1// gives host/v1/chat/completions.
    return std::string(base) + "/chat/completions";
}

// Returns true to go on, false once the end marker is seen, and an error when the server reports
// one inside the stream. Lines that are not data or not a JSON object are skipped.
base::Result<bool> OpenAIStream::Line(std::string_view line) {
    if (!line.starts_with("data: ")) return true;
    const std::string_view data = base::strconv::TrimSpace(line.substr(6));
    // The marker is not JSON, so it has to be caught before parsing.
    if (data == "[DONE]") {
        done_ = true;
        return false;
    }
    auto parsed = base::json::Parse(data);
    if (!parsed.ok() || !parsed->IsObject()) return true;
    const Value& chunk = parsed.value();
    if (const Value* err = chunk.Find("error"); err != nullptr && err->IsObject()) {
        // A server can fail after its 200 status has gone out, so errors must be looked for in the
        // chunks too.
        return base::Errorf("model server: %s", text(err, "message"));
    }
    if (const Value* usage = chunk.Find("usage"); usage != nullptr && usage->IsObject()) {
        const int64_t prompt = integer(usage, "prompt_tokens");
        const int64_t cached = integer(usage->Find("prompt_tokens_details"), "cached_tokens");
        // Starting from empty makes a repeated report replace the earlier one instead of adding to
        // it. A prompt of 1200 with 1000 cached gives 200 input tokens and 1000 cache reads.
        usage_ = {};
        usage_.Requests = 1;
        // A server that counts more cached tokens than prompt tokens would make a negative
        // count (and a negative cost); the uncached part is then none.
        usage_.InputTokens = std::max<int64_t>(0, prompt - cached);
        usage_.CacheReadTokens = cached;
        usage_.OutputTokens = integer(usage, "completion_tokens");
        // Keeps the full prompt count, cached part included, as the context size.
        prompt_ = prompt;
    }
    const Value* choices = chunk.Find("choices");
    // Checked after usage, since a chunk may carry usage with no choices to read.
    if (choices == nullptr || !choices->IsArray()) return true;
    for (const Value& choice : choices->Items()) {
        const Value* delta = choice.Find("delta");
        // Either field name is accepted; the text goes to the progress hook and is not kept in the
        // turn.
        const std::string reasoning =
            std::string(text(delta, "reasoning")) + std::string(text(delta, "reasoning_content"));
        if (!reasoning.empty() && hooks_.onProgress) hooks_.onProgress(reasoning);
        if (const std::string_view content = text(delta, "content"); !content.empty()) {
            // This stream has no block events, so the first non-empty piece announces the text
            // block, once per reply.
            if (!textStarted_) {
                textStarted_ = true;
                if (hooks_.onBlock) hooks_.onBlock("text", "");
            }
            text_ += content;
            if (hooks_.onText) hooks_.onText(content);
        }
        const Value* calls = delta != nullptr ? delta->Find("tool_calls") : nullptr;
        if (calls != nullptr && calls->IsArray()) {
            for (const Value& c : calls->Items()) {
                const int64_t index = integer(&c, "index");
                // Pieces of one call share an index, and later ones may lack id and name, so the
                // index alone ties them together.
                auto at = std::find_if(calls_.begin(), calls_.end(),
                                       [&](const Pending& p) { return p.index == index; });
                if (at == calls_.end()) {
                    calls_.push_back({index, {}, {}, {}});
                    at = calls_.end() - 1;
                }
                if (const std::string_view id = text(&c, "id"); !id.empty()) {
                    at->id = std::string(id);
                }
                const Value* fn = c.Find("function");
                if (const std::string_view name = text(fn, "name"); !name.empty()) {
                    // Announces the call when its name first arrives; a later name replaces the
                    // stored one without a second announcement.
                    if (at->name.empty() && hooks_.onBlock) hooks_.onBlock("tool_use", name);
                    at->name = std::string(name);
                }
                // Arguments come in fragments and are appended, whereas id and name are replaced.
                at->arguments += text(fn, "arguments");
            }
        }
        if (const std::string_view finish = text(&choice, "finish_reason"); !finish.empty()) {
            finish_ = std::string(finish);
        }
    }
    return true;
}

base::Result<ModelTurn> OpenAIStream::Finish() {
    // Either sign of an end will do: the [DONE] marker or a finish reason. With the marker alone,
    // StopReason is empty.
    if (!done_ && finish_.empty()) return base::Error::New("stream ended without a finish reason");
    std::stable_sort(calls_.begin(), calls_.end(),
                     [](const Pending& x, const Pending& y) { return x.index < y.index; });
    ModelTurn turn;
    turn.Text = text_;
    turn.StopReason = finish_;
    turn.Used = usage_;
    turn.ContextTokens = prompt_;
    for (size_t i = 0; i < calls_.size(); ++i) {
        const Pending& p = calls_[i];
        std::string input(base::strconv::TrimSpace(p.arguments));
        // A tool without parameters may get no argument text, and later readers need valid JSON.
        if (input.empty()) input = "{}";
        // The number is the place after sorting, not the server's index: unnamed calls at 3 and 5
        // become call_0 and call_1.
        turn.Calls.push_back({p.id.empty() ? base::Sprintf("call_%d", i) : p.id, p.name, input});
    }
    return turn;
}

// Takes the message from {"error":{"message":...}} or from {"error":"..."}, and otherwise falls
// back to the trimmed body.
base::Error OAStatusError(int status, std::string_view body) {
    // Cutting comes before parsing, so a JSON body longer than the limit usually fails to parse
    // and is shown as plain text.
    body = body.substr(0, kErrorBodyBytes);
    std::string detail;
    auto parsed = base::json::Parse(body);
    if (parsed.ok() && parsed->IsObject()) {
        const Value* err = parsed->Find("error");
        if (err != nullptr && err->IsObject()) {
            detail = std::string(text(err, "message"));
        } else if (err != nullptr && err->IsString()) {
            detail = err->Text();
        }
    }
    // Also reached when the JSON error has an empty message; the raw body then says more than
    // nothing.
    if (detail.empty()) {
        const std::string_view trimmed = base::strconv::TrimSpace(body);
        detail = std::string(trimmed.substr(0, kErrorDetailBytes));
        if (trimmed.size() > kErrorDetailBytes) detail += "…";
    }
    return base::Errorf("model server: HTTP %d: %s", status, detail);
}

// Follows the same steps as Send, but takes the model and base address from the agent and messages
// that are already whole JSON texts.
base::Result<ModelTurn> SendOpenAI(Agent& a, const base::CancelToken& ctx,
                                   const std::vector<std::string>& messages) {
    std::string body = TRY(OpenAIRequestBody(a.Model, a.System, a.Tools, messages));
    OpenAIStream stream({a.OnText, a.OnProgress, a.OnBlock});
    base::http::LineSink sink = [&](std::string_view line) -> base::Result<bool> {
        return stream.Line(line);
    };
    const base::http::Response resp = TRY(PostLines(
        &ctx, ChatCompletionsURL(a.BaseURL), OpenAIHeaders(a.APIKey), std::move(body), sink));
    // An error reply has no stream end, so its status must be handled before Finish.
    if (resp.status != 200) return OAStatusError(resp.status, resp.body);
    ModelTurn turn = TRY(stream.Finish());
    a.TotalUsage.add(turn.Used);
    a.LastRun.add(turn.Used);
    a.ContextTokens = turn.ContextTokens;
    return turn;
}

}  // namespace zelko::dezaru::internal
