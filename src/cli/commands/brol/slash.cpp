// The interactive loop's slash commands, and the token and cost line after every request.

#include <string>
#include <string_view>
#include <vector>

#include "apps/brol/policy.h"
#include "base/fmt.h"
#include "base/strconv.h"
#include "cli/commands/brol/internal/session.h"

namespace zelko::commands::brol {

namespace policy = ::zelko::brol;

namespace {

// A failed write is dropped on purpose: a command counts as handled even if its text could not be
// shown.
void put(base::Writer& w, std::string_view text) {
    [[maybe_unused]] const bool written = w.Write(text).ok();
}

// Adds the line end itself, so callers pass the text without one. The reset code comes before it,
// which keeps the dim style from running into the next line.
void putDim(base::Writer& w, std::string_view text) {
    put(w, base::Sprintf("%s%s%s\n", kDim, text, kReset));
}

// Splits at runs of white space, testing one byte at a time: a byte that TrimSpace leaves empty is
// a separator. "/restore  3" gives "/restore" and "3". The words are views into the line and are
// valid only as long as its text is.
std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && base::strconv::TrimSpace(line.substr(i, 1)).empty()) ++i;
        const size_t start = i;
        while (i < line.size() && !base::strconv::TrimSpace(line.substr(i, 1)).empty()) ++i;
        // Trailing blanks bring the loop here with nothing collected, and no empty word may be
        // added for them.
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

struct helpRow {
    std::string_view words;
    std::string_view about;
};
constexpr helpRow kHelp[] = {
    {"/agent /ask /manual /plan", "switch mode (/mode shows them)"},
    {"/stop", "stop the running request (type it while it runs)"},
    {"/checkpoints", "list requests that changed files"},
    {"/restore [N]", "put files back as they were before request N (default: the last)"},
    {"/review", "go through the last request's changes file by file, keep or reject"},
    {"/todos  /rules  /cost", "show the to-do list, loaded rules, token and cost totals"},
    {"/reset", "new conversation (rules reloaded, checkpoints dropped)"},
    {"/exit", "leave Brol"},
};

// The totals cover the whole session, but the context size is the agent's present one, so it does
// not go back to 0 with them on a reset.
void costLines(brolState& st, base::Writer& w) {
    const dezaru::Agent& a = st.agent;
    const dezaru::Usage& u = a.TotalUsage;
    const std::string price = a.Billed() ? base::Sprintf("$%.3f (list price)", u.Cost())
                                         : std::string("price unknown for this server");
    put(w, base::Sprintf(
               "  session: %d requests \u00b7 in %s \u00b7 cache read %s \u00b7 cache write %s "
               "\u00b7 out %s \u00b7 %s\n",
               u.Requests, kTokens(u.InputTokens), kTokens(u.CacheReadTokens),
               kTokens(u.CacheWriteTokens), kTokens(u.OutputTokens), price));
    put(w, base::Sprintf("  model: %s\n", brolModelName(a)));
    put(w, base::Sprintf("  context now: %s tokens; summarized %d time(s)\n",
                         kTokens(a.ContextTokens), u.Compactions));
}

// A new conversation on the same agent: only the approve-all flag and the spinner stay.
void reset(CommandContext& sh, brolState& st) {
    st.agent.Reset();
    st.agent.TotalUsage = {};
    // The old session is read before replaceSession puts the new one in its place; this reference
    // must not be used after that. Configuring comes last because it loads the rules and builds
    // the prompt for the session then in place.
    const brolSession& old = st.session();
    std::shared_ptr<brolSession> fresh = newBrolSession();
    fresh->yes = old.yes;
    fresh->spin = old.spin;
    st.replaceSession(std::move(fresh));
    brolConfigure(sh, st);
}

}  // namespace

// Below 1000 the number is exact, from there on it is in thousands with one decimal: 999 stays
// "999", 1000 gives "1.0k" and 123456 gives "123.5k". There is no larger unit, so a million is
// "1000.0k".
std::string kTokens(int64_t n) {
    if (n < 1000) return base::Sprintf("%d", n);
    return base::Sprintf("%.1fk", static_cast<double>(n) / 1000.0);
}

void brolUsageLine(brolState& st, base::Writer& w) {
    const dezaru::Agent& a = st.agent;
    const dezaru::Usage& last = a.LastRun;
    // No model request was made, so there is nothing to report and not even an empty line is
    // written.
    if (last.Requests == 0) return;
    std::string line =
        base::Sprintf("  %d req \u00b7 in %s (cache %s read, %s write) \u00b7 out %s",
                      last.Requests, kTokens(last.InputTokens), kTokens(last.CacheReadTokens),
                      kTokens(last.CacheWriteTokens), kTokens(last.OutputTokens));
    // Prices appear only when the agent is billed: this request's to three decimals, the session's
    // to two.
    if (a.Billed()) line += base::Sprintf(" \u00b7 $%.3f", last.Cost());
    line += " \u00b7 context " + kTokens(a.ContextTokens);
    if (a.Billed()) line += base::Sprintf(" \u00b7 session $%.2f", a.TotalUsage.Cost());
    if (last.Compactions > 0) line += " \u00b7 older turns summarized";
    putDim(w, line);
}

// The default result, neither handled nor leaving, tells the caller that the line is ordinary
// text. Anything whose first word starts with "/" is handled here, known or not. Words a command
// does not use are ignored, so "/quit now" leaves as well.
slashResult brolSlash(CommandContext& sh, brolState& st, std::string_view line,
                      lineReader& reader) {
    const std::vector<std::string_view> words = fields(line);
    if (words.empty() || !words[0].starts_with("/")) return {};
    base::Writer& w = *st.out;
    brolSession& s = st.session();
    const std::string_view cmd = words[0];
    const Env env{sh, s};

    if (cmd == "/help" || cmd == "/?") {
        for (const helpRow& row : kHelp) put(w, base::Sprintf("  %-28s%s\n", row.words, row.about));
        put(w, "  While a request runs, other lines you type are queued and run after it.\n");
    } else if (cmd == "/agent" || cmd == "/ask" || cmd == "/manual" || cmd == "/plan") {
        // The mode's name is the command without its slash. Each of the four needs a row in the
        // mode table, because its description is read from there straight away.
        s.mode = std::string(cmd.substr(1));
        putDim(w, base::Sprintf("mode: %s \u2014 %s", s.mode, policy::FindMode(s.mode)->about));
    } else if (cmd == "/mode") {
        for (const policy::ModeRow& row : policy::Modes())
            put(w, base::Sprintf("  %s %-7s %s\n", row.name == s.mode ? "*" : " ", row.name,
                                 row.rule.about));
    } else if (cmd == "/stop") {
        // This branch only answers and stops nothing itself.
        putDim(w, "  nothing is running");
    } else if (cmd == "/checkpoints") {
        brolListCheckpoints(env);
    } else if (cmd == "/restore") {
        if (words.size() < 2) {
            // Without a number 0 is passed, which stands for the last request.
            brolRestore(env, 0);
        } else {
            std::string_view n = words[1];
            // One "#" is allowed, so "#3" means 3. "##3" leaves "#3", which is not a number and
            // gets the usage line.
            if (n.starts_with("#")) n.remove_prefix(1);
            const base::Result<int64_t> v = base::strconv::ParseInt(n, 10);
            if (v.ok()) {
                brolRestore(env, v.value());
            } else {
                put(w, "usage: /restore [N]\n");
            }
        }
    } else if (cmd == "/review") {
        brolReview(env, reader);
    } else if (cmd == "/todos") {
        if (s.todos.empty()) {
            putDim(w, "  no to-dos");
        } else {
            put(w, renderTodos(s.todos) + "\n");
        }
    } else if (cmd == "/rules") {
        brolShowRules(env);
    } else if (cmd == "/cost") {
        costLines(st, w);
    } else if (cmd == "/reset") {
        // This replaces the session, so s and env, which were taken from the old one, must not be
        // used after it in this branch.
        reset(sh, st);
        putDim(w, "conversation cleared");
    } else if (cmd == "/exit" || cmd == "/quit") {
        // Ends nothing by itself: the second member asks the caller to leave the loop.
        return {true, true};
    } else {
        put(w, base::Sprintf("unknown command %s \u2014 /help lists them\n", cmd));
    }
    return {true, false};
}

}  // namespace zelko::commands::brol
