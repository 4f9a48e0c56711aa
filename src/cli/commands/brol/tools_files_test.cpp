#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cli/commands/brol/internal/brol.h"
#include "cli/commands/brol/standins_testing.h"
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
    t.write("/t/a.txt", "a");
    t.write("/t/bin", "b");
    standinSnapshotRecords = false;
    EXPECT_EQ(t.call("delete_file", R"({"path":"/t/a.txt"})").Err->Message(),
              "could not save /t/a.txt in a checkpoint, so it was not deleted");
    standinSnapshotRecords = true;
    EXPECT_EQ(t.fx.file("/t/a.txt"), "a");

    brolSnapshot(t.env, "/t/bin");
    t.s.current()->lossy.insert("/t/bin");
    EXPECT_EQ(t.call("delete_file", R"({"path":"/t/bin"})").Err->Message(),
              "the checkpoint holds only a lossy copy of /t/bin, so it was not deleted");
    EXPECT_EQ(t.fx.file("/t/bin"), "b");

    // A file this request created is recorded as absent: restoring removes it again, so it
    // may go.
    t.s.current()->orig["/t/new"] = std::nullopt;
    t.write("/t/new", "n");
    EXPECT_EQ(t.call("delete_file", R"({"path":"/t/new"})").Output, "deleted /t/new");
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
    t.s.rules.push_back(brolRule{"style", "", "", {}, false, "Use tabs.", ""});
    t.s.rules.push_back(brolRule{"tests", "", "", {}, false, "Write tests.", ""});
    const std::vector<toolCase> cases = {
        {R"({"names":["style","tests"]})", "Use tabs.\n\nWrite tests.", ""},
        {R"({"names":["tests",3,"style"]})", "Write tests.\n\nUse tabs.", ""},
        {R"({"names":["style","nope","gone"]})", "Use tabs.", "no rule named nope, gone"},
        {R"({"names":"style"})", "", "names must be a list of rule names"},
    };
    t.expect("fetch_rules", cases);
}

}  // namespace
}  // namespace zelko::commands::brol
