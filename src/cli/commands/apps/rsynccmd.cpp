// The rsync command: the file-tree sync between two directories of the file tree, or to and
// from another machine over TCP. Files are only added or replaced, never deleted.

#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <memory>

#include "base/file.h"
#include "base/fmt.h"
#include "base/net.h"
#include "base/sync.h"
#include "cli/commands/apps/internal.h"
#include "cli/commands/apps/rsync_tree.h"
#include "cli/commands/command.h"
#include "storage/filesync/sync.h"

namespace zelko::commands::apps {

namespace {

constexpr auto kDialTimeout = std::chrono::seconds(30);

// A directory of the file tree, reached through the file service, as a sync tree. Contents
// travel base64-encoded, so any bytes arrive as they are.
class vfsFS final : public filesync::FS {
  public:
    vfsFS(svc::FsClient fs, std::string root) : fs_(fs), root_(std::move(root)) {
        while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
    }

    base::Result<std::vector<filesync::FileInfo>> List() override {
        std::vector<std::string> paths = TRY(fs_.Find(root_, ""));
        std::vector<filesync::FileInfo> out;
        for (const std::string& p : paths) {
            auto st = fs_.Stat(p);
            if (st.ok() && st->IsDir) continue;
            auto data = fs_.ReadBinary(p);
            if (!data.ok()) continue;
            std::string rel = p;
            if (rel.starts_with(root_)) rel = rel.substr(root_ == "/" ? 0 : root_.size());
            if (rel.empty() || rel.front() != '/') rel = "/" + rel;
            out.push_back({rel, static_cast<int64_t>(data->size()), filesync::Hash(*data)});
        }
        return out;
    }

    base::Result<std::string> ReadFile(std::string_view rel) override {
        auto data = fs_.ReadBinary(full(rel));
        if (!data.ok()) return base::Error::New("read failed: " + std::string(rel));
        return data;
    }

    base::Result<void> WriteFile(std::string_view rel, std::string_view data) override {
        const std::string path = full(rel);
        // A directory comes into being only as the parent of a file written here.
        if (const size_t slash = path.rfind('/'); slash != std::string::npos && slash > 0)
            (void)fs_.Mkdir(path.substr(0, slash));
        return fs_.WriteBinary(path, data);
    }

  private:
    std::string full(std::string_view rel) const {
        // A peer names the paths: cleaned as rooted ones, none leads out of the root.
        const std::string clean = base::CleanPath("/" + std::string(rel));
        return root_ == "/" ? clean : root_ + clean;
    }

    svc::FsClient fs_;
    std::string root_;
};

// The one peer of the receive form; an interrupt ends the wait.
std::optional<base::Fd> acceptOne(CommandContext& ctx, const base::Fd& listener, base::Error& err) {
    for (;;) {
        if (ctx.stopRequested()) {
            err = base::Error::New("interrupted", base::ErrorCode::Canceled);
            return std::nullopt;
        }
        pollfd p{listener.get(), POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        auto conn = base::AcceptRetrying(listener, [&ctx] { return ctx.stopRequested(); });
        if (!conn.ok()) {
            err = conn.error();
            return std::nullopt;
        }
        return std::move(*conn);
    }
}

}  // namespace

std::unique_ptr<filesync::FS> NewTreeFS(svc::FsClient fs, std::string root) {
    return std::make_unique<vfsFS>(fs, std::move(root));
}

void internal::cmdRsync(CommandContext& ctx) {
    const Args& args = ctx.args();
    auto failed = [&ctx](std::string_view what, const base::Error& err) {
        ctx.printf("rsync: %s%v\n", std::string(what), err);
        ctx.setExit(1);
    };
    if (args.size() < 2) {
        ctx.println("usage: rsync <src-dir> <dst-dir|host:port>");
        ctx.setExit(1);
        return;
    }
    if (args[0] == "-d") {
        if (args.size() < 3) {
            ctx.println("usage: rsync -d <addr> <dst-dir>");
            ctx.setExit(1);
            return;
        }
        const std::string& address = args[1];
        const std::string dst = ctx.absPath(args[2]);
        auto listener = base::ListenTCP("tcp", address);
        if (!listener.ok()) return failed("listen: ", listener.error());
        ctx.printf("rsync: receiving into %s, waiting for a peer on %s ...\n", dst, address);
        base::Error err = base::Error::New("");
        std::optional<base::Fd> conn = acceptOne(ctx, *listener, err);
        listener->reset();
        if (!conn) return failed("accept: ", err);
        vfsFS tree(ctx.fs(), dst);
        base::FdReader in(conn->get());
        base::FdWriter out(conn->get());
        filesync::Counts counts;
        if (auto got = filesync::Receive(tree, in, out, counts); !got.ok())
            return failed("", got.error());
        ctx.printf("rsync: received %d, skipped %d\n", counts.Files, counts.Skipped);
        return;
    }
    const std::string src = ctx.absPath(args[0]);
    const std::string& to = args[1];
    vfsFS source(ctx.fs(), src);
    filesync::Counts counts;
    if (to.find(':') != std::string::npos && to.front() != '/') {
        auto conn = base::DialTCP("tcp", to, kDialTimeout);
        if (!conn.ok()) return failed("dial: ", conn.error());
        base::FdReader in(conn->get());
        base::FdWriter out(conn->get());
        if (auto pushed = filesync::Push(source, in, out, counts); !pushed.ok())
            return failed("", pushed.error());
        ctx.printf("rsync: pushed to %s — %d sent, %d skipped\n", to, counts.Files, counts.Skipped);
        return;
    }
    // Both ends in this session: the receiving side on a task of its own, over a socket pair.
    // The protocol has no acknowledgement, so a push can finish before the last write fails:
    // the receiver's own result is reported too.
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        return failed("", base::Error::FromErrno("socketpair", errno));
    base::Fd mine(sv[0]);
    struct receiving {
        base::Fd end;
        base::Result<void> result = base::Error::New("rsync: receiver did not run");
    };
    auto theirs = std::make_shared<receiving>();
    theirs->end.reset(sv[1]);
    auto receiver = base::Task::Start(
        "rsync-receive", [fsc = ctx.fs(), dst = ctx.absPath(to), theirs](base::CancelToken&) {
            vfsFS tree(fsc, dst);
            base::FdReader in(theirs->end.get());
            base::FdWriter out(theirs->end.get());
            filesync::Counts received;
            theirs->result = filesync::Receive(tree, in, out, received);
            theirs->end.reset();
        });
    if (!receiver.ok()) return failed("", receiver.error());
    base::FdReader in(mine.get());
    base::FdWriter out(mine.get());
    auto pushed = filesync::Push(source, in, out, counts);
    // Closing this end ends a receiver still waiting for more.
    ::shutdown(mine.get(), SHUT_RDWR);
    receiver->Join();
    if (!pushed.ok()) return failed("", pushed.error());
    if (!theirs->result.ok()) return failed("", theirs->result.error());
    ctx.printf("rsync: %d sent, %d skipped (identical)\n", counts.Files, counts.Skipped);
}

}  // namespace zelko::commands::apps
