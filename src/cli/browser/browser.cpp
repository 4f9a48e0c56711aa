/*
 * A directory browser for a terminal that works line by line: Run reads a line, handle turns it
 * into a move, a directory change or a file preview, and render redraws the whole screen. The
 * directory, its sorted entries and the selected index are the shared state, and a change of
 * directory is followed by load, which refills the entries and brings the selection back into
 * range. File text, names, paths and error messages pass through Printable before they are
 * written, so the escape sequences on screen come from this code.
 */
#include "cli/browser/browser.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

#include "base/strconv.h"
#include "base/utf8.h"
#include "core/svc/fshost/paths.h"

namespace zelko::browser {

namespace {

constexpr std::string_view kClear = "\33[2J\33[H";
constexpr std::string_view kReset = "\33[0m";
constexpr std::string_view kKeyLine =
    "\n\33[90m[ j/k move \xc2\xb7 Enter open \xc2\xb7 u up \xc2\xb7 g/G top/bottom \xc2\xb7 q "
    "quit ]\33[0m\n";

// The length is written out, so a new word needs a higher count: too low does not compile, and too
// high leaves empty entries at the end.
constexpr std::array<std::string_view, 21> kKeywords = {
    "if",   "else",  "elif", "while", "for", "in",  "fn",  "return", "break", "continue", "let",
    "true", "false", "nil",  "and",   "or",  "not", "try", "catch",  "throw", "import",
};

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isWordStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool isWord(char c) {
    return isWordStart(c) || isDigit(c);
}

// The 1-based entry number `s` names, when it is all decimal digits and fits.
int64_t entryNumber(std::string_view s) {
    int64_t n = 0;
    // 0 means "no number", which is free because entries count from 1. from_chars alone would
    // accept "-3" or stop early in "12ab", so all characters are checked first. A value too large
    // for int64_t sets ec and gives 0 too.
    if (s.empty() || !std::all_of(s.begin(), s.end(), isDigit)) return 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    return ec == std::errc() && end == s.data() + s.size() ? n : 0;
}

void appendColoured(std::string& out, std::string_view sgr, std::string_view run) {
    out += "\33[";
    out += sgr;
    out += 'm';
    out += run;
    out += kReset;
}

}  // namespace

std::string Printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const base::utf8::Decoded d = base::utf8::DecodeRune(text);
        const char32_t r = d.rune;
        if (r == '\t' || (r >= 0x20 && r < 0x7F)) {
            out += static_cast<char>(r);
        } else if (r < 0x20) {
            out += '^';
            // Caret notation: ESC, 0x1B, plus 0x40 is '[' and shows as ^[, and a carriage return
            // shows as ^M.
            out += static_cast<char>(r + 0x40);
        } else if (r == 0x7F) {
            out += "^?";
        } else if (r <= 0x9F) {
            // These are the C1 controls. A terminal may take U+009B as the start of a control
            // sequence, just like ESC and '[', so they are replaced.
            base::utf8::AppendRune(out, base::utf8::kRuneError);
        } else {
            // A bad byte already decodes to U+FFFD, which is what it is shown as.
            base::utf8::AppendRune(out, r);
        }
        text.remove_prefix(static_cast<size_t>(d.size));
    }
    return out;
}

// Cuts one line into runs and copies all of its bytes, adding colour codes around some. Nothing is
// remembered between lines, so a string left open on one line does not colour the next. Comment
// marks are tested where a run starts, so a '#' inside a quoted string does not begin a comment.
std::string Highlight(std::string_view line) {
    std::string out;
    size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        if (c == '#' || line.substr(i, 2) == "//") {
            appendColoured(out, "90", line.substr(i));
            break;
        }
        size_t end = i + 1;
        if (c == '"' || c == '\'') {
            while (end < line.size() && line[end] != c) end += line[end] == '\\' ? 2 : 1;
            // The loop stops on the closing quote or past the end. A backslash steps over two
            // bytes, which keeps \" inside the string but can overshoot the line by one, so min
            // pulls an unclosed string back to the line's end.
            end = std::min(end + 1, line.size());
            appendColoured(out, "93", line.substr(i, end - i));
        } else if (isDigit(c)) {
            while (end < line.size() && (isWord(line[end]) || line[end] == '.')) ++end;
            // Letters and dots after the first digit belong to the run, so 0x1F and 1.5 are
            // coloured whole.
            appendColoured(out, "92", line.substr(i, end - i));
        } else if (isWordStart(c)) {
            while (end < line.size() && isWord(line[end])) ++end;
            const std::string_view word = line.substr(i, end - i);
            if (std::find(kKeywords.begin(), kKeywords.end(), word) != kKeywords.end())
                appendColoured(out, "94", word);
            else
                out += word;
        } else {
            // Bytes of a multi-byte character come through here one by one without colour codes
            // between them, so the character stays intact.
            out += c;
        }
        i = end;
    }
    return out;
}

void Browser::Run(std::string_view start) {
    dir_ = svc::cleanPath(start.empty() ? std::string_view("/") : start);
    running_ = true;
    load();
    render();
    while (running_) {
        const std::optional<std::string> line = input_.ReadLine();
        if (!line) break;
        // Trimming makes a line of blanks count as empty, which opens the selected entry.
        handle(base::strconv::TrimSpace(*line));
        if (running_) render();
    }
    running_ = false;
    write(kClear);
}

void Browser::load() {
    auto listed = files_.ReadDir(dir_);
    if (listed.ok()) {
        entries_ = std::move(listed).release_value();
        errText_.clear();
    } else {
        // dir_ keeps naming the directory that failed, so the message appears under its path and
        // "u" still works from there.
        entries_.clear();
        errText_ = listed.error().Message();
    }
    // Directories come first, then names in byte order. Typed numbers and sel_ both index this
    // sorted order, so sorting must precede any use of them.
    std::stable_sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
        if (a.IsDir != b.IsDir) return a.IsDir;
        return a.Name < b.Name;
    });
    clampSel();
}

void Browser::clampSel() {
    const int64_t count = static_cast<int64_t>(entries_.size());
    // The upper bound goes first: with no entries sel_ becomes -1 here and the next line makes it
    // 0, an index that open refuses.
    if (sel_ >= count) sel_ = count - 1;
    if (sel_ < 0) sel_ = 0;
}

// Commands are tried before numbers and names, so an entry called "q" can be opened by its number
// or by selecting it, but not by typing its name. Input that matches nothing is ignored.
void Browser::handle(std::string_view line) {
    const int64_t last = static_cast<int64_t>(entries_.size()) - 1;
    if (line.empty()) {
        open(sel_);
    } else if (line == "j" || line == "down") {
        if (sel_ < last) ++sel_;
    } else if (line == "k" || line == "up") {
        if (sel_ > 0) --sel_;
    } else if (line == "g") {
        sel_ = 0;
    } else if (line == "G") {
        sel_ = last;
    } else if (line == "u" || line == "..") {
        dir_ = svc::pathDir(dir_);
        sel_ = 0;
        load();
    } else if (line == "q" || line == "quit") {
        running_ = false;
    } else if (const int64_t n = entryNumber(line); n >= 1 && n <= last + 1) {
        // Typed numbers start at 1, indexes at 0. A number beyond the list goes on to the name
        // search, so with 3 entries "2024" can still open an entry of that name.
        open(n - 1);
    } else {
        auto it = std::find_if(entries_.begin(), entries_.end(),
                               [&](const Entry& e) { return e.Name == line; });
        if (it != entries_.end()) open(it - entries_.begin());
    }
}

void Browser::open(int64_t index) {
    if (index < 0 || index >= static_cast<int64_t>(entries_.size())) return;
    sel_ = index;
    // This reference points into entries_, which load replaces, so it must not be used after that
    // call.
    const Entry& entry = entries_[static_cast<size_t>(index)];
    std::string target = svc::cleanPath(dir_ + "/" + entry.Name);
    if (entry.IsDir) {
        dir_ = std::move(target);
        sel_ = 0;
        load();
        return;
    }
    preview(target);
}

void Browser::preview(const std::string& path) {
    auto read = files_.ReadFile(path);
    const std::string text = read.ok() ? std::move(read).release_value()
                                       : "(cannot read: " + read.error().Message() + ")";

    // The views borrow from `text`, which has to live until the screen is built.
    std::vector<std::string_view> lines;
    for (std::string_view rest = text;;) {
        const size_t nl = rest.find('\n');
        // Without a newline substr takes all that is left. Empty text therefore gives one empty
        // line, and a final newline gives an empty last line.
        lines.push_back(rest.substr(0, nl));
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
    }
    const size_t width = std::to_string(lines.size()).size();

    std::string screen(kClear);
    screen += "\33[94m\xe2\x94\x80\xe2\x94\x80 " + Printable(path) + " \xe2\x94\x80\xe2\x94\x80";
    screen += "\33[0m\n\n";
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string number = std::to_string(i + 1);
        screen += "\33[90m" + std::string(width - number.size(), ' ') + number + "\33[0m  ";
        // Made printable before colouring, so the only escapes written are our own.
        screen += Highlight(Printable(lines[i]));
        screen += '\n';
    }
    screen += "\n\33[90m[ Enter: back ]\33[0m";
    write(screen);
    (void)input_.ReadLine();  // any line, or the end of input, goes back to the listing
}

void Browser::render() {
    std::string screen(kClear);
    screen += "\33[1mcode browser\33[0m  \33[94m" + Printable(dir_) + "\33[0m\n\n";
    if (!errText_.empty()) screen += "\33[31m" + Printable(errText_) + "\33[0m\n";
    // Also appears below an error message, since a failed load empties the list.
    if (entries_.empty()) screen += "\33[90m(empty)\33[0m\n";
    for (size_t i = 0; i < entries_.size(); ++i) {
        const Entry& e = entries_[i];
        // The marker and the blank prefix both take two columns, which keeps the names aligned.
        screen += static_cast<int64_t>(i) == sel_ ? "\33[94m\xe2\x80\xba\33[0m " : "  ";
        if (e.IsDir)
            screen += "\33[94m" + Printable(e.Name) + "/\33[0m\n";
        else
            screen += Printable(e.Name) + "  \33[90m" + std::to_string(e.Size) + "\33[0m\n";
    }
    screen += kKeyLine;
    write(screen);
}

void Browser::write(std::string_view text) {
    (void)out_.Write(text);  // a closed terminal ends nothing here; the input's end does
}

}  // namespace zelko::browser
