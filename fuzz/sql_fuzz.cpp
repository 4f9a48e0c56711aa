// The SQL parser and executor: whatever the text, no crash and no runaway recursion; a
// statement that parses runs to a result or an error on a small database.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/db/engine.h"
#include "platform/db/parser.h"

using namespace zelko::db;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto toks = sqlTokenize(text);
    if (toks.empty() || toks.back().typ != sqlTokType::End) std::abort();
    auto st = Parse(text);
    if (!st.ok()) return 0;
    Engine e;
    for (const char* setup :
         {"CREATE TABLE t (id INT PRIMARY KEY AUTOINCREMENT, name TEXT, x FLOAT)",
          "INSERT INTO t (name, x) VALUES ('a', 1.5), ('b', -2), ('', 0)",
          "CREATE TABLE u (tid INT, tag TEXT)", "INSERT INTO u VALUES (1, 'p'), (3, 'q')"})
        if (!e.execute(MUST(Parse(setup))).ok()) std::abort();
    (void)e.execute(*st);
    return 0;
}
