#include "hid/ime/ime.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/unicode.h"
#include "base/utf8.h"

namespace zelko::ime {
namespace {

struct Case {
    std::string in, want;
};

void ExpectTable(std::string (*convert)(std::string_view), const std::vector<Case>& cases) {
    for (const Case& c : cases) EXPECT_EQ(convert(c.in), c.want) << c.in;
}

TEST(Telex, Table) {
    ExpectTable(Telex,
                {
                    {"", ""},
                    {"vieetj", "việt"},
                    {"Vieetj", "Việt"},
                    {"VIEETJ", "VIỆT"},
                    {"nguwowif", "người"},
                    {"khuyeens", "khuyến"},
                    {"thuees", "thuế"},  // a marked vowel takes the tone in an open syllable too
                    {"chaof", "chào"},
                    {"muaf", "mùa"},
                    {"oaif", "oài"},
                    {"hoaf", "hòa"},
                    {"hoanf", "hoàn"},
                    {"quas", "quá"},
                    {"gias", "giá"},
                    {"gif", "gì"},
                    {"thuyr", "thủy"},
                    {"dd", "đ"},
                    {"ddd", "dd"},
                    {"aaa", "aa"},
                    {"awa", "aa"},  // an a after ă takes the breve back too
                    {"eee", "ee"},
                    {"ooo", "oo"},
                    {"aw", "ă"},
                    {"aww", "aw"},
                    {"ddaay", "đây"},
                    {"tass", "tas"},
                    {"taz", "taz"},
                    {"tasz", "ta"},
                    {"tasf", "tà"},  // a later tone key replaces the pending one
                    {"tasfs", "tá"},
                    {"xin", "xin"},
                    {"tuongw", "tuongư"},
                    {"www", "uwư"},
                    {"uow", "ươ"},
                    {"uoww", "uow"},
                    {"w", "ư"},
                    {"tw", "tư"},
                    {"ss", "ss"},  // no vowel yet: tone keys are letters
                    {"1a2s", "1á2"},
                });
}

TEST(VNI, Table) {
    ExpectTable(VNI, {
                         {"", ""},
                         {"viet65", "việt"},
                         {"nguoi72", "người"},
                         {"duoc75", "dược"},
                         {"tuong7", "tương"},
                         {"cuu7", "cưu"},
                         {"hoa2", "hòa"},
                         {"hoan2", "hoàn"},
                         {"qua1", "quá"},
                         {"thuy3", "thủy"},
                         {"thue61", "thuế"},
                         {"d9", "đ"},
                         {"d99", "d9"},
                         {"a66", "a6"},
                         {"a8", "ă"},
                         {"a88", "a8"},
                         {"a11", "a1"},
                         {"a10", "a"},
                         {"a0", "a0"},
                         {"a12", "à"},
                         {"1", "1"},  // no vowel yet: a tone digit is a digit
                         {"6", "6"},
                         {"7", "7"},
                         {"xyz7", "xyz7"},
                         {"duong79", "đương"},  // the scan passes over consonants
                         {"tho77", "tho7"},
                         {"nguoi77", "nguoi7"},
                         {"tu77", "tu7"},
                         {"cha2o", "chào"},  // the tone digit may come anywhere
                     });
}

TEST(Case, FollowsTheTypedLetter) {
    ExpectTable(Telex, {
                           {"NGUWOWIF", "NGƯỜI"},
                           {"Nguwowif", "Người"},
                           {"DDAAY", "ĐÂY"},
                           {"Ddaay", "Đây"},
                           {"dD", "đ"},  // the letter that changes keeps its own case
                           {"Aa", "Â"},
                           {"aA", "â"},
                           {"AAA", "AA"},
                           {"Aw", "Ă"},
                           {"W", "Ư"},
                           {"UOW", "ƯƠ"},
                           {"HOAF", "HÒA"},
                           {"hoaF", "hòa"},  // tone keys are compared in lower case
                           {"TASS", "TAS"},
                           {"XIN", "XIN"},
                       });
    ExpectTable(VNI, {
                         {"VIET65", "VIỆT"},
                         {"NGUOI72", "NGƯỜI"},
                         {"Tuong7", "Tương"},
                         {"D9", "Đ"},
                         {"A8", "Ă"},
                         {"CUU7", "CƯU"},
                         {"HOA2", "HÒA"},
                     });
}

// Every vowel with each of the five tones, typed both ways.
TEST(Tones, EveryVowelTakesEachTone) {
    struct Row {
        std::string telex, vni, toned;
    };
    const std::vector<Row> rows = {
        {"a", "a", "áàảãạ"},   {"aw", "a8", "ắằẳẵặ"}, {"aa", "a6", "ấầẩẫậ"}, {"e", "e", "éèẻẽẹ"},
        {"ee", "e6", "ếềểễệ"}, {"i", "i", "íìỉĩị"},   {"o", "o", "óòỏõọ"},   {"oo", "o6", "ốồổỗộ"},
        {"ow", "o7", "ớờởỡợ"}, {"u", "u", "úùủũụ"},   {"uw", "u7", "ứừửữự"}, {"y", "y", "ýỳỷỹỵ"},
    };
    const std::string telexKeys = "sfrxj";
    for (const Row& r : rows) {
        std::string_view toned = r.toned;
        for (int tone = 1; tone <= 5; ++tone) {
            const int size = base::utf8::DecodeRune(toned).size;
            const std::string want(toned.substr(0, size));
            toned.remove_prefix(size);
            EXPECT_EQ(Telex(r.telex + telexKeys[tone - 1]), want) << r.telex << " tone " << tone;
            EXPECT_EQ(VNI(r.vni + std::to_string(tone)), want) << r.vni << " tone " << tone;
        }
    }
}

TEST(Lines, EachWordAlone) {
    ExpectTable(TelexLine, {
                               {"xin chaof", "xin chào"},
                               {"xin  chaof", "xin  chào"},
                               {" vieetj ", " việt "},
                               {"", ""},
                               {" ", " "},
                               {"   ", "   "},
                               {"123 456 !?", "123 456 !?"},
                               {"-- == ..", "-- == .."},
                               {"as s", "á s"},    // a tone never reaches the next word
                               {"a\tas", "a\tá"},  // only spaces cut
                           });
    ExpectTable(VNILine, {
                             {"xin cha2o", "xin chào"},
                             {"tie61ng  vie65t", "tiếng  việt"},
                             {"123 456 !?", "123 456 !?"},
                             {"", ""},
                             {"  ", "  "},
                             {"a 6", "a 6"},  // a mark never reaches the previous word
                         });
}

// A byte that is not valid UTF-8 passes through as it came and is never taken for the letter
// of the same number: 0xE2 alone is not â, nor 0xF4 ô.
TEST(InvalidUTF8, BytesPassThrough) {
    const std::string e2 = "\xe2", f4 = "\xf4", ff = "\xff";
    ExpectTable(Telex, {
                           {ff, ff},
                           {e2 + "a", e2 + "a"},
                           {f4 + "o", f4 + "o"},
                           {e2 + "w", e2 + "ư"},
                           {"a" + e2 + "s", "á" + e2},
                           {"vi" + ff + "eetj", "vi" + ff + "ệt"},
                           {"\xe1\xba" + std::string("as"), "\xe1\xbaá"},  // a truncated sequence
                           {"\xc3" + std::string("aa"), "\xc3â"},
                           {"\xed\xa0\x80" + std::string("dd"), "\xed\xa0\x80đ"},  // a surrogate
                           {"\xef\xbf\xbd", "\xef\xbf\xbd"},  // U+FFFD itself is a character
                           // The bytes never change, though a tone key taken from between
                           // two of them brings them together.
                           {"a\xc3s\xa9", "á\xc3\xa9"},
                       });
    ExpectTable(VNI, {
                         {"a" + e2 + "6", "â" + e2},
                         {"o" + f4 + "6", "ô" + f4},
                         {e2 + "1", e2 + "1"},
                         {"u" + ff + "7", "ư" + ff},
                     });
    ExpectTable(TelexLine, {{ff + " \xfe  a" + e2 + "s", ff + " \xfe  á" + e2}});
}

// The dictionary round trip: each word typed the way a typist would type it, converted back.

constexpr const char* kWordList = "/usr/share/hunspell/vi_VN.dic";

std::u32string Runes(std::string_view s) {
    std::u32string out;
    while (!s.empty()) {
        const base::utf8::Decoded d = base::utf8::DecodeRune(s);
        out.push_back(d.rune);
        s.remove_prefix(d.size);
    }
    return out;
}

// A letter of a dictionary word taken apart: lower case, without its tone.
struct Letter {
    char32_t plain;  // lower case, marks kept
    int tone;        // 0 for none
    bool upper;
};

Letter Split(char32_t r) {
    static const std::vector<std::pair<char32_t, std::u32string>> kToned = {
        {U'a', U"áàảãạ"}, {U'ă', U"ắằẳẵặ"}, {U'â', U"ấầẩẫậ"}, {U'e', U"éèẻẽẹ"},
        {U'ê', U"ếềểễệ"}, {U'i', U"íìỉĩị"}, {U'o', U"óòỏõọ"}, {U'ô', U"ốồổỗộ"},
        {U'ơ', U"ớờởỡợ"}, {U'u', U"úùủũụ"}, {U'ư', U"ứừửữự"}, {U'y', U"ýỳỷỹỵ"},
    };
    const char32_t lower = base::unicode::ToLower(r);
    const bool upper = base::unicode::IsUpper(r);
    for (const auto& [vowel, toned] : kToned)
        if (const size_t t = toned.find(lower); t != std::u32string::npos)
            return {vowel, static_cast<int>(t) + 1, upper};
    return {lower, 0, upper};
}

bool IsVowel(char32_t plain) {
    return std::u32string_view(U"aeiouyâêôăơư").find(plain) != std::u32string_view::npos;
}

char32_t Base(char32_t plain) {
    switch (plain) {
        case U'â':
        case U'ă':
            return U'a';
        case U'ê':
            return U'e';
        case U'ô':
        case U'ơ':
            return U'o';
        case U'ư':
            return U'u';
        case U'đ':
            return U'd';
        default:
            return plain;
    }
}

std::string Keys(std::u32string_view lowerKeys, bool upper) {
    std::string out;
    for (char32_t k : lowerKeys) base::utf8::AppendRune(out, upper ? base::unicode::ToUpper(k) : k);
    return out;
}

// The keys of `word` in Telex: marks right after their letter, the tone key last; a plain
// letter that would act as a key is typed twice (oo after o gives ô, a third o takes it
// back). Nothing when the rules leave no way to type the word: a w after a consonant, uơ,
// and a letter after one with the same base that the first keys would change.
std::optional<std::string> TelexKeys(std::u32string_view word) {
    std::string keys;
    int tone = 0;
    bool upperTone = false, vowelTyped = false;
    char32_t prev = 0;
    for (char32_t r : word) {
        const Letter l = Split(r);
        if (l.tone != 0) {
            if (tone != 0) return std::nullopt;  // two syllables
            tone = l.tone;
        }
        std::u32string k;
        const char32_t base = Base(l.plain);
        const bool sameBase = prev != 0 && Base(prev) == base;
        if (sameBase && std::u32string_view(U"aeod").find(base) != std::u32string_view::npos) {
            if (l.plain != base || prev != base) return std::nullopt;
            k = {base, base};
        } else if (l.plain == U'ơ' && prev == U'u') {
            return std::nullopt;
        } else if (l.plain == U'w') {
            if (prev != U'a' && prev != U'o' && prev != U'u') return std::nullopt;
            k = U"ww";
        } else if (vowelTyped &&
                   std::u32string_view(U"sfrxj").find(l.plain) != std::u32string::npos) {
            k = {l.plain, l.plain};
        } else {
            switch (l.plain) {
                case U'â':
                case U'ê':
                case U'ô':
                case U'đ':
                    k = {base, base};
                    break;
                case U'ă':
                case U'ơ':
                case U'ư':
                    k = {base, U'w'};
                    break;
                default:
                    k = {l.plain};
            }
        }
        keys += Keys(k, l.upper);
        vowelTyped = vowelTyped || IsVowel(l.plain);
        upperTone = l.upper;
        prev = l.plain;
    }
    if (tone != 0) keys += Keys(std::u32string(1, U"sfrxj"[tone - 1]), upperTone);
    return keys;
}

// The keys of `word` in VNI: the mark digit right after its letter, the tone digit last.
// Nothing for a digit in the word or for u before ơ or ư (the horn would go on the u).
std::optional<std::string> VNIKeys(std::u32string_view word) {
    std::string keys;
    int tone = 0;
    char32_t prev = 0;
    for (char32_t r : word) {
        const Letter l = Split(r);
        if (l.tone != 0) {
            if (tone != 0) return std::nullopt;
            tone = l.tone;
        }
        if (base::unicode::IsDigit(r)) return std::nullopt;
        if ((l.plain == U'ơ' || l.plain == U'ư') && prev == U'u') return std::nullopt;
        std::u32string k = {Base(l.plain)};
        switch (l.plain) {
            case U'â':
            case U'ê':
            case U'ô':
                k += U'6';
                break;
            case U'ơ':
            case U'ư':
                k += U'7';
                break;
            case U'ă':
                k += U'8';
                break;
            case U'đ':
                k += U'9';
                break;
            default:
                break;
        }
        keys += Keys(k, l.upper);
        prev = l.plain;
    }
    if (tone != 0) keys += std::to_string(tone);
    return keys;
}

// Whether `got` is `word` spelt by the older convention: the same letters, the same tone,
// moved from the last letter (an open syllable) to the vowel before it, as hoà → hòa.
bool OlderSpelling(std::u32string_view word, std::u32string_view got) {
    if (word.size() != got.size() || word.size() < 2) return false;
    const size_t last = word.size() - 1;
    const Letter w = Split(word[last]), g = Split(got[last - 1]);
    if (w.tone == 0 || w.tone != g.tone || !IsVowel(Split(word[last - 1]).plain)) return false;
    for (size_t i = 0; i < word.size(); ++i) {
        const Letter a = Split(word[i]), b = Split(got[i]);
        if (a.plain != b.plain || a.upper != b.upper) return false;
        if (i != last && i != last - 1 && (a.tone != 0 || b.tone != 0)) return false;
    }
    return Split(word[last - 1]).tone == 0 && Split(got[last]).tone == 0;
}

TEST(WordList, RoundTrip) {
    std::ifstream in(kWordList);
    if (!in) GTEST_SKIP() << kWordList << " is missing (Debian package hunspell-vi)";
    std::string line;
    ASSERT_TRUE(std::getline(in, line)) << "empty word list";  // the count
    std::vector<std::string> words;
    while (std::getline(in, line)) {
        const std::string word = line.substr(0, line.find('/'));
        if (!word.empty()) words.push_back(word);
    }
    ASSERT_GT(words.size(), 1000u);

    struct Method {
        const char* name;
        std::optional<std::string> (*keys)(std::u32string_view);
        std::string (*convert)(std::string_view);
        size_t exact = 0, older = 0;
        std::vector<std::string> untypeable;
    };
    Method methods[] = {{"Telex", TelexKeys, Telex, 0, 0, {}}, {"VNI", VNIKeys, VNI, 0, 0, {}}};
    for (const std::string& word : words) {
        const std::u32string runes = Runes(word);
        for (Method& m : methods) {
            const std::optional<std::string> keys = m.keys(runes);
            if (!keys) {
                m.untypeable.push_back(word);
                continue;
            }
            const std::string got = m.convert(*keys);
            if (got == word)
                ++m.exact;
            else if (OlderSpelling(runes, Runes(got)))
                ++m.older;
            else
                ADD_FAILURE() << m.name << ": " << word << " typed as " << *keys << " gave " << got;
        }
    }
    for (const Method& m : methods) {
        std::string untypeable;
        for (const std::string& w : m.untypeable) untypeable += " " + w;
        std::cout << m.name << ": " << words.size() << " words, " << m.exact << " exact, "
                  << m.older << " in the older spelling, " << m.untypeable.size()
                  << " not typeable:" << untypeable << "\n";
        // The encoders leave out only the few words the rules cannot produce.
        EXPECT_LT(m.untypeable.size(), 20u) << m.name;
        EXPECT_GT(m.exact, words.size() * 9 / 10) << m.name;
    }
}

}  // namespace
}  // namespace zelko::ime
