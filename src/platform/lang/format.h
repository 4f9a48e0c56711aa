#pragma once
// The printf-style formatting of Tarvesh's printf and sprintf over script values.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "platform/lang/value.h"

namespace zelko::lang {

// How a bool argument reaches the verbs: printf hands it over as a boolean (%t, %v), sprintf
// as its text "true" or "false" (%s, %v).
enum class BoolArgs { AsBool, AsText };

// The widths and precisions of one call, star arguments included, add up to at most this
// many: each one is cut to what the earlier ones left, so no format, however long, asks for
// more padding or digits than this.
constexpr size_t kMaxFormatPadding = 1000000;

// `format` filled from `args`: ints, floats (and bools, as `bools` says) as themselves,
// every other value as its text form. The verbs, flags and misuse marks are the system's
// printf ones ("%!d(string=x)", "%!d(MISSING)", "%!(EXTRA int=1)"); a mark names the script
// type "int", "float", "bool" or "string".
std::string FormatValues(std::string_view format, std::span<const ValueRef> args, BoolArgs bools);

}  // namespace zelko::lang
