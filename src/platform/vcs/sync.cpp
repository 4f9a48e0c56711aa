// The sync protocol's codec, its checks on what a peer sends, and its four exchanges.

#include "platform/vcs/sync.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>
#include <set>

#include "base/encoding.h"
#include "base/fmt.h"
#include "base/linger.h"
#include "base/utf8.h"

namespace zelko::vcs {

namespace {

using base::Error;
using base::ErrorCode;

constexpr size_t kChunk = 64 * 1024;

// The milliseconds poll waits: the idle limit, cut to what is left before the deadline.
int pollWait(base::Duration idle, std::optional<base::MonoTime> deadline) {
    base::Duration wait = idle;
    if (deadline)
        wait =
            std::min(wait, std::chrono::duration_cast<base::Duration>(*deadline - base::MonoNow()));
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
    return static_cast<int>(std::clamp<int64_t>(ms, 0, 1 << 30));
}

enum class Source { Stream, Memory };

// A decoder of one message that pulls its bytes as it goes, so that a message is never held
// as text beside its decoded form: object bytes are decoded from base64 as their text
// arrives. Every byte counts against the message cap, and against the budget shared by
// the connections of a server when there is one, before it is stored; nesting of values
// that are skipped (keys of no field) is bounded. Keys match their fields exactly; a null
// leaves a field empty. When `enough` says so after a member of the message, the rest is
// left unread and the message so far is the result.
class msgParser {
  public:
    using Fill = std::function<base::Result<size_t>(char* buf, size_t n)>;
    using Enough = std::function<bool(const NetMsg&)>;

    msgParser(Fill fill, const SyncLimits& limits, Source source, Enough enough = nullptr,
              MessageBudget::Hold* hold = nullptr)
        : fill_(std::move(fill)),
          limits_(limits),
          source_(source),
          enough_(std::move(enough)),
          hold_(hold) {}

    base::Result<NetMsg> parse() {
        NetMsg msg;
        if (!parseMessage(msg) && !stopped_) return err_ ? *err_ : malformed("bad message");
        return msg;
    }

  private:
    static constexpr int kMaxSkipDepth = 64;

    // True when a byte is ready at pos_; false at the end of the input or after an error.
    bool more() {
        if (pos_ < buf_.size()) return true;
        if (err_ || ended_) return false;
        consumed_ += buf_.size();
        buf_.resize(kChunk);
        pos_ = 0;
        auto n = fill_(buf_.data(), buf_.size());
        if (!n.ok()) {
            buf_.clear();
            err_ = n.error();
            return false;
        }
        buf_.resize(n.value());
        if (n.value() == 0) {
            ended_ = true;
            err_ = source_ == Source::Stream
                       ? Error::New("sync: connection closed before a whole message",
                                    ErrorCode::Closed)
                       : malformed("unexpected end of the message");
            return false;
        }
        if (consumed_ + buf_.size() > limits_.MaxMessage) {
            buf_.clear();
            err_ = Error::New(
                base::Sprintf("sync: message over the limit of %d bytes", limits_.MaxMessage),
                ErrorCode::OutOfRange);
            return false;
        }
        if (hold_ && !hold_->Take(buf_.size())) {
            buf_.clear();
            err_ = Error::New(base::Sprintf("sync: messages being read over the limit of %d bytes",
                                            hold_->Total()),
                              ErrorCode::OutOfRange);
            return false;
        }
        return true;
    }

    Error malformed(std::string_view what) {
        return Error::New(base::Sprintf("sync: bad message: %s at byte %d", what, consumed_ + pos_),
                          ErrorCode::Malformed);
    }
    bool fail(std::string_view what) {
        if (!err_) err_ = malformed(what);
        return false;
    }

    bool skipSpace() {
        while (more()) {
            const char c = buf_[pos_];
            if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return true;
            ++pos_;
        }
        return false;
    }
    // The next byte after white space, not consumed; `c` is 0 when there is none.
    bool peek(char& c) {
        c = 0;
        if (!skipSpace()) return err_ ? false : fail("unexpected end");
        c = buf_[pos_];
        return true;
    }
    bool expect(char want) {
        char c;
        if (!peek(c)) return false;
        if (c != want) return fail(base::Sprintf("want %q", std::string(1, want)));
        ++pos_;
        return true;
    }
    bool literal(std::string_view word) {
        for (char w : word) {
            if (!more()) return err_ ? false : fail("unexpected end");
            if (buf_[pos_++] != w) return fail("bad literal");
        }
        return true;
    }
    // True (consumed) when the next value is null.
    bool isNull(bool& null) {
        char c;
        if (!peek(c)) return false;
        null = c == 'n';
        return !null || literal("null");
    }

    bool hex4(uint32_t& v) {
        v = 0;
        for (int i = 0; i < 4; ++i) {
            if (!more()) return err_ ? false : fail("unexpected end");
            const char c = buf_[pos_++];
            v <<= 4;
            if (c >= '0' && c <= '9') {
                v |= static_cast<uint32_t>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                v |= static_cast<uint32_t>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                v |= static_cast<uint32_t>(c - 'A' + 10);
            } else {
                return fail("bad \\u escape");
            }
        }
        return true;
    }

    // A string into `out`. With `flush`, `out` is handed over whenever it has grown past a
    // chunk and once more at the end (true), so that a long text is never held whole; flush
    // takes what it consumes off the front and checks it itself.
    using Flush = std::function<bool(std::string& out, bool end)>;
    bool parseString(std::string& out, const Flush& flush = nullptr) {
        out.clear();
        if (!expect('"')) return false;
        for (;;) {
            if (!more()) return err_ ? false : fail("unterminated string");
            // The plain run up to the next quote, backslash or control character at once.
            size_t end = pos_;
            while (end < buf_.size()) {
                const unsigned char c = static_cast<unsigned char>(buf_[end]);
                if (c == '"' || c == '\\' || c < 0x20) break;
                ++end;
            }
            out.append(buf_, pos_, end - pos_);
            pos_ = end;
            if (flush && out.size() >= kChunk && !flush(out, false)) return false;
            if (pos_ == buf_.size()) continue;
            const char c = buf_[pos_++];
            if (c == '"') break;
            if (c != '\\') return fail("control character in a string");
            if (!more()) return err_ ? false : fail("unterminated string");
            const char e = buf_[pos_++];
            switch (e) {
                case '"':
                    out += '"';
                    break;
                case '\\':
                    out += '\\';
                    break;
                case '/':
                    out += '/';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    uint32_t v;
                    if (!hex4(v)) return false;
                    if (v >= 0xD800 && v < 0xDC00) {
                        uint32_t lo;
                        for (char w : {'\\', 'u'}) {
                            if (!more()) return err_ ? false : fail("unexpected end");
                            if (buf_[pos_++] != w) return fail("lone surrogate");
                        }
                        if (!hex4(lo)) return false;
                        if (lo < 0xDC00 || lo > 0xDFFF) return fail("lone surrogate");
                        v = 0x10000 + ((v - 0xD800) << 10) + (lo - 0xDC00);
                    } else if (v >= 0xDC00 && v < 0xE000) {
                        return fail("lone surrogate");
                    }
                    base::utf8::AppendRune(out, static_cast<char32_t>(v));
                    break;
                }
                default:
                    return fail("bad escape");
            }
        }
        if (flush) return flush(out, true);
        if (!base::utf8::Valid(out)) return fail("invalid UTF-8 in a string");
        return true;
    }

    bool stringField(std::string& out) {
        bool null;
        if (!isNull(null)) return false;
        return null || parseString(out);
    }

    // The members of an object, each handed to `member` after its key and colon.
    template <typename F>
    bool members(F&& member) {
        if (!expect('{')) return false;
        char c;
        if (!peek(c)) return false;
        if (c == '}') {
            ++pos_;
            return true;
        }
        std::string key;
        for (;;) {
            if (!parseString(key) || !expect(':') || !member(key)) return false;
            if (!peek(c)) return false;
            ++pos_;
            if (c == '}') return true;
            if (c != ',') return fail("want \",\" or \"}\"");
        }
    }

    bool skipValue(int depth) {
        if (depth > kMaxSkipDepth) return fail("nesting too deep");
        char c;
        if (!peek(c)) return false;
        std::string scratch;
        switch (c) {
            case '"':
                return parseString(scratch);
            case '{':
                return members([&](const std::string&) { return skipValue(depth + 1); });
            case '[':
                return elements([&] { return skipValue(depth + 1); });
            case 't':
                return literal("true");
            case 'f':
                return literal("false");
            case 'n':
                return literal("null");
            default: {
                size_t n = 0;
                while (more()) {
                    const char d = buf_[pos_];
                    if (!((d >= '0' && d <= '9') || d == '-' || d == '+' || d == '.' || d == 'e' ||
                          d == 'E'))
                        break;
                    ++pos_;
                    ++n;
                }
                if (n > 0) return true;
                return err_ ? false : fail("unexpected character");
            }
        }
    }

    template <typename F>
    bool elements(F&& element) {
        if (!expect('[')) return false;
        char c;
        if (!peek(c)) return false;
        if (c == ']') {
            ++pos_;
            return true;
        }
        for (;;) {
            if (!element()) return false;
            if (!peek(c)) return false;
            ++pos_;
            if (c == ']') return true;
            if (c != ',') return fail("want \",\" or \"]\"");
        }
    }

    bool parseObject(ObjMsg& o) {
        std::string text;
        // Whole groups of four characters (line breaks, which the alphabet skips, not
        // counted) as they come, the rest at the end.
        const Flush decode = [&](std::string& part, bool end) {
            size_t whole = part.size();
            if (!end) {
                size_t digits = 0;
                for (size_t i = 0; i < part.size(); ++i) {
                    if (part[i] == '\r' || part[i] == '\n') continue;
                    if (++digits % 4 == 0) whole = i + 1;
                }
                if (digits < 4) return true;
            }
            auto bytes = base::Base64Decode(std::string_view(part).substr(0, whole));
            if (!bytes.ok()) return fail("object bytes: " + bytes.error().Message());
            o.Data.append(bytes.value());
            part.erase(0, whole);
            return true;
        };
        return members([&](const std::string& key) {
            if (key == "h") return stringField(o.Hash);
            if (key != "d") return skipValue(1);
            o.Data.clear();
            bool null;
            if (!isNull(null)) return false;
            return null || parseString(text, decode);
        });
    }

    bool parseMessage(NetMsg& msg) {
        return members([&](const std::string& key) {
            if (!parseMember(msg, key)) return false;
            if (enough_ && enough_(msg)) stopped_ = true;
            return !stopped_;
        });
    }

    bool parseMember(NetMsg& msg, const std::string& key) {
        if (key == "op") return stringField(msg.Op);
        if (key == "branch") return stringField(msg.Branch);
        if (key == "head") return stringField(msg.Head);
        if (key == "err") return stringField(msg.Err);
        if (key == "msg") return stringField(msg.Msg);
        bool null;
        if (key == "branches") {
            if (!isNull(null)) return false;
            if (null) return true;
            return members([&](const std::string& name) {
                std::string id;
                if (!stringField(id)) return false;
                msg.Branches[name] = std::move(id);
                return true;
            });
        }
        if (key == "objs") {
            if (!isNull(null)) return false;
            if (null) return true;
            return elements([&] {
                bool none;
                if (!isNull(none)) return false;
                if (none) return fail("null object");
                msg.Objs.emplace_back();
                return parseObject(msg.Objs.back());
            });
        }
        return skipValue(1);
    }

    Fill fill_;
    const SyncLimits& limits_;
    const Source source_;
    const Enough enough_;
    MessageBudget::Hold* const hold_;
    bool stopped_ = false;
    std::string buf_;
    size_t pos_ = 0;
    size_t consumed_ = 0;  // bytes before buf_
    bool ended_ = false;
    std::optional<Error> err_;
};

// One end of an exchange: the connection it owns (closed with it) and the limits that bound
// what the peer can make it wait for or hold.
// How long a refused push's remaining bytes are let through before the connection closes.
constexpr base::Duration kLingerBound = std::chrono::seconds(5);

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

    // Ends the connection after a reply sent before the request was read whole.
    void lingerClose(base::Duration bound) { base::LingerClose(fd_.get(), bound); }

    // Reads up to `n` bytes as they arrive within the time limits; 0 at the end of the stream.
    base::Result<size_t> read(char* buf, size_t n) {
        for (;;) {
            TRY(waitFor(POLLIN, "sent nothing"));
            ssize_t got = ::recv(fd_.get(), buf, n, MSG_DONTWAIT);
            if (got >= 0) return static_cast<size_t>(got);
            if (errno == EINTR || errno == EAGAIN) continue;
            return Error::FromErrno("sync: receive", errno);
        }
    }

    // The message the peer sends, decoded as it arrives: what follows it is not read, nor
    // the rest of it once `enough` holds.
    base::Result<NetMsg> receive(msgParser::Enough enough = nullptr,
                                 MessageBudget::Hold* hold = nullptr) {
        return msgParser([this](char* buf, size_t n) { return read(buf, n); }, limits_,
                         Source::Stream, std::move(enough), hold)
            .parse();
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

    base::Fd fd_;
    const SyncLimits& limits_;
    const std::optional<base::MonoTime> deadline_;
};

NetMsg errorMsg(std::string text) {
    NetMsg m;
    m.Err = std::move(text);
    return m;
}

// The cause of a walk that met an object the repository does not hold: what a peer left out,
// as opposed to an object the repository holds and cannot read.
const Error& missingObject() {
    static const Error missing = Error::New("sync: missing object", ErrorCode::NotFound);
    return missing;
}

// A server's answer: the reply, and the failure of its own repository behind an error reply,
// which the reply does not tell.
struct Answer {
    NetMsg reply;
    std::optional<Error> fault;
};

Answer replyWith(NetMsg reply) {
    return Answer{std::move(reply), std::nullopt};
}

// The reply names the step only: the failure's text holds paths of the server's disk.
Answer serverFault(std::string text, Error cause) {
    return Answer{errorMsg(text), Error::WithCause(text + ": " + cause.Message(), cause)};
}

Error refused(std::string text) {
    return Error::New("sync: refused " + text, ErrorCode::InvalidArgument);
}

// Sends `request` and reads one reply; an error reply fails with exactly its text.
base::Result<NetMsg> exchange(conn& c, const NetMsg& request) {
    if (auto sent = c.send(TRY(EncodeMessage(request))); !sent.ok()) {
        // A server that refuses a request from its start answers before it has read the rest
        // and closes: the reply it sent is the outcome, not the send cut short.
        const int err = sent.error().Errno();
        if (err != EPIPE && err != ECONNRESET) return sent.error();
        auto refusal = c.receive();
        if (refusal.ok() && !refusal->Err.empty()) return Error::New(refusal->Err);
        return sent.error();
    }
    NetMsg reply = TRY(c.receive());
    if (!reply.Err.empty()) return Error::New(reply.Err);
    return reply;
}

// Stores every received object the repository lacks or holds damaged. The message passed
// CheckReceived.
base::Result<void> storeObjects(const Repo& repo, const std::vector<ObjMsg>& objs) {
    for (const ObjMsg& o : objs)
        if (!repo.intactObject(o.Hash)) TRY(repo.putRaw(o.Hash, o.Data));
    return {};
}

// Fails, naming the first, when an object `head` reaches is not in the repository: a ref is
// set only to a commit whose whole history and files are here. Such a failure has
// missingObject() in its chain; any other is one of reading the repository.
base::Result<void> ensureComplete(const Repo& repo, std::string_view head, std::string_view what) {
    if (!repo.hasObject(head))
        return Error::WithCause(base::Sprintf("%s incomplete: missing head object", what),
                                missingObject());
    auto ids = reachableObjects(repo, head);
    if (!ids.ok())
        return Error::WithCause(base::Sprintf("%s incomplete: %v", what, ids.error()), ids.error());
    for (const std::string& id : ids.value())
        if (!repo.hasObject(id))
            return Error::WithCause(base::Sprintf("%s incomplete: missing object %s", what, id),
                                    missingObject());
    return {};
}

Answer answerPush(Repo& repo, const NetMsg& req, const ServeOptions& options) {
    if (options.pushes == Pushes::Refused)
        return replyWith(errorMsg("push refused: this server does not take pushes"));
    if (auto checked = CheckReceived(req, Received::PushRequest, options.limits); !checked.ok())
        return replyWith(errorMsg(checked.error().Message()));
    if (auto stored = storeObjects(repo, req.Objs); !stored.ok())
        return serverFault("push failed: the server could not store the objects", stored.error());
    if (!req.Head.empty()) {
        if (auto whole = ensureComplete(repo, req.Head, "push"); !whole.ok()) {
            if (whole.error().Is(missingObject()))
                return replyWith(errorMsg(whole.error().Message()));
            return serverFault("push failed: the server could not read its repository",
                               whole.error());
        }
    }
    if (options.rewinds == Rewinds::Refused) {
        const auto heads = repo.BranchHeads();
        auto old = heads.find(req.Branch);
        if (old != heads.end() && old->second != req.Head &&
            (req.Head.empty() || repo.ancestors(req.Head).count(old->second) == 0))
            return replyWith(errorMsg(
                base::Sprintf("push refused: %s does not descend from the head %s of branch %q",
                              req.Head.empty() ? std::string("an empty head") : Short(req.Head),
                              Short(old->second), req.Branch)));
    }
    if (auto set = repo.SetBranchRef(req.Branch, req.Head); !set.ok())
        return serverFault(
            base::Sprintf("push failed: the server could not set branch %q", req.Branch),
            set.error());
    NetMsg ok;
    ok.Op = "ok";
    ok.Msg = base::Sprintf("updated %s → %s", req.Branch, Short(req.Head));
    return replyWith(std::move(ok));
}

Answer answerClone(Repo& repo) {
    NetMsg reply;
    reply.Op = "repo";
    reply.Branches = repo.BranchHeads();
    std::set<std::string> taken;
    for (const auto& [name, head] : reply.Branches) {
        auto objs = collect(repo, head);
        if (!objs.ok())
            return serverFault("clone failed: the server could not read its repository",
                               objs.error());
        for (ObjMsg& o : objs.value())
            if (taken.insert(o.Hash).second) reply.Objs.push_back(std::move(o));
    }
    const std::string current = repo.CurrentBranch();
    reply.Branch = reply.Branches.count(current) ? current : "main";
    return replyWith(std::move(reply));
}

Answer answer(Repo& repo, const NetMsg& req, const ServeOptions& options) {
    if (req.Op == "push") return answerPush(repo, req, options);
    if (req.Op == "clone") return answerClone(repo);
    return replyWith(errorMsg("unknown op: " + req.Op));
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
    return msgParser(
               [&](char* buf, size_t n) -> base::Result<size_t> {
                   // The whole text at once, in pieces of the parser's size.
                   const size_t take = std::min(n, bytes.size());
                   std::copy_n(bytes.data(), take, buf);
                   bytes.remove_prefix(take);
                   return take;
               },
               limits, Source::Memory)
        .parse();
}

base::Result<void> CheckReceived(const NetMsg& msg, Received kind, const SyncLimits& limits) {
    for (const ObjMsg& o : msg.Objs) {
        if (!IsObjectId(o.Hash))
            return refused(
                base::Sprintf("object id %q: not 40 lowercase hexadecimal digits", o.Hash));
        const size_t maxObject = std::min(limits.MaxObject, kMaxObject);
        if (o.Data.size() > maxObject)
            return refused(base::Sprintf("object %s: %d bytes, over the limit of %d", o.Hash,
                                         o.Data.size(), maxObject));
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
            return refused(
                base::Sprintf("head id %q of branch %q: not 40 lowercase hexadecimal "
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
        if (!repo.hasObject(id))
            return Error::WithCause(base::Sprintf("missing object %s", id), missingObject());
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
    // What the request holds of the shared budget, given back when it goes.
    std::optional<MessageBudget::Hold> hold;
    if (options.budget) hold.emplace(*options.budget);
    // 1. One request, read before the repository is touched: a slow peer holds no lock. A
    // push to a server that takes none is answered from its first member, unread.
    NetMsg req = TRY(c.receive(
        [&](const NetMsg& m) { return m.Op == "push" && options.pushes == Pushes::Refused; },
        hold ? &*hold : nullptr));
    if (options.onRequest) options.onRequest();
    // 2. The answer, built under the repository lock.
    Answer answered;
    try {
        if (options.repoLock) {
            base::MutexLock lock(*options.repoLock);
            answered = answer(repo, req, options);
        } else {
            answered = answer(repo, req, options);
        }
    } catch (const std::bad_alloc&) {
        answered = replyWith(errorMsg("out of memory"));
    }
    // 3. The reply; the connection closes when `c` goes, after the rest of a push that was
    // refused unread has been let through.
    TRY(c.send(TRY(EncodeMessage(answered.reply))));
    if (req.Op == "push" && options.pushes == Pushes::Refused) c.lingerClose(kLingerBound);
    if (answered.fault) return *answered.fault;
    return {};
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
    return TRY(exchange(c, req)).Msg;
}

base::Result<std::string> Clone(Repo& repo, base::Fd fd, const SyncLimits& limits) {
    conn c(std::move(fd), limits, std::nullopt);
    NetMsg req;
    req.Op = "clone";
    NetMsg reply = TRY(exchange(c, req));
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

base::Result<MergeOutcome> Pull(Repo& repo, base::Fd fd, std::string_view branch, base::Time when,
                                const SyncLimits& limits) {
    conn c(std::move(fd), limits, std::nullopt);
    if (!repo.Initialized()) return Error::New("not a git repository");
    NetMsg req;
    req.Op = "clone";
    NetMsg reply = TRY(exchange(c, req));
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
