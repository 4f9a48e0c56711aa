#include "platform/goformat/goformat.h"

#include <algorithm>
#include <map>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/goformat/internal/syntax.h"

namespace zelko::goformat {

namespace {

// Import specs are sorted by path, then name, then trailing comment, within each run of specs
// on successive lines, and an import that repeats the next one is dropped unless it has a
// trailing comment. Sorting moves whole source lines: a comment on an import's line moves with
// it, and a comment on lines of its own parts two runs and stays where it is. A block is left
// as it is where an import shares its line or a comment spans lines that hold one. The text is
// parsed again afterwards.
std::string SortImports(std::string_view src, const internal::LineTable& lines,
                        const internal::Tree& tree) {
    struct Move {
        int firstLine;
        std::vector<int> order;  // source lines in their new order
        int count;               // lines the run had
    };
    std::vector<Move> moves;
    for (const internal::Node* d : tree.file->list) {
        if (d->kind != internal::Kind::GenDecl || d->op != internal::Tok::Import) break;
        if (d->opPos == 0 || d->list.size() < 2) continue;
        std::map<int, size_t> specOnLine;  // line → index in d->list
        for (size_t i = 0; i < d->list.size(); i++) specOnLine[lines.Line(d->list[i]->pos)] = i;
        // Each import's trailing comments, in source order.
        std::vector<std::string> trailing(d->list.size());
        bool movable = true;
        for (const auto& c : tree.comments) {
            if (c.pos <= d->opPos || c.pos >= d->closePos) continue;
            const int first = lines.Line(c.pos), last = lines.Line(std::max(c.pos, c.end - 1));
            auto at = specOnLine.lower_bound(first);
            if (first != last) {
                if (at != specOnLine.end() && at->first <= last) movable = false;
                // A comment that begins on an import's line and goes on below it.
                if (specOnLine.count(first) != 0) movable = false;
                continue;
            }
            if (at == specOnLine.end() || at->first != first) continue;  // a line of its own
            // On an import's line the comment moves with it; after the import it is also the
            // import's comment, which orders equal imports.
            if (c.pos < d->list[at->second]->end) continue;
            trailing[at->second] +=
                src.substr(static_cast<size_t>(c.pos), static_cast<size_t>(c.end - c.pos));
        }
        if (!movable) continue;
        bool ownLines = true;
        for (size_t i = 0; i < d->list.size(); i++) {
            const internal::Node* sp = d->list[i];
            int line = lines.Line(sp->pos);
            if (line != lines.Line(sp->end) || line == lines.Line(d->opPos) ||
                line == lines.Line(d->closePos) ||
                (i > 0 && line == lines.Line(d->list[i - 1]->end))) {
                ownLines = false;
            }
        }
        if (!ownLines) continue;
        size_t i = 0;
        while (i < d->list.size()) {
            size_t j = i + 1;
            while (j < d->list.size() &&
                   lines.Line(d->list[j]->pos) == lines.Line(d->list[j - 1]->end) + 1)
                j++;
            std::vector<const internal::Node*> run(d->list.begin() + static_cast<long>(i),
                                                   d->list.begin() + static_cast<long>(j));
            auto comment = [&](const internal::Node* sp) -> std::string_view {
                return trailing[specOnLine.at(lines.Line(sp->pos))];
            };
            auto key = [&](const internal::Node* sp) {
                std::string_view path = sp->y->text.substr(1, sp->y->text.size() - 2);
                std::string_view name = sp->x ? sp->x->text : std::string_view();
                return std::make_tuple(path, name, comment(sp));
            };
            std::vector<const internal::Node*> sorted = run;
            std::stable_sort(
                sorted.begin(), sorted.end(),
                [&](const internal::Node* a, const internal::Node* b) { return key(a) < key(b); });
            // One of two equal imports goes: the first, unless a comment of its own holds it.
            auto same = [&](const internal::Node* a, const internal::Node* b) {
                return std::get<0>(key(a)) == std::get<0>(key(b)) &&
                       std::get<1>(key(a)) == std::get<1>(key(b));
            };
            std::vector<const internal::Node*> unique;
            for (size_t k = 0; k < sorted.size(); k++) {
                if (k + 1 < sorted.size() && same(sorted[k], sorted[k + 1]) &&
                    comment(sorted[k]).empty())
                    continue;
                unique.push_back(sorted[k]);
            }
            if (unique != run) {
                Move m{lines.Line(run.front()->pos), {}, static_cast<int>(run.size())};
                for (const auto* sp : unique) m.order.push_back(lines.Line(sp->pos));
                moves.push_back(std::move(m));
            }
            i = j;
        }
    }
    if (moves.empty()) return std::string(src);
    // the text of every source line, newline included
    std::vector<std::string_view> text;
    size_t start = 0;
    while (start < src.size()) {
        size_t e = src.find('\n', start);
        e = e == std::string_view::npos ? src.size() : e + 1;
        text.push_back(src.substr(start, e - start));
        start = e;
    }
    std::string out;
    out.reserve(src.size());
    size_t next = 0;  // index into moves
    for (int line = 1; line <= static_cast<int>(text.size());) {
        if (next < moves.size() && moves[next].firstLine == line) {
            for (int l : moves[next].order) out.append(text[static_cast<size_t>(l - 1)]);
            line += moves[next].count;
            next++;
            continue;
        }
        out.append(text[static_cast<size_t>(line - 1)]);
        line++;
    }
    return out;
}

}  // namespace

base::Result<std::string> Format(std::string_view src) {
    internal::LineTable lines(src);
    internal::Tree tree;
    TRY(internal::Parse(src, lines, tree));
    std::string sorted = SortImports(src, lines, tree);
    if (sorted != src) {
        internal::LineTable sortedLines(sorted);
        internal::Tree sortedTree;
        TRY(internal::Parse(sorted, sortedLines, sortedTree));
        return internal::AcceptIfParses(internal::Print(sorted, sortedLines, sortedTree));
    }
    return internal::AcceptIfParses(internal::Print(src, lines, tree));
}

namespace internal {

base::Result<std::string> AcceptIfParses(std::string out) {
    LineTable outLines(out);
    Tree check;
    auto reparsed = Parse(out, outLines, check);
    if (!reparsed.ok()) {
        return base::Error::New(
            "goformat: the formatted text does not parse: " + reparsed.error().Message(),
            base::ErrorCode::Internal);
    }
    return out;
}

}  // namespace internal

}  // namespace zelko::goformat
