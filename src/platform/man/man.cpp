#include "platform/man/man.h"

#include <algorithm>
#include <map>
#include <utility>

#include "base/strconv.h"
#include "base/unicode.h"
#include "platform/man/pages.h"

namespace zelko::man {

namespace {

// Keyed by the lower-case name; a std::map keeps the keys in byte order for List and Search.
using Registry = std::map<std::string, Page, std::less<>>;

constexpr std::string_view kBold = "\33[1m";
constexpr std::string_view kBoldUnderline = "\33[1;4m";
constexpr std::string_view kReset = "\33[0m";
constexpr std::string_view kIndent = "       ";
constexpr size_t kRuleWidth = 72;
constexpr size_t kHeaderField = 69;
constexpr size_t kFooterGap = 52;

void reg(Registry& registry, Page page) {
    std::string key = base::unicode::ToLower(page.Name);
    registry.insert_or_assign(std::move(key), std::move(page));
}

void registerAllPages(Registry& registry) {
    for (Page& page : internal::filePages()) reg(registry, std::move(page));
    for (Page& page : internal::systemPages()) reg(registry, std::move(page));
}

// Filled by the first caller, under the language's guarded static initialisation, and only
// read afterwards, so readers need no lock.
const Registry& registry() {
    static const Registry pages = [] {
        Registry r;
        registerAllPages(r);
        return r;
    }();
    return pages;
}

std::string rule() {
    std::string line;
    for (size_t i = 0; i < kRuleWidth; ++i) line += "\u2500";
    line += '\n';
    return line;
}

// The page title and section in bold, as on both ends of the header.
std::string title(const Page& page) {
    std::string out(kBold);
    out += base::unicode::ToUpper(page.Name);
    out += '(';
    out += base::strconv::Itoa(page.Section);
    out += ')';
    out += kReset;
    return out;
}

// Nothing at all, not even the heading, for an empty text.
void section(std::string& out, std::string_view heading, std::string_view text) {
    if (text.empty()) return;
    out += '\n';
    out += kBoldUnderline;
    out += heading;
    out += kReset;
    out += '\n';
    size_t start = 0;
    while (true) {
        const size_t nl = text.find('\n', start);
        out += kIndent;
        out +=
            text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        out += '\n';
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
}

std::string render(const Page& page) {
    std::string out = "\n";
    out += title(page);
    // The gap shrinks as the name grows; the header is not of fixed width.
    out.append(kHeaderField - std::min(kHeaderField, page.Name.size()), ' ');
    out += title(page);
    out += '\n';
    out += rule();
    section(out, "NAME", page.Name + " \u2014 " + firstLine(page.Desc));
    section(out, "SYNOPSIS", page.Synopsis);
    section(out, "DESCRIPTION", page.Desc);
    section(out, "OPTIONS", page.Options);
    section(out, "EXAMPLES", page.Examples);
    section(out, "SEE ALSO", page.SeeAlso);
    out += '\n';
    out += rule();
    out += "Zelko Manual";
    out.append(kFooterGap, ' ');
    out += "Page ";
    out += base::strconv::Itoa(page.Section);
    out += "\n\n";
    return out;
}

}  // namespace

std::optional<Page> Lookup(std::string_view name) {
    const Registry& pages = registry();
    auto it = pages.find(base::unicode::ToLower(name));
    if (it == pages.end()) return std::nullopt;
    return it->second;
}

std::vector<std::string> List() {
    std::vector<std::string> names;
    names.reserve(registry().size());
    for (const auto& [name, page] : registry()) names.push_back(name);
    return names;
}

std::vector<Page> Search(std::string_view query) {
    const std::string needle = base::unicode::ToLower(query);
    std::vector<Page> found;
    for (const auto& [name, page] : registry()) {
        if (name.find(needle) != std::string::npos ||
            base::unicode::ToLower(page.Desc).find(needle) != std::string::npos)
            found.push_back(page);
    }
    return found;
}

void Display(std::string_view name, base::Writer& out) {
    const std::optional<Page> page = Lookup(name);
    // One write for the whole page, so two displays at once do not interleave. A closed
    // terminal is no reason to fail: there is nobody left to tell.
    if (!page) {
        (void)out.Write("No manual entry for " + std::string(name) + "\n");
        return;
    }
    (void)out.Write(render(*page));
}

std::string firstLine(std::string_view text) {
    return std::string(text.substr(0, text.find('\n')));
}

}  // namespace zelko::man
