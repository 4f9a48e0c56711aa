#pragma once
// Helpers the evaluator and the methods share.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/lang/value.h"

namespace zelko::lang::internal {

// An int value; the small ones are shared.
ValueRef Int(int64_t v);
// The shared true or false value.
const ValueRef& Bool(bool b);
// A float truncated toward zero; NaN and values outside the 64-bit range give the smallest
// int.
int64_t FloatToInt(double f);
// The integer part the arithmetic uses: the int, 1 or 0 for a bool, 0 for any other tag.
int64_t IntPart(const Value& v);
// The byte length of the character at `i`: its UTF-8 sequence, or 1 for a byte that starts
// no valid one.
size_t CharLen(std::string_view s, size_t i);
// `s` written `count` times; the caller has bounded the size.
std::string Repeat(const std::string& s, size_t count);
// One one-character string per UTF-8 character; a byte that starts no valid sequence is
// U+FFFD.
std::vector<ValueRef> Chars(std::string_view s);

}  // namespace zelko::lang::internal
