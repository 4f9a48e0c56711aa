#include "web/js/scope.h"

#include <new>
#include <vector>

#include "web/js/vm.h"  // ZELKO_JS_ASAN

namespace zelko::js {

namespace {

// Memory of dropped scopes kept for reuse, per thread. AddressSanitizer must see each
// scope's memory freed, so none is kept under it.
#if defined(ZELKO_JS_ASAN)
constexpr size_t kKeptScopes = 0;
#else
constexpr size_t kKeptScopes = 256;
#endif

// Set once the thread's kept memory is gone (a scope dropped later in the thread's exit,
// by a VM that outlives it, frees its memory at once); a plain flag stays readable to the end.
thread_local bool keptGone = false;

struct keptScopes {
    std::vector<void*> blocks;
    ~keptScopes() {
        keptGone = true;
        for (void* p : blocks) ::operator delete(p);
    }
};
thread_local keptScopes kept;

// The binding of `name` in the innermost scope from `s` outward that has it (const or not
// as `s` is).
template <class S, class Name>
auto findOnChain(S* s, const Name& name) -> decltype(s->vars.Find(name)) {
    for (; s != nullptr; s = s->outer.get()) {
        if (auto* v = s->vars.Find(name)) return v;
    }
    return nullptr;
}

// Overwrites the binding of `name` in the innermost scope from `s` outward that has it, or
// creates it in the outermost.
template <class Name>
void assignOnChain(Scope* s, const Name& name, Value v) {
    for (;; s = s->outer.get()) {
        if (Value* slot = s->vars.Find(name)) {
            *slot = std::move(v);
            return;
        }
        if (!s->outer) break;
    }
    s->vars.Set(name, std::move(v));
}

}  // namespace

void* Scope::operator new(size_t size) {  // NOLINT(cert-dcl54-cpp,misc-new-delete-overloads)
    if (size == sizeof(Scope) && !keptGone && !kept.blocks.empty()) {
        void* p = kept.blocks.back();
        kept.blocks.pop_back();
        return p;
    }
    return ::operator new(size);
}

void Scope::operator delete(void* p, size_t size) {
    if (size == sizeof(Scope) && kKeptScopes > 0 && !keptGone && kept.blocks.size() < kKeptScopes) {
        if (kept.blocks.capacity() == 0) kept.blocks.reserve(kKeptScopes);
        kept.blocks.push_back(p);
        return;
    }
    ::operator delete(p);
}

std::pair<Value, bool> Scope::get(std::string_view name) const {
    const Value* v = findOnChain(this, name);
    return v == nullptr ? std::pair<Value, bool>(Value(), false) : std::pair<Value, bool>(*v, true);
}

Value* Scope::lookup(std::string_view name) {
    return findOnChain(this, name);
}

void Scope::assign(std::string_view name, Value v) {
    assignOnChain(this, name, std::move(v));
}

void Scope::assign(const Str& name, Value v) {
    assignOnChain(this, name, std::move(v));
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
