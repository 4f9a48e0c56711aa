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

// The chain is walked in a loop: a deep call chain makes a long one.
Lookup Env::Get(const std::string& name) const {
    for (const Env* e = this; e; e = e->parent_.get()) {
        auto it = e->vars_.find(name);
        if (it != e->vars_.end()) return {it->second, true};
    }
    return {Nil(), false};
}

void Env::Set(const std::string& name, ValueRef value) {
    for (Env* e = this; e; e = e->parent_.get()) {
        auto it = e->vars_.find(name);
        if (it != e->vars_.end()) {
            it->second = std::move(value);
            return;
        }
    }
    vars_[name] = std::move(value);
}

void Env::SetLocal(const std::string& name, ValueRef value) {
    vars_[name] = std::move(value);
}

EnvRef NewEnv(EnvRef parent) {
    return std::make_shared<Env>(std::move(parent));
}

}  // namespace zelko::lang
