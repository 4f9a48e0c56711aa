#pragma once

// Conversions between numbers and their text forms, and quoting of texts.
//
// Errors carry texts such as `strconv.ParseInt: parsing "x": invalid syntax` (code
// InvalidArgument) and `strconv.ParseInt: parsing "999": value out of range` (code
// OutOfRange).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zelko::base::strconv {

// An optional sign and digits in `base` (2 to 36). Base 0 takes the base from a prefix:
// "0x"/"0X" 16, "0o"/"0O" 8, "0b"/"0B" 2, a leading "0" 8, else 10; only then may
// underscores stand between digits. The value must fit in `bits` bits (0 means 64).
Result<int64_t> ParseInt(std::string_view s, int base = 10, int bits = 64);
// As ParseInt without a sign.
Result<uint64_t> ParseUint(std::string_view s, int base = 10, int bits = 64);
// As ParseInt and ParseUint, but a value out of range gives the nearest bound of `bits` bits
// instead of an error; bad syntax still fails.
Result<int64_t> ParseIntSaturating(std::string_view s, int base = 10, int bits = 64);
Result<uint64_t> ParseUintSaturating(std::string_view s, int base = 10, int bits = 64);
// A decimal int (32 bits), as ParseInt(s, 10, 32).
Result<int> Atoi(std::string_view s);
// The decimal integer at the start of `s` after white space (an optional sign, then digits;
// whatever follows is ignored), saturated to 64 bits; nothing when no digit comes first.
std::optional<int64_t> LeadingInt(std::string_view s);

// A decimal or hexadecimal ("0x1.8p3") floating-point number with optional sign and
// exponent, "inf"/"infinity"/"nan" in any case; underscores as in ParseInt with base 0. The
// nearest value of `bits` (32 or 64) bits; a value too large fails with OutOfRange.
Result<double> ParseFloat(std::string_view s, int bits = 64);

// "1", "t", "T", "TRUE", "true", "True" are true; "0", "f", "F", "FALSE", "false", "False"
// false; anything else fails with InvalidArgument.
Result<bool> ParseBool(std::string_view s);

// `v` in `base` (2 to 36), lower-case digits.
std::string FormatInt(int64_t v, int base = 10);
std::string FormatUint(uint64_t v, int base = 10);
std::string Itoa(int64_t v);
void AppendInt(std::string& out, int64_t v, int base = 10);
void AppendUint(std::string& out, uint64_t v, int base = 10);

// `v` as text: fmt 'e'/'E' d.dddde±dd, 'f' ddd.dddd, 'g'/'G' 'e' for large or small
// exponents and 'f' otherwise. `prec` is the number of digits after the point for 'e' and
// 'f' and of significant digits for 'g'; -1 gives the fewest digits that read back to the
// same value of `bits` bits. Infinities are "+Inf" and "-Inf", NaN is "NaN".
std::string FormatFloat(double v, char fmt, int prec, int bits = 64);
void AppendFloat(std::string& out, double v, char fmt, int prec, int bits = 64);

// `s` in double quotes: \a \b \f \n \r \t \v \\ \" escaped, other control bytes and
// non-printable code points as \x.., \u.... or \U........, each invalid UTF-8 byte as \x..;
// printable code points, non-ASCII ones included, stay as they are.
std::string Quote(std::string_view s);
// As Quote, with every non-ASCII code point escaped.
std::string QuoteToASCII(std::string_view s);
// A code point in single quotes, escaped as in Quote ('\'' for a quote); an invalid code
// point is written as U+FFFD.
std::string QuoteRune(char32_t r);
std::string QuoteRuneToASCII(char32_t r);
void AppendQuote(std::string& out, std::string_view s);
void AppendQuoteToASCII(std::string& out, std::string_view s);
void AppendQuoteRune(std::string& out, char32_t r);
void AppendQuoteRuneToASCII(std::string& out, char32_t r);
// True when `s` can stand between back quotes unchanged: valid UTF-8, no back quote, no
// control character but tab, no U+FEFF.
bool CanBackquote(std::string_view s);

// The text of a double-quoted, single-quoted (one code point) or back-quoted literal, with
// the escapes Quote writes plus octal \ooo; fails with InvalidArgument ("invalid syntax").
Result<std::string> Unquote(std::string_view s);

// `s` without the ASCII white space (" \t\n\v\f\r") at both ends.
std::string_view TrimSpace(std::string_view s);
// The words of `s` between runs of ASCII white space; none for a blank text.
std::vector<std::string> Fields(std::string_view s);
// `piece` `n` times over.
std::string Repeat(std::string_view piece, size_t n);

}  // namespace zelko::base::strconv
