#pragma once

// The recursive-descent parser behind Parse: its record, the state it shares with the parsers
// of template substitutions, and the memory of attempts that keeps arrow detection linear.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "web/js/ast.h"
#include "web/js/lexer.h"
#include "web/js/token.h"

namespace zelko::js::internal {

// Where a parser stands: enough to go back to it or to jump forward to it.
struct parserState {
    lexer l;
    token tok;
    token peek;
    uint64_t tokNo = 0;
};

// What one piece of parsing at a position gave, and where the parser stood afterwards. The
// token stream from a position is always the same, so the result is too.
struct memoEntry {
    node* result = nullptr;
    nodeList list;
    parserState after;
};

// An operator of levels 3 to 13 waiting for its right operand.
struct binaryPending {
    node* left;
    tokenKind op;
    int level;
    uint32_t pos;
};

// Shared by the parser of a script and the parsers of its template substitutions. Positions
// are offsets in the whole script, so the tables serve all of them.
struct parseContext {
    explicit parseContext(Program& p) : prog(p) {}

    Program& prog;
    // Nesting of counted constructs, and of templates in substitutions.
    int depth = 0;
    int templates = 0;
    // Arrow attempts under way: a result found inside one may be asked for again after it
    // fails and its text is read another way, so only then is it remembered.
    int trials = 0;
    // Set when nesting went too deep or the token budget ran out (`tooComplex`); from then on
    // every parser sees only tokEOF.
    bool failed = false;
    bool tooComplex = false;
    uint32_t failPos = 0;
    uint64_t tokens = 0;
    uint64_t tokenBudget = 0;

    // Keyed by the offset of the "(" (or of the template token).
    std::unordered_map<uint32_t, memoEntry> arrows;  // tryArrowParams; result none: failed
    std::unordered_map<uint32_t, memoEntry> parens;  // a parenthesised expression
    std::unordered_map<uint32_t, memoEntry> args;    // an argument list with its parentheses
    std::unordered_map<uint32_t, nodeList> templateParts;
    // The states to go back to of the arrow attempts under way, innermost last.
    std::vector<parserState> saved;
    // Pending operators of the binary levels, shared by every parseBinary under way.
    std::vector<binaryPending> operators;
};

// How a pattern treats a token it cannot use: dropped, or (in an arrow attempt) the end of
// the attempt.
enum class patternMode { lenient, attempt };

// A property or class key: a text, a computed key expression, or neither.
struct propKeyResult {
    std::string name;
    node* keyEx = nullptr;
};

class parser {
  public:
    // newParser: primed so that `tok` is the first token and `peek` the second.
    parser(lexer lx, parseContext& ctx);

    lexer l;
    token tok;
    token peek;
    uint64_t tokNo = 0;

    void next();
    void expect(tokenKind kind);

    progNode* parse();

    // Statements (parser_stmt.cpp).
    node* parseStmt();
    node* parseExprStmt();
    node* parseVarDecl();
    nodeList parseVarList();
    varNode* parseDeclarator();
    node* parseIf();
    node* parseFor();
    node* forInOfTail(std::string_view name, node* pat, uint32_t pos);
    nodeList parseLoopBody();
    node* parseWhile();
    node* parseDoWhile();
    node* parseReturn();
    fnDeclNode* parseFuncDecl();
    std::vector<param> parseParams();
    std::vector<param> parseParamList();
    node* parseSwitch();
    node* parseTry();
    blockNode* parseBlock();
    nodeList parseBlockList();

    // Expressions (parser_expr.cpp).
    node* parseAssign();
    node* parseExpr() { return parseAssign(); }
    node* parseCond();
    node* parseBinary();
    node* reduceBinary(node* right);
    node* parseExp();
    node* parseUnary();
    node* parsePostfix();
    bool postfixStep(node*& e, uint32_t pos);
    node* parseOptional(node* e, uint32_t pos);
    node* parsePrimary();
    node* parseLiteral();
    node* parseName();
    node* parseNew();
    node* parseTagged(node* tag, uint32_t pos);
    std::string propName();
    nodeList parseArgs();
    nodeList parseCallArgs();
    node* parseNewCallee();
    node* parseParen();
    node* parseArray();
    nodeList parseTemplate(std::string_view raw, uint32_t rawPos);
    fnExprNode* tryArrowParams();
    nodeList parseArrowBody();
    fnExprNode* parseFuncExpr();
    fnExprNode* arrowOfName(std::string name, uint32_t pos);

    // Object literals, classes and patterns (parser_object.cpp).
    propKeyResult propKey();
    node* parseObjectLiteral();
    classNode* parseClass();
    node* parsePattern(patternMode mode = patternMode::lenient);
    bool dropToken(patternMode mode);
    // The name or nested pattern a parameter or pattern target binds: a tokIdent or a pattern
    // at "{" or "["; any other token binds nothing and stays. False only when a pattern of an
    // attempt gave up.
    template <typename T>
    bool readBinding(T& t, patternMode mode) {
        if (tok.kind == tokIdent) {
            t.name = std::string(tok.val);
            next();
        } else if (tok.kind == tokLBrace || tok.kind == tokLBracket) {
            t.pat = parsePattern(mode);
            if (t.pat == nullptr && mode == patternMode::attempt) return false;
        }
        return true;
    }
    // A default value after "=", when there is one.
    template <typename T>
    void readDefault(T& t) {
        if (tok.kind != tokAssign) return;
        next();
        t.def = parseAssign();
    }
    // After "function": the optional name, the parameters and the body.
    void readFunction(std::string& name, std::vector<param>& params, nodeList& body);
    node* literalToPattern(const node* n);
    std::optional<patTarget> elemToTarget(const node* n);

  private:
    friend class nest;

    template <typename T>
    T* make(uint32_t pos) {
        return ctx_.prog.New<T>(pos);
    }
    parserState save() const;
    void restore(const parserState& s);
    void fail();
    fnExprNode* arrowAttempt();
    bool recall(std::unordered_map<uint32_t, memoEntry>& table, uint32_t pos, node*& result);
    void remember(std::unordered_map<uint32_t, memoEntry>& table, uint32_t pos, node* result,
                  const nodeList& list);
    void readStmts(nodeList& out, bool (*stop)(tokenKind));

    parseContext& ctx_;
};

// Counts one level of nesting for as long as it lives; past the limit the parse fails.
class nest {
  public:
    explicit nest(parser& p);
    ~nest();
    nest(const nest&) = delete;
    nest& operator=(const nest&) = delete;
    // False once the parse has failed: the caller gives up at once.
    explicit operator bool() const { return !p_.ctx_.failed; }

  private:
    parser& p_;
};

// The number a tokNum text spells.
double parseNumLit(std::string_view text);
// Whether a token of `kind` can begin a property or class key.
bool startsPropKey(tokenKind kind);

}  // namespace zelko::js::internal
