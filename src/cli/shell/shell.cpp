#include "cli/shell/shell.h"

#include <unistd.h>

#include <atomic>
#include <utility>

#include "base/fmt.h"
#include "core/svc/fshost/state.h"

namespace zelko::shell {

Shell::Shell(kernel::Kernel& k, kernel::Handle proc, svc::SvcHost& host, svc::SessionMgr& sessions,
             svc::FsHost* fsHost, std::string stateDir, Console* console)
    : k_(k),
      proc_(proc),
      host_(host),
      sessMgr_(sessions),
      fsHost_(fsHost),
      stateDir_(std::move(stateDir)),
      con_(console) {
    env_ = {{"PATH", "/bin:/usr/bin"},
            {"HOME", "/root"},
            {"SHELL", "/bin/sh"},
            {"TERM", "xterm-256color"}};
    aliases_ = {{"ll", "ls -l"}, {"la", "ls -a"}, {"cls", "clear"}, {"q", "exit"}, {"..", "cd .."}};
}

Shell::~Shell() = default;

void Shell::SetScanner(std::shared_ptr<base::LineReader> scanner) {
    scanner_ = std::move(scanner);
}

void Shell::SetPowerHooks(PowerHooks hooks) {
    power_ = std::move(hooks);
}

base::Writer& Shell::Writer() {
    return out_ ? *out_ : base::Stdout();
}

std::string Shell::newDBSession() {
    // One name per shell session of this process; login processes have their own pid.
    static std::atomic<uint64_t> next{0};
    return base::Sprintf("sh-%d-%d", static_cast<int64_t>(::getpid()), next.fetch_add(1) + 1);
}

const Args& Shell::args() const {
    static const Args kNone;
    return currentArgs_ != nullptr ? *currentArgs_ : kNone;
}

std::string Shell::getVar(std::string_view name) const {
    auto it = env_.find(std::string(name));
    return it == env_.end() ? std::string() : it->second;
}

std::optional<std::string> Shell::aliasFor(std::string_view name) const {
    auto it = aliases_.find(std::string(name));
    if (it == aliases_.end()) return std::nullopt;
    return it->second;
}

base::LineReader& Shell::lineInput() {
    // Exec and jobs swap in an empty reader; only a shell that never read has none.
    if (scanner_) return *scanner_;
    static const std::shared_ptr<base::LineReader> kNone = base::LineReader::FromString("");
    return *kNone;
}

MachineBinding Shell::machineBinding() const {
    return {sessMgr_.MachineID(), sessMgr_.OwnerUser()};
}

bool Shell::powerHook(PowerAction action) {
    const std::function<void()>& hook = action == PowerAction::Reboot ? power_.reboot : power_.halt;
    if (!hook) return false;
    hook();
    return true;
}

base::Result<Saved> Shell::saveState() {
    // An SSH login's shell has neither: nothing of its own to save.
    if (stateDir_.empty() || fsHost_ == nullptr) return Saved::No;
    TRY(svc::SaveState(stateDir_, *fsHost_, sessMgr_));
    return Saved::Yes;
}

kernel::SyscallResult Shell::syscall(int64_t number, const kernel::SyscallArgs& args) {
    return k_.Syscall(proc_, number, args);
}

kernel::SyscallResult Shell::syscallRead(int64_t number, const kernel::SyscallArgs& args) {
    return k_.SyscallRead(proc_, number, args);
}

void Shell::setVar(std::string_view name, std::string value) {
    env_[std::string(name)] = std::move(value);
}

}  // namespace zelko::shell
