// The boot demos. Every exchange is bounded: the bridge, the mesh and the sync protocol each
// cap their frames, and no handle travels in any of them.

#include "core/system/demos.h"

#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "base/file.h"
#include "base/fmt.h"
#include "base/net.h"
#include "core/kernel/call_numbers.h"
#include "core/system/internal.h"
#include "hid/kbridge/kbridge.h"
#include "net/mesh/mesh.h"
#include "storage/filesync/sync.h"

namespace zelko::system::internal {

namespace {

constexpr int kDialTries = 30;
constexpr auto kDialPause = std::chrono::seconds(1);
constexpr auto kDialTimeout = std::chrono::seconds(5);

void line(base::Writer& out, std::string_view text) {
    (void)out.Write(std::string(text) + "\n");
}

// Dials `address` up to kDialTries times, a pause after each failure; the last error when
// none worked or `stop` came.
base::Result<base::Fd> dialRetrying(const std::string& address, base::CancelToken& stop) {
    base::Error last = base::Error::New("demo: stopped", base::ErrorCode::Canceled);
    for (int i = 0; i < kDialTries && !stop.IsCanceled(); ++i) {
        auto conn = base::DialTCP("tcp", address, kDialTimeout);
        if (conn.ok()) return conn;
        last = conn.error();
        if (stop.WaitFor(kDialPause)) break;
    }
    return last;
}

// The one connection a listening demo serves; the listener is closed at once after it, so
// a later peer is refused. Fails when accepting fails or `stop` came.
base::Result<base::Fd> acceptOne(base::Fd listener, base::CancelToken& stop) {
    while (!stop.IsCanceled()) {
        pollfd p{listener.get(), POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        return base::AcceptTCP(listener);
    }
    return base::Error::New("demo: stopped", base::ErrorCode::Canceled);
}

std::string text(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

std::optional<std::string> readChannel(kernel::Kernel& k, kernel::Handle proc, kernel::Handle h) {
    kernel::SyscallArgs a;
    a.H0 = h;
    kernel::SyscallResult r = k.Syscall(proc, kernel::kSysChannelRead, a);
    if (!r.Status.IsOK()) return std::nullopt;
    return text(r.Data);
}

void writeChannel(kernel::Kernel& k, kernel::Handle proc, kernel::Handle h, std::string_view m) {
    kernel::SyscallArgs a;
    a.H0 = h;
    a.Data.assign(m.begin(), m.end());
    (void)k.Syscall(proc, kernel::kSysChannelWrite, a);
}

std::optional<std::pair<kernel::Handle, kernel::Handle>> channelPair(kernel::Kernel& k,
                                                                     kernel::Handle proc,
                                                                     std::string name) {
    kernel::SyscallArgs a;
    a.Str = std::move(name);
    kernel::SyscallResult r = k.Syscall(proc, kernel::kSysChannelCreate, a);
    if (!r.Status.IsOK()) return std::nullopt;
    return std::make_pair(r.H0, r.H1);
}

// One side of the sync protocol on `dir` over `conn`, which is closed afterwards.
using syncSide = base::Result<void> (*)(filesync::FS&, base::Reader&, base::Writer&,
                                        filesync::Counts&);
base::Result<void> syncOver(base::Fd conn, const std::string& dir, syncSide side,
                            filesync::Counts& counts) {
    auto tree = filesync::OSDir(dir);
    base::FdReader in(conn.get());
    base::FdWriter w(conn.get());
    return side(*tree, in, w, counts);
}

std::string port(int p) {
    return ":" + std::to_string(p);
}

}  // namespace

void kbridgeDemo(kernel::Kernel& k, kernel::Handle proc, std::string_view setting,
                 base::Writer& out, base::CancelToken& stop, demoPorts ports) {
    auto ends = channelPair(k, proc, "kbridge");
    if (!ends) {
        line(out, "kbridge: cannot create the channel pair");
        return;
    }
    const auto [mine, served] = *ends;
    const bool listening = setting == "listen";
    base::Result<base::Fd> conn = base::Error::New("kbridge: no connection");
    if (listening) {
        auto l = base::ListenTCP("tcp", port(ports.bridge));
        if (!l.ok()) {
            line(out, base::Sprintf("kbridge: listen failed: %v", l.error()));
            return;
        }
        line(out, "kbridge: kernel waiting for a peer on " + port(ports.bridge));
        conn = acceptOne(std::move(*l), stop);
    } else if (setting.starts_with("dial:")) {
        const std::string address = std::string(setting.substr(5)) + port(ports.bridge);
        line(out, "kbridge: dialing peer kernel at " + address);
        conn = dialRetrying(address, stop);
    } else {
        line(out, "kbridge: bad spec " + std::string(setting));
        return;
    }
    if (!conn.ok()) {
        line(out, base::Sprintf("kbridge: no peer: %v", conn.error()));
        return;
    }
    auto peer = base::SockAddr::FromFd(conn->get(), true);
    line(out, "kbridge: peer kernel connected: " + (peer.ok() ? peer->String() : "?"));
    auto bridge = kbridge::Bridge::New(k, proc, served, std::move(*conn));
    if (auto started = bridge->Start(); !started.ok()) {
        line(out, base::Sprintf("kbridge: %v", started.error()));
        return;
    }
    if (listening) {
        while (!stop.IsCanceled()) {
            auto m = readChannel(k, proc, mine);
            if (!m) {
                stop.WaitFor(std::chrono::milliseconds(50));
                continue;
            }
            line(out, "kbridge: received from peer: " + *m + " -> replying");
            writeChannel(k, proc, mine, "pong:" + *m);
        }
        return;
    }
    writeChannel(k, proc, mine, "hello from a remote kernel");
    line(out, "kbridge: sent a message across the link");
    for (int i = 0; i < 50; ++i) {
        if (auto m = readChannel(k, proc, mine)) {
            line(out, "kbridge: REPLY from the remote kernel: " + *m);
            return;
        }
        if (stop.WaitFor(std::chrono::milliseconds(100))) return;
    }
    line(out, "kbridge: timeout waiting for reply");
}

void meshDemo(kernel::Kernel& k, kernel::Handle proc, std::string_view setting, base::Writer& out,
              base::CancelToken& stop, demoPorts ports) {
    std::vector<std::string> f;
    for (size_t from = 0;;) {
        const size_t colon = setting.find(':', from);
        f.emplace_back(setting.substr(from, colon - from));
        if (colon == std::string_view::npos) break;
        from = colon + 1;
    }
    if (f[0] == "hub") {
        auto l = base::ListenTCP("tcp", port(ports.bridge));
        if (!l.ok()) {
            line(out, base::Sprintf("mesh hub: listen failed: %v", l.error()));
            return;
        }
        line(out, "mesh: hub routing on " + port(ports.bridge));
        const int fd = l->get();
        // The hub returns when accepting fails: a stop shuts the listener down.
        auto cb = stop.OnCancel([fd] { ::shutdown(fd, SHUT_RDWR); });
        (void)mesh::ServeHub(
            *l, [&out](std::string_view msg) { line(out, "mesh hub: " + std::string(msg)); });
        stop.RemoveCallback(cb);
        return;
    }
    if (f.size() < 3) {
        line(out, "mesh: bad spec " + std::string(setting));
        return;
    }
    const std::string id = f[1];
    const std::string hub = f[2];
    const std::string dest = f.size() >= 5 && f[3] == "to" ? f[4] : "";
    std::unique_ptr<mesh::Spoke> spoke;
    base::Error last = base::Error::New("mesh: stopped", base::ErrorCode::Canceled);
    for (int i = 0; i < kDialTries && !stop.IsCanceled(); ++i) {
        auto joined = mesh::Spoke::Dial(hub + port(ports.bridge), id);
        if (joined.ok()) {
            spoke = std::move(*joined);
            break;
        }
        last = joined.error();
        if (stop.WaitFor(kDialPause)) break;
    }
    if (!spoke) {
        line(out, base::Sprintf("mesh: %s could not reach hub: %v", id, last));
        return;
    }
    line(out, "mesh: " + id + " joined via hub " + hub);
    auto ends = channelPair(k, proc, "mesh-" + id);
    if (!ends) {
        line(out, "mesh: cannot create the channel pair");
        return;
    }
    const kernel::Handle first = ends->first;
    const kernel::Handle second = ends->second;
    // The kernel side: whatever arrives at the first end is answered there.
    auto responder = base::Task::Start("mesh-responder", [&k, proc, first](base::CancelToken& s) {
        while (!s.IsCanceled()) {
            auto m = readChannel(k, proc, first);
            if (!m) {
                s.WaitFor(std::chrono::milliseconds(20));
                continue;
            }
            writeChannel(k, proc, first, "pong:" + *m);
        }
    });
    if (!responder.ok()) {
        line(out, base::Sprintf("mesh: %v", responder.error()));
        return;
    }
    if (!dest.empty()) {
        if (stop.WaitFor(std::chrono::seconds(2))) return;
        line(out, "mesh: " + id + " → sending a message addressed to " + dest);
        (void)spoke->Send(dest, "hello from " + id);
    }
    while (!stop.IsCanceled()) {
        auto got = spoke->In.RecvFor(std::chrono::milliseconds(200));
        if (got.status == base::RecvStatus::Closed) return;
        if (!got.ok()) continue;
        const mesh::Frame& fr = *got.value;
        if (fr.Data.starts_with("pong:")) {
            line(out, "mesh: " + id + " REPLY from " + fr.Src + ": " + fr.Data);
            continue;
        }
        line(out, "mesh: " + id + " received from " + fr.Src + ": " + fr.Data + " → into kernel");
        writeChannel(k, proc, second, fr.Data);
        std::optional<std::string> answer;
        for (int i = 0; i < 50 && !answer; ++i) {
            answer = readChannel(k, proc, second);
            if (!answer) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        (void)spoke->Send(fr.Src, answer ? *answer : "pong:" + fr.Data);
    }
}

void rsyncDemo(std::string_view setting, base::Writer& out, base::CancelToken& stop,
               demoPorts ports, const syncTrees& trees) {
    if (setting == "serve") {
        (void)base::MkdirAll(trees.in, 0755);
        auto l = base::ListenTCP("tcp", port(ports.rsync));
        if (!l.ok()) {
            line(out, base::Sprintf("rsync: listen failed: %v", l.error()));
            return;
        }
        line(out, "rsync: serving, waiting for a peer on " + port(ports.rsync));
        auto conn = acceptOne(std::move(*l), stop);
        if (!conn.ok()) {
            line(out, base::Sprintf("rsync: accept failed: %v", conn.error()));
            return;
        }
        filesync::Counts counts;
        auto got = syncOver(std::move(*conn), trees.in, filesync::Receive, counts);
        if (!got.ok()) {
            line(out, base::Sprintf("rsync: %v", got.error()));
            return;
        }
        line(out, base::Sprintf("rsync: received %d file(s), skipped %d → %s", counts.Files,
                                counts.Skipped, trees.in));
        auto files = filesync::Manifest(trees.in);
        if (!files.ok()) return;
        for (const filesync::FileInfo& f : *files) {
            const std::string path = trees.in + "/" + f.Path;
            auto content = base::ReadFile(path, filesync::kMaxFileSize);
            line(out, base::Sprintf("rsync:   %s = %q", path, content.ok() ? *content : ""));
        }
        return;
    }
    if (!setting.starts_with("push:")) return;
    const std::string host(setting.substr(5));
    if (auto made = base::MkdirAll(trees.out + "/sub", 0755); !made.ok()) {
        line(out, base::Sprintf("rsync: %v", made.error()));
        return;
    }
    for (const auto& [rel, content] :
         {std::pair<const char*, const char*>{"/readme.txt", "synced from a remote Zelko over TCP"},
          {"/sub/data.txt", "nested payload"}}) {
        if (auto wrote = base::WriteFile(trees.out + rel, content, 0644); !wrote.ok()) {
            line(out, base::Sprintf("rsync: %v", wrote.error()));
            return;
        }
    }
    auto conn = dialRetrying(host + port(ports.rsync), stop);
    if (!conn.ok()) {
        line(out, base::Sprintf("rsync: could not reach peer: %v", conn.error()));
        return;
    }
    filesync::Counts counts;
    auto pushed = syncOver(std::move(*conn), trees.out, filesync::Push, counts);
    if (!pushed.ok()) {
        line(out, base::Sprintf("rsync: %v", pushed.error()));
        return;
    }
    line(out, base::Sprintf("rsync: pushed to %s — %d sent, %d skipped", host, counts.Files,
                            counts.Skipped));
}

std::vector<base::Task> startDemos(bootState& st) {
    kernel::Kernel* k = st.k.get();
    const kernel::Handle proc = st.rootProc;
    base::Writer* out = st.out;
    std::vector<std::pair<std::string, base::Task::Body>> wanted;
    if (const std::string v = env("ZELKO_KBRIDGE"); !v.empty()) {
        wanted.emplace_back("kbridge-demo", [k, proc, out, v](base::CancelToken& stop) {
            kbridgeDemo(*k, proc, v, *out, stop);
        });
    }
    if (const std::string v = env("ZELKO_MESH"); !v.empty()) {
        wanted.emplace_back("mesh-demo", [k, proc, out, v](base::CancelToken& stop) {
            meshDemo(*k, proc, v, *out, stop);
        });
    }
    if (const std::string v = env("ZELKO_RSYNC"); !v.empty()) {
        wanted.emplace_back("rsync-demo",
                            [out, v](base::CancelToken& stop) { rsyncDemo(v, *out, stop); });
    }
    std::vector<base::Task> running;
    for (auto& [name, body] : wanted) {
        auto task = base::Task::Start(name, std::move(body));
        if (!task.ok()) {
            st.log("init", name + ": " + task.error().Message());
            continue;
        }
        running.push_back(std::move(*task));
    }
    return running;
}

}  // namespace zelko::system::internal
