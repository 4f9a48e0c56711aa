/*
 * Keeps a repository's whole state in files under .git and reads it back through the FS on each
 * operation. Add turns work files into blobs and index entries; Commit freezes the index into a
 * JSON commit whose parent is Head(), and advance then moves the branch or a detached HEAD. Both
 * store objects before the index or ref that names them, so a failure part way leaves a spare
 * object, not a name without one. Checkout runs the other way: restoreTree writes the work files
 * and then the index, and HEAD moves last. Add, Commit and CreateBranch refuse to run before Init.
 */
#include "platform/vcs/repo.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <thread>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/file.h"
#include "base/fmt.h"
#include "base/json.h"
#include "base/strconv.h"
#include "base/sync.h"

namespace zelko::vcs {

namespace {

// Threads that read the files of a status, the caller's own included, at most one per CPU.
constexpr size_t kStatusReaders = 8;

// HEAD text that starts with this is attached to a branch; any other text is taken as a commit id.
constexpr std::string_view kRefPrefix = "ref:";
constexpr std::string_view kHeadsPrefix = "refs/heads/";

// Cleaning folds dot segments, so joining /w with ../x gives /x, outside the first path. The
// checks on branch names and tree paths exist because of this.
std::string joinPath(std::string_view a, std::string_view b) {
    return base::CleanPath(base::JoinPath(a, b));
}

// A branch name whose ref file stays inside refs/heads.
base::Result<void> checkBranchName(std::string_view name) {
    // The name must already be in its clean form, or two names could share one ref file: a//b
    // cleans to a/b and is refused. A leading ../ survives cleaning unchanged, so the comparison
    // alone would let it pass and it is tested apart.
    std::string cleaned = base::CleanPath(name);
    if (name.empty() || name.front() == '/' || cleaned != name || cleaned == ".." ||
        cleaned.starts_with("../") || cleaned == ".")
        return base::Error::New(base::Sprintf("invalid branch name %q", name),
                                base::ErrorCode::InvalidArgument);
    return {};
}

base::Error notRepository() {
    return base::Error::New("not a git repository", base::ErrorCode::NotFound);
}

// Tree is an ordered map, so equal trees give equal text whatever order the paths were added in.
std::string encodeIndex(const Tree& tree) {
    // A map of strings always encodes.
    return base::json::MarshalIndent(tree, "", "  ").value_or("{}");
}

}  // namespace

std::string hashObject(std::string_view type, std::string_view content) {
    base::crypto::Sha1Hasher h;
    // The type and length enter the hash but not the stored file. For "hello\n" the hashed header
    // is "blob 6" and a NUL, and the same bytes hashed as a commit get another id.
    h.Update(base::Sprintf("%s %d", type, content.size()));
    // The explicit length keeps the NUL; a view made from the literal alone would be empty.
    h.Update(std::string_view("\0", 1));
    h.Update(content);
    base::crypto::Sha1Digest sum = h.Sum();
    return base::HexEncode(std::span<const uint8_t>(sum.data(), sum.size()));
}

std::string Short(std::string_view id) {
    return std::string(id.substr(0, 7));
}

// objectPath relies on this: an accepted id holds no dot or slash and is long enough to cut after
// two digits.
bool IsObjectId(std::string_view id) {
    if (id.size() != 40) return false;
    return std::all_of(id.begin(), id.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

Repo Repo::Open(FS& fs, std::string base) {
    return Repo(fs, std::move(base));
}

std::string Repo::workPath(std::string_view treePath) const {
    return joinPath(base_, treePath);
}

std::string Repo::repoPath(std::string_view elements) const {
    return joinPath(joinPath(base_, ".git"), elements);
}

base::Result<void> Repo::checkTreePath(std::string_view treePath) const {
    // The join with the work tree reads a leading slash as a separator.
    std::string_view rel = treePath;
    while (!rel.empty() && rel.front() == '/') rel.remove_prefix(1);
    // Comparing the cleaned form catches detours: a/../.git/config cleans to .git/config and
    // a/../../x to ../x. After cleaning, a path that climbs out can show it only at its start.
    const std::string cleaned = base::CleanPath(rel);
    if (cleaned == ".." || cleaned.starts_with("../"))
        return base::Error::New(base::Sprintf("tree path %q lies outside the work tree", treePath),
                                base::ErrorCode::PermissionDenied);
    // The slash in the prefix lets .gitignore through, and x/.git passes because only the top
    // directory's .git is the store.
    if (cleaned == ".git" || cleaned.starts_with(".git/"))
        return base::Error::New(base::Sprintf("tree path %q lies inside .git", treePath),
                                base::ErrorCode::PermissionDenied);
    return {};
}

bool Repo::Initialized() const {
    return fs_->Exists(repoPath("HEAD"));
}

base::Result<void> Repo::Init() {
    if (Initialized())
        return base::Error::New("already a git repository", base::ErrorCode::AlreadyExists);
    TRY(fs_->MkdirAll(repoPath("objects")));
    TRY(fs_->MkdirAll(repoPath("refs/heads")));
    // From here on Initialized() is true. Should a later step fail, readBranches and readIndex
    // give the same values for their missing files as the two writes below would store.
    TRY(fs_->ReplaceFile(repoPath("HEAD"), "ref: refs/heads/main\n"));
    TRY(writeBranches({"main"}));
    TRY(writeIndex({}));
    return {};
}

// Objects.

base::Result<std::string> Repo::writeObject(std::string_view type, std::string_view content) const {
    std::string id = hashObject(type, content);
    // Content that is already stored costs a read and a hash but no write, so files with equal
    // content share one object.
    if (intactObject(id)) return id;
    TRY(putRaw(id, content));
    return id;
}

base::Result<std::string> Repo::readObject(std::string_view id) const {
    return getRaw(id);
}

// The object file of an id; anything but a well-formed id is refused here, so that a damaged
// HEAD or ref never names a path outside the object directories.
base::Result<std::string> Repo::objectPath(std::string_view id) const {
    if (!IsObjectId(id))
        return base::Error::New(base::Sprintf("invalid object id %q", id),
                                base::ErrorCode::InvalidArgument);
    // The first two digits name a directory and the other 38 the file: ce0136... lies at
    // objects/ce/0136...
    return repoPath(base::Sprintf("objects/%s/%s", id.substr(0, 2), id.substr(2)));
}

bool Repo::hasObject(std::string_view id) const {
    auto path = objectPath(id);
    return path.ok() && fs_->Exists(*path);
}

bool Repo::intactObject(std::string_view id) const {
    if (!hasObject(id)) return false;
    auto bytes = getRaw(id);
    // The file holds neither type nor length, and the id does not tell which type it was made
    // from, so both are tried.
    return bytes.ok() && (hashObject(kBlob, *bytes) == id || hashObject(kCommit, *bytes) == id);
}

// The bytes come back as they lie on disk, without a comparison with the id; intactObject makes
// that comparison.
base::Result<std::string> Repo::getRaw(std::string_view id) const {
    return fs_->ReadFile(TRY(objectPath(id)));
}

base::Result<void> Repo::putRaw(std::string_view id, std::string_view bytes) const {
    std::string path = TRY(objectPath(id));
    // Checked before the directory is made, so a refused object leaves nothing behind. Exactly
    // kMaxObject bytes still pass.
    if (bytes.size() > kMaxObject)
        return base::Error::New(base::Sprintf("object %s: %d bytes, over the limit of %d",
                                              Short(id), bytes.size(), kMaxObject),
                                base::ErrorCode::OutOfRange);
    TRY(fs_->MkdirAll(path.substr(0, path.rfind('/'))));
    // A write cut short (a killed push) must never leave a part under the object's name.
    return fs_->ReplaceFile(path, bytes);
}

base::Result<Commit> Repo::commitOf(std::string_view id) const {
    std::string bytes = TRY(readObject(id));
    // The type is qualified because inside Repo the plain name Commit means the method.
    return base::json::Unmarshal<vcs::Commit>(bytes);
}

// The index and the branch list.

base::Result<Tree> Repo::readIndex() const {
    auto bytes = fs_->ReadFile(repoPath("index"));
    // No index file means nothing is staged yet. One that is there but does not decode is an error
    // instead, which keeps Add from replacing it with a fresh index.
    if (!bytes.ok()) return Tree{};
    return base::json::Unmarshal<Tree>(*bytes);
}

base::Result<void> Repo::writeIndex(const Tree& tree) const {
    return fs_->ReplaceFile(repoPath("index"), encodeIndex(tree));
}

std::vector<std::string> Repo::readBranches() const {
    auto bytes = fs_->ReadFile(repoPath("branches"));
    // The return type has no room for an error: without a file the list is the one Init writes,
    // and text that does not decode gives an empty list.
    if (!bytes.ok()) return {"main"};
    return base::json::Unmarshal<std::vector<std::string>>(*bytes).value_or({});
}

base::Result<void> Repo::writeBranches(const std::vector<std::string>& names) const {
    std::string text = TRY(base::json::Marshal(names));
    return fs_->ReplaceFile(repoPath("branches"), text);
}

// HEAD and refs.

namespace {

// The reference path HEAD names, or nullopt when it is detached (or missing).
std::optional<std::string> headRef(std::string_view head) {
    // substr clamps to the text's length, so an empty or very short HEAD compares unequal and
    // counts as detached.
    if (head.substr(0, kRefPrefix.size()) != kRefPrefix) return std::nullopt;
    return std::string(base::strconv::TrimSpace(head.substr(kRefPrefix.size())));
}

}  // namespace

std::string Repo::CurrentBranch() const {
    std::string head(base::strconv::TrimSpace(fs_->ReadFile(repoPath("HEAD")).value_or("")));
    auto ref = headRef(head);
    if (!ref) return "";
    // Only the prefix is cut, so refs/heads/feature/x gives feature/x. A ref elsewhere is given
    // with its full path.
    if (ref->substr(0, kHeadsPrefix.size()) == kHeadsPrefix)
        return ref->substr(kHeadsPrefix.size());
    return *ref;
}

std::string Repo::Head() const {
    std::string head(base::strconv::TrimSpace(fs_->ReadFile(repoPath("HEAD")).value_or("")));
    auto ref = headRef(head);
    // A detached HEAD's text is returned unchecked; a malformed id is refused later, when
    // objectPath sees it.
    if (!ref) return head;
    // A branch without commits has no ref file yet and gives an empty id. Commit records that as
    // no parent, and Log and Status as no history.
    return std::string(base::strconv::TrimSpace(fs_->ReadFile(repoPath(*ref)).value_or("")));
}

// Attached, this rewrites the branch's ref file and leaves HEAD alone; detached, HEAD itself holds
// the id and is rewritten.
base::Result<void> Repo::advance(std::string_view id) const {
    std::string head(base::strconv::TrimSpace(fs_->ReadFile(repoPath("HEAD")).value_or("")));
    auto ref = headRef(head);
    std::string line = std::string(id) + "\n";
    if (ref) return fs_->ReplaceFile(repoPath(*ref), line);
    return fs_->ReplaceFile(repoPath("HEAD"), line);
}

// The working operations.

base::Result<void> Repo::Add(const std::vector<std::string>& paths) {
    if (!Initialized()) return notRepository();
    // Changes go into this copy, so an error on any path returns with the index file as it was.
    Tree index = TRY(readIndex());
    for (const std::string& path : paths) {
        auto content = fs_->ReadFile(workPath(path));
        if (!content.ok()) return base::Errorf("add %s: %w", path, content.error());
        auto id = writeObject(kBlob, *content);
        if (!id.ok()) return base::Errorf("add %s: %w", path, id.error());
        index[path] = std::move(id).release_value();
    }
    return writeIndex(index);
}

base::Result<std::string> Repo::Commit(std::string_view message, base::Time when) {
    if (!Initialized()) return notRepository();
    Tree index = TRY(readIndex());
    if (index.empty())
        return base::Error::New("nothing staged to commit", base::ErrorCode::InvalidArgument);
    // Head() is read before advance moves it, which makes the old tip the parent. The values
    // follow the field order of the struct: Parent, Parent2, Message, Time, Tree.
    vcs::Commit record{Head(), "", std::string(message), when.Unix(), std::move(index)};
    std::string bytes = TRY(base::json::Marshal(record));
    std::string id = TRY(writeObject(kCommit, bytes));
    TRY(advance(id));
    return id;
}

base::Result<std::vector<LogEntry>> Repo::Log() const {
    std::vector<LogEntry> entries;
    std::set<std::string> visited;
    // Depth first, first parent before second: the stack holds the second parent under the
    // first.
    std::vector<std::string> stack;
    stack.push_back(Head());
    while (!stack.empty()) {
        std::string id = std::move(stack.back());
        stack.pop_back();
        // Empty ids come from a missing parent or a HEAD without commits. A failed insert means
        // the commit was reached by another path, as the root below a merge is.
        if (id.empty() || !visited.insert(id).second) continue;
        vcs::Commit c = TRY(commitOf(id));
        // The parents are copied out before c is moved into the entry below.
        stack.push_back(c.Parent2);
        stack.push_back(c.Parent);
        LogEntry entry;
        // Assigns just the Commit part of the entry, leaving Hash to be set from the id.
        static_cast<vcs::Commit&>(entry) = std::move(c);
        entry.Hash = id;
        entries.push_back(std::move(entry));
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const LogEntry& a, const LogEntry& b) { return a.Time > b.Time; });
    return entries;
}

base::Result<std::vector<FileState>> Repo::Status() const {
    Tree index = TRY(readIndex());
    Tree last;
    // Without a commit, last stays empty and all indexed paths count as staged.
    if (std::string head = Head(); !head.empty()) last = TRY(commitOf(head)).Tree;
    std::set<std::string> paths;
    for (const auto& [path, id] : index) paths.insert(path);
    for (const auto& [path, id] : last) paths.insert(path);
    // An empty string stands for no entry, so a path held by just one of the two trees compares as
    // different.
    auto entryOf = [](const Tree& tree, const std::string& path) {
        auto it = tree.find(path);
        return it == tree.end() ? std::string() : it->second;
    };
    const std::vector<std::string> order(paths.begin(), paths.end());
    // Sized before any thread starts: each row has its own slot, so rows need no lock and the
    // order of finishing does not matter.
    std::vector<FileState> rows(order.size());
    // Each file is read and hashed on its own: where the FS allows, a few threads share the
    // files, as most of the time is the system's opening and reading of each.
    std::atomic<size_t> next{0};
    auto work = [&] {
        // fetch_add hands each index to one thread. Relaxed order is enough, as the counter only
        // deals out numbers; a thread stops at its first number past the end.
        for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < order.size();) {
            const std::string& path = order[i];
            const std::string staged = entryOf(index, path);
            FileState row{path, staged != entryOf(last, path), false};
            auto content = fs_->ReadFile(workPath(path));
            if (!content.ok())
                row.Modified = index.count(path) > 0;
            else
                row.Modified = hashObject(kBlob, *content) != staged;
            rows[i] = std::move(row);
        }
    };
    std::atomic<bool> failed{false};
    std::vector<base::Task> helpers;
    if (fs_->ConcurrentReads()) {
        // hardware_concurrency may return 0 when the count is unknown.
        const size_t cpus = std::max<size_t>(1, std::thread::hardware_concurrency());
        // One reader per started 256 paths, less the caller. 200 paths give 0 + 1 - 1, no helper;
        // 3000 give 11 + 1 = 12, which eight CPUs and the cap bring to 8, so 7 helpers.
        const size_t want = std::min({kStatusReaders, cpus, order.size() / 256 + 1}) - 1;
        for (size_t k = 0; k < want; ++k) {
            auto t = base::Task::Start("vcs-status", [&work, &failed](base::CancelToken&) {
                try {
                    work();
                } catch (...) {  // an allocation failure: the caller fails the status
                    failed = true;
                }
            });
            if (!t.ok()) break;  // fewer helpers: the caller's thread does the rest
            helpers.push_back(std::move(t).release_value());
        }
    }
    work();
    // The helpers use locals of this call by reference, so they must end before it returns and
    // before failed and rows are read.
    for (base::Task& t : helpers) t.Join();
    if (failed) throw std::bad_alloc();
    return rows;
}

base::Result<std::string> Repo::Diff(std::string_view path) const {
    std::vector<std::string> old;
    // If any step here finds nothing (no commit, path or readable blob), old stays empty and the
    // whole work file shows as added. Only an unreadable work file is an error.
    if (std::string head = Head(); !head.empty()) {
        if (auto c = commitOf(head); c.ok()) {
            if (auto it = c->Tree.find(std::string(path)); it != c->Tree.end()) {
                if (auto blob = readObject(it->second); blob.ok()) old = splitLines(*blob);
            }
        }
    }
    auto content = fs_->ReadFile(workPath(path));
    if (!content.ok()) return base::Errorf("diff %s: %w", path, content.error());
    return diffLines(old, splitLines(*content));
}

// Branches and checkout.

Repo::BranchList Repo::Branches() const {
    BranchList list{readBranches(), CurrentBranch()};
    std::sort(list.Names.begin(), list.Names.end());
    return list;
}

// Looks at the list, not at ref files: after Init main is listed although it has no ref until the
// first commit.
bool Repo::HasBranch(std::string_view name) const {
    auto names = readBranches();
    return std::find(names.begin(), names.end(), name) != names.end();
}

base::Result<void> Repo::CreateBranch(std::string_view name) {
    if (!Initialized()) return notRepository();
    if (HasBranch(name))
        return base::Error::New(base::Sprintf("branch %q already exists", name),
                                base::ErrorCode::AlreadyExists);
    std::string head = Head();
    if (head.empty())
        return base::Error::New("no commits yet — commit before branching",
                                base::ErrorCode::InvalidArgument);
    TRY(checkBranchName(name));
    // The ref is written before the list, so a failure between the two leaves an unlisted ref, not
    // a listed branch without one.
    TRY(fs_->ReplaceFile(repoPath(std::string(kHeadsPrefix).append(name)), head + "\n"));
    auto names = readBranches();
    names.emplace_back(name);
    return writeBranches(names);
}

base::Result<void> Repo::SetBranchRef(std::string_view name, std::string_view id) {
    TRY(checkBranchName(name));
    TRY(fs_->ReplaceFile(repoPath(std::string(kHeadsPrefix).append(name)), std::string(id) + "\n"));
    auto names = readBranches();
    if (std::find(names.begin(), names.end(), name) != names.end()) return {};
    names.emplace_back(name);
    return writeBranches(names);
}

std::map<std::string, std::string> Repo::BranchHeads() const {
    std::map<std::string, std::string> heads;
    for (const std::string& name : readBranches()) {
        // The list is read from a file, so its names are checked again before they become paths.
        if (!checkBranchName(name).ok()) continue;
        auto text = fs_->ReadFile(repoPath(std::string(kHeadsPrefix).append(name)));
        if (!text.ok()) continue;
        std::string_view id = *text;
        while (!id.empty() && (id.back() == '\n' || id.back() == '\r' || id.back() == ' '))
            id.remove_suffix(1);
        if (!id.empty()) heads.emplace(name, std::string(id));
    }
    return heads;
}

base::Result<void> Repo::restoreTree(std::string_view id) const {
    vcs::Commit c = TRY(commitOf(id));
    // The whole tree is checked before the first write, so one bad path leaves the work tree
    // untouched.
    for (const auto& [path, blob] : c.Tree) TRY(checkTreePath(path));
    for (const auto& [path, blob] : c.Tree) {
        std::string content = TRY(readObject(blob));
        TRY(fs_->WriteFile(workPath(path), content));
    }
    // Written last, so a failure among the files keeps the old index. Work files that the tree
    // does not name stay where they are.
    return writeIndex(c.Tree);
}

base::Result<void> Repo::CheckoutCommit(std::string_view id) {
    // HEAD moves only after the tree is restored; on failure it still names the old commit.
    if (auto r = restoreTree(id); !r.ok())
        return base::Errorf("checkout %s: %w", Short(id), r.error());
    return fs_->ReplaceFile(repoPath("HEAD"), std::string(id) + "\n");
}

base::Result<void> Repo::CheckoutBranch(std::string_view name) {
    if (!HasBranch(name))
        return base::Error::New(base::Sprintf("no branch %q", name), base::ErrorCode::NotFound);
    TRY(checkBranchName(name));
    std::string text = TRY(fs_->ReadFile(repoPath(std::string(kHeadsPrefix).append(name))));
    // A blank ref file gives an empty id here, which fails as an invalid object id.
    TRY(restoreTree(base::strconv::TrimSpace(text)));
    return fs_->ReplaceFile(repoPath("HEAD"), base::Sprintf("ref: refs/heads/%s\n", name));
}

}  // namespace zelko::vcs
