#pragma once

// A shell with the file tools built over an agent session of its own, and a table runner for
// their calls.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "cli/commands/brol/internal/brol.h"
#include "cli/shell/shell_testing.h"

namespace zelko::commands::brol {

// One call of a tool: its input as JSON text, the text it gives and its error ("" for none).
struct toolCase {
    std::string input;
    std::string out;
    std::string err;
};

struct toolsFixture {
    shell::ShellFixture fx;
    brolSession s;
    Env env{fx.shell(), s};
    std::vector<dezaru::Tool> tools = brolCursorTools(env);
    base::CancelToken ctx;

    const dezaru::Tool& tool(std::string_view name) {
        for (const dezaru::Tool& t : tools)
            if (t.Name == name) return t;
        ADD_FAILURE() << "no tool " << name;
        return tools.front();
    }
    dezaru::ToolResult run(std::string_view name, std::string_view input,
                           const base::CancelToken& token) {
        auto v = base::json::Parse(input);
        EXPECT_TRUE(v.ok()) << input;
        return tool(name).Run(token, v.ok() ? v.value() : base::json::Value::Object());
    }
    dezaru::ToolResult call(std::string_view name, std::string_view input) {
        return run(name, input, ctx);
    }
    void expect(std::string_view name, const std::vector<toolCase>& cases) {
        for (const toolCase& c : cases) {
            SCOPED_TRACE(c.input);
            const dezaru::ToolResult r = call(name, c.input);
            EXPECT_EQ(r.Output, c.out);
            EXPECT_EQ(r.Err ? r.Err->Message() : "", c.err);
        }
    }

    // The tree, made through the file service.
    void mkdir(std::string_view path) { ASSERT_TRUE(fx.shell().fs().Mkdir(path).ok()) << path; }
    void write(std::string_view path, std::string_view content) {
        ASSERT_TRUE(fx.shell().fs().WriteFile(path, content).ok()) << path;
    }
    void cd(std::string dir) { shell::ShellPeer(fx.shell()).cwd() = std::move(dir); }
    // The file service's refusal to list `path`.
    std::string listError(std::string_view path) {
        auto r = fx.shell().fs().List(path);
        return r.ok() ? "<listed>" : r.error().Message();
    }
};

}  // namespace zelko::commands::brol
