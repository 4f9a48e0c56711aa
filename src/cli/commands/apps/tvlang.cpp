// The Tarvesh front end: a script file, code given with -e, or the interactive loop whose
// globals last from one entry to the next.

#include <deque>

#include "cli/commands/apps/apps.h"
#include "cli/commands/apps/internal.h"
#include "cli/commands/command.h"
#include "platform/lang/interp.h"
#include "platform/lang/parser.h"

namespace zelko::commands::apps {

namespace {

// How many more "{" than "}" the text holds, strings and comments included.
int countBraces(std::string_view text) {
    int depth = 0;
    for (char c : text) {
        if (c == '{') ++depth;
        if (c == '}') --depth;
    }
    return depth;
}

// The stage of a run that failed, and why.
struct runFailure {
    enum class Stage { Lex, Parse, Run } stage;
    std::string message;
};

// One interpreter and the programs its functions point into.
class tvSession {
  public:
    explicit tvSession(CommandContext& ctx) : in_(lang::NewInterpreter()) {
        in_->SetStdout(&ctx.Writer());
        lang::RunLimits limits;
        // An interrupt typed at the console stops the running script.
        limits.shouldStop = [&ctx] { return ctx.stopRequested(); };
        in_->SetLimits(std::move(limits));
    }

    // Lexes, parses and runs `text`; the value of the program, or the failure.
    std::optional<runFailure> Run(std::string_view text, lang::ValueRef& value) {
        auto toks = lang::Tokenize(text);
        if (!toks.ok()) return runFailure{runFailure::Stage::Lex, toks.error().Message()};
        auto program = lang::Parse(std::move(toks).value());
        if (!program.ok()) return runFailure{runFailure::Stage::Parse, program.error().Message()};
        programs_.push_back(std::move(program).value());
        auto r = in_->Run(programs_.back());
        // Cycles the entry left behind go now, not when the loop ends.
        in_->Collect();
        if (!r.ok()) return runFailure{runFailure::Stage::Run, r.error().Message()};
        value = std::move(r).value();
        return std::nullopt;
    }

  private:
    std::unique_ptr<lang::Interpreter> in_;
    std::deque<std::vector<lang::Node>> programs_;
};

void runTarvesh(CommandContext& ctx, std::string_view text) {
    tvSession session(ctx);
    lang::ValueRef value;
    auto failure = session.Run(text, value);
    if (!failure) return;
    switch (failure->stage) {
        case runFailure::Stage::Lex:
            ctx.printf("tvlang: syntax error: %s\n", failure->message);
            break;
        case runFailure::Stage::Parse:
            ctx.printf("tvlang: parse error: %s\n", failure->message);
            break;
        case runFailure::Stage::Run:
            ctx.printf("tvlang: runtime error: %s\n", failure->message);
            break;
    }
    ctx.setExit(1);
}

void tvlangREPL(CommandContext& ctx) {
    ctx.println("Tarvesh v1.0 \u2014 type 'exit' to quit");
    tvSession session(ctx);
    base::LineReader* in = ctx.scanner();
    if (in == nullptr) return;
    for (;;) {
        ctx.print("tv> ");
        auto line = in->ReadLine();
        if (!line) break;
        if (*line == "exit" || *line == "quit") break;
        if (line->empty()) continue;
        std::string entry = std::move(*line);
        for (int depth = countBraces(entry); depth > 0;) {
            ctx.print("... ");
            auto more = in->ReadLine();
            if (!more) break;
            entry += '\n';
            entry += *more;
            depth += countBraces(*more);
        }
        // Each entry is a line of its own: an interrupt stops that entry, not the loop, and
        // the loop leaves the status as it found it.
        const int64_t status = ctx.LastExit();
        ctx.runLine([&] {
            lang::ValueRef value;
            if (auto failure = session.Run(entry, value)) {
                ctx.printf("  error: %s\n", failure->message);
            } else if (value && value->Type != lang::TypeNil) {
                ctx.printf("  => %s\n", value->String());
            }
        });
        ctx.setExit(status);
    }
}

}  // namespace

void Tvlang(CommandContext& ctx, const Args& args) {
    if (args.empty()) return tvlangREPL(ctx);
    if (args[0] == "-e" && args.size() >= 2) {
        std::string code;
        for (size_t i = 1; i < args.size(); ++i) {
            if (i > 1) code += ' ';
            code += args[i];
        }
        return runTarvesh(ctx, code);
    }
    auto text = ctx.fs().ReadFile(ctx.absPath(args[0]));
    if (!text.ok()) {
        ctx.printf("tvlang: cannot read '%s'\n", args[0]);
        ctx.setExit(1);
        return;
    }
    runTarvesh(ctx, text.value());
}

void internal::cmdTvlang(CommandContext& ctx) {
    Tvlang(ctx, ctx.args());
}

}  // namespace zelko::commands::apps
