/*
 * Tests a JSON library through its text output, its parsed values and its error wording. Two
 * macros' worth of setup comes first: sample records whose key tables drive both Marshal and
 * Unmarshal, so one table fixes key names, output order and when a field is left out. Encoding
 * tests go from a single string through Writer to whole records, and decoding tests go from syntax
 * errors to typed records. sampleRecord and kSampleJSON are the shared pair: one test marshals the
 * record to the text, another decodes the text and must get the same bytes back. Error texts are
 * compared in full, so rewording a message in the library breaks these tests.
 */
#include "base/json.h"

#include <cmath>
#include <limits>
#include <string>

#include "base/testing.h"

namespace zelko::base::json {
namespace {

using testing::HasError;
using testing::HasErrorText;
using testing::IsOk;
using testing::IsOkAndHolds;

// TxID and Ordinal have no OmitEmpty in the table below, so they are written even when zero, while
// Err, Code and Data disappear when empty. Tests fill it by position, so reordering the members
// changes what those initialisers mean.
struct Msg {
    uint32_t TxID = 0;
    uint32_t Ordinal = 0;
    std::string Err;
    int64_t Code = 0;
    RawJSON Data;
};
ZELKO_JSON_FIELDS(Msg, (TxID, "tx"), (Ordinal, "op"), (Err, "err", OmitEmpty),
                  (Code, "code", OmitEmpty), (Data, "d", OmitEmpty))

struct Inner {
    std::string Name;
    int32_t Size = 0;
};
// Leaving out a zero size is what makes an Inner of {"x", 0} come out as just {"name":"x"} in
// kSampleJSON.
ZELKO_JSON_FIELDS(Inner, (Name, "name"), (Size, "size", OmitEmpty))

struct Common {
    std::string ID;
    std::string Name;
};
ZELKO_JSON_FIELDS(Common, (ID, "id"), (Name, "name"))

// Every supported kind of field; Base is embedded and its "name" is hidden by the outer one.
struct Record {
    Common Base;
    std::string Name;
    std::vector<std::string> Tags;
    std::vector<Inner> Items;
    std::map<std::string, int64_t> Counts;
    std::optional<Inner> Extra;
    std::vector<uint8_t> Blob;
    std::string Content;
    double Ratio = 0;
    float Scale = 0;
    bool On = false;
    uint8_t Small = 0;
    int16_t Delta = 0;
    Value Any;
};
// The options show how emptiness can be written: an empty Tags gives [], an empty Items gives null
// through EmptyAsNull, an unset Extra gives null, and OmitEmpty drops the key altogether. Base64
// works on a byte vector and on a std::string alike. The order here is the order of keys in
// kSampleJSON.
ZELKO_JSON_FIELDS(Record, (Base, Embed), (Name, "name"), (Tags, "tags"),
                  (Items, "items", EmptyAsNull), (Counts, "counts"), (Extra, "extra"),
                  (Blob, "blob", Base64, OmitEmpty), (Content, "content_b64", Base64),
                  (Ratio, "ratio"), (Scale, "scale", OmitEmpty), (On, "on"), (Small, "small"),
                  (Delta, "delta", OmitEmpty), (Any, "any", OmitEmpty))

struct Empties {
    int64_t I = 0;
    uint16_t U = 0;
    double D = 0;
    bool B = false;
    std::string S;
    std::vector<int> L;
    std::map<std::string, std::string> M;
    // Empty means holding no value, so an optional that holds 0 is still written.
    std::optional<int> O;
    RawJSON R;
    Value V;
    Inner Rec;  // a record is never empty
};
ZELKO_JSON_FIELDS(Empties, (I, "i", OmitEmpty), (U, "u", OmitEmpty), (D, "d", OmitEmpty),
                  (B, "b", OmitEmpty), (S, "s", OmitEmpty), (L, "l", OmitEmpty),
                  (M, "m", OmitEmpty), (O, "o", OmitEmpty), (R, "r", OmitEmpty),
                  (V, "v", OmitEmpty), (Rec, "rec", OmitEmpty))

// Two fields whose keys differ only in case.
struct Cased {
    int ID = 0;
    int Id = 0;
};
// The order matters: a key such as "iD", which equals neither name exactly, goes to the field
// listed first.
ZELKO_JSON_FIELDS(Cased, (ID, "ID"), (Id, "id"))

std::string encodeString(std::string_view s) {
    Writer w;
    w.String(s);
    // Finish is called on an rvalue, so the writer is given up here, and it returns a result that
    // can carry an error; MUST unwraps it.
    return MUST(std::move(w).Finish());
}

TEST(JsonEncode, Strings) {
    struct Case {
        std::string in;
        std::string want;
    };
    const Case cases[] = {
        {"plain", R"("plain")"},
        {"<a href=\"x\">&</a>", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
        {"back\\slash/", R"("back\\slash/")"},
        {"\n\r\t\b\f", R"("\n\r\t\u0008\u000c")"},
        {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
        {"line\u2028para\u2029", R"("line\u2028para\u2029")"},
        {"héllo ✓ 😀", "\"héllo ✓ 😀\""},
        {"a\xffz", "\"a\xEF\xBF\xBDz\""},
        {"\xE2\x82", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // an encoded surrogate
        {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},
    };
    for (const Case& c : cases) EXPECT_EQ(encodeString(c.in), c.want) << c.in;
}

TEST(JsonEncode, Numbers) {
    struct Case {
        double in;
        std::string want;
        int bits = 64;  // 32: marshalled as a float
    };
    // The exponent form starts at 1e21 and below 1e-6: 1e20 is spelled out in full and 0.000001
    // stays plain, but 1e-7 does not. As a float, 123456789 is stored as 123456792; its shortest
    // identifying digits are 12345679, and a zero fills the last place, giving 123456790. 16777217
    // is 2^24 + 1, which a float can't hold, so it becomes 16777216.
    const Case cases[] = {
        {2.0, "2"},
        {0.1, "0.1"},
        {0.3, "0.3"},
        {-1.25, "-1.25"},
        {1e21, "1e+21"},
        {1e20, "100000000000000000000"},
        {1e-7, "1e-7"},
        {1.5e-10, "1.5e-10"},
        {0.000001, "0.000001"},
        {123456789, "123456789"},
        {-0.0, "-0"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {1.0 / 3, "0.3333333333333333"},
        // Large magnitudes keep the shortest digits, not the exact binary value.
        {18446744073709551616.0, "18446744073709552000"},
        {1e17, "100000000000000000"},
        {1.2345678901234567e19, "12345678901234567000"},
        {-9.999999999999999e20, "-999999999999999900000"},
        {0.1, "0.1", 32},
        {1e21, "1e+21", 32},
        {1.1e10, "11000000000", 32},
        {1e8, "100000000", 32},
        {123456789, "123456790", 32},
        {-3.4028234663852886e38, "-3.4028235e+38", 32},
        {16777217, "16777216", 32},
    };
    for (const Case& c : cases) {
        // The cast selects the float encoding, which looks for the shortest digits that identify a
        // float. Widened to a double instead, 0.1f would need 0.10000000149011612.
        auto got = c.bits == 32 ? Marshal(static_cast<float>(c.in)) : Marshal(c.in);
        EXPECT_THAT(got, IsOkAndHolds(c.want)) << c.want;
    }

    // Both limits must come out digit for digit, which rules out a detour through double: the
    // unsigned one would then print as 18446744073709552000.
    EXPECT_THAT(Marshal(std::numeric_limits<int64_t>::min()), IsOkAndHolds("-9223372036854775808"));
    EXPECT_THAT(Marshal(std::numeric_limits<uint64_t>::max()),
                IsOkAndHolds("18446744073709551615"));
    // int8_t is a character type in C++, so this checks that it is written as a number and not as
    // a character.
    EXPECT_THAT(Marshal(int8_t{-5}), IsOkAndHolds("-5"));

    // JSON has no spelling for NaN or the infinities, so encoding fails and the message names the
    // value. The vector case shows that one bad element fails the whole call.
    EXPECT_THAT(Marshal(std::nan("")), HasErrorText("json: unsupported value: NaN"));
    EXPECT_THAT(Marshal(HUGE_VAL), HasErrorText("json: unsupported value: +Inf"));
    EXPECT_THAT(Marshal(std::vector<double>{1, -HUGE_VAL}),
                HasErrorText("json: unsupported value: -Inf"));
    // A Value refuses such a number when it is built, with InvalidArgument, so the error comes
    // before any encoding.
    EXPECT_THAT(Value::Double(std::nan("")), HasError(ErrorCode::InvalidArgument));
}

TEST(JsonEncode, WriterPlacesSeparators) {
    // The caller gives no commas or colons; the writer puts them in from the sequence of calls,
    // including after a nested container closes and before a Raw value.
    Writer w;
    w.BeginObject();
    w.Key("a");
    w.BeginArray();
    w.Int(1);
    w.Null();
    w.BeginObject();
    w.EndObject();
    w.Raw(" [ 1 , \"<\" ] ");
    w.EndArray();
    w.Key("b");
    w.Bool(false);
    w.Key("c");
    w.Uint(7);
    w.EndObject();
    EXPECT_THAT(std::move(w).Finish(),
                IsOkAndHolds(R"({"a":[1,null,{},[1,"\u003c"]],"b":false,"c":7})"));

    // A bad Raw value doesn't stop the calls that follow; the error is kept and comes out of
    // Finish, so callers need to check just that one result.
    Writer bad;
    bad.BeginArray();
    bad.Raw("{\"a\":}");
    bad.EndArray();
    EXPECT_THAT(std::move(bad).Finish(),
                HasErrorText(
                    "json: invalid RawJSON: invalid character '}' looking for beginning of value"));
}

TEST(JsonEncode, MessageRecord) {
    Msg m{7, 100, "", 0, {}};
    EXPECT_THAT(Marshal(m), IsOkAndHolds(R"({"tx":7,"op":100})"));
    m.Err = "service not found: x";
    m.Code = -4;
    // The padding and inner spaces are there to show that raw data is compacted and escaped when
    // the record is marshalled.
    m.Data = R"( {"path" : "/a<b>", "n": [1, 2]} )";
    EXPECT_THAT(Marshal(m),
                IsOkAndHolds(R"({"tx":7,"op":100,"err":"service not found: x","code":-4,)"
                             R"("d":{"path":"/a\u003cb\u003e","n":[1,2]}})"));
    // Assigning broken text to a RawJSON field raises nothing at this point; it is checked during
    // Marshal, which then fails as a whole.
    m.Data = "{oops";
    EXPECT_THAT(Marshal(m), HasError(ErrorCode::Malformed));
}

// Builds the value that kSampleJSON spells out. Tags, Items, Scale and Any stay at their defaults
// on purpose, to give [], null and two missing keys. Changing a field here means changing the text
// below as well.
Record sampleRecord() {
    Record r;
    // "hidden" must not show up in the output, because the outer Name takes the "name" key.
    r.Base = {"r1", "hidden"};
    r.Name = "outer";
    // Inserted out of order; std::map sorts by byte value, so the capital B (0x42) comes out
    // before a (0x61) and b.
    r.Counts = {{"b", 2}, {"a", 1}, {"B", 3}};
    r.Extra = Inner{"x", 0};
    r.Blob = {0xde, 0xad, 0xbe, 0xef};
    // The byte 0xff is not valid UTF-8 and a plain string field would turn it into U+FFFD. Base64
    // keeps it: 68 69 ff becomes aGn/.
    r.Content = "hi\xff";
    r.Ratio = 0.5;
    r.On = true;
    r.Small = 255;
    r.Delta = -3;
    return r;
}

// Exact text, with no spaces and with keys in table order, since it is compared byte for byte
// after marshalling. The embedded id stands at the level of the other keys, not inside an object
// of its own.
constexpr std::string_view kSampleJSON =
    R"({"id":"r1","name":"outer","tags":[],"items":null,"counts":{"B":3,"a":1,"b":2},)"
    R"("extra":{"name":"x"},"blob":"3q2+7w==","content_b64":"aGn/","ratio":0.5,"on":true,)"
    R"("small":255,"delta":-3})";

TEST(JsonEncode, RecordOfEveryKind) {
    Record r = sampleRecord();
    EXPECT_THAT(Marshal(r), IsOkAndHolds(std::string(kSampleJSON)));

    r.Tags = {"a"};
    r.Items = {{"i", 2}};
    // Extra has no OmitEmpty, so clearing it writes "extra":null instead of dropping the key.
    r.Extra.reset();
    r.Any = MUST(Parse(R"({"z":[true]})"));
    ASSERT_OK_AND_ASSIGN(std::string text, Marshal(r));
    EXPECT_THAT(text,
                ::testing::HasSubstr(R"("tags":["a"],"items":[{"name":"i","size":2}],"counts":)"));
    EXPECT_THAT(text, ::testing::HasSubstr(R"("extra":null,)"));
    EXPECT_THAT(text, ::testing::EndsWith(R"("delta":-3,"any":{"z":[true]}})"));
}

TEST(JsonEncode, OmitEmpty) {
    Empties e;
    // Everything is left out except rec: a record counts as present even when its own members are
    // all empty, and Inner writes its name regardless.
    EXPECT_THAT(Marshal(e), IsOkAndHolds(R"({"rec":{"name":""}})"));
    e.I = -1;
    e.U = 1;
    e.D = 0.5;
    e.B = true;
    e.S = "s";
    // Emptiness is about the container, not its content: a list holding one 0 is written, as is
    // the map below whose one value is an empty string. Likewise a Value holding false is not
    // empty.
    e.L = {0};
    e.M = {{"k", ""}};
    e.O = 0;
    e.R = "[]";
    e.V = Value::Bool(false);
    EXPECT_THAT(Marshal(e),
                IsOkAndHolds(R"({"i":-1,"u":1,"d":0.5,"b":true,"s":"s","l":[0],)"
                             R"("m":{"k":""},"o":0,"r":[],"v":false,"rec":{"name":""}})"));
}

TEST(JsonEncode, Indent) {
    Record r = sampleRecord();
    r.Tags = {"a", "b"};
    ASSERT_OK_AND_ASSIGN(std::string text, MarshalIndent(r.Extra, "", "  "));
    EXPECT_EQ(text, "{\n  \"name\": \"x\"\n}");
    // The prefix starts each line but the first, followed by one indent step per level of nesting.
    // Elements of "l" sit two levels down, hence >, two tabs and the number. An empty list stays
    // on one line as [].
    ASSERT_OK_AND_ASSIGN(
        text, MarshalIndent(std::map<std::string, std::vector<int>>{{"e", {}}, {"l", {1, 2}}}, ">",
                            "\t"));
    EXPECT_EQ(text, "{\n>\t\"e\": [],\n>\t\"l\": [\n>\t\t1,\n>\t\t2\n>\t]\n>}");
    // Existing spaces are thrown away before the new layout is made, while the colon, comma and
    // brace inside the string must not trigger a line break.
    EXPECT_THAT(Indent(R"( {"a" : {}, "b":"x:,{"} )", "", " "),
                IsOkAndHolds("{\n \"a\": {},\n \"b\": \"x:,{\"\n}"));
    EXPECT_THAT(Indent("[1,", "", " "), HasErrorText("unexpected end of JSON input"));
    // Escaped quotes and backslash runs of both parities stay inside their string.
    EXPECT_THAT(Indent(R"({"k\"":["\\",",\"{","\\\"]:"],"z":"\\\\"})", "", " "),
                IsOkAndHolds("{\n \"k\\\"\": [\n  \"\\\\\",\n  \",\\\"{\",\n"
                             "  \"\\\\\\\"]:\"\n ],\n \"z\": \"\\\\\\\\\"\n}"));
}

// Strings are scanned several bytes a step: every byte that needs escaping, repairing or
// refusing is found wherever it falls within a long plain run.
TEST(JsonStrings, SpecialBytesAreFoundAtEveryOffset) {
    struct Case {
        std::string raw;      // the byte(s) in the value
        std::string encoded;  // how the writer gives them
        std::string decoded;  // what the encoded form reads back as
    };
    const Case cases[] = {
        {"\"", R"(\")", "\""},
        {"\\", R"(\\)", "\\"},
        {"<", R"(\u003c)", "<"},
        {">", R"(\u003e)", ">"},
        {"&", R"(\u0026)", "&"},
        {"\n", R"(\n)", "\n"},
        {std::string(1, '\0'), R"(\u0000)", std::string(1, '\0')},
        {"\x1f", R"(\u001f)", "\x1f"},
        {" ", " ", " "},
        {"\x7f", "\x7f", "\x7f"},
        {"é", "é", "é"},
        {"\xff", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
        {"\x85", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},  // a lone continuation byte
        {"\u2028", R"(\u2028)", "\u2028"},
    };
    for (const Case& c : cases) {
        // The special bytes start at offsets 0 to 17, which takes in every remainder modulo 8 and
        // 16. The filler totals 21, so at least four plain bytes follow and the scanner has to
        // carry on after the find.
        for (size_t before = 0; before < 18; ++before) {
            const std::string a(before, 'a'), b(21 - before, 'b');
            const std::string json = "\"" + a + c.encoded + b + "\"";
            EXPECT_EQ(encodeString(a + c.raw + b), json) << before;
            ASSERT_OK_AND_ASSIGN(Value v, Parse(json));
            // The text read back is compared with decoded, not raw, as the two differ for bad
            // UTF-8: 0xff was already replaced by U+FFFD when it was written.
            EXPECT_EQ(v.Text(), a + c.decoded + b) << json;
        }
    }
    for (size_t before = 0; before < 18; ++before) {
        const std::string a(before, 'a'), b(21 - before, 'b');
        // The writer escapes a control byte, but the parser refuses one that stands unescaped in a
        // string.
        EXPECT_THAT(Parse("\"" + a + "\x01" + b + "\""),
                    HasErrorText(R"(invalid character '\x01' in string literal)"))
            << before;
        EXPECT_THAT(Parse("\"" + a + b), HasErrorText("unexpected end of JSON input")) << before;
        // Escaped quotes and backslashes before the closing quote.
        ASSERT_OK_AND_ASSIGN(Value v, Parse("[\"" + a + R"(\"\\\\\")" + b + R"(\\", "x"])"));
        // Finding two elements proves that the first string ended at the right quote. Its final
        // quote comes after two backslashes, which form one escaped backslash and leave the quote
        // free to close the string; reading it as escaped would run on into "x".
        ASSERT_EQ(v.Items().size(), 2u);
        EXPECT_EQ(v.Items()[0].Text(), a + R"("\\")" + b + "\\");
        EXPECT_EQ(v.Items()[1].Text(), "x");
    }
}

TEST(JsonDecode, SyntaxErrors) {
    struct Case {
        std::string in;
        std::string want;
    };
    const Case cases[] = {
        {"", "unexpected end of JSON input"},
        {" \t\r\n", "unexpected end of JSON input"},
        {"{", "unexpected end of JSON input"},
        {"[1,", "unexpected end of JSON input"},
        {R"({"a")", "unexpected end of JSON input"},
        {R"({"a":)", "unexpected end of JSON input"},
        {R"("abc)", "unexpected end of JSON input"},
        {"x", "invalid character 'x' looking for beginning of value"},
        {"[1,]", "invalid character ']' looking for beginning of value"},
        {"'a'", R"(invalid character '\'' looking for beginning of value)"},
        {"\xff", "invalid character 'ÿ' looking for beginning of value"},
        {R"({"a" 1})", "invalid character '1' after object key"},
        {R"({"a":1 "b":2})", R"(invalid character '"' after object key:value pair)"},
        {"[1 2]", "invalid character '2' after array element"},
        {"[1}", "invalid character '}' after array element"},
        {"{,}", "invalid character ',' looking for beginning of object key string"},
        {R"({"a":1,})", "invalid character '}' looking for beginning of object key string"},
        {"{1:2}", "invalid character '1' looking for beginning of object key string"},
        {"\"a\nb\"", R"(invalid character '\n' in string literal)"},
        {"\"\x01\"", R"(invalid character '\x01' in string literal)"},
        {R"("\x")", "invalid character 'x' in string escape code"},
        {R"("\u12g4")", R"(invalid character 'g' in \u hexadecimal character escape)"},
        {R"("\u12)", R"(invalid character ' ' in \u hexadecimal character escape)"},
        {"-x", "invalid character 'x' in numeric literal"},
        {"-", "invalid character ' ' in numeric literal"},
        {"1.x", "invalid character 'x' after decimal point in numeric literal"},
        {"1.", "invalid character ' ' after decimal point in numeric literal"},
        {"1ex", "invalid character 'x' in exponent of numeric literal"},
        {"1e+", "invalid character ' ' in exponent of numeric literal"},
        {"1 2", "invalid character '2' after top-level value"},
        {"01", "invalid character '1' after top-level value"},
        {"{} x", "invalid character 'x' after top-level value"},
        {"trUe", "invalid character 'U' in literal true (expecting 'u')"},
        {"tru", "invalid character ' ' in literal true (expecting 'e')"},
        {"[nul]", "invalid character ']' in literal null (expecting 'l')"},
        {"falsy", "invalid character 'y' in literal false (expecting 'e')"},
        {"truex", "invalid character 'x' after top-level value"},
    };
    for (const Case& c : cases) {
        EXPECT_THAT(Parse(c.in), HasErrorText(c.want)) << c.in;
        // Validate has to fail with the same message as Parse, so a change to one must keep the
        // other in step.
        EXPECT_THAT(Validate(c.in), HasErrorText(c.want)) << c.in;
    }
    EXPECT_THAT(Parse("x"), HasError(ErrorCode::Malformed));
}

TEST(JsonDecode, DepthLimit) {
    // The limit itself is allowed: kMaxDepth nested arrays parse, and one more is refused.
    std::string ok = std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']');
    EXPECT_THAT(Parse(ok), IsOk());
    std::string deep = std::string(kMaxDepth + 1, '[') + std::string(kMaxDepth + 1, ']');
    EXPECT_THAT(Parse(deep), HasErrorText("invalid character '[' exceeded max depth"));
    std::string objects;
    // Counting with <= gives kMaxDepth + 1 opening braces. None is closed, so the depth error has
    // to be raised at the brace itself, before the end of the input is noticed.
    for (size_t i = 0; i <= kMaxDepth; ++i) objects += "{\"a\":";
    EXPECT_THAT(Validate(objects), HasErrorText("invalid character '{' exceeded max depth"));
}

TEST(JsonDecode, Values) {
    ASSERT_OK_AND_ASSIGN(Value v, Parse(R"( {"n":[1.50, -0, 1E+2, 123456789012345678901234567890],
        "s":"\u00e9\ud83d\ude00\/\b\"", "t":true, "f":false, "z":null, "o":{}} )"));
    ASSERT_TRUE(v.IsObject());
    const Value* n = v.Find("n");
    ASSERT_NE(n, nullptr);
    ASSERT_EQ(n->Items().size(), 4u);
    // A number keeps the text it was read from and is converted on request. That is why 1.50 keeps
    // its last zero, and why asking for an integer can fail where asking for a double succeeds.
    EXPECT_EQ(n->Items()[0].Text(), "1.50");
    EXPECT_THAT(n->Items()[0].AsDouble(), IsOkAndHolds(1.5));
    EXPECT_THAT(n->Items()[0].AsInt64(),
                HasErrorText("json: cannot unmarshal number 1.50 into value of type int64"));
    EXPECT_EQ(n->Items()[1].Text(), "-0");
    EXPECT_THAT(n->Items()[1].AsInt64(), IsOkAndHolds(0));
    EXPECT_EQ(n->Items()[2].Text(), "1E+2");
    EXPECT_THAT(n->Items()[3].AsUint64(),
                HasErrorText("json: cannot unmarshal number 123456789012345678901234567890 into "
                             "value of type uint64"));
    // The same thirty digits that overflow uint64 are accepted here, rounded to the nearest
    // double.
    EXPECT_THAT(n->Items()[3].AsDouble(), IsOkAndHolds(1.2345678901234568e29));
    EXPECT_EQ(v.Find("s")->Text(), "é😀/\b\"");
    EXPECT_TRUE(v.Find("t")->AsBool());
    EXPECT_TRUE(v.Find("f")->IsBool());
    EXPECT_FALSE(v.Find("f")->AsBool());
    EXPECT_TRUE(v.Find("z")->IsNull());
    EXPECT_TRUE(v.Find("o")->IsObject());
    // A missing key gives a null pointer, not an error, so the chained calls above depend on their
    // keys being there.
    EXPECT_EQ(v.Find("missing"), nullptr);
    EXPECT_THAT(v.Find("s")->AsInt64(),
                HasErrorText("json: cannot unmarshal string into value of type int64"));
    // Numbers are written back as they were read.
    EXPECT_THAT(Marshal(*n), IsOkAndHolds("[1.50,-0,1E+2,123456789012345678901234567890]"));
}

TEST(JsonDecode, StringsRepairBadText) {
    struct Case {
        std::string in;
        std::string want;
    };
    const Case cases[] = {
        {R"("\ud800x")", "\xEF\xBF\xBDx"},
        {R"("\udc00")", "\xEF\xBF\xBD"},
        {R"("\ud800\ud800\udc00")", "\xEF\xBF\xBD\xF0\x90\x80\x80"},
        {R"("\ud800\u0041")",
         "\xEF\xBF\xBD"
         "A"},
        {"\"a\xff\xfe"
         "b\"",
         "a\xEF\xBF\xBD\xEF\xBF\xBD"
         "b"},
        {"\"ok ✓\"", "ok ✓"},
        {R"("\u0000")", std::string(1, '\0')},
    };
    for (const Case& c : cases) {
        ASSERT_OK_AND_ASSIGN(Value v, Parse(c.in));
        EXPECT_EQ(v.Text(), c.want) << c.in;
    }
}

TEST(JsonDecode, DuplicateKeysKeepFirstPlaceLastValue) {
    ASSERT_OK_AND_ASSIGN(Value v, Parse(R"({"a":1,"b":2,"a":3})"));
    ASSERT_EQ(v.Members().size(), 2u);
    EXPECT_EQ(v.Members()[0].key, "a");
    EXPECT_EQ(v.Members()[0].value.Text(), "3");
    std::string big = "{";
    // Each round leaves a trailing comma, so the repeated k7 completes the object. It must replace
    // the earlier k7, which keeps the count at 40 in this larger object too.
    for (int i = 0; i < 40; ++i) big += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    big += "\"k7\":\"last\"}";
    ASSERT_OK_AND_ASSIGN(v, Parse(big));
    EXPECT_EQ(v.Members().size(), 40u);
    EXPECT_EQ(v.Find("k7")->Text(), "last");
}

TEST(JsonDecode, MessageRecord) {
    // The unknown key is skipped together with its nested value, and decoding goes on with the
    // keys after it.
    ASSERT_OK_AND_ASSIGN(Msg m, Unmarshal<Msg>(R"({"tx":9,"op":101,"unknown":[1,{"x":2}],
        "d": {"a" : [1, 2]} , "err":"e"})"));
    EXPECT_EQ(m.TxID, 9u);
    EXPECT_EQ(m.Ordinal, 101u);
    EXPECT_EQ(m.Err, "e");
    // The raw bytes of the value, as they stood.
    EXPECT_EQ(m.Data.str(), R"({"a" : [1, 2]})");
    EXPECT_THAT(Marshal(m), IsOkAndHolds(R"({"tx":9,"op":101,"err":"e","d":{"a":[1,2]}})"));

    // Keys that match no field exactly are matched without regard to case, so "TX" and "Op" still
    // reach their fields.
    ASSERT_OK_AND_ASSIGN(m, Unmarshal<Msg>(R"({"TX":1,"Op":2,"d":"s"})"));
    EXPECT_EQ(m.TxID, 1u);
    EXPECT_EQ(m.Ordinal, 2u);
    EXPECT_EQ(m.Data.str(), R"("s")");

    // A null leaves a field as it was; for RawJSON null is the value.
    Msg prefilled{5, 6, "keep", 7, "1"};
    // This form of Unmarshal writes into an existing object, so the earlier content shows which
    // fields were touched.
    ASSERT_THAT(Unmarshal(R"({"tx":null,"err":null,"d":null})", prefilled), IsOk());
    EXPECT_EQ(prefilled.TxID, 5u);
    EXPECT_EQ(prefilled.Err, "keep");
    EXPECT_EQ(prefilled.Data.str(), "null");
}

TEST(JsonDecode, KeyMatchingPrefersExact) {
    ASSERT_OK_AND_ASSIGN(Cased c, Unmarshal<Cased>(R"({"id":2,"ID":1})"));
    EXPECT_EQ(c.ID, 1);
    EXPECT_EQ(c.Id, 2);
    // "iD" has no exact match, so the first listed field takes it and Id keeps its zero.
    ASSERT_OK_AND_ASSIGN(c, Unmarshal<Cased>(R"({"iD":3})"));
    EXPECT_EQ(c.ID, 3);
    EXPECT_EQ(c.Id, 0);
}

TEST(JsonDecode, RecordRoundTrip) {
    ASSERT_OK_AND_ASSIGN(Record r, Unmarshal<Record>(kSampleJSON));
    EXPECT_EQ(r.Base.ID, "r1");
    EXPECT_EQ(r.Base.Name, "");  // hidden by the outer "name"
    EXPECT_EQ(r.Name, "outer");
    EXPECT_EQ(r.Counts.size(), 3u);
    ASSERT_TRUE(r.Extra.has_value());
    EXPECT_EQ(r.Extra->Name, "x");
    EXPECT_EQ(r.Blob, (std::vector<uint8_t>{0xde, 0xad, 0xbe, 0xef}));
    EXPECT_EQ(r.Content, "hi\xff");
    EXPECT_EQ(r.Small, 255);
    EXPECT_EQ(r.Delta, -3);
    EXPECT_THAT(Marshal(r), IsOkAndHolds(std::string(kSampleJSON)));

    // An optional is emptied by null; lists are replaced, maps are merged into.
    ASSERT_THAT(Unmarshal(R"({"extra":null,"tags":["x"],"counts":{"a":9,"c":1}})", r), IsOk());
    EXPECT_FALSE(r.Extra.has_value());
    EXPECT_EQ(r.Tags, std::vector<std::string>{"x"});
    // B and b remain from the first decode, a goes from 1 to 9 and c is new.
    EXPECT_EQ(r.Counts, (std::map<std::string, int64_t>{{"B", 3}, {"a", 9}, {"b", 2}, {"c", 1}}));
    ASSERT_THAT(Unmarshal(R"({"tags":["y","z"]})", r), IsOk());
    EXPECT_EQ(r.Tags, (std::vector<std::string>{"y", "z"}));
    // 1e-400 is too small for a double and quietly becomes 0, unlike 1e400, which is refused as
    // out of range.
    ASSERT_THAT(Unmarshal(R"({"ratio":1e-400,"scale":3.5})", r), IsOk());
    EXPECT_EQ(r.Ratio, 0);
    EXPECT_EQ(r.Scale, 3.5f);
}

// A whole string as the value decodes as a string field does: null leaves the target alone.
TEST(JsonDecode, TopLevelString) {
    struct Case {
        std::string in;
        std::string want;  // the string, or the error's text
        bool ok;
    };
    const Case cases[] = {
        {R"( "a\nb\u00e9" )", "a\nb\u00e9", true},
        {R"("")", "", true},
        {"null", "kept", true},
        {"5", "json: cannot unmarshal number into value of type string", false},
        {"{}", "json: cannot unmarshal object into value of type string", false},
        {R"(["a"])", "json: cannot unmarshal array into value of type string", false},
        {R"("a)", "unexpected end of JSON input", false},
        {R"("a" "b")", R"(invalid character '"' after top-level value)", false},
    };
    for (const Case& c : cases) {
        // Filled beforehand so that the null case can tell an untouched target from one set to an
        // empty string.
        std::string out = "kept";
        auto r = Unmarshal(c.in, out);
        if (c.ok) {
            EXPECT_THAT(r, IsOk()) << c.in;
            EXPECT_EQ(out, c.want) << c.in;
        } else {
            EXPECT_THAT(r, HasErrorText(c.want)) << c.in;
            EXPECT_THAT(r, HasError(ErrorCode::Malformed)) << c.in;
        }
    }
}

TEST(JsonDecode, TypeMismatches) {
    struct Case {
        std::string in;
        std::string want;
    };
    // A number that doesn't suit an integer field is quoted in the message, but a number given for
    // a string is not. 4294967296 is 2^32, one more than uint32 can hold.
    const Case cases[] = {
        {R"({"tx":"5"})", "json: cannot unmarshal string into value of type uint32"},
        {R"({"tx":-1})", "json: cannot unmarshal number -1 into value of type uint32"},
        {R"({"tx":4294967296})",
         "json: cannot unmarshal number 4294967296 into value of type uint32"},
        {R"({"code":1.5})", "json: cannot unmarshal number 1.5 into value of type int64"},
        {R"({"code":true})", "json: cannot unmarshal bool into value of type int64"},
        {R"({"err":5})", "json: cannot unmarshal number into value of type string"},
        {R"({"err":{}})", "json: cannot unmarshal object into value of type string"},
        {"[]", "json: cannot unmarshal array into value of type Msg"},
        {"\"x\"", "json: cannot unmarshal string into value of type Msg"},
    };
    for (const Case& c : cases) EXPECT_THAT(Unmarshal<Msg>(c.in), HasErrorText(c.want)) << c.in;

    // The message names the innermost type that failed: an object for tags blames the list type, a
    // bad element blames string. -32769 is one below the int16 range. The base64 case lacks its
    // padding, so the fault is placed at byte 4, where the incomplete second group starts.
    const Case recordCases[] = {
        {R"({"tags":{}})", "json: cannot unmarshal object into value of type []string"},
        {R"({"tags":[1]})", "json: cannot unmarshal number into value of type string"},
        {R"({"items":[[]]})", "json: cannot unmarshal array into value of type Inner"},
        {R"({"counts":[]})", "json: cannot unmarshal array into value of type map[string]int64"},
        {R"({"on":"yes"})", "json: cannot unmarshal string into value of type bool"},
        {R"({"small":300})", "json: cannot unmarshal number 300 into value of type uint8"},
        {R"({"delta":-32769})", "json: cannot unmarshal number -32769 into value of type int16"},
        {R"({"ratio":"1"})", "json: cannot unmarshal string into value of type float64"},
        {R"({"ratio":1e400})", "json: cannot unmarshal number 1e400 into value of type float64"},
        {R"({"scale":1e39})", "json: cannot unmarshal number 1e39 into value of type float32"},
        {R"({"blob":[1]})", "json: cannot unmarshal array into value of type []uint8"},
        {R"({"blob":"3q2+7w"})", "illegal base64 data at input byte 4"},
    };
    for (const Case& c : recordCases)
        EXPECT_THAT(Unmarshal<Record>(c.in), HasErrorText(c.want)) << c.in;

    // The wrong type for tx comes first in the text, yet the syntax error further on is the one
    // reported.
    EXPECT_THAT(Unmarshal<Msg>(R"({"tx":"x",)"), HasErrorText("unexpected end of JSON input"));
    EXPECT_THAT(Unmarshal<Msg>("[]"), HasError(ErrorCode::Malformed));
}

TEST(JsonValue, BuildAndSort) {
    Value v;
    v.Set("b", Value::Int(-1));
    v.Set("a", Value::String("<x>"));
    v.Set("c", Value::Array());
    // Find gives access to the stored member itself, so Push changes the array inside v and not a
    // copy.
    v.Find("c")->Push(Value::Uint(3));
    v.Find("c")->Push(MUST(Value::Double(0.25)));
    // Setting a key again replaces its value and keeps its position, so b still comes before a
    // until SortKeys is called.
    v.Set("b", Value::Bool(true));
    EXPECT_THAT(Marshal(v), IsOkAndHolds(R"({"b":true,"a":"\u003cx\u003e","c":[3,0.25]})"));
    v.SortKeys();
    EXPECT_THAT(Marshal(v), IsOkAndHolds(R"({"a":"\u003cx\u003e","b":true,"c":[3,0.25]})"));
    EXPECT_EQ(v, MUST(Parse(R"({"a":"<x>","b":true,"c":[3,0.25]})")));
    // Equality compares numbers by their text, so 0.25 and 0.250 differ although their numeric
    // values are the same.
    EXPECT_NE(v, MUST(Parse(R"({"a":"<x>","b":true,"c":[3,0.250]})")));

    Record r;
    ASSERT_THAT(Decode(v, r.Any), IsOk());
    EXPECT_EQ(r.Any, v);
    Msg m;
    ASSERT_THAT(Decode(MUST(Parse(R"({"d":[1, 2]})")), m), IsOk());
    EXPECT_EQ(m.Data.str(), "[1,2]");  // without the source text, re-encoded
}

}  // namespace
}  // namespace zelko::base::json
