#include "core/boot/boot.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "base/error.h"
#include "base/file.h"
#include "base/testing.h"

namespace zelko::boot {
namespace {

using ::testing::Pair;
using ::testing::UnorderedElementsAre;
using Vars = std::map<std::string, std::string>;

// Sets or unsets an environment variable for one test and puts the old value back.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(KernelCmdlineTest, Keys) {
    struct Case {
        const char* cmdline;
        Vars want;
    };
    const Case cases[] = {
        {"", {}},
        {"   \t\n ", {}},
        {"quiet console=ttyS0 zelko.tz", {}},
        {"zelko.wm_log=yes zelko.wm_log=1", {{"ZELKO_WM_LOG", "1"}}},
        {"zelko.wm_log=1 zelko.wm_log=0", {{"ZELKO_WM_LOG", "1"}}},
        {"zelko.insecure_users=true zelko.skip_provision= zelko.wm_log=01", {}},
        {"zelko.insecure_users=1 zelko.skip_provision=1",
         {{"ZELKO_ALLOW_INSECURE_DEFAULT_USERS", "1"}, {"ZELKO_SKIP_PROVISION", "1"}}},
        {"zelko.tz=", {{"TZ", ""}}},
        {"zelko.tz=Europe/Paris zelko.tz=UTC", {{"TZ", "UTC"}}},
        {"zelko.product=a=b", {{"ZELKO_PRODUCT", "a=b"}}},
        {"Zelko.tz=UTC ZELKO.PRODUCT=git zelko.TZ=UTC", {}},
        {"zelko.password=hunter2 zelko.owner_password=x zelko.unknown=1", {}},
        {"BOOT_IMAGE=/vmlinuz zelko.kbridge=1 zelko.mesh=peer:9099\tzelko.rsync=on\n"
         "zelko.ping=10.0.2.2 zelko.console_dev=/dev/ttyS0",
         {{"ZELKO_KBRIDGE", "1"},
          {"ZELKO_MESH", "peer:9099"},
          {"ZELKO_RSYNC", "on"},
          {"ZELKO_PING", "10.0.2.2"},
          {"ZELKO_CONSOLE_DEV", "/dev/ttyS0"}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseKernelCmdline(c.cmdline), c.want) << c.cmdline;
    }
}

TEST(KernelCmdlineTest, NulSeparatesFields) {
    // The view keeps the literal's own terminating NUL: the line ends in an empty field.
    // NOLINTNEXTLINE(bugprone-string-constructor)
    std::string_view cmdline("zelko.mesh=a\0zelko.rsync=b\0", 28);
    EXPECT_THAT(ParseKernelCmdline(cmdline),
                UnorderedElementsAre(Pair("ZELKO_MESH", "a"), Pair("ZELKO_RSYNC", "b")));
}

TEST(ProfileTest, NamesAndProducts) {
    struct Case {
        Profile profile;
        std::string_view name;
        std::string_view product;
    };
    const Case cases[] = {
        {ProfileDevHost, "dev-host", "Zelko"},
        {ProfileLiveUSB, "live-usb", "Zelko USB"},
        {ProfileInstalledDisk, "installed-disk", "RadEre"},
        {static_cast<Profile>(3), "unknown", "Zelko"},
        {static_cast<Profile>(-1), "unknown", "Zelko"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(String(c.profile), c.name) << static_cast<int>(c.profile);
        EXPECT_EQ(ProductName(c.profile), c.product) << static_cast<int>(c.profile);
    }
}

TEST(MenuTest, Table) {
    const auto& menu = Menu();
    ASSERT_EQ(menu.size(), 11u);
    struct Row {
        MenuAction action;
        std::string_view key, name, desc;
        std::vector<std::string_view> aliases;
    };
    const Row want[] = {
        {1, "1", "Editor", "kiv-edit code workspace", {"1", "editor", "edit"}},
        {2, "2", "Terminal", "command shell", {"2", "terminal", "shell"}},
        {3, "3", "Console", "kernel / hardware debug", {"3", "console"}},
        {4, "4", "Shutdown", "save state and lock", {"4", "shutdown", "exit"}},
        {5,
         "5",
         "Full disk",
         "erase drive and install Zelko",
         {"5", "install", "setup", "fulldisk"}},
        {6,
         "6",
         "Desktop GUI",
         "graphical desktop (auto: DRM on shadow fb)",
         {"6", "desktop", "gui"}},
        {7, "7", "Desktop GUI", "graphical desktop (force DRM/KMS)", {"7", "drm"}},
        {8, "8", "TUI", "TUI environment (windows + launcher)", {"8", "tui"}},
        {9, "9", "Login GUI", "graphical login", {"9", "login"}},
        {10, "10", "Mobile", "Zelko Mobile (phone-sized UI)", {"10", "mobile"}},
        {11, "11", "WMNEW", "Windows shell (taskbar + Start Menu)", {"11", "wmnew", "winshell"}},
    };
    for (size_t i = 0; i < menu.size(); ++i) {
        EXPECT_EQ(menu[i].Action, want[i].action);
        EXPECT_EQ(menu[i].Key, want[i].key);
        EXPECT_EQ(menu[i].Name, want[i].name);
        EXPECT_EQ(menu[i].Desc, want[i].desc);
        EXPECT_EQ(menu[i].Aliases, want[i].aliases) << "row " << i + 1;
    }
    EXPECT_EQ(ConsoleMenuPrompt(), "[1-11]");
}

TEST(MenuTest, ActionForChoice) {
    struct Case {
        std::string_view choice;
        MenuAction action;  // 0: not found
    };
    const Case cases[] = {
        {" DeskTop \t", 6}, {"winshell", 11}, {"WMNEW", 11}, {"10", 10},      {"1", 1}, {"edit", 1},
        {"exit", 4},        {"fulldisk", 5},  {"drm", 7},    {"gui", 6},      {"0", 0}, {"", 0},
        {"   ", 0},         {"net", 0},       {"1 0", 0},    {"desktop6", 0},
    };
    for (const Case& c : cases) {
        MenuChoice got = MenuActionFor(c.choice);
        EXPECT_EQ(got.found, c.action != 0) << c.choice;
        EXPECT_EQ(got.action, c.action) << c.choice;
    }
    EXPECT_TRUE(MenuMatches("Shell", 2));
    EXPECT_FALSE(MenuMatches("shell", 3));
    EXPECT_FALSE(MenuMatches("", 0));
    EXPECT_FALSE(MenuMatches("nothing", 0));
}

TEST(MenuTest, DefaultEntry) {
    EXPECT_EQ(BootMenu(), "desktop");
    for (Profile p : {ProfileDevHost, ProfileLiveUSB, ProfileInstalledDisk}) {
        EXPECT_EQ(DefaultMenu(p), "6");
    }
    EXPECT_EQ(internal::defaultMenuFor("login"), "9");
    EXPECT_EQ(internal::defaultMenuFor("WinShell"), "11");
    EXPECT_EQ(internal::defaultMenuFor("network"), "");
    EXPECT_EQ(internal::defaultMenuFor(""), "");
}

TEST(SkipOwnerWizardTest, Rules) {
    struct Case {
        const char* skip;      // ZELKO_SKIP_PROVISION
        const char* insecure;  // ZELKO_ALLOW_INSECURE_DEFAULT_USERS
        Profile profile;
        bool want;
    };
    const Case cases[] = {
        {nullptr, nullptr, ProfileDevHost, true},
        {nullptr, nullptr, ProfileLiveUSB, false},
        {nullptr, "1", ProfileLiveUSB, true},
        {nullptr, "yes", ProfileLiveUSB, false},
        {nullptr, "0", ProfileLiveUSB, false},
        {nullptr, "1", ProfileInstalledDisk, false},
        {nullptr, nullptr, ProfileInstalledDisk, false},
        {"1", nullptr, ProfileInstalledDisk, true},
        {"true", nullptr, ProfileInstalledDisk, false},
        {"1", nullptr, static_cast<Profile>(7), true},
        {nullptr, "1", static_cast<Profile>(7), false},
    };
    for (const Case& c : cases) {
        ScopedEnv skip("ZELKO_SKIP_PROVISION", c.skip);
        ScopedEnv insecure("ZELKO_ALLOW_INSECURE_DEFAULT_USERS", c.insecure);
        EXPECT_EQ(SkipOwnerWizard(c.profile), c.want)
            << (c.skip ? c.skip : "-") << " " << (c.insecure ? c.insecure : "-") << " "
            << String(c.profile);
    }
}

TEST(DeviceLabelTest, FromGUIDBytes) {
    std::array<uint8_t, 16> guid{};
    guid[0] = 0x25;
    guid[3] = 0x58;
    EXPECT_EQ(DeviceLabelFromGUID(guid), "kiv-cobalt-foam");
    guid.fill(0);
    EXPECT_EQ(DeviceLabelFromGUID(guid), "kiv-azure-tide");
    guid.fill(0xff);
    EXPECT_EQ(DeviceLabelFromGUID(guid), "kiv-far-fathom");
    guid.fill(0);
    guid[0] = 0x14;  // 20
    guid[3] = 0x37;  // 23
    EXPECT_EQ(DeviceLabelFromGUID(guid), "kiv-amber-system");
}

// A data partition that counts its mounts and hands out a directory of the test.
class FakeData {
  public:
    explicit FakeData(std::string mountPoint, base::Result<void> manifest = {})
        : mountPoint_(std::move(mountPoint)), manifest_(std::move(manifest)) {}

    DataPartition Partition() {
        return {[this] {
                    ++mounts_;
                    return mountPoint_;
                },
                [this](const std::string& dir) {
                    checkedDir_ = dir;
                    return manifest_;
                }};
    }
    int mounts() const { return mounts_; }
    const std::string& checkedDir() const { return checkedDir_; }

  private:
    std::string mountPoint_;
    base::Result<void> manifest_;
    int mounts_ = 0;
    std::string checkedDir_;
};

class ResolveTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = std::filesystem::temp_directory_path() /
                ("boot_test." + std::to_string(::getpid()) + "." +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    std::filesystem::path root_;
    base::StringWriter errors_;
};

TEST_F(ResolveTest, StateDirectoryChoice) {
    struct Case {
        const char* name;
        internal::ProcessFacts facts;
        Profile profile;
        std::string dir;
    };
    const Case cases[] = {
        {"env under data, by hand",
         {"/zelko-data/.zelko", "/home/u", "", 4242},
         ProfileInstalledDisk,
         "/zelko-data/.zelko"},
        {"env under tmp, by hand",
         {"/tmp/state", "/home/u", "", 4242},
         ProfileDevHost,
         "/tmp/state"},
        {"env under tmp, worker", {"/tmp/state", "", "worker", 4242}, ProfileLiveUSB, "/tmp/state"},
        {"env under tmp, pid 1", {"/tmp/state", "", "", 1}, ProfileLiveUSB, "/tmp/state"},
        {"env under data, pid 1",
         {"/zelko-data/x", "", "", 1},
         ProfileInstalledDisk,
         "/zelko-data/x"},
        {"role not exactly worker",
         {"/tmp/state", "", "Worker", 4242},
         ProfileDevHost,
         "/tmp/state"},
        {"by hand with home", {"", "/home/u", "", 4242}, ProfileDevHost, "/home/u/.zelko"},
        {"by hand, home with slash", {"", "/home/u/", "", 4242}, ProfileDevHost, "/home/u/.zelko"},
        {"by hand, empty home", {"", "", "", 4242}, ProfileDevHost, "/root/.zelko"},
        {"by hand, role other", {"", "/h", "service", 4242}, ProfileDevHost, "/h/.zelko"},
    };
    for (const Case& c : cases) {
        FakeData data(root_.string());
        Resolved got = internal::resolveWith(c.facts, data.Partition(), errors_);
        EXPECT_EQ(got.profile, c.profile) << c.name;
        EXPECT_EQ(got.stateDir, c.dir) << c.name;
        EXPECT_EQ(data.mounts(), 0) << c.name << ": looked for disks";
    }
    EXPECT_FALSE(std::filesystem::exists(root_ / ".zelko"));
    EXPECT_EQ(errors_.String(), "");
}

TEST_F(ResolveTest, InitWithoutDataPartitionIsLiveUSB) {
    for (const internal::ProcessFacts& facts : {internal::ProcessFacts{"", "/home/u", "", 1},
                                                internal::ProcessFacts{"", "", "worker", 77}}) {
        FakeData data("");
        Resolved got = internal::resolveWith(facts, data.Partition(), errors_);
        EXPECT_EQ(got.profile, ProfileLiveUSB);
        EXPECT_EQ(got.stateDir, "/root/.zelko");
        EXPECT_EQ(data.mounts(), 1);
        EXPECT_EQ(data.checkedDir(), "");
    }
    // No mounter at all behaves as no data partition.
    Resolved got = internal::resolveWith({"", "", "", 1}, DataPartition{}, errors_);
    EXPECT_EQ(got.profile, ProfileLiveUSB);
    EXPECT_EQ(got.stateDir, "/root/.zelko");
    EXPECT_EQ(errors_.String(), "");
}

TEST_F(ResolveTest, MountedDataPartitionCreatesStateDirectory) {
    std::string mount = (root_ / "data").string();
    FakeData data(mount, base::Error::New("install manifest missing", base::ErrorCode::NotFound));
    Resolved got = internal::resolveWith({"", "", "", 1}, data.Partition(), errors_);
    EXPECT_EQ(got.profile, ProfileInstalledDisk);
    EXPECT_EQ(got.stateDir, mount + "/.zelko");
    EXPECT_EQ(data.checkedDir(), mount + "/.zelko");
    struct stat st {};
    ASSERT_EQ(::stat(got.stateDir.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(errors_.String(), "");  // a missing manifest is normal
}

TEST_F(ResolveTest, DamagedManifestIsReportedAndBootGoesOn) {
    FakeData data(root_.string(),
                  base::Error::New("install: unknown layout \"x\"", base::ErrorCode::Malformed));
    Resolved got = internal::resolveWith({"", "", "worker", 99}, data.Partition(), errors_);
    EXPECT_EQ(got.profile, ProfileInstalledDisk);
    EXPECT_EQ(got.stateDir, root_.string() + "/.zelko");
    EXPECT_EQ(errors_.String(), "boot: install manifest: install: unknown layout \"x\"\n");
}

TEST_F(ResolveTest, StateDirectoryThatCannotBeMadeStillResolves) {
    // A file where the mount point should be: the directory cannot be created.
    std::string blocker = (root_ / "file").string();
    ASSERT_THAT(base::WriteFile(blocker, "x", 0644), base::testing::IsOk());
    FakeData data(blocker);
    Resolved got = internal::resolveWith({"", "", "", 1}, data.Partition(), errors_);
    EXPECT_EQ(got.profile, ProfileInstalledDisk);
    EXPECT_EQ(got.stateDir, blocker + "/.zelko");
}

TEST_F(ResolveTest, ReadsTheProcessEnvironment) {
    ScopedEnv state("ZELKO_STATE_DIR", "/tmp/from-env");
    ScopedEnv role("ZELKO_ROLE", nullptr);
    FakeData data(root_.string());
    Resolved got = Resolve(data.Partition(), errors_);
    EXPECT_EQ(got.stateDir, "/tmp/from-env");
    EXPECT_EQ(got.profile, ProfileDevHost);
    EXPECT_EQ(data.mounts(), 0);
}

}  // namespace
}  // namespace zelko::boot
