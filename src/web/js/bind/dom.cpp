/*
 * Lets page scripts find, make and move nodes of the host's own tree. BindDOM makes the binding
 * and the globals, and RunPageScripts then evaluates the scripts and fires the ready events. Reads
 * of document members arrive in docBinding, which searches with walk and hands nodes out through
 * wrapV, so that elems_ yields one script object per node. Edits keep parents_ in step with the
 * child lists and set dirty_. Work is reported to the VM along the way, visited nodes by
 * chargeWalk and stored text by chargeStore. After ClearRefs has set vm_ to null, wrapV gives
 * undefined and dispatch returns at once.
 */
#include "web/js/bind/dom.h"

#include <algorithm>
#include <unordered_set>

#include "base/strconv.h"
#include "base/strings.h"
#include "web/js/bind/canvas.h"
#include "web/js/bind/fetch.h"
#include "web/js/bind/websocket.h"
#include "web/js/convert.h"
#include "web/js/lib.h"
#include "web/js/scope.h"

namespace zelko::js::bind {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Nodes a walk visits between two charges to the run: few enough that a walk over a huge
// tree stops soon after its run's budget runs out.
constexpr size_t kWalkChargeEvery = 256;

// Walks the tree below `start` (itself first) in pre-order without recursion, so trees that
// scripts make arbitrarily deep cannot exhaust the stack. `visit` returns true to stop; the
// tree must not change during the walk. Each node visited costs a step of the run of `vm`
// (none: the host's own walk).
template <class F>
void walk(const html::NodePtr& start, VM* vm, F&& visit) {
    // A null start visits nothing, so a search from it finds nothing and a null child can be
    // passed in unchecked.
    if (!start) return;
    std::vector<const html::NodePtr*> stack{&start};
    size_t uncharged = 0;
    while (!stack.empty()) {
        // Charged in batches: a walk over 600 nodes charges 256, 256 and, after the loop, the
        // remaining 88.
        if (++uncharged == kWalkChargeEvery) {
            chargeWalk(vm, std::exchange(uncharged, 0));
        }
        // The reference points into the parent's child list (or is `start`), not into the stack,
        // so it outlives the pop. This is why `visit` must not change any child list.
        const html::NodePtr& n = *stack.back();
        stack.pop_back();
        // Leaving by break still reaches the last charge, so a search that ends at its third node
        // pays three steps.
        if (visit(n)) break;
        // Pushed last to first, so the first child is popped next and its whole subtree comes
        // before its siblings: pre-order.
        for (auto it = n->Children.rbegin(); it != n->Children.rend(); ++it) {
            if (*it) stack.push_back(&*it);
        }
    }
    chargeWalk(vm, uncharged);
}

// What one node keeps apart from its children: the record, its strings, its child list and
// its canvas pixels, made or due.
size_t nodeBytes(const html::Node& n) {
    // A map entry's own allocation beside its two strings.
    constexpr size_t kAttrOverhead = 64;
    // Capacities rather than sizes, because spare room in a string or child list is memory held
    // too.
    size_t bytes = sizeof(html::Node) + n.Tag.capacity() + n.Text.capacity() +
                   n.Children.capacity() * sizeof(html::NodePtr);
    for (const auto& [k, v] : n.Attrs) bytes += kAttrOverhead + k.capacity() + v.capacity();
    return bytes + CanvasBytes(n);
}

// Compares whole blank-separated words, case included, so "btn" does not match "btn-primary". An
// empty `cls` matches nothing, since empty words are skipped.
bool hasClass(const html::Node& n, std::string_view cls) {
    auto it = n.Attrs.find("class");
    if (it == n.Attrs.end()) return false;
    std::string_view s = it->second;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && isBlank(s[i])) ++i;
        // For "btn  primary" the first word is 0 to 3; the next round skips both blanks and takes
        // 5 to 12. Trailing blanks leave i and j at the end, an empty word that ends the loop.
        size_t j = i;
        while (j < s.size() && !isBlank(s[j])) ++j;
        if (j > i && s.substr(i, j - i) == cls) return true;
        i = j;
    }
    return false;
}

// Exact comparison, case included; a node without the attribute does not match even an empty id.
bool hasID(const html::Node& n, std::string_view id) {
    auto it = n.Attrs.find("id");
    return it != n.Attrs.end() && it->second == id;
}

// The test a selector stands for; an empty one for a selector that matches nothing.
std::function<bool(const html::Node&)> matcher(std::string_view selector) {
    // The rest of the text is taken as one name, never split: ".a.b" asks for the single class
    // "a.b". The lambdas own copies of the name, as they outlive `selector`'s caller-side text
    // within a search.
    std::string_view s = base::strconv::TrimSpace(selector);
    if (s.empty()) return {};
    if (s.front() == '#' || s.front() == '.') {
        std::string name(s.substr(1));
        if (name.empty()) return {};
        if (s.front() == '#') return [name](const html::Node& n) { return hasID(n, name); };
        return [name](const html::Node& n) { return hasClass(n, name); };
    }
    // Lowercased, so "DIV" finds nodes whose Tag is "div"; Tag itself is compared as stored.
    return [tag = base::strings::ToLowerASCII(s)](const html::Node& n) { return n.Tag == tag; };
}

html::NodePtr findFirstMatch(const html::NodePtr& start,
                             const std::function<bool(const html::Node&)>& match, VM* vm) {
    html::NodePtr found;
    // Calling an empty std::function would throw, so a selector such as "#" ends here with null,
    // before any node is charged.
    if (!match) return found;
    walk(start, vm, [&](const html::NodePtr& n) {
        if (n->Type != html::NodeType::Element || !match(*n)) return false;
        found = n;
        return true;
    });
    return found;
}

}  // namespace

// A count of zero is normal: a walk over exactly 256 nodes has nothing left for its final charge.
void chargeWalk(VM* vm, size_t n) {
    if (vm != nullptr && n > 0) vm->chargeSteps(static_cast<int64_t>(n));
}

html::NodePtr query(const html::NodePtr& start, std::string_view selector, VM* vm) {
    return findFirstMatch(start, matcher(selector), vm);
}

std::vector<html::NodePtr> queryAll(const html::NodePtr& start, std::string_view selector, VM* vm) {
    std::vector<html::NodePtr> out;
    auto match = matcher(selector);
    if (!match) return out;
    walk(start, vm, [&](const html::NodePtr& n) {
        if (n->Type == html::NodeType::Element && match(*n)) out.push_back(n);
        return false;
    });
    return out;
}

html::NodePtr findTag(const html::NodePtr& start, std::string_view tag, VM* vm) {
    // The lambda may hold just a view of `tag`, because the function is used up before this call
    // returns. Unlike query, `tag` is not lowercased here, so callers pass it in the case that Tag
    // has.
    return findFirstMatch(
        start, [tag](const html::Node& n) { return n.Tag == tag; }, vm);
}

html::NodePtr findByID(const html::NodePtr& start, std::string_view id, VM* vm) {
    return findFirstMatch(
        start, [id](const html::Node& n) { return hasID(n, id); }, vm);
}

html::NodePtr findByClass(const html::NodePtr& start, std::string_view cls, VM* vm) {
    return findFirstMatch(
        start, [cls](const html::Node& n) { return hasClass(n, cls); }, vm);
}

// Searches the tree itself instead of parents_, so it needs no binding, at the price of a full
// walk when `n` is absent. A node with five children costs six steps: one for the visit and five
// for the look through its list.
html::NodePtr findParent(const html::NodePtr& root, const html::Node& n, VM* vm) {
    html::NodePtr found;
    walk(root, vm, [&](const html::NodePtr& p) {
        // The children are looked through as well as visited.
        chargeWalk(vm, p->Children.size());
        for (const html::NodePtr& c : p->Children) {
            if (c.get() == &n) {
                found = p;
                return true;
            }
        }
        return false;
    });
    return found;
}

bool inSubtree(const html::NodePtr& top, const html::Node& target, VM* vm) {
    bool found = false;
    // The assignment is also the result, so the walk stops as soon as the target is met.
    walk(top, vm, [&](const html::NodePtr& n) { return found = n.get() == &target; });
    return found;
}

std::string textOf(const html::Node& n, VM* vm) {
    if (n.Type == html::NodeType::Text) return n.Text;
    std::string out;
    for (const html::NodePtr& c : n.Children) {
        walk(c, vm, [&](const html::NodePtr& x) {
            if (x->Type == html::NodeType::Text) out += x->Text;
            return false;
        });
    }
    return out;
}

std::string eventType(const Value& v) {
    if (v.isString()) return std::string(v.str());
    if (const Object* o = v.as<Object>()) {
        if (const Value* t = o->Find("type")) return toStr(*t);
    }
    return "";
}

// The walk gets no VM, so the page is not charged for it.
DOMBinding::DOMBinding(VM& vm, html::NodePtr root) : root_(std::move(root)), vm_(&vm) {
    // The parsed tree's parents, so that a move can take a node from where it is.
    walk(root_, nullptr, [&](const html::NodePtr& p) {
        for (const html::NodePtr& c : p->Children) {
            if (c) link(p, c);
        }
        return false;
    });
}

DOMBinding::~DOMBinding() = default;

void DOMBinding::addSocket(Ref<wsBinding> s) {
    sockets_.push_back(std::move(s));
}

// The script objects refer back to this binding, which makes cycles that counted references alone
// would not release. The collector sees them through these visits, so a new member that holds
// cells or values must be visited here and dropped in ClearRefs.
void DOMBinding::Trace(Tracer& t) const {
    for (const auto& [n, e] : elems_) t.Visit(e.get());
    for (const Ref<wsBinding>& s : sockets_) t.Visit(s.get());
    for (const auto& [n, types] : listeners_) {
        for (const auto& [type, fns] : types) TraceValues(t, fns);
    }
}

void DOMBinding::chargeStore(size_t bytes) {
    if (vm_ != nullptr) vm_->chargeHost(bytes);
}

size_t DOMBinding::HostBytes() const {
    size_t bytes = 0;
    // The wrapped nodes met so far: a detached tree is walked from its top once, and the
    // wrapped nodes inside it are not started from again.
    std::unordered_set<const html::Node*> counted;
    // Takes the top of a tree; besides summing, it notes which wrapped nodes that tree holds, so
    // that the loop below does not count the tree again.
    auto count = [&](const html::NodePtr& top) {
        walk(top, nullptr, [&](const html::NodePtr& n) {
            bytes += nodeBytes(*n);
            if (elems_.count(n.get()) != 0) counted.insert(n.get());
            return false;
        });
    };
    count(root_);
    // Example: a detached div holds p and span, both wrapped. Whichever comes first climbs to the
    // div and counts all three nodes; the other is then in `counted` and is skipped.
    for (const auto& [n, e] : elems_) {
        if (counted.count(n) != 0 || !e) continue;
        html::NodePtr top = e->node();
        while (html::NodePtr up = parentOf(*top)) top = std::move(up);
        count(top);
        counted.insert(n);  // a node the walk from its top did not reach counts only itself
    }
    return bytes;
}

// Dropping the script objects, listeners and sockets breaks the cycles through this cell. The tree
// and parents_ stay, since they hold no cells.
void DOMBinding::ClearRefs() {
    elems_.clear();
    listeners_.clear();
    sockets_.clear();
    vm_ = nullptr;
}

// Needs a live vm_, which wrapV checks first. The raw pointer is a sound key because the stored
// script object owns the node, so its address cannot pass to another node while the entry exists.
Ref<elemBinding> DOMBinding::wrap(const html::NodePtr& n) {
    auto it = elems_.find(n.get());
    if (it != elems_.end()) return it->second;
    Ref<elemBinding> e = vm_->heap().New<elemBinding>(n, Ref<DOMBinding>(this));
    elems_.emplace(n.get(), e);
    return e;
}

Value DOMBinding::wrapV(const html::NodePtr& n) {
    if (!n || vm_ == nullptr) return Value();
    return Value(wrap(n));
}

void DOMBinding::addEventListener(const html::Node* n, std::string type, const Value& fn) {
    // A function added twice for the same type is stored twice and called twice, in the order of
    // registration.
    if (!isCallable(fn)) return;
    listeners_[n][std::move(type)].push_back(fn);
}

void DOMBinding::dispatch(const html::NodePtr& n, std::string_view type) {
    if (vm_ == nullptr) return;
    auto byNode = listeners_.find(n.get());
    if (byNode == listeners_.end()) return;
    auto byType = byNode->second.find(type);
    if (byType == byNode->second.end()) return;
    // A copy: listeners added meanwhile wait for the next dispatch, and the lists may grow.
    const std::vector<Value> fns = byType->second;
    // For the document `n` is null, so the target is undefined.
    const Value target = wrapV(n);
    VM& vm = *vm_;
    for (const Value& fn : fns) {
        vm.guard([&] {
            // Made anew for each listener, so a property one listener sets on its event is not
            // seen by the next.
            Value ev = NewObject(vm.heap());
            Object& o = *ev.as<Object>();
            o.Set("type", Value::String(type));
            o.Set("target", target);
            const Value args[] = {ev};
            vm.callValue(fn, args);
        });
    }
}

void DOMBinding::DispatchDOMReady() {
    dispatch(nullptr, "DOMContentLoaded");
    dispatch(nullptr, "load");
}

// A missing title element goes at the end of the head, or, without a head, in front of the root's
// other children.
void DOMBinding::setTitle(std::string_view text) {
    html::NodePtr title = findTag(root_, "title", vm_);
    if (!title) {
        title = html::NewElement("title");
        if (html::NodePtr head = findTag(root_, "head", vm_)) {
            head->Children.push_back(title);
            link(head, title);
        } else {
            root_->Children.insert(root_->Children.begin(), title);
            link(root_, title);
        }
    }
    // Charged before the text is stored: if the charge raises the heap-size error, the title keeps
    // its old children.
    chargeStore(text.size());
    replaceChildren(title, {html::NewText(std::string(text))});
    dirty_ = true;
}

// Treats the recorded link as a hint and confirms it against the parent's actual child list. Null
// means no confirmed parent, as for the root or a detached top.
html::NodePtr DOMBinding::parentOf(const html::Node& n) const {
    auto it = parents_.find(&n);
    if (it == parents_.end()) return nullptr;
    // Keys are plain addresses, which a new node may get after an old one is freed; the expired
    // weak pointer tells such a stale entry apart.
    html::NodePtr child = it->second.child.lock();
    html::NodePtr parent = it->second.parent.lock();
    if (!parent || child.get() != &n) return nullptr;
    for (const html::NodePtr& c : parent->Children) {
        if (c.get() == &n) return parent;
    }
    return nullptr;
}

// A node has one entry, so linking it to a new parent overwrites the old link and needs no unlink
// first.
void DOMBinding::link(const html::NodePtr& parent, const html::NodePtr& child) {
    parents_[child.get()] = parentLink{child, parent};
    if (parents_.size() >= sweepAt_) sweepParents();
}

void DOMBinding::sweepParents() {
    for (auto it = parents_.begin(); it != parents_.end();) {
        if (it->second.child.expired()) {
            it = parents_.erase(it);
        } else {
            ++it;
        }
    }
    // Doubling keeps sweeps rare as the tree grows: with 5000 entries left the next sweep comes at
    // 10000, with 1000 left at 4096.
    sweepAt_ = std::max<size_t>(4096, 2 * parents_.size());
}

// `pos` is an index into the children of `parent` as they are before the move. `child` must not be
// a reference into a child list, because it is still read after the erase below.
bool DOMBinding::insertChild(const html::NodePtr& parent, const html::NodePtr& child, size_t pos) {
    // Tested before anything is changed, so a refused move leaves the tree as it was.
    if (inSubtree(child, *parent, vm_)) return false;
    // Take the child from its old place first; positions in `parent` after it shift.
    if (html::NodePtr old = parentOf(*child)) {
        auto& kids = old->Children;
        chargeWalk(vm_, kids.size());
        auto it = std::find(kids.begin(), kids.end(), child);
        // Moving a before c in [a, b, c] comes with pos 2. Taking a out leaves [b, c], so pos
        // drops to 1 and the result is [b, a, c].
        if (old == parent && static_cast<size_t>(it - kids.begin()) < pos) --pos;
        // The iterator is valid without a check, since parentOf has just found the child in this
        // list.
        kids.erase(it);
    }
    auto& kids = parent->Children;
    // A position past the end means append.
    pos = std::min(pos, kids.size());
    kids.insert(kids.begin() + static_cast<std::ptrdiff_t>(pos), child);
    link(parent, child);
    dirty_ = true;
    return true;
}

bool DOMBinding::removeChild(html::Node& parent, const html::Node& child) {
    auto& kids = parent.Children;
    chargeWalk(vm_, kids.size());
    auto it = std::find_if(kids.begin(), kids.end(),
                           [&](const html::NodePtr& c) { return c.get() == &child; });
    if (it == kids.end()) return false;
    kids.erase(it);
    unlink(child);
    dirty_ = true;
    return true;
}

// Does not take the new children out of a parent they may already have, so pass nodes without one,
// as setTitle does with its fresh text node.
void DOMBinding::replaceChildren(const html::NodePtr& parent, std::vector<html::NodePtr> children) {
    // Old links go before new ones are made; the other way round, a node in both lists would lose
    // its new link.
    for (const html::NodePtr& c : parent->Children) {
        if (c) unlink(*c);
    }
    parent->Children = std::move(children);
    for (const html::NodePtr& c : parent->Children) link(parent, c);
    dirty_ = true;
}

std::pair<Value, bool> docBinding::GetProp(std::string_view name) {
    if (!d_ || d_->vm() == nullptr) return {Value(), false};
    DOMBinding& d = *d_;
    VM& vm = *d.vm();
    // Each read of a method name makes a new function. It keeps this object alive, which in turn
    // holds the binding that the lambdas reach through the plain pointer `dp`.
    auto method = [&](std::function<Value(Args)> fn) -> std::pair<Value, bool> {
        return {boundMethod(vm, this, std::move(fn)), true};
    };
    // A page without the element gives undefined, but the property still counts as present. The
    // search is charged to the running script.
    if (name == "body") return {d.wrapV(findTag(d.root(), "body", &vm)), true};
    if (name == "documentElement") return {d.wrapV(findTag(d.root(), "html", &vm)), true};
    if (name == "title") return {Value::String(html::Title(*d.root())), true};
    DOMBinding* dp = &d;
    if (name == "createElement") {
        return method([dp](Args a) -> Value {
            if (a.empty()) return Value();
            // Normalised as matcher does with a tag selector, so an element made with " DIV " is
            // found by "div". The node has no parent until a script inserts it; its script object
            // keeps it alive.
            std::string tag = base::strings::ToLowerASCII(base::strconv::TrimSpace(toStr(a[0])));
            dp->chargeStore(tag.size());
            return dp->wrapV(html::NewElement(std::move(tag)));
        });
    }
    if (name == "createTextNode") {
        return method([dp](Args a) {
            std::string text = a.empty() ? std::string() : toStr(a[0]);
            dp->chargeStore(text.size());
            return dp->wrapV(html::NewText(std::move(text)));
        });
    }
    if (name == "getElementById") {
        return method([dp](Args a) -> Value {
            if (a.empty()) return Value();
            return dp->wrapV(findByID(dp->root(), toStr(a[0]), dp->vm()));
        });
    }
    if (name == "querySelector") {
        return method([dp](Args a) -> Value {
            if (a.empty()) return Value();
            return dp->wrapV(query(dp->root(), toStr(a[0]), dp->vm()));
        });
    }
    if (name == "querySelectorAll") {
        return method([dp](Args a) {
            std::vector<Value> out;
            if (!a.empty()) {
                // The matches are collected before any is wrapped, and the array is a snapshot
                // that later tree changes do not alter.
                for (const html::NodePtr& n : queryAll(dp->root(), toStr(a[0]), dp->vm())) {
                    out.push_back(dp->wrapV(n));
                }
            }
            return NewArray(dp->vm()->heap(), std::move(out));
        });
    }
    if (name == "addEventListener") {
        return method([dp](Args a) {
            if (a.size() >= 2) dp->addEventListener(nullptr, toStr(a[0]), a[1]);
            return Value();
        });
    }
    if (name == "removeEventListener") {
        // Listeners stay registered for the life of the page.
        return method([](Args) { return Value(); });
    }
    if (name == "dispatchEvent") {
        return method([dp](Args a) {
            // The argument serves only to name the type; listeners receive an event object made by
            // dispatch, not the script's own.
            if (!a.empty()) dp->dispatch(nullptr, eventType(a[0]));
            return Value::Bool(true);
        });
    }
    return {Value(), false};
}

// "title" is the one writable property; false reports any other name as not handled here.
bool docBinding::SetProp(std::string_view name, Value v) {
    if (!d_ || name != "title") return false;
    d_->setTitle(toStr(v));
    return true;
}

void docBinding::Trace(Tracer& t) const {
    t.Visit(d_.get());
}

void docBinding::ClearRefs() {
    d_.reset();
}

void elemBinding::Trace(Tracer& t) const {
    t.Visit(d_.get());
}

// The node itself is kept, so node() still works afterwards.
void elemBinding::ClearRefs() {
    d_.reset();
}

std::optional<base::Error> RunPageScripts(DOMBinding& dom,
                                          const std::vector<std::string>& scripts) {
    std::optional<base::Error> last;
    VM* vm = dom.vm();
    if (vm == nullptr) return last;
    // With a budget of 1000 steps, all scripts and ready listeners of the load share 10000.
    const int64_t budget = vm->Budget > 0 ? vm->Budget : kDefaultBudget;
    // Put back at the end, so the load's allowance does not carry over to later runs.
    const std::optional<int64_t> outer = vm->StepAllowance();
    vm->SetStepAllowance(budget * kPageLoadRuns);
    bool interrupted = false;
    // Moves the VM's error into `last` and clears it, so the next script starts without one. A
    // script that succeeds leaves `last` alone, which keeps the most recent failure.
    auto note = [&] {
        if (!vm->Err()) return;
        last = *vm->Err();
        interrupted = last->Is(ErrInterrupted());
        vm->ClearErr();
    };
    for (const std::string& text : scripts) {
        const std::string_view src = base::strconv::TrimSpace(text);
        if (src.empty()) continue;
        (void)vm->Eval(src);  // its value is not used; its failure is noted
        note();
        if (interrupted) break;
    }
    if (!interrupted) {
        dom.DispatchDOMReady();
        note();
    }
    vm->SetStepAllowance(outer);
    return last;
}

Ref<DOMBinding> BindDOM(VM& vm, html::NodePtr root, std::string pageURL,
                        std::shared_ptr<fetch::Session> session) {
    Ref<DOMBinding> d = vm.heap().New<DOMBinding>(vm, std::move(root));
    // Copied here, because the requester below takes `pageURL` by move.
    d->setPageURL(pageURL);
    vm.global().vars.Set("document", Value(vm.heap().New<docBinding>(d)));
    vm.global().vars.Set("fetch",
                         fetchFn(vm, PageRequester(std::move(session), std::move(pageURL))));
    installWebSocket(vm, d);
    return d;
}

}  // namespace zelko::js::bind
