// The Tarvesh lexer, parser and interpreter: whatever the text, no crash and no runaway
// recursion; a token list ends with one TokEOF, every lexical or parse error names its line,
// and what parses runs to a value or an error within a small step allowance.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/io.h"
#include "platform/lang/interp.h"
#include "platform/lang/parser.h"

using namespace zelko::lang;

namespace {

// The script's standard output goes nowhere.
class discard final : public zelko::base::Writer {
  public:
    zelko::base::Result<void> Write(std::string_view) override { return {}; }
};

}  // namespace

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

    discard out;
    auto in = NewInterpreter();
    in->SetStdout(&out);
    in->SetLimits({.maxSteps = 20000, .timeLimit = std::chrono::seconds(2)});
    auto r = in->Run(*stmts);
    if (r.ok() ? r.value() == nullptr : r.error().Message().empty()) std::abort();
    if (r.ok()) (void)r.value()->String();
    return 0;
}
