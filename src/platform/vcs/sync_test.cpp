/*
 * Tests the sync protocol at three levels: the JSON codec and the checks on a received message,
 * whole exchanges between a client and a server repository kept in memory, and the object walk. In
 * the fixture, serve() starts Serve on a thread and gives the client's end of a socket pair, which
 * Clone, Push or Pull then takes over. finish() joins that thread, and only after it may a test
 * read served_, change options_ or start the next exchange. The tests on limits call Serve
 * directly where they need control of timing or a second connection.
 */
#include "platform/vcs/sync.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <thread>

#include "base/encoding.h"
#include "base/fmt.h"
#include "base/io.h"
#include "base/net.h"
#include "base/testing.h"
#include "platform/vcs/mem_fs.h"

namespace zelko::vcs {
namespace {

using namespace std::chrono_literals;
using base::testing::IsOk;

// Records a failure and lets the test go on, so it also works inside helpers that return a value,
// where the ASSERT macros do not compile.
#define EXPECT_OK(expr) EXPECT_THAT((expr), IsOk())

// Blob ids written out as literals rather than computed with hashObject, so the "blob and commit"
// case of ChecksWhatWasReceived also pins the hashing itself: "hello\n" must give exactly the
// second id.
const std::string kEmptyBlob = "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391";
const std::string kHelloBlob = "ce013625030ba8dba906f756967f9e9ca394464a";  // "hello\n"

// A connected pair of stream sockets: the two ends of one exchange.
std::pair<base::Fd, base::Fd> socketPair() {
    // The function returns a value, so a failed socketpair can only be recorded here, not end the
    // test. Both ends are stream sockets and keep no message borders: a reader may get a request
    // in pieces of any size.
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    return {base::Fd(fds[0]), base::Fd(fds[1])};
}

// Compares the exact text, then decodes it again and expects the same message, so a field lost in
// either direction shows up. The decoded text still carries the line feed that EncodeMessage adds.
TEST(SyncCodec, EncodesMessagesByteForByte) {
    struct Case {
        const char* name;
        NetMsg msg;
        std::string want;
    };
    NetMsg push;
    push.Op = "push";
    push.Branch = "main";
    push.Head = kHelloBlob;
    // The second object has no bytes. Empty fields of the message itself are left out, but an
    // object's are not: it must still be written with "d":"", or the reader could not tell that an
    // object without content was sent.
    push.Objs = {{kHelloBlob, "hello\n"}, {kEmptyBlob, ""}};
    NetMsg repo;
    repo.Op = "repo";
    repo.Branch = "main";
    // Listed with "topic" first, but the map orders its keys, so "main" comes first in the text
    // and the encoding does not depend on the order of insertion.
    repo.Branches = {{"topic", kEmptyBlob}, {"main", kHelloBlob}};
    NetMsg ok;
    ok.Op = "ok";
    ok.Msg = "updated <a> & b";
    const std::vector<Case> cases = {
        {"clone request",
         [] {
             NetMsg m;
             m.Op = "clone";
             return m;
         }(),
         "{\"op\":\"clone\"}\n"},
        {"push request", push,
         "{\"op\":\"push\",\"branch\":\"main\",\"head\":\"" + kHelloBlob +
             "\",\"objs\":[{\"h\":\"" + kHelloBlob + "\",\"d\":\"aGVsbG8K\"},{\"h\":\"" +
             kEmptyBlob + "\",\"d\":\"\"}]}\n"},
        {"clone reply, branches sorted", repo,
         "{\"op\":\"repo\",\"branch\":\"main\",\"branches\":{\"main\":\"" + kHelloBlob +
             "\",\"topic\":\"" + kEmptyBlob + "\"}}\n"},
        {"escapes", ok, "{\"op\":\"ok\",\"msg\":\"updated \\u003ca\\u003e \\u0026 b\"}\n"},
        {"error reply",
         [] {
             NetMsg m;
             m.Err = "unknown op: x";
             return m;
         }(),
         "{\"err\":\"unknown op: x\"}\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_OK_AND_ASSIGN(std::string text, EncodeMessage(c.msg));
        EXPECT_EQ(text, c.want);
        ASSERT_OK_AND_ASSIGN(NetMsg back, DecodeMessage(text));
        EXPECT_EQ(back, c.msg);
    }
}

TEST(SyncCodec, DecodesWhatPeersMayWrite) {
    struct Case {
        const char* name;
        std::string text;
        NetMsg want;
    };
    NetMsg escaped;
    escaped.Op = "push";
    escaped.Msg = "caf\xc3\xa9 \xf0\x9f\x98\x80 \"q\" \\ /\n";
    NetMsg objs;
    // The request for this message gives the second object's keys in the other order, has keys
    // that no field knows, and breaks the base64 with an escaped line feed after "aGVs". None of
    // that may change the result.
    objs.Objs = {{kHelloBlob, "hello\n"}, {kEmptyBlob, ""}};
    NetMsg nulls;
    nulls.Branch = "main";
    const std::vector<Case> cases = {
        {"escapes", R"({"op":"push","msg":"caf\u00e9 \ud83d\ude00 \"q\" \\ \/\n"})", escaped},
        {"white space and keys of no field",
         " \r\n{ \"x\" : [1, -2.5e3, {\"y\": [true, false, null]}], \"objs\" : [ {\"h\":\"" +
             kHelloBlob + "\", \"z\": {}, \"d\": \"aGVs\\nbG8K\"}, {\"d\":\"\",\"h\":\"" +
             kEmptyBlob + "\"} ] } trailing bytes are not read",
         objs},
        {"nulls leave fields empty",
         R"({"op":null,"branch":"main","branches":null,"objs":null,"err":null})", nulls},
        {"empty object", "{}", NetMsg{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_OK_AND_ASSIGN(NetMsg got, DecodeMessage(c.text));
        EXPECT_EQ(got, c.want);
    }
}

TEST(SyncCodec, LongObjectTextDecodesAsItArrives) {
    // Bytes of every value, long enough to span many reads and to end off a group of four.
    std::string bytes(300001, '\0');
    // Multiplying by 131 and adding i / 7 keeps neighbouring bytes different and shifts the
    // pattern as it goes, so a chunk that is lost, doubled or moved would not compare equal by
    // luck.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
    // 300001 bytes are 100000 groups of three and one byte over, so the text has 100001 * 4 =
    // 400004 characters and ends in two padding signs.
    const std::string text = base::Base64Encode(bytes);
    std::string broken, escaped;
    for (size_t i = 0; i < text.size(); ++i) {
        // Puts an escaped carriage return and line feed after each 76 characters. The decoder must
        // undo the JSON escape first and then skip the line break, also where either is split
        // between two reads.
        if (i > 0 && i % 76 == 0) broken += "\\r\\n";
        broken += text[i];
        // A slash may be written as \/ in JSON. Base64 uses the slash as a digit, so dropping or
        // keeping the backslash wrongly would change the bytes.
        escaped += text[i] == '/' ? std::string("\\/") : std::string(1, text[i]);
    }
    for (const std::string& d : {text, broken, escaped}) {
        ASSERT_OK_AND_ASSIGN(NetMsg got,
                             DecodeMessage("{\"objs\":[{\"h\":\"x\",\"d\":\"" + d + "\"}]}"));
        ASSERT_EQ(got.Objs.size(), 1u);
        // Compared with == inside EXPECT_TRUE so that a failure prints the size and not 300001
        // bytes of binary data.
        EXPECT_TRUE(got.Objs[0].Data == bytes) << got.Objs[0].Data.size();
    }
    // The first 100000 characters are 25000 whole groups of four and valid, so the error has to be
    // found far into the string, at the start of a new group, after much of the object has been
    // decoded.
    auto bad = DecodeMessage("{\"objs\":[{\"d\":\"" + text.substr(0, 100000) + "!" + "\"}]}");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().Code(), base::ErrorCode::Malformed);
}

TEST(SyncCodec, DecodeErrors) {
    struct Case {
        std::string text;
        base::ErrorCode code;
        std::string prefix;
    };
    SyncLimits small;
    // The cases for syntax errors stay below this cap, the longest being the nested one with 5 +
    // 70 = 75 bytes. The last case is well-formed JSON of 143 bytes, so nothing but its size can
    // refuse it.
    small.MaxMessage = 100;
    const std::vector<Case> cases = {
        {"not json", base::ErrorCode::Malformed, "sync: bad message: "},
        {"{\"op\":\"push\",\"objs\":[{\"h\":\"x\",\"d\":\"!!\"}]}", base::ErrorCode::Malformed,
         "sync: bad message: "},
        {"{\"op\":3}", base::ErrorCode::Malformed, "sync: bad message: "},
        {"{\"branches\":[]}", base::ErrorCode::Malformed, "sync: bad message: "},
        {"[1]", base::ErrorCode::Malformed, "sync: bad message: want \"{\" at byte 0"},
        {"{\"op\":\"a", base::ErrorCode::Malformed, "sync: bad message: unexpected end"},
        {"{\"op\":\"\\ud800\"}", base::ErrorCode::Malformed, "sync: bad message: lone surrogate"},
        {"{\"op\":\"\xff\"}", base::ErrorCode::Malformed,
         "sync: bad message: invalid UTF-8 in a string"},
        {"{\"op\":\"a\nb\"}", base::ErrorCode::Malformed,
         "sync: bad message: control character in a string"},
        {"{\"x\":" + std::string(70, '['), base::ErrorCode::Malformed,
         "sync: bad message: nesting too deep"},
        {"{\"objs\":[null]}", base::ErrorCode::Malformed, "sync: bad message: null object"},
        {"{\"op\":\"clone\",\"msg\":\"" + std::string(120, 'x') + "\"}",
         base::ErrorCode::OutOfRange, "sync: message over the limit of 100 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto got = DecodeMessage(c.text, small);
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error().Code(), c.code);
        // rfind with position 0 can match only at the start, so this tests for a prefix; the rest
        // of the text, such as a byte position, is left open.
        EXPECT_EQ(got.error().Message().rfind(c.prefix, 0), 0u) << got.error().Message();
    }
}

TEST(SyncCodec, ChecksWhatWasReceived) {
    const std::string commitBytes = R"({"parent":"","message":"m","time":1,"tree":{}})";
    // The id is computed as that of a commit. CheckReceived is not told an object's kind, so it
    // has to accept bytes that give the id either as a blob or as a commit.
    const std::string commitId = hashObject(kCommit, commitBytes);
    struct Case {
        const char* name;
        Received kind;
        NetMsg msg;
        std::string err;  // empty: accepted
    };
    auto push = [](std::string branch, std::string head, std::vector<ObjMsg> objs) {
        NetMsg m;
        m.Op = "push";
        m.Branch = std::move(branch);
        m.Head = std::move(head);
        m.Objs = std::move(objs);
        return m;
    };
    auto reply = [](std::string branch, std::map<std::string, std::string> branches) {
        NetMsg m;
        m.Op = "repo";
        m.Branch = std::move(branch);
        m.Branches = std::move(branches);
        return m;
    };
    SyncLimits limits;
    // Leaves room for the valid commit of 46 bytes, while `big` is one byte over. That case sends
    // the right id for its bytes, so only the size can be the reason for the refusal.
    limits.MaxObject = 64;
    const std::string big(65, 'x');
    const std::vector<Case> cases = {
        {"blob and commit", Received::PushRequest,
         push("main", commitId, {{kHelloBlob, "hello\n"}, {commitId, commitBytes}}), ""},
        {"empty head", Received::PushRequest, push("main", "", {}), ""},
        {"bytes that do not give the id", Received::PushRequest,
         push("main", kHelloBlob, {{kHelloBlob, "hullo\n"}}),
         "sync: refused object " + kHelloBlob + ": its bytes do not give its id"},
        {"upper-case id", Received::PushRequest,
         push("main", "", {{"CE013625030BA8DBA906F756967F9E9CA394464A", "hello\n"}}),
         "sync: refused object id \"CE013625030BA8DBA906F756967F9E9CA394464A\": not 40 lowercase "
         "hexadecimal digits"},
        {"id that climbs", Received::PushRequest, push("main", "", {{"../../HEAD", ""}}),
         "sync: refused object id \"../../HEAD\": not 40 lowercase hexadecimal digits"},
        {"object over the cap", Received::PushRequest,
         push("main", "", {{hashObject(kBlob, big), big}}),
         "sync: refused object " + hashObject(kBlob, big) + ": 65 bytes, over the limit of 64"},
        {"short head", Received::PushRequest, push("main", "abc", {}),
         "sync: refused head id \"abc\": not 40 lowercase hexadecimal digits"},
        {"branch ..", Received::PushRequest, push("..", "", {}),
         "sync: refused branch name \"..\""},
        {"branch .", Received::PushRequest, push(".", "", {}), "sync: refused branch name \".\""},
        {"empty push branch", Received::PushRequest, push("", "", {}),
         "sync: refused branch name \"\""},
        {"branch with a slash", Received::PushRequest, push("a/b", "", {}),
         "sync: refused branch name \"a/b\""},
        {"clone reply without a branch", Received::CloneReply, reply("", {}), ""},
        {"clone reply branch", Received::CloneReply, reply("../x", {}),
         "sync: refused branch name \"../x\""},
        {"branches key", Received::CloneReply, reply("main", {{"..", kHelloBlob}}),
         "sync: refused branch name \"..\""},
        {"branches value", Received::CloneReply, reply("main", {{"main", "HEAD"}}),
         "sync: refused head id \"HEAD\" of branch \"main\": not 40 lowercase hexadecimal digits"},
    };
    // A cap set above the store's own is the store's: nothing is taken that cannot be served.
    {
        SyncLimits raised;
        raised.MaxObject = size_t{1} << 40;
        const std::string over(kMaxObject + 1, 'x');
        // The id is well formed but does not belong to these bytes, and the expected error is
        // still the one about size. So the size must be checked before the bytes are hashed, which
        // also spares hashing an object that is too large.
        auto got = CheckReceived(push("main", "", {{std::string(40, 'a'), over}}),
                                 Received::PushRequest, raised);
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error().Message(),
                  base::Sprintf("sync: refused object %s: %d bytes, over the limit of %d",
                                std::string(40, 'a'), kMaxObject + 1, kMaxObject));
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = CheckReceived(c.msg, c.kind, limits);
        if (c.err.empty()) {
            EXPECT_OK(got);
        } else {
            ASSERT_FALSE(got.ok());
            EXPECT_EQ(got.error().Message(), c.err);
            EXPECT_EQ(got.error().Code(), base::ErrorCode::InvalidArgument);
        }
    }
}

// Two repositories in memory and a server task per exchange.
class SyncTest : public ::testing::Test {
  protected:
    // The repositories are only opened here, not initialised: Clone needs an uninitialised target,
    // and commitIn initialises one at its first commit.
    SyncTest() : server_(Repo::Open(serverFS_, "/srv")), client_(Repo::Open(clientFS_, "/work")) {}

    // Commits `files` on the server's current branch and gives the commit id.
    std::string commitOnServer(const std::map<std::string, std::string>& files,
                               std::string_view message, int64_t when) {
        return commitIn(serverFS_, server_, "/srv", files, message, when);
    }
    // Writes the files below `base`, adds exactly these paths and commits them. `when` is in Unix
    // seconds and given by the test, so commits do not depend on the clock. On failure it records
    // the error and gives "", and the test goes on.
    static std::string commitIn(MemFS& fs, Repo& repo, const std::string& base,
                                const std::map<std::string, std::string>& files,
                                std::string_view message, int64_t when) {
        if (!repo.Initialized()) {
            EXPECT_OK(repo.Init());
        }
        std::vector<std::string> paths;
        for (const auto& [path, content] : files) {
            EXPECT_OK(fs.WriteFile(base + "/" + path, content));
            paths.push_back(path);
        }
        EXPECT_OK(repo.Add(paths));
        auto id = repo.Commit(message, base::Time::Unix(when, 0));
        EXPECT_OK(id);
        return id.ok() ? id.value() : "";
    }

    // Runs Serve on one end of a fresh pair and gives the other end; Serve's result lands in
    // served_ when the exchange ends (after finish()).
    base::Fd serve() {
        auto [a, b] = socketPair();
        // A std::thread that is still joinable ends the program when another is assigned to it, so
        // finish() must come between two calls of serve(). The thread reads options_ and writes
        // served_ without a lock; the join is what makes them usable again for the test.
        serverTask_ = std::thread([this, fd = std::move(a)]() mutable {
            served_ = Serve(server_, std::move(fd), options_);
        });
        // `b` is a structured binding, which a return statement does not move by itself; without
        // std::move this would ask for a copy of the descriptor.
        return std::move(b);
    }
    // May be called again after the thread has been joined, as the destructor does. The client's
    // end should be closed or its exchange done by then, since the join waits until Serve returns.
    void finish() {
        if (serverTask_.joinable()) serverTask_.join();
    }
    // Joins before the members are destroyed, also when a failed ASSERT leaves a test early; the
    // thread uses the repositories and options_, and destroying a joinable thread would end the
    // program.
    ~SyncTest() override { finish(); }

    // Sends raw bytes as a request and gives what the server answered (empty: nothing).
    std::string rawExchange(std::string_view request) {
        base::Fd fd = serve();
        EXPECT_OK(base::SendAll(fd, request));
        // Ends only the sending direction, so the server sees the end of the request while the
        // reply can still be read from the same socket.
        EXPECT_OK(base::CloseWrite(fd));
        std::string got;
        char buf[4096];
        base::FdReader r(fd.get());
        for (;;) {
            auto n = r.Read(buf, sizeof buf);
            // A close and a read error both end the loop, and the caller gets what came until
            // then. For a request that gets no reply this is the empty string.
            if (!n.ok() || n.value() == 0) break;
            got.append(buf, n.value());
        }
        finish();
        return got;
    }

    // The file systems are declared before the repositories because members are built in this
    // order and each Repo is opened on its file system.
    MemFS serverFS_, clientFS_;
    Repo server_, client_;
    ServeOptions options_ = [] {
        ServeOptions o;
        // Pushes are on for the fixture, while rewinds keep their default and stay refused. Tests
        // that need the plain defaults assign ServeOptions{} instead.
        o.pushes = Pushes::Accepted;
        return o;
    }();
    std::thread serverTask_;
    // Starts as an error, so a test that looks at it before any exchange has run does not see a
    // success.
    base::Result<void> served_ = base::Error::New("not served");
};

TEST_F(SyncTest, CloneCopiesEveryBranchAndChecksOutTheCurrentOne) {
    const std::string first = commitOnServer({{"a.txt", "one\n"}, {"empty", ""}}, "first", 100);
    // Made between the two commits, so "topic" stays at the first one while "main" moves on. The
    // clone must therefore bring two different heads.
    ASSERT_OK(server_.CreateBranch("topic"));
    const std::string second = commitOnServer({{"a.txt", "two\n"}}, "second", 200);

    ASSERT_OK_AND_ASSIGN(std::string branch, Clone(client_, serve()));
    finish();
    EXPECT_OK(served_);
    EXPECT_EQ(branch, "main");
    EXPECT_EQ(client_.BranchHeads(),
              (std::map<std::string, std::string>{{"main", second}, {"topic", first}}));
    EXPECT_EQ(client_.CurrentBranch(), "main");
    EXPECT_EQ(clientFS_.files().at("/work/a.txt"), "two\n");
    EXPECT_EQ(clientFS_.files().at("/work/empty"), "");
    ASSERT_OK_AND_ASSIGN(auto log, client_.Log());
    // Two entries show that the parent commit was copied as well, not just the head that was
    // checked out.
    ASSERT_EQ(log.size(), 2u);

    // A second clone into the same repository fails after the exchange.
    auto again = Clone(client_, serve());
    finish();
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().Message(), "already a git repository");
}

TEST_F(SyncTest, CloneOfAnEmptyServerIsAnEmptyRepository) {
    ASSERT_OK(server_.Init());
    ASSERT_OK_AND_ASSIGN(std::string branch, Clone(client_, serve()));
    EXPECT_EQ(branch, "main");
    EXPECT_TRUE(client_.Initialized());
    EXPECT_EQ(client_.Head(), "");
    EXPECT_EQ(clientFS_.files().at("/work/.git/HEAD"), "ref: refs/heads/main\n");
}

TEST_F(SyncTest, PushMovesTheBranchForwardOnly) {
    const std::string first = commitOnServer({{"a.txt", "one\n"}}, "first", 100);
    ASSERT_OK_AND_ASSIGN(std::string branch, Clone(client_, serve()));
    finish();
    const std::string second =
        commitIn(clientFS_, client_, "/work", {{"b.txt", "new\n"}}, "second", 200);

    ASSERT_OK_AND_ASSIGN(std::string msg, Push(client_, serve(), ""));
    finish();
    EXPECT_EQ(msg, "updated main → " + Short(second));
    EXPECT_EQ(server_.BranchHeads().at("main"), second);

    // Back to the first commit: refused, the branch keeps its head.
    ASSERT_OK(client_.SetBranchRef("main", first));
    auto back = Push(client_, serve(), "main");
    finish();
    ASSERT_FALSE(back.ok());
    EXPECT_EQ(back.error().Message(), "push refused: " + Short(first) +
                                          " does not descend from the head " + Short(second) +
                                          " of branch \"main\"");
    EXPECT_EQ(server_.BranchHeads().at("main"), second);

    // The owner's setting lets it move back.
    options_.rewinds = Rewinds::Allowed;
    ASSERT_OK(Push(client_, serve(), "main"));
    finish();
    EXPECT_EQ(server_.BranchHeads().at("main"), first);
}

TEST_F(SyncTest, ServerRefusals) {
    const std::string head = commitOnServer({{"a.txt", "one\n"}}, "first", 100);
    // Well formed as an id, so it passes CheckReceived and is refused only when the server looks
    // for the object.
    const std::string missing(40, 'a');
    struct Case {
        const char* name;
        std::string request;
        std::string reply;  // empty: no reply at all
    };
    const std::vector<Case> cases = {
        {"not json", "hello\n", ""},
        {"no op", "{}\n", "{\"err\":\"unknown op: \"}\n"},
        {"other op", "{\"op\":\"fetch\"}", "{\"err\":\"unknown op: fetch\"}\n"},
        {"missing head", "{\"op\":\"push\",\"branch\":\"main\",\"head\":\"" + missing + "\"}",
         "{\"err\":\"push incomplete: missing head object\"}\n"},
        {"bad object",
         "{\"op\":\"push\",\"branch\":\"x\",\"head\":\"" + kHelloBlob + "\",\"objs\":[{\"h\":\"" +
             kHelloBlob + "\",\"d\":\"aHVsbG8K\"}]}",
         "{\"err\":\"sync: refused object " + kHelloBlob + ": its bytes do not give its id\"}\n"},
        {"branch ..", "{\"op\":\"push\",\"branch\":\"..\",\"head\":\"" + head + "\"}",
         "{\"err\":\"sync: refused branch name \\\"..\\\"\"}\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rawExchange(c.request), c.reply);
        // The result of Serve tells whether an answer was sent, not whether the request was
        // granted: a refusal that reached the peer is a success. Only "not json", which gets no
        // reply, leaves an error.
        EXPECT_EQ(served_.ok(), !c.reply.empty());
        EXPECT_EQ(server_.BranchHeads(), (std::map<std::string, std::string>{{"main", head}}));
        // The refused object carries the bytes of "hullo\n" under the id of "hello\n". Had it been
        // stored before the check, the id would now be found here.
        EXPECT_FALSE(server_.hasObject(kHelloBlob));
    }
}

TEST_F(SyncTest, PushesAreOffUnlessEnabled) {
    const std::string head = commitOnServer({{"a.txt", "one\n"}}, "first", 100);
    ASSERT_OK(Clone(client_, serve()));
    finish();
    const std::string next = commitIn(clientFS_, client_, "/work", {{"a.txt", "2\n"}}, "2", 200);
    options_ = ServeOptions{};
    auto pushed = Push(client_, serve(), "main");
    finish();
    ASSERT_FALSE(pushed.ok());
    EXPECT_EQ(pushed.error().Message(), "push refused: this server does not take pushes");
    EXPECT_EQ(server_.BranchHeads().at("main"), head);
    // The branch alone would not show it, so this also checks that the pushed commit was not
    // stored: a refused push leaves no objects behind.
    EXPECT_FALSE(server_.hasObject(next));
}

TEST_F(SyncTest, PushOfAHeadWithoutItsHistoryIsIncomplete) {
    commitOnServer({{"a.txt", "one\n"}}, "first", 100);
    // A commit whose parent the server never saw.
    const std::string orphanBytes =
        "{\"parent\":\"" + std::string(40, 'b') + "\",\"message\":\"m\",\"time\":1,\"tree\":{}}";
    // The orphan's bytes do give this id and the head is part of the request, so both the object
    // check and the check for the head pass. Only following its parent, forty times "b", shows
    // that the history has a gap.
    const std::string orphan = hashObject(kCommit, orphanBytes);
    const std::string req = "{\"op\":\"push\",\"branch\":\"main\",\"head\":\"" + orphan +
                            "\",\"objs\":[{\"h\":\"" + orphan + "\",\"d\":\"" +
                            base::Base64Encode(orphanBytes) + "\"}]}";
    EXPECT_EQ(rawExchange(req),
              "{\"err\":\"push incomplete: missing object " + std::string(40, 'b') + "\"}\n");
    EXPECT_NE(server_.BranchHeads().at("main"), orphan);
}

TEST_F(SyncTest, PullFastForwardsAndMerges) {
    commitOnServer({{"a.txt", "one\n"}}, "first", 100);
    ASSERT_OK(Clone(client_, serve()));
    finish();
    const std::string second = commitOnServer({{"a.txt", "two\n"}}, "second", 200);
    ASSERT_OK_AND_ASSIGN(MergeOutcome ff, Pull(client_, serve(), "", base::Time::Unix(300, 0)));
    finish();
    EXPECT_TRUE(ff.FastForward);
    EXPECT_EQ(ff.Head, second);
    EXPECT_EQ(clientFS_.files().at("/work/a.txt"), "two\n");

    // Both sides moved: a merge commit with the server's head as its second parent.
    const std::string mine =
        commitIn(clientFS_, client_, "/work", {{"b.txt", "mine\n"}}, "mine", 400);
    // Both sides start from `second` and add a different file, b.txt here and c.txt there, so
    // neither head descends from the other and the merge has no conflict.
    const std::string theirs = commitOnServer({{"c.txt", "theirs\n"}}, "theirs", 500);
    ASSERT_OK_AND_ASSIGN(MergeOutcome merged,
                         Pull(client_, serve(), "main", base::Time::Unix(600, 0)));
    finish();
    EXPECT_FALSE(merged.FastForward);
    EXPECT_TRUE(merged.Conflicts.empty());
    ASSERT_OK_AND_ASSIGN(Commit mc, client_.commitOf(merged.Head));
    EXPECT_EQ(mc.Parent, mine);
    EXPECT_EQ(mc.Parent2, theirs);
    EXPECT_EQ(mc.Message, "merge remote");
    EXPECT_EQ(clientFS_.files().at("/work/c.txt"), "theirs\n");

    // Nothing new: up to date.
    ASSERT_OK_AND_ASSIGN(MergeOutcome same, Pull(client_, serve(), "", base::Time::Unix(700, 0)));
    finish();
    EXPECT_TRUE(same.UpToDate);

    auto other = Pull(client_, serve(), "topic", base::Time::Unix(300, 0));
    finish();
    ASSERT_FALSE(other.ok());
    EXPECT_EQ(other.error().Message(), "can only pull the current branch (on \"main\")");
    // Checking out a commit rather than a branch leaves no current branch, so an empty branch name
    // has nothing to stand for.
    ASSERT_OK(client_.CheckoutCommit(second));
    auto detached = Pull(client_, serve(), "", base::Time::Unix(300, 0));
    finish();
    ASSERT_FALSE(detached.ok());
    EXPECT_EQ(detached.error().Message(), "detached HEAD; specify a branch to pull");
}

TEST_F(SyncTest, PullRefusesUninitialisedAndMissingBranches) {
    commitOnServer({{"a.txt", "one\n"}}, "first", 100);
    // Pull owns the descriptor it is given and fails before it sends a request, so its return
    // closes the connection. That lets the server thread end and finish() return.
    auto none = Pull(client_, serve(), "", base::Time::Unix(1, 0));
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().Message(), "not a git repository");
    finish();  // the server saw the connection close without a request
    EXPECT_FALSE(served_.ok());

    // A branch the server lacks.
    commitIn(clientFS_, client_, "/work", {{"x", "x\n"}}, "local", 50);
    ASSERT_OK(client_.CreateBranch("topic"));
    // Pull with an empty name asks for the current branch, now "topic", which the server does not
    // have. The unrelated histories of the two sides never come to a merge.
    ASSERT_OK(client_.CheckoutBranch("topic"));
    auto missing = Pull(client_, serve(), "", base::Time::Unix(1, 0));
    finish();
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().Message(), "remote has no branch \"topic\"");
}

TEST_F(SyncTest, SilentPeerTimesOut) {
    options_.limits.Idle = 100ms;
    // `b` stays open and unused until the end of the test. Were it closed, the server would see
    // the end of the stream and not a silent peer.
    auto [a, b] = socketPair();
    auto got = Serve(server_, std::move(a), options_);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().Code(), base::ErrorCode::Timeout);
    EXPECT_EQ(got.error().Message(), "sync: peer sent nothing for 100ms");

    // A peer that trickles bytes is cut by the limit on the whole request.
    options_.limits.Idle = 1s;
    // A byte comes every 50ms, well within the idle limit of 1s, so that limit never fires. Twenty
    // bytes would take about 1s, so the limit of 300ms on the whole request cuts in first.
    options_.limits.Read = 300ms;
    auto [c, d] = socketPair();
    std::thread trickle([fd = std::move(d)] {
        if (!base::SendAll(fd, "{\"msg\":\"").ok()) return;
        for (int i = 0; i < 20; ++i) {
            if (!base::SendAll(fd, "x").ok()) return;
            std::this_thread::sleep_for(50ms);
        }
    });
    got = Serve(server_, std::move(c), options_);
    trickle.join();
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().Message(), "sync: message not complete within 300ms");
}

TEST_F(SyncTest, MessageOverTheCapIsDroppedUnread) {
    options_.limits.MaxMessage = 1000;
    std::string big = "{\"op\":\"clone\",\"msg\":\"" + std::string(200000, 'x') + "\"}";
    auto [a, b] = socketPair();
    // Sent from a second thread because 200023 bytes may not fit into the socket's buffer and the
    // server may stop reading early. For the same reason the send may fail, and its result is
    // dropped.
    std::thread sender([fd = std::move(b), &big] { (void)base::SendAll(fd, big); });
    auto got = Serve(server_, std::move(a), options_);
    sender.join();
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().Code(), base::ErrorCode::OutOfRange);
}

TEST_F(SyncTest, APushToAServerThatTakesNoneIsAnsweredUnread) {
    commitOnServer({{"a.txt", "one\n"}}, "first", 100);
    options_ = ServeOptions{};
    // Longer than the 2s and 4s allowed below, so neither the early reply nor the end of the
    // connection can be the work of the idle timeout.
    options_.limits.Idle = 5s;
    // The start of a push and part of its objects; the rest never comes.
    const std::string request = "{\"op\":\"push\",\"branch\":\"main\",\"objs\":[{\"h\":\"" +
                                std::string(40, 'a') + "\",\"d\":\"" + std::string(100000, 'A');
    auto [a, b] = socketPair();
    // Nothing reads yet, since the server starts further down, so this part of the request has to
    // fit into the socket's buffer.
    ASSERT_OK(base::SendAll(b, request));
    const auto start = base::MonoNow();
    std::thread server(
        [&, fd = std::move(a)]() mutable { EXPECT_OK(Serve(server_, std::move(fd), options_)); });
    // The refusal comes while the push is still incomplete: it was answered unread.
    char buf[256];
    base::FdReader r(b.get());
    ASSERT_OK_AND_ASSIGN(size_t n, r.Read(buf, sizeof buf));
    EXPECT_EQ(std::string(buf, n),
              "{\"err\":\"push refused: this server does not take pushes\"}\n");
    EXPECT_LT(base::MonoNow() - start, 2s);
    // What the peer still sends is let through and dropped; its close ends the connection.
    ASSERT_OK(base::SendAll(b, std::string(100000, 'A')));
    b.reset();
    server.join();
    EXPECT_LT(base::MonoNow() - start, 4s);
}

TEST_F(SyncTest, RequestsOfAllConnectionsShareOneBudget) {
    commitOnServer({{"a.txt", "one\n"}}, "first", 100);
    MessageBudget budget(300000);
    options_.budget = &budget;
    // Each request so far has 21 + 200000 bytes and stays under this cap, but two together make
    // 400042, over the budget of 300000. So only the shared total can refuse the second.
    options_.limits.MaxMessage = 250000;
    options_.limits.Idle = 5s;
    const std::string start = "{\"op\":\"clone\",\"msg\":\"";
    const std::string part(200000, 'x');

    // The first connection's request, under its own cap, is held part read.
    base::Fd first = serve();
    ASSERT_OK(base::SendAll(first, start + part));
    // A finished send only means that the bytes are in the socket, so the test polls until the
    // server has taken them into the budget. The deadline keeps a failure from hanging the test.
    const auto until = base::MonoNow() + 5s;
    while (budget.Held() < part.size() && base::MonoNow() < until) std::this_thread::sleep_for(1ms);
    ASSERT_GE(budget.Held(), part.size());

    // A second one, also under the cap, would take both past the budget: dropped unanswered.
    auto [a, b] = socketPair();
    std::thread sender(
        [fd = std::move(b), &start, &part] { (void)base::SendAll(fd, start + part); });
    auto second = Serve(server_, std::move(a), options_);
    sender.join();
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().Code(), base::ErrorCode::OutOfRange);
    EXPECT_EQ(second.error().Message(), "sync: messages being read over the limit of 300000 bytes");
    EXPECT_LE(budget.Held(), budget.Total());

    // The first one ends whole, and gives its share back.
    ASSERT_OK(base::SendAll(first, "\"}"));
    ASSERT_OK(base::CloseWrite(first));
    char buf[64];
    base::FdReader r(first.get());
    // The buffer is smaller than the reply, so only the start of the text is compared, enough to
    // tell a clone reply from an error.
    ASSERT_OK_AND_ASSIGN(size_t n, r.Read(buf, sizeof buf));
    EXPECT_EQ(std::string(buf, n).rfind("{\"op\":\"repo\"", 0), 0u);
    first.reset();
    finish();
    EXPECT_OK(served_);
    EXPECT_EQ(budget.Held(), 0u);
}

// Both commits hold the same file with the same bytes, so they share one blob, which must be
// listed once, after the commit that met it first: c2, the blob, then c1.
TEST(SyncWalk, ReachableObjectsVisitsEachObjectOnceFirstParentFirst) {
    MemFS fs;
    Repo repo = Repo::Open(fs, "/r");
    ASSERT_OK(repo.Init());
    ASSERT_OK(fs.WriteFile("/r/f", "same\n"));
    ASSERT_OK(repo.Add({"f"}));
    ASSERT_OK_AND_ASSIGN(std::string c1, repo.Commit("one", base::Time::Unix(1, 0)));
    ASSERT_OK_AND_ASSIGN(std::string c2, repo.Commit("two", base::Time::Unix(2, 0)));
    ASSERT_OK_AND_ASSIGN(auto ids, reachableObjects(repo, c2));
    EXPECT_EQ(ids, (std::vector<std::string>{c2, hashObject(kBlob, "same\n"), c1}));
    // An empty head stands for a branch without commits and gives an empty list, whereas a
    // well-formed id that the repository does not hold is an error.
    ASSERT_OK_AND_ASSIGN(auto none, reachableObjects(repo, ""));
    EXPECT_TRUE(none.empty());
    EXPECT_FALSE(reachableObjects(repo, std::string(40, 'c')).ok());
}

}  // namespace
}  // namespace zelko::vcs
