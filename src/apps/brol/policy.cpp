// The constant policy tables of the coding agent.
//
// Plain tables are constexpr arrays; the two patterns are compiled on first use into
// function-local statics (thread-safe construction, read-only afterwards). Their texts are
// constants, so compiling them cannot fail.

#include "apps/brol/policy.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "base/file.h"

namespace zelko::brol {

namespace {

using Words = std::span<const std::string_view>;

bool isShortOption(std::string_view word) {
    return word.size() > 1 && word[0] == '-' && word[1] != '-';
}

bool isAny(std::string_view word, std::initializer_list<std::string_view> set) {
    return std::find(set.begin(), set.end(), word) != set.end();
}

bool findReads(Words words) {
    return std::none_of(words.begin(), words.end(), [](std::string_view w) {
        return isAny(w, {"-delete", "-exec", "-execdir", "-ok", "-okdir", "-fprint", "-fprint0",
                         "-fprintf", "-fls"});
    });
}

bool dateReads(Words words) {
    return std::all_of(words.begin(), words.end(), [](std::string_view w) {
        return w.starts_with("+") || isAny(w, {"-u", "--utc", "-R"});
    });
}

bool noWords(Words words) {
    return words.empty();
}

bool atMostOneWord(Words words) {
    return words.size() <= 1;
}

bool dmesgReads(Words words) {
    return !DmesgWrites(words);
}

bool ssReads(Words words) {
    return std::none_of(words.begin(), words.end(), [](std::string_view w) {
        return w == "--kill" || (isShortOption(w) && w.find('K') != std::string_view::npos);
    });
}

bool gitBranchReads(Words words) {
    return std::all_of(words.begin(), words.end(), [](std::string_view w) {
        return isAny(w,
                     {"-a", "-r", "-v", "-vv", "--all", "--list", "--remotes", "--show-current"});
    });
}

struct argCheckRow {
    std::string_view key;
    ReadOnlyArgCheck check;
};
constexpr argCheckRow kReadOnlyArgChecks[] = {
    {"find", findReads},
    {"date", dateReads},
    {"hostname", noWords},
    {"ifconfig", atMostOneWord},
    {"dmesg", dmesgReads},
    {"ss", ssReads},
    {"git branch", gitBranchReads},
    {"linux dmesg", dmesgReads},
};

template <size_t N>
bool contains(const std::string_view (&set)[N], std::string_view name) {
    return std::find(std::begin(set), std::end(set), name) != std::end(set);
}

// The commands that only read whatever words follow them (the argument checks aside).
// `history` is not among them: it shows every line typed in the session, and so the key a
// user put in its store (`echo sk-... > /etc/dezaru/apikey`, as the agent's own message
// suggests) or in a variable; the user is asked before the agent sees it.
constexpr std::string_view kReadOnlyCommands[] = {
    "ls",       "cat",   "head",     "tail",    "grep",     "wc",      "find",      "stat",
    "pwd",      "echo",  "which",    "type",    "ps",       "df",      "du",        "free",
    "uptime",   "uname", "whoami",   "id",      "users",    "date",    "cal",       "ifconfig",
    "netstat",  "ss",    "hostname", "lsblk",   "dmesg",    "lsmod",   "lspci",     "lsusb",
    "svc-list", "man",   "help",     "weather", "basename", "dirname", "sha256sum", "readlink",
    "seq",      "true",  "false",    "test",    "[",        "jobs",    "arch"};

struct subcommandRow {
    std::string_view command;
    std::array<std::string_view, 12> reads;  // unused places empty
};
// The commands that only read with one of their listed subcommands as second word. `linux`
// keeps only dmesg: its ls and cat reach every file of the host (its environment files and
// the state directory included), which no line run unasked may read. `hw` is here rather than
// read-only as such: it also sets registers, writes ports, PCI space and memory, raises
// interrupts and changes the power state, so only its views pass (not reg, which sets too,
// nor the port reads, which some devices answer by changing state).
constexpr subcommandRow kReadOnlySubcommands[] = {
    {"docker", {"ps", "images", "logs", "inspect", "version", "info"}},
    {"systemctl", {"status", "list", "list-units", "is-active", "is-enabled"}},
    {"crontab", {"-l", "list"}},
    {"git", {"status", "log", "diff", "show", "branch"}},
    {"pkg", {"list", "search", "info"}},
    {"component", {"list", "show"}},
    {"app", {"list", "catalog"}},
    {"linux", {"dmesg"}},
    {"proxy", {"list"}},
    {"hw",
     {"cr", "flags", "cpuid", "idt", "irq", "lspci", "dma", "acpi", "clock", "kobj", "handle",
      "sysinfo"}},
};

// The texts that name a store of secrets once slashes are folded.
constexpr std::string_view kKeyStoreMarks[] = {"etc/dezaru", "etc/brol",     "apikey",
                                               ".zelko",     "ssh_host_key", "wifi.json"};

// Every occurrence of `from` in `text` replaced by `to`, left to right.
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    size_t at = 0;
    for (size_t hit; (hit = text.find(from, at)) != std::string_view::npos; at = hit + from.size())
        out.append(text.substr(at, hit - at)).append(to);
    out.append(text.substr(at));
    return out;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}

std::vector<std::string_view> splitWords(std::string_view text) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isBlank(text[i])) ++i;
        const size_t start = i;
        while (i < text.size() && !isBlank(text[i])) ++i;
        if (i > start) out.push_back(text.substr(start, i - start));
    }
    return out;
}

// A word the commands take as a recursive walk: a short-option cluster with r or R (ls -R,
// grep -rn) or anything that spells "recurs" (--recursive, -d recurse).
bool recursiveFlag(std::string_view word) {
    if (word.find("recurs") != std::string_view::npos) return true;
    return isShortOption(word) && word.substr(1).find_first_of("rR") != std::string_view::npos;
}

// A character a command may expand into file names; "[" alone is the test command.
bool globWord(std::string_view word) {
    if (word.find_first_of("*?") != std::string_view::npos) return true;
    return word != "[" && word.find('[') != std::string_view::npos;
}

// The text as the shell hands it to the command once its quotes and backslashes are gone, so
// that "dez''aru" or "-\r" is judged as the word the command sees.
std::string unquoted(std::string_view text) {
    std::string out;
    for (char c : text)
        if (c != '\'' && c != '"' && c != '\\') out += c;
    return out;
}

// Whether the absolute path `path` names a key store, itself or where its links lead: a link
// that a cloned project brings ("notes.txt" to the key file) reads the key under a harmless
// name.
bool leadsToKey(const std::string& path, const LineShell& shell) {
    const std::string clean = base::CleanPath(path);
    return MentionsKey(clean) || (shell.resolve && MentionsKey(shell.resolve(clean)));
}

// Whether `piece`, read as a path (a relative one against the working folder when it is
// known), leads to a key store once "." and ".." are resolved.
bool pathMentionsKey(std::string_view piece, const LineShell& shell) {
    if (piece.empty() || piece.front() == '-') return false;
    if (piece.front() == '/') return leadsToKey(std::string(piece), shell);
    if (shell.cwd.empty()) return false;
    return leadsToKey(base::JoinPath(shell.cwd, piece), shell);
}

// The same for every path a word may hold: the word itself, and what follows a "<" (an input
// redirection) or an "=" (--file=path).
bool wordMentionsKey(std::string_view word, const LineShell& shell) {
    for (;;) {
        const size_t cut = word.find_first_of("<=");
        if (pathMentionsKey(word.substr(0, cut), shell)) return true;
        if (cut == std::string_view::npos) return false;
        word.remove_prefix(cut + 1);
    }
}

bool stageIsReadOnly(std::string_view stage, const LineShell& shell) {
    const std::vector<std::string_view> w = splitWords(stage);
    if (w.empty()) return false;
    for (std::string_view word : w)
        if (globWord(word)) return false;
    if (!shell.ownCommand || !shell.ownCommand(w[0])) return false;
    const Words rest = Words(w).subspan(1);
    if (contains(kReadOnlyCommands, w[0])) {
        const ReadOnlyArgCheck check = FindReadOnlyArgCheck(w[0]);
        return check == nullptr || check(rest);
    }
    for (const subcommandRow& row : kReadOnlySubcommands) {
        if (row.command != w[0]) continue;
        if (w.size() < 2 || w[1].empty() ||
            std::find(row.reads.begin(), row.reads.end(), w[1]) == row.reads.end())
            return false;
        const ReadOnlyArgCheck check =
            FindReadOnlyArgCheck(std::string(w[0]) + " " + std::string(w[1]));
        return check == nullptr || check(rest.subspan(1));
    }
    return false;
}

constexpr std::string_view kAutoApprovedTools[] = {
    "read_file",   "run_in_sandbox", "system_status",  "list_containers",
    "ota_status",  "read_log",       "service_status", "list_dir",
    "grep_search", "file_search",    "todo_write",     "fetch_rules"};

constexpr std::string_view kAskModeTools[] = {
    "read_file",     "list_dir",        "grep_search", "file_search", "fetch_rules",   "todo_write",
    "system_status", "list_containers", "ota_status",  "read_log",    "service_status"};

constexpr std::string_view kManualEditTools[] = {"write_file", "edit_file", "delete_file"};

// The text member `key` of the call's input; empty when it is missing or not a text.
std::string_view inputText(const ToolCall& call, std::string_view key) {
    const base::json::Value* v = call.Input.Find(key);
    if (v == nullptr || !v->IsString()) return {};
    return v->Text();
}

bool allowAll(const ToolCall&) {
    return true;
}

bool allowAsk(const ToolCall& call) {
    return IsAskModeTool(call.Name);
}

bool allowManual(const ToolCall& call) {
    return IsManualEditTool(call.Name) || call.Name == "read_file" || call.Name == "todo_write";
}

bool allowPlan(const ToolCall& call) {
    if (IsAskModeTool(call.Name)) return true;
    if (call.Name == "run_command") return CommandTextIsReadOnly(inputText(call, "command"));
    if (call.Name == "write_file" || call.Name == "edit_file") {
        // The path as the model gave it: neither made absolute nor cleaned.
        const std::string_view path = inputText(call, "path");
        return path == "plan.md" || path.ends_with("/plan.md");
    }
    return false;
}

constexpr ModeRow kModes[] = {
    {"agent",
     {"all tools: search, edit, run commands", "[Mode: Agent] All tools are available again.",
      allowAll}},
    {"ask",
     {"read-only: search and read, no changes, no commands",
      "[Mode: Ask] Read-only. Answer with the search and read tools only; editing tools and "
      "commands are disabled in this mode.",
      allowAsk}},
    {"manual",
     {"edit only the files named \u2014 no searching, no commands",
      "[Mode: Manual] Edit only the files the user names. No searching and no commands; read a "
      "named file before editing it.",
      allowManual}},
    {"plan",
     {"investigate read-only, then write plan.md; nothing else changes",
      "[Mode: Plan] Investigate with the read-only tools (read-only commands are allowed), then "
      "write a detailed, step-by-step implementation plan to plan.md in the current directory "
      "with write_file. Change nothing else. The user reviews the plan and switches to Agent "
      "mode to build it.",
      allowPlan}},
};

struct todoMarkerRow {
    std::string_view status;
    std::string_view marker;
};
constexpr todoMarkerRow kTodoMarkers[] = {
    {"pending", "[ ]"}, {"in_progress", "[~]"}, {"completed", "[x]"}, {"cancelled", "[-]"}};

bool fullMatch(const re2::RE2& re, std::string_view text) {
    return re2::RE2::FullMatch(re2::StringPiece(text.data(), text.size()), re);
}

}  // namespace

ReadOnlyArgCheck FindReadOnlyArgCheck(std::string_view key) {
    for (const argCheckRow& row : kReadOnlyArgChecks)
        if (row.key == key) return row.check;
    return nullptr;
}

bool DmesgWrites(Words words) {
    for (std::string_view w : words) {
        if (w == "--clear" || w == "--read-clear") return true;
        if (w.size() >= 9 && w.starts_with("--console")) return true;
        if (isShortOption(w) && w.substr(1).find_first_of("cCnDE") != std::string_view::npos)
            return true;
    }
    return false;
}

bool MentionsKey(std::string_view text) {
    // Folded until nothing changes: one pass over "/././" would leave "/./" behind.
    std::string folded(text);
    for (;;) {
        std::string next = replaceAll(replaceAll(folded, "/./", "/"), "//", "/");
        if (next == folded) break;
        folded = std::move(next);
    }
    return std::any_of(
        std::begin(kKeyStoreMarks), std::end(kKeyStoreMarks),
        [&](std::string_view mark) { return folded.find(mark) != std::string::npos; });
}

bool CommandIsReadOnly(std::string_view line, const LineShell& shell) {
    // The two harmless redirections, only with a blank in front of them.
    const std::string text = replaceAll(replaceAll(line, " 2>&1", " "), " 2>/dev/null", " ");
    if (text.find_first_of(">;&`\n$") != std::string::npos) return false;
    const std::string bare = unquoted(text);
    if (MentionsKey(text) || MentionsKey(bare)) return false;
    // A working folder inside a key store: even a bare `ls` would show it.
    if (MentionsKey(shell.cwd) || (!shell.cwd.empty() && leadsToKey(shell.cwd, shell)))
        return false;
    for (std::string_view word : splitWords(bare))
        if (recursiveFlag(word) || wordMentionsKey(word, shell)) return false;
    std::string_view rest = text;
    for (;;) {
        const size_t bar = rest.find('|');
        if (!stageIsReadOnly(rest.substr(0, bar), shell)) return false;
        if (bar == std::string_view::npos) return true;
        rest.remove_prefix(bar + 1);
    }
}

bool CommandTextIsReadOnly(std::string_view line) {
    static const LineShell kEveryNameOwn{[](std::string_view) { return true; }, "", {}};
    return CommandIsReadOnly(line, kEveryNameOwn);
}

bool IsToolName(std::string_view text) {
    static const re2::RE2 re("^[A-Za-z0-9][A-Za-z0-9_.-]*$");
    return fullMatch(re, text);
}

bool IsImageRef(std::string_view text) {
    static const re2::RE2 re("^[a-z0-9][a-z0-9._/-]*(:[A-Za-z0-9._-]+)?(@sha256:[a-f0-9]{64})?$");
    return fullMatch(re, text);
}

bool IsAutoApprovedTool(std::string_view name) {
    return contains(kAutoApprovedTools, name);
}

bool IsAskModeTool(std::string_view name) {
    return contains(kAskModeTools, name);
}

bool IsManualEditTool(std::string_view name) {
    return contains(kManualEditTools, name);
}

std::span<const ModeRow> Modes() {
    return kModes;
}

const ModeSpec* FindMode(std::string_view name) {
    for (const ModeRow& row : kModes)
        if (row.name == name) return &row.rule;
    return nullptr;
}

std::optional<std::string_view> TodoMarker(std::string_view status) {
    for (const todoMarkerRow& row : kTodoMarkers)
        if (row.status == status) return row.marker;
    return std::nullopt;
}

}  // namespace zelko::brol
