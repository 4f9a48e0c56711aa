/*
 * Runs the chat window: it holds the conversation, paints it, and turns keys into edits, questions
 * and saves. Window callbacks change a shared chatState under its mutex `mu` and set `dirty`; the
 * next paint copies the state and clears the flag. Enter starts a task that saves the question,
 * streams the answer into `pending`, and ends in finish(), which moves the answer into the turns
 * and saves again. Methods that call save(), send(), stop() or reset() must not hold `mu`, because
 * those lock it themselves. `saveMu` is taken before `mu` and orders the file writes.
 */
#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "apps/dezaruchat/dezaruchat.h"
#include "apps/dezaruchat/internal/chat.h"
#include "base/fmt.h"
#include "base/json.h"
#include "base/strconv.h"
#include "base/utf8.h"
#include "core/svc/fshost/client.h"
#include "desktop/deskenv/deskenv.h"
#include "hid/input/keys.h"

namespace zelko::dezaruchat {

namespace internal {

namespace {

// A turn as the conversation file holds it.
struct storedTurn {
    std::string role;
    std::string text;
};
// These two names are the format on disk; conversations already saved are read back by them.
ZELKO_JSON_FIELDS(storedTurn, (role, "role"), (text, "text"))

constexpr uint16_t kKeyLeftCtrl = 29, kKeyRightCtrl = 97, kKeyS = 31, kKeyN = 49;

// The text grid: 8 pixels a character, rows 11 pixels apart.
constexpr int kCharW = 8, kRowH = 11;

// The file service's text of a file; nothing when there is no service or it refuses.
std::optional<std::string> readFile(std::string_view path) {
    const auto caller = deskenv::Svc();
    if (caller == nullptr) return std::nullopt;
    auto text = svc::FsClient(*caller).ReadFile(path);
    if (!text.ok()) return std::nullopt;
    return std::move(text).release_value();
}

bool writeFile(std::string_view path, std::string_view content) {
    const auto caller = deskenv::Svc();
    if (caller == nullptr) return false;
    return svc::FsClient(*caller).WriteFile(path, content).ok();
}

// Drops the last character of `s`: its lead byte and the continuation bytes after it.
void dropLastRune(std::string& s) {
    if (s.empty()) return;
    // "caf\xC3\xA9" has five bytes: i starts at 4 on A9, a continuation byte, steps back to C3 at
    // 3, and the erase from there leaves "caf".
    size_t i = s.size() - 1;
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) i--;
    s.erase(i);
}

// The last n characters of `s` (all of it when it is shorter).
std::string_view lastChars(std::string_view s, size_t n) {
    size_t count = base::utf8::RuneCount(s);
    while (count > n && !s.empty()) {
        const base::utf8::Decoded d = base::utf8::DecodeRune(s);
        // Dropping at least one byte keeps the text and the count shrinking together, even if the
        // decoder reports a size of 0.
        s.remove_prefix(static_cast<size_t>(std::max(d.size, 1)));
        count--;
    }
    return s;
}

// The length in characters of the longest line of `s`.
int longestLine(std::string_view s) {
    size_t best = 0, start = 0;
    for (;;) {
        const size_t end = s.find('\n', start);
        // On the last line `end` is npos, so end - start is a huge count, which substr cuts to
        // what is left of the string.
        best = std::max(best, base::utf8::RuneCount(s.substr(start, end - start)));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return static_cast<int>(best);
}

// The views point into the text behind `s`, which must outlive them. The result has at least one
// entry: "" gives one empty line, and "a\n" gives "a" and an empty line.
std::vector<std::string_view> splitAtLineFeeds(std::string_view s) {
    std::vector<std::string_view> out;
    size_t start = 0;
    for (;;) {
        const size_t end = s.find('\n', start);
        out.push_back(s.substr(start, end - start));
        if (end == std::string_view::npos) return out;
        start = end + 1;
    }
}

// The lower bound is applied last because count - visible is negative when everything fits: v = 5,
// count = 3, visible = 10 gives -7 and then 0.
int clampScroll(int v, int count, int visible) {
    v = std::min(v, count - visible);
    return std::max(v, 0);
}

}  // namespace

// The extension comes from the fixed table, whatever the case of the tag; "JSON" gives ".json",
// and an unknown or empty tag gives ".txt". The tag's own text never becomes part of a file name.
std::string canvasExt(std::string_view tag) {
    std::string lower(tag);
    for (char& ch : lower) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    struct ext {
        std::string_view tag, ext;
    };
    static constexpr ext kTable[] = {
        {"go", ".go"}, {"sh", ".sh"}, {"bash", ".sh"}, {"json", ".json"}, {"tv", ".tv"},
        {"c", ".c"},   {"py", ".py"}, {"md", ".md"},   {"txt", ".txt"},
    };
    for (const ext& e : kTable) {
        if (e.tag == lower) return std::string(e.ext);
    }
    return ".txt";
}

// A missing, blank or unparsable file gives an empty conversation, so the window opens in each of
// these cases.
std::vector<dezaru::Turn> load() {
    const std::optional<std::string> text = readFile(kConversationFile);
    if (!text || base::strconv::TrimSpace(*text).empty()) return {};
    std::vector<storedTurn> stored;
    if (!base::json::Unmarshal(*text, stored).ok()) return {};
    std::vector<dezaru::Turn> turns;
    turns.reserve(stored.size());
    for (storedTurn& t : stored) turns.push_back({std::move(t.role), std::move(t.text)});
    // A last turn from the user has no answer. send() appends a user turn of its own, so keeping
    // this one would put two questions in a row.
    if (!turns.empty() && turns.back().Role == "user") turns.pop_back();
    return turns;
}

void save(chatState& st) {
    // Held over both the copy and the write, so saves reach the file in the order in which they
    // copied the turns. Without it a slow write of an older copy could land after a newer one and
    // bring back a conversation that reset() had cleared.
    base::MutexLock order(st.saveMu);
    std::vector<storedTurn> stored;
    {
        // The state lock covers the copy only; painting and typing go on while the file service
        // works.
        base::MutexLock lock(st.mu);
        stored.reserve(st.turns.size());
        for (const dezaru::Turn& t : st.turns) stored.push_back({t.Role, t.Text});
    }
    // An empty conversation is stored as null.
    auto text = stored.empty() ? base::Result<std::string>(std::string("null"))
                               : base::json::Marshal(stored);
    if (!text.ok()) return;
    // A conversation that could not be written stays in the window; the next save tries again.
    [[maybe_unused]] const bool written = writeFile(kConversationFile, text.value());
}

// The common end of a question, whether it was answered, broke off, had no key or never started.
// An answer and an error can come together: "half an ans" with an error is kept as a turn while
// the error is shown. Only an empty answer undoes the question.
void finish(chatState& st, std::string answer, std::string errText) {
    {
        base::MutexLock lock(st.mu);
        // Taking the callback out of the state leaves a later stop() with nothing to call.
        if (auto cancel = std::exchange(st.cancel, nullptr)) cancel();
        st.busy = false;
        st.pending.clear();
        st.dirty = true;
        st.msgErr = !errText.empty();
        st.msg = std::move(errText);
        if (!answer.empty()) {
            st.turns.push_back({"assistant", std::move(answer)});
        } else if (!st.turns.empty() && st.turns.back().Role == "user") {
            // Nothing came back: the question goes back into the input line to be sent again.
            st.entry = std::move(st.turns.back().Text);
            st.turns.pop_back();
        }
    }
    save(st);
}

chatApp::chatApp(chatDeps deps) : deps_(std::move(deps)) {}

chatApp::~chatApp() {
    // The cancel goes out before the tasks are handed over, so a request in flight is told to end.
    // The tasks share ownership of the state, which therefore outlives this object if they need
    // it.
    stop();
    base::Retire(std::move(tasks_));
}

void chatApp::draw(wm::Canvas& c) {
    const int w = c.W, h = c.H;
    c.Fill(deskenv::ColBg);
    std::vector<dezaru::Turn> turns;
    std::string pending, msg, entry;
    bool busy = false, msgErr = false, canvas = false;
    {
        // Everything is copied in one locked section and painted afterwards, so the streaming task
        // waits only for the copy. `dirty` is cleared together with the copy: a piece that arrives
        // later sets it again and gets its own paint.
        base::MutexLock lock(st->mu);
        turns = st->turns;
        pending = st->pending;
        busy = st->busy;
        msg = st->msg;
        msgErr = st->msgErr;
        entry = st->entry;
        canvas = st->canvas;
        st->dirty = false;
    }
    const CodeBlock block = LastCode(turns, pending);
    // The width of the code pane, 0 when there is none. It takes 42 percent of the window but
    // needs 200 pixels: 820 gives 344, 480 gives 201, and 400 gives 168, which is too narrow.
    int p = 0;
    if (canvas && block.Found && w * 42 / 100 >= 200) p = w * 42 / 100;

    // The title bar.
    c.FillRect(0, 0, w, 26, deskenv::ColPanel);
    c.Text(10, 9, "Brol", deskenv::ColText, 1);
    if (busy) {
        const std::string_view state = pending.empty() ? "thinking…" : "answering…";
        // Right-aligned by characters, not bytes, since the ellipsis is several bytes but one
        // column. "thinking…" is 9 characters, so at 820 pixels it starts at 820 - 72 - 10 = 738.
        const int x = w - kCharW * static_cast<int>(base::utf8::RuneCount(state)) - 10;
        c.Text(x, 9, state, deskenv::ColAccent, 1);
    }
    c.FillRect(0, 25, w, 1, deskenv::ColLine);

    // The transcript.
    const std::vector<Line> rows = Transcript(turns, pending, (w - p - 20) / kCharW);
    const int count = static_cast<int>(rows.size());
    // The 72 pixels are the 30 above the first row and the 42 of the input bar; a height of 560
    // leaves 488 / 11 = 44 rows.
    const int visible = std::max((h - 72) / kRowH, 1);
    int first = 0;
    {
        base::MutexLock lock(st->mu);
        // The number of rows is known only here, so following the end and the upper scroll limit
        // are both settled at the paint. The clamped value is stored back, so the next step up
        // starts from what is on screen.
        if (st->follow) st->scroll = count - visible;
        st->scroll = clampScroll(st->scroll, count, visible);
        first = st->scroll;
    }
    if (rows.empty()) {
        c.Text(12, 34, "Ask Brol anything about this box.", deskenv::ColMuted, 1);
        c.Text(12, 46, "Code answers land on a canvas you can save.", deskenv::ColAccent, 1);
    }
    for (int j = 0; j < visible && first + j < count; j++) {
        const Line& row = rows[static_cast<size_t>(first + j)];
        uint32_t color = deskenv::ColText;
        if (row.Label) {
            color = deskenv::ColMuted;
        } else if (row.Code) {
            color = deskenv::ColGood;
        } else if (row.Role == "user") {
            color = deskenv::ColAccent;
        }
        c.Text(10, 30 + kRowH * j, row.Text, color, 1);
    }

    if (p > 0) drawCanvas(c, p, block);

    // The input bar.
    c.FillRect(0, h - 42, w, 42, deskenv::ColPanel);
    c.FillRect(0, h - 42, w, 1, deskenv::ColLine);
    const int status = (w - 20) / kCharW;
    if (msg.empty()) {
        c.Text(10, h - 34, deskenv::TruncHard(kHelpText, status), deskenv::ColMuted, 1);
    } else {
        c.Text(10, h - 34, deskenv::TruncHard(msg, status),
               msgErr ? deskenv::ColBad : deskenv::ColGood, 1);
    }
    c.Text(10, h - 20, ">", deskenv::ColAccent, 1);
    // The text starts at 26 and keeps a margin of 10; one more column is left for the cursor. At
    // 200 pixels that is 164 / 8 = 20 columns, 19 of them for text.
    const int room = (w - 36) / kCharW;
    std::string_view shown;
    if (room > 1) shown = lastChars(entry, static_cast<size_t>(room - 1));
    c.Text(26, h - 20, shown, deskenv::ColText, 1);
    // Pasted text may hold line feeds, so the cursor stands after the longest line rather than
    // after the total count.
    c.FillRect(26 + kCharW * longestLine(shown), h - 20, 7, 8, deskenv::ColAccent);
}

void chatApp::drawCanvas(wm::Canvas& c, int p, const CodeBlock& block) {
    const int w = c.W, h = c.H;
    const int x0 = w - p;
    c.FillRect(x0, 26, 1, h - 68, deskenv::ColLine);
    const std::vector<std::string_view> lines = splitAtLineFeeds(block.Code);
    const int count = static_cast<int>(lines.size());
    // Code starts at 43 and the input bar takes 42, hence 85. A height of 300 shows 215 / 11 = 19
    // lines.
    const int visible = std::max((h - 85) / kRowH, 1);
    int first = 0;
    {
        base::MutexLock lock(st->mu);
        st->canScr = clampScroll(st->canScr, count, visible);
        first = st->canScr;
    }
    std::string heading = block.Tag.empty() ? "canvas" : "canvas - " + block.Tag;
    // The counter names the last line shown. With 80 lines and 19 visible, the clamp stops `first`
    // at 61, so it ends at 80/80.
    if (count > visible) heading += base::Sprintf(" - %d/%d", first + visible, count);
    const int width = std::max((p - 20) / kCharW, 0);
    c.Text(x0 + 10, 30, deskenv::Trunc(heading, width), deskenv::ColGood, 1);
    for (int i = 0; i < visible && first + i < count; i++) {
        c.Text(x0 + 10, 43 + kRowH * i,
               deskenv::Trunc(lines[static_cast<size_t>(first + i)], width), deskenv::ColText, 1);
    }
}

void chatApp::key(const input::Event& ev) {
    if (ev.Type != input::kEvKey) return;
    // The modifiers are handled before the press check because their release has to be seen too.
    switch (ev.Code) {
        case kKeyLeftCtrl:
        case kKeyRightCtrl: {
            base::MutexLock lock(st->mu);
            st->ctrl = ev.Value != 0;
            st->dirty = true;
            return;
        }
        case input::kKeyLeftShift:
        case input::kKeyRightShift: {
            base::MutexLock lock(st->mu);
            st->shift = ev.Value != 0;
            st->dirty = true;
            return;
        }
        default:
            break;
    }
    // Every other key acts on a press only: holding a key types it once.
    if (ev.Value != 1) return;
    bool ctrl = false, shift = false;
    {
        // The flags are copied out and the lock let go, since saveCanvas(), reset() and send()
        // take it themselves.
        base::MutexLock lock(st->mu);
        ctrl = st->ctrl;
        shift = st->shift;
    }
    if (ctrl) {
        if (ev.Code == kKeyS) saveCanvas();
        if (ev.Code == kKeyN) reset();
        return;
    }
    switch (ev.Code) {
        case input::kKeyEsc:
            stop();
            return;
        case input::kKeyEnter:
        case input::kKeyKPEnter:
            send();
            return;
        case input::kKeyUp:
        case input::kKeyDown: {
            const int d = ev.Code == input::kKeyUp ? -1 : 1;
            if (!shift) {
                scrollBy(d);
                return;
            }
            base::MutexLock lock(st->mu);
            // Only the lower bound is kept here; drawCanvas() knows the line count and applies the
            // upper one.
            st->canScr = std::max(st->canScr + d, 0);
            st->dirty = true;
            return;
        }
        default:
            break;
    }
    base::MutexLock lock(st->mu);
    switch (ev.Code) {
        case input::kKeyBackspace:
            // Nothing was removed, so the message stays and no paint is asked for.
            if (st->entry.empty()) return;
            dropLastRune(st->entry);
            st->msg.clear();
            st->dirty = true;
            return;
        case input::kKeyTab:
            st->canvas = !st->canvas;
            st->dirty = true;
            return;
        default:
            break;
    }
    const auto [ch, has] = input::Rune(ev.Code, shift);
    if (!has) return;
    base::utf8::AppendRune(st->entry, ch);
    st->msg.clear();
    st->dirty = true;
}

void chatApp::scrollBy(int d) {
    base::MutexLock lock(st->mu);
    st->scroll = std::max(st->scroll + d, 0);
    // A step down brings the newest rows back at the next paint; a step up leaves them.
    st->follow = d > 0;
    st->dirty = true;
}

void chatApp::paste(const std::string& text) {
    base::MutexLock lock(st->mu);
    st->entry += text;
    st->msg.clear();
    st->dirty = true;
}

std::string chatApp::copyCanvas() {
    base::MutexLock lock(st->mu);
    return LastCode(st->turns, st->pending).Code;
}

bool chatApp::needsRedraw() {
    base::MutexLock lock(st->mu);
    return st->dirty;
}

void chatApp::send() {
    std::vector<dezaru::Turn> turns;
    // Shared by the cancel callback in the state and by the task, so it lasts as long as either
    // needs it.
    auto stopToken = std::make_shared<base::CancelToken>();
    {
        base::MutexLock lock(st->mu);
        // The check and the setting of `busy` share one locked section, which keeps questions to
        // one at a time.
        if (st->busy) return;
        std::string question(base::strconv::TrimSpace(st->entry));
        if (question.empty()) return;
        st->turns.push_back({"user", std::move(question)});
        st->entry.clear();
        st->msg.clear();
        st->msgErr = false;
        st->busy = true;
        st->follow = true;
        st->pending.clear();
        st->canScr = 0;
        st->dirty = true;
        st->cancel = [stopToken] { stopToken->Cancel(); };
        turns = st->turns;
    }
    auto started = base::Task::Start(
        "dezaru-chat",
        [st = st, deps = deps_, turns = std::move(turns), stopToken](base::CancelToken& task) {
            const std::string key = deps.loadKey();
            if (key.empty()) {
                finish(*st, "", std::string(kNoKeyMessage));
                return;
            }
            // The question is on file before it is sent.
            save(*st);
            // The task's own stop (the window dropped) stops the request too.
            const base::CancelToken::CallbackId linked =
                task.OnCancel([stopToken] { stopToken->Cancel(); });
            // Pieces collect in `pending` only for display. The turn is made from the whole text
            // in the reply, and finish() clears `pending`.
            dezaru::Reply reply = deps.converse(stopToken.get(), key, kSystemPrompt, turns,
                                                [&st](std::string_view piece) {
                                                    base::MutexLock lock(st->mu);
                                                    st->pending += piece;
                                                    st->follow = true;
                                                    st->dirty = true;
                                                });
            task.RemoveCallback(linked);
            finish(*st, std::move(reply.Text), reply.Err ? reply.Err->Message() : std::string());
        });
    if (!started.ok()) {
        // Without this `busy` would stay set, and both send() and reset() would refuse from then
        // on.
        finish(*st, "", started.error().Message());
        return;
    }
    // Questions that have ended are joined here, so the list holds at most the one going.
    std::vector<base::Task> going;
    for (base::Task& t : tasks_) {
        if (t.Done()) {
            t.Join();
        } else {
            going.push_back(std::move(t));
        }
    }
    going.push_back(std::move(started).release_value());
    tasks_ = std::move(going);
}

void chatApp::stop() {
    std::function<void()> cancel;
    {
        base::MutexLock lock(st->mu);
        cancel = st->cancel;
    }
    // Called on a copy and outside the lock, so what the cancel sets off does not find `mu` held.
    // The state is left to finish(), which runs when the request returns.
    if (cancel) cancel();
}

void chatApp::reset() {
    {
        base::MutexLock lock(st->mu);
        // An answer still on its way would otherwise be appended to the new, empty conversation.
        if (st->busy) return;
        st->turns.clear();
        st->pending.clear();
        st->entry.clear();
        st->msg = std::string(kNewConversation);
        st->msgErr = false;
        st->scroll = 0;
        st->canScr = 0;
        st->follow = true;
        st->dirty = true;
    }
    save(*st);
}

void chatApp::saveCanvas() {
    CodeBlock block;
    {
        base::MutexLock lock(st->mu);
        // The pending answer counts too, so code can be saved while it is still streaming. The
        // copy lets the write run without the lock.
        block = LastCode(st->turns, st->pending);
        if (!block.Found) {
            st->msg = std::string(kNothingOnCanvas);
            st->msgErr = true;
            st->dirty = true;
            return;
        }
    }
    const std::string path = std::string(kCanvasFile) + canvasExt(block.Tag);
    const bool written = writeFile(path, block.Code);
    base::MutexLock lock(st->mu);
    st->msg = (written ? "saved " : "could not write ") + path;
    st->msgErr = !written;
    st->dirty = true;
}

void chatApp::waitIdle() {
    // The ended tasks stay in the list until the next send() drops them.
    for (base::Task& t : tasks_) t.Join();
}

builtChat buildChat(chatDeps deps) {
    builtChat b;
    b.app = std::make_shared<chatApp>(std::move(deps));
    std::shared_ptr<chatApp> app = b.app;
    {
        std::vector<dezaru::Turn> turns = load();
        base::MutexLock lock(app->st->mu);
        app->st->turns = std::move(turns);
    }
    auto w = std::make_unique<wm::Window>();
    w->X = 70;
    w->Y = 40;
    w->W = 820;
    w->H = 560;
    w->Title = "Brol";
    w->Animated = true;
    // Each callback that uses the app holds a shared pointer to it, so the window alone keeps it
    // alive.
    w->Draw = [app](wm::Canvas& c) { app->draw(c); };
    w->OnKey = [app](const input::Event& ev) { app->key(ev); };
    w->OnScroll = [app](int n) { app->scrollBy(3 * n); };
    w->OnClick = [](int, int) {};
    w->OnPaste = [app](const std::string& text) { app->paste(text); };
    w->OnCopy = [app] { return app->copyCanvas(); };
    w->NeedsRedraw = [app] { return app->needsRedraw(); };
    // Closing stops the answer in flight; its task ends on its own and saves what came.
    w->OnClose = [app] { app->stop(); };
    b.window = std::move(w);
    return b;
}

}  // namespace internal

std::unique_ptr<wm::Window> New() {
    // Only the window is handed out; once it is destroyed the last reference to the app goes, and
    // its destructor stops a running answer.
    return internal::buildChat({}).window;
}

}  // namespace zelko::dezaruchat
