/*
 * Tests durable writes, appends, bounded reads, opens below a root and lexical path helpers, plus
 * the descriptor, string and null writers. The file system tests work on real files in a fresh
 * directory under /tmp, which a fixture makes before each test and removes afterwards. Opens below
 * a root go through both the public function and the component walk, with a separate expected
 * outcome for each. Pipe helpers provoke partial writes and broken pipes, which ordinary files
 * would not produce. Many checks compare the whole error text, so rewording a message breaks them.
 */
#include "base/file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "base/io.h"
#include "base/testing.h"

namespace zelko::base {
namespace {

using testing::HasError;
using testing::HasErrorText;
using ::testing::HasSubstr;
using testing::IsOk;
using testing::IsOkAndHolds;
using ::testing::StartsWith;

namespace fs = std::filesystem;

// Every test starts with an empty directory of its own, so a test can compare names() with the
// exact list of files it expects, and a temporary left behind shows up as an extra name.
class TempDir : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/zelko-file-XXXXXX";
        // mkdtemp replaces the X's in place, so the template has to be a writable array, and dir_
        // may take the name only after the call.
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string path(const std::string& rel) const { return dir_ + "/" + rel; }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename());
        // directory_iterator gives entries in no particular order; sorting makes the result
        // comparable with a fixed list.
        std::sort(out.begin(), out.end());
        return out;
    }
    // Uses lstat, so a symlink reports its own mode and not that of its target. The mask drops the
    // file type and keeps the permission, setuid, setgid and sticky bits: 0100660 becomes 0660.
    static mode_t modeOf(const std::string& p) {
        struct stat st {};
        EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
        return st.st_mode & 07777;
    }
    std::string dir_;
};

TEST(FdTest, ClosesOnDestroyAndReleaseGivesUp) {
    int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(raw, 0);
    { Fd fd(raw); }
    // fcntl fails on a number that is no longer open, so -1 shows that the destructor closed it.
    // Nothing else may open a descriptor between the two lines, or the number could be in use
    // again.
    EXPECT_EQ(::fcntl(raw, F_GETFD), -1);

    raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    Fd a(raw);
    Fd b(std::move(a));
    EXPECT_FALSE(a.valid());  // NOLINT(bugprone-use-after-move): a moved-from Fd is empty
    EXPECT_EQ(b.get(), raw);
    EXPECT_EQ(b.release(), raw);
    EXPECT_FALSE(b.valid());
    // After release() nobody but the test owns the number, so it must still be open here and is
    // closed by hand.
    EXPECT_NE(::fcntl(raw, F_GETFD), -1);
    ::close(raw);
}

using FileTest = TempDir;

TEST_F(FileTest, DurableWriteReplacesContentAndSetsMode) {
    ::umask(022);
    const std::string target = path("state.json");
    // The old file starts with 0644, and the umask of 022 would cut a requested 0660 down to 0640.
    // Seeing 0660 below therefore needs a mode change that neither keeps the old mode nor passes
    // through the umask.
    ASSERT_OK(WriteFile(target, "old", 0644));
    ASSERT_OK(WriteFileDurable(target, "new content", 0660));
    EXPECT_THAT(ReadFile(target), IsOkAndHolds(std::string("new content")));
    EXPECT_EQ(modeOf(target), 0660u);  // the requested mode, not narrowed by the umask
    EXPECT_EQ(names(), std::vector<std::string>{"state.json"});
}

TEST_F(FileTest, DurableWriteNamesItsTemporaryWithThePrefix) {
    // The temporary is already renamed when the call returns, so its name can only be caught by
    // watching the directory. Non-blocking mode makes the read below fail at once, instead of
    // hanging, if no event arrived.
    int in = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(in, 0);
    Fd guard(in);
    // Only creations are watched. A rename is reported as a move, so the target's name does not
    // appear and exactly one event is expected.
    ASSERT_GE(::inotify_add_watch(in, dir_.c_str(), IN_CREATE), 0);

    // Only the prefix is given; the suffix keeps its default ".tmp".
    ASSERT_OK(WriteFileDurable(path("state.json"), "{}", 0600, TempName{".state-"}));

    char buf[4096];
    ssize_t n = ::read(in, buf, sizeof buf);
    ASSERT_GT(n, 0);
    std::vector<std::string> created;
    // Events have variable length: a fixed header followed by `len` bytes holding the name and its
    // NUL padding. Stepping by the header size alone would land inside a name.
    for (ssize_t off = 0; off < n;) {
        auto* ev = reinterpret_cast<inotify_event*>(buf + off);
        created.emplace_back(ev->name);
        off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
    }
    ASSERT_EQ(created.size(), 1u);
    EXPECT_THAT(created[0], StartsWith(".state-"));
    EXPECT_THAT(created[0], ::testing::EndsWith(".tmp"));
    // ".state-" is 7 characters and ".tmp" is 4, so the range covers just what lies between them:
    // for ".state-123.tmp" it is "123".
    EXPECT_TRUE(std::all_of(created[0].begin() + 7, created[0].end() - 4, ::isdigit)) << created[0];
    EXPECT_EQ(names(), std::vector<std::string>{"state.json"});
}

TEST_F(FileTest, FailedDurableWriteLeavesTargetAndNoTemporary) {
    // The rename fails: the target is a non-empty directory.
    ASSERT_OK(MkdirAll(path("state.json/inner"), 0755));
    // A regular file cannot be renamed over a directory. The failure comes after the temporary has
    // been written, so this case exercises the removal of the temporary, which names() confirms
    // below.
    EXPECT_THAT(WriteFileDurable(path("state.json"), "x", 0600, TempName{".state-"}),
                HasErrorText("file: rename " + path("state.json") + ": is a directory"));
    EXPECT_TRUE(fs::is_directory(path("state.json/inner")));
    EXPECT_EQ(names(), std::vector<std::string>{"state.json"});

    // With the parent missing, the directory is what cannot be opened, so the message names the
    // directory and not the target.
    EXPECT_THAT(WriteFileDurable(path("missing/state.json"), "x", 0600),
                HasErrorText("file: open " + path("missing") + ": no such file or directory"));
    EXPECT_THAT(WriteFileDurable(path("missing/state.json"), "x", 0600),
                HasError(ErrorCode::NotFound));
}

TEST_F(FileTest, AppendSyncedCreatesThenAppends) {
    const std::string log = path("undo.log");
    ASSERT_OK(AppendSynced(log, "one\n", 0640));
    // The mode differs from the first call on purpose: were it applied to an existing file, the
    // check below would see 0600 and not 0640.
    ASSERT_OK(AppendSynced(log, "two\n", 0600));
    EXPECT_THAT(ReadFile(log), IsOkAndHolds(std::string("one\ntwo\n")));
    EXPECT_EQ(modeOf(log), 0640u);  // kept from creation
    EXPECT_THAT(AppendSynced(path("no/undo.log"), "x", 0600), HasError(ErrorCode::NotFound));
}

TEST_F(FileTest, WriteFileTruncates) {
    ASSERT_OK(WriteFile(path("f"), "a long first content", 0644));
    // The second text is shorter than the first, so a write without truncation would leave "shortg
    // first content".
    ASSERT_OK(WriteFile(path("f"), "short", 0644));
    EXPECT_THAT(ReadFile(path("f")), IsOkAndHolds(std::string("short")));
}

TEST_F(FileTest, ReadFileLimitAndErrors) {
    std::string big(70000, 'z');  // more than one read chunk
    ASSERT_OK(WriteFile(path("big"), big, 0644));
    // The limit is inclusive: 70000 bytes pass with a limit of 70000 and fail with 69999.
    EXPECT_THAT(ReadFile(path("big"), big.size()), IsOkAndHolds(big));
    EXPECT_THAT(ReadFile(path("big"), big.size() - 1),
                HasErrorText("file: read " + path("big") + ": larger than 69999 bytes"));
    EXPECT_THAT(ReadFile(path("big"), 10), HasError(ErrorCode::OutOfRange));
    EXPECT_THAT(ReadFile(path("nope")),
                HasErrorText("file: open " + path("nope") + ": no such file or directory"));
    // A directory can be opened read-only; it is the read that fails, hence "read" and not "open"
    // in the message.
    EXPECT_THAT(ReadFile(dir_), HasErrorText("file: read " + dir_ + ": is a directory"));
    // The explicit length carries the NUL into the string. Built from the literal alone, it would
    // end after "a".
    EXPECT_THAT(ReadFile(std::string("a\0b", 3)), HasError(ErrorCode::InvalidArgument));
    // Files whose size stat does not know.
    ASSERT_OK_AND_ASSIGN(std::string self, ReadFile("/proc/self/status"));
    EXPECT_THAT(self, HasSubstr("Pid:"));
}

TEST_F(FileTest, OpenRegularFileRefusesEverythingElse) {
    ASSERT_OK(WriteFile(path("f"), "text", 0644));
    // A FIFO without a writer would block the open for ever.
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    // Symlinks are resolved before the kind of file is judged: "link" leads to a regular file and
    // is accepted, "zero" leads to a device and is refused.
    ASSERT_EQ(::symlink(path("f").c_str(), path("link").c_str()), 0);
    ASSERT_EQ(::symlink("/dev/zero", path("zero").c_str()), 0);
    struct Case {
        std::string path, want;
        ErrorCode code;
    };
    const std::vector<Case> cases = {
        {path("fifo"), "file: open " + path("fifo") + ": not a regular file",
         ErrorCode::Unsupported},
        {dir_, "file: open " + dir_ + ": not a regular file", ErrorCode::Unsupported},
        {"/dev/zero", "file: open /dev/zero: not a regular file", ErrorCode::Unsupported},
        {path("zero"), "file: open " + path("zero") + ": not a regular file",
         ErrorCode::Unsupported},
        {path("nope"), "file: open " + path("nope") + ": no such file or directory",
         ErrorCode::NotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // The result is kept in a variable so that text and code are checked on the same attempt.
        auto r = OpenRegularFile(c.path);
        EXPECT_THAT(r, HasErrorText(c.want));
        EXPECT_THAT(r, HasError(c.code));
        // ReadRegularFile refuses the same, and reads what ReadFile reads.
        auto whole = ReadRegularFile(c.path);
        EXPECT_THAT(whole, HasErrorText(c.want));
        EXPECT_THAT(whole, HasError(c.code));
    }
    EXPECT_THAT(ReadRegularFile(path("link")), IsOkAndHolds(std::string("text")));
    // "text" has 4 bytes, one more than the limit, so the bound of ReadFile holds for this variant
    // too.
    EXPECT_THAT(ReadRegularFile(path("f"), 3), HasError(ErrorCode::OutOfRange));
    // A regular file, also through a symlink, reads as usual: the descriptor is not left
    // non-blocking.
    for (const std::string& name : {path("f"), path("link")}) {
        SCOPED_TRACE(name);
        ASSERT_OK_AND_ASSIGN(Fd fd, OpenRegularFile(name));
        EXPECT_EQ(::fcntl(fd.get(), F_GETFL) & O_NONBLOCK, 0);
        char buf[8];
        EXPECT_EQ(::read(fd.get(), buf, sizeof buf), 4);
    }
}

TEST_F(FileTest, MkdirAll) {
    // The doubled and the trailing slash must not count as elements with empty names.
    ASSERT_OK(MkdirAll(path("a/b//c/"), 0750));
    EXPECT_TRUE(fs::is_directory(path("a/b/c")));
    EXPECT_THAT(MkdirAll(path("a/b/c"), 0750), IsOk());
    ASSERT_OK(WriteFile(path("a/file"), "", 0644));
    // The message names the element that stands in the way, "a/file", and not the full path that
    // was asked for.
    EXPECT_THAT(MkdirAll(path("a/file/d"), 0755),
                HasErrorText("file: mkdir " + path("a/file") + ": not a directory"));
    // An existing last element is accepted only when it is a directory; a plain file there is an
    // error, even though the name exists.
    EXPECT_THAT(MkdirAll(path("a/file"), 0755),
                HasErrorText("file: mkdir " + path("a/file") + ": not a directory"));
}

// A tree with every way out that a path can try.
class BeneathTest : public TempDir {
  protected:
    void SetUp() override {
        // Must come first: it creates dir_, on which every path below is built.
        TempDir::SetUp();
        ASSERT_OK(MkdirAll(path("root/a"), 0755));
        ASSERT_OK(WriteFile(path("root/a/file"), "inside", 0644));
        // The file lies beside "root", not in it. Because "../secret" really exists, an open that
        // leaves the root would succeed and be noticed, rather than fail with a harmless "not
        // found".
        ASSERT_OK(WriteFile(path("secret"), "outside", 0644));
        auto link = [&](const char* target, const char* name) {
            ASSERT_EQ(::symlink(target, path(std::string("root/") + name).c_str()), 0);
        };
        link("a/file", "rel");
        link("a", "dirlink");
        link("../secret", "up");
        link("/etc", "abs");
        link("loop", "loop");
        // The target does not exist yet; a later test creates it by opening this link with
        // O_CREAT.
        link("a/created", "dangling");
        // O_PATH gives a descriptor that serves only as a starting point for lookups, which is all
        // that the opens below a root need.
        rootfd_.reset(::open(path("root").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(rootfd_.valid());
    }
    Fd rootfd_;
};

// Groups results coarsely enough that both implementations can be compared with the same table,
// whatever their exact error texts.
enum class Outcome { Opens, Escapes, NotFound, NotDir, Loop };

struct BeneathCase {
    const char* path;
    Outcome kernel;  // openat2
    Outcome walk;    // fallback: stricter about ".."
};

// Takes over the descriptor of a successful result and closes it, so a caller must not use that
// result's value afterwards.
Outcome outcomeOf(const Result<int>& r) {
    if (r.ok()) {
        ::close(r.value());
        return Outcome::Opens;
    }
    // Checked before the errno, because the switch below has no case for an escape and would
    // report it as an unexpected error.
    if (r.error().Message().find("path escapes its root") != std::string::npos)
        return Outcome::Escapes;
    switch (r.error().Errno()) {
        case ENOENT:
            return Outcome::NotFound;
        case ENOTDIR:
            return Outcome::NotDir;
        case ELOOP:
            return Outcome::Loop;
    }
    // An error outside the table fails the test here; the value returned after it only satisfies
    // the signature.
    ADD_FAILURE() << r.error().Message();
    return Outcome::Opens;
}

TEST_F(BeneathTest, TableOfPaths) {
    // The two columns differ only for "a/../a/file". It never leaves the root, so openat2 resolves
    // it, while the walk refuses every "..". The first column holds on a kernel that has openat2.
    const BeneathCase cases[] = {
        {"a/file", Outcome::Opens, Outcome::Opens},
        {"./a//file", Outcome::Opens, Outcome::Opens},
        {"rel", Outcome::Opens, Outcome::Opens},
        {"dirlink/file", Outcome::Opens, Outcome::Opens},
        {"a", Outcome::Opens, Outcome::Opens},
        {"a/../a/file", Outcome::Opens, Outcome::Escapes},
        {"../secret", Outcome::Escapes, Outcome::Escapes},
        {"a/../../secret", Outcome::Escapes, Outcome::Escapes},
        {"/etc/passwd", Outcome::Escapes, Outcome::Escapes},
        {"up", Outcome::Escapes, Outcome::Escapes},
        {"abs/passwd", Outcome::Escapes, Outcome::Escapes},
        {"a/missing", Outcome::NotFound, Outcome::NotFound},
        {"a/file/x", Outcome::NotDir, Outcome::NotDir},
        {"loop", Outcome::Loop, Outcome::Loop},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcomeOf(OpenBeneath(rootfd_.get(), c.path, O_RDONLY)), c.kernel) << c.path;
        EXPECT_EQ(outcomeOf(internal::OpenBeneathByWalk(rootfd_.get(), c.path, O_RDONLY, 0)),
                  c.walk)
            << c.path;
    }
}

TEST_F(BeneathTest, OpensTheRightFileAndCreatesInside) {
    using Open = std::function<Result<int>(const char*, int, mode_t)>;
    // Both implementations are wrapped to one signature, so the body of the loop makes the same
    // demands on each.
    const std::pair<const char*, Open> impls[] = {
        {"openat2",
         [&](const char* p, int f, mode_t m) { return OpenBeneath(rootfd_.get(), p, f, m); }},
        {"walk", [&](const char* p, int f,
                     mode_t m) { return internal::OpenBeneathByWalk(rootfd_.get(), p, f, m); }},
    };
    for (const auto& [name, open] : impls) {
        SCOPED_TRACE(name);
        ASSERT_OK_AND_ASSIGN(int fd, open("rel", O_RDONLY, 0));
        char buf[16] = {};
        // "inside" has 6 bytes, and the zeroed 16-byte buffer supplies the terminator that the
        // string comparison needs.
        EXPECT_EQ(::read(fd, buf, sizeof buf), 6);
        EXPECT_STREQ(buf, "inside");
        // The flags passed in were only O_RDONLY, so the close-on-exec flag must have been added
        // by the function.
        EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
        ::close(fd);

        // Creating through a dangling relative symlink lands inside the root.
        ASSERT_OK_AND_ASSIGN(fd, open("dangling", O_WRONLY | O_CREAT, 0600));
        ::close(fd);
        EXPECT_TRUE(fs::exists(path("root/a/created")));
        // Removing the file makes the link dangle again, both for the O_EXCL check below and for
        // the second implementation's turn.
        fs::remove(path("root/a/created"));

        // O_EXCL never follows the final symlink; O_NOFOLLOW refuses it.
        EXPECT_THAT(open("dangling", O_WRONLY | O_CREAT | O_EXCL, 0600),
                    HasError(ErrorCode::AlreadyExists));
        // O_NOFOLLOW on a final symlink gives ELOOP, hence the outcome Loop although "rel" is no
        // cycle.
        EXPECT_EQ(outcomeOf(open("rel", O_RDONLY | O_NOFOLLOW, 0)), Outcome::Loop);
    }
}

TEST_F(BeneathTest, ErrorTextsAndRootByPath) {
    EXPECT_THAT(OpenBeneath(rootfd_.get(), "../secret", O_RDONLY),
                HasErrorText("file: open ../secret: path escapes its root"));
    EXPECT_THAT(OpenBeneath(rootfd_.get(), "up", O_RDONLY), HasError(ErrorCode::PermissionDenied));
    // The message repeats the relative path as it was passed, without the root in front.
    EXPECT_THAT(OpenBeneath(rootfd_.get(), "a/missing", O_RDONLY),
                HasErrorText("file: open a/missing: no such file or directory"));
    ASSERT_OK_AND_ASSIGN(int fd, OpenBeneath(path("root"), "a/file", O_RDONLY));
    ::close(fd);
    // When the root itself cannot be opened, the message names the root instead.
    EXPECT_THAT(OpenBeneath(path("nothere"), "a/file", O_RDONLY),
                HasErrorText("file: open " + path("nothere") + ": no such file or directory"));
}

TEST(BeneathProcTest, MagicLinksAreRefused) {
    // /proc/self/fd/N jumps anywhere; the kernel path refuses it outright.
    Fd target(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(target.valid());
    // Gives for example "fd/5", an entry whose link leads to /dev/null, far outside /proc/self.
    std::string rel = "fd/" + std::to_string(target.get());
    EXPECT_FALSE(OpenBeneath("/proc/self", rel, O_RDONLY).ok());
    Fd proc(::open("/proc/self", O_PATH | O_DIRECTORY | O_CLOEXEC));
    EXPECT_FALSE(internal::OpenBeneathByWalk(proc.get(), rel, O_RDONLY, 0).ok());
}

TEST(CleanPathTest, Table) {
    // "a/../../b" shows both rules for "..": the first removes "a", the second finds nothing to
    // remove and is kept, giving "../b". In the rooted "/../x" it is dropped instead.
    const std::pair<const char*, const char*> cases[] = {
        {"", "."},
        {".", "."},
        {"/", "/"},
        {"a//b/", "a/b"},
        {"/a/./b/../c", "/a/c"},
        {"/../x", "/x"},
        {"../x", "../x"},
        {"a/../../b", "../b"},
        {"a/..", "."},
        {"../..", "../.."},
        {"/w/.git/../f", "/w/f"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(CleanPath(in), want) << in;
}

TEST(JoinPathTest, Table) {
    // Only the end of the first side decides about the slash: "a" with "/b" gets one more and
    // becomes "a//b", while "a//" gets none.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"a", "b", "a/b"},       {"a/", "b", "a/b"},   {"/", "b", "/b"},
        {"a", "", "a"},          {"", "b", "b"},       {"", "", ""},
        {"a", "/b", "a//b"},     {"a//", "b", "a//b"}, {"/x/y", "c/d", "/x/y/c/d"},
        {"a", "../b", "a/../b"},  // nothing is cleaned
    };
    for (const auto& [dir, name, want] : cases)
        EXPECT_EQ(JoinPath(dir, name), want) << dir << " + " << name;
}

TEST(PathElementsTest, Table) {
    // "..." is an ordinary name; only elements that are exactly "." are left out, and ".." stays.
    const std::pair<const char*, std::vector<std::string_view>> cases[] = {
        {"", {}},
        {"/", {}},
        {"././/", {}},
        {"a//./b/..", {"a", "b", ".."}},
        {"/abs/x/", {"abs", "x"}},
        {"...", {"..."}},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(PathElements(in), want) << in;
}

TEST(ResolveBeneathTest, Table) {
    // The path is cleaned as if rooted before it is joined: "../../etc/passwd" becomes
    // "/etc/passwd" and then "/srv/etc/passwd". The root is cleaned too, so "a/../.." with "x"
    // gives "../x".
    const std::pair<std::pair<const char*, const char*>, const char*> cases[] = {
        {{"/srv", "a/b"}, "/srv/a/b"},
        {{"/srv", "../../etc/passwd"}, "/srv/etc/passwd"},
        {{"/srv/", "/a/./b/../c"}, "/srv/a/c"},
        {{"/srv", ""}, "/srv"},
        {{"/srv", ".."}, "/srv"},
        {{"/", "x/../y"}, "/y"},
        {{"/", "../.."}, "/"},
        {{"data", "../x"}, "data/x"},
        {{"a/../..", "x"}, "../x"},
    };
    for (const auto& [in, want] : cases)
        EXPECT_THAT(ResolveBeneath(in.first, in.second), IsOkAndHolds(std::string(want)))
            << in.first << " + " << in.second;
    EXPECT_THAT(ResolveBeneath("/srv", std::string("a\0/../../x", 9)),
                HasError(ErrorCode::InvalidArgument));
}

// What `write` puts through a pipe, read on another thread.
std::string throughPipe(const std::string& bytes,
                        const std::function<Result<void>(int fd, std::string_view)>& write) {
    int p[2];
    EXPECT_EQ(::pipe2(p, O_CLOEXEC), 0);
    Fd rd(p[0]), wr(p[1]);
    std::string got;
    // The reader has to run alongside the writer. A pipe holds a limited amount, so writing a
    // large text with nobody reading would block for ever.
    std::thread reader([&] {
        char buf[8192];
        ssize_t n;
        while ((n = ::read(rd.get(), buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
    });
    // A non-fatal check, since the function must go on to join the thread even when the write
    // fails.
    EXPECT_THAT(write(wr.get(), bytes), IsOk());
    // read() returns 0 only once the write end is closed; joining before this would wait for ever.
    wr.reset();
    reader.join();
    return got;
}

// What `write` answers on a pipe whose read end is closed; `fd` is the write end's number.
Result<void> intoBrokenPipe(int& fd, const std::function<Result<void>(int fd)>& write) {
    struct sigaction ign {
    }, old{};
    // By default SIGPIPE would end the whole test process. Ignored, it lets the write return
    // EPIPE; the former handling is put back before returning.
    ign.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ign, &old);
    int p[2];
    EXPECT_EQ(::pipe2(p, O_CLOEXEC), 0);
    ::close(p[0]);
    Fd wr(p[1]);
    // Stored for the caller because the descriptor is closed on return; the number then serves
    // only to build the expected message.
    fd = wr.get();
    auto r = write(wr.get());
    ::sigaction(SIGPIPE, &old, nullptr);
    return r;
}

std::string bigText() {
    std::string big(1 << 20, 'x');  // far more than a pipe holds: many partial writes
    // The marks make lost, repeated or swapped pieces visible, which a run of equal letters would
    // hide. At i = 997 the mark is 'a' + 997 % 26 = 'a' + 9, a 'j'.
    for (size_t i = 0; i < big.size(); i += 997) big[i] = static_cast<char>('a' + i % 26);
    return big;
}

TEST(WriterTest, FdWriterWritesAllThroughPartialWrites) {
    const std::string big = bigText();
    EXPECT_EQ(throughPipe(big, [](int fd, std::string_view b) { return FdWriter(fd).Write(b); }),
              big);
}

TEST(WriterTest, FdWriterReportsBrokenPipe) {
    int fd = -1;
    // The lambda's parameter hides the outer `fd`, which the helper fills through its reference
    // before the expected text is built.
    auto r = intoBrokenPipe(fd, [](int fd) { return FdWriter(fd).WriteString("lost"); });
    EXPECT_THAT(r, HasErrorText("io: write fd " + std::to_string(fd) + ": broken pipe"));
    EXPECT_THAT(r, HasError(ErrorCode::Closed));
}

TEST(WriteAllTest, WritesThroughPartialWritesAndKeepsTheErrno) {
    const std::string big = bigText();
    EXPECT_EQ(throughPipe(big, [](int fd, std::string_view b) { return WriteAll(fd, b, "p"); }),
              big);

    int fd = -1;
    auto r = intoBrokenPipe(fd, [](int fd) { return WriteAll(fd, "lost", "/run/pipe"); });
    EXPECT_THAT(r, HasErrorText("file: write /run/pipe: broken pipe"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Errno(), EPIPE);  // callers restate the failure in their own terms
    // No descriptor has the number -1, so this reaches the error path without needing a pipe.
    EXPECT_THAT(WriteAll(-1, "x", "nowhere"),
                HasErrorText("file: write nowhere: bad file descriptor"));
}

TEST(WriterTest, StringAndNullWriters) {
    StringWriter s;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&s, t] {
            // Thread 2 writes "cccccccc" a hundred times. Four threads with 100 writes of 8 bytes
            // make the 3200 expected below.
            for (int i = 0; i < 100; ++i) (void)s.Write(std::string(8, static_cast<char>('a' + t)));
        });
    for (auto& t : threads) t.join();
    std::string all = s.Take();
    ASSERT_EQ(all.size(), 3200u);
    // Steps through the text in slots of 8 and wants a single letter in each: whole writes may
    // come in any order, but one must not split another.
    for (size_t i = 0; i < all.size(); i += 8)
        EXPECT_EQ(all.substr(i, 8), std::string(8, all[i])) << "interleaved at " << i;
    // Take() leaves the writer empty but usable, as the write after it shows.
    EXPECT_EQ(s.String(), "");
    ASSERT_OK(s.WriteString("again"));
    EXPECT_EQ(s.String(), "again");

    NullWriter null;
    EXPECT_THAT(null.Write("anything"), IsOk());
    // Repeated calls must give the same object, so that all users of standard output share one
    // writer.
    EXPECT_EQ(&Stdout(), &Stdout());
    EXPECT_NE(&Stdout(), &Stderr());
}

}  // namespace
}  // namespace zelko::base
