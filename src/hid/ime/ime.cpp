#include "hid/ime/ime.h"

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/unicode.h"
#include "base/utf8.h"

namespace zelko::ime {

namespace {

// One piece of a word: a code point, or a byte that is not valid UTF-8. Such a byte is kept
// as it came, so a broken sequence is never split, repaired or taken for a letter (0xE2
// alone is not â).
struct Char {
    char32_t rune = 0;
    bool raw = false;
};
using Chars = std::vector<Char>;

// What lower() gives for a raw byte: it equals no letter of any table.
constexpr char32_t kNoLetter = 0xFFFFFFFF;

constexpr std::u32string_view kVowels = U"aeiouyâêôăơư";
constexpr std::u32string_view kMarkedVowels = U"âêôăơư";

// A mark put on a letter, by the plain letter it goes on.
struct Mark {
    char32_t plain, marked;
};
constexpr Mark kCircumflex[] = {{U'a', U'â'}, {U'e', U'ê'}, {U'o', U'ô'}};
constexpr Mark kBreve[] = {{U'a', U'ă'}};
constexpr Mark kStroke[] = {{U'd', U'đ'}};
// The base letter of every marked letter.
constexpr Mark kBase[] = {{U'a', U'â'}, {U'a', U'ă'}, {U'e', U'ê'}, {U'o', U'ô'},
                          {U'o', U'ơ'}, {U'u', U'ư'}, {U'd', U'đ'}};

// Tones 1 to 5: acute, grave, hook above, tilde, dot below.
struct Toned {
    char32_t vowel;
    char32_t tones[5];
};
constexpr Toned kToneTable[] = {
    {U'a', {U'á', U'à', U'ả', U'ã', U'ạ'}}, {U'ă', {U'ắ', U'ằ', U'ẳ', U'ẵ', U'ặ'}},
    {U'â', {U'ấ', U'ầ', U'ẩ', U'ẫ', U'ậ'}}, {U'e', {U'é', U'è', U'ẻ', U'ẽ', U'ẹ'}},
    {U'ê', {U'ế', U'ề', U'ể', U'ễ', U'ệ'}}, {U'i', {U'í', U'ì', U'ỉ', U'ĩ', U'ị'}},
    {U'o', {U'ó', U'ò', U'ỏ', U'õ', U'ọ'}}, {U'ô', {U'ố', U'ồ', U'ổ', U'ỗ', U'ộ'}},
    {U'ơ', {U'ớ', U'ờ', U'ở', U'ỡ', U'ợ'}}, {U'u', {U'ú', U'ù', U'ủ', U'ũ', U'ụ'}},
    {U'ư', {U'ứ', U'ừ', U'ử', U'ữ', U'ự'}}, {U'y', {U'ý', U'ỳ', U'ỷ', U'ỹ', U'ỵ'}},
};

// The Telex tone keys, tone 1 first.
constexpr std::u32string_view kTelexToneKeys = U"sfrxj";

char32_t lower(const Char& c) {
    return c.raw ? kNoLetter : base::unicode::ToLower(c.rune);
}

bool contains(std::u32string_view set, char32_t r) {
    return set.find(r) != std::u32string_view::npos;
}

bool isVowel(const Char& c) {
    return contains(kVowels, lower(c));
}

bool holdsVowel(const Chars& out) {
    for (const Char& c : out)
        if (isVowel(c)) return true;
    return false;
}

// The index of `r` among the marks' plain letters, or -1.
int findPlain(std::span<const Mark> marks, char32_t r) {
    for (size_t i = 0; i < marks.size(); ++i)
        if (marks[i].plain == r) return static_cast<int>(i);
    return -1;
}

int findMarked(std::span<const Mark> marks, char32_t r) {
    for (size_t i = 0; i < marks.size(); ++i)
        if (marks[i].marked == r) return static_cast<int>(i);
    return -1;
}

// `letter` (lower case) in the case of `ref`.
char32_t matchCase(char32_t letter, const Char& ref) {
    if (!ref.raw && base::unicode::IsUpper(ref.rune)) return base::unicode::ToUpper(letter);
    return letter;
}

// Puts `letter` (lower case) in the place of `c`, keeping the case of `c`.
void replace(Char& c, char32_t letter) {
    c.rune = matchCase(letter, c);
}

Chars decode(std::string_view word) {
    Chars out;
    while (!word.empty()) {
        const base::utf8::Decoded d = base::utf8::DecodeRune(word);
        if (d.rune == base::utf8::kRuneError && d.size == 1)
            out.push_back({static_cast<unsigned char>(word[0]), true});
        else
            out.push_back({d.rune, false});
        word.remove_prefix(d.size);
    }
    return out;
}

std::string encode(const Chars& chars) {
    std::string out;
    for (const Char& c : chars) {
        if (c.raw)
            out.push_back(static_cast<char>(c.rune));
        else
            base::utf8::AppendRune(out, c.rune);
    }
    return out;
}

// Puts the pending tone on its vowel: on the last marked vowel of the last run of vowels,
// else on the last vowel, except that an open syllable of two or more vowels takes it on the
// one before the last (hòa, thủy: the older convention). The u of qu and the i of gi belong to
// the consonant. With no vowel the tone is dropped.
std::string render(Chars out, int tone) {
    if (tone == 0 || out.empty()) return encode(out);
    size_t i = out.size();
    while (i > 0 && !isVowel(out[i - 1])) --i;
    if (i == 0) return encode(out);
    --i;
    size_t b = i;
    while (b > 0 && isVowel(out[b - 1])) --b;
    if (i > b && b > 0) {
        const char32_t before = lower(out[b - 1]), first = lower(out[b]);
        if ((first == U'u' && before == U'q') || (first == U'i' && before == U'g')) ++b;
    }
    size_t c = i + 1;
    for (size_t k = i + 1; k > b; --k) {
        if (contains(kMarkedVowels, lower(out[k - 1]))) {
            c = k - 1;
            break;
        }
    }
    if (c > i) c = (i > b && i == out.size() - 1) ? i - 1 : i;
    const char32_t vowel = lower(out[c]);
    for (const Toned& t : kToneTable) {
        if (t.vowel == vowel) {
            replace(out[c], t.tones[tone - 1]);
            break;
        }
    }
    return encode(out);
}

// A tone key typed once a vowel is there: the same tone again gives back the key as a
// letter, another tone replaces the pending one.
void pendTone(Chars& out, int& pending, int tone, const Char& key) {
    if (pending == tone) {
        out.push_back(key);
        pending = 0;
    } else {
        pending = tone;
    }
}

// The horn on the o at `k`, and on a u before it: uo takes it as ươ.
void hornO(Chars& out, size_t k) {
    replace(out[k], U'ơ');
    if (k > 0 && lower(out[k - 1]) == U'u') replace(out[k - 1], U'ư');
}

// The horn taken back from the ơ at `k`, and from an ư before it.
void unhornO(Chars& out, size_t k) {
    replace(out[k], U'o');
    if (k > 0 && lower(out[k - 1]) == U'ư') replace(out[k - 1], U'u');
}

// Telex's w: a horn or a breve on the last letter only, taken back by a second w.
void telexW(Chars& out, const Char& key) {
    const char32_t lp = out.empty() ? kNoLetter : lower(out.back());
    switch (lp) {
        case U'a':
            replace(out.back(), U'ă');
            return;
        case U'u':
            replace(out.back(), U'ư');
            return;
        case U'o':
            hornO(out, out.size() - 1);
            return;
        case U'ă':
        case U'ư':
            replace(out.back(), lp == U'ă' ? U'a' : U'u');
            break;
        case U'ơ':
            unhornO(out, out.size() - 1);
            break;
        default:
            out.push_back({matchCase(U'ư', key), false});
            return;
    }
    out.push_back(key);
}

// VNI's 6, 8 and 9: the nearest letter from the end that takes the mark gets it; the
// nearest that already has it loses it and the digit is typed instead.
void vniMark(Chars& out, std::span<const Mark> marks, const Char& key) {
    for (size_t k = out.size(); k > 0; --k) {
        Char& c = out[k - 1];
        const char32_t lc = lower(c);
        if (const int m = findPlain(marks, lc); m >= 0) {
            replace(c, marks[m].marked);
            return;
        }
        if (const int m = findMarked(marks, lc); m >= 0) {
            replace(c, marks[m].plain);
            break;
        }
    }
    out.push_back(key);
}

// VNI's 7: the horn on the nearest o or u from the end (uo and uu take it as ươ and ưu),
// taken back from the nearest ơ or ư.
void vniHorn(Chars& out, const Char& key) {
    for (size_t k = out.size(); k > 0; --k) {
        const size_t at = k - 1;
        switch (lower(out[at])) {
            case U'o':
                hornO(out, at);
                return;
            case U'u':
                replace(at > 0 && lower(out[at - 1]) == U'u' ? out[at - 1] : out[at], U'ư');
                return;
            case U'ơ':
                unhornO(out, at);
                break;
            case U'ư':
                replace(out[at], U'u');
                break;
            default:
                continue;
        }
        out.push_back(key);
        return;
    }
    out.push_back(key);
}

// Cuts the line at every space, converts each piece and joins them again.
std::string eachWord(std::string_view line, std::string (*convert)(std::string_view)) {
    std::string out;
    for (;;) {
        const size_t space = line.find(' ');
        out += convert(line.substr(0, space));
        if (space == std::string_view::npos) return out;
        out.push_back(' ');
        line.remove_prefix(space + 1);
    }
}

}  // namespace

std::string Telex(std::string_view word) {
    Chars out;
    int tone = 0;
    for (const Char& e : decode(word)) {
        const char32_t ch = lower(e);
        const char32_t lp = out.empty() ? kNoLetter : lower(out.back());
        const int circumflex = findPlain(kCircumflex, ch);  // ch is a, e or o
        const int marked = findMarked(kBase, lp);
        const size_t toneKey = kTelexToneKeys.find(ch);
        if (circumflex >= 0 && lp == ch) {
            replace(out.back(), kCircumflex[circumflex].marked);
        } else if (circumflex >= 0 && marked >= 0 && kBase[marked].plain == ch) {
            // A third a after â, or an a after ă, takes the mark back.
            replace(out.back(), ch);
            out.push_back(e);
        } else if (ch == U'd' && lp == U'd') {
            replace(out.back(), U'đ');
        } else if (ch == U'd' && lp == U'đ') {
            replace(out.back(), U'd');
            out.push_back(e);
        } else if (ch == U'w') {
            telexW(out, e);
        } else if (toneKey != std::u32string_view::npos && holdsVowel(out)) {
            pendTone(out, tone, static_cast<int>(toneKey) + 1, e);
        } else if (ch == U'z' && tone != 0) {
            tone = 0;
        } else {
            // Before any vowel a tone key is a letter, and so is z with no tone pending.
            out.push_back(e);
        }
    }
    return render(std::move(out), tone);
}

std::string VNI(std::string_view word) {
    Chars out;
    int tone = 0;
    for (const Char& e : decode(word)) {
        const char32_t ch = e.raw ? kNoLetter : e.rune;
        if (ch == U'0' && tone != 0) {
            tone = 0;
        } else if (ch >= U'1' && ch <= U'5' && holdsVowel(out)) {
            pendTone(out, tone, static_cast<int>(ch - U'0'), e);
        } else if (ch == U'6') {
            vniMark(out, kCircumflex, e);
        } else if (ch == U'7') {
            vniHorn(out, e);
        } else if (ch == U'8') {
            vniMark(out, kBreve, e);
        } else if (ch == U'9') {
            vniMark(out, kStroke, e);
        } else {
            out.push_back(e);
        }
    }
    return render(std::move(out), tone);
}

std::string TelexLine(std::string_view line) {
    return eachWord(line, Telex);
}

std::string VNILine(std::string_view line) {
    return eachWord(line, VNI);
}

}  // namespace zelko::ime
