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

const ValueRef* Env::find(const std::string& name) const {
    for (const auto& [k, v] : listed_)
        if (k == name) return &v;
    if (vars_.empty()) return nullptr;
    auto it = vars_.find(name);
    return it == vars_.end() ? nullptr : &it->second;
}

ValueRef* Env::find(const std::string& name) {
    return const_cast<ValueRef*>(static_cast<const Env*>(this)->find(name));
}

// The chain is walked in a loop: a deep call chain makes a long one.
Lookup Env::Get(const std::string& name) const {
    for (const Env* e = this; e; e = e->parent_.get())
        if (const ValueRef* v = e->find(name)) return {*v, true};
    return {Nil(), false};
}

void Env::Set(const std::string& name, ValueRef value) {
    for (Env* e = this; e; e = e->parent_.get()) {
        if (ValueRef* v = e->find(name)) {
            *v = std::move(value);
            return;
        }
    }
    SetLocal(name, std::move(value));
}

void Env::SetLocal(const std::string& name, ValueRef value) {
    if (ValueRef* v = find(name)) {
        *v = std::move(value);
        return;
    }
    if (parent_ && vars_.empty() && listed_.size() < kListed) {
        listed_.emplace_back(name, std::move(value));
        return;
    }
    if (!listed_.empty()) {
        for (auto& [k, v] : listed_) vars_.emplace(std::move(k), std::move(v));
        listed_.clear();
    }
    vars_.emplace(name, std::move(value));
}

EnvRef NewEnv(EnvRef parent) {
    return std::make_shared<Env>(std::move(parent));
}

}  // namespace zelko::lang
