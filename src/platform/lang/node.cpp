#include "platform/lang/node.h"

#include "base/strconv.h"

namespace zelko::lang {
namespace {

constexpr std::string_view kKindNames[] = {
    "lit",   "ident", "binary",   "unary",  "assign", "compound", "if",          "while",
    "for",   "forin", "fn",       "return", "call",   "index",    "indexassign", "member",
    "block", "break", "continue", "array",  "map",    "try",      "throw",       "import",
};

void appendNode(std::string& out, const Node& n);

void appendList(std::string& out, std::string_view label, const std::vector<Node>& list) {
    if (list.empty()) return;
    out += " (";
    out += label;
    for (const Node& c : list) {
        out += ' ';
        appendNode(out, c);
    }
    out += ')';
}

void appendChild(std::string& out, const std::unique_ptr<Node>& c) {
    if (!c) return;
    out += ' ';
    appendNode(out, *c);
}

// Every field that is set, the parts of a statement's head before its blocks and an index
// before the value it is given; fields a kind leaves empty are left out.
void appendNode(std::string& out, const Node& n) {
    out += '(';
    out += n.Kind >= 0 && n.Kind < int(std::size(kKindNames)) ? kKindNames[n.Kind] : "?";
    if (n.Value) {
        out += ' ';
        out += n.Value->Type == TypeString ? base::strconv::Quote(n.Value->Str) : n.Value->String();
    }
    if (!n.Name.empty()) {
        out += ' ';
        out += n.Name;
    }
    if (!n.Op.empty()) {
        out += ' ';
        out += n.Op;
    }
    appendChild(out, n.Init);
    appendChild(out, n.Cond);
    appendChild(out, n.Step);
    appendChild(out, n.Iter);
    appendChild(out, n.Left);
    appendList(out, "args", n.Args);
    appendChild(out, n.Right);
    if (!n.Params.empty()) {
        out += " (params";
        for (const auto& p : n.Params) {
            out += ' ';
            out += p;
        }
        out += ')';
    }
    appendList(out, "body", n.Body);
    appendList(out, "else", n.Else);
    out += ')';
}

}  // namespace

std::string Node::String() const {
    std::string out;
    appendNode(out, *this);
    return out;
}

}  // namespace zelko::lang
