/*
 * Drives the chat window through its callbacks, over an in-memory file host and with a scripted
 * model in place of the real one. A test opens a window, presses keys or sets the state under its
 * lock, and waits for the task with waitIdle() before it compares the turns, the message and the
 * conversation file. Tests that look at a question still in flight hold the model or a file write
 * at a known point with channels. The painting tests draw onto a screen of their own and compare
 * pixels.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "apps/dezaruchat/dezaruchat.h"
#include "apps/dezaruchat/internal/chat.h"
#include "apps/dezaruchat/internal/chat_testing.h"
#include "base/sync.h"
#include "core/svc/fshost/fshost.h"
#include "core/svc/fshost/ops.h"
#include "core/svc/proto.h"
#include "desktop/deskenv/deskenv.h"
#include "desktop/wm/canvas_testing.h"

namespace zelko::dezaruchat::internal {
namespace {

using namespace std::chrono_literals;

constexpr uint16_t kEsc = 1, kBackspace = 14, kTab = 15, kEnter = 28, kLeftCtrl = 29,
                   kRightCtrl = 97, kLeftShift = 42, kRightShift = 54, kKPEnter = 96, kUp = 103,
                   kDown = 108, kA = 30, kH = 35, kI = 23, kN = 49, kS = 31, kQ = 16, kOne = 2,
                   kSpace = 57, kF1 = 59;

// The value is 1 for a press, 0 for a release and 2 for a repeat.
input::Event keyEv(uint16_t code, int32_t value) {
    return input::Event{input::kEvKey, code, value};
}

// What the state holds, copied under its lock.
struct snapshot {
    std::vector<dezaru::Turn> turns;
    std::string pending, entry, msg;
    bool busy = false, msgErr = false, canvas = false, follow = false, dirty = false;
    int scroll = 0, canScr = 0;
    // Only whether a cancel callback is set; the callback itself cannot be compared.
    bool cancelSet = false;
};

// Plain pairs can be compared and printed by the test macros.
std::vector<std::pair<std::string, std::string>> pairs(const std::vector<dezaru::Turn>& turns) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const dezaru::Turn& t : turns) out.emplace_back(t.Role, t.Text);
    return out;
}
using Pairs = std::vector<std::pair<std::string, std::string>>;

// A chat window over an in-memory file host, with the key and the model replaceable.
class Chat : public ::testing::Test {
  protected:
    void SetUp() override {
        // The conversation and the canvas go under /tmp and the key is looked for under /etc, so
        // both folders must exist before a window opens.
        ASSERT_TRUE(host_->EnsureDir("/tmp").ok());
        ASSERT_TRUE(host_->EnsureDir("/etc").ok());
        deskenv::SetSvc(std::make_shared<svc::DirectCaller>(*host_));
    }
    void TearDown() override {
        // The task is joined while the service and the members that the fake model writes to are
        // still there.
        if (app) app->waitIdle();
        deskenv::SetSvc(nullptr);
    }

    void open() { open(fakeModel()); }
    void open(chatDeps deps) {
        // Joining the earlier window's task first puts its last save on file before the new window
        // loads it.
        if (app) app->waitIdle();
        auto b = buildChat(std::move(deps));
        app = b.app;
        window = std::move(b.window);
    }
    // A model that answers "answer <n>" and records what it was asked.
    chatDeps fakeModel() {
        chatDeps d;
        d.loadKey = [] { return std::string("sk-test"); };
        // Runs on the task's thread. The plain members it fills are read by the tests only after
        // waitIdle() has joined that task; the counter is atomic.
        d.converse = [this](const base::CancelToken*, std::string_view key, std::string_view system,
                            const std::vector<dezaru::Turn>& turns, const dezaru::TextFn& onText) {
            const int n = ++calls;
            lastKey = std::string(key);
            lastSystem = std::string(system);
            lastTurns = turns;
            // Read from inside the request, so it shows what was on file at the moment the
            // question was sent.
            savedBefore = file(std::string(kConversationFile));
            const std::string answer = "answer " + std::to_string(n);
            // The same text goes out as a piece and in the reply, as with a stream that ends well.
            onText(answer);
            return dezaru::Reply{answer, std::nullopt};
        };
        return d;
    }

    void press(uint16_t code) { window->OnKey(keyEv(code, 1)); }
    void release(uint16_t code) { window->OnKey(keyEv(code, 0)); }
    // The modifier goes down first and comes up last, so the other key's press falls while it is
    // held.
    void withHeld(uint16_t mod, uint16_t code) {
        press(mod);
        press(code);
        release(code);
        release(mod);
    }
    void type(std::string_view letters) {
        // Only h, i and a have keys of their own here; any other letter is typed as q.
        for (char ch : letters) press(ch == 'h' ? kH : ch == 'i' ? kI : ch == 'a' ? kA : kQ);
    }
    void ask(std::string_view letters) {
        type(letters);
        press(kEnter);
        app->waitIdle();
    }
    // Sets the entry directly, for text that the few keys above cannot type. Unlike typing, it
    // clears no message and asks for no paint.
    void setEntry(std::string text) {
        base::MutexLock lock(app->st->mu);
        app->st->entry = std::move(text);
    }
    void setTurns(std::vector<dezaru::Turn> turns) {
        base::MutexLock lock(app->st->mu);
        app->st->turns = std::move(turns);
    }
    snapshot view() {
        chatState& s = *app->st;
        base::MutexLock lock(s.mu);
        // The values are matched to the snapshot by position, so their order must follow its
        // fields.
        return snapshot{s.turns, s.pending, s.entry,  s.msg,
                        s.busy,  s.msgErr,  s.canvas, s.follow,
                        s.dirty, s.scroll,  s.canScr, static_cast<bool>(s.cancel)};
    }
    void forgetConversation() {
        // The removal is asserted, so it is tried only when there is a file.
        if (file(std::string(kConversationFile))) {
            ASSERT_TRUE(host_->root().Remove(kConversationFile).ok());
        }
    }
    std::optional<std::string> file(const std::string& path) {
        std::optional<std::string> got;
        auto r = host_->ScanFile(path, [&](std::string_view b) { got = std::string(b); });
        if (!r.ok()) return std::nullopt;
        return got;
    }

    // Declared first and so destroyed last: the window and the app go before the host they were
    // built over.
    std::unique_ptr<svc::FsHost> host_ = svc::NewFsHost();
    std::shared_ptr<chatApp> app;
    std::unique_ptr<wm::Window> window;
    std::atomic<int> calls{0};
    std::string lastKey, lastSystem;
    std::vector<dezaru::Turn> lastTurns;
    std::optional<std::string> savedBefore;
};

TEST_F(Chat, TheWindow) {
    open();
    EXPECT_EQ(window->Title, "Brol");
    EXPECT_EQ((std::vector<int>{window->X, window->Y, window->W, window->H}),
              (std::vector<int>{70, 40, 820, 560}));
    EXPECT_TRUE(window->Animated);
    EXPECT_TRUE(window->Draw && window->OnKey && window->OnScroll && window->OnClick &&
                window->OnPaste && window->OnCopy && window->NeedsRedraw && window->OnClose);
    const snapshot v = view();
    EXPECT_TRUE(v.follow);
    EXPECT_TRUE(v.canvas);
    EXPECT_TRUE(v.dirty);
    EXPECT_TRUE(window->NeedsRedraw());
    window->OnClick(10, 10);  // does nothing
    wm::testing::ShotScreen s(400, 300);
    auto c = s.canvas();
    // The new window starts dirty, and a paint of any size clears that.
    window->Draw(c);
    EXPECT_FALSE(window->NeedsRedraw());
}

TEST_F(Chat, TheConversationFileLoads) {
    struct Case {
        const char* name;
        std::optional<std::string> content;
        Pairs turns;
    };
    const Case cases[] = {
        {"missing", std::nullopt, {}},
        {"empty", "", {}},
        {"blank", "  \n", {}},
        {"null", "null", {}},
        {"an empty list", "[]", {}},
        {"not JSON", "[{\"role\":", {}},
        {"not a list", "{\"role\":\"user\",\"text\":\"x\"}", {}},
        {"a list of something else", "[1, 2]", {}},
        {"a whole conversation",
         R"([{"role":"user","text":"q"},{"role":"assistant","text":"a"}])",
         {{"user", "q"}, {"assistant", "a"}}},
        {"a question that never got its answer is left out",
         R"([{"role":"user","text":"q"},{"role":"assistant","text":"a"},)"
         R"({"role":"user","text":"lost"}])",
         {{"user", "q"}, {"assistant", "a"}}},
    };
    // Each case gets a fresh window over either no file or exactly the given content. Content that
    // cannot be used must end as an empty conversation, not as a failure to open.
    for (const Case& c : cases) {
        forgetConversation();
        if (c.content) {
            ASSERT_TRUE(host_->EnsureFile(std::string(kConversationFile), *c.content).ok());
        }
        open();
        EXPECT_EQ(pairs(view().turns), c.turns) << c.name;
    }
    // Without a file service there is nothing to read.
    deskenv::SetSvc(nullptr);
    // The whole conversation of the last case is still on the host, so the empty result comes from
    // the missing service and not from a missing file.
    open();
    EXPECT_TRUE(view().turns.empty());
}

TEST_F(Chat, AQuestionAndItsAnswer) {
    ASSERT_TRUE(
        host_
            ->EnsureFile(std::string(kConversationFile),
                         R"([{"role":"user","text":"first"},{"role":"assistant","text":"one"}])")
            .ok());
    open();
    // The blanks at both ends are trimmed before the question becomes a turn, so the model and the
    // file both get "hi there".
    setEntry("  hi there  ");
    press(kEnter);
    app->waitIdle();
    ASSERT_EQ(calls, 1);
    EXPECT_EQ(lastKey, "sk-test");
    EXPECT_EQ(lastSystem, kSystemPrompt);
    // The model gets the whole conversation, loaded turns included, with the new question last.
    EXPECT_EQ(pairs(lastTurns),
              (Pairs{{"user", "first"}, {"assistant", "one"}, {"user", "hi there"}}));
    // On file with the question before it was sent, and with the answer after.
    EXPECT_EQ(savedBefore, R"([{"role":"user","text":"first"},{"role":"assistant","text":"one"},)"
                           R"({"role":"user","text":"hi there"}])");
    EXPECT_EQ(file(std::string(kConversationFile)),
              R"([{"role":"user","text":"first"},{"role":"assistant","text":"one"},)"
              R"({"role":"user","text":"hi there"},{"role":"assistant","text":"answer 1"}])");
    const snapshot v = view();
    EXPECT_EQ(pairs(v.turns), (Pairs{{"user", "first"},
                                     {"assistant", "one"},
                                     {"user", "hi there"},
                                     {"assistant", "answer 1"}}));
    EXPECT_FALSE(v.busy);
    EXPECT_FALSE(v.cancelSet);
    EXPECT_EQ(v.pending, "");
    EXPECT_EQ(v.entry, "");
    EXPECT_EQ(v.msg, "");
    EXPECT_FALSE(v.msgErr);

    // The next window opens on the same conversation; keypad Enter sends too.
    open();
    // Two turns came from the first file and two from the question just answered, all read back
    // from disk; the next question makes six.
    EXPECT_EQ(view().turns.size(), 4u);
    setEntry("more");
    press(kKPEnter);
    app->waitIdle();
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(view().turns.size(), 6u);
}

TEST_F(Chat, NothingIsSentForABlankEntry) {
    open();
    // Each of these is empty once trimmed, so send() returns before it changes the state or starts
    // a task.
    for (const char* entry : {"", "   ", "\n\t"}) {
        setEntry(entry);
        press(kEnter);
        app->waitIdle();
        EXPECT_FALSE(view().busy) << entry;
    }
    EXPECT_EQ(calls, 0);
    // No file at all, since a refused question does not reach a save.
    EXPECT_EQ(file(std::string(kConversationFile)), std::nullopt);
}

TEST_F(Chat, FailuresOfTheQuestion) {
    struct Case {
        const char* name;
        std::string key;
        std::string partial;
        std::string err;
        // How often the model is asked: 0 without a key, because the task ends before the request.
        int calls;
        Pairs turns;  // after the question "hi"
        std::string entry;
        std::string msg;
    };
    const Case cases[] = {
        {"no key", "", "", "", 0, {}, "hi", std::string(kNoKeyMessage)},
        {"refused before any text",
         "sk-test",
         "",
         "authentication_error: invalid x-api-key",
         1,
         {},
         "hi",
         "authentication_error: invalid x-api-key"},
        {"a stream that broke off keeps what came",
         "sk-test",
         "half an ans",
         "overloaded_error: Overloaded",
         1,
         {{"user", "hi"}, {"assistant", "half an ans"}},
         "",
         "overloaded_error: Overloaded"},
    };
    for (const Case& c : cases) {
        calls = 0;
        forgetConversation();
        chatDeps d;
        // The hooks refer to the case by reference. That holds because ask() joins the task before
        // the loop moves on.
        d.loadKey = [&c] { return c.key; };
        d.converse = [&](const base::CancelToken*, std::string_view, std::string_view,
                         const std::vector<dezaru::Turn>&, const dezaru::TextFn& onText) {
            calls++;
            if (!c.partial.empty()) onText(c.partial);
            // The error comes with whatever text was streamed. An empty text sends the question
            // back to the entry; a partial one becomes the assistant's turn.
            return dezaru::Reply{c.partial, base::Error::New(c.err)};
        };
        open(std::move(d));
        ask("hi");
        const snapshot v = view();
        EXPECT_EQ(calls, c.calls) << c.name;
        EXPECT_EQ(pairs(v.turns), c.turns) << c.name;
        EXPECT_EQ(v.entry, c.entry) << c.name;
        EXPECT_EQ(v.msg, c.msg) << c.name;
        EXPECT_TRUE(v.msgErr) << c.name;
        EXPECT_FALSE(v.busy) << c.name;
        EXPECT_EQ(v.pending, "") << c.name;
        // The file holds what the window holds.
        const std::string want = c.turns.empty()
                                     ? "null"
                                     : R"([{"role":"user","text":"hi"},{"role":"assistant",)"
                                       R"("text":"half an ans"}])";
        EXPECT_EQ(file(std::string(kConversationFile)), want) << c.name;
    }
}

// The real client behind the default hooks, without a key: the folder is made for the key,
// nothing is sent, the question waits in the entry.
TEST_F(Chat, TheDefaultClientWithoutAKey) {
    open(chatDeps{});
    ask("hi");
    snapshot v = view();
    EXPECT_EQ(v.msg, kNoKeyMessage);
    EXPECT_TRUE(v.msgErr);
    EXPECT_EQ(v.entry, "hi");
    EXPECT_TRUE(host_->root().Stat("/etc/dezaru").ok());
    // A key file of blanks is no key either.
    ASSERT_TRUE(host_->EnsureFile("/etc/dezaru/apikey", " \n").ok());
    // The failed attempt put "hi" back into the entry, so Enter alone asks again.
    press(kEnter);
    app->waitIdle();
    EXPECT_EQ(view().msg, kNoKeyMessage);
    // Nor is there one without a file service.
    deskenv::SetSvc(nullptr);
    press(kEnter);
    app->waitIdle();
    v = view();
    EXPECT_EQ(v.msg, kNoKeyMessage);
    // The saves fail as well without a service, yet the question still returns to the entry.
    EXPECT_EQ(v.entry, "hi");
}

// A model that streams one piece, says so, and then waits for its stop.
struct stallingModel {
    base::Chan<int> streamed{1};
    std::atomic<bool> stopped{false};
    chatDeps deps() {
        chatDeps d;
        d.loadKey = [] { return std::string("sk-test"); };
        d.converse = [this](const base::CancelToken* stop, std::string_view, std::string_view,
                            const std::vector<dezaru::Turn>&, const dezaru::TextFn& onText) {
            onText("Hel");
            // Two pieces, so that "Hello" in `pending` shows they are appended and do not replace
            // each other.
            onText("lo");
            EXPECT_TRUE(streamed.Send(1).ok());
            // The wait has a limit, so a stop that never arrives fails the test instead of hanging
            // it.
            const bool canceled = stop != nullptr && stop->WaitFor(20s);
            stopped = canceled;
            // Text and error together, as for a stream cut short: the text must be kept and the
            // error shown.
            return dezaru::Reply{"Hello", base::Error::New("context canceled")};
        };
        return d;
    }
};

TEST_F(Chat, EscStopsTheAnswerAndKeepsWhatCame) {
    stallingModel model;
    open(model.deps());
    setEntry("hi");
    press(kEnter);
    // From here on both pieces have been taken in and the model is waiting, so the state can be
    // checked without a race.
    ASSERT_TRUE(model.streamed.Recv().has_value());
    snapshot v = view();
    EXPECT_TRUE(v.busy);
    EXPECT_TRUE(v.cancelSet);
    EXPECT_EQ(v.pending, "Hello");
    // While busy: no second question, no reset; typing still works.
    setEntry("again");
    press(kEnter);
    withHeld(kLeftCtrl, kN);
    v = view();
    EXPECT_EQ(pairs(v.turns), (Pairs{{"user", "hi"}}));
    // Neither the refused question nor the refused reset touched the entry.
    EXPECT_EQ(v.entry, "again");
    press(kEsc);
    app->waitIdle();
    EXPECT_TRUE(model.stopped);
    v = view();
    EXPECT_FALSE(v.busy);
    EXPECT_FALSE(v.cancelSet);
    EXPECT_EQ(pairs(v.turns), (Pairs{{"user", "hi"}, {"assistant", "Hello"}}));
    EXPECT_EQ(v.msg, "context canceled");
    EXPECT_TRUE(v.msgErr);
    // Esc when idle does nothing.
    press(kEsc);
    EXPECT_EQ(view().msg, "context canceled");
}

// Closing the window stops the answer and waits for nothing; the task saves what came.
TEST_F(Chat, ClosingStopsTheAnswerWithoutWaiting) {
    // The first round closes through the callback; the second only drops the window, which leaves
    // the stop to the app's destructor.
    for (const bool viaClose : {true, false}) {
        forgetConversation();
        stallingModel model;
        open(model.deps());
        setEntry("hi");
        press(kEnter);
        ASSERT_TRUE(model.streamed.Recv().has_value());
        // The task holds the last strong reference to the state, so its expiry shows that the task
        // has let go.
        std::weak_ptr<chatState> state = app->st;
        const auto start = std::chrono::steady_clock::now();
        if (viaClose) window->OnClose();
        window.reset();
        // The window's callbacks own the app too, so both references must go before the destructor
        // runs.
        app.reset();
        // The model would wait 20 seconds without a stop, so the 2 seconds here show that closing
        // did not join the task.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
        // Polls for at most 500 × 10 ms = 5 seconds. It also keeps the model, a local of this
        // loop, alive until the task is done with it.
        for (int i = 0; i < 500 && !state.expired(); i++) std::this_thread::sleep_for(10ms);
        EXPECT_TRUE(state.expired());
        EXPECT_TRUE(model.stopped);
        // Read once the state is gone, and so after the task's last save.
        EXPECT_EQ(file(std::string(kConversationFile)),
                  R"([{"role":"user","text":"hi"},{"role":"assistant","text":"Hello"}])");
    }
}

// Delivers to the file host, holding back one write of the conversation file (the n-th,
// counted from 1) until the test lets it go.
class heldWriteCaller final : public svc::Caller {
  public:
    heldWriteCaller(svc::Service& host, int n) : direct_(host), n_(n) {}
    svc::CallResult Call(std::string_view service, svc::Msg request) override {
        // The order of the conditions matters: the counter goes up only for writes that mention
        // the conversation file, so other calls do not shift the n-th.
        if (request.Ordinal == svc::ops::fshost::kWriteFile &&
            std::string_view(request.Data.str()).find(kConversationFile) !=
                std::string_view::npos &&
            ++seen_ == n_) {
            // Reports that the write has begun, then blocks the calling thread. That thread is
            // inside save(), so `saveMu` stays held while the test goes on.
            EXPECT_TRUE(writing.Send(1).ok());
            EXPECT_TRUE(release.Recv().has_value());
        }
        // Everything else, and the held write once it is let go, reaches the host unchanged.
        return direct_.Call(service, std::move(request));
    }
    base::Chan<int> writing{1}, release{1};

  private:
    svc::DirectCaller direct_;
    const int n_;
    std::atomic<int> seen_{0};
};

// An answer's save that is slow to land does not overwrite a new conversation begun
// meanwhile: the file ends with what the window holds.
TEST_F(Chat, ASlowSaveDoesNotUndoAReset) {
    // The first write is the question's, the second the answer's.
    auto caller = std::make_shared<heldWriteCaller>(*host_, 2);
    deskenv::SetSvc(caller);
    open();
    setEntry("hi");
    press(kEnter);
    // The answer's save has now copied both turns and is stuck in its write.
    ASSERT_TRUE(caller->writing.Recv().has_value());
    // The state can still be read, because save() let go of its lock before writing.
    EXPECT_EQ(pairs(view().turns), (Pairs{{"user", "hi"}, {"assistant", "answer 1"}}));
    // On a thread of its own, because the reset's save has to wait for `saveMu`; on this thread it
    // would block before the release below.
    std::thread resetter([&] { withHeld(kLeftCtrl, kN); });
    // Give the reset time to reach its save before the answer's save lands.
    std::this_thread::sleep_for(100ms);
    // Now the old write lands and the reset's save follows it. If the saves were not ordered, null
    // would be written first and the held write would bring the two turns back.
    ASSERT_TRUE(caller->release.Send(1).ok());
    resetter.join();
    app->waitIdle();
    EXPECT_TRUE(view().turns.empty());
    EXPECT_EQ(file(std::string(kConversationFile)), "null");
}

TEST_F(Chat, Typing) {
    open();
    // A repeat types nothing; Shift gives the shifted table while it is held.
    window->OnKey(keyEv(kH, 2));
    press(kLeftShift);
    press(kH);
    press(kOne);
    release(kLeftShift);
    press(kI);
    press(kSpace);
    withHeld(kRightShift, kI);
    press(kF1);                                         // no character
    window->OnKey(input::Event{input::kEvRel, kA, 1});  // not a key
    // Shift gives "H" and "!", then come a plain "i" and a space, and the right Shift gives "I".
    // The function key and the event of another type add nothing.
    EXPECT_EQ(view().entry, "H!i I");
    // Backspace drops one character however many bytes it has, and clears the message.
    setEntry("caf\xC3\xA9");
    {
        base::MutexLock lock(app->st->mu);
        app->st->msg = "saved /tmp/canvas.go";
    }
    press(kBackspace);
    EXPECT_EQ(view().entry, "caf");
    EXPECT_EQ(view().msg, "");
    // On an empty entry it leaves the message alone.
    setEntry("");
    {
        base::MutexLock lock(app->st->mu);
        app->st->msg = "saved /tmp/canvas.go";
    }
    press(kBackspace);
    EXPECT_EQ(view().msg, "saved /tmp/canvas.go");
    // Paste appends and clears the message.
    setEntry("ab");
    window->OnPaste("c d");
    EXPECT_EQ(view().entry, "abc d");
    EXPECT_EQ(view().msg, "");
    // Tab hides and shows the pane.
    press(kTab);
    EXPECT_FALSE(view().canvas);
    press(kTab);
    EXPECT_TRUE(view().canvas);
    // While Ctrl is held other keys type nothing; after it is let go they type again.
    setEntry("");
    press(kRightCtrl);
    // Under Ctrl neither the letter nor Enter acts, which is why the model has not been called at
    // the end.
    press(kA);
    press(kEnter);
    release(kRightCtrl);
    press(kA);
    EXPECT_EQ(view().entry, "a");
    EXPECT_EQ(calls, 0);
}

TEST_F(Chat, ScrollingTheTranscriptAndThePane) {
    open();
    std::vector<dezaru::Turn> turns;
    for (int i = 0; i < 30; i++) {
        turns.push_back({"user", "q" + std::to_string(i)});
        turns.push_back({"assistant", "a" + std::to_string(i)});
    }
    std::string code = "```go\n";
    for (int i = 0; i < 80; i++) code += "line " + std::to_string(i) + "\n";
    // The last answer becomes a block of 80 lines for the pane. In the transcript it still takes
    // one row, the marker, so each of the 60 turns has three rows.
    turns.back().Text = code + "```";
    setTurns(turns);
    wm::testing::ShotScreen s(820, 560);
    auto c = s.canvas();
    // 60 turns are 180 rows; (560 − 72) ÷ 11 = 44 are shown: following, the last 44.
    window->Draw(c);
    EXPECT_EQ(view().scroll, 180 - 44);
    press(kUp);
    // The step up ends the following; otherwise the next paint would jump back to the end.
    EXPECT_FALSE(view().follow);
    window->Draw(c);
    EXPECT_EQ(view().scroll, 180 - 45);
    // The wheel moves three rows a step; the top stops at 0.
    window->OnScroll(-2);
    // Two steps of three rows: from 135 up to 129.
    EXPECT_EQ(view().scroll, 180 - 51);
    window->OnScroll(-100);
    EXPECT_EQ(view().scroll, 0);
    window->Draw(c);
    EXPECT_EQ(view().scroll, 0);
    // One step down brings the newest rows back at the next paint.
    press(kDown);
    EXPECT_TRUE(view().follow);
    // The step itself moves one row, from 0 to 1; the jump to the end waits for the paint.
    EXPECT_EQ(view().scroll, 1);
    window->Draw(c);
    EXPECT_EQ(view().scroll, 180 - 44);

    // Shift with Up and Down moves the pane: not below 0, and not past its last page at the
    // paint ((560 − 85) ÷ 11 = 43 lines of 80).
    withHeld(kLeftShift, kUp);
    EXPECT_EQ(view().canScr, 0);
    press(kLeftShift);
    // Fifty steps go past the last page unhindered, as only the paint knows how many lines there
    // are.
    for (int i = 0; i < 50; i++) press(kDown);
    release(kLeftShift);
    EXPECT_EQ(view().canScr, 50);
    // With Shift held, the transcript has not moved.
    EXPECT_EQ(view().scroll, 180 - 44);
    window->Draw(c);
    // The paint pulls 50 back to 37, the last full page.
    EXPECT_EQ(view().canScr, 80 - 43);
}

TEST_F(Chat, CtrlNStartsANewConversation) {
    ASSERT_TRUE(host_
                    ->EnsureFile(std::string(kConversationFile),
                                 R"([{"role":"user","text":"q"},{"role":"assistant","text":"a"}])")
                    .ok());
    open();
    setEntry("half typed");
    {
        base::MutexLock lock(app->st->mu);
        app->st->scroll = 3;
        app->st->canScr = 4;
        app->st->follow = false;
        app->st->msgErr = true;
    }
    withHeld(kLeftCtrl, kN);
    const snapshot v = view();
    EXPECT_TRUE(v.turns.empty());
    EXPECT_EQ(v.entry, "");
    EXPECT_EQ(v.msg, "new conversation");
    EXPECT_FALSE(v.msgErr);
    EXPECT_EQ(v.scroll, 0);
    EXPECT_EQ(v.canScr, 0);
    EXPECT_TRUE(v.follow);
    EXPECT_EQ(file(std::string(kConversationFile)), "null");
    // The null in the file must also load as an empty conversation.
    open();
    EXPECT_TRUE(view().turns.empty());
}

TEST_F(Chat, CtrlSSavesTheCanvasUnderItsTagsExtension) {
    struct Case {
        const char* tag;
        const char* path;
    };
    // Upper and mixed case match like lower case. Tags outside the table, the empty one and one
    // that looks like a path all end in .txt, with no part of the tag in the name.
    const Case cases[] = {
        {"go", "/tmp/canvas.go"},     {"sh", "/tmp/canvas.sh"},
        {"bash", "/tmp/canvas.sh"},   {"json", "/tmp/canvas.json"},
        {"JSON", "/tmp/canvas.json"}, {"Json", "/tmp/canvas.json"},
        {"tv", "/tmp/canvas.tv"},     {"c", "/tmp/canvas.c"},
        {"py", "/tmp/canvas.py"},     {"md", "/tmp/canvas.md"},
        {"txt", "/tmp/canvas.txt"},   {"rust", "/tmp/canvas.txt"},
        {"", "/tmp/canvas.txt"},      {"../../etc/passwd", "/tmp/canvas.txt"},
    };
    open();
    for (const Case& c : cases) {
        setTurns(
            {{"user", "q"}, {"assistant", std::string("```") + c.tag + "\nx = 1\ny = 2\n```"}});
        withHeld(kLeftCtrl, kS);
        const snapshot v = view();
        EXPECT_EQ(v.msg, std::string("saved ") + c.path) << c.tag;
        EXPECT_FALSE(v.msgErr) << c.tag;
        // The saved code has neither the fences nor the line feed before the closing one, and the
        // copy gives the same text.
        EXPECT_EQ(file(c.path), "x = 1\ny = 2") << c.tag;
        EXPECT_EQ(window->OnCopy(), "x = 1\ny = 2") << c.tag;
    }
}

TEST_F(Chat, CtrlSFailures) {
    open();
    // A block in the user's own turn does not count; only the model's code goes on the canvas.
    setTurns({{"user", "```go\nnot the model's\n```"}, {"assistant", "no code"}});
    withHeld(kLeftCtrl, kS);
    EXPECT_EQ(view().msg, "nothing on the canvas yet");
    EXPECT_TRUE(view().msgErr);
    EXPECT_EQ(window->OnCopy(), "");
    // The pending answer's block counts.
    {
        base::MutexLock lock(app->st->mu);
        // The fence is still open, as in the middle of a stream, and the block counts all the
        // same.
        app->st->pending = "```py\nprint(1)";
    }
    // Without its folder the file cannot be written. The code stays in the state, so it can still
    // be copied.
    ASSERT_TRUE(host_->root().Remove("/tmp").ok());
    withHeld(kLeftCtrl, kS);
    EXPECT_EQ(view().msg, "could not write /tmp/canvas.py");
    EXPECT_TRUE(view().msgErr);
    EXPECT_EQ(window->OnCopy(), "print(1)");
}

// Pixels of the painted window.
class ChatPaint : public Chat {
  protected:
    // Paints the window on a fresh w × h screen and takes the picture.
    wm::testing::ShotScreen& paint(int w, int h) {
        // A fresh screen leaves no pixels from the last paint. It also destroys the previous one,
        // so a reference from an earlier call must not be used after the next.
        screen_ = std::make_unique<wm::testing::ShotScreen>(w, h);
        auto c = screen_->canvas();
        window->Draw(c);
        screen_->shot();
        return *screen_;
    }
    std::unique_ptr<wm::testing::ShotScreen> screen_;
};

// Whether the last paint shows exactly `text` at (x, y) in colour c.
bool textAt(const wm::testing::ShotScreen& s, int x, int y, std::string_view text, uint32_t c) {
    return TextAt([&s](int px, int py) { return s.at(px, py); }, x, y, text, c);
}

TEST_F(ChatPaint, TheCodePanesHeading) {
    std::string many = "```go\n";
    for (int i = 0; i < 80; i++) many += "x\n";
    struct Case {
        const char* name;
        std::string answer;
        int w;
        int canScr;
        std::string heading;
    };
    // The six characters cut from `many` in the last case are its opening fence and tag, which
    // "```python" replaces.
    const Case cases[] = {
        {"tagged", "```go\nx := 1\n```", 820, 0, "canvas - go"},
        {"untagged", "```\nx\n```", 820, 0, "canvas"},
        // (300 − 85) ÷ 11 = 19 lines shown of 80.
        {"longer than the pane", many + "```", 820, 0, "canvas - go - 19/80"},
        {"scrolled", many + "```", 820, 5, "canvas - go - 24/80"},
        {"scrolled past the end", many + "```", 820, 500, "canvas - go - 80/80"},
        // A pane of 201 pixels holds 22 characters: 21 and the mark.
        {"cut to the pane", "```python\n" + many.substr(6), 480, 0, "canvas - python - 19/…"},
    };
    open();
    for (const Case& c : cases) {
        setTurns({{"user", "q"}, {"assistant", c.answer}});
        {
            base::MutexLock lock(app->st->mu);
            // Set directly and without a limit; 500 has to be brought back to 80 - 19 = 61 by the
            // paint.
            app->st->canScr = c.canScr;
        }
        // The same sum as in draw(): 344 pixels of 820 and 201 of 480.
        const int p = c.w * 42 / 100;
        auto& s = paint(c.w, 300);
        EXPECT_TRUE(textAt(s, c.w - p + 10, 30, c.heading, deskenv::ColGood)) << c.name;
    }
    // A code line is cut to the same width, with the mark.
    setTurns({{"user", "q"}, {"assistant", "```\n" + std::string(30, 'y') + "\n```"}});
    auto& s = paint(480, 300);
    EXPECT_TRUE(textAt(s, 480 - 201 + 10, 43, std::string(21, 'y') + "…", deskenv::ColText));
}

TEST_F(ChatPaint, AnEmptyConversationShowsTheHints) {
    open();
    auto& s = paint(820, 560);
    EXPECT_EQ(s.at(400, 10), deskenv::ColPanel);
    EXPECT_EQ(s.at(400, 25), deskenv::ColLine);
    EXPECT_TRUE(textAt(s, 10, 9, "Brol", deskenv::ColText));
    EXPECT_EQ(s.at(400, 200), deskenv::ColBg);
    // The input bar: the help in the muted colour, the prompt and the cursor in the accent.
    EXPECT_EQ(s.at(400, 560 - 42), deskenv::ColLine);
    EXPECT_EQ(s.at(400, 560 - 10), deskenv::ColPanel);
    EXPECT_TRUE(textAt(s, 10, 560 - 34, kHelpText, deskenv::ColMuted));
    EXPECT_TRUE(textAt(s, 12, 34, "Ask Brol anything about this box.", deskenv::ColMuted));
    EXPECT_TRUE(
        textAt(s, 12, 46, "Code answers land on a canvas you can save.", deskenv::ColAccent));
    // The prompt is a glyph, so some pixels are enough; the cursor is a solid block of 7 × 8 = 56
    // and must be full.
    EXPECT_GT(s.count(10, 560 - 20, 8, 8, deskenv::ColAccent), 0);
    EXPECT_EQ(s.count(26, 560 - 20, 7, 8, deskenv::ColAccent), 56);
    // On a narrow window the help is cut to (400 − 20) ÷ 8 characters, without a mark.
    auto& narrow = paint(400, 300);
    EXPECT_TRUE(textAt(narrow, 10, 300 - 34, kHelpText.substr(0, 47), deskenv::ColMuted));
}

TEST_F(ChatPaint, TheCodePaneNeedsTwoHundredPixels) {
    open();
    setTurns({{"user", "q"}, {"assistant", "```go\nx := 1\n```"}});
    struct Case {
        int w;
        int pane;  // 0: no pane
    };
    // 42 percent of 400 is 168, below the limit; 480 gives 201, just above it, and 820 gives 344.
    for (const Case c : {Case{400, 0}, Case{480, 201}, Case{820, 344}}) {
        auto& s = paint(c.w, 300);
        int lines = 0;  // columns with the pane's rule line
        // Row 150 lies between the title's line at 25 and the input bar's at 258, so only the
        // upright line of the pane can be counted.
        for (int x = 0; x < c.w; x++) lines += s.at(x, 150) == deskenv::ColLine;
        if (c.pane == 0) {
            EXPECT_EQ(lines, 0) << c.w;
            continue;
        }
        const int x0 = c.w - c.pane;
        EXPECT_EQ(lines, 1) << c.w;
        EXPECT_EQ(s.at(x0, 150), deskenv::ColLine) << c.w;
        // The line runs from below the title bar down to the input bar: 300 - 26 - 42 = 232
        // pixels.
        EXPECT_EQ(s.count(x0, 26, 1, 300 - 68, deskenv::ColLine), 300 - 68) << c.w;
        // The heading in green and the code in the text colour.
        EXPECT_GT(s.count(x0 + 10, 30, 8 * 11, 8, deskenv::ColGood), 0) << c.w;
        EXPECT_GT(s.count(x0 + 10, 43, 8 * 6, 8, deskenv::ColText), 0) << c.w;
    }
    // Tab hides it.
    press(kTab);
    auto& s = paint(820, 300);
    EXPECT_EQ(s.count(820 - 344, 26, 1, 300 - 68, deskenv::ColLine), 0);
}

TEST_F(ChatPaint, RowColoursAndTheErrorMessage) {
    open();
    setTurns({{"user", "question"}, {"assistant", "```\ncode\n```"}});
    {
        base::MutexLock lock(app->st->mu);
        app->st->msg = "bad things";
        app->st->msgErr = true;
        app->st->canvas = false;
    }
    auto& s = paint(400, 300);
    // Rows at 30 + 11j: "you", "question", "", "brol", the marker.
    EXPECT_GT(s.count(10, 30, 24, 8, deskenv::ColMuted), 0);
    EXPECT_GT(s.count(10, 41, 64, 8, deskenv::ColAccent), 0);
    EXPECT_GT(s.count(10, 63, 32, 8, deskenv::ColMuted), 0);
    EXPECT_GT(s.count(10, 74, 15 * 8, 8, deskenv::ColGood), 0);
    EXPECT_TRUE(textAt(s, 10, 300 - 34, "bad things", deskenv::ColBad));
    // The message takes the place of the help text, so nothing muted may be left on that line.
    EXPECT_EQ(s.count(10, 300 - 34, 380, 8, deskenv::ColMuted), 0);
    // A message that is no error is green.
    {
        base::MutexLock lock(app->st->mu);
        app->st->msgErr = false;
    }
    auto& t = paint(400, 300);
    EXPECT_GT(t.count(10, 300 - 34, 80, 8, deskenv::ColGood), 0);
    EXPECT_EQ(t.count(10, 300 - 34, 380, 8, deskenv::ColBad), 0);
}

TEST_F(ChatPaint, TheEntryShowsItsLastCharacters) {
    open();
    // (200 − 36) ÷ 8 = 20: the last 19 characters, the cursor after them.
    setEntry(std::string(30, 'x'));
    auto& s = paint(200, 100);
    // The cursor stands at 26 + 152 = 178, right after the 19 characters.
    EXPECT_EQ(s.count(26 + 8 * 19, 100 - 20, 7, 8, deskenv::ColAccent), 56);
    EXPECT_GT(s.count(26, 100 - 20, 8 * 19, 8, deskenv::ColText), 0);
    setEntry("ab");
    auto& t = paint(200, 100);
    EXPECT_EQ(t.count(26 + 16, 100 - 20, 7, 8, deskenv::ColAccent), 56);
    // Too narrow for any of it: the cursor stands at the start.
    auto& u = paint(44, 100);
    EXPECT_EQ(u.count(26, 100 - 20, 7, 8, deskenv::ColAccent), 56);
    EXPECT_EQ(u.count(26, 100 - 20, 18, 8, deskenv::ColText), 0);
}

TEST_F(ChatPaint, TheTitleSaysThinkingThenAnswering) {
    // The model reports on the first two channels and waits on the third, so each paint happens at
    // a known stage of the answer.
    base::Chan<int> asked(1), streamed(1), go(1);
    chatDeps d = fakeModel();
    // Only the request is replaced; the fake model's key hook stays, or the task would end without
    // asking.
    d.converse = [&](const base::CancelToken*, std::string_view, std::string_view,
                     const std::vector<dezaru::Turn>&, const dezaru::TextFn& onText) {
        EXPECT_TRUE(asked.Send(1).ok());
        // Nothing has been streamed yet at this point, so the title must say "thinking…".
        EXPECT_TRUE(go.Recv().has_value());
        onText("```go\nx");
        EXPECT_TRUE(streamed.Send(1).ok());
        EXPECT_TRUE(go.Recv().has_value());
        return dezaru::Reply{"```go\nx", std::nullopt};
    };
    open(std::move(d));
    setEntry("hi");
    press(kEnter);
    ASSERT_TRUE(asked.Recv().has_value());
    // "thinking…" is 9 characters: from 820 − 72 − 10.
    auto& s = paint(820, 300);
    EXPECT_TRUE(textAt(s, 738, 9, "thinking…", deskenv::ColAccent));
    // The 18 pixels left of the text are empty, so it does not start further left than it should.
    EXPECT_EQ(s.count(720, 9, 18, 8, deskenv::ColAccent), 0);
    ASSERT_TRUE(go.Send(1).ok());
    ASSERT_TRUE(streamed.Recv().has_value());
    // The arriving piece alone has to ask for a new paint.
    EXPECT_TRUE(window->NeedsRedraw());
    // "answering…" is 10, and the streaming block is on the pane already.
    auto& t = paint(820, 300);
    EXPECT_TRUE(textAt(t, 730, 9, "answering…", deskenv::ColAccent));
    EXPECT_EQ(t.at(820 - 344, 150), deskenv::ColLine);
    ASSERT_TRUE(go.Send(1).ok());
    app->waitIdle();
    auto& u = paint(820, 300);
    // Once the answer is finished, neither word is left in the title bar.
    EXPECT_EQ(u.count(700, 9, 110, 8, deskenv::ColAccent), 0);
}

// The window manager paints while the answer streams in: every access goes through the lock.
TEST_F(ChatPaint, PaintingWhileTheAnswerStreams) {
    chatDeps d = fakeModel();
    d.converse = [](const base::CancelToken*, std::string_view, std::string_view,
                    const std::vector<dezaru::Turn>&, const dezaru::TextFn& onText) {
        std::string all;
        for (int i = 0; i < 200; i++) {
            // Every twentieth piece opens or closes a block, so the pane and the transcript change
            // shape while they are painted.
            const std::string piece = i % 20 == 0 ? "\n```go\n" : "word ";
            onText(piece);
            all += piece;
        }
        return dezaru::Reply{all, std::nullopt};
    };
    open(std::move(d));
    setEntry("go");
    press(kEnter);
    wm::testing::ShotScreen s(820, 560);
    // This thread paints, scrolls and copies while the task appends its pieces; how the two
    // interleave differs from run to run.
    for (int i = 0; i < 50; i++) {
        auto c = s.canvas();
        if (window->NeedsRedraw()) window->Draw(c);
        window->OnScroll(i % 2 ? 1 : -1);
        EXPECT_NO_THROW(window->OnCopy());
    }
    app->waitIdle();
    // However the paints fell, the 200 pieces end as one answer after the one question.
    EXPECT_EQ(view().turns.size(), 2u);
}

}  // namespace
}  // namespace zelko::dezaruchat::internal
