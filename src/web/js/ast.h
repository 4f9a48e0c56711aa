#pragma once

// The syntax tree of page scripts, as the parser builds it and the evaluator walks it. Every
// node is a record of its own kind behind the common `node` header; children are plain
// pointers into the `Program` that owns them all, and a null pointer is a legal child that
// stands for an omitted part (no initialiser, no else branch) and for the literals null and
// undefined. An expression statement is its expression node itself.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "web/js/token.h"
#include "web/js/value.h"

namespace zelko::js {

enum class nodeKind : uint8_t {
    // Statements.
    progNode,
    blockNode,
    varNode,
    fnDeclNode,
    returnNode,
    ifNode,
    forNode,
    forInNode,
    whileNode,
    switchNode,
    tryNode,
    throwNode,
    breakNode,
    continueNode,
    labeledNode,
    // Expressions.
    identNode,
    numNode,
    strNode,
    boolNode,
    regexNode,
    tmplNode,
    taggedTmplNode,
    arrayNode,
    spreadNode,
    unaryNode,
    binopNode,
    condNode,
    assignNode,
    compoundNode,
    incDecNode,
    memberNode,
    indexNode,
    memberAssignNode,
    indexAssignNode,
    destructureNode,
    optMemberNode,
    optIndexNode,
    optCallNode,
    callNode,
    newNode,
    awaitNode,
    superNode,
    fnExprNode,
    // Object literals, classes and patterns.
    objectNode,
    classNode,
    objPatNode,
    arrayPatNode,
};

// The header of every node.
struct node {
    nodeKind kind;
    // Offset of the node's first token in the script; Program::Line turns it into a line.
    uint32_t pos = 0;

  protected:
    node(nodeKind k, uint32_t p) : kind(k), pos(p) {}
};

// The node as its kind T, which the caller has checked (by `kind` or As).
template <typename T>
const T& Cast(const node& n) {
    return static_cast<const T&>(n);  // NOLINT(cppcoreguidelines-pro-type-static-cast-downcast)
}
template <typename T>
T& Cast(node& n) {
    return static_cast<T&>(n);  // NOLINT(cppcoreguidelines-pro-type-static-cast-downcast)
}

// The node as its own kind, or nullptr when it is another kind (or none).
template <typename T>
const T* As(const node* n) {
    return n != nullptr && n->kind == T::kKind ? &Cast<T>(*n) : nullptr;
}
template <typename T>
T* As(node* n) {
    return n != nullptr && n->kind == T::kKind ? &Cast<T>(*n) : nullptr;
}

using nodeList = std::vector<node*>;

// The string a name is bound and looked up under in scopes, made from the name's text on
// first use and kept: every binding made by a node shares that one record, and a lookup
// keeps its hash, so neither copies bytes nor hashes them again.
class nameKey {
  public:
    const Str& get(const std::string& name) const {
        // A key made from a name is empty only when it holds no record.
        if (!key_.hasRecord() && !name.empty()) key_ = Str(name);
        return key_;
    }
    // Uses `s`, the same text, from now on.
    void share(Str s) const { key_ = std::move(s); }

  private:
    mutable Str key_;
};

template <nodeKind K>
struct nodeOf : node {
    static constexpr nodeKind kKind = K;
    explicit nodeOf(uint32_t p) : node(K, p) {}
};

// Whether a statement list needs a scope of its own to run in, worked out by the evaluator
// on first need and kept (the tree does not change once parsed).
class scopeNeed {
  public:
    template <class F>
    bool get(F&& workOut) const {
        if (need_ < 0) need_ = workOut() ? 1 : 0;
        return need_ == 1;
    }

  private:
    mutable int8_t need_ = -1;
};

// One parameter of a function, method or arrow.
struct param {
    std::string name;  // empty when `pat` is used
    nameKey keyCache;
    const Str& key() const { return keyCache.get(name); }
    node* def = nullptr;
    node* pat = nullptr;
    bool rest = false;
};

// A whole script; also a group of declarations made by one statement with several
// declarators (its `stmts` are then varNodes).
struct progNode : nodeOf<nodeKind::progNode> {
    using nodeOf::nodeOf;
    nodeList stmts;
};
struct blockNode : nodeOf<nodeKind::blockNode> {
    using nodeOf::nodeOf;
    nodeList stmts;
    scopeNeed ownScope;
};
// var, let and const alike.
struct varNode : nodeOf<nodeKind::varNode> {
    using nodeOf::nodeOf;
    std::string name;
    nameKey keyCache;
    const Str& key() const { return keyCache.get(name); }
    node* pat = nullptr;
    node* init = nullptr;
};
struct fnDeclNode : nodeOf<nodeKind::fnDeclNode> {
    using nodeOf::nodeOf;
    std::string name;
    nameKey keyCache;
    const Str& key() const { return keyCache.get(name); }
    std::vector<param> params;
    nodeList body;
    bool isAsync = false;
};
struct returnNode : nodeOf<nodeKind::returnNode> {
    using nodeOf::nodeOf;
    node* expr = nullptr;
};
struct ifNode : nodeOf<nodeKind::ifNode> {
    using nodeOf::nodeOf;
    node* cond = nullptr;
    node* then = nullptr;
    node* els = nullptr;
};
struct forNode : nodeOf<nodeKind::forNode> {
    using nodeOf::nodeOf;
    node* init = nullptr;
    node* cond = nullptr;
    node* incr = nullptr;
    nodeList body;
    scopeNeed ownScope;  // of each pass through the body
};
struct forInNode : nodeOf<nodeKind::forInNode> {
    using nodeOf::nodeOf;
    std::string name;
    node* pat = nullptr;
    node* obj = nullptr;
    bool of = false;
    nodeList body;
};
struct whileNode : nodeOf<nodeKind::whileNode> {
    using nodeOf::nodeOf;
    node* cond = nullptr;
    bool post = false;  // do-while: the body runs before the first test
    nodeList body;
    scopeNeed ownScope;  // of each pass through the body
};
struct switchCase {
    node* test = nullptr;  // none for default
    bool isDefault = false;
    nodeList body;
};
struct switchNode : nodeOf<nodeKind::switchNode> {
    using nodeOf::nodeOf;
    node* disc = nullptr;
    std::vector<switchCase> cases;
};
struct tryNode : nodeOf<nodeKind::tryNode> {
    using nodeOf::nodeOf;
    nodeList body;
    bool hasCatch = false;
    std::string catchParam;
    nodeList catchBody;
    nodeList finallyBody;
};
struct throwNode : nodeOf<nodeKind::throwNode> {
    using nodeOf::nodeOf;
    node* expr = nullptr;
};
struct breakNode : nodeOf<nodeKind::breakNode> {
    using nodeOf::nodeOf;
    std::string label;
};
struct continueNode : nodeOf<nodeKind::continueNode> {
    using nodeOf::nodeOf;
    std::string label;
};
struct labeledNode : nodeOf<nodeKind::labeledNode> {
    using nodeOf::nodeOf;
    std::string label;
    node* body = nullptr;
};

// A name; the keyword this is the name "this".
struct identNode : nodeOf<nodeKind::identNode> {
    using nodeOf::nodeOf;
    std::string name;
    nameKey keyCache;
    const Str& key() const { return keyCache.get(name); }
    // Where in its scope the evaluator found the binding last (Scope::lookup), tried first
    // the next time.
    mutable uint32_t hint = 0;
};
struct numNode : nodeOf<nodeKind::numNode> {
    using nodeOf::nodeOf;
    double val = 0;
};
struct strNode : nodeOf<nodeKind::strNode> {
    using nodeOf::nodeOf;
    std::string val;
    std::string raw;  // a template segment's text before escapes; empty for a string literal
};
struct boolNode : nodeOf<nodeKind::boolNode> {
    using nodeOf::nodeOf;
    bool val = false;
};
struct regexNode : nodeOf<nodeKind::regexNode> {
    using nodeOf::nodeOf;
    std::string pattern;
    std::string flags;
};
// strNodes for text and expressions for substitutions, in source order; never an empty text.
struct tmplNode : nodeOf<nodeKind::tmplNode> {
    using nodeOf::nodeOf;
    nodeList parts;
};
struct taggedTmplNode : nodeOf<nodeKind::taggedTmplNode> {
    using nodeOf::nodeOf;
    node* tag = nullptr;
    nodeList parts;
};
// A null element is a hole (or an element that parsed to nothing).
struct arrayNode : nodeOf<nodeKind::arrayNode> {
    using nodeOf::nodeOf;
    nodeList elems;
};
struct spreadNode : nodeOf<nodeKind::spreadNode> {
    using nodeOf::nodeOf;
    node* expr = nullptr;
};
// op: tokPlus, tokMinus, tokNot, tokTilde, tokTypeof, tokDelete or tokVoid.
struct unaryNode : nodeOf<nodeKind::unaryNode> {
    using nodeOf::nodeOf;
    tokenKind op = tokEOF;
    node* expr = nullptr;
};
struct binopNode : nodeOf<nodeKind::binopNode> {
    using nodeOf::nodeOf;
    tokenKind op = tokEOF;
    node* left = nullptr;
    node* right = nullptr;
};
struct condNode : nodeOf<nodeKind::condNode> {
    using nodeOf::nodeOf;
    node* cond = nullptr;
    node* t = nullptr;
    node* f = nullptr;
};
// Assignment to a name.
struct assignNode : nodeOf<nodeKind::assignNode> {
    using nodeOf::nodeOf;
    std::string name;
    nameKey keyCache;
    const Str& key() const { return keyCache.get(name); }
    node* expr = nullptr;
};
// op: the operator of the compound-assignment table, or tokNullishAssign, tokAndAssign,
// tokOrAssign as written.
struct compoundNode : nodeOf<nodeKind::compoundNode> {
    using nodeOf::nodeOf;
    node* target = nullptr;
    tokenKind op = tokEOF;
    node* expr = nullptr;
};
struct incDecNode : nodeOf<nodeKind::incDecNode> {
    using nodeOf::nodeOf;
    node* target = nullptr;
    bool inc = false;
    bool pre = false;
};
struct memberNode : nodeOf<nodeKind::memberNode> {
    using nodeOf::nodeOf;
    node* obj = nullptr;
    std::string prop;
};
struct indexNode : nodeOf<nodeKind::indexNode> {
    using nodeOf::nodeOf;
    node* obj = nullptr;
    node* idx = nullptr;
};
struct memberAssignNode : nodeOf<nodeKind::memberAssignNode> {
    using nodeOf::nodeOf;
    node* obj = nullptr;
    std::string prop;
    node* expr = nullptr;
};
struct indexAssignNode : nodeOf<nodeKind::indexAssignNode> {
    using nodeOf::nodeOf;
    node* obj = nullptr;
    node* idx = nullptr;
    node* expr = nullptr;
};
// pat: an objPatNode or arrayPatNode.
struct destructureNode : nodeOf<nodeKind::destructureNode> {
    using nodeOf::nodeOf;
    node* pat = nullptr;
    node* expr = nullptr;
};
struct optMemberNode : nodeOf<nodeKind::optMemberNode> {
    using nodeOf::nodeOf;
    node* obj = nullptr;
    std::string prop;
};
struct optIndexNode : nodeOf<nodeKind::optIndexNode> {
    using nodeOf::nodeOf;
    node* obj = nullptr;
    node* idx = nullptr;
};
struct optCallNode : nodeOf<nodeKind::optCallNode> {
    using nodeOf::nodeOf;
    node* fn = nullptr;
    nodeList args;
};
// A null argument keeps its place; a spreadNode marks "...".
struct callNode : nodeOf<nodeKind::callNode> {
    using nodeOf::nodeOf;
    node* fn = nullptr;
    nodeList args;
};
struct newNode : nodeOf<nodeKind::newNode> {
    using nodeOf::nodeOf;
    node* callee = nullptr;
    nodeList args;
};
struct awaitNode : nodeOf<nodeKind::awaitNode> {
    using nodeOf::nodeOf;
    node* expr = nullptr;
};
struct superNode : nodeOf<nodeKind::superNode> {
    using nodeOf::nodeOf;
};
struct fnExprNode : nodeOf<nodeKind::fnExprNode> {
    using nodeOf::nodeOf;
    std::string name;
    nameKey keyCache;
    const Str& key() const { return keyCache.get(name); }
    std::vector<param> params;
    nodeList body;
    bool arrow = false;
    bool isAsync = false;
};

// One entry of an object literal. kind: 0 a value or method, 1 getter, 2 setter, 3 spread.
struct objProp {
    std::string name;  // empty for a computed key and for a spread
    node* keyEx = nullptr;
    node* value = nullptr;
    int kind = 0;
};
struct objectNode : nodeOf<nodeKind::objectNode> {
    using nodeOf::nodeOf;
    std::vector<objProp> props;
};
// One member of a class. kind: 0 method or field, 1 getter, 2 setter.
struct classMember {
    std::string name;  // empty for a computed key
    node* keyEx = nullptr;
    bool isStatic = false;
    int kind = 0;
    bool field = false;
    std::vector<param> params;
    nodeList body;
    node* value = nullptr;  // a field's initialiser
    bool isArrow = false;
    bool isAsync = false;
    bool computed = false;
};
struct classNode : nodeOf<nodeKind::classNode> {
    using nodeOf::nodeOf;
    std::string name;
    node* parent = nullptr;
    std::vector<classMember> members;
};
// One place a pattern binds; with nothing set it is a hole.
struct patTarget {
    std::string name;  // empty when `pat` is used
    node* pat = nullptr;
    std::string key;  // in an object pattern, the property to read
    node* keyEx = nullptr;
    node* def = nullptr;
    bool rest = false;
};
struct objPatNode : nodeOf<nodeKind::objPatNode> {
    using nodeOf::nodeOf;
    std::vector<patTarget> props;
};
struct arrayPatNode : nodeOf<nodeKind::arrayPatNode> {
    using nodeOf::nodeOf;
    std::vector<patTarget> elems;
};

// A parsed script: the tree and the memory of all its nodes, released together (no walk of
// the tree, so a tree of any shape is freed in constant stack).
class Program {
  public:
    Program() = default;
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // The whole script; never null once parsed.
    progNode* root = nullptr;

    // A new node of type T at `pos`, owned by this program.
    template <typename T>
    T* New(uint32_t pos) {
        void* mem = allocate(sizeof(T), alignof(T));
        T* n = new (mem) T(pos);
        if constexpr (!std::is_trivially_destructible_v<T>) {
            dtors_.push_back({n, [](node* p) { Cast<T>(*p).~T(); }});
        }
        ++count_;
        return n;
    }
    // How many nodes were made (some, made by discarded attempts, may not be in the tree).
    size_t NodeCount() const { return count_; }

    // The 1-based line of a script offset, from the line breaks of the parsed text.
    int Line(uint32_t pos) const;
    void SetLineStarts(std::vector<uint32_t> starts) { lineStarts_ = std::move(starts); }

  private:
    struct dtor {
        node* n;
        void (*fn)(node*);
    };
    void* allocate(size_t size, size_t align);

    std::vector<std::unique_ptr<std::byte[]>> chunks_;
    size_t used_ = 0;
    size_t chunkSize_ = 0;
    std::vector<dtor> dtors_;
    size_t count_ = 0;
    std::vector<uint32_t> lineStarts_;
};

// Every child node of `n` (null children left out), in field order.
void children(const node& n, std::vector<const node*>& out);

// Gives every name of the tree under `root` that is bound or looked up in scopes the one
// record of its text, so that a lookup finds a binding made by another node by address.
void ShareNames(const node* root);

// A one-line text form of a tree for tests and debugging: "(kind field ...)", names bare,
// strings quoted, none as "_", lists in brackets; nodes deeper than 500 levels as "...".
std::string Dump(const node* n);

}  // namespace zelko::js
