/*
 * Checks the module dashboard from its text pieces up to the real window. Plain tests feed JSON to
 * the summaries and service names to the module lookup. Fixture tests build an app over a fake
 * service caller, refresh cards by hand and compare the paint list, so they need no pixels, tasks
 * or waiting. The last window tests run the real refresh tasks against the same fake, whose held
 * replies stand for a slow service. Replies have to be in place before a refresh or a window asks
 * for them, and a window's retired tasks have to end before the fixture goes.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "apps/product/product.h"
#include "apps/sysmon/internal/modules.h"
#include "apps/sysmon/processes.h"
#include "base/fmt.h"
#include "base/json.h"
#include "base/sync.h"
#include "base/thread_annotations.h"
#include "core/svc/gitd/ops.h"
#include "core/svc/morv/ops.h"
#include "core/svc/proto.h"
#include "desktop/wm/window.h"
#include "desktop/wm/wm.h"
#include "graphics/framebuffer/framebuffer.h"

namespace zelko::sysmon::internal {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// Marshals the same struct that the summary decodes, so the field names agree on both sides
// without being spelled out here.
std::string morvJSON(bool running, int64_t port, int64_t objects, int64_t bytes) {
    svc::MorvStatus st;
    st.Running = running;
    st.Port = port;
    st.Objects = objects;
    st.Bytes = bytes;
    return base::json::Marshal(st).value();
}

std::string gitdJSON(bool running, int64_t port, std::string branch, int64_t commits,
                     int64_t sessions) {
    svc::GitdStatus st;
    st.Running = running;
    st.Port = port;
    st.Branch = std::move(branch);
    st.Commits = commits;
    st.Sessions = sessions;
    return base::json::Marshal(st).value();
}

// Status services by name: each answers with the reply held for it now, and can be made to
// wait until let go.
class StatusCaller final : public svc::Caller {
  public:
    // Picks up the reply and the gate under the lock but waits after letting it go, so a held
    // service does not block calls to another one, nor answer() and calls(). A service with no
    // reply set gets a default one, whose empty error and empty data read as a good, empty status.
    svc::CallResult Call(std::string_view service, svc::Msg request) override {
        std::shared_future<void> gate;
        svc::CallResult answer;
        {
            base::MutexLock lock(mu_);
            calls_.push_back(
                base::Sprintf("%s %d %s", service, request.Ordinal, request.Data.str()));
            // Copied before the wait: a held call returns the reply as it stood when the call came
            // in, and a later answer() reaches only later calls.
            answer = replies_[std::string(service)];
            if (auto it = gates_.find(std::string(service)); it != gates_.end()) gate = it->second;
        }
        if (gate.valid()) gate.wait();
        // Echoes the request's numbers, so one stored reply can serve any number of requests.
        answer.reply.TxID = request.TxID;
        answer.reply.Ordinal = request.Ordinal;
        return answer;
    }
    // Replaces the reply for the calls that follow. The error goes into the reply's own Err, which
    // refreshCard looks at first; when it is not empty the data is ignored.
    void answer(const std::string& service, std::string data, std::string err = "") {
        base::MutexLock lock(mu_);
        svc::CallResult r;
        r.reply.Data = base::json::RawJSON(std::move(data));
        r.reply.Err = std::move(err);
        replies_[service] = std::move(r);
    }
    // Holds the calls to `service` that come in from now on until the returned promise is set. The
    // gate stays in the map afterwards, but its shared future is then ready, so later calls pass
    // straight through.
    std::promise<void> hold(const std::string& service) {
        std::promise<void> p;
        base::MutexLock lock(mu_);
        gates_[service] = p.get_future().share();
        return p;
    }
    // Returns a copy, since a card's task may add to the list while the test reads it.
    std::vector<std::string> calls() const {
        base::MutexLock lock(mu_);
        return calls_;
    }

  private:
    mutable base::Mutex mu_;
    std::map<std::string, svc::CallResult> replies_ GUARDED_BY(mu_);
    std::map<std::string, std::shared_future<void>> gates_ GUARDED_BY(mu_);
    std::vector<std::string> calls_ GUARDED_BY(mu_);
};

zzProduct morvBox() {
    return {"Zelko Morv", "the object-store box", {"morv"}};
}

// Gives the tests one fake caller, a record of the application names that clicks opened, and
// lookups into a paint list.
class Zuzerir : public ::testing::Test {
  protected:
    // A closed window hands its tasks to the reaper; they may still be inside a read of this
    // fixture's fakes, so the fixture outlives them.
    void TearDown() override {
        // Waits at most 1000 × 5 ms = 5 s, so a task that hangs fails the test instead of stalling
        // the run.
        for (int i = 0; i < 1000 && base::RetiredPending() > 0; i++)
            std::this_thread::sleep_for(5ms);
        EXPECT_EQ(base::RetiredPending(), 0u);
    }
    // Without a caller the function stays empty, which refreshCard reports as "no service host".
    // The open function captures the fixture itself, so the app must not be clicked after the
    // fixture is gone.
    zuzerirDeps deps(zzProduct p, bool withCaller = true) {
        zuzerirDeps d;
        d.product = [p] { return p; };
        if (withCaller) d.caller = [c = caller_] { return c; };
        d.open = [this](const std::string& name) { opened_.push_back(name); };
        // Only an upper limit: newZuzerir stops waiting as soon as each card has answered.
        d.firstWait = 2s;
        return d;
    }
    static std::vector<std::string> texts(const std::vector<paintOp>& ops) {
        std::vector<std::string> out;
        for (const paintOp& op : ops)
            if (op.kind == paintOp::Kind::Text) out.push_back(op.text);
        return out;
    }
    // Finds a text by its exact start point. Card i has its title at (22, 66 + 56·i) and its
    // status line at (22, 84 + 56·i).
    static std::optional<paintOp> textAt(const std::vector<paintOp>& ops, int x, int y) {
        for (const paintOp& op : ops)
            if (op.kind == paintOp::Kind::Text && op.x == x && op.y == y) return op;
        return std::nullopt;
    }

    std::shared_ptr<StatusCaller> caller_ = std::make_shared<StatusCaller>();
    std::vector<std::string> opened_;
};

TEST(ZuzerirText, Summaries) {
    struct Case {
        std::string name;
        std::function<std::string(const base::json::RawJSON&)> summary;
        std::string data;
        std::string want;
    };
    // 3.4 × 1048576 is 3565158.4, so the whole number lies a fraction below 3.4 MiB and rounds to
    // it.
    const int64_t mib34 = 3565158;  // 3.4 MiB
    // Besides the usual replies, the cases cover a stopped service, whose port is left out even
    // when it is set, and data that does not decode at all, which reads as a stopped service with
    // zero counts.
    const std::vector<Case> cases = {
        {"morv running", morvSummary, morvJSON(true, 9000, 12, mib34),
         "listening :9000 · 12 objects · 3.4M stored"},
        {"morv stopped", morvSummary, morvJSON(false, 9000, 3, 100),
         "stopped · 3 objects · 100B stored"},
        {"morv not json", morvSummary, "nope", "stopped · 0 objects · 0B stored"},
        {"morv not an object", morvSummary, "[1,2]", "stopped · 0 objects · 0B stored"},
        {"gitd running", gitdSummary, gitdJSON(true, 9418, "main", 3, 2),
         "hosting :9418 · main · 3 commits · 2 sessions"},
        {"gitd no branch", gitdSummary, gitdJSON(true, 9418, "", 0, 0),
         "hosting :9418 · (no branch) · 0 commits · 0 sessions"},
        {"gitd stopped", gitdSummary, gitdJSON(false, 0, "dev", 7, 1),
         "stopped · dev · 7 commits · 1 sessions"},
        {"gitd empty", gitdSummary, "", "stopped · (no branch) · 0 commits · 0 sessions"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.summary(base::json::RawJSON(c.data)), c.want) << c.name;
}

// The summaries ignore the decoder's error and print whatever the struct holds. The reply has no
// "bytes" field, so the 0B here comes from the default and says nothing about fields after the bad
// one.
TEST(ZuzerirText, APartlyDecodedReplyKeepsWhatDecoded) {
    // "objects" has the wrong type; the fields before it are kept.
    EXPECT_EQ(morvSummary(base::json::RawJSON(R"({"running":true,"port":9000,"objects":"x"})")),
              "listening :9000 · 0 objects · 0B stored");
}

TEST(ZuzerirText, CardsFollowTheAutoStartList) {
    auto titles = [](const std::vector<std::string>& autoStart) {
        std::vector<std::string> out;
        for (const zuzeriModule& m : modulesOf(autoStart)) out.push_back(m.title);
        return out;
    };
    EXPECT_THAT(titles({}), ElementsAre());
    EXPECT_THAT(titles({"morv"}), ElementsAre("Morv — object store"));
    // No module is known as "httpd", so it gets no card and leaves no gap; the others keep the
    // list's order.
    EXPECT_THAT(titles({"gitd", "httpd", "morv"}),
                ElementsAre("Git — code hosting", "Morv — object store"));
    // The detail is the application's registered name, which a click looks up, and differs from
    // the service name. The operation numbers are written out so that a change of either constant
    // fails here.
    const zuzeriModule git = *knownModule("gitd");
    EXPECT_EQ(std::make_tuple(git.service, git.detail, git.statusOp),
              std::make_tuple(std::string("gitd"), std::string("Git"), uint32_t{980}));
    const zuzeriModule morv = *knownModule("morv");
    EXPECT_EQ(std::make_tuple(morv.service, morv.detail, morv.statusOp),
              std::make_tuple(std::string("morv"), std::string("Morv"), uint32_t{970}));
}

TEST_F(Zuzerir, TheBaseProductShowsOnlyItsLine) {
    zuzerirApp a(deps({"Zelko", "the data appliance OS", {}}), {});
    const std::vector<paintOp> ops = a.frame(518, 353);
    // Matches the whole list in order, because later steps paint over earlier ones. With no cards
    // the frame returns early, so the footer line is absent too.
    EXPECT_THAT(ops,
                ElementsAre(fillOp(0, 0, 518, 353, kZZ.bg), fillOp(0, 0, 518, 52, kZZ.panel),
                            textOp(14, 10, "Zelko", kZZ.title, 2),
                            textOp(14, 32, "the data appliance OS", kZZ.tagline),
                            fillOp(0, 51, 518, 1, kZZ.rule),
                            textOp(14, 68, "No modules active — this is the base OS.", kZZ.dim)));
}

TEST_F(Zuzerir, ACardShowsItsLiveSummary) {
    caller_->answer("morv", morvJSON(true, 9000, 12, 3565158));
    zuzerirApp a(deps(morvBox()), modulesOf({"morv"}));
    // Before the first answer the card waits rather than reads as fine.
    EXPECT_EQ(textAt(a.frame(518, 353), 22, 84)->text, "…");
    // The first answer counts as a change whatever it says, because the card had not answered
    // before.
    EXPECT_TRUE(a.refreshCard(0));
    EXPECT_FALSE(a.refreshCard(0));  // the same answer is no change
    const std::vector<paintOp> ops = a.frame(518, 353);
    // The right-hand hint is placed by its length: "click to open Morv" has 18 characters of 8
    // pixels, so it starts at 518 − 144 − 16 = 358. The footer sits at 353 − 14 = 339.
    EXPECT_THAT(ops, ::testing::IsSupersetOf({
                         fillOp(10, 58, 498, 46, kZZ.panel),
                         fillOp(10, 58, 3, 46, kZZ.bar),
                         textOp(22, 66, "Morv — object store", kZZ.title),
                         textOp(22, 84, "listening :9000 · 12 objects · 3.4M stored", kZZ.dim),
                         textOp(518 - 8 * 18 - 16, 66, "click to open Morv", kZZ.rule),
                         textOp(14, 339, "Zuzerir — every module of this box, live", kZZ.dim),
                     }));
    // An unchanged answer still costs a call. The trailing space is there because the request
    // carries no data.
    EXPECT_THAT(caller_->calls(), ElementsAre("morv 970 ", "morv 970 "));
}

TEST_F(Zuzerir, AFailureAfterASuccessShowsTheErrorAndKeepsTheLine) {
    caller_->answer("gitd", gitdJSON(true, 9418, "main", 3, 1));
    zuzerirApp a(deps({"Zelko Git", "the code-hosting box", {"gitd"}}), modulesOf({"gitd"}));
    EXPECT_TRUE(a.refreshCard(0));
    caller_->answer("gitd", "", "service not found: gitd");
    // The summary is untouched, so the new error alone makes this a change.
    EXPECT_TRUE(a.refreshCard(0));
    EXPECT_EQ(textAt(a.frame(518, 353), 22, 84)->text, "error: service not found: gitd");
    EXPECT_EQ(textAt(a.frame(518, 353), 22, 84)->color, kZZ.error);
    EXPECT_EQ(a.card(0).line, "hosting :9418 · main · 3 commits · 1 sessions");
    caller_->answer("gitd", gitdJSON(true, 9418, "main", 4, 1));
    // A good reply clears the error, which brings the status line back.
    EXPECT_TRUE(a.refreshCard(0));
    EXPECT_EQ(textAt(a.frame(518, 353), 22, 84)->text,
              "hosting :9418 · main · 4 commits · 1 sessions");
}

TEST_F(Zuzerir, WithoutAServiceCallerEveryCardSaysSo) {
    zuzerirApp a(deps({"Zelko Git", "", {"gitd", "morv"}}, false), modulesOf({"gitd", "morv"}));
    EXPECT_TRUE(a.refreshCard(0));
    EXPECT_TRUE(a.refreshCard(1));
    const std::vector<paintOp> ops = a.frame(518, 353);
    EXPECT_EQ(textAt(ops, 22, 84)->text, "error: no service host");
    EXPECT_EQ(textAt(ops, 22, 84 + 56)->text, "error: no service host");
}

TEST_F(Zuzerir, LongLinesAreCutToTheCard) {
    caller_->answer("gitd", gitdJSON(true, 9418, std::string(80, 'b'), 3, 1));
    zuzerirApp a(deps({"Zelko Git", "", {"gitd"}}), modulesOf({"gitd"}));
    EXPECT_TRUE(a.refreshCard(0));
    // (200 − 44) / 8 = 19 characters.
    EXPECT_EQ(textAt(a.frame(200, 300), 22, 84)->text, "hosting :9418 · bbb");
    // 40 − 44 is negative, so the limit is held at 0: the status text is still in the list, but
    // empty.
    EXPECT_EQ(textAt(a.frame(40, 300), 22, 84)->text, "");
}

TEST_F(Zuzerir, ClicksOpenTheCardsApplication) {
    zuzerirApp a(deps({"Zelko", "", {"morv", "gitd"}}), modulesOf({"morv", "gitd"}));
    // Both edges of each slot: (y − 52) / 56 gives 0 for 52 to 107 and 1 for 108 to 163. 164 gives
    // 2, past the last card, while 0 and 51 lie in the header.
    for (int y : {0, 51, 52, 107, 108, 163, 164, 300}) a.click(y);
    EXPECT_THAT(opened_, ElementsAre("Morv", "Morv", "Git", "Git"));
}

TEST_F(Zuzerir, RefreshesAtMostOncePerPeriod) {
    zuzerirApp a(deps(morvBox()), modulesOf({"morv"}));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(a.due(t0));
    EXPECT_FALSE(a.due(t0 + 500ms));
    // Exactly one period is not enough, as the comparison is strict. A refused ask does not move
    // the noted time, so the next check still counts from t0.
    EXPECT_FALSE(a.due(t0 + 1s));
    EXPECT_TRUE(a.due(t0 + 1001ms));
}

TEST_F(Zuzerir, TheWindowAsksOnItsTasksAndASlowServiceHoldsUpOnlyItsCard) {
    caller_->answer("gitd", gitdJSON(true, 9418, "main", 3, 1));
    caller_->answer("morv", morvJSON(true, 9000, 1, 10));
    // Has to come before the window is built, because newZuzerir sends the first asks itself.
    std::promise<void> release = caller_->hold("morv");
    zuzerirDeps d = deps({"Zelko", "both", {"morv", "gitd"}});
    // The held card cannot answer, so the constructor waits this out in full and then shows the
    // window anyway.
    d.firstWait = 100ms;
    d.period = 20ms;
    const auto started = std::chrono::steady_clock::now();
    std::shared_ptr<zuzerirApp> state;
    std::unique_ptr<wm::Window> win = newZuzerir(std::move(d), &state);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    EXPECT_EQ(win->Title, "Zuzerir");
    EXPECT_EQ(std::make_tuple(win->X, win->Y, win->W, win->H), std::make_tuple(60, 44, 520, 380));
    EXPECT_TRUE(win->Animated);
    EXPECT_FALSE(win->Buffered);
    auto fb = framebuffer::FB::NewOffscreen(518, 353);
    wm::Canvas canvas(fb.get(), 0, 0, 518, 353);
    EXPECT_TRUE(win->NeedsRedraw());  // the gitd card's first answer
    // Later answers come in through the redraw query and the draw while morv's card waits.
    caller_->answer("gitd", gitdJSON(true, 9418, "main", 5, 1));
    // Gives up after about 3 s. Draw and NeedsRedraw take turns because each of them checks the
    // period and wakes the tasks on its own.
    for (int i = 0; i < 300 && state->card(1).line.find("5 commits") == std::string::npos; i++) {
        std::this_thread::sleep_for(10ms);
        if (i % 2 == 0) {
            win->Draw(canvas);
        } else {
            (void)win->NeedsRedraw();
        }
    }
    EXPECT_EQ(state->card(1).line, "hosting :9418 · main · 5 commits · 1 sessions");
    // Card 0's task is still inside its first call. Wakes meant for it neither block nor pile up,
    // as its channel holds one.
    EXPECT_FALSE(state->card(0).answered);
    EXPECT_EQ(textAt(state->frame(518, 353), 22, 84)->text, "…");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
    release.set_value();
    for (int i = 0; i < 300 && !state->card(0).answered; i++) {
        std::this_thread::sleep_for(10ms);
        // Wakes the tasks at once, without regard to the period.
        win->OnRefresh();
    }
    EXPECT_EQ(state->card(0).line, "listening :9000 · 1 objects · 10B stored");
    // Closing ends the tasks' receive loops; dropping the window then lets go of the callbacks
    // that hold the tasks, which hands them to the reaper that TearDown waits for.
    win->OnClose();
    win.reset();
}

// The titles of the windows a click at y puts on the stack; the window manager runs clicks
// under its lock.
std::vector<std::string> clickUnderLock(wm::WM& w, wm::Window& win,
                                        int y) NO_THREAD_SAFETY_ANALYSIS {
    base::MutexLock lock(w.mu);
    // Windows the click opens are expected at the end of the stack, so those from this index on
    // are the new ones.
    const size_t before = w.wins.size();
    win.OnClick(10, y);
    std::vector<std::string> out;
    for (size_t i = before; i < w.wins.size(); i++) out.push_back(w.wins[i]->Title);
    return out;
}

TEST_F(Zuzerir, TheDesktopsWiringOpensRegisteredApplications) {
    auto fb = std::shared_ptr<framebuffer::FB>(framebuffer::FB::NewOffscreen(1024, 768));
    auto w =
        wm::WM::New(fb, wm::Clock{[] { return base::MonoTime{}; }, [] { return base::Time{}; }});
    w->AddApp(wm::App{"Git", "git", [] {
                          auto win = std::make_shared<wm::Window>();
                          win->Title = "git window";
                          return win;
                      }});
    ::setenv("ZELKO_PRODUCT", "git", 1);
    // The product is read when the function is called, not here, so the variable has to stay set
    // until newZuzerir has built its cards. After that the set of cards is fixed.
    zuzerirDeps d = desktopZuzerirDeps(w.get());
    // Only the caller is replaced; the click still goes through the desktop's own lookup, which
    // matches the module's detail "Git" with the application added above.
    d.caller = [c = caller_] { return c; };
    caller_->answer("gitd", gitdJSON(false, 0, "", 0, 0));
    std::unique_ptr<wm::Window> win = newZuzerir(std::move(d));
    ::unsetenv("ZELKO_PRODUCT");
    EXPECT_THAT(clickUnderLock(*w, *win, 20), ElementsAre());  // the header
    EXPECT_THAT(clickUnderLock(*w, *win, 60), ElementsAre("git window"));
    // (130 − 52) / 56 = 1, and the only card is number 0.
    EXPECT_THAT(clickUnderLock(*w, *win, 130), ElementsAre());  // past the one card
    win->OnClose();
}

TEST_F(Zuzerir, TheActiveProductNamesTheCards) {
    ::setenv("ZELKO_PRODUCT", "morv", 1);
    // A null window manager leaves the open function empty, which click checks before it calls.
    zuzerirDeps d = desktopZuzerirDeps(nullptr);
    const zzProduct p = d.product();
    EXPECT_EQ(p.name, "Zelko Morv");
    EXPECT_EQ(p.tagline, "the object-store box");
    EXPECT_THAT(p.autoStart, ElementsAre("morv"));
    // The product is read again on every draw.
    ::unsetenv("ZELKO_PRODUCT");
    EXPECT_EQ(d.product().name, product::Active().Name);
    // Without a window manager a click opens nothing and does not fail.
    EXPECT_FALSE(d.open);
}

}  // namespace
}  // namespace zelko::sysmon::internal
