#pragma once

// The tokenizer and the recursive-descent parser of the SQL dialect: one text gives exactly
// one Statement or an error whose text reaches the user word for word.

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "platform/db/statement.h"

namespace zelko::db {

// Token kinds; the number appears in "expected token %d, got '%s'".
enum class sqlTokType : int {
    End = 0,
    Ident = 1,
    Number = 2,
    String = 3,
    LParen = 4,
    RParen = 5,
    Comma = 6,
    Dot = 7,
    Star = 8,
    Plus = 9,
    Minus = 10,
    Slash = 11,
    Percent = 12,
    Eq = 13,
    Ne = 14,
    Lt = 15,
    Le = 16,
    Gt = 17,
    Ge = 18,
    Semicolon = 19,
};

struct sqlToken {
    sqlTokType typ = sqlTokType::End;
    std::string val;
    double num = 0;
};

// The tokens of a text; never fails, and the list ends with exactly one end token.
std::vector<sqlToken> sqlTokenize(std::string_view text);

// The deepest nesting of parentheses, NOT, minus and calls the parser follows.
inline constexpr int kMaxParseNesting = 200;

class SQLParser {
  public:
    explicit SQLParser(std::string_view text);

    // Reads the one statement of the text. Only ";" may follow it.
    base::Result<Statement> Parse();

  private:
    const sqlToken& peek() const;
    const sqlToken& advance();
    bool matchIdent(std::string_view word);
    base::Result<void> expectIdent(std::string_view word);
    base::Result<void> expect(sqlTokType kind);
    // Steps over a statement's first word and starts its record.
    Statement start(StmtType type);
    std::string name();
    int64_t integerAfter();

    base::Result<Statement> parseStatement();
    base::Result<Statement> parseSelect();
    base::Result<Statement> parseInsert();
    base::Result<Statement> parseUpdate();
    base::Result<Statement> parseDelete();
    base::Result<Statement> parseCreate();
    base::Result<Statement> parseDrop();
    base::Result<Statement> parseShow();
    base::Result<Statement> parseDescribe();
    base::Result<Column> parseColumnDef();

    base::Result<ExprPtr> parseExpr();
    base::Result<ExprPtr> parseOr();
    base::Result<ExprPtr> parseAnd();
    base::Result<ExprPtr> parseNot();
    base::Result<ExprPtr> parseComparison();
    base::Result<ExprPtr> parseAddition();
    base::Result<ExprPtr> parseMultiplication();
    base::Result<ExprPtr> parseUnary();
    base::Result<ExprPtr> parsePrimary();

    // One level of left-to-right two-operand operators: operands from `operand`, joined
    // while `op` consumes an operator and names it.
    base::Result<ExprPtr> chain(base::Result<ExprPtr> (SQLParser::*operand)(),
                                std::string (SQLParser::*op)());
    std::string orOp();
    std::string andOp();
    std::string addOp();
    std::string mulOp();

    // A node over its operands, refused when the tree would grow deeper than kMaxExprDepth.
    base::Result<ExprPtr> node(ExprPtr e);
    base::Result<void> enter();
    void leave() { --nesting_; }

    std::vector<sqlToken> tokens;
    size_t pos = 0;
    int nesting_ = 0;
    // The depth of every node made so far, so a new node's depth costs no walk.
    std::unordered_map<const Expr*, int> depth_;
};

// Parses one statement text.
inline base::Result<Statement> Parse(std::string_view text) {
    return SQLParser(text).Parse();
}

}  // namespace zelko::db
