// The agent's to-do list: todo_write's merge and replace, and the list as the user sees it.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "apps/brol/policy.h"
#include "base/fmt.h"
#include "cli/commands/brol/internal/brol.h"

namespace zelko::commands::brol {

namespace {

dezaru::ToolResult failed(std::string text) {
    return dezaru::ToolResult{"", base::Error::New(std::move(text))};
}

std::string textMember(const base::json::Value& item, std::string_view key) {
    const base::json::Value* v = item.Find(key);
    return v != nullptr && v->IsString() ? v->Text() : std::string();
}

}  // namespace

dezaru::ToolResult agentTodoWrite(Env env, const base::json::Value& input) {
    // 1-2. Every item is read and checked before the list changes.
    const base::json::Value* todos = input.Find("todos");
    if (todos == nullptr || !todos->IsArray()) return failed("todos must be a list");
    std::vector<brolTodo> items;
    for (const base::json::Value& v : todos->Items()) {
        if (!v.IsObject()) return failed("each to-do must be an object");
        brolTodo t{textMember(v, "id"), textMember(v, "content"), textMember(v, "status")};
        if (t.ID.empty()) return failed("each to-do needs an id");
        if (!zelko::brol::TodoMarker(t.Status))
            return failed(base::Sprintf(
                "status of %q must be pending, in_progress, completed or cancelled", t.ID));
        items.push_back(std::move(t));
    }
    // 3-4. Merge by id, or replace.
    std::vector<brolTodo>& list = env.s.todos;
    const base::json::Value* merge = input.Find("merge");
    if (merge != nullptr && merge->AsBool()) {
        for (brolTodo& item : items) {
            bool found = false;
            for (brolTodo& old : list) {
                if (old.ID != item.ID) continue;
                std::string content = item.Content.empty() ? old.Content : item.Content;
                old = item;
                old.Content = std::move(content);
                found = true;
            }
            if (!found) list.push_back(std::move(item));
        }
    } else {
        list = std::move(items);
    }
    return {renderTodos(list), std::nullopt};
}

std::string renderTodos(const std::vector<brolTodo>& todos) {
    int64_t done = 0;
    for (const brolTodo& t : todos)
        if (t.Status == "completed") ++done;
    std::string out =
        base::Sprintf("To-dos (%d/%d done)\n", done, static_cast<int64_t>(todos.size()));
    for (const brolTodo& t : todos)
        out += base::Sprintf("  %s %s\n", zelko::brol::TodoMarker(t.Status).value_or("[?]"),
                             t.Content);
    out.pop_back();
    return out;
}

}  // namespace zelko::commands::brol
