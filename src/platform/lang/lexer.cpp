#include <unordered_map>

#include "base/fmt.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "platform/lang/token.h"

namespace zelko::lang {
namespace {

const std::unordered_map<std::string, TokType>& keywordTypes() {
    static const auto* table = new std::unordered_map<std::string, TokType>{
        {"if", TokIf},         {"else", TokElse},
        {"elif", TokElif},     {"while", TokWhile},
        {"for", TokFor},       {"in", TokIn},
        {"fn", TokFn},         {"return", TokReturn},
        {"break", TokBreak},   {"continue", TokContinue},
        {"let", TokLet},       {"true", TokBool},
        {"false", TokBool},    {"nil", TokNil},
        {"and", TokAnd},       {"or", TokOr},
        {"not", TokNot},       {"try", TokTry},
        {"catch", TokCatch},   {"throw", TokThrow},
        {"import", TokImport},
    };
    return *table;
}

bool isHexDigit(char32_t c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hexValue(char32_t c) {
    if (c >= '0' && c <= '9') return int(c - '0');
    if (c >= 'a' && c <= 'f') return int(c - 'a') + 10;
    return int(c - 'A') + 10;
}

base::Error lexError(std::string text) {
    return base::Error::New(std::move(text), base::ErrorCode::Malformed);
}

}  // namespace

Lexer::Lexer(std::string_view source) {
    src_.reserve(source.size());
    while (!source.empty()) {
        auto d = base::utf8::DecodeRune(source);
        src_.push_back(d.rune);
        source.remove_prefix(d.size);
    }
}

char32_t Lexer::peekAt(size_t offset) const {
    return pos_ + offset < src_.size() ? src_[pos_ + offset] : 0;
}

char32_t Lexer::advance() {
    char32_t c = src_[pos_++];
    if (c == '\n') {
        curLine_++;
        curCol_ = 1;
    } else {
        curCol_++;
    }
    return c;
}

void Lexer::skipWhitespaceAndComments() {
    while (pos_ < src_.size()) {
        char32_t c = peek();
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            advance();
        } else if (c == '#' || (c == '/' && peekAt(1) == '/')) {
            while (pos_ < src_.size() && peek() != '\n') advance();
        } else if (c == '/' && peekAt(1) == '*') {
            advance();
            advance();
            // An unclosed block comment runs to the end of the input.
            while (pos_ < src_.size() && !(peek() == '*' && peekAt(1) == '/')) advance();
            if (pos_ < src_.size()) {
                advance();
                advance();
            }
        } else {
            return;
        }
    }
}

base::Result<std::vector<Token>> Lexer::Tokenize() {
    std::vector<Token> toks;
    for (;;) {
        Token t = TRY(next());
        bool end = t.Type == TokEOF;
        toks.push_back(std::move(t));
        if (end) return toks;
    }
}

base::Result<Token> Lexer::next() {
    skipWhitespaceAndComments();
    tokLine_ = curLine_;
    tokCol_ = curCol_;
    if (pos_ >= src_.size()) return Token{TokEOF, "", tokLine_, tokCol_};
    char32_t c = peek();
    if (base::unicode::IsDigit(c)) return readNumber();
    if (c == '"' || c == '\'' || c == '`') return readString();
    if (c == '_' || base::unicode::IsLetter(c)) return readIdent();
    return readOperator();
}

Token Lexer::readNumber() {
    std::string text;
    auto take = [&] { base::utf8::AppendRune(text, advance()); };
    bool isFloat = false;
    if (peek() == '0' && peekAt(1) == 'x') {
        take();
        take();
        while (isHexDigit(peek())) take();
        return Token{TokInt, std::move(text), tokLine_, tokCol_};
    }
    bool sawPoint = false;
    for (;;) {
        char32_t c = peek();
        if (base::unicode::IsDigit(c)) {
            take();
        } else if (c == '.' && !sawPoint) {
            sawPoint = isFloat = true;
            take();
        } else {
            break;
        }
    }
    if (peek() == 'e' || peek() == 'E') {
        isFloat = true;
        take();
        if (peek() == '+' || peek() == '-') take();
        while (base::unicode::IsDigit(peek())) take();
    }
    return Token{isFloat ? TokFloat : TokInt, std::move(text), tokLine_, tokCol_};
}

base::Result<Token> Lexer::readString() {
    char32_t quote = advance();
    std::string text;
    if (quote == '`') {
        while (pos_ < src_.size() && peek() != '`') base::utf8::AppendRune(text, advance());
        if (pos_ >= src_.size())
            return lexError(base::Sprintf("line %d: unterminated raw string", tokLine_));
        advance();
        return Token{TokString, std::move(text), tokLine_, tokCol_};
    }
    for (;;) {
        if (pos_ >= src_.size())
            return lexError(base::Sprintf("line %d: unterminated string", tokLine_));
        char32_t c = advance();
        if (c == quote) break;
        if (c != '\\') {
            base::utf8::AppendRune(text, c);
            continue;
        }
        if (pos_ >= src_.size())
            return lexError(base::Sprintf("line %d: unterminated string", tokLine_));
        char32_t e = advance();
        switch (e) {
            case '"':
                text += '"';
                break;
            case '\'':
                text += '\'';
                break;
            case '0':
                text += '\0';
                break;
            case '\\':
                text += '\\';
                break;
            case 'n':
                text += '\n';
                break;
            case 'r':
                text += '\r';
                break;
            case 't':
                text += '\t';
                break;
            case 'x':
                // Two characters are taken whatever they are; only two hex digits add one.
                if (pos_ + 2 <= src_.size()) {
                    char32_t hi = advance(), lo = advance();
                    if (isHexDigit(hi) && isHexDigit(lo))
                        base::utf8::AppendRune(text, char32_t(hexValue(hi) * 16 + hexValue(lo)));
                }
                break;
            default:
                text += '\\';
                base::utf8::AppendRune(text, e);
        }
    }
    return Token{TokString, std::move(text), tokLine_, tokCol_};
}

Token Lexer::readIdent() {
    std::string word;
    while (pos_ < src_.size() &&
           (peek() == '_' || base::unicode::IsLetter(peek()) || base::unicode::IsDigit(peek())))
        base::utf8::AppendRune(word, advance());
    auto it = keywordTypes().find(word);
    return Token{it == keywordTypes().end() ? TokIdent : it->second, std::move(word), tokLine_,
                 tokCol_};
}

base::Result<Token> Lexer::readOperator() {
    // The operators of two characters, by first character: which second characters pair
    // with it and what they make. There are none of three characters.
    struct Pair {
        char32_t second;
        TokType type;
    };
    struct Row {
        char32_t first;
        TokType single;
        Pair pairs[2];
    };
    static constexpr Row kRows[] = {
        {'!', TokNot, {{'=', TokNotEq}, {0, TokEOF}}},
        {'%', TokPercent, {{'=', TokPercentAssign}, {0, TokEOF}}},
        {'&', TokBitAnd, {{'&', TokAnd}, {0, TokEOF}}},
        {'*', TokStar, {{'*', TokPower}, {'=', TokStarAssign}}},
        {'+', TokPlus, {{'=', TokPlusAssign}, {0, TokEOF}}},
        {'-', TokMinus, {{'=', TokMinusAssign}, {'>', TokArrow}}},
        {'/', TokSlash, {{'=', TokSlashAssign}, {0, TokEOF}}},
        {'<', TokLess, {{'=', TokLessEq}, {'<', TokShl}}},
        {'=', TokAssign, {{'=', TokEq}, {0, TokEOF}}},
        {'>', TokGreater, {{'=', TokGreaterEq}, {'>', TokShr}}},
        {'|', TokBitOr, {{'|', TokOr}, {0, TokEOF}}},
        {'(', TokLParen, {}},
        {')', TokRParen, {}},
        {'[', TokLBracket, {}},
        {']', TokRBracket, {}},
        {'{', TokLBrace, {}},
        {'}', TokRBrace, {}},
        {',', TokComma, {}},
        {'.', TokDot, {}},
        {':', TokColon, {}},
        {';', TokSemicolon, {}},
        {'^', TokBitXor, {}},
        {'~', TokBitNot, {}},
    };
    char32_t c = peek();
    for (const Row& row : kRows) {
        if (row.first != c) continue;
        std::string text;
        base::utf8::AppendRune(text, advance());
        for (const Pair& p : row.pairs) {
            if (p.second != 0 && peek() == p.second) {
                base::utf8::AppendRune(text, advance());
                return Token{p.type, std::move(text), tokLine_, tokCol_};
            }
        }
        return Token{row.single, std::move(text), tokLine_, tokCol_};
    }
    std::string ch;
    base::utf8::AppendRune(ch, c);
    return lexError(base::Sprintf("line %d:%d: unexpected character '%s'", tokLine_, tokCol_, ch));
}

base::Result<std::vector<Token>> Tokenize(std::string_view source) {
    return Lexer(source).Tokenize();
}

}  // namespace zelko::lang
