// Member access: reads and writes by kind, prototype chains, the plain-object and function
// members, calls with a receiver and construction.

#include <charconv>
#include <string>
#include <utility>

#include "web/js/convert.h"
#include "web/js/lib.h"
#include "web/js/vm.h"

namespace zelko::js {

namespace {

// The entry of `key` on the chain from `o` (the object and up to 99 ancestors), or null. A
// borrow, valid while the chain is unchanged.
const Value* lookupChain(const Object& o, std::string_view key) {
    // The cap on steps also ends a chain that loops back on itself, such as an object whose
    // "__proto__" is itself.
    const Object* cur = &o;
    for (int i = 0; i < kMaxProtoChain && cur != nullptr; ++i) {
        if (const Value* v = cur->Find(key)) return v;
        // The prototype link is stored as an ordinary entry, so the walk ends where that entry is
        // absent or holds something other than a plain object.
        const Value* p = cur->Find("__proto__");
        cur = p != nullptr ? p->as<Object>() : nullptr;
    }
    return nullptr;
}

// A decimal integer name with an optional sign and leading zeros; false for anything else.
bool parseIndexName(std::string_view s, int64_t& out) {
    bool neg = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    // An empty name and a lone sign both end here, since neither has a digit.
    if (s.empty()) return false;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        // Checking before the multiplication keeps v * 10 + 9 within uint64_t. For
        // "9223372036854775808" the first 18 digits pass, the last digit takes v one past
        // INT64_MAX, and the check after the addition refuses it. The negation below therefore
        // cannot overflow.
        if (v > static_cast<uint64_t>(INT64_MAX) / 10) return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
        if (v > static_cast<uint64_t>(INT64_MAX)) return false;
    }
    out = neg ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
    return true;
}

// Resizes the element list, charging the storage it grows by to the heap's meter: one write
// can grow an array by millions of elements.
void resizeElems(VM& vm, Array& a, size_t n) {
    // Capacity is compared rather than size, so a shrink, or growth into room the vector already
    // has, charges nothing.
    const size_t room = a.Elems.capacity();
    a.Elems.resize(n);
    if (a.Elems.capacity() > room) vm.chargeElems(a.Elems.capacity() - room);
}

// Stores `v` at index `i` of `a`, growing it with undefined within the growth bound.
void storeIndex(VM& vm, Array& a, int64_t i, Value v) {
    if (i < 0) return;
    const auto n = static_cast<int64_t>(a.Elems.size());
    if (i < n) {
        a.Elems[static_cast<size_t>(i)] = std::move(v);
        return;
    }
    // The bound is on the gap past the end, not on the index: writing at i == n is a gap of 0 and
    // appends. A write too far out is dropped and the length stays as it was. As i >= n here, the
    // subtraction cannot overflow.
    if (i - n > kMaxArrayGrowth) return;
    resizeElems(vm, a, static_cast<size_t>(i) + 1);
    a.Elems[static_cast<size_t>(i)] = std::move(v);
}

void setArrayIndex(VM& vm, Array& a, std::string_view name, const Value& v) {
    if (name == "length") {
        const int64_t len = toInteger(toNum(v));
        if (len < 0) return;
        const auto n = static_cast<int64_t>(a.Elems.size());
        // Growth through "length" has the same bound as growth through an index.
        if (len > n && len - n > kMaxArrayGrowth) return;
        // A smaller length drops the elements past it; a larger one fills up with undefined.
        resizeElems(vm, a, static_cast<size_t>(len));
        return;
    }
    int64_t i = 0;
    // A name that is not an index is ignored, so a.foo = 1 stores nothing on an array, while
    // a["+07"] writes element 7.
    if (!parseIndexName(name, i)) return;
    storeIndex(vm, a, i, v);
}

}  // namespace

// Makes the prototype object on first use and stores it in the function's props, so later calls
// return the same object and instances built at different times share it. A "prototype" entry that
// is not a plain object, say after F.prototype = 5, is replaced by a fresh one.
Ref<Object> VM::prototypeOf(natObj& f) {
    Object& props = f.EnsureProps(heap_);
    if (const Value* p = props.Find("prototype")) {
        if (Ref<Object> o = p->ref<Object>()) return o;
    }
    Ref<Object> proto = heap_.New<Object>();
    proto->Set("constructor", Value(Ref<natObj>(&f)));
    props.Set("prototype", Value(proto));
    return proto;
}

// Reads a member by the kind of the receiver. For objects and functions, stored entries are looked
// up before the built-in members, so a script's own toString or call hides the built-in one.
// Getters run with `obj` as receiver, even when the accessor was found on an ancestor.
Value VM::getMember(const Value& obj, std::string_view name) {
    switch (obj.kind()) {
        case Kind::kObject: {
            const Object& o = *obj.as<Object>();
            const Value* v = lookupChain(o, name);
            if (v == nullptr) return objectMember(obj.ref<Object>(), name);
            if (const accessor* acc = v->as<accessor>()) {
                // The getter is copied out first: `acc` is a borrow from the chain, and the
                // getter's own code may change that chain.
                Value getter = acc->get;
                return getter.isUndefined() ? Value() : callWithThis(getter, obj, {});
            }
            return *v;
        }
        case Kind::kFunction: {
            natObj& f = *obj.as<natObj>();
            // Only the function's own props are searched; no "__proto__" link is followed for
            // functions.
            if (f.props) {
                if (const Value* v = f.props->Find(name)) {
                    if (const accessor* acc = v->as<accessor>()) {
                        Value getter = acc->get;
                        return getter.isUndefined() ? Value() : callWithThis(getter, obj, {});
                    }
                    return *v;
                }
            }
            return functionMember(obj.ref<natObj>(), name);
        }
        case Kind::kNative: {
            // A bare native is wrapped in a function object made for this read, so that call,
            // apply and bind work on it through the same code.
            Ref<natObj> wrap = heap_.New<natObj>();
            wrap->call = obj;
            return functionMember(wrap, name);
        }
        case Kind::kArray:
            return arrayMember(*this, obj.ref<Array>(), name);
        case Kind::kString:
            return stringMember(*this, obj, name);
        case Kind::kNumber:
        case Kind::kInt:
            return numberMember(*this, name, obj);
        case Kind::kBool:
            return boolMember(*this, name, obj.boolean());
        case Kind::kMap:
            return mapMember(*this, obj.ref<mapVal>(), name);
        case Kind::kSet:
            return setMember_(*this, obj.ref<setVal>(), name);
        case Kind::kDate:
            return dateMember(*this, obj.ref<dateVal>(), name);
        case Kind::kRegExp:
            return regexpMember(*this, obj.ref<regexpVal>(), name);
        case Kind::kPromise:
            return promiseMember(*this, obj.ref<promiseVal>(), name);
        case Kind::kHost:
            return obj.as<PropObject>()->GetProp(name).first;
        default:
            // Reading a member of undefined, or of a kind not listed above, gives undefined and
            // does not throw.
            return Value();
    }
}

void VM::setMemberVal(const Value& obj, std::string_view name, Value v) {
    switch (obj.kind()) {
        case Kind::kObject: {
            Object& o = *obj.as<Object>();
            // An accessor anywhere on the chain takes the write. A plain value found on an
            // ancestor does not: the write goes to the object itself and hides the inherited value
            // from then on.
            if (const Value* found = lookupChain(o, name)) {
                if (const accessor* acc = found->as<accessor>()) {
                    Value setter = acc->set;
                    // With a getter but no setter the write is dropped, and the accessor stays in
                    // place.
                    if (!setter.isUndefined()) callWithThis(setter, obj, {&v, 1});
                    return;
                }
            }
            o.Set(name, std::move(v));
            return;
        }
        case Kind::kFunction: {
            Object& props = obj.as<natObj>()->EnsureProps(heap_);
            if (const Value* cur = props.Find(name)) {
                if (const accessor* acc = cur->as<accessor>()) {
                    Value setter = acc->set;
                    if (!setter.isUndefined()) callWithThis(setter, obj, {&v, 1});
                    return;
                }
            }
            props.Set(name, std::move(v));
            return;
        }
        case Kind::kArray:
            setArrayIndex(*this, *obj.as<Array>(), name, v);
            return;
        case Kind::kMap: {
            mapVal& m = *obj.as<mapVal>();
            // Named properties of a Map live in a side object made at the first write, apart from
            // the map's entries.
            if (!m.extraProps) m.extraProps = heap_.New<Object>();
            m.extraProps->Set(name, std::move(v));
            return;
        }
        case Kind::kHost:
            obj.as<PropObject>()->SetProp(name, std::move(v));
            return;
        default:
            return;
    }
}

void VM::setIndexVal(const Value& obj, const Value& idx, Value v) {
    if (Array* a = obj.as<Array>()) {
        // A numeric index on an array goes straight to the element, without being turned into text
        // and parsed back. The string "2" takes the longer way through setMemberVal and
        // setArrayIndex and reaches the same element.
        if (idx.isNumber()) {
            const int64_t i = toInteger(idx.number());
            storeIndex(*this, *a, i, std::move(v));
            return;
        }
    }
    if (idx.isString()) {
        setMemberVal(obj, idx.str(), std::move(v));
        return;
    }
    setMemberVal(obj, toStr(idx), std::move(v));
}

// Implements construction: a new object is passed as the receiver, and the callee's result
// replaces it only if that result is an object. A constructor ending in return 5 thus still yields
// the new object.
Value VM::construct(const Value& callee, Args args) {
    if (natObj* f = callee.as<natObj>()) {
        Ref<Object> o = heap_.New<Object>();
        // The link must be set before the call, so that the constructor's body can already use
        // methods from the prototype.
        o->Set("__proto__", Value(prototypeOf(*f)));
        Value self(o);
        Value r = callWithThis(callee, self, args);
        return isObjectish(r) ? r : self;
    }
    if (callee.as<nativeFn>() != nullptr) {
        Value self = NewObject(heap_);
        Value r = callWithThis(callee, self, args);
        return isObjectish(r) ? r : self;
    }
    // A callee that is neither a function object nor a native yields an empty object instead of an
    // error.
    return NewObject(heap_);
}

// Built-in members for plain objects, reached from getMember when the chain has no entry of that
// name. Those that need the object carry it as the bound value c[0], so they keep working on it
// when detached and called later.
Value VM::objectMember(const Ref<Object>& o, std::string_view name) {
    if (name == "valueOf") {
        return Value(
            NewBoundNative(heap_, {Value(o)}, [](std::span<Value> c, Args) { return c[0]; }));
    }
    if (name == "toString") {
        return Value(NewNative(heap_, [](Args) { return Value::String("[object Object]"); }));
    }
    if (name == "hasOwnProperty") {
        return Value(NewBoundNative(heap_, {Value(o)}, [](std::span<Value> c, Args args) {
            if (args.empty()) return Value::Bool(false);
            return Value::Bool(c[0].as<Object>()->Has(toStr(args[0])));
        }));
    }
    if (name == "propertyIsEnumerable") {
        return Value(NewBoundNative(heap_, {Value(o)}, [](std::span<Value> c, Args args) {
            if (args.empty()) return Value::Bool(false);
            const std::string k = toStr(args[0]);
            // The prototype link is an entry like any other and Has would find it, so it is
            // excluded by name.
            return Value::Bool(k != "__proto__" && c[0].as<Object>()->Has(k));
        }));
    }
    if (name == "isPrototypeOf") {
        return Value(NewBoundNative(heap_, {Value(o)}, [](std::span<Value> c, Args args) {
            if (args.empty()) return Value::Bool(false);
            const Object* self = c[0].as<Object>();
            // The walk starts at the argument's prototype, not the argument itself, so
            // o.isPrototypeOf(o) is false unless the chain loops.
            const Object* cur = protoOf(args[0]);
            for (int i = 0; i < kMaxProtoChain && cur != nullptr; ++i) {
                if (sameObject(cur, self)) return Value::Bool(true);
                const Value* p = cur->Find("__proto__");
                cur = p != nullptr ? p->as<Object>() : nullptr;
            }
            return Value::Bool(false);
        }));
    }
    return Value();
}

Value VM::functionMember(const Ref<natObj>& f, std::string_view name) {
    Value fn(f);
    if (name == "call") {
        return Value(NewBoundNative(heap_, {fn}, [this](std::span<Value> c, Args args) {
            Value self = args.empty() ? Value() : args[0];
            // The empty case is kept apart because subspan(1) on an empty span is undefined
            // behaviour.
            return callWithThis(c[0], self, args.empty() ? args : args.subspan(1));
        }));
    }
    if (name == "apply") {
        return Value(NewBoundNative(heap_, {fn}, [this](std::span<Value> c, Args args) {
            Value self = args.empty() ? Value() : args[0];
            std::vector<Value> argv;
            if (args.size() > 1) argv = iterate(heap_, args[1]);
            return callWithThis(c[0], self, argv);
        }));
    }
    if (name == "bind") {
        return Value(NewBoundNative(heap_, {fn}, [this](std::span<Value> c, Args args) {
            // Layout of the bound values: the target at 0, the receiver at 1, the leading
            // arguments from 2 on. The receiver's slot is filled even when bind got no arguments,
            // because the call below relies on b.begin() + 2 being in range.
            std::vector<Value> bound;
            bound.push_back(c[0]);
            bound.push_back(args.empty() ? Value() : args[0]);
            if (args.size() > 1) bound.insert(bound.end(), args.begin() + 1, args.end());
            Ref<natObj> out = heap_.New<natObj>();
            out->name = "bound " + c[0].as<natObj>()->name;
            // Each bind of a bound function makes a longer name, and every name stays live.
            heap_.Meter().Charge(heapBytes(out->name));
            out->call = Value(
                NewBoundNative(heap_, std::move(bound), [this](std::span<Value> b, Args callArgs) {
                    // Bound arguments come before those of the call: f.bind(o, 1, 2)(3) calls f
                    // with 1, 2, 3.
                    std::vector<Value> argv(b.begin() + 2, b.end());
                    argv.insert(argv.end(), callArgs.begin(), callArgs.end());
                    // The receiver of the call itself is dropped for the bound one.
                    takeThis();
                    return callWithThis(b[0], b[1], argv);
                }));
            return Value(out);
        }));
    }
    if (name == "name") return Value::String(f->name);
    if (name == "length") return Value::Num(0);
    if (name == "toString") {
        // The text is built now and captured by value, so the native holds no reference to the
        // function.
        std::string text = "function " + f->name + "() { [native code] }";
        return Value(NewNative(heap_, [text](Args) { return Value::String(text); }));
    }
    if (name == "prototype") return Value(prototypeOf(*f));
    return Value();
}

}  // namespace zelko::js
