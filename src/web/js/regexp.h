#pragma once

// Page-script regular expressions over a linear-time engine: the rewriting of a script
// pattern into the engine's syntax, the RegExp record's construction and stepped search,
// match arrays, replacement templates, and the engine operations the string members use.
// Positions are byte offsets into the searched text. Nothing here raises a script error: a
// pattern the engine rejects gives a RegExp marked broken that matches only empty texts.
//
// Searches are bounded like the rest of a run. Each one charges its work to the step budget
// of the run on this thread (through its heap meter's onWork), which raises the step-budget
// error once the run is over budget; and a search asks the engine for group positions only
// where its caller uses them, since the engine's memory for them grows with the group count
// times the program size: a match whose groups would take more than kRegexpGroupMemory
// raises the heap-size error instead. One engine call is charged when it returns, so it runs
// to its end however long it takes (linear in its text times the program at worst).
//
// How the interpreter binds this: a regular-expression literal evaluates to
// newRegexp(heap, body, flags); a member read on a RegExp value is regexpMember; the global
// "RegExp" is NewRegexpCtor; the string members "match", "matchAll" and "search" are
// stringMatch, stringMatchAll and stringSearch, "split" with a RegExp separator is
// stringSplitRegexp, and "replace"/"replaceAll" with a RegExp are replaceRegexp (with the
// interpreter's callValue, replace-all for "replaceAll" or the g flag; a missing result is
// the string-length error).
//
// Not thread-safe: like every value, a RegExp belongs to its heap's thread. Compiled
// patterns are shared through a per-thread cache bounded in entries and memory.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "web/js/convert.h"
#include "web/js/heap.h"
#include "web/js/value.h"

namespace zelko::js {

// The engine's memory budget for one compiled pattern (program and lazy automata): a pattern
// that needs more does not compile, and a search that outgrows it falls back to the slower
// linear-time matcher instead of allocating more.
inline constexpr int64_t kRegexpMemory = 4 * 1024 * 1024;
// The most memory the engine may take for the group positions of one search.
inline constexpr size_t kRegexpGroupMemory = size_t{64} << 20;
// What one step of the budget stands for in engine time. The engine does not tell how far it
// scanned, and how far depends on the pattern as much as on the text (a leftmost-first search
// may run to the end of the text to rule out a longer alternative), so the time a search
// took is its measure of work, capped by what its text and program could cost at most.
inline constexpr int64_t kRegexpNanosPerStep = 100;
// Bounds of the per-thread cache of compiled patterns: entries, and their summed charge
// (pattern bytes plus program size).
inline constexpr size_t kRegexpCacheEntries = 64;
inline constexpr size_t kRegexpCacheBytes = 16 * 1024 * 1024;

// The positions of one match: start and end of the whole match, then of each group in
// order; -1 for both ends of a group that took no part.
struct RegexpMatch {
    std::vector<int64_t> pos;

    int64_t start() const { return pos[0]; }
    int64_t end() const { return pos[1]; }
    size_t groups() const { return pos.size() / 2; }  // the whole match included
    bool took_part(size_t g) const { return pos[2 * g] >= 0; }
    // The text of group g in `text` (empty for a group that took no part).
    std::string_view group(std::string_view text, size_t g) const;
};

// What a search asks the engine for: the match bounds only, or every group's positions too.
enum class Want : uint8_t { kBounds, kGroups };

// The pattern rewritten into the engine's syntax: named groups in its spelling,
// back-references and look-around removed.
std::string translateRegexp(std::string_view pattern);

// A new RegExp with that source and flags, lastIndex 0; see the file comment for a pattern
// that does not compile.
Ref<regexpVal> newRegexp(Heap& heap, std::string_view pattern, std::string_view flags);

bool regexpGlobal(const regexpVal& re);
bool regexpSticky(const regexpVal& re);

// The leftmost match in `text` searched as a text of its own, positions shifted by `base`;
// with kBounds the match has no groups but the whole match.
std::optional<RegexpMatch> firstMatch(const regexpVal& re, std::string_view text, int64_t base = 0,
                                      Want want = Want::kGroups);
// Whether `text` holds a match.
bool regexpContains(const regexpVal& re, std::string_view text);
// The group names in group order; entry 0 (the whole match) and unnamed groups are empty.
std::vector<std::string> regexpGroupNames(const regexpVal& re);

// The stepped search of a global or sticky RegExp from its lastIndex, which it moves: to the
// match end (plus one for an empty match) on success, to 0 on failure.
std::optional<RegexpMatch> execAt(regexpVal& re, std::string_view text, Want want = Want::kGroups);

// The match array: the whole match and each group's text (undefined for a group that took no
// part), with "index", "input" and, when a named group took part, "groups".
// The array shares `text` as its "input".
Value execResult(Heap& heap, const regexpVal& re, const Str& text, const RegexpMatch& m);

// "exec" and "test" of a RegExp: stepped for a global or sticky one, else the first match.
Value regexpExec(Heap& heap, regexpVal& re, const Str& text);
bool regexpTest(regexpVal& re, std::string_view text);

// Calls `visit` for every match of the all-matches rule (from position 0 of the whole text,
// anchors and word boundaries seeing the whole text) until it answers false. With kGroups the
// groups are found once for each match visited.
void ForEachMatch(const regexpVal& re, std::string_view text,
                  const std::function<bool(const RegexpMatch&)>& visit, Want want = Want::kBounds);
// The pieces of `text` around all matches, by the split rule; groups add no pieces. At most
// `maxPieces` pieces (the last one cut at the next match when the bound is reached).
std::vector<std::string_view> SplitPieces(const regexpVal& re, std::string_view text,
                                          size_t maxPieces = static_cast<size_t>(kMaxIterItems));

// A pattern that matches `text` literally.
std::string quoteRegexp(std::string_view text);
// The text of a value as the searches take it: a string's own record, shared, else toStr.
Str searchText(const Value& v);
// `v` itself when it is a RegExp, else a new RegExp that matches its text literally.
Ref<regexpVal> toRegexp(Heap& heap, const Value& v);

// The template with its $ patterns expanded for match `m` of `text`; `names` as
// regexpGroupNames, appended to `out`. False, with `out` cut short, when `out` would exceed
// kMaxStringLength.
bool expandReplacement(std::string_view tmpl, std::string_view text, const RegexpMatch& m,
                       const std::vector<std::string>& names, std::string* out);

// The interpreter's call of a script value; it may raise the interpreter's script throws,
// which pass through replaceRegexp unchanged.
using CallValueFn = std::function<Value(const Value& fn, Args args)>;

// `text` with the first match of `re` (every match with `all`) replaced by the expansion of
// the replacement's text, or by the text of the callback's result when it is callable.
// lastIndex plays no part. Nothing when the result would exceed kMaxStringLength (the caller
// raises its string-length error).
std::optional<std::string> replaceRegexp(const Str& text, const regexpVal& re,
                                         const Value& replacement, bool all,
                                         const CallValueFn& callValue);

// The first `limit` pieces, where the limit is args[position] when present and not
// undefined: truncated toward zero, NaN, the infinities and out-of-range values counting as
// negative; a negative limit or none takes every piece.
std::vector<Str> regexpSplitLimit(std::vector<Str> pieces, Args args, size_t position);

// A member read on a RegExp value: exec, test and toString as native functions bound to it;
// source, flags, global, lastIndex, multiline and ignoreCase as values; else undefined.
Value regexpMember(Heap& heap, const Ref<regexpVal>& re, std::string_view name);

// The string members' use of a pattern (each converted by toRegexp first; lastIndex is
// neither read nor changed). Results that are lists stop at kMaxIterItems entries.
//
// "match": with the g flag the texts of all matches, else the first match's array; undefined
// when there is no match.
Value stringMatch(Heap& heap, const Str& text, const Value& pattern);
// "matchAll": the match array of every match, g flag or not; empty when nothing matches.
Value stringMatchAll(Heap& heap, const Str& text, const Value& pattern);
// "search": the byte offset of the first match, or -1.
int64_t stringSearch(Heap& heap, const Str& text, const Value& pattern);
// "split" by a RegExp: the pieces of the split rule, limited by args[1] (regexpSplitLimit).
Value stringSplitRegexp(Heap& heap, const Str& text, const regexpVal& re, Args args);

// What the calling thread's cache of compiled patterns holds now.
struct RegexpCacheStats {
    size_t entries = 0;
    size_t bytes = 0;
};
RegexpCacheStats regexpCacheStats();

// The global "RegExp": a function object of that name; a call and `new` behave alike.
Ref<natObj> NewRegexpCtor(Heap& heap);
// What the constructor answers for its arguments.
Value regexpConstruct(Heap& heap, Args args);

}  // namespace zelko::js
