/*
 * Exercises the sync exchange, the manifest and the directory tree against real temporary
 * directories. Two-sided tests run Push and Receive on separate threads joined by a pair of pipes,
 * then compare both outcomes and the resulting files. One-sided tests load a hand-built script of
 * frames into a pipe, close its write end and let a single side consume it, which makes malformed
 * or truncated input easy to produce.
 */
#include "storage/filesync/sync.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "base/file.h"
#include "base/testing.h"

namespace zelko::filesync {
namespace {

using base::testing::HasError;
using base::testing::HasErrorText;
using base::testing::IsOk;

namespace fs = std::filesystem;

// Owns a fresh directory under /tmp and removes it with everything in it on destruction. Trees
// opened on its path must not be used after that.
class TempDir {
  public:
    TempDir() {
        char tmpl[] = "/tmp/filesync_test.XXXXXX";
        // mkdtemp replaces the trailing X characters in the buffer itself, which is why the
        // template is a writable array and not a string literal.
        path_ = ::mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path_); }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }
    void put(const std::string& rel, const std::string& data) const {
        fs::create_directories(fs::path(*this / rel).parent_path());
        ASSERT_THAT(base::WriteFile(*this / rel, data, 0644), IsOk());
    }
    std::string get(const std::string& rel) const {
        auto r = base::ReadFile(*this / rel);
        // A failed read yields a marker string instead of an error, so an expectation on the
        // content fails with a readable value.
        return r.ok() ? *r : "<missing>";
    }

  private:
    std::string path_;
};

// Owns both ends of a pipe. The write end can be closed early, which is how a reader is made to
// see end of input.
struct Pipe {
    int r = -1, w = -1;
    Pipe() {
        int fds[2];
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        r = fds[0];
        w = fds[1];
    }
    ~Pipe() {
        closeWrite();
        if (r >= 0) ::close(r);
    }
    void closeWrite() {
        if (w >= 0) ::close(w);
        // Resetting the descriptor makes a second call, such as the one from the destructor, do
        // nothing instead of closing a number that may since have been reused.
        w = -1;
    }
};

struct Outcome {
    base::Result<void> pushed = {}, received = {};
    Counts sent, got;
};

// Runs both sides over two pipes, each on its own thread, as a local copy does.
Outcome syncTrees(FS& from, FS& to) {
    // `down` carries the manifest and file bodies to the receiver; `up` carries the wanted list
    // back.
    Pipe down, up;
    Outcome o;
    // The sides need separate threads because a pipe holds a bounded amount: a large body blocks
    // its writer until the other side reads.
    std::thread sender([&] {
        base::FdReader in(up.r);
        base::FdWriter out(down.w);
        o.pushed = Push(from, in, out, o.sent);
        // Closing here gives the receiver end of input if Push stopped early; otherwise it would
        // wait for bytes that do not come.
        down.closeWrite();
    });
    base::FdReader in(down.r);
    base::FdWriter out(up.w);
    o.received = Receive(to, in, out, o.got);
    // This must come before the join: if Receive failed before answering, the sender is still
    // waiting for the wanted list and needs the end of input to return.
    up.closeWrite();
    // The sender thread writes into `o` by reference, so it has to finish before the outcome is
    // returned.
    sender.join();
    return o;
}

// Builds the length prefix separately from the code under test, so the tests pin the wire format
// and not just that both sides agree.
std::string frame(std::string_view json) {
    uint32_t n = static_cast<uint32_t>(json.size());
    std::string f = {static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                     static_cast<char>(n >> 8), static_cast<char>(n)};
    return f + std::string(json);
}

// Feeds `script` to Receive as the sender's whole side of the stream.
base::Result<void> receiveScript(FS& to, const std::string& script, Counts& counts,
                                 std::string* answer = nullptr) {
    Pipe in;
    // The whole script goes in before anything reads it, so it must fit in the pipe's buffer or
    // this write would block.
    EXPECT_EQ(::write(in.w, script.data(), script.size()), static_cast<ssize_t>(script.size()));
    in.closeWrite();
    base::FdReader r(in.r);
    base::StringWriter w;
    auto res = Receive(to, r, w, counts);
    if (answer) *answer = w.Take();
    return res;
}

TEST(SyncTest, CopiesOnlyWhatDiffers) {
    TempDir src, dst;
    src.put("a.txt", "alpha");
    src.put("dir/b.txt", "beta");
    // At 200000 bytes this body is larger than three 64 KiB chunks (196608), so reading it takes
    // at least four passes of the chunk loop.
    src.put("dir/deep/c.bin", std::string(200000, 'c'));
    ::symlink("/etc/passwd", (src / "link").c_str());
    auto from = OSDir(src.path());
    auto to = OSDir(dst.path());

    Outcome first = syncTrees(*from, *to);
    ASSERT_THAT(first.pushed, IsOk());
    ASSERT_THAT(first.received, IsOk());
    EXPECT_EQ(first.sent.Files, 3);
    EXPECT_EQ(first.sent.Skipped, 0);
    EXPECT_EQ(first.got.Files, 3);
    EXPECT_EQ(dst.get("dir/deep/c.bin"), src.get("dir/deep/c.bin"));
    EXPECT_FALSE(fs::exists(dst / "link"));  // links are not part of the manifest
    EXPECT_EQ(fs::status(dst / "dir").permissions() & fs::perms::all, fs::perms(0755));

    // Nothing changed since the first run, so path, size and hash match for all three files and
    // the wanted list is empty: 3 offered minus 0 wanted gives 3 skipped.
    Outcome second = syncTrees(*from, *to);
    ASSERT_THAT(second.received, IsOk());
    EXPECT_EQ(second.sent.Files, 0);
    EXPECT_EQ(second.sent.Skipped, 3);
    EXPECT_EQ(second.got.Skipped, 3);

    // Same size, other content: sent again; a file only the receiver has: left alone.
    src.put("a.txt", "ALPHA");
    dst.put("mine.txt", "kept");
    Outcome third = syncTrees(*from, *to);
    ASSERT_THAT(third.received, IsOk());
    // Of the three offered files just a.txt has a new hash. The receiver's extra file has no part
    // in the count, since the comparison walks the offered entries.
    EXPECT_EQ(third.got.Files, 1);
    EXPECT_EQ(dst.get("a.txt"), "ALPHA");
    EXPECT_EQ(dst.get("mine.txt"), "kept");
}

TEST(SyncTest, EmptyTreesTravelAsNull) {
    TempDir src, dst;
    auto from = OSDir(src.path());
    std::string answer;
    Counts counts;
    auto to = OSDir(dst.path());
    // Checks the bytes on the wire in both directions: a null manifest is accepted as an empty
    // list, and the empty wanted list goes back as null too.
    ASSERT_THAT(receiveScript(*to, frame("null"), counts, &answer), IsOk());
    EXPECT_EQ(answer, frame("null"));

    Outcome o = syncTrees(*from, *to);
    ASSERT_THAT(o.pushed, IsOk());
    ASSERT_THAT(o.received, IsOk());
    EXPECT_EQ(o.sent.Files + o.sent.Skipped + o.got.Files + o.got.Skipped, 0);
}

TEST(ManifestTest, LexicalOrderSizesAndHashes) {
    TempDir d;
    d.put("b", "");
    d.put("a/z", "abc");
    d.put("a/y", "x");
    ::mkfifo((d / "fifo").c_str(), 0644);
    // The files were created in another order than expected here, and the fifo must be missing
    // because it is not a regular file.
    ASSERT_OK_AND_ASSIGN(auto m, Manifest(d.path()));
    std::vector<FileInfo> want = {
        {"a/y", 1, "2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881"},
        {"a/z", 3, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"b", 0, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    };
    EXPECT_EQ(m, want);
    EXPECT_THAT(Manifest(d / "missing"), HasError(base::ErrorCode::NotFound));
}

TEST(OSDirTest, PathsStayBeneathTheRoot) {
    TempDir outside, root;
    auto tree = OSDir(root.path());
    // "a/.." cancels out and the surplus ".." stops at the root, so the path becomes etc/x inside
    // the tree. The absolute path below is likewise taken from the tree's root.
    ASSERT_THAT(tree->WriteFile("a/../../etc/x", "1"), IsOk());
    EXPECT_EQ(root.get("etc/x"), "1");
    ASSERT_THAT(tree->WriteFile("/abs/y", "2"), IsOk());
    EXPECT_EQ(root.get("abs/y"), "2");

    // A link inside the tree that points out of it leads nowhere.
    ::symlink(outside.path().c_str(), (root / "out").c_str());
    EXPECT_THAT(tree->WriteFile("out/z", "3"), HasError(base::ErrorCode::PermissionDenied));
    // The parent "new" does not exist yet, so this covers directory creation as well: it must not
    // follow the link either, as the emptiness check confirms.
    EXPECT_THAT(tree->WriteFile("out/new/z", "3"), HasError(base::ErrorCode::PermissionDenied));
    EXPECT_TRUE(fs::is_empty(outside.path()));
    outside.put("secret", "s");
    EXPECT_THAT(tree->ReadFile("out/secret"), HasError(base::ErrorCode::PermissionDenied));
    ::symlink((outside / "secret").c_str(), (root / "s").c_str());
    // Here the link is the last path component instead of a directory on the way. The tests
    // require failure but no particular code.
    EXPECT_FALSE(tree->ReadFile("s").ok());
    EXPECT_FALSE(tree->WriteFile("s", "overwrite").ok());
    EXPECT_EQ(outside.get("secret"), "s");
}

TEST(ReceiveTest, HostileSenders) {
    // Each destination starts empty, so "f" is wanted whatever its hash says, and Receive goes on
    // to expect a header for it.
    std::string offer = frame(R"([{"path":"f","size":10,"hash":"00"}])");
    struct Case {
        const char* what;
        std::string script;
        const char* want;
    } cases[] = {
        {"short body", offer + frame(R"({"path":"f","size":10})") + "abcd", "unexpected EOF"},
        {"negative size", offer + frame(R"({"path":"f","size":-1})"),
         "filesync: negative size -1 for \"f\""},
        {"other path", offer + frame(R"({"path":"../x","size":1})") + "x",
         "filesync: sender sent \"../x\" where \"f\" was wanted"},
        {"huge file", offer + frame(R"({"path":"f","size":1099511627776})"),
         "filesync: \"f\" is 1099511627776 bytes, above the limit of 1073741824"},
        {"huge frame", std::string("\x7f\xff\xff\xff", 4),
         "filesync: frame of 2147483647 bytes exceeds 67108864"},
        {"bad json", frame("[{"), "filesync: unexpected end of JSON input"},
        {"wrong kind", frame(R"({"path":"f"})"),
         "filesync: json: cannot unmarshal object into value of type []FileInfo"},
        {"cut length", std::string("\x00\x00", 2), "unexpected EOF"},
    };
    // Each script departs from the protocol at one point, and the error text shows which check
    // caught it. The huge frame's prefix 7f ff ff ff decodes to 2147483647, which is refused from
    // the length alone, with no payload supplied.
    for (const Case& c : cases) {
        TempDir dst;
        auto to = OSDir(dst.path());
        Counts counts;
        auto r = receiveScript(*to, c.script, counts);
        EXPECT_THAT(r, HasErrorText(c.want)) << c.what;
        EXPECT_EQ(counts.Files, 0) << c.what;
        EXPECT_TRUE(fs::is_empty(dst.path())) << c.what;
    }
    TempDir dst;
    auto to = OSDir(dst.path());
    Counts counts;
    auto r = receiveScript(*to, offer + frame(R"({"path":"f","size":10})") + "abcd", counts);
    // Ten bytes are announced and four arrive. This compares the error's identity, where the table
    // compares its text; Skipped is 0 because the one offered file was wanted.
    EXPECT_TRUE(r.error().Is(ErrUnexpectedEOF()));
    EXPECT_EQ(counts.Skipped, 0);
}

TEST(PushTest, RefusesPathsNotOffered) {
    TempDir src;
    src.put("public.txt", "ok");
    auto from = OSDir(src.path());
    // The second path begins with an offered name but is not equal to it, so it shows that
    // matching is exact and not by prefix.
    for (const char* asked : {R"(["../private.txt"])", R"(["public.txt/.."])"}) {
        Pipe in;
        std::string script = frame(asked);
        ASSERT_EQ(::write(in.w, script.data(), script.size()), static_cast<ssize_t>(script.size()));
        in.closeWrite();
        base::FdReader r(in.r);
        // Writes to a string do not block, so Push can run on this thread with its answer already
        // waiting in the pipe.
        base::StringWriter w;
        Counts counts;
        auto res = Push(*from, r, w, counts);
        EXPECT_THAT(res, HasError(base::ErrorCode::PermissionDenied)) << asked;
        EXPECT_EQ(counts.Files, 0);
        // Only the manifest went out.
        EXPECT_EQ(w.String(),
                  frame(R"([{"path":"public.txt","size":2,"hash":")" + Hash("ok") + R"("}])"));
    }
}

}  // namespace
}  // namespace zelko::filesync
