// Plain-text rendering: one depth-first walk that writes the text with its link and form
// markers and collects the links and the forms.

#include "web/html/render.h"

#include <algorithm>
#include <utility>

#include "base/unicode.h"
#include "web/html/internal/steps.h"
#include "web/html/parse.h"

namespace zelko::html {

namespace {

// An absent attribute and an empty one look the same to callers, which is why they test only for
// empty. The reference points into the node or at the static string, so it stays good while the
// tree stands unchanged.
const std::string& attr(const Node& n, const std::string& name) {
    static const std::string kEmpty;
    auto it = n.Attrs.find(name);
    return it == n.Attrs.end() ? kEmpty : it->second;
}

// Matches exactly, so it counts on lower-case tag names. A dropped element loses its whole subtree
// from the text, not just its own tag.
bool isDropped(std::string_view tag) {
    static constexpr std::string_view kDropped[] = {"head",  "link",   "meta",    "style",
                                                    "title", "script", "noscript"};
    return std::find(std::begin(kDropped), std::end(kDropped), tag) != std::end(kDropped);
}

// What to write when the walk leaves an element.
enum class Exit {
    Nothing,
    LineBreak,
    LinkMarker,  // " [n]" of the link numbered n
    FormEnd,     // the open form ends: list it and write " [fn]"
};

// Either a node to enter or, with a null node, something to write once an element's children are
// done. link is read only for LinkMarker.
struct Step {
    const Node* node;  // null for an exit step
    Exit exit = Exit::Nothing;
    size_t link = 0;
};

}  // namespace

// Types are compared case-sensitively, so "TEXT" does not match. Fields built by flattenText are
// lower-cased before they get here.
std::vector<FormField> Form::TextFields() const {
    std::vector<FormField> fields;
    for (const FormField& f : Fields) {
        if (f.Type == "text" || f.Type == "email" || f.Type == "search" || f.Type == "url" ||
            f.Type == "password" || f.Type.empty()) {
            fields.push_back(f);
        }
    }
    return fields;
}

bool IsBlockTag(std::string_view tag) {
    return std::find(blockTags.begin(), blockTags.end(), tag) != blockTags.end();
}

Rendered Render(std::string_view text) {
    NodePtr root = Parse(text);
    return flattenText(*root);
}

Rendered flattenText(const Node& root) {
    Rendered out;
    std::string raw;
    // Forms being rendered, innermost last; inputs go to the innermost.
    std::vector<Form> openForms;
    // An explicit stack keeps any depth of tree off the thread's stack: each element pushes
    // its exit step, then its children in reverse.
    std::vector<Step> stack{{&root}};
    while (!stack.empty()) {
        // Copied before the pop, because the pushes below may overwrite or reallocate the slot it
        // came from.
        const Step step = stack.back();
        stack.pop_back();
        if (step.node == nullptr) {
            switch (step.exit) {
                case Exit::Nothing:
                    break;
                case Exit::LineBreak:
                    raw += '\n';
                    break;
                case Exit::LinkMarker:
                    raw += " [" + std::to_string(step.link) + "]";
                    break;
                case Exit::FormEnd:
                    // A form is listed when it ends, so a nested form gets a lower number than the
                    // one around it. The exit step is pushed only together with an entry in
                    // openForms, so back() has a form here.
                    out.Forms.push_back(std::move(openForms.back()));
                    openForms.pop_back();
                    raw += " [f" + std::to_string(out.Forms.size()) + "]";
                    break;
            }
            continue;
        }
        const Node& n = *step.node;
        if (n.Type == NodeType::Text) {
            raw += n.Text;
            continue;
        }
        Step exit{nullptr};
        if (n.Tag == "a") {
            const std::string& href = attr(n, "href");
            // Links within the page and empty ones get no number. The number is fixed on entry and
            // the marker written on exit, so a link y inside a link x gives "[2] [1]".
            if (!href.empty() && href[0] != '#') {
                out.Links.push_back(href);
                exit = Step{nullptr, Exit::LinkMarker, out.Links.size()};
            }
        } else if (n.Tag == "form") {
            std::string method = base::unicode::ToUpper(attr(n, "method"));
            if (method.empty()) method = "GET";
            openForms.push_back(Form{attr(n, "action"), std::move(method), {}});
            exit = Step{nullptr, Exit::FormEnd};
        } else if (isDropped(n.Tag)) {
            // Skips the pushes below, so neither the children nor an exit step are visited.
            continue;
        } else {
            // An input outside a form is recorded nowhere. An empty type becomes "text", the same
            // as a missing one.
            if (n.Tag == "input" && !openForms.empty()) {
                std::string type = base::unicode::ToLower(attr(n, "type"));
                if (type.empty()) type = "text";
                openForms.back().Fields.push_back(FormField{
                    attr(n, "name"), std::move(type), attr(n, "value"), attr(n, "placeholder")});
            }
            if (IsBlockTag(n.Tag)) {
                raw += '\n';
                // A void element such as br has no content to close, so it writes one break.
                // Others write one on each side, which puts a blank line between two adjacent
                // paragraphs.
                if (!IsVoidTag(n.Tag)) exit = Step{nullptr, Exit::LineBreak};
            }
        }
        // The exit step goes under the children and so pops after the last of them. The children
        // go in reverse so that the first one pops first.
        stack.push_back(exit);
        for (auto it = n.Children.rbegin(); it != n.Children.rend(); ++it) {
            stack.push_back(Step{it->get()});
        }
    }
    out.Text = tidy(raw);
    // Needs the tree itself, since the walk above drops script elements.
    out.Scripts = Scripts(root);
    return out;
}

// Example: "a\n\n\n\nb" keeps a, the first empty line and b, drops the other two empty lines, and
// gives "a\n\nb\n".
std::string tidy(std::string_view raw) {
    std::string text;
    bool lastKeptEmpty = false;
    bool first = true;
    for (;;) {
        const size_t nl = raw.find('\n');
        const std::string line = internal::collapseSpace(raw.substr(0, nl));
        if (!line.empty() || !lastKeptEmpty) {
            if (!first) text += '\n';
            text += line;
            first = false;
            // Updated only for lines that are kept, so a whole run of empty lines is measured
            // against the one that stayed.
            lastKeptEmpty = line.empty();
        }
        if (nl == std::string_view::npos) break;
        raw.remove_prefix(nl + 1);
    }
    // One empty line can still stand at either end here, and trimming removes it. Input with
    // nothing but white space ends up as a single line break.
    std::string result(base::unicode::TrimSpace(text));
    result += '\n';
    return result;
}

}  // namespace zelko::html
