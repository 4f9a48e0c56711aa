// The agent's line diff: whole lines, the common head and tail trimmed, a longest-common-
// subsequence comparison of the rest when its table stays small, and hunks in the unified
// form with the terminal's colours.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/fmt.h"
#include "cli/commands/brol/internal/brol.h"

namespace zelko::commands::brol {

namespace {

// Above this many cells (old middle lines times new middle lines) the middle is listed as
// deleted and inserted instead of compared.
constexpr size_t kMaxCells = 2'000'000;

using views = std::vector<std::string_view>;
using viewSpan = std::span<const std::string_view>;

// One operation of a comparison by reference: the op, and the line's index in the old text
// (' ' and '-') or in the new one ('+').
struct opRef {
    char op;
    uint32_t line;
};

views viewsOf(const std::vector<std::string>& lines) {
    return views(lines.begin(), lines.end());
}

// The lines of `text` as splitLines cuts them, without copying them.
views lineViews(std::string_view text) {
    views lines;
    if (text.empty()) return lines;
    if (text.back() == '\n') text.remove_suffix(1);
    lines.reserve(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
    size_t start = 0;
    while (true) {
        const size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) {
            lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
}

// Numbers each distinct line once, so that lines are compared as integers. The table is open
// addressing over the lines' hashes, so numbering makes no allocation per line.
std::vector<uint32_t> lineIDs(viewSpan a, viewSpan b, std::vector<uint32_t>& bIDs) {
    size_t slots = 16;
    while (slots < 2 * (a.size() + b.size())) slots *= 2;
    struct slot {
        size_t hash = 0;
        uint32_t id = UINT32_MAX;
    };
    std::vector<slot> table(slots);
    std::vector<std::string_view> byID;
    byID.reserve(a.size() + b.size());
    const std::hash<std::string_view> hasher;
    auto number = [&](std::string_view line) {
        const size_t h = hasher(line);
        for (size_t at = h & (slots - 1);; at = (at + 1) & (slots - 1)) {
            slot& s = table[at];
            if (s.id == UINT32_MAX) {
                s = {h, static_cast<uint32_t>(byID.size())};
                byID.push_back(line);
                return s.id;
            }
            if (s.hash == h && byID[s.id] == line) return s.id;
        }
    };
    std::vector<uint32_t> aIDs;
    aIDs.reserve(a.size());
    for (std::string_view line : a) aIDs.push_back(number(line));
    bIDs.clear();
    bIDs.reserve(b.size());
    for (std::string_view line : b) bIDs.push_back(number(line));
    return aIDs;
}

// The set bits of a word. The system is built for any x86-64, where a call to the compiler's
// popcount would stand in for the instruction; this stays inline.
inline uint32_t bitCount(uint64_t v) {
    v = v - ((v >> 1) & 0x5555555555555555);
    v = (v & 0x3333333333333333) + ((v >> 2) & 0x3333333333333333);
    v = (v + (v >> 4)) & 0x0f0f0f0f0f0f0f0f;
    return static_cast<uint32_t>((v * 0x0101010101010101) >> 56);
}

// The lengths L[i][j] of the longest common subsequences of every pair of suffixes x[i:] and
// y[j:], which the walk compares. The table is kept as bit vectors rather than as integers: for
// a fixed suffix of one side, L falls by 0 or 1 from each position of the other side to the
// next, so one bit per cell holds it, and a row is computed from the one before with a
// handful of word operations per 64 cells (the bit-parallel form of the usual recurrence).
// The rows run over the shorter side's suffixes and the bits over the longer side.
//
// With R the row side (length M) and C the bit side (length N), both read backwards: after
// the last r lines of R, bit c of row r is 0 exactly when the common subsequence of those r
// lines with the last c + 1 lines of C is one longer than with the last c. So the number of
// zero bits below k in row r is the length for the last r lines of R and the last k of C.
class suffixLengths {
  public:
    suffixLengths(const std::vector<uint32_t>& x, const std::vector<uint32_t>& y)
        : m_(x.size()), n_(y.size()), rowsOverX_(x.size() <= y.size()) {
        const std::vector<uint32_t>& rows = rowsOverX_ ? x : y;
        const std::vector<uint32_t>& bits = rowsOverX_ ? y : x;
        const size_t M = rows.size(), N = bits.size();
        words_ = (N + 63) / 64;

        // Where each line of the bit side stands (bit c: line N-1-c), for the lines that the
        // row side has too.
        uint32_t maxID = 0;
        for (uint32_t id : x) maxID = std::max(maxID, id);
        for (uint32_t id : y) maxID = std::max(maxID, id);
        std::vector<int32_t> inRows(maxID + 1, -1);
        for (uint32_t id : rows) inRows[id] = 0;
        std::vector<uint64_t> masks;
        int32_t next = 0;
        for (size_t c = 0; c < N; c++) {
            const uint32_t id = bits[N - 1 - c];
            if (inRows[id] < 0) continue;
            if (inRows[id] == 0) {
                inRows[id] = ++next;
                masks.resize(static_cast<size_t>(next) * words_, 0);
            }
            masks[static_cast<size_t>(inRows[id] - 1) * words_ + c / 64] |= uint64_t{1} << (c % 64);
        }

        rowBits_.assign((M + 1) * words_, ~uint64_t{0});
        for (size_t r = 1; r <= M; r++) {
            const uint64_t* prev = &rowBits_[(r - 1) * words_];
            uint64_t* row = &rowBits_[r * words_];
            const int32_t slot = inRows[rows[M - r]];
            if (slot <= 0) {
                std::copy(prev, prev + words_, row);
                continue;
            }
            const uint64_t* match = &masks[static_cast<size_t>(slot - 1) * words_];
            // row = (prev + u) | (prev - u) with u = prev & match; u is within prev, so the
            // difference is prev without u's bits. The sum carries from word to word.
            uint64_t carry = 0;
            for (size_t w = 0; w < words_; w++) {
                const uint64_t u = prev[w] & match[w];
                const uint64_t sum = prev[w] + u;
                const uint64_t withCarry = sum + carry;
                carry = (sum < prev[w] || withCarry < sum) ? 1 : 0;
                row[w] = withCarry | (prev[w] & ~u);
            }
        }
        // Zero bits before each word of each row, so that a length is one lookup and one
        // popcount.
        zerosBefore_.assign((M + 1) * (words_ + 1), 0);
        for (size_t r = 0; r <= M; r++) {
            uint32_t total = 0;
            for (size_t w = 0; w < words_; w++) {
                zerosBefore_[r * (words_ + 1) + w] = total;
                total += bitCount(~rowBits_[r * words_ + w]);
            }
            zerosBefore_[r * (words_ + 1) + words_] = total;
        }
    }

    // L[i][j], for 0 <= i <= m and 0 <= j <= n.
    uint32_t at(size_t i, size_t j) const {
        return rowsOverX_ ? zeros(m_ - i, n_ - j) : zeros(n_ - j, m_ - i);
    }

  private:
    // The zero bits of row r below bit k.
    uint32_t zeros(size_t r, size_t k) const {
        const size_t w = k / 64, bit = k % 64;
        uint32_t count = zerosBefore_[r * (words_ + 1) + w];
        if (bit != 0) {
            const uint64_t low = (uint64_t{1} << bit) - 1;
            count += bitCount(~rowBits_[r * words_ + w] & low);
        }
        return count;
    }

    size_t m_, n_;
    bool rowsOverX_;
    size_t words_ = 0;
    std::vector<uint64_t> rowBits_;
    std::vector<uint32_t> zerosBefore_;
};

// The longest-common-subsequence walk over a and b, appended to `out`; the line indices are
// offset by `aAt` and `bAt`.
void lcsRefs(viewSpan a, viewSpan b, uint32_t aAt, uint32_t bAt, std::vector<opRef>& out) {
    std::vector<uint32_t> y;
    const std::vector<uint32_t> x = lineIDs(a, b, y);
    const size_t m = a.size(), n = b.size();
    size_t i = 0, j = 0;
    if (m > 0 && n > 0) {
        const suffixLengths L(x, y);
        while (i < m && j < n) {
            if (x[i] == y[j]) {
                out.push_back({' ', aAt + static_cast<uint32_t>(i)});
                i++;
                j++;
            } else if (L.at(i + 1, j) < L.at(i, j + 1)) {
                out.push_back({'+', bAt + static_cast<uint32_t>(j)});
                j++;
            } else {
                // On a tie the deletion comes first.
                out.push_back({'-', aAt + static_cast<uint32_t>(i)});
                i++;
            }
        }
    }
    for (; i < m; i++) out.push_back({'-', aAt + static_cast<uint32_t>(i)});
    for (; j < n; j++) out.push_back({'+', bAt + static_cast<uint32_t>(j)});
}

// lineDiff by reference: the common head and tail, and the middle compared or listed.
std::vector<opRef> diffRefs(const views& a, const views& b) {
    size_t head = 0;
    while (head < a.size() && head < b.size() && a[head] == b[head]) head++;
    size_t tail = 0;
    while (tail < a.size() - head && tail < b.size() - head &&
           a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) {
        tail++;
    }
    const size_t oldMid = a.size() - head - tail, newMid = b.size() - head - tail;
    std::vector<opRef> out;
    out.reserve(a.size() + newMid);
    for (size_t i = 0; i < head; i++) out.push_back({' ', static_cast<uint32_t>(i)});
    if (oldMid * newMid <= kMaxCells) {
        lcsRefs(viewSpan(a).subspan(head, oldMid), viewSpan(b).subspan(head, newMid),
                static_cast<uint32_t>(head), static_cast<uint32_t>(head), out);
    } else {
        for (size_t i = head; i < head + oldMid; i++)
            out.push_back({'-', static_cast<uint32_t>(i)});
        for (size_t j = head; j < head + newMid; j++)
            out.push_back({'+', static_cast<uint32_t>(j)});
    }
    for (size_t i = a.size() - tail; i < a.size(); i++)
        out.push_back({' ', static_cast<uint32_t>(i)});
    return out;
}

std::vector<diffOp> materialize(const std::vector<opRef>& refs, const std::vector<std::string>& a,
                                const std::vector<std::string>& b) {
    std::vector<diffOp> out;
    out.reserve(refs.size());
    for (const opRef& r : refs) out.push_back({r.op, r.op == '+' ? b[r.line] : a[r.line]});
    return out;
}

}  // namespace

std::vector<std::string> splitLines(std::string_view text) {
    const views lines = lineViews(text);
    return std::vector<std::string>(lines.begin(), lines.end());
}

std::vector<diffOp> lcsDiff(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    std::vector<opRef> refs;
    refs.reserve(a.size() + b.size());
    lcsRefs(viewsOf(a), viewsOf(b), 0, 0, refs);
    return materialize(refs, a, b);
}

std::vector<diffOp> lineDiff(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    return materialize(diffRefs(viewsOf(a), viewsOf(b)), a, b);
}

std::vector<std::string> unifiedDiff(std::string_view oldText, std::string_view newText,
                                     int context) {
    const views a = lineViews(oldText), b = lineViews(newText);
    const std::vector<opRef> ops = diffRefs(a, b);
    std::vector<size_t> changes;
    for (size_t k = 0; k < ops.size(); k++) {
        if (ops[k].op != ' ') changes.push_back(k);
    }
    std::vector<std::string> out;
    if (changes.empty()) return out;
    const size_t c = context < 0 ? 0 : static_cast<size_t>(context);

    // Line numbers before each operation: 1 plus the earlier lines of that side.
    std::vector<int64_t> oldNo(ops.size() + 1, 1), newNo(ops.size() + 1, 1);
    for (size_t k = 0; k < ops.size(); k++) {
        oldNo[k + 1] = oldNo[k] + (ops[k].op != '+' ? 1 : 0);
        newNo[k + 1] = newNo[k] + (ops[k].op != '-' ? 1 : 0);
    }

    auto emit = [&](size_t first, size_t last) {
        const size_t start = first > c ? first - c : 0;
        const size_t end = std::min(ops.size() - 1, last + c);
        out.push_back(base::Sprintf("@@ -%d,%d +%d,%d @@", oldNo[start],
                                    oldNo[end + 1] - oldNo[start], newNo[start],
                                    newNo[end + 1] - newNo[start]));
        for (size_t k = start; k <= end; k++) {
            const std::string_view text = ops[k].op == '+' ? b[ops[k].line] : a[ops[k].line];
            std::string line;
            line.reserve(text.size() + 1);
            line += ops[k].op;
            line += text;
            out.push_back(std::move(line));
        }
    };
    // A change joins the hunk before it when at most 2c unchanged lines lie between them.
    size_t first = changes[0], last = changes[0];
    for (size_t i = 1; i < changes.size(); i++) {
        if (changes[i] - last - 1 <= 2 * c) {
            last = changes[i];
            continue;
        }
        emit(first, last);
        first = last = changes[i];
    }
    emit(first, last);
    return out;
}

std::string colorHunks(const std::vector<std::string>& hunks, size_t maxLines) {
    if (hunks.empty()) return base::Sprintf("%s  (no change)%s\n", kDim, kReset);
    std::string out;
    for (size_t i = 0; i < hunks.size(); i++) {
        if (i == maxLines) {
            out += base::Sprintf("%s  … %d more diff lines%s\n", kDim, hunks.size() - i, kReset);
            break;
        }
        const std::string& line = hunks[i];
        std::string_view colour;
        if (line.starts_with("@@")) {
            colour = kCyan;
        } else if (line.starts_with("+")) {
            colour = kGreen;
        } else if (line.starts_with("-")) {
            colour = kRed;
        }
        out += "  ";
        out += colour;
        out += line;
        out += kReset;
        out += '\n';
    }
    return out;
}

}  // namespace zelko::commands::brol
