/*
 * Checks merging against a store held in memory, so that the complete set of files can be compared
 * before and after. A table drives the main test: for each case it builds commits in a chosen
 * relation, points two branches at them, merges "other" into "main" and compares the outcome,
 * head, index and work files. The remaining tests call the history walks directly, provoke errors,
 * walk a very long chain and fast-forward a detached head. Objects are written straight through
 * the store's own functions, without staging files first.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "base/testing.h"
#include "platform/vcs/mem_fs.h"
#include "platform/vcs/repo.h"

namespace zelko::vcs {
namespace {

using base::testing::HasError;
using base::testing::HasErrorText;
using base::testing::IsOkAndHolds;
using ::testing::ElementsAre;

using Files = std::map<std::string, std::string>;

// How the two heads relate to the base commit.
enum class Shape {
    Diverged,    // ours and theirs each one commit on the base (or on nothing without base)
    Ancestor,    // theirs is the base, ours one commit on it
    Same,        // theirs is ours
    Descendant,  // ours is the base, theirs one commit on it
};

// Which of the four results a case expects; it selects the checks made after the merge.
enum class Want { UpToDate, FastForward, Conflicts, Merged };

// Gives each test an initialised, empty repository at /w.
class MergeTest : public ::testing::Test {
  protected:
    // EXPECT is used because the ASSERT macros return from the function, which a constructor does
    // not allow.
    MergeTest() : repo_(Repo::Open(fs_, "/w")) { EXPECT_TRUE(repo_.Init().ok()); }

    // Stores the blobs and then a commit naming them, and returns the commit's id. No branch,
    // index or work file changes, so any shape of history can be built before PointBranches makes
    // it visible. An empty parent makes a root commit.
    std::string MakeCommit(const std::string& parent, const Files& files, int64_t time) {
        Commit c{parent, "", "c", time, {}};
        for (const auto& [path, bytes] : files)
            c.Tree[path] = repo_.writeObject(kBlob, bytes).value();
        return repo_.writeObject(kCommit, base::json::Marshal(c).value()).value();
    }
    // Points main (checked out, work tree and index as its tree) and "other" at the heads.
    void PointBranches(const std::string& ours, const std::string& theirs) {
        // A failed ASSERT here leaves this helper only; the calling test goes on.
        ASSERT_TRUE(repo_.SetBranchRef("main", ours).ok());
        ASSERT_TRUE(repo_.SetBranchRef("other", theirs).ok());
        // The checkout comes after the ref is set, so that the work tree and index are filled from
        // ours.
        ASSERT_TRUE(repo_.CheckoutBranch("main").ok());
    }
    // A missing file gives a marker text, so a comparison fails with a readable value.
    std::string Work(const std::string& path) {
        return fs_.ReadFile("/w/" + path).value_or("<missing>");
    }

    // Declared before repo_, because members are built in this order and the constructor opens
    // repo_ on it.
    MemFS fs_;
    Repo repo_;
};

TEST_F(MergeTest, Cases) {
    struct Case {
        std::string name;
        // Without a value there is no base commit, and both heads become roots with no shared
        // history.
        std::optional<Files> base;
        // A side that the shape takes from another commit stays empty in the table: theirs for
        // Ancestor and Same, ours for Descendant.
        Files ours, theirs;
        Shape shape;
        Want want;
        // Compared only for FastForward and Merged; the other cases leave it empty.
        Files tree;  // the merged or fast-forwarded tree's contents
        std::vector<std::string> conflicts;
        // Compared as a whole map, so an unexpected extra file fails the case as much as a missing
        // one.
        Files work;  // work files afterwards (conflict blocks included)
    } cases[] = {
        {"theirs is an ancestor",
         Files{{"f", "0\n"}},
         {{"f", "1\n"}},
         {},
         Shape::Ancestor,
         Want::UpToDate,
         {},
         {},
         {{"f", "1\n"}}},
        {"theirs is ours",
         Files{{"f", "0\n"}},
         {{"f", "1\n"}},
         {},
         Shape::Same,
         Want::UpToDate,
         {},
         {},
         {{"f", "1\n"}}},
        {"ours is behind",
         Files{{"f", "0\n"}},
         {},
         {{"f", "1\n"}, {"g", "new\n"}},
         Shape::Descendant,
         Want::FastForward,
         {{"f", "1\n"}, {"g", "new\n"}},
         {},
         {{"f", "1\n"}, {"g", "new\n"}}},
        {"each side changes its own file",
         Files{{"a", "a\n"}, {"b", "b\n"}},
         {{"a", "A\n"}, {"b", "b\n"}},
         {{"a", "a\n"}, {"b", "B\n"}},
         Shape::Diverged,
         Want::Merged,
         {{"a", "A\n"}, {"b", "B\n"}},
         {},
         {{"a", "A\n"}, {"b", "B\n"}}},
        {"both change a file alike",
         Files{{"f", "0\n"}, {"g", "g"}},
         {{"f", "same\n"}, {"g", "g"}},
         {{"f", "same\n"}, {"g", "g2"}},
         Shape::Diverged,
         Want::Merged,
         {{"f", "same\n"}, {"g", "g2"}},
         {},
         {{"f", "same\n"}, {"g", "g2"}}},
        {"both change a file differently",
         Files{{"f", "0\n"}, {"z", "z"}},
         {{"f", "ours\n"}, {"z", "z"}},
         {{"f", "theirs\n"}, {"z", "z2"}},
         Shape::Diverged,
         Want::Conflicts,
         {},
         {"f"},
         {{"f", "<<<<<<< ours\nours\n=======\ntheirs\n>>>>>>> other\n"}, {"z", "z"}}},
        {"one side deletes an unchanged file",
         Files{{"f", "f"}, {"g", "g"}},
         {{"f", "f"}, {"g", "g"}, {"h", "h"}},
         {{"g", "g"}},
         Shape::Diverged,
         Want::Merged,
         {{"g", "g"}, {"h", "h"}},
         {},
         {{"f", "f"}, {"g", "g"}, {"h", "h"}}},
        {"both delete a file",
         Files{{"f", "f"}, {"g", "g"}},
         {{"g", "g"}, {"o", "o"}},
         {{"g", "g"}, {"t", "t"}},
         Shape::Diverged,
         Want::Merged,
         {{"g", "g"}, {"o", "o"}, {"t", "t"}},
         {},
         {{"g", "g"}, {"o", "o"}, {"t", "t"}}},
        {"ours deletes what theirs changed",
         Files{{"f", "f\n"}, {"g", "g"}},
         {{"g", "g"}},
         {{"f", "changed\n"}, {"g", "g"}},
         Shape::Diverged,
         Want::Conflicts,
         {},
         {"f"},
         {{"f", "<<<<<<< ours\n=======\nchanged\n>>>>>>> other\n"}, {"g", "g"}}},
        {"no common history",
         std::nullopt,
         {{"both", "1"}, {"mine", "m"}, {"same", "s"}},
         {{"both", "2"}, {"yours", "y"}, {"same", "s"}},
         Shape::Diverged,
         Want::Conflicts,
         {},
         {"both"},
         {{"both", "<<<<<<< ours\n1=======\n2>>>>>>> other\n"}, {"mine", "m"}, {"same", "s"}}},
        {"no common history, no overlap",
         std::nullopt,
         {{"mine", "m"}, {"same", "s"}},
         {{"yours", "y"}, {"same", "s"}},
         Shape::Diverged,
         Want::Merged,
         {{"mine", "m"}, {"same", "s"}, {"yours", "y"}},
         {},
         {{"mine", "m"}, {"same", "s"}, {"yours", "y"}}},
        {"several conflicts come sorted",
         Files{{"b", "0"}, {"a", "0"}},
         {{"b", "1"}, {"a", "1"}},
         {{"b", "2"}, {"a", "2"}},
         Shape::Diverged,
         Want::Conflicts,
         {},
         {"a", "b"},
         {{"a", "<<<<<<< ours\n1=======\n2>>>>>>> other\n"},
          {"b", "<<<<<<< ours\n1=======\n2>>>>>>> other\n"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty store; otherwise files left by the case before would show
        // up in the whole-map comparisons.
        fs_ = MemFS();
        repo_ = Repo::Open(fs_, "/w");
        ASSERT_TRUE(repo_.Init().ok());
        // An empty base id passes on as an empty parent, so the diverged heads are then roots.
        std::string base = c.base ? MakeCommit("", *c.base, 10) : "";
        std::string ours, theirs;
        switch (c.shape) {
            case Shape::Diverged:
                ours = MakeCommit(base, c.ours, 20);
                theirs = MakeCommit(base, c.theirs, 30);
                break;
            case Shape::Ancestor:
                ours = MakeCommit(base, c.ours, 20);
                theirs = base;
                break;
            case Shape::Same:
                // One commit serves as both heads, so the two ids are equal.
                ours = theirs = MakeCommit(base, c.ours, 20);
                break;
            case Shape::Descendant:
                ours = base;
                theirs = MakeCommit(base, c.theirs, 30);
                break;
        }
        PointBranches(ours, theirs);
        // Taken after the checkout and before the merge, as the state that a conflict must leave
        // in the index.
        const Tree indexBefore = repo_.readIndex().value();
        auto filesBefore = fs_.files();

        ASSERT_OK_AND_ASSIGN(MergeOutcome out, repo_.Merge("other", base::Time::Unix(50)));
        Files work;
        // Drops the store's own files and cuts the three characters of "/w/", so "/w/f" is
        // compared as "f".
        for (const auto& [path, bytes] : fs_.files())
            if (!path.starts_with("/w/.git/")) work[path.substr(3)] = bytes;
        EXPECT_EQ(work, c.work);

        Tree wantTree;
        // Trees hold blob ids, so the expected contents are hashed; this computes the ids without
        // storing anything.
        for (const auto& [path, bytes] : c.tree) wantTree[path] = hashObject(kBlob, bytes);
        switch (c.want) {
            case Want::UpToDate:
                EXPECT_EQ(out, MergeOutcome{.UpToDate = true});
                // Covers the store's files too: an up-to-date merge writes no object, ref or
                // index.
                EXPECT_EQ(fs_.files(), filesBefore);
                break;
            case Want::FastForward:
                // The outer parentheses keep the comma inside the braces from splitting the
                // macro's arguments.
                EXPECT_EQ(out, (MergeOutcome{.FastForward = true, .Head = theirs}));
                EXPECT_EQ(repo_.Head(), theirs);
                EXPECT_EQ(repo_.readIndex().value(), wantTree);
                break;
            case Want::Conflicts:
                EXPECT_EQ(out, MergeOutcome{.Conflicts = c.conflicts});
                // A conflict writes blocks to the work tree only; the head and the index stay as
                // they were.
                EXPECT_EQ(repo_.Head(), ours);
                EXPECT_EQ(repo_.readIndex().value(), indexBefore);
                break;
            case Want::Merged: {
                ASSERT_FALSE(out.Head.empty());
                // The new id is not known beforehand, so it is checked for being non-empty and
                // then put into the expected value; this still proves that the other fields keep
                // their defaults.
                EXPECT_EQ(out, MergeOutcome{.Head = out.Head});
                EXPECT_EQ(repo_.Head(), out.Head);
                // The merge moves the branch and leaves it checked out, not a detached head.
                EXPECT_EQ(repo_.CurrentBranch(), "main");
                ASSERT_OK_AND_ASSIGN(Commit merged, repo_.commitOf(out.Head));
                // The order of parents matters: ours first, theirs second.
                EXPECT_EQ(merged.Parent, ours);
                EXPECT_EQ(merged.Parent2, theirs);
                EXPECT_EQ(merged.Message, "merge other");
                // The time passed to Merge, in Unix seconds, and not that of either head (20 and
                // 30).
                EXPECT_EQ(merged.Time, 50);
                EXPECT_EQ(merged.Tree, wantTree);
                EXPECT_EQ(repo_.readIndex().value(), wantTree);
                // Looks at the stored bytes, because a read back through commitOf would not show
                // which key the second parent is written under.
                EXPECT_THAT(repo_.readObject(out.Head).value(),
                            ::testing::HasSubstr("\"parent2\":\"" + theirs + "\""));
                break;
            }
        }
    }
}

// The history is a root with two children, a and b, and a separate root. It covers siblings, a
// head that is an ancestor of the other in both directions, equal heads and unrelated ones.
TEST_F(MergeTest, MergeBaseAndAncestors) {
    const std::string root = MakeCommit("", {{"f", "0"}}, 1);
    const std::string a = MakeCommit(root, {{"f", "a"}}, 2);
    const std::string b = MakeCommit(root, {{"f", "b"}}, 3);
    const std::string lone = MakeCommit("", {{"x", "x"}}, 4);
    EXPECT_EQ(repo_.mergeBase(a, b), root);
    EXPECT_EQ(repo_.mergeBase(a, root), root);
    EXPECT_EQ(repo_.mergeBase(root, a), root);
    // A commit counts as its own ancestor, which is how threeWayInto recognises equal or contained
    // heads.
    EXPECT_EQ(repo_.mergeBase(a, a), a);
    // An empty id, not an error, reports that there is no common history.
    EXPECT_EQ(repo_.mergeBase(a, lone), "");
    EXPECT_EQ(repo_.ancestors(a), (std::set<std::string>{a, root}));
    // A commit that cannot be read stays in the set and ends its path.
    const std::string missing(40, 'f');
    // The parent is a well-formed id for which no object was stored.
    Commit c{missing, "", "m", 5, {}};
    const std::string dangling = repo_.writeObject(kCommit, base::json::Marshal(c).value()).value();
    EXPECT_EQ(repo_.ancestors(dangling), (std::set<std::string>{dangling, missing}));
    // Two empty ids give a block with nothing between the markers, and the label follows the last
    // one.
    EXPECT_EQ(repo_.conflictBlob("", "", "remote"), "<<<<<<< ours\n=======\n>>>>>>> remote\n");
}

// Goes through the failures in the order in which Merge meets them: unknown branch, no commit of
// our own, their commit unreadable, then a bad path in a tree.
TEST_F(MergeTest, Errors) {
    EXPECT_THAT(repo_.Merge("nope", base::Time::Unix(1)), HasErrorText("no branch \"nope\""));
    ASSERT_TRUE(repo_.writeBranches({"main", "other"}).ok());
    // The id names no stored object, yet the error is about the current branch: our head is
    // checked before their commit is read.
    ASSERT_TRUE(fs_.WriteFile("/w/.git/refs/heads/other", std::string(40, 'a') + "\n").ok());
    EXPECT_THAT(repo_.Merge("other", base::Time::Unix(1)),
                HasErrorText("no commits on the current branch"));

    // Their head cannot be read: nothing is written.
    const std::string ours = MakeCommit("", {{"f", "1"}}, 1);
    ASSERT_TRUE(repo_.SetBranchRef("main", ours).ok());
    auto before = fs_.files();
    // The search for a base passes over the unreadable commit and finds none; the error comes when
    // threeWayInto loads their commit.
    EXPECT_THAT(repo_.Merge("other", base::Time::Unix(1)), HasError(base::ErrorCode::NotFound));
    EXPECT_EQ(fs_.files(), before);

    // A tree path that leaves the work tree fails before any work file is written, whether
    // it is to be merged or to get a conflict block.
    struct Bad {
        // Both heads are roots. In the first entry f is equal on both sides, so the bad path is
        // among the merged ones; in the second it differs on both sides and is itself a conflict.
        Files ours, theirs;
        std::string error;
    } bad[] = {
        {{{"f", "1"}},
         {{"f", "1"}, {"../escape", "x"}, {"g", "g"}},
         "tree path \"../escape\" lies outside the work tree"},
        {{{"f", "1"}, {".git/hooks/x", "1"}},
         {{"f", "2"}, {".git/hooks/x", "2"}},
         "tree path \".git/hooks/x\" lies inside .git"},
    };
    for (const Bad& b : bad) {
        ASSERT_TRUE(repo_.SetBranchRef("main", MakeCommit("", b.ours, 1)).ok());
        ASSERT_TRUE(repo_.SetBranchRef("other", MakeCommit("", b.theirs, 2)).ok());
        // Taken again for each entry, after its commits and refs were written, so that only the
        // merge can make a difference.
        before = fs_.files();
        EXPECT_THAT(repo_.Merge("other", base::Time::Unix(1)), HasErrorText(b.error));
        EXPECT_EQ(fs_.files(), before);
    }
}

TEST_F(MergeTest, DeepHistoriesWalkWithoutRecursion) {
    // A chain far deeper than a thread's stack would allow one call per commit.
    constexpr int kDepth = 10000;
    std::string head, mid;
    for (int i = 0; i < kDepth; ++i) {
        // The tree may name a blob that is never stored, since the walks read commits only.
        Commit c{head, "", "c", i, {{"f", std::string(40, '0')}}};
        head = repo_.writeObject(kCommit, base::json::Marshal(c).value()).value();
        // The commit numbered 5000, halfway along the chain.
        if (i == kDepth / 2) mid = head;
    }
    ASSERT_TRUE(fs_.WriteFile("/w/.git/refs/heads/main", head + "\n").ok());
    ASSERT_OK_AND_ASSIGN(auto log, repo_.Log());
    EXPECT_EQ(log.size(), size_t{kDepth});
    EXPECT_EQ(repo_.ancestors(head).size(), size_t{kDepth});
    // From the head, numbered 9999, the search takes 4999 parent steps before it reaches mid.
    EXPECT_EQ(repo_.mergeBase(mid, head), mid);
}

// With HEAD holding a commit id instead of a branch, a fast-forward rewrites HEAD itself and
// leaves main where it was.
TEST_F(MergeTest, FastForwardOfADetachedHead) {
    const std::string one = MakeCommit("", {{"f", "1"}}, 1);
    const std::string two = MakeCommit(one, {{"f", "2"}}, 2);
    ASSERT_TRUE(repo_.SetBranchRef("main", one).ok());
    ASSERT_TRUE(repo_.CheckoutCommit(one).ok());
    // The fast-forward restores their tree over this edit, as the last check shows.
    ASSERT_TRUE(fs_.WriteFile("/w/f", "uncommitted").ok());
    EXPECT_THAT(repo_.threeWayInto(one, two, "remote", base::Time::Unix(3)),
                IsOkAndHolds(MergeOutcome{.FastForward = true, .Head = two}));
    EXPECT_EQ(fs_.ReadFile("/w/.git/HEAD").value(), two + "\n");
    EXPECT_EQ(fs_.ReadFile("/w/.git/refs/heads/main").value(), one + "\n");
    EXPECT_EQ(Work("f"), "2");
}

}  // namespace
}  // namespace zelko::vcs
