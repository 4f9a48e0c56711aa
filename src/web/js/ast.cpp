/*
 * Gives the JavaScript syntax tree its node storage, its line lookup, a text form for dumps and
 * two walks over its nodes. Program hands out memory from growing chunks and runs the registered
 * destructors before the chunks go. Dump recurses through dumper up to a fixed depth, while
 * ShareNames keeps its own stack and calls children to find what to visit next. The switches in
 * dumper::kind and in children go by the same node kinds, so a new kind or a new child field
 * concerns both. A null child prints as an underscore in a dump and is left out by children.
 */
#include "web/js/ast.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "base/strconv.h"

namespace zelko::js {

namespace {

// Chunk sizes run 4096, 8192, 16384 and so on, and the ninth chunk reaches the cap of 1048576
// bytes. A single larger request can still exceed the cap.
constexpr size_t kFirstChunk = 4096;
constexpr size_t kMaxChunk = 1 << 20;

// May push nulls, for a parameter that is a plain name or has no default. children removes them at
// its end, so this helper is only fit for use from there.
void paramChildren(const std::vector<param>& ps, std::vector<const node*>& out) {
    for (const param& p : ps) {
        out.push_back(p.pat);
        out.push_back(p.def);
    }
}

void listChildren(const nodeList& l, std::vector<const node*>& out) {
    out.insert(out.end(), l.begin(), l.end());
}

// Serves object and array patterns alike. The plain key and the bound name are strings, not nodes,
// so they do not appear in the list.
void targetChildren(const std::vector<patTarget>& ts, std::vector<const node*>& out) {
    for (const patTarget& t : ts) {
        out.push_back(t.keyEx);
        out.push_back(t.pat);
        out.push_back(t.def);
    }
}

// Gives the source spelling of an operator token. Prefix and binary plus or minus share a
// spelling, and the dump tells them apart by the number of operands.
std::string_view opText(tokenKind op) {
    switch (op) {
        case tokPlus:
            return "+";
        case tokMinus:
            return "-";
        case tokStar:
            return "*";
        case tokSlash:
            return "/";
        case tokPercent:
            return "%";
        case tokStarStar:
            return "**";
        case tokNot:
            return "!";
        case tokTilde:
            return "~";
        case tokTypeof:
            return "typeof";
        case tokDelete:
            return "delete";
        case tokVoid:
            return "void";
        case tokNullish:
            return "??";
        case tokOrOr:
            return "||";
        case tokAndAnd:
            return "&&";
        case tokPipe:
            return "|";
        case tokCaret:
            return "^";
        case tokAmp:
            return "&";
        case tokEq:
            return "==";
        case tokNe:
            return "!=";
        case tokStrictEq:
            return "===";
        case tokStrictNe:
            return "!==";
        case tokLt:
            return "<";
        case tokGt:
            return ">";
        case tokLe:
            return "<=";
        case tokGe:
            return ">=";
        case tokIn:
            return "in";
        case tokInstanceof:
            return "instanceof";
        case tokShl:
            return "<<";
        case tokShr:
            return ">>";
        case tokUShr:
            return ">>>";
        case tokNullishAssign:
            // The backslash keeps the characters from forming the trigraph that some language
            // modes replace with a number sign. The string is still the plain three-character
            // operator.
            return "?\?=";
        case tokAndAssign:
            return "&&=";
        case tokOrAssign:
            return "||=";
        default:
            // Keeps the dump going for a token with no spelling here, with a text that stands out
            // in the output.
            return "?op";
    }
}

// The text form of Dump. Recursion follows the tree, so it stops at a depth that any thread's
// stack holds, well below the parser's bound on the height of a tree.
constexpr int kMaxDumpDepth = 500;

// Writes one tree as nested parentheses into out. n guards against null and depth, kind writes the
// node, and the small helpers call n again for each child, so the whole recursion passes through
// n. One object serves one dump, because out is never cleared.
class dumper {
  public:
    std::string out;

    // A null child still writes a character, so the children after it keep their position: an if
    // without an else ends in " _".
    void n(const node* x) {
        if (x == nullptr) {
            out += '_';
            return;
        }
        // depth_ counts the nodes now open. 500 nested levels are written in full and a node on
        // the next one becomes "...". The null test comes first, so a missing child at the limit
        // still shows as missing.
        if (depth_ == kMaxDumpDepth) {
            out += "...";
            return;
        }
        ++depth_;
        kind(*x);
        --depth_;
    }

  private:
    int depth_ = 0;

    // Each case returns when its node is written, so the text after the switch is reached only by
    // a kind that has no case.
    void kind(const node& of) {
        const node* x = &of;
        switch (x->kind) {
            case nodeKind::progNode:
                list("prog", Cast<progNode>(*x).stmts);
                return;
            case nodeKind::blockNode:
                list("block", Cast<blockNode>(*x).stmts);
                return;
            case nodeKind::varNode: {
                auto v = &Cast<varNode>(*x);
                out += "(var ";
                // A declaration binds either a name or a pattern. With a name x and no initialiser
                // this gives "(var x _)".
                nameOr(v->name, v->pat);
                sp(v->init);
                out += ')';
                return;
            }
            case nodeKind::fnDeclNode: {
                auto f = &Cast<fnDeclNode>(*x);
                out += "(function ";
                word(f->name);
                out += ' ';
                params(f->params);
                out += ' ';
                brackets(f->body);
                // The async mark comes last, so the dump of an ordinary function has the same
                // layout with or without it.
                if (f->isAsync) out += " async";
                out += ')';
                return;
            }
            case nodeKind::returnNode:
                unary("return", Cast<returnNode>(*x).expr);
                return;
            case nodeKind::ifNode: {
                auto i = &Cast<ifNode>(*x);
                out += "(if";
                sp(i->cond);
                sp(i->then);
                sp(i->els);
                out += ')';
                return;
            }
            case nodeKind::forNode: {
                auto f = &Cast<forNode>(*x);
                out += "(for";
                // The three header parts have fixed places. A loop with none of them starts "(for
                // _ _ _ [".
                sp(f->init);
                sp(f->cond);
                sp(f->incr);
                out += ' ';
                brackets(f->body);
                out += ')';
                return;
            }
            case nodeKind::forInNode: {
                auto f = &Cast<forInNode>(*x);
                out += f->of ? "(forof " : "(forin ";
                nameOr(f->name, f->pat);
                sp(f->obj);
                out += ' ';
                brackets(f->body);
                out += ')';
                return;
            }
            case nodeKind::whileNode: {
                auto w = &Cast<whileNode>(*x);
                // The condition is written before the body for both loops. Only the head tells
                // whether it is tested after the body.
                out += w->post ? "(dowhile" : "(while";
                sp(w->cond);
                out += ' ';
                brackets(w->body);
                out += ')';
                return;
            }
            case nodeKind::switchNode: {
                auto s = &Cast<switchNode>(*x);
                out += "(switch";
                sp(s->disc);
                for (const switchCase& c : s->cases) {
                    // A default clause prints no test. Clauses keep their source position because
                    // a switch may fall through from one into the next.
                    if (c.isDefault) {
                        out += " (default ";
                    } else {
                        out += " (case ";
                        n(c.test);
                        out += ' ';
                    }
                    brackets(c.body);
                    out += ')';
                }
                out += ')';
                return;
            }
            case nodeKind::tryNode: {
                auto t = &Cast<tryNode>(*x);
                out += "(try ";
                brackets(t->body);
                // Decided by the flag and not by the body, so a catch with an empty body still
                // shows as "(catch _ [])" when it has no parameter.
                if (t->hasCatch) {
                    out += " (catch ";
                    word(t->catchParam);
                    out += ' ';
                    brackets(t->catchBody);
                    out += ')';
                }
                if (!t->finallyBody.empty()) {
                    out += " (finally ";
                    brackets(t->finallyBody);
                    out += ')';
                }
                out += ')';
                return;
            }
            case nodeKind::throwNode:
                unary("throw", Cast<throwNode>(*x).expr);
                return;
            case nodeKind::breakNode:
                labelled("break", Cast<breakNode>(*x).label);
                return;
            case nodeKind::continueNode:
                labelled("continue", Cast<continueNode>(*x).label);
                return;
            case nodeKind::labeledNode: {
                auto l = &Cast<labeledNode>(*x);
                out += "(label " + l->label;
                sp(l->body);
                out += ')';
                return;
            }
            case nodeKind::identNode:
                out += Cast<identNode>(*x).name;
                return;
            case nodeKind::numNode:
                out += base::strconv::FormatFloat(Cast<numNode>(*x).val, 'g', -1);
                return;
            case nodeKind::strNode: {
                auto s = &Cast<strNode>(*x);
                // A string that carries raw text prints both forms, as "(seg "val" "raw")". One
                // without it prints only the quoted value.
                if (s->raw.empty()) {
                    out += base::strconv::Quote(s->val);
                } else {
                    out += "(seg " + base::strconv::Quote(s->val) + ' ' +
                           base::strconv::Quote(s->raw) + ')';
                }
                return;
            }
            case nodeKind::boolNode:
                out += Cast<boolNode>(*x).val ? "true" : "false";
                return;
            case nodeKind::regexNode: {
                auto r = &Cast<regexNode>(*x);
                out += '/' + r->pattern + '/' + r->flags;
                return;
            }
            case nodeKind::tmplNode:
                list("tmpl", Cast<tmplNode>(*x).parts);
                return;
            case nodeKind::taggedTmplNode: {
                auto t = &Cast<taggedTmplNode>(*x);
                out += "(tagged";
                sp(t->tag);
                for (const node* p : t->parts) sp(p);
                out += ')';
                return;
            }
            case nodeKind::arrayNode:
                // A null element prints as an underscore, so the elements after it keep their
                // index: "[_ a]" has a at index 1.
                brackets(Cast<arrayNode>(*x).elems);
                return;
            case nodeKind::spreadNode:
                unary("...", Cast<spreadNode>(*x).expr);
                return;
            case nodeKind::unaryNode: {
                auto u = &Cast<unaryNode>(*x);
                // One operand follows the operator here and two follow it in a binary expression,
                // so "(- a)" is a negation and "(- a b)" a subtraction.
                unary(opText(u->op), u->expr);
                return;
            }
            case nodeKind::binopNode: {
                auto b = &Cast<binopNode>(*x);
                out += '(';
                out += opText(b->op);
                sp(b->left);
                sp(b->right);
                out += ')';
                return;
            }
            case nodeKind::condNode: {
                auto c = &Cast<condNode>(*x);
                out += "(?";
                sp(c->cond);
                sp(c->t);
                sp(c->f);
                out += ')';
                return;
            }
            case nodeKind::assignNode: {
                auto a = &Cast<assignNode>(*x);
                out += "(= " + a->name;
                sp(a->expr);
                out += ')';
                return;
            }
            case nodeKind::compoundNode: {
                auto c = &Cast<compoundNode>(*x);
                // The head word sets this apart from a binary expression with the same operator:
                // with tokPlus the output is "(compound + x y)", not "(+ x y)".
                out += "(compound ";
                out += opText(c->op);
                sp(c->target);
                sp(c->expr);
                out += ')';
                return;
            }
            case nodeKind::incDecNode: {
                auto i = &Cast<incDecNode>(*x);
                const char* sign = i->inc ? "++" : "--";
                out += '(';
                // The letter x is a fixed placeholder that shows the side of the sign, not the
                // operand: "(++x i)" is the prefix form and "(x++ i)" the postfix form. The
                // std::string is needed because two character pointers cannot be added.
                out += i->pre ? std::string(sign) + "x" : "x" + std::string(sign);
                sp(i->target);
                out += ')';
                return;
            }
            case nodeKind::memberNode: {
                auto m = &Cast<memberNode>(*x);
                // The property is plain text after the object, so a.b gives "(. a b)". An indexed
                // access uses another head and prints its index as a node.
                member(".", m->obj, m->prop);
                return;
            }
            case nodeKind::optMemberNode: {
                auto m = &Cast<optMemberNode>(*x);
                member("?.", m->obj, m->prop);
                return;
            }
            case nodeKind::indexNode: {
                auto i = &Cast<indexNode>(*x);
                out += "([]";
                sp(i->obj);
                sp(i->idx);
                out += ')';
                return;
            }
            case nodeKind::optIndexNode: {
                auto i = &Cast<optIndexNode>(*x);
                out += "(?.[]";
                sp(i->obj);
                sp(i->idx);
                out += ')';
                return;
            }
            case nodeKind::memberAssignNode: {
                auto m = &Cast<memberAssignNode>(*x);
                // Holds object, property and value in that order, so a.b = c gives "(.= a b c)".
                out += "(.=";
                sp(m->obj);
                out += ' ' + m->prop;
                sp(m->expr);
                out += ')';
                return;
            }
            case nodeKind::indexAssignNode: {
                auto i = &Cast<indexAssignNode>(*x);
                out += "([]=";
                sp(i->obj);
                sp(i->idx);
                sp(i->expr);
                out += ')';
                return;
            }
            case nodeKind::destructureNode: {
                auto d = &Cast<destructureNode>(*x);
                out += "(destructure";
                sp(d->pat);
                sp(d->expr);
                out += ')';
                return;
            }
            case nodeKind::optCallNode: {
                auto c = &Cast<optCallNode>(*x);
                // The callee comes first and the arguments follow with no brackets, so the first
                // operand of a call is not an argument.
                call("?.()", c->fn, c->args);
                return;
            }
            case nodeKind::callNode: {
                auto c = &Cast<callNode>(*x);
                call("call", c->fn, c->args);
                return;
            }
            case nodeKind::newNode: {
                auto c = &Cast<newNode>(*x);
                call("new", c->callee, c->args);
                return;
            }
            case nodeKind::awaitNode:
                unary("await", Cast<awaitNode>(*x).expr);
                return;
            case nodeKind::superNode:
                out += "super";
                return;
            case nodeKind::fnExprNode: {
                auto f = &Cast<fnExprNode>(*x);
                // Arrow functions and function expressions share a node type and differ here only
                // in the head. An unnamed one prints an underscore in the name's place.
                out += f->arrow ? "(arrow " : "(fn ";
                word(f->name);
                out += ' ';
                params(f->params);
                out += ' ';
                brackets(f->body);
                if (f->isAsync) out += " async";
                out += ')';
                return;
            }
            case nodeKind::objectNode: {
                out += "(object";
                for (const objProp& p : Cast<objectNode>(*x).props) {
                    out += ' ';
                    // A spread entry has only a value, so it is written as "...x" and must leave
                    // before the key is printed. Kinds 1 and 2 mark accessors, and other entries
                    // print as key:value.
                    if (p.kind == 3) {
                        out += "...";
                        n(p.value);
                        continue;
                    }
                    if (p.kind == 1) out += "get ";
                    if (p.kind == 2) out += "set ";
                    key(p.name, p.keyEx);
                    out += ':';
                    n(p.value);
                }
                out += ')';
                return;
            }
            case nodeKind::classNode: {
                auto c = &Cast<classNode>(*x);
                out += "(class ";
                word(c->name);
                // The parent's place is always written, so a class C without one starts "(class C
                // _".
                sp(c->parent);
                for (const classMember& m : c->members) {
                    out += " (";
                    // The words have a fixed order: static, async, get or set, then field or
                    // method. A static getter x with no statements gives "(static get method x []
                    // [])".
                    if (m.isStatic) out += "static ";
                    if (m.isAsync) out += "async ";
                    out += m.kind == 1 ? "get " : m.kind == 2 ? "set " : "";
                    out += m.field ? "field " : "method ";
                    key(m.name, m.keyEx);
                    if (m.field) {
                        // A field has a value instead of parameters and a body. One without an
                        // initialiser prints an underscore.
                        sp(m.value);
                    } else {
                        out += ' ';
                        params(m.params);
                        out += ' ';
                        brackets(m.body);
                    }
                    out += ')';
                }
                out += ')';
                return;
            }
            case nodeKind::objPatNode:
                // The last argument asks for keys. Object patterns pick by key, while array
                // patterns pick by position and have none to show.
                targets("objpat", Cast<objPatNode>(*x).props, true);
                return;
            case nodeKind::arrayPatNode:
                targets("arrpat", Cast<arrayPatNode>(*x).elems, false);
                return;
        }
        // Marks a node of a kind that the switch does not cover, so a dump shows the gap instead
        // of leaving it blank.
        out += "?node";
    }

    // Writes the separator even for a null child, which is what keeps the operands of a node in
    // fixed places.
    void sp(const node* x) {
        out += ' ';
        n(x);
    }
    void word(const std::string& w) { out += w.empty() ? "_" : w; }
    // The pattern wins when there is one. With no pattern and an empty name the result is an
    // underscore.
    void nameOr(const std::string& name, const node* pat) {
        if (pat != nullptr) {
            n(pat);
        } else {
            word(name);
        }
    }
    // Brackets mark a computed key, so the expression k in "[k]" is not mistaken for a property
    // named k in "k".
    void key(const std::string& name, const node* keyEx) {
        if (keyEx != nullptr) {
            out += '[';
            n(keyEx);
            out += ']';
        } else {
            word(name);
        }
    }
    void list(std::string_view head, const nodeList& l) {
        out += '(';
        out += head;
        for (const node* x : l) sp(x);
        out += ')';
    }
    // Puts spaces between items only, unlike list, whose head word comes first and needs a space
    // after it. An empty list gives "[]".
    void brackets(const nodeList& l) {
        out += '[';
        for (size_t i = 0; i < l.size(); ++i) {
            if (i > 0) out += ' ';
            n(l[i]);
        }
        out += ']';
    }
    void unary(std::string_view head, const node* x) {
        out += '(';
        out += head;
        sp(x);
        out += ')';
    }
    void labelled(std::string_view head, const std::string& label) {
        out += '(';
        out += head;
        // Without a label there is no placeholder: the result is "(break)", against "(break
        // outer)" with one.
        if (!label.empty()) out += ' ' + label;
        out += ')';
    }
    void member(std::string_view head, const node* obj, const std::string& prop) {
        out += '(';
        out += head;
        sp(obj);
        out += ' ';
        word(prop);
        out += ')';
    }
    void call(std::string_view head, const node* fn, const nodeList& args) {
        out += '(';
        out += head;
        sp(fn);
        for (const node* a : args) sp(a);
        out += ')';
    }
    // Writes parameters in call order with the rest mark in front and the default behind: a, then
    // b with default c, then rest d give "[a b=c ...d]".
    void params(const std::vector<param>& ps) {
        out += '[';
        for (size_t i = 0; i < ps.size(); ++i) {
            if (i > 0) out += ' ';
            if (ps[i].rest) out += "...";
            nameOr(ps[i].name, ps[i].pat);
            if (ps[i].def != nullptr) {
                out += '=';
                n(ps[i].def);
            }
        }
        out += ']';
    }
    void targets(std::string_view head, const std::vector<patTarget>& ts, bool keyed) {
        out += '(';
        out += head;
        for (const patTarget& t : ts) {
            out += ' ';
            if (t.rest) out += "...";
            // The key is shown only when it says more than the bound name. Taking a as a prints
            // "a", taking a as b prints "a:b", and a computed key or a nested pattern prints its
            // key as well. A rest target has no key.
            if (keyed && !t.rest && (t.keyEx != nullptr || t.key != t.name || t.pat != nullptr)) {
                key(t.key, t.keyEx);
                out += ':';
            }
            nameOr(t.name, t.pat);
            // The default follows the target it applies to, so taking a as b with default c gives
            // "a:b=c".
            if (t.def != nullptr) {
                out += '=';
                n(t.def);
            }
        }
        out += ')';
    }
};

}  // namespace

Program::~Program() {
    // The chunks are raw bytes and run no destructors of their own, so what the nodes own is
    // released here. The members, and with them the chunks, go only after this body, so the nodes
    // are still in place. Reverse order undoes the registrations last first.
    for (auto it = dtors_.rbegin(); it != dtors_.rend(); ++it) it->fn(it->n);
}

// Bumps an offset through the newest chunk. Align must be a power of two, and no larger than the
// alignment that new gives a chunk, because only the offset is rounded. With used_ at 13 and align
// 8 the offset becomes (13 + 7) with the low three bits cleared, which is 16; a size of 20 then
// leaves used_ at 36.
void* Program::allocate(size_t size, size_t align) {
    size_t at = (used_ + align - 1) & ~(align - 1);
    // The test for no chunks covers the first call, when there is nothing to point into even for
    // size zero. A request larger than the next step gets a chunk of its own size, and the step
    // after that is capped again. The unused tail of the old chunk is not used later.
    if (chunks_.empty() || at + size > chunkSize_) {
        // Chunks double up to a cap, so a small script takes little and a large one few.
        chunkSize_ =
            std::max(size, std::min(kMaxChunk, chunkSize_ == 0 ? kFirstChunk : chunkSize_ * 2));
        // Not zeroed: every node is constructed in place.
        chunks_.push_back(std::unique_ptr<std::byte[]>(new std::byte[chunkSize_]));
        at = 0;
    }
    // Counts only within the newest chunk. Earlier chunks are never moved or resized, so pointers
    // to nodes in them stay valid as more are added.
    used_ = at + size;
    return chunks_.back().get() + at;
}

int Program::Line(uint32_t pos) const {
    const auto it = std::upper_bound(lineStarts_.begin(), lineStarts_.end(), pos);
    return static_cast<int>(it - lineStarts_.begin()) + (lineStarts_.empty() ? 1 : 0);
}

// Appends the direct children of x to out and leaves the entries already there alone, which lets
// ShareNames pass its own work list. The cases push child fields without testing them, and the
// last statement drops the nulls. Names, labels and property names held as strings are not nodes
// and are not reported.
void children(const node& x, std::vector<const node*>& out) {
    // An index and not an iterator, since the pushes below may reallocate the vector.
    const size_t from = out.size();
    switch (x.kind) {
        case nodeKind::progNode:
            listChildren(Cast<progNode>(x).stmts, out);
            break;
        case nodeKind::blockNode:
            listChildren(Cast<blockNode>(x).stmts, out);
            break;
        case nodeKind::varNode: {
            auto& v = Cast<varNode>(x);
            out.insert(out.end(), {v.pat, v.init});
            break;
        }
        // Parameters come before the body. Only their patterns and defaults are nodes, so a
        // function with plain parameters gives just its statements.
        case nodeKind::fnDeclNode: {
            auto& f = Cast<fnDeclNode>(x);
            paramChildren(f.params, out);
            listChildren(f.body, out);
            break;
        }
        case nodeKind::returnNode:
            out.push_back(Cast<returnNode>(x).expr);
            break;
        case nodeKind::ifNode: {
            auto& i = Cast<ifNode>(x);
            out.insert(out.end(), {i.cond, i.then, i.els});
            break;
        }
        case nodeKind::forNode: {
            auto& f = Cast<forNode>(x);
            // Each of the three may be absent, and the final cleanup removes those, so a position
            // in the result does not tell which part a child was.
            out.insert(out.end(), {f.init, f.cond, f.incr});
            listChildren(f.body, out);
            break;
        }
        case nodeKind::forInNode: {
            auto& f = Cast<forInNode>(x);
            out.insert(out.end(), {f.pat, f.obj});
            listChildren(f.body, out);
            break;
        }
        case nodeKind::whileNode: {
            auto& w = Cast<whileNode>(x);
            out.push_back(w.cond);
            listChildren(w.body, out);
            break;
        }
        case nodeKind::switchNode: {
            auto& s = Cast<switchNode>(x);
            out.push_back(s.disc);
            // The clauses are flattened one after another. A caller that needs to know which
            // clause a statement belongs to must read the switch node itself.
            for (const switchCase& c : s.cases) {
                out.push_back(c.test);
                listChildren(c.body, out);
            }
            break;
        }
        case nodeKind::tryNode: {
            auto& t = Cast<tryNode>(x);
            // The three bodies run together without a mark between them, in source order.
            listChildren(t.body, out);
            listChildren(t.catchBody, out);
            listChildren(t.finallyBody, out);
            break;
        }
        case nodeKind::throwNode:
            out.push_back(Cast<throwNode>(x).expr);
            break;
        case nodeKind::labeledNode:
            out.push_back(Cast<labeledNode>(x).body);
            break;
        case nodeKind::tmplNode:
            listChildren(Cast<tmplNode>(x).parts, out);
            break;
        case nodeKind::taggedTmplNode: {
            auto& t = Cast<taggedTmplNode>(x);
            out.push_back(t.tag);
            listChildren(t.parts, out);
            break;
        }
        case nodeKind::arrayNode:
            listChildren(Cast<arrayNode>(x).elems, out);
            break;
        case nodeKind::spreadNode:
            out.push_back(Cast<spreadNode>(x).expr);
            break;
        case nodeKind::unaryNode:
            out.push_back(Cast<unaryNode>(x).expr);
            break;
        case nodeKind::binopNode: {
            auto& b = Cast<binopNode>(x);
            out.insert(out.end(), {b.left, b.right});
            break;
        }
        case nodeKind::condNode: {
            auto& c = Cast<condNode>(x);
            out.insert(out.end(), {c.cond, c.t, c.f});
            break;
        }
        case nodeKind::assignNode:
            out.push_back(Cast<assignNode>(x).expr);
            break;
        case nodeKind::compoundNode: {
            auto& c = Cast<compoundNode>(x);
            out.insert(out.end(), {c.target, c.expr});
            break;
        }
        case nodeKind::incDecNode:
            out.push_back(Cast<incDecNode>(x).target);
            break;
        case nodeKind::memberNode:
            // The property is a string, so the object is the only child. An index expression also
            // has its index as a node.
            out.push_back(Cast<memberNode>(x).obj);
            break;
        case nodeKind::optMemberNode:
            out.push_back(Cast<optMemberNode>(x).obj);
            break;
        case nodeKind::indexNode: {
            auto& i = Cast<indexNode>(x);
            out.insert(out.end(), {i.obj, i.idx});
            break;
        }
        case nodeKind::optIndexNode: {
            auto& i = Cast<optIndexNode>(x);
            out.insert(out.end(), {i.obj, i.idx});
            break;
        }
        case nodeKind::memberAssignNode: {
            auto& m = Cast<memberAssignNode>(x);
            out.insert(out.end(), {m.obj, m.expr});
            break;
        }
        case nodeKind::indexAssignNode: {
            auto& i = Cast<indexAssignNode>(x);
            out.insert(out.end(), {i.obj, i.idx, i.expr});
            break;
        }
        case nodeKind::destructureNode: {
            auto& d = Cast<destructureNode>(x);
            out.insert(out.end(), {d.pat, d.expr});
            break;
        }
        case nodeKind::optCallNode: {
            auto& c = Cast<optCallNode>(x);
            out.push_back(c.fn);
            listChildren(c.args, out);
            break;
        }
        case nodeKind::callNode: {
            auto& c = Cast<callNode>(x);
            out.push_back(c.fn);
            listChildren(c.args, out);
            break;
        }
        case nodeKind::newNode: {
            auto& c = Cast<newNode>(x);
            out.push_back(c.callee);
            listChildren(c.args, out);
            break;
        }
        case nodeKind::awaitNode:
            out.push_back(Cast<awaitNode>(x).expr);
            break;
        case nodeKind::fnExprNode: {
            auto& f = Cast<fnExprNode>(x);
            paramChildren(f.params, out);
            listChildren(f.body, out);
            break;
        }
        case nodeKind::objectNode:
            // A plain key leaves keyEx null, so such an entry gives only its value. A computed key
            // comes before the value.
            for (const objProp& p : Cast<objectNode>(x).props) {
                out.insert(out.end(), {p.keyEx, p.value});
            }
            break;
        case nodeKind::classNode: {
            auto& c = Cast<classNode>(x);
            out.push_back(c.parent);
            for (const classMember& m : c.members) {
                // Pushes the parts of fields and methods alike without asking which the member is.
                // Parts that it lacks are null or empty lists and add nothing.
                out.insert(out.end(), {m.keyEx, m.value});
                paramChildren(m.params, out);
                listChildren(m.body, out);
            }
            break;
        }
        case nodeKind::objPatNode:
            targetChildren(Cast<objPatNode>(x).props, out);
            break;
        case nodeKind::arrayPatNode:
            targetChildren(Cast<arrayPatNode>(x).elems, out);
            break;
        // The kinds with no children are listed by name instead of under a default, so a compiler
        // that checks switches over enums can report a new kind that has no case.
        case nodeKind::breakNode:
        case nodeKind::continueNode:
        case nodeKind::identNode:
        case nodeKind::numNode:
        case nodeKind::strNode:
        case nodeKind::boolNode:
        case nodeKind::regexNode:
        case nodeKind::superNode:
            break;
    }
    // Starts at from, so entries the caller put there earlier are kept as they are, nulls
    // included. An if without an else pushes three pointers and keeps two.
    out.erase(std::remove(out.begin() + static_cast<std::ptrdiff_t>(from), out.end(), nullptr),
              out.end());
}

// A null tree is accepted and gives "_".
std::string Dump(const node* n) {
    dumper d;
    d.n(n);
    return d.out;
}

// Gives equal names one shared Str. In x = x + 1 the assignment and the identifier both receive
// the record made at the first x met. The nodes are reached as const, so what changes is only the
// key cache that each one carries.
void ShareNames(const node* root) {
    // The keys are views into the names held by the nodes, so the tree must stay alive and its
    // names unchanged during the walk. The map goes at the end, and the keys keep what share gave
    // them.
    std::unordered_map<std::string_view, Str> records;
    auto share = [&](const std::string& name, const nameKey& k) {
        // Anonymous functions and declarations that bind a pattern have an empty name, and need no
        // record.
        if (name.empty()) return;
        auto [it, fresh] = records.try_emplace(name);
        // Builds the Str only when the name is new. Later uses find the record and skip the
        // construction.
        if (fresh) it->second = Str(name);
        k.share(it->second);
    };
    // Parameters are records inside a function or class member, not nodes, so the walk would never
    // meet their names by itself. One that is a pattern has no name and is passed over.
    auto shareParams = [&](const std::vector<param>& ps) {
        for (const param& p : ps) share(p.name, p.keyCache);
    };
    // An explicit stack, so a deeply nested script cannot exhaust the thread's own stack. The
    // visiting order does not matter, since any occurrence of a name can be the one that makes its
    // record.
    std::vector<const node*> todo{root};
    while (!todo.empty()) {
        const node* n = todo.back();
        todo.pop_back();
        // Only a null root gets here, because children removes nulls from what it adds.
        if (n == nullptr) continue;
        switch (n->kind) {
            case nodeKind::identNode:
                share(Cast<identNode>(*n).name, Cast<identNode>(*n).keyCache);
                break;
            case nodeKind::varNode:
                share(Cast<varNode>(*n).name, Cast<varNode>(*n).keyCache);
                break;
            case nodeKind::assignNode:
                share(Cast<assignNode>(*n).name, Cast<assignNode>(*n).keyCache);
                break;
            case nodeKind::fnDeclNode:
                share(Cast<fnDeclNode>(*n).name, Cast<fnDeclNode>(*n).keyCache);
                shareParams(Cast<fnDeclNode>(*n).params);
                break;
            case nodeKind::fnExprNode:
                share(Cast<fnExprNode>(*n).name, Cast<fnExprNode>(*n).keyCache);
                shareParams(Cast<fnExprNode>(*n).params);
                break;
            case nodeKind::classNode:
                // Methods are members of the class node and have no node of their own, so their
                // parameter names are handled here. Their bodies are reached through children.
                for (const classMember& m : Cast<classNode>(*n).members) shareParams(m.params);
                break;
            default:
                break;
        }
        children(*n, todo);
    }
}

}  // namespace zelko::js
