#include "platform/lang/env.h"

namespace zelko::lang {

Env::~Env() {
    // NOTE: a scope may end the last reference to a chain as long as the calls that made
    // it; letting each parent's destructor release the next would exhaust the stack.
    EnvRef p = std::move(parent_);
    while (p && p.use_count() == 1) {
        EnvRef next = std::move(p->parent_);
        p = std::move(next);
    }
}

const internal::Val* Env::find(const std::string& name) const {
    auto it = index_.find(name);
    if (it == index_.end() || !cells_[it->second].set()) return nullptr;
    return &cells_[it->second];
}

internal::Val* Env::find(const std::string& name) {
    return const_cast<internal::Val*>(static_cast<const Env*>(this)->find(name));
}

size_t Env::CellOf(const std::string& name) {
    auto [it, made] = index_.emplace(name, cells_.size());
    if (made) cells_.emplace_back();
    return it->second;
}

// The chain is walked in a loop: a deep call chain makes a long one.
Lookup Env::Get(const std::string& name) const {
    for (const Env* e = this; e; e = e->parent_.get())
        if (const internal::Val* v = e->find(name)) return {internal::Box(*v), true};
    return {Nil(), false};
}

void Env::Set(const std::string& name, ValueRef value) {
    for (Env* e = this; e; e = e->parent_.get()) {
        if (internal::Val* v = e->find(name)) {
            *v = internal::Unbox(value ? std::move(value) : Nil());
            return;
        }
    }
    SetLocal(name, std::move(value));
}

void Env::SetLocal(const std::string& name, ValueRef value) {
    cells_[CellOf(name)] = internal::Unbox(value ? std::move(value) : Nil());
}

EnvRef NewEnv(EnvRef parent) {
    return std::make_shared<Env>(std::move(parent));
}

}  // namespace zelko::lang
