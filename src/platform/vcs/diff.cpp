#include <cstdint>
#include <vector>

#include "platform/vcs/repo.h"

namespace zelko::vcs {

std::vector<std::string> splitLines(std::string_view text) {
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    std::vector<std::string> lines;
    if (text.empty()) return lines;
    size_t start = 0;
    while (true) {
        size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) {
            lines.emplace_back(text.substr(start));
            return lines;
        }
        lines.emplace_back(text.substr(start, nl - start));
        start = nl + 1;
    }
}

namespace {

void emit(std::string& out, std::string_view prefix, std::string_view line) {
    out += prefix;
    out += line;
    out += '\n';
}

}  // namespace

std::string diffLines(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    std::string out;
    // The walk below takes equal lines whenever it meets them, so a common start comes out
    // unchanged whatever follows; leaving it out of the table changes nothing but its size.
    size_t lead = 0;
    while (lead < a.size() && lead < b.size() && a[lead] == b[lead]) emit(out, "  ", a[lead++]);
    const size_t m = a.size() - lead, n = b.size() - lead;
    const uint64_t cols = n + 1;
    size_t i = 0, j = 0;
    if (m > 0 && n > 0 && (m + 1) <= kMaxDiffCells / cols) {
        // L[i][j]: the length of the longest common subsequence of a[i..] and b[j..].
        std::vector<uint32_t> table((m + 1) * cols, 0);
        auto L = [&](size_t r, size_t c) -> uint32_t& { return table[r * cols + c]; };
        for (size_t r = m; r-- > 0;) {
            for (size_t c = n; c-- > 0;) {
                if (a[lead + r] == b[lead + c])
                    L(r, c) = L(r + 1, c + 1) + 1;
                else
                    L(r, c) = std::max(L(r + 1, c), L(r, c + 1));
            }
        }
        while (i < m && j < n) {
            if (a[lead + i] == b[lead + j]) {
                emit(out, "  ", a[lead + i]);
                ++i;
                ++j;
            } else if (L(i + 1, j) < L(i, j + 1)) {
                emit(out, "+ ", b[lead + j++]);
            } else {
                emit(out, "- ", a[lead + i++]);
            }
        }
    }
    // What is left, or the whole rest when the table would be too large.
    for (; i < m; ++i) emit(out, "- ", a[lead + i]);
    for (; j < n; ++j) emit(out, "+ ", b[lead + j]);
    return out;
}

}  // namespace zelko::vcs
