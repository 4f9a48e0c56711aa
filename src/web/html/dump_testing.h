#pragma once

// A text form of a tree for tests: one line a node, two spaces of indent a level; elements as
// their tag and attributes, text nodes quoted with \n, \t, \r, \\ and \" escaped.

#include <string>
#include <utility>
#include <vector>

#include "web/html/node.h"
#include "web/html/render.h"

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

// A text form of a rendering: the text, then after a line "--" the links one a line, then
// after "--" each form ("f<n> <method> <action>" and a quoted line a field), then after "--" the
// scripts quoted one a line.
inline std::string DumpRendered(const Rendered& r) {
    std::string out = r.Text + "--\n";
    for (const std::string& l : r.Links) out += l + "\n";
    out += "--\n";
    for (size_t i = 0; i < r.Forms.size(); i++) {
        const Form& f = r.Forms[i];
        out += "f" + std::to_string(i + 1) + " " + f.Method + " " + Quote(f.Action) + "\n";
        for (const FormField& fd : f.Fields) {
            out += "  " + Quote(fd.Name) + " " + Quote(fd.Type) + " " + Quote(fd.Value) + " " +
                   Quote(fd.Placeholder) + "\n";
        }
    }
    out += "--\n";
    for (const std::string& s : r.Scripts) out += Quote(s) + "\n";
    return out;
}

}  // namespace zelko::html::testing
