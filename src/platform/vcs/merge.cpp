/*
 * Merges another commit into the current one by comparing file trees path by path against a common
 * ancestor. Merge turns a branch name into two commit ids and hands them to threeWayInto, which
 * asks mergeBase for the ancestor and then does nothing, fast-forwards, writes conflict blocks, or
 * records a commit with two parents. Contents are compared by object id alone, so blobs are read
 * only when work files are written. The head moves as the last step in both paths that move it.
 */
#include <algorithm>
#include <deque>

#include "base/fmt.h"
#include "base/json.h"
#include "base/strconv.h"
#include "platform/vcs/repo.h"

namespace zelko::vcs {

// Depth-first walk over both parents with its own stack, so long histories cost heap and not call
// depth. The result includes the starting id itself, which lets mergeBase find a head that is its
// own base.
std::set<std::string> Repo::ancestors(std::string_view id) const {
    std::set<std::string> seen;
    std::vector<std::string> stack{std::string(id)};
    while (!stack.empty()) {
        std::string next = std::move(stack.back());
        stack.pop_back();
        // An absent parent is an empty id. Skipping ids already seen keeps shared history from
        // being walked again after a merge joins two lines.
        if (next.empty() || !seen.insert(next).second) continue;
        auto c = commitOf(next);
        if (!c.ok()) continue;
        stack.push_back(c->Parent2);
        stack.push_back(c->Parent);
    }
    return seen;
}

// Searches breadth-first from theirs and returns the first id that ours can also reach, so with
// several common ancestors the one fewest steps from theirs wins. Unrelated histories give an
// empty text.
std::string Repo::mergeBase(std::string_view ours, std::string_view theirs) const {
    const std::set<std::string> reachable = ancestors(ours);
    std::set<std::string> seen;
    std::deque<std::string> queue{std::string(theirs)};
    while (!queue.empty()) {
        std::string id = std::move(queue.front());
        queue.pop_front();
        if (id.empty() || !seen.insert(id).second) continue;
        if (reachable.count(id) > 0) return id;
        auto c = commitOf(id);
        if (!c.ok()) continue;
        queue.push_back(std::move(c->Parent));
        queue.push_back(std::move(c->Parent2));
    }
    return "";
}

std::string Repo::conflictBlob(std::string_view ours, std::string_view theirs,
                               std::string_view label) const {
    // An empty id means that side has no such file, and its half of the block stays empty.
    auto contentOf = [&](std::string_view id) {
        return id.empty() ? std::string() : readObject(id).value_or("");
    };
    std::string out = "<<<<<<< ours\n";
    out += contentOf(ours);
    out += "=======\n";
    out += contentOf(theirs);
    out += ">>>>>>> ";
    out += label;
    out += '\n';
    return out;
}

base::Result<MergeOutcome> Repo::threeWayInto(std::string_view ours, std::string_view theirs,
                                              std::string_view label, base::Time when) const {
    // 1-2. Nothing to do when their side is already part of ours.
    const std::string base = mergeBase(ours, theirs);
    if (theirs == base || theirs == ours) {
        MergeOutcome out;
        out.UpToDate = true;
        return out;
    }

    // 3. Ours is behind: move to theirs.
    if (ours == base) {
        // The work tree comes first: if restoring it fails, the head still names the old commit.
        TRY(restoreTree(theirs));
        TRY(advance(theirs));
        MergeOutcome out;
        out.FastForward = true;
        out.Head = std::string(theirs);
        return out;
    }

    // 4. The three trees; a base that cannot be read is an empty one.
    const vcs::Commit ourCommit = TRY(commitOf(ours));
    const vcs::Commit theirCommit = TRY(commitOf(theirs));
    // With an empty base, a file on one side only counts as added and is kept, while a path with
    // different contents on both sides is a conflict.
    vcs::Tree baseTree;
    if (!base.empty()) {
        if (auto c = commitOf(base); c.ok()) baseTree = std::move(c->Tree);
    }

    // 5. Decide every path.
    std::set<std::string> paths;
    for (const vcs::Tree* t :
         std::initializer_list<const vcs::Tree*>{&ourCommit.Tree, &theirCommit.Tree, &baseTree})
        for (const auto& [path, id] : *t) paths.insert(path);
    // Absence is an empty id, so additions and deletions go through the same comparisons as edits.
    auto entryOf = [](const vcs::Tree& tree, const std::string& path) {
        auto it = tree.find(path);
        return it == tree.end() ? std::string() : it->second;
    };
    vcs::Tree merged;
    std::vector<std::string> conflicts;
    for (const std::string& path : paths) {
        const std::string o = entryOf(ourCommit.Tree, path);
        const std::string t = entryOf(theirCommit.Tree, path);
        const std::string b = entryOf(baseTree, path);
        std::string keep;
        // The side that differs from the base wins. With base x, ours x and theirs y the result is
        // y; with base x, ours deleted and theirs x it is the empty id, a deletion. Three
        // different values are a conflict.
        if (o == t)
            keep = o;
        else if (o == b)
            keep = t;
        else if (t == b)
            keep = o;
        else {
            conflicts.push_back(path);
            continue;
        }
        // A path whose winning side deleted it is left out of the merged tree.
        if (!keep.empty()) merged.emplace(path, std::move(keep));
    }

    // No work file is written until every path to be written is known to stay in the tree.
    for (const std::string& path : conflicts) TRY(checkTreePath(path));
    // With conflicts present the merged paths are not written, so only the conflicting ones need
    // the check.
    if (conflicts.empty())
        for (const auto& [path, id] : merged) TRY(checkTreePath(path));

    // 6. Conflicts: write the blocks, change nothing else.
    if (!conflicts.empty()) {
        for (const std::string& path : conflicts) {
            TRY(fs_->WriteFile(workPath(path),
                               conflictBlob(entryOf(ourCommit.Tree, path),
                                            entryOf(theirCommit.Tree, path), label)));
        }
        std::sort(conflicts.begin(), conflicts.end());
        MergeOutcome out;
        out.Conflicts = std::move(conflicts);
        return out;
    }

    // 7. The merged tree into the work tree, then the merge commit, the index and HEAD.
    for (const auto& [path, id] : merged) {
        std::string content = TRY(readObject(id));
        TRY(fs_->WriteFile(workPath(path), content));
    }
    // Ours is the first parent and theirs the second; the tree is the merged path-to-id map.
    vcs::Commit record{std::string(ours), std::string(theirs), base::Sprintf("merge %s", label),
                       when.Unix(), merged};
    std::string bytes = TRY(base::json::Marshal(record));
    std::string id = TRY(writeObject(kCommit, bytes));
    TRY(writeIndex(merged));
    // Last, because the commit object must be stored before a head names it.
    TRY(advance(id));
    MergeOutcome out;
    out.Head = std::move(id);
    return out;
}

base::Result<MergeOutcome> Repo::Merge(std::string_view branch, base::Time when) {
    if (!HasBranch(branch))
        return base::Error::New(base::Sprintf("no branch %q", branch), base::ErrorCode::NotFound);
    auto refPath = repoPath(std::string("refs/heads/").append(branch));
    std::string text = TRY(fs_->ReadFile(refPath));
    // Ref files end in a line break, which must not become part of the id.
    std::string theirs(base::strconv::TrimSpace(text));
    std::string ours = Head();
    if (ours.empty())
        return base::Error::New("no commits on the current branch",
                                base::ErrorCode::InvalidArgument);
    return threeWayInto(ours, theirs, branch, when);
}

}  // namespace zelko::vcs
