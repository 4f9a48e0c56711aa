#pragma once

// One level of variable bindings. The global scope has no outer scope; every call, block,
// loop iteration, catch clause and switch opens a child. A function value keeps the scope it
// was made in alive by holding a counted reference to it.

#include <cstddef>
#include <string_view>
#include <utility>

#include "web/js/heap.h"
#include "web/js/value.h"

namespace zelko::js {

class Scope : public Cell {
  public:
    // A scope is made and dropped by nearly every call: the thread keeps the memory of a
    // few dropped ones for the next.
    // The sized delete is this new's match: a class with no unsized one uses it.
    static void* operator new(size_t size);  // NOLINT(cert-dcl54-cpp,misc-new-delete-overloads)
    static void operator delete(void* p, size_t size);

    // The binding of the innermost scope on the chain that has `name`; (undefined, false)
    // when none has it.
    std::pair<Value, bool> get(std::string_view name) const;
    // The slot of that binding, or null; a borrow valid until that scope's bindings change.
    // The Str form uses the hash the name keeps.
    Value* lookup(std::string_view name);
    Value* lookup(const Str& name) {
        for (Scope* s = this; s != nullptr; s = s->outer.get()) {
            if (Value* v = s->vars.Find(name)) return v;
        }
        return nullptr;
    }
    // Creates or overwrites the binding in this scope itself.
    void set(std::string_view name, Value v) { vars.Set(name, std::move(v)); }
    void set(const Str& name, Value v) { vars.Set(name, std::move(v)); }
    // Overwrites the binding of the innermost scope on the chain that has `name`; when none
    // has it, creates it in the outermost (global) scope.
    void assign(std::string_view name, Value v);
    void assign(const Str& name, Value v);

    void Trace(Tracer& t) const override;
    void ClearRefs() override;
    size_t ExternalBytes() const override {
        return vars.entries().capacity() * sizeof(PropMap::Entry);
    }
    void TallyStrings(StringTally& t) const override;

    PropMap vars;
    Ref<Scope> outer;  // none for the global scope
};

// A new empty scope inside `outer` (none for a global scope).
Ref<Scope> newScope(Heap& heap, Ref<Scope> outer);

}  // namespace zelko::js
