/*
 * Drives the process manager at three depths: text helpers as plain functions, procMgrApp by hand
 * through poll, kill and frame, and the window from newProcMgr with its poller and action tasks
 * running. The fixture fills procMgrDeps from in-memory fakes, so a test scripts what the process
 * table, component manager, rights check and clock answer, then reads back the message, paint
 * operations and recorded calls. The window's tasks use those fakes from other threads, hence
 * their mutexes, the bounded waits for an outcome and the drain in TearDown. The final test sets
 * figures from /proc against ps for a real child.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>
#include <chrono>

#include <cstdio>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "apps/sysmon/internal/processes.h"
#include "apps/sysmon/processes.h"
#include "base/fmt.h"
#include "base/json.h"
#include "base/proc.h"
#include "base/sync.h"
#include "base/testing.h"
#include "core/svc/proto.h"
#include "desktop/appiso/client.h"
#include "desktop/deskenv/deskenv.h"
#include "desktop/deskenv/deskenv_testing.h"
#include "desktop/ui/ui_testing.h"
#include "desktop/wm/window.h"
#include "desktop/wm/wm.h"
#include "graphics/framebuffer/framebuffer.h"

namespace zelko::sysmon::internal {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// The window compares the arrow codes directly, so kUp and kDown must equal its own two constants.
// K and R reach it as characters through input::Rune. Q is a key the window binds to nothing.
constexpr uint16_t kUp = 103, kDown = 108, kKeyK = 37, kKeyR = 19, kKeyQ = 16;
// The tail of the text NotRootOrOwner builds; tests put the refused action and a colon before it,
// as in "kill virividi-1: ".
const std::string kRefused = "permission denied: only root or the machine's owner may do this";

// The 1 marks a press. The window's key handler drops events with value 0, the release, once no
// login prompt is open, and takes other values as presses.
input::Event press(uint16_t code) {
    return input::Event{input::kEvKey, code, 1};
}

// The fixed figures show how rows and signatures round: 12.34 prints as 12.3% in a row but counts
// as 12 in the signature, 29.6 prints as 29.6fps but counts as 30, 2048 KiB prints as 2.0M and the
// surface's 1200 KiB as 1.2M. Changing one of them changes the expected strings in several tests.
svc::AppProcess app(std::string inst, int64_t pid, bool alive, int64_t rss = 2048) {
    svc::AppProcess p;
    p.Instance = std::move(inst);
    p.App = "VirIvidi";
    p.PID = pid;
    p.Restarts = 1;
    p.Alive = alive;
    p.Frames = 40;
    p.RSSKB = rss;
    p.CPUPct = 12.34;
    p.FPS = 29.6;
    p.SurfaceKB = 1200;
    return p;
}

// A pid of 0, the default, stands for a component without a process: compRow prints a dash for it.
svc::Component comp(std::string name, std::string state, int64_t pid = 0) {
    svc::Component c;
    c.Name = std::move(name);
    c.Realm = "core";
    c.State = std::move(state);
    c.PID = pid;
    c.Restarts = 2;
    c.Manifest.Program.Runner = "elf";
    return c;
}

std::string listJSON(const std::vector<svc::Component>& comps) {
    return base::json::Marshal(comps).value();
}

// A scripted component manager: the list operation answers with the reply held now; stop
// answers with the reply held for it; every request is recorded. The list can be made to
// wait until it is let go.
class ScriptedCaller final : public svc::Caller {
  public:
    // Answers from whichever thread asks: the poller's list and the action task's stop may be in
    // here together. The reply is copied under the lock and the wait happens after it, so a held
    // list blocks neither a stop nor a test reading calls().
    svc::CallResult Call(std::string_view service, svc::Msg request) override {
        std::shared_future<void> gate;
        svc::CallResult answer;
        {
            base::MutexLock lock(mu_);
            // Recorded before the wait, so a list that is still held already counts as asked. The
            // line is service, ordinal and data; a list has no data and leaves a trailing blank,
            // as in "component_mgr 950 ".
            calls_.push_back(
                base::Sprintf("%s %d %s", service, request.Ordinal, request.Data.str()));
            // 953 is the stop operation and gets stop_; other ordinals get the list's reply. The
            // gate applies to the list, 950, alone.
            answer = request.Ordinal == 953 ? stop_ : list_;
            if (request.Ordinal == 950) gate = gate_;
        }
        if (gate.valid()) gate.wait();
        // The reply takes the request's TxID, since the script cannot know it beforehand, and the
        // request's ordinal unless the script set one.
        answer.reply.TxID = request.TxID;
        if (answer.reply.Ordinal == 0) answer.reply.Ordinal = request.Ordinal;
        return answer;
    }
    void listReplies(std::string data) {
        base::MutexLock lock(mu_);
        // Starting from an empty result clears an error left by an earlier listFails; otherwise
        // the old error would come back beside the new data.
        list_ = {};
        list_.reply.Data = base::json::RawJSON(std::move(data));
    }
    // Two different failures: err is an error the component manager puts in its reply, transport
    // is a failure of the call itself. The window shows a refusal as it stands and puts
    // "component_mgr: " before a transport error.
    void listFails(std::string err, std::optional<base::Error> transport = std::nullopt) {
        base::MutexLock lock(mu_);
        list_ = {};
        list_.reply.Err = std::move(err);
        list_.err = std::move(transport);
    }
    void stopReplies(std::string data, std::string err = "") {
        base::MutexLock lock(mu_);
        stop_ = {};
        stop_.reply.Data = base::json::RawJSON(std::move(data));
        stop_.reply.Err = std::move(err);
    }
    // From now on the list waits for the returned promise.
    std::promise<void> holdList() {
        std::promise<void> p;
        base::MutexLock lock(mu_);
        // Shared, because the poller and the reread after a kill can wait on the same gate. Once
        // the promise is fulfilled the future stays ready, so later lists pass without waiting.
        gate_ = p.get_future().share();
        return p;
    }
    std::vector<std::string> calls() const {
        base::MutexLock lock(mu_);
        return calls_;
    }
    std::vector<std::string> callsOf(int op) const {
        std::vector<std::string> out;
        // The blanks on both sides match the ordinal as a whole word; the trailing blank is there
        // even when the request carried no data.
        for (const std::string& c : calls())
            if (c.find(base::Sprintf(" %d ", op)) != std::string::npos) out.push_back(c);
        return out;
    }

  private:
    mutable base::Mutex mu_;
    svc::CallResult list_ GUARDED_BY(mu_);
    svc::CallResult stop_ GUARDED_BY(mu_);
    std::shared_future<void> gate_ GUARDED_BY(mu_);
    std::vector<std::string> calls_ GUARDED_BY(mu_);
};

// The isolation layer's table and kill, in memory.
struct FakeApps {
    base::Mutex mu;
    std::vector<svc::AppProcess> rows GUARDED_BY(mu);
    std::vector<std::string> killed GUARDED_BY(mu);
    // When false, a kill is still recorded in killed but fails and leaves the row alive, so a test
    // can tell a failed kill from one that was not tried.
    bool killWorks GUARDED_BY(mu) = true;

    void set(std::vector<svc::AppProcess> r) {
        base::MutexLock lock(mu);
        rows = std::move(r);
    }
    std::vector<std::string> kills() {
        base::MutexLock lock(mu);
        return killed;
    }
};

class ProcMgr : public ::testing::Test {
  protected:
    // A closed window hands its tasks to the reaper; they may still be inside a read of this
    // fixture's fakes, so the fixture outlives them.
    void TearDown() override {
        // At most 1000 waits of 5 ms, about 5 s; after that the check below fails the test instead
        // of letting it hang.
        for (int i = 0; i < 1000 && base::RetiredPending() > 0; i++)
            std::this_thread::sleep_for(5ms);
        EXPECT_EQ(base::RetiredPending(), 0u);
    }
    // Leaves loggedIn and logIn unset, so askLogin returns false and K goes straight to the action
    // queue; the login test fills them in. The lambdas hold this, which is why the fixture has to
    // outlive the window's tasks. firstWait lets newProcMgr wait up to 2 s for the first read, so
    // a window test normally starts with its rows loaded.
    procMgrDeps deps(bool withCaller = true) {
        procMgrDeps d;
        d.processes = [this] {
            base::MutexLock lock(apps_.mu);
            return apps_.rows;
        };
        d.kill = [this](std::string_view inst) {
            base::MutexLock lock(apps_.mu);
            apps_.killed.emplace_back(inst);
            if (!apps_.killWorks) return false;
            // The row turns dead under the same lock that records the kill, so the reread that
            // follows a kill already shows the process stopped.
            for (svc::AppProcess& p : apps_.rows)
                if (p.Instance == inst) p.Alive = false;
            return true;
        };
        // The pointer is copied here: a test that replaces caller_ must do so before it calls
        // deps(), or the app keeps talking to the old one.
        if (withCaller) d.caller = [c = caller_] { return c; };
        // The person is looked up when the check runs, which for a window is later and on the
        // action task, not when the key was pressed.
        d.mayChange = [this] {
            base::MutexLock lock(personMu_);
            return person_ == "root" || person_ == "owner";
        };
        d.now = [this] {
            base::MutexLock lock(clockMu_);
            return now_;
        };
        d.firstWait = 2s;
        return d;
    }
    // The clock stands still between calls. Two polls without an advance are zero time apart, so
    // no process's rates become measured however long the test really takes.
    void advance(base::Duration d) {
        base::MutexLock lock(clockMu_);
        now_ += d;
    }
    void loggedIn(std::string account) {
        base::MutexLock lock(personMu_);
        person_ = std::move(account);
    }
    // A target as the key handler makes it, asked for by `person` (the owner by default).
    pmTarget asked(pmTarget t, std::string person = "owner") {
        // As an argument of kill this runs before kill's body, so the person is in place when the
        // rights check asks. The target itself passes through unchanged.
        loggedIn(std::move(person));
        return t;
    }
    // The texts of a frame, in order.
    static std::vector<std::string> texts(const std::vector<paintOp>& ops) {
        std::vector<std::string> out;
        for (const paintOp& op : ops)
            if (op.kind == paintOp::Kind::Text) out.push_back(op.text);
        return out;
    }
    static std::optional<paintOp> textAt(const std::vector<paintOp>& ops, int x, int y) {
        // Positions must match exactly. A row's text sits 3 below the row's top, so the app row at
        // 58 is found at y 61 and a component row at 92 at y 95.
        for (const paintOp& op : ops)
            if (op.kind == paintOp::Kind::Text && op.x == x && op.y == y) return op;
        return std::nullopt;
    }
    // Waits until the window's message reads `want` (the action task runs kills).
    static bool waitMsg(const procMgrApp& a, const std::string& want) {
        // Waits about 2 s at most. A kill's message can be caught this way because rereads without
        // an error leave it in place.
        for (int i = 0; i < 400 && a.msg() != want; i++) std::this_thread::sleep_for(5ms);
        return a.msg() == want;
    }

    FakeApps apps_;
    std::shared_ptr<ScriptedCaller> caller_ = std::make_shared<ScriptedCaller>();
    base::Mutex personMu_;
    std::string person_ GUARDED_BY(personMu_) = "owner";
    base::Mutex clockMu_;
    std::chrono::steady_clock::time_point now_ GUARDED_BY(clockMu_) =
        std::chrono::steady_clock::time_point{} + 1h;
};

TEST(ProcMgrText, MemorySizes) {
    const std::vector<std::pair<int64_t, std::string>> cases = {
        {0, "0K"}, {1023, "1023K"}, {1024, "1.0M"}, {1536, "1.5M"}, {10 * 1024 * 1024, "10240.0M"}};
    // The unit changes at 1024, so 1023 stays in K. There is no unit above M: 10 GiB is 10485760
    // KiB, and divided by 1024 prints as 10240.0M.
    for (const auto& [kib, want] : cases) EXPECT_EQ(pmKB(kib), want) << kib;
}

TEST(ProcMgrText, CutsMessagesAtWholeCharacters) {
    EXPECT_EQ(cutBytes("abcdef", 4), "abcd");
    EXPECT_EQ(cutBytes("abc", 4), "abc");
    // "—" is three bytes: a cut inside it keeps the text before it whole.
    EXPECT_EQ(cutBytes("ab—cd", 3), "ab");
    // The dash fills bytes 2 to 4. A cut at 4 lands on its last byte, backs off over byte 3 to the
    // lead byte at 2 and keeps "ab". A cut at 5 lands on "c", which starts a character, so the
    // dash stays whole.
    EXPECT_EQ(cutBytes("ab—cd", 4), "ab");
    EXPECT_EQ(cutBytes("ab—cd", 5), "ab—");
}

TEST(ProcMgrText, SignatureCountsRatesAtWholeNumbers) {
    svc::AppProcess a = app("virividi-1", 42, true);
    const std::vector<svc::Component> comps = {comp("gitd", "started", 7)};
    // After the message come instance, pid, restarts, alive, frames, resident KiB, CPU and FPS,
    // then name, state, pid and restarts of the component. CPU 12.34 counts as 12 and FPS 29.6 as
    // 30.
    EXPECT_EQ(signature({a}, comps, "hello"),
              "hello|virividi-1:42:1:true:40:2048:12:30|gitd:started:7:2");
    svc::AppProcess b = a;
    b.CPUPct = 12.45;
    b.FPS = 29.9;
    // 12.45 and 29.9 still round to 12 and 30, so no redraw is due; 13.2 rounds to 13 and makes
    // the signature differ.
    EXPECT_EQ(signature({a}, comps, ""), signature({b}, comps, ""));
    b.CPUPct = 13.2;
    EXPECT_NE(signature({a}, comps, ""), signature({b}, comps, ""));
}

TEST_F(ProcMgr, ReadsBothListsAndDropsComponentsThatAreAppInstances) {
    apps_.set({app("virividi-1", 42, true)});
    // The component virividi-1 has the name of a running app instance, so poll leaves it out: the
    // header counts two components and the instance appears once, as an app process.
    caller_->listReplies(listJSON(
        {comp("gitd", "started", 7), comp("virividi-1", "started"), comp("morv", "stopped")}));
    procMgrApp a(deps());
    a.poll();
    advance(1s);  // the second read has the rates
    a.poll();
    const std::vector<paintOp> ops = a.frame(598, 413);
    EXPECT_THAT(
        texts(ops),
        ElementsAre(
            "Process Manager",
            "1 app process(es) · 2.0M resident · surface 1.2M each · 2 component(s)   ↑/↓ select · "
            "K kill · R refresh",
            "APP PROCESSES (owned by this compositor)",
            "virividi-1  VirIvidi    pid 42    running rst 1     2.0M  12.3%  29.6fps",
            "COMPONENTS (init)", "gitd           core          pid 7      started  restarts 2  elf",
            "morv           core          pid —      stopped  restarts 2  elf"));
    // Where each piece goes, and in which colour.
    EXPECT_EQ(ops[0], fillOp(0, 0, 598, 413, kPM.bg));
    EXPECT_EQ(ops[1], fillOp(0, 0, 598, 44, kPM.band));
    EXPECT_EQ(textAt(ops, 10, 6)->scale, 2);
    EXPECT_EQ(textAt(ops, 10, 28)->color, kPM.dim);
    EXPECT_EQ(textAt(ops, 6, 47)->color, kPM.heading);
    EXPECT_EQ(textAt(ops, 6, 61)->color, kPM.running);  // the app row at y 58
    // One app row takes 58 to 72. The heading follows 9 below that, at 81, and the components
    // start 20 below it, at 92.
    EXPECT_EQ(textAt(ops, 6, 81)->text, "COMPONENTS (init)");
    EXPECT_EQ(textAt(ops, 6, 95)->color, kPM.running);   // gitd at y 92
    EXPECT_EQ(textAt(ops, 6, 109)->color, kPM.stopped);  // morv at y 106
    // The selection is row 0: its band sits under the app row.
    EXPECT_THAT(ops, ::testing::Contains(fillOp(0, 58, 598, 14, kPM.sel)));
    EXPECT_EQ(a.msg(), "");
    EXPECT_THAT(caller_->calls(), ElementsAre("component_mgr 950 ", "component_mgr 950 "));
}

TEST_F(ProcMgr, FiguresThatWereNotMeasuredShowAsDashes) {
    caller_->listReplies("[]");
    procMgrApp a(deps());
    auto rowText = [&] { return textAt(a.frame(598, 413), 6, 61)->text; };
    const std::string measured =
        "virividi-1  VirIvidi    pid 42    running rst 1     2.0M  12.3%  29.6fps";
    // The dashes are padded to the widths of the figures they replace, 6 for CPU and 8 for FPS,
    // counted in characters although a dash is three bytes. The columns therefore stay put when
    // the figures appear.
    const std::string fresh =
        "virividi-1  VirIvidi    pid 42    running rst 1     2.0M      —        —";
    apps_.set({app("virividi-1", 42, true)});
    a.poll();
    EXPECT_EQ(rowText(), fresh);  // one sample is no rate yet
    EXPECT_TRUE(a.takeDirty());
    advance(100ms);
    a.poll();
    EXPECT_EQ(rowText(), fresh);
    // 250 ms after the first sighting the rates count as measured, at 100 ms they did not: the
    // required span lies between the two.
    advance(150ms);
    a.poll();
    EXPECT_EQ(rowText(), measured);
    // The table did not change, so the signature is the same as before; the redraw comes from
    // storeAppsLocked noticing that the row's measured flag flipped.
    EXPECT_TRUE(a.takeDirty());  // the figures appeared
    // A restart is a new process: its rates start again.
    apps_.set({app("virividi-1", 50, true)});
    a.poll();
    EXPECT_EQ(rowText(),
              "virividi-1  VirIvidi    pid 50    running rst 1     2.0M      —        —");
    // A process that is not alive has no figures at all.
    apps_.set({app("virividi-1", 50, false)});
    // With this second pid 50 has been watched long enough for its rates to count as measured, so
    // the dashes below come from the process being dead and not from a missing sample.
    advance(1s);
    a.poll();
    EXPECT_EQ(rowText(),
              "virividi-1  VirIvidi    pid 50    stopped rst 1        —      —        —");
}

TEST_F(ProcMgr, ComponentListOutcomes) {
    struct Case {
        std::string name;
        std::function<void(ScriptedCaller&)> script;
        bool withCaller;
        std::string msg;
        size_t comps;
    };
    const std::vector<Case> cases = {
        {"no caller", nullptr, false, "no service host wired — showing app processes only", 0},
        {"transport",
         [](ScriptedCaller& c) { c.listFails("", base::Error::New("router: broken pipe")); }, true,
         "component_mgr: router: broken pipe", 0},
        {"refused", [](ScriptedCaller& c) { c.listFails("service not found: component_mgr"); },
         true, "service not found: component_mgr", 0},
        {"undecodable", [](ScriptedCaller& c) { c.listReplies("{\"not\":\"a list\"}"); }, true, "",
         0},
        {"listed", [](ScriptedCaller& c) { c.listReplies(listJSON({comp("gitd", "started")})); },
         true, "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        apps_.set({app("virividi-1", 42, true)});
        if (c.script) c.script(*caller_);
        // A new app for each case: an empty outcome does not erase a message on show, so one
        // shared app would still carry the refusal into the undecodable case.
        procMgrApp a(deps(c.withCaller));
        a.poll();
        EXPECT_EQ(a.msg(), c.msg);
        const std::vector<paintOp> ops = a.frame(598, 413);
        // The app process section is filled whatever the component manager said.
        EXPECT_TRUE(textAt(ops, 6, 61).has_value());
        // With one app row, y 95 is the text of the first component row, so its presence tells
        // whether a component was listed.
        EXPECT_EQ(textAt(ops, 6, 95).has_value(), c.comps == 1);
        if (!c.msg.empty()) {
            EXPECT_THAT(ops, ::testing::Contains(fillOp(0, 397, 598, 16, kPM.band)));
            // The message bar takes the bottom 16 of 413, from 397, with its text at 400. At width
            // 598 it has room for (598 - 12) / 6 = 97 bytes, so none of these messages is cut.
            EXPECT_EQ(textAt(ops, 6, 400)->text, c.msg);
        }
    }
}

TEST_F(ProcMgr, RedrawsOnlyWhenWhatItShowsChanged) {
    apps_.set({app("virividi-1", 42, true)});
    caller_->listReplies(listJSON({comp("gitd", "started")}));
    procMgrApp a(deps());
    a.poll();
    EXPECT_TRUE(a.takeDirty());
    EXPECT_FALSE(a.takeDirty());
    // A rate that moves below a whole number is no change.
    svc::AppProcess p = app("virividi-1", 42, true);
    // 12.34 and 12.1 both count as 12. The clock must stand still here too: an advance could make
    // the rates measured, and that alone asks for a redraw.
    p.CPUPct = 12.1;
    apps_.set({p});
    a.poll();
    EXPECT_FALSE(a.takeDirty());
    caller_->listReplies(listJSON({comp("gitd", "stopped")}));
    a.poll();
    EXPECT_TRUE(a.takeDirty());
}

TEST_F(ProcMgr, EmptyListsKeepTheSelectionAtZero) {
    caller_->listReplies("[]");
    std::shared_ptr<procMgrApp> state;
    auto win = newProcMgr(deps(), &state);
    // With no rows, move puts the selection at 0 and selected() returns nothing, so the K in the
    // middle queues no action.
    for (uint16_t key : {kUp, kDown, kDown, kKeyK, kUp, kKeyQ}) win->OnKey(press(key));
    win->OnClick(20, 100);
    EXPECT_EQ(state->sel(), 0);
    EXPECT_FALSE(state->selected().has_value());
    std::this_thread::sleep_for(50ms);  // room for a kill that must not come
    EXPECT_TRUE(caller_->callsOf(953).empty());
    EXPECT_TRUE(apps_.kills().empty());
    win->OnClose();
}

TEST_F(ProcMgr, RowsPastTheBottomStaySelectableAndCounted) {
    std::vector<svc::Component> many;
    for (int i = 0; i < 30; i++) many.push_back(comp(base::Sprintf("c%02d", i), "started"));
    caller_->listReplies(listJSON(many));
    procMgrApp a(deps());
    a.poll();
    const int h = 200;  // rows end by 182: the first components row is at 92, so 6 fit
    const std::vector<paintOp> ops = a.frame(598, h);
    EXPECT_EQ(textAt(ops, 10, 28)->text,
              "0 app process(es) · 0K resident · surface 0K each · 30 component(s)   ↑/↓ select · "
              "K kill · R refresh");
    // Rows must end by 200 - 18 = 182. The sixth row runs from 162 to 176 and fits; the seventh
    // would end at 190 and is left out, though the header still counts all 30.
    EXPECT_TRUE(textAt(ops, 6, 92 + 3 + 14 * 5).has_value());
    EXPECT_FALSE(textAt(ops, 6, 92 + 3 + 14 * 6).has_value());
    for (int i = 0; i < 29; i++) a.move(+1);
    EXPECT_EQ(a.sel(), 29);
    a.move(+1);
    EXPECT_EQ(a.sel(), 29);
    EXPECT_EQ(a.selected()->comp.Name, "c29");
    // The selected row is not drawn, and no band is drawn for it either.
    for (const paintOp& op : a.frame(598, h))
        EXPECT_FALSE(op.kind == paintOp::Kind::Rect && op.color == kPM.sel);
}

TEST_F(ProcMgr, ClicksSelectOnlyDrawnRows) {
    apps_.set({app("virividi-1", 42, true)});
    caller_->listReplies(listJSON({comp("gitd", "started"), comp("morv", "started")}));
    procMgrApp a(deps());
    a.poll();
    // A message on show reserves the bar at the bottom, which makes the click at y 400 fall on the
    // bar.
    a.setMsg("hello");
    struct Case {
        int y;
        std::optional<int> row;
    };
    // Rows: app at 58, heading at 81, components at 92 and 106; message bar from 397.
    const std::vector<Case> cases = {{5, {}}, {47, {}}, {58, 0},  {71, 0},  {72, {}},  {85, {}},
                                     {92, 1}, {105, 1}, {106, 2}, {119, 2}, {120, {}}, {400, {}}};
    // A row covers 14 pixels from its top and not the one after: the app row answers for 58 to 71,
    // and 72 is already the gap above the heading.
    for (const Case& c : cases) EXPECT_EQ(a.rowAt(c.y, 413), c.row) << "y " << c.y;
    // Without app processes the "none open" line is no row either.
    apps_.set({});
    a.poll();
    EXPECT_EQ(a.rowAt(61, 413), std::nullopt);
    EXPECT_EQ(a.rowAt(92, 413), 0);  // components start at 72 + 20
}

TEST_F(ProcMgr, KillsAndStopsSayWhatTheyDid) {
    struct Case {
        std::string name;
        pmTarget target;
        std::function<void(ScriptedCaller&, FakeApps&)> script;
        std::string msg;
        std::vector<std::string> kills;
        size_t stops;
    };
    pmTarget live{true, app("virividi-1", 42, true), {}};
    // Targets are copies, and kill trusts the copy's Alive flag: this one is reported as already
    // stopped before the rights check or the kill is tried, although the fake table holds no such
    // instance.
    pmTarget dead{true, app("virividi-2", 43, false), {}};
    pmTarget gitd{false, {}, comp("gitd", "started", 7)};
    pmTarget ghost{false, {}, comp("ghost", "started")};
    const std::vector<Case> cases = {
        {"kill",
         live,
         nullptr,
         "killed virividi-1 (pid 42) — its window survives",
         {"virividi-1"},
         0},
        {"kill fails",
         live,
         [](ScriptedCaller&, FakeApps& a) {
             base::MutexLock lock(a.mu);
             a.killWorks = false;
         },
         "could not kill virividi-1",
         {"virividi-1"},
         0},
        {"not alive", dead, nullptr, "virividi-2 already stopped", {}, 0},
        {"stop",
         gitd,
         [](ScriptedCaller& c, FakeApps&) { c.stopReplies("\"component gitd stopped\""); },
         "gitd marked stopped (init owns its supervisor)",
         {},
         1},
        {"stop refused",
         ghost,
         [](ScriptedCaller& c, FakeApps&) { c.stopReplies("", "component not found: ghost"); },
         "stop ghost: component not found: ghost",
         {},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            base::MutexLock lock(apps_.mu);
            apps_.rows = {app("virividi-1", 42, true)};
            apps_.killed.clear();
            apps_.killWorks = true;
        }
        // A new caller for each case starts its record empty, so the counts of stops and lists
        // below belong to this case. It has to come before deps(), which copies the pointer.
        caller_ = std::make_shared<ScriptedCaller>();
        caller_->listReplies("[]");
        if (c.script) c.script(*caller_, apps_);
        procMgrApp a(deps());
        a.kill(asked(c.target));
        EXPECT_EQ(a.msg(), c.msg);
        EXPECT_EQ(apps_.kills(), c.kills);
        EXPECT_EQ(caller_->callsOf(953).size(), c.stops);
        if (c.stops == 1) {
            // A stop carries the component's name as a JSON string, hence the quotes in the
            // recorded data.
            EXPECT_EQ(caller_->callsOf(953)[0], "component_mgr 953 \"" + c.target.comp.Name + "\"");
        }
        // The new state is read at once after the action.
        EXPECT_EQ(caller_->callsOf(950).size(), 1u);
    }
}

TEST_F(ProcMgr, ChangesAreRefusedUnlessTheDesktopsPersonMayMakeThem) {
    caller_->listReplies("[]");
    procMgrApp a(deps());
    // Someone who is neither root nor the owner, as the desktop's rights check says.
    for (const std::string person : {"alice", "bob"}) {
        SCOPED_TRACE(person);
        a.kill(asked(pmTarget{true, app("virividi-1", 42, true), {}}, person));
        EXPECT_EQ(a.msg(), "kill virividi-1: " + kRefused);
        EXPECT_TRUE(apps_.kills().empty());
        a.kill(asked(pmTarget{false, {}, comp("gitd", "started")}, person));
        EXPECT_EQ(a.msg(), "stop gitd: " + kRefused);
        EXPECT_TRUE(caller_->callsOf(953).empty());
    }
    // The table is empty in this test, but the fake kill answers true for an instance it does not
    // hold, so the message depends on the rights check alone.
    a.kill(asked(pmTarget{true, app("virividi-1", 42, true), {}}, "root"));
    EXPECT_EQ(a.msg(), "killed virividi-1 (pid 42) — its window survives");
    // Without a service host there is nothing to stop, refused or not.
    procMgrApp alone(deps(false));
    // For a component the service host is looked up before the rights, so alice gets this message
    // and not the refusal.
    alone.kill(asked(pmTarget{false, {}, comp("gitd", "started")}, "alice"));
    EXPECT_EQ(alone.msg(), "no service host wired");
}

// K asks the desktop's rights check on the action task, never in the key callback.
TEST_F(ProcMgr, TheKeyKillsOnlyForRootOrTheOwner) {
    apps_.set({app("virividi-1", 42, true)});
    caller_->listReplies("[]");
    loggedIn("alice");
    std::shared_ptr<procMgrApp> state;
    std::unique_ptr<wm::Window> win = newProcMgr(deps(), &state);
    win->OnKey(press(kKeyK));
    EXPECT_TRUE(waitMsg(*state, "kill virividi-1: " + kRefused));
    EXPECT_TRUE(apps_.kills().empty());
    // The person changes only after the refusal has shown. Changed earlier, the action task might
    // run its check late, find the owner and kill at the first K.
    loggedIn("owner");
    win->OnKey(press(kKeyK));
    EXPECT_TRUE(waitMsg(*state, "killed virividi-1 (pid 42) — its window survives"));
    win->OnClose();
}

// With nobody logged in on the screen, K asks for a login in the window; the login is the
// screen's, made the desktop's way, and the rights check then decides for it.
TEST_F(ProcMgr, WithNobodyLoggedInTheKeyAsksForALogin) {
    const std::string killed = "killed virividi-1 (pid 42) — its window survives";
    const struct {
        const char* name;
        std::string typed;
        bool escape;
        std::string msg;  // the window's message afterwards
        std::vector<std::string> kills;
        std::string account;        // logged in on the screen afterwards
        std::string promptMessage;  // the prompt still open, saying this; empty: closed
    } cases[] = {
        {"the owner", "ann\npw-ann\n", false, killed, {"virividi-1"}, "ann", ""},
        {"a wrong password", "ann\nnope\n", false, "", {}, "", "login incorrect"},
        {"given up", "ann\npw-a", true, "", {}, "", ""},
        {"another account", "bob\npw-bob\n", false, "kill virividi-1: " + kRefused, {}, "bob", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        apps_.set({app("virividi-1", 42, true)});
        {
            base::MutexLock lock(apps_.mu);
            apps_.killed.clear();
        }
        caller_->listReplies("[]");
        // Made anew in each case: the first one logs ann in, and the next must find nobody on the
        // screen again or K would ask for no login.
        const deskenv::testing::NobodyLoggedIn screen;
        procMgrDeps d = deps();
        // The desktop's own functions replace the fakes, so the rights check judges the account
        // that the prompt has just logged in.
        d.mayChange = deskenv::MayChangeMachine;
        d.loggedIn = deskenv::ScreenLoggedIn;
        d.logIn = deskenv::LogInScreen;
        std::shared_ptr<procMgrApp> state;
        std::unique_ptr<wm::Window> win = newProcMgr(std::move(d), &state);

        win->OnKey(press(kKeyK));
        // The prompt opens inside the key callback, so this frame shows it without a wait. Only
        // the login and the kill run on the action task.
        const std::optional<paintOp> title = textAt(state->frame(598, 413), 131, 162);
        ASSERT_TRUE(title);
        EXPECT_EQ(title->text, "Log in to kill virividi-1");
        // While the prompt is open the window hands it each key. The second newline submits the
        // login, and the prompt stays open until the action task has an answer.
        for (const input::Event& e : ui::testing::Typing(c.typed)) win->OnKey(e);
        if (c.escape) win->OnKey(press(1));
        if (!c.msg.empty()) {
            EXPECT_TRUE(waitMsg(*state, c.msg));
        }
        for (int i = 0;
             i < 400 && !c.promptMessage.empty() && state->loginMessage() != c.promptMessage; i++)
            std::this_thread::sleep_for(5ms);
        // No further wait is needed for a prompt that closes: act closes it before kill stores its
        // message, which was awaited above, and giving up closes it in the key callback.
        EXPECT_EQ(state->loginOpen(), !c.promptMessage.empty());
        EXPECT_EQ(state->loginMessage(), c.promptMessage);
        EXPECT_EQ(state->msg(), c.msg);
        EXPECT_EQ(apps_.kills(), c.kills);
        EXPECT_EQ(deskenv::ScreenAccount(), c.account);
        win->OnClose();
    }
}

TEST_F(ProcMgr, AKillMessageSurvivesRereadsUntilAnErrorReplacesIt) {
    apps_.set({app("virividi-1", 42, true)});
    caller_->listReplies("[]");
    procMgrApp a(deps());
    a.poll();
    a.kill(asked(pmTarget{true, app("virividi-1", 42, true), {}}));
    const std::string killed = "killed virividi-1 (pid 42) — its window survives";
    a.poll();
    a.poll();
    // The reread inside kill and the two polls end without an error, and poll stores an empty
    // message only when none is on show. The failing list further down does bring a text, so it
    // replaces this one.
    EXPECT_EQ(a.msg(), killed);
    // The next read shows the process stopped.
    EXPECT_EQ(textAt(a.frame(598, 413), 6, 61)->color, kPM.stopped);
    caller_->listFails("service not found: component_mgr");
    a.poll();
    EXPECT_EQ(a.msg(), "service not found: component_mgr");
}

TEST_F(ProcMgr, TheWindowKillsTheRowThatWasSelectedWhenKWasPressed) {
    apps_.set({app("a-1", 42, true), app("b-1", 43, true)});
    caller_->listReplies(listJSON({comp("gitd", "started")}));
    procMgrDeps d = deps();
    // An hour's tick keeps timed rereads out of the way, so the counts of lists further down move
    // only for a request.
    d.tick = std::chrono::hours(1);
    std::shared_ptr<procMgrApp> state;
    std::unique_ptr<wm::Window> win = newProcMgr(std::move(d), &state);
    EXPECT_EQ(win->Title, "Process Manager");
    EXPECT_EQ(std::make_tuple(win->X, win->Y, win->W, win->H), std::make_tuple(70, 46, 600, 440));
    EXPECT_TRUE(win->Animated);
    EXPECT_TRUE(win->Buffered);
    win->OnKey(press(kDown));
    win->OnKey(input::Event{input::kEvKey, kKeyK, 2});  // a repeat counts as a press
    win->OnKey(input::Event{input::kEvKey, kDown, 0});  // a release does nothing
    // The selection is back on a-1, possibly before the action task has looked at the queue. The
    // kill must still hit b-1, because K queued a copy of the selected row and not its index.
    win->OnKey(press(kUp));
    for (int i = 0; i < 400 && apps_.kills().empty(); i++) std::this_thread::sleep_for(5ms);
    EXPECT_THAT(apps_.kills(), ElementsAre("b-1"));
    EXPECT_TRUE(waitMsg(*state, "killed b-1 (pid 43) — its window survives"));
    EXPECT_EQ(state->sel(), 0);
    // R and the refresh command read again at once (the tick is an hour).
    const size_t reads = caller_->callsOf(950).size();
    win->OnKey(press(kKeyR));
    for (int i = 0; i < 400 && caller_->callsOf(950).size() == reads; i++)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(caller_->callsOf(950).size(), reads + 1);
    // Sent after the first reread has been counted. The wake queue holds one entry and TrySend
    // does not wait for room, so two requests close together could end in a single reread.
    win->OnRefresh();
    for (int i = 0; i < 400 && caller_->callsOf(950).size() == reads + 1; i++)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(caller_->callsOf(950).size(), reads + 2);
    // A click on a row selects it.
    win->OnClick(100, 110);  // two app rows from 58, then the components from 106
    EXPECT_EQ(state->sel(), 2);
    win->OnClick(100, 97);  // their heading
    // The app rows end at 86 and the component row starts at 106. A click at 97 lies between them,
    // finds no row and leaves the selection as it was.
    EXPECT_EQ(state->sel(), 2);
    win->OnClose();
}

TEST_F(ProcMgr, ASlowComponentManagerLeavesTheWindowResponsive) {
    apps_.set({app("virividi-1", 42, true)});
    caller_->listReplies("[]");
    // The hold must be in place before the window exists, because its poller lists the components
    // as soon as it starts.
    std::promise<void> release = caller_->holdList();
    procMgrDeps d = deps();
    // Caps how long newProcMgr waits for a first read that cannot finish here; without the cap the
    // bound of 1 s below would not hold.
    d.firstWait = 50ms;
    const auto started = std::chrono::steady_clock::now();
    std::unique_ptr<wm::Window> win = newProcMgr(std::move(d));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    auto fb = framebuffer::FB::NewOffscreen(598, 413);
    wm::Canvas canvas(fb.get(), 0, 0, 598, 413);
    win->Draw(canvas);
    win->OnKey(press(kKeyR));
    (void)win->NeedsRedraw();
    // The kill runs beside the stuck read.
    win->OnKey(press(kKeyK));
    // K finds a row although the list is stuck, since poll stores the app processes before it asks
    // for the components. The kill is recorded before the action task's own reread runs into the
    // same gate.
    for (int i = 0; i < 400 && apps_.kills().empty(); i++) std::this_thread::sleep_for(5ms);
    EXPECT_THAT(apps_.kills(), ElementsAre("virividi-1"));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    // Lets go of the poller and of the action task, which may both be waiting on the gate, so that
    // the tasks can end and TearDown finds none pending.
    release.set_value();
    win->OnClose();
    win.reset();
}

TEST_F(ProcMgr, TheFirstFrameWaitsForNothingSlow) {
    apps_.set({app("virividi-1", 42, true)});
    caller_->listReplies("[]");
    std::promise<void> release = caller_->holdList();
    procMgrApp a(deps());
    std::thread reader([&] { a.poll(); });
    // The app processes are stored before the component manager answers.
    for (int i = 0; i < 400 && !a.takeDirty(); i++) std::this_thread::sleep_for(5ms);
    // The first store set the dirty flag, but loaded_ is set only at the end of poll, so the
    // header still shows the ellipsis.
    EXPECT_EQ(textAt(a.frame(598, 413), 10, 28)->text, "…");
    // Must come before the join: the reader cannot return from poll while the list is held.
    release.set_value();
    reader.join();
    EXPECT_NE(textAt(a.frame(598, 413), 10, 28)->text, "…");
}

// The figures of a real process as /proc gives them beside what ps says of the same process.
TEST(ProcMgrPeers, ResidentMemoryAndCPUTimeAgreeWithPs) {
    base::SpawnOptions opts;
    opts.path = "/bin/sh";
    // Burns some processor time, then waits to be looked at.
    opts.argv = {"sh", "-c",
                 "i=0; while [ $i -lt 300000 ]; do i=$((i+1)); done; exec /bin/sleep 30"};
    ASSERT_OK_AND_ASSIGN(base::Child child, base::Spawn(opts));
    // The shell's exec keeps the pid and the processor time spent in the loop, so the pid stays
    // valid and the sleeping process has some CPU time to compare.
    const pid_t pid = child.pid();
    // The "=" after the field drops the header line of ps, leaving the bare value for stoll. If
    // popen fails the result is an empty string.
    auto ps = [pid](const char* field) {
        std::string cmd = base::Sprintf("ps -o %s= -p %d", field, pid);
        FILE* f = ::popen(cmd.c_str(), "r");
        std::string out;
        char buf[128];
        while (f != nullptr && ::fgets(buf, sizeof buf, f) != nullptr) out += buf;
        if (f != nullptr) ::pclose(f);
        return out;
    };
    // Wait until the loop is over and sleep runs (its comm is "sleep").
    for (int i = 0; i < 1000 && ps("comm").find("sleep") == std::string::npos; i++)
        std::this_thread::sleep_for(10ms);
    ASSERT_NE(ps("comm").find("sleep"), std::string::npos);
    // Read once the child sleeps: the two figures are taken at different moments and compared for
    // equality, which needs a process whose memory no longer moves.
    const int64_t rss = appiso::internal::readRSSKB(pid);
    const int64_t psRSS = std::stoll(ps("rss"));
    EXPECT_GT(rss, 0);
    EXPECT_EQ(rss, psRSS);
    // ps gives whole seconds of the same utime + stime.
    const uint64_t ticks = appiso::internal::readCPUTicks(pid);
    // Ticks become seconds by integer division, matching the whole seconds of ps: at 100 ticks per
    // second, 250 ticks give 2.
    const long perSecond = ::sysconf(_SC_CLK_TCK);
    EXPECT_EQ(static_cast<int64_t>(ticks / static_cast<uint64_t>(perSecond)),
              std::stoll(ps("times")));
    // The row shows the figures as read.
    svc::AppProcess p = app("sleep-1", pid, true, rss);
    // Only the process list is wired. After this single poll the rates are not measured yet and
    // show as dashes, so the checks below look at the pid and resident size.
    procMgrDeps d;
    d.processes = [p] { return std::vector<svc::AppProcess>{p}; };
    procMgrApp a(std::move(d));
    a.poll();
    const std::vector<paintOp> ops = a.frame(598, 413);
    bool found = false;
    for (const paintOp& op : ops) {
        // A match at position 0 means the text begins with the instance name, which picks the
        // process row out of the frame's other texts.
        if (op.text.rfind("sleep-1", 0) == 0) {
            found = true;
            EXPECT_NE(op.text.find(base::Sprintf("pid %-5d", pid)), std::string::npos);
            EXPECT_NE(op.text.find(pmKB(psRSS)), std::string::npos);
        }
    }
    EXPECT_TRUE(found);
    ASSERT_OK(child.Kill(9));
    (void)child.Wait();
}

}  // namespace
}  // namespace zelko::sysmon::internal
