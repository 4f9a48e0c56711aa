// Elastic columns: the printer ends cells with '\t' (a hard tab) or '\v' (a soft tab);
// consecutive lines that have a cell in the same column form a block whose cells are
// padded with blanks to the widest cell plus one. Leading empty cells are indentation and
// come out as tabs. A '\f' ends the line and every open block. Bytes between two 0xFF
// marks are text that never splits into cells.

#include "platform/goformat/internal/syntax.h"

namespace zelko::goformat::internal {

namespace {

constexpr char kEscape = '\xff';
constexpr int kTabWidth = 8;
constexpr int kPadding = 1;

struct Cell {
    std::string_view text;  // with escape marks
    int width = 0;          // in code points, escape marks excluded
    bool hardTab = false;
};

struct Line {
    std::vector<Cell> cells;  // the last cell is the line's unterminated rest
};

int Width(std::string_view s) {
    int w = 0;
    for (char c : s) {
        unsigned char u = static_cast<unsigned char>(c);
        if (c == kEscape) continue;
        if ((u & 0xC0) != 0x80) w++;
    }
    return w;
}

class Aligner {
  public:
    explicit Aligner(std::string& out) : out_(out) {}

    void Block(std::string_view text) {
        lines_.clear();
        Line cur;
        size_t start = 0;
        bool escaped = false;
        for (size_t i = 0; i < text.size(); i++) {
            char c = text[i];
            if (c == kEscape) {
                escaped = !escaped;
                continue;
            }
            if (escaped) continue;
            if (c == '\t' || c == '\v') {
                std::string_view t = text.substr(start, i - start);
                cur.cells.push_back(Cell{t, Width(t), c == '\t'});
                start = i + 1;
            } else if (c == '\n') {
                std::string_view t = text.substr(start, i - start);
                cur.cells.push_back(Cell{t, Width(t), false});
                lines_.push_back(std::move(cur));
                cur = Line{};
                start = i + 1;
            }
        }
        if (start < text.size() || !cur.cells.empty()) {
            std::string_view t = text.substr(start);
            cur.cells.push_back(Cell{t, Width(t), false});
            lines_.push_back(std::move(cur));
            trailingNewline_ = false;
        } else {
            trailingNewline_ = true;
        }
        widths_.clear();
        Format(0, static_cast<int>(lines_.size()));
    }

  private:
    void Format(int line0, int line1) {
        size_t column = widths_.size();
        for (int cur = line0; cur < line1; cur++) {
            if (column + 1 >= lines_[cur].cells.size()) continue;
            WriteLines(line0, cur);
            line0 = cur;
            int width = 0;
            bool discardable = true;
            for (; cur < line1; cur++) {
                const Line& l = lines_[cur];
                if (column + 1 >= l.cells.size()) break;
                const Cell& c = l.cells[column];
                width = std::max(width, c.width + kPadding);
                if (c.width > 0 || c.hardTab) discardable = false;
            }
            if (discardable) width = 0;
            widths_.push_back(width);
            Format(line0, cur);
            widths_.pop_back();
            line0 = cur;
        }
        WriteLines(line0, line1);
    }

    void WriteLines(int line0, int line1) {
        for (int i = line0; i < line1; i++) {
            const Line& l = lines_[i];
            bool useTabs = true;
            size_t lineStart = out_.size();
            size_t keep = lineStart;  // trailing blanks before this offset are part of text
            for (size_t j = 0; j < l.cells.size(); j++) {
                const Cell& c = l.cells[j];
                if (c.width == 0 && c.text.empty()) {
                    if (j < widths_.size()) Pad(0, widths_[j], useTabs);
                    continue;
                }
                useTabs = false;
                bool escaped = false;
                for (char ch : c.text) {
                    if (ch == kEscape) {
                        escaped = !escaped;
                        if (!escaped) keep = out_.size();
                        continue;
                    }
                    out_.push_back(ch);
                }
                if (j < widths_.size()) Pad(c.width, widths_[j], false);
            }
            // No blank or tab ends a line unless it belongs to escaped text.
            size_t e = out_.size();
            while (e > keep && (out_[e - 1] == ' ' || out_[e - 1] == '\t')) e--;
            out_.resize(e);
            if (i + 1 < static_cast<int>(lines_.size()) || trailingNewline_) out_.push_back('\n');
        }
    }

    void Pad(int textWidth, int cellWidth, bool useTabs) {
        if (useTabs) {
            int cw = (cellWidth + kTabWidth - 1) / kTabWidth * kTabWidth;
            int n = cw - textWidth;
            int tabs = (n + kTabWidth - 1) / kTabWidth;
            if (tabs > 0) out_.append(static_cast<size_t>(tabs), '\t');
            return;
        }
        if (cellWidth > textWidth) out_.append(static_cast<size_t>(cellWidth - textWidth), ' ');
    }

    std::string& out_;
    std::vector<Line> lines_;
    std::vector<int> widths_;
    bool trailingNewline_ = true;
};

}  // namespace

std::string AlignColumns(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    Aligner a(out);
    size_t start = 0;
    bool escaped = false;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == kEscape) {
            escaped = !escaped;
            continue;
        }
        if (!escaped && text[i] == '\f') {
            std::string block(text.substr(start, i - start));
            block.push_back('\n');
            a.Block(block);
            start = i + 1;
        }
    }
    if (start < text.size()) a.Block(text.substr(start));
    return out;
}

}  // namespace zelko::goformat::internal
