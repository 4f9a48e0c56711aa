#pragma once
// The Go syntax tree shared by the scanner, the parser and the printer: tokens with their
// byte offsets, comments in source order, and one node record for every construct.

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zelko::goformat::internal {

enum class Tok : uint8_t {
    Eof,
    Ident,
    Int,
    Float,
    Imag,
    Char,
    String,
    // operators
    Add,
    Sub,
    Mul,
    Quo,
    Rem,
    And,
    Or,
    Xor,
    Shl,
    Shr,
    AndNot,
    AddAssign,
    SubAssign,
    MulAssign,
    QuoAssign,
    RemAssign,
    AndAssign,
    OrAssign,
    XorAssign,
    ShlAssign,
    ShrAssign,
    AndNotAssign,
    LAnd,
    LOr,
    Arrow,
    Inc,
    Dec,
    Eql,
    Lss,
    Gtr,
    Assign,
    Not,
    Neq,
    Leq,
    Geq,
    Define,
    Ellipsis,
    LParen,
    LBrack,
    LBrace,
    Comma,
    Period,
    RParen,
    RBrack,
    RBrace,
    Semicolon,
    Colon,
    Tilde,
    // keywords
    Break,
    Case,
    Chan,
    Const,
    Continue,
    Default,
    Defer,
    Else,
    Fallthrough,
    For,
    Func,
    Go,
    Goto,
    If,
    Import,
    Interface,
    Map,
    Package,
    Range,
    Return,
    Select,
    Struct,
    Switch,
    Type,
    Var,
};

std::string_view TokText(Tok t);
// Binary precedence (1 to 5), 0 for a token that is no binary operator.
int Precedence(Tok t);
bool IsAssignOp(Tok t);

struct Token {
    Tok tok = Tok::Eof;
    bool implicit = false;  // a semicolon that a newline or the end of the file made
    int pos = 0;            // byte offset of the first byte
    int end = 0;            // byte offset past the last byte
};

struct Comment {
    int pos = 0;
    int end = 0;
    bool line = false;        // "//" rather than "/*"
    bool afterToken = false;  // on the line where the token before it starts
};

// Byte offsets to lines and columns (both from 1).
class LineTable {
  public:
    explicit LineTable(std::string_view src);
    int Line(int offset) const;
    int Column(int offset) const;

  private:
    std::vector<int> starts_;
};

// Scans the whole source; the first error ends the scan.
struct ScanResult {
    std::vector<Token> tokens;  // ends with Eof
    std::vector<Comment> comments;
};
base::Result<ScanResult> Scan(std::string_view src, const LineTable& lines);

enum class Kind : uint8_t {
    // expressions
    Bad,
    Ident,
    BasicLit,
    CompositeLit,
    FuncLit,
    Paren,
    Selector,
    Index,
    Slice,
    TypeAssert,
    Call,
    Star,
    Unary,
    Binary,
    KeyValue,
    Ellipsis,
    // types
    ArrayType,
    StructType,
    FuncType,
    InterfaceType,
    MapType,
    ChanType,
    // pieces
    Field,
    FieldList,
    // statements
    DeclStmt,
    EmptyStmt,
    LabeledStmt,
    ExprStmt,
    SendStmt,
    IncDecStmt,
    AssignStmt,
    GoStmt,
    DeferStmt,
    ReturnStmt,
    BranchStmt,
    BlockStmt,
    IfStmt,
    CaseClause,
    SwitchStmt,
    TypeSwitchStmt,
    CommClause,
    SelectStmt,
    ForStmt,
    RangeStmt,
    // declarations
    ImportSpec,
    ValueSpec,
    TypeSpec,
    GenDecl,
    FuncDecl,
    File,
};

// One node of the tree. Which members a kind uses is written beside each kind's parser;
// lists hold children in source order.
struct Node {
    Kind kind = Kind::Bad;
    Tok op = Tok::Eof;  // operator, literal kind, declaration keyword, branch keyword
    int pos = 0;        // first byte
    int end = 0;        // past the last byte
    int opPos = 0;      // position of the operator / keyword / opening delimiter
    int closePos = 0;   // closing delimiter (rbrace, rparen, rbrack), or 0
    std::string_view text;
    Node* x = nullptr;         // first child (operand, type, init, key, name...)
    Node* y = nullptr;         // second child
    Node* z = nullptr;         // third child
    Node* w = nullptr;         // fourth child (body of for, else of if...)
    std::vector<Node*> list;   // elements, arguments, statements, specs, names
    std::vector<Node*> list2;  // right-hand sides, values, type parameters
    bool flag = false;         // slice3, define in range, variadic call, channel direction...
    int dir = 0;               // chan: 1 send-only, 2 receive-only, 3 both
};

struct Tree {
    std::deque<Node> nodes;
    Node* file = nullptr;
    std::vector<Comment> comments;
};

// Parses a Go source file; errors read "line:col: message".
base::Result<bool> Parse(std::string_view src, const LineTable& lines, Tree& tree);

// Prints a parsed file in the canonical layout.
std::string Print(std::string_view src, const LineTable& lines, const Tree& tree);

// Returns `out` when it parses as a Go file, and an error naming the syntax error otherwise:
// printed text replaces a file only when it parses again.
base::Result<std::string> AcceptIfParses(std::string out);

// The canonical form of a doc comment given as its "//" lines or as one "/*" comment, line by
// line; empty when the comment stays as it is.
std::vector<std::string> FormatDocComment(const std::vector<std::string_view>& comments);

// Aligns the cells of printed text: '\t' and '\v' end cells, '\f' ends a line and every
// column block, 0xFF brackets text that is never split into cells.
std::string AlignColumns(std::string_view text);

}  // namespace zelko::goformat::internal
