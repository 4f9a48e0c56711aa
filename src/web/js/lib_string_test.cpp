#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "web/js/convert.h"
#include "web/js/js_testing.h"
#include "web/js/vm.h"

namespace zelko::js {
namespace {

using testing::evalCase;
using testing::run;
using testing::runTable;

// The UTF-8 texts the cases below use, spelt out because C++ hex escapes run on.
const std::string kCapAtilde = "\xC3\x83";             // U+00C3, the character of byte 0xC3
// Stands in for a byte that is no valid UTF-8 by itself once an operation has to work on
// characters, such as case mapping or a split on ''. It takes three bytes, so such an operation
// can make a text longer.
const std::string kReplacement = "\xEF\xBF\xBD";       // U+FFFD
// The bytes C3 and A9: cutting after the first leaves a stray 0xC3, which is how the rows build
// malformed text.
const std::string kEAcute = "\xC3\xA9";                // U+00E9
// Upper-casing leaves this letter as it is rather than turning it into SS.
const std::string kSharpS = "\xC3\x9F";                // U+00DF
const std::string kIdeographicSpace = "\xE3\x80\x80";  // U+3000
// Not white space to trim, so it has to survive at both ends of the text.
const std::string kBOM = "\xEF\xBB\xBF";               // U+FEFF

// Numeric names are read as whole decimal numbers with an optional sign and leading zeros, so
// '+0', '-0' and '002' find a character, while ' 1', '1.5' and '1e0' find nothing. Assigning to a
// property of a string raises no fault and stores nothing.
TEST(StringMemberTest, LengthAndIndexNames) {
    // An array result prints its elements joined by commas, with undefined as an empty piece: six
    // failed lookups give the five commas of "=,,,,,". Where undefined must be told from an empty
    // string, the rows use typeof.
    runTable({
        {"'abc'.length", "=3"},
        {R"('\u00e9'.length)", "=2"},
        {"''.length", "=0"},
        {"'abc'['0'] + 'abc'['+0'] + 'abc'['-0'] + 'abc'['2'] + 'abc'['002']", "=aaacc"},
        {"['abc'['-1'], 'abc'['1.5'], 'abc'['3'], 'abc'[' 1'], 'abc'['1e0'], 'abc'['+']]",
         "=,,,,,"},
        {"typeof 'abc'['99999999999999999999999']", "=undefined"},
        {"typeof 'abc'.nosuch", "=undefined"},
        {R"('\u00e9'['0'])", "=" + kCapAtilde},
        {"var s = 'ab'; s.extra = 1; typeof s.extra", "=undefined"},
    });
}

// Fractions are cut off, so at(1.9) reads position 1, and a missing position counts as 0. Past the
// ends, at gives undefined, charAt an empty string, and both charCodeAt and codePointAt give NaN.
TEST(StringMemberTest, CharactersByPosition) {
    runTable({
        {"['abc'.at(), 'abc'.at(1), 'abc'.at(-1), 'abc'.at(-3), 'abc'.at(1.9)]", "=a,b,c,a,b"},
        // NaN and the infinities are a huge negative position, before the start.
        {"[typeof 'abc'.at(3), typeof 'abc'.at(-4), typeof 'abc'.at(NaN), "
         "typeof 'abc'.at(Infinity), typeof 'abc'.at(2 ** 63)]",
         "=undefined,undefined,undefined,undefined,undefined"},
        {"['abc'.charAt(), 'abc'.charAt('2'), '[' + 'abc'.charAt(-1) + ']', "
         "'[' + 'abc'.charAt(3) + ']', '[' + 'abc'.charAt(NaN) + ']']",
         "=a,c,[],[],[]"},
        {"['abc'.charCodeAt(), 'abc'.charCodeAt(2), 'abc'.charCodeAt(99), 'abc'.charCodeAt(-1)]",
         "=97,99,NaN,NaN"},
        {R"(['\u00e9'.charCodeAt(0), '\u00e9'.charCodeAt(1)])", "=195,169"},
        {R"('\u00e9'.charAt(0))", "=" + kCapAtilde},
        {R"('\u00e9'.at(-1).charCodeAt(0) + ' ' + '\u00e9'.at(-1).length)", "=194 2"},
        {R"(['\u00e9'.codePointAt(0), '\u00e9'.codePointAt(1), 'a\u20acb'.codePointAt(1)])",
         "=233,65533,8364"},
        {"['abc'.codePointAt(3), 'abc'.codePointAt(-1), 'abc'.codePointAt()]", "=NaN,NaN,97"},
    });
}

// A missing search text is the word "undefined", so 'undefined!'.indexOf() is 0. Start positions
// are clamped to the text, which is why an empty needle from 99 is found at 5 in 'hello'.
TEST(StringMemberTest, Searching) {
    runTable({
        {"['hello'.indexOf('l'), 'hello'.indexOf('l', 3), 'hello'.indexOf('l', 4), "
         "'hello'.indexOf('z')]",
         "=2,3,-1,-1"},
        {"['hello'.indexOf('', 99), 'hello'.indexOf('', 2), 'hello'.indexOf('h', -5), "
         "'hello'.indexOf('h', NaN)]",
         "=5,2,0,0"},
        {"['a1b'.indexOf(1), 'undefined!'.indexOf(), 'xundefined'.indexOf(undefined, 0)]",
         "=1,0,1"},
        {R"(['\u00e9x\u00e9'.indexOf('x'), '\u00e9x\u00e9'.lastIndexOf('\u00e9')])", "=2,3"},
        {"['abab'.lastIndexOf('ab'), 'abab'.lastIndexOf(''), 'abab'.lastIndexOf('x'), "
         "'abab'.lastIndexOf('ab', 0)]",
         "=2,4,-1,2"},
        {"['abc'.includes('bc'), 'abc'.includes(''), 'abc'.includes('x'), "
         "'is undefined'.includes(), 'abc'.includes()]",
         "=true,true,false,true,false"},
        {"['abc'.startsWith('ab'), 'abc'.startsWith('bc'), 'abc'.startsWith('bc', 1), "
         "'abc'.startsWith('c', 99), 'abc'.startsWith('', 99), 'abc'.startsWith('a', -3), "
         "'abc'.startsWith('abcd')]",
         "=true,false,true,false,true,true,false"},
        {"['abc'.endsWith('bc'), 'abc'.endsWith(''), 'abc'.endsWith('zabc'), "
         "'abc'.endsWith('b', 2)]",
         "=true,true,false,false"},
        {"['a'.localeCompare('b'), 'a'.localeCompare('a'), 'b'.localeCompare('a'), "
         "'Z'.localeCompare('a'), 'ab'.localeCompare('a'), 'undefined'.localeCompare()]",
         "=-1,0,1,-1,1,0"},
        {R"('\u00e9'.localeCompare('z'))", "=1"},
    });
}

TEST(StringMemberTest, Cutting) {
    // An end passed as undefined is not the same as one left out: slice(1, undefined) and
    // substr(1, undefined) are empty, whereas substring(1, undefined) runs to the end. substring
    // swaps its bounds when they are reversed, so substring(1, NaN) becomes 0 to 1 and gives "h".
    // The added '|' makes an empty piece visible in the joined output.
    runTable({
        {"['hello'.slice(1), 'hello'.slice(1, 3), 'hello'.slice(-3), 'hello'.slice(-3, -1), "
         "'hello'.slice(3, 1) + '|', 'hello'.slice(1, undefined) + '|', 'hello'.slice(), "
         "'hello'.slice(-99, 99), 'hello'.slice(NaN, 2)]",
         "=ello,el,llo,ll,|,|,hello,hello,he"},
        {"['hello'.substring(1), 'hello'.substring(1, undefined), 'hello'.substring(4, 1), "
         "'hello'.substring(-2, 2), 'hello'.substring(NaN, 99), 'hello'.substring(2, -1), "
         "'hello'.substring(1, NaN)]",
         "=ello,ello,ell,he,hello,he,h"},
        {"['hello'.substr(1), 'hello'.substr(1, 2), 'hello'.substr(-3, 2), "
         "'hello'.substr(1, undefined) + '|', 'hello'.substr(1, -1) + '|', "
         "'hello'.substr(3, 99), 'hello'.substr(99) + '|', 'hello'.substr(Infinity), "
         "'hello'.substr(0, Infinity) + '|']",
         "=ello,el,ll,|,|,lo,|,hello,|"},
        {R"('a\u00e9b'.slice(1, 2).charCodeAt(0) + ' ' + 'a\u00e9b'.slice(1, 2).length)", "=195 1"},
        {R"('a\u00e9b'.substring(1, 3) === '\u00e9')", "=true"},
    });
}

TEST(StringMemberTest, CaseTrimAndIdentity) {
    // trim removes a wider set of white space than the one-sided trims. U+3000, U+0085 and U+2028
    // go with trim but stay with trimStart, trimEnd and their aliases trimLeft and trimRight,
    // while U+00A0 goes with both kinds.
    runTable({
        {"'Hello, World 09!'.toUpperCase() + ' ' + 'Hello, World 09!'.toLowerCase()",
         "=HELLO, WORLD 09! hello, world 09!"},
        {R"('\u00e9\u00c9'.toUpperCase() === '\u00c9\u00c9')", "=true"},
        {R"('\u00c9\u0130'.toLowerCase() === '\u00e9i')", "=true"},
        {R"('stra\u00dfe'.toUpperCase())", "=STRA" + kSharpS + "E"},
        {R"(('x' + '\u00e9'.slice(0, 1)).toUpperCase())", "=X" + kReplacement},
        {R"('\u00e9'.slice(0, 1).toLowerCase().length)", "=3"},
        {"'ABC'.toLocaleLowerCase('tr') + 'abc'.toLocaleUpperCase()", "=abcABC"},
        {R"('[' + ' \t\n\u00a0\u3000\u2028x y\u0085\r '.trim() + ']')", "=[x y]"},
        {R"('[' + ' \t\u00a0x \u00a0'.trimStart() + '][' + ' x \t\u00a0'.trimEnd() + ']')",
         "=[x \xC2\xA0][ x]"},
        {R"('\u3000x'.trimStart() === '\u3000x' && '\u3000x'.trim() === 'x')", "=true"},
        {R"('\u0085x\u2028'.trimLeft() === '\u0085x\u2028' && 'x\u2028'.trimRight() === 'x\u2028')",
         "=true"},
        {R"('\ufeffx\ufeff'.trim())", "=" + kBOM + "x" + kBOM},
        {"'[' + '   '.trim() + '][' + '   '.trimEnd() + ']'", "=[][]"},
        // A stray byte is no white space.
        {R"((' x' + '\u00e9'.slice(0, 1) + ' ').trim().length)", "=2"},
        {"'abc'.toString() + 'abc'.valueOf() + 'abc'.normalize('NFD')", "=abcabcabc"},
        {R"('e\u0301'.normalize() === 'e\u0301')", "=true"},
    });
    // The ideographic space stays at the front through the narrow trims.
    EXPECT_EQ(run(R"('\u3000x '.trimStart())"), "=" + kIdeographicSpace + "x ");
}

// Reading a method from a string yields a function already tied to that string. Reassigning s
// afterwards does not matter, and a plain call f() needs no receiver.
TEST(StringMemberTest, MethodValuesKeepTheirString) {
    runTable({
        {"var s = 'abc'; var f = s.toUpperCase; s = 'zzz'; f()", "=ABC"},
        {"var f = 'a-b'.split; f('-').length", "=2"},
        {"var g = 'xyz'.charAt; [g(0), g(2)]", "=x,z"},
    });
}

// Counts and target lengths that are negative or NaN add nothing, and fractions are cut off, so
// repeat(2.9) gives two copies. Pad targets count bytes, not characters.
TEST(StringMemberTest, ConcatRepeatAndPad) {
    // Leaving out the filler pads with spaces, but an explicit undefined pads with that word:
    // padEnd(14, undefined) needs 11 more bytes and gets "undefined" plus "un". A target above
    // 8388608 returns the text unpadded rather than a shorter fill, hence "3 3".
    runTable({
        {"'a'.concat('b', 1, undefined, [2, 3], true)", "=ab1undefined2,3true"},
        {"'a'.concat()", "=a"},
        {"['ab'.repeat(3), '[' + 'ab'.repeat(0) + ']', '[' + 'ab'.repeat(-1) + ']', "
         "'[' + 'ab'.repeat(NaN) + ']', '[' + 'ab'.repeat(Infinity) + ']', 'ab'.repeat(2.9), "
         "'ab'.repeat('2'), '[' + 'ab'.repeat() + ']', '[' + ''.repeat(1e300) + ']']",
         "=ababab,[],[],[],[],abab,abab,[],[]"},
        {"['abc'.padStart(5), 'abc'.padEnd(5), 'abc'.padStart(6, '12'), 'abc'.padEnd(6, '12'), "
         "'abc'.padStart(5, undefined), 'abc'.padEnd(14, undefined), 'abc'.padStart(2, 'x'), "
         "'abc'.padStart(9, ''), 'abc'.padStart(NaN, 'x'), 'abc'.padStart(-5, 'x'), "
         "'abc'.padStart(4.9, 7)]",
         "=  abc,abc  ,121abc,abc121,unabc,abcundefinedun,abc,abc,abc,abc,7abc"},
        // The cut of the filler may fall inside a character.
        {R"('a'.padStart(2, '\u00e9').charCodeAt(0) + ' ' + 'a'.padStart(2, '\u00e9').length)",
         "=195 2"},
        {"'abc'.padStart(1e12, 'x').length + ' ' + 'abc'.padEnd(8388609).length", "=3 3"},
        {"'abc'.padEnd(8388608).length", "=8388608"},
    });
}

// A string may hold up to 8388608 bytes, and exactly that many still succeeds. The rows sit on
// both sides of the edge, so a comparison that is off by one shows up.
TEST(StringMemberTest, LengthLimit) {
    // For a single replace, 4095 bytes remain beside the replacement, so 8388608 - 4095 fits and
    // one byte more faults. With replaceAll, 2048 copies of 'a' plus 4095 bytes make 2048 * 4096 =
    // 8388608 exactly. Case mapping must count its output rather than its input: 3000000 stray
    // bytes grow to 9000000.
    runTable({
        // repeat and the pads meet the limit quietly.
        {"'x'.repeat(8388608).length", "=8388608"},
        {"'x'.repeat(8388609).length", "=0"},
        {"'ab'.repeat(4194305).length", "=0"},
        {"'x'.repeat(1e9).length + 'abc'.repeat(9007199254740991).length", "=0"},
        // concat, replace and case mapping raise the fault, which no catch intercepts.
        {"var r; try { r = 'x'.repeat(8388608).concat('y') } catch (e) { r = 'caught' } r",
         "!js: script exceeded max string length"},
        {"'x'.repeat(8388600).concat('12345678').length", "=8388608"},
        {"try { 'x'.repeat(5000000).concat('y'.repeat(5000000)) } catch (e) {}",
         "!js: script exceeded max string length"},
        {"'x'.repeat(4096).replaceAll('x', 'y'.repeat(2049)).length",
         "!js: script exceeded max string length"},
        {"'x'.repeat(4096).replace('x', 'y'.repeat(8388608 - 4095)).length", "=8388608"},
        {"'x'.repeat(4096).replace('x', 'y'.repeat(8388608 - 4094)).length",
         "!js: script exceeded max string length"},
        {"var big = 'x'.repeat(4096); big.replaceAll('x', big.repeat(2048)).length",
         "!js: script exceeded max string length"},
        {"'x'.repeat(4096).replaceAll('', 'y'.repeat(4096)).length",
         "!js: script exceeded max string length"},
        {"'x'.repeat(4096).replaceAll('x', \"$`$'\").length",
         "!js: script exceeded max string length"},
        {"'ab'.repeat(4096).replace(/b/g, 'c'.repeat(4096)).length",
         "!js: script exceeded max string length"},
        {"'x'.repeat(4096).replaceAll('x', () => 'y'.repeat(4096)).length",
         "!js: script exceeded max string length"},
        {R"('\u00e9'.slice(0, 1).repeat(3000000).toUpperCase().length)",
         "!js: script exceeded max string length"},
        {"'ab'.repeat(2048).replaceAll('b', 'c'.repeat(4095)).length", "=8388608"},
        {"'ab'.repeat(2048).replace(/b/g, 'c'.repeat(4095)).length", "=8388608"},
    });
}

// Results that are right but slow would still mean the size was checked too late, so the elapsed
// time is tested as well.
TEST(StringMemberTest, LengthLimitAllocatesNothingLarge) {
    // Sizes far beyond memory are refused before anything is built, so these return at once.
    const auto start = std::chrono::steady_clock::now();
    // 2 ** 62 copies of 'xy' would be 2 ** 63 bytes, one more than a signed 64-bit integer can
    // hold, so a limit check that multiplies first in that type would overflow.
    runTable({
        {"'x'.repeat(1e15) + 'abc'.padStart(1e18, 'y') + 'abc'.padEnd(2 ** 62)", "=abcabc"},
        {"'xy'.repeat(2 ** 62).length", "=0"},
    });
    // The bound is generous so that a slow or busy machine does not fail the test.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// Without a separator, or with undefined, the whole text is the one piece, and even a limit of 0
// does not change that. An empty text gives one empty piece for ',' but none for ''.
TEST(StringMemberTest, SplitByText) {
    // With a separator, a limit of 0 gives an empty list, a negative, NaN or undefined limit means
    // no limit, and 2.9 counts as 2. Separators are taken from the left without overlap, so
    // 'a::b:::c' leaves ":c" as the last piece.
    runTable({
        {"JSON.stringify('a,b'.split())", R"(=["a,b"])"},
        {"JSON.stringify('a,b'.split(undefined, 0))", R"(=["a,b"])"},
        {"JSON.stringify(['a,b,'.split(','), ',a,,b'.split(','), ''.split(','), ''.split('')])",
         R"(=[["a","b",""],["","a","","b"],[""],[]])"},
        {"JSON.stringify(['a,b,c'.split(',', 0), 'a,b,c'.split(',', -1), 'a,b,c'.split(',', 2), "
         "'a,b,c'.split(',', 2.9), 'a,b,c'.split(',', NaN), 'a,b,c'.split(',', undefined), "
         "'a,b,c'.split(',', 99)])",
         R"(=[[],["a","b","c"],["a","b"],["a","b"],["a","b","c"],["a","b","c"],["a","b","c"]])"},
        {"JSON.stringify(['a::b:::c'.split('::'), 'a1b1c'.split(1), 'xundefinedy'.split(undefined "
         "+ '')])",
         R"(=[["a","b",":c"],["a","b","c"],["x","y"]])"},
        {"JSON.stringify('abc'.split('', 2))", R"(=["a","b"])"},
        {"'x'.repeat(8388608).split('', 3).length", "=3"},
        {"'x'.repeat(8388608).split(',').length", "=1"},
        // Like every list made from a text, the pieces stop at 4194304.
        {"','.repeat(5000000).split(',').length", "=4194304"},
    });
    // An empty separator cuts between UTF-8 characters; a stray byte becomes U+FFFD.
    EXPECT_EQ(run(R"('a\u00e9b'.split('').length)"), "=3");
    // The piece holds both bytes of the character, whereas indexing the string itself at 1 would
    // read only its first byte.
    EXPECT_EQ(run(R"('a\u00e9b'.split('')[1])"), "=" + kEAcute);
    EXPECT_EQ(run(R"(('a' + '\u00e9'.slice(0, 1)).split('')[1])"), "=" + kReplacement);
}

// A pattern cuts at all its matches with or without the g flag, and captured groups are not added
// to the pieces: /(,)/ gives the same list as /,/.
TEST(StringMemberTest, SplitByPattern) {
    // The limit has to stop the matching early, as the row with 8000000 characters and a limit of
    // 2 would otherwise cut millions of pieces. /\k<x>/ matches nothing, so the text comes back
    // whole.
    runTable({
        {"JSON.stringify('a1b22c'.split(/\\d+/))", R"(=["a","b","c"])"},
        {"JSON.stringify('a,b,'.split(/,/))", R"(=["a","b",""])"},
        {"JSON.stringify('a,b,c'.split(/,/, 2))", R"(=["a","b"])"},
        {"JSON.stringify('x'.repeat(8000000).split(/(?:)/, 2))", R"(=["x","x"])"},
        {"JSON.stringify('a,b,c'.split(/(,)/))", R"(=["a","b","c"])"},
        {"JSON.stringify(['ab'.split(/(?:)/), ''.split(/,/), ''.split(new RegExp(''))])",
         R"(=[["a","b"],[""],[]])"},
        {"JSON.stringify('abc'.split(/\\k<x>/))", R"(=["abc"])"},
        // A separator given as text is never a pattern.
        {"JSON.stringify(['a.b'.split('.'), 'a+b'.split('+')])", R"(=[["a","b"],["a","b"]])"},
    });
}

// A text argument is searched for literally, so '.' finds only a full stop. A failed match gives
// undefined rather than null, while a failed matchAll gives an empty list.
TEST(StringMemberTest, MatchAndSearch) {
    runTable({
        {"var m = 'xa.b'.match('.'); JSON.stringify([m[0], m.index, m.length])", R"(=[".",2,1])"},
        {"typeof 'ab'.match('.')", "=undefined"},
        {"var m = 'abcb'.match(/(b)(x)?/); JSON.stringify([m[0], m[1], m[2], m.index, m.input])",
         R"(=["b","b",null,1,"abcb"])"},
        {"JSON.stringify('a1b22'.match(/\\d+/g))", R"(=["1","22"])"},
        {"typeof 'abc'.match(/x/g) + ' ' + typeof 'abc'.match(/x/)", "=undefined undefined"},
        {"var r = /b/g; 'abab'.match(r); 'abab'.search(r); r.lastIndex", "=0"},
        {"'has undefined'.match()[0] + ' ' + 'has undefined'.search()", "=undefined 4"},
        {"var all = 'a1b22'.matchAll(/\\d+/); "
         "JSON.stringify([all.length, all[0][0], all[0].index, all[1][0], all[1].index])",
         R"(=[2,"1",1,"22",3])"},
        {"'abc'.matchAll(/x/g).length + ' ' + 'a.a'.matchAll('.').length", "=0 1"},
        {"['abcb'.search('b'), 'abcb'.search(/c|b/), 'abc'.search(/x/), 'a.c'.search('.')]",
         "=1,1,-1,1"},
        {R"('\u00e9x'.search('x') + ' ' + '\u00e9x'.match(/x/).index)", "=2 2"},
        {"var r = new RegExp('\\\\k'); ['ab'.search(r), typeof 'ab'.match(r), "
         "'ab'.matchAll(r).length, 'ab'.replace(r, 'z')]",
         "=-1,undefined,0,ab"},
    });
}

// $`, $& and $' refer to the original text, not to the result so far: in 'xax' the second x has
// "xa" before it, so '$`$&' turns the text into x + a + xax.
TEST(StringMemberTest, ReplaceByText) {
    // For a text pattern $0 and $00 are the match, so '$01' is the match followed by 1, while '$1'
    // stays as written because there are no groups. A closed $<name> becomes empty and an unclosed
    // one is kept. With an empty pattern '-' is inserted, but '$$' and '$&' leave the text as it
    // is. An undefined pattern is the word "undefined", whereas null matches nothing, not even
    // 'null'.
    runTable({
        {"['abab'.replace('b', 'x'), 'abab'.replaceAll('b', 'x'), 'abab'.replace('z', 'x'), "
         "'aaa'.replaceAll('aa', 'b'), 'abab'.replace('b'), 'a1a'.replaceAll(1, 2)]",
         "=axab,axax,abab,ba,aundefinedab,a2a"},
        {"['abab'.replace('b', '$&$&'), 'abc'.replaceAll('b', '[$`$&]'), 'abc'.replace('b', "
         "\"$'\"), "
         "'abab'.replaceAll('b', '$$'), 'ab'.replace('b', '$1'), 'ab'.replace('b', '$0|$00|$01'), "
         "'ab'.replace('b', '$<name>!'), 'ab'.replace('b', '$<>!'), 'ab'.replace('b', '$<no'), "
         "'ab'.replace('b', '$x$'), 'ab'.replace('b', '$')]",
         "=abbab,a[ab]c,acc,a$a$,a$1,ab|b|b1,a!,a!,a$<no,a$x$,a$"},
        {"'xax'.replaceAll('x', '$`$&')", "=xaxax"},
        {"['ab'.replaceAll('', '-'), 'ab'.replace('', '-'), ''.replaceAll('', '-'), "
         "'ab'.replaceAll('', '$$'), 'ab'.replace('', '$&')]",
         "=-a-b-,-ab,-,ab,ab"},
        {"'undefined x'.replace(undefined, 'y') + '|' + 'null'.replace(null, 'z')", "=y x|null"},
        {"'a.b.c'.replaceAll('.', '$&$&')", "=a..b..c"},
    });
    // The empty pattern stands between characters, not between bytes.
    EXPECT_EQ(run(R"('\u00e9'.replaceAll('', '-'))"), "=-" + kEAcute + "-");
}

TEST(StringMemberTest, ReplaceByFunction) {
    // The return value is converted to text, so returning nothing inserts "undefined". With no
    // match, or with an empty text pattern in replaceAll, the function is not called at all. What
    // it throws reaches the script's catch, unlike the length fault.
    runTable({
        {"var seen = ''; var r = 'a-a-a'.replaceAll('a', function (m, i, t) { "
         "seen += m + i + t + ';'; return i }); r + ' ' + seen",
         "=0-2-4 a0a-a-a;a2a-a-a;a4a-a-a;"},
        {"var n = 0; 'a-a'.replace('a', () => { n++; return 'b' }) + n", "=b-a1"},
        {"var n = 0; 'ab'.replaceAll('', () => { n++; return 'x' }) + n", "=ab0"},
        {"'ab'.replace('b', () => {})", "=aundefined"},
        {"'ab'.replace('b', () => [1, 2])", "=a1,2"},
        {"try { 'ab'.replace('a', () => { throw 'boom' }) } catch (e) { 'caught ' + e }",
         "=caught boom"},
        {"'ab'.replace('c', () => { throw 'never' })", "=ab"},
        {R"(var at = ''; '\u00e9a\u00e9'.replaceAll('\u00e9', (m, i) => { at += i; return '' }); at)",
         "=03"},
    });
}

// replace changes only the first match unless the pattern has the g flag, but replaceAll changes
// them all even without it. Neither leaves a trace in lastIndex.
TEST(StringMemberTest, ReplaceByPattern) {
    runTable({
        {"['a1b2'.replace(/\\d/, 'X'), 'a1b2'.replace(/\\d/g, 'X'), 'a1b2'.replaceAll(/\\d/, 'X')]",
         "=aXb2,aXbX,aXbX"},
        {"['a1b2'.replace(/(\\d)/g, '[$1$&]'), 'ab'.replace(/(?<l>b)/, '<$<l>>'), "
         "'abc'.replace(/b/, \"$'$`\")]",
         "=a[11]b[22],a<b>,acac"},
        {"'a1b2'.replace(/(\\d)/g, (m, g, i, t) => g * 2 + '@' + i + t.length)", "=a2@14b4@34"},
        {"'ab'.replaceAll(/x*/g, '-')", "=-a-b-"},
        {"var r = /b/g; r.lastIndex; 'abab'.replace(r, 'x'); r.lastIndex", "=0"},
        {"try { 'ab'.replace(/a/, () => { throw 'boom' }) } catch (e) { 'caught ' + e }",
         "=caught boom"},
    });
}

}  // namespace
}  // namespace zelko::js
