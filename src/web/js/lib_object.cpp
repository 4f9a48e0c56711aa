// The library's set-up and the Object constructor.

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/strconv.h"
#include "web/js/convert.h"
#include "web/js/lib.h"
#include "web/js/scope.h"
#include "web/js/vm.h"

namespace zelko::js {

void VM::installStdlib() {
    installObjectCtor(*this);
    installArrayCtor(*this);
    installNumber(*this);
    installMath(*this);
    installStringCtor(*this);
    installErrors(*this);
    installCollectionCtors(*this);
    installGlobalFns(*this);
    installJSON(*this);
}

const Value& argAt(Args args, size_t i) {
    static const Value undefined;
    return i < args.size() ? args[i] : undefined;
}

Ref<natObj> newFnObj(VM& vm, std::string name, std::function<Value(Args)> fn) {
    Ref<natObj> f = vm.heap().New<natObj>();
    f->name = std::move(name);
    f->call = Value(NewNative(vm.heap(), std::move(fn)));
    return f;
}

void setNative(VM& vm, Object& o, std::string_view name, std::function<Value(Args)> fn) {
    o.Set(name, Value(NewNative(vm.heap(), std::move(fn))));
}

namespace {

// The keys Object's statics list for a value: a plain object's own keys in ownKeys order, a
// function object's own properties but "prototype" in byte order, the indices of an array's
// elements or of a string's bytes; nothing for every other kind.
std::vector<Str> keysOf(const Value& v) {
    std::vector<Str> out;
    if (const Object* o = v.as<Object>()) return ownKeys(*o);
    if (const natObj* f = v.as<natObj>()) {
        if (!f->props) return out;
        for (const PropMap::Entry& e : f->props->props.entries()) {
            const std::string_view k = e.key.view();
            if (k != "prototype" && k != "__proto__") out.push_back(e.key);
        }
        std::sort(out.begin(), out.end(),
                  [](const Str& a, const Str& b) { return a.view() < b.view(); });
        return out;
    }
    size_t n = 0;
    if (const Array* a = v.as<Array>()) {
        n = a->Elems.size();
    } else if (v.isString()) {
        n = v.str().size();
    }
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) out.emplace_back(base::strconv::Itoa(static_cast<int64_t>(i)));
    return out;
}

Value keyArray(VM& vm, const Value& v) {
    std::vector<Value> keys;
    for (Str& k : keysOf(v)) keys.emplace_back(std::move(k));
    return NewArray(vm.heap(), std::move(keys));
}

// Defines `key` on `o` from the descriptor `d`: an accessor when `d` has "get" or "set"
// (whatever they hold), else the plain value under "value". The other descriptor fields are
// not read: every property stays a plain writable entry.
void defineFrom(VM& vm, Object& o, const Str& key, const Object& d) {
    if (d.Has("get") || d.Has("set")) {
        Ref<accessor> acc = vm.heap().New<accessor>();
        acc->get = d.Get("get");
        acc->set = d.Get("set");
        o.Set(key, Value(acc));
        return;
    }
    o.Set(key, d.Get("value"));
}

// Each own key of `descs` whose value is a plain object defines that property on `o`.
void defineAll(VM& vm, Object& o, const Object& descs) {
    for (const Str& k : ownKeys(descs)) {
        const Value* d = descs.Find(k.view());
        if (d == nullptr) continue;
        // Held apart: defining on `o` may change `descs` when both are one object.
        Ref<Object> desc = d->ref<Object>();
        if (desc) defineFrom(vm, o, k, *desc);
    }
}

// The object protoOf names for `v`, as a value; undefined when there is none.
Value protoValue(const Value& v) {
    const Value* p = nullptr;
    if (const Object* o = v.as<Object>()) {
        p = o->Find("__proto__");
    } else if (const natObj* f = v.as<natObj>()) {
        if (f->props) p = f->props->Find("prototype");
    }
    if (p == nullptr || p->as<Object>() == nullptr) return Value();
    return *p;
}

Value descriptorOf(VM& vm, Args args) {
    if (args.size() < 2) return Value();
    const Object* o = args[0].as<Object>();
    if (o == nullptr) return Value();
    const Value* found = o->Find(toStr(args[1]));
    if (found == nullptr) return Value();
    Ref<Object> d = vm.heap().New<Object>();
    if (const accessor* acc = found->as<accessor>()) {
        d->Set("get", acc->get);
        d->Set("set", acc->set);
    } else {
        d->Set("value", *found);
        d->Set("writable", Value::Bool(true));
    }
    d->Set("enumerable", Value::Bool(true));
    d->Set("configurable", Value::Bool(true));
    return Value(d);
}

void installStatics(VM& vm, Object& statics) {
    setNative(vm, statics, "keys", [&vm](Args args) { return keyArray(vm, first(args)); });
    setNative(vm, statics, "getOwnPropertyNames",
              [&vm](Args args) { return keyArray(vm, first(args)); });
    setNative(vm, statics, "values", [&vm](Args args) {
        const Value v = first(args);
        std::vector<Value> out;
        for (const Str& k : keysOf(v)) out.push_back(vm.getMember(v, k.view()));
        return NewArray(vm.heap(), std::move(out));
    });
    setNative(vm, statics, "entries", [&vm](Args args) {
        const Value v = first(args);
        std::vector<Value> out;
        for (Str& k : keysOf(v)) {
            Value val = vm.getMember(v, k.view());
            out.push_back(NewArray(vm.heap(), {Value(std::move(k)), std::move(val)}));
        }
        return NewArray(vm.heap(), std::move(out));
    });
    setNative(vm, statics, "assign", [&vm](Args args) {
        if (args.empty()) return NewObject(vm.heap());
        const Value& target = args[0];
        for (const Value& src : args.subspan(1)) {
            for (const Str& k : keysOf(src)) {
                vm.setMemberVal(target, k.view(), vm.getMember(src, k.view()));
            }
        }
        return target;
    });
    setNative(vm, statics, "fromEntries", [&vm](Args args) {
        Ref<Object> o = vm.heap().New<Object>();
        for (const Value& item : iterate(vm.heap(), first(args))) {
            std::vector<Value> parts = iterate(vm.heap(), item);
            if (parts.empty()) continue;
            o->Set(toStr(parts[0]), parts.size() > 1 ? std::move(parts[1]) : Value());
        }
        return Value(o);
    });
    setNative(vm, statics, "create", [&vm](Args args) {
        Ref<Object> o = vm.heap().New<Object>();
        const Value proto = first(args);
        if (proto.as<Object>() != nullptr) o->Set("__proto__", proto);
        if (args.size() > 1) {
            if (Ref<Object> descs = args[1].ref<Object>()) defineAll(vm, *o, *descs);
        }
        return Value(o);
    });
    setNative(vm, statics, "defineProperty", [&vm](Args args) {
        if (args.empty()) return Value();
        const Value& target = args[0];
        if (args.size() < 3) return target;
        Object* o = target.as<Object>();
        Ref<Object> desc = args[2].ref<Object>();
        if (o != nullptr && desc) defineFrom(vm, *o, Str(toStr(args[1])), *desc);
        return target;
    });
    setNative(vm, statics, "defineProperties", [&vm](Args args) {
        if (args.empty()) return Value();
        const Value& target = args[0];
        if (args.size() < 2) return target;
        Object* o = target.as<Object>();
        Ref<Object> descs = args[1].ref<Object>();
        if (o != nullptr && descs) defineAll(vm, *o, *descs);
        return target;
    });
    setNative(vm, statics, "getPrototypeOf", [](Args args) { return protoValue(first(args)); });
    setNative(vm, statics, "setPrototypeOf", [](Args args) {
        if (args.empty()) return Value();
        const Value& target = args[0];
        Object* o = target.as<Object>();
        if (args.size() < 2 || o == nullptr) return target;
        if (args[1].as<Object>() != nullptr) {
            o->Set("__proto__", args[1]);
        } else {
            o->Delete("__proto__");
        }
        return target;
    });
    setNative(vm, statics, "getOwnPropertyDescriptor",
              [&vm](Args args) { return descriptorOf(vm, args); });
    // Objects are never frozen or sealed: these only answer as if they had been asked.
    for (const char* name : {"freeze", "seal"}) {
        setNative(vm, statics, name, [](Args args) { return first(args); });
    }
    for (const char* name : {"isFrozen", "isSealed"}) {
        setNative(vm, statics, name, [](Args) { return Value::Bool(false); });
    }
}

}  // namespace

void installObjectCtor(VM& vm) {
    // Object-like arguments come back as they are; anything else gives a new empty object
    // without a prototype link. With `new` the result is the same, being object-like.
    Ref<natObj> ctor = newFnObj(vm, "Object", [&vm](Args args) {
        if (!args.empty() && isObjectish(args[0])) return args[0];
        return NewObject(vm.heap());
    });
    installStatics(vm, ctor->EnsureProps(vm.heap()));
    vm.global().set("Object", Value(ctor));
}

}  // namespace zelko::js
