// The gate every tool call of the agent passes before it runs: the mode's rule, the tools
// that run without asking, read-only command lines, the session's approvals, and last a
// question with a preview of the change. Also the one-line summary of a call and the
// indented preview of a text, which the terminal output uses too.

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/brol/policy.h"
#include "base/fmt.h"
#include "base/strconv.h"
#include "base/strings.h"
#include "cli/commands/brol/internal/session.h"

namespace zelko::commands::brol {

namespace policy = ::zelko::brol;

namespace {

// The result of the write is dropped: the decision rests on the answer read afterwards, not on
// whether the prompt could be printed.
void put(base::Writer& w, std::string_view text) {
    [[maybe_unused]] const bool written = w.Write(text).ok();
}

// The text member `key` of the input; empty when it is missing or not a text.
std::string inputText(const base::json::Value& input, std::string_view key) {
    const base::json::Value* v = input.Find(key);
    // A member of another type counts as missing, so callers have one case to test for, the empty
    // string.
    if (v == nullptr || !v->IsString()) return {};
    return v->Text();
}

}  // namespace

// Built on the first call and shared from then on. dezaruPermit returns it when the user declines
// and wraps it as the cause when there is no terminal to ask in.
const base::Error& errDenied() {
    static const base::Error e =
        base::Error::New("the user denied this tool call", base::ErrorCode::PermissionDenied);
    return e;
}

// No value means the call may go on. Without a session there is no mode to apply, so the call
// passes.
std::optional<base::Error> brolModeGate(const brolSession* s, std::string_view name,
                                        const base::json::Value& input) {
    if (s == nullptr) return std::nullopt;
    const policy::ModeSpec* mode = policy::FindMode(s->mode);
    // A mode name that is not found refuses every tool; the message then has nothing after its
    // dash.
    if (mode != nullptr && mode->allow(policy::ToolCall{std::string(name), input}))
        return std::nullopt;
    return base::Error::New(base::Sprintf("%s is not available in %s mode \u2014 %s", name, s->mode,
                                          mode != nullptr ? mode->about : ""),
                            base::ErrorCode::PermissionDenied);
}

std::optional<base::Error> dezaruPermit(CommandContext& sh, brolSession& s, base::Writer& w,
                                        std::string_view name, const base::json::Value& input) {
    // The mode is checked first, so neither -y nor an earlier "always" lets through a tool the
    // mode forbids.
    if (auto refused = brolModeGate(&s, name, input)) return refused;
    if (policy::IsAutoApprovedTool(name)) return std::nullopt;
    // The classifier is given the session, so that only names that run the shell's own
    // commands here (no function or alias of that name) pass unasked.
    if (name == "run_command" && lineIsReadOnly(sh, inputText(input, "command")))
        return std::nullopt;
    // "Always" is remembered by tool name alone: after it is given for one write_file, later
    // write_file calls in the session run unasked, whatever their path.
    if (s.yes || s.always.count(std::string(name)) != 0) return std::nullopt;
    // The checks above need no terminal, so calls they pass also work in a script; only a call
    // that would need a question fails here.
    if (!sh.Interactive())
        return base::Error::WithCause(
            "the user denied this tool call (no terminal to ask in \u2014 rerun as `brol -y "
            "\u2026` to allow changes)",
            errDenied());

    put(w, base::Sprintf("\n%s\u26a0 %s%s %s\n", kYellow, name, kReset, toolSummary(name, input)));
    if (std::optional<change> c = proposedChange(sh, name, input)) {
        put(w, colorHunks(unifiedDiff(c->before, c->after, 3), 60));
    } else if (name == "edit_file") {
        // An edit has no diff when its file cannot be read, its path is guarded, or the old text
        // is missing, empty or repeated. The two strings are then shown as given, up to 8 lines
        // each.
        put(w, base::Sprintf("%s- %s%s\n%s+ %s%s\n", kRed,
                             indentPreview(inputText(input, "old_string"), 8), kReset, kGreen,
                             indentPreview(inputText(input, "new_string"), 8), kReset));
    }
    put(w, "  allow? [y/N/a=always] ");
    base::LineReader* sc = sh.scanner();
    // A missing scanner and the end of input both give no line, and no line is a denial.
    const std::optional<std::string> line = sc != nullptr ? sc->ReadLine() : std::nullopt;
    if (!line) return errDenied();
    // Case and outer blanks do not matter, so " YES " is a yes. Whatever is not one of the four
    // words below denies the call, an empty line included, as the capital N in the prompt says.
    const std::string answer = base::strings::ToLowerASCII(base::strconv::TrimSpace(*line));
    if (answer == "y" || answer == "yes") return std::nullopt;
    if (answer == "a" || answer == "always") {
        s.always.insert(std::string(name));
        return std::nullopt;
    }
    return errDenied();
}

// Works out the file's text before and after the call without writing anything. No value means
// there is no diff to show, not that the call is refused.
std::optional<change> proposedChange(CommandContext& sh, std::string_view name,
                                     const base::json::Value& input) {
    const std::string path = inputText(input, "path");
    if (path.empty()) return std::nullopt;
    const std::string absolute = sh.absPath(path);
    // The key's store is never read for a preview, nor a file whose links lead there.
    if (policy::MentionsKey(absolute) || keyGuard(sh, resolvePath(sh, path))) return std::nullopt;
    if (name != "write_file" && name != "delete_file" && name != "edit_file") return std::nullopt;
    base::Result<std::string> read = agentReadFile(sh, absolute);
    // A failed read counts as an empty file, so for a file that does not exist yet the whole
    // content shows as added.
    if (name == "write_file")
        return change{read.ok() ? read.value() : std::string(), inputText(input, "content")};
    if (!read.ok()) return std::nullopt;
    if (name == "delete_file") return change{read.value(), ""};
    const std::string oldText = inputText(input, "old_string");
    const std::string& text = read.value();
    // An empty old text would be found at position 0 of any file, so it is treated as not found.
    const size_t at = oldText.empty() ? std::string::npos : text.find(oldText);
    // The second search starts one byte after the first match, so overlapping repeats count as
    // well: "aa" in "aaa" is found at 0 and at 1, and no diff is offered.
    if (at == std::string::npos || text.find(oldText, at + 1) != std::string::npos)
        return std::nullopt;
    std::string after = text;
    after.replace(at, oldText.size(), inputText(input, "new_string"));
    return change{text, after};
}

std::string toolSummary(std::string_view name, const base::json::Value& input) {
    const std::string path = inputText(input, "path");
    if (name == "read_file") {
        const base::json::Value* offset = input.Find("offset");
        if (offset != nullptr && offset->IsNumber()) {
            const base::Result<double> v = offset->AsDouble();
            if (v.ok())
                return base::Sprintf("%s from line %d", path,
                                     static_cast<int64_t>(std::trunc(v.value())));
        }
        return path;
    }
    if (name == "todo_write") {
        const base::json::Value* todos = input.Find("todos");
        // A missing list, or a value that is not an array, is counted as 0 items.
        const size_t n = todos != nullptr && todos->IsArray() ? todos->Items().size() : 0;
        return base::Sprintf("(%d items)", n);
    }
    if (name == "write_file")
        return base::Sprintf("%s (%d bytes)", path, inputText(input, "content").size());
    // Trimming removes the blank that stays behind the quoted pattern when no path is given.
    if (name == "grep_search")
        return std::string(
            base::strconv::TrimSpace(base::Sprintf("%q %s", inputText(input, "pattern"), path)));
    if (name == "run_command") return inputText(input, "command");
    if (name == "fetch_rules") {
        std::vector<std::string> names;
        // An item that is not a text keeps its place as an empty name: "a", 3, "b" gives "[a  b]"
        // with two blanks.
        if (const base::json::Value* v = input.Find("names"); v != nullptr && v->IsArray())
            for (const base::json::Value& item : v->Items())
                names.push_back(item.IsString() ? item.Text() : std::string());
        return "[" + base::strings::Join(names, " ") + "]";
    }
    if (name == "file_search") return base::Sprintf("%q", inputText(input, "query"));
    if (name == "run_in_sandbox")
        return "[" + sandboxImage(inputText(input, "image")) + "] " + inputText(input, "command");
    // Other tools are summed up by their path, which is empty when the input has none.
    return path;
}

std::string indentPreview(std::string_view text, int n) {
    while (text.ends_with("\n")) text.remove_suffix(1);
    std::vector<std::string> lines;
    size_t start = 0;
    // Runs at least once, so an empty text still gives one empty line and the result is just the
    // indent.
    for (;;) {
        const size_t nl = text.find('\n', start);
        lines.emplace_back(text.substr(start, nl == std::string_view::npos ? nl : nl - start));
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    // A negative limit is taken as 0, since the cast alone would turn it into a huge count and
    // keep every line.
    const size_t keep = n < 0 ? 0 : static_cast<size_t>(n);
    size_t dropped = 0;
    // With 10 lines and n = 8, the first 8 are kept and the last line says "(2 more lines)".
    if (lines.size() > keep) {
        dropped = lines.size() - keep;
        lines.resize(keep);
    }
    std::string out = "  " + base::strings::Join(lines, "\n  ");
    if (dropped > 0) out += base::Sprintf("\n  \u2026 (%d more lines)", dropped);
    return out;
}

}  // namespace zelko::commands::brol
