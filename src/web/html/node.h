#pragma once

// The document tree that the web engine works on: elements and text nodes, the page title and
// the page's script texts.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graphics/image/image.h"

namespace zelko::html {

// The kind of a node. There are no others: the root is an element too.
enum class NodeType : int {
    Element = 0,
    Text = 1,
};

struct Node;

// Nodes are shared: a host holds the root, and the script bindings keep nodes (detached ones
// included) alive while their wrappers refer to them. A node is handed on by reference, never
// copied, so its identity stays stable.
using NodePtr = std::shared_ptr<Node>;

// One node of the tree. Trees of any depth are torn down and walked without recursion.
struct Node {
    NodeType Type = NodeType::Element;
    // Element name in lower case; "#document" for the root; empty for text nodes.
    std::string Tag;
    // Attribute name (lower case) to decoded value.
    std::map<std::string, std::string> Attrs;
    // Decoded content of a text node (raw content under script and style); empty for elements.
    std::string Text;
    std::vector<NodePtr> Children;
    // Pixel store of a canvas element; none until layout or the canvas bindings make it. Shared
    // with the boxes that show it: whoever resizes it makes a new one.
    std::shared_ptr<image::RGBA> CanvasBuf;

    Node() = default;
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    ~Node();
};

// A new element node with that tag and no attributes.
NodePtr NewElement(std::string tag);
// A new text node holding `text`.
NodePtr NewText(std::string text);

// The first element in pre-order (the node itself first) whose Tag is exactly `tag`; null when
// there is none.
Node* findFirst(Node& node, std::string_view tag);
const Node* findFirst(const Node& node, std::string_view tag);

// The page title: the text under the first title element with white space collapsed to
// single spaces and trimmed; "" when there is none.
std::string Title(const Node& root);

// The text of the first child of each script element that has children, in document order.
std::vector<std::string> Scripts(const Node& root);

}  // namespace zelko::html
