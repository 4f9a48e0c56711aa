#pragma once

// A whole small system for shell tests: a booted kernel, a service host with the file host
// and the session manager registered in process, and a shell over them.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "cli/shell/shell.h"
#include "core/kernel/kernel.h"
#include "core/svc/accounts/sessionmgr.h"
#include "core/svc/fshost/fshost.h"
#include "core/svc/proto.h"
#include "core/svc/svchost.h"

namespace zelko::shell {

// Reaches the shell's private state from tests.
class ShellPeer {
  public:
    explicit ShellPeer(Shell& sh) : sh_(sh) {}
    std::string& cwd() { return sh_.cwd_; }
    std::map<std::string, std::string>& env() { return sh_.env_; }
    std::map<std::string, std::string>& aliases() { return sh_.aliases_; }
    std::vector<std::string>& history() { return sh_.history_; }
    std::map<std::string, std::vector<std::string>>& funcs() { return sh_.funcs_; }
    bool& pipeActive() { return sh_.pipeActive_; }
    std::string& pipeInput() { return sh_.pipeInput_; }
    bool& loggedIn() { return sh_.loggedIn_; }
    bool& noInput() { return sh_.noInput_; }
    std::string prompt() const { return sh_.prompt(); }
    diskPlaces& disks() { return sh_.disks_; }

  private:
    Shell& sh_;
};

// A service that refuses every request as a failing session manager does, keeping them.
class refusingService final : public svc::Service {
  public:
    explicit refusingService(std::string name) : name_(std::move(name)) {}
    svc::Msg Handle(svc::Msg request) override {
        requests.push_back(request);
        return svc::errorReply("sessionmgr: store unavailable");
    }
    std::string Name() const override { return name_; }
    std::vector<svc::Msg> requests;

  private:
    std::string name_;
};

class ShellFixture {
  public:
    // Without `directFiles` the shell reaches the file host only through its service, as in
    // an SSH login process.
    explicit ShellFixture(std::string stateDir = "", Console* console = nullptr,
                          bool directFiles = true)
        : boot_(kernel::Boot()),
          host_(svc::NewSvcHost(*boot_.kernel, boot_.root)),
          fs_(svc::NewFsHost()),
          sessions_(svc::NewSessionMgr(svc::TemplatePasswords{"", ""})) {
        fsRaw_ = fs_.get();
        sessionsRaw_ = sessions_.get();
        // Login delays are recorded, never waited out.
        sessionsRaw_->Throttle().SetClock(
            [this] { return loginNow_; },
            [this](std::chrono::steady_clock::duration d) {
                loginWaits_.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(d));
                loginNow_ += d;
            });
        host_->Register(std::shared_ptr<svc::Service>(std::move(fs_)));
        host_->Register(std::shared_ptr<svc::Service>(std::move(sessions_)));
        shell_ =
            std::make_unique<Shell>(*boot_.kernel, boot_.root, *host_, *sessionsRaw_,
                                    directFiles ? fsRaw_ : nullptr, std::move(stateDir), console);
    }

    Shell& shell() { return *shell_; }
    ShellPeer peer() { return ShellPeer(*shell_); }
    svc::FsHost& fs() { return *fsRaw_; }
    svc::SessionMgr& sessions() { return *sessionsRaw_; }
    svc::SvcHost& host() { return *host_; }
    kernel::Kernel& kernel() { return *boot_.kernel; }
    kernel::Handle root() const { return boot_.root; }
    // The delays failed logins asked for, in order.
    const std::vector<std::chrono::milliseconds>& loginWaits() const { return loginWaits_; }

    // Runs `line` as typed at the prompt and gives what it printed.
    std::string run(std::string_view line) { return shell_->Exec(line); }
    // A file of the root tree, or "<missing>".
    std::string file(std::string_view path) {
        auto r = fsRaw_->root().ReadFile(path);
        return r.ok() ? r.value() : "<missing>";
    }

  private:
    kernel::BootResult boot_;
    std::unique_ptr<svc::SvcHost> host_;
    std::unique_ptr<svc::FsHost> fs_;
    std::unique_ptr<svc::SessionMgr> sessions_;
    svc::FsHost* fsRaw_ = nullptr;
    svc::SessionMgr* sessionsRaw_ = nullptr;
    std::unique_ptr<Shell> shell_;
    std::chrono::steady_clock::time_point loginNow_ =
        std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    std::vector<std::chrono::milliseconds> loginWaits_;
};

// One command line of a table test: what it prints and the status it leaves.
struct lineCase {
    std::string line;
    std::string out;
    int64_t status;
};

// Runs each line as typed at the prompt and checks its output and status.
inline void expectLines(ShellFixture& f, const std::vector<lineCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(f.run(c.line), c.out);
        EXPECT_EQ(f.shell().LastExit(), c.status);
    }
}

}  // namespace zelko::shell
