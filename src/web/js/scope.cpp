#include "web/js/scope.h"

namespace zelko::js {

namespace {

// The binding of `name` in the innermost scope from `s` outward that has it (const or not
// as `s` is).
template <class S, class Name>
auto findOnChain(S* s, const Name& name) -> decltype(s->vars.Find(name)) {
    for (; s != nullptr; s = s->outer.get()) {
        if (auto* v = s->vars.Find(name)) return v;
    }
    return nullptr;
}

}  // namespace

std::pair<Value, bool> Scope::get(std::string_view name) const {
    const Value* v = findOnChain(this, name);
    return v == nullptr ? std::pair<Value, bool>(Value(), false) : std::pair<Value, bool>(*v, true);
}

Value* Scope::lookup(std::string_view name) {
    return findOnChain(this, name);
}

Value* Scope::lookup(const Str& name) {
    return findOnChain(this, name);
}

void Scope::assign(std::string_view name, Value v) {
    Scope* s = this;
    for (;; s = s->outer.get()) {
        if (Value* slot = s->vars.Find(name)) {
            *slot = std::move(v);
            return;
        }
        if (!s->outer) break;
    }
    s->vars.Set(name, std::move(v));
}

void Scope::Trace(Tracer& t) const {
    vars.Trace(t);
    t.Visit(outer.get());
}

void Scope::TallyStrings(StringTally& t) const {
    for (const PropMap::Entry& e : vars.entries()) {
        t.Add(e.key);
        t.Add(e.val);
    }
}

void Scope::ClearRefs() {
    vars.Clear();
    Ref<Scope> o = std::move(outer);
}

Ref<Scope> newScope(Heap& heap, Ref<Scope> outer) {
    Ref<Scope> s = heap.New<Scope>();
    s->outer = std::move(outer);
    return s;
}

}  // namespace zelko::js
