#include "web/js/scope.h"

#include <new>
#include <utility>

#include "web/js/vm.h"  // ZELKO_JS_ASAN

namespace zelko::js {

namespace {

// Memory of dropped scopes kept for reuse, per thread: up to 1 MiB of them, room for a
// recursion a few thousand calls deep to come back down and go down again without
// allocating (a run's thread gives its memory back when the run ends). AddressSanitizer must
// see each scope's memory freed, so none is kept under it.
#if defined(ZELKO_JS_ASAN)
constexpr size_t kKeptScopes = 0;
#else
constexpr size_t kKeptScopes = (size_t{1} << 20) / sizeof(Scope);
#endif

// Set once the thread's kept memory is gone (a scope dropped later in the thread's exit,
// by a VM that outlives it, frees its memory at once); a plain flag stays readable to the end.
thread_local bool keptGone = false;

// The kept blocks, each holding the address of the next in its first bytes.
struct keptScopes {
    void* first = nullptr;
    size_t count = 0;
    ~keptScopes() {
        keptGone = true;
        while (first != nullptr) ::operator delete(std::exchange(first, next(first)));
    }
    static void* next(void* block) { return *static_cast<void**>(block); }
};
thread_local keptScopes kept;

// Overwrites the binding of `name` in the innermost scope from `s` outward that has it, or
// creates it in the outermost.
template <class Name>
void assignOnChain(Scope* s, const Name& name, Value v) {
    for (;; s = s->outer.get()) {
        if (Value* slot = s->own(name)) {
            *slot = std::move(v);
            return;
        }
        if (!s->outer) break;
    }
    s->set(name, std::move(v));
}

}  // namespace

void* Scope::operator new(size_t size) {  // NOLINT(cert-dcl54-cpp,misc-new-delete-overloads)
    if (size == sizeof(Scope) && !keptGone && kept.first != nullptr) {
        --kept.count;
        return std::exchange(kept.first, keptScopes::next(kept.first));
    }
    return ::operator new(size);
}

void Scope::operator delete(void* p, size_t size) {
    if (size == sizeof(Scope) && kKeptScopes > 0 && !keptGone && kept.count < kKeptScopes) {
        *static_cast<void**>(p) = kept.first;
        kept.first = p;
        ++kept.count;
        return;
    }
    ::operator delete(p);
}

Value* Scope::ownSlow(const Str& name, uint32_t& hint) {
    if (vars.size() != 0) {
        if (Value* v = vars.Find(name, hint)) return v;
    }
    // A key of another record with the same text: passed over on its kept hash, and only
    // equal hashes compare bytes.
    const uint32_t hash = name.hash();
    for (uint8_t i = 0; i < nHeld_; ++i) {
        const Str& k = held()[i].key;
        if (k.hash() == hash && k.view() == name.view()) return &held()[i].val;
    }
    return nullptr;
}

Value* Scope::own(std::string_view name) {
    for (uint8_t i = 0; i < nHeld_; ++i) {
        if (held()[i].key.view() == name) return &held()[i].val;
    }
    return vars.Find(name);
}

std::pair<Value, bool> Scope::get(std::string_view name) const {
    const Value* v = const_cast<Scope*>(this)->lookup(name);
    return v == nullptr ? std::pair<Value, bool>(Value(), false) : std::pair<Value, bool>(*v, true);
}

Value* Scope::lookup(std::string_view name) {
    for (Scope* s = this; s != nullptr; s = s->outer.get()) {
        if (Value* v = s->own(name)) return v;
    }
    return nullptr;
}

void Scope::assign(std::string_view name, Value v) {
    assignOnChain(this, name, std::move(v));
}

void Scope::assign(const Str& name, Value v) {
    assignOnChain(this, name, std::move(v));
}

void Scope::dropHeld() {
    // Move out first: releasing a value may free cells whose destructors look at this scope.
    PropMap::Entry old[kHeld];
    const uint8_t n = std::exchange(nHeld_, 0);
    for (uint8_t i = 0; i < n; ++i) {
        old[i] = std::move(held()[i]);
        held()[i].~Entry();
    }
}

void Scope::Trace(Tracer& t) const {
    for (uint8_t i = 0; i < nHeld_; ++i) t.Visit(held()[i].val.cell());
    vars.Trace(t);
    t.Visit(outer.get());
}

void Scope::TallyStrings(StringTally& t) const {
    forEachOwn([&](const PropMap::Entry& e) {
        t.Add(e.key);
        t.Add(e.val);
    });
}

void Scope::ClearRefs() {
    dropHeld();
    vars.Clear();
    Ref<Scope> o = std::move(outer);
}

}  // namespace zelko::js
