/*
 * Turns the tokens of one Go source file into a syntax tree by recursive descent. Parse scans the
 * text, hands the comments to the tree and the tokens to a Parser, and the Parser then works down
 * from the file through declarations and statements to expressions and types. All the parse
 * methods share one cursor into the token list and move it forward only, so what a method may
 * assume is where the cursor stands when it is called and where it must leave it. The first error
 * is recorded and moves the cursor to the last token, which makes the whole call chain unwind
 * without exceptions. Callers must therefore look at the result before they use the tree, since a
 * failed parse leaves a partial one behind.
 */
#include <string>

#include "platform/goformat/internal/syntax.h"

namespace zelko::goformat::internal {

namespace {

// Nesting deeper than this is refused: the parser recurses once per level of nesting, and a
// bound keeps a hostile file from exhausting the stack.
constexpr int kMaxDepth = 800;

// Nodes come from New, belong to the tree and are linked by raw pointers. Most methods start with
// the cursor on the first token of their construct and leave it just after the last one. Which of
// x, y, z, w, list and list2 holds what depends on the node's kind, so a change to how a field is
// filled here also has to be made wherever that kind is read.
class Parser {
  public:
    // The tokens are taken over, but the source text, the line table and the tree are only
    // referred to and must outlive the parser. The token list must not be empty, because the
    // cursor reads toks_[0] at once and Fail computes size() - 1.
    Parser(std::string_view src, const LineTable& lines, std::vector<Token> toks, Tree& tree)
        : src_(src), lines_(lines), toks_(std::move(toks)), tree_(tree) {}

    // Stores the root even when parsing failed, so the return value is the only sign that the tree
    // is complete. Meant to be called once, as the cursor and the error state are not reset.
    bool Run() {
        tree_.file = ParseFile();
        return !failed_;
    }
    // Stays empty until Fail runs, then keeps the first message.
    const std::string& ErrorText() const { return error_; }

  private:
    // ---- tokens
    const Token& Cur() const { return toks_[i_]; }
    Tok T() const { return toks_[i_].tok; }
    // Looks k tokens past the cursor without moving it, and answers Eof beyond the end, so callers
    // can look ahead without a bounds check.
    Tok Peek(int k = 1) const {
        size_t j = i_ + static_cast<size_t>(k);
        return j < toks_.size() ? toks_[j].tok : Tok::Eof;
    }
    // Token positions are byte offsets into src_, which is why Text can slice with them directly.
    int Pos() const { return toks_[i_].pos; }
    // End offset of the token consumed last, or 0 when nothing has been consumed. Nodes set their
    // end from it after taking their last token, so blanks and comments that follow are not
    // counted in. After a failure the cursor has jumped and the value no longer describes the
    // node.
    int PrevEnd() const { return i_ > 0 ? toks_[i_ - 1].end : 0; }
    // Stays on the last token instead of running off the list, so Cur is valid at any time.
    void Next() {
        if (i_ + 1 < toks_.size()) i_++;
    }
    std::string_view Text(const Token& t) const {
        return src_.substr(static_cast<size_t>(t.pos), static_cast<size_t>(t.end - t.pos));
    }

    // Keeps only the first error, because the ones that follow are consequences of the jump to the
    // last token. Callers need not return at once: their loops test failed_ or meet the last
    // token, and later calls here do nothing.
    void Fail(int pos, const std::string& msg) {
        if (failed_) return;
        failed_ = true;
        int line = lines_.Line(pos);
        int col = lines_.Column(pos);
        // Testing pos > 0 first keeps pos - 1 and back() valid for an empty source. For a source
        // of 10 bytes whose newline is at offset 9, an error at offset 10 is looked up at offset 9
        // and moved one column on, rather than being placed on a line that holds no text.
        if (pos > 0 && static_cast<size_t>(pos) == src_.size() && src_.back() == '\n') {
            // the end of a file that ends with a newline counts as the end of its last line
            line = lines_.Line(pos - 1);
            col = lines_.Column(pos - 1) + 1;
        }
        error_ = std::to_string(line) + ":" + std::to_string(col) + ": " + msg;
        // Skip to the end so every loop terminates.
        i_ = toks_.size() - 1;
    }
    // Describes the current token for an "expected X, found Y" message. A semicolon that the
    // scanner inserted is called newline, since the user never typed one. Identifiers and literals
    // appear bare, other tokens in single quotes, as in: found x, found '}'.
    std::string Found() const {
        const Token& t = Cur();
        if (t.tok == Tok::Semicolon && t.implicit) return "newline";
        if (t.tok == Tok::Eof) return "'EOF'";
        switch (t.tok) {
            case Tok::Ident:
            case Tok::Int:
            case Tok::Float:
            case Tok::Imag:
            case Tok::Char:
            case Tok::String:
                return std::string(Text(t));
            default:
                return "'" + std::string(Text(t)) + "'";
        }
    }
    void ErrorExpected(const std::string& what) {
        // The argument is built before Fail moves the cursor, so Found still sees the offending
        // token.
        Fail(Pos(), "expected " + what + ", found " + Found());
    }
    // Returns the position where the token stood or should have stood, so callers can store it as
    // opPos or closePos without a separate check. The position is read first because a mismatch
    // moves the cursor.
    int Expect(Tok t) {
        int p = Pos();
        if (T() != t) {
            ErrorExpected("'" + std::string(TokText(t)) + "'");
            return p;
        }
        Next();
        return p;
    }
    // A closing token that may follow a newline inside a list: a missing comma is reported.
    int ExpectClosing(Tok t, const char* context) {
        if (T() == Tok::Comma) {
            // handled by callers
        }
        // In "f(a" followed by a line with ")", the scanner has put a semicolon after a, so the
        // closing token is one step further on. Naming the missing comma is more useful than
        // "expected ')', found newline", which Expect would give. When something else follows the
        // newline, the plain message is used.
        if (T() == Tok::Semicolon && Cur().implicit && Peek() == t) {
            Fail(Pos(), std::string("missing ',' before newline in ") + context);
            return Pos();
        }
        return Expect(t);
    }
    // Lets a closing ')' or '}' stand in for the semicolon and leaves it for the caller that
    // opened the bracket, so "{ return }" parses on one line. The end of the file is not accepted
    // in its place.
    void ExpectSemi() {
        if (T() == Tok::RParen || T() == Tok::RBrace) return;
        if (T() == Tok::Semicolon) {
            Next();
            return;
        }
        ErrorExpected("';'");
    }

    // Appends a node to the tree and returns its address. Nodes point at one another while more
    // are being added, so tree_.nodes must be a container that does not move its elements on
    // emplace_back. Only kind and pos are set here; the caller fills in end once the construct has
    // been read.
    Node* New(Kind k, int pos) {
        tree_.nodes.emplace_back();
        Node* n = &tree_.nodes.back();
        n->kind = k;
        n->pos = pos;
        return n;
    }

    // Counts one level for as long as the enclosing method is running. The destructor always takes
    // the level back, also after the limit was hit, so the count stays balanced. One level of
    // source nesting can cost more than one count: ParseExpr and ParseUnary each hold a guard, so
    // every pair of parentheses uses two, and x in "((x))" is read at depth 6.
    struct DepthGuard {
        Parser& p;
        explicit DepthGuard(Parser& parser) : p(parser) {
            // Depth 800 is still accepted and 801 fails. The constructor cannot stop its caller;
            // it relies on Fail having moved the cursor to the end, where the method finds nothing
            // left to recurse into.
            if (++p.depth_ > kMaxDepth) p.Fail(p.Pos(), "exceeded max nesting depth");
        }
        ~DepthGuard() { p.depth_--; }
    };

    // ---- identifiers
    Node* ParseIdent() {
        Node* n = New(Kind::Ident, Pos());
        if (T() == Tok::Ident) {
            n->text = Text(Cur());
            Next();
        } else {
            ErrorExpected("identifier");
            // The placeholder gives callers a usable identifier node, so they can link it without
            // a null check while the parse unwinds.
            n->text = "_";
        }
        n->end = PrevEnd();
        return n;
    }
    // Reads at least one name. After a comma another name must follow, so a trailing comma is an
    // error here.
    std::vector<Node*> ParseIdentList() {
        std::vector<Node*> list{ParseIdent()};
        while (T() == Tok::Comma && !failed_) {
            Next();
            list.push_back(ParseIdent());
        }
        return list;
    }

    // ---- types
    static bool StartsType(Tok t) {
        // These tokens are the ones ParseType has a case for, and the two lists must be kept in
        // step. Callers use the answer to decide whether an optional type follows, such as a
        // function result, or whether "name[N]" was really a name and the start of an array type.
        switch (t) {
            case Tok::Ident:
            case Tok::Mul:
            case Tok::LBrack:
            case Tok::LParen:
            case Tok::Func:
            case Tok::Map:
            case Tok::Chan:
            case Tok::Struct:
            case Tok::Interface:
            case Tok::Arrow:
                return true;
            default:
                return false;
        }
    }

    // Takes one name with at most one qualifier, "T" or "pkg.T". A second period is left for the
    // caller to reject.
    Node* ParseTypeName() {
        Node* x = ParseIdent();
        if (T() == Tok::Period) {
            Next();
            Node* s = New(Kind::Selector, x->pos);
            s->x = x;
            s->y = ParseIdent();
            s->end = PrevEnd();
            x = s;
        }
        return x;
    }
    // Type arguments after a type name: Name[A, B].
    Node* ParseTypeArgs(Node* x) {
        Node* n = New(Kind::Index, x->pos);
        n->x = x;
        n->opPos = Expect(Tok::LBrack);
        // Brackets end the header restriction on composite literals, so the level is raised while
        // inside them and lowered again before the closing token.
        exprLev_++;
        while (T() != Tok::RBrack && !failed_) {
            // an array length may stand here too: "a [N]T" is read first as "a[N]"
            n->list.push_back(ParseExpr());
            if (T() != Tok::Comma) break;
            // The loop tests for ']' again after the comma, so "Name[A, B,]" is accepted.
            Next();
        }
        exprLev_--;
        n->closePos = ExpectClosing(Tok::RBrack, "type argument list");
        n->end = PrevEnd();
        return n;
    }

    // Never returns null, also on an error, because callers read the end of the returned node
    // straight away.
    Node* ParseType() {
        DepthGuard guard(*this);
        if (failed_) return New(Kind::Bad, Pos());
        int pos = Pos();
        switch (T()) {
            case Tok::Ident: {
                Node* x = ParseTypeName();
                // "a []T" must stop after a: here the name is followed by an empty pair of
                // brackets, which belongs to the slice type that comes next. ParseParams depends
                // on this to see a as a parameter name.
                if (T() == Tok::LBrack && Peek() != Tok::RBrack) x = ParseTypeArgs(x);
                return x;
            }
            case Tok::LBrack: {
                Next();
                Node* n = New(Kind::ArrayType, pos);
                n->opPos = pos;
                // A slice leaves x null, "[...]T" stores an Ellipsis node there, and any other
                // array stores its length expression. The element type is in y in all three cases.
                if (T() == Tok::RBrack) {
                    Next();
                } else if (T() == Tok::Ellipsis) {
                    n->x = New(Kind::Ellipsis, Pos());
                    Next();
                    n->x->end = PrevEnd();
                    Expect(Tok::RBrack);
                } else {
                    exprLev_++;
                    n->x = ParseRhs();
                    exprLev_--;
                    Expect(Tok::RBrack);
                }
                n->y = ParseType();
                n->end = n->y->end;
                return n;
            }
            case Tok::Mul: {
                Next();
                Node* n = New(Kind::Star, pos);
                n->x = ParseType();
                n->end = n->x->end;
                return n;
            }
            case Tok::LParen: {
                Next();
                Node* n = New(Kind::Paren, pos);
                n->opPos = pos;
                n->x = ParseType();
                n->closePos = Expect(Tok::RParen);
                n->end = PrevEnd();
                return n;
            }
            case Tok::Func: {
                Next();
                // Function types have no type parameters; only ParseFuncDecl asks for them.
                return ParseFuncType(pos, false);
            }
            case Tok::Map: {
                Next();
                Node* n = New(Kind::MapType, pos);
                Expect(Tok::LBrack);
                n->x = ParseType();
                Expect(Tok::RBrack);
                n->y = ParseType();
                n->end = n->y->end;
                return n;
            }
            case Tok::Chan: {
                Next();
                Node* n = New(Kind::ChanType, pos);
                // The direction works as two bits, 1 for sending and 2 for receiving: "chan T" is
                // 3, "chan<- T" is 1 and "<-chan T" is 2.
                n->dir = 3;
                // An arrow directly after chan belongs to that chan, so "chan <-chan int" is read
                // as a send-only channel whose element type is "chan int". Parentheses are needed
                // for the other meaning.
                if (T() == Tok::Arrow) {
                    n->opPos = Pos();
                    Next();
                    n->dir = 1;
                }
                n->x = ParseType();
                n->end = n->x->end;
                return n;
            }
            case Tok::Arrow: {
                Next();
                Node* n = New(Kind::ChanType, pos);
                n->opPos = pos;
                if (T() != Tok::Chan) {
                    ErrorExpected("'chan'");
                    return n;
                }
                Next();
                n->dir = 2;
                n->x = ParseType();
                n->end = n->x->end;
                return n;
            }
            case Tok::Struct:
                return ParseStructType();
            case Tok::Interface:
                return ParseInterfaceType();
            default:
                ErrorExpected("type");
                return New(Kind::Bad, pos);
        }
    }

    // A struct field or parameter written "name [N]T" parses first as the instantiation
    // name[N]; when a type follows, it was a name and an array type.
    Node* SplitArrayField(Node* t, Node** name) {
        *name = t->x;
        // For "buf [4]byte", t is the Index node buf[4] and the cursor stands on byte. The name
        // becomes buf, the length 4 and the element type byte, and the new node starts at the
        // bracket rather than at the name. The Index node stays in the tree's storage but is no
        // longer linked from here. Callers must have checked that t holds exactly one argument.
        Node* a = New(Kind::ArrayType, t->opPos);
        a->opPos = t->opPos;
        a->x = t->list.empty() ? nullptr : t->list[0];
        a->y = ParseType();
        a->end = a->y->end;
        return a;
    }

    // Each Field keeps its names in list, its type in x and its tag in y. An empty list means the
    // field is embedded.
    Node* ParseStructType() {
        Node* n = New(Kind::StructType, Pos());
        Next();
        Node* fl = New(Kind::FieldList, Pos());
        n->x = fl;
        fl->opPos = Expect(Tok::LBrace);
        // Only tokens that can begin a field enter the loop. Anything else ends it, and the Expect
        // for '}' below then reports that token.
        while ((T() == Tok::Ident || T() == Tok::Mul || T() == Tok::LParen) && !failed_) {
            Node* f = New(Kind::Field, Pos());
            if (T() == Tok::Ident) {
                Node* first = ParseIdent();
                if (T() == Tok::Period) {
                    // embedded qualified type
                    Node* s = New(Kind::Selector, first->pos);
                    s->x = first;
                    Next();
                    s->y = ParseIdent();
                    s->end = PrevEnd();
                    Node* t = s;
                    if (T() == Tok::LBrack) t = ParseTypeArgs(t);
                    f->x = t;
                } else if (T() == Tok::LBrack) {
                    // "a [N]T", "a []T" or the embedded instantiation "T[A]"
                    if (Peek() == Tok::RBrack) {
                        // The cursor is still on '[', so ParseType reads the whole slice type
                        // "[]T" and first is the field's name.
                        f->list.push_back(first);
                        f->x = ParseType();
                    } else {
                        Node* t = ParseTypeArgs(first);
                        // What follows ']' settles the meaning. In "a [2][3]int" the first step
                        // reads a[2]; the next '[' can start a type, so a is the name and its type
                        // is an array of 2 of "[3]int". In "T[A]" a newline, a tag or '}' follows,
                        // and the field is an embedded instantiation. An array has exactly one
                        // length, hence the test on size.
                        if (StartsType(T()) && t->list.size() == 1) {
                            Node* name = nullptr;
                            f->x = SplitArrayField(t, &name);
                            f->list.push_back(name);
                        } else if (T() == Tok::LBrack && t->list.size() == 1) {
                            Node* name = nullptr;
                            f->x = SplitArrayField(t, &name);
                            f->list.push_back(name);
                        } else {
                            f->x = t;
                        }
                    }
                } else if (T() == Tok::String || T() == Tok::Semicolon || T() == Tok::RBrace) {
                    f->x = first;  // embedded type
                } else {
                    f->list.push_back(first);
                    while (T() == Tok::Comma && !failed_) {
                        Next();
                        f->list.push_back(ParseIdent());
                    }
                    f->x = ParseType();
                }
            } else if (T() == Tok::Mul) {
                int p = Pos();
                Next();
                Node* s = New(Kind::Star, p);
                // Reads only a type name after the star, not a full type, so "*T", "*pkg.T" and
                // "*T[A]" can be embedded while "**T" and "*[]T" are turned down.
                s->x = ParseTypeName();
                if (T() == Tok::LBrack) s->x = ParseTypeArgs(s->x);
                s->end = PrevEnd();
                f->x = s;
            } else {
                // "(T)" is not a valid embedded field
                Fail(Pos(), "cannot parenthesize embedded type");
                break;
            }
            if (T() == Tok::String) {
                Node* tag = New(Kind::BasicLit, Pos());
                tag->op = Tok::String;
                tag->text = Text(Cur());
                Next();
                tag->end = PrevEnd();
                f->y = tag;
            }
            // Set after the tag, so the field's range includes it.
            f->end = PrevEnd();
            fl->list.push_back(f);
            // The last field needs no semicolon when '}' stands on the same line.
            if (T() == Tok::Semicolon) {
                Next();
            } else if (T() != Tok::RBrace) {
                ErrorExpected("';'");
            }
        }
        fl->closePos = Expect(Tok::RBrace);
        fl->end = PrevEnd();
        n->end = PrevEnd();
        return n;
    }

    // A constraint: terms joined by '|', each an optional '~' and a type.
    Node* ParseConstraint() {
        DepthGuard guard(*this);
        Node* x = ParseTerm();
        // Builds a left-leaning tree, so "A | B | C" becomes (A | B) | C, the same shape that
        // ParseBinary gives to a chain of equal operators.
        while (T() == Tok::Or && !failed_) {
            Node* b = New(Kind::Binary, x->pos);
            b->op = Tok::Or;
            b->opPos = Pos();
            Next();
            b->x = x;
            b->y = ParseTerm();
            b->end = b->y->end;
            x = b;
        }
        return x;
    }
    Node* ParseTerm() {
        if (T() == Tok::Tilde) {
            Node* u = New(Kind::Unary, Pos());
            u->op = Tok::Tilde;
            Next();
            u->x = ParseType();
            u->end = u->x->end;
            return u;
        }
        return ParseType();
    }

    Node* ParseInterfaceType() {
        Node* n = New(Kind::InterfaceType, Pos());
        Next();
        Node* fl = New(Kind::FieldList, Pos());
        n->x = fl;
        fl->opPos = Expect(Tok::LBrace);
        while (T() != Tok::RBrace && T() != Tok::Eof && !failed_) {
            Node* f = New(Kind::Field, Pos());
            // A name directly followed by '(' is a method. A name followed by anything else is an
            // embedded type or the first term of a union, as in "A | B".
            if (T() == Tok::Ident && Peek() == Tok::LParen) {
                f->list.push_back(ParseIdent());
                // Position 0 tells ParseFuncType that there is no func keyword, so the signature
                // starts at its '('.
                f->x = ParseFuncType(0, false);
            } else {
                f->x = ParseConstraint();
            }
            f->end = PrevEnd();
            fl->list.push_back(f);
            if (T() == Tok::Semicolon) {
                Next();
            } else if (T() != Tok::RBrace) {
                ErrorExpected("';'");
            }
        }
        fl->closePos = Expect(Tok::RBrace);
        fl->end = PrevEnd();
        n->end = PrevEnd();
        return n;
    }

    // Parameters "(a, b int, c ...string)" or "(int, error)"; with `typeParams` the list is
    // in brackets and its types are constraints.
    Node* ParseParams(bool typeParams) {
        // Whether "a" in "(a, b int)" is a name or a type is not known until a name followed by a
        // type turns up. The list is therefore read in two passes: first one entry per comma, each
        // taken as a type, then the entries are turned into fields once it is clear if the list is
        // named.
        Node* fl = New(Kind::FieldList, Pos());
        Tok close = typeParams ? Tok::RBrack : Tok::RParen;
        fl->opPos = Expect(typeParams ? Tok::LBrack : Tok::LParen);
        struct Entry {
            Node* name;
            Node* type;
            int pos;
        };
        std::vector<Entry> entries;
        bool named = false;
        exprLev_++;
        while (T() != close && T() != Tok::Eof && !failed_) {
            int p = Pos();
            Node* t = nullptr;
            if (T() == Tok::Ellipsis) {
                t = ParseVariadic();
            } else if (typeParams) {
                t = ParseConstraint();
            } else {
                t = ParseType();
            }
            Entry e{nullptr, t, p};
            // A type that is followed by neither a comma nor the closing token must have been a
            // name, with its type still to come. "x int" reads x as a type, then finds int and
            // corrects the entry.
            if (T() != Tok::Comma && T() != close) {
                // a name followed by its type
                if (t->kind == Kind::Index && t->x->kind == Kind::Ident && t->list.size() == 1 &&
                    StartsType(T())) {
                    Node* name = nullptr;
                    e.type = SplitArrayField(t, &name);
                    e.name = name;
                } else if (t->kind != Kind::Ident) {
                    // Only an identifier can be a name, so "(*T x)" ends here at x.
                    ErrorExpected("')'");
                    break;
                } else {
                    e.name = t;
                    if (T() == Tok::Ellipsis) {
                        e.type = ParseVariadic();
                    } else if (typeParams) {
                        e.type = ParseConstraint();
                    } else {
                        e.type = ParseType();
                    }
                }
                named = true;
            }
            entries.push_back(e);
            if (T() != Tok::Comma) break;
            // A comma before the closing token is allowed, which is also what lets a list end with
            // a newline.
            Next();
        }
        exprLev_--;
        // For "(a, b int, c ...string)" the entries are a alone, b with int, and c with its
        // variadic type. The lone a waits in pending, b then closes a field with the names a and
        // b, and c forms a second field. Without any named entry, as in "(int, error)", each entry
        // becomes a field with no names.
        if (named) {
            std::vector<Node*> pending;
            for (auto& e : entries) {
                if (e.name == nullptr) {
                    // Once a list is named, a lone entry has to be a name waiting for its type.
                    // "(a int, []string)" fails because a slice type cannot be one.
                    if (e.type->kind != Kind::Ident) {
                        Fail(e.pos, "mixed named and unnamed parameters");
                        break;
                    }
                    pending.push_back(e.type);
                    continue;
                }
                // The field begins at the first name of its group, not at the name next to the
                // type.
                Node* f = New(Kind::Field, pending.empty() ? e.name->pos : pending[0]->pos);
                f->list = pending;
                f->list.push_back(e.name);
                f->x = e.type;
                f->end = e.type->end;
                fl->list.push_back(f);
                pending.clear();
            }
            // Names still waiting at the end never got a type, as b in "(a int, b)".
            if (!pending.empty()) Fail(pending.back()->pos, "mixed named and unnamed parameters");
        } else {
            if (typeParams && !entries.empty())
                Fail(entries[0].pos, "all type parameters must be named");
            for (auto& e : entries) {
                Node* f = New(Kind::Field, e.pos);
                f->x = e.type;
                f->end = e.type->end;
                fl->list.push_back(f);
            }
        }
        fl->closePos = ExpectClosing(close, typeParams ? "type parameter list" : "parameter list");
        fl->end = PrevEnd();
        return fl;
    }
    Node* ParseVariadic() {
        Node* n = New(Kind::Ellipsis, Pos());
        Next();
        n->x = ParseType();
        n->end = n->x->end;
        return n;
    }

    // After "func" (at `pos`, 0 for an interface method): parameters and results.
    Node* ParseFuncType(int pos, bool allowTypeParams) {
        // pos is 0 when there is no func keyword. That value is free to serve as a marker because
        // ParseFile insists on the package clause first, so no func can stand at offset 0. The
        // node then starts at the current token, while opPos keeps the 0.
        Node* n = New(Kind::FuncType, pos ? pos : Pos());
        n->opPos = pos;
        if (allowTypeParams && T() == Tok::LBrack) n->z = ParseParams(true);
        n->x = ParseParams(false);
        // Results are optional. Several, or named ones, come in parentheses; a single bare type is
        // wrapped in a list with one unnamed field, so that y has the same kind in both cases and
        // differs only in having no parentheses recorded.
        if (T() == Tok::LParen) {
            n->y = ParseParams(false);
        } else if (StartsType(T())) {
            Node* fl = New(Kind::FieldList, Pos());
            Node* f = New(Kind::Field, Pos());
            f->x = ParseType();
            f->end = f->x->end;
            fl->list.push_back(f);
            fl->end = f->end;
            n->y = fl;
        }
        n->end = PrevEnd();
        return n;
    }

    // ---- expressions
    Node* ParseExpr() {
        // Also reads types, since they may stand as operands, as in "make([]int, n)". The parser
        // does not decide which of the two a name such as T is.
        DepthGuard guard(*this);
        return ParseBinary(1);
    }
    Node* ParseRhs() { return ParseExpr(); }

    // Climbs by precedence: an operator is taken only if it binds at least as tightly as prec1.
    // The right side is read with prec + 1, so in "a - b - c" the inner call returns b when it
    // meets the second minus, and the loop builds (a - b) - c. In "a + b * c" the inner call keeps
    // the tighter '*' for itself. The loop ends only because Precedence gives less than 1 for
    // tokens that are no binary operators.
    Node* ParseBinary(int prec1) {
        Node* x = ParseUnary();
        while (!failed_) {
            int prec = Precedence(T());
            if (prec < prec1) return x;
            Node* b = New(Kind::Binary, x->pos);
            b->op = T();
            b->opPos = Pos();
            Next();
            b->x = x;
            b->y = ParseBinary(prec + 1);
            b->end = b->y->end;
            x = b;
        }
        return x;
    }

    // Calls itself for the operand, so prefix operators stack up from the right: "!!x" is a '!'
    // around "!x".
    Node* ParseUnary() {
        DepthGuard guard(*this);
        int pos = Pos();
        switch (T()) {
            case Tok::Add:
            case Tok::Sub:
            case Tok::Not:
            case Tok::Xor:
            case Tok::And:
            case Tok::Tilde: {
                Node* u = New(Kind::Unary, pos);
                u->op = T();
                Next();
                u->x = ParseUnary();
                u->end = u->x->end;
                return u;
            }
            case Tok::Arrow: {
                Next();
                // An arrow before chan starts a type and one before anything else receives a
                // value. The type goes on through ParsePrimarySuffix, so that a conversion such as
                // "<-chan int(x)" can follow it.
                if (T() == Tok::Chan) {
                    // "<-chan T" type, possibly converted: (<-chan int)(x)
                    Next();
                    Node* c = New(Kind::ChanType, pos);
                    c->opPos = pos;
                    c->dir = 2;
                    c->x = ParseType();
                    c->end = c->x->end;
                    return ParsePrimarySuffix(c);
                }
                Node* u = New(Kind::Unary, pos);
                u->op = Tok::Arrow;
                u->x = ParseUnary();
                u->end = u->x->end;
                return u;
            }
            case Tok::Mul: {
                Next();
                // The same Star node stands for a dereference and for a pointer type, as the
                // syntax does not tell them apart. The operand includes its suffixes, so "*p.x"
                // applies the star to p.x.
                Node* s = New(Kind::Star, pos);
                s->x = ParseUnary();
                s->end = s->x->end;
                return s;
            }
            default:
                return ParsePrimary();
        }
    }

    Node* ParseOperand() {
        int pos = Pos();
        switch (T()) {
            case Tok::Ident:
                return ParseIdent();
            case Tok::Int:
            case Tok::Float:
            case Tok::Imag:
            case Tok::Char:
            case Tok::String: {
                Node* n = New(Kind::BasicLit, pos);
                n->op = T();
                n->text = Text(Cur());
                Next();
                n->end = PrevEnd();
                return n;
            }
            case Tok::LParen: {
                Next();
                Node* n = New(Kind::Paren, pos);
                n->opPos = pos;
                // Inside parentheses a '{' can no longer be the body of an if, for or switch. In
                // "if (T{}) == x {" the level goes from -1 to 0, so T{} is read as a literal, and
                // after ')' it is back at -1, so the last brace opens the block.
                exprLev_++;
                n->x = ParseRhsOrType();
                exprLev_--;
                n->closePos = Expect(Tok::RParen);
                n->end = PrevEnd();
                return n;
            }
            case Tok::Func: {
                Next();
                Node* ft = ParseFuncType(pos, false);
                // With a body this is a function literal. Without one the signature is itself the
                // operand, a function type used in a conversion or as an argument.
                if (T() == Tok::LBrace) {
                    Node* f = New(Kind::FuncLit, pos);
                    f->x = ft;
                    // Statements in the body follow the ordinary rule for composite literals, even
                    // when the function literal stands in an if header, where the level is -1.
                    exprLev_++;
                    f->y = ParseBlock();
                    exprLev_--;
                    f->end = PrevEnd();
                    return f;
                }
                return ft;
            }
            case Tok::LBrack:
            case Tok::Struct:
            case Tok::Map:
            case Tok::Chan:
            case Tok::Interface:
            case Tok::Mul:
            case Tok::Arrow:
                return ParseType();
            default:
                ErrorExpected("operand");
                // A Bad node instead of null lets callers go on reading pos and end while the
                // parse unwinds.
                return New(Kind::Bad, pos);
        }
    }
    // Inside parentheses a type may stand where an expression does: (*T)(x), ([]int)(y).
    Node* ParseRhsOrType() { return ParseExpr(); }

    static bool IsTypeName(const Node* x) {
        return x->kind == Kind::Ident || (x->kind == Kind::Selector && x->x->kind == Kind::Ident);
    }
    static bool IsLiteralType(const Node* x) {
        // Says which expressions may be followed by '{' as a composite literal. Calls,
        // parenthesised expressions and pointer types are not among them, so a brace after "f()"
        // ends the expression.
        switch (x->kind) {
            case Kind::Ident:
            case Kind::ArrayType:
            case Kind::StructType:
            case Kind::MapType:
                return true;
            case Kind::Selector:
                return x->x->kind == Kind::Ident;
            case Kind::Index:
                return x->x->kind == Kind::Ident ||
                       (x->x->kind == Kind::Selector && x->x->x->kind == Kind::Ident);
            default:
                return false;
        }
    }

    Node* ParsePrimary() {
        Node* x = ParseOperand();
        return ParsePrimarySuffix(x);
    }

    // Wraps x once for each suffix and starts every wrapper at the position of x. "a.b(c)[d]"
    // becomes an index of a call of a selector, so the outermost node is the last suffix. Any
    // token that is no suffix is left for the caller.
    Node* ParsePrimarySuffix(Node* x) {
        while (!failed_) {
            switch (T()) {
                case Tok::Period: {
                    Next();
                    if (T() == Tok::Ident) {
                        Node* s = New(Kind::Selector, x->pos);
                        s->x = x;
                        s->y = ParseIdent();
                        s->end = PrevEnd();
                        x = s;
                    } else if (T() == Tok::LParen) {
                        Node* a = New(Kind::TypeAssert, x->pos);
                        a->x = x;
                        a->opPos = Pos();
                        Next();
                        // "x.(type)" leaves y null. IsTypeSwitchGuard recognises a type switch by
                        // just that.
                        if (T() == Tok::Type) {
                            Next();
                        } else {
                            a->y = ParseType();
                        }
                        a->closePos = Expect(Tok::RParen);
                        a->end = PrevEnd();
                        x = a;
                    } else {
                        ErrorExpected("selector or type assertion");
                    }
                    break;
                }
                case Tok::LBrack: {
                    x = ParseIndexOrSlice(x);
                    break;
                }
                case Tok::LParen: {
                    Node* c = New(Kind::Call, x->pos);
                    c->x = x;
                    c->opPos = Pos();
                    Next();
                    exprLev_++;
                    while (T() != Tok::RParen && T() != Tok::Eof && !failed_) {
                        c->list.push_back(ParseExprOrType());
                        if (T() == Tok::Ellipsis) {
                            // Records the "..." after an argument; for a call, dir holds the
                            // position of those dots and not a channel direction.
                            c->flag = true;
                            c->dir = Pos();
                            Next();
                        }
                        if (T() != Tok::Comma) break;
                        Next();
                    }
                    exprLev_--;
                    c->closePos = ExpectClosing(Tok::RParen, "argument list");
                    c->end = PrevEnd();
                    x = c;
                    break;
                }
                case Tok::LBrace: {
                    // In a header, where exprLev_ is negative, "if x == T {" must take the brace
                    // as the start of the block, so a bare or qualified type name does not begin a
                    // literal there. Types that cannot be mistaken for a value still do: "for
                    // range []int{1, 2} {" reads the first brace as a literal and the second as
                    // the body. For an instantiated type such as T[int], the name before the
                    // bracket decides.
                    if (IsLiteralType(x) &&
                        (exprLev_ >= 0 || !IsTypeName(x->kind == Kind::Index ? x->x : x))) {
                        x = ParseCompositeLit(x);
                        break;
                    }
                    return x;
                }
                default:
                    return x;
            }
        }
        return x;
    }

    Node* ParseExprOrType() {
        // types in argument lists (make([]int, n), new(struct{})) parse as operands
        return ParseExpr();
    }

    Node* ParseIndexOrSlice(Node* x) {
        // The first part is read before it is known what the brackets mean. A comma after it gives
        // type arguments, a colon a slice, and ']' a plain index. "a[i]" is an Index with one
        // entry, "F[int, string]" one with two, and "a[:n]" a Slice with y null and z set to n.
        int lbrack = Pos();
        Next();
        exprLev_++;
        Node* idx[3] = {nullptr, nullptr, nullptr};
        int ncolons = 0;
        if (T() != Tok::Colon) idx[0] = ParseRhsOrType();
        std::vector<Node*> more;
        if (T() == Tok::Comma) {
            // type arguments of an instantiation
            while (T() == Tok::Comma && !failed_) {
                Next();
                // Allows a trailing comma, as in "F[int,]".
                if (T() == Tok::RBrack) break;
                more.push_back(ParseType());
            }
        } else {
            // Takes at most two colons; a third is left for Expect to report. The slot used is the
            // number of colons seen so far, so in "a[i:j:k]" j goes to idx[1] and k to idx[2], and
            // a part that is left out stays null.
            while (T() == Tok::Colon && ncolons < 2 && !failed_) {
                ncolons++;
                Next();
                if (T() != Tok::Colon && T() != Tok::RBrack && T() != Tok::Eof)
                    idx[ncolons] = ParseRhs();
            }
        }
        exprLev_--;
        int rbrack = Expect(Tok::RBrack);
        if (ncolons > 0) {
            Node* s = New(Kind::Slice, x->pos);
            s->x = x;
            s->y = idx[0];
            s->z = idx[1];
            s->w = idx[2];
            s->flag = ncolons == 2;
            // Only the first part of the three-index form may be left out: "a[:j:k]" is valid,
            // "a[::k]" and "a[i:j:]" are not.
            if (s->flag && (idx[1] == nullptr || idx[2] == nullptr)) {
                Fail(rbrack, idx[1] == nullptr ? "middle index required in 3-index slice"
                                               : "final index required in 3-index slice");
            }
            s->opPos = lbrack;
            s->closePos = rbrack;
            s->end = PrevEnd();
            return s;
        }
        if (idx[0] == nullptr) {
            Fail(rbrack, "expected operand, found ']'");
        }
        Node* n = New(Kind::Index, x->pos);
        n->x = x;
        n->list.push_back(idx[0]);
        for (Node* m : more) n->list.push_back(m);
        n->opPos = lbrack;
        n->closePos = rbrack;
        n->end = PrevEnd();
        return n;
    }

    // An element may leave out its type when the outer literal implies it, as the inner braces in
    // "[][]int{{1}, {2}}" do.
    Node* ParseElement() {
        if (T() == Tok::LBrace) return ParseCompositeLit(nullptr);
        return ParseExpr();
    }

    // type is null for an element without its own type, and the node then starts at the brace.
    Node* ParseCompositeLit(Node* type) {
        DepthGuard guard(*this);
        Node* n = New(Kind::CompositeLit, type ? type->pos : Pos());
        n->x = type;
        n->opPos = Expect(Tok::LBrace);
        exprLev_++;
        while (T() != Tok::RBrace && T() != Tok::Eof && !failed_) {
            Node* e = ParseElement();
            // The value just read turns out to be a key. Keys and values are both read by
            // ParseElement, so either may be a literal without a type, as in "map[P]int{{1, 2}:
            // 3}".
            if (T() == Tok::Colon) {
                Node* kv = New(Kind::KeyValue, e->pos);
                kv->opPos = Pos();
                Next();
                kv->x = e;
                kv->y = ParseElement();
                kv->end = kv->y->end;
                e = kv;
            }
            n->list.push_back(e);
            if (T() != Tok::Comma) break;
            Next();
        }
        exprLev_--;
        // Reports a last element on its own line that has no comma after it.
        n->closePos = ExpectClosing(Tok::RBrace, "composite literal");
        n->end = PrevEnd();
        return n;
    }

    std::vector<Node*> ParseExprList() {
        std::vector<Node*> list{ParseExpr()};
        while (T() == Tok::Comma && !failed_) {
            Next();
            list.push_back(ParseExpr());
        }
        return list;
    }

    // ---- statements
    enum class Mode { Basic, LabelOk, RangeOk };

    // Reads an expression, assignment, send, or increment, and leaves the semicolon to the caller.
    // mode adds what is allowed only in some places: LabelOk, used by ParseStmt, admits labels,
    // and RangeOk, used for the first part of a for header, admits range clauses. A label is the
    // exception to the semicolon rule, as the statement after it takes its own.
    Node* ParseSimpleStmt(Mode mode) {
        int pos = Pos();
        // "for range x" has no variables, so x and y stay as New left them. The node is unfinished
        // here: ParseFor moves its start to the for keyword and adds the body and the end.
        if (mode == Mode::RangeOk && T() == Tok::Range) {
            Node* r = New(Kind::RangeStmt, pos);
            r->opPos = pos;
            Next();
            r->z = ParseExpr();
            return r;
        }
        std::vector<Node*> lhs = ParseExprList();
        Tok t = T();
        if (IsAssignOp(t)) {
            int opPos = Pos();
            Next();
            // The operator is already consumed when range is found. op keeps whether it was '=' or
            // ':=', and opPos is the position of the range keyword, not of the operator.
            if (mode == Mode::RangeOk && T() == Tok::Range &&
                (t == Tok::Assign || t == Tok::Define)) {
                Node* r = New(Kind::RangeStmt, pos);
                r->opPos = Pos();
                r->op = t;
                Next();
                r->x = lhs[0];
                if (lhs.size() > 1) r->y = lhs[1];
                if (lhs.size() > 2)
                    Fail(lhs[2]->pos, "range clause permits at most two iteration variables");
                r->z = ParseExpr();
                return r;
            }
            if (t == Tok::Define) {
                // A new variable must be a plain name, so "a.b := 1" and "a[0] := 1" are errors.
                for (Node* x : lhs) {
                    if (x->kind != Kind::Ident) {
                        Fail(x->pos, "expected identifier on left side of :=");
                        break;
                    }
                }
            }
            Node* a = New(Kind::AssignStmt, pos);
            a->op = t;
            a->opPos = opPos;
            a->list = lhs;
            // The numbers of expressions on the two sides are not compared, since "a, b = f()" is
            // valid syntax and the rest depends on types.
            a->list2 = ParseExprList();
            a->end = PrevEnd();
            return a;
        }
        // Without an assignment operator a list has no meaning as a statement, so "a, b" alone is
        // an error.
        if (lhs.size() > 1) {
            ErrorExpected("1 expression");
            return New(Kind::Bad, pos);
        }
        Node* x = lhs[0];
        switch (t) {
            case Tok::Colon:
                // In the other modes, and after anything but a plain name, the colon stays unread.
                // A select case depends on this: in "case <-c:" the colon ends the case and is
                // consumed by ParseStmt.
                if (mode == Mode::LabelOk && x->kind == Kind::Ident) {
                    Node* l = New(Kind::LabeledStmt, pos);
                    l->opPos = Pos();
                    Next();
                    l->x = x;
                    // a label at the end of a block labels an empty statement
                    if (T() == Tok::RBrace) {
                        l->y = New(Kind::EmptyStmt, Pos());
                        l->y->flag = true;
                    } else {
                        l->y = ParseStmt();
                    }
                    l->end = PrevEnd();
                    return l;
                }
                break;
            case Tok::Arrow: {
                Node* s = New(Kind::SendStmt, pos);
                s->opPos = Pos();
                Next();
                s->x = x;
                s->y = ParseExpr();
                s->end = PrevEnd();
                return s;
            }
            case Tok::Inc:
            case Tok::Dec: {
                Node* s = New(Kind::IncDecStmt, pos);
                s->op = t;
                s->opPos = Pos();
                Next();
                s->x = x;
                s->end = PrevEnd();
                return s;
            }
            default:
                break;
        }
        Node* s = New(Kind::ExprStmt, pos);
        s->x = x;
        s->end = x->end;
        return s;
    }

    // Leaves the semicolon after '}' alone, because ParseIf has to look for else there and
    // function literals go on as expressions.
    Node* ParseBlock() {
        DepthGuard guard(*this);
        Node* b = New(Kind::BlockStmt, Pos());
        b->opPos = Expect(Tok::LBrace);
        b->list = ParseStmtList();
        b->closePos = Expect(Tok::RBrace);
        b->end = PrevEnd();
        return b;
    }

    // Stops at case and default as well as at '}', so the same loop serves blocks and the bodies
    // of clauses. The token it stops at is left for the caller.
    std::vector<Node*> ParseStmtList() {
        std::vector<Node*> list;
        while (T() != Tok::Case && T() != Tok::Default && T() != Tok::RBrace && T() != Tok::Eof &&
               !failed_) {
            Node* s = ParseStmt();
            if (s) list.push_back(s);
        }
        return list;
    }

    // Consumes the statement together with its terminator, so ParseStmtList can call it again
    // directly. Returns null only for a token that cannot begin a statement, and the error is then
    // already recorded.
    Node* ParseStmt() {
        DepthGuard guard(*this);
        int pos = Pos();
        switch (T()) {
            case Tok::Const:
            case Tok::Type:
            case Tok::Var: {
                Node* d = New(Kind::DeclStmt, pos);
                // ParseGenDecl takes the semicolon itself; a second ExpectSemi here would demand
                // another one.
                d->x = ParseGenDecl();
                d->end = PrevEnd();
                return d;
            }
            case Tok::Ident:
            case Tok::Int:
            case Tok::Float:
            case Tok::Imag:
            case Tok::Char:
            case Tok::String:
            case Tok::Func:
            case Tok::LParen:
            case Tok::LBrack:
            case Tok::Struct:
            case Tok::Map:
            case Tok::Chan:
            case Tok::Interface:
            case Tok::Add:
            case Tok::Sub:
            case Tok::Mul:
            case Tok::And:
            case Tok::Xor:
            case Tok::Arrow:
            case Tok::Not: {
                Node* s = ParseSimpleStmt(Mode::LabelOk);
                // The statement after a label has already taken the semicolon, so asking again
                // would fail on "L: x = 1" when another statement follows.
                if (s->kind != Kind::LabeledStmt) ExpectSemi();
                return s;
            }
            case Tok::Go:
            case Tok::Defer: {
                Node* s = New(T() == Tok::Go ? Kind::GoStmt : Kind::DeferStmt, pos);
                Next();
                s->x = ParseExpr();
                s->end = PrevEnd();
                // The syntax asks for a call. A parenthesised expression is let through too, and
                // what it contains is not looked at.
                if (s->x->kind != Kind::Call && s->x->kind != Kind::Paren) {
                    Fail(s->x->pos, std::string("function must be invoked in ") +
                                        (s->kind == Kind::GoStmt ? "go" : "defer") + " statement");
                }
                ExpectSemi();
                return s;
            }
            case Tok::Return: {
                Node* s = New(Kind::ReturnStmt, pos);
                Next();
                // A bare return is followed directly by its semicolon or by the closing brace, and
                // its list stays empty.
                if (T() != Tok::Semicolon && T() != Tok::RBrace) s->list = ParseExprList();
                s->end = PrevEnd();
                ExpectSemi();
                return s;
            }
            case Tok::Break:
            case Tok::Continue:
            case Tok::Goto:
            case Tok::Fallthrough: {
                Node* s = New(Kind::BranchStmt, pos);
                s->op = T();
                Next();
                // A label can follow break, continue and goto, but not fallthrough. Whether goto
                // has one is not checked here.
                if (s->op != Tok::Fallthrough && T() == Tok::Ident) s->x = ParseIdent();
                s->end = PrevEnd();
                ExpectSemi();
                return s;
            }
            case Tok::LBrace: {
                Node* b = ParseBlock();
                ExpectSemi();
                return b;
            }
            case Tok::If: {
                Node* s = ParseIf();
                ExpectSemi();
                return s;
            }
            case Tok::Switch: {
                Node* s = ParseSwitch();
                ExpectSemi();
                return s;
            }
            case Tok::Select: {
                Node* s = New(Kind::SelectStmt, pos);
                Next();
                Node* b = New(Kind::BlockStmt, Pos());
                b->opPos = Expect(Tok::LBrace);
                while ((T() == Tok::Case || T() == Tok::Default) && !failed_) {
                    Node* c = New(Kind::CommClause, Pos());
                    if (T() == Tok::Case) {
                        Next();
                        // Basic mode leaves the colon for the Expect below. For a default clause x
                        // stays null, which is how it differs from a case.
                        c->x = ParseSimpleStmt(Mode::Basic);
                    } else {
                        Next();
                    }
                    c->opPos = Expect(Tok::Colon);
                    c->list2 = ParseStmtList();
                    c->end = PrevEnd();
                    b->list.push_back(c);
                }
                b->closePos = Expect(Tok::RBrace);
                b->end = PrevEnd();
                s->z = b;
                s->end = PrevEnd();
                ExpectSemi();
                return s;
            }
            case Tok::For: {
                Node* s = ParseFor();
                ExpectSemi();
                return s;
            }
            case Tok::Semicolon: {
                Node* e = New(Kind::EmptyStmt, pos);
                // The flag tells an empty statement made by an inserted semicolon from one with a
                // written ';'.
                e->flag = Cur().implicit;
                Next();
                return e;
            }
            default:
                ErrorExpected("statement");
                return nullptr;
        }
    }

    Node* ParseIf() {
        Node* s = New(Kind::IfStmt, Pos());
        Next();
        // A level of -1 makes a brace after a type name open the block. The old level is kept, not
        // assumed to be 0, because the if may stand in a function literal inside brackets.
        int old = exprLev_;
        exprLev_ = -1;
        if (T() == Tok::LBrace) {
            Fail(Pos(), "missing condition in if statement");
            return s;
        }
        Node* init = nullptr;
        Node* cond = nullptr;
        // The first part is only provisionally the init statement. "if x := f(); x > 0 {" has a
        // semicolon, so it stays one and the condition is read next; "if x > 0 {" has none, so it
        // moves over to cond.
        if (T() != Tok::Semicolon) init = ParseSimpleStmt(Mode::Basic);
        if (T() == Tok::Semicolon) {
            Next();
            if (T() == Tok::LBrace) {
                Fail(Pos(), "missing condition in if statement");
                return s;
            }
            Node* c = ParseSimpleStmt(Mode::Basic);
            cond = c;
        } else {
            cond = init;
            init = nullptr;
        }
        // Restored before the body is read, so that composite literals work normally inside the
        // block.
        exprLev_ = old;
        s->x = init;
        // The node keeps the bare expression without its statement wrapper. Anything else in this
        // place, such as "if a = b {", is an error.
        if (cond && cond->kind == Kind::ExprStmt) {
            s->y = cond->x;
        } else if (cond) {
            Fail(cond->pos,
                 "expected boolean expression, found assignment (missing parentheses around "
                 "composite literal?)");
            return s;
        }
        s->z = ParseBlock();
        if (T() == Tok::Else) {
            Next();
            if (T() == Tok::If) {
                // An else-if chain is nested through w. The inner call does not take a semicolon,
                // so only the ParseStmt that read the outermost if does so.
                s->w = ParseIf();
            } else if (T() == Tok::LBrace) {
                s->w = ParseBlock();
            } else {
                ErrorExpected("if statement or block");
            }
        }
        s->end = PrevEnd();
        return s;
    }

    // True for "x.(type)" and "v := x.(type)" with a single variable and a single value. A null
    // statement, as in "switch {", gives false.
    static bool IsTypeSwitchGuard(const Node* s) {
        if (s == nullptr) return false;
        if (s->kind == Kind::ExprStmt) return s->x->kind == Kind::TypeAssert && s->x->y == nullptr;
        if (s->kind == Kind::AssignStmt && s->op == Tok::Define && s->list.size() == 1 &&
            s->list2.size() == 1) {
            return s->list2[0]->kind == Kind::TypeAssert && s->list2[0]->y == nullptr;
        }
        return false;
    }

    Node* ParseSwitch() {
        int pos = Pos();
        Next();
        int old = exprLev_;
        exprLev_ = -1;
        Node* s1 = nullptr;
        Node* s2 = nullptr;
        if (T() != Tok::LBrace) {
            // With a semicolon, what was read first is the init statement and the tag is optional:
            // "switch x := f(); x {" gives both, "switch f(); {" only the init and "switch {"
            // neither.
            if (T() != Tok::Semicolon) s2 = ParseSimpleStmt(Mode::Basic);
            if (T() == Tok::Semicolon) {
                Next();
                s1 = s2;
                s2 = nullptr;
                if (T() != Tok::LBrace) s2 = ParseSimpleStmt(Mode::Basic);
            }
        }
        exprLev_ = old;
        bool typeSwitch = IsTypeSwitchGuard(s2);
        Node* s = New(typeSwitch ? Kind::TypeSwitchStmt : Kind::SwitchStmt, pos);
        s->x = s1;
        // A type switch keeps the whole statement in y, because it may declare a variable. An
        // ordinary switch keeps only the expression.
        if (typeSwitch) {
            s->y = s2;
        } else if (s2) {
            if (s2->kind != Kind::ExprStmt) {
                Fail(s2->pos, "switch expression must be an expression");
                return s;
            }
            s->y = s2->x;
        }
        Node* b = New(Kind::BlockStmt, Pos());
        b->opPos = Expect(Tok::LBrace);
        while ((T() == Tok::Case || T() == Tok::Default) && !failed_) {
            Node* c = New(Kind::CaseClause, Pos());
            if (T() == Tok::Case) {
                Next();
                // A default clause leaves list empty. The body is in list2 for both kinds of
                // clause.
                c->list = typeSwitch ? ParseTypeList() : ParseExprList();
            } else {
                Next();
            }
            c->opPos = Expect(Tok::Colon);
            c->list2 = ParseStmtList();
            c->end = PrevEnd();
            b->list.push_back(c);
        }
        b->closePos = Expect(Tok::RBrace);
        b->end = PrevEnd();
        s->z = b;
        s->end = PrevEnd();
        return s;
    }
    std::vector<Node*> ParseTypeList() {
        // Types are read as expressions, which covers "*T", "[]int" and also nil, a valid case
        // that is not a type.
        std::vector<Node*> list{ParseExpr()};
        while (T() == Tok::Comma && !failed_) {
            Next();
            list.push_back(ParseExpr());
        }
        return list;
    }

    Node* ParseFor() {
        int pos = Pos();
        Next();
        int old = exprLev_;
        exprLev_ = -1;
        Node* s1 = nullptr;
        Node* s2 = nullptr;
        Node* s3 = nullptr;
        bool clause = false;
        if (T() != Tok::LBrace) {
            // Only this first part may be a range clause; the condition and the post statement are
            // read in Basic mode.
            if (T() != Tok::Semicolon) s2 = ParseSimpleStmt(Mode::RangeOk);
            if (T() == Tok::Semicolon && !(s2 && s2->kind == Kind::RangeStmt)) {
                // Remembers that semicolons were written, since "for ; x; {" and "for x {"
                // otherwise fill the node with the same parts.
                clause = true;
                Next();
                s1 = s2;
                s2 = nullptr;
                if (T() != Tok::Semicolon) s2 = ParseSimpleStmt(Mode::Basic);
                // Both semicolons are required once there is one, so "for i := 0; i < n {" fails
                // at the brace.
                if (T() != Tok::Semicolon) {
                    ErrorExpected("';'");
                } else {
                    Next();
                }
                if (T() != Tok::LBrace) s3 = ParseSimpleStmt(Mode::Basic);
            }
        }
        exprLev_ = old;
        if (s2 && s2->kind == Kind::RangeStmt) {
            // ParseSimpleStmt started the node at the first variable or at range; the statement
            // really begins at the for keyword.
            s2->pos = pos;
            s2->w = ParseBlock();
            s2->end = PrevEnd();
            return s2;
        }
        Node* s = New(Kind::ForStmt, pos);
        s->flag = clause;
        s->x = s1;
        if (s2) {
            if (s2->kind != Kind::ExprStmt) {
                Fail(s2->pos, "expected for loop condition");
                return s;
            }
            s->y = s2->x;
        }
        // The post statement stays a whole statement, unlike the condition, as it is usually an
        // assignment or an increment. The body is in w, as it is for a range statement.
        s->z = s3;
        s->w = ParseBlock();
        s->end = PrevEnd();
        return s;
    }

    // ---- declarations
    Node* ParseGenDecl() {
        Node* d = New(Kind::GenDecl, Pos());
        d->op = T();
        Next();
        if (T() == Tok::LParen) {
            d->opPos = Pos();
            Next();
            while (T() != Tok::RParen && T() != Tok::Eof && !failed_) {
                // The number of specs read so far is passed on as the index, so that ParseSpec can
                // tell the first constant of a group from later ones.
                d->list.push_back(ParseSpec(d->op, static_cast<int>(d->list.size())));
                if (T() == Tok::Semicolon) {
                    Next();
                } else if (T() != Tok::RParen) {
                    ErrorExpected("';'");
                }
            }
            d->closePos = Expect(Tok::RParen);
        } else {
            d->list.push_back(ParseSpec(d->op, 0));
        }
        d->end = PrevEnd();
        // For imports the semicolon is left to ParseFile, which calls ExpectSemi itself after each
        // one.
        if (d->op != Tok::Import) ExpectSemi();
        return d;
    }

    // Reads one entry of a declaration, with or without a surrounding group, and leaves the
    // semicolon to ParseGenDecl. index matters only for constants.
    Node* ParseSpec(Tok keyword, int index) {
        int pos = Pos();
        switch (keyword) {
            case Tok::Import: {
                Node* s = New(Kind::ImportSpec, pos);
                // The optional name may also be a dot, which is stored as an Ident node with the
                // text ".".
                if (T() == Tok::Ident || T() == Tok::Period) {
                    Node* name = New(Kind::Ident, Pos());
                    name->text = Text(Cur());
                    Next();
                    name->end = PrevEnd();
                    s->x = name;
                }
                if (T() != Tok::String) {
                    ErrorExpected("import path");
                    return s;
                }
                Node* p = New(Kind::BasicLit, Pos());
                p->op = Tok::String;
                p->text = Text(Cur());
                if (!ValidImportPath(p->text)) {
                    Fail(p->pos, "invalid import path: " + std::string(p->text));
                    return s;
                }
                Next();
                p->end = PrevEnd();
                s->y = p;
                s->end = PrevEnd();
                return s;
            }
            case Tok::Type: {
                Node* s = New(Kind::TypeSpec, pos);
                s->x = ParseIdent();
                if (T() == Tok::LBrack) {
                    // "type T[P any] ..." declares type parameters; "type T [N]E" an array
                    bool params = false;
                    // The cursor is on '[', so Peek(2) is the token after the first name. A
                    // bracket, a period or an arithmetic operator there continues an expression,
                    // as in "[N]", "[pkg.N]" or "[N + 1]", and means an array length. "[P any]",
                    // "[P, Q any]" and "[P ~int]" fall through as type parameters.
                    if (Peek() == Tok::Ident) {
                        Tok after = Peek(2);
                        params = after != Tok::RBrack && after != Tok::Period &&
                                 after != Tok::LParen && after != Tok::Add && after != Tok::Sub &&
                                 after != Tok::Quo && after != Tok::Shl && after != Tok::Shr &&
                                 after != Tok::Rem;
                        if (after == Tok::Mul) {
                            // "[P *C]" is the array length P*C unless a comma or a type literal
                            // after the star makes it a type parameter
                            Tok elem = Peek(3);
                            // "[P *C]" is a length, "[P *C, Q any]" has a comma at the top level,
                            // and "[P *[]int]" has a token after the star that cannot continue a
                            // product of constants.
                            params = CommaBeforeClose() || elem == Tok::LBrack ||
                                     elem == Tok::Struct || elem == Tok::Map || elem == Tok::Chan ||
                                     elem == Tok::Func || elem == Tok::Interface ||
                                     elem == Tok::Tilde;
                        }
                        if (after == Tok::LParen) params = CommaBeforeClose();
                    }
                    // When the bracket does not open type parameters it is left unread, and the
                    // ParseType call below takes it as the start of an array or slice type.
                    if (params) {
                        s->z = ParseParams(true);
                    }
                }
                if (T() == Tok::Assign) {
                    // The '=' marks an alias, "type A = B", as opposed to a new type.
                    s->flag = true;
                    Next();
                }
                s->y = ParseType();
                s->end = PrevEnd();
                return s;
            }
            default: {
                Node* s = New(Kind::ValueSpec, pos);
                s->list = ParseIdentList();
                if (T() != Tok::Assign && T() != Tok::Semicolon && T() != Tok::RParen)
                    s->x = ParseType();
                if (T() == Tok::Assign) {
                    Next();
                    s->list2 = ParseExprList();
                }
                // A variable needs a type or a value. A constant may leave out its value only
                // after the first in a group, where it repeats the previous one, and then it may
                // not give a type: in "const ( A = iota; B )" B is fine, while "B int" is not.
                if (keyword == Tok::Var && s->x == nullptr && s->list2.empty()) {
                    ErrorExpected("type");
                } else if (keyword == Tok::Const && s->list2.empty() &&
                           (index == 0 || s->x != nullptr)) {
                    Fail(Pos(), "missing constant value");
                }
                s->end = PrevEnd();
                return s;
            }
        }
    }

    // At '[': true when a ',' stands at the top level before the matching ']' ("[P (C),]"
    // declares a type parameter where "[N (c)]" is an array length).
    bool CommaBeforeClose() const {
        // The first token is the '[' under the cursor, so depth becomes 1 there and only commas at
        // that depth count. In "[N * f(a, b)]" the comma is at depth 2 and is passed over, and the
        // last bracket brings depth back to 0 and gives false. The cursor does not move.
        int depth = 0;
        for (size_t j = i_; j < toks_.size(); j++) {
            switch (toks_[j].tok) {
                case Tok::LParen:
                case Tok::LBrack:
                case Tok::LBrace:
                    depth++;
                    break;
                case Tok::RParen:
                case Tok::RBrace:
                    depth--;
                    break;
                case Tok::RBrack:
                    if (--depth == 0) return false;
                    break;
                case Tok::Comma:
                    if (depth == 1) return true;
                    break;
                case Tok::Eof:
                    return false;
                default:
                    break;
            }
        }
        return false;
    }

    // An import path is a non-empty string of graphic characters without blanks and without
    // the characters that shells and URLs treat specially.
    static bool ValidImportPath(std::string_view lit) {
        // The text still has its quotes, so anything shorter than two bytes cannot be a complete
        // literal.
        if (lit.size() < 2) return false;
        std::string path;
        std::string_view body = lit.substr(1, lit.size() - 2);
        // A raw string has no escapes and is taken as it stands. In the other form escapes are
        // replaced first, so that an illegal character cannot pass by being written as an escape.
        if (lit[0] == '`') {
            path = std::string(body);
        } else {
            for (size_t i = 0; i < body.size(); i++) {
                char c = body[i];
                if (c != '\\' || i + 1 >= body.size()) {
                    path.push_back(c);
                    continue;
                }
                char e = body[++i];
                if (e == 'x' && i + 2 < body.size()) {
                    path.push_back(static_cast<char>(
                        std::stoi(std::string(body.substr(i + 1, 2)), nullptr, 16)));
                    // For a body of "\x41" the x is at index 1 and the digits are at 2 and 3. This
                    // leaves i on the second digit, and the loop's own increment moves past it.
                    i += 2;
                } else if (e == 'n') {
                    path.push_back('\n');
                } else if (e == 't') {
                    path.push_back('\t');
                } else {
                    path.push_back(e);
                }
            }
        }
        if (path.empty()) return false;
        static constexpr std::string_view kIllegal = "!\"#$%&'()*,:;<=>?[\\]^{|}`";
        for (size_t i = 0; i < path.size(); i++) {
            unsigned char c = static_cast<unsigned char>(path[i]);
            // Rejects blanks and all control characters, including the zero byte, together with
            // the listed punctuation. The byte is unsigned, as otherwise values from 0x80 up could
            // compare as negative and be refused here.
            if (c <= ' ' || c == 0x7f ||
                kIllegal.find(static_cast<char>(c)) != std::string_view::npos)
                return false;
            if (c >= 0x80) {
                // multi-byte runes must be well formed
                int len = (c & 0xE0) == 0xC0   ? 2
                          : (c & 0xF0) == 0xE0 ? 3
                          : (c & 0xF8) == 0xF0 ? 4
                                               : 0;
                // The first byte gives the length of the sequence. A continuation byte in first
                // place gives 0 and is refused, as is a sequence cut off by the end of the path.
                if (len == 0 || i + static_cast<size_t>(len) > path.size()) return false;
                // Every further byte must have the form 10xxxxxx. "C3 A9" has length 2, and its
                // second byte masks to 80, so it passes.
                for (int k = 1; k < len; k++) {
                    if ((static_cast<unsigned char>(path[i + static_cast<size_t>(k)]) & 0xC0) !=
                        0x80)
                        return false;
                }
                // These three bytes are the replacement character U+FFFD, which stands for text
                // that could not be decoded.
                if (path.compare(i, 3, "\xEF\xBF\xBD") == 0) return false;
                // Moves to the last byte of the sequence; the loop adds the final step.
                i += static_cast<size_t>(len - 1);
            }
        }
        return true;
    }

    // The receiver goes to x, the name to y, the signature to z and the body to w. x is null for a
    // plain function, and w for one declared without a body.
    Node* ParseFuncDecl() {
        Node* d = New(Kind::FuncDecl, Pos());
        int funcPos = Pos();
        Next();
        if (T() == Tok::LParen) d->x = ParseParams(false);
        d->y = ParseIdent();
        // The name has been consumed by now, so the keyword's position saved earlier is passed in
        // and the signature starts at func.
        d->z = ParseFuncType(funcPos, true);
        // ParseFuncType accepts type parameters whether or not there is a receiver, so the
        // combination has to be refused afterwards.
        if (d->x && d->z->z) Fail(d->z->z->opPos, "method must have no type parameters");
        if (T() == Tok::LBrace) {
            exprLev_++;
            d->w = ParseBlock();
            exprLev_--;
        }
        d->end = PrevEnd();
        ExpectSemi();
        return d;
    }

    // Enforces the order of a Go file: the package clause, then imports, then other declarations.
    // Each declaration method, or the import loop, takes the semicolon, so every turn of the loops
    // starts on a keyword.
    Node* ParseFile() {
        Node* f = New(Kind::File, Pos());
        if (T() != Tok::Package) {
            ErrorExpected("'package'");
            return f;
        }
        f->opPos = Pos();
        Next();
        f->x = ParseIdent();
        ExpectSemi();
        while (T() == Tok::Import && !failed_) f->list.push_back(ParseGenDecl()), ExpectSemi();
        while (T() != Tok::Eof && !failed_) {
            switch (T()) {
                case Tok::Const:
                case Tok::Type:
                case Tok::Var:
                    f->list.push_back(ParseGenDecl());
                    break;
                case Tok::Func:
                    f->list.push_back(ParseFuncDecl());
                    break;
                case Tok::Import:
                    // The import loop has already ended, so an import found here follows another
                    // declaration.
                    Fail(Pos(), "imports must appear before other declarations");
                    break;
                default:
                    ErrorExpected("declaration");
                    break;
            }
        }
        // The file's range runs to the end of the source and not to the last token, so comments
        // after the last declaration fall within it.
        f->end = static_cast<int>(src_.size());
        return f;
    }

    // Only a view; the text must stay alive for as long as the parser uses it.
    std::string_view src_;
    const LineTable& lines_;
    std::vector<Token> toks_;
    Tree& tree_;
    // Index of the current token, always below toks_.size().
    size_t i_ = 0;
    // Below 0 while the header of an if, switch or for is read, 0 or more elsewhere. Each kind of
    // bracket raises it by one for its contents, so one bracket inside a header brings it back to
    // 0. Raising and lowering must stay paired on every path that succeeds.
    int exprLev_ = 0;
    int depth_ = 0;
    // Once set it is never cleared, and loops test it to stop early.
    bool failed_ = false;
    std::string error_;
};

}  // namespace

// Fills tree and returns true, or gives back an error; false is never returned as a value. A scan
// error is passed on before any node is made. The comments are moved into the tree before parsing
// starts, so after a syntax error the tree holds comments and a partial set of nodes and should be
// dropped.
base::Result<bool> Parse(std::string_view src, const LineTable& lines, Tree& tree) {
    ScanResult scanned = TRY(Scan(src, lines));
    tree.comments = std::move(scanned.comments);
    Parser p(src, lines, std::move(scanned.tokens), tree);
    if (!p.Run()) return base::Error::New(p.ErrorText(), base::ErrorCode::Malformed);
    return true;
}

}  // namespace zelko::goformat::internal
