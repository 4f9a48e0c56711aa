// The Tarvesh lexer and parser: whatever the text, no crash and no runaway recursion; a
// token list ends with one TokEOF, and every lexical or parse error names its line.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/lang/parser.h"

using namespace zelko::lang;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto toks = Tokenize(text);
    if (!toks.ok()) {
        if (toks.error().Message().rfind("line ", 0) != 0) std::abort();
        return 0;
    }
    if (toks->empty() || toks->back().Type != TokEOF) std::abort();
    for (size_t i = 0; i + 1 < toks->size(); i++)
        if ((*toks)[i].Type == TokEOF) std::abort();
    auto stmts = Parse(std::move(*toks));
    if (!stmts.ok()) {
        if (stmts.error().Message().rfind("line ", 0) != 0) std::abort();
        return 0;
    }
    for (const Node& n : *stmts) (void)n.String();
    return 0;
}
