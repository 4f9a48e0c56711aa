#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "base/file.h"
#include "base/json.h"
#include "base/testing.h"
#include "core/svc/state.h"
#include "core/system/internal.h"
#include "core/system/system.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace zelko::system {
namespace {

using base::testing::HasErrorText;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(RoleTest, EachEnvironmentSelectsItsRole) {
    struct Case {
        const char* what;
        RoleEnv env;
        pid_t pid;
        Role role;
        bool osInit;
    };
    const Case cases[] = {
        {"nothing set, a host process", {}, 4242, Role::Boot, false},
        {"nothing set, process 1", {}, 1, Role::Boot, true},
        {"container init wins over all",
         {"1", "1", "fshost", "1", "worker", "1"},
         1,
         Role::ContainerInit,
         false},
        {"container enter", {"", "1", "", "", "", ""}, 7, Role::ContainerEnter, false},
        {"service mode wins over ssh", {"", "", "crond", "1", "", ""}, 7, Role::Service, false},
        {"ssh session", {"", "", "", "1", "", ""}, 7, Role::SSH, false},
        {"ssh takes only the exact 1", {"", "", "", "true", "", ""}, 7, Role::Boot, false},
        {"ssh=01 is not a session", {"", "", "", "01", "", ""}, 1, Role::Boot, true},
        {"worker off process 1 carries the init duties",
         {"", "", "", "", "worker", ""},
         99,
         Role::Worker,
         true},
        {"supervisor in process 1", {"", "", "", "", "", "1"}, 1, Role::Supervisor, true},
        {"supervisor ignored off process 1", {"", "", "", "", "", "1"}, 99, Role::Boot, false},
        {"another role in process 1 drops the duties",
         {"", "", "", "", "dev", ""},
         1,
         Role::Boot,
         false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SelectRole(c.env, c.pid), c.role) << c.what;
        EXPECT_EQ(IsOSInitFor(c.env, c.pid), c.osInit) << c.what;
    }
}

TEST(ShutdownTest, DiskMountTargetsNewestFirstWithoutRootOrVirtual) {
    const std::string table =
        "/dev/root / ext4 rw 0 0\n"
        "proc /proc proc rw 0 0\n"
        "tmpfs /tmp tmpfs rw 0 0\n"
        "devtmpfs /dev devtmpfs rw 0 0\n"
        "/dev/sda2 /zelko-data ext4 rw 0 0\n"
        "/dev/sda1 /zelko-data/boot vfat rw 0 0\n"
        "/dev/sdb1 /mnt/my\\040disk\\011x\\134y ext4 rw 0 0\n"
        "/dev/short\n";
    EXPECT_EQ(diskMountTargets(table),
              (std::vector<std::string>{"/mnt/my disk\tx\\y", "/zelko-data/boot", "/zelko-data"}));
    EXPECT_TRUE(diskMountTargets("").empty());
}

TEST(ServicesTest, IsolationPolicy) {
    auto isolatable = [](std::string_view n) { return n != "display" && n != "procfs"; };
    struct Case {
        const char* name;
        bool fast;
        bool inProcess;
    };
    const Case cases[] = {{"fshost", false, true}, {"display", false, true},
                          {"crond", false, false}, {"crond", true, true},
                          {"procfs", false, true}, {"dbd", false, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(internal::registersInProcess(c.name, c.fast, isolatable), c.inProcess)
            << c.name << " fast=" << c.fast;
    }
}

TEST(ServicesTest, FastBootFromSwitchAndProfile) {
    ::unsetenv("ZELKO_FAST_BOOT");
    EXPECT_TRUE(internal::fastBootOn(boot::ProfileLiveUSB));
    EXPECT_FALSE(internal::fastBootOn(boot::ProfileInstalledDisk));
    ::setenv("ZELKO_FAST_BOOT", "0", 1);
    EXPECT_FALSE(internal::fastBootOn(boot::ProfileLiveUSB));
    ::setenv("ZELKO_FAST_BOOT", "1", 1);
    EXPECT_TRUE(internal::fastBootOn(boot::ProfileInstalledDisk));
    ::unsetenv("ZELKO_FAST_BOOT");
}

// A kernel, a service host with fshost and sessionmgr, a shell and a temp state directory:
// what the boot hands the menu.
class MenuFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/system_test.XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        kernel::BootResult b = kernel::Boot();
        k_ = std::move(b.kernel);
        root_ = b.root;
        host_ = svc::NewSvcHost(*k_, root_);
        fs_ = svc::NewFsHost();
        sessions_ = svc::NewSessionMgr(svc::TemplatePasswords{});
        host_->Register(fs_);
        host_->Register(sessions_);
        svc::Msg add;
        add.Ordinal = 502;
        add.Data = R"({"name":"alice","pass":"pw-1234"})";
        ASSERT_EQ(sessions_->Handle(add).Err, "");
        shell_ = std::make_unique<shell::Shell>(*k_, root_, *host_, *sessions_, fs_.get(), dir_,
                                                nullptr);
    }
    void TearDown() override {
        shell_.reset();
        std::filesystem::remove_all(dir_);
    }

    internal::MenuEnv env(std::string input) {
        internal::MenuEnv e;
        e.Scanner = base::LineReader::FromString(std::move(input));
        e.Kernel = k_.get();
        e.RootProc = root_;
        e.Host = host_.get();
        e.SessMgr = sessions_.get();
        e.FsHost = fs_.get();
        e.StateDir = dir_;
        e.BootProfile = boot::ProfileDevHost;
        e.Shell = shell_.get();
        e.Out = &out_;
        e.power = [this](internal::Power p) { powered_.push_back(p); };
        e.rebind = [] { return nullptr; };
        return e;
    }

    std::string dir_;
    std::unique_ptr<kernel::Kernel> k_;
    kernel::Handle root_ = 0;
    std::unique_ptr<svc::SvcHost> host_;
    std::shared_ptr<svc::FsHost> fs_;
    std::shared_ptr<svc::SessionMgr> sessions_;
    std::unique_ptr<shell::Shell> shell_;
    base::StringWriter out_;
    std::vector<internal::Power> powered_;
};

TEST_F(MenuFixture, ShellLoginCommandExitThenShutdownSavesState) {
    internal::MenuEnv e =
        env("12\nhelp\n\nnet\n Desktop \n"
            "2\nalice\npw-1234\nwrite /home/kept.txt survived\nexit\n"
            "4\n");
    internal::runMenu(e);

    const std::string out = out_.String();
    // The default entry (the desktop) ran before the first menu, and the typed alias again.
    EXPECT_THAT(out, HasSubstr("  desktop: not available\n"));
    EXPECT_THAT(out, HasSubstr("  Interfaces:\n"));
    EXPECT_THAT(out, HasSubstr("  State saved. System halted.\n"));
    EXPECT_THAT(out, Not(HasSubstr("no handler")));
    EXPECT_EQ(powered_, std::vector<internal::Power>{internal::Power::Off});

    // What the next boot restores.
    auto fs = svc::NewFsHost();
    auto sessions = svc::NewSessionMgr(svc::TemplatePasswords{});
    ASSERT_OK(svc::LoadState(dir_, fs.get(), *sessions));
    ASSERT_OK_AND_ASSIGN(std::string kept, fs->root().ReadFile("/home/kept.txt"));
    EXPECT_THAT(kept, HasSubstr("survived"));
    EXPECT_TRUE(sessions->Authenticate("alice", "pw-1234").has_value());
}

TEST_F(MenuFixture, EndOfInputEndsTheLoopWithoutShutdown) {
    internal::MenuEnv e = env("");
    internal::runMenu(e);
    EXPECT_THAT(out_.String(), HasSubstr("  Select "));
    EXPECT_TRUE(powered_.empty());
}

TEST_F(MenuFixture, ShutdownWithoutHostOrSaveableStateStillPowersOff) {
    base::StringWriter out;
    std::vector<internal::Power> seen;
    internal::shutdownSequence("", fs_.get(), sessions_.get(), nullptr, internal::Power::Restart,
                               out, [&](internal::Power p) { seen.push_back(p); });
    EXPECT_THAT(out.String(), HasSubstr("  Warning: save state: "));
    EXPECT_THAT(out.String(), HasSubstr("  State saved. Rebooting…\n"));
    EXPECT_EQ(seen, std::vector<internal::Power>{internal::Power::Restart});
}

TEST_F(MenuFixture, ConsoleProvisioningAsksAgainUntilAnOwnerIsMade) {
    auto in = base::LineReader::FromString(
        "  bob  \npw-1111\npw-2222\n"
        "bob\npw\npw\n"
        "bob\npw-1111\npw-1111\n");
    base::StringWriter out;
    ASSERT_OK(internal::runDeviceProvisioning(*in, *sessions_, fs_.get(), dir_,
                                              boot::ProfileLiveUSB, out, "machine-1", "kiv-x"));
    const std::string text = out.String();
    EXPECT_THAT(text, HasSubstr("  Device ID: kiv-x\n"));
    EXPECT_THAT(text, HasSubstr("  Error: passwords do not match\n"));
    EXPECT_THAT(text, HasSubstr("  Error: password must be at least 4 characters\n"));
    EXPECT_THAT(text, HasSubstr("  Owner \"bob\" created and bound to this device.\n\n"));
    EXPECT_EQ(sessions_->OwnerUser(), "bob");
    EXPECT_TRUE(std::filesystem::exists(dir_ + "/state.json"));

    // Bound now: the next boot asks nothing.
    auto none = base::LineReader::FromString("");
    base::StringWriter quiet;
    ASSERT_OK(internal::runDeviceProvisioning(*none, *sessions_, fs_.get(), dir_,
                                              boot::ProfileLiveUSB, quiet, "machine-1", "kiv-x"));
    EXPECT_EQ(quiet.String(), "");
}

TEST_F(MenuFixture, ConsoleProvisioningCancelledAtEndOfInput) {
    auto in = base::LineReader::FromString("carol\n");
    base::StringWriter out;
    EXPECT_THAT(internal::runDeviceProvisioning(*in, *sessions_, fs_.get(), dir_,
                                                boot::ProfileLiveUSB, out, "machine-1", "dev"),
                HasErrorText("device setup cancelled"));
    EXPECT_EQ(sessions_->OwnerUser(), "");
}

}  // namespace
}  // namespace zelko::system
