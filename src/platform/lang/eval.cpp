// The Tarvesh evaluator: walks the loaded program (code.h) step by step over frames of
// slots. Every step gives a value, or a stop when something ends it (a return, break,
// continue, throw or failure), with the reason held in the interpreter until the construct
// that stops that kind.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/duration.h"
#include "base/fmt.h"
#include "base/strconv.h"
#include "base/utf8.h"
#include "platform/lang/code.h"
#include "platform/lang/compare.h"
#include "platform/lang/interp.h"
#include "platform/lang/interp_internal.h"

namespace zelko::lang {

namespace internal {

// Gives the boxed record for an int. The table covers -128 up to 1023; 1024 and above get a fresh
// record from IntVal. The records in the table are shared across the whole process, so a caller
// must not change one it gets from here.
ValueRef Int(int64_t v) {
    // Ints never change once made, so the small ones every loop counter meets are shared.
    static constexpr int64_t kLow = -128, kHigh = 1024;
    static const std::vector<ValueRef>* cache = [] {
        // The table is made on the first call and never deleted, so an int can still be boxed
        // while static objects are being destroyed.
        auto* c = new std::vector<ValueRef>();
        for (int64_t i = kLow; i < kHigh; ++i) c->push_back(IntVal(i));
        return c;
    }();
    // The offset turns the value into an index: -128 reads entry 0, 0 reads entry 128 and 1023
    // reads the last one, 1151.
    if (v >= kLow && v < kHigh) return (*cache)[static_cast<size_t>(v - kLow)];
    return IntVal(v);
}

// There is one record for true and one for false, and the reference stays valid for the life of
// the process because neither is deleted.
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

// The length in bytes of the character that starts at `i`. It is at least 1, so a loop that steps
// by it moves forward even on bad input. `i` must not be past the end, where substr throws.
size_t CharLen(std::string_view s, size_t i) {
    auto d = base::utf8::DecodeRune(s.substr(i));
    return d.size < 1 ? 1 : static_cast<size_t>(d.size);
}

// The caller must make sure that size times count does not overflow. Interpreter::mul does so by
// checking the count against the string limit first.
std::string Repeat(const std::string& s, size_t count) {
    // Doubling: a few large copies instead of one append per repetition.
    const size_t total = s.size() * count;
    std::string out;
    out.reserve(total);
    // This covers an empty `s` as well as a zero count. With an empty `s` the doubling loop would
    // never end, and with a zero count the last append would compute a length below zero.
    if (total == 0) return out;
    out = s;
    while (out.size() * 2 <= total) out.append(out);
    // The rest is copied from the front, and it is a whole number of repetitions because both
    // sizes are multiples of the size of `s`. For "ab" five times the loop grows 2, 4, 8 and this
    // adds the last 2 bytes to make 10.
    out.append(out, 0, total - out.size());
    return out;
}

// Splits text into one string per character. A byte that does not decode becomes the replacement
// character and is stepped over alone, so one bad byte costs one item and the text after it still
// decodes.
std::vector<ValueRef> Chars(std::string_view s) {
    std::vector<ValueRef> out;
    for (size_t i = 0; i < s.size();) {
        auto d = base::utf8::DecodeRune(s.substr(i));
        size_t n = d.size < 1 ? 1 : static_cast<size_t>(d.size);
        // The size tells a bad byte from a replacement character that is really in the text: the
        // real one takes three bytes and is copied by the other branch.
        if (d.rune == base::utf8::kRuneError && n == 1)
            out.push_back(StringVal("\xEF\xBF\xBD"));
        else
            out.push_back(StringVal(std::string(s.substr(i, n))));
        i += n;
    }
    return out;
}

// --- carried values ---

Val Unbox(const ValueRef& r) {
    // `r` must not be null. Scalars are copied out of their record, while other types keep a
    // reference to it, so two carried values of one array or map see each other's changes.
    switch (r->Type) {
        case TypeNil:
            return NilV();
        case TypeInt:
            return IntV(r->Int);
        case TypeFloat:
            return FloatV(r->Float);
        case TypeBool:
            return BoolV(r->Bool);
        default: {
            Val v;
            v.type = r->Type;
            v.ref = r;
            return v;
        }
    }
}

// The same result as the copying overload, but a record is handed over without touching its
// reference count. Scalars have nothing to hand over and go through the copying one.
Val Unbox(ValueRef&& r) {
    switch (r->Type) {
        case TypeNil:
        case TypeInt:
        case TypeFloat:
        case TypeBool:
            return Unbox(static_cast<const ValueRef&>(r));
        default: {
            Val v;
            // The tag has to be read before the move on the next line, which leaves `r` null.
            v.type = r->Type;
            v.ref = std::move(r);
            return v;
        }
    }
}

// The way back from Unbox. A record is returned as it is, so boxing keeps the identity of arrays
// and maps, and a value with no record, nil or unset, becomes Nil rather than a null pointer.
ValueRef Box(const Val& v) {
    switch (v.type) {
        case TypeInt:
            return Int(v.i);
        case TypeFloat:
            return FloatVal(v.f);
        case TypeBool:
            return Bool(v.b);
        default:
            return v.ref ? v.ref : Nil();
    }
}

// Zero of either number type, false and nil do not hold. NaN does, because it compares unequal to
// 0.0. Other types leave the answer to their record.
bool Truthy(const Val& v) {
    switch (v.type) {
        case TypeNil:
            return false;
        case TypeInt:
            return v.i != 0;
        case TypeFloat:
            return v.f != 0.0;
        case TypeBool:
            return v.b;
        default:
            return !v.ref || v.ref->Truthy();
    }
}

// Nil, strings and containers count as 0; the text of a string is not parsed.
int64_t ToInt(const Val& v) {
    switch (v.type) {
        case TypeInt:
            return v.i;
        case TypeBool:
            return v.b ? 1 : 0;
        case TypeFloat:
            return FloatToInt(v.f);
        default:
            return 0;
    }
}

double ToFloat(const Val& v) {
    switch (v.type) {
        case TypeInt:
            return double(v.i);
        case TypeFloat:
            return v.f;
        case TypeBool:
            return v.b ? 1.0 : 0.0;
        default:
            return 0.0;
    }
}

// Unlike ToInt this gives 0 for a float, so the arithmetic that uses it tests for floats first and
// converts both sides with ToFloat.
int64_t IntPart(const Val& v) {
    if (v.type == TypeInt) return v.i;
    if (v.type == TypeBool) return v.b ? 1 : 0;
    return 0;
}

// Writes the text form straight into `out`, so that a caller building a longer string needs no
// temporary for scalars and strings. Strings are added without quotes.
void AppendText(std::string& out, const Val& v) {
    switch (v.type) {
        case TypeNil:
            out += "nil";
            return;
        case TypeInt:
            base::strconv::AppendInt(out, v.i);
            return;
        case TypeFloat:
            base::strconv::AppendFloat(out, v.f, 'g', -1);
            return;
        case TypeBool:
            out += v.b ? "true" : "false";
            return;
        case TypeString:
            out += v.ref->Str;
            return;
        default:
            out += v.ref ? v.ref->String() : "nil";
            return;
    }
}

std::string Text(const Val& v) {
    std::string out;
    AppendText(out, v);
    return out;
}

}  // namespace internal

using internal::Bool;
using internal::BoolV;
using internal::FloatV;
using internal::Int;
using internal::IntPart;
using internal::IntV;
using internal::kStop;
using internal::kUnset;
using internal::NilV;
using internal::Op;
using internal::StopV;
using internal::Unbox;

namespace {

// Signed overflow is undefined in C++, so script arithmetic goes through unsigned, where it wraps:
// the largest int plus 1 gives the smallest. The two functions below do the same for their
// operators.
int64_t wrapAdd(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
int64_t wrapSub(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}
int64_t wrapMul(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}

using internal::Val;

bool isFloat(const Val& v) {
    return v.type == TypeFloat;
}

Val sub(const Val& a, const Val& b) {
    if (isFloat(a) || isFloat(b)) return FloatV(ToFloat(a) - ToFloat(b));
    return IntV(wrapSub(IntPart(a), IntPart(b)));
}

// Two ints divide toward zero: 7 by 2 gives 3 and -7 by 2 gives -3. A float on either side makes
// it a float division.
Val div(const Val& a, const Val& b) {
    // Division by zero gives nil, not a failure. Nil, strings and containers read as 0 here too.
    // No non-zero int converts to 0.0, so the integer division below never sees a zero divisor.
    if (ToFloat(b) == 0) return NilV();
    if (isFloat(a) || isFloat(b)) return FloatV(ToFloat(a) / ToFloat(b));
    const int64_t x = IntPart(a), y = IntPart(b);
    // The smallest int divided by -1 does not fit in 64 bits and would be undefined. The wrapping
    // negation gives the smallest int back.
    if (y == -1) return IntV(wrapSub(0, x));
    return IntV(x / y);
}

// Floats are turned into ints first, so the result is an int or nil. It takes the sign of the left
// side: -7 mod 3 gives -1.
Val mod(const Val& a, const Val& b) {
    const int64_t x = ToInt(a), y = ToInt(b);
    if (y == 0) return NilV();
    // Any int leaves 0 here, and computing it for the smallest int would be undefined.
    if (y == -1) return IntV(0);
    return IntV(x % y);
}

// A shift count is read as unsigned, so a negative count is as good as 64 or more.
Val shl(const Val& a, const Val& b) {
    const uint64_t n = static_cast<uint64_t>(ToInt(b));
    // C++ leaves a shift by the full width or more undefined, so it is answered here: every bit
    // has been shifted out.
    if (n >= 64) return IntV(0);
    return IntV(static_cast<int64_t>(static_cast<uint64_t>(ToInt(a)) << n));
}

Val shr(const Val& a, const Val& b) {
    const uint64_t n = static_cast<uint64_t>(ToInt(b));
    const int64_t x = ToInt(a);
    // The value the sign fill arrives at: -8 shifted far enough right stays at -1, and a value of
    // 0 or more ends at 0.
    if (n >= 64) return IntV(x < 0 ? -1 : 0);
    return IntV(x >> n);
}

// An argument list taken from the interpreter's spares and handed back, emptied, on every
// way out: a call then allocates no list of its own.
class argList {
  public:
    // Each live argList owns its list, so a call made while another call's arguments are in use
    // takes a different spare. When there is none it starts with an empty list, which joins the
    // spares later.
    explicit argList(std::vector<std::vector<ValueRef>>& spares) : spares_(spares) {
        if (!spares_.empty()) {
            list_ = std::move(spares_.back());
            spares_.pop_back();
        }
    }
    ~argList() {
        // Clearing drops the references, so that a spare keeps no script value alive, but leaves
        // the capacity for the next call to use.
        list_.clear();
        // The cap bounds what a deep recursion leaves behind; lists beyond 64 are freed.
        if (spares_.size() < 64) spares_.push_back(std::move(list_));
    }
    std::vector<ValueRef>& get() { return list_; }

  private:
    std::vector<std::vector<ValueRef>>& spares_;
    std::vector<ValueRef> list_;
};

bool inlineTag(const Val& v) {
    return !v.ref;
}

// ValEqual and ValLess for carried values. A record is never an inline tag, so a record
// beside an inline value is of another tag: equal never, and ordered by ToFloat.
bool valEqual(const Val& a, const Val& b) {
    // With one inline side the two null tests already make this false; ValEqual runs only when
    // both sides have a record.
    if (!inlineTag(a) || !inlineTag(b)) return a.ref && b.ref && ValEqual(*a.ref, *b.ref);
    if (a.type == b.type) {
        switch (a.type) {
            case TypeNil:
                return true;
            case TypeInt:
                return a.i == b.i;
            case TypeFloat:
                return a.f == b.f;
            case TypeBool:
                return a.b == b.b;
            default:
                return false;
        }
    }
    // An int and a float are compared by value, so 1 equals 1.0. A bool is not a number here: true
    // does not equal 1, although arithmetic counts it as 1.
    const bool aNum = a.type == TypeInt || a.type == TypeFloat;
    const bool bNum = b.type == TypeInt || b.type == TypeFloat;
    return aNum && bNum && ToFloat(a) == ToFloat(b);
}

// Two ints are compared exactly, since large ones would lose digits as doubles. An inline value
// against anything else goes through ToFloat, so nil is less than 1.
bool valLess(const Val& a, const Val& b) {
    if (a.type == TypeInt && b.type == TypeInt) return a.i < b.i;
    if (a.ref && b.ref) return ValLess(*a.ref, *b.ref);
    return ToFloat(a) < ToFloat(b);
}

}  // namespace

// --- failures and limits ---

ValueRef Interpreter::fail(std::string text, base::ErrorCode code) {
    // Records a failure that no script can catch, since evalTryCatch takes only Flow::Throw. The
    // null it returns lets a function that gives a ValueRef end with `return fail(...)`; its
    // caller passes that on as a stop. The payload is emptied so that no earlier value is held.
    flow_ = Flow::Fail;
    failText_ = std::move(text);
    failCode_ = code;
    payload_ = Val();
    return nullptr;
}

internal::Val Interpreter::failV(std::string text, base::ErrorCode code) {
    fail(std::move(text), code);
    return StopV();
}

// The signal stays in flow_ until its taker resets it: the loops for Break and Continue,
// evalTryCatch for Throw and returned() for Return. Code in between only passes the stop up and
// must not evaluate anything more, or a second signal could overwrite the first.
internal::Val Interpreter::signal(Flow f, Val payload) {
    flow_ = f;
    payload_ = std::move(payload);
    return StopV();
}

bool Interpreter::checkLimits() {
    // A maximum of 0 means no step limit. A run may use exactly maxSteps steps; the one after that
    // fails.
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
    // Without this the step limit would be noticed up to kCheckEvery steps late. With a maximum of
    // 100 the next check is due no later than step 101, the first one over.
    if (limits_.maxSteps != 0) nextCheck_ = std::min(nextCheck_, limits_.maxSteps + 1);
    return true;
}

// A length equal to the bound is allowed. On false the failure is already recorded, so the caller
// only has to return its stop. `what` is part of the message and also picks the unit.
bool Interpreter::lengthAllowed(size_t n, size_t bound, const char* what) {
    if (n <= bound) return true;
    fail(base::Sprintf("%s exceeds the limit of %d %s", what, bound,
                       std::strcmp(what, "string") == 0 ? "bytes" : "elements"),
         base::ErrorCode::OutOfRange);
    return false;
}

// A null result means the limit was exceeded and the failure is recorded.
ValueRef Interpreter::boundedString(std::string s) {
    if (!lengthAllowed(s.size(), kMaxStringBytes, "string")) return nullptr;
    return StringVal(std::move(s));
}

// --- names ---

[[gnu::always_inline]] inline internal::Val Interpreter::get(Val* frame,
                                                             const internal::NameRef& name) {
    // The slots are tried in order and the first one set wins. A scope that has not defined the
    // name yet leaves its slot unset, so the search goes on outward until the global cell. A name
    // defined nowhere reads as nil, without a failure.
    for (uint32_t s : name.slots)
        if (frame[s].set()) return frame[s];
    const Val& g = global_->Cell(name.global);
    return g.set() ? g : NilV();
}

[[gnu::always_inline]] inline const Value* Interpreter::record(Val* frame,
                                                               const internal::NameRef& name) {
    // Looks in the same places as get() but returns a bare pointer, which spares the reference
    // count. It is null for an inline or undefined value, and good only while the variable keeps
    // its value.
    for (uint32_t s : name.slots)
        if (frame[s].set()) return frame[s].ref.get();
    return global_->Cell(name.global).ref.get();
}

void Interpreter::set(Val* frame, const internal::NameRef& name, const Val& v) {
    // Follows the order of get(), so an assignment changes the variable that a read would have
    // found. Only when no scope holds the name is it defined, in the slot or global cell chosen in
    // name.define.
    for (uint32_t s : name.slots) {
        if (frame[s].set()) {
            frame[s] = v;
            return;
        }
    }
    Val& g = global_->Cell(name.global);
    // At global level there is no slot to define the name in, so the cell is filled even though it
    // is still unset.
    if (g.set() || name.define == internal::NameRef::kGlobal) {
        g = v;
        return;
    }
    frame[name.define] = v;
}

// --- dispatch ---

// Every step counts against the limits. A plain value is read in place; every other step
// goes to the function chosen for it when the program was loaded.
[[gnu::always_inline]] inline internal::Val Interpreter::eval(Val* frame, const Code& c) {
    if (!stepAllowed()) return StopV();
    // The two leaf kinds return before the stack test because they call nothing further.
    if (c.leaf == internal::Leaf::Literal) return c.lit;
    // The slot is read without a test for being set, so only a name sure to have a value by then
    // may carry this mark.
    if (c.leaf == internal::Leaf::BoundSlot) return frame[c.name.slots[0]];
    // The stack grows down: a frame below the floor leaves too little for what follows.
    char here;
    if (&here < stackFloor_) return tooDeep();
    return c.run(*this, frame, c);
}

[[gnu::always_inline]] inline internal::Val Interpreter::evalPart(Val* frame,
                                                                  const std::unique_ptr<Code>& c) {
    // An absent part, such as the value of a bare return, gives nil and counts no step.
    return c ? eval(frame, *c) : NilV();
}

// The value waits in payload_ while the stop unwinds through blocks and loops to returned(). A
// stop inside the expression goes up unchanged, since setting flow_ here would turn a throw or a
// failure into a return.
internal::Val Interpreter::evalReturn(Val* frame, const Code& c) {
    Val v = evalPart(frame, c.left);
    if (v.stopped()) return v;
    flow_ = Flow::Return;
    payload_ = std::move(v);
    return StopV();
}

internal::Val Interpreter::evalNode(Val* frame, const Code& c) {
    switch (c.kind) {
        case NodeLiteral:
            return c.lit;
        case NodeIdent:
            return get(frame, c.name);
        case NodeBinary:
            return evalBinary(frame, c);
        case NodeUnary:
            return evalUnary(frame, c);
        case NodeAssign: {
            // The value comes first, so when it stops the variable keeps what it had.
            Val v = evalPart(frame, c.right);
            if (v.stopped()) return v;
            set(frame, c.name, v);
            return v;
        }
        case NodeCompoundAssign: {
            // The old value is read before the right side runs. If `x` is 1 and the right side
            // sets `x` to 10 and gives 2, adding stores 3, not 12.
            Val cur = get(frame, c.name);
            Val v = evalPart(frame, c.right);
            if (v.stopped()) return v;
            // Any other operator text leaves the value as it is.
            Val r = c.op == Op::Unknown ? std::move(cur) : arith(c.op, cur, v);
            if (r.stopped()) return r;
            set(frame, c.name, r);
            return r;
        }
        case NodeIf:
            return evalIf(frame, c);
        case NodeWhile:
            return evalWhile(frame, c);
        case NodeFor:
            return evalFor(frame, c);
        case NodeForIn:
            return evalForIn(frame, c);
        case NodeFnDef: {
            // Params and Body point into the syntax node, which must therefore outlive every
            // function value made from it. Nothing of the current frame is stored, so the function
            // does not capture the variables around it.
            auto fn = std::make_shared<FuncDef>();
            fn->Name = c.node->Name;
            fn->Params = &c.node->Params;
            fn->Body = &c.node->Body;
            fn->Code = c.fn;
            Val v = Unbox(FuncVal(std::move(fn)));
            // A function without a name is only a value and defines no variable.
            if (!c.node->Name.empty()) set(frame, c.name, v);
            return v;
        }
        case NodeReturn:
            return evalReturn(frame, c);
        case NodeCall:
            return evalCall(frame, c);
        case NodeIndex:
            return evalIndex(frame, c);
        case NodeIndexAssign:
            return evalIndexAssign(frame, c);
        case NodeMember: {
            Val v = evalPart(frame, c.left);
            if (v.stopped()) return v;
            // A member of something that is not a map gives nil, as a missing key does.
            if (v.type != TypeMap) return NilV();
            auto it = v.ref->Map.find(c.node->Name);
            return it == v.ref->Map.end() ? NilV() : Unbox(it->second);
        }
        case NodeBlock:
            return evalScoped(frame, c.body, c.scope);
        case NodeBreak:
            return signal(Flow::Break, Val());
        case NodeContinue:
            return signal(Flow::Continue, Val());
        case NodeArray: {
            std::vector<ValueRef> elems;
            if (!evalArgs(frame, c.args, elems)) return StopV();
            return Unbox(track(ArrayVal(std::move(elems))));
        }
        case NodeMap:
            return evalMap(frame, c);
        case NodeTryCatch:
            return evalTryCatch(frame, c);
        case NodeThrow: {
            Val v = evalPart(frame, c.left);
            if (v.stopped()) return v;
            return signal(Flow::Throw, std::move(v));
        }
        case NodeImport:
            return NilV();
    }
    return failV(base::Sprintf("unknown node kind: %d", static_cast<int>(c.kind)));
}

// Plain functions of one signature, so that a loaded node can hold a pointer to the one that suits
// it. Most only forward to an Interpreter method; the choice is made in StepFor.
struct internal::Steps {
    static Val ident(Interpreter& in, Val* frame, const Code& c) { return in.get(frame, c.name); }
    static Val binary(Interpreter& in, Val* frame, const Code& c) {
        return in.evalBinary(frame, c);
    }
    static Val call(Interpreter& in, Val* frame, const Code& c) { return in.evalCall(frame, c); }
    static Val branch(Interpreter& in, Val* frame, const Code& c) { return in.evalIf(frame, c); }
    static Val ret(Interpreter& in, Val* frame, const Code& c) { return in.evalReturn(frame, c); }
    // A variable bound in its scope against an int literal, as in `n - 1` or `i < n`: both
    // operands are read in place.
    template <Op op>
    static Val slotInt(Interpreter& in, Val* frame, const Code& c) {
        // One step for each operand. eval() has already counted the node itself, so the expression
        // costs three steps here as it does through evalBinary, and the step limit does not depend
        // on which path was chosen.
        if (!in.stepAllowed() || !in.stepAllowed()) return StopV();
        const Val& l = frame[c.left->name.slots[0]];
        const Val& r = c.right->lit;
        // The variable's type is known only now. A float, a string or anything else goes the
        // general way, with both operands already read.
        if (l.type != TypeInt) return in.binaryRest(c, l, r);
        if constexpr (op == Op::Add) return IntV(wrapAdd(l.i, r.i));
        if constexpr (op == Op::Sub) return IntV(wrapSub(l.i, r.i));
        if constexpr (op == Op::Mul) return IntV(wrapMul(l.i, r.i));
        if constexpr (op == Op::Lt) return BoolV(l.i < r.i);
        if constexpr (op == Op::Le) return BoolV(l.i <= r.i);
        if constexpr (op == Op::Gt) return BoolV(l.i > r.i);
        if constexpr (op == Op::Ge) return BoolV(l.i >= r.i);
        if constexpr (op == Op::Eq) return BoolV(l.i == r.i);
        if constexpr (op == Op::Ne) return BoolV(l.i != r.i);
    }
    static Val any(Interpreter& in, Val* frame, const Code& c) { return in.evalNode(frame, c); }
};

// Reads the operator, the leaf marks and the literals of the children, so these must be filled in
// before it is called for the parent.
internal::Step internal::StepFor(const Code& c) {
    using internal::Leaf;
    switch (c.kind) {
        case NodeIdent:
            return Steps::ident;
        case NodeBinary:
            // The order matters: `n - 1` gets the short path, while `1 - n` has its literal on the
            // left and goes to evalBinary.
            if (c.left && c.left->leaf == Leaf::BoundSlot && c.right &&
                c.right->leaf == Leaf::Literal && c.right->lit.type == TypeInt) {
                switch (c.op) {
                    case Op::Add:
                        return Steps::slotInt<Op::Add>;
                    case Op::Sub:
                        return Steps::slotInt<Op::Sub>;
                    case Op::Mul:
                        return Steps::slotInt<Op::Mul>;
                    case Op::Lt:
                        return Steps::slotInt<Op::Lt>;
                    case Op::Le:
                        return Steps::slotInt<Op::Le>;
                    case Op::Gt:
                        return Steps::slotInt<Op::Gt>;
                    case Op::Ge:
                        return Steps::slotInt<Op::Ge>;
                    case Op::Eq:
                        return Steps::slotInt<Op::Eq>;
                    case Op::Ne:
                        return Steps::slotInt<Op::Ne>;
                    default:
                        break;
                }
            }
            return Steps::binary;
        case NodeCall:
            return Steps::call;
        case NodeIf:
            return Steps::branch;
        case NodeReturn:
            return Steps::ret;
        default:
            return Steps::any;
    }
}

// Tests both the number of nested calls and the real stack, since calls use different amounts of
// it depending on the expressions around them. It comes before a frame is pushed, and on false the
// failure is recorded.
[[gnu::always_inline]] inline bool Interpreter::nestAllowed() {
    char here;
    if (depth_ < kMaxEvalDepth && &here >= stackFloor_) [[likely]]
        return true;
    tooDeep();
    return false;
}

internal::Val Interpreter::tooDeep() {
    return failV("evaluation nested too deeply", base::ErrorCode::OutOfRange);
}

// An ordinary function for callers that cannot use eval(), whose inline body is in this source.
internal::Val Interpreter::evalTop(Val* frame, const Code& c) {
    return eval(frame, c);
}

bool Interpreter::evalArgs(Val* frame, const std::vector<Code>& nodes, std::vector<ValueRef>& out) {
    // Arguments run from left to right. On false `out` holds those finished before the stop, and
    // the reason is in flow_.
    out.reserve(nodes.size());
    for (const Code& a : nodes) {
        Val v = eval(frame, a);
        if (v.stopped()) return false;
        out.push_back(internal::Box(v));
    }
    return true;
}

internal::Val Interpreter::evalMap(Val* frame, const Code& c) {
    ValueRef m = track(MapVal({}));
    // The list alternates keys and values, and a last key without a value is passed over.
    for (size_t i = 0; i + 1 < c.args.size(); i += 2) {
        std::string key;
        // A bare name as a key stands for its own text and is not looked up as a variable. Any
        // other key is evaluated and turned into text, so 1 and "1" are the same key.
        if (c.args[i].kind == NodeIdent) {
            key = c.args[i].node->Name;
        } else {
            Val k = eval(frame, c.args[i]);
            if (k.stopped()) return k;
            key = internal::Text(k);
        }
        Val v = eval(frame, c.args[i + 1]);
        if (v.stopped()) return v;
        // A key given twice keeps the later value.
        m->Map[std::move(key)] = internal::Box(v);
    }
    return Unbox(std::move(m));
}

internal::Val Interpreter::evalBlock(Val* frame, const std::vector<Code>& body) {
    if (body.empty()) return NilV();
    // Every statement but the last only needs to run; the last one's value is the block's.
    const size_t last = body.size() - 1;
    for (size_t i = 0; i < last; ++i) {
        Val v = eval(frame, body[i]);
        if (v.stopped()) return v;
    }
    return eval(frame, body[last]);
}

namespace {

// A scope's slots while it runs: unset when it starts and again when it ends, so what its
// names held is freed when the scope ends.
class openScope {
  public:
    // Clearing at the start matters when the same slots are used again: each turn of a loop begins
    // without the names that the turn before defined.
    openScope(internal::Val* frame, internal::ScopeSlots slots) : frame_(frame), slots_(slots) {
        clear();
    }
    ~openScope() { clear(); }
    openScope(const openScope&) = delete;
    openScope& operator=(const openScope&) = delete;

  private:
    void clear() {
        // Both fields are reset: dropping the reference releases the record, and the unset tag
        // makes get() and set() skip the slot.
        for (uint32_t i = slots_.first; i < slots_.first + slots_.count; ++i) {
            frame_[i].ref.reset();
            frame_[i].type = kUnset;
        }
    }
    internal::Val* frame_;
    internal::ScopeSlots slots_;
};

}  // namespace

internal::Val Interpreter::evalScoped(Val* frame, const std::vector<Code>& body,
                                      internal::ScopeSlots scope) {
    // A body that defines no names has no slots to clear, so the guard is skipped.
    if (scope.count == 0) return evalBlock(frame, body);
    openScope open(frame, scope);
    // The result is a value of its own, so it survives when `open` clears the slots on the way
    // out.
    return evalBlock(frame, body);
}

internal::Val Interpreter::evalIf(Val* frame, const Code& c) {
    Val cond = evalPart(frame, c.cond);
    if (cond.stopped()) return cond;
    // A comparison gives a bool, which is read directly; other types go through Truthy.
    const bool holds = cond.type == TypeBool ? cond.b : internal::Truthy(cond);
    if (holds) return evalScoped(frame, c.body, c.scope);
    if (!c.els.empty()) return evalScoped(frame, c.els, c.other);
    return NilV();
}

// Returns true when the loop should go on. A continue leaves `result` alone, so a loop whose turns
// give 1 and then continue has the value 1. On false flow_ is untouched, for LOOP_STOP to tell a
// break from the rest.
bool Interpreter::loopTurn(Val turn, Val& result) {
    if (!turn.stopped()) {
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
        return StopV();             \
    } while (0)

internal::Val Interpreter::evalWhile(Val* frame, const Code& c) {
    // The loop's value is that of its last completed turn, or nil when there was none.
    Val result = NilV();
    for (;;) {
        Val cond = evalPart(frame, c.cond);
        if (cond.stopped()) return cond;
        if (!internal::Truthy(cond)) return result;
        if (!loopTurn(evalScoped(frame, c.body, c.scope), result)) LOOP_STOP(result);
    }
}

internal::Val Interpreter::evalFor(Val* frame, const Code& c) {
    // The loop's own scope holds what Init defines for the whole loop.
    openScope loop(frame, c.other);
    // A stop in Init travels on even if it is a break or continue, because the loop has not
    // started yet.
    if (c.init && eval(frame, *c.init).stopped()) return StopV();
    Val result = NilV();
    for (;;) {
        // Without a condition an empty body would count no steps at all, and no limit could end
        // the loop. The turn itself is counted instead.
        if (c.cond) {
            Val cond = eval(frame, *c.cond);
            if (cond.stopped()) return cond;
            if (!internal::Truthy(cond)) return result;
        } else if (!stepAllowed()) {
            return StopV();
        }
        if (!loopTurn(evalScoped(frame, c.body, c.scope), result)) LOOP_STOP(result);
        // Runs after a continue too, since loopTurn then says to go on; a break leaves before it.
        if (c.step && eval(frame, *c.step).stopped()) return StopV();
    }
}

internal::Val Interpreter::evalForIn(Val* frame, const Code& c) {
    Val it = evalPart(frame, c.iter);
    if (it.stopped()) return it;
    // The items are gathered before the first turn, so a body that adds to or removes from the
    // container does not change which items are visited. A map gives its keys, and a string gives
    // whole characters, whereas indexing one goes by bytes.
    std::vector<ValueRef> items;
    switch (it.type) {
        case TypeString:
            items = internal::Chars(it.ref->Str);
            break;
        case TypeArray:
            items = it.ref->Array;
            break;
        case TypeMap:
            items.reserve(it.ref->Map.size());
            for (const auto& [k, v] : it.ref->Map) items.push_back(StringVal(k));
            break;
        default:
            return failV("cannot iterate over " + internal::Text(it));
    }
    openScope loop(frame, c.other);
    Val result = NilV();
    for (ValueRef& item : items) {
        // Counted for each item, so that a loop with an empty body is still subject to the limits.
        if (!stepAllowed()) return StopV();
        // Goes straight to the slot chosen for the loop variable, so an outer variable of the same
        // name is hidden, not assigned.
        frame[c.name.define] = Unbox(std::move(item));
        if (!loopTurn(evalScoped(frame, c.body, c.scope), result)) LOOP_STOP(result);
    }
    return result;
}

#undef LOOP_STOP

// --- calls ---

internal::Val Interpreter::evalCall(Val* frame, const Code& c) {
    // The function a call runs. Its loaded body lives as long as the interpreter, so a
    // callee named by a variable is looked at where it is, not copied.
    const internal::FnCode* code = nullptr;
    Val target;
    // A name on the call node makes it a method call, with the receiver on the left. Even a
    // receiver that holds a function then goes to callOther.
    const bool method = !c.node->Name.empty();
    if (!method && c.left && c.left->kind == NodeIdent) {
        // The callee is read without eval(), so its step is counted here.
        if (!stepAllowed()) return StopV();
        const Value* r = record(frame, c.left->name);
        if (r && r->Type == TypeFunction && r->Fn) code = r->Fn->Code.get();
        // Only a callee without a loaded body needs the full value, for callOther to look at.
        if (!code) target = get(frame, c.left->name);
    } else {
        target = evalPart(frame, c.left);
        if (target.stopped()) return target;
        if (!method && target.type == TypeFunction && target.ref->Fn)
            code = target.ref->Fn->Code.get();
    }
    if (!code) return callOther(frame, c, target);
    if (!nestAllowed()) return StopV();
    // The callee's frame is pushed first and the arguments are evaluated into its
    // parameters' slots; calls they make push their frames above it.
    internal::PushedFrame callee(frames_, code->frameSize);
    Val* slots = callee.get();
    // Arguments and parameters may differ in number. With two parameters, three arguments are all
    // evaluated and the third is dropped; one argument leaves the second parameter nil.
    const size_t n = c.args.size(), params = code->params.size();
    if (!code->distinctParams) {
        if (!bindRepeated(frame, c, *code, slots)) return StopV();
    } else {
        for (size_t i = 0; i < n; ++i) {
            Val v = eval(frame, c.args[i]);
            if (v.stopped()) return v;
            // With distinct names parameter i lives in slot i, so the argument can be moved there
            // without a lookup.
            if (i < params) slots[i] = std::move(v);
        }
        for (size_t i = n; i < params; ++i) slots[i] = NilV();
    }
    // Raised only after the arguments are done: a call inside an argument is finished by then and
    // does not count as nested in this one.
    ++depth_;
    Val v = callCode(*code, slots);
    --depth_;
    return v;
}

bool Interpreter::bindRepeated(Val* frame, const Code& c, const internal::FnCode& fn, Val* slots) {
    // A name given twice: each parameter in turn, so the last one wins.
    std::vector<Val> args;
    // All arguments are evaluated before any is stored, and one that stops ends the call before
    // the body runs.
    for (const Code& a : c.args) {
        args.push_back(eval(frame, a));
        if (args.back().stopped()) return false;
    }
    // Repeated names share a slot. For parameters (a, a) and arguments 1 and 2, the slot gets 1
    // and then 2. With the single argument 1 it ends as nil, because the missing second one is
    // stored last.
    for (size_t i = 0; i < fn.params.size(); ++i)
        slots[fn.params[i]] = i < args.size() ? args[i] : NilV();
    return true;
}

// A call of anything but a loaded script function: a method, a builtin, a function made
// without a body, or a value that cannot be called.
internal::Val Interpreter::callOther(Val* frame, const Code& c, const Val& target) {
    argList list(spareArgs_);
    std::vector<ValueRef>& args = list.get();
    // The arguments run before the target is examined, so their effects happen even when the
    // target turns out not to be callable.
    if (!evalArgs(frame, c.args, args)) return StopV();
    if (!c.node->Name.empty()) {
        // The target is boxed because methods take a record. A null result means the call stopped
        // and flow_ holds the reason.
        ValueRef r = callMethod(internal::Box(target), c.node->Name, args);
        return r ? Unbox(std::move(r)) : StopV();
    }
    switch (target.type) {
        case TypeFunction:
            // evalCall has already taken every function with a loaded body, so one that arrives
            // here has nothing to run.
            return NilV();
        case TypeBuiltin: {
            if (!target.ref->Builtin) return NilV();
            ValueRef r = target.ref->Builtin(args);
            // A null from a builtin counts as nil, whereas a null from callMethod above is a stop.
            if (!r) return NilV();
            trackDeep(r);
            return Unbox(std::move(r));
        }
        default:
            return failV("'" + internal::Text(target) + "' is not callable");
    }
}

internal::Val Interpreter::callCode(const internal::FnCode& fn, Val* frame) {
    // A body that ends in a return gives that value as it is, without the signal a return
    // from deeper inside needs.
    const std::vector<Code>& body = fn.body;
    if (!body.empty() && body.back().kind == NodeReturn) {
        const size_t last = body.size() - 1;
        Val v;
        for (size_t i = 0; i < last; ++i) {
            v = eval(frame, body[i]);
            // The stop may be a return from inside an earlier `if` or loop, so it has to pass
            // through returned() as well.
            if (v.stopped()) return returned(std::move(v));
        }
        // The return node is not passed to eval() here, so its step is counted by hand.
        if (!stepAllowed()) return StopV();
        v = evalPart(frame, body[last].left);
        return v.stopped() ? returned(std::move(v)) : v;
    }
    return returned(evalBlock(frame, body));
}

// The outcome of a function body: a return's value in place of its signal.
internal::Val Interpreter::returned(Val v) {
    // Only a return ends at the function's edge. A throw or a failure goes on to the caller with
    // flow_ as it was.
    if (v.stopped() && flow_ == Flow::Return) {
        flow_ = Flow::None;
        v = std::move(payload_);
        payload_ = Val();
    }
    return v;
}

// Calls a script function with boxed arguments. A null result means that it stopped and the reason
// is still in flow_; a function without a loaded body gives Nil instead.
ValueRef Interpreter::callFunc(const FuncDef& fn, const std::vector<ValueRef>& args) {
    if (!fn.Code) return Nil();
    if (!nestAllowed()) return nullptr;
    internal::PushedFrame frame(frames_, fn.Code->frameSize);
    const auto& params = fn.Code->params;
    // Binding through the parameter's slot number works for repeated names as well, with the same
    // result as bindRepeated. Extra arguments are ignored and missing ones become nil.
    for (size_t i = 0; i < params.size(); ++i)
        frame.get()[params[i]] = i < args.size() ? Unbox(args[i]) : NilV();
    ++depth_;
    Val v = callCode(*fn.Code, frame.get());
    --depth_;
    return v.stopped() ? nullptr : internal::Box(v);
}

ValueRef Interpreter::callMethod(const ValueRef& recv, const std::string& name,
                                 const std::vector<ValueRef>& args) {
    ValueRef r;
    // The receiver's type alone picks the method table. A null from any branch is passed on
    // untracked, since it means a stop.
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

internal::Val Interpreter::evalIndex(Val* frame, const Code& c) {
    Val cont = evalPart(frame, c.left);
    if (cont.stopped()) return cont;
    Val idx = evalPart(frame, c.right);
    if (idx.stopped()) return idx;
    switch (cont.type) {
        case TypeString: {
            const std::string& str = cont.ref->Str;
            int64_t i = internal::ToInt(idx);
            const auto len = static_cast<int64_t>(str.size());
            // A negative index counts from the end. In a string of 3 bytes, -1 becomes 2 and reads
            // the last byte, while -4 becomes -1 and gives nil.
            if (i < 0) i += len;
            if (i < 0 || i >= len) return NilV();
            // The byte read as a character code: 0x80 and above become two bytes of UTF-8.
            std::string ch;
            base::utf8::AppendRune(ch, static_cast<unsigned char>(str[static_cast<size_t>(i)]));
            return Unbox(StringVal(std::move(ch)));
        }
        case TypeArray: {
            const auto& arr = cont.ref->Array;
            int64_t i = internal::ToInt(idx);
            const auto len = static_cast<int64_t>(arr.size());
            if (i < 0) i += len;
            if (i < 0 || i >= len) return NilV();
            return Unbox(arr[static_cast<size_t>(i)]);
        }
        case TypeMap: {
            const auto& map = cont.ref->Map;
            // Keys are text, so an index of 1 finds the entry stored under "1".
            auto it = map.find(internal::Text(idx));
            return it == map.end() ? NilV() : Unbox(it->second);
        }
        default:
            return NilV();
    }
}

internal::Val Interpreter::evalIndexAssign(Val* frame, const Code& c) {
    // The order is container, new value, index, which a script can notice when these have effects.
    // `cont` holds its own reference, so the record stays alive even if the later parts reassign
    // the variable it came from.
    Val cont = evalPart(frame, c.left);
    if (cont.stopped()) return cont;
    Val v = evalPart(frame, c.right);
    if (v.stopped()) return v;
    Val idx = c.args.empty() ? NilV() : eval(frame, c.args[0]);
    if (idx.stopped()) return idx;
    if (cont.type == TypeArray) {
        auto& arr = cont.ref->Array;
        const int64_t i = internal::ToInt(idx);
        // Only an existing element is replaced. An index outside the array, negative ones
        // included, changes nothing, and the expression still gives the assigned value.
        if (i >= 0 && i < static_cast<int64_t>(arr.size()))
            arr[static_cast<size_t>(i)] = internal::Box(v);
    } else if (cont.type == TypeMap) {
        auto& map = cont.ref->Map;
        std::string key = internal::Text(idx);
        auto it = map.find(key);
        // Replacing an entry does not grow the map, so the limit is tested only for a new key.
        if (it != map.end()) {
            it->second = internal::Box(v);
        } else {
            if (!lengthAllowed(map.size() + 1, kMaxArrayLen, "map")) return StopV();
            map.emplace(std::move(key), internal::Box(v));
        }
    }
    return v;
}

internal::Val Interpreter::evalTryCatch(Val* frame, const Code& c) {
    Val v = evalScoped(frame, c.body, c.scope);
    // A failure, return, break or continue passes through; only a throw reaches the catch block.
    if (!v.stopped() || flow_ != Flow::Throw) return v;
    flow_ = Flow::None;
    // The thrown value is taken out before the catch block runs, because a signal raised in that
    // block would overwrite payload_.
    Val thrown = payload_.set() ? std::move(payload_) : NilV();
    payload_ = Val();
    // The catch block's scope is under the current one, not under the try block's.
    openScope scope(frame, c.other);
    // A catch without a name drops the value.
    if (!c.node->Name.empty()) frame[c.name.define] = std::move(thrown);
    return evalBlock(frame, c.els);
}

// --- operators ---

internal::Val Interpreter::add(const Val& a, const Val& b) {
    // One string is enough to make this a concatenation, with the other side in its text form: 1 +
    // "a" gives "1a".
    if (a.type == TypeString || b.type == TypeString) {
        // The size of two strings is known in advance, so an oversized result fails before any
        // copying. With one string the other side's text length is not known yet, and
        // boundedString checks the result.
        if (a.type == TypeString && b.type == TypeString &&
            !lengthAllowed(a.ref->Str.size() + b.ref->Str.size(), kMaxStringBytes, "string"))
            return StopV();
        std::string s;
        internal::AppendText(s, a);
        internal::AppendText(s, b);
        ValueRef r = boundedString(std::move(s));
        return r ? Unbox(std::move(r)) : StopV();
    }
    if (a.type == TypeArray && b.type == TypeArray) {
        const auto &x = a.ref->Array, &y = b.ref->Array;
        // The result is a new array and the operands stay as they are, but the elements are the
        // same records in both.
        if (!lengthAllowed(x.size() + y.size(), kMaxArrayLen, "array")) return StopV();
        std::vector<ValueRef> out;
        out.reserve(x.size() + y.size());
        out.insert(out.end(), x.begin(), x.end());
        out.insert(out.end(), y.begin(), y.end());
        return Unbox(track(ArrayVal(std::move(out))));
    }
    if (isFloat(a) || isFloat(b)) return FloatV(ToFloat(a) + ToFloat(b));
    return IntV(wrapAdd(IntPart(a), IntPart(b)));
}

internal::Val Interpreter::mul(const Val& a, const Val& b) {
    if (a.type == TypeString && b.type == TypeInt) {
        const std::string& s = a.ref->Str;
        // A count of zero or below gives the empty string.
        if (b.i <= 0 || s.empty()) return Unbox(StringVal(""));
        const auto count = static_cast<uint64_t>(b.i);
        // Dividing the limit avoids a product that could overflow, and `s` is not empty here, so
        // the divisor is not zero. It also meets the precondition of Repeat.
        if (count > kMaxStringBytes / s.size()) {
            // Called with a length just over the bound only to record the usual failure.
            lengthAllowed(kMaxStringBytes + 1, kMaxStringBytes, "string");
            return StopV();
        }
        return Unbox(StringVal(internal::Repeat(s, count)));
    }
    if (isFloat(a) || isFloat(b)) return FloatV(ToFloat(a) * ToFloat(b));
    return IntV(wrapMul(IntPart(a), IntPart(b)));
}

// The operators that take both operands; Or, And and Unknown are the caller's.
internal::Val Interpreter::arith(Op op, const Val& a, const Val& b) {
    if (a.type == TypeInt && b.type == TypeInt) {
        // The common case first: two ints need no conversions.
        switch (op) {
            case Op::Add:
                return IntV(wrapAdd(a.i, b.i));
            case Op::Sub:
                return IntV(wrapSub(a.i, b.i));
            case Op::Mul:
                return IntV(wrapMul(a.i, b.i));
            case Op::Lt:
                return BoolV(a.i < b.i);
            case Op::Gt:
                return BoolV(a.i > b.i);
            case Op::Le:
                return BoolV(a.i <= b.i);
            case Op::Ge:
                return BoolV(a.i >= b.i);
            case Op::Eq:
                return BoolV(a.i == b.i);
            case Op::Ne:
                return BoolV(a.i != b.i);
            default:
                break;
        }
    }
    switch (op) {
        case Op::Add:
            return add(a, b);
        case Op::Sub:
            return sub(a, b);
        case Op::Mul:
            return mul(a, b);
        case Op::Div:
            return div(a, b);
        case Op::Mod:
            return mod(a, b);
        case Op::Pow:
            // The result is a float even for two ints.
            return FloatV(std::pow(ToFloat(a), ToFloat(b)));
        case Op::Shl:
            return shl(a, b);
        case Op::Shr:
            return shr(a, b);
        case Op::BitAnd:
            return IntV(ToInt(a) & ToInt(b));
        case Op::BitOr:
            return IntV(ToInt(a) | ToInt(b));
        case Op::BitXor:
            return IntV(ToInt(a) ^ ToInt(b));
        case Op::Eq:
            return BoolV(valEqual(a, b));
        case Op::Ne:
            return BoolV(!valEqual(a, b));
        case Op::Lt:
            return BoolV(valLess(a, b));
        case Op::Gt:
            return BoolV(valLess(b, a));
        case Op::Le:
            // Written as less or equal, not as the negation of greater, so that a comparison with
            // NaN is false.
            return BoolV(valLess(a, b) || valEqual(a, b));
        case Op::Ge:
            return BoolV(valLess(b, a) || valEqual(a, b));
        default:
            return NilV();
    }
}

internal::Val Interpreter::evalBinary(Val* frame, const Code& c) {
    Val l = evalPart(frame, c.left);
    if (l.stopped()) return l;
    // The result is the deciding operand itself, not a bool: 0 or "x" gives "x". When the left
    // side holds, the right one is not evaluated and its effects do not happen. And works the same
    // way with the test reversed.
    if (c.op == Op::Or) {
        if (internal::Truthy(l)) return l;
        return evalPart(frame, c.right);
    }
    if (c.op == Op::And) {
        if (!internal::Truthy(l)) return l;
        return evalPart(frame, c.right);
    }
    Val r = evalPart(frame, c.right);
    if (r.stopped()) return r;
    // A few frequent operators on two ints are answered here without a further call, with the same
    // results as arith().
    if (l.type == TypeInt && r.type == TypeInt) {
        switch (c.op) {
            case Op::Add:
                return IntV(wrapAdd(l.i, r.i));
            case Op::Sub:
                return IntV(wrapSub(l.i, r.i));
            case Op::Lt:
                return BoolV(l.i < r.i);
            default:
                break;
        }
    }
    return binaryRest(c, l, r);
}

internal::Val Interpreter::binaryRest(const Code& c, const Val& l, const Val& r) {
    // Both operands have been evaluated by this point, so their effects come before the failure.
    if (c.op == Op::Unknown) return failV("unknown operator: " + c.node->Op);
    return arith(c.op, l, r);
}

internal::Val Interpreter::evalUnary(Val* frame, const Code& c) {
    Val v = evalPart(frame, c.left);
    if (v.stopped()) return v;
    switch (c.op) {
        case Op::Neg:
            if (v.type == TypeFloat) return FloatV(-v.f);
            // Negation wraps, so the smallest int stays itself. A bool counts as 0 or 1, and nil
            // or a string gives 0.
            return IntV(wrapSub(0, IntPart(v)));
        case Op::Compl:
            return IntV(~ToInt(v));
        case Op::Not:
            return BoolV(!internal::Truthy(v));
        default:
            return NilV();
    }
}

}  // namespace zelko::lang
