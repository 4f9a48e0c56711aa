#pragma once
// One Tarvesh scope: its variables and the enclosing scope, up to the global one.

#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/lang/value.h"

namespace zelko::lang {

class Env;
using EnvRef = std::shared_ptr<Env>;

// What Get finds: the value and whether some scope defines the name (nil when none does).
struct Lookup {
    ValueRef value;
    bool found = false;
};

class Env {
  public:
    // `parent` may be null for the global scope.
    explicit Env(EnvRef parent) : parent_(std::move(parent)) {}
    Env(const Env&) = delete;
    Env& operator=(const Env&) = delete;
    ~Env();

    // The name in this scope or the nearest enclosing one that has it.
    Lookup Get(const std::string& name) const;
    // Replaces the name in the nearest scope that has it; defines it here when none does.
    void Set(const std::string& name, ValueRef value);
    // Defines or replaces the name in this scope only.
    void SetLocal(const std::string& name, ValueRef value);

    const EnvRef& Parent() const { return parent_; }

  private:
    // The slot of `name` in this scope alone, or null.
    ValueRef* find(const std::string& name);
    const ValueRef* find(const std::string& name) const;

    // A block or call scope holds a handful of names, which a short list finds faster than
    // a hash; past kListed names, and always in the global scope with its built-ins, they
    // move to the map.
    static constexpr size_t kListed = 8;
    std::vector<std::pair<std::string, ValueRef>> listed_;
    std::unordered_map<std::string, ValueRef> vars_;
    EnvRef parent_;
};

// A new empty scope under `parent` (null for a global scope).
EnvRef NewEnv(EnvRef parent);

}  // namespace zelko::lang
