// Scripts: blocks typed at the prompt, function bodies, sourced files, with the if, for and
// while constructs; the nesting limit of calls; the profile.

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/strconv.h"
#include "cli/shell/shell.h"

namespace zelko::shell {

namespace {

constexpr int kMaxWhilePasses = 10000;

// The text after the first `sep`, or all of `text` when it holds none.
std::string_view extractAfter(std::string_view text, std::string_view sep) {
    const size_t at = text.find(sep);
    return at == std::string_view::npos ? text : text.substr(at + sep.size());
}

std::string_view cutSuffix(std::string_view text, std::string_view suffix) {
    if (text.ends_with(suffix)) text.remove_suffix(suffix.size());
    return text;
}

bool startsBlock(std::string_view word) {
    return word == "if" || word == "for" || word == "while";
}

bool closesBlock(std::string_view word) {
    return word == "fi" || word == "done";
}

// Moves the nesting depth by a line's first word; true for the `closing` line that ends the
// construct (depth back to 0), which is not part of its body.
bool endsConstruct(std::string_view word, int& depth, std::string_view closing) {
    if (startsBlock(word))
        ++depth;
    else if (closesBlock(word))
        return --depth <= 0 && word == closing;
    return false;
}

}  // namespace

// One pass over a list of lines; each construct takes the lines it needs from it.
class scriptRunner {
  public:
    scriptRunner(Shell& sh, const std::vector<std::string>& lines) : sh_(sh), lines_(lines) {}

    void run() {
        while (auto line = next()) {
            if (line->empty() || line->front() == '#') continue;
            const std::string_view word = Shell::firstWord(*line);
            if (word == "if")
                runIf(*line);
            else if (word == "for")
                runFor(*line);
            else if (word == "while")
                runWhile(*line);
            else
                sh_.processLine(*line);
        }
    }

  private:
    struct branch {
        std::string cond;
        std::vector<std::string> body;
    };

    // The condition of an if or elif line: the text after the keyword, without "then".
    static std::string conditionOf(std::string_view line, std::string_view keyword) {
        std::string_view cond = extractAfter(line, keyword);
        cond = cutSuffix(cutSuffix(cond, "; then"), " then");
        return std::string(base::strconv::TrimSpace(cond));
    }

    // The next line, trimmed and used up.
    std::optional<std::string> next() {
        if (pos_ >= lines_.size()) return std::nullopt;
        return std::string(base::strconv::TrimSpace(lines_[pos_++]));
    }

    // Uses up the next line and tells whether it is exactly `word`; prints the syntax error
    // otherwise.
    bool expectLine(std::string_view word) {
        auto line = next();
        if (line && *line == word) return true;
        syntaxError(word);
        return false;
    }

    void syntaxError(std::string_view expected) {
        sh_.printf("syntax error: expected '%s'\n", std::string(expected));
    }

    void runIf(std::string_view ifLine) {
        std::vector<branch> branches{{conditionOf(ifLine, "if "), {}}};
        if (ifLine.find("then") == std::string_view::npos && !expectLine("then")) return;

        std::vector<std::string> elseBody;
        bool inElse = false;
        int depth = 1;
        while (auto line = next()) {
            const std::string_view word = Shell::firstWord(*line);
            if (endsConstruct(word, depth, "fi")) break;
            if (depth == 1 && word == "elif") {
                branches.push_back({conditionOf(*line, "elif "), {}});
                inElse = false;
                if (line->find("then") == std::string::npos && pos_ < lines_.size() &&
                    base::strconv::TrimSpace(lines_[pos_]) == "then")
                    ++pos_;
                continue;
            } else if (depth == 1 && word == "else") {
                inElse = true;
                continue;
            }
            (inElse ? elseBody : branches.back().body).push_back(std::move(*line));
        }

        for (const branch& b : branches) {
            sh_.processLine(b.cond);
            if (sh_.LastExit() == 0) {
                sh_.executeScript(b.body);
                return;
            }
        }
        if (!elseBody.empty()) sh_.executeScript(elseBody);
    }

    void runFor(std::string_view forLine) {
        std::string_view rest = forLine;
        if (rest.starts_with("for ")) rest.remove_prefix(4);
        rest = base::strconv::TrimSpace(cutSuffix(cutSuffix(rest, "; do"), " do"));
        size_t in = rest.find(" in ");
        // "for i in; do" has no words; the trim above took the blank after "in".
        if (in == std::string_view::npos && rest.ends_with(" in")) in = rest.size() - 3;
        if (in == std::string_view::npos) {
            syntaxError("in");
            return;
        }
        const std::string var(base::strconv::TrimSpace(rest.substr(0, in)));
        const std::vector<std::string> words =
            Shell::splitWords(rest.substr(std::min(rest.size(), in + 4)));
        if (forLine.find(" do") == std::string_view::npos && !expectLine("do")) return;

        const std::vector<std::string> body = collectUntil("done");
        for (const std::string& word : words) {
            if (sh_.stopRequested()) return;
            sh_.setVar(var, word);
            sh_.executeScript(body);
        }
    }

    void runWhile(std::string_view whileLine) {
        std::string_view rest = whileLine;
        if (rest.starts_with("while ")) rest.remove_prefix(6);
        const std::string cond(base::strconv::TrimSpace(cutSuffix(cutSuffix(rest, "; do"), " do")));
        if (whileLine.find(" do") == std::string_view::npos && !expectLine("do")) return;

        const std::vector<std::string> body = collectUntil("done");
        for (int pass = 0; pass < kMaxWhilePasses; ++pass) {
            sh_.processLine(cond);
            if (sh_.LastExit() != 0 || sh_.stopRequested()) break;
            sh_.executeScript(body);
        }
    }

    std::vector<std::string> collectUntil(std::string_view closing) {
        std::vector<std::string> body;
        int depth = 1;
        while (auto line = next()) {
            if (endsConstruct(Shell::firstWord(*line), depth, closing)) break;
            body.push_back(std::move(*line));
        }
        return body;
    }

    Shell& sh_;
    const std::vector<std::string>& lines_;
    size_t pos_ = 0;
};

namespace {

// One pair of matching double quotes or apostrophes around a value longer than one character.
std::string_view trimProfileQuotes(std::string_view value) {
    if (value.size() > 1 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

}  // namespace

void Shell::executeScript(const std::vector<std::string>& lines) {
    scriptRunner(*this, lines).run();
}

int Shell::blockDelta(std::string_view line) {
    const std::string_view word = firstWord(line);
    if (startsBlock(word)) return 1;
    if (closesBlock(word)) return -1;
    return 0;
}

void Shell::nestedCall(std::string_view name, const std::function<void()>& body) {
    // Recursion through functions and sourced files would otherwise end in a stack overflow.
    if (callDepth_ >= kMaxCallDepth) {
        printf("vez: %s: maximum call depth exceeded\n", std::string(name));
        lastExit_ = 1;
        return;
    }
    struct depthScope {
        int64_t& depth;
        ~depthScope() { --depth; }
    } scope{++callDepth_};
    body();
}

void Shell::cmdSource(const std::vector<std::string>& args) {
    if (args.empty()) {
        println("usage: source <file>");
        lastExit_ = 1;
        return;
    }
    auto read = fs().ReadFile(absPath(args[0]));
    if (!read.ok()) {
        println(read.error().Message());
        lastExit_ = 1;
        return;
    }
    const std::string content = std::move(read).release_value();
    nestedCall("source", [&] { executeScript(splitAt(content, '\n')); });
}

void Shell::loadProfile() {
    addInstalledPackagesToPath();
    auto read = fs().ReadFile(getVar("HOME") + "/.profile");
    if (!read.ok()) return;
    const std::string content = std::move(read).release_value();

    for (const std::string& raw : splitAt(content, '\n')) {
        const std::string_view line = base::strconv::TrimSpace(raw);
        if (line.empty() || line.front() == '#') continue;
        if (isAssignment(line)) {
            auto [name, value] = parseAssignment(line);
            setVar(name, expandSimpleVars(value));
        } else if (line.starts_with("export ")) {
            std::vector<std::string> words = splitWords(line.substr(7));
            for (std::string& word : words) {
                const size_t eq = word.find('=');
                if (eq == std::string::npos) continue;
                word = word.substr(0, eq + 1) +
                       expandSimpleVars(trimProfileQuotes(std::string_view(word).substr(eq + 1)));
            }
            cmdExport(words);
        }
        // Anything else is ignored: the profile sets variables and runs no commands.
    }
}

}  // namespace zelko::shell
