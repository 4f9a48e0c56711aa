// Loading a program: every scope the evaluator will make is known from the tree, and so is
// every name a scope can define (assignments, named definitions, parameters, loop and catch
// variables). Each such name gets a slot in its function's frame; a step that uses a name
// keeps the slots of the scopes around it that can hold it, then the global cell. Which of
// those holds the name when the step runs is still decided then, as the scope chain did.

#include <algorithm>
#include <cstring>

#include "platform/lang/code.h"

namespace zelko::lang::internal {

namespace {

Op binaryOp(const std::string& s) {
    static const struct {
        const char* text;
        Op op;
    } kOps[] = {
        {"+", Op::Add},    {"-", Op::Sub},  {"*", Op::Mul},  {"/", Op::Div},    {"%", Op::Mod},
        {"**", Op::Pow},   {"<<", Op::Shl}, {">>", Op::Shr}, {"&", Op::BitAnd}, {"|", Op::BitOr},
        {"^", Op::BitXor}, {"==", Op::Eq},  {"!=", Op::Ne},  {"<", Op::Lt},     {">", Op::Gt},
        {"<=", Op::Le},    {">=", Op::Ge},  {"or", Op::Or},  {"||", Op::Or},    {"and", Op::And},
        {"&&", Op::And},
    };
    for (const auto& o : kOps)
        if (s == o.text) return o.op;
    return Op::Unknown;
}

Op unaryOp(const std::string& s) {
    if (s == "-") return Op::Neg;
    if (s == "~") return Op::Compl;
    if (s == "not" || s == "!") return Op::Not;
    return Op::Unknown;
}

// "+=" and its kin: the operator before the "=", Unknown for any other text.
Op compoundOp(const std::string& s) {
    if (s.size() != 2 || s[1] != '=') return Op::Unknown;
    switch (s[0]) {
        case '+':
            return Op::Add;
        case '-':
            return Op::Sub;
        case '*':
            return Op::Mul;
        case '/':
            return Op::Div;
        case '%':
            return Op::Mod;
    }
    return Op::Unknown;
}

// The names a scope defines itself, each with its slot.
struct scope {
    ScopeSlots slots;
    std::vector<std::pair<std::string, uint32_t>> names;
    std::vector<std::string> bound;  // bound when the scope starts

    const uint32_t* find(const std::string& name) const {
        for (const auto& [n, s] : names)
            if (n == name) return &s;
        return nullptr;
    }
    bool binds(const std::string& name) const {
        return std::find(bound.begin(), bound.end(), name) != bound.end();
    }
};

// Adds to `out` the names that evaluating `n` in a scope can define in that very scope:
// the parts the evaluator runs in the same scope, never a nested block, loop, catch or
// function body, which run in scopes of their own.
void directDefs(const Node& n, std::vector<std::string>& out) {
    auto part = [&out](const std::unique_ptr<Node>& p) {
        if (p) directDefs(*p, out);
    };
    switch (n.Kind) {
        case NodeAssign:
        case NodeCompoundAssign:
            out.push_back(n.Name);
            part(n.Right);
            return;
        case NodeFnDef:
            if (!n.Name.empty()) out.push_back(n.Name);
            return;
        case NodeIf:
        case NodeWhile:
            part(n.Cond);
            return;
        case NodeForIn:
            part(n.Iter);
            return;
        case NodeFor:
        case NodeBlock:
        case NodeTryCatch:
            return;
        case NodeMap:
            for (size_t i = 0; i + 1 < n.Args.size(); i += 2) {
                if (n.Args[i].Kind != NodeIdent) directDefs(n.Args[i], out);
                directDefs(n.Args[i + 1], out);
            }
            return;
        case NodeIndexAssign:
            part(n.Left);
            part(n.Right);
            if (!n.Args.empty()) directDefs(n.Args[0], out);
            return;
        default:
            part(n.Left);
            part(n.Right);
            for (const Node& a : n.Args) directDefs(a, out);
            return;
    }
}

class compiler {
  public:
    explicit compiler(Env& global) : global_(global) {}

    ProgramCode program(const std::vector<Node>& nodes) {
        ProgramCode p;
        p.body = list(nodes);
        p.frameSize = max_;
        return p;
    }

  private:
    // A scope that starts here, under the ones open: `names` are the ones it defines.
    void open(ScopeSlots& out, const std::vector<std::string>& names,
              std::vector<std::string> bound = {}) {
        auto s = std::make_unique<scope>();
        s->bound = std::move(bound);
        s->slots.first = next_;
        for (const std::string& n : names) {
            if (s->find(n)) continue;
            s->names.emplace_back(n, next_++);
        }
        s->slots.count = next_ - s->slots.first;
        max_ = std::max(max_, next_);
        out = s->slots;
        chain_.push_back(std::move(s));
    }
    // Closing a scope frees its slots for the scopes that follow it: two sibling scopes are
    // never live at once.
    void close() {
        next_ = chain_.back()->slots.first;
        chain_.pop_back();
    }

    static std::vector<std::string> defsOf(const std::vector<Node>& nodes) {
        std::vector<std::string> out;
        for (const Node& n : nodes) directDefs(n, out);
        return out;
    }

    NameRef resolve(const std::string& name, bool assigns) {
        NameRef r;
        for (auto it = chain_.rbegin(); it != chain_.rend(); ++it) {
            if (const uint32_t* s = (*it)->find(name)) {
                if (r.slots.empty()) r.bound = (*it)->binds(name);
                r.slots.push_back(*s);
            }
        }
        r.global = global_.CellOf(name);
        if (assigns && !chain_.empty()) {
            // The assignment's own scope defines the name: directDefs saw it there.
            const uint32_t* s = chain_.back()->find(name);
            r.define = s ? *s : NameRef::kGlobal;
        }
        return r;
    }

    // The slot `name` has in the innermost scope.
    uint32_t own(const std::string& name) { return *chain_.back()->find(name); }

    std::unique_ptr<Code> part(const std::unique_ptr<Node>& n) {
        if (!n) return nullptr;
        return std::make_unique<Code>(node(*n));
    }

    std::vector<Code> list(const std::vector<Node>& nodes) {
        std::vector<Code> out;
        out.reserve(nodes.size());
        for (const Node& n : nodes) out.push_back(node(n));
        return out;
    }

    // `nodes` in a scope of their own.
    std::vector<Code> scoped(const std::vector<Node>& nodes, ScopeSlots& slots) {
        open(slots, defsOf(nodes));
        std::vector<Code> out = list(nodes);
        close();
        return out;
    }

    std::shared_ptr<const FnCode> function(const Node& n) {
        // A function sees its own scopes and the globals only, never the scopes around
        // its definition: it starts a chain and a frame of its own.
        auto saved = std::move(chain_);
        const uint32_t savedNext = next_, savedMax = max_;
        chain_.clear();
        next_ = max_ = 0;

        auto fn = std::make_shared<FnCode>();
        std::vector<std::string> names = n.Params;
        for (const Node& s : n.Body) directDefs(s, names);
        ScopeSlots slots;
        open(slots, names, n.Params);
        for (const std::string& p : n.Params) {
            fn->params.push_back(own(p));
            fn->distinctParams = fn->distinctParams && fn->params.back() == fn->params.size() - 1;
        }
        fn->body = list(n.Body);
        close();
        fn->frameSize = max_;

        chain_ = std::move(saved);
        next_ = savedNext;
        max_ = savedMax;
        return fn;
    }

    Code node(const Node& n) {
        Code c;
        c.kind = n.Kind;
        c.node = &n;
        switch (n.Kind) {
            case NodeLiteral:
                c.lit = n.Value ? Unbox(n.Value) : NilV();
                break;
            case NodeIdent:
                c.name = resolve(n.Name, false);
                break;
            case NodeAssign:
            case NodeCompoundAssign:
                c.op = compoundOp(n.Op);
                c.right = part(n.Right);
                c.name = resolve(n.Name, true);
                break;
            case NodeBinary:
                c.op = binaryOp(n.Op);
                c.left = part(n.Left);
                c.right = part(n.Right);
                break;
            case NodeUnary:
                c.op = unaryOp(n.Op);
                c.left = part(n.Left);
                break;
            case NodeIf:
                c.cond = part(n.Cond);
                c.body = scoped(n.Body, c.scope);
                if (!n.Else.empty()) c.els = scoped(n.Else, c.other);
                break;
            case NodeWhile:
                c.cond = part(n.Cond);
                c.body = scoped(n.Body, c.scope);
                break;
            case NodeFor: {
                std::vector<std::string> names;
                for (const auto* p : {&n.Init, &n.Cond, &n.Step})
                    if (*p) directDefs(**p, names);
                open(c.other, names);
                c.init = part(n.Init);
                c.cond = part(n.Cond);
                c.step = part(n.Step);
                c.body = scoped(n.Body, c.scope);
                close();
                break;
            }
            case NodeForIn:
                c.iter = part(n.Iter);
                open(c.other, {n.Name}, {n.Name});
                c.name.define = own(n.Name);
                c.body = scoped(n.Body, c.scope);
                close();
                break;
            case NodeFnDef:
                c.fn = function(n);
                if (!n.Name.empty()) c.name = resolve(n.Name, true);
                break;
            case NodeReturn:
            case NodeThrow:
            case NodeMember:
                c.left = part(n.Left);
                break;
            case NodeCall:
                c.left = part(n.Left);
                c.args = list(n.Args);
                break;
            case NodeIndex:
                c.left = part(n.Left);
                c.right = part(n.Right);
                break;
            case NodeIndexAssign:
                c.left = part(n.Left);
                c.right = part(n.Right);
                if (!n.Args.empty()) c.args.push_back(node(n.Args[0]));
                break;
            case NodeBlock:
                c.body = scoped(n.Body, c.scope);
                break;
            case NodeArray:
                c.args = list(n.Args);
                break;
            case NodeMap:
                // A bare word as a key is the key's text, never a variable read.
                for (size_t i = 0; i < n.Args.size(); ++i) {
                    if (i % 2 == 0 && n.Args[i].Kind == NodeIdent) {
                        Code key;
                        key.kind = NodeIdent;
                        key.node = &n.Args[i];
                        key.run = StepFor(key);
                        c.args.push_back(std::move(key));
                    } else {
                        c.args.push_back(node(n.Args[i]));
                    }
                }
                break;
            case NodeTryCatch: {
                c.body = scoped(n.Body, c.scope);
                std::vector<std::string> names;
                if (!n.Name.empty()) names.push_back(n.Name);
                for (const Node& s : n.Else) directDefs(s, names);
                open(
                    c.other, names,
                    n.Name.empty() ? std::vector<std::string>{} : std::vector<std::string>{n.Name});
                if (!n.Name.empty()) c.name.define = own(n.Name);
                c.els = list(n.Else);
                close();
                break;
            }
            case NodeBreak:
            case NodeContinue:
            case NodeImport:
                break;
        }
        if (c.kind == NodeLiteral) c.leaf = Leaf::Literal;
        if (c.kind == NodeIdent && c.name.bound) c.leaf = Leaf::BoundSlot;
        c.run = StepFor(c);
        return c;
    }

    Env& global_;
    std::vector<std::unique_ptr<scope>> chain_;  // the open scopes, innermost last
    uint32_t next_ = 0;                          // the first slot no open scope uses
    uint32_t max_ = 0;                           // the frame size so far
};

}  // namespace

void FrameStack::grow(uint32_t size) {
    // A frame starts a block of its own when the current one lacks the room; blocks past the
    // current one hold no frames, so one too small for this frame is replaced.
    if (!blocks_.empty()) ++current_;
    if (current_ == blocks_.size()) blocks_.emplace_back();
    block& b = blocks_[current_];
    if (b.size < size) {
        b.size = std::max(size, kBlockSlots);
        b.slots = std::make_unique<Val[]>(b.size);
    }
    top_ = 0;
}

ProgramCode Compile(const std::vector<Node>& program, Env& global) {
    return compiler(global).program(program);
}

}  // namespace zelko::lang::internal
