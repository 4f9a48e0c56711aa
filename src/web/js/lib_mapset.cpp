// Map and Set: their constructors and member tables.
//
// Both keep their keys in a keyList (value.h), which finds a key by SameValueZero through a
// hash index, so lookups, insertions and removals cost the same however many entries there
// are, while the order stays the order of insertion. Methods are made on every member read,
// bound to their collection; `this` is never consulted.

#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "web/js/convert.h"
#include "web/js/lib.h"
#include "web/js/scope.h"
#include "web/js/vm.h"

namespace zelko::js {

namespace {

// The first two values that iterate yields for `item`, into `key` and `val`; false when it
// yields fewer. Only those two are taken: an item may be a long text or an object that
// claims millions of elements, and taking all of it apart for every item of a constructor's
// argument would make building a Map quadratic.
bool pairOf(Heap& heap, const Value& item, Value& key, Value& val) {
    switch (item.kind()) {
        case Kind::kArray: {
            const std::vector<Value>& e = item.as<Array>()->Elems;
            if (e.size() < 2) return false;
            key = e[0];
            val = e[1];
            return true;
        }
        case Kind::kString: {
            // Two characters take at most eight bytes of UTF-8.
            std::vector<Value> chars = iterate(heap, Value::String(item.str().substr(0, 8)));
            if (chars.size() < 2) return false;
            key = std::move(chars[0]);
            val = std::move(chars[1]);
            return true;
        }
        case Kind::kMap: {
            const mapVal& m = *item.as<mapVal>();
            Value* out[2] = {&key, &val};
            int n = 0;
            for (size_t i = 0; i < m.keys.slots() && n < 2; ++i) {
                if (m.keys.alive(i)) *out[n++] = NewArray(heap, {m.keys.at(i), m.vals[i]});
            }
            return n == 2;
        }
        case Kind::kSet: {
            const setVal& s = *item.as<setVal>();
            Value* out[2] = {&key, &val};
            int n = 0;
            for (size_t i = 0; i < s.keys.slots() && n < 2; ++i) {
                if (s.keys.alive(i)) *out[n++] = s.keys.at(i);
            }
            return n == 2;
        }
        case Kind::kObject: {
            const Object& o = *item.as<Object>();
            const Value* length = o.Find("length");
            if (length == nullptr || toInteger(toNum(*length)) < 2) return false;
            key = o.Get("0");
            val = o.Get("1");
            return true;
        }
        case Kind::kHost: {
            PropObject& h = *item.as<PropObject>();
            auto [length, found] = h.GetProp("length");
            if (!found || toInteger(toNum(length)) < 2) return false;
            key = h.GetProp("0").first;
            val = h.GetProp("1").first;
            return true;
        }
        default:
            return false;
    }
}

Value newMap(VM& vm, Args args) {
    Ref<mapVal> m = vm.heap().New<mapVal>();
    if (args.empty()) return Value(m);
    for (const Value& item : iterate(vm.heap(), args[0])) {
        Value key, val;
        if (pairOf(vm.heap(), item, key, val)) m->set(std::move(key), std::move(val));
    }
    return Value(m);
}

Value newSet(VM& vm, Args args) {
    Ref<setVal> s = vm.heap().New<setVal>();
    if (args.empty()) return Value(s);
    for (Value& item : iterate(vm.heap(), args[0])) s->add(std::move(item));
    return Value(s);
}

// A method of a collection: `self` is the Map or Set it was read from.
using method = Value (*)(VM& vm, const Value& self, Args args);

struct methodEntry {
    std::string_view name;
    method fn;
};

Value bindMethod(VM& vm, const Value& self, method fn) {
    return Value(NewBoundNative(vm.heap(), {self}, [&vm, fn](std::span<Value> c, Args args) {
        return fn(vm, c[0], args);
    }));
}

Value lookupMethod(VM& vm, const Value& self, std::span<const methodEntry> table,
                   std::string_view name) {
    for (const methodEntry& e : table) {
        if (e.name == name) return bindMethod(vm, self, e.fn);
    }
    return Value();
}

// Map members

mapVal& mapOf(const Value& self) {
    return *self.as<mapVal>();
}

std::vector<Value> liveVals(const mapVal& m) {
    std::vector<Value> out;
    out.reserve(m.size());
    for (size_t i = 0; i < m.keys.slots(); ++i) {
        if (m.keys.alive(i)) out.push_back(m.vals[i]);
    }
    return out;
}

// The callback sees the entries as they were when the walk began: entries it adds are not
// visited, entries it deletes or replaces are visited with their old values. Walking copies
// also leaves the callback free to change the Map in any way. It is called without a
// receiver: the one of the forEach call itself is dropped first, or the callback would take
// it.
Value mapForEach(VM& vm, const Value& self, Args args) {
    vm.takeThis();
    if (args.empty() || !isCallable(args[0])) return Value();
    const Value& callback = args[0];
    const mapVal& m = mapOf(self);
    const std::vector<Value> keys = m.keys.Live();
    const std::vector<Value> vals = liveVals(m);
    for (size_t i = 0; i < keys.size(); ++i) {
        const Value argv[] = {vals[i], keys[i], self};
        vm.callValue(callback, argv);
    }
    return Value();
}

constexpr methodEntry kMapMethods[] = {
    {"get", [](VM&, const Value& self,
               Args args) { return args.empty() ? Value() : mapOf(self).get(args[0]).first; }},
    {"has", [](VM&, const Value& self,
               Args args) { return Value::Bool(!args.empty() && mapOf(self).has(args[0])); }},
    {"set",
     [](VM&, const Value& self, Args args) {
         if (!args.empty()) mapOf(self).set(args[0], args.size() > 1 ? args[1] : Value());
         return self;
     }},
    {"delete", [](VM&, const Value& self,
                  Args args) { return Value::Bool(!args.empty() && mapOf(self).remove(args[0])); }},
    {"clear",
     [](VM&, const Value& self, Args) {
         mapOf(self).clear();
         return Value();
     }},
    {"keys",
     [](VM& vm, const Value& self, Args) { return NewArray(vm.heap(), mapOf(self).keys.Live()); }},
    {"values",
     [](VM& vm, const Value& self, Args) { return NewArray(vm.heap(), liveVals(mapOf(self))); }},
    {"entries",
     [](VM& vm, const Value& self, Args) {
         const mapVal& m = mapOf(self);
         std::vector<Value> out;
         out.reserve(m.size());
         for (size_t i = 0; i < m.keys.slots(); ++i) {
             if (m.keys.alive(i)) out.push_back(NewArray(vm.heap(), {m.keys.at(i), m.vals[i]}));
         }
         return NewArray(vm.heap(), std::move(out));
     }},
    {"forEach", mapForEach},
};

// Set members

setVal& setOf(const Value& self) {
    return *self.as<setVal>();
}

// As the Map's forEach, over the members as they were when the walk began.
Value setForEach(VM& vm, const Value& self, Args args) {
    vm.takeThis();
    if (args.empty() || !isCallable(args[0])) return Value();
    const Value& callback = args[0];
    const std::vector<Value> members = setOf(self).keys.Live();
    for (const Value& k : members) {
        const Value argv[] = {k, k, self};
        vm.callValue(callback, argv);
    }
    return Value();
}

Value setMembers(VM& vm, const Value& self, Args) {
    return NewArray(vm.heap(), setOf(self).keys.Live());
}

constexpr methodEntry kSetMethods[] = {
    {"add",
     [](VM&, const Value& self, Args args) {
         if (!args.empty()) setOf(self).add(args[0]);
         return self;
     }},
    {"has", [](VM&, const Value& self,
               Args args) { return Value::Bool(!args.empty() && setOf(self).has(args[0])); }},
    {"delete", [](VM&, const Value& self,
                  Args args) { return Value::Bool(!args.empty() && setOf(self).remove(args[0])); }},
    {"clear",
     [](VM&, const Value& self, Args) {
         setOf(self).clear();
         return Value();
     }},
    {"keys", setMembers},
    {"values", setMembers},
    {"forEach", setForEach},
};

}  // namespace

void installCollectionCtors(VM& vm) {
    // The weak names are the same constructors: they hold their keys strongly and take any
    // value as a key.
    const Value map(newFnObj(vm, "Map", [&vm](Args args) { return newMap(vm, args); }));
    vm.global().set("Map", map);
    vm.global().set("WeakMap", map);
    const Value set(newFnObj(vm, "Set", [&vm](Args args) { return newSet(vm, args); }));
    vm.global().set("Set", set);
    vm.global().set("WeakSet", set);
    installDateRegExp(vm);
}

Value mapMember(VM& vm, const Ref<mapVal>& m, std::string_view name) {
    if (name == "size") return Value::Num(static_cast<double>(m->size()));
    if (Value fn = lookupMethod(vm, Value(m), kMapMethods, name); !fn.isUndefined()) return fn;
    if (m->extraProps) return m->extraProps->Get(name);
    return Value();
}

Value setMember_(VM& vm, const Ref<setVal>& s, std::string_view name) {
    if (name == "size") return Value::Num(static_cast<double>(s->size()));
    return lookupMethod(vm, Value(s), kSetMethods, name);
}

}  // namespace zelko::js
