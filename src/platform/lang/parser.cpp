#include "platform/lang/parser.h"

#include <cstdint>
#include <limits>

#include "base/fmt.h"
#include "base/strconv.h"

namespace zelko::lang {
namespace {

base::Error parseError(std::string text) {
    return base::Error::New(std::move(text), base::ErrorCode::Malformed);
}

Node makeNode(NodeKind kind) {
    Node n;
    n.Kind = kind;
    return n;
}

std::unique_ptr<Node> own(Node n) {
    return std::make_unique<Node>(std::move(n));
}

// A unary operator as the tree names it: "!" is "not" there.
std::string unaryOp(TokType t) {
    switch (t) {
        case TokMinus:
            return "-";
        case TokNot:
            return "not";
        default:
            return "~";
    }
}

// An integer literal's value: base from the text, 0 for text invalid in its base, the
// largest value for one beyond the range.
int64_t intLiteral(const std::string& text) {
    int base = 10;
    std::string_view digits = text;
    if (digits.size() >= 2 && digits[0] == '0' && digits[1] == 'x') {
        base = 16;
        digits.remove_prefix(2);
    } else if (digits.size() > 1 && digits[0] == '0') {
        base = 8;
        digits.remove_prefix(1);
    }
    auto v = base::strconv::ParseUintSaturating(digits, base);
    if (!v.ok()) return 0;
    return *v > uint64_t(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                              : int64_t(*v);
}

double floatLiteral(const std::string& text) {
    auto v = base::strconv::ParseFloat(text);
    if (v.ok()) return *v;
    if (v.error().Code() == base::ErrorCode::OutOfRange)
        return std::numeric_limits<double>::infinity();
    return 0.0;
}

// The binary levels from the loosest to the tightest.
struct Level {
    TokType ops[4];
};
constexpr Level kLevels[] = {
    {{TokOr}},
    {{TokAnd}},
    {{TokBitOr}},
    {{TokBitXor}},
    {{TokBitAnd}},
    {{TokEq, TokNotEq}},
    {{TokLess, TokLessEq, TokGreater, TokGreaterEq}},
    {{TokShl, TokShr}},
    {{TokPlus, TokMinus}},
    {{TokStar, TokSlash, TokPercent}},
};
constexpr int kLevelCount = int(std::size(kLevels));

// The level of a binary operator, or -1 for any other token.
int levelOf(TokType t) {
    for (int level = 0; level < kLevelCount; level++)
        for (TokType op : kLevels[level].ops)
            if (op != TokEOF && op == t) return level;
    return -1;
}

}  // namespace

const Token& Parser::peek() const {
    static const Token kZero{};
    return pos_ < toks_.size() ? toks_[pos_] : kZero;
}

const Token& Parser::peekNext() const {
    static const Token kZero{};
    return pos_ + 1 < toks_.size() ? toks_[pos_ + 1] : kZero;
}

Token Parser::advance() {
    Token t = peek();
    if (t.Type != TokEOF) pos_++;
    return t;
}

bool Parser::match(TokType t) {
    if (peek().Type != t) return false;
    advance();
    return true;
}

base::Result<Token> Parser::expect(TokType t) {
    Token got = advance();
    if (got.Type == t) return got;
    return parseError(
        base::Sprintf("line %d: expected token %d, got %s", got.Line, int(t), got.Str));
}

void Parser::skipSemicolons() {
    while (match(TokSemicolon)) {
    }
}

// One more level of nesting. Every construct that recurses, and every node that takes an
// earlier sibling as its child (an operator chain, a call chain, an elif), costs a level,
// so both the parser's recursion and the tree's height stay bounded.
base::Result<void> Parser::enter() {
    if (++depth_ > kMaxNesting) {
        const Token& t = peek();
        return parseError(
            base::Sprintf("line %d:%d: nesting deeper than %d levels", t.Line, t.Col, kMaxNesting));
    }
    return {};
}

base::Result<std::vector<Node>> Parser::Parse() {
    std::vector<Node> stmts;
    while (!atEnd()) {
        stmts.push_back(TRY(statement()));
        skipSemicolons();
    }
    return stmts;
}

Parser::NodeResult Parser::statement() {
    switch (peek().Type) {
        case TokLBrace:
            return block();
        case TokIf:
            return ifStmt();
        case TokWhile:
            return whileStmt();
        case TokFor:
            return forStmt();
        case TokFn:
            return fnDef();
        case TokReturn:
            return returnStmt();
        case TokBreak:
            advance();
            return makeNode(NodeBreak);
        case TokContinue:
            advance();
            return makeNode(NodeContinue);
        case TokLet:
            return letStmt();
        case TokTry:
            return tryStmt();
        case TokThrow:
            return throwStmt();
        case TokImport:
            return importStmt();
        default:
            return exprStmt();
    }
}

Parser::NodeResult Parser::block() {
    Node n = makeNode(NodeBlock);
    n.Body = TRY(blockBody());
    return n;
}

base::Result<std::vector<Node>> Parser::blockBody() {
    int saved = depth_;
    TRY(enter());
    TRY(expect(TokLBrace));
    skipSemicolons();
    std::vector<Node> stmts;
    while (peek().Type != TokRBrace && !atEnd()) {
        stmts.push_back(TRY(statement()));
        skipSemicolons();
    }
    TRY(expect(TokRBrace));
    depth_ = saved;
    return stmts;
}

Parser::NodeResult Parser::ifStmt() {
    int saved = depth_;
    advance();
    Node first = makeNode(NodeIf);
    first.Cond = own(TRY(expression()));
    first.Body = TRY(blockBody());
    // The chain is built from its head down; `last` is the NodeIf the next part hangs from.
    Node* last = &first;
    while (match(TokElif)) {
        TRY(enter());
        Node elif = makeNode(NodeIf);
        elif.Cond = own(TRY(expression()));
        elif.Body = TRY(blockBody());
        last->Else.push_back(std::move(elif));
        last = &last->Else.back();
    }
    if (match(TokElse)) last->Else = TRY(blockBody());
    depth_ = saved;
    return first;
}

Parser::NodeResult Parser::whileStmt() {
    advance();
    Node n = makeNode(NodeWhile);
    n.Cond = own(TRY(expression()));
    n.Body = TRY(blockBody());
    return n;
}

Parser::NodeResult Parser::forStmt() {
    advance();
    if (peek().Type == TokIdent && peekNext().Type == TokIn) {
        Node n = makeNode(NodeForIn);
        n.Name = advance().Str;
        advance();
        n.Iter = own(TRY(expression()));
        n.Body = TRY(blockBody());
        return n;
    }
    Node n = makeNode(NodeFor);
    n.Init = own(TRY(exprStmt()));
    TRY(expect(TokSemicolon));
    n.Cond = own(TRY(expression()));
    TRY(expect(TokSemicolon));
    n.Step = own(TRY(exprStmt()));
    n.Body = TRY(blockBody());
    return n;
}

Parser::NodeResult Parser::fnDef() {
    advance();
    Node n = makeNode(NodeFnDef);
    if (peek().Type == TokIdent) n.Name = advance().Str;
    TRY(expect(TokLParen));
    while (peek().Type != TokRParen && !atEnd()) {
        n.Params.push_back(TRY(expect(TokIdent)).Str);
        if (!match(TokComma)) break;
    }
    TRY(expect(TokRParen));
    n.Body = TRY(blockBody());
    return n;
}

Parser::NodeResult Parser::returnStmt() {
    advance();
    Node n = makeNode(NodeReturn);
    TokType t = peek().Type;
    if (t != TokRBrace && t != TokSemicolon && t != TokEOF) n.Left = own(TRY(expression()));
    return n;
}

Parser::NodeResult Parser::letStmt() {
    advance();
    Node n = makeNode(NodeAssign);
    n.Name = TRY(expect(TokIdent)).Str;
    TRY(expect(TokAssign));
    n.Right = own(TRY(expression()));
    return n;
}

Parser::NodeResult Parser::tryStmt() {
    advance();
    Node n = makeNode(NodeTryCatch);
    n.Body = TRY(blockBody());
    TRY(expect(TokCatch));
    n.Name = peek().Type == TokIdent ? advance().Str : "err";
    n.Else = TRY(blockBody());
    return n;
}

Parser::NodeResult Parser::throwStmt() {
    advance();
    Node n = makeNode(NodeThrow);
    n.Left = own(TRY(expression()));
    return n;
}

Parser::NodeResult Parser::importStmt() {
    advance();
    const Token& t = peek();
    if (t.Type != TokString && t.Type != TokIdent)
        return parseError(base::Sprintf("line %d: import: expected module name", t.Line));
    Node n = makeNode(NodeImport);
    n.Name = advance().Str;
    return n;
}

Parser::NodeResult Parser::exprStmt() {
    Node target = TRY(expression());
    TokType t = peek().Type;
    if (t == TokAssign && target.Kind == NodeIdent) {
        advance();
        Node n = makeNode(NodeAssign);
        n.Name = std::move(target.Name);
        n.Right = own(TRY(expression()));
        return n;
    }
    bool compound = t == TokPlusAssign || t == TokMinusAssign || t == TokStarAssign ||
                    t == TokSlashAssign || t == TokPercentAssign;
    if (compound && target.Kind == NodeIdent) {
        Node n = makeNode(NodeCompoundAssign);
        n.Op = advance().Str;
        n.Name = std::move(target.Name);
        n.Right = own(TRY(expression()));
        return n;
    }
    if (t == TokAssign && target.Kind == NodeIndex) {
        advance();
        Node n = makeNode(NodeIndexAssign);
        n.Left = std::move(target.Left);
        n.Args.push_back(std::move(*target.Right));
        n.Right = own(TRY(expression()));
        return n;
    }
    return target;
}

Parser::NodeResult Parser::expression() {
    int saved = depth_;
    TRY(enter());
    Node n = TRY(binary(0));
    depth_ = saved;
    return n;
}

// Operators from `level` up, by precedence climbing: one frame per operand rather than one
// per level keeps a nesting level cheap in stack. Each level is left-associative.
Parser::NodeResult Parser::binary(int level) {
    Node left = TRY(power());
    for (;;) {
        int opLevel = levelOf(peek().Type);
        if (opLevel < level) return left;
        TRY(enter());
        Node n = makeNode(NodeBinary);
        n.Op = advance().Str;
        n.Left = own(std::move(left));
        n.Right = own(TRY(binary(opLevel + 1)));
        left = std::move(n);
    }
}

Parser::NodeResult Parser::power() {
    Node base = TRY(unary());
    if (peek().Type != TokPower) return base;
    Node n = makeNode(NodeBinary);
    n.Op = advance().Str;
    n.Left = own(std::move(base));
    n.Right = own(TRY(unary()));
    return n;
}

Parser::NodeResult Parser::unary() {
    TokType t = peek().Type;
    if (t != TokMinus && t != TokNot && t != TokBitNot) return postfix();
    int saved = depth_;
    TRY(enter());
    advance();
    Node n = makeNode(NodeUnary);
    n.Op = unaryOp(t);
    n.Left = own(TRY(unary()));
    depth_ = saved;
    return n;
}

Parser::NodeResult Parser::postfix() {
    Node n = TRY(primary());
    for (;;) {
        TokType t = peek().Type;
        if (t != TokLParen && t != TokLBracket && t != TokDot) return n;
        TRY(enter());
        advance();
        if (t == TokLParen) {
            Node call = makeNode(NodeCall);
            call.Left = own(std::move(n));
            call.Args = TRY(argumentList(TokRParen));
            n = std::move(call);
        } else if (t == TokLBracket) {
            Node index = makeNode(NodeIndex);
            index.Left = own(std::move(n));
            index.Right = own(TRY(expression()));
            TRY(expect(TokRBracket));
            n = std::move(index);
        } else {
            std::string name = TRY(expect(TokIdent)).Str;
            if (match(TokLParen)) {
                Node call = makeNode(NodeCall);
                call.Left = own(std::move(n));
                call.Name = std::move(name);
                call.Args = TRY(argumentList(TokRParen));
                n = std::move(call);
            } else {
                Node member = makeNode(NodeMember);
                member.Left = own(std::move(n));
                member.Name = std::move(name);
                n = std::move(member);
            }
        }
    }
}

// Expressions up to `close`, which is then expected; a trailing comma is accepted.
base::Result<std::vector<Node>> Parser::argumentList(TokType close) {
    std::vector<Node> args;
    while (peek().Type != close && !atEnd()) {
        args.push_back(TRY(expression()));
        if (!match(TokComma)) break;
    }
    TRY(expect(close));
    return args;
}

Parser::NodeResult Parser::mapLiteral() {
    Node n = makeNode(NodeMap);
    while (peek().Type != TokRBrace && !atEnd()) {
        n.Args.push_back(TRY(expression()));
        TRY(expect(TokColon));
        n.Args.push_back(TRY(expression()));
        if (!match(TokComma)) break;
    }
    TRY(expect(TokRBrace));
    return n;
}

Parser::NodeResult Parser::primary() {
    const Token& t = peek();
    switch (t.Type) {
        case TokInt:
        case TokFloat:
        case TokString:
        case TokBool:
        case TokNil: {
            Token lit = advance();
            Node n = makeNode(NodeLiteral);
            switch (lit.Type) {
                case TokInt:
                    n.Value = IntVal(intLiteral(lit.Str));
                    break;
                case TokFloat:
                    n.Value = FloatVal(floatLiteral(lit.Str));
                    break;
                case TokString:
                    n.Value = StringVal(std::move(lit.Str));
                    break;
                case TokBool:
                    n.Value = BoolVal(lit.Str == "true");
                    break;
                default:
                    n.Value = Nil();
            }
            return n;
        }
        case TokIdent: {
            Node n = makeNode(NodeIdent);
            n.Name = advance().Str;
            return n;
        }
        case TokLParen: {
            advance();
            Node inner = TRY(expression());
            TRY(expect(TokRParen));
            return inner;
        }
        case TokLBracket: {
            advance();
            Node n = makeNode(NodeArray);
            n.Args = TRY(argumentList(TokRBracket));
            return n;
        }
        case TokLBrace:
            advance();
            return mapLiteral();
        case TokFn:
            return fnDef();
        default:
            return parseError(
                base::Sprintf("line %d:%d: unexpected token '%s'", t.Line, t.Col, t.Str));
    }
}

base::Result<std::vector<Node>> Parse(std::vector<Token> toks) {
    return Parser(std::move(toks)).Parse();
}

}  // namespace zelko::lang
