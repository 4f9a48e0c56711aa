#pragma once

// The repository store: content-addressed objects, a staging index, named branches and HEAD
// of one work tree, kept under its ".git" through an FS. Objects are stored as their raw
// content; commits, the index and the branch list are JSON.

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/time.h"
#include "platform/vcs/fs.h"

namespace zelko::vcs {

// Tree path (as given to Add, relative to the work tree) to blob id.
using Tree = std::map<std::string, std::string>;

// One commit, stored as a "commit" object: the compact JSON of these fields in this order.
struct Commit {
    std::string Parent;   // empty for the first commit
    std::string Parent2;  // the merged commit; left out of the JSON when empty
    std::string Message;
    int64_t Time = 0;  // seconds since the Unix epoch
    vcs::Tree Tree;
};
ZELKO_JSON_FIELDS(Commit, (Parent, "parent"), (Parent2, "parent2", OmitEmpty), (Message, "message"),
                  (Time, "time"), (Tree, "tree"))

// A commit of the log with its id.
struct LogEntry : Commit {
    std::string Hash;
};

// One row of Status.
struct FileState {
    std::string Path;
    bool Staged = false;    // the index differs from the last commit
    bool Modified = false;  // the work tree differs from the index
    bool operator==(const FileState&) const = default;
};

// What a merge did: exactly one of up to date, fast-forward (Head set), conflicts (sorted,
// Head empty) or merged (Head the new merge commit).
struct MergeOutcome {
    bool UpToDate = false;
    bool FastForward = false;
    std::string Head{};
    std::vector<std::string> Conflicts{};
    bool operator==(const MergeOutcome&) const = default;
};

// The largest object the store keeps, in bytes. Every object is read whole into memory, and
// an object the disk adapter cannot read back would break every clone of its repository, so
// one figure bounds writing, reading and what a peer may send.
inline constexpr size_t kMaxObject = size_t{64} << 20;

// Object types.
inline constexpr std::string_view kBlob = "blob";
inline constexpr std::string_view kCommit = "commit";

// The id of an object: SHA-1 of "<type> <length>\0" and the content, 40 lowercase hex digits.
std::string hashObject(std::string_view type, std::string_view content);
// The first seven characters of an id, or the whole text when shorter.
std::string Short(std::string_view id);
// True for exactly 40 lowercase hexadecimal digits.
bool IsObjectId(std::string_view id);

// The lines of a text: one final line break dropped, then split at every line break.
std::vector<std::string> splitLines(std::string_view text);
// A line diff listing every line of both versions: "  " unchanged, "- " removed, "+ " added,
// each ending in a line break. When the comparison table of the lines after the common start
// would exceed kMaxDiffCells cells, those lines are listed as one change instead: every old
// one removed, then every new one added.
std::string diffLines(const std::vector<std::string>& a, const std::vector<std::string>& b);
inline constexpr uint64_t kMaxDiffCells = uint64_t{1} << 24;

// A repository over an FS, with `base` the top directory of the work tree. It caches
// nothing and takes no lock: one caller at a time. The FS is borrowed and must outlive it.
class Repo {
  public:
    static Repo Open(FS& fs, std::string base);

    FS& fs() const { return *fs_; }
    const std::string& base() const { return base_; }

    // True when .git/HEAD exists.
    bool Initialized() const;
    // Creates the repository; "already a git repository" when it exists.
    base::Result<void> Init();
    // Stores each work file as a blob and records it in the index, written once at the end;
    // "not a git repository", "add <path>: <cause>".
    base::Result<void> Add(const std::vector<std::string>& paths);
    // Records the index as a new commit on the current branch or detached HEAD and gives its
    // id; "not a git repository", "nothing staged to commit".
    base::Result<std::string> Commit(std::string_view message, base::Time when);
    // Every commit reachable from HEAD once, newest first (stable for equal times).
    base::Result<std::vector<LogEntry>> Log() const;
    // One row per path of the index or the last commit, sorted by path.
    base::Result<std::vector<FileState>> Status() const;
    // The line diff of a file from the last commit to the work tree; "diff <path>: <cause>".
    base::Result<std::string> Diff(std::string_view path) const;

    struct BranchList {
        std::vector<std::string> Names;  // sorted in byte order
        std::string Current;             // empty when detached
    };
    BranchList Branches() const;
    bool HasBranch(std::string_view name) const;
    // A new branch at the head commit; HEAD stays. "not a git repository",
    // "branch \"x\" already exists", "no commits yet — commit before branching".
    base::Result<void> CreateBranch(std::string_view name);
    // The branch HEAD names; empty when detached or uninitialised.
    std::string CurrentBranch() const;
    // The commit HEAD resolves to; empty when there is none.
    std::string Head() const;
    // Restores the branch's tree and attaches HEAD to it; "no branch \"x\"".
    base::Result<void> CheckoutBranch(std::string_view name);
    // Restores the commit's tree and detaches HEAD at it; "checkout <short>: <cause>".
    base::Result<void> CheckoutCommit(std::string_view id);
    // Points the branch at the id, listing the name when new.
    base::Result<void> SetBranchRef(std::string_view name, std::string_view id);
    // Every listed branch whose ref file holds an id.
    std::map<std::string, std::string> BranchHeads() const;

    // Merges a listed branch into the current one, labelled with its name; "no branch \"x\"",
    // "no commits on the current branch".
    base::Result<MergeOutcome> Merge(std::string_view branch, base::Time when);

    // Operations of the package (merge and sync protocol). An id that is not 40 lowercase
    // hexadecimal digits fails with "invalid object id" (hasObject: false).
    // Objects are written whole through ReplaceFile; an object already present is kept only
    // when intact. An object over kMaxObject is not written (OutOfRange).
    base::Result<std::string> writeObject(std::string_view type, std::string_view content) const;
    base::Result<std::string> readObject(std::string_view id) const;
    bool hasObject(std::string_view id) const;
    // True when the object is present and its bytes give its id (as a blob or a commit): a
    // damaged copy is not trusted and gets written again.
    bool intactObject(std::string_view id) const;
    base::Result<std::string> getRaw(std::string_view id) const;
    base::Result<void> putRaw(std::string_view id, std::string_view bytes) const;
    base::Result<vcs::Tree> readIndex() const;
    base::Result<void> writeIndex(const vcs::Tree& tree) const;
    std::vector<std::string> readBranches() const;
    base::Result<void> writeBranches(const std::vector<std::string>& names) const;
    base::Result<void> advance(std::string_view id) const;
    base::Result<vcs::Commit> commitOf(std::string_view id) const;
    base::Result<void> restoreTree(std::string_view id) const;

    base::Result<MergeOutcome> threeWayInto(std::string_view ours, std::string_view theirs,
                                            std::string_view label, base::Time when) const;
    // The first commit breadth-first from theirs that ours reaches; empty when none.
    std::string mergeBase(std::string_view ours, std::string_view theirs) const;
    std::set<std::string> ancestors(std::string_view id) const;
    std::string conflictBlob(std::string_view ours, std::string_view theirs,
                             std::string_view label) const;

    // The work path of a tree path, and the repository path of elements under .git.
    std::string workPath(std::string_view treePath) const;
    std::string repoPath(std::string_view elements) const;
    // Fails, naming the path, when a tree path's work path leaves the work tree or lies
    // inside .git.
    base::Result<void> checkTreePath(std::string_view treePath) const;

  private:
    base::Result<std::string> objectPath(std::string_view id) const;

    Repo(FS& fs, std::string base) : fs_(&fs), base_(std::move(base)) {}

    FS* fs_;  // borrowed; outlives the Repo
    std::string base_;
};

}  // namespace zelko::vcs
