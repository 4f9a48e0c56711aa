#pragma once

// A small in-memory full-text index: short documents are tokenized into lower-cased words,
// kept with every offset of every word, and ranked against a query with BM25; each hit
// carries an excerpt of its text around the first matching word. Documents are only ever
// appended; nothing is stored on disk.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/thread_annotations.h"

namespace zelko::searchd {

struct Doc {
    std::string Path;   // the document's identity in results and the ranking's tie-break
    std::string Title;  // shown in results; not indexed
    std::string Text;   // the only field that is tokenized
};

// The occurrences of one term in one document.
struct Posting {
    int32_t Doc = 0;
    std::vector<int32_t> Offs;  // byte offsets into the document's Text, increasing, never empty
};

struct Hit {
    std::string Path;
    std::string Title;
    double Score = 0;  // greater than 0
    std::string Snippet;
};

// One word of a text: its lower-cased form and the byte offset where it begins.
struct token {
    std::string term;
    int32_t off = 0;
};

class Index {
  public:
    Index() = default;
    Index(const Index&) = delete;
    Index& operator=(const Index&) = delete;

    // Appends a document and gives its number (the count of documents before the call). The
    // same path may be added twice; nothing checks it.
    int Add(std::string path, std::string title, std::string text) EXCLUDES(mu_);
    // The documents matching any word of the query, best first; a limit of 1 or more keeps
    // at most that many, 0 or less keeps all. No words, or no documents, give none.
    std::vector<Hit> Search(std::string_view query, int limit) const EXCLUDES(mu_);
    // The number of documents.
    size_t Size() const EXCLUDES(mu_);

  private:
    mutable base::SharedMutex mu_;
    std::vector<Doc> docs_ GUARDED_BY(mu_);
    std::unordered_map<std::string, std::vector<Posting>> post_ GUARDED_BY(mu_);
    std::vector<int32_t> lens_ GUARDED_BY(mu_);  // token count of each document
};

// An empty index.
std::unique_ptr<Index> New();

// The words of a text in text order: maximal runs of letters and decimal digits, each
// lower-cased one character at a time. Anything else separates words, combining marks and
// bytes of broken UTF-8 included.
std::vector<token> tokenize(std::string_view text);
// The distinct words of a query in the order they first appear.
std::vector<std::string> queryTerms(std::string_view query);
// The excerpt of `text` shown for a hit at byte `pos`: from 12 bytes before to 148 after,
// widened to whole characters and, where it was cut, trimmed to whole words.
std::string snippet(std::string_view text, size_t pos);

}  // namespace zelko::searchd
