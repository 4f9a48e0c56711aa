#pragma once

// The embedded document tree as the docs package reads it: a flat folder of Markdown files
// carried in the program. Tests put a tree of their own in its place.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zelko::docs::internal {

class DocTree {
  public:
    virtual ~DocTree() = default;
    // The file names at the top level, in the tree's order.
    virtual base::Result<std::vector<std::string>> List() const = 0;
    // The text of one file; NotFound when there is none.
    virtual base::Result<std::string> Read(std::string_view name) const = 0;
};

// The documents compiled into the program.
const DocTree& EmbeddedTree();

// The tree the package reads: EmbeddedTree unless a test set another.
const DocTree& CurrentTree();

// Puts `tree` (borrowed; it must outlive the scope) in place of the embedded one while the
// object lives. For tests; not safe while the package is in use on another thread.
class ScopedTree {
  public:
    explicit ScopedTree(const DocTree& tree);
    ~ScopedTree();
    ScopedTree(const ScopedTree&) = delete;
    ScopedTree& operator=(const ScopedTree&) = delete;

  private:
    const DocTree* saved_;
};

}  // namespace zelko::docs::internal
