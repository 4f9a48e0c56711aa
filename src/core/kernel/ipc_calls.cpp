// Channels, sockets and ports (their calls in call_numbers.h) and the service host's channel
// pairs.
//
// Lock order: the kernel lock, then a port's lock (taken inside the port's own methods). The
// blocking port wait lets go of the kernel lock before it takes the port's.

#include <algorithm>
#include <chrono>
#include <new>
#include <optional>
#include <utility>

#include "base/fmt.h"
#include "core/kernel/channel.h"
#include "core/kernel/kernel.h"
#include "core/kernel/port.h"

namespace zelko::kernel {

namespace {

// A deadline this far out (about 146 years) is no deadline; it also keeps the sum with the
// boot time inside the clock's range.
constexpr uint64_t kNoDeadlineFrom = uint64_t{1} << 62;

}  // namespace

SyscallResult Kernel::sysChannelCreate(const std::shared_ptr<process>& caller,
                                       const SyscallArgs& args) {
    if (std::shared_ptr<job> j = caller->job.lock())
        if (Status s = checkPolicy(PolicyNewChannel, *j); !s.IsOK()) return fail(s);
    std::string base = args.Str.empty() ? std::string("channel") : args.Str;
    auto [end0, end1] = newChannelPair(base);
    trackCyclic(end0);
    trackCyclic(end1);
    SyscallResult r = grantPair(caller, end0, end1);
    if (r.Status.IsOK())
        logDebug(base::Sprintf("Channel created: %s (koid=%d,%d) by %s", base, end0->getKoid(),
                               end1->getKoid(), caller->getName()));
    return r;
}

SyscallResult Kernel::sysChannelWrite(const std::shared_ptr<process>& caller,
                                      const SyscallArgs& args) {
    std::shared_ptr<channel> ch;
    if (Status s = lookupHandle(*caller, args.H0, RightWrite, ch); !s.IsOK()) return fail(s);
    // 1. Every listed handle is checked, in list order, before anything moves.
    channelMsg msg;
    msg.handles.reserve(args.Hdls.size());
    for (Handle h : args.Hdls) {
        const handleEntry* e = caller->handles.find(h);
        if (e == nullptr) return fail(Status::BadHandle);
        if (!Has(e->rights, RightTransfer)) return fail(Status::AccessDenied);
        msg.handles.push_back(transferredHandle{e->obj, e->rights});
    }
    if (namesTwice(args.Hdls)) return fail(Status::InvalidArgs);
    msg.data = args.Data;
    // 2. The peer must take the message before the handles leave: a refused write keeps
    // them with the writer.
    std::shared_ptr<channel> peer;
    if (Status s = ch->prepareWrite(peer, msg.data.size()); !s.IsOK()) return fail(s);
    // 3. Nothing below fails.
    for (Handle h : args.Hdls) dropHandle(*caller, h);
    channel::deliver(*peer, std::move(msg));
    return {};
}

SyscallResult Kernel::sysChannelRead(const std::shared_ptr<process>& caller,
                                     const SyscallArgs& args) {
    std::shared_ptr<channel> ch;
    if (Status s = lookupHandle(*caller, args.H0, RightRead, ch); !s.IsOK()) return fail(s);
    if (Status s = ch->readable(); !s.IsOK()) return fail(s);
    // The message stays queued until its handles are sure to fit in the reader's table.
    std::vector<Handle> fresh;
    if (Status s = reserveHandles(caller, ch->front().handles.size(), fresh); !s.IsOK())
        return fail(s);
    channelMsg msg = ch->take();
    for (size_t i = 0; i < fresh.size(); ++i)
        caller->handles.insert(fresh[i],
                               handleEntry{std::move(msg.handles[i].obj), msg.handles[i].rights});
    SyscallResult r;
    r.Data = std::move(msg.data);
    r.Hdls = std::move(fresh);
    return r;
}

SyscallResult Kernel::sysSocketCreate(const std::shared_ptr<process>& caller,
                                      const SyscallArgs& args) {
    auto [end0, end1] = newSocketPair(args.Str.empty() ? std::string_view("socket") : args.Str);
    return grantPair(caller, std::move(end0), std::move(end1));
}

SyscallResult Kernel::sysSocketWrite(const std::shared_ptr<process>& caller,
                                     const SyscallArgs& args) {
    std::shared_ptr<socket> sock;
    if (Status s = lookupHandle(*caller, args.H0, RightWrite, sock); !s.IsOK()) return fail(s);
    size_t taken = 0;
    if (Status s = sock->write(args.Data, taken); !s.IsOK()) return fail(s);
    SyscallResult r;
    r.Value = taken;
    return r;
}

SyscallResult Kernel::sysSocketRead(const std::shared_ptr<process>& caller,
                                    const SyscallArgs& args) {
    std::shared_ptr<socket> sock;
    if (Status s = lookupHandle(*caller, args.H0, RightRead, sock); !s.IsOK()) return fail(s);
    size_t most = args.U0 >= 1 && args.U0 <= socket::kCapacity ? static_cast<size_t>(args.U0)
                                                               : socket::kCapacity;
    SyscallResult r;
    if (Status s = sock->read(most, r.Data); !s.IsOK()) return fail(s);
    return r;
}

SyscallResult Kernel::sysPortCreate(const std::shared_ptr<process>& caller,
                                    const SyscallArgs& args) {
    auto p = std::make_shared<port>(args.Str.empty() ? std::string("port") : args.Str);
    trackCyclic(p);
    Handle h = grantHandle(caller, p, RightsAll);
    if (h == 0) return fail(Status::NoMemory);
    logDebug(base::Sprintf("Port created: %s (koid=%d) by %s", p->getName(), p->getKoid(),
                           caller->getName()));
    SyscallResult r;
    r.H0 = h;
    return r;
}

SyscallResult Kernel::sysPortQueue(const std::shared_ptr<process>& caller,
                                   const SyscallArgs& args) {
    std::shared_ptr<port> p;
    if (Status s = lookupHandle(*caller, args.H0, RightNone, p); !s.IsOK()) return fail(s);
    portPacket packet;
    packet.Key = args.U0;
    packet.Type = static_cast<uint32_t>(args.U1);
    std::copy_n(args.Data.begin(), std::min(args.Data.size(), packet.Data.size()),
                packet.Data.begin());
    if (Status s = p->queue(packet); !s.IsOK()) return fail(s);
    return {};
}

SyscallResult Kernel::sysPortWait(const std::shared_ptr<process>& caller, const SyscallArgs& args) {
    std::shared_ptr<port> p;
    if (Status s = lookupHandle(*caller, args.H0, RightNone, p); !s.IsOK()) return fail(s);
    portPacket packet;
    Status s;
    if (args.U0 == 1) {
        // U1 is a deadline on the clock of kSysClockMono; 0 waits without one.
        std::optional<port::clock::time_point> deadline;
        if (args.U1 != 0 && args.U1 < kNoDeadlineFrom)
            deadline = bootTime_.mono + std::chrono::nanoseconds(static_cast<int64_t>(args.U1));
        // NOTE: the sleep runs without the kernel lock; `p` keeps the port alive meanwhile.
        s = unlockedWhile([&] { return p->waitBlocking(deadline, packet); });
    } else {
        s = p->wait(packet);
    }
    if (!s.IsOK()) return fail(s);
    SyscallResult r;
    r.Value = packet.Key;
    r.Data.assign(packet.Data.begin(), packet.Data.end());
    return r;
}

SyscallResult Kernel::grantPair(const std::shared_ptr<process>& proc,
                                std::shared_ptr<kernelObject> end0,
                                std::shared_ptr<kernelObject> end1) {
    std::vector<Handle> granted;
    if (Status s = grantHandles(proc, {{std::move(end0), RightsAll}, {std::move(end1), RightsAll}},
                                granted);
        !s.IsOK())
        return fail(s);
    SyscallResult r;
    r.H0 = granted[0];
    r.H1 = granted[1];
    return r;
}

std::pair<Handle, Handle> Kernel::CreateServiceChannel(Koid koid, std::string_view name) {
    try {
        base::WriterLock lock(mu_);
        auto it = procs_.find(koid);
        if (it == procs_.end()) return {0, 0};
        auto [end0, end1] = newChannelPair(name);
        trackCyclic(end0);
        trackCyclic(end1);
        SyscallResult r = grantPair(it->second, std::move(end0), std::move(end1));
        return {r.H0, r.H1};
    } catch (const std::bad_alloc&) {
        return {0, 0};
    }
}

}  // namespace zelko::kernel
