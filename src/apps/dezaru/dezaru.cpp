/*
 * Reads the API key from the system's file tree and runs one streamed chat against the Messages
 * API. A chat is checked, written as a JSON body and posted; each line of the answer then goes to
 * a reader that gathers text and the stop reason. Errors travel back inside the Reply, beside
 * whatever text survives them. The chat takes its key as an argument, so the key functions and the
 * chat share no state.
 */
#include "apps/dezaru/dezaru.h"

#include "apps/dezaru/internal/model.h"
#include "base/fmt.h"
#include "base/json.h"
#include "base/strconv.h"
#include "core/svc/fshost/client.h"
#include "desktop/deskenv/deskenv.h"

namespace zelko::dezaru {

void KeepKeyPrivate(svc::FsClient& fs) {
    // Only what differs is changed, so that reading the key leaves the tree as it was.
    auto fix = [&fs](std::string_view path, std::string_view want) {
        // A path that cannot be looked up is skipped, so a missing key file is no error. The whole
        // string is compared: "rw-r--r--" differs from "rw-------" and is changed.
        auto st = fs.Stat(path);
        if (!st.ok() || st->Perm == want || st->Perm.starts_with('l')) return;
        [[maybe_unused]] const bool done = fs.Chmod(path, want).ok();
    };
    fix(kKeyDir, "rwx------");
    fix(kKeyFile, "rw-------");
}

std::string LoadKey() {
    const auto caller = deskenv::Svc();
    if (caller == nullptr) return "";
    svc::FsClient fs(*caller);
    return ReadKeyFile(fs);
}

std::string ReadKeyFile(svc::FsClient& fs) {
    auto key = fs.ReadFile(kKeyFile);
    if (!key.ok()) {
        // The key is missing either way; the folder only gives the user a place to put it,
        // so whether it could be made changes nothing here.
        [[maybe_unused]] const bool made = fs.Mkdir(kKeyDir).ok();
    }
    // Runs after Mkdir, so a folder made just above gets its rights in the same call.
    KeepKeyPrivate(fs);
    // A file of nothing but white space gives the same empty key as a missing one.
    return key.ok() ? std::string(base::strconv::TrimSpace(key.value())) : "";
}

namespace {

using base::json::Value;

// The test of the sent body spells out this name and the token limit, so a change to either must
// be made there too.
constexpr std::string_view kAskModel = "dezaru-opus-5";
constexpr int64_t kAskMaxTokens = 16384;

// Gives nullopt for a valid list, else the first broken rule. Even indexes must be the user's and
// odd ones the assistant's: user, user fails at turn 1.
std::optional<base::Error> checkTurns(const std::vector<Turn>& turns) {
    if (turns.empty()) return base::Error::New("no messages");
    for (size_t i = 0; i < turns.size(); ++i) {
        const char* want = i % 2 == 0 ? "user" : "assistant";
        if (turns[i].Role != want) {
            return base::Errorf("turn %d is %q, want %q — turns must start with %q and alternate",
                                i, turns[i].Role, want, "user");
        }
    }
    // The loop accepts user, assistant, so the ending needs its own check. A list that passes both
    // has an odd length.
    if (turns.back().Role == "assistant") {
        return base::Error::New(
            "conversation ends on an assistant turn; the last turn must be the user's");
    }
    return std::nullopt;
}

base::Result<std::string> askBody(std::string_view system, const std::vector<Turn>& turns) {
    base::json::Writer w;
    w.BeginObject();
    w.Key("model");
    w.String(kAskModel);
    w.Key("max_tokens");
    w.Int(kAskMaxTokens);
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
    w.EndObject();
    w.Key("output_config");
    w.BeginObject();
    w.Key("effort");
    w.String("medium");
    w.EndObject();
    w.Key("messages");
    w.BeginArray();
    for (const Turn& t : turns) {
        w.BeginObject();
        w.Key("role");
        w.String(t.Role);
        w.Key("content");
        w.String(t.Text);
        w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    // None of the writer calls above is checked; a failure to encode reaches Converse through this
    // result.
    return std::move(w).Finish();
}

std::string_view textOf(const Value* v, std::string_view key) {
    if (v == nullptr) return {};
    const Value* m = v->Find(key);
    return m != nullptr && m->IsString() ? std::string_view(m->Text()) : std::string_view();
}

// The one-shot chat's reading of the stream: only the answer's text and the stop reason.
class askStream {
  public:
    explicit askStream(const TextFn& onText) : onText_(onText) {}

    base::Result<void> Line(std::string_view line) {
        // Other lines of the event stream, blank ones included, carry nothing needed here. The
        // prefix is six characters long, hence substr(6).
        if (!line.starts_with("data: ")) return {};
        auto parsed = base::json::Parse(line.substr(6));
        // Data that is not a JSON object is passed over and the reading goes on.
        if (!parsed.ok() || !parsed->IsObject()) return {};
        const Value& ev = parsed.value();
        const std::string_view type = textOf(&ev, "type");
        // Null for events without a delta, which textOf accepts.
        const Value* delta = ev.Find("delta");
        if (type == "error") {
            const Value* err = ev.Find("error");
            if (err == nullptr || !err->IsObject()) return base::Error::New("stream error");
            return base::Errorf("%s: %s", textOf(err, "type"), textOf(err, "message"));
        }
        if (type == "message_delta") {
            if (const std::string_view stop = textOf(delta, "stop_reason"); !stop.empty()) {
                // Copied because the parsed event ends with this call. A later delta without a
                // reason leaves the stored one standing.
                stop_ = std::string(stop);
            }
        } else if (type == "content_block_delta" && textOf(delta, "type") == "text_delta") {
            const std::string_view piece = textOf(delta, "text");
            if (!piece.empty()) {
                // Appended before the callback runs, so answer_ is the pieces handed out so far,
                // joined in order.
                answer_ += piece;
                if (onText_) onText_(piece);
            }
        }
        return {};
    }

    const std::string& Answer() const { return answer_; }

    // The order decides: a refusal discards text already gathered, and otherwise text counts as
    // success whatever the stop reason.
    Reply Finish() const {
        if (stop_ == "refusal") return {"", base::Error::New("request refused by the model")};
        if (!answer_.empty()) return {answer_, std::nullopt};
        return {"", base::Errorf("empty response (stop_reason: %s)", stop_)};
    }

  private:
    // A reference, so the function given to the constructor must outlive the stream.
    const TextFn& onText_;
    std::string answer_;
    std::string stop_;
};

}  // namespace

Reply Converse(const base::CancelToken* stop, std::string_view apiKey, std::string_view system,
               const std::vector<Turn>& turns, const TextFn& onText) {
    // Trimming serves only this test; the header below carries the key as it was given.
    if (base::strconv::TrimSpace(apiKey).empty()) return {"", base::Error::New("no API key")};
    if (auto bad = checkTurns(turns)) return {"", std::move(*bad)};
    auto body = askBody(system, turns);
    if (!body.ok()) return {"", std::move(body).error()};
    askStream stream(onText);
    base::http::LineSink sink = [&](std::string_view line) -> base::Result<bool> {
        // An error from Line leaves the sink here and ends the reading; true asks for the next
        // line.
        TRY(stream.Line(line));
        return true;
    };
    base::http::Headers headers = {{"x-api-key", std::string(apiKey)},
                                   {"dezaru-version", std::string(internal::kAPIVersion)},
                                   {"content-type", "application/json"},
                                   {"accept", "text/event-stream"}};
    auto resp = internal::PostLines(stop, internal::MessagesURL(""), std::move(headers),
                                    std::move(body).value(), sink);
    // A stream error or a failed read keeps what arrived before it; before the reply's
    // header nothing has arrived.
    if (!resp.ok()) return {stream.Answer(), std::move(resp).error()};
    // PostLines hands over lines only on status 200, so the stream is still empty here and the
    // error comes from the body.
    if (resp->status != 200) return {"", internal::StatusError(resp->status, resp->body)};
    return stream.Finish();
}

Reply AskStream(std::string_view apiKey, std::string_view prompt, const TextFn& onText) {
    return Converse(nullptr, apiKey, kAskSystemPrompt, {{"user", std::string(prompt)}}, onText);
}

}  // namespace zelko::dezaru
