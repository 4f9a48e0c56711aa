#pragma once

// The script side of one loaded page: the global "document", one script object per document
// node, event listeners with their dispatch, the two ready events and the flag through which
// the host learns that scripts changed the tree. Scripts work directly on the host's tree of
// html::Node records: there is no copy.
//
// Everything here runs on the thread of the page's VM; nothing is locked. Once bound, the
// tree's structure changes only through the binding (the host may change attributes and
// canvas pixels), which keeps a record of every node's parent so that a move is cheap. The records
// are cells of the VM's heap, so the listeners they keep are seen by the collector; the host holds
// the binding by a counted reference.
//
// The page pays for what its scripts make the host do: a walk over the tree costs a step of
// the run per node visited, and the tree (its strings, its canvas pixels, detached nodes that
// scripts hold) counts against the VM's heap limit, charged as scripts store into it.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "web/fetch/session.h"
#include "web/html/node.h"
#include "web/js/value.h"
#include "web/js/vm.h"

namespace zelko::js::bind {

class elemBinding;
class wsBinding;

// The binding of one page to its VM.
class DOMBinding final : public Cell {
  public:
    DOMBinding(VM& vm, html::NodePtr root);
    ~DOMBinding() override;

    // Host side.

    // Dispatches "DOMContentLoaded", then "load", to the document's listeners. Called once,
    // after the page's scripts have run.
    void DispatchDOMReady();
    // Whether scripts changed the tree since the last call; clears the flag.
    bool TakeDirty() { return std::exchange(dirty_, false); }
    bool Dirty() const { return dirty_; }
    // Delivers the queued events of the page's sockets to their handlers (websocket.h).
    void PumpSockets();
    // Whether a socket of the page is still open or has events to deliver.
    bool HasOpenSockets() const;

    // For the members of the script objects.

    // The node's script object, the same one for every call with that node.
    Ref<elemBinding> wrap(const html::NodePtr& n);
    // wrap as a value; undefined for no node.
    Value wrapV(const html::NodePtr& n);
    // Registers `fn` for events of `type` on `n` (null for the document); values that
    // cannot be called are ignored.
    void addEventListener(const html::Node* n, std::string type, const Value& fn);
    // Calls the listeners registered now for `n` (null for the document) and `type`, each
    // under the VM's guard with a fresh event object {"type", "target"}.
    void dispatch(const html::NodePtr& n, std::string_view type);
    // Replaces the text of the first "title" element, making one when there is none.
    void setTitle(std::string_view text);
    void markDirty() { dirty_ = true; }
    // Keeps a socket for the life of the page.
    void addSocket(Ref<wsBinding> s);

    // Tree edits that keep the tree a tree. appendChild and insertBefore take the child out
    // of the parent it has first, and refuse (false) a child that is the new parent itself
    // or one of its ancestors, which would make the tree cyclic.
    bool insertChild(const html::NodePtr& parent, const html::NodePtr& child, size_t pos);
    // Removes the first occurrence of `child` among the children of `parent`; false when it
    // is not there.
    bool removeChild(html::Node& parent, const html::Node& child);
    // Replaces all children of `parent` by `children`.
    void replaceChildren(const html::NodePtr& parent, std::vector<html::NodePtr> children);

    VM* vm() const { return vm_; }
    const html::NodePtr& root() const { return root_; }
    // The address of the page, for the Origin its sockets send; empty for none.
    const std::string& pageURL() const { return pageURL_; }
    void setPageURL(std::string url) { pageURL_ = std::move(url); }
    // The dirty flag itself, for the canvas context that a script makes.
    bool& dirtyFlag() { return dirty_; }

    // Charges `bytes` that a script is about to store in the tree to the VM's heap, with
    // VM::chargeHost's heap-size error; nothing once the VM is gone.
    void chargeStore(size_t bytes);

    void Trace(Tracer& t) const override;
    void ClearRefs() override;
    // The tree below the root and every detached tree that holds a node with a script
    // object, each node once.
    size_t HostBytes() const override;

  private:
    // Where a node was last put, checked on use: an entry whose node is gone or no longer
    // among its parent's children says nothing.
    struct parentLink {
        std::weak_ptr<html::Node> child;
        std::weak_ptr<html::Node> parent;
    };
    html::NodePtr parentOf(const html::Node& n) const;
    void link(const html::NodePtr& parent, const html::NodePtr& child);
    void unlink(const html::Node& child) { parents_.erase(&child); }
    void sweepParents();

    html::NodePtr root_;
    std::string pageURL_;
    bool dirty_ = false;
    VM* vm_;  // null once the VM's heap has cleared this cell
    std::unordered_map<const html::Node*, Ref<elemBinding>> elems_;
    std::map<const html::Node*, std::map<std::string, std::vector<Value>, std::less<>>> listeners_;
    std::vector<Ref<wsBinding>> sockets_;
    std::unordered_map<const html::Node*, parentLink> parents_;
    size_t sweepAt_ = 4096;
};

// The script object "document".
class docBinding final : public PropObject {
  public:
    explicit docBinding(Ref<DOMBinding> d) : d_(std::move(d)) {}
    std::pair<Value, bool> GetProp(std::string_view name) override;
    bool SetProp(std::string_view name, Value v) override;
    void Trace(Tracer& t) const override;
    void ClearRefs() override;

  private:
    Ref<DOMBinding> d_;
};

// The script object of one node, element or text node alike; made only by wrap.
class elemBinding final : public PropObject {
  public:
    elemBinding(html::NodePtr n, Ref<DOMBinding> d) : n_(std::move(n)), d_(std::move(d)) {}
    std::pair<Value, bool> GetProp(std::string_view name) override;
    bool SetProp(std::string_view name, Value v) override;
    void Trace(Tracer& t) const override;
    void ClearRefs() override;

    const html::NodePtr& node() const { return n_; }
    DOMBinding* binding() const { return d_.get(); }

  private:
    html::NodePtr n_;
    Ref<DOMBinding> d_;
};

// Makes the binding of `root` and defines the globals "document", "fetch" and "WebSocket" in
// `vm`. Call after EnableEventLoop and before the page's scripts. The page's fetches go
// through `session` (none: the engine's Do), and they and its sockets are made on behalf of
// the page at `pageURL`, so a page that is not local reaches no local host.
Ref<DOMBinding> BindDOM(VM& vm, html::NodePtr root, std::string pageURL = {},
                        std::shared_ptr<fetch::Session> session = {});

// A page load's scripts together (its inline scripts and the ready events after them) take
// at most this many times the step budget of one run of its VM.
inline constexpr int64_t kPageLoadRuns = 10;

// Runs a page load's scripts on the binding's VM: each script text in document order with
// Eval (trimmed; empty ones skipped), then DispatchDOMReady, all under one step allowance of
// kPageLoadRuns budgets. A script that fails does not stop the ones after it; an interrupt
// (ErrInterrupted) stops them all and the ready events. Gives the error of the last script
// or ready listener that failed, or none; the VM's own error is cleared.
std::optional<base::Error> RunPageScripts(DOMBinding& dom, const std::vector<std::string>& scripts);

// Searches in pre-order, starting with `start` itself. Text nodes never match. With a VM,
// each node visited costs one step of its run (the walk may raise the step-budget error);
// without one the walk is the host's own.

// The first node matching `selector`: "#id", ".class" or a tag name; null when none does.
html::NodePtr query(const html::NodePtr& start, std::string_view selector, VM* vm = nullptr);
// Every matching node, in document order.
std::vector<html::NodePtr> queryAll(const html::NodePtr& start, std::string_view selector,
                                    VM* vm = nullptr);
html::NodePtr findTag(const html::NodePtr& start, std::string_view tag, VM* vm = nullptr);
html::NodePtr findByID(const html::NodePtr& start, std::string_view id, VM* vm = nullptr);
html::NodePtr findByClass(const html::NodePtr& start, std::string_view cls, VM* vm = nullptr);
// The parent of `n` met first in a pre-order walk from `root`; null for the root and for a
// node outside the tree.
html::NodePtr findParent(const html::NodePtr& root, const html::Node& n, VM* vm = nullptr);
// Whether `target` is `top` or lies below it.
bool inSubtree(const html::NodePtr& top, const html::Node& target, VM* vm = nullptr);
// The texts of every text node below `n` in pre-order, joined; a text node's own text.
std::string textOf(const html::Node& n, VM* vm = nullptr);
// Counts `n` steps of work on the tree against the run of `vm` (none: nothing).
void chargeWalk(VM* vm, size_t n);

// The event type a dispatchEvent argument names: a text, or the "type" of a plain object;
// "" otherwise.
std::string eventType(const Value& v);

// A bare native function for a member of `self`: `fn` may use `self`, which the function
// keeps alive by a reference the collector sees.
template <class T>
Value boundMethod(VM& vm, T* self, std::function<Value(Args)> fn) {
    return Value(NewBoundNative(vm.heap(), {Value(Ref<T>(self))},
                                [fn = std::move(fn)](std::span<Value>, Args a) { return fn(a); }));
}

}  // namespace zelko::js::bind
