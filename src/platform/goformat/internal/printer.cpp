// The printer walks the tree and writes tokens, whitespace and comments into an
// intermediate text whose cells AlignColumns pads afterwards. Whitespace is held back until
// the next token, so that comments between two tokens can take their place.

#include <cmath>
#include <unordered_map>

#include "platform/goformat/internal/syntax.h"

namespace zelko::goformat::internal {

namespace {

// Rebuilds Go source text from a syntax tree and the comment list beside it. `Print` runs one
// `Printer` over the file node and hands its raw text to `AlignColumns`. The node methods queue
// whitespace with `Push`, set the source position with `At` and send tokens through `Emit`, which
// puts due comments in front of the token and then flushes the queue. The state they share is a
// source position, an output position and the whitespace queue; `Linebreak` compares the next line
// with the source position, so it has to run before `At` moves that position on. Decisions about
// what fits on a line come from `NodeSize`, which prints the node with a second `Printer`.
constexpr char kEscape = '\xff';
// Two line breaks in a row show as one blank line, so longer gaps in the source shrink to a single
// blank line.
constexpr int kMaxNewlines = 2;
// Stands for a line past the end of the source and for a width that fits nowhere. `SizeOf` returns
// one more than this for a node with a line break or tab in it, so callers test `size <=
// kInfinity`.
constexpr int kInfinity = 1000000;

// Entries of the whitespace queue. Indent and Unindent write no bytes; they change `indent_` when
// flushed. Ignore has two uses: it crosses out a queued entry in place, and in the local `ws`
// variables of the list printers it records that an Indent was already pushed, so an Unindent is
// still owed.
enum class Ws : uint8_t { Ignore, Blank, Vtab, Newline, Formfeed, Indent, Unindent };

// Caps from above only. A negative difference passes through, so callers compare the result with
// zero or with a minimum.
int NLimit(int n) {
    return n > kMaxNewlines ? kMaxNewlines : n;
}

// Empty text counts as blank, which lets adjacent comments join a group and a bare closing mark be
// recognised.
bool IsBlankText(std::string_view s) {
    for (char c : s) {
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
    }
    return true;
}

std::string_view TrimRight(std::string_view s) {
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
        s.remove_suffix(1);
    }
    return s;
}

// Stops at the first character that is neither blank nor a star, even where both texts agree
// further on: "\t * foo" and "\t * far" give "\t * ". Passing the same line twice yields that
// line's own leading blanks and stars.
std::string CommonPrefix(std::string_view a, std::string_view b) {
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i] &&
           (static_cast<unsigned char>(a[i]) <= ' ' || a[i] == '*')) {
        i++;
    }
    return std::string(a.substr(0, i));
}

// Removes the indentation that all lines of a block comment share, so the comment can be
// indented again where it is printed.
void StripCommonPrefix(std::vector<std::string>& lines) {
    if (lines.size() <= 1) return;
    std::string prefix;
    bool prefixSet = false;
    if (lines.size() > 2) {
        // The lines between the first and the last set the prefix. The last one may hold nothing
        // but the closing mark and is handled further down. Blank lines are emptied so that they
        // cannot shorten the prefix.
        for (size_t i = 1; i + 1 < lines.size(); i++) {
            if (IsBlankText(lines[i])) {
                lines[i].clear();
            } else {
                if (!prefixSet) {
                    prefix = lines[i];
                    prefixSet = true;
                }
                prefix = CommonPrefix(prefix, lines[i]);
            }
        }
    }
    // With two lines, or with nothing but blank lines in between, the last line is the one left to
    // take a prefix from.
    if (!prefixSet) prefix = CommonPrefix(lines.back(), lines.back());
    bool lineOfStars = false;
    // Lines led by stars: the prefix is cut in front of the star and one blank is given back. For
    // "\t * a" it becomes "\t", which leaves " * a", so the star sits under the star of the
    // opening mark.
    if (size_t star = prefix.find('*'); star != std::string::npos) {
        prefix = prefix.substr(0, star);
        if (!prefix.empty() && prefix.back() == ' ') prefix.pop_back();
        lineOfStars = true;
    } else {
        const std::string& first = lines[0];
        // No text follows the opening mark, so up to three blanks, or else one tab, are given back
        // to keep the text indented against the mark. A prefix of eight blanks becomes five, and
        // the text ends up three columns in.
        if (IsBlankText(std::string_view(first).substr(2))) {
            size_t i = prefix.size();
            for (int n = 0; n < 3 && i > 0 && prefix[i - 1] == ' '; n++) i--;
            if (i == prefix.size() && i > 0 && prefix[i - 1] == '\t') i--;
            prefix.resize(i);
        } else {
            std::string suffix(first.size(), '\0');
            size_t n = 2;
            while (n < first.size() && static_cast<unsigned char>(first[n]) <= ' ') {
                suffix[n] = first[n];
                n++;
            }
            if (n > 2 && suffix[2] == '\t') {
                suffix = suffix.substr(2, n - 2);
            } else {
                suffix[0] = ' ';
                suffix[1] = ' ';
                suffix.resize(n);
            }
            if (prefix.size() >= suffix.size() &&
                prefix.compare(prefix.size() - suffix.size(), suffix.size(), suffix) == 0) {
                prefix.resize(prefix.size() - suffix.size());
            }
        }
    }
    std::string& last = lines.back();
    size_t close = last.find("*/");
    if (close != std::string::npos && IsBlankText(std::string_view(last).substr(0, close))) {
        last = prefix + (lineOfStars ? " */" : "*/");
    } else {
        prefix = CommonPrefix(prefix, last);
    }
    for (size_t i = 1; i < lines.size(); i++) {
        // The first line is left out because it starts at the opening mark. The `min` keeps
        // `substr` within the line, since a start past the end would throw.
        if (!lines[i].empty()) lines[i] = lines[i].substr(std::min(prefix.size(), lines[i].size()));
    }
}

// Number literals with lower-case prefixes and exponents, and integer imaginary literals
// without leading zeros.
std::string NormalizedNumber(std::string_view lit) {
    std::string x(lit);
    if (x.size() < 2) return x;
    std::string_view prefix = std::string_view(x).substr(0, 2);
    auto lowerLast = [&](char from, char to) {
        size_t i = x.rfind(from);
        if (i != std::string::npos) x[i] = to;
        return i != std::string::npos;
    };
    // In hexadecimal literals just the prefix and the exponent mark change; the digits keep their
    // case, so 0X1FP-2 becomes 0x1Fp-2.
    if (prefix == "0X") {
        x[1] = 'x';
        lowerLast('P', 'p');
    } else if (prefix == "0x") {
        lowerLast('P', 'p');
    } else if (prefix == "0O") {
        x[1] = 'o';
    } else if (prefix == "0B") {
        x[1] = 'b';
    } else if (prefix != "0o" && prefix != "0b") {
        // Literals without a letter prefix end here. 1E3 becomes 1e3 and returns at once. An
        // imaginary literal without a point or exponent loses its leading zeros: 0007i becomes 7i,
        // and 00i is first cut to i and then written as 0i.
        if (lowerLast('E', 'e')) return x;
        if (x.back() == 'i' && x.find_first_of(".e") == std::string::npos) {
            size_t k = x.find_first_not_of("0_");
            x = k == std::string::npos ? std::string() : x.substr(k);
            if (x == "i") x = "0i";
        }
    }
    return x;
}

// A half-open range of indexes into the tree's comment list. Groups are written whole, so `group_`
// moves on by one group at a time.
struct CommentGroup {
    size_t first = 0;  // index of the first comment
    size_t last = 0;   // one past the last
    // Set when writing the group involves a line break: it has a line comment, a block comment
    // that spans lines, or comments on different lines. `CommentBefore` holds such a group back
    // while a semicolon is implied.
    bool newline = false;
    // Taken from the group's first comment. `HasDoc` uses it to keep a comment trailing the
    // previous code from counting as documentation of the next declaration.
    bool afterToken = false;
};

// Holds the state of one print run; output and comment index are not reset, so an object serves
// one `PrintFile` or one `SizeOf` call. The source, line table, tree and size cache are kept by
// view or reference and must outlive it.
class Printer {
  public:
    // With `comments` false the group list stays empty, so no comment is ever due. `NodeSize`
    // relies on this to measure the code alone.
    Printer(std::string_view src, const LineTable& lines, const Tree& tree, bool comments,
            std::unordered_map<const Node*, int>& sizes)
        : src_(src), lines_(lines), tree_(tree), sizes_(sizes) {
        if (comments) BuildGroups();
    }

    std::string PrintFile() {
        File(tree_.file);
        return std::move(out_);
    }

    // The width of `n` printed alone, or more than `max` when it does not fit on one line.
    int SizeOf(const Node* n) {
        // Starts as though the node's own line had just been reached, so that line differences are
        // counted from the node and not from the top of the file.
        posOffset_ = n->pos;
        posLine_ = Line(n->pos);
        lastLine_ = posLine_;
        Node0(n);
        int size = 0;
        for (char c : out_) {
            unsigned char u = static_cast<unsigned char>(c);
            // Escape marks are not part of the visible text. Other control bytes, such as a line
            // break or an alignment tab, mean that the node does not fit on one line. The width is
            // counted in bytes.
            if (u == 0xFF) continue;
            if (u < ' ') return kInfinity + 1;
            size++;
        }
        return size;
    }

  private:
    // `File` uses an offset one past the source size as the end of file. Mapping it to a huge line
    // number places it below any comment.
    int Line(int offset) const {
        return offset > static_cast<int>(src_.size()) ? kInfinity : lines_.Line(offset);
    }
    int Column(int offset) const { return lines_.Column(offset); }

    // ---- comments
    // Comments group as the parser groups them: a comment on the line of the token before
    // it starts a group of the comments on that line; other groups take comments on
    // consecutive lines with nothing but blanks between them.
    void BuildGroups() {
        const auto& cs = tree_.comments;
        size_t i = 0;
        while (i < cs.size()) {
            CommentGroup g;
            g.first = i;
            int n = cs[i].afterToken ? 0 : 1;
            int endLine = Line(cs[i].end);
            size_t j = i + 1;
            while (j < cs.size() && Line(cs[j].pos) <= endLine + n) {
                if (!IsBlankText(src_.substr(cs[j - 1].end, cs[j].pos - cs[j - 1].end))) break;
                endLine = Line(cs[j].end);
                j++;
            }
            g.last = j;
            g.afterToken = cs[i].afterToken;
            int line0 = Line(cs[i].pos);
            for (size_t k = i; k < j; k++) {
                if (k > i && Line(cs[k].pos) != line0) g.newline = true;
                std::string_view t = Text(cs[k]);
                if (cs[k].line || t.find('\n') != std::string_view::npos) g.newline = true;
            }
            groups_.push_back(g);
            i = j;
        }
    }
    std::string_view Text(const Comment& c) const {
        return src_.substr(static_cast<size_t>(c.pos), static_cast<size_t>(c.end - c.pos));
    }
    // Go's scanner ends a statement at a line break after certain tokens. While `impliedSemi_` is
    // set, a group that brings a line break therefore has to wait; it becomes due once `Push` has
    // queued a break or a token that implies no semicolon was written.
    bool CommentBefore(int offset) const {
        if (group_ >= groups_.size()) return false;
        const CommentGroup& g = groups_[group_];
        return tree_.comments[g.first].pos < offset && (!impliedSemi_ || !g.newline);
    }
    // True when a comment starts before `offset` (a comment inside the construct ahead).
    bool AnyCommentBefore(int offset) const {
        return group_ < groups_.size() && tree_.comments[groups_[group_].first].pos < offset;
    }

    // Splits the queue at the comment: entries before index `j` are flushed in front of it, the
    // rest stays for `WriteCommentSuffix`. The line is compared with `lastLine_`, the line of the
    // last text written, because `posLine_` was already moved to the next token. `prev` is the
    // comment written before this one in the same call, or null.
    void WriteCommentPrefix(const Comment& c, int nextOffset, Tok tok, const Comment* prev) {
        if (out_.empty()) return;
        int line = Line(c.pos);
        if (line == lastLine_ && (prev == nullptr || !prev->line)) {
            // the comment follows code on the same line
            bool hasSep = false;
            if (prev == nullptr) {
                // Finds the first entry that is not horizontal spacing or an indent. Queued
                // vertical tabs go out before the comment and put it in its column: for Vtab,
                // Vtab, Newline, `j` is 2 and the line break stays queued.
                size_t j = 0;
                for (size_t i = 0; i < ws_.size(); i++) {
                    Ws w = ws_[i];
                    if (w == Ws::Blank) {
                        ws_[i] = Ws::Ignore;
                        continue;
                    }
                    if (w == Ws::Vtab) {
                        hasSep = true;
                        continue;
                    }
                    if (w == Ws::Indent) continue;
                    j = i;
                    break;
                }
                WriteWhitespace(j);
            }
            // A tab opens a cell of its own for a trailing comment. A block comment with code
            // after it on the same line gets a plain blank, since it belongs to the running text.
            if (!hasSep) {
                char sep = '\t';
                if (Line(nextOffset) == line) sep = ' ';
                WriteByte(sep, 1);
            }
            return;
        }
        // the comment is on a line of its own
        bool droppedLinebreak = false;
        size_t j = 0;
        for (size_t i = 0; i < ws_.size(); i++) {
            Ws w = ws_[i];
            bool stop = false;
            switch (w) {
                case Ws::Blank:
                case Ws::Vtab:
                    ws_[i] = Ws::Ignore;
                    continue;
                case Ws::Indent:
                case Ws::Ignore:
                    continue;
                case Ws::Unindent:
                    // Unindents before the last one in a row close inner constructs and are
                    // applied. The last one is applied if the comment starts in the same column as
                    // the next token, as for a comment above a case label. Before a closing brace
                    // or the end of file it is held back, so the comment keeps the indentation of
                    // the block it is in.
                    if (i + 1 < ws_.size() && ws_[i + 1] == Ws::Unindent) continue;
                    if (tok != Tok::RBrace && tok != Tok::Eof &&
                        Column(c.pos) == Column(nextOffset))
                        continue;
                    stop = true;
                    break;
                case Ws::Newline:
                // The queued break is crossed out because the number of breaks is worked out from
                // source lines below. Leaving it would give one break too many after the comment.
                case Ws::Formfeed:
                    ws_[i] = Ws::Ignore;
                    droppedLinebreak = prev == nullptr;
                    stop = true;
                    break;
            }
            if (stop) {
                j = i;
                break;
            }
        }
        WriteWhitespace(j);
        int n = line - lastLine_;
        if (n < 0) n = 0;
        // At the top level a break dropped in front of the first comment is added back, so a
        // comment on the line after a declaration is set off from it by a blank line.
        if (indent_ == 0 && droppedLinebreak) n++;
        // A line comment runs to the end of its line, so whatever follows it needs at least one
        // break.
        if (n == 0 && prev != nullptr && prev->line) n = 1;
        // Formfeeds end the current columns, so code above the comment is not aligned with code
        // below it.
        if (n > 0) WriteByte('\f', NLimit(n));
    }

    void WriteComment(const Comment& c) {
        std::string_view text = Text(c);
        if (c.line) {
            // a line directive at the start of a line stays there to keep its meaning
            if (text.substr(0, 7) == "//line " && Column(c.pos) == 1) {
                // `WriteString` indents at the start of a line, so the level is set to zero for
                // this one write and restored afterwards.
                int old = indent_;
                indent_ = 0;
                WriteString(c.pos, TrimRight(text), true);
                indent_ = old;
                return;
            }
            WriteString(c.pos, TrimRight(text), true);
            return;
        }
        if (text.find('\n') == std::string_view::npos) {
            WriteString(c.pos, text, true);
            return;
        }
        std::vector<std::string> lines;
        size_t start = 0;
        while (true) {
            size_t e = text.find('\n', start);
            if (e == std::string_view::npos) {
                lines.emplace_back(text.substr(start));
                break;
            }
            std::string_view l = text.substr(start, e - start);
            // Drops the carriage return of a CRLF line ending, since the breaks are written anew
            // below.
            if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
            lines.emplace_back(l);
            start = e + 1;
        }
        // The comment began at the left margin but is now printed indented. Three blanks on the
        // later lines keep text that was flush with the margin indented against the opening mark,
        // because `StripCommonPrefix` gives up to three blanks back.
        if (Column(c.pos) == 1 && indent_ > 0) {
            for (size_t i = 1; i < lines.size(); i++) lines[i] = "   " + lines[i];
        }
        StripCommonPrefix(lines);
        int pos = c.pos;
        // Just the first line has a source offset; later ones pass -1 and let the position
        // counters run on. Empty lines write the break alone.
        for (size_t i = 0; i < lines.size(); i++) {
            if (i > 0) {
                WriteByte('\f', 1);
                pos = -1;
            }
            if (!lines[i].empty()) WriteString(pos, TrimRight(lines[i]), true);
        }
    }

    // Returns {wroteNewline, droppedFormfeed}.
    std::pair<bool, bool> WriteCommentSuffix(bool needsLinebreak) {
        bool wroteNewline = false;
        bool droppedFF = false;
        for (auto& w : ws_) {
            switch (w) {
                case Ws::Blank:
                case Ws::Vtab:
                    w = Ws::Ignore;
                    break;
                case Ws::Newline:
                case Ws::Formfeed:
                    if (needsLinebreak) {
                        needsLinebreak = false;
                        wroteNewline = true;
                    } else {
                        if (w == Ws::Formfeed) droppedFF = true;
                        w = Ws::Ignore;
                    }
                    break;
                default:
                    break;
            }
        }
        WriteWhitespace(ws_.size());
        if (needsLinebreak) {
            WriteByte('\n', 1);
            wroteNewline = true;
        }
        return {wroteNewline, droppedFF};
    }

    // Writes the comment groups that start before `nextOffset`, then the whitespace up to the
    // token. Called by `Emit` for a token and by `File` for the end of the file. `tok` is the
    // token about to be written; some closing tokens change the spacing.
    std::pair<bool, bool> IntersperseComments(int nextOffset, Tok tok) {
        const Comment* last = nullptr;
        while (CommentBefore(nextOffset)) {
            const CommentGroup& g = groups_[group_];
            const Comment& lastOfGroup = tree_.comments[g.last - 1];
            std::vector<std::string> doc;
            // An end one short of the next offset means that a single character, the line break,
            // lies between. Comments in front of `import` are left as written, since with cgo they
            // can hold C code.
            if (tok != Tok::Import && Column(tree_.comments[g.first].pos) == 1 &&
                lastOfGroup.end + 1 == nextOffset) {
                // a doc comment: at the left margin, right above the next token
                std::vector<std::string_view> texts;
                for (size_t k = g.first; k < g.last; k++) texts.push_back(Text(tree_.comments[k]));
                doc = FormatDocComment(texts);
            }
            // An empty result from the doc formatter falls back to writing the comments unchanged.
            if (!doc.empty()) {
                const Comment& c = tree_.comments[g.first];
                WriteCommentPrefix(c, nextOffset, tok, last);
                for (size_t k = 0; k < doc.size(); k++) {
                    if (k > 0) WriteByte('\f', 1);
                    WriteString(k == 0 ? c.pos : -1, doc[k], true);
                }
                // Formatting can change the number of lines, so the position is set back to where
                // the group ended in the source. Otherwise the breaks before the next token would
                // be counted from the wrong line.
                posLine_ = Line(lastOfGroup.end);
                lastLine_ = posLine_;
                last = &lastOfGroup;
            } else {
                for (size_t k = g.first; k < g.last; k++) {
                    const Comment& c = tree_.comments[k];
                    WriteCommentPrefix(c, nextOffset, tok, last);
                    WriteComment(c);
                    last = &c;
                }
            }
            group_++;
        }
        if (last != nullptr) {
            bool needsLinebreak = false;
            if (!noExtraBlank_ && !last->line && Line(last->pos) == Line(nextOffset) &&
                tok != Tok::Comma && (tok != Tok::RParen || prevOpen_ == Tok::LParen) &&
                (tok != Tok::RBrack || prevOpen_ == Tok::LBrack)) {
                // A queued line break is kept as a break, but not inside a composite literal,
                // where a break before the closing brace would need a comma first.
                if (ContainsLinebreak() && !noExtraLinebreak_ && level_ == 0) {
                    needsLinebreak = true;
                } else {
                    WriteByte(' ', 1);
                }
            }
            // Code may not follow a line comment on its line. A file ends with a break, and a
            // block's closing brace goes on its own line unless a caller printing on one line has
            // turned that off.
            if (last->line || tok == Tok::Eof || (tok == Tok::RBrace && !noExtraLinebreak_))
                needsLinebreak = true;
            return WriteCommentSuffix(needsLinebreak);
        }
        return {false, false};
    }
    bool ContainsLinebreak() const {
        for (Ws w : ws_) {
            if (w == Ws::Newline || w == Ws::Formfeed) return true;
        }
        return false;
    }

    // ---- output
    void WriteIndent() {
        for (int i = 0; i < indent_; i++) out_.push_back('\t');
        posOffset_ += indent_;
        outColumn_ += indent_;
    }

    void WriteByte(char ch, int n) {
        // After a literal that spans lines, the rest of its last line takes no part in alignment:
        // tabs become blanks, and the next break is a formfeed so that the old columns end there.
        if (endAlignment_) {
            if (ch == '\t' || ch == '\v') {
                ch = ' ';
            } else if (ch == '\n' || ch == '\f') {
                ch = '\f';
                endAlignment_ = false;
            }
        }
        // Indentation is written late, with the first byte of a line, so a level change flushed
        // after the break still counts for that line.
        if (outColumn_ == 0) WriteIndent();
        out_.append(static_cast<size_t>(n), ch);
        posOffset_ += n;
        if (ch == '\n' || ch == '\f') {
            posLine_ += n;
            outLine_ += n;
            outColumn_ = 0;
            return;
        }
        outColumn_ += n;
    }

    // Writes text and moves both positions past it. With `pos` below zero the source position runs
    // on from where it was. The text may hold line breaks, as raw strings do.
    void WriteString(int pos, std::string_view s, bool isLit) {
        if (outColumn_ == 0) WriteIndent();
        if (pos >= 0) {
            posOffset_ = pos;
            posLine_ = Line(pos);
        }
        // Literals and comments are enclosed in escape marks to keep tabs and line breaks in them
        // apart from the layout characters that `AlignColumns` acts on. The byte 0xFF does not
        // occur in valid UTF-8.
        if (isLit) out_.push_back(kEscape);
        out_.append(s);
        int nlines = 0;
        size_t li = 0;
        for (size_t i = 0; i < s.size(); i++) {
            if (s[i] == '\n' || s[i] == '\f') {
                nlines++;
                li = i;
                endAlignment_ = true;
            }
        }
        posOffset_ += static_cast<int>(s.size());
        if (nlines > 0) {
            posLine_ += nlines;
            outLine_ += nlines;
            // The result is at least 1, even when the text ends in a line break, so no indentation
            // is inserted after the literal.
            outColumn_ = static_cast<int>(s.size() - li);
        } else {
            outColumn_ += static_cast<int>(s.size());
        }
        if (isLit) out_.push_back(kEscape);
        lastLine_ = posLine_;
    }

    // Writes and removes the first `n` queue entries. Later entries stay for the text after a
    // comment.
    void WriteWhitespace(size_t n) {
        for (size_t i = 0; i < n; i++) {
            Ws w = ws_[i];
            switch (w) {
                case Ws::Ignore:
                    break;
                case Ws::Indent:
                    indent_++;
                    break;
                case Ws::Unindent:
                    indent_--;
                    if (indent_ < 0) indent_ = 0;
                    break;
                case Ws::Newline:
                case Ws::Formfeed:
                    // An Unindent queued right behind a break has to act on the new line, so the
                    // two change places, and the formfeed keeps a label's width out of the columns
                    // above. Newline, Unindent, Unindent ends up as Unindent, Unindent, Formfeed.
                    // At index 0 the unsigned `i` wraps and the loop's increment brings it back to
                    // 0.
                    if (i + 1 < n && ws_[i + 1] == Ws::Unindent) {
                        ws_[i] = Ws::Unindent;
                        ws_[i + 1] = Ws::Formfeed;
                        i--;
                        continue;
                    }
                    WriteByte(w == Ws::Newline ? '\n' : '\f', 1);
                    break;
                case Ws::Blank:
                    WriteByte(' ', 1);
                    break;
                case Ws::Vtab:
                    WriteByte('\v', 1);
                    break;
            }
        }
        ws_.erase(ws_.begin(), ws_.begin() + static_cast<long>(n));
    }

    void Push(Ws w) {
        // Ignore stands for "no indent needed" here. Queuing it would separate a break from the
        // Unindent behind it and stop the swap in `WriteWhitespace`.
        if (w == Ws::Ignore) return;
        ws_.push_back(w);
        // Once a break is queued the statement may end here, so comments that contain line breaks
        // become due before the next token.
        if (w == Ws::Newline || w == Ws::Formfeed) impliedSemi_ = false;
        lastTok_ = Tok::Eof;
        // Whitespace now separates the tokens, so they can no longer run together and the last
        // token is no longer directly in front of the next.
        lastTokValid_ = false;
    }
    // Sets the position of the next item.
    void At(int pos) {
        if (pos >= 0) {
            posOffset_ = pos;
            posLine_ = Line(pos);
        }
    }

    // Tells whether two tokens written without a gap would scan as something else: the integer 1
    // and a period would read as the float 1., and two minus signs as a decrement.
    static bool MayCombine(Tok prev, char next) {
        switch (prev) {
            case Tok::Int:
                return next == '.';
            case Tok::Add:
                return next == '+';
            case Tok::Sub:
                return next == '-';
            case Tok::Quo:
                return next == '*';
            case Tok::Lss:
                return next == '-' || next == '<';
            case Tok::And:
                return next == '&' || next == '^';
            default:
                return false;
        }
    }

    // Writes one token: `tok` is its kind, `pos` its source offset or -1.
    void Emit(Tok tok, std::string_view data, int pos = -1) {
        // Remembers an opening bracket that stands directly before this token. Whitespace pushed
        // in between leaves the old value in place.
        if (lastTokValid_) {
            prevOpen_ = (lastTok_ == Tok::LParen || lastTok_ == Tok::LBrack) ? lastTok_ : Tok::Eof;
        }
        bool isLit = tok == Tok::String || tok == Tok::Char || tok == Tok::Int ||
                     tok == Tok::Float || tok == Tok::Imag;
        bool implied = false;
        // After these tokens Go's scanner turns a line end into a semicolon, so no comment with a
        // break may slip in behind them unless the layout asked for a break.
        switch (tok) {
            case Tok::Ident:
            case Tok::Int:
            case Tok::Float:
            case Tok::Imag:
            case Tok::Char:
            case Tok::String:
            case Tok::Break:
            case Tok::Continue:
            case Tok::Fallthrough:
            case Tok::Return:
            case Tok::Inc:
            case Tok::Dec:
            case Tok::RParen:
            case Tok::RBrack:
            case Tok::RBrace:
                implied = true;
                break;
            default:
                break;
        }
        // An empty queue means the tokens would touch, so a blank is queued to keep them apart.
        if (lastTokValid_ && !data.empty() && MayCombine(lastTok_, data[0]) && ws_.empty()) {
            ws_.push_back(Ws::Blank);
        }
        lastTok_ = tok;
        lastTokValid_ = true;
        At(pos);
        // Saved now because flushing whitespace and writing comments move the position. `tok` was
        // recorded as the last token above, so no whitespace may be pushed from here on through
        // `Push`.
        int nextOffset = posOffset_;
        int nextLine = posLine_;
        bool wroteNewline = false;
        bool droppedFF = false;
        if (CommentBefore(nextOffset)) {
            auto r = IntersperseComments(nextOffset, tok);
            wroteNewline = r.first;
            droppedFF = r.second;
        } else {
            WriteWhitespace(ws_.size());
        }
        if (!impliedSemi_) {
            int n = NLimit(nextLine - posLine_);
            if (wroteNewline && n == kMaxNewlines) n = kMaxNewlines - 1;
            if (n > 0) {
                WriteByte(droppedFF ? '\f' : '\n', n);
                implied = false;
            }
        }
        // Records the output line on which the item really starts, after breaks and comments in
        // front of it. The pointer refers to a caller's local variable and is cleared after one
        // use.
        if (linePtr_ != nullptr) {
            *linePtr_ = outLine_;
            linePtr_ = nullptr;
        }
        WriteString(nextOffset, data, isLit);
        // Set last, because the checks above need the value that belongs to the token before this
        // one.
        impliedSemi_ = implied;
    }
    void Op(Tok t, int pos = -1) { Emit(t, TokText(t), pos); }

    // Line breaks before `line`: at least `min`, at most one blank line. With `newSection`
    // the first break is a formfeed, which ends column alignment.
    int Linebreak(int line, int min, Ws ws, bool newSection) {
        int n = NLimit(line - posLine_);
        if (n < min) n = min;
        int nbreaks = 0;
        if (n > 0) {
            Push(ws);
            if (newSection) {
                Push(Ws::Formfeed);
                n--;
                nbreaks = 2;  // a new section counts as a blank line would
            }
            nbreaks += n;
            for (; n > 0; n--) Push(Ws::Newline);
        }
        return nbreaks;
    }
    // Zero while the output is still on `line`. Callers pass the line recorded through `linePtr_`,
    // so a positive result means that the previous item took more than one line.
    int LinesFrom(int line) const { return outLine_ - line; }

    // Returns the printed width, or `maxSize + 1` when it is larger. The cache holds the real
    // width and not the capped one, so a stored value serves callers with different limits. The
    // nested printer shares the cache, which saves measuring the same subtrees again.
    int NodeSize(const Node* n, int maxSize) {
        int size = 0;
        auto it = sizes_.find(n);
        if (it != sizes_.end()) {
            size = it->second;
        } else {
            Printer sub(src_, lines_, tree_, false, sizes_);
            size = sub.SizeOf(n);
            sizes_[n] = size;
        }
        return size > maxSize ? maxSize + 1 : size;
    }

    // ---- expressions
    void Node0(const Node* n) {
        switch (n->kind) {
            case Kind::ExprStmt:
            case Kind::AssignStmt:
            case Kind::ReturnStmt:
            case Kind::IncDecStmt:
            case Kind::SendStmt:
            case Kind::GoStmt:
            case Kind::DeferStmt:
            case Kind::BranchStmt:
            case Kind::BlockStmt:
            case Kind::IfStmt:
            case Kind::ForStmt:
            case Kind::RangeStmt:
            case Kind::SwitchStmt:
            case Kind::TypeSwitchStmt:
            case Kind::SelectStmt:
            case Kind::DeclStmt:
            case Kind::LabeledStmt:
            case Kind::EmptyStmt:
            case Kind::CaseClause:
            case Kind::CommClause:
                Stmt(n, false);
                break;
            case Kind::GenDecl:
            case Kind::FuncDecl:
                Decl(n);
                break;
            default:
                Expr(n);
                break;
        }
    }

    void Expr(const Node* x) { Expr1(x, 0, 1); }
    // `depth` starts at 1 and grows in nested expressions, where operators lose their blanks. The
    // precedence of 0 means that the context forces no parentheses.
    void Expr0(const Node* x, int depth) { Expr1(x, 0, depth); }

    static bool IsBinary(const Node* x) { return x->kind == Kind::Binary; }

    // Collects which of precedence levels 4 (such as +) and 5 (such as *) occur in the part of the
    // tree that prints without parentheses, and whether an operator meets a unary one that it
    // would merge with. Subtrees that need parentheses are skipped, since they are spaced on their
    // own.
    static void WalkBinary(const Node* e, bool& has4, bool& has5, int& maxProblem) {
        int prec = Precedence(e->op);
        if (prec == 4) has4 = true;
        if (prec == 5) has5 = true;
        if (e->x->kind == Kind::Binary && Precedence(e->x->op) >= prec) {
            WalkBinary(e->x, has4, has5, maxProblem);
        }
        const Node* r = e->y;
        if (r->kind == Kind::Binary) {
            if (Precedence(r->op) > prec) WalkBinary(r, has4, has5, maxProblem);
        } else if (r->kind == Kind::Star) {
            if (e->op == Tok::Quo) maxProblem = 5;
        } else if (r->kind == Kind::Unary) {
            // Without a blank, division and a dereference would open a comment, and & before & or
            // ^ would form another operator. These are at level 5 and need blanks there; a doubled
            // plus or minus is at level 4.
            std::string pair = std::string(TokText(e->op)) + std::string(TokText(r->op));
            if (pair == "/*" || pair == "&&" || pair == "&^") {
                maxProblem = 5;
            } else if (pair == "++" || pair == "--") {
                if (maxProblem < 4) maxProblem = 4;
            }
        }
    }
    // Operators with a precedence below the result get blanks. At depth 1, `a + b*c` has both
    // levels and a cutoff of 5, so + is spaced and * is not, while `a * b` alone has 6 and is
    // spaced. For `a / *p` the problem level 5 gives 6, which keeps the blank at any depth.
    static int Cutoff(const Node* e, int depth) {
        bool has4 = false, has5 = false;
        int maxProblem = 0;
        WalkBinary(e, has4, has5, maxProblem);
        if (maxProblem > 0) return maxProblem + 1;
        if (has4 && has5) return depth == 1 ? 5 : 4;
        return depth == 1 ? 6 : 4;
    }
    // A left operand of the same precedence continues the chain and adds no depth, so both
    // operators in `a + b + c` are spaced alike.
    static int DiffPrec(const Node* x, int prec) {
        if (x->kind != Kind::Binary || prec != Precedence(x->op)) return 1;
        return 0;
    }
    // Parentheses undo one level of depth, because what they enclose already stands apart. Depth
    // does not go below 1.
    static int ReduceDepth(int depth) {
        depth--;
        return depth < 1 ? 1 : depth;
    }

    void BinaryExpr(const Node* x, int prec1, int cutoff, int depth) {
        int prec = Precedence(x->op);
        // The operator binds less tightly than the context requires, so parentheses are needed.
        // The inner call starts with precedence 0, which ends the recursion.
        if (prec < prec1) {
            Op(Tok::LParen);
            Expr0(x, ReduceDepth(depth));
            Op(Tok::RParen);
            return;
        }
        bool printBlank = prec < cutoff;
        Ws ws = Ws::Indent;
        Expr1(x->x, prec, depth + DiffPrec(x->x, prec));
        if (printBlank) Push(Ws::Blank);
        // Read before the operator is written, because the operator may be on the next line in the
        // source and `Op` moves the position there.
        int xline = posLine_;
        int yline = Line(x->y->pos);
        Op(x->op, x->opPos);
        // The break goes after the operator. In front of it, Go would put a semicolon after the
        // left operand.
        if (xline != yline && xline > 0 && yline > 0) {
            if (Linebreak(yline, 1, ws, true) > 0) {
                ws = Ws::Ignore;
                printBlank = false;
            }
        }
        if (printBlank) Push(Ws::Blank);
        // The right operand is held to one precedence level more, so a right operand of the same
        // level gets parentheses and the grouping of the tree is kept.
        Expr1(x->y, prec + 1, depth + 1);
        if (ws == Ws::Ignore) Push(Ws::Unindent);
    }

    // Returns true when the name went onto a new line. For a method call the indent is then left
    // open so that the arguments are printed at the deeper level, and the caller has to push the
    // Unindent.
    bool SelectorExpr(const Node* x, int depth, bool isMethod) {
        Expr1(x->x, 7, depth);
        Op(Tok::Period);
        int line = Line(x->y->pos);
        // The break comes after the period, since a line ending in the operand would get a
        // semicolon. The Indent is queued first so that it applies to the new line.
        if (posLine_ < line) {
            Push(Ws::Indent);
            Push(Ws::Newline);
            Emit(Tok::Ident, x->y->text, x->y->pos);
            if (!isMethod) Push(Ws::Unindent);
            return true;
        }
        Emit(Tok::Ident, x->y->text, x->y->pos);
        return false;
    }
    bool PossibleSelectorExpr(const Node* x, int prec1, int depth) {
        if (x->kind == Kind::Selector) return SelectorExpr(x, depth, true);
        Expr1(x, prec1, depth);
        return false;
    }

    static const Node* StripParensAlways(const Node* x) {
        while (x->kind == Kind::Paren) x = x->x;
        return x;
    }
    // A literal inside another literal may leave out its type, so null is a valid input and gives
    // false.
    static bool IsTypeNameNode(const Node* x) {
        return x != nullptr &&
               (x->kind == Kind::Ident || (x->kind == Kind::Selector && x->x->kind == Kind::Ident));
    }
    // True when an unparenthesized composite literal of a named type sits inside `x`.
    static bool HasBareTypedLiteral(const Node* x) {
        if (x == nullptr) return false;
        switch (x->kind) {
            case Kind::Paren:
                return false;
            case Kind::CompositeLit:
                return IsTypeNameNode(x->x);
            case Kind::FuncLit:
                return false;
            default:
                break;
        }
        for (const Node* c : {x->x, x->y, x->z, x->w}) {
            if (c && HasBareTypedLiteral(c)) return true;
        }
        for (const Node* c : x->list) {
            if (c && HasBareTypedLiteral(c)) return true;
        }
        return false;
    }
    // Drops redundant parentheses in a statement header, unless a literal such as `T{}` stands
    // bare inside them. Without the parentheses its brace would be read as the start of the block.
    static const Node* StripParens(const Node* x) {
        if (x->kind == Kind::Paren) {
            if (!HasBareTypedLiteral(x->x)) return StripParens(x->x);
        }
        return x;
    }

    void Ident(const Node* x) { Emit(Tok::Ident, x->text, x->pos); }

    // Prints `x` for a context that needs at least precedence `prec1`. Binary operators have
    // levels 1 to 5, unary ones 6, and 7 is asked for where an operand is followed by a period,
    // bracket or brace.
    void Expr1(const Node* x, int prec1, int depth) {
        At(x->pos);
        switch (x->kind) {
            case Kind::Bad:
                break;
            case Kind::Ident:
                Ident(x);
                break;
            case Kind::Binary:
                BinaryExpr(x, prec1, Cutoff(x, depth), depth);
                break;
            case Kind::KeyValue:
                Expr(x->x);
                Op(Tok::Colon, x->opPos);
                Push(Ws::Blank);
                Expr(x->y);
                break;
            case Kind::Star:
                // A dereference in front of a selector or index needs parentheses, as in `(*p).x`,
                // because the postfix part binds more tightly.
                if (6 < prec1) {
                    Op(Tok::LParen);
                    Op(Tok::Mul);
                    Expr(x->x);
                    Op(Tok::RParen);
                } else {
                    Op(Tok::Mul);
                    Expr(x->x);
                }
                break;
            case Kind::Unary:
                if (6 < prec1) {
                    Op(Tok::LParen);
                    // `Expr` restarts with precedence 0, so this call takes the other branch and
                    // does not recurse again.
                    Expr(x);
                    Op(Tok::RParen);
                } else {
                    Op(x->op);
                    Expr1(x->x, 6, depth);
                }
                break;
            case Kind::BasicLit:
                if (x->op == Tok::Int || x->op == Tok::Float || x->op == Tok::Imag) {
                    std::string number = NormalizedNumber(x->text);
                    Emit(x->op, number, x->pos);
                } else {
                    Emit(x->op, x->text, x->pos);
                }
                break;
            case Kind::FuncLit: {
                At(x->x->pos);
                Op(Tok::Func);
                // Where `func` began on the output line. It is read after the keyword was emitted,
                // because a queued line break goes out only then.
                int startCol = outColumn_ - 4;
                Signature(x->x);
                FuncBody(DistanceFrom(x->x->pos, startCol), Ws::Blank, x->y);
                break;
            }
            case Kind::Paren:
                // Of doubled parentheses just the innermost pair is printed.
                if (x->x->kind == Kind::Paren) {
                    Expr0(x->x, depth);
                } else {
                    Op(Tok::LParen);
                    Expr0(x->x, ReduceDepth(depth));
                    Op(Tok::RParen, x->closePos);
                }
                break;
            case Kind::Selector:
                SelectorExpr(x, depth, false);
                break;
            case Kind::TypeAssert:
                Expr1(x->x, 7, depth);
                Op(Tok::Period);
                Op(Tok::LParen, x->opPos);
                if (x->y) {
                    Expr(x->y);
                } else {
                    Op(Tok::Type);
                }
                Op(Tok::RParen, x->closePos);
                break;
            case Kind::Index:
                Expr1(x->x, 7, 1);
                Op(Tok::LBrack, x->opPos);
                // One index goes through `Expr0` and keeps the depth rules of an expression.
                // Several, as in a list of type arguments, may span lines and need the list
                // layout.
                if (x->list.size() == 1) {
                    Expr0(x->list[0], depth + 1);
                } else {
                    ExprList(x->opPos, x->list, depth + 1, kCommaTerm, x->closePos);
                }
                Op(Tok::RBrack, x->closePos);
                break;
            case Kind::Slice: {
                Expr1(x->x, 7, 1);
                Op(Tok::LBrack, x->opPos);
                const Node* idx[3] = {x->y, x->z, x->w};
                int count = x->flag ? 3 : 2;
                bool needsBlanks = false;
                if (depth <= 1) {
                    int indexCount = 0;
                    bool hasBinaries = false;
                    for (int i = 0; i < count; i++) {
                        if (idx[i]) {
                            indexCount++;
                            if (IsBinary(idx[i])) hasBinaries = true;
                        }
                    }
                    // Blanks around the colon make up for operators: `s[a+1 : b]` but `s[a:b]`,
                    // and `s[a+1:]` with a single index. Nested slices stay tight.
                    needsBlanks = indexCount > 1 && hasBinaries;
                }
                for (int i = 0; i < count; i++) {
                    if (i > 0) {
                        if (idx[i - 1] && needsBlanks) Push(Ws::Blank);
                        Op(Tok::Colon);
                        if (idx[i] && needsBlanks) Push(Ws::Blank);
                    }
                    if (idx[i]) Expr0(idx[i], depth + 1);
                }
                Op(Tok::RBrack, x->closePos);
                break;
            }
            case Kind::Call: {
                // Operators in one of several arguments lose their blanks, so `f(a+b, c)` stands
                // next to `f(a + b)`.
                if (x->list.size() > 1) depth++;
                bool wasIndented = false;
                if (x->x->kind == Kind::FuncType) {
                    Op(Tok::LParen);
                    wasIndented = PossibleSelectorExpr(x->x, 7, depth);
                    Op(Tok::RParen);
                } else {
                    wasIndented = PossibleSelectorExpr(x->x, 7, depth);
                }
                Op(Tok::LParen, x->opPos);
                if (x->flag) {
                    // The list ends at the dots here, so it adds no comma of its own. If the
                    // closing parenthesis is on a later line, the comma comes after the dots,
                    // since the line break would otherwise be read as a semicolon.
                    ExprList(x->opPos, x->list, depth, 0, x->dir);
                    Op(Tok::Ellipsis, x->dir);
                    if (Line(x->dir) < Line(x->closePos)) {
                        Op(Tok::Comma);
                        Push(Ws::Formfeed);
                    }
                } else {
                    ExprList(x->opPos, x->list, depth, kCommaTerm, x->closePos);
                }
                Op(Tok::RParen, x->closePos);
                // Closes the indent that a broken selector left open for the arguments.
                if (wasIndented) Push(Ws::Unindent);
                break;
            }
            case Kind::CompositeLit: {
                if (x->x) Expr1(x->x, 7, depth);
                // Read by `IntersperseComments`, which adds no line break after a block comment
                // while inside a literal.
                level_++;
                Op(Tok::LBrace, x->opPos);
                ExprList(x->opPos, x->list, 1, kCommaTerm, x->closePos);
                // The pair cancels out when nothing is between. If a comment stands alone before
                // the closing brace, the Indent goes out in front of it and the Unindent behind
                // it.
                Push(Ws::Indent);
                Push(Ws::Unindent);
                bool oldLb = noExtraLinebreak_, oldBl = noExtraBlank_;
                // A comment before the closing brace must not cause a line break there, as the
                // last element may have no comma. The extra blank is left out as well, except in
                // an empty literal. The old values are restored because literals nest.
                noExtraLinebreak_ = true;
                noExtraBlank_ = !x->list.empty();
                Op(Tok::RBrace, x->closePos);
                noExtraLinebreak_ = oldLb;
                noExtraBlank_ = oldBl;
                level_--;
                break;
            }
            case Kind::Ellipsis:
                Op(Tok::Ellipsis);
                if (x->x) Expr(x->x);
                break;
            case Kind::ArrayType:
                Op(Tok::LBrack);
                if (x->x) Expr(x->x);
                Op(Tok::RBrack);
                Expr(x->y);
                break;
            case Kind::StructType:
                Op(Tok::Struct);
                FieldList(x->x, true);
                break;
            case Kind::FuncType:
                Op(Tok::Func);
                Signature(x);
                break;
            case Kind::InterfaceType:
                Op(Tok::Interface);
                FieldList(x->x, false);
                break;
            case Kind::MapType:
                Op(Tok::Map);
                Op(Tok::LBrack);
                Expr(x->x);
                Op(Tok::RBrack);
                Expr(x->y);
                break;
            case Kind::ChanType:
                if (x->dir == 3) {
                    Op(Tok::Chan);
                } else if (x->dir == 2) {
                    Op(Tok::Arrow);
                    Op(Tok::Chan);
                } else {
                    Op(Tok::Chan);
                    Op(Tok::Arrow, x->opPos);
                }
                Push(Ws::Blank);
                Expr(x->x);
                break;
            default:
                break;
        }
    }

    // Mode bits for `ExprList`: the first allows a comma after the last element when the closing
    // token is on a later line, the second says that the caller takes care of the indentation.
    static constexpr int kCommaTerm = 1;
    static constexpr int kNoIndent = 2;

    // Prints a comma list and keeps the source's choice of where lines break. `prev0` and `next0`
    // are the offsets of the tokens around the list; 0 means unknown, which rules out a break
    // before the first element and alignment by size.
    void ExprList(int prev0, const std::vector<Node*>& list, int depth, int mode, int next0) {
        if (list.empty()) return;
        int prevLine = prev0 > 0 ? Line(prev0) : 0;
        bool prevValid = prev0 > 0;
        bool nextValid = next0 > 0;
        int line = Line(list[0]->pos);
        int endLine = Line(list.back()->end);
        if (prevValid && prevLine == line && line == endLine) {
            for (size_t i = 0; i < list.size(); i++) {
                if (i > 0) {
                    // Gives the comma the position of the element behind it, so that comments
                    // between the two are written before the comma.
                    At(list[i]->pos);
                    Op(Tok::Comma);
                    Push(Ws::Blank);
                }
                Expr0(list[i], depth);
            }
            return;
        }
        Ws ws = (mode & kNoIndent) ? Ws::Ignore : Ws::Indent;
        int prevBreak = -1;
        // The first break starts a new section, so the list is not aligned with the text above it.
        // From here on `ws` is Ignore and an Unindent is due at the end.
        if (prevValid && prevLine < line && Linebreak(line, 0, ws, true) > 0) {
            ws = Ws::Ignore;
            prevBreak = 0;
        }
        int size = 0;
        double lnsum = 0;
        int count = 0;
        int pl = prevLine;
        for (size_t i = 0; i < list.size(); i++) {
            const Node* x = list[i];
            line = Line(x->pos);
            bool useFF = true;
            int prevSize = size;
            // For a pair the key's width counts, since the keys form the aligned column. A size of
            // 0 means that the element does not fit on one line or that the positions around the
            // list are unknown.
            size = NodeSize(x, kInfinity);
            bool isPair = x->kind == Kind::KeyValue;
            if (size <= kInfinity && prevValid && nextValid) {
                if (isPair) size = NodeSize(x->x, kInfinity);
            } else {
                size = 0;
            }
            // Decides whether this element may share columns with the one before. Sizes up to 40
            // may. Beyond that the size is compared with the geometric mean of the section so far:
            // after keys of 4 and 16 the mean is 8, and a key of 44 has a ratio of 5.5, above 2.5,
            // so a new section begins.
            if (prevSize > 0 && size > 0) {
                const int smallSize = 40;
                if (count == 0 || (prevSize <= smallSize && size <= smallSize)) {
                    useFF = false;
                } else {
                    const double r = 2.5;
                    double geomean = std::exp(lnsum / count);
                    double ratio = size / geomean;
                    useFF = r * ratio <= 1 || r <= ratio;
                }
            }
            // `pl` is the line on which the previous element ended, so an element that follows the
            // closing brace of a function literal stays on that line.
            bool needsLinebreak = 0 < pl && pl < line;
            if (i > 0) {
                // Moving the position ahead of a break would make `Linebreak` see no difference in
                // lines, so this is done only if both are on one line.
                if (!needsLinebreak) At(x->pos);
                Op(Tok::Comma);
                bool needsBlank = true;
                if (needsLinebreak) {
                    // A formfeed is also used if the previous line held several elements, because
                    // their cells would not match those of a line with one.
                    int nbreaks =
                        Linebreak(line, 0, ws, useFF || prevBreak + 1 < static_cast<int>(i));
                    if (nbreaks > 0) {
                        ws = Ws::Ignore;
                        prevBreak = static_cast<int>(i);
                        needsBlank = false;
                    }
                    // A new section or a blank line ends the alignment, so the mean starts afresh
                    // with this element.
                    if (nbreaks > 1) {
                        lnsum = 0;
                        count = 0;
                    }
                }
                if (needsBlank) Push(Ws::Blank);
            }
            // Pairs that start a line put the value in its own cell, so that values of
            // neighbouring lines line up. Pairs in running text get a plain blank through `Expr0`.
            if (list.size() > 1 && isPair && size > 0 && needsLinebreak) {
                Expr(x->x);
                Op(Tok::Colon, x->opPos);
                Push(Ws::Vtab);
                Expr(x->y);
            } else {
                Expr0(x, depth);
            }
            if (size > 0) {
                lnsum += std::log(static_cast<double>(size));
                count++;
            }
            pl = Line(x->end);
        }
        // Go needs a comma after the last element if the closing token is on the next line. The
        // Unindent is queued before the formfeed so that the closing token goes back to the outer
        // level.
        if ((mode & kCommaTerm) && nextValid && posLine_ < Line(next0)) {
            Op(Tok::Comma);
            if (ws == Ws::Ignore && !(mode & kNoIndent)) Push(Ws::Unindent);
            Push(Ws::Formfeed);
            return;
        }
        if (ws == Ws::Ignore && !(mode & kNoIndent)) Push(Ws::Unindent);
    }

    // No surrounding positions are passed, so no break comes before the first name, and sizes
    // count as unknown, which makes breaks between names formfeeds.
    void IdentList(const std::vector<Node*>& list, bool indent) {
        ExprList(0, list, 1, indent ? 0 : kNoIndent, 0);
    }

    // ---- signatures and fields
    void Parameters(const Node* fl, bool typeParams, bool typeDecl = false) {
        Op(typeParams ? Tok::LBrack : Tok::LParen, fl->opPos);
        if (!fl->list.empty()) {
            int prevLine = Line(fl->opPos);
            Ws ws = Ws::Indent;
            for (size_t i = 0; i < fl->list.size(); i++) {
                const Node* par = fl->list[i];
                int parLineBeg = Line(par->pos);
                int parLineEnd = Line(par->x->end);
                bool needsLinebreak = 0 < prevLine && prevLine < parLineBeg;
                if (i > 0) {
                    // The same rule as for list elements: comments before the next parameter go in
                    // front of the comma, and the position stays put when a break is still to be
                    // measured.
                    if (!needsLinebreak) At(par->pos);
                    Op(Tok::Comma);
                }
                if (needsLinebreak && Linebreak(parLineBeg, 0, ws, true) > 0) {
                    ws = Ws::Ignore;
                } else if (i > 0) {
                    Push(Ws::Blank);
                }
                if (!par->list.empty()) {
                    // If the parameters were indented by an earlier break, the names must not
                    // indent again. Otherwise the name list indents its own later lines and takes
                    // that back at the end.
                    IdentList(par->list, ws == Ws::Indent);
                    Push(Ws::Blank);
                }
                Expr(StripParensAlways(par->x));
                prevLine = parLineEnd;
            }
            int closing = Line(fl->closePos);
            // With the closing token on a later line, the last parameter needs a comma before the
            // break, or Go would insert a semicolon.
            if (0 < prevLine && prevLine < closing) {
                Op(Tok::Comma);
                Linebreak(closing, 0, Ws::Ignore, true);
            } else if (typeDecl && NumFields(fl) == 1) {
                // In a type declaration `[P *T]` would read as an array length, the product of P
                // and T. A comma, as in `[P *T,]`, marks it as a type parameter. A pointer to a
                // type literal cannot be read as a product and needs none.
                const Node* t = StripParensAlways(fl->list[0]->x);
                if (t->kind == Kind::Star && !IsTypeLit(t->x)) Op(Tok::Comma);
            }
            if (ws == Ws::Ignore) Push(Ws::Unindent);
        }
        Op(typeParams ? Tok::RBrack : Tok::RParen, fl->closePos);
    }
    static bool IsTypeLit(const Node* x) {
        switch (x->kind) {
            case Kind::ArrayType:
            case Kind::StructType:
            case Kind::FuncType:
            case Kind::InterfaceType:
            case Kind::MapType:
            case Kind::ChanType:
                return true;
            case Kind::Star:
                return IsTypeLit(x->x);
            case Kind::Paren:
                return IsTypeLit(x->x);
            default:
                return false;
        }
    }

    // Counts names, and an unnamed field as one: `(x, y int)` and `(int, string)` both give 2. A
    // null list gives 0, which `Signature` relies on for functions without results.
    static size_t NumFields(const Node* fl) {
        if (fl == nullptr) return 0;
        size_t n = 0;
        for (const Node* f : fl->list) n += f->list.empty() ? 1 : f->list.size();
        return n;
    }

    // Prints what follows the name or keyword but not `func` itself, so interface methods,
    // declarations and function types can share it.
    void Signature(const Node* sig) {
        if (sig->z) Parameters(sig->z, true);
        if (sig->x) {
            Parameters(sig->x, false);
        } else {
            Op(Tok::LParen);
            Op(Tok::RParen);
        }
        const Node* res = sig->y;
        size_t n = NumFields(res);
        if (n > 0) {
            Push(Ws::Blank);
            // One unnamed result is written without parentheses; one with a name still needs them.
            if (n == 1 && res->list[0]->list.empty()) {
                Expr(StripParensAlways(res->list[0]->x));
                return;
            }
            Parameters(res, false);
        }
    }

    // True when a line comment follows `end` on the same line before `before`.
    bool TrailingCommentAfter(int end, int before) const {
        // Starts at `group_`, so comments already written are passed over, and looks at the first
        // comment of each group. The first one at or after `end` decides the result.
        for (size_t g = group_; g < groups_.size(); g++) {
            const Comment& c = tree_.comments[groups_[g].first];
            if (c.pos < end) continue;
            if (c.pos >= before) return false;
            return Line(c.pos) == Line(end);
        }
        return false;
    }

    // A struct or interface written on one line stays there when it has one short field
    // without a tag.
    bool IsOneLineFieldList(const std::vector<Node*>& list) {
        if (list.size() != 1) return false;
        const Node* f = list[0];
        if (f->y) return false;
        const int maxSize = 30;
        // The names count as 1 however long they are, standing for the blank before the type. The
        // type may thus be 29 wide with names and 30 without.
        int namesSize = f->list.empty() ? 0 : 1;
        return namesSize + NodeSize(f->x, maxSize) <= maxSize;
    }

    // Prints the braces and fields of a struct or interface: `{}` when empty, one line for a short
    // single field, or one field per line. The first two forms need both braces on one source line
    // and no comment before the closing brace, as a line comment would swallow the brace.
    void FieldList(const Node* fl, bool isStruct) {
        const auto& list = fl->list;
        bool hasComments = AnyCommentBefore(fl->closePos);
        bool srcIsOneLine = Line(fl->opPos) == Line(fl->closePos);
        if (!hasComments && srcIsOneLine) {
            if (list.empty()) {
                Op(Tok::LBrace, fl->opPos);
                Op(Tok::RBrace, fl->closePos);
                return;
            }
            if (IsOneLineFieldList(list)) {
                const Node* f = list[0];
                Op(Tok::LBrace, fl->opPos);
                Push(Ws::Blank);
                for (size_t i = 0; i < f->list.size(); i++) {
                    if (i > 0) {
                        Op(Tok::Comma);
                        Push(Ws::Blank);
                    }
                    Expr(f->list[i]);
                }
                // In an interface a named entry is a method, so its signature follows the name
                // directly and `func` is left out.
                if (!isStruct && !f->list.empty() && f->x->kind == Kind::FuncType) {
                    Signature(f->x);
                } else {
                    if (!f->list.empty()) Push(Ws::Blank);
                    Expr(f->x);
                }
                Push(Ws::Blank);
                Op(Tok::RBrace, fl->closePos);
                return;
            }
        }
        Push(Ws::Blank);
        Op(Tok::LBrace, fl->opPos);
        Push(Ws::Indent);
        if (hasComments || !list.empty()) Push(Ws::Formfeed);
        if (isStruct) {
            // A single field has nothing to line up with, so a blank replaces the alignment cell.
            Ws sep = list.size() == 1 ? Ws::Blank : Ws::Vtab;
            int line = 0;
            for (size_t i = 0; i < list.size(); i++) {
                const Node* f = list[i];
                // A field that took several output lines ends the section, so its columns do not
                // stretch into the fields below it.
                if (i > 0) Linebreak(Line(f->pos), 1, Ws::Ignore, LinesFrom(line) > 0);
                // Counts the cells still to be filled before a trailing comment. A named field has
                // written one separator and owes one more, an embedded one owes two, so both
                // comments land in the same column. After a tag none is owed, and the comment gets
                // its own tab.
                int extraTabs = 0;
                linePtr_ = &line;
                At(f->pos);
                if (!f->list.empty()) {
                    IdentList(f->list, false);
                    Push(sep);
                    Expr(f->x);
                    extraTabs = 1;
                } else {
                    Expr(f->x);
                    extraTabs = 2;
                }
                if (f->y) {
                    if (!f->list.empty() && sep == Ws::Vtab) Push(sep);
                    Push(sep);
                    Expr(f->y);
                    extraTabs = 0;
                }
                int before = i + 1 < list.size() ? list[i + 1]->pos : fl->closePos;
                // The separators are queued just when a comment will use them.
                // `WriteCommentPrefix` finds them and then adds no separator of its own.
                if (TrailingCommentAfter(f->end, before)) {
                    for (; extraTabs > 0; extraTabs--) Push(sep);
                }
            }
        } else {
            int line = 0;
            for (size_t i = 0; i < list.size(); i++) {
                const Node* f = list[i];
                if (i > 0) Linebreak(Line(f->pos), 1, Ws::Ignore, LinesFrom(line) > 0);
                linePtr_ = &line;
                At(f->pos);
                if (!f->list.empty()) {
                    Expr(f->list[0]);
                    Signature(f->x);
                } else {
                    Expr(f->x);
                }
            }
        }
        // The Unindent is queued ahead of the formfeed, so that a comment before the closing brace
        // can still be written at field level: `WriteCommentPrefix` stops at an Unindent if a
        // brace follows.
        Push(Ws::Unindent);
        Push(Ws::Formfeed);
        Op(Tok::RBrace, fl->closePos);
    }

    // ---- statements
    void StmtList(const std::vector<Node*>& list, int nindent, bool nextIsRBrace) {
        if (nindent > 0) Push(Ws::Indent);
        int line = 0;
        size_t i = 0;
        for (const Node* s : list) {
            if (s->kind == Kind::EmptyStmt) continue;
            if (!out_.empty()) {
                // The first statement, each clause and a statement after one of several lines
                // begin a new section, so trailing comments line up just across neighbouring
                // one-line statements.
                Linebreak(Line(s->pos), 1, Ws::Ignore,
                          i == 0 || nindent == 0 || LinesFrom(line) > 0);
            }
            linePtr_ = &line;
            Stmt(s, nextIsRBrace && i + 1 == list.size());
            // A label goes on its own line, and the recorded line is that of the label. Moving on
            // by one per label gives the start of the statement itself, so a label alone does not
            // make the statement count as several lines long.
            for (const Node* t = s; t->kind == Kind::LabeledStmt; t = t->y) line++;
            i++;
        }
        if (nindent > 0) Push(Ws::Unindent);
    }

    void Block(const Node* b, int nindent) {
        Op(Tok::LBrace, b->opPos);
        StmtList(b->list, nindent, true);
        // At least one break comes before the closing brace, even when the block is empty.
        // `FuncBody` and the select case handle the forms that stay on one line.
        Linebreak(Line(b->closePos), 1, Ws::Ignore, true);
        Op(Tok::RBrace, b->closePos);
    }

    // Prints what stands between the keyword and the block and leaves exactly one blank queued
    // before the brace. With neither `init` nor `post` no semicolons are written, and for a bare
    // `for {` the blank pushed first is the one that remains.
    void ControlClause(bool isFor, const Node* init, const Node* expr, const Node* post) {
        Push(Ws::Blank);
        bool needsBlank = false;
        if (init == nullptr && post == nullptr) {
            if (expr) {
                Expr(StripParens(expr));
                needsBlank = true;
            }
        } else {
            if (init) Stmt(init, false);
            Op(Tok::Semicolon);
            Push(Ws::Blank);
            if (expr) {
                Expr(StripParens(expr));
                needsBlank = true;
            }
            if (isFor) {
                Op(Tok::Semicolon);
                Push(Ws::Blank);
                // The blank after the second semicolon already serves as the one before the brace
                // if there is no `post`.
                needsBlank = false;
                if (post) {
                    Stmt(post, false);
                    needsBlank = true;
                }
            }
        }
        if (needsBlank) Push(Ws::Blank);
    }

    // True when an element starts on a later line than the previous one ended, or when more than
    // one element spans lines. Results with a single multi-line function literal give false, so
    // its body is not indented one level too far.
    bool IndentList(const std::vector<Node*>& list) const {
        if (list.size() < 2) return false;
        int b = Line(list[0]->pos);
        int e = Line(list.back()->end);
        if (0 < b && b < e) {
            int n = 0;
            int line = b;
            for (const Node* x : list) {
                int xb = Line(x->pos);
                int xe = Line(x->end);
                if (line < xb) return true;
                if (xb < xe) n++;
                line = xe;
            }
            return n > 1;
        }
        return false;
    }

    void Stmt(const Node* s, bool nextIsRBrace) {
        // Callers that want a line break measured against the old position must have called
        // `Linebreak` before this.
        At(s->pos);
        switch (s->kind) {
            case Kind::DeclStmt:
                Decl(s->x);
                break;
            case Kind::EmptyStmt:
                break;
            case Kind::LabeledStmt: {
                // Meets the line break queued before the label, and `WriteWhitespace` applies it
                // first, so the label stands one level to the left. A comment in between is
                // flushed up to the break and keeps the statement's indentation. The Indent below
                // restores the level.
                Push(Ws::Unindent);
                Ident(s->x);
                Op(Tok::Colon, s->opPos);
                Push(Ws::Indent);
                // A label needs a statement behind it. Directly before a closing brace it may
                // stand alone; elsewhere the empty statement has to be shown as a semicolon.
                if (s->y->kind == Kind::EmptyStmt) {
                    if (!nextIsRBrace) {
                        Push(Ws::Newline);
                        Op(Tok::Semicolon, s->y->pos);
                        break;
                    }
                } else {
                    Linebreak(Line(s->y->pos), 1, Ws::Ignore, true);
                }
                Stmt(s->y, nextIsRBrace);
                break;
            }
            case Kind::ExprStmt:
                Expr0(s->x, 1);
                break;
            case Kind::SendStmt:
                Expr0(s->x, 1);
                Push(Ws::Blank);
                Op(Tok::Arrow, s->opPos);
                Push(Ws::Blank);
                Expr0(s->y, 1);
                break;
            case Kind::IncDecStmt:
                // Depth 2 removes the blanks from an operator inside the operand, which suits the
                // tight `++` behind it.
                Expr0(s->x, 2);
                Op(s->op, s->opPos);
                break;
            case Kind::AssignStmt: {
                int depth = 1;
                // With several values on both sides operators are written tight, as in `a, b =
                // x+1, y+2`, while a single assignment gives `a = x + 1`.
                if (s->list.size() > 1 && s->list2.size() > 1) depth++;
                ExprList(s->pos, s->list, depth, 0, s->opPos);
                Push(Ws::Blank);
                Op(s->op, s->opPos);
                Push(Ws::Blank);
                ExprList(s->opPos, s->list2, depth, 0, 0);
                break;
            }
            case Kind::GoStmt:
            case Kind::DeferStmt:
                Op(s->kind == Kind::GoStmt ? Tok::Go : Tok::Defer);
                Push(Ws::Blank);
                Expr(s->x);
                break;
            case Kind::ReturnStmt:
                Op(Tok::Return);
                if (!s->list.empty()) {
                    Push(Ws::Blank);
                    // Both calls pass 0 for the position before the list, so no break can come
                    // right after `return`, where Go would end the statement. With the indent
                    // pushed here, the list is told not to add its own.
                    if (IndentList(s->list)) {
                        Push(Ws::Indent);
                        ExprList(0, s->list, 1, kNoIndent, 0);
                        Push(Ws::Unindent);
                    } else {
                        ExprList(0, s->list, 1, 0, 0);
                    }
                }
                break;
            case Kind::BranchStmt:
                Op(s->op);
                if (s->x) {
                    Push(Ws::Blank);
                    Expr(s->x);
                }
                break;
            case Kind::BlockStmt:
                Block(s, 1);
                break;
            case Kind::IfStmt:
                Op(Tok::If);
                ControlClause(false, s->x, s->y, nullptr);
                Block(s->z, 1);
                if (s->w) {
                    Push(Ws::Blank);
                    Op(Tok::Else);
                    Push(Ws::Blank);
                    Stmt(s->w, nextIsRBrace);
                }
                break;
            case Kind::CaseClause:
                if (!s->list.empty()) {
                    Op(Tok::Case);
                    Push(Ws::Blank);
                    ExprList(s->pos, s->list, 1, 0, s->opPos);
                } else {
                    Op(Tok::Default);
                }
                Op(Tok::Colon, s->opPos);
                // The flag is passed on so that a label at the end of the last clause also knows
                // that a closing brace follows.
                StmtList(s->list2, 1, nextIsRBrace);
                break;
            case Kind::SwitchStmt:
                Op(Tok::Switch);
                ControlClause(false, s->x, s->y, nullptr);
                Block(s->z, 0);
                break;
            case Kind::TypeSwitchStmt:
                Op(Tok::Switch);
                if (s->x) {
                    Push(Ws::Blank);
                    Stmt(s->x, false);
                    Op(Tok::Semicolon);
                }
                Push(Ws::Blank);
                Stmt(s->y, false);
                Push(Ws::Blank);
                Block(s->z, 0);
                break;
            case Kind::CommClause:
                if (s->x) {
                    Op(Tok::Case);
                    Push(Ws::Blank);
                    Stmt(s->x, false);
                } else {
                    Op(Tok::Default);
                }
                Op(Tok::Colon, s->opPos);
                StmtList(s->list2, 1, nextIsRBrace);
                break;
            case Kind::SelectStmt: {
                Op(Tok::Select);
                Push(Ws::Blank);
                const Node* body = s->z;
                // An empty select stays on one line, as `select {}`, unless a comment inside needs
                // room.
                if (body->list.empty() && !AnyCommentBefore(body->closePos)) {
                    Op(Tok::LBrace, body->opPos);
                    Op(Tok::RBrace, body->closePos);
                } else {
                    Block(body, 0);
                }
                break;
            }
            case Kind::ForStmt:
                Op(Tok::For);
                ControlClause(true, s->x, s->y, s->z);
                Block(s->w, 1);
                break;
            case Kind::RangeStmt:
                Op(Tok::For);
                Push(Ws::Blank);
                if (s->x) {
                    Expr(s->x);
                    if (s->y) {
                        // The comma takes the position of the second variable, so comments before
                        // that variable are written in front of the comma.
                        At(s->y->pos);
                        Op(Tok::Comma);
                        Push(Ws::Blank);
                        Expr(s->y);
                    }
                    Push(Ws::Blank);
                    Op(s->op);
                    Push(Ws::Blank);
                }
                Op(Tok::Range, s->opPos);
                Push(Ws::Blank);
                Expr(StripParens(s->z));
                Push(Ws::Blank);
                Block(s->w, 1);
                break;
            default:
                break;
        }
    }

    // ---- declarations
    int DistanceFrom(int startPos, int startCol) const {
        if (Line(startPos) == posLine_) return outColumn_ - startCol;
        return kInfinity;
    }

    // Estimates the body's width on one line. Braces on different source lines or more than five
    // statements give a value over the limit at once. Two characters are added per gap for the
    // semicolon and blank; the braces themselves are not counted.
    int BodySize(const Node* b, int maxSize) {
        if (Line(b->opPos) != Line(b->closePos)) return maxSize + 1;
        if (b->list.size() > 5) return maxSize + 1;
        // Comments are left out when nodes are measured, so the length of those not yet written
        // and before the closing brace is added here.
        int bodySize = CommentSizeBefore(b->closePos);
        for (size_t i = 0; i < b->list.size(); i++) {
            if (bodySize > maxSize) break;
            if (i > 0) bodySize += 2;
            bodySize += NodeSize(b->list[i], maxSize);
        }
        return bodySize;
    }
    int CommentSizeBefore(int offset) const {
        int size = 0;
        for (size_t g = group_; g < groups_.size(); g++) {
            const CommentGroup& grp = groups_[g];
            if (tree_.comments[grp.first].pos >= offset) break;
            for (size_t k = grp.first; k < grp.last; k++)
                size += tree_.comments[k].end - tree_.comments[k].pos;
        }
        return size;
    }

    // Keeps a body on the header's line when both widths add up to at most 100: a header of 40 and
    // a body of 55 fit, 40 and 61 do not. A null body, as for a function declared without one,
    // prints nothing.
    void FuncBody(int headerSize, Ws sep, const Node* b) {
        if (b == nullptr) return;
        int oldLevel = level_;
        // A function literal may stand inside a composite literal, but its body holds ordinary
        // statements, where a line break after a comment is allowed again. Both ways out restore
        // the old level.
        level_ = 0;
        const int maxSize = 100;
        if (headerSize + BodySize(b, maxSize) <= maxSize) {
            Push(sep);
            Op(Tok::LBrace, b->opPos);
            if (!b->list.empty()) {
                Push(Ws::Blank);
                for (size_t i = 0; i < b->list.size(); i++) {
                    if (i > 0) {
                        Op(Tok::Semicolon);
                        Push(Ws::Blank);
                    }
                    Stmt(b->list[i], i == b->list.size() - 1);
                }
                Push(Ws::Blank);
            }
            bool old = noExtraLinebreak_;
            // Keeps a block comment at the end of a one-line body from pushing the closing brace
            // onto a new line.
            noExtraLinebreak_ = true;
            Op(Tok::RBrace, b->closePos);
            noExtraLinebreak_ = old;
            level_ = oldLevel;
            return;
        }
        // A body of several lines follows a plain blank. An alignment cell is of use just between
        // one-line functions.
        if (sep != Ws::Ignore) Push(Ws::Blank);
        Block(b, 1);
        level_ = oldLevel;
    }

    void FuncDecl(const Node* d) {
        At(d->pos);
        Op(Tok::Func);
        Push(Ws::Blank);
        // Read after `func` was emitted, since line breaks queued before it are written with it
        // and would change the column.
        int startCol = outColumn_ - 5;
        if (d->x) {
            Parameters(d->x, false);
            Push(Ws::Blank);
        }
        Ident(d->y);
        Signature(d->z);
        // The vertical tab lets the bodies of consecutive one-line functions line up.
        FuncBody(DistanceFrom(d->pos, startCol), Ws::Vtab, d->w);
    }

    // Marks the specs that need a type cell. In each run of neighbouring specs with values, one
    // type is enough to mark the whole run. For `a int = 1`, `b = 2` and `c` the result is true,
    // true, false, so `b` gets an empty type cell and its `=` lines up with that of `a`.
    static std::vector<bool> KeepTypeColumn(const std::vector<Node*>& specs) {
        std::vector<bool> m(specs.size(), false);
        auto populate = [&](size_t i, size_t j, bool keepType) {
            if (keepType) {
                for (; i < j; i++) m[i] = true;
            }
        };
        long i0 = -1;
        bool keepType = false;
        for (size_t i = 0; i < specs.size(); i++) {
            const Node* t = specs[i];
            if (!t->list2.empty()) {
                if (i0 < 0) {
                    i0 = static_cast<long>(i);
                    keepType = false;
                }
            } else {
                if (i0 >= 0) {
                    populate(static_cast<size_t>(i0), i, keepType);
                    i0 = -1;
                }
            }
            // Comes after the reset at the start of a run, so the type of the run's first spec
            // counts.
            if (t->x) keepType = true;
        }
        if (i0 >= 0) populate(static_cast<size_t>(i0), specs.size(), keepType);
        return m;
    }

    void ValueSpec(const Node* s, bool keepType) {
        IdentList(s->list, false);
        // Three cells lie between the names and a trailing comment. The type and the value each
        // use one, and the rest is filled with empty cells so that comments line up whatever parts
        // a spec has.
        int extraTabs = 3;
        if (s->x || keepType) {
            Push(Ws::Vtab);
            extraTabs--;
        }
        if (s->x) Expr(s->x);
        if (!s->list2.empty()) {
            Push(Ws::Vtab);
            Op(Tok::Assign);
            Push(Ws::Blank);
            ExprList(0, s->list2, 1, 0, 0);
            extraTabs--;
        }
        // The upper bound lies beyond any real offset, so the next comment counts if it is on the
        // line where the spec ends.
        if (TrailingCommentAfter(s->end, kInfinity * 1000)) {
            for (; extraTabs > 0; extraTabs--) Push(Ws::Vtab);
        }
    }

    // Prints a spec where no value columns are needed: a lone one, or an entry of an import or
    // type group. `n` is the number of specs in the group.
    void Spec(const Node* s, size_t n, bool doIndent) {
        switch (s->kind) {
            case Kind::ImportSpec:
                if (s->x) {
                    Expr(s->x);
                    Push(Ws::Blank);
                }
                Expr(s->y);
                break;
            case Kind::ValueSpec:
                IdentList(s->list, doIndent);
                if (s->x) {
                    Push(Ws::Blank);
                    Expr(s->x);
                }
                if (!s->list2.empty()) {
                    Push(Ws::Blank);
                    Op(Tok::Assign);
                    Push(Ws::Blank);
                    ExprList(0, s->list2, 1, 0, 0);
                }
                break;
            case Kind::TypeSpec:
                Expr(s->x);
                if (s->z) Parameters(s->z, true, true);
                // Types in a group line up in a column; a single one follows its name after a
                // blank.
                Push(n == 1 ? Ws::Blank : Ws::Vtab);
                if (s->flag) {
                    Op(Tok::Assign);
                    Push(Ws::Blank);
                }
                Expr(s->y);
                break;
            default:
                break;
        }
    }

    void GenDecl(const Node* d) {
        At(d->pos);
        Op(d->op);
        Push(Ws::Blank);
        // Parentheses are kept if the source had them, even around one spec or none, and are
        // needed with more than one spec.
        if (d->opPos > 0 || d->list.size() > 1) {
            Op(Tok::LParen, d->opPos);
            size_t n = d->list.size();
            if (n > 0) {
                Push(Ws::Indent);
                Push(Ws::Formfeed);
                // Constant and variable groups have columns for type and value, which takes a look
                // at all specs before the first is printed.
                if (n > 1 && (d->op == Tok::Const || d->op == Tok::Var)) {
                    std::vector<bool> keepType = KeepTypeColumn(d->list);
                    int line = 0;
                    for (size_t i = 0; i < n; i++) {
                        const Node* s = d->list[i];
                        // Measured before `At` moves the position. A spec that took more than one
                        // output line ends the alignment section.
                        if (i > 0) Linebreak(Line(s->pos), 1, Ws::Ignore, LinesFrom(line) > 0);
                        linePtr_ = &line;
                        At(s->pos);
                        ValueSpec(s, keepType[i]);
                    }
                } else {
                    int line = 0;
                    for (size_t i = 0; i < n; i++) {
                        const Node* s = d->list[i];
                        if (i > 0) Linebreak(Line(s->pos), 1, Ws::Ignore, LinesFrom(line) > 0);
                        linePtr_ = &line;
                        At(s->pos);
                        Spec(s, n, false);
                    }
                }
                Push(Ws::Unindent);
                Push(Ws::Formfeed);
            }
            Op(Tok::RParen, d->closePos);
        } else if (!d->list.empty()) {
            Spec(d->list[0], 1, true);
        }
    }

    void Decl(const Node* d) {
        if (d->kind == Kind::FuncDecl) {
            FuncDecl(d);
        } else {
            GenDecl(d);
        }
    }

    // True when a comment ends on the line just above `pos` (a doc comment).
    bool HasDoc(const Node* d) const {
        const CommentGroup* before = nullptr;
        for (size_t g = group_; g < groups_.size(); g++) {
            if (tree_.comments[groups_[g].first].pos >= d->pos) break;
            before = &groups_[g];
        }
        // A comment trailing the previous declaration does not belong to this one, even if it is
        // on the line just above.
        if (before == nullptr || before->afterToken) return false;
        return Line(tree_.comments[before->last - 1].end) == Line(d->pos) - 1;
    }

    void File(const Node* f) {
        At(f->opPos);
        Op(Tok::Package);
        Push(Ws::Blank);
        Ident(f->x);
        Tok tok = Tok::Eof;
        for (const Node* d : f->list) {
            Tok prev = tok;
            tok = d->kind == Kind::FuncDecl ? Tok::Func : d->op;
            int min = 1;
            // A minimum of two breaks gives a blank line where the kind of declaration changes or
            // a doc comment precedes. The start value differs from any declaration's keyword, so
            // the first declaration is set off from the package clause too.
            if (prev != tok || HasDoc(d)) min = 2;
            bool multiLine = Line(d->end) > Line(d->pos);
            // A function of several lines starts a new section, so one-line functions above it are
            // not aligned with it.
            Linebreak(Line(d->pos), min, Ws::Ignore, tok == Tok::Func && multiLine);
            Decl(d);
        }
        Push(Ws::Newline);
        // the remaining comments and the final newline
        At(static_cast<int>(src_.size()) + 1);
        int eof = static_cast<int>(src_.size()) + 1;
        if (CommentBefore(eof) || group_ < groups_.size()) {
            // The end of the file acts as a line end, so groups with line breaks that were held
            // back are written now.
            impliedSemi_ = false;
            IntersperseComments(eof, Tok::Eof);
        }
        // Writes the final break if no comment was left; otherwise the queue is already empty.
        WriteWhitespace(ws_.size());
    }

    std::string_view src_;
    const LineTable& lines_;
    const Tree& tree_;
    // Owned by `Print` and shared with the nested printers that `NodeSize` creates. The node
    // pointers used as keys stay valid because the tree is not changed.
    std::unordered_map<const Node*, int>& sizes_;
    std::vector<CommentGroup> groups_;
    // Index of the next group to write. It only moves forward, so the groups have to be in source
    // order.
    size_t group_ = 0;

    std::string out_;
    // Whitespace not yet written. `Emit` empties it before writing a token, apart from which only
    // comments take entries from its front.
    std::vector<Ws> ws_;
    int indent_ = 0;
    // Zero at the start of a line, which is the signal to write indentation before the next byte.
    int outColumn_ = 0;
    // Counts lines of output, whereas `posLine_` follows the source; `linePtr_` and `LinesFrom`
    // work with this one.
    int outLine_ = 1;
    int posOffset_ = 0;
    // Source line of the current position. `At` may set it ahead of the text written so far, which
    // is why `lastLine_` is kept beside it.
    int posLine_ = 1;
    // Source line on which the last written text ended. Comments are placed relative to this line.
    int lastLine_ = 0;
    // True after a token behind which a line break would count as a semicolon.
    bool impliedSemi_ = false;
    bool endAlignment_ = false;
    Tok lastTok_ = Tok::Eof;
    bool lastTokValid_ = false;
    Tok prevOpen_ = Tok::Eof;
    // Where to store the output line of the next token, or null. It points to a local variable of
    // the caller, so a token has to be written before that caller returns.
    int* linePtr_ = nullptr;
    // Nesting depth of composite literals, set to 0 while a function body is printed.
    int level_ = 0;
    bool noExtraLinebreak_ = false;
    bool noExtraBlank_ = false;
};

}  // namespace

// The size cache lives as long as this call and serves the main printer and its nested ones. Empty
// output still gives a single newline.
std::string Print(std::string_view src, const LineTable& lines, const Tree& tree) {
    std::unordered_map<const Node*, int> sizes;
    Printer p(src, lines, tree, true, sizes);
    std::string raw = p.PrintFile();
    std::string out = AlignColumns(raw);
    // exactly one final newline
    while (!out.empty() && out.back() == '\n') out.pop_back();
    out.push_back('\n');
    return out;
}

}  // namespace zelko::goformat::internal
