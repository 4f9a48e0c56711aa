#pragma once
// A small harness for the interpreter's tests: runs source texts in one interpreter that
// keeps their programs, with a test-only `say` that prints its arguments joined by blanks.

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>

#include "base/io.h"
#include "platform/lang/interp.h"
#include "platform/lang/parser.h"

namespace zelko::lang::testing {

inline void DefineSay(Interpreter& in) {
    in.Global()->SetLocal("say", BuiltinVal([&in](const std::vector<ValueRef>& args) {
                              std::string line;
                              for (size_t i = 0; i < args.size(); ++i) {
                                  if (i) line += ' ';
                                  line += args[i]->String();
                              }
                              in.Emit(line + "\n");
                              return Nil();
                          }));
}

class Script {
  public:
    Script() : in_(NewInterpreter()) {
        in_->SetStdout(&out_);
        DefineSay(*in_);
    }

    // The value as "type text", or "error: message".
    std::string Eval(const std::string& src) {
        auto r = Run(src);
        if (!r.ok()) return "error: " + r.error().Message();
        return std::string(TypeName(r.value()->Type)) + " " + r.value()->String();
    }

    base::Result<ValueRef> Run(const std::string& src) {
        auto toks = TRY(Tokenize(src));
        programs_.push_back(TRY(Parse(std::move(toks))));
        return in_->Run(programs_.back());
    }

    Interpreter& In() { return *in_; }
    std::string Stdout() const { return out_.String(); }

  private:
    base::StringWriter out_;
    std::deque<std::vector<Node>> programs_;  // the functions they define point into them
    std::unique_ptr<Interpreter> in_;
};

struct Case {
    const char* src;
    const char* want;  // "type text" or "error: message"
};

// Each case in a fresh interpreter.
template <size_t N>
void RunTable(const Case (&cases)[N]) {
    for (const Case& c : cases) {
        Script s;
        EXPECT_EQ(s.Eval(c.src), c.want) << c.src;
    }
}

}  // namespace zelko::lang::testing
