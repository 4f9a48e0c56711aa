#pragma once

// Test helpers of the page bindings: a parsed page bound to a fresh VM.

#include <string>
#include <string_view>
#include <utility>

#include "web/html/parse.h"
#include "web/js/bind/dom.h"
#include "web/js/js_testing.h"

namespace zelko::js::bind::testing {

// A page bound to a fresh VM with its event loop on, as the page at `url` (none: the user's
// own).
struct page {
    explicit page(std::string_view markup, std::string url = {})
        : page(html::Parse(markup), std::move(url)) {}
    explicit page(html::NodePtr tree, std::string url = {}) : root(std::move(tree)) {
        vm.EnableEventLoop();
        d = BindDOM(vm, root, std::move(url));
    }
    // toStr of the script's completion value, or "!" and its error.
    std::string run(std::string_view src) { return js::testing::resultOn(vm, src); }

    VM vm;
    html::NodePtr root;
    Ref<DOMBinding> d;
};

}  // namespace zelko::js::bind::testing
