// The parser's record, its entry point and the statement grammar. Nothing here reports an
// error but nesting past the limits: punctuation the grammar wants is taken when it is there
// and assumed when it is not, and a statement that consumed nothing drops one token.

#include <cstring>
#include <utility>

#include "base/fmt.h"
#include "web/js/parser.h"
#include "web/js/parser_internal.h"

namespace zelko::js {

// Runs a script from text to a checked tree: Parse fills the line table, sets the token budget,
// drives the recursive descent, then bounds the tree's height before names are shared. Statement
// parsers look at tok and peek, consume through next and expect, and return with tok on the first
// token they did not use. Failure is a flag in the shared context, not a return code: once it is
// set, next yields only tokEOF, so the loops run out and Parse turns the flag into an error.
const base::Error& ErrNestingTooDeep() {
    static const base::Error err =
        base::Error::New("js: syntax error: nesting too deep", base::ErrorCode::OutOfRange);
    return err;
}

// Stands for two refusals in Parse: a source too long for 32-bit offsets and a token budget that
// ran out.
const base::Error& ErrTooComplex() {
    static const base::Error err =
        base::Error::New("js: syntax error: script too complex", base::ErrorCode::OutOfRange);
    return err;
}

namespace {

// Holds the offset of the first character of each line, starting with 0 for the first. For
// "a\nb\n" the result is 0, 2, 4, the last being the empty line after the final newline.
std::vector<uint32_t> lineStarts(std::string_view src) {
    std::vector<uint32_t> starts{0};
    for (size_t i = src.find('\n'); i != std::string_view::npos; i = src.find('\n', i + 1)) {
        if (i + 1 > UINT32_MAX) break;
        starts.push_back(static_cast<uint32_t>(i + 1));
    }
    return starts;
}

// Keeps the plain error as the cause, so the line number in the message does not hide which limit
// was hit.
base::Error refused(const base::Error& why, const Program& prog, uint32_t pos) {
    return base::Error::WithCause(base::Sprintf("%s at line %d", why.Message(), prog.Line(pos)),
                                  why);
}

// The height of the tree, walked with a stack of its own: chains such as a + b + c grow the
// tree without nesting in the text, and the walk must not recurse over them.
base::Result<void> checkHeight(const Program& prog) {
    std::vector<std::pair<const node*, int>> stack{{prog.root, 1}};
    std::vector<const node*> kids;
    while (!stack.empty()) {
        // The pair is copied out before pop_back destroys it.
        const auto [n, depth] = stack.back();
        stack.pop_back();
        if (depth > kMaxTreeHeight) return refused(ErrNestingTooDeep(), prog, n->pos);
        // The vector is reused from node to node, so the previous node's children must go first.
        kids.clear();
        children(*n, kids);
        for (const node* k : kids) stack.push_back({k, depth + 1});
    }
    return {};
}

}  // namespace

base::Result<std::unique_ptr<Program>> Parse(std::string_view src) {
    auto prog = std::make_unique<Program>();
    // Positions are 32-bit offsets, and the memory of attempts is keyed by them.
    if (src.size() >= UINT32_MAX) return refused(ErrTooComplex(), *prog, 0);
    // Must come before any refusal that names a position, since refused asks the program for the
    // line.
    prog->SetLineStarts(lineStarts(src));
    internal::parseContext ctx(*prog);
    // The budget grows linearly with the source. It bounds tokens read, not tokens present, so
    // text read again after a restore is paid for again.
    ctx.tokenBudget = kMinTokenBudget + kMaxTokensPerByte * uint64_t{src.size()};
    internal::parser p(newLexer(src), ctx);
    prog->root = p.parse();
    if (ctx.failed) {
        return refused(ctx.tooComplex ? ErrTooComplex() : ErrNestingTooDeep(), *prog, ctx.failPos);
    }
    // Comes only after the failure check, and before ShareNames, which thus sees only trees within
    // the height limit.
    TRY(checkHeight(*prog));
    ShareNames(prog->root);
    return prog;
}

}  // namespace zelko::js

namespace zelko::js::internal {

namespace {

// This and the next two are stop conditions for readStmts, which tests for tokEOF itself.
bool endsBlock(tokenKind k) {
    return k == tokRBrace;
}

bool endsCase(tokenKind k) {
    return k == tokRBrace || k == tokCase || k == tokDefault;
}

// At the top level no token closes the list, so a stray "}" does not end the script.
bool endsNothing(tokenKind) {
    return false;
}

}  // namespace

// The depth rises even when the limit is passed, because the destructor lowers it in every case.
// Exactly kMaxNesting levels are allowed, and the next one fails the parse.
nest::nest(parser& p) : p_(p) {
    if (++p_.ctx_.depth > kMaxNesting) p_.fail();
}

nest::~nest() {
    --p_.ctx_.depth;
}

// The first call only moves the blank peek into tok and lexes the first token into peek; the
// second brings that token into tok. The count is then reset so that the first token is number 0.
parser::parser(lexer lx, parseContext& ctx) : l(lx), ctx_(ctx) {
    next();
    next();
    tokNo = 0;
}

// Shifts the two-token window by one. After a failure tokNo stands still and both tokens are
// tokEOF at the last position, so every loop that tests for tokEOF ends.
void parser::next() {
    if (ctx_.failed) {
        tok = token{.kind = tokEOF, .val = {}, .pos = tok.pos};
        peek = tok;
        return;
    }
    // The count lives in the context and is never wound back, so the parsers that share the
    // context share one budget.
    if (++ctx_.tokens > ctx_.tokenBudget) {
        ctx_.tooComplex = true;
        fail();
        return;
    }
    tok = std::move(peek);
    peek = l.lex();
    ++tokNo;
}

void parser::expect(tokenKind kind) {
    if (tok.kind == kind) next();
}

parserState parser::save() const {
    return parserState{l, tok, peek, tokNo};
}

// The lexer has already run past both tokens, so the lexer, tok, peek and tokNo must be put back
// together or the stream would skip or repeat tokens.
void parser::restore(const parserState& s) {
    // After a failure the parser stays at the end: nothing may start reading again.
    if (ctx_.failed) return;
    l = s.l;
    tok = s.tok;
    peek = s.peek;
    tokNo = s.tokNo;
}

void parser::fail() {
    // Only the first failure sets the position that Parse reports. The flag is set before next is
    // called, which ends the mutual calls between next and fail when the budget runs out.
    if (!ctx_.failed) {
        ctx_.failed = true;
        ctx_.failPos = tok.pos;
    }
    next();
}

// Leaves the stopping token for the caller. A null statement, such as a lone semicolon, adds
// nothing to the list, and a turn without progress drops one token.
void parser::readStmts(nodeList& out, bool (*stop)(tokenKind)) {
    while (tok.kind != tokEOF && !stop(tok.kind)) {
        const uint64_t start = tokNo;
        if (node* s = parseStmt()) out.push_back(s);
        if (tokNo == start) next();
    }
}

progNode* parser::parse() {
    auto* prog = make<progNode>(tok.pos);
    readStmts(prog->stmts, endsNothing);
    return prog;
}

// Null is a normal result for an empty statement as well as the sign of a failed parse, so callers
// that store it must accept null.
node* parser::parseStmt() {
    nest level(*this);
    if (!level) return nullptr;
    const uint32_t pos = tok.pos;
    switch (tok.kind) {
        case tokIdent:
            // Needs peek, since a name followed by a colon is a label while any other name begins
            // an expression. The two next calls skip the name and the colon.
            if (peek.kind == tokColon) {
                auto* n = make<labeledNode>(pos);
                n->label = std::string(tok.val);
                next();
                next();
                n->body = parseStmt();
                return n;
            }
            // Here async is plain identifier text, and it is a modifier only directly before
            // function. Skipping it leaves tok where parseFuncDecl expects it.
            if (tok.val == "async" && peek.kind == tokFunction) {
                next();
                fnDeclNode* f = parseFuncDecl();
                f->isAsync = true;
                return f;
            }
            return parseExprStmt();
        case tokLBrace:
            return parseBlock();
        case tokSemi:
            next();
            return nullptr;
        case tokVar:
        case tokConst:
            return parseVarDecl();
        case tokIf:
            return parseIf();
        case tokFor:
            return parseFor();
        case tokWhile:
            return parseWhile();
        case tokDo:
            return parseDoWhile();
        case tokReturn:
            return parseReturn();
        case tokFunction:
            return parseFuncDecl();
        case tokTry:
            return parseTry();
        case tokSwitch:
            return parseSwitch();
        case tokThrow: {
            next();
            auto* n = make<throwNode>(pos);
            n->expr = parseAssign();
            expect(tokSemi);
            return n;
        }
        case tokBreak:
        case tokContinue: {
            const bool isBreak = tok.kind == tokBreak;
            next();
            std::string label;
            if (tok.kind == tokIdent) {
                label = std::string(tok.val);
                next();
            }
            expect(tokSemi);
            if (isBreak) {
                auto* n = make<breakNode>(pos);
                n->label = std::move(label);
                return n;
            }
            auto* n = make<continueNode>(pos);
            n->label = std::move(label);
            return n;
        }
        case tokClass:
            return parseClass();
        default:
            return parseExprStmt();
    }
}

node* parser::parseExprStmt() {
    node* e = parseAssign();
    expect(tokSemi);
    return e;
}

// Must give back a single node. So var a = 1 returns its varNode alone, while var a = 1, b returns
// a progNode holding two.
node* parser::parseVarDecl() {
    const uint32_t pos = tok.pos;
    next();
    nodeList decls = parseVarList();
    expect(tokSemi);
    if (decls.size() == 1) return decls[0];
    auto* group = make<progNode>(pos);
    group->stmts = std::move(decls);
    return group;
}

// Holds at least one entry, because parseDeclarator returns a varNode even when it finds nothing
// to bind.
nodeList parser::parseVarList() {
    nodeList decls{parseDeclarator()};
    while (tok.kind == tokComma) {
        next();
        decls.push_back(parseDeclarator());
    }
    return decls;
}

varNode* parser::parseDeclarator() {
    auto* v = make<varNode>(tok.pos);
    if (tok.kind == tokIdent) {
        v->name = std::string(tok.val);
        next();
    } else if (tok.kind == tokLBrace || tok.kind == tokLBracket) {
        v->pat = parsePattern();
    }
    if (tok.kind == tokAssign) {
        next();
        v->init = parseAssign();
    }
    return v;
}

node* parser::parseIf() {
    auto* n = make<ifNode>(tok.pos);
    next();
    expect(tokLParen);
    n->cond = parseAssign();
    expect(tokRParen);
    // An else goes to the nearest if, since the inner statement is read first. In if (a) if (b) x;
    // else y; the inner parseIf has taken the else before this call returns. The branch is null
    // for an empty statement.
    n->then = parseStmt();
    if (tok.kind == tokElse) {
        next();
        n->els = parseStmt();
    }
    return n;
}

// Tells the loop forms apart by what follows the first binding. A counting loop leaves each branch
// below with its first semicolon consumed, so the condition comes next.
node* parser::parseFor() {
    const uint32_t pos = tok.pos;
    next();
    expect(tokLParen);
    node* init = nullptr;
    if (tok.kind == tokSemi) {
        next();
    } else if (tok.kind == tokVar || tok.kind == tokConst) {
        next();
        if (tok.kind == tokLBrace || tok.kind == tokLBracket) {
            const uint32_t declPos = tok.pos;
            node* pat = parsePattern();
            // A null result means that neither in nor of follows and that nothing was consumed, so
            // the same pattern can go on as an ordinary declaration.
            if (node* loop = forInOfTail("", pat, pos)) return loop;
            auto* v = make<varNode>(declPos);
            v->pat = pat;
            if (tok.kind == tokAssign) {
                next();
                v->init = parseAssign();
            }
            init = v;
            expect(tokSemi);
        } else {
            auto* first = make<varNode>(tok.pos);
            if (tok.kind == tokIdent) {
                first->name = std::string(tok.val);
                next();
            }
            // The name was read on its own, not through parseAssign, so that in or of is still the
            // current token here.
            if (node* loop = forInOfTail(first->name, nullptr, pos)) return loop;
            if (tok.kind == tokAssign) {
                next();
                first->init = parseAssign();
            }
            nodeList decls{first};
            while (tok.kind == tokComma) {
                next();
                auto* v = make<varNode>(tok.pos);
                if (tok.kind == tokIdent) {
                    v->name = std::string(tok.val);
                    next();
                }
                if (tok.kind == tokAssign) {
                    next();
                    v->init = parseAssign();
                }
                decls.push_back(v);
                // A declarator without a name means the list is broken, so reading it stops here.
                if (v->name.empty()) break;
            }
            expect(tokSemi);
            if (decls.size() == 1) {
                init = first;
            } else {
                auto* group = make<progNode>(first->pos);
                group->stmts = std::move(decls);
                init = group;
            }
        }
    } else if (tok.kind == tokIdent &&
               (peek.kind == tokIn || (peek.kind == tokIdent && peek.val == "of"))) {
        // The peek test has already found in or of, so forInOfTail can return null here only if
        // the parse has failed.
        const std::string name(tok.val);
        next();
        return forInOfTail(name, nullptr, pos);
    } else {
        init = parseAssign();
        expect(tokSemi);
    }
    auto* n = make<forNode>(pos);
    n->init = init;
    // Either part may be missing. For for (;;) the first semicolon went with init, this test sees
    // the second and skips cond, and the next one sees ")" and skips incr.
    if (tok.kind != tokSemi) n->cond = parseAssign();
    expect(tokSemi);
    if (tok.kind != tokRParen) n->incr = parseAssign();
    expect(tokRParen);
    n->body = parseLoopBody();
    return n;
}

// Expects tok just after the loop's binding. One node type serves both loops, with a flag for of,
// which is recognised by its text because it arrives as an identifier.
node* parser::forInOfTail(std::string_view name, node* pat, uint32_t pos) {
    bool of = false;
    if (tok.kind == tokIdent && tok.val == "of") {
        of = true;
    } else if (tok.kind != tokIn) {
        return nullptr;
    }
    next();
    auto* n = make<forInNode>(pos);
    n->name = std::string(name);
    n->pat = pat;
    n->of = of;
    n->obj = parseAssign();
    expect(tokRParen);
    n->body = parseLoopBody();
    return n;
}

// Flattens a braced body into the list, so { a; } and a; give the same body, and an empty
// statement gives an empty one.
nodeList parser::parseLoopBody() {
    if (tok.kind == tokLBrace) return parseBlockList();
    nodeList body;
    if (node* s = parseStmt()) body.push_back(s);
    return body;
}

node* parser::parseWhile() {
    auto* n = make<whileNode>(tok.pos);
    next();
    expect(tokLParen);
    n->cond = parseAssign();
    expect(tokRParen);
    n->body = parseLoopBody();
    return n;
}

node* parser::parseDoWhile() {
    auto* n = make<whileNode>(tok.pos);
    // Shares whileNode with the plain while loop; this flag marks that the body comes before the
    // test.
    n->post = true;
    next();
    n->body = parseLoopBody();
    expect(tokWhile);
    expect(tokLParen);
    n->cond = parseAssign();
    expect(tokRParen);
    expect(tokSemi);
    return n;
}

node* parser::parseReturn() {
    auto* n = make<returnNode>(tok.pos);
    next();
    // A closing brace also ends a bare return, so { return } leaves the brace for the block.
    if (tok.kind != tokSemi && tok.kind != tokRBrace) n->expr = parseAssign();
    expect(tokSemi);
    return n;
}

fnDeclNode* parser::parseFuncDecl() {
    auto* f = make<fnDeclNode>(tok.pos);
    readFunction(f->name, f->params, f->body);
    return f;
}

// The first next skips the current token unchecked, so the caller must stand on the function
// keyword. For an anonymous function, name is left as it was.
void parser::readFunction(std::string& name, std::vector<param>& params, nodeList& body) {
    next();
    if (tok.kind == tokIdent) {
        name = std::string(tok.val);
        next();
    }
    params = parseParams();
    body = parseBlockList();
}

std::vector<param> parser::parseParams() {
    expect(tokLParen);
    std::vector<param> params = parseParamList();
    expect(tokRParen);
    return params;
}

// Stops at ")" without taking it, which parseParams does.
std::vector<param> parser::parseParamList() {
    std::vector<param> params;
    while (tok.kind != tokRParen && tok.kind != tokEOF) {
        const uint64_t start = tokNo;
        param p;
        if (tok.kind == tokEllipsis) {
            next();
            p.rest = true;
        }
        (void)readBinding(p, patternMode::lenient);
        readDefault(p);
        // A parameter that bound nothing is dropped together with any default it had. If no token
        // was consumed either, the last step of the loop skips one.
        if (!p.name.empty() || p.pat != nullptr) params.push_back(std::move(p));
        if (tok.kind == tokComma) next();
        if (tokNo == start) next();
    }
    return params;
}

node* parser::parseSwitch() {
    auto* n = make<switchNode>(tok.pos);
    next();
    expect(tokLParen);
    n->disc = parseAssign();
    expect(tokRParen);
    expect(tokLBrace);
    while (tok.kind != tokRBrace && tok.kind != tokEOF) {
        const tokenKind head = tok.kind;
        // The token is taken before it is known to be a case, so stray tokens between cases are
        // skipped one at a time and the loop always advances.
        next();
        switchCase c;
        if (head == tokCase) {
            c.test = parseAssign();
            expect(tokColon);
        } else if (head == tokDefault) {
            expect(tokColon);
            c.isDefault = true;
        } else {
            continue;
        }
        // Stops before the next case, default or "}". In case 1: case 2: x; the first case
        // therefore gets an empty body and the second gets x, which keeps the fall-through visible
        // in the tree.
        readStmts(c.body, endsCase);
        n->cases.push_back(std::move(c));
    }
    expect(tokRBrace);
    return n;
}

node* parser::parseTry() {
    auto* n = make<tryNode>(tok.pos);
    next();
    n->body = parseBlockList();
    if (tok.kind == tokCatch) {
        next();
        // Recorded separately because catch {} has neither a parameter nor statements to show that
        // it was there.
        n->hasCatch = true;
        if (tok.kind == tokLParen) {
            next();
            if (tok.kind == tokIdent) {
                n->catchParam = std::string(tok.val);
                next();
            }
            expect(tokRParen);
        }
        n->catchBody = parseBlockList();
    }
    if (tok.kind == tokFinally) {
        next();
        n->finallyBody = parseBlockList();
    }
    return n;
}

blockNode* parser::parseBlock() {
    auto* b = make<blockNode>(tok.pos);
    b->stmts = parseBlockList();
    return b;
}

// Inner blocks take their own closing braces, so the "}" that stops the list belongs to this
// block. At the end of the text it is simply assumed.
nodeList parser::parseBlockList() {
    expect(tokLBrace);
    nodeList stmts;
    readStmts(stmts, endsBlock);
    expect(tokRBrace);
    return stmts;
}

}  // namespace zelko::js::internal
