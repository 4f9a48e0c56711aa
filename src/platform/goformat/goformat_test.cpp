/*
 * Feeds Go source text to the formatter and checks what comes back, either the canonical text or
 * an error code with its message. A table of layout rows drives one loop that formats the input
 * and then the expected text itself, so a row tests both the layout and its stability. A second
 * table pairs broken sources with full error messages. The remaining tests cover very deep nesting
 * and the last check on the printed text, which is called directly. The tests share only constant
 * data, so they can run in any order.
 */
#include "platform/goformat/goformat.h"

#include <gtest/gtest.h>

#include <string>

#include "base/testing.h"
#include "platform/goformat/internal/syntax.h"

namespace zelko::goformat {
namespace {

using base::testing::HasError;
using base::testing::IsOkAndHolds;

// A row holds plain pointers to string literals, which live as long as the program, so nothing
// here owns or frees memory. The text is measured up to its first NUL when it becomes a string or
// a view, so a source with a NUL byte inside would be cut short.
struct LayoutCase {
    // Used only as a label in failure output. Two rows with the same name would still both run,
    // but a failure could not be told apart by its trace.
    const char* name;
    // The raw string starts on the same line as its package clause, so the text has no leading
    // newline, and its last newline comes before the closing delimiter. Tabs and blanks inside are
    // part of the test: an editor that converts them changes the input.
    const char* src;
    // Compared byte for byte, and also used as input, so it must be valid Go by itself. In
    // TrailingCommentsAlign, "bcdef := 2" is 10 wide and the column gets one more, 11, so "a :=
    // 1", 6 wide, is followed by 5 blanks.
    const char* want;  // gofmt's output for src
};

// Each expected text is what gofmt (Go 1.19) prints for the input.
const LayoutCase kLayoutCases[] = {
    {"BlocksAndElse",
     R"go(package p
func f(x bool){
if x{
return
}else{
g()
}
}
)go",
     R"go(package p

func f(x bool) {
	if x {
		return
	} else {
		g()
	}
}
)go"},
    {"BinarySpacingByPrecedence",
     R"go(package p
func f() {
x = a*b+c
y = a + b
z = a * b
g(a + b, c)
_ = s[i + 1]
_ = s[a+1:b]
_ = x<<2 | y
_ = -x - -y
}
)go",
     R"go(package p

func f() {
	x = a*b + c
	y = a + b
	z = a * b
	g(a+b, c)
	_ = s[i+1]
	_ = s[a+1 : b]
	_ = x<<2 | y
	_ = -x - -y
}
)go"},
    {"StructFieldsTagsAndComments",
     R"go(package p
type T struct {
a int // first
longer string `json:"l"`
E
*F // embedded
}
)go",
     R"go(package p

type T struct {
	a      int    // first
	longer string `json:"l"`
	E
	*F // embedded
}
)go"},
    {"ConstAndVarGroups",
     R"go(package p
const (
a = 1
bcd = 2 // two
e int = 3
)
var (
x int
yy = "s"
)
)go",
     R"go(package p

const (
	a       = 1
	bcd     = 2 // two
	e   int = 3
)

var (
	x  int
	yy = "s"
)
)go"},
    {"KeyValueLiterals",
     R"go(package p
var m = map[string]int{
"a": 1,
"bcd": 2,
"efghij": 3}
var s = []T{{1, 2}, {3, 4},
}
)go",
     R"go(package p

var m = map[string]int{
	"a":      1,
	"bcd":    2,
	"efghij": 3}
var s = []T{{1, 2}, {3, 4}}
)go"},
    {"TrailingCommentsAlign",
     R"go(package p
func f() {
a := 1 // one
bcdef := 2 // two

x := 3 // after a blank line
}
)go",
     R"go(package p

func f() {
	a := 1     // one
	bcdef := 2 // two

	x := 3 // after a blank line
}
)go"},
    {"BlankLinesAndSemicolons",
     R"go(package p



func f() { a := 1; b := 2; _, _ = a, b }



func g() {
a := 1; b := 2



_ = a + b
}
)go",
     R"go(package p

func f() { a := 1; b := 2; _, _ = a, b }

func g() {
	a := 1
	b := 2

	_ = a + b
}
)go"},
    {"ParenthesesInControlClauses",
     R"go(package p
func f() {
if (x) {
}
for (i < n) {
}
switch (v) {
}
if (T{}) == x {
}
}
)go",
     R"go(package p

func f() {
	if x {
	}
	for i < n {
	}
	switch v {
	}
	if (T{}) == x {
	}
}
)go"},
    {"Generics",
     R"go(package p
type List[T any] struct { next *List[T]; val T }
func Map[T, U any](s []T, f func(T) U) []U {
var r []U
for _, v := range s { r = append(r, f(v)) }
return r
}
type Num interface { ~int | ~float64 }
func Sum[N Num](xs ...N) (s N) { for _, x := range xs { s += x }; return }
)go",
     R"go(package p

type List[T any] struct {
	next *List[T]
	val  T
}

func Map[T, U any](s []T, f func(T) U) []U {
	var r []U
	for _, v := range s {
		r = append(r, f(v))
	}
	return r
}

type Num interface{ ~int | ~float64 }

func Sum[N Num](xs ...N) (s N) {
	for _, x := range xs {
		s += x
	}
	return
}
)go"},
    {"SwitchCasesAndLabels",
     R"go(package p
func f(x int) {
outer:
for {
switch x {
case 1, 2:
// one or two
break outer
default:
continue
}
}
select {}
}
)go",
     R"go(package p

func f(x int) {
outer:
	for {
		switch x {
		case 1, 2:
			// one or two
			break outer
		default:
			continue
		}
	}
	select {}
}
)go"},
    {"OneLineFunctionBodies",
     R"go(package p
func a() int { return 1 }
func bb() int { return 2 }
func c() {
}
var f = func(x int) int { return x * 2 }
)go",
     R"go(package p

func a() int  { return 1 }
func bb() int { return 2 }
func c() {
}

var f = func(x int) int { return x * 2 }
)go"},
    {"ImportsAndDocComments",
     R"go(package p

// Doc for f.
import (
"fmt"
  "os"
)

// F prints.
func F() { fmt.Println(os.Args) }
)go",
     R"go(package p

// Doc for f.
import (
	"fmt"
	"os"
)

// F prints.
func F() { fmt.Println(os.Args) }
)go"},
    {"BlockComments",
     R"go(package p

func f() {
	/*
	 * stars
	 */
	x := 1 /* inline */ + 2
	_ = x
}
)go",
     R"go(package p

func f() {
	/*
	 * stars
	 */
	x := 1 /* inline */ + 2
	_ = x
}
)go"},
    {"MultiLineCallsAndLists",
     R"go(package p
func f() {
g(a,
b,
c)
h(
1,
2,
)
return x,
y
}
)go",
     R"go(package p

func f() {
	g(a,
		b,
		c)
	h(
		1,
		2,
	)
	return x,
		y
}
)go"},
    {"DocComments",
     R"go(package p

//no space here
//   three spaces indent
// text after
//
//
// para two
// # Heading
// - bullet one
//   continued
// - bullet two
//  1) first
//  2) second
//     cont
// 10. tenth
//
// Old Heading
//
// after heading para.
//
//	code block
//	  more code
// para three
//go:generate foo
// * star item
// last
func F() {}

// Another Heading Here
//
// text.
func G() {}

// a.
//
//   - x
//
//   - y
//
// done
func H() {}
)go",
     R"go(package p

// no space here
//
//	three spaces indent
//
// text after
//
// para two
// # Heading
//   - bullet one
//     continued
//   - bullet two
//     1) first
//     2) second
//     cont
//     10. tenth
//
// # Old Heading
//
// after heading para.
//
//	code block
//	  more code
//
// para three
// * star item
// last
//
//go:generate foo
func F() {}

// Another Heading Here
//
// text.
func G() {}

// a.
//
//   - x
//
//   - y
//
// done
func H() {}
)go"},
    {"ImportRunsSortedAndDeduplicated",
     R"go(package p

import (
	"os"
	"fmt"
	"os"

	z "b/c"
	"a/b"
)
)go",
     R"go(package p

import (
	"fmt"
	"os"

	"a/b"
	z "b/c"
)
)go"},
    // Comments do not stop the sort: one on an import's line moves with it, and one on a line
    // of its own parts two runs. Of two equal imports the one with a comment stays.
    {"ImportBlocksWithComments",
     R"go(package p

import (
	"os" // exit
	"fmt"
	"os"
	"fmt" // print

	// the second run
	"net"
	b "bufio" /* buf */
	"io"
)

import (
	"strings"
	/* first */ "bytes"
)
)go",
     R"go(package p

import (
	"fmt" // print
	"os"  // exit

	// the second run
	b "bufio" /* buf */
	"io"
	"net"
)

import (
	/* first */ "bytes"
	"strings"
)
)go"},
    // A "/*" doc comment over several lines is laid out as a "//" one is, inside marks on lines
    // of their own; one on a single line and the framed style stay as they are.
    {"BlockDocComments",
     R"go(package p

/*
Doc says hello.
   indented code
Another paragraph with ``quotes''.
*/
func F() {}

/* Starts on the first line
and goes on */
func G() {}

/* One line stays. */
func H() {}

/*
 * A framed comment
 * stays too.
 */
func I() {}
)go",
     R"go(package p

/*
Doc says hello.

	indented code

Another paragraph with “quotes”.
*/
func F() {}

/*
	Starts on the first line

and goes on
*/
func G() {}

/* One line stays. */
func H() {}

/*
 * A framed comment
 * stays too.
 */
func I() {}
)go"},
    {"OneLineStructsAndInterfaces",
     R"go(package p

type A struct{ a int "tag" }
type B struct{ aaaaaaaaaaaaaaaaaaa, bbbbbbbbbbbbbbbbbbbbbbb, ccccccccccccccccccccccc map[string]int }
var x interface{ M() }
var y interface{ interface{ M() } }
func f(interface{ ~int | ~string }) {}
func g[T interface{ ~int }]() {}

var z interface{ VeryLongMethodName(aaaaaaa, bbbbbbb int) (string, error) }
var w interface{ aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.Bbbbbbbbbbbbbbbbbbbbbbb }
var v struct{ a struct{ b, c int; d int } }
var u interface{ ~int | ~string | ~float64 | ~complex128 | ~uint8 | ~int16 }
)go",
     R"go(package p

type A struct {
	a int "tag"
}
type B struct{ aaaaaaaaaaaaaaaaaaa, bbbbbbbbbbbbbbbbbbbbbbb, ccccccccccccccccccccccc map[string]int }

var x interface{ M() }
var y interface{ interface{ M() } }

func f(interface{ ~int | ~string }) {}
func g[T interface{ ~int }]()       {}

var z interface {
	VeryLongMethodName(aaaaaaa, bbbbbbb int) (string, error)
}
var w interface {
	aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.Bbbbbbbbbbbbbbbbbbbbbbb
}
var v struct {
	a struct {
		b, c int
		d    int
	}
}
var u interface {
	~int | ~string | ~float64 | ~complex128 | ~uint8 | ~int16
}
)go"},
    {"QuotesListsAndFlushLeftCode",
     R"go(package p

// Split fields allowing ''quoted'' or ``marked'' text.
//
// Steps:
//
//  1) first
//  2) second
//
// The check:
// if x {
//     y()
// }
// done
func F() {}
)go",
     R"go(package p

// Split fields allowing ”quoted” or “marked” text.
//
// Steps:
//
//  1. first
//  2. second
//
// The check:
//
//	if x {
//	    y()
//	}
//
// done
func F() {}
)go"},
    {"NumberLiteralsAndLabels",
     R"go(package p

var _ = []float64{0X1F, 0B101, 0O17, 1E3, 0x1P-2, 0X1P4, 0e1}
var _ = []complex128{00i, 0_1i, 1.5E2i}

func f() {
L1 /* unused */ :
	for {
	}
}
)go",
     R"go(package p

var _ = []float64{0x1F, 0b101, 0o17, 1e3, 0x1p-2, 0x1p4, 0e1}
var _ = []complex128{0i, 1i, 1.5e2i}

func f() {
L1 /* unused */ :
	for {
	}
}
)go"},
    {"TypeParametersOrArrayLengths",
     R"go(package p

type A [N * M]int
type B[P *C,] int
type C[P (*int),] int
type D[P *[]int] int
type E [N]int
type F[T any, U comparable] struct{}
)go",
     R"go(package p

type A [N * M]int
type B[P *C,] int
type C[P *int,] int
type D[P *[]int] int
type E [N]int
type F[T any, U comparable] struct{}
)go"},
};

TEST(FormatTest, PrintsTheCanonicalLayout) {
    for (const auto& c : kLayoutCases) {
        // Adds the row's name to failures reported until the end of this pass through the loop.
        // Without it a failure would show the same source line whichever row caused it.
        SCOPED_TRACE(c.name);
        // EXPECT rather than ASSERT lets the later rows run after a mismatch. The second call
        // catches a layout that settles only after two runs: in QuotesListsAndFlushLeftCode the
        // marker "1)" becomes "1." on the first pass, and must then stay "1." with the same
        // indentation.
        EXPECT_THAT(Format(c.src), IsOkAndHolds(std::string(c.want)));
        // the canonical layout is a fixed point
        EXPECT_THAT(Format(c.want), IsOkAndHolds(std::string(c.want)));
    }
}

// There is no name field because the source is short enough to label its own failures.
struct ErrorCase {
    // These are ordinary literals, so newlines and raw bytes are written as escapes. A hex escape
    // takes in every hex digit that follows it, so "\xff" must be followed by something else, as
    // the escaped quote does here.
    const char* src;
    // The whole message, with line and column both counted from 1.
    const char* want;
};

TEST(FormatTest, ReportsSyntaxErrorsWithLineAndColumn) {
    // The column marks the exact spot of the problem, not the start of the statement. In "var n =
    // 0189" the number starts at column 9 and the bad digit 8 is at 11. An unterminated string is
    // reported at its opening quote, and a bad escape at the character after the backslash. The
    // end of the file after a final newline still counts on the last line: "func f() {" takes 10
    // columns, the newline is 11, so EOF is 2:12.
    const ErrorCase cases[] = {
        {"package p\nfunc f() {\n", "2:12: expected '}', found 'EOF'"},
        {"package p\nfunc f() { x := }\n", "2:17: expected operand, found '}'"},
        {"package p\nvar x = [3]int{1, 2\n}\n",
         "2:20: missing ',' before newline in composite literal"},
        {"func f() {}\n", "1:1: expected 'package', found 'func'"},
        {"package p\nvar s = \"open\n", "2:9: string literal not terminated"},
        {"package p\n/* never closed\n", "2:1: comment not terminated"},
        {"package p\nvar s = \"a\\qb\"\n", "2:12: unknown escape sequence"},
        {"package p\nvar r = 'ab'\n", "2:9: illegal rune literal"},
        {"package p\nvar n = 0189\n", "2:11: invalid digit '8' in octal literal"},
        {"package p\nvar s = \"\xff\"\n", "2:10: illegal UTF-8 encoding"},
        {"package p\nfunc (T) m[P any]() {}\n", "2:11: method must have no type parameters"},
        {"package p\nimport \"a b\"\n", "2:8: invalid import path: \"a b\""},
        {"package p\nfunc f() { a.b, c := 1, 2 }\n",
         "2:12: expected identifier on left side of :="},
        {"package p\nfunc f() { if x := 1 {} }\n",
         "2:15: expected boolean expression, found assignment (missing parentheses around "
         "composite literal?)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.src);
        auto r = Format(c.src);
        // ASSERT leaves the whole test, so one row that formats without an error also skips the
        // rows after it. It has to stop here because the next line reads the error, which exists
        // only in a failed result.
        ASSERT_THAT(r, HasError(base::ErrorCode::Malformed));
        EXPECT_EQ(r.error().Message(), c.want);
    }
}

// A parser that used stack for every level without a bound could bring down the whole test program
// here, instead of failing one test.
TEST(FormatTest, DeepNestingIsAnErrorNotACrash) {
    // The parentheses balance, so depth is the only thing wrong with this source and no missing
    // ')' can be reported instead.
    std::string src =
        "package p\nvar x = " + std::string(100000, '(') + "1" + std::string(100000, ')') + "\n";
    auto r = Format(src);
    ASSERT_THAT(r, HasError(base::ErrorCode::Malformed));
    // Searches for the phrase only, so the test does not depend on the limit's value or on the
    // position where it is reached.
    EXPECT_NE(r.error().Message().find("exceeded max nesting depth"), std::string::npos)
        << r.error().Message();

    // Braces nest through statements where the parentheses above nest through expressions. A limit
    // counted in only one of the two would pass one half of this test and fail the other.
    std::string blocks =
        "package p\nfunc f() {\n" + std::string(100000, '{') + std::string(100000, '}') + "\n}\n";
    auto b = Format(blocks);
    ASSERT_THAT(b, HasError(base::ErrorCode::Malformed));
    EXPECT_NE(b.error().Message().find("exceeded max nesting depth"), std::string::npos);

    // moderate nesting still formats (nested parentheses collapse to one pair)
    std::string fine =
        "package p\n\nvar x = " + std::string(100, '(') + "1" + std::string(100, ')') + "\n";
    // Of the 100 pairs one remains, unlike in an if or for clause, where the outer pair goes too.
    // The input already has its blank line after the package clause, so the parentheses are the
    // only change.
    EXPECT_THAT(Format(fine), IsOkAndHolds(std::string("package p\n\nvar x = (1)\n")));
}

// Calls the internal check directly, since reaching its failure through Format would take a
// printer that writes broken Go.
TEST(FormatTest, OutputThatDoesNotParseIsRefused) {
    auto bad = internal::AcceptIfParses("package p\nfunc {\n");
    // The code is Internal, not Malformed as for bad input, so a caller can tell a formatter
    // failure from a mistake in the source.
    ASSERT_THAT(bad, HasError(base::ErrorCode::Internal));
    // The parser's own message follows the prefix, and its position refers to the formatted text:
    // "func" and a blank fill columns 1 to 5, so '{' is at 2:6.
    EXPECT_EQ(bad.error().Message(),
              "goformat: the formatted text does not parse: 2:6: expected identifier, found '{'");
    // Text that parses comes back unchanged, as the check does no formatting of its own.
    EXPECT_THAT(internal::AcceptIfParses("package p\n"), IsOkAndHolds(std::string("package p\n")));
}

}  // namespace
}  // namespace zelko::goformat
