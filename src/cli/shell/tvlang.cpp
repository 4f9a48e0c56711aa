// The Tarvesh front end: a script file, code given with -e, or the interactive loop whose
// globals last from one entry to the next.

#include <deque>

#include "cli/shell/shell.h"
#include "platform/lang/interp.h"
#include "platform/lang/parser.h"

namespace zelko::shell {

namespace {

using Args = std::vector<std::string>;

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
    explicit tvSession(Shell& sh) : in_(lang::NewInterpreter()) {
        in_->SetStdout(&sh.Writer());
        lang::RunLimits limits;
        // An interrupt typed at the console stops the running script.
        limits.shouldStop = [&sh] { return sh.stopRequested(); };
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

void runTarvesh(Shell& sh, std::string_view text) {
    tvSession session(sh);
    lang::ValueRef value;
    auto failure = session.Run(text, value);
    if (!failure) return;
    switch (failure->stage) {
        case runFailure::Stage::Lex:
            sh.printf("tvlang: syntax error: %s\n", failure->message);
            break;
        case runFailure::Stage::Parse:
            sh.printf("tvlang: parse error: %s\n", failure->message);
            break;
        case runFailure::Stage::Run:
            sh.printf("tvlang: runtime error: %s\n", failure->message);
            break;
    }
    sh.setExit(1);
}

void tvlangREPL(Shell& sh) {
    sh.println("Tarvesh v1.0 \u2014 type 'exit' to quit");
    tvSession session(sh);
    base::LineReader* in = sh.scanner();
    if (in == nullptr) return;
    for (;;) {
        sh.print("tv> ");
        auto line = in->ReadLine();
        if (!line) break;
        if (*line == "exit" || *line == "quit") break;
        if (line->empty()) continue;
        std::string entry = std::move(*line);
        for (int depth = countBraces(entry); depth > 0;) {
            sh.print("... ");
            auto more = in->ReadLine();
            if (!more) break;
            entry += '\n';
            entry += *more;
            depth += countBraces(*more);
        }
        // Each entry is a line of its own: an interrupt stops that entry, not the loop, and
        // the loop leaves the status as it found it.
        const int64_t status = sh.LastExit();
        sh.runLine([&] {
            lang::ValueRef value;
            if (auto failure = session.Run(entry, value)) {
                sh.printf("  error: %s\n", failure->message);
            } else if (value && value->Type != lang::TypeNil) {
                sh.printf("  => %s\n", value->String());
            }
        });
        sh.setExit(status);
    }
}

}  // namespace

void Shell::cmdTvlang(const Args& args) {
    if (args.empty()) return tvlangREPL(*this);
    if (args[0] == "-e" && args.size() >= 2) {
        std::string code;
        for (size_t i = 1; i < args.size(); ++i) {
            if (i > 1) code += ' ';
            code += args[i];
        }
        return runTarvesh(*this, code);
    }
    auto text = fs().ReadFile(absPath(args[0]));
    if (!text.ok()) {
        printf("tvlang: cannot read '%s'\n", args[0]);
        setExit(1);
        return;
    }
    runTarvesh(*this, text.value());
}

}  // namespace zelko::shell
