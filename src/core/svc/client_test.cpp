// The typed clients: the request bytes each method sends (the bytes the callers sent before
// there were clients), and how a reply becomes a result.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/testing.h"
#include "core/svc/accounts/client.h"
#include "core/svc/compositor/client.h"
#include "core/svc/fshost/client.h"
#include "core/svc/procfs/client.h"
#include "core/svc/svchost/client.h"

namespace zelko::svc {
namespace {

using base::ErrorCode;
using base::testing::HasError;
using base::testing::HasErrorText;
using base::testing::IsOkAndHolds;

// Records the last request and answers every call with `answer`.
class recordingCaller final : public Caller {
  public:
    // Overwrites what the previous call recorded, so a test has to read sent() before it makes
    // another call.
    CallResult Call(std::string_view service, Msg request) override {
        service_ = std::string(service);
        // A request that cannot be encoded is recorded as "<unencodable>", which equals no
        // expected string, so the comparison fails with a readable value.
        sent_ = base::json::Marshal(request).value_or("<unencodable>");
        // The stored answer is copied into each result, so a test sets it once and may then call
        // several methods against the same reply.
        return CallResult{answer, std::nullopt};
    }
    // Joins service name and request bytes with one space, so a single comparison catches both a
    // wrong destination and a wrong encoding.
    std::string sent() const { return service_ + " " + sent_; }

    Msg answer;

  private:
    std::string service_;
    std::string sent_;
};

// The five clients share one caller, which works because the calls run one at a time and each is
// compared before the next. Results are cast to void, since answer stays a default Msg here and
// only the request matters.
TEST(ClientTest, RequestBytes) {
    recordingCaller c;
    FsClient fs(c);
    SessionClient sessions(c);
    ProcfsClient procfs(c);
    SvcHostClient host(c);
    CompositorClient desktop(c);
    // Whole strings are compared, so key order and omitted keys count. A method without an
    // argument sends no "d" key at all, as in WhoAmI, while an empty argument is still written:
    // appending "" to /a sends "content":"".
    const std::pair<std::function<void()>, std::string> cases[] = {
        {[&] { (void)fs.List("/a"); }, R"(fshost {"tx":0,"op":100,"d":"/a"})"},
        {[&] { (void)fs.ReadFile("/a"); }, R"(fshost {"tx":0,"op":101,"d":"/a"})"},
        {[&] { (void)fs.WriteFile("/a", "x\n"); },
         R"(fshost {"tx":0,"op":102,"d":{"path":"/a","content":"x\n","append":false}})"},
        {[&] { (void)fs.WriteFile("/a", "", Append::Yes); },
         R"(fshost {"tx":0,"op":102,"d":{"path":"/a","content":"","append":true}})"},
        {[&] { (void)fs.Mkdir("/d"); }, R"(fshost {"tx":0,"op":103,"d":"/d"})"},
        {[&] { (void)fs.Remove("/d"); }, R"(fshost {"tx":0,"op":104,"d":"/d"})"},
        {[&] { (void)fs.Stat("/d"); }, R"(fshost {"tx":0,"op":105,"d":"/d"})"},
        {[&] { (void)fs.Move("/a", "/b"); },
         R"(fshost {"tx":0,"op":106,"d":{"src":"/a","dst":"/b"}})"},
        {[&] { (void)fs.Copy("/a", "/b"); },
         R"(fshost {"tx":0,"op":107,"d":{"src":"/a","dst":"/b"}})"},
        {[&] { (void)fs.DiskUsage("/"); }, R"(fshost {"tx":0,"op":108,"d":"/"})"},
        {[&] { (void)fs.Touch("/t"); }, R"(fshost {"tx":0,"op":109,"d":"/t"})"},
        {[&] { (void)fs.Find("/", "*.c"); },
         R"(fshost {"tx":0,"op":110,"d":{"path":"/","pattern":"*.c"}})"},
        {[&] { (void)fs.Chmod("/t", "rwx------"); },
         R"(fshost {"tx":0,"op":111,"d":{"path":"/t","perm":"rwx------"}})"},
        {[&] { (void)fs.Symlink("../x", "/l"); },
         R"(fshost {"tx":0,"op":112,"d":{"target":"../x","link":"/l"}})"},
        {[&] { (void)fs.Readlink("/l"); }, R"(fshost {"tx":0,"op":113,"d":"/l"})"},
        {[&] { (void)fs.Link("/a", "/h"); },
         R"(fshost {"tx":0,"op":114,"d":{"src":"/a","dst":"/h"}})"},
        {[&] { (void)fs.ReadBinary("/a"); }, R"(fshost {"tx":0,"op":115,"d":"/a"})"},
        {[&] { (void)sessions.WhoAmI(); }, R"(sessionmgr {"tx":0,"op":500})"},
        {[&] { (void)sessions.ListUsers(); }, R"(sessionmgr {"tx":0,"op":501})"},
        {[&] { (void)sessions.AddUser("ann", "pw"); },
         R"(sessionmgr {"tx":0,"op":502,"d":{"name":"ann","pass":"pw"}})"},
        // Keys in byte order, as the shell has always sent them.
        {[&] { (void)sessions.ChangePassword("ann", "old", "new"); },
         R"(sessionmgr {"tx":0,"op":503,"d":{"new":"new","old":"old","user":"ann"}})"},
        {[&] { (void)sessions.LogIn("ann", "pw"); },
         R"(sessionmgr {"tx":0,"op":504,"d":{"user":"ann","pass":"pw"}})"},
        {[&] { (void)sessions.Lock(); }, R"(sessionmgr {"tx":0,"op":505})"},
        {[&] { (void)procfs.Read("/proc/uptime"); },
         R"(procfs {"tx":0,"op":800,"d":"/proc/uptime"})"},
        {[&] { (void)procfs.List("/proc"); }, R"(procfs {"tx":0,"op":801,"d":"/proc"})"},
        {[&] { (void)host.KernelLog(5); }, R"(svchost {"tx":0,"op":902,"d":5})"},
        {[&] { (void)host.MarkStopping("echo"); }, R"(svchost {"tx":0,"op":901,"d":"echo"})"},
        {[&] { (void)desktop.Catalogue(); }, R"(compositor {"tx":0,"op":969})"},
        {[&] { (void)desktop.Processes(); }, R"(compositor {"tx":0,"op":970})"},
        {[&] { (void)desktop.Launch("Kiv Craft"); },
         R"(compositor {"tx":0,"op":968,"d":"Kiv Craft"})"},
        {[&] { (void)desktop.Kill("kivcraft-1"); },
         R"(compositor {"tx":0,"op":971,"d":"kivcraft-1"})"},
    };
    // The lambdas hold references to the clients above, so they must run inside this test.
    for (const auto& [invoke, want] : cases) {
        invoke();
        EXPECT_EQ(c.sent(), want);
    }
}

// Builds a success reply. Empty data leaves Data unset, which is not the same as the text "null":
// the first stands for a reply without a result, the second for a JSON null.
Msg answerWith(std::string data) {
    Msg m;
    // Any operation but 0 will do, since 0 marks a failure reply. The tests expect Mkdir to
    // succeed with 1 although it sends 103, so a client must not demand that the two match.
    m.Ordinal = 1;
    if (!data.empty()) m.Data = base::json::RawJSON(std::move(data));
    return m;
}

TEST(ClientTest, RefusalsKeepTheServiceTextAndBadResultsAreMalformed) {
    recordingCaller c;
    FsClient fs(c);

    // One refusal is tried on three kinds of result: a record, no value and decoded bytes. Each
    // has to pass on the same text.
    c.answer = errorReply("not found: /x");
    EXPECT_THAT(fs.Stat("/x"), HasErrorText("not found: /x"));
    EXPECT_THAT(fs.Mkdir("/x"), HasErrorText("not found: /x"));
    EXPECT_THAT(fs.ReadBinary("/x"), HasErrorText("not found: /x"));
    // A refusal needs a code other than Malformed, so that callers can tell a service that said no
    // from a reply that could not be read.
    EXPECT_NE(fs.Stat("/x").error().Code(), ErrorCode::Malformed);

    // The reply is valid JSON, but "is_dir" holds a string where the record expects a boolean, so
    // decoding fails.
    c.answer = answerWith(R"({"name":"x","is_dir":"yes"})");
    EXPECT_THAT(fs.Stat("/x"), HasError(ErrorCode::Malformed));
    // ReadFile needs a result and finds none, which is malformed. The same reply is good enough
    // for Mkdir below.
    c.answer = answerWith("");
    EXPECT_THAT(fs.ReadFile("/x"), HasError(ErrorCode::Malformed));
    // A void operation reads no result at all.
    EXPECT_TRUE(fs.Mkdir("/x").ok());

    // The in-memory tree answers an empty directory with null.
    c.answer = answerWith("null");
    EXPECT_THAT(fs.List("/e"), IsOkAndHolds(std::vector<DirEntry>{}));
    c.answer = answerWith(R"({"bytes":7,"files":2})");
    ASSERT_TRUE(fs.DiskUsage("/").ok());
    EXPECT_EQ(fs.DiskUsage("/")->files, 2);
}

// The reply carries the bytes as base64 inside a JSON string, so decoding can fail at two stages:
// first the JSON, then the base64.
TEST(ClientTest, ReadBinaryDecodesBase64) {
    recordingCaller c;
    FsClient fs(c);
    c.answer = answerWith(R"("AAFoaf8=")");
    // The explicit length 5 is needed because the expected bytes begin with a NUL; built from the
    // bare literal, the string would be empty.
    EXPECT_THAT(fs.ReadBinary("/b"), IsOkAndHolds(std::string("\0\1hi\xff", 5)));
    // A number instead of a string, and no data at all: both fail before there is any base64 to
    // decode.
    const std::pair<std::string, std::string> bad[] = {
        {"5", "malformed reply"},
        {"", "malformed reply"},
    };
    for (const auto& [data, text] : bad) {
        c.answer = answerWith(data);
        EXPECT_THAT(fs.ReadBinary("/b"), HasErrorText(text)) << data;
        EXPECT_THAT(fs.ReadBinary("/b"), HasError(ErrorCode::Malformed)) << data;
    }
    // This one is a valid JSON string, but '@' is outside the base64 alphabet, so it reaches the
    // second stage and fails there.
    c.answer = answerWith(R"("@@@")");
    EXPECT_THAT(fs.ReadBinary("/b"), HasError(ErrorCode::Malformed));
}

}  // namespace
}  // namespace zelko::svc
