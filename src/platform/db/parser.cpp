/*
 * Turns SQL text into a Statement. The constructor splits the whole text into tokens, and Parse
 * walks them with one forward cursor: parseStatement chooses a method by the first word, and that
 * method reads its clauses in a fixed order. Expressions go down one method per level of
 * precedence, from parseOr to parsePrimary, and come back as trees. Two limits guard them:
 * nesting_ bounds the recursion and depth_ the height of the finished tree. A syntax error travels
 * up through TRY as an InvalidArgument result, and the cursor isn't reset, so a parser object
 * serves for one Parse.
 */
#include "platform/db/parser.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "base/fmt.h"
#include "base/strconv.h"
#include "base/unicode.h"
#include "base/utf8.h"

namespace zelko::db {

using base::Error;
using base::ErrorCode;
using base::Result;

namespace {

Error parseError(std::string text) {
    return Error::New(std::move(text), ErrorCode::InvalidArgument);
}

// Tells whether strtod can read the whole token. The tokenizer also collects digits of other
// scripts and repeated points, so 12.5 passes here while 1.2.3, with two points, and a lone point
// don't.
bool isAsciiNumber(std::string_view s) {
    int points = 0;
    for (char c : s) {
        if (c == '.')
            ++points;
        else if (c < '0' || c > '9')
            return false;
    }
    return points <= 1 && s != ".";
}

std::string upper(std::string_view s) {
    return base::unicode::ToUpper(s);
}

// Compares lengths in bytes first, which spares the upper-case copies for most words that differ.
// That suits the keywords, which are plain ASCII.
bool equalFold(std::string_view a, std::string_view b) {
    return a.size() == b.size() && upper(a) == upper(b);
}

// The node has no recorded depth yet. It must go through node() once its children are set, or a
// parent would count it as a single level.
ExprPtr leaf(ExprType type) {
    auto e = std::make_unique<Expr>();
    e->Type = type;
    return e;
}

ExprPtr literal(CellValue v) {
    auto e = leaf(ExprType::Literal);
    e->Literal = std::move(v);
    return e;
}

}  // namespace

// Has no error result: a character that starts no token is skipped, and the list ends with an End
// token whatever the text holds. Keywords come out as ordinary Ident tokens, since only the parser
// knows where a word is a keyword.
std::vector<sqlToken> sqlTokenize(std::string_view text) {
    std::vector<sqlToken> out;
    size_t i = 0;
    // Past the end it gives size 0, which lets isDigitAt look one character ahead without a bounds
    // check of its own.
    auto runeAt = [&](size_t at) -> base::utf8::Decoded {
        if (at >= text.size()) return {0, 0};
        return base::utf8::DecodeRune(text.substr(at));
    };
    auto isDigitAt = [&](size_t at) {
        auto d = runeAt(at);
        return d.size > 0 && base::unicode::IsDigit(d.rune);
    };
    auto push = [&](sqlTokType typ, std::string val) {
        out.push_back(sqlToken{typ, std::move(val), 0});
    };
    while (i < text.size()) {
        auto d = runeAt(i);
        char32_t r = d.rune;
        if (base::unicode::IsSpace(r)) {
            i += d.size;
        } else if (r == '-' && i + 1 < text.size() && text[i + 1] == '-') {
            // The newline itself is left for the next turn, which skips it as space. This branch
            // has to come before the operators, or "--" would become two Minus tokens.
            size_t nl = text.find('\n', i);
            i = nl == std::string_view::npos ? text.size() : nl;
        } else if (r == '\'') {
            // A doubled quote inside a string stands for one quote.
            std::string val;
            // Steps over the opening quote. The loop then turns 'it''s' into it's, leaving at the
            // first quote that isn't followed by another.
            i += 1;
            while (i < text.size()) {
                auto c = runeAt(i);
                if (c.rune == '\'') {
                    if (i + 1 < text.size() && text[i + 1] == '\'') {
                        val += '\'';
                        i += 2;
                        continue;
                    }
                    i += 1;
                    break;
                }
                base::utf8::AppendRune(val, c.rune);
                i += c.size;
            }
            push(sqlTokType::String, std::move(val));
        } else if (base::unicode::IsDigit(r) || (r == '.' && isDigitAt(i + 1))) {
            // A point gets here only with a digit after it, so .5 is a number while the point in
            // t.name is a Dot token.
            std::string val;
            while (i < text.size()) {
                auto c = runeAt(i);
                if (c.rune != '.' && !base::unicode::IsDigit(c.rune)) break;
                val.append(text.substr(i, c.size));
                i += c.size;
            }
            // The text is kept beside the double because parsePrimary reads integers from the
            // digits, which a double can't hold exactly beyond 2^53.
            double num = isAsciiNumber(val) ? std::strtod(val.c_str(), nullptr) : 0;
            out.push_back(sqlToken{sqlTokType::Number, std::move(val), num});
        } else if (base::unicode::IsLetter(r) || r == '_') {
            std::string val;
            while (i < text.size()) {
                auto c = runeAt(i);
                if (c.rune != '_' && !base::unicode::IsLetter(c.rune) &&
                    !base::unicode::IsDigit(c.rune))
                    break;
                base::utf8::AppendRune(val, c.rune);
                i += c.size;
            }
            push(sqlTokType::Ident, std::move(val));
        } else {
            // One byte of lookahead for the two-character operators, 0 at the end of the text.
            // Since i has already passed the first character, the ++i in a case takes the second:
            // for "<=" at 4, i goes to 5 and then 6.
            char next = i + 1 < text.size() ? text[i + 1] : 0;
            i += d.size;
            switch (r) {
                case '!':
                    if (next == '=') {
                        push(sqlTokType::Ne, "!=");
                        ++i;
                    }
                    break;
                case '<':
                    if (next == '=') {
                        push(sqlTokType::Le, "<=");
                        ++i;
                    } else if (next == '>') {
                        push(sqlTokType::Ne, "<>");
                        ++i;
                    } else {
                        push(sqlTokType::Lt, "<");
                    }
                    break;
                case '>':
                    if (next == '=') {
                        push(sqlTokType::Ge, ">=");
                        ++i;
                    } else {
                        push(sqlTokType::Gt, ">");
                    }
                    break;
                case '(':
                    push(sqlTokType::LParen, "(");
                    break;
                case ')':
                    push(sqlTokType::RParen, ")");
                    break;
                case ',':
                    push(sqlTokType::Comma, ",");
                    break;
                case '.':
                    push(sqlTokType::Dot, ".");
                    break;
                case '*':
                    push(sqlTokType::Star, "*");
                    break;
                case '+':
                    push(sqlTokType::Plus, "+");
                    break;
                case '-':
                    push(sqlTokType::Minus, "-");
                    break;
                case '/':
                    push(sqlTokType::Slash, "/");
                    break;
                case '%':
                    push(sqlTokType::Percent, "%");
                    break;
                case ';':
                    push(sqlTokType::Semicolon, ";");
                    break;
                case '=':
                    push(sqlTokType::Eq, "=");
                    break;
                default:
                    break;  // any other character is skipped
            }
        }
    }
    // peek falls back on tokens.back() and advance stops at End, so this token must be there even
    // for an empty text.
    push(sqlTokType::End, "");
    return out;
}

SQLParser::SQLParser(std::string_view text) : tokens(sqlTokenize(text)) {}

const sqlToken& SQLParser::peek() const {
    return pos < tokens.size() ? tokens[pos] : tokens.back();
}

// Stays on End, so reading too far keeps giving End instead of running off the list. The reference
// remains valid after the cursor moves, because the tokens aren't changed after construction;
// parsePrimary and parseColumnDef rely on that.
const sqlToken& SQLParser::advance() {
    const sqlToken& t = peek();
    if (t.typ != sqlTokType::End) ++pos;
    return t;
}

// Consumes the word only if it matches, ignoring case. Callers that drop the result treat the word
// as optional. A quoted 'from' is a String token and so doesn't match FROM.
bool SQLParser::matchIdent(std::string_view word) {
    const sqlToken& t = peek();
    if (t.typ != sqlTokType::Ident || !equalFold(t.val, word)) return false;
    advance();
    return true;
}

Result<void> SQLParser::expectIdent(std::string_view word) {
    if (matchIdent(word)) return {};
    return parseError(base::Sprintf("expected '%s', got '%s'", word, peek().val));
}

// The token is consumed even when it is the wrong one, which does no harm as the error ends the
// parse.
Result<void> SQLParser::expect(sqlTokType kind) {
    const sqlToken& t = advance();
    if (t.typ == kind) return {};
    return parseError(base::Sprintf("expected token %d, got '%s'", static_cast<int>(kind), t.val));
}

// Consumes the statement's keyword, which parseStatement has looked at but left in place.
Statement SQLParser::start(StmtType type) {
    advance();
    Statement st;
    st.Type = type;
    return st;
}

std::string SQLParser::name() {
    return advance().val;
}

int64_t SQLParser::integerAfter() {
    return truncToInt(advance().num);
}

// Bounds the recursion of the parser itself. The depth in node() can't do that: a run of opening
// parentheses recurses without making a node. Each successful call needs a leave(), also when the
// parse in between fails, so callers store the result, leave, and look at the error afterwards.
Result<void> SQLParser::enter() {
    if (nesting_ >= kMaxParseNesting)
        return parseError(
            base::Sprintf("expression nested too deeply (more than %d levels)", kMaxParseNesting));
    ++nesting_;
    return {};
}

// Records the height of a finished node as one more than its tallest child, and refuses a tree
// that is too high. In a + b + c the leaves have 1, a + b has 2 and the whole 3. This is needed
// besides enter(), because chain builds such a tree in a loop without recursing deeper. The limit
// is the one validateOn applies.
Result<ExprPtr> SQLParser::node(ExprPtr e) {
    int d = 0;
    auto child = [&](const ExprPtr& c) {
        if (!c) return;
        auto it = depth_.find(c.get());
        d = std::max(d, it == depth_.end() ? 1 : it->second);
    };
    child(e->Left);
    child(e->Right);
    for (const auto& a : e->Args) child(a);
    if (d + 1 > kMaxExprDepth)
        return parseError(
            base::Sprintf("expression nested too deeply (more than %d levels)", kMaxExprDepth));
    // Keyed by address, which holds while the owning pointer moves from parent to parent.
    // Assignment is needed rather than insertion: parseInsert and parseUpdate move expressions out
    // of their nodes, whose freed addresses may be used again by later ones.
    depth_[e.get()] = d + 1;
    return e;
}

Result<Statement> SQLParser::Parse() {
    Statement st = TRY(parseStatement());
    while (peek().typ == sqlTokType::Semicolon) advance();
    // Trailing semicolons have been skipped, so whatever is left is a second statement or a clause
    // that the statement's method didn't recognise.
    if (peek().typ != sqlTokType::End)
        return parseError(base::Sprintf("unexpected token after statement: '%s'", peek().val));
    return st;
}

// Only looks at the first word for the statements with a method of their own, as start() consumes
// it. The transaction words below have no such method and advance here.
Result<Statement> SQLParser::parseStatement() {
    const sqlToken& first = peek();
    if (first.typ != sqlTokType::Ident)
        return parseError(base::Sprintf("expected SQL keyword, got '%s'", first.val));
    std::string word = upper(first.val);
    if (word == "SELECT") return parseSelect();
    if (word == "INSERT") return parseInsert();
    if (word == "UPDATE") return parseUpdate();
    if (word == "DELETE") return parseDelete();
    if (word == "CREATE") return parseCreate();
    if (word == "DROP") return parseDrop();
    if (word == "SHOW") return parseShow();
    if (word == "DESCRIBE" || word == "DESC") return parseDescribe();
    Statement st;
    if (word == "BEGIN") {
        advance();
        // Accepts BEGIN, BEGIN TRANSACTION and BEGIN WORK alike.
        if (!matchIdent("TRANSACTION")) matchIdent("WORK");
        st.Type = StmtType::Begin;
    } else if (word == "COMMIT") {
        advance();
        st.Type = StmtType::Commit;
    } else if (word == "ROLLBACK") {
        advance();
        st.Type = StmtType::Rollback;
    } else if (word == "CHECKPOINT") {
        advance();
        st.Type = StmtType::Checkpoint;
    } else {
        return parseError(base::Sprintf("unknown statement: %s", word));
    }
    return st;
}

// Takes the clauses in one fixed order, each recognised by its keyword. One that comes too late
// isn't read: in LIMIT 5 WHERE a = 1 the method returns at WHERE, and Parse reports it as
// unexpected.
Result<Statement> SQLParser::parseSelect() {
    Statement st = start(StmtType::Select);
    st.Distinct = matchIdent("DISTINCT");
    for (;;) {
        st.SelectExprs.push_back(TRY(parseExpr()));
        if (matchIdent("AS")) advance();  // the alias names nothing
        if (peek().typ != sqlTokType::Comma) break;
        advance();
    }
    TRY(expectIdent("FROM"));
    st.Table = name();
    bool join = matchIdent("JOIN");
    // INNER JOIN and JOIN mean the same. Without ON the condition stays null, and joinRows then
    // pairs the rows of both tables subject to the WHERE alone.
    if (!join && matchIdent("INNER")) {
        matchIdent("JOIN");
        join = true;
    }
    if (join) {
        st.JoinTable = name();
        if (matchIdent("ON")) st.JoinCond = TRY(parseExpr());
    }
    if (matchIdent("WHERE")) st.Where = TRY(parseExpr());
    if (matchIdent("GROUP")) {
        matchIdent("BY");
        for (;;) {
            st.GroupBy.push_back(TRY(parseExpr()));
            if (peek().typ != sqlTokType::Comma) break;
            advance();
        }
    }
    if (matchIdent("HAVING")) st.Having = TRY(parseExpr());
    if (matchIdent("ORDER")) {
        matchIdent("BY");
        for (;;) {
            struct OrderBy key;
            key.Expr = TRY(parseExpr());
            // ASC is the default, so the word is consumed and sets nothing.
            if (matchIdent("DESC"))
                key.Desc = true;
            else
                matchIdent("ASC");
            st.OrderBy.push_back(std::move(key));
            if (peek().typ != sqlTokType::Comma) break;
            advance();
        }
    }
    if (matchIdent("LIMIT")) {
        st.Limit = integerAfter();
        // OFFSET is looked for only after a LIMIT.
        if (matchIdent("OFFSET")) st.Offset = integerAfter();
    }
    return st;
}

Result<Statement> SQLParser::parseInsert() {
    Statement st = start(StmtType::Insert);
    TRY(expectIdent("INTO"));
    st.Table = name();
    // The column list is optional. Left empty, it makes execInsert assign the values in the
    // table's column order.
    if (peek().typ == sqlTokType::LParen) {
        advance();
        for (;;) {
            st.Columns.push_back(name());
            if (peek().typ != sqlTokType::Comma) break;
            advance();
        }
        TRY(expect(sqlTokType::RParen));
    }
    TRY(expectIdent("VALUES"));
    // One turn for each parenthesised row, so VALUES (1, 2), (3, 4) gives two entries in Values.
    for (;;) {
        TRY(expect(sqlTokType::LParen));
        std::vector<Expr> row;
        for (;;) {
            // Values holds expressions themselves, not pointers, so the root is moved out of its
            // node. Its children stay where they are.
            row.push_back(std::move(*TRY(parseExpr())));
            if (peek().typ != sqlTokType::Comma) break;
            advance();
        }
        TRY(expect(sqlTokType::RParen));
        st.Values.push_back(std::move(row));
        if (peek().typ != sqlTokType::Comma) break;
        advance();
    }
    return st;
}

Result<Statement> SQLParser::parseUpdate() {
    Statement st = start(StmtType::Update);
    st.Table = name();
    TRY(expectIdent("SET"));
    for (;;) {
        SetClause sc;
        sc.Column = name();
        // The first = belongs to the clause and is consumed before the expression starts. In SET a
        // = b = c the value is therefore the comparison b = c.
        TRY(expect(sqlTokType::Eq));
        sc.Value = std::move(*TRY(parseExpr()));
        st.SetClauses.push_back(std::move(sc));
        if (peek().typ != sqlTokType::Comma) break;
        advance();
    }
    if (matchIdent("WHERE")) st.Where = TRY(parseExpr());
    return st;
}

Result<Statement> SQLParser::parseDelete() {
    Statement st = start(StmtType::Delete);
    TRY(expectIdent("FROM"));
    st.Table = name();
    if (matchIdent("WHERE")) st.Where = TRY(parseExpr());
    return st;
}

Result<Statement> SQLParser::parseCreate() {
    Statement st = start(StmtType::CreateTable);
    TRY(expectIdent("TABLE"));
    if (matchIdent("IF")) {
        matchIdent("NOT");
        matchIdent("EXISTS");
        st.IfNotExists = true;
    }
    st.Table = name();
    TRY(expect(sqlTokType::LParen));
    for (;;) {
        st.ColDefs.push_back(TRY(parseColumnDef()));
        if (peek().typ != sqlTokType::Comma) break;
        advance();
    }
    TRY(expect(sqlTokType::RParen));
    return st;
}

Result<Column> SQLParser::parseColumnDef() {
    Column col;
    col.Name = name();
    // A type name that ParseColType doesn't know gives a Text column rather than an error. A size
    // as in VARCHAR(20) is read past and not kept.
    std::string type = upper(advance().val);
    if (peek().typ == sqlTokType::LParen) {
        advance();  // "("
        advance();  // the size
        advance();  // ")", not checked
    }
    auto parsed = ParseColType(type);
    col.Type = parsed.ok() ? *parsed : ColType::Text;
    // The constraints may come in any order. The first word that isn't one ends the loop, as does
    // the comma or parenthesis after the column, and parseCreate then decides whether that token
    // fits.
    while (peek().typ == sqlTokType::Ident) {
        std::string word = upper(peek().val);
        if (word == "NOT") {
            advance();
            matchIdent("NULL");
            col.NotNull = true;
        } else if (word == "DEFAULT") {
            advance();
            const sqlToken& t = advance();
            col.Default =
                t.typ == sqlTokType::Number ? CellValue::Float(t.num) : CellValue::Text(t.val);
        } else if (word == "PRIMARY") {
            advance();
            matchIdent("KEY");
            col.PrimaryKey = true;
        } else if (word == "AUTOINCREMENT" || word == "AUTO_INCREMENT") {
            advance();
            col.AutoInc = true;
        } else {
            break;
        }
    }
    return col;
}

Result<Statement> SQLParser::parseDrop() {
    Statement st = start(StmtType::DropTable);
    TRY(expectIdent("TABLE"));
    if (matchIdent("IF")) {
        matchIdent("EXISTS");
        st.IfExists = true;
    }
    st.Table = name();
    return st;
}

Result<Statement> SQLParser::parseShow() {
    Statement st = start(StmtType::ShowTables);
    matchIdent("TABLES");
    return st;
}

Result<Statement> SQLParser::parseDescribe() {
    Statement st = start(StmtType::Describe);
    st.Table = name();
    return st;
}

// The entry for each complete expression, including those inside parentheses, argument lists and
// IN lists, so counting here covers those ways to recurse. The result is held while leave() runs,
// which keeps the count balanced on errors.
Result<ExprPtr> SQLParser::parseExpr() {
    TRY(enter());
    auto e = parseOr();
    leave();
    return e;
}

// Parses one level of left-associative operators: operand reads the next tighter level, and op
// consumes an operator of this level or returns an empty string. The tree so far becomes the left
// child each time, so 10 - 3 - 2 is (10 - 3) - 2 = 5 and not 10 - (3 - 2) = 9.
Result<ExprPtr> SQLParser::chain(Result<ExprPtr> (SQLParser::*operand)(),
                                 std::string (SQLParser::*op)()) {
    ExprPtr left = TRY((this->*operand)());
    for (std::string name = (this->*op)(); !name.empty(); name = (this->*op)()) {
        auto e = leaf(ExprType::Binary);
        e->Op = std::move(name);
        e->Left = std::move(left);
        e->Right = TRY((this->*operand)());
        left = TRY(node(std::move(e)));
    }
    return left;
}

std::string SQLParser::orOp() {
    return matchIdent("OR") ? "OR" : "";
}
std::string SQLParser::andOp() {
    return matchIdent("AND") ? "AND" : "";
}

std::string SQLParser::addOp() {
    sqlTokType t = peek().typ;
    return t == sqlTokType::Plus || t == sqlTokType::Minus ? advance().val : "";
}

// A star that follows an operand is multiplication. Where an operand is expected, parsePrimary
// reads it as the star of SELECT * instead.
std::string SQLParser::mulOp() {
    sqlTokType t = peek().typ;
    return t == sqlTokType::Star || t == sqlTokType::Slash || t == sqlTokType::Percent
               ? advance().val
               : "";
}

// OR is the loosest level and has AND expressions as operands, so a OR b AND c becomes a OR (b AND
// c).
Result<ExprPtr> SQLParser::parseOr() {
    return chain(&SQLParser::parseAnd, &SQLParser::orOp);
}
Result<ExprPtr> SQLParser::parseAnd() {
    return chain(&SQLParser::parseNot, &SQLParser::andOp);
}

// Binds more loosely than a comparison, so NOT a = b is NOT (a = b). A run of NOTs recurses here
// without passing through parseExpr, hence the separate enter() and leave().
Result<ExprPtr> SQLParser::parseNot() {
    if (!matchIdent("NOT")) return parseComparison();
    TRY(enter());
    auto operand = parseNot();
    leave();
    auto e = leaf(ExprType::Unary);
    e->Op = "NOT";
    e->Left = TRY(std::move(operand));
    return node(std::move(e));
}

// Reads one comparison at most. In a < b < c the second operator is left over and is rejected by
// whichever caller expected something else.
Result<ExprPtr> SQLParser::parseComparison() {
    ExprPtr a = TRY(parseAddition());
    if (matchIdent("IS")) {
        bool negated = matchIdent("NOT");
        matchIdent("NULL");
        auto e = leaf(ExprType::IsNull);
        e->Left = std::move(a);
        ExprPtr test = TRY(node(std::move(e)));
        if (!negated) return test;
        // IS NOT NULL has no node type of its own: it is NOT over the IsNull test.
        auto n = leaf(ExprType::Unary);
        n->Op = "NOT";
        n->Left = std::move(test);
        return node(std::move(n));
    }
    if (matchIdent("BETWEEN")) {
        auto e = leaf(ExprType::Between);
        e->Left = std::move(a);
        // The bounds are read one level below comparisons and so can't take in the AND between
        // them. In x BETWEEN 1 AND 5 AND y = 2, Args holds 1 and 5, and the second AND is left to
        // parseAnd.
        e->Args.push_back(TRY(parseAddition()));
        matchIdent("AND");
        e->Args.push_back(TRY(parseAddition()));
        return node(std::move(e));
    }
    if (matchIdent("IN")) {
        auto e = leaf(ExprType::In);
        e->Left = std::move(a);
        TRY(expect(sqlTokType::LParen));
        for (;;) {
            // List items are full expressions. At least one is required, as an immediate closing
            // parenthesis isn't an operand.
            e->Args.push_back(TRY(parseExpr()));
            if (peek().typ != sqlTokType::Comma) break;
            advance();
        }
        TRY(expect(sqlTokType::RParen));
        return node(std::move(e));
    }
    if (matchIdent("LIKE")) {
        auto e = leaf(ExprType::Like);
        e->Left = std::move(a);
        e->Right = TRY(parseAddition());
        return node(std::move(e));
    }
    std::string op;
    switch (peek().typ) {
        case sqlTokType::Eq:
            op = "=";
            break;
        case sqlTokType::Ne:
            // Covers both != and <>, so the executor sees one spelling.
            op = "!=";
            break;
        case sqlTokType::Lt:
            op = "<";
            break;
        case sqlTokType::Le:
            op = "<=";
            break;
        case sqlTokType::Gt:
            op = ">";
            break;
        case sqlTokType::Ge:
            op = ">=";
            break;
        default:
            // No operator follows, so the operand alone is the result. This is the path of plain
            // values and arithmetic.
            return a;
    }
    advance();
    auto e = leaf(ExprType::Binary);
    e->Op = op;
    e->Left = std::move(a);
    e->Right = TRY(parseAddition());
    return node(std::move(e));
}

Result<ExprPtr> SQLParser::parseAddition() {
    return chain(&SQLParser::parseMultiplication, &SQLParser::addOp);
}

Result<ExprPtr> SQLParser::parseMultiplication() {
    return chain(&SQLParser::parseUnary, &SQLParser::mulOp);
}

// The minus applies to a primary and so binds tighter than multiplication: -a * b is (-a) * b.
Result<ExprPtr> SQLParser::parseUnary() {
    if (peek().typ != sqlTokType::Minus) return parsePrimary();
    advance();
    auto e = leaf(ExprType::Unary);
    e->Op = "-";
    e->Left = TRY(parsePrimary());
    return node(std::move(e));
}

Result<ExprPtr> SQLParser::parsePrimary() {
    const sqlToken& t = peek();
    switch (t.typ) {
        case sqlTokType::Ident: {
            // The upper-case copy serves for the keywords and for function names, so count(x) has
            // the FuncName COUNT. A column name comes from ident and keeps the spelling of the
            // text.
            std::string word = upper(t.val);
            if (word == "NULL") {
                advance();
                return node(literal(CellValue()));
            }
            if (word == "TRUE" || word == "FALSE") {
                advance();
                return node(literal(CellValue::Bool(word == "TRUE")));
            }
            std::string ident = advance().val;
            // A parenthesis right after a name makes it a function call. Its arguments may be
            // absent, which the next test handles before parseExpr would fail on the closing
            // parenthesis.
            if (peek().typ == sqlTokType::LParen) {
                advance();
                auto e = leaf(ExprType::Func);
                e->FuncName = std::move(word);
                if (peek().typ == sqlTokType::RParen) {
                    advance();
                    return node(std::move(e));
                }
                for (;;) {
                    e->Args.push_back(TRY(parseExpr()));
                    if (peek().typ != sqlTokType::Comma) break;
                    advance();
                }
                TRY(expect(sqlTokType::RParen));
                return node(std::move(e));
            }
            auto e = leaf(ExprType::ColumnRef);
            if (peek().typ == sqlTokType::Dot) {
                advance();
                e->ColName = advance().val;
                // In t.id the first word turns out to be the table once the point is seen, so
                // ident becomes the qualifier.
                e->Qualifier = std::move(ident);
            } else {
                e->ColName = std::move(ident);
            }
            return node(std::move(e));
        }
        case sqlTokType::Number: {
            const sqlToken& n = advance();
            // A point makes the literal a float, even in 2.0. Without one, 9007199254740993 is
            // read from its digits, where the double would give 9007199254740992.
            if (n.val.find('.') != std::string::npos) return node(literal(CellValue::Float(n.num)));
            // Digits are read exactly, so integers beyond 2^53 keep every digit.
            if (auto v = base::strconv::ParseIntSaturating(n.val, 10); v.ok())
                return node(literal(CellValue::Int(*v)));
            return node(literal(CellValue::Int(truncToInt(n.num))));
        }
        case sqlTokType::String:
            return node(literal(CellValue::Text(advance().val)));
        case sqlTokType::LParen: {
            advance();
            // Parentheses make no node: the shape of the tree holds the grouping, so in (a + b) *
            // c the sum is simply the left child.
            ExprPtr inner = TRY(parseExpr());
            TRY(expect(sqlTokType::RParen));
            return inner;
        }
        case sqlTokType::Star:
            advance();
            return node(leaf(ExprType::Star));
        default:
            break;
    }
    // The offending token wasn't consumed. An expression that ends too early reports End, whose
    // text is empty.
    return parseError(base::Sprintf("unexpected token in expression: '%s'", t.val));
}

}  // namespace zelko::db
