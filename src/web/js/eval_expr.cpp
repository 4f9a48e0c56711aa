// Expressions and assignment, calls, new and tagged templates.

#include <cmath>
#include <limits>
#include <new>
#include <string>
#include <utility>

#include "web/js/convert.h"
#include "web/js/regexp.h"
#include "web/js/vm.h"

namespace zelko::js {

namespace {

// Raises the string-length error; apart, so that the operators that join strings keep no room
// for raising it.
[[noreturn]] [[gnu::noinline]] [[gnu::cold]] void stringTooLong() {
    throw jsFault{ErrStringLength()};
}

}  // namespace

Str VM::concat(Str a, std::string_view b) {
    if (a.size() + b.size() > kMaxStringLength) stringTooLong();
    a.Append(b);
    return a;
}

namespace {

double jsMod(double a, double b) {
    if (b == 0 || std::isinf(a) || std::isnan(a) || std::isnan(b)) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    if (std::isinf(b)) return a;
    return std::fmod(a, b);
}

Value i32(int32_t v) {
    return Value::Num(static_cast<double>(v));
}

// The element index of a number or numeric string in a list of `size`, or -1.
int64_t elemIndex(const Value& idx, size_t size) {
    const int64_t i = toInteger(toNum(idx));
    if (i < 0 || static_cast<uint64_t>(i) >= size) return -1;
    return i;
}

}  // namespace

Value binaryOp(VM& vm, tokenKind op, Value a, Value b) {
    switch (op) {
        case tokPlus:
            if (a.isString() || b.isString()) {
                Str left = a.isString() ? a.TakeStr() : Str(toStr(a));
                if (b.isString()) return Value(vm.concat(std::move(left), b.str()));
                return Value(vm.concat(std::move(left), toStr(b)));
            }
            if (a.isNumber() && b.isNumber()) return Value::Num(a.number() + b.number());
            return Value::Num(toNum(a) + toNum(b));
        case tokMinus:
            return Value::Num(toNum(a) - toNum(b));
        case tokStar:
            return Value::Num(toNum(a) * toNum(b));
        case tokSlash:
            return Value::Num(toNum(a) / toNum(b));
        case tokPercent:
            return Value::Num(jsMod(toNum(a), toNum(b)));
        case tokStarStar:
            return Value::Num(std::pow(toNum(a), toNum(b)));
        case tokEq:
            return Value::Bool(looseEq(a, b));
        case tokNe:
            return Value::Bool(!looseEq(a, b));
        case tokStrictEq:
            return Value::Bool(strictEq(a, b));
        case tokStrictNe:
            return Value::Bool(!strictEq(a, b));
        case tokLt:
        case tokGt:
        case tokLe:
        case tokGe: {
            if (a.isString() && b.isString()) {
                const int c = a.str().compare(b.str());
                switch (op) {
                    case tokLt:
                        return Value::Bool(c < 0);
                    case tokGt:
                        return Value::Bool(c > 0);
                    case tokLe:
                        return Value::Bool(c <= 0);
                    default:
                        return Value::Bool(c >= 0);
                }
            }
            const double x = toNum(a);
            const double y = toNum(b);
            switch (op) {
                case tokLt:
                    return Value::Bool(x < y);
                case tokGt:
                    return Value::Bool(x > y);
                case tokLe:
                    return Value::Bool(x <= y);
                default:
                    return Value::Bool(x >= y);
            }
        }
        case tokAmp:
            return i32(toInt32(a) & toInt32(b));
        case tokPipe:
            return i32(toInt32(a) | toInt32(b));
        case tokCaret:
            return i32(toInt32(a) ^ toInt32(b));
        case tokShl: {
            const auto l = static_cast<uint32_t>(toInt32(a));
            return i32(static_cast<int32_t>(l << (toUint32(b) & 31U)));
        }
        case tokShr:
            return i32(toInt32(a) >> (toUint32(b) & 31U));
        case tokUShr:
            return Value::Num(static_cast<double>(toUint32(a) >> (toUint32(b) & 31U)));
        case tokInstanceof:
            return Value::Bool(instanceOf(a, b));
        default:
            return Value();
    }
}

Value VM::eval(const node* n, Scope& sc) {
    step();
    if (n == nullptr) return Value();
    switch (n->kind) {
        case nodeKind::numNode:
            return Value::Num(Cast<numNode>(*n).val);
        case nodeKind::strNode:
            return Value::String(Cast<strNode>(*n).val);
        case nodeKind::boolNode:
            return Value::Bool(Cast<boolNode>(*n).val);
        case nodeKind::identNode:
            return readName(Cast<identNode>(*n), sc);
        case nodeKind::callNode: {
            const auto& c = Cast<callNode>(*n);
            return evalCall(c.fn, c.args, sc, false);
        }
        case nodeKind::optCallNode: {
            const auto& c = Cast<optCallNode>(*n);
            return evalCall(c.fn, c.args, sc, true);
        }
        case nodeKind::binopNode:
            return evalBinary(Cast<binopNode>(*n), sc);
        default:
            return evalRest(n, sc);
    }
}

Value VM::readUnbound(const identNode& id) {
    const std::string& name = id.name;
    if (name == "NaN") return Value::Num(std::numeric_limits<double>::quiet_NaN());
    if (name == "Infinity") return Value::Num(std::numeric_limits<double>::infinity());
    return Value();
}

Value VM::evalBinary(const binopNode& b, Scope& sc) {
    switch (b.op) {
        case tokAndAnd: {
            Value l = eval(b.left, sc);
            if (!isTruthy(l)) return l;
            return eval(b.right, sc);
        }
        case tokOrOr: {
            Value l = eval(b.left, sc);
            if (isTruthy(l)) return l;
            return eval(b.right, sc);
        }
        case tokNullish: {
            Value l = eval(b.left, sc);
            if (!l.isUndefined()) return l;
            return eval(b.right, sc);
        }
        case tokIn: {
            Value l = eval(b.left, sc);
            Value r = eval(b.right, sc);
            return Value::Bool(evalIn(l, r));
        }
        case tokPlus:
        case tokMinus:
        case tokStar:
        case tokSlash:
        case tokPercent:
        case tokStarStar:
        case tokEq:
        case tokNe:
        case tokStrictEq:
        case tokStrictNe:
        case tokLt:
        case tokGt:
        case tokLe:
        case tokGe:
        case tokAmp:
        case tokPipe:
        case tokCaret:
        case tokShl:
        case tokShr:
        case tokUShr:
        case tokInstanceof: {
            Value l = evalOperand(b.left, sc);
            Value r = evalOperand(b.right, sc);
            if (l.isNumber() && r.isNumber()) {
                // The common arithmetic without the general path's conversions.
                switch (b.op) {
                    case tokPlus:
                        return Value::Num(l.number() + r.number());
                    case tokMinus:
                        return Value::Num(l.number() - r.number());
                    case tokStar:
                        return Value::Num(l.number() * r.number());
                    case tokLt:
                        return Value::Bool(l.number() < r.number());
                    case tokGt:
                        return Value::Bool(l.number() > r.number());
                    case tokLe:
                        return Value::Bool(l.number() <= r.number());
                    case tokGe:
                        return Value::Bool(l.number() >= r.number());
                    case tokEq:
                    case tokStrictEq:
                        return Value::Bool(l.number() == r.number());
                    case tokNe:
                    case tokStrictNe:
                        return Value::Bool(l.number() != r.number());
                    default:
                        break;
                }
            }
            return binaryOp(*this, b.op, std::move(l), std::move(r));
        }
        default:
            return Value();
    }
}

Value VM::evalRest(const node* n, Scope& sc) {
    switch (n->kind) {
        case nodeKind::fnExprNode: {
            const auto& f = Cast<fnExprNode>(*n);
            Value fn = f.arrow ? makeFn(sc, true, std::string(), f.params, f.body)
                               : makeFn(sc, false, f.name, f.params, f.body, f.key());
            return f.isAsync ? asyncFn(std::move(fn)) : fn;
        }
        case nodeKind::spreadNode:
            return eval(Cast<spreadNode>(*n).expr, sc);
        case nodeKind::tmplNode: {
            Str out;
            for (const node* part : Cast<tmplNode>(*n).parts) {
                Value v = eval(part, sc);
                if (v.isString()) {
                    out = concat(std::move(out), v.str());
                } else {
                    out = concat(std::move(out), toStr(v));
                }
            }
            return Value(std::move(out));
        }
        case nodeKind::arrayNode:
            return NewArray(heap_, evalArgs(Cast<arrayNode>(*n).elems, sc));
        case nodeKind::objectNode:
            return evalObject(Cast<objectNode>(*n), sc);
        case nodeKind::unaryNode:
            return evalUnary(Cast<unaryNode>(*n), sc);
        case nodeKind::condNode: {
            const auto& c = Cast<condNode>(*n);
            return isTruthy(eval(c.cond, sc)) ? eval(c.t, sc) : eval(c.f, sc);
        }
        case nodeKind::memberNode: {
            const auto& m = Cast<memberNode>(*n);
            Value o = eval(m.obj, sc);
            return getMember(o, m.prop);
        }
        case nodeKind::optMemberNode: {
            const auto& m = Cast<optMemberNode>(*n);
            Value o = eval(m.obj, sc);
            if (o.isUndefined()) return Value();
            return getMember(o, m.prop);
        }
        case nodeKind::indexNode: {
            const auto& m = Cast<indexNode>(*n);
            Value o = eval(m.obj, sc);
            Value i = eval(m.idx, sc);
            return evalIndex(o, i);
        }
        case nodeKind::optIndexNode: {
            const auto& m = Cast<optIndexNode>(*n);
            Value o = eval(m.obj, sc);
            if (o.isUndefined()) return Value();
            Value i = eval(m.idx, sc);
            return getMember(o, i.isString() ? std::string(i.str()) : toStr(i));
        }
        case nodeKind::assignNode: {
            const auto& a = Cast<assignNode>(*n);
            Value v = eval(a.expr, sc);
            sc.assign(a.key(), v);
            return v;
        }
        case nodeKind::memberAssignNode: {
            const auto& a = Cast<memberAssignNode>(*n);
            Value v = eval(a.expr, sc);
            Value o = eval(a.obj, sc);
            setMemberVal(o, a.prop, v);
            return v;
        }
        case nodeKind::indexAssignNode: {
            const auto& a = Cast<indexAssignNode>(*n);
            Value v = eval(a.expr, sc);
            Value o = eval(a.obj, sc);
            Value i = eval(a.idx, sc);
            setIndexVal(o, i, v);
            return v;
        }
        case nodeKind::compoundNode:
            return evalCompound(Cast<compoundNode>(*n), sc);
        case nodeKind::incDecNode:
            return evalIncDec(Cast<incDecNode>(*n), sc);
        case nodeKind::newNode:
            return evalNew(Cast<newNode>(*n), sc);
        case nodeKind::taggedTmplNode:
            return evalTagged(Cast<taggedTmplNode>(*n), sc);
        case nodeKind::superNode: {
            const Value* v = sc.lookup("%superproto");
            return v != nullptr ? *v : Value();
        }
        case nodeKind::regexNode: {
            const auto& r = Cast<regexNode>(*n);
            return Value(newRegexp(heap_, r.pattern, r.flags));
        }
        case nodeKind::classNode: {
            // Declarations and expressions alike bind a class's name in the current scope.
            const auto& c = Cast<classNode>(*n);
            Value cls = execClass(c, sc);
            if (!c.name.empty()) sc.set(c.name, cls);
            return cls;
        }
        case nodeKind::destructureNode: {
            const auto& d = Cast<destructureNode>(*n);
            Value v = eval(d.expr, sc);
            assignPattern(d.pat, v, sc);
            return v;
        }
        case nodeKind::objPatNode:
        case nodeKind::arrayPatNode:
            // A pattern outside a binding has no value.
            return Value();
        case nodeKind::awaitNode:
            return awaitValue(eval(Cast<awaitNode>(*n).expr, sc));
        default: {
            ctrl c = exec(n, sc);
            return std::move(c.val);
        }
    }
}

namespace {

// The arguments of a call of at most kInline of them, none spread: in place, so that the call
// allocates nothing for them. Only the arguments pushed are made and ended (a call's frame
// starts no others and ends no others).
class argList {
  public:
    static constexpr size_t kInline = 4;

    argList() = default;
    ~argList() {
        Value* v = held();
        for (size_t i = 0; i < n_; ++i) v[i].~Value();
    }
    argList(const argList&) = delete;
    argList& operator=(const argList&) = delete;

    void push_back(Value v) {
        new (room_ + n_ * sizeof(Value)) Value(std::move(v));
        ++n_;
    }
    Args span() const { return {held(), n_}; }

  private:
    const Value* held() const { return std::launder(reinterpret_cast<const Value*>(room_)); }
    Value* held() { return std::launder(reinterpret_cast<Value*>(room_)); }

    alignas(Value) unsigned char room_[kInline * sizeof(Value)];
    size_t n_ = 0;
};

// Whether a call's arguments fit an argList: at most kInline of them, none spread.
bool fitsInPlace(const nodeList& args) {
    if (args.size() > argList::kInline) return false;
    return std::none_of(args.begin(), args.end(), [](const node* a) {
        return a != nullptr && a->kind == nodeKind::spreadNode;
    });
}

// The items of a spread's value appended to `out`; apart, so that the frame of a call that
// spreads nothing stays small (a deep recursion holds one per level).
template <class Out>
[[gnu::noinline]] void spreadInto(VM& vm, const spreadNode& s, Scope& sc, Out& out) {
    Value v = vm.eval(s.expr, sc);
    for (Value& item : iterate(vm.heap(), v)) out.push_back(std::move(item));
}

// The values of an argument or element list, spreads taken apart, appended to `out`.
template <class Out>
void evalArgsInto(VM& vm, const nodeList& args, Scope& sc, Out& out) {
    out.reserve(args.size());
    for (const node* a : args) {
        if (const auto* s = As<spreadNode>(a)) {
            spreadInto(vm, *s, sc, out);
            continue;
        }
        out.push_back(vm.evalOperand(a, sc));
    }
}

}  // namespace

std::vector<Value> VM::evalArgs(const nodeList& args, Scope& sc) {
    std::vector<Value> out;
    evalArgsInto(*this, args, sc, out);
    return out;
}

Value VM::evalIndex(const Value& obj, const Value& idx) {
    if (const Array* a = obj.as<Array>()) {
        if (idx.isNumber() || idx.isString()) {
            const int64_t i = elemIndex(idx, a->Elems.size());
            if (i >= 0) return a->Elems[static_cast<size_t>(i)];
            if (idx.isNumber()) return Value();
        }
    } else if (obj.isString() && idx.isNumber()) {
        const std::string_view s = obj.str();
        const int64_t i = elemIndex(idx, s.size());
        if (i >= 0) return byteChar(s, static_cast<size_t>(i));
    }
    if (idx.isString()) return getMember(obj, idx.str());
    return getMember(obj, toStr(idx));
}

Value VM::evalUnary(const unaryNode& n, Scope& sc) {
    switch (n.op) {
        case tokPlus:
            return Value::Num(toNum(eval(n.expr, sc)));
        case tokMinus:
            return Value::Num(-toNum(eval(n.expr, sc)));
        case tokNot:
            return Value::Bool(!isTruthy(eval(n.expr, sc)));
        case tokTilde:
            return i32(~toInt32(eval(n.expr, sc)));
        case tokTypeof: {
            if (const auto* id = As<identNode>(n.expr)) {
                if (sc.lookup(id->key()) == nullptr) return Value::String("undefined");
            }
            return Value::String(typeName(eval(n.expr, sc)));
        }
        case tokVoid:
            eval(n.expr, sc);
            return Value();
        case tokDelete: {
            if (const auto* ix = As<indexNode>(n.expr)) {
                Value o = eval(ix->obj, sc);
                Value i = eval(ix->idx, sc);
                if (Object* obj = o.as<Object>()) {
                    obj->Delete(toStr(i));
                } else if (Array* a = o.as<Array>()) {
                    const int64_t at = elemIndex(i, a->Elems.size());
                    if (at >= 0) a->Elems[static_cast<size_t>(at)] = Value();
                }
            } else if (const auto* m = As<memberNode>(n.expr)) {
                Value o = eval(m->obj, sc);
                if (Object* obj = o.as<Object>()) obj->Delete(m->prop);
            }
            return Value::Bool(true);
        }
        default:
            return Value();
    }
}

bool VM::evalIn(const Value& key, const Value& obj) {
    if (const Object* o = obj.as<Object>()) {
        const std::string k = toStr(key);
        const Object* cur = o;
        for (int i = 0; i < kMaxProtoChain && cur != nullptr; ++i) {
            if (cur->Has(k)) return true;
            const Value* p = cur->Find("__proto__");
            cur = p != nullptr ? p->as<Object>() : nullptr;
        }
        return k == "valueOf" || k == "toString" || k == "hasOwnProperty" ||
               k == "propertyIsEnumerable" || k == "isPrototypeOf";
    }
    if (const natObj* f = obj.as<natObj>()) return f->props && f->props->Has(toStr(key));
    if (const Array* a = obj.as<Array>()) return elemIndex(key, a->Elems.size()) >= 0;
    if (const mapVal* m = obj.as<mapVal>()) return m->has(key);
    if (PropObject* h = obj.as<PropObject>()) return h->GetProp(toStr(key)).second;
    return false;
}

Value VM::evalObject(const objectNode& n, Scope& sc) {
    Ref<Object> o = heap_.New<Object>();
    for (const objProp& p : n.props) {
        if (p.kind == 3) {
            Value v = eval(p.value, sc);
            if (const Object* src = v.as<Object>()) {
                for (const Str& k : ownKeys(*src)) o->Set(k, src->Get(k.view()));
            } else if (const Array* a = v.as<Array>()) {
                for (size_t i = 0; i < a->Elems.size(); ++i) o->Set(std::to_string(i), a->Elems[i]);
            }
            continue;
        }
        std::string key = p.keyEx != nullptr ? toStr(eval(p.keyEx, sc)) : p.name;
        Value v = eval(p.value, sc);
        if (p.kind == 1 || p.kind == 2) {
            const Value* cur = o->Find(key);
            Ref<accessor> acc = cur != nullptr ? cur->ref<accessor>() : Ref<accessor>();
            if (!acc) {
                acc = heap_.New<accessor>();
                o->Set(key, Value(acc));
            }
            (p.kind == 1 ? acc->get : acc->set) = std::move(v);
            continue;
        }
        o->Set(key, std::move(v));
    }
    return Value(o);
}

Value VM::readTarget(const node* t, Scope& sc) {
    if (t == nullptr) return Value();
    switch (t->kind) {
        case nodeKind::identNode: {
            const auto& id = Cast<identNode>(*t);
            const Value* v = sc.lookup(id.key(), id.hint);
            return v != nullptr ? *v : Value();
        }
        case nodeKind::memberNode:
        case nodeKind::indexNode:
        case nodeKind::optMemberNode:
        case nodeKind::optIndexNode:
            return eval(t, sc);
        default:
            return Value();
    }
}

void VM::writeTarget(const node* t, Scope& sc, Value v) {
    if (t == nullptr) return;
    switch (t->kind) {
        case nodeKind::identNode:
            sc.assign(Cast<identNode>(*t).key(), std::move(v));
            return;
        case nodeKind::memberNode: {
            const auto& m = Cast<memberNode>(*t);
            Value o = eval(m.obj, sc);
            setMemberVal(o, m.prop, std::move(v));
            return;
        }
        case nodeKind::optMemberNode: {
            const auto& m = Cast<optMemberNode>(*t);
            Value o = eval(m.obj, sc);
            if (!o.isUndefined()) setMemberVal(o, m.prop, std::move(v));
            return;
        }
        case nodeKind::indexNode: {
            const auto& m = Cast<indexNode>(*t);
            Value o = eval(m.obj, sc);
            Value i = eval(m.idx, sc);
            setIndexVal(o, i, std::move(v));
            return;
        }
        case nodeKind::optIndexNode: {
            const auto& m = Cast<optIndexNode>(*t);
            Value o = eval(m.obj, sc);
            if (o.isUndefined()) return;
            Value i = eval(m.idx, sc);
            setIndexVal(o, i, std::move(v));
            return;
        }
        default:
            return;
    }
}

Value VM::evalCompound(const compoundNode& n, Scope& sc) {
    Value cur = readTarget(n.target, sc);
    switch (n.op) {
        case tokNullishAssign:
            if (!cur.isUndefined()) return cur;
            break;
        case tokAndAssign:
            if (!isTruthy(cur)) return cur;
            break;
        case tokOrAssign:
            if (isTruthy(cur)) return cur;
            break;
        default: {
            Value r = eval(n.expr, sc);
            const auto* id = As<identNode>(n.target);
            if (n.op == tokPlus && id != nullptr && cur.isString()) {
                // s += t on a variable: append in place when the binding holds the only other
                // reference to the string, so building a string this way is linear.
                Value* slot = sc.lookup(id->key(), id->hint);
                if (slot != nullptr && slot->isString() && slot->str().data() == cur.str().data()) {
                    cur = Value();
                    Str s = slot->TakeStr();
                    s = r.isString() ? concat(std::move(s), r.str())
                                     : concat(std::move(s), toStr(r));
                    *slot = Value(s);
                    return *slot;
                }
            }
            Value res = binaryOp(*this, n.op, std::move(cur), std::move(r));
            writeTarget(n.target, sc, res);
            return res;
        }
    }
    Value r = eval(n.expr, sc);
    writeTarget(n.target, sc, r);
    return r;
}

Value VM::evalIncDec(const incDecNode& n, Scope& sc) {
    if (const auto* id = As<identNode>(n.target)) {
        // A variable: one lookup serves the read and the write.
        if (Value* slot = sc.lookup(id->key(), id->hint)) {
            const double old = toNum(*slot);
            const double now = n.inc ? old + 1 : old - 1;
            *slot = Value::Num(now);
            return Value::Num(n.pre ? now : old);
        }
    }
    const double old = toNum(readTarget(n.target, sc));
    const double now = n.inc ? old + 1 : old - 1;
    writeTarget(n.target, sc, Value::Num(now));
    return Value::Num(n.pre ? now : old);
}

void VM::enterCall() {
    if (++depth_ > maxDepth_) {
        --depth_;
        throwCallDepth();
    }
}

namespace {

// Gives back the depth a call or new took, on every way out.
struct depthGuard {
    int64_t& depth;
    ~depthGuard() { --depth; }
};

}  // namespace

// In evalCall's frame rather than one of its own: a deep recursion holds one per level.
inline Value VM::callHeld(const Value& fn, Value&& self, Args args) {
    Value saved = std::exchange(thisVal_, std::move(self));
    struct restore {
        VM& vm;
        Value& saved;
        ~restore() { vm.thisVal_ = std::move(saved); }
    } r{*this, saved};
    if (const natObj* f = fn.as<natObj>()) {
        // `fn` holds the object, and the object its native function: it stays.
        if (nativeFn* n = f->call.as<nativeFn>()) return n->Call(args);
        return Value();
    }
    return callValue(fn, args);
}

Value VM::evalCall(const node* callee, const nodeList& args, Scope& sc, bool optional) {
    Value fn;
    Value self;
    const nodeKind k = callee == nullptr ? nodeKind::identNode : callee->kind;
    if (k == nodeKind::superNode || k == nodeKind::memberNode || k == nodeKind::optMemberNode ||
        k == nodeKind::indexNode || k == nodeKind::optIndexNode) {
        if (!evalCallee(callee, sc, optional, fn, self)) return Value();
    } else {
        fn = evalOperand(callee, sc);
    }
    if (optional && fn.isUndefined()) return Value();
    if (!fitsInPlace(args)) return callWide(fn, std::move(self), args, sc);
    argList argv;
    for (const node* a : args) argv.push_back(evalOperand(a, sc));
    enterCall();
    depthGuard g{depth_};
    return callHeld(fn, std::move(self), argv.span());
}

Value VM::callWide(const Value& fn, Value&& self, const nodeList& args, Scope& sc) {
    std::vector<Value> argv;
    evalArgsInto(*this, args, sc, argv);
    enterCall();
    depthGuard g{depth_};
    return callHeld(fn, std::move(self), argv);
}

bool VM::evalCallee(const node* callee, Scope& sc, bool optional, Value& fn, Value& self) {
    const nodeKind k = callee->kind;
    step();
    if (k == nodeKind::superNode) {
        const Value* f = sc.lookup("%superctor");
        const Value* t = sc.lookup("this");
        if (f != nullptr) fn = *f;
        if (t != nullptr) self = *t;
    } else if (k == nodeKind::memberNode || k == nodeKind::optMemberNode) {
        const node* objNode = k == nodeKind::memberNode ? Cast<memberNode>(*callee).obj
                                                        : Cast<optMemberNode>(*callee).obj;
        const std::string& prop = k == nodeKind::memberNode ? Cast<memberNode>(*callee).prop
                                                            : Cast<optMemberNode>(*callee).prop;
        if (objNode != nullptr && objNode->kind == nodeKind::superNode) {
            Value proto = eval(objNode, sc);
            fn = getMember(proto, prop);
            const Value* t = sc.lookup("this");
            if (t != nullptr) self = *t;
        } else {
            self = eval(objNode, sc);
            if (self.isUndefined() && (optional || k == nodeKind::optMemberNode)) return false;
            fn = getMember(self, prop);
        }
    } else {
        const node* objNode = k == nodeKind::indexNode ? Cast<indexNode>(*callee).obj
                                                       : Cast<optIndexNode>(*callee).obj;
        const node* idxNode = k == nodeKind::indexNode ? Cast<indexNode>(*callee).idx
                                                       : Cast<optIndexNode>(*callee).idx;
        self = eval(objNode, sc);
        if (self.isUndefined() && (optional || k == nodeKind::optIndexNode)) return false;
        Value key = eval(idxNode, sc);
        fn = getMember(self, key.isString() ? std::string(key.str()) : toStr(key));
    }
    return true;
}

Value VM::evalNew(const newNode& n, Scope& sc) {
    Value callee = eval(n.callee, sc);
    enterCall();
    depthGuard g{depth_};
    std::vector<Value> argv = evalArgs(n.args, sc);
    return construct(callee, argv);
}

Value VM::evalTagged(const taggedTmplNode& n, Scope& sc) {
    std::vector<Value> strs;
    std::vector<Value> raws;
    std::vector<Value> argv(1);
    for (const node* part : n.parts) {
        if (const auto* s = As<strNode>(part)) {
            strs.push_back(Value::String(s->val));
            raws.push_back(Value::String(s->raw));
            continue;
        }
        argv.push_back(eval(part, sc));
    }
    Ref<Array> arr = heap_.New<Array>(std::move(strs));
    arr->EnsureExtra(heap_).Set("raw", NewArray(heap_, std::move(raws)));
    argv[0] = Value(arr);
    Value tag = eval(n.tag, sc);
    return callValue(tag, argv);
}

}  // namespace zelko::js
