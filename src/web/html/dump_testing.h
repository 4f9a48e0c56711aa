#pragma once

// A text form of a tree for tests: one line a node, two spaces of indent a level; elements as
// their tag and attributes, text nodes quoted with \n, \t, \r, \\ and \" escaped.

#include <string>
#include <utility>
#include <vector>

#include "web/html/node.h"

namespace zelko::html::testing {

inline std::string Quote(const std::string& s) {
    std::string q = "\"";
    for (char c : s) {
        switch (c) {
            case '\n':
                q += "\\n";
                break;
            case '\t':
                q += "\\t";
                break;
            case '\r':
                q += "\\r";
                break;
            case '\\':
                q += "\\\\";
                break;
            case '"':
                q += "\\\"";
                break;
            default:
                q += c;
        }
    }
    return q + "\"";
}

inline std::string Dump(const Node& root) {
    std::string out;
    std::vector<std::pair<const Node*, size_t>> stack{{&root, 0}};
    while (!stack.empty()) {
        auto [n, depth] = stack.back();
        stack.pop_back();
        out.append(2 * depth, ' ');
        if (n->Type == NodeType::Text) {
            out += Quote(n->Text);
        } else {
            out += n->Tag.empty() ? "<>" : n->Tag;
            for (const auto& [k, v] : n->Attrs) out += " " + k + "=" + Quote(v);
        }
        out += '\n';
        for (auto it = n->Children.rbegin(); it != n->Children.rend(); ++it) {
            stack.push_back({it->get(), depth + 1});
        }
    }
    return out;
}

}  // namespace zelko::html::testing
