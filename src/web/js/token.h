#pragma once

// The tokens of page scripts: their kinds, the token record the lexer hands the parser, and
// the compound-assignment table.

#include <cstdint>
#include <string_view>

namespace zelko::js {

// A token's kind. The values are internal (no file or wire format holds them); 36 belongs
// to no token.
enum tokenKind : int {
    tokEOF = 0,
    tokNum = 1,
    tokStr = 2,
    tokIdent = 3,
    tokLParen = 4,
    tokRParen = 5,
    tokLBrace = 6,
    tokRBrace = 7,
    tokLBracket = 8,
    tokRBracket = 9,
    tokSemi = 10,
    tokComma = 11,
    tokDot = 12,
    tokAssign = 13,
    tokEq = 14,
    tokNe = 15,
    tokGt = 16,
    tokLt = 17,
    tokGe = 18,
    tokLe = 19,
    tokPlus = 20,
    tokMinus = 21,
    tokStar = 22,
    tokSlash = 23,
    tokPercent = 24,
    tokNot = 25,
    tokAndAnd = 26,
    tokOrOr = 27,
    tokInc = 28,
    tokDec = 29,
    tokPlusAssign = 30,
    tokMinusAssign = 31,
    tokStarAssign = 32,
    tokSlashAssign = 33,
    tokQuestion = 34,
    tokColon = 35,
    tokVar = 37,
    tokConst = 38,
    tokIf = 39,
    tokElse = 40,
    tokFor = 41,
    tokWhile = 42,
    tokDo = 43,
    tokReturn = 44,
    tokFunction = 45,
    tokTrue = 46,
    tokFalse = 47,
    tokNull = 48,
    tokUndefined = 49,
    tokNew = 50,
    tokThis = 51,
    tokTypeof = 52,
    tokTry = 53,
    tokCatch = 54,
    tokFinally = 55,
    tokThrow = 56,
    tokSwitch = 57,
    tokCase = 58,
    tokDefault = 59,
    tokBreak = 60,
    tokContinue = 61,
    tokStrictEq = 62,
    tokStrictNe = 63,
    tokPercentAssign = 64,
    tokArrow = 65,
    tokTemplate = 66,
    tokIn = 67,
    tokDelete = 68,
    tokAmp = 69,
    tokPipe = 70,
    tokCaret = 71,
    tokTilde = 72,
    tokShl = 73,
    tokShr = 74,
    tokUShr = 75,
    tokAmpAssign = 76,
    tokPipeAssign = 77,
    tokCaretAssign = 78,
    tokShlAssign = 79,
    tokShrAssign = 80,
    tokUShrAssign = 81,
    tokStarStar = 82,
    tokStarStarAssign = 83,
    tokNullish = 84,
    tokNullishAssign = 85,
    tokAndAssign = 86,
    tokOrAssign = 87,
    tokOptChain = 88,
    tokEllipsis = 89,
    tokRegex = 90,
    tokClass = 91,
    tokExtends = 92,
    tokSuper = 93,
    tokInstanceof = 94,
    tokAwait = 95,
    tokVoid = 96,
};

// One lexed token. `val` is a piece of the source text, except for string values with
// escapes and regular-expression texts, which the lexer that made the token keeps (a copy of
// the lexer keeps them too).
struct token {
    tokenKind kind = tokEOF;
    // Punctuators and keywords: the spelling; tokNum: the source spelling; tokStr: the
    // decoded value; tokIdent: the name (a private name keeps its "#"); tokTemplate: the raw
    // body; tokRegex: the pattern, one NUL byte, the flags; tokEOF: empty.
    std::string_view val;
    // Offset of the token's first byte in the whole script.
    uint32_t pos = 0;
};

// Whether `kind` is a keyword: tokVar to tokContinue, tokIn, tokDelete, tokClass to tokVoid.
bool isKeyword(tokenKind kind);
// A keyword token with text: accepted as a property name after "." and as a key.
bool isWordToken(const token& t);
// The operator a compound assignment applies ("+=" gives tokPlus), or tokEOF for tokens
// outside the table ("??=", "&&=" and "||=" among them).
tokenKind compoundOp(tokenKind assign);

}  // namespace zelko::js
