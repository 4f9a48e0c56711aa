#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "apps/devtools/devtools.h"
#include "apps/devtools/internal/editor.h"
#include "base/sync.h"
#include "core/svc/fshost/fshost.h"
#include "core/svc/proto.h"
#include "desktop/deskenv/deskenv.h"
#include "desktop/ui/ui.h"
#include "desktop/ui/ui_testing.h"

namespace zelko::devtools::internal {
namespace {

using namespace std::chrono_literals;
using ui::testing::KeyEvent;

constexpr uint16_t kEsc = 1, kK = 37, kA = 30, kH = 35, kI = 23, kSpace = 57;
constexpr uint16_t kEnter = 28, kBackspace = 14, kLeftShift = 42, kLeftCtrl = 29, kR = 19, kS = 31;

// An editor over an in-memory file host, with the model and the runner replaceable.
class Editor : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(host_->EnsureDir("/tmp").ok());
        deskenv::SetSvc(std::make_shared<svc::DirectCaller>(*host_));
    }
    void TearDown() override {
        if (app) app->waitIdle();
        deskenv::SetSvc(nullptr);
    }

    void open() { open(fakeModel()); }
    void open(editorDeps deps) {
        auto b = buildEditor(std::move(deps));
        app = b.app;
        window = std::move(b.window);
    }
    // A model that answers with the question it was given, and counts its calls.
    editorDeps fakeModel() {
        editorDeps d;
        d.loadKey = [] { return std::string("sk-test"); };
        d.converse = [this](const base::CancelToken*, std::string_view key, std::string_view system,
                            const std::vector<dezaru::Turn>& turns, const dezaru::TextFn&) {
            calls++;
            lastKey = std::string(key);
            lastSystem = std::string(system);
            lastTurns = turns;
            return dezaru::Reply{"the answer", std::nullopt};
        };
        return d;
    }

    void press(uint16_t code) { window->OnKey(KeyEvent(code, 1)); }
    void release(uint16_t code) { window->OnKey(KeyEvent(code, 0)); }
    void ctrl(uint16_t code) {
        press(kLeftCtrl);
        press(code);
        release(code);
        release(kLeftCtrl);
    }
    std::vector<std::string> lines() {
        base::MutexLock lock(app->edMu);
        return app->ed->Lines;
    }
    void setText(std::string_view text) {
        base::MutexLock lock(app->edMu);
        app->ed->SetText(text);
    }
    std::optional<std::string> file(const std::string& path) {
        std::optional<std::string> got;
        auto r = host_->ScanFile(path, [&](std::string_view b) { got = std::string(b); });
        if (!r.ok()) return std::nullopt;
        return got;
    }

    std::unique_ptr<svc::FsHost> host_ = svc::NewFsHost();
    std::shared_ptr<editorApp> app;
    std::unique_ptr<wm::Window> window;
    std::atomic<int> calls{0};
    std::string lastKey, lastSystem;
    std::vector<dezaru::Turn> lastTurns;
};

TEST_F(Editor, WindowAndTheScratchFile) {
    ASSERT_TRUE(host_->EnsureFile(std::string(kScratchFile), "x = 1\n\tsay(x)").ok());
    open();
    EXPECT_EQ(lines(), (std::vector<std::string>{"x = 1", "    say(x)"}));
    EXPECT_EQ(window->Title, "Editor — untitled.tv");
    EXPECT_EQ((std::vector<int>{window->X, window->Y, window->W, window->H}),
              (std::vector<int>{90, 50, 720, 500}));
    EXPECT_TRUE(window->Buffered);
    EXPECT_TRUE(window->Animated);

    // Without the file, or without a file service, one empty line.
    ASSERT_TRUE(host_->root().Remove(kScratchFile).ok());
    open();
    EXPECT_EQ(lines(), std::vector<std::string>{""});
    deskenv::SetSvc(nullptr);
    open();
    EXPECT_EQ(lines(), std::vector<std::string>{""});
}

TEST_F(Editor, CtrlSWritesTheLinesWithoutAFinalBreak) {
    open();
    setText("a = 1\n\nsay(a)");
    ctrl(kS);
    EXPECT_EQ(file(std::string(kScratchFile)), "a = 1\n\nsay(a)");
    // A last empty line is a final break in the file, the only one.
    setText("b\n");
    ctrl(kS);
    EXPECT_EQ(file(std::string(kScratchFile)), "b\n");
}

// A scratch file that is not UTF-8 is shown with U+FFFD for its bad bytes and never saved over.
TEST_F(Editor, AScratchFileThatIsNotUTF8IsNeverSavedOver) {
    const std::string latin1 = "say(\"caf\xE9\")";
    ASSERT_TRUE(host_->EnsureFile(std::string(kScratchFile), latin1).ok());
    open();
    EXPECT_EQ(lines(), std::vector<std::string>{"say(\"caf\uFFFD\")"});
    ctrl(kS);
    EXPECT_EQ(file(std::string(kScratchFile)), latin1);
    const editorView v = app->view();
    EXPECT_EQ(v.output,
              "/tmp/untitled.tv is not valid UTF-8 text: not saved, so that its other bytes are "
              "kept");
    EXPECT_FALSE(v.ok);
}

TEST_F(Editor, ThePrompt) {
    open();
    EXPECT_FALSE(window->WantsEscape());
    ctrl(kK);
    ASSERT_TRUE(app->view().asking);
    // A repeat types nothing; Shift makes capitals until it is let go.
    window->OnKey(KeyEvent(kH, 2));
    press(kLeftShift);
    press(kH);
    release(kLeftShift);
    press(kI);
    press(kSpace);
    window->OnKey(KeyEvent(kA, 2));
    EXPECT_EQ(app->view().askBuf, "Hi ");
    // Backspace removes a whole character, however many bytes it has.
    {
        base::MutexLock lock(app->shared->mu);
        app->shared->askBuf = "caf\xC3\xA9";
    }
    press(kBackspace);
    EXPECT_EQ(app->view().askBuf, "caf");
    press(kBackspace);
    EXPECT_EQ(app->view().askBuf, "ca");
    // Nothing of it reached the text.
    EXPECT_EQ(lines(), std::vector<std::string>{""});
    // Esc closes it (the window manager leaves Esc to the window meanwhile) and forgets the
    // question.
    EXPECT_TRUE(window->WantsEscape());
    press(kEsc);
    EXPECT_FALSE(app->view().asking);
    EXPECT_EQ(app->view().askBuf, "");
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(window->WantsEscape());
}

TEST_F(Editor, ABlankQuestionSendsNothing) {
    open();
    for (const std::vector<uint16_t>& typed :
         {std::vector<uint16_t>{}, std::vector<uint16_t>{kSpace, kSpace}}) {
        ctrl(kK);
        for (uint16_t k : typed) press(k);
        press(kEnter);
        const editorView v = app->view();
        EXPECT_FALSE(v.asking);
        EXPECT_FALSE(v.busy);
        EXPECT_EQ(v.output, "");
    }
    app->waitIdle();
    EXPECT_EQ(calls, 0);
}

// Ctrl let go while the prompt is open still reaches the widget: the next letter types.
TEST_F(Editor, CtrlReleasedInThePromptLeavesTheWidgetWithoutCtrl) {
    open();
    press(kLeftCtrl);
    press(kK);
    release(kK);
    release(kLeftCtrl);
    ASSERT_TRUE(app->view().asking);
    press(kEsc);
    press(kA);
    EXPECT_EQ(lines(), std::vector<std::string>{"a"});
}

TEST_F(Editor, TheQuestionCarriesTheBuffer) {
    open();
    setText("x = 1\nsay(x)");
    ctrl(kK);
    press(kH);
    press(kI);
    press(kEnter);
    app->waitIdle();
    ASSERT_EQ(calls, 1);
    EXPECT_EQ(lastKey, "sk-test");
    EXPECT_EQ(lastSystem, kAskSystemPrompt);
    ASSERT_EQ(lastTurns.size(), 1u);
    EXPECT_EQ(lastTurns[0].Role, "user");
    EXPECT_EQ(lastTurns[0].Text, "File contents:\n\nx = 1\nsay(x)\n\nQuestion: hi");
    const editorView v = app->view();
    EXPECT_EQ(v.output, "the answer");
    EXPECT_TRUE(v.ok);
    EXPECT_FALSE(v.busy);
}

TEST_F(Editor, FailuresOfTheQuestion) {
    struct Case {
        const char* name;
        std::string key;
        std::optional<std::string> err;
        std::string output;
        int calls;
    };
    const Case cases[] = {
        {"no key", "", std::nullopt, std::string(kNoKeyText), 0},
        {"model error", "sk-test", "model server: HTTP 500: down",
         "error: model server: HTTP 500: down", 1},
    };
    for (const Case& c : cases) {
        calls = 0;
        editorDeps d = fakeModel();
        d.loadKey = [&c] { return c.key; };
        d.converse = [&](const base::CancelToken*, std::string_view, std::string_view,
                         const std::vector<dezaru::Turn>&, const dezaru::TextFn& onText) {
            calls++;
            onText("partial");
            return dezaru::Reply{"partial", base::Error::New(*c.err)};
        };
        open(std::move(d));
        ctrl(kK);
        press(kH);
        press(kEnter);
        app->waitIdle();
        const editorView v = app->view();
        EXPECT_EQ(v.output, c.output) << c.name;
        EXPECT_FALSE(v.ok) << c.name;
        EXPECT_EQ(calls, c.calls) << c.name;
    }
}

// The real client behind the default hooks: the key from the file tree, and the request sent
// to the Messages API's address of DEZARU_BASE_URL (one where nothing listens: the test never
// leaves the machine).
TEST_F(Editor, TheDefaultClientReadsTheKeyFile) {
    ASSERT_EQ(::setenv("DEZARU_BASE_URL", "http://127.0.0.1:1", 1), 0);
    open(editorDeps{});
    ctrl(kK);
    press(kH);
    press(kEnter);
    app->waitIdle();
    EXPECT_EQ(app->view().output, kNoKeyText);

    ASSERT_TRUE(host_->EnsureFile("/etc/dezaru/apikey", "sk-test\n").ok());
    ctrl(kK);
    press(kH);
    press(kEnter);
    app->waitIdle();
    EXPECT_EQ(app->view().output, "error: http: connect 127.0.0.1 port 1: Connection refused");
    EXPECT_FALSE(app->view().ok);
    ::unsetenv("DEZARU_BASE_URL");
}

TEST_F(Editor, TheAnswerStreamsAndTheReplyReplacesIt) {
    base::Chan<int> streamed(1), finish(1);
    editorDeps d = fakeModel();
    d.converse = [&](const base::CancelToken*, std::string_view, std::string_view,
                     const std::vector<dezaru::Turn>&, const dezaru::TextFn& onText) {
        onText("Hel");
        onText("lo");
        EXPECT_TRUE(streamed.Send(1).ok());
        EXPECT_TRUE(finish.Recv().has_value());
        return dezaru::Reply{"Hello, world.", std::nullopt};
    };
    open(std::move(d));
    ctrl(kK);
    press(kH);
    EXPECT_EQ(statusOf(app->view()).prompt, "> h_");
    press(kEnter);
    // Asked, nothing arrived yet or some did: the busy window redraws either way.
    EXPECT_TRUE(window->NeedsRedraw());
    ASSERT_TRUE(streamed.Recv().has_value());
    editorView v = app->view();
    EXPECT_TRUE(v.busy);
    EXPECT_EQ(v.output, "Hello");
    EXPECT_EQ(statusOf(v).text, "Brol is answering…");
    v.output.clear();
    EXPECT_EQ(statusOf(v).text, "Brol is thinking…");
    ASSERT_TRUE(finish.Send(1).ok());
    app->waitIdle();
    v = app->view();
    EXPECT_FALSE(v.busy);
    EXPECT_EQ(v.output, "Hello, world.");
    EXPECT_EQ(statusOf(v).text, "output   (Ctrl-R run · Ctrl-S save · Ctrl-K ask Brol)");
}

TEST_F(Editor, RunShowsWhatTheScriptPrinted) {
    struct Case {
        const char* src;
        const char* output;
        bool ok;
    };
    const Case cases[] = {
        {"x = 1", "(no output)", true},
        {"print('   ')", "(no output)", true},
        {"print('one')\nprintln('two')", "one\ntwo\n", true},
        {"print('so far'); throw 'x'", "so far\nthrow: x", false},
    };
    open();
    for (const Case& c : cases) {
        setText(c.src);
        ctrl(kR);
        app->waitIdle();
        const editorView v = app->view();
        EXPECT_EQ(v.output, c.output) << c.src;
        EXPECT_EQ(v.ok, c.ok) << c.src;
        EXPECT_FALSE(v.running) << c.src;
    }
}

// The script runs on a task of its own: the key returns while it runs, Esc stops it, and a
// second Ctrl-R meanwhile starts nothing.
TEST_F(Editor, TheRunIsATaskThatEscStops) {
    std::atomic<int> runs{0};
    editorDeps d = fakeModel();
    d.run = [&](std::string_view source, const lang::RunLimits& limits) {
        runs++;
        return lang::runBuffer(source, limits);
    };
    open(std::move(d));
    setText("while true { }");
    ctrl(kR);
    editorView v = app->view();
    EXPECT_TRUE(v.running);
    EXPECT_EQ(statusOf(v).text, "running…   (Esc stop)");
    EXPECT_TRUE(window->NeedsRedraw());
    ctrl(kR);
    // Esc goes to the run, not to the text, nor does it close the window.
    EXPECT_TRUE(window->WantsEscape());
    press(kEsc);
    app->waitIdle();
    EXPECT_FALSE(window->WantsEscape());
    v = app->view();
    EXPECT_FALSE(v.running);
    EXPECT_EQ(v.output, "interrupted");
    EXPECT_FALSE(v.ok);
    EXPECT_EQ(runs, 1);
}

TEST_F(Editor, TheRunStopsAtItsTimeLimit) {
    editorDeps d = fakeModel();
    d.runLimit = 100ms;
    open(std::move(d));
    setText("while true { }");
    ctrl(kR);
    app->waitIdle();
    EXPECT_EQ(app->view().output, "time limit of 100ms exceeded");
    EXPECT_FALSE(app->view().ok);
}

// Closing the window while a script runs stops the script and waits for nothing.
TEST_F(Editor, ClosingDuringARunDoesNotWait) {
    open();
    setText("while true { }");
    ctrl(kR);
    ASSERT_TRUE(app->view().running);
    std::weak_ptr<editorShared> shared = app->shared;
    const auto start = std::chrono::steady_clock::now();
    window.reset();
    app.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    // The reaper joins the stopped run, which lets go of the shared record.
    for (int i = 0; i < 500 && !shared.expired(); i++) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(shared.expired());
}

TEST_F(Editor, CopyAndPaste) {
    open();
    window->OnPaste("one\ntwo");
    EXPECT_EQ(lines(), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(window->OnCopy(), "two");
}

TEST_F(Editor, DrawShowsTheOutputInItsColour) {
    open();
    ui::testing::Screen s(400, 300);
    // The pane starts below a line across at H − 120.
    window->Draw(s.canvas);
    EXPECT_EQ(ui::testing::PixelAt(*s.fb, 200, 300 - 120), ui::DimColor);
    EXPECT_FALSE(window->NeedsRedraw());

    setText("throw 'bad'");
    ctrl(kR);
    app->waitIdle();
    EXPECT_TRUE(window->NeedsRedraw());
    window->Draw(s.canvas);
    EXPECT_FALSE(window->NeedsRedraw());
    // The error in red on the first output row of the pane (the text above has colours of
    // its own).
    const auto paneRed = [&] {
        std::vector<ui::testing::Point> out;
        for (const auto& p : ui::testing::PixelsOf(*s.fb, kErrorRed))
            if (p.second > 300 - 120) out.push_back(p);
        return out;
    };
    ASSERT_FALSE(paneRed().empty());
    for (const auto& [x, y] : paneRed()) {
        EXPECT_GE(y, 300 - 98);
        EXPECT_LT(y, 300 - 98 + 8);
    }

    // While asking: the prompt's title in blue, the output moved down.
    ctrl(kK);
    window->Draw(s.canvas);
    const auto blue = ui::testing::PixelsOf(*s.fb, kAccentBlue);
    ASSERT_FALSE(blue.empty());
    bool titleRow = false;
    for (const auto& [x, y] : blue) titleRow |= y >= 300 - 115 && y < 300 - 107;
    EXPECT_TRUE(titleRow);
    ASSERT_FALSE(paneRed().empty());
    for (const auto& [x, y] : paneRed()) EXPECT_GE(y, 300 - 86);
}

}  // namespace
}  // namespace zelko::devtools::internal
