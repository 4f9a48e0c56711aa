// The command-line language: expansion of variables and command substitutions, assignments,
// the trailing "&", and the split into tokens and a chain of pipelines.

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/strconv.h"
#include "cli/shell/shell.h"

namespace zelko::shell {

namespace {

// A leading digit is allowed, so "1=x" is an assignment and "$1" reads a variable. Bytes of a
// multi-byte character lie outside these ranges and end a name.
bool isNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// A wider set than tokenize uses: outside quotes that one breaks words at space and tab, and keeps
// a newline as part of the word.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// A line that goes to the background: it ends with "&" but not with "&&".
bool endsInBackground(std::string_view text) {
    // The text must be trimmed first, because a blank after the "&" would hide it.
    return !text.empty() && text.back() == '&' && !text.ends_with("&&");
}

// The end of the "$(" ... ")" or "${" ... "}" that begins at `at`, where expansion finds it;
// npos when expansion leaves it as text. As in expandVars, a single quote outside double
// quotes ends the text that is searched, and a backslash keeps only quotes from counting.
size_t expansionEnd(std::string_view line, size_t at, bool inDouble) {
    // Braces close at the first "}" without nesting, while parentheses are counted: in "$(a (b)
    // c)" the depth goes 1, 2, 1, 0, and the last ")" is the end.
    const bool brace = line[at + 1] == '{';
    int depth = 1;
    bool escaped = false;
    for (size_t i = at + 2; i < line.size(); ++i) {
        const char c = line[i];
        // Tested before the backslash state, so "\)" closes too. expandCmdSubst counts the same
        // way, and the two must agree on where a substitution ends.
        if (brace ? c == '}' : (c == ')' && --depth == 0)) return i;
        if (!brace && c == '(') ++depth;
        if (escaped) {
            escaped = false;
        } else if (c == '\\') {
            escaped = true;
        } else if (c == '"') {
            inDouble = !inDouble;
        } else if (c == '\'' && !inDouble) {
            return std::string_view::npos;
        }
    }
    return std::string_view::npos;
}

// One part of a command line between the chain operators that stand outside quotes,
// expansions and comments, with the operator before it (";" for the first).
struct linePart {
    // A view into the line given to splitChainParts, so a part must not outlive that line.
    std::string_view text;
    chainOp op;
};

// Cuts a line, before expansion, where tokenize would find "&&", "||" or ";".
std::vector<linePart> splitChainParts(std::string_view line) {
    std::vector<linePart> parts;
    size_t start = 0;
    chainOp pending = chainOp::Seq;
    // Closes a part with the operator that stood before it and keeps `next` for the following one.
    // For "a && b" the cut at 2 with width 2 stores {"a ", Seq} and sets start to 4, so the final
    // push stores {" b", And}.
    auto cut = [&](size_t at, size_t width, chainOp next) {
        parts.push_back({line.substr(start, at - start), pending});
        pending = next;
        start = at + width;
    };
    bool inSingle = false, inDouble = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        const char next = i + 1 < line.size() ? line[i + 1] : '\0';
        // Comes before the backslash test, since between single quotes a backslash is plain text.
        if (inSingle) {
            inSingle = c != '\'';
            continue;
        }
        if (c == '\\') {
            if (next != '$') ++i;  // a backslash keeps no "$" from expansion
            continue;
        }
        if (c == '$' && (next == '(' || next == '{')) {
            // Jumping to the closing character keeps the ";" of "$(a; b)" from cutting. Without a
            // closing one the "$" is plain text, and operators after it count again.
            if (const size_t end = expansionEnd(line, i, inDouble); end != std::string_view::npos) {
                i = end;
                continue;
            }
        }
        if (c == '"') {
            inDouble = !inDouble;
            continue;
        }
        // Double quotes hide operators but not expansions, so this test has to follow the one for
        // "$".
        if (inDouble) continue;
        if (c == '#') break;  // the rest is a comment
        if (c == '\'') {
            inSingle = true;
        } else if (c == ';') {
            cut(i, 1, chainOp::Seq);
        } else if (c == '&' && next == '&') {
            cut(i++, 2, chainOp::And);
        } else if (c == '|' && next == '|') {
            cut(i++, 2, chainOp::Or);
        } else if (c == '>') {
            // ">&1", ">&2" and ">&" are redirections, not the start of "&&".
            const std::string_view after = line.substr(i + 1, 2);
            // Takes the same steps as tokenize. In "a >&& b" the first "&" belongs to the
            // redirection, and the one left over is no operator.
            if (after == "&1" || after == "&2")
                i += 2;
            else if (next == '&')
                ++i;
        }
    }
    // Pushed even when empty, so there is at least one part, and a line without operators comes
    // back whole.
    parts.push_back({line.substr(start), pending});
    return parts;
}

// Raises a depth counter for one scope, on every way out.
struct depthScope {
    int64_t& depth;
    explicit depthScope(int64_t& d) : depth(d) { ++depth; }
    ~depthScope() { --depth; }
};

}  // namespace

// Returns a view into `line`, empty for a blank line. Quotes have no meaning here, so a quoted
// phrase is cut at its first blank.
std::string_view Shell::firstWord(std::string_view line) {
    line = base::strconv::TrimSpace(line);
    size_t end = 0;
    while (end < line.size() && !isBlank(line[end])) ++end;
    return line.substr(0, end);
}

std::vector<std::string> Shell::splitWords(std::string_view text) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isBlank(text[i])) ++i;
        const size_t start = i;
        while (i < text.size() && !isBlank(text[i])) ++i;
        if (i > start) words.emplace_back(text.substr(start, i - start));
    }
    return words;
}

// Keeps empty fields, unlike splitWords: "a::b" cut at ":" gives "a", "" and "b", and empty text
// gives one empty string.
std::vector<std::string> Shell::splitAt(std::string_view text, char sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        const size_t end = text.find(sep, start);
        parts.emplace_back(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

// Only the text before the first "=" is judged, so "A=1 echo hi" assigns "1 echo hi" and runs
// nothing. A leading blank or an empty name makes it no assignment.
bool isAssignment(std::string_view text) {
    const size_t eq = text.find('=');
    if (eq == std::string_view::npos || eq == 0) return false;
    for (size_t i = 0; i < eq; ++i)
        if (!isNameChar(text[i])) return false;
    return true;
}

// The value does not pass through tokenize, so its quotes are removed here: all of either kind at
// both ends, without pairing them. Quotes further inside stay. Text without "=" comes back as the
// name with an empty value.
std::pair<std::string, std::string> parseAssignment(std::string_view text) {
    const size_t eq = text.find('=');
    if (eq == std::string_view::npos) return {std::string(text), std::string()};
    std::string_view value = text.substr(eq + 1);
    auto isQuote = [](char c) { return c == '"' || c == '\''; };
    while (!value.empty() && isQuote(value.front())) value.remove_prefix(1);
    while (!value.empty() && isQuote(value.back())) value.remove_suffix(1);
    return {std::string(text.substr(0, eq)), std::string(value)};
}

// Quotes and backslashes shape the word being built instead of ending it, so "a'b c'd" is the
// single word "ab cd". An unclosed quote is no error and runs to the end of the text; a final lone
// backslash is dropped.
std::vector<token> tokenize(std::string_view text) {
    std::vector<token> tokens;
    std::string word;
    bool inSingle = false, inDouble = false, escape = false;
    auto flush = [&] {
        if (word.empty()) return;
        tokens.push_back({tokenType::Word, std::move(word)});
        word.clear();
    };
    auto op = [&](tokenType typ, std::string_view val) {
        tokens.push_back({typ, std::string(val)});
    };

    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (escape) {
            // Inside double quotes the backslash is put back unless it stands before a double
            // quote, "$" or another backslash: "\d" keeps both characters, "\$" becomes "$".
            if (inDouble && c != '"' && c != '$' && c != '\\') word += '\\';
            word += c;
            escape = false;
            continue;
        }
        if (c == '\\' && !inSingle) {
            escape = true;
            continue;
        }
        if (c == '\'' && !inDouble) {
            inSingle = !inSingle;
            continue;
        }
        if (c == '"' && !inSingle) {
            inDouble = !inDouble;
            continue;
        }
        if (inSingle || inDouble) {
            word += c;
            continue;
        }
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        switch (c) {
            case ' ':
            case '\t':
                flush();
                break;
            case '#':
                flush();
                return tokens;
            case '&':
                // A single "&" ends the word but leaves no token, so "a & b" gives the words a and
                // b. The trailing "&" that starts a job is handled in processLine.
                flush();
                if (next == '&') {
                    op(tokenType::And, "&&");
                    ++i;
                } else if (next == '>') {
                    op(tokenType::Redir, ">");
                    ++i;
                }
                break;
            case ';':
                flush();
                op(tokenType::Semi, ";");
                break;
            case '|':
                flush();
                if (next == '|') {
                    op(tokenType::Or, "||");
                    ++i;
                } else {
                    op(tokenType::Pipe, "|");
                }
                break;
            case '>': {
                char prefix = '\0';
                // A word that is just "1" or "2" and touches the ">" is taken back as its
                // descriptor; a blank between them would already have flushed it. In "x 12>f" the
                // word is "12" and stays an argument.
                if (word == "1" || word == "2") {
                    prefix = word[0];
                    word.clear();
                } else {
                    flush();
                }
                const std::string_view after = text.substr(i + 1, 2);
                if (after == "&1" || after == "&2") {
                    i += 2;  // a descriptor duplication: no redirection at all
                } else if (prefix == '2') {
                    op(tokenType::ErrRedir, "2>");
                } else {
                    // Steps over the "&" so that ">& f" gives the same tokens as "> f". The next
                    // test reads the text again because `next` is out of date once i has moved.
                    if (next == '&') ++i;
                    if (i + 1 < text.size() && text[i + 1] == '>') {
                        op(tokenType::Append, ">>");
                        ++i;
                    } else {
                        op(tokenType::Redir, ">");
                    }
                }
                break;
            }
            default:
                word += c;
        }
    }
    flush();
    return tokens;
}

// Builds from the inside out: words fill `cmd`, "|" moves it into `pipe`, and a chain operator
// moves the pipeline into the chain together with the operator before it. Empty commands are
// skipped without an error, so "a | | b" is one pipeline of two commands.
std::vector<chainEntry> parseChain(const std::vector<token>& tokens) {
    std::vector<chainEntry> chain;
    command cmd;
    pipeline pipe;
    chainOp pending = chainOp::Seq;

    // A command without a name passes its redirections on to the one that follows.
    auto endCommand = [&] {
        // Returning without a reset is what carries the redirections over, also past a chain
        // operator: in "> f ; b" the target f ends up on b.
        if (cmd.name.empty()) return;
        pipe.cmds.push_back(std::move(cmd));
        cmd = command{};
    };
    auto endPipeline = [&] {
        endCommand();
        // An empty pipeline adds no entry, and the next operator overwrites `pending`: in "a ; ;
        // || b" the command b is stored with Or.
        if (!pipe.cmds.empty()) chain.push_back({std::move(pipe), pending});
        pipe = pipeline{};
    };
    auto wordAt = [&](size_t i) { return i < tokens.size() && tokens[i].typ == tokenType::Word; };

    for (size_t i = 0; i < tokens.size(); ++i) {
        const token& t = tokens[i];
        switch (t.typ) {
            case tokenType::Word:
                if (cmd.name.empty())
                    cmd.name = t.val;
                else
                    cmd.args.push_back(t.val);
                break;
            case tokenType::Redir:
            case tokenType::Append:
                // Moving i past the target keeps it from becoming an argument. Without a word
                // after it the operator is ignored, and a later redirection replaces an earlier
                // one: "echo a > f >> g" keeps g in append mode.
                if (wordAt(i + 1))
                    cmd.redir = redirect{t.typ == tokenType::Append, tokens[++i].val};
                break;
            case tokenType::ErrRedir:
                if (wordAt(i + 1)) cmd.errRedir = tokens[++i].val;
                break;
            case tokenType::Pipe:
                endCommand();
                break;
            case tokenType::And:
            case tokenType::Or:
            case tokenType::Semi:
                endPipeline();
                pending = t.typ == tokenType::And  ? chainOp::And
                          : t.typ == tokenType::Or ? chainOp::Or
                                                   : chainOp::Seq;
                break;
        }
    }
    endPipeline();
    return chain;
}

void Shell::runLine(const std::function<void()>& line) {
    // The services see the login of this session behind every call its commands make.
    const svc::CallerScope acting(actingFor());
    // jobInterrupts_ is copied rather than reset, and the flag and note are cleared before the
    // line runs, so what an earlier line left in them does not count for this one.
    lineInterrupts_ = jobInterrupts_.load();
    lineInterrupted_ = false;
    stopNote_.clear();
    // The stop ends with the line, on every way out.
    struct lineEnd {
        Shell& sh;
        ~lineEnd() {
            // This object is declared after `acting` and therefore destroyed before it, so the
            // note is printed while the caller scope still holds.
            if (!sh.stopNote_.empty()) sh.print(std::exchange(sh.stopNote_, {}));
            // 130 is the usual shell status for an interrupt, 128 plus SIGINT's 2. Set after the
            // line has run, it replaces the status its commands left.
            if (sh.lineInterrupted_) sh.lastExit_ = 130;
            sh.lineInterrupted_ = false;
        }
    } ending{*this};
    line();
}

// Also runs the text inside "$(...)", by way of expandVars and expandCmdSubst, so it can call
// itself. A stop is looked for again after each expansion, because expanding may have run
// commands.
void Shell::processLine(std::string_view line) {
    if (stopRequested()) return;
    // Each part of a chain is expanded only when its turn comes, so that "$?", variables and
    // substitutions see what the commands before it did, and a part that does not run has
    // nothing substituted. An assignment or a background job still takes the whole line.
    const std::vector<linePart> parts = splitChainParts(line);
    // The raw line is tested, so "X=a; echo b" gives X the value "a; echo b" and echoes nothing.
    if (parts.size() > 1 && !isAssignment(line) &&
        !endsInBackground(base::strconv::TrimSpace(line))) {
        for (const linePart& part : parts) {
            if (stopRequested()) return;
            // Skipping a part leaves lastExit_ alone: in "false && echo yes || echo st=$?" the
            // last part still sees 1.
            if (!chainRuns(part.op)) continue;
            const std::string expanded = expandVars(part.text);
            if (stopRequested()) return;
            runChain(base::strconv::TrimSpace(expanded));
        }
        return;
    }

    const std::string expanded = expandVars(line);
    if (expanded.empty() || expanded.front() == '#' || stopRequested()) return;
    // Comes before the background test, so the "&" of "A=1 &" belongs to the value. No status is
    // set here, and "X=$(false)" leaves the 1 of its substitution.
    if (isAssignment(expanded)) {
        auto [name, value] = parseAssignment(expanded);
        setVar(name, std::move(value));
        return;
    }
    std::string_view text = base::strconv::TrimSpace(expanded);
    if (endsInBackground(text)) {
        text.remove_suffix(1);
        // Makes "sleep 9 &" and "sleep 9&" the same job text.
        if (!text.empty() && text.back() == ' ') text.remove_suffix(1);
        startBackground(text);
        return;
    }
    // Tokens are cut after expansion, so operators inside a value count: with X holding "a; echo
    // b", the line "echo $X" runs two commands.
    runChain(text);
}

void Shell::runChain(std::string_view text) {
    const std::vector<token> tokens = tokenize(text);
    if (tokens.empty()) return;
    executeChain(parseChain(tokens));
}

// Cuts the text at single quotes that stand outside double quotes and expands just the pieces
// between the quoted spans. The spans keep their quotes for tokenize to remove. A "$(" whose ")"
// lies beyond such a quote finds no end in its piece, so "$(echo 'a')" stays text.
std::string Shell::expandVars(std::string_view text) {
    auto expandPiece = [this](std::string_view piece) {
        return expandSimpleVars(expandCmdSubst(piece));
    };
    if (text.find('\'') == std::string_view::npos) return expandPiece(text);

    std::string out;
    std::string piece;
    bool inDouble = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Both characters are kept; the backslash only stops a quote from counting here. It does
        // not hold back a "$": "\$HOME" becomes "\/root", which tokenize turns into "/root".
        if (c == '\\' && i + 1 < text.size()) {
            piece += c;
            piece += text[++i];
        } else if (c == '"') {
            piece += c;
            inDouble = !inDouble;
        } else if (c == '\'' && !inDouble) {
            out += expandPiece(piece);
            piece.clear();
            const size_t close = text.find('\'', i + 1);
            // The rest is copied unexpanded with its open quote, and tokenize then reads it as
            // quoted to the end.
            if (close == std::string_view::npos) {
                out += text.substr(i);
                return out;
            }
            out += text.substr(i, close - i + 1);
            i = close;
        } else {
            piece += c;
        }
    }
    out += expandPiece(piece);
    return out;
}

std::string Shell::expandCmdSubst(std::string_view text) {
    depthScope depth(expandDepth_);
    // The outermost call has depth 1. With a limit of 8, the eighth nested substitution is still
    // run at depth 8, and a ninth comes back as text.
    if (expandDepth_ > kMaxExpandDepth) return std::string(text);

    std::string out(text);
    size_t from = 0;
    while (true) {
        const size_t open = out.find("$(", from);
        if (open == std::string::npos) break;
        size_t close = std::string::npos;
        int count = 1;
        for (size_t i = open + 2; i < out.size(); ++i) {
            if (out[i] == '(') {
                ++count;
            } else if (out[i] == ')' && --count == 0) {
                close = i;
                break;
            }
        }
        if (close == std::string::npos) break;
        const std::string inner = out.substr(open + 2, close - open - 2);
        // The inner text may be a chain or hold further substitutions. The status it leaves is
        // what "$?" in the same piece gives, since expandSimpleVars runs afterwards.
        std::string captured = captureUnasked([&] { processLine(inner); });
        if (stopRequested()) return out;  // the line goes no further
        while (!captured.empty() && captured.back() == '\n') captured.pop_back();
        // Newlines inside the output stay, so "echo $(echo e; echo f)" prints two lines.
        out.replace(open, close - open + 1, captured);
        // The search goes on after the inserted text, so output that holds "$(" is never run.
        from = open + captured.size();
    }
    return out;
}

// A single pass that appends values without scanning them again, so a "$" inside a value is not
// expanded.
std::string Shell::expandSimpleVars(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        if (c != '$' || next == '\0') {
            out += c;
        } else if (isNameChar(next)) {
            // Takes the longest run of name characters: "$12" asks for the variable 12, not for 1
            // followed by a 2.
            size_t end = i + 1;
            while (end < text.size() && isNameChar(text[end])) ++end;
            out += getVar(text.substr(i + 1, end - i - 1));
            i = end - 1;
        } else if (next == '?') {
            out += std::to_string(lastExit_);
            ++i;
        } else if (next == '{' && text.find('}', i + 2) != std::string_view::npos) {
            // Whatever stands before the first "}" is the name, blanks included, so "${A B}" reads
            // the variable "A B". An unclosed "${" goes to the last branch and stays text.
            const size_t close = text.find('}', i + 2);
            out += getVar(text.substr(i + 2, close - i - 2));
            i = close;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace zelko::shell
