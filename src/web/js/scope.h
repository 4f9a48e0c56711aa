#pragma once

// One level of variable bindings. The global scope has no outer scope; every call, block,
// loop iteration, catch clause and switch opens a child. A function value keeps the scope it
// was made in alive by holding a counted reference to it.

#include <cstddef>
#include <cstdint>
#include <new>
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
    Scope() = default;
    ~Scope() override {
        for (uint8_t i = 0; i < nHeld_; ++i) held()[i].~Entry();
    }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

    // The binding of the innermost scope on the chain that has `name`; (undefined, false)
    // when none has it.
    std::pair<Value, bool> get(std::string_view name) const;
    // The slot of that binding, or null; a borrow valid until that scope's bindings change.
    // The Str form uses the hash the name keeps.
    Value* lookup(std::string_view name);
    Value* lookup(const Str& name) {
        for (Scope* s = this; s != nullptr; s = s->outer.get()) {
            if (Value* v = s->own(name)) return v;
        }
        return nullptr;
    }
    // As lookup, for a caller that looks up the same name again (a name in the syntax tree):
    // the position where the binding was found last is tried first in each scope, and the
    // position found is left in `hint`.
    Value* lookup(const Str& name, uint32_t& hint) {
        for (Scope* s = this; s != nullptr; s = s->outer.get()) {
            if (hint < s->nHeld_ && s->held()[hint].key.sameRecord(name)) {
                return &s->held()[hint].val;
            }
            for (uint8_t i = 0; i < s->nHeld_; ++i) {
                if (s->held()[i].key.sameRecord(name)) {
                    hint = i;
                    return &s->held()[i].val;
                }
            }
            if (s->nHeld_ == 0 && s->vars.size() == 0) continue;
            if (Value* v = s->ownSlow(name, hint)) return v;
        }
        return nullptr;
    }
    // The slot of this scope's own binding of `name`, or null. A binding made from the same
    // record of the name is found by address, with no call.
    Value* own(const Str& name) {
        for (uint8_t i = 0; i < nHeld_; ++i) {
            if (held()[i].key.sameRecord(name)) return &held()[i].val;
        }
        if (nHeld_ == 0 && vars.size() == 0) return nullptr;
        uint32_t hint = UINT32_MAX;
        return ownSlow(name, hint);
    }
    Value* own(std::string_view name);
    // Creates or overwrites the binding in this scope itself.
    void set(std::string_view name, Value v) {
        if (Value* slot = own(name)) {
            *slot = std::move(v);
            return;
        }
        add(Str(name), std::move(v));
    }
    void set(const Str& name, Value v) {
        if (Value* slot = own(name)) {
            *slot = std::move(v);
            return;
        }
        add(name, std::move(v));
    }
    // Adds a binding under a name the caller knows this scope lacks (one a new call scope
    // binds).
    void add(const Str& name, Value v) {
        if (nHeld_ < kHeld && outer) {
            new (heldRoom_ + nHeld_ * sizeof(PropMap::Entry)) PropMap::Entry{name, std::move(v)};
            ++nHeld_;
            return;
        }
        vars.Append(name, std::move(v));
    }
    // Overwrites the binding of the innermost scope on the chain that has `name`; when none
    // has it, creates it in the outermost (global) scope.
    void assign(std::string_view name, Value v);
    void assign(const Str& name, Value v);
    // Calls `f` with each of this scope's own bindings (a PropMap::Entry), in the order they
    // were made.
    template <class F>
    void forEachOwn(F&& f) const {
        for (uint8_t i = 0; i < nHeld_; ++i) f(held()[i]);
        for (const PropMap::Entry& e : vars.entries()) f(e);
    }

    void Trace(Tracer& t) const override;
    void ClearRefs() override;
    // The bindings held in the cell count like a list of them: the cell is that much larger
    // than a typical one.
    size_t ExternalBytes() const override {
        return (nHeld_ + vars.entries().capacity()) * sizeof(PropMap::Entry);
    }
    void TallyStrings(StringTally& t) const override;

    // The first kHeld bindings of a scope inside another are held in the cell itself, so
    // that a call binding its few names allocates nothing for them; the rest, and all of the
    // global scope's (where hosts set theirs in `vars` directly), are in `vars`. A scope has
    // no removal, so the order they were made in is kept.
    static constexpr uint8_t kHeld = 6;
    PropMap vars;
    Ref<Scope> outer;  // none for the global scope

  private:
    // Past the comparison of the held keys' addresses: `vars` (trying `hint` first, leaving
    // the position found there in it), then the held keys by their text.
    Value* ownSlow(const Str& name, uint32_t& hint);

    // The held bindings: room for kHeld, of which the first nHeld_ are made (by add) and
    // ended (by the scope), so that a new scope initialises none and a dropped one ends only
    // those.
    PropMap::Entry* held() { return std::launder(reinterpret_cast<PropMap::Entry*>(heldRoom_)); }
    const PropMap::Entry* held() const {
        return std::launder(reinterpret_cast<const PropMap::Entry*>(heldRoom_));
    }
    // Ends the held bindings, leaving none.
    void dropHeld();

    alignas(PropMap::Entry) unsigned char heldRoom_[kHeld * sizeof(PropMap::Entry)];
    uint8_t nHeld_ = 0;
};

// A new empty scope inside `outer` (none for a global scope).
inline Ref<Scope> newScope(Heap& heap, Ref<Scope> outer) {
    Ref<Scope> s = heap.New<Scope>();
    s->outer = std::move(outer);
    return s;
}

}  // namespace zelko::js
