// The page-script lexer and parser over hostile text: the token stream ends within one token a
// byte, every text gives a tree or one of the parser's two refusals, and the tree is a tree
// (no node reached twice) no higher than the parser's bound.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "web/js/ast.h"
#include "web/js/lexer.h"
#include "web/js/parser.h"

using namespace zelko;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    js::lexer l = js::newLexer(text);
    size_t count = 0;
    uint32_t last = 0;
    for (js::token t = l.lex(); t.kind != js::tokEOF; t = l.lex()) {
        if (++count > size || t.pos < last || t.pos >= size) __builtin_trap();
        last = t.pos;
    }

    auto prog = js::Parse(text);
    if (!prog.ok()) {
        if (!prog.error().Is(js::ErrNestingTooDeep()) && !prog.error().Is(js::ErrTooComplex())) {
            __builtin_trap();
        }
        return 0;
    }
    const js::Program& p = **prog;
    std::unordered_set<const js::node*> seen;
    std::vector<std::pair<const js::node*, int>> stack{{p.root, 1}};
    std::vector<const js::node*> kids;
    while (!stack.empty()) {
        const auto [n, depth] = stack.back();
        stack.pop_back();
        if (depth > js::kMaxTreeHeight || !seen.insert(n).second) __builtin_trap();
        if (n->pos > size) __builtin_trap();
        kids.clear();
        js::children(*n, kids);
        for (const js::node* k : kids) stack.push_back({k, depth + 1});
    }
    if (seen.size() > p.NodeCount()) __builtin_trap();
    return 0;
}
