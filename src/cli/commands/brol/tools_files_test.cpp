#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cli/commands/brol/internal/brol.h"
#include "cli/commands/brol/tools_testing.h"

namespace zelko::commands::brol {
namespace {

TEST(BrolFileTools, DeleteFile) {
    toolsFixture t;
    t.mkdir("/t");
    t.mkdir("/t/dir");
    t.write("/t/a.txt", "keep me\n");
    t.write("/t/b.txt", "b");
    t.mkdir("/etc/dezaru");
    t.write("/etc/dezaru/apikey", "sk");
    t.cd("/t");
    t.s.request = 3;
    const std::string missing = [&] {
        auto r = t.fx.shell().fs().Remove("/t/none");
        return r.ok() ? std::string("<removed>") : r.error().Message();
    }();
    const std::vector<toolCase> cases = {
        {R"({"path":"dir"})", "", "/t/dir is a directory; delete_file removes files only"},
        {R"({"path":"/etc/dezaru/apikey"})", "", "refused: /etc/dezaru/apikey holds the API key"},
        {R"({"path":"/etc/dezaru"})", "", "refused: /etc/dezaru holds the API key"},
        {R"({"path":"a.txt"})", "deleted /t/a.txt", ""},
        {R"({"path":"/t/./b.txt"})", "deleted /t/b.txt", ""},
        {R"({"path":"none"})", "", missing},
    };
    t.expect("delete_file", cases);
    EXPECT_EQ(t.fx.file("/t/a.txt"), "<missing>");
    EXPECT_EQ(t.fx.file("/etc/dezaru/apikey"), "sk");
    // Each deleted file is in the request's checkpoint; the directory never got there.
    ASSERT_EQ(t.s.checkpoints.size(), 1U);
    const checkpoint& cp = t.s.checkpoints.back();
    EXPECT_EQ(cp.request, 3);
    EXPECT_EQ(cp.order, (std::vector<std::string>{"/t/a.txt", "/t/b.txt", "/t/none"}));
    EXPECT_EQ(cp.orig.at("/t/a.txt"), std::optional<std::string>("keep me\n"));
    EXPECT_EQ(cp.orig.at("/t/none"), std::nullopt);
}

// The model is told the user can restore what delete_file removed: a file the checkpoint
// could not keep exactly stays where it is.
TEST(BrolFileTools, DeleteFileKeepsWhatTheCheckpointCouldNotSave) {
    toolsFixture t;
    t.mkdir("/t");
    for (const char* f : {"/t/unread", "/t/lossy", "/t/new"}) t.write(f, "x");
    t.s.request = 1;
    // As the request's snapshots recorded them before: a file whose read failed, one kept
    // only as a lossy text, and one this request created.
    checkpoint cp;
    cp.request = 1;
    cp.orig["/t/unread"] = std::nullopt;
    cp.unreadable["/t/unread"] = "read refused";
    cp.orig["/t/lossy"] = "x";
    cp.lossy.insert("/t/lossy");
    cp.orig["/t/new"] = std::nullopt;
    t.s.checkpoints.push_back(cp);
    const std::vector<toolCase> cases = {
        {R"({"path":"/t/unread"})", "",
         "could not save /t/unread in a checkpoint, so it was not deleted"},
        {R"({"path":"/t/lossy"})", "",
         "the checkpoint holds only a lossy copy of /t/lossy, so it was not deleted"},
        // Restoring removes a file the request created again, so it may go.
        {R"({"path":"/t/new"})", "deleted /t/new", ""},
    };
    t.expect("delete_file", cases);
    EXPECT_EQ(t.fx.file("/t/unread"), "x");
    EXPECT_EQ(t.fx.file("/t/lossy"), "x");
    EXPECT_EQ(t.fx.file("/t/new"), "<missing>");
}

TEST(BrolFileTools, TodoWrite) {
    toolsFixture t;
    struct step {
        std::string input, out, err;
    };
    const std::vector<toolCase> steps = {
        {R"({"todos":[],"merge":false})", "To-dos (0/0 done)", ""},
        {R"({"todos":[{"id":"1","content":"read the config","status":"in_progress"},)"
         R"({"id":"2","content":"fix the port","status":"pending"},)"
         R"({"id":"3","content":"old idea","status":"cancelled"}],"merge":false})",
         "To-dos (0/3 done)\n  [~] read the config\n  [ ] fix the port\n  [-] old idea", ""},
        // Merge: by id, the old text kept when the new one is empty; new ids at the end.
        {R"({"todos":[{"id":"1","status":"completed"},)"
         R"({"id":"4","content":"restart","status":"pending"}],"merge":true})",
         "To-dos (1/4 done)\n  [x] read the config\n  [ ] fix the port\n  [-] old idea\n"
         "  [ ] restart",
         ""},
        {R"({"todos":[{"id":"5","content":"a","status":"pending"},)"
         R"({"id":"5","content":"b","status":"completed"}],"merge":true})",
         "To-dos (2/5 done)\n  [x] read the config\n  [ ] fix the port\n  [-] old idea\n"
         "  [ ] restart\n  [x] b",
         ""},
        // A failing item fails the whole call; the items before it are not applied.
        {R"({"todos":[{"id":"2","content":"x","status":"completed"},)"
         R"({"id":"6","content":"y","status":"done"}],"merge":true})",
         "", "status of \"6\" must be pending, in_progress, completed or cancelled"},
        {R"({"todos":[{"id":"a\"b","status":"Pending"}],"merge":true})", "",
         "status of \"a\\\"b\" must be pending, in_progress, completed or cancelled"},
        {R"({"todos":[{"content":"x","status":"pending"}],"merge":true})", "",
         "each to-do needs an id"},
        {R"({"todos":[{"id":7,"content":"x","status":"pending"}],"merge":true})", "",
         "each to-do needs an id"},
        {R"({"todos":["x"],"merge":true})", "", "each to-do must be an object"},
        {R"({"todos":{"id":"1"},"merge":true})", "", "todos must be a list"},
        {R"({"todos":"1","merge":false})", "", "todos must be a list"},
        // Replace keeps only the new items, in their order.
        {R"({"todos":[{"id":"9","content":"last","status":"completed"}],"merge":false})",
         "To-dos (1/1 done)\n  [x] last", ""},
    };
    t.expect("todo_write", steps);
    ASSERT_EQ(t.s.todos.size(), 1U);
    EXPECT_EQ(t.s.todos[0].ID, "9");
    EXPECT_EQ(renderTodos({}), "To-dos (0/0 done)");
}

TEST(BrolFileTools, FetchRules) {
    toolsFixture t;
    t.s.rules.push_back(brolRule{"style", "a.md", "", {}, false, "Use tabs.", ""});
    t.s.rules.push_back(brolRule{"tests", "b.md", "", {}, false, "Write tests.", ""});
    const std::string style = "<rule name=\"style\" source=\"a.md\">\nUse tabs.\n</rule>";
    const std::string tests = "<rule name=\"tests\" source=\"b.md\">\nWrite tests.\n</rule>";
    const std::vector<toolCase> cases = {
        {R"({"names":["style","tests"]})", style + "\n\n" + tests, ""},
        // Elements that are not texts are dropped.
        {R"({"names":["tests",3,"style"]})", tests + "\n\n" + style, ""},
        // The rules found reach the model with the error naming the others.
        {R"({"names":["style","nope","gone"]})", style, "no rule named nope, gone"},
        {R"({"names":"style"})", "", "names must be a list of rule names"},
        {R"({"names":{"0":"style"}})", "", "names must be a list of rule names"},
    };
    t.expect("fetch_rules", cases);
}

}  // namespace
}  // namespace zelko::commands::brol
