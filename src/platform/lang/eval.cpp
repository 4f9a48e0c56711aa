// The Tarvesh evaluator: walks the syntax tree node by node. Every step gives a value, or
// nullptr when something stops it (a return, break, continue, throw or failure), with the
// reason held in the interpreter until the construct that stops that kind.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/duration.h"
#include "base/fmt.h"
#include "base/utf8.h"
#include "platform/lang/compare.h"
#include "platform/lang/interp.h"
#include "platform/lang/interp_internal.h"

namespace zelko::lang {

namespace internal {

ValueRef Int(int64_t v) {
    // Ints never change once made, so the small ones every loop counter meets are shared.
    static constexpr int64_t kLow = -128, kHigh = 1024;
    static const std::vector<ValueRef>* cache = [] {
        auto* c = new std::vector<ValueRef>();
        for (int64_t i = kLow; i < kHigh; ++i) c->push_back(IntVal(i));
        return c;
    }();
    if (v >= kLow && v < kHigh) return (*cache)[static_cast<size_t>(v - kLow)];
    return IntVal(v);
}

const ValueRef& Bool(bool b) {
    static const ValueRef* t = new ValueRef(BoolVal(true));
    static const ValueRef* f = new ValueRef(BoolVal(false));
    return b ? *t : *f;
}

int64_t IntPart(const Value& v) {
    if (v.Type == TypeInt) return v.Int;
    if (v.Type == TypeBool) return v.Bool ? 1 : 0;
    return 0;
}

size_t CharLen(std::string_view s, size_t i) {
    auto d = base::utf8::DecodeRune(s.substr(i));
    return d.size < 1 ? 1 : static_cast<size_t>(d.size);
}

std::string Repeat(const std::string& s, size_t count) {
    // Doubling: a few large copies instead of one append per repetition.
    const size_t total = s.size() * count;
    std::string out;
    out.reserve(total);
    if (total == 0) return out;
    out = s;
    while (out.size() * 2 <= total) out.append(out);
    out.append(out, 0, total - out.size());
    return out;
}

std::vector<ValueRef> Chars(std::string_view s) {
    std::vector<ValueRef> out;
    for (size_t i = 0; i < s.size();) {
        auto d = base::utf8::DecodeRune(s.substr(i));
        size_t n = d.size < 1 ? 1 : static_cast<size_t>(d.size);
        if (d.rune == base::utf8::kRuneError && n == 1)
            out.push_back(StringVal("\xEF\xBF\xBD"));
        else
            out.push_back(StringVal(std::string(s.substr(i, n))));
        i += n;
    }
    return out;
}

}  // namespace internal

using internal::Bool;
using internal::Int;
using internal::IntPart;

namespace {

// The operators, read once per evaluation by their first bytes instead of a chain of
// string comparisons.
enum class Op {
    Unknown,
    Add,
    Sub,
    Mul,
    Div,
    Mod,
    Pow,
    Shl,
    Shr,
    BitAnd,
    BitOr,
    BitXor,
    Eq,
    Ne,
    Lt,
    Gt,
    Le,
    Ge,
    Or,
    And,
};

Op opOf(const std::string& s) {
    const size_t n = s.size();
    if (n == 1) {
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
            case '<':
                return Op::Lt;
            case '>':
                return Op::Gt;
            case '&':
                return Op::BitAnd;
            case '|':
                return Op::BitOr;
            case '^':
                return Op::BitXor;
        }
        return Op::Unknown;
    }
    if (n == 2) {
        if (s == "**") return Op::Pow;
        if (s == "<<") return Op::Shl;
        if (s == ">>") return Op::Shr;
        if (s == "==") return Op::Eq;
        if (s == "!=") return Op::Ne;
        if (s == "<=") return Op::Le;
        if (s == ">=") return Op::Ge;
        if (s == "or" || s == "||") return Op::Or;
        if (s == "&&") return Op::And;
        return Op::Unknown;
    }
    if (s == "and") return Op::And;
    return Op::Unknown;
}

int64_t wrapAdd(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
int64_t wrapSub(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}
int64_t wrapMul(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}

ValueRef sub(const Value& a, const Value& b) {
    if (a.Type == TypeFloat || b.Type == TypeFloat) return FloatVal(a.ToFloat() - b.ToFloat());
    return Int(wrapSub(IntPart(a), IntPart(b)));
}

ValueRef div(const Value& a, const Value& b) {
    if (b.ToFloat() == 0) return Nil();
    if (a.Type == TypeFloat || b.Type == TypeFloat) return FloatVal(a.ToFloat() / b.ToFloat());
    const int64_t x = IntPart(a), y = IntPart(b);
    if (y == -1) return Int(wrapSub(0, x));
    return Int(x / y);
}

ValueRef mod(const Value& a, const Value& b) {
    const int64_t x = a.ToInt(), y = b.ToInt();
    if (y == 0) return Nil();
    if (y == -1) return Int(0);
    return Int(x % y);
}

// A shift count is read as unsigned, so a negative count is as good as 64 or more.
ValueRef shl(const Value& a, const Value& b) {
    const uint64_t n = static_cast<uint64_t>(b.ToInt());
    if (n >= 64) return Int(0);
    return Int(static_cast<int64_t>(static_cast<uint64_t>(a.ToInt()) << n));
}

ValueRef shr(const Value& a, const Value& b) {
    const uint64_t n = static_cast<uint64_t>(b.ToInt());
    const int64_t x = a.ToInt();
    if (n >= 64) return Int(x < 0 ? -1 : 0);
    return Int(x >> n);
}

}  // namespace

// --- failures and limits ---

ValueRef Interpreter::fail(std::string text, base::ErrorCode code) {
    flow_ = Flow::Fail;
    failText_ = std::move(text);
    failCode_ = code;
    payload_.reset();
    return nullptr;
}

ValueRef Interpreter::signal(Flow f, ValueRef payload) {
    flow_ = f;
    payload_ = std::move(payload);
    return nullptr;
}

bool Interpreter::checkLimits() {
    if (limits_.maxSteps != 0 && steps_ > limits_.maxSteps) {
        fail(base::Sprintf("step limit of %d exceeded", limits_.maxSteps),
             base::ErrorCode::OutOfRange);
        return false;
    }
    // The clock and the stop are looked at every few thousand steps: often enough to stop a
    // run within milliseconds, rarely enough to cost nothing.
    if ((limits_.interrupt != nullptr && limits_.interrupt->load(std::memory_order_relaxed)) ||
        (limits_.shouldStop && limits_.shouldStop())) {
        fail(std::string(ErrInterrupted().Message()), base::ErrorCode::Canceled);
        return false;
    }
    if (limits_.timeLimit.count() > 0 && std::chrono::steady_clock::now() > deadline_) {
        fail("time limit of " + base::FormatDuration(limits_.timeLimit) + " exceeded",
             base::ErrorCode::OutOfRange);
        return false;
    }
    nextCheck_ = steps_ + kCheckEvery;
    if (limits_.maxSteps != 0) nextCheck_ = std::min(nextCheck_, limits_.maxSteps + 1);
    return true;
}

bool Interpreter::lengthAllowed(size_t n, size_t bound, const char* what) {
    if (n <= bound) return true;
    fail(base::Sprintf("%s exceeds the limit of %d %s", what, bound,
                       std::strcmp(what, "string") == 0 ? "bytes" : "elements"),
         base::ErrorCode::OutOfRange);
    return false;
}

ValueRef Interpreter::boundedString(std::string s) {
    if (!lengthAllowed(s.size(), kMaxStringBytes, "string")) return nullptr;
    return StringVal(std::move(s));
}

// --- dispatch ---

ValueRef Interpreter::eval(const EnvRef& env, const Node& n) {
    // The stack grows down: a frame below the floor leaves too little for what follows.
    char here;
    if (depth_ >= kMaxEvalDepth || &here < stackFloor_)
        return fail("evaluation nested too deeply", base::ErrorCode::OutOfRange);
    if (!stepAllowed()) return nullptr;
    ++depth_;
    ValueRef v = evalNode(env, n);
    --depth_;
    return v;
}

ValueRef Interpreter::evalNode(const EnvRef& env, const Node& n) {
    switch (n.Kind) {
        case NodeLiteral:
            return n.Value ? n.Value : Nil();
        case NodeIdent:
            return env->Get(n.Name).value;
        case NodeBinary:
            return evalBinary(env, n);
        case NodeUnary:
            return evalUnary(env, n);
        case NodeAssign: {
            ValueRef v = n.Right ? eval(env, *n.Right) : Nil();
            if (!v) return nullptr;
            env->Set(n.Name, v);
            return v;
        }
        case NodeCompoundAssign: {
            ValueRef cur = env->Get(n.Name).value;
            ValueRef v = n.Right ? eval(env, *n.Right) : Nil();
            if (!v) return nullptr;
            ValueRef r = applyCompound(n.Op, cur, v);
            if (!r) return nullptr;
            env->Set(n.Name, r);
            return r;
        }
        case NodeIf:
            return evalIf(env, n);
        case NodeWhile:
            return evalWhile(env, n);
        case NodeFor:
            return evalFor(env, n);
        case NodeForIn:
            return evalForIn(env, n);
        case NodeFnDef: {
            auto fn = std::make_shared<FuncDef>();
            fn->Name = n.Name;
            fn->Params = &n.Params;
            fn->Body = &n.Body;
            ValueRef v = FuncVal(std::move(fn));
            if (!n.Name.empty()) env->Set(n.Name, v);
            return v;
        }
        case NodeReturn: {
            ValueRef v = n.Left ? eval(env, *n.Left) : Nil();
            if (!v) return nullptr;
            return signal(Flow::Return, std::move(v));
        }
        case NodeCall:
            return evalCall(env, n);
        case NodeIndex:
            return evalIndex(env, n);
        case NodeIndexAssign:
            return evalIndexAssign(env, n);
        case NodeMember: {
            ValueRef v = n.Left ? eval(env, *n.Left) : Nil();
            if (!v) return nullptr;
            if (v->Type != TypeMap) return Nil();
            auto it = v->Map.find(n.Name);
            return it == v->Map.end() ? Nil() : it->second;
        }
        case NodeBlock:
            return evalScoped(env, n.Body);
        case NodeBreak:
            return signal(Flow::Break, nullptr);
        case NodeContinue:
            return signal(Flow::Continue, nullptr);
        case NodeArray: {
            std::vector<ValueRef> elems;
            if (!evalArgs(env, n.Args, elems)) return nullptr;
            return track(ArrayVal(std::move(elems)));
        }
        case NodeMap: {
            ValueRef m = track(MapVal({}));
            for (size_t i = 0; i + 1 < n.Args.size(); i += 2) {
                std::string key;
                if (n.Args[i].Kind == NodeIdent) {
                    key = n.Args[i].Name;
                } else {
                    ValueRef k = eval(env, n.Args[i]);
                    if (!k) return nullptr;
                    key = k->String();
                }
                ValueRef v = eval(env, n.Args[i + 1]);
                if (!v) return nullptr;
                m->Map[std::move(key)] = std::move(v);
            }
            return m;
        }
        case NodeTryCatch:
            return evalTryCatch(env, n);
        case NodeThrow: {
            ValueRef v = n.Left ? eval(env, *n.Left) : Nil();
            if (!v) return nullptr;
            return signal(Flow::Throw, std::move(v));
        }
        case NodeImport:
            return Nil();
    }
    return fail(base::Sprintf("unknown node kind: %d", static_cast<int>(n.Kind)));
}

ValueRef Interpreter::evalArgs(const EnvRef& env, const std::vector<Node>& nodes,
                               std::vector<ValueRef>& out) {
    out.reserve(nodes.size());
    for (const Node& a : nodes) {
        ValueRef v = eval(env, a);
        if (!v) return nullptr;
        out.push_back(std::move(v));
    }
    return Nil();
}

ValueRef Interpreter::evalBlock(const EnvRef& env, const std::vector<Node>& body) {
    ValueRef last = Nil();
    for (const Node& s : body) {
        last = eval(env, s);
        if (!last) return nullptr;
    }
    return last;
}

namespace {

// Whether evaluating `n` in a scope can define a name there: an assignment or compound
// assignment (to a name no scope holds yet) or a named function definition, anywhere in it
// but inside a function's body, which runs in a call scope of its own.
bool binds(const Node& n) {
    if (n.Kind == NodeAssign || n.Kind == NodeCompoundAssign) return true;
    if (n.Kind == NodeFnDef) return !n.Name.empty();
    for (const auto* c : {&n.Left, &n.Right, &n.Init, &n.Cond, &n.Step, &n.Iter})
        if (*c && binds(**c)) return true;
    for (const auto* list : {&n.Args, &n.Body, &n.Else})
        for (const Node& c : *list)
            if (binds(c)) return true;
    return false;
}

}  // namespace

ValueRef Interpreter::evalScoped(const EnvRef& env, const std::vector<Node>& body) {
    // A block that cannot define a name would leave its scope empty: it runs in the
    // enclosing one, which no step can tell apart, and a loop turn then makes no scope.
    auto it = blockBinds_.find(&body);
    if (it == blockBinds_.end()) {
        bool any = false;
        for (const Node& n : body) any = any || binds(n);
        it = blockBinds_.emplace(&body, any).first;
    }
    if (!it->second) return evalBlock(env, body);
    return evalBlock(NewEnv(env), body);
}

ValueRef Interpreter::evalIf(const EnvRef& env, const Node& n) {
    ValueRef c = n.Cond ? eval(env, *n.Cond) : Nil();
    if (!c) return nullptr;
    if (c->Truthy()) return evalScoped(env, n.Body);
    if (!n.Else.empty()) return evalScoped(env, n.Else);
    return Nil();
}

bool Interpreter::loopTurn(ValueRef turn, ValueRef& result) {
    if (turn) {
        result = std::move(turn);
        return true;
    }
    if (flow_ == Flow::Continue) {
        flow_ = Flow::None;
        return true;
    }
    return false;
}

// After loopTurn says stop: a break ends the loop with its result, anything else travels on.
#define LOOP_STOP(result)           \
    do {                            \
        if (flow_ == Flow::Break) { \
            flow_ = Flow::None;     \
            return result;          \
        }                           \
        return nullptr;             \
    } while (0)

ValueRef Interpreter::evalWhile(const EnvRef& env, const Node& n) {
    ValueRef result = Nil();
    for (;;) {
        ValueRef c = n.Cond ? eval(env, *n.Cond) : Nil();
        if (!c) return nullptr;
        if (!c->Truthy()) return result;
        if (!loopTurn(evalScoped(env, n.Body), result)) LOOP_STOP(result);
    }
}

ValueRef Interpreter::evalFor(const EnvRef& env, const Node& n) {
    EnvRef loop = NewEnv(env);
    if (n.Init && !eval(loop, *n.Init)) return nullptr;
    ValueRef result = Nil();
    for (;;) {
        if (n.Cond) {
            ValueRef c = eval(loop, *n.Cond);
            if (!c) return nullptr;
            if (!c->Truthy()) return result;
        } else if (!stepAllowed()) {
            return nullptr;
        }
        if (!loopTurn(evalScoped(loop, n.Body), result)) LOOP_STOP(result);
        if (n.Step && !eval(loop, *n.Step)) return nullptr;
    }
}

ValueRef Interpreter::evalForIn(const EnvRef& env, const Node& n) {
    ValueRef it = n.Iter ? eval(env, *n.Iter) : Nil();
    if (!it) return nullptr;
    std::vector<ValueRef> items;
    switch (it->Type) {
        case TypeString:
            items = internal::Chars(it->Str);
            break;
        case TypeArray:
            items = it->Array;
            break;
        case TypeMap:
            items.reserve(it->Map.size());
            for (const auto& [k, v] : it->Map) items.push_back(StringVal(k));
            break;
        default:
            return fail("cannot iterate over " + it->String());
    }
    EnvRef loop = NewEnv(env);
    ValueRef result = Nil();
    for (ValueRef& item : items) {
        if (!stepAllowed()) return nullptr;
        loop->SetLocal(n.Name, std::move(item));
        if (!loopTurn(evalScoped(loop, n.Body), result)) LOOP_STOP(result);
    }
    return result;
}

#undef LOOP_STOP

// --- calls ---

namespace {

// An argument list taken from the interpreter's spares and handed back, emptied, on every
// way out: a call then allocates no list of its own.
class argList {
  public:
    explicit argList(std::vector<std::vector<ValueRef>>& spares) : spares_(spares) {
        if (!spares_.empty()) {
            list_ = std::move(spares_.back());
            spares_.pop_back();
        }
    }
    ~argList() {
        list_.clear();
        if (spares_.size() < 64) spares_.push_back(std::move(list_));
    }
    std::vector<ValueRef>& get() { return list_; }

  private:
    std::vector<std::vector<ValueRef>>& spares_;
    std::vector<ValueRef> list_;
};

}  // namespace

ValueRef Interpreter::evalCall(const EnvRef& env, const Node& n) {
    ValueRef target = n.Left ? eval(env, *n.Left) : Nil();
    if (!target) return nullptr;
    argList list(spareArgs_);
    std::vector<ValueRef>& args = list.get();
    if (!evalArgs(env, n.Args, args)) return nullptr;
    if (!n.Name.empty()) return callMethod(target, n.Name, args);
    switch (target->Type) {
        case TypeFunction:
            if (!target->Fn) return Nil();
            return callFunc(*target->Fn, args);
        case TypeBuiltin: {
            if (!target->Builtin) return Nil();
            ValueRef r = target->Builtin(args);
            if (!r) return Nil();
            trackDeep(r);
            return r;
        }
        default:
            return fail("'" + target->String() + "' is not callable");
    }
}

ValueRef Interpreter::callFunc(const FuncDef& fn, const std::vector<ValueRef>& args) {
    EnvRef scope = NewEnv(global_);
    if (fn.Params != nullptr) {
        for (size_t i = 0; i < fn.Params->size(); ++i)
            scope->SetLocal((*fn.Params)[i], i < args.size() ? args[i] : Nil());
    }
    if (fn.Body == nullptr) return Nil();
    ValueRef v = evalBlock(scope, *fn.Body);
    if (!v && flow_ == Flow::Return) {
        flow_ = Flow::None;
        v = std::move(payload_);
    }
    return v;
}

ValueRef Interpreter::callMethod(const ValueRef& recv, const std::string& name,
                                 const std::vector<ValueRef>& args) {
    ValueRef r;
    switch (recv->Type) {
        case TypeString:
            r = stringMethod(recv, name, args);
            break;
        case TypeArray:
            r = arrayMethod(recv, name, args);
            break;
        case TypeMap:
            r = mapMethod(recv, name, args);
            break;
        default:
            return fail(base::Sprintf("no method '%s' on %d", name, static_cast<int>(recv->Type)));
    }
    if (r) trackDeep(r);
    return r;
}

// --- indexing ---

ValueRef Interpreter::evalIndex(const EnvRef& env, const Node& n) {
    ValueRef c = n.Left ? eval(env, *n.Left) : Nil();
    if (!c) return nullptr;
    ValueRef idx = n.Right ? eval(env, *n.Right) : Nil();
    if (!idx) return nullptr;
    switch (c->Type) {
        case TypeString: {
            int64_t i = idx->ToInt();
            const auto len = static_cast<int64_t>(c->Str.size());
            if (i < 0) i += len;
            if (i < 0 || i >= len) return Nil();
            // The byte read as a character code: 0x80 and above become two bytes of UTF-8.
            std::string ch;
            base::utf8::AppendRune(ch, static_cast<unsigned char>(c->Str[static_cast<size_t>(i)]));
            return StringVal(std::move(ch));
        }
        case TypeArray: {
            int64_t i = idx->ToInt();
            const auto len = static_cast<int64_t>(c->Array.size());
            if (i < 0) i += len;
            if (i < 0 || i >= len) return Nil();
            return c->Array[static_cast<size_t>(i)];
        }
        case TypeMap: {
            auto it = c->Map.find(idx->String());
            return it == c->Map.end() ? Nil() : it->second;
        }
        default:
            return Nil();
    }
}

ValueRef Interpreter::evalIndexAssign(const EnvRef& env, const Node& n) {
    ValueRef c = n.Left ? eval(env, *n.Left) : Nil();
    if (!c) return nullptr;
    ValueRef v = n.Right ? eval(env, *n.Right) : Nil();
    if (!v) return nullptr;
    ValueRef idx = n.Args.empty() ? Nil() : eval(env, n.Args[0]);
    if (!idx) return nullptr;
    if (c->Type == TypeArray) {
        const int64_t i = idx->ToInt();
        if (i >= 0 && i < static_cast<int64_t>(c->Array.size()))
            c->Array[static_cast<size_t>(i)] = v;
    } else if (c->Type == TypeMap) {
        std::string key = idx->String();
        auto it = c->Map.find(key);
        if (it != c->Map.end()) {
            it->second = v;
        } else {
            if (!lengthAllowed(c->Map.size() + 1, kMaxArrayLen, "map")) return nullptr;
            c->Map.emplace(std::move(key), v);
        }
    }
    return v;
}

ValueRef Interpreter::evalTryCatch(const EnvRef& env, const Node& n) {
    ValueRef v = evalScoped(env, n.Body);
    if (v || flow_ != Flow::Throw) return v;
    flow_ = Flow::None;
    EnvRef scope = NewEnv(env);
    if (!n.Name.empty()) scope->SetLocal(n.Name, std::move(payload_));
    payload_.reset();
    return evalBlock(scope, n.Else);
}

// --- operators ---

ValueRef Interpreter::add(const ValueRef& a, const ValueRef& b) {
    if (a->Type == TypeString && b->Type == TypeString) {
        if (!lengthAllowed(a->Str.size() + b->Str.size(), kMaxStringBytes, "string"))
            return nullptr;
        std::string s;
        s.reserve(a->Str.size() + b->Str.size());
        s += a->Str;
        s += b->Str;
        return StringVal(std::move(s));
    }
    if (a->Type == TypeString || b->Type == TypeString)
        return boundedString(a->String() + b->String());
    if (a->Type == TypeArray && b->Type == TypeArray) {
        if (!lengthAllowed(a->Array.size() + b->Array.size(), kMaxArrayLen, "array"))
            return nullptr;
        std::vector<ValueRef> out;
        out.reserve(a->Array.size() + b->Array.size());
        out.insert(out.end(), a->Array.begin(), a->Array.end());
        out.insert(out.end(), b->Array.begin(), b->Array.end());
        return track(ArrayVal(std::move(out)));
    }
    if (a->Type == TypeFloat || b->Type == TypeFloat) return FloatVal(a->ToFloat() + b->ToFloat());
    return Int(wrapAdd(IntPart(*a), IntPart(*b)));
}

ValueRef Interpreter::mul(const ValueRef& a, const ValueRef& b) {
    if (a->Type == TypeString && b->Type == TypeInt) {
        // A count of zero or below gives the empty string.
        if (b->Int <= 0 || a->Str.empty()) return StringVal("");
        const auto count = static_cast<uint64_t>(b->Int);
        if (count > kMaxStringBytes / a->Str.size()) {
            lengthAllowed(kMaxStringBytes + 1, kMaxStringBytes, "string");
            return nullptr;
        }
        return StringVal(internal::Repeat(a->Str, count));
    }
    if (a->Type == TypeFloat || b->Type == TypeFloat) return FloatVal(a->ToFloat() * b->ToFloat());
    return Int(wrapMul(IntPart(*a), IntPart(*b)));
}

ValueRef Interpreter::applyCompound(const std::string& op, const ValueRef& cur, const ValueRef& v) {
    if (op.size() != 2 || op[1] != '=') return cur;
    switch (op[0]) {
        case '+':
            return add(cur, v);
        case '-':
            return sub(*cur, *v);
        case '*':
            return mul(cur, v);
        case '/':
            return div(*cur, *v);
        case '%':
            return mod(*cur, *v);
    }
    return cur;
}

ValueRef Interpreter::evalBinary(const EnvRef& env, const Node& n) {
    ValueRef l = n.Left ? eval(env, *n.Left) : Nil();
    if (!l) return nullptr;
    const Op op = opOf(n.Op);
    if (op == Op::Or) {
        if (l->Truthy()) return l;
        return n.Right ? eval(env, *n.Right) : Nil();
    }
    if (op == Op::And) {
        if (!l->Truthy()) return l;
        return n.Right ? eval(env, *n.Right) : Nil();
    }
    ValueRef r = n.Right ? eval(env, *n.Right) : Nil();
    if (!r) return nullptr;
    const Value &a = *l, &b = *r;
    switch (op) {
        case Op::Add:
            return add(l, r);
        case Op::Sub:
            return sub(a, b);
        case Op::Mul:
            return mul(l, r);
        case Op::Div:
            return div(a, b);
        case Op::Mod:
            return mod(a, b);
        case Op::Pow:
            return FloatVal(std::pow(a.ToFloat(), b.ToFloat()));
        case Op::Shl:
            return shl(a, b);
        case Op::Shr:
            return shr(a, b);
        case Op::BitAnd:
            return Int(a.ToInt() & b.ToInt());
        case Op::BitOr:
            return Int(a.ToInt() | b.ToInt());
        case Op::BitXor:
            return Int(a.ToInt() ^ b.ToInt());
        case Op::Eq:
            return Bool(ValEqual(a, b));
        case Op::Ne:
            return Bool(!ValEqual(a, b));
        case Op::Lt:
            return Bool(ValLess(a, b));
        case Op::Gt:
            return Bool(ValLess(b, a));
        case Op::Le:
            return Bool(ValLess(a, b) || ValEqual(a, b));
        case Op::Ge:
            return Bool(ValLess(b, a) || ValEqual(a, b));
        default:
            return fail("unknown operator: " + n.Op);
    }
}

ValueRef Interpreter::evalUnary(const EnvRef& env, const Node& n) {
    ValueRef v = n.Left ? eval(env, *n.Left) : Nil();
    if (!v) return nullptr;
    if (n.Op == "-") {
        if (v->Type == TypeFloat) return FloatVal(-v->Float);
        return Int(wrapSub(0, IntPart(*v)));
    }
    if (n.Op == "~") return Int(~v->ToInt());
    if (n.Op == "not" || n.Op == "!") return Bool(!v->Truthy());
    return Nil();
}

}  // namespace zelko::lang
