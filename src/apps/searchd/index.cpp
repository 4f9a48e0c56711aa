/*
 * Keeps a full-text index in memory and ranks its documents with BM25. Add cuts a text into
 * lower-case terms and appends them to one posting list per term; Search cuts the query with the
 * same tokenizer, so both sides agree on what a word is, then adds up scores and takes an excerpt
 * at the earliest match. A document's number is its position in both docs_ and lens_, so the two
 * must grow together. Add changes them and the postings under the writer lock, while Search and
 * Size share the reader lock.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>
#include <utility>

#include "apps/searchd/searchd.h"
#include "base/unicode.h"
#include "base/utf8.h"

namespace zelko::searchd {

namespace {

// BM25's parameters: k1 = 1.2, b = 0.75.
constexpr double kK1 = 1.2;
// Repeats of a term push its score towards kK1 + 1 = 2.2 times its idf without reaching it; kB
// sets how strongly length counts.
constexpr double kB = 0.75;

// The excerpt window around a hit.
constexpr size_t kBefore = 12;
// Both are bytes, and this one is counted from the start of the hit, so it includes the matched
// word.
constexpr size_t kAfter = 148;

bool isWordChar(char32_t r) {
    return base::unicode::IsLetter(r) || base::unicode::IsDigit(r);
}

// Bytes of the form 10xxxxxx, which never begin a UTF-8 character.
bool isContinuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

bool isBreak(char c) {
    return c == ' ' || c == '\n';
}

// What one scored document has gathered over the query's terms.
struct accum {
    double score = 0;
    int32_t firstOff = 0;
};

}  // namespace

std::unique_ptr<Index> New() {
    return std::make_unique<Index>();
}

// "Wi-Fi" gives "wi" at 0 and "fi" at 3.
std::vector<token> tokenize(std::string_view text) {
    // Offsets are 32-bit: a text past that size is indexed up to it.
    const size_t limit =
        std::min(text.size(), static_cast<size_t>(std::numeric_limits<int32_t>::max()));
    std::vector<token> out;
    std::string term;
    bool inWord = false;
    size_t start = 0;
    for (size_t i = 0; i < limit;) {
        const base::utf8::Decoded d = base::utf8::DecodeRune(text.substr(i));
        // At least 1, so that the loop always advances.
        const size_t n = d.size > 0 ? static_cast<size_t>(d.size) : 1;
        // A decoding error is U+FFFD of one byte, which is no word character.
        if (isWordChar(d.rune)) {
            if (!inWord) {
                inWord = true;
                // Taken from the original text, since lower-casing can change a word's length in
                // bytes.
                start = i;
                term.clear();
            }
            base::utf8::AppendRune(term, base::unicode::ToLower(d.rune));
        } else if (inWord) {
            out.push_back({std::move(term), static_cast<int32_t>(start)});
            term = std::string();
            inWord = false;
        }
        i += n;
    }
    // A word that runs up to the end has no separator to close it.
    if (inWord) out.push_back({std::move(term), static_cast<int32_t>(start)});
    return out;
}

std::vector<std::string> queryTerms(std::string_view query) {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    for (token& t : tokenize(query)) {
        // The set stores its own copy, so the term can be moved out afterwards.
        if (seen.insert(t.term).second) out.push_back(std::move(t.term));
    }
    return out;
}

std::string snippet(std::string_view text, size_t pos) {
    const size_t len = text.size();
    pos = std::min(pos, len);
    // The test keeps the unsigned subtraction from wrapping when the hit is near the start.
    size_t start = pos > kBefore ? pos - kBefore : 0;
    size_t end = std::min(len, pos + kAfter);
    while (start > 0 && isContinuation(text[start])) start--;
    while (end < len && isContinuation(text[end])) end++;
    std::string_view ex = text.substr(start, end - start);
    // Cut ends are moved to word boundaries so that the excerpt neither starts nor ends
    // inside a word; an excerpt with no blank or line feed stays whole.
    if (start > 0) {
        const auto it = std::find_if(ex.begin(), ex.end(), isBreak);
        if (it != ex.end()) ex.remove_prefix(static_cast<size_t>(it - ex.begin()) + 1);
    }
    if (end < len) {
        const auto it = std::find_if(ex.rbegin(), ex.rend(), isBreak);
        // rend() − it counts the bytes up to and including the last break; one less drops the
        // break too.
        if (it != ex.rend()) ex = ex.substr(0, static_cast<size_t>(ex.rend() - it) - 1);
    }
    return std::string(ex);
}

int Index::Add(std::string path, std::string title, std::string text) {
    // Done before the lock is taken, so readers wait only for the insertion.
    std::vector<token> toks = tokenize(text);
    base::WriterLock lock(mu_);
    const auto num = static_cast<int32_t>(docs_.size());
    docs_.push_back({std::move(path), std::move(title), std::move(text)});
    lens_.push_back(static_cast<int32_t>(toks.size()));
    for (token& t : toks) {
        std::vector<Posting>& list = post_[std::move(t.term)];
        // A document's tokens are added in one go under the newest number, so only the last
        // posting can be its own. This keeps Offs ascending, and Search relies on that when it
        // takes front() as the first occurrence.
        if (!list.empty() && list.back().Doc == num) {
            list.back().Offs.push_back(t.off);
        } else {
            list.push_back({num, {t.off}});
        }
    }
    return num;
}

size_t Index::Size() const {
    base::ReaderLock lock(mu_);
    return docs_.size();
}

std::vector<Hit> Index::Search(std::string_view query, int limit) const {
    base::ReaderLock lock(mu_);
    const std::vector<std::string> terms = queryTerms(query);
    // Returning here also keeps the average below from dividing by zero.
    if (terms.empty() || docs_.empty()) return {};

    const auto n = static_cast<double>(docs_.size());
    double total = 0;
    for (int32_t l : lens_) total += static_cast<double>(l);
    const double avg = total / n;

    std::unordered_map<int32_t, accum> acc;
    for (const std::string& term : terms) {
        const auto it = post_.find(term);
        if (it == post_.end()) continue;
        const std::vector<Posting>& list = it->second;
        const auto df = static_cast<double>(list.size());
        // The added 1 keeps this positive even for a term found in every document: with n = df = 2
        // it is ln(1.2), about 0.18.
        const double idf = std::log(1 + (n - df + 0.5) / (df + 0.5));
        acc.reserve(acc.size() + list.size());
        for (const Posting& p : list) {
            const auto tf = static_cast<double>(p.Offs.size());
            const auto dl = static_cast<double>(lens_[static_cast<size_t>(p.Doc)]);
            // An empty index has no postings, so avg is never 0 here.
            const double s = tf * idf * (kK1 + 1) / (tf + kK1 * (1 - kB + kB * dl / avg));
            auto [slot, fresh] = acc.try_emplace(p.Doc, accum{0, p.Offs.front()});
            slot->second.score += s;
            // Terms come in query order, not text order, so a later term may match earlier in the
            // document.
            if (!fresh) slot->second.firstOff = std::min(slot->second.firstOff, p.Offs.front());
        }
    }

    std::vector<std::pair<int32_t, Hit>> ranked;
    ranked.reserve(acc.size());
    for (const auto& [num, a] : acc) {
        const Doc& d = docs_[static_cast<size_t>(num)];
        ranked.push_back(
            {num, Hit{d.Path, d.Title, a.score, snippet(d.Text, static_cast<size_t>(a.firstOff))}});
    }
    // The same path added twice ties on score and path; the older document goes first.
    std::sort(ranked.begin(), ranked.end(), [](const auto& x, const auto& y) {
        if (x.second.Score != y.second.Score) return x.second.Score > y.second.Score;
        if (x.second.Path != y.second.Path) return x.second.Path < y.second.Path;
        return x.first < y.first;
    });
    // A limit of 0 or less returns every hit. The cut must follow the sort, because acc has no
    // useful order.
    if (limit >= 1 && static_cast<size_t>(limit) < ranked.size())
        ranked.resize(static_cast<size_t>(limit));
    std::vector<Hit> out;
    out.reserve(ranked.size());
    for (auto& r : ranked) out.push_back(std::move(r.second));
    return out;
}

}  // namespace zelko::searchd
