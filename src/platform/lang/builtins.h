#pragma once
// The built-in functions and constants every interpreter defines in its global scope.
//
// A built-in never fails: every misuse gives a fallback value (nil, 0, an empty value).
// `range` builds at most kMaxRangeLength numbers: a longer range is cut to its first
// kMaxRangeLength, so range(1e18) cannot take the machine's memory. printf and sprintf cut
// widths and precisions as format.h says.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/lang/env.h"

namespace zelko::lang {

// What the built-ins need of the interpreter that owns them. The interpreter outlives every
// builtin value it registers.
class BuiltinHost {
  public:
    virtual ~BuiltinHost() = default;
    // Appends to the interpreter's Output and writes to its standard-output target (the
    // print family and a failing assert).
    virtual void Emit(std::string_view text) = 0;
    // Writes to the standard-output target only (the prompt of input).
    virtual void WriteStdout(std::string_view text) = 0;
    // The next draw of the interpreter's pseudo-random generator (random, randint).
    virtual uint64_t NextRandom() = 0;
};

// The most elements one call of `range` gives: a million-step loop and more, in well under
// half a gigabyte of values.
constexpr size_t kMaxRangeLength = size_t{1} << 21;

// Defines the built-in functions, PI, E and INF in `global` with SetLocal, in their order
// of registration.
void RegisterBuiltins(Env& global, BuiltinHost& host);

}  // namespace zelko::lang
