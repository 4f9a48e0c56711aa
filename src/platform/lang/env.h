#pragma once
// One Tarvesh scope: its variables and the enclosing scope, up to the global one.

#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/lang/val.h"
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

    // For the interpreter, which resolves names when it loads a program: the number of the
    // cell that holds `name` in this scope, made empty (the name undefined) when there is
    // none. A cell keeps its number for the scope's life; an empty cell is no definition.
    size_t CellOf(const std::string& name);
    internal::Val& Cell(size_t cell) { return cells_[cell]; }

  private:
    // The definition of `name` in this scope alone, or null.
    internal::Val* find(const std::string& name);
    const internal::Val* find(const std::string& name) const;

    std::unordered_map<std::string, size_t> index_;
    std::vector<internal::Val> cells_;  // unset: a name resolved but not defined
    EnvRef parent_;
};

// A new empty scope under `parent` (null for a global scope).
EnvRef NewEnv(EnvRef parent);

}  // namespace zelko::lang
