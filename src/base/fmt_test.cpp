/*
 * Pins the exact text that Sprintf, Sprint, Sprintln and Errorf give for chosen operands, misuse
 * included. The Sprintf and Sprint tests build a table of actual and expected strings and pass it
 * to ExpectCases, which compares the rows one by one. A table is evaluated in full before its
 * first comparison, so a crash in one row hides the results of the others. The Errorf test also
 * follows the cause chain, since equal text does not show whether an error was wrapped. The tests
 * share no mutable state and can run in any order.
 */
#include "base/fmt.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/duration.h"

namespace zelko::base {
namespace {

// One table row. Both strings are owned, so the row stays valid after the operands of its Sprintf
// call are gone. Rows are filled by position: swapping the two would still compile and only
// mislabel the failure output.
struct Case {
    std::string got;
    std::string want;
};

// EXPECT_EQ does not stop the test, so one run reports every row that differs.
void ExpectCases(const std::vector<Case>& cases) {
    for (size_t i = 0; i < cases.size(); ++i) {
        // A failure is reported at this line rather than at the row, so the index is what leads
        // back to it. It counts from 0, and inserting a row shifts the numbers after it.
        EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i;
    }
}

// Neither a range nor convertible to a string view, so MakeFmtArg reaches its String() branch and
// makes a Stringer. Under a verb that does not fit, the type shows as "object".
struct Point {
    int x, y;
    // Calls Sprintf while an outer Sprintf is still formatting the Point, so these tests also need
    // the formatter to be re-entrant.
    std::string String() const { return Sprintf("(%d,%d)", x, y); }
};

// Has no String(), so MakeFmtArg casts it to its underlying int and Green prints as 2, not by
// name.
enum class Color { Red = 1, Green = 2 };

// Hex is sign and magnitude: -255 gives "-ff", not two's complement. INT64_MIN is here because its
// magnitude does not fit in int64_t. With # and 0 the width counts digits without the prefix, so
// "%#08x" yields ten characters: "0x" and eight digits. A precision sets the minimum digits first
// and blanks fill the rest: "%06.3d" of 7 becomes "007", then "   007".
TEST(SprintfTest, Integers) {
    ExpectCases({
        {Sprintf("%d", 42), "42"},
        {Sprintf("%d", -42), "-42"},
        {Sprintf("%v", int64_t{INT64_MIN}), "-9223372036854775808"},
        {Sprintf("%d", uint64_t{UINT64_MAX}), "18446744073709551615"},
        {Sprintf("%+d", 5), "+5"},
        {Sprintf("% d", 5), " 5"},
        {Sprintf("% d", -5), "-5"},
        {Sprintf("%5d|%-5d|", 42, 42), "   42|42   |"},
        {Sprintf("%05d", -42), "-0042"},
        {Sprintf("%05d", 42), "00042"},
        {Sprintf("%+05d", 42), "+0042"},
        {Sprintf("%-05d|", 42), "42   |"},  // no zeros on the right
        {Sprintf("%.3d", 7), "007"},
        {Sprintf("%6.3d", -7), "  -007"},
        {Sprintf("%06.3d", 7), "   007"},  // precision wins over the 0 flag
        {Sprintf("%.0d|%3.0d|", 0, 0), "|   |"},
        {Sprintf("%x %X", 255, 255), "ff FF"},
        {Sprintf("%#x %#X", 255, 255), "0xff 0XFF"},
        {Sprintf("%x", -255), "-ff"},
        {Sprintf("%02x", 5), "05"},
        {Sprintf("%02X%02X", 0xAB, 0x1), "AB01"},
        {Sprintf("%016X", uint64_t{0xDEADBEEF}), "00000000DEADBEEF"},
        {Sprintf("%#08x", 0x0FFFFFF8), "0x0ffffff8"},  // zeros count toward the digits
        {Sprintf("%#02x", 0xAB), "0xab"},
        {Sprintf("%#02x", 5), "0x05"},
        {Sprintf("%o %#o %O", 8, 8, 8), "10 010 0o10"},
        {Sprintf("%#o", 0), "0"},
        {Sprintf("%b %#b", 5, 5), "101 0b101"},
        {Sprintf("%c|%c|%c", 'A', 0x1EC7, U'⌘'), "A|ệ|⌘"},
        {Sprintf("%c", -1), "\uFFFD"},
        {Sprintf("%q %q %+q", 'x', 0x65E5, 0x65E5), "'x' '日' '\\u65e5'"},
        {Sprintf("%q", '\n'), "'\\n'"},
        {Sprintf("%U", U'⌘'), "U+2318"},
        {Sprintf("%#U", U'⌘'), "U+2318 '⌘'"},
        {Sprintf("%U %#U", 0x41, 0x7), "U+0041 U+0007"},
        {Sprintf("%.6U", 0x41), "U+000041"},
        {Sprintf("%8U|", 0x41), "  U+0041|"},
        {Sprintf("%v", Color::Green), "2"},
        {Sprintf("%#v %#v", 255u, -3), "0xff -3"},
        {Sprintf("%+v", 5), "5"},
    });
}

// MakeFmtArg keeps char out of its signed branch, so a char prints as 0 to 255 whatever its
// signedness on the platform, while int8_t stays signed. char32_t has its own kind: the same value
// prints as a character under %v and as 7879, or hex 1ec7, under %d and %x.
TEST(SprintfTest, ByteAndRuneTypes) {
    ExpectCases({
        {Sprintf("%v %d", 'A', 'A'), "65 65"},  // char is a byte
        {Sprintf("%v", static_cast<uint8_t>(200)), "200"},
        {Sprintf("%v", static_cast<int8_t>(-5)), "-5"},
        {Sprintf("%v|%s|%d|%x", U'ệ', U'ệ', U'ệ', U'ệ'), "ệ|ệ|7879|1ec7"},
        {Sprintf("%q", U'\''), "'\\''"},
        {Sprintf("%3v|", U'x'), "  x|"},
    });
}

// Rounding works on the exact binary value. 12.0625 is representable, so three decimals is a true
// tie between 12.062 and 12.063 and the even digit wins. 0.1f relies on FmtArg::bits being 32: the
// value is stored as a double, whose own shortest form would show the float's error. NaN and
// infinities are padded with blanks even under the 0 flag, and a negative value that rounds to
// zero keeps its sign.
TEST(SprintfTest, Floats) {
    ExpectCases({
        {Sprintf("[%8.3f]", 1.5), "[   1.500]"},
        {Sprintf("[%7.3f]", 12.0625), "[ 12.062]"},  // exact tie: to even
        {Sprintf("%6.2f%%", 12.345), " 12.35%"},     // 12.345 is above the tie in binary
        {Sprintf("%.2f", 2.675), "2.67"},            // 2.675 is below the tie in binary
        {Sprintf("%.0f %.0f %.0f", 0.5, 1.5, 2.5), "0 2 2"},
        {Sprintf("%.1f", 0.05), "0.1"},
        {Sprintf("%f", 3.0), "3.000000"},
        {Sprintf("%F", 3.0), "3.000000"},
        {Sprintf("%.1fM", 1536.0 / 1024), "1.5M"},
        {Sprintf("%5.1f|%-6.1f|", 9.96, 1.25), " 10.0|1.2   |"},
        {Sprintf("%08.3f", -1.5), "-001.500"},
        {Sprintf("%+.1f % .1f", 1.0, 1.0), "+1.0  1.0"},
        {Sprintf("%.3f", -0.0001), "-0.000"},
        {Sprintf("%e", 1234.5678), "1.234568e+03"},
        {Sprintf("%E", 1234.5678), "1.234568E+03"},
        {Sprintf("%.2e", 0.0), "0.00e+00"},
        {Sprintf("%e", 1e-300), "1.000000e-300"},
        {Sprintf("%g", 1e21), "1e+21"},
        {Sprintf("%g", 100000.0), "100000"},
        {Sprintf("%g", 1000000.0), "1e+06"},
        {Sprintf("%g", 0.0001), "0.0001"},
        {Sprintf("%g", 0.00001), "1e-05"},
        {Sprintf("%G", 1e-10), "1E-10"},
        {Sprintf("%.3g", 1234.5678), "1.23e+03"},
        {Sprintf("%.3g", 1.0), "1"},
        {Sprintf("%.10g", 0.1), "0.1"},
        {Sprintf("%#g", 1.0), "1.00000"},
        {Sprintf("%#.0f", 3.0), "3."},
        {Sprintf("%#.3g", 1e7), "1.00e+07"},
        {Sprintf("%v %v %v", 2.0, 0.1, 1.0 / 3), "2 0.1 0.3333333333333333"},
        {Sprintf("%v", 123456789.0), "1.23456789e+08"},
        {Sprintf("%v", 0.1f), "0.1"},  // shortest for a float, not its double
        {Sprintf("%v", -0.0), "-0"},
        {Sprintf("%v", 1e100), "1e+100"},
        {Sprintf("%v", 5e-324), "5e-324"},
        {Sprintf("%.2v", 3.14159), "3.1"},
        {Sprintf("%v %v", std::numeric_limits<double>::infinity(),
                 -std::numeric_limits<double>::infinity()),
         "+Inf -Inf"},
        {Sprintf("%v %f", std::nan(""), std::nan("")), "NaN NaN"},
        {Sprintf("%+v|%5f|%05f", std::nan(""), std::nan(""), std::nan("")), "NaN|  NaN|  NaN"},
        {Sprintf("%+f|%06.1f", std::nan(""), std::numeric_limits<double>::infinity()),
         "+NaN|  +Inf"},
        {Sprintf("%d", 1.5), "%!d(float64=1.5)"},
        {Sprintf("%d", 1.5f), "%!d(float32=1.5)"},
    });
}

// Widths count code points: "nhân" is five bytes but four characters, so "%-12s" adds eight
// blanks. A precision cuts before quoting and padding: "%5.1q" of "abc" takes a, quotes it to
// three characters and adds two blanks. A char literal ends at its first NUL, while a std::string
// keeps its NUL bytes. A null const char* stays Nil, so %s prints a mark.
TEST(SprintfTest, Strings) {
    ExpectCases({
        {Sprintf("%s|%v", "plain", std::string("std")), "plain|std"},
        {Sprintf("%s", std::string_view("view")), "view"},
        {Sprintf("%-12s|", "nhân"), "nhân        |"},
        {Sprintf("%-5s|", "THÔNG TIN"), "THÔNG TIN|"},  // never cut to the width
        {Sprintf("%-12s|", "TIME(µs)"), "TIME(µs)    |"},
        {Sprintf("%8s|", "日本"), "      日本|"},
        {Sprintf("%.2s", "日本語"), "日本"},
        {Sprintf("%5.1s|", "日本語"), "    日|"},
        {Sprintf("%05s", "ab"), "000ab"},
        {Sprintf("%q", "a\"b\n"), "\"a\\\"b\\n\""},
        {Sprintf("%q", "tab\there\x01\x7f"), "\"tab\\there\\x01\\x7f\""},
        {Sprintf("%q", "ệ ⌘"), "\"ệ ⌘\""},
        {Sprintf("%+q", "ệ"), "\"\\u1ec7\""},
        {Sprintf("%#q", "a\"b"), "`a\"b`"},
        {Sprintf("%#q", "a`b"), "\"a`b\""},
        {Sprintf("%q", "\xE6\x97"), "\"\\xe6\\x97\""},  // a cut character, byte by byte
        {Sprintf("%5.1q|", "abc"), "  \"a\"|"},
        {Sprintf("%-8q|", "ab"), "\"ab\"    |"},
        {Sprintf("%-52q|", "fix bug"), "\"fix bug\"" + std::string(43, ' ') + "|"},
        {Sprintf("%#v", "hi"), "\"hi\""},
        {Sprintf("%x", "hi\xff"), "6869ff"},
        {Sprintf("%X", "hi"), "6869"},
        {Sprintf("% x", "abc"), "61 62 63"},
        {Sprintf("%#x", "abc"), "0x616263"},
        {Sprintf("% #x", "abc"), "0x61 0x62 0x63"},
        {Sprintf("%.2x", "abc"), "6162"},
        {Sprintf("%8x|%-8x|", "ab", "ab"), "    6162|6162    |"},
        {Sprintf("%4x|", ""), "    |"},
        {Sprintf("%s", static_cast<const char*>(nullptr)), "%!s(<nil>)"},
        {Sprintf("%d", "x"), "%!d(string=x)"},
        {Sprintf("%s", "a\0b"), "a"},
        {Sprintf("%v", std::string("a\0b", 3)), std::string("a\0b", 3)},
    });
    // Passed as char[16], not as a pointer, so the array branch of MakeFmtArg handles it. The ten
    // bytes after the text are zero, and stopping at the first NUL keeps them out of the output.
    char buf[16] = "buffer";
    EXPECT_EQ(Sprintf("[%s]", buf), "[buffer]");
}

// Each * takes its argument before the value does, so "%*.*f" reads 8, then 3, then 3.14159. A
// negative width means left alignment, but a negative precision is an error. A rejected * argument
// is still consumed: after %!(BADWIDTH) the next argument prints without a width. An oversized
// width written in the format itself ends the verb instead, which leaves the value over as EXTRA.
TEST(SprintfTest, WidthAndPrecisionFromArguments) {
    ExpectCases({
        {Sprintf("%*d", 5, 42), "   42"},
        {Sprintf("%-*d|", 5, 42), "42   |"},
        {Sprintf("%*d|", -5, 42), "42   |"},  // negative width pads on the right
        {Sprintf("%*s", 3, ""), "   "},
        {Sprintf("Zelko Manual%*sPage %d", 52, "", 1),
         "Zelko Manual" + std::string(52, ' ') + "Page 1"},
        {Sprintf("| %-*s |", 6, "héllo"), "| héllo  |"},
        {Sprintf("%.*f", 2, 3.14159), "3.14"},
        {Sprintf("%*.*f|", 8, 3, 3.14159), "   3.142|"},
        {Sprintf("%.*s", -1, "abc"), "%!(BADPREC)abc"},
        {Sprintf("%*d", "x", 1), "%!(BADWIDTH)1"},
        {Sprintf("%*d", size_t{4}, 1), "   1"},
        {Sprintf("%*d", 10000000, 1), "%!(BADWIDTH)1"},
        {Sprintf("%99999999999d", 1), "%!(NOVERB)%!(EXTRA int=1)"},
    });
}

// Marks name the C++ type the argument had: uint32_t and unsigned are usually one type, so both
// show as "uint". For containers the verb goes down to the elements, so the mark appears inside
// the brackets, once per element, key or value. Container names come from the static type, which
// is why an empty map can still print "map[string][]float64". "%5v" of an empty optional shows no
// padding because "<nil>" is already five characters.
TEST(SprintfTest, Misuse) {
    ExpectCases({
        {Sprintf("%d"), "%!d(MISSING)"},
        {Sprintf("%d %s", 1), "1 %!s(MISSING)"},
        {Sprintf("hi", 1, "a"), "hi%!(EXTRA int=1, string=a)"},
        {Sprintf("%d", 1, nullptr), "1%!(EXTRA <nil>)"},
        {Sprintf("%z", 5), "%!z(int=5)"},
        {Sprintf("%ệ", 5), "%!ệ(int=5)"},
        {Sprintf("%t", 1), "%!t(int=1)"},
        {Sprintf("%d", true), "%!d(bool=true)"},
        {Sprintf("%d", nullptr), "%!d(<nil>)"},
        {Sprintf("%v|%5v|", nullptr, std::optional<int>()), "<nil>|<nil>|"},
        {Sprintf("%v", std::optional<int>(3)), "3"},
        {Sprintf("abc%"), "abc%!(NOVERB)"},
        {Sprintf("%-"), "%!(NOVERB)"},
        {Sprintf("100%%"), "100%"},
        {Sprintf("%5%"), "%"},
        {Sprintf("%w", 1), "%!w(int=1)"},
        {Sprintf("%d", static_cast<int16_t>(1), static_cast<uint32_t>(2), int64_t{3}, 4u),
         "1%!(EXTRA uint=2, int64=3, uint=4)"},
        {Sprintf("%d", std::vector<std::string>{"a"}), "[%!d(string=a)]"},
        {Sprintf("%t", std::map<std::string, int>{{"a", 1}}), "map[%!t(string=a):%!t(int=1)]"},
        {Sprintf("x", std::vector<int>{1}, std::map<std::string, std::vector<double>>{}),
         "x%!(EXTRA []int=[1], map[string][]float64=map[])"},
    });
}

// The vector<bool> row covers a range whose iterator yields a proxy: FmtVisitList must convert it
// to the value type before making an argument.
TEST(SprintfTest, Containers) {
    std::vector<int> v{1, 2};
    std::array<std::string, 2> a{"x", "y z"};
    std::list<double> l{1.5, 2};
    // A const array passed by reference keeps its length in its type, so it formats as a list of
    // three rather than as a pointer.
    const int raw[3] = {7, 8, 9};
    // Iteration order of an unordered_map is unspecified, so the expected a, b, c holds only if
    // the formatter sorts the keys itself.
    std::unordered_map<std::string, int> um{{"b", 2}, {"a", 1}, {"c", 3}};
    // Under %q the integer keys are taken as code points: -1 is not one and becomes U+FFFD, and 2
    // is unprintable and becomes '\x02'.
    std::map<int, std::string> m{{2, "two"}, {-1, "neg"}};
    std::vector<std::vector<int>> nested{{1}, {}, {2, 3}};
    ExpectCases({
        {Sprintf("%v", v), "[1 2]"},
        {Sprintf("%v", std::vector<int>{}), "[]"},
        {Sprintf("%d", std::span<const int>(raw)), "[7 8 9]"},
        {Sprintf("%v", raw), "[7 8 9]"},
        {Sprintf("%v", a), "[x y z]"},
        {Sprintf("%q", a), "[\"x\" \"y z\"]"},
        {Sprintf("%v", l), "[1.5 2]"},
        {Sprintf("%x", std::vector<int>{10, 255}), "[a ff]"},
        {Sprintf("%3d", v), "[  1   2]"},  // the width applies to each element
        {Sprintf("%v", nested), "[[1] [] [2 3]]"},
        {Sprintf("%v", std::vector<bool>{true, false}), "[true false]"},
        {Sprintf("%v", um), "map[a:1 b:2 c:3]"},
        {Sprintf("%v", m), "map[-1:neg 2:two]"},
        {Sprintf("%q", m), "map['\uFFFD':\"neg\" '\\x02':\"two\"]"},
        {Sprintf("%v", std::map<std::string, int>{}), "map[]"},
        {Sprintf("%#v", v), "[]int{1, 2}"},
        {Sprintf("%#v", std::map<std::string, int>{{"k", 1}}), "map[string]int{\"k\":1}"},
        {Sprintf("%v", std::vector<Point>{{1, 2}, {3, 4}}), "[(1,2) (3,4)]"},
        {Sprintf("%v", std::vector<std::optional<int>>{1, std::nullopt}), "[1 <nil>]"},
        {Sprintf("unknown product %q (have %v)", "x", std::vector<std::string>{"a", "b"}),
         "unknown product \"x\" (have [a b])"},
    });
}

// An error is cut and padded like a string: "%-6.4v" keeps "disk" and adds two blanks. Durations
// of any unit are converted to nanoseconds, so "%d" of two microseconds prints 2000.
TEST(SprintfTest, ErrorsDurationsPointersAndStringers) {
    Error err = Error::New("disk: object not found", ErrorCode::NotFound);
    int x = 0;
    // A typed null pointer goes through the pointer branch, unlike nullptr itself, which is Nil.
    // That is why %p can print 0x0 here while %v prints <nil>.
    const int* null_ptr = nullptr;
    char addr[32];
    // The address differs from run to run, so the expected text is taken from the C library. Its
    // %p format is implementation-defined, so these rows hold only where it matches Sprintf's
    // form.
    std::snprintf(addr, sizeof addr, "%p", static_cast<const void*>(&x));
    ExpectCases({
        {Sprintf("%v", err), "disk: object not found"},
        {Sprintf("%s|%q", err, err), "disk: object not found|\"disk: object not found\""},
        {Sprintf("%-6.4v|", err), "disk  |"},
        {Sprintf("%d", err), "%!d(error=disk: object not found)"},
        {Sprintf("read: %w", err), "read: disk: object not found"},
        {Sprintf("%v", Duration(1500000000)), "1.5s"},
        {Sprintf("%s|%6v|", std::chrono::milliseconds(250), std::chrono::seconds(90)),
         "250ms| 1m30s|"},
        {Sprintf("%d", std::chrono::microseconds(2)), "2000"},
        {Sprintf("%v", Point{1, -2}), "(1,-2)"},
        {Sprintf("%8s|%q", Point{1, 2}, Point{3, 4}), "   (1,2)|\"(3,4)\""},
        {Sprintf("%d", Point{1, 2}), "%!d(object=(1,2))"},
        {Sprintf("%p", &x), addr},
        {Sprintf("%v", &x), addr},
        {Sprintf("%v|%p", null_ptr, null_ptr), "<nil>|0x0"},
        {Sprintf("%s", &x), std::string("%!s(pointer=") + addr + ")"},
    });
}

// Combines padding, escapes and several verbs in one format. The percent sign in "k%2F" arrives
// through an argument and must not be parsed as a verb. In the colored row the width covers only
// the number, not the escape sequences around it.
TEST(SprintfTest, SystemFormats) {
    ExpectCases({
        {Sprintf("[%8.3f] %-5s %-12s %s\n", 12.3456, "INFO", "svchost", "ready"),
         "[  12.346] INFO  svchost      ready\n"},
        {Sprintf("[%7.3f]", 0.0), "[  0.000]"},
        {Sprintf("%-12d %-8d %-10s %-30s %s\n", 1, 0, "kernel", "call", ""),
         "1            0        kernel     call                           \n"},
        {Sprintf("%d %s %s %t\n", 7, "put", "k%2F", false), "7 put k%2F false\n"},
        {Sprintf("mismatch at offset %d (got %#02x, want %#02x)", 4096, 0x0, 0xff),
         "mismatch at offset 4096 (got 0x00, want 0xff)"},
        {Sprintf("  #%-3d %-12q %s\n", 2, "task", "a, b"), "  #2   \"task\"       a, b\n"},
        {Sprintf("\33[90m%*d\33[0m  %s\n", 2, 7, "x"), "\33[90m 7\33[0m  x\n"},
        {Sprintf("user %q already exists", "bob"), "user \"bob\" already exists"},
    });
}

// In Sprint("a", 1, 2, "b", 3) only the pair 1 and 2 has no string on either side, so it gets the
// only blank. Sprintln puts one between strings too.
TEST(SprintTest, BlanksBetweenOperands) {
    ExpectCases({
        {Sprint(), ""},
        {Sprint("a", "b"), "ab"},
        {Sprint(1, 2), "1 2"},
        {Sprint("a", 1, 2, "b", 3), "a1 2b3"},
        {Sprint(1.5, true, std::vector<int>{1}), "1.5 true [1]"},
        {Sprintln(), "\n"},
        {Sprintln("a", "b", 1), "a b 1\n"},
        {Sprintln(Error::New("x: y")), "x: y\n"},
    });
}

// Checks text and chain separately, since an error can carry the cause's message without being
// linked to it.
TEST(ErrorfTest, WrapsTheCause) {
    Error sentinel = Error::New("db: not found", ErrorCode::NotFound);
    Error other = Error::New("db: closed", ErrorCode::Closed);
    // The %w is the second verb, so this also shows that the cause is found by its verb and not by
    // its position among the arguments.
    Error err = Errorf("load %q: %w", "users", sentinel);
    EXPECT_EQ(err.Message(), "load \"users\": db: not found");
    EXPECT_TRUE(err.Is(sentinel));
    EXPECT_FALSE(err.Is(other));
    // Errorf is given no code, so NotFound can only have come from the wrapped error.
    EXPECT_EQ(err.Code(), ErrorCode::NotFound);

    // Wrapping again keeps the chain.
    Error outer = Errorf("boot: %w", err);
    EXPECT_EQ(outer.Message(), "boot: load \"users\": db: not found");
    EXPECT_TRUE(outer.Is(sentinel));
    // The intermediate error must be found as well as the innermost one, so wrapping may not skip
    // a link.
    EXPECT_TRUE(outer.Is(err));

    // %v prints the same text but does not wrap.
    Error plain = Errorf("boot: %v", sentinel);
    EXPECT_EQ(plain.Message(), "boot: db: not found");
    EXPECT_FALSE(plain.Is(sentinel));

    // The first %w is the cause.
    Error two = Errorf("%w; %w", other, sentinel);
    EXPECT_EQ(two.Message(), "db: closed; db: not found");
    EXPECT_TRUE(two.Is(other));

    // %w with something other than an Error leaves the wrapped pointer null: the text gets the
    // usual mark and the result is an error without a cause.
    Error bad = Errorf("x: %w", 5);
    EXPECT_EQ(bad.Message(), "x: %!w(int=5)");
    EXPECT_EQ(bad.Cause(), nullptr);
    // Without arguments Errorf takes its own branch, because an argument array of size zero is not
    // valid C++.
    EXPECT_EQ(Errorf("static text").Message(), "static text");
}

}  // namespace
}  // namespace zelko::base
