#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "apps/searchd/searchd.h"
#include "base/unicode.h"
#include "platform/man/man.h"

namespace zelko::searchd {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::vector<std::string> terms(std::string_view text) {
    std::vector<std::string> out;
    for (const token& t : tokenize(text)) out.push_back(t.term);
    return out;
}

double scoreOf(const std::vector<Hit>& hits, std::string_view path) {
    for (const Hit& h : hits)
        if (h.Path == path) return h.Score;
    return 0;
}

std::vector<std::string> paths(const std::vector<Hit>& hits) {
    std::vector<std::string> out;
    for (const Hit& h : hits) out.push_back(h.Path);
    return out;
}

TEST(Tokenize, SplitsAtEveryCharacterThatIsNeitherLetterNorDigit) {
    const struct {
        std::string text;
        std::vector<std::string> want;
    } cases[] = {
        {"", {}},
        {"-- !? ...", {}},
        {"Wi-Fi", {"wi", "fi"}},
        {"x86_64", {"x86", "64"}},
        {"ls ls -l", {"ls", "ls", "l"}},
        {"tiếng Việt", {"tiếng", "việt"}},     // precomposed: one word each
        {"tie\u0302\u0301ng", {"tie", "ng"}},  // combining marks separate
        {"ĐÈN", {"đèn"}},                      // lower case changes the bytes
        {"a\xff"
         "b\xc3",
         {"a", "b"}},                                // broken UTF-8 separates
        {"\xef\xbf\xbdword\xef\xbf\xbd", {"word"}},  // so does a real U+FFFD
        {"ΣΊΣΥΦΟΣ ٣٤", {"σίσυφοσ", "٣٤"}},           // simple mapping; Arabic-Indic digits
        {"café½x", {"café", "x"}},                   // ½ is a number but no decimal digit
    };
    for (const auto& c : cases) EXPECT_EQ(terms(c.text), c.want) << c.text;
}

TEST(Tokenize, OffsetsAreBytePositionsInTheOriginalText) {
    const std::vector<token> toks = tokenize("ĐÈN  x-ß9");  // Đ and È are two bytes each
    ASSERT_EQ(toks.size(), 3u);
    EXPECT_EQ(toks[0].off, 0);
    EXPECT_EQ(toks[1].term, "x");
    EXPECT_EQ(toks[1].off, 7);
    EXPECT_EQ(toks[2].term, "ß9");
    EXPECT_EQ(toks[2].off, 9);
}

TEST(QueryTerms, KeepsEachTermOnceInFirstOrder) {
    EXPECT_THAT(queryTerms("ls ls -l"), ElementsAre("ls", "l"));
    EXPECT_THAT(queryTerms("B a b A c"), ElementsAre("b", "a", "c"));
    EXPECT_THAT(queryTerms("?!"), IsEmpty());
}

TEST(Snippet, CutsTheWindowAtWordsAndCharacters) {
    const std::string hundred(100, 'x');
    EXPECT_EQ(snippet(hundred, 5), hundred);  // whole: no cut on either side

    // A long text of words: the window [pos-12, pos+148) is trimmed to whole words.
    std::string text;
    for (int i = 0; i < 60; i++) text += "word" + std::to_string(i) + " ";
    const size_t pos = text.find("word20");
    const std::string ex = snippet(text, pos);
    EXPECT_EQ(ex.substr(0, 6), "word19") << ex;
    EXPECT_NE(ex.back(), ' ');
    EXPECT_EQ(text.find(ex), text.find("word19 "));
    // It ends with the last whole word before pos + 148.
    const size_t end = text.rfind(' ', pos + 148 - 1);
    EXPECT_EQ(ex, text.substr(text.find("word19"), end - text.find("word19")));

    // Multi-byte characters on both edges: the window widens to whole characters.
    std::string wide;
    for (int i = 0; i < 100; i++) wide += "é";  // 200 bytes, no blanks
    const std::string w = snippet(wide, 101);   // inside the 51st character
    EXPECT_EQ(w.size() % 2, 0u);
    EXPECT_EQ(w, wide.substr(88, 162));  // 89 moves back to 88; 249 past the end: 200
    const std::string mid = snippet(wide + wide, 101);
    EXPECT_EQ(mid, (wide + wide).substr(88, 162));  // 249 is a continuation byte: 250

    // Line feeds count as breaks and the rest of them stay in the excerpt.
    const std::string lines = std::string(20, 'a') + "\nb c\nd" + std::string(200, 'e') + " z";
    EXPECT_EQ(snippet(lines, 21), "b c");
    // A position past the end is held at the end.
    EXPECT_EQ(snippet("short text", 99), "short text");
}

TEST(Search, EmptyQueriesAndIndexesGiveNothing) {
    std::unique_ptr<Index> idx = New();
    EXPECT_THAT(idx->Search("ls", 0), IsEmpty());
    idx->Add("a", "A", "list things");
    EXPECT_THAT(idx->Search("", 0), IsEmpty());
    EXPECT_THAT(idx->Search("-- ?!", 0), IsEmpty());
    EXPECT_THAT(idx->Search("absent", 0), IsEmpty());
}

TEST(Search, ScoresFollowBM25) {
    Index idx;
    EXPECT_EQ(idx.Add("a", "A", "zed zed one two"), 0);
    EXPECT_EQ(idx.Add("b", "B", "one two three four five six seven eight"), 1);
    EXPECT_EQ(idx.Add("c", "C", "one two three four five six seven eight nine ten k l"), 2);
    const std::vector<Hit> hits = idx.Search("zed", 0);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].Path, "a");
    EXPECT_EQ(hits[0].Title, "A");
    EXPECT_NEAR(hits[0].Score, 1.56933, 1e-5);
    EXPECT_EQ(hits[0].Snippet, "zed zed one two");

    // A term once in a document of exactly average length scores its idf.
    const std::vector<Hit> eight = idx.Search("eight", 0);
    ASSERT_EQ(eight.size(), 2u);
    EXPECT_EQ(eight[0].Path, "b");
    EXPECT_DOUBLE_EQ(eight[0].Score, std::log(1 + 1.5 / 2.5));
    EXPECT_LT(eight[1].Score, eight[0].Score);

    // Terms add up over the query; repeating a query word counts it once.
    const std::vector<Hit> both = idx.Search("zed one zed", 0);
    ASSERT_EQ(both.size(), 3u);
    EXPECT_EQ(both[0].Path, "a");
    EXPECT_DOUBLE_EQ(both[0].Score,
                     scoreOf(idx.Search("zed", 0), "a") + scoreOf(idx.Search("one", 0), "a"));
}

TEST(Search, SnippetStartsAtTheEarliestMatchedTerm) {
    Index idx;
    std::string text = "alpha ";
    for (int i = 0; i < 40; i++) text += "filler" + std::to_string(i) + " ";
    text += "beta gamma";
    idx.Add("p", "P", text);
    const std::vector<Hit> hits = idx.Search("gamma beta", 0);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].Snippet, snippet(text, text.find("beta")));
    EXPECT_EQ(hits[0].Snippet.rfind("filler", 0), 0u) << hits[0].Snippet;
}

TEST(Search, EqualScoresGoByPathAndLimitsCut) {
    Index idx;
    idx.Add("b", "B", "same words");
    idx.Add("a", "A", "same words");
    EXPECT_THAT(paths(idx.Search("same", 0)), ElementsAre("a", "b"));
    idx.Add("e", "", "same same same same same");
    idx.Add("d", "", "same same same x");
    idx.Add("c", "", "same same y");
    EXPECT_EQ(idx.Search("same", 0).size(), 5u);
    EXPECT_EQ(idx.Search("same", -1).size(), 5u);
    const std::vector<Hit> top = idx.Search("same", 3);
    const std::vector<Hit> all = idx.Search("same", 0);
    ASSERT_EQ(top.size(), 3u);
    for (size_t i = 0; i < 3; i++) EXPECT_EQ(top[i].Path, all[i].Path);
    for (size_t i = 1; i < all.size(); i++) EXPECT_GE(all[i - 1].Score, all[i].Score);
}

TEST(Search, FindsBodiesButNotTitles) {
    Index idx;
    idx.Add("lamp", "ĐÈN only in the title", "a lamp is ĐÈN in Vietnamese");
    idx.Add("other", "zebra", "nothing here");
    EXPECT_THAT(paths(idx.Search("đèn", 0)), ElementsAre("lamp"));
    EXPECT_THAT(idx.Search("zebra", 0), IsEmpty());
    EXPECT_THAT(paths(idx.Search("Wi-Fi", 0)), IsEmpty());
}

TEST(Search, SamePathTwiceKeepsBothInAddOrder) {
    Index idx;
    idx.Add("p", "first", "word");
    idx.Add("p", "second", "word");
    const std::vector<Hit> hits = idx.Search("word", 0);
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].Title, "first");
    EXPECT_EQ(hits[1].Title, "second");
}

// The index against a scan of every document for the same formula, over the system's
// manual pages: the posting lists must give the same hits, scores and order.
TEST(Search, ManualPagesRankAsAFullScanDoes) {
    Index idx;
    std::vector<std::pair<std::string, std::vector<std::string>>> docs;
    for (const std::string& name : man::List()) {
        const std::optional<man::Page> p = man::Lookup(name);
        ASSERT_TRUE(p.has_value()) << name;
        const std::string text = p->Synopsis + "\n" + p->Desc + "\n" + p->Options + "\n" +
                                 p->Examples + "\n" + p->SeeAlso;
        idx.Add(p->Name, p->Name, text);
        docs.push_back({p->Name, terms(text)});
    }
    ASSERT_GT(docs.size(), 50u);
    double total = 0;
    for (const auto& d : docs) total += static_cast<double>(d.second.size());
    const double n = static_cast<double>(docs.size()), avg = total / n;

    for (const std::string q : {"directory", "copy file", "network interface address", "ls", "the",
                                "process signal kill", "print", "nonexistentword"}) {
        std::map<std::string, double> want;
        for (const std::string& term : queryTerms(q)) {
            double df = 0;
            for (const auto& d : docs) df += std::count(d.second.begin(), d.second.end(), term) > 0;
            const double idf = std::log(1 + (n - df + 0.5) / (df + 0.5));
            for (const auto& d : docs) {
                const auto tf =
                    static_cast<double>(std::count(d.second.begin(), d.second.end(), term));
                if (tf == 0) continue;
                const auto dl = static_cast<double>(d.second.size());
                want[d.first] += tf * idf * 2.2 / (tf + 1.2 * (0.25 + 0.75 * dl / avg));
            }
        }
        const std::vector<Hit> hits = idx.Search(q, 0);
        ASSERT_EQ(hits.size(), want.size()) << q;
        for (size_t i = 0; i < hits.size(); i++) {
            EXPECT_NEAR(hits[i].Score, want[hits[i].Path], 1e-9) << q << " " << hits[i].Path;
            if (i > 0) {
                const bool ordered =
                    hits[i - 1].Score > hits[i].Score ||
                    (hits[i - 1].Score == hits[i].Score && hits[i - 1].Path < hits[i].Path);
                EXPECT_TRUE(ordered) << q << " at " << i;
            }
            EXPECT_FALSE(hits[i].Snippet.empty()) << q << " " << hits[i].Path;
        }
    }
    // The page about a command is the best hit for the command's name.
    EXPECT_EQ(idx.Search("ls", 1)[0].Path, "ls");
    // The snippet of a page holds the word it was found by.
    for (const Hit& h : idx.Search("directory", 5))
        EXPECT_NE(base::unicode::ToLower(h.Snippet).find("director"), std::string::npos) << h.Path;
}

TEST(Search, ReadersRunBesideAWriter) {
    Index idx;
    idx.Add("seed", "", "word");
    std::thread writer([&] {
        for (int i = 0; i < 300; i++) idx.Add("d" + std::to_string(i), "", "word more words");
    });
    for (int i = 0; i < 300; i++) {
        const std::vector<Hit> hits = idx.Search("word", 0);
        ASSERT_FALSE(hits.empty());
    }
    writer.join();
    EXPECT_EQ(idx.Search("word", 0).size(), 301u);
    EXPECT_EQ(idx.Size(), 301u);
}

}  // namespace
}  // namespace zelko::searchd
