// The agent's delete_file and fetch_rules tools, and the rows of the last three file tools
// (todo_write runs in todo.cpp).

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/fmt.h"
#include "cli/commands/brol/internal/brol.h"

namespace zelko::commands::brol {

namespace {

dezaru::ToolResult failed(base::Error err) {
    return dezaru::ToolResult{"", std::move(err)};
}

base::json::Value todoItemSchema() {
    using base::json::Value;
    Value status = Value::Object();
    status.Set("type", Value::String("string"));
    Value statuses = Value::Array();
    for (const char* s : {"pending", "in_progress", "completed", "cancelled"})
        statuses.Push(Value::String(s));
    status.Set("enum", std::move(statuses));
    Value item = fileToolSchema({{"id", fileToolProp("string", "Stable id, e.g. \"1\".")},
                                 {"content", fileToolProp("string", "What to do.")},
                                 {"status", std::move(status)}},
                                {"id", "content", "status"});
    return item;
}

base::json::Value arrayProp(std::string_view description, base::json::Value items) {
    base::json::Value v = fileToolProp("array", description);
    v.Set("items", std::move(items));
    return v;
}

}  // namespace

dezaru::ToolResult agentDeleteFile(Env env, std::string_view raw) {
    // 1-2. The path, and the key store never.
    const std::string path = resolvePath(env.sh, raw);
    if (auto refused = keyGuard(env.sh, path)) return failed(*refused);
    // 3. Files only, refused before any checkpoint.
    auto st = env.sh.fs().Stat(path);
    if (st.ok() && st.value().IsDir)
        return failed(base::Error::New(
            base::Sprintf("%s is a directory; delete_file removes files only", path)));
    // 4. The checkpoint, so the user can restore the file.
    brolSnapshot(env, path);
    // The model and the user were told the file can be restored: an existing file goes only
    // when the checkpoint holds an exact copy of it (or holds that this request created it).
    if (st.ok()) {
        const checkpoint* cp = env.s.current();
        if (cp == nullptr || cp->orig.count(path) == 0 || cp->unreadable.count(path) != 0)
            return failed(base::Error::New(
                base::Sprintf("could not save %s in a checkpoint, so it was not deleted", path)));
        if (cp->lossy.count(path) != 0)
            return failed(base::Error::New(base::Sprintf(
                "the checkpoint holds only a lossy copy of %s, so it was not deleted", path)));
    }
    // 5. The removal through the file service, its refusal word for word.
    if (auto removed = env.sh.fs().Remove(path); !removed.ok()) return failed(removed.error());
    return {"deleted " + path, std::nullopt};
}

dezaru::ToolResult agentFetchRules(Env env, const base::json::Value& input) {
    // The loop does not check array properties; anything but a list fetches nothing.
    const base::json::Value* names = input.Find("names");
    if (names == nullptr || !names->IsArray())
        return failed(base::Error::New("names must be a list of rule names"));
    std::vector<std::string> wanted;
    for (const base::json::Value& n : names->Items())
        if (n.IsString()) wanted.push_back(n.Text());
    return brolFetchRules(env, wanted);
}

std::vector<dezaru::Tool> brolFileTools(Env env) {
    using base::json::Value;
    std::vector<dezaru::Tool> tools;

    tools.push_back(dezaru::Tool{
        "delete_file",
        "Delete one file. Needs the user's approval; the file is saved in a checkpoint first, "
        "so the user can restore it.",
        fileToolSchema({{"path", fileToolProp("string", "File path.")}}, {"path"}),
        [env](const base::CancelToken&, const Value& input) {
            const Value* path = input.Find("path");
            return agentDeleteFile(env, path != nullptr ? path->Text() : std::string());
        }});

    tools.push_back(dezaru::Tool{
        "todo_write",
        "Keep a to-do list for a task with several steps: create it at the start, mark one "
        "item in_progress while you work on it and completed as soon as it is finished. The "
        "user sees the list. Skip it for one-step tasks.",
        fileToolSchema({{"todos", arrayProp("The to-dos.", todoItemSchema())},
                        {"merge", fileToolProp("boolean",
                                               "true: update items by id and add new ones; "
                                               "false: replace the list.")}},
                       {"todos", "merge"}),
        [env](const base::CancelToken&, const Value& input) {
            return agentTodoWrite(env, input);
        }});

    Value nameItems = Value::Object();
    nameItems.Set("type", Value::String("string"));
    tools.push_back(dezaru::Tool{
        "fetch_rules",
        "Read the full text of rules listed under \"Rules you can fetch\" in your "
        "instructions.",
        fileToolSchema({{"names", arrayProp("Rule names.", std::move(nameItems))}}, {"names"}),
        [env](const base::CancelToken&, const Value& input) {
            return agentFetchRules(env, input);
        }});
    return tools;
}

}  // namespace zelko::commands::brol
