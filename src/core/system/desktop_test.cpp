/*
 * Checks the desktop's start from three sides: how the display mode is chosen, how the compositor
 * service answers requests and runs its one session, and how a parent starts that service in a
 * child process. The service tests call Handle or Run directly and swap hooks of the
 * compositorWorld, or the display devices, for local ones, so they need no real screen. The child
 * tests work as a pair: one starts this same test binary again, and the CompositorChild entry is
 * what runs there. The application registry, the screen's account and the desktop's service host
 * belong to the whole process, so what one test sets there can reach the next.
 */
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <thread>

#include "apps/radere/internal/devices.h"
#include "base/testing.h"
#include "base/thread_annotations.h"
#include "core/svc/accounts/ops.h"
#include "core/svc/component_mgr/client.h"
#include "core/svc/compositor/client.h"
#include "core/svc/svc_testing.h"
#include "core/svc/table/table.h"
#include "core/system/desktop_testing.h"
#include "core/system/internal.h"
#include "core/system/system.h"
#include "desktop/deskenv/deskenv.h"
#include "desktop/desktopgui/session.h"
#include "desktop/wm/window.h"
#include "gmock/gmock.h"
#include "graphics/framebuffer/framebuffer.h"
#include "graphics/image/image.h"
#include "gtest/gtest.h"

namespace zelko::system {
namespace {

using base::testing::HasErrorText;
using ::testing::HasSubstr;
using ::testing::Not;

// Rows set several sources at once to pin their order: fbdev item, ZELKO_FORCE_DRM, drm item,
// command line. With the drm item "1", the switch "0" and zelko.drm on the command line, the fbdev
// item reads empty, the switch then returns fbdev, and the last two are not consulted.
TEST(DisplayModeTest, FirstMatchingRuleWins) {
    using Items = std::map<std::string, std::string>;
    struct Case {
        const char* what;
        Items firmware;
        Items env;
        // No value stands for a command line that could not be read, which is distinct from an
        // empty one. Either leads to auto when no earlier source has decided.
        std::optional<std::string> cmdline;
        radere::DisplayMode want;
    };
    const Case cases[] = {
        {"nothing asks", {}, {}, "console=ttyS0 quiet", radere::kModeAuto},
        {"the firmware's fbdev item", {{"opt/zelko.fbdev", "1"}}, {}, "", radere::kModeFBDev},
        {"the fbdev item wins over a forced DRM",
         {{"opt/zelko.fbdev", "1"}},
         {{"ZELKO_FORCE_DRM", "1"}},
         "zelko.drm",
         radere::kModeFBDev},
        {"a forced DRM", {}, {{"ZELKO_FORCE_DRM", "1"}}, "", radere::kModeDRM},
        {"DRM forced off wins over the drm item and the command line",
         {{"opt/zelko.drm", "1"}},
         {{"ZELKO_FORCE_DRM", "0"}},
         "zelko.drm",
         radere::kModeFBDev},
        {"a switch other than 0 or 1 is no switch",
         {{"opt/zelko.fbdev", "yes"}},
         {{"ZELKO_FORCE_DRM", "true"}},
         "quiet",
         radere::kModeAuto},
        {"the firmware's drm item", {{"opt/zelko.drm", "1"}}, {}, std::nullopt, radere::kModeDRM},
        {"an unreadable command line", {}, {}, std::nullopt, radere::kModeAuto},
        {"the text on the command line", {}, {}, "quiet zelko.drm", radere::kModeDRM},
        {"only the text counts, not its value", {}, {}, "zelko.drm=0 quiet", radere::kModeDRM},
        {"a name that only starts the same", {}, {}, "zelko.dr=1", radere::kModeAuto},
    };
    for (const Case& c : cases) {
        internal::displaySources src;
        // An item the row does not list reads as empty text. That equals neither "0" nor "1", so
        // the choice falls through to the next source.
        src.firmware = [&](std::string_view item) {
            auto it = c.firmware.find(std::string(item));
            return it == c.firmware.end() ? std::string() : it->second;
        };
        src.env = [&](const char* name) {
            auto it = c.env.find(name);
            return it == c.env.end() ? std::string() : it->second;
        };
        src.cmdline = [&] { return c.cmdline; };
        EXPECT_EQ(internal::displayMode(src), c.want) << c.what;
    }
}

// The argument is compared as a whole and by case, so "DRM" and "fb " with its trailing space both
// fall back to auto, as the empty argument does.
TEST(CompositorServiceTest, TheArgumentChoosesTheModeExactly) {
    struct Case {
        const char* arg;
        radere::DisplayMode want;
    };
    const Case cases[] = {
        {"fb", radere::kModeFBDev}, {"drm", radere::kModeDRM},  {"auto", radere::kModeAuto},
        {"", radere::kModeAuto},    {"DRM", radere::kModeAuto}, {"fb ", radere::kModeAuto},
    };
    // A child started for "compositor" builds it from the service table.
    const svc::ServiceEnv env = internal::serviceEnv(nullptr, nullptr, 0);
    EXPECT_TRUE(svc::Isolatable(env, "compositor"));
    for (const Case& c : cases) {
        std::unique_ptr<svc::Service> made =
            svc::BuildChildService(env, "compositor", nullptr, c.arg);
        ASSERT_NE(made, nullptr) << c.arg;
        EXPECT_EQ(made->Name(), "compositor");
        // The service table hands back the general service type, while mode() is read from the
        // concrete class. The cast also proves that the table built this class for the name.
        auto* comp = dynamic_cast<internal::compositorService*>(made.get());
        ASSERT_NE(comp, nullptr) << c.arg;
        EXPECT_EQ(comp->mode(), c.want) << '"' << c.arg << '"';
    }
}

// The expected texts come from behind the screen check, so the caller this thread has by default
// must pass it. A refusal here would point to that check and not to the operation.
TEST(CompositorServiceTest, EveryOperationAnswersWithItsOrdinal) {
    appmanifest::Manifest notes;
    notes.Name = "Fixture Notes";
    notes.Service = "fixture-notes";
    notes.Desc = "notes for the compositor's test";
    // The factory yields no window, as the entry only has to be found and listed. Isolate stays
    // unset, which the catalogue shows as false and which keeps the instance limit out of this
    // test.
    notes.New = [](wm::WM*) { return std::unique_ptr<wm::Window>(); };
    // Nothing here takes the entry out again, so each test registers a service name of its own.
    appmanifest::ProcessRegistry().Register({notes});

    internal::compositorWorld world;
    world.snapshot = [] { return std::optional<image::RGBA>(); };
    std::unique_ptr<svc::Service> comp = internal::newCompositorService(nullptr, "auto", world);

    struct Case {
        uint32_t op;
        std::string arg;
        std::string err;
    };
    // The launch rows follow the order of the steps: empty data and 7 fail while the JSON is read,
    // "nope" is read and then fails the registry lookup. Operations 972 and 0 match no case, yet
    // their replies still carry the number asked.
    const Case cases[] = {
        {968, "", "app launch: unexpected end of JSON input"},
        {968, "7", "app launch: json: cannot unmarshal number into value of type string"},
        {968, R"("nope")", "no such app: nope"},
        {971, R"({"name":"x"})",
         "app kill: json: cannot unmarshal object into value of type string"},
        {971, R"("x")", "no such app process: x"},
        {972, "", "compositor: unknown operation"},
        {0, "", "compositor: unknown operation"},
        {976, "", "screenshot: no desktop surface yet"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.op) + " " + c.arg);
        svc::Msg req;
        req.Ordinal = c.op;
        req.Data = base::json::RawJSON(c.arg);
        const svc::Msg got = comp->Handle(req);
        EXPECT_EQ(got.Ordinal, c.op);
        EXPECT_EQ(got.Err, c.err);
        EXPECT_EQ(got.Data.str(), "");
    }

    // The catalogue is the registry's; no isolated application runs.
    svc::Msg catalogue;
    catalogue.Ordinal = 969;
    svc::Msg got = comp->Handle(catalogue);
    EXPECT_EQ(got.Ordinal, 969u);
    EXPECT_EQ(got.Err, "");
    // Matched as a part of the reply, since the process's registry may hold other applications
    // too.
    EXPECT_THAT(got.Data.str(), HasSubstr(R"({"name":"Fixture Notes","service":"fixture-notes",)"
                                          R"("desc":"notes for the compositor's test",)"
                                          R"("isolate":false,"running":0})"));
    svc::Msg processes;
    processes.Ordinal = 970;
    got = comp->Handle(processes);
    EXPECT_EQ(got.Ordinal, 970u);
    EXPECT_EQ(got.Err, "");
    EXPECT_EQ(got.Data.str(), "[]");

    // A known application goes to the session, which says why it did not open.
    got = comp->Handle(svc::request(968, std::string("fixture-notes")));
    EXPECT_EQ(got.Ordinal, 968u);
    EXPECT_NE(got.Err, "");
    EXPECT_THAT(got.Err, Not(HasSubstr("no such app")));
}

// Launch, kill and screenshot answer only root, the machine's owner and the account logged in
// on the screen; the catalogue and the process list stay open to every caller.
TEST(CompositorServiceTest, ScreenOperationsAnswerOnlyTheScreensPeople) {
    internal::compositorWorld world;
    world.snapshot = [] { return std::optional<image::RGBA>(); };
    std::unique_ptr<svc::Service> comp = internal::newCompositorService(nullptr, "auto", world);
    const std::string refused =
        "permission denied: only root, the machine's owner or the desktop's login may do this";
    // This caller passes only by matching the screen's account: refused while "ada" is logged in
    // there, allowed once it is "guest".
    const svc::CallerID guest{"guest", false};
    struct Case {
        const char* name;
        svc::CallerID as;
        std::string screen;  // the account logged in on the screen
        bool allowed;
    } cases[] = {
        {"another account, nobody on the screen", guest, "", false},
        {"another account than the screen's", guest, "ada", false},
        {"nobody", svc::NoLogin(), "", false},
        {"the screen's account", guest, "guest", true},
        {"the owner", svc::CallerID{"owner", true}, "ada", true},
        {"the system", svc::CallerID{}, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set anew for each case, because the screen's account is process-wide and would otherwise
        // carry over from the case before.
        deskenv::SetShellSession(c.screen.empty() ? "" : "token", c.screen);
        // Handle reads the caller from the thread it runs on, so the scope has to be open on this
        // thread for as long as the requests are made.
        const svc::CallerScope acting(c.as);
        struct Op {
            uint32_t op;
            const char* arg;
            std::string word;  // the refusal's, or what the operation answers when allowed
            std::string answer;
        } ops[] = {
            {968, R"("nope")", "app launch", "no such app: nope"},
            {971, R"("x")", "app kill", "no such app process: x"},
            {976, "", "screenshot", "screenshot: no desktop surface yet"},
        };
        for (const Op& o : ops) {
            svc::Msg req;
            req.Ordinal = o.op;
            req.Data = base::json::RawJSON(o.arg);
            const svc::Msg got = comp->Handle(req);
            EXPECT_EQ(got.Ordinal, o.op);
            // An allowed caller is recognised by the operation's own failure, so nothing is really
            // launched or killed. For operation 971, guest with "ada" on the screen gets "app
            // kill: " and the refusal; guest on its own screen gets "no such app process: x".
            EXPECT_EQ(got.Err, c.allowed ? o.answer : o.word + ": " + refused) << o.op;
        }
        for (uint32_t open : {969u, 970u}) {
            svc::Msg req;
            req.Ordinal = open;
            EXPECT_EQ(comp->Handle(req).Err, "") << open;
        }
    }
    // Leaves no account on the screen for the tests that follow in this process.
    deskenv::SetShellSession("");
}

// A launch of an isolated application that already has as many instances as the limit is
// refused before the session sees it.
TEST(CompositorServiceTest, ALaunchPastTheInstanceLimitIsRefused) {
    appmanifest::Manifest iso;
    iso.Name = "Fixture Tiles";
    iso.Service = "fixture-tiles";
    iso.Desc = "an isolated application for the compositor's test";
    // The limit is applied to isolated applications only; without this, a count of 12 would still
    // reach the session.
    iso.Isolate = true;
    iso.W = 100;
    iso.H = 100;
    iso.New = [](wm::WM*) { return std::unique_ptr<wm::Window>(); };
    appmanifest::ProcessRegistry().Register({iso});
    // The hook is copied into the service, so it shares the counter by pointer. The loop can then
    // change the count while one service stays in use.
    auto running = std::make_shared<int>(0);
    internal::compositorWorld world;
    world.running = [running](std::string_view service) {
        return service == "fixture-tiles" ? *running : 0;
    };
    std::unique_ptr<svc::Service> comp = internal::newCompositorService(nullptr, "auto", world);
    const std::string limited = "app launch: Fixture Tiles already has 4 instances open";
    // The check is running >= 4, so 3 still passes and 4 is the first count refused; 12 shows that
    // counts beyond the limit are refused alike.
    for (const int n : {0, 3, 4, 12}) {
        *running = n;
        const svc::Msg got = comp->Handle(svc::request(968, std::string("fixture-tiles")));
        // Under the limit the session is asked, and says why it did not open one here.
        if (n < 4) {
            EXPECT_NE(got.Err, limited) << n;
        } else {
            EXPECT_EQ(got.Err, limited) << n;
        }
    }
}

// Follows a picture the whole way: drawn into a memory framebuffer, taken by the active display's
// snapshot, encoded as PNG and Base64 by the service, and decoded again by the client and the
// image library. The service is made without a world of its own, so the real snapshot hook is
// used.
TEST(CompositorServiceTest, TheScreenshotIsWhatTheActiveDisplayShows) {
    radere::internal::Devices d = internal::noDisplayDevices();
    // NOTE: the display stays recorded as the active one after the test: its memory is the
    // process's.
    static std::array<uint8_t, 8 * 6 * 4> screen{};
    // A row is 8 * 4 = 32 bytes, and six rows fill the 192 bytes of the screen exactly.
    d.openFBDev = []() -> base::Result<std::unique_ptr<framebuffer::FB>> {
        return framebuffer::FB::NewMemFB(screen, 8, 6, 8 * 4, nullptr);
    };
    radere::internal::ScopedDevices devices(std::move(d));
    ASSERT_OK_AND_ASSIGN(std::shared_ptr<radere::Display> shown,
                         radere::OpenDisplay(radere::kModeFBDev));
    shown->Clear(radere::RGB(0x20, 0x40, 0x80));
    shown->Flush();

    std::unique_ptr<svc::Service> comp = internal::newCompositorService(nullptr, "fb");
    svc::DirectCaller caller(*comp);
    svc::CompositorClient client(caller);
    ASSERT_OK_AND_ASSIGN(std::string png, client.Screenshot());
    ASSERT_OK_AND_ASSIGN(image::RGBA pic, image::DecodePNG(png));
    EXPECT_EQ(pic.W(), 8);
    EXPECT_EQ(pic.H(), 6);
    // The three channels have different values, so a swapped channel order would show.
    EXPECT_EQ(pic.At(5, 4)[0], 0x20);
    EXPECT_EQ(pic.At(5, 4)[1], 0x40);
    EXPECT_EQ(pic.At(5, 4)[2], 0x80);
    ASSERT_OK(shown->Close());

    // The typed client reads the other replies too.
    ASSERT_OK_AND_ASSIGN(std::vector<svc::AppProcess> procs, client.Processes());
    EXPECT_TRUE(procs.empty());
    EXPECT_THAT(client.Catalogue(), base::testing::IsOk());
    EXPECT_THAT(client.Kill("gone-1"), HasErrorText("no such app process: gone-1"));
}

// A caller that records each request and answers it as done.
class recordingCaller final : public svc::Caller {
  public:
    // Keeps one line per call, such as svchost 901 "compositor". The reply is a success, so that
    // announcing the stop adds no error line of its own.
    svc::CallResult Call(std::string_view service, svc::Msg request) override {
        base::MutexLock lock(mu_);
        calls_.push_back(std::string(service) + " " + std::to_string(request.Ordinal) + " " +
                         request.Data.str());
        return {svc::okReply(request.Ordinal), std::nullopt};
    }
    // Returns a copy, so the reader holds no reference into the guarded list once the lock is
    // released.
    std::vector<std::string> calls() {
        base::MutexLock lock(mu_);
        return calls_;
    }

  private:
    base::Mutex mu_;
    std::vector<std::string> calls_ GUARDED_BY(mu_);
};

TEST(CompositorServiceTest, RunReportsTheSessionAnnouncesItsStopAndExits) {
    radere::internal::ScopedDevices devices(internal::noDisplayDevices());
    desktopgui::SetBootFB(nullptr);
    for (const char* arg : {"drm", "fb", "auto"}) {
        SCOPED_TRACE(arg);
        for (bool withCaller : {true, false}) {
            // The service keeps pointers to these locals, so they are declared before it and
            // destroyed after it.
            recordingCaller parent;
            base::StringWriter errors;
            std::vector<int> exits;
            internal::compositorWorld world;
            world.errors = &errors;
            // Stands in for the real exit, which would end the test process. Since it returns, Run
            // returns as well.
            world.exit = [&](int status) { exits.push_back(status); };
            std::unique_ptr<svc::Service> comp =
                internal::newCompositorService(withCaller ? &parent : nullptr, arg, world);
            auto* runnable = dynamic_cast<svc::Runnable*>(comp.get());
            ASSERT_NE(runnable, nullptr);
            runnable->Run();
            // Run gave the desktop a pointer to parent, which is gone at the end of this round.
            desktopgui::SetServiceHost(nullptr);

            // Without a display the session fails: one line, then the stop and the exit.
            const std::string line = errors.String();
            // The whole text must be a single line, so this also shows that announcing the stop
            // did not fail, as that would have written a second one.
            EXPECT_THAT(line, ::testing::MatchesRegex("compositor: [^\n]+\n"));
            EXPECT_EQ(parent.calls(), withCaller
                                          ? std::vector<std::string>{R"(svchost 901 "compositor")"}
                                          : std::vector<std::string>{});
            // The status is 0 even though the session failed; the failure is told by the line
            // alone.
            EXPECT_EQ(exits, std::vector<int>{0});
        }
    }
}

// A kernel and a service host that may move no name into a child, with a component table.
class RemoteCompositorFixture : public ::testing::Test {
  protected:
    RemoteCompositorFixture()
        : boot_(kernel::Boot()), host_(svc::NewSvcHost(*boot_.kernel, boot_.root)) {
        boot_.kernel->SetEchoWriter(&quiet_);
    }
    // The order of these members matters: the kernel writes its echo to quiet_ and the host is
    // built on the kernel, so each is made before its user and destroyed after it.
    base::StringWriter quiet_;
    kernel::BootResult boot_;
    std::unique_ptr<svc::SvcHost> host_;
    std::shared_ptr<svc::ComponentMgr> compMgr_ = svc::NewComponentMgr();
};

// The component is declared before the child is started, and a failed start returns before the
// runtime is recorded. That is why the table knows the compositor but has it as "resolved" with
// PID 0.
TEST_F(RemoteCompositorFixture, AChildThatCannotStartIsDeclaredAndItsErrorReturned) {
    EXPECT_THAT(internal::runRemoteCompositor(*host_, compMgr_.get(), "fb"),
                HasErrorText("not isolatable: compositor"));
    svc::DirectCaller caller(*compMgr_);
    ASSERT_OK_AND_ASSIGN(svc::Component c, svc::ComponentClient(caller).Info("compositor"));
    EXPECT_EQ(c.Realm, "core");
    EXPECT_EQ(c.Binary, "/svc/compositor");
    EXPECT_EQ(c.State, "resolved");  // never recorded as started
    EXPECT_EQ(c.PID, 0);
    // Without a component table the error is the same.
    EXPECT_THAT(internal::runRemoteCompositor(*host_, nullptr, "auto"),
                HasErrorText("not isolatable: compositor"));
}

// The test binary as the compositor child: the program's own entry in service mode, on a
// machine with no display.
constexpr const char* kCompositorChild = "--gtest_filter=CompositorChild.Main";
// In an ordinary run ZELKO_SVC is unset and this is skipped. In the child it enters the program's
// Main and leaves with its status, without returning to the test framework.
TEST(CompositorChild, Main) {
    if (::getenv("ZELKO_SVC") == nullptr) GTEST_SKIP() << "the child half of the desktop tests";
    // The session starts beside the socket; a display that fails at once could end the child
    // before a loaded parent has connected, which the parent rightly takes for a failed start.
    // This machine's display fails a moment later, as a real device's probe takes a moment.
    radere::internal::Devices slow = internal::noDisplayDevices();
    // The capture copies the old hook before the assignment replaces it, so the new one does not
    // call itself. The parent test asks for "drm", which is why this is the device that is slowed.
    slow.openDRM = [drm = slow.openDRM]() {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return drm();
    };
    radere::internal::ScopedDevices devices(std::move(slow));
    ::_exit(Main(0, nullptr));
}

TEST_F(RemoteCompositorFixture, TheChildRunsOneSessionAndIsRecordedAsStarted) {
    svc::testing::SuiteTmpdir tmp;
    tmp.Enter("compositor-test");
    base::StringWriter reports;
    // Allows this one name to move into a child; the fixture's host allows none by itself, as the
    // test above relies on.
    host_->SetIsolatable([](std::string_view name) { return name == "compositor"; });
    host_->SetChildArgs({kCompositorChild});
    host_->SetReport([&](std::string_view name, std::string_view text) {
        (void)reports.Write(std::string(name) + ": " + std::string(text) + "\n");
    });

    // The child's session fails without a display; it says so, announces its stop and ends,
    // and the wait returns.
    auto ran = std::async(std::launch::async, [this] {
        return internal::runRemoteCompositor(*host_, compMgr_.get(), "drm");
    });
    if (ran.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        // Needed before leaving: a future from std::async blocks in its destructor until the task
        // ends, so a bare failure would hang here.
        host_->Shutdown();  // ends the wait
        ran.wait();
        FAIL() << "the compositor child did not end";
    }
    // The result is a success although the child's session failed, because once the child has
    // started its failure arrives only as a report.
    EXPECT_THAT(ran.get(), base::testing::IsOk());
    // The name appears twice: the report callback above puts it in front, and the line the child's
    // Run wrote already begins with it.
    EXPECT_THAT(reports.String(), HasSubstr("compositor: compositor: ")) << reports.String();
    // Ended for good: marked as stopping by itself, it is not started again.
    EXPECT_TRUE(host_->WaitRemote("compositor", std::chrono::milliseconds(0)));

    svc::DirectCaller caller(*compMgr_);
    ASSERT_OK_AND_ASSIGN(svc::Component c, svc::ComponentClient(caller).Info("compositor"));
    EXPECT_EQ(c.Realm, "core");
    // Still "started" after the child has ended, since the runtime is recorded once, right after
    // the start, and the wait does not change it.
    EXPECT_EQ(c.State, "started");
    EXPECT_GT(c.PID, 1);
    EXPECT_NE(c.PID, ::getpid());
    tmp.Leave();
}

}  // namespace
}  // namespace zelko::system
