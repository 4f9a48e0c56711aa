// The agent command: its options, where the model server and the key come from, the agent
// and session kept in the shell, the hooks that put the agent on the terminal, and one request
// from its message to its outcome.

#include "cli/commands/brol/brol.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "apps/brol/policy.h"
#include "apps/dezaru/dezaru.h"
#include "base/fmt.h"
#include "base/json.h"
#include "base/strconv.h"
#include "base/strings.h"
#include "cli/commands/brol/internal/session.h"
#include "core/svc/proto.h"

namespace zelko::commands::brol {

namespace policy = ::zelko::brol;

namespace {

// Consulted only when BROL_BASE_URL is unset or blank.
constexpr std::string_view kModelFile = "/etc/brol/model.json";

// The model file as written.
struct brolModel {
    std::string BaseURL;
    std::string Model;
    std::string APIKey;
};
ZELKO_JSON_FIELDS(brolModel, (BaseURL, "base_url"), (Model, "model"), (APIKey, "api_key"))

std::string trimmed(std::string_view s) {
    return std::string(base::strconv::TrimSpace(s));
}

// An unset variable and a blank one both come back empty, so callers need to test only for that.
// The name is copied because getenv needs a terminated string, which a string_view does not
// promise.
std::string processVar(std::string_view name) {
    const char* v = std::getenv(std::string(name).c_str());
    return v == nullptr ? std::string() : trimmed(v);
}

void put(base::Writer& w, std::string_view text) {
    // The terminal is all the agent has to show things on; a failed write has nowhere to go.
    [[maybe_unused]] const bool written = w.Write(text).ok();
}

constexpr std::string_view kUsage =
    "usage: brol [-y] [task\u2026]   (no task = interactive; /help inside)\n"
    "  -y  approve every tool call this session without asking (auto-run)\n"
    "  model: the Dezaru API by default \u2014 key in /etc/dezaru/apikey (one line) or "
    "$DEZARU_API_KEY;\n"
    "         or any OpenAI-compatible server (Ollama, vLLM, llama.cpp, OpenAI, "
    "OpenRouter\u2026):\n"
    "         export BROL_BASE_URL=http://HOST:11434/v1 BROL_MODEL=name [BROL_API_KEY=\u2026],\n"
    "         or /etc/brol/model.json {\"base_url\":\u2026,\"model\":\u2026,\"api_key\":\u2026}\n"
    "  rules: ~/.brol/rules.md, AGENTS.md, .brol/rules/*.mdc, .cursor/rules/*.mdc\n";

// Whether a typed answer to the continue question says yes: empty, "y" or "yes".
bool saysYes(std::string_view answer) {
    // Trimming and lowering come first, so " YES " is a yes; a bare Enter takes the default that
    // the prompt shows as a capital Y.
    const std::string a = base::strings::ToLowerASCII(base::strconv::TrimSpace(answer));
    return a.empty() || a == "y" || a == "yes";
}

}  // namespace

// --- The state ---------------------------------------------------------------------------

brolSession& brolState::session() {
    // The lock covers only the read of the pointer. The reference is good for as long as something
    // owns this session, so it must not be kept across replaceSession unless the caller holds a
    // share.
    base::MutexLock lock(mu_);
    return *s_;
}

void brolState::replaceSession(std::shared_ptr<brolSession> s) {
    // Declared outside the locked block: if this was the last owner, the old session is destroyed
    // after mu_ has been released.
    std::shared_ptr<brolSession> old;
    {
        base::MutexLock lock(mu_);
        old = std::exchange(s_, std::move(s));
    }
}

bool brolState::Interrupt() {
    // A share of its own keeps the session alive even if it is replaced meanwhile. mu_ is released
    // before the session's lock is taken, so the two are not held together here.
    std::shared_ptr<brolSession> s;
    {
        base::MutexLock lock(mu_);
        s = s_;
    }
    if (s == nullptr) return false;
    base::MutexLock lock(s->mu);
    // No cancel function means that no request can be stopped; the result is then the looping
    // flag.
    if (!s->cancel) return looping.load();
    // Called under the same lock that brolRunOnce takes to set and clear the function, so it
    // cannot be cleared in the middle of the call.
    s->cancel();
    return true;
}

std::shared_ptr<brolState> stateOf(CommandContext& sh) {
    // Null both when the shell holds no agent state and when it holds one of another type;
    // cmdDezaru answers either by making a new state.
    return std::dynamic_pointer_cast<brolState>(sh.agentState());
}

std::shared_ptr<brolSession> newBrolSession() {
    return std::make_shared<brolSession>();
}

// --- Settings and the key ----------------------------------------------------------------

std::string brolSetting(CommandContext& sh, std::string_view name) {
    // The shell's variable wins over the process environment, and one holding only blanks counts
    // as unset.
    std::string v = trimmed(sh.getVar(name));
    return v.empty() ? processVar(name) : v;
}

base::Result<modelConfig> brolModelConfig(CommandContext& sh) {
    // Sources are tried in order and not mixed: the BROL_ variables, then the model file, then an
    // empty config that selects the default endpoint. With BROL_BASE_URL set the file is not read,
    // so a key in it plays no part.
    const std::string base = brolSetting(sh, "BROL_BASE_URL");
    if (!base.empty()) {
        const std::string model = brolSetting(sh, "BROL_MODEL");
        if (model.empty())
            return base::Error::New(
                "BROL_BASE_URL is set but BROL_MODEL is not \u2014 name the model to use",
                base::ErrorCode::InvalidArgument);
        return modelConfig{base, model, brolSetting(sh, "BROL_API_KEY")};
    }
    auto text = sh.fs().ReadFile(kModelFile);
    if (!text.ok()) {
        // A reply that does not decode is reported; a refusal means there is no file, and the
        // default endpoint is used.
        if (text.error().Code() == base::ErrorCode::Malformed) return text.error();
        return modelConfig{};
    }
    // A file that can be read but not decoded stops the command; falling back here would send the
    // task to a server the user did not choose.
    brolModel m;
    if (auto r = base::json::Unmarshal(text.value(), m); !r.ok())
        return base::Error::New(base::Sprintf("%s: %v", kModelFile, r.error().Message()),
                                base::ErrorCode::Malformed);
    if (!m.BaseURL.empty() && m.Model.empty())
        return base::Error::New(base::Sprintf("%s names a server but no \"model\"", kModelFile),
                                base::ErrorCode::InvalidArgument);
    // An empty base_url is accepted with or without a model and selects the default endpoint.
    // cmdDezaru then takes the key from dezaruKey, so api_key counts only beside a base_url.
    return modelConfig{m.BaseURL, m.Model, m.APIKey};
}

std::string dezaruKey(CommandContext& sh) {
    // The key file comes first, then the shell's variable, then the process environment.
    svc::FsClient fs = sh.fs();
    if (std::string key = dezaru::ReadKeyFile(fs); !key.empty()) return key;
    std::string key = trimmed(sh.getVar("DEZARU_API_KEY"));
    return key.empty() ? processVar("DEZARU_API_KEY") : key;
}

// --- Configuring the agent ---------------------------------------------------------------

void brolConfigure(CommandContext& sh, brolState& st) {
    brolSession& s = st.session();
    dezaru::Agent& a = st.agent;
    // Rules and system prompt are loaded only while the conversation has no turns. Later commands
    // keep the prompt it began with, so a rule edited in between is not picked up here.
    if (a.Turns() == 0) {
        s.rules = loadBrolRules(sh);
        a.System = brolSystemPrompt(s.rules);
    }
    a.Tools = dezaruTools(Env{sh, s});
    // A session first used without a terminal gets its spinner at the first interactive command.
    if (s.spin == nullptr && sh.Interactive()) {
        s.spin = std::make_shared<spinner>(st.out);
    } else if (s.spin != nullptr) {
        // The writer of the command that made it may be gone (a redirection): the spinner
        // writes where this command writes.
        s.spin->bind(st.out);
    }

    // Shared by the hooks of this configuration: whether dim progress text is open.
    auto progress = std::make_shared<bool>(false);
    // The hooks are stored in the agent and run after this function returns, so they copy these
    // pointers. Shell, state and session must therefore outlive any request made with this
    // configuration.
    brolState* state = &st;
    brolSession* sess = &s;
    CommandContext* ctx = &sh;
    auto out = [state]() -> base::Writer& { return *state->out; };
    // Closes the dim text with a colour reset and a newline. The flag makes a second call do
    // nothing, so hooks can call it freely.
    auto endProgress = [progress, out] {
        if (!*progress) return;
        put(out(), "\033[0m\n");
        *progress = false;
    };
    // Goes before other output: the spinner stops first, then open dim text is closed, so neither
    // runs into what follows.
    auto quiet = [sess, endProgress] {
        spinStop(sess->spin);
        endProgress();
    };

    a.Permit = [ctx, sess, out, quiet](const dezaru::ToolCall& call) {
        quiet();
        return dezaruPermit(*ctx, *sess, out(), call.Name, call.Input);
    };
    // Tells the agent whether to go on after `calls` tool calls. No terminal, no reader and end of
    // input all mean no, so an unattended run stops here; an empty typed line means yes.
    a.Continue = [ctx, out, quiet](int64_t calls) {
        quiet();
        if (!ctx->Interactive()) return false;
        put(out(), base::Sprintf("\n%s%d tool calls so far \u2014 continue? [Y/n] %s", kYellow,
                                 calls, kReset));
        base::LineReader* sc = ctx->scanner();
        if (sc == nullptr) return false;
        const std::optional<std::string> answer = sc->ReadLine();
        return answer.has_value() && saysYes(*answer);
    };
    a.OnRequest = [sess] { spinStart(sess->spin, "thinking"); };
    // Text takes over the screen, so everything is quieted. A tool call closes the dim text before
    // the spinner starts again, and kinds other than these three change nothing.
    a.OnBlock = [sess, endProgress, quiet](std::string_view kind, std::string_view name) {
        if (kind == "text") {
            quiet();
        } else if (kind == "tool_use") {
            endProgress();
            spinStart(sess->spin, "preparing " + std::string(name));
        } else if (kind == "compaction") {
            spinStart(sess->spin, "summarizing older turns");
        }
    };
    // The first piece opens the dim style and sets the flag; later pieces continue in it until
    // endProgress closes it.
    a.OnProgress = [sess, progress, out](std::string_view piece) {
        spinStop(sess->spin);
        if (!*progress) {
            put(out(), "\n\033[2m");
            *progress = true;
        }
        put(out(), piece);
    };
    a.OnText = [out, quiet](std::string_view piece) {
        quiet();
        put(out(), piece);
    };
    a.OnToolStart = [out, quiet](const dezaru::ToolCall& call) {
        quiet();
        put(out(), base::Sprintf("\n%s\u23fa %s%s %s\n", kCyan, call.Name, kReset,
                                 toolSummary(call.Name, call.Input)));
    };
    a.OnToolEnd = [out](const dezaru::ToolCall& call, std::string_view result, bool isError) {
        if (call.Name == "todo_write" && !isError) {
            put(out(), indentPreview(result, 40) + "\n");
            return;
        }
        put(out(),
            base::Sprintf("%s%s%s\n", isError ? kRed : kDim, indentPreview(result, 6), kReset));
    };
}

// --- One request -------------------------------------------------------------------------

std::string brolPrepare(CommandContext& sh, brolState& st, std::string_view text) {
    // Builds the message as pending notes, mode note, blank line, typed text and the rules it
    // mentions. It advances the request number and uses up the notes, so it must run exactly once
    // per request.
    brolSession& s = st.session();
    ++s.request;
    s.task = std::string(text);
    std::string msg;
    for (const std::string& note : s.notes) msg += note + "\n";
    s.notes.clear();
    // A mode other than "agent" has its note repeated with each request. "agent" is announced only
    // when it differs from the mode last sent, so going back to it is told once.
    if (s.mode != s.sentMode || s.mode != "agent") {
        if (const policy::ModeSpec* m = policy::FindMode(s.mode)) {
            msg += m->note;
            msg += "\n";
        }
        s.sentMode = s.mode;
    }
    if (!msg.empty()) msg += "\n";
    msg += text;
    msg += brolMentionedRules(Env{sh, s}, text);
    return msg;
}

// Writes the closing line for the way a request ended and returns the exit status that goes with
// it.
int64_t brolOutcome(base::Writer& w, const std::optional<base::Error>& err) {
    if (!err) {
        put(w, "\n");
        return 0;
    }
    if (base::Is(*err, dezaru::ErrInterrupted())) {
        put(w, base::Sprintf("\n%s\u25a0 stopped \u2014 the conversation is kept; say what to do "
                             "next%s\n",
                             kYellow, kReset));
        // The usual shell status for a command ended by an interrupt: 128 plus signal number 2.
        return 130;
    }
    // A pause is not a failure: its message is shown in yellow and the status stays 0.
    if (base::Is(*err, dezaru::ErrPaused())) {
        put(w, base::Sprintf("\n%s\u25a0 %s%s\n", kYellow, err->Message(), kReset));
        return 0;
    }
    put(w, base::Sprintf("\n%sbrol: %s%s\n", kRed, err->Message(), kReset));
    return 1;
}

// Runs one request to its end and sets the exit status. With a reader the run goes through
// brolRunRouted, and the lines queued meanwhile are returned for the caller to deal with; without
// one the agent runs directly and the result is empty.
std::vector<std::string> brolRunOnce(CommandContext& sh, brolState& st, std::string_view text,
                                     lineReader* reader) {
    brolSession& s = st.session();
    const std::string msg = brolPrepare(sh, st, text);
    auto ctx = std::make_shared<base::CancelToken>();
    {
        // From here on brolState::Interrupt can stop this request.
        base::MutexLock lock(s.mu);
        s.cancel = [ctx] { ctx->Cancel(); };
    }
    // Undoes the registration on every way out, exceptions included. The function is removed
    // first, under the lock, so a later interrupt finds no finished request; cancelling the token
    // then tells anything still holding it that the request is over.
    struct clearCancel {
        brolSession& s;
        std::shared_ptr<base::CancelToken> ctx;
        ~clearCancel() {
            {
                base::MutexLock lock(s.mu);
                s.cancel = nullptr;
            }
            ctx->Cancel();
        }
    } clearing{s, ctx};

    base::Writer& w = *st.out;
    put(w, "\n");
    auto run = [&st, &msg, ctx]() -> std::optional<base::Error> {
        auto r = st.agent.Run(*ctx, msg);
        if (r.ok()) return std::nullopt;
        return r.error();
    };
    std::optional<base::Error> err;
    std::vector<std::string> queued;
    if (reader != nullptr) {
        // The request's task calls services for the session's account, as the session does.
        const svc::CallerID acting = sh.actingFor();
        // The task uses `run` and `acting` by reference, so it must have ended before this call
        // returns.
        routedResult routed = brolRunRouted(
            sh, w, [ctx] { ctx->Cancel(); },
            [&run, &acting]() -> std::optional<base::Error> {
                const svc::CallerScope scope(acting);
                return run();
            },
            *reader);
        err = std::move(routed.err);
        queued = std::move(routed.queued);
    } else {
        err = run();
    }
    // A run that fails while waiting can leave the spinner going, so it is stopped before the
    // outcome is written.
    spinStop(s.spin);
    sh.setExit(brolOutcome(w, err));
    brolUsageLine(st, w);
    // Shown only if the current checkpoint lists changed files. The number is the one brolPrepare
    // counted up, so the third request offers /restore 3.
    if (const checkpoint* cp = s.current(); cp != nullptr && !cp->order.empty())
        put(w, base::Sprintf("%s  %d file(s) changed \u2014 /review to inspect, /restore %d to "
                             "undo%s\n",
                             kDim, cp->order.size(), s.request, kReset));
    return queued;
}

// --- The command -------------------------------------------------------------------------

void cmdDezaru(CommandContext& sh) {
    // Options, model and key are settled before the kept state is touched, so an error in any of
    // them leaves the conversation as it was.
    const Args& args = sh.args();
    bool yes = false;
    size_t first = 0;
    // Options end at the first word that is not one: "brol -y fix -h" sets yes and makes "fix -h"
    // the task.
    for (; first < args.size(); ++first) {
        const std::string& a = args[first];
        if (a == "-y" || a == "--yes") {
            yes = true;
            continue;
        }
        if (a == "-h" || a == "--help") {
            sh.print(kUsage);
            return;
        }
        break;
    }
    const std::vector<std::string> task(args.begin() + static_cast<ptrdiff_t>(first), args.end());

    auto cfg = brolModelConfig(sh);
    if (!cfg.ok()) {
        sh.println("brol: " + cfg.error().Message());
        sh.setExit(1);
        return;
    }
    std::string key = cfg.value().key;
    // Only the default endpoint insists on a key; a configured server may go without one.
    if (cfg.value().baseURL.empty()) {
        key = dezaruKey(sh);
        if (key.empty()) {
            sh.println(
                "brol: no API key \u2014 put your Dezaru key in /etc/dezaru/apikey (one line) or "
                "set DEZARU_API_KEY,");
            sh.println("      or point Brol at another model server: brol --help");
            sh.setExit(1);
            return;
        }
    }

    std::shared_ptr<brolState> st = stateOf(sh);
    // The conversation lives on in the shell between commands while server and model stay the
    // same. A change of either starts a new state, and the user is told only if there were turns
    // to lose.
    if (st == nullptr || st->agent.BaseURL != cfg.value().baseURL ||
        st->agent.Model != cfg.value().model) {
        if (st != nullptr && st->agent.Turns() > 0)
            sh.printf("%sbrol: model changed \u2014 starting a new conversation%s\n", kDim, kReset);
        auto fresh = std::make_shared<brolState>(newBrolSession());
        fresh->agent.BaseURL = cfg.value().baseURL;
        fresh->agent.Model = cfg.value().model;
        sh.setAgentState(fresh);
        st = std::move(fresh);
    }
    // Fixed for the whole command: tools put captures in the session's writer's place while
    // the request runs, and none of the agent's own text belongs in them.
    st->out = &sh.Writer();
    // Set again for each command, also on a kept conversation: a changed key takes effect, and -y
    // does not carry over to the next brol command.
    st->agent.APIKey = std::move(key);
    st->agent.MessagesURL = brolSetting(sh, "DEZARU_BASE_URL");
    st->session().yes = yes;
    // Needs st->out to be set already, since the spinner and the hooks write there.
    brolConfigure(sh, *st);

    // Words are joined by single blanks, so a task needs no quotes. Without a reader nothing can
    // be queued, which is why the result is dropped.
    if (!task.empty()) {
        (void)brolRunOnce(sh, *st, base::strings::Join(task, " "), nullptr);
        return;
    }
    // Tested after the task branch, so a script can still pass a task; only the loop needs a
    // terminal.
    if (!sh.Interactive()) {
        sh.println("brol: no terminal input here \u2014 pass the task as arguments: brol <task>");
        sh.setExit(1);
        return;
    }
    brolLoop(sh, *st);
}

std::vector<Command> Rows() {
    return {
        {"brol",
         {},
         cmdDezaru,
         Family::Admin,
         {Described("brol [-y] [task]", "Coding agent: runs commands, edits files, asks first")}},
    };
}

}  // namespace zelko::commands::brol
