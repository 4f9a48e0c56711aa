// The documentation index and the search hook over it; the title and wrapping rules that the
// windows share.

#include <algorithm>
#include <atomic>
#include <set>
#include <utility>

#include "apps/docs/docs.h"
#include "apps/docs/internal/tree.h"
#include "base/fmt.h"
#include "base/thread_annotations.h"
#include "base/unicode.h"
#include "hid/ime/ime.h"
#include "platform/man/man.h"

namespace zelko::docs {

namespace {

// The longest launcher description, in bytes.
constexpr size_t kDescBytes = 22;

// Guards only the pointer; the index behind it is const and is searched without this lock.
base::Mutex indexMu;
std::shared_ptr<const searchd::Index> docIndex GUARDED_BY(indexMu);

// The returned copy keeps the index alive through a search even if SetIndex replaces it meanwhile.
std::shared_ptr<const searchd::Index> currentIndex() {
    base::MutexLock lock(indexMu);
    return docIndex;
}

// Null selects the embedded tree. The pointer owns nothing, so an override must outlive its
// ScopedTree.
std::atomic<const internal::DocTree*> treeOverride{nullptr};

// At most the first n bytes of s, shortened to end on a whole character.
std::string_view prefixBytes(std::string_view s, size_t n) {
    // This return also guarantees that s[n] exists for the loop below, which steps back over UTF-8
    // continuation bytes. With n = 22, "word " followed by two-byte characters has a continuation
    // byte at 22, so 21 bytes are kept.
    if (s.size() <= n) return s;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) n--;
    return s.substr(0, n);
}

}  // namespace

namespace internal {

const DocTree& CurrentTree() {
    const DocTree* t = treeOverride.load();
    return t != nullptr ? *t : EmbeddedTree();
}

// The exchange installs the new tree and fetches the old one in one step. Scopes may nest as long
// as they end in reverse order.
ScopedTree::ScopedTree(const DocTree& tree) : saved_(treeOverride.exchange(&tree)) {}

ScopedTree::~ScopedTree() {
    treeOverride.store(saved_);
}

}  // namespace internal

std::unique_ptr<searchd::Index> BuildIndex() {
    std::unique_ptr<searchd::Index> idx = searchd::New();
    for (const std::string& name : man::List()) {
        const std::optional<man::Page> p = man::Lookup(base::unicode::ToLower(name));
        if (!p) continue;
        idx->Add(p->Name, base::Sprintf("%s(%d)", p->Name, p->Section),
                 p->Synopsis + "\n" + p->Desc + "\n" + p->Options + "\n" + p->Examples + "\n" +
                     p->SeeAlso);
    }
    const internal::DocTree& tree = internal::CurrentTree();
    base::Result<std::vector<std::string>> names = tree.List();
    // A failed listing still leaves a usable index of the manual pages.
    if (!names.ok()) return idx;
    for (const std::string& name : *names) {
        base::Result<std::string> text = tree.Read(name);
        if (!text.ok()) continue;
        // The title has to be taken first, because the next call moves the text away.
        std::string title = mdTitle(*text, name);
        idx->Add("doc:" + name, std::move(title), std::move(*text));
    }
    return idx;
}

// Null switches the hook off: SearchHook then returns no entries.
void SetIndex(std::shared_ptr<const searchd::Index> idx) {
    base::MutexLock lock(indexMu);
    docIndex = std::move(idx);
}

std::vector<wm::App> SearchHook(const std::string& query, int n) {
    std::vector<wm::App> out;
    const std::shared_ptr<const searchd::Index> idx = currentIndex();
    // Rejecting n ≤ 0 here also keeps the cast to size_t below from turning a negative n into a
    // huge limit.
    if (n <= 0 || idx == nullptr) return out;
    // A query typed in one of the Vietnamese input methods is searched converted first.
    std::vector<std::string> variants{query};
    // Each conversion goes to the front, so the order is VNI, Telex, as typed. One that changes
    // nothing is left out.
    if (std::string telex = ime::TelexLine(query); telex != query)
        variants.insert(variants.begin(), std::move(telex));
    if (std::string vni = ime::VNILine(query); vni != query)
        variants.insert(variants.begin(), std::move(vni));
    // Shared by all variants, so a path keeps the place of its first find.
    std::set<std::string, std::less<>> taken;
    for (const std::string& v : variants) {
        for (searchd::Hit& h : idx->Search(v, n)) {
            if (out.size() >= static_cast<size_t>(n)) return out;
            if (!taken.insert(h.Path).second) continue;
            std::string desc(prefixBytes(h.Snippet, kDescBytes));
            std::replace(desc.begin(), desc.end(), '\n', ' ');
            // The lambda holds its own copies of path and title, since the hit is gone by the time
            // the entry is opened.
            out.push_back({h.Title, std::move(desc),
                           [path = h.Path, title = h.Title]() -> std::shared_ptr<wm::Window> {
                               return NewViewer(path, title);
                           }});
        }
    }
    return out;
}

std::string mdTitle(std::string_view text, std::string_view fallback) {
    while (!text.empty()) {
        const size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        // The mark must be the first byte, so an indented "#" is no heading, but no blank is
        // needed after it.
        if (!line.starts_with('#')) continue;
        // Skips hashes and blanks in any mix: "#### #  hashes # inside" gives "hashes # inside".
        const size_t body = line.find_first_not_of("# \t");
        if (body == std::string_view::npos) continue;
        const std::string_view title = base::unicode::TrimSpace(line.substr(body));
        if (!title.empty()) return std::string(title);
    }
    return std::string(fallback);
}

std::vector<std::string> wrapText(std::string_view text, size_t width) {
    // A width of 0 could never shorten a line; one byte is the narrowest that can.
    width = std::max<size_t>(width, 1);
    std::vector<std::string> out;
    for (;;) {
        const size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        while (line.size() > width) {
            // The search starts at width - 1, so "one two three" at 7 breaks after "one", not at
            // the blank at 7. A blank at 0 would give an empty row and counts as none.
            size_t cut = line.rfind(' ', width - 1);
            if (cut == std::string_view::npos || cut == 0) cut = width;
            out.emplace_back(line.substr(0, cut));
            line.remove_prefix(cut);
            // When only blanks remain, find_first_not_of gives npos and min limits the removal to
            // the line's length.
            line.remove_prefix(std::min(line.find_first_not_of(' '), line.size()));
        }
        out.emplace_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return out;
}

}  // namespace zelko::docs
