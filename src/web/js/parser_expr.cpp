// The expression grammar: assignment, the conditional, the binary levels, prefix and postfix
// operators, primary expressions, template literals and arrow functions.
//
// Arrow functions are found by trying to read a parameter list at "(" and going back when
// that fails. Each attempt, each parenthesised expression and each argument list read while
// an attempt is under way is remembered by its position, so that text read again after a
// failed attempt is not parsed again: nested attempts cost linear time, not exponential.

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>

#include "web/js/parser.h"
#include "web/js/parser_internal.h"

namespace zelko::js::internal {

namespace {

// The precedence level of a binary operator (3 "??" to 13 "*"), or 0.
int binaryLevel(tokenKind k) {
    // A kind without a case gives 0, which ends the loop in parseBinary. tokStarStar has no case
    // because parseExp reads it first, as part of an operand.
    switch (k) {
        case tokNullish:
            return 3;
        case tokOrOr:
            return 4;
        case tokAndAnd:
            return 5;
        case tokPipe:
            return 6;
        case tokCaret:
            return 7;
        case tokAmp:
            return 8;
        case tokEq:
        case tokNe:
        case tokStrictEq:
        case tokStrictNe:
            return 9;
        case tokLt:
        case tokGt:
        case tokLe:
        case tokGe:
        case tokIn:
        case tokInstanceof:
            return 10;
        case tokShl:
        case tokShr:
        case tokUShr:
            return 11;
        case tokPlus:
        case tokMinus:
            return 12;
        case tokStar:
        case tokSlash:
        case tokPercent:
            return 13;
        default:
            return 0;
    }
}

// Plus and minus also have a level in binaryLevel. Position decides between the two readings:
// parseUnary meets them where an operand should start, parseBinary after an operand has ended.
bool isUnaryOp(tokenKind k) {
    return k == tokPlus || k == tokMinus || k == tokNot || k == tokTilde || k == tokTypeof ||
           k == tokDelete || k == tokVoid;
}

}  // namespace

// Hexadecimal text is summed digit by digit, other forms go to strtod. "0x1F" gives 1, then 1 * 16
// + 15 = 31; a bare "0x" gives 0.
double parseNumLit(std::string_view text) {
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        uint64_t v = 0;
        for (char c : text.substr(2)) {
            // Letters sort above '9', and setting bit 0x20 folds upper case into lower, so 'F' and
            // 'f' both give 15. The digits must already be known to be hexadecimal, since nothing
            // is checked here.
            const uint64_t d = c <= '9' ? static_cast<uint64_t>(c - '0')
                                        : static_cast<uint64_t>((c | 0x20) - 'a' + 10);
            // The bound is tested before multiplying, because v * 16 + d would wrap around
            // silently. With "0x10000000000000000" v is 2^60 at the last digit, above the limit of
            // 2^60 - 1, so the value is clamped to the largest uint64_t.
            if (v > (std::numeric_limits<uint64_t>::max() - d) / 16) {
                v = std::numeric_limits<uint64_t>::max();
                break;
            }
            v = v * 16 + d;
        }
        return static_cast<double>(v);
    }
    // strtod reads the C locale's decimal point; nothing in the system changes the locale.
    const std::string copy(text);
    // strtod needs a terminating NUL, which a string_view does not promise, hence the copy.
    return std::strtod(copy.c_str(), nullptr);
}

// The left side is read as an ordinary expression first and turned into a target once "=" is seen,
// so no lookahead is needed. The right side recurses, which groups a = b = 3 as a = (b = 3).
node* parser::parseAssign() {
    nest level(*this);
    if (!level) return nullptr;
    const uint32_t pos = tok.pos;
    node* left = parseCond();
    if (tok.kind == tokAssign) {
        next();
        node* right = parseAssign();
        // A null left side has no kind to read. It borrows superNode, which has no case here, and
        // so ends in the default branch.
        switch (left == nullptr ? nodeKind::superNode : left->kind) {
            case nodeKind::identNode: {
                auto* n = make<assignNode>(pos);
                n->name = Cast<identNode>(*left).name;
                n->expr = right;
                return n;
            }
            case nodeKind::memberNode: {
                // The new node takes over the children of the member node, which itself does not
                // enter the tree.
                auto* m = &Cast<memberNode>(*left);
                auto* n = make<memberAssignNode>(pos);
                n->obj = m->obj;
                n->prop = m->prop;
                n->expr = right;
                return n;
            }
            case nodeKind::indexNode: {
                auto* i = &Cast<indexNode>(*left);
                auto* n = make<indexAssignNode>(pos);
                n->obj = i->obj;
                n->idx = i->idx;
                n->expr = right;
                return n;
            }
            case nodeKind::objectNode:
            case nodeKind::arrayNode: {
                // In [a, b] = c the left side has been read as an array literal. If it cannot be
                // turned into a pattern, the assignment is dropped, but its right side has already
                // been consumed.
                node* pat = literalToPattern(left);
                if (pat == nullptr) return nullptr;
                auto* n = make<destructureNode>(pos);
                n->pat = pat;
                n->expr = right;
                return n;
            }
            default:
                // Nothing to assign to: the whole assignment, right side included, goes.
                return nullptr;
        }
    }
    // tokEOF stands for "no compound assignment here". The three logical forms are stored under
    // their own token kind, the others under the kind that compoundOp gives.
    tokenKind op = tokEOF;
    if (tok.kind == tokNullishAssign || tok.kind == tokAndAssign || tok.kind == tokOrAssign) {
        op = tok.kind;
    } else {
        op = compoundOp(tok.kind);
    }
    if (op == tokEOF) return left;
    next();
    auto* n = make<compoundNode>(pos);
    // Unlike with plain "=", the left side is stored whatever its kind, null included, so code
    // that walks a compoundNode cannot assume a name, member or index.
    n->target = left;
    n->op = op;
    n->expr = parseAssign();
    return n;
}

node* parser::parseCond() {
    const uint32_t pos = tok.pos;
    node* test = parseBinary();
    if (tok.kind != tokQuestion) return test;
    next();
    auto* n = make<condNode>(pos);
    n->cond = test;
    // Both arms go through parseAssign, so a ? b : c ? d : e groups as a ? b : (c ? d : e), and
    // the depth of such chains is counted by the nest in parseAssign.
    n->t = parseAssign();
    expect(tokColon);
    n->f = parseAssign();
    return n;
}

// Levels 3 to 13 in one loop with a stack of pending operators instead of one call per
// level: the same left-grouped trees, and a single small frame however the operators mix.
// The stack is shared by the calls under way; this call owns the entries above `base`.
node* parser::parseBinary() {
    std::vector<binaryPending>& stack = ctx_.operators;
    // An operand in parentheses can start another parseBinary on the same stack. That call pops
    // down to its own base before it returns, so the entries of this call are on top again
    // afterwards.
    const size_t base = stack.size();
    uint32_t pos = tok.pos;
    node* right = parseExp();
    for (;;) {
        const int level = binaryLevel(tok.kind);
        if (level == 0) break;
        // Pending operators that bind at least as tightly are closed first; the equality gives
        // left grouping. In a - b * c - d the second minus (12) closes "*" (13), then the first
        // minus (12), and pushes a - b * c as its left operand. With ">" the tree would be a - (b
        // * c - d).
        while (stack.size() > base && stack.back().level >= level) {
            right = reduceBinary(right);
            // The joined operand starts where its left part started, so the position is taken from
            // the entry before it is popped.
            pos = stack.back().pos;
            stack.pop_back();
        }
        // Levels above `base` rise strictly, so this call never holds more than one per level.
        stack.push_back(binaryPending{right, tok.kind, level, pos});
        next();
        pos = tok.pos;
        right = parseExp();
    }
    // What is left rises in level from base to top, so closing from the top builds the tightest
    // operators first.
    while (stack.size() > base) {
        right = reduceBinary(right);
        stack.pop_back();
    }
    return right;
}

// Needs at least one pending entry and leaves it in place: the caller pops it, after reading its
// position if that is still wanted.
node* parser::reduceBinary(node* right) {
    const binaryPending& p = ctx_.operators.back();
    auto* b = make<binopNode>(p.pos);
    b->op = p.op;
    b->left = p.left;
    b->right = right;
    return b;
}

// The right side recurses, so 2 ** 3 ** 2 is 2 ** (3 ** 2). The left side comes from parseUnary,
// so a prefix operator before it is taken into the left operand.
node* parser::parseExp() {
    const uint32_t pos = tok.pos;
    node* left = parseUnary();
    if (tok.kind != tokStarStar) return left;
    // A level is taken only once "**" has been seen, so operands without it do not use up nesting.
    nest level(*this);
    if (!level) return left;
    next();
    auto* n = make<binopNode>(pos);
    n->op = tokStarStar;
    n->left = left;
    n->right = parseExp();
    return n;
}

node* parser::parseUnary() {
    const uint32_t pos = tok.pos;
    if (isUnaryOp(tok.kind)) {
        // Runs such as !!!x recurse here without passing through parseAssign, so each prefix
        // operator has to count a level of its own.
        nest level(*this);
        if (!level) return nullptr;
        auto* n = make<unaryNode>(pos);
        n->op = tok.kind;
        next();
        n->expr = parseUnary();
        return n;
    }
    if (tok.kind == tokAwait) {
        nest level(*this);
        if (!level) return nullptr;
        next();
        auto* n = make<awaitNode>(pos);
        n->expr = parseUnary();
        return n;
    }
    return parsePostfix();
}

node* parser::parsePostfix() {
    // Every step of a chain gets this same position, so in a.b(1).c the nodes all start at a. The
    // loop keeps long chains off the stack, though the tree still grows by one node per step.
    const uint32_t pos = tok.pos;
    node* e = parsePrimary();
    while (postfixStep(e, pos)) {
    }
    return e;
}

// One call, member, index, increment, tagged template or optional step on `e`; false when
// the current token extends nothing.
bool parser::postfixStep(node*& e, uint32_t pos) {
    switch (tok.kind) {
        case tokLParen: {
            auto* n = make<callNode>(pos);
            n->fn = e;
            e = n;
            n->args = parseCallArgs();
            return true;
        }
        case tokLBracket: {
            next();
            auto* n = make<indexNode>(pos);
            n->obj = e;
            e = n;
            n->idx = parseAssign();
            expect(tokRBracket);
            return true;
        }
        case tokDot: {
            next();
            auto* n = make<memberNode>(pos);
            n->obj = e;
            e = n;
            n->prop = propName();
            return true;
        }
        case tokInc:
        case tokDec: {
            // The prefix flag keeps its default here; parsePrimary sets it for ++x.
            auto* n = make<incDecNode>(pos);
            n->target = e;
            n->inc = tok.kind == tokInc;
            e = n;
            next();
            return true;
        }
        case tokTemplate:
            e = parseTagged(e, pos);
            return true;
        case tokOptChain:
            next();
            e = parseOptional(e, pos);
            return true;
        default:
            return false;
    }
}

// Called with "?." already consumed, and reads just the one step after it. In a?.b.c the ".c"
// becomes an ordinary memberNode whose object is the optMemberNode.
node* parser::parseOptional(node* e, uint32_t pos) {
    if (tok.kind == tokLParen) {
        auto* n = make<optCallNode>(pos);
        n->fn = e;
        n->args = parseCallArgs();
        return n;
    }
    if (tok.kind == tokLBracket) {
        next();
        auto* n = make<optIndexNode>(pos);
        n->obj = e;
        n->idx = parseAssign();
        expect(tokRBracket);
        return n;
    }
    auto* n = make<optMemberNode>(pos);
    n->obj = e;
    n->prop = propName();
    return n;
}

node* parser::parseTagged(node* tag, uint32_t pos) {
    // next() overwrites tok, so the token is copied first. The added 1 steps over the opening
    // backtick, making the position that of the first byte of the template's text.
    const token t = tok;
    next();
    auto* n = make<taggedTmplNode>(pos);
    n->tag = tag;
    n->parts = parseTemplate(t.val, t.pos + 1);
    return n;
}

std::string parser::propName() {
    // Words are accepted too, so a.delete is a member access. Any other token is left unread and
    // the name comes back empty.
    if (tok.kind != tokIdent && !isWordToken(tok)) return {};
    std::string name(tok.val);
    next();
    return name;
}

// Expects "=>" to be consumed already. The caller sets isAsync after this returns, so the flag is
// not yet set while the body is being parsed.
fnExprNode* parser::arrowOfName(std::string name, uint32_t pos) {
    auto* f = make<fnExprNode>(pos);
    param p;
    p.name = std::move(name);
    f->params.push_back(std::move(p));
    f->arrow = true;
    f->body = parseArrowBody();
    return f;
}

// The primary expressions, by the current token. The forms that hold texts or tokens have
// functions of their own, so that this frame, which every level of nesting passes through,
// stays small.
node* parser::parsePrimary() {
    const uint32_t pos = tok.pos;
    switch (tok.kind) {
        case tokNum:
        case tokStr:
        case tokRegex:
        case tokTemplate:
            return parseLiteral();
        case tokIdent:
            return parseName();
        case tokLParen:
            return parseParen();
        case tokLBrace:
            return parseObjectLiteral();
        case tokLBracket:
            return parseArray();
        case tokInc:
        case tokDec: {
            // The operand is read by parseUnary, not parseAssign, so this recursion needs its own
            // level. In ++a.b the target is the whole of a.b, because the postfix steps are taken
            // first.
            nest level(*this);
            if (!level) return nullptr;
            auto* n = make<incDecNode>(pos);
            n->inc = tok.kind == tokInc;
            n->pre = true;
            next();
            n->target = parseUnary();
            return n;
        }
        case tokFunction:
            return parseFuncExpr();
        case tokTrue:
        case tokFalse: {
            auto* n = make<boolNode>(pos);
            n->val = tok.kind == tokTrue;
            next();
            return n;
        }
        // These literals have no node and give the same null pointer as a token that starts no
        // expression. The difference is that here the token is consumed.
        case tokNull:
        case tokUndefined:
            next();
            return nullptr;
        case tokNew:
            return parseNew();
        case tokThis: {
            auto* n = make<identNode>(pos);
            n->name = "this";
            next();
            return n;
        }
        case tokClass:
            return parseClass();
        case tokSuper: {
            next();
            return make<superNode>(pos);
        }
        // The token stays unread, so a caller that loops must check for itself that it moves on,
        // as parseArray does with tokNo.
        default:
            return nullptr;
    }
}

node* parser::parseLiteral() {
    const uint32_t pos = tok.pos;
    switch (tok.kind) {
        case tokNum: {
            auto* n = make<numNode>(pos);
            n->val = parseNumLit(tok.val);
            next();
            return n;
        }
        case tokStr: {
            auto* n = make<strNode>(pos);
            n->val = std::string(tok.val);
            next();
            return n;
        }
        case tokRegex: {
            auto* n = make<regexNode>(pos);
            // The token holds the pattern, a NUL and the flags: "ab", NUL, "gi" splits into "ab"
            // and "gi". Without a NUL, find gives npos, the pattern is the whole value and the
            // flags stay empty.
            const size_t nul = tok.val.find('\0');
            n->pattern = std::string(tok.val.substr(0, nul));
            if (nul != std::string_view::npos) n->flags = std::string(tok.val.substr(nul + 1));
            next();
            return n;
        }
        // Of the kinds that parsePrimary sends here, only tokTemplate is left for this branch.
        default: {
            const token t = tok;
            next();
            auto* n = make<tmplNode>(pos);
            n->parts = parseTemplate(t.val, t.pos + 1);
            return n;
        }
    }
}

node* parser::parseName() {
    const uint32_t pos = tok.pos;
    // "async" arrives as a plain identifier, and the token after it decides its meaning. If none
    // of the three forms below follows, it is read as an ordinary name, so async => 1 is an arrow
    // function with a parameter called async.
    if (tok.val == "async") {
        if (peek.kind == tokIdent) {
            next();
            std::string name(tok.val);
            const uint32_t namePos = tok.pos;
            next();
            if (tok.kind == tokArrow) {
                next();
                fnExprNode* f = arrowOfName(std::move(name), pos);
                f->isAsync = true;
                return f;
            }
            // Without "=>" the word async is dropped and the second name alone becomes the
            // expression.
            auto* n = make<identNode>(namePos);
            n->name = std::move(name);
            return n;
        }
        if (peek.kind == tokLParen) {
            next();
            // A failed attempt puts the reader back on "(", so the name returned below is picked
            // up by parsePostfix as the function of an ordinary call, async(...).
            if (fnExprNode* f = tryArrowParams()) {
                f->isAsync = true;
                return f;
            }
            auto* n = make<identNode>(pos);
            n->name = "async";
            return n;
        }
        if (peek.kind == tokFunction) {
            next();
            fnExprNode* f = parseFuncExpr();
            f->isAsync = true;
            return f;
        }
    }
    std::string name(tok.val);
    next();
    if (tok.kind == tokArrow) {
        next();
        return arrowOfName(std::move(name), pos);
    }
    auto* n = make<identNode>(pos);
    n->name = std::move(name);
    return n;
}

node* parser::parseNew() {
    const uint32_t pos = tok.pos;
    next();
    if (tok.kind == tokDot) {
        // new.target: nothing the evaluator knows; it reads as undefined.
        next();
        (void)propName();
        return nullptr;
    }
    auto* n = make<newNode>(pos);
    // The callee stops before "(", so the first argument list belongs to new. In new a.b(1).c the
    // callee is a.b, and ".c" is applied to the new object by parsePostfix.
    n->callee = parseNewCallee();
    if (tok.kind == tokLParen) n->args = parseCallArgs();
    return n;
}

node* parser::parseArray() {
    auto* a = make<arrayNode>(tok.pos);
    next();
    while (tok.kind != tokRBracket && tok.kind != tokEOF) {
        // parseAssign may consume nothing, as at the ";" in [;]. The check against this count at
        // the end of the round then skips the token; without it the loop would push elements
        // forever.
        const uint64_t start = tokNo;
        if (tok.kind == tokComma) {
            // A comma with no element before it is a hole.
            next();
            // In [1,,2] the first comma is consumed together with the 1, so the second one lands
            // here and the elements are 1, null, 2. A trailing comma, as in [1,], adds no hole.
            a->elems.push_back(nullptr);
            continue;
        }
        if (tok.kind == tokEllipsis) {
            auto* s = make<spreadNode>(tok.pos);
            next();
            s->expr = parseAssign();
            a->elems.push_back(s);
        } else {
            a->elems.push_back(parseAssign());
        }
        if (tok.kind == tokComma) next();
        if (tokNo == start) next();
    }
    expect(tokRBracket);
    return a;
}

// Starts after "(" and leaves ")" to the caller. An argument missing before a comma is kept as
// null, so later arguments hold their places.
nodeList parser::parseArgs() {
    nodeList args;
    while (tok.kind != tokRParen && tok.kind != tokEOF) {
        const uint64_t start = tokNo;
        if (tok.kind == tokEllipsis) {
            auto* s = make<spreadNode>(tok.pos);
            next();
            s->expr = parseAssign();
            args.push_back(s);
        } else {
            args.push_back(parseAssign());
        }
        // Two arguments without a comma between them end the list: f(a b) stops at b, and the
        // caller then looks for ")".
        if (tok.kind == tokComma) {
            next();
        } else if (tok.kind != tokRParen) {
            break;
        }
        if (tokNo == start) next();
    }
    return args;
}

nodeList parser::parseCallArgs() {
    const uint32_t pos = tok.pos;
    // Keyed by the position of "(". A hit jumps past the list and hands out the nodes made
    // earlier, which the tree of an abandoned attempt may also point to.
    if (const auto it = ctx_.args.find(pos); it != ctx_.args.end()) {
        restore(it->second.after);
        return it->second.list;
    }
    nest level(*this);
    if (!level) return {};
    next();
    nodeList list = parseArgs();
    expect(tokRParen);
    // Outside an attempt nothing here is read a second time, so nothing is stored. In (a = f(1),
    // 2) the attempt reads f(1) as a default value and fails at 2; the second reading then finds
    // the list of f.
    if (ctx_.trials > 0) remember(ctx_.args, pos, nullptr, list);
    return list;
}

node* parser::parseNewCallee() {
    // Chains such as new new A come back here through parsePrimary without meeting parseAssign, so
    // they are counted at this point. In new new A()() the inner new takes the first pair of
    // parentheses and the outer one the second.
    nest level(*this);
    if (!level) return nullptr;
    const uint32_t pos = tok.pos;
    node* e = parsePrimary();
    for (;;) {
        if (tok.kind == tokLBracket) {
            next();
            auto* n = make<indexNode>(pos);
            n->obj = e;
            n->idx = parseAssign();
            expect(tokRBracket);
            e = n;
        } else if (tok.kind == tokDot) {
            next();
            auto* n = make<memberNode>(pos);
            n->obj = e;
            n->prop = propName();
            e = n;
        } else {
            return e;
        }
    }
}

node* parser::parseParen() {
    const uint32_t pos = tok.pos;
    node* result = nullptr;
    // The result may rightly be null, as for (null), so recall reports a hit through its return
    // value and not through the node.
    if (recall(ctx_.parens, pos, result)) return result;
    result = tryArrowParams();
    // The failed attempt has put the reader back on "(", so the same text is now read as a grouped
    // expression.
    if (result == nullptr) {
        next();
        result = parseAssign();
        expect(tokRParen);
    }
    if (ctx_.trials > 0) remember(ctx_.parens, pos, result, {});
    return result;
}

bool parser::recall(std::unordered_map<uint32_t, memoEntry>& table, uint32_t pos, node*& result) {
    const auto it = table.find(pos);
    if (it == table.end()) return false;
    result = it->second.result;
    restore(it->second.after);
    return true;
}

fnExprNode* parser::tryArrowParams() {
    const uint32_t pos = tok.pos;
    // A failed attempt is remembered with the state it started from, so recalling it
    // changes nothing.
    node* known = nullptr;
    if (recall(ctx_.arrows, pos, known)) return As<fnExprNode>(known);
    // An attempt counts as a level of its own: its frames come on top of the expression's.
    nest level(*this);
    if (!level) return nullptr;
    // The saved state lives on the heap: this frame is on the path of every nested "(".
    ctx_.saved.push_back(save());
    // While the count is above zero, the parsing functions below store what they read, since this
    // attempt may fail and have its text read again.
    ++ctx_.trials;
    fnExprNode* f = arrowAttempt();
    --ctx_.trials;
    // Inner attempts have popped their own states, so the top one is ours. Restoring must come
    // before remember, which saves the current state: a failure is then stored with the reader on
    // "(", a success with it past the body.
    if (f == nullptr) restore(ctx_.saved.back());
    ctx_.saved.pop_back();
    if (ctx_.trials > 0) remember(ctx_.arrows, pos, f, {});
    return f;
}

void parser::remember(std::unordered_map<uint32_t, memoEntry>& table, uint32_t pos, node* result,
                      const nodeList& list) {
    // The state is saved at the moment of the call, so callers must have read the whole construct
    // by then; a later recall resumes from exactly there.
    table[pos] = memoEntry{result, list, save()};
}

// Starts on "(" and gives null at the first thing that cannot belong to a parameter list, leaving
// the reader wherever it stopped; tryArrowParams puts it back. Once "=>" has been read the attempt
// no longer fails, and the body is parsed as part of it.
fnExprNode* parser::arrowAttempt() {
    const uint32_t pos = tok.pos;
    next();
    std::vector<param> params;
    for (;;) {
        if (tok.kind == tokRParen) {
            next();
            if (tok.kind != tokArrow) return nullptr;
            next();
            auto* f = make<fnExprNode>(pos);
            f->params = std::move(params);
            f->arrow = true;
            f->body = parseArrowBody();
            return f;
        }
        // Built in place: a param on this frame would grow every level of nested "(".
        param& p = params.emplace_back();
        if (tok.kind == tokEllipsis) {
            next();
            p.rest = true;
        }
        if (!readBinding(p, patternMode::attempt)) return nullptr;
        if (p.name.empty() && p.pat == nullptr) return nullptr;
        readDefault(p);
        // After a comma the loop meets ")" at its top, so () and a trailing comma as in (a,) => a
        // are both accepted.
        if (tok.kind == tokComma) {
            next();
        } else if (tok.kind != tokRParen) {
            return nullptr;
        }
    }
}

nodeList parser::parseArrowBody() {
    nest level(*this);
    if (!level) return {};
    // A brace is taken as a block, so an object result needs parentheses. An expression body is
    // wrapped in a return statement: x => x + 1 has the same form of body as x => { return x + 1;
    // }.
    if (tok.kind == tokLBrace) return parseBlockList();
    auto* r = make<returnNode>(tok.pos);
    r->expr = parseAssign();
    return nodeList{r};
}

fnExprNode* parser::parseFuncExpr() {
    auto* f = make<fnExprNode>(tok.pos);
    readFunction(f->name, f->params, f->body);
    return f;
}

nodeList parser::parseTemplate(std::string_view raw, uint32_t rawPos) {
    // Only the parts are stored, with no reader state, because the whole template is a single
    // token that the caller has already consumed.
    if (auto it = ctx_.templateParts.find(rawPos); it != ctx_.templateParts.end()) {
        return it->second;
    }
    nodeList parts;
    // The count covers the templates now open, through the shared context: 32 may be open at once
    // and the next is refused. It is taken back before leaving, so it stays balanced on this path
    // too.
    if (++ctx_.templates > kMaxTemplateNesting) {
        --ctx_.templates;
        fail();
        return parts;
    }
    // Text runs are pieces of `raw`: a backslash and the byte after it stay in the text as
    // they are, and only "${" starts a substitution.
    const char* s = raw.data();
    const size_t n = raw.size();
    size_t textStart = 0;
    auto flush = [&](size_t end) {
        // Empty runs add no part, so text and expressions need not alternate: a template of two
        // adjoining substitutions has no strNode between them.
        if (end == textStart) return;
        auto* seg = make<strNode>(rawPos + static_cast<uint32_t>(textStart));
        seg->raw = std::string(raw.substr(textStart, end - textStart));
        seg->val = decodeEscapes(seg->raw);
        parts.push_back(seg);
    };
    size_t i = 0;
    while (i < n && !ctx_.failed) {
        if (s[i] == '\\') {
            // A backslash as the last byte takes i to n + 1, which is why the final flush limits
            // it to n.
            i += 2;
            continue;
        }
        if (s[i] != '$' || i + 1 >= n || s[i + 1] != '{') {
            ++i;
            continue;
        }
        // In a${b}c the run "a" ends at 1, the substitution is the byte at 3 and its brace is at
        // 4. Scanning goes on at 5, and the last flush adds "c".
        flush(i);
        const size_t from = i + 2;
        size_t end = from;
        // Inner braces raise the depth, so the object in ${ {a: 1} } does not end the substitution
        // early. If no closing brace is found, end stays at n and the rest of the text is the
        // substitution.
        for (uint64_t depth = 1; end < n; ++end) {
            if (s[end] == '{') ++depth;
            if (s[end] == '}' && --depth == 0) break;
        }
        // The inner parser shares the context, so limits, failure and remembered results carry
        // over. Its lexer starts at the position in the whole script, which keeps the keys of the
        // memory tables distinct from those of other text.
        parser sub(newLexerAt(raw.substr(from, end - from), rawPos + static_cast<uint32_t>(from)),
                   ctx_);
        if (node* e = sub.parseAssign()) parts.push_back(e);
        i = end + 1;
        textStart = std::min(i, n);
    }
    flush(std::min(i, n));
    --ctx_.templates;
    if (ctx_.trials > 0) ctx_.templateParts[rawPos] = parts;
    return parts;
}

}  // namespace zelko::js::internal
