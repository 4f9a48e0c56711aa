// Calls on the kernel log (90, 91).

#include "core/kernel/kernel.h"

namespace zelko::kernel {

namespace {
constexpr int64_t kDefaultReadEntries = 100;
}  // namespace

SyscallResult Kernel::sysDebugLog(const std::shared_ptr<process>& caller, const SyscallArgs& args) {
    log_->log(logLevel::Info, caller->getName(), args.Str);
    return {};
}

SyscallResult Kernel::sysDebugRead(const std::shared_ptr<process>&, const SyscallArgs& args) {
    int64_t n = static_cast<int64_t>(args.U0);
    SyscallResult r;
    // Zero and negative counts fall back to 100 entries. U0 is unsigned, so all bits set arrives
    // here as -1 and also gets the default, while 20 stays 20.
    r.Str = log_->format(n <= 0 ? kDefaultReadEntries : n);
    return r;
}

}  // namespace zelko::kernel
