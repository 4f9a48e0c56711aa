/*
 * Compiles script patterns with RE2 and builds the RegExp methods and the string members on top of
 * the result. A script pattern passes through translateRegexp and the per-thread cache, and the
 * record then carries its source, its flags and a shared compiled program. Every engine call goes
 * through search(), which charges the run; callers find the match bounds first, and matchOf adds
 * the group positions when they are wanted. Matches travel as byte offsets into the whole text, so
 * code that searches a suffix passes the suffix's offset as base and slices the whole text
 * afterwards. Only execAt moves lastIndex.
 */
#include "web/js/regexp.h"

#include <re2/re2.h>

#include <algorithm>
#include <chrono>
#include <list>
#include <memory>
#include <unordered_map>
#include <utility>

#include "base/utf8.h"
#include "web/js/convert.h"
#include "web/js/vm.h"

namespace zelko::js {

namespace {

// Matches only where the searched text starts and ends at once.
constexpr std::string_view kFallbackPattern = "$^";

// The compiled fallback, shared by every broken RegExp (a compiled pattern never changes).
std::shared_ptr<re2::RE2> fallbackEngine() {
    // A function-local static is initialized once even when several threads arrive together, so
    // the per-thread caches can all hand out this one object.
    static const std::shared_ptr<re2::RE2> fallback = [] {
        re2::RE2::Options plain;
        plain.set_log_errors(false);
        return std::make_shared<re2::RE2>(
            re2::StringPiece(kFallbackPattern.data(), kFallbackPattern.size()), plain);
    }();
    return fallback;
}

enum class Encoding : uint8_t { kUtf8, kBytes };

// re is never null: when a pattern does not compile it points at the fallback and broken is set,
// so searches need no separate path for broken patterns.
struct compiledEntry {
    std::shared_ptr<re2::RE2> re;
    bool broken = false;
};

// Compiled patterns by engine pattern and encoding, least recently used first out. A
// compiled pattern never changes, so sharing one between RegExps is not observable; the
// cache only keeps a pattern alive between uses.
class patternCache {
  public:
    // A hit moves the entry to the back of the list; a miss compiles and, size permitting, stores
    // the result. Failed patterns are stored too, so a bad pattern used in a loop is not
    // recompiled each time while its entry stays cached.
    compiledEntry Get(std::string_view pattern, Encoding enc) {
        std::string key;
        key.reserve(pattern.size() + 1);
        // The first byte of the key separates the encodings: the same pattern text compiled as
        // UTF-8 and as bytes gives different programs and must not share an entry.
        key.push_back(enc == Encoding::kUtf8 ? 'u' : 'b');
        key.append(pattern);
        if (auto it = index_.find(key); it != index_.end()) {
            lru_.splice(lru_.end(), lru_, it->second);
            return it->second->entry;
        }
        compiledEntry e = compile(pattern, enc);
        // An entry's cost is estimated as its key plus 16 bytes for each program instruction: a
        // 20-byte pattern with 30 instructions is charged 21 + 480 = 501. The max keeps a negative
        // program size from wrapping to a huge unsigned value.
        const size_t charge =
            key.size() + 16 * static_cast<size_t>(std::max(e.re->ProgramSize(), 0));
        // A pattern too big for the whole cache is returned without being stored. This also bounds
        // the eviction loop below: the new entry sits at the back and fits by itself, so the loop
        // stops before reaching it.
        if (charge <= kRegexpCacheBytes) {
            lru_.push_back(node{key, e, charge});
            index_.emplace(std::move(key), std::prev(lru_.end()));
            bytes_ += charge;
            while (lru_.size() > kRegexpCacheEntries || bytes_ > kRegexpCacheBytes) {
                bytes_ -= lru_.front().charge;
                // The index entry goes first, because the key used to find it lives in the node
                // that pop_front destroys.
                index_.erase(lru_.front().key);
                lru_.pop_front();
            }
        }
        return e;
    }

    RegexpCacheStats Stats() const { return {lru_.size(), bytes_}; }

  private:
    struct node {
        std::string key;
        compiledEntry entry;
        size_t charge;
    };

    static compiledEntry compile(std::string_view pattern, Encoding enc) {
        re2::RE2::Options opts;
        opts.set_log_errors(false);
        opts.set_max_mem(kRegexpMemory);
        // Leftmost-first matching, in which earlier alternatives win, is what matchOf counts on
        // when it recovers the groups with a second search.
        opts.set_longest_match(false);
        if (enc == Encoding::kBytes) opts.set_encoding(re2::RE2::Options::EncodingLatin1);
        auto re =
            std::make_shared<re2::RE2>(re2::StringPiece(pattern.data(), pattern.size()), opts);
        if (re->ok()) return {std::move(re), false};
        return {fallbackEngine(), true};
    }

    // Each node has exactly one entry in index_, and bytes_ is the sum of the nodes' charges; the
    // three must change together. A list is used because its iterators stay valid when nodes are
    // spliced or other nodes are erased, so index_ can hold them.
    std::list<node> lru_;
    std::unordered_map<std::string, std::list<node>::iterator> index_;
    size_t bytes_ = 0;
};

patternCache& cache() {
    // One cache for each thread, so lookups and evictions need no lock.
    thread_local patternCache c;
    return c;
}

// The compiled pattern of a RegExp; one made without newRegexp gets the fallback.
const re2::RE2& engine(const regexpVal& re) {
    if (re.compiled) return *static_cast<const re2::RE2*>(re.compiled.get());
    return *fallbackEngine();
}

Ref<regexpVal> makeRegexp(Heap& heap, std::string_view source, std::string_view flags,
                          std::string_view enginePattern, Encoding enc) {
    Ref<regexpVal> re = heap.New<regexpVal>();
    re->source = std::string(source);
    re->flags = std::string(flags);
    heap.Meter().Charge(re->source.size() + re->flags.size());
    compiledEntry e = cache().Get(enginePattern, enc);
    re->broken = e.broken;
    // The record holds its own reference to the program, so evicting the cache entry does not
    // invalidate a live RegExp.
    re->compiled = std::move(e.re);
    return re;
}

bool hasFlag(const regexpVal& re, char f) {
    return re.flags.find(f) != std::string::npos;
}

// Non-null even for an empty text, so that an empty match of an empty text has a position.
re2::StringPiece piece(std::string_view text) {
    static constexpr char kEmpty[] = "";
    return text.data() == nullptr ? re2::StringPiece(kEmpty, 0)
                                  : re2::StringPiece(text.data(), text.size());
}

RegexpMatch toMatch(const re2::StringPiece& text, const std::vector<re2::StringPiece>& sub,
                    int64_t base) {
    RegexpMatch m;
    m.pos.resize(2 * sub.size());
    for (size_t g = 0; g < sub.size(); ++g) {
        // The engine marks a group that took no part with a null pointer, which is why piece()
        // never passes a null text. For (a)|(b) on "ab" with base 5 the result is {5, 6, 5, 6, -1,
        // -1}: the whole match, group 1, and the absent group 2.
        if (sub[g].data() == nullptr) {
            m.pos[2 * g] = m.pos[2 * g + 1] = -1;
            continue;
        }
        const int64_t at = base + static_cast<int64_t>(sub[g].data() - text.data());
        m.pos[2 * g] = at;
        m.pos[2 * g + 1] = at + static_cast<int64_t>(sub[g].size());
    }
    return m;
}

// The steps a search of `bytes` bytes that took `took` is charged: one for the call, and its
// time, capped at a nanosecond for each byte through each instruction of the program (so that
// a thread paused in the middle of a short search is not charged the pause).
int64_t searchSteps(const re2::RE2& r, size_t bytes, std::chrono::nanoseconds took) {
    const auto program = static_cast<uint64_t>(std::max(r.ProgramSize(), 1));
    // For 100 bytes and 20 instructions the cap is 101 * 20 = 2020 ns. A search that took 500 ns
    // costs 1 + 5 = 6 steps, and one that was paused for 50000 ns costs 1 + 20 = 21. The added 1
    // keeps the cap above zero for an empty range.
    const uint64_t most = (static_cast<uint64_t>(bytes) + 1) * program;
    const auto ns = static_cast<uint64_t>(std::max<int64_t>(took.count(), 0));
    return 1 + static_cast<int64_t>(std::min(ns, most) / kRegexpNanosPerStep);
}

// One engine search of t[from, to) with the whole of `t` as its context, for `n` positions
// (0 for a yes or no), its work charged to the run on this thread when there is one.
bool search(const re2::RE2& r, const re2::StringPiece& t, size_t from, size_t to,
            re2::RE2::Anchor anchor, re2::StringPiece* sub, size_t n) {
    // Without a meter, or with a meter that has no work hook, the search runs uncharged and the
    // clock is not read.
    ByteMeter* const meter = ByteMeter::Current();
    if (meter == nullptr || !meter->onWork)
        return r.Match(t, from, to, anchor, sub, static_cast<int>(n));
    const auto t0 = std::chrono::steady_clock::now();
    const bool found = r.Match(t, from, to, anchor, sub, static_cast<int>(n));
    // The charge comes after the match and may throw, in which case the result is dropped. Only
    // the searched range counts as bytes, not the whole context.
    meter->onWork(searchSteps(r, to - from, std::chrono::steady_clock::now() - t0));
    return found;
}

// The match of t with these bounds, its positions shifted by `base`. With kGroups the groups
// come from a second search: the highest-priority way through the pattern that spans exactly
// the bounds, in the same context, which is the way the leftmost-first match took. The
// engine keeps up to one set of group positions for each instruction of its program, so a
// pattern whose sets would take more than kRegexpGroupMemory raises the heap-size error.
RegexpMatch matchOf(const re2::RE2& r, const re2::StringPiece& t, const re2::StringPiece& bounds,
                    Want want, int64_t base) {
    const auto groups = static_cast<size_t>(r.NumberOfCapturingGroups()) + 1;
    // A pattern without groups is fully described by its bounds, so the second search is skipped
    // for it even with kGroups.
    if (want == Want::kBounds || groups == 1) return toMatch(t, {bounds}, base);
    const auto program = static_cast<size_t>(std::max(r.ProgramSize(), 1));
    // One set holds two pointers for each group. With 8-byte pointers and 99 groups plus the whole
    // match a set is 1600 bytes, so programs above 67108864 / 1600 = 41943 instructions are
    // refused. Dividing the limit avoids an overflow in the product.
    if (program > kRegexpGroupMemory / (2 * sizeof(const char*) * groups))
        throw jsFault{ErrHeapSize()};
    std::vector<re2::StringPiece> sub(groups);
    const auto start = static_cast<size_t>(bounds.data() - t.data());
    // If the second search reports no match, the result carries the bounds alone. Callers must
    // therefore compare a group number with m.groups() and not with the pattern's group count.
    if (!search(r, t, start, start + bounds.size(), re2::RE2::ANCHOR_BOTH, sub.data(), sub.size()))
        return toMatch(t, {bounds}, base);
    return toMatch(t, sub, base);
}

// Whether a replacement template inserts a group other than the whole match.
bool templateUsesGroups(std::string_view tmpl) {
    // Must agree with expandReplacement on what names a group. If this answered false for a
    // template with "$1", the match would carry only its bounds and "$1" would be copied out
    // literally. "$$" is skipped as a pair, so "$$1" needs no groups, and neither does "$&".
    for (size_t i = tmpl.find('$'); i != std::string_view::npos; i = tmpl.find('$', i + 1)) {
        if (i + 1 == tmpl.size()) break;
        const char d = tmpl[i + 1];
        if (d == '<' || (d >= '0' && d <= '9')) return true;
        if (d == '$') ++i;
    }
    return false;
}

// For each "(" of the pattern, the ")" that closes it when counted from there (a backslash
// makes the next character not count; brackets are ordinary), or npos. One pass, so that
// unclosed look-arounds cannot make the rewriting quadratic.
std::vector<size_t> closingParens(std::string_view p) {
    // Indexed by the position of the opening parenthesis: for "(a(b)c)" entry 0 is 6 and entry 2
    // is 4, and the other entries stay npos.
    std::vector<size_t> close(p.size(), std::string_view::npos);
    std::vector<size_t> open;
    for (size_t i = 0; i < p.size(); ++i) {
        if (p[i] == '\\') {
            ++i;
        } else if (p[i] == '(') {
            open.push_back(i);
        } else if (p[i] == ')' && !open.empty()) {
            close[open.back()] = i;
            open.pop_back();
        }
    }
    return close;
}

bool appendCapped(std::string* out, std::string_view s) {
    // The room left is computed by a subtraction that cannot go below zero, so no sum can wrap.
    // With 2 bytes of room a 3-byte piece is refused whole and out stays as it was.
    if (s.size() > kMaxStringLength - std::min(out->size(), kMaxStringLength)) return false;
    out->append(s);
    return true;
}

}  // namespace

std::string_view RegexpMatch::group(std::string_view text, size_t g) const {
    // The text must be the one the offsets count in, that is the whole text after any base was
    // added, and g must be below groups().
    if (!took_part(g)) return {};
    return text.substr(static_cast<size_t>(pos[2 * g]),
                       static_cast<size_t>(pos[2 * g + 1] - pos[2 * g]));
}

// A single left-to-right pass that copies what the engine understands and rewrites or drops the
// rest. Escapes are handled before the class state, so "\]" does not end a class; inside a class
// "(?" is ordinary text and is copied.
std::string translateRegexp(std::string_view p) {
    std::string out;
    out.reserve(p.size());
    std::vector<size_t> close;  // made at the first look-around
    bool inClass = false;
    const size_t n = p.size();
    size_t i = 0;
    while (i < n) {
        const char c = p[i];
        if (c == '\\') {
            if (i + 1 == n) {
                out.push_back(c);
                break;
            }
            // An escaped slash loses its backslash, and a backslash with a digit from 1 to 9 is
            // dropped, so "(a)\1" becomes "(a)". Other escapes are copied as a pair.
            const char d = p[i + 1];
            if (d == '/') {
                out.push_back('/');
            } else if (d < '1' || d > '9') {
                out.push_back(c);
                out.push_back(d);
            }
            i += 2;
            continue;
        }
        if (inClass) {
            inClass = c != ']';
        } else if (c == '[') {
            inClass = true;
        } else if (c == '(' && i + 1 < n && p[i + 1] == '?') {
            // "(?<" opens both named groups and look-behinds; the character after it decides.
            // "(?<y>" is a name and becomes "(?P<y>", while "(?<=" and "(?<!" are look-behinds.
            const bool behind =
                i + 3 < n && p[i + 2] == '<' && (p[i + 3] == '=' || p[i + 3] == '!');
            const bool ahead = i + 2 < n && (p[i + 2] == '=' || p[i + 2] == '!');
            if (!behind && i + 2 < n && p[i + 2] == '<') {
                out.append("(?P<");
                i += 3;
                continue;
            }
            if (ahead || behind) {
                // The pattern is not empty here, so an empty vector can only mean that the table
                // has not been made yet.
                if (close.empty()) close = closingParens(p);
                // The look-around is skipped together with its contents: in "foo(?=bar)baz" i
                // jumps from 3 to 10, giving "foobaz". One that is never closed is copied as it
                // stands, and the engine rejects the pattern.
                if (close[i] != std::string_view::npos) {
                    i = close[i] + 1;
                    continue;
                }
            }
        }
        out.push_back(c);
        ++i;
    }
    return out;
}

Ref<regexpVal> newRegexp(Heap& heap, std::string_view pattern, std::string_view flags) {
    // Only i, m and s reach the engine, as a prefix: flags "gi" on "a" compile as "(?i)a". Since
    // the prefix is part of the engine pattern, it also keeps differently flagged patterns apart
    // in the cache. g and y are acted on by the code here, and the record keeps the pattern and
    // flags as given.
    std::string letters;
    for (char f : {'i', 'm', 's'}) {
        if (flags.find(f) != std::string_view::npos) letters.push_back(f);
    }
    std::string translated = translateRegexp(pattern);
    if (!letters.empty()) translated = "(?" + letters + ")" + translated;
    return makeRegexp(heap, pattern, flags, translated, Encoding::kUtf8);
}

bool regexpGlobal(const regexpVal& re) {
    return hasFlag(re, 'g');
}

bool regexpSticky(const regexpVal& re) {
    return hasFlag(re, 'y');
}

std::optional<RegexpMatch> firstMatch(const regexpVal& re, std::string_view text, int64_t base,
                                      Want want) {
    const re2::RE2& r = engine(re);
    const re2::StringPiece t = piece(text);
    re2::StringPiece bounds;
    if (!search(r, t, 0, t.size(), re2::RE2::UNANCHORED, &bounds, 1)) return std::nullopt;
    return matchOf(r, t, bounds, want, base);
}

bool regexpContains(const regexpVal& re, std::string_view text) {
    const re2::StringPiece t = piece(text);
    // Asking for no positions lets the engine stop as soon as it knows that a match exists.
    return search(engine(re), t, 0, t.size(), re2::RE2::UNANCHORED, nullptr, 0);
}

std::vector<std::string> regexpGroupNames(const regexpVal& re) {
    const re2::RE2& r = engine(re);
    // One slot for each group plus the whole match, so that the index is the group number.
    std::vector<std::string> names(static_cast<size_t>(r.NumberOfCapturingGroups()) + 1);
    for (const auto& [g, name] : r.CapturingGroupNames()) {
        if (g > 0 && static_cast<size_t>(g) < names.size()) names[static_cast<size_t>(g)] = name;
    }
    return names;
}

std::optional<RegexpMatch> execAt(regexpVal& re, std::string_view text, Want want) {
    const int64_t at = re.lastIndex;
    std::optional<RegexpMatch> m;
    // A lastIndex equal to the text size is still searched, since an empty match can sit at the
    // end. A negative or larger one counts as a failure and resets lastIndex below.
    if (at >= 0 && static_cast<uint64_t>(at) <= text.size()) {
        m = firstMatch(re, text.substr(static_cast<size_t>(at)), at, want);
        // A sticky match has to begin exactly at lastIndex; one found further on is treated as no
        // match.
        if (m && regexpSticky(re) && m->start() != at) m.reset();
    }
    if (!m) {
        re.lastIndex = 0;
        return std::nullopt;
    }
    // The extra 1 keeps a script loop over exec from finding the same empty match forever. With x*
    // on "abc" lastIndex goes 1, 2, 3, 4, and the next call finds 4 past the end, returns nothing
    // and starts over at 0.
    re.lastIndex = m->end() + (m->end() == m->start() ? 1 : 0);
    return m;
}

Value execResult(Heap& heap, const regexpVal& re, const Str& subject, const RegexpMatch& m) {
    const std::string_view text = subject.view();
    std::vector<Value> elems;
    elems.reserve(m.groups());
    for (size_t g = 0; g < m.groups(); ++g) {
        elems.push_back(m.took_part(g) ? Value::String(m.group(text, g)) : Value());
    }
    Value arr = NewArray(heap, std::move(elems));
    Object& extra = arr.as<Array>()->EnsureExtra(heap);
    extra.Set("index", Value::Num(static_cast<double>(m.start())));
    extra.Set("input", Value(subject));
    const std::vector<std::string> names = regexpGroupNames(re);
    Value groups;
    // Both bounds matter, since the match may carry fewer groups than the pattern names. The
    // "groups" object is made at the first named group that took part.
    for (size_t g = 1; g < names.size() && g < m.groups(); ++g) {
        if (names[g].empty() || !m.took_part(g)) continue;
        if (groups.isUndefined()) groups = NewObject(heap);
        groups.as<Object>()->Set(names[g], Value::String(m.group(text, g)));
    }
    if (!groups.isUndefined()) extra.Set("groups", std::move(groups));
    return arr;
}

Value regexpExec(Heap& heap, regexpVal& re, const Str& text) {
    const std::optional<RegexpMatch> m = regexpGlobal(re) || regexpSticky(re)
                                             ? execAt(re, text.view())
                                             : firstMatch(re, text.view());
    if (!m) return Value();
    return execResult(heap, re, text, *m);
}

bool regexpTest(regexpVal& re, std::string_view text) {
    // Only the bounds are needed to move lastIndex, so the groups are not asked for. Without g or
    // y lastIndex stays out of it and a yes or no is enough.
    if (regexpGlobal(re) || regexpSticky(re)) return execAt(re, text, Want::kBounds).has_value();
    return regexpContains(re, text);
}

void ForEachMatch(const regexpVal& re, std::string_view text,
                  const std::function<bool(const RegexpMatch&)>& visit, Want want) {
    const re2::RE2& r = engine(re);
    const re2::StringPiece t = piece(text);
    re2::StringPiece bounds;
    size_t pos = 0;
    // -1 equals no match position, so an empty match at 0 is visited. For a* on "baaac" the visits
    // are 0-0, 1-4 and 5-5; the empty match at 4 touches the end of 1-4 and is passed over.
    int64_t prevEnd = -1;
    while (pos <= text.size()) {
        if (!search(r, t, pos, t.size(), re2::RE2::UNANCHORED, &bounds, 1)) break;
        // An empty match where the last one ended is passed over: its groups are not needed.
        const RegexpMatch m = toMatch(t, {bounds}, 0);
        const bool empty = m.start() == m.end();
        if (!(empty && m.start() == prevEnd) && !visit(matchOf(r, t, bounds, want, 0))) return;
        prevEnd = m.end();
        const auto start = static_cast<size_t>(m.start());
        if (!empty) {
            pos = static_cast<size_t>(m.end());
        } else if (start < text.size()) {
            // After an empty match the search must move on or it would find the same one again. It
            // steps over a whole character, so that the next search does not begin in the middle
            // of a UTF-8 sequence.
            pos = start + static_cast<size_t>(base::utf8::DecodeRune(text.substr(start)).size);
        } else {
            break;
        }
    }
}

std::vector<std::string_view> SplitPieces(const regexpVal& re, std::string_view text,
                                          size_t maxPieces) {
    // An empty text gives one empty piece, except for an empty engine pattern, where the loop
    // below runs and leaves no pieces.
    if (text.empty() && !engine(re).pattern().empty()) return {std::string_view()};
    std::vector<std::string_view> pieces;
    size_t from = 0;
    int64_t lastStart = -1;
    ForEachMatch(re, text, [&](const RegexpMatch& m) {
        const auto start = static_cast<size_t>(m.start());
        // An empty match at the very start cuts nothing off, so it adds no empty first piece.
        if (!(m.start() == m.end() && start == 0))
            pieces.push_back(text.substr(from, start - from));
        from = static_cast<size_t>(m.end());
        lastStart = m.start();
        return pieces.size() < maxPieces;
    });
    if (pieces.size() >= maxPieces) return pieces;
    // The rest of the text is the last piece unless the last match began at the very end.
    // Splitting "ab" by an empty pattern gives "a" and "b" with no empty tail, while "a," split by
    // "," gives "a" and "".
    if (lastStart != static_cast<int64_t>(text.size())) pieces.push_back(text.substr(from));
    return pieces;
}

std::string quoteRegexp(std::string_view text) {
    return re2::RE2::QuoteMeta(piece(text));
}

Str searchText(const Value& v) {
    if (v.isString()) return v.strHandle();
    return Str(toStr(v));
}

Ref<regexpVal> toRegexp(Heap& heap, const Value& v) {
    if (Ref<regexpVal> re = v.ref<regexpVal>()) return re;
    // NOTE: compiled over bytes, so that a text that is not valid UTF-8 still matches
    // itself byte for byte instead of failing to compile.
    const std::string quoted = quoteRegexp(toStr(v));
    return makeRegexp(heap, quoted, "", quoted, Encoding::kBytes);
}

bool expandReplacement(std::string_view tmpl, std::string_view text, const RegexpMatch& m,
                       const std::vector<std::string>& names, std::string* out) {
    // Without a "$" there is nothing to expand and the template is copied in one go.
    if (tmpl.find('$') == std::string_view::npos) return appendCapped(out, tmpl);
    const size_t groups = m.groups();
    const size_t n = tmpl.size();
    size_t i = 0;
    while (i < n) {
        const char c = tmpl[i];
        if (c != '$' || i + 1 == n) {
            if (!appendCapped(out, tmpl.substr(i, 1))) return false;
            ++i;
            continue;
        }
        const char d = tmpl[i + 1];
        std::string_view insert;
        size_t used = 0;  // template bytes the pattern takes, 0 for "$" read as itself
        if (d == '$') {
            insert = "$";
            used = 2;
        } else if (d == '&') {
            insert = m.group(text, 0);
            used = 2;
        } else if (d == '`') {
            insert = text.substr(0, static_cast<size_t>(m.start()));
            used = 2;
        } else if (d == '\'') {
            insert = text.substr(static_cast<size_t>(m.end()));
            used = 2;
        } else if (d >= '0' && d <= '9') {
            size_t num = static_cast<size_t>(d - '0');
            size_t digits = 1;
            // Two digits are taken only when such a group exists. With 2 groups (groups is 3)
            // "$12" is group 1 followed by a literal "2"; with 12 groups or more it is group 12.
            if (i + 2 < n && tmpl[i + 2] >= '0' && tmpl[i + 2] <= '9') {
                const size_t two = num * 10 + static_cast<size_t>(tmpl[i + 2] - '0');
                if (two < groups) {
                    num = two;
                    digits = 2;
                }
            }
            // A number beyond the groups leaves used at 0, so "$5" with 2 groups comes out as
            // "$5": the "$" is written below and the next round copies the "5".
            if (num < groups) {
                insert = m.group(text, num);
                used = 1 + digits;
            }
        } else if (d == '<') {
            const size_t close = tmpl.find('>', i + 2);
            if (close != std::string_view::npos) {
                const std::string_view name = tmpl.substr(i + 2, close - (i + 2));
                for (size_t g = 0; g < names.size() && g < groups; ++g) {
                    if (names[g] == name) {
                        insert = m.group(text, g);
                        break;
                    }
                }
                // A closed name that belongs to no group still takes up its template bytes and
                // inserts nothing. Without a ">" the "$" is read as itself.
                used = close + 1 - i;
            }
        }
        if (used == 0) {
            if (!appendCapped(out, "$")) return false;
            ++i;
            continue;
        }
        if (!appendCapped(out, insert)) return false;
        i += used;
    }
    return true;
}

std::optional<std::string> replaceRegexp(const Str& subject, const regexpVal& re,
                                         const Value& replacement, bool all,
                                         const CallValueFn& callValue) {
    const std::string_view text = subject.view();
    const bool callable = isCallable(replacement);
    const std::string tmpl = callable ? std::string() : toStr(replacement);
    std::vector<std::string> names;
    if (!callable && tmpl.find('$') != std::string::npos) names = regexpGroupNames(re);
    // A callback receives each group as an argument, so it always needs them; a template needs
    // them only if it names one.
    const Want want = callable || templateUsesGroups(tmpl) ? Want::kGroups : Want::kBounds;
    std::string out;
    size_t cursor = 0;
    // Replacing every match of an empty pattern in "ab" with "-" gives "-a-b-". Unlike
    // ForEachMatch, this loop also counts an empty match that touches the end of the previous one:
    // a* on "aab" gives "--b-".
    while (cursor <= text.size()) {
        const std::optional<RegexpMatch> m =
            firstMatch(re, text.substr(cursor), static_cast<int64_t>(cursor), want);
        if (!m) break;
        const auto start = static_cast<size_t>(m->start());
        if (!appendCapped(&out, text.substr(cursor, start - cursor))) return std::nullopt;
        if (callable) {
            std::vector<Value> args;
            args.reserve(m->groups() + 2);
            for (size_t g = 0; g < m->groups(); ++g) {
                args.push_back(m->took_part(g) ? Value::String(m->group(text, g)) : Value());
            }
            // The callback's arguments are the whole match, each group (undefined if it took no
            // part), the byte offset and then the subject.
            args.push_back(Value::Num(static_cast<double>(m->start())));
            args.push_back(Value(subject));
            if (!appendCapped(&out, toStr(callValue(replacement, args)))) return std::nullopt;
        } else if (!expandReplacement(tmpl, text, *m, names, &out)) {
            return std::nullopt;
        }
        if (m->end() == m->start()) {
            if (start < text.size() && !appendCapped(&out, text.substr(start, 1)))
                return std::nullopt;
            cursor = start + 1;
        } else {
            cursor = static_cast<size_t>(m->end());
        }
        if (!all) break;
    }
    // After an empty match at the end of the text cursor is one past the size, where substr would
    // throw; the size test comes first for that reason.
    if (cursor < text.size() && !appendCapped(&out, text.substr(cursor))) return std::nullopt;
    return out;
}

std::vector<Str> regexpSplitLimit(std::vector<Str> pieces, Args args, size_t position) {
    if (position < args.size() && !args[position].isUndefined()) {
        const int64_t limit = toInteger(toNum(args[position]));
        // The limit only ever shortens the list; one at or above the number of pieces changes
        // nothing.
        if (limit >= 0 && static_cast<uint64_t>(limit) < pieces.size())
            pieces.resize(static_cast<size_t>(limit));
    }
    return pieces;
}

Value regexpMember(Heap& heap, const Ref<regexpVal>& re, std::string_view name) {
    Heap* const hp = &heap;  // the heap outlives every function made in it
    if (name == "exec") {
        // The RegExp is bound as a captured value, so a function a script has stored still acts on
        // this same object and its lastIndex.
        return NewBoundNative(heap, {Value(re)}, [hp](std::span<Value> cap, Args args) {
            if (args.empty()) return Value();
            return regexpExec(*hp, *cap[0].as<regexpVal>(), searchText(args[0]));
        });
    }
    if (name == "test") {
        return NewBoundNative(heap, {Value(re)}, [](std::span<Value> cap, Args args) {
            if (args.empty()) return Value::Bool(false);
            // The text returned by searchText is a temporary that lives to the end of this full
            // expression, so its view stays valid throughout the test.
            return Value::Bool(regexpTest(*cap[0].as<regexpVal>(), searchText(args[0]).view()));
        });
    }
    if (name == "toString") {
        return NewBoundNative(heap, {Value(re)}, [](std::span<Value> cap, Args) {
            const regexpVal& r = *cap[0].as<regexpVal>();
            return Value::String("/" + r.source + "/" + r.flags);
        });
    }
    if (name == "source") return Value::String(re->source);
    if (name == "flags") return Value::String(re->flags);
    if (name == "global") return Value::Bool(regexpGlobal(*re));
    if (name == "lastIndex") return Value::Num(static_cast<double>(re->lastIndex));
    if (name == "multiline") return Value::Bool(hasFlag(*re, 'm'));
    if (name == "ignoreCase") return Value::Bool(hasFlag(*re, 'i'));
    return Value();
}

Value regexpConstruct(Heap& heap, Args args) {
    if (args.empty()) return newRegexp(heap, "", "");
    if (const regexpVal* re = args[0].as<regexpVal>()) {
        // A RegExp passed alone comes back as the same object, lastIndex included. With a second
        // argument a new one is compiled from its source with those flags.
        if (args.size() == 1) return args[0];
        return newRegexp(heap, re->source, toStr(args[1]));
    }
    return newRegexp(heap, toStr(args[0]), args.size() > 1 ? toStr(args[1]) : std::string());
}

Value stringMatch(Heap& heap, const Str& text, const Value& pattern) {
    const Ref<regexpVal> re = toRegexp(heap, pattern);
    if (!regexpGlobal(*re)) {
        const std::optional<RegexpMatch> m = firstMatch(*re, text.view());
        return m ? execResult(heap, *re, text, *m) : Value();
    }
    std::vector<Value> found;
    ForEachMatch(*re, text.view(), [&](const RegexpMatch& m) {
        found.push_back(Value::String(m.group(text.view(), 0)));
        // The answer is given after the push, so the list stops at exactly kMaxIterItems entries.
        return found.size() < static_cast<size_t>(kMaxIterItems);
    });
    if (found.empty()) return Value();
    return NewArray(heap, std::move(found));
}

Value stringMatchAll(Heap& heap, const Str& text, const Value& pattern) {
    const Ref<regexpVal> re = toRegexp(heap, pattern);
    std::vector<Value> found;
    ForEachMatch(
        *re, text.view(),
        [&](const RegexpMatch& m) {
            found.push_back(execResult(heap, *re, text, m));
            return found.size() < static_cast<size_t>(kMaxIterItems);
        },
        Want::kGroups);
    return NewArray(heap, std::move(found));
}

int64_t stringSearch(Heap& heap, const Str& text, const Value& pattern) {
    const std::optional<RegexpMatch> m =
        firstMatch(*toRegexp(heap, pattern), text.view(), 0, Want::kBounds);
    return m ? m->start() : -1;
}

Value stringSplitRegexp(Heap& heap, const Str& text, const regexpVal& re, Args args) {
    // Matching stops once the pieces the limit keeps are found.
    size_t most = static_cast<size_t>(kMaxIterItems);
    if (args.size() > 1 && !args[1].isUndefined()) {
        const int64_t limit = toInteger(toNum(args[1]));
        if (limit >= 0 && static_cast<uint64_t>(limit) < most) most = static_cast<size_t>(limit);
    }
    std::vector<Str> pieces;
    // SplitPieces tests its bound only after adding a piece, so it is asked for at least one; for
    // a limit of 0 regexpSplitLimit then cuts the list to nothing. With limit 2, "a,b,c" split by
    // "," stops at the second comma with "a" and "b".
    for (std::string_view p : SplitPieces(re, text.view(), std::max<size_t>(most, 1)))
        pieces.emplace_back(p);
    std::vector<Value> out;
    for (Str& p : regexpSplitLimit(std::move(pieces), args, 1)) out.emplace_back(std::move(p));
    return NewArray(heap, std::move(out));
}

RegexpCacheStats regexpCacheStats() {
    return cache().Stats();
}

Ref<natObj> NewRegexpCtor(Heap& heap) {
    Ref<natObj> ctor = heap.New<natObj>();
    ctor->name = "RegExp";
    Heap* const hp = &heap;  // the heap outlives every function made in it
    ctor->call = NewNative(heap, [hp](Args args) { return regexpConstruct(*hp, args); });
    return ctor;
}

}  // namespace zelko::js
