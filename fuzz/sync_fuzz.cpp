// The repository sync protocol's decoder and checks, and a server answering the input as a
// request: nothing the peer sends may crash it, and whatever decodes encodes back the same.
#include <sys/socket.h>

#include <cstdint>
#include <string>

#include "base/file.h"
#include "base/net.h"
#include "platform/vcs/mem_fs.h"
#include "platform/vcs/sync.h"

using namespace zelko;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view s(reinterpret_cast<const char*>(data), size);
    vcs::SyncLimits limits;
    limits.MaxMessage = 1 << 16;
    limits.Idle = std::chrono::milliseconds(200);
    auto msg = vcs::DecodeMessage(s, limits);
    if (msg.ok()) {
        (void)vcs::CheckReceived(msg.value(), vcs::Received::PushRequest, limits);
        (void)vcs::CheckReceived(msg.value(), vcs::Received::CloneReply, limits);
        auto text = vcs::EncodeMessage(msg.value());
        if (!text.ok()) __builtin_trap();
        auto back = vcs::DecodeMessage(text.value(), limits);
        if (!back.ok() || !(back.value() == msg.value())) __builtin_trap();
    }

    // The same bytes as a request to a server with one commit that takes pushes.
    vcs::MemFS fs;
    vcs::Repo repo = vcs::Repo::Open(fs, "/r");
    if (!repo.Init().ok() || !fs.WriteFile("/r/f", "x\n").ok() || !repo.Add({"f"}).ok() ||
        !repo.Commit("c", base::Time::Unix(1)).ok())
        __builtin_trap();
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
    base::Fd server(fds[0]), client(fds[1]);
    int buf = 1 << 20;
    ::setsockopt(client.get(), SOL_SOCKET, SO_SNDBUF, &buf, sizeof buf);
    ::setsockopt(server.get(), SOL_SOCKET, SO_SNDBUF, &buf, sizeof buf);
    if (!base::SendAll(client, s).ok()) return 0;
    (void)base::CloseWrite(client);
    vcs::ServeOptions options;
    options.pushes = vcs::Pushes::Accepted;
    options.limits = limits;
    (void)vcs::Serve(repo, std::move(server), options);
    // Whatever was stored, the branch still names a commit the repository holds.
    const std::string head = repo.Head();
    if (!head.empty() && !repo.commitOf(head).ok()) __builtin_trap();
    return 0;
}
