#include "platform/container/network.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <net/if.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "base/file.h"
#include "base/fmt.h"
#include "base/strconv.h"

namespace zelko::container {

namespace netlink {

namespace {

constexpr uint16_t kNewLink = 16, kSetLink = 19, kNewAddr = 20, kNewRoute = 24;
constexpr uint16_t kCreate = 0x605, kChange = 0x005;
constexpr uint16_t kIfName = 3, kLinkInfo = 18, kInfoKind = 1, kInfoData = 2, kVethPeer = 1,
                   kMaster = 10, kNetNsPid = 19, kAddrLocal = 2, kAddrAddress = 1,
                   kRouteGateway = 5, kRouteOif = 4;

// One message under construction: the header is filled in by finish().
class message {
  public:
    message(uint16_t type, uint16_t flags) {
        put32(0);
        put16(type);
        put16(flags);
        put32(1);
        put32(0);
    }
    void put8(uint8_t v) { b_.push_back(static_cast<char>(v)); }
    void put16(uint16_t v) { b_.append(reinterpret_cast<const char*>(&v), 2); }
    void put32(uint32_t v) { b_.append(reinterpret_cast<const char*>(&v), 4); }
    void bytes(std::string_view s) { b_.append(s); }
    // A 16-byte link body.
    void link(int32_t index, uint32_t flags = 0, uint32_t change = 0) {
        put8(0);
        put8(0);
        put16(0);
        put32(static_cast<uint32_t>(index));
        put32(flags);
        put32(change);
    }
    void attr(uint16_t type, std::string_view payload) {
        put16(static_cast<uint16_t>(4 + payload.size()));
        put16(type);
        bytes(payload);
        pad();
    }
    void attr32(uint16_t type, uint32_t v) {
        attr(type, std::string_view(reinterpret_cast<const char*>(&v), 4));
    }
    // A name with its terminating zero byte.
    void name(uint16_t type, std::string_view n) { attr(type, std::string(n) + '\0'); }
    // Opens a nested attribute; close() with what it gave sets its length, padding included.
    size_t open(uint16_t type) {
        const size_t at = b_.size();
        put16(0);
        put16(type);
        return at;
    }
    void close(size_t at) {
        const uint16_t len = static_cast<uint16_t>(b_.size() - at);
        std::memcpy(&b_[at], &len, 2);
    }
    std::string finish() {
        const uint32_t len = static_cast<uint32_t>(b_.size());
        std::memcpy(&b_[0], &len, 4);
        return std::move(b_);
    }

  private:
    void pad() {
        while (b_.size() % 4) b_.push_back('\0');
    }
    std::string b_;
};

struct prefixed {
    uint32_t address;  // network byte order
    uint8_t length;
};

base::Result<prefixed> parsePrefixed(std::string_view text) {
    const size_t slash = text.find('/');
    auto bad = [&] {
        return base::Error::New(base::Sprintf("bad address %q", text),
                                base::ErrorCode::InvalidArgument);
    };
    if (slash == std::string_view::npos) return bad();
    in_addr a{};
    if (::inet_pton(AF_INET, std::string(text.substr(0, slash)).c_str(), &a) != 1) return bad();
    auto len = base::strconv::ParseInt(text.substr(slash + 1), 10, 8);
    if (!len.ok() || *len < 0 || *len > 32) return bad();
    return prefixed{a.s_addr, static_cast<uint8_t>(*len)};
}

}  // namespace

std::string AddBridge(std::string_view name) {
    message m(kNewLink, kCreate);
    m.link(0);
    m.name(kIfName, name);
    const size_t info = m.open(kLinkInfo);
    m.attr(kInfoKind, "bridge");
    m.close(info);
    return m.finish();
}

std::string AddVethPair(std::string_view host, std::string_view peer) {
    message m(kNewLink, kCreate);
    m.link(0);
    m.name(kIfName, host);
    const size_t info = m.open(kLinkInfo);
    m.attr(kInfoKind, "veth");
    const size_t data = m.open(kInfoData);
    const size_t p = m.open(kVethPeer);
    m.link(0);
    m.name(kIfName, peer);
    m.close(p);
    m.close(data);
    m.close(info);
    return m.finish();
}

std::string SetMaster(int32_t index, int32_t bridge) {
    message m(kSetLink, kChange);
    m.link(index);
    m.attr32(kMaster, static_cast<uint32_t>(bridge));
    return m.finish();
}

std::string SetLinkUp(int32_t index) {
    message m(kNewLink, kChange);
    m.link(index, 1, 1);
    return m.finish();
}

std::string MoveLinkToNetns(int32_t index, uint32_t pid) {
    message m(kSetLink, kChange);
    m.link(index);
    m.attr32(kNetNsPid, pid);
    return m.finish();
}

std::string RenameLink(int32_t index, std::string_view name) {
    message m(kSetLink, kChange);
    m.link(index);
    m.name(kIfName, name);
    return m.finish();
}

base::Result<std::string> AddAddr(int32_t index, std::string_view address) {
    const prefixed p = TRY(parsePrefixed(address));
    message m(kNewAddr, kCreate);
    m.put8(AF_INET);
    m.put8(p.length);
    m.put8(0);
    m.put8(0);
    m.put32(static_cast<uint32_t>(index));
    const std::string_view raw(reinterpret_cast<const char*>(&p.address), 4);
    m.attr(kAddrLocal, raw);
    m.attr(kAddrAddress, raw);
    return m.finish();
}

base::Result<std::string> AddDefaultRouteVia(std::string_view gateway, int32_t index) {
    in_addr a{};
    if (::inet_pton(AF_INET, std::string(gateway).c_str(), &a) != 1)
        return base::Error::New(base::Sprintf("bad address %q", gateway),
                                base::ErrorCode::InvalidArgument);
    message m(kNewRoute, kCreate);
    for (uint8_t v : {uint8_t{AF_INET}, uint8_t{0}, uint8_t{0}, uint8_t{0}, uint8_t{254},
                      uint8_t{4}, uint8_t{0}, uint8_t{1}})
        m.put8(v);
    m.put32(0);
    m.attr(kRouteGateway, std::string_view(reinterpret_cast<const char*>(&a.s_addr), 4));
    m.attr32(kRouteOif, static_cast<uint32_t>(index));
    return m.finish();
}

base::Result<void> Do(const std::string& msg) {
    base::Fd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (!fd.valid()) return base::Error::FromErrno("netlink socket", errno);
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
        return base::Error::FromErrno("netlink bind", errno);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd.get(), msg.data(), msg.size(), 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof kernel) < 0)
        return base::Error::FromErrno("netlink send", errno);
    char reply[4096];
    const ssize_t n = ::recv(fd.get(), reply, sizeof reply, 0);
    if (n < 0) return base::Error::FromErrno("netlink receive", errno);
    if (n >= 20) {
        uint16_t type;
        int32_t err;
        std::memcpy(&type, reply + 4, 2);
        std::memcpy(&err, reply + 16, 4);
        if (type == NLMSG_ERROR && err != 0) {
            const base::Error e = base::Error::FromErrno("", -err);
            return base::Error::New(e.Message().substr(2), e.Code());
        }
    }
    return {};
}

base::Result<int32_t> Index(const std::string& name) {
    const unsigned index = ::if_nametoindex(name.c_str());
    if (index == 0) return base::Error::FromErrno("link " + name, errno);
    return static_cast<int32_t>(index);
}

}  // namespace netlink

namespace {

constexpr const char* kBridge = "kivbr0";
constexpr const char* kBridgeAddress = "172.30.0.1/16";
constexpr const char* kGateway = "172.30.0.1";

// The message for the link `name`, made once its index is known.
template <typename Build>
base::Result<void> onLink(const std::string& name, Build build) {
    const int32_t index = TRY(netlink::Index(name));
    return netlink::Do(build(index));
}

base::Result<void> linkUp(const std::string& name) {
    return onLink(name, [](int32_t i) { return netlink::SetLinkUp(i); });
}

}  // namespace

base::Result<std::string> AddressPool::Take(const std::string& id) {
    base::MutexLock lock(mu_);
    if (auto it = held_.find(id); it != held_.end())
        return base::Sprintf("172.30.0.%d", it->second);
    for (int tries = 0; tries < 254; ++tries) {
        const uint8_t candidate = next_;
        next_ = next_ == 255 ? 2 : static_cast<uint8_t>(next_ + 1);
        bool inUse = false;
        for (const auto& [other, octet] : held_) inUse = inUse || octet == candidate;
        if (inUse) continue;
        held_[id] = candidate;
        return base::Sprintf("172.30.0.%d", candidate);
    }
    return base::Error::New("no free container address", base::ErrorCode::Unavailable);
}

void AddressPool::Release(const std::string& id) {
    base::MutexLock lock(mu_);
    held_.erase(id);
}

base::Result<void> Network::ensureBridge() {
    base::MutexLock lock(mu_);
    if (bridgeReady_) return {};
    if (!netlink::Index(kBridge).ok()) TRY(netlink::Do(netlink::AddBridge(kBridge)));
    // The address may be there from an earlier service process: its failure is no error.
    if (auto index = netlink::Index(kBridge); index.ok()) {
        if (auto add = netlink::AddAddr(*index, kBridgeAddress); add.ok()) (void)netlink::Do(*add);
    }
    TRY(linkUp(kBridge));
    bridgeReady_ = true;
    return {};
}

base::Result<void> Network::Setup(pid_t pid, const std::string& id) {
    // 1.
    if (auto r = ensureBridge(); !r.ok()) return base::Error::Wrap("bridge", r.error());
    // 2.
    const std::string six = id.substr(0, 6);
    const std::string host = "cvh" + six, peer = "cvp" + six;
    // 3-7. The pair, its host end on the bridge, its other end into the container.
    if (auto r = netlink::Do(netlink::AddVethPair(host, peer)); !r.ok())
        return base::Error::Wrap("veth", r.error());
    const int32_t bridge = TRY(netlink::Index(kBridge));
    if (auto r = onLink(host, [&](int32_t i) { return netlink::SetMaster(i, bridge); }); !r.ok())
        return base::Error::Wrap("enslave", r.error());
    if (auto r = linkUp(host); !r.ok()) return base::Error::Wrap("host up", r.error());
    if (auto r = onLink(
            peer,
            [&](int32_t i) { return netlink::MoveLinkToNetns(i, static_cast<uint32_t>(pid)); });
        !r.ok())
        return base::Error::Wrap("move to netns", r.error());
    // 8. Inside: the name, lo, the address (taken only now) and the route.
    return InNetns(pid, [&]() -> base::Result<void> {
        if (auto r = onLink(peer, [](int32_t i) { return netlink::RenameLink(i, "eth0"); });
            !r.ok())
            return base::Error::Wrap("rename", r.error());
        if (auto r = linkUp("lo"); !r.ok()) return base::Error::Wrap("lo up", r.error());
        auto address = pool_.Take(id);
        if (!address.ok()) return base::Error::Wrap("addr", address.error());
        auto eth0 = netlink::Index("eth0");
        if (!eth0.ok()) return base::Error::Wrap("addr", eth0.error());
        auto add = netlink::AddAddr(*eth0, *address + "/16");
        base::Result<void> sent = add.ok() ? netlink::Do(*add) : base::Result<void>(add.error());
        if (!sent.ok()) {
            // Not on any link: the address is free again.
            pool_.Release(id);
            return base::Error::Wrap("addr", sent.error());
        }
        if (auto r = netlink::Do(netlink::SetLinkUp(*eth0)); !r.ok())
            return base::Error::Wrap("eth0 up", r.error());
        auto route = netlink::AddDefaultRouteVia(kGateway, *eth0);
        if (route.ok()) {
            if (auto r = netlink::Do(*route); !r.ok()) return base::Error::Wrap("route", r.error());
            return {};
        }
        return base::Error::Wrap("route", route.error());
    });
}

base::Result<void> InNetns(pid_t pid, const std::function<base::Result<void>()>& fn) {
    base::Result<void> result = base::Error::New("netns: not run");
    std::thread worker([&] {
        base::Fd ns(::open(base::Sprintf("/proc/%d/ns/net", pid).c_str(), O_RDONLY | O_CLOEXEC));
        if (!ns.valid()) {
            result = base::Error::FromErrno(base::Sprintf("open /proc/%d/ns/net", pid), errno);
            return;
        }
        if (::setns(ns.get(), CLONE_NEWNET) != 0) {
            result = base::Error::FromErrno("setns", errno);
            return;
        }
        result = fn();
    });
    worker.join();
    return result;
}

}  // namespace zelko::container
