#include "cli/terminal/terminal.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "base/strconv.h"
#include "base/utf8.h"

namespace zelko::terminal {

namespace {

// Linux key codes the terminal handles itself.
constexpr uint16_t kKeyBackspace = 14, kKeyTab = 15, kKeyEnter = 28;
constexpr uint16_t kKeyLeftShift = 42, kKeyRightShift = 54, kKeyCapsLock = 58;
constexpr uint16_t kKeyUp = 103, kKeyLeft = 105, kKeyRight = 106, kKeyDown = 108;
constexpr int32_t kRelease = 0, kPress = 1;

constexpr char kEsc = 27, kBel = 7;
constexpr size_t kNone = std::string_view::npos;

// The last `c` in `s`, or kNone. memrchr, unlike string_view::rfind, scans a word at a time:
// output lines can be megabytes long.
size_t lastIndex(std::string_view s, char c) {
    const void* at = s.empty() ? nullptr : memrchr(s.data(), c, s.size());
    return at == nullptr ? kNone : static_cast<size_t>(static_cast<const char*>(at) - s.data());
}

bool isContinuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Drops an incomplete character at the end of `s` (a lead byte without all its
// continuation bytes).
void dropPartialRune(std::string& s) {
    if (s.empty()) {
        return;
    }
    size_t lead = s.size() - 1;
    while (lead > 0 && s.size() - lead < 4 && isContinuation(s[lead])) lead--;
    const base::utf8::Decoded d = base::utf8::DecodeRune(std::string_view(s).substr(lead));
    if (d.rune == base::utf8::kRuneError && d.size == 1 &&
        static_cast<unsigned char>(s[lead]) >= 0xC0) {
        s.resize(lead);
    }
}

// Cuts `s` to at most `limit` bytes, further back where the cut would split a character.
void cutAtRune(std::string& s, size_t limit) {
    if (s.size() <= limit) {
        return;
    }
    s.resize(limit);
    dropPartialRune(s);
}

// The start of the character that ends at `pos` (> 0); a stray byte counts as one.
size_t runeBefore(std::string_view s, size_t pos) {
    size_t start = pos - 1;
    while (start > 0 && pos - start < 4 && isContinuation(s[start])) start--;
    const base::utf8::Decoded d = base::utf8::DecodeRune(s.substr(start, pos - start));
    return static_cast<size_t>(d.size) == pos - start ? start : pos - 1;
}

// The end of the character that starts at `pos` (< s.size()).
size_t runeAfter(std::string_view s, size_t pos) {
    const base::utf8::Decoded d = base::utf8::DecodeRune(s.substr(pos));
    return pos + static_cast<size_t>(std::max(d.size, 1));
}

// Shortens `s` to `n` bytes, overwriting the bytes cut off first. NOTE: explicit_bzero, not
// memset: the stores must happen even when nothing reads the bytes again.
void cutWiped(std::string& s, size_t n) {
    if (n < s.size()) {
        ::explicit_bzero(s.data() + n, s.size() - n);
        s.resize(n);
    }
}

// Overwrites all of `s`'s storage, its spare capacity too, and empties it.
void wipeAll(std::string& s) {
    s.resize(s.capacity());
    cutWiped(s, 0);
}

// Gives `s` room for `n` bytes, so that what is typed or pasted later never moves it to new
// storage and leaves a copy in the old; the old storage is wiped here.
void reserveWiped(std::string& s, size_t n) {
    if (s.capacity() >= n) {
        return;
    }
    std::string fresh;
    fresh.reserve(n);
    fresh.assign(s);
    wipeAll(s);
    s.swap(fresh);
}

bool isFinalByte(char c) {
    return c >= 64 && c <= 126;
}

bool isIntermediateByte(char c) {
    return c >= 32 && c <= 47;
}

// plainLine, keeping at most `limit` bytes of the result (cut between characters). Copying
// stops at the limit, so a huge line costs no more than the part kept.
std::string cleanLine(std::string_view line, size_t limit) {
    // 1. Text after a carriage return overwrote the start of the line.
    const size_t last = line.find_last_not_of('\r');
    line = last == kNone ? std::string_view{} : line.substr(0, last + 1);
    if (const size_t cr = lastIndex(line, '\r'); cr != kNone) {
        line.remove_prefix(cr + 1);
    }
    const size_t keep = std::min(limit + 1, line.size());
    std::string out;
    if (line.find(kEsc) == kNone) {
        out.assign(line.substr(0, keep));
        cutAtRune(out, limit);
        return out;
    }
    // 2. Copy around the escape sequences; one that never ends runs to the end of the line.
    out.reserve(keep);
    const size_t n = line.size();
    size_t i = 0;
    while (i < n && out.size() < keep) {
        if (line[i] != kEsc) {
            out.push_back(line[i++]);
            continue;
        }
        if (i + 1 == n) {
            break;
        }
        const char kind = line[i + 1];
        if (kind == '[') {
            // A control sequence: parameters and intermediates up to a final byte.
            i += 2;
            while (i < n && !isFinalByte(line[i])) i++;
            i++;
        } else if (kind == ']') {
            // An operating-system command, ended by BEL or by escape and backslash.
            i += 2;
            while (i < n && line[i] != kBel &&
                   !(line[i] == kEsc && i + 1 < n && line[i + 1] == '\\')) {
                i++;
            }
            i += i < n && line[i] == kEsc ? 2 : 1;
        } else {
            // Any other escape: intermediates, then one final byte.
            i += 1;
            while (i < n && isIntermediateByte(line[i])) i++;
            i++;
        }
    }
    cutAtRune(out, limit);
    return out;
}

}  // namespace

std::string plainLine(std::string_view line) {
    return cleanLine(line, line.size());
}

size_t wordAt(std::string_view text, size_t pos) {
    pos = std::min(pos, text.size());
    const size_t blank = text.substr(0, pos).rfind(' ');
    return blank == kNone ? 0 : blank + 1;
}

std::string commonPrefix(const std::vector<std::string>& words) {
    if (words.empty()) {
        return "";
    }
    std::string prefix = words.front();
    for (const std::string& w : words) {
        const auto diff = std::mismatch(prefix.begin(), prefix.end(), w.begin(), w.end());
        prefix.erase(diff.first, prefix.end());
    }
    // Candidates that differ only in the last byte of a character share a prefix that
    // ends inside it.
    dropPartialRune(prefix);
    return prefix;
}

std::unique_ptr<Terminal> Terminal::New(std::string prompt) {
    return std::unique_ptr<Terminal>(new Terminal(std::move(prompt)));
}

Terminal::Terminal(std::string p) {
    base::MutexLock lock(mu);
    prompt = std::move(p);
}

Terminal::~Terminal() {
    // A handler may still enter a line from its own task (through Key), which would start
    // another task: closing_ stops that, and the loop joins whatever started before.
    for (;;) {
        std::vector<base::Task> tasks;
        {
            base::MutexLock lock(mu);
            closing_ = true;
            tasks.swap(tasks_);
            if (tasks.empty() && secret) {
                wipeLocked(input);
            }
        }
        if (tasks.empty()) {
            return;
        }
        tasks.clear();
    }
}

void Terminal::SetHandler(HandlerFn fn) {
    base::MutexLock lock(mu);
    Handler = std::move(fn);
}

void Terminal::SetCompleter(CompleterFn fn) {
    base::MutexLock lock(mu);
    Completer = std::move(fn);
}

void Terminal::SetPrompt(std::string text) {
    base::MutexLock lock(mu);
    prompt = std::move(text);
    changed = true;
}

void Terminal::SetColors(Color bg, Color fg) {
    base::MutexLock lock(mu);
    Bg = bg;
    Fg = fg;
}

void Terminal::SetSecret(bool on) {
    base::MutexLock lock(mu);
    secret = on;
    if (on) {
        // Typing stops at kMaxInputBytes; a paste may run one byte past before it is cut.
        reserveWiped(input, kMaxInputBytes + 1);
    }
}

void Terminal::Println(std::string_view text) {
    base::MutexLock lock(mu);
    appendLinesLocked(text);
}

void Terminal::Clear() {
    base::MutexLock lock(mu);
    lines.clear();
    changed = true;
}

void Terminal::Paste(std::string_view text) {
    base::MutexLock lock(mu);
    changed = true;
    const size_t room = kMaxInputBytes - std::min(input.size(), kMaxInputBytes);
    const size_t from = input.size();
    const bool atEnd = cursor >= input.size();
    input.append(text.substr(0, room + 1));
    std::replace(input.begin() + static_cast<std::ptrdiff_t>(from), input.end(), '\n', ' ');
    cutAtRune(input, kMaxInputBytes);
    if (atEnd) {
        cursor = input.size();
    }
}

bool Terminal::NeedsFrame() {
    base::MutexLock lock(mu);
    return busy || changed;
}

bool Terminal::Busy() {
    base::MutexLock lock(mu);
    return busy;
}

bool Terminal::WaitIdle(base::Duration timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    base::MutexLock lock(mu);
    while (running_ > 0) {
        if (!idle_.WaitUntil(mu, deadline)) {
            return running_ == 0;
        }
    }
    return true;
}

void Terminal::appendLinesLocked(std::string_view text) {
    changed = true;
    if (maxLines == 0) {
        lines.clear();
        return;
    }
    // Only the newest maxLines pieces can stay, so older ones are never cleaned or stored:
    // a text of a million line feeds costs no more than maxLines lines.
    size_t begin = 0, seen = 0;
    for (size_t pos = text.size(); pos > 0;) {
        const size_t nl = lastIndex(text.substr(0, pos), '\n');
        if (nl == kNone) {
            break;
        }
        if (++seen == maxLines) {
            begin = nl + 1;
            break;
        }
        pos = nl;
    }
    text.remove_prefix(begin);
    for (;;) {
        const size_t nl = text.find('\n');
        lines.push_back(cleanLine(text.substr(0, nl), kMaxLineBytes));
        if (nl == kNone) {
            break;
        }
        text.remove_prefix(nl + 1);
    }
    while (lines.size() > maxLines) lines.pop_front();
}

void Terminal::setLineLocked(std::string text) {
    input = std::move(text);
    cursor = input.size();
}

void Terminal::pushHistoryLocked(const std::string& line) {
    if (history.empty() || history.back() != line) {
        history.push_back(line);
    }
    while (history.size() > maxHist) history.pop_front();
}

void Terminal::wipeLocked(std::string& s) {
    wipeAll(s);
    if (wiped) {
        s.resize(s.capacity());
        wiped(s);
        s.clear();
    }
}

void Terminal::browseLocked(int step) {
    if (history.empty()) {
        return;
    }
    if (histIdx >= history.size()) {
        if (step > 0) {
            return;
        }
        histDraft = input;
        histIdx = history.size();
    }
    const int64_t next = std::max<int64_t>(static_cast<int64_t>(histIdx) + step, 0);
    if (static_cast<size_t>(next) < history.size()) {
        histIdx = static_cast<size_t>(next);
        setLineLocked(history[histIdx]);
    } else {
        histIdx = history.size();
        setLineLocked(histDraft);
    }
}

std::vector<std::string> Terminal::completeLocked(std::vector<std::string> cands, bool wasTabbed) {
    if (cands.empty()) {
        return {};
    }
    const size_t end = std::min(cursor, input.size());
    const size_t start = wordAt(input, end);
    std::string repl;
    if (cands.size() == 1) {
        repl = cands.front() + " ";
    } else {
        repl = commonPrefix(cands);
        if (repl.size() <= end - start) {
            return wasTabbed ? cands : std::vector<std::string>{};
        }
    }
    if (input.size() - (end - start) + repl.size() > kMaxInputBytes) {
        return {};
    }
    input.replace(start, end - start, repl);
    cursor = start + repl.size();
    return {};
}

void Terminal::Key(const input::Event& e) {
    if (e.Type != input::kEvKey) {
        return;
    }
    base::MutexLock lock(mu);
    changed = true;
    // 1. Modifiers.
    if (e.Code == kKeyLeftShift || e.Code == kKeyRightShift) {
        shift = e.Value != kRelease;
        return;
    }
    if (e.Code == kKeyCapsLock) {
        if (e.Value == kPress) {
            capsLock = !capsLock;
        }
        return;
    }
    // 2. Presses and repeats only.
    if (e.Value == kRelease) {
        return;
    }
    const bool wasTabbed = tabbed;
    tabbed = e.Code == kKeyTab;
    // 3. By key.
    switch (e.Code) {
        case kKeyBackspace:
            if (!input.empty()) {
                cutWiped(input, runeBefore(input, input.size()));
                cursor = std::min(cursor, input.size());
            }
            return;
        case kKeyTab: {
            if (!Completer || secret) {
                return;
            }
            // The completer is the owner's code and may take its time or print: it runs without
            // the lock, and its answer is dropped when the line changed meanwhile.
            const CompleterFn fn = Completer;
            const std::string asked = input;
            const size_t at = cursor;
            lock.Unlock();
            std::vector<std::string> cands = fn(asked, at);
            lock.Lock();
            if (input != asked || cursor != at) {
                return;
            }
            const std::vector<std::string> shown = completeLocked(std::move(cands), wasTabbed);
            tabbed = true;
            if (!shown.empty()) {
                appendLinesLocked(prompt + input);
                std::string joined;
                for (const std::string& c : shown) {
                    if (!joined.empty()) {
                        joined += "  ";
                    }
                    joined += c;
                    if (joined.size() > kMaxLineBytes) {
                        break;
                    }
                }
                appendLinesLocked(joined);
            }
            return;
        }
        case kKeyEnter:
            break;
        case kKeyUp:
        case kKeyDown:
            if (!secret) {
                browseLocked(e.Code == kKeyUp ? -1 : +1);
            }
            return;
        case kKeyLeft:
            if (const size_t at = std::min(cursor, input.size()); at > 0) {
                cursor = runeBefore(input, at);
            }
            return;
        case kKeyRight:
            if (cursor < input.size()) {
                cursor = runeAfter(input, cursor);
            }
            return;
        default: {
            const auto [ch, ok] = input::RuneWithCaps(e.Code, shift, capsLock);
            if (ok &&
                input.size() + static_cast<size_t>(base::utf8::RuneLen(ch)) <= kMaxInputBytes) {
                const bool atEnd = cursor >= input.size();
                base::utf8::AppendRune(input, ch);
                if (atEnd) {
                    cursor = input.size();
                }
            }
            return;
        }
    }
    // 4. Enter: echo, history, and the handler on a task of its own. A secret line is echoed
    // as the prompt alone and is never remembered; its one copy lives behind a pointer, so no
    // move leaves bytes of it behind, until the handler has returned.
    const bool secretLine = secret;
    appendLinesLocked(secretLine ? prompt : prompt + input);
    auto line = std::make_shared<std::string>(base::strconv::TrimSpace(input));
    if (!line->empty() && !secretLine) {
        pushHistoryLocked(*line);
        histIdx = history.size();
        histDraft.clear();
    }
    if (secretLine) {
        wipeLocked(input);
    } else {
        input.clear();
    }
    cursor = 0;
    if (line->empty() || !Handler || closing_) {
        if (secretLine) {
            wipeLocked(*line);
        }
        return;
    }
    busy = true;
    running_++;
    HandlerFn fn = Handler;
    lock.Unlock();
    startHandler(std::move(fn), std::move(line), secretLine);
}

void Terminal::startHandler(HandlerFn fn, std::shared_ptr<std::string> line, bool secretLine) {
    auto task = base::Task::Start("terminal",
                                  [this, fn = std::move(fn), line, secretLine](base::CancelToken&) {
                                      std::string out;
                                      try {
                                          out = fn(*line);
                                      } catch (...) {
                                          finishHandler("", *line, secretLine);
                                          throw;
                                      }
                                      finishHandler(out, *line, secretLine);
                                  });
    if (!task.ok()) {
        finishHandler("terminal: " + task.error().Message(), *line, secretLine);
        return;
    }
    // Finished tasks are joined here, after the lock: their bodies have returned.
    std::vector<base::Task> finished;
    base::MutexLock lock(mu);
    for (auto it = tasks_.begin(); it != tasks_.end();) {
        if (it->Done()) {
            finished.push_back(std::move(*it));
            it = tasks_.erase(it);
        } else {
            ++it;
        }
    }
    tasks_.push_back(std::move(task).release_value());
    lock.Unlock();
}

void Terminal::finishHandler(const std::string& out, std::string& line, bool secretLine) {
    base::MutexLock lock(mu);
    if (secretLine) {
        wipeLocked(line);
    }
    if (!out.empty()) {
        appendLinesLocked(out);
    }
    busy = false;
    changed = true;
    if (--running_ == 0) {
        idle_.NotifyAll();
    }
}

void Terminal::Render(wm::Canvas& canvas) {
    const size_t rows = static_cast<size_t>(std::max(canvas.H / 8, 1));
    std::vector<std::string> shown;
    Color bg = 0, fg = 0;
    {
        base::MutexLock lock(mu);
        // Only the lines that fit are copied: the rest would not be drawn.
        const size_t from = lines.size() + 1 > rows ? lines.size() + 1 - rows : 0;
        shown.reserve(lines.size() + 1 - from);
        shown.assign(lines.begin() + static_cast<std::ptrdiff_t>(from), lines.end());
        shown.push_back(secret ? prompt + "_" : prompt + input + "_");
        changed = false;
        bg = Bg;
        fg = Fg;
    }
    canvas.Fill(bg);
    for (size_t i = 0; i < shown.size(); i++) {
        canvas.Text(0, static_cast<int>(8 * i), shown[i], fg, 1);
    }
}

}  // namespace zelko::terminal
