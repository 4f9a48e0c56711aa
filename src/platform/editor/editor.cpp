/*
 * Runs a modal text editor that is driven line by line: an input line is a whole command, a key
 * name or a piece of text, and the current mode's handler takes it. Step then clamps the cursor,
 * scrolls and redraws the screen, so handlers may leave the cursor out of range. The buffer is a
 * vector of shared, immutable lines and holds at least one; an edit swaps in a new line, and an
 * undo snapshot copies pointers. Files go through the host's file service, and :run passes the
 * buffer to a replaceable runner.
 */
#include "platform/editor/editor.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <new>
#include <utility>

#include "base/fmt.h"
#include "base/utf8.h"
#include "core/svc/fshost/client.h"
#include "core/svc/fshost/vfs.h"
#include "platform/editor/highlight.h"

namespace zelko::editor {

namespace {

// The number of snapshots kept; beyond it pushUndo drops the oldest.
constexpr size_t kMaxUndo = 100;
constexpr char kEsc = '\x1b';

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// The separators are all ASCII, so no byte of a multi-byte UTF-8 character matches and the word
// motions can test single bytes.
bool isWordSep(char c) {
    switch (c) {
        case ' ':
        case '\t':
        case '.':
        case ',':
        case ';':
        case ':':
        case '(':
        case ')':
        case '{':
        case '}':
        case '[':
        case ']':
        case '"':
        case '/':
        case '\'':
        case '\\':
            return true;
        default:
            return false;
    }
}

// Gives 0 for an empty or all-blank line, so the result is a valid column in every case.
int firstNonSpace(const std::string& s) {
    for (size_t i = 0; i < s.size(); ++i)
        if (!isBlank(s[i])) return static_cast<int>(i);
    return 0;
}

// The blanks a line begins with; empty when it holds nothing else.
std::string leadingBlanks(const std::string& s) {
    // openLine uses this one, so a line opened next to a line of mere blanks starts without
    // indent; insertNewline uses indentOf and carries such blanks on.
    size_t n = 0;
    while (n < s.size() && isBlank(s[n])) ++n;
    return n == s.size() ? std::string() : s.substr(0, n);
}

// The run of blanks at the start of `s`, whatever follows.
std::string indentOf(const std::string& s) {
    size_t n = 0;
    while (n < s.size() && isBlank(s[n])) ++n;
    return s.substr(0, n);
}

// Character steps over UTF-8: a byte that starts no valid sequence is a character of its own.
int charLen(const std::string& s, int i) {
    // A position outside the string counts as one byte, so a caller that adds the result always
    // moves on.
    if (i < 0 || static_cast<size_t>(i) >= s.size()) return 1;
    int n = base::utf8::DecodeRune(std::string_view(s).substr(static_cast<size_t>(i))).size;
    return n > 0 ? n : 1;
}
int nextCol(const std::string& s, int i) {
    // On the last character this gives s.size(), the column just after the text.
    return std::min(static_cast<int>(s.size()), i + charLen(s, i));
}
// The start of the character that `i` lies in (`i` itself at a character's start).
int charStart(const std::string& s, int i) {
    if (i <= 0) return 0;
    if (static_cast<size_t>(i) >= s.size()) return i;
    auto continuation = [&](int k) {
        // UTF-8 continuation bytes have the form 10xxxxxx.
        return (static_cast<unsigned char>(s[static_cast<size_t>(k)]) & 0xC0) == 0x80;
    };
    if (!continuation(i)) return i;
    // A character has at most 4 bytes, so its first byte lies at most 3 back. In a 2-byte
    // character with i at 1, j is 0 and the length 2 exceeds the distance 1, so the start is 0. A
    // continuation byte that the sequence before it does not cover is its own start.
    for (int j = i - 1; j >= 0 && i - j <= 3; --j) {
        if (!continuation(j)) return charLen(s, j) > i - j ? j : i;
    }
    return i;
}
// The start of the character before column `i`.
int prevCol(const std::string& s, int i) {
    if (i <= 0) return 0;
    return charStart(s, i - 1);
}

// Splits on blanks, CR and LF. Runs of them give no empty words, so a blank command line yields an
// empty vector.
std::vector<std::string> splitWords(std::string_view text) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (isBlank(text[i]) || text[i] == '\r' || text[i] == '\n')) ++i;
        size_t start = i;
        while (i < text.size() && !(isBlank(text[i]) || text[i] == '\r' || text[i] == '\n')) ++i;
        if (i > start) words.emplace_back(text.substr(start, i - start));
    }
    return words;
}

// A decimal number with an optional sign; saturates instead of overflowing.
std::optional<long> parseNumber(std::string_view s) {
    bool neg = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    long v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        // Once v has reached the int maximum, further digits are checked but no longer added, so a
        // long number followed by a letter is still refused. The result can be larger than an int;
        // callers limit it before narrowing.
        if (v < std::numeric_limits<int>::max()) v = v * 10 + (c - '0');
    }
    return neg ? -v : v;
}

// Keeps empty pieces: "a\n\nb\n" gives "a", "", "b" and "". There is at least one piece, even for
// an empty text.
std::vector<std::string> splitAll(const std::string& text) {
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
}

// A tab becomes tabstop blanks whatever its column: at 4, "a\tb" is drawn as a, four blanks, b.
// The result is for display, and the buffer keeps its tabs.
std::string expandTabs(const std::string& s, int tabstop) {
    if (s.find('\t') == std::string::npos) return s;
    std::string out;
    for (char c : s) {
        if (c == '\t')
            out.append(static_cast<size_t>(tabstop), ' ');
        else
            out += c;
    }
    return out;
}

std::string_view stripEscapes(std::string_view s) {
    while (!s.empty() && s.front() == kEsc) s.remove_prefix(1);
    return s;
}

// The buffer, the register and the undo snapshots share these strings. They are const, so a change
// means a new line, and the other holders keep the old text.
Editor::Line makeLine(std::string s) {
    return std::make_shared<const std::string>(std::move(s));
}

}  // namespace

std::string_view ModeName(Mode mode) {
    switch (mode) {
        case Mode::Normal:
            return "NORMAL";
        case Mode::Insert:
            return "INSERT";
        case Mode::Command:
            return "COMMAND";
        case Mode::Search:
            return "SEARCH";
        case Mode::Visual:
            return "VISUAL";
    }
    // Reached for a value outside the enumeration.
    return "?";
}

// Starts with one empty line, because the code that reads the cursor's line needs one to exist.
// Edits that could empty the buffer put a blank line back for the same reason.
Editor::Editor(svc::Caller& host, LineInput& in, base::Writer& out)
    : runner(lang::RunBuffer), host_(host), in_(in), out_(out), lines_{makeLine("")} {}

std::vector<std::string> Editor::lines() const {
    std::vector<std::string> out;
    out.reserve(lines_.size());
    for (const Line& l : lines_) out.push_back(*l);
    return out;
}

std::vector<std::string> Editor::registerText() const {
    std::vector<std::string> out;
    for (const Line& l : register_) out.push_back(*l);
    return out;
}

// Replaces the pointer and leaves the old string as it was. That string may be freed here, so
// callers copy what cur() refers to or finish reading it before the call.
void Editor::setLine(int row, std::string text) {
    lines_[static_cast<size_t>(row)] = makeLine(std::move(text));
}

// The byte column where the last character starts, or 0 for an empty line. A line of one ASCII
// letter and one 2-byte character has size 3 and gives 1. Outside Insert mode the cursor goes no
// further right.
int Editor::lastCharCol() const {
    const std::string& l = cur();
    return l.empty() ? 0 : prevCol(l, static_cast<int>(l.size()));
}

void Editor::setError(std::string text) {
    message_ = std::move(text);
    msgError_ = true;
}

void Editor::setMessage(std::string text) {
    message_ = std::move(text);
    msgError_ = false;
}

// --- Main loop ------------------------------------------------------------------------------

void Editor::Open(std::string_view path) {
    filename_ = std::string(path);
    if (!filename_.empty())
        loadFile(filename_);
    else
        setMessage("[New Buffer] -- i to type, Esc then :q! to quit --");
    running_ = true;
    render();
    while (running_) {
        auto line = in_.ReadLine();
        // The end of the input ends the session without saving.
        if (!line) break;
        Step(*line);
    }
}

void Editor::Step(std::string_view line) {
    // Cleared before the handler runs, so a message lasts until the next input line.
    setMessage("");
    switch (mode_) {
        case Mode::Normal:
            handleNormal(line);
            break;
        case Mode::Insert:
            handleInsert(line);
            break;
        case Mode::Command:
            handleCommand(line);
            break;
        case Mode::Search:
            handleSearch(line);
            break;
        case Mode::Visual:
            handleVisual(line);
            break;
    }
    clampCursor();
    if (cy_ < top_) top_ = cy_;
    // Text fills rows_ - 2 rows. With 24 rows and top_ at 0, rows 0 to 21 are visible; moving to
    // row 22 sets top_ to 22 - 24 + 3 = 1, which puts the cursor on the last text row.
    if (cy_ >= top_ + rows_ - 2) top_ = cy_ - rows_ + 3;
    render();
}

void Editor::clampCursor() {
    // The row comes first, as the column limits depend on its line. The upper bound is valid
    // because the buffer has at least one line.
    cy_ = std::clamp(cy_, 0, lineCount() - 1);
    const std::string& l = cur();
    const int len = static_cast<int>(l.size());
    // Insert mode may stand after the last character, where text is added; the other modes stop on
    // it.
    if (mode_ == Mode::Insert)
        cx_ = std::min(cx_, len);
    else if (len == 0)
        cx_ = 0;
    else
        cx_ = std::min(cx_, lastCharCol());
    if (cx_ < 0) cx_ = 0;
    // Moving up or down keeps the byte column, which can fall inside a multi-byte character of the
    // new line.
    cx_ = charStart(l, cx_);
}

void Editor::render() {
    std::string s = "\033[2J\033[H";
    int width = 0;
    if (number_) {
        // The gutter holds the digits of the line count and a blank, and is at least 4 wide: 100
        // lines need 4 columns, 1000 need 5. The number is right-aligned in width - 1, and the
        // format adds the blank.
        width = static_cast<int>(std::to_string(lines_.size()).size()) + 1;
        width = std::max(width, 4);
    }
    // Two rows are left for the status line and for the prompt or message below it.
    for (int i = 0; i < rows_ - 2; ++i) {
        const int t = top_ + i;
        if (t < lineCount()) {
            if (number_) s += base::Sprintf("\033[90m%*d \033[0m", width - 1, t + 1);
            std::string text = expandTabs(*lines_[static_cast<size_t>(t)], tabstop_);
            if (t == cy_) {
                s += "\033[47;30m";
                s += text;
                const int room = cols_ - width;
                if (static_cast<int>(text.size()) < room)
                    s.append(static_cast<size_t>(room) - text.size(), ' ');
                s += "\033[0m";
            } else {
                s += highlightLine(text);
            }
        } else {
            if (number_) s.append(static_cast<size_t>(width), ' ');
            s += "\033[34m~\033[0m";
        }
        s += '\n';
    }
    std::string left = base::Sprintf(" %s | %s", ModeName(mode_),
                                     filename_.empty() ? std::string("[No Name]") : filename_);
    if (modified_) left += " [+]";
    std::string right = base::Sprintf("Ln %d, Col %d | %d lines ", cy_ + 1, cx_ + 1, lineCount());
    // Counted in characters and not bytes, so a file name with accents does not pull the right
    // part out of place. When both parts do not fit, one blank still separates them.
    const long gap = std::max<long>(1, cols_ - static_cast<long>(base::utf8::RuneCount(left)) -
                                           static_cast<long>(base::utf8::RuneCount(right)));
    s += "\033[7m" + left + std::string(static_cast<size_t>(gap), ' ') + right + "\033[0m\n";
    if (mode_ == Mode::Command)
        s += ":" + cmdline_;
    else if (mode_ == Mode::Search)
        s += (forward_ ? "/" : "?") + pattern_;
    else if (msgError_)
        s += "\033[31m" + message_ + "\033[0m";
    else
        s += message_;
    s += '\n';
    (void)out_.Write(s);  // a screen that cannot be written has no one to tell
}

// --- Files ----------------------------------------------------------------------------------

base::Result<std::string> Editor::readText(const std::string& path) {
    // A Malformed error is turned into an empty text, so the callers carry on as after a
    // successful read. Other errors are passed on.
    auto text = svc::FsClient(host_).ReadFile(path);
    if (!text.ok() && text.error().Code() == base::ErrorCode::Malformed) return std::string();
    return text;
}

// Tells a path that does not exist from one that could not be read, by looking for its name in the
// parent's listing. If the parent cannot be listed, the same question is asked of the parent. For
// /a/b/c where /a lists but has no b, listing /a/b fails, then /a shows no b, and the answer is
// true.
bool Editor::missing(const std::string& path) {
    std::string p = path.empty() || path[0] != '/' ? "/" + path : path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    while (p != "/") {
        const size_t slash = p.rfind('/');
        const std::string parent = slash == 0 ? "/" : p.substr(0, slash);
        const std::string name = p.substr(slash + 1);
        auto entries = svc::FsClient(host_).List(parent);
        if (entries.ok()) {
            return std::none_of(entries->begin(), entries->end(),
                                [&](const svc::DirEntry& e) { return e.Name == name; });
        }
        // A listing that does not decode proves nothing missing.
        if (entries.error().Code() == base::ErrorCode::Malformed) return false;
        // The parent cannot be listed: the path is missing only when the parent is.
        p = parent;
    }
    // Not even the root could be listed, so nothing shows that the path is missing.
    return false;
}

void Editor::loadFile(const std::string& path) {
    auto read = readText(path);
    // The old text goes even when the read has failed, and the buffer is then one empty line.
    lines_ = {makeLine("")};
    if (!read.ok()) {
        if (missing(path)) {
            unreadPath_.clear();
            setMessage(base::Sprintf("\"%s\" [New File]", path));
        } else {
            // The file may well exist, and the empty buffer is no copy of it. Remembering the path
            // makes saveFile refuse a plain :w there.
            unreadPath_ = path;
            setError(base::Sprintf("\"%s\" not read: %s (:w! writes over it)", path,
                                   read.error().Message()));
        }
    } else {
        unreadPath_.clear();
        const std::string& text = read.value();
        if (!text.empty()) {
            std::vector<std::string> pieces = splitAll(text);
            // A final newline ends the last line and does not start another: "a\nb\n" splits into
            // three pieces and loads as two lines.
            if (pieces.back().empty()) pieces.pop_back();
            if (!pieces.empty()) {
                lines_.clear();
                lines_.reserve(pieces.size());
                for (auto& p : pieces) lines_.push_back(makeLine(std::move(p)));
            }
        }
        setMessage(base::Sprintf("\"%s\" %dL", path, lineCount()));
    }
    modified_ = false;
    cx_ = cy_ = top_ = 0;
}

bool Editor::saveFile(const std::string& path, Force force) {
    // Applies to the unread path alone; the buffer can still be saved under another name without
    // force.
    if (force == Force::No && !unreadPath_.empty() && path == unreadPath_) {
        setError(base::Sprintf("\"%s\" was not read: add ! to write over it", path));
        return false;
    }
    std::string text;
    // The last line gets its newline too, so a file that ended without one gains it, and a buffer
    // of one empty line is written as a single byte.
    for (const Line& l : lines_) {
        text += *l;
        text += '\n';
    }
    if (!svc::FsClient(host_).WriteFile(path, text).ok()) {
        setError("E212: Can't open file for writing: " + path);
        return false;
    }
    // The file now holds the buffer's text, so later saves need no force.
    if (path == unreadPath_) unreadPath_.clear();
    modified_ = false;
    setMessage(base::Sprintf("\"%s\" %dL, %dB written", path, lineCount(), text.size()));
    return true;
}

void Editor::readFileInto(const std::string& path) {
    auto text = readText(path);
    // Returns before pushUndo, so a failed read leaves the undo and redo stacks as they were.
    if (!text.ok()) return setError("E484: Can't open file " + path);
    pushUndo();
    std::vector<std::string> pieces = splitAll(text.value());
    std::vector<Line> added;
    added.reserve(pieces.size());
    for (auto& p : pieces) added.push_back(makeLine(std::move(p)));
    lines_.insert(lines_.begin() + cy_ + 1, added.begin(), added.end());
    modified_ = true;
    setMessage(base::Sprintf("%d lines read from %s", pieces.size(), path));
}

// --- Undo -----------------------------------------------------------------------------------

void Editor::pushUndo() {
    // Has to run before the change it protects. The copy is of line pointers, so unchanged lines
    // take no second copy of their text. modified_ is saved as well, so undoing the first edit of
    // an unmodified buffer makes it unmodified again.
    undoStack_.push_back({lines_, cx_, cy_, modified_});
    if (undoStack_.size() > kMaxUndo) undoStack_.erase(undoStack_.begin());
    // The undone states belong to a course that the new change has left, so they can no longer be
    // redone.
    redoStack_.clear();
}

// Puts the current state on `to` and takes over the newest one of `from`, which must not be empty.
// Undo and redo are this one step in opposite directions.
void Editor::restore(std::vector<undoEntry>& from, std::vector<undoEntry>& to) {
    to.push_back({lines_, cx_, cy_, modified_});
    undoEntry e = std::move(from.back());
    from.pop_back();
    lines_ = std::move(e.lines);
    cx_ = e.cx;
    cy_ = e.cy;
    modified_ = e.modified;
}

void Editor::undo() {
    if (undoStack_.empty()) return setMessage("Already at oldest change");
    restore(undoStack_, redoStack_);
}

void Editor::redo() {
    if (redoStack_.empty()) return setMessage("Already at newest change");
    // No trimming here: the two stacks together never hold more than the limit.
    restore(redoStack_, undoStack_);
}

// --- Normal mode ----------------------------------------------------------------------------

void Editor::moveLeft() {
    if (cx_ > 0) cx_ = prevCol(cur(), cx_);
}

void Editor::moveRight() {
    if (cx_ < lastCharCol()) cx_ = nextCol(cur(), cx_);
}

void Editor::gotoLine(long n) {
    // Clamps while the number is still a long, so the cast cannot lose digits. In a buffer of 20
    // lines, 0 goes to row 0 and 500 to row 19.
    cy_ = static_cast<int>(std::clamp<long>(n - 1, 0, lineCount() - 1));
}

void Editor::handleNormal(std::string_view raw) {
    // An escape sent ahead of a command is dropped and the command runs. A lone escape leaves an
    // empty line, which does nothing.
    const std::string_view line = stripEscapes(raw);
    if (line.empty()) return;
    // With text after the colon the command runs at once; a colon alone, further down, enters
    // Command mode and collects the text. Search works the same way.
    if (line.size() >= 2 && line[0] == ':') return execCommand(line.substr(1));
    if (line.size() >= 2 && (line[0] == '/' || line[0] == '?')) {
        pattern_ = std::string(line.substr(1));
        forward_ = line[0] == '/';
        return searchNext(forward_);
    }
    const int last = lineCount() - 1;
    const int half = (rows_ - 2) / 2;
    // The tests compare the whole line, so 3dd matches none of them and does nothing.
    if (line == "h") return moveLeft();
    if (line == "l") return moveRight();
    if (line == "j") return void(cy_ = std::min(cy_ + 1, last));
    if (line == "k") return void(cy_ = std::max(cy_ - 1, 0));
    if (line == "0") return void(cx_ = 0);
    if (line == "$") return void(cx_ = lastCharCol());
    if (line == "^") return void(cx_ = firstNonSpace(cur()));
    if (line == "w") return wordForward();
    if (line == "b") return wordBackward();
    if (line == "gg") return void((cy_ = 0, cx_ = 0));
    if (line == "G") return void((cy_ = last, cx_ = 0));
    if (line == "H") return void(cy_ = std::min(top_, last));
    if (line == "M") return void(cy_ = std::min(top_ + (rows_ - 2) / 2, last));
    // The last visible text row: with 24 rows and top_ at 0 this is row 21.
    if (line == "L") return void(cy_ = std::min(top_ + rows_ - 3, last));
    if (line == "CTRL-D") return void(cy_ = std::min(cy_ + half, last));
    if (line == "CTRL-U") return void(cy_ = std::max(cy_ - half, 0));
    if (line == "i" || line == "a" || line == "A" || line == "I") {
        // Insert mode takes no snapshots of its own, so a single undo takes back everything typed
        // until Normal mode returns.
        pushUndo();
        // On the last character this gives the line's length, a column that clampCursor allows
        // because the mode is Insert by the time it runs.
        if (line == "a" && !cur().empty()) cx_ = nextCol(cur(), cx_);
        if (line == "A") cx_ = static_cast<int>(cur().size());
        if (line == "I") cx_ = firstNonSpace(cur());
        mode_ = Mode::Insert;
        return;
    }
    if (line == "o" || line == "O") {
        pushUndo();
        openLine(line == "o" ? cy_ + 1 : cy_);
        mode_ = Mode::Insert;
        return;
    }
    if (line == "x") {
        pushUndo();
        const std::string& l = cur();
        if (cx_ < static_cast<int>(l.size())) {
            std::string s = l;
            // Removes the whole character, which can be several bytes. The register is left alone.
            s.erase(static_cast<size_t>(cx_), static_cast<size_t>(charLen(l, cx_)));
            setLine(cy_, std::move(s));
            modified_ = true;
        }
        return;
    }
    if (line == "dd") {
        pushUndo();
        return deleteLine();
    }
    if (line.size() == 2 && line[0] == 'd') {
        pushUndo();
        return handleDelete(line[1]);
    }
    if (line == "yy") {
        // The register shares the line with the buffer; a later edit replaces the buffer's pointer
        // and does not touch the yanked text.
        register_ = {lines_[static_cast<size_t>(cy_)]};
        registerLines_ = true;
        return setMessage("1 line yanked");
    }
    if (line == "p" || line == "P") {
        pushUndo();
        return paste(line == "p");
    }
    if (line == "J") {
        pushUndo();
        return joinLine();
    }
    if (line == "u") return undo();
    if (line == "U") return redo();
    if (line == "v") {
        // The row is what counts for y and d: they act on whole lines between it and the cursor.
        anchorX_ = cx_;
        anchorY_ = cy_;
        mode_ = Mode::Visual;
        return;
    }
    if (line == ":") {
        cmdline_.clear();
        mode_ = Mode::Command;
        return;
    }
    if (line == "/" || line == "?") {
        pattern_.clear();
        forward_ = line == "/";
        mode_ = Mode::Search;
        return;
    }
    if (line == "n") return searchNext(forward_);
    if (line == "N") return searchNext(!forward_);
    // "0" never gets here, as it was taken above as the move to column 0. A number below 1 is
    // ignored.
    if (auto n = parseNumber(line); n && *n >= 1) return gotoLine(*n);
}

void Editor::deleteLine() {
    register_ = {lines_[static_cast<size_t>(cy_)]};
    registerLines_ = true;
    // The only line is blanked and not erased, which keeps the buffer from becoming empty.
    if (lineCount() == 1) {
        setLine(0, "");
        cx_ = 0;
    } else {
        lines_.erase(lines_.begin() + cy_);
        cy_ = std::min(cy_, lineCount() - 1);
    }
    modified_ = true;
}

// The caller has already taken the undo snapshot. Part of a line goes into the register with
// registerLines_ false, so paste puts it inside a line; G takes whole lines.
void Editor::handleDelete(char motion) {
    const std::string l = cur();
    const int len = static_cast<int>(l.size());
    switch (motion) {
        case '$':
            if (cx_ < len) {
                register_ = {makeLine(l.substr(static_cast<size_t>(cx_)))};
                registerLines_ = false;
                setLine(cy_, l.substr(0, static_cast<size_t>(cx_)));
                modified_ = true;
            }
            return;
        // With the cursor on the b of "foo bar", the register gets "foo " and "bar" stays, with
        // the cursor at its start.
        case '0': {
            const int at = std::min(cx_, len);
            register_ = {makeLine(l.substr(0, static_cast<size_t>(at)))};
            registerLines_ = false;
            setLine(cy_, l.substr(static_cast<size_t>(at)));
            cx_ = 0;
            modified_ = true;
            return;
        }
        case 'G':
            register_.assign(lines_.begin() + cy_, lines_.end());
            registerLines_ = true;
            lines_.erase(lines_.begin() + cy_, lines_.end());
            // Deleting from row 0 takes every line, so a blank one is put back.
            if (lines_.empty()) lines_.push_back(makeLine(""));
            cy_ = std::min(cy_, lineCount() - 1);
            modified_ = true;
            return;
        case 'w': {
            const int oldX = cx_, oldY = cy_;
            // The word motion finds where the deletion ends, and the cursor then returns to oldX.
            // In "foo bar" from column 0 it stops at 4, so "foo " is cut and "bar" stays.
            wordForward();
            if (cy_ == oldY && oldX < len && cx_ >= oldX) {
                register_ = {
                    makeLine(l.substr(static_cast<size_t>(oldX), static_cast<size_t>(cx_ - oldX)))};
                registerLines_ = false;
                std::string s = l;
                s.erase(static_cast<size_t>(oldX), static_cast<size_t>(cx_ - oldX));
                setLine(cy_, std::move(s));
                cx_ = oldX;
                modified_ = true;
            }
            return;
        }
        default:
            return;
    }
}

void Editor::paste(bool after) {
    if (register_.empty()) return;
    // Whole lines go in below or above the cursor row, and the cursor moves to the first of them.
    // Otherwise the register holds a single piece, which goes into the current line.
    if (registerLines_) {
        const int at = after ? cy_ + 1 : cy_;
        lines_.insert(lines_.begin() + at, register_.begin(), register_.end());
        cy_ = at;
        cx_ = 0;
    } else {
        const std::string& piece = *register_.front();
        std::string l = cur();
        const int len = static_cast<int>(l.size());
        int at = std::min(cx_, len);
        // p inserts after the character under the cursor; an empty line has none, so the piece
        // goes in at column 0.
        if (after && len > 0) at = nextCol(l, at);
        l.insert(static_cast<size_t>(at), piece);
        setLine(cy_, std::move(l));
        // Leaves the cursor on the last pasted character. Pasting "XY" after the b of "abc" gives
        // at = 2, the line "abXYc" and column 2 + 1 = 3, the Y.
        cx_ = piece.empty() ? 0 : at + prevCol(piece, static_cast<int>(piece.size()));
    }
    modified_ = true;
}

void Editor::joinLine() {
    if (cy_ >= lineCount() - 1) return;
    const std::string& l = cur();
    const std::string& next = *lines_[static_cast<size_t>(cy_) + 1];
    size_t skip = 0;
    while (skip < next.size() && isBlank(next[skip])) ++skip;
    // Taken before setLine replaces the line. The cursor lands on the blank between the parts:
    // "foo" and "  bar" become "foo bar" with the cursor at 3.
    cx_ = static_cast<int>(l.size());
    setLine(cy_, l + " " + next.substr(skip));
    lines_.erase(lines_.begin() + cy_ + 1);
    modified_ = true;
}

void Editor::wordForward() {
    const std::string& l = cur();
    const int n = static_cast<int>(l.size());
    const bool lastLine = cy_ == lineCount() - 1;
    if (n > 0 && cx_ < lastCharCol()) {
        // Goes over the rest of the word, then over the separators: in "foo bar" from 0, i stops
        // at 3 and then at 4. Single byte steps are enough, because a search that ends after an
        // ASCII separator ends at the start of a character.
        int i = nextCol(l, cx_);
        while (i < n && !isWordSep(l[static_cast<size_t>(i)])) ++i;
        while (i < n && isWordSep(l[static_cast<size_t>(i)])) ++i;
        if (i < n) {
            cx_ = i;
        } else if (lastLine) {
            cx_ = lastCharCol();
        } else {
            // Nothing further on this line, so the cursor goes to the first non-blank of the next
            // one.
            ++cy_;
            cx_ = firstNonSpace(cur());
        }
        return;
    }
    if (lastLine) return;
    ++cy_;
    cx_ = firstNonSpace(cur());
}

void Editor::wordBackward() {
    // From the start of a line the motion goes to the last character of the line above; at the
    // very top it does nothing.
    if (cx_ == 0) {
        if (cy_ > 0) {
            --cy_;
            cx_ = lastCharCol();
        }
        return;
    }
    const std::string& l = cur();
    // Starts one byte left of the cursor, skips separators, then runs to the start of the word.
    // From column 4 of "foo bar", i goes 3, 2 and then down to 0.
    int i = std::min(cx_, static_cast<int>(l.size())) - 1;
    while (i > 0 && isWordSep(l[static_cast<size_t>(i)])) --i;
    while (i > 0 && !isWordSep(l[static_cast<size_t>(i) - 1])) --i;
    cx_ = std::max(i, 0);
}

// --- Insert mode ----------------------------------------------------------------------------

void Editor::handleInsert(std::string_view line) {
    // An empty input line stands for Enter, as does the key's name. The other keys can also come
    // as a control character or by name.
    if (line.empty() || line == "ENTER") return insertNewline();
    if (line == "\x1b" || line == "ESC") {
        mode_ = Mode::Normal;
        // Insert mode can leave the cursor after the last character, so leaving it steps back onto
        // one, or stays at column 0.
        if (cx_ > 0) cx_ = prevCol(cur(), std::min(cx_, static_cast<int>(cur().size())));
        return;
    }
    if (line == "\x7f" || line == "BACKSPACE") return backspace();
    if (line == "\t" || line == "TAB")
        return insertText(std::string(static_cast<size_t>(tabstop_), ' '));
    insertText(line);
}

void Editor::insertText(std::string_view text) {
    std::string l = cur();
    // Moves off the middle of a multi-byte character first, so that the insertion cannot split
    // one.
    cx_ = charStart(l, std::min(cx_, static_cast<int>(l.size())));
    l.insert(static_cast<size_t>(cx_), text);
    setLine(cy_, std::move(l));
    cx_ += static_cast<int>(text.size());
    modified_ = true;
}

void Editor::insertNewline() {
    const std::string l = cur();
    cx_ = charStart(l, std::min(cx_, static_cast<int>(l.size())));
    std::string before = l.substr(0, static_cast<size_t>(cx_));
    // Counts just the blanks left of the cursor; those to its right move down with the rest of the
    // line. Splitting "    foobar" after foo gives "    foo" and "    bar", with the cursor at 4.
    std::string indent = autoindent_ ? indentOf(before) : std::string();
    std::string after = indent + l.substr(static_cast<size_t>(cx_));
    setLine(cy_, std::move(before));
    lines_.insert(lines_.begin() + cy_ + 1, makeLine(std::move(after)));
    ++cy_;
    cx_ = static_cast<int>(indent.size());
    modified_ = true;
}

void Editor::backspace() {
    // At the very start of the buffer there is nothing to delete.
    if (cx_ == 0 && cy_ == 0) return;
    if (cx_ == 0) {
        const std::string& prev = *lines_[static_cast<size_t>(cy_) - 1];
        // Read before setLine, which replaces the line that prev refers to. The cursor ends where
        // the two lines meet.
        const int col = static_cast<int>(prev.size());
        setLine(cy_ - 1, prev + cur());
        lines_.erase(lines_.begin() + cy_);
        --cy_;
        cx_ = col;
    } else {
        std::string l = cur();
        const int end = std::min(cx_, static_cast<int>(l.size()));
        // Steps back over a whole character, so no stray bytes of it are left behind.
        const int start = prevCol(l, end);
        l.erase(static_cast<size_t>(start), static_cast<size_t>(end - start));
        setLine(cy_, std::move(l));
        cx_ = start;
    }
    modified_ = true;
}

void Editor::openLine(int row) {
    // The indent is taken from the cursor's line before the insertion, for a line opened above as
    // well as below.
    std::string indent = autoindent_ ? leadingBlanks(cur()) : std::string();
    cx_ = static_cast<int>(indent.size());
    lines_.insert(lines_.begin() + row, makeLine(std::move(indent)));
    cy_ = row;
    modified_ = true;
}

// --- Command line ---------------------------------------------------------------------------

bool Editor::leaveOnEscape(std::string_view line, std::string& typed) {
    if (line.empty() || line[0] != kEsc) return false;
    // Mode and text are reset before the rest runs, because that command may set them again: /foo
    // stores a new pattern_, which a later clear would wipe.
    mode_ = Mode::Normal;
    typed.clear();
    std::string_view rest = stripEscapes(line);
    if (!rest.empty()) handleNormal(rest);
    return true;
}

void Editor::handleCommand(std::string_view line) {
    if (leaveOnEscape(line, cmdline_)) return;
    if (line == "ESC") return void(mode_ = Mode::Normal);
    if (line == "BACKSPACE" || line == "\x7f") {
        // Backspace with nothing left to delete leaves the prompt.
        if (cmdline_.empty()) return void(mode_ = Mode::Normal);
        cmdline_.erase(static_cast<size_t>(prevCol(cmdline_, static_cast<int>(cmdline_.size()))));
        return;
    }
    if (line.empty() || line == "ENTER") {
        // Moved out and cleared before it runs, so the prompt is empty whatever the command does.
        std::string text = std::move(cmdline_);
        cmdline_.clear();
        execCommand(text);
        mode_ = Mode::Normal;
        return;
    }
    // Input lines are joined until Enter comes: "w" and then "q" make "wq".
    cmdline_ += line;
}

void Editor::execCommand(std::string_view text) {
    const std::vector<std::string> words = splitWords(text);
    // Set before the command is looked at, so an empty or unknown one ends in Normal mode too.
    mode_ = Mode::Normal;
    if (words.empty()) return;
    const std::string& cmd = words[0];
    if (cmd == "w" || cmd == "w!")
        return writeCommand(words, cmd == "w" ? Force::No : Force::Yes, false);
    if (cmd == "wq" || cmd == "x") return writeCommand(words, Force::No, true);
    if (cmd == "wq!" || cmd == "x!") return writeCommand(words, Force::Yes, true);
    if (cmd == "q") {
        if (modified_) return setError("E37: No write since last change (add ! to override)");
        running_ = false;
        return;
    }
    if (cmd == "q!") return void(running_ = false);
    if (cmd == "e" || cmd == "e!") return editCommand(words, cmd == "e" ? Force::No : Force::Yes);
    if (cmd == "r") {
        if (words.size() < 2) return setError("Usage: :r <file>");
        return readFileInto(words[1]);
    }
    if (cmd == "s" || cmd == "substitute") {
        if (words.size() < 2) return setError("Usage: :s/old/new/[g]");
        std::string pat = words[1];
        for (size_t i = 2; i < words.size(); ++i) pat += " " + words[i];
        return substitute(pat);
    }
    if (cmd == "set") return handleSet({words.begin() + 1, words.end()});
    if (cmd == "run") return runCommand();
    // A line number such as :12. Values below 1 are let through here, as gotoLine clamps them to
    // the first line.
    if (auto n = parseNumber(cmd)) return gotoLine(*n);
    setError("E492: Not an editor command: " + cmd);
}

void Editor::writeCommand(const std::vector<std::string>& words, Force force, bool quit) {
    const std::string path = words.size() > 1 ? words[1] : filename_;
    if (path.empty()) return setError("E32: No file name");
    // The buffer takes the new name before the write, so a later :w without a name goes to that
    // path even if this write fails.
    filename_ = path;
    // Quits after a successful write alone, so a failed :wq keeps the editor and its text.
    if (saveFile(path, force) && quit) running_ = false;
}

void Editor::editCommand(const std::vector<std::string>& words, Force force) {
    if (words.size() < 2) return setError("E32: No file name");
    // A modified buffer is given up only on request, as for quitting.
    if (modified_ && force == Force::No)
        return setError("E37: No write since last change (add ! to override)");
    // filename_ is set before the load, so a path that does not exist yet becomes the name the
    // next :w creates.
    filename_ = words[1];
    loadFile(filename_);
}

void Editor::handleSet(const std::vector<std::string>& words) {
    if (words.empty()) {
        return setMessage(
            base::Sprintf("number=%v tabstop=%d autoindent=%v", number_, tabstop_, autoindent_));
    }
    // Settings apply from left to right, and a word that is not known is passed over without a
    // message.
    for (const std::string& w : words) {
        if (w == "nu" || w == "number") {
            number_ = true;
        } else if (w == "nonu" || w == "nonumber") {
            number_ = false;
        } else if (w == "ai" || w == "autoindent") {
            autoindent_ = true;
        } else if (w == "noai" || w == "noautoindent") {
            autoindent_ = false;
        } else if (w.rfind("tabstop=", 0) == 0 || w.rfind("ts=", 0) == 0) {
            auto n = parseNumber(std::string_view(w).substr(w.find('=') + 1));
            // Outside 1 to 16 the old value stays. The lower bound also matters because tabstop_
            // is cast to size_t as a repeat count, where a negative number would become huge.
            if (n && *n >= 1 && *n <= 16) tabstop_ = static_cast<int>(*n);
        }
    }
}

void Editor::runCommand() {
    lang::RunOutput result;
    // An exception from the runner becomes a failed result, so it does not end the editor and lose
    // the buffer. bad_alloc is caught first, since it is itself a std::exception.
    try {
        result = runner(lines());
    } catch (const std::bad_alloc&) {
        result = {"run: out of memory", false};
    } catch (const std::exception& e) {
        result = {std::string("panic: ") + e.what(), false};
    }
    // Waits for the user, then the message is set for the redraw that follows in Step.
    showRunOutput(result.text, result.ok);
    if (result.ok)
        setMessage("ran ok");
    else
        setError("run failed");
}

void Editor::showRunOutput(std::string_view output, bool ok) {
    std::string s = "\033[2J\033[H";
    s += ok ? "\033[94m── :run ──\033[0m\n\n" : "\033[91m── :run · error ──\033[0m\n\n";
    // True for an empty output as well, so output.back() below is reached only when there is a
    // character to read.
    const bool blank = std::all_of(output.begin(), output.end(), [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    });
    if (!blank) {
        s += output;
        if (output.back() != '\n') s += '\n';
    } else {
        s += "\033[90m(no output)\033[0m\n";
    }
    // The next input line is read and thrown away, so it merely closes this screen and is not
    // taken for an editor command.
    s += "\n\033[90m[ press Enter to return ]\033[0m\n";
    (void)out_.Write(s);
    (void)in_.ReadLine();
}

void Editor::substitute(std::string_view text) {
    if (text.size() <= 3 || text[0] != '/') return setError("Usage: :s/old/new/[g]");
    std::vector<std::string> parts;
    std::string_view rest = text.substr(1);
    // Cuts at the first two slashes after the opening one, and the rest stays whole: "/old/new/g"
    // gives old, new and g, while "/old/new" gives two parts and so no flag.
    while (parts.size() < 2) {
        size_t slash = rest.find('/');
        if (slash == std::string_view::npos) break;
        parts.emplace_back(rest.substr(0, slash));
        rest.remove_prefix(slash + 1);
    }
    parts.emplace_back(rest);
    if (parts.size() < 2) return setError("Usage: :s/old/new/[g]");
    const std::string& from = parts[0];
    const std::string& to = parts[1];
    const bool global = parts.size() > 2 && parts[2].find('g') != std::string::npos;
    const std::string& l = cur();
    std::string out;
    if (from.empty()) {
        if (!global) {
            out = to + l;
        } else {
            // An empty search text matches before each character and at the end: with "-" as the
            // replacement, "ab" becomes "-a-b-". Stepping by nextCol keeps multi-byte characters
            // whole.
            for (int i = 0; i < static_cast<int>(l.size());) {
                const int next = nextCol(l, i);
                out += to;
                out.append(l, static_cast<size_t>(i), static_cast<size_t>(next - i));
                i = next;
            }
            out += to;
        }
    } else {
        size_t at = 0;
        for (;;) {
            size_t found = l.find(from, at);
            if (found == std::string::npos) break;
            out.append(l, at, found - at);
            out += to;
            // Goes on after the match in the old text, so the replacement is never searched itself
            // and replacing a with aa comes to an end.
            at = found + from.size();
            if (!global) break;
        }
        out.append(l, at, std::string::npos);
    }
    // Without a change there is no snapshot, so undo gets no empty step and the redo stack
    // survives.
    if (out == l) return;
    pushUndo();
    setLine(cy_, std::move(out));
    modified_ = true;
}

// --- Search and visual mode -----------------------------------------------------------------

void Editor::handleSearch(std::string_view line) {
    if (leaveOnEscape(line, pattern_)) return;
    if (line == "ESC") return void(mode_ = Mode::Normal);
    if (line.empty() || line == "ENTER") {
        // The mode changes first, so the screen goes back to the message line, where the result of
        // the search is shown.
        mode_ = Mode::Normal;
        return searchNext(forward_);
    }
    if (line == "BACKSPACE" || line == "\x7f") {
        if (!pattern_.empty())
            pattern_.erase(
                static_cast<size_t>(prevCol(pattern_, static_cast<int>(pattern_.size()))));
        return;
    }
    pattern_ += line;
}

// Looks for plain text, one row at a time, and takes the first match in a row. It starts with the
// neighbouring row and comes to the cursor's own row last, at k = n, after wrapping round.
void Editor::searchNext(bool forward) {
    if (pattern_.empty()) return setError("E35: No previous search pattern");
    const int n = lineCount();
    for (int k = 1; k <= n; ++k) {
        // The remainder of a negative number is not positive in C++, so n is added before the
        // second one: from row 1 of 5 with k = 3, -2 becomes 3.
        const int row = forward ? (cy_ + k) % n : ((cy_ - k) % n + n) % n;
        const size_t at = lines_[static_cast<size_t>(row)]->find(pattern_);
        if (at != std::string::npos) {
            cy_ = row;
            cx_ = static_cast<int>(at);
            return setMessage("/" + pattern_);
        }
    }
    setError("E486: Pattern not found: " + pattern_);
}

void Editor::handleVisual(std::string_view line) {
    if (line == "h") return moveLeft();
    if (line == "l") return moveRight();
    if (line == "j") return void(cy_ = std::min(cy_ + 1, lineCount() - 1));
    if (line == "k") return void(cy_ = std::max(cy_ - 1, 0));
    if (line == "y") {
        yankSelection();
        mode_ = Mode::Normal;
        return;
    }
    if (line == "d" || line == "x") {
        // Taken here, since deleteSelection saves no snapshot; a yank needs none because it leaves
        // the buffer alone.
        pushUndo();
        deleteSelection();
        mode_ = Mode::Normal;
        return;
    }
    if (line == "\x1b" || line == "ESC") mode_ = Mode::Normal;
}

std::pair<int, int> Editor::yankSelection() {
    // The cursor may be above or below the anchor, so the rows are put in order first. An anchor
    // at row 5 with the cursor at 2 gives rows 2 to 5, four lines.
    const int lo = std::clamp(std::min(anchorY_, cy_), 0, lineCount() - 1);
    const int hi = std::clamp(std::max(anchorY_, cy_), 0, lineCount() - 1);
    register_.assign(lines_.begin() + lo, lines_.begin() + hi + 1);
    registerLines_ = true;
    setMessage(base::Sprintf("%d lines yanked", hi - lo + 1));
    return {lo, hi};
}

void Editor::deleteSelection() {
    // The deleted lines land in the register, so p can put them back. The yank's message is then
    // cleared, as it would describe the wrong action.
    const auto [lo, hi] = yankSelection();
    setMessage("");
    lines_.erase(lines_.begin() + lo, lines_.begin() + hi + 1);
    // The selection may have been the whole buffer, which must keep one line.
    if (lines_.empty()) lines_.push_back(makeLine(""));
    cy_ = std::min(lo, lineCount() - 1);
    modified_ = true;
}

}  // namespace zelko::editor
