#pragma once

// The lexer of page scripts: bytes in, tokens out, one byte of look-ahead. It never fails:
// every text, however malformed, gives a finite stream that ends with tokEOF. The record is
// small and copyable, so the parser goes back by copying it.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "web/js/token.h"

namespace zelko::js {

struct lexer {
    // The text being scanned; the caller keeps it alive while tokens are in use.
    std::string_view src;
    // Index of the current byte in `src`.
    size_t pos = 0;
    // The byte at `pos`, or 0 at or past the end: a NUL byte ends the stream.
    uint8_t peek = 0;
    // The kind handed out last; it decides whether "/" starts a regular expression.
    tokenKind prev = tokEOF;
    // Offset of `src` in the whole script (non-zero for a template substitution), so that
    // token positions are always offsets in the whole script.
    uint32_t base = 0;
    // The texts of tokens that are not pieces of `src` (decoded strings, regular expressions);
    // shared by copies, so that a token stays valid while any copy of its lexer lives.
    std::shared_ptr<std::deque<std::string>> texts;

    // Advances one byte.
    void next();
    // Advances over bytes 1 to 32 and 127.
    void skipWS();
    // False after a token that ends an operand (a name, a literal, ")", "]", "++", ...).
    bool regexAllowed() const;
    // The next token; `lex` also records its kind in `prev`.
    token lex0();
    token lex();

    // The scanners of one token class, entered on the token's first byte.
    token lexNum();
    token lexStr();
    token lexTemplate();
    token lexIdent();
    token lexRegex();

  private:
    void seek(size_t to);
    size_t scanTo(size_t from, const char* stops) const;
    uint8_t at(size_t ahead) const;
    token piece(tokenKind kind, size_t start) const;
    std::string_view keep(std::string text);
};

// A lexer at the start of `src`.
lexer newLexer(std::string_view src);
// A lexer over `src`, which starts at offset `base` of the whole script.
lexer newLexerAt(std::string_view src, uint32_t base);

// Whether `b`, read as a Latin-1 code point, is a letter.
bool isLetterByte(uint8_t b);
// The string and template escapes applied to `text`: "\n", "\x41", "\u0041" and the rest.
std::string decodeEscapes(std::string_view text);

}  // namespace zelko::js
