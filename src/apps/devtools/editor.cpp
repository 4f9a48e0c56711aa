/*
 * Runs a script editor window: a text widget above, and below it a pane for script output and the
 * model's answers. key() sends keys to the question prompt while it is open and otherwise to the
 * widget, whose hooks lead to save(), run() and assist(). Scripts and questions run on background
 * tasks that report through `shared`, which draw() copies and shows. edMu guards the widget and
 * shared->mu guards that exchange. The hooks may take shared->mu while key() holds edMu, so edMu
 * must not be taken while shared->mu is held.
 */
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "apps/devtools/devtools.h"
#include "apps/devtools/internal/editor.h"
#include "base/strconv.h"
#include "base/utf8.h"
#include "core/svc/fshost/client.h"
#include "desktop/deskenv/deskenv.h"
#include "desktop/ui/ui.h"
#include "hid/input/keys.h"

namespace zelko::devtools {

namespace internal {

namespace {

// The height of the output pane below the text.
constexpr int kPaneH = 120;
constexpr int kLineStep = 11;

// Drops the last UTF-8 sequence of `s`: its lead byte and the continuation bytes after it.
void dropLastRune(std::string& s) {
    if (s.empty()) return;
    // For "aé", bytes 61 C3 A9, the loop steps back over A9 and stops at C3, and the erase leaves
    // "a". The empty string has to return first, as size() - 1 would wrap around.
    size_t i = s.size() - 1;
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) i--;
    s.erase(i);
}

constexpr uint16_t kKeyLeftCtrl = 29, kKeyRightCtrl = 97;

bool isModifier(uint16_t code) {
    return code == kKeyLeftCtrl || code == kKeyRightCtrl || code == input::kKeyLeftShift ||
           code == input::kKeyRightShift;
}

// What a finished run shows.
std::string runText(const lang::RunOutput& out) {
    // Trimming serves only this test; other output keeps its leading and trailing blanks.
    if (base::strconv::TrimSpace(out.text).empty()) return "(no output)";
    return out.text;
}

}  // namespace

// The order of the tests is the priority: an open prompt hides a run, and a run hides an answer in
// progress. fire() empties the output, so "thinking" turns into "answering" once a first piece has
// arrived.
statusLine statusOf(const editorView& v) {
    if (v.asking) {
        return {"Ask Brol (Enter send · Esc cancel):", kAccentBlue, "> " + v.askBuf + "_"};
    }
    if (v.running) return {"running…   (Esc stop)", kAccentBlue, ""};
    if (v.busy) {
        return {v.output.empty() ? "Brol is thinking…" : "Brol is answering…", kAccentBlue, ""};
    }
    return {"output   (Ctrl-R run · Ctrl-S save · Ctrl-K ask Brol)", ui::DimColor, ""};
}

// No newline follows the last line: {"a", "b"} gives "a\nb", and it takes an empty last line, as
// in {"a", ""}, to get "a\n".
std::string joinLines(const std::vector<std::string>& lines) {
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += lines[i];
    }
    return out;
}

editorApp::editorApp(editorDeps deps) : deps_(std::move(deps)) {
    base::MutexLock lock(edMu);
    ed = ui::NewTextEdit();
}

editorApp::~editorApp() {
    // The stop flag goes up before the task is given away, so a script still running is told to
    // end.
    cancelRun();
    base::Retire(std::move(runTask_));
    base::Retire(std::move(answers_));
}

void editorApp::load() {
    const auto caller = deskenv::Svc();
    if (caller == nullptr) return;
    // The bytes as they are: the text form of a read hides bytes that are not UTF-8.
    auto bytes = svc::FsClient(*caller).ReadBinary(kScratchFile);
    if (!bytes.ok()) return;
    // Remembers that the widget's text differs from the file's bytes; save() refuses to write
    // while this is set.
    lossy_ = !base::utf8::Valid(*bytes);
    base::MutexLock lock(edMu);
    ed->SetText(lossy_ ? base::utf8::ToValid(*bytes) : bytes.value());
}

// False while only an answer is on its way, since key() has no use of its own for Esc then.
bool editorApp::wantsEscape() {
    base::MutexLock lock(shared->mu);
    return shared->asking || shared->running;
}

void editorApp::key(const input::Event& ev) {
    bool asking = false, running = false;
    {
        // Copied out so that the lock is free again below: askKey() and the widget's hooks take it
        // themselves.
        base::MutexLock lock(shared->mu);
        asking = shared->asking;
        running = shared->running;
    }
    if (asking) {
        // Ctrl and Shift still reach the widget, which types nothing for them: a Ctrl-K
        // whose Ctrl is let go while the prompt is open must not leave the widget thinking
        // Ctrl is held.
        if (isModifier(ev.Code)) {
            base::MutexLock lock(edMu);
            ed->Key(ev);
        }
        askKey(ev);
        return;
    }
    // Reached only with the prompt closed, so during a run the first Esc closes an open prompt and
    // a second one stops the script.
    if (running && ev.Value == 1 && ev.Code == input::kKeyEsc) {
        cancelRun();
        return;
    }
    base::MutexLock lock(edMu);
    ed->Key(ev);
}

void editorApp::save(const std::vector<std::string>& lines) {
    if (lossy_) {
        base::MutexLock lock(shared->mu);
        shared->output = std::string(kScratchFile) +
                         " is not valid UTF-8 text: not saved, so that its other bytes are kept";
        shared->ok = false;
        shared->dirty = true;
        return;
    }
    const auto caller = deskenv::Svc();
    if (caller == nullptr) return;
    // A failed save is not reported: the buffer stays as it is and a later Ctrl-S tries again.
    [[maybe_unused]] const bool saved =
        svc::FsClient(*caller).WriteFile(kScratchFile, joinLines(lines)).ok();
}

void editorApp::run(const std::vector<std::string>& lines) {
    {
        base::MutexLock lock(shared->mu);
        // One run at a time: Ctrl-R while a script runs does nothing (Esc stops it).
        if (shared->running) return;
        // Set before the task starts. Set afterwards, it could overwrite the false of a script
        // that had already ended, and no further run would be accepted.
        shared->running = true;
        shared->dirty = true;
    }
    base::Retire(std::move(runTask_));
    // Each run gets a new flag, as one that Esc had already set would stop the next script at
    // once. The task shares ownership, so limits.interrupt stays valid after runStop_ moves on to
    // another run.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto started = base::Task::Start(
        "editor-run", [shared = shared, stop, source = joinLines(lines), run = deps_.run,
                       limit = deps_.runLimit](base::CancelToken& token) {
            lang::RunLimits limits;
            limits.timeLimit = limit;
            limits.interrupt = stop.get();
            // Closing the window stops the run too.
            limits.shouldStop = [&token] { return token.IsCanceled(); };
            const lang::RunOutput out = run(source, limits);
            base::MutexLock lock(shared->mu);
            shared->output = runText(out);
            shared->ok = out.ok;
            shared->running = false;
            shared->dirty = true;
        });
    if (!started.ok()) {
        base::MutexLock lock(shared->mu);
        shared->output = "error: " + started.error().Message();
        shared->ok = false;
        // Without this reset a failed start would block every later run.
        shared->running = false;
        return;
    }
    runStop_ = std::move(stop);
    runTask_ = std::move(started).release_value();
}

// Raises the flag and does not wait: the status stays at "running" until the task itself clears
// it. Before the first run there is no flag.
void editorApp::cancelRun() {
    if (runStop_) runStop_->store(true);
}

void editorApp::assist() {
    base::MutexLock lock(shared->mu);
    shared->asking = true;
    shared->askBuf.clear();
    shared->dirty = true;
}

void editorApp::askKey(const input::Event& ev) {
    // Handled before the press filter below, because the release must be seen too, or Shift would
    // seem held for the rest of the question.
    if (ev.Code == input::kKeyLeftShift || ev.Code == input::kKeyRightShift) {
        base::MutexLock lock(shared->mu);
        shared->askShift = ev.Value != 0;
        return;
    }
    if (ev.Value != 1) return;
    switch (ev.Code) {
        case input::kKeyEsc: {
            base::MutexLock lock(shared->mu);
            shared->asking = false;
            shared->askBuf.clear();
            shared->dirty = true;
            return;
        }
        case input::kKeyBackspace: {
            base::MutexLock lock(shared->mu);
            dropLastRune(shared->askBuf);
            shared->dirty = true;
            return;
        }
        // fire() locks shared->mu itself, so this case must not hold it.
        case input::kKeyEnter:
            fire();
            return;
        default:
            break;
    }
    base::MutexLock lock(shared->mu);
    const auto [ch, has] = input::Rune(ev.Code, shared->askShift);
    if (!has) return;
    base::utf8::AppendRune(shared->askBuf, ch);
    shared->dirty = true;
}

void editorApp::fire() {
    std::string question;
    {
        base::MutexLock lock(shared->mu);
        question = std::string(base::strconv::TrimSpace(shared->askBuf));
        // The prompt closes even for a blank question; the return below then leaves the old output
        // in place.
        shared->asking = false;
        shared->askBuf.clear();
        shared->dirty = true;
        if (question.empty()) return;
        shared->busy = true;
        shared->output.clear();
        shared->ok = true;
    }
    std::string contents;
    {
        base::MutexLock lock(edMu);
        contents = joinLines(ed->Lines);
    }
    startAnswer(std::move(question), std::move(contents));
}

void editorApp::startAnswer(std::string question, std::string contents) {
    // The task captures what it needs and not the editor itself, so it does not rely on the editor
    // still being there when the reply comes.
    auto started =
        base::Task::Start("editor-ask", [shared = shared, loadKey = deps_.loadKey,
                                         converse = deps_.converse, question = std::move(question),
                                         contents = std::move(contents)](base::CancelToken& token) {
            std::string result;
            bool ok = false;
            const std::string key = loadKey();
            if (key.empty()) {
                result = std::string(kNoKeyText);
            } else {
                const std::vector<dezaru::Turn> turns = {
                    {"user", "File contents:\n\n" + contents + "\n\nQuestion: " + question}};
                dezaru::Reply reply =
                    converse(&token, key, kAskSystemPrompt, turns, [&](std::string_view piece) {
                        base::MutexLock lock(shared->mu);
                        shared->output += piece;
                        shared->dirty = true;
                    });
                if (reply.Err) {
                    result = "error: " + reply.Err->Message();
                } else {
                    result = std::move(reply.Text);
                    ok = true;
                }
            }
            base::MutexLock lock(shared->mu);
            shared->busy = false;
            // The whole reply replaces what was streamed.
            shared->output = std::move(result);
            shared->ok = ok;
            shared->dirty = true;
        });
    if (!started.ok()) {
        base::MutexLock lock(shared->mu);
        shared->busy = false;
        shared->output = "error: " + started.error().Message();
        shared->ok = false;
        return;
    }
    // Answers that have ended are joined here, so the list holds only those still going.
    std::vector<base::Task> going;
    for (base::Task& t : answers_) {
        // Done() is asked first so that Join() does not hold up the caller for an answer still in
        // progress.
        if (t.Done()) {
            t.Join();
        } else {
            going.push_back(std::move(t));
        }
    }
    going.push_back(std::move(started).release_value());
    answers_ = std::move(going);
}

editorView editorApp::view() {
    base::MutexLock lock(shared->mu);
    return editorView{shared->asking,  shared->askBuf, shared->busy,
                      shared->running, shared->output, shared->ok};
}

bool editorApp::needsRedraw() {
    base::MutexLock lock(shared->mu);
    return shared->dirty || shared->busy || shared->running;
}

void editorApp::draw(wm::Canvas& c) {
    const int w = c.W, h = c.H;
    c.Fill(ui::BgColor);
    {
        base::MutexLock lock(edMu);
        ed->SetRect(0, 0, w, h - kPaneH);
        ed->Draw(c);
    }
    c.FillRect(0, h - kPaneH, w, 1, ui::DimColor);

    editorView v;
    {
        base::MutexLock lock(shared->mu);
        v = editorView{shared->asking,  shared->askBuf, shared->busy,
                       shared->running, shared->output, shared->ok};
        // Cleared under the same lock as the copy: a piece that arrives right afterwards sets it
        // again and gets its own redraw. Clearing it later could lose that change.
        shared->dirty = false;
    }
    const statusLine s = statusOf(v);
    c.Text(6, h - 115, s.text, s.color, 1);
    if (v.asking) c.Text(6, h - 102, s.prompt, ui::TextColor, 1);

    const Color color = v.ok ? ui::TextColor : kErrorRed;
    // Without the prompt, rows run from h - 98 in steps of 11 to h - 21, eight in all. The prompt
    // moves the start down to h - 86, which leaves seven. Further lines are not drawn.
    int y = v.asking ? h - 86 : h - 98;
    size_t start = 0;
    while (y <= h - 12) {
        // On the last line find() gives npos, so the count end - start exceeds what is left and
        // substr cuts it to the rest.
        const size_t end = v.output.find('\n', start);
        c.Text(6, y, std::string_view(v.output).substr(start, end - start), color, 1);
        if (end == std::string::npos) break;
        start = end + 1;
        y += kLineStep;
    }
}

std::string editorApp::copy() {
    base::MutexLock lock(edMu);
    return ed->CopyLine();
}

void editorApp::paste(const std::string& text) {
    base::MutexLock lock(edMu);
    ed->Paste(text);
}

// Waits without cancelling, so a script still running goes on until it ends or meets one of its
// limits.
void editorApp::waitIdle() {
    runTask_.Join();
    for (base::Task& t : answers_) t.Join();
}

builtEditor buildEditor(editorDeps deps) {
    builtEditor b;
    b.app = std::make_shared<editorApp>(std::move(deps));
    std::shared_ptr<editorApp> app = b.app;
    app->load();
    {
        // The hooks hold the record weakly: the widget belongs to it.
        std::weak_ptr<editorApp> weak = app;
        base::MutexLock lock(app->edMu);
        app->ed->OnSave = [weak](const std::vector<std::string>& lines) {
            if (auto a = weak.lock()) a->save(lines);
        };
        app->ed->OnRun = [weak](const std::vector<std::string>& lines) {
            if (auto a = weak.lock()) a->run(lines);
        };
        app->ed->OnAssist = [weak](const std::vector<std::string>&) {
            if (auto a = weak.lock()) a->assist();
        };
    }
    auto w = std::make_unique<wm::Window>();
    w->X = 90;
    w->Y = 50;
    w->W = 720;
    w->H = 500;
    w->Title = "Editor — untitled.tv";
    w->Buffered = true;
    w->Animated = true;
    // The window's closures hold the record strongly, so it lives as long as they do, even after
    // NewEditor() drops the app handle. The widget's hooks must not do the same, or the record
    // would keep itself alive.
    w->NeedsRedraw = [app] { return app->needsRedraw(); };
    w->Draw = [app](wm::Canvas& c) { app->draw(c); };
    w->OnKey = [app](const input::Event& ev) { app->key(ev); };
    w->WantsEscape = [app] { return app->wantsEscape(); };
    w->OnClick = [](int, int) {};
    w->OnCopy = [app] { return app->copy(); };
    w->OnPaste = [app](const std::string& text) { app->paste(text); };
    b.window = std::move(w);
    return b;
}

}  // namespace internal

std::unique_ptr<wm::Window> NewEditor() {
    return internal::buildEditor({}).window;
}

}  // namespace zelko::devtools
