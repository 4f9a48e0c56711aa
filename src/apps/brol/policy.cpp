// The constant policy tables of the coding agent.
//
// Plain tables are constexpr arrays; the two patterns are compiled on first use into
// function-local statics (thread-safe construction, read-only afterwards). Their texts are
// constants, so compiling them cannot fail.

#include "apps/brol/policy.h"

#include <re2/re2.h>

#include <algorithm>

namespace zelko::brol {

namespace {

using Words = std::span<const std::string_view>;

bool isShortOption(std::string_view word) {
    return word.size() > 1 && word[0] == '-' && word[1] != '-';
}

bool isAny(std::string_view word, std::initializer_list<std::string_view> set) {
    return std::find(set.begin(), set.end(), word) != set.end();
}

// True when the words after dmesg would clear the ring buffer or change console logging.
bool dmesgWrites(Words words) {
    for (std::string_view w : words) {
        if (w == "--clear" || w == "--read-clear" || w.starts_with("--console")) return true;
        if (isShortOption(w) && w.substr(1).find_first_of("cCnDE") != std::string_view::npos)
            return true;
    }
    return false;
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
    return !dmesgWrites(words);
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
    {"history", noWords},
    {"ifconfig", atMostOneWord},
    {"dmesg", dmesgReads},
    {"ss", ssReads},
    {"git branch", gitBranchReads},
    {"linux dmesg", dmesgReads},
};

constexpr std::string_view kAutoApprovedTools[] = {
    "read_file",   "run_in_sandbox", "system_status",  "list_containers",
    "ota_status",  "read_log",       "service_status", "list_dir",
    "grep_search", "file_search",    "todo_write",     "fetch_rules"};

constexpr std::string_view kAskModeTools[] = {
    "read_file",     "list_dir",        "grep_search", "file_search", "fetch_rules",   "todo_write",
    "system_status", "list_containers", "ota_status",  "read_log",    "service_status"};

constexpr std::string_view kManualEditTools[] = {"write_file", "edit_file", "delete_file"};

template <size_t N>
bool contains(const std::string_view (&set)[N], std::string_view name) {
    return std::find(std::begin(set), std::end(set), name) != std::end(set);
}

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
    if (call.Name == "run_command") return CommandIsReadOnly(inputText(call, "command"));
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

bool CommandIsReadOnly(std::string_view) {
    return false;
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
