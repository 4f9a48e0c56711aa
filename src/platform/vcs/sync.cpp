// The sync protocol's codec, its checks on what a peer sends, and its four exchanges.

#include "platform/vcs/sync.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <set>

#include "base/fmt.h"

namespace zelko::vcs {

namespace {

using base::Error;
using base::ErrorCode;

constexpr size_t kChunk = 64 * 1024;

// The milliseconds poll waits: the idle limit, cut to what is left before the deadline.
int pollWait(base::Duration idle, std::optional<base::MonoTime> deadline) {
    base::Duration wait = idle;
    if (deadline) wait = std::min(wait, std::chrono::duration_cast<base::Duration>(
                                            *deadline - base::MonoNow()));
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
    return static_cast<int>(std::clamp<int64_t>(ms, 0, 1 << 30));
}

// One end of an exchange: the connection it owns (closed with it) and the limits that bound
// what the peer can make it wait for or hold.
class conn {
  public:
    conn(base::Fd fd, const SyncLimits& limits, std::optional<base::MonoTime> deadline)
        : fd_(std::move(fd)), limits_(limits), deadline_(deadline) {}

    base::Result<void> send(std::string_view bytes) {
        while (!bytes.empty()) {
            TRY(waitFor(POLLOUT, "took nothing"));
            ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                return Error::FromErrno("sync: send", errno);
            }
            bytes.remove_prefix(static_cast<size_t>(n));
        }
        return {};
    }

    // The bytes of the first JSON value the peer sends; what follows it is not read. The
    // value must be an object, and is refused as soon as it passes the message cap.
    base::Result<std::string> receive() {
        std::string buf;
        size_t scanned = 0;
        for (;;) {
            if (auto end = scan(buf, scanned)) {
                buf.resize(*end);
                return buf;
            }
            if (bad_) return Error::New("sync: a message is a JSON object", ErrorCode::Malformed);
            if (buf.size() > limits_.MaxMessage)
                return Error::New(base::Sprintf("sync: message over the limit of %d bytes",
                                                limits_.MaxMessage),
                                  ErrorCode::OutOfRange);
            TRY(waitFor(POLLIN, "sent nothing"));
            const size_t have = buf.size();
            buf.resize(have + kChunk);
            ssize_t n = ::recv(fd_.get(), buf.data() + have, kChunk, MSG_DONTWAIT);
            if (n < 0) {
                buf.resize(have);
                if (errno == EINTR || errno == EAGAIN) continue;
                return Error::FromErrno("sync: receive", errno);
            }
            buf.resize(have + static_cast<size_t>(n));
            if (n == 0)
                return Error::New("sync: connection closed before a whole message",
                                  ErrorCode::Closed);
        }
    }

  private:
    base::Result<void> waitFor(short events, std::string_view silent) {
        for (;;) {
            if (deadline_ && base::MonoNow() >= *deadline_)
                return Error::New(base::Sprintf("sync: message not complete within %s",
                                                base::FormatDuration(limits_.Read)),
                                  ErrorCode::Timeout);
            // A wait cut short by the deadline ends at the check above, not as idleness.
            const bool cut = deadline_ && *deadline_ - base::MonoNow() < limits_.Idle;
            pollfd p{fd_.get(), events, 0};
            int r = ::poll(&p, 1, pollWait(limits_.Idle, deadline_));
            if (r < 0) {
                if (errno == EINTR) continue;
                return Error::FromErrno("sync: poll", errno);
            }
            if (r > 0) return {};
            if (!cut)
                return Error::New(base::Sprintf("sync: peer %s for %s", silent,
                                                base::FormatDuration(limits_.Idle)),
                                  ErrorCode::Timeout);
        }
    }

    // Goes on scanning `buf` from `pos`; the end of the first complete value, if any.
    std::optional<size_t> scan(const std::string& buf, size_t& pos) {
        for (; pos < buf.size(); ++pos) {
            const char c = buf[pos];
            if (inString_) {
                if (escaped_) {
                    escaped_ = false;
                } else if (c == '\\') {
                    escaped_ = true;
                } else if (c == '"') {
                    inString_ = false;
                }
                continue;
            }
            if (depth_ == 0 && !started_) {
                if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
                if (c != '{') {
                    bad_ = true;
                    return std::nullopt;
                }
                started_ = true;
            }
            if (c == '"') {
                inString_ = true;
            } else if (c == '{' || c == '[') {
                ++depth_;
            } else if (c == '}' || c == ']') {
                if (--depth_ == 0) return ++pos;
            }
        }
        return std::nullopt;
    }

    base::Fd fd_;
    const SyncLimits& limits_;
    const std::optional<base::MonoTime> deadline_;
    size_t depth_ = 0;
    bool started_ = false, inString_ = false, escaped_ = false, bad_ = false;
};

NetMsg errorMsg(std::string text) {
    NetMsg m;
    m.Err = std::move(text);
    return m;
}

Error refused(std::string text) {
    return Error::New("sync: refused " + text, ErrorCode::InvalidArgument);
}

// Sends `request` and reads one reply; an error reply fails with exactly its text.
base::Result<NetMsg> exchange(conn& c, const NetMsg& request, const SyncLimits& limits) {
    TRY(c.send(TRY(EncodeMessage(request))));
    NetMsg reply = TRY(DecodeMessage(TRY(c.receive()), limits));
    if (!reply.Err.empty()) return Error::New(reply.Err);
    return reply;
}

// Stores every received object the repository lacks. The message passed CheckReceived.
base::Result<void> storeObjects(const Repo& repo, const std::vector<ObjMsg>& objs) {
    for (const ObjMsg& o : objs)
        if (!repo.hasObject(o.Hash)) TRY(repo.putRaw(o.Hash, o.Data));
    return {};
}

// Fails, naming the first, when an object `head` reaches is not in the repository: a ref is
// set only to a commit whose whole history and files are here.
base::Result<void> ensureComplete(const Repo& repo, std::string_view head, std::string_view what) {
    if (!repo.hasObject(head))
        return Error::New(base::Sprintf("%s incomplete: missing head object", what));
    auto ids = reachableObjects(repo, head);
    if (!ids.ok())
        return Error::WithCause(base::Sprintf("%s incomplete: %v", what, ids.error()), ids.error());
    for (const std::string& id : ids.value())
        if (!repo.hasObject(id))
            return Error::New(base::Sprintf("%s incomplete: missing object %s", what, id));
    return {};
}

NetMsg answerPush(Repo& repo, const NetMsg& req, const ServeOptions& options) {
    if (options.pushes == Pushes::Refused)
        return errorMsg("push refused: this server does not take pushes");
    if (auto checked = CheckReceived(req, Received::PushRequest, options.limits); !checked.ok())
        return errorMsg(checked.error().Message());
    if (auto stored = storeObjects(repo, req.Objs); !stored.ok())
        return errorMsg(stored.error().Message());
    if (!req.Head.empty()) {
        if (!repo.hasObject(req.Head)) return errorMsg("push incomplete: missing head object");
        if (auto whole = ensureComplete(repo, req.Head, "push"); !whole.ok())
            return errorMsg(whole.error().Message());
    }
    if (options.rewinds == Rewinds::Refused) {
        const auto heads = repo.BranchHeads();
        auto old = heads.find(req.Branch);
        if (old != heads.end() && old->second != req.Head &&
            (req.Head.empty() || repo.ancestors(req.Head).count(old->second) == 0))
            return errorMsg(base::Sprintf(
                "push refused: %s does not descend from the head %s of branch %q",
                req.Head.empty() ? std::string("an empty head") : Short(req.Head),
                Short(old->second), req.Branch));
    }
    if (auto set = repo.SetBranchRef(req.Branch, req.Head); !set.ok())
        return errorMsg(set.error().Message());
    NetMsg ok;
    ok.Op = "ok";
    ok.Msg = base::Sprintf("updated %s → %s", req.Branch, Short(req.Head));
    return ok;
}

NetMsg answerClone(Repo& repo) {
    NetMsg reply;
    reply.Op = "repo";
    reply.Branches = repo.BranchHeads();
    std::set<std::string> taken;
    for (const auto& [name, head] : reply.Branches) {
        auto objs = collect(repo, head);
        if (!objs.ok()) return errorMsg(objs.error().Message());
        for (ObjMsg& o : objs.value())
            if (taken.insert(o.Hash).second) reply.Objs.push_back(std::move(o));
    }
    const std::string current = repo.CurrentBranch();
    reply.Branch = reply.Branches.count(current) ? current : "main";
    return reply;
}

NetMsg answer(Repo& repo, const NetMsg& req, const ServeOptions& options) {
    if (req.Op == "push") return answerPush(repo, req, options);
    if (req.Op == "clone") return answerClone(repo);
    return errorMsg("unknown op: " + req.Op);
}

}  // namespace

bool IsBranchName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

base::Result<std::string> EncodeMessage(const NetMsg& msg) {
    std::string out = TRY(base::json::Marshal(msg));
    out.push_back('\n');
    return out;
}

base::Result<NetMsg> DecodeMessage(std::string_view bytes, const SyncLimits& limits) {
    if (bytes.size() > limits.MaxMessage)
        return Error::New(
            base::Sprintf("sync: message over the limit of %d bytes", limits.MaxMessage),
            ErrorCode::OutOfRange);
    NetMsg msg;
    if (auto decoded = base::json::Unmarshal(bytes, msg); !decoded.ok())
        return Error::Wrap("sync: bad message", decoded.error()).WithCode(ErrorCode::Malformed);
    return msg;
}

base::Result<void> CheckReceived(const NetMsg& msg, Received kind, const SyncLimits& limits) {
    for (const ObjMsg& o : msg.Objs) {
        if (!IsObjectId(o.Hash))
            return refused(base::Sprintf("object id %q: not 40 lowercase hexadecimal digits",
                                         o.Hash));
        if (o.Data.size() > limits.MaxObject)
            return refused(base::Sprintf("object %s: %d bytes, over the limit of %d", o.Hash,
                                         o.Data.size(), limits.MaxObject));
        if (hashObject(kBlob, o.Data) != o.Hash && hashObject(kCommit, o.Data) != o.Hash)
            return refused(base::Sprintf("object %s: its bytes do not give its id", o.Hash));
    }
    if (!msg.Head.empty() && !IsObjectId(msg.Head))
        return refused(base::Sprintf("head id %q: not 40 lowercase hexadecimal digits", msg.Head));
    if ((kind == Received::PushRequest || !msg.Branch.empty()) && !IsBranchName(msg.Branch))
        return refused(base::Sprintf("branch name %q", msg.Branch));
    for (const auto& [name, head] : msg.Branches) {
        if (!IsBranchName(name)) return refused(base::Sprintf("branch name %q", name));
        if (!IsObjectId(head))
            return refused(base::Sprintf("head id %q of branch %q: not 40 lowercase hexadecimal "
                                         "digits",
                                         head, name));
    }
    return {};
}

base::Result<std::vector<std::string>> reachableObjects(const Repo& repo, std::string_view head) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    // Depth-first, first parent before second: a stack instead of recursion, so a long
    // history cannot exhaust the thread's stack.
    std::vector<std::string> todo{std::string(head)};
    while (!todo.empty()) {
        std::string id = std::move(todo.back());
        todo.pop_back();
        if (id.empty() || seen.count(id)) continue;
        Commit c = TRY(repo.commitOf(id));
        seen.insert(id);
        out.push_back(id);
        for (const auto& [path, blob] : c.Tree)
            if (seen.insert(blob).second) out.push_back(blob);
        todo.push_back(std::move(c.Parent2));
        todo.push_back(std::move(c.Parent));
    }
    return out;
}

base::Result<std::vector<ObjMsg>> collect(const Repo& repo, std::string_view head) {
    std::vector<ObjMsg> objs;
    for (std::string& id : TRY(reachableObjects(repo, head))) {
        std::string bytes = TRY(repo.getRaw(id));
        objs.push_back(ObjMsg{std::move(id), std::move(bytes)});
    }
    return objs;
}

base::Result<void> Serve(Repo& repo, base::Fd fd, const ServeOptions& options) {
    conn c(std::move(fd), options.limits, base::MonoNow() + options.limits.Read);
    // 1. One request, read before the repository is touched: a slow peer holds no lock.
    NetMsg req = TRY(DecodeMessage(TRY(c.receive()), options.limits));
    // 2. The answer, built under the repository lock.
    NetMsg reply;
    try {
        if (options.repoLock) {
            base::MutexLock lock(*options.repoLock);
            reply = answer(repo, req, options);
        } else {
            reply = answer(repo, req, options);
        }
    } catch (const std::bad_alloc&) {
        reply = errorMsg("out of memory");
    }
    // 3. The reply; the connection closes when `c` goes.
    return c.send(TRY(EncodeMessage(reply)));
}

base::Result<std::string> Push(Repo& repo, base::Fd fd, std::string_view branch,
                               const SyncLimits& limits) {
    conn c(std::move(fd), limits, std::nullopt);
    const std::string name = branch.empty() ? repo.CurrentBranch() : std::string(branch);
    const auto heads = repo.BranchHeads();
    auto head = heads.find(name);
    if (head == heads.end()) return Error::New(base::Sprintf("no branch %q to push", name));
    NetMsg req;
    req.Op = "push";
    req.Branch = name;
    req.Head = head->second;
    req.Objs = TRY(collect(repo, head->second));
    return TRY(exchange(c, req, limits)).Msg;
}

base::Result<std::string> Clone(Repo& repo, base::Fd fd, const SyncLimits& limits) {
    conn c(std::move(fd), limits, std::nullopt);
    NetMsg req;
    req.Op = "clone";
    NetMsg reply = TRY(exchange(c, req, limits));
    TRY(CheckReceived(reply, Received::CloneReply, limits));
    TRY(repo.Init());
    TRY(storeObjects(repo, reply.Objs));
    for (const auto& [name, head] : reply.Branches) {
        TRY(ensureComplete(repo, head, "clone"));
        TRY(repo.SetBranchRef(name, head));
    }
    if (reply.Branches.count(reply.Branch)) TRY(repo.CheckoutBranch(reply.Branch));
    return reply.Branch;
}

base::Result<MergeOutcome> Pull(Repo& repo, base::Fd fd, std::string_view branch,
                                base::Time when, const SyncLimits& limits) {
    conn c(std::move(fd), limits, std::nullopt);
    if (!repo.Initialized()) return Error::New("not a git repository");
    NetMsg req;
    req.Op = "clone";
    NetMsg reply = TRY(exchange(c, req, limits));
    TRY(CheckReceived(reply, Received::CloneReply, limits));
    TRY(storeObjects(repo, reply.Objs));

    const std::string current = repo.CurrentBranch();
    const std::string name = branch.empty() ? current : std::string(branch);
    if (name.empty()) return Error::New("detached HEAD; specify a branch to pull");
    if (name != current)
        return Error::New(base::Sprintf("can only pull the current branch (on %q)", current));
    auto theirs = reply.Branches.find(name);
    if (theirs == reply.Branches.end())
        return Error::New(base::Sprintf("remote has no branch %q", name));
    TRY(ensureComplete(repo, theirs->second, "pull"));

    const auto heads = repo.BranchHeads();
    if (auto ours = heads.find(name); ours != heads.end())
        return repo.threeWayInto(ours->second, theirs->second, "remote", when);
    TRY(repo.SetBranchRef(name, theirs->second));
    TRY(repo.restoreTree(theirs->second));
    MergeOutcome out;
    out.FastForward = true;
    out.Head = theirs->second;
    return out;
}

}  // namespace zelko::vcs
