// Exception channels (sysExcChannelCreate, sysExcChannelRead). The delivery itself runs
// inside process exit and kill (deliverException in process_calls.cpp).

#include "base/fmt.h"
#include "core/kernel/channel.h"
#include "core/kernel/kernel.h"

namespace zelko::kernel {

SyscallResult Kernel::sysExcChannelCreate(const std::shared_ptr<process>& caller,
                                          const SyscallArgs& args) {
    std::shared_ptr<process> target;
    if (Status s = lookupHandle(*caller, args.H0, RightNone, target); !s.IsOK()) return fail(s);
    if (target->excCh != nullptr) return fail(Status::AlreadyExists);
    auto [kernelEnd, readerEnd] = newChannelPair(target->getName() + ":exc");
    trackCyclic(kernelEnd);
    trackCyclic(readerEnd);
    Handle h = grantHandle(caller, readerEnd, RightRead | RightWait);
    if (h == 0) return fail(Status::NoMemory);
    target->excCh = std::move(kernelEnd);
    logDebug(base::Sprintf("Exception channel attached: %s", target->getName()));
    SyscallResult r;
    r.H0 = h;
    return r;
}

SyscallResult Kernel::sysExcChannelRead(const std::shared_ptr<process>& caller,
                                        const SyscallArgs& args) {
    std::shared_ptr<channel> ch;
    if (Status s = lookupHandle(*caller, args.H0, RightRead, ch); !s.IsOK()) return fail(s);
    if (Status s = ch->readable(); !s.IsOK()) return fail(s);
    // Handles the message carries are not handed out; they go with it.
    SyscallResult r;
    r.Data = ch->take().data;
    return r;
}

}  // namespace zelko::kernel
