// Classes, parameter binding and destructuring: parameter lists and patterns become scope
// entries, class definitions become function objects with a prototype object and a call
// that runs instance fields and the constructor.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/utf8.h"
#include "web/js/convert.h"
#include "web/js/vm.h"

namespace zelko::js {

namespace {

// Gives back one level of call depth on every way out.
struct depthHold {
    int64_t& depth;
    ~depthHold() { --depth; }
};

// What a class's %superctor holds when the class has no parent constructor: a super call
// then calls nothing and gives undefined.
Value noParent(Heap& heap) {
    return Value(NewNative(heap, [](Args) { return Value(); }));
}

}  // namespace

// The call of a class function object: takes (or makes) the receiver, runs the parent's
// constructor when the class has none of its own, sets the instance fields, then runs the
// constructor's body.
class classFn final : public nativeFn {
  public:
    struct field {
        std::string key;
        const node* init;  // none: the field starts undefined
    };

    classFn(VM& vm, Ref<Scope> scope, Ref<progCell> prog, Ref<Object> proto, Value parent)
        : vm_(vm),
          scope_(std::move(scope)),
          prog_(std::move(prog)),
          proto_(std::move(proto)),
          parent_(std::move(parent)) {}

    Value Call(Args args) override {
        vm_.checkStack();
        Value self = vm_.takeThis();
        // What the fields and the constructor make is made from the class's program.
        VM::ProgramScope program(vm_, prog_);
        if (self.isUndefined()) {
            // Called without new or a receiver: a fresh instance all the same.
            Ref<Object> o = vm_.heap().New<Object>();
            o->Set("__proto__", Value(proto_));
            self = Value(o);
        }
        if (ctor == nullptr && !parent_.isUndefined()) {
            // The implicit super call is a call like any other: a long chain of classes
            // without constructors stops at the depth limit.
            vm_.enterCall();
            depthHold d{vm_.depth_};
            vm_.callWithThis(parent_, self, args);
        }
        for (const field& f : fields) {
            Value v = f.init != nullptr ? vm_.execWithThis(f.init, *scope_, self) : Value();
            vm_.setMemberVal(self, f.key, std::move(v));
        }
        if (ctor == nullptr) return Value();
        Ref<Scope> sc = newScope(vm_.heap(), scope_);
        sc->set("this", self);
        sc->set("arguments", NewArray(vm_.heap(), std::vector<Value>(args.begin(), args.end())));
        vm_.bindParams(ctor->params, args, *sc);
        vm_.hoistFns(ctor->body, *sc);
        ctrl c = vm_.execStmts(ctor->body, *sc);
        if (c.kind == ctrl::kReturn) return std::move(c.val);
        return Value();
    }

    void Trace(Tracer& t) const override {
        t.Visit(scope_.get());
        t.Visit(prog_.get());
        t.Visit(proto_.get());
        TraceValue(t, parent_);
    }
    void ClearRefs() override {
        scope_.reset();
        prog_.reset();
        proto_.reset();
        parent_ = Value();
    }

    // The constructor member, or none; it points into the program that prog_ keeps.
    const classMember* ctor = nullptr;
    // Instance fields in source order, keys already evaluated.
    std::vector<field> fields;

  private:
    VM& vm_;
    Ref<Scope> scope_;  // the class scope
    Ref<progCell> prog_;
    Ref<Object> proto_;
    Value parent_;  // the parent constructor, or undefined
};

void VM::bindParams(const std::vector<param>& params, Args args, Scope& sc) {
    for (size_t i = 0; i < params.size(); ++i) {
        const param& p = params[i];
        if (p.rest) {
            std::vector<Value> tail;
            if (i < args.size()) tail.assign(args.begin() + static_cast<ptrdiff_t>(i), args.end());
            Value arr = NewArray(heap_, std::move(tail));
            if (!p.name.empty()) {
                sc.set(p.key(), std::move(arr));
            } else if (p.pat != nullptr) {
                bindPattern(p.pat, std::move(arr), sc);
            }
            return;  // parameters after a rest parameter take nothing
        }
        Value v = i < args.size() ? args[i] : Value();
        if (v.isUndefined() && p.def != nullptr) v = eval(p.def, sc);
        if (p.pat != nullptr) {
            bindPattern(p.pat, std::move(v), sc);
        } else if (!p.name.empty()) {
            sc.set(p.key(), std::move(v));
        }
    }
}

void VM::bindPattern(const node* pat, Value v, Scope& sc) {
    if (pat == nullptr) return;
    step();
    checkStack();
    enterCall();
    depthHold d{depth_};
    if (const auto* a = As<arrayPatNode>(pat)) {
        const bool hasRest = std::any_of(a->elems.begin(), a->elems.end(),
                                         [](const patTarget& t) { return t.rest; });
        std::vector<Value> items = hasRest ? iterate(heap_, v) : iterate(heap_, v, a->elems.size());
        for (size_t i = 0; i < a->elems.size(); ++i) {
            const patTarget& t = a->elems[i];
            if (t.rest) {
                std::vector<Value> tail;
                if (i < items.size()) {
                    tail.assign(std::make_move_iterator(items.begin() + static_cast<ptrdiff_t>(i)),
                                std::make_move_iterator(items.end()));
                }
                bindTarget(NewArray(heap_, std::move(tail)), sc, t);
                return;
            }
            bindTarget(i < items.size() ? items[i] : Value(), sc, t);
        }
        return;
    }
    const auto* o = As<objPatNode>(pat);
    if (o == nullptr) return;
    std::set<std::string, std::less<>> used;
    for (const patTarget& t : o->props) {
        if (t.rest) {
            Ref<Object> out = heap_.New<Object>();
            if (const Object* src = v.as<Object>()) {
                for (const Str& k : ownKeys(*src)) {
                    if (used.find(k.view()) == used.end()) out->Set(k, src->Get(k.view()));
                }
            }
            if (!t.name.empty()) sc.set(t.name, Value(out));
            continue;
        }
        std::string key = t.keyEx != nullptr ? toStr(eval(t.keyEx, sc)) : t.key;
        Value got = getMember(v, key);
        used.insert(std::move(key));
        bindTarget(std::move(got), sc, t);
    }
}

void VM::bindTarget(Value v, Scope& sc, const patTarget& t) {
    if (v.isUndefined() && t.def != nullptr) v = eval(t.def, sc);
    if (t.pat != nullptr) {
        bindPattern(t.pat, std::move(v), sc);
    } else if (!t.name.empty()) {
        sc.set(t.name, std::move(v));
    }
}

void VM::assignPattern(const node* pat, const Value& v, Scope& sc) {
    // The scratch scope sits inside `sc`, so defaults and computed keys see the enclosing
    // variables (and "this") as well as the names this pattern has bound before them.
    Ref<Scope> scratch = newScope(heap_, Ref<Scope>(&sc));
    bindPattern(pat, v, *scratch);
    scratch->forEachOwn([&](const PropMap::Entry& e) { sc.assign(e.key.view(), e.val); });
}

Value VM::execWithThis(const node* expr, Scope& sc, const Value& self) {
    Ref<Scope> inner = newScope(heap_, Ref<Scope>(&sc));
    inner->set("this", self);
    return eval(expr, *inner);
}

Value VM::execClass(const classNode& n, Scope& sc) {
    // The parent: a plain object is the parent prototype; a function object is the parent
    // constructor and its prototype object the parent prototype; anything else is ignored.
    Value parentCtor;
    Ref<Object> parentProto;
    if (n.parent != nullptr) {
        Value p = eval(n.parent, sc);
        if (p.as<Object>() != nullptr) {
            parentProto = p.ref<Object>();
        } else if (natObj* f = p.as<natObj>()) {
            parentProto = prototypeOf(*f);
            parentCtor = std::move(p);
        }
    }

    Ref<Object> proto = heap_.New<Object>();
    if (parentProto) proto->Set("__proto__", Value(parentProto));
    Ref<natObj> cls = heap_.New<natObj>();
    cls->name = n.name;
    cls->isClass = true;
    Object& statics = cls->EnsureProps(heap_);
    statics.Set("prototype", Value(proto));
    statics.Set("name", Value::String(n.name));
    proto->Set("constructor", Value(cls));
    if (natObj* pf = parentCtor.as<natObj>()) {
        statics.Set("__proto__", Value(Ref<Object>(&pf->EnsureProps(heap_))));
    }

    Ref<Scope> cs = newScope(heap_, Ref<Scope>(&sc));
    cs->set("%superproto", parentProto ? Value(parentProto) : NewObject(heap_));
    cs->set("%superctor", parentCtor.isUndefined() ? noParent(heap_) : parentCtor);
    if (!n.name.empty()) cs->set(n.name, Value(cls));

    Ref<classFn> call = heap_.New<classFn>(*this, cs, current_, proto, parentCtor);
    for (const classMember& m : n.members) {
        std::string key = m.keyEx != nullptr ? toStr(eval(m.keyEx, *cs)) : m.name;
        if (m.field) {
            if (m.isStatic) {
                // Set during the walk: a later static initializer sees the earlier ones.
                Value v = m.value != nullptr ? execWithThis(m.value, *cs, Value(cls)) : Value();
                statics.Set(key, std::move(v));
            } else {
                call->fields.push_back({std::move(key), m.value});
            }
            continue;
        }
        if (!m.isStatic && m.kind == 0 && key == "constructor") {
            call->ctor = &m;
            continue;
        }
        Value fn = makeFn(*cs, false, key, m.params, m.body);
        if (m.isAsync) fn = asyncFn(std::move(fn));
        Object& target = m.isStatic ? statics : *proto;
        if (m.kind == 0) {
            target.Set(key, std::move(fn));
            continue;
        }
        // A getter and a setter of one name share one accessor record.
        const Value* cur = target.Find(key);
        Ref<accessor> acc = cur != nullptr ? cur->ref<accessor>() : Ref<accessor>();
        if (!acc) {
            acc = heap_.New<accessor>();
            target.Set(key, Value(acc));
        }
        (m.kind == 1 ? acc->get : acc->set) = std::move(fn);
    }
    cls->call = Value(Ref<nativeFn>(call));
    return Value(cls);
}

}  // namespace zelko::js
