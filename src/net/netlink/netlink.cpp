#include "net/netlink/netlink.h"

#include <linux/netlink.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstring>

#include "base/fmt.h"

namespace zelko::netlink {

namespace {

constexpr int kSolNetlink = 270;
constexpr size_t kHeader = 16;     // netlink message header
constexpr size_t kGenlHeader = 4;  // command, version, reserved
constexpr size_t kBufferSize = 65536;
constexpr uint16_t kTypeError = 2;
constexpr uint16_t kTypeDone = 3;
constexpr uint16_t kCtrlFamily = 16;
constexpr uint8_t kCtrlGetFamily = 3;

template <typename T>
T get(std::string_view in, size_t at) {
    T v;
    std::memcpy(&v, in.data() + at, sizeof v);
    return v;
}

base::Error wrapErrno(std::string_view what, int err) {
    return base::Error::FromErrno("netlink: " + std::string(what), err);
}

}  // namespace

Attrs ParseAttrs(std::string_view run) {
    Attrs out;
    size_t at = 0;
    while (run.size() - at >= 4) {
        const size_t len = get<uint16_t>(run, at);
        if (len < 4 || len > run.size() - at) break;
        const auto type = static_cast<uint16_t>(get<uint16_t>(run, at + 2) & 0xBFFF);
        out[type] = std::string(run.substr(at + 4, len - 4));
        at += align(len);
        if (at > run.size()) break;
    }
    return out;
}

std::string_view trimNUL(std::string_view s) {
    const size_t nul = s.find('\0');
    return nul == std::string_view::npos ? s : s.substr(0, nul);
}

bool isTimeout(const base::Error& err) {
    for (const base::Error* e = &err; e != nullptr; e = e->Cause())
        if (e->Errno() == EAGAIN || e->Errno() == EWOULDBLOCK) return true;
    return false;
}

base::Result<Conn> Conn::Dial() {
    base::Fd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_GENERIC));
    if (fd.get() < 0) return wrapErrno("socket", errno);
    sockaddr_nl addr{};
    addr.nl_family = AF_NETLINK;
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return wrapErrno("bind", errno);
    const int one = 1;
    (void)::setsockopt(fd.get(), kSolNetlink, NETLINK_CAP_ACK, &one, sizeof one);
    (void)::setsockopt(fd.get(), kSolNetlink, NETLINK_EXT_ACK, &one, sizeof one);
    return Conn(std::move(fd), false);
}

base::Result<void> Conn::JoinGroup(uint32_t group) {
    if (::setsockopt(fd_.get(), kSolNetlink, NETLINK_ADD_MEMBERSHIP, &group, sizeof group) != 0)
        return base::Error::FromErrno("netlink: join group", errno);
    return {};
}

base::Result<void> Conn::setTimeout(base::Duration d) {
    const int64_t us = (d.count() + 999) / 1000;
    timeval tv{};
    tv.tv_sec = us / 1000000;
    tv.tv_usec = us % 1000000;
    if (::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0)
        return wrapErrno("SO_RCVTIMEO", errno);
    return {};
}

base::Result<void> Conn::send(uint16_t family, uint8_t cmd, uint16_t flags,
                              const std::vector<Attr>& attrs) {
    ++seq_;
    Message m(family, flags, seq_);
    m.Bytes(GenlHeader(cmd));
    m.Bytes(encodeAttrs(attrs));
    const std::string msg = std::move(m).Finish();
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    const ssize_t sent = connected_ ? ::send(fd_.get(), msg.data(), msg.size(), 0)
                                    : ::sendto(fd_.get(), msg.data(), msg.size(), 0,
                                               reinterpret_cast<sockaddr*>(&kernel), sizeof kernel);
    if (sent < 0) return wrapErrno("sendto", errno);
    return {};
}

base::Result<std::vector<Msg>> Conn::Request(uint16_t family, uint8_t cmd, bool dump,
                                             const std::vector<Attr>& attrs) {
    TRY(setTimeout(std::chrono::seconds(5)));
    TRY(send(family, cmd, dump ? (kFlagRequest | kFlagDump) : (kFlagRequest | kFlagAck), attrs));
    received r = receive(seq_, true);
    if (r.err) return *r.err;
    return std::move(r.msgs);
}

base::Result<std::vector<Msg>> Conn::RequestRaw(base::Duration timeout) {
    if (timeout.count() <= 0) return std::vector<Msg>{};
    TRY(setTimeout(timeout));
    received r = receive(0, false);
    if (r.err) {
        if (isTimeout(*r.err)) return std::vector<Msg>{};
        return *r.err;
    }
    return std::move(r.msgs);
}

Conn::received Conn::receive(uint32_t seq, bool filter) {
    received out;
    std::string buf(kBufferSize, '\0');
    for (;;) {
        const ssize_t n = ::recv(fd_.get(), buf.data(), buf.size(), 0);
        if (n < 0) {
            out.err = wrapErrno("recvfrom", errno);
            return out;
        }
        const std::string_view dgram(buf.data(), static_cast<size_t>(n));
        bool accepted = false, multi = false;
        size_t at = 0;
        while (dgram.size() - at >= kHeader) {
            const std::string_view rest = dgram.substr(at);
            const size_t len = get<uint32_t>(rest, 0);
            if (len < kHeader || len > rest.size()) break;
            const std::string_view m = rest.substr(0, len);
            const auto type = get<uint16_t>(m, 4);
            const auto flags = get<uint16_t>(m, 6);
            if (!filter || get<uint32_t>(m, 8) == seq) {
                accepted = true;
                if (flags & kFlagMulti) multi = true;
                if (type == kTypeDone) return out;
                if (type == kTypeError) {
                    const int32_t code = len >= kHeader + 4 ? get<int32_t>(m, kHeader) : 0;
                    if (code != 0) {
                        std::string text;
                        if (len >= 37) text = std::string(trimNUL(ParseAttrs(m.substr(36))[1]));
                        const base::Error cause = base::Error::FromErrno("netlink", -code);
                        out.err = base::Error::WithCause(
                            text.empty()
                                ? base::Sprintf("netlink: NLMSG_ERROR errno=%d", -code)
                                : base::Sprintf("netlink: NLMSG_ERROR errno=%d: %s", -code, text),
                            cause);
                        return out;
                    }
                } else if (len >= kHeader + kGenlHeader) {
                    out.msgs.push_back({static_cast<uint8_t>(m[kHeader]),
                                        ParseAttrs(m.substr(kHeader + kGenlHeader))});
                }
            }
            at += align(len);
            if (at > dgram.size()) break;
        }
        if (accepted && !multi) return out;
    }
}

base::Result<Family> Conn::ResolveFamily(std::string_view name) {
    auto replies = Request(kCtrlFamily, kCtrlGetFamily, false, {AttrString(2, name)});
    if (!replies.ok())
        return base::Error::WithCause(
            base::Sprintf("netlink: resolve family %q: %s", name, replies.error().Message()),
            replies.error());
    if (replies->empty())
        return base::Error::New(base::Sprintf("netlink: resolve family %q: empty reply", name));
    const Attrs& attrs = replies->front().Attrs;
    const auto id = AttrValue<uint16_t>(attrs, 1);
    if (!id)
        return base::Error::New(
            base::Sprintf("netlink: resolve family %q: no family ID in reply", name));
    Family f;
    f.ID = *id;
    if (auto groups = attrs.find(7); groups != attrs.end()) {
        for (const auto& [index, group] : ParseAttrs(groups->second)) {
            const Attrs g = ParseAttrs(group);
            auto gname = g.find(1);
            const auto gid = AttrValue<uint32_t>(g, 2);
            if (gname == g.end() || !gid) continue;
            f.Groups[std::string(trimNUL(gname->second))] = *gid;
        }
    }
    return f;
}

}  // namespace zelko::netlink
