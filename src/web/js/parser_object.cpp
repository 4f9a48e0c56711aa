// Named members: object literals, classes, destructuring patterns, and the conversion of an
// object or array literal on the left of "=" into a pattern.

#include <string>
#include <utility>

#include "web/js/parser_internal.h"

namespace zelko::js::internal {

namespace {

// Turns object literals, class bodies and destructuring patterns into nodes. The member loops
// share propKey for the key and then let the token after it decide between method, value,
// shorthand or field. Each loop remembers tokNo at the top, so a turn that consumed nothing drops
// a token and the loop cannot stand still. Patterns arise in two ways: parsePattern reads them
// straight from tokens, while literalToPattern and elemToTarget call each other over a literal
// that has already been parsed.
bool isModifier(const token& t, std::string_view word) {
    return t.kind == tokIdent && t.val == word;
}

}  // namespace

bool startsPropKey(tokenKind kind) {
    return kind == tokNum || kind == tokStr || kind == tokIdent || kind == tokLBracket ||
           isKeyword(kind);
}

// Consumes nothing when the token cannot be a key, and then returns an empty name with a null
// keyEx. Callers notice this through tokNo and drop the token themselves.
propKeyResult parser::propKey() {
    propKeyResult key;
    if (tok.kind == tokNum || tok.kind == tokStr || tok.kind == tokIdent || isWordToken(tok)) {
        key.name = std::string(tok.val);
        next();
    } else if (tok.kind == tokLBracket) {
        // A computed key leaves name empty, so [a + b] is known only by its keyEx.
        next();
        key.keyEx = parseAssign();
        expect(tokRBracket);
    }
    return key;
}

// Returns null only when the parse has failed. In each property, kind is 0 for a plain value or
// method, 1 for a getter, 2 for a setter and 3 for a spread, and literalToPattern relies on these
// numbers.
node* parser::parseObjectLiteral() {
    nest level(*this);
    if (!level) return nullptr;
    auto* obj = make<objectNode>(tok.pos);
    expect(tokLBrace);
    while (tok.kind != tokRBrace && tok.kind != tokEOF) {
        const uint64_t start = tokNo;
        if (tok.kind == tokEllipsis) {
            next();
            objProp p;
            p.kind = 3;
            p.value = parseAssign();
            obj->props.push_back(std::move(p));
            if (tok.kind == tokComma) next();
            continue;
        }
        int kind = 0;
        bool isAsync = false;
        // These words are also valid keys, so peek decides. In {get a() {}} an identifier follows
        // and get is a modifier, while in {get: 1} and {get() {}} the next token cannot start a
        // key and get stays the name.
        if ((isModifier(tok, "get") || isModifier(tok, "set")) && startsPropKey(peek.kind)) {
            kind = tok.val == "get" ? 1 : 2;
            next();
        } else if (isModifier(tok, "async") && startsPropKey(peek.kind)) {
            isAsync = true;
            next();
        }
        const uint32_t keyPos = tok.pos;
        propKeyResult key = propKey();
        if (tok.kind == tokLParen) {
            auto* fn = make<fnExprNode>(keyPos);
            // The name is copied here because key.name is moved into the property below, after the
            // function has taken its own.
            fn->name = key.name;
            fn->isAsync = isAsync;
            fn->params = parseParams();
            fn->body = parseBlockList();
            obj->props.push_back(objProp{std::move(key.name), key.keyEx, fn, kind});
        } else if (tok.kind == tokColon) {
            next();
            node* value = parseAssign();
            // The kind is a literal 0, since only a key followed by a parameter list can be an
            // accessor.
            obj->props.push_back(objProp{std::move(key.name), key.keyEx, value, 0});
        } else if (!key.name.empty()) {
            auto* id = make<identNode>(keyPos);
            id->name = key.name;
            node* value = id;
            if (tok.kind == tokAssign) {
                // {a = 1} reads as a ?? 1 here; on the left of "=" it becomes a default.
                next();
                auto* b = make<binopNode>(keyPos);
                b->op = tokNullish;
                b->left = id;
                b->right = parseAssign();
                value = b;
            }
            obj->props.push_back(objProp{std::move(key.name), nullptr, value, 0});
        }
        if (tok.kind == tokComma) next();
        // Reached with no progress when the token is neither a key nor a comma. Without this step
        // the loop would see the same token for ever.
        if (tokNo == start) next();
    }
    expect(tokRBrace);
    return obj;
}

// Reads a class with or without a name. A leading class keyword is skipped when present, so the
// caller may stand on it or just past it.
classNode* parser::parseClass() {
    auto* c = make<classNode>(tok.pos);
    if (tok.kind == tokClass) next();
    if (tok.kind == tokIdent) {
        c->name = std::string(tok.val);
        next();
    }
    if (tok.kind == tokExtends) {
        next();
        c->parent = parseNewCallee();
    }
    expect(tokLBrace);
    while (tok.kind != tokRBrace && tok.kind != tokEOF) {
        const uint64_t start = tokNo;
        if (tok.kind == tokSemi) {
            next();
            continue;
        }
        classMember m;
        // The modifiers are tried in the order static, then get or set, then async, each only when
        // a key can follow. So static async f() {} sets both flags, while static = 1 is a field
        // named static.
        if (isModifier(tok, "static") && startsPropKey(peek.kind)) {
            m.isStatic = true;
            next();
        }
        if ((isModifier(tok, "get") || isModifier(tok, "set")) && startsPropKey(peek.kind)) {
            m.kind = tok.val == "get" ? 1 : 2;
            next();
        }
        if (m.kind == 0 && isModifier(tok, "async") && startsPropKey(peek.kind)) {
            m.isAsync = true;
            next();
        }
        propKeyResult key = propKey();
        m.name = std::move(key.name);
        m.keyEx = key.keyEx;
        m.computed = key.keyEx != nullptr;
        if (tok.kind == tokLParen) {
            m.params = parseParams();
            m.body = parseBlockList();
        } else {
            // Whatever has no parameter list is a field. Its value stays unset without "=", and
            // the semicolon may be missing.
            m.field = true;
            if (tok.kind == tokAssign) {
                next();
                m.value = parseAssign();
            }
            expect(tokSemi);
        }
        // A turn that found no key still built a member, which is discarded here. The next line
        // then drops the token if nothing was consumed.
        if (!m.name.empty() || m.keyEx != nullptr) c->members.push_back(std::move(m));
        if (tokNo == start) next();
    }
    expect(tokRBrace);
    return c;
}

// Null means that the token opens no pattern, that the parse has failed, or that an attempt gave
// up. In lenient mode an unusable token is skipped and reading goes on.
node* parser::parsePattern(patternMode mode) {
    if (tok.kind != tokLBrace && tok.kind != tokLBracket) return nullptr;
    nest level(*this);
    if (!level) return nullptr;
    if (tok.kind == tokLBrace) {
        auto* pat = make<objPatNode>(tok.pos);
        next();
        while (tok.kind != tokRBrace && tok.kind != tokEOF) {
            const uint64_t start = tokNo;
            patTarget t;
            if (tok.kind == tokEllipsis) {
                next();
                t.rest = true;
                if (tok.kind == tokIdent) {
                    t.name = std::string(tok.val);
                    next();
                }
                pat->props.push_back(std::move(t));
                if (tok.kind == tokComma) next();
                continue;
            }
            propKeyResult key = propKey();
            t.key = key.name;
            t.keyEx = key.keyEx;
            // The key doubles as the bound name for the shorthand {a}. After a colon the name is
            // cleared and read again, so {a: b = 1} gives key a, name b and default 1, and {a:
            // {b}} gives key a with a nested pattern and no name.
            t.name = std::move(key.name);
            if (tok.kind == tokColon) {
                next();
                t.name.clear();
                if (!readBinding(t, mode)) return nullptr;
            }
            readDefault(t);
            pat->props.push_back(std::move(t));
            if (tok.kind == tokComma) next();
            if (tokNo == start && !dropToken(mode)) return nullptr;
        }
        expect(tokRBrace);
        return pat;
    }
    auto* pat = make<arrayPatNode>(tok.pos);
    next();
    while (tok.kind != tokRBracket && tok.kind != tokEOF) {
        const uint64_t start = tokNo;
        // A comma seen here is a hole, because an element takes the comma that follows it. For [a,
        // , b] the first comma goes with a, the second adds an empty target and b comes third,
        // while [a,] has one element.
        if (tok.kind == tokComma) {
            next();
            pat->elems.emplace_back();
            continue;
        }
        patTarget t;
        if (tok.kind == tokEllipsis) {
            next();
            t.rest = true;
        }
        if (!readBinding(t, mode)) return nullptr;
        readDefault(t);
        pat->elems.push_back(std::move(t));
        if (tok.kind == tokComma) next();
        if (tokNo == start && !dropToken(mode)) return nullptr;
    }
    expect(tokRBracket);
    return pat;
}

bool parser::dropToken(patternMode mode) {
    // NOTE: an attempt gives up where a pattern would drop a token. Dropping runs on to the
    // next closing bracket however far it is, and an attempt that did so at every "(" of a
    // nested text would read that text once per level.
    if (mode == patternMode::attempt) return false;
    next();
    return true;
}

// Gives null as soon as one part cannot be a binding target, so the caller never gets a
// half-converted pattern. Default values and computed keys are the literal's own nodes, shared by
// pointer with the pattern.
node* parser::literalToPattern(const node* n) {
    if (const auto* obj = As<objectNode>(n)) {
        auto* pat = make<objPatNode>(obj->pos);
        for (const objProp& p : obj->props) {
            if (p.kind == 3) {
                const auto* id = As<identNode>(p.value);
                if (id == nullptr) return nullptr;
                patTarget t;
                t.name = id->name;
                t.rest = true;
                pat->props.push_back(std::move(t));
                continue;
            }
            // Getters and setters cannot be assigned to. A method has kind 0 and passes this test,
            // but elemToTarget refuses its function value.
            if (p.kind != 0) return nullptr;
            std::optional<patTarget> t = elemToTarget(p.value);
            if (!t) return nullptr;
            // The target knows only what is bound, so the key is added here. For {a: b = 2}
            // elemToTarget gives name b and default 2, and this line adds key a.
            t->key = p.name;
            t->keyEx = p.keyEx;
            pat->props.push_back(std::move(*t));
        }
        return pat;
    }
    if (const auto* arr = As<arrayNode>(n)) {
        auto* pat = make<arrayPatNode>(arr->pos);
        for (const node* e : arr->elems) {
            // A null element is a hole in the array literal. It becomes an empty target so that
            // later elements keep their index.
            if (e == nullptr) {
                pat->elems.emplace_back();
                continue;
            }
            std::optional<patTarget> t = elemToTarget(e);
            if (!t) return nullptr;
            pat->elems.push_back(std::move(*t));
        }
        return pat;
    }
    return nullptr;
}

std::optional<patTarget> parser::elemToTarget(const node* n) {
    patTarget t;
    if (const auto* id = As<identNode>(n)) {
        t.name = id->name;
        return t;
    }
    if (const auto* a = As<assignNode>(n)) {
        t.name = a->name;
        t.def = a->expr;
        return t;
    }
    // Undoes the reading of {a = 1} made by parseObjectLiteral: the left side becomes the name and
    // the right side the default.
    if (const auto* b = As<binopNode>(n); b != nullptr && b->op == tokNullish) {
        if (const auto* id = As<identNode>(b->left)) {
            t.name = id->name;
            t.def = b->right;
            return t;
        }
        return std::nullopt;
    }
    if (const auto* s = As<spreadNode>(n)) {
        if (const auto* id = As<identNode>(s->expr)) {
            t.name = id->name;
            t.rest = true;
            return t;
        }
        return std::nullopt;
    }
    if (n != nullptr && (n->kind == nodeKind::arrayNode || n->kind == nodeKind::objectNode)) {
        t.pat = literalToPattern(n);
        if (t.pat == nullptr) return std::nullopt;
        return t;
    }
    return std::nullopt;
}

}  // namespace zelko::js::internal
