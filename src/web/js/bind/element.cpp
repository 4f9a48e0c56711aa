// The members of element objects, and the class-list and dataset objects reached from them.

#include <algorithm>
#include <cctype>

#include "base/strconv.h"
#include "base/strings.h"
#include "web/js/bind/canvas.h"
#include "web/js/bind/dom.h"
#include "web/js/convert.h"

namespace zelko::js::bind {

namespace {

// Each char goes through unsigned char because toupper is undefined for negative values. An empty
// tag, as a text node has, stays empty, and "#document" becomes "#DOCUMENT".
std::string asciiUpper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Splitting at runs of white space turns "  one   two " into "one" and "two". A missing attribute
// and an empty one both give no tokens. The tokens are copies, so the attribute can be rewritten
// while they are in use.
std::vector<std::string> classTokens(const html::Node& n) {
    auto it = n.Attrs.find("class");
    if (it == n.Attrs.end()) return {};
    return base::strconv::Fields(it->second);
}

// The element object of `v`, or null when it is not one.
elemBinding* asElem(const Value& v) {
    // The class list and dataset objects are PropObjects as well. The dynamic cast makes them null
    // here, so they are not mistaken for elements when a script passes one as a child.
    return dynamic_cast<elemBinding*>(v.as<PropObject>());
}

// The parent is found by a search from the root, so a node outside the document has no siblings as
// far as this function can tell.
html::NodePtr siblingElement(const html::NodePtr& root, const html::Node& n, bool forward, VM& vm) {
    html::NodePtr parent = findParent(root, n, &vm);
    if (!parent) return nullptr;
    const auto& kids = parent->Children;
    // The scan's cost grows with the number of siblings, so it is charged before it starts.
    chargeWalk(&vm, kids.size());
    auto it = std::find_if(kids.begin(), kids.end(),
                           [&](const html::NodePtr& c) { return c.get() == &n; });
    // findParent returned the node that has n among its children, so the search above found it and
    // pos is a valid index.
    size_t pos = static_cast<size_t>(it - kids.begin());
    if (forward) {
        // Text nodes are stepped over: with the children p, "t", span, the next element after p is
        // span.
        for (size_t i = pos + 1; i < kids.size(); ++i) {
            if (kids[i]->Type == html::NodeType::Element) return kids[i];
        }
    } else {
        // The index is tested before it is lowered. With pos 0 the loop ends at once instead of
        // wrapping the unsigned value.
        for (size_t i = pos; i-- > 0;) {
            if (kids[i]->Type == html::NodeType::Element) return kids[i];
        }
    }
    return nullptr;
}

// The class list of one element: it keeps no tokens, it reads and writes "class" each time.
class classListBinding final : public PropObject {
  public:
    explicit classListBinding(Ref<elemBinding> e) : e_(std::move(e)) {}

    std::pair<Value, bool> GetProp(std::string_view name) override {
        // A class list can outlive the VM or have had its reference cleared. It then reports that
        // no member exists, before the heap is needed.
        if (!e_ || e_->binding() == nullptr || e_->binding()->vm() == nullptr) {
            return {Value(), false};
        }
        VM& vm = *e_->binding()->vm();
        // The functions below capture this raw pointer. They are bound to the class list, whose e_
        // keeps the element alive.
        elemBinding* e = e_.get();
        auto method = [&](std::function<Value(Args)> fn) -> std::pair<Value, bool> {
            return {boundMethod(vm, this, std::move(fn)), true};
        };
        if (name == "add") {
            return method([e](Args a) {
                std::vector<std::string> toks = classTokens(*e->node());
                bool changed = false;
                // Tokens pushed by this loop take part in the search, so add('x', 'x') stores one
                // x.
                for (const Value& v : a) {
                    std::string t = toStr(v);
                    if (std::find(toks.begin(), toks.end(), t) != toks.end()) continue;
                    toks.push_back(std::move(t));
                    changed = true;
                }
                // Writing just on a real change keeps the attribute as the page wrote it: adding
                // "one" to "  one   two " leaves the blanks and the dirty flag alone, while adding
                // "three" gives "one two three".
                if (changed) set(*e, toks);
                return Value();
            });
        }
        if (name == "remove") {
            return method([e](Args a) {
                std::vector<std::string> drop;
                for (const Value& v : a) drop.push_back(toStr(v));
                std::vector<std::string> toks = classTokens(*e->node());
                // remove_if moves the kept tokens to the front. If nothing matched, it returns the
                // end and the attribute is not rewritten.
                auto end = std::remove_if(toks.begin(), toks.end(), [&](const std::string& t) {
                    return std::find(drop.begin(), drop.end(), t) != drop.end();
                });
                if (end != toks.end()) {
                    toks.erase(end, toks.end());
                    set(*e, toks);
                }
                return Value();
            });
        }
        if (name == "toggle") {
            return method([e](Args a) {
                if (a.empty()) return Value::Bool(false);
                const std::string t = toStr(a[0]);
                std::vector<std::string> toks = classTokens(*e->node());
                // Takes out every copy of the token, so toggling k in "k k j" leaves "j".
                auto end = std::remove(toks.begin(), toks.end(), t);
                const bool present = end != toks.end();
                if (present) {
                    toks.erase(end, toks.end());
                } else {
                    toks.push_back(t);
                }
                set(*e, toks);
                // The result says whether the token is in the list after the call, the opposite of
                // what was found before it.
                return Value::Bool(!present);
            });
        }
        if (name == "contains") {
            return method([e](Args a) {
                if (a.empty()) return Value::Bool(false);
                const std::vector<std::string> toks = classTokens(*e->node());
                // Whole tokens are compared, so "tw" is not found in "one two".
                return Value::Bool(std::find(toks.begin(), toks.end(), toStr(a[0])) != toks.end());
            });
        }
        return {Value(), false};
    }

    // No member can be assigned; after cl.add = 1 the method is still there.
    bool SetProp(std::string_view, Value) override { return false; }
    // The collector reaches the element through Trace. ClearRefs drops that reference and so
    // breaks cycles; GetProp checks for the empty reference.
    void Trace(Tracer& t) const override { t.Visit(e_.get()); }
    void ClearRefs() override { e_.reset(); }

  private:
    // Writes the tokens back, joined by single blanks.
    static void set(elemBinding& e, const std::vector<std::string>& toks) {
        // Rejoining normalizes the blanks. Without tokens the result is "", so the attribute stays
        // present but empty.
        std::string joined;
        for (const std::string& t : toks) {
            if (!joined.empty()) joined += ' ';
            joined += t;
        }
        // The size has to be read before the string is moved into the attribute on the next line.
        e.binding()->chargeStore(joined.size());
        e.node()->Attrs["class"] = std::move(joined);
        e.binding()->markDirty();
    }

    Ref<elemBinding> e_;
};

// A capital ASCII letter becomes "-" and its small letter ("-" left out at the start).
std::string camelToKebab(std::string_view name) {
    // "fooBar" becomes "foo-bar", "ABC" becomes "a-b-c" and "X" becomes "x". Bytes outside A to Z
    // are copied unchanged, so UTF-8 names pass through whole.
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (c >= 'A' && c <= 'Z') {
            if (i > 0) out += '-';
            out += static_cast<char>(c - 'A' + 'a');
        } else {
            out += c;
        }
    }
    return out;
}

// The "data-" attributes of one element, by camel-case member names.
class datasetBinding final : public PropObject {
  public:
    explicit datasetBinding(Ref<elemBinding> e) : e_(std::move(e)) {}

    std::pair<Value, bool> GetProp(std::string_view name) override {
        if (!e_) return {Value(), false};
        const auto& attrs = e_->node()->Attrs;
        // The attribute is looked up afresh on each read, so changes made with setAttribute show
        // up here. A name without an attribute reads as undefined.
        auto it = attrs.find("data-" + camelToKebab(name));
        if (it == attrs.end()) return {Value(), false};
        return {Value::String(it->second), true};
    }
    bool SetProp(std::string_view name, Value v) override {
        if (!e_ || e_->binding() == nullptr) return false;
        std::string value = toStr(v);
        // Charged ahead of the write, while value still holds its text; the next line moves it
        // away.
        e_->binding()->chargeStore(name.size() + value.size());
        e_->node()->Attrs["data-" + camelToKebab(name)] = std::move(value);
        e_->binding()->markDirty();
        return true;
    }
    void Trace(Tracer& t) const override { t.Visit(e_.get()); }
    void ClearRefs() override { e_.reset(); }

  private:
    Ref<elemBinding> e_;
};

}  // namespace

// Properties are computed from the node at the time of the read and methods are returned as newly
// bound functions. Results that are nodes go through wrapV, which hands out the same object for
// the same node and undefined for null.
std::pair<Value, bool> elemBinding::GetProp(std::string_view name) {
    if (!d_ || d_->vm() == nullptr) return {Value(), false};
    DOMBinding* d = d_.get();
    VM& vm = *d->vm();
    html::Node& n = *n_;
    // A missing attribute gives "" for id and className, unlike getAttribute, which gives
    // undefined.
    auto attr = [&](const char* key) {
        auto it = n.Attrs.find(key);
        return Value::String(it == n.Attrs.end() ? std::string_view() : it->second);
    };
    auto method = [&](std::function<Value(Args)> fn) -> std::pair<Value, bool> {
        return {boundMethod(vm, this, std::move(fn)), true};
    };
    if (name == "id") return {attr("id"), true};
    if (name == "className") return {attr("class"), true};
    if (name == "tagName") return {Value::String(asciiUpper(n.Tag)), true};
    if (name == "innerText" || name == "textContent") {
        // The text of the whole subtree in document order, including that inside script elements.
        // The walk is charged to the VM.
        std::string text = textOf(n, &vm);
        // Many text nodes together may hold more than one script string can.
        if (text.size() > kMaxStringLength) vm.StringTooLong();
        return {Value::String(text), true};
    }
    // The array is a snapshot built on each read: later edits do not change it, and two reads are
    // never the same array.
    if (name == "children") {
        std::vector<Value> out;
        chargeWalk(&vm, n.Children.size());
        for (const html::NodePtr& c : n.Children) {
            // Text nodes are left out, so the array's indices can differ from positions in
            // n.Children.
            if (c->Type == html::NodeType::Element) out.push_back(d->wrapV(c));
        }
        return {NewArray(vm.heap(), std::move(out)), true};
    }
    // Both names give the same answer, and the "#document" root counts as a parent. The root
    // itself and nodes outside the document read as undefined.
    if (name == "parentNode" || name == "parentElement") {
        return {d->wrapV(findParent(d->root(), n, &vm)), true};
    }
    if (name == "nextElementSibling") {
        return {d->wrapV(siblingElement(d->root(), n, true, vm)), true};
    }
    if (name == "previousElementSibling") {
        return {d->wrapV(siblingElement(d->root(), n, false, vm)), true};
    }
    // A new object on every read. It holds a reference to this element, so a script may keep the
    // list and drop the element.
    if (name == "classList") {
        return {Value(vm.heap().New<classListBinding>(Ref<elemBinding>(this))), true};
    }
    if (name == "dataset") {
        return {Value(vm.heap().New<datasetBinding>(Ref<elemBinding>(this))), true};
    }
    // The members below capture this object: the bound function keeps it alive.
    elemBinding* self = this;
    if (name == "getAttribute") {
        return method([self](Args a) -> Value {
            if (a.empty()) return Value();
            const auto& attrs = self->n_->Attrs;
            // Names are lowered here and in setAttribute, so 'Data-X' written by a script is found
            // as 'data-x'.
            auto it = attrs.find(base::strings::ToLowerASCII(toStr(a[0])));
            if (it == attrs.end()) return Value();
            return Value::String(it->second);
        });
    }
    if (name == "setAttribute") {
        return method([self](Args a) {
            // Counts arguments, not values: an explicit undefined as second argument is stored as
            // the text "undefined", but a lone name does nothing.
            if (a.size() < 2) return Value();
            std::string key = base::strings::ToLowerASCII(toStr(a[0]));
            std::string value = toStr(a[1]);
            // Both sizes are read before key and value are moved into the map.
            self->d_->chargeStore(key.size() + value.size());
            self->n_->Attrs[std::move(key)] = std::move(value);
            self->d_->markDirty();
            return Value();
        });
    }
    if (name == "appendChild") {
        return method([self](Args a) -> Value {
            elemBinding* child = a.empty() ? nullptr : asElem(a[0]);
            if (child == nullptr) return Value();
            // Inserting at the child count appends. A refusal, as when the child contains this
            // node, makes the call return undefined in place of the child.
            if (!self->d_->insertChild(self->n_, child->n_, self->n_->Children.size())) {
                return Value();
            }
            return a[0];
        });
    }
    if (name == "insertBefore") {
        return method([self](Args a) -> Value {
            elemBinding* child = a.empty() ? nullptr : asElem(a[0]);
            if (child == nullptr) return Value();
            auto& kids = self->n_->Children;
            // Appending is the default, used when the second argument is missing or is not an
            // element.
            size_t pos = kids.size();
            if (elemBinding* ref = a.size() > 1 ? asElem(a[1]) : nullptr) {
                // A reference that is not a child leaves the iterator at the end, which appends as
                // well. With the children p, "t", span, i, putting span before itself finds 2 and
                // steps to 3, so taking it out and putting it back keeps the order.
                auto it = std::find(kids.begin(), kids.end(), ref->n_);
                // Before itself: the child stays where it is.
                if (ref == child && it != kids.end()) ++it;
                // Counted while the child may still be in this same list; the shift caused by
                // moving it is left to insertChild.
                pos = static_cast<size_t>(it - kids.begin());
            }
            if (!self->d_->insertChild(self->n_, child->n_, pos)) return Value();
            return a[0];
        });
    }
    if (name == "removeChild") {
        return method([self](Args a) -> Value {
            elemBinding* child = a.empty() ? nullptr : asElem(a[0]);
            if (child == nullptr) return Value();
            // The argument is returned even if it was not a child of this element; in that case
            // the tree stays as it was.
            self->d_->removeChild(*self->n_, *child->n_);
            return a[0];
        });
    }
    if (name == "remove") {
        return method([self](Args) {
            // Nodes are asked for their parent by a search from the document root, so a newly
            // created node has none and the call does nothing.
            if (html::NodePtr parent = findParent(self->d_->root(), *self->n_, self->d_->vm())) {
                self->d_->removeChild(*parent, *self->n_);
            }
            return Value();
        });
    }
    if (name == "querySelector") {
        return method([self](Args a) -> Value {
            if (a.empty()) return Value();
            // The search includes the element itself, and no match comes back as undefined.
            return self->d_->wrapV(query(self->n_, toStr(a[0]), self->d_->vm()));
        });
    }
    if (name == "querySelectorAll") {
        return method([self](Args a) {
            // Stays empty without a selector, so callers can read length in either case.
            std::vector<Value> out;
            if (!a.empty()) {
                for (const html::NodePtr& m : queryAll(self->n_, toStr(a[0]), self->d_->vm())) {
                    out.push_back(self->d_->wrapV(m));
                }
            }
            return NewArray(self->d_->vm()->heap(), std::move(out));
        });
    }
    if (name == "addEventListener") {
        return method([self](Args a) {
            // The listener is registered under the node, not under this wrapper object. Calls with
            // fewer than two arguments are ignored.
            if (a.size() >= 2) self->d_->addEventListener(self->n_.get(), toStr(a[0]), a[1]);
            return Value();
        });
    }
    if (name == "removeEventListener") {
        // Listeners stay registered for the life of the page.
        return method([](Args) { return Value(); });
    }
    if (name == "dispatchEvent") {
        return method([self](Args a) {
            // The event goes to this node alone, and the script gets true whether or not a
            // listener existed.
            if (!a.empty()) self->d_->dispatch(self->n_, eventType(a[0]));
            return Value::Bool(true);
        });
    }
    if (name == "getContext") {
        return method([self](Args a) {
            if (!self->d_ || self->d_->vm() == nullptr) return Value();
            // The dirty flag goes along so that the canvas code can report a change itself. The
            // callback turns a script value into its node without that code knowing this class; a
            // value that is no element gives null.
            return getContext(*self->d_->vm(), self->n_, a, self->d_->dirtyFlag(),
                              [](const Value& v) -> html::NodePtr {
                                  const elemBinding* e = asElem(v);
                                  return e != nullptr ? e->node() : nullptr;
                              });
        });
    }
    return {Value(), false};
}

// Returns true when the name was taken. Accepted values are turned into text and charged before
// they are stored, and the tree is marked dirty even if the new text equals the old, unlike in the
// class list.
bool elemBinding::SetProp(std::string_view name, Value v) {
    if (!d_) return false;
    html::Node& n = *n_;
    if (name == "id" || name == "className") {
        std::string value = toStr(v);
        d_->chargeStore(value.size());
        n.Attrs[name == "id" ? "id" : "class"] = std::move(value);
        d_->markDirty();
        return true;
    }
    if (name == "width" || name == "height") {
        // On other elements width and height are not members, so nothing is stored and the tree
        // stays unmarked.
        if (n.Tag != "canvas") return false;
        std::string value = toStr(v);
        d_->chargeStore(value.size());
        n.Attrs[std::string(name)] = std::move(value);
        // Made anew at the new size on next use, by a drawing or by layout: due from now on.
        n.CanvasBuf.reset();
        // Has to follow the attribute write: the charge is worked out from the node, which must
        // already carry the new size.
        d_->chargeStore(CanvasBytes(n));
        d_->markDirty();
        return true;
    }
    if (name == "innerText" || name == "textContent") {
        std::string text = toStr(v);
        d_->chargeStore(text.size());
        // A text node is changed in place, as its content is its own Text and not a child.
        if (n.Type == html::NodeType::Text) {
            n.Text = std::move(text);
            d_->markDirty();
        } else {
            // All children give way to a single text node, even when the text is empty. The string
            // is not parsed as markup.
            d_->replaceChildren(n_, {html::NewText(std::move(text))});
        }
        return true;
    }
    return false;
}

}  // namespace zelko::js::bind
