#pragma once

// Character classes, simple case mapping and terminal display width of code points.

#include <string>
#include <string_view>

namespace zelko::base::unicode {

bool IsLetter(char32_t r);
bool IsDigit(char32_t r);   // decimal digits (category Nd)
bool IsNumber(char32_t r);  // any number (categories Nd, Nl, No)
bool IsSpace(char32_t r);   // '\t' '\n' '\v' '\f' '\r' ' ' U+0085 U+00A0 and category Zs, Zl, Zp
bool IsUpper(char32_t r);
bool IsLower(char32_t r);
bool IsPunct(char32_t r);    // categories Pc Pd Ps Pe Pi Pf Po
bool IsPrint(char32_t r);    // letters, marks, numbers, punctuation, symbols and U+0020
bool IsControl(char32_t r);  // C0 and C1 controls

// Simple (one code point to one code point) case mappings; unmapped code points stay.
char32_t ToUpper(char32_t r);
char32_t ToLower(char32_t r);
char32_t ToTitle(char32_t r);

// Terminal columns of a code point: 0 for controls and combining marks, 2 for wide and
// full-width characters, 1 otherwise.
int Width(char32_t r);
// Terminal columns of a UTF-8 text; ANSI escape sequences ("\33[...m" and the like) take
// none, and an invalid byte takes one.
int StringWidth(std::string_view s);

// The text with every code point mapped by the simple case mapping; invalid bytes stay.
std::string ToUpper(std::string_view s);
std::string ToLower(std::string_view s);

// `s` without the white space (IsSpace) at both ends; an invalid byte is no white space.
std::string_view TrimSpace(std::string_view s);

}  // namespace zelko::base::unicode
