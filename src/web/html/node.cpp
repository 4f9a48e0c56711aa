// The document tree: tear-down and the walks of the title and the scripts.

#include "web/html/node.h"

#include <utility>

#include "base/unicode.h"
#include "base/utf8.h"
#include "web/html/internal/steps.h"

namespace zelko::html {

Node::~Node() {
    // NOTE: a tree torn down by the default destructor recurses once per level, and trees that
    // scripts build have no depth bound. Children that only this tree holds are taken apart
    // here, one level at a time; nodes held elsewhere keep their own subtrees.
    std::vector<NodePtr> pending = std::move(Children);
    while (!pending.empty()) {
        NodePtr n = std::move(pending.back());
        pending.pop_back();
        if (n.use_count() == 1) {
            for (NodePtr& c : n->Children) pending.push_back(std::move(c));
            n->Children.clear();
        }
    }
}

NodePtr NewElement(std::string tag) {
    auto n = std::make_shared<Node>();
    n->Tag = std::move(tag);
    return n;
}

NodePtr NewText(std::string text) {
    auto n = std::make_shared<Node>();
    n->Type = NodeType::Text;
    n->Text = std::move(text);
    return n;
}

namespace {

// Calls visit(node) for `node` and everything under it in pre-order, with an explicit stack so
// that no depth of tree exhausts the thread's stack. visit returns false to stop the walk.
template <typename N, typename Visit>
void walkPreOrder(N& node, Visit visit) {
    std::vector<N*> stack{&node};
    while (!stack.empty()) {
        N* n = stack.back();
        stack.pop_back();
        if (!visit(*n)) return;
        for (auto it = n->Children.rbegin(); it != n->Children.rend(); ++it) {
            stack.push_back(it->get());
        }
    }
}

template <typename N>
N* findFirstIn(N& node, std::string_view tag) {
    N* found = nullptr;
    walkPreOrder(node, [&](N& n) {
        if (n.Type == NodeType::Element && n.Tag == tag) found = &n;
        return found == nullptr;
    });
    return found;
}

}  // namespace

Node* findFirst(Node& node, std::string_view tag) {
    return findFirstIn(node, tag);
}

const Node* findFirst(const Node& node, std::string_view tag) {
    return findFirstIn(node, tag);
}

namespace internal {

std::string collapseSpace(std::string_view s) {
    std::string words;
    bool pendingSpace = false;
    while (!s.empty()) {
        const base::utf8::Decoded d = base::utf8::DecodeRune(s);
        const size_t size = static_cast<size_t>(d.size);
        const bool invalid = d.rune == base::utf8::kRuneError && size == 1;
        if (!invalid && base::unicode::IsSpace(d.rune)) {
            pendingSpace = !words.empty();
        } else {
            if (pendingSpace) words.push_back(' ');
            pendingSpace = false;
            words.append(s.substr(0, size));
        }
        s.remove_prefix(size);
    }
    return words;
}

}  // namespace internal

std::string Title(const Node& root) {
    const Node* title = findFirst(root, "title");
    if (title == nullptr) return "";
    std::string text;
    walkPreOrder(*title, [&](const Node& n) {
        if (n.Type == NodeType::Text) text += n.Text;
        return true;
    });
    return internal::collapseSpace(text);
}

std::vector<std::string> Scripts(const Node& root) {
    std::vector<std::string> scripts;
    walkPreOrder(root, [&](const Node& n) {
        if (n.Type == NodeType::Element && n.Tag == "script" && !n.Children.empty()) {
            scripts.push_back(n.Children.front()->Text);
        }
        return true;
    });
    return scripts;
}

}  // namespace zelko::html
