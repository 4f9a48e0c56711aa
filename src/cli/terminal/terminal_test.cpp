#include "cli/terminal/terminal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/sync.h"
#include "desktop/wm/chrome_testing.h"
#include "desktop/wm/core_testing.h"
#include "graphics/framebuffer/framebuffer.h"
#include "hid/input/input.h"

namespace zelko::terminal {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using wm::chrome_testing::CountColor;
using wm::chrome_testing::PixelAt;
using wm::coretest::FinishesWithin;
using wm::coretest::LockProbe;

constexpr Color kBg = 0xff0a0e12, kFg = 0xffcfe6d2;
constexpr auto kWait = std::chrono::seconds(10);

constexpr uint16_t kBackspace = 14, kTab = 15, kEnter = 28, kLeftShift = 42, kRightShift = 54;
constexpr uint16_t kCapsLock = 58, kUp = 103, kLeft = 105, kRight = 106, kDown = 108;
constexpr uint16_t kA = 30, kOne = 2;

input::Event Key(uint16_t code, int32_t value) {
    return {input::kEvKey, code, value};
}

// Presses and releases the keys that type `text` on the US layout, Shift around the shifted
// characters.
void Type(Terminal& t, std::string_view text) {
    for (const char c : text) {
        bool found = false;
        for (uint16_t code = 1; code < 128 && !found; code++) {
            for (const bool shifted : {false, true}) {
                if (input::Rune(code, shifted) != std::pair<char32_t, bool>{char32_t(c), true}) {
                    continue;
                }
                if (shifted) t.Key(Key(kLeftShift, 1));
                t.Key(Key(code, 1));
                t.Key(Key(code, 0));
                if (shifted) t.Key(Key(kLeftShift, 0));
                found = true;
                break;
            }
        }
        ASSERT_TRUE(found) << "no key types " << c;
    }
}

void Tap(Terminal& t, uint16_t code) {
    t.Key(Key(code, 1));
    t.Key(Key(code, 0));
}

std::vector<std::string> Lines(Terminal& t) {
    base::MutexLock lock(t.mu);
    return {t.lines.begin(), t.lines.end()};
}

std::string Input(Terminal& t) {
    base::MutexLock lock(t.mu);
    return t.input;
}

size_t Cursor(Terminal& t) {
    base::MutexLock lock(t.mu);
    return t.cursor;
}

std::vector<std::string> History(Terminal& t) {
    base::MutexLock lock(t.mu);
    return {t.history.begin(), t.history.end()};
}

// --- plainLine -----------------------------------------------------------------------------

TEST(PlainLine, CarriageReturnsAndEscapeSequences) {
    const struct {
        std::string in, want;
    } cases[] = {
        {"plain", "plain"},
        {"50%\r75%\r100%", "100%"},
        {"done\r", "done"},
        {"done\r\r\r", "done"},
        {"a\rb\r", "b"},
        {"\r", ""},
        {"\x1b[1;32mok\x1b[0m", "ok"},
        {"x\x1b[2Ky", "xy"},
        {"\x1b]0;title\x07"
         "after",
         "after"},
        {"\x1b]0;title\x1b\\after", "after"},
        // An escape inside an operating-system command ends it only before a backslash.
        {"\x1b]0;ti\x1bxtle\x07z", "z"},
        // Other escapes: intermediates 32-47, then one byte.
        {"a\x1b(Bb", "ab"},
        {"a\x1b #8b", "ab"},
        {"a\x1b 7Xb", "aXb"},
        {"a\x1b"
         "7b",
         "ab"},
        // Sequences that never end take the rest of the line.
        {"a\x1b", "a"},
        {"a\x1b[12;", "a"},
        {"a\x1b]title", "a"},
        {"a\x1b]title\x1b", "a"},
        {"a\x1b(", "a"},
        // Carriage returns are resolved before the sequences are taken out.
        {"\x1b[31mred\r\x1b[32mgreen\x1b[0m\r", "green"},
        {"caf\xc3\xa9 \x1b[1m\xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(plainLine(c.in), c.want) << testing::PrintToString(c.in);
    }
}

TEST(Words, WordAtAndCommonPrefix) {
    EXPECT_EQ(wordAt("git st", 6), 4u);
    EXPECT_EQ(wordAt("git st", 99), 4u);
    EXPECT_EQ(wordAt("git st", 3), 0u);
    EXPECT_EQ(wordAt("ls", 2), 0u);
    EXPECT_EQ(wordAt("ls ", 3), 3u);
    EXPECT_EQ(commonPrefix({"status", "stash"}), "sta");
    EXPECT_EQ(commonPrefix({"status"}), "status");
    EXPECT_EQ(commonPrefix({"a", "b"}), "");
    EXPECT_EQ(commonPrefix({}), "");
    // é and è share their first byte only: the prefix stops before the character.
    EXPECT_EQ(commonPrefix({"caf\xc3\xa9", "caf\xc3\xa8"}), "caf");
    EXPECT_EQ(commonPrefix({"\xe2\x82\xac"
                            "1",
                            "\xe2\x82\xac"
                            "2"}),
              "\xe2\x82\xac");
}

// --- Output --------------------------------------------------------------------------------

TEST(Output, PiecesBetweenLineFeedsAreLines) {
    auto t = Terminal::New("$ ");
    t->Println("a\nb\n");
    t->Println("50%\r75%\r100%");
    t->Println("\x1b[1;32mok\x1b[0m");
    t->Println("\x1b]0;window title\x07");
    EXPECT_THAT(Lines(*t), ElementsAre("a", "b", "", "100%", "ok", ""));
    t->Clear();
    EXPECT_THAT(Lines(*t), IsEmpty());
}

// A frame is wanted after anything that changes what Render draws, until it has drawn.
TEST(Output, EveryChangeWantsOneFrame) {
    const std::pair<const char*, std::function<void(Terminal&)>> changes[] = {
        {"println", [](Terminal& t) { t.Println("x"); }},
        {"clear", [](Terminal& t) { t.Clear(); }},
        {"prompt", [](Terminal& t) { t.SetPrompt("$ "); }},
        {"paste", [](Terminal& t) { t.Paste("ls"); }},
        {"key",
         [](Terminal& t) {
             t.Key(input::Event{input::kEvKey, 30, 1});
         }},
    };
    auto fb = framebuffer::FB::NewOffscreen(80, 40);
    wm::Canvas c(fb.get(), 0, 0, 80, 40);
    for (const auto& [what, change] : changes) {
        auto t = Terminal::New("> ");
        t->Render(c);
        EXPECT_FALSE(t->NeedsFrame()) << what;
        change(*t);
        EXPECT_TRUE(t->NeedsFrame()) << what;
        t->Render(c);
        EXPECT_FALSE(t->NeedsFrame()) << what;
    }
}

TEST(Output, KeepsTheNewestMaxLines) {
    auto t = Terminal::New("$ ");
    for (int i = 1; i <= 501; i++) t->Println("line " + std::to_string(i));
    std::vector<std::string> got = Lines(*t);
    ASSERT_EQ(got.size(), 500u);
    EXPECT_EQ(got.front(), "line 2");
    EXPECT_EQ(got.back(), "line 501");

    // One text of many lines keeps its newest pieces, in order.
    std::string many;
    for (int i = 1; i <= 1000; i++) many += "m" + std::to_string(i) + "\n";
    t->Println(many);
    got = Lines(*t);
    ASSERT_EQ(got.size(), 500u);
    EXPECT_EQ(got[0], "m502");
    EXPECT_EQ(got[498], "m1000");
    EXPECT_EQ(got[499], "");
}

// A program printing without end must not exhaust memory: neither a flood of line feeds nor
// one enormous line without any costs more than maxLines lines of kMaxLineBytes.
TEST(Output, MemoryStaysBoundedWhateverIsPrinted) {
    auto t = Terminal::New("$ ");
    t->Println(std::string(4'000'000, '\n'));
    EXPECT_EQ(Lines(*t).size(), 500u);

    const std::string huge(1 << 20, 'x');
    for (int i = 0; i < 510; i++) t->Println(huge);
    size_t bytes = 0;
    for (const std::string& l : Lines(*t)) {
        EXPECT_EQ(l.size(), kMaxLineBytes);
        bytes += l.size();
    }
    EXPECT_LE(bytes, 500 * kMaxLineBytes);

    // The cut falls between characters, also behind escape sequences.
    std::string euros = "\x1b[1m";
    for (size_t i = 0; i < kMaxLineBytes; i++) euros += "\xe2\x82\xac";
    t->Println(euros);
    const std::string last = Lines(*t).back();
    EXPECT_EQ(last.size(), kMaxLineBytes / 3 * 3);
    EXPECT_EQ(last.substr(last.size() - 3), "\xe2\x82\xac");
}

// --- Keys ----------------------------------------------------------------------------------

TEST(Keys, CharactersShiftCapsLockAndRepeats) {
    const struct {
        const char* name;
        std::vector<input::Event> events;
        std::string want;
    } cases[] = {
        {"press and release", {Key(kA, 1), Key(kA, 0)}, "a"},
        {"release alone", {Key(kA, 0)}, ""},
        {"repeats", {Key(kA, 1), Key(kA, 2), Key(kA, 2), Key(kA, 0)}, "aaa"},
        {"left shift", {Key(kLeftShift, 1), Key(kA, 1), Key(kLeftShift, 0), Key(kA, 1)}, "Aa"},
        {"right shift held by repeats",
         {Key(kRightShift, 1), Key(kRightShift, 2), Key(kOne, 1), Key(kRightShift, 0)},
         "!"},
        {"caps lock flips on press",
         {Key(kCapsLock, 1), Key(kCapsLock, 0), Key(kA, 1), Key(kOne, 1), Key(kLeftShift, 1),
          Key(kA, 1), Key(kLeftShift, 0), Key(kCapsLock, 1), Key(kA, 1)},
         "A1aa"},
        {"caps lock repeat flips nothing", {Key(kCapsLock, 1), Key(kCapsLock, 2), Key(kA, 1)}, "A"},
        {"not key events", {{input::kEvRel, kA, 1}, {input::kEvSyn, 0, 0}}, ""},
        {"keys without a character", {Key(1, 1), Key(59, 1), Key(kUp, 1), Key(kLeft, 1)}, ""},
        {"backspace", {Key(kA, 1), Key(kOne, 1), Key(kBackspace, 1)}, "a"},
        {"backspace on empty input", {Key(kBackspace, 1), Key(kBackspace, 2)}, ""},
    };
    for (const auto& c : cases) {
        auto t = Terminal::New("$ ");
        for (const input::Event& e : c.events) t->Key(e);
        EXPECT_EQ(Input(*t), c.want) << c.name;
    }
}

TEST(Keys, PasteBackspaceAndTheCursor) {
    auto t = Terminal::New("$ ");
    t->Paste("a\nb");
    EXPECT_EQ(Input(*t), "a b");
    // Backspace takes the whole last character of a pasted text.
    t->Paste("caf\xc3\xa9");
    Tap(*t, kBackspace);
    EXPECT_EQ(Input(*t), "a bcaf");
    EXPECT_EQ(Cursor(*t), 6u);

    // Left and Right move the cursor over characters without changing the line; typing at
    // the end leaves a cursor moved left where it was.
    t->Paste("\xc3\xa9");
    Tap(*t, kLeft);
    EXPECT_EQ(Cursor(*t), 6u);
    Tap(*t, kRight);
    Tap(*t, kRight);
    EXPECT_EQ(Cursor(*t), 8u);
    Tap(*t, kLeft);
    Type(*t, "x");
    EXPECT_EQ(Input(*t), "a bcaf\xc3\xa9x");
    EXPECT_EQ(Cursor(*t), 6u);
    for (int i = 0; i < 20; i++) Tap(*t, kLeft);
    EXPECT_EQ(Cursor(*t), 0u);
    // Backspace never leaves the cursor beyond the end.
    for (int i = 0; i < 20; i++) Tap(*t, kRight);
    for (int i = 0; i < 3; i++) Tap(*t, kBackspace);
    EXPECT_EQ(Input(*t), "a bca");
    EXPECT_EQ(Cursor(*t), 5u);
}

TEST(Keys, InputLineIsBounded) {
    auto t = Terminal::New("$ ");
    t->Paste(std::string(kMaxInputBytes + 100, 'p'));
    EXPECT_EQ(Input(*t).size(), kMaxInputBytes);
    Type(*t, "q");
    t->Paste("more");
    EXPECT_EQ(Input(*t), std::string(kMaxInputBytes, 'p'));

    // A paste cut at the limit does not split a character.
    Tap(*t, kEnter);
    t->Paste(std::string(kMaxInputBytes - 1, 'p') + "\xc3\xa9");
    EXPECT_EQ(Input(*t), std::string(kMaxInputBytes - 1, 'p'));
    // What is entered is what the input held: the history is bounded with it.
    EXPECT_EQ(History(*t).back().size(), kMaxInputBytes);
}

// --- Enter, handler and busy state ---------------------------------------------------------

TEST(Enter, EchoesRunsTheHandlerAndAppendsItsOutput) {
    auto t = Terminal::New("$ ");
    base::Chan<std::string> seen(4);
    base::Chan<int> gate(1);
    t->SetHandler([&](const std::string& line) {
        (void)seen.TrySend(line);
        (void)gate.RecvFor(kWait);
        return std::string("a\nb\n");
    });
    Type(*t, "  ls -l  ");
    Tap(*t, kEnter);
    ASSERT_EQ(seen.RecvFor(kWait).value, "ls -l");
    EXPECT_TRUE(t->Busy());
    EXPECT_EQ(Input(*t), "");
    EXPECT_EQ(Cursor(*t), 0u);
    // While busy, keys are still taken.
    Type(*t, "pwd");
    EXPECT_EQ(Input(*t), "pwd");
    ASSERT_TRUE(gate.Send(1).ok());
    ASSERT_TRUE(t->WaitIdle(kWait));
    EXPECT_FALSE(t->Busy());
    EXPECT_THAT(Lines(*t), ElementsAre("$   ls -l  ", "a", "b", ""));
    EXPECT_THAT(History(*t), ElementsAre("ls -l"));
}

TEST(Enter, EmptyLinesAndNoHandler) {
    auto t = Terminal::New("> ");
    std::atomic<int> calls{0};
    t->SetHandler([&](const std::string&) {
        calls++;
        return std::string();
    });
    Tap(*t, kEnter);
    Type(*t, "   ");
    Tap(*t, kEnter);
    EXPECT_FALSE(t->Busy());
    EXPECT_THAT(Lines(*t), ElementsAre("> ", ">    "));
    EXPECT_THAT(History(*t), IsEmpty());

    // An empty result adds no line.
    Type(*t, "true");
    Tap(*t, kEnter);
    ASSERT_TRUE(t->WaitIdle(kWait));
    EXPECT_EQ(calls.load(), 1);
    EXPECT_THAT(Lines(*t), ElementsAre("> ", ">    ", "> true"));

    // Without a handler a line is echoed and remembered, and nothing runs.
    t->SetHandler(nullptr);
    Type(*t, "ls");
    Tap(*t, kEnter);
    EXPECT_FALSE(t->Busy());
    EXPECT_THAT(History(*t), ElementsAre("true", "ls"));
}

TEST(Enter, TasksRunSideBySideAndFinishInAnyOrder) {
    auto t = Terminal::New("$ ");
    base::Chan<int> slowGate(1);
    base::Chan<std::string> started(4);
    t->SetHandler([&](const std::string& line) {
        (void)started.TrySend(line);
        if (line == "slow") (void)slowGate.RecvFor(kWait);
        return line + " done";
    });
    Type(*t, "slow");
    Tap(*t, kEnter);
    ASSERT_EQ(started.RecvFor(kWait).value, "slow");
    Type(*t, "fast");
    Tap(*t, kEnter);
    ASSERT_EQ(started.RecvFor(kWait).value, "fast");
    // The fast one finishes first and clears the one busy flag.
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (t->Busy() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(t->Busy());
    EXPECT_FALSE(t->WaitIdle(std::chrono::milliseconds(20)));
    ASSERT_TRUE(slowGate.Send(1).ok());
    ASSERT_TRUE(t->WaitIdle(kWait));
    EXPECT_THAT(Lines(*t), ElementsAre("$ slow", "$ fast", "fast done", "slow done"));
}

// The handler runs without the lock: it may print into its own terminal, and drawing and
// typing go on meanwhile.
TEST(Enter, HandlerRunsWithoutTheLock) {
    auto t = Terminal::New("$ ");
    base::Chan<int> inside(1), gate(1);
    t->SetHandler([&](const std::string&) {
        t->Clear();
        t->Println("from the handler");
        (void)inside.TrySend(1);
        (void)gate.RecvFor(kWait);
        return std::string("result");
    });
    Type(*t, "run");
    Tap(*t, kEnter);
    ASSERT_TRUE(inside.RecvFor(kWait).ok());
    LockProbe probe;
    EXPECT_TRUE(probe.Free(t->mu));
    auto fb = framebuffer::FB::NewOffscreen(80, 16);
    wm::Canvas c(fb.get(), 0, 0, 80, 16);
    FinishesWithin(
        std::chrono::seconds(10),
        [&] {
            t->Render(c);
            Type(*t, "x");
        },
        "render and type while the handler runs");
    ASSERT_TRUE(gate.Send(1).ok());
    ASSERT_TRUE(t->WaitIdle(kWait));
    EXPECT_THAT(Lines(*t), ElementsAre("from the handler", "result"));
}

TEST(Enter, AThrowingHandlerLeavesTheTerminalIdle) {
    auto t = Terminal::New("$ ");
    t->SetHandler([](const std::string&) -> std::string { throw std::runtime_error("boom"); });
    Type(*t, "x");
    Tap(*t, kEnter);
    ASSERT_TRUE(t->WaitIdle(kWait));
    EXPECT_FALSE(t->Busy());
    EXPECT_THAT(Lines(*t), ElementsAre("$ x"));
}

// No handler task outlives its terminal: the destructor waits for a handler still running.
TEST(Enter, DestructorJoinsRunningHandlers) {
    auto t = Terminal::New("$ ");
    std::atomic<bool> returned{false};
    base::Chan<int> inside(1), gate(1);
    t->SetHandler([&](const std::string&) {
        (void)inside.TrySend(1);
        (void)gate.RecvFor(kWait);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        returned = true;
        return std::string("late output");
    });
    Type(*t, "sleep");
    Tap(*t, kEnter);
    ASSERT_TRUE(inside.RecvFor(kWait).ok());
    ASSERT_TRUE(gate.Send(1).ok());
    t.reset();
    EXPECT_TRUE(returned.load());
}

// --- History -------------------------------------------------------------------------------

TEST(History, BrowsingAndTheDraft) {
    auto t = Terminal::New("$ ");
    // Up on an empty history does nothing.
    Type(*t, "dr");
    Tap(*t, kUp);
    EXPECT_EQ(Input(*t), "dr");
    Tap(*t, kDown);
    EXPECT_EQ(Input(*t), "dr");
    Tap(*t, kBackspace);
    Tap(*t, kBackspace);

    for (const char* line : {"one", "two", "two", "three"}) {
        Type(*t, line);
        Tap(*t, kEnter);
    }
    EXPECT_THAT(History(*t), ElementsAre("one", "two", "three"));

    Type(*t, "draft");
    Tap(*t, kDown);  // not browsing: forward does nothing
    EXPECT_EQ(Input(*t), "draft");
    const struct {
        uint16_t key;
        std::string want;
    } steps[] = {
        {kUp, "three"}, {kUp, "two"},     {kUp, "one"},     {kUp, "one"},
        {kDown, "two"}, {kDown, "three"}, {kDown, "draft"}, {kDown, "draft"},
    };
    for (const auto& s : steps) {
        Tap(*t, s.key);
        EXPECT_EQ(Input(*t), s.want);
        EXPECT_EQ(Cursor(*t), s.want.size());
    }
    // Entering a line ends browsing and forgets the draft.
    Tap(*t, kUp);
    Tap(*t, kEnter);
    Tap(*t, kUp);
    EXPECT_EQ(Input(*t), "three");
    Tap(*t, kDown);
    EXPECT_EQ(Input(*t), "");
}

TEST(History, KeepsTheNewestMaxHist) {
    auto t = Terminal::New("$ ");
    for (int i = 1; i <= 201; i++) {
        t->Paste("c" + std::to_string(i));
        Tap(*t, kEnter);
    }
    const std::vector<std::string> h = History(*t);
    ASSERT_EQ(h.size(), 200u);
    EXPECT_EQ(h.front(), "c2");
    EXPECT_EQ(h.back(), "c201");
    for (int i = 0; i < 250; i++) Tap(*t, kUp);
    EXPECT_EQ(Input(*t), "c2");
}

// --- Completion ----------------------------------------------------------------------------

TEST(Completion, CommonPrefixSingleCandidateAndListing) {
    auto t = Terminal::New("$ ");
    std::vector<std::pair<std::string, size_t>> asked;
    t->SetCompleter([&](const std::string& in, size_t cursor) {
        asked.emplace_back(in, cursor);
        const size_t start = wordAt(in, cursor);
        const std::string word = in.substr(start, cursor - start);
        std::vector<std::string> out;
        for (const std::string w : {"status", "stash", "stop", "ls"}) {
            if (!word.empty() && w.rfind(word, 0) == 0) out.push_back(w);
        }
        return out;
    });
    // Several candidates whose common prefix is the word: the first Tab changes nothing,
    // a second one lists them after the line as it was.
    Type(*t, "git st");
    Tap(*t, kTab);
    EXPECT_EQ(Input(*t), "git st");
    EXPECT_THAT(Lines(*t), IsEmpty());
    EXPECT_EQ(asked.back(), (std::pair<std::string, size_t>{"git st", 6}));
    Tap(*t, kTab);
    EXPECT_EQ(Input(*t), "git st");
    EXPECT_THAT(Lines(*t), ElementsAre("$ git st", "status  stash  stop"));

    // A Tab after another key lists nothing; releases in between are no keys.
    Type(*t, "a");
    Tap(*t, kTab);
    EXPECT_EQ(Lines(*t).size(), 2u);
    t->Key(Key(kTab, 1));
    t->Key(Key(kTab, 0));
    t->Key(Key(kA, 0));
    t->Key(Key(kTab, 1));
    EXPECT_THAT(Lines(*t), ElementsAre("$ git st", "status  stash  stop", "$ git sta",
                                       "status  stash", "$ git sta", "status  stash"));

    // One candidate: it and a blank replace the word.
    Type(*t, "s");
    Tap(*t, kTab);
    EXPECT_EQ(Input(*t), "git stash ");
    EXPECT_EQ(Cursor(*t), 10u);

    // The word is the one before the cursor; the rest of the line stays.
    Tap(*t, kEnter);
    Type(*t, "ls");
    Tap(*t, kLeft);
    Tap(*t, kTab);
    EXPECT_EQ(Input(*t), "ls s");
    EXPECT_EQ(Cursor(*t), 3u);
}

TEST(Completion, LongerCommonPrefixReplacesTheWord) {
    auto t = Terminal::New("$ ");
    t->SetCompleter([](const std::string&, size_t) {
        return std::vector<std::string>{"status", "stash"};
    });
    Type(*t, "git st");
    Tap(*t, kTab);
    EXPECT_EQ(Input(*t), "git sta");
    EXPECT_EQ(Cursor(*t), 7u);
    EXPECT_THAT(Lines(*t), IsEmpty());
}

TEST(Completion, NoCompleterOrNoCandidates) {
    auto t = Terminal::New("$ ");
    Type(*t, "ab");
    Tap(*t, kTab);
    Tap(*t, kTab);
    EXPECT_EQ(Input(*t), "ab");
    EXPECT_THAT(Lines(*t), IsEmpty());
    t->SetCompleter([](const std::string&, size_t) { return std::vector<std::string>{}; });
    Tap(*t, kTab);
    Tap(*t, kTab);
    EXPECT_EQ(Input(*t), "ab");
    EXPECT_THAT(Lines(*t), IsEmpty());
}

// The completer is the owner's code: it runs without the lock and may print.
TEST(Completion, CompleterRunsWithoutTheLock) {
    auto t = Terminal::New("$ ");
    LockProbe probe;
    bool free = false;
    t->SetCompleter([&](const std::string&, size_t) {
        free = probe.Free(t->mu);
        t->Println("hint");
        return std::vector<std::string>{"make"};
    });
    Type(*t, "ma");
    FinishesWithin(
        std::chrono::seconds(10), [&] { Tap(*t, kTab); }, "tab with a printing completer");
    EXPECT_TRUE(free);
    EXPECT_EQ(Input(*t), "make ");
    EXPECT_THAT(Lines(*t), ElementsAre("hint"));

    // An answer for a line that changed meanwhile is dropped.
    t->SetCompleter([&](const std::string&, size_t) {
        t->Paste("x");
        return std::vector<std::string>{"makefile"};
    });
    Tap(*t, kTab);
    EXPECT_EQ(Input(*t), "make x");
}

// --- Drawing -------------------------------------------------------------------------------

// The canvas as drawn by hand: the background, and each row of text at y = 8·i in kFg.
std::unique_ptr<framebuffer::FB> Expected(int w, int h, const std::vector<std::string>& rows) {
    auto fb = framebuffer::FB::NewOffscreen(w, h);
    wm::Canvas c(fb.get(), 0, 0, w, h);
    c.Fill(kBg);
    for (size_t i = 0; i < rows.size(); i++) c.Text(0, static_cast<int>(8 * i), rows[i], kFg, 1);
    return fb;
}

void ExpectSamePixels(const framebuffer::FB& got, const framebuffer::FB& want) {
    ASSERT_EQ(got.W(), want.W());
    ASSERT_EQ(got.H(), want.H());
    for (int y = 0; y < got.H(); y++) {
        for (int x = 0; x < got.W(); x++) {
            ASSERT_EQ(PixelAt(got, x, y), PixelAt(want, x, y)) << "at " << x << "," << y;
        }
    }
}

TEST(Render, NewestLinesFromTheTopAndTheInputLineLast) {
    auto t = Terminal::New("$ ");
    for (int i = 1; i <= 501; i++) t->Println("line " + std::to_string(i));
    Type(*t, "ls");
    auto fb = framebuffer::FB::NewOffscreen(120, 320);
    wm::Canvas c(fb.get(), 0, 0, 120, 320);
    t->Render(c);

    std::vector<std::string> rows;
    for (int i = 463; i <= 501; i++) rows.push_back("line " + std::to_string(i));
    rows.push_back("$ ls_");
    ExpectSamePixels(*fb, *Expected(120, 320, rows));

    // The pixels themselves: only the two colours, text in row 39 up to the cursor mark.
    EXPECT_EQ(PixelAt(*fb, 119, 0), kBg);
    EXPECT_EQ(CountColor(*fb, {0, 0, 120, 320}, kBg) + CountColor(*fb, {0, 0, 120, 320}, kFg),
              120 * 320);
    const int y39 = 39 * 8;
    EXPECT_GT(CountColor(*fb, {0, y39, 8, y39 + 8}, kFg), 0);     // "$"
    EXPECT_EQ(CountColor(*fb, {8, y39, 16, y39 + 8}, kFg), 0);    // " "
    EXPECT_GT(CountColor(*fb, {32, y39, 40, y39 + 8}, kFg), 0);   // "_"
    EXPECT_EQ(CountColor(*fb, {40, y39, 120, y39 + 8}, kFg), 0);  // nothing after it
    EXPECT_GT(CountColor(*fb, {0, 0, 8, 8}, kFg), 0);             // "l" of line 463
}

TEST(Render, CanvasesOfEverySize) {
    const struct {
        const char* name;
        int w, h;
        std::vector<std::string> rows;
    } cases[] = {
        {"fewer lines than rows", 64, 40, {"one", "two", "$ in_"}},
        {"one row", 64, 8, {"$ in_"}},
        {"a row and a bit", 64, 15, {"$ in_"}},
        // Less than a row: one row, whose characters do not fit and are not drawn.
        {"less than a row", 64, 5, {"$ in_"}},
        // Text past the right edge is cut off.
        {"narrow", 20, 24, {"one", "two", "$ in_"}},
    };
    for (const auto& c : cases) {
        auto t = Terminal::New("$ ");
        t->Println("one\ntwo");
        Type(*t, "in");
        auto fb = framebuffer::FB::NewOffscreen(c.w, c.h);
        wm::Canvas canvas(fb.get(), 0, 0, c.w, c.h);
        t->Render(canvas);
        SCOPED_TRACE(c.name);
        ExpectSamePixels(*fb, *Expected(c.w, c.h, c.rows));
    }
}

TEST(Render, DrawsOnlyInsideItsCanvasInItsColours) {
    auto fb = framebuffer::FB::NewOffscreen(100, 60);
    fb->Clear(0xff00ff00);
    wm::Canvas whole(fb.get(), 0, 0, 100, 60);
    wm::Canvas view = whole.View(10, 20, 40, 16);
    auto t = Terminal::New("> ");
    t->SetColors(0xff000080, 0xffffff00);
    t->Println("a long line that runs past the edge");
    t->Render(view);
    EXPECT_EQ(CountColor(*fb, {10, 20, 50, 36}, 0xff00ff00), 0);
    EXPECT_EQ(CountColor(*fb, {0, 0, 100, 60}, 0xff00ff00), 100 * 60 - 40 * 16);
    EXPECT_GT(CountColor(*fb, {10, 20, 50, 28}, 0xffffff00), 0);
    EXPECT_GT(CountColor(*fb, {10, 28, 50, 36}, 0xffffff00), 0);
    EXPECT_EQ(CountColor(*fb, {10, 20, 50, 36}, 0xff000080) +
                  CountColor(*fb, {10, 20, 50, 36}, 0xffffff00),
              40 * 16);
}

// --- Secret input --------------------------------------------------------------------------

// Nothing of a secret is drawn: any two of one length, typed or pasted, give the frame of an
// empty line; turned off, the same input shows.
TEST(Secret, TypedOrPastedSecretsAreNotDrawn) {
    const struct {
        const char* name;
        std::string secret;
        bool pasted;
    } cases[] = {
        {"typed", "hunter2", false},
        {"typed, another", "qwerty9", false},
        {"pasted", "hunter2", true},
        {"pasted with a line feed", "s3c\nr3t", true},
    };
    const auto hidden = Expected(96, 24, {"above", "pw: _"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = Terminal::New("pw: ");
        t->Println("above");
        t->SetSecret(true);
        if (c.pasted) {
            t->Paste(c.secret);
        } else {
            Type(*t, c.secret);
        }
        auto fb = framebuffer::FB::NewOffscreen(96, 24);
        wm::Canvas canvas(fb.get(), 0, 0, 96, 24);
        t->Render(canvas);
        ExpectSamePixels(*fb, *hidden);

        t->SetSecret(false);
        t->Render(canvas);
        std::string shown = c.secret;
        std::replace(shown.begin(), shown.end(), '\n', ' ');
        EXPECT_EQ(Input(*t), shown);
        ExpectSamePixels(*fb, *Expected(96, 24, {"above", "pw: " + shown + "_"}));
    }
}

TEST(Secret, EnterEchoesThePromptAloneAndNothingIsRemembered) {
    auto t = Terminal::New("$ ");
    base::Chan<std::string> seen(4);
    t->SetHandler([&](const std::string& line) {
        (void)seen.TrySend(line);
        return std::string("ok");
    });
    std::atomic<int> asked{0};
    t->SetCompleter([&](const std::string&, size_t) {
        asked++;
        return std::vector<std::string>{"hunter2-and-more"};
    });
    Type(*t, "ls");
    Tap(*t, kEnter);
    ASSERT_EQ(seen.RecvFor(kWait).value, "ls");
    ASSERT_TRUE(t->WaitIdle(kWait));

    // Neither the history nor the completer sees what is typed.
    t->SetSecret(true);
    Type(*t, " hunter2 ");
    for (const uint16_t key : {kTab, kTab, kUp, kUp, kDown}) Tap(*t, key);
    EXPECT_EQ(Input(*t), " hunter2 ");
    EXPECT_EQ(asked.load(), 0);
    Tap(*t, kEnter);
    ASSERT_EQ(seen.RecvFor(kWait).value, "hunter2");
    ASSERT_TRUE(t->WaitIdle(kWait));
    EXPECT_EQ(Input(*t), "");
    // Without a handler too, a secret line leaves only the prompt behind.
    t->SetHandler(nullptr);
    Type(*t, "second");
    Tap(*t, kEnter);
    EXPECT_THAT(Lines(*t), ElementsAre("$ ls", "ok", "$ ", "ok", "$ "));
    EXPECT_THAT(History(*t), ElementsAre("ls"));
    Tap(*t, kUp);
    EXPECT_EQ(Input(*t), "");

    t->SetSecret(false);
    Tap(*t, kUp);
    EXPECT_EQ(Input(*t), "ls");
}

// The input buffer and the handler's copy of the line are overwritten, their spare room too,
// once the handler has returned; a character taken back with Backspace at once.
TEST(Secret, EveryCopyIsWipedOnceTheHandlerHasIt) {
    // Longer than the inner buffer of a string: the copies are on the heap.
    const std::string pw = "correct horse battery staple";
    std::vector<std::string> storages;
    auto t = Terminal::New("$ ");
    {
        base::MutexLock lock(t->mu);
        t->wiped = [&](std::string_view s) { storages.emplace_back(s); };
    }
    std::string got;
    t->SetHandler([&](const std::string& line) {
        got = line;
        return std::string();
    });
    auto storage = [&] {
        base::MutexLock lock(t->mu);
        return std::string(t->input.data(), t->input.capacity());
    };
    t->SetSecret(true);
    Type(*t, pw);
    t->Paste("\xc3\xa9");
    Tap(*t, kBackspace);
    EXPECT_EQ(storage().find('\xa9'), std::string::npos);
    EXPECT_NE(storage().find(pw), std::string::npos);

    Tap(*t, kEnter);
    ASSERT_TRUE(t->WaitIdle(kWait));
    EXPECT_EQ(got, pw);
    EXPECT_EQ(storage().find_first_not_of('\0'), std::string::npos);
    {
        base::MutexLock lock(t->mu);
        ASSERT_EQ(storages.size(), 2u);  // the input buffer, then the handler's line
        EXPECT_GT(storages[0].size(), kMaxInputBytes);
        EXPECT_GE(storages[1].size(), pw.size());
    }
    // A secret being typed when the terminal ends goes with it.
    Type(*t, "typo");
    t.reset();
    ASSERT_EQ(storages.size(), 3u);
    EXPECT_GT(storages[2].size(), kMaxInputBytes);
    for (const std::string& s : storages) {
        EXPECT_EQ(s.find_first_not_of('\0'), std::string::npos);
    }
}

// A handler that asks for a password turns secret input on, and off once it has it, from its
// own task.
TEST(Secret, TheHandlerTurnsItOnAndOff) {
    auto t = Terminal::New("$ ");
    t->SetHandler([&](const std::string& line) {
        if (line == "login") {
            t->SetSecret(true);
            return std::string("password:");
        }
        t->SetSecret(false);
        return std::string(line == "pw" ? "welcome" : "denied");
    });
    FinishesWithin(
        std::chrono::seconds(10),
        [&] {
            Type(*t, "login");
            Tap(*t, kEnter);
            ASSERT_TRUE(t->WaitIdle(kWait));
            Type(*t, "pw");
            Tap(*t, kEnter);
            ASSERT_TRUE(t->WaitIdle(kWait));
        },
        "a handler turning secret input on and off");
    EXPECT_THAT(Lines(*t), ElementsAre("$ login", "password:", "$ ", "welcome"));
    EXPECT_THAT(History(*t), ElementsAre("login"));
    Type(*t, "ls");
    auto fb = framebuffer::FB::NewOffscreen(96, 40);
    wm::Canvas c(fb.get(), 0, 0, 96, 40);
    t->Render(c);
    ExpectSamePixels(*fb, *Expected(96, 40, {"$ login", "password:", "$ ", "welcome", "$ ls_"}));
}

// --- Threads -------------------------------------------------------------------------------

// Typing, pasting and drawing on one thread while handler tasks print and finish on theirs.
TEST(Threads, KeysDrawingAndHandlersTogether) {
    auto t = Terminal::New("$ ");
    t->SetHandler([&](const std::string& line) {
        for (int i = 0; i < 50; i++) t->Println(line + " " + std::to_string(i));
        return std::string("end\n");
    });
    auto fb = framebuffer::FB::NewOffscreen(160, 80);
    wm::Canvas c(fb.get(), 0, 0, 160, 80);
    for (int i = 0; i < 40; i++) {
        Type(*t, "job");
        t->Paste(std::to_string(i));
        Tap(*t, kEnter);
        t->Render(c);
        (void)t->Busy();
        if (i % 10 == 0) Tap(*t, kUp);
    }
    ASSERT_TRUE(t->WaitIdle(kWait));
    EXPECT_FALSE(t->Busy());
    const std::vector<std::string> lines = Lines(*t);
    ASSERT_EQ(lines.size(), 500u);
    // Whichever task finished last, its result came last.
    EXPECT_EQ(lines[498], "end");
    EXPECT_EQ(lines[499], "");
}

}  // namespace
}  // namespace zelko::terminal
