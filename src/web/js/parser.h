#pragma once

// The parser of page scripts: a whole script text in, its syntax tree out. The grammar is
// lenient (missing punctuation is assumed, tokens that start nothing are dropped), so every
// text gives a tree; the one refusal is nesting past the bounds below, which keep the
// parser's own stack and that of any walk of the tree small.

#include <cstdint>
#include <memory>
#include <string_view>

#include "base/error.h"
#include "web/js/ast.h"

namespace zelko::js {

// Nested constructs (statements in blocks, expressions in parentheses, operands of prefix
// operators, patterns in patterns) deeper than this are refused.
inline constexpr int kMaxNesting = 1000;
// Template literals inside the substitutions of templates deeper than this are refused:
// each level rescans the text of the levels inside it.
inline constexpr int kMaxTemplateNesting = 32;
// A tree higher than this is refused (long chains such as a + b + c + ... grow the tree
// without nesting in the text), so a recursive walk of any tree stays bounded.
inline constexpr int kMaxTreeHeight = 4000;

// Tokens read per byte of script (plus a floor) before parsing stops: reading goes back only
// over failed arrow attempts, and the memory of attempts keeps that within a small factor, so
// this is never reached by a script that parses in linear time.
inline constexpr uint64_t kMaxTokensPerByte = 16;
inline constexpr uint64_t kMinTokenBudget = 4096;

// The sentinels of a refused script: "js: syntax error: nesting too deep" and "js: syntax
// error: script too complex"; the error made by Parse wraps one with the line where parsing
// stopped ("js: syntax error: nesting too deep at line 3").
const base::Error& ErrNestingTooDeep();
const base::Error& ErrTooComplex();

// The tree of `src`. Fails only with ErrNestingTooDeep or ErrTooComplex (code OutOfRange;
// a text of 4 GiB or more is too complex too). The tree copies what it needs of `src`.
base::Result<std::unique_ptr<Program>> Parse(std::string_view src);

}  // namespace zelko::js
