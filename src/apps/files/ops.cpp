// The file manager's operations: copy and move by pick and paste, rename and new folder
// through the prompt, delete after a yes/no question. Each is one call to the file service on
// the window's thread, reported in the status line; a success reloads the folder.

#include <set>
#include <string>
#include <utility>

#include "apps/files/internal/veskar.h"
#include "base/file.h"
#include "base/fmt.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "core/svc/fshost/client.h"
#include "desktop/deskenv/deskenv.h"

namespace zelko::files::internal {

namespace {

// Counted in bytes, not characters, and tested in promptKey before a typed character is appended.
constexpr size_t kPromptMax = 64;
// Bounds the search in freeName, so a folder full of copies ends in an error message, not an
// endless loop.
constexpr int kMaxCopyNames = 10000;

// Cleaning resolves "." and ".." and drops doubled slashes, so paths built here can be compared as
// plain strings, as paste and askRename do.
std::string joined(std::string_view dir, std::string_view name) {
    return base::CleanPath(base::JoinPath(dir, name));
}

// Last element of the cleaned path: "/a/b/" gives "b". The root has no last element and comes back
// as "/", since cutting after its slash would leave an empty name. A path without a slash comes
// back whole, because npos + 1 wraps to 0.
std::string baseOf(std::string_view path) {
    const std::string clean = base::CleanPath(path);
    if (clean == "/") return clean;
    return clean.substr(clean.rfind('/') + 1);
}

// Parent of the cleaned path: "/a/b" gives "/a". A slash at index 0 needs its own case, since
// cutting there would turn the parent of "/a" into an empty string.
std::string folderOf(std::string_view path) {
    const std::string clean = base::CleanPath(path);
    const size_t slash = clean.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return clean.substr(0, slash);
}

// The checks rename and new folder share; `slashText` is what a name with "/" gets.
base::Result<std::string> checkedName(std::string_view name, std::string_view slashText) {
    // Outer spaces are dropped before the tests, so a name of spaces alone counts as empty and
    // callers get the trimmed form.
    const std::string_view trimmed = base::unicode::TrimSpace(name);
    if (trimmed.empty()) return base::Error::New("a name cannot be empty");
    if (trimmed.find('/') != std::string_view::npos)
        return base::Error::New(std::string(slashText));
    // joined would resolve these two to the folder itself or its parent, so they must be refused
    // before any path is built.
    if (trimmed == "." || trimmed == "..") return base::Errorf("%q is not a name", trimmed);
    return std::string(trimmed);
}

// Runs fn with a client that lives only for this call. Without a service fn is not run at all, and
// the caller gets an error it can show like any other failure.
template <typename Fn>
base::Result<void> withFs(Fn fn) {
    const auto caller = deskenv::Svc();
    if (caller == nullptr) return base::Error::New("no filesystem service");
    svc::FsClient fs(*caller);
    return fn(fs);
}

}  // namespace

// Path an entry would have inside folder, taking just the last element of name: "/a/b/" pasted
// into "/c" gives "/c/b". An empty name gives the folder itself, and "/" stays "/".
std::string joinTarget(std::string_view folder, std::string_view name) {
    while (name.size() > 1 && name.ends_with('/')) name.remove_suffix(1);
    if (name.empty()) return joined(folder, ".");
    if (name == "/") return "/";
    const size_t slash = name.rfind('/');
    if (slash != std::string_view::npos) name = name.substr(slash + 1);
    return joined(folder, name);
}

// The new name is joined to the entry's own folder, so a rename cannot move it elsewhere;
// checkedName has already refused slashes and "..".
base::Result<std::string> renameTarget(std::string_view oldPath, std::string_view name) {
    auto checked = checkedName(name, "a name cannot contain '/' — use copy/paste to move it");
    if (!checked.ok()) return checked.error();
    return joined(folderOf(oldPath), checked.value());
}

base::Result<std::string> newDirTarget(std::string_view folder, std::string_view name) {
    auto checked = checkedName(name, "a folder name cannot contain '/'");
    if (!checked.ok()) return checked.error();
    return joined(folder, checked.value());
}

// Puts the copy mark before the extension and counts up until a name is not in taken: "a.txt"
// gives "a (copy).txt", then "a (copy 2).txt". A folder's name is not split, so "v1.2" becomes
// "v1.2 (copy)".
base::Result<std::string> freeName(std::string_view name, bool isDir,
                                   const std::set<std::string>& taken) {
    std::string_view stem = name, ext;
    if (!isDir) {
        // Only the last dot splits, so "x.tar.gz" gives "x.tar (copy).gz". A dot at index 0 marks
        // no extension: ".profile" becomes ".profile (copy)".
        const size_t dot = name.rfind('.');
        if (dot != std::string_view::npos && dot > 0) {
            stem = name.substr(0, dot);
            ext = name.substr(dot);
        }
    }
    for (int i = 1; i <= kMaxCopyNames; i++) {
        std::string candidate(stem);
        candidate += i == 1 ? std::string(" (copy)") : base::Sprintf(" (copy %d)", i);
        candidate += ext;
        if (!taken.contains(candidate)) return candidate;
    }
    return base::Errorf("no free name for %s", name);
}

base::Result<void> fsMkdir(std::string_view path) {
    return withFs([&](svc::FsClient& fs) { return fs.Mkdir(path); });
}

base::Result<void> fsRemove(std::string_view path) {
    return withFs([&](svc::FsClient& fs) { return fs.Remove(path); });
}

base::Result<void> fsMove(std::string_view src, std::string_view dst) {
    return withFs([&](svc::FsClient& fs) { return fs.Move(src, dst); });
}

base::Result<void> fsCopy(std::string_view src, std::string_view dst) {
    return withFs([&](svc::FsClient& fs) { return fs.Copy(src, dst); });
}

// Asks the service afresh and does not use entries, which may be out of date and lacks the names
// load filters out. Callers must treat an error as "unknown" and stop, since an empty set would
// make every name look free.
base::Result<std::set<std::string>> fsNames(std::string_view folder) {
    const auto caller = deskenv::Svc();
    if (caller == nullptr) return base::Error::New("no filesystem service");
    svc::FsClient fs(*caller);
    auto list = fs.List(folder);
    if (!list.ok()) return list.error();
    std::set<std::string> names;
    for (const svc::DirEntry& e : list.value()) names.insert(e.Name);
    return names;
}

// The selected entry, or null in an empty folder or when a reload left fewer rows than sel. The
// pointer goes into entries, so it must not be used after load.
const svc::DirEntry* veskarApp::current() const {
    if (sel < 0 || sel >= static_cast<int>(entries.size())) return nullptr;
    return &entries[static_cast<size_t>(sel)];
}

void veskarApp::pick(bool move) {
    const svc::DirEntry* e = current();
    if (e == nullptr) return;
    // Holds copies, not a pointer to the entry, because the user changes folder before pasting and
    // that refills entries. Picking again replaces what was held.
    clip = pending{joined(cwd, e->Name), e->Name, e->IsDir, move};
    status = base::Sprintf("%s: %s — go to a folder and press v to paste (Esc cancels)",
                           move ? "move" : "copy", e->Name);
}

// Brings the held entry into the current folder. Every early return after the first leaves clip
// set, so a failed paste can be tried again here or elsewhere; only success lets go of it.
void veskarApp::paste() {
    if (!clip) {
        status = "nothing picked — c copies, x moves";
        return;
    }
    const std::string verb = clip->move ? "move" : "copy";
    std::string target = joinTarget(cwd, clip->name);
    // Tested before looking for a free name: otherwise the entry would find itself in the folder,
    // and a move would rename it to "(copy)".
    if (target == clip->path) {
        status = base::Sprintf("%s is already here", clip->name);
        return;
    }
    // Both the file service's copy and its move replace a file already at the target, so a
    // taken name is never passed on: the entry lands under the first free "(copy)" name.
    std::string landed = baseOf(target);
    auto names = fsNames(cwd);
    if (!names.ok()) {
        status = base::Sprintf("could not %s %s: %s", verb, clip->name, names.error().Message());
        return;
    }
    if (names.value().contains(landed)) {
        auto free = freeName(landed, clip->isDir, names.value());
        if (!free.ok()) {
            status = base::Sprintf("could not %s %s: %s", verb, clip->name, free.error().Message());
            return;
        }
        landed = std::move(free.value());
        // The target must be rebuilt along with landed, or the operation would still go to the
        // taken name.
        target = joined(cwd, landed);
    }
    auto done = clip->move ? fsMove(clip->path, target) : fsCopy(clip->path, target);
    if (!done.ok()) {
        status = base::Sprintf("could not %s %s: %s", verb, clip->name, done.error().Message());
        return;
    }
    // Copied out first, because the status line below needs them after clip is reset.
    const std::string name = clip->name;
    const bool moved = clip->move;
    clip.reset();
    status = base::Sprintf("%s %s → %s", moved ? "moved" : "copied", name, cwd);
    // Tells the user when the name changed, as in "copied a.txt → /docs as a (copy).txt".
    if (landed != name) status += " as " + landed;
    load();
}

void veskarApp::askDelete() {
    const svc::DirEntry* e = current();
    if (e == nullptr) return;
    // A non-empty confirmPath is what marks the question as open: key then sends the next key to
    // it. It stores the full path, so the answer does not depend on the selection.
    confirmPath = joined(cwd, e->Name);
    status = base::Sprintf("delete %s %s?  y = yes, anything else = no",
                           e->IsDir ? "folder" : "file", e->Name);
}

void veskarApp::confirmDelete() {
    // Emptied before the removal is tried, so the question is closed whatever the outcome, and a
    // failed delete has to be asked for again.
    const std::string path = std::exchange(confirmPath, std::string());
    if (path.empty()) return;
    const std::string name = baseOf(path);
    if (auto r = fsRemove(path); !r.ok()) {
        status = base::Sprintf("delete %s: %s", name, r.error().Message());
        return;
    }
    status = "deleted " + name;
    // Keeps the selection on a row when the last one goes: with three entries and sel 2, two
    // remain and sel becomes 1.
    if (sel > 0) sel--;
    load();
}

// Opens a prompt filled with the present name; the work is done in its callback when Enter is
// pressed. The callback captures path and name by value, since e points into entries.
void veskarApp::askRename() {
    const svc::DirEntry* e = current();
    if (e == nullptr) return;
    const std::string path = joined(cwd, e->Name);
    const std::string oldName = e->Name;
    prompt = internal::prompt{
        "rename to", oldName, [this, path, oldName](const std::string& in) {
            auto target = renameTarget(path, in);
            if (!target.ok()) {
                status = target.error().Message();
                return;
            }
            // Reached by pressing Enter on the unedited name, or with only spaces added around it.
            // Without this test the check below would report the entry's own name as already
            // existing.
            if (target.value() == path) {
                status = "same name — nothing changed";
                return;
            }
            // A move onto a name in use would replace that entry.
            auto names = fsNames(folderOf(path));
            if (!names.ok()) {
                status = base::Sprintf("rename %s: %s", oldName, names.error().Message());
                return;
            }
            const std::string newName = baseOf(target.value());
            if (names.value().contains(newName)) {
                status = base::Sprintf("rename %s: %s already exists", oldName, newName);
                return;
            }
            if (auto r = fsMove(path, target.value()); !r.ok()) {
                status = base::Sprintf("rename %s: %s", oldName, r.error().Message());
                return;
            }
            status = base::Sprintf("renamed %s → %s", oldName, in);
            load();
        }};
}

void veskarApp::askNewDir() {
    prompt = internal::prompt{
        "new folder", "", [this](const std::string& in) {
            // Uses cwd as it is at Enter; it cannot have changed since the prompt opened, because
            // key passes everything to the prompt until then.
            auto target = newDirTarget(cwd, in);
            if (!target.ok()) {
                status = target.error().Message();
                return;
            }
            // Making a folder that is there already succeeds without
            // doing anything; saying "created" would be untrue.
            auto names = fsNames(cwd);
            if (!names.ok()) {
                status = base::Sprintf("new folder %s: %s", in, names.error().Message());
                return;
            }
            const std::string name = baseOf(target.value());
            if (names.value().contains(name)) {
                status = base::Sprintf("new folder %s: %s already exists", in, name);
                return;
            }
            if (auto r = fsMkdir(target.value()); !r.ok()) {
                status = base::Sprintf("new folder %s: %s", in, r.error().Message());
                return;
            }
            status = "created " + target.value();
            load();
        }};
}

// Feeds one key to the open prompt. True means it is still open for typing; false means there was
// none, or Esc or Enter ended it.
bool veskarApp::promptKey(char32_t ch, bool enter, bool backspace, bool esc) {
    if (!prompt) return false;
    if (esc) {
        prompt.reset();
        status = "cancelled";
        return false;
    }
    if (enter) {
        // The prompt closes before its callback runs, so the callback may open another.
        internal::prompt p = std::move(*prompt);
        prompt.reset();
        // The local p keeps the callback and its captures alive while it runs, although the member
        // is already empty.
        if (p.apply) p.apply(p.buf);
        return false;
    }
    std::string& buf = prompt->buf;
    if (backspace) {
        // One whole UTF-8 sequence: the continuation bytes, then its lead byte.
        while (!buf.empty() && (static_cast<unsigned char>(buf.back()) & 0xC0) == 0x80)
            buf.pop_back();
        if (!buf.empty()) buf.pop_back();
        return true;
    }
    // Control characters are left out, and with them the 0 that key passes for a key without a
    // character.
    if (ch > 31 && ch != 127 && buf.size() < kPromptMax) base::utf8::AppendRune(buf, ch);
    return true;
}

}  // namespace zelko::files::internal
