// The HTML parser and the text renderer over hostile pages: no crash, trees no deeper than the
// parser's bound, and a rendering that always ends in exactly one line break.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "web/html/node.h"
#include "web/html/parse.h"
#include "web/html/render.h"

using namespace zelko;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    html::NodePtr root = html::Parse(text);
    if (root->Tag != "#document") __builtin_trap();
    std::vector<std::pair<const html::Node*, size_t>> stack{{root.get(), 0}};
    while (!stack.empty()) {
        auto [n, depth] = stack.back();
        stack.pop_back();
        if (depth > html::kMaxOpenElements + 2) __builtin_trap();
        if (n->Type == html::NodeType::Text && !n->Children.empty()) __builtin_trap();
        for (const html::NodePtr& c : n->Children) stack.push_back({c.get(), depth + 1});
    }
    (void)html::Title(*root);
    const html::Rendered r = html::flattenText(*root);
    if (r.Text.empty() || r.Text.back() != '\n') __builtin_trap();
    if (r.Text.size() > 1 && r.Text[r.Text.size() - 2] == '\n') __builtin_trap();
    return 0;
}
