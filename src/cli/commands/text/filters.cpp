// The text filters: grep, wc, head, tail, sort, uniq, cut, tr, tee, xargs and rev. Each works
// on one text held whole in memory (the pipe's, or the first file argument's) and writes its
// result through the session's writer in large pieces.

#include <re2/re2.h>
#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/strconv.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "cli/commands/command.h"
#include "cli/commands/text/text.h"

namespace zelko::commands::text {

namespace {

// The line ends in `s`, sixteen bytes a step: each lane keeps a byte-wide count, summed
// before it could wrap.
int64_t countLineEnds(std::string_view s) {
    const char* p = s.data();
    size_t left = s.size();
    int64_t total = 0;
#if defined(__SSE2__)
    const __m128i nl = _mm_set1_epi8('\n');
    while (left >= 16) {
        const size_t steps = std::min<size_t>(left / 16, 255);
        __m128i lanes = _mm_setzero_si128();
        for (size_t i = 0; i < steps; ++i, p += 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(bytes, nl));
        }
        const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
        total += _mm_cvtsi128_si64(sums) + _mm_extract_epi16(sums, 4);
        left -= steps * 16;
    }
#endif
    return total + std::count(p, p + left, '\n');
}

// Output gathered into pieces of this size before each print, so that a result of millions
// of lines is not millions of writes.
constexpr size_t kOutChunk = 64 * 1024;

class outBuffer {
  public:
    explicit outBuffer(CommandContext& ctx) : ctx_(ctx) {}
    void add(std::string_view s) {
        buf_.append(s);
        if (buf_.size() >= kOutChunk) flush();
    }
    void line(std::string_view s) {
        buf_.append(s);
        buf_ += '\n';
        if (buf_.size() >= kOutChunk) flush();
    }
    void flush() {
        if (buf_.empty()) return;
        ctx_.print(buf_);
        buf_.clear();
    }

  private:
    CommandContext& ctx_;
    std::string buf_;
};

// The input without its trailing newlines: the lines are its pieces between "\n".
std::string_view lineBody(std::string_view text) {
    while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    return text;
}

// The line model: trailing newlines dropped, split at "\n"; an empty text is one empty line.
std::vector<std::string_view> splitLines(std::string_view text) {
    const std::string_view body = lineBody(text);
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (true) {
        const size_t nl = body.find('\n', start);
        if (nl == std::string_view::npos) {
            lines.push_back(body.substr(start));
            return lines;
        }
        lines.push_back(body.substr(start, nl - start));
        start = nl + 1;
    }
}

// Bytes of the character at `i`: a code point, or one byte that does not decode.
size_t charLen(std::string_view s, size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) return 1;
    return static_cast<size_t>(std::max(1, base::utf8::DecodeRune(s.substr(i)).size));
}

// A decimal integer, saturated at the bounds; text that does not read gives 0.
int64_t decimalOrZero(std::string_view text) {
    auto v = base::strconv::ParseIntSaturating(text, 10);
    return v.ok() ? v.value() : 0;
}

bool isOption(const std::string& arg) {
    return !arg.empty() && arg.front() == '-';
}

// Letter options accumulated over every option group, and the index of the first other
// argument (args.size() when there is none).
struct letterOptions {
    std::string letters;
    size_t firstFile = 0;
    bool has(char c) const { return letters.find(c) != std::string::npos; }
};

letterOptions scanOptions(const Args& args) {
    letterOptions o;
    o.firstFile = args.size();
    for (size_t i = 0; i < args.size(); ++i) {
        if (isOption(args[i])) {
            o.letters += args[i].substr(1);
        } else if (o.firstFile == args.size()) {
            o.firstFile = i;
        }
    }
    return o;
}

// The text a filter works on; on failure the usage line and status 1 (getInput has already
// printed a read error).
std::optional<std::string> inputOrUsage(CommandContext& ctx, const Args& args, size_t index,
                                        std::string_view usage) {
    auto text = ctx.getInput(args, index);
    if (!text) {
        ctx.println(usage);
        ctx.setExit(1);
    }
    return text;
}

// --- grep ------------------------------------------------------------------------------

// A grep pattern compiled twice: as given, for one line at a time, and in multi-line mode for
// a search over the whole text, which skips the lines that cannot match in one pass.
struct grepPattern {
    std::unique_ptr<re2::RE2> line;
    std::unique_ptr<re2::RE2> text;  // null: every line is matched on its own
};

re2::RE2::Options grepOptions(bool ignoreCase) {
    re2::RE2::Options o;
    o.set_log_errors(false);  // this may be PID 1: a bad pattern is the user's error line only
    o.set_case_sensitive(!ignoreCase);
    o.set_literal(true);  // a pattern is plain text, never a pattern language
    return o;
}

// Calls visit(number, line, selected-before-inversion) for every line of the line model.
template <typename F>
void matchLines(const grepPattern& p, std::string_view text, F&& visit) {
    const std::string_view body = lineBody(text);
    int64_t number = 1;
    if (!p.text) {
        for (std::string_view line : splitLines(text))
            visit(number++, line, re2::RE2::PartialMatch(line, *p.line));
        return;
    }
    // The lines of [from, to), none of them selected; `to` is a line start or the end.
    auto skipLines = [&](size_t from, size_t to) {
        while (from < to) {
            const size_t nl = body.find('\n', from);
            const size_t end = nl == std::string_view::npos ? body.size() : nl;
            visit(number++, body.substr(from, end - from), false);
            from = end + 1;
        }
    };
    size_t pos = 0;
    while (true) {
        re2::StringPiece m;
        if (!p.text->Match(body, pos, body.size(), re2::RE2::UNANCHORED, &m, 1)) {
            skipLines(pos, body.size());
            // An empty last line (or an empty text) has no byte for skipLines to visit.
            if (pos == body.size()) visit(number++, std::string_view(), false);
            return;
        }
        const size_t at = static_cast<size_t>(m.data() - body.data());
        size_t start = pos;
        if (at > pos) {
            const void* nl = ::memrchr(body.data() + pos, '\n', at - pos);
            if (nl != nullptr)
                start = static_cast<size_t>(static_cast<const char*>(nl) - body.data()) + 1;
        }
        skipLines(pos, start);
        size_t end = body.find('\n', at);
        if (end == std::string_view::npos) end = body.size();
        const std::string_view line = body.substr(start, end - start);
        const bool crosses =
            std::string_view(m.data(), m.size()).find('\n') != std::string_view::npos;
        visit(number++, line, !crosses || re2::RE2::PartialMatch(line, *p.line));
        if (end == body.size()) return;
        pos = end + 1;
    }
}

void cmdGrep(CommandContext& ctx) {
    const Args& args = ctx.args();
    constexpr std::string_view kUsage = "usage: grep [-ivnc] <pattern> [file]";
    std::optional<std::string> pattern;
    std::string letters;
    size_t firstFile = args.size();
    for (size_t i = 0; i < args.size(); ++i) {
        if (pattern) {
            firstFile = i;
            break;
        }
        if (isOption(args[i])) {
            letters += args[i].substr(1);
        } else if (!args[i].empty()) {
            pattern = args[i];
        }
    }
    if (!pattern) {
        ctx.println(kUsage);
        ctx.setExit(1);
        return;
    }
    const auto has = [&](char c) { return letters.find(c) != std::string::npos; };
    const bool count = has('c'), number = has('n'), invert = has('v');

    const re2::RE2::Options options = grepOptions(has('i'));
    grepPattern p;
    p.line = std::make_unique<re2::RE2>(*pattern, options);
    if (!p.line->ok()) {
        ctx.printf("grep: invalid pattern: %s\n", p.line->error());
        ctx.setExit(2);
        return;
    }
    // Plain text has no anchors or flags, so one search over the whole text finds the
    // same lines as matching each line.
    p.text = std::make_unique<re2::RE2>(*pattern, options);
    if (!p.text->ok()) p.text.reset();

    const std::optional<std::string> text = ctx.getInput(args, firstFile);
    if (!text) {
        if (firstFile == args.size()) ctx.println(kUsage);
        ctx.setExit(1);
        return;
    }
    outBuffer out(ctx);
    int64_t selected = 0;
    matchLines(p, *text, [&](int64_t n, std::string_view line, bool matched) {
        if (matched == invert) return;
        ++selected;
        if (count) return;
        if (number) {
            out.add(base::strconv::Itoa(n));
            out.add(":");
        }
        out.line(line);
    });
    if (count) out.line(base::strconv::Itoa(selected));
    out.flush();
    if (selected == 0) ctx.setExit(1);
}

void cmdWc(CommandContext& ctx) {
    const Args& args = ctx.args();
    bool lines = true, words = true, chars = true;
    size_t firstFile = args.size();
    for (size_t i = 0; i < args.size(); ++i) {
        if (isOption(args[i])) {
            const std::string_view sel = std::string_view(args[i]).substr(1);
            lines = sel.find('l') != std::string_view::npos;
            words = sel.find('w') != std::string_view::npos;
            chars = sel.find('c') != std::string_view::npos;
        } else if (firstFile == args.size()) {
            firstFile = i;
        }
    }
    int64_t lineCount = 0, wordCount = 0, charCount = 0;
    // Line ends alone are counted over the bytes as stored: U+FFFD for a byte that is not
    // UTF-8 cannot add or remove one.
    const ReadAs form = words || chars ? ReadAs::Text : ReadAs::Stored;
    const bool counted = ctx.scanInput(args, firstFile, form, [&](std::string_view s) {
        lineCount = countLineEnds(s);
        if (!words && !chars) return;
        static const std::array<bool, 128> kAsciiSpace = [] {
            std::array<bool, 128> t{};
            for (char c : std::string_view(" \t\n\v\f\r")) t[static_cast<unsigned char>(c)] = true;
            return t;
        }();
        bool inWord = false;
        for (size_t i = 0; i < s.size();) {
            const auto c = static_cast<unsigned char>(s[i]);
            bool space;
            if (c < 0x80) {
                space = kAsciiSpace[c];
                ++i;
            } else {
                const base::utf8::Decoded d = base::utf8::DecodeRune(s.substr(i));
                space = d.size > 1 && base::unicode::IsSpace(d.rune);
                i += static_cast<size_t>(std::max(1, d.size));
            }
            ++charCount;
            if (!space && !inWord) ++wordCount;
            inWord = !space;
        }
    });
    if (!counted) {
        ctx.println("usage: wc [-lwc] [file]");
        ctx.setExit(1);
        return;
    }
    std::string line;
    const std::array<std::pair<bool, int64_t>, 3> counts = {
        {{lines, lineCount}, {words, wordCount}, {chars, charCount}}};
    for (const auto& [on, n] : counts) {
        if (!on) continue;
        if (!line.empty()) line += '\t';
        line += base::strconv::Itoa(n);
    }
    ctx.println(line);
}

// The count of head and tail (10 unless set) and the index of the first file argument.
// A negative count selects nothing.
std::pair<int64_t, size_t> countAndFile(const Args& args) {
    int64_t count = 10;
    size_t firstFile = args.size();
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "-n" && i + 1 < args.size()) {
            count = decimalOrZero(args[++i]);
        } else if (isOption(args[i])) {
            count = decimalOrZero(std::string_view(args[i]).substr(1));
        } else if (firstFile == args.size()) {
            firstFile = i;
        }
    }
    return {std::max<int64_t>(count, 0), firstFile};
}

void cmdHead(CommandContext& ctx) {
    const Args& args = ctx.args();
    const auto [count, firstFile] = countAndFile(args);
    const auto text = inputOrUsage(ctx, args, firstFile, "usage: head [-n N] [file]");
    if (!text) return;
    // The first `count` pieces, each up to and with its newline, exactly as they stand.
    size_t end = 0;
    for (int64_t n = 0; n < count && end < text->size(); ++n) {
        const size_t nl = text->find('\n', end);
        end = nl == std::string::npos ? text->size() : nl + 1;
    }
    ctx.print(std::string_view(*text).substr(0, end));
}

void cmdTail(CommandContext& ctx) {
    const Args& args = ctx.args();
    const auto [count, firstFile] = countAndFile(args);
    const auto text = inputOrUsage(ctx, args, firstFile, "usage: tail [-n N] [file]");
    if (!text) return;
    const std::vector<std::string_view> lines = splitLines(*text);
    const size_t first = lines.size() - std::min(lines.size(), static_cast<size_t>(count));
    outBuffer out(ctx);
    for (size_t i = first; i < lines.size(); ++i) out.line(lines[i]);
    out.flush();
}

// Byte order, compared first on the line's leading eight bytes as one big-endian number held
// beside it, so that most comparisons touch no line memory.
void sortBytewise(std::vector<std::string_view>& lines) {
    struct keyed {
        uint64_t prefix;
        std::string_view line;
    };
    std::vector<keyed> keys;
    keys.reserve(lines.size());
    for (std::string_view line : lines) {
        uint64_t prefix = 0;
        for (size_t i = 0; i < 8; ++i)
            prefix = prefix << 8 | (i < line.size() ? static_cast<unsigned char>(line[i]) : 0);
        keys.push_back({prefix, line});
    }
    std::sort(keys.begin(), keys.end(), [](const keyed& a, const keyed& b) {
        return a.prefix != b.prefix ? a.prefix < b.prefix : a.line < b.line;
    });
    for (size_t i = 0; i < keys.size(); ++i) lines[i] = keys[i].line;
}

void cmdSort(CommandContext& ctx) {
    const Args& args = ctx.args();
    const letterOptions o = scanOptions(args);
    const auto text = inputOrUsage(ctx, args, o.firstFile, "usage: sort [-rnu] [file]");
    if (!text) return;
    std::vector<std::string_view> lines = splitLines(*text);
    const bool reverse = o.has('r');
    if (o.has('n')) {
        std::vector<std::pair<int64_t, std::string_view>> keyed;
        keyed.reserve(lines.size());
        for (std::string_view line : lines) {
            keyed.emplace_back(decimalOrZero(base::strconv::TrimSpace(line)), line);
        }
        std::stable_sort(keyed.begin(), keyed.end(), [reverse](const auto& a, const auto& b) {
            return reverse ? a.first > b.first : a.first < b.first;
        });
        for (size_t i = 0; i < keyed.size(); ++i) lines[i] = keyed[i].second;
    } else {
        sortBytewise(lines);
        if (reverse) std::reverse(lines.begin(), lines.end());
    }
    const bool unique = o.has('u');
    outBuffer out(ctx);
    for (size_t i = 0; i < lines.size(); ++i) {
        if (unique && i > 0 && lines[i] == lines[i - 1]) continue;
        out.line(lines[i]);
    }
    out.flush();
}

void cmdUniq(CommandContext& ctx) {
    const Args& args = ctx.args();
    const letterOptions o = scanOptions(args);
    const auto text = inputOrUsage(ctx, args, o.firstFile, "usage: uniq [-cd] [file]");
    if (!text) return;
    const bool count = o.has('c'), repeated = o.has('d');
    const std::vector<std::string_view> lines = splitLines(*text);
    outBuffer out(ctx);
    for (size_t i = 0; i < lines.size();) {
        size_t j = i + 1;
        while (j < lines.size() && lines[j] == lines[i]) ++j;
        const size_t run = j - i;
        if (!repeated || run > 1) {
            if (count) {
                out.add(base::Sprintf("%4d ", static_cast<int64_t>(run)));
                out.line(lines[i]);
            } else {
                out.line(lines[i]);
            }
        }
        i = j;
    }
    out.flush();
}

// A field list of cut: comma-separated signed decimal integers in their order, repetitions
// kept; pieces that do not read (ranges among them) are dropped.
std::vector<int64_t> parseFieldSpec(std::string_view list) {
    std::vector<int64_t> fields;
    size_t start = 0;
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        if (comma == std::string_view::npos) comma = list.size();
        const std::string_view piece = base::strconv::TrimSpace(list.substr(start, comma - start));
        if (auto v = base::strconv::ParseIntSaturating(piece, 10); v.ok())
            fields.push_back(v.value());
        start = comma + 1;
    }
    return fields;
}

// The fields of `line` between each `delim`; an empty delimiter gives single characters.
void splitFields(std::string_view line, std::string_view delim,
                 std::vector<std::string_view>& fields) {
    fields.clear();
    if (delim.empty()) {
        for (size_t i = 0; i < line.size();) {
            const size_t n = charLen(line, i);
            fields.push_back(line.substr(i, n));
            i += n;
        }
        return;
    }
    size_t start = 0;
    while (true) {
        const size_t at = line.find(delim, start);
        if (at == std::string_view::npos) {
            fields.push_back(line.substr(start));
            return;
        }
        fields.push_back(line.substr(start, at - start));
        start = at + delim.size();
    }
}

void cmdCut(CommandContext& ctx) {
    const Args& args = ctx.args();
    constexpr std::string_view kUsage = "usage: cut -d <delim> -f <fields> [file]";
    std::string delim = "	", fieldList;
    size_t firstFile = args.size();
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        std::string* target = nullptr;
        if (a.rfind("-d", 0) == 0) target = &delim;
        if (a.rfind("-f", 0) == 0) target = &fieldList;
        if (target == nullptr) {
            if (firstFile == args.size()) firstFile = i;
        } else if (a.size() > 2) {
            *target = a.substr(2);
        } else if (i + 1 < args.size()) {
            *target = args[++i];
        }
    }
    if (fieldList.empty()) {
        ctx.println(kUsage);
        ctx.setExit(1);
        return;
    }
    const std::vector<int64_t> wanted = parseFieldSpec(fieldList);
    const auto text = inputOrUsage(ctx, args, firstFile, kUsage);
    if (!text) return;
    outBuffer out(ctx);
    std::vector<std::string_view> fields;
    for (std::string_view line : splitLines(*text)) {
        splitFields(line, delim, fields);
        bool first = true;
        for (int64_t n : wanted) {
            if (n < 1 || n > static_cast<int64_t>(fields.size())) continue;
            if (!first) out.add(delim);
            out.add(fields[static_cast<size_t>(n - 1)]);
            first = false;
        }
        out.add("\n");
    }
    out.flush();
}

void cmdTr(CommandContext& ctx) {
    const Args& args = ctx.args();
    if (args.size() < 2) {
        ctx.println("usage: tr <set1> <set2>");
        ctx.setExit(1);
        return;
    }
    const std::optional<std::string_view> pipe = ctx.pipeInput();
    if (!pipe || pipe->empty()) {
        ctx.println("tr: requires pipe input");
        ctx.setExit(1);
        return;
    }
    // Single-byte characters (ASCII, and bytes that do not decode) map through a table, the
    // others through a map keyed by their bytes.
    std::array<std::optional<std::string>, 256> byteMap;
    std::map<std::string, std::string, std::less<>> runeMap;
    const std::string_view from = args[0], to = args[1];
    for (size_t i = 0, j = 0; i < from.size() && j < to.size();) {
        const size_t n = charLen(from, i), m = charLen(to, j);
        std::string image(to.substr(j, m));
        if (n == 1) {
            byteMap[static_cast<unsigned char>(from[i])] = std::move(image);
        } else {
            runeMap[std::string(from.substr(i, n))] = std::move(image);
        }
        i += n;
        j += m;
    }
    const std::string_view in = *pipe;
    outBuffer out(ctx);
    for (size_t i = 0; i < in.size();) {
        const size_t n = charLen(in, i);
        const std::string_view ch = in.substr(i, n);
        if (n == 1) {
            const auto& image = byteMap[static_cast<unsigned char>(in[i])];
            out.add(image ? std::string_view(*image) : ch);
        } else if (auto it = runeMap.find(ch); it != runeMap.end()) {
            out.add(it->second);
        } else {
            out.add(ch);
        }
        i += n;
    }
    out.flush();
}

void cmdTee(CommandContext& ctx) {
    const Args& args = ctx.args();
    if (args.empty()) {
        ctx.println("usage: tee <file>");
        ctx.setExit(1);
        return;
    }
    const std::string content(ctx.pipeInput().value_or(std::string_view()));
    ctx.print(content);
    // A text that did not reach its file is a failure, not a silent success.
    if (auto written = ctx.fs().WriteFile(ctx.absPath(args[0]), content); !written.ok()) {
        ctx.println(written.error().Message());
        ctx.setExit(1);
    }
}

void cmdXargs(CommandContext& ctx) {
    const Args& args = ctx.args();
    const std::optional<std::string_view> pipe = ctx.pipeInput();
    if (args.empty() || !pipe || pipe->empty()) {
        ctx.println("usage: <cmd> | xargs <cmd>");
        ctx.setExit(1);
        return;
    }
    Args callArgs(args.begin() + 1, args.end());
    for (std::string& word : base::strconv::Fields(*pipe)) callArgs.push_back(std::move(word));
    // The command runs as outside a pipeline, so that a filter reads its file arguments and
    // not the words again; one call deeper, so that a function feeding itself through xargs
    // meets the depth limit.
    ctx.runNested("xargs", args[0], callArgs);
}

void cmdRev(CommandContext& ctx) {
    const Args& args = ctx.args();
    const auto text = inputOrUsage(ctx, args, 0, "usage: rev [file]");
    if (!text) return;
    outBuffer out(ctx);
    std::vector<std::string_view> chars;
    std::string reversed;
    for (std::string_view line : splitLines(*text)) {
        chars.clear();
        for (size_t i = 0; i < line.size(); i += chars.back().size())
            chars.push_back(line.substr(i, charLen(line, i)));
        reversed.clear();
        for (auto it = chars.rbegin(); it != chars.rend(); ++it) reversed.append(*it);
        out.line(reversed);
    }
    out.flush();
}

}  // namespace

int64_t headCount(const Args& args) {
    return countAndFile(args).first;
}

std::vector<Command> Rows() {
    using enum Family;
    return {
        {"grep", {}, cmdGrep, Text, {Cell("grep [-ivnc] <pat> [file]")}},
        {"wc", {}, cmdWc, Text, {Cell("wc [-lwc] [file]")}},
        {"head", {}, cmdHead, Text, {Cell("head [-n N] [file]")}},
        {"tail", {}, cmdTail, Text, {Cell("tail [-n N] [file]")}},
        {"sort", {}, cmdSort, Text, {Cell("sort [-rnu] [file]")}},
        {"uniq", {}, cmdUniq, Text, {Cell("uniq [-cd] [file]")}},
        {"cut", {}, cmdCut, Text, {Cell("cut -d <d> -f <f> [file]")}},
        {"tr", {}, cmdTr, Text, {Cell("tr <set1> <set2>")}},
        {"tee", {}, cmdTee, Text, {Cell("tee <file>")}},
        {"xargs", {}, cmdXargs, Text, {Cell("xargs <cmd>")}},
        {"rev", {}, cmdRev, Text, {Cell("rev [file]")}},
    };
}

}  // namespace zelko::commands::text
