#pragma once
// The Tarvesh parser: recursive descent from the lexer's tokens to statement nodes.

#include <vector>

#include "base/error.h"
#include "platform/lang/node.h"
#include "platform/lang/token.h"

namespace zelko::lang {

// How deep expressions and blocks may nest; deeper programs are a parse error, so no
// source can exhaust the stack of the process that parses it.
constexpr int kMaxNesting = 200;

class Parser {
  public:
    // `toks` as Tokenize gives them, normally ending with TokEOF.
    explicit Parser(std::vector<Token> toks) : toks_(std::move(toks)) {}

    // The top-level statements in source order. The first error ends the parse, with no
    // statements (code Malformed): "line L: expected token N, got TEXT", "line L:C:
    // unexpected token 'TEXT'", "line L: import: expected module name" or "line L:C:
    // nesting deeper than 200 levels".
    base::Result<std::vector<Node>> Parse();

  private:
    using NodeResult = base::Result<Node>;

    const Token& peek() const;
    const Token& peekNext() const;
    Token advance();
    bool atEnd() const { return peek().Type == TokEOF; }
    bool match(TokType t);
    base::Result<Token> expect(TokType t);
    void skipSemicolons();
    base::Result<void> enter();

    NodeResult statement();
    NodeResult block();
    base::Result<std::vector<Node>> blockBody();
    NodeResult ifStmt();
    NodeResult whileStmt();
    NodeResult forStmt();
    NodeResult fnDef();
    NodeResult returnStmt();
    NodeResult letStmt();
    NodeResult tryStmt();
    NodeResult throwStmt();
    NodeResult importStmt();
    NodeResult exprStmt();

    NodeResult expression();
    NodeResult binary(int level);
    NodeResult power();
    NodeResult unary();
    NodeResult postfix();
    NodeResult primary();
    base::Result<std::vector<Node>> argumentList(TokType close);
    NodeResult mapLiteral();

    std::vector<Token> toks_;
    size_t pos_ = 0;
    int depth_ = 0;
};

// Tokens to statements: Parser(toks).Parse().
base::Result<std::vector<Node>> Parse(std::vector<Token> toks);

}  // namespace zelko::lang
