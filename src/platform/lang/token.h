#pragma once
// Tarvesh tokens and the lexer that turns a whole program's text into them in one pass.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zelko::lang {

// The token kinds; the numbers appear in parse error texts, so they never change.
enum TokType : int {
    TokEOF = 0,
    TokInt = 1,
    TokFloat = 2,
    TokString = 3,
    TokIdent = 4,
    TokBool = 5,
    TokNil = 6,
    TokPlus = 7,
    TokMinus = 8,
    TokStar = 9,
    TokSlash = 10,
    TokPercent = 11,
    TokPower = 12,
    TokEq = 13,
    TokNotEq = 14,
    TokLess = 15,
    TokLessEq = 16,
    TokGreater = 17,
    TokGreaterEq = 18,
    TokAnd = 19,  // "and" or "&&"
    TokOr = 20,   // "or" or "||"
    TokNot = 21,  // "not" or "!"
    TokBitAnd = 22,
    TokBitOr = 23,
    TokBitXor = 24,
    TokBitNot = 25,
    TokShl = 26,
    TokShr = 27,
    TokAssign = 28,
    TokPlusAssign = 29,
    TokMinusAssign = 30,
    TokStarAssign = 31,
    TokSlashAssign = 32,
    TokPercentAssign = 33,
    TokLParen = 34,
    TokRParen = 35,
    TokLBracket = 36,
    TokRBracket = 37,
    TokLBrace = 38,
    TokRBrace = 39,
    TokComma = 40,
    TokDot = 41,
    TokColon = 42,
    TokSemicolon = 43,
    TokArrow = 44,  // made by the lexer, accepted by no rule of the grammar
    TokIf = 45,
    TokElse = 46,
    TokElif = 47,
    TokWhile = 48,
    TokFor = 49,
    TokIn = 50,
    TokFn = 51,
    TokReturn = 52,
    TokBreak = 53,
    TokContinue = 54,
    TokLet = 55,
    TokTry = 56,
    TokCatch = 57,
    TokThrow = 58,
    TokImport = 59,
};

// One token. `Str` is the word or literal text as written, a string's decoded content
// without its quotes, an operator's characters, or empty for TokEOF. `Line` and `Col` (from
// 1, columns in code points) are where the token starts; for TokEOF, where the input ended.
struct Token {
    TokType Type = TokEOF;
    std::string Str;
    int Line = 0;
    int Col = 0;

    bool operator==(const Token&) const = default;
};

// The lexer over one program; build one per program and call Tokenize once.
class Lexer {
  public:
    // `source` is UTF-8; each byte that is not valid UTF-8 reads as U+FFFD.
    explicit Lexer(std::string_view source);

    // Every token in source order, ending with exactly one TokEOF. The first lexical error
    // ends the run: "line L:C: unexpected character 'c'", "line L: unterminated string" or
    // "line L: unterminated raw string" (code Malformed), and no tokens.
    base::Result<std::vector<Token>> Tokenize();

  private:
    char32_t peek() const { return peekAt(0); }
    char32_t peekAt(size_t offset) const;
    char32_t advance();
    void skipWhitespaceAndComments();
    base::Result<Token> next();
    Token readNumber();
    base::Result<Token> readString();
    Token readIdent();
    base::Result<Token> readOperator();

    std::u32string src_;
    size_t pos_ = 0;
    int curLine_ = 1;
    int curCol_ = 1;
    int tokLine_ = 1;  // where the token being read began
    int tokCol_ = 1;
};

// The whole of `source` as tokens: Lexer(source).Tokenize().
base::Result<std::vector<Token>> Tokenize(std::string_view source);

}  // namespace zelko::lang
