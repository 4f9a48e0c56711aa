// Stand-ins for the functions of the package's other file groups that are not built yet, so
// that the session's tests link. Each goes as soon as its real one is in the package: the
// linker then reports the pair.

#include <string>
#include <string_view>
#include <vector>

#include "cli/commands/brol/internal/brol.h"

namespace zelko::commands::brol {

std::vector<dezaru::Tool> dezaruTools(Env) {
    return {};
}

std::vector<brolRule> loadBrolRules(CommandContext&) {
    return {};
}

std::string brolSystemPrompt(const std::vector<brolRule>& rules) {
    return "system prompt with " + std::to_string(rules.size()) + " rules";
}

std::string brolMentionedRules(Env, std::string_view) {
    return "";
}

void brolListCheckpoints(Env env) {
    env.sh.print("[checkpoints]\n");
}

void brolRestore(Env env, int64_t n) {
    env.sh.printf("[restore %d]\n", n);
}

void brolReview(Env env, lineSource& lines) {
    const lineResult r = lines.next();
    env.sh.printf("[review answered %q]\n", r.text);
}

void brolShowRules(Env env) {
    env.sh.print("[rules]\n");
}

std::string renderTodos(const std::vector<brolTodo>& todos) {
    std::string out;
    for (const brolTodo& t : todos) out += "[" + t.Status + "] " + t.Content + "\n";
    return out;
}

std::vector<std::string> unifiedDiff(std::string_view oldText, std::string_view newText, int) {
    return {"-" + std::string(oldText), "+" + std::string(newText)};
}

std::string colorHunks(const std::vector<std::string>& hunks, size_t) {
    std::string out;
    for (const std::string& h : hunks) out += h + "|";
    return out + "\n";
}

}  // namespace zelko::commands::brol
