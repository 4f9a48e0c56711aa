#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/kernel/call_numbers.h"
#include "core/kernel/kernel.h"
#include "desktop/deskenv/deskenv.h"
#include "desktop/desktopgui/internal/session.h"
#include "desktop/desktopgui/session.h"
#include "desktop/wm/chrome_testing.h"
#include "desktop/wm/wm.h"
#include "hid/input/internal/tree_testing.h"
#include "platform/login/internal/login_testing.h"

namespace zelko::desktopgui {
namespace {

using login::internal::testing::kEnter;
using login::internal::testing::kTab;
using login::internal::testing::Move;
using login::internal::testing::Type;
using login::internal::testing::operator+;

// Answers the desktop-login operations of "svchost" and records every call.
class fakeHost final : public svc::Caller {
  public:
    svc::CallResult Call(std::string_view service, svc::Msg request) override {
        base::MutexLock lock(mu);
        calls.push_back(std::string(service) + " " + std::to_string(request.Ordinal) + " " +
                        request.Data.str());
        svc::Msg reply;
        reply.Ordinal = request.Ordinal;
        if (service == "svchost" && request.Ordinal == 908)
            reply.Data = base::json::RawJSON("\"tok\"");
        if (service == "display" && request.Ordinal == 410) reply.Data = clip;
        return {reply, std::nullopt};
    }
    std::vector<std::string> Calls() {
        base::MutexLock lock(mu);
        return calls;
    }
    base::json::RawJSON clip;

  private:
    base::Mutex mu;
    std::vector<std::string> calls GUARDED_BY(mu);
};

// A session's stack on an offscreen screen, its input one fake device; records what each
// open was handed from the boot slot.
class SessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tree_.Node("event0");
        internal::SetStackOpener(
            [this](radere::DisplayMode mode,
                   std::shared_ptr<framebuffer::FB> boot) -> base::Result<radere::Stack> {
                opens_.push_back({mode, boot});
                auto reader = input::internal::Open({tree_.Dev("event0")}, tree_.settings);
                if (!reader.ok()) return reader.error();
                radere::Stack s;
                s.display = std::make_shared<radere::Display>();
                s.display->fb =
                    boot
                        ? boot
                        : std::shared_ptr<framebuffer::FB>(framebuffer::FB::NewOffscreen(640, 480));
                s.input = radere::Input(std::move(reader).release_value());
                reader_ = s.input.Device();
                return s;
            });
        deskenv::SetSvc(host_);
        internal::SetSessionWM(nullptr);
    }
    void TearDown() override {
        internal::SetStackOpener(nullptr);
        SetBootFB(nullptr);
        deskenv::SetSvc(nullptr);
    }

    // Waits until the session's window manager for `user` runs, then gives it.
    std::shared_ptr<wm::WM> waitForDesktop(const std::string& user, std::shared_ptr<wm::WM> not_) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            if (auto w = internal::SessionWM(); w && w != not_) {
                base::MutexLock lock(w->mu);
                // The session puts its window manager in the slot before it gives it its menu
                // rows: only then is the desktop ready to be left.
                if (w->username == user && w->quitFn) return w;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "no desktop for " << user;
        return nullptr;
    }

    // Runs the kiv menu's row `label` as a press on it would, then sends the event after
    // which the input loop looks at the request.
    void choose(wm::WM& w, const std::string& label) {
        {
            base::MutexLock lock(w.mu);
            bool found = false;
            for (const auto& item : w.kivMenuItems()) {
                if (item.Label == label && item.Action) {
                    item.Action();
                    found = true;
                }
            }
            EXPECT_TRUE(found) << label;
        }
        tree_.Feed("event0", Move(1, 1));
    }

    input::internal::DeviceTree tree_;
    std::atomic<input::Reader*> reader_{nullptr};
    struct open {
        radere::DisplayMode mode;
        std::shared_ptr<framebuffer::FB> boot;
    };
    std::vector<open> opens_;
    std::shared_ptr<fakeHost> host_ = std::make_shared<fakeHost>();
};

TEST_F(SessionTest, LoginDesktopLogOutAndQuit) {
    std::vector<std::string> checked;
    LoginFn check = [&](std::string_view u, std::string_view p) {
        checked.push_back(std::string(u) + ":" + std::string(p));
        return p == "pw";
    };
    auto done = std::async(std::launch::async, [&] { return RunWithLogin(check); });
    tree_.Feed("event0", Type(U"ann") + kTab + Type(U"bad") + kEnter + Type(U"pw") + kEnter);
    std::shared_ptr<wm::WM> first = waitForDesktop("ann", nullptr);
    ASSERT_NE(first, nullptr);
    // The good login opened the shell session the terminals run in.
    EXPECT_EQ(deskenv::ShellSession(), "tok");
    choose(*first, "Log Out");
    // Log out shows the login screen again, and the session is over.
    tree_.Feed("event0", Type(U"bob") + kTab + Type(U"pw") + kEnter);
    std::shared_ptr<wm::WM> second = waitForDesktop("bob", first);
    ASSERT_NE(second, nullptr);
    choose(*second, "Quit Desktop");
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(done.get().ok());
    EXPECT_THAT(checked, ::testing::ElementsAre("ann:bad", "ann:pw", "bob:pw"));
    EXPECT_EQ(deskenv::ShellSession(), "");
    EXPECT_THAT(host_->Calls(),
                ::testing::IsSupersetOf({"svchost 908 {\"user\":\"ann\",\"pass\":\"pw\"}",
                                         "svchost 909 \"tok\"",
                                         "svchost 908 {\"user\":\"bob\",\"pass\":\"pw\"}"}));
    // The screen is left black.
    ASSERT_EQ(opens_.size(), 1u);
    EXPECT_EQ(wm::chrome_testing::PixelAt(*second->fb, 320, 240), 0xff000000u);
}

TEST_F(SessionTest, WithoutLoginTheMenuOffersQuitButNotLogOut) {
    auto done = std::async(std::launch::async, [] { return desktopgui::Run(); });
    std::shared_ptr<wm::WM> w = waitForDesktop("", nullptr);
    ASSERT_NE(w, nullptr);
    {
        base::MutexLock lock(w->mu);
        std::vector<std::string> labels;
        for (const auto& item : w->kivMenuItems()) labels.push_back(item.Label);
        EXPECT_THAT(labels, ::testing::Contains("Quit Desktop"));
        EXPECT_THAT(labels, ::testing::Not(::testing::Contains("Log Out")));
    }
    choose(*w, "Quit Desktop");
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(done.get().ok());
}

TEST_F(SessionTest, ACancelledLoginKeepsTheScreenForTheNextSessionNotInDRMMode) {
    auto done = std::async(std::launch::async, [] {
        return RunWithLogin([](std::string_view, std::string_view) { return false; });
    });
    // The queue ends while the login screen waits.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (reader_ == nullptr && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_NE(reader_, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Only the queue is ended: the session closes and frees the reader itself, at once.
    reader_.load()->Events().Close();
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(done.get().ok());
    std::shared_ptr<framebuffer::FB> kept = internal::BootFB();
    ASSERT_NE(kept, nullptr);

    // A DRM session leaves the slot alone; the next automatic one takes it.
    auto drm = std::async(std::launch::async, [] { return desktopgui::RunDRM(); });
    std::shared_ptr<wm::WM> w = waitForDesktop("", nullptr);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(internal::BootFB(), kept);
    choose(*w, "Quit Desktop");
    ASSERT_EQ(drm.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto again = std::async(std::launch::async, [] { return desktopgui::Run(); });
    w = waitForDesktop("", w);
    ASSERT_NE(w, nullptr);
    choose(*w, "Quit Desktop");
    ASSERT_EQ(again.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    ASSERT_EQ(opens_.size(), 3u);
    EXPECT_EQ(opens_[1].mode, radere::kModeDRM);
    EXPECT_EQ(opens_[1].boot, nullptr);
    EXPECT_EQ(opens_[2].boot, kept);
    EXPECT_EQ(internal::BootFB(), nullptr);
}

TEST_F(SessionTest, TheClipboardGoesThroughTheDisplayService) {
    host_->clip = base::json::RawJSON("\"pasted\"");
    EXPECT_EQ(internal::clipGet(), "pasted");
    internal::clipSet("a \"b\"");
    EXPECT_THAT(host_->Calls(),
                ::testing::ElementsAre("display 410 ", "display 409 \"a \\\"b\\\"\""));
    host_->clip = base::json::RawJSON("7");
    EXPECT_EQ(internal::clipGet(), "");
    deskenv::SetSvc(nullptr);
    EXPECT_EQ(internal::clipGet(), "");
    internal::clipSet("x");  // nothing to call, and no failure
}

TEST(Launch, ByNameOrServiceInTheRunningSession) {
    internal::SetSessionWM(nullptr);
    EXPECT_EQ(LaunchApp("nope").error().Message(), "no such app: nope");
    EXPECT_EQ(LaunchApp("TERMINAL").error().Message(), "no desktop session running");

    std::shared_ptr<wm::WM> w = wm::WM::New(framebuffer::FB::NewOffscreen(640, 480));
    internal::SetSessionWM(w);
    EXPECT_EQ(LaunchApp("nope").error().Message(), "no such app: nope");
    // With an empty application list nothing opens, and the answer is the same.
    EXPECT_EQ(LaunchApp("TERMINAL").value(), "Terminal launched (terminal: own process)");
    RegisterApps(*w);
    EXPECT_EQ(LaunchApp("clockapp").value(), "Clock launched (in-process)");
    {
        base::MutexLock lock(w->mu);
        ASSERT_EQ(w->wins.size(), 1u);
        EXPECT_EQ(w->wins[0]->appName, "Clock");
    }
    internal::SetSessionWM(nullptr);
}

TEST(Launch, EveryOpeningIsLoggedThroughTheKernel) {
    kernel::BootResult b = kernel::Boot();
    internal::logLaunch("Snake");  // no kernel yet: nothing happens
    SetKernel(b.kernel.get(), b.root);
    internal::logLaunch("Caro");
    kernel::SyscallArgs args;
    args.U0 = 50;
    const std::string log = b.kernel->Syscall(b.root, kernel::kSysDebugRead, args).Str;
    EXPECT_NE(log.find("ui: launched Caro"), std::string::npos) << log;
    EXPECT_EQ(log.find("ui: launched Snake"), std::string::npos) << log;
    SetKernel(nullptr, 0);
}

}  // namespace
}  // namespace zelko::desktopgui
