// The kernel bridge's inward side: whatever a peer sends, the frames that decode arrive in
// the channel as whole messages of the bytes they carried, and nothing crashes the bridge.
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "base/file.h"
#include "base/net.h"
#include "core/kernel/call_numbers.h"
#include "hid/kbridge/kbridge.h"

using namespace zelko;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view s(reinterpret_cast<const char*>(data), size);
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
    base::Fd bridged(fds[0]), peer(fds[1]);
    int buf = 1 << 20;
    ::setsockopt(peer.get(), SOL_SOCKET, SO_SNDBUF, &buf, sizeof buf);
    if (!base::SendAll(peer, s).ok()) return 0;
    (void)base::CloseWrite(peer);

    // What the frames decode to, read the same way the bridge reads them.
    std::vector<std::string> want;
    {
        int again[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, again) != 0) return 0;
        base::Fd r(again[0]), w(again[1]);
        ::setsockopt(w.get(), SOL_SOCKET, SO_SNDBUF, &buf, sizeof buf);
        if (!base::SendAll(w, s).ok()) return 0;
        w.reset();
        for (;;) {
            auto frame = kbridge::ReadFrame(r);
            if (!frame.ok()) break;
            want.push_back(std::move(*frame));
        }
    }

    kernel::BootResult b = kernel::Boot();
    kernel::SyscallArgs create;
    create.Str = "kbridge";
    kernel::SyscallResult pair = b.kernel->Syscall(b.root, kernel::kSysChannelCreate, create);
    auto bridge = kbridge::Bridge::New(*b.kernel, b.root, pair.H1, std::move(bridged));
    if (!bridge->Start().ok()) return 0;
    while (!bridge->InwardDone()) std::this_thread::sleep_for(std::chrono::microseconds(100));
    bridge->Stop();
    // A channel holds 4096 messages: beyond that the bridge drops frames, as it should.
    if (want.size() > 4096) return 0;
    for (const std::string& m : want) {
        kernel::SyscallArgs read;
        read.H0 = pair.H0;
        kernel::SyscallResult got = b.kernel->Syscall(b.root, kernel::kSysChannelRead, read);
        if (!got.Status.IsOK() || std::string(got.Data.begin(), got.Data.end()) != m ||
            !got.Hdls.empty())
            __builtin_trap();
    }
    return 0;
}
