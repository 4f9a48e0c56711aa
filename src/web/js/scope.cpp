#include "web/js/scope.h"

namespace zelko::js {

std::pair<Value, bool> Scope::get(std::string_view name) const {
    for (const Scope* s = this; s != nullptr; s = s->outer.get()) {
        if (const Value* v = s->vars.Find(name)) return {*v, true};
    }
    return {Value(), false};
}

Value* Scope::lookup(std::string_view name) {
    for (Scope* s = this; s != nullptr; s = s->outer.get()) {
        if (Value* v = s->vars.Find(name)) return v;
    }
    return nullptr;
}

Value* Scope::lookup(const Str& name) {
    for (Scope* s = this; s != nullptr; s = s->outer.get()) {
        if (Value* v = s->vars.Find(name)) return v;
    }
    return nullptr;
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
