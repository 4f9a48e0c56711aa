// The HTML parser and its steps: raw-text elements, tag names, attributes and self-closing
// tags.
//
// The parse is one forward pass. Every search starts where the last one ended, with two
// exceptions that stay linear: an end tag walks the open elements only when one of them has
// its tag, and pops what it walked; the end-tag search of a raw-text element that found nothing
// is not repeated (from any later position it would find nothing again).

#include "web/html/parse.h"

#include <algorithm>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/strings.h"
#include "base/unicode.h"
#include "web/html/internal/steps.h"

namespace zelko::html {

namespace {

bool isTagSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

size_t skipTagSpace(std::string_view s, size_t i) {
    while (i < s.size() && isTagSpace(s[i])) i++;
    return i;
}

// The first "</" + name + ">" at or after `from` with the name in any ASCII case, or npos.
size_t findEndTag(std::string_view text, std::string_view name, size_t from) {
    for (size_t i = text.find("</", from); i != std::string_view::npos;
         i = text.find("</", i + 1)) {
        const size_t nameEnd = i + 2 + name.size();
        if (nameEnd < text.size() && text[nameEnd] == '>' &&
            base::strings::EqualFoldASCII(text.substr(i + 2, name.size()), name)) {
            return i;
        }
    }
    return std::string_view::npos;
}

// One raw-text element kind during a parse, remembering that its end tag is missing from
// some position on.
struct RawKind {
    std::string_view name;
    bool noEndTag = false;
};

internal::RawElement scanRaw(std::string_view text, size_t at, RawKind& kind) {
    internal::RawElement raw;
    if (kind.noEndTag) return raw;
    const std::string_view s = text.substr(at);
    if (s.size() < 1 + kind.name.size() || s[0] != '<' ||
        s.substr(1, kind.name.size()) != kind.name) {
        return raw;
    }
    const size_t open = s.find('>');
    if (open == std::string_view::npos) return raw;
    const size_t end = findEndTag(s, kind.name, open + 1);
    if (end == std::string_view::npos) {
        kind.noEndTag = true;
        return raw;
    }
    raw.applies = true;
    raw.content = s.substr(open + 1, end - open - 1);
    raw.rest = s.substr(end + 3 + kind.name.size());
    return raw;
}

void appendText(Node& parent, std::string_view stretch) {
    std::string text = internal::decodeEntities(stretch);
    if (!text.empty()) parent.Children.push_back(NewText(std::move(text)));
}

}  // namespace

namespace internal {

RawElement scanRawElement(std::string_view text, std::string_view name) {
    RawKind kind{name};
    return scanRaw(text, 0, kind);
}

std::string tagName(std::string_view tagText) {
    const std::string_view t = base::unicode::TrimSpace(tagText);
    const size_t stop = t.find_first_of(" \t\r\n/");
    std::string_view name = t;
    if (stop != std::string_view::npos && stop > 0) {
        name = t.substr(0, stop);
    } else if (!t.empty() && t[0] == '/') {
        name = t.substr(0, t.find_first_of(" \t\r\n"));
    }
    return base::unicode::ToLower(name);
}

bool selfClosed(std::string_view tagText) {
    std::string_view t = tagText;
    while (!t.empty() && isTagSpace(t.back())) t.remove_suffix(1);
    if (t.size() < 2 || t.back() != '/') return false;
    const char before = t[t.size() - 2];
    return isTagSpace(before) || before == '"' || before == '\'';
}

std::map<std::string, std::string> parseAttrs(std::string_view tagText) {
    const std::string_view t = tagText;
    std::map<std::string, std::string> attrs;
    size_t i = 0;
    while (i < t.size() && !isTagSpace(t[i])) i++;
    for (;;) {
        i = skipTagSpace(t, i);
        if (i >= t.size() || t[i] == '/') break;
        const size_t nameStart = i;
        while (i < t.size() && t[i] != '=' && t[i] != '/' && !isTagSpace(t[i])) i++;
        if (i == nameStart) {
            i++;  // a lone "="
            continue;
        }
        std::string name = base::unicode::ToLower(t.substr(nameStart, i - nameStart));
        i = skipTagSpace(t, i);
        if (i >= t.size() || t[i] != '=') {
            attrs[std::move(name)] = "";
            continue;
        }
        i = skipTagSpace(t, i + 1);
        std::string_view value;
        if (i < t.size() && (t[i] == '"' || t[i] == '\'')) {
            const size_t close = t.find(t[i], i + 1);
            const size_t end = close == std::string_view::npos ? t.size() : close;
            value = t.substr(i + 1, end - i - 1);
            i = close == std::string_view::npos ? t.size() : close + 1;
        } else {
            const size_t start = i;
            while (i < t.size() && !isTagSpace(t[i])) i++;
            value = t.substr(start, i - start);
        }
        attrs[std::move(name)] = decodeReferences(value);
    }
    return attrs;
}

}  // namespace internal

bool IsVoidTag(std::string_view tag) {
    return std::find(voidTags.begin(), voidTags.end(), tag) != voidTags.end();
}

NodePtr Parse(std::string_view text) {
    NodePtr root = NewElement("#document");
    // The open elements, the root at the bottom; the top is the current element.
    std::vector<Node*> open{root.get()};
    // How many open elements (the root aside) have each tag: an end tag for a tag that is not
    // open is dropped without a walk, and a walk that finds its element pops every element it
    // passed, so end tags cost no more in all than the start tags did.
    std::unordered_map<std::string_view, size_t> openCount;
    RawKind script{"script"};
    RawKind style{"style"};
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t lt = text.find('<', pos);
        if (lt == std::string_view::npos) {
            appendText(*open.back(), text.substr(pos));
            break;
        }
        if (lt > pos) appendText(*open.back(), text.substr(pos, lt - pos));
        const std::string_view s = text.substr(lt);
        if (s.starts_with("<!--")) {
            const size_t close = s.find("-->");
            if (close == std::string_view::npos) break;
            pos = lt + close + 3;
            continue;
        }
        if (s.starts_with("<!")) {
            const size_t close = s.find('>');
            if (close == std::string_view::npos) break;
            pos = lt + close + 1;
            continue;
        }
        bool raw = false;
        for (RawKind* kind : {&script, &style}) {
            const internal::RawElement r = scanRaw(text, lt, *kind);
            if (!r.applies) continue;
            NodePtr el = NewElement(std::string(kind->name));
            el->Children.push_back(NewText(std::string(r.content)));
            open.back()->Children.push_back(std::move(el));
            pos = text.size() - r.rest.size();
            raw = true;
            break;
        }
        if (raw) continue;
        const size_t gt = s.find('>');
        if (gt == std::string_view::npos) break;
        const std::string_view tagText = s.substr(1, gt - 1);
        pos = lt + gt + 1;
        std::string name = internal::tagName(tagText);
        if (name.starts_with('/')) {
            const std::string_view closing = std::string_view(name).substr(1);
            auto count = openCount.find(closing);
            if (count == openCount.end() || count->second == 0) continue;
            while (open.back()->Tag != closing) {
                openCount[open.back()->Tag]--;
                open.pop_back();
            }
            count->second--;
            open.pop_back();
            continue;
        }
        NodePtr el = NewElement(std::move(name));
        el->Attrs = internal::parseAttrs(tagText);
        Node* added = el.get();
        open.back()->Children.push_back(std::move(el));
        const bool opens = !IsVoidTag(added->Tag) && !internal::selfClosed(tagText) &&
                           open.size() <= kMaxOpenElements;
        if (opens) {
            open.push_back(added);
            openCount[added->Tag]++;
        }
    }
    return root;
}

}  // namespace zelko::html
