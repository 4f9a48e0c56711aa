/*
 * Runs Repo over an in-memory FS, so tests can compare exact stored bytes, or the whole file map
 * before and after a refused call. The fixture joins one MemFS and one Repo at /w; history is
 * built with CommitFiles, which works only after Init. The durability tests use their own FS,
 * whose writes can be made to fail, to show which files survive a failed operation.
 */
#include "platform/vcs/repo.h"

#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/fmt.h"
#include "base/testing.h"
#include "platform/vcs/mem_fs.h"

namespace zelko::vcs {
namespace {

using base::testing::HasError;
using base::testing::HasErrorText;
using base::testing::IsOk;
using base::testing::IsOkAndHolds;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The id of no content at all, whose hashed text is just "blob 0" and a NUL.
constexpr std::string_view kEmptyBlob = "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391";

base::Time At(int64_t sec) {
    return base::Time::Unix(sec);
}

class RepoTest : public ::testing::Test {
  protected:
    // Init is left to the tests, so that some can look at the store before it exists.
    RepoTest() : repo_(Repo::Open(fs_, "/w")) {}

    void Put(const std::string& path, std::string_view bytes) {
        ASSERT_OK(fs_.WriteFile("/w/" + path, bytes));
    }
    std::string File(const std::string& path) {
        return fs_.ReadFile("/w/" + path).value_or("<missing>");
    }
    // Writes, adds and commits the files; gives the commit id.
    std::string CommitFiles(const std::vector<std::pair<std::string, std::string>>& files,
                            std::string_view message, int64_t time) {
        std::vector<std::string> paths;
        for (const auto& [path, bytes] : files) {
            Put(path, bytes);
            paths.push_back(path);
        }
        // Expectations that continue are used here because the fatal kind needs a function
        // returning void. The commit takes the whole index, so files from earlier calls stay in
        // the tree beside the new ones.
        EXPECT_THAT(repo_.Add(paths), IsOk());
        auto id = repo_.Commit(message, At(time));
        EXPECT_THAT(id, IsOk());
        return id.value_or("");
    }

    // Declared before repo_, which keeps a pointer to it: members are built in this order and
    // destroyed in reverse.
    MemFS fs_;
    Repo repo_;
};

TEST(ObjectIdTest, IdsAndShortForms) {
    EXPECT_EQ(hashObject(kBlob, ""), kEmptyBlob);
    EXPECT_EQ(hashObject(kBlob, "hello\n"), "ce013625030ba8dba906f756967f9e9ca394464a");
    EXPECT_EQ(Short("ce013625030ba8dba906f756967f9e9ca394464a"), "ce01362");
    EXPECT_EQ(Short("abc"), "abc");
    EXPECT_TRUE(IsObjectId(kEmptyBlob));
    // The same digits in upper case are refused, so an object has one spelling and one file name.
    EXPECT_FALSE(IsObjectId("E69DE29BB2D1D6434B8B29AE775AD8C2E48C5391"));
    EXPECT_FALSE(IsObjectId("../../../../../../../../../../../etc/pass"));
    // 39 valid digits, so only the length can fail.
    EXPECT_FALSE(IsObjectId(kEmptyBlob.substr(1)));
}

TEST_F(RepoTest, InitLaysOutTheRepository) {
    EXPECT_FALSE(repo_.Initialized());
    ASSERT_OK(repo_.Init());
    EXPECT_TRUE(repo_.Initialized());
    EXPECT_EQ(File(".git/HEAD"), "ref: refs/heads/main\n");
    EXPECT_EQ(File(".git/branches"), R"(["main"])");
    EXPECT_EQ(File(".git/index"), "{}");
    EXPECT_TRUE(fs_.dirs().count("/w/.git/refs/heads"));
    EXPECT_TRUE(fs_.dirs().count("/w/.git/objects"));
    // HEAD, the branch list and the index. The ref file of main appears with the first commit.
    EXPECT_EQ(fs_.files().size(), 3u);

    auto before = fs_.files();
    // The refused second Init must not reset anything, which the full file map shows.
    EXPECT_THAT(repo_.Init(), HasErrorText("already a git repository"));
    EXPECT_EQ(fs_.files(), before);
}

TEST_F(RepoTest, UninitialisedRepository) {
    Put("a", "x");
    EXPECT_THAT(repo_.Add({"a"}), HasErrorText("not a git repository"));
    EXPECT_THAT(repo_.Commit("m", At(1)), HasErrorText("not a git repository"));
    EXPECT_THAT(repo_.CreateBranch("dev"), HasErrorText("not a git repository"));
    // Reading needs no Init: a missing HEAD gives an empty id, so the walk ends at once and there
    // are no paths to compare.
    ASSERT_OK_AND_ASSIGN(auto log, repo_.Log());
    EXPECT_THAT(log, IsEmpty());
    ASSERT_OK_AND_ASSIGN(auto status, repo_.Status());
    EXPECT_THAT(status, IsEmpty());
    EXPECT_EQ(repo_.Head(), "");
    EXPECT_EQ(repo_.CurrentBranch(), "");
    // There is no list file here; the name is the fallback of readBranches.
    EXPECT_THAT(repo_.readBranches(), ElementsAre("main"));
}

TEST_F(RepoTest, CommitRecordsTheIndex) {
    ASSERT_OK(repo_.Init());
    // The index exists but is empty, and an empty index is refused even for a first commit.
    EXPECT_THAT(repo_.Commit("empty", At(1)), HasErrorText("nothing staged to commit"));

    Put("b.txt", "bee\n");
    // The name has characters that the JSON writer escapes. A commit's id is the hash of its JSON,
    // so another way of escaping would give other ids for the same commit.
    Put("a <&>.txt", "same");
    Put("dir/c.txt", "same");
    ASSERT_OK(repo_.Add({"b.txt", "a <&>.txt", "dir/c.txt"}));
    // One object for the two files of the same content.
    size_t objects = 0;
    for (const auto& [path, bytes] : fs_.files()) objects += path.starts_with("/w/.git/objects/");
    EXPECT_EQ(objects, 2u);
    const std::string same = hashObject(kBlob, "same"), bee = hashObject(kBlob, "bee\n");
    // Keys are sorted although b.txt was added first, and the index is indented by two spaces,
    // unlike the compact commit below.
    EXPECT_EQ(File(".git/index"), "{\n  \"a \\u003c\\u0026\\u003e.txt\": \"" + same +
                                      "\",\n  \"b.txt\": \"" + bee + "\",\n  \"dir/c.txt\": \"" +
                                      same + "\"\n}");
    EXPECT_EQ(File(".git/objects/" + same.substr(0, 2) + "/" + same.substr(2)), "same");

    // U+2028 is the line separator, which must be stored as an escape and not as its raw bytes.
    ASSERT_OK_AND_ASSIGN(std::string first, repo_.Commit("first \u2028", At(1700000000)));
    const std::string stored =
        "{\"parent\":\"\",\"message\":\"first \\u2028\",\"time\":1700000000,"
        "\"tree\":{\"a \\u003c\\u0026\\u003e.txt\":\"" +
        same + "\",\"b.txt\":\"" + bee + "\",\"dir/c.txt\":\"" + same + "\"}}";
    // Hashing the expected text pins field order, spacing and the missing parent2 all at once; a
    // difference in one byte would change the id.
    EXPECT_EQ(first, hashObject(kCommit, stored));
    EXPECT_THAT(repo_.readObject(first), IsOkAndHolds(stored));
    EXPECT_EQ(File(".git/refs/heads/main"), first + "\n");
    EXPECT_EQ(repo_.Head(), first);

    // The index is kept: an unchanged index commits the same tree again.
    ASSERT_OK_AND_ASSIGN(std::string second, repo_.Commit("again", At(1700000001)));
    ASSERT_OK_AND_ASSIGN(Commit c, repo_.commitOf(second));
    EXPECT_EQ(c.Parent, first);
    EXPECT_EQ(c.Tree.size(), 3u);
    // Nothing was added between the two commits, so only parent, message and time differ.
    EXPECT_EQ(c.Tree, repo_.commitOf(first)->Tree);
}

TEST_F(RepoTest, AddOfAMissingFileLeavesTheIndex) {
    ASSERT_OK(repo_.Init());
    Put("a", "1");
    // The good path comes first, so its blob is stored and its entry made in memory before the
    // second path fails.
    EXPECT_THAT(repo_.Add({"a", "missing.txt"}),
                HasErrorText("add missing.txt: open /w/missing.txt: no such file or directory"));
    EXPECT_EQ(File(".git/index"), "{}");
    // The blob stored before the failure stays.
    EXPECT_TRUE(repo_.hasObject(hashObject(kBlob, "1")));
}

TEST_F(RepoTest, NoObjectOverTheLimitIsStored) {
    ASSERT_OK(repo_.Init());
    // One byte over the limit: 67108864 + 1. Dropping the last byte further down gives exactly the
    // limit, which must be accepted.
    std::string content(kMaxObject + 1, 'x');
    Put("big", content);
    EXPECT_THAT(
        repo_.Add({"big"}),
        HasErrorText(base::Sprintf("add big: object %s: %d bytes, over the limit of %d",
                                   Short(hashObject(kBlob, content)), kMaxObject + 1, kMaxObject)));
    // The size is tested before the write, so not even a part of the object exists.
    EXPECT_FALSE(repo_.hasObject(hashObject(kBlob, content)));
    EXPECT_EQ(File(".git/index"), "{}");
    content.pop_back();
    Put("big", content);
    ASSERT_OK(repo_.Add({"big"}));
    auto stored = repo_.getRaw(hashObject(kBlob, content));
    ASSERT_OK(stored);
    EXPECT_EQ(stored->size(), content.size());
}

TEST_F(RepoTest, DamagedHeadsNameNoPath) {
    ASSERT_OK(repo_.Init());
    // None of these starts with "ref:", so Head() returns them as ids and objectPath has to refuse
    // them. The last has the right length but upper-case letters.
    for (const std::string& head :
         std::vector<std::string>{"x", "../../../../etc/passwd", std::string(40, 'A')}) {
        Put(".git/HEAD", head + "\n");
        EXPECT_THAT(repo_.Log(), HasErrorText("invalid object id \"" + head + "\"")) << head;
        EXPECT_FALSE(repo_.Status().ok()) << head;
        EXPECT_FALSE(repo_.hasObject(head));
        // Writing goes through the same path check as reading, so a bad id creates no file either.
        EXPECT_THAT(repo_.putRaw(head, "x"), HasError(base::ErrorCode::InvalidArgument));
    }
}

TEST_F(RepoTest, AnIndexThatDoesNotDecodeFails) {
    ASSERT_OK(repo_.Init());
    Put(".git/index", "{not json");
    Put("a", "1");
    // Failing is what protects the index: taking it for empty would let Add overwrite it with the
    // one new path.
    EXPECT_FALSE(repo_.Add({"a"}).ok());
    EXPECT_FALSE(repo_.Status().ok());
    // A branch list that does not decode reads as empty.
    Put(".git/branches", "[1,");
    EXPECT_THAT(repo_.readBranches(), IsEmpty());
}

TEST_F(RepoTest, Status) {
    ASSERT_OK(repo_.Init());
    CommitFiles({{"kept", "k"}, {"edited", "e"}, {"deleted", "d"}, {"unstaged", "u"}}, "one", 1);
    // Changed and then added below: the index now differs from the commit but matches the work
    // file, so the row is staged and not modified.
    Put("edited", "e2");
    Put("staged", "s");
    Put("untracked", "never added");
    ASSERT_OK(repo_.Add({"edited", "staged"}));
    Put("deleted", "");
    ASSERT_OK(fs_.WriteFile("/w/deleted", "d"));
    // Drop "unstaged" from the index; delete "deleted" from the work tree.
    ASSERT_OK_AND_ASSIGN(Tree index, repo_.readIndex());
    // Out of the index but still in the commit and on disk. That counts as staged, for the
    // removal, and as modified, since the file's hash has no index entry to match.
    index.erase("unstaged");
    ASSERT_OK(repo_.writeIndex(index));
    // Copying all but one file into a second FS is how "deleted" leaves the work tree here; index
    // and commit still list it with the same id.
    MemFS other;
    for (const auto& [path, bytes] : fs_.files())
        if (path != "/w/deleted") ASSERT_OK(other.WriteFile(path, bytes));
    Repo view = Repo::Open(other, "/w");

    ASSERT_OK_AND_ASSIGN(auto rows, view.Status());
    // "untracked" has no row, because rows come from the index and the last commit and not from a
    // listing of the work tree.
    EXPECT_THAT(rows,
                ElementsAre(FileState{"deleted", false, true}, FileState{"edited", true, false},
                            FileState{"kept", false, false}, FileState{"staged", true, false},
                            FileState{"unstaged", true, true}));
}

// A tree large enough that several threads read it gives the rows a single reader would,
// in path order; an FS that does not allow it is read on one thread, with the same rows.
TEST_F(RepoTest, StatusOfAManyFileTreeReadSideBySide) {
    ASSERT_OK(repo_.Init());
    std::vector<std::pair<std::string, std::string>> files;
    // 3000 files ask for 12 readers, more than the cap of 8. Spreading them over ten directories
    // makes path order differ from creation order: d0/f0010 sorts before d1/f0001.
    for (int i = 0; i < 3000; ++i)
        files.emplace_back(base::Sprintf("d%d/f%04d", i % 10, i), std::to_string(i));
    CommitFiles(files, "many", 1);
    std::vector<FileState> want;
    for (int i = 0; i < 3000; ++i) {
        const std::string path = base::Sprintf("d%d/f%04d", i % 10, i);
        if (i % 7 == 0) Put(path, "changed");
        if (i % 11 == 0) ASSERT_OK(fs_.ReplaceFile("/w/" + path, "changed too"));
        // The changes are not added, so no row is staged. Multiples of 7 go through WriteFile and
        // multiples of 11 through ReplaceFile; 0 and 77 are among those that get both.
        want.push_back({path, false, i % 7 == 0 || i % 11 == 0});
    }
    // The expected rows were made by number, while Status gives them by path.
    std::sort(want.begin(), want.end(),
              [](const FileState& a, const FileState& b) { return a.Path < b.Path; });
    ASSERT_OK_AND_ASSIGN(auto rows, repo_.Status());
    EXPECT_EQ(rows, want);

    // Refusing concurrent reads makes Status start no helpers, so the calling thread fills all the
    // rows.
    struct oneReader final : MemFS {
        bool ConcurrentReads() const override { return false; }
    } serial;
    for (const auto& [path, bytes] : fs_.files()) ASSERT_OK(serial.WriteFile(path, bytes));
    ASSERT_OK_AND_ASSIGN(auto serialRows, Repo::Open(serial, "/w").Status());
    EXPECT_EQ(serialRows, want);
}

TEST_F(RepoTest, Diff) {
    ASSERT_OK(repo_.Init());
    CommitFiles({{"f", "a\nb\nc\n"}}, "one", 1);
    struct Case {
        std::string path, work, want;
    } cases[] = {
        {"f", "a\nb\nc\n", "  a\n  b\n  c\n"},
        {"f", "a\nB\nc", "  a\n- b\n+ B\n  c\n"},
        {"f", "", "- a\n- b\n- c\n"},
        {"new", "x\n\ny", "+ x\n+ \n+ y\n"},
    };
    // The cases write the work file without adding it, so the old side stays the commit "one"
    // throughout. The second case lacks the final line break yet keeps c unchanged, as splitLines
    // drops one such break. The path "new" is not in the commit, so all its lines are added.
    for (const Case& c : cases) {
        Put(c.path, c.work);
        EXPECT_THAT(repo_.Diff(c.path), IsOkAndHolds(c.want)) << c.path << " " << c.work;
    }
    // A path missing from the commit is fine, but one missing from the work tree has no new side
    // to show.
    EXPECT_THAT(repo_.Diff("gone"),
                HasErrorText("diff gone: open /w/gone: no such file or directory"));
}

TEST_F(RepoTest, LogWalksMergesOnce) {
    ASSERT_OK(repo_.Init());
    // The history is a diamond: root at 10, left and right at 20 on two branches, and a merge also
    // at 20, so three commits tie on time.
    const std::string root = CommitFiles({{"f", "0"}}, "root", 10);
    ASSERT_OK(repo_.CreateBranch("side"));
    const std::string left = CommitFiles({{"f", "1"}}, "left", 20);
    // Checkout puts back the index of root as well, so the commit "right" starts from f as "0" and
    // does not carry the change made in left.
    ASSERT_OK(repo_.CheckoutBranch("side"));
    const std::string right = CommitFiles({{"g", "2"}}, "right", 20);
    ASSERT_OK(repo_.CheckoutBranch("main"));
    ASSERT_OK_AND_ASSIGN(MergeOutcome out, repo_.Merge("side", At(20)));
    ASSERT_FALSE(out.Head.empty());

    ASSERT_OK_AND_ASSIGN(auto log, repo_.Log());
    std::vector<std::string> hashes;
    for (const LogEntry& e : log) hashes.push_back(e.Hash);
    // Equal times keep the walk's order: the merge, its first parent, its second.
    EXPECT_THAT(hashes, ElementsAre(out.Head, left, right, root));
    EXPECT_EQ(log[0].Message, "merge side");
    EXPECT_EQ(log[0].Parent2, right);

    // An unreadable commit ends the log with its error.
    Put(".git/objects/" + root.substr(0, 2) + "/" + root.substr(2), "{");
    // The id is still well formed and the file still there; it is the decoding of "{" that fails,
    // after the newer commits were read.
    EXPECT_FALSE(repo_.Log().ok());
}

TEST_F(RepoTest, Branches) {
    ASSERT_OK(repo_.Init());
    // main is listed already, but without a commit there is no id to write into the new ref.
    EXPECT_THAT(repo_.CreateBranch("dev"),
                HasErrorText("no commits yet — commit before branching"));
    const std::string one = CommitFiles({{"f", "1"}}, "one", 1);
    ASSERT_OK(repo_.CreateBranch("zeta"));
    ASSERT_OK(repo_.CreateBranch("dev"));
    EXPECT_THAT(repo_.CreateBranch("dev"), HasErrorText("branch \"dev\" already exists"));
    // The file keeps the order of creation; Branches() sorts its own copy, as the list below
    // shows.
    EXPECT_EQ(File(".git/branches"), R"(["main","zeta","dev"])");
    EXPECT_EQ(File(".git/refs/heads/dev"), one + "\n");
    auto list = repo_.Branches();
    EXPECT_THAT(list.Names, ElementsAre("dev", "main", "zeta"));
    EXPECT_EQ(list.Current, "main");
    EXPECT_TRUE(repo_.HasBranch("zeta"));
    // Names are compared whole, so a prefix of a listed name does not count.
    EXPECT_FALSE(repo_.HasBranch("zet"));

    EXPECT_THAT(repo_.CheckoutBranch("nope"), HasErrorText("no branch \"nope\""));
    // Listed without a ref file: the read error, nothing changed.
    ASSERT_OK(repo_.writeBranches({"main", "zeta", "dev", "empty"}));
    auto before = fs_.files();
    // The name passes the list check and the ref read fails, which happens before any work file is
    // touched.
    EXPECT_THAT(repo_.CheckoutBranch("empty"), HasError(base::ErrorCode::NotFound));
    EXPECT_EQ(fs_.files(), before);

    // HEAD is on main, so main moves to the new commit while dev stays at the first.
    const std::string two = CommitFiles({{"f", "2"}}, "two", 2);
    ASSERT_OK(repo_.CheckoutBranch("dev"));
    EXPECT_EQ(File(".git/HEAD"), "ref: refs/heads/dev\n");
    EXPECT_EQ(File("f"), "1");
    EXPECT_EQ(repo_.Head(), one);

    // BranchHeads skips refs that are missing or blank.
    Put(".git/refs/heads/zeta", " \r\n");
    // zeta has a blank ref and "empty" has none, so both are left out although they are listed.
    EXPECT_EQ(repo_.BranchHeads(),
              (std::map<std::string, std::string>{{"dev", one}, {"main", two}}));

    ASSERT_OK(repo_.SetBranchRef("remote", two));
    ASSERT_OK(repo_.SetBranchRef("dev", two));
    // The new name goes to the end of the list; dev was listed already and gets a new ref without
    // a second entry.
    EXPECT_THAT(repo_.readBranches(), ElementsAre("main", "zeta", "dev", "empty", "remote"));
    EXPECT_EQ(File(".git/refs/heads/remote"), two + "\n");
}

TEST_F(RepoTest, BranchNamesStayUnderRefs) {
    ASSERT_OK(repo_.Init());
    const std::string one = CommitFiles({{"f", "1"}}, "one", 1);
    // Each name breaks a rule of the check: a//b differs from its clean form, a/../../b cleans to
    // ../b, and .. is its own clean form and needs its own test.
    for (std::string name : {"../../evil", "..", "a/../../b", "/abs", "", "a//b", "."}) {
        EXPECT_THAT(repo_.SetBranchRef(name, one), HasError(base::ErrorCode::InvalidArgument))
            << name;
        EXPECT_THAT(repo_.CreateBranch(name), HasError(base::ErrorCode::InvalidArgument)) << name;
    }
    EXPECT_FALSE(fs_.Exists("/evil"));
    EXPECT_THAT(repo_.readBranches(), ElementsAre("main"));
    // A slash inside a name is allowed and gives a nested ref file.
    ASSERT_OK(repo_.SetBranchRef("feature/x", one));
    EXPECT_EQ(File(".git/refs/heads/feature/x"), one + "\n");
}

TEST_F(RepoTest, CheckoutCommitDetaches) {
    ASSERT_OK(repo_.Init());
    const std::string one = CommitFiles({{"f", "1"}}, "one", 1);
    const std::string two = CommitFiles({{"f", "2"}, {"g", "g"}}, "two", 2);
    Put("h", "untracked");
    ASSERT_OK(repo_.CheckoutCommit(one));
    EXPECT_EQ(File(".git/HEAD"), one + "\n");
    EXPECT_EQ(File("f"), "1");
    EXPECT_EQ(File("g"), "g");  // nothing is removed
    EXPECT_EQ(File("h"), "untracked");
    // The index follows the checkout, so g, still on disk, is no longer listed in it.
    EXPECT_EQ(repo_.readIndex().value(), repo_.commitOf(one)->Tree);
    EXPECT_EQ(repo_.CurrentBranch(), "");

    // Committing while detached moves HEAD itself; a branch can name the commit.
    const std::string three = CommitFiles({{"f", "3"}}, "three", 3);
    EXPECT_EQ(File(".git/HEAD"), three + "\n");
    EXPECT_EQ(File(".git/refs/heads/main"), two + "\n");
    ASSERT_OK(repo_.CreateBranch("keep"));
    // CreateBranch writes a ref but does not attach HEAD, which stays detached at the same commit.
    EXPECT_EQ(File(".git/HEAD"), three + "\n");
    EXPECT_EQ(File(".git/refs/heads/keep"), three + "\n");

    // Well formed but not stored, so the failure comes from reading the object file and not from
    // the id check.
    const std::string missing(40, 'a');
    EXPECT_THAT(repo_.CheckoutCommit(missing),
                HasErrorText("checkout aaaaaaa: open /w/.git/objects/aa/" + missing.substr(2) +
                             ": no such file or directory"));
}

TEST_F(RepoTest, RestoreTreeWritesOnlyInsideTheWorkTree) {
    ASSERT_OK(repo_.Init());
    struct Case {
        std::string path, error;
    } cases[] = {
        {"../x", "tree path \"../x\" lies outside the work tree"},
        {"a/../../x", "tree path \"a/../../x\" lies outside the work tree"},
        {"/../x", "tree path \"/../x\" lies outside the work tree"},
        {"x/../../x/y", "tree path \"x/../../x/y\" lies outside the work tree"},
        {".git/HEAD", "tree path \".git/HEAD\" lies inside .git"},
        {"a/../.git/config", "tree path \"a/../.git/config\" lies inside .git"},
        {"./.git", "tree path \"./.git\" lies inside .git"},
    };
    const std::string blob = repo_.writeObject(kBlob, "bad").value();
    for (const Case& c : cases) {
        // The tree also holds a good path. For a/../../x it sorts first, since '-' comes before
        // '/', so checking and writing path by path would have created the good file before the
        // bad one was refused.
        Commit record{"", "", "m", 1, {{"a-good-file", blob}, {c.path, blob}}};
        std::string id = repo_.writeObject(kCommit, base::json::Marshal(record).value()).value();
        // Taken after the commit object is stored, as that write adds a file of its own.
        auto before = fs_.files();
        EXPECT_THAT(repo_.restoreTree(id), HasErrorText(c.error)) << c.path;
        EXPECT_THAT(repo_.CheckoutCommit(id),
                    HasErrorText("checkout " + Short(id) + ": " + c.error));
        EXPECT_EQ(fs_.files(), before) << c.path;
    }
    // These stay inside once cleaned, or merely resemble .git: a/../b becomes b, and x/.git lies
    // in a subdirectory.
    for (std::string ok : {"a/./b", "a/../b", ".gitignore", "x/.git"})
        EXPECT_THAT(repo_.checkTreePath(ok), IsOk()) << ok;
}

// An FS whose plain writes can be made to fail part way, as a crash would leave them.
class TornFS : public MemFS {
  public:
    // With tear_ set, half of the bytes land and the call fails. The base class is named in the
    // call because a plain WriteFile would call this override again.
    base::Result<void> WriteFile(std::string_view path, std::string_view bytes) override {
        if (tear_) {
            (void)MemFS::WriteFile(path, bytes.substr(0, bytes.size() / 2));
            return base::Error::New("torn write", base::ErrorCode::Io);
        }
        return MemFS::WriteFile(path, bytes);
    }
    base::Result<void> ReplaceFile(std::string_view path, std::string_view bytes) override {
        // Fails without touching the file, which is what a whole-file replacement promises: the
        // old content or the new, not a mixture.
        if (tear_) return base::Error::New("crashed before the rename", base::ErrorCode::Io);
        return MemFS::ReplaceFile(path, bytes);
    }
    bool tear_ = false;
};

TEST(RepoDurabilityTest, RefsAndIndexAreNeverHalfWritten) {
    TornFS fs;
    Repo repo = Repo::Open(fs, "/w");
    ASSERT_OK(repo.Init());
    ASSERT_OK(fs.WriteFile("/w/f", "1"));
    ASSERT_OK(repo.Add({"f"}));
    ASSERT_OK_AND_ASSIGN(std::string one, repo.Commit("one", At(1)));
    ASSERT_OK(repo.CreateBranch("dev"));
    ASSERT_OK(fs.WriteFile("/w/g", "2"));
    auto before = fs.files();

    // Every store write of HEAD, a ref, the branch list and the index goes through the
    // whole-file replacement: a failure leaves each of them as it was.
    fs.tear_ = true;
    EXPECT_FALSE(repo.SetBranchRef("dev", std::string(40, 'b')).ok());
    // The ref write comes first and fails, so the branch list is not reached and cannot gain the
    // name.
    EXPECT_FALSE(repo.SetBranchRef("new", one).ok());
    EXPECT_FALSE(repo.advance(std::string(40, 'c')).ok());
    EXPECT_FALSE(repo.writeIndex({{"g", one}}).ok());
    EXPECT_FALSE(repo.CheckoutCommit(one).ok());
    // Only store files are compared. The failed checkout did damage /w/f: work files use the plain
    // write, and half of its one byte is nothing.
    for (const char* path : {"/w/.git/HEAD", "/w/.git/refs/heads/main", "/w/.git/refs/heads/dev",
                             "/w/.git/branches", "/w/.git/index"})
        EXPECT_EQ(fs.files().at(path), before.at(path)) << path;
    fs.tear_ = false;
    EXPECT_EQ(repo.Head(), one);
    // The entry for f is still there and g was not recorded, so the failed writeIndex left no
    // trace.
    EXPECT_THAT(repo.readIndex(), IsOkAndHolds(Tree{{"f", hashObject(kBlob, "1")}}));
}

TEST(RepoDurabilityTest, ObjectsAreWrittenWholeAndADamagedCopyIsRewritten) {
    TornFS fs;
    Repo repo = Repo::Open(fs, "/w");
    ASSERT_OK(repo.Init());
    const std::string content = "a blob of some length\n";
    const std::string id = hashObject(kBlob, content);
    const std::string path = "/w/.git/objects/" + id.substr(0, 2) + "/" + id.substr(2);

    // A write cut short leaves nothing under the object's name.
    fs.tear_ = true;
    // Both ways into the store are tried, as writeObject ends in putRaw and other callers may use
    // putRaw directly.
    EXPECT_FALSE(repo.writeObject(kBlob, content).ok());
    EXPECT_FALSE(repo.putRaw(id, content).ok());
    EXPECT_FALSE(repo.hasObject(id));
    fs.tear_ = false;

    // A part left by an older write, or any other bytes, is present but not trusted: the
    // next write of the object replaces it.
    for (std::string_view damaged : {content.substr(0, 7), std::string("other bytes")}) {
        // Puts wrong bytes straight under the object's name, past the store's own write path. The
        // first set is a true beginning of the content, "a blob ", and the second is unrelated.
        ASSERT_OK(fs.MemFS::WriteFile(path, damaged));
        // Presence and soundness are separate questions: hasObject looks for the file, while
        // intactObject also hashes what is in it.
        EXPECT_TRUE(repo.hasObject(id));
        EXPECT_FALSE(repo.intactObject(id));
        ASSERT_OK_AND_ASSIGN(std::string again, repo.writeObject(kBlob, content));
        // The id depends on the content passed in, not on what the file held, so the rewrite gives
        // the same one.
        EXPECT_EQ(again, id);
        EXPECT_EQ(fs.files().at(path), content);
        EXPECT_TRUE(repo.intactObject(id));
    }
}

}  // namespace
}  // namespace zelko::vcs
